// The scanner: turns 4GL source text into tokens for the parser.
//
// Whole files are read into memory and kept on a stack of input levels
// (files and macro expansions being rescanned). Names are looked up in the
// symbol table as they are met; macros expand where their names are met;
// symbols of new names, labels and constants are made on the fly. Every
// token is a symbol record, left in `vic.current_token`.
//
// Invariants: a level's text ends in a zero byte and reading never passes
// it (the level is popped only by the main loop), so at most 100 levels are
// ever open and a self-expanding macro ends with a clear fatal error; no
// text longer than VIC_TEXT_LIMIT is ever stored in the token text area.
#pragma once

#include <array>
#include <cstdint>

#include "vic/state.h"

struct Stream;

// Character classes, indexed by the byte: 0 for a non-member, else the
// value stored for it (the lower-case form of a letter).
enum VicCharClass { VIC_CLASS_ALPHA, VIC_CLASS_IDENT, VIC_CLASS_DIGIT_DOT, VIC_CLASS_DIGIT };
constexpr std::array<unsigned char, 256> vic_make_char_table(VicCharClass cls)
{
    std::array<unsigned char, 256> t{};
    for (int c = 0; c < 256; c++) {
        unsigned char lower = 0;
        if (c >= 'A' && c <= 'Z')
            lower = static_cast<unsigned char>(c + 32);
        else if ((c >= 'a' && c <= 'z') || c == '_' || c == 0x9B)
            lower = static_cast<unsigned char>(c);
        else if (c >= 0xC0 && c <= 0xDE && c != 0xD7)
            lower = static_cast<unsigned char>(c + 0x20);
        else if (c >= 0xDF && c != 0xF7)
            lower = static_cast<unsigned char>(c);
        bool digit = c >= '0' && c <= '9';
        switch (cls) {
        case VIC_CLASS_ALPHA: t[c] = lower; break;
        case VIC_CLASS_IDENT: t[c] = (digit || c == '.') ? static_cast<unsigned char>(c) : lower; break;
        case VIC_CLASS_DIGIT_DOT: t[c] = (digit || c == '.') ? static_cast<unsigned char>(c) : 0; break;
        case VIC_CLASS_DIGIT: t[c] = digit ? static_cast<unsigned char>(c) : 0; break;
        }
    }
    return t;
}
inline constexpr std::array<unsigned char, 256> vic_alpha_lower_chars = vic_make_char_table(VIC_CLASS_ALPHA);
inline constexpr std::array<unsigned char, 256> vic_ident_lower_chars = vic_make_char_table(VIC_CLASS_IDENT);
inline constexpr std::array<unsigned char, 256> vic_digit_dot_chars = vic_make_char_table(VIC_CLASS_DIGIT_DOT);
inline constexpr std::array<unsigned char, 256> vic_digit_chars = vic_make_char_table(VIC_CLASS_DIGIT);

inline constexpr int VIC_INPUT_LEVELS = 100;

struct InputLevel {
    char *saved_read_pos;
    char *buffer;
    char saved_macro_name[256];   // macro name of the level below ("" none)
    int32_t saved_continuation;
    uint32_t saved_line;
    int32_t saved_debug;
    int32_t saved_std_include;
    CompilerSymbol *saved_file_symbol;   // null: this level is a macro expansion
    int32_t is_file;
    char saved_file_name[256];
};

extern InputLevel in_st[VIC_INPUT_LEVELS];
extern InputLevel *in_st_ptr;

int32_t vicyacc_lex();
int32_t vicyacc_scan(char *buffer, int size, int low, int high);
char *read_description(int kind);
void start_file(const char *name);
char *read_file(const char *name, char *variant_out);
// Keeps `s`, opened on `path`, for the next read_file of that path (null:
// closes what is kept).
void vic_hold_include(Stream *s, const char *path);
void push_in_stack(char *buffer, const char *file_name, const char *macro_name);
int vicyacc_wrap();
int nextw(int multibyte_first);
int nextl(int first);
int nextd();
int skip_space();
int read_to_char(int stop);
int read_to_char_ext(int stop, int cont);
int skip_comment();
int test_word();
void check_overwrite(const char *output, const char *source);
void stripchars(char *text, const char *set);
void print_token();
// vic_pre: the preprocessed source is being written (-E, or -E1 outside standard includes).
bool vic_pre_output_on();
void token_do_header();

// Character-level input shared with the preprocessor: the next character of
// the top level (0 at its end, which is not passed), and its put-back.
int vic_input();
void vic_unput(int c);
// The character after the read position, without reading it (0 at level end).
int vic_peek_char();
// Reads the argument of a conditional directive (rest of the line up to a
// '|' comment, '^' lines joined) into cond_argument.
void vic_read_cond_argument();
// Directive kind of a word after '#': 0 define, 1 undef, 2 include, 3
// pragma, 3 + a conditional kind, 20-22 the parser's directives; -1 none.
int vic_directive_kind(const char *word);
// Stores one character in the token text area; a fatal error beyond the limit.
void vic_store(int c);
// Resets the token text area.
void vic_text_reset();
// Releases every input level (between compiles, and in tests).
void vic_reset_input();
