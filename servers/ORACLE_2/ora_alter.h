// ALTER TABLE of the Oracle layer: the framework's lists of a changed table
// definition (AlterInfo) become "drop index", "alter table ... drop (...)"
// and "alter table ... add (...) modify (...)" statements and the new
// indexes, run in the table owner's group connection.
#pragma once

#include <string>

struct AlterInfo;
struct DbsColumn;

// The layer's column_changed slot: 1 when a string, raw or multibyte
// string column (type 6, 8 or 9) changes its size, else 0.
int oracle_column_changed(void *old_column, void *new_column, void *);
// The layer's alter_table slot (session, AlterInfo, mode as a word): 3 not
// possible in place, 2 not atomic (modes 1 and 2), 0 checked (mode 1) or
// altered; -1 with dbs_errno.
int oracle_alter_table(void *session, void *request, void *mode);

// False when a modified string, raw or multibyte column would shrink.
bool alterCommandIsPossible(const AlterInfo *request);
// True when no column is dropped, or columns are only dropped.
bool isAtomicAlterCommand(const AlterInfo *request);

// The statement texts. Each appends to out; 0, or -1 with dbs_errno (205: a
// default value that cannot be written).
int oracleCreateDropColumnCommands(const AlterInfo *request, std::string &out);
int oracleCreateAddColumnCommands(const AlterInfo *request, std::string &out);
int oracleCreateModifyColumnCommands(const AlterInfo *request, std::string &out);
int appendColumnNameAndType(const DbsColumn *column, std::string &out);
// The DEFAULT text of an added column's initial value (column->size bytes
// in the dictionary's stored form).
int appendColumnDefault(const DbsColumn *column, const unsigned char *value, std::string &out);
