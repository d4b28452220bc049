// The session start's record part as users meet it: sessions whose records
// dbdrv_ifx serves from the company table "xqadv999" over SQLite, compiled
// by the real vic and started by headless vshell. A session with a record
// or without one starts; a record of fewer than 10 fields, or with a forms
// field shorter than one form, refuses the start with its message.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/db_root.h"

namespace {

std::string pad(const std::string &s, size_t n) { return s + std::string(n > s.size() ? n - s.size() : 0, ' '); }
bool has(const std::string &text, const std::string &part) { return text.find(part) != std::string::npos; }

const char *const kProgram = R"P(
long r
string s(20)
function main()
{
  r = rdi.session.info(s)
  vsh.mesg$(sprintf$("ran %d '%s'", r, strip$(s)))
  r = read.form()
  vsh.mesg$(sprintf$("forms %d", r))
  exit()
}
)P";

struct Case {
    const char *session;
    const char *record;    // null: no record
    const char *message;   // what the run logs: the program's line, or the refusal
    bool runs;
};
const Case cases[] = {
    {"chksess", "chksess|12|tcord000|1|0|0102||||", "ran 1 'ttcord000'", true},
    {"chknone", nullptr, "ran 1 't'", true},
    {"chkcorr", "a|b|c", "Corrupted session record in table adv999", false},
    {"chkform", "chkform|12|tcord000|1|0|0102|01short||||", "Formname is to short; [01short]", false},
    // The record's forms are the session's: read.form looks for their files.
    {"chkfrms", "chkfrms|12|tcord000|1|0|0102|01tpform0000001310||||", "Can't read form (ftpform00000013)", true},
};

TEST(SessionStart, TheRecordFromTheCompanyTableStartsOrRefusesTheSession)
{
    vse_test::DbRoot db;
    ASSERT_TRUE(db.ok()) << db.setup_error();
    db.domains("xq", "D\n:NAME:xqkeyf\n:TYPE:s\n:CLEN:30\nD\n:NAME:xqvalu\n:TYPE:s\n:CLEN:80\n");
    db.table_dump("xqadv999", "F\n:NAME:xqadv999.keyf\n:DOMA:xqkeyf\nF\n:NAME:xqadv999.valu\n:DOMA:xqvalu\n"
                              "I\n:IDNO:001\n:ACTI:1\n:KEYF:xqadv999.keyf    \n");
    std::string error;
    ASSERT_TRUE(db.create_table("xqadv999", 0, "t_keyf char(30) not null, t_valu char(80) not null", "t_keyf",
                                &error))
        << error;
    std::string sql;
    for (const Case &c : cases) {
        if (!c.record) continue;
        char key[64];
        std::snprintf(key, sizeof key, "%-8.8sprog%-13.13s   01", "b61", c.session);
        sql += "insert into txqadv999000 values ('" + pad(key, 30) + "', '" + pad(std::string("0") + c.record, 80) +
               "');\n";
    }
    auto r = db.sql(sql);
    ASSERT_EQ(r.status, 0) << r.err;

    for (const Case &c : cases) {
        auto compiled = db.compile(c.session, kProgram);
        ASSERT_EQ(compiled.status, 0) << compiled.err;
        std::string messages, log;
        db.vshell(c.session, &messages, &log);
        std::string logged = log;
        for (const auto &e : std::filesystem::recursive_directory_iterator(db.root().root()))
            if (e.is_regular_file() && e.path().string().find("/log") != std::string::npos)
                logged += db.root().read(std::filesystem::relative(e.path(), db.root().root()).string());
        if (c.runs) {
            EXPECT_TRUE(has(messages + logged, c.message)) << c.session << "\n" << messages << logged;
        } else {
            EXPECT_EQ(messages, "") << c.session;
            EXPECT_TRUE(has(logged, c.message)) << c.session << "\n" << logged;
            EXPECT_TRUE(has(logged, std::string("no permission for '") + c.session + "'")) << c.session << "\n"
                                                                                             << logged;
        }
    }
}

}  // namespace
