// Roles and permissions (see role.h).
//
// Each role type has a list of its roles in creation order and a table of
// every name ever created in it; each role has a hash table of permissions
// keyed through a pointer to the permission's name. The role-file reader
// keeps one stream and one growing line buffer for the process.
#include "lib/al_1/role.h"

#include <cstdint>
#include <cstring>

#include "lib/al_1/debug.h"
#include "lib/al_1/env.h"
#include "lib/al_1/log.h"
#include "lib/al_1/mal.h"
#include "lib/al_1/path.h"
#include "lib/al_1/stream.h"

namespace {

// Keeps named roles with their permissions in memory and reads role text files line by line. The
// two halves meet only in the caller, which takes strings from the reader and hands names and
// values to the store. In the store, a type must be initialised before roles can be made in it,
// and each role then carries its own permission table until it is destroyed. In the reader, a file
// must be opened before its subrole line or permission lines can be read, and closed before the
// next can be opened. The walk position, the open stream and the line buffer are process-wide, so
// callers share them.
constexpr int ROLE_NAME_BUCKETS = 15;
constexpr int ROLE_PERM_BUCKETS = 221;
constexpr int ROLE_FREEABLE = MAL_FLAG_OWN | MAL_FLAG_HEADER | MAL_FLAG_ZERO;
constexpr int ROLE_LINE_MAX = 4095;

// An entry of the name table. It owns its copy of the name, so the table does not depend on the
// text the caller passed for the role.
struct RoleName {
    void *link;
    char *name;
};

struct RoleTypeHeader {
    Role *first;
    HashTable *names;
};

RoleTypeHeader rpl_types[2];
Role *rpl_position;   // the role rpl_get_role returned last
RolePrintFunction rpl_print = fprintf;

const char *const rpl_type_names[2] = {"Session", "Table"};

// Shifting by 24 and testing 0x20 means the trace is on when DEBUG_LEVEL has bit 0x20000000.
bool rpl_tracing() { return (uint32_t(DEBUG_LEVEL) >> 24) & 0x20; }

RoleTypeHeader *rpl_type(int type)
{
    // Guards the index into rpl_types: a type outside the two known ones gives null, which the
    // callers test for.
    return type == ROLE_SESSION || type == ROLE_TABLE ? &rpl_types[type] : nullptr;
}

// Copies exactly len bytes and adds the terminator, so it can cut a piece out of a longer line.
// The result is null when memory runs out, else the caller frees it with mal_free.
char *rpl_strdup(const char *text, size_t len)
{
    char *copy = static_cast<char *>(mal_allocater(long(len) + 1, ROLE_FREEABLE, 0));
    if (copy) {
        std::memcpy(copy, text, len);
        copy[len] = 0;
    }
    return copy;
}

HashTable *rpl_name_table()
{
    // The sample dies with this function, so what counts is where link and name lie within a
    // record, not what they hold.
    RoleName sample{};
    return creat_hash_tbl(&sample, &sample.link, &sample.name, ROLE_NAME_BUCKETS,
                          HASH_KEY_POINTER, nullptr);
}

HashTable *rpl_perm_table()
{
    RolePerm sample{};
    return creat_hash_tbl(&sample, &sample.link, &sample.name, ROLE_PERM_BUCKETS,
                          HASH_KEY_POINTER, nullptr);
}

// The caller's destroy function during rpl_destroy_role; the wrapper also
// frees the entry's copy of its name, which the caller never saw allocated.
HashDestroyFunction rpl_caller_free;

// The caller's function runs first because it may still read the name. It must free neither the
// name, which is released here, nor the record, which the table frees.
void rpl_free_perm(void *record)
{
    if (rpl_caller_free)
        rpl_caller_free(record);
    mal_free(static_cast<RolePerm *>(record)->name);
}

// The role file being read.
Stream *role_stream;
DynamicBuffer *role_line;
int role_counter;

// A role name is one file of one subdirectory below the root; characters
// the file-name layer would read as alternatives, variables or hosts are
// refused.
bool role_valid_name(const char *name)
{
    return name && *name && std::strpbrk(name, "/;$!{}") == nullptr &&
           std::strcmp(name, ".") != 0 && std::strcmp(name, "..") != 0;
}

// The next line into role_line; false at the end of the file.
bool role_next_line()
{
    dynbuf_reset(role_line);
    return dynbuf_sgets(role_stream, role_line) == 0;
}

}  // namespace

// ------------------------------------------------------------------ store

int rpl_init_role_type(int type)
{
    RoleTypeHeader *t = rpl_type(type);
    // A second call for the same type returns 0 and leaves its roles and names as they are, so 0
    // does not always mean the type is unusable.
    if (t == nullptr || t->names)
        return 0;
    t->names = rpl_name_table();
    if (t->names == nullptr)
        return 0;
    t->first = nullptr;
    return 1;
}

// Returns 1 with *role set, -1 when the name is already taken in the type, and 0 for an unready
// type, a null name or lack of memory. In the last two cases *role is null.
int rpl_new_role(int type, const char *name, Role **role)
{
    *role = nullptr;
    RoleTypeHeader *t = rpl_type(type);
    if (t == nullptr || t->names == nullptr || name == nullptr)
        return 0;
    auto *r = static_cast<Role *>(mal_allocater(sizeof(Role), ROLE_FREEABLE, 0));
    if (r == nullptr)
        return 0;
    if (hash_search(t->names, name)) {
        mal_free(r);
        return -1;
    }
    auto *entry = static_cast<RoleName *>(mal_allocater(sizeof(RoleName), ROLE_FREEABLE, 0));
    char *copy = entry ? rpl_strdup(name, std::strlen(name)) : nullptr;
    HashTable *perms = copy ? rpl_perm_table() : nullptr;
    // Each allocation is tried only if the one before it worked, so a null table stands for a
    // failure of any of them. Nothing has been linked yet, so freeing the pieces undoes
    // everything.
    if (perms == nullptr) {
        if (copy)
            mal_free(copy);
        if (entry)
            mal_free(entry);
        mal_free(r);
        return 0;
    }
    entry->name = copy;
    hash_link(t->names, entry);
    r->name = name;
    r->type = type;
    r->perms = perms;
    // Walks the next pointers themselves rather than the roles, so an empty list needs no special
    // case: end then points at t->first.
    Role **end = &t->first;
    while (*end)
        end = &(*end)->next;
    *end = r;
    *role = r;
    rpl_print_role(r, "New Role", nullptr);
    return 1;
}

void rpl_destroy_role(Role *role, HashDestroyFunction free_function)
{
    if (role == nullptr)
        return;
    RoleTypeHeader *t = rpl_type(role->type);
    if (t == nullptr)
        return;
    Role **link = &t->first;
    while (*link && *link != role)
        link = &(*link)->next;
    // A role that is not in its type's list is left alone, and its permissions are not freed.
    if (*link == nullptr)
        return;
    rpl_print_role(role, "Free Role", nullptr);
    *link = role->next;
    // A walk standing on this role loses its place: the next rpl_get_role call without first == 1
    // returns null. A caller that destroys roles while walking must start again from the first.
    if (rpl_position == role)
        rpl_position = nullptr;
    // The destroy function sees each entry before the table frees it.
    rpl_caller_free = free_function;
    hash_destroy(role->perms, rpl_free_perm);
    rpl_caller_free = nullptr;
    mal_free(role);
}

// Returns 1 when added, -1 when the role already has that permission, 0 on null arguments or lack
// of memory. The value is stored only on 1, so otherwise it stays with the caller.
int rpl_add_perm(Role *role, const char *name, void *value)
{
    if (role == nullptr || name == nullptr)
        return 0;
    rpl_print_role(role, "Add Perm for Role", name);
    if (hash_search(role->perms, name))
        return -1;
    auto *perm = static_cast<RolePerm *>(mal_allocater(sizeof(RolePerm), ROLE_FREEABLE, 0));
    if (perm == nullptr)
        return 0;
    perm->name = rpl_strdup(name, std::strlen(name));
    if (perm->name == nullptr) {
        mal_free(perm);
        return 0;
    }
    perm->value = value;
    hash_link(role->perms, perm);
    return 1;
}

// Returns the address of the stored value, so the caller can replace it in place and can tell a
// missing permission (null) from one whose value is null. The address dies with the role.
void **rpl_get_perm_from_role(Role *role, const char *name)
{
    if (role == nullptr || name == nullptr)
        return nullptr;
    rpl_print_role(role, "Look for Perm", name);
    auto *perm = static_cast<RolePerm *>(hash_search(role->perms, name));
    if (perm)
        rpl_print_perm(perm->name, role->name);
    return perm ? &perm->value : nullptr;
}

Role *rpl_get_role(int type, int first)
{
    RoleTypeHeader *t = rpl_type(type);
    if (t == nullptr)
        return nullptr;
    // There is one position for both types. The list is chosen only when first is 1; later calls
    // follow the next pointer whatever the type, so walks of two types cannot be interleaved.
    rpl_position = first == 1 ? t->first : (rpl_position ? rpl_position->next : nullptr);
    if (rpl_position)
        rpl_print_role(rpl_position, "Get Role", nullptr);
    return rpl_position;
}

// ----------------------------------------------------------------- traces

RolePrintFunction rpl_print_function(RolePrintFunction function)
{
    // Null brings back fprintf. The return value is the argument itself, not the function that was
    // set before.
    rpl_print = function ? function : fprintf;
    return function;
}

void rpl_print_role(const Role *role, const char *what, const char *detail)
{
    if (role == nullptr || !rpl_tracing())
        return;
    const char *type = role->type == ROLE_TABLE ? rpl_type_names[1] : rpl_type_names[0];
    if (detail)
        rpl_print(stderr, "ROLE: role name %-10.10s type %-7.7s: %-17.17s : %c%s%c\n", role->name,
                  type, what, '\'', detail, '\'');
    else
        rpl_print(stderr, "ROLE: role name %-10.10s type %-7.7s: %-17.17s : %c%s%c\n", role->name,
                  type, what, ' ', "", ' ');
}

void rpl_print_perm(const char *name, const char *detail)
{
    if (!rpl_tracing())
        return;
    if (detail)
        rpl_print(stderr, "PERM: %-45.45s %s %c%s%c\n", name, "for    :", '\'', detail, '\'');
    else
        rpl_print(stderr, "PERM: %-45.45s %s %c%s%c\n", name, "", ' ', "", ' ');
}

void rpl_print_line(int number, const char *text)
{
    if (!rpl_tracing())
        return;
    rpl_print(stderr, "LINE: read role entry line no          : % 5d             : '%s'\n", number,
              text);
}

void rpl_print_roles(int type)
{
    rpl_print(stderr, "---------- Printing Roles type %d ---------\n", type);
    if (RoleTypeHeader *t = rpl_type(type))
        for (Role *r = t->first; r; r = r->next)
            rpl_print(stderr, "\t%s\n", r->name);
    rpl_print(stderr, "---------- Printing Roles done -----------\n");
}

// ------------------------------------------------------------- role files

int role_open(int kind, const char *name)
{
    if (role_stream)
        return 0;
    if (!role_valid_name(name)) {
        log_mesg(__FILE__, __LINE__, "role", 0, "Invalid role name '%s'", name ? name : "");
        return 0;
    }
    // Kind 1 and the name "admin" give "lib/roles/db/a/admin"; other kinds use the session
    // directory. The check above has refused empty names, so name[0] is a real character.
    const char *dir = kind == 1 ? "lib/roles/db" : "lib/roles/session";
    role_stream = open_vse_file("%s/%c/%s", dir, name[0], name);
    return role_stream ? 1 : 0;
}

int role_close(void)
{
    if (role_stream == nullptr)
        return 0;
    int rc = sclose(role_stream);
    // Cleared even when the close failed, so that role_open can be used again.
    role_stream = nullptr;
    return rc == 0 ? 1 : 0;
}

// Reads the first line, "name:subroles", and compares its name. It rewinds the stream, so a call
// between two permission lines loses the reading position.
int role_read_subroles(const char *name, char **subroles)
{
    *subroles = nullptr;
    if (role_stream == nullptr || sseek(role_stream, 0, SEEK_SET) < 0)
        return 0;
    char line[ROLE_LINE_MAX + 1];
    if (sgets(line, sizeof line, role_stream) == nullptr)
        return 0;
    line[std::strcspn(line, "\r\n")] = 0;
    char *colon = std::strchr(line, ':');
    if (colon) {
        *colon = 0;
        *subroles = rpl_strdup(colon + 1, std::strlen(colon + 1));
    }
    // The result tells only whether the name matched. *subroles may be set even when 0 is
    // returned, and belongs to the caller either way.
    return name && std::strcmp(line, name) == 0 ? 1 : 0;
}

// The strings in out are set only when 1 is returned; with 0 or -1 the structure is left
// untouched.
int role_read_perm_line(int mode, RolePermLine *out)
{
    if (role_line == nullptr && (role_line = dynbuf_create(4096)) == nullptr)
        return 0;
    if (role_stream == nullptr)
        return 0;
    if (mode == 1) {
        role_counter = 1;
        // The line read here is thrown away: it is the name line that role_read_subroles handles,
        // and permissions start after it.
        if (sseek(role_stream, 0, SEEK_SET) < 0 || !role_next_line())
            return 0;
    } else if (mode == 2) {
        role_counter++;
    } else {
        return 0;
    }
    const char *text;
    do {
        if (!role_next_line())
            return -1;
        // Fetched again after each read, because the buffer may have grown and moved.
        text = dynbuf_get_buf(role_line);
        rpl_print_line(role_counter, text);
    } while (text[0] == '#');

    // The object itself contains one colon: "a:b:c:d" gives object "a:b", permission "c" and
    // condition "d", while "a:b:c" gives a null condition. An empty line has no second colon and
    // is logged as malformed, not skipped.
    const char *first = std::strchr(text, ':');
    const char *second = first ? std::strchr(first + 1, ':') : nullptr;
    if (second == nullptr) {
        log_mesg(__FILE__, __LINE__, "Corrupt role", 0, "Error while reading role at line %d\n%s",
                 role_counter, text);
        return 0;
    }
    const char *third = std::strchr(second + 1, ':');
    const char *perm_end = third ? third : text + std::strlen(text);
    out->object = rpl_strdup(text, size_t(second - text));
    out->permission = rpl_strdup(second + 1, size_t(perm_end - second - 1));
    out->condition = third ? rpl_strdup(third + 1, std::strlen(third + 1)) : nullptr;
    return 1;
}
