// xmlexecutesql as a program of the tools package meets it: compiled by the
// real vic, run by headless vshell, the rows served by dbdrv_ifx from the
// embedded database. A table of 25 requests comes back page by page (10, 10
// and 5 rows, the cursor's id and position written and then removed), its
// rows equal those sqlite3 gives, zero values write no element, a layout
// with an association and a parameter list of three sets are honoured, and
// the held cursor is counted as a hit.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "tests/support/db_root.h"

namespace {

bool has(const std::string &text, const std::string &part) { return text.find(part) != std::string::npos; }
// Pads an index key name to 17 characters with blanks, so xqreq000.numb gets four. A longer name
// would make the unsigned subtraction wrap and the constructor throw.
std::string nm(const std::string &n) { return n + std::string(17 - n.size(), ' '); }

// The program reads the request from a file, runs it page after page and
// writes each answer to page<n>.xml.
std::string program(const std::string &dir)
{
    // The literal is closed and reopened to splice in the directory; a bar starts a comment in the
    // program. The cursor node is looked up once, as each run updates the attributes of that same
    // element. The loop allows four runs where the paged tests need three, so a cursor that failed
    // to end would show up as page 4. Deleting the right siblings of the request empties the
    // document of rows; otherwise each page file would repeat the earlier ones. Each answer is
    // written before the loop decides to stop, so a failed request leaves its error list in
    // page1.xml.
    return R"P(
long doc, req, r, n, cur, h, stats(4)
string err(200)

function main()
{
  h = seq.open(")P" + dir + R"P(/request.xml", "r")
  doc = xmlread(h, err)
  r = seq.close(h)
  if doc = 0 then
    vsh.mesg$("cannot read " & err)
  endif
  req = xmlgetfirstchild(doc)
  cur = xmlfindfirst("cursor", req)
  for n = 1 to 4
    r = xmlexecutesql(req, 100)
    vsh.mesg$(sprintf$("page %d result %d id [%s] position [%s]", n, r, xmlattribute$(cur, "id"), xmlattribute$(cur, "position")))
    h = seq.open(sprintf$(")P" + dir + R"P(/page%d.xml", n), "w")
    r = xmlwrite(h, doc)
    r = seq.close(h)
    if xmlattribute$(cur, "position") = "" then
      break
    endif
    | the rows of this page go before the next one comes
    while xmlgetrightsibling(req) <> 0
      r = xmldelete(xmlgetrightsibling(req))
    endwhile
  endfor
  r = xmlstatisticssqlcache(stats)
  vsh.mesg$(sprintf$("misses %d hits %d parsed %d reused %d", stats(1), stats(2), stats(3), stats(4)))
}
)P";
}

// Each test gets its own root, database and compiled program. Setup describes the tables twice, in
// the data dictionary for the VM and as SQL tables for the driver, and the two descriptions have
// to agree. A test then passes a request to run() and looks at the program's messages and at the
// page files.
struct Fixture : ::testing::Test {
    vse_test::DbRoot db;
    void SetUp() override
    {
        ASSERT_TRUE(db.ok()) << db.setup_error();
        db.domains("xq", "D\n:NAME:xqnumb\n:TYPE:l\nD\n:NAME:xqtext\n:TYPE:s\n:CLEN:12\n"
                         "D\n:NAME:xqamnt\n:TYPE:d\n:DIGV:9\n:DIGA:2\nD\n:NAME:xqdate\n:TYPE:D\n");
        // The dictionary knows the table as xqreq000 with fields such as numb. In the database it
        // is txqreq000100, with a t in front and the company number 100 behind, and its columns
        // start with t_.
        db.table_dump("xqreq000", "F\n:NAME:xqreq000.numb\n:DOMA:xqnumb\nF\n:NAME:xqreq000.desc\n:DOMA:xqtext\n"
                                  "F\n:NAME:xqreq000.amnt\n:DOMA:xqamnt\nF\n:NAME:xqreq000.cust\n:DOMA:xqnumb\n"
                                  "I\n:IDNO:001\n:ACTI:1\n:DUPL:0\n:KEYF:" + nm("xqreq000.numb") + "\n");
        std::string error;
        ASSERT_TRUE(db.create_table("xqreq000", 100,
                                    "t_numb integer, t_desc char(12), t_amnt double precision, t_cust integer",
                                    "t_numb", &error))
            << error;
        std::string sql;
        // Row i has the amount i.25, but 0 when i is divisible by five, and the customer i % 3.
        // Row 4 is therefore 4.25 with customer 1, and row 5 is 0 with customer 2. The expected
        // texts of the tests depend on these rules.
        for (int i = 1; i <= 25; ++i)
            sql += "insert into txqreq000100 values (" + std::to_string(i) + ", 'request " + std::to_string(i) +
                   "', " + (i % 5 == 0 ? "0" : std::to_string(i) + ".25") + ", " + std::to_string(i % 3) + ");\n";
        auto r = db.sql(sql);
        ASSERT_EQ(r.status, 0) << r.err;
        // Customers 0, 1 and 2 cover every value of i % 3, so each request row finds exactly one
        // partner in a join.
        db.table_dump("xqcus000", "F\n:NAME:xqcus000.numb\n:DOMA:xqnumb\nF\n:NAME:xqcus000.name\n:DOMA:xqtext\n"
                                  "I\n:IDNO:001\n:ACTI:1\n:DUPL:0\n:KEYF:" + nm("xqcus000.numb") + "\n");
        ASSERT_TRUE(db.create_table("xqcus000", 100, "t_numb integer, t_name char(12)", "t_numb", &error)) << error;
        r = db.sql("insert into txqcus000100 values (0, 'zero');\ninsert into txqcus000100 values (1, 'one');\n"
                   "insert into txqcus000100 values (2, 'two');\n");
        ASSERT_EQ(r.status, 0) << r.err;
        auto c = db.compile("txqsql", program(db.root().path("src")));
        ASSERT_EQ(c.status, 0) << c.out << c.err;
    }
    // Puts the request where the program reads it, runs the program and returns what it showed.
    // The result of the vshell call is not passed on, so a test notices a failed start only by the
    // messages it lacks; the log is there to explain that.
    std::string run(const std::string &request, std::string *log)
    {
        db.root().write("src/request.xml", request);
        std::string messages;
        db.vshell("txqsql", &messages, log);
        return messages;
    }
    // A page that was not written reads as empty text. A check that something is absent would then
    // pass by itself, so it needs a positive check on the same page beside it.
    std::string page(int n)
    {
        std::ifstream in(db.root().path("src/page" + std::to_string(n) + ".xml"));
        std::ostringstream s;
        s << in.rdbuf();
        return s.str();
    }
    // The canonical form of a page as xmllint writes it.
    std::string canonical(int n)
    {
        // Error output is joined to the result, so a complaint from xmllint appears in the failed
        // comparison. If the command cannot be started the result is empty. The canonical form
        // writes an empty element as a start and an end tag, which is why the expected text has a
        // closing cursor tag.
        std::string cmd = "xmllint --c14n '" + db.root().path("src/page" + std::to_string(n) + ".xml") + "' 2>&1";
        std::string out;
        if (FILE *p = popen(cmd.c_str(), "r")) {
            char b[4096];
            size_t k;
            while ((k = fread(b, 1, sizeof b, p)) > 0) out.append(b, k);
            pclose(p);
        }
        return out;
    }
};

TEST_F(Fixture, PagesOfTenComeAfterEachOtherAndEqualTheDatabaseRows)
{
    std::string log;
    std::string m = run("<dataset><constructor language=\"VornSQL\"><query>select xqreq000.numb, xqreq000.desc, "
                        "xqreq000.amnt\n  from xqreq000 order by xqreq000.numb</query><cursor numRows=\"10\"/>"
                        "</constructor></dataset>",
                        &log);
    // The id stays 1 while the cursor is held, and the position counts the rows delivered so far.
    // The third run finds only 5 of the 10 rows it may return, so the cursor ends and both
    // attributes disappear, which also ends the program's loop.
    EXPECT_TRUE(has(m, "page 1 result 0 id [1] position [10]\n")) << m << log;
    EXPECT_TRUE(has(m, "page 2 result 0 id [1] position [20]\n")) << m << log;
    EXPECT_TRUE(has(m, "page 3 result 0 id [] position []\n")) << m << log;
    EXPECT_FALSE(has(m, "page 4")) << m;
    // Pages 2 and 3 each find the held cursor, giving two hits. Going on with a held cursor does
    // not count as reusing a query.
    EXPECT_TRUE(has(m, "misses 0 hits 2 parsed 1 reused 0\n")) << m;
    // The rows of all pages against sqlite3's.
    std::string rows;
    for (int n = 1; n <= 3; ++n) rows += page(n);
    auto want = db.sql("select t_numb, t_desc, t_amnt from txqreq000100 order by t_numb;");
    std::istringstream lines(want.out);
    std::string line;
    int count = 0;
    while (std::getline(lines, line)) {
        ++count;
        // The database prints its columns separated by bars, and the first is the number. The loop
        // compares number and description only; the amounts are sampled further down.
        std::string numb = line.substr(0, line.find('|'));
        std::string tuple = "<tuple><old><xqreq000><numb>" + numb + "</numb><desc>request " + numb + "</desc>";
        EXPECT_TRUE(has(rows, tuple)) << tuple << "\n" << rows;
    }
    // Guards the loop above, which would pass without checking anything if the database returned
    // no lines.
    EXPECT_EQ(count, 25);
    // A zero amount writes no element; the others are written with their decimals.
    EXPECT_TRUE(has(rows, "<numb>5</numb><desc>request 5</desc></xqreq000>")) << rows;
    EXPECT_TRUE(has(rows, "<numb>4</numb><desc>request 4</desc><amnt>4.25</amnt></xqreq000>")) << rows;
    // The last page, canonical.
    EXPECT_EQ(canonical(3),
              // (the reader made the line end a blank)
              "<dataset><constructor language=\"VornSQL\"><query>select xqreq000.numb, xqreq000.desc, "
              "xqreq000.amnt  from xqreq000 order by xqreq000.numb</query><cursor numRows=\"10\"></cursor>"
              "</constructor>"
              "<tuple><old><xqreq000><numb>21</numb><desc>request 21</desc><amnt>21.25</amnt></xqreq000></old></tuple>"
              "<tuple><old><xqreq000><numb>22</numb><desc>request 22</desc><amnt>22.25</amnt></xqreq000></old></tuple>"
              "<tuple><old><xqreq000><numb>23</numb><desc>request 23</desc><amnt>23.25</amnt></xqreq000></old></tuple>"
              "<tuple><old><xqreq000><numb>24</numb><desc>request 24</desc><amnt>24.25</amnt></xqreq000></old></tuple>"
              "<tuple><old><xqreq000><numb>25</numb><desc>request 25</desc></xqreq000></old></tuple>"
              "</dataset>");
}

// With lo = 3 there are 23 rows, 3 to 25. The pages hold 3 to 12, 13 to 22 and 23 to 25, so page 2
// has to start at 13 and must not contain 12.
TEST_F(Fixture, APagedQueryWithParametersContinuesWhileTheyAreTheSame)
{
    std::string log;
    std::string m = run("<dataset><constructor language=\"VornSQL\"><query>select xqreq000.numb from xqreq000 where "
                        "xqreq000.numb &gt;= :lo order by xqreq000.numb</query><parameters><lo dt=\"i4\">3</lo>"
                        "</parameters><cursor numRows=\"10\"/></constructor></dataset>",
                        &log);
    // Positions count delivered rows, not values of numb: 10 stands after row 12 and 20 after row
    // 22.
    EXPECT_TRUE(has(m, "page 1 result 0 id [1] position [10]\npage 2 result 0 id [1] position [20]\n"
                       "page 3 result 0 id [] position []\n"))
        << m << log;
    EXPECT_TRUE(has(m, "misses 0 hits 2 parsed 1 reused 0\n")) << m;
    EXPECT_TRUE(has(page(2), "<tuple><old><xqreq000><numb>13</numb>")) << page(2);
    EXPECT_FALSE(has(page(2), "<numb>12</numb>")) << page(2);
    EXPECT_TRUE(has(page(3), "<numb>23</numb></xqreq000></old></tuple><tuple><old><xqreq000><numb>24</numb>")) << page(3);
}

// The query runs once for each set, and its rows are added behind those of the set before. The
// sets are given as 2, 0, 1 so that the expected numbers are not in ascending order overall, which
// tells the order of the sets from a sort. The cursor has no numRows, so everything comes in one
// page and no cursor stays held.
TEST_F(Fixture, ParameterSetsOfAListAreAppendedInOrder)
{
    std::string log;
    std::string m = run(
        "<dataset><constructor language=\"VornSQL\"><query>select xqreq000.numb from xqreq000 where "
        "xqreq000.cust = :c and xqreq000.numb &lt; 10 order by xqreq000.numb</query>"
        "<parameterlist><p><c dt=\"i4\">2</c></p><p><c dt=\"i4\">0</c></p><p><c dt=\"i4\">1</c></p></parameterlist>"
        "<cursor/></constructor></dataset>",
        &log);
    EXPECT_TRUE(has(m, "page 1 result 0 id [] position []\n")) << m << log;
    std::string p = page(1);
    std::string numbers;
    // Collects the text between each numb tag, 6 characters long, and the next opening bracket.
    // The query in the request mentions xqreq000.numb but has no such tag, so only rows are found.
    // Customer 2 gives 2 5 8, customer 0 gives 3 6 9 and customer 1 gives 1 4 7.
    for (size_t at = p.find("<numb>"); at != std::string::npos; at = p.find("<numb>", at + 1))
        numbers += p.substr(at + 6, p.find('<', at + 6) - at - 6) + " ";
    EXPECT_EQ(numbers, "2 5 8 3 6 9 1 4 7 ") << p;
}

// The query is valid apart from its "for update" ending, which is refused. The request returns -1
// and the document holds the error list but no tuple.
TEST_F(Fixture, ErrorsOfTheQueryGoToTheErrorListAndNoRowsStay)
{
    std::string log;
    std::string m = run("<dataset><constructor language=\"VornSQL\"><query>select xqreq000.numb from xqreq000 "
                        "for update</query><cursor/></constructor></dataset>",
                        &log);
    EXPECT_TRUE(has(m, "page 1 result -1")) << m << log;
    std::string p = page(1);
    EXPECT_TRUE(has(p, "<error TYPE=\"Enumeration\"><elem>")) << p;
    EXPECT_FALSE(has(p, "<tuple>")) << p;
    EXPECT_TRUE(has(p, "<elem>For update call in query not allowed</elem>")) << p;
}

// The layout names the inner constructor by its id. Its parameter n has no text of its own but a
// dd of xqreq000.numb, so it takes the value from the current outer row: for outer row 2 the inner
// query runs with n = 2 and returns "request 2" and 2.25, placed inside that outer row.
TEST_F(Fixture, ANestedConstructorRunsPerRowWithItsParameterFromTheOuterRow)
{
    std::string log;
    std::string m = run(
        "<dataset><constructor language=\"VornSQL\" id=\"main\"><query>select xqreq000.numb, xqreq000.cust from "
        "xqreq000 where xqreq000.numb &lt; 4 order by xqreq000.numb</query>"
        "<layout><xqreq000><desc type=\"constructor\" href=\"#inner\"/></xqreq000></layout><metadata/><cursor/>"
        "<constructor language=\"VornSQL\" id=\"inner\"><query>select xqreq000.desc, xqreq000.amnt from xqreq000 "
        "where xqreq000.numb = :n</query><parameters><n dt=\"i4\" dd=\"xqreq000.numb\"/></parameters>"
        "</constructor></constructor></dataset>",
        &log);
    EXPECT_TRUE(has(m, "page 1 result 0 id [] position []\n")) << m << log;
    std::string p = page(1);
    for (int i = 1; i <= 3; ++i) {
        std::string n = std::to_string(i);
        std::string row = "<tuple><old><xqreq000><numb>" + n + "</numb><cust>" + n + "</cust><xqreq000><desc>request " +
                          n + "</desc><amnt>" + n + ".25</amnt></xqreq000></xqreq000></old></tuple>";
        // Row 3 has customer 3 % 3 = 0, and a zero writes no element, so the cust element of the
        // other two rows is absent here. The amount is not affected, as 3 is not divisible by
        // five.
        if (i == 3) row = "<tuple><old><xqreq000><numb>3</numb><xqreq000><desc>request 3</desc><amnt>3.25</amnt>"
                          "</xqreq000></xqreq000></old></tuple>";
        EXPECT_TRUE(has(p, row)) << row << "\n" << p;
    }
    // The metadata: the nested query's group inside its outer row's.
    EXPECT_TRUE(has(p, "</constructor><metadata><group name=\"xqreq000\"><element name=\"numb\" type=\"i4\"/>"
                       "<element name=\"cust\" type=\"i4\"/><group name=\"xqreq000\" occurs=\"ZeroOrMore\">"
                       "<element name=\"desc\" type=\"string\" length=\"12\"/><element name=\"amnt\" type=\"r8\"/>"
                       "</group></group></metadata><tuple>"))
        << p;
}

// The element of the associated table holds just an href to a tuple of its own, which follows
// directly and carries the matching id. The parameter lo is empty and gets the lower limit, while
// hi keeps its given 2 although it says setTo max; the rows are therefore 1 and 2, with the
// customers one and two.
TEST_F(Fixture, AnAssociationGoesIntoItsOwnTupleAndSetToBindsTheLimits)
{
    std::string log;
    std::string m = run(
        "<dataset><constructor language=\"VornSQL\"><query>select xqreq000.numb, xqcus000.name from xqreq000, "
        "xqcus000 where xqreq000.cust = xqcus000.numb and xqreq000.numb &gt;= :lo and xqreq000.numb &lt;= :hi "
        "order by xqreq000.numb</query><layout><xqreq000><xqcus000 relation=\"association\"/></xqreq000></layout>"
        "<parameters><lo dt=\"i4\" setTo=\"min\"/><hi dt=\"i4\" setTo=\"max\">2</hi></parameters><cursor/>"
        "</constructor></dataset>",
        &log);
    EXPECT_TRUE(has(m, "page 1 result 0 id [] position []\n")) << m << log;
    std::string p = page(1);
    // The expected text runs from the end of the request to the end of the dataset, so it also
    // proves that no third row and no other element is there.
    EXPECT_TRUE(has(p, "</constructor><tuple><old><xqreq000><xqcus000 href=\"#1\"/><numb>1</numb></xqreq000></old>"
                       "</tuple><tuple id=\"1\"><old><xqcus000><name>one</name></xqcus000></old></tuple>"
                       "<tuple><old><xqreq000><xqcus000 href=\"#2\"/><numb>2</numb></xqreq000></old></tuple>"
                       "<tuple id=\"2\"><old><xqcus000><name>two</name></xqcus000></old></tuple></dataset>"))
        << p;
}

// The table is in neither the dictionary nor the database. Only the start of the message is
// compared, the line number and the opening quote, which the XML writer turns into an entity.
TEST_F(Fixture, QueryErrorsAreListedWithTheirLines)
{
    std::string log;
    std::string m = run("<dataset><constructor language=\"VornSQL\"><query>select xqnone00.numb from xqnone00"
                        "</query><cursor/></constructor></dataset>",
                        &log);
    EXPECT_TRUE(has(m, "page 1 result -1")) << m << log;
    std::string p = page(1);
    EXPECT_TRUE(has(p, "<error TYPE=\"Enumeration\"><elem>Error on line 1: &quot;")) << p;
    EXPECT_FALSE(has(p, "<tuple>")) << p;
}

// A chain of constructors, each nesting the next: 16 levels run, 17 exceed
// the limit.
std::string chain(int levels)
{
    // Builds one constructor without its end tag. Each but the last gets a layout with an href to
    // the next id, and the last has none, which ends the chain.
    auto constructor = [&](int i) {
        std::string k = "<constructor language=\"VornSQL\" id=\"c" + std::to_string(i) +
                        "\"><query>select xqreq000.numb from xqreq000 where xqreq000.numb = 1</query>";
        if (i < levels) k += "<layout><xqreq000><n type=\"constructor\" href=\"#c" + std::to_string(i + 1) + "\"/></xqreq000></layout>";
        return k;
    };
    // Constructors 2 and up are all direct children of the first, whose end tag comes last. The
    // depth under test thus comes from following the hrefs, c1 to c2 to c3 and so on, not from how
    // deep the elements stand in the text.
    std::string text = "<dataset>" + constructor(1) + "<cursor/>";
    for (int i = 2; i <= levels; ++i) text += constructor(i) + "</constructor>";
    return text + "</constructor></dataset>";
}

TEST_F(Fixture, SeventeenLevelsOfNestedConstructorsExceedTheLimit)
{
    std::string log;
    // Every level selects the single row 1, so a chain of 16 puts 16 groups inside each other,
    // each with its own numb.
    std::string m = run(chain(16), &log);
    EXPECT_TRUE(has(m, "page 1 result 0 ")) << m << log;
    std::string rows = page(1);
    // Had no row come back, find would give npos and the erase would empty the text, leaving a
    // depth of 0.
    rows.erase(0, rows.find("<tuple>"));   // the rows, not the request's layouts
    size_t depth = 0;
    for (size_t at = rows.find("<xqreq000><numb>1</numb>"); at != std::string::npos;
         at = rows.find("<xqreq000><numb>1</numb>", at + 1))
        ++depth;
    EXPECT_EQ(depth, 16u) << rows;
    // The second run overwrites both the request file and page1.xml, so page(1) below is the
    // answer to the longer chain.
    m = run(chain(17), &log);
    EXPECT_TRUE(has(m, "page 1 result -1 ")) << m << log;
    EXPECT_TRUE(has(page(1), "<elem>Exceed nesting limit of 16</elem>")) << page(1);
}

// The cursor a request left held is continued by another 4GL process of
// the same VM that presents its number with the same text.
TEST_F(Fixture, AHeldCursorIsContinuedByAnotherProcess)
{
    const std::string dir = db.root().path("src");
    // Within the program's string literals a doubled quote stands for one quote. The first run
    // returns three rows, and the three deletes remove exactly those, so the saved document holds
    // only the request, now with id 1 and position 3. The activate call then starts the second
    // object in the same VM, where the held cursor still exists.
    const std::string first = R"P(
long doc, req, r, h
string err(200)
function main()
{
  doc = xmlreadfromstring("<dataset><constructor language=""VornSQL""><query>select xqreq000.numb from xqreq000 order by xqreq000.numb</query><cursor numRows=""3""/></constructor></dataset>", err)
  req = xmlgetfirstchild(doc)
  r = xmlexecutesql(req, 100)
  r = xmldelete(xmlgetrightsibling(req))
  r = xmldelete(xmlgetrightsibling(req))
  r = xmldelete(xmlgetrightsibling(req))
  h = seq.open(")P" + dir + R"P(/held.xml", "w")
  r = xmlwrite(h, doc)
  r = seq.close(h)
  vsh.mesg$(sprintf$("first %s", xmlstring$(req)))
  r = activate("txqnext")
}
)P";
    // Reads the saved request, with the same query text and the cursor's id and position, and runs
    // it once. It must return rows 4 to 6 and move the position to 6.
    const std::string next = R"P(
long doc, req, r, h, stats(4)
string err(200)
function main()
{
  h = seq.open(")P" + dir + R"P(/held.xml", "r")
  doc = xmlread(h, err)
  r = seq.close(h)
  req = xmlgetfirstchild(doc)
  r = xmlexecutesql(req, 100)
  vsh.mesg$(sprintf$("next %d %s", r, xmlstring$(doc)))
  r = xmlstatisticssqlcache(stats)
  vsh.mesg$(sprintf$("misses %d hits %d", stats(1), stats(2)))
}
)P";
    // Both objects have to be compiled before the first one runs, since it activates the second by
    // name.
    for (auto [object, source] : {std::pair{"txqheld", first}, std::pair{"txqnext", next}}) {
        auto c = db.compile(object, source);
        ASSERT_EQ(c.status, 0) << c.out << c.err;
    }
    std::string messages, log;
    db.vshell("txqheld", &messages, &log);
    EXPECT_TRUE(has(messages, "<cursor numRows=\"3\" id=\"1\" position=\"3\"/></constructor>\n")) << messages << log;
    EXPECT_TRUE(has(messages, "<cursor numRows=\"3\" id=\"1\" position=\"6\"/></constructor><tuple><old><xqreq000>"
                              "<numb>4</numb>"))
        << messages << log;
    // The second process presented the number 1 and found the cursor the first had left, so this
    // is one hit and no miss.
    EXPECT_TRUE(has(messages, "misses 0 hits 1\n")) << messages;
}

// Two cursor slots: a third held cursor ends the oldest, whose number then
// counts a miss; the request goes on from its position with a new cursor.
TEST_F(Fixture, WithTwoCursorSlotsTheOldestHeldCursorIsEnded)
{
    // The quotes are doubled because the text is spliced into a string literal of the program.
    // With numRows at 1, each request leaves a held cursor after its first row.
    const std::string q = "<dataset><constructor language=\"\"VornSQL\"\"><query>select xqreq000.numb from xqreq000 ";
    const std::string tail = " order by xqreq000.numb</query><cursor numRows=\"\"1\"\"/></constructor></dataset>";
    // The xmlinitsql call has to precede the requests, as an existing cache keeps its sizes. The
    // first two documents have the same text, the third a different one through its extra
    // condition. The function report prints the global r, so it must be called before r is
    // assigned again.
    const std::string source = R"P(
long d1, d2, d3, r, stats(4)
string err(200)

function report(long doc)
{
  long cur
  cur = xmlfindfirst("cursor", xmlgetfirstchild(doc))
  vsh.mesg$(sprintf$("%d id [%s] position [%s] rows %d", r, xmlattribute$(cur, "id"), xmlattribute$(cur, "position"), xmlgetnumsiblings(xmlgetfirstchild(doc))))
}

function main()
{
  r = xmlinitsql(2, 10, 0, 0)
  d1 = xmlreadfromstring(")P" + q + tail + R"P(", err)
  d2 = xmlreadfromstring(")P" + q + tail + R"P(", err)
  d3 = xmlreadfromstring(")P" + q + "where xqreq000.numb > 0" + tail + R"P(", err)
  r = xmlexecutesql(xmlgetfirstchild(d1), 100)
  vsh.mesg$("first")
  report(d1)
  r = xmlexecutesql(xmlgetfirstchild(d2), 100)
  vsh.mesg$("second")
  report(d2)
  r = xmlexecutesql(xmlgetfirstchild(d3), 100)
  vsh.mesg$("third")
  report(d3)
  r = xmldelete(xmlgetrightsibling(xmlgetfirstchild(d1)))
  r = xmlexecutesql(xmlgetfirstchild(d1), 100)
  vsh.mesg$("first again")
  report(d1)
  vsh.mesg$(xmlstring$(d1))
  r = xmlstatisticssqlcache(stats)
  vsh.mesg$(sprintf$("misses %d hits %d parsed %d reused %d", stats(1), stats(2), stats(3), stats(4)))
}
)P";
    auto c = db.compile("txqslot", source);
    ASSERT_EQ(c.status, 0) << c.out << c.err;
    std::string messages, log;
    db.vshell("txqslot", &messages, &log);
    // The first two requests take cursors 1 and 2. The third ends cursor 1, the oldest, and gets
    // its number. When the first document presents 1 again, that number belongs to a different
    // query, so a new cursor is opened; this ends cursor 2, now the oldest, and takes the number
    // 2. The position moves from 1 to 2.
    EXPECT_TRUE(has(messages, "first\n0 id [1] position [1] rows 1\nsecond\n0 id [2] position [1] rows 1\n"
                              "third\n0 id [1] position [1] rows 1\nfirst again\n0 id [2] position [2] rows 1\n"))
        << messages << log;
    // The new cursor has to skip the row delivered before; had it started at the beginning, row 1
    // would come back here.
    EXPECT_TRUE(has(messages, "<tuple><old><xqreq000><numb>2</numb></xqreq000></old></tuple></dataset>")) << messages;
    // The second request parses the same text again because the first cursor still holds its
    // query, and with the third that makes 3. The repeated first request can reuse the query that
    // became idle when cursor 1 was ended, giving 1 reused.
    EXPECT_TRUE(has(messages, "misses 1 hits 0 parsed 3 reused 1\n")) << messages;
}

}  // namespace
