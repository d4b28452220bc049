// Companies of one table served by one driver travel in one company round:
// the view carries them as its allowed companies, and the driver's query
// server gives each company's rows once and ends the round.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "lib/dbc/dbc_client.h"
#include "lib/dbc/dbc_cursor.h"
#include "lib/dbc/dbc_session.h"
#include "lib/qp/qp.h"
#include "tests/dbdrv_mem/tests/mem_client_fixture.h"

namespace {

using namespace mem_client;

void put_value(void *handle, const void *data, int, int length, const int *)
{
    static_cast<std::string *>(handle)->assign(static_cast<const char *>(data), static_cast<size_t>(length));
}

int32_t be32(const std::string &v)
{
    if (v.size() < 4) return -1;
    auto u = [&](size_t i) { return static_cast<uint32_t>(static_cast<unsigned char>(v[i])); };
    return static_cast<int32_t>((u(0) << 24) | (u(1) << 16) | (u(2) << 8) | u(3));
}

// Every company of tccom000 on one driver: named once for all companies,
// or company by company.
struct MemCompnrRounds : Fixture, ::testing::WithParamInterface<const char *> {
    void SetUp() override
    {
        Fixture::SetUp();
        root.write("lib/tabledef6.2", GetParam());
    }
};
INSTANTIATE_TEST_SUITE_P(Tabledefs, MemCompnrRounds,
                         ::testing::Values("tccom000::informix(b)\n*::oracle(x)\n",
                                           "tccom000:001:informix(b)\ntccom000:002:informix(b)\n*::oracle(x)\n"));

// The session of the transaction on the table's driver, as the query
// compiler gets it.
DbSession *session_of(const char *table, int company, int id)
{
    DbServerList list{};
    if (client_get_tabledef(table, company, &list) != 0 || !list.count) return nullptr;
    DbSession *s = nullptr;
    DbServer *srv = nullptr;
    return vdb_sql_get_server(list.link[0], id, &s, &srv, 0) == 0 ? s : nullptr;
}

// Rows of tccom000: 1 to 4 in company 1, 7 and 8 in company 2.
int fill(int id)
{
    DdTable *com = ddtable("tccom000");
    CHILD_CHECK(61, com);
    DbSession *s1 = session_of("tccom000", 1, id);
    DbSession *s2 = session_of("tccom000", 2, id);
    CHILD_CHECK(62, s1 && s2 && s1->server == s2->server);
    DbDriverCursor c1{s1, com, 1, 0, nullptr, nullptr, nullptr};
    DbDriverCursor c2{s1, com, 2, 0, nullptr, nullptr, nullptr};
    int arg = 0;
    CHILD_CHECK(63, vdb_do_exec_table(&c1, 4, &arg) == 0 && vdb_do_exec_table(&c2, 4, &arg) == 0);
    for (int k = 1; k <= 4; ++k) {
        std::string row = row_of(com, k, "first");
        CHILD_CHECK(64, vdb_do_exec_row(&c1, DBC_UPD_INSERT, reinterpret_cast<const unsigned char *>(row.data()), 0, 0) == 0);
    }
    for (int k : {7, 8}) {
        std::string row = row_of(com, k, "second");
        CHILD_CHECK(65, vdb_do_exec_row(&c2, DBC_UPD_INSERT, reinterpret_cast<const unsigned char *>(row.data()), 0, 0) == 0);
    }
    CHILD_CHECK(67, flush_updates(s1) == 0);
    CHILD_CHECK(68, vdb_do_exec_db(s1, DB_COMMIT_TRANS) == 0);
    return 0;
}

// The numbers of a query's rows; -1 when a step fails, -3 past 100 rows.
int numbers_of(int id, const char *text, std::vector<int> &out)
{
    out.clear();
    SqlQuery *q = sql_parse(text, id, 0);
    if (!q) return -2;
    std::string n;
    sql_sel_bind(q, "n", &n);
    if (sql_exec(q, 1) != 0) {
        sql_close(q);
        return -1;
    }
    for (;;) {
        if (sql_fetch(q) != 0) {
            int e = vdb_errno;
            sql_close(q);
            return e == 110 || e == 111 ? 0 : -1;
        }
        out.push_back(be32(n));
        if (out.size() > 100) {
            sql_close(q);
            return -3;
        }
    }
}

TEST_P(MemCompnrRounds, CompaniesOfOneDriverGiveTheirRowsOnceInOneRound)
{
    int rc = in_child([] {
        sql_init_func(SQL_PUT_EXTVAR, reinterpret_cast<SqlCallback>(put_value));
        int id = vdb_start_session("rounds");
        CHILD_CHECK(1, id > 0 && fill(id) == 0);
        std::vector<int> rows;
        CHILD_CHECK(2, numbers_of(id, "select numb:n from tccom000 where tccom000._compnr in (1, 2)", rows) == 0);
        std::sort(rows.begin(), rows.end());
        CHILD_CHECK(3, (rows == std::vector<int>{1, 2, 3, 4, 7, 8}));
        CHILD_CHECK(4, numbers_of(id, "select numb:n from tccom000 where tccom000._compnr in (2, 1) and numb > 2",
                                  rows) == 0);
        std::sort(rows.begin(), rows.end());
        CHILD_CHECK(5, (rows == std::vector<int>{3, 4, 7, 8}));
        CHILD_CHECK(6, numbers_of(id, "select numb:n from tccom000 where tccom000._compnr in (2)", rows) == 0);
        std::sort(rows.begin(), rows.end());
        CHILD_CHECK(7, (rows == std::vector<int>{7, 8}));
        return 0;
    });
    EXPECT_EQ(rc, 0) << messages();
}

}  // namespace
