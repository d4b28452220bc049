// The dump tools on a root made by the installation step, as a site runs
// them: the installed vdbpost over the installed dbdrv_ifx, the rows read
// back with sqlite3. Dumps whose tables cannot be loaded (no dictionary at
// all, a dictionary naming a domain the site lacks, a record cut short) end
// with a message naming table and record, a status other than 0, and every
// other table loaded; a signal stops a run wherever it waits.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <set>
#include <thread>

#include "tests/support/installed_root.h"

extern char **environ;

namespace {

using vse_test::InstalledRoot;

const char *const header = "2026-01-01 10:00:00.000\n#$!pre-dump!$#000300v\n";

std::string nm(const std::string &n) { return n + std::string(17 - n.size(), ' '); }

// A table of two columns (a key and a name) with its dictionary dump.
std::string dictionary(const std::string &t, const std::string &name_domain = "tvname")
{
    return "F\n:NAME:" + t + ".numb\n:DOMA:tvnumb\nF\n:NAME:" + t + ".name\n:DOMA:" + name_domain +
           "\nI\n:IDNO:001\n:ACTI:1\n:DUPL:0\n:KEYF:" + nm(t + ".numb") + "\n";
}

std::string rows(int first, int n)
{
    std::string r;
    for (int i = first; i < first + n; ++i) r += std::to_string(i) + '\0' + "name " + std::to_string(i) + '\0' + "\n";
    return r;
}

std::string section(const std::string &t, const std::string &dict, int first, int n)
{
    return (dict.empty() ? "" : "#$d" + t + "\n" + dict) + "#$t" + t + "100\n" + rows(first, n);
}

struct Site : testing::Test {
    InstalledRoot root;
    void SetUp() override
    {
        ASSERT_TRUE(root.ok()) << root.error();
        root.informix_site("stock");
        root.write("obj/dtv.pd/dtv.pd", "D\n:NAME:tvnumb\n:TYPE:l\nD\n:NAME:tvname\n:TYPE:s\n:CLEN:10\n");
        for (const char *t : {"tvone000", "tvtwo000", "tvcut000"})
            root.write(std::string("obj/dtvone/d") + t, dictionary(t));
    }
    std::string count(const std::string &table)
    {
        auto r = root.sql("db/informix/stock.db", "select count(*) from t" + table + "100;");
        return r.out + r.err;
    }
};

std::string line_of(const std::string &err, const std::string &table)
{
    size_t at = err.rfind("\n" + table);
    if (at == std::string::npos) return "";
    size_t nl = err.find('\n', at + 1);
    return err.substr(at + 1, nl == std::string::npos ? std::string::npos : nl - at - 1);
}

TEST_F(Site, TablesThatCannotBeLoadedArePassedOverAndTheOthersLoad)
{
    // tvnod000 has neither a dictionary section nor a dictionary file (a
    // dump vdbpre wrote without one); tvdom000's dictionary names a domain
    // this site lacks; tvcut000's last record is cut short.
    std::string dump = std::string(header) + section("tvone000", dictionary("tvone000"), 1, 3) +
                       section("tvnod000", "", 1, 2) +
                       section("tvdom000", dictionary("tvdom000", "tvnone"), 1, 2) +
                       section("tvcut000", dictionary("tvcut000"), 1, 2) + "3\n" +
                       section("tvtwo000", dictionary("tvtwo000"), 10, 4);
    root.write("tmp/foreign", dump);
    auto r = root.run("vdbpost", {"-e", root.path("tmp/failed"), "-I", root.path("tmp/foreign")}, "", {}, 120);
    EXPECT_EQ(r.status, 7) << r.err;
    EXPECT_LT(r.err.size(), 4000u) << r.err.substr(0, 4000);
    EXPECT_EQ(count("tvone000"), "3\n");
    EXPECT_EQ(count("tvtwo000"), "4\n");
    EXPECT_EQ(count("tvcut000"), "2\n");
    for (const char *t : {"tvnod000100", "tvdom000100"}) {
        std::string l = line_of(r.err, t);
        EXPECT_EQ(l.substr(0, 11), t) << r.err;
        EXPECT_NE(l.find("Can not read table definition (error 51"), std::string::npos) << r.err;
    }
    EXPECT_NE(r.err.find("  skipped corrupt record\n"), std::string::npos) << r.err;
    EXPECT_NE(root.read("log/log.vdbpost").find("Corrupt record (3) skipped in tvcut000100 - column = tvcut000.numb"),
              std::string::npos)
        << root.read("log/log.vdbpost");
    EXPECT_EQ(root.read("tmp/failed"), "tvnod000100\ntvdom000100\ntvcut000100\n");
    // The dictionary installed from the dump and found unreadable is gone
    // again: a second run meets the same site.
    EXPECT_FALSE(root.exists("obj/dtvdom/dtvdom000"));
    r = root.run("vdbpost", {"-A", "-I", root.path("tmp/foreign")}, "", {}, 120);
    EXPECT_EQ(r.status, 7) << r.err;
    EXPECT_NE(line_of(r.err, "tvdom000100").find("Can not read table definition"), std::string::npos) << r.err;
    EXPECT_EQ(count("tvtwo000"), "4\n");
}

// vdbpost reading a dump from a pipe that the test holds open: the run
// waits for the next line when the signal comes.
TEST_F(Site, TheFirstSigtermStopsARunThatWaitsForItsInput)
{
    int in[2];
    ASSERT_EQ(pipe(in), 0);
    std::string prog = root.path("bin/vdbpost"), errfile = root.path("tmp/post.err");
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, in[0], 0);
    posix_spawn_file_actions_addclose(&fa, in[1]);
    posix_spawn_file_actions_addopen(&fa, 2, errfile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    std::vector<char *> argv{prog.data(), nullptr};
    setenv("VSE", root.root().c_str(), 1);
    pid_t pid;
    ASSERT_EQ(posix_spawn(&pid, prog.c_str(), &fa, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&fa);
    close(in[0]);
    std::string part = std::string(header) + section("tvone000", dictionary("tvone000"), 1, 2);
    ASSERT_EQ(write(in[1], part.data(), part.size()), ssize_t(part.size()));
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    auto err = [&] { return root.read("tmp/post.err"); };
    // both rows are in; the run waits for the line after them
    while (err().find("tvone000100") == std::string::npos && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    kill(pid, SIGTERM);
    int st = 0;
    bool ended = false;
    until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!(ended = waitpid(pid, &st, WNOHANG) == pid) && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    if (!ended) {
        kill(pid, SIGKILL);
        waitpid(pid, &st, 0);
    }
    close(in[1]);
    ASSERT_TRUE(ended) << err();
    ASSERT_TRUE(WIFEXITED(st)) << st;
    EXPECT_EQ(WEXITSTATUS(st), 2);
    EXPECT_NE(err().find("\nSIGTERM - process stopped (table tvone000100, after 2 rows)\n"), std::string::npos) << err();
    // logged off: what was not committed is rolled back
    std::string left = count("tvone000");
    EXPECT_TRUE(left == "0\n" || left.find("no such table") != std::string::npos) << left;
    EXPECT_NE(root.read("log/log.vdbpost").find("Stopped during tvone000100 (after 2 rows)"), std::string::npos);
}

// A value outside what the database holds is the insert's error 205 (out
// of range): without -i the table fails, with -i the row is skipped and
// named on the report and in the log, and the other rows load. Here the
// site's domain checks refuse it before the driver sees it.
TEST_F(Site, OutOfRangeRowsAreSkippedAndNamedWithI)
{
    root.write("obj/dtr.pd/dtr.pd", "D\n:NAME:trnumb\n:TYPE:l\n:RANG:$$ < 1000\n");
    root.write("obj/dtrrng/dtrrng000", "F\n:NAME:trrng000.numb\n:DOMA:trnumb\n"
                                         "I\n:IDNO:001\n:ACTI:1\n:DUPL:0\n:KEYF:" + nm("trrng000.numb") + "\n");
    std::string dump = std::string(header) + "#$ttrrng000100\n";
    for (int v : {1, 2, 5000, 3, 6000, 4}) dump += std::to_string(v) + '\0' + "\n";
    root.write("tmp/rng", dump);
    root.write("lib/user/u/u" + root.user(), root.read("lib/user/u/u" + root.user()) + "domaincheck: 1\n");
    auto r = root.run("vdbpost", {"-I", root.path("tmp/rng")});
    EXPECT_EQ(r.status, 11) << r.err;
    EXPECT_NE(r.err.find("  write error 205\n"), std::string::npos) << r.err;
    r = root.run("vdbpost", {"-A", "-i", "-I", root.path("tmp/rng")});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("  skipped record 3, value out of range (error 205)\n"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("  skipped record 5, value out of range (error 205)\n"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("       6  2 domain errors ignored\n"), std::string::npos) << r.err;
    std::string log = root.read("log/log.vdbpost");
    for (const char *n : {"3", "5"})
        EXPECT_NE(log.find(std::string("Record (") + n + ") skipped in trrng000100 - value out of range (error 205)"),
                  std::string::npos)
            << log;
    EXPECT_EQ(root.sql("db/informix/stock.db", "select t_numb from ttrrng000100 order by t_numb;").out,
              "1\n2\n3\n4\n");
}

// Dates through the Informix driver and back: every day from 2 January
// 0001 to 31 December 9999 and "no date" come back as they were dumped. 1
// January 0001 is the database's "no date": that day cannot be stored as
// itself, and is refused as a value out of range instead of being stored
// as the day after.
TEST_F(Site, DatesComeBackAsTheyWereAndTheFirstDayIsRefused)
{
    root.write("obj/dtd.pd/dtd.pd", "D\n:NAME:tdnumb\n:TYPE:l\nD\n:NAME:tdday\n:TYPE:t\n");
    root.write("obj/dtddat/dtddat000", "F\n:NAME:tddat000.numb\n:DOMA:tdnumb\nF\n:NAME:tddat000.day\n:DOMA:tdday\n"
                                         "I\n:IDNO:001\n:ACTI:1\n:DUPL:0\n:KEYF:" + nm("tddat000.numb") + "\n");
    std::string kept;
    int n = 0;
    for (const char *day : {"00000000", "01020001", "12311899", "01011900", "02292000", "12319999", "03011600"})
        kept += std::to_string(++n) + '\0' + day + '\0' + "\n";
    std::string first = std::to_string(++n) + '\0' + "01010001" + '\0' + "\n";
    root.write("tmp/dates", std::string(header) + "#$ttddat000100\n" + kept + first);
    // Without -i the table fails: the driver refuses the row when the rows
    // are committed.
    auto r = root.run("vdbpost", {"-I", root.path("tmp/dates")});
    EXPECT_EQ(r.status, 11) << r.err;
    EXPECT_NE(r.err.find("Can not commit transaction (error 520)\n"), std::string::npos) << r.err;
    r = root.run("vdbpost", {"-A", "-i", "-I", root.path("tmp/dates")});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("  skipped record 8, value out of range (error 205)\n"), std::string::npos) << r.err;
    auto pre = root.run("vdbpre", {"-O", root.path("tmp/back"), "-N", "tddat000", "-C", "100"});
    ASSERT_EQ(pre.status, 0) << pre.err;
    std::string back = root.read("tmp/back");
    size_t at = back.find("#$ttddat000100\n");
    ASSERT_NE(at, std::string::npos) << back;
    EXPECT_EQ(back.substr(at + 15), kept);
}

// The same with the database's own range: Oracle holds floats up to
// 9.999999999999e31, and the driver refuses a row with a larger one with
// 205. The site's Oracle home holds the call-interface library (here the
// stand-in's) and a database made with its tool.
// The driver takes the rows when they are committed: the commit fails
// (520, the row's error 205), and vdbpost commits the rows one at a time to
// find the one.
TEST_F(Site, RowsOutsideOraclesFloatRangeAreSkippedAndNamedWithI)
{
    std::string home = root.path("orahome");
    std::error_code ec;
    std::filesystem::create_directories(home + "/lib", ec);
    std::filesystem::copy_file(ORA_STANDIN_LIBRARY, home + "/lib/libclntsh.so", ec);
    ASSERT_FALSE(ec) << ec.message();
    auto c = vse_test::run_program(ORA_OCIDB, {"create", home, "ORCL"}, "manager\n");
    ASSERT_EQ(c.status, 0) << c.err;
    const std::string u = root.user();
    c = vse_test::run_program(ORA_OCIDB, {"run", home, "ORCL", "system"},
                              "manager\nCREATE USER stock IDENTIFIED BY owner;\nCREATE USER " + u +
                                  " IDENTIFIED BY dbsecret;\nCREATE ROLE R_stock;\n");
    ASSERT_EQ(c.status, 0) << c.err;
    root.write("lib/ora/ora_users", u + ":" + u + ":" + root.scrambled("dbsecret") + ":stock\n");
    root.write("lib/ora/ora_groups", "stock:" + root.scrambled("owner") + "\n");
    root.write("lib/tabledef" VSE_RELEASE, "*::oracle(stock)\n");
    root.write("lib/defaults/db_resource", "oracle_home: " + home + "\noracle_service_name: ORCL\n");
    root.write("obj/dtf.pd/dtf.pd", "D\n:NAME:tfnumb\n:TYPE:l\nD\n:NAME:tfvalue\n:TYPE:f\n");
    root.write("obj/dtfflt/dtfflt000", "F\n:NAME:tfflt000.numb\n:DOMA:tfnumb\nF\n:NAME:tfflt000.value\n:DOMA:tfvalue\n"
                                         "I\n:IDNO:001\n:ACTI:1\n:DUPL:0\n:KEYF:" + nm("tfflt000.numb") + "\n");
    // 250 rows, three of them out of range, in the first and the second
    // transaction of 100 rows.
    std::string dump = std::string(header) + "#$ttfflt000100\n";
    const std::set<int> bad = {2, 4, 150};
    for (int i = 1; i <= 250; ++i) {
        std::string value = i == 2 ? "2e32" : i == 4 ? "-3e35" : i == 150 ? "1e33" : i == 5 ? "1e31" : "1.5";
        dump += std::to_string(i) + '\0' + value + '\0' + "\n";
    }
    root.write("tmp/flt", dump);
    auto r = root.run("vdbpost", {"-i", "-I", root.path("tmp/flt")});
    EXPECT_EQ(r.status, 0) << r.err << root.read("log/log.vdbpost");
    for (int n : bad)
        EXPECT_NE(r.err.find("  skipped record " + std::to_string(n) + ", value out of range (error 205)\n"),
                  std::string::npos)
            << r.err;
    EXPECT_NE(r.err.find("     250  3 domain errors ignored\n"), std::string::npos) << r.err;
    auto rows = vse_test::run_program("/usr/bin/sqlite3", {home + "/dbs/ORCL.db",
                                      "select count(*), sum(\"t$numb\") from \"stock.ttfflt000100\";"});
    EXPECT_EQ(rows.out, "247|" + std::to_string(250 * 251 / 2 - 2 - 4 - 150) + "\n") << rows.err;
}

}  // namespace
