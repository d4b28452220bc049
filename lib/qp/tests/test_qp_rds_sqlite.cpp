// Result data sets against an SQL engine on the same random rows: sorts
// with NULL, cleared and unreferenced columns (ordered puts and the index
// sort) and GROUP BY with COUNT, SUM, MIN, MAX and AVG.
//
// A column's state has no SQL counterpart beyond NULL, so the engine's
// table keeps per column the value (NULL unless the column holds one) and
// the state code (value 0 < unreferenced 1 < cleared 2 < NULL 3); sorting
// by the value with NULLS LAST and then by the code is the set's order.
// Texts compare without their trailing blanks (COLLATE RTRIM).
#include <gtest/gtest.h>

#include <sqlite3.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "lib/al_1/env.h"
#include "lib/qp/qp_rds.h"
#include "tests/support/vse_root.h"

namespace {

// Holds the directory root from SetUp until TearDown, so the tests of this program share one root.
// It is a plain pointer because the object has to be built when the environment starts, not during
// static initialisation.
vse_test::VseRoot *root;
class RootEnvironment : public ::testing::Environment {
public:
    void SetUp() override
    {
        root = new vse_test::VseRoot;
        set_vse(root->root().c_str());
    }
    void TearDown() override { delete root; }
};
// The initialiser registers the environment before main runs, so SetUp has called set_vse before
// the first rds_open. GoogleTest takes ownership of the object; deleting it here would free it
// twice.
const auto *env = ::testing::AddGlobalTestEnvironment(new RootEnvironment);

// Stores the most significant byte first, whatever the host's byte order. Going through uint32_t
// keeps the shifts well defined for negative numbers: -2 becomes FF FF FF FE.
void put32(unsigned char *p, int32_t v)
{
    auto u = static_cast<uint32_t>(v);
    p[0] = static_cast<unsigned char>(u >> 24);
    p[1] = static_cast<unsigned char>(u >> 16);
    p[2] = static_cast<unsigned char>(u >> 8);
    p[3] = static_cast<unsigned char>(u);
}
// Inverse of put32. The upper bytes are widened to uint32_t before they are shifted, because a
// byte of 0x80 or more shifted by 24 as an int would not fit.
int32_t get32(const unsigned char *p)
{
    return static_cast<int32_t>(static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 |
                                static_cast<uint32_t>(p[2]) << 8 | p[3]);
}
// Copies the bytes because doubles sit at offsets such as 12 and 30, which are not multiples of 8;
// reading through a cast pointer could be misaligned. The bytes are in host order, matching the
// memcpy that writes them.
double getd(const unsigned char *p)
{
    double d;
    std::memcpy(&d, p, sizeof d);
    return d;
}
std::string rtrim(std::string s)
{
    while (!s.empty() && s.back() == ' ') s.pop_back();
    return s;
}
// The bits are tested from the highest code down, so a state with several of them set gets the
// highest. With none of the three set, the column counts as holding a value.
int state_code(uint8_t state)
{
    if (state & RDSCOL_NULL) return 3;
    if (state & RDSCOL_CLEAR) return 2;
    if (state & RDSCOL_UNREF) return 1;
    return 0;
}
// Indexed by state code, so the order of the entries must agree with state_code: code 2 gives
// RDSCOL_CLEAR, which state_code turns back into 2.
constexpr uint8_t code_states[] = {RDSCOL_VALUE, RDSCOL_UNREF, RDSCOL_CLEAR, RDSCOL_NULL};

// Owns one private in-memory database that starts empty and vanishes with the object. Statements
// from prepare must be finalised before the destructor runs, since sqlite3_close refuses to close
// a connection that still has some.
struct Sql {
    sqlite3 *db = nullptr;
    Sql() { EXPECT_EQ(sqlite3_open(":memory:", &db), SQLITE_OK); }
    ~Sql() { sqlite3_close(db); }
    // A failed ASSERT leaves just this function, so the calling test carries on after the failure
    // is recorded.
    void exec(const std::string &sql) { ASSERT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db); }
    // Uses EXPECT because ASSERT cannot be used in a function that returns a value. The caller
    // owns the statement and must finalise it; after a failure it gets a null pointer.
    sqlite3_stmt *prepare(const std::string &sql)
    {
        sqlite3_stmt *st = nullptr;
        EXPECT_EQ(sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr), SQLITE_OK) << sqlite3_errmsg(db) << sql;
        return st;
    }
};

// SQL NULL comes back as a null pointer and becomes an empty string. The result is a copy, because
// SQLite's buffer is valid only until the statement is stepped or finalised.
std::string column_text(sqlite3_stmt *st, int i)
{
    const unsigned char *t = sqlite3_column_text(st, i);
    return t ? reinterpret_cast<const char *>(t) : "";
}

// A random text of blanks and letters that compare differently by case.
std::string random_text(std::mt19937 &rng, int max)
{
    static const char alphabet[] = {'a', 'b', 'B', ' '};
    // The length runs from 0 to max inclusive, so a max of 6 gives seven possible lengths, the
    // empty text among them.
    std::string s(static_cast<size_t>(rng() % static_cast<unsigned>(max + 1)), ' ');
    for (char &c : s) c = alphabet[rng() % 4];
    return s;
}
int random_state(std::mt19937 &rng)
{
    unsigned r = rng() % 10;
    // Draws 0 to 6 give code 0, and 7, 8 and 9 give codes 1, 2 and 3.
    return r < 7 ? 0 : static_cast<int>(r - 6);   // 70 % values, 10 % each other state
}

// ---------------------------------------------------------------- sorting

// Text of 6, long, short, double, text of 10 kept without trailing blanks.
const RdsColumn sort_columns[] = {
    {.type = RDS_STRING, .size = 6, .offset = 0, .dept = 1},
    {.type = RDS_LONG, .size = 4, .offset = 6, .dept = 1},
    {.type = RDS_SHORT, .size = 2, .offset = 10, .dept = 1},
    {.type = RDS_DOUBLE, .size = 8, .offset = 12, .dept = 1},
    {.type = RDS_VSTRING, .size = 10, .offset = 20, .dept = 1},
};
constexpr int SORT_COLS = 5, SORT_ROW = 30;

// One random row, the common source for both sides. The fields are filled even where state says
// the column holds no value: to_rds still copies those bytes into the row, while sql_sorted leaves
// the SQL value NULL.
struct SortRow {
    int state[SORT_COLS];
    std::string s1, s5;
    int32_t l;
    int16_t sh;
    double d;
};

// The row bytes go into the buffer, but the states go into the set's own columns. Call it with the
// set that receives the next put, directly before that put; filling one set's states does nothing
// for another.
void to_rds(const SortRow &r, Rds *rds, unsigned char *row)
{
    // Blanks pad the texts to their column width; the generated lengths of at most 6 and 10 keep
    // the copies below inside their columns.
    std::memset(row, ' ', SORT_ROW);
    std::memcpy(row, r.s1.data(), r.s1.size());
    put32(row + 6, r.l);
    row[10] = static_cast<unsigned char>(static_cast<uint16_t>(r.sh) >> 8);
    row[11] = static_cast<unsigned char>(r.sh);
    std::memcpy(row + 12, &r.d, 8);
    std::memcpy(row + 20, r.s5.data(), r.s5.size());
    for (int i = 0; i < SORT_COLS; ++i) rds->columns[i].state = code_states[r.state[i]];
}

// One row as the order sees it: per column its state code and, for a value,
// the value (texts without trailing blanks).
std::string key_of(const int *codes, const std::string &s1, long long l, long long sh, double d, const std::string &s5)
{
    std::string out;
    char buf[64];
    const std::string texts[] = {rtrim(s1), "", "", "", rtrim(s5)};
    for (int i = 0; i < SORT_COLS; ++i) {
        out += std::to_string(codes[i]) + ":";
        // A column without a value adds just its code, so leftover bytes in the row cannot cause a
        // mismatch. Codes 0, 1, 0, 0, 3 with "ab  ", -2 and 0.5 give "0:'ab'|1:|0:-2|0:0.5|3:|".
        if (codes[i] != 0) { out += "|"; continue; }
        switch (i) {
        case 1: std::snprintf(buf, sizeof buf, "%lld", l); out += buf; break;
        case 2: std::snprintf(buf, sizeof buf, "%lld", sh); out += buf; break;
        case 3: std::snprintf(buf, sizeof buf, "%g", d); out += buf; break;
        default: out += "'" + texts[i] + "'"; break;
        }
        out += "|";
    }
    return out;
}

// Rewinds the set and reads until rds_get_seq returns non-zero. The states must be taken from the
// set's columns before the next read, as they belong to the row just returned.
std::vector<std::string> rds_keys(Rds *rds)
{
    std::vector<std::string> keys;
    unsigned char row[SORT_ROW];
    rds_start_get_seq(rds);
    while (rds_get_seq(rds, row) == 0) {
        int codes[SORT_COLS];
        for (int i = 0; i < SORT_COLS; ++i) codes[i] = state_code(rds->columns[i].state);
        // The two bytes combine to 0..65535 and the cast restores the sign: FF FE is 65534 and
        // becomes -2.
        int16_t sh = static_cast<int16_t>(row[10] << 8 | row[11]);
        keys.push_back(key_of(codes, std::string(reinterpret_cast<char *>(row), 6), get32(row + 6), sh, getd(row + 12),
                              std::string(reinterpret_cast<char *>(row + 20), 10)));
    }
    return keys;
}

// The order list and its ORDER BY: every column, some descending, so that
// the order is total and both sides list the same keys.
const int16_t sort_order[] = {1, -2, 4, 3, -5, 0};
// Mirrors sort_order entry by entry: a positive column sorts by value and then code, a negative
// one reverses both. NULLS LAST and NULLS FIRST are spelled out because SQLite treats NULL as
// smallest, whereas here a column without a value ranks above the values. The select list
// alternates code and value, which sql_sorted relies on when it reads columns by position.
const char sort_sql[] =
    "SELECT x1, v1, x2, v2, x3, v3, x4, v4, x5, v5 FROM t ORDER BY "
    "v1 NULLS LAST, x1, v2 DESC NULLS FIRST, x2 DESC, v4 NULLS LAST, x4, v3 NULLS LAST, x3, "
    "v5 DESC NULLS FIRST, x5 DESC";

// The same seed gives the same rows. The narrow ranges make ties frequent, so later columns of the
// order get to decide.
std::vector<SortRow> random_sort_rows(unsigned seed, int n)
{
    std::mt19937 rng(seed);
    std::vector<SortRow> rows(static_cast<size_t>(n));
    for (SortRow &r : rows) {
        for (int &s : r.state) s = random_state(rng);
        r.s1 = random_text(rng, 6);
        r.s5 = random_text(rng, 10);
        // The remainder is made signed before 3 is subtracted, giving -3 to 3; in unsigned
        // arithmetic 0 - 3 would wrap.
        r.l = static_cast<int32_t>(rng() % 7) - 3;
        r.sh = static_cast<int16_t>(static_cast<int>(rng() % 5) - 2);
        r.d = (static_cast<int>(rng() % 9) - 4) * 0.5;
    }
    return rows;
}

std::vector<std::string> sql_sorted(const std::vector<SortRow> &rows)
{
    Sql sql;
    sql.exec("CREATE TABLE t (v1 TEXT COLLATE RTRIM, x1 INT, v2 INT, x2 INT, v3 INT, x3 INT, v4 REAL, x4 INT, "
             "v5 TEXT COLLATE RTRIM, x5 INT)");
    sqlite3_stmt *ins = sql.prepare("INSERT INTO t VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10)");
    for (const SortRow &r : rows) {
        sqlite3_reset(ins);
        // sqlite3_reset keeps old bindings. Without this call a column that has no value in this
        // row would inherit the previous row's value instead of NULL.
        sqlite3_clear_bindings(ins);
        for (int i = 0; i < SORT_COLS; ++i) sqlite3_bind_int(ins, 2 * i + 2, r.state[i]);
        if (r.state[0] == 0) sqlite3_bind_text(ins, 1, r.s1.c_str(), -1, SQLITE_TRANSIENT);
        if (r.state[1] == 0) sqlite3_bind_int(ins, 3, r.l);
        if (r.state[2] == 0) sqlite3_bind_int(ins, 5, r.sh);
        if (r.state[3] == 0) sqlite3_bind_double(ins, 7, r.d);
        if (r.state[4] == 0) sqlite3_bind_text(ins, 9, r.s5.c_str(), -1, SQLITE_TRANSIENT);
        EXPECT_EQ(sqlite3_step(ins), SQLITE_DONE);
    }
    sqlite3_finalize(ins);
    std::vector<std::string> keys;
    sqlite3_stmt *st = sql.prepare(sort_sql);
    while (sqlite3_step(st) == SQLITE_ROW) {
        int codes[SORT_COLS];
        // Result columns count from 0 while parameters count from 1, so the code of column i is at
        // 2 * i here but at 2 * i + 2 when bound. NULL values read as 0 or an empty text, which
        // key_of ignores.
        for (int i = 0; i < SORT_COLS; ++i) codes[i] = sqlite3_column_int(st, 2 * i);
        keys.push_back(key_of(codes, column_text(st, 1), sqlite3_column_int64(st, 3), sqlite3_column_int64(st, 5),
                              sqlite3_column_double(st, 7), column_text(st, 9)));
    }
    sqlite3_finalize(st);
    return keys;
}

TEST(RdsSql, OrderedPutsAndTheIndexSortEqualOrderBy)
{
    for (unsigned seed : {1u, 2u, 3u}) {
        // 2500 rows of 30 bytes make 75,000 bytes, enough to pass the 65,536 checked below.
        std::vector<SortRow> rows = random_sort_rows(seed, 2500);
        std::vector<std::string> want = sql_sorted(rows);
        ASSERT_EQ(want.size(), rows.size());

        Rds *ordered = rds_open(SORT_ROW, SORT_ROW, SORT_COLS, sort_columns, 0, RDS_STATES | RDS_INDEXED | RDS_SEQUENTIAL);
        Rds *appended = rds_open(SORT_ROW, SORT_ROW, SORT_COLS, sort_columns, 0, RDS_STATES | RDS_INDEXED | RDS_SEQUENTIAL);
        ASSERT_TRUE(ordered && appended);
        rds_set_order(ordered, sort_order);
        rds_set_order(appended, sort_order);
        unsigned char row[SORT_ROW];
        for (const SortRow &r : rows) {
            to_rds(r, ordered, row);
            ASSERT_EQ(rds_put_order(ordered, row), 0);
            to_rds(r, appended, row);
            // Inserting at tot_entry appends, so this index stays in arrival order until the sort
            // below.
            ASSERT_EQ(rds_put_idx(appended, row, appended->tot_entry, 0), 0);
        }
        EXPECT_GT(ordered->used, 65536u) << "the rows spill into the file";
        EXPECT_EQ(rds_keys(ordered), want) << "seed " << seed;

        int32_t mark = RDS_DELETED;
        // std::qsort passes its comparison function no context, so this call with the RDS_DELETED
        // mark hands over the set first. It has to be repeated for each new set before sorting.
        qsort_compare(&mark, appended);
        // Sorts the 4-byte index entries, not the rows; the sequential read afterwards follows the
        // index.
        std::qsort(appended->index, static_cast<size_t>(appended->tot_entry), sizeof(int32_t), qsort_compare);
        EXPECT_EQ(rds_keys(appended), want) << "seed " << seed;
        rds_close(ordered);
        rds_close(appended);
    }
}

// ---------------------------------------------------------------- grouping

// Group columns: a text of 6 and a long, both with states. Aggregates:
// COUNT, SUM, MIN, MAX, AVG of a long; SUM, MIN, AVG of a double; MIN, MAX
// of a text.
const RdsColumn group_columns[] = {
    {.type = RDS_STRING, .size = 6, .offset = 0, .dept = 1},   // 1 g1
    {.type = RDS_LONG, .size = 4, .offset = 6, .dept = 1},     // 2 g2
    {.type = RDS_LONG, .size = 4, .offset = 10, .dept = 1},    // 3 COUNT
    {.type = RDS_LONG, .size = 4, .offset = 14, .dept = 1},    // 4 SUM
    {.type = RDS_LONG, .size = 4, .offset = 18, .dept = 1},    // 5 MIN
    {.type = RDS_LONG, .size = 4, .offset = 22, .dept = 1},    // 6 MAX
    {.type = RDS_LONG, .size = 4, .offset = 26, .dept = 1},    // 7 AVG
    {.type = RDS_DOUBLE, .size = 8, .offset = 30, .dept = 1},  // 8 SUM(dbl)
    {.type = RDS_DOUBLE, .size = 8, .offset = 38, .dept = 1},  // 9 MIN
    {.type = RDS_DOUBLE, .size = 8, .offset = 46, .dept = 1},  // 10 AVG(dbl)
    {.type = RDS_STRING, .size = 5, .offset = 54, .dept = 1},  // 11 MIN
    {.type = RDS_STRING, .size = 5, .offset = 59, .dept = 1},  // 12 MAX
};
constexpr int GROUP_COLS = 12, GROUP_ROW = 64;
// The first number is a column counted from 0, unlike the group list in the test, which counts
// from 1 and ends with 0. Column 2 here is therefore the one marked 3 COUNT above.
const RdsGroupEntry aggregates[] = {
    {2, RDS_FUNC_COUNT}, {3, RDS_FUNC_SUM_LONG}, {4, RDS_FUNC_MIN}, {5, RDS_FUNC_MAX}, {6, RDS_FUNC_AVG_LONG},
    {7, RDS_FUNC_SUM_DBL}, {8, RDS_FUNC_MIN}, {9, RDS_FUNC_AVG_DBL}, {10, RDS_FUNC_MIN}, {11, RDS_FUNC_MAX},
};

std::string group_key(int x1, const std::string &g1, int x2, long long g2, long long count, long long sum, long long mn,
                      long long mx, double avg, double dsum, double dmin, double davg, const std::string &smin,
                      const std::string &smax)
{
    char buf[400];
    // A group column without a value prints as '' or 0 beside its code, so both sides agree
    // whatever the row bytes hold. Code 0 with "ab " and code 3 with 2 start the line as "0:'ab'
    // 3:0".
    std::snprintf(buf, sizeof buf, "%d:'%s' %d:%lld | %lld %lld %lld %lld %.6f %.4f %.4f %.6f '%s' '%s'", x1,
                  x1 ? "" : rtrim(g1).c_str(), x2, x2 ? 0 : g2, count, sum, mn, mx, avg, dsum, dmin, davg,
                  rtrim(smin).c_str(), rtrim(smax).c_str());
    return buf;
}

TEST(RdsSql, GroupByEqualsGroupBy)
{
    Sql sql;
    sql.exec("CREATE TABLE t (g1 TEXT COLLATE RTRIM, x1 INT, g2 INT, x2 INT, v INT, d REAL, s TEXT COLLATE RTRIM)");
    sqlite3_stmt *ins = sql.prepare("INSERT INTO t VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)");
    Rds *rds = rds_open(GROUP_ROW, GROUP_ROW, GROUP_COLS, group_columns, 0, RDS_STATES | RDS_INDEXED | RDS_SEQUENTIAL);
    ASSERT_NE(rds, nullptr);
    static const int16_t by[] = {1, 2, 0};
    // The 10 must stay equal to the number of entries in aggregates.
    ASSERT_EQ(rds_set_group(rds, by, 10, aggregates), 0);
    std::mt19937 rng(7);
    unsigned char row[GROUP_ROW];
    for (int i = 0; i < 6000; ++i) {
        int x1 = random_state(rng), x2 = random_state(rng);
        // Texts of up to 3 characters give 64 distinct values once trailing blanks are ignored.
        // With 3 other states, and 4 numbers plus 3 states in the second column, there are at most
        // 67 * 7 = 469 groups, so 6000 rows put many rows into the same group.
        std::string g1 = random_text(rng, 3), s = random_text(rng, 5);
        int g2 = static_cast<int>(rng() % 4);
        int v = static_cast<int>(rng() % 2001) - 1000;
        // Multiples of 0.25 from -100 to 100 add up exactly in a double, so the order in which a
        // group's rows arrive cannot change its sum.
        double d = (static_cast<int>(rng() % 801) - 400) * 0.25;
        sqlite3_reset(ins);
        sqlite3_clear_bindings(ins);
        if (x1 == 0) sqlite3_bind_text(ins, 1, g1.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_int(ins, 2, x1);
        if (x2 == 0) sqlite3_bind_int(ins, 3, g2);
        sqlite3_bind_int(ins, 4, x2);
        sqlite3_bind_int(ins, 5, v);
        sqlite3_bind_double(ins, 6, d);
        sqlite3_bind_text(ins, 7, s.c_str(), -1, SQLITE_TRANSIENT);
        ASSERT_EQ(sqlite3_step(ins), SQLITE_DONE);

        std::memset(row, ' ', sizeof row);
        std::memcpy(row, g1.data(), g1.size());
        put32(row + 6, g2);
        // The count goes in as 0, yet the number of rows is expected back: it has to come from the
        // puts, not from the row.
        put32(row + 10, 0);
        // Each aggregate has a column of its own, so the same number is stored once for SUM, MIN,
        // MAX and AVG.
        for (int off : {14, 18, 22, 26}) put32(row + off, v);
        for (int off : {30, 38, 46}) std::memcpy(row + off, &d, 8);
        std::memcpy(row + 54, s.data(), s.size());
        std::memcpy(row + 59, s.data(), s.size());
        // The aggregate columns hold values in every row; just the two group columns take random
        // states, set next.
        for (int c = 0; c < GROUP_COLS; ++c) rds->columns[c].state = RDSCOL_VALUE;
        rds->columns[0].state = code_states[x1];
        rds->columns[1].state = code_states[x2];
        ASSERT_EQ(rds_put_group(rds, row), 0);
    }
    sqlite3_finalize(ins);

    std::vector<std::string> want, got;
    // Grouping by the codes as well keeps unreferenced, cleared and NULL apart, since all three
    // have a NULL value and would otherwise fall into one group.
    sqlite3_stmt *st = sql.prepare(
        "SELECT x1, g1, x2, g2, count(*), sum(v), min(v), max(v), avg(v), sum(d), min(d), avg(d), min(s), max(s) "
        "FROM t GROUP BY g1, x1, g2, x2 ORDER BY g1 NULLS LAST, x1, g2 NULLS LAST, x2");
    while (sqlite3_step(st) == SQLITE_ROW)
        want.push_back(group_key(sqlite3_column_int(st, 0), column_text(st, 1), sqlite3_column_int(st, 2),
                                 sqlite3_column_int64(st, 3), sqlite3_column_int64(st, 4), sqlite3_column_int64(st, 5),
                                 sqlite3_column_int64(st, 6), sqlite3_column_int64(st, 7), sqlite3_column_double(st, 8),
                                 sqlite3_column_double(st, 9), sqlite3_column_double(st, 10),
                                 sqlite3_column_double(st, 11), column_text(st, 12), column_text(st, 13)));
    sqlite3_finalize(st);

    rds_start_get_seq(rds);
    while (rds_get_seq(rds, row) == 0) {
        // Also the divisor for both averages, and at least 1 because a group exists only once a
        // row was put into it. A sum of -30 over 4 rows gives -7.5.
        int32_t count = get32(row + 10);
        // AVG columns hold the sum until the result is finished.
        got.push_back(group_key(state_code(rds->columns[0].state), std::string(reinterpret_cast<char *>(row), 6),
                                state_code(rds->columns[1].state), get32(row + 6), count, get32(row + 14),
                                get32(row + 18), get32(row + 22), static_cast<double>(get32(row + 26)) / count,
                                getd(row + 30), getd(row + 38), getd(row + 46) / count,
                                std::string(reinterpret_cast<char *>(row + 54), 5),
                                std::string(reinterpret_cast<char *>(row + 59), 5)));
    }
    // Keeps the comparison below from passing on two empty or nearly empty lists.
    EXPECT_GT(want.size(), 100u);
    // Compares the lists position by position, so the order of the groups is checked along with
    // their contents.
    EXPECT_EQ(got, want);
    rds_close(rds);
}

}  // namespace
