// Keyboard input: sequence recognition, the key queue and the library's own
// keys.
#include "va/cu_4/cu_read.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "lib/al_1/log.h"
#include "lib/al_1/mal.h"
#include "lib/mb/zss.h"
#include "lib/mb/zss_charset.h"
#include "lib/mb/zss_convert.h"
#include "lib/mb/zss_locale.h"
#include "va/cu_4/cu_error.h"
#include "va/cu_4/cu_setup.h"

// Turns the bytes of a terminal into key codes. get_tty_char fills the raw buffer and hands out
// bytes, read_key matches them against the sequences linked by init_nls, and getkey carries out
// the library's own keys, queues the others and joins double-byte characters. wgetch and wgetch_nc
// wrap that for a window. TTY_READ asks for a read from the terminal and is cleared by each
// attempt, and TTY_TIMEDOUT marks an unfinished sequence put back into the buffer. Negative
// results travel upwards: -2 no input, -3 read error, -4 timed out.
KeyLinkNode *keylink[256];
// Like keylink, indexed by the first byte of the sequence, but consulted only while TTY_COMPOSE is
// set.
KeyLinkNode *composekeylink[256];
// Belongs to this module: init_nls frees the old table before loading another. Null when no output
// table is named.
KeyTable *cu_nls_out;
// 1 means plain single-byte input, which getkey returns unconverted. 2 to 6 select the lead byte
// ranges in is_lead; 0 converts characters but knows no lead bytes.
int cu_locale = 1;

namespace {

// Goes up when read_key sets TTY_TIMEDOUT and down when it clears the flag, so the two must change
// together.
int cu_holding = 0;
// Counts over all terminals, and a successful read does not set it back.
int cu_errors = 0;
int cu_lead = 0;   // lead byte of a double-byte character waiting for its second
// Set after a cursor key was dropped beside a double-byte character, so that the next one passes.
bool cu_correction = false;
struct {
    int button = 0, col = 0, row = 0, screen_col = 0, screen_row = 0;
} cu_mouse;

// The ZSS code of a native character; the native code itself when the
// locale's set has none. Four-byte ZSS codes travel as the int of their bits.
int cu_zss_code(uint32_t native)
{
    ZssWideChar z = ZSSextwc2zsswc(native);
    return z ? static_cast<int>(z) : static_cast<int>(native);
}

void cu_free_links(KeyLinkNode **table)
{
    for (int i = 0; i < 256; i++) {
        // The nodes come from the runtime allocator's base group with the
        // loaded tables; only the heads are reset here.
        table[i] = nullptr;
    }
}

// Puts bytes back in front of the unread bytes of the raw buffer.
void cu_unread(CuTty *tty, const unsigned char *bytes, int n)
{
    int unread = tty->iend - tty->ipos;
    if (n + unread > int(sizeof tty->ibuf))
        n = int(sizeof tty->ibuf) - unread;   // never beyond the buffer
    if (n <= 0)
        return;
    // The bytes are copied back and the position is not merely lowered, because a refill in
    // between may have reset the buffer. If there is no space in front, the unread bytes move up
    // to make room.
    if (tty->ipos >= n) {
        tty->ipos -= n;
    } else {
        std::memmove(tty->ibuf + n, tty->ibuf + tty->ipos, size_t(unread));
        tty->ipos = 0;
        tty->iend = n + unread;
    }
    std::memcpy(tty->ibuf + tty->ipos, bytes, size_t(n));
}

// Keys read from a linked terminal act on the terminal it is linked to, while buffer, queue and
// mode bits such as TTY_COMPOSE stay with the one being read.
CuTty *cu_target(CuTty *tty) { return tty->kb_link ? tty->kb_link : tty; }

bool cu_swallows(CuTty *t) { return t->current_display && (t->current_display->mode & D_SWALLOW); }

int cu_queue(CuTty *tty, int code)
{
    // A full queue drops the key and reports -1.
    if (tty->kwrite >= 255)
        return -1;
    tty->keys[tty->kwrite++] = int16_t(code);
    return 0;
}

}  // namespace

void init_nls()
{
    // The heads are cleared first, so a repeated call does not link the same sequences twice.
    cu_free_links(keylink);
    cu_free_links(composekeylink);
    // The table ends at a null name, and tc_k_code holds the key code at the same index.
    for (int i = 0; tc_k_tbl[i].name; i++) {
        const char *seq = static_cast<const char *>(tc_k_tbl[i].value);
        if (seq && *seq)
            link_key(keylink, seq, int(std::strlen(seq)), tc_k_code[i]);
    }
    if (cu_td.nls_in_name && *cu_td.nls_in_name) {
        // Every sequence of the national input table is a key (terminals send
        // national characters as sequences); the longer ones are also what
        // the compose key looks up, where the description's keys do not count.
        if (KeyTable *in = get_tr_tbl(cu_td.nls_in_name)) {
            cvt_tr_table_to_keylink_tables(in, keylink, keylink);
            // The compose table should not get the single-byte entries, so they go into a local
            // table that is thrown away.
            KeyLinkNode *singles[256] = {};
            cvt_tr_table_to_keylink_tables(in, singles, composekeylink);
            cu_free_links(singles);
            mal_free(in);
        }
    }
    if (cu_nls_out)
        mal_free(cu_nls_out);
    cu_nls_out = cu_td.nls_out_name && *cu_td.nls_out_name ? get_tr_tbl(cu_td.nls_out_name) : nullptr;
    cu_locale = cu_setlocale();
}

void dump_keytab(KeyLinkNode **table)
{
    log_mesg(__FILE__, __LINE__, "curses", LOG_DEST_FILE, "*** %s", table == keylink ? "keylink" : "composekeylink");
    for (int i = 0; i < 256; i++) {
        if (!table[i])
            continue;
        log_mesg(__FILE__, __LINE__, "curses", LOG_DEST_FILE, "+++ %d:", i);
        for (KeyLinkNode *n = table[i]; n; n = n->next) {
            // Built with the stored length, so the sequence need not be terminated.
            std::string s(n->bytes, size_t(n->length));
            log_mesg(__FILE__, __LINE__, "curses", LOG_DEST_FILE, "\t%s\t%d", s.c_str(), n->code);
        }
    }
    log_mesg(__FILE__, __LINE__, "curses", LOG_DEST_FILE, "*** END OF TABLE");
}

int cu_setlocale()
{
    // Without a character set, or with set number 0, input is treated as single-byte whatever the
    // locale's name says.
    if (curset == nullptr || curset->number == 0)
        return 1;
    // The last of the names found wins.
    static constexpr struct {
        const char *part;
        int kind;
    } kinds[] = {{"GB", 5}, {"BIG5", 4}, {"SHIFTJIS", 3}, {"KOREAN", 6}, {"KANJIEUC", 2}};
    int kind = 0;
    const char *name = locale.name ? locale.name : "";
    for (const auto &k : kinds)
        if (std::strstr(name, k.part))
            kind = k.kind;
    return kind;
}

// The ranges differ by locale: 0xA0 is a lead byte for 4 and 6, but not for 2, 3 or 5.
int is_lead(int byte)
{
    switch (cu_locale) {
    case 2: return byte == 0x8E || (byte >= 0xA1 && byte <= 0xFE);
    case 3: return (byte >= 0x81 && byte <= 0x9F) || (byte >= 0xE0 && byte <= 0xFC);
    case 4: case 6: return byte >= 0x81 && byte <= 0xFE;
    case 5: return byte >= 0xA1 && byte <= 0xFE;
    default: return 0;
    }
}

void close_all_ttys()
{
    // The search starts over each time because closing takes the terminal out of the hash;
    // following a link from a closed one would use freed data.
    for (CuTty *t = tty_hash_start(); t; t = tty_hash_start()) {
        if (t->current_display) {
            close_display(t->current_display, 0);
        } else {
            // With the count at 1, this one close_tty is the last, however many users the terminal
            // had.
            t->refcount = 1;
            close_tty(t);
        }
    }
}

int get_tty_char(CuTty *tty, int timed)
{
    if (tty->mode & TTY_READ) {
        // An emptied buffer starts again at the front; one filled to its end has its unread bytes
        // moved down. Either way there is room for the next read.
        if (tty->ipos >= tty->iend) {
            tty->ipos = tty->iend = 0;
        } else if (tty->iend >= int(sizeof tty->ibuf)) {
            std::memmove(tty->ibuf, tty->ibuf + tty->ipos, size_t(tty->iend - tty->ipos));
            tty->iend -= tty->ipos;
            tty->ipos = 0;
        }
        int room = int(sizeof tty->ibuf) - tty->iend;
        tty->mode &= ~TTY_READ;
        if (room > 0) {
            int n = os_read_tty(tty, timed ? 2 : 0, reinterpret_cast<char *>(tty->ibuf + tty->iend), room);
            if (n < 0) {
                CuError("get_tty_char error: fd %d, tmo %d, buf %p, bytes %d, n %d\n", tty->in_fd,
                        int(cu_td.tmo), static_cast<void *>(tty->ibuf), room, n);
                if (++cu_errors >= 10) {
                    close_all_ttys();
                    CuError("get_tty_char: too many errors - exit");
                    std::exit(1);
                }
                return -3;
            }
            if (n == 0 && timed)
                return -4;
            tty->iend += n;
        }
    }
    if (tty->ipos >= tty->iend)
        return -2;
    return tty->ibuf[tty->ipos++];
}

// Flag 0x01 returns bytes without matching, 0x04 reads from the terminal when the buffer is empty,
// and 0x10 makes reads timed so that an unfinished sequence is waited for. The result is a key
// code, a plain byte, or a value below 1 for no key.
int read_key(CuTty *tty, int flags)
{
    if (tty->mode & TTY_TIMEDOUT) {
        tty->mode &= ~TTY_TIMEDOUT;
        cu_holding--;
    }
    int c = get_tty_char(tty, flags & 0x10);
    if (c == -2 && (flags & 0x04)) {
        tty->mode |= TTY_READ;
        c = get_tty_char(tty, flags & 0x10);
    }
    if (c < 1)
        return c;
    if (flags & 0x01)
        return c;
    KeyLinkNode *list = ((tty->mode & TTY_COMPOSE) ? composekeylink : keylink)[c];
    if (!list)
        return c;
    // A one-byte entry at the head of the list wins at once, without waiting for longer sequences
    // that start with the same byte.
    if (list->length == 1)
        return list->code;
    unsigned char got[256];
    int n = 1;
    got[0] = static_cast<unsigned char>(c);
    KeyLinkNode *e = list;
    for (;;) {
        int b = get_tty_char(tty, 0);
        if (b == -2 && (flags & 0x10)) {
            // A held sequence: wait up to tmo for the rest.
            tty->mode |= TTY_READ;
            b = get_tty_char(tty, 1);
            if (b == -4) {
                cu_unread(tty, got, n);
                return -4;
            }
        }
        if (b < 0) {
            // The input ended inside a sequence. All its bytes go back, so the next call matches
            // it again from the start, together with whatever has arrived by then.
            if (!(tty->mode & TTY_COMPOSE)) {
                tty->mode |= TTY_TIMEDOUT;
                cu_holding++;
            }
            cu_unread(tty, got, n);
            return -2;
        }
        got[n++] = static_cast<unsigned char>(b);
        // An entry passed over has already failed on the bytes so far and cannot match with more
        // of them, so the search never goes back. The first byte needs no comparison, as it chose
        // the list.
        while (e && !(e->length >= n && std::memcmp(e->bytes + 1, got + 1, size_t(n - 1)) == 0))
            e = e->next;
        if (!e) {
            // No sequence fits: the first byte counts as a key of its own and the others are read
            // again. Escape followed by an x that starts no sequence gives 27 and then x.
            cu_unread(tty, got + 1, n - 1);
            return c;
        }
        if (e->length == n)
            return e->code;
        if (n >= int(sizeof got))
            return c;
    }
}

// Returns one key, with the status 0 for a key, -2 for none yet and -3 for a read error. Flag 0x02
// stops after one key, and 0x02 or 0x08 allows a read from the terminal.
int getkey(CuTty *tty, int flags, int *status)
{
    int dummy;
    if (!status)
        status = &dummy;
    *status = 0;
    // The queue is not circular, so its positions go back to 0 once it has been read empty.
    if (tty->kread >= tty->kwrite)
        tty->kread = tty->kwrite = 0;
    CuTty *target = cu_target(tty);
    while (tty->kwrite < 255) {
        int k = read_key(tty, flags);
        if (k > 0 && cu_swallows(target))
            continue;
        if (k == 0x320) {
            if (!(target->mode & TTY_NOSWITCH))
                tty->mode |= TTY_COMPOSE;
            continue;
        }
        if (k == -2) {
            if (!(flags & (0x02 | 0x08)))
                break;
            tty->mode |= TTY_READ;
            // A lone Escape takes this way: it is held, the call with 0x10 waits for more, and on
            // a timeout the call with 0x01 returns it as the plain byte 27.
            if (tty->mode & TTY_TIMEDOUT)
                return getkey(tty, flags | 0x10, status);
            if (!(flags & 0x04))
                break;
            continue;
        }
        if (k == -1) {
            tty->mode &= ~TTY_COMPOSE;
            continue;
        }
        if (k == -4) {
            // Timed out: held bytes come out as they are; nothing held ends the read.
            if (tty->ipos < tty->iend && !(flags & 0x01))
                return getkey(tty, flags | 0x01, status);
            break;
        }
        if (k == -3) {
            *status = -3;
            return 0;
        }
        if (k == 0)
            continue;
        if ((k == 0x202 || k == 0x203) && cu_td.mb_corr && !cu_correction) {
            // Next to a double-byte character the terminal's cursor key
            // moves half a character: the key that follows does the move.
            const uint32_t *line = target->image.data() + size_t(target->cursor_row) * 132;
            int col = target->cursor_col + target->left;
            bool inside = false;
            if (k == 0x202)
                inside = col > 0 && col <= 132 && (line[col - 1] & 0x30000);
            else
                inside = col < 132 && ((line[col] & 0x30000) || (col + 1 < 132 && (line[col + 1] & 0x30000)));
            if (inside) {
                cu_correction = true;
                continue;
            }
        }
        // The second cursor key passes and clears the mark, so the pair after it is halved again.
        if (k == 0x202 || k == 0x203)
            cu_correction = false;
        if (k == 0x351) {
            dump_fields(target);
            continue;
        }
        if (k == 0x353 || k == 0x354) {
            if (!(target->mode & TTY_NOSWITCH)) {
                if (k == 0x353)
                    next_display_on_foreground(target);
                else
                    prev_display_on_foreground(target);
                if (target->current_display)
                    _wrebuild(target->current_display, 0);
            }
            continue;
        }
        if (k == 0x321) {
            if (target->current_display)
                wref_start(target->current_display, target->left ? 0 : 52);
            continue;
        }
        if (k == 0x322) {
            if (CuDisplay *d = target->current_display) {
                if (target->left) {
                    wref_start(d, 0);
                    wclear_screen(d);
                    wref_start(d, 52);
                } else {
                    _wrebuild(d, 1);
                }
            }
            continue;
        }
        if (k == 0x35A) {
            CuDisplay *d = target->current_display;
            CuWindow *w = d ? d->top : nullptr;
            // All three bytes are read before any is checked, so a rejected click leaves nothing
            // behind to be taken for keys. The flags 0x05 stop them from being matched as
            // sequences.
            int b = read_key(tty, 0x05), x = read_key(tty, 0x05), y = read_key(tty, 0x05);
            if (!w || b < 32 || x < 33 || y < 33)
                continue;
            // Button bytes start at 32 and positions at 33: the bytes 32, 33, 33 are button 0 at
            // column 0, row 0.
            b -= 32;
            x -= 33;
            y -= 33;
            int col = x + target->left - w->first_col, row = y - w->first_row;
            if (row < 0 || col < 0 || row > w->last_row || col > w->last_col)
                continue;
            // The queue carries only the code; the position waits here for get_mouse_pos.
            cu_mouse = {b, col, row, x, y};
            cu_queue(tty, 0x35A);
            break;
        }
        // Compose mode lasts for one key.
        tty->mode &= ~TTY_COMPOSE;
        cu_queue(tty, k);
        if (flags & 0x02)
            break;
    }
    if (tty->kread >= tty->kwrite) {
        *status = -2;
        return 0;
    }
    int code = tty->keys[tty->kread++];
    if (cu_locale == 1)
        return code;
    // The lead byte came with an earlier call. 0xB0 followed now by 0xA1 makes the native
    // character 0xB0A1.
    if (cu_lead) {
        int lead = cu_lead;
        cu_lead = 0;
        if (code < 256)
            return cu_zss_code((uint32_t(lead) << 8) | uint32_t(code));
        // A key instead of the second byte: the lead byte is dropped.
    }
    if (code >= 256)
        return code;
    if (is_lead(code)) {
        // If the second byte is queued already, both are taken at once; otherwise the lead byte is
        // kept and the caller is told that there is no key yet.
        if (tty->kread < tty->kwrite && tty->keys[tty->kread] < 256)
            return cu_zss_code((uint32_t(code) << 8) | uint32_t(tty->keys[tty->kread++]));
        cu_lead = code;
        *status = -2;
        return 0;
    }
    return cu_zss_code(uint32_t(code));
}

static int cu_wgetch(CuWindow *w, bool cursor)
{
    CuDisplay *d = w->display;
    int wanted = w->cursor_wanted;
    if (cursor)
        w->cursor_wanted = 1;
    make_curr_window(w, 1);
    wrefresh(w);
    int status;
    // 0x0E combines 0x02, 0x04 and 0x08: wait for input and return after one key. The caller sees
    // -1 only for a read error; no key comes back as 0.
    int k = getkey(d->tty, 0x0E, &status);
    if (cursor)
        w->cursor_wanted = wanted;
    wrefresh(w);
    return status == -3 ? -1 : k;
}

int wgetch(CuWindow *w) { return cu_wgetch(w, true); }
int wgetch_nc(CuWindow *w) { return cu_wgetch(w, false); }

void push_key(CuTty *tty, int code)
{
    if (tty->kread >= tty->kwrite)
        tty->kread = tty->kwrite = 0;
    cu_queue(tty, code);
    // Makes the next read_key try the terminal again as well; the pushed code itself waits behind
    // those already queued.
    tty->mode |= TTY_READ;
}

// Counts only decoded keys; bytes still in the raw buffer are not included, and clear_kb_buffer
// leaves those in place too.
int keys_in_buffer(CuTty *tty) { return tty->kwrite - tty->kread; }
void clear_kb_buffer(CuTty *tty) { tty->kread = tty->kwrite = 0; }

// Gives the last accepted click. Column and row count from the window that was on top at that
// time, the screen values from the terminal's corner. All five pointers must be valid.
void get_mouse_pos(int *button, int *col, int *row, int *screen_col, int *screen_row)
{
    *button = cu_mouse.button;
    *col = cu_mouse.col;
    *row = cu_mouse.row;
    *screen_col = cu_mouse.screen_col;
    *screen_row = cu_mouse.screen_row;
}

// Nonzero while some terminal holds an unfinished sequence.
int tty_time_out() { return cu_holding; }
int get_tty_tmo() { return cu_td.tmo * 100; }
