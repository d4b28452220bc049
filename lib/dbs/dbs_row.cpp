// Row actions of buffered updates on Level 1: insert, delete, update and the
// reference-counter action, each through the layer's row operation, with the
// parent checks and parent counters of the table's from-references and the
// lock-retry loop around every row read and write.
//
// Invariants:
//  - a cursor buffer holds two rows: the row action 23 finds the old row at
//    the buffer's start and writes the row behind it;
//  - counter changes made for a row that was not written (a skipped
//    duplicate, a tolerated missing row, a failed write) are taken back;
//  - a counter never goes below 0 on this path;
//  - printed keys and reference texts are cut at their buffers.
#include "lib/dbs/dbs.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <vector>

#include "lib/al_1/base.h"
#include "lib/al_1/date.h"
#include "lib/al_1/log.h"
#include "lib/dbs/dbs_change.h"
#include "lib/dbs/dbs_dict.h"
#include "lib/dbs/dbs_later.h"
#include "lib/dbs/dbs_log.h"
#include "lib/dbs/dbs_session.h"
#include "lib/dbs/dbs_sqlstmt.h"
#include "lib/mb/zss_collate.h"

// Holds the text built by the last call of set_reference_error_text. Each call overwrites the one
// before, and the same buffer is handed to dbs_set_detail_text, so it has to stay in static
// storage.
char reference_error[DBS_REFERENCE_ERROR_MAX];

namespace {

// Row integers stand high byte first. Each byte is widened to uint32_t before its shift, as a byte
// of 128 or more shifted by 24 would overflow a signed int. The bytes FF FF FF FE give -2.
int32_t be32(const unsigned char *p)
{
    return static_cast<int32_t>(uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]);
}

void put_be32(unsigned char *p, int32_t v)
{
    uint32_t u = static_cast<uint32_t>(v);
    p[0] = uint8_t(u >> 24), p[1] = uint8_t(u >> 16), p[2] = uint8_t(u >> 8), p[3] = uint8_t(u);
}

// A counter column that fits the row, or none.
const DbsColumn *dbs_counter(const DbsTableDD *dd, const DbsColumn *c)
{
    // A counter takes four bytes, so in a row of 100 bytes offset 96 is the last one accepted. A
    // missing column and one that does not fit both come back as null, which leaves callers a
    // single test.
    return c && c->offset + 4 <= dd->row_length ? c : nullptr;
}

// Used on a row about to be inserted, so that a client image cannot bring a count along, and on
// both images in check_delete, so that the counters take no part in the comparison there.
void dbs_zero_counters(const DbsTableDD *dd, unsigned char *row)
{
    for (const DbsColumn *c : {dbs_counter(dd, dd->refcntd), dbs_counter(dd, dd->refcntu)})
        if (c)
            std::memset(row + c->offset, 0, 4);
}

bool dbs_level16(void) { return (SERVER_LEVEL & 16) != 0; }

// The columns of one side of a reference: a single column or the parts of a
// combined one; none while the reference is not resolved to columns.
struct RefColumns {
    DbsColumn *const *parts = nullptr;
    int count = 0;
    DbsColumn *single = nullptr;
};

// A null column or a kind other than 1 and 2 gives a count of 0. Callers take that as nothing to
// check or count, not as an error.
RefColumns dbs_ref_columns(void *column, int kind)
{
    RefColumns r;
    if (!column)
        return r;
    if (kind == 1) {
        r.single = static_cast<DbsColumn *>(column);
        r.parts = &r.single;
        r.count = 1;
    } else if (kind == 2) {
        auto *c = static_cast<DbsCombinedColumn *>(column);
        r.parts = c->parts;
        r.count = c->part_count;
    }
    return r;
}

// The sum of the part sizes. It sizes the buffers that dbs_extract_cols fills, and it bounds the
// memcmp that tells whether a reference changed.
int dbs_cols_size(const RefColumns &r)
{
    int n = 0;
    for (int i = 0; i < r.count; ++i)
        n += r.parts[i]->size;
    return n;
}

// The referenced (parent) columns of a from-reference: the parent's index-1
// key, whose columns the referencing values fill in order.
RefColumns dbs_parent_columns(const DbsFromReference *r)
{
    RefColumns out;
    // A reference resolved to a column of the parent uses that column. Otherwise the parts of the
    // parent's index 1 stand in, and without a dictionary or such an index the result has a count
    // of 0.
    if (r->referenced_column)
        return dbs_ref_columns(r->referenced_column, r->kind);
    const DbsIndex *primary = r->dictionary ? search_index(r->dictionary, 1) : nullptr;
    if (primary) {
        out.parts = primary->parts;
        out.count = primary->part_count;
    }
    return out;
}

// Picks the company in which the parent table is opened: the physical one for references with flag
// 0x1000, else the logical one. dbs_refers_to_itself relies on the same choice.
int dbs_ref_company(const DbsTableDD *dd, uint16_t flags)
{
    return (flags & 0x1000) ? dd->physical_company : dd->logical_company;
}

// A reference marked 0x100 is passed over unless the caller's action flags carry 0x10000.
bool dbs_ref_ignored(uint16_t ref_flags, int32_t flags) { return (ref_flags & 0x100) && !(flags & 0x10000); }
// The two low bits of the reference flags hold the reference mode, the next three the update mode
// and the three after them the delete mode. For 0x26 the reference mode is 2, the update mode
// (0x26 >> 2) & 7 = 1 and the delete mode (0x26 >> 5) & 7 = 1. Mode 1 is the one that keeps a
// counter in the parent.
int dbs_update_mode(uint16_t f) { return (f >> 2) & 7; }
int dbs_delete_mode(uint16_t f) { return (f >> 5) & 7; }

// For error texts: a combined column goes by its own name, otherwise the first part names the
// reference. With no columns the name is an empty string, so the result can be printed without a
// test.
const char *dbs_column_name(const RefColumns &r, void *column, int kind)
{
    if (kind == 2 && column)
        return static_cast<DbsCombinedColumn *>(column)->name;
    return r.count ? r.parts[0]->name : "";
}

// --------------------------------------------------------------- lock retry

struct RetryTable {
    // Eight pairs of retries and wait in milliseconds, at 2 * pair and 2 * pair + 1. The parser
    // stops after sixteen numbers, so the last slot stays 0.
    int32_t values[17];
    bool loaded;
};
// Slot 0 serves the row actions, slot 1 the execution of statements and slot 2 the fetches. All
// three are filled from the same lock_retry text, each at its own first use.
RetryTable retry_tables[3];

constexpr int32_t DBS_RETRY_NUMBER_MAX = 3600000;   // an hour in milliseconds, or that many retries

// The retries after an operation answered 107 (rc), by the (retries, wait)
// pairs: out of line, as most operations succeed at once.
template <typename Op> __attribute__((noinline)) int dbs_retry_locked(RetryTable &t, DbsCursor *c, Op &op, int rc)
{
    // With the default pairs 5,100 and 5,500 the loop sleeps five times 100 ms and five times 500
    // ms. That makes eleven attempts, counting the one made before the call, and 3 seconds of
    // waiting before 107 goes back to the caller.
    int pair = 0, count = t.values[0], wait = t.values[1], number = 0;
    for (bool first = true;; first = false) {
        if (!first)
            rc = op();
        // Success and every error other than 107 end the loop at once, with dbs_errno as the
        // operation left it.
        if (rc >= 0 || dbs_errno != 107)
            return rc;
        // Moves on by one pair per pass, and only when the current count is used up. A following
        // pair with a count of 0 leaves the count at 0, so the test below gives up: in
        // 5,100,0,0,3,200 the third pair is not reached. A first pair of 0 is different, as the
        // second one is tried in the same pass.
        if (count == 0 && pair < 7) {
            ++pair;
            if (t.values[2 * pair] != 0) {
                count = t.values[2 * pair];
                wait = t.values[2 * pair + 1];
            }
        }
        dbs_debug("\nNo_retry %d, sleep_time %d.", count, wait);
        ++number;
        // Without a cursor there is no table or session to name, so a statement run without an
        // update cursor is retried without this log line.
        if ((log_level & DBSLOG_RETRY) && c) {
            int hour = 0, minute = 0, second = 0;
            time_t now = time(nullptr);
            struct tm tm_now{};
            if (localtime_r(&now, &tm_now))
                hour = tm_now.tm_hour, minute = tm_now.tm_min, second = tm_now.tm_sec;
            char clock[16];
            std::snprintf(clock, sizeof clock, "%02d:%02d:%02d", hour, minute, second);
            const DbsTableDD *dd = c->table->dictionary;
            dbs_log(DBSLOG_RETRY, "\n%s %s %s %s(%03d):Retry %d\n", clock, user_name(), c->session->name, dd->table,
                    dd->physical_company, number);
        }
        // A wait of 0 ends the retries as well, even with a count left. Otherwise the loop would
        // run against the lock without a pause.
        if (count == 0 || wait == 0)
            return rc;
        al_msleep(wait);
        --count;
    }
}

// Runs the operation while it answers 107, by the (retries, wait) pairs.
template <typename Op> int dbs_with_retry(int which, DbsCursor *c, Op op)
{
    RetryTable &t = retry_tables[which];
    // The text is parsed at the first use and kept, so a changed setting takes effect only after
    // reset_lock_retry_data. Without a server the null text gives the defaults.
    if (!t.loaded) {
        get_lock_retry_data(t.values, dbs_server ? dbs_server->lock_retry : nullptr);
        t.loaded = true;
    }
    // The first attempt is made here and its result passed on, so that the loop does not run the
    // operation a second time before it has waited.
    int rc = op();
    if (rc >= 0 || dbs_errno != 107)
        return rc;
    return dbs_retry_locked(t, c, op, rc);
}

// Notes when the session took its first lock, for the lock log. Only action 14, the read that the
// update and delete paths use before they write, counts as taking one.
void dbs_note_lock_start(DbsCursor *c, int32_t action)
{
    if (!(log_level & DBSLOG_LOCKS) || action != 14 || !c || !c->session)
        return;
    // 0 means that no lock is noted yet, so later locks leave the first time alone. A clock value
    // of 0 or less is stored as 1 to keep that meaning.
    if (c->session->lock_start_ms == 0) {
        int64_t now = dbs_now_ms();
        c->session->lock_start_ms = now > 0 ? now : 1;
    }
}

}  // namespace

// The caller's table must have room for 17 numbers. All of them are cleared first, so pairs the
// text does not give read as 0, which ends the retries.
void get_lock_retry_data(int32_t *table, const char *text)
{
    std::fill(table, table + 17, 0);
    if (!text || !*text) {
        static const int32_t defaults[4] = {5, 100, 5, 500};
        std::copy(defaults, defaults + 4, table);
        return;
    }
    int n = 0;
    int64_t value = 0;
    for (const char *p = text;; ++p) {
        // Every character that is not a digit ends a number, also an empty one. "5,100" gives 5
        // and 100, but "5, 100" gives 5, 0 and 100, because the blank after the comma closes a
        // number without digits. The terminating zero byte stores the last number.
        if (*p >= '0' && *p <= '9') {
            // The cap is applied after each digit, so value * 10 stays far inside 64 bits however
            // many digits the text has.
            value = std::min<int64_t>(value * 10 + (*p - '0'), DBS_RETRY_NUMBER_MAX);
            continue;
        }
        table[n++] = static_cast<int32_t>(value);
        value = 0;
        if (!*p || n == 16)
            break;
    }
}

// Only marks the tables as stale. The next operation through each of them parses the server's text
// again.
void reset_lock_retry_data(void)
{
    for (RetryTable &t : retry_tables)
        t.loaded = false;
}

// Runs a row action with retries. The lock time is noted only after success, as a failed action 14
// holds no row.
int read_row_locked(DbsCursor *c, int32_t action, int32_t mode)
{
    int rc = dbs_with_retry(0, c, [&] { return dbms_exec_row(c, action, mode); });
    if (rc >= 0)
        dbs_note_lock_start(c, action);
    return rc;
}

// The table may be null. Its update cursor serves the retry log alone; the statement itself
// carries what is executed.
int sql_exec_statement_with_retry(DbsAttachedTable *t, DbsSqlStatement *s, const unsigned char *where,
                                  const unsigned char *values, int32_t mode)
{
    return dbs_with_retry(1, t ? t->update_cursor : nullptr,
                          [&] { return sql_exec_statement(s, where, values, mode); });
}

int read_row_sql_locked(DbsAttachedTable *t, DbsSqlStatement *s, const unsigned char *where)
{
    return sql_exec_statement_with_retry(t, s, where, nullptr, DBS_SQLX_NORMAL);
}

// A fetch can meet a lock just as the execution can, so it gets its own retry loop. Only the fetch
// is repeated, not the execution before it.
int sql_fetch_statement_with_retry(DbsAttachedTable *t, DbsSqlStatement *s, unsigned char *output)
{
    return dbs_with_retry(2, t ? t->update_cursor : nullptr, [&] { return sql_fetch_statement(s, output); });
}

// --------------------------------------------------------------- printing

namespace {

void dbs_append(char *text, size_t size, const char *format, ...) __attribute__((format(printf, 3, 4)));
// Appends behind the text already there and cuts at the buffer's end, so a 256-byte buffer holds
// at most 255 characters. The buffer must hold a terminated string before the first call; a full
// one is left as it is.
void dbs_append(char *text, size_t size, const char *format, ...)
{
    size_t used = strnlen(text, size);
    if (used + 1 >= size)
        return;
    va_list ap;
    va_start(ap, format);
    std::vsnprintf(text + used, size - used, format, ap);
    va_end(ap);
}

void dbs_print_col(const DbsColumn *c, const unsigned char *row, char *text, size_t size)
{
    const unsigned char *v = row + c->offset;
    switch (c->type) {
    case DBS_T_BYTE: dbs_append(text, size, "%d", v[0]); break;
    // The two bytes are joined high byte first and then taken as signed, so FF FE prints as -2.
    case DBS_T_SHORT: dbs_append(text, size, "%d", int16_t(uint16_t(v[0] << 8 | v[1]))); break;
    case DBS_T_LONG: dbs_append(text, size, "%ld", long(be32(v))); break;
    case DBS_T_FLOAT: {
        float f;
        // Copied rather than read through a pointer, since a column may start at any offset of the
        // row. Unlike the integers, the bytes are taken in the machine's own order.
        std::memcpy(&f, v, sizeof f);
        dbs_append(text, size, "%f", double(f));
        break;
    }
    case DBS_T_DOUBLE: {
        double d;
        std::memcpy(&d, v, sizeof d);
        dbs_append(text, size, "%lf", d);
        break;
    }
    case DBS_T_STRING: case DBS_T_RAW: case DBS_T_ZSTRING:
        // The precision stops the print at the column's size. A column filled to its last byte has
        // no zero byte behind it, and the print would otherwise run into the next column.
        dbs_append(text, size, "%.*s", int(c->size), reinterpret_cast<const char *>(v));
        break;
    case DBS_T_DATE: {
        long n = be32(v);
        // The raw number is printed before anything is converted, so the key can still be
        // recognised when the value is out of range or the conversion fails. The range is tested
        // first, so num_to_date sees only 1 to 3652059.
        dbs_append(text, size, "%ld : ", n);
        int year, month, day;
        if (n > 3652059) dbs_append(text, size, " > MAX_DATE (%d)", 3652059);
        else if (n < 1) dbs_append(text, size, "< MIN_DATE (%d)", 1);
        else if (num_to_date(DateNumber(n), &year, &month, &day) < 0) dbs_append(text, size, "Conversion Error");
        else dbs_append(text, size, "'%d/%d/%d'", day, month, year);
        break;
    }
    case DBS_T_TIME: {
        int32_t t = be32(v);
        dbs_append(text, size, "%d : ", t);
        int year, month, day, hour, minute, second;
        // Values are read as signed 32-bit seconds, so one with the top bit set counts as below
        // the minimum and is not converted.
        if (t < 0) dbs_append(text, size, "< MIN_TIME (%d)", 0);
        else if (al_unpack_utc(UtcTime(t), &year, &month, &day, &hour, &minute, &second) < 0)
            dbs_append(text, size, "UTC conversion Error");
        else dbs_append(text, size, "[%.2d:%.2d:%.2d %d/%d/%d]", hour, minute, second, day, month, year);
        break;
    }
    default: break;
    }
}

}  // namespace

// Columns are joined with commas and appended to what the text already holds, so the caller clears
// the buffer first. Two long columns holding 12 and -3 give "12,-3".
void dbs_print_reference_cols(DbsColumn *const *columns, int count, const unsigned char *row, char *text, size_t size)
{
    for (int i = 0; i < count; ++i) {
        if (i)
            dbs_append(text, size, ",");
        dbs_print_col(columns[i], row, text, size);
    }
}

// The index-1 key of a row, printed.
static void dbs_print_key(const DbsTableDD *dd, const unsigned char *row, char *text, size_t size)
{
    // Cleared even when the table has no index 1, so callers can print the key in either case.
    text[0] = 0;
    if (const DbsIndex *x = search_index(dd, 1))
        dbs_print_reference_cols(x->parts, x->part_count, row, text, size);
}

void set_reference_error_text(const char *from_table, const char *from_column, const char *to_table,
                              const char *to_column, const char *key)
{
    // Each side is cut to 31 characters before the message is put together, which leaves room for
    // the key at the end. dbs_errno is not set here; that is left to the callers.
    char from[32], to[32];
    std::snprintf(from, sizeof from, "%s.%s", from_table, from_column);
    std::snprintf(to, sizeof to, "%s.%s", to_table, to_column);
    std::snprintf(reference_error, sizeof reference_error, "Reference does not exist: %s->%s [%s]", from, to, key);
    dbs_set_detail_text(reference_error);
}

// Gives 1 at the first equal number and 0 for an empty list.
int dbs_check_duplicate_compnrs(const int16_t *list, int company, int count)
{
    for (int i = 0; i < count; ++i)
        if (list[i] == company)
            return 1;
    return 0;
}

// --------------------------------------------------------------- parents

namespace {

// The cursor made ready for a read by primary key.
int dbs_row_ready(DbsCursor *c)
{
    DbsIndex *primary = search_index(c->table->dictionary, 1);
    if (!primary)
        return dbs_errno = DBS_CORRUPT_DD, -1;
    // The order is changed only when the cursor stands on another index. An answer of 506 is let
    // through at this step, so the cursor is still initialised and the action that follows meets
    // the missing table itself.
    if (c->index != primary) {
        int32_t one = 1;
        if (dbs_do_exec_table(c, DBS_T_CHANGE_ORDER, &one) < 0 && dbs_errno != 506)
            return -1;
    }
    return dbs_init_cursor1(c->session->id, c->session, c, 1);
}

// A parent row holding the referencing values in its key columns.
struct ParentKey {
    std::vector<unsigned char> row;
    char printed[256] = {};
};

// False means that the parent's key columns or its dictionary are not known. Callers then leave
// the reference out instead of failing.
bool dbs_parent_key(const DbsFromReference *r, const unsigned char *values, ParentKey &out)
{
    RefColumns parent = dbs_parent_columns(r);
    if (!parent.count || !r->dictionary)
        return false;
    // The row is zeroed in full before the key goes in, so its counter columns read as 0 until
    // update_p_refcnt_internal writes them.
    out.row.assign(r->dictionary->row_length, 0);
    dbs_set_cols(out.row.data(), values, parent.parts, parent.count);
    dbs_print_reference_cols(parent.parts, parent.count, out.row.data(), out.printed, sizeof out.printed);
    return true;
}

// Whether a row's reference names the row itself: a reference of the table
// to itself in its own company whose parent key is the row's own primary
// key. The row is its own parent while it is there: it needs no parent
// check before it is written, and it holds no counter of its own.
bool dbs_refers_to_itself(const DbsTableDD *dd, const DbsFromReference *r, const unsigned char *row,
                          const ParentKey &key)
{
    // The name alone does not decide: the same table name in another company is another table with
    // rows of its own, and its parent rows still need the check.
    if (!r->dictionary || std::strcmp(r->dictionary->table, dd->table) != 0 ||
        dbs_ref_company(dd, r->flags) != dd->logical_company || r->dictionary->row_length != dd->row_length)
        return false;
    const DbsIndex *own = search_index(dd, 1), *parent = search_index(r->dictionary, 1);
    int size = dbs_key_size(own);
    if (!own || !parent || size <= 0 || size != dbs_key_size(parent))
        return false;
    // Both keys are packed in index order and compared byte by byte, so columns outside the key
    // have no influence.
    std::vector<unsigned char> a(static_cast<size_t>(size)), b(static_cast<size_t>(size));
    dbs_extract_key(a.data(), row, own);
    dbs_extract_key(b.data(), key.row.data(), parent);
    return a == b;
}

// Writes the counter values of the bits into the parent key row and runs the
// counter action on the parent.
int update_p_refcnt_internal(DbsCursor *parent, DbsCursor *c, ParentKey &key, int32_t flags, int bits,
                             const DbsFromReference *r, const RefColumns &cols)
{
    const DbsTableDD *pd = parent->table->dictionary;
    unsigned char *row = key.row.data();
    // The bits are commands: 0x1 lowers and 0x2 raises the delete counter, 0x4 lowers and 0x8
    // raises the update counter. A step is written as -2 or 2 because do_act_refcnt keeps the
    // lowest bit for "set" and halves the rest. Bits 0xA thus put 2 into both columns and add one
    // to each; a 0 leaves that counter as it is.
    const DbsColumn *d = dbs_counter(pd, pd->refcntd), *u = dbs_counter(pd, pd->refcntu);
    if (d) put_be32(row + d->offset, (bits & 0x1) ? -2 : (bits & 0x2) ? 2 : 0);
    if (u) put_be32(row + u->offset, (bits & 0x4) ? -2 : (bits & 0x8) ? 2 : 0);
    if (dbs_init_cursor1(parent->session->id, parent->session, parent, 1) < 0)
        return -1;
    if (do_act_refcnt(parent, row, flags) >= 0)
        return 0;
    // 606 means that the parent row was not found. The text is built here because only this level
    // knows both ends of the reference and the printed key.
    if (dbs_errno == 606) {
        const DbsTableDD *dd = c->table->dictionary;
        RefColumns pcols = dbs_parent_columns(r);
        set_reference_error_text(dd->table, dbs_column_name(cols, r->column, r->kind), pd->table,
                                 pcols.count ? pcols.parts[0]->name : "", key.printed);
    }
    return -1;
}

int check_and_update_increment(DbsCursor *parent, DbsCursor *c, int32_t flags, int bits, const DbsFromReference *r,
                               const RefColumns &cols, ParentKey &key)
{
    // With counters to raise, the counter action reads the parent anyway and answers 606 when it
    // is missing, so no read of its own is needed. The plain read below serves references that
    // keep no counter.
    if (bits)
        return update_p_refcnt_internal(parent, c, key, flags, bits, r, cols);
    const DbsTableDD *dd = c->table->dictionary, *pd = parent->table->dictionary;
    std::vector<unsigned char> packed(static_cast<size_t>(pd->row_length) + 1);
    const DbsIndex *primary = search_index(pd, 1);
    if (!primary)
        return dbs_errno = DBS_CORRUPT_DD, -1;
    dbs_extract_key(packed.data(), key.row.data(), primary);
    if (dbs_read_eq_internal(parent, 24, packed.data()) >= 0)
        return 0;
    // The read's errors are turned into those of a reference: a missing table (506) or row (111)
    // becomes 606, a locked row (107) becomes 601.
    switch (dbs_errno) {
    case 506:
        log_mesg(__FILE__, __LINE__, "No table", 0, "Reference table %s[%03d] does not exist", pd->table,
                 pd->physical_company);
        return dbs_errno = 606, -1;
    case 111: {
        log_mesg(__FILE__, __LINE__, "Reference", 0, "Reference does not exist:\n   FROM %s[%03d] TO %s[%03d] [%s]",
                 dd->table, dd->physical_company, pd->table, pd->physical_company, key.printed);
        RefColumns pcols = dbs_parent_columns(r);
        set_reference_error_text(dd->table, dbs_column_name(cols, r->column, r->kind), pd->table,
                                 pcols.count ? pcols.parts[0]->name : "", key.printed);
        return dbs_errno = 606, -1;
    }
    case 107:
        log_mesg(__FILE__, __LINE__, "Reference", 0, "Reference locked: table %s[%03d] key [%s]", pd->table,
                 pd->physical_company, key.printed);
        return dbs_errno = 601, -1;
    default:
        // A lost connection or any other failure must not let an orphan in.
        if (!dbs_errno)
            dbs_errno = DBS_ILLEGAL_STATE;
        return -1;
    }
}

int check_and_update_decrement(DbsCursor *parent, DbsCursor *c, int32_t flags, int bits, const DbsFromReference *r,
                               const RefColumns &cols, ParentKey &key)
{
    if (update_p_refcnt_internal(parent, c, key, flags, bits, r, cols) >= 0)
        return 0;
    // The old parent is already gone, so there is no counter left to lower. Any other error still
    // stops the update.
    if (dbs_errno == 606) {
        dbs_errno = 0;
        return 0;
    }
    return -1;
}

// The parent's update cursor of a reference; 506 becomes 606.
DbsCursor *dbs_parent_cursor(DbsCursor *c, const DbsFromReference *r)
{
    const DbsTableDD *dd = c->table->dictionary;
    DbsCursor *p = attach_upd_cursor(c->session, r->dictionary->table, dbs_ref_company(dd, r->flags));
    if (!p && dbs_errno == 506) {
        log_mesg(__FILE__, __LINE__, "No table", 0, "Reference table %s[%03d] does not exist", r->dictionary->table,
                 dd->logical_company);
        dbs_errno = 606;
    }
    return p;
}

// Changes the counters for one reference of one row. It serves the lowering after a delete and the
// taking back of changes made before a write that did not happen; check_and_update_reference does
// its own work before a write.
int update_p_refcnt(DbsCursor *c, DbsFromReference *r, const unsigned char *row, int32_t flags, int bits)
{
    dbs_debug("function : update_p_refcnt\n");
    DbsTableDD *dd = c->table->dictionary;
    // Reference mode 3 is neither checked nor counted. The same test stands in
    // check_and_update_reference, and the two must agree, or counters would be lowered that were
    // not raised.
    if ((r->flags & 3) == 3)
        return 0;
    if (check_from_reference_table(dd, r) < 0)
        return -1;
    RefColumns cols = dbs_ref_columns(r->column, r->kind);
    if (!cols.count)
        return 0;   // no referencing column known: nothing to count
    std::vector<unsigned char> values(static_cast<size_t>(dbs_cols_size(cols)) + 1);
    dbs_extract_cols(values.data(), row, cols.parts, cols.count);
    // In mode 2 the reference may be left empty. Such a row names no parent, so no counter was
    // raised for it and none may be lowered.
    if ((r->flags & 3) == 2 && !dbs_chk_key_filled(cols.parts, values.data(), cols.count))
        return 0;
    ParentKey key;
    if (!dbs_parent_key(r, values.data(), key) || dbs_refers_to_itself(dd, r, row, key))
        return 0;
    DbsCursor *p = attach_upd_cursor(c->session, r->dictionary->table, dbs_ref_company(dd, r->flags));
    if (!p) {
        if (dbs_errno == 506) {
            // 0x5 covers both lowering bits. With the parent table gone there is nothing to lower
            // and the call succeeds; raising a counter in a missing table is an error, 606.
            if (bits & 0x5) {
                dbs_errno = 0;
                return 0;
            }
            RefColumns pcols = dbs_parent_columns(r);
            set_reference_error_text(dd->table, dbs_column_name(cols, r->column, r->kind), r->dictionary->table,
                                     pcols.count ? pcols.parts[0]->name : "", key.printed);
            dbs_errno = 606;
        }
        return -1;
    }
    return update_p_refcnt_internal(p, c, key, flags, bits, r, cols);
}

}  // namespace

// Checks the parents of a row about to be written and moves their counters. The action is 1 for an
// insert and 4 for an update. It runs before the row operation, so a caller whose write then fails
// or is skipped has to undo the counters with update_parent_refcounters.
int check_and_update_reference(DbsCursor *c, const unsigned char *old_row, const unsigned char *new_row, int action,
                               int32_t flags)
{
    DbsTableDD *dd = c->table->dictionary;
    for (int i = 0; i < dd->from_count; ++i) {
        DbsFromReference *r = &dd->from_refs[i];
        if (dbs_ref_ignored(r->flags, flags) || (r->flags & 3) == 3)
            continue;
        if (check_from_reference_table(dd, r) < 0)
            return -1;
        RefColumns cols = dbs_ref_columns(r->column, r->kind);
        if (!cols.count)
            continue;   // not resolved to columns of this table
        // For reference flags 0x26 both modes are 1, so inc is 0x2 | 0x8 = 0xA and, with an old
        // row, dec is 0x1 | 0x4 = 0x5. With neither mode 1 both are 0, and the parent is only
        // looked up.
        int inc = (dbs_delete_mode(r->flags) == 1 ? 0x2 : 0) | (dbs_update_mode(r->flags) == 1 ? 0x8 : 0);
        int dec = old_row ? (dbs_delete_mode(r->flags) == 1 ? 0x1 : 0) | (dbs_update_mode(r->flags) == 1 ? 0x4 : 0)
                          : 0;
        size_t size = static_cast<size_t>(dbs_cols_size(cols)) + 1;
        std::vector<unsigned char> nv(size), ov(size);
        dbs_extract_cols(nv.data(), new_row, cols.parts, cols.count);
        bool new_empty = false;
        // An empty optional reference needs no parent. On an insert that settles it; on an update
        // the parent named by the old row may still have to be lowered.
        if ((r->flags & 3) == 2 && !dbs_chk_key_filled(cols.parts, nv.data(), cols.count)) {
            if (action == 1)
                continue;
            new_empty = true;
        }
        ParentKey old_key, new_key;
        // Starts as true, so that an insert does not reach the lowering at the end of the loop.
        bool old_empty = true;
        if (action == 4 && old_row) {
            dbs_extract_cols(ov.data(), old_row, cols.parts, cols.count);
            // The last byte of the buffers is a spare one and is left out. An unchanged reference
            // needs neither a check nor a counter change, as its parent already counts this row.
            if (std::memcmp(ov.data(), nv.data(), size - 1) == 0)
                continue;   // the reference is unchanged
            old_empty = (r->flags & 3) == 2 && !dbs_chk_key_filled(cols.parts, ov.data(), cols.count);
            if (!dbs_parent_key(r, ov.data(), old_key))
                continue;
            // A row that named itself raised no counter, so there is none to lower when it turns
            // to another parent.
            if (!old_empty && dbs_refers_to_itself(dd, r, old_row, old_key))
                old_empty = true;
        }
        if (!new_empty && !dbs_parent_key(r, nv.data(), new_key))
            continue;
        if (!new_empty && dbs_refers_to_itself(dd, r, new_row, new_key)) {
            new_empty = true;
            // Goes on only when the old row named some other parent that still counts it. The
            // self-reference itself needs no work.
            if (old_empty || !dec || action != 4)
                continue;   // nothing but the row itself is named
        }
        DbsCursor *p = dbs_parent_cursor(c, r);
        if (!p)
            return -1;
        // The new parent is raised before the old one is lowered. If the new one does not exist,
        // the update stops here while the old parent's counter still stands.
        if (!new_empty && check_and_update_increment(p, c, flags, inc, r, cols, new_key) < 0)
            return -1;
        if (dec && action == 4 && !old_empty && check_and_update_decrement(p, c, flags, dec, r, cols, old_key) < 0)
            return -1;
    }
    return 0;
}

// Lowers the parents of old_row and raises those of new_row; either may be null. To undo an insert
// the new row is passed as old_row, and to undo an update the two rows change places. A reference
// that did not change then has its parent lowered and raised again, for example from 5 to 4 and
// back to 5.
int update_parent_refcounters(DbsCursor *c, const unsigned char *old_row, const unsigned char *new_row, int32_t flags)
{
    DbsTableDD *dd = c->table->dictionary;
    for (int i = 0; i < dd->from_count; ++i) {
        DbsFromReference *r = &dd->from_refs[i];
        if (dbs_ref_ignored(r->flags, flags))
            continue;
        int d = dbs_delete_mode(r->flags), u = dbs_update_mode(r->flags);
        int old_bits = (u == 1 ? 0x4 : 0) | (d == 1 ? 0x1 : 0);
        int new_bits = (u == 1 ? 0x8 : 0) | (d == 1 ? 0x2 : 0);
        if (old_bits && old_row && update_p_refcnt(c, r, old_row, flags, old_bits) < 0)
            return -1;
        if (new_bits && new_row && update_p_refcnt(c, r, new_row, flags, new_bits) < 0)
            return -1;
    }
    return 0;
}

// --------------------------------------------------------------- checks

int check_delete(DbsTableDD *dd, unsigned char *client_row, unsigned char *db_row, int32_t flags)
{
    const DbsColumn *d = dbs_counter(dd, dd->refcntd), *u = dbs_counter(dd, dd->refcntu);
    // Bit 0x2 of reference_mode makes the delete counter binding. DBS_REFERENCE_EXISTS is not
    // final for the delete actions: with a self_count they first remove the table's own
    // referencing rows and then call this check again.
    if ((dd->reference_mode & 0x2) && d && be32(db_row + d->offset) != 0) {
        char key[256];
        dbs_print_key(dd, db_row, key, sizeof key);
        if (dbs_server->enable_refmsg)
            log_mesg(__FILE__, __LINE__, "refdel", 0, "Refcntd = %d for %s ( key `%s` ) => can't delete",
                     be32(db_row + d->offset), dd->table, key);
        return dbs_errno = DBS_REFERENCE_EXISTS, -1;
    }
    // The counters are kept aside because they may have changed since the client read the row, and
    // that must not look like a change of the row itself. They go back into db_row below;
    // client_row stays zeroed, which is why the callers pass a copy.
    int32_t keep_d = d ? be32(db_row + d->offset) : 0, keep_u = u ? be32(db_row + u->offset) : 0;
    dbs_zero_counters(dd, db_row);
    dbs_zero_counters(dd, client_row);
    // Flag 0x40000 leaves out the comparison. Otherwise a difference is error 201, and
    // handle_dbs_errno decides by the flags whether the delete may go on.
    if (!(flags & 0x40000) && dbs_base_column_compare(21, client_row, db_row, dd->base_columns, dd->base_count) != 0) {
        dbs_errno = 201;
        if (handle_dbs_errno(flags) < 0)
            return -1;
    }
    if (d && keep_d) put_be32(db_row + d->offset, keep_d);
    if (u && keep_u) put_be32(db_row + u->offset, keep_u);
    return 0;
}

int check_update_and_merge_rows(DbsTableDD *dd, const unsigned char *old_row, unsigned char *db_row,
                                const unsigned char *new_row, int32_t flags)
{
    const DbsColumn *u = dbs_counter(dd, dd->refcntu);
    // The update counter matters only when the primary key changes, as other columns can change
    // without breaking a reference to the row. Check-only calls (0x20000) pass over this test.
    if (!(flags & 0x20000) && (dd->reference_mode & 0x1) && u && be32(db_row + u->offset) != 0 &&
        prim_key_changed(dd, db_row, new_row)) {
        if (dbs_server->enable_refmsg)
            log_mesg(__FILE__, __LINE__, "refupd", 0, "Refcntu = %d for %s => can't update", be32(db_row + u->offset),
                     dd->table);
        return dbs_errno = DBS_REFERENCE_EXISTS, -1;
    }
    // Puts the client's changes into db_row, which is the row written on Level 1. A row changed by
    // others shows as 201 and is left to handle_dbs_errno; any other error fails the update.
    if (srv_row_changed_and_merge_rows(dd, old_row, db_row, new_row, flags & 0x40000) >= 0)
        return 0;
    if (dbs_errno == 201)
        return handle_dbs_errno(flags);
    return -1;
}

// --------------------------------------------------------------- actions

int get_changed_cols(const DbsTableDD *dd, const unsigned char *old_row, const unsigned char *new_row,
                     DbsColumn **out, int max)
{
    int n = 0;
    auto add = [&](DbsColumn *c) {
        // The counters are the driver's own: a client image never sets them.
        if (c == dd->refcntd || c == dd->refcntu || n >= max)
            return;
        // The walk back to the first part of a split string can reach a column already in the
        // list. Each column may stand there once, as the list becomes the SET columns of an update
        // statement.
        for (int k = 0; k < n; ++k)
            if (out[k] == c)
                return;
        out[n++] = c;
    };
    for (int i = 0; i < dd->real_count; ++i) {
        DbsColumn *c = &dd->columns[i];
        const char *a = reinterpret_cast<const char *>(old_row + c->offset);
        const char *b = reinterpret_cast<const char *>(new_row + c->offset);
        // Equal bytes settle most columns cheaply; the comparison that knows about padding runs
        // only for strings that differ.
        if (std::memcmp(a, b, c->size) == 0)
            continue;
        if ((c->type == DBS_T_STRING || c->type == DBS_T_ZSTRING) && ZSSmbs_strcmp_with_padding(a, c->size, b, c->size) == 0) {
            // Only padding differs: the rest of the logical column goes with it.
            while ((dd->columns[i].flags & 0x0008) && i + 1 < dd->real_count)
                ++i;
            continue;
        }
        if (c->type == DBS_T_ZSTRING && (c->flags & 0x0002)) {
            // A changed part of a split multibyte string brings all its parts.
            int first = i;
            // Flag 0x0040 marks the first part and 0x0008 says that another part follows. If the
            // second of three parts changed, the walk goes back one and then forward to the third,
            // so all three are added.
            while (first > 0 && !(dd->columns[first].flags & 0x0040))
                --first;
            int last = first;
            while ((dd->columns[last].flags & 0x0008) && last + 1 < dd->real_count)
                ++last;
            for (int k = first; k <= last; ++k)
                add(&dd->columns[k]);
            // Goes on behind the last part, so the parts just added are not examined again. The
            // maximum keeps the loop from stepping backwards.
            i = std::max(i, last);
            continue;
        }
        add(c);
    }
    return n;
}

namespace {

// ------------------------------------------------ Level 2: statements

std::vector<DbsColumn *> dbs_real_columns(DbsTableDD *dd)
{
    std::vector<DbsColumn *> out;
    for (int i = 0; i < dd->real_count; ++i)
        out.push_back(&dd->columns[i]);
    return out;
}

// Breaks a statement keeping the error that ended its use.
int dbs_break_keep(DbsSqlStatement *s, int rc)
{
    // The break is a call into the layer and may set dbs_errno itself, which would hide the error
    // the caller is about to report or test.
    int32_t keep = dbs_errno;
    sql_break_statement(s);
    dbs_errno = keep;
    return rc;
}

// The select by index 1 executed with the key and its one row fetched into
// a row image; 110 becomes 111. The statement stays executed.
int dbs_sql_read_key(DbsAttachedTable *t, DbsSqlStatement *sel, const unsigned char *key, unsigned char *row)
{
    std::vector<unsigned char> out(dbs_output_size(sel) + 1);
    if (read_row_sql_locked(t, sel, key) < 0 || sql_fetch_statement_with_retry(t, sel, out.data()) < 0) {
        if (dbs_errno == 110)
            dbs_errno = 111;
        return -1;
    }
    // Columns that the select does not deliver read as zero instead of keeping what the buffer
    // held. The row must have room for the table's full row length.
    std::memset(row, 0, t->dictionary->row_length);
    dbs_unpack_output(sel, out.data(), row);
    return 0;
}

DbsSqlStatement *dbs_key_statement(DbsAttachedTable *t, int kind, int32_t flags, DbsColumn *const *set = nullptr,
                                   int set_count = 0)
{
    DbsIndex *primary = search_index(t->dictionary, 1);
    if (!primary) {
        dbs_errno = DBS_CORRUPT_DD;
        return nullptr;
    }
    return get_sql_stmt(t, primary->parts, primary->part_count, set, set_count, kind, flags);
}

std::vector<unsigned char> dbs_row_key(DbsTableDD *dd, const unsigned char *row)
{
    const DbsIndex *primary = search_index(dd, 1);
    // Without index 1 the key is a single zero byte. It is not sent anywhere, because
    // dbs_key_statement refuses such a table with DBS_CORRUPT_DD.
    return primary ? dbs_pack_columns(primary->parts, primary->part_count, row) : std::vector<unsigned char>(1);
}

constexpr int32_t SELECT_NO_LOCK = DBS_SQLF_WHERE_COLS | DBS_SQLF_SELECT_ALL | DBS_SQLF_MARKER;   // 584
constexpr int32_t SELECT_FOR_UPDATE = SELECT_NO_LOCK | DBS_SQLF_FOR_UPDATE;                       // 840

int do_act_sql_insert(DbsCursor *c, const unsigned char *image, int32_t flags, bool &written)
{
    DbsAttachedTable *t = c->table;
    DbsTableDD *dd = t->dictionary;
    written = false;
    int32_t mode = DBS_SQLX_NORMAL;
    // A buffered row's outcome is not known until the buffer is sent. Rows with parent references
    // are therefore written at once, so that do_act_insert can still take their counters back.
    bool buffer = (flags & 0x10) && dd->from_count == 0;
    // A row written at once must not overtake rows still in the buffer.
    if (!buffer && dbs_flush_pending_insert(t) < 0)
        return -1;
    DbsSqlStatement *s = get_sql_stmt(t, nullptr, 0, nullptr, 0, DBS_SQL_INSERT, DBS_SQLF_ALL_VALUES);
    if (!s)
        return -1;
    if (buffer) {
        mode = DBS_SQLX_BUFFER;
        t->sql_state |= DBS_SQL_INSERT_PENDING;
    }
    // Flag 0x1 has the buffer sent together with this row. The pending mark goes away first, so
    // the statement is broken below instead of being kept open.
    if (flags & 0x1) {
        t->sql_state &= ~DBS_SQL_INSERT_PENDING;
        mode |= DBS_SQLX_FLUSH_AFTER;
    }
    std::vector<DbsColumn *> cols = dbs_real_columns(dd);
    std::vector<unsigned char> values = dbs_pack_columns(cols.data(), int(cols.size()), image);
    int rc = sql_exec_statement(s, nullptr, values.data(), mode);
    // Taken before error 100 is forgiven. A skipped duplicate thus returns 0 but reports that
    // nothing was written, and do_act_insert undoes its parent counters.
    written = rc >= 0;
    if (rc < 0 && dbs_errno == 100 && (flags & 0x10))
        dbs_errno = 0, rc = 0;
    // A break gives the layer's buffer up: while rows wait in it the
    // statement stays as it is, and the flush that sends them breaks it.
    if (rc >= 0 && (t->sql_state & DBS_SQL_INSERT_PENDING))
        return rc;
    t->sql_state &= ~DBS_SQL_INSERT_PENDING;
    return dbs_break_keep(s, rc);
}

int do_act_sql_delete(DbsCursor *c, const unsigned char *row, int32_t flags, int self_count)
{
    DbsAttachedTable *t = c->table;
    DbsTableDD *dd = t->dictionary;
    size_t len = dd->row_length;
    if (dbs_flush_pending_insert(t) < 0)
        return -1;
    DbsSqlStatement *sel = dbs_key_statement(t, DBS_SQL_SELECT, SELECT_FOR_UPDATE);
    if (!sel)
        return -1;
    // The key is packed from the client's row and used for every statement below. The client image
    // is a copy, because check_delete zeroes its counters.
    std::vector<unsigned char> key = dbs_row_key(dd, row), fetched(len + 1), client(row, row + len);
    if (dbs_sql_read_key(t, sel, key.data(), fetched.data()) < 0)
        return dbs_break_keep(sel, -1);
    if ((flags & 0x100000) && check_runtime_references(c, row, 3, flags, 0) < 0)
        return dbs_break_keep(sel, -1);
    if (check_delete(dd, client.data(), fetched.data(), flags) < 0) {
        // Only a refusal because of references can be cured by removing the table's own rows, and
        // only when the caller counted some. Everything else ends the delete.
        if (dbs_errno != DBS_REFERENCE_EXISTS || self_count == 0)
            return dbs_break_keep(sel, -1);
        // The cascade over the table's own rows uses the same statements:
        // this one is given back first.
        sql_break_statement(sel);
        std::vector<unsigned char> held(fetched.begin(), fetched.begin() + long(len));
        if (handle_complex_childs(c, held.data(), nullptr, flags, 5, self_count) < 0)
            return -1;
        sel = dbs_key_statement(t, DBS_SQL_SELECT, SELECT_FOR_UPDATE);
        if (!sel)
            return -1;
        // Read again because the cascade may have lowered the counter in the row. The image
        // fetched earlier would be refused a second time.
        if (dbs_sql_read_key(t, sel, key.data(), fetched.data()) < 0)
            return dbs_break_keep(sel, -1);
        sql_break_statement(sel);
        client.assign(row, row + len);
        if (check_delete(dd, client.data(), fetched.data(), flags) < 0)
            return -1;
    } else {
        sql_break_statement(sel);
    }
    DbsSqlStatement *del = dbs_key_statement(t, DBS_SQL_DELETE, DBS_SQLF_WHERE_COLS);
    if (!del)
        return -1;
    if (sql_exec_statement(del, key.data(), nullptr, DBS_SQLX_NORMAL) < 0) {
        dbs_break_keep(del, -1);
        // With flag 0x4 a row that is already gone counts as deleted. The parents are not lowered
        // in that case, as this call removed nothing.
        if (dbs_errno == 111 && (flags & 0x4))
            return dbs_errno = 0, 0;
        return -1;
    }
    sql_break_statement(del);
    if ((flags & 0x200000) && update_parent_refcounters(c, row, nullptr, flags) < 0)
        return -1;
    return 0;
}

int do_act_sql_update(DbsCursor *c, const unsigned char *old_row, const unsigned char *new_row, int32_t flags,
                      bool &written)
{
    written = false;
    DbsAttachedTable *t = c->table;
    DbsTableDD *dd = t->dictionary;
    size_t len = dd->row_length;
    if (dbs_flush_pending_insert(t) < 0)
        return -1;
    // A check-only update reads without a lock, runs the comparison and returns before any
    // statement writes.
    bool check_only = flags & 0x20000;
    DbsSqlStatement *sel = dbs_key_statement(t, DBS_SQL_SELECT, check_only ? SELECT_NO_LOCK : SELECT_FOR_UPDATE);
    if (!sel)
        return -1;
    std::vector<unsigned char> key = dbs_row_key(dd, old_row), db_row(len + 1);
    if (dbs_sql_read_key(t, sel, key.data(), db_row.data()) < 0)
        return dbs_break_keep(sel, -1);
    sql_break_statement(sel);
    if (check_update_and_merge_rows(dd, old_row, db_row.data(), new_row, flags) < 0)
        return -1;
    if (check_only)
        return 0;
    std::vector<DbsColumn *> changed(size_t(dd->real_count) + 1);
    // Compares the client's two images, not the database row. Only columns the client changed are
    // set, so what others wrote to the remaining columns stays.
    int n = get_changed_cols(dd, old_row, new_row, changed.data(), dd->real_count);
    if (n <= 0) {
        written = true;   // nothing to write: no reference moved either
        return 0;
    }
    std::vector<unsigned char> values = dbs_pack_columns(changed.data(), n, new_row);
    DbsSqlStatement *up =
        dbs_key_statement(t, DBS_SQL_UPDATE, DBS_SQLF_SET_COLS | DBS_SQLF_WHERE_COLS, changed.data(), n);
    if (!up)
        return -1;
    int rc = sql_exec_statement(up, key.data(), values.data(), DBS_SQLX_NORMAL);
    written = rc >= 0;
    // Three failures are forgiven by flag: a missing row (111 with 0x4), a changed row (201 with
    // 0x40) and a duplicate (100 with 0x10). The result is 0, while written stays false for the
    // caller.
    if (rc < 0 && ((dbs_errno == 111 && (flags & 0x4)) || (dbs_errno == 201 && (flags & 0x40)) ||
                   (dbs_errno == 100 && (flags & 0x10))))
        dbs_errno = 0, rc = 0;
    return dbs_break_keep(up, rc);
}

int do_act_sql_refcnt(DbsCursor *c, const unsigned char *counter_row, bool set, int32_t d, int32_t u)
{
    DbsAttachedTable *t = c->table;
    DbsTableDD *dd = t->dictionary;
    if (dbs_flush_pending_insert(t) < 0)
        return -1;
    DbsColumn *dc = const_cast<DbsColumn *>(dbs_counter(dd, dd->refcntd));
    DbsColumn *uc = const_cast<DbsColumn *>(dbs_counter(dd, dd->refcntu));
    DbsColumn *cols[2];
    unsigned char values[8];
    int n = 0;
    // Values are packed without gaps in the order of cols. If the table has only the update
    // counter, its value stands at the start of the buffer.
    if (dc)
        put_be32(values + 4 * n, d), cols[n++] = dc;
    if (uc)
        put_be32(values + 4 * n, u), cols[n++] = uc;
    // With no value to set and no step to make, the call only asks whether the parent row exists,
    // and a select does the work.
    bool nothing = !set && d == 0 && u == 0;
    bool decrement = !set && (d < 0 || u < 0);
    if (!n && !nothing)
        return 0;   // the table counts no references
    std::vector<unsigned char> key = dbs_row_key(dd, counter_row);
    char printed[256] = {};
    dbs_print_key(dd, counter_row, printed, sizeof printed);
    DbsSqlStatement *s;
    if (set) {
        s = dbs_key_statement(t, DBS_SQL_UPDATE, DBS_SQLF_SET_COLS | DBS_SQLF_WHERE_COLS, cols, n);
    } else if (nothing) {
        int32_t lock = DBS_SQLF_WHERE_COLS | DBS_SQLF_SELECT_FIRST | DBS_SQLF_MARKER;
        if (!(dbs_server->dbsinit & 1))
            lock |= DBS_SQLF_REF_LOCK;
        s = dbs_key_statement(t, DBS_SQL_SELECT, lock);
    } else {
        // With DBS_SQLF_ADD the values are steps that the database adds to the stored counters, so
        // the row is not read first.
        s = dbs_key_statement(t, DBS_SQL_UPDATE, DBS_SQLF_SET_COLS | DBS_SQLF_WHERE_COLS | DBS_SQLF_ADD, cols, n);
        if (!s && decrement && dbs_errno == 506)
            return dbs_errno = 0, 0;
    }
    if (!s)
        return -1;
    if (sql_exec_statement_with_retry(t, s, key.data(), nothing ? nullptr : values, DBS_SQLX_NORMAL) < 0) {
        int32_t e = dbs_errno;
        // When lowering, a missing table or row is a success, as no counter is left. The break
        // comes first and dbs_errno is cleared after it, since dbs_break_keep would put the old
        // error back.
        if (decrement && (e == 506 || e == 111 || e == 110))
            return dbs_break_keep(s, 0), dbs_errno = 0, 0;
        if (e == 107) {
            log_mesg(__FILE__, __LINE__, "Reference", 0, "Reference in %s locked, key `%s`", dd->table, printed);
            dbs_errno = 601;
        } else if (e == 111 || e == 506 || e == 110) {
            log_mesg(__FILE__, __LINE__, "Reference", 0, "Reference in %s does not exist [%s]", dd->table, printed);
            dbs_errno = 606;
        }
        return dbs_break_keep(s, -1);
    }
    if (nothing) {
        std::vector<unsigned char> out(dbs_output_size(s) + 1);
        // The execution of a select does not yet tell whether a row was found; the fetch does. An
        // empty result (110) therefore ends as 606, like a missing row.
        if (sql_fetch_statement_with_retry(t, s, out.data()) < 0) {
            int32_t e = dbs_errno;
            if (e == 111 || e == 506 || e == 110) {
                log_mesg(__FILE__, __LINE__, "Reference", 0, "Reference in %s%03d does not exist [%s]", dd->table,
                         dd->logical_company, printed);
                dbs_errno = 606;
            } else if (e == 107) {
                log_mesg(__FILE__, __LINE__, "Reference", 0, "Reference in %s%03d locked, key [%s]", dd->table,
                         dd->logical_company, printed);
                dbs_errno = 601;
            }
            return dbs_break_keep(s, -1);
        }
    }
    sql_break_statement(s);
    return 0;
}

bool dbs_allowed(DbsCursor *c, int32_t action, int32_t flags, const unsigned char *row,
                 const unsigned char *new_row = nullptr)
{
    // Permissions are checked only when the caller asks for it with flag 0x80000.
    if (!(flags & 0x80000))
        return true;
    // An update needs the right on the row as it was and as it becomes.
    if (dbs_action_allowed(c, action, row) == 0 && (!new_row || dbs_action_allowed(c, action, new_row) == 0))
        return true;
    // Makes sure that a refusal carries an error number. One already set by the check is kept.
    if (!dbs_errno)
        dbs_errno = 208;
    return false;
}

}  // namespace

int do_act_insert(DbsCursor *c, const unsigned char *row, int32_t flags)
{
    DbsTableDD *dd = c->table->dictionary;
    size_t len = dd->row_length;
    // Turns the action flags into the layer's mode: 0x10 gives 1 and 0x1 gives 4, so flags 0x11
    // give mode 5.
    int mode = ((flags & 0x10) ? 1 : 0) | ((flags & 0x1) ? 4 : 0);
    if (dbs_is_audit_server()) {
        std::memcpy(c->row, row, len);
        dbs_zero_counters(dd, c->row);
        int rc = read_row_locked(c, 22, mode);
        if (rc < 0 && dbs_errno == 100 && (flags & 0x10))
            dbs_errno = 0, rc = 0;   // a skipped duplicate counts as done
        return rc;
    }
    if (!dbs_allowed(c, 22, flags, row))
        return -1;
    // The parents are checked and counted before the row is written, so no row with a missing
    // parent gets in. The price is the taking back below whenever the row is not written.
    if ((flags & 0x200000) && check_and_update_reference(c, nullptr, row, 1, flags) < 0)
        return -1;
    if (dbs_supports_sql()) {
        std::vector<unsigned char> image(row, row + len);
        dbs_zero_counters(dd, image.data());   // a new row is never referenced
        bool written = false;
        int rc = do_act_sql_insert(c, image.data(), flags, written);
        if (!written && (flags & 0x200000)) {
            // Undoing the counters makes database calls of its own. The caller must see the result
            // of the insert, not theirs.
            int32_t keep = dbs_errno;
            update_parent_refcounters(c, row, nullptr, flags);
            dbs_errno = keep;
        }
        return rc;
    }
    std::memcpy(c->row, row, len);
    dbs_zero_counters(dd, c->row);   // a new row is never referenced
    int rc = read_row_locked(c, 22, mode);
    bool written = rc >= 0;
    if (rc < 0 && dbs_errno == 100 && (flags & 0x10))
        dbs_errno = 0, rc = 0;
    // A rollback entry is one byte longer than the row, as server_save_update puts the entry type
    // in front of the image.
    if (written && dbs_level16() && server_save_update(c->table, c->row, DBS_RB_INSERT, int(len) + 1) < 0)
        return -1;
    if (!written && (flags & 0x200000)) {
        int32_t keep = dbs_errno;
        update_parent_refcounters(c, row, nullptr, flags);
        dbs_errno = keep;
    }
    return rc;
}

int do_act_delete(DbsCursor *c, const unsigned char *row, int32_t flags, int self_count)
{
    DbsTableDD *dd = c->table->dictionary;
    size_t len = dd->row_length;
    if (dbs_is_audit_server()) {
        std::memcpy(c->row, row, len);
        return read_row_locked(c, 21, 0);
    }
    if (!dbs_allowed(c, 21, flags, row))
        return -1;
    if (dbs_supports_sql())
        return do_act_sql_delete(c, row, flags, self_count);
    // A copy of the client's row, since the read below replaces the buffer with the database row
    // and check_delete changes both images it is given.
    std::vector<unsigned char> client(row, row + len);
    std::memcpy(c->row, row, len);
    if (read_row_locked(c, 14, 0) < 0)
        return -1;
    if ((flags & 0x100000) && check_runtime_references(c, row, 3, flags, 0) < 0)
        return -1;
    if (check_delete(dd, client.data(), c->row, flags) < 0) {
        // Rows of this very table holding the counter up go first, then the
        // delete is tried once more.
        if (dbs_errno != DBS_REFERENCE_EXISTS || self_count == 0)
            return -1;
        // The cascade gets a copy of the row because it works through the same cursor, whose
        // buffer it may overwrite.
        std::vector<unsigned char> held(c->row, c->row + len);
        if (handle_complex_childs(c, held.data(), nullptr, flags, 5, self_count) < 0)
            return -1;
        // The key has to be back in the buffer for the read to find the row. The second read
        // brings the counter as the cascade left it, and the second check refuses the delete if
        // rows elsewhere still hold it up.
        std::memcpy(c->row, row, len);
        if (read_row_locked(c, 14, 0) < 0)
            return -1;
        if (check_delete(dd, client.data(), c->row, flags) < 0)
            return -1;
    }
    // Copied before action 21 with the counters that check_delete put back, so the rollback image
    // is the full database row whatever the buffer holds afterwards.
    std::vector<unsigned char> deleted(c->row, c->row + len);
    if (read_row_locked(c, 21, 0) < 0) {
        if (dbs_errno == 111 && (flags & 0x4))
            return dbs_errno = 0, 0;
        return -1;
    }
    if (dbs_level16() && server_save_update(c->table, deleted.data(), DBS_RB_DELETE, int(len) + 1) < 0)
        return -1;
    if ((flags & 0x200000) && update_parent_refcounters(c, row, nullptr, flags) < 0) {
        if (dbs_errno != 506 && dbs_errno != 606)
            return -1;
        dbs_errno = 0;   // a parent that vanished is no error
    }
    return 0;
}

int do_act_update(DbsCursor *c, const unsigned char *old_row, const unsigned char *new_row, int32_t flags)
{
    DbsTableDD *dd = c->table->dictionary;
    size_t len = dd->row_length;
    if (dbs_is_audit_server()) {
        std::memcpy(c->row, old_row, len);
        std::memcpy(c->row + len, new_row, len);
        return read_row_locked(c, 23, 0);
    }
    if (!dbs_allowed(c, 23, flags, old_row, new_row))
        return -1;
    bool check_only = flags & 0x20000;
    // A check-only update writes nothing and so must not move a counter. The same value decides
    // below whether there is anything to take back.
    bool counted = (flags & 0x200000) && !check_only;
    if (counted && check_and_update_reference(c, old_row, new_row, 4, flags) < 0)
        return -1;
    // Rows that refer to this one are touched only by a change of its primary key, so other
    // updates go without the runtime check. If it fails, the counters moved just above are undone
    // with the rows swapped.
    if ((flags & 0x100000) && !check_only && prim_key_changed(dd, old_row, new_row) &&
        check_runtime_references(c, old_row, 4, flags, 0) < 0) {
        if (counted) {
            int32_t keep = dbs_errno;
            if (update_parent_refcounters(c, new_row, old_row, flags) < 0 && dbs_errno != 606)
                return -1;
            dbs_errno = keep;
        }
        return -1;
    }
    if (dbs_supports_sql()) {
        // Counter changes made for a row that was not written are taken
        // back, as on Level 1: a skipped or failed write must not leave
        // the parents counting a reference that never came.
        bool written = false;
        int rc = do_act_sql_update(c, old_row, new_row, flags, written);
        if (!written && counted) {
            int32_t keep = dbs_errno;
            if (update_parent_refcounters(c, new_row, old_row, flags) < 0 && dbs_errno != 606)
                return -1;
            dbs_errno = keep;
        }
        return rc;
    }
    std::memcpy(c->row, old_row, len);
    bool written = false;
    int rc = 0;
    if (check_only) {
        if (read_row_locked(c, 13, 0) < 0)
            return -1;
    } else if (read_row_locked(c, 14, 0) < 0) {
        // handle_dbs_errno may forgive the error by the flags, and rc then stays 0. The row was
        // not written either way, so both cases go on to take_back.
        if (handle_dbs_errno(flags) < 0)
            rc = -1;
        // The jump must not pass the initialisation of a local variable, which C++ forbids. New
        // variables between here and the label need a block of their own or a declaration above
        // the first jump.
        goto take_back;
    }
    // The database row stays in front for the layer to find; the merged
    // row goes behind it.
    std::memcpy(c->row + len, c->row, len);
    if (check_update_and_merge_rows(dd, old_row, c->row + len, new_row, flags) < 0) {
        rc = -1;
        goto take_back;
    }
    if (check_only)
        return 0;
    if (read_row_locked(c, 23, 0) >= 0) {
        written = true;
        // Brings the written row to the front, so that the cursor's first row is the current one
        // again after the update.
        std::memcpy(c->row, c->row + len, len);
        if (dbs_level16() && (server_save_update(c->table, old_row, DBS_RB_BEFORE, int(len) + 1) < 0 ||
                              server_save_update(c->table, new_row, DBS_RB_AFTER, int(len) + 1) < 0))
            return -1;
    } else if ((dbs_errno == 111 && (flags & 0x4)) || (dbs_errno == 201 && (flags & 0x40)) ||
               (dbs_errno == 100 && (flags & 0x10))) {
        dbs_errno = 0;
    } else {
        rc = -1;
    }
// Reached by jumps after a failed read or check and by falling through from the write. A parent
// that does not exist (606) is ignored here; another failure while undoing is reported in place of
// the first error.
take_back:
    if (!written && counted) {
        int32_t keep = dbs_errno;
        if (update_parent_refcounters(c, new_row, old_row, flags) < 0 && dbs_errno != 606)
            return -1;
        dbs_errno = keep;
    }
    return rc;
}

int do_act_refcnt(DbsCursor *c, const unsigned char *counter_row, int32_t flags)
{
    (void)flags;
    if (dbs_is_audit_server())
        return 0;
    DbsTableDD *dd = c->table->dictionary;
    size_t len = dd->row_length;
    const DbsIndex *primary = search_index(dd, 1);
    if (!primary)
        return dbs_errno = DBS_CORRUPT_DD, -1;
    const DbsColumn *dc = dbs_counter(dd, dd->refcntd), *uc = dbs_counter(dd, dd->refcntu);
    int32_t vd = dc ? be32(counter_row + dc->offset) : 0, vu = uc ? be32(counter_row + uc->offset) : 0;
    // The lowest bit means "set", the rest is the value: -2 is a step of -1, while 5 sets the
    // counter to 2. One odd value switches both counters to setting, so 5 and 0 give 2 and 0, not
    // 2 and unchanged.
    bool set = (vd & 1) || (vu & 1);
    int32_t d = vd / 2, u = vu / 2;
    if (dbs_supports_sql())
        return do_act_sql_refcnt(c, counter_row, set, d, u);
    if (dbs_row_ready(c) < 0)
        return -1;
    // The buffer is cleared so that it holds the key and nothing of an earlier row when the read
    // looks for the parent.
    std::memset(c->row, 0, len);
    dbs_key_copy(c->row, counter_row, primary);
    bool nothing = !set && d == 0 && u == 0;
    // A mere existence check reads with action 24; a counter change reads with action 14, so the
    // counter cannot move between this read and the write.
    if (read_row_locked(c, nothing ? 24 : 14, 0) < 0) {
        char key[256];
        dbs_print_key(dd, c->row, key, sizeof key);
        if (dbs_errno == 107) {
            log_mesg(__FILE__, __LINE__, "Reference", 0, "Reference in %s%03d locked, key `%s`", dd->table,
                     dd->logical_company, key);
            dbs_errno = 601;
        } else if (dbs_errno == 111) {
            log_mesg(__FILE__, __LINE__, "Reference", 0, "Reference in %s%03d does not exist, key `%s`", dd->table,
                     dd->logical_company, key);
            dbs_errno = 606;
        }
        return -1;
    }
    std::vector<unsigned char> before(c->row, c->row + len);
    bool written = false;
    auto apply = [&](const DbsColumn *col, int32_t delta) {
        if (!col || (!delta && !set))
            return;
        // Calculated in 64 bits and then limited to 0 and INT32_MAX. A step of -1 on a counter of
        // 0 leaves 0, and a step of 1 on the largest value does not wrap to a negative number.
        int64_t now = set ? delta : int64_t(be32(c->row + col->offset)) + delta;
        now = std::clamp<int64_t>(now, 0, INT32_MAX);
        put_be32(c->row + col->offset, int32_t(now));
        written = true;
    };
    apply(dc, d);
    apply(uc, u);
    // Reached when the call only asked for existence or when the table has no column for the
    // change. The read above already showed that the parent row is there.
    if (!written)
        return 0;
    // Arranges the two rows as action 23 expects them: the changed row goes behind, then the
    // untouched copy returns to the front so that the layer finds the stored row.
    std::memcpy(c->row + len, c->row, len);
    std::memcpy(c->row, before.data(), len);
    if (read_row_locked(c, 23, 0) < 0)
        return -1;
    std::memcpy(c->row, c->row + len, len);
    if (dbs_level16() && (server_save_update(c->table, before.data(), DBS_RB_BEFORE, int(len) + 1) < 0 ||
                          server_save_update(c->table, c->row, DBS_RB_AFTER, int(len) + 1) < 0))
        return -1;
    return 0;
}
