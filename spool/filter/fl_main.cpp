// filter: the output filter program. Converts the print file named by -i (or
// standard input) for the printer type of -p into -o (or standard output).
// The daemon runs it once per job as the job's user; it also runs by hand
// in a pipe.
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <unistd.h>

#include "lib/al_1/base.h"
#include "lib/al_1/log.h"
#include "lib/al_1/user.h"
#include "lib/hal/hal.h"
#include "lib/mb/zss.h"
#include "lib/mb/zss_locale.h"
#include "spool/filter/filter.h"

namespace {

constexpr const char *KW = "filter";

FilterOptions opt;

enum OptionKind { OPT_INT, OPT_TEXT, OPT_FLAG };
struct OptionRow {
    char letter;
    OptionKind kind;
    void *target;
};
const OptionRow option_table[] = {
    {'p', OPT_TEXT, &opt.printer},    {'c', OPT_INT, &opt.font},
    {'i', OPT_TEXT, &opt.input},      {'o', OPT_TEXT, &opt.output},
    {'f', OPT_INT, &opt.first_page},  {'t', OPT_INT, &opt.last_page},
    {'l', OPT_INT, &opt.page_length}, {'m', OPT_INT, &opt.margin},
    {'n', OPT_INT, &opt.formfeed},    {'L', OPT_TEXT, &opt.locale},
    {'b', OPT_INT, &opt.bin},         {'d', OPT_TEXT, &opt.orientation},
    {'q', OPT_TEXT, &opt.redirect},   {'r', OPT_TEXT, &opt.ignored},
    {'w', OPT_TEXT, &opt.ignored},    {'s', OPT_TEXT, &opt.ignored},
    {'a', OPT_TEXT, &opt.ignored},    {'k', OPT_TEXT, &opt.ignored},
    {'v', OPT_FLAG, &opt.version},    {'V', OPT_FLAG, &opt.version},
};

void fl_usage(const char *program)
{
    std::fprintf(stderr,
                 "Usage %s [-q output-file] -p printer -c font -f frompage -t tillpage\n"
                 "\t[-i ifile] [-o ofile] [-l page_length] [-m left_margin]\n"
                 "\t[-L locale]\n\n"
                 "\t-n:  1 = use formfeed; 0 do not use formfeed\n"
                 "\t-L:  default locale is ISO88591\n"
                 "\t-q output-file: redirect terminal output to file output-file\n",
                 program);
}

// A decimal number that must fill the whole word and fit an int.
bool fl_number(const char *text, int *out)
{
    if (!text || !*text)
        return false;
    errno = 0;
    char *end = nullptr;
    long v = std::strtol(text, &end, 10);
    if (*end || errno || v < INT32_MIN || v > INT32_MAX)
        return false;
    *out = int(v);
    return true;
}

// false: usage.
bool fl_parse_options(int argc, char **argv)
{
    for (int i = 1; i < argc; i++) {
        const char *word = argv[i];
        if (word[0] != '-' || word[1] == '\0')
            return false;
        const OptionRow *row = nullptr;
        for (const OptionRow &r : option_table)
            if (r.letter == word[1])
                row = &r;
        if (!row)
            return false;
        if (row->kind == OPT_FLAG) {
            if (word[2])
                return false;
            *static_cast<bool *>(row->target) = true;
            continue;
        }
        const char *value = word[2] ? word + 2 : (i + 1 < argc ? argv[++i] : nullptr);
        if (!value)
            return false;
        if (row->kind == OPT_TEXT)
            *static_cast<const char **>(row->target) = value;
        else if (!fl_number(value, static_cast<int *>(row->target)))
            return false;
    }
    return true;
}

void fl_locale_report(int error_class, const char *text)
{
    log_mesg(__FILE__, __LINE__, KW, 0, "%s\n", text ? text : "");
    if (error_class == ZSS_FATAL)
        std::exit(1);
}

}  // namespace

int main(int argc, char **argv)
{
    const char *program = argv[0] ? argv[0] : "filter";
    if (!fl_parse_options(argc, argv)) {
        fl_usage(program);
        return 1;
    }
    if (opt.version) {
        print_version(0);
        return 0;
    }
    if (!opt.printer) {
        fl_usage(program);
        return 1;
    }
    if (opt.redirect && HAL_redir(opt.redirect) != 0)
        return 1;

    log_set_progname(program, 1);
    if (init_user() != 0) {
        log_mesg(__FILE__, __LINE__, KW, 0, "init_user failed\n");
        return 1;
    }
    // Without -L the built-in ISO-8859-1 locale serves: it needs no files.
    // A fatal report of the text system ends the program in its handler.
    if (opt.locale)
        ZSSsetlocale(opt.locale, fl_locale_report);
    else
        ZSSset_default_locale();

    auto reader = std::make_unique<LineReader>();
    if (opt.input) {
        reader->fd = open(opt.input, O_RDONLY | O_CLOEXEC);
        if (reader->fd < 0) {
            log_mesg(__FILE__, __LINE__, KW, 0x20, "Cannot open %s for input.\n", opt.input);
            return 1;
        }
    } else if (fcntl(0, F_GETFD) < 0) {
        log_mesg(__FILE__, __LINE__, KW, 0x20, "Cannot open stdin for input.\n");
        return 1;
    }
    int out_fd = 1;
    if (opt.output) {
        // The output never follows a link: the daemon runs us for another
        // user in a directory that user may write.
        out_fd = open(opt.output, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (out_fd < 0) {
            log_mesg(__FILE__, __LINE__, KW, 0x20, "Cannot open %s for output.\n", opt.output);
            return 1;
        }
    } else if (fcntl(1, F_GETFD) < 0) {
        log_mesg(__FILE__, __LINE__, KW, 0x20, "Cannot open stdout for output.\n");
        return 1;
    }
    spool_buffer_init(out_fd);

    auto description = std::make_unique<PrinterDescription>();
    auto state = std::make_unique<FilterState>();
    // A printer type without description is an error: an empty output with
    // exit 0 would count as printed.
    if (!rd_conversion_codes(*state, description.get(), opt))
        return 1;
    signal(SIGPIPE, SIG_IGN);
    translate(*state, *reader);
    spool_buffer_flush();
    if (opt.input)
        close(reader->fd);
    bool failed = spool_buffer_failed();
    if (opt.output && close(out_fd) != 0)
        failed = true;
    return failed ? 1 : 0;
}
