// Terminals and tty modes: one record per open terminal name, with its
// descriptors, the line settings saved at open and the raw ones applied,
// the output buffer and its shadows, found by name in a three-bucket hash.
//
// Invariants: the saved line settings are the whole termios of each
// descriptor and are put back (after output drains) on every path that
// leaves the terminal; a device opened by name is a character device before
// its permission bits change, and they are restored before the open returns;
// every byte of a flush reaches the terminal and each enabled shadow.
#pragma once

#include <termios.h>

#include <cstdint>
#include <string>
#include <vector>

struct CuDisplay;

// Terminal mode bits.
enum CuTtyModes {
    TTY_READ = 0x01, TTY_COMPOSE = 0x02, TTY_NOSWITCH = 0x04, TTY_TIMEDOUT = 0x08,
    TTY_LOCKED = 0x10, TTY_SUSPENDED = 0x40, TTY_PROGRAM = 0x80, TTY_SHADOW = 0x100,
    TTY_DISABLED = 0x200, TTY_HAS_SHADOWS = 0x400, TTY_STDTTY = 0x2000,
};

struct CuTty {
    CuTty *hash_prev = nullptr, *hash_next = nullptr;
    termios saved_in{}, saved_out{}, raw_in{}, raw_out{};
    int32_t lines = 24, width = 80, left = 0, right = 80;
    int32_t cursor_shown = 1, cursor_col = 0, cursor_row = 0;
    int32_t refcount = 0, hash_index = 0;
    int32_t in_fd = -1, out_fd = -1;
    int32_t dev_mode = -1;   // permission bits at open; -1 for the standard terminal
    int32_t fg = 7, bg = 0;
    int32_t gr_mode = 0, prev_mode = 0, attr_wanted = 0, attr_active = 0, charset = 0;
    int32_t aux_owner = 0;
    int32_t check_cols = 0, redraw = 0;
    std::vector<uint32_t> image, composed;   // lines x 132 cells each
    std::vector<uint8_t> image_bg, composed_bg;   // background colour per cell
    std::vector<uint8_t> image_fields;   // field marks per cell (field terminals)
    std::string name, desc;
    int32_t id = 0;
    std::vector<char> obuf;
    size_t obuf_pos = 0;
    unsigned char ibuf[256]{};
    int32_t ipos = 0, iend = 0;
    int32_t mode = 0;
    int16_t keys[255]{};
    int32_t kread = 0, kwrite = 0;
    CuTty *master = nullptr, *shadows = nullptr;   // shadows: first / next shadow
    CuTty *kb_link = nullptr;
    CuDisplay *current_display = nullptr;
    unsigned char kb_lang = 0;
    int32_t read_kind = -1;   // last timing applied by os_read_tty
    bool opened = false;      // descriptors are open
};

constexpr const char *CU_STDTTY = "stdin&stdout";

// Library mode: bit 0 means no terminal input or output at all.
void set_curses_mode(int bits);
int get_curses_mode();

CuTty *open_tty(const char *name);
int _open_tty(const char *name, CuTty *tty);
void close_tty(CuTty *tty);
CuTty *get_tty(const char *name);
CuTty *get_tty_on_id(int id);
CuTty *tty_hash_start();
CuTty *tty_hash_next();
void set_default_tty(const char *name);
void set_tty_desc(CuTty *tty, const char *text);
int get_lines(CuTty *tty);

int set_tty_mode(CuTty *tty, int bits);
int reset_tty_mode(CuTty *tty, int bits);
int toggle_tty_mode(CuTty *tty, int bits);
int test_tty_mode(CuTty *tty, int bits);
int tty_changed();

void send_init_codes(CuTty *tty);
void send_reset_codes(CuTty *tty);
// The bytes send_reset_codes writes, for a caller that must write them itself.
std::string reset_codes_text();
void no_init_and_reset();
void disable_screens();
void set_tty_chars(const char *value);

int __reset_tty(const char *name, int columns, int clear);
int __set_tty(const char *name, int wait);

CuTty *get_focus();
CuTty *get_kb();
void set_focus(CuTty *tty);
void set_kb(CuTty *tty);
void add_shadow_kb(CuTty *tty);
int add_shadow(CuTty *master, CuTty *shadow);
int remove_shadow(CuTty *shadow);
int link_keyboard(CuTty *tty, CuTty *shadow);
int unlink_keyboard(CuTty *shadow);
void disable_shadows(CuTty *master);
void enable_shadows(CuTty *master);
void disable_tty(CuTty *tty);
void enable_tty(CuTty *tty);
int resize_tty(CuTty *tty);

// Output: bytes go to the terminal's buffer, which is written when full and
// on flush.
void tty_put(CuTty *tty, const char *bytes, size_t n);
void tty_puts(CuTty *tty, const char *text);   // null sends nothing
void tty_flush(CuTty *tty);

// Line settings.
int os_set_tty(CuTty *tty);
int os_reset_tty(CuTty *tty);
int os_set_int(CuTty *tty, int on);
int os_set_tty_chars(CuTty *tty, const char *chars);
int os_read_tty(CuTty *tty, int kind, char *buffer, int size);
int os_write_tty(CuTty *tty, const char *bytes, size_t count);
int os_read(int fd, char *buffer, int count);
int os_tty_size(CuTty *tty, int *lines, int *columns);
