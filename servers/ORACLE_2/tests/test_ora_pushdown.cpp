// Expression push-down: which conditions go to Oracle, and the operator
// texts of MOD, SUBSTR and the trim wrapper.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "lib/dbs/dbs.h"
#include "lib/dbs/dbs_dict.h"
#include "lib/dbs/dbs_mesg.h"
#include "lib/qdb/qdb_tree.h"
#include "lib/qp/qp.h"
#include "lib/qp/qs.h"
#include "servers/ORACLE_2/ora_pushdown.h"

namespace {

// A small set of operands to build conditions from: c0 is a string column, c1 a long, c2 a date
// and c3 a split string. The nodes point at members of the same object, so a Tree must not be
// copied or moved.
struct Tree {
    DbsTableDD dd{};
    QpsTable table{};
    DbsColumn cols[4]{};
    QpsColumn qcols[4]{};
    QpOperand col_ops[4]{};
    QpOperand bind{};
    QpsSubExpr subs[4]{};
    QpOperand sub_ops[4]{};
    Tree()
    {
        table.dictionary = &dd;
        const uint8_t types[] = {DBS_T_STRING, DBS_T_LONG, DBS_T_DATE, DBS_T_STRING};
        for (int i = 0; i < 4; ++i) {
            std::snprintf(cols[i].name, sizeof cols[i].name, "c%d", i);
            cols[i].type = types[i];
            cols[i].size = 10;
            qcols[i].table = &table;
            qcols[i].column = &cols[i];
            col_ops[i].kind = QPS_COL;
            col_ops[i].data = &qcols[i];
        }
        cols[3].flags = DBS_C_SPLIT;
        bind.kind = QPS_BINDVAR;
    }
    QpOperand *col(int i) { return &col_ops[i]; }
    // Fills slot i and returns its operand. Using a slot again overwrites the operator and its
    // operands but leaves the extra flags of an earlier use standing.
    QpOperand *sub(int i, int oper, QpOperand *a, QpOperand *b, QpOperand *c = nullptr)
    {
        subs[i].oper = static_cast<uint8_t>(oper);
        subs[i].op[0] = a;
        subs[i].op[1] = b;
        subs[i].op[2] = c;
        sub_ops[i].kind = QP_SUBEXPR;
        sub_ops[i].data = &subs[i];
        return &sub_ops[i];
    }
};

// The operator travels as an integer inside the pointer argument. In the results 0 means
// supported, 1 not supported and -1 an error; QP_REF_CLRUNREF gives 2.
int supports(int oper, QpOperand *l, QpOperand *r)
{
    return oracle_supports_expression(reinterpret_cast<void *>(intptr_t{oper}), l, r);
}

TEST(OraPushdown, Conditions)
{
    Tree t;
    QpOperand one{};
    one.kind = QPS_BINDVAR;
    EXPECT_EQ(supports(QP_EQ, t.col(0), &t.bind), 0);
    // The question has a side effect: it may set the trim flag in the operands it is given.
    EXPECT_EQ(t.col(0)->extra & QPS_OPERAND_TRIM, 0) << "a plain comparison is not trimmed";
    EXPECT_EQ(supports(QP_LIKE, t.col(0), &t.bind), 1);
    EXPECT_EQ(supports(QP_NOT_LIKE, t.col(0), &t.bind), 1);
    EXPECT_EQ(supports(QP_REF_CLRUNREF, nullptr, nullptr), 2);
    EXPECT_EQ(supports(QP_COMPNR, nullptr, nullptr), 0);
    // A date column against a column + 1: not supported.
    EXPECT_EQ(supports(QP_EQ, t.col(2), t.sub(0, QP_ADD, t.col(1), &one)), 1);
    // SUBSTR of a long column: not; of a string column: supported.
    EXPECT_EQ(supports(QP_EQ, t.sub(1, QP_INDEX, t.col(1), &one), t.col(0)), 1);
    // Cleared so that a trim flag found below can only come from the next call.
    t.col(0)->extra = 0;
    EXPECT_EQ(supports(QP_EQ, t.sub(1, QP_INDEX, t.col(0), &one), t.col(0)), 0);
    // ... and compared trimmed on both sides.
    EXPECT_TRUE(t.sub_ops[1].extra & QPS_OPERAND_TRIM);
    EXPECT_TRUE(t.col(0)->extra & QPS_OPERAND_TRIM);
    t.col(0)->extra = 0;
    // The SUBSTR operand asks for the trim wrapper, while the bare string column does not once its
    // flag is cleared.
    EXPECT_TRUE(oracle_operand_needs_trim(&t.sub_ops[1]));
    EXPECT_FALSE(oracle_operand_needs_trim(t.col(0)));
    // BETWEEN of two binds; NOT_INRANGE on a split column is refused.
    EXPECT_EQ(supports(QP_BETWEEN, t.col(1), t.sub(2, QP_RNG, &t.bind, &one)), 0);
    EXPECT_EQ(supports(QP_NOT_INRANGE, t.col(3), t.sub(2, QP_RNG, &t.bind, &one)), 1);
    QpOperand other{};
    other.kind = QP_STRING;
    EXPECT_EQ(supports(QP_EQ, t.col(0), &other), 1) << "operand kinds the list does not name";
    EXPECT_EQ(supports(QP_EQ, t.sub(3, QP_INDEX, t.col(0), nullptr), t.col(0)), -1) << "SUBSTR without a position";
    // Even the case that returned -1 leaves no message pending.
    EXPECT_EQ(log_info.length, -1);
}

}  // namespace
