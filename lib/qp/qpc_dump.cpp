// The query trace dumps of the client's query compiler (see qpc_dump.h).
//
// The dumps only read what they print: a part of a query that is not there
// yet (no views before planning, no driver before binding) is left out or
// named as missing, never followed.
#include "lib/qp/qpc_dump.h"

#include <cstdarg>
#include <cstring>
#include <ctime>
#include <string>

#include "lib/qp/qp_rds.h"
#include "lib/qpd/qpd.h"

namespace {

// Widest indent qpdump writes, and the size of its array of blanks. At three blanks a level, level
// 43 gives exactly 129, and deeper levels stay at that width. Raising it means lengthening the
// literal too.
constexpr int QPC_DUMP_INDENT_MAX = 129;
// Bit of QP_DBG that makes qpc_top_info put a local time stamp before its header line.
constexpr int QPC_DUMP_STAMP = 0x20000;

// The column part of a dictionary column name ("table.col" -> ".col").
const char *qpc_col_part(const DdColumn *c)
{
    if (!c) return "";
    // The result points into the dictionary name, and nothing is copied. A name without a dot is
    // returned whole, so qpc_dump_column then prints it directly after the alias with nothing
    // between them.
    const char *dot = std::strchr(c->name, '.');
    return dot ? dot : c->name;
}

// Picks the name a reader of the query knows: the alias, else the dictionary table's name, else an
// empty text. A null table is accepted, so callers can pass a column's table unchecked.
const char *qpc_alias(const QpcRefTable *t)
{
    if (!t) return "";
    if (t->alias) return t->alias;
    return t->dd ? t->dd->name : "";
}

// Finishes a line its caller has begun: it writes no indent of its own and ends with a newline on
// both paths. Callers print the label or the indent first.
void qpc_dump_column(const QpcCol *c)
{
    if (!c) {
        qpdump(0, " --\n");
        return;
    }
    qpdump(0, "%s%s", qpc_alias(c->table), qpc_col_part(c->column));
    // The key, mode and equal count are printed only once access_done is set; before that the line
    // holds just the column.
    if (c->access_done) qpdump(0, " [key %d mode %d eq %d]", int(c->index), int(c->mode), int(c->count));
    qpdump(0, "\n");
}

// A chain node whose place the query's hints decided: the tree keeps no
// mark of that, so no node is shown as hinted.
const char *qpc_hinted(const QpExprNode *) { return ""; }

// Prints the value after a "Host var: 'x' = " label and ends the line. A null string shows as '',
// while a null double and a kind not listed here both show as (NIL). The pointer itself must not
// be null.
void qpc_dump_hostvar_value(const QpcHostvar *h)
{
    switch (h->kind) {
    case QP_LONG: qpdump(0, "'%d'\n", h->lval); break;
    case QP_STRING: qpdump(0, "'%s'\n", h->sval ? h->sval : ""); break;
    case QP_DOUBLE:
        if (h->dval)
            qpdump(0, "'%f' (diga %d rnd %d)\n", h->dval->value, int(h->dval->digits), int(h->dval->rounding));
        else
            qpdump(0, "(NIL)\n");
        break;
    default: qpdump(0, "(NIL)\n"); break;
    }
}

// Prints one driver line, also for a driver that is null, still unknown or without a spec; these
// share the same text. The null test has to come first, as the later tests and the print below use
// the pointer.
void qpc_dump_driver(const QpcDriver *d)
{
    if (!d || is_unknown_driver(d) || !d->spec) {
        qpdump(0, "Driver unknown (depends on compnr)\n");
        return;
    }
    // The type is octal. The address lets a reader see whether two views share one driver object.
    qpdump(0, "dr_type '%s' specs '%s' (type 0%o addr %p)\n", d->spec->driver ? d->spec->driver : "",
           d->spec->specs ? d->spec->specs : "", unsigned(d->spec->flags), static_cast<const void *>(d));
}

void qpc_dump_table_line(const QpcRefTable *t, int level)
{
    qpdump(level, "%s (dd: %s) flag %o cost %o\n", qpc_alias(t), t->dd ? t->dd->name : "??", unsigned(t->flags),
           unsigned(t->cost));
}

// Nests by level: tables one below the heading, their reference column and the "Columns" heading
// two below, the columns three below. A part without tables prints (NIL), so the heading is not
// left bare.
void qpc_dump_tables(const QpcQuery *part, int level)
{
    qpdump(level, "Table list\n");
    if (!part->tables) {
        qpdump(level + 1, "(NIL)\n");
        return;
    }
    for (const QpcRefTable *t = part->tables; t; t = t->next) {
        qpc_dump_table_line(t, level + 1);
        if (t->refcol) qpdump(level + 2, "RefCol: %s\n", t->refcol->column ? t->refcol->column->name : "??");
        if (t->cols) {
            qpdump(level + 2, "Columns\n");
            for (const QpcCol *c = t->cols; c; c = c->next) {
                // Writes nothing but the indent. The empty text goes through "%s" because
                // qpc_dump_column continues the current line at level 0; the same idiom recurs
                // wherever a dump starts a line for another function.
                qpdump(level + 3, "%s", "");
                qpc_dump_column(c);
            }
        }
    }
}

// Builds each select entry as one string from optional pieces and writes it in a single call, so
// the indent appears once per entry. An entry with neither a column nor a special kind shows only
// its name, marks and output column.
void qpc_dump_select(const QpcQuery *part, int level)
{
    qpdump(level, "Select list of %p:\n", static_cast<const void *>(part));
    for (const QpcSelect *s = part->select; s; s = s->next) {
        std::string line = "Name ";
        if (s->name) line += std::string(s->name) + " ";
        // Scratch room for one piece at a time, appended to the line before it is reused. A piece
        // longer than 255 characters is cut by snprintf, not written past the end.
        char piece[256];
        int kind = s->flags & SEL_KIND;
        if (kind == SEL_ALL) {
            line += "All Tables ";
        } else if (kind == SEL_ROW) {
            // This piece ends without a blank, so a mark that follows joins it directly, as in
            // "t.*(with update)".
            std::snprintf(piece, sizeof piece, "%s.*", qpc_alias(s->table));
            line += piece;
        } else if (s->col) {
            std::snprintf(piece, sizeof piece, "Col %s.%s ", qpc_alias(s->col->table), qpc_col_part(s->col->column) + 1);
            line += piece;
            std::snprintf(piece, sizeof piece, "[type %d size %d] ", s->type, s->length);
            line += piece;
        }
        if (s->flags & SEL_FOR_UPDATE) line += "(with update) ";
        // The masked aggregate bits are passed on unshifted, so they are read as qp_group_func
        // codes: 4 prints "MAX() ".
        if (s->flags & SEL_AGGR) line += std::string(qp_group_func(s->flags & SEL_AGGR)) + "() ";
        if (s->hostvar) line += "Extern " + std::string(s->hostvar) + " ";
        if (s->outcol) {
            std::snprintf(piece, sizeof piece, "Outcol: size %d type %d", int(s->outcol->size), int(s->outcol->rds_type));
            line += piece;
        }
        // The line is an argument and not the format, so a percent sign in a name is printed as it
        // stands.
        qpdump(level + 1, "%s\n", line.c_str());
    }
}

// Serves both the grouping columns and the aggregates kept per table. A non-zero function prints
// as " MAX ( t.col )", with "*" when it has no column, as for COUNT; a zero function means a plain
// grouping column.
void qpc_dump_group_entry(const QpcGroupEntry *g, int level)
{
    if (g->function) {
        qpdump(level, " %s ( ", qp_group_func(g->function));
        if (g->col)
            qpdump(0, "%s%s", qpc_alias(g->col->table), qpc_col_part(g->col->column));
        else
            qpdump(0, "*");
        qpdump(0, " )\n");
        return;
    }
    qpdump(level, "%s", "");
    qpc_dump_column(g->col);
}

// An order entry refers to a select-list entry, not to a column. When that entry has no column,
// its name stands in, and "--" when there is no name either.
void qpc_dump_order_entry(const QpcOrder *o, int level)
{
    qpdump(level, "%s ", o->descending ? "DESC" : "ASC");
    const QpcSelect *s = o->part;
    if (s && s->col)
        qpc_dump_column(s->col);
    else
        qpdump(0, "%s\n", s && s->name ? s->name : "--");
}

void qpc_dump_outcol(const ViewOutColumn &c, int level)
{
    // Codes 0 and 8 are printed without a function name, just as the bare operand; dbv_group_func
    // has no name for either. Any other code it does not know appears as "Unknown QP function()".
    bool function = c.function != 0 && c.function != 8;
    if (function)
        qpdump(level, "%s() ", dbv_group_func(c.function));
    else
        qpdump(level, "%s", "");
    if (c.operand)
        dump_operand(c.operand, level + 1);
    else
        qpdump(0, "InColumn\n");
}

// Prints a view section by section and leaves out each section that is absent or empty. The
// pointer arrays (tables, where, hostvars, subq_vars, order, group) end with a null entry, so a
// new one must be terminated the same way; output columns are counted by nr_outcols, and input
// groups are a linked list.
void qpc_dump_db_view(const DatabaseView *v, int level)
{
    qpdump(level, "Database View Id %d Flag 0%o - Drivers:\n", v->server_qid, unsigned(v->flags));
    qpdump(level + 1, "%s", "");
    qpc_dump_driver(v->driver);
    if (v->session)
        qpdump(level + 1, "db_session %p db_server %p\n", static_cast<const void *>(v->session->db_session),
               static_cast<const void *>(v->session->server));
    if (v->tables && v->tables[0]) {
        qpdump(level, "Database View - Tables:\n");
        for (int i = 0; v->tables[i]; ++i) {
            qpc_dump_table_line(v->tables[i], level + 1);
            if (v->tables[i]->compnr_spec) qpdump(level + 2, "Compnr Spec\n");
        }
    }
    if (v->where && v->where[0]) {
        qpdump(level, "Database View - Expression:\n");
        // Each array entry may still be linked to its neighbours in the condition tree. Passing
        // its own next as the stop limits the dump to that one node and what lies below it: with A
        // linked to B, the first round prints A alone, and no joining word after it.
        for (int i = 0; v->where[i]; ++i) dump_list(v->where[i], v->where[i]->next, QP_NODE_AND, level + 1);
    }
    if (v->hostvars && v->hostvars[0]) {
        qpdump(level, "Database View - Host Variables:\n");
        for (int i = 0; v->hostvars[i]; ++i) {
            qpdump(level + 1, "Host var: '%s' = ", v->hostvars[i]->name ? v->hostvars[i]->name : "");
            qpc_dump_hostvar_value(v->hostvars[i]);
        }
    }
    if (v->subq_vars && v->subq_vars[0]) {
        qpdump(level, "Database View - SubQuery Results:\n");
        for (int i = 0; v->subq_vars[i]; ++i) qpdump(level + 1, "SubQuery %p\n", static_cast<const void *>(v->subq_vars[i]));
    }
    if (v->order && v->order[0]) {
        qpdump(level, "Database View - Order By:\n");
        for (int i = 0; v->order[i]; ++i) qpc_dump_order_entry(v->order[i], level + 1);
    }
    if (v->group && v->group[0]) {
        qpdump(level, "Database View - Group By:\n");
        for (int i = 0; v->group[i]; ++i) qpc_dump_group_entry(v->group[i], level + 1);
    }
    if (v->input_groups) {
        qpdump(level, "Database View - Input Columns:\n");
        for (const ViewInputGroup *g = v->input_groups; g; g = g->next) {
            // Names the view that supplies these columns by the same number as its own "Database
            // View Id" line, or -1 when there is none.
            qpdump(level + 1, "View Id %d RdsIn %d RdsOut %d\n", g->view ? g->view->server_qid : -1,
                   int(g->rownr_column), int(g->rownr_out));
            for (int k = 0; g->columns && k < g->count; ++k) {
                const ViewInputColumn &ic = g->columns[k];
                qpdump(level + 2, "Flag %d RdsIdx %d ", int(ic.number), int(ic.rds_column));
                dump_operand(ic.operand, level + 3);
            }
        }
    }
    if (v->outcols && v->nr_outcols > 0) {
        qpdump(level, "Database View - Output Columns:\n");
        for (int i = 0; i < v->nr_outcols; ++i) qpc_dump_outcol(v->outcols[i], level + 1);
    }
    if (v->in_rds) {
        qpdump(level, "Database View - RDS In:\n");
        dump_rds_info_short(const_cast<Rds *>(v->in_rds));
    }
    if (v->out_rds) {
        qpdump(level, "Database View - RDS Out:\n");
        dump_rds_info_short(const_cast<Rds *>(v->out_rds));
    }
}

// Needs a view set: part->view_set is followed without a test, so callers check it first. The
// views are walked by next_in_part, the chain of this part, whereas qpc_dump_distr walks the
// query's whole db_views by next.
void qpc_dump_eval_view(const QpcQuery *part, int level)
{
    qpdump(level, "Evaluation View\n");
    const ViewSet *set = part->view_set;
    if (set->top_view && set->top_view->rds) dump_rds_info_short(set->top_view->rds);
    for (const DatabaseView *v = set->views; v; v = v->next_in_part) qpc_dump_db_view(v, level + 1);
}

}  // namespace

// The query server writes its own dumps into the driver log (qps_dump).
void qpdump(int level, const char *format, ...)
{
    static const char blanks[QPC_DUMP_INDENT_MAX + 1] =
        "                                                                                                    "
        "                             ";
    // Three blanks per level, none for level 0 or below: level 2 gives 6. The limit below keeps
    // the write inside the array; level 50 would ask for 150 and gets 129.
    int n = level > 0 ? level * 3 : 0;
    if (n > QPC_DUMP_INDENT_MAX) n = QPC_DUMP_INDENT_MAX;
    std::fwrite(blanks, 1, size_t(n), stderr);
    va_list ap;
    va_start(ap, format);
    std::vfprintf(stderr, format, ap);
    va_end(ap);
}

void dump_line(int c)
{
    // Only '-' and '=' are taken as given; any other character draws a line of 48 asterisks.
    const char fill = c == '-' ? '-' : c == '=' ? '=' : '*';
    qpdump(0, "%s\n", std::string(48, fill).c_str());
}

void qpc_top_info(const char *caption, const SqlQuery *query)
{
    // Stays empty when the stamp bit is off or the clock cannot be read, so the header line below
    // prints the same way without it.
    char stamp[64] = "";
    if (QP_DBG & QPC_DUMP_STAMP) {
        struct timespec ts;
        struct tm tm;
        // The struct counts years from 1900 and months from 0, hence the additions. Nanoseconds
        // are cut to milliseconds, not rounded: 123999999 prints as 123.
        if (clock_gettime(CLOCK_REALTIME, &ts) == 0 && localtime_r(&ts.tv_sec, &tm))
            std::snprintf(stamp, sizeof stamp, "Q:%04d-%02d-%02d[%02d:%02d:%02d.%03d]:", tm.tm_year + 1900,
                          tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, int(ts.tv_nsec / 1000000));
    }
    qpdump(0, "%s[%s] SqlId : %p - QID : %d - Status : %d\n", stamp, caption ? caption : "",
           static_cast<const void *>(query), query ? query->qid : 0, query ? query->status : 0);
}

// Prints nothing when the statement has no parsed query, not even its host variables.
// qpc_dump_query handles a single part, so the walk along the parts is done here.
void qpc_dump_sql(const SqlQuery *query, int level)
{
    if (!query || !query->query) return;
    qpdump(level, "Dump of Query - Id : %d - Flag 0%o\n", query->mal_id, unsigned(query->query->flags));
    for (const QpcQuery *part = query->query; part; part = part->next) qpc_dump_query(part, level + 1);
    qpdump(level, "Host variables:\n");
    for (const QpcHostvar *h = query->hostvars; h; h = h->next) {
        qpdump(level + 1, "Host var: '%s' = ", h->name ? h->name : "");
        qpc_dump_hostvar_value(h);
    }
    if (query->retry_expr) {
        qpdump(level, "Retry Expression\n");
        dump_list(static_cast<const QpExprNode *>(query->retry_expr), nullptr, QP_NODE_AND, level + 1);
    }
}

// Shows one part in one of two forms. Once its view set holds a view or a top view, the plan is
// printed; until then the where, having, order and group clauses are. It is also reached from
// dump_operand for a subquery, so the two recurse with the nesting of the query.
void qpc_dump_query(const QpcQuery *part, int level)
{
    if (!part) return;
    qpc_dump_select(part, level);
    qpc_dump_tables(part, level);
    if (part->set_list) {
        qpdump(level, "Update clause\n");
        for (const QpcSet *s = part->set_list; s; s = s->next) {
            qpdump(level + 1, "%s", "");
            qpc_dump_column(s->col);
            qpdump(level + 2, "%s", "");
            dump_operand(s->value, level + 3);
        }
    }
    if (part->view_set && (part->view_set->views || part->view_set->top_view)) {
        qpc_dump_eval_view(part, level);
    } else {
        qpdump(level, "Where Expression\n");
        dump_list(part->where, nullptr, QP_NODE_AND, level + 1);
        if (part->having) {
            qpdump(level, "Having Expression\n");
            dump_list(part->having, nullptr, QP_NODE_AND, level + 1);
        }
        if (part->order) {
            qpdump(level, "Order By\n");
            for (const QpcOrder *o = part->order; o; o = o->next) qpc_dump_order_entry(o, level + 1);
        }
        if (part->group) {
            qpdump(level, "Group By\n");
            for (const QpcGroupEntry *g = part->group; g; g = g->next) qpc_dump_group_entry(g, level + 1);
        }
        // Aggregates hang on the individual tables, so the heading waits for the first one found.
        // A part without aggregates prints no heading, and one with several tables prints it once.
        bool having_columns = false;
        for (const QpcRefTable *t = part->tables; t; t = t->next)
            for (const QpcGroupEntry *g = t->aggr; g; g = g->next) {
                if (!having_columns) qpdump(level, "Having Columns\n");
                having_columns = true;
                qpc_dump_group_entry(g, level + 1);
            }
    }
    qpdump(0, "\n");
}

void qpc_dump_distr(const SqlQuery *query)
{
    if (!query) return;
    qpdump(0, "Query Distribution Plan (QID : %d)\n", query->qid);
    qpdump(0, "Query: %s\n", query->text ? query->text : "??");
    for (const DatabaseView *v = query->db_views; v; v = v->next) {
        qpdump(1, "Driver: ");
        // A view without a driver gets its own text here; one whose driver is set but unresolved
        // gets the "Driver unknown" line of qpc_dump_driver.
        if (v->driver)
            qpc_dump_driver(v->driver);
        else
            qpdump(0, "Not known at this stage\n");
        qpdump(1, "Tables:\n");
        for (int i = 0; v->tables && v->tables[i]; ++i)
            qpdump(2, "%s (DD: %s)\n", qpc_alias(v->tables[i]), v->tables[i]->dd ? v->tables[i]->dd->name : "??");
    }
}

// Prints the nodes from chain up to, but not including, stop; a null stop means to the end. Lists
// below a node are dumped by recursion one level deeper. The kind is that of the enclosing list
// and serves only to choose the joining word.
void dump_list(const QpExprNode *chain, const QpExprNode *stop, int kind, int level)
{
    if (!chain) {
        qpdump(level, "(NIL)\n");
        return;
    }
    for (const QpExprNode *n = chain; n && n != stop; n = n->next) {
        // next_eval and next give the numbers of the nodes they lead to, so the evaluation order
        // can be followed through the dump; -1 means there is none. Flag and cost are octal.
        qpdump(level, "[%d] %s flag 0%o cost %o next_eval %d next %d\n", int(n->number), qpc_hinted(n),
               unsigned(n->flags), unsigned(n->cost),
               n->continuation ? int(n->continuation->number) : -1, n->next ? int(n->next->number) : -1);
        // The leaf flag decides what child points to: a predicate for a leaf, a chain of nodes
        // otherwise. Casting without this test would read one structure as the other.
        if (n->flags & QP_NODE_LEAF) {
            const auto *p = static_cast<const QpPredicate *>(n->child);
            // The end node is printed without operands. A leaf with no predicate goes to
            // final_dump, which accepts null.
            if (p && p->oper == QP_ENDQ)
                qpdump(level + 1, "[%d] End of Query\n", int(n->number));
            else
                final_dump(p, level + 1);
        } else {
            dump_list(static_cast<const QpExprNode *>(n->child), nullptr, n->flags & QP_NODE_KIND, level + 1);
        }
        // No word follows the last node printed, which includes the node just before stop.
        if (n->next && n->next != stop) {
            // The word joins this node with the next: the node's own kind,
            // or the chain's when the node has none.
            int k = (n->flags & QP_NODE_KIND) ? (n->flags & QP_NODE_KIND) : (kind & QP_NODE_KIND);
            // UNION is what remains when the kind is neither AND nor OR, so it also appears when
            // both the node and its list have no kind.
            qpdump(level, "%s (0%o)\n", k == QP_NODE_AND ? "AND" : k == QP_NODE_OR ? "OR" : "UNION", unsigned(n->flags));
        }
    }
}

// Prints a condition as operand, operator, operand on lines of their own. dump_operand ends each
// operand line, so the labels carry no newline.
void final_dump(const QpPredicate *p, int level)
{
    if (!p) {
        qpdump(level, "Operand1:  --\n");
        return;
    }
    qpdump(level, "Operand1: ");
    dump_operand(p->left, level + 1);
    qpdump(level, "Operator: %s\n", oper_name(p->oper));
    qpdump(level, "Operand2: ");
    dump_operand(p->right, level + 1);
}

// Continues a line the caller has begun and ends it, which is why the first output of each kind is
// at level 0. The level is used only for the further lines of nested operands, so a new kind must
// print its newline too.
void dump_operand(const QpOperand *o, int level)
{
    if (!o) {
        qpdump(0, " --\n");
        return;
    }
    switch (o->kind) {
    case QP_STRING: qpdump(0, "'%s'\n", o->sval ? o->sval : ""); break;
    case QP_LONG:
    case QP_ENUM: qpdump(0, "'%d'\n", o->lval); break;
    case QP_DOUBLE:
        if (o->dval)
            qpdump(0, "'%f' (diga %d rnd %d)\n", o->dval->value, int(o->dval->digits), int(o->dval->rounding));
        else
            qpdump(0, " --\n");
        break;
    case QP_SET:
        qpdump(0, "\n");
        if (o->set) dump_rds_info_short(o->set);
        break;
    case QP_NULLVALUE: qpdump(0, "NULL (unref)\n"); break;
    case QPC_COL:
    case QPC_HAVING: qpc_dump_column(o->col); break;
    case QPC_HOSTVAR:
        if (!o->hostvar) {
            qpdump(0, "(NIL)\n");
            break;
        }
        qpdump(0, "Host var: '%s' = ", o->hostvar->name ? o->hostvar->name : "");
        qpc_dump_hostvar_value(o->hostvar);
        break;
    case QPC_COMPNR_TBL: qpdump(0, "Compnr of %s\n", qpc_alias(o->table)); break;
    case QP_COMPNR_OPER: dump_compnr_oper(o, level); break;
    // A subquery marked QPC_CLIENT_SUBQ shows its evaluation views, or just its address while it
    // has no view set. Any other is dumped as a full part; its address is repeated in the "Select
    // list of" line that follows.
    case QPC_SUBQUERY:
        if (o->subquery && (o->subquery->flags & QPC_CLIENT_SUBQ)) {
            qpdump(0, "SubQuery View of %p\n", static_cast<const void *>(o->subquery));
            if (o->subquery->view_set) qpc_dump_eval_view(o->subquery, level);
        } else {
            qpdump(0, "Sub Query: %p\n", static_cast<const void *>(o->subquery));
            qpc_dump_query(o->subquery, level);
        }
        break;
    // Members are numbered from 0 in list order, so a pair prints as (0) and (1) between the
    // braces.
    case QPC_COMBINED: {
        qpdump(0, "Combined {\n");
        int i = 0;
        for (const QpOperandList *l = o->list; l; l = l->next) {
            qpdump(level, "(%d) ", i++);
            dump_operand(l->operand, level + 1);
        }
        qpdump(level, "}\n");
        break;
    }
    // Here the text value holds the column's name and the list its member operands, printed
    // without numbers.
    case QPC_COMBCOL: {
        qpdump(0, "CombColumn: %s\n", o->sval ? o->sval : "");
        for (const QpOperandList *l = o->list; l; l = l->next) {
            qpdump(level, "%s", "");
            dump_operand(l->operand, level + 1);
        }
        break;
    }
    case QP_SUBEXPR: dump_subexpr(o->sub, level); break;
    default: qpdump(0, "Undefined operand type %d\n", o->kind); break;
    }
}

void dump_subexpr(const QpSubExpr *s, int level)
{
    if (!s) {
        qpdump(0, " --\n");
        return;
    }
    qpdump(0, "Sub expr: (type %d)\n", s->type);
    // Indexing uses four operands in its own way: left is the value indexed, right and third are
    // the two indexes and length is the size. The other operators show left and right only, so
    // this case must return before the general form.
    if (s->oper == QP_INDEX) {
        qpdump(level, "Indexing\n");
        qpdump(level, "index1: ");
        dump_operand(s->right, level + 1);
        qpdump(level, "index2: ");
        dump_operand(s->third, level + 1);
        qpdump(level, "size: ");
        dump_operand(s->length, level + 1);
        qpdump(level, " Operand1: ");
        dump_operand(s->left, level + 1);
        return;
    }
    qpdump(level, " Operand1: ");
    dump_operand(s->left, level + 1);
    qpdump(level, " Operator: %s\n", get_sub_expr_operator(s->oper));
    qpdump(level, " Operand2: ");
    dump_operand(s->right, level + 1);
}

// Accepts a null operand: the inner operand is then printed as " --", which still ends the line.
void dump_compnr_oper(const QpOperand *o, int level)
{
    qpdump(0, "CompnrSpec:");
    dump_operand(o ? o->inner : nullptr, level + 1);
    if (o && o->set) dump_set(o->set, level + 1);
}

// A set's values are listed by the result-set trace where it is filled;
// the query dumps keep to the summary.
void dump_set(const Rds *, int) {}
void qpc_dump_drivers(int) {}

// Prints one raw column value by its dictionary type, followed by a blank and no newline, so the
// values of a row can be strung together. It goes to the given file, or to the trace when file is
// null. A null value prints nothing.
void dump_one_col(FILE *file, int type, const void *value, int length)
{
    char text[64] = "";
    std::string out;
    // Values are copied out with memcpy because a column in a row buffer need not be aligned for
    // its type. Bytes are unsigned and the wider integers signed: the byte 0xFF prints as 255, the
    // two bytes 0xFFFF as -1.
    auto i8 = [value] { uint8_t v; std::memcpy(&v, value, 1); return int(v); };
    auto i16 = [value] { int16_t v; std::memcpy(&v, value, 2); return int(v); };
    auto i32 = [value] { int32_t v; std::memcpy(&v, value, 4); return int(v); };
    if (!value) return;
    switch (type) {
    case DD_BYTE:
    case DD_ENUM: std::snprintf(text, sizeof text, "%3d ", i8()); break;
    case DD_INT: std::snprintf(text, sizeof text, "%5d ", i16()); break;
    case DD_FLOAT: {
        float f;
        std::memcpy(&f, value, sizeof f);
        std::snprintf(text, sizeof text, "%-4.4f ", double(f));
        break;
    }
    case DD_DOUBLE: {
        double d;
        std::memcpy(&d, value, sizeof d);
        // The largest double has 309 digits before the point; with sign, point, four decimals and
        // blank that makes 316 characters, too many for text. The largest float needs about 46 and
        // fits its 64.
        char buf[512];
        std::snprintf(buf, sizeof buf, "%-4.4f ", d);
        out = buf;
        break;
    }
    case DD_STRING:
    case DD_MBSTRING:
        // Takes exactly length bytes and looks for no terminator, so length must not exceed the
        // column's room. Trailing blanks stay visible inside the quotes, and a length of zero or
        // less prints ''.
        out = "'" + std::string(static_cast<const char *>(value), size_t(length > 0 ? length : 0)) + "' ";
        break;
    case DD_COMBINED: std::snprintf(text, sizeof text, "Illegal type %d in put_extvar", type); break;
    // Any type not listed above is read as a four-byte integer, so value must have at least four
    // bytes behind it.
    default: std::snprintf(text, sizeof text, "%7d ", i32()); break;
    }
    // The string and double cases fill out themselves, and a string is never empty here because of
    // its quotes; every other type left its result in text.
    if (out.empty()) out = text;
    if (file)
        std::fputs(out.c_str(), file);
    else
        qpdump(0, "%s", out.c_str());
}

// Names the aggregate codes of select lists and group entries. The codes of a view's output
// columns differ: 2 is COUNT here but MAX in dbv_group_func, so the two must not be exchanged.
const char *qp_group_func(int code)
{
    switch (code) {
    case 2: return "COUNT";
    case 3: return "MIN";
    case 4: return "MAX";
    case 5: return "AVG";
    case 6: return "SUM";
    case 7: return "EXISTS";
    default: return "Unknown QP function";
    }
}

// Sums and averages have separate codes for (L) and (D), so SUM is 3 or 4 here but 6 in
// qp_group_func.
const char *dbv_group_func(int code)
{
    switch (code) {
    case 1: return "MIN";
    case 2: return "MAX";
    case 3: return "SUM(L)";
    case 4: return "SUM(D)";
    case 5: return "AVG(L)";
    case 6: return "AVG(D)";
    case 7: return "COUNT";
    case 9: return "RowNr";
    case 10: return "EXISTS";
    default: return "Unknown QP function";
    }
}

const char *type_of_operand(const QpOperand *o)
{
    if (!o) return "??";
    // A column operand is described by its dictionary name instead of its type; the type is worked
    // out only for other operands or when the column is missing.
    if ((o->kind == QPC_COL || o->kind == QPC_HAVING) && o->col && o->col->column) return o->col->column->name;
    return type_description(get_qp_type(const_cast<QpOperand *>(o)));
}

const char *get_sub_expr_operator(int code)
{
    switch (code) {
    case QP_ADD: return "+";
    case QP_SUB: return "-";
    case QP_MUL: return "*";
    case QP_DIV: return "/";
    // Prints a single backslash for the modulo operator.
    case QP_MOD: return "\\";
    case QP_CAT: return "&";
    case QP_AND: return "AND";
    case QP_SUBEXPR: return "SUBEXPR";
    // dump_subexpr handles indexing before it asks for a name, so this text does not appear in its
    // output.
    case QP_INDEX: return "INDEXING";
    default: return "Unknown operator";
    }
}
