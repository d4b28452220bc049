// The 4GL compiler's driver: `vic`, and `vic_pre` when built with
// VIC_LEXDEBUG (token trace and preprocessed output).
//
// main follows the compiler's start-up order: name the program, reset the
// compiler state, read the command line into it, choose the locale, the
// variant and the include search list, attach the shared-memory area, run
// the compilation passes, write the output and the reports, and end through
// stop_compiler, which prints the totals and gives the exit code.
//
// Invariant: every option field of the state is set before any source is
// read, so -D, -P and -W also act on the standard include "vic_vshell".
// The usage exits and -V end the process directly; every other end goes
// through the diagnostics module, which detaches the area and removes a
// half-written output.
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <fcntl.h>
#include <unistd.h>

#include "lib/al_1/base.h"
#include "lib/al_1/env.h"
#include "lib/al_1/log.h"
#include "lib/al_1/mal.h"
#include "lib/al_1/table.h"
#include "lib/al_1/user.h"
#include "lib/mb/zss_locale.h"
#include "shm/shm.h"
#include "shm/shmdir.h"
#include "vic/vic_dd.h"
#include "vic/diag.h"
#include "vic/keywords.h"
#include "vic/parser.h"
#include "vic/preproc.h"
#include "vic/state.h"
#include "vic/whereused.h"

#include "vic/optim.h"

#ifdef VIC_LEXDEBUG
static constexpr bool vic_lexdebug = true;
#else
static constexpr bool vic_lexdebug = false;
#endif

static const char vic_no_lexdebug[] = "Vic not compiled with -DLEXDEBUG. Use vic_pre instead";

static const char *const vic_usage_lines[] = {
    "   -i: Assembler output in <source>.i",
    "   -l: Object runs in debug mode",
    "   -p: Object runs in profiling mode(time analyse)",
    "   -pacc pack_comb: Use specified package combination",
    "   -s: Generate symbol table to stdout",
    "   -t: Print tokens after preprocessor pass",
    "-u[l]: Create 'where used' list [for level l] ",
    "-f fn: File name for 'where used' output file.",
    "   -z: Ignore the VORN_SCM_GRP",
    "   -E: Only preprocessor pass output to stdout",
    "-w[l]: Suppress warnings of level <l>",
    "-W[l]: Give warnings of level <l>",
    "-d dll:Load dll[:dll ...] for search lib.functions",
    "-Idir: Add dir[:dir ...] to searchpath #include <>",
    "-Ddef: define a macro. Or with value -Ddef[=value]",
    "-qo fn: Redirect standard output to file fn",
    "-qe fn: Redirect error output to file fn",
    "   -V: Print release number",
    "-T num: Add 'num' as Tools Interface Version number to the object",
};

[[noreturn]] static void vic_usage(const char *progname)
{
    fprintf(stderr, "4GL compiler%s, release %s\n", vic_lexdebug ? " with token trace" : "", VSE_RELEASE);
    fprintf(stderr,
            "\nUsage: %s [-ilpstzEV] [-u[level] -f fn] [-w[level]] [-Idir[:dir ...] [-Dmacro[=value]] "
            "[-d dll[:dll ...] [ -pacc pack_comb ] source [-o object] [ -qo outfile ] [ -qe errfile ]\n\n",
            progname);
    for (const char *line : vic_usage_lines) fprintf(stderr, "%s\n", line);
    exit(1);
}

// The multibyte layer's error reports: class 1 is fatal for the compile.
static void error_handler(int type, const char *text)
{
    log_mesg(__FILE__, __LINE__, "signal handler", 0, "%s\n", text ? text : "");
    if (type == 1) stop(1);
}

// ------------------------------------------------------------------ options

// What the command line gave besides the state's own fields.
struct VicCommandLine {
    const char *progname = "";
    std::string include_texts;   // the -I texts, each followed by ':'
    bool stop_reading = false;   // an illegal option ends the reading of arguments
};

// Where an option's text comes from.
enum VicOptionKind {
    VIC_OPT_FLAG,       // a letter alone
    VIC_OPT_LEVEL,      // an optional level: the rest of the word
    VIC_OPT_ARGUMENT,   // the rest of the word, or the next argument
};

struct VicOption {
    char letter;
    VicOptionKind kind;
    // `text` is the level or argument (null when none was given).
    void (*apply)(VicCommandLine &cl, const char *text);
};

// A level n selects bit n-1; only its low five bits count.
static uint32_t vic_level_bit(const char *text, bool *given)
{
    int level = 0;
    *given = text && sscanf(text, "%d", &level) == 1;
    return *given ? uint32_t(1) << ((level - 1) & 31) : 0;
}

static void opt_listing(VicCommandLine &, const char *)
{
    vic.options = (vic.options | VIC_OPT_LISTING) & ~uint32_t(VIC_OPT_OBJECT);
}
static void opt_debug(VicCommandLine &, const char *) { vic.options |= VIC_OPT_DEBUG; }
static void opt_profile(VicCommandLine &, const char *) { vic.options |= VIC_OPT_PROFILE; }
static void opt_symtab(VicCommandLine &, const char *) { vic.options |= VIC_OPT_SYMTAB; }
static void opt_tokens(VicCommandLine &, const char *)
{
    if (!vic_lexdebug) fatal_error("%s", vic_no_lexdebug);
    vic.options |= VIC_OPT_TOKENS;
}
static void opt_preproc(VicCommandLine &, const char *)
{
    if (!vic_lexdebug) fatal_error("%s", vic_no_lexdebug);
    vic.options |= VIC_OPT_PREPROC;
}
static void opt_whereused(VicCommandLine &, const char *text)
{
    bool given;
    uint32_t bit = vic_level_bit(text, &given);
    vic.whereused_mask = given ? vic.whereused_mask | bit : ~uint32_t(0);
    vic.options |= VIC_OPT_WHEREUSED;
}
static void opt_wufile(VicCommandLine &, const char *text)
{
    snprintf(vic.whereused_file, sizeof vic.whereused_file, "%s", text);
    vic.options |= VIC_OPT_WUFILE;
}
static void opt_nowarn(VicCommandLine &, const char *text)
{
    bool given;
    uint32_t bit = vic_level_bit(text, &given);
    vic.warning_mask = given ? vic.warning_mask | bit : ~uint32_t(0);
}
static void opt_warn(VicCommandLine &, const char *text)
{
    if (text && text[0] == 'A') {
        vic.warnings_off_after_error = 0;
        return;
    }
    bool given;
    uint32_t bit = vic_level_bit(text, &given);
    vic.warning_mask = given ? vic.warning_mask & ~bit : 0;
}
static void opt_include(VicCommandLine &cl, const char *text)
{
    cl.include_texts += text;
    cl.include_texts += ':';
}
static void opt_define(VicCommandLine &, const char *text) { compile_commandline_macro(text); }
static void opt_pragma(VicCommandLine &, const char *text) { compile_pragma(text); }
static void opt_dll(VicCommandLine &, const char *text)
{
    std::string list = text;
    size_t start = 0;
    while (start <= list.size()) {
        size_t end = list.find(':', start);
        if (end == std::string::npos) end = list.size();
        std::string name = list.substr(start, end - start);
        if (!name.empty()) add_dll_list(name.c_str());
        start = end + 1;
    }
}
static void opt_object(VicCommandLine &, const char *text)
{
    const char *no_output = getenv("VIC_NO_OUTPUT");
    if (no_output && *no_output && atoi(no_output) != 0) {
        vic.output_name[0] = '\0';
        return;
    }
    snprintf(vic.output_name, sizeof vic.output_name, "%s", text);
    vic.options = (vic.options | VIC_OPT_OBJECT) & ~uint32_t(VIC_OPT_LISTING);
}
static void opt_ignore_scm_group(VicCommandLine &, const char *)
{
    if (getvar("VORN_SCM_GRP")) vorn_setenv("VORN_SCM_GRP", ".", 1);
}
static void opt_tools_version(VicCommandLine &, const char *text) { vic.tools_version = atoi(text); }
static void opt_version(VicCommandLine &, const char *)
{
    print_version(1);
    exit(0);
}

static const VicOption vic_options[] = {
    {.letter = 'i', .kind = VIC_OPT_FLAG, .apply = opt_listing},
    {.letter = 'l', .kind = VIC_OPT_FLAG, .apply = opt_debug},
    {.letter = 'p', .kind = VIC_OPT_FLAG, .apply = opt_profile},
    {.letter = 's', .kind = VIC_OPT_FLAG, .apply = opt_symtab},
    {.letter = 't', .kind = VIC_OPT_FLAG, .apply = opt_tokens},
    {.letter = 'E', .kind = VIC_OPT_FLAG, .apply = opt_preproc},
    {.letter = 'u', .kind = VIC_OPT_LEVEL, .apply = opt_whereused},
    {.letter = 'f', .kind = VIC_OPT_ARGUMENT, .apply = opt_wufile},
    {.letter = 'w', .kind = VIC_OPT_LEVEL, .apply = opt_nowarn},
    {.letter = 'W', .kind = VIC_OPT_LEVEL, .apply = opt_warn},
    {.letter = 'I', .kind = VIC_OPT_ARGUMENT, .apply = opt_include},
    {.letter = 'D', .kind = VIC_OPT_ARGUMENT, .apply = opt_define},
    {.letter = 'P', .kind = VIC_OPT_ARGUMENT, .apply = opt_pragma},
    {.letter = 'd', .kind = VIC_OPT_ARGUMENT, .apply = opt_dll},
    {.letter = 'o', .kind = VIC_OPT_ARGUMENT, .apply = opt_object},
    {.letter = 'z', .kind = VIC_OPT_FLAG, .apply = opt_ignore_scm_group},
    {.letter = 'T', .kind = VIC_OPT_ARGUMENT, .apply = opt_tools_version},
    {.letter = 'V', .kind = VIC_OPT_FLAG, .apply = opt_version},
    {.letter = 'v', .kind = VIC_OPT_FLAG, .apply = opt_version},
};

static const VicOption *vic_find_option(char letter)
{
    for (const VicOption &o : vic_options)
        if (o.letter == letter) return &o;
    return nullptr;
}

// -qo, -qe, -qx: the file is created (mode 0644, truncated); o and e take
// over standard output or standard error.
static void vic_redirect(char which, const char *file)
{
    int fd = open(file, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0) {
        fprintf(stderr, "Cannot redirect output: %s open failed errno %d\n", file, errno);
        exit(1);
    }
    int target = which == 'o' ? 1 : which == 'e' ? 2 : -1;
    if (target >= 0) {
        fflush(target == 1 ? stdout : stderr);
        if (dup2(fd, target) < 0) {
            fprintf(stderr, "Cannot redirect output: %s open failed errno %d\n", file, errno);
            exit(1);
        }
    }
    close(fd);
}

// One option word (without its '-'); may take the next argument (*index moves).
static void vic_read_option_word(VicCommandLine &cl, int argc, char **argv, int *index)
{
    const char *word = argv[*index] + 1;
    if (strcmp(word, "pacc") == 0) {
        // At the end of the command line the word has no argument and is ignored.
        if (*index + 1 < argc) {
            ++*index;
            snprintf(user_info.pacc, sizeof user_info.pacc, "%s", argv[*index]);
        }
        return;
    }
    if (vic_lexdebug && strcmp(word, "E1") == 0) {
        vic.options |= VIC_OPT_PREPROC_NOSTD;
        return;
    }
    for (const char *p = word; *p; ++p) {
        if (*p == 'q') {
            char which = p[1];
            if (!which) {
                fprintf(stderr, "%s: illegal option q\n", cl.progname);
                vic_usage(cl.progname);
            }
            if (!strchr("oex", which)) {
                fprintf(stderr, "%s: illegal option q%c\n", cl.progname, which);
                vic_usage(cl.progname);
            }
            const char *file = p + 2;
            if (!*file) {
                if (*index + 1 >= argc) vic_usage(cl.progname);
                file = argv[++*index];
            }
            vic_redirect(which, file);
            return;
        }
        const VicOption *o = vic_find_option(*p);
        if (!o) {
            fprintf(stderr, "%s: illegal option %c\n", cl.progname, *p);
            cl.stop_reading = true;
            continue;
        }
        switch (o->kind) {
        case VIC_OPT_FLAG:
            o->apply(cl, nullptr);
            break;
        case VIC_OPT_LEVEL:
            o->apply(cl, p[1] ? p + 1 : nullptr);
            return;
        case VIC_OPT_ARGUMENT:
            if (p[1]) {
                o->apply(cl, p + 1);
            } else if (*index + 1 < argc) {
                o->apply(cl, argv[++*index]);
            } else {
                fprintf(stderr, "%s: option requires an argument -- %c\n", cl.progname, *p);
                vic_usage(cl.progname);
            }
            return;
        }
    }
}

static void vic_read_options(VicCommandLine &cl, int argc, char **argv)
{
    for (int i = 1; i < argc && !cl.stop_reading; ++i) {
        if (argv[i][0] != '-') {
            snprintf(vic.source_name, sizeof vic.source_name, "%s", argv[i]);
            continue;
        }
        vic_read_option_word(cl, argc, argv, &i);
    }
}

// ------------------------------------------------------------------ start-up

// The variant digit: a pragma "variant=" given with -P wins; else a source
// name without '/' that begins with 'p' and ends with a digit gives that digit.
static void get_vic_variant()
{
    if (vic.variant[0]) return;
    vic.variant[0] = '0';
    vic.variant[1] = '\0';
    const char *name = vic.source_name;
    size_t n = strlen(name);
    if (!strchr(name, '/') && n > 1 && name[0] == 'p' && name[n - 1] >= '0' && name[n - 1] <= '9')
        vic.variant[0] = name[n - 1];
}

static void vic_attach_shared_memory()
{
    if (link_shm() != 0) fatal_error("Shared Memory not available.");
    // Files already loaded into the area (dictionary dumps, objects) are
    // found through the shared data store, whose root the area keeps.
    if (shmGetShmType() == 1)
        sds_set_base(static_cast<SdsDeviceNode *>(shm_slot_get(SHM_SLOT_OBJECTS)));
}

int main(int argc, char **argv)
{
    // A compile fills its symbol records and code buffers in one go and
    // ends: large pages spare it most of its page faults.
    mal_prefer_huge_pages();
    log_set_progname(argv[0], 3);

    init_vic_struct();
    init_keytab();
    init_standard_defines();
    init_user();
    vic.tools_version = 1;
    vic.lex_debug = vic_lexdebug ? 1 : 0;

    VicCommandLine cl;
    cl.progname = argv[0];
    vic_read_options(cl, argc, argv);

    if (!vic.source_name[0]) vic_usage(argv[0]);
    if ((vic.options & VIC_OPT_WHEREUSED) && !(vic.options & VIC_OPT_WUFILE)) {
        fprintf(stderr, "Missing -f filename for 'where used' output\n");
        exit(1);
    }

    ZSSsetlocale(user_info.locale, error_handler);
    get_vic_variant();
    if (vic.options & VIC_OPT_LISTING)
        snprintf(vic.output_name, sizeof vic.output_name, "%.250s.i", vic.source_name);
    build_include_search_list(cl.include_texts.c_str());

    signal(SIGINT, SIG_IGN);
    signal(SIGQUIT, aborted);

    vic_attach_shared_memory();
    vic_init_dictionary();
    vic_where_used_init();

    compile_control();
    if (vic.error_count == 0) object_control();
    if (vic.options & VIC_OPT_WHEREUSED) print_where_used();
    if (vic.options & VIC_OPT_SYMTAB) print_symtab();
    stop_compiler();
}
