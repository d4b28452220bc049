// Expression evaluation: a table of conditions over literal operands (NULL
// in every comparison, padded texts, arithmetic, digit rounding, ranges,
// LIKE, sets, company texts), the arithmetic results themselves, the
// workspace bound, combined columns, HAVING lists and AVG.
#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "lib/qp/qp_conv.h"
#include "lib/qp/qp_expr.h"
#include "lib/qp/qp_rds.h"
#include "lib/qpd/qpd.h"

namespace {

// Operands and nodes of one test live here until the test ends.
struct Arena {
    // Deques, not vectors: operands, predicates and nodes point at each other, and a deque leaves
    // its elements in place when more are added at the end.
    std::deque<QpOperand> ops;
    std::deque<QpDoubleValue> dbls;
    std::deque<QpSubExpr> subs;
    std::deque<QpPredicate> preds;
    std::deque<QpExprNode> nodes;
    std::deque<std::string> texts;
    std::deque<QpOperandList> lists;

    // The new operand starts zeroed, so members that a helper does not set are null or 0.
    QpOperand *op(int kind)
    {
        ops.emplace_back();
        ops.back().kind = kind;
        return &ops.back();
    }
    // The operand points into the stored string. A short text lives inside the string object
    // itself, so this also relies on the deque never moving it.
    QpOperand *S(const char *t)
    {
        texts.emplace_back(t);
        QpOperand *o = op(QP_STRING);
        o->sval = texts.back().data();
        return o;
    }
    QpOperand *L(int32_t v)
    {
        QpOperand *o = op(QP_LONG);
        o->lval = v;
        return o;
    }
    // The default of -1 is stored as 0xFF in the one-byte field, which means "not given" and is
    // taken as 6 digits.
    QpOperand *D(double v, int digits = -1)
    {
        dbls.push_back({static_cast<uint8_t>(digits), 1, v});
        QpOperand *o = op(QP_DOUBLE);
        o->dval = &dbls.back();
        return o;
    }
    QpOperand *N() { return op(QP_NULLVALUE); }
    // The right operand may be null, as for QP_PAREN, which has only a left one.
    QpOperand *Sub(int oper, QpOperand *l, QpOperand *r)
    {
        subs.push_back({oper, l, r, nullptr, nullptr, 0});
        QpOperand *o = op(QP_SUBEXPR);
        o->sub = &subs.back();
        return o;
    }
    // The operand only borrows the set; the test that opened it closes it, after the last
    // evaluation.
    QpOperand *Set(Rds *set)
    {
        QpOperand *o = op(QP_SET);
        o->set = set;
        return o;
    }
    // Chains the parts in the order given. The tail pointer starts at the operand's own list head
    // and then moves to each new link's next, so the first part needs no special case.
    QpOperand *Comb(std::initializer_list<QpOperand *> parts)
    {
        QpOperand *o = op(QPC_COMBINED);
        QpOperandList **tail = &o->list;
        for (QpOperand *p : parts) {
            lists.push_back({nullptr, p});
            *tail = &lists.back();
            tail = &lists.back().next;
        }
        return o;
    }
    // A leaf's child is a predicate; QP_NODE_LEAF is what tells it apart from a node whose child
    // is another list of nodes. The predicate takes its operator last, a sub-expression takes it
    // first.
    QpExprNode *Leaf(int oper, QpOperand *l, QpOperand *r)
    {
        preds.push_back({l, r, oper});
        nodes.emplace_back();
        QpExprNode *n = &nodes.back();
        n->flags = QP_NODE_LEAF;
        n->child = &preds.back();
        return n;
    }
};

// Rows of a long set hold four bytes, high byte first, so the values are split by hand and do not
// depend on the byte order of the host.
Rds *long_set(std::initializer_list<int32_t> values)
{
    Rds *s = rds_open_set(4, QP_LONG, 0);
    for (int32_t v : values) {
        unsigned char b[4] = {static_cast<unsigned char>(static_cast<uint32_t>(v) >> 24),
                              static_cast<unsigned char>(static_cast<uint32_t>(v) >> 16),
                              static_cast<unsigned char>(static_cast<uint32_t>(v) >> 8),
                              static_cast<unsigned char>(v)};
        rds_put_unique(s, b);
    }
    return s;
}

// Rows have a fixed size without a terminator: a shorter text is filled up with blanks, a longer
// one is cut. In a set of size 4, "AB" is stored as "AB" and two blanks.
Rds *text_set(int size, std::initializer_list<const char *> values)
{
    Rds *s = rds_open_set(size, QP_STRING, 0);
    for (const char *v : values) {
        std::string row(static_cast<size_t>(size), ' ');
        std::memcpy(row.data(), v, std::min(std::strlen(v), static_cast<size_t>(size)));
        rds_put_unique(s, reinterpret_cast<const unsigned char *>(row.data()));
    }
    return s;
}

// One condition and its expected answer. Note the sense: evaluate_expr gives 0 for a condition
// that holds, whereas do_compare, tested further down, gives 1.
struct CondCase {
    const char *what;
    int oper;
    QpOperand *left;
    QpOperand *right;
    int want;   // 0 holds, 1 does not, -1 error
};

TEST(QpExprCondition, TableOfCases)
{
    Arena a;
    Rds *longs = long_set({100, 250, 7});
    Rds *texts = text_set(4, {"AB", "CDEF"});
    Rds *narrow = text_set(1, {"A"});
    Rds *doubles = rds_open_set(8, QP_DOUBLE, 0);
    // Stored as raw host bytes. The lookup of 1.254 at 2 digits must find this 1.25, so membership
    // of doubles goes by precision and not by equal bytes.
    double d = 1.25;
    unsigned char db[8];
    std::memcpy(db, &d, 8);
    rds_put_unique(doubles, db);
    const int rel[] = {QP_EQ, QP_NE, QP_GT, QP_GE, QP_LT, QP_LE};

    // When two doubles meet, the smaller precision decides, whichever side it is on: 1.004 at 2
    // digits equals 1.0 at 6. A long counts as 6 digits, so against a double of 9 digits 1.0000004
    // equals 1 and 1.000004 does not. NULL makes a condition and its negated form both fail, which
    // is why LIKE and NOT LIKE, IN and NOT IN, and both forms of BETWEEN expect 1.
    std::vector<CondCase> cases = {
        {"AB = AB padded", QP_EQ, a.S("AB"), a.S("AB   "), 0},
        {"AB padded = AB", QP_EQ, a.S("AB   "), a.S("AB"), 0},
        {"AB <> AB padded", QP_NE, a.S("AB"), a.S("AB   "), 1},
        {"AB < ABC", QP_LT, a.S("AB"), a.S("ABC"), 0},
        {"AB >= AB padded", QP_GE, a.S("AB"), a.S("AB "), 0},
        {"3 < 5", QP_LT, a.L(3), a.L(5), 0},
        {"-5 < 3", QP_LT, a.L(-5), a.L(3), 0},
        {"7/2 = 3.5", QP_EQ, a.Sub(QP_DIV, a.L(7), a.L(2)), a.D(3.5, 2), 0},
        {"7\\2 = 1", QP_EQ, a.Sub(QP_MOD, a.L(7), a.L(2)), a.L(1), 0},
        {"7\\0 errs", QP_EQ, a.Sub(QP_MOD, a.L(7), a.L(0)), a.L(1), -1},
        {"7/0 errs", QP_EQ, a.Sub(QP_DIV, a.L(7), a.L(0)), a.L(1), -1},
        {"7.9\\0.5 errs (divisor truncates to 0)", QP_EQ, a.Sub(QP_MOD, a.D(7.9), a.D(0.5)), a.L(1), -1},
        {"1.004 = 1.0 at 2 digits", QP_EQ, a.D(1.004, 2), a.D(1.0, 6), 0},
        {"1.0 = 1.004 at 2 digits", QP_EQ, a.D(1.0, 6), a.D(1.004, 2), 0},
        {"1.004 > 1.0 at 3 digits", QP_GT, a.D(1.004, 3), a.D(1.0, 3), 0},
        {"long vs double: 6 digits", QP_EQ, a.L(1), a.D(1.0000004, 9), 0},
        {"long vs double: 7th digit", QP_LT, a.L(1), a.D(1.000004, 9), 0},
        {"text vs number errs", QP_EQ, a.S("1"), a.L(1), -1},
        {"number vs text errs", QP_EQ, a.L(1), a.S("1"), -1},
        {"BETWEEN 3 and 5", QP_BETWEEN, a.L(4), a.Sub(QP_RNG, a.L(3), a.L(5)), 0},
        {"BETWEEN bounds inclusive", QP_BETWEEN, a.L(5), a.Sub(QP_RNG, a.L(3), a.L(5)), 0},
        {"BETWEEN 5 and 3 never", QP_BETWEEN, a.L(4), a.Sub(QP_RNG, a.L(5), a.L(3)), 1},
        {"BETWEEN 5 and 3 never (at 5)", QP_BETWEEN, a.L(5), a.Sub(QP_RNG, a.L(5), a.L(3)), 1},
        {"NOT BETWEEN 5 and 3 always", QP_NOT_BETWEEN, a.L(4), a.Sub(QP_RNG, a.L(5), a.L(3)), 0},
        {"NOT BETWEEN 5 and 3 always (at 3)", QP_NOT_BETWEEN, a.L(3), a.Sub(QP_RNG, a.L(5), a.L(3)), 0},
        {"NOT BETWEEN 3 and 5 inside", QP_NOT_BETWEEN, a.L(4), a.Sub(QP_RNG, a.L(3), a.L(5)), 1},
        {"BETWEEN NULL", QP_BETWEEN, a.N(), a.Sub(QP_RNG, a.L(3), a.L(5)), 1},
        {"NOT BETWEEN NULL", QP_NOT_BETWEEN, a.N(), a.Sub(QP_RNG, a.L(3), a.L(5)), 1},
        {"BETWEEN without range", QP_BETWEEN, a.L(4), a.L(5), -1},
        {"LIKE matches", QP_LIKE, a.S("xabc"), a.S("ab"), 0},
        {"LIKE anchored", QP_LIKE, a.S("xab"), a.S("^ab"), 1},
        {"NOT LIKE", QP_NOT_LIKE, a.S("xab"), a.S("^ab"), 0},
        {"LIKE uncompilable errs", QP_LIKE, a.S("abc"), a.S("[abc"), -1},
        {"NOT LIKE uncompilable errs", QP_NOT_LIKE, a.S("abc"), a.S("(a"), -1},
        {"LIKE NULL", QP_LIKE, a.N(), a.S("a"), 1},
        {"NOT LIKE NULL", QP_NOT_LIKE, a.S("a"), a.N(), 1},
        {"LIKE on a number errs", QP_LIKE, a.L(1), a.S("1"), -1},
        {"IN long set", QP_IN, a.L(250), a.Set(longs), 0},
        {"NOT IN long set", QP_NOT_IN, a.L(251), a.Set(longs), 0},
        {"IN misses", QP_IN, a.L(251), a.Set(longs), 1},
        {"NULL not IN", QP_IN, a.N(), a.Set(longs), 1},
        {"NULL not NOT IN", QP_NOT_IN, a.N(), a.Set(longs), 1},
        {"AB IN padded text set", QP_IN, a.S("AB"), a.Set(texts), 0},
        {"AB padded IN text set", QP_IN, a.S("AB  "), a.Set(texts), 0},
        {"A not IN text set", QP_IN, a.S("A"), a.Set(texts), 1},
        {"AB longer than row size 1", QP_IN, a.S("AB"), a.Set(narrow), 1},
        {"A IN row size 1", QP_IN, a.S("A"), a.Set(narrow), 0},
        // A value's trailing blanks do not count against the row size.
        {"A padded beyond row size 1 IN", QP_IN, a.S("A    "), a.Set(narrow), 0},
        {"AB padded beyond row size 1 not IN", QP_IN, a.S("AB   "), a.Set(narrow), 1},
        {"CDEF padded beyond row size 4 IN", QP_IN, a.S("CDEF  "), a.Set(texts), 0},
        {"CDEF padded NOT IN misses", QP_NOT_IN, a.S("CDEF  "), a.Set(texts), 1},
        {"double IN double set", QP_IN, a.D(1.254, 2), a.Set(doubles), 0},
        {"IN non-set errs", QP_IN, a.L(1), a.L(1), -1},
        {"compnr text holds", QP_COMPNR_CHK, a.L(100), nullptr, 0},
    };
    // A company check against the text "000,100,250" and against a bad one.
    QpOperand *companies = a.op(QP_COMPNR_OPER);
    // The operand to check against hangs below a QP_COMPNR_OPER operand as its inner; text, long
    // and set are each tried in that place.
    companies->inner = a.S("000,100,250");
    // Completes the last row of the table, which was written with a null right side. This has to
    // happen before the next push_back, while back() is still that row.
    cases.back().right = companies;
    cases.push_back({"compnr text misses", QP_COMPNR_CHK, a.L(101), companies, 1});
    QpOperand *bad = a.op(QP_COMPNR_OPER);
    // The second company number has one digit instead of three, which makes the text an error even
    // though 000, the value looked for, stands in front of it.
    bad->inner = a.S("000,1");
    cases.push_back({"compnr bad text errs", QP_COMPNR_CHK, a.L(0), bad, -1});
    QpOperand *one = a.op(QP_COMPNR_OPER);
    one->inner = a.L(7);
    cases.push_back({"compnr long", QP_COMPNR_CHK, a.L(7), one, 0});
    QpOperand *set = a.op(QP_COMPNR_OPER);
    set->inner = a.Set(longs);
    cases.push_back({"compnr set", QP_COMPNR_CHK, a.L(7), set, 0});
    // NULL on either side of every relational operator, "<>" included.
    for (int op : rel) {
        // Four rows for each of the six operators. In the last one 1 + NULL is itself NULL, so it
        // must behave like a plain NULL and not raise an error.
        cases.push_back({"NULL left", op, a.N(), a.L(1), 1});
        cases.push_back({"NULL right", op, a.S("x"), a.N(), 1});
        cases.push_back({"NULL both", op, a.N(), a.N(), 1});
        cases.push_back({"NULL arithmetic", op, a.Sub(QP_ADD, a.L(1), a.N()), a.L(1), 1});
    }

    for (const CondCase &c : cases)
        EXPECT_EQ(evaluate_expr(a.Leaf(c.oper, c.left, c.right)), c.want) << c.what << " (" << c.oper << ")";
    // Operands in the arena still point to the sets, so they are closed only after the loop.
    rds_close(longs);
    rds_close(texts);
    rds_close(narrow);
    rds_close(doubles);
}

// Arithmetic: what kind and value each operator yields.
TEST(QpExprArith, KindsAndValues)
{
    Arena a;
    alignas(8) char buf[256];
    struct Case {
        const char *what;
        QpOperand *expr;
        int kind;
        double value;
        int digits;
    };
    const Case cases[] = {
        {"7/2", a.Sub(QP_DIV, a.L(7), a.L(2)), QP_DOUBLE, 3.5, 6},
        {"7\\2", a.Sub(QP_MOD, a.L(7), a.L(2)), QP_LONG, 1, 0},
        {"-7\\2", a.Sub(QP_MOD, a.L(-7), a.L(2)), QP_LONG, -1, 0},
        {"min\\-1", a.Sub(QP_MOD, a.L(INT32_MIN), a.L(-1)), QP_LONG, 0, 0},
        {"max+1 wraps", a.Sub(QP_ADD, a.L(INT32_MAX), a.L(1)), QP_LONG, INT32_MIN, 0},
        {"min-1 wraps", a.Sub(QP_SUB, a.L(INT32_MIN), a.L(1)), QP_LONG, INT32_MAX, 0},
        {"65536*65536 wraps", a.Sub(QP_MUL, a.L(65536), a.L(65536)), QP_LONG, 0, 0},
        {"2*3", a.Sub(QP_MUL, a.L(2), a.L(3)), QP_LONG, 6, 0},
        {"1.5+1 takes 2 digits", a.Sub(QP_ADD, a.D(1.5, 2), a.L(1)), QP_DOUBLE, 2.5, 2},
        {"7.9\\2.2 truncates", a.Sub(QP_MOD, a.D(7.9), a.D(2.2)), QP_DOUBLE, 1, 6},
        {"(3)", a.Sub(QP_PAREN, a.L(3), nullptr), QP_LONG, 3, 0},
        {"NULL*2", a.Sub(QP_MUL, a.N(), a.L(2)), QP_NULLVALUE, 0, 0},
    };
    for (const Case &c : cases) {
        QpWorkspace ws;
        // Each case starts with an empty workspace, so results of earlier cases take no room from
        // it.
        qp_ws_init(&ws, buf, sizeof buf);
        QpOperand r{};
        ASSERT_EQ(eval_operand(&r, c.expr, &ws), 0) << c.what;
        ASSERT_EQ(r.kind, c.kind) << c.what;
        if (r.kind == QP_LONG) EXPECT_EQ(r.lval, static_cast<int32_t>(c.value)) << c.what;
        if (r.kind == QP_DOUBLE) {
            EXPECT_DOUBLE_EQ(r.dval->value, c.value) << c.what;
            EXPECT_EQ(qp_digits_of(r.dval), c.digits) << c.what;
            EXPECT_EQ(r.dval->rounding, 1) << c.what;
            // Doubles are placed in the workspace at multiples of 8, whatever was put there
            // before.
            EXPECT_EQ(reinterpret_cast<uintptr_t>(r.dval) % 8, 0u) << c.what;
        }
    }
}

TEST(QpExprArith, ConcatenationStaysInTheWorkspace)
{
    Arena a;
    // Sixteen bytes hold "abcdef" with its terminator, and the small size makes the bound easy to
    // reach below.
    alignas(8) char buf[16];
    QpWorkspace ws;
    qp_ws_init(&ws, buf, sizeof buf);
    QpOperand r{};
    ASSERT_EQ(eval_operand(&r, a.Sub(QP_CAT, a.S("abc"), a.S("def")), &ws), 0);
    ASSERT_EQ(r.kind, QP_STRING);
    EXPECT_STREQ(r.sval, "abcdef");
    // Ten more bytes do not fit into what is left: an error, nothing written
    // past the end.
    qp_ws_init(&ws, buf, 10);
    // The joined text has 10 characters and needs an eleventh byte for its terminator, one more
    // than the workspace was given.
    EXPECT_EQ(eval_operand(&r, a.Sub(QP_CAT, a.S("abcde"), a.S("fghij")), &ws), -1);
    qp_ws_init(&ws, buf, sizeof buf);
    // Joining with NULL succeeds and yields NULL; joining with a number, two lines on, is an
    // error.
    EXPECT_EQ(eval_operand(&r, a.Sub(QP_CAT, a.S("a"), a.N()), &ws), 0);
    EXPECT_EQ(r.kind, QP_NULLVALUE);
    EXPECT_EQ(eval_operand(&r, a.Sub(QP_CAT, a.S("a"), a.L(1)), &ws), -1);
    // A range is no value of its own and has meaning only as the right side of BETWEEN.
    EXPECT_EQ(eval_operand(&r, a.Sub(QP_RNG, a.L(1), a.L(2)), &ws), -1);
}

TEST(QpExprArith, ConstantSubExpressions)
{
    Arena a;
    // The check descends into nested sub-expressions and looks at kinds only: multiplying a double
    // by a text still counts as constant here.
    EXPECT_TRUE(is_constant_oper(a.Sub(QP_ADD, a.L(1), a.Sub(QP_MUL, a.D(2), a.S("x")))));
    // NULL does not count as a constant, nor does a host variable, whose value is only known when
    // the query runs.
    EXPECT_FALSE(is_constant_oper(a.Sub(QP_ADD, a.L(1), a.N())));
    EXPECT_FALSE(is_constant_oper(a.Sub(QP_RNG, a.L(1), a.L(2))));
    EXPECT_FALSE(is_constant_oper(a.Sub(QP_ADD, a.L(1), a.op(QPC_HOSTVAR))));
    // QP_OR is no arithmetic operator, and the answer must be false even though both operands are
    // null.
    QpSubExpr odd{QP_OR, nullptr, nullptr, nullptr, nullptr, 0};
    EXPECT_FALSE(is_constant_expr(&odd));
}

TEST(QpExprCompare, PartsAndLengths)
{
    Arena a;
    // The result is an order, -1, 0 or 1, and longs are ordered by value: 2 comes before 10, which
    // a comparison as text would reverse.
    EXPECT_EQ(do_compare_part(a.S("AB"), a.S("AB   ")), 0);
    EXPECT_EQ(do_compare_part(a.S("AC"), a.S("AB")), 1);
    EXPECT_EQ(do_compare_part(a.L(2), a.L(10)), -1);
    // A kind that cannot be ordered is not "equal".
    EXPECT_EQ(do_compare_part(a.N(), a.L(1)), QP_CMP_BAD);
    EXPECT_EQ(do_compare_part(a.op(QP_SET), a.L(1)), QP_CMP_BAD);
    EXPECT_EQ(do_compare_part(a.L(1), a.S("1")), QP_CMP_BAD);
    // Over n bytes: "ABC" and "ABD" agree in two, and a shorter text is
    // padded, not read past its end.
    EXPECT_EQ(qp_strcmp_len("ABC", "ABD", 2), 0);
    EXPECT_EQ(qp_strcmp_len("ABC", "ABD", 3), -1);
    // Over 4 bytes the short text, filled up with blanks, equals "AB" and two blanks. The fifth
    // byte then sets a blank against X, and a blank sorts lower, giving -1.
    EXPECT_EQ(qp_strcmp_len("AB", "AB  X", 4), 0);
    EXPECT_EQ(qp_strcmp_len("AB", "AB  X", 5), -1);
    // The length may exceed both texts; the missing characters count as blanks.
    EXPECT_EQ(do_compare_len(a.S("AB"), a.S("AB "), 30), 0);
    EXPECT_EQ(do_compare_len(a.S("AB"), a.L(1), 30), QP_CMP_BAD);
    // Negated order.
    EXPECT_EQ(do_compare(a.L(1), a.L(2), QP_GT, 1), 1);
    // An operator that does not compare is an error, -1, and not a plain "no".
    EXPECT_EQ(do_compare(a.L(1), a.L(2), QP_OR, 0), -1);
}

TEST(QpExprCompare, CombinedColumnsPartByPart)
{
    Arena a;
    // Here 1 means the comparison holds, 0 that it does not and -1 an error. With equal first
    // parts the second decides: (2,1) is not >= (2,3). A NULL part keeps the whole key from being
    // equal, without an error.
    struct Case {
        int oper;
        QpOperand *l, *r;
        int want;
    } cases[] = {
        {QP_EQ, a.Comb({a.L(1), a.S("A")}), a.Comb({a.L(1), a.S("A ")}), 1},
        {QP_EQ, a.Comb({a.L(1), a.S("A")}), a.Comb({a.L(1), a.S("B")}), 0},
        {QP_CGE, a.Comb({a.L(2), a.L(3)}), a.Comb({a.L(2), a.L(3)}), 1},
        {QP_CGE, a.Comb({a.L(2), a.L(1)}), a.Comb({a.L(2), a.L(3)}), 0},
        {QP_CGT, a.Comb({a.L(3), a.L(4)}), a.Comb({a.L(2), a.L(3)}), 1},
        {QP_CLE, a.Comb({a.L(1), a.L(3)}), a.Comb({a.L(2), a.L(3)}), 1},
        {QP_EQ, a.Comb({a.L(1), a.N()}), a.Comb({a.L(1), a.L(2)}), 0},
        // A key of one part against a plain value is that part's compare;
        // of more parts it is an error.
        {QP_EQ, a.Comb({a.L(1)}), a.L(1), 1},
        {QP_CGT, a.L(2), a.Comb({a.L(1)}), 1},
        {QP_EQ, a.Comb({a.L(1)}), a.L(2), 0},
        {QP_EQ, a.Comb({a.L(1), a.L(2)}), a.L(1), -1},
    };
    for (const Case &c : cases) EXPECT_EQ(do_compare(c.l, c.r, c.oper, 0), c.want) << c.oper;
}

TEST(QpExprCompnr, CompanyListTexts)
{
    // Answers are 0 for found, 1 for not found and -1 for a malformed text. Each number has
    // exactly three digits, with a comma between numbers. An empty text is well formed and holds
    // no company, and a repeated number does no harm. In "100," the trailing comma is an error
    // although 100 has already matched.
    struct Case {
        const char *companies;
        int value;
        int want;
    } cases[] = {
        {"000,100,250", 0, 0}, {"000,100,250", 250, 0}, {"000,100,250", 99, 1}, {"001,001", 1, 0},
        {"", 1, 1},           {"000,1", 5, -1},       {"000;100", 100, -1},  {"00a", 0, -1},
        {"100,", 100, -1},     {"1000", 100, -1},
    };
    for (const Case &c : cases) EXPECT_EQ(compare_compnr(c.companies, c.value), c.want) << c.companies << " " << c.value;
}

TEST(QpExprSet, UnknownKindIsNotFound)
{
    Arena a;
    Rds *s = long_set({1});
    // oper_in_set has its own scale: 1 found, 0 not found, -1 for a kind that cannot be looked up.
    EXPECT_EQ(oper_in_set(s, a.op(QP_SET)), -1);
    EXPECT_EQ(oper_in_set(s, a.N()), -1);
    // A text looked up in a set of longs is simply not found, while the double 1.0 on the next
    // line does match the long 1.
    EXPECT_EQ(oper_in_set(s, a.S("1")), 0);
    EXPECT_EQ(oper_in_set(s, a.D(1.0)), 1);
    // The -1 of the lookup must reach the caller as an error and not be taken for "not in the
    // set".
    EXPECT_EQ(evaluate_expr(a.Leaf(QP_IN, a.op(QP_SET), a.Set(s))), -1);
    rds_close(s);
}

TEST(QpExprHaving, AndOrLists)
{
    Arena a;
    // AND of (1 = 1) and (2 > 1); OR of (1 = 2) and the AND list.
    QpExprNode *t1 = a.Leaf(QP_EQ, a.L(1), a.L(1));
    QpExprNode *t2 = a.Leaf(QP_GT, a.L(2), a.L(1));
    QpExprNode *f1 = a.Leaf(QP_EQ, a.L(1), a.L(2));
    QpExprNode *err = a.Leaf(QP_LIKE, a.S("x"), a.S("[x"));
    // The AND or OR flag is added to the leaf flag, so a node says both what it is and how its
    // list is joined.
    t1->flags |= QP_NODE_AND;
    t2->flags |= QP_NODE_AND;
    t1->next = t2;
    EXPECT_EQ(eval_having_expr(t1), 0);
    a.nodes.emplace_back();
    // This node has no leaf flag: its child is the head of a list of nodes, which is evaluated as
    // a bracketed condition.
    QpExprNode *nested = &a.nodes.back();
    nested->flags = QP_NODE_OR;
    nested->child = t1;
    f1->flags |= QP_NODE_OR;
    f1->next = nested;
    // 1 = 2 fails, so the OR goes on to the nested AND list, which holds.
    EXPECT_EQ(eval_having_expr(f1), 0);
    // The third condition, 1 = 3, is false and breaks the AND list. The nested node shares that
    // list, so the OR changes from holding to failing as well.
    t2->next = a.Leaf(QP_EQ, a.L(1), a.L(3));
    t2->next->flags |= QP_NODE_AND;
    EXPECT_EQ(eval_having_expr(t1), 1);
    EXPECT_EQ(eval_having_expr(f1), 1);
    // An error after a false member of an OR must come out as -1; it is not treated as one more
    // condition that fails.
    f1->next = err;
    EXPECT_EQ(eval_having_expr(f1), -1);
}

TEST(QpExprHaving, AverageDividesInTheColumnType)
{
    // The row takes 20 bytes: a long at 0, a double at 4, the divisor at 12 and a text at 16. The
    // double is not at a multiple of 8, so it is read back with memcpy.
    const RdsColumn cols[] = {
        {.type = RDS_LONG, .size = 4, .offset = 0, .dept = 1},
        {.type = RDS_DOUBLE, .size = 8, .offset = 4, .dept = 1},
        {.type = RDS_LONG, .size = 4, .offset = 12, .dept = 1},
        {.type = RDS_STRING, .size = 4, .offset = 16, .dept = 1},
    };
    Rds *r = rds_open(20, 20, 4, cols, 0, 0);
    ASSERT_NE(r, nullptr);
    unsigned char row[20] = {};
    long_to_rdscol(&r->columns[0], row, 7);
    double_to_rdscol(&r->columns[1], row, 7.0);
    long_to_rdscol(&r->columns[2], row, 2);
    // Lists the columns to average, ended by -1. The call divides them in place by the value in
    // column 2, overwriting the sums in the row.
    const int16_t avg[] = {0, 1, -1};
    ASSERT_EQ(count_avg(r, avg, 2, row), 0);
    // Longs are stored with the high byte first, so the small result shows up in the last of the
    // four bytes.
    EXPECT_EQ(row[3], 3);   // 7 / 2 as integers
    double d;
    std::memcpy(&d, row + 4, 8);
    EXPECT_DOUBLE_EQ(d, 3.5);
    const int16_t text[] = {3, -1};
    // A text column cannot be averaged. The call after it names divisor column 9 in a row of four
    // columns, which is refused too.
    EXPECT_EQ(count_avg(r, text, 2, row), -1);
    EXPECT_EQ(count_avg(r, avg, 9, row), -1);
    rds_close(r);
}

TEST(QpExprCondition, UnknownOperatorIsAnError)
{
    Arena a;
    // Set operator, null node and unknown operand kind all have to end in -1, so that none of them
    // passes for a condition that is merely false.
    EXPECT_EQ(evaluate_expr(a.Leaf(QP_UNION, a.L(1), a.L(1))), -1);
    EXPECT_EQ(evaluate_expr(nullptr), -1);
    QpOperand *unknown = a.op(200);
    EXPECT_EQ(evaluate_expr(a.Leaf(QP_EQ, unknown, a.L(1))), -1);
}

// The client's operands: a column of a table's fetched row, host
// variables, and the company-number iteration over a set.
TEST(QpExprClient, ColumnsHostVariablesAndCompanies)
{
    Arena a;
    DdColumn num{}, txt{}, dbl{};
    num.type = DD_LONG;
    num.length = 4;
    num.elements = 1;
    num.offset = 0;
    txt.type = DD_STRING;
    txt.length = 6;
    txt.elements = 1;
    txt.offset = 4;
    dbl.type = DD_DOUBLE;
    dbl.length = 8;
    dbl.elements = 1;
    dbl.offset = 10;
    // The first four bytes are the long 256 (00 00 01 00), followed by "ab" filled with blanks to
    // 6; the double goes in at offset 10.
    unsigned char row[18] = {0, 0, 1, 0, 'a', 'b', ' ', ' ', ' ', ' '};
    double d = 0.125;
    std::memcpy(row + 10, &d, 8);
    QpcRefTable table{};
    table.row_buffer = row;
    QpcCol cn{}, ct{}, cd{};
    cn.table = ct.table = cd.table = &table;
    cn.column = &num;
    ct.column = &txt;
    cd.column = &dbl;
    // Columns are evaluated through their table's row buffer, so the same operand gives another
    // value once that buffer changes.
    auto col = [&](QpcCol *c) {
        QpOperand *o = a.op(QPC_COL);
        o->col = c;
        return o;
    };
    // hn stays zeroed, with no kind set, and stands for a host variable that never received a
    // value.
    QpcHostvar hl{}, hs{}, hn{};
    hl.kind = QP_LONG;
    hl.lval = 256;
    hs.kind = QP_STRING;
    hs.sval = const_cast<char *>("ab");
    auto host = [&](QpcHostvar *h) {
        QpOperand *o = a.op(QPC_HOSTVAR);
        o->hostvar = h;
        return o;
    };
    EXPECT_EQ(evaluate_expr(a.Leaf(QP_EQ, col(&cn), host(&hl))), 0);
    EXPECT_EQ(evaluate_expr(a.Leaf(QP_EQ, col(&ct), host(&hs))), 0);
    EXPECT_EQ(evaluate_expr(a.Leaf(QP_EQ, col(&cd), a.D(0.125, 3))), 0);
    EXPECT_EQ(evaluate_expr(a.Leaf(QP_EQ, col(&cn), host(&hn))), 1);   // unset: NULL
    // Without a fetched row the column has no value to offer: the comparison that held above now
    // fails with 1, and no error is raised.
    table.row_buffer = nullptr;
    EXPECT_EQ(evaluate_expr(a.Leaf(QP_EQ, col(&cn), host(&hl))), 1);

    // Put in as 100 and 7, the companies must be handed out in ascending order, 7 first.
    Rds *set = long_set({100, 7});
    QpOperand *tbl = a.op(QPC_COMPNR_TBL);
    tbl->table = &table;
    QpOperand *companies = a.op(QP_COMPNR_OPER);
    // For QP_COMPNR the set hangs directly on the operand, while QP_COMPNR_CHK above found its set
    // through inner.
    companies->set = set;
    // The iteration reads the set sequentially, so its position has to be put at the start before
    // the first evaluation.
    rds_start_get_seq(set);
    QpExprNode *iter = a.Leaf(QP_COMPNR, tbl, companies);
    // Evaluating this node has a side effect: each call takes the next company from the set and
    // stores it in the table's driver_compnr. The calls give 7, then 100, then 1 for an exhausted
    // set, and the one after that begins again at 7, so the order of these lines matters.
    EXPECT_EQ(evaluate_expr(iter), 0);
    EXPECT_EQ(table.driver_compnr, 7);
    EXPECT_EQ(evaluate_expr(iter), 0);
    EXPECT_EQ(table.driver_compnr, 100);
    EXPECT_EQ(evaluate_expr(iter), 1);
    EXPECT_EQ(evaluate_expr(iter), 0);
    EXPECT_EQ(table.driver_compnr, 7);
    QpOperand *one = a.op(QP_COMPNR_OPER);
    // A single long is taken as the company directly; no set is involved.
    one->inner = a.L(250);
    EXPECT_EQ(evaluate_expr(a.Leaf(QP_COMPNR, tbl, one)), 0);
    EXPECT_EQ(table.driver_compnr, 250);
    // A text is refused here even though it is a good company list for QP_COMPNR_CHK.
    one->inner = a.S("250");
    EXPECT_EQ(evaluate_expr(a.Leaf(QP_COMPNR, tbl, one)), -1);
    rds_close(set);
}

// The callback is a plain function without a context argument, so the messages have to be gathered
// in a variable outside the test.
std::vector<std::string> reports;
void collect_report(int, const char *text) { reports.push_back(text); }

// The query errors say what they refuse.
TEST(QpExprErrors, MessagesOfTheReport)
{
    sql_init_func(SQL_FUNC_ERROR, reinterpret_cast<SqlCallback>(collect_report));
    Arena a;
    QpOperand *bad_set = a.op(QP_COMPNR_OPER);
    bad_set->inner = a.S("000,12");
    struct Case {
        QpExprNode *node;
        const char *message;
    } cases[] = {
        {a.Leaf(QP_EQ, a.Sub(QP_MOD, a.L(7), a.L(0)), a.L(0)), "Modulo 0 in expression"},
        {a.Leaf(QP_EQ, a.Sub(QP_MOD, a.D(7.5), a.D(0.2)), a.L(0)), "Modulo 0 in expression"},
        {a.Leaf(QP_EQ, a.Sub(QP_DIV, a.D(7.5), a.L(0)), a.L(0)), "Divide by 0 in expression"},
        {a.Leaf(QP_IN, a.L(1), a.L(2)), "Incorrect operand2 for IN operator (34)"},
        {a.Leaf(QP_COMPNR_CHK, a.L(1), bad_set), "Incorrect format for a company-number value"},
    };
    for (const Case &c : cases) {
        // Emptied for each case, so that the count below covers this evaluation alone.
        reports.clear();
        EXPECT_EQ(evaluate_expr(c.node), -1) << c.message;
        // Exactly one message is expected: an error passed up through the evaluation must not be
        // reported a second time on the way. The assertion also guards the access to reports[0].
        ASSERT_EQ(reports.size(), 1u) << c.message;
        EXPECT_EQ(reports[0], c.message);
    }
    sql_init_func(SQL_FUNC_ERROR, nullptr);
}

}  // namespace
