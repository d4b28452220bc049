// Terminal descriptions: the capabilities of the one terminal type a process
// serves, read from its description file into `cu_td` through four name
// tables, and the colour names.
//
// Invariants: strings are null when absent or empty; keys are never null
// (empty text when the terminal lacks the key); every table ends with a row
// whose name is null, and `tc_k_code` runs parallel to `tc_k_tbl`.
#pragma once

#include <cstdint>

#include "lib/al_1/infofile.h"

struct TerminalDescription {
    // Booleans.
    int32_t aux_dual, aux_cr, mcf, mgr, vt100, xhp, nclrwc, col_sep, col_cf, mb_corr;
    // Numbers.
    int16_t cols, lines, cf_pos, gr_pos, disp_vt100, c_intr, c_quit, tmo;
    int16_t color_map[8];
    int16_t hp_enhanced_off, obufsize;
    // Strings.
    char *home, *bell, *clear, *el, *es, *cadr, *ladr, *cup;
    char *cud1, *cub1, *cuf1, *cuu1, *cud, *cub, *cuf, *cuu;
    char *in_ch, *del_ch, *in_li, *del_li, *init, *init2, *reset, *set80, *set132;
    char *sc, *rc, *csr, *flash, *ewin, *init_file, *ri;
    char *charset[10];
    char *screen[2];
    char *gr_on[2], *gr_off[2];
    char *grafic[22];
    char *cf[16];
    char *fg_color[8], *bg_color[8];
    char *cf_and_color[16];
    char *aux_on, *aux_off, *cu_on, *cu_off, *nls_out_name, *nls_in_name;
    char *kb_stdlang, *kb_altlang;
};

extern TerminalDescription cu_td;

extern InfoFileEntry tc_b_tbl[];
extern InfoFileEntry tc_n_tbl[];
extern InfoFileEntry tc_s_tbl[];
extern InfoFileEntry tc_k_tbl[];   // value: the key's byte sequence
extern const int tc_k_code[];      // the key code of each row of tc_k_tbl

// Attribute bits of a combination index (and of a screen cell).
enum CuAttributeBits { CU_ATTR_D = 1, CU_ATTR_B = 2, CU_ATTR_R = 4, CU_ATTR_U = 8 };

// Key codes the library itself acts on or delivers.
enum CuKeyCodes {
    KEY_DOWN = 0x200, KEY_UP = 0x201, KEY_LEFT = 0x202, KEY_RIGHT = 0x203, KEY_HOME = 0x204,
    KEY_PR = 0x20A, KEY_BTAB = 0x20C, KEY_COMPOSE = 0x320, KEY_CS = 0x321, KEY_RE = 0x322,
    KEY_MAGIC = 0x351, KEY_MOUSE = 0x35A, KEY_F1 = 0x400,
};

// Sets every capability to its built-in default (before a description is read).
void cu_reset_description();
// Reads the description of `type`; non-zero when read, 0 when the file could
// not be opened. The directory is TERMINF, else "$VSE/lib/terminf".
int cu_setup(const char *type);
// The directory descriptions are read from (static buffer).
const char *cu_terminf_dir();

// The name table row of a string capability, or null.
const InfoFileEntry *cu_find_string(const char *name);
// The byte sequence of key `name`, or null when there is no such key.
const char *cu_key_sequence(const char *name);

int get_color_by_name(const char *name);
const char *get_name_by_color(int number);
