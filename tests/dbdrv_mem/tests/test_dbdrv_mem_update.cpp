// UPDATE and DELETE queries of the real client against dbdrv_mem: every
// refusal of the parse and every value check of the execution comes before
// any request (no driver is even started); values that fit, and unchecked
// values, reach the driver; the update view travels with its definition
// once, the driver's missing dictionary is sent and the request repeated,
// and a second execution sends no definition again, only changed values;
// the transaction's buffered rows reach the driver before each execution;
// the Level-1 driver refuses the statement itself.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "lib/qp/qp.h"
#include "tests/dbdrv_mem/tests/mem_client_fixture.h"

namespace {

using namespace mem_client;

struct MemUpdate : Fixture {
    // A table with a column of every storage form and a checked range, and
    // a parent with a child that refers to it.
    void add_tables() override
    {
        root.write("XQ7.2/dtc.pd/dtc.pd", "D\n:NAME:tcnumb\n:TYPE:l\nD\n:NAME:tctext\n:TYPE:s\n:CLEN:20\n"
                                          "D\n:NAME:tcbyte\n:TYPE:b\nD\n:NAME:tcshor\n:TYPE:i\n"
                                          "D\n:NAME:tcflot\n:TYPE:f\nD\n:NAME:tcdoub\n:TYPE:d\n"
                                          "D\n:NAME:tcrang\n:TYPE:l\n:RANG:$$ < 100\n"
                                          "D\n:NAME:tccode\n:TYPE:s\n:CLEN:3\n");
        const std::string u = "tcupd000";
        root.write("XQ7.2/dtcupd/dtcupd000", col(u, "numb", "tcnumb") + col(u, "bval", "tcbyte") +
                                                 col(u, "ival", "tcshor") + col(u, "fval", "tcflot") +
                                                 col(u, "dval", "tcdoub") + col(u, "rval", "tcrang") +
                                                 col(u, "code", "tccode") + key(u + ".numb"));
        root.write("XQ7.2/dtcpar/dtcpar000",
                   col("tcpar000", "numb", "tcnumb") + key("tcpar000.numb") + "R\n:REFT:" + nm("tcchd000.comp") + "0\n");
        root.write("XQ7.2/dtcchd/dtcchd000", col("tcchd000", "numb", "tcnumb") +
                                                 col("tcchd000", "comp", "tcnumb", ":REFE:tcpar000\n:REFM:0\n") +
                                                 key("tcchd000.numb"));
    }
    static std::string nm(const std::string &n) { return n + std::string(17 - n.size(), ' '); }
    static std::string col(const std::string &t, const std::string &c, const std::string &domain,
                           const std::string &extra = "")
    {
        return "F\n:NAME:" + t + "." + c + "\n:DOMA:" + domain + "\n" + extra;
    }
    static std::string key(const std::string &column) { return "I\n:IDNO:001\n:ACTI:1\n:KEYF:" + nm(column) + "\n"; }
};

void record_error(int, const char *text) { capture((std::string("error: ") + text).c_str()); }

// Executes a statement and writes "rc errno text" into the messages.
void run_and_record(const char *text, int transaction)
{
    SqlQuery *q = sql_parse(text, transaction, 0);
    if (!q) {
        capture(("parse " + std::to_string(vdb_errno)).c_str());
        return;
    }
    int rc = sql_exec(q, 1);
    int number = 0;
    const char *message = "";
    sql_get_error(q, &number, &message);
    capture(("exec " + std::to_string(rc) + " " + std::to_string(number) + " " + message).c_str());
    sql_close(q);
}

struct RefusalCase {
    const char *statement;
    const char *error;      // reported through the error callback
    const char *outcome;    // "parse <vdb_errno>" or "exec <rc> <error number> <error text>"
};
const RefusalCase refusal_cases[] = {
    {"update tcupd000 set numb = 2 where numb = 1", "Updates on primary key are not allowed.", "parse 301"},
    {"update tcchd000 set comp = 5", "Updates on foreign keys are not supported yet.", "parse 301"},
    {"delete from tcpar000 where numb = 1", "Deletes on referenced tables are not supported yet.", "parse 301"},
    {"delete from tcchd000", "Deletes of foreign keys are not supported yet.", "parse 301"},
    {"update tcupd000 set bval = 128 where numb = 1", "Value too large for column tcupd000.bval",
     "exec -1 205 Value too large for column tcupd000.bval"},
    {"update tcupd000 set bval = -1", "Value too small for column tcupd000.bval",
     "exec -1 205 Value too small for column tcupd000.bval"},
    {"update tcupd000 set ival = -32769", "Value too small for column tcupd000.ival",
     "exec -1 205 Value too small for column tcupd000.ival"},
    // The first value of the SET list that does not fit is the one named.
    {"update tcupd000 set ival = 32767.5, bval = 1, code = 'abcd'", "Value too large for column tcupd000.ival",
     "exec -1 205 Value too large for column tcupd000.ival"},
    {"update tcupd000 set code = 'abcd'", "Value too large for column tcupd000.code",
     "exec -1 205 Value too large for column tcupd000.code"},
    {"update tcupd000 set fval = 1.0e32", "Value too large for column tcupd000.fval",
     "exec -1 205 Value too large for column tcupd000.fval"},
    {"update tcupd000 set rval = 150", "Value not in range", "exec -1 205 Value not in range"},
};

TEST_F(MemUpdate, RefusalsAndValueChecksComeBeforeAnyRequest)
{
    int rc = in_child([] {
        sql_init_func(SQL_FUNC_ERROR, reinterpret_cast<SqlCallback>(record_error));
        user_info.domaincheck = 1;
        int id = vdb_start_session("mem");
        for (const RefusalCase &c : refusal_cases) {
            capture((std::string("---- ") + c.statement).c_str());
            run_and_record(c.statement, id);
        }
        capture("---- end");
        return 0;
    });
    ASSERT_EQ(rc, 0) << messages();
    std::string m = messages();
    for (const RefusalCase &c : refusal_cases) {
        size_t at = m.find(std::string("---- ") + c.statement + "\n");
        ASSERT_NE(at, std::string::npos) << c.statement << "\n" << m;
        at = m.find('\n', at) + 1;
        std::string block = m.substr(at, m.find("---- ", at) - at);
        EXPECT_NE(block.find(std::string("error: ") + c.error + "\n"), std::string::npos) << c.statement << "\n" << block;
        EXPECT_NE(block.find(std::string(c.outcome) + "\n"), std::string::npos) << c.statement << "\n" << block;
    }
    // The domain check logs what failed.
    EXPECT_NE(m.find("tcupd000.rval not according to RANG (value 150)"), std::string::npos) << m;
    EXPECT_EQ(call_log().find("attach_server"), std::string::npos) << "no driver was asked: " << call_log();
}

TEST_F(MemUpdate, ValuesThatFitUncheckedValuesAndUnreferencedKeysReachTheDriver)
{
    int rc = in_child([] {
        sql_init_func(SQL_FUNC_ERROR, reinterpret_cast<SqlCallback>(record_error));
        int id = vdb_start_session("mem");
        user_info.domaincheck = 1;
        capture("fit");
        run_and_record("update tcupd000 set bval = 127, ival = -32768, code = 'abc', rval = 99, dval = 12345.5, "
                       "fval = -9.0e31 where numb = 1",
                       id);
        // With the checks off the driver decides.
        user_info.domaincheck = 0;
        capture("unchecked");
        run_and_record("update tcupd000 set bval = 128", id);
        // With references switched off a foreign-key column may be updated.
        vdb_disable_references();
        capture("unreferenced");
        run_and_record("update tcchd000 set comp = 5", id);
        return 0;
    });
    ASSERT_EQ(rc, 0) << messages();
    std::string m = messages();
    const std::string refused = "exec -1 215 Update queries handled by driver are not supported";
    size_t fit = m.find("fit\n"), unchecked = m.find("unchecked\n");
    ASSERT_NE(fit, std::string::npos) << m;
    ASSERT_NE(unchecked, std::string::npos) << m;
    EXPECT_NE(m.find(refused, fit), std::string::npos) << m;
    EXPECT_NE(m.find(refused, unchecked), std::string::npos) << m;
    size_t unreferenced = m.find("unreferenced\n");
    ASSERT_NE(unreferenced, std::string::npos) << m;
    EXPECT_NE(m.find(refused, unreferenced), std::string::npos) << m;
    EXPECT_EQ(m.find("foreign keys"), std::string::npos) << m;
    EXPECT_EQ(m.find("Value "), std::string::npos) << m;
}

// The stream trace of the client, switch 0x4000, into a file of the root.
struct TraceToFile {
    int saved = -1;
    explicit TraceToFile(const std::string &path)
    {
        std::fflush(stderr);
        saved = dup(2);
        int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
        dup2(fd, 2);
        close(fd);
        QP_DBG = 0x4000;
    }
    ~TraceToFile()
    {
        QP_DBG = 0;
        std::fflush(stderr);
        dup2(saved, 2);
        close(saved);
    }
};

TEST_F(MemUpdate, TheUpdateViewIsDefinedOnceAndExecutedAgain)
{
    const std::string trace = root.path("tmp/trace");
    int rc = in_child([trace] {
        sql_init_func(SQL_FUNC_ERROR, reinterpret_cast<SqlCallback>(record_error));
        int id = vdb_start_session("mem");
        SqlQuery *q = sql_parse("delete from tccom000 where numb = :n", id, 0);
        if (!q) return 1;
        int32_t n = 3;
        if (sql_bind_input(q, "n", 3, 4, &n) != 0) return 2;
        int32_t first_qid = 0;
        DatabaseView *view = nullptr;
        {
            TraceToFile t(trace);
            std::fprintf(stderr, "\n==== first\n");
            run_and_record("update tccom000 set text = 'x' where numb = 1", id);
            std::fprintf(stderr, "\n==== second\n");
            if (sql_exec(q, 1) != -1) return 3;
            view = q->db_views;
            first_qid = view ? view->server_qid : 0;
            std::fprintf(stderr, "\n==== third\n");
            n = 4;
            if (sql_bind_input(q, "n", 3, 4, &n) != 0) return 4;
            sql_exec(q, 1);
        }
        int number = 0;
        const char *text = "";
        sql_get_error(q, &number, &text);
        if (!view || q->db_views != view || view->server_qid != first_qid || first_qid == 0) return 5;
        if (view->flags & VIEW_DELETE) capture("delete view");
        if (!view->tables || !view->tables[0] || view->tables[1] || !view->where || !view->where[0]) return 6;
        sql_close(q);
        return 0;
    });
    ASSERT_EQ(rc, 0) << messages() << root.read("tmp/trace");
    std::string m = messages();
    EXPECT_NE(m.find("exec -1 215 Update queries handled by driver are not supported"), std::string::npos) << m;
    EXPECT_NE(m.find("delete view"), std::string::npos) << m;
    std::string t = root.read("tmp/trace");
    size_t second = t.find("==== second"), third = t.find("==== third");
    ASSERT_NE(second, std::string::npos) << t;
    ASSERT_NE(third, std::string::npos) << t;
    std::string update = t.substr(0, second), first = t.substr(second, third - second), again = t.substr(third);
    // The update: its definition with the SET list, then the execute order.
    EXPECT_NE(update.find("(t213)DBV_SEND_UPD_STATEMENT"), std::string::npos) << update;
    EXPECT_NE(update.find("(t184)DBV_UPDATE_SPEC (bu2)1 (s)text \n(t33)QpString (s)x"), std::string::npos)
        << update;
    EXPECT_NE(update.find("(t214)DBV_SEND_EXEC"), std::string::npos) << update;
    // The driver does not know the table yet: its dictionary goes, and the
    // request is repeated with the execute order alone.
    size_t missing = update.find("(T220)DBV_RCV_DD_MISSING (Bu4)1 (M10)tccom000");
    ASSERT_NE(missing, std::string::npos) << update;
    EXPECT_EQ(update.find("(t213)", missing), std::string::npos) << update;
    EXPECT_NE(update.find("(t214)DBV_SEND_EXEC", missing), std::string::npos) << update;
    EXPECT_NE(update.find("(T229)DBV_RCV_ERROR (Bu4)215 (S)Update queries handled by driver are not supported", missing),
              std::string::npos)
        << update;
    // The delete: the definition once, the company and the host variable.
    EXPECT_NE(first.find("(t212)DBV_SEND_DEL_STATEMENT"), std::string::npos) << first;
    EXPECT_NE(first.find("(t207)DBV_SEND_COMPNR (bu2)1"), std::string::npos) << first;
    EXPECT_NE(first.find("(t201)DBV_SEND_HVARS (bu1)1 (bu1)0 \n(t34)QpLong (bu4)3"), std::string::npos) << first;
    EXPECT_NE(first.find("(t214)DBV_SEND_EXEC"), std::string::npos) << first;
    // Executed again: no definition, no company, only the changed value.
    EXPECT_EQ(again.find("(t212)"), std::string::npos) << again;
    EXPECT_EQ(again.find("(t207)"), std::string::npos) << again;
    EXPECT_NE(again.find("(t201)DBV_SEND_HVARS (bu1)1 (bu1)0 \n(t34)QpLong (bu4)4"), std::string::npos) << again;
    EXPECT_NE(again.find("(t214)DBV_SEND_EXEC"), std::string::npos) << again;
    // The driver asked for the dictionary once; the client sent it.
    EXPECT_EQ(count("handle_ddinfo tccom000 compnr 001"), 1u) << call_log();
}

TEST_F(MemUpdate, BufferedRowsReachTheDriverBeforeEachExecution)
{
    const std::string calls_path = calls;
    int rc = in_child([calls_path] {
        int id = vdb_start_session("mem");
        DbSession *s = session_for("tccom000", 1, id);
        DdTable *t = ddtable("tccom000");
        if (!s || !t) return 1;
        DbDriverCursor c{s, t, 1, 0, nullptr, nullptr, nullptr};
        int arg = 0;
        if (vdb_do_exec_table(&c, 4, &arg) != 0) return 2;
        auto inserts = [&calls_path] {
            std::FILE *f = std::fopen(calls_path.c_str(), "r");
            if (!f) return -1;
            int n = 0;
            char line[512];
            while (std::fgets(line, sizeof line, f))
                if (std::strstr(line, "exec_row ttccom000001 action 22")) ++n;
            std::fclose(f);
            return n;
        };
        SqlQuery *q = sql_parse("delete from tccom000 where numb = 9", id, 0);
        if (!q) return 3;
        for (int k = 1; k <= 2; ++k) {
            std::string row = row_of(t, k, "buffered");
            if (vdb_do_exec_row(&c, DBC_UPD_INSERT, reinterpret_cast<const unsigned char *>(row.data()), 0, 0) != 0)
                return 4;
            if (inserts() != k - 1) return 5;   // still buffered
            sql_exec(q, 1);
            if (inserts() != k) return 6;
        }
        sql_close(q);
        return 0;
    });
    EXPECT_EQ(rc, 0) << messages() << call_log();
}

}  // namespace
