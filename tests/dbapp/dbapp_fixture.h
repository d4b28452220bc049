// What the dbapp tests that run a 4GL program over dbdrv_ifx share: the
// rows table of the application (a key and a quantity) in company 100,
// the compile of a program, its headless run and the rows sqlite3 reads back.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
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

#ifdef ORA_OCIDB
// The scrambled form of a password, as a site makes it with `encrypt`.
inline std::string scrambled(const std::string &clear)
{
    auto r = vse_test::run_program(vse_test::bin_dir() + "/encrypt", {clear});
    std::string text = r.out;
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    if (size_t nl = text.rfind('\n'); nl != std::string::npos) text.erase(0, nl + 1);
    return text;
}

// Every table of a root served by dbdrv_ora: an Oracle home with the
// call-interface stand-in's library, a database made by ocidb with the
// group (the owner of the tables) and the user, tabledef and ipc_info
// naming the driver and its users and groups. "" or what failed.
inline std::string oracle_root(vse_test::DbRoot &db, std::string *home_out, const std::string &resources = "")
{
    namespace fs = std::filesystem;
    const vse_test::VseRoot &r = db.root();
    std::string home = r.path("orahome");
    *home_out = home;
    std::error_code ec;
    fs::create_directories(home + "/lib", ec);
    fs::copy_file(ORA_STANDIN_LIBRARY, home + "/lib/libclntsh.so", ec);
    if (ec) return "copy of the library: " + ec.message();
    auto c = vse_test::run_program(ORA_OCIDB, {"create", home, "ORCL"}, "manager\n");
    if (c.status != 0) return "ocidb create: " + c.err;
    const std::string &g = db.group(), &u = db.user();
    auto s = vse_test::run_program(ORA_OCIDB, {"run", home, "ORCL", "system"},
                                   "manager\nCREATE USER " + g + " IDENTIFIED BY owner;\nCREATE USER " + u +
                                       " IDENTIFIED BY dbsecret;\nCREATE ROLE R_" + g + ";\n");
    if (s.status != 0) return "ocidb users: " + s.err;
    r.write("lib/tabledef" VSE_RELEASE, "*::oracle(" + g + ")\n");
    r.write("lib/ipc_info", "oracle p " + vse_test::bin_dir() + "/dbdrv_ora\n");
    r.write("lib/ora/ora_users", u + ":" + u + ":" + scrambled("dbsecret") + ":" + g + "\n");
    r.write("lib/ora/ora_groups", g + ":" + scrambled("owner") + "\n");
    r.write("lib/ora/ora_storage", "");
    r.write("lib/defaults/db_resource", "oracle_home: " + home + "\noracle_service_name: ORCL\n" + resources);
    return "";
}
#endif

}  // namespace dbapp
