// Queries a driver answers from its own rows, served in this process by the
// driver framework over the test driver's layer: full scans and key
// searches with the reads the layer logs, the result-set limit and the
// fetch after a break, input rows, the count without reading rows, refused
// rows passed over, a deadline over slow reads, and random queries against
// SQLite over the same rows.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "lib/al_1/env.h"
#include "lib/al_1/role.h"
#include "lib/al_1/user.h"
#include "lib/al_1/stream.h"
#include "lib/compnr/compnr.h"
#include "lib/dbs/dbs.h"
#include "lib/dbs/dbs_dict.h"
#include "lib/dbs/dbs_log.h"
#include "lib/dbs/dbs_roles.h"
#include "lib/dbs/dbs_session.h"
#include "lib/dbs/tests/dbs_test_dd.h"
#include "lib/qp/qs.h"
#include "lib/qp/tests/qs_oracle.h"
#include "lib/qp/tests/qs_stream.h"
#include "tests/support/vse_root.h"

using namespace qs_oracle;

namespace {

class Level1 : public ::testing::Test {
protected:
    vse_test::VseRoot root;
    std::string log_path = root.path("tmp/calls");
    int32_t session = 0;

    void SetUp() override
    {
        set_vse(root.root().c_str());
        setenv("DBDRV_MEM_LOG", log_path.c_str(), 1);
        dbs_server = &static_server;
        static_server.functions = DriverFunctionTable{};
        static_server.properties = DbsDriverProperties{};
        db_initialize_driver(&static_server);
        static_server.client_float_format = 2;
        compnrSetList(nullptr);
        dbs_create_dd_hash_list();
        qp_define_oper();
        QP_DBG = 0;
        DbRequest r = {};
        std::strcpy(r.session_name, "l1");
        ASSERT_EQ(dbs_attach_session(&r), 0);
        session = r.session_id;
        dbs_errno = 0;
        // A server built without the optimiser fails every plan.
        DdPayload probe;
        probe.table = "lprobe";
        probe.col("a", 4, 3).index(1, 0, {0});
        table(probe, {Q().be32(1).b});
        Reply r1 = run(start(1, {"lprobe"}, {{0, 0, "a", 3, 4}}).end_query().fetch().end_msg(), {{0, 0, "a", 3, 4}});
        planner = !(r1.item == 229 && r1.message == "Complete sql failed");
    }
    bool planner = true;
    void TearDown() override
    {
        for (int32_t id : open_ids)
            serve(id, Q().close({id}).end_msg());
        Qps_top = nullptr;
        if (DbsSession *s = dbs_find_session(session)) {
            detach_session(s);
            close_session(s);
        }
        if (static_server.functions.detach_server)
            static_server.functions.detach_server(&static_server);
        dbs_remove_dd_hash_list();
        dbs_exit_logging();
        unsetenv("DBDRV_MEM_LOG");
        unsetenv("DBDRV_MEM_DENIED");
        unsetenv("DBDRV_MEM_SLOW");
        QP_DBG = 0;
    }

    void send(const DdPayload &p)
    {
        p.read_in_process(session);
        ASSERT_EQ(dbs_errno, 0) << p.table;
    }
    // A table in one company with its rows (each its row image).
    void table(const DdPayload &p, const std::vector<std::string> &rows)
    {
        send(p);
        int32_t c = 0;
        ASSERT_EQ(dbs_attach_cursor(&c, session, p.table.c_str(), p.company, 1), 0);
        int32_t arg = 0;
        ASSERT_EQ(dbs_table_action(c, 4, &arg), 0) << p.table;
        for (std::string r : rows) {
            ASSERT_EQ(static_cast<int>(r.size()), p.row_length());
            ASSERT_EQ(dbs_exec_row(c, 22, reinterpret_cast<unsigned char *>(r.data()), p.row_length()), 0);
        }
        ASSERT_EQ(dbs_detach_cursor(c), 0);
    }
    std::string serve(int32_t id, const Q &items)
    {
        std::string bytes = qs_test::request(id, session, items);
        Stream *in = sopenFixedByteArray(bytes.data(), static_cast<int>(bytes.size()), "r");
        Stream *out = sopenVariableByteArray("w+", 0, 0);
        dbs_serve_request(in, out);
        sflush(out);
        unsigned char *start = nullptr;
        int length = 0;
        getByteArrayProperties(out, &start, &length);
        std::string reply(reinterpret_cast<char *>(start), static_cast<size_t>(length));
        sclose(in);
        sclose(out);
        return reply;
    }
    std::vector<int32_t> open_ids;
    // One request; its reply with the rows read in the given layout.
    Reply request(int32_t id, const Q &items, const std::vector<OutCol> &layout)
    {
        std::string b = serve(id, items);
        Reply r;
        if (b.size() < 4)
            return r;
        r.id = be32(b, 0);
        if (id == 0 && r.id > 0)
            open_ids.push_back(r.id);
        if (b.size() == 4)
            return r;
        r.item = static_cast<unsigned char>(b[4]);
        if (r.item == 229) {
            r.error = be32(b, 5);
            r.message = b.substr(9, b.find('\0', 9) - 9);
        } else if (r.item == 221 || r.item == 222) {
            read_rows(b, 5, layout, r.rows);
        }
        return r;
    }
    // Every row of a query: fetched until the last part came (or an error).
    Reply run(const Q &query, const std::vector<OutCol> &layout)
    {
        Reply r = request(0, query, layout);
        Reply more = r;
        for (int i = 0; more.item == 221 && i < 100000; ++i) {
            more = request(r.id, Q().fetch().end_msg(), layout);
            r.rows.insert(r.rows.end(), more.rows.begin(), more.rows.end());
            r.item = more.item;
            r.error = more.error;
            r.message = more.message;
        }
        return r;
    }
    static Q start(int company, const std::vector<std::string> &tables, const std::vector<OutCol> &layout)
    {
        Q q;
        std::vector<Q::Out> out;
        for (const OutCol &c : layout) out.push_back({c.kind, c.table, c.name, c.type, c.size, 1});
        q.select().tables(company, tables).outcols(out);
        return q;
    }
    std::string calls() const
    {
        std::ifstream in(log_path);
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }
    std::vector<std::string> reads() const
    {
        std::vector<std::string> v;
        std::istringstream in(calls());
        for (std::string line; std::getline(in, line);)
            if (line.compare(0, 9, "exec_row ") == 0 && line.find(" index ") != std::string::npos)
                v.push_back(line);
        return v;
    }
    void forget_calls() { std::ofstream(log_path, std::ios::trunc); }
};

const std::vector<OutCol> a_only = {{0, 0, "a", 3, 4}};

#define NEEDS_PLANNER() if (!planner) GTEST_SKIP() << "this server is built without the optimiser"

TEST_F(Level1, AFullScanDeliversEveryRowAndAKeySearchReadsFromItsKey)
{
    NEEDS_PLANNER();
    std::vector<std::string> rows;
    for (int a = 1; a <= 9; ++a) rows.push_back(t1_row(a, a % 3, "x"));
    table(t1_dd(1), rows);
    Reply all = run(start(1, {"lone"}, a_only).end_query().fetch().end_msg(), a_only);
    ASSERT_EQ(all.item, 222) << all.error << " " << all.message;
    EXPECT_EQ(all.rows.size(), 9u);
    forget_calls();
    Reply gt = run(start(1, {"lone"}, a_only).where().op(3).col(0, "a").lng(5).end_expr().end_query().fetch().end_msg(),
                       a_only);
    ASSERT_EQ(gt.item, 222) << gt.error << " " << gt.message;
    EXPECT_EQ(gt.rows, (std::vector<Row>{{"6"}, {"7"}, {"8"}, {"9"}}));
    std::vector<std::string> r = reads();
    ASSERT_FALSE(r.empty());
    EXPECT_NE(r[0].find("action 9 argument 0 index 1 key 00000005"), std::string::npos) << calls();
}



std::vector<Row> rows_of(std::initializer_list<int> values)
{
    std::vector<Row> v;
    for (int x : values) v.push_back({std::to_string(x)});
    return v;
}

class Level1Rows : public Level1 {
protected:
    void SetUp() override
    {
        Level1::SetUp();
        std::vector<std::string> rows;
        for (int a = 1; a <= 9; ++a) rows.push_back(t1_row(a, a % 3, a % 2 ? "odd" : "even"));
        table(t1_dd(1), rows);
    }
    size_t count(const std::string &what) const
    {
        std::string log = calls();
        size_t n = 0;
        for (size_t at = log.find(what); at != std::string::npos; at = log.find(what, at + 1)) ++n;
        return n;
    }
};

TEST_F(Level1Rows, AResultSetLimitGivesThatManyRowsPerFetchAndTheRestWithTheEnd)
{
    NEEDS_PLANNER();
    Q q = start(1, {"lone"}, a_only);
    q.rds_full(4).end_query().fetch().end_msg();
    Reply first = request(0, q, a_only);
    ASSERT_EQ(first.item, 221) << first.error << " " << first.message;
    EXPECT_EQ(first.rows, rows_of({1, 2, 3, 4}));
    Reply second = request(first.id, Q().fetch().end_msg(), a_only);
    EXPECT_EQ(second.item, 221);
    EXPECT_EQ(second.rows, rows_of({5, 6, 7, 8}));
    Reply last = request(first.id, Q().fetch().end_msg(), a_only);
    EXPECT_EQ(last.item, 222);
    EXPECT_EQ(last.rows, rows_of({9}));
}

TEST_F(Level1Rows, AFetchAfterABreakDeliversTheRowsAgain)
{
    NEEDS_PLANNER();
    Q q = start(1, {"lone"}, a_only);
    q.rds_full(3).where().op(4).col(0, "a").lng(2).end_expr().end_query().fetch().end_msg();
    Reply first = request(0, q, a_only);
    ASSERT_EQ(first.item, 221) << first.error << " " << first.message;
    EXPECT_EQ(first.rows, rows_of({2, 3, 4}));
    request(first.id, Q().brk({first.id}).end_msg(), a_only);
    Reply again = request(first.id, Q().fetch().end_msg(), a_only);
    EXPECT_EQ(again.item, 221);
    EXPECT_EQ(again.rows, rows_of({2, 3, 4})) << "the views start again after the break";
}

TEST_F(Level1Rows, ACountOfAllRowsAsksTheTableAndReadsNoRow)
{
    NEEDS_PLANNER();
    const std::vector<OutCol> count_col = {{7, 0, "", 3, 4}};
    forget_calls();
    Reply r = run(start(1, {"lone"}, count_col).end_query().fetch().end_msg(), count_col);
    ASSERT_EQ(r.item, 222) << r.error << " " << r.message;
    EXPECT_EQ(r.rows, rows_of({9}));
    EXPECT_EQ(count("exec_table tlone001 action 8"), 1u) << calls();
    EXPECT_TRUE(reads().empty()) << calls();
    // With a condition the rows are read and counted.
    forget_calls();
    Q q = start(1, {"lone"}, count_col);
    q.where().op(3).col(0, "a").lng(6).end_expr().end_query().fetch().end_msg();
    Reply some = run(q, count_col);
    ASSERT_EQ(some.item, 222) << some.error << " " << some.message;
    EXPECT_EQ(some.rows, rows_of({3}));
    EXPECT_EQ(count("action 8"), 0u) << calls();
    EXPECT_FALSE(reads().empty());
    // A HAVING on the count is the group's: the rows are counted and the
    // one group is kept only where it holds.
    for (auto [least, want] : {std::pair{5, rows_of({9})}, std::pair{9, rows_of({})}}) {
        forget_calls();
        Q h = start(1, {"lone"}, count_col);
        h.group_by({}).having().op(3).aggregate(0, "", 7).lng(least).end_expr().end_query().fetch().end_msg();
        Reply kept = run(h, count_col);
        ASSERT_EQ(kept.item, 222) << kept.error << " " << kept.message;
        EXPECT_EQ(kept.rows, want) << "HAVING COUNT(*) > " << least;
        EXPECT_EQ(count("action 8"), 0u) << calls();
    }
}

TEST_F(Level1Rows, ThreeInputRowsRunTheViewThreeTimesWithTheMappedValue)
{
    NEEDS_PLANNER();
    RdsColumn col{};
    col.type = RDS_LONG;
    col.size = 4;
    col.dept = 1;
    Rds *in = rds_open(4, 4, 1, &col, 0, RDS_REDUCED);
    ASSERT_NE(in, nullptr);
    for (int v : {7, 100, 3}) {
        std::string b = Q().be32(v).b;
        ASSERT_EQ(rds_put_seq(in, reinterpret_cast<const unsigned char *>(b.data())), 0);
    }
    Stream *bytes = sopenVariableByteArray("w+", 0, 0);
    ASSERT_EQ(rds_write_to_sp(in, bytes), 0);
    sflush(bytes);
    unsigned char *begin = nullptr;
    int length = 0;
    getByteArrayProperties(bytes, &begin, &length);
    std::string form(reinterpret_cast<char *>(begin), static_cast<size_t>(length));
    sclose(bytes);
    rds_close(in);
    const std::vector<OutCol> layout = {{0, 0, "a", 3, 4}, {9, 0, "", 3, 4}};
    Q q = start(1, {"lone"}, layout);
    q.incols({{0, 3, 4, 1}});
    q.u8(181).be16(1).be16(0).be16(1);
    q.where().op(1).col(0, "a").incol(0).end_expr().end_query();
    q.u8(202).raw(form).fetch().end_msg();
    Reply r = run(q, layout);
    ASSERT_EQ(r.item, 222) << r.error << " " << r.message;
    EXPECT_EQ(r.rows, (std::vector<Row>{{"7", "7"}, {"3", "3"}}));
    EXPECT_EQ(count("action 13 "), 3u) << "one exact read per input row\n" << calls();
}

TEST_F(Level1Rows, AReadRefusedWith208GoesOnAfterTheRefusedRow)
{
    NEEDS_PLANNER();
    setenv("DBDRV_MEM_DENIED", "lone:3,8", 1);
    forget_calls();
    Q q = start(1, {"lone"}, a_only);
    q.where().op(4).col(0, "a").lng(3).end_expr().end_query().fetch().end_msg();
    Reply r = run(q, a_only);
    ASSERT_EQ(r.item, 222) << r.error << " " << r.message;
    EXPECT_EQ(r.rows, rows_of({4, 5, 6, 7, 9}));
    std::vector<std::string> v = reads();
    ASSERT_GE(v.size(), 2u);
    EXPECT_NE(v[0].find("action 11 argument 0 index 1 key 00000003 => 208"), std::string::npos) << calls();
    EXPECT_NE(v[1].find("action 5 "), std::string::npos) << "the next read goes on from the refused row\n" << calls();
    EXPECT_LE(v.size(), 9u) << calls();
    // A full scan passes the refused rows over as well.
    Reply all = run(start(1, {"lone"}, a_only).end_query().fetch().end_msg(), a_only);
    ASSERT_EQ(all.item, 222);
    EXPECT_EQ(all.rows, rows_of({1, 2, 4, 5, 6, 7, 9}));
}

TEST_F(Level1Rows, ATimeOutOverSlowReadsEndsTheFetchWith313)
{
    NEEDS_PLANNER();
    setenv("DBDRV_MEM_SLOW", "400", 1);
    Q q = start(1, {"lone"}, a_only);
    q.where().op(1).col(0, "s").str("none").end_expr().end_query().timeout(1).fetch().end_msg();
    Reply r = run(q, a_only);
    EXPECT_EQ(r.item, 229);
    EXPECT_EQ(r.error, 313) << r.message;
}

TEST_F(Level1Rows, KeyReadsFollowTheirConditions)
{
    NEEDS_PLANNER();
    struct Case {
        int oper;
        int value;
        const char *first_read;
        std::vector<Row> rows;
    } cases[] = {
        {3, 5, "action 9 argument 0 index 1 key 00000005", rows_of({6, 7, 8, 9})},
        {4, 5, "action 11 argument 0 index 1 key 00000005", rows_of({5, 6, 7, 8, 9})},
        {5, 5, "action 17 argument 0 index 1 key 00000005", rows_of({4, 3, 2, 1})},
        {1, 5, "action 13 argument 0 index 1 key 00000005", rows_of({5})},
    };
    for (const Case &c : cases) {
        forget_calls();
        Q q = start(1, {"lone"}, a_only);
        q.where().op(c.oper).col(0, "a").lng(c.value).end_expr().end_query().fetch().end_msg();
        Reply r = run(q, a_only);
        ASSERT_EQ(r.item, 222) << r.error << " " << r.message;
        EXPECT_EQ(r.rows, c.rows) << c.oper;
        std::vector<std::string> v = reads();
        ASSERT_FALSE(v.empty());
        EXPECT_NE(v[0].find(c.first_read), std::string::npos) << c.oper << "\n" << calls();
        if (c.oper == 1) {
            EXPECT_EQ(v.size(), 1u) << "a unique key is read once\n" << calls();
        }
    }
    // Conflicting equalities read nothing.
    forget_calls();
    Q q = start(1, {"lone"}, a_only);
    q.where().and_().and_().op(1).col(0, "a").lng(2).and_().op(1).col(0, "a").lng(3).end_list().end_expr();
    q.end_query().fetch().end_msg();
    Reply none = run(q, a_only);
    ASSERT_EQ(none.item, 222) << none.error << " " << none.message;
    EXPECT_TRUE(none.rows.empty());
    EXPECT_TRUE(reads().empty()) << calls();
}

// Key searches with values the key column cannot hold: texts longer than
// the column (beyond it non-blank, or blanks only), reals and numbers
// beyond the range of integer columns. A longer text never equals the
// column and orders after the column's value of its first bytes; a real
// is itself, not the integer next to it. Each case reads through its
// column's index, and gives the rows SQLite gives over the same rows.
TEST_F(Level1, KeySearchesWithValuesTheColumnCannotHoldGiveTheRowsOfSqlite)
{
    NEEDS_PLANNER();
    // lthr: k long (unique, index 1), s text(4) (index 2), n short (index 3).
    DdPayload p;
    p.table = "lthr";
    p.col("k", 4, 3).col("s", 4, 6).col("n", 2, 2).index(1, 0, {0}).index(2, 1, {1}).index(3, 1, {2});
    Sqlite lite;
    lite.exec("CREATE TABLE lthr (k INTEGER, s TEXT COLLATE RTRIM, n INTEGER)");
    const char *texts[] = {"", "ab", "zz", "zy", "a", "zz", "ab"};
    std::vector<std::string> rows;
    for (int k = 1; k <= 40; ++k) {
        std::string t = texts[k % 7];
        int n = (k * 7) % 11 - 5;
        std::string row = Q().be32(k).b + t + std::string(4 - t.size(), ' ') + Q().be16(n).b;
        rows.push_back(row);
        lite.exec("INSERT INTO lthr VALUES (" + std::to_string(k) + ", '" + t + "', " + std::to_string(n) + ")");
    }
    table(p, rows);
    struct Case {
        int oper;
        const char *column;
        const char *text;       // a text value, or
        double real;            // a real value (when text is null)
        double high;            // BETWEEN's upper bound (oper 17)
        const char *high_text;
    };
    const Case cases[] = {
        {1, "s", "zz  XY", 0, 0, nullptr},   {5, "s", "zz  XY", 0, 0, nullptr},  {6, "s", "zz  XY", 0, 0, nullptr},
        {3, "s", "zz  XY", 0, 0, nullptr},   {4, "s", "zz  XY", 0, 0, nullptr},  {2, "s", "zz  XY", 0, 0, nullptr},
        {1, "s", "ab      ", 0, 0, nullptr}, {5, "s", "ab      ", 0, 0, nullptr}, {4, "s", "ab      ", 0, 0, nullptr},
        {5, "s", "  XY", 0, 0, nullptr},     {3, "s", "    XY", 0, 0, nullptr},
        {17, "s", "ab  X", 0, 0, "zz  XY"},  {17, "s", "a   ", 0, 0, "ab  X"},
        {1, "n", nullptr, 2.5},   {5, "n", nullptr, 2.5},   {6, "n", nullptr, 2.37},  {3, "n", nullptr, -3.37},
        {4, "n", nullptr, -3.63}, {1, "n", nullptr, 40000}, {5, "n", nullptr, 40000}, {3, "n", nullptr, -40000},
        {4, "n", nullptr, 40000}, {17, "n", nullptr, -2.5, 2.5},
        {1, "k", nullptr, 3e9},   {5, "k", nullptr, 3e9},   {3, "k", nullptr, -3e9},  {6, "k", nullptr, 5.5},
        {1, "k", nullptr, 5.0},   {3, "k", nullptr, 38.5},  {17, "k", nullptr, 2.37, 4.63},
    };
    static const char *sql_ops[] = {"", "=", "<>", ">", ">=", "<", "<="};
    const std::vector<OutCol> k_only = {{0, 0, "k", 3, 4}};
    for (const Case &c : cases) {
        Q q = start(1, {"lthr"}, k_only);
        q.where().op(c.oper).col(0, c.column);
        std::string sql = std::string("SELECT k FROM lthr WHERE ") + c.column;
        char bound[64];
        auto number = [&](double v) {
            std::snprintf(bound, sizeof bound, "%.2f", v);
            return std::string(bound);
        };
        if (c.oper == 17) {
            q.range();
            if (c.text) {
                q.str(c.text).str(c.high_text);
                sql += std::string(" BETWEEN '") + c.text + "' AND '" + c.high_text + "'";
            } else {
                q.dbl(c.real).dbl(c.high);
                sql += " BETWEEN " + number(c.real) + " AND " + number(c.high);
            }
        } else if (c.text) {
            q.str(c.text);
            sql += std::string(" ") + sql_ops[c.oper] + " '" + c.text + "'";
        } else {
            q.dbl(c.real);
            sql += std::string(" ") + sql_ops[c.oper] + " " + number(c.real);
        }
        q.end_expr().end_query().fetch().end_msg();
        forget_calls();
        Reply r = run(q, k_only);
        ASSERT_EQ(r.item, 222) << sql << ": " << r.error << " " << r.message;
        expect_same(r.rows, lite.rows(sql), sql, 0, 0);
        // Through the column's index (a "<>" reads the table), unless no
        // key can match.
        std::vector<std::string> v = reads();
        const char *index = c.column[0] == 'k' ? " index 1 " : c.column[0] == 's' ? " index 2 " : " index 3 ";
        if (!v.empty() && c.oper != 2)
            EXPECT_NE(v[0].find(index), std::string::npos) << sql << "\n" << calls();
        if (c.oper == 1 && r.rows.empty())
            EXPECT_TRUE(v.empty()) << sql << ": no key holds the value, nothing is read\n" << calls();
    }
}

TEST_F(Level1Rows, BadInputGetsTheErrorReplyAndNoCrash)
{
    NEEDS_PLANNER();
    Q q = start(1, {"lone"}, {{0, 0, "nosuch", 3, 4}});
    q.end_query().fetch().end_msg();
    Reply r = run(q, a_only);
    EXPECT_EQ(r.item, 229);
    // A text against a long key column is refused, not read with a stale key.
    Q k = start(1, {"lone"}, a_only);
    k.where().op(1).col(0, "a").str("x").end_expr().end_query().fetch().end_msg();
    Reply wrong = run(k, a_only);
    EXPECT_EQ(wrong.item, 229);
    EXPECT_EQ(wrong.message, "Wrong QPoperand type 33 assigned to LONG (column a)");
}

// ------------------------------------------------------------ the oracle

class Oracle : public Level1 {
public:
    Reply run_query(const Q &q, const std::vector<OutCol> &layout) { return run(q, layout); }
    std::vector<Row> lite_rows(const std::string &sql) { return lite.rows(sql); }
    uint32_t seed_value() const { return seed; }
    Sqlite lite;
    uint32_t seed = 0;

    void close_some()
    {
        if (open_ids.size() > 50) {
            for (int32_t id : open_ids) serve(id, Q().close({id}).end_msg());
            open_ids.clear();
        }
    }

    void SetUp() override
    {
        Level1::SetUp();
        seed = oracle_seed();
        fill_tables(seed, lite, [this](const DdPayload &p, const std::vector<std::string> &rows) { table(p, rows); });
    }
};

// Random queries of one family: at most five failures are reported.
void run_family(Oracle *o, Family family, int count, uint32_t salt)
{
    Gen g(o->seed_value() + salt);
    int failures = 0;
    for (int n = 0; n < count && failures < 5; ++n) {
        OracleQuery q = random_query(family, g);
        Reply r = o->run_query(q.q, q.layout);
        if (r.item != 222) {
            ADD_FAILURE() << "seed " << o->seed_value() << " query " << n << ": " << q.sql << ": reply " << r.item
                          << " error " << r.error << " " << r.message;
            ++failures;
            continue;
        }
        int before = ::testing::UnitTest::GetInstance()->current_test_info()->result()->total_part_count();
        expect_same_rows(r.rows, o->lite_rows(q.sql), q, q.sql, o->seed_value(), n);
        if (::testing::UnitTest::GetInstance()->current_test_info()->result()->total_part_count() != before)
            ++failures;
        o->close_some();
    }
}

TEST_F(Oracle, SingleTableQueriesGiveTheRowsSqliteGives)
{
    NEEDS_PLANNER();
    run_family(this, SINGLE, 1500, 0);
}

TEST_F(Oracle, JoinsByKeyAndByOtherColumnsGiveTheRowsSqliteGives)
{
    NEEDS_PLANNER();
    run_family(this, JOIN, 600, 1);
}

TEST_F(Oracle, GroupingOrderingAndAggregatesGiveTheRowsSqliteGives)
{
    NEEDS_PLANNER();
    run_family(this, GROUPING, 600, 2);
}

TEST_F(Oracle, SubqueriesGiveTheRowsSqliteGives)
{
    NEEDS_PLANNER();
    run_family(this, SUBQUERY, 400, 3);
}

TEST_F(Oracle, ExistsOverGroupsWithHavingGivesTheRowsSqliteGives)
{
    NEEDS_PLANNER();
    run_family(this, GROUPED_EXISTS, 300, 4);
}

// Sums, averages, counts, minima and maxima side by side in one select
// list, over the whole table or by groups: each column its own aggregate.
TEST_F(Oracle, MixedAggregatesInOneSelectListGiveTheValuesSqliteGives)
{
    NEEDS_PLANNER();
    run_family(this, AGGREGATES, 400, 5);
}

// Groups come in the order of the ORDER BY items (the key or an
// aggregate, ascending or descending), not by their group key.
TEST_F(Oracle, GroupedRowsComeInTheOrderOfTheirOrderBy)
{
    NEEDS_PLANNER();
    run_family(this, GROUPED_ORDER, 400, 6);
}

// Rows whose first sort key has an index with duplicates: its ties come
// sorted by the next keys.
TEST_F(Oracle, TiesOfAnIndexedFirstSortKeyAreSortedByTheNextKeys)
{
    NEEDS_PLANNER();
    run_family(this, ORDER_TIES, 400, 7);
}

// A one-value subquery over no row is NULL (a COUNT 0): no row compares
// equal, unequal or ordered with it, and none is IN it.
TEST_F(Oracle, AnEmptyOneValueSubqueryMatchesNoRow)
{
    NEEDS_PLANNER();
    run_family(this, EMPTY_SCALAR, 400, 8);
}

// Values no column holds: a text longer than its column is compared whole
// (a longer value never equals the column, and orders after its first
// bytes), a real or a number beyond the range with an integer column as
// itself, on a key as off it; a text is IN a set of narrower texts by its
// value without trailing blanks; an average of integers is the integer
// quotient, as one value and in a set.
TEST_F(Oracle, ValuesNoColumnHoldsCompareAsThemselves)
{
    NEEDS_PLANNER();
    run_family(this, BEYOND_COLUMNS, 600, 9);
}

// AND and OR go from left to right and stop where the left side decides: a
// quotient behind its guard (b <> 0 AND a / b > v, b = 0 OR a / b > v) is
// not evaluated on a row with b = 0, whatever the optimiser puts first.
TEST_F(Oracle, AQuotientBehindItsGuardIsNotEvaluatedWhereTheGuardDecides)
{
    NEEDS_PLANNER();
    run_family(this, GUARDED, 500, 10);
}

}  // namespace

// A view with a list of allowed companies runs one round over them and ends:
// the rows of each allowed company once, with or without a company
// condition of its own.
TEST_F(Level1Rows, AnAllowedCompanyListGivesEachRowOnceAndEnds)
{
    NEEDS_PLANNER();
    std::vector<std::string> rows;
    for (int a = 21; a <= 22; ++a) rows.push_back(t1_row(a, 0, "two"));
    table(t1_dd(2), rows);
    struct Case {
        const char *name;
        std::vector<int> allowed;
        bool condition;
        std::vector<Row> want;
    };
    const Case cases[] = {
        {"allowed 1", {1}, false, rows_of({1, 2, 3, 4, 5, 6, 7, 8, 9})},
        {"allowed 1, company 1 in the condition", {1}, true, rows_of({1, 2, 3, 4, 5, 6, 7, 8, 9})},
        {"allowed 1 and 2", {1, 2}, false, rows_of({1, 2, 3, 4, 5, 6, 7, 8, 9, 21, 22})},
        {"allowed 2 and 1, company 1 in the condition", {2, 1}, true, rows_of({1, 2, 3, 4, 5, 6, 7, 8, 9})},
    };
    for (const Case &c : cases) {
        for (int limit : {0, 4}) {
            Q q = start(1, {"lone"}, a_only);
            if (limit)
                q.rds_full(limit);
            if (c.condition)
                q.where().op(28).compnr_tbl(0).compnr_oper().lng(1).end_expr();
            q.end_query().compnr(1).allowed(c.allowed).fetch().end_msg();
            Reply r = request(0, q, a_only);
            Reply all = r;
            for (int i = 0; r.item == 221 && i < 10; ++i) {
                r = request(all.id, Q().fetch().end_msg(), a_only);
                all.rows.insert(all.rows.end(), r.rows.begin(), r.rows.end());
            }
            EXPECT_EQ(r.item, 222) << c.name << " limit " << limit << ": " << r.error << " " << r.message;
            std::vector<Row> got = all.rows;
            std::sort(got.begin(), got.end());
            std::vector<Row> want = c.want;
            std::sort(want.begin(), want.end());
            EXPECT_EQ(got, want) << c.name << " limit " << limit;
        }
    }
}

// A key other than the first, compared as a whole key with one part, next to
// a condition on another key, by AND and by OR: the rows of the conditions,
// as the same comparison of the plain column gives them.
TEST_F(Level1Rows, AOnePartKeyComparedBesideAnotherKeyGivesItsRows)
{
    NEEDS_PLANNER();
    // A key is sent as the combined value of its parts. b is a % 3: rows
    // with b 1 are 1, 4, 7.
    auto key2 = [](Q &q) -> Q & { return q.u8(50).u8(1).col(0, "b").u8(50).u8(1).hostvar(0); };
    auto col2 = [](Q &q) -> Q & { return q.col(0, "b").hostvar(0); };
    auto key1 = [](Q &q, int op) -> Q & { return q.op(op).u8(50).u8(1).col(0, "a").u8(50).u8(1).hostvar(1); };
    struct Case {
        const char *name;
        bool whole_key;
        bool by_or;
        int second_op;   // on key 1: 3 greater, 1 equal
        std::vector<Row> want;
    };
    const Case cases[] = {
        {"_index2 = {1} AND _index1 > {2}", true, false, 3, rows_of({4, 7})},
        {"b = 1 AND _index1 > {2}", false, false, 3, rows_of({4, 7})},
        {"_index2 = {1} OR _index1 > {2}", true, true, 3, rows_of({1, 3, 4, 5, 6, 7, 8, 9})},
        {"b = 1 OR _index1 > {2}", false, true, 3, rows_of({1, 3, 4, 5, 6, 7, 8, 9})},
        {"_index2 = {1} AND _index1 = {2}", true, false, 1, {}},
        {"_index2 = {1} OR _index1 = {2}", true, true, 1, rows_of({1, 2, 4, 7})},
    };
    for (const Case &c : cases) {
        Q q = start(1, {"lone"}, a_only);
        q.hostvars(2).where();
        if (c.by_or)
            q.or_();
        else
            q.and_();
        q.op(1);
        if (c.whole_key)
            key2(q);
        else
            col2(q);
        if (c.by_or)
            q.or_();
        else
            q.and_();
        key1(q, c.second_op).end_list().end_expr().end_query();
        q.hvars(2).u8(0).lng(1).u8(1).lng(2).fetch().end_msg();
        Reply r = run(q, a_only);
        EXPECT_EQ(r.item, 222) << c.name << ": " << r.error << " " << r.message;
        std::vector<Row> got = r.rows;
        std::sort(got.begin(), got.end(), [](const Row &x, const Row &y) { return std::stoi(x[0]) < std::stoi(y[0]); });
        EXPECT_EQ(got, c.want) << c.name;
    }
}

// A filter on a column that is no key is tested by the search on each row
// it reads: its host variable's new value holds at a run again, and rows
// refused with 208 are passed over whether they pass the filter or not.
TEST_F(Level1Rows, AFilterOfAFullScanFollowsItsHostVariableAndPassesRefusedRowsOver)
{
    NEEDS_PLANNER();
    Q q = start(1, {"lone"}, a_only);
    q.hostvars(1).where().op(1).col(0, "s").hostvar(0).end_expr().end_query();
    q.hvars(1).u8(0).str("odd").fetch().end_msg();
    Reply first = run(q, a_only);
    ASSERT_EQ(first.item, 222) << first.error << " " << first.message;
    EXPECT_EQ(first.rows, rows_of({1, 3, 5, 7, 9}));
    Reply even = request(first.id, Q().brk({first.id}).hvars(1).u8(0).str("even").fetch().end_msg(), a_only);
    ASSERT_EQ(even.item, 222) << even.error << " " << even.message;
    EXPECT_EQ(even.rows, rows_of({2, 4, 6, 8}));
    Reply none = request(first.id, Q().brk({first.id}).hvars(1).u8(0).str("none").fetch().end_msg(), a_only);
    ASSERT_EQ(none.item, 222) << none.error << " " << none.message;
    EXPECT_TRUE(none.rows.empty());
    setenv("DBDRV_MEM_DENIED", "lone:3,8", 1);
    Reply refused = run(start(1, {"lone"}, a_only).where().op(1).col(0, "s").str("odd").end_expr().end_query()
                            .fetch().end_msg(),
                        a_only);
    ASSERT_EQ(refused.item, 222) << refused.error << " " << refused.message;
    EXPECT_EQ(refused.rows, rows_of({1, 5, 7, 9}));
}

// ------------------------------------------------------------ role conditions per row

namespace {

std::string role_entry(const std::string &name, int level, const std::string &cond)
{
    Q w;
    w.text(name).be16(level).be16(static_cast<int>(cond.size()));
    if (!cond.empty())
        w.text(cond);
    return w.b;
}

class Level1Roles : public Level1Rows {
protected:
    void SetUp() override
    {
        Level1Rows::SetUp();
        user_info.usertype = 'U';
    }
    void TearDown() override
    {
        while (Role *r = rpl_get_role(ROLE_TABLE, 1))
            dbs_destroy_role(r);
        user_info.usertype = 0;
        Level1Rows::TearDown();
    }
    // One role whose only group holds the entries, under a name no earlier
    // role had.
    void role(const std::vector<std::string> &entries)
    {
        static int counter = 0;
        std::string name = "r" + std::to_string(++counter);
        std::string body = Q().be16(static_cast<int>(name.size()) + 1).text(name).b;
        for (const std::string &e : entries) body += e;
        body += std::string(2, '\0');
        body += Q().be16(1).u8(0).b;
        std::string bytes = std::string(1, '\x09') + body;
        Stream *in = sopenFixedByteArray(bytes.data(), static_cast<int>(bytes.size()), "r");
        Stream *out = sopenVariableByteArray("w+", 0, 0);
        dbs_serve_request(in, out);
        sclose(in);
        sclose(out);
    }
};

}  // namespace

// A table whose role condition depends on the company is checked row by row
// in its view: the columns the condition reads come with every row although
// the query selects none of them.
TEST_F(Level1Roles, ARowByRowRoleConditionReadsColumnsTheQueryDoesNotSelect)
{
    NEEDS_PLANNER();
    // b is a % 3; the role lets company 1 see the rows its condition holds
    // for.
    struct Case {
        const char *what;
        std::vector<std::string> entries;
        std::vector<Row> want;
    };
    const Case cases[] = {
        {"b > 0", {role_entry("lone:001c", 2, "b > 0")}, rows_of({1, 2, 4, 5, 7, 8})},
        {"b > 1 or a < 4", {role_entry("lone:001c", 2, "b > 1 or a < 4")}, rows_of({1, 2, 3, 5, 8})},
    };
    for (const Case &c : cases) {
        role(c.entries);
        ASSERT_NE(rpl_get_role(ROLE_TABLE, 1), nullptr) << c.what;
        Reply r = run(start(1, {"lone"}, a_only).end_query().fetch().end_msg(), a_only);
        ASSERT_EQ(r.item, 222) << c.what << ": " << r.error << " " << r.message;
        std::vector<Row> got = r.rows;
        std::sort(got.begin(), got.end());
        std::vector<Row> want = c.want;
        std::sort(want.begin(), want.end());
        EXPECT_EQ(got, want) << c.what;
        while (Role *x = rpl_get_role(ROLE_TABLE, 1))
            dbs_destroy_role(x);
    }
}

// The rows of a reply travel reduced: each row holds the columns that
// changed since the row before; a row that changes nothing is one entry.
TEST_F(Level1Rows, TheRowsOfAReplyAreReducedRows)
{
    NEEDS_PLANNER();
    const std::vector<qs_test::RdsCol> two = {{3, 4}, {3, 4}}, one = {{3, 4}};
    auto be = [](int v) { return Q().be32(v).b; };
    struct Case {
        const char *what;
        std::vector<OutCol> layout;
        bool ordered;
        std::string want;
    };
    const Case cases[] = {
        {"a and b of the rows with b 0, by a", {{0, 0, "a", 3, 4}, {0, 0, "b", 3, 4}}, true,
         qs_test::rds_stream(qs_test::reduced_rows(two, {{be(3), be(0)}, {be(6), be(0)}, {be(9), be(0)}}), 3)},
        {"b alone: the same row three times", {{0, 0, "b", 3, 4}}, false,
         qs_test::rds_stream(qs_test::reduced_rows(one, {{be(0)}, {be(0)}, {be(0)}}), 3)},
    };
    for (const Case &c : cases) {
        Q q = start(1, {"lone"}, c.layout);
        q.where().op(1).col(0, "b").lng(0).end_expr();
        if (c.ordered)
            q.order_by({{1, 0}});
        std::string b = serve(0, q.end_query().fetch().end_msg());
        ASSERT_GT(b.size(), 5u) << c.what;
        open_ids.push_back(be32(b, 0));
        EXPECT_EQ(static_cast<unsigned char>(b[4]), 222) << c.what;
        EXPECT_EQ(b.substr(5), c.want) << c.what;
    }
}
