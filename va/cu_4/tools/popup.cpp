// popup: shows a pop-up menu described in a file on the terminal and prints
// the value of the chosen item, for shell scripts (x=$(popup menu)).
//
// The menu is drawn on the terminal itself, never on standard output, so
// that only the value reaches the script. Exit codes: 0 an item was chosen,
// 1 nothing chosen, usage, an unreadable file or a stop signal.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "lib/al_1/base.h"
#include "lib/al_1/log.h"
#include "va/cu_4/cu_init.h"
#include "va/cu_4/cu_popup.h"
#include "va/cu_4/cu_setup.h"
#include "va/cu_4/tools/tool_signals.h"
#include "va/cu_4/tools/tool_tty.h"

namespace {

const char *popup_name = "popup";
constexpr size_t POPUP_LINE_MAX = 255;

void popup_usage() { std::fprintf(stderr, "Usage: %s [-vVn] filename\n\n", popup_name); }

// One line of at most POPUP_LINE_MAX characters without its newline; the
// rest of a longer line is dropped, never read as a line of its own.
bool popup_read_line(FILE *in, std::string *line)
{
    line->clear();
    int c;
    bool any = false;
    while ((c = std::fgetc(in)) != EOF) {
        any = true;
        if (c == '\n')
            return true;
        if (line->size() < POPUP_LINE_MAX)
            *line += char(c);
    }
    return any;
}

std::vector<std::string> popup_fields(const std::string &line)
{
    std::vector<std::string> fields(1);
    for (char c : line) {
        if (c == ';' || c == ':')
            fields.emplace_back();
        else if (c != '\r')
            fields.back() += c;
    }
    return fields;
}

int popup_number(const std::string &field, int fallback)
{
    if (field.empty())
        return fallback;
    char *end;
    long v = std::strtol(field.c_str(), &end, 10);
    if (end == field.c_str() || v < -1000 || v > 1000)
        return fallback;
    return int(v);
}

int popup_colour(const std::string &field, int fallback)
{
    return field.empty() ? fallback : get_color_by_name(field.c_str());
}

struct PopupMenu {
    std::string title;
    int row = -1, col = -1, max_rows = -1;
    int colour = 7, background = 0, hot_colour = 1, title_colour = 3;
};

struct PopupItem {
    std::string text, value;
    int colour = -1;
};

// The value printed for an item without a value field: its text as shown,
// without the hot-key mark.
std::string popup_shown_text(const std::string &text)
{
    std::string out = text;
    size_t tilde = out.find('~');
    if (tilde != std::string::npos)
        out.erase(tilde, 1);
    return out;
}

}  // namespace

int main(int argc, char **argv)
{
    if (argc > 0 && argv[0]) {
        const char *slash = std::strrchr(argv[0], '/');
        popup_name = slash ? slash + 1 : argv[0];
    }
    log_set_progname(argv[0], 1);
    bool no_init = false;
    int c;
    while ((c = getopt(argc, argv, "vVn")) != -1) {
        switch (c) {
        case 'n': no_init = true; break;
        case 'v':
        case 'V':
            print_version(1);
            popup_usage();
            return 0;
        default:
            popup_usage();
            return 1;
        }
    }
    if (optind >= argc) {
        popup_usage();
        return 1;
    }
    FILE *in = std::fopen(argv[optind], "r");
    if (in == nullptr)
        return 1;

    std::string line;
    if (!popup_read_line(in, &line)) {
        std::fclose(in);
        return 1;
    }
    PopupMenu menu;
    {
        std::vector<std::string> f = popup_fields(line);
        f.resize(8);
        menu.title = f[0];
        menu.row = popup_number(f[1], -1);
        menu.col = popup_number(f[2], -1);
        menu.max_rows = popup_number(f[3], -1);
        menu.colour = popup_colour(f[4], 7);
        menu.background = popup_colour(f[5], 0);
        menu.hot_colour = popup_colour(f[6], 1);
        menu.title_colour = popup_colour(f[7], 3);
    }
    std::vector<PopupItem> items;
    while (popup_read_line(in, &line)) {
        PopupItem item;
        if (!line.empty() && line != "\r") {
            std::vector<std::string> f = popup_fields(line);
            f.resize(3);
            item.text = f[0];
            item.value = f[1].empty() ? popup_shown_text(f[0]) : f[1];
            item.colour = f[2].empty() ? -1 : get_color_by_name(f[2].c_str());
        }
        items.push_back(item);
    }
    std::fclose(in);

    tool_tty::Stdio stdio;
    if (stdio.attach() < 0) {
        std::fprintf(stderr, "%s: no terminal\n", popup_name);
        return 1;
    }
    tool_signals::start();
    if (no_init)
        no_init_and_reset();
    initscr();
    tool_signals::hold(get_std_display()->tty);
    long chosen = 0;
    if (!tool_signals::stopped()) {
        CuPopup *p = create_popup(menu.title.empty() ? nullptr : menu.title.c_str(), menu.row, menu.col,
                                  menu.max_rows, menu.colour, menu.background, menu.hot_colour,
                                  menu.title_colour);
        if (p) {
            for (size_t i = 0; i < items.size(); i++)
                add_item(p, items[i].text.empty() ? nullptr : items[i].text.c_str(), nullptr, 1,
                         long(i + 1), items[i].colour, 0);
            chosen = run_popup(get_std_display(), p);
            destroy_popup(p);
        }
    }
    tool_signals::release();
    endwin();
    std::fflush(stdout);
    stdio.detach();
    if (tool_signals::stopped() || chosen <= 0 || size_t(chosen) > items.size())
        return 1;
    std::printf("%s\n", items[size_t(chosen - 1)].value.c_str());
    return std::fflush(stdout) == 0 ? 0 : 1;
}
