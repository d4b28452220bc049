// Embedded SQL through the real `vic` on fixture dumps: the SQL text is
// checked against the dictionary with its errors at the statement's lines,
// host variables are bound or reported, the listing shows the generated
// calls and sections, and the object and the where-used file carry the
// SQL text and its tables and columns.
#include <gtest/gtest.h>

#include <string>

#include "tests/programs/vic_fixture.h"

namespace {

bool has(const std::string &text, const std::string &part) { return text.find(part) != std::string::npos; }
// Counts the places where part starts; the result is a size_t, so the tests compare it with
// unsigned literals.
size_t count(const std::string &text, const std::string &part)
{
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

// Each test gets its own installation with the same small dictionary, written before the compiler
// runs.
struct VicSql : ::testing::Test {
    vic_test::VicRoot v;
    void SetUp() override
    {
        // Two domains, one for each field of the table below: tcnama, with length 10, and tcnumb.
        v.root.write("obj/dtc.pd/dtc.pd",
                     "D\n:NAME:tcnama\n:TYPE:s\n:CLEN:10\n"
                     "D\n:NAME:tcnumb\n:TYPE:l\n");
        // The table that the statements use: nama on domain tcnama, numb on domain tcnumb, and one
        // index with numb as its key. A field outside these two, such as nosuch, must be reported
        // as unknown.
        v.root.write("obj/dtccom/dtccom000",
                     "F\n:NAME:tccom000.nama\n:DOMA:tcnama\n"
                     "F\n:NAME:tccom000.numb\n:DOMA:tcnumb\n"
                     "I\n:IDNO:001\n:ACTI:1\n:DUPL:0\n:KEYF:tccom000.numb    \n");
    }
    // The file name goes after the options, so {"-i"} becomes "-i list.4gl". args is passed by
    // value, so adding to it leaves the caller's list alone.
    vse_test::ProgramResult compile(const std::string &name, const std::string &text,
                                    std::vector<std::string> args = {})
    {
        v.source(name, text);
        args.push_back(name);
        return v.vic(args);
    }
};

const char *kHead = "table ttccom000\nfunction main()\n{\n  long n\n  string s(10)\n";

// The listing of a function, from its "function <name>:" line.
std::string function_listing(const std::string &listing, const std::string &name)
{
    // The colon is part of the search, so the name must match up to its end. A function that is
    // not listed gives an empty text, in which the searches of the tests then fail.
    size_t at = listing.find("function " + name + ":");
    if (at == std::string::npos) return "";
    // The part ends where the next line starting with "function " begins, or at the end of the
    // listing for the last function.
    size_t end = listing.find("\nfunction ", at + 1);
    return listing.substr(at, end == std::string::npos ? std::string::npos : end - at);
}

// Follows one query through the generated code by comparing the positions of its calls: parse,
// bind of the host variable, exec, fetch and break must come in this order.
TEST_F(VicSql, ListingShowsParseOnceBindsExecFetchAndTheBreak)
{
    ASSERT_TRUE(v.includes_ok);
    std::string src = std::string(kHead) +
                      "  select tccom000.nama from tccom000\n"
                      "    where tccom000.numb = :n\n"
                      "  selectdo\n"
                      "    s = tccom000.nama\n"
                      "  endselect\n"
                      "}\n";
    auto r = compile("list.4gl", src, {"-i"});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    std::string l = function_listing(v.root.read("src/list.4gl.i"), "main");
    // Parse once: the id tested, the text parsed into it, a failed parse
    // goes to the error section.
    size_t parse = l.find("JSR_B      sql.parse   1");
    size_t bind = l.find("JSR_B      sql.where.bind   3");
    size_t exec = l.find("JSR_B      sql.exec   1");
    size_t fetch = l.find("JSR_B      sql.fetch   1");
    size_t brk = l.find("sql.break   1");
    // A text that is not found gives npos, the largest size_t, which would pass as the right side
    // of a comparison. So parse is asserted first; a missing bind, exec or fetch fails as the left
    // side of the next comparison, and the break is looked for again further down.
    ASSERT_NE(parse, std::string::npos) << l;
    EXPECT_LT(parse, bind) << l;
    EXPECT_LT(bind, exec) << l;
    EXPECT_LT(exec, fetch) << l;
    EXPECT_LT(fetch, brk) << l;
    EXPECT_TRUE(has(l, "PUSH_B     sql_id__1")) << l;
    EXPECT_TRUE(has(l, "PUSHS_B    \"n\"")) << l;
    EXPECT_TRUE(has(l, "PUSH_B     main.n")) << l;
    EXPECT_TRUE(has(l, "RESETBUF")) << l;
    // Looked for only from the fetch on, since the same instruction earlier in the function would
    // prove nothing about what follows the fetch.
    EXPECT_TRUE(has(l.substr(fetch), "PUSHBYTE   110")) << l;
    EXPECT_TRUE(has(l.substr(fetch), "PUSHBYTE   111")) << l;
    EXPECT_TRUE(has(l, "JSR_P_B    sql.break   1")) << l;
    // The object holds the SQL text as it was written.
    auto o = v.vic({"-o", "list", "list.4gl"});
    ASSERT_EQ(o.status, 0) << o.out << o.err;
    std::string object = v.root.read("src/list");
    // The line break and the indentation before the where are kept, and the host variable stays in
    // the text as :n instead of being replaced by a value.
    EXPECT_TRUE(has(object, "select  tccom000.nama from tccom000\n    where tccom000.numb = :n")) << o.out << o.err;
}

// A return inside two nested queries must end both before it leaves the function, and the inner
// one, sql_id__2, must go first. The plain break and the normal end of a query share the end code
// of that query.
TEST_F(VicSql, BreakAndReturnEndTheQueries)
{
    std::string src = "table ttccom000\nlong n\nfunction main()\n{\n  f()\n}\nfunction f()\n{\n"
                      "  select tccom000.nama from tccom000\n"
                      "  selectdo\n"
                      "    select tccom000.numb from tccom000\n"
                      "    selectdo\n"
                      "      if n = 1 then\n"
                      "        return\n"
                      "      endif\n"
                      "      break\n"
                      "    endselect\n"
                      "  endselect\n"
                      "}\n";
    auto r = compile("ret.4gl", src, {"-i"});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    std::string l = function_listing(v.root.read("src/ret.4gl.i"), "f");
    // Before the return: the inner query first, then the outer one.
    size_t inner = l.find("PUSH_B     sql_id__2\n");
    // The search starts at the first push of the inner query's id. If that push is missing, inner
    // is npos and this search finds nothing either, so the assertion below catches both.
    size_t ret_break2 = l.find("JSR_P_B    sql.break   1", inner);
    ASSERT_NE(ret_break2, std::string::npos) << l;
    EXPECT_EQ(count(l, "sql.break"), 4u) << l;   // two before the return, one per end code
    size_t first_break = l.find("sql.break");
    std::string before = l.substr(0, first_break);
    // The last push before the first break must be the one of sql_id__2: searched backwards, the
    // full text and the bare "PUSH_B" then end at the same position.
    EXPECT_EQ(before.rfind("PUSH_B     sql_id__2"), before.rfind("PUSH_B")) << l;
    size_t second_break = l.find("sql.break", first_break + 1);
    // Only the code between the first two breaks is looked at, so the id of the outer query found
    // here is the one handed to the second break.
    std::string between = l.substr(first_break, second_break - first_break);
    EXPECT_TRUE(has(between, "PUSH_B     sql_id__1")) << l;
    EXPECT_TRUE(has(l.substr(second_break), "RET")) << l;
}

// One statement, or a few, compiled in main, with the exit status and the texts that must or must
// not show up in the output.
struct Case {
    const char *name;
    const char *body;       // statements of main
    int status;
    const char *message;    // expected in the output; "" for none
    const char *absent;     // must not appear; "" for none
};

const Case cases[] = {
    {"only_eos", "  select tccom000.nama from tccom000\n  selecteos\n    n = 1\n  endselect\n", 0,
     "Missing selectdo; loop until selecteos.", ""},
    {"only_do", "  select tccom000.nama from tccom000\n  selectdo\n    n = 1\n  endselect\n", 0, "",
     "Missing selectdo"},
    {"no_section", "  select tccom000.nama from tccom000\n  endselect\n", 0, "Missing selectdo; break generated.", ""},
    {"undeclared", "  select tccom000.nama from tccom000 where tccom000.numb = :x\n  selectdo\n  endselect\n", 1,
     "SQL host variable ':x' not declared.", ""},
    {"dd_field", "  select tccom000.nama from tccom000 where tccom000.nama = :tccom000.nama\n  selectdo\n  endselect\n",
     0, "", "not declared"},
    {"sql_error_line", "  select tccom000.nama\n    from tccom000\n    where nosuch = 1\n  selectdo\n  endselect\n", 1,
     "(   8): Error SQL: Unknown column 'nosuch'", ""},
    {"sql_error_far_line",
     "# 70000 \"far.4gl\"\n  select tccom000.nama\n    from tccom000\n    where nosuch = 1\n  selectdo\n  endselect\n", 1,
     "far.4gl(70002): Error SQL: Unknown column 'nosuch'", ""},
    {"sql_syntax", "  select tccom000.nama from\n  selectdo\n  endselect\n", 1, "Error SQL: End of Query not expected",
     ""},
    {"unknown_table", "  delete from tcnone000 where numb = 1\n  enddelete\n", 1, "Error SQL: Unknown table 'tcnone000'",
     ""},
    {"dup_section", "  select tccom000.nama from tccom000\n  selectdo\n  selectdo\n  endselect\n", 1,
     "SELECTDO already present.", ""},
    {"continue_eos", "  select tccom000.nama from tccom000\n  selectdo\n  selecteos\n    continue\n  endselect\n", 1,
     "CONTINUE not allowed in SELECTEOS.", ""},
    {"continue_update", "  update tccom000 set nama = 'x' where numb = 1\n  updateerror\n    continue\n  endupdate\n", 1,
     "CONTINUE not allowed in UPDATEERROR.", ""},
    {"dup_delete", "  delete from tccom000 where numb = 1\n  deleteempty\n  deleteempty\n  enddelete\n", 1,
     "DELETEEMPTY already present.", ""},
    {"update_ok", "  update tccom000 set nama = :s where numb = :n\n  updateempty\n    n = 0\n  endupdate\n", 0, "",
     "Error"},
};

// The name of a case serves as its file name and as the label in the failure texts, so names must
// differ to keep the sources apart.
TEST_F(VicSql, StatementCases)
{
    for (const Case &c : cases) {
        std::string file = std::string(c.name) + ".4gl";
        auto r = compile(file, std::string(kHead) + c.body + "}\n");
        // Both streams are joined, so a case need not say on which of them its message comes out.
        std::string out = r.out + r.err;
        EXPECT_EQ(r.status, c.status) << c.name << "\n" << out;
        if (*c.message) {
            EXPECT_TRUE(has(out, c.message)) << c.name << "\n" << out;
        }
        // The test for an empty string is needed: an empty text is found in every output, so
        // EXPECT_FALSE would fail for each case that forbids nothing.
        if (*c.absent) {
            EXPECT_FALSE(has(out, c.absent)) << c.name << "\n" << out;
        }
    }
}

TEST_F(VicSql, UndeclaredHostVariableGetsNoBind)
{
    // The undeclared :x stands beside the declared :s in one where; the message must name :x, and
    // it alone makes the compile end with 1.
    std::string src = std::string(kHead) +
                      "  select tccom000.nama from tccom000 where tccom000.numb = :x and tccom000.nama = :s\n"
                      "  endselect\n}\n";
    auto r = compile("nobind.4gl", src, {"-i"});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(has(r.out + r.err, "SQL host variable ':x' not declared.")) << r.out << r.err;
}

// Numbered places such as :1 get their variable from an explicit statement, while named ones such
// as :n are bound automatically. The update uses both ways, and the select takes one bind for its
// select list and one for its where.
TEST_F(VicSql, BindInputAndExplicitBinds)
{
    std::string src = std::string(kHead) +
                      "  update tccom000 set nama = :1 where numb = :n\n"
                      "  bindinput(1, s)\n"
                      "  endupdate\n"
                      "  select tccom000.nama :1 from tccom000\n"
                      "  selectbind(1, s)\n"
                      "  wherebind(2, n)\n"
                      "  selectdo\n"
                      "  endselect\n"
                      "}\n";
    auto r = compile("binds.4gl", src, {"-i"});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    std::string l = function_listing(v.root.read("src/binds.4gl.i"), "main");
    EXPECT_EQ(count(l, "sql.bind.input   3"), 1u) << l;
    EXPECT_EQ(count(l, "sql.select.bind   3"), 1u) << l;
    // The automatic bind of :n and the explicit wherebind.
    EXPECT_EQ(count(l, "sql.where.bind   3"), 2u) << l;
    size_t exec = l.find("sql.exec");
    size_t input = l.find("sql.bind.input");
    // The first exec in the listing belongs to the update, so its input must be bound before that
    // call. If the bind were missing, input would be npos and the comparison would fail.
    EXPECT_LT(input, exec) << l;
    // The second statement of the function gets an id of its own.
    EXPECT_TRUE(has(l, "sql_id__2")) << l;
}

// Each line of the where-used file holds the source, a kind and a name: 2 goes with the table and
// 3 with the columns. numb occurs only in the where, so columns used in conditions must be
// recorded as well as the selected ones.
TEST_F(VicSql, WhereUsedListsTheTablesAndColumnsOfTheSql)
{
    std::string src = std::string(kHead) +
                      "  select tccom000.nama from tccom000 where tccom000.numb = 1\n"
                      "  selectdo\n"
                      "  endselect\n"
                      "}\n";
    auto r = compile("wu.4gl", src, {"-u", "-f", "wu.txt"});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    std::string wu = v.root.read("src/wu.txt");
    EXPECT_TRUE(has(wu, "wu.4gl|2|tccom000")) << wu;
    EXPECT_TRUE(has(wu, "wu.4gl|3|tccom000.nama")) << wu;
    EXPECT_TRUE(has(wu, "wu.4gl|3|tccom000.numb")) << wu;
}

TEST_F(VicSql, TooLongTextIsReported)
{
    std::string src = std::string(kHead) + "  select tccom000.nama from tccom000 where tccom000.numb = 1\n";
    // Each added line has 26 characters, so 400 of them make 10400, well over the 8192 of an 8 Kb
    // buffer. Even without the indentation they would come to 8800.
    for (int i = 0; i < 400; ++i) src += "    and tccom000.numb = 1\n";
    src += "  endselect\n}\n";
    auto r = compile("long.4gl", src);
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(has(r.out + r.err, "Buffer 8 Kb too small for select statement.")) << r.out << r.err;
}

}  // namespace
