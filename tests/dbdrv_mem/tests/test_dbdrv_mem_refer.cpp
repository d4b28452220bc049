// References across two drivers, each a dbdrv_mem process of its own (two
// table-definition servers on one database), done by the real client: random
// inserts, updates and deletes over parents, children and grandchildren that
// live on the two drivers give the same outcomes and the same rows as SQLite
// under its foreign keys; a cycle of cascading references through both
// drivers and through a table's reference to itself ends; a clear of a
// referenced table commits after the 51st and 102nd delete; the
// reference-counter question on one server and on several.
#include <gtest/gtest.h>

#include <sqlite3.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "lib/dbc/dbc.h"
#include "lib/dbc/dbc_client.h"
#include "lib/dbc/dbc_cursor.h"
#include "lib/dbc/dbc_refer.h"
#include "lib/qp/qp.h"
#include "tests/dbdrv_mem/tests/mem_client_fixture.h"

namespace {

using namespace mem_client;

// A dump of a table: long columns, the first the key; references as
// (column, referenced column, mode); to-references as (column, mode).
std::string dump(const std::string &t, const std::vector<std::string> &cols,
                 const std::vector<std::vector<std::string>> &refs, const std::vector<std::pair<std::string, std::string>> &to,
                 bool counters = false)
{
    // Builds the dictionary text by appending blocks in a fixed order: one F block per column,
    // then the index block, then an R block if other tables refer to this one. A reference is
    // written straight after its own column's lines, since the text carries no column name in the
    // reference itself.
    std::string d;
    for (const std::string &c : cols) {
        d += "F\n:NAME:" + t + "." + c + "\n:DOMA:tcnumb\n";
        for (const auto &r : refs)
            if (r[0] == c) d += ":REFE:" + r[1] + "\n:REFM:" + r[2] + "\n";
    }
    // The two counter columns come after the listed ones and are not in cols, so the index below
    // still keys on cols[0] and the tests can leave them unnamed when they open the table.
    if (counters) d += "F\n:NAME:" + t + ".Refcntd\n:DOMA:tcnumb\nF\n:NAME:" + t + ".Refcntu\n:DOMA:tcnumb\n";
    // The key name is padded to 17 characters: "tcpar000.numb" has 13, so 17 - 8 - 1 - 4 gives 4
    // blanks. Table and column names together must not exceed 16 characters, or the unsigned count
    // wraps.
    d += "I\n:IDNO:001\n:ACTI:1\n:KEYF:" + t + "." + cols[0] + std::string(17 - t.size() - 1 - cols[0].size(), ' ') + "\n";
    if (!to.empty()) {
        d += "R\n";
        // The referring column is padded to the same 17 characters before the mode, so
        // "tcchi000.pnum" gets 4 blanks and then "1cc". The name must not be longer than 17.
        for (const auto &r : to) d += ":REFT:" + r.first + std::string(17 - r.first.size(), ' ') + r.second + "\n";
    }
    return d;
}

// Dictionaries and the server map for the tables of these tests. A reference is declared twice, in
// the referring table's refs and in the referenced table's to list, with the same mode text on
// both sides; a change to one side needs the same change to the other.
struct MemRefer : Fixture {
    void add_tables() override
    {
        // The directory takes the first five characters of the table name and the file the whole
        // name: tcpar000 goes to XQ7.2/dtcpar/dtcpar000.
        auto put = [&](const std::string &t, const std::string &text) {
            root.write("XQ7.2/d" + t.substr(0, 5) + "/d" + t, text);
        };
        // Parents on the first driver; children (cascade on both) and counted
        // children on the second; grandchildren (emptied on delete, key
        // changes refused while they exist) on the first again.
        put("tcpar000", dump("tcpar000", {"numb", "text"}, {},
                             {{"tcchi000.pnum", "1cc"}, {"tccnt000.pnum", "0rr"}}, true));
        // The middle table of the chain has both directions: its own reference up to tcpar000, and
        // the one tcgra000 makes to it.
        put("tcchi000", dump("tcchi000", {"numb", "pnum"}, {{"pnum", "tcpar000.numb", "1cc"}},
                             {{"tcgra000.cnum", "1tn"}}));
        put("tcgra000", dump("tcgra000", {"numb", "cnum"}, {{"cnum", "tcchi000.numb", "1tn"}}, {}));
        put("tccnt000", dump("tccnt000", {"numb", "pnum"}, {{"pnum", "tcpar000.numb", "0rr"}}, {}));
        // A cycle: tccya000 refers to tccyb000 and to itself, tccyb000 to
        // tccya000, every reference cascading.
        put("tccya000", dump("tccya000", {"numb", "bref", "sref"},
                             {{"bref", "tccyb000.numb", "1cc"}, {"sref", "tccya000.numb", "1cc"}},
                             {{"tccya000.sref", "1cc"}, {"tccyb000.aref", "1cc"}}));
        put("tccyb000", dump("tccyb000", {"numb", "aref"}, {{"aref", "tccya000.numb", "1cc"}},
                             {{"tccya000.bref", "1cc"}}));
        // A parent and child on the first driver whose grandchild is on the second.
        put("tcwlk000", dump("tcwlk000", {"numb"}, {}, {{"tcwlc000.wnum", "1cc"}}));
        put("tcwlc000", dump("tcwlc000", {"numb", "wnum"}, {{"wnum", "tcwlk000.numb", "1cc"}},
                             {{"tcwlg000.cnum", "1cc"}}));
        put("tcwlg000", dump("tcwlg000", {"numb", "cnum"}, {{"cnum", "tcwlc000.numb", "1cc"}}, {}));
        // One server: a parent whose only referencing table is on its driver,
        // counted there.
        put("tcone000", dump("tcone000", {"numb"}, {}, {{"tctwo000.onum", "0rr"}}, true));
        put("tctwo000", dump("tctwo000", {"numb", "onum"}, {{"onum", "tcone000.numb", "0rr"}}, {}));
    }
    void SetUp() override
    {
        // The base set-up comes first; the server map is in place before a test body starts its
        // session and opens tables.
        Fixture::SetUp();
        // The (a) and (b) entries decide which references cross drivers. Moving a table to the
        // other entry changes what the tests prove: tctwo000 must stay with tcone000, and tcwlg000
        // must stay apart from tcwlc000.
        root.write("lib/tabledef6.2", "tcpar000::oracle(a)\ntcgra000::oracle(a)\ntccya000::oracle(a)\n"
                                      "tcone000::oracle(a)\ntctwo000::oracle(a)\ntcwlk000::oracle(a)\n"
                                      "tcwlc000::oracle(a)\ntcwlg000::informix(b)\n"
                                      "tcchi000::informix(b)\ntccnt000::informix(b)\ntccyb000::informix(b)\n"
                                      "*::oracle(x)\n");
    }
};

// Reads four bytes, highest first: 0, 0, 1, 2 gives 1 * 256 + 2 = 258. The first byte is widened
// to unsigned before the shift by 24, because a value of 128 or more would not fit a signed int
// there.
int32_t get_long(const unsigned char *p) { return int32_t(uint32_t(p[0]) << 24 | p[1] << 16 | p[2] << 8 | p[3]); }
void put_long(unsigned char *p, int32_t v)
{
    // The shifts run 24, 16, 8, 0, so 258 is stored as 0, 0, 1, 2, the order get_long reads. The
    // cast to unsigned makes the bytes of a negative number well defined.
    for (int i = 0; i < 4; ++i) p[i] = uint8_t(uint32_t(v) >> (24 - 8 * i));
}

// A program's cursor on a table in company 1.
struct Table {
    // Handle for the table-level and row-level calls; open fills it, so the other methods need a
    // successful open first.
    DbCursor *cursor = nullptr;
    // The cursor's side for one company; its row buffer is where set and update put the values
    // that vdb_exec_row then works on.
    DbCompanyCursor *company = nullptr;
    DdTable *dd = nullptr;
    // The columns in the order given to open. That order is the meaning of the index in set and
    // update and of the fields in rows_of, so it must match the column order of the SQLite queries
    // compared with it.
    std::vector<const DdColumn *> cols;
    bool open(const char *name, int id, std::vector<const char *> names)
    {
        // Each step needs the one before: the dictionary for the columns, the cursor for the
        // company cursor. The || chain stops at the first failure and open returns false.
        dd = ddtable(name);
        if (!dd || vdb_open(&cursor, name, 1, nullptr, 0, id) != 0 || vdb_get_internal_cursor(&company, cursor, 1) != 0)
            return false;
        for (const char *n : names) cols.push_back(ddcolumn_by_ddtable(dd, n));
        // An unknown column name leaves a null pointer in cols. Failing here keeps set and rows_of
        // from taking the offset of a null column.
        return std::all_of(cols.begin(), cols.end(), [](const DdColumn *c) { return c != nullptr; });
    }
    void set(const std::vector<int32_t> &v)
    {
        // The whole row is zeroed first, so columns without a value in v become 0, the empty
        // value, and nothing stays from an earlier action. v may be shorter than cols but not
        // longer.
        std::memset(company->row, 0, dd->int_len);
        for (size_t i = 0; i < v.size(); ++i) put_long(company->row + cols[i]->offset, v[i]);
    }
    int32_t get(size_t i) const { return get_long(company->row + cols[i]->offset); }
    // Table action 4 creates the table; the tests use 5 to clear it and 6 to drop it. The result
    // is 0 on success, and the caller commits.
    int create()
    {
        int arg = 0;
        return vdb_exec_table(cursor, 4, &arg, -1);
    }
    int insert(const std::vector<int32_t> &v)
    {
        set(v);
        return vdb_exec_row(cursor, 22, 0, -1);
    }
    // Finds and locks the row by its key; the other columns are zero in the request. erase and
    // update build on it, because they act on the row it has located.
    int lock(int32_t key)
    {
        set({key});
        return vdb_exec_row(cursor, 14, 0, -1);
    }
    // A missing row makes the lock fail, so erase returns -1 instead of succeeding with nothing
    // deleted. The tests bring SQLite to the same view by asking for its number of changed rows.
    int erase(int32_t key) { return lock(key) < 0 ? -1 : vdb_exec_row(cursor, 21, 0, -1); }
    // Sets column i of the row with the key (0 the key itself).
    int update(int32_t key, size_t i, int32_t value)
    {
        // As in erase, a missing row is a failure, and the buffer is not changed or written.
        if (lock(key) < 0) return -1;
        // Just this one column is changed after the lock; the others keep what the lock left in
        // the buffer. Calling set here instead would zero them. With i = 0 this is a key change,
        // which is what sets off the update cascades.
        put_long(company->row + cols[i]->offset, value);
        return vdb_exec_row(cursor, 23, 0, -1);
    }
};

// Every row of a table through a query: its listed columns, sorted.
std::vector<std::vector<unsigned char>> *rows_out;
// Length in bytes of a whole row of the table being read. put_var compares against it, so rows_of
// must set it before the query runs.
size_t row_length;
int row_handle;
// Gives the same non-null handle for whatever variable is asked for. Nothing is stored behind it:
// put_var ignores the handle and tells values apart by type and length.
void *crt_var(const char *, int, void **, int *, int) { return &row_handle; }
// Called during the query with a value at a time. It keeps the deliveries of type 0 that are
// exactly one row long and drops the rest, so that a row is not collected a second time through
// its single columns.
void put_var(void *, const void *data, int type, int length, const int *)
{
    if (type != 0 || size_t(length) != row_length) return;   // the row's columns one by one
    std::vector<unsigned char> r(row_length, 0);
    std::memcpy(r.data(), data, std::min(row_length, size_t(length)));
    rows_out->push_back(r);
}

// Reads a table through the query layer and gives its rows as sorted numbers, or -1 if the query
// cannot be parsed, run or read to its end. It works through the globals above, so two calls must
// not overlap.
int rows_of(Table &t, int id, std::vector<std::vector<int32_t>> &out)
{
    std::vector<std::vector<unsigned char>> rows;
    // The callback writes into this call's local vector, so the pointer is good only while rows_of
    // is running.
    rows_out = &rows;
    row_length = t.dd->int_len;
    sql_init_func(SQL_CRT_EXTVAR, reinterpret_cast<SqlCallback>(crt_var));
    sql_init_func(SQL_PUT_EXTVAR, reinterpret_cast<SqlCallback>(put_var));
    std::string text = std::string("select ") + t.dd->name + ".* from " + t.dd->name;
    SqlQuery *q = sql_parse(text.c_str(), id, 0);
    if (!q || sql_exec(q, 1) != 0) return -1;
    // The loop body is empty because the fetch itself delivers the rows, through put_var.
    while (sql_fetch(q) == 0) {}
    // The loop ends on a non-zero result whether the rows ran out or something failed. 110 and 111
    // are accepted as the end; any other code is an error, so a partly read table is not compared
    // as if it were complete.
    if (vdb_errno != 110 && vdb_errno != 111) return -1;
    sql_close(q);
    out.clear();
    for (auto &r : rows) {
        std::vector<int32_t> v;
        // Values are picked out by column offset in the order of t.cols, so columns that open was
        // not given, such as the counters, stay out of the comparison.
        for (const DdColumn *c : t.cols) v.push_back(get_long(r.data() + c->offset));
        out.push_back(v);
    }
    // Sorted here and in sqlite_rows, so the order in which either side returns its rows does not
    // matter.
    std::sort(out.begin(), out.end());
    return 0;
}

// The same rows from SQLite, NULL as 0 (the empty value).
std::vector<std::vector<int32_t>> sqlite_rows(sqlite3 *db, const std::string &query)
{
    std::vector<std::vector<int32_t>> out;
    sqlite3_stmt *st = nullptr;
    sqlite3_prepare_v2(db, query.c_str(), -1, &st, nullptr);
    while (sqlite3_step(st) == SQLITE_ROW) {
        std::vector<int32_t> v;
        for (int i = 0; i < sqlite3_column_count(st); ++i) v.push_back(sqlite3_column_int(st, i));
        out.push_back(v);
    }
    sqlite3_finalize(st);
    std::sort(out.begin(), out.end());
    return out;
}

bool sqlite_run(sqlite3 *db, const std::string &statement)
{
    sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
    // A refused statement is rolled back, so a failed action leaves the SQLite rows as they were,
    // just as ours aborts on the client's side.
    bool ok = sqlite3_exec(db, statement.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK;
    if (!ok && std::getenv("REFER_VERBOSE")) std::fprintf(stderr, "sqlite: %s: %s\n", statement.c_str(), sqlite3_errmsg(db));
    sqlite3_exec(db, ok ? "COMMIT" : "ROLLBACK", nullptr, nullptr, nullptr);
    return ok;
}

// 0 is the empty reference on the client's side. SQLite would look for a parent with key 0, but it
// does not check a NULL reference, so 0 becomes "NULL" while 5 stays "5".
std::string null_for_0(int32_t v) { return v ? std::to_string(v) : "NULL"; }

// One action in its own transaction: committed when it succeeded, else
// aborted (its partial work with it).
int last_error;
// rc is the result of the action, which the caller has already run as the argument. True needs
// both the action and its commit to succeed, since a refusal may come as late as the commit.
bool ours(int id, int rc)
{
    if (rc == 0 && vdb_exec_db(1, id) == 0) return true;
    // Kept before the abort, which is a call of its own and may change vdb_errno; the failure
    // messages print this copy.
    last_error = vdb_errno;
    vdb_exec_db(3, id);
    return false;
}

// Runs 400 random actions against the client and against SQLite with the same reference rules.
// After each one the outcomes must agree, and at intervals the rows too, so SQLite serves as the
// expected result and none has to be written out by hand.
TEST_F(MemRefer, RandomActionsOverTwoDriversMatchSqliteForeignKeys)
{
    // The returned number tells where the body stopped: 10 is a differing outcome, 12 differing
    // rows, and the others are the numbers of the checks.
    int rc = in_child([] {
        int id = vdb_start_session("refer");
        Table par, chi, gra, cnt;
        CHILD_CHECK(1, par.open("tcpar000", id, {"numb", "text"}) && chi.open("tcchi000", id, {"numb", "pnum"}) &&
                           gra.open("tcgra000", id, {"numb", "cnum"}) && cnt.open("tccnt000", id, {"numb", "pnum"}));
        CHILD_CHECK(2, par.create() == 0 && chi.create() == 0 && gra.create() == 0 && cnt.create() == 0 &&
                           vdb_exec_db(1, id) == 0);
        // Proves that the server map took effect. If parent and child shared a driver, the rest
        // could pass without a reference ever crossing from one to the other.
        CHILD_CHECK(3, chi.company->chain->session->server != par.company->chain->session->server &&
                           gra.company->chain->session->server == par.company->chain->session->server);
        CHILD_CHECK(4, dbc_refer_by_client(par.company, par.company->chain) == 1 &&
                           dbc_refer_by_client(chi.company, chi.company->chain) == 1);
        sqlite3 *db = nullptr;
        sqlite3_open(":memory:", &db);
        sqlite3_exec(db,
                     "PRAGMA foreign_keys = ON;"
                     "CREATE TABLE par(numb INTEGER PRIMARY KEY, text INTEGER);"
                     "CREATE TABLE chi(numb INTEGER PRIMARY KEY, pnum INTEGER REFERENCES par(numb) "
                     "  ON DELETE CASCADE ON UPDATE CASCADE);"
                     "CREATE TABLE gra(numb INTEGER PRIMARY KEY, cnum INTEGER REFERENCES chi(numb) "
                     "  ON DELETE SET NULL ON UPDATE RESTRICT);"
                     "CREATE TABLE cnt(numb INTEGER PRIMARY KEY, pnum INTEGER NOT NULL REFERENCES par(numb) "
                     "  ON DELETE RESTRICT ON UPDATE RESTRICT);",
                     nullptr, nullptr, nullptr);
        // A fixed seed repeats the same actions on each run, so a reported step can be reached
        // again.
        std::mt19937 rng(4711);
        auto pick = [&](int n) { return int32_t(rng() % uint32_t(n)); };
        int agreed = 0, succeeded = 0, failed = 0;
        for (int step = 0; step < 400; ++step) {
            // Keys run from 1 to 12 and v from 0 to 12, where 0 means no parent. The small range
            // makes duplicate keys, missing parents and rows with children frequent, which gives
            // both refusals and cascades.
            int32_t k = 1 + pick(12), v = pick(13), k2 = 1 + pick(12);
            bool a = false, b = false;
            std::string what;
            // Twelve equally likely picks: inserting a parent or a child has two of them, the
            // other actions one each.
            switch (pick(12)) {
            case 0: case 1:
                what = "insert par " + std::to_string(k);
                a = ours(id, par.insert({k, v}));
                b = sqlite_run(db, "INSERT INTO par VALUES(" + std::to_string(k) + "," + std::to_string(v) + ")");
                break;
            case 2: case 3:
                what = "insert chi " + std::to_string(k) + " -> " + std::to_string(v);
                a = ours(id, chi.insert({k, v}));
                b = sqlite_run(db, "INSERT INTO chi VALUES(" + std::to_string(k) + "," + null_for_0(v) + ")");
                break;
            case 4:
                what = "insert gra " + std::to_string(k) + " -> " + std::to_string(v);
                a = ours(id, gra.insert({k, v}));
                b = sqlite_run(db, "INSERT INTO gra VALUES(" + std::to_string(k) + "," + null_for_0(v) + ")");
                break;
            case 5:
                what = "insert cnt " + std::to_string(k) + " -> " + std::to_string(k2);
                // Takes k2, which is at least 1, instead of v, because the counted child must name
                // a parent: its SQLite column is NOT NULL.
                a = ours(id, cnt.insert({k, k2}));
                b = sqlite_run(db, "INSERT INTO cnt VALUES(" + std::to_string(k) + "," + std::to_string(k2) + ")");
                break;
            case 6:
                what = "delete par " + std::to_string(k);
                a = ours(id, par.erase(k));
                // A DELETE that matches no row succeeds in SQLite, while erase fails on the
                // missing row. Asking for at least one changed row makes the two comparable, and
                // && skips the question after a failed statement, when the count would belong to
                // an earlier one.
                b = sqlite_run(db, "DELETE FROM par WHERE numb = " + std::to_string(k)) &&
                    sqlite_rows(db, "SELECT changes()")[0][0] > 0;
                break;
            case 7:
                what = "delete chi " + std::to_string(k);
                a = ours(id, chi.erase(k));
                b = sqlite_run(db, "DELETE FROM chi WHERE numb = " + std::to_string(k)) &&
                    sqlite_rows(db, "SELECT changes()")[0][0] > 0;
                break;
            case 8:
                what = "delete cnt " + std::to_string(k);
                a = ours(id, cnt.erase(k));
                b = sqlite_run(db, "DELETE FROM cnt WHERE numb = " + std::to_string(k)) &&
                    sqlite_rows(db, "SELECT changes()")[0][0] > 0;
                break;
            case 9:
                what = "par key " + std::to_string(k) + " -> " + std::to_string(k2);
                // This key change has to reach the children on the other driver, and it is refused
                // as long as a counted child names the old key.
                a = ours(id, par.update(k, 0, k2));
                b = sqlite_run(db, "UPDATE par SET numb = " + std::to_string(k2) + " WHERE numb = " + std::to_string(k)) &&
                    sqlite_rows(db, "SELECT changes()")[0][0] > 0;
                break;
            case 10:
                what = "chi key " + std::to_string(k) + " -> " + std::to_string(k2);
                // Refused while a grandchild names the child, in contrast to the parent's key
                // change, which carries on to its children.
                a = ours(id, chi.update(k, 0, k2));
                b = sqlite_run(db, "UPDATE chi SET numb = " + std::to_string(k2) + " WHERE numb = " + std::to_string(k)) &&
                    sqlite_rows(db, "SELECT changes()")[0][0] > 0;
                break;
            default:
                what = "chi " + std::to_string(k) + " parent -> " + std::to_string(v);
                // Column 1 is pnum. A v of 0 detaches the child from its parent; another v needs
                // an existing parent.
                a = ours(id, chi.update(k, 1, v));
                b = sqlite_run(db, "UPDATE chi SET pnum = " + null_for_0(v) + " WHERE numb = " + std::to_string(k)) &&
                    sqlite_rows(db, "SELECT changes()")[0][0] > 0;
                break;
            }
            // A key change onto itself changes nothing for either.
            if (what.find(" key ") != std::string::npos && k == k2) continue;
            if (a != b) {
                std::fprintf(stderr, "step %d: %s: client %d sqlite %d (error %d)\n", step, what.c_str(), a, b,
                             last_error);
                return 10;
            }
            ++agreed;
            (a ? succeeded : failed) += 1;
            // Rows are compared after steps 49, 99 and so on up to 399, eight times in all, since
            // reading four tables through both sides costs more than comparing one outcome.
            if (step % 50 == 49 || step == 399) {
                // Each query lists the columns in the order used at open, and coalesce turns NULL
                // into the client's 0.
                struct Pair { Table *t; const char *q; } pairs[] = {
                    {&par, "SELECT numb, text FROM par"}, {&chi, "SELECT numb, coalesce(pnum, 0) FROM chi"},
                    {&gra, "SELECT numb, coalesce(cnum, 0) FROM gra"}, {&cnt, "SELECT numb, pnum FROM cnt"},
                };
                for (const Pair &p : pairs) {
                    std::vector<std::vector<int32_t>> mine;
                    CHILD_CHECK(11, rows_of(*p.t, id, mine) == 0);
                    if (mine != sqlite_rows(db, p.q)) {
                        std::fprintf(stderr, "step %d: rows of %s differ (%zu vs %zu)\n", step, p.t->dd->name,
                                     mine.size(), sqlite_rows(db, p.q).size());
                        for (auto &r : mine) std::fprintf(stderr, " (%d %d)", r[0], r[1]);
                        std::fprintf(stderr, "\n");
                        for (auto &r : sqlite_rows(db, p.q)) std::fprintf(stderr, " (%d %d)", r[0], r[1]);
                        std::fprintf(stderr, "\n");
                        return 12;
                    }
                }
            }
        }
        sqlite3_close(db);
        std::fprintf(stderr, "%d actions agreed: %d succeeded, %d refused\n", agreed, succeeded, failed);
        // Agreement alone would also come from a run in which nearly everything was refused. More
        // than 50 actions each way are required, so both the accepting and the refusing paths have
        // been used.
        CHILD_CHECK(13, succeeded > 50 && failed > 50);
        return 0;
    });
    EXPECT_EQ(rc, 0) << messages();
}

// Cascades through a cycle of references over both drivers and through a
// table's reference to itself end, with the rows SQLite's cascades leave.
TEST_F(MemRefer, CascadeCyclesEndWithTheRowsOfSqlite)
{
    int rc = in_child([] {
        int id = vdb_start_session("cycle");
        Table a, b;
        CHILD_CHECK(1, a.open("tccya000", id, {"numb", "bref", "sref"}) && b.open("tccyb000", id, {"numb", "aref"}));
        CHILD_CHECK(2, a.create() == 0 && b.create() == 0 && vdb_exec_db(1, id) == 0);
        sqlite3 *db = nullptr;
        sqlite3_open(":memory:", &db);
        // Table a names b before b exists. SQLite accepts that at creation and looks for the
        // parent table when rows change.
        sqlite3_exec(db,
                     "PRAGMA foreign_keys = ON;"
                     "CREATE TABLE a(numb INTEGER PRIMARY KEY, bref INTEGER REFERENCES b(numb) ON DELETE CASCADE "
                     "  ON UPDATE CASCADE DEFERRABLE INITIALLY DEFERRED, sref INTEGER REFERENCES a(numb) ON DELETE CASCADE "
                     "  ON UPDATE CASCADE);"
                     "CREATE TABLE b(numb INTEGER PRIMARY KEY, aref INTEGER REFERENCES a(numb) ON DELETE CASCADE "
                     "  ON UPDATE CASCADE);",
                     nullptr, nullptr, nullptr);
        // A ring a1 -> b1 -> a2 -> b2 -> a1, a row naming itself and one naming it.
        auto both = [&](bool mine, const std::string &q) { return mine == sqlite_run(db, q); };
        // A ring cannot be inserted in its final form, as its first row would need a parent that
        // is not there yet. Both rows of a go in without references, the rows of b then point at
        // them, and two updates of bref close the ring.
        CHILD_CHECK(3, both(ours(id, a.insert({1, 0, 0})), "INSERT INTO a VALUES(1, NULL, NULL)"));
        CHILD_CHECK(4, both(ours(id, a.insert({2, 0, 0})), "INSERT INTO a VALUES(2, NULL, NULL)"));
        CHILD_CHECK(5, both(ours(id, b.insert({1, 2})), "INSERT INTO b VALUES(1, 2)"));
        CHILD_CHECK(6, both(ours(id, b.insert({2, 1})), "INSERT INTO b VALUES(2, 1)"));
        CHILD_CHECK(7, both(ours(id, a.update(1, 1, 1)), "UPDATE a SET bref = 1 WHERE numb = 1"));
        CHILD_CHECK(8, both(ours(id, a.update(2, 1, 2)), "UPDATE a SET bref = 2 WHERE numb = 2"));
        // The row is its own parent, so the check for a parent has to accept the very row being
        // inserted. Rows 4 and 5 then hang below it as 5 -> 4 -> 3.
        CHILD_CHECK(9, both(ours(id, a.insert({3, 0, 3})), "INSERT INTO a VALUES(3, NULL, 3)"));
        CHILD_CHECK(10, both(ours(id, a.insert({4, 0, 3})), "INSERT INTO a VALUES(4, NULL, 3)"));
        CHILD_CHECK(11, both(ours(id, a.insert({5, 0, 4})), "INSERT INTO a VALUES(5, NULL, 4)"));
        // Compares both tables with SQLite, and is also false when one of them cannot be read.
        // With REFER_VERBOSE set, it prints the two sets of rows.
        auto same = [&]() {
            std::vector<std::vector<int32_t>> ra, rb;
            if (rows_of(a, id, ra) != 0 || rows_of(b, id, rb) != 0) return false;
            if (std::getenv("REFER_VERBOSE")) {
                for (auto &r : ra) std::fprintf(stderr, " a(%d %d %d)", r[0], r[1], r[2]);
                for (auto &r : rb) std::fprintf(stderr, " b(%d %d)", r[0], r[1]);
                std::fprintf(stderr, "\n");
                for (auto &r : sqlite_rows(db, "SELECT numb, coalesce(bref, 0), coalesce(sref, 0) FROM a")) std::fprintf(stderr, " a(%d %d %d)", r[0], r[1], r[2]);
                for (auto &r : sqlite_rows(db, "SELECT numb, coalesce(aref, 0) FROM b")) std::fprintf(stderr, " b(%d %d)", r[0], r[1]);
                std::fprintf(stderr, "\n");
            }
            return ra == sqlite_rows(db, "SELECT numb, coalesce(bref, 0), coalesce(sref, 0) FROM a") &&
                   rb == sqlite_rows(db, "SELECT numb, coalesce(aref, 0) FROM b");
        };
        CHILD_CHECK(12, same());
        // A key change of a row naming itself carries to itself and its children.
        CHILD_CHECK(13, both(ours(id, a.update(3, 0, 7)), "UPDATE a SET numb = 7 WHERE numb = 3"));
        // Key 3 became 7 in the row itself and in the row that names it: (3,0,3) is now (7,0,7)
        // and (4,0,3) is (4,0,7), while (5,0,4) is unchanged.
        CHILD_CHECK(14, same());
        // Deleting into the ring takes the whole ring; the self-named row takes its chain.
        CHILD_CHECK(15, both(ours(id, a.erase(1)), "DELETE FROM a WHERE numb = 1"));
        // Deleting a1 takes b2, which names it, then a2, then b1, whose only child is a1 again;
        // the cascade has to stop there. Rows 7, 4 and 5 of a remain.
        CHILD_CHECK(16, same());
        // Takes 4, which names 7, and then 5, which names 4; the reference of 7 to itself must not
        // start the delete again.
        CHILD_CHECK(17, both(ours(id, a.erase(7)), "DELETE FROM a WHERE numb = 7"));
        CHILD_CHECK(18, same());
        std::vector<std::vector<int32_t>> left;
        // rows_of clears its output before filling it, so left can serve for both tables.
        CHILD_CHECK(19, rows_of(a, id, left) == 0 && left.empty() && rows_of(b, id, left) == 0 && left.empty());
        // Random rows and references, then random deletes and key changes.
        std::mt19937 rng(99);
        auto pick = [&](int n) { return int32_t(rng() % uint32_t(n)); };
        for (int step = 0; step < 150; ++step) {
            // Keys run from 1 to 10 and references from 0 to 10, where 0 is none.
            int32_t k = 1 + pick(10), v = pick(11), w = pick(11);
            bool mine = false, theirs = false;
            std::string what;
            switch (pick(6)) {
            case 0:
                // v may equal k, so rows naming themselves turn up here too.
                mine = ours(id, a.insert({k, 0, v}));
                theirs = sqlite_run(db, "INSERT INTO a VALUES(" + std::to_string(k) + ", NULL, " + null_for_0(v) + ")");
                break;
            case 1:
                mine = ours(id, b.insert({k, v}));
                theirs = sqlite_run(db, "INSERT INTO b VALUES(" + std::to_string(k) + ", " + null_for_0(v) + ")");
                break;
            case 2:
                mine = ours(id, a.update(k, 1, w));
                theirs = sqlite_run(db, "UPDATE a SET bref = " + null_for_0(w) + " WHERE numb = " + std::to_string(k)) &&
                         sqlite_rows(db, "SELECT changes()")[0][0] > 0;
                break;
            case 3:
                mine = ours(id, a.erase(k));
                theirs = sqlite_run(db, "DELETE FROM a WHERE numb = " + std::to_string(k)) &&
                         sqlite_rows(db, "SELECT changes()")[0][0] > 0;
                break;
            case 4:
                mine = ours(id, b.erase(k));
                theirs = sqlite_run(db, "DELETE FROM b WHERE numb = " + std::to_string(k)) &&
                         sqlite_rows(db, "SELECT changes()")[0][0] > 0;
                break;
            default:
                // 0 is the empty value and not a usable key, and a change of a key onto itself is
                // left out as in the test above. The continue leaves the loop step before either
                // side has acted, so there is nothing to compare.
                if (v == 0 || v == k) continue;
                mine = ours(id, a.update(k, 0, v));
                theirs = sqlite_run(db, "UPDATE a SET numb = " + std::to_string(v) + " WHERE numb = " + std::to_string(k)) &&
                         sqlite_rows(db, "SELECT changes()")[0][0] > 0;
                break;
            }
            if (mine != theirs) {
                std::fprintf(stderr, "step %d: client %d sqlite %d (error %d)\n", step, mine, theirs, last_error);
                return 20;
            }
            // Unlike the test above, this one compares the rows after every action, so a
            // difference is reported at the step that caused it.
            if (!same()) {
                std::fprintf(stderr, "step %d: rows differ\n", step);
                return 21;
            }
        }
        sqlite3_close(db);
        return 0;
    });
    EXPECT_EQ(rc, 0) << messages();
}

// Clearing a referenced table row by row commits after the 51st and the
// 102nd delete, and the cascades go with every row.
TEST_F(MemRefer, ClearTableCommitsAfterThe51stAnd102ndDelete)
{
    int rc = in_child([] {
        int id = vdb_start_session("clear");
        Table par, chi;
        CHILD_CHECK(1, par.open("tcpar000", id, {"numb", "text"}) && chi.open("tcchi000", id, {"numb", "pnum"}));
        CHILD_CHECK(2, par.create() == 0 && chi.create() == 0 && vdb_exec_db(1, id) == 0);
        // 110 rows go past both commit points and leave 110 - 102 = 8 deletes for the last commit.
        for (int k = 1; k <= 110; ++k) CHILD_CHECK(3, par.insert({k, k}) == 0);
        // The children name parents 20, 40, 60, 80 and 100, so cascades fall before the first
        // commit point and between the two.
        for (int k = 1; k <= 5; ++k) CHILD_CHECK(4, chi.insert({k, 20 * k}) == 0);
        CHILD_CHECK(5, vdb_exec_db(1, id) == 0);
        int arg = 1;
        // Action 5 clears the table by deleting its rows one at a time, which is what lets the
        // children's cascades run.
        CHILD_CHECK(6, vdb_exec_table(par.cursor, 5, &arg, -1) == 0);
        std::vector<std::vector<int32_t>> left;
        CHILD_CHECK(7, rows_of(par, id, left) == 0 && left.empty());
        CHILD_CHECK(8, rows_of(chi, id, left) == 0 && left.empty());
        // An empty table clears at once, and a table that holds rows drops.
        CHILD_CHECK(9, vdb_exec_table(par.cursor, 5, &arg, -1) == 0);
        // The parent goes in first, since && runs from left to right and the child's insert needs
        // it.
        CHILD_CHECK(10, par.insert({1, 1}) == 0 && chi.insert({1, 1}) == 0 && vdb_exec_db(1, id) == 0);
        arg = 0;
        CHILD_CHECK(11, vdb_exec_table(par.cursor, 6, &arg, -1) == 0);
        // The child's row was never deleted by the test; it is gone because dropping the parent
        // ran the cascade for its last row.
        CHILD_CHECK(12, rows_of(chi, id, left) == 0 && left.empty());
        return 0;
    });
    // ASSERT, not EXPECT: after a failed child the log would be incomplete and the counts below
    // would only mislead.
    ASSERT_EQ(rc, 0) << messages();
    // The deletes of the parent seen by its driver when each commit came.
    std::vector<int> at;
    int deletes = 0;
    std::string log = call_log();
    // Walks the log line by line, keeping a running number of parent deletes and noting it at each
    // commit.
    for (size_t pos = 0; pos < log.size();) {
        size_t end = log.find('\n', pos);
        // A last line without a newline is read up to the end of the log.
        if (end == std::string::npos) end = log.size();
        std::string line = log.substr(pos, end - pos);
        // rfind with position 0 tests for a prefix. It takes deletes on the parent table alone, so
        // the cascaded deletes of children do not shift the count.
        if (line.rfind("exec_row ttcpar000001 action 21 ", 0) == 0) ++deletes;
        // The suffix " action 1" is nine characters, and its leading blank keeps an action 11 from
        // matching. Commits before the first delete are skipped, and so are repeats at an
        // unchanged count, such as those of the second clear, which deleted nothing.
        if (line.rfind("exec_session ", 0) == 0 && line.size() > 9 && line.compare(line.size() - 9, 9, " action 1") == 0 &&
            deletes > 0 && (at.empty() || at.back() != deletes))
            at.push_back(deletes);
        pos = end + 1;
    }
    // The clear's commits, then the drop's after its one delete.
    std::vector<int> want = {51, 102, 110, 111};
    // After 51 and 102, the count 110 is the commit of the remaining 8 rows, and 111 is the one
    // row deleted by the drop.
    EXPECT_EQ(at, want) << log.substr(0, 4000);
}

// The reference-counter question: on one server the driver answers, over
// several the client asks the counters and runs its test query.
TEST_F(MemRefer, ReferenceCounterQuestionOnOneAndSeveralServers)
{
    int rc = in_child([] {
        int id = vdb_start_session("check");
        Table par, cnt, chi, gra, one, two;
        CHILD_CHECK(1, par.open("tcpar000", id, {"numb", "text"}) && cnt.open("tccnt000", id, {"numb", "pnum"}) &&
                           chi.open("tcchi000", id, {"numb", "pnum"}) && gra.open("tcgra000", id, {"numb", "cnum"}) &&
                           one.open("tcone000", id, {"numb"}) && two.open("tctwo000", id, {"numb", "onum"}));
        for (Table *t : {&par, &cnt, &chi, &gra, &one, &two}) CHILD_CHECK(2, t->create() == 0);
        // Parent 1 has a counted child, and parent 2 has just the two cascading ones. Child 1 has
        // a grandchild and child 2 none; tcone000 row 1 is referenced and row 2 is not.
        CHILD_CHECK(3, par.insert({1, 0}) == 0 && par.insert({2, 0}) == 0 && cnt.insert({1, 1}) == 0 &&
                           chi.insert({1, 2}) == 0 && chi.insert({2, 2}) == 0 && gra.insert({1, 1}) == 0 &&
                           one.insert({1}) == 0 && one.insert({2}) == 0 && two.insert({1, 1}) == 0 &&
                           vdb_exec_db(1, id) == 0);
        // In these cases kind 1 asks about a delete and kind 2 about a key change; want is 1 when
        // something stands in the way. Parent 2 expects 0 although two children name it, because
        // those would go with it.
        struct Case { Table *t; int kind; int32_t key; int want; } cases[] = {
            {&par, 1, 1, 1}, {&par, 1, 2, 0},   // counted from another driver
            {&chi, 2, 1, 1}, {&chi, 2, 2, 0},   // tested by a query on the other driver
            {&chi, 1, 1, 0},                    // deletes only empty the grandchildren
            {&one, 1, 1, 1}, {&one, 1, 2, 0}, {&one, 2, 1, 1},   // one server: the driver answers
        };
        for (const Case &c : cases) {
            // A check is built, initialized for one table and kind, run on a row and destroyed, so
            // each case gets a new one.
            RefCheck *check = vdbchkres_Construct();
            CHILD_CHECK(4, check && vdbchkres_Initialize(check, c.t->dd, c.kind, 1, 2, id) == 0);
            // Only tcone000 has its referring table on its own driver, so it alone takes the path
            // where the driver answers.
            CHILD_CHECK(5, check->single_server == (c.t == &one));
            // The question is asked by key, so the other columns may stay 0.
            c.t->set({c.key});
            const char *text = nullptr;
            int answer = vdbchkres_Execute(check, c.t->company->row, &text);
            if (answer != c.want) {
                std::fprintf(stderr, "%s kind %d key %d: %d (vdb_errno %d)\n", c.t->dd->name, c.kind, c.key, answer,
                             vdb_errno);
                return 6;
            }
            vdbchkres_Destruct(check);
        }
        // Bad arguments.
        RefCheck *check = vdbchkres_Construct();
        // Kind 3 and a fifth argument of 0 are turned down with 102 as the result itself, whereas
        // a fourth argument of 1000 gives -1 with the code in vdb_errno. One object serves all
        // three calls.
        CHILD_CHECK(7, vdbchkres_Initialize(check, par.dd, 3, 1, 2, id) == 102);
        CHILD_CHECK(8, vdbchkres_Initialize(check, par.dd, 1, 1, 0, id) == 102);
        CHILD_CHECK(9, vdbchkres_Initialize(check, par.dd, 1, 1000, 2, id) == -1 && vdb_errno == 519);
        vdbchkres_Destruct(check);
        // The same question by key through the client.
        const unsigned char key1[] = {0, 0, 0, 1}, key2[] = {0, 0, 0, 2};
        const char *said = nullptr;
        // The keys are passed as raw bytes, highest first, as in a row. The answers match those of
        // the first two cases.
        CHILD_CHECK(12, vdb_get_refcount(par.cursor, key1, &said, 1) == 1 && vdb_get_refcount(par.cursor, key2, &said, 1) == 0);
        // Referencing columns only a full scan searches.
        CHILD_CHECK(13, vdb_reference_duration(par.dd, 21) == 1 && vdb_reference_duration(chi.dd, 23) == 1 &&
                            vdb_reference_duration(one.dd, 21) == 0 && vdb_reference_duration(par.dd, 22) == -1);
        // After the counted child goes, the parent may go.
        CHILD_CHECK(10, cnt.erase(1) == 0 && vdb_exec_db(1, id) == 0);
        check = vdbchkres_Construct();
        par.set({1});
        const char *text = nullptr;
        // The same question as the first case, which answered 1, now answers 0. On this answer the
        // text is set but empty.
        CHILD_CHECK(11, vdbchkres_Initialize(check, par.dd, 1, 1, 2, id) == 0 &&
                            vdbchkres_Execute(check, par.company->row, &text) == 0 && text && !*text);
        vdbchkres_Destruct(check);
        return 0;
    });
    EXPECT_EQ(rc, 0) << messages();
}

// A chain of rows each naming the one before cascades to its end; a chain
// deeper than the nesting bound fails with 215 and leaves every row.
TEST_F(MemRefer, ChainsCascadeUpToTheNestingBound)
{
    int rc = in_child([] {
        int id = vdb_start_session("chain");
        Table a, b;
        CHILD_CHECK(1, a.open("tccya000", id, {"numb", "bref", "sref"}) && b.open("tccyb000", id, {"numb", "aref"}));
        CHILD_CHECK(2, a.create() == 0 && b.create() == 0 && vdb_exec_db(1, id) == 0);
        // Inserts n rows from key first on, each naming the one before and the first naming none:
        // chain(1, 30) gives 1 -> 0, 2 -> 1, up to 30 -> 29. The rows are committed together at
        // the end.
        auto chain = [&](int32_t first, int n) {
            for (int k = 0; k < n; ++k)
                if (a.insert({first + k, 0, k ? first + k - 1 : 0}) != 0) return false;
            return vdb_exec_db(1, id) == 0;
        };
        std::vector<std::vector<int32_t>> rows;
        // Deleting row 1 has to follow 29 further levels down to row 30, which stays within the
        // bound.
        CHILD_CHECK(3, chain(1, 30) && a.erase(1) == 0 && vdb_exec_db(1, id) == 0);
        CHILD_CHECK(4, rows_of(a, id, rows) == 0 && rows.empty());
        // Keys 1000 to 1209, so a delete of row 1000 would have to go 209 levels further down.
        CHILD_CHECK(5, chain(1000, 210));
        CHILD_CHECK(6, a.erase(1000) == -1 && vdb_errno == 215);
        // The delete may have removed rows before it failed. Finding all 210 after the abort shows
        // that nothing of it was kept.
        CHILD_CHECK(7, vdb_exec_db(3, id) == 0 && rows_of(a, id, rows) == 0 && rows.size() == 210);
        // A change of a column other than the key runs no cascade.
        CHILD_CHECK(8, a.update(1100, 2, 0) == 0 && vdb_exec_db(1, id) == 0);
        // Row 1100 no longer names 1099, but no row was deleted by that, and 1101 still names
        // 1100.
        CHILD_CHECK(9, rows_of(a, id, rows) == 0 && rows.size() == 210);
        return 0;
    });
    EXPECT_EQ(rc, 0) << messages();
}

// With references off for the client the drivers keep doing all of it.
TEST_F(MemRefer, ReferencesOffLeaveEverythingToTheDrivers)
{
    int rc = in_child([] {
        // Comes before the session and the opens, so the tables are opened with references already
        // off.
        vdb_disable_references();
        int id = vdb_start_session("off");
        Table par, chi;
        CHILD_CHECK(1, par.open("tcpar000", id, {"numb", "text"}) && chi.open("tcchi000", id, {"numb", "pnum"}));
        // The same two tables answer 1 in the first test, so the 0 here comes from the switch and
        // not from the server map.
        CHILD_CHECK(2, dbc_refer_by_client(par.company, par.company->chain) == 0 &&
                           dbc_refer_by_client(chi.company, chi.company->chain) == 0);
        CHILD_CHECK(3, par.create() == 0 && chi.create() == 0 && vdb_exec_db(1, id) == 0);
        // No parent is looked for.
        CHILD_CHECK(4, chi.insert({1, 9}) == 0 && vdb_exec_db(1, id) == 0);
        return 0;
    });
    EXPECT_EQ(rc, 0) << messages();
}

// A table whose cascades reach a table of another driver only through a
// child on its own driver is the client's too, and its delete reaches the
// grandchild; a table whose references all stay on its driver is not.
TEST_F(MemRefer, CascadesThatReachAnotherDriverAreTheClients)
{
    int rc = in_child([] {
        int id = vdb_start_session("walk");
        Table top, mid, low, one;
        CHILD_CHECK(1, top.open("tcwlk000", id, {"numb"}) && mid.open("tcwlc000", id, {"numb", "wnum"}) &&
                           low.open("tcwlg000", id, {"numb", "cnum"}) && one.open("tcone000", id, {"numb"}));
        // tcwlk000 and its child tcwlc000 share a driver; only the grandchild lives elsewhere.
        // Looking at direct children alone would give 0 for the top table.
        CHILD_CHECK(2, dbc_refer_by_client(top.company, top.company->chain) == 1 &&
                           dbc_refer_by_client(mid.company, mid.company->chain) == 1 &&
                           dbc_refer_by_client(one.company, one.company->chain) == 0);
        // tcone000 is left out because it is just asked the question above and holds no rows here.
        for (Table *t : {&top, &mid, &low}) CHILD_CHECK(3, t->create() == 0);
        // Both middle rows name the top row, and low rows 1 and 2 name one middle row each. Low
        // row 3 names nothing and has to survive the cascade.
        CHILD_CHECK(4, top.insert({1}) == 0 && mid.insert({1, 1}) == 0 && mid.insert({2, 1}) == 0 &&
                           low.insert({1, 1}) == 0 && low.insert({2, 2}) == 0 && low.insert({3, 0}) == 0 &&
                           vdb_exec_db(1, id) == 0);
        // The new key 5 goes to wnum of both middle rows. Their own keys stay, so the low rows
        // need no change.
        CHILD_CHECK(5, top.update(1, 0, 5) == 0 && vdb_exec_db(1, id) == 0);
        std::vector<std::vector<int32_t>> rows;
        CHILD_CHECK(6, rows_of(mid, id, rows) == 0 && rows == (std::vector<std::vector<int32_t>>{{1, 5}, {2, 5}}));
        CHILD_CHECK(7, top.erase(5) == 0 && vdb_exec_db(1, id) == 0);
        CHILD_CHECK(8, rows_of(mid, id, rows) == 0 && rows.empty());
        // Rows 1 and 2 went through their middle rows, two levels below the deleted one; row 3
        // shows that the cascade did not empty the table as a whole.
        CHILD_CHECK(9, rows_of(low, id, rows) == 0 && rows == (std::vector<std::vector<int32_t>>{{3, 0}}));
        return 0;
    });
    EXPECT_EQ(rc, 0) << messages();
}

// A tolerated duplicate of a counted child leaves the parent's counter as
// it was: the parent can go once the one real child went.
TEST_F(MemRefer, AToleratedDuplicateCountsNothing)
{
    int rc = in_child([] {
        int id = vdb_start_session("dup");
        Table par, cnt;
        CHILD_CHECK(1, par.open("tcpar000", id, {"numb", "text"}) && cnt.open("tccnt000", id, {"numb", "pnum"}));
        CHILD_CHECK(2, par.create() == 0 && cnt.create() == 0 && vdb_exec_db(1, id) == 0);
        CHILD_CHECK(3, par.insert({1, 0}) == 0 && cnt.insert({1, 1}) == 0 && vdb_exec_db(1, id) == 0);
        cnt.set({1, 1});
        // The row exists already, and with DBC_OK_DUPLICATE the insert still returns 0, so the
        // result alone does not show whether the parent's counter was raised; the steps below do.
        CHILD_CHECK(4, vdb_exec_row(cnt.cursor, 22, DBC_OK_DUPLICATE, -1) == 0 && vdb_exec_db(1, id) == 0);
        // The one real child still holds it (refused at once or at the commit).
        bool refused = par.erase(1) != 0 || vdb_exec_db(1, id) != 0;
        CHILD_CHECK(5, refused && vdb_errno == 605);
        // Aborts what the refused delete left open, so that the next actions start in a new
        // transaction.
        vdb_exec_db(3, id);
        // Had the duplicate been counted, the counter would have gone to 2 and this delete would
        // bring it back to 1, and the parent's delete on the next line would still be refused.
        CHILD_CHECK(6, cnt.erase(1) == 0 && vdb_exec_db(1, id) == 0);
        CHILD_CHECK(7, par.erase(1) == 0 && vdb_exec_db(1, id) == 0);
        return 0;
    });
    EXPECT_EQ(rc, 0) << messages();
}

}  // namespace
