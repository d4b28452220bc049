// Query texts through sql_query_check against fixture dumps: the scanner's,
// grammar's, type checks' and semantic actions' cases, each with the
// message it must report (or none), and the host-variable list the
// compiler reads back.
#include "lib/qp/tests/qc_fixture.h"

namespace {

using namespace qc_test;

::testing::Environment *const env = ::testing::AddGlobalTestEnvironment(new Installation);

// Pairs a query with its expected outcome. The message may be only a characteristic piece of the
// report, such as "out of range", so the shorter the piece, the more different errors would
// satisfy an entry.
struct Case {
    const char *text;
    const char *message;   // null: the query must check without errors
};

// Adds nothing to the fixture; it gives the tests below a suite name of their own while they use
// the inherited set-up.
class Check : public QueryTest {};

// Each text here must return 0, so one that ought to be refused belongs in bad[] instead. The
// entries cover upper-case keywords and names, host variables both as values (:x) and as row
// counts (:n), and the '|' comment, which ends at the newline: in the entry with a line break the
// condition after it is still part of the query.
const Case good[] = {
    {"select nama from tccom000", nullptr},
    {"SELECT NAMA FROM TCCOM000 WHERE NUMB = 1", nullptr},
    {"select * from tccom000", nullptr},
    {"select tccom000.* from tccom000", nullptr},
    {"select nama, numb from tccom000 where numb = 1 and nama = 'x' or numb > 5", nullptr},
    {"select nama from tccom000 where not (numb = 1 and nama = 'a')", nullptr},
    {"select nama from tccom000 where numb in (1, 2, 3)", nullptr},
    {"select nama from tccom000 where nama like 'a.*'", nullptr},
    {"select nama from tccom000 where numb between 1 and 10", nullptr},
    {"select nama from tccom000 where numb not between 1 and 10", nullptr},
    {"select nama from tccom000 where numb = 1 + 2 * 3", nullptr},
    {"select nama from tccom000 where nama = 'a' & 'b'", nullptr},
    {"select nama from tccom000 where nama(2) = 'b'", nullptr},
    {"select nama from tccom000 where nama(2;3) = 'bcd'", nullptr},
    {"select nama from tccom000 where stat = tcstat.open", nullptr},
    {"select nama from tccom000 where stat in (tcstat.open, tcstat.closed)", nullptr},
    {"select nama from tccom000 where numb = :x and nama = :y", nullptr},
    {"select nama from tccom000 where numb > date.num()", nullptr},
    {"select nama from tccom000 where numb > date(2006, 10, 6)", nullptr},
    {"select nama from tccom000 where numb > date '2006-10-06'", nullptr},
    {"select nama from tccom000 where numb > timestamp '2006-10-06 12:30:00'", nullptr},
    {"select nama from tccom000 where numb = current_date", nullptr},
    {"select nama from tccom000 where numb = empty", nullptr},
    {"select nama from tccom000 where {numb, nama} = {1, 'x'}", nullptr},
    {"select nama from tccom000 where comb #>= {1, 'x'}", nullptr},
    {"select nama, numb from tccom000 order by numb desc, 1", nullptr},
    {"select nama from tccom000 order by nama with retry repeat last row", nullptr},
    {"select nama from tccom000 with retry", nullptr},
    {"select nama, count(*) from tccom000 group by nama", nullptr},
    {"select nama, max(numb) from tccom000 group by nama having max(numb) > 3", nullptr},
    {"select avg(amnt) from tccom000", nullptr},
    {"select sum(numb), min(nama) from tccom000", nullptr},
    {"select count(tccom000.*) from tccom000", nullptr},
    {"select for update nama from tccom000", nullptr},
    {"select nama from tccom000 for update", nullptr},
    {"select nama from tccom000 as prepared set with 10 rows", nullptr},
    {"select nama from tccom000 as set with :n rows", nullptr},
    {"select nama from tccom000 hint use index 1, 2 on tccom000 desc and all rows and ordered", nullptr},
    {"select nama from tccom000 hint array size 10 and buffer 5 rows and 'FULL(x)' and no hints", nullptr},
    {"select nama from tccom000 where exists (select item from tcitm000 where tcitm000.comp = tccom000.numb)",
     nullptr},
    {"select nama from tccom000 where numb in (select comp from tcitm000)", nullptr},
    {"select nama from tccom000 where numb = (select max(comp) from tcitm000)", nullptr},
    {"select tccom000.nama, item from tccom000, tcitm000 where tcitm000.comp = tccom000.numb", nullptr},
    {"select a.nama, b.nama from tccom000 a, tccom000 b where a.numb = b.numb", nullptr},
    {"select nama from tccom000 where _compnr = 5", nullptr},
    {"select nama from tccom000 where _compnr in (1, 2)", nullptr},
    {"select nama from tccom000 | a comment at the end", nullptr},
    {"select nama from tccom000 where numb = 1 | comment\n and nama = 'x'", nullptr},
    {"select item from tcitm000 where qnty(2) = 3", nullptr},
    {"select nama from tccom000 where nama = \"it's\"", nullptr},
    {"select nama from tccom000 where nama = 'it''s'", nullptr},
    {"select nama from tccom000 where numb != 1", nullptr},
    {"select nama from tccom000 where amnt > 1.5 and amnt < .5e2 and amnt <> 1e10", nullptr},
    {"update tccom000 set nama = 'x', amnt = 5.5 where numb = 1", nullptr},
    {"delete from tcoth000 where numb = :n", nullptr},
    {"select item from tcitm000, tccom000 where tcitm000.comp refers to tccom000", nullptr},
    {"select nama from tccom000 where numb = 1 group by nama", nullptr},
};

TEST_F(Check, AcceptedQueries)
{
    for (const Case &c : good) {
        // Emptied for each text, so that the messages printed on a failure belong to the query
        // named beside them.
        errors().clear();
        int r = check(c.text, 1);
        if (c.message) {
            EXPECT_EQ(r, -1) << c.text;
            EXPECT_TRUE(reported(c.message)) << c.text << "\n" << all_errors();
        } else {
            EXPECT_EQ(r, 0) << c.text << "\n" << all_errors();
        }
    }
}

// Several entries sit just past a limit: -2147483649 is one below the smallest 32-bit integer, the
// index hint names five indexes where four are allowed, the PATH option lists eleven columns (a to
// k) where ten are allowed, and ORDER BY 2 points beyond a select list of one column. When a limit
// changes, its entry must move with it. February 30 appears as a function call and as a date
// string because the two forms report different messages.
const Case bad[] = {
    // Scanner.
    {"select nama from tccom000 where nama = 'x", "Expected ' at end of string"},
    {"select nama from tccom000 where amnt = 1e", "Digit(s) expected in exponent"},
    {"select nama from tccom000 where amnt = 1e100", "Exponent too large"},
    {"select nama from tccom000 where numb = : x", "Host variable expected after ':'"},
    {"select nama from tccom000 where numb !< 1", "Syntax error: '<' not expected"},
    {"select nama from tccom000 where numb = 99999999999", "out of range"},
    {"select nama from tccom000 where numb = -2147483649", "out of range"},
    // Grammar.
    {"select nama from tccom000 where", "End of Query not expected"},
    {"select nama tccom000", "Syntax error: 'tccom000' not expected"},
    {"select nama from tccom000 where numb in (select comp from tcitm000 order by comp)",
     "Syntax error: 'order' not expected"},
    // Tables and columns.
    {"select nama from tcxyz000", "Unknown table 'tcxyz000'"},
    {"select nosuch from tccom000", "Unknown column 'nosuch'"},
    {"select nama from tccom000 where tccom000.nosuch = 1", "Table 'tccom000' has no column 'nosuch'"},
    {"select tccom000.nama from tccom000, tcitm000 where nama = 'x'", "Column 'nama' not uniquely defined"},
    {"select tccom000.* :v from tccom000", "'tccom000.*' can not be bound to external variable"},
    {"select count(*)", "COUNT() requires argument or FROM clause"},
    // Types.
    {"select nama from tccom000 where nama = 1", "Type incompatibility: [STRING] and [NUMBER]"},
    {"select nama from tccom000 where numb = 'x'", "Type incompatibility: [NUMBER] and [STRING]"},
    {"select nama from tccom000 where numb = 1 & 'x'", "Type incompatibility"},
    {"select nama from tccom000 where nama = 'a' + 'b'", "expected [NUMBER])"},
    {"select nama from tccom000 where numb(2) = 1", "Subscript for non-array column (tccom000.numb) not allowed"},
    {"select nama from tccom000 where numb(2;1) = 1", "Substring for non-string column not allowed"},
    {"select nama from tccom000 where comb = 1", "Type mismatch: combined and non-combined"},
    {"select nama from tccom000 where stat = tckind.red", "Incompatible domains"},
    {"select sum(nama) from tccom000", "Type incompatibility for SUM (type 9 expected [NUMBER])"},
    {"select max(comb) from tccom000", "Can not apply aggregate function to combined column"},
    {"select sum(qnty) from tcitm000", "Can not apply aggregate function to array column"},
    // Sets.
    {"select nama from tccom000 where stat in (tcstat.open, tckind.red)", "Invalid enum set elt: 'tckind.red'"},
    {"select nama from tccom000 where numb in (1, nosuch)", "Invalid set element: 'nosuch'"},
    {"select nama from tccom000 where numb in (1, 'x')", "Type incompatibility for set"},
    {"select nama from tccom000 where :h in (1, 2)", "Illegal operand (type 43) in set predicate"},
    // LIKE, dates, timestamps.
    {"delete from tccom000 where nama like 'x'", "Operator LIKE not supported in UPDATE/DELETE statements."},
    {"select nama from tccom000 where numb = date(2006, 2, 30)", "Illegal date format (Y:2006, M:2, D:30)"},
    {"select nama from tccom000 where numb = date.to.num(2006, 13, 1)", "Illegal date format (2006, 13, 1)"},
    {"select nama from tccom000 where numb = date 'x-1'", "Invalid date string 'x-1'"},
    {"select nama from tccom000 where numb = date '2006-02-30'", "Date string '2006-02-30' does not represent"},
    {"select nama from tccom000 where numb = timestamp '2006-10-06 25:00:00'",
     "Timestamp string '2006-10-06 25:00:00' does not represent a valid timestamp"},
    {"select nama from tccom000 where numb = timestamp '2006-10-06'", "Invalid timestamp string"},
    // Grouping and ordering.
    {"select nama, count(*) from tccom000", "Column 'nama' is not used as group identifier"},
    {"select nama from tccom000 group by nama, nama", "Duplicate entry 'nama' in GROUP BY"},
    {"select nama from tccom000 group by numb", "Illegal GROUP BY argument: numb"},
    {"select * from tccom000 group by nama", "SELECT * prohibited in GROUP BY query"},
    {"select for update nama from tccom000 group by nama", "FOR UPDATE not allowed in GROUP BY query."},
    {"select nama, max(numb) from tccom000 group by nama having max(amnt) > 1", "Illegal column for HAVING"},
    {"select nama from tccom000 order by numb", "Illegal ORDER BY argument: numb"},
    {"select nama from tccom000 order by 0", "Illegal ORDER BY argument: 0"},
    {"select nama from tccom000 order by 2", "Illegal ORDER BY <nr> argument: 2"},
    {"select nama from tccom000 where max(numb) > 1", "Operand QpcHaving not allowed in WHERE"},
    {"select nama, max(numb) from tccom000 group by nama having numb > 1", "Operand QpcCol not allowed in HAVING"},
    {"select nama, max(numb) from tccom000 group by nama having exists (select item from tcitm000)",
     "Operator EXISTS not allowed in WHERE"},
    // Subqueries.
    {"select nama from tccom000 where numb in (select * from tcitm000)",
     "Subquery may return only one column for operator 'IN'"},
    // Company numbers.
    {"select nama from tccom000 where _compnr > 5", "Illegal operator > for a company-number condition"},
    {"select nama from tccom000 where _compnr = {1, 2}", "Illegal operand 'combined' for a company-number condition"},
    {"select nama from tccom000 where _compnr = 1 and _compnr = 2", "Multiple AND's for tccom000._compnr not allowed"},
    // Hints.
    {"select nama from tccom000 hint use index 1, 2, 3, 4, 5 on tccom000", "Only 4 index hints allowed per table"},
    {"select nama from tccom000 hint use index 9 on tccom000", "No index 9 on table 'tccom000'"},
    {"select nama from tccom000 hint use index 1 on tcitm000", "Table 'tcitm000' not in query."},
    {"select nama from tccom000 hint use index 1 on tccom000 and use index 2 on tccom000",
     "Multiple index hints specified on table tccom000"},
    {"select nama from tccom000 hint all rows and first rows", "Row mode already specified"},
    {"select nama from tccom000 hint array fetching and no array fetching", "Array fetch mode already specified"},
    {"select nama from tccom000 hint array size 0", "Array size must be at least 1"},
    {"select nama from tccom000 hint buffer 0 rows", "Buffer size must be at least 1"},
    {"select nama from tccom000 hint ordered and ordered", "Hint 'ordered' already specified"},
    {"select nama from tccom000 hint no hints and no hints", "Hint 'no hints' already specified"},
    // SET clause.
    {"update tccom000 set comb = 1", "Combined columns are not supported in the SET clause"},
    {"update tcitm000 set qnty = 1", "Array columns are not supported in the SET clause"},
    {"update tccom000 set nosuch = 1", "Unknown column 'nosuch'"},
    {"update tccom000 set nama = 1", "Type incompatibility"},
    // Restrictions on update statements.
    {"update tccom000 set nama = 'x', numb = 5 where numb = 1", "Updates on primary key are not allowed."},
    {"update tcitm000 set comp = 5", "Updates on foreign keys are not supported yet."},
    {"delete from tccom000 where numb = 1", "Deletes on referenced tables are not supported yet."},
    {"delete from tcitm000", "Deletes of foreign keys are not supported yet."},
    // References.
    {"select nama from tccom000 where numb refers to tcxyz000", "Unknown table 'tcxyz000'"},
    {"select item from tcitm000 where comp refers to tcitm000.amnt", "REFERENCE allowed for index only"},
    {"select item from tcitm000, tccom000 where nama refers to tccom000", "not uniquely defined"},
    {"select item from tcitm000, tccom000 where tcitm000.nama refers to tccom000",
     "Type incompatibility in REFERENCE"},
    {"select item from tcitm000, tccom000 where tcitm000.comp refers to tccom000 path a, b, c, d, e, f, g, h, i, j, k",
     "More than 10 columns in PATH option"},
};

TEST_F(Check, RejectedQueriesReportTheirMessage)
{
    for (const Case &c : bad) {
        // Without this a message left by an earlier entry could satisfy a later one, since pieces
        // like "Type incompatibility" occur in more than one entry.
        errors().clear();
        EXPECT_EQ(check(c.text, 1), -1) << c.text;
        // The return value alone would not show that the query failed for the intended reason, so
        // the reported text is matched as well.
        EXPECT_TRUE(reported(c.message)) << c.text << "\n" << all_errors();
    }
}

// Two queries show the difference: after an unknown column the parser goes on and finds the next
// one, while after an unexpected token the rest of the text is not examined.
TEST_F(Check, SemanticErrorsDoNotStopTheParseButASyntaxErrorDoes)
{
    EXPECT_EQ(check("select nosuch, nosuch2 from tccom000", 1), -1);
    EXPECT_TRUE(reported("Unknown column 'nosuch'"));
    EXPECT_TRUE(reported("Unknown column 'nosuch2'"));
    // The total expected is 3, one more than the two unknown-column messages asserted above, so a
    // change in how errors are counted shows up here even if both messages stay.
    EXPECT_TRUE(reported("Found 3 errors during scanning/parsing .. Stopped.")) << all_errors();
    errors().clear();
    // The comparison of nama with a number is a type error and lets the parse go on; the comma
    // after the condition is the syntax error that ends it.
    EXPECT_EQ(check("select nama from tccom000 where nama = 1 , nosuch = 2", 1), -1);
    EXPECT_TRUE(reported("Type incompatibility"));
    EXPECT_TRUE(reported("Syntax error: ',' not expected"));
    // The name stands after the offending comma. If it were reported, the parser would have gone
    // on past the syntax error.
    EXPECT_FALSE(reported("nosuch")) << all_errors();
}

TEST_F(Check, ErrorsCarryTheLineWithinTheText)
{
    // The unknown column stands after two newlines, so its line is 3, counted from 1 at the start
    // of the text.
    EXPECT_EQ(check("select nama\nfrom tccom000\nwhere nosuch = 1", 1), -1);
    ASSERT_FALSE(errors().empty());
    EXPECT_EQ(errors()[0], "Unknown column 'nosuch'");
    // The line list runs parallel to the message list: index 0 in both describes the same report.
    EXPECT_EQ(error_lines()[0], 3);
    // A newline followed by '^' continues the line.
    errors().clear();
    // Both lists have to be emptied together; otherwise index 0 here could still hold the 3 of the
    // first query, or belong to a different message than errors()[0].
    error_lines().clear();
    EXPECT_EQ(check("select nama\n^from tccom000\nwhere nosuch = 1", 1), -1);
    ASSERT_FALSE(errors().empty());
    EXPECT_EQ(error_lines()[0], 2);
}

// The host-variable list: kind, a zero byte, the length, the name, a zero.
std::vector<std::pair<int, std::string>> read_list(const char *buf)
{
    std::vector<std::pair<int, std::string>> out;
    // Read as unsigned bytes, so that a length above 127 does not turn negative and move the
    // pointer backwards.
    const unsigned char *p = reinterpret_cast<const unsigned char *>(buf);
    // A zero in the place of a kind ends the list, so an empty list is a single zero byte. The
    // loop has no size to check against and depends on that final zero being there.
    while (*p) {
        int kind = p[0], len = p[2];
        // The name is taken by its stored length and not by searching for its zero.
        out.emplace_back(kind, std::string(reinterpret_cast<const char *>(p + 3), static_cast<size_t>(len)));
        // Steps over the three leading bytes, the name and its closing zero. For the one-letter
        // name n that is 3 + 1 + 1 = 5 bytes.
        p += 3 + len + 1;
    }
    return out;
}

// Checks two outputs of one successful run, the list written into the caller's buffer and the
// calls made to the where-used callback, and then the refusal when the list has too little room.
TEST_F(Check, HostVariableListAndWhereUsed)
{
    // Static because the lambda below captures nothing: only then can it become a plain function
    // pointer, and it can then reach only variables of static storage.
    static std::vector<std::string> used;
    // A static vector keeps its contents if the test is run again in the same process, so it
    // starts empty explicitly.
    used.clear();
    auto where_used = [](const char *name, int kind) { used.push_back(std::to_string(kind) + ":" + name); };
    // The unary plus turns the lambda into a function pointer, which reinterpret_cast needs; a
    // lambda object itself cannot be cast this way.
    sql_init_func(SQL_WHERE_USED, reinterpret_cast<SqlCallback>(+where_used));
    // Mixes named and numbered host variables and uses :x twice, to show which of them reach the
    // list and how often.
    std::string text = "select nama :n, numb :2 from tccom000 where numb = :x and nama = :y and numb <> :1 and numb > :x";
    // A writable copy is needed because the check replaces the query text in this buffer with the
    // host-variable list.
    std::vector<char> buf(text.begin(), text.end());
    // The closing zero is part of the buffer, so the size passed below counts it too.
    buf.push_back(0);
    ASSERT_EQ(sql_query_check_sized(buf.data(), buf.size(), 7), 0) << all_errors();
    auto list = read_list(buf.data());
    // Six uses of host variables give three entries: the numbered :2 and :1 are left out, and x is
    // listed once although it occurs twice.
    ASSERT_EQ(list.size(), 3u);
    // Kind 1 comes from the select list, where n receives a column; kind 2 comes from x and y in
    // the conditions. The entries follow the order of first use in the text.
    EXPECT_EQ(list[0], std::make_pair(1, std::string("n")));
    EXPECT_EQ(list[1], std::make_pair(2, std::string("x")));
    EXPECT_EQ(list[2], std::make_pair(2, std::string("y")));
    // The where-used kind precedes the colon: 2 comes with a table name, 3 with a column qualified
    // by its table. Searching instead of indexing leaves the order and the number of calls open.
    EXPECT_NE(std::find(used.begin(), used.end(), "2:tccom000"), used.end());
    EXPECT_NE(std::find(used.begin(), used.end(), "3:tccom000.nama"), used.end());
    EXPECT_NE(std::find(used.begin(), used.end(), "3:tccom000.numb"), used.end());
    // A list that does not fit the caller's buffer is an error, never an
    // overrun.
    std::string small = "select nama from tccom000 where numb = :a and numb = :b and numb = :c";
    std::vector<char> tiny(small.begin(), small.end());
    tiny.push_back(0);
    // The whole text is in the vector, but the size given is 8. Three one-letter names need 3 * 5
    // bytes and a final zero, 16 in all, so the list cannot be written.
    EXPECT_EQ(sql_query_check_sized(tiny.data(), 8, 7), -1);
    EXPECT_TRUE(reported("do not fit"));
    // The registration is not tied to a query and would outlast this test, so that later checks
    // would go on adding to the static vector.
    sql_init_func(SQL_WHERE_USED, nullptr);
}

// The order of the calls matters: with mode 0x20 the text is not parsed, and the result repeats
// the outcome of the check before it. The same word therefore gives -1 after a failed query and 0
// after a good one.
TEST_F(Check, ModeWithoutParseBitsOnlyReportsTheErrorCount)
{
    EXPECT_EQ(check("select nosuch from tccom000", 1), -1);
    EXPECT_EQ(check("whatever", 0x20), -1);
    EXPECT_EQ(check("select nama from tccom000", 1), 0);
    EXPECT_EQ(check("whatever", 0x20), 0);
}

// Oversized, deeply nested and binary texts must all end in -1 with the process intact. Where a
// particular limit is aimed at, its message is checked too, so that another error reached earlier
// does not pass for it.
TEST_F(Check, HostileInputEndsWithErrors)
{
    std::string big = "select nama from tccom000 where nama = '" + std::string(20000, 'x') + "'";
    EXPECT_EQ(check(big, 1), -1);
    EXPECT_TRUE(reported("String longer than 1023 characters")) << all_errors();
    errors().clear();
    std::string word = "select " + std::string(5000, 'a') + " from tccom000";
    EXPECT_EQ(check(word, 1), -1);
    EXPECT_TRUE(reported("Name longer than 1023 characters"));
    errors().clear();
    // The parentheses are balanced and the query would be well formed, so depth is the only ground
    // for refusing it.
    std::string nested = "select nama from tccom000 where " + std::string(5000, '(') + "numb = 1" + std::string(5000, ')');
    EXPECT_EQ(check(nested, 1), -1);
    EXPECT_TRUE(reported("yacc stack overflow"));
    errors().clear();
    std::string nots = "select nama from tccom000 where ";
    // Each "not" has to wait on the parser stack for its operand, so a long chain fills the stack
    // without any parenthesis.
    for (int i = 0; i < 3000; ++i) nots += "not ";
    EXPECT_EQ(check(nots + "numb = 1", 1), -1);
    EXPECT_TRUE(reported("yacc stack overflow"));
    errors().clear();
    // Nests a value instead of a condition, which takes the parser through its expression rules.
    std::string expr = "select nama from tccom000 where numb = " + std::string(5000, '(') + "1" + std::string(5000, ')');
    EXPECT_EQ(check(expr, 1), -1);
    EXPECT_TRUE(reported("yacc stack overflow"));
    errors().clear();
    std::string sub = "select nama from tccom000 where exists (";
    // Leaves 301 subqueries open and closes none. The overflow has to come before the end of the
    // text, where the missing parentheses would be the error.
    for (int i = 0; i < 300; ++i) sub += "select item from tcitm000 where exists (";
    EXPECT_EQ(check(sub, 1), -1);
    EXPECT_TRUE(reported("yacc stack overflow"));
    errors().clear();
    std::string binary = "select nama from tccom000 where nama = 'a";
    // Starts at 1 because a zero byte would end the text as a C string. The run includes the quote
    // character itself, so where the literal stops is not obvious, and only the result is
    // asserted.
    for (int c = 1; c < 256; ++c) binary += static_cast<char>(c);
    binary += "\x9B";
    EXPECT_EQ(check(binary, 1), -1);
    std::string noise;
    // The same bytes in falling order and without a query around them, so the scanner meets the
    // high values first.
    for (int c = 255; c > 0; --c) noise += static_cast<char>(c);
    EXPECT_EQ(check(noise, 1), -1);
    // The space after \xff is needed: a hexadecimal escape takes in all hex digits that follow,
    // and the f of "from" would otherwise become part of it.
    EXPECT_EQ(check(std::string("select \x01\x02\xff from tccom000"), 1), -1);
    // A report longer than its buffer is cut, not overrun.
    errors().clear();
    // With 1000 letters each alias stays under the 1023-character limit for names, so the scanner
    // lets both through and the long report comes from a later step.
    std::string a(1000, 'a'), b(1000, 'b');
    EXPECT_EQ(check("select nama from tccom000 " + a + ", tccom000 " + b, 1), -1);
    ASSERT_FALSE(errors().empty());
    // The length is exact, so it has to be adjusted when the report's buffer changes. Only the
    // first 40 characters are printed, to keep a failure readable.
    EXPECT_EQ(errors()[0].size(), 1027u) << errors()[0].substr(0, 40);
    // A query of more tables than the planner can number is refused.
    errors().clear();
    // The column is qualified with a1, since a bare nama would be ambiguous among so many copies
    // of one table.
    std::string many = "select a1.nama from tccom000 a1";
    // a1 is already in the text, so counting from 2 up to and including 256 gives 256 tables, one
    // over the limit.
    for (int i = 2; i <= 256; ++i) many += ", tccom000 a" + std::to_string(i);
    EXPECT_EQ(check(many, 1), -1);
    EXPECT_TRUE(reported("More than 255 tables in query")) << all_errors();
}

// Only its address matters, as a handle that is not null; the value is never read or written here.
int fuzz_var;
// Gives the same handle for any variable and ignores its arguments, so a random text with host
// variables does not fail for lack of one.
void *fuzz_create(const char *, int, void **, int *, int) { return &fuzz_var; }
// Supplies the integer 1 for any handle. The length reported has to agree with the four bytes
// copied into value.
int fuzz_get(void *, void *value, int *kind, int *length)
{
    int32_t one = 1;
    // Copied bytewise because value is an untyped pointer that gives no promise of alignment for
    // an int32_t.
    std::memcpy(value, &one, sizeof one);
    *kind = 3;
    *length = 4;
    return 0;
}

// Token soup from the language's own words: every text ends with a result,
// and the accepted ones are planned too.
TEST_F(Check, RandomTokenStreamsEndWithAResult)
{
    // The word list contains :h and :1, so these callbacks must be in place before texts are
    // checked and planned.
    sql_init_func(SQL_CRT_EXTVAR, reinterpret_cast<SqlCallback>(fuzz_create));
    sql_init_func(SQL_GET_EXTVAR, reinterpret_cast<SqlCallback>(fuzz_get));
    static const char *const words[] = {
        "select", "from", "where", "and", "or", "not", "(", ")", "{", "}", ",", "=", "<>", "#>=", "in",
        "like", "between", "inrange", "exists", "refers", "to", "referred", "by", "path", "unref", "skip",
        "group", "having", "order", "desc", "with", "retry", "as", "set", "rows", "hint", "use", "index",
        "on", "ordered", "update", "delete", "count", "max", "avg", "*", "+", "-", "&", "/", "\\", ";",
        "tccom000", "tcitm000", "tcoth000", "nama", "numb", "comb", "stat", "tccom000.*", "tccom000.numb",
        "tcitm000.comp", "_compnr", ":h", ":1", "1", "2.5", "'x'", "date", "'2006-01-01'", "timestamp",
        "current_date", "empty", "tcstat.open", "a", "for", "using",
    };
    // A fixed seed gives the same 6000 texts on each run, so a failing one can be reproduced.
    unsigned seed = 12345;
    auto next = [&seed] {
        // A linear congruential step; unsigned arithmetic wraps by definition, so the overflow is
        // harmless. The upper bits are returned because the low ones repeat after short periods.
        // The first call turns 12345 into 3554416254 and returns 21468.
        seed = seed * 1103515245u + 12345u;
        return (seed >> 16) & 0x7FFF;
    };
    int accepted = 0;
    for (int n = 0; n < 6000; ++n) {
        // Random words alone seldom get beyond the first tokens, so the prefixes start some texts
        // inside a select list, a condition or the clauses after it. The n % 4 below must match
        // their number; each then starts 1500 texts.
        static const char *const prefixes[] = {"", "select ", "select tccom000.nama, item from tccom000, tcitm000 where ",
                                               "select nama from tccom000 where numb = 1 "};
        std::string text = prefixes[n % 4];
        // Gives 1 to 24 words. The first draw, 21468, leaves 12 after division by 24, so the first
        // text has 13 words.
        int len = 1 + static_cast<int>(next() % 24);
        for (int i = 0; i < len; ++i) {
            text += words[next() % (sizeof words / sizeof words[0])];
            // The space keeps neighbouring words from running together into one token.
            text += ' ';
        }
        errors().clear();
        int r = check(text, 7);
        EXPECT_TRUE(r == 0 || r == -1) << text;
        if (r == 0) {
            ++accepted;
            // Parsed again from the text, this time to obtain a query object that can be executed
            // and closed.
            SqlQuery *q = sql_parse(text.c_str(), 0, 0);
            ASSERT_NE(q, nullptr) << text;
            // Execution is expected to be refused even for an accepted text. What counts is that
            // it ends with a return code and leaves the query in a state that can still be closed.
            EXPECT_EQ(sql_exec(q, 0), -1) << text;
            // Closed inside the loop, so that accepted queries do not pile up over the 6000
            // rounds.
            EXPECT_EQ(sql_close(q), 0);
        } else {
            // A refusal without any message would leave the user with no reason, so each -1 must
            // come with at least one report.
            EXPECT_FALSE(errors().empty()) << text;
        }
    }
    // Guards the test itself: if no text were accepted, the parse, execute and close steps above
    // would never have run.
    EXPECT_GT(accepted, 0);
    // Both callbacks are withdrawn, so that later tests do not get the value 1 for their host
    // variables.
    sql_init_func(SQL_CRT_EXTVAR, nullptr);
    sql_init_func(SQL_GET_EXTVAR, nullptr);
}

}  // namespace
