// explode: prints the path under which the system finds a component (an
// object, report, form, menu, source, include or dictionary dump).
//
// The component's first letter chooses the logical file name; the runtime
// resolves it through the file-device tables and the user's package
// combination, and the first candidate that opens for reading is printed.
// When none opens, the first and the last candidate are shown with the
// error number, and the tool still ends with status 0.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "lib/al_1/base.h"
#include "lib/al_1/lfn.h"
#include "lib/al_1/log.h"
#include "lib/al_1/user.h"
#include "vic/programs/tool_redirect.h"

static const char *explode_progname = "explode";

static void explode_usage_line()
{
    fprintf(stderr, "\nUsage: %s [-V] [-qo stdout-file] [-qe stderr-file] object\n", explode_progname);
}

[[noreturn]] static void explode_usage(int status)
{
    explode_usage_line();
    exit(status);
}

// Logical names by the component's first letter; others stand as they are.
struct ExplodePrefix {
    char letter;
    const char *format;
};
static const ExplodePrefix explode_prefixes[] = {
    {'d', "F_BRDD:%s"}, {'f', "F_FORM:%s"}, {'i', "F_SRC:%s"}, {'p', "F_SRC:%s"},
    {'m', "F_MENU:%s"}, {'o', "F_OBJ:%s"}, {'r', "F_OBJ:%s"},
};

static const char *explode_read_options(int argc, char **argv)
{
    const char *component = nullptr;
    for (int i = 1; i < argc; i++) {
        const char *word = argv[i];
        if (word[0] != '-') {
            component = word;
            continue;
        }
        for (const char *p = word + 1; *p; p++) {
            if (*p == 'V' || *p == 'v') {
                print_version(1);
                exit(0);
            }
            if (*p == '?')
                explode_usage(0);
            if (*p == 'q') {
                char which = p[1];
                if (!which) {
                    fprintf(stderr, "%s: illegal option -q\n", explode_progname);
                    explode_usage(1);
                }
                if (which != 'o' && which != 'e') {
                    fprintf(stderr, "%s: illegal option -q%c\n", explode_progname, which);
                    explode_usage(1);
                }
                const char *file = p + 2;
                if (!*file) {
                    if (i + 1 >= argc)
                        explode_usage(1);
                    file = argv[++i];
                }
                vic_tool_redirect(which, file);
                break;
            }
            fprintf(stderr, "%s: illegal option %c\n", explode_progname, *p);
            explode_usage(1);
        }
    }
    return component;
}

int main(int argc, char **argv)
{
    explode_progname = argv[0];
    log_set_progname(argv[0], 3);
    init_user();
    const char *component = explode_read_options(argc, argv);
    if (!component || !*component) {
        fprintf(stderr, "No file specified\n");
        explode_usage(1);
    }

    // A host part ("host!") stays in front of the logical name.
    std::string host, name = component;
    if (size_t bang = name.find('!'); bang != std::string::npos) {
        host = name.substr(0, bang + 1);
        name = name.substr(bang + 1);
    }
    std::string logical = name;
    for (const ExplodePrefix &p : explode_prefixes)
        if (!name.empty() && name[0] == p.letter) {
            char text[EXPLODE_PATH_MAX + 16];
            snprintf(text, sizeof text, p.format, name.c_str());
            logical = text;
        }
    logical = host + logical;

    ExplodeState state{};
    char candidate[EXPLODE_PATH_MAX];
    std::string first, last, found;
    int error = ENOENT;
    while (_explode_fname("explode", logical.c_str(), candidate, 0, &state)) {
        if (first.empty())
            first = candidate;
        last = candidate;
        errno = 0;
        FILE *f = fopen(candidate, "r");
        if (f) {
            char full[4096];
            found = realpath(candidate, full) ? full : candidate;
            fclose(f);
            error = 0;
            _explode_fname("explode", logical.c_str(), candidate, 1, &state);
            break;
        }
        error = errno ? errno : ENOENT;
    }
    if (error == 0) {
        printf("%s\n", found.c_str());
        return 0;
    }
    fprintf(stderr, "First exploded '%s' errno %d\n", first.c_str(), error);
    fprintf(stderr, "Last  exploded '%s' errno %d\n", last.c_str(), error);
    return 0;
}
