// The dictionary debug listing over tables and domains read from fixture
// dumps: the three headers of an empty cache, a table's keys, references
// (a to-reference of a table never loaded, then matched once it is), its
// columns with domains and defaults, the domain list with conversions,
// attributes, a range expression and an enumeration, the cut of an
// over-long piece, and the relation groups.
#include <gtest/gtest.h>

#include <string>

#include "lib/dbc/dbc_ddlist.h"
#include "lib/qpd/qpd.h"
#include "tests/support/dd_fixture.h"

namespace {

using vse_test::name17;

// A range expression whose stored form is far longer than a piece.
std::string long_range()
{
    std::string r = "$$ <> 1";
    for (int i = 2; i < 100; ++i) r += " and $$ <> " + std::to_string(i);
    return r;
}

const std::string domains =
        "D\n:NAME:tdnumb\n:TYPE:l\n:DIGV:6\n:RANG:$$ > 0\n"
    "D\n:NAME:tdname\n:TYPE:s\n:CLEN:10\n:CONV:U\n:ADJU:L\n:LEGA:abc\n:ILLE:xyz\n:OFMT:%-10s\n:DMES:Bad name\n"
    "D\n:NAME:tdstat\n:TYPE:e2\n:BEGI:2\n 001~open~Open\n 002~closed~Closed\n"
    "D\n:NAME:tdzlong\n:TYPE:l\n:RANG:" + long_range() + "\n";

std::string customer_dump()
{
    const std::string t = "tdcus000";
    return "F\n:NAME:" + t + ".numb\n:DOMA:tdnumb\n:DEFA:7\n"
           "F\n:NAME:" + t + ".name\n:DOMA:tdname\n"
           "F\n:NAME:" + t + ".stat\n:DOMA:tdstat\n"
           "F\n:NAME:" + t + ".comb\n:COMB:" + name17(t + ".numb") + name17(t + ".name") + "\n" +
           "I\n:IDNO:001\n:ACTI:1\n:DUPL:0\n:KEYF:" + name17(t + ".numb") + "\n" +
           "I\n:IDNO:002\n:ACTI:0\n:DUPL:1\n:KEYF:" + name17(t + ".comb") + "\n" +
           "L\n:RELA:" + name17(t + ".numb") + name17(t + ".name") + "\n" +
           "R\n:REFT:" + name17("tdord000.cust") + "1rc0\n";
}

std::string order_dump()
{
    const std::string t = "tdord000";
    return "F\n:NAME:" + t + ".numb\n:DOMA:tdnumb\n"
           "F\n:NAME:" + t + ".cust\n:DOMA:tdnumb\n:REFE:" + name17("tdcus000.numb") + "\n:REFM:1rc0\n:RFER:No customer\n"
           "I\n:IDNO:001\n:ACTI:1\n:KEYF:" + name17(t + ".numb") + "\n";
}

[[maybe_unused]] vse_test::LocalDictionary *installation = vse_test::add_local_dictionary([] {
    return vse_test::LocalDictionary::Files{{"dd/dtd.pd/dtd.pd", domains},
                                            {"dd/dtdcus/dtdcus000", customer_dump()},
                                            {"dd/dtdord/dtdord000", order_dump()}};
});

std::string listing;
void keep(const char *text) { listing += text; }
std::string list()
{
    listing.clear();
    dict_debug(keep);
    return listing;
}

std::string between(const std::string &s, const std::string &from, const std::string &to)
{
    size_t a = s.find(from);
    if (a == std::string::npos) return "<" + from + " missing>";
    size_t b = s.find(to, a);
    return s.substr(a, b == std::string::npos ? std::string::npos : b + to.size() - a);
}

TEST(DbcDdList, HeadersTablesReferencesAndDomains)
{
    // Nothing loaded yet: the three headers only.
    EXPECT_EQ(list(), "DD description\nTABLES local description\nDOMAIN local description\n");
    dict_debug(nullptr);   // no function: nothing, no crash

    ASSERT_NE(ddtable("tdcus000"), nullptr);
    std::string l = list();
    EXPECT_EQ(between(l, "file (tdcus000)", "end of to referencies\n"),
              "file (tdcus000) real_len 15 int_len 21\n"
              "print key description:\n"
              "\tnr (1) active (1) dupl (0)\n"
              "\t\tpart [0] (tdcus000.numb)\n"
              "\tnr (2) active (0) dupl (1)\n"
              "\t\tpart [0] (tdcus000.comb)\n"
              "end of key description\n"
              "print all from referencies of (tdcus000)\n"
              "end of from referencies\n"
              "print all to referencies of (tdcus000)\n"
              "ref to_prim f_name (tdord000.cust) flag 506\n"
              "end of to referencies\n")
        << l;
    // Columns: a default, a blank default, a combined column with its
    // children (types and flags in octal); the hidden columns come with
    // the table.
    EXPECT_NE(l.find("\tname (tdcus000.numb) offset 0 type 3 size 4 dept 1 flags 4\n"
                     "\tdomain: (tdnumb) type 3\n"
                     "\tdefault: (7)\n"),
              std::string::npos)
        << l;
    EXPECT_NE(l.find("\tname (tdcus000.name) offset 4 type 6 size 10 dept 1 flags 4\n"
                     "\tdomain: (tdname) type 6\n"
                     "\tdefault: all space\n"),
              std::string::npos)
        << l;
    EXPECT_NE(l.find("\tname (tdcus000.comb) offset 0 type 15 size 14 dept 1 flags 0\n\tCombined\n\tchildren: \n"
                     "\t\t[0] (tdcus000.numb)\n\t\t[1] (tdcus000.name)\n"),
              std::string::npos)
        << l;
    EXPECT_NE(l.find("\tname (tdcus000._compnr)"), std::string::npos) << l;
    // The domain list: every attribute line in its order.
    EXPECT_EQ(between(l, "\tdomain list: (td)\n", "\t\trange ("),
              "\tdomain list: (td)\n"
              "\t\tname (name) type 6\n"
              "\t\tconvert U\n"
              "\t\tadjust L\n"
              "\t\tlechar (abc)\n"
              "\t\tilchar (xyz)\n"
              "\t\toformat (%-10s)\n"
              "\t\tdom_err (Bad name)\n"
              "\t\tclen 10\n"
              "\t\tname (numb) type 3\n"
              "\t\trange (")
        << l;
    EXPECT_NE(l.find("\t\tdigv 6\n\t\tclen 4\n"), std::string::npos) << l;
    EXPECT_NE(l.find("\t\tenums language (2)\n\t\tcount (2)\n\t\t\tenum (open) (Open) (1)\n"
                     "\t\t\tenum (closed) (Closed) (2)\n"),
              std::string::npos)
        << l;
    // The range expression: its stored bytes by length, no raw control
    // characters (every byte below a blank is escaped).
    std::string range = between(l, "\t\trange (", ")\n").substr(2);
    for (char c : range.substr(0, range.size() - 1)) EXPECT_GE(static_cast<unsigned char>(c), 0x20) << range;
    EXPECT_NE(range.find("\\000"), std::string::npos) << range;

    // A piece over 4096 characters is cut with a mark.
    std::string cut = between(l.substr(l.find("\t\tname (zlong)")), "\t\trange (", "\n");
    EXPECT_EQ(cut.size(), 4096u) << cut.size();
    EXPECT_EQ(cut.substr(cut.size() - 7), " <cut>\n");

    // Once the referencing table is loaded the to-reference is matched.
    ASSERT_NE(ddtable("tdord000"), nullptr);
    l = list();
    EXPECT_EQ(between(l, "print all to referencies of (tdcus000)\n", "end of to referencies\n"),
              "print all to referencies of (tdcus000)\n"
              "ref from (tdord000.cust) to (tdcus000.numb) err (No customer) flag 506\n"
              "end of to referencies\n")
        << l;
    EXPECT_NE(l.find("print all from referencies of (tdord000)\n"
                     "ref from (tdord000.cust) to (tdcus000.numb) err (No customer) flag 506\n"
                     "end of from referencies\n"),
              std::string::npos)
        << l;
    // Tables in name order.
    EXPECT_LT(l.find("file (tdcus000)"), l.find("file (tdord000)"));
}

TEST(DbcDdList, RelationGroups)
{
    const DdTable *t = ddtable("tdcus000");
    ASSERT_NE(t, nullptr);
    testing::internal::CaptureStderr();
    print_rela(t);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Nr rela 2\n"
              "Relation (2 elts): 'tdcus000.numb' 'tdcus000.name' (end)\n"
              "Relation (1 elts): 'tdcus000.stat' (end)\n");
    testing::internal::CaptureStderr();
    print_rela(nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Nr rela 0\n");
}

}  // namespace
