// The row and key lines of the driver log (class ROW) that dbms_exec_row
// writes around a layer's row action: the key of a read by key, the row of a
// write, the row read or its error, the row answered by the request cache,
// and the column lines of a split string, a compressed array (whole and
// split) and a plain number. With the class off none of it is written.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "lib/dbs/dbs.h"
#include "lib/dbs/dbs_cache.h"
#include "lib/dbs/dbs_dict.h"
#include "lib/dbs/dbs_log.h"
#include "lib/dbs/dbs_session.h"
#include "tests/support/vse_root.h"

int db_initialize_driver(DbsServer *) { return 1; }

namespace {

// The row: numb (long, the key) at 0; name, a 10-byte string split into 6 and
// 4 bytes, at 4; amnt, a compressed array of 3 shorts, at 14; qnty, a
// compressed array of 4 longs split into two parts of 8 bytes, at 20.
constexpr int ROW_LENGTH = 36;

void put_be(unsigned char *p, int32_t v, int n)
{
    for (int i = 0; i < n; ++i)
        p[i] = static_cast<unsigned char>(static_cast<uint32_t>(v) >> (8 * (n - 1 - i)));
}
int32_t key_of(const unsigned char *row)
{
    return static_cast<int32_t>(uint32_t(row[0]) << 24 | uint32_t(row[1]) << 16 | uint32_t(row[2]) << 8 | row[3]);
}

int layer_calls = 0;

// Row 1 exists; an insert of row 1 is a duplicate.
int layer_exec_row(DbsCursor *c, int32_t action, int32_t)
{
    ++layer_calls;
    int code = action & 0xff;
    bool one = key_of(c->row) == 1;
    if (code == 22)
        return one ? (dbs_errno = 100, -1) : 0;
    if (code == 13) {
        if (!one)
            return dbs_errno = 111, -1;
        std::memcpy(c->row + 4, "abcdefghij", 10);
        put_be(c->row + 14, 1, 2), put_be(c->row + 16, -2, 2), put_be(c->row + 18, 300, 2);
        for (int i = 0; i < 4; ++i)
            put_be(c->row + 20 + 4 * i, i + 1, 4);
        return 0;
    }
    return 0;
}

std::string slurp(const std::string &path)
{
    std::ifstream f(path);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

class DbsRowLog : public ::testing::Test {
protected:
    vse_test::VseRoot root;
    std::string log_path = root.path("dbs.log");
    DbsColumn cols[7] = {};
    DbsColumn *parts[1] = {&cols[0]};
    DbsIndex index = {};
    DbsTableDD dd = {};
    DbsSession session = {};
    DbsAttachedTable table = {};
    DbsCursor cursor = {};
    unsigned char row[ROW_LENGTH] = {};

    static void column(DbsColumn &c, const char *name, const char *dbms, int type, int offset, int size, int flags)
    {
        std::snprintf(c.name, sizeof c.name, "%s", name);
        std::snprintf(c.dbms_name_buf, sizeof c.dbms_name_buf, "%s", dbms);
        c.dbms_name = c.dbms_name_buf;
        c.type = static_cast<uint8_t>(type);
        c.offset = static_cast<uint16_t>(offset);
        c.size = static_cast<uint16_t>(size);
        c.flags = static_cast<uint16_t>(flags);
    }
    void SetUp() override
    {
        dbs_server = &static_server;
        static_server.functions = {};
        static_server.functions.exec_row = layer_exec_row;
        static_server.properties.level_bits = 0;
        static_server.properties.key_encoding = 1;
        static_server.dbslog_name = log_path.data();
        column(cols[0], "numb", "t_numb", DBS_T_LONG, 0, 4, DBS_C_BASE | DBS_C_KEY_PART);
        column(cols[1], "name", "t_name_1", DBS_T_STRING, 4, 6, DBS_C_BASE | DBS_C_SPLIT | DBS_C_CONTINUED);
        column(cols[2], "name", "t_name_2", DBS_T_STRING, 10, 4, DBS_C_SPLIT);
        column(cols[3], "amnt", "t_amnt", DBS_T_RAW, 14, 6, DBS_C_BASE | DBS_C_ARRAY | DBS_C_COMPRESSED);
        cols[3].depth = 3, cols[3].element = 2, cols[3].element_type = DBS_T_SHORT;
        column(cols[4], "qnty", "t_qnty_1", DBS_T_RAW, 20, 8,
               DBS_C_BASE | DBS_C_ARRAY | DBS_C_COMPRESSED | DBS_C_SPLIT | DBS_C_CONTINUED);
        cols[4].depth = 4, cols[4].element = 4, cols[4].element_type = DBS_T_LONG;
        column(cols[5], "qnty", "t_qnty_2", DBS_T_RAW, 28, 8, DBS_C_ARRAY | DBS_C_COMPRESSED | DBS_C_SPLIT);
        cols[5].depth = 4, cols[5].element = 4, cols[5].element_type = DBS_T_LONG;
        // A hash column behind the real ones is not part of the row's lines.
        column(cols[6], "hash1", "hash1", DBS_T_LONG, 0, 4, DBS_C_HASH);
        index.parts = parts, index.part_count = 1, index.number = 1, index.options = 010;
        std::snprintf(dd.table, sizeof dd.table, "tsrow");
        dd.row_length = ROW_LENGTH;
        dd.columns = cols;
        dd.column_count = 7;
        dd.real_count = 6;
        dd.hash_count = 1;
        dd.index_count = 1;
        dd.indexes = &index;
        std::snprintf(table.name, sizeof table.name, "tsrow");
        table.company = 100;
        table.dictionary = &dd;
        table.session = &session;
        table.cursors = &cursor;
        session.id = 1;
        session.tables = &table;
        static_server.active_sessions = &session;
        cursor.session = &session;
        cursor.table = &table;
        cursor.index = &index;
        cursor.row = row;
        cursor.id = 2;
    }
    void TearDown() override
    {
        dbs_exit_logging();
        dbs_free_cache(&cursor);
        static_server.functions = {};
        static_server.active_sessions = nullptr;
        static_server.dbslog_name = nullptr;
        static_server.dbslog = 0;
    }
    int exec(int32_t action, int32_t key)
    {
        std::memset(row, 0, sizeof row);
        put_be(row, key, 4);
        return dbms_exec_row(&cursor, action, 0);
    }
    // What the log holds after the start lines.
    std::string written()
    {
        dbs_exit_logging();
        std::string text = slurp(log_path);
        size_t at = text.rfind(" ----\n");
        return at == std::string::npos ? text : text.substr(at + 6);
    }
    // Each row action of the log: its name and the lines written under its header.
    std::vector<std::pair<std::string, std::string>> actions()
    {
        std::string text = written();
        std::vector<std::pair<std::string, std::string>> out;
        const std::string dashes = "--------- ", tail = " on tsrow100 ------------\n";
        for (size_t at = text.find(dashes); at != std::string::npos;) {
            size_t name_end = text.find(tail, at);
            if (name_end == std::string::npos)
                break;
            std::string name = text.substr(at + dashes.size(), name_end - at - dashes.size());
            size_t body = name_end + tail.size();
            size_t next = text.find("\n\n<", body);
            out.emplace_back(name, text.substr(body, next == std::string::npos ? std::string::npos : next - body));
            at = next == std::string::npos ? next : text.find(dashes, next);
        }
        return out;
    }
};

using Actions = std::vector<std::pair<std::string, std::string>>;

std::string key_line(int key)
{
    return "\nKey values index 1, idxopt 10:\nCol  t_numb     : long    : <" + std::to_string(key) + ">";
}
const std::string row_one =
    "\nCol  t_numb     : long    : <1>"
    "\nCol  t_name_1   : string  : \"abcdef\""
    "\nCol  t_name_2   : string  : (Split: non-base) 103 104 105 106 "
    "\nCol  t_amnt     : raw     : compressed array column [no 3 type short size 2]:"
    "\n   [0] : <1>\n   [1] : <-2>\n   [2] : <300>"
    "\nCol  t_qnty_1   : raw     : compressed array column [no 2 type long size 4]:"
    "\n   [0] : <1>\n   [1] : <2>"
    "\nCol  t_qnty_2   : raw     : compressed array column [no 2 type long size 4]:"
    "(Split: non-base) 000 000 000 003 000 000 000 004 ";
// A row whose bytes are all zero but the key.
std::string row_empty(int key)
{
    return "\nCol  t_numb     : long    : <" + std::to_string(key) + ">"
           "\nCol  t_name_1   : string  : \"\\0\\0\\0\\0\\0\\0\""
           "\nCol  t_name_2   : string  : (Split: non-base) 000 000 000 000 "
           "\nCol  t_amnt     : raw     : compressed array column [no 3 type short size 2]:"
           "\n   [0] : <0>\n   [1] : <0>\n   [2] : <0>"
           "\nCol  t_qnty_1   : raw     : compressed array column [no 2 type long size 4]:"
           "\n   [0] : <0>\n   [1] : <0>"
           "\nCol  t_qnty_2   : raw     : compressed array column [no 2 type long size 4]:"
           "(Split: non-base) 000 000 000 000 000 000 000 000 ";
}

TEST_F(DbsRowLog, ReadsPrintTheKeyAndTheRowOrTheError)
{
    static_server.dbslog = DBSLOG_ROW;
    ASSERT_EQ(dbs_init_logging(), 0);
    EXPECT_EQ(exec(13, 1), 0);
    EXPECT_EQ(exec(13, 7), -1);
    Actions expected = {
        {"R_EQUAL", key_line(1) + "\nOutput row: " + row_one},
        {"R_EQUAL", key_line(7) + "\nError 111 NOREC."},
    };
    EXPECT_EQ(actions(), expected);
}

TEST_F(DbsRowLog, WritesPrintTheRowAndAFailureItsError)
{
    static_server.dbslog = DBSLOG_ROW;
    ASSERT_EQ(dbs_init_logging(), 0);
    EXPECT_EQ(exec(22, 2), 0);
    EXPECT_EQ(exec(22, 1), -1);
    // A delete carries the row (0x80000) but no key (0x200).
    EXPECT_EQ(exec(21, 2), 0);
    // Flags sent with the code decide instead of the code's own.
    EXPECT_EQ(exec(23 | 0x40000, 2), 0);
    Actions expected = {
        {"R_INS", key_line(2) + "\nRow : " + row_empty(2)},
        {"R_INS", key_line(1) + "\nRow : " + row_empty(1) + "\nError 100 DUPL."},
        {"R_DEL", "\nRow : " + row_empty(2)},
        {"R_UPD", "\nRow : " + row_empty(2)},
    };
    EXPECT_EQ(actions(), expected);
}

TEST_F(DbsRowLog, ACacheHitPrintsFromCache)
{
    dd.refresh_time = 60;
    static_server.dbslog = DBSLOG_ROW;
    ASSERT_EQ(dbs_init_logging(), 0);
    EXPECT_EQ(exec(13, 1), 0);
    layer_calls = 0;
    EXPECT_EQ(exec(13, 1), 0);
    EXPECT_EQ(layer_calls, 0) << "answered by the cache";
    // A failure the cache keeps is shown by its error.
    EXPECT_EQ(exec(13, 7), -1);
    EXPECT_EQ(exec(13, 7), -1);
    EXPECT_EQ(layer_calls, 1) << "the second from the cache";
    Actions expected = {
        {"R_EQUAL", key_line(1) + "\nOutput row: " + row_one},
        {"R_EQUAL", key_line(1) + "\nFrom cache: " + row_one},
        {"R_EQUAL", key_line(7) + "\nError 111 NOREC."},
        {"R_EQUAL", key_line(7) + "\nError 111 NOREC."},
    };
    EXPECT_EQ(actions(), expected);
}

TEST_F(DbsRowLog, NothingWithTheRowClassOff)
{
    dd.refresh_time = 60;
    static_server.dbslog = DBSLOG_TABLE | DBSLOG_DB;
    ASSERT_EQ(dbs_init_logging(), 0);
    EXPECT_EQ(exec(13, 1), 0);
    EXPECT_EQ(exec(13, 1), 0);
    EXPECT_EQ(exec(13, 5), -1);
    EXPECT_EQ(exec(22, 1), -1);
    EXPECT_EQ(exec(23, 1), 0);
    // The printers test the class themselves as well.
    dbs_print_vdb_row(&cursor, "Row : ", 0);
    dbs_print_vdb_key(&cursor);
    dbs_print_vdb_col(&cols[0], row);
    EXPECT_EQ(written(), "");
}

}  // namespace
