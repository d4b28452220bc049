// vdbpre and vdbpost as a site runs them: a throw-away installation with
// the user file, the file-device table, the dictionary dumps, tabledef and
// ipc_info starting this build's dbdrv_ifx over SQLite. A dump written by
// the test is loaded by vdbpost, dumped again by vdbpre, the table emptied
// with sqlite3 and loaded back; what sqlite3 shows stays the same.
#include "vdb_tools/tests/vdb_site_fixture.h"

namespace {

using namespace vdb_site;

TEST_F(Site, ThousandRowsOfEveryTypeGoOutAndComeBackUnchanged)
{
    std::string dump = standard_dump(1000);
    std::ofstream(path("in.dump"), std::ios::binary) << dump;
    auto post = run_program("vdbpost", {"-I", path("in.dump")}, "", {}, 120);
    ASSERT_EQ(post.status, 0) << post.out << post.err << db.driver_log();
    EXPECT_NE(post.err.find("Default separator ('\\0') taken\n"
                            "Table        M  Idx  RowCount  Messages\n"
                            "-----------  -  ---  --------  ----------------------\n"
                            "tsall000100       1"),
              std::string::npos)
        << post.err;
    EXPECT_NE(post.err.find("\b\b\b\b\b\b\b\b    1000  \n"), std::string::npos) << post.err;
    EXPECT_EQ(count(), "1000\n");
    std::string before = rows_text();

    auto pre = run_program("vdbpre", {"-N", "tsall000", "-C", "100"}, "", {}, 120);
    ASSERT_EQ(pre.status, 0) << pre.err << db.driver_log();
    EXPECT_EQ(pre.err.substr(0, 126), "Table         RowCount   Messages\n"
                                      "-----------   --------   ----------------------------\n"
                                      "tsall000100           \b\b\b\b\b\b\b\b     100");
    EXPECT_EQ(pre.err.substr(pre.err.size() - 20), "\b\b\b\b\b\b\b\b    1000   \n");
    // the timestamp line, the pre-header, the dictionary, the table line, the rows as written
    ASSERT_GT(pre.out.size(), 46u);
    EXPECT_EQ(pre.out.substr(24, 36), "#$!pre-dump!$#000300v\n#$dtsall000\nF\n");
    EXPECT_EQ(sorted_lines(rows_of(pre.out, "#$ttsall000100\n")), sorted_lines(rows_of(dump, "#$ttsall000100\n")));

    // emptied with sqlite3 and loaded back from vdbpre's dump
    ASSERT_EQ(db.sql("delete from ttsall000100;").status, 0);
    std::ofstream(path("out.dump"), std::ios::binary) << pre.out;
    post = run_program("vdbpost", {"-A", "-I", path("out.dump")}, "", {}, 120);
    ASSERT_EQ(post.status, 0) << post.err;
    EXPECT_EQ(count(), "1000\n");
    EXPECT_EQ(rows_text(), before);
}

}  // namespace
