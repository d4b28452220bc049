// Row cursors' descriptors: the bind flags of every row action, the
// variables bind_SQLDA lays out for them, the reuse of open reads, and
// rows written and read back through the builders' texts and these
// descriptors on a real table, as sqlite3 shows them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "lib/al_1/date.h"
#include "lib/al_1/log.h"
#include "lib/dbs/dbs.h"
#include "lib/dbs/dbs_key.h"
#include "servers/INFORMIX_1/inf.h"
#include "servers/INFORMIX_1/inf_map.h"
#include "servers/INFORMIX_1/tests/inf_table_fixture.h"
#include "tests/support/vse_root.h"

namespace {

struct InfSqlda : ::testing::Test {
    vse_test::VseRoot root;
    void SetUp() override
    {
        dbs_server = &static_server;
        inf_init = INF_LEVEL1;
        inf_server.dd_map = 0;
        qdb_set_info_files("informix", "inf", '"');
        qdb_release_buffers();
        dbs_errno = 0;
    }
    void TearDown() override { inf_init = INF_LEVEL1; }
    static std::vector<std::string> names(const sqlda *d)
    {
        std::vector<std::string> out;
        for (int i = 0; i < d->sqld; ++i)
            out.push_back(d->sqlvar[i].sqlname);
        return out;
    }
};

using Names = std::vector<std::string>;

TEST_F(InfSqlda, BindFlagsPerAction)
{
    inf_test::Table t("prd", "abc001", 5);
    ASSERT_EQ(t.complete(), 0);
    InfCursorInfo *unique = get_infcursor_info(&t.dd, t.index(1));
    InfCursorInfo *dup = get_infcursor_info(&t.dd, t.index(2));
    ASSERT_NE(unique, nullptr);
    ASSERT_NE(dup, nullptr);
    struct Case {
        int32_t init;
        InfCursorInfo *info;
        int32_t qep;
        int action, kind, flags;
    } const cases[] = {
        // row side
        {INF_LEVEL1, unique, 0, 292, 1, 33},
        {INF_LEVEL1 | INF_KEY_POSITIONING, unique, 0, 292, 1, 16385},
        {INF_LEVEL1, unique, 0, 10, 1, 33},
        {INF_LEVEL1, unique, 0, 293, 1, 65},
        {INF_LEVEL1, unique, 0, 294, 1, 129 | 0x800},
        {INF_LEVEL1 | INF_KEY_POSITIONING, unique, 0, 294, 1, 16449 | 0x800},
        {INF_LEVEL1, unique, 0, 793, 1, 129},
        {INF_LEVEL1 | INF_KEY_POSITIONING, unique, 0, 793, 1, 65},
        {INF_LEVEL1, unique, INF_Q_HASH1, 793, 1, 129 | 0x100},
        {INF_LEVEL1, unique, INF_Q_HASH2, 793, 1, 129 | 0x200},
        {INF_LEVEL1, unique, 0, 297, 1, 96},
        {INF_LEVEL1 | INF_KEY_POSITIONING, unique, 0, 298, 1, 32},
        {INF_LEVEL1, unique, INF_Q_KEY_ONLY, 793, 1, 146},
        // key side
        {INF_LEVEL1, unique, 0, 793, 2, 70},
        {INF_LEVEL1, unique, 0, 800, 2, 70},
        {INF_LEVEL1, unique, INF_Q_HASH2, 794, 2, 70 | 0x200},
        {INF_LEVEL1, unique, 0, 289, 2, 2 + 0x8000 + 80},
        {INF_LEVEL1, unique, INF_Q_RANGE, 289, 2, 2 + 0x8000 + 0x450},
        {INF_LEVEL1, unique, INF_Q_RANGE | INF_Q_LIKE, 297, 2, 2 + 0x8000 + 80},
        {INF_LEVEL1, unique, 0, 290, 2, 2 + 0x8000 + 144},
        {INF_LEVEL1 | INF_KEY_POSITIONING, unique, 0, 291, 2, 2 + 0x8000 + 80},
        {INF_LEVEL1, unique, INF_Q_RANGE, 291, 2, 2 + 0x8000 + 0x490},
        {INF_LEVEL1 | INF_KEY_POSITIONING, unique, INF_Q_RANGE, 290, 2, 2 + 0x8000 + 0x450},
        {INF_LEVEL1, unique, 0, 298, 2, 2 + 0x8000 + 144},
        {INF_LEVEL1, unique, 0, 795, 2, 70},
        {INF_LEVEL1, dup, 0, 795, 2, 2 + 136},
        {INF_LEVEL1 | INF_KEY_POSITIONING, dup, 0, 796, 2, 2 + 0x2048},
        {INF_LEVEL1, dup, INF_Q_HASH, 796, 2, 70},
        {INF_LEVEL1, unique, 0, 292, 2, 2},   // not a key-side action
    };
    for (const Case &c : cases) {
        inf_init = c.init;
        c.info->qep = c.qep;
        EXPECT_EQ(get_bind(c.action, c.kind, c.info), c.flags)
            << c.action << " kind " << c.kind << " qep " << c.qep << " init " << c.init;
    }
    free_infcursor_info(unique);
    free_infcursor_info(dup);
}

TEST_F(InfSqlda, VariablesOfTheFlags)
{
    inf_test::Table t("prd", "abc001", 5);
    ASSERT_EQ(t.complete(), 0);
    InfCursorInfo *dup = get_infcursor_info(&t.dd, t.index(2));
    ASSERT_NE(dup, nullptr);
    const Names row = {"cb", "cs", "cl", "cf", "cd", "cstr", "cdt", "craw", "cmb", "ctm", "hash3"};
    // next on an index with duplicates: each key column twice, then the rowid
    EXPECT_EQ(bind_SQLDA(get_bind(795, 2, dup), dup), 5);
    EXPECT_EQ(dup->current, &dup->table->out);   // positioned reads bind before OPEN, then again before FETCH
    EXPECT_EQ(names(dup->current), (Names{"cs", "cs", "cstr", "cstr", "rowid"}));
    EXPECT_EQ(dup->current->sqlvar[4].sqltype, ESQL_LONG);
    EXPECT_EQ(dup->current->sqlvar[4].sqllen, 4);
    // the same without rowids: the unique columns instead
    inf_init = INF_LEVEL1 | INF_KEY_POSITIONING;
    InfCursorInfo *dup4 = get_infcursor_info(&t.dd, t.index(2));
    EXPECT_EQ(bind_SQLDA(get_bind(795, 2, dup4), dup4), 5);
    EXPECT_EQ(names(dup4->current), (Names{"cs", "cs", "cstr", "cstr", "cl"}));
    // the update's SET columns, then its primary key from the saved copy
    EXPECT_EQ(bind_SQLDA(get_bind(294, 1, dup4), dup4), 12);
    Names update = row;
    update.push_back("cl");
    EXPECT_EQ(names(dup4->current), update);
    EXPECT_NE(dup4->current->sqlvar[11].sqldata, dup4->current->sqlvar[2].sqldata);
    // delete by primary key only
    EXPECT_EQ(bind_SQLDA(get_bind(292, 1, dup4), dup4), 1);
    EXPECT_EQ(names(dup4->current), (Names{"cl"}));
    inf_init = INF_LEVEL1;
    EXPECT_EQ(bind_SQLDA(get_bind(292, 1, dup), dup), 1);
    EXPECT_EQ(names(dup->current), (Names{"rowid"}));
    // a read's row with its rowid
    EXPECT_EQ(bind_SQLDA(get_bind(793, 1, dup), dup), 12);
    EXPECT_EQ(dup->current, &dup->table->out);
    // a hash range: the hash column and its upper bound after the row
    InfCursorInfo *hash = get_infcursor_info(&t.dd, t.index(3));
    hash->qep = INF_Q_HASH | INF_Q_RANGE;
    EXPECT_EQ(bind_SQLDA(get_bind(289, 2, hash), hash), 2);
    EXPECT_EQ(hash->current, &hash->table->in);   // single-row statements keep their key apart
    EXPECT_EQ(names(hash->current), (Names{"hash3", "hash3"}));
    EXPECT_GT(hash->current->sqlvar[1].sqldata, hash->host[hash->host_count - 1]);
    // host values lie at the columns' offsets in the row buffer
    for (int i = 0; i < t.dd.real_count + t.dd.hash_count; ++i)
        EXPECT_EQ(dup->host[i], reinterpret_cast<char *>(dup->row) + t.columns[i].dbms_offset) << i;
    // a descriptor that cannot take the variables refuses them
    int32_t saved = dup->table->capacity;
    dup->table->capacity = 3;
    dbs_errno = 0;
    EXPECT_EQ(bind_SQLDA(get_bind(793, 1, dup), dup), -1);
    EXPECT_EQ(dbs_errno, DBS_ILLEGAL_STATE);
    dup->table->capacity = saved;
    free_infcursor_info(hash);
    free_infcursor_info(dup4);
    free_infcursor_info(dup);
}

TEST_F(InfSqlda, OpenReadsServeTheirNeighbours)
{
    DbsIndex unique{}, dup{}, hashed_dup{};
    dup.duplicates = 1;
    hashed_dup.duplicates = 1;
    hashed_dup.options = 1;
    struct Case {
        int had, want;
        const DbsIndex *index;
        int ok;
    } const cases[] = {
        {289, 289, &unique, 1}, {290, 289, &unique, 0}, {793, 797, &unique, 1}, {797, 793, &dup, 1},
        {794, 798, &dup, 1},    {793, 794, &unique, 0}, {795, 795, &dup, 1},    {799, 795, &unique, 1},
        {799, 795, &dup, 0},    {800, 796, &unique, 1}, {800, 796, &dup, 0},    {795, 799, &unique, 1},
        {795, 799, &dup, 0},    {795, 799, &hashed_dup, 1}, {796, 800, &hashed_dup, 1}, {796, 800, &dup, 0},
        {292, 292, &unique, 0},
    };
    for (const Case &c : cases)
        EXPECT_EQ(cmp_q_type(c.had, c.want, c.index), c.ok) << c.had << " for " << c.want;
}

// Rows inserted by the insert text and its descriptor, then read back in
// index order by the positioning statements.
TEST_F(InfSqlda, RowsThroughTheTextsAndDescriptors)
{
    FetArrSize = 1;
    ASSERT_TRUE(esql_create_database("rowdb") == 0 || SQLCODE == -330) << sqlca.sqlerrm;
    ASSERT_EQ(esql_connect("rowdb", "conn_1", "prd", nullptr), 0) << sqlca.sqlerrm;
    inf_test::Table t("prd", "abc001", 5);
    ASSERT_EQ(t.complete(), 0);
    std::string create;
    inf_make_query(1, 0, InfTextTarget{&t.dd, nullptr, 0}, create);
    create.resize(create.size() - 2);
    ASSERT_EQ(esql_execute_immediate(create.c_str()), 0) << sqlca.sqlerrm;

    InfCursorInfo *c = get_infcursor_info(&t.dd, t.index(2));
    ASSERT_NE(c, nullptr);
    auto column = [&](const char *name) { return static_cast<int>(t.col(name) - t.columns.data()); };
    auto be = [](int32_t v, int n) {
        std::string s(static_cast<size_t>(n), '\0');
        for (int i = n - 1; i >= 0; --i, v >>= 8)
            s[static_cast<size_t>(i)] = static_cast<char>(v & 0xFF);
        return s;
    };
    // A driver row per key: (short, string) with duplicates, long unique.
    struct Key {
        int16_t s;
        const char *str;
        int32_t l;
    } const keys[] = {{2, "b", 30}, {1, "z", 10}, {2, "a", 20}, {2, "b", 25}, {-32767, "m", 5}};
    std::string insert;
    inf_make_query(293, 0, InfTextTarget{&t.dd, t.index(2), 0}, insert);
    insert.resize(insert.size() - 2);
    ASSERT_EQ(esql_prepare("s1", insert.c_str()), 0) << sqlca.sqlerrm;
    // Driver rows in the row format, made Informix rows by the row filler
    // (the hash column of index 3 included).
    std::vector<std::string> rows;
    for (const Key &k : keys) {
        std::string r = std::string(1, '\x07') + be(k.s, 2) + be(k.l, 4) + std::string("\0\0\xc0\x3f", 4) +
                        std::string("\0\0\0\0\0\0\x04\x40", 8) + std::string(k.str) +
                        std::string(8 - std::strlen(k.str), ' ') + be(date_to_num(2026, 12, 27), 4) +
                        std::string("\x01\x00\x02\xff", 4) + "mb    " + be(86400, 4);
        ASSERT_EQ(r.size(), t.dd.row_length);
        rows.push_back(r);
        ASSERT_EQ(mk_INFORMIX_row(-1, c, reinterpret_cast<const unsigned char *>(r.data())), 0) << dbs_errno;
        EXPECT_FALSE(making_row);
        ASSERT_EQ(bind_SQLDA(get_bind(293, 1, c), c), 11);
        ASSERT_EQ(esql_execute("s1", c->current, nullptr), 0) << sqlca.sqlerrm;
    }
    // a short of -32768 is Informix's NULL: no row takes it
    std::string bad = rows[0];
    bad[1] = '\x80';
    bad[2] = 0;
    dbs_errno = 0;
    EXPECT_EQ(mk_INFORMIX_row(-1, c, reinterpret_cast<const unsigned char *>(bad.data())), -1);
    EXPECT_EQ(dbs_errno, 205);

    // First on index 2 from its lowest key, then every row in key order.
    std::string first;
    inf_make_query(793, 0, InfTextTarget{&t.dd, t.index(2), 0}, first);
    first.resize(first.size() - 2);
    ASSERT_EQ(esql_prepare("s2", first.c_str()), 0) << first << ": " << sqlca.sqlerrm;
    ASSERT_EQ(esql_declare("c2", "s2", 0), 0);
    ASSERT_EQ(inf_fill_column(t.col("cs"), c->host[column("cs")], nullptr, INF_FILL_MIN, 0), 0);
    ASSERT_EQ(inf_fill_column(t.col("cstr"), c->host[column("cstr")], nullptr, INF_FILL_MIN, 0), 0);
    ASSERT_EQ(bind_SQLDA(get_bind(793, 2, c), c), 3);
    ASSERT_EQ(esql_open("c2", c->current), 0) << sqlca.sqlerrm;
    ASSERT_EQ(bind_SQLDA(get_bind(793, 1, c), c), 12);
    std::vector<std::string> order;
    unsigned char out[16];
    while (esql_fetch("c2", c->current) == 0) {
        // the whole driver row comes back as it went in
        std::string back(t.dd.row_length, '?');
        int32_t rowid = 0;
        ASSERT_EQ(mk_DBS_info(129, &rowid, c, reinterpret_cast<unsigned char *>(back.data())), 0);
        auto it = std::find(rows.begin(), rows.end(), back);
        EXPECT_NE(it, rows.end());
        if (it != rows.end())
            EXPECT_EQ(rowid, it - rows.begin() + 1);
        ASSERT_EQ(fill_DBS_column(t.col("cl"), out, c->host[column("cl")]), 0);
        int32_t l = static_cast<int32_t>((uint32_t(out[0]) << 24) | (uint32_t(out[1]) << 16) | (uint32_t(out[2]) << 8) | out[3]);
        order.push_back(std::to_string(l));
        ASSERT_EQ(fill_DBS_column(t.col("cdt"), out, c->host[column("cdt")]), 0);
        EXPECT_EQ(std::string(reinterpret_cast<char *>(out), 4), be(date_to_num(2026, 12, 27), 4));
        ASSERT_EQ(fill_DBS_column(t.col("ctm"), out, c->host[column("ctm")]), 0);
        EXPECT_EQ(std::string(reinterpret_cast<char *>(out), 4), be(86400, 4));
        EXPECT_EQ(std::memcmp(c->host[column("craw")], "\x01\x00\x02\xff", 4), 0);
    }
    EXPECT_EQ(SQLCODE, 100);
    // by (cs, cstr) and then rowid: -32767/m, 1/z, 2/a, 2/b (rowid 1), 2/b (rowid 4)
    EXPECT_EQ(order, (std::vector<std::string>{"5", "10", "20", "30", "25"}));
    esql_close("c2");

    // Next after the row 2/a (its rowid 3) on the duplicate index.
    std::string next;
    inf_make_query(795, 0, InfTextTarget{&t.dd, t.index(2), 0}, next);
    next.resize(next.size() - 2);
    ASSERT_EQ(esql_prepare("s3", next.c_str()), 0) << next << ": " << sqlca.sqlerrm;
    ASSERT_EQ(esql_declare("c3", "s3", 0), 0);
    int16_t two = 2;
    std::memcpy(c->host[column("cs")], &two, 2);
    std::memcpy(c->host[column("cstr")], "a       ", 9);
    int32_t rowid = 3;
    std::memcpy(c->host[c->host_count - 1], &rowid, 4);
    ASSERT_EQ(bind_SQLDA(get_bind(795, 2, c), c), 5);
    ASSERT_EQ(esql_open("c3", c->current), 0) << sqlca.sqlerrm;
    ASSERT_EQ(bind_SQLDA(get_bind(795, 1, c), c), 12);
    ASSERT_EQ(esql_fetch("c3", c->current), 0) << sqlca.sqlerrm;
    ASSERT_EQ(fill_DBS_column(t.col("cl"), out, c->host[column("cl")]), 0);
    EXPECT_EQ(out[3], 30);
    esql_close("c3");
    for (const char *n : {"s1", "s2", "s3", "c2", "c3"})
        esql_free(n);
    esql_disconnect("conn_1");
    free_infcursor_info(c);

    // sqlite3 shows the stored values: the date as the Informix day number.
    std::string cmd = "sqlite3 '" + root.path("db/informix/rowdb.db") +
                      "' \"select cs, trim(cstr), cl, date(2415019.5 + cdt), ctm, hex(craw), cf, cd from tabc001005 "
                      "where cl = 5\"";
    FILE *p = popen(cmd.c_str(), "r");
    ASSERT_NE(p, nullptr);
    char line[256] = {};
    std::string shown = fgets(line, sizeof line, p) ? line : "";
    pclose(p);
    EXPECT_EQ(shown, "-32767|m|5|2026-12-27|1970-01-02 00:00:00|010002FF|1.5|2.5\n");
}

// Keys of a row cursor: a hash index's key from the row, its fillers, and
// the current key kept and given back.
TEST_F(InfSqlda, KeysAndTheCurrentKey)
{
    inf_test::Table t("prd", "abc001", 5);
    ASSERT_EQ(t.complete(), 0);
    InfCursorInfo *c = get_infcursor_info(&t.dd, t.index(3));
    ASSERT_NE(c, nullptr);
    c->qep = INF_Q_HASH;
    std::string row(t.dd.row_length, '\0');
    std::memcpy(&row[t.col("cstr")->offset], "key     ", 8);
    const int32_t day = date_to_num(2026, 12, 27);
    for (int i = 0; i < 4; ++i)
        row[t.col("cdt")->offset + i] = static_cast<char>((day >> (24 - 8 * i)) & 0xFF);
    const auto *r = reinterpret_cast<const unsigned char *>(row.data());
    char *hash = c->host[t.col("hash3") - t.columns.data()];
    ASSERT_EQ(mk_INFORMIX_key(1, 1, -1, c, r), 0) << dbs_errno;
    unsigned char want[12];
    int n = str_to_raw(want, reinterpret_cast<const unsigned char *>("key     "), 8);
    n += date_to_raw(want + n, day);
    ASSERT_EQ(n, 12);
    EXPECT_EQ(std::memcmp(hash, want, 12), 0);
    // the fillers bracket every key
    ASSERT_EQ(mk_INFORMIX_key(4, 4, -1, c, r), 0);
    unsigned char low[12];
    hash_set_raw(low, 12, 4);
    EXPECT_EQ(std::memcmp(hash, low, 12), 0);
    ASSERT_EQ(mk_INFORMIX_key(2, 2, -1, c, r), 0);
    EXPECT_EQ(static_cast<unsigned char>(hash[0]), 0xFF);
    // the current key comes back with its rowid
    ASSERT_EQ(mk_INFORMIX_key(1, 1, -1, c, r), 0);
    set_curr_info(7, c);
    EXPECT_EQ(c->rowid, 7);
    std::memset(hash, 0, 12);
    ASSERT_EQ(mk_INFORMIX_key(16, 0, 7, c, r), 0);
    EXPECT_EQ(std::memcmp(hash, want, 12), 0);
    int32_t rowid = 0;
    std::memcpy(&rowid, c->host[c->host_count - 1], 4);
    EXPECT_EQ(rowid, 7);
    // only the key columns back into a driver row
    InfCursorInfo *d = get_infcursor_info(&t.dd, t.index(2));
    ASSERT_EQ(mk_INFORMIX_row(3, d, r), 0);
    std::string back(t.dd.row_length, '#');
    ASSERT_EQ(mk_DBS_info(0x42, nullptr, d, reinterpret_cast<unsigned char *>(back.data())), 0);
    EXPECT_EQ(back.substr(t.col("cstr")->offset, 8), "key     ");
    EXPECT_EQ(back.substr(t.col("cs")->offset, 2), std::string(2, '\0'));
    EXPECT_EQ(back[t.col("cl")->offset], '#');
    // delivering the rowid only
    int32_t got = 0;
    ASSERT_EQ(mk_DBS_info(0x20, &got, d, reinterpret_cast<unsigned char *>(back.data())), 0);
    EXPECT_EQ(got, 3);
    free_infcursor_info(d);
    free_infcursor_info(c);
}

}  // namespace
