// The query trace of a two-driver query through the real client over two
// test drivers: with XQ_SQL_TRACE 0200004 the execution writes the
// distribution plan (one view per driver with its tables) and the final
// dump of the query (select list, tables, the evaluation view with both
// database views, their conditions, input and output columns and result
// sets), and the query still delivers its rows. Addresses and allocation
// ids are masked.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <regex>
#include <string>

#include "lib/dbc/dbc.h"
#include "lib/dbc/dbc_client.h"
#include "lib/dbc/dbc_cursor.h"
#include "lib/dbc/dbc_session.h"
#include "lib/qp/qp.h"
#include "tests/dbdrv_mem/tests/mem_client_fixture.h"

namespace {

using namespace mem_client;

// The only target of the query's output: create_var gives out its address as the handle, put_value
// fills it during a fetch, and the test body reads it afterwards. It holds the column's raw bytes,
// not printable text.
std::string code_value;
// Every name gets the same handle, so a query run with these callbacks can use just one host
// variable.
void *create_var(const char *, int, void **table, int *size, int)
{
    if (table) *table = nullptr;
    if (size) *size = 0;
    return &code_value;
}
// The length is passed on explicitly because the bytes are binary: the integer 10 arrives as 0, 0,
// 0, 10, and a copy that stopped at a zero byte would be empty.
void put_value(void *handle, const void *data, int, int length, const int *)
{
    static_cast<std::string *>(handle)->assign(static_cast<const char *>(data), static_cast<size_t>(length));
}

struct QueryDump : Fixture {
    void add_tables() override
    {
        root.write("XQ7.2/dtcoth/dtcoth000", "F\n:NAME:tcoth000.code\n:DOMA:tcnumb\nF\n:NAME:tcoth000.numb\n"
                                             ":DOMA:tcnumb\nI\n:IDNO:001\n:ACTI:1\n:KEYF:tcoth000.code    \n");
    }
    void SetUp() override
    {
        Fixture::SetUp();
        // Written after the base SetUp, so this map is the one left in place. It sends the two
        // tables to different drivers, which is what splits the query into two database views.
        root.write("lib/tabledef6.2", "tccom000::oracle(a)\ntcoth000::informix(b)\n*::oracle(x)\n");
    }
};

// Looks up the table's definition and opens a session on the first server listed for it. The
// result is nullptr if the lookup fails, the list is empty or no session is given.
DbSession *session_of(const char *table, int id)
{
    DbServerList list{};
    if (client_get_tabledef(table, 1, &list) != 0 || !list.count) return nullptr;
    DbSession *s = nullptr;
    DbServer *srv = nullptr;
    return vdb_sql_get_server(list.link[0], id, &s, &srv, 0) == 0 ? s : nullptr;
}

// tccom000 1 "one" and tcoth000 (10, 1) in company 1, committed.
int fill(int id)
{
    DdTable *com = ddtable("tccom000");
    DdTable *oth = ddtable("tcoth000");
    // Numbers from 61 keep these checks apart from those of the test body, which start at 1.
    CHILD_CHECK(61, com && oth);
    DbSession *sc = session_of("tccom000", id);
    DbSession *so = session_of("tcoth000", id);
    // With both tables on one server there would be no two-driver plan to trace.
    CHILD_CHECK(62, sc && so && sc->server != so->server);
    DbDriverCursor cc{sc, com, 1, 0, nullptr, nullptr, nullptr};
    DbDriverCursor co{so, oth, 1, 0, nullptr, nullptr, nullptr};
    int arg = 0;
    CHILD_CHECK(63, vdb_do_exec_table(&cc, 4, &arg) == 0 && vdb_do_exec_table(&co, 4, &arg) == 0);
    std::string row = row_of(com, 1, "one");
    CHILD_CHECK(64, vdb_do_exec_row(&cc, DBC_UPD_INSERT, reinterpret_cast<const unsigned char *>(row.data()), 0, 0) == 0);
    // Two four-byte integers, high byte first, in a zeroed record: byte 3 makes code 10 and byte 7
    // makes numb 1. That numb equals the key of the tccom000 row, so the join finds exactly this
    // pair.
    std::string other(oth->int_len, '\0');
    other[3] = 10;
    other[7] = 1;
    CHILD_CHECK(65, vdb_do_exec_row(&co, DBC_UPD_INSERT, reinterpret_cast<const unsigned char *>(other.data()), 0, 0) == 0);
    // Pending inserts are flushed before the commits, and each session needs its own commit.
    CHILD_CHECK(66, flush_updates(sc) == 0 && flush_updates(so) == 0);
    CHILD_CHECK(67, vdb_do_exec_db(sc, DB_COMMIT_TRANS) == 0 && vdb_do_exec_db(so, DB_COMMIT_TRANS) == 0);
    return 0;
}

// Only values that vary between runs are replaced; sizes, flags and costs stay and are compared.
// "MalId 57 - Size 11 4" becomes "MalId N - Size 11 4".
std::string masked(std::string s)
{
    s = std::regex_replace(s, std::regex("0x[0-9a-f]+"), "ADDR");
    s = std::regex_replace(s, std::regex("MalId [0-9]+"), "MalId N");
    s = std::regex_replace(s, std::regex("Dump of Query - Id : [0-9]+"), "Dump of Query - Id : N");
    return s;
}

// Compared byte for byte, blanks included. QID is not masked, so the traced query must be number 1
// in its process. The first view filters on text and puts out tccom000.numb; the second takes that
// as its input column to search tcoth000.
const char kDump[] = R"(Query Distribution Plan (QID : 1)
Query: select code:nc from tccom000, tcoth000 where tcoth000.numb = tccom000.numb and tccom000.text = 'one'
   Driver: dr_type 'oracle' specs 'a' (type 020 addr ADDR)
   Tables:
      tccom000 (DD: tccom000)
   Driver: dr_type 'informix' specs 'b' (type 020 addr ADDR)
   Tables:
      tcoth000 (DD: tcoth000)
Final dump:
Dump of Query - Id : N - Flag 010000
   Select list of ADDR:
      Name code Col tcoth000.code [type 3 size 4] Extern nc Outcol: size 4 type 3
   Table list
      tcoth000 (dd: tcoth000) flag 1005 cost 10
         Columns
            tcoth000.numb [key 1 mode 5 eq 0]
            tcoth000.code
      tccom000 (dd: tccom000) flag 1004 cost 6
         Columns
            tccom000.text [key 1 mode 5 eq 0]
            tccom000.numb [key 1 mode 1 eq 1]
   Evaluation View
      Database View Id 0 Flag 02010 - Drivers:
         dr_type 'oracle' specs 'a' (type 020 addr ADDR)
      Database View - Tables:
         tccom000 (dd: tccom000) flag 1004 cost 6
      Database View - Expression:
         [2]  flag 031 cost 0 next_eval -1 next -1
            Operand1: tccom000.text [key 1 mode 5 eq 0]
            Operator: =
            Operand2: 'one'
      Database View - Output Columns:
         tccom000.numb [key 1 mode 1 eq 1]
      Database View - RDS Out:
Dump Info on RDS:MalId N - Size 11 4 - Flag 34
Reduction at entry 0, total used 0 (row size 4, reduce size 11)
      Database View Id 0 Flag 02150 - Drivers:
         dr_type 'informix' specs 'b' (type 020 addr ADDR)
      Database View - Tables:
         tcoth000 (dd: tcoth000) flag 1005 cost 10
      Database View - Expression:
         [1]  flag 031 cost 10 next_eval -1 next 2
            Operand1: tcoth000.numb [key 1 mode 5 eq 0]
            Operator: =
            Operand2: tccom000.numb [key 1 mode 1 eq 1]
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
Dump Info on RDS:MalId N - Size 18 8 - Flag 34
Reduction at entry 0, total used 0 (row size 8, reduce size 18)

Host variables:
)";

TEST_F(QueryDump, TheTraceOfATwoDriverQuery)
{
    const std::string trace = root.path("tmp/trace");
    int rc = in_child([&] {
        sql_init_func(SQL_CRT_EXTVAR, reinterpret_cast<SqlCallback>(create_var));
        sql_init_func(SQL_PUT_EXTVAR, reinterpret_cast<SqlCallback>(put_value));
        int id = vdb_start_session("dump");
        // Filling comes before the redirection and the trace setting, so the inserts leave nothing
        // in the trace file.
        CHILD_CHECK(1, id > 0 && fill(id) == 0);
        CHILD_CHECK(2, std::freopen(trace.c_str(), "w", stderr) != nullptr);
        // The variable must be set before init_qpc_debug, which turns the tracing on.
        setenv("XQ_SQL_TRACE", "0200004", 1);
        init_qpc_debug();
        SqlQuery *q = sql_parse("select code:nc from tccom000, tcoth000 where tcoth000.numb = tccom000.numb "
                                "and tccom000.text = 'one'",
                                id, 0);
        CHILD_CHECK(3, q != nullptr);
        CHILD_CHECK(4, sql_exec(q, 1) == 0);
        // Checked inside the child, since its code_value is not shared with the parent.
        CHILD_CHECK(5, sql_fetch(q) == 0 && code_value.size() == 4 && code_value[3] == 10);
        // The join has one row, so the second fetch must fail with 110, the end of the rows.
        CHILD_CHECK(6, sql_fetch(q) != 0 && vdb_errno == 110);
        sql_close(q);
        std::fflush(stderr);
        return 0;
    });
    ASSERT_EQ(rc, 0) << messages() << root.read("tmp/trace");
    std::string out = masked(root.read("tmp/trace"));
    size_t a = out.find("Query Distribution Plan");
    size_t b = out.find("Host variables:\n");
    ASSERT_NE(a, std::string::npos) << out;
    ASSERT_NE(b, std::string::npos) << out;
    // Searching backwards from the plan and expecting position 0 means that the trace must begin
    // with this line.
    EXPECT_EQ(out.rfind("Tracing on: XQ_SQL_TRACE = 0200004\n", a), 0u) << out;
    // The slice runs from the plan through the "Host variables:" line; what follows it is not
    // compared.
    EXPECT_EQ(out.substr(a, b + std::strlen("Host variables:\n") - a), kDump) << out;
}

}  // namespace
