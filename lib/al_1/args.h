// Command-line options and argument lists.
//
// A program describes its options in a table of ArgumentOption entries and
// lets parse_arguments walk the command line; the library adds its own table
// (al_args: "set" puts a variable into the environment). The list half splits
// texts into ArgLists with configurable separators, trimmed characters and,
// for split_string, double-quote grouping.
//
// Invariant: an ArgList made by make_arglist or split_string is one freeable
// block of the own group: count + 1 pointers followed by the split copy of
// the text; destroy_arglist frees it as a whole.
#pragma once

#include <cstdint>

// Kinds of options (second word of an entry).
enum ArgumentKind : int {
    ARG_CHAR = 1,        // first character of the value into a char
    ARG_SHORT = 2,       // signed number into int16_t (may be negative)
    ARG_USHORT = 3,      // unsigned number into uint16_t
    ARG_INT = 4,         // signed number into int32_t (may be negative)
    ARG_UINT = 5,        // unsigned number into uint32_t
    ARG_LONG = 6,        // signed number into a long integer, 32 bits (int32_t)
    ARG_ULONG = 7,       // unsigned number into a long integer, 32 bits (uint32_t)
    ARG_STRING = 8,      // value copied into the char buffer; `value` is its size
    ARG_POINTER = 9,     // the char * target set to the argument text itself
    ARG_FLAG = 10,       // `value` OR-ed into the int32_t target; takes no value
    ARG_FUNCTION = 11,   // void (*)(void) called; exit(0) afterwards when `value` != 0
    ARG_FUNCTION_ARG = 12,  // void (*)(const char *) called with the value; exit as 11
    ARG_SETENV = 13,     // NAME=TEXT put into the environment
};

// One option; a table ends with an entry whose name is null. For kinds 11
// and 12 the target is a function, given as (void *)function.
// For kind 8 `value` is the size of the target buffer in bytes: a value of
// size characters or more is refused, and a size of 0 is a program error.
// Fields left out of a designated initialiser are null or 0.
struct ArgumentOption {
    const char *name = nullptr;   // the option without its '-'
    int kind = 0;                 // ArgumentKind
    void *target = nullptr;       // variable, buffer or function
    long value = 0;               // bits (10), exit switch (11, 12), buffer size (8)
};

// A null-terminated array of text pointers.
using ArgList = char **;

// The library's own options: "set NAME=TEXT".
extern const ArgumentOption al_args[];

// Parses the options at argv[1..]; returns the index of the first operand,
// or -1 after an error message on standard error (keyword "arg").
int parse_arguments(int argc, char **argv, const ArgumentOption *table);

// Splits `text` in place into words at blanks and tabs outside quotes (the
// quotes stay in the words); `argv` must hold `max` pointers. 0, or -1 when
// there are more than `max` words or a quote is left open.
int string2argv(char *text, int max, char **argv, int *count);

// Number of elements of `text`: separators + 1, or with `collapse` runs of
// separators counted once and a run at the end adding none; 0 for an empty
// text. `length` gets strlen(text).
int count_nel(const char *text, const char *separators, int *length, int collapse);

// Splits `text` in place into `array` (elements and a final null). A run of
// characters that are both separators and trimmed counts as one separator,
// so count_nel(text, separators, &n, 0) + 1 pointers are always enough; an
// empty text gives no elements, only the final null.
void copy_to_arglist(char **array, char *text, const char *separators, const char *trims);

// A new ArgList block, or null for a null or empty text.
ArgList make_arglist(const char *text, const char *separators, const char *trims, int collapse);

// Splits into the caller's `array` of `max` + 1 pointers: the text is copied
// into `buffer` (of `size` bytes) when one is given, else split in place.
// Returns `array`, or null for a null or empty text, more than `max`
// elements, or a text that does not fit into `buffer`.
ArgList fill_arglist(char **array, int max, char *buffer, int size, char *text,
                     const char *separators, const char *trims, int collapse);

// Splits `text` in place into `array`; `array` or null.
ArgList modify_arglist(char **array, int max, char *text, const char *separators,
                       const char *trims, int collapse);

// Splits at blanks (trimmed, runs collapsed, double quotes group).
ArgList split_string(const char *text);

// Frees a block made by make_arglist or split_string (null is ignored).
void destroy_arglist(ArgList list);
