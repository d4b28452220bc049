// The dictionary-information built-ins as users run them: programs compiled
// by the real vic and run by headless vshell over a root with dictionary
// dumps (keys, a combined column, references, sequence columns, domains of
// every type, an enumeration in two languages) and session records in the
// company table "xqadv999", which dbdrv_ifx serves over SQLite. The session
// record's splitting is checked on its own as well.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>

#include "mir/mir/rc_info.h"
#include "tests/support/db_root.h"

namespace {

// Pads a column name to the 17 columns that each name takes in the dumps' lists, where names
// follow one another without a separator: "tcord000.numb" has 13 characters and gets 4 blanks. The
// name must not be longer than 17, because the unsigned subtraction would wrap to a huge count.
std::string nm(const std::string &n) { return n + std::string(17 - n.size(), ' '); }
// Fills up to n columns with blanks; a string that is already longer comes back whole and is not
// cut, so the caller must keep its values within the column's width.
std::string pad(const std::string &s, size_t n) { return s + std::string(n > s.size() ? n - s.size() : 0, ' '); }

// ------------------------------------------------------------ session record

TEST(SessionRecord, FieldsAreSplitAsTheSessionDefinesThem)
{
    // Each form entry has 18 characters and no separator: a two-digit number, a name of 14 columns
    // and two digits. Two entries make 36 characters.
    std::string forms = "01" + pad("tcord0001m000", 14) + "12" + "02" + pad("tcord0002m000", 14) + "34";
    // Bars separate the fields, and the text after the tenth one ("rest") must not disturb the
    // split. Within the eighth field a plus sign separates the groups, each a two-digit number
    // followed by names of 14 columns.
    std::string record = "dicinfo:tclib1|12|tcord000|42|7|01020304|" + forms + "|01" + pad("item1", 14) +
                         pad("item2", 14) + "+02" + pad("other", 14) + "|05" + pad("subj5", 14) + "|" +
                         pad("tcord000.text", 17) + "3|rest";
    RcSession s;
    ASSERT_EQ(rc_parse_session(record, "dicinfo", &s), 0);
    // The object list is kept whole, while object_name holds the first object, up to the colon.
    EXPECT_EQ(s.objects, "dicinfo:tclib1");
    EXPECT_STREQ(s.object_name, "dicinfo");
    EXPECT_EQ(s.kind_letter, '1');
    EXPECT_EQ(s.kind_digit, '2');
    // The digit "2" gives the value 2, and the kind letter "1" adds 64.
    EXPECT_EQ(s.kind_flags, 2 | 64);
    EXPECT_EQ(s.main_table, "tcord000");
    EXPECT_EQ(s.field4, 42);
    EXPECT_EQ(s.field5, 7);
    EXPECT_EQ(s.keys, "01020304");
    ASSERT_EQ(s.forms.size(), 2u);
    // The form name is an "f" before all 14 columns of the entry, so the blank that pads
    // "tcord0001m000" from 13 to 14 characters stays in it.
    EXPECT_STREQ(s.forms[0].name, "ftcord0001m000 ");
    EXPECT_EQ(s.forms[0].digit1, '1');
    EXPECT_EQ(s.forms[1].digit2, '4');
    // The last entry alone carries the mark, so a walk over the forms can stop at it without
    // knowing their number.
    EXPECT_FALSE(s.forms[0].last);
    EXPECT_TRUE(s.forms[1].last);
    EXPECT_EQ(s.text_fields, pad("tcord000.text", 17) + "3");

    // The default record: all fields empty, the session code is the object.
    ASSERT_EQ(rc_parse_session(RC_DEFAULT_RECORD, "tdsls4101m000", &s), 0);
    // With an empty first field the session code passed as second argument takes the place of the
    // object list as well as of the object name.
    EXPECT_EQ(s.objects, "tdsls4101m000");
    EXPECT_STREQ(s.object_name, "tdsls4101m000");
    EXPECT_EQ(s.kind_letter, ' ');
    EXPECT_TRUE(s.forms.empty());
    // An object list with a blank and a long first object.
    ASSERT_EQ(rc_parse_session("abcdefghijklmnopqrs x:lib|||||||||", "x", &s), 0);
    // A blank ends the first object just as a colon does, and the 19 letters before it are cut to
    // 16.
    EXPECT_STREQ(s.object_name, "abcdefghijklmnop");
    // A kind letter other than "1" marks the digit with 128.
    ASSERT_EQ(rc_parse_session("|25||||||||", "x", &s), 0);
    // The digit gives 5 and the letter "2" adds 128 where the letter "1" would add 64.
    EXPECT_EQ(s.kind_flags, 5 | 128);
    // A rest of a form entry shorter than a form is ignored.
    ASSERT_EQ(rc_parse_session("||||||01" + pad("f1", 14) + "12abc|||", "x", &s), 0);
    // The field holds one whole entry of 18 characters and the three characters "abc". What is
    // left over after a complete entry does no harm, unlike a field whose first entry is already
    // too short.
    EXPECT_EQ(s.forms.size(), 1u);
}

// A return value of 1 means that the record was refused. Ten fields are the least that is
// accepted: the well-formed records of the test above have at least nine bars, while the first one
// here has eight.
TEST(SessionRecord, ACorruptRecordRefusesTheStart)
{
    RcSession s;
    // Set beforehand so that the last check can tell whether a refused record has written into the
    // session.
    s.main_table = "kept";
    EXPECT_EQ(rc_parse_session("a|b|c|d|e|f|g|h|i", "x", &s), 1);   // nine fields
    EXPECT_EQ(rc_parse_session("||||||short|||", "x", &s), 1);      // a form shorter than 18
    // A refused record leaves the main table of the session as it was, so the caller's earlier
    // value survives the failure.
    EXPECT_EQ(s.main_table, "kept");
}

// A record can carry variants for groups behind its base text, each opened by the group's name in
// braces. A variant runs to the next brace or to the end of the record.
TEST(SessionRecord, TheGroupVariantIsTakenWhenTheRecordHoldsIt)
{
    // The base text is "base|1", "alt|2" belongs to grpa, and "other|3", which ends with the
    // record, belongs to grpb.
    const std::string r = "base|1{grpa}alt|2{grpb}other|3";
    struct Case {
        const char *group;
        const char *want;
    } cases[] = {
        {nullptr, "base|1"}, {"", "base|1"}, {"grpa", "alt|2"}, {"grpb", "other|3"}, {"grpc", "base|1"},
    };
    // A null group, an empty one and one the record does not hold ("grpc") all fall back to the
    // base text. The condition in the message gives the null case a readable name.
    for (const Case &c : cases) EXPECT_EQ(rc_record_variant(r, c.group), c.want) << (c.group ? c.group : "null");
    // Without braces the whole record is the base text, even when a group is set.
    EXPECT_EQ(rc_record_variant("plain|record", "grpa"), "plain|record");
}

// Names that begin with "o" or "r" are answered with 111 and no record. Both outputs start with an
// "x", so the checks show that they are cleared and not merely left alone.
TEST(SessionRecord, ObjectsAndReportsReadNoRecord)
{
    std::string record = "x";
    char flag = 'x';
    EXPECT_EQ(rc_read_session_record("otccom0000", &record, &flag), 111);
    EXPECT_EQ(rc_read_session_record("rtccom0000", &record, &flag), 111);
    EXPECT_EQ(record, "");
    EXPECT_EQ(flag, 0);
}

// ------------------------------------------------------------ programs

const char *kDomains =
    "D\n:NAME:tcnumb\n:TYPE:l\n:DIGV:6\n:RANG:$$ > 0\n"
    "D\n:NAME:tcname\n:TYPE:s\n:CLEN:20\n:CONV:U\n:ADJU:L\n:OFMT:%-20s\n:LEGA:abc\n:ILLE:xyz\n:DMES:Bad name\n"
    ":IFMT:in\n"
    "D\n:NAME:tcdate\n:TYPE:t\n:PNUM:3\n"
    "D\n:NAME:tcamnt\n:TYPE:d\n:DIGV:8\n:DIGA:2\n:DIVI:100\n:RNNU:2\n"
    "D\n:NAME:tcflot\n:TYPE:f\n:DIGV:3\n:DIGA:1\n"
    "D\n:NAME:tcbyte\n:TYPE:b\n:DIGV:2\n"
    "D\n:NAME:tcint\n:TYPE:i\n:DIGV:4\n"
    "D\n:NAME:tctime\n:TYPE:k\n"
    "D\n:NAME:tcutc\n:TYPE:u\n"
    "D\n:NAME:tclng2\n:TYPE:v\n"
    "D\n:NAME:tcmbs\n:TYPE:m\n:CLEN:5\n"
    "D\n:NAME:tcstat\n:TYPE:e23\n:BEGI:2\n 001~open~Open~Offen\n 002~closed~Closed~Zu\n"
    "D\n:NAME:tcflgs\n:TYPE:p2\n:BEGI:2\n 001~red~Red\n 003~blue~Blue\n";

// The orders table has eight columns. "comb" has no domain of its own and joins numb, name and
// cust; index 2 uses it as its single key field. "amnt" is an array of depth 3, and "cust" refers
// to the customers, which is the first step of the routes asked for below.
std::string order_dump()
{
    const std::string t = "tcord000";
    return "F\n:NAME:" + t + ".numb\n:DOMA:tcnumb\n:DEFA:5\n"
           "F\n:NAME:" + t + ".name\n:DOMA:tcname\n:DEFA:none\n"
           "F\n:NAME:" + t + ".cust\n:DOMA:tcnumb\n:REFE:" + nm("tccus000.numb") + "\n:REFM:1rc0\n:RFER:No customer\n"
           "F\n:NAME:" + t + ".date\n:DOMA:tcdate\n"
           "F\n:NAME:" + t + ".amnt\n:DOMA:tcamnt\n:DEPT:3\n"
           "F\n:NAME:" + t + ".seqn\n:DOMA:tcnumb\n"
           "F\n:NAME:" + t + ".stat\n:DOMA:tcstat\n"
           "F\n:NAME:" + t + ".comb\n:COMB:" + nm(t + ".numb") + nm(t + ".name") + nm(t + ".cust") + "\n" +
           "I\n:IDNO:001\n:ACTI:1\n:DUPL:0\n:KEYF:" + nm(t + ".numb") + "\n" +
           "I\n:IDNO:002\n:ACTI:1\n:DUPL:1\n:KEYF:" + nm(t + ".comb") + "\n" +
           "S\n:SEQU:" + nm(t + ".seqn") + nm(t + ".numb") + "\n";
}

// The middle of the reference chain: "ctry" leads on to the countries. The R entry is the other
// end of the reference from tcord000.cust and repeats its mode "1rc0", so the two dumps must be
// changed together.
std::string customer_dump()
{
    const std::string t = "tccus000";
    return "F\n:NAME:" + t + ".numb\n:DOMA:tcnumb\n"
           "F\n:NAME:" + t + ".ctry\n:DOMA:tcnumb\n:REFE:" + nm("tccty000.numb") + "\n:REFM:0\n"
           "I\n:IDNO:001\n:ACTI:1\n:KEYF:" + nm(t + ".numb") + "\n"
           "R\n:REFT:" + nm("tcord000.cust") + "1rc0\n";
}

// The end of the chain, with no reference of its own. The orders reach it in two steps, through
// tcord000.cust and tccus000.ctry.
std::string country_dump()
{
    const std::string t = "tccty000";
    return "F\n:NAME:" + t + ".numb\n:DOMA:tcnumb\n"
           "I\n:IDNO:001\n:ACTI:1\n:KEYF:" + nm(t + ".numb") + "\n"
           "R\n:REFT:" + nm("tccus000.ctry") + "0\n";
}

// The fixture builds a new root with the domains and the three table dumps for each test, so files
// and rows written by one test do not reach the next. A failed assertion in SetUp keeps the test
// body from running.
struct RdiPrograms : ::testing::Test {
    vse_test::DbRoot db;
    void SetUp() override
    {
        ASSERT_TRUE(db.ok()) << db.setup_error();
        db.domains("tc", kDomains);
        db.table_dump("tcord000", order_dump());
        db.table_dump("tccus000", customer_dump());
        db.table_dump("tccty000", country_dump());
    }
    // The company table (of company 0) with its entries (key, value),
    // values of 80 characters: a continuation mark and 79 characters of the
    // record.
    void company_table(const std::vector<std::pair<std::string, std::string>> &entries)
    {
        // The widths must agree with the char(30) and char(80) columns created below and with the
        // keys and values that the tests insert.
        db.domains("xq", "D\n:NAME:xqkeyf\n:TYPE:s\n:CLEN:30\nD\n:NAME:xqvalu\n:TYPE:s\n:CLEN:80\n");
        db.table_dump("xqadv999", "F\n:NAME:xqadv999.keyf\n:DOMA:xqkeyf\nF\n:NAME:xqadv999.valu\n:DOMA:xqvalu\n"
                                  "I\n:IDNO:001\n:ACTI:1\n:KEYF:xqadv999.keyf    \n");
        std::string error;
        // The table is created for company 0, which is why the insert statements name it with a
        // leading "t" and a trailing "000". A failed assertion here leaves this helper but not the
        // test that called it.
        ASSERT_TRUE(db.create_table("xqadv999", 0, "t_keyf char(30) not null, t_valu char(80) not null", "t_keyf",
                                    &error))
            << error;
        // The texts go into the statement as they are, so keys and values must not contain a
        // single quote. They are padded to full width here because SQLite does not fill char
        // columns with blanks by itself.
        std::string sql;
        for (const auto &e : entries) sql += "insert into txqadv999000 values ('" + pad(e.first, 30) + "', '" +
                                             pad(e.second, 80) + "');\n";
        auto r = db.sql(sql);
        ASSERT_EQ(r.status, 0) << r.err;
    }
    // The session record of a session split into records of 79 characters.
    static std::vector<std::pair<std::string, std::string>> session_entries(const std::string &session,
                                                                            const std::string &record)
    {
        // Cuts the record into pieces of 79 characters, numbered from 01. A record of 162
        // characters gives pieces of 79, 79 and 4 with the marks 1, 1 and 0. An empty record gives
        // no entry at all.
        std::vector<std::pair<std::string, std::string>> out;
        for (size_t at = 0, n = 1; at < record.size(); at += 79, ++n) {
            char key[64];
            // The key fills its 30 columns exactly: 8 for "b61", 4 for "prog", 13 for the session,
            // 3 blanks and 2 digits. A session code longer than 13 characters is cut.
            std::snprintf(key, sizeof key, "%-8.8sprog%-13.13s   %02zu", "b61", session.c_str(), n);
            // The comparison is strict, so a record of exactly 79 characters gives one entry
            // marked "0" and promises no second one.
            bool more = at + 79 < record.size();
            out.push_back({key, std::string(more ? "1" : "0") + record.substr(at, 79)});
        }
        return out;
    }
    // Compiles the program, runs it and returns the messages it showed. The checks are EXPECT ones
    // because an ASSERT cannot be used in a function that returns a value; a failed compilation is
    // therefore reported and the run still takes place. A test that expects a refused start passes
    // the exit status it wants.
    std::string run(const std::string &name, const std::string &source, const std::map<std::string, std::string> &env = {},
                    int status = 0)
    {
        auto c = db.compile(name, source);
        EXPECT_EQ(c.status, 0) << c.err;
        std::string messages, log;
        auto r = db.vshell(name, &messages, &log, env);
        EXPECT_EQ(r.status, status) << r.err << log;
        last_log = log + "\n" + r.err;
        return messages;
    }
    // Log and error output of the latest run. Each run replaces it, so a test with several runs
    // must look at it before the next one.
    std::string last_log;
};

// The counts follow from the dumps: 8 columns of tcord000 and 4 hidden ones make 12, and the size
// 24 of "amnt" is its depth 3 times 8 bytes. Index 2 reports three parts although its key is a
// single combined column.
TEST_F(RdiPrograms, TablesColumnsIndexesAndReferencesAreDescribed)
{
    // "names" has room for two entries, so the combined column of three parts answers 2, and the
    // preset "spare" must be overwritten. The route to the countries needs two steps: a depth of 1
    // gives -1, no route, while an unknown table or column gives -2. The start column is passed
    // once with a leading blank, which must not matter.
    std::string m = run("dictab", R"P(
long r, k, n, cpos, csize, depth, typ, flags, parts(12), dup, act, chk, opt, chg, del
string dom(20), defa(20), col(20), names(20, 2), seqs(20, 3), refc(20), err(20), route(80)
function main()
{
  r = rdi.table("tcord000", k, n, cpos, csize)
  vsh.mesg$(sprintf$("table %d keys %d columns %d", r, k, n))
  r = rdi.column("tcord000.name", dom, cpos, csize, depth, typ, flags, defa)
  vsh.mesg$(sprintf$("name %d %s cpos %d csize %d depth %d type %d flags %d default '%s'", r, strip$(dom), cpos, csize, depth, typ, flags, strip$(defa)))
  r = rdi.column("tcord000.amnt", dom, cpos, csize, depth, typ, flags, defa)
  vsh.mesg$(sprintf$("amnt %d %s csize %d depth %d type %d", r, strip$(dom), csize, depth, typ))
  r = rdi.column("tcord000.comb", dom, cpos, csize, depth, typ, flags, defa)
  vsh.mesg$(sprintf$("comb %d '%s' type %d", r, strip$(dom), typ))
  r = rdi.table.column("tcord000", 1, col, dom, cpos, csize, depth, typ, flags, defa)
  vsh.mesg$(sprintf$("column 1: %d %s %s", r, strip$(col), strip$(dom)))
  r = rdi.table.column("tcord000", 5, col, dom, cpos, csize, depth, typ, flags, defa)
  vsh.mesg$(sprintf$("column 5: %d %s %s", r, strip$(col), strip$(dom)))
  vsh.mesg$(sprintf$("column 0: %d  column 13: %d  column 12: %d", rdi.table.column("tcord000", 0, col, dom, cpos, csize, depth, typ, flags, defa), rdi.table.column("tcord000", 13, col, dom, cpos, csize, depth, typ, flags, defa), rdi.table.column("tcord000", 12, col, dom, cpos, csize, depth, typ, flags, defa)))
  names(1, 2) = "spare"
  r = rdi.column.combined("tcord000.comb", names)
  vsh.mesg$(sprintf$("combined %d: %s %s", r, strip$(names(1, 1)), strip$(names(1, 2))))
  vsh.mesg$(sprintf$("combined of a plain column %d", rdi.column.combined("tcord000.name", names)))
  r = rdi.index("tcord000", 2, parts, dup, act)
  vsh.mesg$(sprintf$("index 2: %d parts, dup %d active %d, first (%d %d %d)", r, dup, act, parts(1), parts(2), parts(3)))
  vsh.mesg$(sprintf$("index 3: %d", rdi.index("tcord000", 3, parts, dup, act)))
  r = rdi.reference("tcord000.cust", refc, chk, err, opt, chg, del)
  vsh.mesg$(sprintf$("reference %d %s check %d '%s' optional %d change %d delete %d", r, strip$(refc), chk, strip$(err), opt, chg, del))
  vsh.mesg$(sprintf$("no reference %d missing %d", rdi.reference("tcord000.name", refc), rdi.reference("tcord000.none", refc)))
  r = rdi.table.sequence("tcord000", seqs)
  vsh.mesg$(sprintf$("sequence %d: %s %s", r, strip$(seqs(1, 1)), strip$(seqs(1, 2))))
  vsh.mesg$(sprintf$("sequence of tccus000 %d", rdi.table.sequence("tccus000", seqs)))
  r = rdi.ref.route("tcord000", "tccus000", "", route)
  vsh.mesg$(sprintf$("route %d %s", r, strip$(route)))
  r = rdi.ref.route("tcord000", "tccty000", " tcord000.cust", route)
  vsh.mesg$(sprintf$("route %d %s", r, strip$(route)))
  vsh.mesg$(sprintf$("route depth 1: %d", rdi.ref.route("tcord000", "tccty000", "", route, 1)))
  vsh.mesg$(sprintf$("route depth 50: %d", rdi.ref.route("tcord000", "tccty000", "", route, 50)))
  vsh.mesg$(sprintf$("route bad column %d bad table %d", rdi.ref.route("tcord000", "tccus000", "tcord000.none", route), rdi.ref.route("tcnone00", "tccus000", "", route)))
  exit()
}
)P");
    // The hidden columns the dictionary adds (company number, lock and the
    // like) count among the table's columns, in the dictionary's name order.
    EXPECT_EQ(m, "table 0 keys 2 columns 12\n"
                 "name 0 tcname cpos 5 csize 20 depth 1 type 6 flags 4 default 'none'\n"
                 "amnt 0 tcamnt csize 24 depth 3 type 5\n"
                 "comb 0 '' type 13\n"
                 "column 1: 0 tcord000._compnr\n"
                 "column 5: 0 tcord000.amnt tcamnt\n"
                 "column 0: -1  column 13: -1  column 12: 0\n"
                 "combined 2: tcord000.numb tcord000.name\n"
                 "combined of a plain column -1\n"
                 "index 2: 3 parts, dup 1 active 1, first (1 4 3)\n"
                 "index 3: -1\n"
                 "reference 0 tccus000.numb check 2 'No customer' optional 1 change 1 delete 2\n"
                 "no reference -1 missing -1\n"
                 "sequence 2: tcord000.seqn tcord000.numb\n"
                 "sequence of tccus000 0\n"
                 "route 1 tcord000.cust\n"
                 "route 2 tcord000.cust,tccus000.ctry\n"
                 "route depth 1: -1\n"
                 "route depth 50: 2\n"
                 "route bad column -2 bad table -2\n")
        << last_log;
}

// The answer of rdi.domain is the number of the domain's type, so the "types" line pins the whole
// numbering from 1 to 14. The number 13 is absent there because it stands for a combined column,
// which has no domain.
TEST_F(RdiPrograms, DomainsOfEveryTypeAreDescribed)
{
    // The range is handed out as a handle: asking twice for "tcnumb" must give the same positive
    // number, while "tcname", which has no range, gives 0. The calls for one kind of domain are
    // also tried on another kind and must answer -1.
    std::string m = run("dicdom", R"P(
long r, a, b, c, d, range
string ofmt(20), legal(20), illegal(20), adj(2), err(20), ifmt(20), conv(2), kw(20), txt(20)
function main()
{
  r = rdi.domain("tcname", ofmt, legal, illegal, adj, err, range, a, ifmt)
  vsh.mesg$(sprintf$("name %d '%s' '%s' '%s' '%s' '%s' %d %d '%s'", r, strip$(ofmt), strip$(legal), strip$(illegal), strip$(adj), strip$(err), range, a, strip$(ifmt)))
  r = rdi.domain("tcdate", ofmt, legal, illegal, adj, err, range, a)
  vsh.mesg$(sprintf$("date %d P %d", r, a))
  vsh.mesg$(sprintf$("types %d %d %d %d %d %d %d %d %d %d %d %d %d", rdi.domain("tcbyte", ofmt, legal, illegal, adj, err, range), rdi.domain("tcint", ofmt, legal, illegal, adj, err, range), rdi.domain("tcnumb", ofmt, legal, illegal, adj, err, range), rdi.domain("tcflot", ofmt, legal, illegal, adj, err, range), rdi.domain("tcamnt", ofmt, legal, illegal, adj, err, range), rdi.domain("tcname", ofmt, legal, illegal, adj, err, range), rdi.domain("tcdate", ofmt, legal, illegal, adj, err, range), rdi.domain("tctime", ofmt, legal, illegal, adj, err, range), rdi.domain("tcutc", ofmt, legal, illegal, adj, err, range), rdi.domain("tclng2", ofmt, legal, illegal, adj, err, range), rdi.domain("tcstat", ofmt, legal, illegal, adj, err, range), rdi.domain("tcflgs", ofmt, legal, illegal, adj, err, range), rdi.domain("tcmbs", ofmt, legal, illegal, adj, err, range)))
  r = rdi.domain("tcnumb", ofmt, legal, illegal, adj, err, range)
  b = range
  r = rdi.domain("tcnumb", ofmt, legal, illegal, adj, err, range)
  if range > 0 and range = b then
    vsh.mesg$("range handle kept")
  endif
  a = 0
  r = rdi.domain.long("tcnumb", a)
  vsh.mesg$(sprintf$("long %d %d", r, a))
  r = rdi.domain.long("tcdate", a)
  vsh.mesg$(sprintf$("long of a date %d %d; of a string %d; missing %d", r, a, rdi.domain.long("tcname", a), rdi.domain.long("tcnone", a)))
  r = rdi.domain.double("tcamnt", a, b, c, d)
  vsh.mesg$(sprintf$("double %d %d %d %d %d; of a long %d", r, a, b, c, d, rdi.domain.double("tcnumb", a, b, c, d)))
  r = rdi.domain.string("tcname", a, conv)
  vsh.mesg$(sprintf$("string %d %d '%s'", r, a, strip$(conv)))
  vsh.mesg$(sprintf$("mb %d; of a long %d", rdi.domain.string("tcmbs", a, conv), rdi.domain.string("tcnumb", a, conv)))
  r = rdi.domain.enum("tcstat", a)
  vsh.mesg$(sprintf$("enum %d count %d; set %d; of a long %d", r, a, rdi.domain.enum("tcflgs", b), rdi.domain.enum("tcnumb", a)))
  r = rdi.domain.enum.value("tcstat", 2, "3", kw, txt, a)
  vsh.mesg$(sprintf$("value %d %s '%s' %d", r, strip$(kw), strip$(txt), a))
  r = rdi.domain.enum.value("tcstat", 1, "2", kw, txt, a)
  vsh.mesg$(sprintf$("value %d %s '%s' %d", r, strip$(kw), strip$(txt), a))
  r = rdi.domain.enum.value("tcflgs", 2, "2", kw, txt, a)
  vsh.mesg$(sprintf$("set value %d %s %d", r, strip$(kw), a))
  vsh.mesg$(sprintf$("n 0 %d n 3 %d language 4 %d", rdi.domain.enum.value("tcstat", 0, "2", kw, txt, a), rdi.domain.enum.value("tcstat", 3, "2", kw, txt, a), rdi.domain.enum.value("tcstat", 1, "4", kw, txt, a)))
  exit()
}
)P");
    // Enumeration values are asked for by position from 1, not by their number. The second value
    // of "tcstat" has number 002 and gives 2; the second of the set "tcflgs" has number 003 and
    // gives the bit 4. Language "2" picks the first description and "3" the second; "4" has none
    // and gives -1.
    EXPECT_EQ(m, "name 6 '%-20s' 'abc' 'xyz' 'L' 'Bad name' 0 0 'in'\n"
                 "date 7 P 3\n"
                 "types 1 2 3 4 5 6 7 8 9 10 11 12 14\n"
                 "range handle kept\n"
                 "long 0 6\n"
                 "long of a date 0 3; of a string -1; missing -1\n"
                 "double 0 8 2 100 2; of a long -1\n"
                 "string 0 20 'U'\n"
                 "mb 0; of a long -1\n"
                 "enum 0 count 2; set 0; of a long -1\n"
                 "value 0 closed 'Zu' 2\n"
                 "value 0 open 'Open' 1\n"
                 "set value 0 blue 4\n"
                 "n 0 -1 n 3 -1 language 4 -1\n")
        << last_log;
}

// Answers that need no dictionary entry, and the user's settings.
TEST_F(RdiPrograms, MissingNamesAndTheUsersSettings)
{
    // The existing settings are read before either file is written, and the new lines are added
    // behind them, so the user keeps what the root had set up.
    std::string user = db.root().read("lib/user/u/u" + db.user());
    // The path count of 2 agrees with the two directories separated by a colon, and the first day
    // of the week comes back as the 2 given here.
    std::string settings = "n_vrc_path: 2\nvrc_path: tc /opt/a:/opt/b\n1st_dow: 2\n";
    db.root().write("lib/user/u/u" + db.user(), user + settings);
    db.root().write("lib/user/u" + db.user(), user + settings);
    // The orders table is audited on this host.
    db.root().write("lib/tabledef" VSE_RELEASE, "tcord000::informix(stock):Y\n*::informix(stock)\n");
    // "s" and "n" go through all the failing calls as output arguments and must still hold "keep"
    // and 7 afterwards. The third path keeps "spare" because two are found. Both audit calls
    // answer 0, so the host text tells the tables apart; it is set to "x" first to show that it is
    // emptied for the table that is not audited.
    std::string m = run("dicmiss", R"P(
long n, k, r
string s(20), t(20), names(20, 2), paths(6, 3)
function main()
{
  n = 7
  s = "keep"
  vsh.mesg$(sprintf$("table %d column %d table.column %d", rdi.table("tcnone00", n, n, n, n), rdi.column("tcnone00.numb", s, n, n, n, n, n, t), rdi.table.column("tcnone00", 1, s, s, n, n, n, n, n, t)))
  vsh.mesg$(sprintf$("combined %d index %d reference %d", rdi.column.combined("tcnone00.comb", names), rdi.index("tcnone00", 1, k, n, n), rdi.reference("tcnone00.numb", s)))
  vsh.mesg$(sprintf$("route %d sequence %d", rdi.ref.route("tcnone00", "tcnone01", "", s), rdi.table.sequence("tcnone00", names)))
  vsh.mesg$(sprintf$("domain %d long %d double %d string %d", rdi.domain("tcnone", s, s, s, s, s, n), rdi.domain.long("tcnone", n), rdi.domain.double("tcnone", n, n, n, n), rdi.domain.string("tcnone", n, s)))
  vsh.mesg$(sprintf$("enum %d value %d combined %d", rdi.domain.enum("tcnone", n), rdi.domain.enum.value("tcnone", 1, "2", s, s, n), rdi.domain.combined("tcnone")))
  vsh.mesg$(sprintf$("untouched %s %d", s, n))
  vsh.mesg$(sprintf$("permission %d first day %d", rdi.permission("tccom000"), rdi.first.day.of.week()))
  paths(1, 3) = "spare"
  r = rdi.vrc.path("tc", paths)
  vsh.mesg$(sprintf$("vrc %d '%s' '%s' '%s'; missing %d", r, paths(1, 1), paths(1, 2), strip$(paths(1, 3)), rdi.vrc.path("zz", paths)))
  r = rdi.format.digits("%@ZZZ9VD99@", n, k, s)
  vsh.mesg$(sprintf$("digits %d %d %d '%s'; none %d", r, n, k, strip$(s), rdi.format.digits("%ZZ9", n, k)))
  vsh.mesg$(sprintf$("date order '%s' '%s'", rdi.date.input.format$("MDY"), rdi.date.input.format$("%Y")))
  s = "x"
  r = rdi.audit.hosts("tcord000", 100, s)
  vsh.mesg$(sprintf$("audit %d '%s'", r, strip$(s)))
  s = "x"
  r = rdi.audit.hosts("tccus000", 100, s)
  vsh.mesg$(sprintf$("not audited %d '%s'", r, strip$(s)))
  exit()
}
)P");
    EXPECT_EQ(m, "table -1 column -1 table.column -1\n"
                 "combined -1 index -1 reference -1\n"
                 "route -2 sequence -1\n"
                 "domain -1 long -1 double -1 string -1\n"
                 "enum -1 value -1 combined -1\n"
                 "untouched keep 7\n"
                 "permission 30 first day 2\n"
                 "vrc 2 '/opt/a' '/opt/b' 'spare'; missing -1\n"
                 "digits 0 4 2 'ZZZ9VD99'; none -1\n"
                 "date order 'MDY' ''\n"
                 "audit 0 'localhost'\n"
                 "not audited 0 ''\n")
        << last_log;
    // The call for combined domains answers -1 like a missing name, so this log line is what tells
    // the two cases apart.
    EXPECT_NE(last_log.find("rdi_domain_combined() Not Yet Implemented."), std::string::npos) << last_log;
}

// The loops go one step past the two keys, forms and objects of the record to show the answer 0 at
// the end. The variables are reset before each call, so a value left from the previous step cannot
// pass for a new one. Each call stands before the variables it fills in the argument list, as the
// values must be read after it.
const char *kSessionProgram = R"P(
long r, a, b, c, d, ee, f, g, i
string s(20), t(30)
function main()
{
  r = rdi.session.info(s, a, b, c, d, ee, f, t, g)
  vsh.mesg$(sprintf$("info %d '%s' %d keys %d forms %d texts %d objects %d kind %d '%s' %d", r, strip$(s), a, b, c, d, ee, f, strip$(t), g))
  for i = 1 to 3
    a = -1
    b = -1
    vsh.mesg$(sprintf$("key %d: %d %d %d", i, rdi.session.key(i, a, b), a, b))
  endfor
  for i = 1 to 3
    s = ""
    vsh.mesg$(sprintf$("form %d: %d '%s'", i, rdi.session.form(i, s, t), strip$(s)))
    t = ""
    vsh.mesg$(sprintf$("object %d: %d '%s'", i, rdi.session.dlls(i, t), strip$(t)))
  endfor
  r = rdi.session.textfield(1, s, a)
  vsh.mesg$(sprintf$("text 1: %d '%s' %d; text 2: %d", r, strip$(s), a, rdi.session.textfield(2, s, a)))
  r = rdi.session.subject.info(1, 1, a)
  vsh.mesg$(sprintf$("reports 1: %d %d; reports 2: %d; reports 3: %d", r, a, rdi.session.subject.info(1, 2, b), rdi.session.subject.info(1, 3, b)))
  r = rdi.session.subject(1, 1, 2, s)
  vsh.mesg$(sprintf$("report item 2: %d '%s'; item 0: %d; item 3: %d", r, strip$(s), rdi.session.subject(1, 1, 0, s), rdi.session.subject(1, 1, 3, s)))
  r = rdi.session.subject(2, 5, 1, s)
  vsh.mesg$(sprintf$("other 5 item 1: %d '%s'", r, strip$(s)))
  exit()
}
)P";

// The same layout as in the splitting test, with an empty rest after the last bar. In "1202" the
// first two characters are the digits that close the first form and the last two the number that
// opens the second. The whole has 162 characters.
std::string full_record()
{
    return "dicsess:tclib1|12|tcord000|42|7|01020304|01" + pad("tcord0001m000", 14) + "1202" +
           pad("tcord0002m000", 14) + "34|01" + pad("item1", 14) + pad("item2", 14) + "+02" + pad("other", 14) +
           "|05" + pad("subj5", 14) + "|" + pad("tcord000.text", 17) + "3|";
}

TEST_F(RdiPrograms, TheSessionRecordComesFromTheCompanyTable)
{
    // Guards the purpose of the test: 162 is more than 158, so the record needs a third entry and
    // the reading must follow two continuation marks. A shorter record would still give valid
    // answers but leave that untested.
    ASSERT_GT(full_record().size(), 79u * 2) << "the record spans three entries";
    auto entries = session_entries("dicsess", full_record());
    entries.push_back({"        modudicse", "0"});
    company_table(entries);
    std::string m = run("dicsess", kSessionProgram);
    // The key text "01020304" is read as pairs of two-digit numbers, giving (1, 2) and (3, 4). The
    // main table is shown with a "t" before its name. The first argument of the subject calls
    // chooses between the two lists of the record, and the second is the number at the head of a
    // group, which is how 5 finds "subj5".
    EXPECT_EQ(m, "info 1 'ttcord000' 42 keys 2 forms 2 texts 1 objects 2 kind 1 '1' 2\n"
                 "key 1: 1 1 2\nkey 2: 1 3 4\nkey 3: 0 -1 -1\n"
                 "form 1: 1 'ftcord0001m000'\nobject 1: 1 'dicsess'\n"
                 "form 2: 1 'ftcord0002m000'\nobject 2: 1 'tclib1'\n"
                 "form 3: 0 ''\nobject 3: 0 ''\n"
                 "text 1: 1 'tcord000.text' 3; text 2: 0\n"
                 "reports 1: 1 2; reports 2: 1; reports 3: 0\n"
                 "report item 2: 1 'item2'; item 0: 0; item 3: 0\n"
                 "other 5 item 1: 1 'subj5'\n")
        << last_log;
}

TEST_F(RdiPrograms, TheGroupVariantAndTheDefaultRecord)
{
    // Base text and variant are both complete records of ten fields. They differ in table, kind
    // and keys, so the output shows which of them was used.
    std::string record = "dicgrp|22|tccus000|1|0|0102||||{grpa}dicgrp|13|tccty000|2|0|||||";
    company_table(session_entries("dicgrp", record));
    const char *program = R"P(
long r, a, b, c, d, ee, f, g
string s(20), t(20)
function main()
{
  r = rdi.session.info(s, a, b, c, d, ee, f, t, g)
  vsh.mesg$(sprintf$("info %d '%s' %d keys %d objects %d kind %d '%s' %d", r, strip$(s), a, b, ee, f, strip$(t), g))
  exit()
}
)P";
    // The three runs read the same row, and the environment variable alone decides. The last of
    // them names a group that the record does not hold and gets the base text.
    EXPECT_EQ(run("dicgrp", program), "info 1 'ttccus000' 1 keys 1 objects 1 kind 0 '2' 2\n") << last_log;
    EXPECT_EQ(run("dicgrp", program, {{"VORN_SCM_GRP", "grpa"}}), "info 1 'ttccty000' 2 keys 0 objects 1 kind 1 '1' 3\n")
        << last_log;
    EXPECT_EQ(run("dicgrp", program, {{"VORN_SCM_GRP", "grpb"}}), "info 1 'ttccus000' 1 keys 1 objects 1 kind 0 '2' 2\n")
        << last_log;
    // A session without a record in the table runs on the default record.
    EXPECT_EQ(run("dicnone", program), "info 1 't' 0 keys 0 objects 1 kind 0 '' 0\n") << last_log;
}

// Two kinds of damage are covered: "diccorr" has three fields instead of ten, and "dictrail"
// breaks off after its first entry.
TEST_F(RdiPrograms, ACorruptSessionRecordIsLoggedAndRefusesTheStart)
{
    // "dictrail" marks a continuation that is not there: the next entry,
    // of session "dictrailz", is not taken for it.
    auto entries = session_entries("diccorr", "a|b|c");
    // These rows are built by hand because session_entries would mark a single entry with "0".
    char key[64];
    std::snprintf(key, sizeof key, "%-8.8sprog%-13.13s   01", "b61", "dictrail");
    entries.push_back({key, "1dictrail|22|tcx00000|5|0|0102"});
    std::snprintf(key, sizeof key, "%-8.8sprog%-13.13s   01", "b61", "dictrailz");
    // This key follows directly in key order, and the two texts joined would have ten bars and
    // pass as a valid record. Taking it for the continuation would therefore let "dictrail" start,
    // which the expected exit status would reveal.
    entries.push_back({key, "0|||||"});
    company_table(entries);
    const char *program = R"P(
long r, a
string s(20)
function main()
{
  s = "keep"
  a = 9
  r = rdi.session.info(s, a)
  vsh.mesg$(sprintf$("info %d '%s' %d key %d", r, strip$(s), a, rdi.session.key(1, a)))
  exit()
}
)P";
    // A session whose record is corrupt does not start at all (exit status 3:
    // no start object).
    EXPECT_EQ(run("dictrail", program, {}, 3), "") << last_log;
    // The refusal names the session, so the check cannot be met by a message about another one.
    EXPECT_NE(last_log.find("no permission for 'dictrail'"), std::string::npos) << last_log;
    EXPECT_EQ(run("diccorr", program, {}, 3), "") << last_log;
    EXPECT_NE(last_log.find("no permission for 'diccorr'"), std::string::npos) << last_log;
    std::string logged;
    // Gathers the log files found anywhere under the root, since the message about the record may
    // be written there and not to the output of the run. The paths are made relative because the
    // root's read takes them that way.
    for (const auto &e : std::filesystem::recursive_directory_iterator(db.root().root()))
        if (e.is_regular_file() && e.path().string().find("/log") != std::string::npos)
            logged += db.root().read(std::filesystem::relative(e.path(), db.root().root()).string());
    // Either place will do for the message. It names the table as "adv999", without the "xq" that
    // the table has in this root.
    EXPECT_NE((last_log + logged).find("Corrupted session record in table adv999"), std::string::npos)
        << last_log << logged;
}

}  // namespace
