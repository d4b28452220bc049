// Print jobs: a taken request becomes a PrintJob in its printer's queue;
// `filter` converts its file (as the request's user, through the shell
// with every table value single-quoted), the daemon reaps the filters,
// hands converted jobs to the interface script and follows them at the
// operating-system spooler until they are done and their expiry is set.
//
// Invariants: the daemon opens, sizes and deletes a request's file only
// when it is a regular file, not a link, owned by the request's account;
// the converted file is made by mkstemp (0600) and given to that account;
// a job's converted file is deleted when the job is released.
#include "spool/sp_spoold.h"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "lib/al_1/env.h"
#include "lib/al_1/log.h"

PrintJob::~PrintJob()
{
    if (!output.empty()) unlink(output.c_str());
}

bool sp_request_account(const SpRow &request, int *uid, int *gid, std::string *name)
{
    for (const SpColumn *c : {&rq.user, &rq.uusr}) {
        std::string n = sp_get_str(request, *c);
        if (n.empty()) continue;
        if (struct passwd *pw = getpwnam(n.c_str())) {
            *uid = int(pw->pw_uid);
            *gid = int(pw->pw_gid);
            *name = pw->pw_name;
            return true;
        }
    }
    *uid = 0;
    *gid = 0;
    *name = "root";
    return false;
}

bool sp_job_account(PrintJob &job, int *uid, int *gid, std::string *name)
{
    if (job.account_state == 0)
        job.account_state = sp_request_account(job.request, &job.uid, &job.gid, &job.account) ? 1 : 2;
    *uid = job.uid;
    *gid = job.gid;
    *name = job.account;
    return job.account_state == 1;
}

std::string sp_shell_quote(std::string_view text)
{
    std::string out = "'";
    for (char c : text) {
        if (c == '\'') out += "'\\''";
        else out += c;
    }
    return out + "'";
}

std::string sp_filter_command(const PrintJob &job)
{
    const SpRow &r = job.request;
    std::string cmd = sp_shell_quote(std::string(get_vse()) + "/bin/filter" + VSE_RELEASE);
    cmd += " -p" + sp_shell_quote(sp_get_str(job.printer, pr.devd));
    std::string loca = sp_get_str(r, rq.loca);
    if (!loca.empty() && loca[0] != ' ') cmd += " -L " + sp_shell_quote(loca);
    cmd += " -c" + std::to_string(sp_get_num(r, rq.font));
    cmd += " -i" + sp_shell_quote(sp_to_external(sp_get_str(r, rq.tmpf)));
    cmd += " -f" + std::to_string(sp_get_num(r, rq.fpag));
    cmd += " -t" + std::to_string(sp_get_num(r, rq.tpag));
    cmd += " -l" + std::to_string(sp_get_num(r, rq.pgln));
    cmd += " -m" + std::to_string(sp_get_num(r, rq.lmar));
    cmd += std::string(" -n") + (sp_get_num(job.printer, pr.frfd) == 1 ? "1" : "0");
    cmd += " -o" + sp_shell_quote(job.output);
    return cmd;
}

// Sets errm of a job that stays waiting, only when it said something else.
static void sp_waiting_reason(PrintJob &job, const char *reason)
{
    if (sp_get_str(job.request, rq.errm) == reason) return;
    if (search_job_rec(job) != 0) return;
    sp_set_str(job.request, rq.errm, reason);
    update_job_rec(job);
}

// Opens the request's file as its account may: 0 with its size, or -1
// after the log line (status 3 follows).
static int sp_open_request_file(PrintJob &job, int64_t *size)
{
    std::string path = sp_to_external(sp_get_str(job.request, rq.tmpf));
    int uid, gid;
    std::string name;
    sp_job_account(job, &uid, &gid, &name);
    int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        log_mesg(__FILE__, __LINE__, "spoold", 0, "Can't access '%s' - %s\n", path.c_str(), std::strerror(errno));
        return -1;
    }
    struct stat st;
    int rc = fstat(fd, &st);
    close(fd);
    if (rc != 0 || !S_ISREG(st.st_mode)) {
        log_mesg(__FILE__, __LINE__, "spoold", 0, "Can't access '%s' - %s\n", path.c_str(), "not a regular file");
        return -1;
    }
    if (st.st_uid != uid_t(uid)) {
        log_mesg(__FILE__, __LINE__, "spoold", 0, "Can't access '%s' - %s\n", path.c_str(),
                 ("not a file of " + name).c_str());
        return -1;
    }
    *size = int64_t(st.st_size);
    return 0;
}

void mv_to_print_q(std::unique_ptr<PrintJob> job)
{
    pd_debug(1, "mv_to_print_q()\n");
    if (sp_open_request_file(*job, &job->size) != 0) {
        set_spool_status(*job, SPOOL_NO_FILE, true);
        return;
    }
    if (job->size == 0) {
        sp_remove_request_file(job->request);
        set_spool_status(*job, SPOOL_REMOVED, true);
        return;
    }
    PrinterListEntry *printer = nullptr;
    int reason = sel_printer(*job, &printer);
    if (reason == 0) {
        if (convert(*job) != 0) {
            set_spool_status(*job, SPOOL_ERROR, true);
            return;
        }
        if (search_job_rec(*job) == 0) {
            sp_set_str(job->request, rq.errm, "");
            sp_set_num(job->request, rq.stat, SPOOL_CONVERTING);
            update_job_rec(*job);
        }
        printer->jobs.push_front(std::move(job));
        return;
    }
    switch (reason) {
    case 4: sp_waiting_reason(*job, "Can't find a printer with correct locale"); return;
    case 1: sp_waiting_reason(*job, "Can't find a printer with correct paper"); return;
    case 3: sp_waiting_reason(*job, "All printers are down"); return;
    default:
        if (search_job_rec(*job) == 0) {
            sp_set_str(job->request, rq.errm, "Bad printer");
            sp_set_num(job->request, rq.stat, SPOOL_ERROR);
            update_job_rec(*job);
        }
        return;
    }
}

// In a child: takes the account's groups, group and user id (none for
// root); false when one of them fails.
static bool sp_become(int uid, int gid, const std::string &name)
{
    if (uid == 0) return true;
    if (initgroups(name.c_str(), gid_t(gid)) != 0) return false;
    if (setgid(gid_t(gid)) != 0) return false;
    return setuid(uid_t(uid)) == 0;
}

static void sp_child_descriptors(void)
{
#ifdef SYS_close_range
    if (syscall(SYS_close_range, 3U, ~0U, 0U) == 0) return;
#endif
    long max = sysconf(_SC_OPEN_MAX);
    for (long fd = 3; fd < (max > 0 ? max : 1024); ++fd) close(int(fd));
}

int convert(PrintJob &job)
{
    pd_debug(1, "convert()\n");
    std::string templ = std::string(get_vse_tmp()) + "/prtmpXXXXXX";
    std::vector<char> name(templ.begin(), templ.end());
    name.push_back('\0');
    int fd = mkstemp(name.data());
    if (fd < 0) {
        log_mesg(__FILE__, __LINE__, "tmp file", 0, "%s: unable to open temporary file.\n", sp.progname.c_str());
        return -1;
    }
    int uid, gid;
    std::string account;
    sp_job_account(job, &uid, &gid, &account);
    // The filter writes it as the request's user.
    if (fchown(fd, uid_t(uid), gid_t(gid)) != 0 && uid != 0) {
        close(fd);
        unlink(name.data());
        log_mesg(__FILE__, __LINE__, "tmp file", 0, "%s: unable to open temporary file.\n", sp.progname.c_str());
        return -1;
    }
    close(fd);
    job.output = name.data();
    std::string cmd = sp_filter_command(job);
    std::fflush(nullptr);
    pid_t pid = fork();
    if (pid < 0) return -1;
    if (pid == 0) {
        signal(SIGPIPE, SIG_DFL);
        for (int s : {SIGHUP, SIGINT, SIGQUIT, SIGTERM}) signal(s, SIG_DFL);
        // A group of its own, so that a cancel ends the shell's children too.
        setpgid(0, 0);
        sp_child_descriptors();
        if (!sp_become(uid, gid, account)) _exit(1);
        execl(sp.shell.c_str(), sp.shell.c_str(), "-c", cmd.c_str(), (char *)nullptr);
        log_mesg(__FILE__, __LINE__, "spoold", 0, "exec '%s -c %s' FAILED\n", sp.shell.c_str(), cmd.c_str());
        _exit(1);
    }
    setpgid(pid, pid);
    job.state = JOB_CONVERTING;
    job.pid = int(pid);
    ++sp.running;
    pd_debug(2, "convert() : pid = %d, size %lld\n", int(pid), (long long)job.size);
    return 0;
}

int sp_kill_filter(int pid)
{
    if (pid <= 0) return -1;
    if (kill(-pid, SIGTERM) == 0) return 0;
    return kill(pid, SIGTERM);
}

void chk_rdy_jobs(void)
{
    if (sp.running <= 0) return;
    pd_debug(1, "chk_rdy_jobs() : %s (%d running)\n", "waitpid", sp.running);
    while (sp.running > 0) {
        int status = 0;
        pid_t r = waitpid(-1, &status, WNOHANG);
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) {
            log_mesg(__FILE__, __LINE__, "spoold", 0, "%s error", "waitpid");
            break;
        }
        if (r == 0) break;
        mark_job_is_ready(int(r), status);
    }
}

// Sets errm and status 11 after a failed filter.
static void set_error_message(PrintJob &job, int kind)
{
    if (search_job_rec(job) != 0) return;
    char text[64];
    std::snprintf(text, sizeof text, kind == 1 ? "Filter exit status %d" : "Filter terminated by signal %d",
                  job.exit_status);
    sp_set_str(job.request, rq.errm, text);
    sp_set_num(job.request, rq.stat, SPOOL_ERROR);
    update_job_rec(job);
}

// Judges a reaped filter: false when the job failed (it is to be released).
static bool test_return_status(PrintJob &job, int status)
{
    if (WIFSIGNALED(status)) {
        log_mesg(__FILE__, __LINE__, "spoold", 0, "pid %d terminated by signal %d", job.pid, WTERMSIG(status));
        job.exit_status = WTERMSIG(status);
        set_error_message(job, 2);
        return false;
    }
    if (WIFEXITED(status) && WEXITSTATUS(status) != 0) {
        log_mesg(__FILE__, __LINE__, "spoold", 0, "pid %d exit status %d", job.pid, WEXITSTATUS(status));
        job.exit_status = WEXITSTATUS(status);
        set_error_message(job, 1);
        return false;
    }
    return true;
}

void mark_job_is_ready(int pid, int status)
{
    auto reap = [&](std::list<std::unique_ptr<PrintJob>> &jobs) {
        for (auto it = jobs.begin(); it != jobs.end(); ++it) {
            PrintJob &job = **it;
            if (job.pid != pid || (job.state != JOB_CONVERTING && job.state != JOB_CANCELLED)) continue;
            --sp.running;
            if (job.state == JOB_CANCELLED) {
                jobs.erase(it);
                return true;
            }
            pd_debug(2, "chk_rdy_jobs() : pid %d finished; status = %d\n", pid, status);
            job.state = JOB_READY;
            if (!test_return_status(job, status)) jobs.erase(it);
            return true;
        }
        return false;
    };
    for (auto &p : sp.printer_list)
        if (reap(p->jobs)) return;
    if (reap(sp.orphans)) return;
    log_mesg(__FILE__, __LINE__, "spoold", 0, "unknown process id: %d", pid);
}

void submit_rdy_jobs(void)
{
    pd_debug(1, "submit_rdy_jobs()\n");
    for (auto &pp : sp.printer_list) {
        PrinterListEntry &p = *pp;
        // The queue as it is now, from the oldest job: a filter reaped
        // while the script printed the job before is ready in this walk
        // too. Every job handed over leaves the ready state, so the walk
        // ends; the queue changes under it, so it looks again each time.
        for (;;) {
            PrintJob *job = nullptr;
            for (auto it = p.jobs.rbegin(); it != p.jobs.rend() && !job; ++it)
                if ((*it)->state == JOB_READY) job = it->get();
            if (!job) break;
            p.flags |= PRT_CHECK;
            check_single_printer_status(p, false);
            if (p.stat() == PRINTER_BUSY || p.stat() == PRINTER_DOWN) break;
            print_job(p, *job);
        }
    }
    sp_commit();
}

// Takes a job off its printer's queue and releases it.
static void sp_release(PrinterListEntry &printer, PrintJob &job)
{
    printer.jobs.remove_if([&](const std::unique_ptr<PrintJob> &j) { return j.get() == &job; });
}

int print_job(PrinterListEntry &printer, PrintJob &job)
{
    int uid = -1, gid = -1;
    std::string name;
    if (geteuid() == 0 && !sp_job_account(job, &uid, &gid, &name)) uid = gid = -1, name.clear();
    std::string queue = sp_to_external(sp_get_str(job.printer, pr.pcom));
    int r = sp_lp_as(uid, gid, name, {"-p", "-d", queue, "-n", std::to_string(sp_get_num(job.request, rq.ncop)), "-f",
                          job.output, "-u", sp_get_str(job.request, rq.uusr)});
    const char *word = "QUEUED";
    std::string user = sp_get_str(job.request, rq.user), uusr = sp_get_str(job.request, rq.uusr);
    std::string cdev = sp_get_str(job.request, rq.cdev), loca = sp_get_str(job.request, rq.loca);
    int seqn = int(sp_get_num(job.request, rq.seqn));
    if (lp_no_answer && r != -1) {
        // Nothing came back: the script died or printed nothing.
        r = -1;
        if (lp_error.empty()) lp_error = "No answer from the print interface script";
    }
    if (r == -1) {
        word = "ERROR";
        if (search_job_rec(job) == 0) {
            sp_set_str(job.request, rq.errm, sp_to_zss(lp_error));
            sp_set_num(job.request, rq.stat, SPOOL_ERROR);
            update_job_rec(job);
        }
    } else if (r == 0) {
        word = "DONE";
        // Kept for its storage time from now, as a job the spooler reports
        // done: without an expiry the next purge would remove it at once.
        if (search_job_rec(job) == 0) {
            long today, now, day, hhmm;
            sp_utc_now(&today, &now);
            sp_add_hours(today, now, std::max<long>(0, sp_get_num(job.request, rq.sttm)), &day, &hhmm);
            sp_set_num(job.request, rq.stat, SPOOL_PRINTED);
            sp_set_num(job.request, rq.ccdt, day);
            sp_set_num(job.request, rq.cctm, hhmm);
            update_job_rec(job);
        }
    } else {
        if (search_job_rec(job) == 0) {
            sp_set_str(job.request, rq.lpid, lp_result);
            sp_set_num(job.request, rq.stat, SPOOL_AT_SPOOLER);
            update_job_rec(job);
        }
        job.state = JOB_AT_SPOOLER;
        SpRow image = printer.row;
        sp_set_str(image, pr.devc, cdev);
        if (search_dev_rec(image) == 0 && sp_get_num(image, pr.stat) != PRINTER_DOWN) {
            sp_set_str(image, pr.lpid, lp_result);
            sp_set_num(image, pr.stat, PRINTER_BUSY);
            if (update_dev_rec(image) == 0) pd_debug(2, "Printer '%s' now busy\n", cdev.c_str());
        }
    }
    pd_debug(0, "Print job %s[%s]:%d on %s, locale '%s' [%s]\n", user.c_str(), uusr.c_str(), seqn, cdev.c_str(),
             loca.c_str(), word);
    if (job.state != JOB_AT_SPOOLER) sp_release(printer, job);
    return r;
}

// Asks the script about a job at the spooler and records its end: true
// when the job is done and is to be released. `printer` is its printer's
// entry, none for a printer that was removed meanwhile.
static bool sp_follow_job(PrintJob &job, PrinterListEntry *printer)
{
    int r = job_status(job);
    if (lp_no_answer) return false;   // no answer: no change
    if (r == 0 || r == 2) {
        if (printer && printer->stat() == PRINTER_FREE) {
            SpRow image = printer->row;
            if (search_dev_rec(image) == 0) {
                sp_set_num(image, pr.stat, PRINTER_BUSY);
                if (update_dev_rec(image) == 0) printer->row = image;
            }
        }
        return false;
    }
    if (r != 1 && r != -1) return false;
    if (search_job_rec(job) != 0) return false;
    long sttm = sp_get_num(job.request, rq.sttm);
    if (sttm <= 0) {
        sp_remove_request_file(job.request);
        sp_set_num(job.request, rq.stat, SPOOL_REMOVED);
    } else {
        long today, now, day, hhmm;
        sp_utc_now(&today, &now);
        sp_add_hours(today, now, sttm, &day, &hhmm);
        sp_set_num(job.request, rq.stat, SPOOL_PRINTED);
        sp_set_num(job.request, rq.ccdt, day);
        sp_set_num(job.request, rq.cctm, hhmm);
    }
    sp_set_str(job.request, rq.lpid, "");
    update_job_rec(job);
    if (printer && printer->stat() == PRINTER_BUSY) {
        SpRow image = printer->row;
        if (search_dev_rec(image) == 0) {
            sp_set_num(image, pr.stat, PRINTER_FREE);
            if (update_dev_rec(image) == 0) printer->row = image;
        }
    }
    return true;
}

void check_all_jobs(void)
{
    pd_debug(1, "check_all_jobs()\n");
    read_printer_list(false);
    for (auto &pp : sp.printer_list) {
        PrinterListEntry &p = *pp;
        std::vector<PrintJob *> queued;
        for (auto it = p.jobs.rbegin(); it != p.jobs.rend(); ++it)
            if ((*it)->state == JOB_AT_SPOOLER) queued.push_back(it->get());
        for (PrintJob *jp : queued)
            if (sp_follow_job(*jp, &p)) sp_release(p, *jp);
    }
    for (auto it = sp.orphans.begin(); it != sp.orphans.end();) {
        if ((*it)->state == JOB_AT_SPOOLER && sp_follow_job(**it, sp_find_printer(sp_get_str((*it)->printer, pr.devc))))
            it = sp.orphans.erase(it);
        else
            ++it;
    }
    sp_commit();
}
