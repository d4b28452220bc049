// The command lines of vdbpre and vdbpost: usage texts, every option error,
// and their exit statuses.
#include "vdb_tools/tests/vdb_site_fixture.h"

namespace {

using namespace vdb_site;

// The loops below compare err with the end of what the tool printed, so an option parser message
// in front of it does no harm. An empty err checks the exit status alone, except for the vdbpre
// row without arguments, which has a usage text to match.
struct Case {
    std::vector<std::string> args;
    std::string err;   // the whole standard error
    int status;
};

TEST_F(Site, OptionErrorsAndUsage)
{
    const std::string pre_usage =
        "Usage: vdbpre [-uUvVsxkK][-p pack_comb][-t sep][-o dir][-d driver type][-N table [table ..]][-I file]"
        "[-E file][-O file][-M size][-C company number list/range]\n";
    const std::string post_usage =
        "Usage: vdbpost [-I input-file][-O output-file][-E output-file] [-uUvVARfilxnmkK][-p pack_comb][-e file]"
        "[-d driver type][-D seq_dir][-t sep][-r row/trans][-c compnr][-C compnr range][pattern]\n";
    // Both tools wrap a fatal text in the same way, so a row gives just the text between the
    // quotes: fatal("vdbpre", "x") becomes vdbpre: FATAL ERROR: 'x' and a newline. Messages that
    // are printed without this wrapper are written out in their rows.
    auto fatal = [](const std::string &prog, const std::string &text) {
        return prog + ": FATAL ERROR: '" + text + "'\n";
    };
    // The usage text is the same with no arguments and with -u, but only the requested one exits
    // with 0. For -t, a backslash followed by n or by another backslash counts as one escaped
    // character and is refused by name, whereas ;; is two plain characters and too long. The -C
    // rows with a valid company differ in order: -C before -N is an error of its own.
    const Case pre[] = {
        {{}, pre_usage, 1},
        {{"-u"}, pre_usage, 0},
        {{"-t", ";;", "-N", "tsall000", "-C", "000"}, fatal("vdbpre", "Separator too long: ';;'"), 1},
        {{"-t", "\\\\", "-N", "tsall000", "-C", "000"}, fatal("vdbpre", "Separator '\\' not allowed"), 1},
        {{"-t", "\\n", "-N", "tsall000", "-C", "000"}, fatal("vdbpre", "Separator 'new line' not allowed"), 1},
        {{"-t", ";", "-x", "-N", "tsall000", "-C", "000"}, fatal("vdbpre", "-t & -x are mutually exclusive option"), 1},
        {{"-N", "tsall000", "-I", "f", "-C", "000"}, fatal("vdbpre", "-N & -I are mutually exclusive option"), 1},
        {{"-C", "000"}, fatal("vdbpre", "either the -N or the -I option should be specified"), 1},
        {{"-o", "/tmp", "-N", "tsall000", "-C", "000"}, fatal("vdbpre", "-o option allowed only with -x or -t option"), 1},
        {{"-N", "tsall000"}, fatal("vdbpre", "company number not specified"), 1},
        {{"-C", "000", "-N", "tsall000"}, fatal("vdbpre", "-C option should be given at the end"), 1},
        {{"-N", "tsall000", "-C", "000-1000"}, "Customer number should be in the range 000-999\n", 1},
        {{"-I", "/nonexistent/list", "-C", "000"}, "", 1},
    };
    for (const Case &c : pre) {
        auto r = run("vdbpre", c.args);
        // The first row has no arguments, so args[0] may be read only after the empty test.
        EXPECT_EQ(r.status, c.status) << (c.args.empty() ? "" : c.args[0]) << r.err;
        if (!c.err.empty() || c.args.empty()) {
            // The size test keeps the unsigned subtraction from wrapping when the tool printed
            // less than expected; substr would then throw instead of reporting a mismatch. In that
            // case the whole output is compared.
            EXPECT_EQ(r.err.substr(r.err.size() >= c.err.size() ? r.err.size() - c.err.size() : 0), c.err)
                << (c.args.empty() ? "" : c.args[0]);
        }
    }
    // an unknown option: the option parser's message, then the short usage
    auto r = run("vdbpre", {"-Z"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find(pre_usage), std::string::npos) << r.err;
    // The long help starts with the short usage, and searching for both as one string also proves
    // that the option texts follow it directly.
    r = run("vdbpre", {"-U"});
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.err.find(pre_usage + "\n -s : Suppress messages\n -K/-k : Backup/Drop table after creating dump\n"
                                     " -d : Database Driver type \n"),
              std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find(" -o : Directory name to create seq file (.S or .F)\n\n      Only useful when -t or -x is used\n"),
              std::string::npos);

    // -K is refused with the same text as -k. The company 1000 is the first value above the
    // permitted range. The last row, an unknown option, has an empty err and so tests only the
    // status.
    const Case post[] = {
        {{"-u"}, post_usage, 0},
        {{"-t", ";", "-x", "-D", "d"}, fatal("vdbpost", "-t & -x are mutually exclusive options"), 1},
        {{"-A", "-k"}, fatal("vdbpost", "-A or -R cannot be combined with -k"), 1},
        {{"-R", "-K"}, fatal("vdbpost", "-A or -R cannot be combined with -k"), 1},
        {{"-A", "-R"}, fatal("vdbpost", "-A & -R are mutually exclusive options"), 1},
        {{"-D", "d"}, fatal("vdbpost", "-x or -t should be specified"), 1},
        {{"-x"}, fatal("vdbpost", "seqdir must be specified with -x or -t option"), 1},
        {{"-c", "1000"}, fatal("vdbpost", "company number must be >= 0 & <= 999"), 1},
        {{"-t", "ab", "-D", "d"}, fatal("vdbpost", "Separator too long: 'ab'"), 1},
        {{"-C", "000", "-A"}, "-C option should be given at the end\n", 1},
        {{"-Z"}, "", 1},
    };
    for (const Case &c : post) {
        r = run("vdbpost", c.args);
        EXPECT_EQ(r.status, c.status) << c.args[0] << r.err;
        EXPECT_EQ(r.err.substr(r.err.size() >= c.err.size() ? r.err.size() - c.err.size() : 0), c.err) << c.args[0];
    }
    r = run("vdbpost", {"-U"});
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.err.find("\n -A : Append rows (skip duplicates) or Create new table\n"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(" -x : To load fix length ASCII file (.F) from other database\n\n"), std::string::npos);
}

// Status 3 goes with a dump reported as corrupt, status 1 with a fatal error, and status 0 with a
// load that merely skipped bad records. The cases go from a file that is no dump at all to one
// that is damaged only in its rows.
TEST_F(Site, BadDumpsAreReportedWithoutACrash)
{
    // not a dump at all: no timestamp, no old release
    write("text", "this is no dump\nat all\n");
    auto r = run("vdbpost", {"-I", path("text")});
    EXPECT_EQ(r.status, 3) << r.err;
    EXPECT_NE(r.err.find("Corrupted dump, or: Incorrect version (should be 5.? or 6.?)\n"), std::string::npos) << r.err;
    // a timestamp but no pre-header
    write("nohead", "2026-01-01 10:00:00.000\nrubbish\n");
    r = run("vdbpost", {"-I", path("nohead")});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("Reading dump header failed\n"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("vdbpost: FATAL ERROR: 'Not a valid dump file'\n"), std::string::npos) << r.err;
    // The pre-header has the same form as the accepted 000300v; only its number differs, and
    // 000900 is reported as version 9. The text is checked here, not the status.
    write("v9", "2026-01-01 10:00:00.000\n#$!pre-dump!$#000900v\n");
    r = run("vdbpost", {"-I", path("v9")});
    EXPECT_NE(r.err.find("Version 9 of dump file not supported\n"), std::string::npos) << r.err;
    // dump contents never make paths: a dictionary name with a slash is a corrupt section
    write("path", "2026-01-01 10:00:00.000\n#$!pre-dump!$#000300v\n#$d../../x\n:NAME:x\n#$t../../x100\n1\0\n");
    r = run("vdbpost", {"-I", path("path")});
    EXPECT_EQ(r.status, 3) << r.err;
    EXPECT_NE(r.err.find("     Corrupted dump \n"), std::string::npos) << r.err;
    EXPECT_FALSE(std::filesystem::exists(path("x")));
    // truncated and garbled row lines: skipped as corrupt records into the error file
    std::string d = standard_dump(5);
    std::string rows = rows_of(d, "#$ttsall000100\n");
    // Subtracting the length of the rows gives the part before them only while the rows are the
    // very end of the dump, so this table must stay its last section.
    std::string head = d.substr(0, d.size() - rows.size());
    // Rows 0, 2 and 4 are whole. Between them stand a line that is too short, row 3 cut to 20
    // characters, and a line of 40000 letters, so a reader has to find the next row again after
    // each kind of damage.
    std::string garbled = head + row_line(0, '\0') + "1\0only" + std::string("\n") + row_line(2, '\0') +
                          row_line(3, '\0').substr(0, 20) + "\n" + std::string(40000, 'z') + "\n" + row_line(4, '\0');
    write("garbled", garbled);
    r = run("vdbpost", {"-e", path("failed"), "-I", path("garbled")});
    EXPECT_EQ(r.status, 0) << r.err;
    // Six lines less three corrupt ones leave three rows, and the -e file gets the table name once
    // for each skipped record. The log numbers records from 1: record 2 is the short line, which
    // already fails on the first column.
    EXPECT_EQ(count(), "3\n");
    EXPECT_NE(r.err.find("  skipped corrupt record\ntsall000100"), std::string::npos) << r.err;
    EXPECT_EQ(slurp(path("failed")), "tsall000100\ntsall000100\ntsall000100\n");
    EXPECT_NE(slurp(path("log/log.vdbpost")).find("Corrupt record (2) skipped in tsall000100 - column = tsall000.numb"),
              std::string::npos);
    // a dump cut inside its dictionary section
    write("cut", head.substr(0, head.size() - 30));
    r = run("vdbpost", {"-I", path("cut")});
    EXPECT_NE(r.status, 0);
}

}  // namespace

namespace {

using vdb_site::Site;

// Two tables that fail with different statuses are listed in both orders. With short last the run
// ends with 1, with tsall000 last it ends with 3, so a later failure replaces an earlier one.
TEST_F(Site, ATableListFileEndsWithTheLastFailure)
{
    // the table is in the dictionary but not in the database of company 100
    write("list", "tsall000\nshort\n");
    auto r = run("vdbpre", {"-O", path("d"), "-I", path("list"), "-C", "100"});
    EXPECT_EQ(r.status, 1) << r.err;
    // The table name takes 11 characters and 14 blanks follow, which puts the message at column
    // 25.
    EXPECT_NE(r.err.find("tsall000100" + std::string(14, ' ') + "Table doesn't exist\n"), std::string::npos) << r.err;
    write("list", "short\ntsall000\n");
    r = run("vdbpre", {"-O", path("d"), "-I", path("list"), "-C", "100"});
    EXPECT_EQ(r.status, 3) << r.err;
    write("list", "");
    r = run("vdbpre", {"-O", path("d"), "-I", path("list"), "-C", "100"});
    EXPECT_EQ(r.status, 0) << r.err;
    // The first 24 characters are the timestamp line, 23 characters and a newline, which changes
    // with each run. An empty list still yields a dump with its pre-header, and no table is no
    // failure.
    EXPECT_EQ(slurp(path("d")).substr(24), "#$!pre-dump!$#000300v\n");
}

}  // namespace
