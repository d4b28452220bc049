// UPDATE and DELETE queries of the real client against dbdrv_mem: every
// refusal of the parse and every value check of the execution comes before
// any request (no driver is even started).
#include <gtest/gtest.h>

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
    EXPECT_EQ(call_log().find("attach_server"), std::string::npos) << "no driver was asked: " << call_log();
}

}  // namespace
