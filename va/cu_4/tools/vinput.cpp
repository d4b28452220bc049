// vinput: reads one or more input fields on the terminal with the terminal
// library's field input and prints what was entered, one line per field,
// for shell scripts.
//
// Each field's buffer holds the field's maximum (its length, the length an
// option "LEN=" asks for, or 132 for a field of length 0), never less than
// what the field input may hand back. Exit codes: 0 entered, or stopped by
// a signal (the terminal put back, nothing printed); 1 usage or range
// errors.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "lib/al_1/base.h"
#include "lib/al_1/log.h"
#include "va/cu_4/cu_init.h"
#include "va/cu_4/cu_input.h"
#include "va/cu_4/tools/tool_signals.h"
#include "va/cu_4/tools/tool_tty.h"

namespace {

const char *vinput_name = "vinput";
constexpr int VINPUT_TEXT_MAX = 4095;   // the field input's own limit
constexpr int VINPUT_BACK_KEY = 11;     // ^K at a field's first position

void vinput_usage()
{
    std::fprintf(stderr,
                 "\nUsage: %s [-vVn][-x xpos][-y xpos][-l len][-b][-m multilines]\n"
                 "\t[-d defaultstring[,...]][-o optionstring]\n\n",
                 vinput_name);
}

bool vinput_number(const char *text, int *out)
{
    if (text == nullptr || *text == 0)
        return false;
    char *end;
    errno = 0;
    long v = std::strtol(text, &end, 10);
    if (*end != 0 || errno != 0 || v < -100000 || v > 100000)
        return false;
    *out = int(v);
    return true;
}

std::string vinput_trim(const std::string &s)
{
    size_t a = s.find_first_not_of(" \t");
    if (a == std::string::npos)
        return "";
    size_t b = s.find_last_not_of(" \t");
    return s.substr(a, b - a + 1);
}

std::vector<std::string> vinput_defaults(const char *text)
{
    std::vector<std::string> out;
    if (text == nullptr)
        return out;
    std::string all = text, part;
    for (char c : all) {
        if (c == ',') {
            out.push_back(vinput_trim(part));
            part.clear();
        } else {
            part += c;
        }
    }
    out.push_back(vinput_trim(part));
    return out;
}

// The length an option "LEN=n" asks for; 0 when none.
int vinput_len_option(const std::string &options)
{
    size_t at = options.find("LEN=");
    if (at == std::string::npos)
        return 0;
    const char *p = options.c_str() + at + 4;
    if (*p == '\'' || *p == '"')
        p++;
    long v = std::strtol(p, nullptr, 10);
    return v > 0 && v <= VINPUT_TEXT_MAX ? int(v) : 0;
}

}  // namespace

int main(int argc, char **argv)
{
    if (argc > 0 && argv[0]) {
        const char *slash = std::strrchr(argv[0], '/');
        vinput_name = slash ? slash + 1 : argv[0];
    }
    log_set_progname(argv[0], 1);
    int col = 1, line = 1, length = -1, fields = 1;
    bool boxed = false, no_init = false;
    const char *defaults = nullptr, *user_options = "";
    int c;
    while ((c = getopt(argc, argv, "vVny:x:o:d:l:bm:")) != -1) {
        bool ok = true;
        switch (c) {
        case 'x': ok = vinput_number(optarg, &col); break;
        case 'y': ok = vinput_number(optarg, &line); break;
        case 'l': ok = vinput_number(optarg, &length) && length >= 0; break;
        case 'm': ok = vinput_number(optarg, &fields); break;
        case 'b': boxed = true; break;
        case 'd': defaults = optarg; break;
        case 'o': user_options = optarg; break;
        case 'n': no_init = true; break;
        case 'v':
        case 'V':
            print_version(1);
            vinput_usage();
            return 0;
        default: ok = false; break;
        }
        if (!ok) {
            vinput_usage();
            return 1;
        }
    }
    if (optind < argc) {
        vinput_usage();
        return 1;
    }
    if (fields < 1 || fields > 22) {
        std::fprintf(stderr, "%s: multiline must be between 1-22\n", vinput_name);
        return 1;
    }
    if (line < 1 || line > 24) {
        std::fprintf(stderr, "%s: line must be between 1-24\n", vinput_name);
        return 1;
    }
    if (col < 1 || col > 80) {
        std::fprintf(stderr, "%s: col must be between 1-80\n", vinput_name);
        return 1;
    }
    std::string options = std::string("L='\x0b'") + user_options;
    bool len_option = std::strstr(user_options, "LEN=") != nullptr;
    if (length < 0 || (length > 80 - col && !len_option))
        length = 80 - col;
    if (line > 24 - fields)
        line = 24 - fields;
    if (boxed) {
        if (line > 22 - fields)
            line = 22 - fields;
        if (col > 77)
            col = 77;
        // The frame's right edge stays on an 80-column screen: the window
        // ends at column 80 and the field stays inside the frame.
        if (length > 79 - col && !len_option)
            length = 79 - col;
    }
    // What the field input may hand back for this field, and so the buffer.
    int room = length > 0 ? length : 132;
    if (int wider = vinput_len_option(options); wider > room)
        room = wider;
    if (room > VINPUT_TEXT_MAX)
        room = VINPUT_TEXT_MAX;
    std::vector<std::string> given = vinput_defaults(defaults);
    std::vector<std::vector<char>> text(size_t(fields), std::vector<char>(size_t(room) + 1, '\0'));
    for (size_t i = 0; i < text.size() && i < given.size(); i++)
        std::memcpy(text[i].data(), given[i].c_str(), std::min(given[i].size(), size_t(room)));

    tool_tty::Stdio stdio;
    if (stdio.attach() < 0) {
        std::fprintf(stderr, "%s: no terminal\n", vinput_name);
        return 1;
    }
    // A script's stop is no failure of the tool: it ends with status 0.
    tool_signals::start(0);
    if (no_init)
        no_init_and_reset();
    _initscr(CU_STDTTY);
    CuDisplay *d = get_std_display();
    tool_signals::hold(d->tty);
    // No remembered state: the first output sets attribute and character set.
    d->tty->attr_active = 255;
    d->tty->charset = 255;
    int lines = boxed ? fields + 2 : fields;
    int cols = (boxed ? 81 : 80) - col;
    CuWindow *w = __newwin(d, lines, cols > 0 ? cols : 1, line - 1, col - 1, 7, 4);
    if (w == nullptr) {
        tool_signals::release();
        endwin();
        stdio.detach();
        std::fprintf(stderr, "%s: cannot open the field window\n", vinput_name);
        return 1;
    }
    if (boxed)
        runtime_box(w, 0, 1);
    on_cursor();
    int off = boxed ? 1 : 0;
    for (int i = 0; i < fields && !tool_signals::stopped();) {
        wmove(w, i + off, off);
        int key = winput(w, text[size_t(i)].data(), 0, length, options.c_str());
        if (key == VINPUT_BACK_KEY)
            i = i > 0 ? i - 1 : 0;
        else
            i++;
    }
    tool_signals::release();
    endwin();
    std::fflush(stdout);
    stdio.detach();
    if (tool_signals::stopped())
        return 0;
    for (const std::vector<char> &t : text)
        std::printf("%s\n", t.data());
    return std::fflush(stdout) == 0 ? 0 : 1;
}
