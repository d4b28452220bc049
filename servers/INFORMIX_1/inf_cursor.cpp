// Level-2 SQL cursors: the five SQL-cursor slots of the function table.
//
// A statement request comes either from the framework's own row statements
// (a DbsSqlOpenRecord: bind tables of packed row values) or from the query
// server (a QdbSelectRequest, QdbUpdateRequest or QdbDeleteRequest). Both
// are written by the generic layer; this module prepares and runs them.
//
// Values: the generic layer's buffers hold driver values (the row format
// of the column or type spec). An input is taken from its descriptor's data
// (a native value, or the packed row value of a framework bind), else from
// its first row buffer; it is converted into a host variable of this
// module. A fetched row is converted back into the first row of the output
// buffers, with its indicator (-1 NULL) beside it, and for a framework
// statement copied to the address its output table gives.
#include "servers/INFORMIX_1/inf_cursor.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "lib/al_1/date.h"
#include "lib/al_1/log.h"
#include "lib/al_1/mal.h"
#include "lib/dbs/dbs.h"
#include "lib/dbs/dbs_dict.h"
#include "lib/dbs/dbs_log.h"
#include "lib/dbs/dbs_mesg.h"
#include "lib/dbs/dbs_sqlstmt.h"
#include "lib/qdb/qdb_hints.h"
#include "servers/INFORMIX_1/inf_later.h"
#include "servers/INFORMIX_1/inf_map.h"

namespace {

// Upper bound for the default fetch array: inf_set_sql_properties clamps the configured size
// between 1 and this.
constexpr int INF_MAX_ROWS = QDB_MAX_ARRAY_SIZE;

// Null when there is no session or it has no Informix record yet; informix_open_cursor turns that
// into an illegal-state error.
InformixSessionInfo *session_info(DbsSession *s)
{
    return s ? static_cast<InformixSessionInfo *>(s->dbms_private) : nullptr;
}

// Null for a null cursor and also for one whose Informix half has been released, so callers test
// the result before using it.
InformixL2Cursor *l2_of(QdbCursor *c) { return c ? static_cast<InformixL2Cursor *>(c->dbms_private) : nullptr; }

bool cache_on() { return inf_env.use_prepare_cache > 0; }

// Logs the optional trace text, raises an illegal-operation exception and passes on its result, so
// that a caller can report and return in one statement.
int internal(int line, const char *trace, const char *what)
{
    if (trace)
        dbs_debug("%s", trace);
    return dbs_exception(__FILE__, line, DBS_EXC_ILLEGAL | DBS_EXC_FLUSH, 1, DBS_ARG_STR, what);
}

// Allocates zeroed memory that belongs to the memory id rather than to the caller. A size of 0
// asks for one byte, so a null result means failure and not an empty request; dbs_errno is then
// DBS_MEMORY.
void *alloc_under(int mal_id, size_t n)
{
    void *p = mal_allocater(static_cast<long>(n ? n : 1), MAL_FLAG_ID | MAL_FLAG_ZERO, mal_id);
    if (!p)
        dbs_errno = DBS_MEMORY;
    else
        std::memset(p, 0, n ? n : 1);
    return p;
}

// ---------------------------------------------------------------- the two session lists

void remove_from(InformixL2Cursor *&head, int32_t &count, InformixL2Cursor *c, InformixL2Cursor *InformixL2Cursor::*next,
                 int32_t flag, const char *name)
{
    // The state bit is the record of membership. A cursor without it is left alone, which lets
    // take_out_of_lists try both lists without knowing which one holds the cursor.
    if (!(c->state & flag))
        return;
    // Walks over the links instead of the nodes: p is the head or some next field, so removing the
    // first cursor and removing a later one are the same assignment.
    for (InformixL2Cursor **p = &head; *p; p = &((*p)->*next))
        if (*p == c) {
            *p = c->*next;
            c->*next = nullptr;
            c->state &= ~flag;
            count--;
            return;
        }
    // Reached when the bit claims membership but the list does not hold the cursor, which means
    // that list and state have come apart.
    internal(__LINE__, nullptr, name);
}

// The session record declares its list heads with another type. The cast yields a reference and
// not a copy, so assigning to the result changes the session's own head.
InformixL2Cursor *&open_head(InformixSessionInfo *i) { return reinterpret_cast<InformixL2Cursor *&>(i->l2_open); }
InformixL2Cursor *&break_head(InformixSessionInfo *i) { return reinterpret_cast<InformixL2Cursor *&>(i->l2_break); }

void take_out_of_lists(InformixL2Cursor *c)
{
    InformixSessionInfo *i = c->info;
    remove_from(open_head(i), i->l2_open_count, c, &InformixL2Cursor::next_open, INF_L2S_IN_OPEN, "open_cursors");
    remove_from(break_head(i), i->l2_break_count, c, &InformixL2Cursor::next_break, INF_L2S_IN_BREAK, "break_cursors");
}

// New cursors enter at the head, so the last element is the one that entered longest ago. Gives
// null for an empty list.
InformixL2Cursor *last_of(InformixL2Cursor *head, InformixL2Cursor *InformixL2Cursor::*next)
{
    while (head && head->*next)
        head = head->*next;
    return head;
}

int put_in_open_list(InformixL2Cursor *c);
int put_in_break_list(InformixL2Cursor *c);
void release_l2(InformixL2Cursor *c);
void detach_l2(InformixL2Cursor *c);
int build_informix_half(InformixL2Cursor *l2);

// ---------------------------------------------------------------- host variables

int host_element(const DbsColumn &c)
{
    int n = std::max<int>(c.dbms_length, rtypmsize(c.dbms_type_code, c.dbms_length));
    n = std::max(n, 8);
    return (n + 7) / 8 * 8;
}

// Settles the host type and length of one variable, then allocates its values and indicators for
// the given number of rows. The order matters: the element size depends on the final type and
// length, so it is computed after the pattern adjustment.
int make_host_var(InfHostVar &v, const DbsColumn &column, int rows)
{
    v.column = column;
    // A column that brings no Informix type gets one derived from its driver type. If the result
    // is still negative there is no host type for it, and the call fails as illegal.
    if (v.column.dbms_type_code <= 0) {
        v.column.dbms_type_code = inf_host_type(column.type);
        v.column.dbms_length = static_cast<uint16_t>(inf_sqllen(column.type, column.size));
    }
    if (v.column.dbms_type_code < 0)
        return dbs_exception(__FILE__, __LINE__, DBS_EXC_ILLEGAL | DBS_EXC_FLUSH, 1, DBS_ARG_INT, column.type);
    if (v.flags & QDB_B_PATTERN) {
        // A LIKE pattern grows by its escapes.
        v.column.dbms_type_code = ESQL_STRING;
        // Room for an escape before every character, plus three bytes: a size of 10 gives 23. The
        // cap of 65000 keeps the result within the 16-bit length field, where 2 * 40000 + 3 would
        // not fit.
        v.column.dbms_length = static_cast<uint16_t>(std::min(2 * column.size + 3, 65000));
    }
    v.element = host_element(v.column);
    v.data.assign(static_cast<size_t>(v.element) * static_cast<size_t>(rows), 0);
    v.indicators.assign(static_cast<size_t>(rows), 0);
    return 0;
}

// Builds one host variable per descriptor, each with as many rows as the list's array size and at
// least one. Earlier variables are dropped first; a failure leaves the vector partly built, and
// new_l2 then discards the whole record.
int make_inputs(std::vector<InfHostVar> &vars, const QdbBindList &list)
{
    vars.clear();
    vars.resize(static_cast<size_t>(std::max(list.count, 0)));
    int rows = std::max(list.array_size, 1);
    for (int i = 0; i < list.count; ++i) {
        const QdbBindDescriptor &d = list.entries[i];
        // Set before make_host_var, which reads the pattern bit from here to choose type and
        // length.
        vars[i].flags = d.flags;
        DbsColumn c = qdb_input_column(d);
        if (make_host_var(vars[i], c, rows) < 0)
            return -1;
    }
    return 0;
}

// Output counterpart of make_inputs. It also notes which columns are aggregates, because
// fill_outputs treats a NULL in those as the end of the set.
int make_outputs(std::vector<InfHostVar> &vars, const QdbOutputList &list)
{
    vars.clear();
    vars.resize(static_cast<size_t>(std::max(list.count, 0)));
    int rows = std::max<int>(list.array_size, 1);
    for (int i = 0; i < list.count; ++i) {
        const QdbOutputColumn &o = list.columns[i];
        DbsColumn c = qdb_output_column(o);
        vars[i].aggregate = qdb_output_is_aggregate(o);
        if (make_host_var(vars[i], c, rows) < 0)
            return -1;
    }
    return 0;
}

// Makes a descriptor entry point at one row of a host variable: with an element of 16 bytes, row 3
// starts at offset 48. Nothing is copied, so the entry holds good only while the variable's
// vectors are neither resized nor destroyed.
void point_var(sqlvar_struct &s, InfHostVar &v, int row)
{
    std::memset(&s, 0, sizeof s);
    s.sqltype = static_cast<int16_t>(v.column.dbms_type_code);
    s.sqllen = v.column.dbms_length;
    s.sqldata = v.data.data() + static_cast<size_t>(v.element) * static_cast<size_t>(row);
    s.sqlind = &v.indicators[static_cast<size_t>(row)];
    s.sqlname = v.column.name;
}

// The conversion bits of a bind's flags that the value filler reads.
constexpr uint16_t FILL_FLAGS = QDB_B_PATTERN | QDB_B_NATIVE | QDB_B_LONG_VALUE | QDB_B_DOUBLE_VALUE;

// Converts row `row` of one input list into its host variables.
int fill_inputs(QdbBindList &list, std::vector<InfHostVar> &vars, int row)
{
    // Bounded by the list and by the variables, which were sized when the cursor was opened; the
    // list may have been refreshed since.
    for (int i = 0; i < list.count && i < static_cast<int>(vars.size()); ++i) {
        QdbBindDescriptor &d = list.entries[i];
        InfHostVar &v = vars[i];
        char *target = v.data.data() + static_cast<size_t>(v.element) * static_cast<size_t>(row);
        const void *source = nullptr;
        // A copy, because the conversion bits may have to be dropped for this one fill while the
        // descriptor must keep them for the next execute.
        uint16_t flags = d.flags;
        if (d.data) {
            // With the indirect bit the descriptor holds the address of a pointer. It is followed
            // at each fill, so the value it leads to may move between executes.
            source = (d.flags & QDB_B_INDIRECT) ? *static_cast<void *const *>(d.data) : d.data;
        } else if (d.rows) {
            // The source is the first row of the buffer even when the target is a later host row:
            // this is how an array insert gathers its rows, one per execute. The buffer holds
            // driver values, so the bits that announce a native, long or double value must not
            // reach the conversion.
            source = d.rows[0];
            flags &= static_cast<uint16_t>(~(QDB_B_NATIVE | QDB_B_LONG_VALUE | QDB_B_DOUBLE_VALUE));
        }
        // NULL is either flagged or follows from having no source. A descriptor with a special
        // value needs no source and still goes through the conversion. For a NULL the old bytes
        // stay in the host variable, and the indicator alone marks it.
        if ((flags & QDB_B_NULL) || (!source && d.special == 0)) {
            v.indicators[static_cast<size_t>(row)] = -1;
            continue;
        }
        v.indicators[static_cast<size_t>(row)] = 0;
        static const char empty[8] = {};
        if (inf_fill_column(&v.column, target, source ? source : empty, d.special, flags & FILL_FLAGS) < 0)
            return -1;
        // Puts the terminator in the last byte whatever the conversion wrote, so that a value
        // filling the whole element still ends inside it.
        if (v.column.dbms_type_code == ESQL_STRING && v.column.dbms_length > 0)
            target[v.column.dbms_length - 1] = 0;
    }
    return 0;
}

// The DBMS log (class 0x40) of one row of host variables, for support.
void inf_log_binds(const std::vector<InfHostVar> &vars, int row, const char *title)
{
    // Leaves before any formatting, since this runs for each executed statement and each delivered
    // row.
    if (!(log_level & DBSLOG_DBMS))
        return;
    dbs_log(DBSLOG_DBMS, "\n----- %s ----", title);
    int counter = 0;
    for (const InfHostVar &v : vars) {
        const char *data = v.data.data() + static_cast<size_t>(v.element) * static_cast<size_t>(row);
        bool null = v.indicators[static_cast<size_t>(row)] < 0;
        dbs_log(DBSLOG_DBMS, "\nBind nr %d : %-10s : [%#lx] %-7s : %s", ++counter, v.column.name,
                reinterpret_cast<unsigned long>(data), str_type(v.column.type),
                null ? "[NULL]" : inf_print_data(data, v.column.type, v.column.size, v.column.dbms_type_code));
    }
}

// Driver value of a NULL: zeros, blanks for texts.
void null_value(const DbsColumn &c, void *target, size_t size)
{
    bool text = c.type == DBS_T_STRING || c.type == DBS_T_ZSTRING;
    std::memset(target, text ? ' ' : 0, size);
}

// Converts fetched row `row` into the output buffers' first row: 1 when a
// NULL aggregate was met, 0, or -1.
int fill_outputs(InformixL2Cursor *l2, int row)
{
    inf_log_binds(l2->out, row, "DBMS Output Row");
    QdbOutputList &out = l2->owner->output;
    // Set only for a framework SELECT; the other framework statements record no output table, and
    // query-server requests have no framework record at all.
    auto *framework = l2->framework && l2->framework->output ? l2->framework->output : nullptr;
    int null_aggregate = 0;
    for (int i = 0; i < out.count && i < static_cast<int>(l2->out.size()); ++i) {
        InfHostVar &v = l2->out[i];
        QdbOutputColumn &o = out.columns[i];
        const char *host = v.data.data() + static_cast<size_t>(v.element) * static_cast<size_t>(row);
        bool null = v.indicators[static_cast<size_t>(row)] < 0;
        void *target = o.rows ? o.rows[0] : nullptr;
        // Written even when the column has no row buffer, so that a caller can ask for the NULL
        // state alone.
        if (o.indicators)
            static_cast<int16_t *>(o.indicators)[0] = null ? -1 : 0;
        if (target) {
            if (null) {
                // The buffer is overwritten for a NULL too, otherwise the value of the previous
                // row would still be there for a caller that ignores indicators.
                null_value(v.column, target, v.column.size);
                if (v.aggregate)
                    null_aggregate = 1;
            } else if (fill_DBS_column(&v.column, target, host) < 0) {
                return -1;
            }
        }
        // Runs after the conversion because it copies the driver value from the row buffer, not
        // the host value. For a NULL the framework therefore receives the blanks or zeros written
        // above. Entries without an address are skipped.
        if (framework && i < framework->count) {
            void *data = static_cast<DbsOutputBind *>(framework->entries)[i].data;
            if (data && target)
                std::memcpy(data, target, v.column.size);
        }
    }
    return null_aggregate;
}

// ---------------------------------------------------------------- descriptors

void bind_where_and_set(InformixL2Cursor *l2, int row)
{
    QdbCursor *c = l2->owner;
    size_t n = 0;
    // Sized for both lists plus one, so the array is not empty even for a statement without
    // inputs. Resizing may move it, which is why sqlvar is set again at the end of each bind.
    l2->in_vars.resize(l2->in1.size() + l2->in2.size() + 1);
    // An UPDATE's WHERE variables follow its SET variables.
    if (c->action != QDB_ACT_SELECT && c->action != QDB_ACT_DELETE)
        for (InfHostVar &v : l2->in2)
            point_var(l2->in_vars[n++], v, c->action == QDB_ACT_INSERT ? row : 0);
    // An INSERT has no WHERE inputs. For an UPDATE with three SET values and one key, entries 0 to
    // 2 come from in2, entry 3 from in1, and sqld becomes 4, which matches the order of the
    // placeholders in the text.
    if (c->action != QDB_ACT_INSERT)
        for (InfHostVar &v : l2->in1)
            point_var(l2->in_vars[n++], v, 0);
    // Allocated at the first bind and reused afterwards; release_l2 frees it.
    if (!l2->input)
        l2->input = static_cast<sqlda *>(std::calloc(1, sizeof(sqlda)));
    if (l2->input) {
        l2->input->sqld = static_cast<int16_t>(n);
        l2->input->sqlvar = l2->in_vars.data();
    }
}

// Points the output descriptor at one row of the output variables and remembers that row, so that
// fetch_one can skip the work when the next fetch goes to the same place.
void bind_outputs(InformixL2Cursor *l2, int row)
{
    l2->bound_row = row;
    l2->out_vars.resize(l2->out.size() + 1);
    for (size_t i = 0; i < l2->out.size(); ++i)
        point_var(l2->out_vars[i], l2->out[i], row);
    l2->output.sqld = static_cast<int16_t>(l2->out.size());
    l2->output.sqlvar = l2->out_vars.data();
}

// Makes the cursor's session the current one; execute, fetch, break and close call it before they
// send anything. The comma in the return statement sets dbs_errno first and then returns -1, an
// idiom used throughout this module.
int make_current(QdbCursor *c)
{
    DbsSession *s = c ? c->session : nullptr;
    if (!s)
        return dbs_errno = DBS_ILLEGAL_STATE, -1;
    return inf_set_session(2, s);
}

// ---------------------------------------------------------------- framework requests

// The framework's records and the query server's requests share their
// first word (the session, or for UPDATE and DELETE the dictionary); they
// differ in what follows: a framework SELECT names its session twice, a
// framework UPDATE or DELETE has no condition tree and no query table.
// ---------------------------------------------------------------- hints

char hint_text[256];
// One record and one text buffer serve all statements. The pointer that gen_inf_hints returns is
// good until its next call, so the generic open has to use the hints before another cursor is
// opened.
QdbHintTexts hint_record;

// Brings both kinds of request to the same generic open call, which writes the statement text into
// st and returns the QdbCursor. A non-null framework means that the request is a framework record,
// which is first translated into a query-server request; the table's dictionary is handed back for
// later use.
int open_generic(int kind, void *request, InfFrameworkBinds *framework, QdbCursor **out, QdbStatement *st,
                 DbsTableDD **table)
{
    *out = nullptr;
    const DbsIndex *index = nullptr;
    const char *alias = "";
    if (framework) {
        switch (kind) {
        case QDB_ACT_SELECT: {
            auto *r = static_cast<DbsSqlSelectRecord *>(request);
            // The translated lists are created under the record's own memory id, so nothing here
            // has to free them when a later step fails.
            int id = r->memory_id;
            QdbSelectRequest q{};
            q.session = r->session;
            q.table = r->dictionary;
            q.output = qdb_framework_output_list(r->output, id);
            q.keys = qdb_framework_input_list(r->where, id);
            if (!q.output || !q.keys)
                return -1;
            // The framework's option bits become request flags: 2 asks for a row lock, 0x80 for a
            // shared lock. informix_open_cursor tests bit 2 of the same record again to decide on
            // the isolation for fetches.
            if (r->option & 2)
                q.flags |= QDB_SEL_ROW_LOCK;
            if (r->option & 0x80)
                q.flags |= QDB_SEL_SHARED_LOCK;
            q.mal_id = id;
            q.hint_texts = gen_inf_hints(kind, nullptr, nullptr, alias);
            // The bind tables are kept because they are used after the open as well: execute reads
            // the key values from them anew each time, and fill_outputs finds the addresses for
            // fetched values there.
            framework->where = r->where;
            framework->output = r->output;
            *table = r->dictionary;
            return qdb_open_select_cursor(&q, out, st);
        }
        case QDB_ACT_INSERT: {
            auto *r = static_cast<DbsSqlInsertRecord *>(request);
            // Session and dictionary are both reached through the table, so an insert record
            // without one cannot be opened.
            if (!r->table)
                return dbs_errno = DBS_ILLEGAL_STATE, -1;
            // The request needs an insert cursor to point to. It lives inside the framework binds,
            // which last as long as the Informix half, and not on this stack frame.
            framework->insert_cursor.session = r->table->session;
            framework->insert_cursor.table = r->table;
            QdbInsertRequest q{};
            q.cursor = &framework->insert_cursor;
            q.values = qdb_framework_input_list(r->values, r->memory_id);
            if (!q.values)
                return -1;
            // Has to be set before the generic open: the host variables are later sized from the
            // cursor's lists, and execute buffers up to this many rows before it sends them.
            q.values->array_size = inf_env.max_array_insert;
            q.mal_id = r->memory_id;
            q.hint_texts = gen_inf_hints(kind, nullptr, nullptr, alias);
            framework->values = r->values;
            *table = r->table->dictionary;
            return qdb_open_insert_cursor(&q, out, st);
        }
        case QDB_ACT_UPDATE: {
            auto *r = static_cast<DbsSqlUpdateRecord *>(request);
            QdbUpdateRequest q{};
            q.table = r->dictionary;
            q.session = r->session;
            q.companion = r->table;
            q.set = qdb_framework_input_list(r->values, r->memory_id);
            q.keys = qdb_framework_input_list(r->where, r->memory_id);
            if (!q.set || !q.keys)
                return -1;
            q.mal_id = r->memory_id;
            // Needs the translated key list, since the index is chosen from the columns the
            // statement selects by.
            index = get_index_for_simple_statement(r->dictionary, q.keys);
            q.hint_texts = gen_inf_hints(kind, r->dictionary, index, alias);
            framework->where = r->where;
            framework->values = r->values;
            *table = r->dictionary;
            return qdb_open_update_cursor(&q, out, st);
        }
        // Handles DELETE: informix_open_cursor has already refused kinds outside SELECT to DELETE,
        // and the other three have their own cases.
        default: {
            auto *r = static_cast<DbsSqlDeleteRecord *>(request);
            QdbDeleteRequest q{};
            q.table = r->dictionary;
            q.session = r->session;
            q.companion = r->table;
            q.keys = qdb_framework_input_list(r->where, r->memory_id);
            if (!q.keys)
                return -1;
            q.mal_id = r->memory_id;
            index = get_index_for_simple_statement(r->dictionary, q.keys);
            q.hint_texts = gen_inf_hints(kind, r->dictionary, index, alias);
            framework->where = r->where;
            *table = r->dictionary;
            return qdb_open_delete_cursor(&q, out, st);
        }
        }
    }
    switch (kind) {
    case QDB_ACT_SELECT: {
        auto *r = static_cast<QdbSelectRequest *>(request);
        // Hints that the request already carries are left as they are. Otherwise a complex SELECT
        // looks for an index in a fixed order: the query plan's hints, then the ORDER BY list,
        // then the WHERE list, the last only when there is exactly one table. Without a match, t
        // and x stay null and no index is named.
        if (!r->hint_texts) {
            QpsTable *t = nullptr;
            int direction = 0;
            DbsIndex *x = nullptr;
            if (r->flags & QDB_SEL_COMPLEX) {
                x = get_index_from_qp_hints(r->hints, &t, &direction);
                if (!x)
                    x = get_index_from_orderby_list(r, &t, &direction);
                if (!x && r->nr_tables == 1 && r->tables && r->tables[0]) {
                    t = r->tables[0];
                    x = get_index_from_where_list(r->where, t);
                }
            }
            r->hint_texts = gen_inf_hints(kind, t ? t->dictionary : nullptr, x, t ? t->alias : "");
        }
        *table = r->table;
        return qdb_open_select_cursor(r, out, st);
    }
    case QDB_ACT_UPDATE: {
        auto *r = static_cast<QdbUpdateRequest *>(request);
        // Only the general hint text is requested here; no index is looked up for an UPDATE or
        // DELETE of the query server.
        if (!r->hint_texts)
            r->hint_texts = gen_inf_hints(kind, nullptr, nullptr, "");
        *table = r->table;
        return qdb_open_update_cursor(r, out, st);
    }
    case QDB_ACT_DELETE: {
        auto *r = static_cast<QdbDeleteRequest *>(request);
        if (!r->hint_texts)
            r->hint_texts = gen_inf_hints(kind, nullptr, nullptr, "");
        *table = r->table;
        return qdb_open_delete_cursor(r, out, st);
    }
    // The remaining kind is INSERT, which gets no hints. The dictionary may stay null here if the
    // request's cursor names no table.
    default: {
        auto *r = static_cast<QdbInsertRequest *>(request);
        *table = r->cursor && r->cursor->table ? r->cursor->table->dictionary : nullptr;
        return qdb_open_insert_cursor(r, out, st);
    }
    }
}

// ---------------------------------------------------------------- the Informix half

// Makes (or takes from the cache) the statement of a new or detached
// cursor and prepares it: 0 or -1.
int build_informix_half(InformixL2Cursor *l2)
{
    QdbCursor *c = l2->owner;
    if (cache_on()) {
        // A hit is a statement that is already prepared, so marking the cursor prepared makes
        // informix_prepare_cursor skip PREPARE and go straight to DECLARE. On a miss the new entry
        // is attached without that bit and is prepared below.
        if (InformixCachedStatement *hit = chk_stmt_in_cache(l2->text, c->action, l2->info)) {
            l2->statement = hit;
            l2->state |= INF_L2S_PREPARED | INF_L2S_CACHED;
            dbs_debug("\nSTMT_CACHE: inf_cursor[%#lx]-reusing stmt(%#lx) from cache\n", reinterpret_cast<unsigned long>(l2),
                      reinterpret_cast<unsigned long>(hit));
        } else {
            l2->statement = mk_inf_stmt(l2, l2->info, c->action == QDB_ACT_SELECT ? nullptr : l2->table);
            if (!l2->statement)
                return -1;
            l2->state |= INF_L2S_CACHED;
        }
    }
    // The kind decides how the statement runs later. A SELECT is declared as a cursor that is held
    // and may be prepared lazily. An INSERT uses an insert cursor fed by PUT if array operations
    // are on, and a plain EXECUTE otherwise, as UPDATE and DELETE do.
    switch (c->action) {
    case QDB_ACT_SELECT: l2->kind = INF_L2K_DECLARE | INF_L2K_CURSOR | INF_L2K_DEFERRED | INF_L2K_HOLD; break;
    case QDB_ACT_INSERT:
        l2->kind = check_init(INF_ARRAY_OPERATIONS) ? INF_L2K_DECLARE | INF_L2K_CURSOR | INF_L2K_INSERT_CURSOR
                                                     : INF_L2K_EXECUTE;
        break;
    default: l2->kind = INF_L2K_EXECUTE; break;
    }
    // A cached statement is marked as prepared and can be taken over by other cursors, so its
    // PREPARE is not deferred.
    if (cache_on())
        l2->kind &= ~INF_L2K_DEFERRED;
    return informix_prepare_cursor(l2);
}

void trace_request(const char *format, const void *p = nullptr, unsigned plan = 0)
{
    if (log_level & DBSLOG_DEBUG)
        dbs_debug(format, reinterpret_cast<unsigned long>(p), plan);
}

}  // namespace

// ---------------------------------------------------------------- dialect

void inf_set_sql_properties(DbsServer *server)
{
    // Fills the generic SQL layer's global description of this dialect. It reads inf_server,
    // inf_env and the server's properties, so those must have their final values before the call.
    QdbSqlProperties &p = qdb_sql_properties;
    p.placeholder = inf_server.bind_placeholder;
    p.concat_operator = inf_server.concat_operator;
    p.sql_capabilities = static_cast<uint32_t>(server->properties.level_bits);
    p.capability2 = inf_server.capability[1];
    // Array operations offered to the SQL layer: array fetch as well.
    if (check_init(INF_ARRAY_OPERATIONS))
        p.capability2 |= QDB_CAP_ARRAY_FETCH;
    p.capability3 = inf_server.capability[2];
    p.indicator_size = inf_server.indicator_size;
    p.length_size = 0;
    p.array_fetch = inf_server.array_fetch;
    p.array_insert = inf_server.array_insert;
    // A configured fetch size of 0 becomes 1, and one above INF_MAX_ROWS is lowered to it.
    p.default_array_size = static_cast<int16_t>(std::clamp(inf_env.max_array_fetch, 1, INF_MAX_ROWS));
    p.max_array_insert = inf_server.max_array_insert > 0 ? inf_server.max_array_insert : 1;
    p.max_tables_joined = inf_server.max_tables_joined;
    p.dyadic_cast = 0;
    p.key_encoding = server->properties.key_encoding;
    p.max_sql_buffer = inf_env.max_sql_buffer;
    p.get_idxopt_info = get_idxopt_info;
    // 1 January 0001 is kept for no date: day 1 has no value of its own.
    p.first_day = 2;
    p.last_day = DATE_MAX;
}

QdbHintTexts *gen_inf_hints(int kind, const DbsTableDD *table, const DbsIndex *index, const char *alias)
{
    // The shared record is cleared on each call, so no hint of an earlier statement can leak into
    // this one. Null is returned when hints are switched off; an empty record is returned when
    // they are on but nothing applies.
    hint_record = QdbHintTexts{};
    hint_text[0] = 0;
    if (!inf_env.use_hints)
        return nullptr;
    std::string body;
    if (kind == QDB_ACT_SELECT)
        body = " FIRST_ROWS ";
    // The index is named by its name in the database and tied to the table's alias in the
    // statement. An INSERT never gets one.
    if (index && table && kind != QDB_ACT_INSERT) {
        char part[160];
        std::snprintf(part, sizeof part, " INDEX(%s %s) ", alias ? alias : "", mk_rdbms_idx_name(index->number, table));
        body += part;
    }
    if (body.empty())
        return &hint_record;   // kind 0: nothing to place
    // Fits the 256 bytes with the closing brace intact: the body is at most 12 characters of
    // FIRST_ROWS and 159 of INDEX, and the frame adds 9, so the text has 180 at most.
    std::snprintf(hint_text, sizeof hint_text, "%s %s %s", " {+ ", body.c_str(), " } ");
    static constexpr uint32_t kinds[] = {0, QDB_H_SELECT, 64, QDB_H_UPDATE, QDB_H_DELETE};
    // The flag tells the SQL layer which kind of statement the hint belongs to. A kind outside 1
    // to 4 selects entry 0 and so no flag.
    hint_record.flags = kinds[kind >= 1 && kind <= 4 ? kind : 0];
    hint_record.hint = hint_text;
    return &hint_record;
}

// ---------------------------------------------------------------- lists

namespace {

int put_in_open_list(InformixL2Cursor *c)
{
    InformixSessionInfo *i = c->info;
    // Enters at the head, which keeps the list in order of use: execute takes a broken cursor out
    // and puts it in again here, and the tail stays the candidate for breaking.
    c->next_open = open_head(i);
    open_head(i) = c;
    c->state |= INF_L2S_IN_OPEN;
    i->l2_open_count++;
    // Over the limit, the oldest cursor is broken, which moves it to the break list and may detach
    // the oldest one there. With a limit of 3, a fourth cursor raises the count to 4 and the break
    // brings it back to 3.
    if (i->l2_open_count > inf_env.open_cursors) {
        InformixL2Cursor *oldest = last_of(open_head(i), &InformixL2Cursor::next_open);
        if (oldest && oldest != c && _informix_break_cursor(__FILE__, __LINE__, oldest->owner) < 0)
            return -1;
        // Still over the limit means that nothing could be broken. That is the case with a limit
        // of 0, where the new cursor is itself the oldest.
        if (i->l2_open_count > inf_env.open_cursors)
            return internal(__LINE__, nullptr, "open_cursors");
    }
    dbs_debug("L2 Cursor %#lx put in open list [%d].\n", reinterpret_cast<unsigned long>(c), i->l2_open_count);
    return 0;
}

int put_in_break_list(InformixL2Cursor *c)
{
    InformixSessionInfo *i = c->info;
    c->next_break = break_head(i);
    break_head(i) = c;
    c->state |= INF_L2S_IN_BREAK;
    i->l2_break_count++;
    // The retained cursors stay prepared and declared so that they can run again cheaply. Beyond
    // the limit the oldest gives up its server side; detach_l2 removes it from this list, which
    // lowers the count tested next.
    if (i->l2_break_count > inf_env.retained_cursors) {
        dbs_debug("\nTaking last of %d break_cursors.\n", i->l2_break_count);
        InformixL2Cursor *oldest = last_of(break_head(i), &InformixL2Cursor::next_break);
        if (oldest && oldest != c)
            detach_l2(oldest);   // its next execute rebuilds it
        if (i->l2_break_count > inf_env.retained_cursors)
            return internal(__LINE__, nullptr, "break_cursors");
    }
    dbs_debug("L2 Cursor %#lx put in break list [%d].\n", reinterpret_cast<unsigned long>(c), i->l2_break_count);
    return 0;
}

// Gives back what the cursor holds on the server: its Informix cursor and
// its statement (or its reference to the cached one). The record keeps
// the text and the host variables, so that a later execute rebuilds it.
void release_informix(InformixL2Cursor *c)
{
    // The order is fixed: a cursor is closed before it is freed, and the reference to the
    // statement is dropped after the cursor that uses it. The state bits are cleared last because
    // the steps before them test OPEN and DECLARED.
    take_out_of_lists(c);
    if (c->state & INF_L2S_OPEN)
        inf_close_ignore_err259(c->cursor_number);
    if (c->state & INF_L2S_DECLARED)
        inf_free(0, c->cursor_number, 1);
    decr_noref_on_stmt(c);
    c->state &= ~(INF_L2S_OPEN | INF_L2S_DECLARED | INF_L2S_PREPARED | INF_L2S_CACHED);
}

// Ends the record for good, with everything it owns, including the framework binds. The owner's
// dbms_private still points here afterwards, so the caller has to clear it.
void release_l2(InformixL2Cursor *c)
{
    release_informix(c);
    // These two come from calloc and malloc, while the binds and the record itself come from new,
    // hence the two ways of freeing.
    std::free(c->input);
    std::free(c->text);
    delete c->framework;
    delete c;
}

// A cursor of the break list beyond its limit, or of a closing session:
// its QdbCursor stays, detached.
void detach_l2(InformixL2Cursor *c)
{
    release_informix(c);
    // Together with the broken state this tells the next execute to rebuild the Informix half and
    // not merely to move it between lists.
    c->owner->state |= INF_QC_DETACHED;
}

// The Informix half of a QdbCursor just written, or of a detached one.
InformixL2Cursor *new_l2(QdbCursor *c, InformixSessionInfo *info, DbsTableDD *table, InfFrameworkBinds *framework,
                         const char *text, int32_t length)
{
    // Creates the record and ties it to its QdbCursor. Ownership of the framework binds passes to
    // the record only on success; when null is returned they still belong to the caller.
    auto *l2 = new (std::nothrow) InformixL2Cursor{};
    if (!l2)
        return dbs_errno = DBS_MEMORY, nullptr;
    // The text is copied because it was written into the shared buffer g_sql_cmd, which the next
    // open overwrites. The copy is needed whenever the statement is prepared again.
    l2->text = static_cast<char *>(std::malloc(static_cast<size_t>(length) + 1));
    if (!l2->text) {
        delete l2;
        return dbs_errno = DBS_MEMORY, nullptr;
    }
    std::memcpy(l2->text, text, static_cast<size_t>(length));
    l2->text[length] = 0;
    l2->length = length;
    l2->owner = c;
    l2->info = info;
    l2->table = table;
    l2->framework = framework;
    l2->companion_object = c->object;
    // Taken once per record. The number survives detaching, so a rebuilt cursor is declared under
    // the same one.
    l2->cursor_number = inf_next_number(info);
    if (make_inputs(l2->in1, c->input1) < 0 || make_inputs(l2->in2, c->input2) < 0 || make_outputs(l2->out, c->output) < 0) {
        std::free(l2->text);
        delete l2;
        return nullptr;
    }
    // Linked last: when the host variables cannot be built, the QdbCursor is left without a half
    // and not with a freed one.
    c->dbms_private = l2;
    return l2;
}

// A SELECT of the table's first column with the same WHERE inputs, for
// update: it locks the rows an UPDATE or DELETE will touch.
int open_locking_companion(QdbCursor *c, DbsTableDD *dd)
{
    if (!dd || dd->real_count < 1 || !(c->plan & QDB_PLAN_INPUT1))
        return 0;   // only the statements by key have inputs to share
    // Both belong to the cursor's memory id because the companion uses them after this function
    // has returned.
    auto *outputs = static_cast<QdbOutputColumn *>(alloc_under(c->mal_id, sizeof(QdbOutputColumn)));
    auto *list = static_cast<QdbOutputList *>(alloc_under(c->mal_id, sizeof(QdbOutputList)));
    if (!outputs || !list)
        return -1;
    outputs[0].column = &dd->columns[0];
    outputs[0].kind = 0x08;
    *list = QdbOutputList{outputs, 1, 1, 0, nullptr};
    QdbSelectRequest q{};
    q.session = c->session;
    q.table = dd;
    q.output = list;
    q.keys = &c->input1;
    q.flags = QDB_SEL_ROW_LOCK;
    q.mal_id = c->mal_id;
    QdbCursor *companion = nullptr;
    // A nested open, complete with its own place in the open list. It overwrites the shared
    // statement buffer, which does no harm as new_l2 has already copied the text. It cannot nest
    // further, since a SELECT never asks for a companion.
    if (_informix_open_cursor(__FILE__, __LINE__, QDB_ACT_SELECT, &q, &companion) < 0)
        return -1;
    // When update locks are not retained, the companion has to read under repeatable read for its
    // locks to hold; informix_fetch_cursor does this when the flag is set.
    if (!check_init(INF_RETAIN_UPDATE_LOCKS))
        l2_of(companion)->fetch_under_lock = true;
    c->companion = companion;
    c->plan |= QDB_PLAN_LOCK_COMPANION;
    return 0;
}

// Gives the error analysis the two facts it needs about a cursor without exposing the record
// itself.
InfL2Cursor analysis_state(InformixL2Cursor *l2)
{
    InfL2Cursor a{};
    a.is_select = l2->owner->action == QDB_ACT_SELECT;
    a.buffered_rows = l2->rows_in_buffer;
    return a;
}

}  // namespace

// ---------------------------------------------------------------- open

int _informix_open_cursor(const char *file, int line, int kind, void *request, QdbCursor **out)
{
    // Logs the place of the call and then uses the same entry that the function table does. The
    // other functions with a leading underscore work alike.
    dbs_debug("\n(%s, %d) ", file, line);
    return informix_open_cursor(&kind, request, out);
}

// Opens in steps: the generic layer writes the text, new_l2 builds the host variables, the open
// list makes room, and the statement is prepared and declared. Nothing runs on the data yet; that
// starts with the first execute.
int informix_open_cursor(void *kind_arg, void *request, void *out_arg)
{
    int kind = kind_arg ? *static_cast<int *>(kind_arg) : 0;
    auto **out = static_cast<QdbCursor **>(out_arg);
    // Cleared before any check, so the caller holds null after every failure.
    if (out)
        *out = nullptr;
    dbs_debug("\nRequest: Open SQL/L2 Cursor \n");
    if (kind < QDB_ACT_SELECT || kind > QDB_ACT_DELETE || !request || !out)
        return dbs_exception(__FILE__, __LINE__, DBS_EXC_ILLEGAL | DBS_EXC_FLUSH, 1, DBS_ARG_INT, kind);
    if (!g_sql_cmd)
        return dbs_errno = DBS_ILLEGAL_STATE, -1;
    InfFrameworkBinds *framework = nullptr;
    if (qdb_is_framework_record(kind, request)) {
        framework = new (std::nothrow) InfFrameworkBinds{};
        if (!framework)
            return dbs_errno = DBS_MEMORY, -1;
    }
    QdbStatement st{};
    st.text = g_sql_cmd;
    st.capacity = inf_env.max_sql_buffer;
    // Emptied first, because the length may have to be taken from the text itself when the generic
    // layer reports none.
    g_sql_cmd[0] = 0;
    QdbCursor *c = nullptr;
    DbsTableDD *table = nullptr;
    int rc = open_generic(kind, request, framework, &c, &st, &table);
    if (rc < 0 || !c) {
        delete framework;
        return -1;
    }
    // Until new_l2 succeeds, the framework binds belong to this function, so each early return
    // from here deletes them.
    InformixSessionInfo *info = session_info(c->session);
    if (!info) {
        delete framework;
        return dbs_errno = DBS_ILLEGAL_STATE, -1;
    }
    if (make_current(c) < 0) {
        delete framework;
        return -1;
    }
    InformixL2Cursor *l2 = new_l2(c, info, table, framework, st.text, st.length > 0 ? st.length : int32_t(std::strlen(st.text)));
    if (!l2) {
        delete framework;
        return -1;
    }
    // A SELECT that asked for row locks is fetched under repeatable read unless the session
    // retains update locks. The wish is stored in different fields of the two request layouts, so
    // the presence of framework decides which one is read.
    if (kind == QDB_ACT_SELECT && !check_init(INF_RETAIN_UPDATE_LOCKS))
        l2->fetch_under_lock = framework ? (static_cast<DbsSqlSelectRecord *>(request)->option & 2) != 0
                                         : (static_cast<QdbSelectRequest *>(request)->flags & QDB_SEL_ROW_LOCK) != 0;
    // Room in the open list is made first, as this may break an older cursor, and only then is the
    // new one prepared. The error code is saved because releasing the record talks to the server
    // and could replace it.
    if (put_in_open_list(l2) < 0 || build_informix_half(l2) < 0) {
        int error = dbs_errno;
        release_l2(l2);
        c->dbms_private = nullptr;
        dbs_errno = error;
        return -1;
    }
    // The companion repeats the key condition of a statement by key; a
    // condition tree of the query server is not repeated.
    bool explicit_lock = framework && ((kind == QDB_ACT_UPDATE && check_init(INF_LOCK_FOR_UPDATE)) ||
                                       (kind == QDB_ACT_DELETE && check_init(INF_LOCK_FOR_DELETE)));
    if (explicit_lock && open_locking_companion(c, table) < 0) {
        // The caller never sees this cursor: nothing of it may stay behind.
        int error = dbs_errno;
        release_l2(l2);
        c->dbms_private = nullptr;
        dbs_errno = error;
        return -1;
    }
    // Set last, after all that can fail. Execute, break and close refuse a cursor without this
    // bit.
    c->state |= INF_QC_OPENED;
    dbs_debug("\nOpened SQL/L2 cursor. Addr = %#lx", reinterpret_cast<unsigned long>(c));
    *out = c;
    return 0;
}

// Brings a cursor to the prepared and, where its kind asks for it, declared state. It serves new
// cursors, detached ones and those that lost their cached statement; the PREPARED bit decides
// whether PREPARE is sent or only DECLARE.
int informix_prepare_cursor(InformixL2Cursor *l2)
{
    int stmt = get_stmt_id(l2);
    int rc = 0;
    if (!(l2->state & INF_L2S_PREPARED)) {
        rc = inf_prepare(stmt, l2->text, (l2->kind & INF_L2K_DEFERRED) ? 2 : 0);
        if (rc == 0) {
            l2->state |= INF_L2S_PREPARED;
            // Recorded in the shared entry as well, so that the fact is known beyond this one
            // cursor.
            if (l2->statement)
                l2->statement->prepared = true;
        }
    }
    // A statement run by EXECUTE has no cursor and skips this step. A failed PREPARE skips it too,
    // and its code is returned.
    if (rc == 0 && (l2->kind & INF_L2K_DECLARE)) {
        rc = inf_declare(stmt, l2->cursor_number, (l2->kind & INF_L2K_HOLD) ? 4 : 0);
        if (rc == 0)
            l2->state |= INF_L2S_DECLARED;
    }
    l2->state &= ~INF_L2S_OPEN;
    dbs_log(DBSLOG_DEBUG, "\nPrepare SQL Statement%s", rc == 0 ? " - Processed.\n" : " - ERROR\n");
    return rc;
}

// The server invalidated the statement (the table changed since PREPARE):
// FREE and PREPARE it again, then declare this cursor and those of the
// break list on the same statement again.
int informix_redo_prepare(InformixL2Cursor *l2)
{
    int stmt = get_stmt_id(l2);
    // The statement keeps its number through the FREE and the new PREPARE, so cached references to
    // it remain valid. This PREPARE is not deferred.
    inf_free(stmt, 0, 16);
    if (inf_prepare(stmt, l2->text, 0) < 0)
        return -1;
    auto redeclare = [stmt](InformixL2Cursor *c) -> int {
        if (!(c->kind & INF_L2K_DECLARE))
            return 0;
        // A cursor has to be closed and freed before its number can be declared again. It comes
        // out closed, so a caller that needs rows must open it anew, as open_with_retry and
        // informix_fetch_cursor do.
        inf_close_ignore_err259(c->cursor_number);
        c->state &= ~INF_L2S_OPEN;
        inf_free(0, c->cursor_number, 1);
        if (inf_declare(stmt, c->cursor_number, (c->kind & INF_L2K_HOLD) ? 4 : 0) < 0)
            return -1;
        c->state |= INF_L2S_DECLARED;
        return 0;
    };
    if (redeclare(l2) < 0)
        return -1;
    for (InformixL2Cursor *c = break_head(l2->info); c; c = c->next_break)
        if (c != l2 && get_stmt_id(c) == stmt && redeclare(c) < 0)
            return -1;
    return 0;
}

// ---------------------------------------------------------------- execute

namespace {

// PUTs the buffered rows of an insert cursor.
int buffer_inserts(InformixL2Cursor *l2, int rows_to_do, int32_t *rows, bool flush)
{
    // Sends host rows 0 to rows_to_do - 1 one by one through the open insert cursor and optionally
    // flushes them. The outcome is read from dbs_errno at the end, not from a return code.
    dbs_debug("In buffer_inserts(): rows_to_do = %d, no_rows = %d\n", rows_to_do, l2->current_row);
    int inserted = 0, duplicates = 0, sent = 0;
    int row = 0;
    while (sent < rows_to_do) {
        dbs_errno = 0;
        // Each PUT needs the descriptor on its own row, so it is bound inside the loop; execute
        // leaves the binding of insert cursors to this function.
        bind_where_and_set(l2, row);
        InfMeasure put_time;
        int rc = inf_put(l2->cursor_number, l2->input);
        put_time.sql(l2->text, "multi_exec");
        ++row;
        ++sent;
        if (rc == 0) {
            // A code of 100 counts as a duplicate and the loop goes on, while any other error
            // stops it. With flush set, five rows of which the third is a duplicate give inserted
            // 4 and duplicates 1, and the caller is told 5 rows.
            inserted++;
        } else if (dbs_errno == 100) {
            duplicates++;
            if (flush)
                dbs_errno = 0;
        } else {
            break;
        }
    }
    // Skipped after a real error. Duplicates do not prevent it, as their code was cleared in the
    // loop when flushing was asked for.
    if (flush && dbs_errno == 0)
        inf_flush(l2->cursor_number);
    *rows = inserted + duplicates;
    // The buffer counts as empty again whatever the result, so the next execute fills row 0.
    l2->current_row = 0;
    dbs_debug("Out buffer_inserts() dbs_errno = %d no_insert = %d, no_dupl = %d\n", dbs_errno, inserted, duplicates);
    return dbs_errno == 0 ? 0 : -1;
}

int open_with_retry(InformixL2Cursor *l2)
{
    // Only a SELECT passes its inputs with OPEN. An insert cursor is opened without values and
    // receives them with each PUT.
    const sqlda *in = l2->owner->action == QDB_ACT_SELECT ? l2->input : nullptr;
    int flags = in ? 8 : 0;
    if (inf_open(l2->cursor_number, in, flags) == 0)
        return 0;
    // Only a changed table is worth a second try: the statement is prepared again and the cursor
    // opened once more. A second failure goes to the caller.
    if (dbs_errno != INF_TABLE_CHANGED)
        return -1;
    dbs_debug("inf_open() failed; prepared stmt is invalid ! prepare stmt, declare and open cursors again\n");
    dbs_errno = 0;
    if (informix_redo_prepare(l2) < 0)
        return -1;
    return inf_open(l2->cursor_number, in, flags);
}

}  // namespace

int _informix_exec_cursor(const char *file, int line, QdbCursor *c, int mode, int32_t *rows)
{
    dbs_debug("\n(%s, %d) ", file, line);
    return informix_exec_cursor(c, &mode, rows);
}

int informix_exec_cursor(void *cursor_arg, void *mode_arg, void *rows_arg)
{
    auto *c = static_cast<QdbCursor *>(cursor_arg);
    int mode = mode_arg ? *static_cast<int *>(mode_arg) : 0;
    int32_t ignored = 0;
    int32_t *rows = rows_arg ? static_cast<int32_t *>(rows_arg) : &ignored;
    *rows = 0;
    if (!c)
        return internal(__LINE__, nullptr, "exec");
    if (log_level & DBSLOG_DEBUG)
        dbs_debug("Request: Execute/Open SQL/L2 Cursor Addr: %#lx, Plan = %#o\n", reinterpret_cast<unsigned long>(c),
                  static_cast<unsigned>(c->plan));
    if (!(c->state & INF_QC_OPENED))
        return internal(__LINE__, "SQL/L2 Cursor not opened before execute.\n", "exec");
    if (make_current(c) < 0)
        return -1;
    // Done before the companion runs, so that the locks are taken with the same key values as the
    // statement itself.
    if (InformixL2Cursor *l2 = l2_of(c); l2 && l2->framework) {
        // The framework lays its values out before each execute.
        qdb_take_framework_values(c->input1, l2->framework->where);
        qdb_take_framework_values(c->input2, l2->framework->values);
    }
    if ((c->plan & QDB_PLAN_LOCK_COMPANION) && c->companion) {
        if (_informix_exec_cursor(__FILE__, __LINE__, c->companion, 0, nullptr) < 0)
            return -1;
        // The rows are of no interest; fetching them all is what takes the locks. The loop must
        // end with 110, the end of the set, and any other code means that some rows may not be
        // locked, so the statement is not run.
        while (_informix_fetch_cursor(__FILE__, __LINE__, c->companion) == 0) {
        }
        if (dbs_errno != 110)
            return -1;
        dbs_errno = 0;
        if (make_current(c) < 0)
            return -1;
    }
    // A result set that was already read from is closed first. The break puts the cursor in the
    // broken state, and the block below takes it back at once, still prepared and declared unless
    // it was detached.
    if ((c->state & INF_QC_FETCHED) && _informix_break_cursor(__FILE__, __LINE__, c) < 0)
        return -1;
    InformixL2Cursor *l2 = l2_of(c);
    if (c->state & INF_QC_BROKEN) {
        if (!l2) {
            dbs_debug("Re-open detached cursor failed.\n");
            return dbs_errno = DBS_ILLEGAL_STATE, -1;
        }
        // A detached cursor has lost its statement and its declaration, so both are rebuilt from
        // the kept text. One that is merely broken only moves from the break list to the open
        // list.
        if (c->state & INF_QC_DETACHED) {
            dbs_debug("Cursor detached: re-opening.\n");
            if (put_in_open_list(l2) < 0 || build_informix_half(l2) < 0) {
                dbs_debug("Re-open detached cursor failed.\n");
                return -1;
            }
            c->state &= ~INF_QC_DETACHED;
        } else {
            dbs_debug("Taking cursor (%d) from break list.\n", l2->cursor_number);
            take_out_of_lists(l2);
            if (put_in_open_list(l2) < 0)
                return -1;
        }
        c->state &= ~INF_QC_BROKEN;
    }
    if (!l2)
        return internal(__LINE__, nullptr, "exec");
    if (cache_on() && !(l2->state & INF_L2S_CACHED)) {
        // Its statement was evicted from the cache: a new entry, prepared again.
        l2->statement = mk_inf_stmt(l2, l2->info, c->action == QDB_ACT_SELECT ? nullptr : l2->table);
        if (!l2->statement)
            return -1;
        l2->state |= INF_L2S_CACHED;
        l2->state &= ~INF_L2S_PREPARED;
        if (informix_prepare_cursor(l2) < 0)
            return -1;
    }
    bool insert = c->action == QDB_ACT_INSERT;
    bool insert_cursor = (l2->kind & INF_L2K_INSERT_CURSOR) != 0;
    bool flush = (mode & DBS_SQLX_FLUSH_ONLY) != 0;
    // For an INSERT this is the next free host row, equal to the number of rows already buffered;
    // other statements use row 0.
    int row = insert ? l2->current_row : 0;
    int rows_to_do;
    bool execute;
    if (flush) {
        // A flush adds no row of its own: it sends what is buffered, and with an empty buffer it
        // does nothing.
        rows_to_do = row;
        execute = rows_to_do != 0;
    } else {
        rows_to_do = row + 1;
        execute = true;
        if (c->plan & QDB_PLAN_INPUT2) {
            dbs_log(DBSLOG_DEBUG, "\nFill SET/VALUES clause ...");
            if (fill_inputs(c->input2, l2->in2, row) < 0)
                return -1;
            inf_log_binds(l2->in2, row, "DBMS Update Input");
            int array = std::max(c->input2.array_size, 1);
            // With an array of 10 in buffer mode, the first nine calls fill rows 0 to 8 and return
            // without sending. The tenth has row 9, which is not below 10 - 1, so all ten rows are
            // sent.
            if (insert && (mode & 7) == DBS_SQLX_BUFFER && row < array - 1) {
                l2->current_row = row + 1;
                execute = false;
            }
        }
        if (c->plan & QDB_PLAN_INPUT1) {
            // Has to come before fill_inputs, which reads the NULL state from the descriptors.
            qdb_set_NULLs_on_inputs(c->binds, &c->input1);
            dbs_log(DBSLOG_DEBUG, "\nFill WHERE clause...");
            if (fill_inputs(c->input1, l2->in1, 0) < 0)
                return -1;
            inf_log_binds(l2->in1, 0, "DBMS Where Input");
        }
        // An insert cursor is left out here because buffer_inserts binds each of its rows when it
        // sends them.
        if (!insert_cursor)
            bind_where_and_set(l2, row);
    }
    if (!execute) {
        if (flush) {
            dbs_debug("\nNo rows in buffer.");
            return 0;
        }
        dbs_debug("\nRow buffered for array insert.");
        return 0;
    }
    // Taken before each INSERT that is really sent, not for rows that are only buffered. The
    // physical name is preferred to the dictionary's own, and a table locked by another user is
    // reported as DBS_LOCKED.
    if (insert && check_init(INF_LOCK_BEFORE_INSERT) && l2->table) {
        char text[200];
        std::snprintf(text, sizeof text, "lock table %s in exclusive mode",
                      l2->table->physical_name ? l2->table->physical_name : l2->table->table);
        if (execute_immediate(text) < 0)
            return dbs_errno == DBS_FLOCKED ? (dbs_errno = DBS_LOCKED, -1) : -1;
    }
    int seconds = 0;
    if (qdb_seconds_left(c, &seconds) < 0)
        return -1;
    int rc = 0;
    InfMeasure exec_time;
    if (l2->kind & INF_L2K_CURSOR) {
        // OPEN is sent for the first execute and whenever the cursor was closed in between. The
        // outputs are then bound to row 0, where the first fetch begins.
        if (!(c->state & INF_QC_EXECUTED) || !(l2->state & INF_L2S_OPEN)) {
            rc = open_with_retry(l2);
            if (rc == 0) {
                l2->state |= INF_L2S_OPEN;
                if (c->plan & QDB_PLAN_OUTPUT)
                    bind_outputs(l2, 0);
            }
        }
        if (rc == 0 && insert_cursor)
            rc = buffer_inserts(l2, rows_to_do, rows, flush || (mode & DBS_SQLX_FLUSH_AFTER));
    } else {
        // UPDATE, DELETE and single-row INSERT finish here, with no rows to fetch. If the table
        // changed since PREPARE, the statement is prepared again and run one more time.
        rc = inf_execute(get_stmt_id(l2), l2->input, 8, seconds);
        if (rc < 0 && dbs_errno == INF_TABLE_CHANGED) {
            dbs_debug("inf_execute() failed; prepared stmt is invalid ! prepare it again\n");
            dbs_errno = 0;
            if (informix_redo_prepare(l2) == 0)
                rc = inf_execute(get_stmt_id(l2), l2->input, 8, seconds);
        }
        // An INSERT by EXECUTE carries exactly one row; for the others the server's count is asked
        // for.
        if (rc == 0)
            *rows = insert ? 1 : inf_rows_processed();
    }
    exec_time.sql(l2->text, "exec");
    if (rc < 0) {
        int error = dbs_errno;
        // The close may change dbs_errno, so the original code is put back. The rows still
        // buffered are given up, as current_row goes back to 0.
        if (insert_cursor) {
            inf_close_ignore_err259(l2->cursor_number);
            l2->state &= ~INF_L2S_OPEN;
            dbs_errno = error;
        }
        l2->current_row = 0;
        // Codes above 999 are logged with the statement text and returned unchanged. Lower ones go
        // through the error analysis, whose result becomes that of the execute.
        if (error > 999) {
            dbs_debug("\nExecute failed: error %d.", error);
            log_fatal_sql_statement(l2->text);
            return -1;
        }
        InfL2Cursor a = analysis_state(l2);
        return infl2_err_analyse(&a, 2, error);
    }
    l2->rows_in_buffer = 0;
    l2->current_row = 0;
    c->state = (c->state | INF_QC_EXECUTED) & ~(INF_QC_FETCHED | INF_QC_END_OF_SET);
    // An insert cursor lives for one batch: it is closed after sending and loses its executed
    // state, so the next batch opens it again.
    if (insert_cursor) {
        inf_close_ignore_err259(l2->cursor_number);
        l2->state &= ~INF_L2S_OPEN;
        c->state &= ~INF_QC_EXECUTED;
    }
    qdb_reset_iteration(c);
    return 0;
}

// ---------------------------------------------------------------- fetch

int _informix_fetch_cursor(const char *file, int line, QdbCursor *c)
{
    dbs_debug("\n(%s, %d) ", file, line);
    return informix_fetch_cursor(c, nullptr, nullptr);
}

namespace {

int deliver(InformixL2Cursor *l2)
{
    QdbCursor *c = l2->owner;
    int rc = fill_outputs(l2, l2->current_row);
    if (rc < 0)
        return -1;
    // An aggregate over no rows, such as MAX, yields one row holding NULL. The caller gets error
    // 110 as for an empty set, and the end-of-set bit makes later fetches say the same.
    if (rc == 1) {
        c->state |= INF_QC_END_OF_SET;
        dbs_errno = 110;
        dbs_debug("Null returned on group function -> ret error %d.\n", dbs_errno);
        dbs_log(DBSLOG_DBMS, "\nNull on group function: end of set.");
        return -1;
    }
    dbs_debug("Fetch SQL/L2 cursor - Processed\n");
    return 0;
}

// Reads a single row into the given host row. The descriptor addresses one row at a time, so an
// array fetch is a series of these calls, each bound to the next row.
int fetch_one(InformixL2Cursor *l2, int row, int seconds)
{
    // The variables stay on their row between fetches of one row each.
    if (row != l2->bound_row || !l2->output.sqlvar || l2->output.sqlvar != l2->out_vars.data())
        bind_outputs(l2, row);
    InfMeasure fetch_time;
    int rc = inf_fetch(l2->cursor_number, &l2->output, seconds);
    fetch_time.sql(l2->text, "multi_fetch");
    return rc;
}

}  // namespace

int informix_fetch_cursor(void *cursor_arg, void *, void *)
{
    auto *c = static_cast<QdbCursor *>(cursor_arg);
    if (!c)
        return internal(__LINE__, nullptr, "fetch");
    trace_request("Request: Fetch SQL/L2 cursor. Addr: %#lx\n", c);
    // The generic layer steps its iteration first; a result below 1 settles the fetch and is
    // returned as it is.
    int step = qdb_do_iteration_step(c, 1);
    if (step < 1)
        return step;
    InformixL2Cursor *l2 = l2_of(c);
    if (!(c->state & INF_QC_EXECUTED) || !l2)
        return internal(__LINE__, "Cursor not executed before fetch.\n", "fetch");
    // Rows not yet delivered. current_row is the one delivered last, so with 10 rows in the buffer
    // and current_row 3 there are 10 - 3 - 1 = 6 left.
    int left = l2->rows_in_buffer > 0 ? l2->rows_in_buffer - l2->current_row - 1 : 0;
    dbs_log(DBSLOG_DEBUG, "Rows left in buffer : %d.\n", left);
    if (left > 0) {
        l2->current_row++;
        dbs_log(DBSLOG_DEBUG, "Row taken from buffer.\n");
        return deliver(l2);
    }
    // Tested after the buffer, because the bit is set as soon as the server reports the end, while
    // rows read before it may still wait for delivery.
    if (c->state & INF_QC_END_OF_SET) {
        dbs_debug("Set exhausted, no more rows to fetch.\n");
        dbs_log(DBSLOG_DBMS, "\nFetch : end of set.");
        dbs_errno = 110;
        int r = qdb_do_iteration_step(c, 2);
        return r < 1 ? r : -1;
    }
    if (make_current(c) < 0)
        return -1;
    int array = std::max<int>(c->output.array_size, 1);
    dbs_debug("Fetching %d rows from DBMS.\n", array);
    // The isolation is raised just for this round of fetches and lowered again below. The loop
    // leaves by break and never by return, so the lowering is reached on errors as well.
    if (l2->fetch_under_lock) {
        set_isolation(ESQL_REPEATABLE_READ);
        dbs_log(DBSLOG_SQL, "Set isolation to REPEATABLE READ\n");
    }
    int fetched = 0;
    int rc = 0;
    bool end = false;
    int seconds = 0;
    // Fills the host rows up to the array size. fetched counts the complete rows, and remaining
    // time is checked before each one.
    for (; fetched < array; ++fetched) {
        if (qdb_seconds_left(c, &seconds) < 0) {
            rc = -1;
            break;
        }
        rc = fetch_one(l2, fetched, seconds);
        if (rc < 0 && dbs_errno == INF_TABLE_CHANGED) {
            dbs_debug("informix_fetch() failed; prepared stmt is invalid ! prepare stmt, declare cursors, open crrent "
                      "cursor, fetch again\n");
            dbs_errno = 0;
            rc = informix_redo_prepare(l2);
            if (rc == 0)
                rc = open_with_retry(l2);
            if (rc == 0) {
                // Preparing again cleared this bit. Without it, a later break would not close the
                // cursor.
                l2->state |= INF_L2S_OPEN;
                rc = fetch_one(l2, fetched, seconds);
            }
        }
        if (rc < 0) {
            // Code 100 means no more rows and is not an error. With an array of 10 and 4 rows
            // left, the loop ends with fetched 4 and end set: the four are delivered first and the
            // fifth fetch reports the end.
            if (sqlca.sqlcode == 100) {
                end = true;
                rc = 0;
                dbs_errno = 0;
            }
            break;
        }
    }
    if (l2->fetch_under_lock) {
        // Setting the isolation may replace the error code, which the branches below still need.
        int error = dbs_errno;
        set_isolation(ESQL_DIRTY_READ);
        dbs_log(DBSLOG_SQL, "Set isolation to DIRTY READ\n");
        dbs_errno = error;
    }
    if (rc < 0) {
        int error = dbs_errno;
        if (error > 999) {
            dbs_debug("\nFetch failed: error %d.", error);
            log_fatal_sql_statement(l2->text);
            // The result set cannot be continued, so the cursor is broken at once; the code is put
            // back because the break may change it.
            _informix_break_cursor(__FILE__, __LINE__, c);
            dbs_errno = error;
            return -1;
        }
        c->state |= INF_QC_FETCHED;
        l2->rows_in_buffer = 0;
        InfL2Cursor a = analysis_state(l2);
        infl2_err_analyse(&a, 3, error);
        // The analysis may turn the error into 110. It is then handled as an empty result; any
        // other code ends the fetch.
        if (dbs_errno != 110)
            return -1;
        end = true;
        fetched = 0;
    }
    c->state |= INF_QC_FETCHED;
    if (end)
        c->state |= INF_QC_END_OF_SET;
    l2->current_row = 0;
    l2->rows_in_buffer = fetched;
    dbs_debug("Fetched %d rows from DBMS.\n", fetched);
    // With nothing fetched, the generic layer decides what follows: a negative step is passed on,
    // a positive one ends the set, breaks the cursor and reports 110, and 0 returns success
    // without a row from this cursor.
    if (fetched == 0) {
        dbs_log(DBSLOG_DBMS, "\nFetch : end of set.");
        dbs_errno = 110;
        int r = qdb_do_iteration_step(c, 2);
        if (r < 0)
            return r;
        if (r > 0) {
            _informix_break_cursor(__FILE__, __LINE__, c);
            dbs_errno = 110;
            return -1;
        }
        return 0;
    }
    return deliver(l2);
}

// ---------------------------------------------------------------- break and close

int _informix_break_cursor(const char *file, int line, QdbCursor *c)
{
    dbs_debug("\n(%s, %d) ", file, line);
    return informix_break_cursor(c, nullptr, nullptr);
}

// Ends the result set but keeps the cursor prepared and declared, so that a new execute only has
// to open it. Breaking a broken cursor succeeds and does nothing, which callers rely on when the
// open list has already broken it.
int informix_break_cursor(void *cursor_arg, void *, void *)
{
    auto *c = static_cast<QdbCursor *>(cursor_arg);
    if (!c || !(c->state & INF_QC_OPENED))
        return internal(__LINE__, "Cursor not opened before break.\n", "break");
    if (c->state & INF_QC_BROKEN) {
        dbs_debug("SQL/L2 Cursor already in break status.\n");
        return 0;
    }
    if (c->companion && _informix_break_cursor(__FILE__, __LINE__, c->companion) < 0)
        return -1;
    if (qdb_break_iteration_cursors(c) < 0)
        return -1;
    if (make_current(c) < 0)
        return -1;
    InformixL2Cursor *l2 = l2_of(c);
    if (l2) {
        // A failed close returns before any list or state is changed, so the cursor still counts
        // as open and can be broken again.
        if (l2->state & INF_L2S_OPEN) {
            if (inf_close(l2->cursor_number) < 0) {
                dbs_debug("\nBreak cursor failed: dbs_errno %d.", dbs_errno);
                log_fatal_sql_statement(l2->text);
                return -1;
            }
            l2->state &= ~INF_L2S_OPEN;
        }
        take_out_of_lists(l2);
        // Rows fetched but not delivered are dropped; they belong to the result set just closed.
        l2->rows_in_buffer = l2->current_row = 0;
        c->state |= INF_QC_BROKEN;
        c->state &= ~(INF_QC_EXECUTED | INF_QC_FETCHED | INF_QC_END_OF_SET);
        if (put_in_break_list(l2) < 0)
            return -1;
    } else {
        // Without an Informix half there is nothing to close or retain, and only the state
        // changes.
        c->state |= INF_QC_BROKEN;
        c->state &= ~(INF_QC_EXECUTED | INF_QC_FETCHED | INF_QC_END_OF_SET);
    }
    return 0;
}

int _informix_close_cursor(const char *file, int line, QdbCursor *c)
{
    dbs_debug("\n(%s, %d) ", file, line);
    return informix_close_cursor(c, nullptr, nullptr);
}

int informix_close_cursor(void *cursor_arg, void *, void *)
{
    auto *c = static_cast<QdbCursor *>(cursor_arg);
    if (!c || !(c->state & INF_QC_OPENED)) {
        dbs_debug("Cursor %#lx not opened before close.\n", reinterpret_cast<unsigned long>(c));
        return internal(__LINE__, nullptr, "close");
    }
    // The companion is a cursor in its own right, opened by this module and unknown to the caller,
    // so it has to be closed along with its main cursor.
    if (c->companion) {
        if (_informix_close_cursor(__FILE__, __LINE__, c->companion) < 0)
            return -1;
        c->companion = nullptr;
    }
    if (qdb_close_iteration_cursors(c) < 0)
        return -1;
    if (make_current(c) < 0)
        return -1;
    if (InformixL2Cursor *l2 = l2_of(c))
        release_l2(l2);
    // The QdbCursor itself is not freed here. It is left without a half and not opened, so a later
    // execute, break or second close is refused.
    c->dbms_private = nullptr;
    c->state |= INF_QC_DETACHED;
    c->state &= ~INF_QC_OPENED;
    return 0;
}

void informix_free_l2_cursors(InformixSessionInfo *info)
{
    if (!info)
        return;
    // The session ends: no cursor of it can run again, so the records go
    // too and their QdbCursors are left detached without a half.
    while (InformixL2Cursor *c = open_head(info) ? open_head(info) : break_head(info)) {
        // Read before the release, which deletes the record. The release also takes it out of its
        // list, so the loop moves on to the next head and ends when both lists are empty.
        QdbCursor *owner = c->owner;
        release_l2(c);
        owner->dbms_private = nullptr;
        owner->state |= INF_QC_DETACHED | INF_QC_BROKEN;
    }
}

