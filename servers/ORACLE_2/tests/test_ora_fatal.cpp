// The rows of a failed fetch as the driver reports them: the outputs with
// an error code added to the current message, the whole row in the driver
// log under "Row fetched after error" (DBMS class only), and the fatal SQL
// log when its default file cannot be written.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "lib/al_1/env.h"
#include "lib/al_1/log.h"
#include "lib/dbs/dbs.h"
#include "lib/dbs/dbs_log.h"
#include "lib/dbs/dbs_mesg.h"
#include "servers/ORACLE_2/ora.h"
#include "servers/ORACLE_2/ora_cursor.h"
#include "tests/support/vse_root.h"

namespace {

// One output of rows rows of the column's DBMS size.
OraHostVar output(const char *name, int type, int size, int rows)
{
    OraHostVar v;
    std::snprintf(v.column.name, sizeof v.column.name, "%s", name);
    v.column.type = static_cast<uint8_t>(type);
    v.column.size = v.column.dbms_length = static_cast<uint16_t>(size);
    v.element = size;
    v.data.assign(static_cast<size_t>(size * rows), ' ');
    v.indicators.assign(static_cast<size_t>(rows), 0);
    v.rcodes.assign(static_cast<size_t>(rows), 0);
    return v;
}

struct OraFatal : ::testing::Test {
    vse_test::VseRoot root;
    std::string log_name;

    void SetUp() override
    {
        set_vse(root.root().c_str());
        log_set_progname("ora_fatal", LOG_DEST_FILE);
        log_name = root.path("log/dbs.ora.log");
        static_server.dbslog_name = log_name.data();
        dbs_server = &static_server;
        ASSERT_EQ(dbs_open_log(), 0);
        ora_error_reset_for_tests();
        unsetenv("ORA_DUMP_SQL");
        dbs_errno = 0;
    }
    void TearDown() override
    {
        if (log_info.length >= 0)
            dbs_flush_message(__FILE__, __LINE__);
        dbs_exit_logging();
        static_server.dbslog_name = nullptr;
        dbs_server = nullptr;
    }
    std::string driver_log() { return root.exists("log/dbs.ora.log") ? root.read("log/dbs.ora.log") : ""; }
};

// Row 1 of three outputs: a long, a truncated string (1406) and a NULL
// (1405, no error); the message holds only the error, with its row.
TEST_F(OraFatal, RowFetchedAfterError)
{
    std::vector<OraHostVar> vars = {output("numb", DBS_T_LONG, 4, 2), output("text", DBS_T_STRING, 4, 2),
                                    output("qnty", DBS_T_LONG, 4, 2)};
    int32_t seven = 7;
    std::memcpy(vars[0].data.data() + 4, &seven, 4);
    std::memcpy(vars[1].data.data() + 4, "abcd", 4);
    vars[1].rcodes[1] = 1406;
    vars[2].indicators[1] = -1;
    vars[2].rcodes[1] = 1405;

    for (int32_t level : {0, int32_t{DBSLOG_DBMS}}) {
        SCOPED_TRACE(level);
        log_level = level;
        root.write("log/dbs.ora.log", "");
        dbs_new_message(__FILE__, __LINE__, "Fetch");
        ora_log_fatal_output(vars, 1);
        EXPECT_EQ(std::string(dbs_message_text()), "\nBind nr 2 [1]: text       : string  : [Error ORA-1406]")
            << dbs_message_text();
        dbs_flush_message(__FILE__, __LINE__);
        std::string log = driver_log();
        if (level == 0) {
            EXPECT_EQ(log.find("Row fetched after error"), std::string::npos) << log;
            continue;
        }
        EXPECT_NE(log.find("\n----- Row fetched after error ----"
                           "\nBind nr 1 : numb       : long    : <7>"
                           "\nBind nr 2 : text       : string  : [Error ORA-1406]"
                           "\nBind nr 3 : qnty       : long    : [NULL]"),
                  std::string::npos)
            << log;
    }
    log_level = 0;
}

// Without a log folder the default file cannot be made: the message says
// so, nothing else is written, and the process goes on.
TEST_F(OraFatal, DefaultFileThatCannotBeOpened)
{
    std::string elsewhere = root.path("tmp/none");
    set_vse(elsewhere.c_str());
    dbs_new_message(__FILE__, __LINE__, "Oracle Error");
    log_fatal_sql_statement("select 1 from dual");
    std::string message = dbs_message_text();
    dbs_flush_message(__FILE__, __LINE__);
    set_vse(root.root().c_str());
    EXPECT_NE(message.find("\nWarning: error 2 during open file '" + elsewhere + "/log/log.ora.sql'."
                           "\nCould not dump SQL statement."),
              std::string::npos)
        << message;
    EXPECT_EQ(message.find("See fatal SQL statement"), std::string::npos) << message;
    struct stat st;
    EXPECT_NE(stat(elsewhere.c_str(), &st), 0) << "nothing made on the way";
}

// The record's lines in order, the date in its layout.
TEST_F(OraFatal, RecordLayout)
{
    log_fatal_sql_statement("select 2\nfrom dual");
    std::string text = root.read("log/log.ora.sql");
    const std::string head = "\n------ Log Fatal SQL Statement -----\nUser\t: ";
    ASSERT_EQ(text.compare(0, head.size(), head), 0) << text;
    size_t date = text.find("\nDate\t: ");
    ASSERT_NE(date, std::string::npos) << text;
    std::string stamp = text.substr(date + 8, 20);
    int y, mo, d, h, mi, s;
    char tail = 0;
    ASSERT_EQ(std::sscanf(stamp.c_str(), "%4d-%2d-%2d[%2d:%2d:%2d%c", &y, &mo, &d, &h, &mi, &s, &tail), 7) << stamp;
    EXPECT_EQ(tail, ']');
    EXPECT_TRUE(mo >= 1 && mo <= 12) << stamp;
    EXPECT_EQ(text.substr(date + 8 + 20), "\nSQL\t:\nselect 2\nfrom dual\n------ End of Log Message -----");
    EXPECT_NE(text.find("(pid " + std::to_string(getpid()) + ")\nDate"), std::string::npos) << text;
}

}  // namespace
