// Level-1 row actions of a row cursor on a real database: inserts, every
// positioned read on a unique and a duplicate index, reads with update
// lock, the continued fetch of next after next, update and delete of the
// current row.
#include <gtest/gtest.h>

#include <cstring>
#include <initializer_list>
#include <tuple>
#include <string>
#include <vector>

#include "lib/al_1/date.h"
#include "lib/al_1/log.h"
#include "lib/dbs/dbs.h"
#include "lib/dbs/dbs_dict.h"
#include "lib/dbs/dbs_key.h"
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
        shape(*t);
        ASSERT_EQ(t->complete(), 0);
        ASSERT_TRUE(esql_create_database("rowdb") == 0 || SQLCODE == -330) << sqlca.sqlerrm;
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
    // A change of the table before its completion.
    virtual void shape(inf_test::Table &) {}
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
    void insert(std::initializer_list<std::tuple<int16_t, const char *, int32_t>> rows)
    {
        for (const auto &[s, str, l] : rows) {
            set_row(s, str, l);
            ASSERT_EQ(informix_exec_row(&cursor, 22, 0), 0) << dbs_errno;
        }
    }
    // The statement entry of an operation and action, if the session has one.
    const InfQueryInfo *entry_of(int operation, int action) const
    {
        const InfQueryInfo *head = info.lists[operation], *e = head;
        if (e)
            do {
                if (e->action == action)
                    return e;
                e = e->next;
            } while (e != head);
        return nullptr;
    }
    // The cursor's reads go by an index whose plan gives them the key alone.
    void key_only_index(int number)
    {
        cursor.index = t->index(number);
        InfCursorInfo *block = inf_cursor_block(&cursor);
        block->index = cursor.index;
        block->index_optimization = INF_Q_KEY_ONLY;
        block->qep = 0;
        block->open_action = 0;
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

// The current key of a read is kept in the layout of the cursor's index:
// after a failed equal read has put its own key into the host values, a
// next read goes on from the current row of the index in use, also after
// changes of the index back and forth.
TEST_P(InfRow, NextReadsGoOnByTheIndexInUseAfterEachChange)
{
    insert({{1, "b", 10}, {2, "a", 20}, {1, "c", 30}, {3, "a", 5}});
    EXPECT_EQ(read(1), 5);   // index 1: by the long column
    EXPECT_EQ(read(5), 10);
    for (int round = 0; round < 2; ++round) {
        cursor.index = t->index(2);   // by the short and the string
        EXPECT_EQ(read(1), 10);
        EXPECT_EQ(read(5), 30);
        EXPECT_EQ(read_key(13, 99), -111);
        EXPECT_EQ(read(5), 20);
        EXPECT_EQ(read(7), 30);
        cursor.index = t->index(1);
        EXPECT_EQ(read(1), 5);
        EXPECT_EQ(read(5), 10);
        EXPECT_EQ(read_key(13, 99), -111);
        EXPECT_EQ(read(5), 20);
        EXPECT_EQ(read(7), 10);
    }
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

// COMMIT leaves a hold cursor open, ROLLBACK closes it: the next read after
// a rollback opens the cursor again from the current row instead of
// fetching from one the database has closed.
TEST_P(InfRow, AHoldCursorsReadGoesOnAfterCommitAndReopensAfterRollback)
{
    insert({{1, "a", 10}, {1, "b", 20}, {1, "c", 30}, {1, "d", 40}});
    informix_close_cursor_1(&cursor);
    cursor.state |= 4;
    ASSERT_EQ(informix_open_cursor_1(&cursor), 0);
    InfCursorInfo *block = inf_cursor_block(&cursor);
    ASSERT_EQ(serv_start_transaction(&session), 0);
    EXPECT_EQ(read(1), 10);
    EXPECT_EQ(read(5), 20);
    ASSERT_EQ(serv_commit_transaction(&session), 0);
    EXPECT_EQ(read(5), 30);
    EXPECT_TRUE(block->qep & INF_Q_CONTINUE) << "fetched on across the commit";
    ASSERT_EQ(serv_start_transaction(&session), 0);
    ASSERT_EQ(serv_abort_transaction(&session), 0);
    log_text.clear();
    EXPECT_EQ(read(5), 40);
    EXPECT_FALSE(block->qep & INF_Q_CONTINUE) << "opened again after the rollback";
    EXPECT_EQ(log_text.find("CLOSE_CURSOR"), std::string::npos) << log_text;
    EXPECT_EQ(read(5), -110);
}

// A read whose plan asks for the key alone fetches the key (with the
// unique columns of an index with duplicates when rows have no rowids) and
// the rowid, then the whole row by them; the next reads go on from the
// key-only cursor, and the completing read's entry is used again.
TEST_P(InfRow, AKeyOnlyReadIsCompletedByAReadOfTheWholeRow)
{
    insert({{2, "b", 30}, {1, "z", 10}, {2, "a", 20}, {2, "b", 25}, {-32767, "m", 5}});
    for (int number : {1, 2}) {
        SCOPED_TRACE(number);
        key_only_index(number);
        InfCursorInfo *block = inf_cursor_block(&cursor);
        EXPECT_EQ(read(1), 5);
        EXPECT_EQ(string_of_row(), "m       ");
        EXPECT_TRUE(block->qep & INF_Q_KEY_ONLY);
        EXPECT_EQ(read(5), 10);
        EXPECT_EQ(string_of_row(), "z       ");
        const int entries = info.entry_count;
        EXPECT_EQ(read(5), 20);
        EXPECT_TRUE(block->qep & INF_Q_CONTINUE) << "next after next fetches on";
        EXPECT_EQ(string_of_row(), "a       ");
        // on index 2 the two rows of (2, b) follow their rowids or their keys
        const bool by_rowid = number == 2 && !(GetParam() & INF_KEY_POSITIONING);
        const int32_t fourth = by_rowid ? 30 : 25, fifth = by_rowid ? 25 : 30;
        EXPECT_EQ(read(5), fourth);
        EXPECT_EQ(info.entry_count, entries) << "the next reads and their completing reads take their entries again";
        EXPECT_EQ(read(15), fourth);
        EXPECT_EQ(read(5), fifth);
        EXPECT_EQ(string_of_row(), "b       ");
        EXPECT_EQ(read(5), -110);
        EXPECT_EQ(read(3), fifth);
        EXPECT_EQ(read(7), fourth);
        EXPECT_EQ(read(6), fifth) << "with update lock, on the index's own statement";
    }
    key_only_index(1);
    EXPECT_EQ(read_key(13, 25), 25);
    EXPECT_EQ(string_of_row(), "b       ");
    EXPECT_EQ(read_key(13, 26), -111);
    EXPECT_EQ(read_key(11, 21), 25);
    EXPECT_EQ(string_of_row(), "b       ");
}

// Without the server's shared update locks a read for update is followed by
// an update of the row with its own values; the row stays as it was.
TEST_P(InfRow, ALockedReadWithoutSharedLocksUpdatesItsRow)
{
    insert({{1, "a", 10}, {2, "b", 20}});
    const bool exclusive = !(GetParam() & INF_LOCKSSFU);
    ASSERT_EQ(esql_begin_work(), 0);
    EXPECT_EQ(read(2), 10);
    EXPECT_EQ(entry_of(3, 294) != nullptr, exclusive);
    EXPECT_EQ(read_key(14, 20), 20);
    EXPECT_EQ(string_of_row(), "b       ");
    EXPECT_EQ(read(16), 20);
    EXPECT_EQ(read_key(14, 21), -111);
    ASSERT_EQ(esql_commit_work(), 0);
    EXPECT_EQ(read(1), 10);
    EXPECT_EQ(string_of_row(), "a       ");
    EXPECT_EQ(read(5), 20);
    EXPECT_EQ(string_of_row(), "b       ");
    EXPECT_EQ(read(5), -110);
}

// The existence test of a referenced row: locked for update unless the
// framework's dbsinit says that reference reads take no lock.
TEST_P(InfRow, AReferencedRowIsTestedWithOrWithoutItsLock)
{
    insert({{1, "a", 10}, {2, "b", 20}});
    for (int32_t dbsinit : {0, 1}) {
        SCOPED_TRACE(dbsinit);
        static_server.dbsinit = dbsinit;
        ASSERT_EQ(esql_begin_work(), 0);
        set_row(0, "", 20);
        EXPECT_EQ(informix_exec_row(&cursor, 24, 0), 0) << dbs_errno;
        set_row(0, "", 21);
        EXPECT_EQ(informix_exec_row(&cursor, 24, 0), -1);
        EXPECT_EQ(dbs_errno, 111);
        ASSERT_EQ(esql_commit_work(), 0);
    }
    static_server.dbsinit = 0;
    EXPECT_NE(entry_of(1, 298), nullptr) << "the locked test";
    EXPECT_NE(entry_of(2, 297), nullptr) << "the plain one";
}

// Index 3 stored as one hash column with duplicates: the hash holds the key
// and then the primary key, so an equal read by the key searches the range
// of hashes that begin with it.
struct InfRowHashRange : InfRow {
    void shape(inf_test::Table &table) override { table.hash_with_duplicates(); }
};

TEST_P(InfRowHashRange, AnEqualReadSearchesTheRangeOfItsKey)
{
    insert({{1, "a", 10}, {1, "b", 20}, {1, "c", 30}});
    cursor.index = t->index(3);
    InfCursorInfo *block = inf_cursor_block(&cursor);
    set_row(0, "b", 999);   // the primary key's part of the hash is not known
    EXPECT_EQ(read(13), 20);
    EXPECT_TRUE(block->qep & INF_Q_RANGE);
    EXPECT_EQ(block->range_prefix, 12);
    set_row(0, "bb", 20);
    EXPECT_EQ(read(13), -111);
    ASSERT_EQ(esql_begin_work(), 0);
    set_row(0, "c", 0);
    EXPECT_EQ(read(14), 30) << "with update lock";
    EXPECT_EQ(read(15), 30);
    EXPECT_FALSE(block->qep & INF_Q_RANGE) << "the current row's hash is whole";
    ASSERT_EQ(esql_commit_work(), 0);
    EXPECT_EQ(read(1), 10);
    EXPECT_EQ(read(5), 20);
    EXPECT_EQ(read(5), 30);
    EXPECT_EQ(read(5), -110);

    // the bounds: the key's bytes, then the lowest and the highest filler
    set_row(0, "a", 0);
    EXPECT_EQ(read(13), 10);
    const DbsColumn *h = t->col("hash3");
    const auto *lower = reinterpret_cast<const unsigned char *>(block->host[h - t->dd.columns]);
    const auto *upper = reinterpret_cast<const unsigned char *>(inf_upper_bound(block, h));
    block->qep |= INF_Q_RANGE;
    ASSERT_EQ(fill_range_values(block, h), 0);
    EXPECT_EQ(std::memcmp(lower, upper, 12), 0);
    for (int i = 12; i < h->size; ++i) {
        EXPECT_EQ(lower[i], static_cast<unsigned char>(dbs_key_base())) << i;
        EXPECT_EQ(upper[i], 0xFF) << i;
    }
    // a pattern: the prefix and its wildcard, or refused when there is no room for it
    block->qep = (block->qep & ~INF_Q_RANGE) | INF_Q_LIKE;
    ASSERT_EQ(fill_range_values(block, h), 0);
    EXPECT_EQ(lower[12], '%');
    block->range_prefix = h->dbms_length;
    dbs_errno = 0;
    EXPECT_EQ(fill_range_values(block, h), -1);
    EXPECT_EQ(dbs_errno, DBS_ILLEGAL_STATE);
    block->range_prefix = 0;
}

// With rowids, and with rows named by their primary key instead.
INSTANTIATE_TEST_SUITE_P(Addressing, InfRowHashRange,
                         ::testing::Values(int32_t(INF_LEVEL1 | INF_LOCKSSFU),
                                           int32_t(INF_LEVEL1 | INF_LOCKSSFU | INF_KEY_POSITIONING)));

// With rowids, and with rows named by their primary key instead.
INSTANTIATE_TEST_SUITE_P(Addressing, InfRow,
                         ::testing::Values(int32_t(INF_LEVEL1 | INF_LOCKSSFU),
                                           int32_t(INF_LEVEL1 | INF_LOCKSSFU | INF_KEY_POSITIONING),
                                           int32_t(INF_LEVEL1 | INF_LOCKSSFU | INF_LOCKED_EQUAL_READ),
                                           int32_t(INF_LEVEL1 | INF_KEY_POSITIONING)));

}  // namespace
