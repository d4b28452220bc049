// The client end of the view stream: one database view's conversation with
// the query server of its driver. A request body carries the queued break
// and close orders of the driver session, then whatever the view's send
// state still owes (definition; rows per fetch, company and host values;
// time-out, subquery results, input rows and companies; execute or fetch),
// then the end mark. A reply is one item: missing dictionaries, rows, success
// or an error. The hint set of a query travels with its definition.
//
// Invariants:
//  - lists gathered for the stream hold at most QPC_MAX_LIST entries and an
//    input row at most QPC_INROW_MAX bytes; more is a query error, never an
//    overrun;
//  - a reply is trusted only as far as the caller's buffers and the view's
//    row layout reach: a missing-dictionary count beyond the caller's
//    QPC_DD_MISSING_MAX entries or a rows block that is not whole rows of the
//    view is a protocol error (-1, the exchange reports 215);
//  - close and break orders are queued per driver session, at most
//    QPC_ORDER_QUEUE of each; a full queue is sent at once.
#include "lib/qp/qc_int.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "lib/al_1/log.h"
#include "lib/al_1/mal.h"
#include "lib/al_1/stream.h"
#include "lib/compnr/compnr.h"
#include "lib/qp/qpc_client.h"
#include "lib/qp/qp_rds.h"
#include "lib/qpd/qpd.h"

// The view function of a query's aggregate over a column (conversions).
int map_qpc_to_dbv_func(int function, const QpcCol *column);
// The result-set type of a dictionary type (planner).
int rds_type_of(int dd_type, int size);

namespace {

constexpr const char *SRC = "lib/qp/qp_dbview";

// Writer of stream items, with the trace of switch 0x4000.
struct Out {
    // The stream is borrowed. Several writers are made on the same stream during one request, one
    // in nearly every function that writes, and each has an error field of its own, so a caller
    // has to carry a callee's -1 into its own writer.
    Stream *s;
    bool trace = (QP_DBG & 0x4000) != 0;
    // Once -1 it stays -1, but raw() does not look at it: later items are still attempted, and the
    // failure counts only where a function returns this field or tests it before going on.
    int error = 0;
    // The first table of the grouped part whose HAVING is written: COUNT(*)
    // of its groups names it. None: the view's first table.
    QpcRefTable *groups_table = nullptr;

    void raw(const void *b, int n)
    {
        if (swrite_blok(b, n, s) != n) error = -1;
    }
    void tag(int t)
    {
        if (trace) qp_trace("\n(t%d)%s ", t, oper_name(t));
        unsigned char b = static_cast<unsigned char>(t);
        raw(&b, 1);
    }
    void u1(int v)
    {
        if (trace) qp_trace("(bu1)%d ", v & 0xff);
        unsigned char b = static_cast<unsigned char>(v);
        raw(&b, 1);
    }
    // Most significant byte first, whatever the host's order: 300 goes out as 1, 44. Only the low
    // 16 bits travel, so callers check their counts before they write them.
    void u2(int v)
    {
        if (trace) qp_trace("(bu2)%d ", v & 0xffff);
        unsigned char b[2] = {static_cast<unsigned char>(v >> 8), static_cast<unsigned char>(v)};
        raw(b, 2);
    }
    void u4(int32_t v)
    {
        if (trace) qp_trace("(bu4)%d ", v);
        // The shifts work on the unsigned value, which keeps them well defined for negative
        // numbers: -2 goes out as FF FF FF FE and In::u4 turns such bytes back into the same
        // number.
        uint32_t u = static_cast<uint32_t>(v);
        unsigned char b[4] = {static_cast<unsigned char>(u >> 24), static_cast<unsigned char>(u >> 16),
                              static_cast<unsigned char>(u >> 8), static_cast<unsigned char>(u)};
        raw(b, 4);
    }
    void str(const char *text)
    {
        // A null text is written as an empty one, a single zero byte. The terminating zero is
        // always part of the item, since no length goes before it.
        if (!text) text = "";
        if (trace) qp_trace("(s)%s ", text);
        raw(text, static_cast<int>(std::strlen(text)) + 1);
    }
    // Exactly eight bytes without a terminator, so the caller must own eight readable bytes;
    // put_query_definition pads shorter names with zeros for this.
    void m8(const char *bytes)
    {
        if (trace) qp_trace("(m8)%.*s ", 8, bytes);
        raw(bytes, 8);
    }
    // Five bytes: type, size and depth. A depth of 0 is sent as 1, the same reading fill_in_view
    // uses when it works out a column's byte length.
    void colinfo(const RdsColumn &c)
    {
        u1(c.type);
        u2(c.size);
        u2(c.dept ? c.dept : 1);
    }
    // A rows block of a result set.
    void rows(Rds *rds)
    {
        if (trace) qp_trace("(rds)%d rows ", rds ? rds->tot_entry : 0);
        // Without a set, a row count of zero stands in for the block, so that something still
        // follows the tag or header already written.
        if (!rds) {
            u4(0);
            return;
        }
        if (rds_write_to_sp(rds, s) < 0) error = -1;
    }
};

// A column's name as the driver's dictionary has it: without the table.
const char *col_name(const DdColumn *c)
{
    // The result points into the dictionary's own text behind the first dot ("tab.item" gives
    // "item"); it is not a copy and must not be freed or outlive the column.
    if (!c || !c->name) return "";
    const char *dot = std::strchr(c->name, '.');
    return dot ? dot + 1 : c->name;
}

// A view without a query of its own belongs to the query now on top. That may be null as well,
// which is why callers test the result before they use it.
SqlQuery *query_of(const DatabaseView *v) { return v && v->query ? v->query : Qpc_top; }

// Lists gathered for the stream are bounded; a longer one fails the query.
template <typename T> int count_list(T *const *list, const char *what)
{
    // A null list counts as empty. The walk stops at the first entry beyond the limit, so a list
    // that lacks its closing null within the limit is not followed further than that.
    int n = 0;
    while (list && list[n]) {
        if (++n > QPC_MAX_LIST) {
            sql_error("Query too complex: more than %d %s for one database view", QPC_MAX_LIST, what);
            return -1;
        }
    }
    return n;
}

// The tag that opens a statement: 212 for a delete, 213 for an update, 200 for anything else. With
// both flags set the delete wins.
int statement_tag(const DatabaseView *v)
{
    if (v->flags & VIEW_DELETE) return 212;
    if (v->flags & VIEW_UPDATE) return 213;
    return 200;
}

bool is_rownr_out(const DatabaseView *v, int index)
{
    for (ViewInputGroup *g = v->input_groups; g; g = g->next)
        if (g->rownr_out == index) return true;
    return false;
}

// The 1-based output-column number of a column with a function, or 0.
int outcol_number(const DatabaseView *v, const QpcCol *c, int function)
{
    // Two passes, because one column may be put out both plain and aggregated. The first wants the
    // same function, the second takes the column under whatever function it has. With SUM(b.wt)
    // first and b.wt second, function 0 gives 2; with SUM(b.wt) alone it gives 1.
    for (int i = 0; i < v->nr_outcols; ++i)
        if (v->outcols[i].operand && v->outcols[i].operand->col == c && v->outcols[i].function == function)
            return i + 1;
    for (int i = 0; i < v->nr_outcols; ++i)
        if (v->outcols[i].operand && v->outcols[i].operand->col == c) return i + 1;
    return 0;
}

// Writes a value with its kind as the tag. A null operand or a kind that is not a value is
// reported through QP_ILLEGAL and writes nothing, so callers that have announced a count filter
// the kinds first.
void put_value_operand(Out &out, const QpOperand *o)
{
    switch (o ? o->kind : 0) {
    case QP_STRING: out.tag(QP_STRING); out.str(o->sval); return;
    case QP_LONG: out.tag(QP_LONG); out.u4(o->lval); return;
    case QP_DOUBLE:
        // dbv_put_double writes through a writer of its own, so its failure has to be copied here;
        // after an earlier error the value is left out.
        if (out.error == 0 && dbv_put_double(o->dval, out.s) < 0) out.error = -1;
        return;
    case QP_SET: {
        // A set is described by its first column alone: type, size and number of rows go out ahead
        // of the rows block.
        out.tag(QP_SET);
        const RdsColumn &c = o->set->columns[0];
        out.u1(c.type);
        out.u2(c.size);
        out.u4(o->set->tot_entry);
        out.rows(o->set);
        return;
    }
    default: QP_ILLEGAL(SRC); return;
    }
}

bool is_value_kind(int kind) { return kind == QP_STRING || kind == QP_LONG || kind == QP_DOUBLE || kind == QP_SET; }

// Host-variable values: those changed since they were last sent, or all of
// them right after a new definition.
void put_hostvars(Out &out, DatabaseView *v)
{
    // hvar_changed runs parallel to hostvars, one mark for each variable. The values to send are
    // gathered before anything is written because their count precedes them, and each goes out
    // with its position in hostvars, the number by which conditions refer to it.
    int n = 0;
    while (v->hostvars && v->hostvars[n]) ++n;
    if (!n) return;
    bool all = (v->flags & VIEW_ALL_HVARS) != 0;
    std::vector<int> send;
    for (int i = 0; i < n; ++i) {
        QpcHostvar *h = v->hostvars[i];
        if (h->kind != QP_STRING && h->kind != QP_LONG && h->kind != QP_DOUBLE) {
            QP_ILLEGAL(SRC);
            continue;
        }
        if (all || (v->hvar_changed && v->hvar_changed[i])) send.push_back(i);
    }
    // A view that has host variables sends this item even when none of them changed; the count is
    // then 0.
    out.tag(201);
    out.u1(static_cast<int>(send.size()));
    for (int i : send) {
        QpcHostvar *h = v->hostvars[i];
        out.u1(i);
        QpOperand o{};
        o.kind = h->kind;
        o.lval = h->lval;
        o.sval = h->sval;
        o.dval = h->dval;
        put_value_operand(out, &o);
    }
    // Both kinds of mark are cleared here, so a later request repeats only values marked again.
    // VIEW_ALL_HVARS is set anew when a definition is sent.
    v->flags &= ~VIEW_ALL_HVARS;
    if (v->hvar_changed) std::memset(v->hvar_changed, 0, static_cast<size_t>(n));
}

int32_t remaining_seconds(const SqlQuery *q, bool *have)
{
    *have = false;
    // A deadline of 0 means no time limit, and *have then stays false. Once the deadline has
    // passed the result is zero or negative and still counts as a limit, which is why *have is
    // separate from the number.
    if (!q || !q->deadline) return 0;
    time_t now = std::time(nullptr);
    if (now == static_cast<time_t>(-1)) return 0;
    *have = true;
    return static_cast<int32_t>(static_cast<int64_t>(q->deadline) - static_cast<int64_t>(now));
}

// Count first, then the query ids, four bytes each. `count` refers to the session's own counter,
// so writing the queue also empties it and the same orders are not sent twice.
void put_queue(Out &out, int tag, int32_t *queue, int &count)
{
    out.tag(tag);
    out.u4(count);
    for (int i = 0; i < count; ++i) out.u4(queue[i]);
    count = 0;
}

QpcTopView *top_of(QpcQuery *part) { return part && part->view_set ? part->view_set->top_view : nullptr; }

}  // namespace

// ------------------------------------------------------------------ hints

QueryHints *hints_create(int mal_id)
{
    auto *h = static_cast<QueryHints *>(mal_allocater(sizeof(QueryHints), MAL_FLAG_ID | MAL_FLAG_ZERO, mal_id));
    // For array fetch, 0 is a given value (switched off), so "not given" needs a number of its
    // own. The zero fill serves the other hints, for which hints_is_added reads 0 or null as
    // absent.
    if (h) h->array_fetch = -1;
    return h;
}

void hints_destroy(QueryHints *h)
{
    if (!h) return;
    if (h->index_hints) {
        // The entries are separate allocations and must go before the list that leads to them. The
        // table an entry points to is not owned by the hint set and stays.
        for (void *e = firstList(h->index_hints); e; e = nextList(h->index_hints)) mal_free(e);
        destroyList(&h->index_hints);
    }
    if (h->string_hint) mal_free(h->string_hint);
    mal_free(h);
}

// Tells whether a hint of this kind is present, 1 or 0. The kinds are the numbers put_hints writes
// into the stream. An index list that exists but is empty counts as absent, as does an unknown
// kind.
int hints_is_added(const QueryHints *h, int kind)
{
    if (!h) return 0;
    switch (kind) {
    case 0: return h->index_hints && h->index_hints->first ? 1 : 0;
    case 1: return h->buffer_rows > 0;
    case 2: return h->array_fetch >= 0;
    case 3: return h->array_size > 0;
    case 4: return h->row_mode > 0;
    case 5: return h->string_hint != nullptr;
    case 6: return h->ordered != 0;
    case 7: return h->no_hints != 0;
    default: return 0;
    }
}

// Collects kinds as bits in one word: kind 3 sets the value 8. It touches no hint set; a kind
// outside 0 to 7 is refused and leaves the word as it was.
int hints_add(int *flag_word, int kind)
{
    if (!flag_word || kind < 0 || kind > 7) return -1;
    *flag_word |= 1 << kind;
    return 0;
}

int hints_add_index(QueryHints *h, QpcRefTable *table, const int *index_numbers, int count, int direction)
{
    // At most four index numbers fit an entry, so a larger count is refused before anything is
    // allocated.
    if (!h || count < 0 || count > 4) return -1;
    // List and entry take the memory id of the query on top, or id 0 when there is none.
    int id = Qpc_top ? Qpc_top->mal_id : 0;
    if (!h->index_hints && createList(&h->index_hints, id) < 0) return -1;
    auto *e = static_cast<QpIndexHint *>(mal_allocater(sizeof(QpIndexHint), MAL_FLAG_ID | MAL_FLAG_HEADER | MAL_FLAG_ZERO, id));
    if (!e) return -1;
    e->table = table;
    e->count = count;
    for (int i = 0; i < count; ++i) e->index[i] = index_numbers[i];
    e->direction = direction;
    return insertList(h->index_hints, e);
}

// These setters do their assignment and yield 0 through the comma operator; a null hint set yields
// -1. The number is not checked here: hints_is_added later treats a row count, array size or row
// mode of 0 or less as not given.
int hints_add_rds_full(QueryHints *h, int n) { return h ? (h->buffer_rows = n, 0) : -1; }
int hints_add_array_fetch(QueryHints *h, int n) { return h ? (h->array_fetch = n ? 1 : 0, 0) : -1; }
int hints_add_array_size(QueryHints *h, int n) { return h ? (h->array_size = n, 0) : -1; }
int hints_add_row_mode(QueryHints *h, int n) { return h ? (h->row_mode = n, 0) : -1; }

int hints_add_string(QueryHints *h, const char *text)
{
    if (!h || !text) return -1;
    size_t n = std::strlen(text);
    // The text may have 1023 characters plus its zero; a longer one is refused, not cut.
    if (n > 1023) return -1;
    int id = Qpc_top ? Qpc_top->mal_id : 0;
    auto *copy = static_cast<char *>(mal_allocater(static_cast<long>(n + 1), MAL_FLAG_ID | MAL_FLAG_HEADER, id));
    if (!copy) return -1;
    // The new copy is complete before the old hint is freed, so a failed allocation leaves the
    // former hint in force, and `text` may even be the current hint itself.
    std::memcpy(copy, text, n + 1);
    if (h->string_hint) mal_free(h->string_hint);
    h->string_hint = copy;
    return 0;
}

int hints_add_ordered(QueryHints *h) { return h ? (h->ordered = 1, 0) : -1; }
int hints_add_no_hints(QueryHints *h) { return h ? (h->no_hints = 1, 0) : -1; }

// True for the kinds that bear on how the driver runs the query: index (0), row mode (4), literal
// text (5) and table order (6). Buffer and array settings and the no-hints mark do not count.
int hints_has_exec_plan_hints(const QueryHints *h)
{
    return hints_is_added(h, 0) || hints_is_added(h, 4) || hints_is_added(h, 5) || hints_is_added(h, 6);
}

int hints_index_count(const QueryHints *h)
{
    int n = 0;
    if (h && h->index_hints)
        for (QpListNode *x = h->index_hints->first; x; x = x->next) ++n;
    return n;
}

int hints_is_ordered(const QueryHints *h) { return h && h->ordered; }

namespace {

// A view reading a table selected for update: its rows are registered for
// update as the client receives them, so the driver must not read its next
// block before the client asks for it.
bool view_for_update(const DatabaseView *v)
{
    for (int i = 0; v && v->tables && v->tables[i]; ++i)
        if (v->tables[i]->flags & TBL_FOR_UPDATE) return true;
    return false;
}

// The hint set of a definition; kind 8 (no payload) says the select is for
// update. Drivers that know only kinds 0 to 7 pass over it.
int put_hints(DatabaseView *v, QueryHints *h, bool for_update, Stream *stream)
{
    Out out{stream};
    // The hint set belongs to a whole query part, while each view of that part sends its own
    // definition. Only index hints for tables of this view are kept; another table would have no
    // number here.
    std::vector<QpIndexHint *> mine;
    if (h && h->index_hints)
        for (QpListNode *x = h->index_hints->first; x; x = x->next) {
            auto *e = static_cast<QpIndexHint *>(x->item);
            if (e && table_id_in_view(v, e->table) >= 0) mine.push_back(e);
        }
    // Entries were put in front: the stream lists them in the order given.
    std::vector<QpIndexHint *> ordered(mine.rbegin(), mine.rend());
    // The number of kinds is written ahead of them, so this sum must match the items below
    // exactly. The index kind is counted by the filtered list and not by hints_is_added, which
    // also sees hints for tables of other views.
    int kinds = (ordered.empty() ? 0 : 1);
    for (int k = 1; k <= 7; ++k) kinds += hints_is_added(h, k);
    if (for_update) ++kinds;
    out.tag(186);
    out.u1(kinds);
    if (!ordered.empty()) {
        out.u1(0);
        for (QpIndexHint *e : ordered) {
            // Table numbers are shifted up by one because a zero byte closes this list. An entry
            // for the view's first table starts with 1, and the 0 after the last entry cannot be
            // taken for a table.
            out.u1(table_id_in_view(v, e->table) + 1);
            out.u1(e->direction);
            out.u1(e->count);
            for (int i = 0; i < e->count; ++i) out.u1(e->index[i]);
        }
        out.u1(0);
    }
    if (hints_is_added(h, 1)) { out.u1(1); out.u4(h->buffer_rows); }
    if (hints_is_added(h, 2)) { out.u1(2); out.u1(h->array_fetch); }
    if (hints_is_added(h, 3)) { out.u1(3); out.u4(h->array_size); }
    if (hints_is_added(h, 4)) { out.u1(4); out.u1(h->row_mode); }
    if (hints_is_added(h, 5)) { out.u1(5); out.str(h->string_hint); }
    if (hints_is_added(h, 6)) {
        out.u1(6);
        // One byte for each table of the view, without a count of its own; within a definition the
        // number of tables has gone out before, under tag 170.
        for (int i = 0; v->tables && v->tables[i]; ++i) out.u1(v->tables[i]->from_pos);
    }
    if (hints_is_added(h, 7)) out.u1(7);
    if (for_update) out.u1(8);
    return out.error;
}

}  // namespace

int put_query_hints(DatabaseView *v, QueryHints *h, Stream *stream)
{
    return put_hints(v, h, view_for_update(v), stream);
}

// -------------------------------------------------------------- operands

int dbv_put_double(const QpDoubleValue *d, Stream *stream)
{
    Out out{stream};
    out.tag(QP_DOUBLE);
    double value = d ? d->value : 0.0;
    unsigned char b[8];
    std::memcpy(b, &value, 8);   // the host's memory order
    if (out.trace) qp_trace("(m8)%f ", value);
    out.raw(b, 8);
    // A missing holder is sent as 0.0 with the digits byte 0xFF, the same byte a digit count of -1
    // gives, and rounding 0. The item therefore has its full length in every case.
    out.u1(d ? d->digits : 0xFF);
    out.u1(d ? d->rounding : 0);
    return out.error;
}

// Writes a column of this view by table number and name, or else a column of an earlier view by
// its input-column number. Unlike send_column it writes `function` as it is given, without mapping
// it.
int put_column_from_query(DatabaseView *v, Stream *stream, QpcCol *c, int function)
{
    Out out{stream};
    int t = c ? table_id_in_view(v, c->table) : -1;
    if (t >= 0) {
        out.tag(function ? QPC_HAVING : QPC_COL);
        out.u1(t);
        out.str(col_name(c->column));
        if (function) out.u1(function);
        return out.error;
    }
    for (ViewInputGroup *g = v->input_groups; g && c; g = g->next)
        for (int k = 0; k < g->count; ++k)
            if (g->columns[k].operand && g->columns[k].operand->col == c) {
                out.tag(QP_INCOL);
                out.u2(g->columns[k].number);
                return out.error;
            }
    QP_ILLEGAL(SRC);
    // The place in the stream is filled with QP_NOP although the column is unknown, and the call
    // does not count as failed unless a write fails.
    out.tag(QP_NOP);
    return out.error;
}

// Names a table's company number. A table of this view is named by its number; for a table of
// another view the company number can only arrive as input, so its "_compnr" column is looked up
// among the table's used columns and sent as a column.
int put_compnr_table(DatabaseView *v, Stream *stream, QpcRefTable *table)
{
    int t = table_id_in_view(v, table);
    if (t >= 0) {
        Out out{stream};
        out.tag(QPC_COMPNR_TBL);
        out.u1(t);
        return out.error;
    }
    const DdColumn *c = table && table->dd ? ddcolumn_by_ddtable(table->dd, "_compnr") : nullptr;
    for (QpcCol *x = table ? table->cols : nullptr; x; x = x->next)
        if (x->column == c) return put_column_from_query(v, stream, x, 0);
    QP_ILLEGAL(SRC);
    Out out{stream};
    out.tag(QP_NOP);
    return out.error;
}

int make_expr_to_send(QpExprNode *cond, QpExprNode **out, int capacity)
{
    // `out` must have room for capacity + 1 pointers, since the closing null comes on top. A node
    // flagged AND is the head of a list and each sibling becomes an element; any other node, an OR
    // included, is one element as a whole. The elements still belong to the tree.
    int n = 0;
    if (!cond) {
        out[0] = nullptr;
        return 0;
    }
    if (cond->flags & QP_NODE_AND) {
        for (QpExprNode *x = cond; x; x = x->next) {
            if (n >= capacity) {
                sql_error("Query too complex: more than %d %s for one database view", capacity, "conditions");
                return -1;
            }
            out[n++] = x;
        }
    } else {
        out[n++] = cond;
    }
    out[n] = nullptr;
    return n;
}

// ------------------------------------------------------------ conditions

namespace {

// The number under which a column of another view reaches this one as input, or -1 when it is not
// among the input columns. A null view gives -1 too.
int input_number(const DatabaseView *v, const QpcCol *c)
{
    for (ViewInputGroup *g = v ? v->input_groups : nullptr; g; g = g->next)
        for (int k = 0; k < g->count; ++k)
            if (g->columns[k].operand && g->columns[k].operand->col == c) return g->columns[k].number;
    return -1;
}

void send_operand(Out &out, DatabaseView *v, const QpOperand *o, int depth);

void send_column(Out &out, DatabaseView *v, const QpcCol *c, int tag, int function)
{
    // Inside a subquery's HAVING the groups are those of the subquery, so its own first table is
    // preferred to the view's.
    QpcRefTable *groups = out.groups_table ? out.groups_table : v && v->tables ? v->tables[0] : nullptr;
    if (tag == QPC_HAVING && !c && function == SEL_COUNT && groups) {
        // COUNT(*) of the groups names no column: the grouped part's first
        // table (the server counts a subquery's groups by its own table).
        int t = table_id_in_view(v, groups);
        out.tag(tag);
        out.u1(t < 0 ? 0 : t);
        out.str("");
        out.u1(map_qpc_to_dbv_func(SEL_COUNT, nullptr));
        return;
    }
    int t = v && c ? table_id_in_view(v, c->table) : -1;
    if (t >= 0) {
        out.tag(tag);
        out.u1(t);
        out.str(col_name(c->column));
        // The driver names an aggregate by its own function number, as in
        // the view's output columns.
        if (tag == QPC_HAVING) out.u1(map_qpc_to_dbv_func(function, c));
        return;
    }
    // The table is not read by this view, so the value must come with the input row; it is then
    // named by its input number alone, without function or table.
    int n = input_number(v, c);
    if (n < 0) {
        QP_ILLEGAL(SRC);
        out.tag(QP_NOP);
        return;
    }
    out.tag(QP_INCOL);
    out.u2(n);
}

void send_operand(Out &out, DatabaseView *v, const QpOperand *o, int depth)
{
    // Operands stand in fixed places behind their operator, so a missing one is written as QP_NOP;
    // leaving it out would make the next item be read in its place. Nesting beyond 64 levels ends
    // the same way, which bounds the recursion.
    if (!o || depth > 64) {
        out.tag(QP_NOP);
        return;
    }
    switch (o->kind) {
    case QP_STRING: case QP_LONG: case QP_DOUBLE: case QP_SET: put_value_operand(out, o); return;
    case QP_ENUM: out.tag(QP_LONG); out.u4(o->lval); return;
    case QPC_COL: send_column(out, v, o->col, QPC_COL, 0); return;
    case QPC_HAVING: send_column(out, v, o->col, QPC_HAVING, o->function); return;
    case QPC_HOSTVAR: {
        int i = -1;
        // The number sent is the position in hostvars, the one put_hostvars sends along with each
        // value. Variables are matched by address, not by name.
        for (int k = 0; v && v->hostvars && v->hostvars[k]; ++k)
            if (v->hostvars[k] == o->hostvar) i = k;
        if (i < 0) {
            // A variable the view does not carry would name another's value:
            // the request is not sent.
            QP_ILLEGAL(SRC);
            qpc_errno(QPC_ERR_ILLEGAL_STATE);
            out.error = -1;
        }
        out.tag(QPC_HOSTVAR);
        out.u1(i < 0 ? 0 : i);
        return;
    }
    case QPC_COMPNR_TBL:
        if (out.error == 0 && put_compnr_table(v, out.s, o->table) < 0) out.error = -1;
        return;
    case QP_COMPNR_OPER: out.tag(QP_COMPNR_OPER); send_operand(out, v, o->inner, depth + 1); return;
    case QP_SUBEXPR: {
        const QpSubExpr *e = o->sub;
        // Parentheses need no item, as the prefix order already carries the nesting: (a + b) * c
        // goes out as *, +, a, b, c.
        if (e->oper == QP_PAREN) {
            send_operand(out, v, e->left, depth + 1);
            return;
        }
        out.tag(e->oper);
        send_operand(out, v, e->left, depth + 1);
        send_operand(out, v, e->right, depth + 1);
        // This operator alone has four operands; the two extra ones follow directly behind the
        // usual pair.
        if (e->oper == QP_INDEX) {
            send_operand(out, v, e->third, depth + 1);
            send_operand(out, v, e->length, depth + 1);
        }
        return;
    }
    case QPC_COMBINED: case QPC_COMBCOL: {
        int n = 0;
        // The count goes ahead of the members, so the list is walked twice. Both combined kinds
        // are sent under the one tag QPC_COMBINED.
        for (QpOperandList *l = o->list; l; l = l->next) ++n;
        out.tag(QPC_COMBINED);
        out.u1(n);
        for (QpOperandList *l = o->list; l; l = l->next) send_operand(out, v, l->operand, depth + 1);
        return;
    }
    case QPC_SUBQUERY: {
        // Planned inside this view: its definition goes along; else the
        // value the client evaluated.
        QpcQuery *sub = o->subquery;
        // Sharing the view set of the view's own part is what marks a subquery as planned inside
        // this view.
        if (sub && v && v->part && sub->view_set == v->part->view_set) {
            if (out.error == 0 && put_subquery(v, sub, out.s) < 0) out.error = -1;
            return;
        }
        int i = -1;
        // The position in subq_vars is the slot number; qpc_to_server sends the subquery's value
        // under the same number in item 210, so the list must keep its order between the two.
        for (int k = 0; v && v->subq_vars && v->subq_vars[k]; ++k)
            if (v->subq_vars[k]->subquery == sub) i = k;
        if (i < 0) {
            QP_ILLEGAL(SRC);
            out.tag(QP_NOP);
            return;
        }
        out.tag(QPC_SUBQVIEW);
        out.u1(i);
        return;
    }
    default:
        qp_trace("Unexpected type %d in do_on_operand in %s, fmode %d \n", o->kind, "Client", 7);
        out.tag(QP_NOP);
        return;
    }
}

void send_element(Out &out, DatabaseView *v, const QpExprNode *n, int depth)
{
    // Nesting this deep fails the request, since a whole condition left out would change which
    // rows the query returns.
    if (depth > 64) {
        out.error = -1;
        return;
    }
    if (n->flags & QP_NODE_LEAF) {
        const auto *p = static_cast<const QpPredicate *>(n->child);
        out.tag(p->oper);
        send_operand(out, v, p->left, depth + 1);
        send_operand(out, v, p->right, depth + 1);
        return;
    }
    const auto *list = static_cast<const QpExprNode *>(n->child);
    // The kind of the whole list is read from its first member; the members of one list are joined
    // by a single operator.
    int kind = list && (list->flags & QP_NODE_KIND) == QP_NODE_OR ? QP_OR : QP_AND;
    for (const QpExprNode *x = list; x; x = x->next) {
        // The operator goes before each member but the last, and QP_ENDLIST closes the list. Three
        // members a, b, c joined by OR give: OR a OR b c ENDLIST.
        if (x->next) out.tag(kind);
        send_element(out, v, x, depth + 1);
    }
    out.tag(QP_ENDLIST);
}

// A condition list in the stream's prefix encoding.
int put_condition(DatabaseView *v, QpExprNode **elements, Stream *stream, QpcRefTable *groups_table = nullptr)
{
    Out out{stream};
    out.groups_table = groups_table;
    int n = 0;
    while (elements && elements[n]) ++n;
    // The same scheme as inside send_element, with AND between the elements. Two elements give AND
    // e1 e2 ENDLIST ENDEXPR, one gives e1 ENDEXPR without a list end, and an empty list gives
    // ENDEXPR alone.
    for (int i = 0; i < n; ++i) {
        if (i + 1 < n) out.tag(QP_AND);
        send_element(out, v, elements[i], 0);
    }
    if (n > 1) out.tag(QP_ENDLIST);
    out.tag(QP_ENDEXPR);
    return out.error;
}

}  // namespace

namespace {

// The output columns a subquery's GROUP BY and ORDER BY are numbered by:
// the subquery's own, its value first and then the group columns it does
// not select, not the view's output columns.
struct PartColumn {
    // Null for COUNT(*), which names no column.
    const QpcCol *col;
    int function;   // the view function; 0 a plain column
};
struct PartColumns {
    // The order is the numbering: entry 0 is column 1 for the group and order lists.
    std::vector<PartColumn> cols;
    QpcRefTable *first_table = nullptr;
};

int part_column_number(DatabaseView *v, const PartColumns *own, const QpcCol *c, int function = 0)
{
    // With a list of the part's own, the function must match exactly. A subquery whose value is
    // SUM(b.wt) therefore does not offer that value for a group by b.wt, and the plain column gets
    // an entry of its own. Without a list the view's more lenient search applies.
    if (!own) return outcol_number(v, c, function);
    for (size_t i = 0; i < own->cols.size(); ++i)
        if (own->cols[i].col == c && own->cols[i].function == function) return static_cast<int>(i) + 1;
    return 0;
}

// The output column an ORDER BY entry names: its select item's, with the
// item's aggregate (SUM(b.wt) is not b.wt); COUNT(*) names no column and is
// the view's count column.
int order_column_number(DatabaseView *v, const PartColumns *own, const QpcSelect *p)
{
    int function = p->flags & SEL_AGGR ? map_qpc_to_dbv_func(p->flags & SEL_AGGR, p->col) : 0;
    if (p->col) {
        // The aggregate is looked for first and the bare column only when that fails. A result of
        // 0 means that no output column matches, and put_query_lists then refuses the ORDER BY.
        int n = function ? part_column_number(v, own, p->col, function) : 0;
        return n ? n : part_column_number(v, own, p->col);
    }
    if (!function) return 0;
    if (own) {
        for (size_t i = 0; i < own->cols.size(); ++i)
            if (!own->cols[i].col && own->cols[i].function == function) return static_cast<int>(i) + 1;
        return 0;
    }
    for (int i = 0; i < v->nr_outcols; ++i)
        if (v->outcols[i].function == function) return i + 1;
    return 0;
}

void put_part_column(Out &out, DatabaseView *v, const PartColumns &own, const PartColumn &c)
{
    // COUNT(*) names no column: the part's first table.
    const DdColumn *dd = c.col ? c.col->column : nullptr;
    int t = table_id_in_view(v, c.col ? c.col->table : own.first_table);
    // The described type follows the function: 3, 5 and 7 give a 4-byte long, 4 and 6 an 8-byte
    // double, and any other function keeps the type and length of the column. Without a column it
    // is a long as well.
    bool counted = c.function == 3 || c.function == 5 || c.function == 7;
    bool real = c.function == 4 || c.function == 6;
    out.u1(c.function);
    out.u1(t < 0 ? 0 : t);
    out.str(dd ? col_name(dd) : "");
    // In this place the view's own output columns carry their index in the result set.
    out.u2(0);
    RdsColumn info;
    info.type = counted || !dd ? RDS_LONG : real ? RDS_DOUBLE : rds_type_of(dd->type, dd->length);
    info.size = static_cast<uint16_t>(counted || !dd ? 4 : real ? 8 : dd->length);
    out.colinfo(info);
}

// Steps 9 to 13 of a definition: where, group by and having, order by,
// hints, end.
int put_query_lists(Out &out, DatabaseView *v, QpExprNode **where, QpcGroupEntry **group, QpExprNode *having,
                    QpcOrder **order, QueryHints *hints, bool for_update, const PartColumns *own = nullptr)
{
    // All three counts are taken before the first byte of these steps, so a list that is too long
    // fails before any of them is written.
    int nw = count_list(where, "conditions");
    int ng = count_list(group, "group-by columns");
    int no = count_list(order, "order-by columns");
    if (nw < 0 || ng < 0 || no < 0) return -1;
    // The counts of group and order columns travel in a single byte, which is a tighter bound than
    // QPC_MAX_LIST may be.
    if (ng > 255 || no > 255) {
        sql_error("Query too complex: more than %d %s for one database view", 255, "order or group columns");
        return -1;
    }
    if (nw) {
        out.tag(173);
        if (put_condition(v, where, out.s) < 0) out.error = -1;
    }
    if (ng) {
        // The server takes a group only by an output column of the part.
        for (int i = 0; i < ng; ++i)
            if (part_column_number(v, own, group[i]->col) < 1) {
                const QpcCol *c = group[i]->col;
                sql_error("Illegal GROUP BY argument: %s", c && c->column ? c->column->name : "");
                return -1;
            }
        out.tag(177);
        out.u1(ng);
        for (int i = 0; i < ng; ++i) out.u2(part_column_number(v, own, group[i]->col));
        // HAVING is sent only together with a group list, directly after it. The top AND is split
        // into elements first, because put_condition takes a null-terminated array.
        if (having) {
            std::vector<QpExprNode *> list(QPC_MAX_LIST + 1);
            if (make_expr_to_send(having, list.data(), QPC_MAX_LIST) < 0) return -1;
            out.tag(174);
            if (put_condition(v, list.data(), out.s, own ? own->first_table : nullptr) < 0) out.error = -1;
        }
    }
    if (no) {
        // The server sorts only by an output column of the part.
        std::vector<int> numbers(static_cast<size_t>(no));
        // The numbers are worked out in a first pass and written in a second one, so a refused
        // entry stops the list before its tag is in the stream.
        for (int i = 0; i < no; ++i) {
            numbers[static_cast<size_t>(i)] = order[i]->part ? order_column_number(v, own, order[i]->part) : 0;
            if (numbers[static_cast<size_t>(i)] < 1) {
                sql_error("Illegal ORDER BY argument: %s", order[i]->part && order[i]->part->name ? order[i]->part->name : "");
                return -1;
            }
        }
        out.tag(176);
        out.u1(no);
        for (int i = 0; i < no; ++i) {
            out.u2(numbers[static_cast<size_t>(i)]);
            out.u1(order[i]->descending ? 1 : 0);
        }
    }
    // An update lock alone is enough to send a hint item, even when the query has no hint set;
    // put_hints accepts a null set.
    if ((hints || for_update) && out.error == 0 && put_hints(v, hints, for_update, out.s) < 0) out.error = -1;
    out.tag(178);
    return out.error;
}

}  // namespace

int put_subquery(DatabaseView *v, QpcQuery *sub, Stream *stream)
{
    Out out{stream};
    QpcSelect *first = sub ? sub->select : nullptr;
    int function = 0;
    // The first select item is the value of the subquery. An aggregate or plain column gets its
    // function from the map; an item without a column is accepted only as COUNT(*), which is
    // function 7.
    if (first && first->col) function = map_qpc_to_dbv_func(first->flags & SEL_AGGR, first->col);
    else if (first && (first->flags & SEL_AGGR) == SEL_COUNT) function = 7;
    else QP_ILLEGAL(SRC);
    // A grouped EXISTS names its group column as its value instead of the
    // value of no column: the server groups a subquery by its own output
    // columns, and the groups are those of that column.
    bool grouped = sub && sub->group;
    if (sub && (sub->subq_oper == QP_EXISTS || sub->subq_oper == QP_NOT_EXISTS) && !grouped) function = 10;
    out.tag(QPC_SUBQUERY);
    out.u1(function);
    // COUNT(*) and a plain EXISTS have no column, so table number and name are left out for them.
    // A reader must know the function to know what follows.
    if (function != 7 && function != 10) {
        int t = first && first->col ? table_id_in_view(v, first->col->table) : -1;
        out.u1(t < 0 ? 0 : t);
        out.str(first && first->col ? col_name(first->col->column) : "");
    }
    std::vector<QpcRefTable *> tables;
    for (QpcRefTable *t = sub ? sub->tables : nullptr; t; t = t->next) tables.push_back(t);
    out.tag(179);
    out.u1(static_cast<int>(tables.size()));
    // The table list is written back to front: a list held as c, b, a goes out as a, b, c. For the
    // same reason the part's first table, set below, is the last one gathered.
    for (auto it = tables.rbegin(); it != tables.rend(); ++it) {
        int t = table_id_in_view(v, *it);
        out.u1(t < 0 ? 0 : t);
    }
    // A grouped subquery's own output columns, by which its group list is
    // numbered: its value, then each group column that is not its value.
    PartColumns own;
    own.first_table = tables.empty() ? nullptr : tables.back();
    if (grouped) {
        // Grouping needs a value that can be column 1 of the list: a real column or COUNT(*).
        // Anything else ends the definition here.
        if (!first || (!first->col && function != 7)) {
            QP_ILLEGAL(SRC);
            return -1;
        }
        own.cols.push_back({first->col, function});
        // A group column is added only when it is not in the list yet. With a.x selected and
        // grouped by a.x and a.y the list is a.x, a.y and the groups are 1 and 2; with COUNT(*)
        // grouped by a.x it is COUNT(*), a.x and the group is 2.
        for (QpcGroupEntry *g = sub->group; g; g = g->next)
            if (part_column_number(v, &own, g->col) == 0) own.cols.push_back({g->col, 0});
        if (own.cols.size() > static_cast<size_t>(QPC_MAX_LIST)) {
            sql_error("Query too complex: more than %d %s for one database view", QPC_MAX_LIST, "group-by columns");
            return -1;
        }
        out.tag(171);
        out.u2(static_cast<int>(own.cols.size()));
        for (const PartColumn &c : own.cols) put_part_column(out, v, own, c);
    }
    // One place more than the limit, for the null that make_expr_to_send puts behind the last
    // element.
    std::vector<QpExprNode *> where(QPC_MAX_LIST + 1);
    QpExprNode *cond = sub ? sub->where : nullptr;
    if (make_expr_to_send(cond, where.data(), QPC_MAX_LIST) < 0) return -1;
    std::vector<QpcGroupEntry *> group;
    for (QpcGroupEntry *g = sub ? sub->group : nullptr; g; g = g->next) group.push_back(g);
    if (group.size() > static_cast<size_t>(QPC_MAX_LIST)) {
        sql_error("Query too complex: more than %d %s for one database view", QPC_MAX_LIST, "group-by columns");
        return -1;
    }
    // put_query_lists counts up to a null pointer, so the gathered arrays need one; the limit is
    // tested before it is added and covers real entries only.
    group.push_back(nullptr);
    std::vector<QpcOrder *> order;
    for (QpcOrder *o = sub ? sub->order : nullptr; o; o = o->next) order.push_back(o);
    if (order.size() > static_cast<size_t>(QPC_MAX_LIST)) {
        sql_error("Query too complex: more than %d %s for one database view", QPC_MAX_LIST, "order-by columns");
        return -1;
    }
    order.push_back(nullptr);
    // No update mark goes with a subquery; put_query_definition states it once, for the view as a
    // whole. `own` makes the numbers in the lists refer to the columns sent above.
    if (put_query_lists(out, v, where.data(), group.data(), sub ? sub->having : nullptr, order.data(),
                        sub ? sub->hints : nullptr, false, &own) < 0)
        return -1;
    return out.error;
}

// ------------------------------------------------------------ definition

int put_query_definition(DatabaseView *v, Stream *stream)
{
    // The order of the items matters: later ones refer to tables by their position in the list
    // written first, to input columns by their number and to variables by their slot. The error
    // field is returned at the end, whereas a broken limit returns -1 at once and leaves the
    // definition incomplete.
    Out out{stream};
    SqlQuery *q = query_of(v);
    int nt = count_list(v->tables, "tables");
    if (nt < 0) return -1;
    if (nt > 255) {
        sql_error("Query too complex: more than %d %s for one database view", 255, "tables");
        return -1;
    }
    out.tag(170);
    out.u2(v->compnr);
    out.u1(nt);
    for (int i = 0; i < nt; ++i) {
        char name[8] = {};
        const char *dd = v->tables[i]->dd ? v->tables[i]->dd->name : "";
        // At most eight bytes are copied into the zeroed buffer. A name of eight characters fills
        // it without a terminator, which m8 does not need.
        std::memcpy(name, dd, strnlen(dd, 8));
        out.m8(name);
        out.u1(v->tables[i]->place & 0xff);
    }
    if (v->nr_outcols > 0) {
        if (v->nr_outcols > QPC_MAX_LIST) {
            sql_error("Query too complex: more than %d %s for one database view", QPC_MAX_LIST, "output columns");
            return -1;
        }
        out.tag(171);
        out.u2(v->nr_outcols);
        for (int i = 0; i < v->nr_outcols; ++i) {
            const ViewOutColumn &c = v->outcols[i];
            const QpcCol *col = c.operand ? c.operand->col : nullptr;
            int function = c.function;
            // Two columns get their function from their role and not from the plan: the company
            // number of a table is sent as 8 and an echoed input row number as 9. The second has
            // no column, hence table 0 and an empty name.
            if (col && std::strcmp(col_name(col->column), "_compnr") == 0) function = 8;
            else if (!col && is_rownr_out(v, i)) function = 9;
            out.u1(function);
            int t = col ? table_id_in_view(v, col->table) : 0;
            out.u1(t < 0 ? 0 : t);
            out.str(col ? col_name(col->column) : "");
            // The index into out_rds ties the column to its place in the rows that come back;
            // read_rows stores them in that same set.
            out.u2(i);
            out.colinfo(v->out_rds->columns[i]);
        }
    }
    if (v->input_groups && v->in_rds) {
        int total = v->in_rds->nr_cols;
        int groups = 0;
        for (ViewInputGroup *g = v->input_groups; g; g = g->next) ++groups;
        if (total > QPC_MAX_LIST || groups > QPC_MAX_LIST) {
            sql_error("Query too complex: more than %d %s for one database view", QPC_MAX_LIST, "input columns");
            return -1;
        }
        out.tag(172);
        out.u2(total);
        for (ViewInputGroup *g = v->input_groups; g; g = g->next) {
            // Each group writes its columns and then its row-number column, one more than
            // g->count. Groups of 2 and 1 columns give 3 + 2 = 5 descriptions, and in_rds must
            // have been built with as many columns, since its count was sent in front.
            for (int k = 0; k < g->count; ++k) {
                int col = g->columns[k].rds_column;
                out.u2(col);
                out.colinfo(v->in_rds->columns[col]);
            }
            out.u2(g->rownr_column);
            out.colinfo(v->in_rds->columns[g->rownr_column]);
        }
        // Pairs the input column that takes in a group's row number with the output column that
        // gives it back, so a result row can be matched with the input row it came from.
        out.tag(181);
        out.u2(groups);
        for (ViewInputGroup *g = v->input_groups; g; g = g->next) {
            out.u2(g->rownr_column);
            out.u2(g->rownr_out);
        }
    }
    int nh = count_list(v->hostvars, "host variables");
    int ns = count_list(v->subq_vars, "subquery variables");
    if (nh < 0 || ns < 0) return -1;
    // Variables and subquery slots are named by one byte in conditions, so more than 255 of either
    // could not be told apart.
    if (nh > 255 || ns > 255) {
        sql_error("Query too complex: more than %d %s for one database view", 255, "variables");
        return -1;
    }
    if (nh) {
        // Only the number of variables belongs to the definition. Their values follow under tag
        // 201 and can be sent again without a new definition.
        out.tag(175);
        out.u1(nh);
    }
    if (ns) {
        out.tag(182);
        out.u1(ns);
    }
    if (v->update_list) {
        int n = 0;
        for (auto *e = static_cast<QpcSet *>(v->update_list); e; e = e->next)
            if (++n > QPC_MAX_LIST) {
                sql_error("Query too complex: more than %d %s for one database view", QPC_MAX_LIST, "SET columns");
                return -1;
            }
        out.tag(184);
        out.u2(n);
        for (auto *e = static_cast<QpcSet *>(v->update_list); e; e = e->next) {
            out.str(e->col ? col_name(e->col->column) : "");
            // The new value is written like an operand of a condition, so it may contain columns,
            // host variables and expressions.
            send_operand(out, v, e->value, 0);
        }
    }
    if (v->rds_full) {
        out.tag(185);
        out.u4(v->rds_full);
    }
    out.tag(183);
    out.u4(q ? q->qid : 0);
    QpcQuery *part = v->part;
    QpExprNode **where = v->where;
    // Declared outside the block below because `where` may point into it until put_query_lists has
    // returned. It holds pointers only; the condition nodes and v->where stay as they are.
    std::vector<QpExprNode *> kept;
    if ((v->flags & VIEW_COMPNR_SET) && where && v->tables && v->tables[0]) {
        // The companies of a round travel as the allowed list; the
        // company condition of the first table stays with the client.
        for (int i = 0; where[i]; ++i) {
            const QpExprNode *n = where[i];
            const auto *p = (n->flags & QP_NODE_LEAF) ? static_cast<const QpPredicate *>(n->child) : nullptr;
            // Only a company check on the view's first table itself is held back. Checks on other
            // tables, and those nested in an OR, are not such a leaf and go to the driver.
            bool round = p && (p->oper == QP_COMPNR || p->oper == QP_COMPNR_CHK) && p->left &&
                         p->left->kind == QPC_COMPNR_TBL && p->left->table == v->tables[0];
            if (!round) kept.push_back(where[i]);
        }
        kept.push_back(nullptr);
        where = kept.data();
    }
    if (out.error == 0 &&
        put_query_lists(out, v, where, v->group, v->having, v->order, part ? part->hints : nullptr,
                        view_for_update(v)) < 0)
        return -1;
    return out.error;
}

int dbv_send_query(DatabaseView *v, Stream *stream)
{
    Out out{stream};
    out.tag(statement_tag(v));
    if (out.error) return -1;
    return put_query_definition(v, stream);
}

// ------------------------------------------------------------ requests

int qpc_to_server(DatabaseView *v, QpcDriverSession *ds, Stream *stream)
{
    // Without a view the request carries queued orders only, and the session must then be given.
    // With a view and no session, the view's own session is used.
    if (!v && !ds) return -1;
    if (!ds) ds = v->session;
    Out out{stream};
    // Breaks go out for each request, closes only when the view is not itself in the break state
    // 5. Writing a queue empties it, so neither is repeated by the next request.
    if (ds && ds->nr_break) put_queue(out, 204, ds->break_queue, ds->nr_break);
    bool view_part = v && v->send_state != 5;
    if (!v || v->send_state != 5) {
        if (ds && ds->nr_close) put_queue(out, 205, ds->close_queue, ds->nr_close);
        // State 6 is a closed view: it has nothing more to say, and the request consists of the
        // orders and the end mark.
        if (v && v->send_state == 6) view_part = false;
    }
    // Each state writes its part and falls through to the next within this one request. A view in
    // state 1 sends definition, values, input and execute together; a view in state 4 sends only
    // the fetch. Setting the state back to 1, 2 or 3 is how other functions have parts sent again.
    while (view_part && out.error == 0) {
        switch (v->send_state) {
        case 1: {
            if (dbv_send_query(v, stream) < 0) return -1;
            SqlQuery *q = query_of(v);
            QpcQuery *part = v->part;
            // Sent only for a prepared query that is a single view: the outermost part, with this
            // view as the first and last of the query.
            if (part && !part->parent && (part->flags & QPC_PREPARED) && q && q->db_views == v && !v->next)
                out.tag(209);
            // A new definition knows no values yet, so every host variable has to follow it,
            // changed or not.
            v->flags |= VIEW_ALL_HVARS;
            v->send_state = 2;
            break;
        }
        case 2:
            // Rows per fetch and company number are sent only on request of their flag, which is
            // cleared at once; whoever changes one of these values must set its flag.
            if (v->rows_per_fetch && (v->flags & VIEW_SEND_ROWS)) {
                out.tag(208);
                out.u4(v->rows_per_fetch);
                v->flags &= ~VIEW_SEND_ROWS;
            }
            if (v->flags & VIEW_SEND_COMPNR) {
                out.tag(207);
                out.u2(v->compnr);
                v->flags &= ~VIEW_SEND_COMPNR;
            }
            put_hostvars(out, v);
            v->send_state = 3;
            break;
        case 3: {
            bool have = false;
            // Worked out afresh for each execution, so the driver gets what is left of the query's
            // time and not the original limit.
            int32_t left = remaining_seconds(query_of(v), &have);
            if (have) {
                out.tag(215);
                out.u4(left);
            }
            int ns = 0;
            while (v->subq_vars && v->subq_vars[ns]) ++ns;
            if (ns) {
                out.tag(210);
                // A subquery without a row sends nothing: the server's
                // slot stays the null value.
                std::vector<int> ready;
                for (int i = 0; i < ns; ++i) {
                    QpcTopView *top = top_of(v->subq_vars[i]->subquery);
                    if (top && is_value_kind(top->value.kind)) ready.push_back(i);
                }
                out.u1(static_cast<int>(ready.size()));
                for (int i : ready) {
                    out.u1(i);
                    put_value_operand(out, &top_of(v->subq_vars[i]->subquery)->value);
                }
            }
            if (v->in_rds) {
                out.tag(202);
                out.rows(v->in_rds);
            }
            // A round of one company needs no list, since v->compnr already names it. Any other
            // count sends the list next_compnr_for_driver has filled.
            if ((v->flags & VIEW_COMPNR_SET) && v->nr_compnrs != 1) {
                if (!v->compnr_list) {
                    QP_ILLEGAL(SRC);
                } else {
                    out.tag(211);
                    out.u2(v->nr_compnrs);
                    for (int i = 0; i < v->nr_compnrs; ++i) out.u2(v->compnr_list[i]);
                }
            }
            v->send_state = 4;
            break;
        }
        case 4:
            // The state stays 4, so the next request for this view is a plain fetch until
            // something sets it back.
            out.tag((v->flags & (VIEW_DELETE | VIEW_UPDATE)) ? 214 : 203);
            view_part = false;
            break;
        default: view_part = false; break;
        }
    }
    // Written for every request that gets this far, orders alone included; a return of -1 further
    // up leaves the request without it.
    out.tag(206);
    return out.error;
}

// --------------------------------------------------------------- replies

namespace {

struct In {
    Stream *s;
    bool trace = (QP_DBG & 0x4000) != 0;
    // Set by the first short read and not cleared again. u4 returns 0 on failure, which is also a
    // valid number, so callers have to test this field and not the value.
    bool bad = false;

    int u1()
    {
        unsigned char b;
        if (sread_blok(&b, 1, s) != 1) {
            bad = true;
            return -1;
        }
        return b;
    }
    int32_t u4()
    {
        unsigned char b[4];
        if (sread_blok(b, 4, s) != 4) {
            bad = true;
            return 0;
        }
        // Most significant byte first, the counterpart of Out::u4: the bytes 0, 0, 1, 44 give 300.
        int32_t v = static_cast<int32_t>((uint32_t(b[0]) << 24) | (uint32_t(b[1]) << 16) | (uint32_t(b[2]) << 8) | b[3]);
        if (trace) qp_trace("(Bu4)%d ", v);
        return v;
    }
    // A text of at most `max` bytes before its zero; the rest of a longer
    // one is read past.
    std::string text(size_t max)
    {
        std::string t;
        for (;;) {
            int c = u1();
            // Ends at the terminating zero as well as at a failed read, where u1 returns -1; only
            // `bad` tells the two apart.
            if (c <= 0) break;
            if (t.size() < max) t.push_back(static_cast<char>(c));
        }
        if (trace) qp_trace("(S)%s ", t.c_str());
        return t;
    }
};

// A rows block into the view's output set: whole rows of its layout only.
int read_rows(DatabaseView *v, In &in)
{
    if (!v->out_rds) return -1;
    if (rds_read_from_sp(v->out_rds, in.s) < 0) {
        qpc_errno(QPC_ERR_ILLEGAL_STATE);
        qpc_errmsg("Rows of the database view do not fit its result set");
        return -1;
    }
    if (in.trace) qp_trace("(rds)%d rows ", v->out_rds->tot_entry);
    // Sets the reading position to the start, so the rows can be taken in sequence from the first
    // one.
    rds_start_get_seq(v->out_rds);
    return 0;
}

}  // namespace

int qpc_from_server(DatabaseView *v, void *dd_buffer, Stream *stream)
{
    // A view in state 5 or 6 sent nothing of its own in the request, so no reply item is awaited
    // for it and the stream is left unread.
    if (!v || v->send_state == 5 || v->send_state == 6) return 0;
    In in{stream};
    int tag = in.u1();
    if (in.bad) return -1;
    if (in.trace) qp_trace("\n(T%d)%s ", tag, oper_name(tag));
    switch (tag) {
    case 220: {
        int32_t n = in.u4();
        if (in.bad) return -1;
        // The count is checked before it is used as a length. The buffer needs 4 bytes plus 10 for
        // each entry, so 3 missing dictionaries fill 34 bytes. A null buffer is accepted only when
        // the count is 0.
        if (n < 0 || n > QPC_DD_MISSING_MAX || (n && !dd_buffer)) {
            // More than the caller can hold: the stream cannot be trusted.
            stream->flags |= STREAM_ERROR;
            qpc_errno(QPC_ERR_ILLEGAL_STATE);
            qpc_errmsg("Driver names %d missing dictionaries, at most %d expected", n, QPC_DD_MISSING_MAX);
            return -1;
        }
        if (!dd_buffer) return 0;
        auto *out = static_cast<unsigned char *>(dd_buffer);
        uint32_t u = static_cast<uint32_t>(n);
        // The count is put back in front of the entries in the stream's byte order, so the caller
        // finds the item as it was sent.
        out[0] = static_cast<unsigned char>(u >> 24);
        out[1] = static_cast<unsigned char>(u >> 16);
        out[2] = static_cast<unsigned char>(u >> 8);
        out[3] = static_cast<unsigned char>(u);
        if (n && sread_blok(out + 4, n * 10, stream) != n * 10) return -1;
        if (in.trace) qp_trace("(M%d)%.*s ", n * 10, n * 10, reinterpret_cast<const char *>(out + 4));
        return 0;
    }
    // Tags 221 and 222 both bring rows and differ only in the fetch state they leave, 3 or 7. 223
    // brings none and leaves 4. The state changes only after the rows have been read in full.
    case 221:
        if (read_rows(v, in) < 0) return -1;
        v->fetch_state = 3;
        return 0;
    case 222:
        if (read_rows(v, in) < 0) return -1;
        v->fetch_state = 7;
        return 0;
    case 223: v->fetch_state = 4; return 0;
    // An error named by the driver is a complete reply, so the result is 0: the exchange worked
    // and the failure shows in fetch state 8 and the error number. -1 is kept for a reply that
    // could not be read.
    case 229: {
        int32_t number = in.u4();
        std::string text = in.text(3000);
        if (in.bad) return -1;
        qpc_errno(number);
        if (!text.empty()) qpc_errmsg("%s", text.c_str());
        v->fetch_state = 8;
        return 0;
    }
    default: return 0;
    }
}

// ------------------------------------------------------- binding, orders

namespace {

// One entry for each combination of database session and server within a driver, made on first use
// and shared by its views, whose orders therefore meet in the same queues. The zero fill starts
// both queues empty. It lives until qpc_on_detach_session frees it.
QpcDriverSession *driver_session_for(QpcDriver *d, DbSession *s, DbServer *srv)
{
    for (QpcDriverSession *x = d->sessions; x; x = x->next)
        if (x->db_session == s && x->server == srv) return x;
    auto *x = static_cast<QpcDriverSession *>(mal_allocater(sizeof(QpcDriverSession), MAL_FLAG_OWN | MAL_FLAG_HEADER | MAL_FLAG_ZERO, 0));
    if (!x) {
        vdb_errno = QPC_ERR_MEMORY;
        return nullptr;
    }
    x->driver = d;
    x->db_session = s;
    x->server = srv;
    x->session = s ? qpc_client()->session_id(s) : 0;
    x->next = d->sessions;
    d->sessions = x;
    return x;
}

int bind_to_driver(DatabaseView *v, QpcDriver *d)
{
    if (!d || is_unknown_driver(d) || !d->link) {
        // An error number set earlier is kept, as it tells the cause more closely than the general
        // one.
        if (!vdb_errno) vdb_errno = QPC_ERR_NO_SERVER;
        return -1;
    }
    SqlQuery *q = query_of(v);
    DbSession *s = nullptr;
    DbServer *srv = nullptr;
    if (qpc_client()->sql_get_server(d->link, q ? q->transaction : 0, &s, &srv, 0) != 0 || !s || !srv) {
        if (!vdb_errno) vdb_errno = QPC_ERR_NO_SERVER;
        return -1;
    }
    QpcDriverSession *ds = driver_session_for(d, s, srv);
    if (!ds) return -1;
    // The view is changed only after every step has succeeded; a failed binding leaves its old
    // session and driver in place.
    v->session = ds;
    v->driver = d;
    return 0;
}

// Sends the session's queued orders now, in a request whose view id is the
// first queued query.
int send_queue_now(QpcDriverSession *ds, int32_t first)
{
    if (!ds || !ds->server || !ds->db_session) return -1;
    // The id is passed by address, so a local copy is handed over and not a place in the queue.
    // Callers add to the queue right after this call and rely on the request having emptied it,
    // which put_queue does.
    int32_t id = first;
    return qpc_client()->exec_sql(ds->server, ds->db_session, nullptr, ds, &id, nullptr);
}

}  // namespace

void qpc_on_detach_session(DbSession *session)
{
    if (!session) return;
    // `link` is the address of the pointer that leads to the current entry, so an entry can be
    // unhooked without special treatment of the first. After a removal it already leads to the
    // next one and must not be advanced.
    for (QpcDriver *d = all_drivers; d; d = d->next)
        for (QpcDriverSession **link = &d->sessions; *link;) {
            QpcDriverSession *ds = *link;
            if (ds->db_session != session) {
                link = &ds->next;
                continue;
            }
            // Queued closes are sent while the session still exists; afterwards there would be no
            // way to deliver them.
            if (ds->nr_close) send_queue_now(ds, ds->close_queue[0]);
            // The views of all open queries are searched, because a pointer left to the entry
            // would dangle once it is freed below.
            for (SqlQuery *q = sql_top_list; q; q = q->next)
                for (DatabaseView *v = q->db_views; v; v = v->next)
                    if (v->session == ds) {
                        // The driver's queries go with the session.
                        v->session = nullptr;
                        v->server_qid = 0;
                        // A view still in use starts again with its definition when it is next
                        // bound; a closed one stays closed.
                        if (v->send_state != 6) v->send_state = 1;
                    }
            *link = ds->next;
            mal_free(ds);
        }
}

int dbv_attach_server(DatabaseView *v)
{
    if (!v) return -1;
    // A view that is bound keeps its session, so the call can be repeated. Otherwise the driver of
    // its first table goes before the one noted in the view.
    if (v->session) return 0;
    QpcDriver *d = v->driver;
    if (v->tables && v->tables[0] && v->tables[0]->driver) d = v->tables[0]->driver;
    return bind_to_driver(v, d);
}

int qpc_close_db_view(DatabaseView *v, QpcDriverSession *ds, int force)
{
    if (!v) return -1;
    qpc_fetch_ahead_drop(v);
    if (!ds) ds = v->session;
    // Nothing is open at the server, so there is no order to queue. `force` still sends closes
    // that other views have left in the session's queue.
    if (!v->server_qid || !ds) {
        v->send_state = 6;
        if (force && ds && ds->nr_close) return send_queue_now(ds, ds->close_queue[0]);
        return 0;
    }
    v->send_state = 6;
    // A full queue is sent before the new order is stored, or the store would run past the array.
    // If that fails, the order is not queued and server_qid keeps its number.
    if (ds->nr_close >= QPC_ORDER_QUEUE && send_queue_now(ds, ds->close_queue[0]) < 0) return -1;
    ds->close_queue[ds->nr_close++] = v->server_qid;
    // Cleared once the close is queued: a second close of the same view finds no server query and
    // queues nothing.
    v->server_qid = 0;
    if (force || ds->nr_close >= QPC_ORDER_QUEUE) return send_queue_now(ds, ds->close_queue[0]);
    return 0;
}

int qpc_break_db_view(DatabaseView *v, int force)
{
    if (!v) return -1;
    QpcDriverSession *ds = v->session;
    if (!v->server_qid || !ds) return 0;
    // Unlike a close, a break keeps server_qid, because the query remains open at the server.
    // State 5 keeps the view's own part out of the next request.
    v->send_state = 5;
    if (ds->nr_break >= QPC_ORDER_QUEUE && send_queue_now(ds, ds->break_queue[0]) < 0) return -1;
    ds->break_queue[ds->nr_break++] = v->server_qid;
    if (force || ds->nr_break >= QPC_ORDER_QUEUE) return send_queue_now(ds, ds->break_queue[0]);
    return 0;
}

namespace {

// A view executed before queues a break of its server query and goes back
// to send what a new execution needs.
int break_for_rerun(DatabaseView *v)
{
    // Only a view that has been executed needs this; in an earlier state the parts are still to be
    // sent anyway.
    if (v->send_state != 4) return 0;
    int r = 0;
    if (v->server_qid && v->session) {
        QpcDriverSession *ds = v->session;
        if (ds->nr_break >= QPC_ORDER_QUEUE) r = send_queue_now(ds, ds->break_queue[0]);
        ds->break_queue[ds->nr_break++] = v->server_qid;
        if (ds->nr_break >= QPC_ORDER_QUEUE && send_queue_now(ds, ds->break_queue[0]) < 0) r = -1;
    }
    // State 3 sends the time limit, subquery values and input rows again and then executes.
    // Definition and host values are not repeated; a caller that needs the latter sets the state
    // to 2 itself.
    v->send_state = 3;
    return r;
}

}  // namespace

int qpc_reset_db_view(DatabaseView *v)
{
    if (!v) return -1;
    // In these two states there are no fetched rows to discard, so a repeated reset costs nothing
    // and queues no second break.
    if (v->fetch_state == 1 || v->fetch_state == 2) return 0;
    v->fetch_state = 2;
    if (v->out_rds) rds_reset(v->out_rds, 0);
    if (v->input_groups && v->in_rds) rds_reset(v->in_rds, 0);
    return break_for_rerun(v);
}

// ------------------------------------------------------- company rounds

int next_compnr_for_driver(DatabaseView *v)
{
    // Prepares the next round of companies for one driver: 0 when a round is ready, 1 when no
    // company is left, -1 on error. compnr_set holds the companies still to do and shrinks with
    // each call, so the caller repeats the call until it gets 1.
    QpcRefTable *t = v && v->tables ? v->tables[0] : nullptr;
    if (!t || !t->compnr_spec) {
        QP_ILLEGAL(SRC);
        return -1;
    }
    // The company condition is evaluated once for all rounds. A set kept from an earlier run is
    // emptied first and used again.
    if (!v->compnr_evaluated) {
        if (!v->compnr_set) {
            v->compnr_set = rds_open_set(4, QP_LONG, 0);
            if (!v->compnr_set) return -1;
        } else {
            rds_reset(v->compnr_set, 1);
        }
        if (find_all_compnrs_for_table(v->compnr_set, t->compnr_spec) != 0) return -1;
        if (QP_DBG & 0x10) {
            qp_trace("Evaluated CompnrSet for %s\n", t->alias ? t->alias : t->dd->name);
            dump_rds_rows(v->compnr_set, 1);
        }
        v->compnr_evaluated = 1;
    }
    std::vector<int> all;
    unsigned char row[8];
    rds_start_get_seq(v->compnr_set);
    while (rds_get_seq(v->compnr_set, row) == 0) all.push_back(static_cast<int>(long_from_rds(v->compnr_set, row)));
    // All rounds are done. The mark is taken back so that the next call evaluates the condition
    // afresh, for instance with other variable values.
    if (all.empty()) {
        rds_reset(v->compnr_set, 1);
        v->compnr_evaluated = 0;
        return 1;
    }
    QpcDriver *d = get_driver_one_table(t, all[0]);
    if (!d) return -1;
    // The round takes every company the same driver serves, in set order;
    // the others wait for later rounds. A company whose driver cannot be
    // found stays for its own round, which reports it.
    std::vector<int> round{all[0]}, rest;
    for (size_t i = 1; i < all.size(); ++i) {
        DbServerList list{};
        int physical = vdb_get_physical_compnr(t->dd->name, all[i]);
        bool known = physical >= 0 && client_get_tabledef(t->dd->name, physical, &list) == 0 && list.count > 0 &&
                     list.link[0] && list.link[0]->spec;
        QpcDriver *other = known ? get_driver_one_table(t, all[i]) : nullptr;
        // Example: companies 100, 200 and 300, where 100 and 300 are served by the same driver.
        // The first call yields the round 100, 300 and puts 200 back, the second yields 200 and
        // the third returns 1.
        if (other == d)
            round.push_back(all[i]);
        else
            rest.push_back(all[i]);
    }
    if (round.size() > static_cast<size_t>(QPC_MAX_LIST)) {
        sql_error("Query too complex: more than %d %s for one database view", QPC_MAX_LIST, "companies");
        return -1;
    }
    // The set is rewritten with the companies left over. This works because all of them were
    // copied into `all` before.
    rds_reset(v->compnr_set, 1);
    for (int c : rest) {
        long_to_rdscol(&v->compnr_set->columns[0], row, c);
        if (rds_put_unique_value(v->compnr_set, row) < 0) return -1;
    }
    // The list is kept when its size fits and is otherwise allocated anew in the memory of the
    // current execution.
    if (v->nr_compnrs != static_cast<int>(round.size()) || !v->compnr_list) {
        SqlQuery *q = query_of(v);
        v->compnr_list = static_cast<int16_t *>(mal_allocater(static_cast<long>(sizeof(int16_t) * (round.size() + 1)),
                                                              MAL_FLAG_ID | MAL_FLAG_ZERO, q ? q->exec_mal_id : 0));
        if (!v->compnr_list) return -1;
    }
    for (size_t i = 0; i < round.size(); ++i) v->compnr_list[i] = static_cast<int16_t>(round[i]);
    v->nr_compnrs = static_cast<int>(round.size());
    // The first company of the round is the one the view itself names. Before the first definition
    // the new number simply goes along with it, in item 170.
    if (v->compnr != round[0]) {
        v->compnr = static_cast<int16_t>(round[0]);
        v->flags |= VIEW_SEND_COMPNR;
        // Executed before in another company: the server query starts again.
        if (v->send_state == 3 || v->send_state == 4) {
            if (break_for_rerun(v) < 0) return -1;
            // One state further back than break_for_rerun goes, since the company number is sent
            // in state 2.
            v->send_state = 2;
        }
    }
    // The new round belongs to another driver, which knows nothing of this query: the old server
    // query is closed, and definition, company number and rows per fetch have to be sent again.
    if (v->session && v->session->driver != d) {
        if (v->server_qid) {
            QpcDriverSession *first = v->session->driver->sessions;
            if (qpc_close_db_view(v, first ? first : v->session, 0) < 0) return -1;
        }
        v->session = nullptr;
        v->server_qid = 0;
        // Must come after the close above, which has set the state to 6.
        v->send_state = 1;
        v->flags |= VIEW_SEND_COMPNR;
        if (v->rows_per_fetch) v->flags |= VIEW_SEND_ROWS;
    }
    if (!v->session) {
        if (bind_to_driver(v, d) < 0) return -1;
        // A closed or broken view that has just been bound begins again with its definition; in
        // those states it would send nothing.
        if (v->send_state == 6 || v->send_state == 5) v->send_state = 1;
    }
    return 0;
}

// ------------------------------------------------------------ input rows

void dump_inview_extra(DatabaseView *v)
{
    qp_trace("Table %s stat %d\n", v->tables && v->tables[0] ? v->tables[0]->dd->name : "?", v->send_state);
    for (ViewInputGroup *g = v->input_groups; g; g = g->next) {
        const char *name = g->view && g->view->tables && g->view->tables[0] ? g->view->tables[0]->dd->name : "?";
        qp_trace("Table: %s rds_idx in %d out %d\n", name, g->rownr_column, g->rownr_out);
        for (int k = 0; k < g->count; ++k) {
            const QpcCol *c = g->columns[k].operand ? g->columns[k].operand->col : nullptr;
            qp_trace("  %s in %d\n", c ? c->column->name : "?", g->columns[k].rds_column);
        }
    }
}

int fill_in_view(DatabaseView *v)
{
    Rds *in = v->in_rds;
    if (!in) return 0;
    rds_reset(in, 0);
    // Tested before anything is copied, as the row is built in a local buffer of QPC_INROW_MAX
    // bytes.
    if (in->row_size > QPC_INROW_MAX) {
        sql_error("Input row of %d bytes too large, max. %d", in->row_size, QPC_INROW_MAX);
        return -1;
    }
    unsigned char row[QPC_INROW_MAX];
    // Zeroed so that bytes no column covers have a fixed value in the stored row.
    std::memset(row, 0, sizeof row);
    for (ViewInputGroup *g = v->input_groups; g; g = g->next) {
        DatabaseView *src = g->view;
        for (int k = 0; k < g->count; ++k) {
            ViewInputColumn &ic = g->columns[k];
            const QpcCol *c = ic.operand ? ic.operand->col : nullptr;
            RdsColumn &to = in->columns[ic.rds_column];
            const ViewOutColumn *from = nullptr;
            // The value is taken from the source view's plain output of the same column; an
            // aggregate over it (function not 0) is a different value and is passed over.
            for (int i = 0; src && c && i < src->nr_outcols; ++i)
                if (src->outcols[i].operand && src->outcols[i].operand->col == c && src->outcols[i].function == 0)
                    from = &src->outcols[i];
            // The copy needs equal lengths on both sides: a column of size 4 and depth 3 takes 12
            // bytes. A value that is missing, of another length or would end beyond the buffer
            // stops the row.
            if (!from || !from->value || from->size != to.size * (to.dept ? to.dept : 1) ||
                to.offset + from->size > QPC_INROW_MAX) {
                QP_ILLEGAL(SRC);
                return -1;
            }
            std::memcpy(row + to.offset, from->value, from->size);
            set_rdscol_state(&to, RDSCOL_VALUE);
        }
        RdsColumn &rn = in->columns[g->rownr_column];
        // The current row position of the source view travels as the group's row number; the
        // driver hands it back in the output column paired with it under tag 181.
        long_to_rdscol(&rn, row, src && src->out_rds ? src->out_rds->cur : 0);
        set_rdscol_state(&rn, RDSCOL_VALUE);
    }
    if (rds_put_seq(in, row) < 0) return -1;
    // The view had been executed with earlier input, so that run is broken off and the state goes
    // back to 3, where in_rds is sent again. In an earlier state the new row goes out anyway.
    if (v->send_state == 4 && break_for_rerun(v) < 0) return -1;
    if (QP_DBG & 0x4000) {
        qp_trace("RdsIn:\n");
        dump_inview_extra(v);
        dump_rds_rows(in, 1);
    }
    return 0;
}
