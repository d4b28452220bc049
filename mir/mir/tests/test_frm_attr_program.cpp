// The form and field attribute built-ins as a user's program runs them: a
// session whose record the embedded database serves (company table
// "xqadv999" through dbdrv_ifx) lists a fast and a sectioned form written by
// the tests' form generator; the program, compiled by the real vic against
// the generated prototypes and run by the headless vshell, reads the codes
// of its fields, changes a field, copies and deletes fields and walks the
// renumbered lists by their unique numbers. Bad codes show their messages.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "mir/mir/tests/form_gen.h"
#include "tests/support/db_root.h"

namespace {

using form_gen::Field;

bool has(const std::string &text, const std::string &part) { return text.find(part) != std::string::npos; }
// A string already longer than n comes back whole, never cut. The size test also keeps the
// unsigned n - s.size() from wrapping round to a huge count.
std::string pad(const std::string &s, size_t n) { return s + std::string(n > s.size() ? n - s.size() : 0, ' '); }

// Builds one input field from the few values in which the test's fields differ. The caller still
// sets what is special to a field, such as its description or adjustment, on the returned copy.
Field order_field(const std::string &name, char letter, int row, int width, int diga)
{
    Field f;
    f.row = row;
    f.column = 10;
    f.name = name;
    f.type_letter = letter;
    f.inpfld = 1;
    f.digv = width;
    // The maximum length starts equal to the shown width, so the program's change of maxlen to 20
    // can be told apart from the 12 that the form gave.
    f.maxlen = width;
    f.echo = 1;
    // Rows 2, 3 and 4 give the sequence numbers 1, 2 and 3.
    f.seqnr = row - 1;
    f.diga = diga;
    return f;
}

// Both forms are made from this one list, so each starts with name, amount and code in that order.
// The expected walks depend on the order and on the count of three. The names must also match the
// variables that the program declares extern.
std::vector<Field> order_fields()
{
    Field name = order_field("name", 's', 2, 12, 12);
    name.descr = "Customer";
    // The program reads this letter back as adjust 2, and the type letter 's' as type 6.
    name.adju = 'r';
    Field amount = order_field("amount", 'd', 3, 8, 2);
    amount.adju = 'l';
    Field code = order_field("code", 'l', 4, 4, 4);
    code.inpfld = 3;   // the end of the input sequence
    return {name, amount, code};
}

std::string fast_form()
{
    form_gen::FormFile f;
    f.rows = 8;
    f.columns = 50;
    f.form.descr = "Orders";
    // The sectioned form has 6 here, so the occurrence count in the messages tells which form is
    // current.
    f.form.occurnr = 3;
    f.fields = order_fields();
    return f.bytes(true);
}

std::string sectioned_form()
{
    // One field list yields two sections, the fields and their domains, and both must go into the
    // same form file.
    auto [flds, doma] = form_gen::sect_fields(order_fields());
    form_gen::FormBlock fb;
    fb.occurnr = 6;
    return form_gen::sectioned({{"form", 0, form_gen::sect_form(fb)}, {"doma", 1, doma}, {"flds", 3, flds}});
}

// The steps build on each other: copies and deletes renumber the fields that later calls address,
// so moving a step changes the expected text after it. walk() counts up from 1 until
// form.control(36, u) returns non-zero, and leaves the last field found, on form 2, as the current
// one. The later "change %d maxlen %d" line changes and reads attr.maxlen in one argument list, so
// it needs the arguments evaluated from left to right.
const char *const kProgram = R"P(
extern long attr.maxlen, attr.uniq, attr.id, form.curr
extern string fattr.currfld$(40), attr.message$(80)
extern string name(12)
extern double amount
extern long code
long r, u, n

function walk()
{
  u = 1
  while form.control(36, u) = 0
    vsh.mesg$(sprintf$("  form %d uniq %d id %d %s", form.curr, attr.uniq, attr.id, strip$(fattr.currfld$)))
    u = u + 1
  endwhile
}

function main()
{
  vsh.mesg$(sprintf$("read %d", read.fast.form()))
  vsh.mesg$(sprintf$("no form: %d %d %d [%s]", iget.fld.attr(1), get.attrs(), copy.form.field(1, 1, "x"), sget.frm.attr(100)))
  r = form.control(1)
  r = form.control(10, "name")
  vsh.mesg$(sprintf$("name: type %d adjust %d width %d row %d descr [%s] code 4 as text [%s]", iget.fld.attr(1), iget.fld.attr(8), iget.fld.attr(6), iget.fld.attr(4), sget.fld.attr(100), sget.fld.attr(4)))
  vsh.mesg$(sprintf$("form: occurrences %d descr [%s]", iget.frm.attr(1), sget.frm.attr(100)))
  vsh.mesg$(sprintf$("bad codes: %d %d %d %d", iget.fld.attr(50), iget.frm.attr(9), iput.fld.attr(2, 1), iput.frm.attr(7, 1)))
  r = change.form.field(attr.maxlen, 20)
  vsh.mesg$(sprintf$("change %d maxlen %d", r, attr.maxlen))
  vsh.mesg$(sprintf$("odd %d not predefined %d", change.form.field(attr.maxlen), change.form.field(n, 5)))
  attr.message$ = "Enter the name"
  vsh.mesg$(sprintf$("put.attrs %d", put.attrs()))
  attr.message$ = ""
  vsh.mesg$(sprintf$("get.attrs %d [%s] text %s", get.attrs(), strip$(attr.message$), sget.fld.attr(106)))
  n = iget.fld.attr(10)
  sput.fld.attr(10, n + 3)
  sput.fld.attr(100, "Other text")
  sput.fld.attr()
  vsh.mesg$(sprintf$("after sput.fld.attr: tab %d %d descr [%s]", n, iget.fld.attr(10), sget.fld.attr(100)))
  u = copy.form.field(1, 1, "name")
  vsh.mesg$(sprintf$("copy of name %d", u))
  u = copy.form.field(2, 3, "price")
  vsh.mesg$(sprintf$("copy of the copy as price %d", u))
  vsh.mesg$(sprintf$("missing %d %d", copy.form.field(99, 1, "x"), copy.form.field(1, 99, "x")))
  walk()
  vsh.mesg$(sprintf$("on form %d: delete of uniq 1 %d", form.curr, delete.form.field(1)))
  r = form.control(1)
  vsh.mesg$(sprintf$("on form %d: delete of uniq 1 %d, of uniq 99 %d", form.curr, delete.form.field(1), delete.form.field(99)))
  walk()
  r = form.control(3)
  vsh.mesg$(sprintf$("sectioned: form %d occurrences %d", form.curr, iget.frm.attr(1)))
  r = form.control(6)
  vsh.mesg$(sprintf$("change %d maxlen %d", change.form.field(attr.maxlen, 9), attr.maxlen))
  u = copy.form.field(attr.uniq, attr.uniq, "name2", "xqcode")
  r = form.control(36, u)
  vsh.mesg$(sprintf$("copy with a domain %d: %s domain %s", u, strip$(fattr.currfld$), sget.fld.attr(101)))
  walk()
  exit()
}
)P";

TEST(AttrPrograms, AttributesAndFieldListsOfAFastAndASectionedForm)
{
    vse_test::DbRoot db;
    ASSERT_TRUE(db.ok()) << db.setup_error();
    vse_test::VseRoot &root = db.root();
    // The lengths 30 and 80 must agree with the char columns created below. No column uses xqcode;
    // the program names it in its last field copy.
    db.domains("xq", "D\n:NAME:xqkeyf\n:TYPE:s\n:CLEN:30\nD\n:NAME:xqvalu\n:TYPE:s\n:CLEN:80\n"
                     "D\n:NAME:xqcode\n:TYPE:s\n:CLEN:6\n:CONV:U\n");
    db.table_dump("xqadv999", "F\n:NAME:xqadv999.keyf\n:DOMA:xqkeyf\nF\n:NAME:xqadv999.valu\n:DOMA:xqvalu\n"
                              "I\n:IDNO:001\n:ACTI:1\n:KEYF:xqadv999.keyf    \n");
    std::string error;
    ASSERT_TRUE(db.create_table("xqadv999", 0, "t_keyf char(30) not null, t_valu char(80) not null", "t_keyf",
                                &error))
        << error;
    // The key fills its column exactly: 8 characters for the padded "b61", 4 for "prog", 13 for
    // the padded "attrs" and 5 for "   01" make 30.
    char key[64];
    std::snprintf(key, sizeof key, "%-8.8sprog%-13.13s   01", "b61", "attrs");
    // The record names tpattrf0000001 before tpattrs0000001, which makes the fast form number 1
    // and the sectioned one number 2. The form files written below carry the same names with an f
    // in front. The text is padded to the 80 characters of its column.
    auto ins = db.sql("insert into txqadv999000 values ('" + pad(key, 30) + "', '" +
                      pad("0attrs|12|tcord000|1|0|0102|01tpattrf00000010002tpattrs000000100||||", 80) + "');");
    ASSERT_EQ(ins.status, 0) << ins.err;
    root.write(form_gen::form_path("obj", "ftpattrf0000001"), fast_form());
    root.write(form_gen::form_path("obj", "ftpattrs0000001"), sectioned_form());

    // The compile comes after the table, record and forms are in place, and a failure stops the
    // test, since there would be no program to run.
    auto compiled = db.compile("attrs", kProgram);
    ASSERT_EQ(compiled.status, 0) << compiled.out << compiled.err;
    // The program's own vsh.mesg$ lines are compared through messages, while the texts of the bad
    // codes are looked up in log.
    std::string messages, log;
    auto r = db.vshell("attrs", &messages, &log);
    EXPECT_EQ(r.status, 0) << r.err << log;
    // Unique numbers run on across the forms, while id starts again at 1 on each. At first form 1
    // holds 1 to 3 and form 2 holds 4 to 6. Copying name after field 1 gives number 2 and moves
    // amount to 3; copying that copy after 3 gives price number 4. Code thus becomes 5, and form 2
    // moves to 6 to 8.
    const std::string walked_after_copies =
        "  form 1 uniq 1 id 1 name\n"
        "  form 1 uniq 2 id 2 name\n"
        "  form 1 uniq 3 id 3 amount\n"
        "  form 1 uniq 4 id 4 price\n"
        "  form 1 uniq 5 id 5 code\n"
        "  form 2 uniq 6 id 1 name\n"
        "  form 2 uniq 7 id 2 amount\n"
        "  form 2 uniq 8 id 3 code\n";
    // The whole transcript is compared, so one changed return code or number fails it. A copy
    // returns the new unique number, or -8 when its source is missing and -9 when its target is.
    // After the delete on form 1, form 2 starts at 5, so copying its name field puts name2 at 6.
    EXPECT_EQ(messages,
              "read 0\n"
              "no form: -1 -1 -6 []\n"
              "name: type 6 adjust 2 width 12 row 2 descr [Customer] code 4 as text []\n"
              "form: occurrences 3 descr [Orders]\n"
              "bad codes: -1 -1 -1 -1\n"
              "change 0 maxlen 20\n"
              "odd -2 not predefined -4\n"
              "put.attrs 0\n"
              "get.attrs 0 [Enter the name] text Enter the name\n"
              "after sput.fld.attr: tab 0 0 descr [Customer]\n"
              "copy of name 2\n"
              "copy of the copy as price 4\n"
              "missing -8 -9\n" +
                  walked_after_copies +
                  // The walk ended on the second form, which has no field 1.
                  "on form 2: delete of uniq 1 -8\n"
                  "on form 1: delete of uniq 1 0, of uniq 99 -8\n"
                  "  form 1 uniq 1 id 1 name\n"
                  "  form 1 uniq 2 id 2 amount\n"
                  "  form 1 uniq 3 id 3 price\n"
                  "  form 1 uniq 4 id 4 code\n"
                  "  form 2 uniq 5 id 1 name\n"
                  "  form 2 uniq 6 id 2 amount\n"
                  "  form 2 uniq 7 id 3 code\n"
                  "sectioned: form 2 occurrences 6\n"
                  "change 0 maxlen 9\n"
                  "copy with a domain 6: name2 domain xqcode\n"
                  "  form 1 uniq 1 id 1 name\n"
                  "  form 1 uniq 2 id 2 amount\n"
                  "  form 1 uniq 3 id 3 price\n"
                  "  form 1 uniq 4 id 4 code\n"
                  "  form 2 uniq 5 id 1 name\n"
                  "  form 2 uniq 6 id 2 name2\n"
                  "  form 2 uniq 7 id 3 amount\n"
                  "  form 2 uniq 8 id 4 code\n")
        << log;
    // The bad codes were shown to the user, one message each.
    for (const char *m : {"get_field_attr: bad attribute type (50)", "get_frm_attr: bad attribute type",
                          "put_field_attr: bad attribute type (2)", "put_frm_attr: bad attribute type (7)"})
        EXPECT_TRUE(has(log, m)) << m << "\n" << log;
}

}  // namespace
