// The debugger's "dd" in a session: a program compiled with line
// information reads a table through dbdrv_ifx and stops at a breakpoint on
// the scripted test display server; "dd" writes the dictionary listing into
// the viewer's file: the headers, the table's keys, a to-reference from a
// table the process never loaded ("ref to_prim") and a column whose default
// is blank ("default: all space").
#include <gtest/gtest.h>

#include <chrono>
#include <regex>
#include <string>
#include <thread>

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

// The message is how the test learns the name of the file: the pattern "spooled (\S+)" picks it
// out of the run's error output.
const char kSpoolViewer[] = R"4gl(function main()
{
  vsh.mesg$(sprintf$("spooled %s", argv$(1)))
}
)4gl";

// A file that can't be opened gives an empty text, so the caller's check of the header fails
// instead of the test crashing.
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

TEST(DebuggerDd, TheListingOfASessionsDictionaryGoesToTheViewersFile)
{
    vse_test::DbRoot db;
    ASSERT_TRUE(db.ok()) << db.setup_error();
    db.domains("ts", "D\n:NAME:tsname\n:TYPE:s\n:CLEN:6\nD\n:NAME:tsnumb\n:TYPE:l\n");
    // The R entry points to tsref000, which gets no dump here and is not read by the program; the
    // listing must still show the reference.
    db.table_dump("tsred000", "F\n:NAME:tsred000.numb           \n:DOMA:tsnumb\n"
                              "F\n:NAME:tsred000.name           \n:DOMA:tsname\n"
                              "I\n:IDNO:001\n:ACTI:1\n:DUPL:0\n:KEYF:tsred000.numb    \n"
                              "R\n:REFT:tsref000.numb    0\n");
    std::string error;
    ASSERT_TRUE(db.create_table("tsred000", 100, "t_numb integer, t_name text", "t_numb", &error)) << error;
    // The table name ends in the company number 100 given to create_table. The value 4 comes back
    // in "read 0 4", after the 0 that db.first returned.
    ASSERT_EQ(db.sql("insert into ttsred000100 values (4, 'abc');").status, 0);
    db.root().write("src/dd.4gl", kProgram);
    auto c = db.vic({"-l", "-o", "dd", "dd.4gl"});
    ASSERT_EQ(c.status, 0) << c.out << c.err;
    db.root().write("src/oxqstpdbgspool.4gl", kSpoolViewer);
    c = db.vic({"-o", "oxqstpdbgspool", "oxqstpdbgspool.4gl"});
    ASSERT_EQ(c.status, 0) << c.out << c.err;

    std::string script;
    // The first "c" runs to the breakpoint, so the table is already in the dictionary when "dd"
    // lists it; the last one lets the program end.
    for (const char *command : {"b dd.4gl 8", "c", "dd", "c"}) script += std::string("field \"") + command + "\"\n";
    db.root().write("server.script", script);
    vse_test::DisplayServer server({"-manual", "-fieldedit", "-log", db.root().path("server.log"), "-script",
                                    db.root().path("server.script")},
                                   db.root().path("server.out"));
    // Waits at most 500 times 10 ms, about 5 seconds, for both files of the display server; after
    // that the run goes on and the checks below report the failure.
    for (int i = 0; i < 500 && !(db.root().exists("tmp/va.to.vshell") && db.root().exists("tmp/vshell.to.va")); i++)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // "sh" becomes $0 and the source directory $1. After the shift, exec replaces the shell with
    // vshell, so r.status is vshell's own.
    auto r = vse_test::run_program("/bin/sh",
                                   {"-c", "cd \"$1\" && shift && exec \"$@\"", "sh", db.root().path("src"),
                                    vse_test::bin_dir() + "/vshell", "-va", "-install", "dd"},
                                   "", {}, 60);
    EXPECT_EQ(server.wait(), 0) << db.root().read("server.out");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("read 0 4"), std::string::npos) << r.err;
    EXPECT_EQ(db.root().read("server.log").find("Error in creating output file"), std::string::npos);

    std::smatch m;
    ASSERT_TRUE(std::regex_search(r.err, m, std::regex(R"(spooled (\S+))"))) << r.err;
    std::string dd = slurp(m[1].str());
    EXPECT_EQ(dd.rfind("DD description\nTABLES local description\n", 0), 0u) << dd;
    EXPECT_NE(dd.find("\nDOMAIN local description\n\tdomain list: (ts)\n"), std::string::npos) << dd;
    // In the raw first piece \n and \( are regex escapes; the ordinary literals after it need the
    // backslash doubled. Being one pattern, it also requires the sections to follow each other
    // without a gap.
    static const std::regex head(R"(\nfile \(tsred000\) real_len \d+ int_len \d+\n)"
                                 "print key description:\n"
                                 "\tnr \\(1\\) active \\(1\\) dupl \\(0\\)\n"
                                 "\t\tpart \\[0\\] \\(tsred000.numb\\)\n"
                                 "end of key description\n"
                                 "print all from referencies of \\(tsred000\\)\n"
                                 "end of from referencies\n"
                                 "print all to referencies of \\(tsred000\\)\n"
                                 "ref to_prim f_name \\(tsref000.numb\\) flag 1\n"
                                 "end of to referencies\n"
                                 "print all columns of \\(tsred000\\)\n");
    EXPECT_TRUE(std::regex_search(dd, head)) << dd;
    // Offset 4 follows from the 4-byte long tsred000.numb before it, and size 6 from the domain's
    // CLEN.
    EXPECT_NE(dd.find("\tname (tsred000.name) offset 4 type 6 size 6 dept 1 flags 0\n"
                      "\tdomain: (tsname) type 6\n"
                      "\tdefault: all space\n"),
              std::string::npos)
        << dd;
}

}  // namespace
