// vdbpost's decisions and counts and vdbpre's forms as a site runs them:
// an existing table, appending and replacing with their duplicate totals,
// dictionaries compared and installed, listing, old dumps, sequence files,
// per-table files of three companies, drop after the dump, and a stop by
// SIGTERM in the middle of a load.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "vdb_tools/tests/vdb_site_fixture.h"

extern char **environ;

namespace {

using namespace vdb_site;
namespace fs = std::filesystem;

std::string line_of(const std::string &err, const std::string &table)
{
    size_t at = err.rfind(table);
    if (at == std::string::npos) return "";
    size_t nl = err.find('\n', at);
    return err.substr(at, nl == std::string::npos ? std::string::npos : nl - at);
}

TEST_F(Site, ExistingTablesAppendAndReplaceWithTheirTotals)
{
    write("a", standard_dump(10));
    ASSERT_EQ(run("vdbpost", {"-I", path("a")}).status, 0);
    // again, without -A, -R or -k
    auto r = run("vdbpost", {"-I", path("a")});
    EXPECT_EQ(r.status, 6);
    EXPECT_EQ(line_of(r.err, "tsall000100"), "tsall000100       1" + std::string(12, ' ') + "Table already exists");
    // rows 5..14: five of them are there already
    write("b", standard_dump(10, "100", 5));
    r = run("vdbpost", {"-A", "-a", "-I", path("b")});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(count(), "15\n");
    EXPECT_NE(r.err.find("tsall000100  A    1" + std::string(10, ' ') + "\b\b\b\b\b\b\b\b      10  5 dups total, 0 domain errors ignored\n"),
              std::string::npos)
        << r.err;
    r = run("vdbpost", {"-A", "-I", path("b")});
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.err.find("      10  \n"), std::string::npos) << r.err;
    // replaced: the key's row is the dump's
    ASSERT_EQ(db.sql("update ttsall000100 set t_shrt = 1234 where t_numb = 7;").status, 0);
    r = run("vdbpost", {"-R", "-I", path("b")});
    EXPECT_EQ(r.status, 0) << r.err << db.driver_log();
    EXPECT_NE(r.err.find("10 dups total (replaced: 10 failed: 0), 0 domain errors ignored\n"), std::string::npos) << r.err;
    EXPECT_EQ(db.sql("select t_shrt from ttsall000100 where t_numb = 7;").out, "-493\n");
    // -k drops and creates it again with the dump's rows
    r = run("vdbpost", {"-k", "-I", path("a")});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(count(), "10\n");
    // fast mode on a new table: rows first, then the indexes
    r = run("vdbpost", {"-k", "-f", "-I", path("a")});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("      10  Adding indexes ...\n"), std::string::npos) << r.err;
    EXPECT_NE(db.sql(".schema ttsall000100").out.find("CREATE UNIQUE INDEX"), std::string::npos)
        << db.sql(".schema ttsall000100").out;
    // on an existing table without -k its indexes stay and none are added
    r = run("vdbpost", {"-A", "-f", "-I", path("a")});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err.find("Adding indexes"), std::string::npos) << r.err;
    // -l lists and changes nothing
    write("two", standard_dump(3) + section(2, "101"));
    r = run("vdbpost", {"-l", "-I", path("two")});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "tsall000100\ntsall000101\n");
    EXPECT_EQ(count(), "10\n");
    // patterns and -c: only company 101's rows, into company 102
    r = run("vdbpost", {"-c", "102", "-I", path("two"), "tsall00010[1]"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(db.sql("select count(*) from ttsall000102;").out, "2\n");
}

TEST_F(Site, DictionariesAreComparedOrInstalled)
{
    // a :DOMA line that differs from the current dictionary is refused
    std::string d = standard_dump(3);
    std::string changed = d;
    size_t at = changed.find(":DOMA:tsshrt");
    changed.replace(at, 12, ":DOMA:tsnumb");
    write("doma", changed);
    auto r = run("vdbpost", {"-e", path("failed"), "-I", path("doma")});
    EXPECT_EQ(r.status, 6) << r.err;
    EXPECT_NE(r.err.find("dtsall000"), std::string::npos);
    EXPECT_NE(r.err.find(" not matching with the dump\n"), std::string::npos) << r.err;
    EXPECT_EQ(slurp(path("failed")), "dtsall000\n");
    EXPECT_NE(db.sql("select count(*) from ttsall000100;").status, 0);   // never created

    // a table whose dictionary is missing gets the dump's and is loaded
    std::string other = d;
    for (size_t p; (p = other.find("tsall000")) != std::string::npos;) other.replace(p, 8, "tsnew000");
    write("new", other);
    r = run("vdbpost", {"-I", path("new")});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(db.sql("select count(*) from ttsnew000100;").out, "3\n");
    EXPECT_EQ(slurp(path("obj/dtsnew/dtsnew000")), dictionary("tsnew000"));
}

TEST_F(Site, OldDumpsOfRelease61)
{
    // no timestamp and no pre-header; no escapes; a newline table in a
    // string; the string array as one value
    std::string old = "dump 6.1 of 01-01-1999\n#$dtsall000\n" + dictionary("tsall000") + "#$ttsall000100\n";
    old += std::string("7") + '\0' + "\xff\xff" "1\xff\xff" "a\xff" "b" + '\0' + "-5" + '\0' + "3" + '\0' + "01022000" +
           '\0' + "12000001011999" + '\0' + "2.5" + '\0' + "-1" + '\0' + "ab cd ef" + "\n";
    old += std::string("8") + '\0' + "plain" + '\0' + "6" + '\0' + "4" + '\0' + "00000000" + '\0' + "00000001011970" +
           '\0' + "0" + '\0' + "0" + '\0' + "" + "\n";
    write("old", old);
    auto r = run("vdbpost", {"-I", path("old")});
    EXPECT_EQ(r.status, 0) << r.err << db.driver_log();
    EXPECT_EQ(count(), "2\n");
    auto pre = run("vdbpre", {"-N", "tsall000", "-C", "100"});
    ASSERT_EQ(pre.status, 0);
    auto joined = [](std::vector<std::string> v) {
        std::string l;
        for (auto &x : v) l += x + '\0';
        return l + "\n";
    };
    EXPECT_EQ(rows_of(pre.out, "#$ttsall000100\n"),
              joined({"7", "a\\\\nb", "-5", "3", "01022000", "12000001011999", "2.5", "-1", "ab", "cd", "ef"}) +
                  joined({"8", "plain", "6", "4", "00000000", "00000001011970", "0", "0", "", "", ""}));
}

TEST_F(Site, SequenceFilesAndDropAfterTheDump)
{
    write("in", standard_dump(1000));
    ASSERT_EQ(run("vdbpost", {"-I", path("in")}).status, 0);
    std::string before = rows_text();
    auto pre = run("vdbpre", {"-O", path("d"), "-M", "10k", "-k", "-N", "tsall000", "-C", "100"});
    ASSERT_EQ(pre.status, 0) << pre.err;
    EXPECT_TRUE(fs::exists(path("d.5")));
    EXPECT_EQ(fs::status(path("d")).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
    // the table is gone once its rows are in the dump
    EXPECT_EQ(db.sql("select count(*) from sqlite_master where name = 'ttsall000100';").out, "0\n");
    auto post = run("vdbpost", {"-I", path("d")});
    ASSERT_EQ(post.status, 0) << post.err;
    EXPECT_EQ(rows_text(), before);

    // sequence file 2 of another dump: the timestamp message and the end of the dump
    std::string two = slurp(path("d.2"));
    write("d.2", "1999-01-01 00:00:00.000\n" + two.substr(24));
    post = run("vdbpost", {"-k", "-I", path("d")});
    EXPECT_NE(post.err.find("Timestamp incorrect for '" + path("d.2") + "' (end of dump assumed)\n"), std::string::npos)
        << post.err;
    int with_two_files = std::stoi(count());
    EXPECT_GT(with_two_files, 0);
    EXPECT_LT(with_two_files, 1000);
    // sequence file 2 missing: the dump ends after file 1 without a message
    fs::remove(path("d.2"));
    post = run("vdbpost", {"-k", "-I", path("d")});
    EXPECT_EQ(post.status, 0) << post.err;
    EXPECT_EQ(std::stoi(count()), with_two_files);
}

TEST_F(Site, PerTableFilesOfThreeCompanies)
{
    write("in", standard_dump(200));
    for (const char *c : {"000", "001", "002"}) ASSERT_EQ(run("vdbpost", {"-c", c, "-I", path("in")}).status, 0);
    std::string want = db.sql("select * from ttsall000001 order by t_numb;").out;
    fs::create_directory(path("s"));
    auto pre = run("vdbpre", {"-t", ";", "-o", path("s"), "-N", "tsall000", "-C", "000-002"});
    ASSERT_EQ(pre.status, 0) << pre.err;
    for (const char *c : {"000", "001", "002"}) {
        std::string f = slurp(path(std::string("s/ttsall000") + c + ".S"));
        ASSERT_GT(f.size(), 46u) << c;
        EXPECT_EQ(f.substr(24, 22), "#$!pre-dump!$#00033bv\n") << c;
        EXPECT_EQ(f.find("#$d"), std::string::npos);
        EXPECT_EQ(sorted_lines(f.substr(46)).size(), 200u);
    }
    EXPECT_EQ(sorted_lines(slurp(path("s/ttsall000000.S")).substr(46))[0], [] {
        std::vector<std::string> v;
        for (int i = 0; i < 200; ++i) v.push_back(row_line(i, ';').substr(0, row_line(i, ';').size() - 1));
        std::sort(v.begin(), v.end());
        return v[0];
    }());
    fs::create_directory(path("x"));
    pre = run("vdbpre", {"-x", "-o", path("x"), "-N", "tsall000", "-C", "000", "001", "002"});
    ASSERT_EQ(pre.status, 0) << pre.err;
    std::string fixed = slurp(path("x/ttsall000001.F"));
    EXPECT_EQ(fixed.substr(24, 22), "#$!pre-dump!$#000300f\n");
    for (const char *c : {"000", "001", "002"}) ASSERT_EQ(db.sql(std::string("drop table ttsall000") + c + ";").status, 0);
    auto post = run("vdbpost", {"-t", ";", "-D", path("s")});
    EXPECT_EQ(post.status, 0) << post.err;
    EXPECT_EQ(db.sql("select * from ttsall000001 order by t_numb;").out, want);
    post = run("vdbpost", {"-k", "-x", "-D", path("x"), "-C", "001-001"});
    EXPECT_EQ(post.status, 0) << post.err;
    EXPECT_EQ(db.sql("select * from ttsall000001 order by t_numb;").out, want);
    // a fixed-form file whose last record lacks its newline
    write("x/ttsall000002.F", fixed.substr(0, fixed.size() - 1));
    post = run("vdbpost", {"-k", "-x", "-D", path("x"), "-C", "002-002"});
    EXPECT_EQ(post.status, 12) << post.err;
    EXPECT_NE(post.err.find("Dump corrupt: record 200 of table tsall000002 has incorrect length (expected "),
              std::string::npos)
        << post.err;
    // -K alone drops nothing; -k drops the table once its file is closed
    pre = run("vdbpre", {"-K", "-t", ";", "-o", path("s"), "-N", "tsall000", "-C", "001"});
    EXPECT_EQ(pre.status, 0) << pre.err;
    EXPECT_EQ(db.sql("select count(*) from ttsall000001;").out, "200\n");
    pre = run("vdbpre", {"-k", "-t", ";", "-o", path("s"), "-N", "tsall000", "-C", "001"});
    EXPECT_EQ(pre.status, 0) << pre.err;
    EXPECT_EQ(db.sql("select count(*) from sqlite_master where name = 'ttsall000001';").out, "0\n");
    EXPECT_EQ(sorted_lines(slurp(path("s/ttsall000001.S")).substr(46)).size(), 200u);
    // a directory that is not there: 6, the other companies are not tried
    pre = run("vdbpre", {"-t", ";", "-o", path("none"), "-N", "tsall000", "-C", "000-002"});
    EXPECT_EQ(pre.status, 6) << pre.err;
    EXPECT_NE(pre.err.find("tsall000000" + std::string(14, ' ') + "Can't create dump " + path("none") +
                           "/ttsall000000.S : error 2\n"),
              std::string::npos)
        << pre.err;
    EXPECT_EQ(pre.err.find("tsall000001"), std::string::npos);
    // a full device during the rows: 7, the run stops, the table stays
    pre = run("vdbpre", {"-k", "-O", "/dev/full", "-N", "tsall000", "-C", "000", "001"});
    EXPECT_EQ(pre.status, 7) << pre.err;
    EXPECT_NE(pre.err.find("Incorrect data in table\n"), std::string::npos) << pre.err;
    EXPECT_EQ(pre.err.find("tsall000001"), std::string::npos);
    EXPECT_EQ(db.sql("select count(*) from ttsall000000;").out, "200\n");
    // a table that is not there: its line says so, the run goes on
    pre = run("vdbpre", {"-t", ";", "-o", path("s"), "-N", "tsall000", "tsal0000", "tsshort", "-C", "005", "000"});
    EXPECT_EQ(pre.status, 1) << pre.err;
    EXPECT_NE(pre.err.find("tsall000005" + std::string(14, ' ') + "Table doesn't exist\n"), std::string::npos) << pre.err;
    EXPECT_NE(pre.err.find("tsshort" + std::string(18, ' ') + "Incorrect name (format: xqadv200)\n"), std::string::npos);
}

TEST_F(Site, SigtermDuringALoadStopsAfterTheRowAndKeepsTheCommittedBatches)
{
    std::string d = "2026-01-01 10:00:00.000\n#$!pre-dump!$#000300v\n" + section(100000);
    write("big", d);
    std::string prog = vse_test::bin_dir() + "/vdbpost", errfile = path("post.err"), in = path("big");
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 2, errfile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    std::vector<char *> argv{const_cast<char *>(prog.c_str()), const_cast<char *>("-I"), const_cast<char *>(in.c_str()),
                             nullptr};
    // the commit rate from the user's resource file
    write("usr_res", "vdbtool_commit_rate: 250\n");
    setenv("USR_DBC_RES", path("usr_res").c_str(), 1);
    pid_t pid;
    int spawned = posix_spawn(&pid, prog.c_str(), &fa, nullptr, argv.data(), environ);
    unsetenv("USR_DBC_RES");
    ASSERT_EQ(spawned, 0);
    posix_spawn_file_actions_destroy(&fa);
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (slurp(errfile).find("    2000") == std::string::npos && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    kill(pid, SIGTERM);
    int st = 0;
    ASSERT_EQ(waitpid(pid, &st, 0), pid);
    ASSERT_TRUE(WIFEXITED(st));
    EXPECT_EQ(WEXITSTATUS(st), 2);
    std::string err = slurp(errfile);
    size_t at = err.find("\nSIGTERM - process stopped (table tsall000100, after ");
    ASSERT_NE(at, std::string::npos) << err;
    int rows = std::atoi(err.c_str() + at + 53);
    int committed = std::stoi(count());
    EXPECT_GE(rows, 2000);
    EXPECT_LT(rows, 100000);
    EXPECT_EQ(committed % 250, 0);
    EXPECT_LE(committed, rows);
    EXPECT_GE(committed, rows - 250);
    EXPECT_NE(slurp(path("log/log.vdbpost")).find("Stopped during tsall000100 (after "), std::string::npos);
}

}  // namespace

namespace {

using vdb_site::Site;

TEST_F(Site, DomainErrorsFailTheTableOrAreSkippedWithI)
{
    db.domains("tr", "D\n:NAME:trnumb\n:TYPE:l\n:RANG:$$ < 1000\n");
    db.table_dump("trrng000", "F\n:NAME:trrng000.numb\n:DOMA:trnumb\n"
                              "I\n:IDNO:001\n:ACTI:1\n:DUPL:0\n:KEYF:" + vdb_site::nm("trrng000.numb") + "\n");
    std::string d = "2026-01-01 10:00:00.000\n#$!pre-dump!$#000300v\n#$ttrrng000100\n";
    for (int v : {1, 2, 5000, 3, 6000, 4}) d += std::to_string(v) + std::string(1, '\0') + "\n";
    write("rng", d);
    // the user's domain checks are on
    for (const char *dir : {"lib/user/u/u", "lib/user/u"})
        write(dir + db.user(), slurp(path(dir + db.user())) + "domaincheck: 1\n");
    auto r = run("vdbpost", {"-e", path("failed"), "-I", path("rng")});
    EXPECT_EQ(r.status, 11) << r.err << db.driver_log();
    EXPECT_NE(r.err.find("  write error 205\n"), std::string::npos) << r.err;
    EXPECT_EQ(vdb_site::slurp(path("failed")), "=> Write error 205 trrng000100\ntrrng000100\n");
    EXPECT_EQ(db.sql("select count(*) from ttrrng000100;").out, "0\n");   // rolled back
    r = run("vdbpost", {"-A", "-i", "-I", path("rng")});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("       6  2 domain errors ignored\n"), std::string::npos) << r.err;
    EXPECT_EQ(db.sql("select t_numb from ttrrng000100 order by t_numb;").out, "1\n2\n3\n4\n");
    // -m switches them off
    r = run("vdbpost", {"-k", "-m", "-I", path("rng")});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(db.sql("select count(*) from ttrrng000100;").out, "6\n");
}

}  // namespace
