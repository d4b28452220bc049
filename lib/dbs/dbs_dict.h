// The driver dictionary: the driver's own picture of a table for one
// logical company, built from the client's DD_INFO_TABLE request.
//
// Building maps every logical column of the client's dictionary onto the
// columns of the database system: long strings are split over several DBMS
// columns, arrays become one column per element or one compressed raw
// column, hashed indexes get hash columns behind the real columns, and
// capability bits add pseudo columns behind those. The module also finds a
// dictionary by table and company (copying one of another company that
// shares the definition), chooses search keys, and compares, extracts and
// copies key and column values in row buffers.
//
// Invariants:
//  - a dictionary lives in the server's memory group for the life of the
//    process (or until the server detaches); a later build for the same key
//    is found first, and a build that fails is never left to be found;
//  - `base_columns` is sorted by name in the order `search_column` compares
//    (first byte as a signed char, then strcmp);
//  - every index part and every base-column pointer points into `columns`.
#pragma once

#include <cstddef>
#include <cstdint>

#include "lib/dbs/dbs.h"

struct DbsTableDD;

// ---------------------------------------------------------------- DBMS types
enum DbsType : uint8_t {
    DBS_T_BYTE = 1, DBS_T_SHORT = 2, DBS_T_LONG = 3, DBS_T_FLOAT = 4, DBS_T_DOUBLE = 5, DBS_T_STRING = 6,
    DBS_T_DATE = 7, DBS_T_RAW = 8, DBS_T_ZSTRING = 9, DBS_T_ROWID = 10, DBS_T_SEQ = 11, DBS_T_TIME = 12,
};

// DbsColumn flags.
enum : uint16_t {
    DBS_C_ARRAY = 0x0001, DBS_C_SPLIT = 0x0002, DBS_C_COMPRESSED = 0x0004, DBS_C_CONTINUED = 0x0008,
    DBS_C_HASH = 0x0010, DBS_C_HASH2 = 0x0020, DBS_C_BASE = 0x0040, DBS_C_PSEUDO = 0x0080,
    DBS_C_KEY_PART = 0x0100, DBS_C_HASH_INPUT = 0x0200, DBS_C_FLAG80 = 0x1000, DBS_C_PRIMARY = 0x2000,
    DBS_C_BINARY = 0x4000,
};

// Dictionary state bits.
enum : uint32_t {
    REFERENCES_COMPLETE = 0x1, REFERENCES_COMPLETE_FOR_UPDATE = 0x2, ASKED_ALL_REFERENCES = 0x4,
};

// One DBMS column.
struct DbsColumn {
    char name[9];                 // the logical column name
    uint8_t type;                 // DbsType
    uint8_t row_type;             // dictionary type folded by dbs_map_vdb_type
    uint8_t depth;
    uint8_t digits_before;
    uint8_t digits_after;
    uint8_t element_type;
    uint16_t size;
    uint16_t offset;
    uint16_t element;             // element number, element size or index number
    uint16_t flags;
    uint16_t dbms_length;         // filled by the layer's map_column
    uint16_t dbms_offset;
    int32_t dbms_type_code;
    char *dbms_name;              // `name` itself when equal, else dbms_name_buf
    char dbms_name_buf[24];
};

struct DbsHashInfo {
    DbsColumn *hash_column;
    DbsColumn *hash_column2;
    DbsColumn **primary_parts;    // duplicates-allowed indexes only
    int32_t key_hash_size;
    int32_t primary_hash_size;
    int32_t primary_part_count;
};

struct DbsUniqueInfo {
    DbsColumn **columns;
    int32_t count;
};

struct DbsIndex {
    void *key_info;               // DbsHashInfo (hashed) or DbsUniqueInfo (duplicates) or null
    DbsColumn **parts;            // every DBMS column of each key column, in key order
    uint32_t options;
    uint16_t dbms_key_length;
    uint16_t part_count;
    uint8_t reserved[8];
    uint8_t number;
    uint8_t duplicates;
    uint8_t status;
};

struct DbsCombinedColumn {
    char name[12];
    int32_t part_count;
    DbsColumn **parts;
};

struct DbsColumnRelation {
    DbsColumn **columns;
    int32_t count;
};

struct DbsToReference {
    char *table;                  // the referencing table
    void *key_column;             // DbsColumn (kind 1) or DbsCombinedColumn (kind 2)
    DbsTableDD *dictionary;       // of the referencing table, once resolved
    uint16_t flags;
    uint8_t kind;                 // 1 single, 2 combined, 3 not resolved
};

struct DbsFromReference {
    void *column;                 // this table's DbsColumn or DbsCombinedColumn
    char *referenced;             // "table.column"
    void *referenced_column;
    DbsTableDD *dictionary;
    uint16_t flags;
    uint8_t kind;
};

// 67 32-bit words filled by the layer's get_dd_storage: word 1 the table's
// index options, words 2..65 those of indexes 1..64, word 66 the refresh time.
struct DbsStorageInfo {
    uint32_t words[67];
};
static_assert(sizeof(DbsStorageInfo) == 268, "storage information is 67 words");

struct DbsTableDD {
    DbsTableDD *hash_link;
    char key[12];                 // "%s%03d": table name and company
    char table[9];
    uint8_t reference_mode;
    uint16_t row_length;
    DbsColumn *columns;
    DbsCombinedColumn *combined;
    DbsColumn **base_columns;
    DbsColumn *refcntd;
    DbsColumn *refcntu;
    DbsIndex *indexes;
    DbsColumnRelation *relations;
    DbsColumn **float_columns;
    DbsToReference *to_refs;
    DbsFromReference *from_refs;
    uint16_t *float_key_list;     // positions in base_columns, ended by 0xFFFF
    uint16_t *float_rest_list;
    uint16_t column_count, combined_count, index_count, relation_count, float_count, base_count;
    uint16_t real_count, hash_count, pseudo_count, to_count, from_count;
    int32_t copy_word;
    int32_t mal_id;
    uint32_t state;
    char *owner;
    int16_t logical_company;
    int16_t logical_count;
    int16_t *logical_companies;
    int16_t physical_company;
    char *mapped_physical_name;
    void *dbms_private;
    int32_t unused;
    char *physical_name;
    uint32_t table_options;
    uint32_t refresh_time;
    DbsAttachedTable *attached;   // the sessions' attachments of this dictionary
};

// ---------------------------------------------------------------- the request
// The DD_INFO_TABLE payload as the reader keeps it.
inline constexpr int DBS_DD_NAME_MAX = 8;
inline constexpr int DBS_DD_PARTS_MAX = 32;
inline constexpr int DBS_DD_REF_NAME_MAX = 17;

struct DbsDDColumnRecord {
    char name[9];
    uint16_t size, offset;
    uint8_t type, flags, depth, digits_before, digits_after;
};
struct DbsDDCombinedRecord {
    char name[9];
    char prefix[10];              // "%s." of the table name
    uint16_t part_count;
    uint16_t parts[DBS_DD_PARTS_MAX];
};
struct DbsDDIndexRecord {
    uint8_t number, duplicates, active;
    uint16_t part_count;
    uint16_t parts[DBS_DD_PARTS_MAX];
};
struct DbsDDReferenceRecord {
    char table[DBS_DD_REF_NAME_MAX + 1];
    uint16_t mode;
};
struct DbsDDCounterRecord {
    char table[DBS_DD_REF_NAME_MAX + 1];
    char second[DBS_DD_REF_NAME_MAX + 1];
    uint16_t value;
};

struct DbsDDInfoRequest {
    char table[9];
    uint16_t column_count;        // C
    uint16_t combined_count;      // M
    uint16_t index_count;         // K
    uint16_t relation_words;      // R
    uint16_t company;
    uint16_t reference_count;     // F
    uint16_t counter_count;       // T
    uint16_t reference_flags;
    DbsDDColumnRecord *columns;
    DbsDDCombinedRecord *combined;
    DbsDDIndexRecord *indexes;
    uint16_t *relations;
    DbsDDReferenceRecord *references;
    DbsDDCounterRecord *counters;
};

// ---------------------------------------------------------------- interfaces
DbsTableDD *dbs_handle_ddinfo(DbsSession *session, DbsDDInfoRequest *request);
DbsTableDD *search_or_create_dd(const char *table, int company);
int dbs_dd_duplicate(DbsTableDD *dictionary);
DbsTableDD *get_copy_dd(DbsTableDD *dictionary, int company);
int dbms_dup_dd(DbsTableDD *old_dd, DbsTableDD *new_dd);

DbsColumn *search_column(const DbsTableDD *dictionary, const char *name);
DbsIndex *search_index(const DbsTableDD *dictionary, int number);
DbsCombinedColumn *search_combined(const DbsTableDD *dictionary, const char *name);
int is_dupl_index(const DbsTableDD *dictionary, int number);

int get_column_size(const DbsColumn *column);
int get_base_column_size(const DbsColumn *column);
int get_array_element_detail(const DbsColumn *column, int element, int *offset, int *size);
int list_base_columns(DbsColumn **out, DbsColumn *const *parts, int count);

int get_srch_key(const DbsTableDD *dictionary, DbsColumn *const *columns, int *mode, int *matched,
                 DbsIndex **index);
int get_index_mode(const DbsIndex *index, DbsColumn *const *columns, int count);

int dbs_compare_cols(const unsigned char *a, const unsigned char *b, DbsColumn *const *parts, int count);
int dbs_compare_key(const unsigned char *a, const unsigned char *b, const DbsIndex *index);
int dbs_base_column_compare(int mode, const unsigned char *a, const unsigned char *b, DbsColumn *const *columns,
                            int count);
int dbs_data_compare(int mode, const unsigned char *a, const unsigned char *b, int type, int size, int digits);
int dbs_floatingpoint_compare(const DbsColumn *column, const unsigned char *a, const unsigned char *b, int *size);

unsigned char *dbs_extract_key(unsigned char *out, const unsigned char *row, const DbsIndex *index);
unsigned char *dbs_extract_cols(unsigned char *out, const unsigned char *row, DbsColumn *const *columns, int count);
void dbs_set_key(unsigned char *row, const unsigned char *packed, const DbsIndex *index);
void dbs_set_cols(unsigned char *row, const unsigned char *packed, DbsColumn *const *columns, int count);
void dbs_key_copy(unsigned char *to, const unsigned char *from, const DbsIndex *index);
void dbs_base_column_copy(unsigned char *to, const unsigned char *from, const DbsColumn *column);
int dbs_chk_key_filled(DbsColumn *const *parts, const unsigned char *packed, int count);
int dbs_max_key_size(const DbsTableDD *dictionary, int *longest_key, int *longest_dbms_key);
// The packed size of an index key (what dbs_extract_key writes).
int dbs_key_size(const DbsIndex *index);

int column_contains_binary_data(const char *table, const char *column);
// Forgets the binary-column list read so far (tests and a changed root).
void dbs_reset_binary_columns(void);
int check_dd_references_complete_for_update(DbsTableDD *dictionary);
int dbs_compare_dd(DbsSession *session, DbsDDInfoRequest *request, const DbsTableDD *dictionary);

// Float and double columns between the client's float format and the
// driver's own (2): the key columns of index 1, the others, one column.
void dbs_make_convert_flt(DbsTableDD *dictionary);
void dbs_convert_flt_key(const DbsTableDD *dictionary, unsigned char *row, int from, int to);
void dbs_convert_flt_rest(const DbsTableDD *dictionary, unsigned char *row, int from, int to);
void dbs_convert_flt_col(const DbsColumn *column, unsigned char *row, int from, int to);

int dbs_map_type(int dictionary_type);
int dbs_map_vdb_type(int dictionary_type);
int dbs_create_dd_hash_list(void);
void dbs_remove_dd_hash_list(void);
// What the shared dictionary cache needs to make a process copy: memory
// of the server's group (zero-filled, never null), a string in it, the
// group's id, the key "%s%03d", the company fields and the link into the
// process's dictionary hash.
void *dbs_dd_alloc(size_t size);
char *dbs_dd_strsave(const char *text);
int dbs_dd_mal_id(void);
void dbs_dd_make_key(char *key, const char *table, int company);
void dbs_fill_company_data(DbsTableDD *dictionary, int logical_company);
void dbs_dd_link(DbsTableDD *dictionary);
// The dictionary stored under a key, without loading or copying.
DbsTableDD *dbs_dd_lookup(const char *table, int company);

// The pending list of dictionaries whose references are not all present.
struct DbsPendingDD {
    DbsPendingDD *next;
    DbsTableDD *dictionary;
};

// The dictionary listing of the driver log (class DICT).
void dbs_log_dict(const DbsTableDD *dictionary);
void dbs_log_uniqinfo(const DbsTableDD *dictionary);
