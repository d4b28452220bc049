// Permission questions of the database client over the user's database
// roles (see dbc_roles.h), and the PERMISSION payload that carries the
// roles to the drivers.
//
// Lookup names, tried in order, first hit decides: for a table the levels
// 5 to 14 ("t:100c", "t:*c", "t:100", "t:*", the first 5 and the first 2
// characters of the table with the company and with "*", "*:100", "*:*"),
// for a column the levels 1 to 4 with the column's full name. The roles do
// not change once loaded, so the entries a table and company find are kept
// in a small cache: a checked insert costs a few pointer tests.
//
// A row condition is evaluated with the row and table kept in module
// variables only while the evaluation runs; the expression language's name
// callback is ours for that time and given back afterwards.
#include "lib/dbc/dbc_roles.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "lib/al_1/log.h"
#include "lib/al_1/role.h"
#include "lib/al_1/stream.h"
#include "lib/al_1/strhelp.h"
#include "lib/dbc/dbc.h"
#include "lib/dbc/dbc_client.h"
#include "lib/dbc/dbc_cursor.h"
#include "lib/dbc/dbc_role_int.h"
#include "lib/qpd/qpd.h"
#include "lib/yy_1/yy.h"

namespace dbc_perm {

namespace {

constexpr int PERM_DENIED = 208;
constexpr int TABLE_LEVELS = 10;   // levels 5 to 14
constexpr int CACHE_SLOTS = 8;

// The roles of type 1 in load order.
std::vector<Role *> perm_roles;
// Kept apart from the list itself, so that a user without any such role is also remembered and the
// walk is not repeated on each question.
bool perm_roles_known;

const std::vector<Role *> &roles()
{
    if (!perm_roles_known) {
        perm_roles.clear();
        // The walk is started with 1 and continued with 0, and it ends at the first null. The
        // order found here is also the order in which the cached hits are laid out.
        for (Role *r = rpl_get_role(ROLE_TABLE, 1); r; r = rpl_get_role(ROLE_TABLE, 0))
            perm_roles.push_back(r);
        perm_roles_known = true;
    }
    return perm_roles;
}

// The entries of levels 5 to 14 of one table and company, per role.
struct LevelHits {
    // Room for eight characters of table name and the terminator.
    char table[9];
    int company;
    bool used;
    // The entry of role r at a level is at r * 10 + (level - 5): for role 2 at level 7 that is
    // index 22. A null means that the role has no such name.
    std::vector<DbPermEntry *> hits;   // roles x TABLE_LEVELS
};
LevelHits perm_cache[CACHE_SLOTS];
// Counts the slots handed out. The slot used is this number modulo eight, so the oldest filling is
// overwritten first.
unsigned perm_cache_next;

// These codes are create_table, clear_table, drop_table and lock_table (4 to 7) and alter_table
// (10) in the table action names.
bool table_action(int action) { return (action >= 4 && action <= 7) || action == 10; }

// The lookup name of a level; false (logged) for a level that has none.
bool convert_name_for_level(char *out, size_t n, const char *name, int company, int level)
{
    // Levels 1 to 4 build the same patterns as 5 to 8, from the most to the least specific. For
    // the name "abcde123" and company 7, level 5 gives "abcde123:007c", level 7 "abcde123:007",
    // level 9 "abcde:007" and level 11 "ab:007".
    switch (level) {
    case 1: case 5: std::snprintf(out, n, "%s:%03dc", name, company); return true;
    case 2: case 6: std::snprintf(out, n, "%s:*c", name); return true;
    case 3: case 7: std::snprintf(out, n, "%s:%03d", name, company); return true;
    case 4: case 8: std::snprintf(out, n, "%s:*", name); return true;
    case 9: std::snprintf(out, n, "%.*s:%03d", 5, name, company); return true;
    case 10: std::snprintf(out, n, "%.*s:*", 5, name); return true;
    case 11: std::snprintf(out, n, "%.*s:%03d", 2, name, company); return true;
    case 12: std::snprintf(out, n, "%.*s:*", 2, name); return true;
    case 13: std::snprintf(out, n, "*:%03d", company); return true;
    case 14: std::snprintf(out, n, "*:*"); return true;
    default:
        log_mesg(__FILE__, __LINE__, "convert_name_for_level", 0, "Wrong level ('%d') specified", level);
        return false;
    }
}

// Gives the head of the chain of entries stored under one lookup name, or null when the role lacks
// the name or the level is out of range. The entries stay the role's property.
DbPermEntry *entry_of(Role *role, const char *name, int company, int level)
{
    char key[64];
    if (!convert_name_for_level(key, sizeof key, name, company, level))
        return nullptr;
    // The role answers with the address of the stored value, so both the slot and what it holds
    // have to be tested.
    void **slot = rpl_get_perm_from_role(role, key);
    return slot ? static_cast<DbPermEntry *>(*slot) : nullptr;
}

// The table's entries per role for a company.
DbPermEntry *const *level_hits(const DdTable *table, int company)
{
    // A hit returns a pointer into the slot. It holds only until the slot is refilled for another
    // table and company or the roles are reset, so a caller that needs two sets at once must copy
    // one.
    for (LevelHits &h : perm_cache)
        if (h.used && h.company == company && std::strncmp(h.table, table->name, sizeof h.table) == 0)
            return h.hits.data();
    // With eight slots, the ninth different table and company replaces the first. The unsigned
    // counter may wrap: its range is a multiple of eight, so the order goes on undisturbed.
    LevelHits &h = perm_cache[perm_cache_next++ % CACHE_SLOTS];
    const std::vector<Role *> &rs = roles();
    // The extra element keeps data() from being null when there are no roles.
    h.hits.assign(rs.size() * TABLE_LEVELS + 1, nullptr);
    // Names that are not found are stored as nulls too, so a miss costs its lookups only once per
    // filling.
    for (size_t r = 0; r < rs.size(); ++r)
        for (int level = 5; level <= 14; ++level)
            h.hits[r * TABLE_LEVELS + size_t(level - 5)] = entry_of(rs[r], table->name, company, level);
    std::snprintf(h.table, sizeof h.table, "%s", table->name);
    h.company = company;
    h.used = true;
    return h.hits.data();
}

// ------------------------------------------------------------ conditions

const DdTable *cond_table;
const unsigned char *cond_row;

// Integers in a row have the high byte first. Two bytes are sign-extended through int16_t, so FF
// FE gives -2; four bytes use the full 32 bits.
int32_t be_int(const unsigned char *p, int n)
{
    uint32_t v = 0;
    for (int i = 0; i < n; ++i)
        v = v << 8 | p[i];
    if (n == 2)
        return int16_t(uint16_t(v));
    return int32_t(v);
}

// The value of a column of the row for a name in a condition.
int vdb_yy_getid(YyValue *value, const DdColumn *column, const unsigned char *row)
{
    const unsigned char *p = row + column->offset;
    // Stays YY_NONE for a type not handled below and for a string without room, so the caller must
    // look at the kind; the return value is 0 in every case.
    value->kind = YY_NONE;
    switch (column->type) {
    case DD_BYTE: case DD_ENUM:
        value->kind = YY_LONG;
        value->l = p[0];
        break;
    case DD_INT:
        value->kind = YY_LONG;
        value->l = be_int(p, 2);
        break;
    case DD_LONG: case DD_DATE: case DD_TIME: case DD_UTC: case DD_LONG2: case DD_SET:
        value->kind = YY_LONG;
        value->l = be_int(p, 4);
        break;
    case DD_FLOAT: {
        float f;
        std::memcpy(&f, p, sizeof f);
        value->kind = YY_DOUBLE;
        value->d = f;
        break;
    }
    case DD_DOUBLE:
        value->kind = YY_DOUBLE;
        std::memcpy(&value->d, p, sizeof value->d);
        break;
    case DD_STRING: case DD_MBSTRING: {
        // Copied into the evaluation's string room: cut to the room left and
        // to the column, never terminated inside the row.
        if (!_yy_strbuf || !_yy_tmptr)
            break;
        // One byte is held back for the terminator: with 100 bytes of room and 90 used, at most 9
        // characters of the column are copied.
        long room = long(_yy_strbuf + _yy_strbuf_size - _yy_tmptr) - 1;
        if (room < 0)
            break;
        size_t n = std::min<size_t>(column->length, size_t(room));
        std::memcpy(_yy_tmptr, p, n);
        _yy_tmptr[n] = 0;
        // Stripped before the pointer moves on, so the string takes only its stripped length and
        // terminator from the shared room.
        strip(_yy_tmptr);
        value->kind = YY_STRING;
        value->s = _yy_tmptr;
        _yy_tmptr += std::strlen(_yy_tmptr) + 1;
        break;
    }
    default:
        break;
    }
    return 0;
}

// Called by the expression language for each name in a condition. It finds the row through
// cond_table and cond_row, because the callback has no parameter for them; outside an evaluation
// both are null and the value stays empty.
int vdb_c_yy_getid(YyValue *value, YyIdentifier *id)
{
    *value = YyValue{};
    if (!cond_table || !cond_row || !id || !id->name)
        return 0;
    const DdColumn *column = ddcolumn_by_ddtable(cond_table, id->name);
    if (!column) {
        log_mesg(__FILE__, __LINE__, "Check condition", 0, "Unknown column %s (table %s)", id->name,
                 cond_table->name);
        // An unknown column is logged but does not stop the evaluation, which goes on with the
        // empty value.
        return 0;
    }
    return vdb_yy_getid(value, column, cond_row);
}

// The entry's condition against the row; a column entry's value is "$$".
bool row_matches_condition(const DdTable *table, const DbPermEntry *e, const unsigned char *row)
{
    YyGetidFunction saved = nullptr;
    // The callback is global to the expression language, so the one in force is fetched first and
    // put back after the evaluation.
    yy_get_setid_getid(nullptr, &saved);
    yy_set_setid_getid(nullptr, vdb_c_yy_getid, nullptr, nullptr);
    // The outer table and row are kept on the stack, so an evaluation that starts inside another
    // leaves the outer one's row in place when it ends.
    const DdTable *keep_table = cond_table;
    const unsigned char *keep_row = cond_row;
    cond_table = table;
    cond_row = row;
    bool match = false;
    if (!e->column) {
        // A table entry's condition names its columns itself and gets them through the callback;
        // the argument 0 carries no column value.
        match = yy_b_express(e->condition, YY_LONG, 0) != 0;
    } else {
        const DdColumn *c = e->column;
        const unsigned char *p = row + c->offset;
        YyValue v{};
        switch (c->type) {
        case DD_BYTE: case DD_ENUM:
            match = yy_b_express(e->condition, YY_LONG, int8_t(p[0])) != 0;
            break;
        case DD_STRING: case DD_MBSTRING: {
            // The column's bytes are not terminated in the row, so they are copied with a
            // terminator. The copy has to live until the evaluation returns, as only its address
            // is passed.
            std::string text(reinterpret_cast<const char *>(p), c->length);
            match = yy_b_express(e->condition, YY_STRING, reinterpret_cast<intptr_t>(text.c_str())) != 0;
            break;
        }
        case DD_FLOAT: case DD_DOUBLE: {
            vdb_yy_getid(&v, c, row);
            // A double does not fit the evaluation's integer arguments as it is, so it is handed
            // over as two words.
            intptr_t w1, w2;
            yy_double_words(v.d, &w1, &w2);
            match = yy_b_express(e->condition, YY_DOUBLE, w1, w2) != 0;
            break;
        }
        default:
            vdb_yy_getid(&v, c, row);
            // A column type without an integer value leaves YY_NONE here and counts as no match,
            // so the entry grants nothing.
            match = v.kind == YY_LONG && yy_b_express(e->condition, YY_LONG, v.l) != 0;
            break;
        }
    }
    cond_table = keep_table;
    cond_row = keep_row;
    if (saved)
        yy_set_setid_getid(nullptr, saved, nullptr, nullptr);
    return match;
}

// ---------------------------------------------------------------- answers

// An entry's answer for a row: its value, 32 without a row for a condition,
// else the highest value among the chain's entries the row satisfies (0:
// none, the next level decides).
int get_row_perm_from_entry(const DdTable *table, const DbPermEntry *e, const unsigned char *row)
{
    // Only the first entry is asked: when it has no condition, its value is the answer and the
    // rest of the chain is not read.
    if (!e->condition)
        return e->permission;
    if (!row)
        return VDB_PERM_ROW;
    int best = 0;
    // A condition is evaluated only if its entry could raise the result. Once an entry with value
    // 3 has matched, later ones with 3 or less are passed over, and the walk ends when
    // VDB_PERM_DELETE is reached.
    for (const DbPermEntry *p = e; p && best < VDB_PERM_DELETE; p = p->next)
        if (p->permission > best && row_matches_condition(table, p, row))
            best = p->permission;
    return best;
}

// The first level with an entry decides, whatever its value. Without a row a condition cannot be
// tested: a table-wide action is then refused, and other questions are told that it depends on the
// row.
int get_table_perm_from_role(DbPermEntry *const *hits, int action)
{
    for (int i = 0; i < TABLE_LEVELS; ++i)
        if (const DbPermEntry *e = hits[i])
            return e->condition ? (table_action(action) ? VDB_PERM_NONE : VDB_PERM_ROW) : e->permission;
    return VDB_PERM_NONE;
}

// Unlike the answer without a row, a level that yields 0 does not decide. If the row satisfies
// none of the conditions at "t:100", the search goes on with "t:*" and the wider names.
int get_row_perm_from_role(const DdTable *table, DbPermEntry *const *hits, const unsigned char *row)
{
    for (int i = 0; i < TABLE_LEVELS; ++i)
        if (const DbPermEntry *e = hits[i])
            if (int answer = get_row_perm_from_entry(table, e, row))
                return answer;
    return VDB_PERM_NONE;
}

// The presence of a row chooses the kind of answer; the action matters only without one.
int role_answer(const DdTable *table, DbPermEntry *const *hits, const unsigned char *row, int action)
{
    return row ? get_row_perm_from_role(table, hits, row) : get_table_perm_from_role(hits, action);
}

// Without a row, just the label and a line end are written.
void trace_row(const DdTable *table, const unsigned char *row)
{
    std::fputs("Row:", stderr);
    for (int i = 0; row && i < table->real_len; ++i)
        std::fprintf(stderr, " %02x", row[i]);
    std::fputc('\n', stderr);
}

// Takes the best answer over all roles for each company separately, then the lower of the two when
// the logical and physical companies differ. No roles at all means VDB_PERM_NONE.
int get_table_permission(const DdTable *table, int logical, int physical, const unsigned char *row)
{
    const std::vector<Role *> &rs = roles();
    int result = VDB_PERM_NONE;
    if (!rs.empty()) {
        bool two = logical != physical;
        DbPermEntry *const *hp = level_hits(table, physical);
        // A second table and company may move the first out of the cache.
        std::vector<DbPermEntry *> lp;
        // The logical company's hits are copied before the physical company's are fetched again.
        // The last pointer fetched stays valid because nothing below calls level_hits.
        if (two) {
            DbPermEntry *const *h = level_hits(table, logical);
            lp.assign(h, h + rs.size() * TABLE_LEVELS);
            hp = level_hits(table, physical);
        }
        int best_p = 0, best_l = 0;
        for (size_t r = 0; r < rs.size(); ++r) {
            // Once a company has the highest permission, no further role can improve it, so its
            // remaining conditions are not evaluated.
            if (best_p != VDB_PERM_DELETE)
                best_p = std::max(best_p, role_answer(table, hp + r * TABLE_LEVELS, row, VDB_CHECK_DELETE));
            if (two && best_l != VDB_PERM_DELETE)
                best_l = std::max(best_l, role_answer(table, lp.data() + r * TABLE_LEVELS, row, VDB_CHECK_DELETE));
            if (best_p == VDB_PERM_DELETE && (!two || best_l == VDB_PERM_DELETE))
                break;
        }
        // Both companies must allow the access: if the roles give 4 for the physical company and 2
        // for the logical one, the answer is 2.
        result = two ? std::min(best_p, best_l) : best_p;
    }
    if (VDB_DEBUG & 0x40)
        std::fprintf(stderr, "Permission for table '%s' : %d\n", table->name, result);
    return result;
}

// One role's answer for a column: the first non-zero entry answer over
// levels 1 to 4, 64 when none.
int get_field_perm_from_role(Role *role, const DdTable *table, const DdColumn *column, int company,
                             const unsigned char *row)
{
    // Column entries are looked up afresh on each call, up to four names per role, since the cache
    // holds only the table levels. An entry that answers 0 lets the next level decide.
    for (int level = 1; level <= 4; ++level)
        if (const DbPermEntry *e = entry_of(role, column->name, company, level))
            if (int a = get_row_perm_from_entry(table, e, row))
                return a;
    return VDB_PERM_NO_COLUMN;
}

// Combines the roles for one column. VDB_PERM_WRITE ends the search early; the result stays
// VDB_PERM_NO_COLUMN when no role says anything about the column.
int get_table_field_permission(const DdTable *table, const DdColumn *column, int logical, const unsigned char *row)
{
    int best = VDB_PERM_NO_COLUMN;
    for (Role *role : roles()) {
        int answer = get_field_perm_from_role(role, table, column, logical, row);
        if (answer == VDB_PERM_WRITE) {
            best = answer;
            break;
        }
        // "No entry" is the number 64 and not a rank, so a plain maximum would let it win. The
        // first real answer replaces it, even a lower one, and from then on the higher answer
        // counts.
        if (answer != VDB_PERM_NO_COLUMN && (best == VDB_PERM_NO_COLUMN || answer > best))
            best = answer;
    }
    if (VDB_DEBUG & 0x40) {
        std::fprintf(stderr, "Permission for field '%s': %d\n", column->name, best);
        trace_row(table, row);
    }
    return best;
}

// The three row checks are translated to the row action codes 21 to 23 to get their names; other
// actions are table codes already.
const char *action_name(int action)
{
    switch (action) {
    case VDB_CHECK_INSERT: return vdb_row_action(22);
    case VDB_CHECK_DELETE: return vdb_row_action(21);
    case VDB_CHECK_UPDATE: return vdb_row_action(23);
    default: return vdb_table_action(action);
    }
}

// Gives the lowest permission that allows the action, and 0 for an unknown action. The caller must
// treat 0 as an error, since any answer would reach it.
int required_permission(int action)
{
    if (table_action(action) || action == VDB_CHECK_DELETE)
        return VDB_PERM_DELETE;
    if (action == VDB_CHECK_INSERT)
        return VDB_PERM_WRITE;
    if (action == VDB_CHECK_UPDATE)
        return VDB_PERM_MODIFY;
    return 0;
}

// An answer grants when it reaches the need; "depends on the row" never
// grants an action.
bool grants(int answer, int need) { return answer != VDB_PERM_ROW && answer >= need; }

// Each company needs one role that grants the action, and the two grants may come from different
// roles. The answer is 0 for allowed, or -1 with vdb_errno 208.
int check_action_allowed(const DdTable *table, const unsigned char *row, int action, int logical, int physical)
{
    if (dbc_super_user())
        return 0;
    int need = required_permission(action);
    // Only logged here; the test of need below then skips the roles, and the unknown action ends
    // as a refusal.
    if (need == 0)
        log_mesg(__FILE__, __LINE__, "vdb_action_allowed", 0, "Wrong com_code (%d)", action);
    const std::vector<Role *> &rs = roles();
    if (need != 0 && !rs.empty()) {
        bool two = logical != physical;
        std::vector<DbPermEntry *> lp;
        DbPermEntry *const *hp = nullptr;
        if (two) {
            DbPermEntry *const *h = level_hits(table, logical);
            lp.assign(h, h + rs.size() * TABLE_LEVELS);
        }
        hp = level_hits(table, physical);
        // With a single company, the logical side counts as granted from the start, and lp stays
        // empty and is not read.
        bool ok_p = false, ok_l = !two;
        for (size_t r = 0; r < rs.size(); ++r) {
            if (!ok_p)
                ok_p = grants(role_answer(table, hp + r * TABLE_LEVELS, row, action), need);
            if (!ok_l)
                ok_l = grants(role_answer(table, lp.data() + r * TABLE_LEVELS, row, action), need);
            if (ok_p && ok_l)
                return 0;
        }
    }
    // Reached by an unknown action and by a user without roles as well as by a lack of grants.
    vdb_errno = PERM_DENIED;
    if (VDB_DEBUG & 0x02)
        std::fprintf(stderr, "<-> PERM_READ no permission for (%s%03d) action %s\n", table->name, logical,
                     action_name(action));
    return -1;
}

// ------------------------------------------------------------ the payload

void put_text(Stream *out, const char *text) { swrite_blok(text, int(std::strlen(text) + 1), out); }

// Each entry goes out as its name, its permission, the length of its condition and, if that is not
// 0, the condition. Entries with the same name follow each other as one group.
void send_perms_one_role(Stream *out, Role *role)
{
    // Groups in name order: the bytes do not depend on the hash's layout.
    std::vector<const RolePerm *> groups;
    int32_t walk = 0;
    // The walk starts with a null and continues from the previous element, with its position kept
    // in walk; the hash must not change meanwhile.
    for (void *p = hash_seq(role->perms, nullptr, &walk); p; p = hash_seq(role->perms, p, &walk)) {
        auto *perm = static_cast<const RolePerm *>(p);
        auto *e = static_cast<const DbPermEntry *>(perm->value);
        // The head of a chain decides for the whole chain whether it belongs to a column.
        if (e && !e->column)   // column entries stay in the client
            groups.push_back(perm);
    }
    std::sort(groups.begin(), groups.end(),
              [](const RolePerm *a, const RolePerm *b) { return std::strcmp(a->name, b->name) < 0; });
    for (const RolePerm *perm : groups) {
        for (auto *e = static_cast<const DbPermEntry *>(perm->value); e; e = e->next) {
            // The length leaves out the terminator, which put_text does send: the condition "a=1"
            // goes out as the number 3 followed by four bytes.
            size_t n = e->condition_text ? std::strlen(e->condition_text) : 0;
            put_text(out, e->name);
            w_short(out, e->permission);
            w_short(out, int(n));
            if (n)
                put_text(out, e->condition_text);
            if (VDB_DEBUG & 0x40)
                std::fprintf(stderr, "Sending entry '%s : %d : %s'\n", e->name, e->permission,
                             e->condition_text ? e->condition_text : "");
        }
        // A zero byte in place of a name ends the group; the one after the loop ends the role's
        // list of groups.
        sputc(0, out);
    }
    sputc(0, out);
}

}  // namespace

// Has to run whenever the loaded roles change or go away: the list and the cache hold plain
// pointers to roles and entries. The next question then loads them again.
void dbc_roles_reset(void)
{
    perm_roles.clear();
    perm_roles_known = false;
    for (LevelHits &h : perm_cache) {
        h.used = false;
        h.hits.clear();
    }
}

}  // namespace dbc_perm

using namespace dbc_perm;

// Writes each role as the length of its name with terminator, the name and its permissions, in
// load order.
int dbc_send_roles(Stream *out)
{
    for (Role *role : roles()) {
        rpl_print_role(role, "Send Role", nullptr);
        size_t n = std::strlen(role->name);
        w_short(out, int(n + 1));
        put_text(out, role->name);
        if (VDB_DEBUG & 0x40)
            std::fprintf(stderr, "Sending permissions of role '%s'\n", role->name);
        send_perms_one_role(out, role);
    }
    // Length 1 and a lone terminator are an empty role name, which marks the end of the list.
    w_short(out, 1);
    sputc(0, out);
    // The single writes are not checked; a failure at any point shows in the stream's error flag,
    // which is read once here.
    return out->flags & STREAM_ERROR ? -1 : 0;
}

int srch_permission(void) { return VDB_PERM_SUPER; }

// The super user is answered before the table is looked at. A column question uses the logical
// company only, while a table question weighs both companies.
int dbc_roles_permission(const DdTable *table, int logical, int physical, const DdColumn *column,
                         const unsigned char *row)
{
    if (dbc_super_user())
        return srch_permission();
    if (!table)
        return -1;
    return column ? get_table_field_permission(table, column, logical, row)
                  : get_table_permission(table, logical, physical, row);
}

int dbc_roles_action_allowed(const DdTable *table, const unsigned char *row, int action, int logical, int physical)
{
    if (!table)
        return vdb_errno = PERM_DENIED, -1;
    return check_action_allowed(table, row, action, logical, physical);
}

// A negative company means the cursor's default. The internal cursor supplies the logical and
// physical company numbers for the question; vdb_errno 509 marks a missing cursor, and -1 is
// returned on failure.
int vdb_permission(DbCursor *cursor, int company, const DdColumn *column, const unsigned char *row)
{
    if (!cursor) {
        vdb_errno = 509;
        return -1;
    }
    if (dbc_super_user())
        return srch_permission();
    int wanted = company < 0 ? cursor->default_company : company;
    DbCompanyCursor *c = nullptr;
    if (vdb_get_internal_cursor(&c, cursor, wanted) < 0 || !c || !c->chain)
        return -1;
    if (vdb_attach_cursor(c->chain) < 0)
        return -1;
    return dbc_roles_permission(cursor->table, c->logical, c->physical, column, row);
}

// Takes the table and both company numbers from the open company cursor. Without a driver cursor
// there is no table to judge, and the action is refused with 208, except for the super user.
int vdb_action_allowed(DbCompanyCursor *company, int action, const unsigned char *row)
{
    if (dbc_super_user())
        return 0;
    const DdTable *table = company && company->chain ? company->chain->table : nullptr;
    if (!table)
        return vdb_errno = PERM_DENIED, -1;
    return check_action_allowed(table, row, action, company->logical, company->physical);
}

// Prints the entries whose lookup name begins with the given text: "abcde123" finds "abcde123:*"
// but not the wider "abcde:*", which may apply to the table just as well.
void dump_vdb_permission(const char *table)
{
    std::fprintf(stderr, "Permissions for table: %s\n", table ? table : "");
    if (!table)
        return;
    size_t n = std::strlen(table);
    for (Role *role : roles()) {
        int32_t walk = 0;
        for (void *p = hash_seq(role->perms, nullptr, &walk); p; p = hash_seq(role->perms, p, &walk)) {
            auto *perm = static_cast<const RolePerm *>(p);
            if (std::strncmp(perm->name, table, n) != 0)
                continue;
            for (auto *e = static_cast<const DbPermEntry *>(perm->value); e; e = e->next)
                std::fprintf(stderr, "\t%s: %s : %d%s%s\n", role->name, e->name, e->permission,
                             e->condition_text ? " : " : "", e->condition_text ? e->condition_text : "");
        }
    }
}
