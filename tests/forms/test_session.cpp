// A three-form session per display class (character server, character
// server with its own field editor, graphical peer): moves between forms
// and fields with their trace lines, print.form, output.field,
// print.const, mark.occurrence and set.field.blank, and calls without
// form, field or variable that give -1 and send nothing. The record of each
// session (results, trace lines, the requests the server logged) is
// compared with its golden file; FORMS_GOLDEN_UPDATE=1 rewrites them.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <regex>
#include <sstream>

#include "mir/ds_link/ds_cwindow.h"
#include "tests/forms/session.h"

namespace {

using form_gen::Field;

// Field names here must match the variables of make_variables. Form one has a string, a long and a
// double field, form two repeats item and qty beside the single total, and form three has pass,
// which is not echoed.
void write_forms(vse_test::VseRoot &root)
{
    // The dd directory named here is the one form_path("dd", ...) writes to below, so the two must
    // change together.
    root.write("lib/fd6.2.std", "*:" + root.root() + "/dd\n");
    form_gen::FormFile one;
    one.rows = 6;
    one.columns = 40;
    one.positions = {{1, 1}};
    one.form.box[0] = 1;
    one.form.box[2] = 4;
    one.form.box[5] = 7;
    one.image = {{1, 0, 0, "Customer"}};
    one.fields = {
        Field{.row = 1, .column = 10, .name = "name", .type_letter = 's', .digv = 10, .cf = 1, .echo = 1,
              .color = 2, .seqnr = 1},
        Field{.row = 2, .column = 10, .name = "amount", .type_letter = 'l', .digv = 6, .echo = 1, .seqnr = 2},
        Field{.row = 3, .column = 10, .name = "price", .type_letter = 'd', .adju = 'r', .digv = 8, .echo = 1,
              .seqnr = 3, .diga = 2},
    };
    root.write(form_gen::form_path("dd", "ftpsess1"), one.bytes(false));

    form_gen::FormFile two;
    two.rows = 8;
    two.columns = 40;
    two.positions = {{2, 2}};
    two.form.horizontal = 1;
    // Three occurrences set the limits of later calls: mark.occurrence(2, ...) lies within them,
    // mark.occurrence(4, 1) one past them.
    two.form.occurnr = 3;
    two.form.step = 1;
    two.fields = {
        Field{.row = 1, .column = 2, .name = "item", .type_letter = 's', .digv = 6, .multi = 1, .echo = 1, .seqnr = 1},
        Field{.row = 1, .column = 10, .name = "qty", .type_letter = 'l', .digv = 3, .multi = 1, .echo = 1, .seqnr = 2},
        Field{.row = 6, .column = 10, .name = "total", .type_letter = 'l', .digv = 5, .echo = 1, .seqnr = 3},
    };
    root.write(form_gen::form_path("dd", "ftpsess2"), two.bytes(false));

    form_gen::FormFile three;
    three.rows = 5;
    three.columns = 30;
    three.positions = {{3, 3}};
    three.fields = {
        Field{.row = 1, .column = 6, .name = "user", .type_letter = 's', .digv = 8, .echo = 1, .seqnr = 1},
        Field{.row = 2, .column = 6, .name = "pass", .type_letter = 's', .digv = 8, .echo = 0, .seqnr = 2},
        // The end of the input sequence.
        Field{.row = 3, .column = 6, .name = "code", .type_letter = 'l', .inpfld = 2, .digv = 4, .echo = 1,
              .seqnr = 3},
    };
    root.write(form_gen::form_path("dd", "ftpsess3"), three.bytes(false));
}

// The program variables of the fields.
void make_variables(forms_test::Caller &c)
{
    struct Var {
        const char *name;
        const char *text;
        int32_t value;
        bool is_double;
    };
    static const Var vars[] = {
        {"name", "Smith", 0, false}, {"amount", nullptr, 1250, false}, {"price", nullptr, 0, true},
        {"item", "bolt", 0, false},  {"qty", nullptr, 12, false},      {"total", nullptr, 480, false},
        {"user", "ann", 0, false},   {"pass", "secret", 0, false},     {"code", nullptr, 7, false},
    };
    // A text makes a string cell, is_double a double and anything else a long: name holds "Smith",
    // price is a double and amount is the long 1250.
    for (const Var &v : vars) {
        VmValueCell *cell = v.text ? c.str(v.text, 10) : v.is_double ? c.cell(SYM_DOUBLE) : c.lng(v.value);
        // The value column holds whole numbers only, so 12.5 is set here; price is the one row
        // marked is_double.
        if (v.is_double) cell->value.d = 12.5;
        cell->name = v.name;
        // hash_link gets only the table and the cell, so the cell must carry its name before it is
        // linked.
        hash_link(_cpu.symbol_hash, cell);
    }
}

// Runs one session and returns its record in three sections: results, trace and requests. The
// session body passes its results on through a file, which is read back after run_session returns.
std::string session_record(const std::vector<std::string> &server_args)
{
    vse_test::VseRoot root;
    write_forms(root);
    std::vector<std::string> args = {"-manual", "-stats", "-log", root.path("server.log")};
    // The arguments of the display class follow the common ones; an empty list leaves the server
    // at its defaults.
    args.insert(args.end(), server_args.begin(), server_args.end());
    std::string results_path = root.path("results"), trace_path = root.path("trace");
    int status = forms_test::run_session(root, args, [&](forms_test::Caller &c, ProcessHeader *p) {
        // The trace is collected from stderr, so stderr must go to the file before tracing is
        // switched on. Without the file there is nothing to compare, and the session ends at once
        // with 5.
        if (!std::freopen(trace_path.c_str(), "w", stderr)) _exit(5);
        make_variables(c);
        std::string out;
        // The label is typed by hand and not taken from the call, so a changed argument needs a
        // changed label too.
        auto note = [&](const char *what, int32_t r) { out += std::string(what) + " = " + std::to_string(r) + "\n"; };
        const int pid = p->pid, mw = p->main_window;
        std::string forms;
        // Each entry is 18 characters: a name of 9, 7 blanks and "00". The three forms give a
        // string of 54.
        for (const char *n : {"xxtpsess1", "xxtpsess2", "xxtpsess3"}) forms += std::string(n) + std::string(7, ' ') + "00";
        frm_create_session_forms(p, forms.c_str(), 0);
        note("read.form", c.call("read.form"));
        // Nothing reaches the display without a current form: between the
        // two beeps the log shows no request.
        ds_beep(pid, mw);
        // The forms have been read by now, but none is current until form.control(1) below, so
        // these calls meet a session with forms and no current one.
        note("output.field", c.call("output.field"));
        note("print.const", c.call("print.const"));
        note("mark.occurrence(1, 17)", c.call("mark.occurrence", {c.lng(1), c.lng(17)}));
        note("set.field.blank", c.call("set.field.blank"));
        note("put.var.to.field(1)", c.call("put.var.to.field", {c.lng(1)}));
        note("form.control(6)", c.call("form.control", {c.lng(6)}));
        note("next.field", c.call("next.field"));
        c.call("print.form");
        ds_beep(pid, mw);

        // Set only after the calls without a current form, so these two settings cover the calls
        // from form.control(1) onwards.
        tracelevel = 2;
        DEBUG_LEVEL |= 16;
        note("form.control(1)", c.call("form.control", {c.lng(1)}));
        c.call("print.form");
        note("next.field", c.call("next.field"));
        note("output.field", c.call("output.field"));
        // A text of two characters, a single "-" and no argument at all are recorded separately,
        // as each may send something different.
        note("print.const(\"ab\")", c.call("print.const", {c.str("ab")}));
        note("print.const(\"-\")", c.call("print.const", {c.str("-")}));
        note("print.const()", c.call("print.const"));
        note("form.control(2)", c.call("form.control", {c.lng(2)}));
        note("form.control(3)", c.call("form.control", {c.lng(3)}));
        c.call("print.form");
        qput_lval(8, 2);   // actual.occ
        note("output.field", c.call("output.field"));
        // Back to the first occurrence, so that the 2 set for output.field does not carry over
        // into the calls that follow.
        qput_lval(8, 1);
        note("mark.occurrence(2, 17)", c.call("mark.occurrence", {c.lng(2), c.lng(17)}));
        note("mark.occurrence(2, 32)", c.call("mark.occurrence", {c.lng(2), c.lng(32)}));
        note("mark.occurrence(4, 1)", c.call("mark.occurrence", {c.lng(4), c.lng(1)}));
        // The arguments shrink from two to none, and the 4 in the next call is past the three
        // occurrences of form two.
        note("set.field.blank(2, 2)", c.call("set.field.blank", {c.lng(2), c.lng(2)}));
        note("set.field.blank(2, 4)", c.call("set.field.blank", {c.lng(2), c.lng(4)}));
        note("set.field.blank(2)", c.call("set.field.blank", {c.lng(2)}));
        note("set.field.blank()", c.call("set.field.blank"));
        // goto.form makes the third form current without a window request.
        ds_beep(pid, mw);
        note("form.control(30, 3)", c.call("form.control", {c.lng(30), c.lng(3)}));
        note("form.control(31)", c.call("form.control", {c.lng(31)}));
        // The beeps are themselves logged and act as markers: a request sent by the two calls
        // between them would appear there and no longer match the golden file.
        ds_beep(pid, mw);
        note("form.control(5, 3)", c.call("form.control", {c.lng(5), c.lng(3)}));
        c.call("print.form");
        // Sequence number 2 on form three is pass, the field with echo 0, so the requests of the
        // next output.field show how an unechoed value is treated.
        note("form.control(10, 2)", c.call("form.control", {c.lng(10), c.lng(2)}));
        note("output.field", c.call("output.field"));
        note("next.field", c.call("next.field"));
        note("form.control(9)", c.call("form.control", {c.lng(9)}));
        note("form.control(17)", c.call("form.control", {c.lng(17)}));
        // The temporary stream is closed at the end of this statement, so the file is complete
        // before it is read back.
        std::ofstream(results_path) << out;
    });
    std::string record = "--- results\n" + root.read("results");
    // Only lines containing "form.control(" are kept, so other output on stderr cannot disturb the
    // comparison.
    record += "--- trace\n" + forms_test::lines_with(root.read("trace"), "form.control(");
    record += "--- requests\n" + forms_test::requests_of(root.read("server.log"));
    std::string stats = root.read("server.out");
    EXPECT_EQ(status, 0) << stats;
    // Both totals must begin with a digit from 1 to 9: "requests 12 bytes 480" matches, "requests
    // 0 bytes 0" does not. The exact totals are left out of the golden record.
    EXPECT_TRUE(std::regex_search(stats, std::regex("requests [1-9][0-9]* bytes [1-9][0-9]*\n"))) << stats;
    return record;
}

void check_golden(const std::string &name, const std::string &record)
{
    std::string path = std::string(FORMS_TEST_DIR) + "/golden/" + name;
    // Only the presence of the variable counts, so even FORMS_GOLDEN_UPDATE=0 rewrites the file.
    // Such a run compares nothing and returns early.
    if (std::getenv("FORMS_GOLDEN_UPDATE")) {
        std::ofstream(path) << record;
        return;
    }
    // A golden file that cannot be opened leaves want empty, and the comparison fails because a
    // record begins with "--- results".
    std::ifstream in(path);
    std::stringstream want;
    want << in.rdbuf();
    EXPECT_EQ(record, want.str()) << path;
}

TEST(FormSession, CharacterServer) { check_golden("session_type2.log", session_record({})); }

TEST(FormSession, CharacterServerWithItsFieldEditor)
{
    check_golden("session_fieldedit.log", session_record({"-fieldedit"}));
}

TEST(FormSession, GraphicalPeer) { check_golden("session_type1.log", session_record({"-type", "1"})); }

}  // namespace
