// SQL cursors of the Oracle layer. The generic layer (lib/qdb) writes the
// statement text and lays out the driver values of a QdbCursor; this layer
// attaches an Oracle cursor to it, binds and defines host buffers in the
// external forms, buffers INSERT rows for one array execute, fetches whole
// arrays and delivers one row at a time in the stored form.
//
// Oracle cursors are kept per session on a free list (idle) and a break
// list (still parsed for a quick re-execute); a cursor taken over from the
// break list leaves its old owner detached, to be parsed anew.
#include "servers/ORACLE_2/ora_cursor.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <new>
#include <string>
#include <vector>

#include "lib/al_1/date.h"
#include "lib/al_1/mal.h"
#include "lib/dbs/dbs.h"
#include "lib/dbs/dbs_dict.h"
#include "lib/dbs/dbs_log.h"
#include "lib/dbs/dbs_mesg.h"
#include "lib/dbs/dbs_sqlstmt.h"
#include "lib/qdb/qdb_driver.h"
#include "lib/qdb/qdb_hints.h"
#include "lib/qdb/qdb_tree.h"
#include "servers/ORACLE_2/ora.h"
#include "servers/ORACLE_2/ora_convert.h"
#include "servers/ORACLE_2/ora_hints.h"
#include "servers/ORACLE_2/ora_table.h"

namespace {

// Bits of QdbCursor::state. Execute, break and close demand QC_OPENED, and fetch demands
// QC_EXECUTED. QC_BROKEN alone means the Oracle cursor waits on the break list and is still
// parsed; with QC_DETACHED as well, another owner has taken it and the next execute must parse
// anew.
enum : int32_t {
    QC_OPENED = 1, QC_EXECUTED = 4, QC_FETCHED = 8, QC_END_OF_SET = 16, QC_DETACHED = 32, QC_BROKEN = 64,
};

// Bind tables of a request that came in as a framework record. The tables belong to the caller and
// are not freed here; their pointers are kept so that each execute can read fresh input values and
// each fetched row can be copied back.
struct FrameworkBinds {
    DbsBindTable *where = nullptr;
    DbsBindTable *values = nullptr;
    DbsBindTable *output = nullptr;
    // Stand-alone cursor record for an insert, whose address goes into the insert request. It
    // lives here on the heap, not on the stack of open_generic, and so lasts until release_l2.
    DbsCursor insert_cursor{};
};

// State this layer hangs on QdbCursor::dbms_private. It is created by oracle_open_cursor and
// destroyed by release_l2, which also hands the Oracle cursor back to the session.
struct OraL2 {
    QdbCursor *owner = nullptr;
    OraSession *session = nullptr;
    // Null while no Oracle cursor is attached: before take_and_prepare, after a failed prepare, or
    // once another cursor has taken it over from the break list.
    OraCursor *ora = nullptr;
    DbsTableDD *table = nullptr;
    DbsAttachedTable *attached = nullptr;
    // Own copy of the statement, since a detached cursor is parsed again long after the shared
    // buffer sql_cmd has been overwritten.
    std::string text;
    bool by_name = false;
    // Has two uses. For an INSERT it is the next free row of the input buffers, and so the number
    // of rows waiting; for a SELECT it is the row of the fetched array that was delivered last.
    int current_row = 0;
    int rows_in_buffer = 0;
    // in1 holds the WHERE inputs, in2 the SET or VALUES inputs, out the select columns. Their
    // buffer addresses are given to Oracle at prepare and not passed again at execute or fetch, so
    // the vectors must not be resized while the cursor is prepared.
    std::vector<OraHostVar> in1, in2, out;
    FrameworkBinds *framework = nullptr;
};

OraL2 *l2_of(QdbCursor *c) { return c ? static_cast<OraL2 *>(c->dbms_private) : nullptr; }

int internal(const char *trace, const char *what)
{
    // The trace text goes to the debug log only, while the second text ends up in the exception.
    // The result of dbs_exception is passed on so that callers can return it directly.
    if (trace)
        dbs_debug("%s", trace);
    return dbs_exception(__FILE__, __LINE__, DBS_EXC_ILLEGAL | DBS_EXC_FLUSH, 1, DBS_ARG_STR, what);
}

void *alloc_under(int mal_id, size_t n)
{
    // The block is zeroed and belongs to the given memory id, so nothing in this layer frees it
    // singly. A failure sets dbs_errno and gives null.
    void *p = mal_allocater(static_cast<long>(n), MAL_FLAG_ID | MAL_FLAG_ZERO, mal_id);
    if (!p)
        dbs_errno = DBS_MEMORY;
    return p;
}

// ---------------------------------------------------------------- host buffers

int make_var(OraHostVar &v, const DbsColumn &column, int rows)
{
    // Sizes one host variable for the given number of rows. The column is copied because its dbms
    // type and length are replaced by the external form, which may differ from the stored one.
    // With an external size of 22 and 3 rows, data takes 66 bytes and row 2 starts at byte 44.
    v.column = column;
    // The binary flag outranks the declared type: such a column travels as raw bytes, whatever
    // type it carries.
    int type = (column.flags & DBS_C_BINARY) ? int{DBS_T_RAW} : int{column.type};
    int et = 0, es = 0;
    if (ora_map_db_type(type, column.size, &et, &es) < 0)
        return -1;
    v.column.dbms_type_code = et;
    v.column.dbms_length = static_cast<uint16_t>(es);
    // Arrays are bound without skip values: row i lies at i times the size.
    v.element = std::max(es, 1);
    // One indicator and one return code per row accompany the data, so that a NULL or a column
    // error can be told for every row of an array.
    v.data.assign(static_cast<size_t>(v.element) * static_cast<size_t>(rows), 0);
    v.indicators.assign(static_cast<size_t>(rows), 0);
    v.rcodes.assign(static_cast<size_t>(rows), 0);
    return 0;
}

int make_inputs(std::vector<OraHostVar> &vars, const QdbBindList &list)
{
    // Building from empty makes the call repeatable. A negative count gives no variables, and an
    // array size of 0 still gives one row, because even a single execute needs a place for its
    // values.
    vars.clear();
    vars.resize(static_cast<size_t>(std::max(list.count, 0)));
    int rows = std::max(list.array_size, 1);
    for (int i = 0; i < list.count; ++i) {
        const QdbBindDescriptor &d = list.entries[i];
        vars[i].flags = d.flags;
        DbsColumn c = qdb_input_column(d);
        if (make_var(vars[i], c, rows) < 0)
            return -1;
    }
    return 0;
}

int make_outputs(std::vector<OraHostVar> &vars, const QdbOutputList &list)
{
    vars.clear();
    vars.resize(static_cast<size_t>(std::max(list.count, 0)));
    int rows = std::max<int>(list.array_size, 1);
    for (int i = 0; i < list.count; ++i) {
        const QdbOutputColumn &o = list.columns[i];
        DbsColumn c = qdb_output_column(o);
        // Remembered here because a NULL from a group function later ends the set, whereas a NULL
        // in a plain column is an ordinary value.
        vars[i].aggregate = qdb_output_is_aggregate(o);
        if (make_var(vars[i], c, rows) < 0)
            return -1;
    }
    return 0;
}

// Converts row `row` of one input list into its host buffers.
int ora_fill_input(QdbBindList &list, std::vector<OraHostVar> &vars, int row, int first_number)
{
    for (int i = 0; i < list.count && i < static_cast<int>(vars.size()); ++i) {
        // A copy of the descriptor, so that the flags and pointers changed below do not leak into
        // the generic layer's list, which is read again at the next execute.
        QdbBindDescriptor d = list.entries[i];
        OraHostVar &v = vars[i];
        const void *source = nullptr;
        if (d.data) {
            // With QDB_B_INDIRECT the descriptor holds the address of a pointer, which is followed
            // at each execute; the caller may therefore point it to another value between
            // executes.
            source = (d.flags & QDB_B_INDIRECT) ? *static_cast<void *const *>(d.data) : d.data;
        } else if (d.rows) {
            // A value taken from the row list does not come from the caller's data pointer, so the
            // flags that describe the form of that data are dropped before the conversion.
            source = d.rows[0];
            d.flags &= static_cast<uint16_t>(~(QDB_B_NATIVE | QDB_B_LONG_VALUE | QDB_B_DOUBLE_VALUE));
        }
        // The generic layer's 0x80 marks a placeholder, not a clamp.
        d.flags &= static_cast<uint16_t>(~(ORA_B_INDIRECT | ORA_B_CLAMP));
        // No source means NULL, unless the entry is a special one; that has no source either, and
        // is left to ora_fill_input_bind.
        if (!source && d.special == 0)
            d.flags |= ORA_B_NULL;
        d.data = const_cast<void *>(source);
        d.column = &v.column;
        d.flags |= ORA_B_COLUMN;
        char *target = v.data.data() + static_cast<size_t>(v.element) * static_cast<size_t>(row);
        // The bind number is passed along as well as the row. With 3 SET values and 2 keys, the
        // keys are filled with first_number 4 and so carry numbers 4 and 5, the same ones they got
        // at prepare.
        if (ora_fill_input_bind(&d, first_number + i, row, target, v.column.dbms_length,
                                 &v.indicators[static_cast<size_t>(row)]) < 0)
            return -1;
    }
    return 0;
}

const char *var_name(const OraHostVar &v) { return v.column.name[0] ? v.column.name : "Special"; }

const char *var_value(const OraHostVar &v, int row)
{
    // The same row arithmetic as in the fill routines: rows lie one element apart, without gaps.
    const char *data = v.data.data() + static_cast<size_t>(v.element) * static_cast<size_t>(row);
    return ora_print_data(data, v.column.type, v.column.dbms_length, 0);
}

}  // namespace

void ora_log_input(const std::vector<OraHostVar> &vars, int row, int number, const char *title)
{
    if (!(log_level & DBSLOG_DBMS))
        return;
    dbs_log(DBSLOG_DBMS, "\n----- %s ----", title);
    for (const OraHostVar &v : vars) {
        // Any negative indicator counts as NULL here, and the buffer is then not printed, since
        // its content means nothing.
        bool null = v.indicators[static_cast<size_t>(row)] < 0;
        dbs_log(DBSLOG_DBMS, "\nBind nr %d : %-10s : %-7s : %s", number++, var_name(v), str_type(v.column.type),
                null ? "[NULL]" : var_value(v, row));
    }
}

void ora_log_output(const std::vector<OraHostVar> &vars, int row, const char *title)
{
    if (!(log_level & DBSLOG_DBMS))
        return;
    dbs_log(DBSLOG_DBMS, "\n----- %s ----", title);
    int n = 0;
    for (const OraHostVar &v : vars) {
        uint16_t code = v.rcodes[static_cast<size_t>(row)];
        // A NULL can be told by the indicator or by the return code. Both are folded into 1405,
        // Oracle's code for a fetched NULL, so that one test serves below.
        if (v.indicators[static_cast<size_t>(row)] == -1)
            code = 1405;
        dbs_log(DBSLOG_DBMS, "\nBind nr %d : %-10s : %-7s : ", ++n, var_name(v), str_type(v.column.type));
        if (code == 1405)
            dbs_log(DBSLOG_DBMS, "[NULL]");
        else if (code != 0)
            dbs_log(DBSLOG_DBMS, "[Error ORA-%d]", code);
        else
            dbs_log(DBSLOG_DBMS, "%s", var_value(v, row));
    }
}

void ora_log_fatal_output(const std::vector<OraHostVar> &vars, int row)
{
    int n = 0;
    for (const OraHostVar &v : vars) {
        ++n;
        uint16_t code = v.rcodes[static_cast<size_t>(row)];
        // Only columns with a real error go into the message; a NULL is no error. The complete row
        // still goes to the trace log at the end.
        if (code == 0 || code == 1405 || v.indicators[static_cast<size_t>(row)] == -1)
            continue;
        // A length below zero means that no message is open, so there is nothing to append to.
        if (log_info.length >= 0) {
            dbs_mesg("\nBind nr %d [%d]: %-10s : %-7s : ", n, row, var_name(v), str_type(v.column.type));
            dbs_mesg("[Error ORA-%d]", code);
        }
    }
    ora_log_output(vars, row, "Row fetched after error");
}

namespace {

// Delivers fetched row `row` into the output list's first row: 1 a NULL of
// a group function, 0, or -1.
int ora_fill_output(OraL2 *l2, int row)
{
    ora_log_output(l2->out, row, "DBMS Output Row");
    QdbOutputList &out = l2->owner->output;
    DbsBindTable *framework = l2->framework ? l2->framework->output : nullptr;
    int null_aggregate = 0;
    // Stops at the shorter of the two lists, as the output list belongs to the generic layer and
    // the host variables were sized when the cursor was opened.
    for (int i = 0; i < out.count && i < static_cast<int>(l2->out.size()); ++i) {
        OraHostVar &v = l2->out[i];
        QdbOutputColumn &o = out.columns[i];
        const char *fetched = v.data.data() + static_cast<size_t>(v.element) * static_cast<size_t>(row);
        uint16_t code = v.rcodes[static_cast<size_t>(row)];
        if (v.indicators[static_cast<size_t>(row)] == -1)
            code = 1405;
        void *target = o.rows ? o.rows[0] : nullptr;
        // The caller's indicator follows the merged code, so it is -1 for a NULL whichever way
        // Oracle reported it.
        if (o.indicators)
            static_cast<int16_t *>(o.indicators)[0] = code == 1405 ? -1 : 0;
        std::vector<char> scratch;
        // A column without a target is still converted, into scratch space of at least 8 bytes.
        // Its errors and a NULL from a group function are thus noticed as for any other column.
        if (!target) {
            scratch.assign(static_cast<size_t>(std::max<int>(v.column.size, 8)), 0);
            target = scratch.data();
        }
        int state = 0;
        // The target is first set to the stored form of an empty value, blanks for text and zero
        // bytes for the rest, so that no value of the previous row shines through a NULL.
        if (code == 1405) {
            bool text = v.column.type == DBS_T_STRING || v.column.type == DBS_T_ZSTRING;
            std::memset(target, text ? ' ' : 0, v.column.size);
        }
        int rc = ora_fill_output_bind(v.column.type, v.column.size, v.column.name, v.aggregate, i + 1, row, fetched,
                                       v.column.dbms_length, code, target, &state, &v.column);
        if (rc < 0)
            return -1;
        // The loop goes on after a NULL from a group function, so the remaining columns are
        // delivered before the caller learns of it.
        if (rc == 1)
            null_aggregate = 1;
        // Framework callers read their own bind table, not the output list, so the converted value
        // is copied there in its stored size.
        if (framework && i < framework->count && o.rows) {
            void *data = static_cast<DbsOutputBind *>(framework->entries)[i].data;
            if (data)
                std::memcpy(data, o.rows[0], v.column.size);
        }
    }
    return null_aggregate;
}

// ---------------------------------------------------------------- Oracle cursors of a session

void remove_cursor_from_break_list(OraSession *s, OraCursor *c)
{
    // May be called for a cursor that is not on the list, which is why close_ora_cursor can call
    // it for every cursor it gets.
    if (!(c->state & ORA_C_BREAK))
        return;
    // A missing neighbour means the cursor is an end of the list, and the session's pointer to
    // that end moves instead. Removing the only entry sets both ends to null.
    if (c->break_newer)
        c->break_newer->break_older = c->break_older;
    else
        s->break_newest = c->break_older;
    if (c->break_older)
        c->break_older->break_newer = c->break_newer;
    else
        s->break_oldest = c->break_newer;
    c->break_newer = c->break_older = nullptr;
    c->state &= ~ORA_C_BREAK;
    --s->break_count;
    dbs_debug("\nCursor %#lx removed from break list [%d].", reinterpret_cast<unsigned long>(c), s->break_count);
}

void put_cursor_in_break_list(OraSession *s, OraCursor *c)
{
    // New entries join at the newest end and take-overs come from the oldest, so the cursor broken
    // longest ago loses its parsed statement first. The owner stays set, because open_ora_cursor
    // must be able to tell it.
    c->break_older = s->break_newest;
    c->break_newer = nullptr;
    if (s->break_newest)
        s->break_newest->break_newer = c;
    s->break_newest = c;
    if (!s->break_oldest)
        s->break_oldest = c;
    c->state |= ORA_C_BREAK;
    ++s->break_count;
    dbs_debug("\nCursor %#lx put in break list [%d].", reinterpret_cast<unsigned long>(c), s->break_count);
}

OraCursor *open_ora_cursor(OraSession *s)
{
    OraCursor *c = nullptr;
    // Idle cursors are used first, as they cost neither a new Oracle cursor nor somebody's parsed
    // statement.
    if (s->free_list) {
        c = s->free_list;
        s->free_list = c->next_free;
        // A new cursor is made while the break list holds no more than the retained number. With
        // 10 retained, the 10th parked cursor still leads to a new one; from the 11th on the
        // oldest is taken over. An empty break list also forces a new one.
        --s->free_count;
    } else if (s->break_count <= ora_env.retained_cursors || !s->break_oldest) {
        c = static_cast<OraCursor *>(std::calloc(1, sizeof(OraCursor)));
        if (!c)
            return dbs_errno = DBS_MEMORY, nullptr;
        int rc = ora_open_cursor(c, s);
        if (rc) {
            std::free(c);
            if (log_info.length >= 0)
                dbs_flush_message(__FILE__, __LINE__);
            dbs_errno = rc;
            return nullptr;
        }
    } else {
        c = s->break_oldest;
        remove_cursor_from_break_list(s, c);
        // The old owner is told in two ways: the state bit makes its next execute parse anew, and
        // the null pointer keeps its close from giving away a cursor that now serves another.
        if (c->owner) {
            c->owner->state |= QC_DETACHED;
            if (OraL2 *old = l2_of(c->owner))
                old->ora = nullptr;
        }
    }
    // Wipes the marks of the former use, including a pending fetch. The caller must set the owner
    // and the select flag again.
    c->state = 0;
    c->next_free = nullptr;
    c->owner = nullptr;
    return c;
}

void close_ora_cursor(OraSession *s, OraCursor *c)
{
    if (!c)
        return;
    // Must come before the cursor is put on the free list or freed; otherwise the break list would
    // still point to it.
    remove_cursor_from_break_list(s, c);
    c->owner = nullptr;
    // Parking the cursor leaves it open in Oracle for the next open_ora_cursor. Once the free list
    // is full, it is really closed and its memory released.
    if (s->free_count < ora_env.max_free_cursors) {
        c->state = ORA_C_FREE;
        c->next_free = s->free_list;
        s->free_list = c;
        ++s->free_count;
        dbs_debug("\nCursor %#lx put in free list [%d].", reinterpret_cast<unsigned long>(c), s->free_count);
        return;
    }
    int rc = ora_close_cursor(c, s);
    if (rc > 1000 && log_info.length >= 0)
        dbs_flush_message(__FILE__, __LINE__);
    std::free(c);
}

// ---------------------------------------------------------------- prepare

int oracle_bind_input_table(OraL2 *l2, std::vector<OraHostVar> &vars, int *number)
{
    for (OraHostVar &v : vars) {
        // The counter belongs to the caller and runs on over both input lists, so the second list
        // continues where the first ended.
        int n = (*number)++;
        int rc = ora_bind(l2->ora, l2->session, n, v.data.data(), v.column.dbms_length,
                          v.column.dbms_type_code, l2->by_name ? 1 : 0, v.indicators.data());
        if (rc) {
            // Opens a message only when the lower layer has not already done so; the bind number
            // and column are then added to whichever message is open.
            if (log_info.length < 0)
                dbs_new_message(__FILE__, __LINE__, "Bind");
            dbs_mesg("\nError during bind nr %d col %s.", n, v.column.name);
            log_fatal_sql_statement(last_parsed ? last_parsed : "");
            dbs_flush_message(__FILE__, __LINE__);
            dbs_errno = rc;
            return -1;
        }
    }
    return 0;
}

int oracle_bind_output_table(OraL2 *l2)
{
    int rc = 0;
    for (size_t i = 0; i < l2->out.size(); ++i) {
        OraHostVar &v = l2->out[i];
        // Output positions count from 1 on their own and have no relation to the input numbers.
        rc = ora_define(l2->ora, l2->session, static_cast<int>(i) + 1, v.data.data(), v.element,
                        v.column.dbms_type_code, v.indicators.data(), v.rcodes.data());
        if (rc) {
            if (log_info.length < 0)
                dbs_new_message(__FILE__, __LINE__, "Define");
            dbs_mesg("\nError during define nr %d col %s.", static_cast<int>(i) + 1, v.column.name);
            log_fatal_sql_statement(last_parsed ? last_parsed : "");
            dbs_flush_message(__FILE__, __LINE__);
            dbs_errno = rc;
            return -1;
        }
    }
    return 0;
}

int oracle_prepare_cursor(OraL2 *l2)
{
    QdbCursor *c = l2->owner;
    dbs_debug("\noracle_prepare_cursor: sql_cursor %#lx, ora_cursor %#lx", reinterpret_cast<unsigned long>(c),
              reinterpret_cast<unsigned long>(l2->ora));
    // Parses the text and attaches the host buffers to the fresh parse. Run at open and again for
    // a detached cursor, it needs the same vectors both times, which is why they stay in OraL2.
    int rc = ora_parse(l2->ora, l2->session, l2->text.c_str());
    // A newly parsed statement has no open set, so nothing may be cancelled on its behalf.
    l2->ora->state &= ~ORA_C_FETCH_PENDING;
    if (rc) {
        // Only codes above 1000 get the statement text added to the message; lower ones flush
        // whatever message is already open.
        if (rc > 1000) {
            log_fatal_sql_statement(last_parsed ? last_parsed : "");
            dbs_flush_message(__FILE__, __LINE__);
        } else if (log_info.length >= 0) {
            dbs_flush_message(__FILE__, __LINE__);
        }
        dbs_errno = rc;
        return -1;
    }
    // Host buffers are bound with the stride of their element: an array
    // execute takes row i at i times the value size.
    int number = 1;
    // The SET or VALUES inputs come before the WHERE inputs, and oracle_exec_cursor numbers them
    // in the same order. Swapping the two here would put keys into the places of values.
    if ((c->plan & QDB_PLAN_INPUT2) && oracle_bind_input_table(l2, l2->in2, &number) < 0)
        return -1;
    if ((c->plan & QDB_PLAN_INPUT1) && oracle_bind_input_table(l2, l2->in1, &number) < 0)
        return -1;
    if ((c->plan & QDB_PLAN_OUTPUT) && oracle_bind_output_table(l2) < 0)
        return -1;
    dbs_debug("\noracle_prepare_cursor done.");
    return 0;
}

// ---------------------------------------------------------------- framework records

int open_generic(int kind, void *request, FrameworkBinds *framework, QdbCursor **out, QdbStatement *st,
                 DbsTableDD **table, DbsAttachedTable **attached)
{
    *out = nullptr;
    *attached = nullptr;
    // Framework records are first translated into the generic request, and their bind tables noted
    // for later executes. Requests already in generic form are handled further down.
    if (framework) {
        switch (kind) {
        case QDB_ACT_SELECT: {
            auto *r = static_cast<DbsSqlSelectRecord *>(request);
            QdbSelectRequest q{};
            q.session = r->session;
            q.table = r->dictionary;
            q.output = qdb_framework_output_list(r->output, r->memory_id);
            q.keys = qdb_framework_input_list(r->where, r->memory_id);
            if (!q.output || !q.keys)
                return -1;
            // The same option bit sets both the lock flag of the request and that of the hint
            // request, so that the hints suit the statement.
            if (r->option & 2)
                q.flags |= QDB_SEL_ROW_LOCK;
            q.mal_id = r->memory_id;
            OraHintRequest h;
            h.row_lock = (r->option & 2) != 0;
            h.table = r->dictionary;
            h.keys = q.keys;
            q.hint_texts = oracle_hints(kind, h);
            framework->where = r->where;
            framework->output = r->output;
            *table = r->dictionary;
            return qdb_open_select_cursor(&q, out, st);
        }
        case QDB_ACT_INSERT: {
            auto *r = static_cast<DbsSqlInsertRecord *>(request);
            if (!r->table)
                return dbs_errno = DBS_ILLEGAL_STATE, -1;
            framework->insert_cursor.session = r->table->session;
            framework->insert_cursor.table = r->table;
            QdbInsertRequest q{};
            q.cursor = &framework->insert_cursor;
            q.values = qdb_framework_input_list(r->values, r->memory_id);
            if (!q.values)
                return -1;
            // The array size fixes how many rows oracle_exec_cursor can buffer; 1 turns buffering
            // off, since the first row is then also the last.
            q.values->array_size = ora_server.array_insert ? std::max(ora_server.max_array_insert, 1) : 1;
            q.mal_id = r->memory_id;
            framework->values = r->values;
            *table = r->table->dictionary;
            *attached = r->table;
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
            OraHintRequest h;
            h.table = r->dictionary;
            h.keys = q.keys;
            q.hint_texts = oracle_hints(kind, h);
            framework->where = r->where;
            framework->values = r->values;
            *table = r->dictionary;
            *attached = r->table;
            return qdb_open_update_cursor(&q, out, st);
        }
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
            OraHintRequest h;
            h.table = r->dictionary;
            h.keys = q.keys;
            q.hint_texts = oracle_hints(kind, h);
            framework->where = r->where;
            *table = r->dictionary;
            *attached = r->table;
            return qdb_open_delete_cursor(&q, out, st);
        }
        }
    }
    switch (kind) {
    case QDB_ACT_SELECT: {
        auto *r = static_cast<QdbSelectRequest *>(request);
        // Hints that the caller supplied are left alone.
        if (!r->hint_texts) {
            OraHintRequest h;
            h.row_lock = (r->flags & QDB_SEL_ROW_LOCK) != 0;
            if (r->flags & QDB_SEL_COMPLEX) {
                h.simple = false;
                h.hints = r->hints;
                QpsTable *t = nullptr;
                int direction = 0;
                // An index that serves the ORDER BY is preferred. Failing that, and only for a
                // single table, one is sought from the WHERE list, with direction 0 because no
                // order is asked of it.
                DbsIndex *x = get_index_from_orderby_list(r, &t, &direction);
                if (!x && r->nr_tables == 1 && r->tables && r->tables[0]) {
                    t = r->tables[0];
                    x = get_index_from_where_list(r->where, t);
                    direction = 0;
                }
                if (x && t) {
                    h.index = x;
                    h.index_table = t->dictionary;
                    h.alias = t->alias;
                    h.direction = direction;
                }
            } else {
                h.table = r->table;
                h.keys = r->keys;
            }
            r->hint_texts = oracle_hints(kind, h);
        }
        *table = r->table;
        return qdb_open_select_cursor(r, out, st);
    }
    case QDB_ACT_UPDATE: {
        auto *r = static_cast<QdbUpdateRequest *>(request);
        *table = r->table;
        return qdb_open_update_cursor(r, out, st);
    }
    case QDB_ACT_DELETE: {
        auto *r = static_cast<QdbDeleteRequest *>(request);
        *table = r->table;
        return qdb_open_delete_cursor(r, out, st);
    }
    default: {
        auto *r = static_cast<QdbInsertRequest *>(request);
        *table = r->cursor && r->cursor->table ? r->cursor->table->dictionary : nullptr;
        *attached = r->cursor ? r->cursor->table : nullptr;
        return qdb_open_insert_cursor(r, out, st);
    }
    }
}

void release_l2(OraL2 *l2)
{
    if (!l2)
        return;
    // The session gets the Oracle cursor back, on its free list or closed. The owner's
    // dbms_private is not cleared here; the callers do that.
    if (l2->ora && l2->session)
        close_ora_cursor(l2->session, l2->ora);
    delete l2->framework;
    delete l2;
}

int take_and_prepare(OraL2 *l2)
{
    l2->ora = open_ora_cursor(l2->session);
    if (!l2->ora)
        return -1;
    // The owner is set before the parse, so that from now on a take-over from the break list can
    // find whom to detach.
    l2->ora->owner = l2->owner;
    l2->ora->is_select = l2->owner->action == QDB_ACT_SELECT;
    if (oracle_prepare_cursor(l2) < 0) {
        // The error is kept aside because closing the cursor may set another one. The pointer is
        // then cleared so that release_l2 does not close the cursor a second time.
        int error = dbs_errno;
        close_ora_cursor(l2->session, l2->ora);
        l2->ora = nullptr;
        dbs_errno = error;
        return -1;
    }
    return 0;
}

// A SELECT of the table's first column with the statement's WHERE inputs,
// for update: executing it locks the rows an UPDATE or DELETE will touch.
int open_explicit_locking(QdbCursor *c, DbsTableDD *dd)
{
    if (!dd || dd->real_count < 1 || !dd->columns || !(c->plan & QDB_PLAN_INPUT1))
        return 0;   // only statements by key have inputs to share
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
    // The inputs are shared, not copied: the key values that the UPDATE or DELETE receives are the
    // ones the locking SELECT uses.
    q.keys = &c->input1;
    q.flags = QDB_SEL_ROW_LOCK;
    q.mal_id = c->mal_id;
    int kind = QDB_ACT_SELECT;
    QdbCursor *companion = nullptr;
    // Opens through the normal entry, which writes its text into sql_cmd too. The main statement
    // must already have been copied into OraL2 by then.
    if (oracle_open_cursor(&kind, &q, &companion) < 0)
        return -1;
    c->companion = companion;
    c->plan |= QDB_PLAN_LOCK_COMPANION;
    return 0;
}

}  // namespace

// ---------------------------------------------------------------- open

std::string ora_named_placeholders(std::string_view text)
{
    std::string named;
    // One letter more per placeholder: sized from the text, never a guess.
    size_t colons = 0;
    for (char ch : text)
        colons += ch == ':';
    named.reserve(text.size() + colons);
    // Follows text literals so that a colon inside quotes is left alone: "A = :1 AND B = ':x'"
    // becomes "A = :b1 AND B = ':x'". A doubled quote closes and reopens the literal, which leaves
    // the state right.
    char quote = 0;
    for (char ch : text) {
        named += ch;
        if (quote) {
            if (ch == quote)
                quote = 0;
        } else if (ch == '\'') {
            quote = ch;
        } else if (ch == ':') {
            named += 'b';
        }
    }
    return named;
}

int oracle_open_cursor(void *kind_arg, void *request, void *out_arg)
{
    int kind = kind_arg ? *static_cast<int *>(kind_arg) : 0;
    auto **out = static_cast<QdbCursor **>(out_arg);
    if (out)
        *out = nullptr;
    dbs_debug("\noracle_open_cursor ");
    // The output is cleared before this test, so a caller that ignores the result finds null and
    // not an old cursor.
    if (kind < QDB_ACT_SELECT || kind > QDB_ACT_DELETE || !request || !out)
        return dbs_exception(__FILE__, __LINE__, DBS_EXC_ILLEGAL | DBS_EXC_FLUSH, 1, DBS_ARG_INT, kind);
    if (!sql_cmd)
        return dbs_errno = DBS_ILLEGAL_STATE, -1;
    FrameworkBinds *framework = nullptr;
    if (qdb_is_framework_record(kind, request)) {
        framework = new (std::nothrow) FrameworkBinds{};
        if (!framework)
            return dbs_errno = DBS_MEMORY, -1;
    }
    QdbStatement st{};
    st.text = sql_cmd;
    st.capacity = ora_env.max_sql_buffer;
    // Starts from an empty text, as the buffer still holds the statement of the previous open.
    sql_cmd[0] = 0;
    QdbCursor *c = nullptr;
    DbsTableDD *table = nullptr;
    DbsAttachedTable *attached = nullptr;
    if (open_generic(kind, request, framework, &c, &st, &table, &attached) < 0 || !c) {
        delete framework;
        return -1;
    }
    OraSession *s = ora_session_of(c->session);
    auto *l2 = s ? new (std::nothrow) OraL2{} : nullptr;
    if (!l2) {
        delete framework;
        return dbs_errno = s ? DBS_MEMORY : DBS_ILLEGAL_STATE, -1;
    }
    l2->owner = c;
    l2->session = s;
    l2->table = table;
    l2->attached = attached;
    l2->framework = framework;
    // Falls back to the terminating zero when the generic layer gave no length.
    size_t length = st.length > 0 ? static_cast<size_t>(st.length) : std::strlen(st.text);
    std::string text(st.text, length);
    // Inputs and outputs are counted together: 200 inputs and 60 columns make 260, and the inputs
    // then go by name. by_name must be set before take_and_prepare, because it decides how they
    // are bound.
    int binds = c->input1.count + c->input2.count + c->output.count;
    if (binds > 255) {
        // Numbered placeholders past 255 go by name: ":b<n>".
        std::string named = ora_named_placeholders(text);
        text.swap(named);
        l2->by_name = true;
    }
    l2->text = std::move(text);
    c->dbms_private = l2;
    // The buffers must exist before take_and_prepare, which hands their addresses to Oracle.
    if (make_inputs(l2->in1, c->input1) < 0 || make_inputs(l2->in2, c->input2) < 0 ||
        make_outputs(l2->out, c->output) < 0 || take_and_prepare(l2) < 0) {
        int error = dbs_errno;
        release_l2(l2);
        c->dbms_private = nullptr;
        dbs_errno = error;
        return -1;
    }
    // Only framework updates and deletes get a locking companion, and only if the matching setting
    // is on.
    bool explicit_lock = framework && ((kind == QDB_ACT_UPDATE && check_init(ORA_LOCK_FOR_UPDATE)) ||
                                       (kind == QDB_ACT_DELETE && check_init(ORA_LOCK_FOR_DELETE)));
    if (explicit_lock && open_explicit_locking(c, table) < 0) {
        // The caller never sees this cursor: nothing of it may stay behind.
        int error = dbs_errno;
        release_l2(l2);
        c->dbms_private = nullptr;
        dbs_errno = error;
        return -1;
    }
    // Set last, after every step that can fail, since this bit is what lets the cursor be
    // executed, broken or closed.
    c->state |= QC_OPENED;
    dbs_debug("\noracle_open_cursor : id %#lx", reinterpret_cast<unsigned long>(c));
    *out = c;
    return 0;
}

// ---------------------------------------------------------------- execute

int oracle_exec_cursor(void *cursor_arg, void *mode_arg, void *rows_arg)
{
    auto *c = static_cast<QdbCursor *>(cursor_arg);
    int mode = mode_arg ? *static_cast<int *>(mode_arg) : 0;
    int32_t ignored = 0;
    int32_t *rows = rows_arg ? static_cast<int32_t *>(rows_arg) : &ignored;
    dbs_debug("\noracle_exec_cursor %#lx", reinterpret_cast<unsigned long>(c));
    if (!c || !(c->state & QC_OPENED))
        return internal("\nCursor not opened before execute.", "exec");
    OraL2 *l2 = l2_of(c);
    if (!l2)
        return internal(nullptr, "exec");
    // The values are read from the caller's bind tables at each execute, and before the companion
    // runs, because the companion shares input1.
    if (l2->framework) {
        qdb_take_framework_values(c->input1, l2->framework->where);
        qdb_take_framework_values(c->input2, l2->framework->values);
    }
    // The locking SELECT goes first, so the rows are locked before the change is tried. If it
    // fails, the main statement is not executed.
    if ((c->plan & QDB_PLAN_LOCK_COMPANION) && c->companion) {
        int none = 0;
        if (oracle_exec_cursor(c->companion, &none, nullptr) < 0)
            return -1;
    }
    if (c->state & QC_BROKEN) {
        if ((c->state & QC_DETACHED) || !l2->ora) {
            dbs_debug("\nCursor detached: re-opening.");
            if (take_and_prepare(l2) < 0) {
                dbs_debug("\nRe-open detached cursor failed.");
                return -1;
            }
            c->state &= ~QC_DETACHED;
        } else {
            // The cursor is still parsed and bound, so taking it off the list is enough and no
            // text goes to Oracle again.
            dbs_debug("\nTaking cursor from break list.");
            remove_cursor_from_break_list(l2->session, l2->ora);
        }
        c->state &= ~QC_BROKEN;
    } else if (c->state & QC_FETCHED) {
        // A new execute of a cursor whose set is still open.
        if (l2->ora->state & ORA_C_FETCH_PENDING) {
            // The rest of the old set is given up before the statement is executed again.
            ora_cancel_cursor(l2->ora, l2->session);
            l2->ora->state &= ~ORA_C_FETCH_PENDING;
        }
    }
    bool insert = c->action == QDB_ACT_INSERT;
    bool flush = (mode & DBS_SQLX_FLUSH_ONLY) != 0;
    int row = insert ? l2->current_row : 0;
    int iterations;
    bool execute = true;
    if (flush) {
        // A flush brings no new row: current_row is already the number of rows waiting, and with
        // none waiting there is nothing to execute.
        iterations = row;
        execute = row != 0;
    } else {
        // A SELECT executes with 0 iterations, as its rows come through the fetch. Otherwise the
        // row now being filled is counted too, hence row + 1.
        iterations = c->action == QDB_ACT_SELECT ? 0 : row + 1;
        if (c->plan & QDB_PLAN_INPUT2) {
            if (ora_fill_input(c->input2, l2->in2, row, 1) < 0)
                return -1;
            ora_log_input(l2->in2, row, 1, "DBMS Update Input");
            int array = std::max(c->input2.array_size, 1);
            // With an array of 3, rows 0 and 1 are kept and the call returns without touching the
            // database; row 2 fills the array and all 3 go in one execute. Without the buffer mode
            // the waiting rows and this one are sent at once.
            if (insert && (mode & 7) == DBS_SQLX_BUFFER && row < array - 1) {
                l2->current_row = row + 1;
                execute = false;
            }
        }
        if (c->plan & QDB_PLAN_INPUT1) {
            qdb_set_NULLs_on_inputs(c->binds, &c->input1);
            // WHERE inputs have one row, whatever the array size of the other list, and their
            // numbers follow those of input2.
            if (ora_fill_input(c->input1, l2->in1, 0, c->input2.count + 1) < 0)
                return -1;
            ora_log_input(l2->in1, 0, c->input2.count + 1, "DBMS Where Input");
        }
    }
    if (!execute) {
        dbs_debug(flush ? "\nNo rows in buffer." : "\nRow buffered for array insert.");
        return 0;
    }
    // Time-out of the statement kind; the cursor's deadline when nearer.
    int timeout = 0;
    if (c->action == QDB_ACT_SELECT) {
        if (OracleServerVersion[0] <= 8 && l2->text.find("FOR UPDATE") != std::string::npos)
            timeout = ora_env.timeout[ORA_TO_SELECT];
    } else {
        timeout = statement_timeout_value(c->action);
        if (timeout < 0)
            return -1;
    }
    // With this setting the table is locked before the rows go in. The lock routine's DBS_FLOCKED
    // is reported as DBS_LOCKED.
    if (insert && check_init(ORA_LOCK_BEFORE_INSERT) && l2->attached && lock_table_shared_update(l2->attached) < 0)
        return dbs_errno == DBS_FLOCKED ? (dbs_errno = DBS_LOCKED, -1) : -1;
    int timeout_error = DBS_LOCKED;
    if (c->timeout > 0) {
        int left = 0;
        if (qdb_seconds_left(c, &left) < 0)
            return -1;
        // The nearer limit wins and brings its own error code. With a statement limit of 30 and 12
        // seconds left, the call gets 12 and error 313; with 60 left it keeps 30 and DBS_LOCKED. A
        // timeout of 0 means no statement limit, so the deadline applies.
        if (timeout == 0 || timeout >= left) {
            timeout = left;
            timeout_error = 313;
        }
    }
    int offset = 0;
    int rc = 0;
    *rows = 0;
    while (true) {
        int32_t done = 0;
        rc = ora_multi_execute(l2->ora, l2->session, timeout, timeout_error, iterations - offset, offset, &done);
        l2->ora->state |= ORA_C_FETCH_PENDING;
        *rows += done;
        // Example with 5 rows, row 2 being a duplicate: done is 2, the offset becomes 3 and the
        // next call sends the 2 remaining rows. The row count adds up what each call managed.
        if (rc == 100 && insert && offset + done + 1 < iterations) {
            // A duplicate row: the rest of the array goes on without it.
            offset += done + 1;
            continue;
        }
        // A duplicate in the last row of a flush is not reported, since the caller handed that row
        // in earlier. Without a flush it is the row of this very call, so error 100 stands.
        if (rc == 100 && insert && iterations > 1 && offset + done + 1 == iterations && flush)
            rc = 0;
        break;
    }
    // Reset before the result is looked at, so a failed execute leaves no buffered rows behind to
    // be sent again.
    l2->current_row = 0;
    l2->rows_in_buffer = 0;
    if (rc) {
        dbs_errno = rc;
        if (rc > 1000) {
            log_fatal_sql_statement(last_parsed ? last_parsed : "");
            dbs_flush_message(__FILE__, __LINE__);
        } else if (log_info.length >= 0) {
            dbs_flush_message(__FILE__, __LINE__);
        }
        // Set again because writing the messages may have changed it.
        dbs_errno = rc;
        return -1;
    }
    // A new set begins: the end mark of the former one would otherwise stop the first fetch.
    c->state = (c->state | QC_EXECUTED) & ~(QC_FETCHED | QC_END_OF_SET);
    qdb_reset_iteration(c);
    return 0;
}

// ---------------------------------------------------------------- fetch

namespace {

int deliver(OraL2 *l2)
{
    QdbCursor *c = l2->owner;
    int rc = ora_fill_output(l2, l2->current_row);
    if (rc < 0)
        return -1;
    // A group function over no rows yields one row with a NULL. The caller sees this as an empty
    // set, error 110, and the end mark keeps a further fetch from asking the database.
    if (rc == 1) {
        c->state |= QC_END_OF_SET;
        dbs_errno = 110;
        dbs_debug("\nNull returned on group function -> ret error %d.", dbs_errno);
        dbs_log(DBSLOG_DBMS, "\nNull on group function: end of set.");
        return -1;
    }
    return 0;
}

}  // namespace

int oracle_fetch_cursor(void *cursor_arg, void *, void *)
{
    auto *c = static_cast<QdbCursor *>(cursor_arg);
    dbs_debug("\noracle_fetch_cursor %#lx", reinterpret_cast<unsigned long>(c));
    if (!c)
        return internal(nullptr, "fetch");
    int step = qdb_do_iteration_step(c, 1);
    if (step < 1)
        return step;
    OraL2 *l2 = l2_of(c);
    if (!(c->state & QC_EXECUTED) || !l2 || !l2->ora)
        return internal("\nCursor not executed before fetch.", "fetch");
    // With 10 rows in the buffer and row 3 delivered last, 6 are left. At row 9 none are left, and
    // the call goes on to the end mark or the next array.
    int left = l2->rows_in_buffer > 0 ? l2->rows_in_buffer - l2->current_row - 1 : 0;
    dbs_debug("\nRows left in buffer : %d.", left);
    if (left > 0) {
        dbs_debug("\nRow taken from buffer.");
        l2->current_row++;
        return deliver(l2);
    }
    // Tested after the buffer, because the end can be known while rows of the last array still
    // wait for delivery.
    if (c->state & QC_END_OF_SET) {
        dbs_debug("\nSet exhausted, no more rows to fetch.");
        dbs_log(DBSLOG_DBMS, "\nFetch : end of set.");
        dbs_errno = 110;
        int r = qdb_do_iteration_step(c, 2);
        return r < 1 ? r : -1;
    }
    int array = std::max<int>(c->output.array_size, 1);
    // Never asks for more rows than the buffers were made for, even if the output list has been
    // given a larger array size since the open.
    array = std::min<int>(array, l2->out.empty() ? array : static_cast<int>(l2->out[0].indicators.size()));
    dbs_debug("\nFetching %d rows from DBMS.", array);
    int timeout = 0;
    if (c->timeout > 0 && qdb_seconds_left(c, &timeout) < 0)
        return -1;
    // Clears codes and indicators of the previous array, so that the log of a failing fetch does
    // not show old errors as new ones.
    for (OraHostVar &v : l2->out) {
        std::fill(v.data.begin(), v.data.end(), 0);
        std::fill(v.rcodes.begin(), v.rcodes.end(), 0);
        std::fill(v.indicators.begin(), v.indicators.end(), 0);
    }
    // Goes in as the number of rows wanted and comes back as the number received.
    int32_t fetched = array;
    int rc = ora_multi_fetch(l2->ora, l2->session, timeout, &fetched);
    if (rc && rc != 110) {
        dbs_debug("\nMulti fetch failed: error %d.", rc);
        // The rows the failing fetch delivered, and the one it stopped at.
        int array_rows = l2->out.empty() ? 0 : static_cast<int>(l2->out[0].indicators.size());
        for (int r = 0; r <= fetched && r < array_rows; ++r)
            ora_log_fatal_output(l2->out, r);
        log_fatal_sql_statement(last_parsed ? last_parsed : "");
        if (log_info.length >= 0)
            dbs_flush_message(__FILE__, __LINE__);
        dbs_errno = rc;
        return -1;
    }
    // The end may come together with rows. With an array of 100 and 30 rows left, fetched is 30:
    // these are delivered one by one, and the mark then ends the set without another call. Nothing
    // is pending any more, so no cancel is needed later.
    if (rc == 110) {
        dbs_debug("\nDBMS set exhausted.");
        c->state |= QC_END_OF_SET;
        l2->ora->state &= ~ORA_C_FETCH_PENDING;
    }
    dbs_debug("\nFetched %d rows from DBMS.", fetched);
    c->state |= QC_FETCHED;
    l2->current_row = 0;
    l2->rows_in_buffer = fetched;
    // No row to deliver, which happens when the set is empty or its size is an exact multiple of
    // the array.
    if (fetched == 0) {
        dbs_log(DBSLOG_DBMS, "\nFetch : end of set.");
        dbs_errno = 110;
        int r = qdb_do_iteration_step(c, 2);
        return r < 1 ? r : -1;
    }
    dbs_errno = 0;
    return deliver(l2);
}

// ---------------------------------------------------------------- break and close

int oracle_break_cursor(void *cursor_arg, void *, void *)
{
    auto *c = static_cast<QdbCursor *>(cursor_arg);
    if (!c || !(c->state & QC_OPENED))
        return internal("\nCursor not opened before break.", "break");
    // A second break must not put the Oracle cursor on the list twice, which would spoil the
    // links.
    if (c->state & QC_BROKEN) {
        dbs_debug("\nCursor already in break status.");
        return 0;
    }
    if (c->companion && oracle_break_cursor(c->companion, nullptr, nullptr) < 0)
        return -1;
    if (qdb_break_iteration_cursors(c) < 0)
        return -1;
    OraL2 *l2 = l2_of(c);
    if (l2 && l2->ora) {
        // An open set is cancelled before the cursor is parked, as a parked cursor may be given to
        // another owner at any time. Code 110 is accepted, as it only says that the set had
        // already ended.
        if (l2->ora->state & ORA_C_FETCH_PENDING) {
            l2->ora->state &= ~ORA_C_FETCH_PENDING;
            int rc = ora_cancel_cursor(l2->ora, l2->session);
            if (rc && rc != 110) {
                dbs_mesg("\nBreak cursor failed: dbs_errno %d.", rc);
                log_fatal_sql_statement(l2->text.c_str());
                dbs_flush_message(__FILE__, __LINE__);
                dbs_errno = rc;
                return -1;
            }
        }
        put_cursor_in_break_list(l2->session, l2->ora);
        // Rows still in the buffers are dropped, fetched ones as well as those waiting for an
        // array insert.
        l2->rows_in_buffer = l2->current_row = 0;
    }
    c->state |= QC_BROKEN;
    // Without QC_EXECUTED a fetch is refused until the next execute, which also takes the Oracle
    // cursor back or parses anew.
    c->state &= ~(QC_EXECUTED | QC_FETCHED | QC_END_OF_SET);
    return 0;
}

int oracle_close_cursor(void *cursor_arg, void *, void *)
{
    auto *c = static_cast<QdbCursor *>(cursor_arg);
    if (!c || !(c->state & QC_OPENED))
        return internal("\nCursor not opened before close.", "close");
    // The companion was opened by this layer and is unknown to the caller, so it is closed here.
    if (c->companion) {
        if (oracle_close_cursor(c->companion, nullptr, nullptr) < 0)
            return -1;
        c->companion = nullptr;
    }
    if (qdb_close_iteration_cursors(c) < 0)
        return -1;
    if (OraL2 *l2 = l2_of(c)) {
        // The Oracle cursor of a detached cursor serves another owner by now and must not be given
        // back through this one.
        if (c->state & QC_DETACHED)
            l2->ora = nullptr;
        release_l2(l2);
    }
    c->dbms_private = nullptr;
    c->state |= QC_DETACHED;
    // Makes a second close fail with an exception instead of releasing the state twice.
    c->state &= ~QC_OPENED;
    return 0;
}

int ora_close_free_cursors(OraSession *s)
{
    int result = 0;
    // Cursors parked in the break list belong to QdbCursors that the
    // framework closes itself; only the idle ones go here.
    while (OraCursor *c = s->free_list) {
        // Taken off the list before it is closed, so the list stays whole if the close fails. A
        // failure is remembered but does not stop the loop, so the other idle cursors are closed
        // too.
        s->free_list = c->next_free;
        --s->free_count;
        if (ora_close_cursor(c, s) != 0)
            result = -1;
        std::free(c);
    }
    return result;
}

void ora_set_sql_properties(DbsServer *server)
{
    QdbSqlProperties &p = qdb_sql_properties;
    p.placeholder = nullptr;
    p.concat_operator = "||";
    p.sql_capabilities = static_cast<uint32_t>(server->properties.level_bits);
    p.capability2 = ora_server.capability[1];
    // The capability bit is withdrawn together with the setting, so that the generic layer does
    // not count on array inserts the server part has switched off.
    if (!ora_server.array_insert)
        p.capability2 &= static_cast<uint8_t>(~QDB_CAP_ARRAY_INSERT);
    p.capability3 = ora_server.capability[2];
    p.indicator_size = ora_server.indicator_size;
    p.length_size = 0;
    p.array_fetch = ora_server.array_fetch;
    p.array_insert = ora_server.array_insert;
    // Kept between 1 and 1000: a setting of 0 gives 1, one of 5000 gives 1000.
    p.default_array_size = static_cast<int16_t>(std::clamp(ora_server.array_fetch, 1, 1000));
    p.max_array_insert = std::max(ora_server.max_array_insert, 1);
    p.max_tables_joined = ora_server.max_tables_joined;
    p.dyadic_cast = 0;
    p.key_encoding = server->properties.key_encoding;
    p.max_sql_buffer = ora_env.max_sql_buffer;
    p.get_idxopt_info = get_idxopt_info;
    // No date is the database's first day, before 1 January 0001 (day 1).
    p.first_day = 1;
    p.last_day = DATE_MAX;
}
