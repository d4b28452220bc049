// Alter table from the client (see the header): the comparison of the two
// dictionary generations of a table, the emptiness test that lets a new
// required column in, and the requests that follow the decision.
#include "lib/dbc/dbc_alter.h"

#include <cstdlib>
#include <cstring>

#include "lib/al_1/log.h"
#include "lib/dbc/dbc.h"
#include "lib/dbc/dbc_client.h"
#include "lib/dbc/dbc_cursor.h"
#include "lib/qpd/qpd_domain.h"
#include "lib/dbc/dbc_roles.h"
#include "lib/dbc/dbc_session.h"
#include "lib/qp/qp_rds.h"
#include "lib/qpd/qpd.h"
#include "lib/yy_1/yy.h"

extern int vdb_errno;
// The runtime's log switch (1: log output suppressed, -1: never).
extern int no_log_mesg;

namespace {

// Log output off for the life of the guard, then as it was before.
class DbcQuietLog {
public:
    DbcQuietLog() : saved_(no_log_mesg) { al_disable_log_mesg(); }
    ~DbcQuietLog() { no_log_mesg = saved_; }
    DbcQuietLog(const DbcQuietLog &) = delete;
    DbcQuietLog &operator=(const DbcQuietLog &) = delete;

private:
    int saved_;
};

// The dictionary mode for the life of the guard, then as it was before.
class DbcDdMode {
public:
    explicit DbcDdMode(int mode) : saved_(get_dd_mode()) { init_dd_mode(mode); }
    ~DbcDdMode() { init_dd_mode(saved_ == 3 ? 3 : 1); }
    DbcDdMode(const DbcDdMode &) = delete;
    DbcDdMode &operator=(const DbcDdMode &) = delete;

private:
    int saved_;
};

// The pending work of a company: buffered rows of its table on any of its
// driver cursors (what makes a close park the cursors).
bool dbc_alter_pending(const DbCompanyCursor *company)
{
    auto rows = [](const DbDriverCursor *d) {
        const DbTableEntry *e = d->entry;
        for (auto *x = static_cast<const DbTableEntry *>(d->session ? d->session->tables : nullptr); !e && x;
             x = x->next)
            if (x->table == d->table && x->compnr == d->compnr)
                e = x;
        return e && e->updates && e->updates->tot_entry > 0;
    };
    for (const DbDriverCursor *d = company->chain; d; d = d->copy)
        if (rows(d))
            return true;
    for (const DbDriverCursor *d = company->audit; d; d = d->copy)
        if (rows(d))
            return true;
    return false;
}

int dbc_alter_fail(int number)
{
    vdb_errno = number;
    return -1;
}

// The base type the comparison sees: 9, 10 and 12 are longs, 11 a byte.
int dbc_base_type(int type)
{
    if (type == DD_UTC || type == DD_LONG2 || type == DD_SET)
        return DD_LONG;
    if (type == DD_ENUM)
        return DD_BYTE;
    return type;
}

bool dbc_is_string(int type) { return type == DD_STRING || type == DD_MBSTRING; }

// A change of base type that keeps every value as it is.
bool dbc_widening(int from, int to)
{
    switch (from) {
    case DD_BYTE: return to == DD_INT || to == DD_LONG || to == DD_FLOAT || to == DD_DOUBLE;
    case DD_INT: return to == DD_LONG || to == DD_FLOAT || to == DD_DOUBLE;
    case DD_LONG: case DD_FLOAT: return to == DD_DOUBLE;
    default: return false;
    }
}

// Every character of the first text occurs in the second (an empty first
// text always does).
bool dbc_char_subset(const char *first, const char *second)
{
    for (const char *p = first ? first : ""; *p; ++p)
        if (!second || !std::strchr(second, *p))
            return false;
    return true;
}

bool dbc_plain(const DdColumn *c)
{
    return c->type != DD_COMBINED && !(c->flags & (DD_F_HIDDEN | DD_F_INDEX));
}

const char *dbc_part(const DdColumn *c)
{
    const char *dot = std::strchr(c->name, '.');
    return dot ? dot + 1 : c->name;
}

int dbc_depth(const DdColumn *c) { return c->elements ? c->elements : 1; }

// The column's value in the new default row passes its domain (always,
// while the user's domain-check switch is off).
bool dbc_default_passes(const DdTable *table, const DdColumn *column)
{
    return !table->default_row || vdb_dd_check_column(column, table->default_row) != 0;
}

bool dbc_set_char(char c) { return c != 0 && c != ' '; }

// A column of both generations.
int dbc_compare_column(const DdTable *new_table, const DdColumn *o, const DdColumn *n, int force, AlterTableInfo *info)
{
    if ((n->flags & DD_F_REQUIRED) && !(o->flags & DD_F_REQUIRED) && !force)
        info->data_check = 1;
    if (dbc_depth(o) != dbc_depth(n)) {
        info->changed = 1;
        if (dbc_depth(n) > dbc_depth(o) && !force && !dbc_default_passes(new_table, n))
            return dbc_alter_fail(205);
    }
    if (o->domain == n->domain)
        return 0;
    int ot = dbc_base_type(o->type), nt = dbc_base_type(n->type);
    if (ot != nt) {
        info->changed = 1;
        if (!dbc_widening(ot, nt) && !(dbc_is_string(ot) && dbc_is_string(nt)))
            info->conversion = 1;
    }
    const DdDomain *od = o->domain, *nd = n->domain;
    const char *oa[5], *na[5];
    extract_dom_attributes(od, oa);
    extract_dom_attributes(nd, na);
    char o_conv = od ? od->convert : 0, o_adj = od ? od->adjust : 0;
    char n_conv = nd ? nd->convert : 0, n_adj = nd ? nd->adjust : 0;
    if (dbc_is_string(nt)) {
        if (dbc_is_string(ot)) {
            if (o->length / dbc_depth(o) != n->length / dbc_depth(n))
                info->changed = 1;
            if ((dbc_set_char(n_conv) && n_conv != o_conv) || (dbc_set_char(n_adj) && n_adj != o_adj))
                info->conversion = 1;
            if (!force && (!dbc_char_subset(oa[0], na[0]) || !dbc_char_subset(na[1], oa[1])))
                info->data_check = 1;
        } else {
            if (dbc_set_char(n_conv) || dbc_set_char(n_adj))
                info->conversion = 1;
            if (!force && (*na[0] || *na[1]))
                info->data_check = 1;
        }
    }
    void *n_range = nd ? nd->range : nullptr, *o_range = od ? od->range : nullptr;
    if (!force && n_range) {
        bool same = o_range && !info->conversion &&
                    yy_expr_compare(static_cast<YyExpression>(o_range), static_cast<YyExpression>(n_range)) == 0;
        if (!same)
            info->data_check = 1;
    }
    return 0;
}

// The plain columns of an index, in key order (null when it has none).
DdColumn **dbc_key_columns(const DdKey *key) { return key->parts ? list_all_columns(nullptr, key->parts) : nullptr; }

void dbc_compare_indexes(const DdTable *o, const DdTable *n, AlterTableInfo *info)
{
    if (o->key_count != n->key_count) {
        info->index_changed = 1;
        return;
    }
    for (int i = 0; i < o->key_count && !info->index_changed; ++i) {
        const DdKey &a = o->keys[i], &b = n->keys[i];
        if (a.active != b.active || a.duplicates != b.duplicates) {
            info->index_changed = 1;
            break;
        }
        if (!b.active)
            continue;
        DdColumn **ca = dbc_key_columns(&a), **cb = dbc_key_columns(&b);
        int na = ca ? get_nr_columns(ca) : 0, nb = cb ? get_nr_columns(cb) : 0;
        if (na != nb) {
            info->index_changed = 1;
        } else {
            for (int k = 0; k < na; ++k)
                if (std::strcmp(dbc_part(ca[k]), dbc_part(cb[k])) != 0)
                    info->index_changed = 1;
        }
        std::free(ca);
        std::free(cb);
    }
}

}  // namespace

int checkDDChanges(const char *table, AlterTableInfo *info, int force)
{
    *info = AlterTableInfo{};
    DbcQuietLog quiet;
    DdTable *n = nullptr, *o = nullptr;
    {
        DbcDdMode mode(3);
        n = ddtable(table);
    }
    {
        DbcDdMode mode(1);
        o = ddtable(table);
    }
    if (!n || !o)
        return dbc_alter_fail(513);
    // 1. Columns that go (or become combined or hidden).
    for (int i = 0; i < o->column_count; ++i) {
        const DdColumn *oc = &o->columns[i];
        if (!dbc_plain(oc))
            continue;
        const DdColumn *nc = ddcolumn_by_ddtable(n, dbc_part(oc));
        if (!nc || !dbc_plain(nc))
            info->changed = 1;
    }
    // 2. Columns that come, and 3. columns of both.
    for (int i = 0; i < n->column_count; ++i) {
        const DdColumn *nc = &n->columns[i];
        if (!dbc_plain(nc))
            continue;
        const DdColumn *oc = ddcolumn_by_ddtable(o, dbc_part(nc));
        if (!oc || !dbc_plain(oc)) {
            if (!force && !dbc_default_passes(n, nc))
                return dbc_alter_fail(205);
            info->changed = 1;
            continue;
        }
        if (dbc_compare_column(n, oc, nc, force, info) < 0)
            return -1;
    }
    // 4. Indexes.
    dbc_compare_indexes(o, n, info);
    return 0;
}

namespace {

// Whether the table holds no rows (or does not exist), asked in a
// transaction of its own that is aborted again: 1 empty, 0 not, -1 failed.
int dbc_table_empty(const DbCursor *cursor, int compnr)
{
    int id = vdb_start_session("vdb_alter_table");
    if (id == 0 || vdb_exec_db(5, id) < 0) {
        if (id)
            vdb_stop_session(id);
        return dbc_alter_fail(203);
    }
    DdTable *table = cursor->table;
    unsigned char *record = static_cast<unsigned char *>(std::calloc(size_t(table->int_len) + 16, 1));
    DbCursor *probe = nullptr;
    int answer = -1;
    if (!record) {
        vdb_errno = 501;
    } else if (vdb_open_record(&probe, table->name, compnr, record, id) == 0) {
        int rows = 0;
        if (vdb_exec_table(probe, 8, &rows, compnr) == 0)
            answer = rows == 0 ? 1 : 0;
        else if (vdb_errno == 506)
            answer = 1;
    } else if (vdb_errno == 506) {
        answer = 1;
    }
    int kept = vdb_errno;
    vdb_exec_db(3, id);
    if (probe)
        vdb_close(probe);
    vdb_stop_session(id);
    std::free(record);
    vdb_errno = answer < 0 ? kept : 0;
    return answer;
}

// Every driver of the table (started when needed) reloads its dictionary.
int dbc_reload_dictionary(DdTable *table, int compnr, DbTransaction *t)
{
    if (vdb_start_drivers_for_table(table, compnr, t->id) < 0)
        return -1;
    int physical = vdb_map_compnr(table->name, compnr);
    DbServerList list{};
    if (physical < 0 || client_get_tabledef(table->name, physical, &list) != 0)
        return dbc_alter_fail(505);
    for (int i = list.count - 1; i >= 0; --i) {
        DbSession *s = VdbGetSession(table, compnr, t, list.link[i], nullptr);
        if (!s)
            return dbc_alter_fail(vdb_errno ? vdb_errno : 505);
        if (vdb_exec_map_dd(s, table->name, compnr) < 0)
            return -1;
    }
    return 0;
}

// The alteration on each session of the cursor in turn; the first answer
// that is not 0 is the result.
int dbc_send_alteration(DbCompanyCursor *company, const char *table, int compnr, int mode)
{
    for (DbDriverCursor *d = company->chain; d; d = d->copy) {
        int r = dbcSessionAlterTable(d->session, table, compnr, mode);
        if (r != 0)
            return r;
    }
    return 0;
}

}  // namespace

int vdb_alter_table(DbCursor *cursor, int compnr, int force, int mode)
{
    if (vdb_start() < 0)
        return -1;
    if (!cursor)
        return dbc_alter_fail(509);
    if (compnr < 0)
        compnr = vdb_compnr_from_cursor(cursor);
    if (compnr < 0 || compnr > 999)
        return dbc_alter_fail(519);
    DbCompanyCursor *company = nullptr;
    if (vdb_get_internal_cursor(&company, cursor, compnr) < 0 || !company || !company->chain)
        return vdb_errno ? -1 : dbc_alter_fail(509);
    if (mode != 1 && vdb_action_allowed(company, 10, nullptr) < 0)
        return -1;
    const char *table = cursor->table->name;
    AlterTableInfo info{};
    if (checkDDChanges(table, &info, force) < 0) {
        if (vdb_errno != 205)
            return -1;
        // A new or deeper column whose default breaks its domain is no
        // harm to a table without rows.
        int empty = dbc_table_empty(cursor, compnr);
        if (empty < 0)
            return -1;
        if (empty == 0) {
            vdb_errno = 205;
            return -1;
        }
        force = 1;
        if (checkDDChanges(table, &info, force) < 0)
            return -1;
    }
    vdb_errno = 0;
    if (info.data_check || info.conversion)
        return 3;
    if (info.changed) {
        if (company->chain->copy || dbc_alter_pending(company))
            return 3;
        return dbc_send_alteration(company, table, compnr, mode);
    }
    if (info.index_changed)
        return mode == 1 ? 0 : dbc_send_alteration(company, table, compnr, mode);
    if (mode == 1)
        return 1;
    return dbc_reload_dictionary(cursor->table, compnr, cursor->transaction) < 0 ? -1 : 1;
}
