// Table records of a 4GL process: the bridge between the dictionary's row
// layout (the record buffer the database client reads and writes) and the
// field symbols a 4GL program sees, one per column, named "table.column".
//
// A process's table records live in blocks of 32 entries plus a link, headed
// by its `table_records` (the newest block first). A block comes zero-filled
// from the process's memory and goes with it; an entry is free while its
// dictionary entry is null.
//
// Record buffer layout per column type: strings (6, 14) byte for byte;
// 1 and 11 one byte (the low 8 bits, read back unsigned); 2 a signed 16-bit
// and 3, 7, 8, 9, 10, 12 a signed 32-bit integer, most significant byte
// first; 4 a float and 5 a double in the machine's own byte order. An array
// column holds its elements one after the other.
//
// Invariants:
//  - `fill_record` and `extract_fields` touch only columns that have a field
//    symbol, and never bytes outside the row (offset + bytes <= int_len) or
//    outside the symbol's data;
//  - a combined cell (COMBINED) whose second value word is not its data
//    points at the `PrTable` of its parts; otherwise it is a plain combined
//    variable of `size` bytes.
#pragma once

#include <cstdint>

struct DdTable;
struct DbCursor;
struct HashTable;
struct ProcessHeader;
struct VmValueCell;

// Flags of a table record.
enum : uint8_t {
    PRT_OWNS_FIELDS = 0x01,   // made by find-or-create with flag 1: owns the field symbols
    PRT_EXTRA = 0x02,         // an extra handle
    PRT_BOUND_COMPANY = 0x04,
    PRT_KEEP_COMPANY = 0x08,
};

// The strip flag of a string variable (SYM_NO_TRAILING).
constexpr uint32_t PRT_STRIP_FLAG = 0x40000;

struct PrTable {
    DdTable *table;             // null: a free entry
    unsigned char *record;      // the record buffer (int_len + 14 bytes)
    VmValueCell **columns;      // one field symbol per column (may be null)
    void *column_block;         // the block holding columns, data and record buffer
    DbCursor *cursor;           // none until the first action opens it
    int32_t last_error;
    uint8_t flags;
    uint8_t handed_over;        // handed to a master process at a child's end
    VmValueCell *company;       // the "<table>._compnr" field symbol, when there is one
};

constexpr int PR_TABLE_BLOCK = 32;
struct PrTableBlock {
    PrTable entries[PR_TABLE_BLOCK];
    PrTableBlock *next;
};

// Object-id kind of table handles.
constexpr int PR_TABLE_ID_KIND = 2;

// The process's (null: the current one) record of a table. Flag 1 finds or
// makes the entry with its field symbols; flag 2 always makes a new extra
// entry without them. Null when the dictionary has no such table or memory
// ran out.
PrTable *find_or_creat_pr_table(ProcessHeader *process, const char *name, int flag);
// Makes the field symbols and the record symbol "rcd.t<table>" of an entry
// and fills them from the table's default row. 0, or -1 (no memory, or a
// variable of the same name that is not compatible: MR_FIELDDIF).
int create_symbols(DdTable *table, PrTable *entry, ProcessHeader *process);
// Releases one entry (its cursor closed, its column block freed unless the
// field symbols still refer to it).
void free_pr_table(ProcessHeader *process, PrTable *entry);
// Releases every entry of a process at its end.
void free_all_pr_tables(ProcessHeader *process);

// The process listing's line of the table record at index (0 the first of
// the newest block) written into buffer (at least 256 bytes): the next
// index, or 0 at the end of the list or at a free entry (buffer empty).
int file_access_debug(ProcessHeader *process, int index, char *buffer);

// Field symbols -> record buffer, and back.
void fill_record(PrTable *entry);
void extract_fields(PrTable *entry);

// Finds or creates the field symbol of a table field ("table.column"), or
// the record symbol ("rcd.t<table>"); with a cell, checks that the cell's
// name is a dictionary column and returns the cell. Null otherwise.
VmValueCell *file_field_link(ProcessHeader *process, const char *name, VmValueCell *cell);
// Looks a name up, then the name with a trailing '$' added or removed.
VmValueCell *search_name(HashTable *table, const char *name);

// Assignments involving combined values: 0, or -1 for cells that do not fit.
int comb_to_sym(VmValueCell *target, VmValueCell *combined);
int sym_to_comb(VmValueCell *combined, VmValueCell *source);
int comb_to_comb(VmValueCell *target, VmValueCell *source);
// The parts record of a combined cell, or null for a plain combined variable.
PrTable *comb_parts(const VmValueCell *combined);
