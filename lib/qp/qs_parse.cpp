// The query model built from the query stream: one query definition per
// select part (tables, output and input columns, host and subquery slots,
// the SET list, WHERE, GROUP BY, HAVING, ORDER BY, hints), condition lists
// and operands, the typing of bind variables, the values of host variables
// and allowed company numbers that later requests bring, and the merging
// of equal constants before the first run.
//
// Every number the stream gives that indexes something (table index, slot,
// input column, output column number, count) is checked against what it
// indexes; a violation stops the parse (qs_bad) and the request ends as an
// undefined item.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "lib/al_1/fltconv.h"
#include "lib/al_1/log.h"
#include "lib/al_1/mal.h"
#include "lib/al_1/stream.h"
#include "lib/dbs/dbs.h"
#include "lib/dbs/dbs_dict.h"
#include "lib/dbs/dbs_mesg.h"
#include "lib/qp/qs_int.h"

namespace {

// Whether result-set elements of this type and size, `count` of them, fit
// a row: a type the sets know, the bytes of one or more numbers of that
// type (an array column may come as one element of all its bytes), a text
// of at least one byte, and no more bytes than a row holds.
bool qs_layout_fits(int type, int size, int count)
{
    // Bytes of one number of the type. 0 marks the two text types, for which the divisibility test
    // below is skipped, so a text may have any size from 1 up.
    int fixed;
    switch (type) {
    case RDS_BYTE: fixed = 1; break;
    case RDS_SHORT: fixed = 2; break;
    case RDS_LONG: case RDS_FLOAT: fixed = 4; break;
    case RDS_DOUBLE: fixed = 8; break;
    case RDS_STRING: case RDS_VSTRING: fixed = 0; break;
    default: return false;
    }
    // A size that is a multiple of the number's width passes: 8 bytes of RDS_LONG are two longs,
    // while 6 bytes are refused.
    if (size < 1 || (fixed && size % fixed != 0))
        return false;
    // The product is taken in 64 bits because size and count can both come from 16-bit stream
    // fields, and 65535 * 65535 does not fit an int. A count of 0 or below is taken as one
    // element.
    return static_cast<int64_t>(size) * (count > 1 ? count : 1) <= RDS_MAX_SIZE;
}

// The layout an aggregate's value travels in: counts, existence tests,
// row numbers and sums and averages of integers as 4-byte longs, sums and
// averages of floating columns as doubles; any layout for the others.
bool qs_kind_fits(int kind, int type, int size)
{
    switch (kind) {
    case 3: case 5: case 7: case 9: case 10: return type == RDS_LONG && size == 4;
    case 4: case 6: return type == RDS_DOUBLE && size == 8;
    default: return true;
    }
}

// Depth guard of the recursive readers.
struct QsDepth {
    bool ok;
    // The counter goes up even when the limit is exceeded, and the destructor takes it down in
    // either case, so it stays balanced on each early return. A reader that finds ok false must
    // return at once; the violation is already reported.
    QsDepth() : ok(++qs_depth <= QS_MAX_DEPTH)
    {
        if (!ok)
            QS_VIOLATION();
    }
    ~QsDepth() { --qs_depth; }
};

// Turns a table index of the stream into a table record. Null means that the violation has been
// reported, so callers may read further fields first and test the pointer together with qs_bad.
QpsTable *qs_table_at(QpsQuery *q, int index)
{
    if (index < 0 || index >= q->nr_tables) {
        QS_VIOLATION();
        return nullptr;
    }
    return &q->tables[index];
}

// The data pointer is stored as given, without a copy, so several operands may stand on one
// record, such as the column record that make_qpsbind_from_qpscol shares.
QpOperand *qs_operand(int kind, void *data)
{
    auto *op = qs_new<QpOperand>();
    if (op) {
        op->kind = kind;
        op->data = data;
    }
    return op;
}

// A bind variable (74) over a value operand.
QpOperand *qs_bind_over(QpOperand *value)
{
    // Null passes through, so callers can wrap the result of qs_operand without testing it first.
    if (!value)
        return nullptr;
    auto *b = qs_new<QpsBind>();
    if (!b)
        return nullptr;
    b->value = value;
    return qs_operand(QPS_BINDVAR, b);
}

// Collects the bind operands of the constants for alias_const_binds. The list holds the operand
// rather than its QpsBind, because merging works by changing the operand's data pointer. A failure
// here is logged and the parse goes on.
void qs_keep_constant(QpList **list, QpOperand *bind)
{
    if (!bind)
        return;
    if (!*list && createList(list, qs_cur->mal_id) < 0) {
        log_mesg(QS_PARSE_SOURCE, __LINE__, "memory", 0, "Creation of list failed");
        return;
    }
    if (insertList(*list, bind) < 0)
        log_mesg(QS_PARSE_SOURCE, __LINE__, "memory", 0, "Insertion in list failed");
}

DbsColumn *qs_dd_column(QpsTable *t, const char *name)
{
    // "_compnr" is a column name of the stream that is not looked up in the dictionary, so it
    // yields null here just as a table without a dictionary does.
    if (!t->dictionary || !name || std::strcmp(name, "_compnr") == 0)
        return nullptr;
    return search_column(t->dictionary, name);
}

// A column reference of the stream. A name the table's dictionary does not
// have fails the query as a dictionary that does not fit (512); the parse
// goes on so that the stream stays in step.
QpsColumn *qs_column_ref(QpsTable *t, const char *name, int kind)
{
    DbsColumn *col = qs_dd_column(t, name);
    QpsColumn *c = qps_column(t, name, kind, col);
    // A null column counts as an unknown name only when neither a stream violation nor lack of
    // memory explains it; those two have been reported in their own way.
    if (!c && !qs_bad && dbs_errno != DBS_MEMORY) {
        qps_dump(0, "Column '%s' not found for table '%s'\n", name ? name : "", t->name);
        QpsQuery *q = qs_cur;
        // The state test makes an unknown column raise the error once per query: after the first
        // one the query is in the error state and later ones are just dumped.
        if (q && q->state != QPS_STATUS_ERROR) {
            // The error is raised while this query stands in Qps_top. The former value must be put
            // back, since the parse goes on after this.
            QpsQuery *saved = Qps_top;
            Qps_top = q;
            qps_errno(DBS_CORRUPT_DD);
            Qps_top = saved;
            q->state = QPS_STATUS_ERROR;
        }
    }
    return c;
}

// Floating elements of a client of another float format become this
// driver's own.
void qs_set_floats(Rds *set)
{
    if (dbs_convert_flt_necessary() && dbs_server)
        rds_set_convert_floats(set, dbs_server->client_float_format, 2);
}

// A value set from the stream: type, element size, an unused word, rows.
Rds *qs_read_set(QpsQuery *q, Stream *s, int type, int size)
{
    // Type and size come from the stream, so they are checked before a set is opened with them.
    if (!qs_layout_fits(type, size, 1)) {
        QS_VIOLATION();
        return nullptr;
    }
    Rds *set = rds_open_set(size, type, 1 | 4);
    if (!set) {
        dbs_errno = DBS_MEMORY;
        QS_VIOLATION();
        return nullptr;
    }
    // The set is linked to the query before its rows are read, so that a failed read leaves it
    // among the query's sets instead of losing it.
    set->next = q->result_sets;
    q->result_sets = set;
    if (rds_read_from_sp(set, s) < 0) {
        QS_VIOLATION();
        return nullptr;
    }
    // Conversion has to follow the read, since it works on the elements that are already in the
    // set.
    qs_set_floats(set);
    return set;
}

// Unlinks a set from the query's sets and closes it.
void qs_close_set(QpsQuery *q, Rds *set)
{
    // Walks the links rather than the sets, so that the first set is unlinked in the same way as a
    // later one. A set that is not in the query's list is left open.
    for (Rds **p = &q->result_sets; *p; p = &(*p)->next)
        if (*p == set) {
            *p = set->next;
            set->next = nullptr;
            rds_close(set);
            return;
        }
}

// A set operand: a value set, or a fixed set when the database fills it.
QpOperand *qs_set_operand(QpsQuery *q, Rds *set)
{
    // Null passes through, so a failed qs_read_set can be handed straight in, as build_operand and
    // qs_read_value do.
    if (!set)
        return nullptr;
    // The query flag decides the operand kind for value sets, so code that looks for a set has to
    // accept both QP_SET and QPS_FIXSET, as build_expr and qs_read_value do.
    if (q->flags & QPS_SQL_SET) {
        auto *f = qs_new<QpsFixSet>();
        if (!f)
            return nullptr;
        f->set = set;
        return qs_operand(QPS_FIXSET, f);
    }
    return qs_operand(QP_SET, set);
}

// The flags tell what the child is: with QP_NODE_LEAF it is a QpCondition, without it the first
// node of a nested list. A wrong flag would make readers cast the child to the wrong type.
QpExprNode *qs_node(int flags, void *child)
{
    auto *n = qs_new<QpExprNode>();
    if (n) {
        n->flags = static_cast<uint8_t>(flags);
        n->child = child;
    }
    return n;
}

}  // namespace

// ---------------------------------------------------------------- small helpers

void qps_table_alias(int i, char alias[3])
{
    // The first 26 tables get one letter, later ones a letter and a digit: 0 gives "a", 25 gives
    // "z", 26 gives "a0", 35 gives "a9", 36 gives "b0" and 285 gives "z9".
    if (i < 26) {
        alias[0] = static_cast<char>('a' + i);
        alias[1] = 0;
    } else {
        int k = i - 26;
        alias[0] = static_cast<char>('a' + k / 10);
        alias[1] = static_cast<char>('0' + k % 10);
    }
    alias[2] = 0;
}

int map_outcol_flag(int named, int kind)
{
    // Indexed by column kind. The bits 0x1c0 are set for kinds 1 to 7 and 10 and clear for 0, 8
    // and 9; the parser tests the same bits in a column's flags to mark a part as aggregated. Kind
    // 7 gives 338, whose masked value is 0x140.
    static const int unnamed[] = {8, 74, 138, 210, 218, 274, 282, 338, 40, 16, 402};
    if (kind < 0 || kind > 10)
        return named ? 1 : 0;
    // Kind 9 is returned without the named bit, because is_map_io_col compares the flags with
    // exactly 16 and would miss a value of 17.
    if (kind == 9)
        return 16;
    return unnamed[kind] | (named ? 1 : 0);
}

int is_map_io_col(const QpsColumn *c) { return c && c->flags == 16; }

// Finds the 0-based position of a column in an output list, the first match winning, or -1 when
// there is none. Columns match by being the same record, not by name.
int get_select_id(const QpsColumn *column, QpsColumn *const *columns, int n)
{
    for (int i = 0; i < n; ++i) {
        if (columns[i] == column)
            return i;
        // Two columns whose masked flags are both 0x140 match even when they are different
        // records. This is the pattern map_outcol_flag gives for kind 7.
        if (columns[i] && column && (columns[i]->flags & 0x1c0) == 0x140 && (column->flags & 0x1c0) == 0x140)
            return i;
    }
    return -1;
}

int dbstype_to_type(int t)
{
    switch (t) {
    case 1: case 2: case 3: case 7: case 12: return 6;
    case 4: case 5: return 7;
    case 6: case 8: return 9;
    case 9: return 8;
    default:
        // A type outside the table is dumped and answered with 1, which no listed type yields, so
        // a caller can tell the two apart.
        qps_dump(0, "Illegal condition at %s:%d\n", QS_PARSE_SOURCE, __LINE__);
        return 1;
    }
}

QpsSelect *get_new_s_query(int mal_id)
{
    // The record comes zeroed under the allocation id, so the lists, counts and flags of a new
    // part start empty.
    auto *p = static_cast<QpsSelect *>(
        mal_allocater(sizeof(QpsSelect), MAL_FLAG_ID | MAL_FLAG_HEADER | MAL_FLAG_ZERO, mal_id));
    if (!p) {
        dbs_errno = DBS_MEMORY;
        return nullptr;
    }
    QpsQuery *q = qs_cur;
    if (q) {
        p->query = q;
        // The part is appended at the end, which keeps q->parts in order of creation: an enclosing
        // part stands before the subqueries parsed inside it. Without a current query the part is
        // left unlinked.
        QpsSelect **link = &q->parts;
        while (*link)
            link = &(*link)->next;
        *link = p;
        ++q->select_count;
    }
    return p;
}

// Supplies a column for output that needs a column but names none, as for kind 10. It takes the
// first part of index 1, or the fixed name with a null dictionary column when there is no
// dictionary or no such index.
QpsColumn *qps_dummy_col(QpsTable *t, int kind)
{
    const char *name = "Refcntu";
    DbsColumn *col = nullptr;
    if (t->dictionary) {
        DbsIndex *x = search_index(t->dictionary, 1);
        if (x && x->part_count > 0 && x->parts && x->parts[0]) {
            col = x->parts[0];
            name = col->name;
        }
    }
    return qps_column(t, name, kind, col);
}

QpsGroupedColumn *qps_grp_column(QpsTable *t, const char *name, int kind)
{
    // A COUNT of all rows names no column, as in the output columns.
    QpsColumn *c = kind == 7 && name && !*name ? qps_column(t, nullptr, kind, nullptr) : qs_column_ref(t, name, kind);
    if (!c)
        return nullptr;
    // While the main part is being parsed, its tables may still have no select: query_parse hands
    // out the unclaimed ones at its very end. Such a table is therefore taken to belong to the
    // main part.
    QpsSelect *part = t->select ? t->select : qs_cur->main;
    // The part keeps one record per column, found by its pointer, so a column used twice in HAVING
    // yields the same record both times.
    for (QpsGroupedColumn *g = part->grouped; g; g = g->next)
        if (g->column == c)
            return g;
    auto *g = qs_new<QpsGroupedColumn>();
    if (!g)
        return nullptr;
    g->column = c;
    g->next = part->grouped;
    part->grouped = g;
    return g;
}

// Wraps a column operand in a bind variable that is tied to that column; other operands, null
// included, come back unchanged.
QpOperand *make_qpsbind_from_qpscol(QpOperand *op)
{
    if (!op || op->kind != QPS_COL)
        return op;
    // The bind gets an operand of its own over the same column record, so the caller's operand
    // stays a plain column and is not drawn into the bind.
    auto *copy = qs_operand(QPS_COL, op->data);
    QpOperand *b = qs_bind_over(copy);
    if (!b)
        return nullptr;
    auto *bind = static_cast<QpsBind *>(b->data);
    // With QPS_BIND_COLUMN set, qs_type_bind and qs_bind_to_column leave this bind alone, so a
    // later make_qps_bind cannot tie it to another column.
    bind->column = static_cast<QpsColumn *>(op->data);
    bind->flags |= QPS_BIND_COLUMN;
    return b;
}

// Turns a combined operand into the column form, in place, when its parts are all columns of one
// table. Two columns of table a qualify; a column of a beside a host variable, or beside a column
// of b, stays QPS_COMBINED, and so does an empty list.
QpOperand *qps_make_combined(QpOperand *op)
{
    if (!op || op->kind != QPS_COMBINED)
        return op;
    auto *c = static_cast<QpsCombined *>(op->data);
    QpsTable *table = nullptr;
    for (int i = 0; i < c->count; ++i) {
        QpOperand *p = c->parts[i];
        if (!p || p->kind != QPS_COL)
            return op;
        QpsTable *t = static_cast<QpsColumn *>(p->data)->table;
        if (table && t != table)
            return op;
        table = t;
    }
    if (c->count > 0)
        op->kind = QPS_COMBCOL;
    return op;
}

// Names the table an operand stands for, or null. Sub-expressions are not searched here;
// qs_refers_to_table and mark_unmappable_operator walk into those themselves.
QpsTable *get_table_for_ref(QpOperand *op)
{
    if (!op)
        return nullptr;
    switch (op->kind) {
    case QPS_COL:
    case QPS_GRP_COL: return op->data ? static_cast<QpsColumn *>(op->data)->table : nullptr;
    case QPS_COMPNR_TBL: return static_cast<QpsTable *>(op->data);
    case QPS_BINDVAR: {
        auto *b = static_cast<QpsBind *>(op->data);
        // A bind counts as a reference to a table once it has been tied to a column; a bind that
        // is merely typed gives null.
        return (b && (b->flags & QPS_BIND_COLUMN) && b->column) ? b->column->table : nullptr;
    }
    case QPS_COMBCOL:
    case QPS_COMBINED:
    case QPS_COMBINED_KEY: {
        auto *c = static_cast<QpsCombined *>(op->data);
        // The first part speaks for the whole list, which is exact for QPS_COMBCOL, whose parts
        // share one table. Code that needs the tables of a mixed list must go through the parts.
        return c && c->count > 0 ? get_table_for_ref(c->parts[0]) : nullptr;
    }
    case QP_COMPNR_OPER: return get_table_for_ref(static_cast<QpsCompnrOper *>(op->data)->inner);
    default: return nullptr;
    }
}

// Whether an operand refers to any table (sub-expressions searched through).
static bool qs_refers_to_table(QpOperand *op, int depth = 0)
{
    if (!op || depth > QS_MAX_DEPTH)
        return false;
    if (get_table_for_ref(op))
        return true;
    if (op->kind == QP_SUBEXPR) {
        auto *e = static_cast<QpsSubExpr *>(op->data);
        for (QpOperand *p : e->op)
            if (qs_refers_to_table(p, depth + 1))
                return true;
    }
    // A subquery counts as a reference to a table whatever it selects, so a reference condition
    // with a subquery on its right is not treated as constant.
    return op->kind == QPS_SUBQUERY;
}

// Marks a table whose current reference condition has a right side free of tables, and copies the
// operator to the table. It returns 1 when it marked the table and 0 otherwise.
int define_const_ref_expr(QpsTable *t)
{
    if (!t || !t->ref_expr || qs_refers_to_table(t->ref_expr->right))
        return 0;
    t->flags |= QPS_TBL_REF_CONST | QPS_TBL_REF_CONST2 | QPS_TBL_REF_CONST3;
    t->ref_oper = static_cast<uint8_t>(t->ref_expr->oper);
    return 1;
}

int ref_expression_on_table(QpCondition *c)
{
    QpsTable *t = get_table_for_ref(c->left);
    if (!t)
        return -1;
    // ref_expr is overwritten by each further reference condition on the table, while ref_list
    // collects them; define_const_ref_expr looks at ref_expr, so it judges the condition just
    // added.
    t->ref_expr = c;
    if (!t->ref_list && createList(&t->ref_list, qs_cur->mal_id) < 0) {
        log_mesg(QS_PARSE_SOURCE, __LINE__, "memory", 0, "Creation of list failed");
        return -1;
    }
    if (insertList(t->ref_list, c) < 0) {
        log_mesg(QS_PARSE_SOURCE, __LINE__, "memory", 0, "Insertion in list failed");
        return -1;
    }
    if (dbs_supports_sql())
        define_const_ref_expr(t);
    return 0;
}

// ---------------------------------------------------------------- binding

static void qs_type_bind(QpsBind *b)
{
    // A type is settled once: a bind that follows a column, or that has its own type already, is
    // left as it is. This lets make_qps_bind visit the same bind several times without harm.
    if (b->flags & (QPS_BIND_COLUMN | QPS_BIND_TYPED))
        return;
    switch (get_qp_type_detail(b->value)) {
    case 6: b->type = 3; b->length = 4; break;
    case 7: b->type = 5; b->length = 8; break;
    case 8:
    case 9: {
        // The length is taken from the text when the value is a string constant; for other values
        // of these types it is 0.
        bool text = b->value && b->value->kind == QP_STRING && b->value->data;
        b->type = get_qp_type_detail(b->value) == 8 ? 6 : 9;
        b->length = static_cast<int16_t>(text ? std::strlen(static_cast<const char *>(b->value->data)) : 0);
        break;
    }
    // This case returns before QPS_BIND_TYPED is set, so a later visit may still give the bind a
    // type.
    case 4: b->type = 0; b->length = 0; return;
    default: return;
    }
    b->flags |= QPS_BIND_TYPED;
}

static void qs_bind_to_column(QpsBind *b, QpsColumn *c)
{
    // The first column wins. A bind typed earlier by its own value can still be tied to a column
    // here, and from then on get_dbs_type_of_qps_bind answers with the column.
    if (b->flags & QPS_BIND_COLUMN)
        return;
    b->column = c;
    b->flags |= QPS_BIND_COLUMN;
    if (b->value && b->value->kind == QP_LONG)
        b->flags |= QPS_BIND_LONG;
    if (b->value && b->value->kind == QP_DOUBLE)
        b->flags |= QPS_BIND_DOUBLE;
}

// Gives the binds inside a their type from the opposite operand b: from b's column if it is one,
// else from their own value. The work is mostly on a, so callers pass a comparison both ways
// round. b may be null, which means that there is no counterpart.
void make_qps_bind(QpOperand *a, QpOperand *b)
{
    if (!a)
        return;
    switch (a->kind) {
    case QP_SUBEXPR: {
        auto *e = static_cast<QpsSubExpr *>(a->data);
        if (e->oper == QP_RNG) {
            // Both ends of a range are compared with b, so each takes b's column. The last call
            // covers the other direction, where b holds the bind and the lower end is the column.
            make_qps_bind(e->op[0], b);
            make_qps_bind(e->op[1], b);
            make_qps_bind(b, e->op[0]);
        } else if (e->oper == QP_INDEX) {
            // The first three operands are not compared with b and get their type from their own
            // value; the fourth is the one that stands against b.
            make_qps_bind(e->op[0], nullptr);
            make_qps_bind(e->op[1], nullptr);
            make_qps_bind(e->op[2], nullptr);
            make_qps_bind(e->op[3], b);
        } else {
            // Operands of arithmetic are typed by their own values: in a comparison of x + 1 with
            // a column, the constant 1 does not take that column's type, since it is not the value
            // compared.
            make_qps_bind(e->op[0], nullptr);
            make_qps_bind(e->op[1], nullptr);
        }
        break;
    }
    case QP_COMPNR_OPER: make_qps_bind(static_cast<QpsCompnrOper *>(a->data)->inner, b); break;
    case QPS_COMBCOL:
    case QPS_COMBINED:
    case QPS_COMBINED_KEY: {
        auto *ca = static_cast<QpsCombined *>(a->data);
        if (ca->count == 0)
            break;
        if (b && (b->kind == QPS_COMBCOL || b->kind == QPS_COMBINED || b->kind == QPS_COMBINED_KEY)) {
            auto *cb = static_cast<QpsCombined *>(b->data);
            // Parts are paired by position up to the longer list. With 3 parts against 2, the
            // third part meets null and a bind there is typed by its own value.
            int n = ca->count > cb->count ? ca->count : cb->count;
            for (int i = 0; i < n; ++i) {
                QpOperand *pa = i < ca->count ? ca->parts[i] : nullptr;
                QpOperand *pb = i < cb->count ? cb->parts[i] : nullptr;
                make_qps_bind(pa, pb);
                make_qps_bind(pb, pa);
            }
        } else {
            // Against a single operand, the first part of the list is the one that is paired.
            make_qps_bind(ca->parts[0], b);
            make_qps_bind(b, ca->parts[0]);
        }
        break;
    }
    case QPS_BINDVAR: {
        auto *bind = static_cast<QpsBind *>(a->data);
        if (b && b->kind == QPS_COL)
            qs_bind_to_column(bind, static_cast<QpsColumn *>(b->data));
        else
            qs_type_bind(bind);
        break;
    }
    case QPS_FIXSET: {
        auto *f = static_cast<QpsFixSet *>(a->data);
        if (b && b->kind == QPS_COL)
            for (int i = 0; i < f->count; ++i)
                if (f->binds && f->binds[i])
                    qs_bind_to_column(f->binds[i], static_cast<QpsColumn *>(b->data));
        break;
    }
    default: break;
    }
}

// ---------------------------------------------------------------- operands

int get_double_operand(QpOperand *op, Stream *s)
{
    // Reads 8 raw bytes, then the digits and the rounding, and fills the operand in place.
    unsigned char raw[8];
    if (qs_block(s, raw, 8) < 0)
        return -1;
    auto *d = static_cast<QpDoubleValue *>(op->data);
    // An existing value record is used again, so op->data must be null or point to a QpDoubleValue
    // on entry. qs_read_value clears the pointer for this reason when the slot held another kind.
    if (!d) {
        d = qs_new<QpDoubleValue>();
        if (!d)
            return -1;
        op->data = d;
    }
    // The raw bytes must be in this driver's own float format before double_out reads them, hence
    // the conversion comes first.
    if (dbs_convert_flt_necessary() && dbs_server)
        al_convert_double(raw, dbs_server->client_float_format, 2);
    d->value = double_out(raw);
    d->digits = static_cast<uint8_t>(qs_u8(s));
    d->rounding = static_cast<uint8_t>(qs_u8(s));
    op->kind = QP_DOUBLE;
    op->extra = 4;
    return qs_bad ? -1 : 0;
}

static QpOperand *qs_subquery(QpsQuery *q, Stream *s, QpsSelect *part)
{
    int kind = qs_u8(s);
    QpsTable *t = nullptr;
    char *name = nullptr;
    // Kinds 7 and 10 carry no table index and no name in the stream, so reading them would put the
    // parse out of step. Their column is derived from the subquery's own tables further down.
    if (kind != 7 && kind != 10) {
        t = qs_table_at(q, qs_u8(s));
        name = qs_text(s, QS_NAME_MAX);
        if (!t || !name)
            return nullptr;
    }
    QpsSelect *sub = get_new_s_query(q->mal_id);
    if (!sub) {
        QS_VIOLATION();
        return nullptr;
    }
    // The flag has to be set before query_parse runs, because a part without it takes over the
    // query's unclaimed tables at the end of its parse, and these belong to the outer part.
    sub->flags |= QPS_SEL_SUBQUERY;
    sub->owner = part;
    if (query_parse(q, sub, s) < 0 || qs_bad)
        return nullptr;
    QpsColumn *out = nullptr;
    if (kind == 7 || kind == 10) {
        t = sub->tables;
        if (!t) {
            QS_VIOLATION();
            return nullptr;
        }
        if (kind == 10) {
            out = qps_dummy_col(t, kind);
            sub->flags |= QPS_SEL_EXISTS;
        } else {
            out = qps_column(t, nullptr, kind, nullptr);
        }
    } else {
        out = qs_column_ref(t, name, kind);
    }
    if (!out)
        return nullptr;
    // These bits are set for aggregate kinds, so a subquery whose value is a count or an existence
    // test is marked as aggregated even without a GROUP BY.
    if (out->flags & 0x1c0)
        sub->flags |= QPS_SEL_AGGREGATED;
    if (sub->nr_group && sub->nr_outcols > 0 && sub->outcols) {
        // A grouped subquery sent its own output columns, by which its
        // group list is numbered: its value first, then its group columns.
        sub->outcols[0] = out;
        return qs_operand(QPS_SUBQUERY, sub);
    }
    // A subquery without a group list gets a list of exactly one output column, its value, which
    // replaces whatever list it may have sent.
    sub->outcols = qs_new<QpsColumn *>();
    if (!sub->outcols)
        return nullptr;
    sub->outcols[0] = out;
    sub->nr_outcols = 1;
    return qs_operand(QPS_SUBQUERY, sub);
}

static QpOperand *qs_slot_bind(QpOperand **slots, int n, int slot)
{
    if (!slots || slot >= n) {
        QS_VIOLATION();
        return nullptr;
    }
    // Each reference gets a bind of its own over the shared slot operand. A value that
    // handle_client_vars later writes into the slot is therefore seen by the binds made here, and
    // the slot's address must not change.
    return qs_bind_over(slots[slot]);
}

// Reads one operand and, by recursion, its parts. A null result is not by itself an error, since
// QP_NOP stands for an absent operand, so callers must test qs_bad to tell a broken stream.
QpOperand *build_operand(Stream *s, QpsSelect *part)
{
    QsDepth depth;
    if (!depth.ok)
        return nullptr;
    QpsQuery *q = qs_cur;
    int tag = qs_tag(s);
    if (qs_bad)
        return nullptr;
    switch (tag) {
    case QP_STRING: {
        char *text = qs_text(s, QS_TEXT_MAX);
        if (!text)
            return nullptr;
        QpOperand *c = qs_operand(QP_STRING, text);
        if (c)
            c->extra = 4;
        // Constants are wrapped in a bind variable and recorded in the list of their type, where
        // alias_const_binds can later join equal ones.
        QpOperand *b = qs_bind_over(c);
        qs_keep_constant(&q->string_consts, b);
        return b;
    }
    case QP_LONG: {
        int32_t v = qs_u32(s);
        QpOperand *c = qs_operand(QP_LONG, nullptr);
        if (!c)
            return nullptr;
        c->lval = v;
        c->extra = 4;
        QpOperand *b = qs_bind_over(c);
        qs_keep_constant(&q->long_consts, b);
        return b;
    }
    case QP_DOUBLE: {
        QpOperand *c = qs_operand(QP_DOUBLE, nullptr);
        if (!c || get_double_operand(c, s) < 0)
            return nullptr;
        QpOperand *b = qs_bind_over(c);
        qs_keep_constant(&q->double_consts, b);
        return b;
    }
    case QP_SET: {
        int type = qs_u8(s);
        int size = qs_u16(s);
        // This word is not used, but it has to be taken from the stream so that the rows follow at
        // the right place.
        qs_u32(s);
        if (qs_bad)
            return nullptr;
        return qs_set_operand(q, qs_read_set(q, s, type, size));
    }
    case QPC_COL: {
        QpsTable *t = qs_table_at(q, qs_u8(s));
        char *name = qs_text(s, QS_NAME_MAX);
        if (!t || !name)
            return nullptr;
        QpsColumn *c = qs_column_ref(t, name, 0);
        return c ? qs_operand(QPS_COL, c) : nullptr;
    }
    case QPC_HAVING: {
        QpsTable *t = qs_table_at(q, qs_u8(s));
        char *name = qs_text(s, QS_NAME_MAX);
        int kind = qs_u8(s);
        if (!t || !name || qs_bad)
            return nullptr;
        QpsGroupedColumn *g = qps_grp_column(t, name, kind);
        // The operand carries the column, not the grouped record, because get_table_for_ref reads
        // the data of a QPS_GRP_COL as a QpsColumn.
        return g ? qs_operand(QPS_GRP_COL, g->column) : nullptr;
    }
    case QPC_HOSTVAR: return qs_slot_bind(q->hostvars, q->nr_hostvars, qs_u8(s));
    case QPC_SUBQVIEW: return qs_slot_bind(q->subq_vars, q->nr_subq_vars, qs_u8(s));
    case QPC_COMPNR_TBL: {
        QpsTable *t = qs_table_at(q, qs_u8(s));
        if (!t)
            return nullptr;
        // read_allowed_compnrs looks at this flag: with it the allowed numbers are stored on the
        // table, without it they become a condition of the WHERE.
        t->flags |= QPS_TBL_COMPNR_USED;
        return qs_operand(QPS_COMPNR_TBL, t);
    }
    case QP_COMPNR_OPER: {
        // Just the inner operand is known here. build_expr fills in the table, the condition and
        // the chain link when the left side turns out to be a table's company number.
        auto *co = qs_new<QpsCompnrOper>();
        if (!co)
            return nullptr;
        co->inner = build_operand(s, part);
        if (qs_bad)
            return nullptr;
        QpOperand *op = qs_operand(QP_COMPNR_OPER, co);
        if (op)
            op->extra = 2;
        return op;
    }
    case QPC_SUBQUERY: return qs_subquery(q, s, part);
    case QPC_COMBCOL:
    case QPC_COMBINED: {
        int n = qs_u8(s);
        auto *c = qs_new<QpsCombined>();
        if (!c || qs_bad)
            return nullptr;
        c->parts = qs_new<QpOperand *>(static_cast<size_t>(n ? n : 1));
        if (!c->parts)
            return nullptr;
        for (int i = 0; i < n; ++i) {
            c->parts[i] = build_operand(s, part);
            if (qs_bad)
                return nullptr;
            // The count grows with the parts that have been read, so the record does not claim a
            // part that is not there yet. A counted part may still be null when the stream sent
            // QP_NOP.
            c->count = i + 1;
        }
        return qps_make_combined(qs_operand(QPS_COMBINED, c));
    }
    case QP_ADD: case QP_SUB: case QP_MUL: case QP_DIV: case QP_MOD: case QP_CAT: case QP_RNG:
    case QP_INDEX: {
        auto *e = qs_new<QpsSubExpr>();
        if (!e)
            return nullptr;
        e->oper = static_cast<uint8_t>(tag);
        // QP_INDEX has four operands and the other operators two. make_qps_bind relies on the same
        // numbers and positions.
        int n = tag == QP_INDEX ? 4 : 2;
        for (int i = 0; i < n; ++i) {
            e->op[i] = build_operand(s, part);
            if (qs_bad)
                return nullptr;
        }
        return qs_operand(QP_SUBEXPR, e);
    }
    case QP_NOP: return nullptr;
    case QP_INCOL: {
        int n = qs_u16(s);
        if (qs_bad)
            return nullptr;
        if (!q->incols || n >= q->nr_incols) {
            QS_VIOLATION();
            return nullptr;
        }
        // The bind points at the value operand inside the input column record, so values placed
        // there later are seen through it. The input columns come before the conditions in the
        // section order, so the array is in place by now.
        return qs_bind_over(&q->incols[n].value);
    }
    default:
        qps_dump(0, "%s:#%d: Illegal or Unimplemented Token %d\n", QS_PARSE_SOURCE, __LINE__, tag);
        // Its fields are unknown, so the rest of the stream cannot be read.
        QS_VIOLATION();
        return nullptr;
    }
}

// ---------------------------------------------------------------- conditions

void mark_unmappable_operator(QpOperand *op, int depth)
{
    if (!op || depth > QS_MAX_DEPTH)
        return;
    if (QpsTable *t = get_table_for_ref(op))
        t->flags |= QPS_TBL_UNMAPPABLE;
    if (op->kind == QP_SUBEXPR)
        for (QpOperand *p : static_cast<QpsSubExpr *>(op->data)->op)
            mark_unmappable_operator(p, depth + 1);
    // get_table_for_ref looked at the first part of the list alone; this loop also marks the
    // tables of the remaining parts.
    if (op->kind == QPS_COMBCOL || op->kind == QPS_COMBINED) {
        auto *c = static_cast<QpsCombined *>(op->data);
        for (int i = 0; i < c->count; ++i)
            mark_unmappable_operator(c->parts[i], depth + 1);
    }
}

static void qs_subquery_use(QpsSelect *sub, int oper, QpsSelect *part)
{
    // The test depends on the order of the operator codes: from QP_IN to QP_NOT_IN is membership,
    // after that up to QP_NOT_EXISTS is existence, and anything outside is a plain comparison.
    // Renumbering the codes would change how subqueries are marked.
    if (oper < QP_IN || oper > QP_NOT_EXISTS)
        sub->flags |= QPS_SEL_COMPARE;
    else if (oper <= QP_NOT_IN)
        sub->flags |= QPS_SEL_IN;
    else
        sub->flags |= QPS_SEL_EXISTS;
    sub->owner = part;
}

// Reads both operands first, then adapts the condition in steps whose order matters: the right
// side is unwrapped, a subquery is marked with the final operator, binds are typed, and after that
// the reference and company conditions are entered on their table.
QpCondition *build_expr(int oper, Stream *s, QpsSelect *part)
{
    auto *c = qs_new<QpCondition>();
    if (!c)
        return nullptr;
    c->left = build_operand(s, part);
    if (qs_bad)
        return nullptr;
    c->right = build_operand(s, part);
    if (qs_bad)
        return nullptr;
    c->oper = oper;
    // References, not copies: when the right operand is unwrapped below, the assignment changes
    // the condition itself.
    QpOperand *&left = c->left;
    QpOperand *&right = c->right;
    if (right && right->kind == QP_COMPNR_OPER) {
        auto *co = static_cast<QpsCompnrOper *>(right->data);
        QpOperand *inner = co->inner;
        if (inner && inner->kind == QPS_SUBQUERY) {
            auto *sub = static_cast<QpsSelect *>(inner->data);
            sub->flags |= QPS_SEL_IN | QPS_SEL_COMPNR_SOURCE;
            sub->owner = part;
        }
        if (left && left->kind == QPS_COMPNR_TBL) {
            auto *t = static_cast<QpsTable *>(left->data);
            // A condition already in the chain means that this is at least the second one on the
            // table. The test must come before the new one is linked in.
            if (t->compnr_conds)
                t->flags |= QPS_TBL_MULTI_COMPNR;
            // The record goes to the front of the table's chain, so the newest condition stands
            // first.
            co->next = t->compnr_conds;
            t->compnr_conds = co;
            co->table = t;
            co->condition = c;
        } else {
            // Without a table's company number on the left, the wrapper has no meaning and is
            // dropped. The condition becomes an ordinary one: QP_IN against a set, QP_EQ against
            // anything else.
            right = inner;
            c->oper = inner && (inner->kind == QP_SET || inner->kind == QPS_FIXSET) ? QP_IN : QP_EQ;
        }
    }
    if (right && right->kind == QPS_SUBQUERY)
        qs_subquery_use(static_cast<QpsSelect *>(right->data), c->oper, part);
    // Both directions are needed, as either side may hold the bind: for a column against a
    // constant the second call ties the constant to the column. This runs after the unwrapping, so
    // that the real right operand is seen.
    make_qps_bind(left, right);
    make_qps_bind(right, left);
    if (c->oper == QP_REF_CLEAR || c->oper == QP_REF_SETUNREF || c->oper == QP_REF_CLRUNREF)
        ref_expression_on_table(c);
    if (c->oper == QP_COMPNR) {
        if (!left || left->kind != QPS_COMPNR_TBL) {
            // The company operator with something other than a table's company number on the left
            // is changed to the checking operator, and no table is marked.
            c->oper = QP_COMPNR_CHK;
        } else {
            auto *t = static_cast<QpsTable *>(left->data);
            t->flags |= QPS_TBL_COMPNR_COND;
            QpOperand *inner =
                right && right->kind == QP_COMPNR_OPER ? static_cast<QpsCompnrOper *>(right->data)->inner : nullptr;
            // A single value arrives as a bind variable. Anything else inside the wrapper, such as
            // a set or a subquery, sets the additional flag.
            if (inner && inner->kind != QPS_BINDVAR)
                t->flags |= QPS_TBL_COMPNR_COND | QPS_TBL_COMPNR_NONBIND;
        }
    }
    if (dbs_supports_operator(reinterpret_cast<void *>(static_cast<intptr_t>(c->oper)), left, right) == 1) {
        mark_unmappable_operator(left);
        mark_unmappable_operator(right);
    }
    return c;
}

// Reads a condition or a whole AND or OR list, whose tag the caller has already taken from the
// stream, and returns its first node. Levels are told apart by the member flags on the nodes;
// there is no separate node for the operator.
QpExprNode *build_expr_node(int tag, Stream *s, QpsSelect *part)
{
    QsDepth depth;
    if (!depth.ok)
        return nullptr;
    // A lone condition becomes a list of one AND leaf, so that readers of the tree meet the same
    // form as for a real AND list.
    if (tag != QP_OR && tag != QP_AND) {
        QpCondition *c = build_expr(tag, s, part);
        return c ? qs_node(QP_NODE_LEAF | QP_NODE_AND, c) : nullptr;
    }
    const int member = tag == QP_AND ? QP_NODE_AND : QP_NODE_OR;
    QpExprNode *first = nullptr, **link = &first;
    for (;;) {
        int x = qs_tag(s);
        if (qs_bad)
            return nullptr;
        if (x == QP_ENDLIST)
            break;
        // The list's own operator may be repeated between members and is skipped. AND, condition
        // 1, AND, condition 2, QP_ENDLIST gives two leaves on one level, the same as without the
        // second AND.
        if (x == tag) {
            x = qs_tag(s);
            if (qs_bad)
                return nullptr;
        }
        QpExprNode *n = nullptr;
        if ((x != QP_OR && x != QP_AND) || x == tag) {
            QpCondition *c = build_expr(x, s, part);
            n = c ? qs_node(QP_NODE_LEAF | member, c) : nullptr;
        } else {
            // A list of the other operator becomes one member here: a node without the leaf flag
            // whose child is the nested list. The member flag is that of the outer list.
            QpExprNode *nested = build_expr_node(x, s, part);
            n = nested ? qs_node(member, nested) : nullptr;
        }
        if (!n)
            return nullptr;
        *link = n;
        link = &n->next;
    }
    return first;
}

QpExprNode *build_expression(Stream *s, QpsSelect *part)
{
    int tag = qs_tag(s);
    if (qs_bad)
        return nullptr;
    QpExprNode *list = build_expr_node(tag, s, part);
    if (qs_bad)
        return nullptr;
    // The end tag is taken from the stream here, so that query_parse finds the tag of the next
    // section.
    int end = qs_tag(s);
    if (!qs_bad && end != QP_ENDEXPR)
        qps_dump(0, "Illegal condition at %s:%d\n", QS_PARSE_SOURCE, __LINE__);
    if (QP_DBG & QPS_DBG_TREE)
        qps_dump(0, "Dump Tree\n");
    return list;
}

// ---------------------------------------------------------------- hints

int hints_add_index(QueryHints *h, QpsTable *t, int flag, const uint8_t *index, int count)
{
    if (!h->index_hints && createList(&h->index_hints, qs_cur->mal_id) < 0)
        return -1;
    auto *x = qs_new<QpsIndexHint>();
    if (!x)
        return -1;
    x->table = t;
    x->flag = static_cast<uint8_t>(flag);
    x->count = static_cast<uint8_t>(count);
    x->index = qs_new<uint8_t>(static_cast<size_t>(count ? count : 1));
    if (!x->index)
        return -1;
    // The index numbers are copied because build_hints hands over a buffer on its stack that is
    // filled again for the next table.
    std::memcpy(x->index, index, static_cast<size_t>(count));
    return insertList(h->index_hints, x);
}

int hints_add_ordered(QueryHints *h)
{
    h->ordered = 1;
    return 0;
}

int build_hints(Stream *s, QpsQuery *q, QpsSelect *part)
{
    QueryHints *h = part->hints;
    if (!h) {
        h = qs_new<QueryHints>();
        if (!h)
            return -1;
        // -1 marks that no array fetch hint came; the stream can give 0 to 255, so 0 could not
        // serve for that.
        h->array_fetch = -1;
        part->hints = h;
    }
    int n = qs_u8(s);
    for (int i = 0; i < n && !qs_bad; ++i) {
        switch (qs_u8(s)) {
        case 0:
            for (;;) {
                // Table numbers count from 1 in this hint, because 0 ends the list of tables.
                int number = qs_u8(s);
                if (qs_bad || number == 0)
                    break;
                QpsTable *t = qs_table_at(q, number - 1);
                int flag = qs_u8(s);
                int count = qs_u8(s);
                // The count is a single byte, so 255 entries are enough for any stream.
                uint8_t index[255];
                for (int k = 0; k < count && !qs_bad; ++k)
                    index[k] = static_cast<uint8_t>(qs_u8(s));
                if (qs_bad || !t)
                    break;
                if (hints_add_index(h, t, flag, index, count) < 0)
                    QS_VIOLATION();
            }
            break;
        case 1: h->buffer_rows = qs_u32(s); break;
        case 2: h->array_fetch = qs_u8(s); break;
        case 3: h->array_size = qs_u32(s); break;
        case 4: h->row_mode = qs_u8(s); break;
        case 5: h->string_hint = qs_text(s, 1024); break;
        case 6:
            // One byte follows for each table of the query, in table order. It replaces the order
            // 1, 2, 3 and so on that qs_tables assigned.
            for (int k = 0; k < q->nr_tables && !qs_bad; ++k)
                q->tables[k].order = static_cast<uint8_t>(qs_u8(s));
            hints_add_ordered(h);
            break;
        case 7: h->no_hints = 1; break;
        case 8: part->flags |= QPS_SEL_FOR_UPDATE; break;
        default: break;
        }
    }
    return qs_bad ? -1 : 0;
}

// ---------------------------------------------------------------- input columns

int prepare_incols(QpsQuery *q)
{
    size_t text_bytes = 0;
    for (int i = 0; i < q->nr_incols; ++i) {
        const QpsInputColumn &c = q->incols[i];
        // One extra byte per text column for the terminator. Columns of 10 and 20 bytes need 11 +
        // 21 = 32 bytes, and the second text starts at byte 11 of the shared buffer.
        if (c.type == RDS_STRING || c.type == RDS_VSTRING)
            text_bytes += static_cast<size_t>(c.size) + 1;
    }
    unsigned char *texts = text_bytes ? qs_new<unsigned char>(text_bytes) : nullptr;
    if (text_bytes && !texts)
        return -1;
    for (int i = 0; i < q->nr_incols; ++i) {
        QpsInputColumn &c = q->incols[i];
        QpOperand &v = c.value;
        switch (c.type) {
        case RDS_BYTE: case RDS_SHORT: case RDS_LONG: v.kind = QP_LONG; break;
        case RDS_FLOAT: case RDS_DOUBLE:
            v.kind = QP_DOUBLE;
            v.data = qs_new<QpDoubleValue>();
            if (!v.data)
                return -1;
            break;
        case RDS_STRING: case RDS_VSTRING:
            v.kind = QP_STRING;
            // The text columns take consecutive slices of one buffer. The step must match the sum
            // above, or the last slice would run past its end.
            v.data = texts;
            texts += c.size + 1;
            break;
        default:
            dbs_exception(QS_PARSE_SOURCE, __LINE__, 64, 2, 3, "input column type", 1, static_cast<int>(c.type));
            QS_VIOLATION();
            return -1;
        }
    }
    return 0;
}

// The set the input rows arrive in: one column per input column at its
// number, offsets in column order.
static int qs_open_in_rds(QpsQuery *q)
{
    int n = q->nr_incols;
    std::vector<RdsColumn> cols(static_cast<size_t>(n));
    // Positions start out as single 4-byte longs, because input numbers may repeat and then leave
    // some position without a column of its own.
    for (RdsColumn &c : cols) {
        c.type = RDS_LONG;
        c.size = 4;
        c.dept = 1;
    }
    for (int i = 0; i < n; ++i) {
        const QpsInputColumn &ic = q->incols[i];
        // Placed by the column's number, not by its place in the stream. qs_incols has checked
        // that the number is below the number of columns.
        RdsColumn &c = cols[ic.number];
        c.type = ic.type;
        c.size = static_cast<uint16_t>(ic.size);
        c.dept = static_cast<uint16_t>(ic.count > 0 ? ic.count : 1);
    }
    int offset = 0;
    for (RdsColumn &c : cols) {
        // Columns are packed without alignment gaps: a long, a text of 10 bytes and a double start
        // at 0, 4 and 14 and make a row of 22 bytes. The limit is tested after each column, so a
        // total that is too large stops the loop at once.
        c.offset = static_cast<uint16_t>(offset);
        offset += c.size * c.dept;
        if (offset > RDS_MAX_SIZE) {
            QS_VIOLATION();
            return -1;
        }
    }
    Rds *r = rds_open(offset, offset, n, cols.data(), q->mal_id, RDS_REDUCED);
    if (!r) {
        QS_VIOLATION();
        return -1;
    }
    r->next = q->result_sets;
    q->result_sets = r;
    q->in_rds = r;
    return 0;
}

// ---------------------------------------------------------------- variable values

static int qs_read_value(QpsQuery *q, QpOperand *slot, int kind, Stream *s)
{
    switch (kind) {
    case QP_STRING: {
        char *text = qs_text(s, QS_TEXT_MAX);
        if (!text)
            return -1;
        // The old buffer is used again when its present text is at least as long as the new one.
        // After "abcd", "xy" is written in place; a following "abc" then takes the new buffer,
        // since the room is judged by the 2 characters now there.
        if (slot->kind == QP_STRING && slot->data &&
            std::strlen(static_cast<char *>(slot->data)) >= std::strlen(text))
            std::strcpy(static_cast<char *>(slot->data), text);
        else
            slot->data = text;
        slot->kind = QP_STRING;
        return 0;
    }
    case QP_LONG:
        slot->lval = qs_u32(s);
        slot->kind = QP_LONG;
        slot->data = nullptr;
        return qs_bad ? -1 : 0;
    case QP_DOUBLE:
        // Data left by another kind is not a QpDoubleValue, and get_double_operand would write
        // into it as if it were one.
        if (slot->kind != QP_DOUBLE)
            slot->data = nullptr;
        return get_double_operand(slot, s);
    case QP_SET: {
        int type = qs_u8(s);
        int size = qs_u16(s);
        qs_u32(s);
        if (qs_bad)
            return -1;
        // The slot may hold its earlier set directly or inside a fixed set record, depending on
        // how qs_set_operand made it.
        Rds *old = slot->kind == QP_SET ? static_cast<Rds *>(slot->data)
                   : slot->kind == QPS_FIXSET ? static_cast<QpsFixSet *>(slot->data)->set
                                              : nullptr;
        // A set of the same single-column layout is filled again in place, which keeps the slot's
        // operand and the set's address as they are.
        if (old && old->nr_cols == 1 && old->columns[0].type == type && old->columns[0].size == size) {
            if (rds_read_from_sp(old, s) < 0) {
                QS_VIOLATION();
                return -1;
            }
            qs_set_floats(old);
            return 0;
        }
        if (old)
            qs_close_set(q, old);
        // The old set is closed by now, so the slot is emptied before the new one is read; a
        // failed read would otherwise leave it pointing at the closed set.
        slot->kind = QP_NULLVALUE;
        slot->data = nullptr;
        QpOperand *op = qs_set_operand(q, qs_read_set(q, s, type, size));
        if (!op)
            return -1;
        // The result is copied into the existing slot instead of replacing it, because the binds
        // in the conditions hold the slot's address.
        slot->kind = op->kind;
        slot->data = op->data;
        return 0;
    }
    default:
        qps_dump(0, "Illegal condition at %s:%d\n", QS_PARSE_SOURCE, __LINE__);
        // The value's length is unknown: the rest cannot be read in step.
        QS_VIOLATION();
        return -1;
    }
}

// Reads a count and then, for each value, its slot, its kind and the value itself. Slots that are
// not named keep the value they have. On failure, values read before the bad one have already been
// stored.
int handle_client_vars(QpsQuery *q, QpOperand **slots, int nr_slots, Stream *s)
{
    int n = qs_u8(s);
    for (int i = 0; i < n && !qs_bad; ++i) {
        int slot = qs_u8(s);
        int kind = qs_tag(s);
        if (qs_bad)
            return -1;
        if (!slots || slot >= nr_slots) {
            QS_VIOLATION();
            return -1;
        }
        if (qs_read_value(q, slots[slot], kind, s) < 0)
            return -1;
    }
    return qs_bad ? -1 : 0;
}

// Makes n separate operands that hold a null value. They must exist before the conditions are
// read, since qs_slot_bind points binds at them; the values come later.
static QpOperand **qs_slots(int n)
{
    auto **slots = qs_new<QpOperand *>(static_cast<size_t>(n ? n : 1));
    if (!slots)
        return nullptr;
    for (int i = 0; i < n; ++i) {
        slots[i] = qs_operand(QP_NULLVALUE, nullptr);
        if (!slots[i])
            return nullptr;
    }
    return slots;
}

// ---------------------------------------------------------------- allowed companies

int read_allowed_compnrs(QpsQuery *q, Stream *s)
{
    QpsTable *t = q->main ? q->main->tables : nullptr;
    // The numbers are read completely before anything is decided, so the stream stays in step even
    // when there is no table to apply them to.
    int n = qs_u16(s);
    std::vector<int16_t> numbers;
    numbers.reserve(static_cast<size_t>(n));
    for (int i = 0; i < n && !qs_bad; ++i)
        numbers.push_back(static_cast<int16_t>(qs_u16(s)));
    if (qs_bad)
        return -1;
    if (!t) {
        qps_dump(0, "Illegal condition at %s:%d\n", QS_PARSE_SOURCE, __LINE__);
        return 0;
    }
    // Two ways from here: a query that refers to the company number itself gets the list stored on
    // its first table; for others a condition on that table is added to the WHERE.
    if (t->flags & QPS_TBL_COMPNR_USED) {
        // The array is kept when the new list has the same length and just overwritten; a list of
        // another length gets a new array.
        if (!t->allowed || t->allowed_count != n) {
            t->allowed = qs_new<int16_t>(static_cast<size_t>(n ? n : 1));
            if (!t->allowed) {
                qps_dump(0, "Illegal condition at %s:%d\n", QS_PARSE_SOURCE, __LINE__);
                return -1;
            }
        }
        std::memcpy(t->allowed, numbers.data(), sizeof(int16_t) * static_cast<size_t>(n));
        t->allowed_count = static_cast<uint16_t>(n);
        return 0;
    }
    // A set left by an earlier call means that the condition is already in the WHERE, so only its
    // rows need to be replaced.
    Rds *set = q->allowed_set;
    if (!set) {
        set = rds_open_set(4, RDS_LONG, 1);
        auto *left = qs_operand(QPS_COMPNR_TBL, t);
        auto *inner = set ? qs_operand(QP_SET, set) : nullptr;
        auto *co = qs_new<QpsCompnrOper>();
        auto *right = co ? qs_operand(QP_COMPNR_OPER, co) : nullptr;
        auto *c = qs_new<QpCondition>();
        auto *leaf = c ? qs_node(QP_NODE_LEAF | QP_NODE_AND, c) : nullptr;
        // The pieces are all made before any is linked in, so that a failure here leaves the table
        // and the WHERE as they were, with the new set closed.
        if (!set || !left || !inner || !right || !leaf) {
            if (set)
                rds_close(set);
            qps_dump(0, "Illegal condition at %s:%d\n", QS_PARSE_SOURCE, __LINE__);
            return -1;
        }
        set->next = q->result_sets;
        q->result_sets = set;
        right->extra = 2;
        co->inner = inner;
        co->table = t;
        co->condition = c;
        co->next = t->compnr_conds;
        t->compnr_conds = co;
        c->left = left;
        c->right = right;
        c->oper = QP_COMPNR;
        t->flags |= QPS_TBL_COMPNR_COND | QPS_TBL_COMPNR_NONBIND;
        QpExprNode *where = q->main->where;
        if (where && (where->flags & QP_NODE_KIND) == QP_NODE_OR) {
            // An OR level becomes one member of a new AND level.
            where = qs_node(QP_NODE_AND, where);
            if (!where)
                return -1;
        }
        // The leaf goes to the front of the AND level. With no WHERE before, next is null and the
        // leaf is the whole condition.
        leaf->next = where;
        q->main->where = leaf;
        q->allowed_set = set;
    } else {
        rds_reset(set, 1);
    }
    unsigned char row[4];
    for (int16_t v : numbers) {
        long_to_rdscol(&set->columns[0], row, v);
        if (rds_put_seq(set, row) < 0) {
            qps_dump(0, "Illegal condition at %s:%d\n", QS_PARSE_SOURCE, __LINE__);
            return -1;
        }
    }
    return 0;
}

// ---------------------------------------------------------------- constants

void get_dbs_type_of_qps_bind(const QpsBind *b, int *type, int *length)
{
    *type = 0;
    *length = 0;
    // A column takes precedence over the bind's own type, as a bind can have both flags. Type and
    // length stay 0 when the column has no dictionary entry or the bind was not typed at all.
    if (b->flags & QPS_BIND_COLUMN) {
        if (b->column && b->column->column) {
            *type = b->column->column->type;
            *length = b->column->column->size;
        }
    } else if (b->flags & QPS_BIND_TYPED) {
        *type = b->type;
        *length = b->length;
    }
}

static bool qs_same_value(const QpOperand *a, const QpOperand *b)
{
    if (!a || !b || a->kind != b->kind)
        return false;
    switch (a->kind) {
    case QP_STRING: return a->data && b->data && std::strcmp(static_cast<char *>(a->data), static_cast<char *>(b->data)) == 0;
    case QP_LONG: return a->lval == b->lval;
    case QP_DOUBLE: {
        auto *x = static_cast<const QpDoubleValue *>(a->data);
        auto *y = static_cast<const QpDoubleValue *>(b->data);
        // Digits and rounding count too, so 1.5 with two different digit counts stays two
        // constants. A NaN equals nothing, itself included.
        return x && y && !std::isnan(x->value) && x->value == y->value && x->digits == y->digits &&
               x->rounding == y->rounding;
    }
    default: return false;
    }
}

// Makes equal constants share one bind by pointing the later operand at the earlier one's record;
// returns how many were joined. For 5, 7, 5 of one type the third operand takes the first one's
// bind and the result is 1. It belongs after the parse, when the binds have their types.
int alias_const_binds(QpList *list)
{
    if (!list)
        return 0;
    // The list keeps the newest first; compare in stream order.
    std::vector<QpOperand *> items;
    for (auto *op = static_cast<QpOperand *>(firstList(list)); op; op = static_cast<QpOperand *>(nextList(list)))
        items.push_back(op);
    std::vector<QpOperand *> order(items.rbegin(), items.rend());
    int merged = 0;
    for (size_t i = 1; i < order.size(); ++i) {
        auto *later = static_cast<QpsBind *>(order[i]->data);
        int lt, ll;
        get_dbs_type_of_qps_bind(later, &lt, &ll);
        for (size_t j = 0; j < i; ++j) {
            auto *earlier = static_cast<QpsBind *>(order[j]->data);
            // Both operands stand on the same bind already, as after an earlier merge, so there is
            // nothing left to join or to count.
            if (earlier == later)
                break;
            int et, el;
            get_dbs_type_of_qps_bind(earlier, &et, &el);
            // Type and length must agree as well as the value: a 5 compared with an integer column
            // and a 5 compared with a column of another type keep separate binds.
            if (et == lt && el == ll && qs_same_value(earlier->value, later->value)) {
                order[i]->data = earlier;
                ++merged;
                break;
            }
        }
    }
    return merged;
}

// ---------------------------------------------------------------- the definition

namespace {

int qs_tables(QpsQuery *q, Stream *s)
{
    if (q->tables) {
        QS_VIOLATION();   // one table array per query
        return -1;
    }
    int compnr = qs_u16(s);
    int n = qs_u8(s);
    if (qs_bad)
        return -1;
    q->compnr = static_cast<int16_t>(compnr);
    q->tables = qs_new<QpsTable>(static_cast<size_t>(n ? n : 1));
    if (!q->tables)
        return -1;
    for (int i = 0; i < n; ++i) {
        QpsTable &t = q->tables[i];
        if (qs_block(s, t.name, 8) < 0)
            return -1;
        t.name[8] = 0;
        t.table_id = static_cast<uint8_t>(qs_u8(s));
        if (qs_bad)
            return -1;
        // The default order is the order of the stream, counted from 1; a table order hint can
        // replace it later.
        t.order = static_cast<uint8_t>(i + 1);
        t.logical_compnr = static_cast<int16_t>(compnr);
        if (i >= 286)
            log_mesg(QS_PARSE_SOURCE, __LINE__, "alias", 0, "Max nr of table aliases exceeded\n");
        qps_table_alias(i, t.alias);
        // A missing dictionary is noted in the query's flags and is not an error at this point, so
        // the error number that the search may have set is put back.
        int saved = dbs_errno;
        t.dictionary = search_or_create_dd(t.name, static_cast<int16_t>(compnr));
        dbs_errno = saved;
        if (!t.dictionary)
            q->flags |= QPS_DD_MISSING;
        // The count follows the tables that have been read, so qs_table_at does not accept an
        // index beyond them.
        q->nr_tables = static_cast<uint16_t>(i + 1);
    }
    return 0;
}

int qs_query_tables(QpsQuery *q, QpsSelect *part, Stream *s)
{
    int n = qs_u8(s);
    // New tables go behind those the part already has, which keeps them in stream order.
    QpsTable **link = &part->tables;
    while (*link)
        link = &(*link)->next;
    for (int i = 0; i < n && !qs_bad; ++i) {
        QpsTable *t = qs_table_at(q, qs_u8(s));
        if (!t)
            return -1;
        if (t->select) {
            QS_VIOLATION();   // a table belongs to one part
            return -1;
        }
        t->flags |= QPS_TBL_CLAIMED;
        t->select = part;
        *link = t;
        link = &t->next;
    }
    return qs_bad ? -1 : 0;
}

int qs_outcols(QpsQuery *q, QpsSelect *part, Stream *s)
{
    int n = qs_u16(s);
    if (qs_bad)
        return -1;
    part->outcols = qs_new<QpsColumn *>(static_cast<size_t>(n ? n : 1));
    RdsColumn *layout = qs_new<RdsColumn>(static_cast<size_t>(n ? n : 1));
    if (!part->outcols || !layout)
        return -1;
    for (int i = 0; i < n; ++i) {
        int kind = qs_u8(s);
        QpsTable *t = qs_table_at(q, qs_u8(s));
        char *name = qs_text(s, QS_NAME_MAX);
        // An unused word that is read to stay in step.
        qs_u16(s);
        int type = qs_u8(s);
        int size = qs_u16(s);
        int count = qs_u16(s);
        if (qs_bad || !t || !name)
            return -1;
        // The row is built in the layout the client reads it in: a layout
        // no row holds, or one that cannot hold the value, is a client of
        // another kind.
        if (!qs_layout_fits(type, size, count) || !qs_kind_fits(kind, type, size)) {
            QS_VIOLATION();
            return -1;
        }
        QpsColumn *c;
        if (kind == 10) {
            // The name in the stream is not used for kind 10; a column of the table's first index
            // stands in for it.
            c = qps_dummy_col(t, kind);
            part->flags |= QPS_SEL_EXISTS;
        } else if (kind == 7 && !*name) {
            c = qps_column(t, nullptr, kind, nullptr);   // a COUNT of all rows names no column
        } else if (std::strcmp(name, "_compnr") == 0) {
            c = qps_column(t, nullptr, kind, nullptr);
            if (c) {
                // The company number is not a dictionary column, so the table remembers its output
                // column. The value gets 2 bytes of its own, unless the column record has them
                // already.
                t->flags |= QPS_TBL_COMPNR_SELECTED;
                t->compnr_value = c;
                if (!c->value)
                    c->value = qs_new<unsigned char>(2);
            }
        } else {
            c = qs_column_ref(t, name, kind);
        }
        if (!c && qs_bad)
            return -1;
        if (c && (c->flags & 0x1c0))
            part->flags |= QPS_SEL_AGGREGATED;
        part->outcols[i] = c;   // none only in a query failed with 512
        layout[i].type = type;
        layout[i].size = static_cast<uint16_t>(size);
        layout[i].dept = static_cast<uint16_t>(count);
        // Counted one by one, since GROUP BY, ORDER BY and the input-output map check their
        // numbers against this count.
        part->nr_outcols = static_cast<uint16_t>(i + 1);
    }
    // The layout describes the rows that go to the client, so it is kept for the main part. A
    // subquery's layout is checked above and then not used further.
    if (part == q->main) {
        q->outcols = layout;
        q->nr_outcols = static_cast<uint16_t>(n);
        q->flags |= QPS_OUTCOLS_RECEIVED;
    }
    return 0;
}

int qs_incols(QpsQuery *q, Stream *s)
{
    if (q->incols) {
        QS_VIOLATION();
        return -1;
    }
    int n = qs_u16(s);
    if (qs_bad)
        return -1;
    auto *cols = qs_new<QpsInputColumn>(static_cast<size_t>(n ? n : 1));
    if (!cols)
        return -1;
    for (int i = 0; i < n; ++i) {
        cols[i].number = static_cast<uint16_t>(qs_u16(s));
        cols[i].type = static_cast<int16_t>(qs_u8(s));
        cols[i].size = static_cast<int16_t>(qs_u16(s));
        cols[i].count = static_cast<int16_t>(qs_u16(s));
        if (qs_bad)
            return -1;
        // Size and count are 16-bit fields stored as signed, so a size of 40000 shows up as -25536
        // and is refused here, before prepare_incols adds up the sizes.
        if (cols[i].number >= n || cols[i].size < 0 || cols[i].count < 0 ||
            !qs_layout_fits(cols[i].type, cols[i].size, cols[i].count)) {
            QS_VIOLATION();
            return -1;
        }
    }
    // The array is attached after the columns have all been checked, so that no operand can refer
    // to one that was not.
    q->incols = cols;
    q->nr_incols = static_cast<uint16_t>(n);
    return prepare_incols(q);
}

int qs_map(QpsQuery *q, Stream *s)
{
    int n = qs_u16(s);
    if (qs_bad)
        return -1;
    auto *map = qs_new<QpsIoPair>(static_cast<size_t>(n ? n : 1));
    if (!map)
        return -1;
    for (int i = 0; i < n; ++i) {
        map[i].in = qs_u16(s);
        map[i].out = qs_u16(s);
        if (qs_bad)
            return -1;
        // A number equal to the count is accepted on both sides, so neither number may be used as
        // a plain 0-based index. The check needs both column lists, which come earlier in the
        // section order.
        if (map[i].in > q->nr_incols || map[i].out > q->main->nr_outcols) {
            QS_VIOLATION();
            return -1;
        }
    }
    q->io_map = map;
    q->nr_map = static_cast<uint16_t>(n);
    return 0;
}

int qs_update_spec(QpsQuery *q, QpsSelect *part, Stream *s)
{
    int n = qs_u16(s);
    if (qs_bad)
        return -1;
    // The part has tables at this point only if it named them itself; unclaimed ones are assigned
    // at the end of query_parse. Until then the query's first table is the one to be updated.
    QpsTable *t = part->tables ? part->tables : qs_table_at(q, 0);
    if (!t)
        return -1;
    QpsSetEntry **link = &part->set_list;
    for (int i = 0; i < n; ++i) {
        char *name = qs_text(s, QS_NAME_MAX);
        if (!name)
            return -1;
        // The value is read before the column is looked up, so an unknown column can be skipped
        // below with the stream still in step. The value may be null for QP_NOP.
        QpOperand *value = build_operand(s, part);
        if (qs_bad)
            return -1;
        QpsColumn *c = qs_column_ref(t, name, 0);
        if (!c) {
            if (qs_bad)
                return -1;
            continue;
        }
        auto *e = qs_new<QpsSetEntry>();
        // This column operand serves to let make_qps_bind tie the value to the column it is
        // assigned to; the entry itself keeps the column record.
        QpOperand *colop = qs_operand(QPS_COL, c);
        if (!e || !colop)
            return -1;
        e->value = value;
        e->column = c;
        make_qps_bind(value, colop);
        *link = e;
        link = &e->next;
    }
    return 0;
}

int qs_group_by(QpsSelect *part, Stream *s)
{
    int n = qs_u8(s);
    if (qs_bad)
        return -1;
    part->group = qs_new<uint16_t>(static_cast<size_t>(n ? n : 1));
    if (!part->group)
        return -1;
    for (int i = 0; i < n; ++i) {
        int number = qs_u16(s);
        if (qs_bad)
            return -1;
        // Group entries are output column numbers counted from 1, so the out columns must have
        // been read before. A reader has to subtract 1 to index outcols.
        if (number < 1 || number > part->nr_outcols) {
            QS_VIOLATION();
            return -1;
        }
        part->group[i] = static_cast<uint16_t>(number);
    }
    part->nr_group = static_cast<uint16_t>(n);
    part->flags |= QPS_SEL_AGGREGATED;
    return 0;
}

int qs_order_by(QpsSelect *part, Stream *s)
{
    int n = qs_u8(s);
    if (qs_bad)
        return -1;
    part->order = qs_new<QpsOrderEntry>(static_cast<size_t>(n ? n : 1));
    if (!part->order)
        return -1;
    for (int i = 0; i < n; ++i) {
        int number = qs_u16(s);
        int desc = qs_u8(s);
        if (qs_bad)
            return -1;
        if (number < 1 || number > part->nr_outcols) {
            QS_VIOLATION();
            return -1;
        }
        // The numbers count from 1 here as well, and the second field holds the direction byte as
        // it came.
        part->order[i] = {static_cast<uint16_t>(number), static_cast<uint8_t>(desc)};
    }
    part->nr_order = static_cast<uint16_t>(n);
    part->flags |= QPS_SEL_ORDERED;
    return 0;
}

}  // namespace

// Reads one query definition into a part, section by section, until its end tag. It runs again for
// each subquery, from inside the section that contains it, so the query record is shared between
// the calls while the part is not.
int query_parse(QpsQuery *q, QpsSelect *part, Stream *s)
{
    QsDepth depth;
    if (!depth.ok)
        return -1;
    static const int sections[] = {DBV_TABLES,  DBV_QUERY_TBL,   DBV_OUTCOLS,  DBV_INCOLS,  DBV_MAP_IN_OUT,
                                   DBV_HOSTVAR, DBV_SUBQ_VAR,    DBV_UPDATE_SPEC, DBV_RDS_FULL, DBV_QID,
                                   DBV_WHERE,   DBV_GROUPBY,     DBV_ORDERBY,  DBV_HINTS};
    constexpr size_t count = sizeof sections / sizeof sections[0];
    size_t next = 0;
    bool had_incols = false;
    int tag = qs_tag(s);
    while (!qs_bad) {
        if (tag == DBV_END_QUERY)
            break;
        // The search starts behind the last section found, so sections may be left out but must
        // keep the order of the table. The readers rely on this, for instance for input columns
        // before conditions. A section that is repeated or comes too late is not found and ends
        // the loop like an unknown tag.
        size_t k = next;
        while (k < count && sections[k] != tag)
            ++k;
        if (k == count) {
            qps_dump(0, "Query terminated with %d\n", tag);
            break;
        }
        next = k + 1;
        bool have_next = false;
        switch (tag) {
        case DBV_TABLES: qs_tables(q, s); break;
        case DBV_QUERY_TBL: qs_query_tables(q, part, s); break;
        case DBV_OUTCOLS: qs_outcols(q, part, s); break;
        case DBV_INCOLS:
            qs_incols(q, s);
            had_incols = true;
            break;
        case DBV_MAP_IN_OUT: qs_map(q, s); break;
        case DBV_HOSTVAR: {
            int n = qs_u8(s);
            // The count is set only when the slots exist, so that qs_slot_bind and
            // handle_client_vars have a matching pair to check against.
            if (!qs_bad && (q->hostvars = qs_slots(n)) != nullptr)
                q->nr_hostvars = static_cast<uint8_t>(n);
            break;
        }
        case DBV_SUBQ_VAR: {
            int n = qs_u8(s);
            if (!qs_bad && (q->subq_vars = qs_slots(n)) != nullptr)
                q->nr_subq_vars = static_cast<uint8_t>(n);
            break;
        }
        case DBV_UPDATE_SPEC: qs_update_spec(q, part, s); break;
        case DBV_RDS_FULL: q->rds_full = qs_u32(s); break;
        case DBV_QID: q->client_qid = qs_u32(s); break;
        case DBV_WHERE: part->where = build_expression(s, part); break;
        case DBV_GROUPBY:
            qs_group_by(part, s);
            // HAVING is accepted only directly after GROUP BY. To find out, the next tag has to be
            // read here; if it is another one, have_next keeps the loop from reading past it.
            tag = qs_tag(s);
            if (!qs_bad && tag == DBV_HAVING) {
                part->having = build_expression(s, part);
            } else {
                have_next = true;
            }
            break;
        case DBV_ORDERBY: qs_order_by(part, s); break;
        case DBV_HINTS: build_hints(s, q, part); break;
        default: break;
        }
        // The readers' return values are not looked at above; a broken stream is recognised by
        // qs_bad alone.
        if (qs_bad)
            break;
        if (!have_next)
            tag = qs_tag(s);
    }
    if (qs_bad)
        return -1;
    // The row set is opened after the sections have been read, by the part that brought the input
    // columns, and once per query.
    if (had_incols && q->incols && !q->in_rds && qs_open_in_rds(q) < 0)
        return -1;
    // Subqueries are parsed inside this part's sections, so their tables carry a select by now.
    // What is left over belongs to this part and goes behind the tables it named itself, in table
    // order.
    if (!(part->flags & QPS_SEL_SUBQUERY)) {
        QpsTable **link = &part->tables;
        while (*link)
            link = &(*link)->next;
        for (int i = 0; i < q->nr_tables; ++i) {
            QpsTable *t = &q->tables[i];
            if (t->select)
                continue;
            t->select = part;
            *link = t;
            link = &t->next;
        }
    }
    return 0;
}
