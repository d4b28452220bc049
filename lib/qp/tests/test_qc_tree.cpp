// The scanner's tokens (through the token trace), the condition lists and
// predicates the grammar builds, constant sets, costs of tables under
// conditions and the access modes of column lists.
#include "lib/qp/tests/qc_fixture.h"

#include <algorithm>
#include <sstream>

#include "lib/qp/qp_rds.h"

namespace {

using namespace qc_test;

::testing::Environment *const env = ::testing::AddGlobalTestEnvironment(new Installation);

class Tree : public QueryTest {};

// The token trace of a parse: "number text" per token.
std::string tokens_of(const std::string &text)
{
    // The trace goes to stderr, one token to a line. The switch is off again before sql_close, so
    // only the parse is recorded.
    QP_DBG = 0x1;
    testing::internal::CaptureStderr();
    SqlQuery *q = sql_parse(text.c_str(), 0, 1);
    std::string out = testing::internal::GetCapturedStderr();
    QP_DBG = 0;
    // The query may be null, since a text can be scanned and traced even when it does not parse.
    if (q) sql_close(q);
    std::istringstream in(out);
    std::string line, result;
    while (std::getline(in, line)) {
        std::istringstream l(line);
        int n;
        std::string rest;
        // Lines that do not start with a number are other output and are skipped.
        if (!(l >> n)) continue;
        l >> std::ws;
        std::getline(l, rest);
        // Some token lines have a dash mark in front of the text. It is cut off so that each entry
        // has the form number:text.
        if (rest.compare(0, 3, "-- ") == 0) rest = rest.substr(3);
        if (!result.empty()) result += ' ';
        result += std::to_string(n) + ":" + rest;
    }
    return result;
}

struct TokenCase {
    const char *text;
    const char *tokens;
};
// Keywords and names come out in lower case, and a doubled quote inside a string gives one quote.
// != and <> are the same token. A number with a point or an exponent is 314, a plain integer 315.
// What follows a | yields no tokens.
const TokenCase token_cases[] = {
    {"SELECT Nama FROM tccom000", "272:select 312:nama 275:from 312:tccom000 0:END-OF-FILE"},
    {"select nama from tccom000 where numb > DATE.NUM()",
     "272:select 312:nama 275:from 312:tccom000 276:where 312:numb 290:> 307:date.num 258:( 259:) 0:END-OF-FILE"},
    {"select tccom000.* from tccom000", "272:select 316:tccom000.* 275:from 312:tccom000 0:END-OF-FILE"},
    {"select tccom000.nama from tccom000", "272:select 312:tccom000.nama 275:from 312:tccom000 0:END-OF-FILE"},
    {"select nama from tccom000 where nama = 'it''s' or nama = \"a'b\"",
     "272:select 312:nama 275:from 312:tccom000 276:where 312:nama 283:= 313:it's 262:or 312:nama 283:= 313:a'b "
     "0:END-OF-FILE"},
    {"select nama from tccom000 where amnt in (1, 1.5, .5, 1., 1e10)",
     "272:select 312:nama 275:from 312:tccom000 276:where 312:amnt 288:in 258:( 315:1 329:, 314:1.5 329:, 314:.5 "
     "329:, 314:1. 329:, 314:1e10 259:) 0:END-OF-FILE"},
    {"select nama from tccom000 where numb = :x or numb = :12",
     "272:select 312:nama 275:from 312:tccom000 276:where 312:numb 283:= 311::x 262:or 312:numb 283:= 311::12 "
     "0:END-OF-FILE"},
    {"select nama from tccom000 where numb != 1 or numb <> 2",
     "272:select 312:nama 275:from 312:tccom000 276:where 312:numb 284:<> 315:1 262:or 312:numb 284:<> 315:2 "
     "0:END-OF-FILE"},
    {"select nama from tccom000 where comb #>= {1, 'a'} | the rest",
     "272:select 312:nama 275:from 312:tccom000 276:where 312:comb 293:#>= 260:{ 315:1 329:, 313:a 261:} "
     "0:END-OF-FILE"},
};

TEST_F(Tree, ScannerTokens)
{
    for (const TokenCase &c : token_cases) EXPECT_EQ(tokens_of(c.text), c.tokens) << c.text;
}

// The child of a node is a predicate if QP_NODE_LEAF is set and another list of nodes if not. The
// flag must be known before choosing between pred and inner, because the cast checks nothing.
QpPredicate *pred(QpExprNode *n) { return static_cast<QpPredicate *>(n->child); }
QpExprNode *inner(QpExprNode *n) { return static_cast<QpExprNode *>(n->child); }

TEST_F(Tree, AndOrLevels)
{
    SqlQuery *q = parse("select nama from tccom000 where numb = 1 and nama = 'x'");
    ASSERT_NE(q, nullptr) << all_errors();
    QpExprNode *w = q->query->where;
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(w->flags & QP_NODE_KIND, QP_NODE_AND);
    ASSERT_TRUE(w->flags & QP_NODE_LEAF);
    // The conditions of one AND are siblings linked by next, in the order of the text, and not a
    // nested pair.
    ASSERT_NE(w->next, nullptr);
    EXPECT_EQ(w->next->next, nullptr);
    EXPECT_EQ(pred(w)->left->col->column->name, std::string("tccom000.numb"));
    EXPECT_EQ(pred(w->next)->left->col->column->name, std::string("tccom000.nama"));

    SqlQuery *o = parse("select nama from tccom000 where numb = 1 or numb = 2");
    ASSERT_NE(o, nullptr);
    w = o->query->where;
    EXPECT_EQ(w->next, nullptr);            // one top-level element
    EXPECT_FALSE(w->flags & QP_NODE_LEAF);
    // Even an OR on its own sits inside an AND level with one element, so code that walks the tree
    // meets an AND list first.
    EXPECT_EQ(w->flags & QP_NODE_KIND, QP_NODE_AND);
    EXPECT_EQ(inner(w)->flags & QP_NODE_KIND, QP_NODE_OR);
    EXPECT_NE(inner(w)->next, nullptr);
}

struct NegCase {
    const char *where;
    int kind;              // list kind of the top list (0: a single leaf)
    std::vector<int> opers;
};

// NOT leaves no node in the tree. It is worked into the predicates by taking the opposite
// operator: = becomes <>, > becomes <=, and a double NOT cancels out. A negated AND becomes an OR
// of the negated parts.
TEST_F(Tree, NegationBuildsNegatedPredicates)
{
    const NegCase cases[] = {
        {"not numb = 1", 0, {QP_NE}},
        {"not numb > 1", 0, {QP_LE}},
        {"not comb #>= {1, 'a'}", 0, {QP_CLT}},
        {"not (numb = 1 and nama = 'a')", QP_NODE_OR, {QP_NE, QP_NE}},
        {"not numb not in (1, 2)", 0, {QP_IN}},
        {"not nama like 'a'", 0, {QP_NOT_LIKE}},
        {"not numb between 1 and 2", 0, {QP_NOT_BETWEEN}},
        {"not not numb = 1", 0, {QP_EQ}},
        {"not exists (select item from tcitm000)", 0, {QP_NOT_EXISTS}},
    };
    for (const NegCase &c : cases) {
        SqlQuery *q = parse(std::string("select nama from tccom000 where ") + c.where);
        ASSERT_NE(q, nullptr) << c.where << all_errors();
        QpExprNode *w = q->query->where;
        // The OR list lies one level below the top, inside the AND level that wraps it. The other
        // cases have their single leaf at the top.
        if (c.kind == QP_NODE_OR) w = inner(w);   // inside its AND level
        std::vector<int> got;
        for (QpExprNode *n = w; n; n = n->next)
            if (n->flags & QP_NODE_LEAF) got.push_back(pred(n)->oper);
        EXPECT_EQ(got, c.opers) << c.where;
        if (c.kind) {
            EXPECT_EQ(w->flags & QP_NODE_KIND, c.kind) << c.where;
        }
        sql_close(q);
    }
}

TEST_F(Tree, ArithmeticLikeAndSets)
{
    SqlQuery *q = parse("select nama from tccom000 where numb = 1 + 2 * 3 and numb = 1 - 2 - 3");
    ASSERT_NE(q, nullptr) << all_errors();
    QpOperand *r = pred(q->query->where)->right;
    ASSERT_EQ(r->kind, QP_SUBEXPR);
    // Multiplication binds tighter, so the top of the tree is the addition of 1 and the product 2
    // * 3.
    EXPECT_EQ(r->sub->oper, QP_ADD);
    EXPECT_EQ(r->sub->left->lval, 1);
    EXPECT_EQ(r->sub->right->sub->oper, QP_MUL);
    QpOperand *s = pred(q->query->where->next)->right;
    EXPECT_EQ(s->sub->oper, QP_SUB);
    EXPECT_EQ(s->sub->left->sub->oper, QP_SUB);     // (1 - 2) - 3
    EXPECT_EQ(s->sub->right->lval, 3);

    // A pattern has to match the whole text, so a missing ^ or $ is added at its end of the
    // pattern. One that is already there is not doubled.
    const std::pair<const char *, const char *> likes[] = {
        {"x.*", "^x.*$"}, {"^x", "^x$"}, {"x$", "^x$"}, {"^x$", "^x$"}};
    for (const auto &l : likes) {
        SqlQuery *k = parse(std::string("select nama from tccom000 where nama like '") + l.first + "'");
        ASSERT_NE(k, nullptr);
        EXPECT_STREQ(pred(k->query->where)->right->sval, l.second);
        sql_close(k);
    }

    // numb holds whole numbers, so 2.7 enters the set as 2, and the second 1 is dropped as a
    // duplicate. The set is {1, 2}.
    SqlQuery *in = parse("select nama from tccom000 where numb in (1, 2.7, 1)");
    ASSERT_NE(in, nullptr) << all_errors();
    Rds *set = pred(in->query->where)->right->set;
    ASSERT_NE(set, nullptr);
    std::vector<long long> values;
    unsigned char row[8];
    // The start call comes before the first read. After the last row rds_get_seq returns something
    // other than 0, which ends the loop.
    rds_start_get_seq(set);
    while (rds_get_seq(set, row) == 0) values.push_back(long_from_rds(set, row));
    EXPECT_EQ(values, (std::vector<long long>{1, 2}));

    // Texts of a list longer than the column (nama: 10) by trailing blanks
    // only are the column's values; longer by more, none.
    SqlQuery *texts = parse("select nama from tccom000 where nama in (\"abc           \", \"abcdefghij  \", \"abcdefghijk\")");
    ASSERT_NE(texts, nullptr) << all_errors();
    Rds *text_set = pred(texts->query->where)->right->set;
    ASSERT_NE(text_set, nullptr);
    ASSERT_EQ(text_set->columns[0].size, 10);
    std::vector<std::string> elements;
    std::vector<unsigned char> element(static_cast<size_t>(rds_size_of_row(text_set)) + 1);
    rds_start_get_seq(text_set);
    // The element is taken with a fixed length of 10, the width of the column, because shorter
    // texts are stored padded with blanks.
    while (rds_get_seq(text_set, element.data()) == 0)
        elements.emplace_back(reinterpret_cast<const char *>(element.data()) + text_set->columns[0].offset, 10);
    // Sorted so that the expectation does not depend on the order in which the set returns its
    // rows.
    std::sort(elements.begin(), elements.end());
    EXPECT_EQ(elements, (std::vector<std::string>{"abc       ", "abcdefghij"}));
    sql_close(texts);
}

TEST_F(Tree, SelectListExpansion)
{
    SqlQuery *q = parse("select * from tccom000");
    ASSERT_NE(q, nullptr) << all_errors();
    std::vector<std::string> names;
    std::vector<int> kinds;
    for (QpcSelect *p = q->query->select; p; p = p->next) {
        // The part for the star itself has no name. It stays in the list as the last entry, after
        // the columns, the company number and the whole row it was expanded into.
        names.push_back(p->name ? p->name : "*");
        kinds.push_back(p->flags & SEL_KIND);
    }
    EXPECT_EQ(names, (std::vector<std::string>{"nama", "numb", "stat", "flag", "amnt", "_compnr", "tccom000", "*"}));
    EXPECT_EQ(kinds.back(), SEL_ALL);
    EXPECT_EQ(kinds[kinds.size() - 2], SEL_ROW);

    SqlQuery *a = parse("select a.* from tccom000 a for update");
    ASSERT_NE(a, nullptr) << all_errors();
    names.clear();
    int rows = 0;
    for (QpcSelect *p = a->query->select; p; p = p->next) {
        names.push_back(p->name);
        rows += (p->flags & SEL_KIND) == SEL_ROW;
    }
    EXPECT_EQ(names.front(), "a.nama");
    EXPECT_EQ(names.back(), "a._dlock");
    EXPECT_EQ(rows, 1);   // the user's whole row stands for the one FOR UPDATE needs

    SqlQuery *avg = parse("select avg(amnt) from tccom000");
    ASSERT_NE(avg, nullptr);
    bool count = false;
    // An average needs the number of rows as well as the sum, so a COUNT entry is added to the
    // table's aggregates although the query does not ask for one.
    for (QpcGroupEntry *g = avg->query->tables->aggr; g; g = g->next) count |= g->function == SEL_COUNT;
    EXPECT_TRUE(count);

    // FOR UPDATE after SELECT marks every table; after a table only that one.
    SqlQuery *all = parse("select for update tccom000.nama, item from tccom000, tcitm000");
    ASSERT_NE(all, nullptr) << all_errors();
    for (QpcRefTable *t = all->query->tables; t; t = t->next) EXPECT_TRUE(t->flags & TBL_FOR_UPDATE) << t->alias;
    SqlQuery *one = parse("select tccom000.nama, item from tccom000 for update, tcitm000");
    ASSERT_NE(one, nullptr) << all_errors();
    for (QpcRefTable *t = one->query->tables; t; t = t->next)
        EXPECT_EQ((t->flags & TBL_FOR_UPDATE) != 0, std::string(t->alias) == "tccom000") << t->alias;

    // ORDER BY 2 is the second select item; a correlated subquery is marked.
    SqlQuery *ord = parse("select nama, numb from tccom000 where exists (select item from tcitm000 where comp = numb) "
                          "order by 2");
    ASSERT_NE(ord, nullptr) << all_errors();
    EXPECT_STREQ(ord->query->order->part->name, "numb");
    // The subquery follows the outer query through next. Its condition uses numb, a column of the
    // outer tccom000, and that makes it correlated.
    EXPECT_TRUE(ord->query->next->flags & QPC_CORRELATED);
}

TEST_F(Tree, ReferencesFollowTheDictionaryOrTheIndex)
{
    // tcitm000.comp refers to tccom000 in the dictionary: the target's key.
    SqlQuery *q = parse("select item from tcitm000, tccom000 where tcitm000.comp refers to tccom000");
    ASSERT_NE(q, nullptr) << all_errors();
    // The table list starts with the table named last in FROM. The matrix check at the end of this
    // test relies on the same order when it takes b first and then a.
    QpcRefTable *com = q->query->tables;
    ASSERT_STREQ(com->alias, "tccom000");
    EXPECT_TRUE(com->flags & TBL_REFERENCED);
    ASSERT_NE(com->refcol, nullptr);
    EXPECT_STREQ(com->refcol->column->name, "tccom000.numb");
    QpPredicate *p = pred(q->query->where);
    // This is the mode a reference gets when the query names none; the next query asks for another
    // one with unref skip.
    EXPECT_EQ(p->oper, QP_REF_SETUNREF);
    EXPECT_EQ(p->left->col, com->refcol);
    // An explicit reference to a named index column, with its mode.
    SqlQuery *e = parse("select item from tcitm000, tccom000 where 5 refers to tccom000.numb unref skip");
    ASSERT_NE(e, nullptr) << all_errors();
    EXPECT_EQ(pred(e->query->where)->oper, QP_REF_SKIP);
    // A reference makes the target depend on the referring table.
    SqlQuery *d = parse("select a.nama, b.nama from tccom000 a, tccom000 b where a.numb refers to b");
    ASSERT_NE(d, nullptr) << all_errors();
    ASSERT_NE(d->matrix, nullptr);
    QpcRefTable *b = d->query->tables, *a = b->next;
    // The matrix is stored row by row with n cells to a row. The row is the dependent table b, the
    // column the table a it has to wait for.
    EXPECT_EQ(d->matrix->cells[b->matrix_index * d->matrix->n + a->matrix_index], 4);
}

TEST_F(Tree, CompanySelectionAndHostVariableClass)
{
    SqlQuery *q = parse("select nama from tccom000 where _compnr = 5 and nama = :v");
    ASSERT_NE(q, nullptr) << all_errors();
    QpPredicate *p = pred(q->query->where);
    // A condition on _compnr is no ordinary column comparison. It gets its own operator and
    // operand kinds, and the table is marked as having its company specified.
    EXPECT_EQ(p->oper, QP_COMPNR);
    EXPECT_EQ(p->left->kind, QPC_COMPNR_TBL);
    EXPECT_EQ(p->right->kind, QP_COMPNR_OPER);
    EXPECT_TRUE(q->query->tables->flags & TBL_COMPNR_SPEC);
    // The host variable compared with a string column expects a string.
    ASSERT_NE(q->hostvars, nullptr);
    EXPECT_EQ(q->hostvars->expected, 2);
}

TEST_F(Tree, CostsOfTables)
{
    struct CostCase {
        const char *where;
        int cost;
    };
    // Lower is cheaper, and 6 is a full scan. In an AND one condition that fits an index is
    // enough, so the cost stays 3. In an OR the rows with amnt = 1.5 must be found too, which no
    // index helps with, so it is 6. A host variable counts as a known value even before it is
    // bound.
    const CostCase cases[] = {
        {"numb = 5", 3},                 // unique index 1
        {"numb <> 5", 6},                // cannot use the index
        {"numb in (1, 2)", 6},
        {"stat = tcstat.open", 5},       // part of index 3
        {"amnt = 1.5", 6},               // no index
        {"nama = 'x'", 6},
        {"comb = {1, 'x'}", 3},          // its first part is the unique index 1
        {"numb + 1 = 5", 6},
        {"numb = 5 and amnt = 1.5", 3},
        {"numb = 5 or amnt = 1.5", 6},
        {"numb = :v", 3},
    };
    for (const CostCase &c : cases) {
        SqlQuery *q = parse(std::string("select nama from tccom000 where ") + c.where);
        ASSERT_NE(q, nullptr) << c.where << all_errors();
        // The cost depends on the parsed conditions alone, so no execution is needed.
        EXPECT_EQ(calc_table_cost(q->query->tables, q->query), c.cost) << c.where;
        sql_close(q);
    }
    // A join condition costs 8 until the other table is available.
    SqlQuery *j = parse("select item from tcitm000, tccom000 where tcitm000.comp = tccom000.numb");
    ASSERT_NE(j, nullptr) << all_errors();
    QpcRefTable *itm = nullptr, *com = nullptr;
    for (QpcRefTable *t = j->query->tables; t; t = t->next) (std::string(t->alias) == "tcitm000" ? itm : com) = t;
    ASSERT_TRUE(itm && com);
    EXPECT_EQ(calc_table_cost(itm, j->query), 8);
    // Set by hand to stand for a table the planner has already placed. The value of tccom000.numb
    // is then known, and the cost of tcitm000 falls from 8 to 4.
    com->flags |= TBL_PLACED;
    EXPECT_EQ(calc_table_cost(itm, j->query), 4);   // index 2 on comp, duplicates
}

TEST_F(Tree, AccessModes)
{
    DdTable *t = ddtable("tccom000");
    ASSERT_NE(t, nullptr);
    DdColumn *numb = ddcolumn("tccom000.numb"), *nama = ddcolumn("tccom000.nama"), *stat = ddcolumn("tccom000.stat");
    DdColumn *ix2 = ddcolumn_by_ddtable(t, "_index2"), *amnt = ddcolumn("tccom000.amnt");
    struct ModeCase {
        std::vector<DdColumn *> cols;
        int mode, count, index;
    };
    // Modes 1 to 4 use an index and 5 is the full scan. The index number is also set for a scan,
    // so only the mode tells whether an index is of use.
    const ModeCase cases[] = {
        {{numb}, 1, 1, 1},            // unique key, whole
        {{numb, nama}, 1, 2, 1},      // the unique key matches first
        {{stat}, 3, 1, 3},            // leading part of index 3
        {{stat, amnt}, 4, 1, 3},      // only a part of the columns matched
        {{ix2}, 2, 2, 2},             // "_index2" chooses index 2 directly
        {{amnt}, 5, 0, 1},            // full scan
    };
    for (const ModeCase &c : cases) {
        std::vector<DdColumn *> list = c.cols;
        // The column list has no count; key_for_cols and fts_on_columns find its end by the
        // closing null.
        list.push_back(nullptr);
        int mode = 0, count = 0, index = 0;
        key_for_cols(t, list.data(), &mode, &count, &index);
        EXPECT_EQ(mode, c.mode) << c.cols[0]->name;
        EXPECT_EQ(count, c.count) << c.cols[0]->name;
        EXPECT_EQ(index, c.index) << c.cols[0]->name;
        EXPECT_EQ(fts_on_columns(t, list.data()), c.mode == 5 ? 1 : 0);
    }
    EXPECT_EQ(map_mode_to_cost(1), 3);
    EXPECT_EQ(map_mode_to_cost(2), 4);
    EXPECT_EQ(map_mode_to_cost(4), 5);
    EXPECT_EQ(map_mode_to_cost(5), 6);
    testing::internal::CaptureStderr();
    // An unknown mode is reported on stderr and gets 8, more than a full scan, so it cannot look
    // attractive to the planner.
    EXPECT_EQ(map_mode_to_cost(9), 8);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("Illegal condition at"), std::string::npos);
}

TEST(QueryList, IterationSurvivesInsertAndDelete)
{
    QpList *l = nullptr;
    ASSERT_EQ(createList(&l, 0), 0);
    int a = 1, b = 2, c = 3;
    insertList(l, &a);
    insertList(l, &b);
    insertList(l, &c);   // c b a
    EXPECT_EQ(firstList(l), &c);
    EXPECT_EQ(nextList(l), &b);
    // The element returned last is removed and the iteration goes on behind it. A second delete
    // has no current element until nextList or firstList has returned another one.
    EXPECT_EQ(deleteCurList(l), 0);   // removes b
    EXPECT_EQ(deleteCurList(l), -1);  // nothing returned since
    EXPECT_EQ(nextList(l), &a);
    EXPECT_EQ(nextList(l), nullptr);
    EXPECT_EQ(firstList(l), &c);
    EXPECT_EQ(nextList(l), &a);
    // The list holds addresses only; the integers are local variables of the test. destroyList
    // takes the address of the pointer so that it can set it to null.
    destroyList(&l);
    EXPECT_EQ(l, nullptr);
}

TEST(OperatorCodes, NamesAndClauses)
{
    // The first parse registers the codes.
    sql_parse("select", 0, SQL_CHECK);
    EXPECT_STREQ(oper_name(1), "=");
    EXPECT_STREQ(oper_name(22), "NOT_INRANGE");
    EXPECT_STREQ(oper_name(211), "AllowedCompnrs");
    // An operator can be valid in one clause only: code 15 belongs to WHERE and not to HAVING,
    // code 42 the other way round.
    EXPECT_EQ(qp_where_oper(15), 1);
    EXPECT_EQ(qp_having_oper(15), 0);
    EXPECT_EQ(qp_having_oper(42), 1);
    EXPECT_EQ(qp_where_oper(42), 0);
    testing::internal::CaptureStderr();
    // Codes that are not registered give null or 0 and a message on stderr. The expected messages
    // contain the position of each check inside qp_oper, so moving those checks changes what has
    // to be expected here.
    EXPECT_EQ(oper_name(19), nullptr);
    EXPECT_EQ(oper_flags(300), 0);
    std::string out = testing::internal::GetCapturedStderr();
    EXPECT_NE(out.find("Illegal condition at lib/qp/qp_oper:205"), std::string::npos) << out;
    EXPECT_NE(out.find("Illegal condition at lib/qp/qp_oper:216"), std::string::npos) << out;
}

}  // namespace
