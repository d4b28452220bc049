// spoold: the print daemon of an installation. It serves the print queue
// the application keeps in the tables xqaad320, xqaad300 and xqaad301:
// converts each due request's file for its printer with `filter`, hands it
// to the print interface script and follows it until the spooler is done.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "lib/al_1/base.h"
#include "lib/al_1/log.h"
#include "lib/al_1/user.h"
#include "spool/sp_spoold.h"

static void usage(const char *prog)
{
    std::fprintf(stderr, "%s\n", prog);
    std::fprintf(stderr,
                 "Usage: %s [-vVkrf][-d n]\n\n\t-vV : Version information.\n\t-kK : Stop running %s.\n"
                 "\t-r  : Remove lock file and start daemon.\n\t-f  : Start in foreground (use this for debugging).\n"
                 "\t-d n: Show debug output (n > 0).\n",
                 prog, prog);
}

// The option table: each letter and what it sets.
struct SpOption {
    char letter;
    void (*apply)(const char *argument);
};
static bool sp_debug_set = false;
static const SpOption sp_options[] = {
    {'k', [](const char *) { sp.flags |= 4; }},
    {'K', [](const char *) { sp.flags |= 4; }},
    {'r', [](const char *) { sp.flags |= 1; }},
    {'f', [](const char *) { sp.flags |= 2; }},
    {'d', [](const char *a) { sp.debug = std::atoi(a); sp_debug_set = true; }},
    {'t', [](const char *) { if (!sp_debug_set) sp.debug = 0; sp_debug_set = true; }},
    {'v', [](const char *) { print_version(0); std::exit(0); }},
    {'V', [](const char *) { print_version(0); std::exit(0); }},
};

int main(int argc, char **argv)
{
    const char *base = std::strrchr(argv[0], '/');
    sp.progname = base ? base + 1 : argv[0];
    BaseInit(argv[0]);
    log_set_progname(argv[0], 1);
    int c;
    opterr = 0;
    while ((c = getopt(argc, argv, "kKrvVfd:t")) != -1) {
        const SpOption *o = nullptr;
        for (const SpOption &e : sp_options)
            if (e.letter == c) o = &e;
        if (!o) {
            usage(sp.progname.c_str());
            return 1;
        }
        o->apply(optarg);
    }
    if (optind < argc) {
        usage(sp.progname.c_str());
        return 1;
    }
    if (geteuid() != 0) {
        init_user();
        log_mesg(__FILE__, __LINE__, "spoold", 0, "%s: You must be root to start this program\n", argv[0]);
        std::fprintf(stderr, "%s: You must be root to start this program\n", argv[0]);
        return 1;
    }
    if (sp.flags & 4) {
        init_daemon(false);
        stop_spoold();
        return 0;
    }
    set_signals();
    if (!(sp.flags & 2)) {
        std::fflush(nullptr);
        pid_t pid = fork();
        if (pid < 0) {
            log_mesg(__FILE__, __LINE__, "start", 0, "%s: Fork failed\n", argv[0]);
            return 1;
        }
        if (pid > 0) return 0;
    }
    if (create_lockfile(sp.flags & 1) != 0) return 1;
    init_daemon(true);
    log_mesg(__FILE__, __LINE__, "Info", LOG_KIND_INFO, "%s started.\n", argv[0]);
    sp_sleep(30);
    if (sp_check_signal()) return 0;
    spoold_loop();
}
