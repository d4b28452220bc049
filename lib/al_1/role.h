// Roles and permissions: the in-memory store of session and table roles,
// each a name and a table of named permissions, and the reader of role files
// below the installation root.
//
// The store only keeps what its users put in: what a permission's text
// means and how roles combine belongs to the database client, the driver
// framework and the virtual machine. Invariants: a role name, once created
// in a type, stays taken in that type for the rest of the process (also after
// the role is destroyed); one role file is open at a time.
#pragma once

#include <cstdio>

#include "lib/al_1/hash.h"

enum RoleType : int {
    ROLE_SESSION = 0,
    ROLE_TABLE = 1,
};

struct Role {
    Role *next;          // the next role of the type's list
    const char *name;    // the caller's text, not copied
    int type;
    HashTable *perms;    // RolePerm records by name
};

// One permission of a role; value is the caller's word.
struct RolePerm {
    void *link;
    char *name;
    void *value;
};

// A permission line of a role file: three new strings owned by the caller
// (mal_free); condition is null when the line has no third colon.
struct RolePermLine {
    char *object;
    char *permission;
    char *condition;
};

typedef int (*RolePrintFunction)(FILE *stream, const char *format, ...);

// Store.
int rpl_init_role_type(int type);
int rpl_new_role(int type, const char *name, Role **role);
void rpl_destroy_role(Role *role, HashDestroyFunction free_function);
int rpl_add_perm(Role *role, const char *name, void *value);
void **rpl_get_perm_from_role(Role *role, const char *name);
Role *rpl_get_role(int type, int first);

// Traces (standard error through the print function; the first three only
// with bit 0x20 of the top byte of DEBUG_LEVEL).
RolePrintFunction rpl_print_function(RolePrintFunction function);
void rpl_print_role(const Role *role, const char *what, const char *detail);
void rpl_print_perm(const char *name, const char *detail);
void rpl_print_line(int number, const char *text);
void rpl_print_roles(int type);

// Role files: "lib/roles/db/<c>/<name>" (kind 1) or
// "lib/roles/session/<c>/<name>" below the installation root.
int role_open(int kind, const char *name);
int role_close(void);
int role_read_subroles(const char *name, char **subroles);
// mode 1: the first permission line, 2: the next. 1 with *line filled, -1 at
// the end of the file, 0 for a malformed line or a failed start.
int role_read_perm_line(int mode, RolePermLine *line);
