// Database roles of the client over role files and a table read from
// fixture dictionary dumps: the answers of the lookup levels, rows and
// columns, the action checks, the PERMISSION payload's bytes and corrupt
// role files. Roles load once per process, so every case runs in a child
// of its own with the user's type and role list set for it.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "lib/al_1/log.h"
#include "lib/al_1/role.h"
#include "lib/al_1/stream.h"
#include "lib/al_1/user.h"
#include "lib/dbc/dbc_client.h"
#include "lib/dbc/dbc_roles.h"
#include "lib/qpd/qpd.h"
#include "tests/support/dd_fixture.h"

namespace {

const char *domains = "D\n:NAME:tpnumb\n:TYPE:l\n"
                      "D\n:NAME:tpname\n:TYPE:s\n:CLEN:6\n"
                      "D\n:NAME:tpamnt\n:TYPE:d\n"
                      "D\n:NAME:tpqty\n:TYPE:i\n";

std::string table_dump()
{
    // The text column last: a condition on it must not read behind the row.
    return "F\n:NAME:tprol000.orno\n:DOMA:tpnumb\n"
           "F\n:NAME:tprol000.amnt\n:DOMA:tpamnt\n"
           "F\n:NAME:tprol000.qty\n:DOMA:tpqty\n"
           "F\n:NAME:tprol000.zname\n:DOMA:tpname\n"
           "I\n:IDNO:001\n:ACTI:1\n:DUPL:0\n:KEYF:" + vse_test::name17("tprol000.orno") + "\n";
}

vse_test::LocalDictionary *installation = vse_test::add_local_dictionary([] {
    return vse_test::LocalDictionary::Files{{"dd/dtp.pd/dtp.pd", domains}, {"dd/dtprol/dtprol000", table_dump()}};
});

// In a case's body (the child): a failed condition names itself on stderr
// and ends the child with status n.
#define CHILD_CHECK(n, cond)                                                                  \
    do {                                                                                      \
        if (!(cond)) {                                                                        \
            std::fprintf(stderr, "%s:%d: %s (vdb_errno %d)\n", __FILE__, __LINE__, #cond, vdb_errno); \
            return n;                                                                         \
        }                                                                                     \
    } while (0)

std::string messages_path;
void capture(const char *text)
{
    if (FILE *f = std::fopen(messages_path.c_str(), "a")) {
        std::fprintf(f, "%s\n", text);
        std::fclose(f);
    }
}

struct Roles : ::testing::Test {
    vse_test::VseRoot &root() { return installation->root(); }
    void role(const std::string &name, const std::string &text)
    {
        root().write("lib/roles/db/" + name.substr(0, 1) + "/" + name, text);
    }
    // Runs body in a child whose user has the type and roles given, after
    // the roles were loaded; load_rc is what the load must give.
    int as_user(const char *roles, const std::function<int()> &body, int load_rc = 0, char type = 'U')
    {
        messages_path = root().path("tmp/messages");
        std::remove(messages_path.c_str());
        std::fflush(nullptr);
        pid_t pid = fork();
        if (pid == 0) {
            user_info.usertype = type;
            user_info.roles = roles ? strdup(roles) : nullptr;
            log_set_log_hook(capture);
            int rc = vdb_load_roles();
            if (rc != load_rc) {
                std::fprintf(stderr, "vdb_load_roles gave %d\n", rc);
                _exit(90);
            }
            _exit(body());
        }
        int status = 0;
        waitpid(pid, &status, 0);
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    std::string messages() { return root().read("tmp/messages"); }
};

// A row of the table: orno, amnt, qty and the text (blank-padded), in a
// buffer exactly as long as the row.
std::vector<unsigned char> make_row(int32_t orno, double amnt = 0, int qty = 0, const char *name = "")
{
    DdTable *t = ddtable("tprol000");
    std::vector<unsigned char> row(t ? t->int_len : 0, 0);
    if (!t) return row;
    auto at = [&](const char *part) { return row.data() + ddcolumn_by_ddtable(t, part)->offset; };
    for (int i = 0; i < 4; ++i) at("orno")[i] = uint8_t(uint32_t(orno) >> (24 - 8 * i));
    std::memcpy(at("amnt"), &amnt, sizeof amnt);
    at("qty")[0] = uint8_t(qty >> 8);
    at("qty")[1] = uint8_t(qty);
    DdColumn *z = ddcolumn_by_ddtable(t, "zname");
    std::memset(at("zname"), ' ', z->length);
    std::memcpy(at("zname"), name, std::min<size_t>(std::strlen(name), z->length));
    return row;
}

int table_perm(int logical, int physical = -1, const std::vector<unsigned char> *row = nullptr)
{
    return dbc_roles_permission(ddtable("tprol000"), logical, physical < 0 ? logical : physical, nullptr,
                                row ? row->data() : nullptr);
}

int allowed(int action, int logical, const std::vector<unsigned char> *row = nullptr, int physical = -1)
{
    return dbc_roles_action_allowed(ddtable("tprol000"), row ? row->data() : nullptr, action, logical,
                                    physical < 0 ? logical : physical);
}

TEST_F(Roles, LookupLevelsAnswerTheFirstNameFoundAndSecondLinesCombine)
{
    struct Case {
        const char *lines;
        int company;
        int want;
    };
    const Case cases[] = {
        {"tprol000:100:R\ntprol000:100:W\n", 100, 8},   // a later line of the same name raises the table's right
        {"tprol000:100:W\ntprol000:100:R\n", 100, 8},
        {"tprol000:100:R\n", 200, 1},                   // no line for the company
        {"tprol000:*:M\ntprol000:100:R\n", 100, 2},     // the company's own line comes first
        {"tprol000:*:M\ntprol000:100:R\n", 200, 4},
        {"tprol:*:D\n", 100, 16},                        // the first five characters
        {"tprol:100:W\ntp:*:D\n", 100, 8},
        {"tp:*:W\n", 7, 8},                              // the first two
        {"*:100:R\n", 100, 2},
        {"*:*:M\n*:100:-\n", 100, 1},
        {"*:*:M\n", 999, 4},
        {"tprol001:*:D\n", 100, 1},                     // another table
        {"# only a comment\n", 100, 1},
    };
    int n = 0;
    for (const Case &c : cases) {
        std::string name = "LVL" + std::to_string(n++);
        role(name, name + "\n" + c.lines);
        int rc = as_user(name.c_str(), [&] {
            CHILD_CHECK(1, table_perm(c.company) == c.want);
            return 0;
        });
        EXPECT_EQ(rc, 0) << c.lines << "company " << c.company << "\n" << messages();
    }
}

TEST_F(Roles, AConditionalDeleteAnswersByTheRow)
{
    role("COND", "COND\ntprol000:*:D:orno > 100\n");
    int rc = as_user("COND", [] {
        auto high = make_row(150), low = make_row(100);
        CHILD_CHECK(1, table_perm(100) == 32);         // depends on the row
        CHILD_CHECK(2, table_perm(100, -1, &high) == 16);
        CHILD_CHECK(3, table_perm(100, -1, &low) == 1);
        CHILD_CHECK(4, allowed(VDB_CHECK_DELETE, 100, &high) == 0);
        CHILD_CHECK(5, allowed(VDB_CHECK_DELETE, 100, &low) == -1 && vdb_errno == 208);
        // Without a row a conditional entry grants no table action.
        for (int action : {4, 5, 6, 7, 10}) CHILD_CHECK(6, allowed(action, 100) == -1 && vdb_errno == 208);
        CHILD_CHECK(7, allowed(VDB_CHECK_DELETE, 100) == -1);
        return 0;
    });
    EXPECT_EQ(rc, 0) << messages();
}

TEST_F(Roles, ConditionsReadEveryColumnTypeAndChainNewestFirst)
{
    role("TYPES", "TYPES\n"
                  "tprol000:*:R:amnt > 2.5\n"
                  "tprol000:*:M:qty = -3\n"
                  "tprol000:*:W:zname = \"abc\"\n"
                  "tprol000:*:D:zname = \"abcdef\" and orno = 7\n"
                  "tprol000:*:-:nosuch = 1\n");
    int rc = as_user("TYPES", [] {
        struct Row {
            std::vector<unsigned char> row;
            int want;
        };
        const Row rows[] = {
            {make_row(1, 3.0), 2},
            {make_row(1, 1.0, -3), 4},
            {make_row(1, 1.0, 0, "abc"), 8},     // the text is stripped of its blanks
            {make_row(7, 3.0, -3, "abcdef"), 16},  // the text fills its column: read from a copy
            {make_row(8, 3.0, -3, "abcdef"), 4},   // the highest right the row satisfies
            {make_row(1), 1},
        };
        for (const Row &r : rows) CHILD_CHECK(1, table_perm(0, -1, &r.row) == r.want);
        return 0;
    });
    EXPECT_EQ(rc, 0) << messages();
    // The unknown column has no value, and says so.
    EXPECT_NE(messages().find("Unknown column nosuch (table tprol000)"), std::string::npos) << messages();
}

TEST_F(Roles, ActionsNeedWriteModifyOrDelete)
{
    role("MODIFY", "MODIFY\ntprol000:*:M\n");
    role("WRITE", "WRITE\ntprol000:100:W\n");
    role("DELETE", "DELETE\ntprol000:200:D\n");
    auto row = make_row(1);
    struct Case {
        const char *roles;
        int action, logical, physical, want;
    };
    const Case cases[] = {
        {"MODIFY", VDB_CHECK_UPDATE, 100, 100, 0},
        {"MODIFY", VDB_CHECK_INSERT, 100, 100, -1},
        {"MODIFY", VDB_CHECK_DELETE, 100, 100, -1},
        {"WRITE", VDB_CHECK_INSERT, 100, 100, 0},
        {"WRITE", VDB_CHECK_UPDATE, 100, 100, 0},
        {"WRITE", VDB_CHECK_INSERT, 200, 200, -1},
        {"WRITE", 5, 100, 100, -1},                  // clear table needs D
        {"DELETE", 5, 200, 200, 0},
        {"DELETE", VDB_CHECK_DELETE, 200, 200, 0},
        // Company 100 mapped to 200: the right must hold in both.
        {"DELETE", VDB_CHECK_DELETE, 100, 200, -1},
        {"WRITE:DELETE", VDB_CHECK_INSERT, 100, 200, 0},   // from two roles
        {"WRITE:DELETE", VDB_CHECK_DELETE, 100, 200, -1},
        {"MODIFY", 42, 100, 100, -1},                 // no such action
    };
    for (const Case &c : cases) {
        int rc = as_user(c.roles, [&] {
            CHILD_CHECK(1, allowed(c.action, c.logical, &row, c.physical) == c.want);
            CHILD_CHECK(2, c.want == 0 || vdb_errno == 208);
            return 0;
        });
        EXPECT_EQ(rc, 0) << c.roles << " action " << c.action << " " << c.logical << "->" << c.physical << "\n"
                         << messages();
    }
    // A super user is never asked, and loads no roles even when listed.
    EXPECT_EQ(as_user("NOSUCH", [&] {
                  CHILD_CHECK(1, allowed(VDB_CHECK_DELETE, 100, &row) == 0);
                  CHILD_CHECK(2, table_perm(100) == 30);
                  CHILD_CHECK(3, srch_permission() == 30);
                  return 0;
              }, 0, 'S'),
              0);
}

TEST_F(Roles, ColumnEntriesKeepTheLowerRightAndAnswer64WithoutOne)
{
    role("COLS", "COLS\ntprol000.orno:100:W\ntprol000.orno:100:R\ntprol000.qty:*:M:$$ > 10\ntprol000:*:D\n");
    int rc = as_user("COLS", [] {
        DdTable *t = ddtable("tprol000");
        auto col = [&](const char *part) { return ddcolumn_by_ddtable(t, part); };
        auto small = make_row(1, 0, 5), big = make_row(1, 0, 50);
        CHILD_CHECK(1, dbc_roles_permission(t, 100, 100, col("orno"), nullptr) == 2);
        CHILD_CHECK(2, dbc_roles_permission(t, 200, 200, col("orno"), nullptr) == 64);
        CHILD_CHECK(3, dbc_roles_permission(t, 100, 100, col("amnt"), nullptr) == 64);
        CHILD_CHECK(4, dbc_roles_permission(t, 100, 100, col("qty"), nullptr) == 32);
        CHILD_CHECK(5, dbc_roles_permission(t, 100, 100, col("qty"), big.data()) == 4);
        CHILD_CHECK(6, dbc_roles_permission(t, 100, 100, col("qty"), small.data()) == 64);
        // Column lines do not limit the table.
        CHILD_CHECK(7, dbc_roles_permission(t, 100, 100, nullptr, nullptr) == 16);
        return 0;
    });
    EXPECT_EQ(rc, 0) << messages();
}

TEST_F(Roles, SubRolesLoadOnceInTheirOrder)
{
    role("SUPA", "SUPA:SUPB:SUPC\ntprol000:*:R\n");
    role("SUPB", "SUPB:SUPA\ntprol000:100:W\n");   // names the first again: loaded once
    role("SUPC", "SUPC\ntprol000:200:D\n");
    int rc = as_user("SUPA:SUPC", [] {
        CHILD_CHECK(1, table_perm(100) == 8);
        CHILD_CHECK(2, table_perm(200) == 16);
        CHILD_CHECK(3, table_perm(300) == 2);
        CHILD_CHECK(4, allowed(VDB_CHECK_INSERT, 100, nullptr) == 0);
        int n = 0;
        for (Role *r = rpl_get_role(1, 1); r; r = rpl_get_role(1, 0)) ++n;
        CHILD_CHECK(5, n == 3);
        return 0;
    });
    EXPECT_EQ(rc, 0) << messages();
}

// The PERMISSION payload the client writes for its roles.
std::string payload()
{
    Stream *s = sopenVariableByteArray("w+", 0, 0);
    if (!s) return "";
    dbc_send_roles(s);
    sflush(s);
    unsigned char *bytes = nullptr;
    int n = 0;
    getByteArrayProperties(s, &bytes, &n);
    std::string out(reinterpret_cast<const char *>(bytes), size_t(n));
    sclose(s);
    return out;
}

std::string hex(const std::string &b)
{
    std::string out;
    char h[4];
    for (unsigned char c : b) {
        std::snprintf(h, sizeof h, "%02x ", c);
        out += h;
    }
    return out;
}

TEST_F(Roles, ThePermissionPayloadHasItsBytes)
{
    std::string file = root().path("tmp/payload");
    auto write_payload = [&] {
        std::string p = payload();
        FILE *f = std::fopen(file.c_str(), "wb");
        if (!f) return 1;
        std::fwrite(p.data(), 1, p.size(), f);
        std::fclose(f);
        return 0;
    };
    using namespace std::string_literals;
    // No roles: the end mark alone.
    ASSERT_EQ(as_user(nullptr, write_payload, 0, 'S'), 0);
    EXPECT_EQ(hex(root().read("tmp/payload")), hex("\x00\x01\x00"s));

    // A plain entry, two conditional lines of one name (newest first) and a
    // column entry, which stays in the client; groups in name order.
    role("GOLD", "GOLD\ntprol000.orno:*:R\ntprol000:100:W\ntprol000:*:R:orno > 1\ntprol000:*:D:qty = 2\n");
    role("GOLE", "GOLE\n");
    ASSERT_EQ(as_user("GOLD:GOLE", write_payload), 0) << messages();
    std::string want = "\x00\x05GOLD\x00"s
                       "tprol000:*c\x00\x00\x10\x00\x07qty = 2\x00"s
                       "tprol000:*c\x00\x00\x02\x00\x08orno > 1\x00"s
                       "\x00"s
                       "tprol000:100\x00\x00\x08\x00\x00"s
                       "\x00"s
                       "\x00"s
                       "\x00\x05GOLE\x00"s
                       "\x00"s
                       "\x00\x01\x00"s;
    EXPECT_EQ(hex(root().read("tmp/payload")), hex(want));
}

TEST_F(Roles, CorruptRoleFilesGiveTheirMessagesAndDropTheRole)
{
    struct Case {
        const char *name;
        const char *text;
        int load;              // what vdb_load_roles gives
        const char *message;
    };
    const Case cases[] = {
        {"BADHEAD", "OTHER\ntprol000:*:D\n", -1, "Corrupt rolefile 'BADHEAD'"},
        {"BADLINE", "BADLINE\ntprol000:*:D\njust one:colon\n", 0, "Error while reading role at line 2\njust one:colon"},
        {"BADEMPT", "BADEMPT\ntprol000:*:D\n\n", 0, "Corrupt rolefile 'BADEMPT'"},
        {"BADCOMP", "BADCOMP\ntprol000:*:D\ntprol000:1000:R\n", 0, "Error in permission line\n'tprol000:1000:R'"},
        {"BADCOM2", "BADCOM2\ntprol000:*:D\ntprol000:10:R\n", 0, "Error in permission line\n'tprol000:10:R'"},
        {"BADCOM3", "BADCOM3\ntprol000:*:D\ntprol000:1a0:R\n", 0, "Error in permission line"},
        {"BADCOM4", "BADCOM4\ntprol000:*:D\ntprol000::R\n", 0, "Error in permission line"},
        {"BADPERM", "BADPERM\ntprol000:*:D\ntprol000:*:RW\n", 0, "Error in permission line\n'tprol000:*:RW'"},
        {"BADPER2", "BADPER2\ntprol000:*:D\ntprol000:*:X:orno > 1\n",
         0, "Error in permission line\n'tprol000:*:X:orno > 1'"},
        {"BADCOL", "BADCOL\ntprol000:*:D\ntprol000.nosuch:*:R\n", 0, "Permission for unknown column nosuch in table tprol000"},
        {"BADCOL2", "BADCOL2\ntprol000:*:D\ntpxyz000.orno:*:R\n", 0, "Corrupt rolefile 'BADCOL2'"},
        {"BADCOND", "BADCOND\ntprol000:*:D\ntprol000:*:R:zname in \"[ab\"\n", 0, "Syntax error in condition"},
        {"BADNOCO", "BADNOCO\ntprol000*D:x\n", 0, "Error while reading role at line 1\ntprol000*D:x"},
        {"BADCOLS", "BADCOLS\ntprol000:*:D\n::\n", 0, "Error in permission line\n'::'"},
        {"BADNOPE", "BADNOPE\ntprol000:*:D\ntprol000:*:\n", 0, "Error in permission line\n'tprol000:*:'"},
        {"BADBIN", "BADBIN\ntprol000:*:D\n\x01\xff:\xfe:\x80\x9b\x01", 0, "Corrupt rolefile 'BADBIN'"},
    };
    for (const Case &c : cases) {
        role(c.name, c.text);
        int rc = as_user(c.name, [&] {
            // The corrupt role is gone whole: its good line grants nothing.
            CHILD_CHECK(1, rpl_get_role(1, 1) == nullptr);
            CHILD_CHECK(2, table_perm(100) == 1);
            return 0;
        }, c.load);
        EXPECT_EQ(rc, 0) << c.name << "\n" << messages();
        EXPECT_NE(messages().find(c.message), std::string::npos) << c.name << "\n" << messages();
    }
    // A missing file is logged and skipped; the next role still loads.
    role("GOODONE", "GOODONE\ntprol000:*:W\n");
    EXPECT_EQ(as_user("MISSING:BADPERM:GOODONE", [] {
                  CHILD_CHECK(1, table_perm(100) == 8);
                  return 0;
              }),
              0)
        << messages();
    EXPECT_NE(messages().find("Error in opening rolefile 'MISSING'"), std::string::npos) << messages();
    // No roles in the user's settings: the logon's load fails.
    EXPECT_EQ(as_user("", [] { return 0; }, -1), 0);
    EXPECT_NE(messages().find("Error: There are no roles specified in your userfile"), std::string::npos);
    // Names that would leave the role folder are refused.
    EXPECT_EQ(as_user("../x:GOODONE", [] {
                  CHILD_CHECK(1, table_perm(100) == 8);
                  return 0;
              }),
              0)
        << messages();
}

}  // namespace
