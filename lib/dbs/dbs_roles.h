// Role permissions in the driver: the database roles the client sends with
// PERMISSION, their row conditions compiled twice (as an expression of the
// expression language and as a condition tree the query server turns into
// query conditions), and the answer whether this user may do an action on a
// table, company and row.
//
// Invariants:
//  - a role's entries are kept in the role store (type 1) under two kinds of
//    key: the name of a group's first entry ("table:company", "table:companyc"
//    for conditional ones) and the base name before ':'; a group's entries are
//    chained by `next_alternative`, the lists by `next_in_list`;
//  - entries, conditions and trees live exactly as long as their role;
//    `dbs_destroy_role` frees them with it;
//  - a condition tree groups operators as the expression language does
//    (or < and < comparisons < + - & < * / \, each level left-associative),
//    so the tree and the compiled expression agree on every row.
#pragma once

#include <cstdint>

#include "lib/yy_1/yy.h"

struct Role;
struct Stream;
struct DbsTableDD;
struct DbsCursor;

// Operand kinds of a tree node.
enum PermOperandKind : int32_t {
    PERM_OPND_LONG = 1, PERM_OPND_DOUBLE = 2, PERM_OPND_STRING = 4, PERM_OPND_NAME = 8, PERM_OPND_TREE = 16,
};

struct PermTreeNode;

// One operand of a tree node. The two 32-bit words of the original layout
// become one 8-byte word here, wide enough for a double and for a pointer.
union PermOperand {
    int32_t l;
    double d;
    const char *text;       // string constant or column name, inside the expression
    PermTreeNode *node;
};

struct PermTreeNode {
    PermOperand left;
    PermOperand right;
    int32_t oper;           // the expression language's token number
    int32_t left_kind;      // PermOperandKind
    int32_t right_kind;
};

struct DbsPermCondition {
    YyExpression expression;
    PermTreeNode *tree;
};

struct DbsPermEntry {
    int8_t level;
    uint16_t company;       // 65535: every company
    DbsPermCondition *condition;
    char *name;
    DbsPermEntry *next_alternative;
    DbsPermEntry *next_in_list;
};

// Actions the checks know.
enum : int32_t {
    DBS_PERM_DELETE = 21, DBS_PERM_INSERT = 22, DBS_PERM_UPDATE = 23, DBS_PERM_READ = 25,
};

// Reading PERMISSION: one role's groups into the role (none: read and
// dropped); 1 when every entry was read and compiled, else 0.
int read_perms_one_role(Stream *in, Role *role);
// A role and everything its entries hold.
void dbs_destroy_role(Role *role);
// The role name's text kept for the store (which does not copy it).
char *dbs_keep_role_name(const char *name);

// Condition trees over the tokens first..last of a compiled expression.
PermTreeNode *make_perm_tree(YyExpression expression, const YyToken *first, const YyToken *last);
void free_tree(PermTreeNode *node);
int validate_perm_cols(const DbsTableDD *dictionary, const PermTreeNode *node);
// The condition text with "$_" behind every name (so that names that are
// words of the expression language compile as names), and its removal from
// the name tokens of the compiled expression.
void add_perm_ident_postfix(const char *text, char *out, long room);
void rem_perm_ident_postfix(YyExpression expression);
int is_perm_keyword(const char *word, long length);

// After a table's dictionary was built: roles whose conditions name columns
// the table does not have are dropped. Always 0.
int dbs_validate_roles(DbsTableDD *dictionary);

// 0 when allowed, -1 with dbs_errno 208 when not.
int dbs_action_allowed(DbsCursor *cursor, int32_t action, const unsigned char *row);
int dbs_action_allowed_on_table(DbsTableDD *dictionary, int32_t action);

// The entries stored under the key of a level (5..14), or none.
DbsPermEntry *dbs_get_perm_from_role(Role *role, const char *name, int company, int level);
// The key of a level in one static buffer (valid until the next call).
const char *convert_name_for_level(const char *name, int company, int level);

int check_action_allowed(const char *name, const unsigned char *row, int32_t action, int logical, int physical);
int get_table_perm_from_role(Role *role, const char *name, int company);
int get_row_perm_from_role(Role *role, const char *name, const unsigned char *row, int company);
int get_perm_from_entry(const DbsPermEntry *list, const unsigned char *row);

// The name callback of the expression language during a check.
int vdb_s_yy_getid(YyValue *value, YyIdentifier *id);
void *My_Own_malloc(size_t size);
