// The data dictionary: the model of tables, columns, keys and domains read
// from the dictionary dumps, the lookups over it, the row-buffer operations
// on keys, columns and defaults, and the table definitions that say which
// driver servers serve a table.
//
// Invariants:
//  - the model is built lazily by lookups and never changed afterwards; all
//    its memory comes from the dictionary's own pool and lives until the
//    process ends (only a table of a failed load is dropped again);
//  - columns of a table and domains of a list are sorted by name, so every
//    lookup is a binary search;
//  - loaded tables and domain lists carry the mode bits (0x0C) they were
//    read in: current and ".new" generations coexist in the caches.
//
// In memory a domain keeps its convert character, divide factor and
// enumeration languages in separate fields (not one shared word), and
// enumeration counts are wider than a byte.
#pragma once

#include <cstddef>
#include <cstdint>

// ------------------------------------------------------------------ the model

enum DdType : uint8_t {
    DD_BYTE = 1, DD_INT = 2, DD_LONG = 3, DD_FLOAT = 4, DD_DOUBLE = 5, DD_STRING = 6,
    DD_DATE = 7, DD_TIME = 8, DD_UTC = 9, DD_LONG2 = 10, DD_ENUM = 11, DD_SET = 12,
    DD_COMBINED = 13, DD_MBSTRING = 14,
};

// Column flags.
enum : uint8_t {
    DD_F_ARRAY = 0x01, DD_F_REQUIRED = 0x02, DD_F_PART = 0x04, DD_F_REFERENCE = 0x08,
    DD_F_REF_PART = 0x10, DD_F_HIDDEN = 0x20, DD_F_INDEX = 0x40, DD_F_AUDIT = 0x80,
};

struct DdEnumValue {
    const char *keyword;
    const char *text;
    int32_t value;          // sets: the bit mask; enumerations: the number
};

struct DdEnumLanguage {
    DdEnumLanguage *next;
    DdEnumValue *values;
    int longest;            // longest text length
    int count;              // number of values
    char language;
};

struct DdDomain {
    const char *name;       // without the package code (at most 12 characters)
    uint8_t type;
    int16_t length;
    char adjust;
    uint8_t digits_before;
    uint8_t digits_after;
    uint8_t rn_number;
    uint16_t p_number;
    char convert;           // types 6 and 14
    int32_t divide;         // other plain types
    DdEnumLanguage *languages;   // types 11 and 12
    void *range;            // compiled range expression, or null
    const char *attributes; // five zero-terminated texts
};

struct DdDomainList {
    char package[3];
    DdDomain *domains;      // sorted by name
    uint16_t count;
    uint8_t mode;
};

struct DdColumn {
    char name[21];          // table name, ".", column part
    uint8_t type;
    uint16_t length;        // bytes of all elements (combined: of its parts)
    uint8_t elements;       // array depth, 1 for a scalar
    const DdDomain *domain; // plain columns
    uint16_t offset;
    uint8_t flags;
    DdColumn **parts;       // combined and index columns: zero-terminated
};

struct DdKey {
    DdColumn **parts;
    uint8_t number;
    uint8_t active;
    uint8_t duplicates;
};

struct DdTable;

struct DdFromRef {
    DdColumn *column;
    DdTable *table;
    char column_name[18];
    char ref_name[18];
    char error_text[14];
    uint16_t mode;
};

struct DdToRef {
    char column_name[18];
    uint16_t mode;
};

struct DdTable {
    DdColumn *columns;
    DdColumn *key_column;
    DdKey *keys;
    uint16_t *relations;
    DdColumn *refcnt_u;
    DdColumn *refcnt_d;
    uint16_t *audit_ranges;     // (offset, length) pairs, ending in length 0
    char refuse_update[14];
    char refuse_delete[14];
    unsigned char *default_row; // int_len bytes
    DdFromRef *from_refs;
    DdToRef *to_refs;
    char name[9];
    uint16_t real_len;
    uint16_t int_len;
    uint16_t column_count;
    uint16_t from_count;
    uint16_t to_count;
    uint8_t key_count;
    uint8_t mode;
    DdColumn **sequence;
};

struct DdTableNode {
    DdTable *table;
    int reserved;
    DdFromRef **to_entries;     // one per to-reference
};

// A table dump in shared memory: the table, the domain lists its columns
// were read with (null-terminated) and the next stored generation of the
// same file. Its pointers are native: every process maps the area at the
// same address.
struct DdShmTableNode {
    DdTable *table;
    DdDomainList **lists;
    DdShmTableNode *next;
};
inline constexpr int DD_SHM_MAX_LISTS = 151;

// Limits of a dump.
inline constexpr int DD_MAX_ROW = 3072;
inline constexpr int DD_MAX_KEY = 247;
inline constexpr int DD_LINE = 8191;

// ------------------------------------------------------------- dictionary info

enum : int {
    DD_LOCAL = 1, DD_GLOBAL = 2, DD_NEW = 0x04, DD_CURRENT = 0x08, DD_WITH_REFS = 0x10,
    // The bits of the mode a loaded table or domain list carries: which
    // generation of the dumps it was read from.
    DD_GENERATION = DD_NEW | DD_CURRENT,
};

typedef void *(*DdAllocator)(size_t size);

struct DdInfoImpl;
struct dd_info_t {
    int mode;
    int new_read;               // new dumps were read
    const char *empty;
    const char *empty_attributes;
    DdAllocator allocate;
    DdInfoImpl *impl;
};
extern dd_info_t dd_info;

void init_local_dd(void);
void init_global_dd(DdAllocator allocator);
void init_dd_mode(int mode);
int get_dd_mode(void);

// ------------------------------------------------------------------- lookups

DdTable *ddtable(const char *name);
DdTable *ddtable_local(const char *name);
DdTableNode *local_ddtable(const char *name);
DdTable *ddtable_from_columnname(const char *column);
char *ddtablename_from_columnname(const char *column, char *out);
char *ddtablename_from_column(const DdColumn *column, char *out);
DdColumn *ddcolumn(const char *name);
DdColumn *ddcolumn_by_ddtable(const DdTable *table, const char *part);
int check_syntax_column_name(const char *name);
DdFromRef *ddfrom_ref(const char *column);
DdToRef *ddto_ref_list(const char *table, int *count);

DdDomainList *read_domain_list(const char *package);
DdDomainList *dddomain_list(const char *package);
DdDomain *dddomain(const char *name);
const DdDomain *dddomain_with_read(const char *name);
DdDomainList *dddomain_list_from_domain(const DdDomain *domain);
char *dddomainname_from_domain(const DdDomain *domain, char *out);
void unlink_domain_list(const char *package);
void extract_dom_attributes(const DdDomain *domain, const char *out[5]);
const char *concat_dom_attrs(const char *legal, const char *illegal, const char *output,
                             const char *input, const char *error);

// Counts dump lines from the stream's position, which is restored.
struct Stream;
int count_items(Stream *stream, const char *pattern);
int read_doma_geg(Stream *stream, DdDomain *domains);

const char *qpdDDGetEnv(void);

// The shared-memory loader's readers (after init_global_dd): one dump of
// the list file, opened as "{package=%s}F_BRDD:%s". 0 added, 1 replaced an
// older entry, 2 already present and valid, -1 not loaded (a ".new" name,
// no such dump, unreadable file state or a damaged dump), -2 the entry could
// not be stored.
int read_dd_table_in_sds(const char *package, const char *file);
int read_dd_domain_list_in_sds(const char *package, const char *file);
// The domain list stored in the static object directory by package and name.
int qpdrLoadPDomainList(const char *package, const char *file);

// Enumerations and sets.
DdEnumLanguage *get_enum_def(const DdDomain *domain, int language);
int get_enum_descr(const DdDomain *domain, int32_t value, int language, char *out);
int32_t get_enum_const(const DdDomain *domain, const char *text, const char *allowed);
int32_t enum_keyw_const(const DdDomain *domain, const char *keyword);
DdDomain *dddomain_from_enum_keyw(const char *text, int32_t *value);
void get_enum_minmax(const DdDomain *domain, int32_t *min, int32_t *max);

// The caches, for listings: each cached table node or domain list (in no
// particular order) handed to visit; the number visited, or -1 when the
// dictionary was never set up.
int dd_loop_tables(void (*visit)(const DdTableNode *node, void *arg), void *arg);
int dd_loop_domain_lists(void (*visit)(const DdDomainList *list, void *arg), void *arg);

// Columns, lists and keys.
DdColumn **sort_columns_by_offset(const DdTable *table, DdColumn **out);
DdColumn **list_index_columns(const DdTable *table, int key, DdColumn **out);
DdColumn **list_column_columns(const DdColumn *column, DdColumn **out);
DdColumn **list_all_columns(DdColumn **out, DdColumn *const *list);
int get_nr_columns(DdColumn *const *list);
DdKey *key_desc(const DdTable *table, int number);
DdColumn **search_key_parts(const DdTable *table, int number);
int is_key_part(DdColumn *const *parts, const DdColumn *column);
int vdb_max_key_size_of_table(const DdTable *table);
int _vdb_key_size(const DdKey *key);
void vdb_extract_key(unsigned char *out, const unsigned char *row, const DdKey *key);
void vdb_extract_cols(unsigned char *out, const unsigned char *row, DdColumn *const *list);
unsigned char *vdb_extract_n_cols(unsigned char *out, const unsigned char *row,
                                  DdColumn *const *list, int n);
void vdb_fill_key(unsigned char *row, const unsigned char *bytes, const DdKey *key);
void vdb_fill_cols(unsigned char *row, const unsigned char *bytes, DdColumn *const *list);
const unsigned char *vdb_fill_n_cols(unsigned char *row, const unsigned char *bytes,
                                     DdColumn *const *list, int n);
int vdb_compare_key(const unsigned char *a, const unsigned char *b, const DdKey *key);
int vdb_compare_cols(const unsigned char *a, const unsigned char *b, DdColumn *const *list);
int compare_column(const unsigned char *a, const unsigned char *b, const DdColumn *column);
int vdb_compare_key_in_row(const unsigned char *a, const unsigned char *b, const DdKey *key);

// The hidden columns behind a table's data (at real_len): the 4-byte
// delayed-lock id and the 2-byte company, most significant byte first.
int get_dlock_from_row(const DdTable *table, const unsigned char *row);
void put_dlock_in_row(const DdTable *table, unsigned char *row, int id);
int get_compnr_from_row(const DdTable *table, const unsigned char *row);
void put_compnr_in_row(const DdTable *table, unsigned char *row, int compnr);

// Defaults.
void fill_default(const DdColumn *column, unsigned char *row, const char *text);
char *defa_domain(const DdTable *table, const DdColumn *column, char *out);
void fill_default_row(const DdTable *table, unsigned char *row);

// References: the chain of from-references that leads from table to the
// table of target; -1 when a hop has no route.
int ref_route(const DdTable *table, const DdColumn *target, DdColumn *const *via,
              DdFromRef **route, int first, int depth);

// ---------------------------------------------------------- table definitions

enum : int {
    SRV_AUDIT = 8, SRV_DRIVER = 16, SRV_REMOTE = 32, SRV_TYPE_MASK = 0x3F,
    SRV_OTHER_HOST = 0x40, SRV_READ_DRIVER = 0x200, SRV_UNREADABLE = 0x400,
};

struct TabledefFile;

struct DbServerSpec {
    int flags;
    char *driver;           // driver name, or "host!driver"; type 32: the host
    char *specs;            // null for type 32
    TabledefFile *remote;   // type 32, read on first use
    DbServerSpec *next;
};

struct ServerLink {
    DbServerSpec *spec;
    ServerLink *next;           // "&"
    ServerLink *alternative;    // "|"
};

struct TabledefEntry {
    char *tables;
    char *companies;
    ServerLink *servers;
    TabledefEntry *next;
};

inline constexpr int TABLEDEF_MAX_SERVERS = 10;

struct DbServerList {
    uint16_t count;
    ServerLink *link[TABLEDEF_MAX_SERVERS];
};

int client_get_tabledef(const char *table, int company, DbServerList *out);
ServerLink *read_driver_for_table(const char *table, int company);
DbServerSpec *get_dbc_read_driver(const char *table, int company);
int get_audit_hosts(const char *table, int company, char *out, size_t size);
DbServerSpec *table_fixed_driver(const char *table);
int specify_server(const char *server);
int table_in_driver(const char *table, const DbServerSpec *spec);
int compare_single_spec(const ServerLink *a, const ServerLink *b);
int server_vdb_type(const DbServerSpec *spec);
void dump_server_list(void);
