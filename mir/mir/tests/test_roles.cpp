// Session roles: time frames (the quarter-hour block and the texts that
// make a line corrupt), loading role files with sub-roles, comments and
// repeated names, the eight lookup levels of sessions and the four of
// library objects, company checks, and corrupt or missing role files with
// their messages. Frames are "always" (00002400) or "never" (00000000) so
// that no result depends on the time of day.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>

#include "lib/al_1/log.h"
#include "lib/al_1/mal.h"
#include "lib/al_1/role.h"
#include "lib/al_1/user.h"
#include "mir/mir/mir_roles.h"
#include "tests/support/vse_root.h"

namespace {

vse_test::VseRoot *root;

// The log writes each line of a message with its own header: the lines of
// `message` in order.
bool logged_lines(const std::string &log, const std::string &message)
{
    size_t at = 0, from = 0;
    for (;;) {
        size_t nl = message.find('\n', from);
        std::string part = message.substr(from, nl == std::string::npos ? std::string::npos : nl - from);
        at = log.find(part, at);
        if (at == std::string::npos) return false;
        if (nl == std::string::npos) return true;
        from = nl + 1;
    }
}

struct FrameCase {
    const char *text;
    int want;        // fill_time_frame's result
    int first, end;  // the bits set: first .. end - 1
};
const FrameCase frames[] = {
    {"08001700", 0, 32, 68},   // 08:00 up to 16:59
    {"00002400", 0, 0, 96},    // the whole day
    {"00000015", 0, 0, 1},
    {"23452400", 0, 95, 96},
    {"17000800", 0, 0, 0},     // to not after from: nothing
    {"12001200", 0, 0, 0},
    {"9999", -1, 0, 0},        // not 8 characters
    {"080017000", -1, 0, 0},
    {"", -1, 0, 0},
    {"99999999", -1, 0, 0},    // hour above 24
    {"08601700", -1, 0, 0},    // minute above 59
    {"08002401", -1, 0, 0},    // past 24:00
    {"0800 1700", -1, 0, 0},
    {"08a01700", -1, 0, 0},    // not a digit
    {"-8001700", -1, 0, 0},
};

TEST(TimeFrame, QuarterHoursFromTheFirstTimeUpToTheSecond)
{
    for (const FrameCase &c : frames) {
        unsigned char frame[MIR_TIME_FRAME_BYTES];
        std::memset(frame, 0xAA, sizeof frame);
        EXPECT_EQ(fill_time_frame(c.text, frame), c.want) << c.text;
        for (int bit = 0; bit < MIR_TIME_FRAME_BYTES * 8; ++bit) {
            bool set = (frame[bit / 8] >> (bit % 8)) & 1;
            EXPECT_EQ(set, bit >= c.first && bit < c.end) << c.text << " bit " << bit;
        }
    }
}

void free_entry(void *record)
{
    auto *e = static_cast<SessionPermEntry *>(static_cast<RolePerm *>(record)->value);
    if (e->time_frame) mal_free(e->time_frame);
    mal_free(e);
}

// Each test loads roles of its own names into the one store of the
// process; the roles are dropped again afterwards.
class SessionRoles : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        root = new vse_test::VseRoot;
        log_set_progname("rolestest", LOG_DEST_FILE);
    }
    static void TearDownTestSuite()
    {
        delete root;
        root = nullptr;
        user_info.usertype = 'S';
    }
    void SetUp() override
    {
        root->write("log/log.rolestest", "");
        user_info.usertype = 'U';
        user_info.compnr = 100;
    }
    void TearDown() override
    {
        while (Role *r = rpl_get_role(ROLE_SESSION, 1)) rpl_destroy_role(r, free_entry);
    }
    static void role(const std::string &name, const std::string &text)
    {
        root->write("lib/roles/session/" + name.substr(0, 1) + "/" + name, text);
    }
    static int load(const char *roles)
    {
        user_info.roles = const_cast<char *>(roles);
        int rc = mir_load_roles();
        user_info.roles = nullptr;
        return rc;
    }
    static std::string logged() { return root->read("log/log.rolestest"); }
    static int bits(const char *session, int company)
    {
        int all = 0;
        for (Role *r = rpl_get_role(ROLE_SESSION, 1); r; r = rpl_get_role(ROLE_SESSION, 2))
            all |= get_session_perm_from_role(r, session, company);
        return all;
    }
};

// The clock is read below the installation root (its time zones).
TEST_F(SessionRoles, TheCurrentQuarterHourSelectsTheBit)
{
    struct tm t {};
    t.tm_hour = 16;
    t.tm_min = 59;
    EXPECT_EQ(conv_time2mins(&t), 16 * 60 + 59);
    unsigned char always[MIR_TIME_FRAME_BYTES], never[MIR_TIME_FRAME_BYTES];
    ASSERT_EQ(fill_time_frame("00002400", always), 0);
    ASSERT_EQ(fill_time_frame("00000000", never), 0);
    EXPECT_EQ(time_in_time_frame(always), 1);
    EXPECT_EQ(time_in_time_frame(never), 0);
    EXPECT_EQ(time_in_time_frame(nullptr), 0);
}

TEST_F(SessionRoles, TheLookupLevelsOfASession)
{
    role("A1", "A1\n"
               "# sessions of the sales module\n"
               "tdsls4100m000:100:1:00002400\n"
               "tdsls4100m000:*:2:00002400\n"
               "tdsls:200:4:00002400\n"
               "tdpur:*:8:00002400\n"
               "td:300:16:00002400\n"
               "tf:*:3:00002400\n"
               "*:400:5:00002400\n"
               "*:*:6:00000000\n"
               "tcmcs0100m000:*:31\n");
    ASSERT_EQ(load("A1"), 1) << logged();
    struct Case { const char *session; int company, want; };
    const Case cases[] = {
        {"tdsls4100m000", 100, 1},    // level 1 comes before level 2
        {"tdsls4100m000", 200, 2},    // level 2 before the module's level 3
        {"tdsls4101m000", 200, 4},    // level 3
        {"tdpur4101m000", 200, 8},    // level 4
        {"tdxyz0000m000", 300, 16},   // level 5
        {"tfgld0000m000", 500, 3},    // level 6
        {"tiitm0000m000", 400, 5},    // level 7
        {"tiitm0000m000", 500, 0},    // level 8's frame never holds
        {"tcmcs0100m000", 100, 0},    // a line without a frame never grants
    };
    for (const Case &c : cases) EXPECT_EQ(bits(c.session, c.company), c.want) << c.session << " " << c.company;

    user_info.compnr = 500;
    EXPECT_EQ(permission_for_session("tfgld0000m000"), 1);
    EXPECT_EQ(permission_for_session("tiitm0000m000"), 0);
    EXPECT_EQ(allowed_to_start_session_in_company("tdsls4101m000", 200), 1);
    EXPECT_EQ(allowed_to_start_session_in_company("tdsls4101m000", 500), 0);
    EXPECT_EQ(allowed_to_start_session_in_company("otdsls4100", 500), 1);   // an object
}

TEST_F(SessionRoles, SubRolesRepeatedNamesAndTheOrOfAllRoles)
{
    role("B1", "B1:B2:B3\ntdsls4100m000:*:1\ntdsls4100m000:*:2:00002400\n");
    role("B2", "B2\ntdsls4100m000:*:4:00002400\n");
    role("B3", "B3:B1\n");   // names a role loaded already
    ASSERT_EQ(load("B1"), 1) << logged();
    int roles = 0;
    for (Role *r = rpl_get_role(ROLE_SESSION, 1); r; r = rpl_get_role(ROLE_SESSION, 2)) roles++;
    EXPECT_EQ(roles, 3);
    // The second line ORs its bits in and brings the frame the first lacked.
    EXPECT_EQ(bits("tdsls4100m000", 100), 7);
}

TEST_F(SessionRoles, LibraryObjectsNeedALineWithoutAFrame)
{
    role("C1", "C1\nlib1::1\nlib2::1:00002400\nlibxyz::0\nlqq::1\n");
    ASSERT_EQ(load("C1"), 1) << logged();
    EXPECT_EQ(lib_permission("lib1"), 1);       // its own line (level 2)
    EXPECT_EQ(lib_permission("oib1"), 1);       // first letter taken as l
    EXPECT_EQ(lib_permission("lib2"), 0);       // a frame never grants a library
    EXPECT_EQ(lib_permission("libxyzab"), 0);   // level 4 decides: 0
    EXPECT_EQ(lib_permission("oqqabcd"), 1);    // level 6: its first 3 characters
    EXPECT_EQ(lib_permission("oother"), 0);
    role("C2", "C2\nl*::1\n");
    ASSERT_EQ(load("C2"), 1) << logged();
    EXPECT_EQ(lib_permission("oother"), 1);     // level 8 of the second role
}

TEST_F(SessionRoles, ASuperUserIsNeverChecked)
{
    user_info.usertype = 'S';
    user_info.roles = nullptr;
    EXPECT_EQ(mir_load_roles(), 1);
    EXPECT_EQ(rpl_get_role(ROLE_SESSION, 1), nullptr);
    EXPECT_EQ(permission_for_session("tdsls4100m000"), 1);
    EXPECT_EQ(lib_permission("ozzz"), 1);
    EXPECT_EQ(allowed_to_start_session_in_company("tdsls4100m000", 999), 1);
}

struct BadRole {
    const char *name;
    const char *text;   // null: no file
    int want;           // mir_load_roles
    const char *message;
};
const BadRole bad_roles[] = {
    {"STPROLE", nullptr, 0, "Error in opening rolefile 'STPROLE'; error"},
    {"DMISSING", nullptr, 1, "Error in opening rolefile 'DMISSING'; error"},
    {"STPROLE", "OTHER\n", 0, "Corrupt rolefile 'STPROLE' (Heading)"},
    {"DHEAD", "OTHER\n", 0, ""},
    {"STPROLE", "STPROLE\ntdsls4100m000:*:31:9999\n", 0,
     "Corrupt rolefile 'STPROLE'\ntdsls4100m000:*:31:9999"},
    {"DFRAME", "DFRAME\ntdsls4100m000:*:31:08002500\n", 1,
     "Corrupt rolefile 'DFRAME'\ntdsls4100m000:*:31:08002500"},
    {"DFRAME2", "DFRAME2\ntdsls4100m000:*:31:0800170x\n", 1, "Corrupt rolefile 'DFRAME2'\n"},
    {"DEMPTY", "DEMPTY\ntdsls4100m000:*:31:\n", 1, "Corrupt rolefile 'DEMPTY'\n"},
    {"DCOLON", "DCOLON\ntdsls4100m000:31\n", 1, "Corrupt rolefile 'DCOLON'"},
    {"STPROLE", "STPROLE\nnot a line\n", 0, "Corrupt rolefile 'STPROLE'"},
};

TEST_F(SessionRoles, CorruptAndMissingRoleFilesAreReportedNeverCrash)
{
    // Each case in a fresh copy of the store: the STPROLE name can be
    // created only once per process.
    for (const BadRole &c : bad_roles) {
        pid_t pid = fork();
        if (pid == 0) {
            root->write("log/log.rolestest", "");
            if (c.text) role(c.name, c.text);
            else std::remove(root->path(std::string("lib/roles/session/") + c.name[0] + "/" + c.name).c_str());
            int rc = load(c.name);
            bool granted = bits("tdsls4100m000", 100) != 0;
            std::string log = logged();
            _exit(rc == c.want && !granted && logged_lines(log, c.message) ? 0 : 1);
        }
        int status = 0;
        waitpid(pid, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << c.name << " " << (c.text ? c.text : "(none)");
    }
}

TEST_F(SessionRoles, ACorruptRoleIsDroppedAndTheOthersStay)
{
    role("E1", "E1\ntdsls4100m000:*:1:00002400\n");
    role("E2", "E2\ntdsls4100m000:*:2:00002400\ntdsls4100m000:*:31:2400\n");
    role("E3", "E3\ntdsls4100m000:*:4:00002400\n");
    ASSERT_EQ(load("E1:E2: E3"), 1) << logged();
    EXPECT_EQ(bits("tdsls4100m000", 100), 5);
    EXPECT_TRUE(logged_lines(logged(), "Corrupt rolefile 'E2'\ntdsls4100m000:*:31:2400")) << logged();
}

TEST_F(SessionRoles, NoRolesInTheUserFileRefusesTheStart)
{
    EXPECT_EQ(load(""), 0);
    EXPECT_NE(logged().find("Error: There are no roles specified in your userfile"), std::string::npos) << logged();
}

}  // namespace
