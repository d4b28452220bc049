// Stopping a tool cleanly on SIGHUP, SIGINT, SIGQUIT and SIGTERM. The
// handler only records the signal: logging off inside it could cut a
// request to the driver in half. The tools look at it after every line
// they read and after every row (vdb_check_signal) and stop there, so the
// first signal ends a run wherever it is; a second one ends the process at
// once with the same status. The handlers are installed without restarting
// interrupted calls: a tool waiting for a line of its input sees the signal
// at once instead of when the next line comes.
#include "vdb_tools/vdb_tools.h"

#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "lib/al_1/log.h"
#include "lib/dbc/dbc_client.h"

static volatile sig_atomic_t vdb_signal_seen = 0;
static char vdb_sig_table[16];
static int vdb_sig_company = -1;
static const int *vdb_sig_rows = nullptr;

static void sigfun(int signal_number)
{
    if (vdb_signal_seen) _exit(2);
    vdb_signal_seen = signal_number;
}

void set_signals(void)
{
    struct sigaction sa;
    std::memset(&sa, 0, sizeof sa);
    sa.sa_handler = sigfun;
    sigemptyset(&sa.sa_mask);
    for (int s : {SIGHUP, SIGQUIT, SIGINT, SIGTERM}) sigaction(s, &sa, nullptr);
}

void reset_signals(void)
{
    for (int s : {SIGHUP, SIGQUIT, SIGINT, SIGTERM}) signal(s, SIG_DFL);
}

void set_signal_table(const char *table, int company)
{
    if (table) {
        std::snprintf(vdb_sig_table, sizeof vdb_sig_table, "%s", table);
        vdb_sig_company = company;
    } else {
        vdb_sig_table[0] = 0;
        vdb_sig_company = -1;
    }
}

void set_signal_rownum(const int *count) { vdb_sig_rows = count; }
int vdb_signal_pending(void) { return vdb_signal_seen; }

void vdb_check_signal(void)
{
    int s = vdb_signal_seen;
    if (!s) return;
    const char *name = s == SIGINT ? "SIGINT" : s == SIGHUP ? "SIGHUP" : s == SIGQUIT ? "SIGQUIT"
                     : s == SIGTERM ? "SIGTERM" : "Signal";
    int rows = vdb_sig_rows ? *vdb_sig_rows : 0;
    if (vdb_sig_table[0]) {
        log_mesg("vdb_tools/vdb_signal", __LINE__, name, 0, "Stopped during %s%03d (after %d rows)", vdb_sig_table,
                 vdb_sig_company, rows);
        std::fprintf(stderr, "\n%s - process stopped (table %s%03d, after %d rows)\n", name, vdb_sig_table,
                     vdb_sig_company, rows);
    } else {
        std::fprintf(stderr, "\n%s - process stopped\n", name);
    }
    std::fflush(stderr);
    vdb_logoff();
    std::exit(2);
}
