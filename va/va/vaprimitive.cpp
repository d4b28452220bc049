// The character-window primitive stream: text and terminal-style commands
// for one window in a single message.
#include <cstdint>

#include "lib/mb/zss_convert.h"
#include "lib/mb/zss_locale.h"
#include "va/va/va.h"

namespace {

void put_char(CuWindow *w, uint32_t c, bool insert)
{
    if (!insert) {
        waddch(w, c);
        return;
    }
    // winsch leaves the cursor on the inserted character.
    winsch(w, c);
    int row, col;
    getlc(w, &row, &col);
    wmove(w, row, col + 1);
}

}  // namespace

void VaCWinPrimitive(CuWindow *w, const unsigned char *data, int size)
{
    if (!w || !data || size <= 0) return;
    bool insert = false;
    int i = 0;
    auto at = [&](int k) -> int { return k < size ? data[k] : 0; };
    while (i < size && data[i]) {
        unsigned b = data[i];
        if (b == 0x9B) {
            // Extended character: the next three bytes complete it.
            if (!at(i + 1) || !at(i + 2) || !at(i + 3)) return;
            uint32_t c = 0x9B000000u | (uint32_t(data[i + 1]) << 16) | (uint32_t(data[i + 2]) << 8) | data[i + 3];
            i += 4;
            if (is_iso88591) {
                uint32_t ext = ZSSzsswc2extwc(c);
                if (ext >= 0x20 && ext <= 0xFF) put_char(w, ext, insert);
            } else {
                put_char(w, c, insert);
            }
            continue;
        }
        if (b >= 0x8B && b <= 0x9A) {
            cf_on(w, int(b - 0x8B));
            i++;
            continue;
        }
        if (b != 0x1B) {
            put_char(w, b, insert);
            i++;
            continue;
        }
        // An escape command: its code, then its argument bytes.
        int code = at(i + 1);
        if (!code) {
            i++;
            continue;
        }
        int next = i + 2;   // past the code
        bool done = true;
        switch (code) {
        case 0x02:
        case 0x03:
            wmove(w, 0, 0);
            wclrtobot(w);
            break;
        case 0x04:
        case 0x05:
            wmove(w, 0, 0);
            wclrtobot(w);
            wrefresh(w);
            window_switch(w, code == 0x04 ? 80 : 132);
            break;
        case 0x06: window_switch(w, 80); break;
        case 0x07: window_switch(w, 132); break;
        case 0x09: {
            int c = at(next), e = at(next + 1), k = at(next + 2), r = at(next + 3);
            if (c && e == 0x1B && k == 0x0B && r) {
                wmove(w, r - 1, c - 1);
                next += 4;
            } else {
                done = false;
            }
            break;
        }
        case 0x13:
        case 0x15:
            if (at(next)) next += 1;
            else done = false;
            break;
        case 0x14: {
            int a = at(next), b2 = at(next + 1);
            if (a && b2) {
                wtab(w, a * 64 + b2 - 2146);
                next += 2;
            } else {
                done = false;
            }
            break;
        }
        case 0x16: {
            int a = at(next), b2 = at(next + 1), n = at(next + 2);
            if (a && b2 && n) {
                // Continues n - 29 positions after the first argument; a
                // count below 32 would point back into the command: ignored.
                next = n >= 32 ? next + n - 29 : next + 3;
            } else {
                done = false;
            }
            break;
        }
        case 0x17: {
            int n = at(next);
            if (next < size) next += 1;
            for (int k = 0; k < n; k++) wdeleteln(w);
            break;
        }
        case 0x18: winsertln(w); break;
        case 0x1A: {
            int n = at(next);
            if (next < size) next += 1;
            for (int k = 0; k < n; k++) wdelch(w);
            break;
        }
        case 0x1B: insert = true; break;
        case 0x1C: insert = false; break;
        case 0x1D: wclrtobot(w); break;
        case 0x1E: wclrtoeol(w); break;
        case 0x1F:
            if (w->display) _wrebuild(w->display, 1);
            break;
        case 0x20:
        case 0x21: wch_attr(w, 256); break;
        default:
            if (code >= 0x30 && code <= 0x37) set_color(w, code - 0x30);
            else if (code >= 0x38 && code <= 0x3F) set_back(w, code - 0x38);
            break;   // other codes: ignored, no arguments
        }
        // Incomplete arguments: the command does nothing and its first
        // argument byte is read as an ordinary byte.
        i = done ? next : i + 2;
    }
}
