// Queries compiled by the real client and run over two drivers, each a
// dbdrv_mem process of its own (two table-definition servers on one
// database): a join whose second view is executed again for every row of
// the first with the row as input, aggregates over no rows, scalar and IN
// subqueries evaluated by the client, a row limit, and a table whose
// companies live on both drivers visited company round by company round.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "lib/dbc/dbc_client.h"
#include "lib/dbc/dbc_cursor.h"
#include "lib/dbc/dbc_session.h"
#include "lib/qp/qp.h"
#include "lib/qp/qp_rds.h"
#include "tests/dbdrv_mem/tests/mem_client_fixture.h"

namespace {

using namespace mem_client;

// The values the fetches store: one text per select variable.
void put_value(void *handle, const void *data, int, int length, const int *)
{
    static_cast<std::string *>(handle)->assign(static_cast<const char *>(data), static_cast<size_t>(length));
}

// Variables the query asks for by name (whole rows): one buffer.
std::string whole_row;
void *create_var(const char *, int, void **, int *, int) { return &whole_row; }

std::vector<std::string> &reported()
{
    static std::vector<std::string> r;
    return r;
}
void collect(int, const char *text) { reported().push_back(text); }

int32_t be32(const std::string &v)
{
    if (v.size() < 4) return -1;
    auto u = [&](size_t i) { return static_cast<uint32_t>(static_cast<unsigned char>(v[i])); };
    return static_cast<int32_t>((u(0) << 24) | (u(1) << 16) | (u(2) << 8) | u(3));
}

std::string trim(const std::string &s)
{
    size_t e = s.find_last_not_of(" \0", std::string::npos, 2);
    return e == std::string::npos ? "" : s.substr(0, e + 1);
}

struct MemViews : Fixture {
    void add_tables() override
    {
        root.write("XQ7.2/dtcoth/dtcoth000", "F\n:NAME:tcoth000.code\n:DOMA:tcnumb\nF\n:NAME:tcoth000.numb\n"
                                             ":DOMA:tcnumb\nI\n:IDNO:001\n:ACTI:1\n:KEYF:tcoth000.code    \n");
    }
    void SetUp() override
    {
        Fixture::SetUp();
        // Company 1 of tccom000 and all of tcoth000 on two drivers; company 2
        // of tccom000 on the second.
        root.write("lib/tabledef6.2", "tccom000:001:oracle(a)\ntccom000:002:informix(b)\ntcoth000::informix(b)\ntcaud000::oracle(a)\n"
                                      "*::oracle(x)\n");
    }
};

// The session of the transaction on the table's driver, as the query
// compiler gets it (one driver process per server entry).
DbSession *session_of(const char *table, int company, int id)
{
    DbServerList list{};
    if (client_get_tabledef(table, company, &list) != 0 || !list.count) return nullptr;
    DbSession *s = nullptr;
    DbServer *srv = nullptr;
    return vdb_sql_get_server(list.link[0], id, &s, &srv, 0) == 0 ? s : nullptr;
}

// Rows of both tables, committed: tccom000 (numb, text) in companies 1 and
// 2, tcoth000 (code, numb) in company 1.
int fill(int id)
{
    DdTable *com = ddtable("tccom000");
    DdTable *oth = ddtable("tcoth000");
    CHILD_CHECK(61, com && oth);
    DbSession *s1 = session_of("tccom000", 1, id);
    DbSession *s2 = session_of("tccom000", 2, id);
    DbSession *so = session_of("tcoth000", 1, id);
    CHILD_CHECK(62, s1 && s2 && so && s1->server != s2->server && s2->server == so->server);
    DbDriverCursor c1{s1, com, 1, 0, nullptr, nullptr, nullptr};
    DbDriverCursor c2{s2, com, 2, 0, nullptr, nullptr, nullptr};
    DbDriverCursor co{so, oth, 1, 0, nullptr, nullptr, nullptr};
    int arg = 0;
    CHILD_CHECK(63, vdb_do_exec_table(&c1, 4, &arg) == 0 && vdb_do_exec_table(&c2, 4, &arg) == 0 &&
                        vdb_do_exec_table(&co, 4, &arg) == 0);
    const char *texts[] = {"one", "two", "three", "four"};
    for (int k = 1; k <= 4; ++k) {
        std::string row = row_of(com, k, texts[k - 1]);
        CHILD_CHECK(64, vdb_do_exec_row(&c1, DBC_UPD_INSERT, reinterpret_cast<const unsigned char *>(row.data()), 0, 0) == 0);
    }
    for (int k : {7, 8}) {
        std::string row = row_of(com, k, "second");
        CHILD_CHECK(65, vdb_do_exec_row(&c2, DBC_UPD_INSERT, reinterpret_cast<const unsigned char *>(row.data()), 0, 0) == 0);
    }
    // tcoth000: code, numb.
    const int pairs[][2] = {{10, 1}, {20, 2}, {21, 2}, {40, 4}};
    for (const auto &p : pairs) {
        std::string row(oth->int_len, '\0');
        for (int b = 0; b < 4; ++b) {
            row[static_cast<size_t>(b)] = static_cast<char>(p[0] >> (24 - 8 * b));
            row[static_cast<size_t>(4 + b)] = static_cast<char>(p[1] >> (24 - 8 * b));
        }
        CHILD_CHECK(66, vdb_do_exec_row(&co, DBC_UPD_INSERT, reinterpret_cast<const unsigned char *>(row.data()), 0, 0) == 0);
    }
    // tcaud000 on the first driver: 2 and 3.
    DdTable *aud = ddtable("tcaud000");
    CHILD_CHECK(69, aud);
    DbDriverCursor ca{s1, aud, 1, 0, nullptr, nullptr, nullptr};
    CHILD_CHECK(70, vdb_do_exec_table(&ca, 4, &arg) == 0);
    for (int k : {2, 3}) {
        std::string row = row_of(aud, k, "");
        CHILD_CHECK(71, vdb_do_exec_row(&ca, DBC_UPD_INSERT, reinterpret_cast<const unsigned char *>(row.data()), 0, 0) == 0);
    }
    CHILD_CHECK(67, flush_updates(s1) == 0);
    CHILD_CHECK(68, vdb_do_exec_db(s1, DB_COMMIT_TRANS) == 0 && vdb_do_exec_db(s2, DB_COMMIT_TRANS) == 0);
    return 0;
}

// Runs a query in company 1 and gives every row's values joined by '|';
// -1 when the execution or a fetch fails, -3 past 1000 rows.
int rows_of(int id, const char *text, const std::vector<const char *> &vars, std::vector<std::string> &out,
            SqlQuery **kept = nullptr)
{
    out.clear();
    SqlQuery *q = sql_parse(text, id, 0);
    if (!q) return -2;
    std::vector<std::string> values(vars.size());
    for (size_t i = 0; i < vars.size(); ++i) sql_sel_bind(q, vars[i], &values[i]);
    if (sql_exec(q, 1) != 0) {
        sql_close(q);
        return -1;
    }
    for (;;) {
        int r = sql_fetch(q);
        if (r != 0) {
            int e = vdb_errno;
            if (kept) *kept = q;
            else sql_close(q);
            return e == 110 || e == 111 ? 0 : -1;
        }
        std::string line;
        for (size_t i = 0; i < values.size(); ++i) {
            if (i) line += "|";
            line += values[i].size() == 4 && vars[i][0] == 'n' ? std::to_string(be32(values[i])) : trim(values[i]);
        }
        out.push_back(line);
        if (out.size() > 1000) {
            sql_close(q);
            return -3;
        }
    }
}

TEST_F(MemViews, QueriesOverTwoDriversAreJoinedAndEvaluatedOnTheClient)
{
    int rc = in_child([this] {
        sql_init_func(SQL_PUT_EXTVAR, reinterpret_cast<SqlCallback>(put_value));
        sql_init_func(SQL_FUNC_ERROR, reinterpret_cast<SqlCallback>(collect));
        int id = vdb_start_session("views");
        CHILD_CHECK(1, id > 0 && fill(id) == 0);
        std::vector<std::string> rows;

        // A join: the second view gets each row of the first as input.
        std::string trace = root.path("tmp/trace");
        int saved = dup(2);
        int fd = open(trace.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(fd, 2);
        close(fd);
        QP_DBG = 0x4000;
        int r = rows_of(id, "select text:t, code:nc from tccom000, tcoth000 where tcoth000.numb = tccom000.numb",
                        {"t", "nc"}, rows);
        QP_DBG = 0;
        std::fflush(stderr);
        dup2(saved, 2);
        close(saved);
        CHILD_CHECK(2, r == 0);
        std::sort(rows.begin(), rows.end());
        CHILD_CHECK(3, (rows == std::vector<std::string>{"four|40", "one|10", "two|20", "two|21"}));
        std::string log = root.read("tmp/trace");
        size_t inputs = 0;
        for (size_t at = log.find("RdsIn:"); at != std::string::npos; at = log.find("RdsIn:", at + 1)) ++inputs;
        CHILD_CHECK(4, inputs == 4);
        CHILD_CHECK(5, log.find("(t204)DBV_SEND_BREAK") != std::string::npos);

        // Aggregates without GROUP BY over no rows give one row of zeros.
        CHILD_CHECK(10, rows_of(id, "select count(*):n from tccom000 where numb > 100", {"n"}, rows) == 0);
        CHILD_CHECK(11, (rows == std::vector<std::string>{"0"}));
        CHILD_CHECK(12, rows_of(id, "select count(*):n from tcoth000", {"n"}, rows) == 0);
        CHILD_CHECK(13, (rows == std::vector<std::string>{"4"}));

        // Scalar subqueries on the other driver: a value, none, too many.
        CHILD_CHECK(20, rows_of(id, "select text:t from tccom000 where numb = (select numb from tcoth000 where code = 40)",
                                {"t"}, rows) == 0);
        CHILD_CHECK(21, (rows == std::vector<std::string>{"four"}));
        CHILD_CHECK(22, rows_of(id, "select text:t from tccom000 where numb = (select numb from tcoth000 where code = 99)",
                                {"t"}, rows) == 0);
        CHILD_CHECK(23, rows.empty());
        reported().clear();
        CHILD_CHECK(24, rows_of(id, "select text:t from tccom000 where numb = (select numb from tcoth000 where numb = 2)",
                                {"t"}, rows) == -1);
        CHILD_CHECK(25, std::find(reported().begin(), reported().end(), "Subquery should return just 1 result") !=
                            reported().end());

        // IN: the value set holds every number once.
        SqlQuery *q = nullptr;
        CHILD_CHECK(30, rows_of(id, "select text:t from tccom000 where numb in (select numb from tcoth000)", {"t"}, rows,
                                &q) == 0);
        std::sort(rows.begin(), rows.end());
        CHILD_CHECK(31, (rows == std::vector<std::string>{"four", "one", "two"}));
        QpcTopView *sub = q && q->query->next && q->query->next->view_set ? q->query->next->view_set->top_view : nullptr;
        CHILD_CHECK(32, sub && sub->value.kind == QP_SET && sub->value.set && sub->value.set->tot_entry == 3);
        sql_close(q);

        // A subquery on the view's own driver goes inside the view's definition.
        CHILD_CHECK(33, rows_of(id, "select text:t from tccom000 where numb in (select numb from tcaud000)", {"t"}, rows) == 0);
        std::sort(rows.begin(), rows.end());
        CHILD_CHECK(34, (rows == std::vector<std::string>{"three", "two"}));
        // EXISTS on the other driver: a value of 1 or 0.
        CHILD_CHECK(35, rows_of(id, "select text:t from tccom000 where exists (select code from tcoth000 where code = 40)",
                                {"t"}, rows) == 0);
        CHILD_CHECK(36, rows.size() == 4);
        CHILD_CHECK(37, rows_of(id, "select text:t from tccom000 where exists (select code from tcoth000 where code = 41)",
                                {"t"}, rows) == 0);
        CHILD_CHECK(38, rows.empty());

        // A row limit.
        CHILD_CHECK(40, rows_of(id, "select numb:n from tccom000 as set with 2 rows", {"n"}, rows) == 0);
        CHILD_CHECK(41, rows.size() == 2);

        // Company rounds: company 1 on one driver, company 2 on the other.
        CHILD_CHECK(50, rows_of(id, "select numb:n from tccom000 where tccom000._compnr in (1, 2)", {"n"}, rows) == 0);
        std::sort(rows.begin(), rows.end());
        CHILD_CHECK(51, (rows == std::vector<std::string>{"1", "2", "3", "4", "7", "8"}));
        return 0;
    });
    EXPECT_EQ(rc, 0) << messages() << root.read("tmp/trace").substr(0, 4000);
}

TEST_F(MemViews, TheClientSortsGroupsAndRunsAQueryAgain)
{
    int rc = in_child([] {
        sql_init_func(SQL_PUT_EXTVAR, reinterpret_cast<SqlCallback>(put_value));
        sql_init_func(SQL_FUNC_ERROR, reinterpret_cast<SqlCallback>(collect));
        int id = vdb_start_session("views");
        CHILD_CHECK(1, id > 0 && fill(id) == 0);
        std::vector<std::string> rows;
        // Sorted and grouped over two drivers: by the client.
        CHILD_CHECK(2, rows_of(id, "select text:t, code:nc from tccom000, tcoth000 where tcoth000.numb = tccom000.numb "
                                   "order by code desc",
                               {"t", "nc"}, rows) == 0);
        CHILD_CHECK(3, (rows == std::vector<std::string>{"four|40", "two|21", "two|20", "one|10"}));
        CHILD_CHECK(4, rows_of(id, "select text:t, max(code):nc from tccom000, tcoth000 where tcoth000.numb = "
                                   "tccom000.numb group by text",
                               {"t", "nc"}, rows) == 0);
        std::sort(rows.begin(), rows.end());
        CHILD_CHECK(5, (rows == std::vector<std::string>{"four|40", "one|10", "two|21"}));
        CHILD_CHECK(6, rows_of(id, "select text:t, count(*):n from tccom000, tcoth000 where tcoth000.numb = "
                                   "tccom000.numb group by text",
                               {"t", "n"}, rows) == 0);
        std::sort(rows.begin(), rows.end());
        CHILD_CHECK(7, (rows == std::vector<std::string>{"four|1", "one|1", "two|2"}));
        CHILD_CHECK(8, rows_of(id, "select text:t, max(code):nc from tccom000, tcoth000 where tcoth000.numb = "
                                   "tccom000.numb group by text order by text desc",
                               {"t", "nc"}, rows) == 0);
        CHILD_CHECK(9, (rows == std::vector<std::string>{"two|21", "one|10", "four|40"}));

        // One handle executed twice with another value, and once after a break.
        SqlQuery *q = sql_parse("select text:t from tccom000 where numb = :h", id, 0);
        CHILD_CHECK(10, q);
        std::string t;
        sql_sel_bind(q, "t", &t);
        int32_t h = 2;
        CHILD_CHECK(11, sql_bind_input(q, "h", 3, 4, &h) == 0 && sql_exec(q, 1) == 0 && sql_fetch(q) == 0);
        CHILD_CHECK(12, trim(t) == "two" && sql_fetch(q) == -1 && vdb_errno == 110);
        h = 3;
        CHILD_CHECK(13, sql_bind_input(q, "h", 3, 4, &h) == 0 && sql_exec(q, 1) == 0 && sql_fetch(q) == 0);
        CHILD_CHECK(14, trim(t) == "three");
        CHILD_CHECK(15, sql_break(q) == 0 && sql_exec(q, 1) == 0 && sql_fetch(q) == 0 && trim(t) == "three");
        h = 9;
        CHILD_CHECK(16, sql_bind_input(q, "h", 3, 4, &h) == 0 && sql_exec(q, 1) == 0);
        CHILD_CHECK(17, sql_fetch(q) == -1 && vdb_errno == 111);
        CHILD_CHECK(18, sql_close(q) == 0);

        // A whole row: the table's layout with every column in its place.
        sql_init_func(SQL_CRT_EXTVAR, reinterpret_cast<SqlCallback>(create_var));
        SqlQuery *r = sql_parse("select tccom000.* from tccom000 where numb = 2", id, 0);
        CHILD_CHECK(20, r && sql_exec(r, 1) == 0 && sql_fetch(r) == 0);
        DdTable *com = ddtable("tccom000");
        std::string want = row_of(com, 2, "two");
        CHILD_CHECK(21, whole_row.size() == com->int_len && whole_row.substr(0, 4) == want.substr(0, 4) &&
                            trim(whole_row.substr(4, 20)) == "two");
        CHILD_CHECK(22, sql_fetch(r) == -1 && vdb_errno == 110 && sql_close(r) == 0);
        return 0;
    });
    EXPECT_EQ(rc, 0) << messages();
}

}  // namespace
