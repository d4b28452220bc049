// The row class of the driver log as a site switches it on: a 4GL program
// compiled by the real vic runs headless in vshell against dbdrv_ifx over
// SQLite with DBSLOG and DBSLOG_NAME in the environment, and the test reads
// the lines the driver wrote under each row action: the key of a read by
// key, the row read or its error, the row answered by the request cache of
// a table with a refresh time, the row of an insert and the error of one
// that fails.
#include <gtest/gtest.h>

#include <cstring>
#include <sstream>
#include <string>

#include "tests/dbapp/dbapp_fixture.h"
#include "tests/support/db_root.h"

namespace {

const char *rows_program = R"(
table ttsrow000
long r, i
function main()
{
  tsrow000.numb = 2
  r = db.eq(ttsrow000)
  vsh.mesg$(sprintf$("eq %d %d", r, tsrow000.qnty))
  tsrow000.numb = 9
  r = db.eq(ttsrow000)
  vsh.mesg$(sprintf$("missing %d", r))
  for i = 1 to 2
    r = db.first(ttsrow000)
    vsh.mesg$(sprintf$("first %d %d", r, tsrow000.qnty))
  endfor
  tsrow000.numb = 5
  tsrow000.qnty = 50
  r = db.insert(ttsrow000)
  vsh.mesg$(sprintf$("insert %d", r))
  r = commit.transaction()
  tsrow000.numb = 1
  tsrow000.qnty = 11
  r = db.insert(ttsrow000, 0, 16)
  r = commit.transaction()
  vsh.mesg$(sprintf$("duplicate %d", r))
  exit()
}
)";

// The lines the row printers write: the key, the caption, the column and
// element lines and the error line. Other writers' lines under the same
// headers are left out, and so is what they append to a column line.
bool printer_line(const std::string &line)
{
    for (const char *start : {"Key values index ", "Col  ", "   [", "Output row: ", "From cache: ", "Row : ", "Error "})
        if (line.compare(0, std::strlen(start), start) == 0)
            return true;
    return false;
}

// The row actions on the rows table in the log, each with its printers' lines.
std::string actions(const std::string &text)
{
    std::string out;
    const std::string dashes = "--------- ", tail = " on tsrow000100 ------------\n";
    for (size_t at = text.find(dashes); at != std::string::npos;) {
        size_t name_end = text.find(tail, at);
        if (name_end == std::string::npos)
            break;
        out += "[" + text.substr(at + dashes.size(), name_end - at - dashes.size()) + "]\n";
        size_t body = name_end + tail.size();
        size_t next = text.find("\n\n<", body);
        std::istringstream lines(text.substr(body, next == std::string::npos ? std::string::npos : next - body));
        for (std::string line; std::getline(lines, line);) {
            if (!printer_line(line))
                continue;
            if (line.compare(0, 5, "Col  ") == 0 || line.compare(0, 4, "   [") == 0)
                line.erase(line.rfind('>') + 1);
            out += line + "\n";
        }
        at = next == std::string::npos ? next : text.find(dashes, next);
    }
    return out;
}

class DbAppRowLog : public ::testing::Test {
protected:
    vse_test::DbRoot db;
    void SetUp() override
    {
        ASSERT_TRUE(db.ok()) << db.setup_error();
        ASSERT_TRUE(dbapp::rows_table(db, "(1, 10), (2, 20), (3, 30)"));
        // A refresh time: the table's request cache keeps answers for a minute.
        db.root().write("lib/informix/inf_driver_param", "tsrow000:*:T:::60:\n");
        ASSERT_TRUE(dbapp::compiled(db, "rows", rows_program));
    }
    std::string run(const std::string &dbslog)
    {
        auto r = dbapp::run(db, "rows", {{"DBSLOG", dbslog}, {"DBSLOG_NAME", db.root().path("log/dbs_row.log")}});
        EXPECT_EQ(r.result.status, 0) << r.result.err << r.log;
        EXPECT_EQ(r.messages, "eq 0 20\nmissing 111\nfirst 0 10\nfirst 0 10\ninsert 0\nduplicate 0\n") << r.log;
        return db.root().read("log/dbs_row.log");
    }
};

TEST_F(DbAppRowLog, RowActionsPrintTheirKeyAndRows)
{
    std::string text = run("010");
    const std::string key = "Key values index 1, idxopt 0:\nCol  t_numb     : long    : ";
    const std::string row1 = "Col  t_numb     : long    : <1>\nCol  t_qnty     : long    : <10>\n";
    const std::string row2 = "Col  t_numb     : long    : <2>\nCol  t_qnty     : long    : <20>\n";
    const std::string row3 = "Col  t_numb     : long    : <3>\nCol  t_qnty     : long    : <30>\n";
    EXPECT_EQ(actions(text),
              // A read by key: its key, then the row read or the error.
              "[R_EQUAL]\n" + key + "<2>\nOutput row: \n" + row2 +
              "[R_EQUAL]\n" + key + "<9>\nError 111 NOREC.\n"
              // The first db.first asks the database, the second is answered by the cache.
              "[R_GTEQ]\n" + key + "<-2147483648>\nOutput row: \n" + row1 +
              "[R_NEXT]\nOutput row: \n" + row2 + "[R_NEXT]\nOutput row: \n" + row3 +
              "[R_GTEQ]\n" + key + "<-2147483648>\nFrom cache: \n" + row1 +
              "[R_NEXT]\nFrom cache: \n" + row2 + "[R_NEXT]\nFrom cache: \n" + row3 +
              // An insert: its key and the row it writes; a duplicate's error.
              "[R_INS]\n" + key + "<5>\nRow : \nCol  t_numb     : long    : <5>\nCol  t_qnty     : long    : <50>\n"
              "[R_INS]\n" + key + "<1>\nRow : \nCol  t_numb     : long    : <1>\nCol  t_qnty     : long    : <11>\n"
              "Error 100 DUPL.\n")
        << text;
}

TEST_F(DbAppRowLog, NothingWithTheRowClassOff)
{
    std::string text = run("020");
    EXPECT_NE(text.find("LOG TABLE INFO"), std::string::npos) << text;
    for (const char *line : {"R_EQUAL", "Key values", "Col  ", "Output row", "From cache", "Row : ", "Error "})
        EXPECT_EQ(text.find(line), std::string::npos) << line << "\n" << text;
}

}  // namespace
