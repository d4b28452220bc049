// The DDC link: handshakes with the server, the shared block and its
// semaphores, requests, replies, list records, groups and the stop of the
// link (see ddc_vorn.h).
//
// The driver program supplies the slot operations (drv_msgsnd, drv_msgrcv);
// everything this module receives goes through ddc_receive, which cuts the
// text to the message size and terminates it, so that a malformed or
// over-long message can only be refused, never overrun a buffer.
#include "cint/ddc/ddc_vorn.h"

#include <fcntl.h>
#include <sys/ipc.h>
#include <sys/sem.h>
#include <sys/shm.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <initializer_list>
#include <string>

#include "cint/ddc/ddc_vorn_int.h"
#include "lib/al_1/env.h"
#include "lib/al_1/log.h"
#include "lib/al_1/path.h"
#include "lib/al_1/proc.h"
#include "lib/al_1/stream.h"
#include "lib/al_1/user.h"
#include "lib/ds_1/ds_connect.h"
#include "lib/ds_1/ds_event.h"
#include "lib/ds_1/ds_wire.h"

// Received texts are split on separation_char and outgoing texts are joined with sep, so
// ddc_set_separation changes the two together.
char separation_char = ',';
char sep[2] = "";
// An id of -1 means that no queue is open; ddc_abort_immediately closes the ids that are 0 or more
// and sets them back to -1.
int msgid_in = -1, msgid_out = -1, msgid_LVF = -1;
// The list is owned by this module: ddc_group_selection frees the old one before it reads a new
// one, so a pointer kept into it does not outlive the next selection.
DDC_GROUP *ddc_selected_groups = nullptr;

// The initiating message's driver id and flags.
static char ddc_driver[15];
// Both flags hold the first character of their field in the initiating message, and '0' until that
// message has been read.
static char ddc_functions_flag = '0', ddc_menus_flag = '0';

// Words of the shared block: server alive, list records pending, reserved,
// requests outstanding. Without ddc_init_mem the block is this process's
// own and needs no semaphores.
enum { DDC_ALIVE = 0, DDC_PENDING = 1, DDC_RESERVED = 2, DDC_OUTSTANDING = 3 };
// The semaphore numbers do not match the word numbers: word 1 (pending) goes with semaphore 0,
// word 0 (alive) with semaphore 1 and word 3 (outstanding) with semaphore 2. Callers of ddc_add
// and ddc_read pass both and must keep to this pairing, or two processes could change one word
// under different locks.
enum { DDC_SEM_PENDING = 0, DDC_SEM_ALIVE = 1, DDC_SEM_OUTSTANDING = 2 };
static int32_t ddc_local_block[4];
// Volatile because another process attached to the segment can change the words between two reads.
// It points at the local block whenever no segment is attached, so it can be used without a check.
static volatile int32_t *ddc_block = ddc_local_block;
// A negative ddc_semid turns the semaphore operations into no-ops that succeed.
static int ddc_shmid = -1, ddc_semid = -1;
static char ddc_shm_file[64], ddc_sem_file[64];
// Key files of the queues this process made, removed when it stops.
static std::string ddc_queue_files[3];

// The shared block, its semaphores and the key files are for the driver's
// processes and the installation's group; the queues themselves are the
// user's own (MSltOpen), as the post boxes of the virtual machine require.
static constexpr int DDC_MODE = 0660;

// The group of the installation root, or this process's own.
static gid_t ddc_root_group(void)
{
    struct stat st;
    const char *root = get_vse();
    if (root && *root && stat(root, &st) == 0) return st.st_gid;
    return getegid();
}

// ------------------------------------------------------------------ helpers

void ddc_log_bad(const char *what, const char *text)
{
    // The precision bounds the printed text at DDC_MSGLEN characters, and a null text is logged as
    // an empty one.
    log_mesg(__FILE__, __LINE__, "ddc_vorn", LOG_DEST_FILE, "%s: '%.*s'", what, DDC_MSGLEN, text ? text : "");
}

// Returns the type of the message taken, or -1 with *out unwritten. After a failure errno still
// tells why: server_lookup and get_next_message compare it with ENOMSG to tell an empty queue from
// an error.
long ddc_receive(int queue, long type, int wait, DdcReceived *out)
{
    DdcMessage message;
    message.mtype = 0;
    int got = drv_msgrcv(queue, &message, DDC_MSGLEN, type, wait);
    if (got < 0) return -1;
    if (got > DDC_MSGLEN) {
        ddc_log_bad("message longer than its buffer, cut", "");
        got = DDC_MSGLEN;
    }
    out->type = message.mtype;
    out->length = got;
    std::memcpy(out->text, message.mtext, size_t(got));
    // The terminator goes behind the last byte received, so the text member needs room for
    // DDC_MSGLEN + 1 bytes.
    out->text[got] = '\0';
    return message.mtype;
}

// The terminating zero is sent as part of the message, so the longest text accepted has DDC_MSGLEN
// - 1 characters; a longer one is refused with E2BIG before anything is sent. IPC_NOWAIT asks for
// a failure instead of a wait when the queue is full.
int ddc_send_text(int queue, long type, const char *text)
{
    DdcMessage message;
    message.mtype = type;
    size_t length = std::strlen(text) + 1;
    if (length > DDC_MSGLEN) {
        errno = E2BIG;
        return -1;
    }
    std::memcpy(message.mtext, text, length);
    return drv_msgsnd(queue, &message, int(length), IPC_NOWAIT) == 0 ? 0 : -1;
}

// Fields count from 1. With ',' as separator, "ab,cd,,e" gives "cd" and 2 for n = 2, an empty text
// and 0 for n = 3, and -1 for n = 5. The result is the number of characters copied, which may be
// fewer than the field has; without a buffer it is the full length.
int get_field_of_msg(int n, const char *text, char *buffer, int size)
{
    if (buffer && size > 0) buffer[0] = '\0';
    if (!text || n < 1) return -1;
    const char *start = text;
    for (int i = 1; i < n; i++) {
        const char *next = std::strchr(start, separation_char);
        // Searching for a zero character would find the end of the text, and the step behind it
        // would leave the string; so with a zero separator only field 1 exists, and it is the
        // whole text.
        if (!next || separation_char == '\0') return -1;
        start = next + 1;
    }
    const char *end = separation_char ? std::strchr(start, separation_char) : nullptr;
    size_t length = end ? size_t(end - start) : std::strlen(start);
    if (buffer && size > 0) {
        size_t copy = length < size_t(size - 1) ? length : size_t(size - 1);
        std::memcpy(buffer, start, copy);
        buffer[copy] = '\0';
        return int(copy);
    }
    return int(length);
}

// Walks a text field by field without counting from the start each time. The cursor becomes null
// after the last field: "a,b" gives "a", then "b", then -1, while "a," gives "a", then an empty
// field with 0, then -1.
int get_next_field(const char **cursor, char *buffer, int size)
{
    if (buffer && size > 0) buffer[0] = '\0';
    if (!cursor || !*cursor) return -1;
    const char *start = *cursor;
    const char *end = separation_char ? std::strchr(start, separation_char) : nullptr;
    size_t length = end ? size_t(end - start) : std::strlen(start);
    *cursor = end ? end + 1 : nullptr;
    // Without a buffer the field is still passed over, as the cursor has already moved.
    if (!buffer || size <= 0) return int(length);
    size_t copy = length < size_t(size - 1) ? length : size_t(size - 1);
    std::memcpy(buffer, start, copy);
    buffer[copy] = '\0';
    return int(copy);
}

// A missing field and an empty one look the same to the caller: both leave an empty text and
// return 0. Code that must tell them apart calls get_field_of_msg.
int ddc_field(int n, const char *text, char *buffer, int size)
{
    int got = get_field_of_msg(n, text, buffer, size);
    return got < 0 ? 0 : got;
}

// Gives the value of missing for a field that is absent, empty, too long, not a number or outside
// 32 bits; the last three are logged as well.
long ddc_field_number(int n, const char *text, long missing)
{
    char field[32];
    // The field is first read into a buffer as large as a message. Read straight into 32 bytes, a
    // field of 40 digits would be cut to 31 without notice and its real length would be lost.
    char whole[DDC_MSGLEN + 1];
    int length = get_field_of_msg(n, text, whole, int(sizeof whole));
    if (length <= 0) return missing;
    if (length >= int(sizeof field)) {
        ddc_log_bad("number field too long", text);
        return missing;
    }
    std::memcpy(field, whole, size_t(length) + 1);
    char *end = nullptr;
    // strtol reports an overflow only through errno and does not clear it on success, so an old
    // ERANGE would make a good number look bad.
    errno = 0;
    long value = std::strtol(field, &end, 10);
    while (end && *end == ' ') end++;
    // Blanks behind the digits have been skipped, so "12  " is 12 while "12x" is refused. The
    // 32-bit limit matters because callers narrow the result to int.
    if (end == field || (end && *end) || errno == ERANGE || value < INT32_MIN || value > INT32_MAX) {
        ddc_log_bad("field is not a number", text);
        return missing;
    }
    return value;
}

// A text the caller gave, or the empty text for none.
static const char *ddc_text(const char *text) { return text ? text : ""; }

// Makes a key file of this user: exclusively, or an own plain file left by
// an earlier run; never through a link.
static bool ddc_make_key_file(const char *path)
{
    int fd = open(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, DDC_MODE);
    if (fd >= 0) {
        // Without membership of the group the file keeps the user's own.
        if (fchown(fd, uid_t(-1), ddc_root_group()) != 0) errno = 0;
        // The mode given to open is reduced by the umask; setting it again on the descriptor gives
        // the group its access whatever the umask is.
        fchmod(fd, DDC_MODE);
        close(fd);
        return true;
    }
    if (errno != EEXIST) return false;
    struct stat st;
    // lstat looks at the name itself, so a symbolic link shows up as a link and fails the test for
    // a regular file, even when its target is a file of this user.
    if (lstat(path, &st) != 0) return false;
    if (!S_ISREG(st.st_mode) || st.st_uid != geteuid()) {
        errno = EEXIST;
        return false;
    }
    return true;
}

// A new queue under a key file made anew; its id or -1.
static int ddc_new_queue(const char *file, int slot)
{
    // The key file is made before the queue is opened by its name. The slot is the index under
    // which the name is kept for ddc_unlink_queue_files: 0 for the input queue, 1 for the
    // list-record queue.
    if (!file || !*file || !ddc_make_key_file(file)) return -1;
    int id = MSltOpen(1, file, 1, 1);
    if (id >= 0) ddc_queue_files[slot] = file;
    return id;
}

// ------------------------------------------------------------------ semaphores

static int ddc_sem_op(int n, int delta)
{
    if (ddc_semid < 0) return 0;
    sembuf op{};
    op.sem_num = static_cast<unsigned short>(n);
    op.sem_op = static_cast<short>(delta);
    op.sem_flg = SEM_UNDO;   // a process that dies holding it gives it back
    // semop sleeps while the semaphore cannot be lowered, and a signal ends that sleep with EINTR;
    // the operation has then not been done and is tried again.
    while (semop(ddc_semid, &op, 1) != 0)
        if (errno != EINTR) return -1;
    return 0;
}

// ddc_init_mem sets each semaphore to 1, so the first P gets through and a second one waits until
// the matching V.
static int P(int n) { return ddc_sem_op(n, -1); }
static int V(int n) { return ddc_sem_op(n, 1); }

// Holds semaphore n for a scope; released only when it was taken.
class DdcLock {
public:
    // held_ remembers whether the take succeeded. Without it the destructor would raise a
    // semaphore that was never lowered, from 1 to 2, and two processes could then hold it
    // together.
    explicit DdcLock(int n) : n_(n), held_(P(n) == 0) {}
    ~DdcLock()
    {
        if (held_) V(n_);
    }
    // A copy would give the same semaphore back a second time.
    DdcLock(const DdcLock &) = delete;
    DdcLock &operator=(const DdcLock &) = delete;

private:
    int n_;
    bool held_;
};

// Reading, changing and writing the word happen under one lock, so two processes adding at once
// both count. The result is held at 0 or above: adding -1 to 0 leaves 0.
static void ddc_add(int word, int semaphore, int delta)
{
    DdcLock lock(semaphore);
    int32_t value = ddc_block[word] + delta;
    ddc_block[word] = value < 0 ? 0 : value;
}

// The lock covers the read alone, so the word may have changed by the time the caller acts on the
// value.
static int32_t ddc_read(int word, int semaphore)
{
    DdcLock lock(semaphore);
    return ddc_block[word];
}

// From here on ddc_get_reply takes its second branch, which only collects replies to requests
// still outstanding.
static void ddc_mark_dead(void)
{
    DdcLock lock(DDC_SEM_ALIVE);
    ddc_block[DDC_ALIVE] = 0;
}

// Takes the word number, not the semaphore number, and reads without a lock. -1 marks a number
// outside 0 to 3.
int ddc_shared_word(int n)
{
    if (n < 0 || n > 3) return -1;
    return ddc_block[n];
}

// ------------------------------------------------------------------ log

static Stream *ddc_logs[2];
static std::string ddc_log_root;

// Writes prefix and text with the time to the message log (0) or the
// offline log (1). The logs are opened on first use, and again when the
// installation root has changed.
static void log_write(int which, const char *prefix, const char *text)
{
    // The logs lie below VSE, else below HOME, else below the current directory.
    const char *root = std::getenv("VSE");
    if (!root || !*root) root = std::getenv("HOME");
    if (!root) root = ".";
    // When neither log could be opened, each call tries again; when just one failed, it is not
    // tried again until the root changes.
    if (ddc_log_root != root || (!ddc_logs[0] && !ddc_logs[1])) {
        ddc_log_root = root;
        static const char *const names[2] = {"%s/log/log.ddc_msg", "%s/log/log.ddc_offline"};
        for (int i = 0; i < 2; i++) {
            if (ddc_logs[i]) sclose(ddc_logs[i]);
            char path[1024];
            std::snprintf(path, sizeof path, names[i], root);
            ddc_logs[i] = sopen(path, "a+");
        }
    }
    Stream *s = ddc_logs[which];
    if (!s) return;
    time_t now = time(nullptr);
    struct tm parts;
    char when[64] = "";
    // Only the value 1 selects local time; with other values the entry is written in universal
    // time and labelled so.
    if (ddc_logging == 1) {
        localtime_r(&now, &parts);
        sputs(prefix, s);
        sputs(text, s);
        sputs(" at local time: ", s);
    } else {
        gmtime_r(&now, &parts);
        sputs(prefix, s);
        sputs(text, s);
        sputs(" at UCT time: ", s);
    }
    // asctime_r ends its text with a newline, which also ends the log entry, so none is added. It
    // needs 26 bytes.
    asctime_r(&parts, when);
    sputs(when, s);
    sflush(s);
}

// ------------------------------------------------------------------ starting

int ddc_start_vshell(const char *a1, const char *a2, const char *a3, const char *a4, const char *a5)
{
    if (a1 && *a1) log_set_progname(al_basename(a1), 3);
    init_user();
    static char fixed[4][32] = {"vshell", "--", "-set", "SPECIAL_SERVER=UIINDEPENDANT"};
    std::string given[5];
    // Ten places are just enough: four fixed arguments, up to five given ones and the closing
    // null.
    char *argv[10] = {fixed[0], fixed[1], fixed[2], fixed[3]};
    int argc = 4;
    for (const char *a : {a1, a2, a3, a4, a5}) {
        if (!a) break;   // the arguments end at the first none
        // The arguments are copied because argv needs writable strings, and the caller's are
        // const.
        given[argc - 4] = a;
        argv[argc] = given[argc - 4].data();
        argc++;
    }
    argv[argc] = nullptr;
    if (!DsConnectToVshell(argc, argv, nullptr, 5, 2)) return -1;
    // A VM without a display reads this acknowledgement and then puts its
    // end of the link on the null device. Sent in two writes, the event
    // could find the link closed, and a failed write ends a client: the
    // acknowledgement and the event leave in one write, which the VM is
    // still waiting for.
    DsPutAck();
    DsEvent event{};
    event.word[0] = 30;
    DsSendEventFlush(&event, 0);
    DsFlush();
    return 0;
}

// A return of 0 says only that the child process was created. If the program cannot be started,
// the child reports it on stderr and ends with status 127, which this function does not wait for.
// The arguments end at the first null, and a1 becomes the program's argv[0].
int ddc_start_server(const char *program, const char *a1, const char *a2, const char *a3, const char *a4,
                     const char *a5, const char *a6)
{
    if (!program) return -1;
    pid_t pid = fork();
    if (pid < 0) return -1;
    if (pid == 0) {
        char *argv[7] = {const_cast<char *>(a1), const_cast<char *>(a2), const_cast<char *>(a3),
                         const_cast<char *>(a4), const_cast<char *>(a5), const_cast<char *>(a6), nullptr};
        if (!argv[0]) argv[0] = const_cast<char *>(program);
        execvp(program, argv);
        std::fprintf(stderr, "Cannot start DDC server '%s': %s\n", program, std::strerror(errno));
        // _exit leaves out the exit handlers and the flushing of stdio buffers, which the child
        // has inherited as copies and would otherwise write a second time.
        _exit(127);
    }
    return 0;
}

// Only the first character counts, so ";|" sets ';'. A null or empty text leaves the setting
// alone. The environment variable hands the character on to programs started afterwards.
int ddc_set_separation(const char *text)
{
    if (!text || !*text) return 0;
    separation_char = text[0];
    sep[0] = text[0];
    sep[1] = '\0';
    char value[2] = {text[0], '\0'};
    setenv("DDC_DELIMETER", value, 1);
    return 0;
}

// ------------------------------------------------------------------ queues and handshakes

int ddc_create_server_queue(const char *file)
{
    msgid_in = ddc_new_queue(file, 0);
    return msgid_in;
}

// If the second queue fails, the first stays open in msgid_in, where ddc_abort_immediately finds
// it.
int ddc_create_driver_queues(const char *in_file, const char *lvf_file)
{
    msgid_in = ddc_new_queue(in_file, 0);
    if (msgid_in < 0) return -1;
    msgid_LVF = ddc_new_queue(lvf_file, 1);
    return msgid_LVF < 0 ? -1 : 0;
}

// Opens by name only: no key file is made or noted here, so a file belonging to the other side is
// not unlinked when this process stops.
static int ddc_open_queue(const char *file)
{
    if (!file || !*file) return -1;
    return MSltOpen(1, file, 0, 1);
}

// Waits for a message of one type on the input slot.
static int wait_for_msg(long type, DdcReceived *out)
{
    long got = ddc_receive(msgid_in, type, 1, out);
    if (got < 0) {
        std::fprintf(stderr, "Error at waiting for messagetype %ld, errno: %d, len: %d\n", type, errno,
                     out->length);
        return -1;
    }
    return 0;
}

// The order must be the same on both sides, because ddc_open_driver_queues does the opposite. For
// 1 to 3 this side waits for the handshake and the other sends it; for other values this side
// sends and the other waits. With different orders both could wait for each other.
int ddc_open_server_queue(const char *out_file, int order)
{
    DdcReceived message;
    if (order < 1 || order > 3) {
        msgid_out = ddc_open_queue(out_file);
        if (msgid_out < 0 || ddc_send_text(msgid_out, DDC_MT_HANDSHAKE, "") != 0) return -1;
    } else {
        if (wait_for_msg(DDC_MT_HANDSHAKE, &message) != 0) return -1;
        msgid_out = ddc_open_queue(out_file);
        if (msgid_out < 0) return -1;
    }
    if (wait_for_msg(DDC_MT_INIT, &message) != 0) {
        std::fputs("Incorrect initiating message received from Server.\n", stderr);
        return -1;
    }
    char flag[DDC_MSGLEN + 1];
    // An initiating message "drv,x,1,0" gives the driver id "drv", the functions flag '1' and the
    // menus flag '0'; field 2 is not looked at. The id is cut to 14 characters, and an empty field
    // 1, 3 or 4 fails the handshake.
    if (get_field_of_msg(1, message.text, ddc_driver, int(sizeof ddc_driver)) <= 0) {
        std::fprintf(stderr, "No driver name specified in '%s'\n", message.text);
        return -1;
    }
    if (get_field_of_msg(3, message.text, flag, int(sizeof flag)) <= 0) {
        std::fprintf(stderr, "No information to send func. in '%s'\n", message.text);
        return -1;
    }
    ddc_functions_flag = flag[0];
    if (get_field_of_msg(4, message.text, flag, int(sizeof flag)) <= 0) {
        std::fprintf(stderr, "No information to send menus in '%s'\n", message.text);
        return -1;
    }
    ddc_menus_flag = flag[0];
    return 0;
}

// The counterpart of ddc_open_server_queue. A caller gets either both ids or -1 twice, even when
// one of the queues did open.
DDC_QUEUES ddc_open_driver_queues(const char *out_file, const char *lvf_file, int order)
{
    DDC_QUEUES failed = {-1, -1};
    DdcReceived message;
    if (order < 1 || order > 3) {
        if (wait_for_msg(DDC_MT_HANDSHAKE, &message) != 0) return failed;
    }
    msgid_out = ddc_open_queue(out_file);
    msgid_LVF = ddc_open_queue(lvf_file);
    if (msgid_out < 0 || msgid_LVF < 0) return failed;
    if (order >= 1 && order <= 3 && ddc_send_text(msgid_out, DDC_MT_HANDSHAKE, "") != 0) return failed;
    return DDC_QUEUES{msgid_out, msgid_LVF};
}

const char *ddc_driver_id(void) { return ddc_driver; }
char ddc_send_functions_flag(void) { return ddc_functions_flag; }
char ddc_send_menus_flag(void) { return ddc_menus_flag; }

// ------------------------------------------------------------------ shared block

static void ddc_release_mem(bool report)
{
    // The pointer goes back to the local block in the same step as the detach, so later reads of
    // ddc_block never touch unmapped memory.
    if (ddc_block != ddc_local_block) {
        shmdt(const_cast<int32_t *>(ddc_block));
        ddc_block = ddc_local_block;
    }
    if (ddc_shmid >= 0) {
        // A removed segment lives on until the last process detaches, whereas removed semaphores
        // are gone at once and wake the processes waiting on them with an error.
        bool ok = shmctl(ddc_shmid, IPC_RMID, nullptr) == 0;
        if (report) std::fputs(ok ? "Good shmctl for IPC_RMID\n" : "Bad shmctl for IPC_RMID\n", stderr);
        ddc_shmid = -1;
    }
    if (ddc_semid >= 0) {
        bool ok = semctl(ddc_semid, 0, IPC_RMID) == 0;
        if (report) std::fputs(ok ? "Good semctl for IPC_RMID\n" : "Bad semctl for IPC_RMID\n", stderr);
        ddc_semid = -1;
    }
    if (ddc_shm_file[0]) unlink(ddc_shm_file);
    if (ddc_sem_file[0]) unlink(ddc_sem_file);
    ddc_shm_file[0] = ddc_sem_file[0] = '\0';
}

// An object found under our key is used only when this user made it and it
// grants nothing to others; it then gets the installation's group.
static bool ddc_own(struct ipc_perm *perm)
{
    // The tests come first and the changes touch only the caller's copy of the permissions; they
    // take effect when ddc_init_mem passes that copy to IPC_SET.
    if (perm->uid != geteuid() || perm->cuid != geteuid() || (perm->mode & 007) != 0) return false;
    perm->gid = ddc_root_group();
    perm->mode = DDC_MODE;
    return true;
}

int ddc_init_mem(void)
{
    // A repeated call drops the earlier objects first, so that their ids and file names are not
    // overwritten while still in use.
    ddc_release_mem(false);
    // The names carry no directory, for example "shm91.1234" for process 1234. They are unlinked
    // by the same relative name, so the process must still be in this directory at the release.
    std::snprintf(ddc_shm_file, sizeof ddc_shm_file, "%s%d", "shm91.", int(getpid()));
    std::snprintf(ddc_sem_file, sizeof ddc_sem_file, "%s%d", "sem99.", int(getpid()));
    key_t shm_key = -1, sem_key = -1;
    if (ddc_make_key_file(ddc_shm_file) && ddc_make_key_file(ddc_sem_file)) {
        // ftok builds the key from the file itself and fails when it does not exist, which is why
        // both key files are made before.
        shm_key = ftok(ddc_shm_file, 91);
        sem_key = ftok(ddc_sem_file, 99);
    }
    bool ok = shm_key != key_t(-1) && sem_key != key_t(-1);
    if (ok) {
        // Sixteen bytes are the four 32-bit words. Without IPC_EXCL an object already existing
        // under the key is returned instead of an error, so its owner, mode and size are checked
        // below.
        ddc_shmid = shmget(shm_key, 16, IPC_CREAT | DDC_MODE);
        ddc_semid = semget(sem_key, 3, IPC_CREAT | DDC_MODE);
        struct shmid_ds shm_info;
        struct semid_ds sem_info;
        union {
            int val;
            struct semid_ds *buf;
        } arg;
        arg.buf = &sem_info;
        ok = ddc_shmid >= 0 && ddc_semid >= 0 && shmctl(ddc_shmid, IPC_STAT, &shm_info) == 0 &&
             ddc_own(&shm_info.shm_perm) && shm_info.shm_segsz >= 16 &&
             semctl(ddc_semid, 0, IPC_STAT, arg) == 0 && ddc_own(&sem_info.sem_perm) && sem_info.sem_nsems == 3;
        // A group this user does not belong to is refused: the objects
        // then stay in the user's own group.
        if (ok && shmctl(ddc_shmid, IPC_SET, &shm_info) != 0) {
            shm_info.shm_perm.gid = getegid();
            ok = shmctl(ddc_shmid, IPC_SET, &shm_info) == 0;
        }
        if (ok && semctl(ddc_semid, 0, IPC_SET, arg) != 0) {
            sem_info.sem_perm.gid = getegid();
            ok = semctl(ddc_semid, 0, IPC_SET, arg) == 0;
        }
    }
    if (ok) {
        void *at = shmat(ddc_shmid, nullptr, 0);
        ok = at != reinterpret_cast<void *>(-1);
        if (ok) ddc_block = static_cast<int32_t *>(at);
    }
    for (int i = 0; ok && i < 3; i++) {
        union {
            int val;
            struct semid_ds *buf;
        } arg;
        // A value of 1 means free. It has to be set before the first DdcLock, which would wait
        // forever on a semaphore at 0.
        arg.val = 1;
        ok = semctl(ddc_semid, i, SETVAL, arg) == 0;
    }
    if (!ok) {
        std::fputs("Initializing of shared memory or semaphores failed.\n", stderr);
        ddc_release_mem(false);
        return -1;
    }
    // The alive word starts at 0 and becomes 1 only in ddc_start_communications, after the
    // handshakes.
    for (int i = 0; i < 4; i++) ddc_block[i] = 0;
    return 0;
}

// ------------------------------------------------------------------ groups

static void ddc_free_groups(DDC_GROUP *list)
{
    while (list) {
        // The next element is read before this one is freed.
        DDC_GROUP *next = list->next;
        std::free(list->name);
        std::free(list);
        list = next;
    }
}

// Puts the new element in front and returns the new head. Without memory the list comes back
// unchanged, so a null result from an empty list means that nothing was added.
static DDC_GROUP *ddc_push_group(DDC_GROUP *list, const char *name)
{
    DDC_GROUP *g = static_cast<DDC_GROUP *>(std::calloc(1, sizeof *g));
    if (!g) return list;
    g->name = strdup(name);
    g->next = list;
    return g;
}

// Sends one text, repeating a failed send once.
static int ddc_send_twice(long type, const char *text)
{
    if (ddc_send_text(msgid_out, type, text) == 0) return 0;
    return ddc_send_text(msgid_out, type, text);
}

static int ddc_send_ack(void)
{
    char text[64];
    std::snprintf(text, sizeof text, "%s%sDDC_ACK", ddc_driver, sep);
    return ddc_send_text(msgid_out, DDC_MT_ACK, text);
}

// The exchange runs in two halves. This side sends a list start, waits for an acknowledgement,
// sends the elements and the list end, and waits again; then the server sends its selection framed
// in the same way, and this side acknowledges start and end.
int ddc_group_selection(const DDC_GROUP *groups)
{
    // The copy is made in reverse order, and sent in the order of the copy.
    DDC_GROUP *copy = nullptr;
    // Each group is pushed in front, so A, B, C leaves as C, B, A.
    for (const DDC_GROUP *g = groups; g; g = g->next) copy = ddc_push_group(copy, ddc_text(g->name));
    char text[DDC_MSGLEN + 64];
    DdcReceived message;
    bool sent = true;
    std::snprintf(text, sizeof text, "%s%sDDC_LIST_START%sgrp_lst%s0", ddc_driver, sep, sep, sep);
    sent = ddc_send_text(msgid_out, DDC_MT_LIST_START, text) == 0 && wait_for_msg(DDC_MT_ACK, &message) == 0;
    for (DDC_GROUP *g = copy; sent && g; g = g->next) {
        std::snprintf(text, sizeof text, "%s%sDDC_LIST_ELEM%sgrp_lst%sA%s%s", ddc_driver, sep, sep, sep, sep,
                      g->name ? g->name : "");
        sent = ddc_send_twice(DDC_MT_LIST_ELEM, text) == 0;
    }
    ddc_free_groups(copy);
    if (sent) {
        std::snprintf(text, sizeof text, "%s%sDDC_LIST_END%sgrp_lst", ddc_driver, sep, sep);
        sent = ddc_send_twice(DDC_MT_LIST_END, text) == 0 && wait_for_msg(DDC_MT_ACK, &message) == 0;
    }
    if (!sent) {
        std::fputs("DDC Driver can not send groups to DDC Server.\n", stderr);
        return -1;
    }

    // The old selection is given up only after the server has acknowledged the whole list; a
    // failure before this point leaves it in place.
    ddc_free_groups(ddc_selected_groups);
    ddc_selected_groups = nullptr;
    // tail points at the link to fill next, so the selected groups keep their order of arrival,
    // unlike the copy sent above.
    DDC_GROUP **tail = &ddc_selected_groups;
    bool read = wait_for_msg(DDC_MT_LIST_START, &message) == 0 && ddc_send_ack() == 0;
    while (read) {
        // By the msgrcv rule a negative type takes the lowest type up to that number first.
        // Elements that are waiting are thus read before the list end, even when both are already
        // in the queue.
        long type = ddc_receive(msgid_in, -DDC_MT_LIST_END, 1, &message);
        if (type < 0) {
            read = false;
            break;
        }
        if (type == DDC_MT_LIST_END) break;
        if (type != DDC_MT_LIST_ELEM) {
            ddc_log_bad("message dropped while reading the selected groups", message.text);
            continue;
        }
        char list[16], group[DDC_MSGLEN + 1];
        if (get_field_of_msg(3, message.text, list, int(sizeof list)) < 0 || std::strcmp(list, "grp_sel") != 0) {
            std::fputs("Wrong list identification, messages are fired now..\n", stderr);
            return -1;
        }
        // Elements have the layout used for sending, so "srv,DDC_LIST_ELEM,grp_sel,A,G1" yields
        // "G1" from field 5.
        ddc_field(5, message.text, group, int(sizeof group));
        DDC_GROUP *g = ddc_push_group(nullptr, group);
        *tail = g;
        if (g) tail = &g->next;
    }
    if (!read) {
        std::fputs("DDC Driver: error in reading selected groups from DDC Server.\n", stderr);
        return -1;
    }
    if (ddc_send_ack() != 0) {
        std::fputs("ACKnowledgement after initialising could not be sent.\n", stderr);
        return -1;
    }
    return 0;
}

// ------------------------------------------------------------------ communication

int ddc_start_communications(void)
{
    if (ddc_send_ack() != 0) {
        std::fputs("ACKnowledgement could not be sent.\n", stderr);
        return -1;
    }
    // The ceiling for the message types that get_next_message takes from the input queue.
    regular_num = 19;
    // All three words change as one step for other processes. This is the one place that holds
    // several semaphores together; elsewhere one is released before the next is taken, so no
    // circular wait arises.
    DdcLock pending(DDC_SEM_PENDING), alive(DDC_SEM_ALIVE), outstanding(DDC_SEM_OUTSTANDING);
    ddc_block[DDC_ALIVE] = 1;
    ddc_block[DDC_PENDING] = 0;
    ddc_block[DDC_OUTSTANDING] = 0;
    return 0;
}

// Looks whether the server is still there; in mode 0 also takes a
// pending-record notice into *notice. 2 alive with a notice, 1 alive, 0
// gone, -1 the look failed.
static int server_lookup(int mode, DdcReceived *notice)
{
    bool failed = false, got_notice = false;
    if (mode == 0) {
        // The notice is taken and counted under one lock, so a process that reads the pending
        // count under it does not see the one without the other.
        DdcLock lock(DDC_SEM_PENDING);
        if (ddc_receive(msgid_in, DDC_MT_LIST_START, 0, notice) >= 0) {
            got_notice = true;
            ddc_block[DDC_PENDING] = ddc_block[DDC_PENDING] + 1;
        } else if (errno != ENOMSG) {
            failed = true;
        }
    }
    DdcReceived end;
    // Looks without waiting, and a request to end that is found is also removed from the queue.
    // The result must therefore be kept in the alive word, as a second look would not find it.
    bool ended = ddc_receive(msgid_in, DDC_MT_END_REQ, 0, &end) >= 0;
    if (!ended && errno != ENOMSG) failed = true;
    bool alive;
    {
        DdcLock lock(DDC_SEM_ALIVE);
        // The word can only go from 1 to 0 here: a failed look clears it as well, and
        // ddc_start_communications alone sets it again.
        alive = ddc_block[DDC_ALIVE] && !ended && !failed;
        ddc_block[DDC_ALIVE] = alive ? 1 : 0;
    }
    if (failed) return -1;
    if (!alive) return 0;
    return got_notice ? 2 : 1;
}

static int ddc_build_request(const DDC_REQUEST *r, std::string *out)
{
    char kind[16];
    std::snprintf(kind, sizeof kind, "%d", r->kind);
    // The order on the wire differs from the numbers in the names: t4 is field 4, t3 field 5, t5
    // field 6, t7 to t10 are fields 7 to 10, then come t1, t2 and t6 as fields 11 to 13. The extra
    // texts start at field 14.
    const char *const parts[] = {ddc_text(r->terminal_id), "DDC_REQUEST", kind, ddc_text(r->t4), ddc_text(r->t3),
                                 ddc_text(r->t5), ddc_text(r->t7), ddc_text(r->t8), ddc_text(r->t9),
                                 ddc_text(r->t10), ddc_text(r->t1), ddc_text(r->t2), ddc_text(r->t6)};
    out->clear();
    for (size_t i = 0; i < sizeof parts / sizeof parts[0]; i++) {
        if (i > 0) *out += sep;
        *out += parts[i];
    }
    for (int i = 0; r->extra && i < r->n_extra; i++) {
        *out += sep;
        *out += ddc_text(r->extra[i]);
    }
    return int(out->size());
}

// Sends a built text as type: 1 sent, 0 not sent, -2 too long. The request
// counts as outstanding from before the send until it is refused.
static int ddc_send_counted(long type, const std::string &text, const char *terminal, int kind, bool offline_log)
{
    if (server_lookup(1, nullptr) == 0) return 0;
    // Counting after the send could lose a fast answer. If the reply were handled first, its -1
    // would be held at 0 and the late +1 would leave 1 outstanding for a request already answered.
    ddc_add(DDC_OUTSTANDING, DDC_SEM_OUTSTANDING, 1);
    int length = int(text.size());
    // A text longer than a message can hold is too long whatever the
    // program allows.
    if (length > allowed_msglen || length + 1 > DDC_MSGLEN) {
        ddc_add(DDC_OUTSTANDING, DDC_SEM_OUTSTANDING, -1);
        if (offline_log && kind == 0 && ddc_logging) {
            char line[DDC_MSGLEN * 2 + 160];
            std::snprintf(line, sizeof line,
                          "Offline request '%.1200s' from terminal '%.200s' received, exceeding length = %d \n",
                          text.c_str(), terminal, length);
            log_write(1, line, "");
        }
        return -2;
    }
    if (ddc_logging) log_write(0, "Outgoing: ", text.c_str());
    if (ddc_send_text(msgid_out, type, text.c_str()) != 0) {
        ddc_add(DDC_OUTSTANDING, DDC_SEM_OUTSTANDING, -1);
        return 0;
    }
    return 1;
}

int ddc_send_request(const DDC_REQUEST *request)
{
    if (!request) return 0;
    std::string text;
    ddc_build_request(request, &text);
    return ddc_send_counted(DDC_MT_REQUEST, text, ddc_text(request->terminal_id), request->kind, true);
}

// Shares the counted send with ordinary requests, with a kind of -1 and no offline logging. With
// ',' as separator the text reads "T1,DDC_LIST_REPEAT,a,5,b".
int ddc_send_LVF_repeat(const DDC_LVF_REPEAT *repeat)
{
    if (!repeat) return 0;
    char number[16];
    std::snprintf(number, sizeof number, "%d", repeat->number);
    std::string text = std::string(ddc_text(repeat->terminal_id)) + sep + "DDC_LIST_REPEAT" + sep +
                       ddc_text(repeat->text_a) + sep + number + sep + ddc_text(repeat->text_b);
    return ddc_send_counted(DDC_MT_LIST_REPEAT, text, ddc_text(repeat->terminal_id), -1, false);
}

// Takes the next message of type 1 (and, while alive, 9 or 19) up to
// regular_num: its type, 0 when nothing came without waiting, -1 on error.
static long get_next_message(DdcReceived *out, int wait, bool alive)
{
    // A negative type takes the lowest waiting type first, so replies of type 1 come ahead of list
    // notices and of the request to end, even if those arrived earlier.
    long highest = regular_num > 0 ? regular_num : 19;
    for (;;) {
        long type = ddc_receive(msgid_in, -highest, wait, out);
        // An empty queue counts as 0 only for a call that does not wait; other failures are -1.
        if (type < 0) return !wait && errno == ENOMSG ? 0 : -1;
        if (type == DDC_MT_REQUEST) return type;
        if (alive && (type == DDC_MT_LIST_START || type == DDC_MT_END_REQ)) return type;
        char what[64];
        std::snprintf(what, sizeof what, "message of type %ld dropped", type);
        ddc_log_bad(what, out->text);
    }
}

// The buffers that are present must hold 9 and 15 bytes; a null one is skipped.
static void ddc_fill_header(DDC_LVF_HEADER *h, const char *text)
{
    if (h->field3) ddc_field(3, text, h->field3, 9);
    if (h->field6) ddc_field(6, text, h->field6, 15);
    h->num4 = int(ddc_field_number(4, text));
    h->num5 = int(ddc_field_number(5, text));
}

// The sizes passed to ddc_field are what the caller's buffers must hold, terminator included: 15
// bytes for field1, 41 for field12 and DDC_MSGLEN for field8 to field10, for example. Null buffers
// are skipped, the numbers are set in any case.
static void ddc_handle_reply(DDC_REPLY *r, const char *text)
{
    long complete = ddc_field_number(4, text);
    // Only 0 or 1 in field 4 settles a request. With another value, or none, the request stays
    // outstanding and further replies can be collected for it.
    if (complete == 0 || complete == 1) ddc_add(DDC_OUTSTANDING, DDC_SEM_OUTSTANDING, -1);
    if (r->field1) ddc_field(1, text, r->field1, 15);
    r->num3 = int(ddc_field_number(3, text));
    r->num4 = int(complete);
    r->num5 = int(ddc_field_number(5, text));
    if (r->field11) ddc_field(11, text, r->field11, 15);
    if (r->field12) ddc_field(12, text, r->field12, 41);
    if (r->field6) ddc_field(6, text, r->field6, 13);
    if (r->field13) ddc_field(13, text, r->field13, 5);
    if (r->field7) ddc_field(7, text, r->field7, 13);
    if (r->field8) ddc_field(8, text, r->field8, DDC_MSGLEN);
    if (r->field9) ddc_field(9, text, r->field9, DDC_MSGLEN);
    if (r->field10) ddc_field(10, text, r->field10, DDC_MSGLEN);
    if (r->rest) {
        r->rest[0] = '\0';
        const char *at = text;
        // Thirteen separators are passed, so the rest begins at field 14. With fewer fields at
        // becomes null and the rest stays empty; with "x,y" from there on it becomes "x y".
        for (int i = 0; at && i < 13; i++) {
            at = separation_char ? std::strchr(at, separation_char) : nullptr;
            if (at) at++;
        }
        if (at) {
            size_t n = strnlen(at, DDC_MSGLEN - 1);
            std::memcpy(r->rest, at, n);
            r->rest[n] = '\0';
            for (size_t i = 0; i < n; i++)
                if (r->rest[i] == separation_char) r->rest[i] = ' ';
        }
    }
    if (ddc_logging) log_write(0, "Incoming: ", text);
}

// Results: 1 a reply, 2 a reply and a list notice in header, 0 nothing there, -1 an error, -2 one
// or two notices without a reply, -3 the server has just gone, -4 it is gone and no reply is due,
// -5 a null argument.
int ddc_get_reply(DDC_REPLY *reply, DDC_LVF_HEADER *header, DDC_LVF_HEADER *header2, int wait)
{
    if (!reply || !header || !header2) return -5;
    DdcReceived message;
    if (ddc_read(DDC_ALIVE, DDC_SEM_ALIVE)) {
        int factor = 1;
        DdcReceived notice;
        int look = server_lookup(0, &notice);
        if (look == 0) {
            ddc_mark_dead();
            return -3;
        }
        if (look < 0) return -1;
        if (look == 2) {
            ddc_fill_header(header, notice.text);
            factor = 2;
            // With a notice already in hand the call must not block for a reply that may not come,
            // so the caller's wait is dropped.
            wait = 0;
        }
        long type = get_next_message(&message, wait, true);
        if (type < 0) return -1;
        // Without a wait, an empty queue is 0 if nothing was found at all and -2 if the notice is
        // the only find.
        if (type == 0) return wait ? -1 : factor == 1 ? 0 : -2;
        if (type == DDC_MT_REQUEST) {
            ddc_handle_reply(reply, message.text);
            return factor;
        }
        if (type == DDC_MT_LIST_START) {
            // server_lookup counted the first notice, this line counts the one found now. Two
            // notices in one call raise the pending count by 2 and fill header and header2.
            ddc_add(DDC_PENDING, DDC_SEM_PENDING, 1);
            ddc_fill_header(factor == 1 ? header : header2, message.text);
            return -2;
        }
        if (type == DDC_MT_END_REQ) {
            ddc_mark_dead();
            return -3;
        }
        return -1;
    }
    if (server_lookup(1, nullptr) < 0) return -1;
    // With the server gone, a waiting read is sensible only while replies are due; with none
    // outstanding it could block for good.
    if (ddc_read(DDC_OUTSTANDING, DDC_SEM_OUTSTANDING) == 0) return -4;
    long type = get_next_message(&message, wait, false);
    if (type == DDC_MT_REQUEST) {
        ddc_handle_reply(reply, message.text);
        return 1;
    }
    return int(type);
}

// Returns 1 for a record, 0 for the end of a list and -1 on error. number receives the length
// copied into data for a record, but field 6 at the end. terminal needs 9 bytes and text
// DDC_LVF_TEXT_SIZE, since the end of a list can arrive on any call.
int ddc_get_LVFrecord(char *terminal, char *data, int size, int *number, char *text)
{
    if (!terminal || !data) return -1;
    DdcReceived message;
    // Type 0 takes messages in their order of arrival, which keeps the records ahead of the list
    // end that closes them.
    long type = ddc_receive(msgid_LVF, 0, 1, &message);
    if (type < 0) return -1;
    if (size > 0) std::memset(data, 0, size_t(size));
    char field[DDC_MSGLEN + 1];
    if (type == DDC_MT_LIST_ELEM) {
        ddc_field(3, message.text, terminal, 9);
        if (text) {
            ddc_field(4, message.text, field, int(sizeof field));
            // The cast matters because toupper is undefined for negative values, which a plain
            // char above 127 can have.
            text[0] = char(std::toupper(static_cast<unsigned char>(field[0])));
            text[1] = '\0';
        }
        int n = ddc_field(5, message.text, data, size);
        if (number) *number = n;
        return 1;
    }
    if (type == DDC_MT_LIST_END) {
        ddc_field(3, message.text, terminal, 9);
        ddc_field(4, message.text, data, size);
        if (text) ddc_field(5, message.text, text, DDC_LVF_TEXT_SIZE);
        if (number) *number = int(ddc_field_number(6, message.text));
        // The counterpart of the count raised for each notice in server_lookup and ddc_get_reply:
        // one list has now been read to its end.
        ddc_add(DDC_PENDING, DDC_SEM_PENDING, -1);
        return 0;
    }
    ddc_log_bad("unexpected message on the list-record slot", message.text);
    return -1;
}

// Read without the semaphore, so the value is a momentary one.
int ddc_get_LVFs_pending(void) { return ddc_block[DDC_PENDING]; }

// ------------------------------------------------------------------ stop

int ddc_stop_server(void)
{
    char text[64];
    std::snprintf(text, sizeof text, "%s%sDDC_END_REQ", ddc_driver, sep);
    if (ddc_send_text(msgid_out, DDC_MT_END_REQ, text) != 0) return -1;
    DdcReceived answer;
    return wait_for_msg(DDC_MT_END_REQ, &answer) == 0 ? 1 : -1;
}

static void ddc_unlink_queue_files(void)
{
    // Clearing each name makes a second call harmless to a file made later under the same name.
    for (std::string &f : ddc_queue_files) {
        if (!f.empty()) unlink(f.c_str());
        f.clear();
    }
}

int ddc_ready_to_stop(void)
{
    DdcReceived message;
    // Bounded: a peer that keeps writing cannot hold the stop.
    for (int i = 0; i < 100000 && ddc_receive(msgid_LVF, 0, 0, &message) >= 0; i++) {
    }
    // The end message goes out after the list-record queue has been drained. Its result is kept,
    // and the shared block is released even if the send failed; the queues stay open for
    // ddc_abort_immediately.
    char text[64];
    std::snprintf(text, sizeof text, "%s%sDDC_END", ddc_driver, sep);
    int result = ddc_send_text(msgid_out, DDC_MT_END, text);
    ddc_release_mem(true);
    return result;
}

// Returns 1 only if all three queues were closed by this call. An id that was already -1 is not
// counted, so a side that opened two queues gets 0, as does a second call.
int ddc_abort_immediately(void)
{
    ddc_release_mem(false);
    int removed = 0;
    for (int *q : {&msgid_in, &msgid_out, &msgid_LVF}) {
        if (*q >= 0 && MSltClose(*q, 1) == 0) removed++;
        *q = -1;
    }
    ddc_unlink_queue_files();
    return removed == 3 ? 1 : 0;
}

// ------------------------------------------------------------------ freeing

int ddc_free_REQUEST_memory(DDC_REQUEST *r)
{
    if (!r) return -1;
    for (char *t : {r->terminal_id, r->t1, r->t2, r->t3, r->t4, r->t5, r->t6}) std::free(t);
    // The extra texts are freed before the array that holds their pointers, and n_extra must not
    // exceed the entries in it. As with the other freeing functions, the pointers released must
    // come from malloc or be null.
    if (r->extra)
        for (int i = 0; i < r->n_extra; i++) std::free(r->extra[i]);
    std::free(r->extra);
    std::free(r);
    return 0;
}

int ddc_free_REPLY_memory(DDC_REPLY *r)
{
    if (!r) return -1;
    for (char *t : {r->field1, r->field11, r->field12, r->field6, r->field13, r->rest}) std::free(t);
    std::free(r);
    return 0;
}

int ddc_free_LVF_HEADER_memory(DDC_LVF_HEADER *h)
{
    if (!h) return -1;
    std::free(h->field3);
    std::free(h->field6);
    std::free(h);
    return 0;
}

int ddc_free_LVF_REPEAT_memory(DDC_LVF_REPEAT *r)
{
    if (!r) return -1;
    std::free(r->terminal_id);
    std::free(r->text_a);
    std::free(r->text_b);
    std::free(r);
    return 0;
}

int ddc_free_LVFrecord(DDC_LVF_RECORD *r)
{
    if (!r) return -1;
    std::free(r->terminal);
    std::free(r->data);
    std::free(r);
    return 0;
}

int ddc_terminal_list(void) { return 1; }
