// The restrictions on UPDATE and DELETE statements, checked once after the
// parse: the client refuses deletes on tables that take part in counting
// references and updates of primary-key or foreign-key columns, before
// anything could reach a driver.
#include "lib/qp/qc_int.h"

#include <cstring>
#include <vector>

#include "lib/dbc/dbc_client.h"
#include "lib/qpd/qpd.h"

namespace {

// A reference counts unless both low bits are set or flag 0x100 is.
bool reference_counts(unsigned mode) { return (mode & 0x3) != 0x3 && !(mode & 0x100); }

bool table_is_referenced(const DdTable *t)
{
    for (int k = 0; k < t->to_count; ++k) {
        unsigned mode = t->to_refs[k].mode;
        if (reference_counts(mode) && ((mode >> 5) & 0x7) != 5) return true;
    }
    return false;
}

bool parent_table_needs_update_on_delete(const DdTable *t)
{
    for (int k = 0; k < t->from_count; ++k)
        if (reference_counts(t->from_refs[k].mode)) return true;
    return false;
}

bool is_primary_key_part(const DdTable *t, const DdColumn *c)
{
    if (!t->key_count || !t->keys[0].parts) return false;
    for (DdColumn **p = t->keys[0].parts; *p; ++p) {
        if (*p == c) return true;
        if ((*p)->type == DD_COMBINED && (*p)->parts)
            for (DdColumn **q = (*p)->parts; *q; ++q)
                if (*q == c) return true;
    }
    return false;
}

bool foreign_key_is_updated(const DdTable *t, const DdColumn *c)
{
    if (vdb_info.references_disabled) return false;
    if (!((c->flags & DD_F_REFERENCE) || ((c->flags & DD_F_PART) && (c->flags & DD_F_REF_PART)))) return false;
    for (int k = 0; k < t->from_count; ++k) {
        const DdColumn *key = t->from_refs[k].column;
        if (!key) continue;
        if (key == c) return true;
        if (key->type == DD_COMBINED && key->parts)
            for (DdColumn **p = key->parts; *p; ++p)
                if (*p == c) return true;
    }
    return false;
}

}  // namespace

int check_restrictions_on_update(SqlQuery *query)
{
    QpcQuery *q = query ? query->query : nullptr;
    if (!q) return -1;
    QpcRefTable *first = q->tables;
    while (first && first->next) first = first->next;
    if (!first) return 0;
    const DdTable *t = first->dd;
    if (q->flags & QPC_DELETE) {
        if (table_is_referenced(t)) {
            sql_error("Deletes on referenced tables are not supported yet.");
            return -1;
        }
        if (parent_table_needs_update_on_delete(t)) {
            sql_error("Deletes of foreign keys are not supported yet.");
            return -1;
        }
        return 0;
    }
    if (q->flags & QPC_UPDATE) {
        // The SET list is newest first; check in the order written.
        std::vector<QpcSet *> sets;
        for (QpcSet *s = q->set_list; s; s = s->next) sets.insert(sets.begin(), s);
        for (QpcSet *s : sets) {
            if (is_primary_key_part(t, s->col->column)) {
                sql_error("Updates on primary key are not allowed.");
                return -1;
            }
            if (foreign_key_is_updated(t, s->col->column)) {
                sql_error("Updates on foreign keys are not supported yet.");
                return -1;
            }
        }
    }
    return 0;
}

int client_handle_update_query(SqlQuery *, int)
{
    if (!qpc_errors) {
        sql_error("Updating queries from client is not supported.");
        qpc_errmsg("Updating queries from client is not supported.");
    }
    qpc_errno(215);
    return -1;
}

int check_update_columns(SqlQuery *) { return 1; }

int update_handled_by_single_driver(SqlQuery *) { return 1; }
