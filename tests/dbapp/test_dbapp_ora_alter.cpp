// A changed table definition carried out in place on an Oracle table: the
// client library's vdb_alter_table (the test program dbc_alter_table) asks
// dbdrv_ora over the call-interface stand-in's library and database. Each
// case is a table of its own with a current and a ".new" generation of its
// dump; the table is made and filled through the driver first. The SQL log
// shows the statements the driver ran, sqlite3 the table's definition and
// rows afterwards.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "tests/support/db_root.h"
#include "tests/support/run_program.h"

namespace fs = std::filesystem;

namespace {

std::string nm(const std::string &n) { return n + std::string(17 - n.size(), ' '); }

std::string scrambled(const std::string &clear)
{
    auto r = vse_test::run_program(vse_test::bin_dir() + "/encrypt", {clear});
    std::string text = r.out;
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    if (size_t nl = text.rfind('\n'); nl != std::string::npos) text.erase(0, nl + 1);
    return text;
}

// Domains: a long, a short, strings of 20, 10 and 6 bytes, a date, and
// strings of 300 and 600 bytes (past the longest DBMS string with the
// older column format and CHAR columns: 255).
const char *const domain_list = "D\n:NAME:tonumb\n:TYPE:l\nD\n:NAME:toshrt\n:TYPE:i\nD\n:NAME:totext\n:TYPE:s\n:CLEN:20\n"
                                "D\n:NAME:tosmal\n:TYPE:s\n:CLEN:10\nD\n:NAME:tocode\n:TYPE:s\n:CLEN:6\n"
                                "D\n:NAME:todate\n:TYPE:t\nD\n:NAME:tolong\n:TYPE:s\n:CLEN:300\n"
                                "D\n:NAME:towide\n:TYPE:s\n:CLEN:600\n";

// "name=domain[ extra]" columns separated by "|"; "~" in extra is a line break.
std::string columns(const std::string &table, const std::string &list)
{
    std::string text;
    for (size_t at = 0; at < list.size();) {
        size_t bar = list.find('|', at);
        if (bar == std::string::npos) bar = list.size();
        std::string one = list.substr(at, bar - at);
        size_t eq = one.find('='), sp = one.find(' ');
        std::string extra = sp == std::string::npos ? "" : one.substr(sp + 1) + "\n";
        for (char &c : extra)
            if (c == '~') c = '\n';
        text += "F\n:NAME:" + table + "." + one.substr(0, eq) + "\n:DOMA:" +
                one.substr(eq + 1, sp == std::string::npos ? std::string::npos : sp - eq - 1) + "\n" + extra;
        at = bar + 1;
    }
    return text;
}

// An index section: number, unique or not, its key columns.
std::string index(const std::string &table, int number, bool duplicates, const std::vector<std::string> &parts)
{
    char no[8];
    std::snprintf(no, sizeof no, "%03d", number);
    std::string keys;
    for (const std::string &p : parts) keys += nm(table + "." + p);
    return std::string("I\n:IDNO:") + no + "\n:ACTI:1\n:DUPL:" + (duplicates ? "1" : "0") + "\n:KEYF:" + keys + "\n";
}

class DbAppOraAlter : public ::testing::Test {
protected:
    vse_test::DbRoot db;
    std::string home;
    std::map<std::string, std::string> env;   // of the runs besides VSE

    // The Oracle side of the root with the driver resources given.
    void oracle(const std::string &resources)
    {
        ASSERT_TRUE(db.ok()) << db.setup_error();
        const vse_test::VseRoot &r = db.root();
        home = r.path("orahome");
        std::error_code ec;
        fs::create_directories(home + "/lib", ec);
        fs::copy_file(ORA_STANDIN_LIBRARY, home + "/lib/libclntsh.so", ec);
        ASSERT_FALSE(ec) << ec.message();
        auto c = vse_test::run_program(ORA_OCIDB, {"create", home, "ORCL"}, "manager\n");
        ASSERT_EQ(c.status, 0) << c.err;
        const std::string &g = db.group(), &u = db.user();
        auto s = vse_test::run_program(ORA_OCIDB, {"run", home, "ORCL", "system"},
                                       "manager\nCREATE USER " + g + " IDENTIFIED BY owner;\nCREATE USER " + u +
                                           " IDENTIFIED BY dbsecret;\nCREATE ROLE R_" + g + ";\n");
        ASSERT_EQ(s.status, 0) << s.err;
        r.write("lib/tabledef" VSE_RELEASE, "*::oracle(" + g + ")\n");
        r.write("lib/ipc_info", "oracle p " + vse_test::bin_dir() + "/dbdrv_ora\n");
        r.write("lib/ora/ora_users", u + ":" + u + ":" + scrambled("dbsecret") + ":" + g + "\n");
        r.write("lib/ora/ora_groups", g + ":" + scrambled("owner") + "\n");
        r.write("lib/ora/ora_storage", "");
        r.write("lib/defaults/db_resource", "oracle_home: " + home + "\noracle_service_name: ORCL\ndbslog: 01400\n"
                                            "dbslog_name: " + r.path("log/dbs.ora.log") + "\n" + resources);
        db.domains("to", domain_list);
        db.root().write("obj/dto.pd/dto.pd.new", domain_list);
    }
    // The two generations of a table's dump.
    void generations(const std::string &t, const std::string &now, const std::string &now_indexes,
                     const std::string &next, const std::string &next_indexes)
    {
        db.table_dump(t, columns(t, now) + now_indexes);
        db.root().write("obj/d" + t.substr(0, 5) + "/d" + t + ".new", columns(t, next) + next_indexes);
    }
    // dbc_alter_table with its options; the SQL log of this run only.
    std::string alter(const std::string &t, const std::vector<std::string> &options, int want, std::string *log = nullptr)
    {
        db.root().write("log/dbs.ora.log", "");
        std::vector<std::string> args = options;
        args.push_back(t);
        std::map<std::string, std::string> run_env = env;
        run_env["VSE"] = db.root().root();
        auto r = vse_test::run_program(vse_test::bin_dir() + "/dbc_alter_table", args, "", run_env);
        std::string text = db.root().read("log/dbs.ora.log");
        if (log) *log = text;
        EXPECT_EQ(r.out, "vdb_alter_table " + t + "100: " + std::to_string(want) + " vdb_errno 0\n")
            << r.err << db.driver_log();
        return statements(text);
    }
    // The definition statements the driver ran, in order, one a line.
    static std::string statements(const std::string &log)
    {
        std::string out;
        for (size_t at = 0; (at = log.find("SQL> ", at)) != std::string::npos;) {
            size_t end = log.find('\n', at);
            std::string line = log.substr(at + 5, end == std::string::npos ? std::string::npos : end - at - 5);
            at = end == std::string::npos ? log.size() : end;
            for (const char *head : {"alter table", "drop index", "CREATE"})
                if (line.rfind(head, 0) == 0) out += line + "\n";
        }
        return out;
    }
    std::string sqlite(const std::string &query)
    {
        auto r = vse_test::run_program("/usr/bin/sqlite3", {home + "/dbs/ORCL.db", query});
        return r.out + r.err;
    }
    std::string physical(const std::string &t) const { return db.group() + ".t" + t + "100"; }
    std::string schema(const std::string &t)
    {
        return sqlite("SELECT sql FROM sqlite_schema WHERE tbl_name = '" + physical(t) + "' ORDER BY type DESC, name");
    }
};

TEST_F(DbAppOraAlter, DecisionsAndStatementsOfTheOracleLayer)
{
    ASSERT_NO_FATAL_FAILURE(oracle(""));
    auto keyed = [](const std::string &t) { return index(t, 1, false, {"numb"}); };
    const std::string g = db.group();

    // A string column from 20 to 10 characters: not in place, nothing run.
    generations("toalt001", "numb=tonumb|text=totext", keyed("toalt001"), "numb=tonumb|text=tosmal", keyed("toalt001"));
    alter("toalt001", {"-C", "-i", "2"}, 3);   // made and filled; the alteration answered
    std::string log;
    EXPECT_EQ(alter("toalt001", {}, 3, &log), "");
    EXPECT_NE(schema("toalt001").find("CONSTRAINT \"12899:t$text:20\""), std::string::npos) << schema("toalt001");

    // A column dropped and another added, whose default has a quote: mode
    // 2 (atomic) cannot, mode 0 runs both statements.
    generations("toalt002", "numb=tonumb|qnty=toshrt|text=totext", keyed("toalt002"),
                "numb=tonumb|text=totext|code=tocode :DEFA:it's", keyed("toalt002"));
    EXPECT_EQ(alter("toalt002", {"-C", "-i", "2", "-m", "2"}, 2, &log), "") << log;
    EXPECT_NE(log.find("Alter Table: db_alter_table() returns DBSAlterTableNotAtomic\n"), std::string::npos) << log;
    EXPECT_EQ(alter("toalt002", {"-m", "0"}, 0),
              "alter table " + physical("toalt002") + " drop (t$qnty) \n"
              "alter table " + physical("toalt002") + " add (t$code CHAR(6) DEFAULT 'it''s' NOT NULL) \n");
    EXPECT_EQ(sqlite("SELECT t$numb, t$code FROM \"" + physical("toalt002") + "\" ORDER BY 1"), "1|it's\n2|it's\n");
    EXPECT_EQ(sqlite("SELECT group_concat(name, ',') FROM pragma_table_info('" + physical("toalt002") + "')"),
              "t$numb,t$text,t$code\n");

    // An added date column without a default: day 0, the lowest date.
    generations("toalt003", "numb=tonumb", keyed("toalt003"), "numb=tonumb|when=todate", keyed("toalt003"));
    alter("toalt003", {"-C", "-i", "1", "-m", "1"}, 0);
    EXPECT_EQ(alter("toalt003", {}, 0),
              "alter table " + physical("toalt003") +
              " add (t$when DATE DEFAULT TO_DATE('-47120101','SYYYYMMDD') NOT NULL) \n");
    EXPECT_EQ(sqlite("SELECT t$numb, t$when FROM \"" + physical("toalt003") + "\""), "1|-47119899000000\n");

    // An index of the current layout that the table does not have: its
    // drop is answered "does not exist" and the change goes on with the
    // new index.
    generations("toalt004", "numb=tonumb|text=totext|qnty=tonumb",
                keyed("toalt004") + index("toalt004", 2, true, {"text"}), "numb=tonumb|text=totext|qnty=tonumb",
                keyed("toalt004") + index("toalt004", 2, true, {"qnty"}));
    alter("toalt004", {"-C", "-m", "1"}, 0);
    auto dropped = vse_test::run_program(ORA_OCIDB, {"run", home, "ORCL", g}, "owner\nDROP INDEX ttoalt004100$idx2;\n");
    ASSERT_EQ(dropped.status, 0) << dropped.err;
    EXPECT_EQ(alter("toalt004", {}, 0, &log),
              "drop index ttoalt004100$idx2\n"
              "CREATE INDEX ttoalt004100$idx2 ON " + physical("toalt004") + " (t$qnty)\n") << log;
    EXPECT_NE(log.find("ora_error 1418 dbs_errno 109."), std::string::npos) << log;
    EXPECT_EQ(schema("toalt004"),
              "CREATE TABLE \"" + physical("toalt004") + "\" (t$numb NUMERIC not null,t$text TEXT COLLATE RTRIM CONSTRAINT "
              "\"12899:t$text:20\" CHECK(length(rtrim(\"t$text\", ' ')) <= 20) not null,t$qnty NUMERIC not null)\n"
              "CREATE UNIQUE INDEX \"" + g + ".ttoalt004100$idx1\" ON \"" + physical("toalt004") + "\" (t$numb)\n"
              "CREATE INDEX \"" + g + ".ttoalt004100$idx2\" ON \"" + physical("toalt004") + "\" (t$qnty)\n");
}

// With the older column format and CHAR columns a string is at most 255
// bytes: a 300-byte column is two DBMS columns, and grown to 600 its
// second part grows and a third is added with blanks.
TEST_F(DbAppOraAlter, AStringGrownPastTheMaximumAddsItsPartWithBlanks)
{
    // The older format is a resource only where the site asks for it.
    env["OBSOLETE_ORA_COL_FMT"] = "1";
    ASSERT_NO_FATAL_FAILURE(oracle("ora_column_format: 7\nora_init: 01000\n"));
    auto keyed = [](const std::string &t) { return index(t, 1, false, {"numb"}); };
    generations("toalt010", "numb=tonumb|text=tolong", keyed("toalt010"), "numb=tonumb|text=towide", keyed("toalt010"));
    std::string log;
    alter("toalt010", {"-C", "-i", "1", "-m", "1"}, 0, &log);
    std::string made = schema("toalt010");
    ASSERT_NE(made.find("CONSTRAINT \"12899:t$text#2:45\""), std::string::npos) << made;
    EXPECT_EQ(alter("toalt010", {}, 0, &log), "alter table " + physical("toalt010") + " add (t$text#3 CHAR(90) DEFAULT ' ' NOT NULL) "
                   "modify (t$text#2 CHAR(255)) \n") << made << log;
    EXPECT_EQ(sqlite("SELECT t$numb, '<' || \"t$text#3\" || '>' FROM \"" + physical("toalt010") + "\""), "1|< >\n");
    made = schema("toalt010");
    EXPECT_NE(made.find("CONSTRAINT \"12899:t$text#2:255\""), std::string::npos) << made;
    EXPECT_NE(made.find("\"t$text#3\" TEXT COLLATE RTRIM CONSTRAINT \"12899:t$text#3:90\""), std::string::npos) << made;
}

}  // namespace
