// The clauses of the internal queries through which the driver framework
// reads a table without a client (the key columns of index 1, and the
// equality of given columns with values bound later), and the query
// server's trace writer, which every trace of the server goes through.
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <vector>

#include "lib/al_1/mal.h"
#include "lib/dbs/dbs.h"
#include "lib/dbs/dbs_dict.h"
#include "lib/dbs/dbs_log.h"
#include "lib/qp/qs_int.h"

// ---------------------------------------------------------------- trace writer

static void qs_vdump(int level, const char *format, va_list ap)
{
    // The test comes before any formatting, so a trace call costs little while both switches are
    // off.
    if (!(get_dbs_log() & (DBSLOG_QPS | DBSLOG_DUB)))
        return;
    char text[4096];
    // Three blanks per level, held to 240 so that the message keeps room in the buffer: level 5
    // gives 15 blanks, level 100 gives 240 and leaves 3856 bytes. Levels of zero or less get none.
    int indent = level > 0 ? level * 3 : 0;
    if (indent > 240)
        indent = 240;
    std::memset(text, ' ', static_cast<size_t>(indent));
    // A message too long for the buffer is cut and still terminated. The finished text then goes
    // out through "%s", so a percent sign in it is not taken for a format.
    std::vsnprintf(text + indent, sizeof text - static_cast<size_t>(indent), format, ap);
    dbs_log(DBSLOG_QPS, "%s", text);
}

void qps_dump(int level, const char *format, ...)
{
    va_list ap;
    va_start(ap, format);
    qs_vdump(level, format, ap);
    va_end(ap);
}

void qp_trace(const char *format, ...)
{
    va_list ap;
    va_start(ap, format);
    qs_vdump(0, format, ap);
    va_end(ap);
}

// Writes a trace line and returns, so the caller still has to deal with the condition itself.
void qp_illegal(const char *file, int line) { qps_dump(0, "Illegal condition at %s:%d\n", file, line); }

// ---------------------------------------------------------------- internal-query clauses

namespace {

// The current query for the allocations of a clause builder.
struct QsCurrent {
    // The query that was current before. The destructor puts it back, so the early returns of a
    // builder restore it too, and builders can be nested.
    QpsQuery *saved;
    explicit QsCurrent(QpsQuery *q) : saved(qs_cur) { qs_cur = q; }
    ~QsCurrent() { qs_cur = saved; }
};

// Keeps the order of the index and drops null parts and parts without DBS_C_BASE, so the list can
// be shorter than the index or empty.
std::vector<DbsColumn *> qs_key_columns(const DbsIndex *x)
{
    std::vector<DbsColumn *> v;
    for (int i = 0; i < x->part_count; ++i)
        if (x->parts[i] && (x->parts[i]->flags & DBS_C_BASE))
            v.push_back(x->parts[i]);
    return v;
}

void qs_layout_of(const DbsColumn *c, RdsColumn *r)
{
    switch (c->type) {
    case 1: r->type = RDS_BYTE; r->size = 1; break;
    case 2: r->type = RDS_SHORT; r->size = 2; break;
    case 3: case 7: case 12: r->type = RDS_LONG; r->size = 4; break;
    case 4: r->type = RDS_FLOAT; r->size = 4; break;
    case 5: r->type = RDS_DOUBLE; r->size = 8; break;
    default: r->type = RDS_STRING; r->size = static_cast<uint16_t>(get_base_column_size(c)); break;
    }
    r->dept = static_cast<uint16_t>(c->depth > 1 ? c->depth : 1);
}

}  // namespace

// Sets up the one table of the query and makes the key columns of index 1 its outputs. q->main
// must exist already. It has to run before build_where_clause, which finds the table through
// q->main->tables. Without index 1 or a usable key column it answers -1 and leaves the query as it
// was.
int build_select_clause(QpsQuery *q, DbsTableDD *dd, int flags)
{
    QsCurrent current(q);
    DbsIndex *x = dd ? search_index(dd, 1) : nullptr;
    std::vector<DbsColumn *> keys = x ? qs_key_columns(x) : std::vector<DbsColumn *>();
    if (keys.empty())
        return -1;
    if (flags == 1)
        keys.resize(1);
    auto *t = qs_new<QpsTable>();
    if (!t)
        return -1;
    std::memcpy(t->name, dd->table, 8);
    t->name[8] = 0;
    t->table_id = 1;
    std::strcpy(t->alias, "a");
    t->dictionary = dd;
    t->order = 1;
    t->logical_compnr = dd->logical_company;
    q->tables = t;
    q->nr_tables = 1;
    QpsSelect *main = q->main;
    size_t n = keys.size();
    main->outcols = qs_new<QpsColumn *>(n);
    q->outcols = qs_new<RdsColumn>(n);
    if (!main->outcols || !q->outcols)
        return -1;
    for (size_t i = 0; i < n; ++i) {
        main->outcols[i] = qps_column(t, nullptr, 0, keys[i]);
        if (!main->outcols[i])
            return -1;
        qs_layout_of(keys[i], &q->outcols[i]);
    }
    // The counts are set after the loop has filled the columns, so a failure halfway does not
    // announce columns that are not there.
    main->nr_outcols = static_cast<uint16_t>(n);
    q->nr_outcols = static_cast<uint16_t>(n);
    q->flags |= QPS_OUTCOLS_RECEIVED;
    t->select = main;
    main->tables = t;
    return 0;
}

// Builds (c1, ..., cn) = (v1, ..., vn) as the condition of the query from a null-terminated column
// list. The right side and q->hostvars hold the same bind operands, so a value later put in
// through a host variable is the one the condition compares.
int build_where_clause(QpsQuery *q, DbsColumn **columns, int, unsigned char **buffer)
{
    QsCurrent current(q);
    *buffer = nullptr;
    QpsTable *t = q->main ? q->main->tables : nullptr;
    int n = 0;
    while (columns && columns[n])
        ++n;
    // The upper limit comes from nr_hostvars, which is a uint8_t and could not hold 256.
    if (!t || n == 0 || n > 255) {
        dbs_errno = DBS_ILLEGAL_ARGUMENT;
        return -1;
    }
    auto *left = qs_new<QpsCombined>();
    auto *right = qs_new<QpsCombined>();
    auto **slots = qs_new<QpOperand *>(static_cast<size_t>(n));
    auto *c = qs_new<QpCondition>();
    auto *leaf = qs_new<QpExprNode>();
    auto *lop = qs_new<QpOperand>(), *rop = qs_new<QpOperand>();
    if (left)
        left->parts = qs_new<QpOperand *>(static_cast<size_t>(n));
    if (right)
        right->parts = qs_new<QpOperand *>(static_cast<size_t>(n));
    if (!left || !right || !slots || !c || !leaf || !lop || !rop || !left->parts || !right->parts) {
        dbs_errno = DBS_MEMORY;
        return -1;
    }
    size_t size = 0;
    for (int i = 0; i < n; ++i) {
        QpsColumn *qc = qps_column(t, nullptr, 0, columns[i]);
        auto *colop = qs_new<QpOperand>();
        auto *bind = qs_new<QpsBind>();
        auto *value = qs_new<QpOperand>();
        auto *bop = qs_new<QpOperand>();
        if (!qc || !colop || !bind || !value || !bop) {
            dbs_errno = DBS_MEMORY;
            return -1;
        }
        colop->kind = QPS_COL;
        colop->data = qc;
        bind->value = value;
        bind->column = qc;
        bind->flags = QPS_BIND_COLUMN;
        bop->kind = QPS_BINDVAR;
        bop->data = bind;
        left->parts[i] = colop;
        right->parts[i] = bop;
        slots[i] = bop;
        switch (columns[i]->type) {
        case 6: case 9: size += static_cast<size_t>(get_base_column_size(columns[i])) + 1; break;
        // The offset is rounded up before the holder is added: after a text of 11 bytes the double
        // starts at 16 and ends at 32. The size is enough just when the values are laid out in
        // column order with this same rounding.
        case 4: case 5:
            // A double holder: 16 bytes on an 8-byte boundary.
            size = (size + 7) & ~static_cast<size_t>(7);
            size += sizeof(QpDoubleValue);
            break;
        default: break;
        }
    }
    left->count = right->count = n;
    lop->kind = QPS_COMBCOL;
    lop->data = left;
    rop->kind = QPS_COMBINED;
    rop->data = right;
    c->left = lop;
    c->right = rop;
    if (n == 1) {
        // One column compares as itself: the planner takes a one-part
        // combined column for the column alone.
        c->left = left->parts[0];
        c->right = right->parts[0];
    }
    c->oper = QP_EQ;
    leaf->flags = QP_NODE_LEAF | QP_NODE_AND;
    leaf->child = c;
    q->hostvars = slots;
    q->nr_hostvars = static_cast<uint8_t>(n);
    q->main->where = leaf;
    if (size > 0) {
        *buffer = qs_new<unsigned char>(size);
        if (!*buffer) {
            dbs_errno = DBS_MEMORY;
            return -1;
        }
    }
    return 0;
}
