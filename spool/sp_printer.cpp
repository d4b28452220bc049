// The printer list: a mirror of xqaad300, refreshed once a cycle, whose
// entries hold the queues of the jobs the daemon keeps for them; printer
// choice (a physical printer directly, a logical one by its least loaded
// member), printer status through the interface script, the up and down
// commands left in the printer rows, and the return of the jobs of
// changed, vanished and disabled printers to the queue.
//
// Invariant: an entry with flag 8 (disabled) keeps its row and flag until
// the daemon restarts; it is refused by printer choice.
#include "spool/sp_spoold.h"

#include <signal.h>

#include "lib/al_1/log.h"

// These accessors decode the row at each call and cache nothing, so assigning a new row to the
// entry is enough for callers to see its new name, type or status.
std::string PrinterListEntry::devc() const { return sp_get_str(row, pr.devc); }
int PrinterListEntry::devt() const { return int(sp_get_num(row, pr.devt)); }
int PrinterListEntry::stat() const { return int(sp_get_num(row, pr.stat)); }

// The name is cut to 14 characters before the comparison, so longer names that agree in those 14
// find the same entry. Disabled entries are found too, and callers must test the flag themselves.
// The pointer holds until the entry is erased from the list; null means no entry has the name.
PrinterListEntry *sp_find_printer(std::string_view devc)
{
    std::string name = sp_cut(devc.substr(0, 14));
    for (auto &p : sp.printer_list)
        if (p->devc() == name) return p.get();
    return nullptr;
}

// With reset true nothing is read: the call only reopens the gate, and the next call with false
// does the work. Further calls with false return at once, so callers may ask for the list before
// each job at no cost.
void read_printer_list(bool reset)
{
    if (reset) {
        sp.list_read = false;
        return;
    }
    if (sp.list_read) return;
    sp.list_read = true;
    pd_debug(1, "read_printer_list()\n");
    // Mark and sweep: each entry that is not disabled is presumed gone until its row turns up in
    // the walk below, and check_printer_list() removes those still marked. Disabled entries are
    // left unmarked, so they survive even when their row is missing.
    for (auto &p : sp.printer_list)
        if (!(p->flags & PRT_DISABLED)) p->flags |= PRT_UNSEEN;
    sp_set_str(sp.printers.row, pr.devc, "");
    for (int op = 11; pd_rowop(sp.printers, op) == 0; op = 5) {
        const SpRow &row = sp.printers.row;
        long devt = sp_get_num(row, pr.devt);
        // A row of another type is passed over before the lookup, so an entry already held under
        // that name keeps PRT_UNSEEN and is dropped like one whose row has vanished.
        if (devt != 1 && devt != 2) continue;
        std::string devc = sp_get_str(row, pr.devc);
        PrinterListEntry *e = sp_find_printer(devc);
        if (!e) {
            pd_debug(2, "read_printer_list(): '%s' is new\n", devc.c_str());
            auto n = std::make_unique<PrinterListEntry>();
            n->row = row;
            sp.printer_list.push_back(std::move(n));
            continue;
        }
        if (e->flags & PRT_DISABLED) {
            e->flags &= ~PRT_UNSEEN;
            continue;
        }
        e->flags = 0;
        if (devt == 1) {
            // The old row must be compared before it is replaced below. Status and command columns
            // are not among those compared, so a new pr.stat or pr.pcmd alone does not send the
            // printer's jobs back to the queue.
            bool changed = false;
            for (const SpColumn *c : {&pr.devd, &pr.loca, &pr.tpap})
                changed |= sp_get_str(e->row, *c) != sp_get_str(row, *c);
            for (const SpColumn *c : {&pr.frfd, &pr.lmar}) changed |= sp_get_num(e->row, *c) != sp_get_num(row, *c);
            if (changed) {
                pd_debug(2, "read_printer_list(): '%s' is changed\n", devc.c_str());
                e->flags |= PRT_CHANGED;
            }
        }
        e->row = row;
    }
    check_printer_list();
}

// Puts a job's row back to waiting. A job that came through a logical printer has the member's
// name in rq.cdev by now; the logical name is restored so that the next choice can fall on another
// member. Returns -1 with the row unwritten if it cannot be found, otherwise the result of the
// update. The job's state in memory is left to the caller.
int sp_reset_job_row(PrintJob &job)
{
    if (search_job_rec(job) != 0) return -1;
    if (!job.logical.empty()) sp_set_str(job.request, rq.cdev, job.logical);
    sp_set_num(job.request, rq.stat, SPOOL_WAITING);
    return update_job_rec(job);
}

// A pending up or down command of a printer row.
static void sp_printer_command(PrinterListEntry &p)
{
    long cmd = sp_get_num(p.row, pr.pcmd);
    if (cmd != 1 && cmd != 2) return;
    std::string devc = p.devc();
    pd_debug(2, cmd == 2 ? "check_printer_list() : request DOWN for '%s'\n"
                         : "check_printer_list() : request UP for '%s'\n", devc.c_str());
    // The work is done on a copy, and p.row takes it over after the update has succeeded. If the
    // search or the update fails, the mirror still shows the command and a later check tries it
    // again.
    SpRow image = p.row;
    if (search_dev_rec(image) != 0) return;
    // The command is cleared in the table before it is carried out, so a command whose lp call
    // then fails is not repeated at each cycle.
    sp_set_num(image, pr.pcmd, 0);
    if (update_dev_rec(image) != 0) return;
    p.row = image;
    // The status is tested first because sp_switch_printer() logs an error when the printer
    // already has the wanted status.
    if (cmd == 2 && p.stat() != PRINTER_DOWN) disable_printer(devc);
    if (cmd == 1 && p.stat() == PRINTER_DOWN) enable_printer(devc);
}

void check_printer_list(void)
{
    for (auto &pp : sp.printer_list) {
        PrinterListEntry &p = *pp;
        // Commands come before the flag test: a successful up or down sets PRT_CHANGED, and the
        // printer's jobs are then returned in this same pass.
        sp_printer_command(p);
        if ((p.flags & (PRT_CHANGED | PRT_UNSEEN | PRT_DISABLED)) && p.devt() != 2) {
            for (auto it = p.jobs.begin(); it != p.jobs.end();) {
                PrintJob &job = **it;
                // A job the spooler holds stays where it is: handing it
                // over again would print it twice, and the spooler's answer
                // about it is what frees the printer (check_all_jobs).
                if (job.state == JOB_CANCELLED || job.state == JOB_AT_SPOOLER) { ++it; continue; }
                pd_debug(2, "check_printer_list() : reset %s\n", sp_get_str(job.request, rq.user).c_str());
                sp_reset_job_row(job);
                // A converting job still has a filter process, so it stays in the list as
                // cancelled until that process is reaped. A job without one can be dropped from
                // memory as soon as its row is reset.
                if (job.state == JOB_CONVERTING) {
                    job.exit_status = 1;
                    sp_kill_filter(job.pid);
                    job.state = JOB_CANCELLED;
                    ++it;
                } else {
                    it = p.jobs.erase(it);
                }
            }
            p.flags &= ~PRT_CHANGED;
        }
    }
    // Removal is a second pass because the first one must already have reset the rows of the jobs
    // and marked the converting ones as cancelled; the choice of orphans below relies on those
    // states.
    for (auto it = sp.printer_list.begin(); it != sp.printer_list.end();) {
        if ((*it)->flags & PRT_UNSEEN) {
            pd_debug(2, "check_printer_list() : remove prt %s\n", (*it)->devc().c_str());
            // Filters of its jobs that were sent SIGTERM above are still
            // to be reaped and counted off, and the jobs at the spooler
            // are still to be followed: those jobs outlive the entry.
            for (auto &j : (*it)->jobs)
                if ((j->state == JOB_CANCELLED && j->pid > 0) || j->state == JOB_AT_SPOOLER)
                    sp.orphans.push_back(std::move(j));
            // Erasing the entry destroys the jobs it still owns. Those handed to sp.orphans have
            // left null pointers behind, so they are not affected.
            it = sp.printer_list.erase(it);
        } else {
            ++it;
        }
    }
}

void cleanup_printer_list(void)
{
    for (auto &pp : sp.printer_list) {
        PrinterListEntry &p = *pp;
        for (auto &jp : p.jobs) {
            PrintJob &job = *jp;
            pd_debug(2, "check_printer_list() : reset %s\n", sp_get_str(job.request, rq.user).c_str());
            if (job.state == JOB_CONVERTING) sp_kill_filter(job.pid);
            // The row of a job cancelled by cancel_job() already says so; resetting it here would
            // turn the cancelled request back into a waiting one.
            if (job.state == JOB_CANCELLED) continue;
            if (sp_reset_job_row(job) != 0) break;
        }
        p.jobs.clear();
    }
}

// An empty locale counts as ISO-8859-1 on either side, so "" matches "ISO-8859-1" but not "UTF-8".
// The comparison is exact, upper and lower case included.
bool locale_ok(std::string_view request, std::string_view printer)
{
    std::string a = sp_cut(request), b = sp_cut(printer);
    if (a.empty()) a = "ISO-8859-1";
    if (b.empty()) b = "ISO-8859-1";
    return a == b;
}

// Paper and locale of a printer for a request: 0, 1 paper, 4 locale.
static int sp_printer_fits(const PrinterListEntry &p, const SpRow &request)
{
    // A nonzero rq.igpe waives the paper test but not the locale test. If both would fail, the
    // paper is what gets reported.
    bool paper = sp_get_num(request, rq.igpe) != 0 ||
                 sp_get_str(p.row, pr.tpap) == sp_get_str(request, rq.tpap);
    if (!paper) return 1;
    if (!locale_ok(sp_get_str(request, rq.loca), sp_get_str(p.row, pr.loca))) return 4;
    return 0;
}

// The load is the sum of the sizes of all jobs still in the list, whatever their state, so
// cancelled jobs waiting to be reaped and jobs at the spooler count as well.
static int64_t sp_queue_load(const PrinterListEntry &p)
{
    int64_t load = 0;
    for (const auto &j : p.jobs) load += j->size;
    return load;
}

// Returns 0 with *out set, or the reason for refusal: 1 paper, 2 unknown or disabled, 3 down, 4
// locale. Reason 3 can come only through a logical printer, since a physical one named directly is
// not asked for its status here.
int sel_printer(PrintJob &job, PrinterListEntry **out)
{
    *out = nullptr;
    PrinterListEntry *p = sp_find_printer(sp_get_str(job.request, rq.cdev));
    if (!p || (p->flags & PRT_DISABLED)) return 2;
    if (p->devt() == 2) {
        PrinterListEntry *member = nullptr;
        int r = sel_from_logic(job, &member);
        if (r != 0) return r;
        // The logical name is kept in the job because rq.cdev is overwritten with the member's, in
        // memory and in the table; sp_reset_job_row() and the cancel code need it to restore the
        // column.
        job.logical = p->devc();
        sp_set_str(job.request, rq.cdev, member->devc());
        sp.requests.row = job.request;
        pd_rowop(sp.requests, 23);
        p = member;
    } else {
        int r = sp_printer_fits(*p, job.request);
        if (r != 0) return r;
    }
    job.printer = p->row;
    *out = p;
    return 0;
}

int sel_from_logic(PrintJob &job, PrinterListEntry **out)
{
    std::string name = sp_get_str(job.request, rq.cdev);
    PrinterListEntry *choice = nullptr;
    int64_t choice_load = 0;
    int first_reason = 0;
    sp_set_str(sp.devices.row, ld.lplg, name);
    sp_set_str(sp.devices.row, ld.lpph, "");
    for (int op = 11; pd_rowop(sp.devices, op) == 0; op = 5) {
        // The walk starts at the logical name with an empty member and runs along the key, so the
        // first row with another logical name marks the end of the members.
        if (sp_get_str(sp.devices.row, ld.lplg) != name) break;
        std::string member = sp_get_str(sp.devices.row, ld.lpph);
        PrinterListEntry *m = sp_find_printer(member);
        int reason = 0;
        if (!m) {
            log_mesg(__FILE__, __LINE__, "spoold", 0, "unknown device in xqaad301 '%s'\n", member.c_str());
            reason = 2;
        } else if (m->flags & PRT_DISABLED) {
            reason = 2;
        } else {
            // Without PRT_CHECK the unforced call below would return at once. PRT_EXAMINED still
            // keeps a member that was already asked from being asked again.
            m->flags |= PRT_CHECK;
            check_single_printer_status(*m, false);
            if (m->stat() == PRINTER_DOWN) reason = 3;
            else reason = sp_printer_fits(*m, job.request);
        }
        if (reason != 0) {
            if (!first_reason) first_reason = reason;
            continue;
        }
        int64_t load = sp_queue_load(*m);
        pd_debug(3, "sel_from_logic() :: '%s' (%lld bytes)\n", member.c_str(), (long long)load);
        // A smaller load wins and a tie keeps the earlier member: loads of 500, 200 and 200 give
        // the second. A free printer with an empty list is taken whatever came before, so of two
        // idle members the later one is chosen.
        if (!choice || (m->stat() == PRINTER_FREE && m->jobs.empty()) || load < choice_load) {
            choice = m;
            choice_load = load;
        }
    }
    // When no member fits, the reason of the first refused one is returned: a member that is down
    // followed by one with the wrong paper gives 3. A logical printer without members gives 2.
    if (!choice) return first_reason ? first_reason : 2;
    pd_debug(2, "sel_from_logic() => '%s' in queue %lld\n", choice->devc().c_str(), (long long)choice_load);
    *out = choice;
    return 0;
}

void check_single_printer_status(PrinterListEntry &p, bool force)
{
    if ((p.flags & PRT_EXAMINED) || p.devt() != 1 || !(force || (p.flags & PRT_CHECK))) return;
    if (p.flags & PRT_DISABLED) {
        pd_debug(2, "check_single_printer_status() : '%s' is disabled\n", p.devc().c_str());
        return;
    }
    printer_status(p);
    // The flags are read again after printer_status(), which may have added PRT_CHANGED or
    // PRT_DISABLED; both must survive. PRT_EXAMINED is set even when the query failed.
    p.flags = (p.flags & ~(PRT_CHECK | PRT_EXAMINED)) | PRT_EXAMINED;
}

void check_printer_status(bool force)
{
    for (auto &p : sp.printer_list) check_single_printer_status(*p, force);
}

// Clearing PRT_EXAMINED lets the printers be queried again. A mask containing PRT_DISABLED would
// break the rule that a disabled printer stays so until the restart.
void clear_printer_flags(int mask)
{
    for (auto &p : sp.printer_list) p->flags &= ~mask;
}

// Re-reads a printer's row with lock, sets its status and writes it back.
static int sp_set_printer_stat(PrinterListEntry &p, int stat)
{
    SpRow image = p.row;
    if (search_dev_rec(image) != 0) return -1;
    sp_set_num(image, pr.stat, stat);
    if (update_dev_rec(image) != 0) return -1;
    p.row = image;
    return 0;
}

// Returns 0 for down, 1 for up and -1 when the status cannot be had. The row is written only on a
// change between down and not down, so a busy printer that is reported up stays busy.
int printer_status(PrinterListEntry &p)
{
    std::string queue = sp_to_external(sp_get_str(p.row, pr.pcom));
    int r = lp(-1, -1, {"-s", queue});
    // An empty answer is no status, not "up".
    if (lp_no_answer) r = -2;
    std::string devc = p.devc();
    if (r == 0) {
        if (p.stat() != PRINTER_DOWN && sp_set_printer_stat(p, PRINTER_DOWN) == 0) {
            p.flags |= PRT_CHANGED;
            pd_debug(2, "printer_status() : '%s' is DOWN\n", devc.c_str());
        }
        return 0;
    }
    if (r == 1) {
        if (p.stat() == PRINTER_DOWN && sp_set_printer_stat(p, PRINTER_FREE) == 0) {
            p.flags |= PRT_CHANGED;
            pd_debug(2, "printer_status() : '%s' is UP\n", devc.c_str());
        }
        return 1;
    }
    // PRT_DISABLED is set only after the row has been written as down. If that write fails, the
    // entry stays enabled and can be examined again later.
    if (sp_set_printer_stat(p, PRINTER_DOWN) != 0) return -1;
    p.flags |= PRT_DISABLED;
    log_start_mesg(__FILE__, __LINE__, "spoold", 0);
    log_printf("Can't get status of '%s'\n", queue.c_str());
    log_printf("Printer '%s' disabled\n", queue.c_str());
    log_printf("Check printer and restart spoold when the\n");
    log_printf("problem has been fixed.\n");
    log_stop_mesg();
    pd_debug(2, "printer_status() : '%s' is DISABLED\n", devc.c_str());
    return -1;
}

// The common part of enable_printer and disable_printer.
static int sp_switch_printer(const std::string &name, bool up)
{
    const char *prog = sp.progname.c_str();
    PrinterListEntry *p = sp_find_printer(name);
    if (!p) {
        log_mesg(__FILE__, __LINE__, "spoold", 0, "%s: printer '%s' not found\n", prog, name.c_str());
        return -1;
    }
    if (p->devt() != 1) {
        log_mesg(__FILE__, __LINE__, "spoold", 0, "%s: printer '%s' of bad type\n", prog, name.c_str());
        return -1;
    }
    if (!up && p->stat() == PRINTER_DOWN) {
        log_mesg(__FILE__, __LINE__, "spoold", 0, "%s: printer '%s' is not up\n", prog, name.c_str());
        return -1;
    }
    if (up && p->stat() != PRINTER_DOWN) {
        log_mesg(__FILE__, __LINE__, "spoold", 0, "%s: printer '%s' is not down\n", prog, name.c_str());
        return -1;
    }
    std::string queue = sp_to_external(sp_get_str(p->row, pr.pcom));
    int r = lp(-1, -1, {up ? "-e" : "-d", queue});
    // The row follows the spooler: the status is changed only once lp has answered with success.
    // PRT_CHANGED then makes check_printer_list() return the jobs the spooler does not hold.
    if (r == 0 && !lp_no_answer && sp_set_printer_stat(*p, up ? PRINTER_FREE : PRINTER_DOWN) == 0) {
        p->flags |= PRT_CHANGED;
        return 0;
    }
    log_mesg(__FILE__, __LINE__, "spoold", 0, up ? "%s: Can't bring queue '%s' up\n" : "%s: Can't bring queue '%s' down\n",
             prog, queue.c_str());
    return -1;
}

int enable_printer(const std::string &name) { return sp_switch_printer(name, true); }
int disable_printer(const std::string &name) { return sp_switch_printer(name, false); }
