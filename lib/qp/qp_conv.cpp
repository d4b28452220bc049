// Type conversions of the SQL engine: column values to operands, the type
// codes of dictionaries, result data sets and operands into each other,
// numbers out of operands, double comparison with a precision, and the
// mapping of aggregates to database-view functions.
//
// Invariants:
//  - integers in column bytes are big-endian and read bytewise; floats and
//    doubles are read with memcpy, so no column value needs alignment;
//  - a conversion writes the operand only once it has succeeded.
#include "lib/qp/qp_conv.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "lib/al_1/decimal.h"
#include "lib/al_1/mal.h"
#include "lib/qp/qp_expr.h"
#include "lib/qp/qp_rds.h"
#include "lib/qp/qp_value.h"
#include "lib/qpd/qpd.h"
#ifdef QP_EXPR_SERVER
#include "lib/dbs/dbs_dict.h"
#endif

namespace {

// Each byte is widened to unsigned before shifting, since moving a set top bit into the sign of an
// int is best avoided; the final cast restores the sign, so FF FF FF FE gives -2.
int32_t qpv_get32(const unsigned char *p)
{
    return static_cast<int32_t>(static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 |
                                static_cast<uint32_t>(p[2]) << 8 | p[3]);
}

int32_t qpv_get16(const unsigned char *p)
{
    // The detour through int16_t extends the sign: FF FE becomes -2, where a plain combination of
    // the two bytes would give 65534.
    return static_cast<int16_t>(static_cast<uint16_t>(p[0] << 8 | p[1]));
}

// Dictionary types by the value they hold in each build: the server's type
// 9 is a zero-terminated text, the client's a UTC time.
enum class QpvClass { Long16, Long32, Byte, Real4, Real8, Text, None };

// The class, not the caller's length, decides how many bytes of a number are read: 1, 2, 4 or 8. A
// type left out here becomes None and is refused by qpv_col_to_operand.
QpvClass qpv_class(int type)
{
    switch (type) {
    case 1: case 11: return QpvClass::Byte;
    case 2: return QpvClass::Long16;
    case 3: case 7: case 8: case 10: case 12: return QpvClass::Long32;
#ifdef QP_EXPR_SERVER
    case 9: return QpvClass::Text;
#else
    case 9: return QpvClass::Long32;
#endif
    case 4: return QpvClass::Real4;
    case 5: return QpvClass::Real8;
    case 6: case 14: return QpvClass::Text;
    default: return QpvClass::None;
    }
}

int qpv_refuse(int type, int wanted)
{
    qp_expr_trace("Converting dbs type %d to qp type %d not allowed\n", type, wanted);
    return -1;
}

// With `wanted` 0 the class picks the kind. Otherwise bytes convert only to long, the wider
// integers and the floating types to long or double, and texts only to text. Each success clears
// the whole operand before filling it, so nothing of its former value survives.
int qpv_col_to_operand(const unsigned char *bytes, int type, int length, char *buffer, int wanted, QpOperand *op)
{
    if (!bytes || !op) return -1;
    QpvClass c = qpv_class(type);
    switch (c) {
    case QpvClass::Byte:
        if (wanted != 0 && wanted != QP_LONG) return qpv_refuse(type, wanted);
        *op = QpOperand{};
        op->kind = QP_LONG;
        op->lval = bytes[0];
        return 0;
    case QpvClass::Long16:
    case QpvClass::Long32: {
        // Both widths meet in a signed 32-bit value, which a double holds exactly, so the
        // QP_DOUBLE branch below loses nothing.
        int32_t v = c == QpvClass::Long16 ? qpv_get16(bytes) : qpv_get32(bytes);
        if (wanted == 0 || wanted == QP_LONG) {
            *op = QpOperand{};
            op->kind = QP_LONG;
            op->lval = v;
            return 0;
        }
        if (wanted != QP_DOUBLE) return qpv_refuse(type, wanted);
        QpDoubleValue *h = qp_double_holder(buffer);
        // Allocation is checked before the operand is touched, which keeps the operand unchanged
        // on failure.
        if (!h) return -1;
        *h = {static_cast<uint8_t>(length), 1, static_cast<double>(v)};
        *op = QpOperand{};
        op->kind = QP_DOUBLE;
        qv_put_dbl(op, h);
        return 0;
    }
    case QpvClass::Real4:
    case QpvClass::Real8: {
        double d;
        if (c == QpvClass::Real4) {
            float f;
            std::memcpy(&f, bytes, sizeof f);
            d = f;
        } else {
            std::memcpy(&d, bytes, sizeof d);
        }
        // The limits are one beyond the 32-bit range because the cast truncates: -2147483648.5
        // still becomes -2147483648. The negated comparisons also catch NaN, which fails every
        // comparison and so ends as INT32_MIN instead of reaching an undefined cast.
        if (wanted == QP_LONG) {
            // Truncated toward zero; a value outside 32 bits saturates.
            if (!(d > -2147483649.0)) op->lval = INT32_MIN;
            else if (!(d < 2147483648.0)) op->lval = INT32_MAX;
            else op->lval = static_cast<int32_t>(d);
            int32_t v = op->lval;
            *op = QpOperand{};
            op->kind = QP_LONG;
            op->lval = v;
            return 0;
        }
        if (wanted != 0 && wanted != QP_DOUBLE) return qpv_refuse(type, wanted);
        QpDoubleValue *h = qp_double_holder(buffer);
        if (!h) return -1;
        *h = {static_cast<uint8_t>(length), 1, d};
        *op = QpOperand{};
        op->kind = QP_DOUBLE;
        qv_put_dbl(op, h);
        return 0;
    }
    case QpvClass::Text: {
        if (wanted != 0 && wanted != QP_STRING) return qpv_refuse(type, wanted);
        // An empty text is an error here, not an empty operand.
        if (length <= 0) {
            std::fprintf(stderr, "Size = 0 in vdbcol_to_iqcol\n");
            return -1;
        }
        // A caller's buffer needs length + 1 bytes, because the column bytes are copied as they
        // are and a terminator is put after them.
        char *t = buffer;
        if (!t) t = static_cast<char *>(qp_expr_alloc(static_cast<size_t>(length) + 1));
        if (!t) return -1;
        std::memcpy(t, bytes, static_cast<size_t>(length));
        t[length] = 0;
        *op = QpOperand{};
        op->kind = QP_STRING;
        qv_put_text(op, t);
        return 0;
    }
    case QpvClass::None: break;
    }
    // Reached only for class None; the other cases have all returned by now.
    return qpv_refuse(type, wanted);
}

}  // namespace

// A given buffer is used as it is, without a check of size or alignment. Without one the result
// may be null, so callers test it before writing.
QpDoubleValue *qp_double_holder(char *buffer)
{
    if (buffer) return reinterpret_cast<QpDoubleValue *>(buffer);
    return static_cast<QpDoubleValue *>(qp_expr_alloc(sizeof(QpDoubleValue)));
}

int dbscol_to_operand(const unsigned char *bytes, int type, int length, char *buffer, int wanted, QpOperand *op)
{
    return qpv_col_to_operand(bytes, type, length, buffer, wanted, op);
}

int dbccol_to_operand(const unsigned char *bytes, int type, int length, char *buffer, int wanted, QpOperand *op)
{
    return qpv_col_to_operand(bytes, type, length, buffer, wanted, op);
}

int dbstype_to_qptype(int type)
{
    switch (type) {
    case 1: case 2: case 3: case 7: case 12: return QP_LONG;
    case 4: case 5: return QP_DOUBLE;
    case 6: case 9: return QP_STRING;
    default:
        std::fprintf(stderr, "Undefined type %d in dbstype_to_qptype\n", type);
        return 0;
    }
}

int rdstype_to_dbstype(int type)
{
    // The codes 1 to 5 mean the same in both systems and pass unchanged; both string types of a
    // data set fall together in 6.
    if (type >= 1 && type <= 5) return type;
    if (type == RDS_STRING || type == RDS_VSTRING) return 6;
    qp_expr_trace("Undefined type %d in rdstype_to_dbstype\n", type);
    return -1;
}

int qp_digits_of(const QpDoubleValue *h)
{
    // The stored byte is read as signed, so 255 counts as -1 and yields 6. A null holder takes the
    // same path.
    int d = h ? static_cast<int8_t>(h->digits) : -1;
    return d < 0 ? 6 : d;
}

// Doubles are truncated toward zero and saturate: 2.9 gives 2, -2.9 gives -2 and 3e9 gives
// INT32_MAX. Any other kind, a null operand or a double without a holder is reported and gives -1,
// which is also a legal value, so the result alone does not show a failure.
int32_t get_long_from_operand(const QpOperand *op)
{
    if (op && op->kind == QP_LONG) return op->lval;
    if (op && op->kind == QP_DOUBLE && qv_dbl(*op)) {
        double d = qv_dbl(*op)->value;
        if (!(d > -2147483649.0)) return INT32_MIN;
        if (!(d < 2147483648.0)) return INT32_MAX;
        return static_cast<int32_t>(d);
    }
    qp_expr_error("Illegal type %d for get_long_value", op ? op->kind : 0);
    return -1;
}

// `digits` may be null. A long reports 6 digits, a double those of its holder; on the error path
// `digits` is not written.
double get_double_from_operand(const QpOperand *op, int *digits)
{
    if (op && op->kind == QP_LONG) {
        if (digits) *digits = 6;
        return op->lval;
    }
    if (op && op->kind == QP_DOUBLE && qv_dbl(*op)) {
        if (digits) *digits = qp_digits_of(qv_dbl(*op));
        return qv_dbl(*op)->value;
    }
    qp_expr_error("Illegal type %d for get_dbl_value", op ? op->kind : 0);
    return -1.0;
}

// Unlike the two getters above, this reports no error: a null operand, a text or a double without
// a holder quietly gives the default.
float qp_operand_to_float(const QpOperand *op, float default_value)
{
    if (op && op->kind == QP_LONG) return static_cast<float>(op->lval);
    if (op && op->kind == QP_DOUBLE && qv_dbl(*op)) return static_cast<float>(qv_dbl(*op)->value);
    return default_value;
}

int qp_cmp_double(int digits, double a, double b)
{
    if (digits < 0) digits = 6;
    // Rounding both sides, rather than testing their distance, means values fall into fixed steps.
    // With 2 digits 1.001 and 1.004 are equal (both 1.00), while 1.004 and 1.006 differ (1.00
    // against 1.01) although they lie closer together.
    double x = b_round(a, digits, DEC_HALF_UP), y = b_round(b, digits, DEC_HALF_UP);
    if (x > y) return 1;
    if (x < y) return -1;
    return 0;
}

int select_qptype(int a, int b) { return a == b ? a : QP_DOUBLE; }

int map_qpc_to_dbv_func(int function, const QpcCol *column)
{
    // Dereferences the column unchecked, so it may run only after usable() has returned true.
    auto real = [column] { return column->column->type == DD_FLOAT || column->column->type == DD_DOUBLE; };
    auto usable = [column] {
        return column && column->column && column->column->type != DD_STRING && column->column->type != DD_MBSTRING;
    };
    // Count, minimum and maximum never look at the column, which may then be null. Sum and average
    // need a non-text column and have separate codes for integer and floating: sum 3 or 4, average
    // 5 or 6. An unusable column or an unknown function gives 0.
    switch (function) {
    case SEL_COUNT: return 7;
    case SEL_MIN: return 1;
    case SEL_MAX: return 2;
    case SEL_AVG:
    case SEL_SUM:
        if (!usable()) {
            qp_expr_illegal("lib/qp/qp_conv", __LINE__);
            return 0;
        }
        if (function == SEL_AVG) return real() ? 6 : 5;
        return real() ? 4 : 3;
    case 7: return 10;
    default: return 0;
    }
}

#ifdef QP_EXPR_SERVER
int map_mode_to_cost(int mode)
{
    // An unknown mode is reported but still gets a result, 8, which is higher than that of any
    // known mode.
    switch (mode) {
    case 1: return 3;
    case 2: return 4;
    case 3: case 4: return 5;
    case 5: return 6;
    default:
        qp_expr_illegal("lib/qp/qp_conv", __LINE__);
        return 8;
    }
}

static int qpv_dd_class(int type)
{
    switch (type) {
    case DBS_T_FLOAT: case DBS_T_DOUBLE: return 7;
    case DBS_T_STRING: return 8;
    case DBS_T_ZSTRING: return 9;
    default: return 6;
    }
}

// Result classes: 4 for no single value or an unknown one, 5 for combined columns, 6 integer, 7
// floating, 8 and 9 text. Wrapping operands are resolved by recursion, and the null check at the
// top lets those calls pass missing operands.
int get_qp_type_detail(QpOperand *o)
{
    if (!o) return 4;
    switch (o->kind) {
    case QP_STRING: return 8;
    case QP_DOUBLE: return 7;
    case QP_LONG: case QP_ENUM: case QPS_COMPNR_TBL: return 6;
    case QP_SET: case QP_NULLVALUE: case QPS_SUBQUERY: case QPS_FIXSET: return 4;
    case QP_SUBEXPR: {
        // The class a sub-expression yields: texts for "&", else a number,
        // floating when "/" or a floating operand is involved.
        const QpsSubExpr *x = qv_sub(*o);
        if (!x) return 4;
        if (x->oper == QP_CAT) return 8;
        if (x->oper == QP_INDEX || x->oper == QP_PAREN) return get_qp_type_detail(x->op[0]);
        // Division is floating whatever its operands are, so long / long gives 7.
        if (x->oper == QP_DIV) return 7;
        // A missing second operand yields 4, which counts as not floating; a unary operation
        // therefore takes its class from the first operand alone.
        int a = get_qp_type_detail(x->op[0]), b = get_qp_type_detail(x->op[1]);
        return a == 7 || b == 7 ? 7 : 6;
    }
    case QPS_COL: case QPS_GRP_COL: {
        const auto *c = static_cast<const QpsColumn *>(o->data);
        return c && c->column ? qpv_dd_class(c->column->type) : 6;
    }
    case QPS_BINDVAR: {
        const auto *b = static_cast<const QpsBind *>(o->data);
        return b && b->value ? get_qp_type_detail(b->value) : 4;
    }
    case QP_COMPNR_OPER: return get_qp_type_detail(qv_inner(*o));
    case QPS_COMBCOL: case QPS_COMBINED: case QPS_COMBINED_KEY: return 5;
    default:
        qp_expr_trace("Unexpected type %d in get_qp_type_detail()\n", o->kind);
        return 4;
    }
}

int get_qp_type(QpOperand *o)
{
    int d = get_qp_type_detail(o);
    // Classes 4 and 5 pass through, while 6 and 7 merge into 3 and 8 and 9 into 2, so integer
    // against floating can no longer be told apart here.
    if (d <= 5) return d;
    return d <= 7 ? 3 : 2;
}

// ------------------------------------------------------ query columns

// A copy of a name in the memory of the table's query.
static char *qpv_name_copy(const char *name)
{
    size_t n = std::strlen(name) + 1;
    auto *c = static_cast<char *>(qp_expr_alloc(n));
    if (c) std::memcpy(c, name, n);
    return c;
}

// Finds or creates the table's entry for a column. Kind 9 skips both lookup and reuse: every call
// makes a new entry without name or driver column. Null means no table, a name the dictionary does
// not know, or no memory; only the last sets dbs_errno here.
QpsColumn *qps_column(QpsTable *table, const char *name, int kind, DbsColumn *column)
{
    if (!table) return nullptr;
    int flags = map_outcol_flag(name || column ? 1 : 0, kind);
    // "_compnr" is the company-number pseudo column: no driver column.
    bool compnr = name && std::strcmp(name, "_compnr") == 0;
    // The dictionary is asked only when the caller brought no driver column. A table without a
    // dictionary keeps an entry known by name alone.
    if (kind != 9 && table->dictionary && !column && name && !compnr) {
        column = search_column(table->dictionary, name);
        if (!column) return nullptr;
    }
    if (compnr) column = nullptr;
    if (kind != 9) {
        for (QpsColumn *c = table->columns; c; c = c->next) {
            // Entries are shared only under equal flags. The kind itself is not compared, so a
            // reused entry keeps the kind it was created with.
            if (c->flags != flags) continue;
            if (column) {
                // The name is compared as well as the pointer, so two driver descriptions of the
                // same column still share one entry.
                if (c->column == column || (c->column && std::strcmp(c->column->name, column->name) == 0)) return c;
            } else if (!c->column && ((!name && !c->name) || (name && c->name && std::strcmp(c->name, name) == 0))) {
                return c;
            }
        }
    }
    // Qps_top is switched so that the entry and its name are allocated for the table's own query,
    // and is restored before the failure check so that both outcomes leave it as it was.
    QpsQuery *saved = Qps_top;
    if (table->select && table->select->query) Qps_top = table->select->query;
    auto *c = static_cast<QpsColumn *>(qp_expr_alloc(sizeof(QpsColumn)));
    const char *keep = kind == 9 ? nullptr : name ? name : column ? column->name : nullptr;
    if (c && keep && !(c->name = qpv_name_copy(keep))) c = nullptr;
    Qps_top = saved;
    if (!c) {
        dbs_errno = DBS_MEMORY;
        return nullptr;
    }
    c->table = table;
    c->column = kind == 9 ? nullptr : column;
    c->flags = flags;
    c->kind = kind;
    // Linking comes last, so a failed allocation never leaves a half-filled entry in the list.
    c->next = table->columns;
    table->columns = c;
    return c;
}

// ------------------------------------------------------ company numbers

static int qpv_put_compnr(Rds *set, int32_t v)
{
    // The number is stored most-significant byte first, so 300 becomes 00 00 01 2C. Only a
    // negative result of rds_put_unique counts as failure.
    unsigned char b[4] = {static_cast<unsigned char>(static_cast<uint32_t>(v) >> 24),
                          static_cast<unsigned char>(static_cast<uint32_t>(v) >> 16),
                          static_cast<unsigned char>(static_cast<uint32_t>(v) >> 8), static_cast<unsigned char>(v)};
    return rds_put_unique(set, b) < 0 ? -1 : 0;
}

// Each list's operand is evaluated and may be a text, a long or a set of integers. An error stops
// at once, and numbers added before it stay in the set.
int find_all_compnrs_for_table(Rds *set, QpsCompnrOper *lists)
{
    if (!set) return -1;
    for (QpsCompnrOper *s = lists; s; s = s->next) {
        if (!s->inner) continue;
        alignas(8) char room[512];
        QpWorkspace ws;
        qp_ws_init(&ws, room, sizeof room);
        QpOperand v{};
        if (eval_operand(&v, s->inner, &ws) < 0) return -1;
        if (v.kind == QP_STRING && qv_text(v)) {
            const char *p = qv_text(v);
            while (*p) {
                int n = 0;
                for (; n < 3 && p[n] >= '0' && p[n] <= '9'; ++n) {}
                // Wants exactly three digits followed by the end or by a comma with more text:
                // "001,020" adds 1 and 20, while "01" and "001," are refused. The digit count is
                // tested first, so p[3] is read only when three digits precede it. An empty text
                // adds nothing and succeeds.
                if (n != 3 || (p[3] && p[3] != ',') || (p[3] == ',' && !p[4])) {
                    qp_expr_error("Incorrect format for a company-number value");
                    return -1;
                }
                if (qpv_put_compnr(set, (p[0] - '0') * 100 + (p[1] - '0') * 10 + (p[2] - '0')) < 0) return -1;
                // Steps over the comma if there is one; otherwise it lands on the terminator and
                // ends the loop.
                p += p[3] ? 4 : 3;
            }
        } else if (v.kind == QP_LONG) {
            if (qpv_put_compnr(set, v.lval) < 0) return -1;
        } else if (Rds *from = qv_set(v)) {
            int type = from->nr_cols > 0 ? from->columns[0].type : 0;
            if (type != RDS_BYTE && type != RDS_SHORT && type != RDS_LONG) {
                qp_expr_trace("Expected SetOfLONG for compnr\n");
                return -1;
            }
            std::vector<unsigned char> row(static_cast<size_t>(from->row_size > 0 ? from->row_size : 1) + 8);
            rds_start_get_seq(from);
            while (rds_get_seq(from, row.data()) == 0)
                if (qpv_put_compnr(set, static_cast<int32_t>(long_from_rds(from, row.data()))) < 0) return -1;
        } else {
            qp_expr_error("Expected LONG for compnr, found type %d\n", v.kind);
            return -1;
        }
    }
    return 0;
}

// ------------------------------------------------------ pruning

int prunable_compnr_expr(QpExprNode *node)
{
    if (!node || !(node->flags & QP_NODE_LEAF) || !node->child) return 0;
    auto *c = static_cast<QpCondition *>(node->child);
    if (c->oper != QP_COMPNR || !c->left || c->left->kind != QPS_COMPNR_TBL || !c->left->data) return 0;
    auto *t = static_cast<QpsTable *>(c->left->data);
    // A table flagged for several companies keeps its condition in the tree.
    if (t->flags & QPS_TBL_MULTI_COMPNR) return 0;
    if (!c->right || c->right->kind != QP_COMPNR_OPER || !c->right->data) return 0;
    QpOperand *companies = static_cast<QpsCompnrOper *>(c->right->data)->inner;
    if (!companies || companies->kind != QPS_BINDVAR || !companies->data) return 0;
    const auto *b = static_cast<const QpsBind *>(companies->data);
    // The bound value is inspected here, so the variable must be bound before pruning; unbound or
    // bound to anything but a long, the condition stays.
    return b->value && b->value->kind == QP_LONG ? 1 : 0;
}

// Searches the siblings and, through nodes that are not leaves, all levels below; a null list
// simply gives false.
static bool qpv_has_compnr(const QpExprNode *n)
{
    for (; n; n = n->next) {
        if (n->flags & QP_NODE_LEAF) {
            const auto *c = static_cast<const QpCondition *>(n->child);
            if (c && c->oper == QP_COMPNR) return true;
        } else if (qpv_has_compnr(static_cast<const QpExprNode *>(n->child))) {
            return true;
        }
    }
    return false;
}

// Walks by the address of the link, so removing the first node updates the caller's head like any
// other link. After an error, conditions already moved stay moved.
int prune_compnr_expressions_from_expr_node(QpExprNode **list_head, QpList *list)
{
    if (!list_head) return -1;
    int result = 1;
    QpExprNode **link = list_head;
    // Taken from the list as it arrives, before any removal. A condition may leave only an AND
    // list or a list in which it stands alone; taken out of a set of alternatives it would change
    // what the query selects.
    bool and_list = *link && ((*link)->flags & QP_NODE_AND);
    bool single = *link && !(*link)->next;
    while (QpExprNode *n = *link) {
        if (n->flags & QP_NODE_LEAF) {
            auto *c = static_cast<QpCondition *>(n->child);
            if (c && c->oper == QP_COMPNR) {
                if ((and_list || single) && prunable_compnr_expr(n)) {
                    auto *from = static_cast<QpsCompnrOper *>(c->right->data);
                    auto *e = static_cast<QpsCompnrOper *>(qp_expr_alloc(sizeof(QpsCompnrOper)));
                    if (!e) return -1;
                    // The entry points at the bound operand itself, not at the bind variable or a
                    // copy.
                    e->inner = static_cast<QpsBind *>(from->inner->data)->value;
                    e->condition = c;
                    e->table = static_cast<QpsTable *>(c->left->data);
                    // Insertion comes before unlinking, so on failure the condition is still in
                    // the tree.
                    if (insertList(list, e) < 0) return -1;
                    *link = n->next;
                    // `link` already leads to the successor; advancing it as well would skip a
                    // node.
                    continue;
                }
                result = 2;
            }
        } else if (n->child) {
            auto *inner = static_cast<QpExprNode *>(n->child);
            if (inner->flags & QP_NODE_AND) {
                // Passes the address of the child pointer so that a nested list can lose its first
                // node. A nested list emptied this way leaves its parent node in place with a null
                // child.
                int r = prune_compnr_expressions_from_expr_node(reinterpret_cast<QpExprNode **>(&n->child), list);
                if (r < 0) return -1;
                if (r == 2) result = 2;
            } else if (qpv_has_compnr(inner)) {
                // Other nested lists are not pruned, only searched: a company condition inside one
                // stays and turns the result to 2.
                result = 2;
            }
        }
        link = &n->next;
    }
    return result;
}

int prune_compnr_expressions_from_query(QpsQuery *query)
{
    if (!query || !query->pruned) return -1;
    QpsQuery *saved = Qps_top;
    // The entries made while pruning are allocated through Qps_top, so it must name this query;
    // the error path leaves by break to reach the restore below.
    Qps_top = query;
    int result = 1;
    for (QpsSelect *part = query->parts ? query->parts : query->main; part; part = part->next) {
        int r = prune_compnr_expressions_from_expr_node(&part->where, query->pruned);
        if (r < 0) {
            result = -1;
            break;
        }
        if (r == 2) result = 2;
        // Without parts only the main select is handled, and its `next` is not followed.
        if (!query->parts) break;
    }
    Qps_top = saved;
    return result;
}
#endif
