// Choice options and status texts: the 28 option groups and the 50 numbered
// status-bar texts read once from the options file "$VSE/lib/dtopt<language>"
// when the VM starts its first process, the lookups the forms and the status
// bar use, and the built-ins rdi.option.info, rdi.option.short and
// get.status.text.
//
// Invariants: tables and texts live in the VM's base memory group for the
// life of the VM; a group keeps at most CHO_MAX_OPTIONS options (the rest is
// logged and dropped); a choice mask has 128 bits (bit n % 8 of byte n / 8),
// and numbers outside 0..127 are never allowed by a mask.
#pragma once

#include <cstdint>

constexpr int CHO_GROUPS = 28;
constexpr int CHO_MAX_OPTIONS = 1024;
constexpr int CHO_STATUS_TEXTS = 50;
constexpr int CHO_MASK_BITS = 128;
// Group number of the process's current form's own options.
constexpr int CHO_FORM_GROUP = 100;

struct ChoiceOption {
    const char *text;
    const char *second;
    const char *third;
    int16_t key;
    int16_t number;
    uint8_t value1, value2, value3;
};

struct ChoiceGroup {
    ChoiceOption *options;   // in file order
    const char *keys;        // the keys of the numbered options, zero-terminated
    int count;
};

extern ChoiceGroup cho_groups[CHO_GROUPS];

// Reads the options file of the user's language (path null) or of path: 0,
// or -1 when it cannot be opened (nothing changed).
int read_cho_opt(const char *path);
// The VM's start: reads the options file; a missing file stops the VM with
// MR_OPT_FILE.
void read_from_dd(void);

int key_to_option(int group, int key);
int option_to_key(int group, int number);
int bool_opt_on(int group, int number, const unsigned char *mask);
int cmp_inp_code(int group, int key, const unsigned char *mask);
int test_option(int number, const unsigned char *mask);
int bool_choice_on(int number, const unsigned char *mask);
void set_choice_mask(const unsigned char *list, int count, unsigned char *mask);
// The group's key list without a mask; with one the keys 1..127 of the
// allowed options (at most 127). Valid until the next call.
const char *get_inp_opts(int group, const unsigned char *mask);
// One 40-byte slot per allowed option of the group ("%-23.23s%-13.13s" of
// its text and second text, zero-terminated); lines holds 40 bytes for each
// option of the group. An option is allowed when the first option with its
// key has its number's bit in the mask (no mask allows all). The slots
// written.
constexpr int CHO_LINE_SLOT = 40;
int options_line(int group, char *lines, const unsigned char *mask);
// The options of a form's option block of length bytes: per option three
// bytes, four zero-terminated texts and one byte. An option cut by the end
// of the block is not counted.
int get_number_of_options(int length, const unsigned char *block);
// Status text 1..50; "" outside or when unset.
const char *get_text(int number);

// The form variants: the options of a form's own option block, kept in
// its record (memory of the process). get_user_options builds them, the
// option list holding each option's number.
struct FormRecord;
void get_user_options(int length, const unsigned char *block, FormRecord *form);
int key_to_form_option(const FormRecord *form, int key);
int bool_frm_opt_on(const FormRecord *form, int number, const unsigned char *mask);
int cmp_frm_inp_code(const FormRecord *form, int key, const unsigned char *mask);
const char *get_frm_inp_opts(const FormRecord *form, const unsigned char *mask);

int rdi_option_info(int argc);
int rdi_option_info_short(int argc);
int get_status_text(int argc);
