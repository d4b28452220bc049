// The client's reference helpers without a driver: empty referencing
// values by column type, the reference error texts and their numbers, the
// counters a table's references keep in use, and the reference modes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "lib/al_1/log.h"
#include "lib/dbc/dbc_client.h"
#include "lib/dbc/dbc_refer.h"

namespace {

// Builds a column without a dictionary. The offset stays 0 in all of them, so a key of several
// columns made this way can only be read by adding up lengths.
DdColumn column(uint8_t type, uint16_t length)
{
    DdColumn c{};
    std::strcpy(c.name, "tcx00000.col");
    c.type = type;
    c.length = length;
    c.elements = 1;
    return c;
}

TEST(DbcRefer, EmptyReferencingValuesByType)
{
    // The expected value is 1 for filled and 0 for empty.
    struct Case { uint8_t type; std::vector<unsigned char> bytes; int filled; };
    const double nan = __builtin_nan("");
    unsigned char nan_bytes[8];
    std::memcpy(nan_bytes, &nan, 8);
    std::vector<unsigned char> nan_be(nan_bytes, nan_bytes + 8);
    // The values are read most significant byte first, so the bytes of a little-endian host are
    // turned round. A NaN does not equal zero and counts as filled, whereas 80 followed by zeros
    // is minus zero, which equals zero and counts as empty.
    std::reverse(nan_be.begin(), nan_be.end());
    const Case cases[] = {
        {DD_LONG, {0, 0, 0, 0}, 0},         {DD_LONG, {0, 0, 0, 1}, 1},
        {DD_INT, {0, 0}, 0},                {DD_BYTE, {7}, 1},
        {DD_ENUM, {0}, 0},                  {DD_DATE, {0, 0, 0, 0}, 0},
        {DD_DOUBLE, {0, 0, 0, 0, 0, 0, 0, 0}, 0}, {DD_DOUBLE, {0x80, 0, 0, 0, 0, 0, 0, 0}, 0},
        {DD_DOUBLE, nan_be, 1},             {DD_FLOAT, {0x3f, 0x80, 0, 0}, 1},
        {DD_STRING, {' ', ' ', ' '}, 0},    {DD_STRING, {' ', 'a', ' '}, 1},
    };
    for (const Case &c : cases) {
        DdColumn col = column(c.type, uint16_t(c.bytes.size()));
        // The list has no count; the null pointer ends it.
        DdColumn *list[] = {&col, nullptr};
        EXPECT_EQ(dbc_chk_key_filled(list, c.bytes.data()), c.filled) << int(c.type);
    }
    // Several columns: one empty part makes the whole value empty.
    DdColumn a = column(DD_LONG, 4), b = column(DD_STRING, 2);
    DdColumn *both[] = {&a, &b, nullptr};
    // The string part starts at byte 4, right behind the long. Both offsets are 0, so if the
    // offset were used, half would find zero bytes instead of blanks and count as filled.
    const unsigned char full[] = {0, 0, 0, 5, 'x', ' '}, half[] = {0, 0, 0, 5, ' ', ' '};
    EXPECT_EQ(dbc_chk_key_filled(both, full), 1);
    EXPECT_EQ(dbc_chk_key_filled(both, half), 0);
    // A type without an empty value.
    DdColumn odd = column(99, 4);
    DdColumn *bad[] = {&odd, nullptr};
    // The message goes to stderr, so the capture has to start before the call.
    testing::internal::CaptureStderr();
    EXPECT_EQ(dbc_chk_key_filled(bad, full), -1);
    EXPECT_EQ(vdb_errno, 215);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("unknown type in dbc_chk_key_filled 0143"), std::string::npos);
}

TEST(DbcRefer, ErrorTextsAndNumbers)
{
    DbCompanyCursor company{};
    DbCursor cursor{};
    // The text is set on the company cursor but asked for through the cursor, which finds it over
    // this link.
    cursor.companies = &company;
    struct Case { int number; const char *args; int want; const char *text; };
    // Most numbers come back unchanged in vdb_errno, but 107 turns into 601. The text of 107 and
    // 215 is passed on without a sentence around it.
    const Case cases[] = {
        {605, "tcchi000.pnum->tcpar000.numb ; 3", 605,
         "There are still references for this table (tcchi000.pnum->tcpar000.numb ; 3)"},
        {606, "a->b [7]", 606, "Reference does not exist: a->b [7]"},
        {602, "tcchi000.pnum", 602, "Undefined reference for column tcchi000.pnum"},
        {607, "x->y", 607, "Parent table not found for reference x->y"},
        {608, "tcpar000", 608, "No reference counter(s) in table tcpar000"},
        {609, "tcpar000 (error 5)", 609, "Error in update reference counter tcpar000 (error 5)"},
        {600, "c", 600, "Unmappable error for reference c"},
        {107, "locked row", 601, "locked row"},
        {215, "plain text", 215, "plain text"},
    };
    for (const Case &c : cases) {
        // Nothing is cleared between the cases, so each new error has to replace the text of the
        // one before.
        EXPECT_EQ(set_ref_error(&company, c.number, "%s", c.args), -1);
        EXPECT_EQ(vdb_errno, c.want) << c.number;
        EXPECT_STREQ(vdb_get_ref_error(&cursor), c.text) << c.number;
    }
    dbc_refer_forget(&company);
    EXPECT_STREQ(vdb_get_ref_error(&cursor), "");
}

TEST(DbcRefer, CountersInUseFollowTheFirstCountedReference)
{
    // A counter that is kept starts at 0, and -1 marks one that is not in use. In the last case
    // the second reference decides both: delete code 5 gives -1 and change code 1 gives 0, and the
    // third, which would count both, is not consulted.
    struct Case { std::vector<uint16_t> modes; int deletes, changes; };
    // Modes: change code in bits 2-4, delete code in bits 5-7.
    const Case cases[] = {
        {{}, -1, -1},
        {{1 | 2 << 2 | 2 << 5}, -1, -1},                       // cascades keep no counter
        {{1 | 1 << 2 | 1 << 5}, 0, 0},
        {{1 | 5 << 2 | 1 << 5}, 0, -1},
        {{1 | 2 << 2 | 2 << 5, 1 | 1 << 2 | 5 << 5, 1 | 1 << 2 | 1 << 5}, -1, 0},   // the first counted one
    };
    for (const Case &c : cases) {
        std::vector<DdToRef> refs(c.modes.size());
        for (size_t i = 0; i < refs.size(); ++i) refs[i].mode = c.modes[i];
        DdTable t{};
        t.to_refs = refs.data();
        t.to_count = uint16_t(refs.size());
        // Starts from 7, which is never an expected result, so a counter left unwritten would
        // show.
        int counters[2] = {7, 7};
        init_ref_counts(counters, &t);
        EXPECT_EQ(counters[0], c.deletes);
        EXPECT_EQ(counters[1], c.changes);
    }
    // The mode is 2 + 16 + 96 = 114: the low two bits give 2, the next three give 4 and the three
    // above them give 3.
    EXPECT_EQ(ref_check_code(2 | 4 << 2 | 3 << 5), 2);
    EXPECT_EQ(ref_change_code(2 | 4 << 2 | 3 << 5), 4);
    EXPECT_EQ(ref_delete_code(2 | 4 << 2 | 3 << 5), 3);
}

}  // namespace
