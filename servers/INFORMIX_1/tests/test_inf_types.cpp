// The Informix dictionary completion: host types and lengths per driver
// type, the dictionary-map bits, range types, the physical name and the
// host layout of rows and keys, storage lines and index options.
#include <gtest/gtest.h>

#include <string>

#include "lib/al_1/env.h"
#include "lib/al_1/log.h"
#include "lib/dbs/dbs.h"
#include "servers/INFORMIX_1/inf.h"
#include "servers/INFORMIX_1/inf_map.h"
#include "servers/INFORMIX_1/tests/inf_table_fixture.h"
#include "tests/support/vse_root.h"

namespace {

// Checks how the driver completes a dictionary: the host type and length each column gets, where
// it lies in the row buffer, and what the storage and index settings turn into. The cases stand in
// small tables that are run through one function each, while the layout tests complete a whole
// table and read the result through inf_completion. The outcome depends on the globals inf_init
// and inf_server.dd_map, so a test sets them before the call they are meant to influence. Errors
// show in dbs_errno and in log_text, which the log hook fills.
std::string log_text;
void keep_log(const char *text) { log_text += text; }

// SetUp assigns all the driver globals these tests change, so TearDown only has to take the log
// hook off.
struct InfTypes : ::testing::Test {
    vse_test::VseRoot root;
    void SetUp() override
    {
        set_vse(root.root().c_str());   // the information files of this test's own root
        dbs_server = &static_server;
        inf_init = INF_LEVEL1;
        inf_server.dd_map = 0;
        qdb_set_info_files("informix", "inf", '"');
        qdb_release_buffers();
        log_set_log_hook(keep_log);
        log_text.clear();
        dbs_errno = 0;
    }
    void TearDown() override { log_set_log_hook(nullptr); }
};

TEST_F(InfTypes, HostTypesAndLengthsOfEveryDriverType)
{
    // A string's host length has one byte more than its size for the terminating zero, so 8
    // becomes 9, while raw data of 4 stays 4. Size 0 gives 3073. A byte is held like a short, in
    // two bytes, and a time of four bytes becomes a string of 20.
    struct Case {
        uint8_t type;
        uint16_t size;
        int host, length, memory;
    } const cases[] = {
        {DBS_T_BYTE, 1, 101, 2, 2},      {DBS_T_SHORT, 2, 101, 2, 2},      {DBS_T_LONG, 4, 103, 4, 4},
        {DBS_T_DATE, 4, 103, 4, 4},      {DBS_T_FLOAT, 4, 104, 4, 4},      {DBS_T_DOUBLE, 8, 105, 8, 8},
        {DBS_T_STRING, 8, 109, 9, 9},    {DBS_T_STRING, 0, 109, 3073, 3073}, {DBS_T_ZSTRING, 6, 109, 7, 7},
        {DBS_T_RAW, 4, 108, 4, 4},       {DBS_T_TIME, 4, 109, 20, 20},
    };
    for (const Case &c : cases) {
        DbsColumn col{};
        std::snprintf(col.name, sizeof col.name, "c");
        col.type = c.type;
        col.size = c.size;
        ASSERT_EQ(inf_map_column(nullptr, &col, nullptr), 0) << int(c.type);
        EXPECT_EQ(col.dbms_type_code, c.host) << int(c.type);
        EXPECT_EQ(col.dbms_length, c.length) << int(c.type) << " size " << c.size;
        EXPECT_EQ(rtypmsize(col.dbms_type_code, col.dbms_length), c.memory) << int(c.type);
    }
    for (uint8_t bad : {uint8_t(0), uint8_t(DBS_T_ROWID), uint8_t(DBS_T_SEQ), uint8_t(13)}) {
        DbsColumn col{};
        col.type = bad;
        // Cleared for each type, so that the error left by the type before cannot satisfy the
        // check.
        dbs_errno = 0;
        EXPECT_EQ(inf_map_column(nullptr, &col, nullptr), -1) << int(bad);
        EXPECT_EQ(dbs_errno, DBS_ILLEGAL_STATE) << int(bad);
    }
}

TEST_F(InfTypes, RangeTypesFollowTheMapBits)
{
    // Bit 1 widens only type 2, from 101 to 104, and bit 2 only type 3, from 103 to 105. Type 3
    // with bit 1 stays at 103, and type 7 ignores both bits.
    struct Case {
        int type, bits, host;
    } const cases[] = {
        {1, 0, 101}, {2, 0, 101}, {2, 1, 104}, {3, 0, 103}, {3, 2, 105}, {3, 1, 103}, {4, 0, 104},
        {5, 0, 105}, {6, 0, 109}, {9, 0, 109}, {12, 0, 109}, {7, 3, 103}, {8, 0, 108},
    };
    for (const Case &c : cases)
        EXPECT_EQ(map_type(c.type, c.bits), c.host) << c.type << " bits " << c.bits;
    // An unknown type counts as a corrupt dictionary here, whereas inf_map_column reports an
    // illegal state.
    EXPECT_EQ(map_type(10, 0), -1);
    EXPECT_EQ(dbs_errno, DBS_CORRUPT_DD);
    EXPECT_NE(log_text.find("Wrong column type 12"), std::string::npos) << log_text;   // octal 10
}

TEST_F(InfTypes, DictionaryMapHoldsShortsAndLongsWider)
{
    // Bit 1 of the map concerns shorts and bit 2 longs; the byte column stays as it is. A widened
    // short becomes 103 with four bytes here, not the 104 that map_type gives for a range.
    for (int map : {0, 1, 3}) {
        inf_server.dd_map = map;
        inf_test::Table t("o1", "abc001", 5);
        ASSERT_EQ(t.complete(), 0);
        EXPECT_EQ(t.col("cs")->dbms_type_code, map & 1 ? 103 : 101) << map;
        EXPECT_EQ(t.col("cs")->dbms_length, map & 1 ? 4 : 2) << map;
        EXPECT_EQ(t.col("cl")->dbms_type_code, map & 2 ? 105 : 103) << map;
        EXPECT_EQ(t.col("cl")->dbms_length, map & 2 ? 8 : 4) << map;
        EXPECT_EQ(t.col("cb")->dbms_type_code, 101) << map;
    }
    // the table's own dictionary flags win over the resource
    inf_server.dd_map = 3;
    inf_test::Table t("o1", "abc001", 5);
    // These options act like a map of 2: shorts stay narrow and longs become wide, although the
    // resource asks for both. They must be set before complete(), which works out the types.
    t.dd.table_options = 16;
    ASSERT_EQ(t.complete(), 0);
    EXPECT_EQ(t.col("cs")->dbms_type_code, 101);
    EXPECT_EQ(t.col("cl")->dbms_type_code, 105);
}

TEST_F(InfTypes, PhysicalNameAndHostLayout)
{
    inf_test::Table t("o1", "abc001", 5);
    ASSERT_EQ(t.complete(), 0);
    EXPECT_STREQ(t.dd.physical_name, "\"o1\".tabc001005");
    // Each column aligned for its host type from offset 0, packed in order.
    int at = 0;
    // Repeats the layout rule independently: round up to the alignment of the host type, place the
    // column, then add its size. The string at 24 ends at 33, so the date moves to 36.
    for (const DbsColumn &c : t.columns) {
        at = rtypalign(at, c.dbms_type_code);
        EXPECT_EQ(c.dbms_offset, at) << c.name;
        at += rtypmsize(c.dbms_type_code, c.dbms_length);
    }
    InfTableCompletion *info = inf_completion(&t.dd);
    ASSERT_NE(info, nullptr);
    // hash3 takes 12 bytes from 71 and ends at 83. Rounded up for a long that is 84, and four more
    // bytes make 88.
    EXPECT_EQ(info->row_len, rtypalign(at, ESQL_LONG) + 4);
    // byte 0, short 2, long 4, float 8, double 16, string 24 (9), date 36, raw 40, mb 44 (7), time 51 (20), hash 71
    EXPECT_EQ(t.col("cd")->dbms_offset, 16);
    EXPECT_EQ(t.col("cdt")->dbms_offset, 36);
    EXPECT_EQ(t.col("hash3")->dbms_offset, 71);
    EXPECT_EQ(info->row_len, 88);
    // Keys: index 1 one long, index 2 a short and a string (2 + 9), index 3 its hash column.
    EXPECT_EQ(inf_get_keylen(t.index(1)), 4);
    EXPECT_EQ(inf_get_keylen(t.index(2)), 11);
    EXPECT_EQ(inf_get_keylen(t.index(3)), 12);
    EXPECT_EQ(info->prim_key_len, 4);
    EXPECT_EQ(inf_aligned_key_len(t.index(2)), 11);
    // The longest key is the 12 bytes of index 3, with four bytes added.
    EXPECT_EQ(info->max_key_len, 12 + 4);
    // Index 2 has the most parts, two; one more, doubled, gives 6.
    EXPECT_EQ(info->max_parts, 2 * (2 + 1));
}

TEST_F(InfTypes, StorageLines)
{
    // The table part starts with Y for a temporary table and N otherwise, and asks for row locks
    // unless the line names a lock mode. Keywords are accepted in either case. Text in brackets
    // belongs to the fragment clause alone, so [CLUSTERED] does not make a cluster.
    struct Case {
        const char *line;
        int selector;
        const char *part;
    } const cases[] = {
        {"TEMP DBSPACE space1 LOCK page", INF_SQL_TABLE, "Ywith no log in space1 lock mode page "},
        {"temp dbspace s2", INF_SQL_TABLE, "Nin s2 lock mode row "},
        {"INITIAL 16 NEXT 8", INF_SQL_TABLE, "Nextent size 16 next size 8 lock mode row "},
        {"", INF_SQL_TABLE, "Nlock mode row "},
        {"DBSPACE d1 [a < 10 in d1, remainder in d2]", INF_SQL_TABLE, "Nin d1 lock mode row "},
        {"DBSPACE d1 [a < 10 in d1, remainder in d2]", INF_SQL_FRAGMENT, "a < 10 in d1, remainder in d2"},
        {"DBSPACE d1", INF_SQL_FRAGMENT, ""},
        {"dbspace d3", INF_SQL_DBSPACE, "in d3 "},
        {"LOCK row", INF_SQL_DBSPACE, ""},
        {"STATISTICS HOLD", INF_SQL_STATISTICS, "1"},
        {"statistics", INF_SQL_PROFILE, "0"},
        {"PROFILE", INF_SQL_PROFILE, "1"},
        {"CLUSTERED", INF_SQL_CLUSTER, "cluster "},
        {"[CLUSTERED]", INF_SQL_CLUSTER, ""},
        {"hold", INF_SQL_HOLD, "Y"},
        {"", INF_SQL_HOLD, ""},
    };
    for (const Case &c : cases)
        EXPECT_EQ(make_sql_part(c.line, c.selector), c.part) << c.line << " / " << c.selector;

    root.write("lib/informix/inf_storage_param", "abc001:*:T:DBSPACE dd1 STATISTICS\n");
    std::string part;
    ASSERT_EQ(get_inf_spec("abc001", 5, "T", INF_SQL_TABLE, &part), 0);
    EXPECT_EQ(part, "Nin dd1 lock mode row ");
    inf_test::Table t("o1", "abc001", 5);
    ASSERT_EQ(t.complete(), 0);
    // The STATISTICS keyword reaches the flags during completion, so the storage file has to be
    // written before complete().
    EXPECT_EQ(inf_completion(&t.dd)->flags, INF_DD_STATISTICS);
}

TEST_F(InfTypes, IndexOptionsAndAlignment)
{
    // On level 1 the questions 0, 1 and 3 look at option 1. On level 2 the questions 4, 5, 6 and
    // 11 each have a bit of their own, so question 4 answers to 0x80 but not to 0x100.
    struct Case {
        int level, question;
        uint32_t option;
        int answer;
    } const cases[] = {
        {1, 0, 1, 1}, {1, 1, 1, 1}, {1, 3, 1, 1}, {1, 2, 1, 0}, {1, 0, 2, 0}, {1, 4, 0x80, 0},
        {2, 4, 0x80, 1}, {2, 5, 0x100, 1}, {2, 6, 0x40, 1}, {2, 11, 0x200, 1}, {2, 0, 1, 0}, {2, 4, 0x100, 0},
    };
    for (const Case &c : cases) {
        inf_init = c.level == 1 ? INF_LEVEL1 : INF_LEVEL2;
        EXPECT_EQ(get_idxopt_info(c.question, c.option), c.answer) << c.level << " " << c.question << " " << c.option;
    }
    inf_init = INF_LEVEL1;
    DbsIndex x{};
    // Option 1 gives 12 by itself or together with both 2 and 4. With only one of them, as in 3 or
    // 5, the answer is 0.
    for (auto [option, answer] : {std::pair{1u, 12}, {3u, 0}, {5u, 0}, {7u, 12}, {2u, 0}, {0u, 0}}) {
        x.options = option;
        EXPECT_EQ(get_index_optimization(&x), answer) << option;
    }
    inf_init = INF_LEVEL2;
    x.options = 1;
    EXPECT_EQ(get_index_optimization(&x), 0);

    // The type and offset travel as numbers inside pointer arguments and are not addresses. The
    // result is the count of filler bytes: types 1, 5 and 7 are padded to a multiple of eight, so
    // offset 3 needs 5 and offset 8 none, while types 6, 9 and 12 need no filler.
    for (auto [type, offset, filler] : {std::tuple{1, 3, 5}, {5, 8, 0}, {7, 1, 7}, {6, 3, 0}, {12, 5, 0}, {9, 1, 0}})
        EXPECT_EQ(inf_align(reinterpret_cast<void *>(intptr_t(type)), reinterpret_cast<void *>(intptr_t(offset)), nullptr),
                  filler)
            << type;
    EXPECT_EQ(inf_align(reinterpret_cast<void *>(intptr_t(11)), nullptr, nullptr), -1);
    EXPECT_EQ(dbs_errno, DBS_ILLEGAL_STATE);
}

}  // namespace
