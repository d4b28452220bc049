// Queries of the real client over two test drivers (two table-definition
// servers on one database) as the VM runs them through its callbacks: whole
// rows of a query the client sorts come with the sorted row, the caller is
// told after each row that whole rows reached its records, rows selected
// for update are registered through the for-update callback with the
// caller's table and carry the delayed-lock id it answers, a database
// session that is detached takes the query compiler's records of it along,
// and grouped subqueries (EXISTS and IN over groups with HAVING) give the
// rows sqlite3 gives.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "lib/dbc/dbc.h"
#include "lib/dbc/dbc_client.h"
#include "lib/dbc/dbc_cursor.h"
#include "lib/dbc/dbc_session.h"
#include "lib/qp/qp.h"
#include "tests/dbdrv_mem/tests/mem_client_fixture.h"
#include "tests/support/run_program.h"

namespace {

using namespace mem_client;

// The caller's side: one buffer per variable name, one table object per
// table name, the calls of the select-star and for-update callbacks.
std::map<std::string, std::string> variables;
std::map<std::string, int> tables;
int star_calls;
struct ForUpdateCall {
    void *table;
    std::string row;
};
std::vector<ForUpdateCall> for_update_calls;
std::vector<std::string> reported;

void *create_var(const char *name, int kind, void **table, int *size, int)
{
    if (table) *table = kind == 2 ? &tables[name] : nullptr;
    if (size) *size = 0;
    return &variables[std::string(kind == 2 ? "row " : "") + name];
}
void put_value(void *handle, const void *data, int, int length, const int *)
{
    static_cast<std::string *>(handle)->assign(static_cast<const char *>(data), static_cast<size_t>(length));
}
int handle_star()
{
    ++star_calls;
    return 0;
}
int32_t for_update(void *table, unsigned char *row, int, int32_t)
{
    const DdTable *t = ddtable("tccom000");
    for_update_calls.push_back({table, std::string(reinterpret_cast<char *>(row), t->int_len)});
    return 50 + int32_t(for_update_calls.size());
}
void collect(int, const char *text) { reported.push_back(text); }

int32_t be32(const std::string &v, size_t at = 0)
{
    if (v.size() < at + 4) return -1;
    auto u = [&](size_t i) { return static_cast<uint32_t>(static_cast<unsigned char>(v[at + i])); };
    return static_cast<int32_t>((u(0) << 24) | (u(1) << 16) | (u(2) << 8) | u(3));
}
int be16(const std::string &v, size_t at)
{
    if (v.size() < at + 2) return -1;
    return int16_t((static_cast<unsigned char>(v[at]) << 8) | static_cast<unsigned char>(v[at + 1]));
}

std::string trim(const std::string &s)
{
    size_t e = s.find_last_not_of(" \0", std::string::npos, 2);
    return e == std::string::npos ? "" : s.substr(0, e + 1);
}

void install_callbacks()
{
    sql_init_func(SQL_CRT_EXTVAR, reinterpret_cast<SqlCallback>(create_var));
    sql_init_func(SQL_PUT_EXTVAR, reinterpret_cast<SqlCallback>(put_value));
    sql_init_func(SQL_HANDLE_STAR, reinterpret_cast<SqlCallback>(handle_star));
    sql_init_func(SQL_FOR_UPDATE, reinterpret_cast<SqlCallback>(for_update));
    sql_init_func(SQL_FUNC_ERROR, reinterpret_cast<SqlCallback>(collect));
}

// The fixture with a second table, tcoth000 (code, numb; keyed by code).
struct WithTcoth : Fixture {
    void add_tables() override
    {
        root.write("XQ7.2/dtcoth/dtcoth000", "F\n:NAME:tcoth000.code\n:DOMA:tcnumb\nF\n:NAME:tcoth000.numb\n"
                                             ":DOMA:tcnumb\nI\n:IDNO:001\n:ACTI:1\n:KEYF:tcoth000.code    \n");
    }
};

struct ClientQuery : WithTcoth {
    void SetUp() override
    {
        Fixture::SetUp();
        // tccom000 on the first driver, tcoth000 on the second.
        root.write("lib/tabledef6.2", "tccom000::oracle(a)\ntcoth000::informix(b)\n*::oracle(x)\n");
    }
};

DbSession *session_of(const char *table, int id)
{
    DbServerList list{};
    if (client_get_tabledef(table, 1, &list) != 0 || !list.count) return nullptr;
    DbSession *s = nullptr;
    DbServer *srv = nullptr;
    return vdb_sql_get_server(list.link[0], id, &s, &srv, 0) == 0 ? s : nullptr;
}

// tccom000 (numb, text) 1 to 4 and tcoth000 (code, numb) in company 1, committed.
int fill(int id)
{
    DdTable *com = ddtable("tccom000");
    DdTable *oth = ddtable("tcoth000");
    CHILD_CHECK(61, com && oth);
    DbSession *sc = session_of("tccom000", id);
    DbSession *so = session_of("tcoth000", id);
    CHILD_CHECK(62, sc && so && sc->server != so->server);
    DbDriverCursor cc{sc, com, 1, 0, nullptr, nullptr, nullptr};
    DbDriverCursor co{so, oth, 1, 0, nullptr, nullptr, nullptr};
    int arg = 0;
    CHILD_CHECK(63, vdb_do_exec_table(&cc, 4, &arg) == 0 && vdb_do_exec_table(&co, 4, &arg) == 0);
    const char *texts[] = {"one", "two", "three", "four"};
    for (int k = 1; k <= 4; ++k) {
        std::string row = row_of(com, k, texts[k - 1]);
        CHILD_CHECK(64, vdb_do_exec_row(&cc, DBC_UPD_INSERT, reinterpret_cast<const unsigned char *>(row.data()), 0, 0) == 0);
    }
    const int pairs[][2] = {{10, 1}, {20, 2}, {21, 2}, {40, 4}};
    for (const auto &p : pairs) {
        std::string row(oth->int_len, '\0');
        for (int b = 0; b < 4; ++b) {
            row[static_cast<size_t>(b)] = static_cast<char>(p[0] >> (24 - 8 * b));
            row[static_cast<size_t>(4 + b)] = static_cast<char>(p[1] >> (24 - 8 * b));
        }
        CHILD_CHECK(65, vdb_do_exec_row(&co, DBC_UPD_INSERT, reinterpret_cast<const unsigned char *>(row.data()), 0, 0) == 0);
    }
    CHILD_CHECK(66, flush_updates(sc) == 0 && flush_updates(so) == 0);
    CHILD_CHECK(67, vdb_do_exec_db(sc, DB_COMMIT_TRANS) == 0 && vdb_do_exec_db(so, DB_COMMIT_TRANS) == 0);
    return 0;
}

// Fetches every row of a query in company 1 with the select variables
// bound as binds says, one line a row as line makes it: 0 at the end of
// the rows, negative when the query fails.
int fetch_lines(int id, const char *text, const std::vector<std::pair<const char *, std::string *>> &binds,
                const std::function<std::string()> &line, std::vector<std::string> &out)
{
    out.clear();
    SqlQuery *q = sql_parse(text, id, 0);
    if (!q) return -2;
    for (const auto &[name, value] : binds) sql_sel_bind(q, name, value);
    if (sql_exec(q, 1) != 0) {
        sql_close(q);
        return -1;
    }
    for (int n = 0; n < 100; ++n) {
        if (sql_fetch(q) != 0) {
            int e = vdb_errno;
            sql_close(q);
            return e == 110 || e == 111 ? 0 : -1;
        }
        out.push_back(line());
    }
    sql_close(q);
    return -3;
}

// Per row the whole row of tccom000 as "numb:text" and the code bound to
// "nc", joined by '|'.
int rows_of(int id, const char *text, std::vector<std::string> &out)
{
    std::string code;
    return fetch_lines(id, text, {{"nc", &code}}, [&] {
        const std::string &row = variables["row tccom000"];
        std::string line = std::to_string(be32(row)) + ":" + trim(row.substr(4, 20));
        if (!code.empty()) line += "|" + std::to_string(be32(code));
        return line;
    }, out);
}

TEST_F(ClientQuery, WholeRowsOfASortedQueryComeWithTheirRowAndTheCallerIsToldOfThem)
{
    int rc = in_child([] {
        install_callbacks();
        int id = vdb_start_session("sorted");
        CHILD_CHECK(1, id > 0 && fill(id) == 0);
        std::vector<std::string> rows;
        // Two drivers: the client joins and sorts.
        star_calls = 0;
        CHILD_CHECK(2, rows_of(id, "select tccom000.*, code:nc from tccom000, tcoth000 "
                                   "where tcoth000.numb = tccom000.numb order by code desc", rows) == 0);
        CHILD_CHECK(3, (rows == std::vector<std::string>{"4:four|40", "2:two|21", "2:two|20", "1:one|10"}));
        CHILD_CHECK(4, star_calls == 4);
        // Rows passed straight through, one driver.
        star_calls = 0;
        CHILD_CHECK(5, rows_of(id, "select tccom000.* from tccom000 where numb >= 3", rows) == 0);
        CHILD_CHECK(6, (rows == std::vector<std::string>{"3:three", "4:four"}));
        CHILD_CHECK(7, star_calls == 2);
        // No whole row: nothing to tell.
        star_calls = 0;
        CHILD_CHECK(8, rows_of(id, "select code:nc from tcoth000 where code < 20", rows) == 0 && rows.size() == 1);
        CHILD_CHECK(9, star_calls == 0);
        return 0;
    });
    EXPECT_EQ(rc, 0) << messages();
}

TEST_F(ClientQuery, RowsSelectedForUpdateAreRegisteredAndCarryTheirDelayedLock)
{
    int rc = in_child([] {
        install_callbacks();
        int id = vdb_start_session("forupdate");
        CHILD_CHECK(1, id > 0 && fill(id) == 0);
        const DdTable *t = ddtable("tccom000");
        std::vector<std::string> rows;
        struct Case {
            const char *query;
            std::vector<std::string> rows;
        };
        const Case cases[] = {
            {"select for update tccom000.* from tccom000 where numb <= 2 order by numb", {"1:one", "2:two"}},
            // The client sorts: the rows registered are the sorted ones.
            {"select tccom000.*, code:nc from tccom000 for update, tcoth000 where tcoth000.numb = tccom000.numb "
             "order by code desc",
             {"4:four|40", "2:two|21", "2:two|20", "1:one|10"}},
        };
        for (const Case &c : cases) {
            for_update_calls.clear();
            reported.clear();
            CHILD_CHECK(2, rows_of(id, c.query, rows) == 0);
            CHILD_CHECK(3, rows == c.rows);
            CHILD_CHECK(4, for_update_calls.size() == c.rows.size());
            for (size_t i = 0; i < for_update_calls.size(); ++i) {
                const ForUpdateCall &call = for_update_calls[i];
                // The caller's table of the whole row, the row as read in its company.
                CHILD_CHECK(5, call.table == &tables["tccom000"]);
                CHILD_CHECK(6, std::to_string(be32(call.row)) + ":" + trim(call.row.substr(4, 20)) ==
                                   c.rows[i].substr(0, c.rows[i].find('|')));
                CHILD_CHECK(7, be16(call.row, t->real_len + 4) == 1);
            }
            // The last row handed over carries the id the caller gave it.
            const std::string &row = variables["row tccom000"];
            CHILD_CHECK(8, be32(row, t->real_len) == 50 + int32_t(c.rows.size()));
        }
        // A row read without FOR UPDATE is not registered.
        for_update_calls.clear();
        CHILD_CHECK(9, rows_of(id, "select tccom000.* from tccom000 where numb = 1", rows) == 0 && rows.size() == 1);
        CHILD_CHECK(10, for_update_calls.empty());
        return 0;
    });
    EXPECT_EQ(rc, 0) << messages();
}

size_t driver_sessions()
{
    size_t n = 0;
    for (QpcDriver *d = all_drivers; d; d = d->next)
        for (QpcDriverSession *s = d->sessions; s; s = s->next) ++n;
    return n;
}

TEST_F(ClientQuery, ADetachedSessionTakesItsDriverSessionsAlong)
{
    int rc = in_child([] {
        install_callbacks();
        int id = vdb_start_session("detach");
        CHILD_CHECK(1, id > 0 && fill(id) == 0);
        std::vector<std::string> rows;
        CHILD_CHECK(2, rows_of(id, "select tccom000.*, code:nc from tccom000, tcoth000 "
                                   "where tcoth000.numb = tccom000.numb order by code desc", rows) == 0);
        CHILD_CHECK(3, driver_sessions() == 2);
        // The scheduler detaches the idle sessions.
        for (int i = 0; i < 300 && vdb_info.transactions && vdb_info.transactions->sessions; ++i) vdb_schedule();
        CHILD_CHECK(4, driver_sessions() == 0);
        // A query after it binds to the new sessions.
        CHILD_CHECK(5, rows_of(id, "select tccom000.* from tccom000 where numb = 2", rows) == 0);
        CHILD_CHECK(6, (rows == std::vector<std::string>{"2:two"}));
        CHILD_CHECK(7, driver_sessions() == 1);
        return 0;
    });
    EXPECT_EQ(rc, 0) << messages();
    // The closes queued by the first query went out before its sessions ended.
    EXPECT_GE(count("detach_session"), 2u) << call_log();
}

// A one-table GROUP BY goes to its driver's view with the group list, and
// COUNT(*) is read from the view's count column:
// tcoth000 holds numb 1, 2, 2, 4.
TEST_F(ClientQuery, AOneTableGroupByIsGroupedByTheDriversView)
{
    int rc = in_child([] {
        install_callbacks();
        int id = vdb_start_session("grouped");
        CHILD_CHECK(1, id > 0 && fill(id) == 0);
        // "numb:count:max" of the variables gn, gc and gm.
        auto groups = [&](const char *text, std::vector<std::string> &out) {
            std::string numb, count, top;
            return fetch_lines(id, text, {{"gn", &numb}, {"gc", &count}, {"gm", &top}}, [&] {
                return std::to_string(be32(numb)) + ":" + std::to_string(be32(count)) + ":" + std::to_string(be32(top));
            }, out);
        };
        std::vector<std::string> rows;
        CHILD_CHECK(2, groups("select numb:gn, count(*):gc, max(code):gm from tcoth000 group by numb", rows) == 0);
        CHILD_CHECK(3, (rows == std::vector<std::string>{"1:1:10", "2:2:21", "4:1:40"}));
        // HAVING keeps the groups whose count or maximum passes.
        CHILD_CHECK(4, groups("select numb:gn, count(*):gc, max(code):gm from tcoth000 group by numb"
                              " having count(*) > 1", rows) == 0);
        CHILD_CHECK(5, (rows == std::vector<std::string>{"2:2:21"}));
        CHILD_CHECK(6, groups("select numb:gn, count(*):gc, max(code):gm from tcoth000 group by numb"
                              " having max(code) > 15", rows) == 0);
        CHILD_CHECK(7, (rows == std::vector<std::string>{"2:2:21", "4:1:40"}));
        // A group column in HAVING is the group's value.
        CHILD_CHECK(8, groups("select numb:gn, count(*):gc, max(code):gm from tcoth000 group by numb"
                              " having numb > 1", rows) == 0);
        CHILD_CHECK(9, (rows == std::vector<std::string>{"2:2:21", "4:1:40"}));
        return 0;
    });
    EXPECT_EQ(rc, 0) << messages();
}

// Grouped subqueries: EXISTS and NOT EXISTS over the groups a HAVING keeps
// (on the count, the group column or aggregates the subquery does not
// select), correlated or not, IN over a group column and IN over an
// aggregate of each group, against sqlite3 on the same rows. With both
// tables on one driver the subquery travels inside the driver's view; with
// each on its own driver the client runs an uncorrelated one itself and
// refuses one it can not run alone.
struct GroupedSubquery : WithTcoth {
    bool two_drivers = false;
    std::string db = root.path("tmp/same.db");
    void SetUp() override
    {
        Fixture::SetUp();
        if (two_drivers) root.write("lib/tabledef6.2", "tccom000::oracle(a)\ntcoth000::informix(b)\n*::oracle(x)\n");
    }
};
struct GroupedSubqueryTwoDrivers : GroupedSubquery {
    GroupedSubqueryTwoDrivers() { two_drivers = true; }
};

// tccom000 numb 1 to 12; tcoth000 code 1 to 40 with a numb of 1 to 14 drawn
// with a fixed seed, so that groups of zero to several rows are there.
struct GroupedRows {
    std::vector<std::pair<int, std::string>> com;
    std::vector<std::pair<int, int>> oth;
    GroupedRows()
    {
        for (int k = 1; k <= 12; ++k) com.push_back({k, "t" + std::to_string(k)});
        uint32_t x = 12345;
        for (int code = 1; code <= 40; ++code) {
            x = x * 1103515245u + 12345u;
            oth.push_back({code, 1 + static_cast<int>((x >> 16) % 14)});
        }
    }
};

int fill_grouped(int id, const GroupedRows &g)
{
    DdTable *com = ddtable("tccom000");
    DdTable *oth = ddtable("tcoth000");
    CHILD_CHECK(61, com && oth);
    DbSession *sc = session_of("tccom000", id);
    DbSession *so = session_of("tcoth000", id);
    CHILD_CHECK(62, sc && so);
    DbDriverCursor cc{sc, com, 1, 0, nullptr, nullptr, nullptr};
    DbDriverCursor co{so, oth, 1, 0, nullptr, nullptr, nullptr};
    int arg = 0;
    CHILD_CHECK(63, vdb_do_exec_table(&cc, 4, &arg) == 0 && vdb_do_exec_table(&co, 4, &arg) == 0);
    for (const auto &[numb, text] : g.com) {
        std::string row = row_of(com, numb, text.c_str());
        CHILD_CHECK(64, vdb_do_exec_row(&cc, DBC_UPD_INSERT, reinterpret_cast<const unsigned char *>(row.data()), 0, 0) == 0);
    }
    for (const auto &[code, numb] : g.oth) {
        std::string row(oth->int_len, '\0');
        for (int b = 0; b < 4; ++b) {
            row[static_cast<size_t>(b)] = static_cast<char>(code >> (24 - 8 * b));
            row[static_cast<size_t>(4 + b)] = static_cast<char>(numb >> (24 - 8 * b));
        }
        CHILD_CHECK(65, vdb_do_exec_row(&co, DBC_UPD_INSERT, reinterpret_cast<const unsigned char *>(row.data()), 0, 0) == 0);
    }
    CHILD_CHECK(66, flush_updates(sc) == 0 && (sc == so || flush_updates(so) == 0));
    CHILD_CHECK(67, vdb_do_exec_db(sc, DB_COMMIT_TRANS) == 0 && (sc == so || vdb_do_exec_db(so, DB_COMMIT_TRANS) == 0));
    return 0;
}

// The conditions on tccom000, each with %d for k = 0 to 3; both sides run
// "select tccom000.* from tccom000 where <condition>".
// in_view: only the driver's view runs it (correlated, or grouped by a
// column it does not select); the client refuses it across drivers.
struct GroupedCondition {
    const char *text;
    bool in_view;
};
const GroupedCondition grouped_conditions[] = {
    // EXISTS and NOT EXISTS over the groups with more than k rows
    {"exists (select numb from tcoth000 where tcoth000.numb = tccom000.numb group by numb having count(*) > %d)", true},
    {"not exists (select numb from tcoth000 where tcoth000.numb = tccom000.numb group by numb having count(*) > %d)",
     true},
    {"exists (select numb from tcoth000 where tcoth000.numb < tccom000.numb group by numb having count(*) > %d + 2)",
     true},
    {"not exists (select numb from tcoth000 where tcoth000.numb >= tccom000.numb group by numb having count(*) > %d)",
     true},
    // uncorrelated: every row or none
    {"exists (select numb from tcoth000 where code > 30 group by numb having count(*) > %d)", false},
    {"not exists (select numb from tcoth000 where code <= 10 group by numb having count(*) > %d)", false},
    // HAVING on the group column, alone and beside the count
    {"exists (select numb from tcoth000 where tcoth000.numb = tccom000.numb group by numb having numb > %d * 3)", true},
    {"exists (select numb from tcoth000 where tcoth000.numb = tccom000.numb group by numb"
     " having count(*) > 1 and numb < %d * 3 + 4)",
     true},
    {"exists (select numb from tcoth000 group by numb having count(*) > 2 and numb > %d * 4)", false},
    // IN and NOT IN over the group column
    {"numb in (select numb from tcoth000 group by numb having count(*) > %d)", false},
    {"numb not in (select numb from tcoth000 where code < 25 group by numb having count(*) > %d)", false},
    {"numb in (select numb from tcoth000 group by numb having numb < %d * 3 + 2)", false},
    // HAVING on aggregates the subquery does not select
    {"exists (select numb from tcoth000 where tcoth000.numb = tccom000.numb group by numb having max(code) > %d * 10)",
     true},
    {"exists (select numb from tcoth000 where tcoth000.numb = tccom000.numb group by numb"
     " having min(code) < %d * 8 + 4 and count(*) > 1)",
     true},
    {"numb in (select numb from tcoth000 group by numb having sum(code) > %d * 25)", false},
    {"numb not in (select numb from tcoth000 group by numb having avg(code) < %d * 6 + 10)", false},
    {"exists (select numb from tcoth000 group by numb having max(code) - min(code) > %d * 12)", false},
    // IN over an aggregate of each group, by a group column it does not select
    {"numb * (%d + 1) in (select max(code) from tcoth000 group by numb)", true},
    {"numb + %d in (select min(code) from tcoth000 where code < 30 group by numb having count(*) > 1)", true},
    {"numb in (select count(*) from tcoth000 group by numb having count(*) > %d)", true},
    {"numb not in (select min(code) from tcoth000 group by numb having max(code) > %d * 10)", true},
    {"numb * 3 in (select max(code) from tcoth000 group by numb having max(code) > %d * 8)", true},
    {"exists (select count(*) from tcoth000 where tcoth000.numb = tccom000.numb group by numb having count(*) > %d)",
     true},
};

// The rows of tccom000 under each condition, as "numb:text" sorted, from
// sqlite3 over the same rows.
std::vector<std::vector<std::string>> sqlite_rows(const std::string &db, const GroupedRows &g,
                                                  const std::vector<std::string> &conditions)
{
    std::string fill = "CREATE TABLE tccom000 (numb INTEGER, text TEXT); CREATE TABLE tcoth000 (code INTEGER, numb INTEGER);";
    for (const auto &[numb, text] : g.com)
        fill += " INSERT INTO tccom000 VALUES (" + std::to_string(numb) + ", '" + text + "');";
    for (const auto &[code, numb] : g.oth)
        fill += " INSERT INTO tcoth000 VALUES (" + std::to_string(code) + ", " + std::to_string(numb) + ");";
    std::vector<std::vector<std::string>> all;
    if (vse_test::run_program("/usr/bin/sqlite3", {db, fill}).status != 0) return all;
    for (const std::string &c : conditions) {
        auto r = vse_test::run_program("/usr/bin/sqlite3",
                                       {db, "SELECT numb || ':' || text FROM tccom000 WHERE " + c + " ORDER BY 1"});
        std::vector<std::string> rows;
        for (size_t at = 0, nl; (nl = r.out.find('\n', at)) != std::string::npos; at = nl + 1)
            rows.push_back(r.out.substr(at, nl - at));
        std::sort(rows.begin(), rows.end());
        all.push_back(r.status == 0 ? rows : std::vector<std::string>{"sqlite3: " + r.err});
    }
    return all;
}

void run_grouped_subqueries(GroupedSubquery *t)
{
    GroupedRows g;
    std::vector<std::string> conditions;
    std::vector<bool> in_view;
    for (const GroupedCondition &c : grouped_conditions)
        for (int k = 0; k <= 3; ++k) {
            char text[512];
            std::snprintf(text, sizeof text, c.text, k);
            conditions.push_back(text);
            in_view.push_back(c.in_view);
        }
    const auto want = sqlite_rows(t->db, g, conditions);
    ASSERT_EQ(want.size(), conditions.size());
    // Not every case may be vacuous: the rows must tell the cases apart.
    size_t some = 0;
    for (const auto &w : want) some += !w.empty() && w.size() < g.com.size();
    EXPECT_GT(some, conditions.size() / 2);
    std::string failed = t->root.path("tmp/failed");
    int rc = t->in_child([&] {
        install_callbacks();
        int id = vdb_start_session("groupsub");
        CHILD_CHECK(1, id > 0 && fill_grouped(id, g) == 0);
        std::string report;
        for (size_t i = 0; i < conditions.size(); ++i) {
            std::vector<std::string> rows;
            std::string text = "select tccom000.* from tccom000 where " + conditions[i];
            int r = rows_of(id, text.c_str(), rows);
            std::sort(rows.begin(), rows.end());
            if (t->two_drivers && in_view[i]) {
                // The client has no outer row to run the subquery for, nor
                // an output column of its own view to group by.
                if (r != -1) report += conditions[i] + ": answered across drivers, rc " + std::to_string(r) + "\n";
                continue;
            }
            if (r != 0 || rows != want[i]) {
                report += conditions[i] + ": rc " + std::to_string(r) + ", rows";
                for (const std::string &x : rows) report += " " + x;
                report += "; sqlite3";
                for (const std::string &x : want[i]) report += " " + x;
                report += "\n";
            }
        }
        // Refused at parse: a HAVING on an aggregate of the outer query's
        // column or on the sum of a text, and a group by the outer query's
        // column.
        for (const char *c : {"exists (select numb from tcoth000 group by numb having max(tccom000.text) > 'a')",
                              "exists (select x.numb from tccom000 x group by x.numb having sum(x.text) > 1)",
                              "numb in (select max(code) from tcoth000 group by tccom000.text)"}) {
            std::vector<std::string> rows;
            int r = rows_of(id, (std::string("select tccom000.* from tccom000 where ") + c).c_str(), rows);
            if (r != -2) report += std::string(c) + ": not refused, rc " + std::to_string(r) + "\n";
        }
        if (FILE *f = std::fopen(failed.c_str(), "w")) {
            std::fputs(report.c_str(), f);
            std::fclose(f);
        }
        return report.empty() ? 0 : 2;
    });
    EXPECT_EQ(rc, 0) << t->root.read("tmp/failed") << t->messages();
}

TEST_F(GroupedSubquery, ExistsAndInOverGroupsGiveTheRowsSqliteGivesInTheDriversView)
{
    run_grouped_subqueries(this);
}

TEST_F(GroupedSubqueryTwoDrivers, ExistsAndInOverGroupsGiveTheRowsSqliteGivesAcrossDrivers)
{
    run_grouped_subqueries(this);
}

}  // namespace
