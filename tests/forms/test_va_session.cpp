// A form session as a user works in it on a character terminal: a root set
// up as a site sets one up (the embedded database serves the session record
// of "xqadv999", which lists a form written by the test form generator), a
// session program compiled by the real vic reads its form, prints it, shows
// texts in the status bar and lets the user fill two fields; va runs it on a
// terminal emulated by tmux (80x24) and the keys are typed with send-keys.
// The pane shows the converted values and the status bar, and the program
// logs the values its variables hold.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "mir/mir/tests/form_gen.h"
#include "tests/support/db_root.h"

namespace {

namespace fs = std::filesystem;

bool has(const std::string &text, const std::string &part) { return text.find(part) != std::string::npos; }
std::string pad(const std::string &s, size_t n) { return s + std::string(n > s.size() ? n - s.size() : 0, ' '); }

// The session's one form: a customer's name, converted to upper case as it
// is typed, and a price of two decimals typed in cents (divisor 100).
std::string customer_form()
{
    form_gen::FormFile f;
    f.rows = 8;
    f.columns = 50;
    f.positions = {{2, 4}};
    f.form.box[0] = 1;
    f.image = {{2, 0, 0, "Customer order"}, {2, 2, 0, "Name:"}, {2, 4, 0, "Price:"}};
    using form_gen::Field;
    f.fields = {
        Field{.row = 2, .column = 10, .name = "name", .type_letter = 's', .conv = 'u', .digv = 12, .echo = 1,
              .seqnr = 1},
        Field{.row = 4, .column = 10, .name = "price", .type_letter = 'd', .adju = 'r', .digv = 8, .echo = 1,
              .seqnr = 2, .divisor = "100", .diga = 2},
    };
    return f.bytes(false);
}

const char *const kSession = R"P(
extern string name(12)
extern double price
long r, evt(12)

function main()
{
  r = read.form()
  vsh.mesg$(sprintf$("read.form %d", r))
  r = form.control(1)
  print.form()
  status.on()
  status.field(1, "")
  status.mess("Enter the order")
  r = form.control(10, "name")
  r = input.field(evt)
  r = form.control(10, "price")
  r = input.field(evt)
  vsh.mesg$(sprintf$("name [%s] price %.2f", strip$(name), price))
  status.field(3, "Order taken")
  r = form.control(10, "name")
  r = input.field(evt)
  exit()
}
)P";

TEST(VaSession, TwoFieldsFilledOnATerminalHoldTheirConvertedValues)
{
    vse_test::DbRoot db;
    ASSERT_TRUE(db.ok()) << db.setup_error();
    vse_test::VseRoot &root = db.root();

    // The session record: one form, "ftpvaord0000001".
    db.domains("xq", "D\n:NAME:xqkeyf\n:TYPE:s\n:CLEN:30\nD\n:NAME:xqvalu\n:TYPE:s\n:CLEN:80\n");
    db.table_dump("xqadv999", "F\n:NAME:xqadv999.keyf\n:DOMA:xqkeyf\nF\n:NAME:xqadv999.valu\n:DOMA:xqvalu\n"
                              "I\n:IDNO:001\n:ACTI:1\n:KEYF:xqadv999.keyf    \n");
    std::string error;
    ASSERT_TRUE(db.create_table("xqadv999", 0, "t_keyf char(30) not null, t_valu char(80) not null", "t_keyf",
                                &error))
        << error;
    char key[64];
    std::snprintf(key, sizeof key, "%-8.8sprog%-13.13s   01", "b61", "vaorder");
    auto ins = db.sql("insert into txqadv999000 values ('" + pad(key, 30) + "', '" +
                      pad("0vaorder|12|tcord000|1|0|0102|01tpvaord000000100||||", 80) + "');");
    ASSERT_EQ(ins.status, 0) << ins.err;
    root.write(form_gen::form_path("obj", "ftpvaord0000001"), customer_form());

    auto compiled = db.compile("vaorder", kSession);
    ASSERT_EQ(compiled.status, 0) << compiled.out << compiled.err;

    // va starts the session's VM by the name the link asks for.
    root.write("lib/ipc_info", root.read("lib/ipc_info") + "vshell p " + vse_test::bin_dir() + "/vshell\n");
    const std::string w = root.path("tmp");
    const std::string tmux = "tmux -S " + w + "/tmux.sock";
    // Waits (at most 15 s) until the pane shows a text, keeping the capture.
    auto wait_for = [&](const std::string &text, const std::string &file) {
        return "for i in $(seq 150); do " + tmux + " capture-pane -p -t va > " + w + "/" + file + "; grep -q '" +
               text + "' " + w + "/" + file + " && break; sleep 0.1; done; ";
    };
    auto keys = [&](const std::string &k) { return tmux + " send-keys -t va " + k + "; "; };
    const std::string terminf = fs::path(vse_test::bin_dir()).parent_path().string() + "/lib/terminf";
    std::string script =
        "cd " + root.path("src") + " && " + tmux + " new-session -d -x 80 -y 24 -s va \"env VSE=" + root.root() +
        " TERMINF=" + terminf + " DS_AS=vshell TERM=vt100 " + vse_test::bin_dir() + "/va -- -install -keeplog " +
        "-logfile " + w + "/vm.log vaorder; echo \\$? > " + w + "/exit; sleep 30\" || exit 1; " +
        wait_for("Enter the order", "form") + keys("s m i t h Enter") + wait_for("SMITH", "first") +
        keys("1 2 5 0 Enter") + wait_for("Order taken", "filled") + keys("Enter") +
        "for i in $(seq 150); do test -s " + w + "/exit && break; sleep 0.1; done; " + tmux + " kill-server";
    // In a PID namespace of its own: whatever the session leaves running ends
    // with the script, before the area is removed.
    auto r = vse_test::run_program("/usr/bin/unshare", {"--pid", "--fork", "--mount-proc", "sh", "-c", script}, "",
                                   {}, 90);
    EXPECT_EQ(r.status, 0) << r.out << r.err;

    const std::string form = root.read("tmp/form"), filled = root.read("tmp/filled");
    const std::string log = root.read("tmp/vm.log");
    // The form printed in its window, the status bar with the session's
    // object in field 1 and the program's text beside it.
    EXPECT_TRUE(has(form, "Customer order")) << form << log;
    EXPECT_TRUE(has(form, "Name:")) << form;
    EXPECT_TRUE(has(form, "Enter the order")) << form;
    EXPECT_TRUE(has(form, "vaorder")) << form;
    // Both fields redisplayed with the converted values: upper case, and
    // cents as a price of two decimals.
    EXPECT_TRUE(has(filled, "SMITH")) << filled;
    EXPECT_TRUE(has(filled, "12.50")) << filled;
    EXPECT_TRUE(has(filled, "Order taken")) << filled;
    // The variables hold what was shown.
    EXPECT_TRUE(has(log, "read.form 0\n")) << log;
    EXPECT_TRUE(has(log, "name [SMITH] price 12.50\n")) << log;
    EXPECT_EQ(root.read("tmp/exit"), "0\n") << log;
}

}  // namespace
