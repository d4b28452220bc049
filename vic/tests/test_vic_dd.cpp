// The compiler on the data dictionary, as a user runs it: the real `vic` in
// an installation whose file-device table leads to fixture dumps; fields of
// a declared table compile, and the dictionary's errors come out as the
// compiler's messages with exit code 1.
#include <gtest/gtest.h>

#include <string>

#include "tests/programs/vic_fixture.h"

namespace {

bool has(const std::string &text, const std::string &part) { return text.find(part) != std::string::npos; }

struct VicDictionaryRun : ::testing::Test {
    vic_test::VicRoot v;
    void SetUp() override
    {
        // The fixture's file-device table sends every kind to obj/.
        v.root.write("obj/dtc.pd/dtc.pd",
                     "D\n:NAME:tcnama\n:TYPE:s\n:CLEN:10\n"
                     "D\n:NAME:tcnumb\n:TYPE:l\n"
                     "D\n:NAME:tcstat\n:TYPE:e2\n:BEGN:2\n 001~open~Open\n 002~closed~Closed\n");
        v.root.write("obj/dtccom/dtccom000",
                     "F\n:NAME:tccom000.nama\n:DOMA:tcnama\n"
                     "F\n:NAME:tccom000.numb\n:DOMA:tcnumb\n"
                     "F\n:NAME:tccom000.stat\n:DOMA:tcstat\n");
        v.root.write("obj/dtcbad/dtcbad000", "F\n:NAME:tcbad000.x\n:DOMA:tcnone\n");
    }
};

struct Case {
    const char *name;
    const char *source;
    int status;
    const char *message;
};
const Case cases[] = {
    {"fields", "table ttccom000\nfunction main()\n{\n  long n\n  string s(10)\n"
               "  n = tccom000.numb\n  s = tccom000.nama\n  if tccom000.stat = tcstat.closed then\n"
               "    n = 2\n  endif\n}\n", 0, ""},
    {"missing", "table ttcxxx000\nfunction main()\n{\n}\n", 1, "Can't read dd for table 'ttcxxx000'."},
    {"damaged", "table ttcbad000\nfunction main()\n{\n}\n", 1, "Can't read dd for table 'ttcbad000'."},
    {"undeclared", "function main()\n{\n  long n\n  n = tccom000.numb\n}\n", 1,
     "Table 'ttccom000' not declared for column 'tccom000.numb'"},
    {"unknown", "table ttccom000\nfunction main()\n{\n  long n\n  n = tccom000.nosuch\n}\n", 1,
     "'tccom000.nosuch' not declared"},
};

TEST_F(VicDictionaryRun, DeclaredTablesResolveTheirFields)
{
    ASSERT_TRUE(v.includes_ok);
    for (const Case &c : cases) {
        std::string file = std::string(c.name) + ".4gl";
        v.source(file, c.source);
        auto r = v.vic({file});
        EXPECT_EQ(r.status, c.status) << c.name << "\n" << r.out << r.err;
        if (*c.message) EXPECT_TRUE(has(r.out + r.err, c.message)) << c.name << "\n" << r.out << r.err;
    }
}

}  // namespace

namespace {

// A string of a dictionary domain is written into the object under the
// domain's name as declared (the dictionary keeps it without its package).
TEST_F(VicDictionaryRun, StringsOfADictionaryDomainAreWrittenToTheObject)
{
    ASSERT_TRUE(v.includes_ok);
    v.source("dom.4gl", "domain tcnama s\nextern domain tcnama ext\nfunction main()\n{\n  s = \"x\"\n  ext = s\n}\n");
    auto r = v.vic({"-o", "dom", "dom.4gl"});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_FALSE(has(r.out + r.err, "not found")) << r.out << r.err;
}

}  // namespace
