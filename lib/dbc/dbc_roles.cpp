// Database roles of the client: loading the role files into the role store
// (see dbc_roles.h).
//
// A role file is a heading "name[:subrole:...]" and permission lines
// "table[.column]:company:permission[:condition]". Every line becomes one
// DbPermEntry stored in its role under the line's name part (with "c"
// behind it for a conditional line). A line the checks refuse makes the
// whole role corrupt: it is dropped and loading goes on with the next role.
#include "lib/dbc/dbc_roles.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "lib/al_1/log.h"
#include "lib/al_1/mal.h"
#include "lib/al_1/role.h"
#include "lib/al_1/user.h"
#include "lib/dbc/dbc_role_int.h"
#include "lib/qpd/qpd.h"
#include "lib/yy_1/yy.h"

using namespace dbc_perm;

namespace {

constexpr int PERM_FREEABLE = MAL_FLAG_OWN | MAL_FLAG_HEADER | MAL_FLAG_ZERO;
constexpr int PERM_LINE_ERROR = 217;
constexpr int PERM_NO_MEMORY = 501;
// The condition's length travels as 16 bits in the PERMISSION request.
constexpr size_t PERM_CONDITION_MAX = 65535;

bool roles_loaded;
int roles_result;

char *perm_strdup(const char *text)
{
    size_t n = std::strlen(text);
    auto *copy = static_cast<char *>(mal_allocater(long(n) + 1, PERM_FREEABLE, 0));
    if (copy)
        std::memcpy(copy, text, n + 1);
    return copy;
}

// One permission line taken apart.
struct PermLine {
    std::string table;      // the object before "." (or all of it)
    std::string column;     // after ".", empty for a table line
    std::string company;
    const char *object;
    const char *permission;
    const char *condition;  // null or empty: none
};

// The line taken apart at its first colon and the table part at its point.
bool get_table_name(const RolePermLine &line, PermLine *out)
{
    out->object = line.object;
    out->permission = line.permission;
    out->condition = line.condition && *line.condition ? line.condition : nullptr;
    const char *colon = std::strchr(line.object, ':');
    if (!colon)
        return false;
    std::string what(line.object, size_t(colon - line.object));
    out->company = colon + 1;
    size_t dot = what.find('.');
    out->table = what.substr(0, dot);
    out->column = dot == std::string::npos ? std::string() : what.substr(dot + 1);
    return true;
}

void line_error(const PermLine &l)
{
    vdb_errno = PERM_LINE_ERROR;
    log_mesg(__FILE__, __LINE__, "Load DB Role", 0, "Error in permission line\n'%s:%s%s%s'", l.object, l.permission,
             l.condition ? ":" : "", l.condition ? l.condition : "");
}

bool company_ok(const std::string &c)
{
    if (c == "*")
        return true;
    return c.size() == 3 && std::isdigit(static_cast<unsigned char>(c[0])) &&
           std::isdigit(static_cast<unsigned char>(c[1])) && std::isdigit(static_cast<unsigned char>(c[2]));
}

// The column's dictionary entry of a column line: null with *known false
// when the table has a dictionary entry but not the column.
const DdColumn *get_column_name(const PermLine &l, bool *known)
{
    *known = true;
    if (l.column.empty())
        return nullptr;
    DdTable *t = ddtable(l.table.c_str());
    if (!t)
        return nullptr;
    const DdColumn *c = ddcolumn_by_ddtable(t, l.column.c_str());
    *known = c != nullptr;
    return c;
}

// A condition compiled, or null when it does not compile (or is too long
// for the request that carries it).
YyExpression fill_condition(const char *text)
{
    if (std::strlen(text) > PERM_CONDITION_MAX)
        return nullptr;
    YyExpression e = yy_expr_compile(text, My_Own_malloc);
    if (e && expr_err == 0)
        return e;
    yy_free_express(e);
    return nullptr;
}

// The checks of one line; compiles its condition into *compiled.
bool check_perm_line(const PermLine &l, YyExpression *compiled)
{
    *compiled = nullptr;
    if (l.table.empty() || !company_ok(l.company) || convert_permission(l.permission) == 0) {
        line_error(l);
        return false;
    }
    bool known = true;
    get_column_name(l, &known);
    if (!known) {
        log_mesg(__FILE__, __LINE__, "Load DB Role", 0, "Permission for unknown column %s in table %s",
                 l.column.c_str(), l.table.c_str());
        line_error(l);
        return false;
    }
    if (l.condition) {
        YyExpression e = fill_condition(l.condition);
        if (!e) {
            log_mesg(__FILE__, __LINE__, "Load DB Role", 0, "Syntax error in condition : %s:%s:%s", l.object,
                     l.permission, l.condition);
            line_error(l);
            return false;
        }
        *compiled = e;
    }
    return true;
}

// The entry of a checked line, taking over the compiled condition; null
// with vdb_errno 217 (column line without dictionary entries) or 501.
DbPermEntry *fill_perm_entry(const PermLine &l, YyExpression condition)
{
    auto *e = static_cast<DbPermEntry *>(mal_allocater(sizeof(DbPermEntry), PERM_FREEABLE, 0));
    if (!e) {
        yy_free_express(condition);
        vdb_errno = PERM_NO_MEMORY;
        return nullptr;
    }
    e->condition = condition;
    e->permission = convert_permission(l.permission);
    if (!l.column.empty()) {
        bool known = true;
        e->column = get_column_name(l, &known);
        if (!e->column) {
            cleanup_perm_entry(e);
            vdb_errno = PERM_LINE_ERROR;
            return nullptr;
        }
    }
    std::string name = l.object;
    if (condition)
        name += 'c';
    e->name = perm_strdup(name.c_str());
    e->condition_text = condition ? perm_strdup(l.condition) : nullptr;
    if (!e->name || (condition && !e->condition_text)) {
        cleanup_perm_entry(e);
        vdb_errno = PERM_NO_MEMORY;
        return nullptr;
    }
    return e;
}

// A second line of a name: conditional lines chain (newest first); a table
// line keeps the higher permission, a column line the lower.
void extend_perm_entry(void **slot, DbPermEntry *e)
{
    auto *old = static_cast<DbPermEntry *>(*slot);
    if (old->condition) {
        e->next = old;
        *slot = e;
        return;
    }
    if (old->column)
        old->permission = std::min(old->permission, e->permission);
    else
        old->permission = std::max(old->permission, e->permission);
    cleanup_perm_entry(e);
}

void free_role_perm(void *record)
{
    auto *e = static_cast<DbPermEntry *>(static_cast<RolePerm *>(record)->value);
    while (e) {
        DbPermEntry *next = e->next;
        cleanup_perm_entry(e);
        e = next;
    }
}

void free_line(RolePermLine &line)
{
    mal_free(line.object);
    mal_free(line.permission);
    if (line.condition)
        mal_free(line.condition);
    line = RolePermLine{};
}

// 0, -1 for a corrupt line (logged), -2 without memory.
int read_role_permission(Role *role, const char *name)
{
    for (int mode = 1;; mode = 2) {
        RolePermLine line{};
        int got = role_read_perm_line(mode, &line);
        if (got == -1)
            return 0;
        if (got == 0) {
            log_mesg(__FILE__, __LINE__, "Load DB Role", 0, "Corrupt rolefile '%s'", name);
            return -1;
        }
        PermLine l;
        YyExpression condition = nullptr;
        int rc = 0;
        if (!get_table_name(line, &l)) {
            l.object = line.object;
            l.permission = line.permission;
            l.condition = line.condition;
            line_error(l);
            rc = -1;
        } else if (!check_perm_line(l, &condition)) {
            rc = -1;
        } else if (DbPermEntry *e = fill_perm_entry(l, condition)) {
            if (void **slot = rpl_get_perm_from_role(role, e->name)) {
                extend_perm_entry(slot, e);
            } else if (rpl_add_perm(role, e->name, e) != 1) {
                cleanup_perm_entry(e);
                vdb_errno = PERM_NO_MEMORY;
                rc = -2;
            }
        } else {
            rc = vdb_errno == PERM_NO_MEMORY ? -2 : -1;
        }
        free_line(line);
        if (rc == -2)
            return -2;
        if (rc < 0) {
            log_mesg(__FILE__, __LINE__, "Load DB Role", 0, "Corrupt rolefile '%s'", name);
            return -1;
        }
    }
}

int load_roles(const char *list);

// 0 (loaded, already there, or skipped), -1 the load fails.
int load_one_role(const char *name)
{
    if (!role_open(1, name)) {
        log_mesg(__FILE__, __LINE__, "Load DB Role", 0, "Error in opening rolefile '%s'; error %d", name, errno);
        return 0;
    }
    // The store keeps the name's pointer: the copy lives with the role.
    char *kept = mal_strsave(name, MAL_FLAG_OWN | MAL_FLAG_HEADER, 0);
    Role *role = nullptr;
    int made = kept ? rpl_new_role(ROLE_TABLE, kept, &role) : 0;
    if (made != 1) {
        role_close();
        if (kept)
            mal_free(kept);
        if (made == 0) {
            vdb_errno = PERM_NO_MEMORY;
            return -1;
        }
        return 0;   // loaded before, as a sub-role of another
    }
    char *subroles = nullptr;
    if (!role_read_subroles(name, &subroles)) {
        log_mesg(__FILE__, __LINE__, "Load DB Role", 0, "Corrupt rolefile '%s'", name);
        rpl_destroy_role(role, free_role_perm);
        mal_free(kept);
        role_close();
        if (subroles)
            mal_free(subroles);
        return -1;
    }
    int rc = read_role_permission(role, name);
    if (rc < 0) {
        rpl_destroy_role(role, free_role_perm);
        mal_free(kept);
        role_close();
        if (subroles)
            mal_free(subroles);
        return rc == -2 ? -1 : 0;
    }
    if (!role_close())
        log_mesg(__FILE__, __LINE__, "Load DB Role", 0, "Error in closing rolefile '%s'; error %d", name, errno);
    rc = subroles ? load_roles(subroles) : 0;
    if (subroles)
        mal_free(subroles);
    return rc;
}

// The colon-separated list in order; the first failure ends the walk.
int load_roles(const char *list)
{
    std::string names = list;
    size_t at = 0;
    while (at <= names.size()) {
        size_t end = names.find(':', at);
        if (end == std::string::npos)
            end = names.size();
        std::string name = names.substr(at, end - at);
        while (!name.empty() && std::isspace(static_cast<unsigned char>(name.back())))
            name.pop_back();
        if (!name.empty() && load_one_role(name.c_str()) < 0)
            return -1;
        at = end + 1;
    }
    return 0;
}

}  // namespace

namespace dbc_perm {

void *My_Own_malloc(size_t size) { return mal_allocater(long(size), MAL_FLAG_OWN | MAL_FLAG_HEADER, 0); }

int convert_permission(const char *text)
{
    if (!text || !text[0] || text[1])
        return 0;
    switch (text[0]) {
    case '-': return VDB_PERM_NONE;
    case 'R': return VDB_PERM_READ;
    case 'M': return VDB_PERM_MODIFY;
    case 'W': return VDB_PERM_WRITE;
    case 'D': return VDB_PERM_DELETE;
    default: return 0;
    }
}

void cleanup_perm_entry(DbPermEntry *e)
{
    if (!e)
        return;
    yy_free_express(e->condition);
    if (e->name)
        mal_free(e->name);
    if (e->condition_text)
        mal_free(e->condition_text);
    mal_free(e);
}

}  // namespace dbc_perm

bool dbc_super_user(void)
{
    // The user type's default is "S": a process that never read its user's
    // settings runs as the super user.
    return user_info.usertype == 'S' || user_info.usertype == 0;
}

int vdb_load_roles(void)
{
    if (roles_loaded)
        return roles_result;
    roles_loaded = true;
    rpl_init_role_type(ROLE_TABLE);
    dbc_roles_reset();
    if (dbc_super_user())
        return roles_result = 0;
    if (!user_info.roles || !user_info.roles[0]) {
        log_mesg(__FILE__, __LINE__, "Load DB roles", 0, "Error: There are no roles specified in your userfile\n");
        return roles_result = -1;
    }
    roles_result = load_roles(user_info.roles);
    dbc_roles_reset();
    return roles_result;
}
