// What the dbapp tests that run a 4GL program over dbdrv_ifx share: the
// rows table of the application (a key and a quantity) in company 100,
// the compile of a program, its headless run and the rows sqlite3 reads back.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "tests/support/db_root.h"

namespace dbapp {

// A field or table name as the index lines of a dump spell it: padded to 17.
inline std::string nm(const std::string &n) { return n + std::string(17 - n.size(), ' '); }

// The dictionary dumps of the rows table, "ttsrow000100" made by sqlite3 and,
// where values is not empty ("(1, 10), (2, 20)"), its first rows.
inline ::testing::AssertionResult rows_table(vse_test::DbRoot &db, const std::string &values = "")
{
    db.domains("ts", "D\n:NAME:tsnumb\n:TYPE:l\n");
    db.table_dump("tsrow000", "F\n:NAME:tsrow000.numb\n:DOMA:tsnumb\n"
                              "F\n:NAME:tsrow000.qnty\n:DOMA:tsnumb\n"
                              "I\n:IDNO:001\n:ACTI:1\n:DUPL:0\n:KEYF:" + nm("tsrow000.numb") + "\n");
    std::string error;
    if (!db.create_table("tsrow000", 100, "t_numb integer, t_qnty integer", "t_numb", &error))
        return ::testing::AssertionFailure() << error;
    if (!values.empty()) {
        auto r = db.sql("insert into ttsrow000100 values " + values + ";");
        if (r.status != 0) return ::testing::AssertionFailure() << r.err;
    }
    return ::testing::AssertionSuccess();
}

// The rows of the rows table as sqlite3 shows them ("1|10\n..."), by key.
inline vse_test::ProgramResult rows(const vse_test::DbRoot &db)
{
    return db.sql("select t_numb, t_qnty from ttsrow000100 order by t_numb;");
}

// vic -o <object> of a program's source text.
inline ::testing::AssertionResult compiled(const vse_test::DbRoot &db, const std::string &object,
                                           const std::string &source)
{
    auto c = db.compile(object, source);
    if (c.status != 0) return ::testing::AssertionFailure() << c.out << c.err;
    return ::testing::AssertionSuccess();
}

// A headless run of a compiled program: vshell's result, the messages it
// logged one per line, and its whole log.
struct Run {
    vse_test::ProgramResult result;
    std::string messages, log;
};

inline Run run(const vse_test::DbRoot &db, const std::string &object,
               const std::map<std::string, std::string> &env = {})
{
    Run r;
    r.result = db.vshell(object, &r.messages, &r.log, env);
    return r;
}

}  // namespace dbapp
