// The compiler's global state record `vic` and its symbol records.
//
// Every phase of the compiler shares the one state record and the one symbol
// table: keywords, macros, names, labels, functions, constants, include
// records and file names are all `CompilerSymbol` records, found by name
// through one hash table of 1024 buckets. Only the first record of a name is
// in the hash table; later records of the same name share its text and hang
// behind it through `same_name`.
//
// Beside the chains the module keeps an owner index: for every chain and
// owner, that owner's records of the chain in chain order. The lookups by
// owner (`lookflags_pd`, `looktoken_pd`, `vic_owner_first`, `vic_owner_next`)
// read it, so their cost does not grow with the number of functions using
// the name. Hence a linked record's owner changes only through
// `vic_set_owner`, and records enter and leave chains only through this
// module. With the environment variable VIC_LOOKUP_CHECK set (not "0") every
// lookup is compared with the walk along the chain, and a difference is fatal.
//
// The module also owns the seven numbered lists that become the object's
// sections (symbols, functions, global functions, labels, strings, doubles,
// domains), the object buffers, the symbol-table dump of -s and the table of
// attribute combinations used to store symbol flags in objects.
//
// Invariants: `vic.text_write` always points into `vic.token_text`; the
// state is reset once per compile with `init_vic_struct`, which keeps the
// hash table (and so the keywords linked into it).
#pragma once

#include <cstddef>
#include <cstdint>

struct Stream;
struct HashTable;
struct DdDomain;
struct DdColumn;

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

// The fields are ordered so that the record has no padding holes: a
// compile makes thousands of them.
struct CompilerSymbol {
    int32_t token;
    uint32_t flags;              // CompilerSymbolFlags
    const char *name;            // shared by every record of one name
    uint16_t number;             // list position; operators: instruction code
    uint16_t number2;            // operators: second instruction code
    uint16_t dims;               // dimension count; a string constant has 1
    int32_t dim[4];              // sizes; macros and functions: min and max arguments;
                                 // a file-name constant: dim[3] is the no-warnings mark
    int32_t std_include;         // macros: defined inside a standard include
    uint32_t line;               // line where the symbol was made
    int32_t offset;              // strings: offset in the string section; functions: code offset
    uint32_t chain_generation;   // owner index: symbol table the record was linked into
    void *body;                  // dictionary domain, or a macro's body
    const char *file;            // file name where the symbol was made
    CompilerSymbol *owner;       // the function owning the symbol; null: global
    CompilerSymbol *next_param;
    void *locals;
    void *externals;
    CompilerSymbol *next;        // next of its numbered list
    CompilerSymbol *same_name;   // next record with the same name
    void *calls;
    CompilerSymbol *hash_next;   // next first-of-name record of the hash bucket
    // The owner index's part of a record linked into a same-name chain
    // (state.cpp alone reads and writes these, chain_generation above too).
    void *chain;                 // the chain's index record; null: not linked
    int64_t chain_rank;          // grows strictly along the chain
};
static_assert(sizeof(CompilerSymbol) == 152, "a hole in the symbol record");

// One link of the simple lists (identification strings, functions to check).
struct VicListLink {
    void *value;
    VicListLink *next;
};

inline constexpr int VIC_HASH_BUCKETS = 1024;
inline constexpr int VIC_TOKEN_TEXT_SIZE = 4100;
inline constexpr int VIC_TEXT_LIMIT = 4093;      // longest text one token may hold
inline constexpr int VIC_MAX_INCLUDE_DIRS = 64;
inline constexpr int VIC_MAX_SYMBOLS = 32767;
inline constexpr int VIC_WHERE_USED_BUCKETS = 512;
inline constexpr int VIC_CODE_BUFFER_SIZE = 112640;
inline constexpr int VIC_CODE_BUFFER_SIZE_DEBUG = 191488;
inline constexpr int VIC_SQL_BUFFER_SIZE = 8192;
inline constexpr int VIC_MAX_OBJECT_FLAGS = 256;

// The numbered lists, in the order of the state's list heads and tails.
enum VicListKind : int {
    VIC_LIST_SYMBOL, VIC_LIST_FUNCTION, VIC_LIST_GLOB_FUN, VIC_LIST_LABEL,
    VIC_LIST_STRING, VIC_LIST_DOUBLE, VIC_LIST_DOMAIN, VIC_LIST_COUNT
};

// Parser state bit: the object's start-up code is emitted.
inline constexpr uint32_t VIC_PS_OBJECT_INITIALISED = 0x20;

// The front end's fields of the compiler state.
struct CompilerState {
    CompilerSymbol *list_tail[VIC_LIST_COUNT];   // last record of each numbered list
    CompilerSymbol *list_head[VIC_LIST_COUNT];   // first record of each numbered list
    CompilerSymbol *global_scope;    // always null: the owner of global symbols
    CompilerSymbol *current_scope;   // the function being compiled, null outside functions
    CompilerSymbol *last_found;      // symbol of the scanner's last lookup
    CompilerSymbol *current_token;   // symbol of the current token
    CompilerSymbol *file_symbol;     // string constant holding the current file name
    CompilerSymbol *main_function;   // symbol of "main"
    VicListLink *funlist_tail, *funlist_head;   // functions whose use is tested at the end
    int32_t indexed;                 // symbol and function lists have index arrays
    uint32_t lookup_class;
    VicListLink *ident_tail, *ident_head;   // identification strings of the object
    VicListLink *dll_list;                  // library objects named with -d and "used dll"
    Stream *object_stream;                  // object being written; null when none is open
    unsigned char *code_write;              // code write position inside the code buffer
    unsigned char *code_buffer;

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
    void *where_used_table;          // 512 buckets (made with -u)
    char variant[2];                 // variant digit and 0
    int32_t input_function, output_function;   // numbers of "#input", "#output"
    int32_t file_string_offset;      // offset of the current file name in the strings

    int32_t debug_switch, library_switch, transactions_switch, sticky_switch;
    int32_t error_count, warning_count, warnings_off_after_error, suppressed_count;
    int32_t continuation;            // joined lines; negative: pending line increments
    uint32_t parser_state;
    int32_t text_length;
    int32_t std_include;             // vic_pre: input lies inside a standard include
    uint32_t line;
    int32_t current_char;
    int32_t line_start;              // not 0 only for the first token of a line
    uint32_t warning_mask, whereused_mask;
    int32_t code_buffer_size;
    uint32_t options;
    unsigned char *companion_buffer;       // twice the code buffer's size
    CompilerSymbol **symbol_index;         // index arrays of the optimiser
    CompilerSymbol **function_index;
    int32_t tools_version;
    const char *context;             // context text shown in messages; null: none
    int32_t lookahead;               // the parser's lookahead token (set by the parser)
    int32_t lex_debug;               // 1 in vic_pre (token trace and preprocessed output)
    int32_t output_on;               // vic_pre -E1: preprocessed output is on
    uint32_t last_line_shown;        // vic_pre: line and file of the last trace header
    const char *last_file_shown;
    const char *last_output_file;    // vic_pre -E: file of the last line marker

    // Declarations: the flags and domain of the declaration being read.
    uint32_t decl_flags;
    const DdDomain *decl_domain;
    int32_t decl_storage;            // storage-class token of the declaration (0 none)
    // Embedded SQL: text buffer and the numbers of the query built-ins.
    char *sql_buffer;
    int32_t sql_functions[7];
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
// `first` is the name's first record as vic_hash_first gives it (null: the
// name has none yet), which the caller has just looked up.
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
// Gives a record a new owner (the owner index follows).
void vic_set_owner(CompilerSymbol *symbol, CompilerSymbol *owner);
// The first record of `owner` at or after `from` along the same-name chain,
// and the next record with the owner of `symbol` after it; null when none.
CompilerSymbol *vic_owner_first(CompilerSymbol *from, const CompilerSymbol *owner);
CompilerSymbol *vic_owner_next(CompilerSymbol *symbol);
void add_ident_list2(const char *text);
// The library-object node of the name, appended when new; null (after the
// error "add_dll_list") for a missing or empty name.
VicListLink *add_dll_list(const char *name);
int vic_strcmp(const char *a, const char *b);
void *vic_malloc(size_t n);

// Start of a compile's symbol table, object buffers and start-up code.
void vic_init_symtab();
void allocate_object_buffers();
void init_object();
void init_sql();
// The start-up code of the object (the function calls and the exit) is
// emitted by the code generator through this pointer; null emits nothing.
extern void (*vic_emit_startup_code)(int call_initialize);

CompilerSymbol *lookfunction(const char *name);
const DdDomain *search_domain(const char *name);

// Numbered lists.
void add_symbol_list(CompilerSymbol *symbol);
void add_fun_list(CompilerSymbol *symbol);
void add_glob_fun_list(CompilerSymbol *symbol);
void add_label_list(CompilerSymbol *symbol);
void add_str_list(CompilerSymbol *symbol);
void add_dbl_list(CompilerSymbol *symbol);
void add_doma_list(CompilerSymbol *symbol);
void add_ident_list(CompilerSymbol *symbol);
void add_funlist_list(CompilerSymbol *function);
void add_fun_arg(CompilerSymbol *function, CompilerSymbol *previous, CompilerSymbol *parameter);
void add_fun_local(CompilerSymbol *function, CompilerSymbol *symbol);
void add_fun_extern(CompilerSymbol *function, CompilerSymbol *symbol);
// Records that `caller` calls `callee` (its calls list).
void add_fun_call(CompilerSymbol *caller, CompilerSymbol *callee);

CompilerSymbol *search(int number, CompilerSymbol *list);
CompilerSymbol *get_sym(int number, CompilerSymbol *list);
CompilerSymbol *search_str(int32_t offset, CompilerSymbol *list);
CompilerSymbol *search_off(int32_t offset, CompilerSymbol *list);
const char *search_dll(uint32_t number);

uint32_t vicflag_of_column(const DdColumn *column);
uint32_t vicflag_of_domain(const DdDomain *domain);
const char *date_to_str(int32_t date);

// Symbol-table dump (-s).
void print_symtab();
void do_pr_symbol(const CompilerSymbol *symbol);
// The compiler's flag names (its symbol flags, not the VM's cell flags):
// kept in the compiler's namespace, so that the VM's print_flags of the same
// name stays the only global one.
namespace vicc {
const char *print_flags(uint32_t flags);
}
using vicc::print_flags;

// Attribute combinations stored in objects.
extern uint32_t b_flags[VIC_MAX_OBJECT_FLAGS];
extern int b_flags_count;
int add_object_flag(uint32_t mask, uint32_t exclude, uint32_t extra);
