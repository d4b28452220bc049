// The trail parameters and the audit set as a site writes them, and the
// debug log's switch.
#include "servers/AUDIT/audit_spec.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

#include "lib/al_1/log.h"
#include "lib/dbs/dbs.h"
#include "servers/AUDIT/audit_log.h"
#include "tests/support/vse_root.h"

namespace {

// One installation root for the program: the runtime keeps the first root
// it finds for the life of the process.
vse_test::VseRoot *root;

// The parsed specification and audit set are kept between calls, so SetUp clears both and a test
// can write its own files and have them read.
class AuditSpec : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        root = new vse_test::VseRoot();
        log_set_progname("audtest", LOG_DEST_FILE);
    }
    static void TearDownTestSuite()
    {
        delete root;
        root = nullptr;
    }
    void SetUp() override
    {
        // One test sets this variable for a single case; removing it here restores the minimum
        // size check for whatever runs next.
        unsetenv("AUD_NO_MINSEQSIZE");
        audit_reset_spec();
        audit_reset_auditset();
    }

    static AuditInfoFile info_for(const char *table, int company)
    {
        // Value initialisation zeroes the remaining fields, so what a test later finds in them was
        // put there by audit_get_spec. The table name must fit the fixed array, as strcpy does not
        // check.
        AuditInfoFile info{};
        std::strcpy(info.table, table);
        info.compnr = static_cast<int16_t>(company);
        return info;
    }
    // Returns the program's whole log so far, not just the part written by the current test.
    static std::string log_text() { return root->read("log/log.audtest"); }
};

TEST_F(AuditSpec, DefaultsWithoutAFileAndTheFirstMatchingLineDecides)
{
    AuditInfoFile info = info_for("tdsls040", 100);
    ASSERT_EQ(audit_get_spec(&info), 0);
    EXPECT_EQ(info.to_seq, 999);
    EXPECT_EQ(info.security, 4);
    EXPECT_EQ(info.max_seq_size, 2097152u);
    EXPECT_EQ(info.from_seq, 0);

    root->write("lib/audit_spec",
                "# comment\n"
                "\n"
                "td*:100:TOSEQ 10\n"                  // td* is no entry of its own
                "xx,tdsls:200,100:TOSEQ 20 SECURITY\t12 \\\n MAXSEQSIZE 4M\n"
                "*::TOSEQ 30\n");
    // The call above already settled on the defaults; without this reset the new file would not be
    // consulted.
    audit_reset_spec();
    struct Case {
        const char *table;
        int company;
        int toseq, security;
        uint32_t size;
    } cases[] = {
        {"tdsls040", 100, 20, 12, 4194304u},   // tdsls prefix, continued line
        {"tdsls040", 300, 30, 4, 2097152u},    // empty company list matches all
        {"tccom010", 100, 30, 4, 2097152u},
    };
    // Options are not merged across lines: tdsls040 in company 300 takes TOSEQ 30 from the last
    // line, while security and size keep their defaults of 4 and 2097152. The continued line gives
    // 4M as 4 * 1048576 = 4194304.
    for (const Case &c : cases) {
        AuditInfoFile i = info_for(c.table, c.company);
        ASSERT_EQ(audit_get_spec(&i), 0) << c.table << c.company;
        EXPECT_EQ(i.to_seq, c.toseq) << c.table << c.company;
        EXPECT_EQ(i.security, c.security) << c.table << c.company;
        EXPECT_EQ(i.max_seq_size, c.size) << c.table << c.company;
    }
}

TEST_F(AuditSpec, InvalidValuesFailWith251AndTheirMessage)
{
    // A null message marks a row that must pass. In "4 M" the blank ends the number, so the size
    // is 4 bytes: too small normally, accepted as 4 without the minimum. 4294967298 is 2^32 + 2
    // and would become a valid 2 if cut to 32 bits.
    struct Case {
        const char *line;
        const char *message;
        bool no_minimum;
        int ok_size;   // expected size when it passes, else 0
    } cases[] = {
        {"*::TOSEQ 1\n", "invalid TOSEQ ( 1 ) specified. Valid Range is 2-999.", false, 0},
        {"*::TOSEQ 4294967298\n", "invalid TOSEQ", false, 0},          // no wrap into range
        {"*::SECURITY 49\n", "invalid SECURITY(49) specified.", false, 0},
        {"*::MAXSEQSIZE 4 M\n", "Smallest allowed is 1048576.", false, 0},
        {"*::MAXSEQSIZE 4 M\n", nullptr, true, 4},
        {"*::MAXSEQSIZE 21M\n", "Largest allowed is 20971520.", false, 0},
        {"*::MAXSEQSIZE 4096k\n", nullptr, false, 4194304},
        {"*::MAXSEQSIZE 99999999999999999999999\n", "Largest allowed", false, 0},
    };
    for (const Case &c : cases) {
        // Called by hand because the rows share one test: it drops the previous row's parsed file
        // and environment. The variable is therefore set after it, not before.
        SetUp();
        if (c.no_minimum) setenv("AUD_NO_MINSEQSIZE", "1", 1);
        root->write("lib/audit_spec", c.line);
        AuditInfoFile info = info_for("tdsls040", 100);
        // Cleared so that a 251 found afterwards comes from this call and not from the previous
        // row.
        dbs_errno = 0;
        int rc = audit_get_spec(&info);
        if (c.message) {
            EXPECT_EQ(rc, 1) << c.line;
            EXPECT_EQ(dbs_errno, 251) << c.line;
            EXPECT_NE(log_text().find(c.message), std::string::npos) << c.line << log_text();
        } else {
            EXPECT_EQ(rc, 0) << c.line;
            EXPECT_EQ(info.max_seq_size, static_cast<uint32_t>(c.ok_size)) << c.line;
        }
    }
}

TEST_F(AuditSpec, MalformedListsDoNotMatchAndAreLogged)
{
    root->write("lib/audit_spec",
                "{jan}tdsls040:100:TOSEQ 5\n"
                "tdsls040:10:TOSEQ 6\n"
                "tdsls040 TOSEQ 7\n"
                "tdsls040:100:SEQREUSE\n");
    AuditInfoFile info = info_for("tdsls040", 100);
    ASSERT_EQ(audit_get_spec(&info), 0);
    // Still the default, so none of the values 5, 6 and 7 took effect; the last line sets no
    // sequence limit.
    EXPECT_EQ(info.to_seq, 999);
    std::string log = log_text();
    EXPECT_NE(log.find("audit_spec file can not have user specific entry. Ignored"), std::string::npos);
    EXPECT_NE(log.find("audit_spec file has invalid company number"), std::string::npos);
    EXPECT_NE(log.find("audit_spec file has invalid table name"), std::string::npos);
    EXPECT_NE(log.find("the obsolete 'SEQREUSE' flag was used"), std::string::npos);
}

AuditSetColumns table(const char *name, int company, std::vector<std::string> columns)
{
    AuditSetColumns t;
    t.table = name;
    t.compnr = company;
    t.columns = std::move(columns);
    return t;
}

// The reference is not const because the query writes its decision into the table, as the mode
// check in a later test shows. Columns are asked for by their position in the list.
std::vector<bool> logged(AuditSetColumns &t)
{
    std::vector<bool> out;
    for (size_t i = 0; i < t.columns.size(); ++i) out.push_back(audit_is_column_always_logged(&t, static_cast<int>(i)));
    return out;
}

TEST_F(AuditSpec, TheAuditSetDecidesByTableThenByColumn)
{
    // Never read: answers false, says so once.
    AuditSetColumns t0 = table("tdsls040", 100, {"orno", "cuno"});
    EXPECT_FALSE(audit_is_column_always_logged(&t0, 0));
    EXPECT_NE(log_text().find("auditset info not initialized; using default"), std::string::npos);

    root->write("lib/audit_set",
                "# site set\n"
                "tdsls040:100:N:cuno,name\n"
                "*:*:Y\n"
                "tccom:100:N\n"
                "tccom:100:Y\n"          // a Y after an N wins
                "tiitm:200:Y\n"
                "tiitm:200:N\n"          // a later N never clears it
                "tdpur:100:N:orno\n"     // columns need a full table name
                "tdsls:1x0:Y\n"
                "bad line\n");
    audit_read_auditset();
    // The second read is deliberate: it only logs that the set was already read.
    audit_read_auditset();
    EXPECT_NE(log_text().find("auditset already read"), std::string::npos);
    std::string log = log_text();
    EXPECT_NE(log.find("Warning no columns allowed with a partial table name"), std::string::npos);
    EXPECT_NE(log.find("Warning company number '1x0' invalid"), std::string::npos);
    EXPECT_NE(log.find("Error while reading auditset at line 10"), std::string::npos);
    // The text must match the logged message letter for letter, spelling included.
    EXPECT_NE(log.find("Entry ingnored: tdpur:100:N:orno"), std::string::npos);

    AuditSetColumns sls = table("tdsls040", 100, {"orno", "cuno", "name", "amnt"});
    // An N entry with columns exempts just those columns: cuno and name are false, while orno and
    // amnt stay always logged.
    EXPECT_EQ(logged(sls), (std::vector<bool>{true, false, false, true}));
    AuditSetColumns com = table("tccom010", 100, {"cuno"});
    EXPECT_EQ(logged(com), (std::vector<bool>{true}));
    AuditSetColumns itm = table("tiitm001", 200, {"item"});
    EXPECT_EQ(logged(itm), (std::vector<bool>{true}));
    AuditSetColumns other = table("tdsls040", 200, {"orno"});   // falls to *:*
    EXPECT_EQ(logged(other), (std::vector<bool>{true}));
}

TEST_F(AuditSpec, WithoutEntriesOnlyChangedColumnsAreLogged)
{
    // Comments, empty lines and lines of blanks make no entries, which is a set that was read but
    // is empty, unlike one never read.
    root->write("lib/audit_set", "# nothing\n\n   \n");
    audit_read_auditset();
    AuditSetColumns t = table("tdsls040", 100, {"orno"});
    EXPECT_FALSE(audit_is_column_always_logged(&t, 0));
    EXPECT_EQ(t.mode, AUDIT_SET_CHANGED_ONLY);
}

TEST_F(AuditSpec, TheDebugLogIsSwitchedByOctalBits)
{
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    // The debug log is created in the current directory, so the test moves into the installation
    // root and returns at the end.
    ASSERT_EQ(chdir(root->root().c_str()), 0);
    struct Case {
        const char *value;
        int options;
    } cases[] = {{"8", 0}, {"", 0}, {"0", 0}, {"10", 010}, {"1", 01}, {"x", 0}};
    // Values are read as octal: "10" gives 8, while "8" and "x" hold no octal digit and give 0.
    // The order matters, since the file is checked after the loop: "1" writes the trace, and the
    // closing "x" run must leave it untouched.
    for (const Case &c : cases) {
        setenv("AUDITLOG", c.value, 1);
        audit_init_log(4242);
        EXPECT_EQ(audit_log_options(), c.options) << c.value;
        audit_debug("trace %d\n", 7);
        audit_exit_log();
    }
    unsetenv("AUDITLOG");
    std::ifstream in(root->path("audit.log.4242"));
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_EQ(text.str(), "trace 7\n");   // the last run, bit 01 (truncated at each open)
    struct stat st {};
    ASSERT_EQ(stat(root->path("audit.log.4242").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // Never written through a link.
    unlink(root->path("audit.log.4243").c_str());
    // The link points to a file that does not exist, so an open that followed it would create
    // victim. Options of 0 show that the log stays switched off instead.
    ASSERT_EQ(symlink(root->path("victim").c_str(), root->path("audit.log.4243").c_str()), 0);
    setenv("AUDITLOG", "1", 1);
    audit_init_log(4243);
    EXPECT_EQ(audit_log_options(), 0);
    EXPECT_FALSE(root->exists("victim"));
    unsetenv("AUDITLOG");
    ASSERT_EQ(chdir(cwd), 0);
}

}  // namespace
