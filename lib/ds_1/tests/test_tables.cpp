// Type tables, lookups and the library's error reporting and texts.
#include <gtest/gtest.h>

#include "lib/ds_1/tests/ds_test_util.h"
#include "tests/support/vse_root.h"

namespace {

// Each test starts from a reset link because the tests here change library-wide state, such as the
// old vshell switch, the handlers and ds_aborted.
class Tables : public ::testing::Test {
protected:
    void SetUp() override { ds_test::reset_link(); }
};

}  // namespace

TEST_F(Tables, LookupsAndTheirFallbacks)
{
    // Evaluate one at a time so that each case's report is its own.
    struct Lookup {
        const char *(*fn)(int);
        int arg;
        const char *want;
        bool error;
    };
    // The rows sit at the edges of the tables: 367 is the last attribute and 368 the first number
    // past it. An unknown number gives a fallback text and an error report, not a null pointer.
    const Lookup lookups[] = {
        {DsAttributeName, 0, "unknown attribute type", true},
        {DsAttributeName, 367, "DsNdbFieldValue", false},
        {DsAttributeName, 368, "unknown attribute type", true},
        {DsEventTypeName, 19, "DsNprocess", false},
        {DsEventTypeName, 38, "unknown event type", true},
        {DsEventMaskName, -1, "unknown event mask", true},
        {DsMessageName, 42, "XmaReply", false},
        {DsMessageName, 43, "unknown message type", true},
        {DsObjectTypeName, 63, "DsCxmaClient", false},
        {DsObjectTypeName, 0, "unknown object type", true},
        {DsSignalName, 10, "DsNuserSignal", false},
        {DsSignalName, 11, "unknown signal type", true},
    };
    for (const Lookup &l : lookups) {
        // Starts a new record for each row; otherwise the error of the first row would count
        // against the rows that expect none.
        ds_test::record_reports();
        EXPECT_STREQ(l.fn(l.arg), l.want) << l.arg;
        EXPECT_EQ(!ds_test::reports().errors.empty(), l.error) << l.want;
    }
    // The name depends on the pair of object type and subtype: type 4 knows 12 but not 13.
    EXPECT_STREQ(DsSubObjectTypeName(7, 9), "DsCcascadeButton");
    EXPECT_STREQ(DsSubObjectTypeName(4, 12), "DsCgpHeader");
    EXPECT_STREQ(DsSubObjectTypeName(4, 13), "unknown subobject type");
    EXPECT_STREQ(DsSubObjectTypeName(34, 1), "DsClistBoxItem");
    EXPECT_STREQ(DsSubObjectTypeName(23, 1), "DsCaccelerator");
    // The bit is not the event number: event 22 has bit 19 and event 35 has bit 31, while event 13
    // has no mask bit at all.
    EXPECT_EQ(DsEventMask(22), 0x80000u);
    EXPECT_EQ(DsEventMask(13), 0u);
    EXPECT_EQ(DsEventMask(35), 0x80000000u);
    EXPECT_EQ(DsIsObject(63), 1);
    EXPECT_EQ(DsIsObject(64), 0);
    EXPECT_EQ(DsIsObject(-1), 0);
    EXPECT_EQ(DsGetNumEventTypes(), 38);
}

TEST_F(Tables, DataTypesCountAsDocumented)
{
    int count[10] = {};
    for (int id = 1; id < DsNumAttributes; id++) count[DsDataTypeOfAttribute(id)]++;
    // Id 0 is unknown to the lookups, so its entry is read straight from the table. With it the
    // counts below add up to 368, the size of the table.
    count[ds_attribute_types[0].data_type]++;
    EXPECT_EQ(count[1], 63);
    EXPECT_EQ(count[2], 213);
    EXPECT_EQ(count[3], 46);
    EXPECT_EQ(count[4], 15);
    EXPECT_EQ(count[5], 2);
    EXPECT_EQ(count[6], 27);
    EXPECT_EQ(count[7], 0);
    EXPECT_EQ(count[8], 1);
    EXPECT_EQ(count[9], 1);
    EXPECT_EQ(DsCheckTables(), 1);
    EXPECT_EQ(ds_num_attributes, 368);
    EXPECT_EQ(ds_attr_mask_size, 46);
    EXPECT_EQ(DsIsOldVshell(), 0);
    // Comes after the counting, because this switch bears on the data types that are counted.
    DsSetOldVshell();
    EXPECT_EQ(DsDataTypeOfAttribute(DsNfsTypeface), DsTypeLong);
    EXPECT_EQ(DsIsOldVshell(), 1);
}

TEST_F(Tables, ErrorReportsNameTheirKeyword)
{
    struct Logged {
        std::string keyword, text;
    };
    // Static because the handler is a plain function pointer, so its lambda cannot capture a
    // local. It is cleared in case the test runs again in the same process.
    static std::vector<Logged> logged;
    logged.clear();
    DsSetLogHandler([](const char *, int, const char *keyword, int, const char *text) {
        logged.push_back({keyword, text});
    });
    _DsError("file.cpp", 12, "fn", DsVsprintf(DS_UNKNOWNATTR, 400));
    _DsError("file.cpp", 13, "fn", "not a table text");
    ASSERT_EQ(logged.size(), 2u);
    EXPECT_EQ(logged[0].keyword, "DS_UNKNOWNATTR");
    // A text from outside the table is logged under DS_NOKEYWORD, while the printed report leaves
    // its keyword empty.
    EXPECT_EQ(logged[1].keyword, "DS_NOKEYWORD");
    const auto &r = ds_test::reports();
    ASSERT_EQ(r.reports.size(), 2u);
    EXPECT_EQ(r.reports[0], "** Error in function fn\n\tkeyword : DS_UNKNOWNATTR\n\tfile    : file.cpp\n"
                            "\tline    : 12\n\tmessage : Attribute of unknown type 400\n");
    EXPECT_EQ(r.reports[1], "** Error in function fn\n\tkeyword : \n\tfile    : file.cpp\n"
                            "\tline    : 13\n\tmessage : not a table text");
    EXPECT_EQ(r.levels[0], 3);
    DsResetLogHandler();
}

TEST_F(Tables, FatalErrorNeedsAHandler)
{
    DsResetFatalErrorHandler();
    DsFatalError("x");
    // Without a handler the abort flag stays 0; with one, the handler is called and the flag set.
    EXPECT_EQ(ds_aborted, 0);
    static int calls = 0;
    DsSetFatalErrorHandler([](const char *) { calls++; });
    DsFatalError("y");
    EXPECT_EQ(ds_aborted, 1);
    EXPECT_EQ(calls, 1);
    // An aborting VM sends no more requests.
    DsSetRequest(DsMsgPrintString, 1, 2);
    DsSendRequest();
    EXPECT_EQ(ds_test::output(), "");
}

TEST_F(Tables, LanguageFileReplacesTextsOnce)
{
    int keywords = 0;
    // The table ends at an entry with a null key.
    for (const TextTableEntry *e = ds_text; e->key; e++) keywords++;
    EXPECT_EQ(keywords, 65);
    vse_test::VseRoot root;
    root.write("lib/textinf/dstext0g", "DS_NOMESS \"Keine Nachricht\\n\"\n");
    DsInitDefaultText();
    // The letter selects the file: 'g' reads dstext0g.
    DsInitText('g');
    EXPECT_STREQ(DS_NOMESS, "Keine Nachricht\n");
    root.write("lib/textinf/dstext0g", "DS_NOMESS \"changed\"\n");
    DsInitText('g');   // the same language: not read again
    EXPECT_STREQ(DS_NOMESS, "Keine Nachricht\n");
    EXPECT_STREQ(DsKeyword(DS_NOMESS), "DS_NOMESS");
    // The lookup goes by address, not by content: the same characters in another literal have no
    // keyword.
    EXPECT_EQ(DsKeyword("Keine Nachricht\n"), nullptr);
}
