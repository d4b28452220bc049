// ALTER TABLE of the Oracle layer without a database: which column changes
// matter, the decision by mode, the DEFAULT texts of every column type,
// and a default that cannot be written stopping the change before any
// statement.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "lib/al_1/list.h"
#include "lib/dbs/dbs.h"
#include "lib/dbs/dbs_alter.h"
#include "lib/dbs/dbs_dict.h"
#include "lib/dbs/dbs_mesg.h"
#include "servers/ORACLE_2/ora.h"
#include "servers/ORACLE_2/ora_alter.h"

namespace {

// Checks the ALTER TABLE decisions and SQL texts with a null session, so only results reached
// before any statement can be tested. Columns are built here by name, type and size, and Request
// ties them into the lists of drops, changes and additions that the layer reads. A test fills the
// vectors, calls commit once, and then passes the info on. Results come back as return codes,
// appended strings and the global dbs_errno, which the fixture clears together with ora_init
// before each test.
DbsColumn column(const char *name, int type, int size)
{
    DbsColumn c{};
    std::snprintf(c.name, sizeof c.name, "%s", name);
    // The prefix keeps the database name apart from the dictionary name, so the expected texts
    // show which of the two was used.
    std::snprintf(c.dbms_name_buf, sizeof c.dbms_name_buf, "t$%s", name);
    c.dbms_name = c.dbms_name_buf;
    c.type = static_cast<uint8_t>(type);
    c.size = static_cast<uint16_t>(size);
    c.dbms_length = static_cast<uint16_t>(size);
    return c;
}

// An AlterInfo over two dictionaries of this test; lists and elements are
// the test's own.
struct Request {
    // info holds the addresses of these two members and owns its lists through the destructor, so
    // a Request must not be copied: the copy would point into the original and destroy the same
    // lists again.
    DbsTableDD old_dd{}, new_dd{};
    AlterInfo info{};
    std::vector<AlterColumnElement> drops;
    std::vector<AlterModifyElement> modifies;
    std::vector<AlterAddElement> adds;

    Request()
    {
        std::strcpy(old_dd.table, "abc001");
        // Points at a string literal, so nothing may write to it or free it. The assignment below
        // makes both dictionaries share the pointer.
        old_dd.physical_name = const_cast<char *>("grp.tabc001100");
        new_dd = old_dd;
        info.old_dd = &old_dd;
        info.new_dd = &new_dd;
        // Every list is created, even those a test leaves empty, so the destructor can destroy all
        // five without checking.
        for (DsList **l : {&info.drop_index, &info.drop_column, &info.modify_column, &info.add_column,
                           &info.create_index})
            *l = dsListCreate();
    }
    ~Request()
    {
        for (DsList *l : {info.drop_index, info.drop_column, info.modify_column, info.add_column, info.create_index})
            dsListDestroy(l);
    }
    // Elements are appended once all are in place (the vectors do not move then).
    void commit()
    {
        // The lists receive addresses of vector elements. Pushing more elements after this could
        // move them, and a second call would append the same ones again.
        for (auto &e : drops) dsListAppend(info.drop_column, &e);
        for (auto &e : modifies) dsListAppend(info.modify_column, &e);
        for (auto &e : adds) dsListAppend(info.add_column, &e);
    }
};

struct OraAlter : ::testing::Test {
    void SetUp() override
    {
        // Both are globals: NamesAndTypes leaves ora_init changed, and an old error number could
        // satisfy a later check.
        dbs_errno = 0;
        ora_init = 0;
    }
    void TearDown() override
    {
        if (log_info.length >= 0)
            dbs_flush_message(__FILE__, __LINE__);
    }
};

TEST_F(OraAlter, OnlySizesOfStringsAndRawsMatter)
{
    struct Case {
        // A size change counts in both directions, 20 to 10 as well as 8 to 12. For a LONG going
        // from 2 to 4 the sizes differ, yet the answer is 0.
        int type, from, to, want;
    } cases[] = {{DBS_T_STRING, 20, 10, 1}, {DBS_T_ZSTRING, 8, 12, 1}, {DBS_T_RAW, 4, 8, 1},
                 {DBS_T_STRING, 20, 20, 0}, {DBS_T_LONG, 2, 4, 0},     {DBS_T_DATE, 4, 4, 0}};
    for (const Case &c : cases) {
        DbsColumn o = column("a", c.type, c.from), n = column("a", c.type, c.to);
        EXPECT_EQ(oracle_column_changed(&o, &n, nullptr), c.want) << c.type << " " << c.from << "->" << c.to;
    }
}

// The answers that need no statement: a shrinking string is not possible
// in place, a drop with an addition or a modification is not atomic in
// modes 1 and 2, and mode 1 only checks.
TEST_F(OraAlter, DecisionByMode)
{
    DbsColumn text20 = column("text", DBS_T_STRING, 20), text10 = column("text", DBS_T_STRING, 10),
              text30 = column("text", DBS_T_STRING, 30), qnty = column("qnty", DBS_T_LONG, 4),
              code = column("code", DBS_T_STRING, 6);
    static const unsigned char blanks[8] = {' ', ' ', ' ', ' ', ' ', ' ', ' ', ' '};
    struct Case {
        const char *what;
        bool drop, add, shrink, grow;
        // want is 0 when the change can be done, 2 when it cannot be done atomically and 3 when a
        // column cannot be changed in place. A shrinking string gives 3 even in mode 3, where
        // atomicity is not asked for.
        int mode, want;
    } cases[] = {
        {"a string from 20 to 10", false, false, true, false, 2, 3},
        {"a string from 20 to 10, not atomic", false, false, true, false, 3, 3},
        {"drop and add, atomic", true, true, false, false, 2, 2},
        {"drop and add, checked", true, true, false, false, 1, 2},
        {"drop and modify, atomic", true, false, false, true, 2, 2},
        {"drop only, checked", true, false, false, false, 1, 0},
        {"add and modify, checked", false, true, false, true, 1, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Request r;
        if (c.drop) r.drops.push_back({&qnty});
        if (c.add) r.adds.push_back({&code, blanks, nullptr});
        if (c.shrink) r.modifies.push_back({&text20, &text10});
        if (c.grow) r.modifies.push_back({&text20, &text30});
        r.commit();
        // This check looks at the column changes alone: a drop with an addition passes it,
        // although oracle_alter_table then answers 2 in modes 1 and 2.
        EXPECT_EQ(alterCommandIsPossible(&r.info), !c.shrink);
        // The mode travels as an integer inside the pointer argument; it is not an address.
        EXPECT_EQ(oracle_alter_table(nullptr, &r.info, reinterpret_cast<void *>(intptr_t{c.mode})), c.want);
    }
}

TEST_F(OraAlter, DefaultTextsOfEachType)
{
    // Integers are stored high byte first: 00 01 11 70 is 65536 + 4464 = 70000, and FF FE is -2,
    // while a single byte is unsigned. Strings end at a null byte, lose their trailing blanks and
    // have quotes doubled; a string of blanks keeps one. The time 0E 11 is 3601 seconds, thus
    // 01:00:01 on 1 January 1970. Values with null bytes need the explicit length, or the literal
    // would be cut short.
    struct Case {
        int type, size;
        std::string value;
        const char *text;   // null: 205
    } cases[] = {
        {DBS_T_BYTE, 1, "\xC8", "200"},
        {DBS_T_SHORT, 2, std::string("\xFF\xFE", 2), "-2"},
        {DBS_T_LONG, 4, std::string("\x00\x01\x11\x70", 4), "70000"},
        {DBS_T_STRING, 8, "it's    ", "'it''s'"},
        {DBS_T_STRING, 4, "    ", "' '"},
        {DBS_T_STRING, 6, std::string("ab\0cd ", 6), "'ab'"},
        {DBS_T_STRING, 6, "''x'  ", "'''''x'''"},
        {DBS_T_ZSTRING, 6, "abc   ", "'abc'"},
        {DBS_T_ZSTRING, 6, "\x9B\x21\x21\x41  ", nullptr},
        {DBS_T_DATE, 4, std::string(4, '\0'), "TO_DATE('-47120101','SYYYYMMDD')"},
        {DBS_T_DATE, 4, "\x7F\xFF\xFF\xFF", nullptr},
        {DBS_T_TIME, 4, std::string("\x00\x00\x0E\x11", 4), "TO_DATE('+19700101010001','SYYYYMMDDHH24MISS' )"},
        {DBS_T_RAW, 3, std::string("\x0A\xFF\x00", 3), "'0AFF00'"},
        {DBS_T_ROWID, 4, "abcd", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.value);
        DbsColumn col = column("a", c.type, c.size);
        std::string out;
        // Cleared for each case, so that a 205 from an earlier one cannot pass for this one's.
        dbs_errno = 0;
        int rc = appendColumnDefault(&col, reinterpret_cast<const unsigned char *>(c.value.data()), out);
        // A null text means refusal, while the empty text of the ROWID case means success with
        // nothing appended.
        if (!c.text) {
            EXPECT_EQ(rc, -1);
            EXPECT_EQ(dbs_errno, 205);
            continue;
        }
        EXPECT_EQ(rc, 0);
        EXPECT_EQ(out, c.text);
    }
    // Unlike the integers above, floating values are passed in the machine's own byte layout.
    float f = 2.5f;
    double d = -1.25;
    DbsColumn fc = column("f", DBS_T_FLOAT, 4), dc = column("d", DBS_T_DOUBLE, 8);
    std::string out;
    ASSERT_EQ(appendColumnDefault(&fc, reinterpret_cast<const unsigned char *>(&f), out), 0);
    // The separator shows that the second call appends to the string instead of replacing it.
    out += "|";
    ASSERT_EQ(appendColumnDefault(&dc, reinterpret_cast<const unsigned char *>(&d), out), 0);
    EXPECT_EQ(out, "2.500000|-1.250000");
}

TEST_F(OraAlter, NamesAndTypes)
{
    struct Case {
        int type, size;
        uint16_t flags;
        const char *varchar, *chars;
    } cases[] = {
        {DBS_T_LONG, 4, 0, "t$a NUMBER", "t$a NUMBER"},
        {DBS_T_STRING, 20, 0, "t$a VARCHAR2(20)", "t$a CHAR(20)"},
        {DBS_T_ZSTRING, 12, 0, "t$a VARCHAR2(12)", "t$a CHAR(12)"},
        {DBS_T_STRING, 6, DBS_C_BINARY, "t$a RAW(6)", "t$a RAW(6)"},
        {DBS_T_TIME, 4, 0, "t$a DATE", "t$a DATE"},
        {DBS_T_SEQ, 4, 0, "t$a", "t$a"},
    };
    // Each column is written twice, as ora_init selects VARCHAR2 or CHAR for strings. The binary
    // flag turns a string into RAW under both settings, and a SEQ column yields its name without a
    // type.
    for (const Case &c : cases) {
        DbsColumn col = column("a", c.type, c.size);
        col.flags = c.flags;
        std::string v, ch;
        ora_init = 0;
        appendColumnNameAndType(&col, v);
        ora_init = ORA_CHAR_COLUMNS;
        appendColumnNameAndType(&col, ch);
        EXPECT_EQ(v, c.varchar);
        EXPECT_EQ(ch, c.chars);
    }
}

// A default that cannot be written: 205 before any statement, also the
// drop that would come first (without a session any statement would fail
// otherwise).
TEST_F(OraAlter, AnUnwritableDefaultRunsNothing)
{
    DbsColumn qnty = column("qnty", DBS_T_LONG, 4), mult = column("mult", DBS_T_ZSTRING, 6);
    // The same value that DefaultTextsOfEachType expects to be refused for a ZSTRING of six bytes.
    static const unsigned char bad[6] = {0x9B, 0x21, 0x21, 0x41, ' ', ' '};
    Request r;
    r.drops.push_back({&qnty});
    r.adds.push_back({&mult, bad, nullptr});
    r.commit();
    std::string text = "alter table x ";
    // The drop alone can be written, which leaves the added column's default as the cause of the
    // failure below.
    EXPECT_EQ(oracleCreateDropColumnCommands(&r.info, text), 0);
    EXPECT_EQ(text, "alter table x drop (t$qnty) ");
    // Mode 3 is needed here: modes 1 and 2 answer 2 for a drop with an addition, and the default
    // would not decide the result.
    EXPECT_EQ(oracle_alter_table(nullptr, &r.info, reinterpret_cast<void *>(intptr_t{3})), -1);
    EXPECT_EQ(dbs_errno, 205);
}

}  // namespace
