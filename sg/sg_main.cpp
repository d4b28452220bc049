// stdprog_gen: turns a generator script into the 4GL source of a standard
// program.
//
// stdprog_gen [-c] [-l] [-m] [-w] [-z] -s <script> [-o <output>] [-p <std_src>]
//             [-pacc <pack_comb>] [-qo <file>] [-qe <file>] [-v|-V]
//
// The option values keep the sizes of their fields (output and standard
// source 79 characters, script 91, redirection files 255): a longer value is
// refused with the usage rather than cut, so that no other file is written.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "lib/al_1/base.h"
#include "lib/al_1/env.h"
#include "lib/al_1/log.h"
#include "lib/al_1/user.h"
#include "sg/sg.h"

namespace {

constexpr size_t kOutputField = 80, kStdSourceField = 80, kScriptField = 92, kRedirectField = 256;

const char *progname = "stdprog_gen";

[[noreturn]] void usage()
{
    fprintf(stderr,
            "\nUsage: %s [-c] [-l] [-m] [-w] [-z] -s script [ -o output ] [ -p std_src ] [ -pacc pack_comb ] "
            "[ -qo stdout ] [ -qe stderr ]\n",
            progname);
    fprintf(stderr, "       -z : Ignore the VORN_SCM_GRP\n");
    exit(1);
}

// SIGQUIT only records itself; the scan and write loops abort.
void on_quit(int)
{
    signal(SIGQUIT, SIG_IGN);
    sg_quit = 1;
}

void redirect(char which, const char *file)
{
    int fd = open(file, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0) {
        fprintf(stderr, "Cannot redirect output: '%s' open failed errno %d\n", file, errno);
        exit(1);
    }
    int target = which == 'o' ? 1 : 2;
    fflush(target == 1 ? stdout : stderr);
    if (dup2(fd, target) < 0) {
        fprintf(stderr, "Cannot redirect output: '%s' open failed errno %d\n", file, errno);
        exit(1);
    }
    close(fd);
}

// A value fits its field of `field` bytes (with the terminator).
const char *checked(const char *value, size_t field)
{
    if (std::strlen(value) >= field) usage();
    return value;
}

}  // namespace

int main(int argc, char **argv)
{
    progname = argv[0];
    log_set_progname(argv[0], 3);
    init_user();

    std::string script_name;
    bool have_output = false;
    for (int i = 1; i < argc; ++i) {
        const char *arg = argv[i];
        if (arg[0] != '-') {
            fprintf(stderr, "%s: illegal argument '%s'\n", progname, arg);
            break;
        }
        if (std::strcmp(arg, "-pacc") == 0) {
            if (i + 1 < argc) snprintf(user_info.pacc, sizeof user_info.pacc, "%s", argv[++i]);
            continue;
        }
        for (const char *p = arg + 1; *p; ++p) {
            // The value of a letter: the rest of the word or the next argument.
            auto value = [&](const char *rest) -> const char * {
                if (*rest) return rest;
                if (i + 1 >= argc) usage();
                return argv[++i];
            };
            switch (*p) {
            case 'c': script_conversion = true; continue;
            case 'l': program.line_form = true; continue;
            case 'm': program.maintable = true; continue;
            case 'w': sg_warnings = false; continue;
            case 'z':
                if (getvar("VORN_SCM_GRP")) vorn_setenv("VORN_SCM_GRP", ".", 1);
                continue;
            case 'v': print_version(1); exit(0);
            case 'V': print_version(0); exit(0);
            case 's': script_name = checked(value(p + 1), kScriptField); break;
            case 'o':
                if (have_output) {
                    fprintf(stderr, "o option already defined\n");
                    exit(1);
                }
                have_output = true;
                program.output_path = program.output_name = checked(value(p + 1), kOutputField);
                break;
            case 'p': program.std_source = checked(value(p + 1), kStdSourceField); break;
            case 'q':
                if (p[1] == 'o' || p[1] == 'e') {
                    redirect(p[1], checked(value(p + 2), kRedirectField));
                    break;
                }
                fprintf(stderr, "%s: illegal option '-q%s'\n", progname, p + 1);
                usage();
            default:
                fprintf(stderr, "%s: illegal option %c\n", progname, *p);
                usage();
            }
            break;  // the value took the rest of the word
        }
    }
    if (script_name.empty()) usage();

    signal(SIGINT, SIG_IGN);
    signal(SIGQUIT, on_quit);

    sg_find_std_source();
    sg_keytab_build();
    sg_read_script(script_name.c_str());
    sg_scan_script();
    sg_check_quit();
    if (errors) sg_abort();

    if (!have_output) {
        program.output_name = script.name;
        program.output_path = script.path;
        program.output_name.back() = 'g';
        program.output_path.back() = 'g';
    }
    sg_open_output();
    sg_write_program();
    return 0;
}
