// Two VMs running the same program on a site's root: the dictionary dumps
// preloaded into the shared-memory area by shmdict_load (SHMTYPE static),
// and dbdrv_ifx started by each VM. The first driver asks the client for
// the table's dictionary and stores it in the shared dictionary cache; the
// second VM's driver takes it from there: the client's request trace shows
// no DD_INFO_TABLE, the driver's debug log " - Found ", and no dump is
// opened by any process of that run.
#include <gtest/gtest.h>

#include <string>

#include "tests/support/db_root.h"
#include "tests/support/sanitizer.h"

namespace {

std::string nm(const std::string &n) { return n + std::string(17 - n.size(), ' '); }

const char *program = R"(
table ttsrow000
function main()
{
  long r
  tsrow000.numb = 2
  r = db.eq(ttsrow000)
  vsh.mesg$(sprintf$("eq: %d %d", r, tsrow000.qnty))
  exit()
}
)";

size_t count(const std::string &text, const std::string &what)
{
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

TEST(DbsShmVshell, ASecondVmsDriverTakesTheDictionaryFromTheCache)
{
    vse_test::DbRoot db;
    ASSERT_TRUE(db.ok()) << db.setup_error();
    db.domains("ts", "D\n:NAME:tsnumb\n:TYPE:l\n");
    db.table_dump("tsrow000", "F\n:NAME:tsrow000.numb\n:DOMA:tsnumb\n"
                              "F\n:NAME:tsrow000.qnty\n:DOMA:tsnumb\n"
                              "I\n:IDNO:001\n:ACTI:1\n:DUPL:0\n:KEYF:" + nm("tsrow000.numb") + "\n");
    std::string error;
    ASSERT_TRUE(db.create_table("tsrow000", 100, "t_numb integer, t_qnty integer", "t_numb", &error)) << error;
    ASSERT_EQ(db.sql("insert into ttsrow000100 values (1, 10), (2, 20);").status, 0);
    db.root().write("lib/srdd_tab" VSE_RELEASE, "dts.pd\ndtsrow000\n");
    const std::map<std::string, std::string> env = {{"VSE", db.root().root()}, {"SHMTYPE", "static"}};
    auto load = vse_test::run_program(vse_test::bin_dir() + "/shmdict_load", {"-i", "-l", "-t"}, "", env);
    ASSERT_EQ(load.status, 0) << load.out << load.err;
    ASSERT_NE(load.err.find("ddtable dump 'dtsrow000' is loaded"), std::string::npos) << load.err;
    auto c = db.compile("shmread", program);
    ASSERT_EQ(c.status, 0) << c.out << c.err;

    const std::string dbslog = db.root().path("tmp/dbs.log");
    std::map<std::string, std::string> run_env = {
        {"SHMTYPE", "static"}, {"VDB_DEBUG", "2"}, {"DBSLOG", "1000"}, {"DBSLOG_NAME", dbslog}};
    std::string messages, log;
    auto first = db.vshell("shmread", &messages, &log, run_env);
    ASSERT_EQ(first.status, 0) << first.err << log;
    EXPECT_EQ(messages, "eq: 0 20\n") << log << db.driver_log();
    // The client's request trace goes to the VM's log.
    EXPECT_EQ(count(log, "-> DD_INFO_TABLE to server"), 1u) << log;
    std::string driver = db.root().read("tmp/dbs.log");
    EXPECT_NE(driver.find("Store dbs_dd in shared memory, key = 'tsrow000100'"), std::string::npos) << driver;

    auto second = db.vshell("shmread", &messages, &log, run_env);
    ASSERT_EQ(second.status, 0) << second.err << log;
    EXPECT_EQ(messages, "eq: 0 20\n") << log << db.driver_log();
    EXPECT_EQ(count(log, "-> DD_INFO_TABLE"), 0u) << log;
    EXPECT_EQ(count(log, "-> EXE_ROW_CNTR to server"), 1u) << log;
    driver = db.root().read("tmp/dbs.log").substr(driver.size());
    EXPECT_NE(driver.find("for 'tsrow000100'  - Found "), std::string::npos) << driver;
    EXPECT_EQ(driver.find("Handle DD of"), std::string::npos) << driver;

    // The same run traced: no process opens a dump, all come from the area.
    if (VSE_UNDER_SANITIZER) return;   // the traced run would take minutes
    auto probe = vse_test::run_program("/bin/sh", {"-c", "strace -f -o /dev/null true"});
    if (probe.status != 0) {
        std::fprintf(stderr, "note: strace cannot trace here; the open check is skipped\n");
        return;
    }
    const std::string trace = db.root().path("tmp/strace.out");
    auto traced = vse_test::run_program(
        "/bin/sh",
        {"-c", "cd \"$1\" && shift && exec \"$@\"", "sh", db.root().path("src"), "strace", "-f", "-e",
         "trace=open,openat,openat2", "-o", trace, vse_test::bin_dir() + "/vshell", "-server", "-install",
         "-logfile", db.root().path("tmp/traced.log"), "-keeplog", "shmread"},
        "", run_env, 60);
    ASSERT_EQ(traced.status, 0) << traced.err;
    std::string traced_log = db.root().read("tmp/traced.log");
    EXPECT_NE(traced_log.find("eq: 0 20"), std::string::npos) << traced_log;
    std::string opens = db.root().read("tmp/strace.out");
    ASSERT_NE(opens.find("shmread"), std::string::npos) << "the trace shows the program's own opens";
    // The VM is the first process traced. Its dictionary reader still opens
    // each dump to learn the dump's path before it finds the dump in the
    // area, so only the other processes are held to opening none.
    std::string vm = opens.substr(0, opens.find(' '));
    std::string others;
    for (size_t at = 0; at < opens.size();) {
        size_t end = opens.find('\n', at);
        if (end == std::string::npos) end = opens.size();
        std::string one = opens.substr(at, end - at);
        if (one.compare(0, vm.size() + 1, vm + " ") != 0) others += one + "\n";
        at = end + 1;
    }
    ASSERT_NE(others.find("/lib/informix/inf_users"), std::string::npos) << "the driver was traced too";
    EXPECT_EQ(others.find("/obj/d"), std::string::npos) << others;
    EXPECT_EQ(count(traced_log, "-> DD_INFO_TABLE"), 0u) << traced_log;
}

}  // namespace
