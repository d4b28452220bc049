// The driver's alter-table analysis over dictionaries built in process from
// DD_INFO_TABLE payloads: the current layout "tcalt000" and the new one
// "Tcalt000". A recording alter_table slot shows the five lists the DBMS
// layer receives; without the slot every real difference is not possible.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "lib/al_1/env.h"
#include "lib/al_1/list.h"
#include "lib/al_1/log.h"
#include "lib/al_1/mal.h"
#include "lib/compnr/compnr.h"
#include "lib/dbs/dbs.h"
#include "lib/dbs/dbs_alter.h"
#include "lib/dbs/dbs_dict.h"
#include "lib/dbs/dbs_log.h"
#include "lib/dbs/dbs_session.h"
#include "lib/dbs/tests/dbs_test_dd.h"
#include "tests/support/vse_root.h"

// Builds an old and a new layout of a table, runs dbs_alter_table on them and checks the result
// together with the change lists handed to the alter_table slot. build reads both payloads into
// the dictionary and keeps them as old_dd and new_dd, which alter, defaults and letters then rely
// on. record_alter flattens the lists into the string recorded, for example "mode 2: ~n(2>4)", and
// returns layer_answer. A test that builds several pairs drops and recreates the dictionary list
// in between, because each pair uses the same two table names. The driver initialization here does
// nothing, as SetUp fills static_server itself.
int db_initialize_driver(DbsServer *) { return 1; }

using dbs_test::DdPayload;

namespace {

std::string recorded;
int layer_answer = DBSAlterTableOk;
int layer_calls = 0;
// Takes effect only in a test that installs record_column_changed; 0 means the DBMS does not mind
// the difference.
int column_changed_answer = 1;

// What the DBMS layer is handed, one item per element.
int record_alter(void *, void *alter, void *mode)
{
    ++layer_calls;
    auto *info = static_cast<AlterInfo *>(alter);
    // The mode is the number itself carried in a pointer argument, so it is converted and not
    // dereferenced.
    recorded = "mode " + std::to_string(reinterpret_cast<intptr_t>(mode)) + ":";
    // The items appear in a fixed order: dropped indexes, dropped columns, modified columns, added
    // columns, created indexes. Within a list the order is that of its nodes, so the expected
    // strings check that order too.
    for (DsListNode *n = info->drop_index->first; n; n = n->next)
        recorded += " -i" + std::to_string(static_cast<AlterIndexElement *>(n->data)->index->number);
    for (DsListNode *n = info->drop_column->first; n; n = n->next)
        recorded += std::string(" -") + static_cast<AlterColumnElement *>(n->data)->column->dbms_name;
    for (DsListNode *n = info->modify_column->first; n; n = n->next) {
        auto *m = static_cast<AlterModifyElement *>(n->data);
        recorded += std::string(" ~") + m->old_column->dbms_name + "(" + std::to_string(m->old_column->size) + ">" +
                    std::to_string(m->new_column->size) + ")";
    }
    for (DsListNode *n = info->add_column->first; n; n = n->next) {
        auto *a = static_cast<AlterAddElement *>(n->data);
        // The initial value is exactly the column's size and may hold zero bytes, so the length is
        // given instead of relying on a terminator.
        std::string value(reinterpret_cast<const char *>(a->initial), a->column->size);
        // Values of blanks only are shown by their length, which keeps a 4000-byte part readable.
        // Zero bytes do not count as blanks and go into the text as they are.
        bool blank = value.find_first_not_of(' ') == std::string::npos;
        recorded += std::string(" +") + a->column->dbms_name + "=" +
                    (blank ? "<" + std::to_string(value.size()) + " blanks>" : "'" + value + "'");
    }
    for (DsListNode *n = info->create_index->first; n; n = n->next)
        recorded += " +i" + std::to_string(static_cast<AlterIndexElement *>(n->data)->index->number);
    return layer_answer;
}

int record_column_changed(void *, void *, void *) { return column_changed_answer; }

int no_idxopt(uint32_t, int) { return 0; }

class DbsAlter : public ::testing::Test {
protected:
    vse_test::VseRoot root;
    int32_t session = 0;

    void SetUp() override
    {
        set_vse(root.root().c_str());
        // The file name ends in the release, and both layouts are listed, so the list by itself
        // makes no difference between them.
        root.write(std::string("lib/zss_mbstore") + get_release(), "tcalt000\nTcalt000\n");
        dbs_server = &static_server;
        // The maximum string length of 10 set here is what the split-string cases count on; a test
        // that needs another one changes it before build.
        dbs_test::driver_properties(static_server.properties, no_idxopt);
        static_server.functions.alter_table = record_alter;
        // Left empty by default, so that a differing size or type counts as a change without the
        // layer being asked.
        static_server.functions.column_changed = nullptr;
        static_server.client_float_format = 2;
        static_server.use_binary_columns = 0;
        compnrSetList(nullptr);
        dbs_reset_binary_columns();
        dbs_reset_mbstore();
        // The list has to exist before build reads a dictionary into it.
        dbs_create_dd_hash_list();
        DbRequest r = {};
        std::strcpy(r.session_name, "alter");
        ASSERT_EQ(dbs_attach_session(&r), 0);
        session = r.session_id;
        recorded.clear();
        layer_answer = DBSAlterTableOk;
        layer_calls = 0;
        column_changed_answer = 1;
        // Cleared last, so that nothing the setup leaves in it reaches a test.
        dbs_errno = 0;
    }
    void TearDown() override
    {
        // The lookup covers a setup that failed before the session was attached.
        if (DbsSession *s = dbs_find_session(session)) {
            detach_session(s);
            close_session(s);
        }
        dbs_remove_dd_hash_list();
        compnrSetList(nullptr);
        static_server.functions.alter_table = nullptr;
        static_server.functions.column_changed = nullptr;
        // Switches the simulated allocation failure off, even when a test stopped while it was
        // armed.
        dbs_alter_fail_allocation_after(-1);
    }

    // Builds the two dictionaries of a case; false when either failed.
    bool build(DdPayload old_layout, DdPayload new_layout)
    {
        // The names are set on the copies passed in, so the cases leave them out. They differ only
        // in the case of the first letter.
        old_layout.table = "tcalt000";
        new_layout.table = "Tcalt000";
        for (DdPayload *p : {&old_layout, &new_layout}) {
            dbs_errno = 0;
            // Either a negative result or a dbs_errno set along the way counts as a failure, which
            // is why dbs_errno is cleared before each read.
            if (p->read_in_process(session) < 0 || dbs_errno) return false;
        }
        // Company 1 is the payload's default. Both pointers have to be looked up again once the
        // dictionary list has been rebuilt.
        old_dd = dbs_dd_lookup("tcalt000", 1);
        new_dd = dbs_dd_lookup("Tcalt000", 1);
        return old_dd && new_dd;
    }
    // A default row of the new layout: blanks, with text at an offset.
    std::vector<unsigned char> defaults(int offset = 0, const std::string &text = "") const
    {
        // The size comes from new_dd, so build must have succeeded first, and offset plus text
        // must stay within the row.
        std::vector<unsigned char> row(new_dd->row_length, ' ');
        std::memcpy(row.data() + offset, text.data(), text.size());
        return row;
    }
    // New columns lie behind k and n (8 bytes); their defaults are letters.
    std::vector<unsigned char> letters() const
    {
        std::vector<unsigned char> row = defaults();
        // The letters show which bytes of the row a new column was given. A column at offset 8
        // with 3 bytes gets "abc"; the third 2-byte element of an array at offset 8 lies at offset
        // 12 and gets "ef".
        for (size_t i = 8; i < row.size(); ++i) row[i] = static_cast<unsigned char>('a' + (i - 8) % 26);
        return row;
    }
    int alter(const std::vector<unsigned char> &row, int mode = DBSAlterTableModeAtomic)
    {
        return dbs_alter_table(dbs_find_session(session), old_dd, new_dd, row.data(), mode);
    }

    DbsTableDD *old_dd = nullptr, *new_dd = nullptr;
};

// A key and a 4-byte number, index 1 on the key.
DdPayload base() { return DdPayload().col("k", 4, 3).col("n", 4, 3).index(1, 0, {0}); }

struct Case {
    const char *what;
    DdPayload old_layout, new_layout;
    int want;                   // the result
    const char *lists;          // what the layer was handed ("" when it was not called)
};

TEST_F(DbsAlter, TheListsFollowTheDifferences)
{
    // Strings longer than 10 bytes are split into parts. 15 bytes make parts of 10 and 5, and 25
    // bytes make 10, 10 and 5, so s_2 grows from 5 to 10 and s_3 is new with 5 bytes. An index
    // made inactive counts as dropped, and a changed one is dropped and created again.
    const Case cases[] = {
        {"identical layouts", base(), base(), DBSAlterTableOkNoAction, ""},
        {"a new index only", base(), base().index(2, 1, {1}), DBSAlterTableOk, "mode 2: +i2"},
        {"an index only made inactive", base().index(2, 1, {1}), base().index(2, 1, {1}, 0), DBSAlterTableOk,
         "mode 2: -i2"},
        {"an index whose duplicates flag changed", base().index(2, 1, {1}), base().index(2, 0, {1}),
         DBSAlterTableOk, "mode 2: -i2 +i2"},
        {"an index whose parts changed", base().index(2, 1, {1}), base().index(2, 1, {1, 0}), DBSAlterTableOk,
         "mode 2: -i2 +i2"},
        {"integer to long", DdPayload().col("k", 4, 3).col("n", 2, 2).index(1, 0, {0}), base(), DBSAlterTableOk,
         "mode 2: ~n(2>4)"},
        {"a dropped column", base(), DdPayload().col("k", 4, 3).index(1, 0, {0}), DBSAlterTableOk, "mode 2: -n"},
        {"a new column starts from the default row", base(), base().col("x", 3, 6), DBSAlterTableOk,
         "mode 2: +x='abc'"},
        // Its one column would be dropped and its parts added from the
        // default row: the values would be lost.
        {"a string grown past the maximum string length", base().col("s", 8, 6), base().col("s", 12, 6),
         DBSAlterTableNotPossible, ""},
        {"a split string grown further: the new part starts blank", base().col("s", 15, 6), base().col("s", 25, 6),
         DBSAlterTableOk, "mode 2: ~s_2(5>10) +s_3=<5 blanks>"},
        {"an array with more elements: the new elements start from the default row",
         base().col("a", 4, 6, 0x01, 2), base().col("a", 6, 6, 0x01, 3), DBSAlterTableOk, "mode 2: +a_3='ef'"},
        {"a string becomes a multibyte string", base().col("s", 8, 6), base().col("s", 8, 14),
         DBSAlterTableNotPossible, ""},
        {"a multibyte string becomes a string", base().col("s", 8, 14), base().col("s", 8, 6),
         DBSAlterTableNotPossible, ""},
        {"a string becomes an array", base().col("s", 8, 6), base().col("s", 8, 6, 0x01, 2),
         DBSAlterTableNotPossible, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(build(c.old_layout, c.new_layout));
        // Reset for each case, so that an empty string proves the layer was not called.
        recorded.clear();
        layer_calls = 0;
        EXPECT_EQ(alter(letters()), c.want);
        EXPECT_EQ(recorded, c.lists);
        // The next case uses the same table names, so its layouts must not meet the dictionaries
        // of this one.
        dbs_remove_dd_hash_list();
        dbs_create_dd_hash_list();
    }
}

TEST_F(DbsAlter, TheLayerDecidesWhetherASizeOrTypeMatters)
{
    // Column n differs in size and type, 2 bytes against 4, but the slot answers 0. No list gets
    // an entry, and the layer is not called at all.
    static_server.functions.column_changed = record_column_changed;
    column_changed_answer = 0;
    ASSERT_TRUE(build(DdPayload().col("k", 4, 3).col("n", 2, 2).index(1, 0, {0}), base()));
    EXPECT_EQ(alter(defaults()), DBSAlterTableOkNoAction) << "no change the DBMS minds is no change";
    EXPECT_EQ(layer_calls, 0);
}

TEST_F(DbsAlter, TheLayersAnswerIsTheResultAndWithoutALayerNothingIsPossible)
{
    ASSERT_TRUE(build(base(), base().index(2, 1, {1})));
    // An answer other than Ok shows that the layer's result is passed on unchanged, and mode 1 in
    // the record shows the same for the mode.
    layer_answer = DBSAlterTableNotAtomic;
    EXPECT_EQ(alter(defaults(), DBSAlterTableModeCheck), DBSAlterTableNotAtomic);
    EXPECT_EQ(recorded, "mode 1: +i2");
    // The same pair of layouts is analysed again, so the missing slot alone accounts for the
    // different result.
    static_server.functions.alter_table = nullptr;
    EXPECT_EQ(alter(defaults()), DBSAlterTableNotPossible);
}

TEST_F(DbsAlter, ANewMultibyteColumnMustNotEndInsideAFourByteCharacter)
{
    struct Default {
        std::string text;
        int want;
    };
    // The new column m has 8 bytes; 0x9B starts a four-byte character.
    const Default defaults_[] = {
        {"abcdefgh", DBSAlterTableOk},
        {"abcd\x9b" "xyz", DBSAlterTableOk},           // the character fills the last four bytes
        {"abcde\x9b" "xy", DBSAlterTableNotPossible},  // one byte of it is missing
        {"abcdefg\x9b", DBSAlterTableNotPossible},
        {"\x9b" "xyza\x9b" "xy", DBSAlterTableNotPossible},
    };
    // Column m covers bytes 0 to 7 of each text. In "abcde", 0x9B, "xy" the character starts at
    // byte 5 and would need byte 8. In the last text a complete character fills bytes 0 to 3, and
    // the one starting at byte 5 is again a byte short.
    for (const Default &d : defaults_) {
        SCOPED_TRACE(d.text);
        ASSERT_TRUE(build(base(), base().col("m", 8, 14)));
        EXPECT_EQ(alter(defaults(8, d.text)), d.want);
        dbs_remove_dd_hash_list();
        dbs_create_dd_hash_list();
    }
}

TEST(DbsAlterZss, TheIncompleteCharacterTestReadsOnlyTheBytesThereAre)
{
    struct Case {
        std::string bytes;
        int want;
    };
    // The literals are split after \x9b because a, b, c, d and e are hexadecimal digits and would
    // otherwise become part of the escape. Five 0x9B bytes are one whole character and the start
    // of a second, hence 1.
    const Case cases[] = {
        {"", 0}, {"a", 0}, {"\x9b", 1}, {"\x9b" "a", 1}, {"\x9b" "ab", 1}, {"\x9b" "abc", 0},
        {"ab\x9b" "cde", 0}, {"\x9b\x9b\x9b\x9b", 0},     // the first character takes the other three bytes
        {"\x9b\x9b\x9b\x9b\x9b", 1}, {"abc\x9b" "de", 1},
    };
    for (const Case &c : cases) {
        // Exactly the bytes, in a block of their own size, so that a read
        // beyond them is seen by the address checks.
        std::vector<unsigned char> v(c.bytes.begin(), c.bytes.end());
        // The empty case passes a null pointer with length 0, so the function has to look at the
        // length before it reads.
        unsigned char *block = v.empty() ? nullptr : new unsigned char[v.size()];
        if (block) std::memcpy(block, v.data(), v.size());
        EXPECT_EQ(stringContainsIncompleteZSSchar(block, static_cast<int>(v.size())), c.want) << c.bytes;
        delete[] block;
    }
}

TEST_F(DbsAlter, AnAddedSplitPartLongerThanTheBlankBlockGetsBlanksOfItsOwnSize)
{
    // Set before build, so both layouts are read with it. 4001 bytes make parts of 4000 and 1, and
    // 12000 bytes make three of 4000: s_2 grows from 1 to 4000 and s_3 is wholly new.
    static_server.properties.max_string_length = 4000;
    ASSERT_TRUE(build(base().col("s", 4001, 6), base().col("s", 12000, 6)));
    EXPECT_EQ(alter(defaults()), DBSAlterTableOk);
    EXPECT_EQ(recorded, "mode 2: ~s_2(1>4000) +s_3=<4000 blanks>");
}

TEST_F(DbsAlter, WithoutMemoryForTheListsTheAnswerIs501AndNothingStaysAllocated)
{
    static_server.properties.max_string_length = 4000;
    ASSERT_TRUE(build(base().col("s", 4001, 6).index(2, 1, {1}),
                      base().col("s", 12000, 6).col("x", 4, 3).index(2, 0, {1})));
    std::vector<unsigned char> row = defaults();
    // Taken after the dictionaries and the row exist, so only what the analysis itself allocates
    // can change the total.
    long before = malloc_totals(0);
    int failures = 0;
    // Each round lets one more allocation succeed before the failure, starting with none, until
    // the analysis gets through. The bound of 40 only keeps the loop finite.
    for (int allowed = 0; allowed < 40; ++allowed) {
        dbs_alter_fail_allocation_after(allowed);
        dbs_errno = 0;
        layer_calls = 0;
        int r = alter(row);
        // Switched off before the checks, so that they do not run with the failure armed.
        dbs_alter_fail_allocation_after(-1);
        if (r == DBSAlterTableOk) break;
        ++failures;
        EXPECT_EQ(r, DBSAlterTableError) << allowed;
        EXPECT_EQ(dbs_errno, 501) << allowed;
        // A layer handed incomplete lists would carry out only part of the change, so it must not
        // be called at all.
        EXPECT_EQ(layer_calls, 0) << allowed;
        EXPECT_EQ(malloc_totals(0), before) << "allocations left behind after " << allowed;
    }
    // Makes sure several different allocations really failed; an analysis that got through at once
    // would prove nothing.
    EXPECT_GT(failures, 5);
    // Written by the round that succeeded. If no round did, the string is still empty and this
    // fails.
    EXPECT_EQ(recorded, "mode 2: -i2 ~s_2(1>4000) +s_3=<4000 blanks> +x=<4 blanks> +i2");
}

TEST_F(DbsAlter, TheDefaultRowComesFromTheDumpsDefaultTexts)
{
    ASSERT_TRUE(build(base(), base().col("x", 4, 3).col("t", 5, 6).col("u", 3, 6)));
    // The row is k, n, x at 8, t at 12 and u at 17. The text for x ends in a carriage return that
    // must not spoil the number, and the 99 belongs to the index entry after u, not to u.
    const std::string dump = "RELE:7\nF\n:NAME:tcalt000.k\n:DOMA:tcnumb\nF\n:NAME:tcalt000.x\n:DEFA:42\r\n"
                             "F\n:NAME:tcalt000.t\n:DEFA:hello world\nF\n:NAME:tcalt000.u\n"
                             "I\n:IDNO:001\n:DEFA:99\n";
    unsigned char *row = dbs_alter_default_row(new_dd, dump.data(), static_cast<uint32_t>(dump.size()));
    ASSERT_NE(row, nullptr);
    // Copied with its full length, because the row holds zero bytes, and before the row is
    // released with mal_free.
    std::string bytes(reinterpret_cast<char *>(row), new_dd->row_length);
    mal_free(row);
    // Neither k nor n has a default text, and as numbers they become zero bytes instead of blanks.
    EXPECT_EQ(bytes.substr(0, 8), std::string(8, '\0'));
    // 42 is 0x2a, stored most significant byte first. The explicit length keeps the leading zero
    // bytes in the expected string.
    EXPECT_EQ(bytes.substr(8, 4), std::string("\0\0\0\x2a", 4));
    EXPECT_EQ(bytes.substr(12, 5), "hello") << "a longer default is cut at the column";
    EXPECT_EQ(bytes.substr(17, 3), "   ") << "a column without default text is blank";
    // The request's form hands that row to the analysis.
    EXPECT_EQ(dbs_alter_table_request(dbs_find_session(session), old_dd, new_dd, dump.data(),
                                      static_cast<uint32_t>(dump.size()), DBSAlterTableModeAtomic),
              DBSAlterTableOk);
    // The added columns arrive as t, u, x although the row has them as x, t, u. The star is the
    // byte 0x2a.
    EXPECT_EQ(recorded, "mode 2: +t='hello' +u=<3 blanks> +x='" + std::string("\0\0\0*", 4) + "'");
}

TEST(DbsAlterNames, ResultAndModeNames)
{
    // Results start at -1 and modes at 1; 4 and 0 lie just outside and must give the fixed text.
    EXPECT_STREQ(dbs_alter_result_name(-1), "DBSAlterTableError");
    EXPECT_STREQ(dbs_alter_result_name(0), "DBSAlterTableOk");
    EXPECT_STREQ(dbs_alter_result_name(1), "DBSAlterTableOkNoAction");
    EXPECT_STREQ(dbs_alter_result_name(2), "DBSAlterTableNotAtomic");
    EXPECT_STREQ(dbs_alter_result_name(3), "DBSAlterTableNotPossible");
    EXPECT_STREQ(dbs_alter_result_name(4), "???");
    EXPECT_STREQ(dbs_alter_mode_name(1), "DBSAlterTableModeCheck");
    EXPECT_STREQ(dbs_alter_mode_name(3), "DBSAlterTableModeNotAtomic");
    EXPECT_STREQ(dbs_alter_mode_name(0), "???");
}

}  // namespace
