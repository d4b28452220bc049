// Terminals and tty modes: open, close, find, suspend and resume terminals,
// their shadows and keyboard links, and the line settings of their devices.
#include "va/cu_4/cu_tty.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "va/cu_4/cu_error.h"
#include "va/cu_4/cu_execparm.h"
#include "va/cu_4/cu_setup.h"

namespace {

// Keeps terminals in a small hash table by name and carries their output from a memory buffer to
// the device. `open_tty` shares an existing entry or opens the device, saves its line settings and
// makes it raw; `close_tty` undoes this when the last reference goes. Output passes through
// `tty_put` and `tty_flush` to `os_write_tty`, which also copies it to the shadows. `__reset_tty`
// and `__set_tty` suspend and resume a terminal, whose entry stays hashed in between. Focus,
// keyboard and mode switches are shared by the whole process.
constexpr int CU_BUCKETS = 3;
CuTty *cu_hash[CU_BUCKETS];
int cu_iter_bucket = 0;
CuTty *cu_iter = nullptr;

CuTty *cu_focus = nullptr, *cu_kb = nullptr;
std::string cu_default_name = CU_STDTTY;
bool cu_changed = false;
int cu_next_id = 0;
int cu_mode = 0;
bool cu_init_reset = true;
bool cu_disable_chars = false;
bool cu_use_screens = true;
bool cu_page_switched = false;

// In this mode opening succeeds without descriptors, `tty_put` drops its bytes and `get_lines`
// answers 24.
bool cu_quiet() { return cu_mode & 1; }

int cu_bucket(const std::string &name)
{
    // Unsigned arithmetic keeps the index from 0 to 2 whatever bytes the name holds. For "ab" the
    // sum is 97 + 98 = 195, and 195 % 3 gives bucket 0.
    unsigned total = 0;
    for (unsigned char c : name)
        total += c;
    return int(total % CU_BUCKETS);
}

// Applies settings after the output drained, continuing after interruptions.
int cu_apply(int fd, const termios &t)
{
    int r;
    do
        r = tcsetattr(fd, TCSADRAIN, &t);
    while (r < 0 && errno == EINTR);
    return r;
}

// Opens a named terminal device. The path must be a character device before
// its permission bits change; the bits are put back before returning.
int cu_open_named(const char *path, CuTty *tty)
{
    struct stat st;
    // `lstat` looks at the path itself, so a symbolic link fails the device test below, and
    // `O_NOFOLLOW` refuses one put there later.
    if (lstat(path, &st) < 0)
        return -1;
    if (!S_ISCHR(st.st_mode)) {
        errno = ENOTTY;
        return -1;
    }
    mode_t old = st.st_mode & 07777;
    // Mode 0620 lacks group read, so it becomes 0660 until both opens are done, while 0666 stays
    // as it is. If `chmod` fails, the opens are still tried with the old mode.
    bool changed = (old & 0660) != 0660 && chmod(path, old | 0660) == 0;
    int in = open(path, O_RDONLY | O_NOCTTY | O_NOFOLLOW);
    int err = errno;
    int out = in >= 0 ? open(path, O_WRONLY | O_NOCTTY | O_NOFOLLOW) : -1;
    if (out < 0)
        err = errno;
    if (changed)
        chmod(path, old);
    struct stat now;
    if (in >= 0 && out >= 0 &&
        (fstat(in, &now) < 0 || !S_ISCHR(now.st_mode) || now.st_rdev != st.st_rdev)) {
        err = ENOTTY;   // the path changed under us
        close(out);
        out = -1;
    }
    if (out < 0) {
        if (in >= 0)
            close(in);
        errno = err;
        return -1;
    }
    tty->in_fd = in;
    tty->out_fd = out;
    tty->dev_mode = int32_t(old);
    return 0;
}

int cu_open_std(CuTty *tty)
{
    // Three sources are tried in turn: descriptors 0 and 1 when both are terminals, then the
    // controlling terminal, then the device paths behind descriptors 0 to 2. With output
    // redirected to a file, `/dev/tty` is the first candidate.
    if (isatty(0) && isatty(1)) {
        tty->in_fd = 0;
        tty->out_fd = 1;
        tty->dev_mode = -1;
        return 0;
    }
    int fd = open("/dev/tty", O_RDWR | O_NOCTTY);
    if (fd >= 0) {
        int out = dup(fd);
        if (out >= 0) {
            tty->in_fd = fd;
            tty->out_fd = out;
            tty->dev_mode = -1;
            return 0;
        }
        close(fd);
    }
    for (int i = 0; i <= 2; i++) {
        if (!isatty(i))
            continue;
        const char *path = ttyname(i);
        if (path && cu_open_named(path, tty) == 0) {
            tty->dev_mode = -1;   // not ours to restore: we changed nothing lasting
            return 0;
        }
    }
    errno = ENOTTY;
    return -1;
}

void cu_close_fds(CuTty *tty)
{
    // Descriptor 0 is never closed here, and 1 stays open for the standard terminal. Clearing
    // `opened` makes later flushes and reads stop before they touch a descriptor.
    if (tty->in_fd > 0)
        close(tty->in_fd);
    if (tty->out_fd > 1 || (tty->out_fd == 1 && !(tty->mode & TTY_STDTTY)))
        close(tty->out_fd);
    tty->in_fd = tty->out_fd = -1;
    tty->opened = false;
}

void cu_send_file(CuTty *tty, const char *name)
{
    if (name == nullptr || *name == 0)
        return;
    char path[4096];
    // Files lie in subdirectories named after their first character: "vt100" is looked up as
    // `v/vt100` under the description directory.
    std::snprintf(path, sizeof path, "%s/%c/%s", cu_terminf_dir(), name[0], name);
    int fd = open(path, O_RDONLY);
    if (fd < 0) {
        CuError(CU_CANTOPEN, path, errno);
        return;
    }
    char buf[1024];
    int n;
    while ((n = os_read(fd, buf, sizeof buf)) > 0)
        tty_put(tty, buf, size_t(n));
    close(fd);
}

void cu_unhash(CuTty *tty)
{
    if (tty->hash_prev)
        tty->hash_prev->hash_next = tty->hash_next;
    else
        cu_hash[tty->hash_index] = tty->hash_next;
    if (tty->hash_next)
        tty->hash_next->hash_prev = tty->hash_prev;
}

CuTty *cu_first_other(CuTty *not_this)
{
    for (int b = 0; b < CU_BUCKETS; b++)
        for (CuTty *t = cu_hash[b]; t; t = t->hash_next)
            if (t != not_this && !(t->mode & TTY_SHADOW))
                return t;
    return nullptr;
}

bool cu_write_all(int fd, const char *bytes, size_t n)
{
    while (n > 0) {
        ssize_t w = write(fd, bytes, n);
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

}  // namespace

void set_curses_mode(int bits) { cu_mode = bits; }
int get_curses_mode() { return cu_mode; }

CuTty *get_tty(const char *name)
{
    std::string n = name && *name ? name : cu_default_name;
    for (CuTty *t = cu_hash[cu_bucket(n)]; t; t = t->hash_next)
        if (t->name == n)
            return t;
    return nullptr;
}

CuTty *get_tty_on_id(int id)
{
    for (int b = 0; b < CU_BUCKETS; b++)
        for (CuTty *t = cu_hash[b]; t; t = t->hash_next)
            if (t->id == id)
                return t;
    return nullptr;
}

CuTty *tty_hash_start()
{
    cu_iter_bucket = 0;
    cu_iter = nullptr;
    return tty_hash_next();
}

CuTty *tty_hash_next()
{
    if (cu_iter)
        cu_iter = cu_iter->hash_next;
    while (!cu_iter && cu_iter_bucket < CU_BUCKETS)
        cu_iter = cu_hash[cu_iter_bucket++];
    return cu_iter;
}

void set_default_tty(const char *name)
{
    if (name && *name)
        cu_default_name = name;
}

void set_tty_desc(CuTty *tty, const char *text)
{
    if (tty)
        tty->desc = text ? text : "";
}

int get_lines(CuTty *)
{
    if (cu_quiet())
        return 24;
    // `LINES` wins over the description. Values such as "0", "abc" or "1001" are not taken; the
    // description's count is then tried before the final 24.
    const char *env = std::getenv("LINES");
    if (env) {
        long v = std::strtol(env, nullptr, 10);
        // Screen coordinates are 16-bit; a larger screen is not taken.
        if (v > 0 && v <= 1000)
            return int(v);
    }
    return cu_td.lines > 0 && cu_td.lines <= 1000 ? cu_td.lines : 24;
}

int _open_tty(const char *name, CuTty *tty)
{
    if (cu_quiet())
        return 0;
    int r = std::strcmp(name, CU_STDTTY) == 0 ? cu_open_std(tty) : cu_open_named(name, tty);
    if (r < 0)
        return -1;
    tty->opened = true;
    if (os_set_tty(tty) < 0) {
        int err = errno;
        cu_close_fds(tty);
        errno = err;
        return -1;
    }
    if (cu_disable_chars) {
        const char off[2] = {char(255), char(255)};
        os_set_tty_chars(tty, off);
    }
    return 0;
}

CuTty *open_tty(const char *name)
{
    std::string n = name && *name ? name : cu_default_name;
    // A second open of the same name shares the entry and only raises the count, so each open
    // needs its own `close_tty`.
    if (CuTty *t = get_tty(n.c_str())) {
        t->refcount++;
        return t;
    }
    CuTty *tty = new CuTty;
    tty->name = n;
    tty->id = cu_next_id++;
    tty->hash_index = cu_bucket(n);
    tty->hash_next = cu_hash[tty->hash_index];
    if (tty->hash_next)
        tty->hash_next->hash_prev = tty;
    cu_hash[tty->hash_index] = tty;
    if (n == CU_STDTTY)
        tty->mode |= TTY_STDTTY;
    // The entry is already in its bucket here, so a failed open must unlink it before deleting it.
    if (_open_tty(n.c_str(), tty) < 0) {
        CuError(CU_CANTOPEN, n.c_str(), errno);
        cu_unhash(tty);
        delete tty;
        return nullptr;
    }
    // The description's size counts from 2 upward; otherwise the buffer gets 8092 bytes for `xhp`
    // and 2048 without it. It must be sized before `send_init_codes`, because `tty_put` drops
    // everything while the buffer is empty.
    int size = cu_td.obufsize > 1 ? cu_td.obufsize : cu_td.xhp ? 8092 : 2048;
    tty->obuf.resize(size_t(size));
    tty->refcount = 1;
    tty->lines = get_lines(tty);
    if (cu_quiet())
        tty->mode = TTY_DISABLED | (tty->mode & TTY_STDTTY);
    // A field terminal's blank carries its enhancement-off attribute.
    uint32_t blank = cu_td.xhp ? (uint32_t(cu_td.hp_enhanced_off & 15) << 8) | 0x7020 : 0x7020;
    // Each line takes 132 cells even if the terminal shows 80, so 24 lines need 3168 cells. For
    // `xhp` with `hp_enhanced_off` 2, the blank is 0x7220.
    tty->image.assign(size_t(tty->lines) * 132, blank);
    tty->image_fields.assign(cu_td.xhp ? size_t(tty->lines) * 132 : 0, 0);
    tty->composed.assign(size_t(tty->lines) * 132, 0);
    tty->image_bg.assign(size_t(tty->lines) * 132, 0);
    tty->composed_bg.assign(size_t(tty->lines) * 132, 0);
    cu_changed = true;
    send_init_codes(tty);
    if (!cu_focus || !cu_kb) {
        cu_focus = cu_kb = tty;
        tty->kb_link = tty;
    }
    return tty;
}

void close_tty(CuTty *tty)
{
    if (tty == nullptr || --tty->refcount > 0)
        return;
    while (CuTty *s = tty->shadows) {
        // A shadow goes with its master however many references it has, so its count is forced to
        // 1 to let the nested close finish.
        s->refcount = 1;
        close_tty(s);
        if (tty->shadows == s)
            remove_shadow(s);   // never loop on a shadow that stayed
    }
    // The codes must go out while the device is still open, before its settings and descriptors
    // are given back.
    send_reset_codes(tty);
    if (tty->mode & TTY_SHADOW)
        remove_shadow(tty);
    // Links to this terminal are cleared wherever they occur, since they would point to freed
    // memory after the delete.
    for (int b = 0; b < CU_BUCKETS; b++)
        for (CuTty *t = cu_hash[b]; t; t = t->hash_next)
            if (t->kb_link == tty)
                t->kb_link = nullptr;
    if (cu_focus == tty || cu_kb == tty) {
        CuTty *other = cu_first_other(tty);
        if (cu_focus == tty)
            cu_focus = other;
        if (cu_kb == tty)
            cu_kb = other;
        if (other && !other->kb_link)
            other->kb_link = cu_focus;
    }
    if (tty->opened) {
        os_reset_tty(tty);
        cu_close_fds(tty);
    }
    cu_unhash(tty);
    delete tty;
    cu_changed = true;
}

int set_tty_mode(CuTty *tty, int bits)
{
    if (bits & TTY_PROGRAM)
        cu_changed = true;
    return tty->mode |= bits;
}
int reset_tty_mode(CuTty *tty, int bits)
{
    if (bits & TTY_PROGRAM)
        cu_changed = true;
    return tty->mode &= ~bits;
}
int toggle_tty_mode(CuTty *tty, int bits)
{
    if (bits & TTY_PROGRAM)
        cu_changed = true;
    return tty->mode ^= bits;
}
int test_tty_mode(CuTty *tty, int bits) { return tty->mode & bits; }

int tty_changed()
{
    // Reading the flag clears it, so several changes between two calls are reported once.
    bool was = cu_changed;
    cu_changed = false;
    return was ? 1 : 0;
}

void tty_put(CuTty *tty, const char *bytes, size_t n)
{
    if (cu_quiet() || tty->obuf.empty())
        return;
    while (n > 0) {
        // With a buffer of 2048 bytes and 2000 held, a text of 100 bytes is split: 48 fill the
        // buffer, a flush empties it, and the remaining 52 are stored.
        size_t room = tty->obuf.size() - tty->obuf_pos;
        if (room == 0) {
            tty_flush(tty);
            continue;
        }
        size_t k = n < room ? n : room;
        std::memcpy(tty->obuf.data() + tty->obuf_pos, bytes, k);
        tty->obuf_pos += k;
        bytes += k;
        n -= k;
    }
}

void tty_puts(CuTty *tty, const char *text)
{
    if (text)
        tty_put(tty, text, std::strlen(text));
}

void tty_flush(CuTty *tty)
{
    if (tty->obuf_pos == 0)
        return;
    // A disabled or closed terminal loses its pending bytes here. The position goes back to 0 even
    // then, or after a failed write; otherwise `tty_put` would loop forever on a full buffer.
    if (!(tty->mode & TTY_DISABLED) && tty->opened)
        os_write_tty(tty, tty->obuf.data(), tty->obuf_pos);
    tty->obuf_pos = 0;
}

void send_init_codes(CuTty *tty)
{
    if (cu_quiet() || !cu_init_reset)
        return;
    tty_puts(tty, cu_td.init);
    tty_puts(tty, cu_td.set80);
    tty_puts(tty, cu_td.clear);
    cu_send_file(tty, cu_td.init_file);
    tty_puts(tty, cu_td.init2);
    tty_flush(tty);
}

void send_reset_codes(CuTty *tty)
{
    if (cu_quiet())
        return;
    if (cu_init_reset) {
        tty_puts(tty, cu_td.reset);
        tty_puts(tty, cu_td.set80);
        tty_puts(tty, cu_td.clear);
    }
    tty_puts(tty, cu_td.cu_on);
    tty_flush(tty);
}

// Gives the bytes `send_reset_codes` would send, in the same order, without needing a terminal or
// its buffer. The two must be changed together.
std::string reset_codes_text()
{
    std::string text;
    if (cu_quiet())
        return text;
    auto add = [&](const char *s) {
        if (s)
            text += s;
    };
    if (cu_init_reset) {
        add(cu_td.reset);
        add(cu_td.set80);
        add(cu_td.clear);
    }
    add(cu_td.cu_on);
    return text;
}

void no_init_and_reset() { cu_init_reset = false; }
void disable_screens() { cu_use_screens = false; }
// This takes effect at the next `_open_tty`; terminals already open keep their characters.
void set_tty_chars(const char *value) { cu_disable_chars = value == nullptr; }

int __reset_tty(const char *name, int columns, int clear)
{
    if (cu_quiet())
        return 0;
    CuTty *tty = get_tty(name);
    if (tty == nullptr || (tty->mode & TTY_SUSPENDED))
        return -1;
    tty->mode |= TTY_SUSPENDED;
    if (cu_use_screens && cu_td.screen[0] && cu_td.screen[1]) {
        tty_puts(tty, cu_td.screen[1]);
        cu_page_switched = true;
    }
    // A width sequence is sent only when the requested width differs from the terminal's.
    // `tty->width` keeps its old value, from which `__set_tty` later restores the width.
    if (columns == 132 && tty->width != 132)
        tty_puts(tty, cu_td.set132);
    else if (columns == 80 && tty->width != 80)
        tty_puts(tty, cu_td.set80);
    if (clear)
        tty_puts(tty, cu_td.clear);
    tty_puts(tty, cu_td.cu_on);
    tty_puts(tty, cu_td.reset);
    // The flush must come before the descriptors are closed, as a later one would drop the bytes.
    tty_flush(tty);
    int r = os_reset_tty(tty);
    // Descriptors 0 and 1 stay open; resuming takes them again and puts
    // the raw settings back.
    cu_close_fds(tty);
    return r;
}

int __set_tty(const char *name, int wait)
{
    CuTty *tty = get_tty(name);
    if (tty == nullptr || !(tty->mode & TTY_SUSPENDED))
        return -1;
    tty->mode &= ~TTY_SUSPENDED;
    if (cu_quiet())
        return 0;
    // Opening again also saves the device's settings afresh, so changes made to them while
    // suspended are what the next reset restores.
    if (!tty->opened && _open_tty(tty->name.c_str(), tty) < 0) {
        CuError(CU_CANTOPEN, tty->name.c_str(), errno);
        return -1;
    }
    tty->opened = true;
    if (wait) {
        static const char prompt[] = "Press <RETURN>";
        // The prompt bypasses the output buffer so that it shows before the read blocks. Raw mode
        // does not turn a carriage return into a newline, so either one ends the wait, as does the
        // end of input.
        cu_write_all(tty->out_fd, prompt, sizeof prompt - 1);
        char c;
        while (os_read_tty(tty, 0, &c, 1) == 1 && c != '\n' && c != '\r') {
        }
    }
    send_init_codes(tty);
    tty_puts(tty, tty->width == 132 ? cu_td.set132 : cu_td.set80);
    tty_puts(tty, tty->cursor_shown ? cu_td.cu_on : cu_td.cu_off);
    // After a page switch, `screen[0]` is selected again and `cup` puts the cursor back at its
    // stored row and column. Otherwise the picture has to be drawn again.
    if (!cu_use_screens || !cu_page_switched) {
        tty->redraw = 2;   // the next refresh redraws everything with clear
    } else {
        tty_puts(tty, cu_td.screen[0]);
        tty_puts(tty, cu_td.home);
        CuOutput out;
        execparm(cu_td.cup, &out, tty->cursor_row, tty->cursor_col);
        tty_put(tty, out.bytes, size_t(out.length));
    }
    tty_flush(tty);
    return 0;
}

CuTty *get_focus() { return cu_focus; }
CuTty *get_kb() { return cu_kb; }

void set_focus(CuTty *tty)
{
    // Null links stay null, so a terminal without a keyboard link does not gain one by a change of
    // focus.
    for (int b = 0; b < CU_BUCKETS; b++)
        for (CuTty *t = cu_hash[b]; t; t = t->hash_next)
            if (t->kb_link)
                t->kb_link = tty;
    cu_focus = tty;
}

void set_kb(CuTty *tty)
{
    // The previous holder loses its link before the new one is pointed at the focus. Unlike in
    // `set_focus`, `tty` must not be null.
    if (cu_kb && cu_kb != tty)
        cu_kb->kb_link = nullptr;
    cu_kb = tty;
    tty->kb_link = cu_focus;
}

void add_shadow_kb(CuTty *tty) { tty->kb_link = cu_focus; }

int add_shadow(CuTty *master, CuTty *shadow)
{
    // These tests keep shadowing one level deep: a shadow cannot be a master, and a terminal with
    // shadows cannot become one.
    if (master == shadow || (master->mode & TTY_SHADOW) ||
        (shadow->mode & (TTY_SHADOW | TTY_HAS_SHADOWS)))
        return -1;
    shadow->mode |= TTY_SHADOW;
    master->mode |= TTY_HAS_SHADOWS;
    shadow->master = master;
    shadow->shadows = nullptr;
    // `shadows` has two roles: in a master it points to the first shadow, in a shadow to the next
    // one of the same master. The walk therefore ends at the last shadow's null link.
    CuTty **p = &master->shadows;
    while (*p)
        p = &(*p)->shadows;
    *p = shadow;
    // A shadow receives only the bytes written from now on, so a full redraw is needed to give it
    // the current picture.
    master->redraw = 2;
    return 0;
}

int remove_shadow(CuTty *shadow)
{
    if (!(shadow->mode & TTY_SHADOW) || shadow->master == nullptr)
        return -1;
    CuTty *master = shadow->master;
    for (CuTty **p = &master->shadows; *p; p = &(*p)->shadows)
        if (*p == shadow) {
            *p = shadow->shadows;
            break;
        }
    if (master->shadows == nullptr)
        master->mode &= ~TTY_HAS_SHADOWS;
    shadow->mode &= ~TTY_SHADOW;
    // The link to the next shadow is cleared too; otherwise output written to this terminal would
    // still be copied to its former siblings.
    shadow->master = shadow->shadows = nullptr;
    return 0;
}

int link_keyboard(CuTty *tty, CuTty *shadow)
{
    if (!(shadow->mode & TTY_SHADOW) || (tty->mode & TTY_SHADOW))
        return -1;
    shadow->kb_link = tty;
    return 0;
}

int unlink_keyboard(CuTty *shadow)
{
    shadow->kb_link = nullptr;
    return 0;
}

void disable_shadows(CuTty *master)
{
    for (CuTty *s = master->shadows; s; s = s->shadows)
        s->mode |= TTY_DISABLED;
}

void enable_shadows(CuTty *master)
{
    for (CuTty *s = master->shadows; s; s = s->shadows)
        s->mode &= ~TTY_DISABLED;
}

void disable_tty(CuTty *tty)
{
    if (tty->current_display) {
        // The reset codes go first: once `TTY_DISABLED` is set, `tty_flush` would drop them for
        // this terminal and `os_write_tty` would skip the shadows.
        send_reset_codes(tty);
        disable_shadows(tty);
    }
    tty->mode |= TTY_DISABLED;
}

void enable_tty(CuTty *tty)
{
    // The bit is cleared and the shadows enabled before the init codes are sent, so that the codes
    // reach all of these devices. The redraw then fills the screens again.
    tty->mode &= ~TTY_DISABLED;
    if (tty->current_display) {
        enable_shadows(tty);
        send_init_codes(tty);
        tty->redraw = 2;
    }
}

int resize_tty(CuTty *tty)
{
    int lines, columns;
    if (os_tty_size(tty, &lines, &columns) < 0)
        return -1;
    return 0;
}

// --- line settings ---------------------------------------------------------

int os_set_tty(CuTty *tty)
{
    if (tcgetattr(tty->in_fd, &tty->saved_in) < 0 || tcgetattr(tty->out_fd, &tty->saved_out) < 0) {
        CuError("os_set_tty ioctl TCGETA failed (fds = %d,%d)\n", tty->in_fd, tty->out_fd);
        return -1;
    }
    auto make_raw = [](termios t) {
        // Input keeps only the break and flow control flags that were already set. Clearing the
        // other two words turns off output processing, echo, line editing and signal characters.
        t.c_iflag &= (BRKINT | IXON | IXANY | IXOFF);
        t.c_oflag = 0;
        t.c_lflag = 0;
        t.c_cc[VMIN] = 1;
        t.c_cc[VTIME] = 1;
        return t;
    };
    tty->raw_in = make_raw(tty->saved_in);
    tty->raw_out = make_raw(tty->saved_out);
    // This value matches neither kind 0 nor kind 1, so the next such read applies its own timing.
    tty->read_kind = -1;
    if (cu_apply(tty->in_fd, tty->raw_in) < 0 || cu_apply(tty->out_fd, tty->raw_out) < 0) {
        CuError("os_set_tty ioctl TCSETAW failed (fd = %d)\n", tty->in_fd);
        cu_apply(tty->out_fd, tty->saved_out);
        cu_apply(tty->in_fd, tty->saved_in);
        return -1;
    }
    return 0;
}

int os_reset_tty(CuTty *tty)
{
    // Both sides are restored before the results are tested, so a failure on the output does not
    // leave the input raw.
    int a = cu_apply(tty->out_fd, tty->saved_out);
    int b = cu_apply(tty->in_fd, tty->saved_in);
    if (a < 0 || b < 0) {
        CuError("os_reset_tty ioctl TCSETAW failed (fds = %d,%d)\n", tty->in_fd, tty->out_fd);
        return -1;
    }
    return 0;
}

int os_set_int(CuTty *tty, int on)
{
    // `ISIG` lets the interrupt and quit characters raise signals, and `NOFLSH` keeps those
    // signals from discarding queued data.
    tcflag_t l = on ? (ISIG | NOFLSH) : 0;
    tty->raw_in.c_lflag = l;
    tty->raw_out.c_lflag = l;
    if (cu_apply(tty->in_fd, tty->raw_in) < 0 || cu_apply(tty->out_fd, tty->raw_out) < 0) {
        CuError("os_set_int ioctl TCSETAW failed (fd = %d)\n", tty->in_fd);
        return -1;
    }
    return 0;
}

int os_set_tty_chars(CuTty *tty, const char *chars)
{
    // The characters are kept in `raw_in`, from which `cu_timing` builds its settings, so a later
    // change of read kind preserves them.
    tty->raw_in.c_cc[VINTR] = cc_t(chars[0]);
    tty->raw_in.c_cc[VQUIT] = cc_t(chars[1]);
    if (cu_apply(tty->in_fd, tty->raw_in) < 0) {
        CuError("os_set_tty_chars ioctl TCSETAW failed (fd = %d)\n", tty->in_fd);
        return -1;
    }
    return 0;
}

// Applies the timing of a read kind to the input settings when it changed.
static int cu_timing(CuTty *tty, int kind)
{
    if (tty->read_kind == kind)
        return 0;
    termios t = tty->raw_in;
    // VTIME holds one byte of tenths.
    int tmo = cu_td.tmo > 255 ? 255 : cu_td.tmo;
    // Kind 0 waits for a byte and kind 1 returns at once. Other kinds wait up to `tmo` tenths of a
    // second: the default 10 gives one second, and 300 is cut to 255, or 25.5 seconds. A `tmo` of
    // 0 waits without limit and a negative one does not wait.
    switch (kind) {
    case 0: t.c_cc[VMIN] = 1; t.c_cc[VTIME] = 0; break;
    case 1: t.c_cc[VMIN] = 0; t.c_cc[VTIME] = 0; break;
    default:
        if (tmo == 0) {
            t.c_cc[VMIN] = 1;
            t.c_cc[VTIME] = 0;
        } else if (tmo < 0) {
            t.c_cc[VMIN] = 0;
            t.c_cc[VTIME] = 0;
        } else {
            t.c_cc[VMIN] = 0;
            t.c_cc[VTIME] = cc_t(tmo);
        }
        break;
    }
    if (tcsetattr(tty->in_fd, TCSANOW, &t) < 0) {
        CuError("set_timeout ioctl TCSETAW failed (fd = %d)\n", tty->in_fd);
        return -1;
    }
    // The kind is recorded only after success, so a failed change is tried again by the next read.
    tty->read_kind = kind;
    return 0;
}

int os_read_tty(CuTty *tty, int kind, char *buffer, int size)
{
    if (!tty->opened || size <= 0)
        return -1;
    cu_timing(tty, kind);
    ssize_t n;
    do
        n = read(tty->in_fd, buffer, size_t(size));
    while (n < 0 && errno == EINTR);
    // The waiting mode is put back so that a later plain read on the descriptor does not return 0
    // merely because no key was pressed.
    if (kind != 0)
        cu_timing(tty, 0);
    if (n < 0)
        return -1;
    if (n == 0) {
        // A waiting read that returns nothing, or a line that hung up, is
        // the end of input: report it rather than spin.
        if (kind == 0)
            return -1;
        // A timed or polling read also gives 0 when no input came, which is a normal result.
        // `poll` without a wait tells this apart from a hangup.
        pollfd p{tty->in_fd, POLLIN, 0};
        if (poll(&p, 1, 0) > 0 && (p.revents & (POLLHUP | POLLERR)))
            return -1;
    }
    return int(n);
}

int os_write_tty(CuTty *tty, const char *bytes, size_t count)
{
    // Shadows get the bytes directly, not through their own buffers, and a failure on one does not
    // affect the result.
    bool ok = cu_write_all(tty->out_fd, bytes, count);
    for (CuTty *s = tty->shadows; s; s = s->shadows)
        if (!(s->mode & TTY_DISABLED) && s->opened)
            cu_write_all(s->out_fd, bytes, count);
    return ok ? int(count) : -1;
}

int os_read(int fd, char *buffer, int count)
{
    int total = 0;
    // Short reads are joined until `count` bytes have arrived, so a smaller result means the end
    // of the file. An error gives -1 even if some bytes were already stored.
    while (total < count) {
        ssize_t n = read(fd, buffer + total, size_t(count - total));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return -1;
        }
        if (n == 0)
            break;
        total += int(n);
    }
    return total;
}

int os_tty_size(CuTty *, int *, int *) { return -1; }
