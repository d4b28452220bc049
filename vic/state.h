// The compiler's global state record `vic` and its symbol records.
//
// Every phase of the compiler shares the one state record and the one symbol
// table: keywords, macros, names, labels, functions, constants, include
// records and file names are all `CompilerSymbol` records, found by name
// through one hash table of 1024 buckets. Only the first record of a name is
// in the hash table; later records of the same name share its text and hang
// behind it through `same_name`.
//
// This module holds the front end's part of the state (scanner, preprocessor
// and diagnostics fields) and the symbol operations they need; the parser and
// code generator add their own fields and operations.
//
// Invariants: `vic.text_write` always points into `vic.token_text`; the
// state is reset once per compile with `init_vic_struct`, which keeps the
// hash table (and so the keywords linked into it).
#pragma once

#include <cstddef>
#include <cstdint>

struct Stream;
struct HashTable;

// ----------------------------------------------------------------- flags

enum CompilerSymbolFlags : uint32_t {
    LONG = 0x1,
    DOUBLE = 0x2,
    STRING = 0x4,
    EXTERN = 0x8,
    ARRAY = 0x10,
    FIXED = 0x20,
    BASED = 0x40,
    ZSS_STRING = 0x80,
    COMMON = 0x100,
    FUNCTION = 0x200,
    DD_NAME = 0x400,
    KEYWORD = 0x800,
    COMBINED = 0x1000,
    CONSTANT = 0x2000,
    BOOL = 0x4000,
    MACRO = 0x8000,
    USED = 0x10000,
    DECLARED = 0x20000,
    TABLE = 0x40000,
    DOMA = 0x80000,
    STATIC = 0x100000,
    ENUM = 0x200000,
    BITSET = 0x400000,
    LABEL_NAME = 0x800000,
    OPTIONAL = 0x1000000,
    REF_TO_DLL = 0x2000000,
    WHERE_USED = 0x4000000,
    REF_ARG = 0x8000000,
    IDENT = 0x10000000,
    GLOBAL = 0x20000000,
    CONST_ARG = 0x40000000,
};

// Lookup classes of the scanner: ordinary names, and names where a label is expected.
inline constexpr uint32_t VIC_LOOKUP_NAMES = 0x10088a00;
inline constexpr uint32_t VIC_LOOKUP_LABELS = 0x808000;

// Token numbers the front end makes symbols of (the scanner's tables hold the rest).
enum VicSymbolToken : int32_t {
    TOK_NAME = 258,
    TOK_LABEL = 286,
    TOK_LONG_CONST = 292,
    TOK_DOUBLE_CONST = 293,
    TOK_STRING_CONST = 296,
    TOK_DOMAIN_NAME = 303,
    TOK_FUNCTION = 310,
    TOK_ENUM_CONST = 331,
    TOK_MACRO = 329,
    TOK_INCLUDE = 343,
};

// ---------------------------------------------------------------- records

struct CompilerSymbol {
    int32_t token;
    const char *name;            // shared by every record of one name
    uint16_t number;             // list position; operators: instruction code
    uint16_t number2;            // operators: second instruction code
    uint16_t dims;               // dimension count; a string constant has 1
    int32_t dim[4];              // sizes; macros and functions: min and max arguments;
                                 // a file-name constant: dim[3] is the no-warnings mark
    uint32_t flags;              // CompilerSymbolFlags
    void *body;                  // dictionary domain, or a macro's body
    const char *file;            // file name where the symbol was made
    int32_t std_include;         // macros: defined inside a standard include
    uint16_t line;               // line where the symbol was made
    int32_t offset;              // strings: offset in the string section; functions: code offset
    CompilerSymbol *owner;       // the function owning the symbol; null: global
    CompilerSymbol *next_param;
    void *locals;
    void *externals;
    CompilerSymbol *next;        // next of its numbered list
    CompilerSymbol *same_name;   // next record with the same name
    void *calls;
    CompilerSymbol *hash_next;   // next first-of-name record of the hash bucket
};

// One link of the simple lists (identification strings, functions to check).
struct VicListLink {
    void *value;
    VicListLink *next;
};

inline constexpr int VIC_HASH_BUCKETS = 1024;
inline constexpr int VIC_TOKEN_TEXT_SIZE = 4100;
inline constexpr int VIC_TEXT_LIMIT = 4093;      // longest text one token may hold
inline constexpr int VIC_MAX_INCLUDE_DIRS = 64;

// The front end's fields of the compiler state.
struct CompilerState {
    CompilerSymbol *global_scope;    // always null: the owner of global symbols
    CompilerSymbol *current_scope;   // the function being compiled, null outside functions
    CompilerSymbol *last_found;      // symbol of the scanner's last lookup
    CompilerSymbol *current_token;   // symbol of the current token
    CompilerSymbol *file_symbol;     // string constant holding the current file name
    uint32_t lookup_class;
    VicListLink *ident_tail, *ident_head;   // identification strings of the object
    VicListLink *dll_list;                  // library objects named with -d and "used dll"
    Stream *object_stream;                  // object being written; null when none is open

    char *include_list[VIC_MAX_INCLUDE_DIRS + 1];   // null-terminated search list
    int include_count;
    char include_text[2048];         // the texts the search list points into
    char std_include_path[256];      // path of "vic_vshell"
    char file_name[256];             // current file name (messages)
    char macro_name[256];            // macro being expanded (messages); empty: none
    char *read_pos;                  // scanner input
    char output_name[256];
    char source_name[256];
    char main_source_path[256];
    char whereused_file[128];
    char token_text[VIC_TOKEN_TEXT_SIZE];
    char *text_write;
    HashTable *hash;                 // 1024 buckets, first record of each name
    char variant[2];                 // variant digit and 0

    int32_t debug_switch, library_switch, transactions_switch, sticky_switch;
    int32_t error_count, warning_count, warnings_off_after_error, suppressed_count;
    int32_t continuation;            // joined lines; negative: pending line increments
    uint32_t parser_state;
    int32_t text_length;
    int32_t std_include;             // vic_pre: input lies inside a standard include
    uint16_t line;
    int32_t current_char;
    int32_t line_start;              // not 0 only for the first token of a line
    uint32_t warning_mask, whereused_mask;
    uint32_t options;
    int32_t tools_version;
    const char *context;             // context text shown in messages; null: none
    int32_t lookahead;               // the parser's lookahead token (set by the parser)
    int32_t lex_debug;               // 1 in vic_pre (token trace and preprocessed output)
    int32_t output_on;               // vic_pre -E1: preprocessed output is on
    int32_t last_line_shown;         // vic_pre: line and file of the last trace header
    const char *last_file_shown;
    const char *last_output_file;    // vic_pre -E: file of the last line marker
};

// Option bits of the options word.
enum VicOptionBits : uint32_t {
    VIC_OPT_LISTING = 0x1,
    VIC_OPT_DEBUG = 0x2,
    VIC_OPT_PROFILE = 0x4,
    VIC_OPT_TOKENS = 0x8,
    VIC_OPT_OBJECT = 0x10,
    VIC_OPT_SYMTAB = 0x20,
    VIC_OPT_PREPROC = 0x80,
    VIC_OPT_WHEREUSED = 0x400,
    VIC_OPT_WUFILE = 0x800,
    VIC_OPT_PREPROC_NOSTD = 0x1000,
};

extern CompilerState vic;

// Called by the scanner for every new ordinary name; non-zero makes it a
// function name (the parser installs it while a function body is read).
extern int (*vic_function_name_test)(const char *name);

// ------------------------------------------------------------- operations

void init_vic_struct();
CompilerSymbol *addsymbol(CompilerSymbol *owner, const char *name, uint32_t flags, int32_t token);
CompilerSymbol *addsymbol_pd(CompilerSymbol *owner, const char *name, uint32_t flags,
                             int32_t token, CompilerSymbol *first);
CompilerSymbol *copy_symbol(CompilerSymbol *owner, CompilerSymbol *symbol);
CompilerSymbol *constant(const char *text, int32_t token);
// First record of the name in the hash table, or null.
CompilerSymbol *vic_hash_first(const char *name);
// Links a record whose name is its own into the hash table (keywords).
void vic_hash_link(CompilerSymbol *symbol);
// Removes one record (a macro) from the table and its same-name chain.
void vic_unlink_symbol(CompilerSymbol *symbol);
CompilerSymbol *lookflags(CompilerSymbol *owner, const char *name, uint32_t flags);
CompilerSymbol *lookflags_pd(CompilerSymbol *owner, CompilerSymbol *first, uint32_t flags);
CompilerSymbol *looktoken(CompilerSymbol *owner, const char *name, int32_t token);
CompilerSymbol *looktoken_pd(CompilerSymbol *owner, CompilerSymbol *first, int32_t token);
void add_ident_list2(const char *text);
void add_dll_list(const char *name);
int vic_strcmp(const char *a, const char *b);
void *vic_malloc(size_t n);
