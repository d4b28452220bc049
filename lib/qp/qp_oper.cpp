// The operator codes: one byte each, shared by condition nodes, operand
// kinds, list markers and the view stream's tags, with the printable name
// and the clauses (WHERE, HAVING) a code may appear in.
//
// The table is filled once per process by qp_define_oper; a slot that was
// never registered answers with a null name and flag word 0.
#include "lib/qp/qp.h"

namespace {

// Turns a numeric operator code into its printable name and flag word through a fixed array
// indexed by the code itself. qp_define_oper must run before the first lookup, since it copies the
// rows into the array. The public query functions then go through one checked accessor, which
// reports an unregistered code and hands back a neutral entry, so callers can use the result
// without testing a pointer.
struct QpOperEntry {
    int16_t code;
    int16_t flags;
    const char *name;
};

// Valid indexes run from 0 to 254. Slot 0 stays unused, because a stored code of 0 marks an empty
// slot.
QpOperEntry qp_oper[255];

// A code registered twice is traced and the later row wins. The index is not checked here, so each
// row must keep its code within 1 to 254.
void OPER(int code, const char *name, int flags)
{
    if (qp_oper[code].code) qp_trace("Dumplicate entry %d\n", code);
    qp_oper[code] = {static_cast<int16_t>(code), static_cast<int16_t>(flags), name};
}

const QpOperEntry *qp_oper_slot(int code, int line)
{
    // Static, so the returned pointer stays valid after the call.
    static const QpOperEntry none{0, 0, nullptr};
    // An empty slot holds code 0, which differs from the requested code, so the last test catches
    // gaps in the numbering as well as a table that was not filled yet.
    if (code <= 0 || code >= 255 || qp_oper[code].code != code) {
        qp_illegal("lib/qp/qp_oper", line);
        return &none;
    }
    return &qp_oper[code];
}

}  // namespace

void qp_define_oper(void)
{
    // Bit 8 admits a code in WHERE and bit 16 in HAVING: 25 is 16+8+1 and passes both, 9 is 8+1
    // and passes WHERE only, 18 is 16+2 and passes HAVING only. Some registered rows carry a null
    // name, so a null name alone does not prove that a code is unknown.
    static const struct { int code; const char *name; int flags; } rows[] = {
        {1, "=", 25}, {2, "<>", 25}, {3, ">", 25}, {4, ">=", 25}, {5, "<", 25}, {6, "<=", 25},
        {7, "#>", 25}, {8, "#>=", 25}, {9, "#<", 25}, {10, "#<=", 25}, {13, "IN", 25}, {14, "NOT IN", 25},
        {11, "LIKE", 25}, {12, "NOT LIKE", 25}, {17, "BETWEEN", 25}, {20, "NOT BETWEEN", 25},
        {21, "INRANGE", 25}, {22, "NOT_INRANGE", 25}, {15, "EXISTS", 9}, {16, "NOT EXISTS", 9},
        {23, "REF (skip)", 9}, {24, "REF (clear)", 9}, {25, "REF (setunref)", 9}, {26, "REF (clrunref)", 9},
        {28, "Compnr", 9}, {30, "CompnrChk", 9}, {27, "DBView", 1}, {18, "ChkFilled", 25},
        {29, "QpcSubQueryExpr", 9}, {31, "Search", 9}, {39, "QpsSubQueryExpr", 9}, {79, "QpsPermCheck", 9},
        {33, "QpString", 26}, {34, "QpLong", 26}, {35, "QpDouble", 26}, {36, "QpSet", 26},
        {37, "QpSubexpr", 26}, {38, "QpNullValue", 9}, {44, "QpEnum", 26}, {32, "EndQ", 26},
        {40, "QpcCol", 10}, {41, "QpcSelPart", 18}, {42, "QpcHaving", 18}, {43, "QpcHostvar", 26},
        {45, "QpcRefTable", 10}, {46, "QpcCompnrTbl", 10}, {75, "QpsCompnrTbl", 10},
        {47, "QpCompnrOper", 10}, {48, "QpcSubquery", 10}, {49, "QpcCombCol", 26}, {50, "QpcCombined", 26},
        {51, "QpcDbView", 2}, {52, "QpcSubqView", 2}, {211, "AllowedCompnrs", 2},
        {60, nullptr, 10}, {62, nullptr, 18}, {64, nullptr, 10}, {65, nullptr, 10}, {66, nullptr, 26},
        {70, nullptr, 1}, {71, "TblView", 1}, {73, "DbSrch", 1}, {74, "BindVar", 1}, {76, "QpsSubqView", 2},
        {77, "QpsFillChk", 2}, {78, "QpsFixSet", 2}, {80, "QpsPermOper", 2},
        {150, "+", 0}, {151, "-", 0}, {152, "*", 0}, {153, "/", 0}, {154, "\\", 0}, {155, "&", 0},
        {156, "RNG", 0}, {157, "()", 0}, {158, "(,,)", 0},
        {160, "OR", 0}, {161, "AND", 0}, {162, "UNION", 0}, {163, "NOP", 0}, {164, "EndExpr", 0},
        {165, "INCOL", 0}, {166, "EndList", 0},
        {170, "DBV_TABLES", 0}, {171, "DBV_OUTCOLS", 0}, {172, "DBV_INCOLS", 0}, {175, "DBV_HOSTVAR", 0},
        {173, "DBV_WHERE", 0}, {174, "DBV_HAVING", 0}, {176, "DBV_ORDERBY", 0}, {177, "DBV_GROUPBY", 0},
        {186, "DBV_HINTS", 0}, {178, "DBV_END_QUERY", 0}, {179, "DBV_QUERY_TBL", 0},
        {181, "DBV_MAP_IN_OUT", 0}, {182, "DBV_SUBQ_VAR", 0}, {183, "DBV_QID", 0},
        {184, "DBV_UPDATE_SPEC", 0}, {185, "DBV_RDS_FULL", 0},
        {200, "DBV_SEND_SEL_STATEMENT", 0}, {212, "DBV_SEND_DEL_STATEMENT", 0},
        {213, "DBV_SEND_UPD_STATEMENT", 0}, {201, "DBV_SEND_HVARS", 0}, {202, "DBV_SEND_INCOLS", 0},
        {214, "DBV_SEND_EXEC", 0}, {203, "DBV_SEND_FETCH", 0}, {204, "DBV_SEND_BREAK", 0},
        {205, "DBV_SEND_CLOSE", 0}, {206, "DBV_SEND_END_MSG", 0}, {207, "DBV_SEND_COMPNR", 0},
        {209, "DBV_SEND_PREPARED", 0}, {208, "DBV_SEND_NR_ROWS", 0}, {210, "DBV_SEND_SUBQ_RESULT", 0},
        {215, "DBV_SEND_TIMEOUT", 0}, {220, "DBV_RCV_DD_MISSING", 0}, {221, "DBV_RCV_FETCH_CONT", 0},
        {222, "DBV_RCV_FETCH_END", 0}, {223, "DBV_RCV_SUCCESS", 0}, {229, "DBV_RCV_ERROR", 0},
    };
    for (const auto &r : rows) OPER(r.code, r.name, r.flags);
}

const char *oper_name(int code) { return qp_oper_slot(code, 205)->name; }
int oper_flags(int code) { return qp_oper_slot(code, 216)->flags; }
// Yields exactly 1 or 0; an unregistered code has flag word 0 and is therefore refused.
int qp_where_oper(int code) { return (qp_oper_slot(code, 216)->flags & 8) ? 1 : 0; }
int qp_having_oper(int code) { return (qp_oper_slot(code, 216)->flags & 16) ? 1 : 0; }
