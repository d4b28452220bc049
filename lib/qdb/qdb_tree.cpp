// SQL statement text generation: the statement writers (SELECT, DELETE,
// UPDATE, INSERT), the FROM clause with its outer-join trees, select
// items and bind placeholders. The conditions are in qdb_cond.cpp.
#include "lib/qdb/qdb_tree.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "lib/al_1/mal.h"
#include "lib/dbs/dbs.h"
#include "lib/dbs/dbs_dict.h"
#include "lib/dbs/dbs_log.h"
#include "lib/dbs/dbs_mesg.h"
#include "lib/qdb/qdb_driver.h"
#include "lib/qdb/qdb_internal.h"
#include "lib/qp/qp_view.h"

// ---------------------------------------------------------------- text

bool qdb_append(SqlTextBuilder *b, const char *text)
{
    // Overflow is sticky: once one piece did not fit, later appends do nothing. The writers can
    // therefore ignore the results of their appends and test b->overflow once, when the statement
    // is complete.
    if (b->overflow)
        return false;
    size_t n = std::strlen(text);
    // The extra 1 is the closing zero byte. With a capacity of 10 and pos 6, a text of 3
    // characters just fits (6+3+1), while one of 4 sets overflow and leaves the text as it was.
    if (b->pos + n + 1 > b->capacity) {
        b->overflow = true;
        return false;
    }
    std::memcpy(b->text + b->pos, text, n + 1);
    b->pos += n;
    return true;
}

// The formatted counterpart of qdb_append, with the same sticky overflow. It prints straight into
// the free end of the buffer instead of through a temporary one, so a piece that is too long has
// to be taken back afterwards.
bool qdb_appendf(SqlTextBuilder *b, const char *format, ...)
{
    if (b->overflow)
        return false;
    va_list ap;
    va_start(ap, format);
    size_t room = b->capacity - b->pos;
    int n = std::vsnprintf(b->text + b->pos, room, format, ap);
    va_end(ap);
    // vsnprintf returns the length the whole piece needs, even when it wrote only a part. Setting
    // the zero byte back at pos removes that part, so the text ends after the last complete piece.
    if (n < 0 || static_cast<size_t>(n) + 1 > room) {
        b->text[b->pos] = 0;
        b->overflow = true;
        return false;
    }
    b->pos += static_cast<size_t>(n);
    return true;
}

// Copies text up to end, which is one past the last byte of the buffer, and returns the position
// of the closing zero byte so that calls can be chained. A text that is too long is cut silently,
// unlike in qdb_append, and at position == end nothing is written.
char *sappend(char *position, const char *end, const char *text)
{
    while (*text && position + 1 < end)
        *position++ = *text++;
    if (position < end)
        *position = 0;
    return position;
}

// Shortens the text to an earlier position. A position beyond the present end is ignored, as the
// bytes there are not part of the text. The overflow mark stays set: cutting does not bring back a
// piece that was refused.
void qdb_cut(SqlTextBuilder *b, size_t position)
{
    if (position <= b->pos) {
        b->pos = position;
        b->text[position] = 0;
    }
}

// Removes a final separator of n bytes when the text ends with it.
static void drop_tail(SqlTextBuilder *b, const char *tail)
{
    size_t n = std::strlen(tail);
    if (!b->overflow && b->pos >= n && std::memcmp(b->text + b->pos - n, tail, n) == 0)
        qdb_cut(b, b->pos - n);
}

// The physical name wins over the dictionary's table name when there is one. No dictionary gives
// an empty text, so callers can pass the result to a format without a test.
const char *qdb_table_name(const DbsTableDD *dd)
{
    if (!dd)
        return "";
    return dd->physical_name ? dd->physical_name : dd->table;
}

// A query table without a dictionary entry is written under the name it carries itself.
const char *qdb_query_table_name(const QpsTable *t)
{
    return t->dictionary ? qdb_table_name(t->dictionary) : t->name;
}

// An empty dbms_name counts as absent, just like a null one, and the dictionary's column name is
// used instead.
const char *qdb_column_name(const DbsColumn *c)
{
    return c->dbms_name && c->dbms_name[0] ? c->dbms_name : c->name;
}

// Goes to the dictionary column when the query column has one, so that its DBMS name is used.
// Otherwise the query column's own name serves, and the result is never null.
const char *qdb_qps_column_name(const QpsColumn *c)
{
    if (c->column)
        return qdb_column_name(c->column);
    return c->name ? c->name : "";
}

// Adds to the fixed trace buffer of the builder, which is separate from the SQL text and feeds the
// debug log only. A full trace therefore does not set overflow or fail the statement.
void qdb_oj_trace(SqlTextBuilder *b, const char *text)
{
    size_t room = sizeof b->oj_trace - b->oj_trace_pos;
    size_t n = std::strlen(text);
    if (room <= 1)
        return;
    if (n > room - 1)
        n = room - 1;   // the trace is cut, never written past
    std::memcpy(b->oj_trace + b->oj_trace_pos, text, n);
    b->oj_trace_pos += n;
    b->oj_trace[b->oj_trace_pos] = 0;
}

int qdb_fail(int line, const char *format, ...)
{
    // A negative length means that no message block is open. An open block is continued, so the
    // messages of nested failures end up together in one block.
    if (log_info.length < 0)
        dbs_new_message(QDB_TREE_SOURCE, line, "SQL generation");
    va_list ap;
    va_start(ap, format);
    char text[512];
    std::vsnprintf(text, sizeof text, format, ap);
    va_end(ap);
    // The finished text is passed as an argument and not as the format, since a percent sign in it
    // would otherwise be read as a conversion.
    dbs_mesg("%s", text);
    // The first error is kept: a more precise code set deeper down is not replaced by the general
    // one.
    if (!dbs_errno)
        dbs_errno = DBS_ILLEGAL_STATE;
    return -1;
}

// Used by the statement writers at the point where a clause has failed: the message joins whatever
// the condition writer left in the block, and the flush then sends it all out together.
int qdb_flush_fail(int line, const char *text)
{
    qdb_fail(line, "%s", text);
    dbs_flush_message(QDB_TREE_SOURCE, line);
    return -1;
}

int qdb_exception(int line, int kind, const char *what)
{
    return dbs_exception(QDB_TREE_SOURCE, line, kind, 1, DBS_ARG_STR, what);
}

// A statement that did not fit: refused, with the buffer's size in the log.
static int refuse_overflow(SqlTextBuilder *b, int line)
{
    // The text is emptied so that a statement cut in the middle, perhaps before its WHERE clause,
    // cannot be taken for a complete one.
    b->text[0] = 0;
    b->pos = 0;
    dbs_errno = DBS_ILLEGAL_STATE;
    dbs_new_message(QDB_TREE_SOURCE, line, "SQL text");
    dbs_mesg("\nSQL statement does not fit the SQL buffer of %zu bytes (max_sql_buffer).", b->capacity);
    dbs_flush_message(QDB_TREE_SOURCE, line);
    return -1;
}

// Prepares a builder that writes directly into the statement's text buffer and has no storage of
// its own. Numbering starts at 1 for each statement. Without an input list the builder has no room
// for descriptors, and qdb_set_bind then refuses a bind.
static void init_builder(SqlTextBuilder *b, SqlTextBuilderKind kind, QdbStatement *st, QdbBindList *inputs,
                         QdbHintTexts *hints)
{
    std::memset(b, 0, sizeof *b);
    b->kind = kind;
    b->statement = st;
    b->text = st->text;
    // A statement that does not give its own capacity is taken to have a buffer of the configured
    // max_sql_buffer bytes, so st->text must really be that large in this case.
    b->capacity = static_cast<size_t>(st->capacity > 0 ? st->capacity : qdb_sql_properties.max_sql_buffer);
    b->text[0] = 0;
    b->next_number = 1;
    b->hints = hints;
    if (inputs) {
        b->descriptors = inputs->entries;
        b->descriptor_room = inputs->entries ? QDB_MAX_BINDS : 0;
    }
}

// A driver that sets no placeholder text gets numbered placeholders (:1, :2); with one set, that
// same text is written for each bind and only the order tells the binds apart.
static bool numbered(void) { return !qdb_sql_properties.placeholder || !qdb_sql_properties.placeholder[0]; }

static bool dml_alias(void) { return (qdb_sql_properties.capability3 & QDB_CAP_DML_ALIAS) != 0; }

// Without an alias after the table name in an UPDATE or DELETE, a prefix such as "a." would name
// nothing, so the column must stand alone. SELECT gives its tables an alias and keeps the prefix.
bool qdb_columns_bare(const SqlTextBuilder *b)
{
    return (b->kind == QDB_K_UPDATE || b->kind == QDB_K_DELETE) && !dml_alias();
}

// Writes the placeholder of the next simple bind (numbered from the builder).
static void simple_placeholder(SqlTextBuilder *b, const char *format_positional, const char *format_numbered,
                               const char *column)
{
    // The two formats must take the column name first and then a string (positional) or an int
    // (numbered). next_number advances only in the numbered form, where the text shows it.
    if (numbered())
        qdb_appendf(b, format_numbered, column, b->next_number++);
    else
        qdb_appendf(b, format_positional, column, qdb_sql_properties.placeholder);
}

// Writes the key condition as a chain of equalities: two key columns k1 and k2 give " WHERE k1=:1
// AND k2=:2" when nothing was numbered before. Each column also writes a trailing " AND ", and the
// last one is dropped at the end.
static void mk_key_where(SqlTextBuilder *b, const QdbBindList *keys)
{
    // Without key columns no WHERE is written at all, so the statement then applies to the whole
    // table.
    if (!keys || keys->count <= 0)
        return;
    qdb_append(b, " WHERE ");
    for (int i = 0; i < keys->count; ++i) {
        const QdbBindDescriptor &d = keys->entries[i];
        const char *name = d.column ? qdb_column_name(d.column) : "";
        simple_placeholder(b, "%s=%s AND ", "%s=:%d AND ", name);
    }
    drop_tail(b, " AND ");
}

// Must come last, after every clause: it adds the trailing hint and records the length. The length
// is set even after an overflow, which is why the callers test b->overflow right afterwards.
static void end_of_statement(SqlTextBuilder *b)
{
    if (b->hints && (b->hints->flags & QDB_H_TRAILING) && b->hints->trailing)
        qdb_appendf(b, " %s ", b->hints->trailing);
    b->statement->length = static_cast<int32_t>(b->pos);
}

// ---------------------------------------------------------------- binds

int qps_bind_to_dbs_input(QpsBind *bind, QdbBindDescriptor *d)
{
    std::memset(d, 0, sizeof *d);
    if (!bind)
        return qdb_exception(__LINE__, DBS_EXC_ILLEGAL, "bind");
    QpOperand *value = bind->value;
    int column_type = 0;
    d->flags = QDB_B_NATIVE;
    d->type = static_cast<uint8_t>(bind->type);
    // A bind against a dictionary column takes the column's type, whatever type the bind itself
    // names.
    if ((bind->flags & QPS_BIND_COLUMN) && bind->column && bind->column->column) {
        d->flags = static_cast<uint16_t>(bind->flags | QDB_B_NATIVE);
        d->column = bind->column->column;
        column_type = d->column->type;
        d->type = static_cast<uint8_t>(column_type);
    } else if (bind->flags & QPS_BIND_TYPED) {
        d->flags = static_cast<uint16_t>(bind->flags | QDB_B_NATIVE);
        column_type = bind->type;
        d->spec = {static_cast<uint8_t>(bind->type), bind->length};
    } else {
        // With neither a column nor a type, the value is the only source of the type, so here it
        // must be present. In the two cases above a null value is accepted and leaves data empty.
        if (!value)
            return qdb_exception(__LINE__, DBS_EXC_ILLEGAL, "bind value");
        switch (value->kind) {
        case QP_STRING: column_type = DBS_T_STRING; break;
        case QP_LONG: column_type = DBS_T_LONG; break;
        case QP_DOUBLE: column_type = DBS_T_DOUBLE; break;
        default: return qdb_exception(__LINE__, DBS_EXC_ILLEGAL, "qp_to_dbs_type");
        }
        // The type and length found are written back into the bind as well, so its other users see
        // what was bound. For a string the length counts the zero byte, so "abc" gives 4, and it
        // is held to 32767 to fit the 16-bit field.
        bind->type = static_cast<int16_t>(column_type);
        if (column_type == DBS_T_STRING && value->data)
            bind->length = static_cast<int16_t>(std::min<size_t>(std::strlen(static_cast<char *>(value->data)) + 1,
                                                                 32767));
        else
            bind->length = column_type == DBS_T_LONG ? 4 : 8;
        d->flags |= QDB_B_TYPESPEC;
        d->type = static_cast<uint8_t>(column_type);
        d->spec = {static_cast<uint8_t>(column_type), bind->length};
    }
    // The type of the column and the form of the value may differ: a real can be given for an
    // integer column, or a long for a real one. The flag records the form the value is stored in,
    // and the choice of the data pointer below depends on it.
    int kind = value ? value->kind : 0;
    switch (column_type) {
    case DBS_T_BYTE: case DBS_T_SHORT: case DBS_T_LONG: case DBS_T_DATE: case DBS_T_TIME:
        if (kind == QP_DOUBLE)
            d->flags |= QDB_B_DOUBLE_VALUE;
        break;
    case DBS_T_FLOAT: case DBS_T_DOUBLE:
        if (kind == QP_LONG)
            d->flags |= QDB_B_LONG_VALUE;
        break;
    case DBS_T_STRING: case DBS_T_RAW: case DBS_T_ZSTRING: d->flags |= QDB_B_INDIRECT; break;
    default: return qdb_exception(__LINE__, DBS_EXC_ILLEGAL, "bind type");
    }
    if (!value)
        return 0;
    bool integer = column_type == DBS_T_BYTE || column_type == DBS_T_SHORT || column_type == DBS_T_LONG ||
                   column_type == DBS_T_DATE || column_type == DBS_T_TIME;
    // For text the descriptor gets the address of the operand's pointer, so a different string put
    // into the operand later is picked up without a new descriptor. Integers point at lval inside
    // the operand; reals point at the value field of the separate QpDoubleValue.
    if (d->flags & QDB_B_INDIRECT)
        d->data = &value->data;
    else if (integer ? !(d->flags & QDB_B_DOUBLE_VALUE) : (d->flags & QDB_B_LONG_VALUE))
        d->data = &value->lval;
    else
        d->data = value->data ? &static_cast<QpDoubleValue *>(value->data)->value : nullptr;
    return 0;
}

// Returns the length without trailing blanks when a string value is longer than its column, else
// 0. With a column of size 3, "abcd  " gives 4, while "abc  " gives 0 because the blanks do not
// count. Binds without a dictionary column, or whose column or value is not a string, give 0 too.
int qdb_text_beyond_column(const QpsBind *bind)
{
    if (!bind || !(bind->flags & QPS_BIND_COLUMN) || !bind->column || !bind->column->column)
        return 0;
    const DbsColumn *c = bind->column->column;
    const QpOperand *v = bind->value;
    if (c->type != DBS_T_STRING || !v || v->kind != QP_STRING || !v->data)
        return 0;
    const auto *text = static_cast<const char *>(v->data);
    size_t n = std::strlen(text);
    while (n > 0 && text[n - 1] == ' ')
        --n;
    return n > c->size ? static_cast<int>(std::min<size_t>(n, 32767)) : 0;
}

// A double value bound as an integer column (byte, short, long; dates and
// times count days and seconds, which a real does not name).
static bool qdb_real_against_integer(const QdbBindDescriptor *d, const QpOperand *value)
{
    if (!(d->flags & QDB_B_COLUMN) || !d->column || !value || value->kind != QP_DOUBLE || !value->data)
        return false;
    int type = d->column->type;
    return type == DBS_T_BYTE || type == DBS_T_SHORT || type == DBS_T_LONG;
}

// Turns one bind of a condition into the next input descriptor and gives it its placeholder
// number. Descriptors, the statement's bind list and the numbers grow together, so the order of
// the calls must be the order in which the placeholders appear in the text.
int qdb_set_bind(SqlTextBuilder *b, QpsBind *bind)
{
    // Also refuses a builder set up without descriptors, as init_builder leaves it when there is
    // no input list. The check comes first, so a refused bind changes neither the descriptors nor
    // the numbering.
    if (b->nr_descriptors >= QDB_MAX_BINDS || !b->descriptors || b->nr_descriptors >= b->descriptor_room)
        return dbs_exception(QDB_TREE_SOURCE, __LINE__, DBS_EXC_ILLEGAL, 2, DBS_ARG_STR, "MaxInputBinds",
                             DBS_ARG_INT, b->nr_descriptors);
    QdbBindDescriptor *d = &b->descriptors[b->nr_descriptors];
    QpOperand *value = bind->value;
    // The value is a column of another table and not yet known here. The descriptor gets its type
    // and column but no data pointer; qdb_set_NULLs_on_inputs supplies that before an execution,
    // when the row has been delivered.
    if ((bind->flags & QPS_BIND_COLUMN) && value && value->kind == QPS_COL && bind->column &&
        bind->column->column) {
        std::memset(d, 0, sizeof *d);
        d->type = static_cast<uint8_t>(bind->type);
        d->flags = bind->flags;
        d->column = bind->column->column;
    } else if (qps_bind_to_dbs_input(bind, d) < 0) {
        return -1;
    } else if (qdb_real_against_integer(d, value)) {
        // A real compared with an integer column: bound as the double it
        // is, as the column's type would cut 19.97 to 19 (which then
        // equals, and orders, as the real does not).
        d->flags = static_cast<uint16_t>((d->flags & ~(QDB_B_COLUMN | QDB_B_DOUBLE_VALUE)) | QDB_B_TYPESPEC);
        // The data pointer needs no change: qps_bind_to_dbs_input already pointed it at the double
        // itself. Only the description of the value is switched, from the column to an explicit
        // type of 8 bytes.
        d->column = nullptr;
        d->type = DBS_T_DOUBLE;
        d->spec = {static_cast<uint8_t>(DBS_T_DOUBLE), 8};
    } else if (int n = b->in_pattern ? 0 : qdb_text_beyond_column(bind)) {
        // A comparison value longer than its column: bound whole, as the
        // column's size would cut it to a value the column may hold.
        d->flags = static_cast<uint16_t>((d->flags & ~QDB_B_COLUMN) | QDB_B_TYPESPEC);
        d->column = nullptr;
        d->type = DBS_T_STRING;
        d->spec = {static_cast<uint8_t>(DBS_T_STRING), static_cast<int16_t>(n)};
    }
    d->flags |= QDB_B_PLACEHOLDER;
    // The number also stays in the bind, in the query tree. If the statement fails later, failed()
    // sets it back to 0 by way of the statement's bind list, so a bind has to be entered there
    // too.
    bind->word = b->next_number++;
    b->nr_descriptors++;
    QdbStatement *st = b->statement;
    if (st->nr_binds < QDB_MAX_BINDS)
        st->binds[st->nr_binds++] = bind;
    return 0;
}

// Brings the descriptors up to date with the present values: which inputs are NULL, and where the
// values of outer columns are found. binds and inputs run in parallel, entry i of one belonging to
// entry i of the other, and binds needs at least inputs->count entries.
void qdb_set_NULLs_on_inputs(QpsBind *const *binds, QdbBindList *inputs)
{
    if (!binds || !inputs)
        return;
    for (int i = 0; i < inputs->count; ++i) {
        QdbBindDescriptor &d = inputs->entries[i];
        const QpsBind *bind = binds[i];
        const QpOperand *v = bind ? bind->value : nullptr;
        // The mark of the previous execution is removed first, as the same descriptor may have
        // been NULL then and hold a value now.
        d.flags &= static_cast<uint16_t>(~QDB_B_NULL);
        if (!v)
            continue;
        // A combined key has to be bound part by part. One that arrives here whole is reported,
        // but the loop goes on with the remaining inputs.
        if (v->kind == QP_NULLVALUE)
            d.flags |= QDB_B_NULL;
        else if (v->kind == QPS_COMBINED_KEY)
            dbs_exception(QDB_TREE_SOURCE, __LINE__, DBS_EXC_ILLEGAL, 1, DBS_ARG_INT, v->kind);
        else if (v->kind == QPS_COL && v->data) {
            // A column of another table: its value state in the view that
            // delivers it, and its value there, in the row form of its
            // column (a subquery asked once per outer row reads the outer
            // row's value at each execution, not a value of its own).
            const auto *c = static_cast<const QpsColumn *>(v->data);
            const auto *e = reinterpret_cast<const QpsBindOutEntry *>(c->eval[0]);
            // Of the states of the delivering view, null, cleared and unreferenced all count as
            // NULL for the database.
            if (e && (e->state == QPB_NULL || e->state == QPB_CLEARED || e->state == QPB_UNREF))
                d.flags |= QDB_B_NULL;
            else if (e && e->state == QPB_VALUE && e->dest && d.column) {
                d.data = e->dest;
                // The value now lies in the row form of its column, so the flags that describe a
                // value held in an operand (native, indirect, long or double) no longer apply and
                // are removed together with the change of pointer.
                d.flags &= static_cast<uint16_t>(~(QDB_B_NATIVE | QDB_B_INDIRECT | QDB_B_LONG_VALUE | QDB_B_DOUBLE_VALUE));
            }
        }
    }
}

// ---------------------------------------------------------------- select items

static const char *aggregate_name(int code)
{
    static const char *const names[] = {"", "MIN", "MAX", "SUM", "AVG", "COUNT"};
    return code >= 1 && code <= 5 ? names[code] : nullptr;
}

// Writes one item of the select list; complex_select uses it again for GROUP BY, so that both
// places show the same text. Bit 0x2 of the flags marks an aggregate and bits 6 to 8 hold its
// code: flags 0x142 give (0x142 >> 6) & 7 = 5, which is COUNT.
int mk_select_item(SqlTextBuilder *b, QpsColumn *item)
{
    if (!item)
        return qdb_exception(__LINE__, DBS_EXC_ILLEGAL, "select item");
    int code = (item->flags >> 6) & 7;
    const char *agg = (item->flags & 0x2) ? aggregate_name(code) : nullptr;
    bool has_column = (item->flags & 0x1) || item->column;
    const char *alias = item->table ? item->table->alias : "";
    // This branch also takes an item marked as an aggregate whose code is outside 1 to 5, since
    // aggregate_name has no name for it. It is then written as a plain column, or refused when it
    // has none.
    if (!agg) {
        if (!has_column)
            return qdb_exception(__LINE__, DBS_EXC_ILLEGAL, "select item");
        if (qdb_columns_bare(b))
            qdb_append(b, qdb_qps_column_name(item));
        else
            qdb_appendf(b, "%s.%s", alias, qdb_qps_column_name(item));
    } else if (code == 5 || !has_column) {
        qdb_appendf(b, "%s(*)", agg);
    } else if (code == 4 && (item->flags & 0x38) == 0x10) {
        // The average of an integer column is the integer sum divided by
        // the count, truncated toward zero, as the query server divides it;
        // a database's AVG keeps the fraction, and some round it away when
        // they deliver it as an integer.
        qdb_appendf(b, "TRUNC(%s(%s.%s))", agg, alias, qdb_qps_column_name(item));
    } else {
        qdb_appendf(b, "%s(%s.%s)", agg, alias, qdb_qps_column_name(item));
    }
    return 0;
}

// Finds the hint text of one table. The list ends at the entry without text. An exact match wins;
// an entry for table -1 serves as the default for all others, but only when it is the first of the
// list. With no match the result is an empty text, not null.
const char *qdb_get_table_hint(const QdbHintTexts *hints, int table)
{
    if (!hints || !hints->tables)
        return "";
    const char *fallback = "";
    for (const QdbTableHint *h = hints->tables; h->text; ++h) {
        if (h->table == table)
            return h->text;
        if (h == hints->tables && h->table == -1)
            fallback = h->text;
    }
    return fallback;
}

// Lets callers treat single and combined operands alike, as a list of parts. For a combined
// operand the list is the operand's own array; for a single one it is the caller's scratch slot,
// which must therefore outlive the use of the list. A null operand gives a count of 0.
int extract_operands(QpOperand *op, QpOperand *const **list, int *count, QpOperand **scratch)
{
    if (op && (op->kind == QPS_COMBCOL || op->kind == QPS_COMBINED || op->kind == QPS_COMBINED_KEY) && op->data) {
        auto *c = static_cast<QpsCombined *>(op->data);
        *list = c->parts;
        *count = c->parts ? c->count : 0;
        return 0;
    }
    scratch[0] = op;
    *list = scratch;
    *count = op ? 1 : 0;
    return 0;
}

// The share form needs both the request's flag and the driver's capability. A shared lock on a
// driver without it is written as FOR UPDATE, the stronger lock, and not left out.
int mk_for_update_clause(SqlTextBuilder *b, int32_t flags)
{
    if (!(flags & QDB_SEL_ROW_LOCK) || (qdb_sql_properties.sql_capabilities & QDB_SQL_NO_ROW_LOCK))
        return 0;
    if ((flags & QDB_SEL_SHARED_LOCK) && (qdb_sql_properties.sql_capabilities & QDB_SQL_SHARE_MODE))
        qdb_append(b, " LOCK IN SHARE MODE");
    else
        qdb_append(b, " FOR UPDATE");
    return 0;
}

// ---------------------------------------------------------------- outer joins

namespace {

// A node is either a leaf, with table set, or a join, with table null and both sides set;
// find_leaf and the writers tell them apart by table alone. The preserved side keeps its rows when
// the optional side has no match, so it goes to the left of LEFT JOIN.
struct OuterJoinTree {
    QpsTable *table = nullptr;      // a leaf
    OuterJoinTree *preserved = nullptr;
    OuterJoinTree *optional = nullptr;
    QpCondition *condition = nullptr;
};

// Owns the nodes of all trees of one FROM clause. Each node is allocated singly, so the raw
// pointers between nodes, and the slots find_leaf returns, stay valid while the vector grows.
// Nodes live until the clause is written, even a leaf that was replaced in its tree.
struct OjWork {
    std::vector<std::unique_ptr<OuterJoinTree>> nodes;
    OuterJoinTree *leaf(QpsTable *t)
    {
        nodes.push_back(std::make_unique<OuterJoinTree>());
        nodes.back()->table = t;
        return nodes.back().get();
    }
    OuterJoinTree *join(OuterJoinTree *p, OuterJoinTree *o, QpCondition *c)
    {
        nodes.push_back(std::make_unique<OuterJoinTree>());
        OuterJoinTree *n = nodes.back().get();
        n->preserved = p;
        n->optional = o;
        n->condition = c;
        return n;
    }
};

bool is_oj(int oper) { return oper == QP_REF_CLEAR || oper == QP_REF_SETUNREF || oper == QP_REF_CLRUNREF; }

// Gathers the outer-join conditions of the expression tree, through nested nodes down to a depth
// of 64. Each is inserted at the front, so the list runs from the last condition to the first, and
// the trees are built in that order.
void collect_oj(QpExprNode *list, std::vector<QpCondition *> &out, int depth)
{
    if (depth > 64)
        return;
    for (QpExprNode *n = list; n; n = n->next) {
        if (n->flags & QP_NODE_LEAF) {
            auto *c = static_cast<QpCondition *>(n->child);
            if (c && is_oj(c->oper))
                out.insert(out.begin(), c);
        } else {
            collect_oj(static_cast<QpExprNode *>(n->child), out, depth + 1);
        }
    }
}

// Returns the place that points to the table's leaf, not the leaf, so that the caller can put a
// join there instead. Null means that the table is not in this tree.
OuterJoinTree **find_leaf(OuterJoinTree **slot, QpsTable *t)
{
    OuterJoinTree *n = *slot;
    if (!n)
        return nullptr;
    if (n->table)
        return n->table == t ? slot : nullptr;
    if (OuterJoinTree **r = find_leaf(&n->preserved, t))
        return r;
    return find_leaf(&n->optional, t);
}

}  // namespace

// A combined operand is judged by its first part alone, down through nested combinations.
// Constants and other kinds have no table and give null, which add_to_oj_tree treats as an error.
QpsTable *qdb_operand_table(QpOperand *op)
{
    if (!op)
        return nullptr;
    switch (op->kind) {
    case QPS_COL: case QPS_GRP_COL: return op->data ? static_cast<QpsColumn *>(op->data)->table : nullptr;
    case QPS_COMBCOL: case QPS_COMBINED: case QPS_COMBINED_KEY: {
        auto *c = static_cast<QpsCombined *>(op->data);
        return c && c->count > 0 && c->parts ? qdb_operand_table(c->parts[0]) : nullptr;
    }
    default: return nullptr;
    }
}

// One condition tried on the current tree: 1 taken (or dropped as a
// duplicate), 0 left for a later pass, -1 error.
static int add_to_oj_tree(OjWork &work, OuterJoinTree *&tree, QpCondition *c)
{
    // The left operand of an outer-join condition names the optional table, the right one the
    // preserved table.
    QpsTable *optional = qdb_operand_table(c->left);
    QpsTable *preserved = qdb_operand_table(c->right);
    if (!optional || !preserved) {
        dbs_exception(QDB_TREE_SOURCE, __LINE__, DBS_EXC_UNEXPECTED, 1, DBS_ARG_STR,
                      "Can't make tblname from OJ operands");
        return qdb_fail(__LINE__, "\nInternal Tree transformation failed.");
    }
    OuterJoinTree **p = tree ? find_leaf(&tree, preserved) : nullptr;
    OuterJoinTree **o = tree ? find_leaf(&tree, optional) : nullptr;
    // The preserved table is already there, so the whole tree becomes the preserved side of a new
    // join: after a -> b, the condition b -> c gives ((a -> b) -> c).
    if (p && !o)
        tree = work.join(tree, work.leaf(optional), c);
    else if (o && !p)
        *o = work.join(work.leaf(preserved), work.leaf(optional), c);
    else if (p && o)
        dbs_log(DBSLOG_DEBUG, "\nAOJ: Removing duplicate clause\n");
    else if (!tree)
        tree = work.join(work.leaf(preserved), work.leaf(optional), c);
    else
        return 0;
    return 1;
}

// The trees of the outer-join conditions, one after the other: each takes
// conditions pass by pass until a pass adds nothing.
static int build_oj_tree(OjWork &work, std::vector<QpCondition *> &list, std::vector<OuterJoinTree *> &trees)
{
    while (!list.empty()) {
        // Each round starts a new tree. Its first condition is accepted at once, so the list gets
        // shorter in every round and the loop ends. Conditions that share no table with this tree
        // stay in the list and form the next one.
        OuterJoinTree *tree = nullptr;
        bool added = true;
        while (added) {
            added = false;
            for (auto it = list.begin(); it != list.end();) {
                int r = add_to_oj_tree(work, tree, *it);
                if (r < 0)
                    return -1;
                if (r == 0) {
                    ++it;
                    continue;
                }
                it = list.erase(it);
                added = true;
            }
        }
        if (!tree)
            break;
        dbs_log(DBSLOG_DEBUG, "Tree #%d\n", static_cast<int>(trees.size()));
        trees.push_back(tree);
    }
    return 0;
}

// Writes the tree in the short form for the debug log, by table aliases and with the preserved
// side first, for example "((a -> b) -> c)".
static void trace_tree(SqlTextBuilder *b, const OuterJoinTree *n)
{
    if (!n)
        return;
    if (n->table) {
        qdb_oj_trace(b, n->table->alias);
        return;
    }
    qdb_oj_trace(b, "(");
    trace_tree(b, n->preserved);
    qdb_oj_trace(b, " -> ");
    trace_tree(b, n->optional);
    qdb_oj_trace(b, ")");
}

// Writes one tree as nested joins in parentheses, the preserved side first: a -> b becomes "( t1
// AS a LEFT  JOIN  t2 AS b ON ...)". The ON condition follows both sides, because it may name only
// tables that are already joined inside the parentheses.
static int bld_oj_tables(SqlTextBuilder *b, const OuterJoinTree *n)
{
    if (n->table) {
        QpsTable *t = n->table;
        qdb_appendf(b, " %s", qdb_query_table_name(t));
        if (qdb_sql_properties.sql_capabilities & QDB_SQL_ALIAS_NO_AS)
            qdb_appendf(b, " %s", t->alias);
        else
            qdb_appendf(b, " AS %s", t->alias);
        if (b->hints && (b->hints->flags & QDB_H_TABLES))
            qdb_appendf(b, " %s ", qdb_get_table_hint(b->hints, t->table_id));
        // Every leaf written is noted, so that mk_ansi_from_clause does not list its table a
        // second time. The array there has one place per node, which covers all leaves.
        b->written[b->nr_written++] = t;
        return 0;
    }
    qdb_append(b, "(");
    if (bld_oj_tables(b, n->preserved) < 0)
        return -1;
    const char *join = b->hints && (b->hints->flags & QDB_H_JOIN) && b->hints->join ? b->hints->join : "";
    qdb_appendf(b, " LEFT %s JOIN ", join);
    if (bld_oj_tables(b, n->optional) < 0)
        return -1;
    qdb_append(b, " ON ");
    // The condition writer must see that it is not inside the WHERE clause. The old state is put
    // back before the result is tested, so the error path restores it as well.
    bool saved = b->in_where;
    b->in_where = false;
    int r = qdb_do_on_expr(b, n->condition);
    b->in_where = saved;
    if (r < 0)
        return -1;
    qdb_append(b, ")");
    return 0;
}

// Writes the outer-join trees first and then the tables that take part in no outer join, all
// separated by commas. The conditions are collected from the WHERE expression, and nothing is
// written until all trees have been built.
static int mk_ansi_from_clause(SqlTextBuilder *b, QpsTable *const *tables, int count, QpExprNode *where)
{
    dbs_log(DBSLOG_DEBUG, "\nAOJ: DBMS Supports ANSI OJ\n");
    std::vector<QpCondition *> list;
    collect_oj(where, list, 0);
    for (QpCondition *c : list)
        dbs_log(DBSLOG_DEBUG, "AOJ: add_to_oj_list() Expr %#lx added.\n", reinterpret_cast<unsigned long>(c));
    dbs_log(DBSLOG_DEBUG, "AOJ: OJ List ready\n");
    OjWork work;
    std::vector<OuterJoinTree *> trees;
    if (build_oj_tree(work, list, trees) < 0)
        return -1;
    dbs_log(DBSLOG_DEBUG, "AOJ: OJ tree ready\n");
    // There are never more leaves in the trees than nodes were created, so this size is enough,
    // and the extra place keeps the array non-empty without any outer join. b->written points into
    // this local vector and is set back to null on the ways out below.
    std::vector<QpsTable *> written(static_cast<size_t>(work.nodes.size() + 1));
    b->written = written.data();
    b->nr_written = 0;
    b->oj_trace_pos = 0;
    b->oj_trace[0] = 0;
    for (size_t i = 0; i < trees.size(); ++i) {
        if (i)
            qdb_append(b, ",");
        if (i)
            qdb_oj_trace(b, ", ");
        trace_tree(b, trees[i]);
        if (bld_oj_tables(b, trees[i]) < 0) {
            b->written = nullptr;
            return -1;
        }
    }
    bool any = false;
    for (int i = 0; i < count; ++i) {
        QpsTable *t = tables[i];
        bool done = std::find(written.begin(), written.begin() + b->nr_written, t) != written.begin() + b->nr_written;
        if (done)
            continue;
        // A comma is needed only between the last tree and the first single table. The single
        // tables each bring a comma after them, and the final one is dropped below.
        if (!any && !trees.empty())
            qdb_append(b, ",");
        any = true;
        const char *hint = b->hints && (b->hints->flags & QDB_H_TABLES) ? qdb_get_table_hint(b->hints, t->table_id)
                                                                          : "";
        qdb_appendf(b, "%s %s %s,", qdb_query_table_name(t), t->alias, hint);
    }
    if (any)
        drop_tail(b, ",");
    b->written = nullptr;
    dbs_log(DBSLOG_DEBUG, "AOJ: List of OJs = %s\n", b->oj_trace[0] ? b->oj_trace : "None");
    dbs_log(DBSLOG_DEBUG, "AOJ: ANSI Clause made\n");
    return 0;
}

// Works on a copy of the table list, so sorting for an ordered hint does not change the request.
// Without the ANSI outer-join capability the tables are written as a plain comma list, with no
// join and no table hints.
int mk_from_clause(SqlTextBuilder *b, QpsTable *const *tables_in, int count, QueryHints *hints, QpExprNode *where)
{
    std::vector<QpsTable *> tables(tables_in, tables_in + count);
    if (hints && hints->ordered) {
        std::stable_sort(tables.begin(), tables.end(),
                         [](const QpsTable *x, const QpsTable *y) { return x->order < y->order; });
        // After sorting, equal positions are neighbours. Two tables with the same position are
        // reported in the log only: the stable sort keeps them in the request's order, and
        // dbs_errno is cleared so that a wrong hint does not fail the statement.
        for (size_t i = 1; i < tables.size(); ++i)
            if (tables[i]->order == tables[i - 1]->order)
                dbs_exception(QDB_TREE_SOURCE, __LINE__, DBS_EXC_ILLEGAL | DBS_EXC_FLUSH, 1, DBS_ARG_INT,
                              tables[i]->order);
        dbs_errno = 0;
    }
    qdb_append(b, " FROM ");
    if (!(qdb_sql_properties.sql_capabilities & QDB_SQL_ANSI_OJ)) {
        for (QpsTable *t : tables)
            qdb_appendf(b, "%s %s,", qdb_query_table_name(t), t->alias);
        drop_tail(b, ",");
        return 0;
    }
    return mk_ansi_from_clause(b, tables.data(), count, where);
}

// ---------------------------------------------------------------- statements

static int copy_bind_operands(QdbCursor *cursor, QdbStatement *st, const SqlTextBuilder *b)
{
    // Day binds are handled before the test for nr_binds, as they are counted separately and would
    // be lost if that test returned first.
    if (cursor && b->nr_days > 0) {
        auto *days = static_cast<QdbDayBind *>(mal_allocater(
            static_cast<long>(sizeof(QdbDayBind) * static_cast<size_t>(b->nr_days)), MAL_FLAG_ID | MAL_FLAG_ZERO,
            cursor->mal_id));
        if (!days) {
            dbs_errno = DBS_MEMORY;
            return -1;
        }
        std::memcpy(days, b->days, sizeof(QdbDayBind) * static_cast<size_t>(b->nr_days));
        cursor->days = days;
        cursor->nr_days = b->nr_days;
    }
    if (!cursor || st->nr_binds == 0)
        return 0;
    auto *copy = static_cast<QpsBind **>(
        mal_allocater(static_cast<long>(sizeof(QpsBind *) * static_cast<size_t>(st->nr_binds + 1)), MAL_FLAG_ID | MAL_FLAG_ZERO,
                      cursor->mal_id));
    if (!copy) {
        dbs_errno = DBS_MEMORY;
        return -1;
    }
    std::memcpy(copy, st->binds, sizeof(QpsBind *) * static_cast<size_t>(st->nr_binds));
    copy[st->nr_binds] = nullptr;
    cursor->binds = copy;
    cursor->nr_binds = st->nr_binds;
    return 0;
}

// Records the dictionary tables the statement uses in the cursor, as a list closed by a null
// pointer, hence the one extra place. A missing cursor is no error.
static int set_table_list(QdbCursor *cursor, DbsTableDD *const *tables, int count)
{
    if (!cursor)
        return 0;
    auto *list = static_cast<DbsTableDD **>(
        mal_allocater(static_cast<long>(sizeof(DbsTableDD *) * static_cast<size_t>(count + 1)), MAL_FLAG_ID | MAL_FLAG_ZERO, cursor->mal_id));
    if (!list) {
        dbs_errno = DBS_MEMORY;
        return -1;
    }
    for (int i = 0; i < count; ++i)
        list[i] = tables[i];
    list[count] = nullptr;
    cursor->tables = list;
    return 0;
}

// Selects the output columns of a single table by key. The table has the fixed alias "a", but
// columns are written without a prefix, which is enough with one table. For hints the table counts
// as number 0.
static int simple_select(QdbCursor *cursor, QdbSelectRequest *r, SqlTextBuilder *b)
{
    qdb_append(b, "SELECT ");
    if (b->hints && (b->hints->flags & QDB_H_SELECT) && b->hints->hint)
        qdb_appendf(b, "%s ", b->hints->hint);
    if (r->output)
        for (int i = 0; i < r->output->count; ++i) {
            const QdbOutputColumn &c = r->output->columns[i];
            if (i)
                qdb_append(b, ",");
            qdb_append(b, c.column ? qdb_column_name(c.column) : "");
        }
    qdb_appendf(b, " FROM %s", qdb_table_name(r->table));
    qdb_appendf(b, " %s", "a");
    if (b->hints && (b->hints->flags & QDB_H_TABLES))
        qdb_appendf(b, " %s ", qdb_get_table_hint(b->hints, 0));
    mk_key_where(b, r->keys);
    mk_for_update_clause(b, r->flags);
    return set_table_list(cursor, &r->table, 1);
}

// Writes a query in the order of its SQL clauses. The order matters beyond the syntax: conditions
// take their placeholder numbers while they are written, so the descriptors follow the text from
// left to right.
static int complex_select(QdbCursor *cursor, QdbSelectRequest *r, QdbStatement *st, SqlTextBuilder *b)
{
    if (!r->items || r->nr_items <= 0) {
        dbs_exception(QDB_TREE_SOURCE, __LINE__, DBS_EXC_ILLEGAL | DBS_EXC_FLUSH, 2, DBS_ARG_PTR,
                      static_cast<void *>(r->items), DBS_ARG_INT, r->nr_items);
        return -1;
    }
    if (init_complex_select(b, r) < 0)
        return -1;
    qdb_append(b, "SELECT ");
    if (b->hints && (b->hints->flags & QDB_H_SELECT) && b->hints->hint)
        qdb_appendf(b, "%s ", b->hints->hint);
    for (int i = 0; i < r->nr_items; ++i) {
        if (i)
            qdb_append(b, ",");
        if (mk_select_item(b, r->items[i]) < 0)
            return -1;
    }
    if (mk_from_clause(b, r->tables, r->nr_tables, r->hints, r->where) < 0)
        return -1;
    std::vector<DbsTableDD *> dds;
    for (int i = 0; i < r->nr_tables; ++i)
        dds.push_back(r->tables[i]->dictionary);
    if (set_table_list(cursor, dds.data(), r->nr_tables) < 0)
        return -1;
    if (mk_where_clause(b, r->where) < 0)
        return qdb_flush_fail(__LINE__, "\nError in making WHERE clause.");
    if (r->nr_group > 0) {
        qdb_append(b, " GROUP BY ");
        for (int i = 0; i < r->nr_group; ++i) {
            // Group entries are positions in the select list counted from 1, and the item is
            // written out again in full, not as a number. Hence the range check before the array
            // is read.
            int item = r->group[i];
            if (item < 1 || item > r->nr_items)
                return dbs_exception(QDB_TREE_SOURCE, __LINE__, DBS_EXC_ILLEGAL, 1, DBS_ARG_INT, item);
            if (i)
                qdb_append(b, ",");
            if (mk_select_item(b, r->items[item - 1]) < 0)
                return -1;
        }
    }
    if (r->having && mk_having_clause(b, r->having) != 0)
        return qdb_flush_fail(__LINE__, "\nError in making HAVING clause.");
    if (r->nr_order > 0) {
        qdb_append(b, " ORDER BY ");
        bool first = true;
        for (int i = 0; i < r->nr_order; ++i) {
            // A column sorted on before adds nothing to the order, so only its first mention is
            // written, with the direction given there: 2, 1 descending, 2 becomes "2,1 DESC". The
            // numbers are positions in the select list.
            bool repeated = false;
            for (int j = 0; j < i; ++j)
                repeated |= r->order[j].column == r->order[i].column;
            if (repeated)
                continue;
            qdb_appendf(b, first ? "%d" : ",%d", r->order[i].column);
            if (r->order[i].descending)
                qdb_append(b, " DESC");
            first = false;
        }
    }
    mk_for_update_clause(b, r->flags);
    // The number of inputs is known only now, after all conditions have been written.
    if (st->input1)
        st->input1->count = b->nr_descriptors;
    if (r->flags & QDB_SEL_ITERATION)
        st->steps = b->iter_steps;
    st->hint_flags = 0;
    if (r->hints) {
        // The array fetch hint has three states: a negative value means not given and leaves the
        // flags at 0, a positive one sets 1 (on) and zero sets 2 (off).
        if (r->hints->array_fetch >= 0)
            st->hint_flags |= r->hints->array_fetch ? 1 : 2;
        if (r->hints->array_size > 0 && st->output) {
            // The size is held to 65535, the most the 16-bit field can take; a larger hint would
            // wrap round to a small number.
            st->output->array_size = static_cast<uint16_t>(std::min(r->hints->array_size, 65535));
            dbs_log(DBSLOG_DEBUG, "\nHint used: array size set to %d", r->hints->array_size);
        }
    }
    return 0;
}

// A statement that failed leaves no placeholder numbers in the tree, so
// that writing the tree again numbers it afresh.
static int failed(QdbStatement *st)
{
    for (int i = 0; i < st->nr_binds; ++i)
        if (st->binds[i])
            st->binds[i]->word = 0;
    return -1;
}

// Entry point for a SELECT, by key or as a full query. The clause writers report only errors of
// content; a text that was too long shows up here, after end_of_statement. Nothing is handed to
// the cursor's bind list until the text is known to be complete.
int qdb_do_on_select(QdbCursor *cursor, QdbSelectRequest *r, QdbStatement *st)
{
    SqlTextBuilder b;
    init_builder(&b, QDB_K_SELECT, st, st->input1, r->hint_texts);
    int rc = (r->flags & QDB_SEL_COMPLEX) ? complex_select(cursor, r, st, &b) : simple_select(cursor, r, &b);
    if (rc < 0)
        return failed(st);
    end_of_statement(&b);
    if (b.overflow)
        return refuse_overflow(&b, __LINE__), failed(st);
    return copy_bind_operands(cursor, st, &b) < 0 ? failed(st) : 0;
}

// The end of a DELETE or UPDATE: its WHERE clause (by key, or the query's
// condition for the complex form), its table, the end of the text and the
// bind operands.
static int finish_keyed_statement(QdbCursor *cursor, SqlTextBuilder *b, QdbStatement *st, bool complex,
                                  const QdbBindList *keys, QpExprNode *where, DbsTableDD *const *table,
                                  const char *what)
{
    if (!complex) {
        mk_key_where(b, keys);
    } else {
        if (mk_where_clause(b, where) < 0) {
            char text[64];
            std::snprintf(text, sizeof text, "\nError in making WHERE clause for %s.", what);
            return qdb_flush_fail(__LINE__, text), failed(st);
        }
        // Only binds of the condition went through qdb_set_bind and are counted here; the values
        // of an UPDATE's SET list are not among them. In the form by key the count of the input
        // list is left as the caller set it.
        if (st->input1)
            st->input1->count = b->nr_descriptors;
    }
    if (set_table_list(cursor, table, 1) < 0)
        return failed(st);
    end_of_statement(b);
    if (b->overflow)
        return refuse_overflow(b, __LINE__), failed(st);
    return copy_bind_operands(cursor, st, b) < 0 ? failed(st) : 0;
}

// Writes the head of the DELETE and leaves the rest to finish_keyed_statement. The alias "a" is
// added under the same capability that qdb_columns_bare tests, so the table and the columns of the
// condition agree on it.
int qdb_do_on_delete(QdbCursor *cursor, QdbDeleteRequest *r, QdbStatement *st)
{
    SqlTextBuilder b;
    init_builder(&b, QDB_K_DELETE, st, st->input1, r->hint_texts);
    bool complex = r->flags & 0x01;
    if (complex)
        init_complex_delete();
    qdb_append(&b, "DELETE ");
    if (b.hints && (b.hints->flags & QDB_H_DELETE) && b.hints->hint)
        qdb_appendf(&b, "%s ", b.hints->hint);
    qdb_appendf(&b, "FROM %s", qdb_table_name(r->table));
    if (dml_alias())
        qdb_append(&b, " a");
    return finish_keyed_statement(cursor, &b, st, complex, r->keys, r->where, &r->table, "DELETE");
}

// Writes " SET " and one assignment per entry. An entry marked as an increment adds to the stored
// value: the column qty gives "qty=qty+:1", so the database does the addition on the current row.
int mk_simple_set_clause(SqlTextBuilder *b, const QdbBindList *set)
{
    qdb_append(b, " SET ");
    if (set)
        for (int i = 0; i < set->count; ++i) {
            const QdbBindDescriptor &d = set->entries[i];
            const char *name = d.column ? qdb_column_name(d.column) : "";
            if (d.flags & QDB_B_INCREMENT) {
                if (numbered())
                    qdb_appendf(b, "%s=%s+:%d,", name, name, b->next_number++);
                else
                    qdb_appendf(b, "%s=%s+ %s,", name, name, qdb_sql_properties.placeholder);
            } else {
                simple_placeholder(b, "%s=%s,", "%s=:%d,", name);
            }
        }
    drop_tail(b, ",");
    return 0;
}

int qdb_do_on_update(QdbCursor *cursor, QdbUpdateRequest *r, QdbStatement *st)
{
    SqlTextBuilder b;
    init_builder(&b, QDB_K_UPDATE, st, st->input1, r->hint_texts);
    bool complex = r->flags & 0x01;
    if (complex)
        init_complex_update();
    qdb_append(&b, "UPDATE ");
    if (b.hints && (b.hints->flags & QDB_H_UPDATE) && b.hints->hint)
        qdb_appendf(&b, "%s ", b.hints->hint);
    qdb_append(&b, qdb_table_name(r->table));
    if (dml_alias())
        qdb_append(&b, " a");
    // SET clause: its placeholders are numbered first.
    mk_simple_set_clause(&b, r->set);
    return finish_keyed_statement(cursor, &b, st, complex, r->keys, r->where, &r->table, "UPDATE");
}

// Writes the column list and the placeholders in two passes over the same entries, so the n-th
// placeholder belongs to the n-th column: "INSERT INTO t (c1,c2) VALUES (:1,:2)".
int mk_simple_insert_statement(SqlTextBuilder *b, const DbsTableDD *dd, const QdbBindList *values)
{
    qdb_appendf(b, "INSERT INTO %s", qdb_table_name(dd));
    qdb_append(b, " (");
    int n = values ? values->count : 0;
    for (int i = 0; i < n; ++i) {
        const DbsColumn *c = values->entries[i].column;
        qdb_appendf(b, "%s,", c ? qdb_column_name(c) : "");
    }
    drop_tail(b, ",");
    qdb_append(b, ") VALUES (");
    for (int i = 0; i < n; ++i) {
        if (numbered())
            qdb_appendf(b, ":%d,", b->next_number++);
        else
            qdb_appendf(b, "%s,", qdb_sql_properties.placeholder);
    }
    drop_tail(b, ",");
    qdb_append(b, ")");
    return 0;
}

// The table comes from the request's cursor, not from the request itself as in the other
// statements. The values have their descriptors already and no condition is written, so there are
// no tree binds to copy to the cursor or to reset after an error.
int qdb_do_on_insert(QdbCursor *cursor, QdbInsertRequest *r, QdbStatement *st)
{
    SqlTextBuilder b;
    init_builder(&b, QDB_K_INSERT, st, nullptr, r->hint_texts);
    DbsTableDD *dd = r->cursor && r->cursor->table ? r->cursor->table->dictionary : nullptr;
    mk_simple_insert_statement(&b, dd, r->values);
    if (dd && set_table_list(cursor, &dd, 1) < 0)
        return -1;
    end_of_statement(&b);
    if (b.overflow)
        return refuse_overflow(&b, __LINE__);
    return 0;
}
