// The generic SQL cursor layer: cursors, buffer layout, array sizes and
// the child cursors of an iterative select.
#include "lib/qdb/qdb_driver.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "lib/al_1/mal.h"
#include "lib/dbs/dbs.h"
#include "lib/dbs/dbs_dict.h"
#include "lib/dbs/dbs_log.h"
#include "lib/dbs/dbs_mesg.h"
#include "lib/dbs/dbs_sqlstmt.h"

namespace {

// Returns zeroed memory tagged with the cursor's mal_id. A request for 0 bytes is raised to 1, so
// null can only mean failure; dbs_errno is then DBS_MEMORY and callers just pass the failure on.
void *alloc(QdbCursor *c, size_t n)
{
    void *p = mal_allocater(static_cast<long>(n ? n : 1), MAL_FLAG_ID | MAL_FLAG_ZERO, c->mal_id);
    if (!p) {
        dbs_errno = DBS_MEMORY;
        return nullptr;
    }
    std::memset(p, 0, n ? n : 1);
    return p;
}

// Asks the DBMS layer how many filler bytes must precede a value of this type at this offset. The
// slot takes generic pointers, so both integers travel inside pointer arguments. Without a slot
// nothing is aligned; lay_out treats a negative answer as failure.
int align_for(int type, size_t offset)
{
    auto slot = dbs_server ? dbs_server->functions.align : nullptr;
    if (!slot)
        return 0;
    return slot(reinterpret_cast<void *>(static_cast<intptr_t>(type)),
                reinterpret_cast<void *>(static_cast<intptr_t>(offset)), nullptr);
}

// Bytes needed for one value in a buffer, not for the whole array. A DBS_T_STRING of size 10 with
// QDB_B_LIKE takes 10 + 2 + 1 = 13 bytes; a negative size counts as 0.
size_t element_size(int type, int size, uint16_t flags)
{
    size_t n = static_cast<size_t>(std::max(size, 0));
    if (type == DBS_T_RAW && qdb_sql_properties.key_encoding == 2)
        n *= 2;
    if (flags & QDB_B_LIKE)
        n += 2;
    if (type == DBS_T_STRING || type == DBS_T_ZSTRING)
        n += 1;   // the terminator
    // A minimum of 1 keeps the array elements of a zero-sized value at distinct addresses.
    return n ? n : 1;
}

// Lays out `count` values of the given types and sizes: one data area,
// one pointer area, one indicator and one length area.
struct Layout {
    int type;
    // Stride of one array element, as computed by element_size.
    size_t size;
    // This and the next two fields are addresses of the descriptor's own pointers, so lay_out can
    // fill input binds and output columns with the same code.
    void ***rows;
    void **indicators;
    void **lengths;
};

// Works in two passes: the first adds up the size, the second hands out addresses. With sizes 4
// and 11, array_size 3 and no filler, the first item occupies bytes 0 to 11, the second starts at
// 12 and the total is 45. Returns -1 when alignment or memory fails, with the descriptors not yet
// written.
int lay_out(QdbCursor *c, Layout *items, int count, int array_size, void **data_area)
{
    size_t total = 0;
    for (int i = 0; i < count; ++i) {
        // The filler depends on the running offset, so the second pass has to walk the items in
        // the same order with the same offsets, or the addresses would run past the total.
        int filler = align_for(items[i].type, total);
        if (filler < 0)
            return -1;
        total += static_cast<size_t>(filler) + items[i].size * static_cast<size_t>(array_size);
    }
    auto *data = static_cast<unsigned char *>(alloc(c, total));
    auto **pointers = static_cast<void **>(alloc(c, sizeof(void *) * static_cast<size_t>(count * array_size)));
    if (!data || !pointers)
        return -1;
    // A property of 0 is raised to 1 so that each element still has its own indicator and length
    // slot.
    size_t ind = static_cast<size_t>(std::max<int>(qdb_sql_properties.indicator_size, 1));
    size_t len = static_cast<size_t>(std::max<int>(qdb_sql_properties.length_size, 1));
    unsigned char *indicators = nullptr, *lengths = nullptr;
    // Without the capability the descriptors' indicator pointers are left as they were, so users
    // of these buffers must test them before use; the length area follows the same rule.
    if (qdb_sql_properties.capability2 & QDB_CAP_INDICATORS) {
        indicators = static_cast<unsigned char *>(alloc(c, ind * static_cast<size_t>(count * array_size)));
        if (!indicators)
            return -1;
    }
    if (qdb_sql_properties.capability2 & QDB_CAP_LENGTHS) {
        lengths = static_cast<unsigned char *>(alloc(c, len * static_cast<size_t>(count * array_size)));
        if (!lengths)
            return -1;
    }
    size_t offset = 0;
    for (int i = 0; i < count; ++i) {
        // No test for a negative filler here: the first pass made the same calls and has already
        // returned on one.
        offset += static_cast<size_t>(align_for(items[i].type, offset));
        // Each item owns array_size consecutive pointers. With array_size 3, item 1 begins at
        // pointer 3 and its row k is pointer 3 + k.
        void **rows = pointers + i * array_size;
        for (int k = 0; k < array_size; ++k)
            rows[k] = data + offset + items[i].size * static_cast<size_t>(k);
        offset += items[i].size * static_cast<size_t>(array_size);
        *items[i].rows = rows;
        // Indicators are grouped by item as well: with 2-byte indicators and array_size 3, item 1
        // starts at byte 6.
        if (indicators)
            *items[i].indicators = indicators + ind * static_cast<size_t>(i * array_size);
        if (lengths)
            *items[i].lengths = lengths + len * static_cast<size_t>(i * array_size);
    }
    *data_area = data;
    return 0;
}

}  // namespace

// Creates a cleared cursor that belongs to mal_id, which must be positive because the later
// buffers are allocated under the same id. A bad id raises an exception, lack of memory sets
// dbs_errno, and both return null.
QdbCursor *qdb_create_cursor(DbsSession *session, void *companion, int action, int mal_id)
{
    if (mal_id <= 0) {
        dbs_exception(QDB_DRIVER_SOURCE, __LINE__, DBS_EXC_ILLEGAL | DBS_EXC_FLUSH, 1, DBS_ARG_STR, "malid");
        return nullptr;
    }
    auto *c = static_cast<QdbCursor *>(mal_allocater(sizeof(QdbCursor), MAL_FLAG_ID | MAL_FLAG_ZERO, mal_id));
    if (!c) {
        dbs_errno = DBS_MEMORY;
        return nullptr;
    }
    std::memset(c, 0, sizeof *c);
    c->session = session;
    c->object = companion;
    c->action = action;
    c->mal_id = mal_id;
    // The ids are the one part of a new cursor that starts neither at zero nor at a caller's
    // value.
    c->ids[0] = c->ids[1] = -1;
    return c;
}

int qdb_get_action_from_cursor(const QdbCursor *c) { return c ? c->action : 0; }
DbsSession *qdb_get_session_from_cursor(const QdbCursor *c) { return c ? c->session : nullptr; }
// The timeout is a point in time in seconds on the time() clock, not a duration, as
// qdb_seconds_left subtracts the current time from it. Zero or less means no limit.
void qdb_set_cursor_timeout(QdbCursor *c, int64_t timeout)
{
    if (c)
        c->timeout = timeout;
}
void qdb_cleanup_cursor(void) {}

// Gives each bind its buffers and records them in the descriptors. An empty list succeeds without
// being marked as laid out.
int qdb_set_input_list(QdbCursor *c, QdbBindList *list)
{
    if (list->count <= 0)
        return 0;
    for (int i = 0; i < list->count; ++i) {
        QdbBindDescriptor &d = list->entries[i];
        // The slot gets the spec by address and may change it, so this loop must finish before
        // types and sizes are read below. Binds described by a column need no mapping.
        if ((d.flags & QDB_B_TYPESPEC) && !(d.flags & QDB_B_COLUMN) && dbs_server &&
            dbs_server->functions.map_type_spec)
            dbs_server->functions.map_type_spec(&d.spec, nullptr, nullptr);
    }
    Layout *items = static_cast<Layout *>(alloc(c, sizeof(Layout) * static_cast<size_t>(list->count)));
    if (!items)
        return -1;
    for (int i = 0; i < list->count; ++i) {
        QdbBindDescriptor &d = list->entries[i];
        // A column description takes precedence over the type spec, for type and size alike.
        int type = d.column ? d.column->type : d.spec.type;
        int size = d.column ? d.column->size : d.spec.size;
        items[i] = {type, element_size(type, size, d.flags), &d.rows, &d.indicators, &d.lengths};
    }
    // An array_size of 0 is laid out as a single row, which suits lists whose builder never set
    // it.
    if (lay_out(c, items, list->count, std::max(list->array_size, 1), &list->data_area) < 0)
        return -1;
    // Bit 1 marks the list as laid out; do_on_bind_input then shares its buffers and does not
    // allocate again.
    list->flags |= 1;
    return 0;
}

// Output counterpart of qdb_set_input_list. Here a failed type mapping ends the call with -1
// before memory is taken.
int qdb_set_output_list(QdbCursor *c, QdbOutputList *list)
{
    if (list->count <= 0)
        return 0;
    for (int i = 0; i < list->count; ++i) {
        QdbOutputColumn &o = list->columns[i];
        // A kind whose 0x38 bits equal 0x08 takes its type from the column and skips the mapping;
        // other kinds rely on the spec.
        if ((o.kind & 0x38) != 0x08 && dbs_server && dbs_server->functions.map_type_spec &&
            dbs_server->functions.map_type_spec(&o.spec, nullptr, nullptr) < 0)
            return -1;
    }
    Layout *items = static_cast<Layout *>(alloc(c, sizeof(Layout) * static_cast<size_t>(list->count)));
    if (!items)
        return -1;
    for (int i = 0; i < list->count; ++i) {
        QdbOutputColumn &o = list->columns[i];
        // The kind alone is not enough: without a column pointer the spec supplies type and size.
        bool plain = (o.kind & 0x38) == 0x08 && o.column;
        int type = plain ? o.column->type : o.spec.type;
        int size = plain ? o.column->size : o.spec.size;
        items[i] = {type, element_size(type, size, 0), &o.rows, &o.indicators, &o.lengths};
    }
    if (lay_out(c, items, list->count, std::max<int>(list->array_size, 1), &list->data_area) < 0)
        return -1;
    // qdb_open_select_cursor reads this bit to tell the child cursors that the output is already
    // typed.
    list->flags |= 1;
    return 0;
}

// Takes an input list into the cursor: shared when laid out, else copied
// when the statement asks, then sized and laid out.
static int do_on_bind_input(QdbCursor *c, QdbBindList **slot, QdbBindList *into, bool copy)
{
    QdbBindList *list = *slot;
    // The struct copy shares entries and buffers with the caller's list, and *slot keeps pointing
    // at that list.
    if (list->flags & 1) {
        *into = *list;
        return 0;
    }
    *into = *list;
    // The open functions may collect binds in an array on their own stack. Copying the entries
    // into cursor memory keeps them valid after the open returns; without the copy, the cursor
    // goes on using the caller's entries.
    if (copy) {
        auto *entries = static_cast<QdbBindDescriptor *>(
            alloc(c, sizeof(QdbBindDescriptor) * static_cast<size_t>(list->count)));
        if (!entries)
            return -1;
        std::memcpy(entries, list->entries, sizeof(QdbBindDescriptor) * static_cast<size_t>(list->count));
        into->entries = entries;
    }
    // A requested size from 1 up to the maximum is kept, anything else becomes the maximum. With a
    // maximum of 100, 40 stays 40, while 0 and 250 both give 100.
    if (c->plan & QDB_PLAN_ARRAY_INSERT) {
        int max = std::max(qdb_sql_properties.max_array_insert, 1);
        into->array_size = list->array_size > 0 && list->array_size <= max ? list->array_size : max;
    } else {
        into->array_size = 1;
    }
    // On failure *slot still names the original list, which is why the open functions check for
    // their stack list afterwards.
    if (qdb_set_input_list(c, into) < 0)
        return -1;
    *slot = into;
    return 0;
}

// Turns a built statement into a plan and buffers. The plan bits come first because the array
// insert bit decides the input array size and the array fetch bit the output size. Returns -1 if
// the align slot is absent or a list can't be laid out.
int qdb_do_on_statement(QdbCursor *c, QdbStatement *st)
{
    if (!dbs_server || !dbs_server->functions.align)
        return dbs_exception(QDB_DRIVER_SOURCE, __LINE__, DBS_EXC_ILLEGAL | DBS_EXC_FLUSH, 1, DBS_ARG_STR,
                             "db_align");
    // An empty first list is dropped from the statement, so a stack list that received no binds is
    // no longer referenced after this point.
    if (st->input1 && st->input1->count > 0)
        c->plan |= QDB_PLAN_INPUT1;
    else
        st->input1 = nullptr;
    if (st->input2 && st->input2->count > 0)
        c->plan |= QDB_PLAN_INPUT2;
    if (st->output && st->output->count > 0)
        c->plan |= QDB_PLAN_OUTPUT;
    // The property sets the default and a hint overrides it. Bit 1 switches array fetching on, bit
    // 2 off, and bit 1 wins if both are set. Without the capability the hints have no effect.
    if (c->action == QDB_ACT_SELECT && (qdb_sql_properties.capability2 & QDB_CAP_ARRAY_FETCH)) {
        if (qdb_sql_properties.array_fetch)
            c->plan |= QDB_PLAN_ARRAY_FETCH;
        if (st->hint_flags & 1) {
            c->plan |= QDB_PLAN_ARRAY_FETCH;
            dbs_log(DBSLOG_DEBUG, "\nHint used: array fetching enabled");
        } else if (st->hint_flags & 2) {
            c->plan &= ~QDB_PLAN_ARRAY_FETCH;
            dbs_log(DBSLOG_DEBUG, "\nHint used: array fetching disabled");
        }
    }
    // Array insert needs both the capability and the property; no hint is consulted.
    if (c->action == QDB_ACT_INSERT && (qdb_sql_properties.capability2 & QDB_CAP_ARRAY_INSERT) &&
        qdb_sql_properties.array_insert)
        c->plan |= QDB_PLAN_ARRAY_INSERT;
    if ((c->plan & QDB_PLAN_INPUT2) && do_on_bind_input(c, &st->input2, &c->input2, st->flags & QDB_ST_COPY_INPUT2) < 0)
        return -1;
    if (c->plan & QDB_PLAN_INPUT1) {
        if (do_on_bind_input(c, &st->input1, &c->input1, st->flags & QDB_ST_COPY_INPUT1) < 0)
            return -1;
        if (st->flags & QDB_ST_COPY_INPUT1)
            for (int i = 0; i < st->nr_binds; ++i)
                if (st->binds[i])
                    st->binds[i]->word = 0;
    }
    if (c->plan & QDB_PLAN_OUTPUT) {
        QdbOutputList *out = st->output;
        // Without array fetch the cursor reads one row at a time, whatever size the output list
        // asks for.
        int size = 1;
        if (c->plan & QDB_PLAN_ARRAY_FETCH) {
            // A size of 0 in the list means the default. With a default of 50 and WITH 10 ROWS,
            // the size goes from 50 to 10, provided QDB_MAX_ARRAY_SIZE is not below 50.
            size = out->array_size ? out->array_size : qdb_sql_properties.default_array_size;
            if (size > QDB_MAX_ARRAY_SIZE) {
                size = QDB_MAX_ARRAY_SIZE;
                dbs_log(DBSLOG_DEBUG, "\nArray size exceeds limit: reduced to %d", size);
            }
            size = std::max(size, 1);
        }
        // Until the assignment further down replaces c->output, its array_size only carries the
        // row limit. The open caps that limit at 65535, the most a 16-bit field holds.
        if (c->output.array_size > 0 && c->output.array_size < size) {
            // the query's WITH n ROWS, noted by the open
            size = c->output.array_size;
            dbs_log(DBSLOG_DEBUG, "\nArray size exceeds WITH <n> ROWS: reduced to %d", size);
        }
        // An output list that is already typed keeps its existing buffers and array size, so the
        // size computed above is not applied to it.
        if (!(st->flags & QDB_ST_OUTPUT_TYPED)) {
            out->array_size = static_cast<uint16_t>(size);
            if (qdb_set_output_list(c, out) < 0)
                return -1;
            st->flags |= QDB_ST_OUTPUT_TYPED;
        }
        c->output = *out;
    }
    dbs_sql_note_statement(c->session ? c->session->id : 0, st->text);
    dbs_log(DBSLOG_SQL, "\nSQL> %s", st->text);
    dbs_log(DBSLOG_PLAN, "\nPlan : 0%o ", static_cast<unsigned>(c->plan));
    return 0;
}

// Opens a select cursor and, for an iterative select, prepares the bookkeeping for its child
// cursors, which are opened later on demand. *out is set before the statement is built, so after a
// later failure the caller still holds the cursor.
int qdb_open_select_cursor(QdbSelectRequest *r, QdbCursor **out, QdbStatement *st)
{
    dbs_log(DBSLOG_DEBUG, "\nqdb_open_select_cursor");
    QdbCursor *c = qdb_create_cursor(r->session, nullptr, QDB_ACT_SELECT, r->mal_id);
    *out = c;
    if (!c)
        return -1;
    // This array lives only as long as the call, so a list built on it must be copied into the
    // cursor; QDB_ST_COPY_INPUT1 requests that.
    QdbBindDescriptor temporary[QDB_MAX_BINDS + 8];
    QdbBindList temp_list{};
    if (r->flags & QDB_SEL_COMPLEX) {
        temp_list.entries = temporary;
        st->input1 = &temp_list;
        st->flags |= QDB_ST_COPY_INPUT1;
        // Set in the request copy that a parent makes for its children, so that a child does not
        // lay out the output list again.
        if (r->flags & QDB_SEL_OUTPUT_TYPED)
            st->flags |= QDB_ST_COPY_INPUT1 | QDB_ST_OUTPUT_TYPED;
    } else {
        st->input1 = r->keys;
    }
    st->output = r->output;
    // WITH n ROWS of the query: the result-set limit of its hints.
    if (r->hints && r->hints->buffer_rows > 0)
        c->output.array_size = static_cast<uint16_t>(std::min(r->hints->buffer_rows, 65535));
    // The select step must run first, as the statement step works on the lists and flags left in
    // st. On failure st must not keep a pointer into this stack frame.
    if (qdb_do_on_select(c, r, st) < 0 || qdb_do_on_statement(c, st) < 0) {
        if (st->input1 == &temp_list)
            st->input1 = nullptr;
        return -1;
    }
    // The cursor's own list replaces any remaining reference to the stack list.
    if (st->input1 == &temp_list)
        st->input1 = &c->input1;
    // One step needs no children, so the request is treated as an ordinary select.
    if ((r->flags & QDB_SEL_ITERATION) && st->steps < 2)
        r->flags &= ~QDB_SEL_ITERATION;
    // Parent and children are both members, but only a request without QDB_SEL_CHILD becomes a
    // parent. That stops a child from creating children of its own.
    if (r->flags & QDB_SEL_ITERATION) {
        c->plan |= QDB_PLAN_ITER_MEMBER;
        if (!(r->flags & QDB_SEL_CHILD)) {
            auto *copy = static_cast<QdbSelectRequest *>(alloc(c, sizeof(QdbSelectRequest)));
            // Step 1 is the parent itself and step s uses children[s - 2], so steps - 1 entries
            // are used.
            auto *children = static_cast<QdbCursor **>(alloc(c, sizeof(QdbCursor *) * static_cast<size_t>(st->steps)));
            if (!copy || !children)
                return -1;
            *copy = *r;
            copy->flags |= QDB_SEL_CHILD;
            // The copy has to be taken before the block below clears the output flags and strips
            // the request, otherwise the children would lose the iteration and typed-output
            // information.
            if (r->output && (r->output->flags & 1))
                copy->flags |= QDB_SEL_OUTPUT_TYPED;
            c->request_copy = copy;
            c->children = children;
            c->plan |= QDB_PLAN_ITER_PARENT;
            c->steps = st->steps;
            // Step 1 means the parent's own select is still the current one.
            c->step = 1;
        }
    }
    // Resets the caller's request for another use: the output list no longer counts as laid out,
    // and just the complex and lock flags survive. The cursor has its own copy of the list header
    // by now.
    if ((c->plan & QDB_PLAN_OUTPUT) && !(r->flags & QDB_SEL_CHILD)) {
        r->output->flags = 0;
        r->flags &= QDB_SEL_COMPLEX | QDB_SEL_ROW_LOCK | QDB_SEL_SHARED_LOCK;
    }
    dbs_log(DBSLOG_DEBUG, "\nqdb_open_select_cursor done.");
    return 0;
}

// Flag 0x01 selects a bind list on the stack that is copied into the cursor; otherwise the
// request's keys are used directly. As with the select, *out is set even if a later step fails.
int qdb_open_delete_cursor(QdbDeleteRequest *r, QdbCursor **out, QdbStatement *st)
{
    dbs_log(DBSLOG_DEBUG, "\nqdb_open_delete_cursor");
    QdbCursor *c = qdb_create_cursor(r->session, r->companion, QDB_ACT_DELETE, r->mal_id);
    *out = c;
    if (!c)
        return -1;
    QdbBindDescriptor temporary[QDB_MAX_BINDS + 8];
    QdbBindList temp_list{};
    if (r->flags & 0x01) {
        temp_list.entries = temporary;
        st->input1 = &temp_list;
        st->flags |= QDB_ST_COPY_INPUT1;
    } else {
        st->input1 = r->keys;
    }
    int rc = qdb_do_on_delete(c, r, st) < 0 || qdb_do_on_statement(c, st) < 0 ? -1 : 0;
    // The stack list ends with this call, so st is pointed at the cursor's copy on success and at
    // nothing on failure.
    if (st->input1 == &temp_list)
        st->input1 = rc == 0 ? &c->input1 : nullptr;
    return rc;
}

// Binds travel in two lists: the new values as input2 and the row selection as input1. Only the
// selection may come from the stack, so only input1 has to be redirected at the end.
int qdb_open_update_cursor(QdbUpdateRequest *r, QdbCursor **out, QdbStatement *st)
{
    dbs_log(DBSLOG_DEBUG, "\nqdb_open_update_cursor");
    QdbCursor *c = qdb_create_cursor(r->session, r->companion, QDB_ACT_UPDATE, r->mal_id);
    *out = c;
    if (!c)
        return -1;
    QdbBindDescriptor temporary[QDB_MAX_BINDS + 8];
    QdbBindList temp_list{};
    st->input2 = r->set;
    if (r->flags & 0x01) {
        temp_list.entries = temporary;
        st->input1 = &temp_list;
        st->flags |= QDB_ST_COPY_INPUT1;
    } else {
        st->input1 = r->keys;
    }
    int rc = qdb_do_on_update(c, r, st) < 0 || qdb_do_on_statement(c, st) < 0 ? -1 : 0;
    if (st->input1 == &temp_list)
        st->input1 = rc == 0 ? &c->input1 : nullptr;
    if (rc == 0)
        dbs_log(DBSLOG_DEBUG, "\nqdb_open_update_cursor done.");
    return rc;
}

// The session is taken from the request's cursor, which also becomes the companion. Without one
// the session is null and the statement is noted under session id 0. The values go into input2,
// the list that array insert can widen to several rows.
int qdb_open_insert_cursor(QdbInsertRequest *r, QdbCursor **out, QdbStatement *st)
{
    dbs_log(DBSLOG_DEBUG, "\nqdb_open_insert_cursor");
    DbsSession *session = r->cursor ? r->cursor->session : nullptr;
    QdbCursor *c = qdb_create_cursor(session, r->cursor, QDB_ACT_INSERT, r->mal_id);
    *out = c;
    if (!c)
        return -1;
    st->input2 = r->values;
    if (qdb_do_on_insert(c, r, st) < 0 || qdb_do_on_statement(c, st) < 0)
        return -1;
    dbs_log(DBSLOG_DEBUG, "\nqdb_open_insert_cursor done.");
    return 0;
}

// ---------------------------------------------------------------- iteration

static int qdb_do_child_iteration(QdbCursor *parent)
{
    // Looks for the next row from the current step onwards, moving to the next child when one runs
    // dry. Returns 0 with the row in the parent's output, or -1; dbs_errno 110 then means that no
    // step has rows left.
    for (int s = std::max(parent->step, 2); s <= parent->steps; ++s) {
        // A reference into the array, so a cursor opened below is stored for later calls.
        QdbCursor *&child = parent->children[s - 2];
        dbs_log(DBSLOG_DEBUG, "\nIteration cursor %p, step %d ", static_cast<void *>(child), s);
        // Children are opened when their step is first reached. They share one request copy, whose
        // step field has to be set before each open.
        if (!child || !(child->state & QDB_CUR_OPEN)) {
            parent->request_copy->step = static_cast<int16_t>(s);
            void *opened = nullptr;
            if (dbs_sql_open_cursor(QDB_ACT_SELECT, parent->request_copy, &opened) < 0)
                return -1;
            child = static_cast<QdbCursor *>(opened);
            if (!child)
                return -1;
        }
        // An active child just continues fetching. Executing one clears the active bit of the
        // parent and of its siblings, so one member of the iteration is active at a time.
        if (!(child->state & QDB_CUR_ACTIVE)) {
            int32_t rows = 0;
            if (dbs_sql_exec_cursor(child, nullptr, &rows) < 0)
                return -1;
            parent->state &= ~QDB_CUR_ACTIVE;
            for (int k = 0; k < parent->steps - 1; ++k)
                if (parent->children[k] && parent->children[k] != child)
                    parent->children[k]->state &= ~QDB_CUR_ACTIVE;
            child->state |= QDB_CUR_ACTIVE;
        }
        if (dbs_sql_fetch_cursor(child) >= 0) {
            // Remembering the step makes the next call continue with this child. Clearing
            // dbs_errno removes a 110 that an exhausted earlier step may have left.
            parent->step = s;
            dbs_errno = 0;
            // the row is in the child's buffers: hand it over
            if (parent->output.count == child->output.count)
                for (int i = 0; i < parent->output.count; ++i) {
                    const QdbOutputColumn &from = child->output.columns[i];
                    QdbOutputColumn &to = parent->output.columns[i];
                    // Columns whose buffer is the same in parent and child need no copy.
                    if (from.rows && to.rows && from.rows != to.rows) {
                        bool plain = (to.kind & 0x38) == 0x08 && to.column;
                        int type = plain ? to.column->type : to.spec.type;
                        int size = plain ? to.column->size : to.spec.size;
                        // One row is handed over. The length follows the rule of
                        // qdb_set_output_list, so a string's terminator is included.
                        std::memcpy(to.rows[0], from.rows[0], element_size(type, size, 0));
                        if (from.indicators && to.indicators)
                            std::memcpy(to.indicators, from.indicators,
                                        static_cast<size_t>(std::max<int>(qdb_sql_properties.indicator_size, 1)));
                    }
                }
            return 0;
        }
        child->state &= ~QDB_CUR_ACTIVE;
        // 110 means this child has no more rows and the loop goes on; other errors end the
        // iteration.
        if (dbs_errno != 110)
            return -1;
        // After the last step this ends up at steps + 1, for instance 4 of 3, so a further call
        // skips the loop and reports 110 again.
        parent->step = s + 1;
    }
    dbs_errno = 110;
    return -1;
}

// Returns 1 when there is nothing to do here: the cursor is no iteration parent, or mode 1 finds
// the parent's own select still current. Otherwise the result is that of the child iteration.
int qdb_do_iteration_step(QdbCursor *c, int mode)
{
    if (!c || !(c->plan & QDB_PLAN_ITER_PARENT))
        return 1;
    if (mode == 1) {
        if (c->step <= 1)
            return 1;
        return qdb_do_child_iteration(c);
    }
    if (mode == 2) {
        // Mode 2 leaves the current step for good: from step 1 it goes to the first child, from
        // step 2 to the second.
        c->step = std::max(c->step, 1) + 1;
        return qdb_do_child_iteration(c);
    }
    dbs_exception(QDB_DRIVER_SOURCE, __LINE__, DBS_EXC_ILLEGAL | DBS_EXC_FLUSH, 1, DBS_ARG_INT, mode);
    return -1;
}

// Rewinds to step 1 without closing anything. Children stay open but lose the active bit, so each
// is executed again before its next fetch.
int qdb_reset_iteration(QdbCursor *c)
{
    if (!c || !(c->plan & QDB_PLAN_ITER_PARENT) || !c->children)
        return 0;
    for (int k = 0; k < c->steps - 1; ++k)
        if (c->children[k])
            c->children[k]->state &= ~QDB_CUR_ACTIVE;
    c->step = 1;
    return 0;
}

// Closes the children but keeps the array. Closed entries become null, so after a failure a second
// call resumes at the child that could not be closed.
int qdb_close_iteration_cursors(QdbCursor *c)
{
    if (!c || !c->children)
        return 0;
    dbs_log(DBSLOG_DEBUG, "\nClosing iter cursors : %d : ", c->steps - 1);
    for (int k = 0; k < c->steps - 1; ++k) {
        if (!c->children[k])
            continue;
        dbs_log(DBSLOG_DEBUG, "%p ", static_cast<void *>(c->children[k]));
        if (dbs_sql_close_cursor(c->children[k]) < 0)
            return -1;
        c->children[k] = nullptr;
    }
    return 0;
}

// The children stay in the array, since a break does not close them; the first failure ends the
// loop.
int qdb_break_iteration_cursors(QdbCursor *c)
{
    if (!c || !c->children)
        return 0;
    for (int k = 0; k < c->steps - 1; ++k)
        if (c->children[k] && dbs_sql_break_cursor(c->children[k]) < 0)
            return -1;
    return 0;
}

// ------------------------------------------------------------ shared by the DBMS layers

static void *qdb_alloc_under(int mal_id, size_t n)
{
    // Like alloc, but usable before a cursor exists, which is the case for the framework list
    // builders below. They depend on the memory being zeroed for the fields they don't set.
    void *p = mal_allocater(static_cast<long>(n ? n : 1), MAL_FLAG_ID | MAL_FLAG_ZERO, mal_id);
    if (!p)
        dbs_errno = DBS_MEMORY;
    return p;
}

// Tells from the contents which record layout a request has. The action must be right, because it
// decides the type the request is read as; unknown actions give false.
bool qdb_is_framework_record(int action, void *request)
{
    switch (action) {
    case QDB_ACT_SELECT: {
        auto *r = static_cast<DbsSqlSelectRecord *>(request);
        // A framework select record carries the same non-null session twice.
        return r->session && r->session_again == r->session;
    }
    case QDB_ACT_INSERT: return true;   // the query server writes no INSERT
    case QDB_ACT_UPDATE: {
        auto *r = static_cast<DbsSqlUpdateRecord *>(request);
        return r->zero == 0 && r->reserved == 0;
    }
    case QDB_ACT_DELETE: {
        auto *r = static_cast<DbsSqlDeleteRecord *>(request);
        return r->zero == 0 && r->reserved == 0;
    }
    default: return false;
    }
}

// Converts a framework bind table into a bind list. A null or empty table gives an empty list, so
// a null result means out of memory. Values are not taken over here; qdb_take_framework_values
// does that separately.
QdbBindList *qdb_framework_input_list(const DbsBindTable *t, int mal_id)
{
    auto *list = static_cast<QdbBindList *>(qdb_alloc_under(mal_id, sizeof(QdbBindList)));
    if (!list || !t || t->count <= 0)
        return list;
    auto *entries =
        static_cast<QdbBindDescriptor *>(qdb_alloc_under(mal_id, sizeof(QdbBindDescriptor) * size_t(t->count)));
    if (!entries)
        return nullptr;
    const auto *from = static_cast<const DbsInputBind *>(t->entries);
    for (int i = 0; i < t->count; ++i) {
        // Operation 17 marks a bind that increments its column; other operations become plain
        // column binds.
        entries[i].flags = QDB_B_COLUMN | (from[i].operation == 17 ? QDB_B_INCREMENT : 0);
        entries[i].column = from[i].column;
        entries[i].type = from[i].column ? from[i].column->type : 0;
    }
    list->entries = entries;
    list->count = t->count;
    return list;
}

QdbOutputList *qdb_framework_output_list(const DbsBindTable *t, int mal_id)
{
    auto *list = static_cast<QdbOutputList *>(qdb_alloc_under(mal_id, sizeof(QdbOutputList)));
    if (!list || !t || t->count <= 0)
        return list;
    auto *columns = static_cast<QdbOutputColumn *>(qdb_alloc_under(mal_id, sizeof(QdbOutputColumn) * size_t(t->count)));
    if (!columns)
        return nullptr;
    const auto *from = static_cast<const DbsOutputBind *>(t->entries);
    for (int i = 0; i < t->count; ++i) {
        columns[i].column = from[i].column;
        // Together with a column pointer, this kind makes qdb_set_output_list use the column's
        // type and size without a type mapping.
        columns[i].kind = 0x08;
    }
    list->columns = columns;
    list->count = t->count;
    list->array_size = 1;   // a framework select reads one row by key
    return list;
}

// Matches values to binds by position and stops at the shorter of the two. Only the data pointers
// are stored, so the values must stay in place while the list uses them.
void qdb_take_framework_values(QdbBindList &list, const DbsBindTable *t)
{
    if (!t)
        return;
    const auto *from = static_cast<const DbsInputBind *>(t->entries);
    for (int i = 0; i < list.count && i < t->count; ++i)
        list.entries[i].data = from[i].data;
}

// Converts the deadline into remaining seconds. With a timeout of 1000, a clock of 990 gives 10,
// while 1000 gives -1 with dbs_errno 313. *seconds is 0 both for no limit and for an expired one,
// so the return value has to be checked. The cap of 1 << 30 keeps the result within an int.
int qdb_seconds_left(const QdbCursor *c, int *seconds)
{
    *seconds = 0;
    if (c->timeout <= 0)
        return 0;
    int64_t left = c->timeout - static_cast<int64_t>(std::time(nullptr));
    if (left < 1)
        return dbs_errno = 313, -1;
    *seconds = static_cast<int>(std::min<int64_t>(left, 1 << 30));
    return 0;
}

// Decides whether the current bind values still match the way this cursor's inputs were set up.
// One mismatch gives false; a null cursor or one without binds fits.
bool qdb_inputs_fit(const QdbCursor *c)
{
    if (!c)
        return true;
    // Each day bind must still fall in the place recorded for it.
    for (int i = 0; i < c->nr_days && c->days; ++i)
        if (qdb_day_place(c->days[i].bind) != c->days[i].place)
            return false;
    if (!c->binds)
        return true;
    for (int i = 0; i < c->input1.count && i < c->nr_binds; ++i) {
        const QdbBindDescriptor &d = c->input1.entries[i];
        const QpsBind *b = c->binds[i];
        if (!b || (d.flags & QDB_B_LIKE))
            continue;
        // The expected number is the spec size if a column bind was set up as a string type spec,
        // otherwise 0. If 40 was recorded, qdb_text_beyond_column must return exactly 40 again;
        // both 0 and 41 count as a misfit.
        int have = !d.column && (d.flags & QDB_B_TYPESPEC) && (b->flags & QPS_BIND_COLUMN) &&
                           d.spec.type == DBS_T_STRING
                       ? d.spec.size
                       : 0;
        if (qdb_text_beyond_column(b) != have)
            return false;
    }
    return true;
}

// Builds a column description for a value that has no dictionary column. Negative sizes become 0,
// and strings get a size of at least 1.
DbsColumn qdb_spec_column(uint8_t type, int16_t size)
{
    DbsColumn c{};
    std::snprintf(c.name, sizeof c.name, "Special");
    c.dbms_name = c.name;
    c.type = type;
    c.size = static_cast<uint16_t>(std::max<int>(size, 0));
    if ((c.type == DBS_T_STRING || c.type == DBS_T_ZSTRING) && c.size == 0)
        c.size = 1;
    return c;
}

DbsColumn qdb_input_column(const QdbBindDescriptor &d)
{
    // If the spec has no type, the descriptor's own type is used with the spec's size.
    return d.column ? *d.column : qdb_spec_column(d.spec.type ? d.spec.type : d.type, d.spec.size);
}

DbsColumn qdb_output_column(const QdbOutputColumn &o)
{
    bool plain = (o.kind & 0x38) == 0x08 && o.column;
    // The column is also used for other kinds if the spec carries no type; otherwise the spec
    // decides.
    return plain || (o.column && !o.spec.type) ? *o.column : qdb_spec_column(o.spec.type, o.spec.size);
}
