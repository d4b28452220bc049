// Level-1 row actions of a row cursor on a real database: inserts, every
// positioned read on a unique and a duplicate index, reads with update
// lock, the continued fetch of next after next, update and delete of the
// current row.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "lib/al_1/date.h"
#include "lib/al_1/log.h"
#include "lib/dbs/dbs.h"
#include "lib/dbs/dbs_dict.h"
#include "servers/INFORMIX_1/inf.h"
#include "servers/INFORMIX_1/inf_later.h"
#include "servers/INFORMIX_1/inf_map.h"
#include "servers/INFORMIX_1/tests/inf_table_fixture.h"
#include "tests/support/vse_root.h"

namespace {

std::string log_text;
void keep_log(const char *text) { log_text += text; }

std::string be(int32_t v, int n)
{
    std::string s(static_cast<size_t>(n), '\0');
    for (int i = n - 1; i >= 0; --i, v >>= 8)
        s[static_cast<size_t>(i)] = static_cast<char>(v & 0xFF);
    return s;
}

struct InfRow : ::testing::TestWithParam<int32_t> {
    vse_test::VseRoot root;
    InfServerState state{};
    InformixSessionInfo info{};
    DbsSession session{};
    DbsAttachedTable attached{};
    DbsCursor cursor{};
    inf_test::Table *t = nullptr;
    std::vector<unsigned char> row;

    void SetUp() override
    {
        dbs_server = &static_server;
        inf_init = GetParam();
        inf_server.dd_map = 0;
        FetArrSize = 1;
        qdb_set_info_files("informix", "inf", '"');
        qdb_release_buffers();
        log_set_log_hook(keep_log);
        log_text.clear();
        static_server.properties.layer_data = &state;
        t = new inf_test::Table("prd", "abc001", 5);
        ASSERT_EQ(t->complete(), 0);
        ASSERT_EQ(esql_connect("rowdb", "conn_2", "prd", nullptr), 0) << sqlca.sqlerrm;
        state.current = 2;
        info.session_number = 2;
        session.dbms_private = &info;
        std::string s;
        inf_make_query(1, 0, InfTextTarget{&t->dd, nullptr, 0}, s);
        run(s);
        // index 3 (hashed) stays the driver's own: its keys repeat here
        for (int n = 1; n <= 2; ++n) {
            s.clear();
            mk_add_index(InfTextTarget{&t->dd, nullptr, 0}, InfIndexRequest{0, "asc", n}, s);
            run(s);
        }
        attached.dictionary = &t->dd;
        row.assign(2 * size_t(t->dd.row_length), 0);   // the database row, and an update's new row behind it
        cursor.session = &session;
        cursor.table = &attached;
        cursor.row = row.data();
        cursor.index = t->index(1);
        ASSERT_EQ(informix_open_cursor_1(&cursor), 0) << dbs_errno;
    }
    void TearDown() override
    {
        informix_close_cursor_1(&cursor);
        free_q_info(&info);
        esql_disconnect("conn_2");
        static_server.properties.layer_data = nullptr;
        log_set_log_hook(nullptr);
        delete t;
    }
    static void run(std::string s)
    {
        if (s.size() >= 2 && s.compare(s.size() - 2, 2, ";\n") == 0)
            s.resize(s.size() - 2);
        EXPECT_EQ(esql_execute_immediate(s.c_str()), 0) << s << ": " << sqlca.sqlerrm;
    }
    void set_row(int16_t s, const char *str, int32_t l)
    {
        std::string r = std::string(1, '\x07') + be(s, 2) + be(l, 4) + std::string("\0\0\xc0\x3f", 4) +
                        std::string("\0\0\0\0\0\0\x04\x40", 8) + std::string(str) + std::string(8 - std::strlen(str), ' ') +
                        be(date_to_num(2026, 12, 27), 4) + std::string("\x01\x00\x02\xff", 4) + "mb    " + be(86400, 4);
        std::memcpy(row.data(), r.data(), r.size());
    }
    int32_t long_of_row() const
    {
        const unsigned char *p = row.data() + t->col("cl")->offset;
        return static_cast<int32_t>((uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3]);
    }
    std::string string_of_row() const { return std::string(reinterpret_cast<const char *>(row.data()) + t->col("cstr")->offset, 8); }
    // The long column of the row an action reads, or minus the driver error.
    int32_t read(int action)
    {
        if (informix_exec_row(&cursor, action, 0) < 0)
            return -dbs_errno;
        return long_of_row();
    }
    int32_t read_key(int action, int32_t key)
    {
        set_row(0, "", key);
        return read(action);
    }
};

TEST_P(InfRow, EveryReadOnAUniqueIndex)
{
    struct Key {
        int16_t s;
        const char *str;
        int32_t l;
    } const keys[] = {{2, "b", 30}, {1, "z", 10}, {2, "a", 20}, {2, "b", 25}, {-32767, "m", 5}};
    for (const Key &k : keys) {
        set_row(k.s, k.str, k.l);
        ASSERT_EQ(informix_exec_row(&cursor, 22, 0), 0) << dbs_errno;
    }
    EXPECT_EQ(read(1), 5);
    EXPECT_EQ(read(5), 10);
    InfCursorInfo *block = inf_cursor_block(&cursor);
    InfQueryInfo *open = block->entry;
    EXPECT_EQ(read(5), 20);   // next after next: the same open cursor, no new OPEN
    EXPECT_TRUE(block->qep & INF_Q_CONTINUE);
    EXPECT_EQ(block->entry, open);
    EXPECT_TRUE(open->stage & INF_STAGE_OPEN);
    EXPECT_EQ(read(5), 25);
    EXPECT_EQ(read(5), 30);
    EXPECT_EQ(read(5), -110);
    EXPECT_EQ(read(3), 30);
    EXPECT_EQ(read(7), 25);
    EXPECT_EQ(read(7), 20);
    EXPECT_EQ(read(15), 20);   // current
    EXPECT_EQ(read_key(13, 25), 25);
    EXPECT_EQ(read_key(13, 26), -111);
    EXPECT_EQ(read_key(9, 20), 25);
    EXPECT_EQ(read_key(11, 20), 20);
    EXPECT_EQ(read_key(11, 21), 25);
    EXPECT_EQ(read_key(17, 20), 10);
    EXPECT_EQ(read_key(19, 20), 20);
    EXPECT_EQ(read_key(19, 4), -111);
    EXPECT_EQ(read_key(9, 30), -111);

    // update and delete of the current row
    EXPECT_EQ(read_key(13, 25), 25);
    const size_t len = t->dd.row_length;
    std::memcpy(row.data() + len, row.data(), len);
    std::memcpy(row.data() + len + t->col("cstr")->offset, "changed ", 8);
    ASSERT_EQ(informix_exec_row(&cursor, 23, 0), 0) << dbs_errno;
    EXPECT_EQ(read_key(13, 25), 25);
    EXPECT_EQ(string_of_row(), "changed ");
    ASSERT_EQ(informix_exec_row(&cursor, 21, 0), 0) << dbs_errno;
    EXPECT_EQ(read_key(13, 25), -111);
    EXPECT_EQ(read(1), 5);
    EXPECT_EQ(read(5), 10);
    EXPECT_EQ(read(5), 20);
    EXPECT_EQ(read(5), 30);

    // reads with update lock
    ASSERT_EQ(esql_begin_work(), 0);
    EXPECT_EQ(read(2), 5);
    EXPECT_EQ(read(6), 10);
    EXPECT_EQ(read(4), 30);
    EXPECT_EQ(read_key(14, 20), 20);
    EXPECT_EQ(read(16), 20);
    EXPECT_EQ(read_key(12, 11), 20);
    ASSERT_EQ(esql_commit_work(), 0);

    // the duplicate index: by its columns and then the rowid
    cursor.index = t->index(2);
    EXPECT_EQ(read(1), 5);
    EXPECT_EQ(read(5), 10);
    EXPECT_EQ(read(5), 20);
    EXPECT_EQ(read(5), 30);
    EXPECT_EQ(read(5), -110);
    EXPECT_EQ(read(3), 30);
    EXPECT_EQ(read(7), 20);
}

TEST_P(InfRow, AnEmptyTableAndAMissingIndex)
{
    EXPECT_EQ(read(1), -110);
    EXPECT_EQ(read(2), -110);   // with lock: the positioning read ends it, no loop
    EXPECT_EQ(read(3), -110);
    DbsCursor other{};
    DbsAttachedTable none{};
    inf_test::Table bare("prd", "abc002", 5, {{"a", DBS_T_LONG, 4}}, false);
    bare.dd.index_count = 0;
    ASSERT_EQ(bare.complete(), 0);
    none.dictionary = &bare.dd;
    other.session = &session;
    other.table = &none;
    dbs_errno = 0;
    EXPECT_EQ(informix_open_cursor_1(&other), -1);
    EXPECT_EQ(dbs_errno, DBS_CORRUPT_DD);
    EXPECT_NE(log_text.find("Index 1 not found table 'abc002'."), std::string::npos) << log_text;
}

TEST_P(InfRow, BufferedInsertsAreFlushedEveryFlushCount)
{
    session.state |= INF_SESSION_BUFFERED_INSERTS;
    info.flush_rows = 100;
    ASSERT_EQ(esql_begin_work(), 0);
    InfCursorInfo *block = inf_cursor_block(&cursor);
    ASSERT_NE(block, nullptr);
    for (int i = 0; i < 250; ++i) {
        set_row(static_cast<int16_t>(i % 7), "r", i);
        ASSERT_EQ(informix_exec_row(&cursor, 22, 0), 0) << i << ": " << dbs_errno;
        if (i == 99 || i == 199)
            EXPECT_EQ(block->buffered, 0) << i;   // flushed
    }
    EXPECT_EQ(block->buffered, 50);
    ASSERT_NE(block->entry, nullptr);
    EXPECT_TRUE(block->entry->stage & INF_STAGE_INSERT_CURSOR);
    ASSERT_EQ(esql_flush(("c" + std::to_string(block->entry->cursor)).c_str()), 0);
    EXPECT_EQ(sqlca.sqlerrd[2], 50);   // the rows since the last flush
    EXPECT_EQ(close_insert_cursors(&info), 0);
    ASSERT_EQ(esql_commit_work(), 0);
    EXPECT_EQ(read(3), 249);
    EXPECT_EQ(read_key(13, 123), 123);
}

// With rowids, and with rows named by their primary key instead.
INSTANTIATE_TEST_SUITE_P(Addressing, InfRow,
                         ::testing::Values(int32_t(INF_LEVEL1 | INF_LOCKSSFU),
                                           int32_t(INF_LEVEL1 | INF_LOCKSSFU | INF_KEY_POSITIONING),
                                           int32_t(INF_LEVEL1 | INF_LOCKSSFU | INF_LOCKED_EQUAL_READ)));

}  // namespace
