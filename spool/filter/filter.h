// The output filter: converts one print file of the application into the
// byte stream of one printer type.
//
// The print file is text with embedded one-byte commands (attributes, line
// drawing, four-byte characters) and escape commands (character sets, fonts,
// colours, code functions, moves, barcodes, raw blocks); the printer type's
// description says which bytes each feature becomes. The job's start codes go
// out with the first converted line, its end codes after the last one; a job
// that converts no line writes nothing at all.
//
// Modules: fl_strwrite (the output buffer), fl_sgetsnl (the line reader),
// fl_codes (printer codes: fonts, attributes, colours, national output,
// barcodes, start and end codes), fl_convert (the print stream, pages, lines
// and positioning); fl_main is the program.
//
// Invariants: every command reads its arguments from the line it stands in
// and never past it (a cut command drops the rest of the line's text, the
// line end still counts); a line longer than the reader's block continues
// into the next read; all output goes through one 2048-byte buffer; one
// conversion per process.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "spool/fl_setup.h"

inline constexpr int FL_LINE_BLOCK = 1024;          // the reader's block: 1023 bytes and a zero
inline constexpr size_t FL_LINE_MAX = size_t(16) << 20;   // longest line kept; the rest is dropped
inline constexpr size_t FL_OUT_SIZE = 2048;
inline constexpr int FL_BARCODE_NUL_MAX = 1023;     // data ended by a zero byte
inline constexpr int32_t FL_BARCODE_MAX = 4095;     // longest data of a coded barcode
inline constexpr int FL_MARGIN_MAX = 1 << 24;       // margins beyond any paper stop here

// Attribute combination bits of the print stream (1 and 2 both mean bold).
enum FilterAttrBits { FL_A_BOLD = 0x03, FL_A_REVERSE = 0x04, FL_A_UNDER = 0x08 };
// Slots of PrinterDescription::attr.
enum FilterAttrSlot {
    FL_AT_BOLD, FL_AT_BLINK, FL_AT_REV, FL_AT_UNDER, FL_AT_OBOLD, FL_AT_OBLINK, FL_AT_OREV, FL_AT_OUNDER,
};
// Slots of PrinterDescription::start_end.
enum FilterStartEnd {
    FL_SE_INITPR, FL_SE_INITPROG, FL_SE_INITPR2, FL_SE_RESETPR, FL_SE_RESETPROG, FL_SE_RESETPR2,
    FL_SE_INITPAGE,
};

// The command line.
struct FilterOptions {
    const char *printer = nullptr;
    int font = 0;
    const char *input = nullptr;
    const char *output = nullptr;
    int first_page = 0;
    int last_page = 999999;
    int page_length = 66;
    int margin = 0;
    int formfeed = 0;
    const char *locale = nullptr;
    int bin = 0;
    const char *orientation = nullptr;
    const char *redirect = nullptr;
    const char *ignored = nullptr;
    bool version = false;
};

// The conversion state of one job.
struct FilterState {
    PrinterDescription *d = nullptr;
    int page = 1, line = 1, column = 0;
    int margin = 0, page_length = 66, first_page = 0, last_page = 999999;
    bool formfeed = false;
    int option_font = 0, option_bin = 0, option_orientation = 0;   // from the command line
    int attr = 0;                 // combination in force
    int pending_attr = 0;         // remembered from skipped pages
    std::string stretch;          // input bytes written since attr was set
    int stretch_chars = 0, stretch_column = 0;
    bool reverse_emul = false;
    int color = 0, font = 0, charset = 0, out_set = 0;
    bool start_pending = true, started = false, skipping = false;
    int bin = 0;                  // 1..4, 0 none
    int orientation = 0;          // 5 landscape, 6 portrait, 0 none
    bool iso = true;
    bool pc850_euro = false;
    bool plain[256] = {};         // printable and sent as itself in set 0
};

// The input: a descriptor read in large blocks, handed out line by line.
struct LineReader {
    int fd = 0;
    unsigned char buf[65536];
    size_t pos = 0, have = 0;
    bool eof = false;
    int prev1 = -1, prev2 = -1;   // the two bytes before the next one
    bool ended_line = false;      // the last read ended at a line's end
};

// One line being converted: its text without the final line feed.
struct LineCursor {
    const unsigned char *p;
    size_t n;   // text bytes (the final line feed excluded)
    size_t i;
    size_t left() const { return n - i; }
};

// ------------------------------------------------------------ fl_strwrite

// Sends the buffer to `fd` from now on and empties it.
void spool_buffer_init(int fd);
void spool_buffer_flush();
// true once a write to the output failed.
bool spool_buffer_failed();
void spool_nputchar(unsigned char c);
void spool_nputs(const char *bytes, size_t n);
void spool_nputs(std::string_view bytes);
// A stored code: "\0" is a zero byte, "\\" one backslash, every other byte
// (a lone backslash too) goes out unchanged.
void spool_puts(const char *code);

// ------------------------------------------------------------ fl_sgetsnl

// Up to size - 1 bytes, zero-terminated; a line ends after its line feed,
// except a line feed that is an escape's code byte or a move's first
// argument. 0 only at the end of the input with nothing read.
size_t sgetsnl(unsigned char *buffer, size_t size, LineReader &reader);
// One whole line (reads continue until its line feed or the input's end;
// past FL_LINE_MAX bytes the rest of the line is dropped); false at the end.
bool fl_read_line(LineReader &reader, std::string &line);

// ------------------------------------------------------------ fl_codes

int fl_equivalent_font(int set);
void fl_reset_font(FilterState &s);
void fl_reselect_font(FilterState &s);
void fl_select_font(FilterState &s, int n);
void fl_select_charset(FilterState &s, int k);
void fl_select_color(FilterState &s, int k);
void fl_code_function(FilterState &s, int n);
// An ordinary character through the national output table.
void fl_put_char(FilterState &s, unsigned char c);
// A line-drawing character 0x80..0x8A.
void fl_put_line_char(FilterState &s, unsigned char c);
// A four-byte character (0x9B and three bytes); returns the columns it takes.
int fl_put_wide(FilterState &s, const unsigned char *p);
// Notes bytes written under the attribute combination in force.
void fl_note_stretch(FilterState &s, const unsigned char *bytes, size_t n);
// The change of the attribute combination from old to now.
void check_cf(FilterState &s, int old, int now, bool reselect);
void fl_set_attr(FilterState &s, int now);
// At a line's end: what emulated attributes print over the line's text.
void fl_finish_stretch(FilterState &s);
void fl_send_start_codes(FilterState &s);
void fl_send_end_codes(FilterState &s);
// Runs the site's script of a barcode type and copies what it prints.
void print_barcode(FilterState &s, long type, long value, std::string_view data);
// Barcode commands after their code byte: 16, 17 and 18 (`extra` further
// bytes before the data) and the coded 19. false: cut by the line's end.
bool fl_barcode_command(FilterState &s, LineCursor &c, int extra);
bool fl_coded_barcode(FilterState &s, LineCursor &c);
void fl_bad_escape(int code);

// ------------------------------------------------------------ fl_convert

// Moves the head from column to target; returns the new column.
int hpos(FilterState &s, int column, int target);
// One line; 1 to go on, 0 to stop.
int convert_line(const unsigned char *line, size_t len, FilterState &s);
// Scans a skipped line; true when the first page begins in it, `rest` then
// the offset of the text that belongs to that page.
bool skip_line(const unsigned char *line, size_t len, FilterState &s, size_t *rest);
// true when printing may begin; `first` then holds the text that opens the
// first page.
bool select_begin(FilterState &s, LineReader &r, std::string &first);
// The whole conversion of the input.
void translate(FilterState &s, LineReader &r);
// The description, or the identity for "notrans" and an empty type; false
// (logged) when the type has no readable description.
bool read_termcap(const char *type, PrinterDescription *d);
// Prepares the conversion: the options into the state, the printer's
// description read; false for a printer type without description.
bool rd_conversion_codes(FilterState &state, PrinterDescription *description, const FilterOptions &opt);
