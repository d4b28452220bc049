// vput: writes capabilities of a terminal description, with their
// parameters, for shell scripts.
//
// Exit codes: 0 done, 1 usage or no terminal type, 2 the description could
// not be read, 3 a capability lacks its numbers.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "lib/al_1/base.h"
#include "lib/al_1/log.h"
#include "va/cu_4/cu_execparm.h"
#include "va/cu_4/cu_setup.h"

namespace {

// Writes the capabilities named on the command line to standard output, or lists their names. main
// reads the options, settles the terminal type from -T or TERM and loads its description with
// cu_setup, which has to come before the listing and the lookups because both read the values
// through the pointers in the capability table. The remaining words are then taken from left to
// right, each capability consuming the numbers that follow it. Plain strings go out as they stand;
// those with parameters pass through execparm first.
const char *vput_name = "vput";

// Names a capability and how many numbers must follow it on the command line.
struct VputParms {
    const char *name;
    int count;
};
// A capability that takes numbers has to be listed here: vput_parm_count answers 0 for the rest,
// and main then writes their string unexpanded and reads the next word as another name.
constexpr VputParms vput_parms[] = {
    {"cup", 2}, {"csr", 2}, {"cud", 1}, {"cub", 1}, {"cuf", 1}, {"cuu", 1}, {"ewin", 4},
};

int vput_parm_count(const char *name)
{
    for (const VputParms &p : vput_parms)
        if (std::strcmp(p.name, name) == 0)
            return p.count;
    return 0;
}

void vput_usage()
{
    std::fprintf(stderr,
                 "Usage: %s [-T term][-r repeat][-vVla][cap...]\n"
                 "\t-T:\tset terminal name (default: TERM shell variable)\n"
                 "\t-r:\toutput cap 'repeat' times\n"
                 "\t-vV:\tprint version\n"
                 "\t-l:\tlist all present capabilities\n"
                 "\t-a:\tlist all capabilities\n",
                 vput_name);
}

// Writes every byte, continuing after partial writes and interruptions.
bool vput_write(const char *bytes, size_t n)
{
    // A short write only moves the start: of 10 bytes with 4 written, the next round sends the
    // last 6. Other errors than EINTR end the loop with false.
    while (n > 0) {
        ssize_t w = write(STDOUT_FILENO, bytes, n);
        if (w < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        bytes += w;
        n -= size_t(w);
    }
    return true;
}

// The whole word must be a decimal number: "12x" leaves end on the x and is refused. errno is
// cleared first because strtol reports an overflow only there. On failure *out keeps its value.
bool vput_number(const char *word, long *out)
{
    if (word == nullptr || *word == 0)
        return false;
    char *end;
    errno = 0;
    long v = std::strtol(word, &end, 10);
    if (*end != 0 || errno != 0)
        return false;
    *out = v;
    return true;
}

void vput_list(bool present_only)
{
    // The table ends at an entry without a name. value holds the address of a string pointer, and
    // a null pointer there means that the terminal lacks the capability.
    for (const InfoFileEntry *e = tc_s_tbl; e->name; e++)
        if (!present_only || *static_cast<char **>(e->value))
            std::printf("%s\n", e->name);
}

}  // namespace

int main(int argc, char **argv)
{
    if (argc > 0 && argv[0]) {
        const char *slash = std::strrchr(argv[0], '/');
        vput_name = slash ? slash + 1 : argv[0];
    }
    log_set_progname(argv[0], 1);
    const char *term = nullptr;
    long repeat = 1;
    bool list_present = false, list_all = false;
    int c;
    while ((c = getopt(argc, argv, "T:vVlar:")) != -1) {
        switch (c) {
        case 'T': term = optarg; break;
        case 'r':
            if (!vput_number(optarg, &repeat) || repeat < 1) {
                vput_usage();
                return 1;
            }
            break;
        case 'l': list_present = true; break;
        case 'a': list_all = true; break;
        case 'v':
        case 'V':
            print_version(1);
            vput_usage();
            return 0;
        default:
            vput_usage();
            return 1;
        }
    }
    // An empty -T word falls back to TERM, and an empty TERM is treated like a missing one.
    if (term == nullptr || *term == 0)
        term = std::getenv("TERM");
    if (term == nullptr || *term == 0) {
        std::fprintf(stderr, "TERM not set\n");
        return 1;
    }
    // Cleared so that a failure which sets no errno is reported as "no such file" and not with a
    // stale error.
    errno = 0;
    if (!cu_setup(term)) {
        int err = errno ? errno : ENOENT;
        std::fprintf(stderr, "%s: setup for '%s' failed: %s\n", vput_name, term,
                     std::strerror(err));
        return 2;
    }
    if (list_all || list_present) {
        // With both -a and -l given, -a wins and the full table is printed.
        vput_list(!list_all);
        return 0;
    }
    for (int i = optind; i < argc; i++) {
        const InfoFileEntry *e = cu_find_string(argv[i]);
        if (e == nullptr) {
            std::fprintf(stderr, "%s: unknown terminfo capability '%s'\n", vput_name, argv[i]);
            continue;
        }
        const char *value = *static_cast<char **>(e->value);
        // The count is looked up by the table's own name for the capability, and so is the message
        // below.
        int needs = vput_parm_count(e->name);
        if (needs == 0) {
            if (value)
                for (long r = 0; r < repeat; r++)
                    vput_write(value, std::strlen(value));
            continue;
        }
        std::vector<CuParm> parms;
        for (int k = 0; k < needs; k++) {
            long v;
            // A missing word is passed as null and fails like a malformed one. For "cup 5 10" i
            // moves from cup to 5 and then to 10, so the outer loop goes on with the word behind
            // the numbers.
            if (!vput_number(i + 1 < argc ? argv[i + 1] : nullptr, &v)) {
                std::fprintf(stderr, "%s: '%s' needs %d arguments\n", vput_name, e->name, needs);
                return 3;
            }
            parms.push_back(CuParm::of(v));
            i++;
        }
        // Tested only after the numbers were consumed; otherwise those of an absent capability
        // would be looked up as names.
        if (value == nullptr)
            continue;
        // The expansion is repeated, its output written once: parameter
        // strings may keep state in their variables.
        CuOutput out;
        for (long r = 0; r < repeat; r++)
            execparm(value, &out, parms);
        vput_write(out.bytes, size_t(out.length));
    }
    return 0;
}
