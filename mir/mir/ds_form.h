// Form files and the form and field records they fill.
//
// A form file holds one compiled screen form: a header (window size, block
// sizes, field count, ten window positions), a form block of items, the
// choice list, the form's option block, the screen image and one record per
// field. Three layouts exist, told apart by the magic at the start: the
// classic layout (014003, read by read.form), the fast layout (014003 to
// 015000) and the sectioned layout (015001 and above, with a section
// directory), both read by read.fast.form. Menu files (044003) share the
// header and form block of the classic layout.
//
// Every integer of a file is stored most significant byte first. The form
// block, a field's data part and a domain record are sequences of items
// described by an `ItemList`: per entry the record member it fills, its item
// type, its flags and the predefined attribute variable that mirrors it.
//
// Invariants:
//  - nothing is ever parsed outside its block: a text that runs past the end
//    of its block refuses the form, an item that starts behind the end reads
//    as zero (empty text), exactly as the zero bytes the readers put behind a
//    data part; blocks, data parts and sectioned records get buffers of their
//    own size;
//  - texts of the records live in memory of the 4GL process (an empty text is
//    the shared empty text) and go with it;
//  - type-2 items are cut to their member, choice-list bytes of 128 or more
//    are ignored (a choice mask has 128 bits), and field records beyond the
//    header's field count are read over but not stored.
//
// 64-bit: records hold native pointers; the file's words keep their widths.
#pragma once

#include <cstddef>
#include <cstdint>

#include "lib/yy_1/yy.h"

struct Stream;
struct ProcessHeader;
struct VmValueCell;
struct DdDomain;
struct DdColumn;
struct HashTable;
struct ChoiceOption;

// Magic numbers of the layouts.
constexpr int FORM_MAGIC_CLASSIC = 014003;
constexpr int FORM_MAGIC_FAST_LAST = 015000;
constexpr int FORM_MAGIC_SECTIONED = 015001;
constexpr int FORM_MAGIC_MENU = 044003;

// Bytes of the header of the classic and fast layouts and of menu files.
constexpr int FORM_HEADER_SIZE = 56;
// The form record of a "form" section starts this far into the section.
constexpr int FORM_SECTION_SKIP = 62;

enum FormLayout : int32_t {
    FORM_LAYOUT_FAST = 0,
    FORM_LAYOUT_MENU = 1,
    FORM_LAYOUT_CLASSIC = 2,
    FORM_LAYOUT_SECTIONED = 3,
};

// FormRecord flags.
enum : uint8_t { FORM_FIRST = 0x1, FORM_LAST = 0x4 };
// FieldRecord record flags.
enum : uint8_t { FIELD_FIRST = 0x1, FIELD_END_OF_SEQUENCE = 0x2, FIELD_LAST = 0x4, FIELD_DELETED = 0x8 };

// Domain types of fields (the letters of the file in `key_words`).
enum FieldDomainType : uint8_t {
    FLD_BYTE = 1, FLD_INT = 2, FLD_LONG = 3, FLD_FLOAT = 4, FLD_DOUBLE = 5, FLD_STRING = 6,
    FLD_DATE = 7, FLD_DATE_LONG = 8, FLD_LONG9 = 9, FLD_LONG10 = 10, FLD_ENUM = 11, FLD_SET = 12,
    FLD_MBSTRING = 14,
};

struct SpecialSlot {
    uint8_t used, row, column, attr_high, attr_low, width;
};
constexpr int FORM_SPECIAL_SLOTS = 17;
// Slots of the special-item letters C, U, D, S, P and Y.
constexpr int FORM_SPECIAL_USED = 6;

constexpr int FIELD_DOMAIN_NAME_SIZE = 15;
constexpr int FIELD_FORMAT_ADDITION_SIZE = 4;
constexpr int FORM_NAME_SIZE = 17;
constexpr int FORM_CHOICE_MASK_SIZE = 16;

struct FieldRecord {
    FieldRecord *next, *previous;
    FieldRecord *copy_ring;
    FieldRecord *hash_link;            // chain of the form's field hash
    uint8_t row, column;
    const char *name;
    int16_t element;
    const char *description;
    char domain_name[FIELD_DOMAIN_NAME_SIZE];
    uint8_t input_field, input_field2;
    const char *input_condition_text;  // attr.inpc$
    YyExpression input_condition;
    const char *nowait;
    const char *default_text;          // attr.deflt$ as read
    YyExpression default_expression;
    const char *output_format;
    const char *format_addition_text;
    YyExpression format_addition_expression;
    int16_t min_length;
    uint8_t length_from_domain;
    int16_t max_length;
    uint8_t multi_occurrence, zoom_code;
    const char *zoom_session, *zoom_return;
    uint8_t display_or_print, wait;
    const char *message;
    uint8_t mgui, prop, display_length_from_domain;
    int16_t digits_after;
    const char *domain_message, *reference_path;
    uint8_t mandatory, start_position;
    int16_t tree16[5];                 // attrdf.grpi, .next, .chld, .pare, .col
    uint8_t tree8[17];                 // attrdf.fwup .. attrdf.frmn
    char type_letter, conversion, adjustment;
    const char *illegal, *legal;
    const char *range_text;            // attr.rang as read
    YyExpression range;
    int32_t divisor;
    const char *divisor_text;          // the fast layout's attr.divf$
    uint8_t rounding;
    const char *input_format;
    int32_t id, uniq;
    const char *enum_mask;
    int32_t search;
    int32_t bitset_mask;
    VmValueCell *variable;
    const DdDomain *domain;
    const DdColumn *column_dd;
    union {
        int32_t l;
        double d;
        char *text;
    } previous_value;
    uint8_t domain_type;
    uint8_t flags;                     // attr.flags; bit 1: the variable is an array
    uint8_t sequence, database;
    uint8_t cf, colour, echo;
    int16_t display_width;
    uint8_t tab, permission, current_key;
    uint8_t record_flags;
    uint8_t form_position;
    int16_t digits;
    char format_addition[FIELD_FORMAT_ADDITION_SIZE];
    int32_t copy_flag;
};

// The tab (sub-form) number of a field: attrdf.frmn.
inline uint8_t &field_tab_number(FieldRecord *f) { return f->tree8[16]; }

struct FormRecord {
    int32_t window;
    int32_t layout;                    // FormLayout
    int32_t extra_word;
    const char *description;
    const char *shde, *dsdo;
    const char *update_date, *version;
    SpecialSlot specials[FORM_SPECIAL_SLOTS];
    uint8_t form_type;                 // before reading: the position index
    uint8_t sequence;
    uint8_t occurrences;
    uint8_t horizontal;
    uint8_t map;
    uint8_t step;
    uint8_t box_on, box_type;
    uint8_t box_fg_active, box_bg_active, window_bg_active;
    uint8_t box_fg_inactive, box_bg_inactive, window_bg_inactive;
    uint8_t ocdb;
    int16_t height, width;
    int16_t row, column;
    uint16_t loaded;
    uint8_t sect_bytes[4];
    ChoiceOption *options;             // the form's own options (option block)
    int16_t *option_list;              // their numbers
    int32_t option_count;
    HashTable *field_hash;
    FieldRecord *first_field, *current_field;
    FieldRecord *fields;               // the array of the form's field records
    int32_t field_capacity;
    YyExpression choice_default;
    const char *choice_message, *choice_zoom_session;
    VmValueCell *choice_variable;
    unsigned char choice_mask[FORM_CHOICE_MASK_SIZE];
    uint8_t choice_row, choice_column, choice_dorp, choice_cf, choice_colour, choice_width, choice_zoom_code;
    void *saved_status;
    char name[FORM_NAME_SIZE];
    uint8_t number;
    uint8_t init;
    uint8_t flags;                     // FORM_FIRST, FORM_LAST
};

// One choice item of a menu page; the items of mgen_tbl fill it (the
// menu reader sets the positions and the flags).
struct MenuItem {
    const char *code;          // program or session code
    const char *menu_code;
    const char *extra;
    const char *label;
    uint8_t number;
    uint8_t row, number_column, text_column, text_width;
    uint8_t flags;             // 4: the last item of the page
    uint8_t position;          // position index given to what the item starts
    char kind;                 // 'p' program, 's' session, 'm' menu
    uint8_t attribute, colour;
};

// What a reader keeps of a file's header.
struct FormFileHeader {
    int32_t magic;
    int32_t rows, columns;             // the file's two words plus one
    int32_t form_block, fourth_block, choice_list, option_block;
    int32_t field_count;
    int32_t row, column;               // the pair of the position index
    // Sectioned layout only.
    int32_t section_count, entry_size;
    unsigned char *domain_data;        // the "doma" section, or null
    int32_t domain_size;
    int32_t domain_next;               // offset of the next domain record
};

// ------------------------------------------------------------------ items

enum ItemFlags : uint8_t {
    ITEM_FILE = 0x01,   // the item is in the file
    ITEM_G = 0x02,      // member -> attribute variable
    ITEM_P = 0x04,      // attribute variable -> working copy
    ITEM_A = 0x08,      // put.attrs: attribute variable -> record
    ITEM_S = 0x10,      // a copied field shares this text
};

struct ItemEntry {
    uint16_t offset;        // of the member in its record
    uint8_t type;           // 1 .. 9
    uint8_t flags;          // ItemFlags
    uint8_t size;           // bytes of a type-2 member
    const char *variable;   // the mirroring attribute variable, or null
};

struct ItemList {
    const ItemEntry *entries;
    int count;
};

extern const ItemList fgen_tbl;
extern const ItemList fgen_tbl_fast;
extern const ItemList fgen_tbl_sect;
extern const ItemList field_tbl;
extern const ItemList field_tbl_fast;
extern const ItemList field_tbl_sect;
extern const ItemList domain_tbl_sect;
extern const ItemList mgen_tbl;

// The predefined-variable number of an entry's variable (0 for none).
int item_variable_number(const ItemEntry *entry);

// Parses the items of list from data[0 .. size) into record. 0, or -1 when
// a text runs past the end of the block (the form is refused). Texts of
// type 1 are copied into memory of the current process.
int frm_parse_items(const ItemList *list, void *record, const unsigned char *data, int size);

// ------------------------------------------------------------------ readers

// Classic layout and menus: opens name, checks the magic for kind 'f' or
// 'm', fills form and header from the header and the form block (position
// pair of index, above 9 counting as 0). For a form it reads the choice
// list into memory of the process at *choice_list (header.choice_list
// bytes; null skips it), hands
// the option block to the form's option reader, creates the form window
// under the process's main window, draws the screen image and activates the
// window when first is set (else deactivates it). For a menu it copies the
// text records (four head bytes, the text, a zero byte) to *menu_area and
// moves it to the end of what was copied (menu_end bounds the area). The
// open stream at the first field record, or null after the failure was
// reported.
Stream *read_frm_header(const char *name, FormRecord *form, FormFileHeader *header, int kind, int index,
                        unsigned char **choice_list, int first, char **menu_area = nullptr,
                        char *menu_end = nullptr);
// Fast and sectioned layouts (kind 'f'): the stream at the first field
// record of the fast layout, or at the "flds" section of the sectioned one
// (its domain data read into header->domain_data, memory of the process).
// Sets the form's layout to 0 or 3.
Stream *read_fast_frm_header(const char *name, FormRecord *form, FormFileHeader *header, int kind, int index,
                             unsigned char **choice_list);

// The 8-byte head of a field record of the classic and fast layouts.
struct FieldHead {
    int16_t row, column;
    uint16_t length;        // of the data part, or a special item's attributes
    uint8_t width;
    char kind;              // 0, 'x' or a special-item letter
};
// 1 when a head was read, 0 at the end of the file.
int frm_read_field_head(Stream *stream, FieldHead *head);
// Puts a special item into its slot of the form; unknown letters are
// ignored. right_to_left: the user's language is written right to left.
void frm_special_item(FormRecord *form, const FieldHead *head, int right_to_left);

// ------------------------------------------------------------------ records

// Field list of a form after reading: links in array order, copy rings of
// one, copy flags 0.
void frm_build_field_list(FormRecord *form, int count);
FieldRecord *frm_next_in_list(FieldRecord *field);
FieldRecord *frm_prev_in_list(FieldRecord *field);
void frm_insert_after(FieldRecord *after, FieldRecord *field);
void frm_remove_field(FieldRecord *field);
void frm_join_copy_ring(FieldRecord *source, FieldRecord *copy);
// attr.uniq over all forms of the process, attr.id within each form.
void frm_renumber(ProcessHeader *process);
// The field by name (mode 1: the original of a copy, 2: the record found);
// form null means the current form. Null when none.
FieldRecord *frm_field_by_name(FormRecord *form, const char *name, int mode);
// Record <-> attribute variable transfers.
void frm_to_prog(FormRecord *form);
void fld_to_prog(FormRecord *form, FieldRecord *field);
void prog_to_fld(FormRecord *form, const FieldRecord *field, FieldRecord *copy, char *text_area, int area_size);
// A copy of field in memory of the process (texts duplicated unless S).
FieldRecord *frm_copy_field(FormRecord *form, const FieldRecord *field);

// The form records of a session from its forms field: one per 18-character
// entry ("f" and 14 characters from position 2, position index from the
// digit at 16 or the process's zoom position, map flag from the digit at
// 17). The number of forms, 0 for an empty field, -1 for a corrupt list
// (shorter than an entry; nothing made).
int frm_create_session_forms(ProcessHeader *process, const char *forms, int zoom_position);
// The process's forms: the array and its length.
FormRecord *frm_forms(ProcessHeader *process, int *count);
