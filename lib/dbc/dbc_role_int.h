// Private to the client's role modules: the permission entry and the
// helpers that the loader (dbc_roles.cpp) and the questions (dbc_perm.cpp)
// share. Kept in a namespace of their own: the driver framework has
// functions of the same names, and a program may link both.
#pragma once

#include <cstddef>

#include "lib/yy_1/yy.h"

struct DdColumn;

// One permission line of a role (a freeable, zero-filled block).
struct DbPermEntry {
    DbPermEntry *next;          // the older entry of the same name (conditional entries only)
    char *name;                 // "object:company", with "c" behind it for a condition
    int permission;             // 1, 2, 4, 8 or 16
    const DdColumn *column;     // a column line's column, else null
    YyExpression condition;     // compiled, or null
    char *condition_text;
};

namespace dbc_perm {

// The allocator of compiled conditions: freeable blocks, so that
// yy_free_express can release them.
void *My_Own_malloc(size_t size);
// "-", "R", "M", "W", "D" -> 1, 2, 4, 8, 16; 0 for anything else.
int convert_permission(const char *text);
void cleanup_perm_entry(DbPermEntry *entry);
// Forgets what the questions keep about the roles (their order and the
// entries found per table and company); called whenever the roles change.
void dbc_roles_reset(void);

}  // namespace dbc_perm
