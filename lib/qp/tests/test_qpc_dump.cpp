// The query trace dumps: the indentation and rule of the writer, status
// lines with and without their time stamp, the names used in dumps, column
// values by dictionary type, a query part before planning, and the golden
// trace of a two-driver query under XQ_SQL_TRACE 0x10004 (the distribution
// plan and the final dump), addresses and allocation ids masked.
#include <gtest/gtest.h>

#include <cstdio>
#include <regex>
#include <string>

#include "lib/qp/qpc_dump.h"
#include "lib/qp/tests/qc_fixture.h"

namespace {

// The variable exists only so that its initializer runs before main and registers the environment,
// which GoogleTest then owns and sets up ahead of the first test. Nothing reads it, hence the
// attribute.
[[maybe_unused]] auto *installation = ::testing::AddGlobalTestEnvironment(new qc_test::Installation);

int dummy_var;
// Hands back the same address whatever name is asked for. A test that needs a real value for a
// host variable has to bind it, as the two-driver test does with "v".
void *create_var(const char *, int, void **, int *, int) { return &dummy_var; }

class QpcDump : public qc_test::QueryTest {
protected:
    // The base fixture comes up first and the callback is registered on top of it. sql_init_func
    // takes no query or session, so the registration would outlast the test unless TearDown
    // cleared it.
    void SetUp() override
    {
        QueryTest::SetUp();
        sql_init_func(SQL_CRT_EXTVAR, reinterpret_cast<SqlCallback>(create_var));
    }
    // Undoes SetUp in reverse order: the callback goes while the base fixture is still standing.
    void TearDown() override
    {
        sql_init_func(SQL_CRT_EXTVAR, nullptr);
        QueryTest::TearDown();
    }
};

// Replaces the values that change from run to run with fixed words, so that a dump can be compared
// as text. Whatever is left untouched here becomes part of what the tests check, so a new varying
// number in the dumps needs its own rule.
std::string masked(std::string s)
{
    // Needs the "0x" prefix, so flags printed with a plain leading zero, such as 02010, stay
    // visible and remain checked.
    s = std::regex_replace(s, std::regex("0x[0-9a-f]+"), "ADDR");
    s = std::regex_replace(s, std::regex("MalId [0-9]+"), "MalId N");
    s = std::regex_replace(s, std::regex("Dump of Query - Id : [0-9]+"), "Dump of Query - Id : N");
    // Query and node numbers count over the whole program.
    s = std::regex_replace(s, std::regex("QID : [0-9]+"), "QID : N");
    // The text after the bracket is part of the pattern: "[17]  flag 031" becomes "[N]  flag 031",
    // while column notes such as "[key 1 mode 5 eq 0]" are left alone.
    s = std::regex_replace(s, std::regex("\\[[0-9]+\\]  flag"), "[N]  flag");
    // Matches digits only, so "next -1" survives and a node without a successor can still be told
    // from one that has one, which reads "next N".
    s = std::regex_replace(s, std::regex("next [0-9]+"), "next N");
    return s;
}

TEST(QpcDumpWriter, IndentationRulesAndStatusLines)
{
    testing::internal::CaptureStderr();
    qpdump(0, "a\n");
    qpdump(2, "b\n");
    // Each level indents by three spaces, but the indentation is capped: level 50 would give 150
    // spaces and the expected text has 129, which is 43 levels.
    qpdump(50, "c\n");
    qpdump(1, "%s\n", "%d%n");   // a text is an argument, never a format
    dump_line('-');
    dump_line('=');
    // A character other than the two rule characters still draws a line of 48, made of asterisks.
    dump_line('x');
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "a\n      b\n" + std::string(129, ' ') + "c\n   %d%n\n" + std::string(48, '-') + "\n" +
                  std::string(48, '=') + "\n" + std::string(48, '*') + "\n");

    SqlQuery q{};
    q.qid = 12;
    q.status = SQL_PARSED;
    // With no trace bit set the status line is still written, only without the time stamp; bit
    // 0x20000 below adds it. regex_match has to cover the whole line, so a stray prefix fails the
    // first check.
    QP_DBG = 0;
    testing::internal::CaptureStderr();
    qpc_top_info("SqlParse", &q);
    std::string line = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(std::regex_match(line, std::regex(R"(\[SqlParse\] SqlId : 0x[0-9a-f]+ - QID : 12 - Status : 2\n)")))
        << line;
    QP_DBG = 0x20000;
    testing::internal::CaptureStderr();
    qpc_top_info("SqlExec", &q);
    line = testing::internal::GetCapturedStderr();
    QP_DBG = 0;
    EXPECT_TRUE(std::regex_match(
        line, std::regex(R"(Q:\d{4}-\d\d-\d\d\[\d\d:\d\d:\d\d\.\d{3}\]:\[SqlExec\] SqlId : 0x[0-9a-f]+ - QID : 12 - Status : 2\n)")))
        << line;
}

TEST(QpcDumpWriter, NamesAndColumnValues)
{
    // Codes here start at 1, so the name for a code sits at index code - 1. Codes 1 and 8 lie just
    // outside the known range 2 to 7 and check both edges.
    const char *group[] = {"Unknown QP function", "COUNT", "MIN", "MAX", "AVG", "SUM", "EXISTS", "Unknown QP function"};
    for (int code = 1; code <= 8; ++code) EXPECT_STREQ(qp_group_func(code), group[code - 1]) << code;
    // A different numbering from the one above, indexed by the code itself: 2 is MAX here but
    // COUNT there, so codes of the two kinds can't be exchanged. Code 8 is a gap inside the range.
    const char *dbv[] = {"Unknown QP function", "MIN", "MAX", "SUM(L)", "SUM(D)", "AVG(L)", "AVG(D)", "COUNT",
                         "Unknown QP function", "RowNr", "EXISTS", "Unknown QP function"};
    for (int code = 0; code <= 11; ++code) EXPECT_STREQ(dbv_group_func(code), dbv[code]) << code;
    const std::pair<int, const char *> ops[] = {{QP_ADD, "+"}, {QP_SUB, "-"},   {QP_MUL, "*"},
                                               {QP_DIV, "/"}, {QP_MOD, "\\"},  {QP_CAT, "&"},
                                               {QP_AND, "AND"}, {QP_SUBEXPR, "SUBEXPR"}, {QP_INDEX, "INDEXING"},
                                               {1, "Unknown operator"}};
    for (auto &[code, name] : ops) EXPECT_STREQ(get_sub_expr_operator(code), name) << code;

    // Only the kind is filled in and the rest stays zero, so the name has to come from the kind
    // alone.
    QpOperand s{};
    s.kind = QP_STRING;
    EXPECT_STREQ(type_of_operand(&s), "[STRING]");
    QpOperand l{};
    l.kind = QP_LONG;
    EXPECT_STREQ(type_of_operand(&l), "[NUMBER]");

    FILE *f = std::tmpfile();
    ASSERT_NE(f, nullptr);
    uint8_t b = 7;
    int16_t i = -3;
    int32_t n = 42;
    float fl = 1.5f;
    double d = 2.25;
    dump_one_col(f, DD_BYTE, &b, 1);
    dump_one_col(f, DD_INT, &i, 2);
    dump_one_col(f, DD_FLOAT, &fl, 4);
    dump_one_col(f, DD_DOUBLE, &d, 8);
    // The length argument bounds the text, not its terminator: 3 bytes of "abcdef" print as 'abc'.
    dump_one_col(f, DD_STRING, "abcdef", 3);
    dump_one_col(f, DD_LONG, &n, 4);
    // An unsupported type puts its message into the same output instead of a value; 13 is
    // DD_COMBINED.
    dump_one_col(f, DD_COMBINED, &n, 4);
    // A stream that was just written must be repositioned before it is read, and the reading has
    // to start at the first column.
    std::rewind(f);
    char buffer[256] = "";
    size_t got = std::fread(buffer, 1, sizeof buffer - 1, f);
    std::fclose(f);
    EXPECT_EQ(std::string(buffer, got), "  7    -3 1.5000 2.2500 'abc'      42 Illegal type 13 in put_extvar");
    testing::internal::CaptureStderr();
    // A null file sends the value to stderr. The enumeration is one byte and prints like DD_BYTE,
    // padded to three places.
    dump_one_col(nullptr, DD_ENUM, &b, 1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "  7 ");
}

TEST_F(QpcDump, APartBeforePlanning)
{
    // The literal '%s%n' would be mangled if the dump ever used query text as a format; the
    // Operand2 check below expects it unchanged. The query is only parsed, never executed.
    SqlQuery *q = parse("select nama, count(*) from tccom000 where numb = 1 or nama = '%s%n' group by nama order by nama");
    ASSERT_NE(q, nullptr) << qc_test::all_errors();
    testing::internal::CaptureStderr();
    qpc_dump_query(q->query, 0);
    std::string out = masked(testing::internal::GetCapturedStderr());
    EXPECT_NE(out.find("Select list of ADDR:\n   Name nama Col tccom000.nama [type 6 size 10] \n"), std::string::npos) << out;
    EXPECT_NE(out.find("COUNT() "), std::string::npos) << out;
    EXPECT_NE(out.find("Table list\n   tccom000 (dd: tccom000) flag "), std::string::npos) << out;
    EXPECT_NE(out.find("Where Expression\n   [N]  flag 0"), std::string::npos) << out;
    EXPECT_NE(out.find("Operand1: tccom000.numb"), std::string::npos) << out;
    EXPECT_NE(out.find("Operator: =\n"), std::string::npos) << out;
    // The number is dumped in quotes although the query wrote it without them.
    EXPECT_NE(out.find("Operand2: '1'\n"), std::string::npos) << out;
    EXPECT_NE(out.find("Operand2: '%s%n'\n"), std::string::npos) << out;
    EXPECT_NE(out.find("\n      OR (012)\n"), std::string::npos) << out;
    EXPECT_NE(out.find("Order By\n   ASC tccom000.nama\n"), std::string::npos) << out;
    EXPECT_NE(out.find("Group By\n   tccom000.nama\n"), std::string::npos) << out;
    EXPECT_EQ(out.back(), '\n');
}

// Compared as a whole after masking, so spacing counts and a comment placed inside the literal
// would become expected text. Each driver gets its own view: the first filters tccom000 by nama
// and puts out numb and nama, and the second takes that numb as its input column to find the
// matching tcoth000 rows. The table list shows the tables in the opposite order. Driver types are
// octal, 020 being SRV_DRIVER (16).
const char kTwoDriverTrace[] = R"(Query Distribution Plan (QID : N)
Query: select tccom000.nama, tcoth000.code from tccom000, tcoth000 where tccom000.numb = tcoth000.numb and tccom000.nama = :v
   Driver: dr_type 'oracle' specs 'a' (type 020 addr ADDR)
   Tables:
      tccom000 (DD: tccom000)
   Driver: dr_type 'informix' specs 'b' (type 020 addr ADDR)
   Tables:
      tcoth000 (DD: tcoth000)
Final dump:
Dump of Query - Id : N - Flag 010000
   Select list of ADDR:
      Name tccom000.nama Col tccom000.nama [type 6 size 10] Outcol: size 10 type 6
      Name tcoth000.code Col tcoth000.code [type 6 size 10] Outcol: size 10 type 6
   Table list
      tcoth000 (dd: tcoth000) flag 1005 cost 10
         Columns
            tcoth000.numb [key 1 mode 5 eq 0]
            tcoth000.code
      tccom000 (dd: tccom000) flag 1005 cost 6
         Columns
            tccom000.numb [key 1 mode 1 eq 1]
            tccom000.nama [key 1 mode 5 eq 0]
   Evaluation View
      Database View Id 0 Flag 02010 - Drivers:
         dr_type 'oracle' specs 'a' (type 020 addr ADDR)
      Database View - Tables:
         tccom000 (dd: tccom000) flag 1005 cost 6
      Database View - Expression:
         [N]  flag 031 cost 0 next_eval -1 next -1
            Operand1: tccom000.nama [key 1 mode 5 eq 0]
            Operator: =
            Operand2: Host var: 'v' = 'ab'
      Database View - Host Variables:
         Host var: 'v' = 'ab'
      Database View - Output Columns:
         tccom000.numb [key 1 mode 1 eq 1]
         tccom000.nama [key 1 mode 5 eq 0]
      Database View - RDS Out:
Dump Info on RDS:MalId N - Size 24 14 - Flag 34
Reduction at entry 0, total used 0 (row size 14, reduce size 24)
      Database View Id 0 Flag 02150 - Drivers:
         dr_type 'informix' specs 'b' (type 020 addr ADDR)
      Database View - Tables:
         tcoth000 (dd: tcoth000) flag 1005 cost 10
      Database View - Expression:
         [N]  flag 031 cost 10 next_eval -1 next N
            Operand1: tccom000.numb [key 1 mode 1 eq 1]
            Operator: =
            Operand2: tcoth000.numb [key 1 mode 5 eq 0]
      Database View - Input Columns:
         View Id 0 RdsIn 1 RdsOut 1
            Flag 0 RdsIdx 0 tccom000.numb [key 1 mode 1 eq 1]
      Database View - Output Columns:
         tcoth000.code
         InColumn
      Database View - RDS In:
Dump Info on RDS:MalId N - Size 8 8 - Flag 34
Reduction at entry 0, total used 0 (row size 8, reduce size 8)
      Database View - RDS Out:
Dump Info on RDS:MalId N - Size 24 14 - Flag 34
Reduction at entry 0, total used 0 (row size 14, reduce size 24)

Host variables:
   Host var: 'v' = 'ab'
)";

TEST_F(QpcDump, TwoDriverQueryUnderTheTrace)
{
    // The switch and the capture both start before the parse and last until after sql_exec, so
    // output from either step lands in the one compared text.
    QP_DBG = 0x10004;
    testing::internal::CaptureStderr();
    SqlQuery *q = parse("select tccom000.nama, tcoth000.code from tccom000, tcoth000 "
                        "where tccom000.numb = tcoth000.numb and tccom000.nama = :v");
    ASSERT_NE(q, nullptr);
    const char *text = "ab";
    // Type 6 is DD_STRING and 2 the length of "ab"; the value is passed as the address of the
    // pointer. Binding must come before sql_exec, because the dump prints the bound value as 'v' =
    // 'ab'.
    ASSERT_EQ(sql_bind_input(q, "v", 6, 2, &text), 0);
    sql_exec(q, 0);   // no database session: fails after the dumps
    std::string out = masked(testing::internal::GetCapturedStderr());
    QP_DBG = 0;
    EXPECT_EQ(out, kTwoDriverTrace);
}

}  // namespace
