// vdbreconfig over the in-memory test driver, whose alter answers come from
// the test: a change in place (0) and a change that needs the export first
// (2), as the driver's call log records them, with their report lines.
#include "vdb_tools/tests/vdb_site_fixture.h"
#include "tests/support/vse_root.h"

namespace {

using namespace vdb_site;

const char *mem_domains =
    "D\n:NAME:tsnumb\n:TYPE:l\n"
    "D\n:NAME:tsnm10\n:TYPE:s\n:CLEN:10\n"
    "D\n:NAME:tsnm20\n:TYPE:s\n:CLEN:20\n";

std::string dictionary(const char *name_domain)
{
    return std::string("F\n:NAME:tsmem000.numb\n:DOMA:tsnumb\n") + "F\n:NAME:tsmem000.name\n:DOMA:" + name_domain +
           "\nI\n:IDNO:001\n:ACTI:1\n:DUPL:0\n:KEYF:" + nm("tsmem000.numb") + "\n";
}

struct ReconfigMem : testing::Test {
    vse_test::DbRoot db;
    std::string calls;
    void SetUp() override
    {
        ASSERT_TRUE(db.ok()) << db.setup_error();
        db.domains("ts", mem_domains);
        db.table_dump("tsmem000", dictionary("tsnm10"));
        db.root().write("obj/dtsmem/dtsmem000.new", dictionary("tsnm20"));
        // the site's informix server is the test driver
        db.root().write("lib/ipc_info", "informix p " + vse_test::bin_dir() + "/dbdrv_mem\n");
        std::filesystem::create_directories(db.root().path("log"));
        std::filesystem::create_directories(db.root().path("dumps"));
        calls = db.root().path("calls");
    }
    vse_test::ProgramResult run(const std::string &answer, const std::vector<std::string> &args)
    {
        return run_program("vdbreconfig", args, "", {{"DBDRV_MEM_ALTER", answer}, {"DBDRV_MEM_LOG", calls}}, 120);
    }
    std::string report() { return slurp(db.root().path("log/reconfig_report")); }
    std::string alter_calls()
    {
        std::string out, log = slurp(calls);
        size_t at = 0;
        for (size_t nl; (nl = log.find('\n', at)) != std::string::npos; at = nl + 1)
            if (log.compare(at, 12, "alter_table ") == 0 && log.find(" mode ", at) < nl) out += log.substr(at, nl - at + 1);
        return out;
    }
};

TEST_F(ReconfigMem, ChangeInPlace)
{
    auto r = run("0", {"-N", "tsmem000100", "-t", db.root().path("dumps"), "-o", db.root().path("o")});
    EXPECT_EQ(r.status, 0) << r.err << slurp(calls);
    EXPECT_EQ(report(), "tsmem000100 R0 0 \n");
    EXPECT_EQ(alter_calls(), "alter_table tsmem000100 mode 2\n") << slurp(calls);
    EXPECT_EQ(slurp(db.root().path("o")), "tsmem000100\n");
}

TEST_F(ReconfigMem, ChangeAfterTheExport)
{
    auto r = run("2", {"-N", "tsmem000100", "-t", db.root().path("dumps")});
    EXPECT_EQ(report().substr(0, 15), "tsmem000100 R0 ") << r.err << slurp(calls);
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(alter_calls().find("alter_table tsmem000100 mode 2\n"), std::string::npos) << slurp(calls);
    EXPECT_FALSE(std::filesystem::exists(db.root().path("dumps/R.tsmem000100")));
}

}  // namespace

namespace {

// Two old rows (numb, name of 10) as a finished reconfiguration dump.
std::string old_rows_dump()
{
    std::string d(1, '\xff');
    for (int i : {7, 8}) {
        unsigned char n[4] = {0, 0, 0, uint8_t(i)};
        d.append(reinterpret_cast<char *>(n), 4);
        d += "row " + std::to_string(i) + "     ";
    }
    return d;
}

// The kept dump is converted into the new layout; the rows end up in the
// table under its own name ("ttsmem000100"), and the dump goes once they
// are safe.
TEST_F(ReconfigMem, ReimportsAKeptDumpAndKeepsItsRowsUnderTheTablesName)
{
    std::ofstream(db.root().path("dumps/R.tsmem000100"), std::ios::binary) << old_rows_dump();
    auto r = run("3", {"-N", "tsmem000100+", "-t", db.root().path("dumps")});
    std::string log = slurp(calls), rep = report();
    EXPECT_EQ(rep, "tsmem000100 R0 0 \n") << r.err;
    EXPECT_EQ(r.status, 0);
    EXPECT_FALSE(std::filesystem::exists(db.root().path("dumps/R.tsmem000100")));
    // converted rows went in through the new layout, and the table under its
    // name holds both rows with its indexes
    EXPECT_NE(log.find("exec_row ttsmem000100 action 22 argument 0 key 00000007 => 0\n"), std::string::npos) << log;
    EXPECT_NE(log.find("exec_row ttsmem000100 action 22 argument 0 key 00000008 => 0\n"), std::string::npos) << log;
    EXPECT_NE(log.find("exec_table ttsmem000100 action 49153 argument 9999\n"), std::string::npos) << log;
}

}  // namespace
