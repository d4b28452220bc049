// Printer descriptions: how the output filter drives one printer type (font,
// attribute, colour and line-drawing codes, job start and end strings, head
// positioning, the national output table). A description is a capability
// file of the same syntax as a terminal description, read with escape
// doubling: a backslash stays "\\" and a numeric zero "\0" in the stored
// value, so that codes may hold zero bytes until the filter sends them.
//
// Invariants: a string is null when the description does not set it; after
// pr_setup every translation entry holds at least one byte.
#pragma once

#include <cstdint>
#include <string>

#include "lib/al_1/infofile.h"

// One input byte's output: the bytes sent and the output character set
// (0 to 9) they are sent in.
struct PrinterTranslation {
    int16_t count = 0;
    std::string bytes;
    int32_t set = 0;
};

struct PrinterDescription {
    char *line[11];        // line-drawing characters 0x80..0x8A
    char *charset[16];     // character sets 1..16
    char *font_on[24];     // fonts 1..24
    char *font_off[24];
    char *code_func[22];   // paper bins, orientation, user functions
    char *color[8];
    char *attr[8];         // bold, blink, reverse, underline on; then off
    char *start_end[7];    // initpr, initprog, initpr2, resetpr, resetprog, resetpr2, initpage
    char *out_set[10];     // select output character set 0..9
    char *hpos;            // absolute head position, parameter 1 the column
    char *barcode_dir;
    char *nls_out;
    int32_t booleans[8];   // in the order of pr_b_tbl
    int32_t old_style;     // none of the new-style names is set
    PrinterTranslation translation[256];
};

// Boolean indexes of PrinterDescription::booleans.
enum PrinterBoolean {
    PR_RSF_PBOLD, PR_RSF_PREV, PR_RSF_PUNDER, PR_RSF_POBOLD, PR_RSF_POREV, PR_RSF_POUNDER,
    PR_NO_CARR, PR_BS_EMUL,
};

// Line-drawing characters shown where a description has no string for them.
inline constexpr char PR_LINE_FALLBACK[] = "++++....-|+";

// Clears the description (every code absent, the identity translation not
// yet built).
void pr_clear(PrinterDescription *description);

// The directory descriptions are read from: PRINTINF when set and not
// empty, else "<installation root>/lib/printinf".
std::string pr_printinf_dir();

// Reads the description of `type` into `description`: 1, or 0 when the file
// cannot be read (the description is then cleared with the identity
// translation).
int pr_setup(const char *type, PrinterDescription *description);

// A stored code as the bytes to send ("\\" one backslash, "\0" a zero byte).
std::string pr_code_bytes(const char *code);
