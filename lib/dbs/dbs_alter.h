// Alter-table analysis: the driver's comparison of a table's current
// dictionary with the new one the client sent under the table name with an
// upper-case first letter.
//
// The analysis first decides whether the table can be altered in place at
// all (`alterTablePossible`), then lists the differences as five command
// lists (`AlterInfo`) and hands them to the DBMS layer's `alter_table` slot,
// which turns them into statements of its own. A layer without that slot
// alters nothing: any real difference is answered DBSAlterTableNotPossible.
//
// Invariants:
//  - list elements point into the two dictionaries (and the default row),
//    which outlive the AlterInfo; the only memory an element owns is the
//    blank initial value of an added split part longer than the shared
//    blank block;
//  - an AlterInfo is complete or not there at all: when memory runs out,
//    what was built is freed and the answer is 501.
#pragma once

#include <cstdint>

struct DbsSession;
struct DbsTableDD;
struct DbsColumn;
struct DbsIndex;
struct DsList;

enum DbsAlterTableMode : int32_t {
    DBSAlterTableModeCheck = 1,
    DBSAlterTableModeAtomic = 2,
    DBSAlterTableModeNotAtomic = 3,
};

enum DbsAlterTableResult : int32_t {
    DBSAlterTableError = -1,
    DBSAlterTableOk = 0,
    DBSAlterTableOkNoAction = 1,
    DBSAlterTableNotAtomic = 2,
    DBSAlterTableNotPossible = 3,
};

// Elements of the five lists.
struct AlterIndexElement {
    DbsIndex *index;              // drop: of the old dictionary; create: of the new one
};
struct AlterColumnElement {
    DbsColumn *column;            // a DBMS column of the old dictionary
};
struct AlterModifyElement {
    DbsColumn *old_column;
    DbsColumn *new_column;
};
struct AlterAddElement {
    DbsColumn *column;            // a DBMS column of the new dictionary
    const unsigned char *initial; // its initial value, column->size bytes
    unsigned char *own_blanks;    // owned blanks when the part is longer than cSpaces
};

struct AlterInfo {
    DbsTableDD *old_dd;
    DbsTableDD *new_dd;
    DsList *drop_index;           // AlterIndexElement
    DsList *drop_column;          // AlterColumnElement
    DsList *modify_column;        // AlterModifyElement
    DsList *add_column;           // AlterAddElement
    DsList *create_index;         // AlterIndexElement
};

// The size of the shared blank block that added parts of split strings
// start from.
inline constexpr int DBS_ALTER_BLANKS = 3072;

// The analysis of one ALTER_TABLE request: a DbsAlterTableResult. The
// default row is a row of the new layout holding the initial values of new
// columns. -1 with dbs_errno 501 when the lists cannot be built.
int dbs_alter_table(DbsSession *session, DbsTableDD *old_dd, DbsTableDD *new_dd, const unsigned char *default_row,
                    int32_t mode);
// The request's form: the default row is built from the default values of
// the new dictionary dump the client sent (text, length bytes).
int dbs_alter_table_request(DbsSession *session, DbsTableDD *old_dd, DbsTableDD *new_dd, const char *text,
                            uint32_t length, int32_t mode);
// A row of the new layout (new_dd->row_length bytes, from the runtime
// allocator, freed with mal_free) with every column's default value from the
// dump: numbers 0 and strings blank unless the dump gives a default text.
// Null with dbs_errno 501.
unsigned char *dbs_alter_default_row(const DbsTableDD *new_dd, const char *text, uint32_t length);

int alterTablePossible(DbsTableDD *old_dd, DbsTableDD *new_dd, const unsigned char *default_row);
AlterInfo *createAlterInfo(DbsTableDD *old_dd, DbsTableDD *new_dd, const unsigned char *default_row);
int isEmptyAlterInfo(const AlterInfo *info);
void destroyAlterInfo(AlterInfo *info);
void logAlterInfo(const AlterInfo *info);

// 1 when the n bytes end inside a four-byte ZSS character (0x9B and its
// three bytes); reads no byte beyond the n.
int stringContainsIncompleteZSSchar(const unsigned char *bytes, int n);
int columnNameChanged(const DbsColumn *old_column, const DbsColumn *new_column);
int columnChanged(DbsColumn *old_column, DbsColumn *new_column);
int indexChanged(const DbsIndex *old_index, const DbsIndex *new_index);
// The next DBMS column of the same logical column, or null.
DbsColumn *advance_column(DbsColumn *column);

// "DBSAlterTableOk" ... and "???" for any other value.
const char *dbs_alter_result_name(int result);
const char *dbs_alter_mode_name(int mode);

// Tests: every allocation of the analysis after the first `count` fails
// (-1, the default: none fails).
void dbs_alter_fail_allocation_after(int count);
