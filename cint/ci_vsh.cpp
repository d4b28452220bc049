// Start and stop of the virtual machine side of the C interface, and the one
// call: the connection (two queues keyed by two key files in the temporary
// directory), the display server started with the server object, the
// initial request whose answer is the message type of all later requests,
// execute requests and the stop request.
//
// Invariants: messtype is non-zero only while connected; a connection that
// cannot be completed leaves neither queues nor key files behind, and
// stop_ci removes this program's queue and both key files.
#include "cint/ci.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/ipc.h>
#include <sys/msg.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "lib/al_1/env.h"
#include "lib/al_1/log.h"
#include "lib/al_1/path.h"
#include "lib/al_1/user.h"

extern char **environ;

// The server object va starts in the virtual machine.
static const char ci_server_object[] = "oxqstpciserver";

// The key files carry this program's process id at least four digits wide,
// with leading zeros: trailing blanks would not survive the trip to the
// server object, whose post-box built-ins strip them from a path.
static int ci_make_queue_file(char *name, size_t size, const char *format, int *queue)
{
    std::snprintf(name, size, format, get_vse_tmp(), int(getpid()));
    if (ci_create_key_file(name) != 0) {
        name[0] = '\0';
        return -1;
    }
    *queue = create_mq(name);
    return *queue < 0 ? -1 : 0;
}

// Undoes a connection that could not be completed.
static void ci_drop_connection(void)
{
    remove_messq();
    remove_mq(vsh_queue);
    vsh_queue = -1;
    if (vsh_mq_name[0]) unlink(vsh_mq_name);
    vsh_mq_name[0] = '\0';
}

int start_vshell(int ui)
{
    if (vsh_running) return 0;
    char path[CI_PATH_MAX];
    std::snprintf(path, sizeof path, ui == 0 ? "%s/bin/va%s" : "%s/bin/vx%s", get_vse(), get_release());
    struct stat st;
    if (access(path, X_OK) != 0 || stat(path, &st) != 0 || !S_ISREG(st.st_mode)) {
        ci_log(__FILE__, __LINE__, "%s: not executable", path);
        return 1;
    }
    char name[CI_PATH_MAX];
    std::snprintf(name, sizeof name, "%s", al_basename(path));
    char dashes[] = "--";
    char object[sizeof ci_server_object];
    std::memcpy(object, ci_server_object, sizeof object);
    char *argv[] = {name, dashes, object, vsh_mq_name, nullptr};
    if (ui == 0 && vorn_setenv("VAMODE", "1", 1) != 0) {
        ci_log(__FILE__, __LINE__, "Unable to set VAMODE=1");
        return 1;
    }
    pid_t pid = fork();
    if (pid < 0) {
        ci_log(__FILE__, __LINE__, "fork failed, errno %d", errno);
        return 1;
    }
    if (pid == 0) {
        execve(path, argv, environ);
        ci_log(__FILE__, __LINE__, "exec() failed on %s errno: %d", path, errno);
        _exit(1);
    }
    ui_pid = pid;
    vsh_running = 1;
    return 0;
}

int setup_mq_connection(void)
{
    if (ci_make_queue_file(local_mqname, CI_PATH_MAX, "%s/_ci_mq%04d", &local_queue) != 0) {
        ci_drop_connection();
        return -1;
    }
    const char *ui_text = std::getenv("CI_UI");
    int ui = ui_text ? std::atoi(ui_text) : 0;
    if (ci_make_queue_file(vsh_mq_name, CI_PATH_MAX, "%s/_ci_vshmq%04d", &vsh_queue) != 0 || start_vshell(ui) != 0) {
        ci_drop_connection();
        return -1;
    }
    if (mq_write(vsh_queue, 1, CI_INIT, local_mqname, int(std::strlen(local_mqname)), nullptr) != 0) {
        ci_log(__FILE__, __LINE__, "setup_mq_connection() Initial request failed");
        ci_drop_connection();
        return -1;
    }
    int type = 0;
    char first[MAXSTRLEN + 1], second[FN_LENGTH];
    if (mq_read(ui_pid, local_queue, 0, &type, second, first) < 0 || type <= 0) {
        ci_log(__FILE__, __LINE__, "Received illegal message");
        ci_drop_connection();
        return -1;
    }
    return type;
}

int start_ci(const char *progname)
{
    log_set_progname(progname && *progname ? progname : "c_int", 3);
    init_user();
    ci_errno = 0;
    int type = setup_mq_connection();
    messtype = type > 0 ? type : 0;
    return messtype ? 0 : -1;
}

int ci_execute(const char *library, void *call_text, void *result)
{
    char *text = static_cast<char *>(call_text);
    char *out = static_cast<char *>(result);
    if (!messtype) {
        ci_errno = ECOMMU;
        return ECOMMU;
    }
    size_t length = strnlen(text, FN_LENGTH);
    if (length >= FN_LENGTH) {
        ci_errno = EFN2LONG;
        return EFN2LONG;
    }
    mq_write(vsh_queue, messtype, CI_EXEC, text, int(length), library);
    int code = 0;
    // The reply is read into our own buffers first: a failed read leaves the
    // caller's call text and result as they were.
    static char first[MAXSTRLEN + 1], second[FN_LENGTH];
    if (mq_read(ui_pid, local_queue, 0, &code, second, first) < 0) {
        ci_errno = ERECEIVE;
        return -1;
    }
    std::memcpy(out, first, std::strlen(first) + 1);
    std::memcpy(text, second, std::strlen(second) + 1);
    ci_errno = code;
    return code;
}

int stop_vshell(int queue)
{
    int r = mq_write(queue, 1, CI_STOP, "", 0, nullptr);
    vsh_running = 0;
    return r;
}

// Reaps the display server once the server object has ended, waiting a few
// seconds at most; true when it is gone.
static bool ci_reap_display_server(void)
{
    if (ui_pid <= 0) return true;
    for (int i = 0; i < 50; i++) {
        int status;
        pid_t r = waitpid(ui_pid, &status, WNOHANG);
        if (r != 0) {
            ui_pid = 0;
            return true;
        }
        usleep(100000);
    }
    return false;
}

int stop_ci(void)
{
    if (vsh_queue >= 0) {
        bool alive = ui_pid > 0 && waitpid(ui_pid, nullptr, WNOHANG) == 0;
        if (alive) stop_vshell(vsh_queue);
        // The server removes its request queue when it reads the stop
        // request; with nobody left to read it, the queue is removed here.
        if (!alive || !ci_reap_display_server()) {
            struct msqid_ds info;
            if (!alive || msgctl(vsh_queue, IPC_STAT, &info) != 0 || info.msg_qnum > 0) remove_mq(vsh_queue);
        }
        if (!alive) ui_pid = 0;
    }
    vsh_running = 0;
    messtype = 0;
    vsh_queue = -1;
    remove_messq();
    if (vsh_mq_name[0]) unlink(vsh_mq_name);
    vsh_mq_name[0] = '\0';
    return 0;
}
