// Services every part of the query server uses: the error number and
// message of the current query (the client sees them in the error reply),
// the change of a query's tables to another company, the check of a
// company number against a table's allowed ones, and the record of keys a
// table already delivered when several full scans could deliver one row
// twice.
//
// The first error number of a run wins, the latest message wins. Messages
// are formatted into a bounded work buffer and cut there.
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <vector>

#include "lib/al_1/mal.h"
#include "lib/dbs/dbs.h"
#include "lib/dbs/dbs_dict.h"
#include "lib/dbs/dbs_mesg.h"
#include "lib/qp/qs_int.h"

// Errors are recorded on the query in Qps_top, so without a current query only a trace line can
// come out; qps_errors counts the qps_error calls regardless. The duplicate check works as a pair
// for tables flagged QPS_TBL_CHECK_DUPS: chk_key_already_used looks the current row's key up and
// creates the record on first use, then set_key_already_used stores the key. Both build the key
// from addresses held in the record, so the row's values must be in place before either call.
int qps_errors = 0;

static constexpr const char *QS_FUNC_SOURCE = "lib/qp/qs_func";

// ---------------------------------------------------------------- errors

static void qs_set_errno(int number)
{
    QpsQuery *q = Qps_top;
    if (!q) {
        qps_dump(0, "Errno %d while no current query\n", number);
        return;
    }
    if (QP_DBG & QPS_DBG_ROWS)
        qps_dump(0, "Errno %d for query %d (original %d)\n", number, q->mal_id, q->error_number);
    // Zero means no error yet: after numbers 100 and 304 the query still holds 100.
    if (q->error_number == 0)
        q->error_number = number;
}

static void qs_set_message(const char *text)
{
    QpsQuery *q = Qps_top;
    if (!q) {
        qps_dump(0, "Illegal condition at %s:%d\n", QS_FUNC_SOURCE, __LINE__);
        if (QP_DBG & QPS_DBG_ROWS)
            qps_dump(0, "Errmsg '%s' while no current query\n", text);
        return;
    }
    size_t n = std::strlen(text);
    size_t old = q->error_message ? std::strlen(q->error_message) : 0;
    // Room is asked for the old and new text together although the new one replaces the old. With
    // 10 characters in an 11 byte buffer, a 20 character message needs 31 and reallocates; a 5
    // character one after that needs 26 and reuses the buffer.
    if (!q->error_message || static_cast<size_t>(q->error_capacity) < old + n + 1) {
        size_t cap = q->error_message ? old + n + 1 : n + 1;
        // The new buffer is obtained before the old one is freed, so a failed allocation leaves
        // the previous message intact.
        auto *buf = static_cast<char *>(mal_allocater(static_cast<long>(cap), MAL_FLAG_ID | MAL_FLAG_HEADER, q->mal_id));
        if (!buf)
            return;
        if (q->error_message)
            mal_free(q->error_message);
        q->error_message = buf;
        q->error_capacity = static_cast<int32_t>(cap);
    }
    std::memcpy(q->error_message, text, n + 1);
    if (QP_DBG & QPS_DBG_ROWS)
        qps_dump(0, "Errmsg '%s' for query %d\n", text, q->mal_id);
}

void qps_error(const char *format, ...)
{
    ++qps_errors;
    // A pending database error number takes precedence; 304 is used only when dbs_errno is zero.
    qs_set_errno(dbs_errno ? dbs_errno : 304);
    char text[2048];
    va_list ap;
    va_start(ap, format);
    std::vsnprintf(text, sizeof text, format, ap);
    va_end(ap);
    qs_set_message(text);
}

void qps_errno(int number) { qs_set_errno(number); }

void qps_errmsg(const char *format, ...)
{
    char text[3072];
    va_list ap;
    va_start(ap, format);
    std::vsnprintf(text, sizeof text, format, ap);
    va_end(ap);
    qs_set_message(text);
}

// Keeps the message buffer for reuse and leaves qps_errors alone. Once the number is zero, the
// next error can set it again.
void qps_reset_err(void)
{
    QpsQuery *q = Qps_top;
    if (!q)
        return;
    q->error_number = 0;
    if (q->error_message)
        q->error_message[0] = 0;
}

// ---------------------------------------------------------------- companies

int change_compnr_for_sql(QpsQuery *q, int compnr)
{
    for (int i = 0; i < q->nr_tables; ++i) {
        QpsTable &t = q->tables[i];
        // When the query is already on this company, dictionaries stay as they are and only the
        // difference flag is cleared.
        if (compnr == q->compnr) {
            t.flags &= ~QPS_TBL_PHYS_DIFFERS;
            continue;
        }
        if ((t.flags & (QPS_TBL_COMPNR_COND | QPS_TBL_COMPNR_PRUNED)) || !t.dictionary)
            continue;
        DbsTableDD *dd = search_or_create_dd(t.name, compnr);
        if (!dd) {
            qps_error("No DD for '%s%03d' found.", t.name, compnr);
            q->state = QPS_STATUS_FAILED;
            return -1;
        }
        // Must run before t.dictionary is replaced, because the comparison is between the old and
        // new dictionary's physical company.
        if (dd->physical_company != t.dictionary->physical_company)
            t.flags |= QPS_TBL_PHYS_DIFFERS;
        else
            t.flags &= ~QPS_TBL_PHYS_DIFFERS;
        t.dictionary = dd;
        t.logical_compnr = static_cast<int16_t>(compnr);
    }
    q->compnr = static_cast<int16_t>(compnr);
    return 0;
}

int compnr_allowed_for_table(QpsTable *t, int compnr)
{
    // No list at all allows every company, while a list with a count of zero allows none.
    bool ok = !t->allowed;
    for (int i = 0; !ok && i < t->allowed_count; ++i)
        ok = t->allowed[i] == compnr;
    if (QP_DBG & QPS_DBG_ROWS)
        qps_dump(0, ok ? "AllowedCompnr %d for %s\n" : "NonAllowedCompnr %d for %s\n", compnr, t->name);
    return ok ? 1 : 0;
}

// ---------------------------------------------------------------- duplicate keys

static QpsDupKey *qs_dup_record(QpsTable *t)
{
    if (!(t->flags & QPS_TBL_MULTI_COMPNR))
        return t->dup_keys;
    QpsDupKey *free_one = nullptr;
    for (QpsDupKey *d = t->dup_keys; d; d = d->next) {
        if (d->compnr == t->logical_compnr)
            return d;
        // Only remembered here, since a record that matches the company exactly may still follow
        // in the list.
        if (d->compnr < 0 && !free_one)
            free_one = d;
    }
    if (free_one)
        free_one->compnr = t->logical_compnr;
    return free_one;
}

static QpsDupKey *qs_make_dup_record(QpsTable *t)
{
    QpsQuery *q = t->select ? t->select->query : Qps_top;
    if (!q || !t->dictionary)
        return nullptr;
    DbsIndex *x = search_index(t->dictionary, 1);
    // The part count is stored in a uint8_t, hence the limit of 255.
    if (!x || x->part_count == 0 || x->part_count > 255)
        return nullptr;
    auto alloc = [&](size_t n) {
        return mal_allocater(static_cast<long>(n ? n : 1), MAL_FLAG_ID | MAL_FLAG_HEADER | MAL_FLAG_ZERO, q->mal_id);
    };
    auto *d = static_cast<QpsDupKey *>(alloc(sizeof(QpsDupKey)));
    if (!d)
        return nullptr;
    d->parts = static_cast<QpsDupPart *>(alloc(sizeof(QpsDupPart) * x->part_count));
    if (!d->parts)
        return nullptr;
    d->count = static_cast<uint8_t>(x->part_count);
    bool sql = (q->flags & QPS_SQL) != 0;
    if (t->flags & QPS_TBL_MULTI_COMPNR) {
        d->flags |= 0x4;
        d->compnr = t->logical_compnr;
    }
    for (int i = 0; i < x->part_count; ++i) {
        DbsColumn *col = x->parts[i];
        int size = get_base_column_size(col);
        if (sql) {
            QpsColumn *qc = qps_column(t, col->name, 0, col);
            if (!qc || !qc->value)
                return nullptr;
            // Stores the address of the column's value, not the value, so one record serves each
            // row that is later read into the same place. The non-SQL branch does the same with
            // the row buffer, which therefore must not move while the record is in use.
            d->parts[i] = {qc->value, size};
            d->flags |= 0x2;
        } else {
            if (!t->row)
                return nullptr;
            d->parts[i] = {t->row + col->offset, size};
            d->flags |= 0x1;
        }
    }
    d->set = rds_for_dups(x->parts, x->part_count, (d->flags & 0x4) ? 1 : 0, q->mal_id);
    if (!d->set)
        return nullptr;
    std::vector<int16_t> order;
    for (int i = 0; i < d->set->nr_cols; ++i)
        order.push_back(static_cast<int16_t>(i + 1));
    // The order list ends with a zero: three columns give 1, 2, 3, 0.
    order.push_back(0);
    rds_set_order(d->set, order.data());
    // Linked in only after every step has succeeded, so qs_dup_record never finds a half-built
    // record.
    d->set->next = q->result_sets;
    q->result_sets = d->set;
    d->next = t->dup_keys;
    t->dup_keys = d;
    return d;
}

// Joins the parts into one byte string, led by the company number, high byte first, when flag 0x4
// is set: company 300 gives 0x01 0x2C. This keeps equal keys of two companies apart. No separators
// are needed, because each part has a fixed length within a record.
static std::vector<unsigned char> qs_key_of(const QpsDupKey *d, const QpsTable *t)
{
    std::vector<unsigned char> key;
    if (d->flags & 0x4) {
        key.push_back(static_cast<unsigned char>((t->logical_compnr >> 8) & 0xff));
        key.push_back(static_cast<unsigned char>(t->logical_compnr & 0xff));
    }
    for (int i = 0; i < d->count; ++i) {
        auto *p = static_cast<const unsigned char *>(d->parts[i].address);
        key.insert(key.end(), p, p + d->parts[i].length);
    }
    return key;
}

// Returns 1 for a key already stored, 0 for a new one or a table without the check, and -1 on
// failure. It does not store the key itself.
int chk_key_already_used(QpsTable *t)
{
    if (!(t->flags & QPS_TBL_CHECK_DUPS))
        return 0;
    QpsDupKey *d = qs_dup_record(t);
    if (!d)
        d = qs_make_dup_record(t);
    if (!d)
        return -1;
    std::vector<unsigned char> key = qs_key_of(d, t);
    int32_t pos = 0;
    std::vector<unsigned char> buf(key.size() + 1);
    int found = rds_srch(d->set, key.data(), &pos, buf.data(), nullptr);
    return found < 0 ? -1 : (found == 1 ? 1 : 0);
}

int set_key_already_used(QpsTable *t)
{
    if (!(t->flags & QPS_TBL_CHECK_DUPS))
        return 0;
    QpsDupKey *d = qs_dup_record(t);
    // No record is created here, so chk_key_already_used has to run first for this table and
    // company; otherwise the call ends in an exception.
    if (!d) {
        return dbs_exception(QS_FUNC_SOURCE, __LINE__, 64, 2, 3, t->name, 1, static_cast<int>(t->logical_compnr));
    }
    std::vector<unsigned char> key = qs_key_of(d, t);
    if (rds_put_unique(d->set, key.data()) < 0)
        return dbs_exception(QS_FUNC_SOURCE, __LINE__, 64, 2, 3, t->name, 1, static_cast<int>(t->logical_compnr));
    return 0;
}
