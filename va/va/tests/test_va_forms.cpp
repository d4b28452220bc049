// Form sessions under va in tmux, on vt100, xterm and screen: a root set up
// as a site (the embedded database serves the session record of
// "xqadv999", which lists the session's form), a session program compiled
// by vic, the form written by the test form generator.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "mir/mir/tests/form_gen.h"
#include "tests/support/db_root.h"
#include "va/va/tests/va_session.h"

namespace {

using va_test::has;
using va_test::Session;
using va_test::terminals;

std::string pad(const std::string &s, size_t n) { return s + std::string(n > s.size() ? n - s.size() : 0, ' '); }

// A form of two fields.
std::string two_field_form()
{
    form_gen::FormFile f;
    f.rows = 8;
    f.columns = 50;
    f.positions = {{2, 4}};
    f.image = {{2, 0, 0, "Order"}, {2, 2, 0, "Name:"}, {2, 4, 0, "City:"}};
    using form_gen::Field;
    f.fields = {
        Field{.row = 2, .column = 10, .name = "name", .type_letter = 's', .digv = 12, .echo = 1, .seqnr = 1},
        Field{.row = 4, .column = 10, .name = "city", .type_letter = 's', .digv = 12, .echo = 1, .seqnr = 2},
    };
    return f.bytes(false);
}

class VaForms : public ::testing::Test {
protected:
    vse_test::DbRoot db;

    void SetUp() override
    {
        ASSERT_TRUE(db.ok()) << db.setup_error();
        db.domains("xq", "D\n:NAME:xqkeyf\n:TYPE:s\n:CLEN:30\nD\n:NAME:xqvalu\n:TYPE:s\n:CLEN:80\n");
        db.table_dump("xqadv999", "F\n:NAME:xqadv999.keyf\n:DOMA:xqkeyf\nF\n:NAME:xqadv999.valu\n:DOMA:xqvalu\n"
                                  "I\n:IDNO:001\n:ACTI:1\n:KEYF:xqadv999.keyf    \n");
        std::string error;
        ASSERT_TRUE(db.create_table("xqadv999", 0, "t_keyf char(30) not null, t_valu char(80) not null", "t_keyf",
                                    &error))
            << error;
    }
    // The session `object` lists the one form "ftp<form>0000001" (a form
    // code of five letters).
    void session(const std::string &object, const std::string &form)
    {
        char key[64];
        std::snprintf(key, sizeof key, "%-8.8sprog%-13.13s   01", "b61", object.c_str());
        auto ins = db.sql("insert into txqadv999000 values ('" + pad(key, 30) + "', '" +
                          pad("0" + object + "|12|tcord000|1|0|0102|01tp" + form + "000000100||||", 80) + "');");
        ASSERT_EQ(ins.status, 0) << ins.err;
    }
};

// A form file cut in the middle of its second field: read.form fails with
// its message, and the form it could not read is not used; neither
// form.control nor input.field works on the field read before the cut.
const char kCutSession[] = R"4gl(
extern string name(12)
extern string city(12)
long r, c, i, evt(12)
function main()
{
  r = read.form()
  c = form.control(1)
  i = input.field(evt)
  vsh.mesg$(sprintf$("read.form %d form.control %d input.field %d", r, c, i))
  exit()
}
)4gl";

TEST_F(VaForms, AFormThatFailedToReadIsNotUsed)
{
    session("vacut", "vacut");
    std::string whole = two_field_form();
    db.root().write(form_gen::form_path("obj", "ftpvacut0000001"), whole.substr(0, whole.size() - 20));
    auto compiled = db.compile("vacut", kCutSession);
    ASSERT_EQ(compiled.status, 0) << compiled.out << compiled.err;
    for (const std::string &term : terminals()) {
        SCOPED_TRACE(term);
        Session s(db.root(), term, "vacut");
        ASSERT_TRUE(s.started());
        std::string shown = s.wait_for("Can't read form");
        EXPECT_TRUE(has(shown, "Can't read form (ftpvacut0000001)")) << shown << s.log();
        EXPECT_TRUE(s.wait_log("read.form -1 form.control -1 input.field -1")) << s.log() << s.screen();
        EXPECT_EQ(s.wait_exit(), 0) << s.screen();
        EXPECT_TRUE(s.stty_kept());
    }
}

}  // namespace
