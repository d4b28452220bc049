// Retry points of queries, in process: the retry condition a WITH RETRY
// clause builds over the ORDER BY columns (ascending, descending, inclusive,
// one to three columns, followed by the query's own conditions), the values
// a saved row puts into it, the refusal for GROUP BY, and the calls on a
// query without a retry clause.
#include "lib/qp/tests/qc_fixture.h"

#include <cstdio>
#include <string>
#include <vector>

#include "lib/dbc/dbc_client.h"

namespace {

using namespace qc_test;

::testing::Environment *const env = ::testing::AddGlobalTestEnvironment(new Installation);

// The condition as text, read from the tree itself: a leaf "left op right",
// a nested list in brackets joined by its kind.
std::string operand_text(const QpOperand *o)
{
    if (!o) return "NOP";
    switch (o->kind) {
    case QP_LONG: return std::to_string(o->lval);
    case QP_DOUBLE: {
        char b[32];
        std::snprintf(b, sizeof b, "%g", o->dval ? o->dval->value : -1.0);
        return b;
    }
    case QP_STRING: return "'" + std::string(o->sval ? o->sval : "") + "'";
    case QPC_COL: {
        std::string n = o->col->column->name;
        return n.substr(n.find('.') + 1);
    }
    case QPC_COMBINED: {
        std::string s = "(";
        for (const QpOperandList *l = o->list; l; l = l->next) s += operand_text(l->operand) + (l->next ? ", " : "");
        return s + ")";
    }
    default: return "?" + std::to_string(o->kind);
    }
}

std::string list_text(const QpExprNode *list);
std::string element_text(const QpExprNode *n)
{
    if (n->flags & QP_NODE_LEAF) {
        auto *p = static_cast<const QpPredicate *>(n->child);
        return operand_text(p->left) + " " + oper_name(p->oper) + " " + operand_text(p->right);
    }
    return "[" + list_text(static_cast<const QpExprNode *>(n->child)) + "]";
}
std::string list_text(const QpExprNode *list)
{
    const char *join = (list->flags & QP_NODE_KIND) == QP_NODE_OR ? " OR " : " AND ";
    std::string s;
    for (const QpExprNode *x = list; x; x = x->next) s += element_text(x) + (x->next ? join : "");
    return s;
}

class Retry : public QueryTest {
protected:
    // Parses under trace switch 0x40 and keeps the trace.
    SqlQuery *parse_traced(const std::string &text, std::string *trace)
    {
        QP_DBG = 0x40;
        testing::internal::CaptureStderr();
        SqlQuery *q = parse(text);
        *trace = testing::internal::GetCapturedStderr();
        QP_DBG = 0;
        return q;
    }
    // Points every ORDER BY column at a row value, as a fetch leaves them.
    void put_row(SqlQuery *q, const std::vector<std::string> &values)
    {
        cols.assign(values.size(), ViewOutColumn{});
        bytes = values;
        size_t k = 0;
        for (QpcOrder *o = q->query->order; o && k < values.size(); o = o->next, ++k) {
            cols[k].value = reinterpret_cast<unsigned char *>(bytes[k].data());
            cols[k].size = static_cast<uint16_t>(bytes[k].size());
            o->part->outcol = &cols[k];
        }
    }
    std::vector<ViewOutColumn> cols;
    std::vector<std::string> bytes;
};

std::string be32(int32_t v)
{
    auto u = static_cast<uint32_t>(v);
    return {char(u >> 24), char(u >> 16), char(u >> 8), char(u)};
}

struct ConditionCase {
    const char *query;
    int flags;              // QPC_RETRY, QPC_REPEAT_LAST
    const char *generated;  // the trace's generated part, before any row is saved
};
const ConditionCase condition_cases[] = {
    {"select numb, nama from tccom000 order by numb, nama with retry", QPC_RETRY,
     "(numb = 0 AND nama > '') OR (numb > 0)"},
    {"select numb, nama from tccom000 order by numb, nama with retry repeat last row", QPC_RETRY | QPC_REPEAT_LAST,
     "(numb = 0 AND nama >= '') OR (numb > 0)"},
    {"select numb from tccom000 order by numb desc with retry repeat last row", QPC_RETRY | QPC_REPEAT_LAST,
     "numb <= 0"},
    {"select numb, nama, amnt from tccom000 order by numb, nama desc, amnt with retry", QPC_RETRY,
     "((numb, nama) = (0, '') AND amnt > 0) OR (numb = 0 AND nama < '') OR (numb > 0)"},
};

TEST_F(Retry, TheConditionFollowsTheOrderColumns)
{
    for (const ConditionCase &c : condition_cases) {
        std::string trace;
        SqlQuery *q = parse_traced(c.query, &trace);
        ASSERT_NE(q, nullptr) << c.query << "\n" << all_errors();
        EXPECT_EQ(q->query->flags & (QPC_RETRY | QPC_REPEAT_LAST), c.flags) << c.query;
        EXPECT_EQ(sql_query_with_rpoint(q), 1);
        EXPECT_NE(trace.find("After Generate...\n"), std::string::npos) << trace;
        EXPECT_NE(trace.find(std::string("2. Generated part\n") + c.generated + "\n"), std::string::npos)
            << c.query << "\n" << trace;
        ASSERT_NE(q->retry_expr, nullptr);
    }
}

TEST_F(Retry, ASavedRowGivesTheConditionItsValuesBeforeTheOwnOnes)
{
    std::string trace;
    SqlQuery *q = parse_traced("select numb, nama from tccom000 where numb > 0 and nama <> 'x' "
                               "order by numb, nama with retry",
                               &trace);
    ASSERT_NE(q, nullptr) << all_errors();
    EXPECT_NE(trace.find("1. Original part\nnumb > 0 AND nama <> 'x'\n"), std::string::npos) << trace;
    put_row(q, {be32(1), "abc       "});
    QP_DBG = 0x40;
    testing::internal::CaptureStderr();
    EXPECT_EQ(sql_save_rpoint(q), 0);
    std::string saved = testing::internal::GetCapturedStderr();
    QP_DBG = 0;
    EXPECT_TRUE(q->mode & SQL_RPOINT_SAVED);
    EXPECT_NE(saved.find("Set retry value for vcol tccom000.numb: 1"), std::string::npos) << saved;
    // (numb > 1) OR (numb = 1 AND nama > 'abc'), then the query's own conditions.
    auto *expr = static_cast<const QpExprNode *>(q->retry_expr);
    EXPECT_EQ(list_text(expr), "[[numb = 1 AND nama > 'abc       '] OR numb > 1] AND numb > 0 AND nama <> 'x'");
    // A second save overwrites the values.
    put_row(q, {be32(-7), "zz"});
    sql_save_rpoint(q);
    EXPECT_EQ(list_text(expr), "[[numb = -7 AND nama > 'zz'] OR numb > -7] AND numb > 0 AND nama <> 'x'");
}

TEST_F(Retry, ADoubleKeepsItsFraction)
{
    SqlQuery *q = parse("select amnt from tccom000 order by amnt desc with retry");
    ASSERT_NE(q, nullptr) << all_errors();
    double d = 12.75;
    std::string raw(reinterpret_cast<const char *>(&d), sizeof d);
    put_row(q, {raw});
    sql_save_rpoint(q);
    EXPECT_EQ(list_text(static_cast<const QpExprNode *>(q->retry_expr)), "amnt < 12.75");
}

TEST_F(Retry, GroupByIsRefused)
{
    EXPECT_EQ(parse("select nama, count(*) from tccom000 group by nama order by nama with retry"), nullptr);
    EXPECT_TRUE(reported("Generating RetryPoint Condition not yet implemented for GROUP BY")) << all_errors();
}

TEST_F(Retry, AQueryWithoutRetryClause)
{
    // Without ORDER BY the clause is accepted and has no effect.
    SqlQuery *q = parse("select numb from tccom000 with retry");
    ASSERT_NE(q, nullptr) << all_errors();
    EXPECT_EQ(sql_query_with_rpoint(q), 0);
    EXPECT_EQ(q->retry_expr, nullptr);
    EXPECT_EQ(sql_save_rpoint(q), 0);
    EXPECT_FALSE(q->mode & SQL_RPOINT_SAVED);
    errors().clear();
    EXPECT_EQ(sql_retry(q), -1);
    EXPECT_TRUE(reported("Not a RetryPoint query\n")) << all_errors();
    // Saving without a retry record only traces.
    testing::internal::CaptureStderr();
    fill_rp_values(nullptr);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("Illegal condition at lib/qp/qp_retry"), std::string::npos);
}

}  // namespace
