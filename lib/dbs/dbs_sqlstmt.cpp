// Framework SQL statements (see dbs_sqlstmt.h): opened once when they enter
// an attached table's cache, then executed, fetched and broken many times,
// and closed when they fall out of the cache or the session closes.
//
// Invariants:
//  - a table's cache holds at most five statements, most recently used
//    first; the one dropped for a sixth is the least recently used;
//  - a statement's where and value entries point into the caller's packed
//    buffers, one column after the other in bind order; the addresses are
//    only rewritten when the caller passes another buffer;
//  - before the insert statement that holds buffered rows is dropped, its
//    rows are flushed.
#include "lib/dbs/dbs_sqlstmt.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "headers/vse_assert.h"
#include "lib/al_1/log.h"
#include "lib/al_1/mal.h"
#include "lib/dbs/dbs_dict.h"
#include "lib/dbs/dbs_mesg.h"

namespace {

// Every state error in this file leaves through here. dbs_errno is assigned last, so whatever the
// message calls do to it, the caller finds DBS_ILLEGAL_STATE beside the -1.
int sql_internal(const char *file, int line, const char *diagnostic)
{
    dbs_exception(file, line, DBS_EXC_ILLEGAL, 0);
    dbs_mesg("%s", diagnostic);
    dbs_flush_message(file, line);
    return dbs_errno = DBS_ILLEGAL_STATE, -1;
}

// Clears the caller's pointer as well. sql_close_statement and sql_free_statement both free the
// same three tables, and the null makes the second pass harmless.
void sql_free_table(DbsBindTable *&t)
{
    if (!t)
        return;
    std::free(t->entries);
    std::free(t);
    t = nullptr;
}

// Copies the array of pointers, not the columns, which must outlive the statement. Null comes back
// both for an empty list and when memory runs out, so get_sql_stmt tells the two apart by the
// count.
DbsColumn **sql_copy_columns(DbsColumn *const *columns, int count)
{
    if (count <= 0)
        return nullptr;
    auto *out = static_cast<DbsColumn **>(std::calloc(size_t(count), sizeof(DbsColumn *)));
    if (out)
        std::memcpy(out, columns, size_t(count) * sizeof(DbsColumn *));
    return out;
}

// Releases memory only and never touches the cursor: a statement that was opened has to go through
// sql_close_statement first. The bind tables may already be null by then.
void sql_free_statement(DbsSqlStatement *s)
{
    sql_free_table(s->output);
    sql_free_table(s->where);
    sql_free_table(s->values);
    std::free(s->where_columns);
    std::free(s->set_columns);
    std::free(s->select_columns);
    // An id of zero or below means nothing was reserved for this statement.
    if (s->memory_id > 0)
        mal_free_id(s->memory_id);
    std::free(s);
}

// The columns a bind table covers: the given ones, all real DBMS columns,
// or only the first of them.
int sql_bind_columns(DbsAttachedTable *t, DbsColumn *const *given, int count, bool take_given, bool first_only,
                     std::vector<DbsColumn *> &out)
{
    // A null list is accepted only with a count of 0, where assign gets an empty range.
    if (take_given) {
        if (!given && count > 0)
            return -1;
        out.assign(given, given + count);
        return 0;
    }
    DbsTableDD *dd = t->dictionary;
    // The minimum covers a dictionary without real columns: asking for the first of none gives an
    // empty list, not an access past the array.
    int n = first_only ? std::min<int>(1, dd->real_count) : dd->real_count;
    out.clear();
    for (int i = 0; i < n; ++i)
        out.push_back(&dd->columns[i]);
    return 0;
}

// Lays out the entries' data addresses from a packed buffer.
template <typename Entry> void sql_lay_out(DbsBindTable *t, const unsigned char *buffer)
{
    // Entry sizes are added up in bind order, so columns of 4, 10 and 2 bytes get buffer, buffer +
    // 4 and buffer + 14. The packed buffer has to follow the order of the bind table.
    if (!t || t->count == 0)
        return;
    auto *e = static_cast<Entry *>(t->entries);
    // The first address stands for all of them, as the column sizes behind the offsets stay the
    // same. A caller that refills one buffer therefore skips the loop.
    if (e[0].data == buffer)
        return;
    const unsigned char *at = buffer;
    // With a null buffer every address becomes null, so none is left pointing into an earlier
    // caller's memory. flush_insert_buffer relies on this when it executes without values.
    for (int i = 0; i < t->count; ++i) {
        e[i].data = const_cast<unsigned char *>(at);
        if (at)
            at += e[i].column->size;
    }
}

}  // namespace

// Compares column pointers, not names, and ignores their order. Equal counts plus every column of
// a found in b mean equal sets only while a names no column twice. Returns 0 for equal and -1 for
// different, without setting dbs_errno.
int different_cols(DbsColumn *const *a, int a_count, DbsColumn *const *b, int b_count)
{
    if (a_count != b_count)
        return -1;
    for (int i = 0; i < a_count; ++i) {
        bool found = false;
        for (int k = 0; k < b_count && !found; ++k)
            found = a[i] == b[k];
        if (!found)
            return -1;
    }
    return 0;
}

// Builds the table for values or for a where part, depending on the bits the caller leaves in
// flags. Data addresses stay null until sql_exec_statement lays them out. On success the caller
// owns the table; on failure the result is null.
int mk_input_bind_table(DbsAttachedTable *t, DbsColumn *const *columns, int count, int32_t flags,
                        DbsBindTable **result)
{
    *result = nullptr;
    bool given = flags & (DBS_SQLF_SET_COLS | DBS_SQLF_WHERE_COLS);
    bool all = flags & (DBS_SQLF_ALL_VALUES | DBS_SQLF_WHERE_ALL);
    // DBS_SQLF_ADD alone ends here: it says how values are applied, not which columns they belong
    // to. If a given list and all columns are both asked for, the given list wins.
    if (!given && !all) {
        dbs_exception(__FILE__, __LINE__, DBS_EXC_ILLEGAL | DBS_EXC_FLUSH, 1, DBS_ARG_HEX, unsigned(flags));
        return -1;
    }
    std::vector<DbsColumn *> cols;
    if (sql_bind_columns(t, columns, count, given, false, cols) < 0)
        return dbs_errno = DBS_ILLEGAL_ARGUMENT, -1;
    auto *table = static_cast<DbsBindTable *>(std::calloc(1, sizeof(DbsBindTable)));
    // One entry more than needed, since calloc of zero elements may return null and an empty
    // column list would then look like a lack of memory.
    auto *entries = static_cast<DbsInputBind *>(std::calloc(cols.size() + 1, sizeof(DbsInputBind)));
    if (!table || !entries) {
        std::free(table);
        std::free(entries);
        return dbs_errno = DBS_MEMORY, -1;
    }
    for (size_t i = 0; i < cols.size(); ++i) {
        // The where part is built with flags masked to 0x18, which drops DBS_SQLF_ADD, so its
        // entries get 1 and only value entries can get 17.
        entries[i].operation = (flags & DBS_SQLF_ADD) ? 17 : 1;
        entries[i].column = cols[i];
    }
    table->entries = entries;
    table->count = int32_t(cols.size());
    *result = table;
    return 0;
}

// Without DBS_SQLF_SELECT_COLS or DBS_SQLF_SELECT_FIRST it covers all real columns, so
// DBS_SQLF_SELECT_ALL needs no test. The extra entry and the ownership follow mk_input_bind_table.
int mk_output_bind_table(DbsAttachedTable *t, DbsColumn *const *columns, int count, int32_t flags,
                         DbsBindTable **result)
{
    *result = nullptr;
    std::vector<DbsColumn *> cols;
    if (sql_bind_columns(t, columns, count, flags & DBS_SQLF_SELECT_COLS, flags & DBS_SQLF_SELECT_FIRST, cols) < 0)
        return dbs_errno = DBS_ILLEGAL_ARGUMENT, -1;
    auto *table = static_cast<DbsBindTable *>(std::calloc(1, sizeof(DbsBindTable)));
    auto *entries = static_cast<DbsOutputBind *>(std::calloc(cols.size() + 1, sizeof(DbsOutputBind)));
    if (!table || !entries) {
        std::free(table);
        std::free(entries);
        return dbs_errno = DBS_MEMORY, -1;
    }
    for (size_t i = 0; i < cols.size(); ++i) {
        entries[i].column = cols[i];
        entries[i].kind = 9;
    }
    table->entries = entries;
    table->count = int32_t(cols.size());
    *result = table;
    return 0;
}

// Checks the statement, builds the bind tables its kind needs, and passes them to the DBMS layer
// in an open record. The statement keeps the tables only if the cursor opens; after any failure it
// holds none and can go straight to sql_free_statement.
int sql_open_statement(DbsAttachedTable *t, DbsSqlStatement *s)
{
    const DriverFunctionTable &f = dbs_server->functions;
    // The four operations a statement can't do without. break_sql_cursor is left out because
    // sql_break_statement manages without it.
    if (!f.open_sql_cursor || !f.exec_sql_cursor || !f.fetch_sql_cursor || !f.close_sql_cursor) {
        dbs_exception(__FILE__, __LINE__, DBS_EXC_ILLEGAL | DBS_EXC_FLUSH, 4, DBS_ARG_PTR,
                      reinterpret_cast<void *>(f.open_sql_cursor), DBS_ARG_PTR,
                      reinterpret_cast<void *>(f.exec_sql_cursor), DBS_ARG_PTR,
                      reinterpret_cast<void *>(f.fetch_sql_cursor), DBS_ARG_PTR,
                      reinterpret_cast<void *>(f.close_sql_cursor));
        return -1;
    }
    if (s->state & DBS_SQLS_OPENED)
        return sql_internal(__FILE__, __LINE__, "\nStatement already opened.");
    int32_t fl = s->flags;
    bool value_part = fl & (DBS_SQLF_SET_COLS | DBS_SQLF_ALL_VALUES | DBS_SQLF_ADD);
    // Each flag that promises a column list needs a count above zero, and an insert or update
    // needs a value part. The cache never fills select_columns, so a cached select with
    // DBS_SQLF_SELECT_COLS is refused here.
    if (s->kind < DBS_SQL_SELECT || s->kind > DBS_SQL_DELETE || ((fl & DBS_SQLF_WHERE_COLS) && !s->where_count) ||
        ((fl & DBS_SQLF_SET_COLS) && !s->set_count) || ((fl & DBS_SQLF_SELECT_COLS) && !s->select_count) ||
        ((s->kind == DBS_SQL_INSERT || s->kind == DBS_SQL_UPDATE) && !value_part)) {
        dbs_exception(__FILE__, __LINE__, DBS_EXC_ILLEGAL | DBS_EXC_FLUSH, 5, DBS_ARG_INT, s->kind, DBS_ARG_HEX,
                      unsigned(fl), DBS_ARG_INT, s->where_count, DBS_ARG_INT, s->set_count, DBS_ARG_INT,
                      s->select_count);
        return -1;
    }
    DbsBindTable *output = nullptr, *values = nullptr, *where = nullptr;
    // Captures by reference, so it frees whatever has been built when it is called; tables not yet
    // made are still null and skipped.
    auto fail = [&] {
        sql_free_table(output);
        sql_free_table(values);
        sql_free_table(where);
        return -1;
    };
    if (s->kind == DBS_SQL_SELECT) {
        // The mask 0x2E0 keeps the three column choices (0x20, 0x40, 0x80) and the marker bit
        // 0x200.
        if (mk_output_bind_table(t, s->select_columns, s->select_count, fl & 0x2E0, &output) < 0)
            return fail();
        output->marker = (fl & DBS_SQLF_MARKER) ? 1 : 0;
    } else if (value_part) {
        if (mk_input_bind_table(t, s->set_columns, s->set_count, fl & 0x7, &values) < 0)
            return fail();
        values->marker = s->kind == DBS_SQL_INSERT ? 0 : 1;
    }
    if (fl & (DBS_SQLF_WHERE_COLS | DBS_SQLF_WHERE_ALL)) {
        if (mk_input_bind_table(t, s->where_columns, s->where_count, fl & 0x18, &where) < 0)
            return fail();
        where->marker = 1;
    }
    // The layer reads only the fields of its kind; the rest stays zero.
    DbsSqlOpenRecord record;
    // Clears the whole union, so the bytes beyond a smaller record, such as the insert's, are zero
    // too.
    std::memset(&record, 0, sizeof record);
    switch (s->kind) {
    case DBS_SQL_SELECT:
        record.select = DbsSqlSelectRecord{};
        record.select.session = t->session;
        record.select.output = output;
        record.select.dictionary = t->dictionary;
        record.select.session_again = t->session;
        record.select.where = where;
        // 130 already contains the bit of 2, so a statement with both flags still gets 130.
        record.select.option = ((fl & DBS_SQLF_REF_LOCK) ? 130 : 0) | ((fl & DBS_SQLF_FOR_UPDATE) ? 2 : 0);
        record.select.memory_id = s->memory_id;
        break;
    case DBS_SQL_INSERT:
        record.insert = DbsSqlInsertRecord{};
        record.insert.table = t;
        record.insert.values = values;
        record.insert.memory_id = s->memory_id;
        break;
    case DBS_SQL_UPDATE:
        record.update = DbsSqlUpdateRecord{};
        record.update.dictionary = t->dictionary;
        record.update.session = t->session;
        record.update.table = t;
        record.update.values = values;
        record.update.where = where;
        record.update.memory_id = s->memory_id;
        break;
    // The range check above leaves only DBS_SQL_DELETE for this branch.
    default:
        record.remove = DbsSqlDeleteRecord{};
        record.remove.dictionary = t->dictionary;
        record.remove.session = t->session;
        record.remove.table = t;
        record.remove.where = where;
        record.remove.memory_id = s->memory_id;
        break;
    }
    s->output = output;
    s->values = values;
    s->where = where;
    void *cursor_id = nullptr;
    if (dbs_sql_open_cursor(s->kind, &record, &cursor_id) < 0) {
        // fail() is about to free these tables. Left in the statement, they would be freed a
        // second time by sql_free_statement.
        s->output = s->values = s->where = nullptr;
        if (!dbs_errno)
            dbs_errno = DBS_ILLEGAL_STATE;
        return fail();
    }
    s->cursor_id = cursor_id;
    s->state |= DBS_SQLS_OPENED;
    return 0;
}

// Points the bind entries at the caller's buffers and runs the cursor. Both buffers must stay
// valid during the call, and a later call with the same addresses reads their new contents.
int sql_exec_statement(DbsSqlStatement *s, const unsigned char *where_values, const unsigned char *values,
                       int32_t mode)
{
    if (!s || !(s->state & DBS_SQLS_OPENED))
        return sql_internal(__FILE__, __LINE__, "\nStatement not opened before execute.");
    sql_lay_out<DbsInputBind>(s->where, where_values);
    sql_lay_out<DbsInputBind>(s->values, values);
    int32_t processed = 0;
    if (dbs_sql_exec_cursor(s->cursor_id, &mode, &processed) < 0) {
        if (!dbs_errno)
            dbs_errno = DBS_ILLEGAL_STATE;
        return -1;
    }
    // Clearing DBS_SQLS_BROKEN matters for reuse: otherwise the next sql_break_statement would
    // return at once and leave the new execution unbroken.
    s->state = (s->state | DBS_SQLS_EXECUTED) & ~(DBS_SQLS_FETCHED | DBS_SQLS_BROKEN);
    // An update or delete that ran but touched no row is reported as 111. Buffered modes are
    // exempt, and mode is read after the call, which received its address.
    if ((s->kind == DBS_SQL_UPDATE || s->kind == DBS_SQL_DELETE) && processed == 0 && mode == DBS_SQLX_NORMAL)
        return dbs_errno = 111, -1;
    return 0;
}

// The buffer must hold dbs_output_size bytes, and dbs_unpack_output then spreads them over the
// row. Each call fetches into the given buffer, which may change between calls.
int sql_fetch_statement(DbsSqlStatement *s, unsigned char *output)
{
    if (!s || !(s->state & DBS_SQLS_EXECUTED))
        return sql_internal(__FILE__, __LINE__, "\nStatement not executed before fetch.");
    sql_lay_out<DbsOutputBind>(s->output, output);
    if (dbs_sql_fetch_cursor(s->cursor_id) < 0) {
        if (!dbs_errno)
            dbs_errno = DBS_ILLEGAL_STATE;
        return -1;
    }
    s->state |= DBS_SQLS_FETCHED;
    return 0;
}

// Ends the current execution but keeps the cursor open, so the statement can stay cached and be
// executed again. A repeated break does nothing, and a layer without the operation only gets the
// state bit.
int sql_break_statement(DbsSqlStatement *s)
{
    if (!s || !(s->state & DBS_SQLS_OPENED))
        return sql_internal(__FILE__, __LINE__, "\nStatement not opened before break.");
    if (s->state & DBS_SQLS_BROKEN)
        return 0;
    if (dbs_server->functions.break_sql_cursor && dbs_sql_break_cursor(s->cursor_id) < 0)
        return -1;
    s->state |= DBS_SQLS_BROKEN;
    return 0;
}

int sql_close_statement(DbsSqlStatement *s)
{
    if (!s || !(s->state & DBS_SQLS_OPENED))
        return sql_internal(__FILE__, __LINE__, "\nStatement not opened before close.");
    if (dbs_sql_close_cursor(s->cursor_id) < 0)
        return -1;
    // The cursor was opened with pointers to these tables, so they go only after it has closed. If
    // closing fails, the tables and the opened state stay.
    sql_free_table(s->where);
    sql_free_table(s->values);
    sql_free_table(s->output);
    s->state &= ~(DBS_SQLS_OPENED | DBS_SQLS_EXECUTED | DBS_SQLS_FETCHED);
    return 0;
}

// Executes the insert nearest the head of the list with no values, in flush-only mode. It neither
// tests nor clears DBS_SQL_INSERT_PENDING: its callers do both beforehand. No insert in the cache
// counts as success.
int flush_insert_buffer(DbsAttachedTable *t)
{
    for (DbsSqlStatement *s = t->statements; s; s = s->next)
        if (s->kind == DBS_SQL_INSERT) {
            int rc = sql_exec_statement(s, nullptr, nullptr, DBS_SQLX_FLUSH_ONLY);
            // The rows are sent: the statement is given back until the next insert.
            int32_t keep = dbs_errno;
            // The break runs even after a failed flush, but its own failure counts only if the
            // flush worked. Otherwise the flush's error code is put back, as that is what the
            // caller has to see.
            if (sql_break_statement(s) < 0 && rc >= 0)
                return -1;
            dbs_errno = keep;
            return rc;
        }
    return 0;
}

// Returns an open statement of the wanted shape, from the cache or newly made, and moves it to the
// head. The cache keeps ownership: the pointer is good only until later calls push the statement
// out.
DbsSqlStatement *get_sql_stmt(DbsAttachedTable *t, DbsColumn *const *where, int where_count, DbsColumn *const *set,
                              int set_count, int kind, int32_t flags)
{
    DbsSqlStatement **link = &t->statements;
    for (DbsSqlStatement *s = t->statements; s; link = &s->next, s = s->next) {
        if (s->kind != kind || s->flags != flags)
            continue;
        bool match = false;
        // Selects and inserts are told apart by kind and flags alone. As different_cols ignores
        // order, a reused update may list its columns in another order than the caller's; values
        // must be packed in the order of its own set_columns.
        switch (kind) {
        case DBS_SQL_SELECT: case DBS_SQL_INSERT: match = true; break;
        case DBS_SQL_UPDATE:
            match = (flags & DBS_SQLF_ADD) || different_cols(s->set_columns, s->set_count, set, set_count) == 0;
            break;
        case DBS_SQL_DELETE:
            match = !(flags & DBS_SQLF_MATCH_WHERE) ||
                    different_cols(s->where_columns, s->where_count, where, where_count) == 0;
            break;
        default: break;
        }
        if (!match)
            continue;
        *link = s->next;
        // Unlinking came first, so this also works for the statement already at the head: it is
        // taken off and put back.
        s->next = t->statements;
        t->statements = s;
        return s;
    }
    auto *s = static_cast<DbsSqlStatement *>(std::calloc(1, sizeof(DbsSqlStatement)));
    if (!s) {
        dbs_errno = DBS_MEMORY;
        return nullptr;
    }
    s->memory_id = mal_reserve_id(0, 1024);
    s->where_columns = sql_copy_columns(where, where_count);
    s->set_columns = sql_copy_columns(set, set_count);
    if ((where_count > 0 && !s->where_columns) || (set_count > 0 && !s->set_columns)) {
        sql_free_statement(s);
        dbs_errno = DBS_MEMORY;
        return nullptr;
    }
    s->where_count = where_count > 0 ? where_count : 0;
    s->set_count = set_count > 0 ? set_count : 0;
    s->kind = kind;
    s->flags = flags;
    // The new cursor opens before an old one is dropped, so a failure here leaves the cache as it
    // was. For a moment a full cache has six open cursors.
    if (sql_open_statement(t, s) < 0) {
        sql_free_statement(s);
        return nullptr;
    }
    // In a full cache one statement leaves and one enters, so the count stays at five and only the
    // other branch raises it.
    if (t->statement_count >= DBS_SQL_CACHE_MAX) {
        DbsSqlStatement **last = &t->statements;
        while (*last && (*last)->next)
            last = &(*last)->next;
        DbsSqlStatement *drop = *last;
        if (!drop) {
            log_mesg(__FILE__, __LINE__, "SQL statement", 0, "Statement not found in list");
            sql_close_statement(s);
            sql_free_statement(s);
            dbs_errno = DBS_ILLEGAL_STATE;
            return nullptr;
        }
        // The statement to drop may be the insert holding the rows, and flushing needs it still
        // linked. The mark is cleared first, so a failed flush isn't tried again; the new
        // statement is then given up and the old ones stay.
        if (t->sql_state & DBS_SQL_INSERT_PENDING) {
            t->sql_state &= ~DBS_SQL_INSERT_PENDING;
            if (flush_insert_buffer(t) < 0) {
                sql_close_statement(s);
                sql_free_statement(s);
                return nullptr;
            }
        }
        *last = nullptr;
        sql_close_statement(drop);
        sql_free_statement(drop);
    } else {
        ++t->statement_count;
    }
    s->next = t->statements;
    t->statements = s;
    VSE_ASSERT(t->statement_count <= DBS_SQL_CACHE_MAX);
    return s;
}

// Flushing comes first because it needs the cached insert. After an error the loop still goes on
// to the end, so the list is empty and every statement freed even when -1 is returned.
int dbs_close_statements(DbsAttachedTable *t)
{
    int rc = 0;
    if (t->sql_state & DBS_SQL_INSERT_PENDING) {
        t->sql_state &= ~DBS_SQL_INSERT_PENDING;
        rc = flush_insert_buffer(t);
    }
    while (DbsSqlStatement *s = t->statements) {
        t->statements = s->next;
        if (sql_close_statement(s) < 0)
            rc = -1;
        sql_free_statement(s);
    }
    t->statement_count = 0;
    return rc;
}

// Builds the image sql_lay_out expects. Columns of 4 bytes at offset 0 and 2 bytes at offset 8
// land at bytes 0 and 4. The spare byte keeps the buffer's address non-null when there are no
// columns.
std::vector<unsigned char> dbs_pack_columns(DbsColumn *const *columns, int count, const unsigned char *row)
{
    size_t size = 0;
    for (int i = 0; i < count; ++i)
        size += columns[i]->size;
    std::vector<unsigned char> out(size + 1, 0);
    unsigned char *at = out.data();
    for (int i = 0; i < count; ++i) {
        std::memcpy(at, row + columns[i]->offset, columns[i]->size);
        at += columns[i]->size;
    }
    return out;
}

// Gives 0 for a statement without an output table, which is any kind but an open select.
size_t dbs_output_size(const DbsSqlStatement *s)
{
    size_t size = 0;
    if (!s || !s->output)
        return 0;
    auto *e = static_cast<const DbsOutputBind *>(s->output->entries);
    for (int i = 0; i < s->output->count; ++i)
        size += e[i].column->size;
    return size;
}

// The reverse of packing, in the order of the output table. Row bytes outside the bound columns
// keep their contents, so the caller must prepare them if it needs them defined.
void dbs_unpack_output(const DbsSqlStatement *s, const unsigned char *packed, unsigned char *row)
{
    if (!s || !s->output)
        return;
    auto *e = static_cast<const DbsOutputBind *>(s->output->entries);
    for (int i = 0; i < s->output->count; ++i) {
        std::memcpy(row + e[i].column->offset, packed, e[i].column->size);
        packed += e[i].column->size;
    }
}

// Costs nothing when no rows wait, and accepts a null table, so it can be called without a check.
// The mark goes before the flush, whose failure is returned but not retried later.
int dbs_flush_pending_insert(DbsAttachedTable *t)
{
    if (!t || !(t->sql_state & DBS_SQL_INSERT_PENDING))
        return 0;
    t->sql_state &= ~DBS_SQL_INSERT_PENDING;
    return flush_insert_buffer(t);
}
