// Referential integrity done by the client, for tables whose references
// lead to tables that another driver reads: the checks before a row action
// (the referenced row exists, no referencing row blocks a delete or a key
// change), the reference counters and cascades after it, the clearing of a
// table row by row, and the reference-counter question of a program
// ("would this delete or key change be refused?").
//
// Invariants:
//  - a cascade never comes back through the reference it came from (that
//    reference is switched off on the cursor that runs it);
//  - a row that the running cascade handles already is not visited again,
//    so self-references and cycles of references end; a nesting bound
//    (error 215) is the last guard;
//  - with references switched off for the client every answer is "the
//    driver does it", and the row actions behave as without this module.
#pragma once

#include <cstdint>

#include "lib/dbc/dbc_cursor.h"

// Reference modes (16 bits, per from- and to-reference).
inline int ref_check_code(uint16_t mode) { return mode & 3; }
inline int ref_change_code(uint16_t mode) { return (mode >> 2) & 7; }
inline int ref_delete_code(uint16_t mode) { return (mode >> 5) & 7; }
enum : uint16_t { REF_OPTIONAL = 0x100, REF_PHYSICAL = 0x1000 };

// Reference errors: the formatted text goes into the standard text of its
// number, becomes the cursor's last reference error and the client's
// message, and sets vdb_errno. Returns -1.
int set_ref_error(DbCompanyCursor *cursor, int number, const char *format, ...) __attribute__((format(printf, 3, 4)));
const char *vdb_get_ref_error(const DbCursor *cursor);

// 1 when every listed column holds a non-empty value in bytes (the columns'
// values one after the other), 0 when one is empty, -1 for an unknown type
// (error 215).
int dbc_chk_key_filled(DdColumn *const *columns, const unsigned char *bytes);

// Switches reference handling off for all companies of a cursor, or for one
// company record.
void disable_all_references(DbCursor *cursor);
void dbc_disable_company_references(DbCompanyCursor *company);
// Forgets what this module keeps for a company record that is closed.
void dbc_refer_forget(DbCompanyCursor *company);

// 1 when the client does the reference work of the driver cursor's table
// (some reference leads to or comes from a table read through another
// driver), 0 when the driver does it all. Answered per table and company
// once; always 0 while references are off for the client or the cursor.
int dbc_refer_by_client(DbCompanyCursor *company, DbDriverCursor *driver);

// While the client keeps a table's counters, a tolerated duplicate (0x10)
// or missing row (0x4, 0x40) of an action over restricting references must
// not leave counters behind: the tolerance is taken off and the record goes
// at once (answer 1); refer_tolerated then tells whether its failure was
// the tolerated one (its detail the given number), which counts as success
// without the work after the action.
int dbc_refer_narrow(const DdTable *table, const unsigned char *old_row, const unsigned char *new_row, int action,
                     int *flags);
int dbc_refer_tolerated(DbDriverCursor *driver, int detail);

// Around the buffered row actions: action 101 insert, 102 delete, 103
// update; before is the old row (delete, update), after the new one
// (insert, update). 0, or -1 with the error set.
int vdb_reference_before(DbCompanyCursor *company, DbDriverCursor *driver, const unsigned char *before,
                         const unsigned char *after, int action, int flags);
int vdb_reference_after(DbCompanyCursor *company, DbDriverCursor *driver, const unsigned char *before,
                        const unsigned char *after, int action, int flags);

// Clearing a table (table actions 5 and 6) when the client does its
// references: 0 nothing to do here (the table request goes to the driver),
// 1 done, -1 failed.
int reference_for_table_oper(DbCursor *cursor, int company, int action, int flags);

// The internal query on a referencing cursor: kind 1 test (605 and -1 when
// a row refers to the key), 2 delete the referring rows, 3 set their
// referencing columns to other_key. Key bytes are the referencing columns'
// values one after the other.
int refer_func(DbCursor *referencing, const unsigned char *key, const unsigned char *other_key,
               DdColumn *const *columns, int kind, int flags);

// 1 for a physical-company reference whose physical company for compnr is
// not the cursor's; else 0.
int ref_ignored_by_phys_ref_mode(const DbCompanyCursor *company, uint16_t mode, const char *table, int compnr);

// Marks in counters[0] (delete counter) and counters[1] (change counter)
// 0 when in use and -1 when not, from the first counted reference to the
// table.
void init_ref_counts(int counters[2], const DdTable *table);

// 1 when some reference to the table with delete code (action 21) or
// change code (action 23) cascade, nullify or test has a referencing column
// that only a full table scan searches; 0 when none; -1 for another action
// or a referencing table or column not in the dictionary.
int vdb_reference_duration(const DdTable *table, int action);

// The reference-counter question.
struct RefCheck {
    uint8_t single_server;
    uint8_t test;
    uint8_t counted;
    uint8_t all_references;
    int kind;                       // 1 delete, 2 change of the key
    int16_t physical;
    int16_t compnr;
    const DdTable *table;
    DbCursor *cursor;               // the table's cursor in the company
    DbCompanyCursor *company;
    DbServerSpec *read_driver;
    char text[14];
};
RefCheck *vdbchkres_Construct(void);
int vdbchkres_Initialize(RefCheck *check, const DdTable *table, int kind, int compnr, int mode, int transaction_id);
int vdbchkres_Execute(RefCheck *check, unsigned char *row, const char **text);
void vdbchkres_Destruct(RefCheck *check);
// The question for a delete of the row with key 1 bytes key, asked in the
// cursor's transaction: 1 referenced (text: the refusal text), 0 not, -1
// on error.
int vdb_get_refcount(DbCursor *cursor, const unsigned char *key, const char **text, int compnr);
