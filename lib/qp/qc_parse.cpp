// The semantic actions of the query parser: they resolve tables against the
// data dictionary, expand and type the select list, resolve columns (also
// of enclosing queries), build constant sets, references, company-number
// selections, ORDER BY, GROUP BY and HAVING entries, and enforce the rules
// of each clause.
//
// Every violation is reported through sql_error and the parse goes on; an
// action that fails hands back an operand of type 1, which suppresses
// follow-up messages about the same operand.
#include "lib/qp/qc_int.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "lib/al_1/log.h"
#include "lib/al_1/mal.h"
#include "lib/qp/qp_rds.h"
#include "lib/qpd/qpd.h"

// ------------------------------------------------------------ allocation

void *qpc_alloc(size_t size)
{
    // Null without a current handle. Blocks come zero-filled and the code below relies on it:
    // links, flags, counts and types that are not set explicitly are 0. Nothing is freed singly; a
    // block lives as long as the contents of the handle's mal_id.
    if (!Qpc_top) return nullptr;
    return mal_allocater(static_cast<long>(size), MAL_FLAG_ID | MAL_FLAG_ZERO, Qpc_top->mal_id);
}

void *qpc_exec_alloc(size_t size)
{
    // Works like qpc_alloc but draws on the handle's second id, exec_mal_id, so these blocks can
    // have a lifetime of their own.
    if (!Qpc_top) return nullptr;
    return mal_allocater(static_cast<long>(size), MAL_FLAG_ID | MAL_FLAG_ZERO, Qpc_top->exec_mal_id);
}

char *qpc_strdup(const char *text)
{
    // The text must not be null. The copy is what keeps a name beyond the parse, since the texts
    // of scanned words vanish when the scanner's id is reset.
    size_t n = std::strlen(text);
    char *s = static_cast<char *>(qpc_alloc(n + 1));
    if (s) std::memcpy(s, text, n + 1);
    return s;
}

QpOperand *qpc_operand(int kind)
{
    auto *o = static_cast<QpOperand *>(qpc_alloc(sizeof(QpOperand)));
    if (o) o->kind = kind;
    return o;
}

QpOperand *qpc_long(int32_t value)
{
    QpOperand *o = qpc_operand(QP_LONG);
    if (o) o->lval = value;
    return o;
}

static QpOperand *qpc_failed_operand()
{
    // Type 1 marks an operand whose error was already reported. make_sub_expr passes the mark up,
    // add_in_const_set returns at once and operand_allowed accepts this operand, so one mistake
    // does not cause a row of messages.
    QpOperand *o = qpc_long(0);
    if (o) o->type = 1;
    return o;
}

QpExprNode *qpc_leaf(QpPredicate *pred)
{
    if (!pred || !Qpc_top) return nullptr;
    QpExprNode *n = get_new_expr_node(Qpc_top->mal_id);
    if (!n) return nullptr;
    n->flags = QP_NODE_LEAF;
    n->child = pred;
    return n;
}

static bool qpc_check_mode_2() { return (parse_mode & 0x02) != 0; }

// The column part of a dictionary column name ("table.part").
static const char *qpc_col_part(const DdColumn *c)
{
    const char *dot = std::strchr(c->name, '.');
    return dot ? dot + 1 : c->name;
}

static bool qpc_is_numeric_int(int t) { return vdbtype_to_type(t) == 6; }
static bool qpc_is_float(int t) { return t == DD_FLOAT || t == DD_DOUBLE; }

// -------------------------------------------------------------- queries

QpcQuery *get_new_c_query(int mal_id)
{
    auto *q = static_cast<QpcQuery *>(mal_allocater(sizeof(QpcQuery), MAL_FLAG_ID | MAL_FLAG_ZERO, mal_id));
    if (!q || !Qpc_top) return q;
    // Appended at the end, so the handle's list keeps the order in which the queries were made.
    // Without a current handle the query is returned unlinked.
    QpcQuery **link = &Qpc_top->query;
    while (*link) link = &(*link)->next;
    *link = q;
    return q;
}

// --------------------------------------------------------------- tables

static QpcRefTable *qpc_find_alias(QpcQuery *query, const char *alias)
{
    // An exact comparison is enough for names from the query text, because the scanner has folded
    // them to lower case. A null query finds nothing.
    for (QpcRefTable *t = query ? query->tables : nullptr; t; t = t->next)
        if (std::strcmp(t->alias, alias) == 0) return t;
    return nullptr;
}

static DdTable *qpc_dd_table(const char *name)
{
    // Only plausible table names reach the dictionary's files.
    size_t n = std::strlen(name);
    if (n == 0 || n > 8) return nullptr;
    for (const char *p = name; *p; ++p)
        if (!((*p >= 'a' && *p <= 'z') || (*p >= '0' && *p <= '9') || *p == '_')) return nullptr;
    // That a name is no table is a normal outcome here, for example when a bare select item is
    // probed, so the lookup must not leave its error code behind.
    int saved = vdb_errno;
    DdTable *t = ddtable(name);
    vdb_errno = saved;
    return t;
}

QpcRefTable *qpc_table(QpcQuery *query, const char *name, const char *alias, int flags, const char *using_var)
{
    (void)using_var;
    // The bits of `flags`: 0x1 looks for an entry with this alias, 0x2 adds one from the
    // dictionary if none was found, 0x4 reports a table that can not be added because it is
    // unknown, and 0x8 marks the table for update. So 0x1 | 0x2 | 0x4 means find, else add, else
    // report. 0x2 alone adds without looking, so its caller must know that the alias is new.
    if (!query) return nullptr;
    if (!alias) alias = name;
    QpcRefTable *t = (flags & 0x1) ? qpc_find_alias(query, alias) : nullptr;
    if (!t && (flags & 0x2)) {
        DdTable *dd = qpc_dd_table(name);
        if (!dd) {
            if (flags & 0x4) sql_error("Unknown table '%s'", name);
            return nullptr;
        }
        // Tested before the entry is made, so a refused table leaves the list and the counter as
        // they were. Table numbers run from 0 to QP_MAX_TABLES - 1.
        if (query->next_table >= QP_MAX_TABLES) {
            sql_error("More than %d tables in query", QP_MAX_TABLES);
            return nullptr;
        }
        t = static_cast<QpcRefTable *>(qpc_alloc(sizeof(QpcRefTable)));
        if (!t) return nullptr;
        t->query = query;
        t->dd = dd;
        t->alias = qpc_strdup(alias);
        t->number = query->next_table++;
        t->from_pos = t->number;
        t->driver_compnr = -1;
        // New entries go to the head, so the list runs from the newest table to the oldest. Code
        // that needs FROM order calls qpc_tables_in_order or walks to the tail.
        t->next = query->tables;
        query->tables = t;
        if (qpc_check_mode_2()) qpc_call_where_used(dd->name, 2);
        if (QP_DBG & 0x2) qp_trace("Table added: '%s' (DD '%s')\n", t->alias, dd->name);
    }
    // Applies to a table that was found as well as to one just added: once one mention asks for
    // update, the entry keeps the mark.
    if (t && ((flags & 0x8) || (query->flags & QPC_FOR_UPDATE))) t->flags |= TBL_FOR_UPDATE;
    return t;
}

// -------------------------------------------------------------- columns

static QpcCol *qpc_col_of(QpcRefTable *t, DdColumn *c)
{
    // A table entry has one QpcCol per dictionary column. This is why columns can be compared by
    // pointer elsewhere, in group entries, select parts and refcol. One dictionary table under two
    // aliases has two entries, and so two different QpcCol for the same column.
    for (QpcCol *x = t->cols; x; x = x->next)
        if (x->column == c) return x;
    auto *x = static_cast<QpcCol *>(qpc_alloc(sizeof(QpcCol)));
    if (!x) return nullptr;
    x->table = t;
    x->column = c;
    x->next = t->cols;
    t->cols = x;
    return x;
}

static QpcCol *qpc_resolved(QpcCol *c)
{
    if (c && qpc_check_mode_2()) qpc_call_where_used(c->column->name, 3);
    return c;
}

// The search of _search_col; `report` adds the "Unknown column" message.
static QpcCol *qpc_search(QpcQuery *query, const char *name, int enclosing, int add_table, bool report)
{
    const char *dot = std::strchr(name, '.');
    // A qualified name needs text on both sides of the dot. Anything else is looked up as a plain
    // column name further down.
    if (dot && dot != name && dot[1]) {
        std::string alias(name, static_cast<size_t>(dot - name));
        const char *part = dot + 1;
        for (QpcQuery *q = query; q; q = enclosing ? q->parent : nullptr) {
            if (QpcRefTable *t = qpc_find_alias(q, alias.c_str())) {
                DdColumn *c = ddcolumn_by_ddtable(t->dd, part);
                // The alias settles the table, so a missing column is an error at once. It is
                // reported even when `report` is false, and enclosing queries are not tried.
                if (!c) {
                    sql_error("Table '%s' has no column '%s'", alias.c_str(), part);
                    return nullptr;
                }
                // The column belongs to an enclosing query, so the query the search started from
                // is marked as correlated and loses QPC_OWN_COLS.
                if (q != query) query->flags = (query->flags & ~QPC_OWN_COLS) | QPC_CORRELATED;
                return qpc_resolved(qpc_col_of(t, c));
            }
            if (!enclosing) break;
        }
        if (add_table) {
            // The loop above did not find the alias, so 0x2 without 0x1 can not create a second
            // entry for it. 0x4 is left out because an unknown table is covered by the "Unknown
            // column" message below.
            QpcRefTable *t = qpc_table(query, alias.c_str(), alias.c_str(), 0x2, nullptr);
            if (t) {
                DdColumn *c = ddcolumn_by_ddtable(t->dd, part);
                if (c) return qpc_resolved(qpc_col_of(t, c));
            }
        }
        if (report) sql_error("Unknown column '%s'", name);
        return nullptr;
    }
    for (QpcQuery *q = query; q; q = enclosing ? q->parent : nullptr) {
        QpcRefTable *found = nullptr;
        DdColumn *col = nullptr;
        for (QpcRefTable *t = q->tables; t; t = t->next) {
            DdColumn *c = ddcolumn_by_ddtable(t->dd, name);
            if (!c) continue;
            // Two tables of one query level with this column make the name ambiguous, which is
            // reported whatever `report` says. Levels are searched from the inside out, so a
            // column of the inner query hides one of the same name further out.
            if (found) {
                // The list is newest first: name them in FROM order.
                sql_error("Column '%s' not uniquely defined ('%s' and '%s')", name, t->alias, found->alias);
                return nullptr;
            }
            found = t;
            col = c;
        }
        if (found) {
            if (q != query) query->flags = (query->flags & ~QPC_OWN_COLS) | QPC_CORRELATED;
            return qpc_resolved(qpc_col_of(found, col));
        }
        if (!enclosing) break;
    }
    if (report) sql_error("Unknown column '%s'", name);
    return nullptr;
}

QpcCol *_search_col(QpcQuery *query, const char *name, int search_enclosing, int add_table)
{
    return qpc_search(query, name, search_enclosing, add_table, true);
}

static QpOperand *qpc_combcol_operand(QpcCol *col)
{
    QpOperand *o = qpc_operand(QPC_COMBCOL);
    if (!o) return nullptr;
    o->col = col;
    QpOperandList **tail = &o->list;
    // The components follow the order of the dictionary. If memory runs out, the operand comes
    // back with the components linked so far.
    for (DdColumn **p = col->column->parts; p && *p; ++p) {
        auto *l = static_cast<QpOperandList *>(qpc_alloc(sizeof(QpOperandList)));
        QpOperand *e = qpc_operand(QPC_COL);
        if (!l || !e) return o;
        e->col = qpc_col_of(col->table, *p);
        l->operand = e;
        *tail = l;
        tail = &l->next;
    }
    return o;
}

QpOperand *search_col(QpcQuery *query, const char *name)
{
    // Searched without a report, because a name that is no column may still be an enum keyword. A
    // column therefore wins over a keyword of the same spelling, and the message waits until both
    // searches have failed.
    QpcCol *c = qpc_search(query, name, 1, 0, false);
    if (c) {
        // Phase 2 is the HAVING clause. A column that make_groupby entered with function 0 comes
        // back as a group column of kind QPC_HAVING; any other column falls through to the
        // ordinary kinds below.
        if (Qpc_top && Qpc_top->parse_phase == 2) {
            for (QpcGroupEntry *g = c->table->aggr; g; g = g->next)
                if (g->col == c && g->function == 0) {
                    QpOperand *o = qpc_operand(QPC_HAVING);
                    if (o) o->col = c;
                    return o;
                }
        }
        if (c->column->type == DD_COMBINED) return qpc_combcol_operand(c);
        QpOperand *o = qpc_operand(QPC_COL);
        if (o) o->col = c;
        return o;
    }
    if (!std::strchr(name, '.') || true) {
        int32_t value = 0;
        if (DdDomain *d = dddomain_from_enum_keyw(name, &value)) {
            QpOperand *o = qpc_operand(QP_ENUM);
            if (o) {
                // The domain travels with the value so that define_enum can refuse a keyword of a
                // foreign domain once the column it is compared with is known.
                o->domain = d;
                o->lval = value;
                o->sval = qpc_strdup(name);
            }
            return o;
        }
    }
    sql_error("Unknown column '%s'", name);
    return qpc_failed_operand();
}

// --------------------------------------------------------------- select

QpcSelect *make_select(const char *name, int flags)
{
    auto *p = static_cast<QpcSelect *>(qpc_alloc(sizeof(QpcSelect)));
    if (!p) return nullptr;
    p->name = name ? qpc_strdup(name) : nullptr;
    p->flags = flags;
    return p;
}

void add_select(QpcQuery *query, QpcSelect *part, const char *hostvar)
{
    if (!query || !part) return;
    if (hostvar) part->hostvar = qpc_strdup(hostvar);
    // Parts are appended, so the list keeps the order of the calls. make_orderby counts its
    // positions along this list.
    QpcSelect **link = &query->select;
    while (*link) link = &(*link)->next;
    *link = part;
}

QpcGroupEntry *qpc_grp_column(QpcRefTable *table, QpcCol *column, int function)
{
    // A table has one entry per pair of column and function, and asking again returns the same
    // one. Function 0 stands for the column itself as a group identifier, the SEL_ values for
    // aggregates, so MAX and MIN of one column are two entries.
    for (QpcGroupEntry *g = table->aggr; g; g = g->next)
        if (g->col == column && g->function == function) return g;
    auto *g = static_cast<QpcGroupEntry *>(qpc_alloc(sizeof(QpcGroupEntry)));
    if (!g) return nullptr;
    g->col = column;
    g->function = function;
    QpcGroupEntry **link = &table->aggr;
    while (*link) link = &(*link)->next;
    *link = g;
    return g;
}

// The tables of a query in FROM order (the list is newest first).
static std::vector<QpcRefTable *> qpc_tables_in_order(QpcQuery *q)
{
    std::vector<QpcRefTable *> v;
    for (QpcRefTable *t = q->tables; t; t = t->next) v.push_back(t);
    return {v.rbegin(), v.rend()};
}

static const char *qpc_aggr_name(int f)
{
    switch (f) {
    case SEL_COUNT: return "COUNT";
    case SEL_MIN: return "MIN";
    case SEL_MAX: return "MAX";
    case SEL_AVG: return "AVG";
    case SEL_SUM: return "SUM";
    default: return "";
    }
}

static void qpc_dump_select(QpcQuery *q, int after)
{
    qp_trace("Select after complete_select1(%d):\n", after);
    for (QpcSelect *p = q->select; p; p = p->next)
        qp_trace("  %-20s flags 0%o%s%s\n", p->name ? p->name : "*", p->flags, p->hostvar ? " :" : "",
                 p->hostvar ? p->hostvar : "");
}

// One column part per dictionary column of the table, in the dump's order.
static void select_all_columns(QpcQuery *query, QpcRefTable *t, std::vector<QpcSelect *> &out)
{
    // One element more than there are columns, all null at first, so the loop below finds a null
    // to stop at.
    std::vector<DdColumn *> cols(static_cast<size_t>(t->dd->column_count) + 1);
    sort_columns_by_offset(t->dd, cols.data());
    // Under a different alias the parts are named "alias.column", which keeps two uses of one
    // table in a query apart.
    bool aliased = std::strcmp(t->alias, t->dd->name) != 0;
    auto add = [&](DdColumn *c, int flags) {
        char name[64];
        if (aliased) std::snprintf(name, sizeof name, "%s.%s", t->alias, qpc_col_part(c));
        else std::snprintf(name, sizeof name, "%s", qpc_col_part(c));
        QpcSelect *p = make_select(name, flags);
        if (!p) return;
        p->col = qpc_col_of(t, c);
        p->table = t;
        out.push_back(p);
    };
    for (DdColumn *c : cols) {
        if (!c) break;
        const char *part = qpc_col_part(c);
        // _compnr and _dlock are held back here and added after the loop, so they follow the
        // ordinary columns. _dlock is added only for a table selected for update.
        if (c->type == DD_COMBINED || (c->flags & DD_F_HIDDEN) || std::strcmp(part, "_compnr") == 0 ||
            std::strcmp(part, "_dlock") == 0)
            continue;
        add(c, SEL_COLUMN);
    }
    (void)query;
    if (DdColumn *c = ddcolumn_by_ddtable(t->dd, "_compnr")) add(c, SEL_COLUMN | SEL_COMPNR);
    if (t->flags & TBL_FOR_UPDATE)
        if (DdColumn *c = ddcolumn_by_ddtable(t->dd, "_dlock")) add(c, SEL_COLUMN | SEL_DLOCK);
}

// Resolves and types one column part.
static void qpc_column_part(QpcQuery *query, QpcSelect *p, std::vector<QpcSelect *> &expanded)
{
    int aggr = p->flags & SEL_AGGR;
    // Parts from select_all_columns have their column already. Others are resolved by name in this
    // query only, which may add the table of a name like "t.c". On failure p->col stays null, and
    // complete_select1 drops the part for that reason.
    if (!p->col) {
        QpcCol *c = p->name ? _search_col(query, p->name, 0, 1) : nullptr;
        if (!c) return;
        p->col = c;
        p->table = c->table;
    }
    DdColumn *dc = p->col->column;
    if (dc->type == DD_COMBINED) {
        if (aggr) {
            sql_error("Can not apply aggregate function to combined column '%s'", p->name);
            return;
        }
        // The combined column becomes its components.
        for (DdColumn **part = dc->parts; part && *part; ++part) {
            // A component takes over the flags and the host variable of the combined column, so it
            // still counts as written by the user if the combined column was. The caller then
            // takes the components in place of the original part.
            QpcSelect *x = make_select(qpc_col_part(*part), (p->flags & ~SEL_AGGR));
            if (!x) return;
            x->col = qpc_col_of(p->table, *part);
            x->table = p->table;
            x->hostvar = p->hostvar;
            std::vector<QpcSelect *> none;
            qpc_column_part(query, x, none);
            expanded.push_back(x);
        }
        p->flags |= 0x80000000;   // replaced by its components
        return;
    }
    if (aggr && aggr != SEL_COUNT && (dc->flags & DD_F_ARRAY)) {
        sql_error("Can not apply aggregate function to array column '%s'", p->name);
        return;
    }
    switch (aggr) {
    case SEL_AVG: case SEL_SUM:
        // AVG and SUM widen the result: integer columns give a 4-byte long, float and double
        // columns an 8-byte double. MIN, MAX and a plain column keep the dictionary's type and
        // length through the default branch.
        if (qpc_is_numeric_int(dc->type)) { p->type = DD_LONG; p->length = 4; }
        else if (qpc_is_float(dc->type)) { p->type = DD_DOUBLE; p->length = 8; }
        else {
            sql_error("Type incompatibility for %s (type %d expected [NUMBER])", qpc_aggr_name(aggr),
                      vdbtype_to_type(dc->type));
            return;
        }
        break;
    default:
        p->type = dc->type;
        p->length = dc->length;
        break;
    }
    if (aggr) qpc_grp_column(p->table, p->col, aggr);
    p->flags |= SEL_VAR;
    p->table->flags |= TBL_SELECTED;
    if (std::strcmp(qpc_col_part(dc), "_compnr") == 0) {
        p->flags |= SEL_VAR | SEL_COMPNR;
        p->table->flags |= TBL_SELECTED | TBL_COMPNR_SELECTED;
    }
    if (std::strcmp(qpc_col_part(dc), "_dlock") == 0) p->flags |= SEL_DLOCK;
}

static DdColumn *qpc_dummy_column(const DdTable *dd)
{
    // Picks a column to hang a COUNT or an EXISTS on, where no particular column is asked for.
    // refcnt_u and refcnt_d come first, then the first part of the first key, then the first
    // column. A table without any of these gives null, which the callers check.
    if (dd->refcnt_u) return dd->refcnt_u;
    if (dd->refcnt_d) return dd->refcnt_d;
    if (dd->key_count && dd->keys[0].parts && dd->keys[0].parts[0]) return dd->keys[0].parts[0];
    return dd->column_count ? &dd->columns[0] : nullptr;
}

void complete_select1(QpcQuery *query)
{
    // Works in three steps: tables selected for update get a row part if they lack one, the parts
    // are expanded, typed and sorted into four groups, and the list is linked anew from these
    // groups. Table flags and aggregate entries are set on the way.
    if (!query) return;
    if (QP_DBG & 0x2) qpc_dump_select(query, 0);
    // This is a snapshot. A table that a select item adds further down is not in it, so '*' covers
    // only the tables known at this point.
    std::vector<QpcRefTable *> tables = qpc_tables_in_order(query);
    // A table selected for update brings its whole row.
    for (QpcRefTable *t : tables) {
        if (!(t->flags & TBL_FOR_UPDATE)) continue;
        bool present = false;
        // A star, or a row part for this table, already brings the whole row, so nothing is added
        // then. A row part that is not yet resolved has no table pointer and is recognized by its
        // name.
        for (QpcSelect *p = query->select; p; p = p->next) {
            int kind = p->flags & SEL_KIND;
            if (kind == SEL_ALL) present = true;
            if (kind == SEL_ROW && (p->table == t || (p->name && std::strcmp(p->name, t->alias) == 0))) present = true;
        }
        if (present) continue;
        QpcSelect *p = make_select(t->alias, SEL_ROW | SEL_FOR_UPDATE);
        if (p) {
            p->table = t;
            add_select(query, p, nullptr);
        }
    }
    std::vector<QpcSelect *> columns, rows, dlocks, stars;
    std::vector<QpcSelect *> parts;
    // The loop below clears the next links and makes new parts, so it walks a copy of the list and
    // not the list itself.
    for (QpcSelect *p = query->select; p; p = p->next) parts.push_back(p);
    auto expand_row = [&](QpcSelect *p, QpcRefTable *t) {
        p->table = t;
        if (p->hostvar) {
            sql_error("'%s.*' can not be bound to external variable", t->alias);
            return;
        }
        // Only the first row part of a table brings its columns, a row buffer and SEL_VAR. For
        // "t.*, t.*" the second part is kept without them, so the columns are not listed twice.
        if (!(t->flags & TBL_ROW)) {
            std::vector<QpcSelect *> cols;
            select_all_columns(query, t, cols);
            for (QpcSelect *c : cols) {
                std::vector<QpcSelect *> more;
                qpc_column_part(query, c, more);
                ((c->flags & SEL_DLOCK) ? dlocks : columns).push_back(c);
            }
            // At least one byte is requested, so a table with int_len 0 does not lead to an empty
            // allocation.
            t->row_buffer = static_cast<unsigned char *>(qpc_alloc(t->dd->int_len ? t->dd->int_len : 1));
            p->flags |= SEL_VAR;
            t->flags |= TBL_ROW;
        } else {
            p->flags &= ~SEL_VAR;
        }
        rows.push_back(p);
    };
    for (QpcSelect *p : parts) {
        p->next = nullptr;
        int kind = p->flags & SEL_KIND;
        int aggr = p->flags & SEL_AGGR;
        if (kind == SEL_ALL) {
            if (p->hostvar) sql_error("'%s.*' can not be bound to external variable", "*");
            for (QpcRefTable *t : tables) {
                // The row takes SEL_USER over from the star, so make_orderby and check_group_ident
                // see it as the user's. The columns expanded from the row do not get that flag.
                QpcSelect *r = make_select(t->alias, SEL_ROW | (p->flags & SEL_USER));
                if (r) expand_row(r, t);
            }
            stars.push_back(p);
            continue;
        }
        if (kind == SEL_COLUMN && !aggr && p->name && !std::strchr(p->name, '.')) {
            // A bare name is tried as a table alias first, then as a column of the listed tables,
            // and last as a dictionary table to be added. An alias thus hides a column of the same
            // name, while a column hides a table that is not in the query. A name taken as a table
            // is handled like "name.*".
            QpcRefTable *t = qpc_find_alias(query, p->name);
            if (!t && !qpc_search(query, p->name, 0, 0, false) && qpc_dd_table(p->name))
                t = qpc_table(query, p->name, p->name, 0x1 | 0x2 | 0x4, nullptr);
            if (t) {
                p->flags = (p->flags & ~SEL_KIND) | SEL_ROW;
                kind = SEL_ROW;
            }
        }
        if (kind == SEL_ROW) {
            QpcRefTable *t = p->table ? p->table : qpc_table(query, p->name, p->name, 0x1 | 0x2 | 0x4, nullptr);
            if (t) expand_row(p, t);
            continue;
        }
        if (aggr == SEL_COUNT) {
            // COUNT needs a table and not a column. For "t.c" only t is used, a name without a dot
            // is taken as the table, and COUNT() uses the first table in FROM order. The aggregate
            // entry goes to the column that qpc_dummy_column picks.
            QpcRefTable *t = nullptr;
            if (p->name) {
                const char *dot = std::strchr(p->name, '.');
                std::string alias = dot ? std::string(p->name, static_cast<size_t>(dot - p->name)) : p->name;
                t = qpc_find_alias(query, alias.c_str());
                if (!t) t = qpc_table(query, alias.c_str(), alias.c_str(), 0x2 | 0x4, nullptr);
            } else if (!tables.empty()) {
                t = tables.front();
            } else {
                sql_error("COUNT() requires argument or FROM clause");
            }
            if (t) {
                p->table = t;
                p->type = DD_LONG;
                p->length = 4;
                p->flags |= SEL_VAR;
                t->flags |= TBL_SELECTED;
                if (DdColumn *dummy = qpc_dummy_column(t->dd)) qpc_grp_column(t, qpc_col_of(t, dummy), SEL_COUNT);
            }
            columns.push_back(p);
            continue;
        }
        if (kind == SEL_COLUMN) {
            std::vector<QpcSelect *> expanded;
            qpc_column_part(query, p, expanded);
            if (p->flags & 0x80000000) {
                for (QpcSelect *x : expanded) columns.push_back(x);
                continue;
            }
            // A part whose column was not found is dropped here, after the search has reported it.
            if (p->col) ((p->flags & SEL_DLOCK) ? dlocks : columns).push_back(p);
            continue;
        }
        qp_trace("Unexpected flag %d in SELECT\n", p->flags);
        QP_ILLEGAL("lib/qp/qc_parse");
    }
    // Stars do not count, so "select *" without a table is caught here, as is a list in which no
    // item could be resolved.
    if (columns.empty() && rows.empty() && dlocks.empty())
        sql_error("After expansion SELECT must contain at least one item");
    std::vector<QpcSelect *> all;
    // Fixes the final order: columns, rows, _dlock columns, stars. It can differ from the text:
    // "t.*, a" becomes the columns of t, then a, then the row part of t.
    for (auto *v : {&columns, &rows, &dlocks, &stars}) all.insert(all.end(), v->begin(), v->end());
    QpcSelect **link = &query->select;
    for (QpcSelect *p : all) {
        p->next = nullptr;
        *link = p;
        link = &p->next;
    }
    *link = nullptr;
    if (QP_DBG & 0x2) qpc_dump_select(query, 1);
}

void complete_select2(QpcQuery *query)
{
    if (!query) return;
    chk_compnr_usage(query);
    bool avg = false, count = false;
    for (QpcSelect *p = query->select; p; p = p->next) {
        avg |= (p->flags & SEL_AGGR) == SEL_AVG;
        count |= (p->flags & SEL_AGGR) == SEL_COUNT;
    }
    // AVG without COUNT brings a count entry into the group list of one table. It is no select
    // part, so the list the user selected stays as it is.
    if (avg && !count && query->tables) {
        QpcRefTable *t = query->tables;
        if (DdColumn *dummy = qpc_dummy_column(t->dd)) qpc_grp_column(t, qpc_col_of(t, dummy), SEL_COUNT);
        if (QP_DBG & 0x2) qp_trace("Select COUNT() added\n");
    }
}

// ------------------------------------------------------------------ SET

void add_set_spec(QpcQuery *query, const char *column, QpOperand *value)
{
    // Only the statement's own tables are searched and none is added. The search itself reports an
    // unknown name.
    QpcCol *c = _search_col(query, column, 0, 0);
    if (!c) return;
    if (c->column->type == DD_COMBINED) {
        sql_error("Combined columns are not supported in the SET clause");
        return;
    }
    if (c->column->flags & DD_F_ARRAY) {
        sql_error("Array columns are not supported in the SET clause");
        return;
    }
    QpOperand *left = qpc_operand(QPC_COL);
    if (!left) return;
    left->col = c;
    // The column is wrapped in an operand so that the assignment passes the same type check as a
    // comparison. The operand serves only this check; the entry keeps the column and the value.
    if (value) convert_oper(left, value);
    auto *s = static_cast<QpcSet *>(qpc_alloc(sizeof(QpcSet)));
    if (!s) return;
    s->col = c;
    s->value = value;
    // Entries go to the head, so set_list holds the assignments in the reverse order of the calls.
    s->next = query->set_list;
    query->set_list = s;
}

// ------------------------------------------------------------------- IN

static void qpc_put_be32(unsigned char *p, int32_t v)
{
    // The high byte comes first whatever the machine's byte order: 258 is stored as 0, 0, 1, 2.
    // The shifts are done unsigned, so -1 gives four bytes of 255.
    uint32_t u = static_cast<uint32_t>(v);
    p[0] = static_cast<unsigned char>(u >> 24);
    p[1] = static_cast<unsigned char>(u >> 16);
    p[2] = static_cast<unsigned char>(u >> 8);
    p[3] = static_cast<unsigned char>(u);
}

int add_in_const_set(QpPredicate *pred, QpToken_rec *constant, int token)
{
    if (!pred) return -1;
    QpOperand *left = pred->left;
    // Type 1 means that the left side has failed before. The remaining constants of the list are
    // then passed over without further messages.
    if (!left || left->type == 1) return -1;
    // The first constant opens the set. Element type and size come from the left operand and not
    // from the constant, so all constants of one list are converted to the same layout.
    if (!pred->right) {
        int kind = 0, size = 0;
        switch (left->kind) {
        case QP_STRING: kind = QP_STRING; size = static_cast<int>(std::strlen(left->sval)); break;
        case QP_DOUBLE: kind = QP_DOUBLE; size = 8; break;
        case QP_LONG: kind = QP_LONG; size = 4; break;
        case QPC_COL: {
            int t = left->col->column->type;
            kind = vdbtype_to_qpctype(t);
            // BYTE, INT and ENUM columns are held in 4 bytes and FLOAT in 8, so the elements have
            // the width of the long or double written below. Other types keep the column's own
            // length.
            size = (t == DD_BYTE || t == DD_INT || t == DD_ENUM) ? 4 : t == DD_FLOAT ? 8 : left->col->column->length;
            break;
        }
        default:
            sql_error("Illegal operand (type %d) in set predicate", left->kind);
            left->type = 1;
            return -1;
        }
        if (kind == 0 || size <= 0) {
            left->type = 1;
            return -1;
        }
        Rds *set = rds_open_set(size, kind, 0);
        QpOperand *o = qpc_operand(QP_SET);
        if (!set || !o) return -1;
        o->set = set;
        // Type 2 is the string class and 3 the number class, the same numbers that make_sub_expr
        // works with.
        o->type = kind == QP_STRING ? 2 : 3;
        pred->right = o;
        // The set goes with the query.
        set->next = Qpc_top->result_sets;
        Qpc_top->result_sets = set;
    }
    Rds *set = pred->right->set;
    int size = set->columns[0].size;
    int type = set->columns[0].type;
    // Zero-filled and at least 8 bytes long, so a long or a double can be written whatever the
    // element size is.
    std::vector<unsigned char> value(static_cast<size_t>(size > 8 ? size : 8), 0);
    const char *text = constant->text;
    if (token == T_IDENT) {
        const DdDomain *dom = left->kind == QPC_COL ? left->col->column->domain : nullptr;
        int ct = left->kind == QPC_COL ? left->col->column->type : 0;
        if (dom && (ct == DD_ENUM || ct == DD_SET)) {
            int32_t v = 0;
            // The keyword must belong to the very domain of the column, compared by pointer, since
            // the same word may carry another value in another domain.
            const DdDomain *d = dddomain_from_enum_keyw(text, &v);
            if (!d || d != dom) {
                sql_error("Invalid enum set elt: '%s'", text);
                return -1;
            }
            qpc_put_be32(value.data(), v);
        } else {
            sql_error("Invalid set element: '%s'", text);
            return -1;
        }
    } else if (token == T_STRING) {
        if (type != RDS_STRING) {
            sql_error("Type incompatibility for %s (type %d expected [STRING])", "set", 3);
            return -1;
        }
        size_t n = std::strlen(text);
        // Trailing blanks do not count; a constant still longer than the
        // element can never be equal to a value.
        while (n > static_cast<size_t>(size) && text[n - 1] == ' ') --n;
        // Values are padded with blanks to the element size. With size 3, "ab" is stored with one
        // blank, "abc" followed by blanks is cut to "abc", and "abcd" returns success without
        // adding an element. The set was opened before this point, so the predicate has its right
        // side even if no constant fits.
        if (n > static_cast<size_t>(size)) return 0;
        std::memset(value.data(), ' ', static_cast<size_t>(size));
        std::memcpy(value.data(), text, n);
    } else {
        double d = std::strtod(text, nullptr);
        if (type == RDS_LONG || type == RDS_SHORT || type == RDS_BYTE) {
            double t = std::trunc(d);
            // The range is tested on the double, before the cast, because converting a double
            // outside the range of int32_t is undefined. 3000000000 is refused this way. Written
            // as a negation, the test also refuses a NaN.
            if (!(t >= INT32_MIN && t <= INT32_MAX)) {
                sql_error("Integer constant %s out of range", text);
                return -1;
            }
            qpc_put_be32(value.data(), static_cast<int32_t>(t));
        } else if (type == RDS_DOUBLE || type == RDS_FLOAT) {
            // A double is stored in the machine's own byte order, unlike a long, which goes in
            // with the high byte first.
            std::memcpy(value.data(), &d, sizeof d);
        } else {
            sql_error("Type incompatibility for %s (type %d expected [NUMBER])", "set", 2);
            return -1;
        }
    }
    rds_put_unique_value(set, value.data());
    return 0;
}

// ------------------------------------------------------------- subqueries

int subquery_result(QpcQuery *sub, int oper)
{
    if (!sub) return -1;
    if ((oper >= 1 && oper <= 10) || oper == QP_IN || oper == QP_NOT_IN) {
        int n = 0;
        // A star is passed over because the rows and columns made from it are in the list too and
        // count themselves. "select a" counts 1 and is accepted, while '*' over a table counts its
        // columns and its row part.
        for (QpcSelect *p = sub->select; p; p = p->next)
            if ((p->flags & SEL_KIND) != SEL_ALL) ++n;
        if (n != 1) {
            sql_error("Subquery may return only one column for operator '%s'", oper_name(oper));
            return -1;
        }
        return 0;
    }
    if (oper == QP_EXISTS || oper == QP_NOT_EXISTS) {
        // A grouped subquery keeps what it selects: its groups are those of
        // the group column it names there, and a HAVING decides which count.
        if (sub->group) return 0;
        // The list is newest first, so the entry at its tail is the first table that was added to
        // the subquery.
        QpcRefTable *first = sub->tables;
        while (first && first->next) first = first->next;
        if (first) {
            if (DdColumn *dummy = qpc_dummy_column(first->dd)) {
                // EXISTS asks only whether there is a row, so one column replaces the whole select
                // list. The old parts are unlinked and not freed; they go with the query's memory.
                QpcSelect *p = make_select(qpc_col_part(dummy), SEL_COLUMN | SEL_VAR);
                if (p) {
                    p->col = qpc_col_of(first, dummy);
                    p->table = first;
                    p->type = T_ROWS;   // the marker of an EXISTS select
                    sub->select = p;
                }
            }
        }
        return 0;
    }
    sql_error("Invalid operator %d for subquery", oper);
    return -1;
}

// ------------------------------------------------------------ predicates

static bool qpc_is_compnr_col(const QpOperand *o)
{
    return o && o->kind == QPC_COL && std::strcmp(qpc_col_part(o->col->column), "_compnr") == 0;
}

int check_compnr_expr(QpPredicate *pred)
{
    // Returns 0 when neither side is a _compnr column, 1 when the predicate was rewritten as a
    // company selection, and -1 on failure. Callers must tell 0 from the rest, since a rewritten
    // predicate is no longer an ordinary comparison.
    if (!pred) return 0;
    bool l = qpc_is_compnr_col(pred->left), r = qpc_is_compnr_col(pred->right);
    if (!l && !r) return 0;
    if (l && r) {
        sql_error("Illegal usage of a company-number condition");
        return -1;
    }
    if (r) {
        // Turns "5 = t._compnr" into "t._compnr = 5", so the code below has to deal with the
        // column on the left only.
        QpOperand *t = pred->left;
        pred->left = pred->right;
        pred->right = t;
    }
    if (pred->oper != QP_EQ && pred->oper != QP_IN) {
        sql_error("Illegal operator %s for a company-number condition", oper_name(pred->oper));
        return -1;
    }
    if (pred->right && pred->right->kind == QPC_COMBINED) {
        sql_error("Illegal operand %s for a company-number condition", "'combined'");
        return -1;
    }
    QpcRefTable *t = pred->left->col->table;
    // The left operand now stands for the table, so qpc_is_compnr_col no longer matches it. The
    // value is wrapped in an operand that the predicate and the table's compnr_spec list share, so
    // a change to it shows in both.
    pred->left->kind = QPC_COMPNR_TBL;
    pred->left->table = t;
    QpOperand *value = qpc_operand(QP_COMPNR_OPER);
    auto *entry = static_cast<QpOperandList *>(qpc_alloc(sizeof(QpOperandList)));
    if (!value || !entry) return -1;
    value->inner = pred->right;
    value->table = t;
    pred->right = value;
    entry->operand = value;
    entry->next = t->compnr_spec;
    // Must be tested before the new entry becomes the head. Afterwards the list is non-empty even
    // for the first condition, and each such table would be marked as having several.
    if (t->compnr_spec) t->flags |= TBL_MULTI_COMPNR;
    t->compnr_spec = entry;
    t->flags |= TBL_COMPNR_SPEC;
    pred->oper = QP_COMPNR;
    return 1;
}

int define_enum(QpcCol *column, QpOperand *operand)
{
    if (!operand || operand->kind != QP_ENUM) return 1;
    // Domains are compared only when the column is of type enum or set and has a domain. With any
    // other column, or with none, the keyword is simply taken for its number.
    if (column && (column->column->type == DD_ENUM || column->column->type == DD_SET) &&
        column->column->domain && operand->domain != column->column->domain) {
        char a[32], b[32];
        dddomainname_from_domain(operand->domain, a);
        dddomainname_from_domain(column->column->domain, b);
        sql_error("Incompatible domains %s and %s (column %s)\n", a, b, column->column->name);
        operand->type = 1;
        return 0;
    }
    // lval has held the keyword's value since search_col, so changing the kind is enough to make a
    // number of it.
    operand->kind = QP_LONG;
    operand->domain = nullptr;
    return 1;
}

int convert_oper(QpOperand *left, QpOperand *right)
{
    // Returns 1 for matching types and 0 otherwise, the reverse of comparison_predicate, where 0
    // is success.
    if (!left || !right) return 0;
    if (!qpc_type_check(left, right, 1)) {
        left->type = 1;
        return 0;
    }
    return 1;
}

int comparison_predicate(QpPredicate *pred)
{
    if (!pred || !pred->left || !pred->right) return -1;
    // Must come first: a company-number condition is rewritten there and its operands no longer
    // fit the ordinary type check. A failure ends here with 0 as well, so the predicate is not
    // examined further.
    if (check_compnr_expr(pred) != 0) return 0;
    int o = pred->oper;
    if (o == QP_BETWEEN || (o >= QP_NOT_BETWEEN && o <= QP_NOT_INRANGE)) return 0;
    if (pred->right->kind == QPC_SUBQUERY) {
        // The subquery's single column stands for it.
        QpcSelect *p = pred->right->subquery ? pred->right->subquery->select : nullptr;
        if (p && p->col) {
            // A temporary operand takes the column the subquery selects, so the left side is
            // checked against the type of that column and not against the subquery operand itself.
            QpOperand col{};
            col.kind = QPC_COL;
            col.col = p->col;
            if ((p->flags & SEL_AGGR) == SEL_COUNT) {
                col.kind = QP_LONG;
            }
            return qpc_type_check(pred->left, &col, 1) ? 0 : -1;
        }
        return 0;
    }
    return convert_oper(pred->left, pred->right) ? 0 : -1;
}

// ----------------------------------------------------------- arithmetic

QpOperand *make_sub_expr(QpOperand *left, QpOperand *right, int oper)
{
    if (oper < QP_ADD || oper > QP_INDEX) {
        qp_trace("Undefined operator %d in make_sub_expr\n", oper);
        return qpc_failed_operand();
    }
    if (!left || !right) return qpc_failed_operand();
    int lt = get_qp_type(left), rt = get_qp_type(right);
    // The classes of get_qp_type are 1 for failed, 2 for string, 3 for number and 4 for still
    // open. Operators from QP_RNG on keep the class of the left operand set here; for those below
    // it the class is worked out from both sides. One failed operand makes the whole expression
    // failed.
    int type = lt;
    if (lt == 1 || rt == 1) {
        type = 1;
    } else if (oper < QP_RNG) {
        if (lt != 4 && rt != 4 && lt != rt) {
            sql_error("Type incompatibility: %s and %s", type_description(lt), type_description(rt));
            type = 1;
        } else {
            // The side with a known class decides. For :h & "x" the classes are 4 and 2, so known
            // is 2 and :h then expects a string. For :a + :b both are open, known stays 4, and
            // both then expect a number.
            int known = lt != 4 ? lt : rt;
            if (oper == QP_CAT && known != 4 && known != 2) {
                sql_error("Type incompatibility for %s (type %d expected [STRING])", "string operation", known);
                type = 1;
            } else if (oper != QP_CAT && known != 4 && known != 3) {
                sql_error("Type incompatibility for %s (type %d expected [NUMBER])", "numeric operation", known);
                type = 1;
            } else {
                // An open host variable takes the operation's class.
                int want = oper == QP_CAT ? 2 : 3;
                for (QpOperand *o : {left, right})
                    if (o->kind == QPC_HOSTVAR && (o->hostvar->expected == 0 || o->hostvar->expected == 4))
                        o->hostvar->expected = want;
                type = want;
            }
        }
    }
    QpOperand *o = qpc_operand(QP_SUBEXPR);
    if (!o) return nullptr;
    o->sub = static_cast<QpSubExpr *>(qpc_alloc(sizeof(QpSubExpr)));
    if (!o->sub) return nullptr;
    o->sub->oper = oper;
    o->sub->left = left;
    o->sub->right = right;
    o->sub->type = type;
    o->type = type;
    return o;
}

QpOperand *make_combined(QpOperandList *list)
{
    QpOperand *o = qpc_operand(QPC_COMBINED);
    if (!o) return nullptr;
    o->list = list;
    // Columns of one table that lead an index are a combined column.
    QpcRefTable *t = nullptr;
    int n = 0;
    for (QpOperandList *l = list; l; l = l->next, ++n) {
        // Anything but plain columns of one table ends the search for an index, and the operand
        // stays an ordinary QPC_COMBINED.
        if (!l->operand || l->operand->kind != QPC_COL) return o;
        if (t && l->operand->col->table != t) return o;
        t = l->operand->col->table;
    }
    if (!t || n == 0) return o;
    for (int k = 0; k < t->dd->key_count; ++k) {
        DdColumn **parts = t->dd->keys[k].parts;
        int i = 0;
        // The list must match the key's parts from the first one on without a gap. For a key (a,
        // b, c), the list (a, b) matches and (b, c) does not. A list longer than the key leaves l
        // set and is no match either. The first key that fits is taken.
        QpOperandList *l = list;
        for (; l && parts && parts[i]; l = l->next, ++i)
            if (parts[i] != l->operand->col->column) break;
        if (!l) {
            o->kind = QPC_COMBCOL;
            char name[16];
            // The column of an index is named after the key's number, "_index2" for key 2. If the
            // dictionary has no such column, col stays null although the kind is QPC_COMBCOL, so
            // users of the operand have to test it.
            std::snprintf(name, sizeof name, "_index%d", t->dd->keys[k].number);
            o->sval = qpc_strdup(name);
            if (DdColumn *ix = ddcolumn_by_ddtable(t->dd, name)) o->col = qpc_col_of(t, ix);
            return o;
        }
    }
    return o;
}

// ---------------------------------------------------------- host variables

QpcHostvar *add_hostvar(SqlQuery *handle, const char *name)
{
    if (!handle) return nullptr;
    // There is one record per name and handle. All mentions of :x share it, so a type learned in
    // one expression holds for the others.
    for (QpcHostvar *v = handle->hostvars; v; v = v->next)
        if (std::strcmp(v->name, name) == 0) return v;
    // The record comes from the current handle's memory, so `handle` must be the current one.
    // Otherwise its list would point into blocks that go away with another handle.
    auto *v = static_cast<QpcHostvar *>(qpc_alloc(sizeof(QpcHostvar)));
    if (!v) return nullptr;
    v->name = qpc_strdup(name);
    // 4 is the open class. make_sub_expr replaces it as soon as an operation settles what the
    // variable must be.
    v->expected = 4;
    v->next = handle->hostvars;
    handle->hostvars = v;
    return v;
}

// ------------------------------------------------------------ references

static QpOperand *qpc_as_combined(QpOperand *o)
{
    // A single operand is wrapped in a list of one, so a reference through one column and one
    // through several pass the same type check.
    if (!o || o->kind == QPC_COMBINED || o->kind == QPC_COMBCOL) return o;
    auto *l = static_cast<QpOperandList *>(qpc_alloc(sizeof(QpOperandList)));
    QpOperand *c = qpc_operand(QPC_COMBINED);
    if (!l || !c) return o;
    l->operand = o;
    c->list = l;
    return c;
}

static QpcRefTable *qpc_operand_table(QpOperand *o)
{
    if (!o) return nullptr;
    if (o->kind == QPC_COL || o->kind == QPC_COMBCOL) return o->col ? o->col->table : nullptr;
    if (o->kind == QPC_REFTABLE) return o->table;
    return nullptr;
}

// The reference predicate: the target's column on the left, the value that
// refers to it on the right, under the unreference mode.
static QpExprNode *qpc_ref_predicate(QpcRefTable *target, QpcCol *target_col, QpOperand *source, int mode)
{
    // A table can be the target of references through one column only. A second reference through
    // the same column is accepted, and the pointers can be compared because qpc_col_of keeps one
    // record per column.
    if (target->refcol && target->refcol != target_col) {
        sql_error("Multiple reference not allowed (table '%s')", target->alias);
        return nullptr;
    }
    target->refcol = target_col;
    if (QP_DBG & 0x2) qp_trace("Refcol for '%s': '%s'\n", target->alias, target_col->column->name);
    QpOperand *left = target_col->column->type == DD_COMBINED ? qpc_combcol_operand(target_col) : qpc_operand(QPC_COL);
    if (!left) return nullptr;
    if (left->kind == QPC_COL) left->col = target_col;
    // These lists are made for the type check alone; the predicate stores the operands in their
    // own form.
    QpOperand *l = qpc_as_combined(left), *r = qpc_as_combined(source);
    if (!qpc_type_check(l, r, 0)) {
        sql_error("Type incompatibility in REFERENCE");
        return nullptr;
    }
    auto *p = static_cast<QpPredicate *>(qpc_alloc(sizeof(QpPredicate)));
    if (!p) return nullptr;
    p->left = left;
    p->right = source;
    p->oper = mode ? mode : QP_REF_SETUNREF;
    // Enters the link between the two tables in the handle's matrix. A source without a table,
    // such as a constant, gives no link, nor does a table that refers to itself.
    if (QpcRefTable *from = qpc_operand_table(source))
        if (from != target && Qpc_top) set_dependency(Qpc_top->matrix, target, from, 4);
    return qpc_leaf(p);
}

static QpExprNode *make_ref_expr(QpcQuery *query, QpcReference *ref)
{
    const char *dot = std::strchr(ref->table, '.');
    std::string alias = dot ? std::string(ref->table, static_cast<size_t>(dot - ref->table)) : ref->table;
    QpcRefTable *t = qpc_find_alias(query, alias.c_str());
    if (!t) {
        sql_error("Unknown table '%s'", alias.c_str());
        return nullptr;
    }
    DdColumn *c;
    if (!dot) {
        // Without a column name the reference goes to "_index1", the name that make_combined forms
        // for the key with number 1.
        c = ddcolumn_by_ddtable(t->dd, "_index1");
        if (!c) {
            sql_error("Table '%s' has no column '%s.%s1'", alias.c_str(), alias.c_str(), "_index");
            return nullptr;
        }
    } else {
        c = ddcolumn_by_ddtable(t->dd, dot + 1);
        if (!c) {
            sql_error("Table '%s' has no column '%s'", alias.c_str(), dot + 1);
            return nullptr;
        }
        // The column must be an index column or the first part of some key. With a key (a, b), t.a
        // is accepted, while t.b is refused unless another key begins with b.
        bool leads = std::strncmp(qpc_col_part(c), "_index", 6) == 0;
        for (int k = 0; !leads && k < t->dd->key_count; ++k)
            if (t->dd->keys[k].parts && t->dd->keys[k].parts[0] == c) leads = true;
        if (!leads) {
            sql_error("REFERENCE allowed for index only");
            return nullptr;
        }
    }
    if (qpc_check_mode_2()) qpc_call_where_used(c->name, 3);
    return qpc_ref_predicate(t, qpc_col_of(t, c), ref->operand, ref->unref);
}

static int qpc_refmode(int dd_mode, const char *from, const char *to)
{
    // Maps the dictionary's mode number to the operator of the reference predicate. 0 is returned
    // after the message for an unknown mode, and the caller takes it as failure.
    switch (dd_mode) {
    case 1: return QP_REF_SETUNREF;
    case 3: return QP_REF_CLEAR;
    case 2: return QP_REF_CLRUNREF;
    default:
        sql_error("Unknown refmode %d for reference from '%s' to '%s'", dd_mode, from, to);
        return 0;
    }
}

// A reference through the dictionary: one step from the starting column to
// the table it refers to.
static int make_dd_ref_expr(QpcQuery *query, QpcReference *ref, QpExprNode **out)
{
    // Returns 0 when a dictionary reference was used, -1 on failure, and 1 when the dictionary
    // offers nothing for this pair, so that make_reference can try an index instead.
    QpcCol *start = nullptr;
    if (ref->from) {
        // FROM may name a column, also one of an enclosing query, or a table of this query, whose
        // key_column is then the start. The column is tried first, so it wins if both exist.
        start = qpc_search(query, ref->from, 1, 0, false);
        if (!start) {
            QpcRefTable *ft = qpc_find_alias(query, ref->from);
            if (!ft) {
                sql_error("Unknown column '%s'", ref->from);
                return -1;
            }
            if (DdColumn *k = ft->dd->key_column) start = qpc_col_of(ft, k);
        }
    } else if (ref->operand && (ref->operand->kind == QPC_COL || ref->operand->kind == QPC_COMBCOL)) {
        start = ref->operand->col;
    } else if (ref->operand && ref->operand->kind == QPC_REFTABLE && ref->operand->table->dd->key_column) {
        start = qpc_col_of(ref->operand->table, ref->operand->table->dd->key_column);
    }
    for (int i = 0; i < ref->npath; ++i) {
        if (!start) {
            sql_error("Column required for PATH option");
            return -1;
        }
        // This search may add the table of a PATH name to the query. The target is therefore
        // looked up after the loop, when such a table is already in the list.
        if (!qpc_search(query, ref->path[i], 1, 1, false)) {
            sql_error("Unknown column '%s' in PATH option", ref->path[i]);
            return -1;
        }
    }
    QpcRefTable *target = qpc_find_alias(query, ref->table);
    if (!start || !target) return 1;
    DdFromRef *r = ddfrom_ref(start->column->name);
    // Eight bytes are compared at most, which is also the longest table name qpc_dd_table accepts.
    if (!r || std::strncmp(r->ref_name, target->dd->name, 8) != 0) {
        if (QP_DBG & 0x2) qp_trace("No DD reference from '%s' to '%s'\n", start->column->name, target->alias);
        // With FROM the query claims a reference that the dictionary does not have, which is an
        // error. Without it the result 1 leaves the decision to make_reference.
        if (ref->from) {
            sql_error("Unknown reference from '%s' to '%s'", start->column->name, target->alias);
            return -1;
        }
        return 1;
    }
    if (QP_DBG & 0x2) {
        qp_trace("Found reference from %s to %s in %d step(s)\n", start->column->name, target->alias, 1);
        qp_trace("[%d] %s -> %s\n", 1, start->column->name, target->dd->name);
    }
    // A mode written in the query comes first, then the REFERRED form, then the dictionary's own
    // mode. The 1 used for REFERRED is an intermediate value that the next line turns into
    // QP_REF_SETUNREF.
    int mode = ref->unref ? ref->unref : ref->kind == T_REFERRED ? 1 : qpc_refmode(r->mode, start->column->name, target->alias);
    if (mode == 1) mode = QP_REF_SETUNREF;
    if (!mode) return -1;
    DdColumn *key = target->dd->key_column;
    if (!key) return 1;
    QpOperand *source = qpc_operand(QPC_COL);
    if (!source) return -1;
    source->col = start;
    target->flags |= TBL_REFERENCED;
    if (qpc_check_mode_2()) {
        qpc_call_where_used(start->column->name, 3);
        qpc_call_where_used(key->name, 3);
    }
    *out = qpc_ref_predicate(target, qpc_col_of(target, key), source, mode);
    return 0;
}

int make_reference(QpcQuery *query, QpcReference *ref, QpExprNode **out)
{
    if (!query || !ref || !ref->table) return -1;
    *out = nullptr;
    if (ref->kind == T_REFERRED) {
        // t REFERRED BY x: x refers to t.
    }
    bool has_column = std::strchr(ref->table, '.') != nullptr;
    QpOperand *o = ref->operand;
    // The dictionary is asked when FROM is given, or when only a table is named and the operand is
    // a column or a table. Without FROM, a target such as t.c says itself which index it means and
    // goes straight to make_ref_expr.
    if (ref->from || (!has_column && o && (o->kind == QPC_COL || o->kind == QPC_REFTABLE || o->kind == QPC_COMBCOL))) {
        int r = make_dd_ref_expr(query, ref, out);
        if (r <= 0) return r;
        if (ref->from) return -1;
    }
    *out = make_ref_expr(query, ref);
    return *out ? 0 : -1;
}

// ---------------------------------------------------- ORDER BY, GROUP BY

static QpcSelect *qpc_part_of_col(QpcQuery *q, QpcCol *c)
{
    // Aggregates are passed over: when only MAX(a) is selected, a itself does not count as a
    // selected column.
    for (QpcSelect *p = q->select; p; p = p->next)
        if ((p->flags & SEL_KIND) == SEL_COLUMN && !(p->flags & SEL_AGGR) && p->col == c) return p;
    return nullptr;
}

static void qpc_add_order(QpcQuery *q, QpcSelect *p, int desc)
{
    auto *o = static_cast<QpcOrder *>(qpc_alloc(sizeof(QpcOrder)));
    if (!o) return;
    o->part = p;
    o->descending = desc;
    QpcOrder **link = &q->order;
    while (*link) link = &(*link)->next;
    *link = o;
}

void make_orderby(QpcQuery *query, const char *text, int descending, int is_number)
{
    if (is_number) {
        // Positions start at 1. A text without leading digits converts to 0 and is refused by the
        // same test.
        long n = std::strtol(text, nullptr, 10);
        if (n < 1) {
            sql_error("Illegal ORDER BY argument: %s\n", text);
            return;
        }
        long i = 0;
        for (QpcSelect *p = query->select; p; p = p->next) {
            if (!(p->flags & SEL_USER) && !((p->flags & SEL_KIND) == SEL_COLUMN && p->name)) continue;
            if (!(p->flags & SEL_USER)) continue;
            // Only parts with SEL_USER are counted, so columns that came from expanding a row do
            // not shift the positions. Components of a combined column inherit the flag and count
            // singly: if c has been replaced by two components in "c, b", position 3 is b.
            if (++i == n) {
                if ((p->flags & SEL_KIND) != SEL_COLUMN) {
                    sql_error("Illegal type of ORDER BY argument: %s", text);
                    return;
                }
                qpc_add_order(query, p, descending);
                return;
            }
        }
        sql_error("Illegal ORDER BY <nr> argument: %s", text);
        return;
    }
    QpcCol *c = _search_col(query, text, 0, 0);
    if (!c) return;
    if (c->column->type == DD_COMBINED) {
        // A combined column gives one entry per component, all with the same direction. Each
        // component must be a selected column by itself.
        for (DdColumn **part = c->column->parts; part && *part; ++part) {
            QpcSelect *p = qpc_part_of_col(query, qpc_col_of(c->table, *part));
            if (!p) {
                sql_error("Illegal ORDER BY argument: %s", text);
                return;
            }
            qpc_add_order(query, p, descending);
        }
        return;
    }
    QpcSelect *p = qpc_part_of_col(query, c);
    if (!p) {
        sql_error("Illegal ORDER BY argument: %s", text);
        return;
    }
    qpc_add_order(query, p, descending);
}

void make_groupby(QpcQuery *query, const char *name)
{
    QpcCol *c = _search_col(query, name, 0, 0);
    if (!c) return;
    QpcSelect *p = qpc_part_of_col(query, c);
    // A subquery has one select item, its value: it may group by columns of
    // its own tables it does not select (IN over the maximum of each group).
    bool unselected = !p && query->parent;
    // In the outermost query a group column must be one the user selected. In a subquery a column
    // that is not selected at all passes too, but one that is selected still needs SEL_USER.
    if (!unselected && (!p || !(p->flags & SEL_USER))) {
        sql_error("Illegal GROUP BY argument: %s", name);
        return;
    }
    // A selected column remembers its use in SEL_GROUP. An unselected one has no part to carry the
    // flag, so the query's group list is searched for it.
    bool twice = p && (p->flags & SEL_GROUP);
    for (QpcGroupEntry *g = query->group; g && unselected && !twice; g = g->next) twice = g->col == c;
    if (twice) {
        sql_error("Duplicate entry '%s' in GROUP BY", name);
        return;
    }
    if (p) p->flags |= SEL_GROUP;
    // Two entries are made for a group column. This one, with function 0, goes to the table's
    // list, where search_col finds it for HAVING. The other goes to the query's list, which keeps
    // the order of the GROUP BY clause.
    qpc_grp_column(c->table, c, 0);
    QpcGroupEntry *g = static_cast<QpcGroupEntry *>(qpc_alloc(sizeof(QpcGroupEntry)));
    if (!g) return;
    g->col = c;
    QpcGroupEntry **link = &query->group;
    while (*link) link = &(*link)->next;
    *link = g;
}

void check_group_ident(QpcQuery *query)
{
    if (query->flags & QPC_FOR_UPDATE) sql_error("FOR UPDATE not allowed in GROUP BY query.");
    else
        for (QpcRefTable *t : qpc_tables_in_order(query))
            if (t->flags & TBL_FOR_UPDATE) sql_error("FOR UPDATE (table %s) not allowed in GROUP BY query.", t->alias);
    // Relies on SEL_GROUP, so it has to run after make_groupby has seen the last entry, or grouped
    // columns would be reported. Parts without SEL_USER were added by expansion and are not
    // judged.
    for (QpcSelect *p = query->select; p; p = p->next) {
        if (!(p->flags & SEL_USER)) continue;
        int kind = p->flags & SEL_KIND;
        if (kind == SEL_COLUMN && !(p->flags & SEL_AGGR) && !(p->flags & SEL_GROUP))
            sql_error("Column '%s' is not used as group identifier", p->name);
        else if (kind == SEL_ROW)
            sql_error("SELECT %s.* prohibited in GROUP BY query", p->name);
        else if (kind == SEL_ALL)
            sql_error("SELECT * prohibited in GROUP BY query");
    }
}

QpOperand *having_function(QpcQuery *query, int function, const char *column)
{
    QpOperand *o = qpc_operand(QPC_HAVING);
    if (!o) return nullptr;
    o->function = function;
    // COUNT concerns rows and not a column, so `column` is not looked at. The result is of the
    // number class.
    if (function == SEL_COUNT) {
        o->type = 3;
        return o;
    }
    QpcCol *c = column ? _search_col(query, column, 0, 0) : nullptr;
    if (!c) {
        o->type = 1;
        return o;
    }
    o->col = c;
    // A column selected under some aggregate other than COUNT may be used in HAVING, and with a
    // different function too: "select max(a)" allows a condition on min(a). The call below makes
    // the entry for the function named here.
    for (QpcSelect *p = query->select; p; p = p->next)
        if (p->col == c && (p->flags & SEL_AGGR) && (p->flags & SEL_AGGR) != SEL_COUNT) {
            qpc_grp_column(c->table, c, function);
            return o;
        }
    bool own_table = false;
    // The loop runs in a subquery only. In the outermost query own_table stays false, and a column
    // that is not selected under an aggregate is refused below.
    for (QpcRefTable *t = query->parent ? query->tables : nullptr; t && !own_table; t = t->next) own_table = t == c->table;
    if (own_table) {
        // A subquery selects its group column only; its HAVING may name
        // the aggregate of any column of its own tables, which the server
        // reads and groups for the HAVING alone.
        if ((function == SEL_AVG || function == SEL_SUM) && !qpc_is_numeric_int(c->column->type) &&
            !qpc_is_float(c->column->type)) {
            sql_error("Type incompatibility for %s (type %d expected [NUMBER])", qpc_aggr_name(function),
                      vdbtype_to_type(c->column->type));
            o->type = 1;
            return o;
        }
        qpc_grp_column(c->table, c, function);
        return o;
    }
    sql_error("Illegal column for HAVING: '%s'", column);
    o->type = 1;
    return o;
}

// ------------------------------------------------------ clause restrictions

int operand_allowed(QpOperand *operand)
{
    if (!operand || !Qpc_top) return 1;
    int phase = Qpc_top->parse_phase;
    // Phase 1 is the WHERE clause and 2 the HAVING clause. In other phases there is nothing to
    // restrict.
    if (phase != 1 && phase != 2) return 1;
    if (operand->kind == QP_SUBEXPR && operand->sub) {
        // The results are joined with &= and not with &&, so the check visits the other operands
        // even after one has failed, and each gets its own message.
        int ok = operand_allowed(operand->sub->left);
        ok &= operand_allowed(operand->sub->right);
        if (operand->sub->third) ok &= operand_allowed(operand->sub->third);
        if (operand->sub->length) ok &= operand_allowed(operand->sub->length);
        return ok;
    }
    // This is the form qpc_failed_operand gives an operand. It passes because its error was
    // already reported.
    if (operand->type == 1 && operand->kind == QP_LONG) return 1;
    bool ok = phase == 1 ? qp_where_oper(operand->kind) : qp_having_oper(operand->kind);
    if (!ok) {
        sql_error(phase == 1 ? "Operand %s not allowed in WHERE" : "Operand %s not allowed in HAVING",
                  oper_name(operand->kind) ? oper_name(operand->kind) : "?");
        operand->type = 1;
    }
    return ok ? 1 : 0;
}

int operator_allowed(int oper)
{
    if (!Qpc_top) return 1;
    int phase = Qpc_top->parse_phase;
    if (phase != 1 && phase != 2) return 1;
    // Operators and operand kinds are judged by the same two functions, so a new operator number
    // must not collide with the number of a kind.
    bool ok = phase == 1 ? qp_where_oper(oper) : qp_having_oper(oper);
    if (!ok) sql_error("Operator %s not allowed in WHERE", oper_name(oper) ? oper_name(oper) : "?");
    return ok ? 1 : 0;
}
