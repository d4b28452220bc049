// The print daemon's modules: the queue tables and their rows (sp_tables),
// the requests (sp_queue), the printer list and printer choice
// (sp_printer), the print interface script (sp_lp), the jobs and their
// conversion (sp_job), and start-up, the lock file and the cycle
// (sp_daemon). `spoold` (spoold.cpp) is their program.
//
// The daemon and the application meet only in the rows of xqaad320,
// xqaad300 and xqaad301. Every row the daemon changes is re-read with a
// row lock first and committed in the same cycle; a job the daemon holds
// in memory always has its row in a status that a later daemon can take
// up again (12 converting, 2 at the spooler), and an orderly stop puts it
// back to waiting.
//
// Invariants:
//  - signal handlers only note the signal (sp_signal); the cycle checks it
//    at its safe points and stops with close_and_exit there, so no database
//    call ever runs inside a handler;
//  - children inherit only the standard descriptors: everything the daemon
//    opens is close-on-exec;
//  - the daemon touches a request's file only as the request's user would:
//    a regular file, no link, owned by that user.
#pragma once

#include <csignal>
#include <cstdint>
#include <ctime>
#include <list>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

struct DbCursor;
struct DdTable;

// ---------------------------------------------------------------- rows

// A column of a queue table as the dictionary lays it out in the row.
struct SpColumn {
    uint16_t offset = 0;
    uint16_t width = 0;
    uint8_t type = 0;
    bool present = false;
};

typedef std::vector<unsigned char> SpRow;

// Strings are read cut of trailing blanks, written padded to the width;
// numbers are 1, 2 or 4 bytes, most significant first.
std::string sp_get_str(const SpRow &row, const SpColumn &c);
void sp_set_str(SpRow &row, const SpColumn &c, std::string_view text);
long sp_get_num(const SpRow &row, const SpColumn &c);
void sp_set_num(SpRow &row, const SpColumn &c, long value);

// One opened table: its cursor, whose record is `row` (the dictionary's
// row layout with the hidden columns).
struct SpTable {
    const char *name = "";
    DbCursor *cursor = nullptr;
    const DdTable *dd = nullptr;
    SpRow row;
};

// The columns of PrintRequest (xqaad320) the daemon reads or writes; the
// others travel unchanged in the row image.
struct PrintRequestColumns {
    SpColumn ccby, ccdt, cctm, cdev, date, errm, font, fpag, igpe, lmar, loca, lpid, ncop, pgln, seqn,
        stat, sttm, time, tmpf, tpag, tpap, user, uusr;
};
// PrinterRecord (xqaad300), 22 or 21 columns.
struct PrinterRecordColumns {
    SpColumn devc, devd, devt, frfd, lmar, loca, lpid, pcmd, pcom, stat, tpap;
};
// LogicalDeviceRecord (xqaad301).
struct LogicalDeviceRecordColumns {
    SpColumn lplg, lpph;
};
extern PrintRequestColumns rq;
extern PrinterRecordColumns pr;
extern LogicalDeviceRecordColumns ld;

enum SpoolStatus : int {
    SPOOL_WAITING = 1, SPOOL_AT_SPOOLER = 2, SPOOL_NO_FILE = 3, SPOOL_PRINTED = 4, SPOOL_CANCELLED = 8,
    SPOOL_REMOVED = 10, SPOOL_ERROR = 11, SPOOL_CONVERTING = 12,
};
enum PrinterStatus : int { PRINTER_FREE = 1, PRINTER_BUSY = 2, PRINTER_DOWN = 3 };

// Day number of 1970-01-01.
constexpr long SP_EPOCH_DAY = 719163;

// ---------------------------------------------------------------- jobs and printers

enum PrintJobState : int { JOB_CANCELLED = 1, JOB_CONVERTING = 2, JOB_READY = 4, JOB_AT_SPOOLER = 8 };

struct PrintJob {
    SpRow request;             // full copy of the request row
    SpRow printer;             // full copy of the chosen printer's row
    std::string output;        // converted file (deleted when the job is released)
    std::string logical;       // logical printer asked for, empty for a physical one
    int pid = -1;              // its filter
    int exit_status = 0;       // kept exit status or signal of the filter
    int64_t size = 0;          // bytes of the file to print
    int state = 0;             // PrintJobState
    // The request's account (sp_job_account), looked up once a job: the
    // file check, the filter and the script call all act as it.
    int uid = 0, gid = 0;
    std::string account;
    int account_state = 0;     // 0 not looked up, 1 found, 2 none (root's)
    ~PrintJob();
};

enum PrinterListFlags : int {
    PRT_CHANGED = 1, PRT_UNSEEN = 4, PRT_DISABLED = 8, PRT_CHECK = 0x10, PRT_EXAMINED = 0x20,
};

struct PrinterListEntry {
    SpRow row;                                   // copy of the PrinterRecord
    std::list<std::unique_ptr<PrintJob>> jobs;   // newest at the front
    int flags = 0;
    std::string devc() const;
    int devt() const;
    int stat() const;
};

// ---------------------------------------------------------------- process state

struct SpState {
    // resources
    int32_t maxproc = 20, maxtries = 30, sleeptime = 10, strict = 0, purge_interval = 1;
    int32_t lp_timeout = 60;       // seconds an interface script may take
    char *shell_cmd = nullptr;
    // option flags: 1 remove the lock file first, 2 foreground, 4 stop
    int flags = 0;
    int debug = -1;
    int running = 0;               // filters not yet reaped
    int session = 0;
    int company = -1;              // of the tables; -1: the user's company
    SpTable devices, printers, requests;   // xqaad301, xqaad300, xqaad320
    bool vantaro = true;                   // 22-column printer layout
    std::string shell, script, lockfile, progname = "spoold";
    std::list<std::unique_ptr<PrinterListEntry>> printer_list;   // oldest first
    // Jobs of removed printers: cancelled ones until their filter is
    // reaped, and those at the spooler until it reports them done.
    std::list<std::unique_ptr<PrintJob>> orphans;
    bool list_read = false;        // printer list read in this cycle
    bool lock_created = false;
    bool in_tests = false;         // close_and_exit returns instead of exiting
    bool stopped = false;          // set by close_and_exit under tests
};
extern SpState sp;

// Signal noted by the handler; 0 none.
extern volatile sig_atomic_t sp_signal;
// The clock of the daemon (seconds since 1970, UTC); tests replace it.
extern time_t (*sp_clock)(void);

void pd_debug(int level, const char *format, ...) __attribute__((format(printf, 2, 3)));
std::string sp_cut(std::string_view text);

// UTC day number and hours x 100 + minutes of a moment.
void sp_utc_now(long *day, long *hhmm);
// The moment `hours` after (day, hhmm), in 64 bits, clamped to the last
// valid date (31 December 9999, 23:59).
void sp_add_hours(long day, long hhmm, int64_t hours, long *out_day, long *out_hhmm);

// ---------------------------------------------------------------- tables (sp_tables.cpp)

int open_tables(void);
void close_tables(void);
int pd_rowop(SpTable &table, int action);
int search_job_rec(PrintJob &job);
int update_job_rec(PrintJob &job);
int set_spool_status(PrintJob &job, int status, bool search_first);
int search_dev_rec(SpRow &image);
int update_dev_rec(SpRow &image);
int sp_commit(void);
// ZSS form <-> external text of the multibyte columns.
std::string sp_to_external(std::string_view zss);
std::string sp_to_zss(std::string_view external);
// A request row with every string blank and every number 0.
void sp_blank_request(SpRow &row);

// ---------------------------------------------------------------- requests (sp_queue.cpp)

void handle_queue(void);
// take: false when no job request can be taken now (maxproc reached);
// such a request is then returned without its row lock.
bool get_waiting_req(bool first, bool *stop, SpRow *out, bool take = true);
void cancel_job(const SpRow &request);
int write_terminate_record(void);
void clear_busy_fields(void);
void cleanup_queue(void);
void purge_jobs(void);
// Deletes the file named in a request's tmpf when it is a regular file,
// not a link, of the request's account.
void sp_remove_request_file(const SpRow &row);

// ---------------------------------------------------------------- printers (sp_printer.cpp)

void read_printer_list(bool reset);
void check_printer_list(void);
void cleanup_printer_list(void);
int sel_printer(PrintJob &job, PrinterListEntry **out);
int sel_from_logic(PrintJob &job, PrinterListEntry **out);
bool locale_ok(std::string_view request, std::string_view printer);
void check_single_printer_status(PrinterListEntry &printer, bool force);
void check_printer_status(bool force);
void clear_printer_flags(int mask);
int printer_status(PrinterListEntry &printer);
int enable_printer(const std::string &name);
int disable_printer(const std::string &name);
PrinterListEntry *sp_find_printer(std::string_view devc);
// Puts a held job's row back to waiting (its logical printer restored).
int sp_reset_job_row(PrintJob &job);

// ---------------------------------------------------------------- script (sp_lp.cpp)

void lp_check(void);
// One call of the interface script with the arguments after the machine
// identifier; uid -1: no change of user. Result as read from its answer.
int lp(int uid, int gid, const std::vector<std::string> &args);
// The same with the account's name known (its groups are taken by name).
int sp_lp_as(int uid, int gid, const std::string &name, const std::vector<std::string> &args);
// Forgets the accounts' groups the script calls of a cycle looked up.
void sp_forget_groups(void);
// The lines of the last answer.
extern std::string lp_result, lp_error;
// Set when the last call produced no first line (died, printed nothing or
// was ended after the time-out).
extern bool lp_no_answer;
int job_status(PrintJob &job);

// ---------------------------------------------------------------- jobs (sp_job.cpp)

void mv_to_print_q(std::unique_ptr<PrintJob> job);
int convert(PrintJob &job);
// Sends SIGTERM to a filter and everything its shell started; 0 or -1.
int sp_kill_filter(int pid);
void chk_rdy_jobs(void);
void mark_job_is_ready(int pid, int status);
void submit_rdy_jobs(void);
int print_job(PrinterListEntry &printer, PrintJob &job);
void check_all_jobs(void);
// The FilterCommandLine of a job, every table value single-quoted.
std::string sp_filter_command(const PrintJob &job);
std::string sp_shell_quote(std::string_view text);
// The account a request's file belongs to and the script runs as: the
// request's user, else its uusr, else root. false when neither exists.
bool sp_request_account(const SpRow &request, int *uid, int *gid, std::string *name);
// The same for a job, looked up at its first use and kept in the job.
bool sp_job_account(PrintJob &job, int *uid, int *gid, std::string *name);

// ---------------------------------------------------------------- daemon (sp_daemon.cpp)

void sp_register_resources(void);
int create_lockfile(bool remove_first);
void remove_lockfile(void);
int init_daemon(bool start);
void stop_spoold(void);
void set_signals(void);
void spoold_cycle(int *purge_counter);
[[noreturn]] void spoold_loop(void);
void close_and_exit(void);
// Sleeps, waking early when a signal was noted.
void sp_sleep(int seconds);
// Stops at a safe point when a signal was noted; true when stopping.
bool sp_check_signal(void);
