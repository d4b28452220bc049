// The type checks of the query compiler: whether two operands may be
// compared or combined, the class a still open host variable takes, the
// conversion of enumeration constants, the indexing and substring rules,
// and the mapping of dictionary column types to query types and value
// kinds. Also the small helpers the planner shares with the query server:
// the cost of an access mode and the company sets of a table.
#include "lib/qp/qc_int.h"

#include <cstdio>
#include <cstring>

#include "lib/qp/qp_rds.h"
#include "lib/qpd/qpd.h"

// Gives the detailed query type of a dictionary column type: 5 combined, 6 and 7 numbers, 8 and 9
// strings. get_qp_type later folds these into the classes that are compared. An unknown type is
// traced and gives 1, the failed class, so qpc_type_operand rejects the operand.
int vdbtype_to_type(int t)
{
    switch (t) {
    case 1: case 2: case 3: case 7: case 8: case 9: case 10: case 11: case 12: return 6;
    case 4: case 5: return 7;
    case 6: return 9;
    case 13: return 5;
    case 14: return 8;
    default:
        QP_ILLEGAL("lib/qp/qc_type");
        return 1;
    }
}

// Picks the value kind that holds a column's data. Type 13, which vdbtype_to_type maps to
// combined, has no single value kind and ends in the message and 0.
int vdbtype_to_qpctype(int t)
{
    if ((t >= 1 && t <= 3) || (t >= 7 && t <= 12)) return QP_LONG;
    if (t == 4 || t == 5) return QP_DOUBLE;
    if (t == 6 || t == 14) return QP_STRING;
    std::fprintf(stderr, "Undefined type %d in vdbtype_to_qpctype\n", t);
    return 0;
}

int get_qp_type_detail(QpOperand *o)
{
    if (!o) return 4;
    // A failed check sticks: once type is 1, the kind is no longer looked at.
    if (o->type == 1) return 1;
    switch (o->kind) {
    case QP_STRING: return 8;
    case QP_DOUBLE: return 7;
    case QP_LONG: case QP_ENUM: return 6;
    case QP_SET: return o->type ? o->type : 4;
    case QPC_SUBQUERY: case QP_NULLVALUE: return 4;
    case QP_SUBEXPR: return o->sub ? o->sub->type : 4;
    case QPC_COL: case QPC_COMPNR_TBL: return o->col ? vdbtype_to_type(o->col->column->type) : 6;
    case QPC_HAVING:
        if (o->function == SEL_COUNT || !o->col) return 6;
        return vdbtype_to_type(o->col->column->type);
    case QPC_HOSTVAR: {
        // A host variable has no type of its own; it answers with the class an earlier comparison
        // left in expected, and stays unknown (4) until then.
        int e = o->hostvar ? o->hostvar->expected : 4;
        return e == 2 ? 8 : e == 3 ? 6 : 4;
    }
    case QPC_COMBCOL: case QPC_COMBINED: return 5;
    case QP_COMPNR_OPER: return get_qp_type_detail(o->inner);
    case QPC_REFTABLE: return 4;
    default:
        qp_trace("Unexpected type %d in get_qp_type_detail()\n", o->kind);
        return 4;
    }
}

// Folds the detail into the class used for comparing: 6 and 7 become 3 (number), 8 and 9 become 2
// (string), and values up to 5 pass unchanged. A double column (4) thus goes 7, then 3, and may
// meet a long.
int get_qp_type(QpOperand *o)
{
    int d = get_qp_type_detail(o);
    if (d <= 5) return d;
    return d <= 7 ? 3 : 2;
}

const char *type_description(int type)
{
    switch (type) {
    case 2: return "[STRING]";
    case 3: return "[NUMBER]";
    case 4: return "[UNKNOWN]";
    case 5: return "[COMBINED]";
    default: return "??";
    }
}

int map_mode_to_cost(int mode)
{
    switch (mode) {
    case 1: return 3;
    case 2: return 4;
    case 3: case 4: return 5;
    case 5: return 6;
    default:
        QP_ILLEGAL("lib/qp/qc_type");
        // An unknown mode costs more than every known one.
        return 8;
    }
}

static bool qpc_combined(const QpOperand *o) { return o && (o->kind == QPC_COMBINED || o->kind == QPC_COMBCOL); }

// Combined operands are compared part by part, in list order, and one failing pair fails the
// whole. A combined operand never matches a plain one. Returns 1 when the types agree, else 0.
int qpc_type_check(QpOperand *left, QpOperand *right, int report)
{
    if (!left || !right) return 0;
    bool lc = qpc_combined(left), rc = qpc_combined(right);
    if (lc && rc) {
        QpOperandList *a = left->list, *b = right->list;
        for (; a && b; a = a->next, b = b->next)
            if (!qpc_type_operand(a->operand, b->operand, report)) return 0;
        return 1;
    }
    if (lc || rc) {
        if (report) sql_error("Type mismatch: combined and non-combined");
        return 0;
    }
    return qpc_type_operand(left, right, report);
}

// The enumeration constant of one side against the other side.
static int qpc_enum_side(QpOperand *e, QpOperand *other)
{
    if (!e || e->kind != QP_ENUM) return 1;
    // Only a column or aggregate can supply the domain that the constant is looked up in; for
    // other operands define_enum gets a null column.
    QpcCol *col = other && (other->kind == QPC_COL || other->kind == QPC_HAVING) ? other->col : nullptr;
    return define_enum(col, e);
}

// Descends through expressions to their leaves and checks each against the whole other side, so in
// a + b = c both a and b must fit c. Besides checking, it has side effects: it fixes the class of
// open host variables and converts enumeration constants.
int qpc_type_operand(QpOperand *left, QpOperand *right, int report)
{
    if (!left || !right) return 0;
    if (left->kind == QP_SUBEXPR && left->sub) {
        if (!qpc_type_operand(left->sub->left, right, report)) return 0;
        // The right side of an index expression is a subscript, not part of the value, so its type
        // has no bearing on the comparison.
        if (left->sub->oper != QP_INDEX && !qpc_type_operand(left->sub->right, right, report)) return 0;
        return 1;
    }
    if (right->kind == QP_SUBEXPR && right->sub) {
        if (!qpc_type_operand(left, right->sub->left, report)) return 0;
        if (right->sub->oper != QP_INDEX && !qpc_type_operand(left, right->sub->right, report)) return 0;
        return 1;
    }
    int lt = get_qp_type(left), rt = get_qp_type(right);
    // An operand that already failed is refused without a second message.
    if (lt == 1 || rt == 1) return 0;
    if (lt == 4 || rt == 4) {
        // The open variable takes the class of its partner: compared with a number column,
        // expected becomes 3, and get_qp_type answers 3 for it from then on. If both sides are
        // unknown, nothing is fixed and the check passes.
        if (lt == 4 && rt != 4 && left->kind == QPC_HOSTVAR) left->hostvar->expected = rt;
        if (rt == 4 && lt != 4 && right->kind == QPC_HOSTVAR) right->hostvar->expected = lt;
        return 1;
    }
    if (lt == rt) {
        if (!qpc_enum_side(left, right) || !qpc_enum_side(right, left)) return 0;
        return 1;
    }
    if (report) sql_error("Type incompatibility: %s and %s", type_description(lt), type_description(rt));
    return 0;
}

// Returns the class of the indexed value, or 0 when the form is not allowed. Strings may take a
// subscript without being an array, since it then selects a substring.
int chk_indexing(QpOperand *indexing)
{
    if (!indexing || !indexing->sub) return 0;
    QpSubExpr *s = indexing->sub;
    QpOperand *o = s->left;
    if (!o) return 0;
    const DdColumn *col = o->kind == QPC_COL && o->col ? o->col->column : nullptr;
    bool is_string = (col && col->type == DD_STRING) || o->kind == QP_STRING;
    if (is_string) {
        // A second index makes sense only if the first one picks an array element, so a string
        // literal or plain string column is refused here.
        if (s->third && !(col && (col->flags & DD_F_ARRAY))) {
            sql_error("Subscript for non-array column (%s) not allowed", col ? col->name : "");
            return 0;
        }
        return 2;
    }
    if (s->third || s->length) {
        sql_error("Substring for non-string column not allowed");
        return 0;
    }
    if (col && !(col->flags & DD_F_ARRAY)) {
        sql_error("Subscript for non-array column (%s) not allowed", col->name);
        return 0;
    }
    return get_qp_type(o);
}

// ------------------------------------------------------------ company sets

static void qpc_put_compnr(Rds *set, int32_t v)
{
    // The set stores the number with its high byte first, whatever the machine's byte order: 300
    // becomes 00 00 01 2C.
    unsigned char b[4] = {static_cast<unsigned char>(static_cast<uint32_t>(v) >> 24),
                          static_cast<unsigned char>(static_cast<uint32_t>(v) >> 16),
                          static_cast<unsigned char>(static_cast<uint32_t>(v) >> 8),
                          static_cast<unsigned char>(v)};
    rds_put_unique(set, b);
}

// A company-set text: three-digit groups separated by commas.
int make_compnr_set(QpOperand *element, const char *text, int constant)
{
    (void)constant;
    if (!element || !text) return -1;
    // A set the element already has is extended, which lets find_all_compnrs_for_table collect
    // several texts into one.
    Rds *set = element->set ? element->set : rds_open_set(4, QP_LONG, 0);
    if (!set) return -1;
    element->set = set;
    const char *p = text;
    while (*p) {
        int v = 0, n = 0;
        while (*p >= '0' && *p <= '9' && n < 3) { v = v * 10 + (*p++ - '0'); ++n; }
        // Each group needs exactly three digits: "001,020" adds 1 and 20, while "1" and "0001" are
        // errors. Groups before the bad one stay in the set. An empty text adds nothing and
        // succeeds.
        if (n != 3 || (*p && *p != ',')) {
            sql_error("Incorrect format for a company-number value");
            return -1;
        }
        qpc_put_compnr(set, v);
        if (*p == ',') ++p;
    }
    return 0;
}

// Gathers the companies of a table's specification into the caller's set; longs, texts and sets of
// longs may be mixed. On -1 the companies found so far remain in the set.
int find_all_compnrs_for_table(Rds *set, QpOperandList *spec)
{
    for (QpOperandList *l = spec; l; l = l->next) {
        QpOperand *o = l->operand && l->operand->kind == QP_COMPNR_OPER ? l->operand->inner : l->operand;
        if (!o) continue;
        if (o->kind == QP_LONG) {
            qpc_put_compnr(set, o->lval);
        } else if (o->kind == QP_STRING) {
            QpOperand tmp{};
            // Lending the caller's set to a temporary operand makes make_compnr_set add to it
            // instead of opening its own.
            tmp.set = set;
            if (make_compnr_set(&tmp, o->sval, 1)) return -1;
        } else if (o->kind == QP_SET && o->set) {
            if (o->set->columns[0].type > RDS_LONG) {
                qp_trace("Expected SetOfLONG for compnr\n");
                return -1;
            }
            unsigned char row[8];
            rds_start_get_seq(o->set);
            while (rds_get_seq(o->set, row) == 0) qpc_put_compnr(set, static_cast<int32_t>(long_from_rds(o->set, row)));
        } else {
            qp_trace("Expected LONG for compnr, found type %d\n", o->kind);
            return -1;
        }
    }
    return 0;
}
