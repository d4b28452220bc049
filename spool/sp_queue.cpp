// The requests of xqaad320: the scan of waiting requests along index 2
// (stat, date, time), the control requests that travel as rows (stop,
// reload the printers, cancel a job), the start-up cleanup and the purge of
// printed jobs whose storage time has run out.
//
// Invariant: the scan's position is the saved image of the row it stood
// on, so a row changed or locked on the way never loses the scan its place.
#include "spool/sp_spoold.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "lib/al_1/log.h"

// Sets just the three columns of index 2. The other columns keep whatever the shared row held,
// which is why the cleanup and purge scans blank the row first.
static void sp_set_key(long stat, long date, long hhmm)
{
    sp_set_num(sp.requests.row, rq.stat, stat);
    sp_set_num(sp.requests.row, rq.date, date);
    sp_set_num(sp.requests.row, rq.time, hhmm);
}

// Whether a request's file column holds a control word.
static bool sp_is_control(const std::string &tmpf)
{
    // Words are matched by prefix, so "CAN:17" and "TERMINATE" both count, while a column shorter
    // than the word does not match. The prefixes must stay the same as those get_waiting_req()
    // acts on, since this test decides whether a row gets locked.
    return tmpf.compare(0, 4, "CAN:") == 0 || tmpf.compare(0, 4, "TERM") == 0 ||
           tmpf.compare(0, 17, "READ_PRINTER_LIST") == 0;
}

void handle_queue(void)
{
    pd_debug(1, "handle_queue()\n");
    bool stop = false, first = true;
    while (!stop) {
        SpRow row;
        // The scan goes on when all process slots are taken, so that stop, reload and cancel
        // requests further along are still found. The last argument tells it not to lock jobs that
        // could not be started anyway.
        bool got = get_waiting_req(first, &stop, &row, sp.running < sp.maxproc);
        first = false;
        if (sp.stopped) return;
        if (!got) continue;
        // A ready job can be returned here without its lock when no slot is free. It must not go
        // on to the print queue and is left waiting for a later scan.
        if (sp.running >= sp.maxproc) {
            pd_debug(1, "handle_queue() : maxproc(%d) reached\n", sp.maxproc);
            continue;
        }
        auto job = std::make_unique<PrintJob>();
        job->request = row;
        read_printer_list(false);
        mv_to_print_q(std::move(job));
        if (sp_check_signal()) return;
    }
    sp_commit();
}

// Whether a request as read says it is a job request with a valid date
// and a printer (nothing to change in its row).
static bool sp_plain_request(const SpRow &r)
{
    // The date range and the test for an empty printer must match the illegal-record test in
    // get_waiting_req(). If this one were looser, an illegal row would be updated there without
    // having been locked.
    long date = sp_get_num(r, rq.date);
    return !sp_is_control(sp_get_str(r, rq.tmpf)) && date >= 1 && date <= 3652059 &&
           !sp_get_str(r, rq.cdev).empty();
}

// One step of the scan. True hands out a job that is due; false with *stop unset means the row was
// dealt with or passed over and the caller should ask again; *stop ends the scan. The position is
// static, so two scans cannot be interleaved, and each must begin with first set.
bool get_waiting_req(bool first, bool *stop, SpRow *out, bool take)
{
    static SpRow saved;
    *stop = false;
    int action = 9;
    if (first) {
        sp_set_key(SPOOL_WAITING, SP_EPOCH_DAY, 0);
        action = 11;
    } else {
        // Starting a job or cancelling one may have left another row in the shared buffer, so the
        // position is put back before the next row is read.
        sp.requests.row = saved;
    }
    int read = pd_rowop(sp.requests, action);
    pd_debug(4, "get_waiting_req(): read %d: stat %ld, user '%s', seqn %ld\n", read,
             sp_get_num(sp.requests.row, rq.stat), sp_get_str(sp.requests.row, rq.user).c_str(),
             sp_get_num(sp.requests.row, rq.seqn));
    // The index is ordered by status first, so a row with any other status means that the waiting
    // requests are exhausted.
    if (read != 0 || sp_get_num(sp.requests.row, rq.stat) != SPOOL_WAITING) {
        *stop = true;
        return false;
    }
    saved = sp.requests.row;
    // A job request that cannot be taken now stays as it is: it is passed
    // over without its lock, which the scan would only hold until the
    // commit. Control requests and illegal rows are changed, so locked.
    bool lock = take || !sp_plain_request(saved);
    // A row that cannot be locked is skipped without ending the scan; the next call goes on from
    // the saved image.
    if (lock && pd_rowop(sp.requests, 16) != 0) return false;
    SpRow &r = sp.requests.row;
    std::string tmpf = sp_get_str(r, rq.tmpf);
    if (tmpf.compare(0, 4, "TERM") == 0) {
        *stop = true;
        close_and_exit();
        return false;
    }
    if (tmpf.compare(0, 17, "READ_PRINTER_LIST") == 0) {
        pd_rowop(sp.requests, 21);
        read_printer_list(false);
        *stop = true;
        return false;
    }
    if (tmpf.compare(0, 4, "CAN:") == 0) {
        // r refers to the shared row buffer, so the request is copied before the delete and before
        // cancel_job() makes row operations of its own. The control row is deleted first, so a
        // cancel that fails is not tried again.
        SpRow request = r;
        pd_rowop(sp.requests, 21);
        cancel_job(request);
        return false;
    }
    long date = sp_get_num(r, rq.date);
    std::string cdev = sp_get_str(r, rq.cdev);
    if (date < 1 || date > 3652059 || cdev.empty()) {
        log_mesg(__FILE__, __LINE__, "spoold", 0, "%s: Illegal record (user %s, seqn %d, cdev %s) skipped\n",
                 sp.progname.c_str(), sp_get_str(r, rq.user).c_str(), int(sp_get_num(r, rq.seqn)), cdev.c_str());
        // The row as locked carries the lock the update needs.
        sp_set_num(sp.requests.row, rq.stat, SPOOL_ERROR);
        sp_set_str(sp.requests.row, rq.errm, "Illegal record");
        pd_rowop(sp.requests, 23);
        return false;
    }
    long today, now;
    sp_utc_now(&today, &now);
    long hhmm = sp_get_num(r, rq.time);
    // A job is due from its exact minute on: with today's date and time 1430 it waits at 1429 and
    // is ready at 1430. Both values are compared with UTC.
    if (date > today || (date == today && hhmm > now)) {
        pd_debug(4, "get_job_from_queue(): not ready for printing\n");
        return false;
    }
    pd_debug(4, "get_job_from_queue(): ready for printing\n");
    *out = sp.requests.row;
    return true;
}

// Writes the cancel's who and when into a held job's row.
static void sp_mark_cancelled(PrintJob &job, const SpRow &request)
{
    // Expects job.request to have been found afresh with search_job_rec(), and leaves the writing
    // to the caller. The logical printer's name goes back into rq.cdev, so the finished row shows
    // the printer that was asked for.
    if (!job.logical.empty()) sp_set_str(job.request, rq.cdev, job.logical);
    sp_set_num(job.request, rq.stat, SPOOL_CANCELLED);
    sp_set_str(job.request, rq.errm, "Canceled");
    sp_set_str(job.request, rq.ccby, sp_get_str(request, rq.ccby));
    sp_set_num(job.request, rq.ccdt, sp_get_num(request, rq.ccdt));
    sp_set_num(job.request, rq.cctm, sp_get_num(request, rq.cctm));
}

// The number of the job follows the four characters of "CAN:", so "CAN:123" gives 123; the caller
// has already checked that prefix. The user of the cancel request must equal the user of the job,
// as sequence numbers are matched per user.
void cancel_job(const SpRow &request)
{
    std::string user = sp_get_str(request, rq.user);
    std::string tmpf = sp_get_str(request, rq.tmpf);
    long seqn = std::strtol(tmpf.c_str() + 4, nullptr, 10);
    PrinterListEntry *owner = nullptr;
    std::list<std::unique_ptr<PrintJob>>::iterator at;
    for (auto &p : sp.printer_list) {
        for (auto it = p->jobs.begin(); it != p->jobs.end(); ++it)
            if (sp_get_str((*it)->request, rq.user) == user && sp_get_num((*it)->request, rq.seqn) == seqn &&
                (*it)->state != JOB_CANCELLED) {
                owner = p.get();
                at = it;
            }
    }
    if (!owner) {
        log_mesg(__FILE__, __LINE__, "spoold", 0, "Cancel for %s-%d: Job not found", user.c_str(), int(seqn));
        return;
    }
    PrintJob &job = **at;
    if (job.state == JOB_CONVERTING || job.state == JOB_READY) {
        if (search_job_rec(job) != 0) {
            log_mesg(__FILE__, __LINE__, "spoold", 0, "Cancel: Job with lpid %s not found\n",
                     sp_get_str(job.request, rq.lpid).c_str());
            return;
        }
        sp_mark_cancelled(job, request);
        update_job_rec(job);
        pd_debug(2, "Status of job %s-%d set to KILLED\n", user.c_str(), int(seqn));
        // With a filter running, the job is marked cancelled and stays in the list until the
        // process is reaped. A ready job has no process and is erased at once, after which the
        // reference to it must not be used.
        if (job.state == JOB_CONVERTING) {
            if (sp_kill_filter(job.pid) == 0)
                pd_debug(2, "killed %d\n", job.pid);
            else
                pd_debug(2, "kill %d failed\n", job.pid);
            job.state = JOB_CANCELLED;
        } else {
            owner->jobs.erase(at);
        }
        return;
    }
    if (job.state != JOB_AT_SPOOLER) return;
    // Here 0 means that the job was already done and -1 that the kill failed; both leave job and
    // row as they are. Any other result counts as cancelled. A missing answer is treated as a
    // failure, so the row is not marked on a guess.
    int r = lp(-1, -1, {"-k", sp_get_str(job.request, rq.lpid)});
    if (lp_no_answer) r = -1;
    if (r == 0) {
        pd_debug(2, "Job %s-%d already done (no KILL)\n", user.c_str(), int(seqn));
        return;
    }
    if (r == -1) {
        pd_debug(2, "KILL for job %s-%d failed (no change)\n", user.c_str(), int(seqn));
        log_mesg(__FILE__, __LINE__, "spoold", 0, "Cancel for RUNNING job %s-%d failed", user.c_str(), int(seqn));
        return;
    }
    if (search_job_rec(job) != 0) {
        log_mesg(__FILE__, __LINE__, "spoold", 0, "Cancel: Job with lpid %s not found\n",
                 sp_get_str(request, rq.lpid).c_str());
        return;
    }
    sp_mark_cancelled(job, request);
    sp_set_str(job.request, rq.lpid, "");
    update_job_rec(job);
    SpRow printer = owner->row;
    if (search_dev_rec(printer) == 0) {
        // The cancelled job no longer occupies the printer, so it becomes free, but a printer that
        // is down must stay down.
        if (sp_get_num(printer, pr.stat) != PRINTER_DOWN) sp_set_num(printer, pr.stat, PRINTER_FREE);
        update_dev_rec(printer);
        owner->row = printer;
    }
    owner->jobs.erase(at);
}

// The record is dated at the start of the scan's range, with time 1, so a scan meets it ahead of
// waiting requests with later dates. An identical record already in the table counts as success,
// and no second one is written.
int write_terminate_record(void)
{
    SpRow row;
    sp_blank_request(row);
    sp_set_str(row, rq.user, "root");
    sp_set_num(row, rq.date, SP_EPOCH_DAY);
    sp_set_num(row, rq.time, 1);
    sp_set_num(row, rq.stat, SPOOL_WAITING);
    sp_set_str(row, rq.tmpf, "TERMINATE");
    sp.requests.row = row;
    if (pd_rowop(sp.requests, 13) == 0 && sp_get_str(sp.requests.row, rq.tmpf) == "TERMINATE" &&
        sp_get_num(sp.requests.row, rq.stat) == SPOOL_WAITING)
        return 0;
    // The lookup may have overwritten the shared row, so the record is put in again before it is
    // written.
    sp.requests.row = row;
    return pd_rowop(sp.requests, 22) == 0 ? 0 : -1;
}

void clear_busy_fields(void)
{
    pd_debug(1, "clear_busy_fields()\n");
    sp_set_str(sp.printers.row, pr.devc, "");
    for (int op = 11; pd_rowop(sp.printers, op) == 0; op = 5) {
        if (sp_get_num(sp.printers.row, pr.stat) != PRINTER_BUSY) continue;
        pd_debug(2, "clear_busy_fields() : %s was busy\n", sp_get_str(sp.printers.row, pr.devc).c_str());
        // A row that cannot be locked is passed over and stays busy. For the others, the spooler's
        // job id is cleared along with the status.
        if (pd_rowop(sp.printers, 16) != 0) continue;
        sp_set_str(sp.printers.row, pr.lpid, "");
        sp_set_num(sp.printers.row, pr.stat, PRINTER_FREE);
        pd_rowop(sp.printers, 23);
    }
    sp_commit();
}

void cleanup_queue(void)
{
    pd_debug(1, "cleanup_queue()\n");
    // Each round starts again from the same key, because the row just updated has left the
    // converting range. With three such rows the fourth read finds another status and ends the
    // loop. A failed lock or update has to end it too, or the same row would be found for ever.
    for (;;) {
        sp_blank_request(sp.requests.row);
        sp_set_key(SPOOL_CONVERTING, 0, 0);
        if (pd_rowop(sp.requests, 11) != 0 || sp_get_num(sp.requests.row, rq.stat) != SPOOL_CONVERTING) break;
        if (pd_rowop(sp.requests, 16) != 0) break;
        pd_debug(2, "cleanup_queue(): set job of '%s' to waiting\n", sp_get_str(sp.requests.row, rq.user).c_str());
        sp_set_str(sp.requests.row, rq.errm, "");
        sp_set_num(sp.requests.row, rq.stat, SPOOL_WAITING);
        if (pd_rowop(sp.requests, 23) != 0) break;
    }
    // Control requests still waiting from an earlier run are deleted unexecuted, since an old
    // TERMINATE would otherwise stop the daemon that has just started. Ordinary jobs are left
    // alone.
    sp_blank_request(sp.requests.row);
    sp_set_key(SPOOL_WAITING, 0, 0);
    for (int op = 11; pd_rowop(sp.requests, op) == 0; op = 9) {
        if (sp_get_num(sp.requests.row, rq.stat) != SPOOL_WAITING) break;
        SpRow at = sp.requests.row;
        std::string tmpf = sp_get_str(at, rq.tmpf);
        if (sp_is_control(tmpf) && pd_rowop(sp.requests, 16) == 0) {
            pd_debug(2, "clear_busy_fields() : removed '%s' request\n", tmpf.c_str());
            pd_rowop(sp.requests, 21);
        }
        // The scan goes on after the key of the row just looked at.
        sp.requests.row = at;
    }
    sp_commit();
}

// Removes a request's file as the request's user would be allowed to:
// only a regular file of that user, never through a link.
static void sp_delete_request_file(const SpRow &row)
{
    std::string path = sp_to_external(sp_get_str(row, rq.tmpf));
    if (path.empty()) return;
    int uid = 0, gid = 0;
    std::string name;
    sp_request_account(row, &uid, &gid, &name);
    struct stat st;
    // lstat() describes a link itself and not its target, so a link fails the regular-file test
    // below even if it points to a file of the user. A file that is already gone is passed over
    // without a message.
    if (lstat(path.c_str(), &st) != 0) return;
    if (!S_ISREG(st.st_mode) || st.st_uid != uid_t(uid)) {
        log_mesg(__FILE__, __LINE__, "spoold", 0, "%s: '%s' not removed: not a file of %s\n",
                 sp.progname.c_str(), path.c_str(), name.c_str());
        return;
    }
    unlink(path.c_str());
}

void sp_remove_request_file(const SpRow &row) { sp_delete_request_file(row); }

void purge_jobs(void)
{
    pd_debug(4, "purge_jobs()\n");
    long today, now;
    sp_utc_now(&today, &now);
    sp_blank_request(sp.requests.row);
    sp_set_key(SPOOL_PRINTED, SP_EPOCH_DAY, 0);
    int uncommitted = 0;
    for (int op = 11; pd_rowop(sp.requests, op) == 0; op = 9) {
        if (sp_get_num(sp.requests.row, rq.stat) != SPOOL_PRINTED) break;
        SpRow at = sp.requests.row;
        // For a printed job these two columns hold the time at which its storage ends, whereas for
        // a cancelled one they hold the time of the cancel. A job is purged from that exact minute
        // on, and a date of 0 counts as run out.
        long ccdt = sp_get_num(at, rq.ccdt), cctm = sp_get_num(at, rq.cctm);
        if (ccdt > today || (ccdt == today && cctm > now)) {
            pd_debug(4, "purge_jobs(): Job not purged\n");
            continue;
        }
        if (pd_rowop(sp.requests, 16) != 0) {
            sp.requests.row = at;
            continue;
        }
        // The file has to go first, as its path is read from the column that is blanked below. The
        // new status takes the row out of the printed range, so later purges do not meet it again.
        sp_delete_request_file(sp.requests.row);
        sp_set_num(sp.requests.row, rq.sttm, 0);
        sp_set_num(sp.requests.row, rq.ccdt, 0);
        sp_set_num(sp.requests.row, rq.cctm, 0);
        sp_set_str(sp.requests.row, rq.tmpf, "");
        sp_set_num(sp.requests.row, rq.stat, SPOOL_REMOVED);
        // Successful updates are committed in groups of 50, which bounds the locks held at a time:
        // 120 jobs give commits after 50 and 100 and a last one for the remaining 20.
        if (pd_rowop(sp.requests, 23) == 0 && ++uncommitted == 50) {
            sp_commit();
            uncommitted = 0;
        }
        // The scan goes on after the key the row had.
        sp.requests.row = at;
    }
    if (uncommitted) sp_commit();
}
