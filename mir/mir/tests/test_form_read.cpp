// Form files of the three layouts written item by item by the tests'
// generator, read by read.form and read.fast.form in a 4GL process without
// display: the records, the attribute variables after the transfers, the
// dictionary completion against fixture dumps, the variables linked or made,
// the refusals of damaged files, the field lookups and set.fields.default.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <random>
#include <string>
#include <tuple>

#include "lib/al_1/env.h"
#include "lib/al_1/stream.h"
#include "lib/al_1/user.h"
#include "lib/qpd/qpd.h"
#include "mir/mir/bi_table.h"
#include "mir/mir/ds_form.h"
#include "mir/mir/exprvar.h"
#include "mir/mir/form_read.h"
#include "mir/mir/prtable.h"
#include "mir/mir/tests/bi_call.h"
#include "mir/mir/tests/form_gen.h"
#include "mir/mir/ui_option.h"
#include "tests/support/dd_fixture.h"

using form_gen::Field;
using form_gen::FormFile;

namespace {

// The tests depend on details of these records. The length 12 of tpname is the maximum length
// expected in the sectioned test, and "Closed for good" of tpstat, 15 characters, is the display
// width expected for the enumeration.
const char *domains =
    "D\n:NAME:tpint\n:TYPE:i\n:DIGV:4\n"
    "D\n:NAME:tplong\n:TYPE:l\n:DIGV:9\n"
    "D\n:NAME:tpamnt\n:TYPE:d\n:DIGV:8\n:DIGA:2\n:RNNO:2\n"
    "D\n:NAME:tpname\n:TYPE:s\n:CLEN:12\n"
    "D\n:NAME:tpstat\n:TYPE:e2\n:BEGN:2\n 001~open~Open\n 002~closed~Closed for good\n"
    "D\n:NAME:tpflag\n:TYPE:p2\n:BEGN:2\n 001~a~Alpha\n 002~b~Beta\n";

// The only index has lval as its key field and name is in none, which is what the search field
// test relies on.
std::string table_dump()
{
    // Pads a field name with blanks to 17 characters: "tptst000.lval" has 13 and gets 4. A name
    // longer than 17 would make the unsigned subtraction wrap, and the string constructor would
    // throw.
    auto nm = [](const std::string &n) { return n + std::string(17 - n.size(), ' '); };
    return "F\n:NAME:tptst000.lval\n:DOMA:tplong\n"
           "F\n:NAME:tptst000.name\n:DOMA:tpname\n"
           "I\n:IDNO:001\n:ACTI:1\n:DUPL:0\n:KEYF:" + nm("tptst000.lval") + "\n";
}

// Runs during static initialization, before any test, so the dictionary is registered by the time
// a fixture starts. The files themselves come from the lambda, and the pointer is kept because the
// fixture writes its form files under the same root.
[[maybe_unused]] vse_test::LocalDictionary *installation = vse_test::add_local_dictionary(
    [] {
        return vse_test::LocalDictionary::Files{{"dd/dtp.pd/dtp.pd", domains}, {"dd/dtptst/dtptst000", table_dump()}};
    }, exprvar_register);

// The names of the attribute variables the tests look at.
const std::map<std::string, int> quick = {
    {"fattr.step", 7},       {"form.curr", 9},         {"fattr.descr$", 15},   {"fattr.seqno", 16},
    {"fattr.height", 17},    {"fattr.width", 20},      {"fattr.occurnr", 21},  {"fattr.col", 22},
    {"fattr.row", 23},       {"fattr.currfld$", 26},   {"fattr.ftype", 28},    {"attr.id", 30},
    {"attr.deflt$", 36},     {"attr.input", 41},       {"attr.maxlen", 42},    {"attr.element", 46},
    {"attr.row", 50},        {"attr.type", 60},        {"attr.inpfld", 62},    {"attr.permission", 63},
    {"attr.domain$", 67},    {"fattr.shde$", 70},      {"attr.conv", 80},      {"attr.uniq", 96},
    {"number.fields", 97},   {"attr.inpfld2", 126},    {"attr.dbase", 59},     {"attr.imax", 57},
    {"attr.oformat$", 55},
};

// Puts a cell for each variable of the quick table into the process, at the slot number the table
// gives, and lets the tests look at the cells by name. A test writes files, makes form records
// with session(), reads them with read() and then checks the records directly or the variables
// through v().
struct Forms : bi_test::Call {
    std::map<std::string, VmValueCell *> vars;

    void SetUp() override
    {
        bi_test::Call::SetUp();
        for (const auto &[name, n] : quick) {
            // Names ending in $ become strings of 40 characters, the others longs starting at 0.
            // attr.conv is the exception: a string without the $, since it holds a conversion
            // letter such as 'u'.
            VmValueCell *c = name.back() == '$' || name == "attr.conv" ? str("", 40) : lng(0);
            // The cell keeps a bare pointer into the key of the map. That holds because quick is a
            // constant at namespace scope and outlives each fixture.
            c->name = name.c_str();
            process.quick[n] = c;
            vars[name] = c;
        }
        // number.forms has no slot in the quick table, so it is linked into the symbol hash to be
        // found by name. It starts at -9, a value no reading gives, so that a result of 0 proves
        // the reader wrote it.
        VmValueCell *forms = lng(-9);
        forms->name = "number.forms";
        hash_link(_cpu.symbol_hash, forms);
        vars["number.forms"] = forms;
        process.field_count = 0;
    }
    void TearDown() override
    {
        // The tables are released while the process of the base fixture is still set up; the base
        // TearDown comes last for that reason.
        free_all_pr_tables(&process);
        bi_test::Call::TearDown();
    }
    std::string v(const std::string &name)
    {
        // at() throws for a name that was never bound, so a misspelt variable fails the test
        // rather than reading as empty.
        VmValueCell *c = vars.at(name);
        if (c->flags & SYM_STRING) {
            // String variables have a fixed size and are filled up behind their text, so trailing
            // blanks and zero bytes are cut before comparing. A text that really ends in blanks
            // can't be told apart here.
            std::string t = text_of(c);
            while (!t.empty() && (t.back() == ' ' || t.back() == '\0')) t.pop_back();
            return t;
        }
        return std::to_string(get_lval(c));
    }
    // Writes the form file of a form name.
    void write(const std::string &name, const std::string &bytes)
    {
        installation->root().write(form_gen::form_path("dd", name).c_str(), bytes);
    }
    // Form records for names given as the session's forms field.
    void session(const std::vector<std::string> &names)
    {
        std::string field;
        // Each form takes 18 characters: two leading ones, 14 for the name without its first
        // letter, and two digits. "ftpfast1" gives "xx", "tpfast1", 7 blanks and "00". Names may
        // have at most 15 characters, or the unsigned pad length wraps.
        for (const std::string &n : names) field += "xx" + n.substr(1) + std::string(15 - n.size(), ' ') + "00";
        // A failed ASSERT leaves only this helper, not the calling test, which would then go on
        // with the records it had before.
        ASSERT_EQ(frm_create_session_forms(&process, field.c_str(), 0), int(names.size()));
    }
    // The records lie in one array in the order of the names given to session(), whatever order
    // the files are read in. The index is not checked.
    FormRecord *form(int i) { return static_cast<FormRecord *>(process.forms_read) + i; }
    int32_t read(bool fast, std::string *out = nullptr)
    {
        // Messages of the reader go to stderr. They are captured on each call, also when the
        // caller passes no string, to keep the test output short; a test that expects a message
        // has to ask for it.
        testing::internal::CaptureStderr();
        int32_t r = l(fast ? "read.fast.form" : "read.form", {});
        std::string o = testing::internal::GetCapturedStderr();
        if (out) *out = o;
        return r;
    }
    VmValueCell *sym(const char *name) { return static_cast<VmValueCell *>(hash_search(_cpu.symbol_hash, name)); }
};

// A minimal input field. digv goes into the digits, the maximum length and diga alike, so layouts
// that take the length from different members still give the same number unless a test changes one
// of them.
Field plain(const std::string &name, char letter, int digv = 5)
{
    Field f;
    f.name = name;
    f.type_letter = letter;
    f.digv = digv;
    f.maxlen = digv;
    f.inpfld = 1;
    f.diga = digv;
    return f;
}

// Goes through the item tables of all layouts, since an entry whose variable name is misspelt
// would otherwise go unnoticed: its value would have no slot to be transferred to.
TEST(FormItems, EveryNamedVariableIsAPredefinedOne)
{
    for (const ItemList *list : {&fgen_tbl, &fgen_tbl_fast, &fgen_tbl_sect, &field_tbl, &field_tbl_fast,
                                 &field_tbl_sect, &domain_tbl_sect})
        for (int i = 0; i < list->count; ++i)
            if (list->entries[i].variable)
                EXPECT_GT(item_variable_number(&list->entries[i]), 0) << list->entries[i].variable;
    // A hand-made entry outside the tables resolves as well, so the number follows from the
    // entry's own contents and not from its place in a list.
    ItemEntry step{0, 4, ITEM_FILE, 0, "fattr.step"};
    EXPECT_EQ(item_variable_number(&step), 7);
}

TEST_F(Forms, ItemsNeverReadPastTheirBlock)
{
    // The record is zeroed before each parse, so a member that the block doesn't reach is compared
    // with a known start.
    FieldRecord f{};
    // An unterminated text refuses the block.
    std::string cut = std::string("name", 4);
    EXPECT_EQ(frm_parse_items(&field_tbl, &f, reinterpret_cast<const unsigned char *>(cut.data()), int(cut.size())), -1);
    // Items behind the end read as zero and empty texts.
    FieldRecord g{};
    // The text with its zero takes 4 bytes and leaves exactly two, which are read high byte first:
    // 1 and 2 give 0x102. Everything after the element number is then missing from the block.
    std::string just_name("abc\0\x01\x02", 6);
    ASSERT_EQ(frm_parse_items(&field_tbl, &g, reinterpret_cast<const unsigned char *>(just_name.data()),
                              int(just_name.size())),
              0);
    EXPECT_STREQ(g.name, "abc");
    EXPECT_EQ(g.element, 0x102);
    EXPECT_STREQ(g.description, "");
    EXPECT_EQ(g.min_length, 0);
    EXPECT_STREQ(g.enum_mask, "");   // not in the file: the empty text
    // A type-2 item is cut to its member.
    FieldRecord h{};
    form_gen::Bytes b;
    // The items are in file order: name, element, description, domain name. The 40 letters are
    // longer than the member, which must keep its last byte for the terminating zero.
    b.t("n").w(1).t("").t(std::string(40, 'd'));
    ASSERT_EQ(frm_parse_items(&field_tbl, &h, reinterpret_cast<const unsigned char *>(b.s.data()), int(b.s.size())), 0);
    EXPECT_EQ(std::string(h.domain_name), std::string(FIELD_DOMAIN_NAME_SIZE - 1, 'd'));
    // Decimal texts of type 7 (the classic divisor).
    Field d = plain("x", 'l');
    // The divisor is stored as text in the classic layout and arrives in the record as a number,
    // sign included.
    d.divisor = "-1234";
    std::string data = form_gen::classic_data(d);
    FieldRecord k{};
    ASSERT_EQ(frm_parse_items(&field_tbl, &k, reinterpret_cast<const unsigned char *>(data.data()), int(data.size())), 0);
    EXPECT_EQ(k.divisor, -1234);
    EXPECT_EQ(k.digits, 5);
}

// Follows two fast forms from file to record, from record to the attribute variables and from
// there into a working copy, then tests lookup and defaults on the same fields. The later parts
// depend on the variables set by the earlier ones, so the order of the blocks matters.
TEST_F(Forms, FastFormsAreReadFirstToLastWithTheirFields)
{
    FormFile a;
    a.magic = 014004;
    a.rows = 12;
    a.columns = 60;
    a.positions = {{1, 2}, {3, 4}, {5, 6}, {7, 8}};
    a.form.descr = "First form";
    a.form.shde = "short";
    a.form.ftype = 3;   // also the position index of the second read below
    a.form.occurnr = 4;
    a.form.step = 2;
    a.image = {{1, 1, 7, "Name:"}};
    a.fourth = "4444";
    // The letter says string and the domain below says tpname, but the dictionary has this column
    // as tplong. The record must end up as FLD_LONG with domain tplong.
    Field lval = plain("tptst000.lval", 's');   // the column's type wins over the letter
    lval.domain = "tpname";
    // The value 3 is split on reading: input_field becomes 1 and the field is marked as the end of
    // the input sequence, while input_field2 keeps the 3. The sectioned test shows the other case,
    // where 2 gives input_field 0 with the same mark.
    lval.inpfld = 3;
    Field made = plain("newfield$", 's', 8);
    made.maxlen = 8;
    made.element = 0;
    // Defaults are expressions, so a literal text carries its own quotes; the variable receives
    // abcd without them.
    made.deflt = "\"abcd\"";
    made.conv = 'u';
    Field nodomain = plain("qty", 'i');
    // An unknown domain is only reported. The field is still read and takes its type from the
    // letter.
    nodomain.domain = "tpnosuch";
    // A special item, not a field: it adds nothing to number.fields, which is 4 for three fields
    // here and one in the second form.
    a.fields = {lval, made, nodomain, Field{.row = 2, .column = 9, .kind = 'C'}};
    write("ftpfast1", a.bytes(true));
    FormFile b;
    b.magic = 014003;   // the classic magic is read by the fast reader too
    b.fields = {plain("other", 'l')};
    write("ftpfast2", b.bytes(true));
    session({"ftpfast1", "ftpfast2"});
    // session() writes the digits "00", which leave the form type 0. Type 3 has to be set after it
    // and before the reading, because it picks the position pair of index 3, {7, 8}.
    form(0)->form_type = 3;

    std::string out;
    EXPECT_EQ(read(true, &out), 0);
    EXPECT_EQ(v("number.forms"), "2");
    EXPECT_NE(out.find("field 'qty' has an unknown domain 'tpnosuch'"), std::string::npos) << out;
    EXPECT_NE(out.find("unknown formfield 'newfield$'"), std::string::npos) << out;
    EXPECT_NE(out.find("unknown formfield 'qty'"), std::string::npos) << out;

    FormRecord *f = form(0);
    EXPECT_EQ(f->layout, FORM_LAYOUT_FAST);
    EXPECT_EQ(f->sequence, 1);
    EXPECT_EQ(form(1)->sequence, 2);
    // The file says 12 rows and 60 columns and the record holds one less of each. frm_to_prog adds
    // the one again, so the program sees 12 and 60.
    EXPECT_EQ(f->height, 11);
    EXPECT_EQ(f->width, 59);
    EXPECT_EQ(f->row, 7);   // the pair of index 3
    EXPECT_EQ(f->column, 8);
    EXPECT_EQ(f->loaded, 1);
    EXPECT_EQ(f->specials[0].used, 0);   // fast forms ignore special items
    ASSERT_NE(f->first_field, nullptr);

    FieldRecord *k = f->first_field;
    EXPECT_EQ(k->domain_type, FLD_LONG);
    EXPECT_EQ(k->database, 1);
    EXPECT_EQ(k->permission, 0);
    EXPECT_EQ(k->input_field, 1);
    EXPECT_EQ(k->input_field2, 3);
    EXPECT_TRUE(k->record_flags & FIELD_END_OF_SEQUENCE);
    EXPECT_TRUE(k->record_flags & FIELD_FIRST);
    EXPECT_STREQ(k->domain_name, "tplong");
    EXPECT_EQ(k->variable, sym("tptst000.lval"));   // the table's field symbol
    FieldRecord *m = k->next;
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->element, 1);   // 0 becomes 1
    EXPECT_EQ(m->permission, 30);
    ASSERT_NE(m->variable, nullptr);
    // The name is unknown to the program, so the reader makes a variable for it: a string because
    // of the letter 's', 8 long as the field is.
    EXPECT_EQ(m->variable->flags & SYM_KIND, SYM_STRING);
    EXPECT_EQ(m->variable->size, 8);
    FieldRecord *q = m->next;
    ASSERT_NE(q, nullptr);
    EXPECT_EQ(q->domain_type, FLD_INT);   // from the letter
    // The field is an FLD_INT, yet the variable made for it is a long; the two types are not
    // interchangeable.
    EXPECT_EQ(q->variable->flags & SYM_KIND, SYM_LONG);
    EXPECT_TRUE(q->record_flags & FIELD_LAST);
    EXPECT_EQ(q->next, nullptr);
    // attr.uniq runs on over the second form; attr.id starts again.
    EXPECT_EQ(k->uniq, 1);
    EXPECT_EQ(q->uniq, 3);
    EXPECT_EQ(form(1)->first_field->uniq, 4);
    EXPECT_EQ(form(1)->first_field->id, 1);
    EXPECT_EQ(q->id, 3);
    EXPECT_EQ(v("number.fields"), "4");

    // The transfers of the current form and field.
    process.current_form = f;
    // Row and column go through the same shift as the size: the record has 7 and 8, the program
    // gets 8 and 9.
    frm_to_prog(f);
    EXPECT_EQ(v("fattr.descr$"), "First form");
    EXPECT_EQ(v("fattr.shde$"), "short");
    EXPECT_EQ(v("fattr.ftype"), "3");
    EXPECT_EQ(v("fattr.occurnr"), "4");
    EXPECT_EQ(v("fattr.step"), "2");
    EXPECT_EQ(v("fattr.seqno"), "1");
    EXPECT_EQ(v("fattr.row"), "8");
    EXPECT_EQ(v("fattr.col"), "9");
    EXPECT_EQ(v("fattr.height"), "12");
    EXPECT_EQ(v("fattr.width"), "60");
    fld_to_prog(f, m);
    EXPECT_EQ(v("fattr.currfld$"), "newfield$");
    EXPECT_EQ(v("attr.deflt$"), "abcd");
    EXPECT_EQ(v("attr.conv"), "u");
    EXPECT_EQ(v("attr.maxlen"), "8");
    EXPECT_EQ(v("attr.element"), "1");
    EXPECT_EQ(v("attr.permission"), "30");
    EXPECT_EQ(v("attr.type"), "6");
    EXPECT_EQ(v("attr.uniq"), "2");
    EXPECT_EQ(v("attr.input"), "0");
    fld_to_prog(f, k);
    EXPECT_EQ(v("attr.inpfld"), "1");
    EXPECT_EQ(v("attr.inpfld2"), "3");
    EXPECT_EQ(v("attr.dbase"), "1");
    EXPECT_EQ(v("attr.domain$"), "tplong");

    // The program's attribute variables into a working copy; the stored
    // record stays as it was.
    put_sval(vars["attr.oformat$"], "%8s", -1);
    // Differs from the stored value 1, so the checks below can tell a change in the working copy
    // from a change in the stored record.
    put_lval(vars["attr.inpfld"], 4);
    put_sval(vars["attr.conv"], "l", -1);
    FieldRecord work{};
    char area[256];
    // Numbers are stored in the working record itself, while texts are copied into the caller's
    // area and only pointed to. The working copy is therefore usable no longer than the area.
    prog_to_fld(f, m, &work, area, int(sizeof area));
    EXPECT_STREQ(work.output_format, "%8s");
    EXPECT_GE(work.output_format, area);
    EXPECT_LT(work.output_format, area + sizeof area);
    EXPECT_EQ(work.input_field, 4);
    EXPECT_EQ(work.conversion, 'l');
    EXPECT_EQ(m->input_field, 1);
    EXPECT_EQ(m->conversion, 'u');
    EXPECT_STREQ(m->name, work.name);
    // Several texts: each has its own place in the area.
    VmValueCell *zoom[2] = {};
    // The zoom variables are not in the quick table of these tests, so their slots are found by
    // asking for the name of each number. Slot numbers without a name are skipped.
    for (int n = 1; n < VM_QUICK_SLOTS; ++n) {
        const char *name = quick_access_name(n);
        int which = !name ? -1 : std::strcmp(name, "attr.zoomsession$") == 0 ? 0
                               : std::strcmp(name, "attr.zoomreturn$") == 0  ? 1
                                                                             : -1;
        if (which < 0) continue;
        zoom[which] = str("", 40);
        zoom[which]->name = name;
        process.quick[n] = zoom[which];
    }
    ASSERT_TRUE(zoom[0] && zoom[1]);
    put_sval(zoom[0], "tplook", -1);
    put_sval(zoom[1], "tpret", -1);
    FieldRecord texts{};
    // A second area, since the first record still points into the other one.
    char area2[256];
    prog_to_fld(f, m, &texts, area2, int(sizeof area2));
    EXPECT_STREQ(texts.output_format, "%8s");
    EXPECT_STREQ(texts.zoom_session, "tplook");
    EXPECT_STREQ(texts.zoom_return, "tpret");

    // Lookups by name.
    EXPECT_EQ(frm_field_by_name(f, "qty", 1), q);
    // With mode 2 the form may be null and the field is found all the same.
    EXPECT_EQ(frm_field_by_name(nullptr, "newfield$", 2), m);
    EXPECT_EQ(frm_field_by_name(f, "nosuch", 1), nullptr);

    // set.fields.default: the default, and cleared variables without one.
    put_sval(m->variable, "zzzzzzzz", -1);
    put_lval(q->variable, 77);
    EXPECT_EQ(l("set.fields.default", {}), 0);
    EXPECT_EQ(text_of(m->variable), "abcd    ");
    EXPECT_EQ(get_lval(q->variable), 0);
    // Without a current form there are no fields to set, and the built-in answers -1.
    process.current_form = nullptr;
    EXPECT_EQ(l("set.fields.default", {}), -1);
}

TEST_F(Forms, ClassicFormsAreReadLastToFirst)
{
    for (const char *n : {"ftpclas1", "ftpclas2", "ftpclas3"}) {
        FormFile c;
        c.form.descr = n;
        c.choices = std::string("\x03\x81\x07\x7F\x00", 5);   // the last byte is no option
        c.fields = {plain(std::string("c") + n, 'l'), Field{.row = 1, .column = 2, .kind = 'U'},
                    Field{.row = 3, .column = 4, .kind = 'Q'}, Field{.row = 0, .column = 60, .kind = 'Y', .width = 20, .attr = 0x0102}};
        write(n, c.bytes(false));
    }
    // The three files are alike apart from their names, so the sequence numbers 3, 2 and 1 can
    // only come from the reading order. The records keep the order given here.
    session({"ftpclas1", "ftpclas2", "ftpclas3"});
    EXPECT_EQ(read(false), 0);
    EXPECT_EQ(v("number.forms"), "3");
    EXPECT_EQ(form(0)->sequence, 3);
    EXPECT_EQ(form(1)->sequence, 2);
    EXPECT_EQ(form(2)->sequence, 1);
    FormRecord *f = form(0);
    EXPECT_EQ(f->layout, FORM_LAYOUT_CLASSIC);
    EXPECT_STREQ(f->description, "ftpclas1");
    // Options 3, 7 and 127 are set; 129 is no option of a 128-bit mask.
    unsigned char want[FORM_CHOICE_MASK_SIZE] = {};
    // Option n is bit n % 8 of byte n / 8. Options 3 and 7 give 0x08 + 0x80 = 0x88 in byte 0, and
    // 127 gives bit 7 of byte 15.
    want[0] = 0x88;
    want[15] = 0x80;
    EXPECT_EQ(std::memcmp(f->choice_mask, want, sizeof want), 0);
    // Special items: the default width of U, Q ignored, the choice label
    // ending where its slot ended.
    EXPECT_EQ(f->specials[1].used, 1);
    EXPECT_EQ(f->specials[1].width, 3);
    EXPECT_EQ(f->specials[1].row, 1);
    EXPECT_EQ(f->specials[1].column, 2);
    for (int s : {0, 2, 3, 4}) EXPECT_EQ(f->specials[s].used, 0) << s;
    // The label "Choice:" has 7 characters and replaces the width 20 of the file; its column moves
    // to 60 + 20 - 7 = 73 so that the right edge stays.
    EXPECT_EQ(f->specials[5].width, 7);
    EXPECT_EQ(f->specials[5].column, 60 + 20 - 7);
    EXPECT_EQ(f->specials[5].attr_high, 1);
    EXPECT_EQ(f->specials[5].attr_low, 2);
    // The classic maximum length is the digits value.
    EXPECT_EQ(f->first_field->max_length, 5);
}

TEST_F(Forms, MenuFilesCopyTheirTextRecordsAndItemsParse)
{
    FormFile m;
    m.magic = 044003;
    m.form.descr = "Main menu";
    m.image = {{2, 1, 7, "Orders"}, {2, 2, 0, "Stock"}};
    write("mtpmenu1", m.bytes(false));
    FormRecord page{};
    FormFileHeader h;
    char area[64];
    char *at = area;
    // The header reader moves the pointer behind the records it copies, so the distance to the
    // start of the area is the number of bytes used. The open stream goes to the caller, who has
    // to close it.
    Stream *s = read_frm_header("F_FORM:mtpmenu1", &page, &h, 'm', 0, nullptr, 0, &at, area + sizeof area);
    ASSERT_NE(s, nullptr);
    sclose(s);
    EXPECT_STREQ(page.description, "Main menu");
    // A record is the three numbers of the image entry, the text length, the text and a zero: 4 +
    // 6 + 1 = 11 bytes for "Orders" and 4 + 5 + 1 = 10 for "Stock".
    ASSERT_EQ(at - area, 11 + 10);
    EXPECT_EQ(std::string(area, 11), std::string("\2\1\7\6Orders\0", 11));
    EXPECT_EQ(std::string(area + 11, 10), std::string("\2\2\0\5Stock\0", 10));
    // An area too small for the records refuses the file.
    at = area;
    testing::internal::CaptureStderr();
    // 15 bytes hold the first record of 11 but not the second of 10. The result is null, so there
    // is no stream to close here.
    EXPECT_EQ(read_frm_header("F_FORM:mtpmenu1", &page, &h, 'm', 0, nullptr, 0, &at, area + 15), nullptr);
    testing::internal::GetCapturedStderr();
    // A form file is no menu.
    FormFile f;
    write("ftpform1", f.bytes(false));
    testing::internal::CaptureStderr();
    EXPECT_EQ(read_frm_header("F_FORM:ftpform1", &page, &h, 'm', 0, nullptr, 0, &at, area + sizeof area), nullptr);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("special 14003 of (F_FORM:ftpform1) incorrect"),
              std::string::npos);

    // The item number is written as text and parsed to 12, while position, attribute and colour
    // are single bytes.
    form_gen::Bytes item;
    item.t("12").t("Orders").b('s').t("tdsls4101m000").t("").b(3).t("extra").b(0x15).b(4);
    MenuItem mi{};
    ASSERT_EQ(frm_parse_items(&mgen_tbl, &mi, reinterpret_cast<const unsigned char *>(item.s.data()),
                              int(item.s.size())),
              0);
    EXPECT_EQ(mi.number, 12);
    EXPECT_STREQ(mi.label, "Orders");
    EXPECT_EQ(mi.kind, 's');
    EXPECT_STREQ(mi.code, "tdsls4101m000");
    EXPECT_STREQ(mi.menu_code, "");
    EXPECT_EQ(mi.position, 3);
    EXPECT_STREQ(mi.extra, "extra");
    EXPECT_EQ(mi.attribute, 0x15);
    EXPECT_EQ(mi.colour, 4);
}

// Damaged files of every layout: bytes changed at random (but for the field
// counts, which only size the field array) are read or refused, never read
// outside their buffers (the sanitizer build checks).
TEST_F(Forms, DamagedFilesAreReadOrRefusedWithinTheirBuffers)
{
    FormFile c;
    c.form.descr = "damaged";
    c.choices = std::string("\1\2\0", 3);
    form_gen::Bytes options;
    options.b(1).b(2).b(0).t("Save").t("s").t("x").t("y").b(0);
    c.options = options.s;
    c.image = {{1, 1, 1, "Text"}};
    Field a = plain("tptst000.lval", 'l');
    a.deflt = "1 + 2";
    a.range = "$$ > 0";
    Field b = plain("name$", 's', 8);
    b.domain = "tpname";
    c.fields = {a, b, Field{.row = 1, .column = 1, .kind = 'Y'}, plain("x", 'e')};
    c.fields.back().domain = "tpstat";
    // The name and domain data of sectioned files are built apart from the fields, so the third
    // file has the fields of the others in a different form.
    auto [flds, doma] = form_gen::sect_fields({a, b, plain("count", 'l')});
    const std::string files[3] = {
        c.bytes(false), c.bytes(true),
        form_gen::sectioned({{"form", 0, form_gen::sect_form({})}, {"doma", 1, doma}, {"flds", 3, flds}})};
    // The fixed seed gives the same damage on each run, so a failure can be repeated. A changed
    // number of random() calls in the loop shifts all later rounds.
    std::mt19937 random(61);
    for (int layout = 0; layout < 3; ++layout) {
        const std::string &good = files[layout];
        for (int round = 0; round < 150; ++round) {
            std::string bad = good;
            for (int k = 0, n = 1 + int(random() % 4); k < n; ++k) {
                size_t at = random() % bad.size();
                if (layout < 2 && (at == 14 || at == 15)) continue;            // the field count
                // The offset is 8 header bytes, two entries of 12, and the 4 name bytes of the
                // third entry. The two count bytes are left alone, as are bytes 14 and 15 of the
                // other layouts. Another section before "flds" would move this place.
                if (layout == 2 && at >= 8 + 24 + 4 && at < 8 + 24 + 6) continue;   // the "flds" count
                bad[at] = char(random());
            }
            // About one file in four is also cut, possibly down to nothing. This comes after the
            // byte changes, so both kinds of damage can meet in one file.
            if (random() % 4 == 0) bad.resize(random() % bad.size());   // cut short
            write("ftpdamg2", bad);
            // Pointers from the round before are dropped, so that neither the session nor the
            // reader works on old records.
            process.forms_read = nullptr;
            process.current_form = nullptr;
            session({"ftpdamg2"});
            int32_t r = read(layout != 0);
            // Either outcome is right, because a changed byte may well leave a readable file. The
            // test is about staying within the buffers, not about the result.
            EXPECT_TRUE(r == 0 || r == -1);
        }
    }
}

// Every attribute variable of a layout after the form and the field
// transfers, as "name=value" lines in variable-number order.
struct Dumps : Forms {
    std::map<int, VmValueCell *> all;
    void SetUp() override
    {
        // The base class fills its slots first; add() then leaves those cells alone and only fills
        // the slots still empty. Two tables that name the same variable share one cell in this
        // way.
        Forms::SetUp();
        auto add = [&](const ItemEntry *e) {
            int n = item_variable_number(e);
            if (n <= 0 || process.quick[n] != nullptr) return;
            std::string name = e->variable;
            // The $ is not enough to tell texts: items of type 1, 2 and 3 are texts also when
            // their variable name has none. A wrong kind of cell would change how the value is
            // stored and printed.
            bool text = name.back() == '$' || e->type == 1 || e->type == 2 || e->type == 3;
            VmValueCell *c = text ? str("", 24) : lng(0);
            c->name = e->variable;
            process.quick[n] = c;
        };
        for (const ItemList *list : {&fgen_tbl, &fgen_tbl_fast, &fgen_tbl_sect, &field_tbl, &field_tbl_fast,
                                     &field_tbl_sect, &domain_tbl_sect})
            for (int i = 0; i < list->count; ++i) add(&list->entries[i]);
        // Four more variables with their slot numbers written out, each skipped if one of the
        // tables has already filled its slot.
        for (auto [name, n, text] : {std::tuple{"attr.rang", 84, false}, {"attr.previous$", 48, true},
                                     {"attr.changed", 61, false}, {"fattr.init", 29, false}}) {
            if (process.quick[n]) continue;
            VmValueCell *c = text ? str("", 24) : lng(0);
            c->name = name;
            process.quick[n] = c;
        }
    }
    std::string dump(FormRecord *f)
    {
        for (VmValueCell *c : process.quick)
            if (c && c != &error) {
                if (c->flags & SYM_STRING) std::memset(c->value.p.data, 0, size_t(c->size));
                else c->value.l = 0;
            }
        process.current_form = f;
        frm_to_prog(f);
        // Only the first field is transferred, so files meant for a dump should carry what matters
        // there.
        fld_to_prog(f, f->first_field);
        std::string out;
        for (int n = 1; n < VM_QUICK_SLOTS; ++n) {
            VmValueCell *c = process.quick[n];
            if (!c) continue;
            std::string value;
            if (c->flags & SYM_STRING) {
                value = text_of(c);
                while (!value.empty() && (value.back() == ' ' || value.back() == '\0')) value.pop_back();
            } else {
                value = std::to_string(get_lval(c));
            }
            // A transferred 0 can't be told from a variable never touched, so neither is printed.
            // That is why rich() gives its members values other than zero.
            if (value.empty() || value == "0") continue;   // only what the transfers set
            out += std::string(c->name) + "=" + value + "\n";
        }
        return out;
    }
};

// Sets nearly each member to a value that shows in a dump, so that a layout which drops or
// misplaces an item changes the text compared.
Field rich(const std::string &name)
{
    Field f = plain(name, 'l', 6);
    f.row = 4;
    f.column = 12;
    f.element = 2;
    f.descr = "Order number";
    f.conv = 'u';
    f.adju = 'r';
    f.inpfld = 1;
    f.illegal = "x";
    f.legal = "0123456789";
    f.inpc = "1";
    f.nowait = "ab";
    // Evaluated on transfer: the variable shows 42, not the text of the expression. The quoted
    // format addition below likewise arrives as EUR.
    f.deflt = "40 + 2";
    f.oformat = "%6d";
    f.fmtadd = "\"EUR\"";
    f.minlen = 1;
    f.maxlen = 6;
    f.multi = 1;
    f.zoomcode = 3;
    f.zoomsession = "tdsls4500m000";
    f.zoomreturn = "orno";
    f.formpos = 5;
    f.dorp = 1;
    f.wait = 1;
    f.message = "The order";
    f.mgui = 1;
    f.prop = 2;
    f.cf = 1;
    f.echo = 1;
    f.color = 4;
    f.seqnr = 7;
    // The divisor is given twice, as text here and as a number in sect_divisor, because the
    // layouts store it in different ways.
    f.divisor = "1000";
    f.rounding = 1;
    f.mxdl = 1;
    f.diga = 2;
    f.itfo = "%6d";
    f.domm = "Number";
    f.refpath = "ref";
    f.mandatory = 1;
    f.sttp = 1;
    // These two tree members appear only in the dump of the sectioned layout, as attrdf.grpi=11
    // and attrdf.colu=9.
    f.tree16[0] = 11;
    f.tree8[14] = 9;
    f.sect_divisor = 1000;
    return f;
}

TEST_F(Dumps, EveryLayoutFillsItsAttributeVariables)
{
    FormFile c;
    c.rows = 12;
    c.columns = 70;
    // The dumps show this pair as row 3 and column 6, one more than in the file. The sectioned
    // form has no such pair and shows 1 and 1.
    c.positions = {{2, 5}};
    c.form.descr = "Orders";
    c.form.shde = "Ord";
    c.form.dsdo = "Order entry";
    c.form.udate = "2026-12-27";
    c.form.version = "B61";
    c.form.ftype = 1;
    c.form.horizontal = 1;
    c.form.occurnr = 3;
    c.form.step = 2;
    // Eight different values, 1 to 8, so that two exchanged box variables would show in the dump
    // of the fast layout.
    for (int i = 0; i < 8; ++i) c.form.box[i] = i + 1;
    c.form.ocdb = 6;
    c.fields = {rich("orno")};
    write("ftpdump1", c.bytes(false));
    // The same contents as the classic file, so a difference between the first two dumps comes
    // from the layout alone.
    write("ftpdump2", c.bytes(true));
    auto [flds, doma] = form_gen::sect_fields({rich("orno")});
    form_gen::FormBlock sect = c.form;
    // Three sections with entries of 12 bytes: the dump shows them as height 3 + 1 = 4 and width
    // 12 + 1 = 13.
    write("ftpdump3", form_gen::sectioned({{"form", 0, form_gen::sect_form(sect)}, {"doma", 1, doma}, {"flds", 1, flds}}));

    // The layouts' own variables: the texts of the fast layout, the tree
    // and domain members of the sectioned one, which keeps its section count
    // and entry size as height and width.
    const std::map<std::string, std::string> want = {
        {"ftpdump1",
         "fattr.step=2\nfattr.horizontal=1\nfattr.descr$=Orders\nfattr.seqno=1\nfattr.height=12\n"
         "fattr.udate$=2026-12-27\nfattr.version$=B61\nfattr.width=70\nfattr.occurnr=3\n"
         "fattr.col=6\nfattr.row=3\nfattr.currfld$=orno\nfattr.ftype=1\nattr.id=1\n"
         "attr.format.addition$=EUR\nattr.color=4\nattr.cf=1\nattr.col=12\nattr.deflt$=42\n"
         "attr.dorp=1\nattr.echo=1\nattr.refpath=ref\nattr.input=1\nattr.maxlen=6\n"
         "attr.message$=The order\nattr.multioccur=1\nattr.minlen=1\nattr.element=2\n"
         "attr.nowait$=ab\nattr.row=4\nattr.zoomcode=3\nattr.zoomsession$=tdsls4500m000\n"
         "attr.oformat$=%6d\nattr.seqnr=7\nattr.imax=6\nattr.type=3\nattr.inpfld=1\n"
         "attr.permission=30\nattr.digv=6\nattr.diga=2\nattr.zoomreturn$=orno\nattr.inpfld2=1\n"},
        {"ftpdump2",
         "fattr.step=2\nfattr.horizontal=1\nfattr.descr$=Orders\nfattr.seqno=1\nfattr.height=12\n"
         "fattr.udate$=2026-12-27\nfattr.version$=B61\nfattr.width=70\nfattr.occurnr=3\n"
         "fattr.col=6\nfattr.row=3\nfattr.currfld$=orno\nfattr.ftype=1\nattr.id=1\n"
         "attr.format.addition$=EUR\nattr.color=4\nattr.cf=1\nattr.col=12\nattr.deflt$=42\n"
         "attr.dorp=1\nattr.echo=1\nattr.formpos=5\nattr.refpath=ref\nattr.input=1\nattr.maxlen=6\n"
         "attr.message$=The order\nattr.multioccur=1\nattr.minlen=1\nattr.element=2\n"
         "attr.nowait$=ab\nattr.row=4\nattr.zoomcode=3\nattr.zoomsession$=tdsls4500m000\n"
         "attr.oformat$=%6d\nattr.seqnr=7\nattr.imax=6\nattr.type=3\nattr.inpfld=1\n"
         "attr.permission=30\nattr.diga=2\nattr.zoomreturn$=orno\nattr.mandatory=1\n"
         "fattr.shde$=Ord\nfattr.dsdo$=Order entry\nfattr.rbox=1\nfattr.tbox=2\nfattr.cfba=3\n"
         "fattr.coba=4\nfattr.cosa=5\nfattr.cfbn=6\nfattr.cobn=7\nfattr.cosn=8\nattr.conv=u\n"
         "attr.adju=r\nattr.ille$=x\nattr.lega$=0123456789\nattr.inpc$=1\nattr.wait=1\nattr.mgui=1\n"
         "attr.prop=2\nattr.divf$=1000\nattr.rndm=1\nattr.mxdl=1\nattr.itfo$=%6d\n"
         "attr.domm$=Number\nattr.sttp=1\nattr.uniq=1\nattr.inpfld2=1\n"},
        {"ftpdump3",
         "fattr.step=2\nfattr.horizontal=1\nfattr.seqno=1\nfattr.height=4\nfattr.width=13\n"
         "fattr.occurnr=3\nfattr.col=1\nfattr.row=1\nfattr.currfld$=orno\nfattr.ftype=1\nattr.id=1\n"
         "attr.format.addition$=EUR\nattr.descr$=Order number\nattr.col=12\nattr.deflt$=42\n"
         "attr.dorp=1\nattr.echo=1\nattr.refpath=ref\nattr.input=1\nattr.maxlen=6\n"
         "attr.message$=The order\nattr.multioccur=1\nattr.minlen=1\nattr.element=2\n"
         "attr.nowait$=ab\nattr.row=4\nattr.zoomcode=3\nattr.zoomsession$=tdsls4500m000\n"
         "attr.oformat$=%6d\nattr.seqnr=7\nattr.imax=6\nattr.type=3\nattr.inpfld=1\n"
         "attr.permission=30\nattr.diga=2\nattr.zoomreturn$=orno\nattr.mandatory=1\nattr.conv=u\n"
         "attr.adju=r\nattr.ille$=x\nattr.lega$=0123456789\nattr.inpc$=1\nattr.wait=1\nattr.prop=2\n"
         "attr.rndm=1\nattr.mxdl=1\nattr.itfo$=%6d\nattr.domm$=Number\nattr.sttp=1\nattr.uniq=1\n"
         "attrdf.grpi=11\nattrdf.colu=9\nfattr.ocdb=6\nattr.divf=1000\nattr.inpfld2=1\n"},
    };
    for (const char *name : {"ftpdump1", "ftpdump2", "ftpdump3"}) {
        process.forms_read = nullptr;
        // The counter starts again for each file, as attr.uniq is expected to be 1 in each dump
        // that shows it.
        process.field_count = 0;
        session({name});
        // The last digit of the name chooses the reader: file 1 is classic, 2 and 3 go through the
        // fast one.
        ASSERT_EQ(read(name[7] != '1'), 0) << name;
        std::string got = dump(form(0));
        EXPECT_EQ(got, want.at(name)) << name << "\n" << got;
    }
}

TEST_F(Forms, TheChoiceLabelKeepsItsColumnRightToLeft)
{
    FormRecord f{};
    FieldHead y{2, 50, 0x0304, 20, 'Y'};
    // The last argument 1 stands for right to left: the label starts where its slot starts. With 0
    // it moves to 50 + 20 - 7 = 63.
    frm_special_item(&f, &y, 1);
    EXPECT_EQ(f.specials[5].column, 50);
    EXPECT_EQ(f.specials[5].width, 7);
    frm_special_item(&f, &y, 0);
    EXPECT_EQ(f.specials[5].column, 63);
    FieldHead wide{2, 250, 0, 12, 'Y'};   // the move is taken modulo 256
    // 250 + 12 is already past 255, yet once the 7 is taken off the column is 255.
    frm_special_item(&f, &wide, 0);
    EXPECT_EQ(f.specials[5].column, (250 + 12 - 7) % 256);
}

TEST_F(Forms, RefusedFilesStopTheReading)
{
    FormFile good;
    good.fields = {plain("a", 'l')};
    write("ftpgood1", good.bytes(false));
    FormFile fast = good;
    fast.magic = 014004;
    write("ftpfast1", fast.bytes(true));
    FormFile menu = good;
    menu.magic = 044003;
    write("ftpmenu1", menu.bytes(false));
    FormFile open_text = good;
    open_text.form_block_override = "descr";   // no terminating zero
    write("ftpopen1", open_text.bytes(false));
    FormFile short_data = good;
    short_data.trailer = std::string("\0\1\0\2\0\x40\0\0abc", 11);   // a data part cut by the end
    write("ftpcut01", short_data.bytes(false));

    struct Case { std::vector<std::string> forms; bool fast; const char *message; };
    // The first case counts on the reading order: the classic reader begins with the last form,
    // the fast one, and stops there. In the last case the fast reader has already read its first
    // form when the second can't be opened.
    const Case cases[] = {
        {{"ftpgood1", "ftpfast1"}, false, "special 14004 of (F_FORM:ftpfast1) incorrect"},
        {{"ftpmenu1"}, true, "special 44003 of (F_FORM:ftpmenu1) incorrect"},
        {{"ftpopen1"}, false, "Can't read form (ftpopen1"},
        {{"ftpcut01"}, false, "Can't read form (ftpcut01"},
        {{"ftpfast1", "ftpnone1"}, true, "when opening 'F_FORM:ftpnone1"},
    };
    for (const Case &c : cases) {
        process.forms_read = nullptr;
        session(c.forms);
        std::string out;
        EXPECT_EQ(read(c.fast, &out), -1) << c.message;
        // The count goes back to 0 even if some forms were read, so a program can't take part of a
        // session for the whole.
        EXPECT_EQ(v("number.forms"), "0") << c.message;
        EXPECT_NE(out.find(c.message), std::string::npos) << out;
    }
    // The forms read before the failure keep their contents.
    process.forms_read = nullptr;
    session({"ftpfast1", "ftpnone1"});
    read(true);
    // Only the count is reset by a failure; the record of the first form stays loaded.
    EXPECT_EQ(form(0)->loaded, 1);
    // Without form records.
    process.forms_read = nullptr;
    EXPECT_EQ(read(true), -1);
    EXPECT_EQ(v("number.forms"), "0");
    // A name in braces of nofdlog reports nothing when it cannot be opened.
    FormRecord r{};
    FormFileHeader h;
    testing::internal::CaptureStderr();
    // The prefix in braces affects the message only. The caller still gets null and has to handle
    // it.
    EXPECT_EQ(read_fast_frm_header("{nofdlog}F_FORM:ftpnone1", &r, &h, 'f', 0, nullptr), nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST_F(Forms, EnumerationsTakeTheirWidestTextAndNeedADomain)
{
    FormFile c;
    Field e = plain("status", 'e', 2);
    e.domain = "tpstat";
    Field p = plain("flags", 'p', 2);
    p.domain = "tpflag";
    c.fields = {e, p};
    write("ftpenum1", c.bytes(true));
    session({"ftpenum1"});
    ASSERT_EQ(read(true), 0);
    // The width comes from the longest text of the domain, 15 characters, and not from the 2
    // digits of the field.
    EXPECT_EQ(form(0)->fields[0].display_width, int(std::strlen("Closed for good")));
    EXPECT_EQ(form(0)->fields[0].domain_type, FLD_ENUM);
    EXPECT_EQ(form(0)->fields[1].display_width, 132);   // a set
    EXPECT_EQ(form(0)->fields[1].domain_type, FLD_SET);
    FormFile bad;
    // The letter 'p' without a domain stops the reading, whereas a plain number with an unknown
    // domain is just reported: the values of a set exist nowhere but in the domain.
    bad.fields = {plain("nodomain", 'p', 2)};
    write("ftpenum2", bad.bytes(true));
    process.forms_read = nullptr;
    session({"ftpenum2"});
    std::string out;
    EXPECT_EQ(read(true, &out), -1);
    EXPECT_NE(out.find("Bitset or Enum nodomain without domain."), std::string::npos) << out;
}

TEST_F(Forms, TheLastKeyFieldOfTheMainTableIsTheSearchField)
{
    FormFile c;
    Field key = plain("tptst000.lval", 'l');
    Field name = plain("tptst000.name", 's');
    Field again = plain("tptst000.lval", 'l');
    // Set before the list below is built, because the fields are copied into it. This one lies
    // behind the end of the sequence and takes no input either.
    again.inpfld = 0;   // shown only: never the search field
    Field after = plain("tptst000.lval", 'l');
    key.inpfld = 3;     // ends the sequence
    // Fields 0, 1, 2 and 4 show the key column, but the sequence ends with field 1. So field 0 is
    // passed over for a later one, and field 4 comes too late.
    c.fields = {plain("tptst000.lval", 'l'), key, again, name, after};
    write("ftpsrch1", c.bytes(true));
    // The table name has to be there before the reading, which sets the search bits. It is cleared
    // again at the end of the test.
    std::strcpy(process.main_table, "tptst000");
    session({"ftpsrch1"});
    ASSERT_EQ(read(true), 0);
    FieldRecord *f = form(0)->fields;
    EXPECT_EQ(f[0].search & 1, 0);
    EXPECT_EQ(f[1].search & 1, 1);   // the last one up to the end of the sequence
    for (int i = 2; i < 5; ++i) EXPECT_EQ(f[i].search & 1, 0) << i;
    process.main_table[0] = 0;
}

TEST_F(Forms, MoreRecordsThanTheHeaderCountsAreNotStored)
{
    FormFile c;
    // The header announces one field and two records follow. The field array is sized by the
    // header, so storing the second would write behind its end.
    c.field_count = 1;
    c.fields = {plain("one", 'l'), plain("two", 'l')};
    write("ftpmany1", c.bytes(true));
    session({"ftpmany1"});
    EXPECT_EQ(read(true), 0);
    FieldRecord *f = form(0)->first_field;
    ASSERT_NE(f, nullptr);
    EXPECT_STREQ(f->name, "one");
    EXPECT_EQ(f->next, nullptr);
    EXPECT_EQ(form(0)->field_capacity, 1);
}

TEST_F(Forms, PositionIndexAboveNineTakesTheFirstPair)
{
    FormFile c;
    c.positions = {{4, 5}, {6, 7}};
    write("ftppos01", c.bytes(true));
    // Index 1 takes the second pair, {6, 7}. 0 takes the first by itself, while 10 and 200 are out
    // of range and fall back to it instead of reading behind the pairs.
    for (int index : {0, 1, 10, 200}) {
        FormRecord r{};
        FormFileHeader h;
        Stream *s = read_fast_frm_header("F_FORM:ftppos01", &r, &h, 'f', index, nullptr);
        ASSERT_NE(s, nullptr);
        sclose(s);
        EXPECT_EQ(h.row, index == 1 ? 6 : 4) << index;
        EXPECT_EQ(h.column, index == 1 ? 7 : 5) << index;
    }
}

// Sectioned files: the form record, the fields and their domain records.
TEST_F(Forms, SectionedFormsTakeDomainRecordsForFieldsWithoutDomain)
{
    Field a = plain("amount", 'd');
    a.row = 3;
    a.column = 14;
    // Marks the end of the sequence without making the field an input field, so input_field is
    // expected as 0.
    a.inpfld = 2;
    a.sect_divisor = 100;
    a.tree8[14] = 9;
    // No type letter at all: type and length have to come from the domain tpname, which makes it a
    // string of 12 although plain() wrote 5.
    Field b = plain("tptst000.name", 0);
    b.domain = "tpname";
    b.difl = 1;
    Field c = plain("count", 'l');
    // The fields without a domain name, amount and count, depend on the domain records built here
    // for their types.
    auto [flds, doma] = form_gen::sect_fields({a, b, c});
    form_gen::FormBlock fb;
    fb.ftype = 2;
    fb.occurnr = 6;
    fb.horizontal = 1;
    // 12 is the smallest entry size the reader takes. With 16 it has to step by the size given in
    // the file, or it would lose its place from the second entry on.
    for (int entry : {12, 16}) {
        // An unknown section in front and extra bytes behind the form data must both be passed
        // over without harm to the rest.
        write("ftpsect1", form_gen::sectioned({{"xtra", 0, "....."}, {"form", 0, form_gen::sect_form(fb) + "tail"},
                                               {"doma", 1, doma}, {"flds", 3, flds}},
                                              entry, 015001, 77));
        process.forms_read = nullptr;
        process.field_count = 0;
        session({"ftpsect1"});
        std::string out;
        ASSERT_EQ(read(true, &out), 0) << out;
        FormRecord *f = form(0);
        EXPECT_EQ(f->layout, FORM_LAYOUT_SECTIONED);
        EXPECT_EQ(f->extra_word, 77);
        // Four sections, the unknown one included.
        EXPECT_EQ(f->height, 4);       // the section count and the entry size
        EXPECT_EQ(f->width, entry);
        EXPECT_EQ(f->occurrences, 6);
        EXPECT_EQ(f->horizontal, 1);
        EXPECT_EQ(f->form_type, 2);
        FieldRecord *x = f->first_field;
        ASSERT_NE(x, nullptr);
        EXPECT_STREQ(x->name, "amount");
        EXPECT_EQ(x->row, 3);
        EXPECT_EQ(x->column, 14);
        EXPECT_EQ(x->divisor, 100);
        EXPECT_EQ(x->domain_type, FLD_DOUBLE);
        EXPECT_EQ(x->input_field, 0);
        EXPECT_TRUE(x->record_flags & FIELD_END_OF_SEQUENCE);
        EXPECT_EQ(field_tab_number(x), 0);
        EXPECT_EQ(x->tree8[14], 9);
        FieldRecord *y = x->next;
        ASSERT_NE(y, nullptr);
        EXPECT_EQ(y->max_length, 12);   // length from the domain
        EXPECT_EQ(y->domain_type, FLD_STRING);
        FieldRecord *z = y->next;
        ASSERT_NE(z, nullptr);
        EXPECT_EQ(z->domain_type, FLD_LONG);   // its own domain record's letter
        EXPECT_EQ(v("number.fields"), "3");
    }
}

TEST_F(Forms, DamagedSectionedFilesAreRefused)
{
    Field a = plain("amount", 'd');
    auto [flds, doma] = form_gen::sect_fields({a});
    std::string form = form_gen::sect_form({});
    std::string bad_length = doma;
    // The length stands first in the record, high byte first, so this sets its sign. 0x10 further
    // down gives a positive length that runs past the section instead; the two are refused with
    // different messages.
    bad_length[0] = '\x80';   // a negative length
    std::string long_length = doma;
    long_length[0] = '\x10';
    struct Case { const char *what; std::string file; const char *message; };
    const Case cases[] = {
        {"entry size 11", form_gen::sectioned({{"form", 0, form}, {"flds", 1, flds}}, 11), "below 12"},
        {"outside the file", form_gen::sectioned({{"form", 0, form}, {"flds", 1, flds, 100000}}), "outside the file"},
        {"no form section", form_gen::sectioned({{"flds", 1, flds}}), "Error:No form section in formdump"},
        {"empty form section", form_gen::sectioned({{"form", 0, ""}, {"flds", 1, flds}}), "Error:No form section"},
        {"negative domain record", form_gen::sectioned({{"form", 0, form}, {"doma", 1, bad_length}, {"flds", 1, flds}}),
         "Can't read form"},
        {"overlong domain record", form_gen::sectioned({{"form", 0, form}, {"doma", 1, long_length}, {"flds", 1, flds}}),
         "outside its section"},
    };
    // The same file name is written again for each case, so nothing but the new contents can
    // explain the message.
    for (const Case &c : cases) {
        write("ftpdamg1", c.file);
        process.forms_read = nullptr;
        session({"ftpdamg1"});
        std::string out;
        EXPECT_EQ(read(true, &out), -1) << c.what;
        EXPECT_NE(out.find(c.message), std::string::npos) << c.what << "\n" << out;
    }
    // A "doma" entry of count 0 has no domain data even with a size.
    for (int count : {0, 1}) {
        // Both files hold the same domain bytes and differ in the count only. The count decides
        // whether domain_data is set, and the fields are found either way.
        write("ftpdamg1", form_gen::sectioned({{"form", 0, form}, {"doma", count, doma}, {"flds", 1, flds}}));
        FormRecord r{};
        FormFileHeader h;
        Stream *s = read_fast_frm_header("F_FORM:ftpdamg1", &r, &h, 'f', 0, nullptr);
        ASSERT_NE(s, nullptr);
        sclose(s);
        EXPECT_EQ(h.domain_data != nullptr, count == 1) << count;
        EXPECT_EQ(h.field_count, 1);
    }
}

// The field list: tabs, arrays, copies.
TEST_F(Forms, LookupsFollowTabsElementsAndCopies)
{
    FormFile c;
    Field a1 = plain("arr", 'l');
    a1.element = 1;
    Field a2 = plain("arr", 'l');
    // A negative element number: the lookup further down finds this field with attr.element 2.
    a2.element = -2;
    Field t1 = plain("tabbed", 'l');
    Field t2 = plain("tabbed", 'l');
    c.form.ftype = 5;
    c.fields = {a1, a2, t1, t2, plain("last", 'l')};
    write("ftptabs1", c.bytes(true));
    // The array is linked before the reading so that the reader finds it under the field name and
    // marks both fields as array fields.
    VmValueCell *arr = array(SYM_LONG, {3});
    arr->name = "arr";
    hash_link(_cpu.symbol_hash, arr);
    session({"ftptabs1"});
    ASSERT_EQ(read(true), 0);
    FormRecord *f = form(0);
    FieldRecord *r = f->fields;
    // field_tab_number gives a reference, so the tabs can be set in place. Fields 0, 1 and 4 keep
    // tab 0 for now.
    field_tab_number(&r[2]) = 1;
    field_tab_number(&r[3]) = 2;
    // Next and previous in list by tab number; a field of tab 0 takes any.
    EXPECT_EQ(frm_next_in_list(&r[2]), nullptr);
    EXPECT_EQ(frm_next_in_list(&r[0]), &r[1]);
    EXPECT_EQ(frm_prev_in_list(&r[4]), &r[3]);
    field_tab_number(&r[4]) = 1;
    // Now that field 4 has tab 1 as well, the search steps over field 3 of tab 2, in both
    // directions.
    EXPECT_EQ(frm_next_in_list(&r[2]), &r[4]);
    EXPECT_EQ(frm_prev_in_list(&r[4]), &r[2]);
    // form.curr chooses the tab of a form of form type 5.
    put_lval(vars["form.curr"], 2);
    EXPECT_EQ(frm_field_by_name(f, "tabbed", 1), &r[3]);
    put_lval(vars["form.curr"], 1);
    EXPECT_EQ(frm_field_by_name(f, "tabbed", 1), &r[2]);
    // No field lies on tab 3, and the lookup gives null rather than a field of another tab.
    put_lval(vars["form.curr"], 3);
    EXPECT_EQ(frm_field_by_name(f, "tabbed", 1), nullptr);
    // An array field by its element, the sign dropped.
    EXPECT_TRUE(r[0].flags & 0x1);
    put_lval(vars["attr.element"], 2);
    EXPECT_EQ(frm_field_by_name(f, "arr", 1), &r[1]);
    // The variable has three elements, but none of the fields shows the third.
    put_lval(vars["attr.element"], 3);
    EXPECT_EQ(frm_field_by_name(f, "arr", 1), nullptr);
    // A copy joins the ring; mode 1 finds the original.
    FieldRecord *copy = frm_copy_field(f, &r[4]);
    ASSERT_NE(copy, nullptr);
    copy->copy_flag = 1;
    // The ring and the field list are separate: joining the ring does not put the copy into the
    // list, which is done by frm_insert_after below. With two members each points to the other.
    frm_join_copy_ring(&r[4], copy);
    EXPECT_EQ(r[4].copy_ring, copy);
    EXPECT_EQ(copy->copy_ring, &r[4]);
    EXPECT_NE(copy->name, r[4].name);   // its own text
    EXPECT_STREQ(copy->name, "last");
    // The name is copied but the default text is the same pointer, so changing that text in place
    // would change it for both fields.
    EXPECT_EQ(copy->default_text, r[4].default_text);   // shared (S)
    frm_insert_after(&r[4], copy);
    EXPECT_EQ(r[4].next, copy);
    frm_remove_field(copy);
    EXPECT_EQ(r[4].next, nullptr);
    // Renumbering counts attr.id and attr.uniq in list order.
    frm_remove_field(&r[1]);
    // Removing a field leaves the old numbers behind. After field 1 is gone the list is 0, 2, 3,
    // 4, so field 2 becomes the second and field 4 the fourth.
    frm_renumber(&process);
    EXPECT_EQ(r[2].id, 2);
    EXPECT_EQ(r[4].uniq, 4);
}

TEST_F(Forms, SessionFormsComeFromTheFormsField)
{
    // An empty field is a session without forms and no error, while one too short for a single
    // entry of 18 characters is refused with -1.
    EXPECT_EQ(frm_create_session_forms(&process, "", 0), 0);
    EXPECT_EQ(frm_create_session_forms(&process, "xxshort", 0), -1);
    // Two entries of 18 characters. The last two digits are form type and map: "31" gives type 3
    // and map 1, "40" type 4 and map 0.
    ASSERT_EQ(frm_create_session_forms(&process, "xxtpform0000000131" "yytpform0000000240", 0), 2);
    EXPECT_STREQ(form(0)->name, "ftpform00000001");
    EXPECT_EQ(form(0)->form_type, 3);
    EXPECT_EQ(form(0)->map, 1);
    EXPECT_EQ(form(0)->number, 1);
    EXPECT_EQ(form(0)->flags, FORM_FIRST);
    EXPECT_EQ(form(1)->flags, FORM_LAST);
    EXPECT_EQ(form(1)->form_type, 4);
    EXPECT_EQ(form(1)->map, 0);
    // A zoom position replaces the digits.
    ASSERT_EQ(frm_create_session_forms(&process, "xxtpform0000000131", 7), 1);
    EXPECT_EQ(form(0)->form_type, 7);
    // A single form is both the first and the last, so it carries both flags.
    EXPECT_EQ(form(0)->flags, FORM_FIRST | FORM_LAST);
}

TEST_F(Forms, FormOptionsAnswerGroup100)
{
    FormFile c;
    form_gen::Bytes o;
    // An option is its number, two bytes, the four texts and a closing byte. Number 12, the first
    // byte 3, the text "Save" and the key 's' are what the checks below look for.
    o.b(12).b(3).b(0).t("Save").t("s").t("second").t("third").b(9);
    o.b(20).b(1).b(0).t("Quit").t("q").t("").t("").b(0);
    c.options = o.s;
    // The choices name only option 5. That 12 is found in the mask as well shows that the option
    // list adds its own numbers to it.
    c.choices = std::string("\x05", 1);
    write("ftpopts1", c.bytes(false));
    session({"ftpopts1"});
    ASSERT_EQ(read(false), 0);
    FormRecord *f = form(0);
    ASSERT_EQ(f->option_count, 2);
    EXPECT_EQ(key_to_form_option(f, 's'), 12);
    EXPECT_EQ(key_to_form_option(f, 'x'), -1);
    EXPECT_EQ(cmp_frm_inp_code(f, 's', f->choice_mask), 12);   // set from the option list
    unsigned char none[FORM_CHOICE_MASK_SIZE] = {};
    // Two kinds of failure are kept apart: -2 for a key whose option is switched off in the mask,
    // -1 for a key no option has.
    EXPECT_EQ(cmp_frm_inp_code(f, 's', none), -2);
    EXPECT_EQ(cmp_frm_inp_code(f, 'x', nullptr), -1);
    EXPECT_EQ(bool_frm_opt_on(f, 12, nullptr), 1);
    EXPECT_EQ(bool_frm_opt_on(f, 13, nullptr), 0);
    // The keys come in the order of the option list, and options missing from the mask are left
    // out.
    EXPECT_STREQ(get_frm_inp_opts(f, f->choice_mask), "sq");
    EXPECT_STREQ(get_frm_inp_opts(f, none), "");
    process.current_form = f;
    VmValueCell *number = lng(0), *v1 = lng(0), *text = str("", 10);
    // With the group alone the built-in answers the number of options. With an index, counted from
    // 1, it fills the variables passed by the caller and returns 0.
    EXPECT_EQ(l("rdi.option.short", {lng(100)}), 2);
    EXPECT_EQ(l("rdi.option.short", {lng(100), lng(1), number, v1, text}), 0);
    EXPECT_EQ(get_lval(number), 12);
    EXPECT_EQ(get_lval(v1), 3);
    EXPECT_EQ(text_of(text).substr(0, 4), "Save");
    process.current_form = nullptr;
    EXPECT_EQ(l("rdi.option.short", {lng(100)}), -1);
}

}  // namespace
