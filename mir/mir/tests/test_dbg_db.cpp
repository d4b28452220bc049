// The debugger's database commands as a developer uses them: a program
// compiled with line information reads a real database (dbdrv_ifx over
// SQLite, in a site-like root) and stops at a breakpoint on the scripted
// test display server; "fdebug" lists the tables the process has open in
// the info window, "Fdebug" writes the same into a file for the spool
// viewer, and "dd" makes the viewer's file of the data dictionary.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/db_root.h"
#include "tests/support/display_server.h"
#include "tests/support/run_program.h"

namespace {

const char kProgram[] = R"4gl(table ttsred000

function main()
{
  long r
  r = db.first(ttsred000)
  vsh.mesg$(sprintf$("read %d %d", r, tsred000.numb))
  r = commit.transaction()
}
)4gl";

// Shows the file it is given and ends: the spool viewer of the test.
const char kSpoolViewer[] = R"4gl(function main()
{
  vsh.mesg$(sprintf$("spooled %s", argv$(1)))
}
)4gl";

std::string slurp(const std::string &path)
{
    FILE *f = std::fopen(path.c_str(), "r");
    if (!f) return "";
    std::string text;
    char buffer[4096];
    for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, f)) > 0;) text.append(buffer, n);
    std::fclose(f);
    return text;
}

TEST(DebuggerDb, OpenTablesAreListedAndWrittenAndTheDictionaryGoesToAFile)
{
    vse_test::DbRoot db;
    ASSERT_TRUE(db.ok()) << db.setup_error();
    db.domains("ts", "D\n:NAME:tsnumb\n:TYPE:l\n");
    db.table_dump("tsred000", "F\n:NAME:tsred000.numb           \n:DOMA:tsnumb\n"
                              "I\n:IDNO:001\n:ACTI:1\n:DUPL:0\n:KEYF:tsred000.numb    \n");
    std::string error;
    ASSERT_TRUE(db.create_table("tsred000", 100, "t_numb integer", "t_numb", &error)) << error;
    ASSERT_EQ(db.sql("insert into ttsred000100 values (4), (9);").status, 0);
    db.root().write("src/db.4gl", kProgram);
    auto c = db.vic({"-l", "-o", "db", "db.4gl"});
    ASSERT_EQ(c.status, 0) << c.out << c.err;
    db.root().write("src/oxqstpdbgspool.4gl", kSpoolViewer);
    c = db.vic({"-o", "oxqstpdbgspool", "oxqstpdbgspool.4gl"});
    ASSERT_EQ(c.status, 0) << c.out << c.err;

    std::string script;
    for (const char *command : {"b db.4gl 8", "c", "fdebug", "Fdebug", "dd", "c"})
        script += std::string("field \"") + command + "\"\n";
    db.root().write("server.script", script);
    vse_test::DisplayServer server({"-manual", "-fieldedit", "-log", db.root().path("server.log"), "-script",
                                    db.root().path("server.script")},
                                   db.root().path("server.out"));
    for (int i = 0; i < 500 && !(db.root().exists("tmp/va.to.vshell") && db.root().exists("tmp/vshell.to.va")); i++)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    auto r = vse_test::run_program("/bin/sh",
                                   {"-c", "cd \"$1\" && shift && exec \"$@\"", "sh", db.root().path("src"),
                                    vse_test::bin_dir() + "/vshell", "-va", "-install", "db"},
                                   "", {}, 60);
    EXPECT_EQ(server.wait(), 0) << db.root().read("server.out");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("read 0 4"), std::string::npos) << r.err;

    // fdebug: the open table in the info window.
    std::string drawn = db.root().read("server.log");
    static const std::regex listed(R"(table name 'tsred000' cursor 0x[0-9a-f]+)");
    EXPECT_TRUE(std::regex_search(drawn, listed)) << drawn;
    EXPECT_EQ(drawn.find("Error in creating output file"), std::string::npos) << drawn;
    EXPECT_EQ(drawn.find("Illegal command"), std::string::npos) << drawn;

    // Fdebug and dd: one file each for the viewer, the owner's only; the
    // first holds the same table line.
    std::vector<std::string> files;
    static const std::regex spooled(R"(spooled (\S+))");
    for (std::sregex_iterator it(r.err.begin(), r.err.end(), spooled), end; it != end; ++it)
        files.push_back((*it)[1].str());
    ASSERT_EQ(files.size(), 2u) << r.err;
    for (const std::string &f : files) {
        struct stat st{};
        ASSERT_EQ(stat(f.c_str(), &st), 0) << f;
        EXPECT_EQ(st.st_mode & 0777, 0600u) << f;
    }
    EXPECT_TRUE(std::regex_search(slurp(files[0]), listed)) << slurp(files[0]);
    // The second the dictionary's caches: the domain list and the table
    // the program read, with its column and the column's domain.
    std::string dd = slurp(files[1]);
    EXPECT_EQ(dd.rfind("DD description\nTABLES local description\n", 0), 0u) << dd;
    static const std::regex domain(R"(\n\tdomain list: \(ts\)\n(\t\t.*\n)*\t\tname \(numb\) type 3\n)");
    EXPECT_TRUE(std::regex_search(dd, domain)) << dd;
    static const std::regex table(R"(\nfile \(tsred000\) real_len \d+ int_len \d+\n(.*\n)*)"
                                  R"(\tname \(tsred000\.numb\) offset 0 type 3 size 4 dept 1 flags \d+\n)"
                                  R"(\tdomain: \(tsnumb\) type 3\n)");
    EXPECT_TRUE(std::regex_search(dd, table)) << dd;
}

}  // namespace
