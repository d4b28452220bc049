// The form and field attribute built-ins on forms of the fast and the
// sectioned layout written by the tests' form generator and read by
// read.fast.form in a 4GL process without display: the attribute codes and
// their bad-code messages, get.attrs and put.attrs, change.form.field with
// its edge cases on both layouts, and copy.form.field and delete.form.field,
// whose field lists (renumbering, copy rings, moved marks, deleted records)
// are dumped after every step and compared byte for byte with golden dumps
// (VSE_UPDATE_GOLDEN=1 records them anew).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "lib/al_1/hash.h"
#include "lib/qpd/qpd.h"
#include "mir/mir/ds_form.h"
#include "mir/mir/exprvar.h"
#include "mir/mir/frm_attr.h"
#include "mir/mir/prtable.h"
#include "mir/mir/tests/bi_call.h"
#include "mir/mir/tests/form_gen.h"
#include "tests/support/dd_fixture.h"

using form_gen::Field;
using form_gen::FormFile;

namespace {

const char *domains =
    "D\n:NAME:tpname\n:TYPE:s\n:CLEN:12\n"
    "D\n:NAME:tpcode\n:TYPE:s\n:CLEN:6\n:CONV:U\n"
    "D\n:NAME:tpamnt\n:TYPE:d\n:DIGV:8\n:DIGA:2\n:RNNO:2\n";

[[maybe_unused]] vse_test::LocalDictionary *installation = vse_test::add_local_dictionary(
    [] { return vse_test::LocalDictionary::Files{{"dd/dtp.pd/dtp.pd", domains}}; }, exprvar_register);

std::string golden(const std::string &name, const std::string &actual)
{
    std::string dir = __FILE__;
    dir = dir.substr(0, dir.rfind('/')) + "/golden/";
    if (std::getenv("VSE_UPDATE_GOLDEN")) std::ofstream(dir + name) << actual;
    std::ifstream in(dir + name);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

Field field(const std::string &name, char letter, int digv)
{
    Field f;
    f.name = name;
    f.type_letter = letter;
    f.digv = digv;
    f.maxlen = digv;
    f.diga = digv;
    f.inpfld = 1;
    f.echo = 1;
    return f;
}

// The fields both layouts are made of: a right-adjusted name, an amount, a
// note whose digits after the point exceed its variable's 8 bytes, and a
// code that ends the input sequence.
std::vector<Field> fields()
{
    Field name = field("name", 's', 10);
    name.adju = 'r';
    name.conv = 'u';
    name.descr = "Customer name";
    name.oformat = "%s";
    name.zoomsession = "zcust";
    name.legal = "abc";
    name.illegal = "xyz";
    name.message = "Type the name";
    name.zoomcode = 200;
    name.mandatory = 1;
    name.rounding = 3;
    name.row = 2;
    name.column = 7;
    Field amount = field("amount", 'd', 8);
    amount.adju = 'l';
    amount.conv = 'l';
    amount.row = 3;
    amount.column = 7;
    Field note = field("note", 's', 10);
    note.diga = 20;
    note.row = 4;
    note.column = 7;
    Field code = field("code", 'l', 4);
    code.inpfld = 3;   // input field 1, end of the sequence
    code.row = 5;
    code.column = 7;
    return {name, amount, note, code};
}

std::string fast_file()
{
    FormFile f;
    f.rows = 8;
    f.columns = 40;
    f.form.descr = "Orders";
    f.form.occurnr = 4;
    f.form.step = 2;
    f.form.horizontal = 1;
    f.fields = fields();
    return f.bytes(true);
}

std::string sect_file()
{
    auto [flds, doma] = form_gen::sect_fields(fields());
    form_gen::FormBlock fb;
    fb.occurnr = 5;
    fb.step = 1;
    fb.horizontal = 0;
    return form_gen::sectioned({{"form", 0, form_gen::sect_form(fb)}, {"doma", 1, doma}, {"flds", 4, flds}});
}

std::string classic_file()
{
    FormFile f;
    f.fields = {field("name", 's', 10)};
    return f.bytes(false);
}

struct Attrs : bi_test::Call {
    std::vector<FieldRecord *> seen;   // every record a dump met, in order
    VmValueCell *note = nullptr;       // the note field's program variable

    void SetUp() override
    {
        Call::SetUp();
        for (int n = 1; n < VM_QUICK_SLOTS; ++n) {
            const char *name = quick_access_name(n);
            if (!name || !name[0]) continue;
            size_t l = std::strlen(name);
            bool text = name[l - 1] == '$' || !std::strcmp(name, "attr.conv") || !std::strcmp(name, "attr.adju") ||
                        !std::strcmp(name, "attr.refpath");
            VmValueCell *c = text ? str("", 64) : lng(0);
            c->name = name;
            process.quick[n] = c;
        }
        VmValueCell *forms = lng(0);
        forms->name = "number.forms";
        hash_link(_cpu.symbol_hash, forms);
        // The note's program variable: 8 bytes.
        note = str("", 8);
        note->name = "note";
        hash_link(_cpu.symbol_hash, note);
        process.field_count = 0;
    }
    void TearDown() override
    {
        free_all_pr_tables(&process);
        Call::TearDown();
    }

    VmValueCell *q(const char *name)
    {
        for (int n = 1; n < VM_QUICK_SLOTS; ++n)
            if (std::strcmp(quick_access_name(n), name) == 0) return process.quick[n];
        ADD_FAILURE() << name;
        return lng(0);
    }
    std::string qs(const char *name)
    {
        char b[128];
        _get_sval(q(name), b, sizeof b, 1);
        return b;
    }

    // Reads the forms (files written under names f<name>) as one session
    // and makes the first one current.
    void open(const std::vector<std::pair<std::string, std::string>> &files, bool fast = true)
    {
        std::string list;
        for (const auto &[name, bytes] : files) {
            installation->root().write(form_gen::form_path("dd", name), bytes);
            list += "xx" + name.substr(1) + std::string(15 - name.size(), ' ') + "00";
        }
        process.forms_read = nullptr;
        process.current_form = nullptr;
        process.field_count = 0;
        ASSERT_EQ(frm_create_session_forms(&process, list.c_str(), 0), int(files.size()));
        testing::internal::CaptureStderr();
        int32_t r = l(fast ? "read.fast.form" : "read.form", {});
        std::string out = testing::internal::GetCapturedStderr();
        ASSERT_EQ(r, 0) << out;
        ASSERT_EQ(l("form.control", {lng(1)}), 0);
    }
    FormRecord *form() { return static_cast<FormRecord *>(process.current_form); }
    FieldRecord *current() { return form()->current_field; }
    int32_t select(const char *name) { return l("form.control", {lng(10), str(name)}); }

    // What a call reported to the user.
    std::string said(const char *name, std::vector<VmValueCell *> args, int32_t *result)
    {
        testing::internal::CaptureStderr();
        call(name, args);
        std::string out = testing::internal::GetCapturedStderr();
        if (result) *result = get_lval(this->result());
        return out;
    }

    // The field list of every form, then the records that left it.
    std::string dump()
    {
        std::string out;
        int count = 0;
        FormRecord *forms = frm_forms(&process, &count);
        auto flags = [](uint8_t f) {
            std::string s;
            s += f & FIELD_FIRST ? 'F' : '-';
            s += f & FIELD_END_OF_SEQUENCE ? 'E' : '-';
            s += f & FIELD_LAST ? 'L' : '-';
            s += f & FIELD_DELETED ? 'D' : '-';
            return s;
        };
        // Whether the record itself is in a form's field hash.
        auto hashed = [&](FieldRecord *f) {
            for (int i = 0; i < count; ++i)
                for (void *r = hash_search(forms[i].field_hash, f->name); r; r = hash_next(forms[i].field_hash, r))
                    if (r == f) return true;
            return false;
        };
        auto line = [&](FieldRecord *f) {
            char b[512];
            std::string ring;
            FieldRecord *r = f;
            for (int k = 0; k < 16; ++k) {
                ring += (ring.empty() ? "" : ",") + std::to_string(r->uniq);
                r = r->copy_ring;
                if (!r || r == f) break;
            }
            const bool text = f->domain_type == FLD_STRING || f->domain_type == FLD_MBSTRING;
            std::snprintf(b, sizeof b,
                          "  %-8s uniq %2d id %2d %s copy %d ring %-8s type %2d width %2d max %2d domain '%s'%s conv %c "
                          "var %s/%d prev '%s' hashed %s\n",
                          f->name, f->uniq, f->id, flags(f->record_flags).c_str(), f->copy_flag, ring.c_str(),
                          f->domain_type, f->display_width, f->max_length, f->domain_name, f->domain ? "+dd" : "",
                          f->conversion ? f->conversion : '-',
                          f->variable && f->variable->name ? f->variable->name : "-",
                          f->variable ? f->variable->size : 0,
                          text && f->previous_value.text ? f->previous_value.text : "",
                          hashed(f) ? "yes" : "no");
            return std::string(b);
        };
        // The current form field by field, the others by name and number.
        for (int i = 0; i < count; ++i) {
            const bool full = &forms[i] == form();
            out += std::string("form ") + forms[i].name + (forms[i].first_field ? "" : " (no fields)") +
                   (forms[i].current_field ? std::string(" current ") + forms[i].current_field->name : "") +
                   (full ? "\n" : ":");
            for (FieldRecord *f = forms[i].first_field; f; f = f->next) {
                if (std::find(seen.begin(), seen.end(), f) == seen.end()) seen.push_back(f);
                out += full ? line(f) : " " + std::string(f->name) + "/" + std::to_string(f->uniq) + "/" +
                                            std::to_string(f->id) + "/" + flags(f->record_flags);
                if (f->next && f->next->previous != f) out += "  ! broken back link\n";
            }
            if (!full) out += "\n";
        }
        for (FieldRecord *f : seen)
            if (f->record_flags & FIELD_DELETED) out += "deleted" + line(f).substr(1);
        return out;
    }
};

// The edge cases of the built-ins, one row each, every row on a freshly
// read fast form and a freshly read sectioned form (name, amount, note,
// code; the name is current).
TEST_F(Attrs, EdgeCasesAsATableOnBothLayouts)
{
    auto uniq = [this](int32_t u) {
        for (FieldRecord *f = form()->first_field; f; f = f->next)
            if (f->uniq == u) return f;
        return static_cast<FieldRecord *>(nullptr);
    };
    auto del = [this](int32_t u) { return l("delete.form.field", {lng(u)}); };
    struct Row {
        const char *what;
        std::function<void()> check;
    };
    const Row rows[] = {
        {"change.form.field(attr.maxlen, 20) sets the maximum length and attr.maxlen",
         [&] {
             EXPECT_EQ(l("change.form.field", {q("attr.maxlen"), lng(20)}), 0);
             EXPECT_EQ(current()->max_length, 20);
             EXPECT_EQ(get_lval(q("attr.maxlen")), 20);
         }},
        {"change.form.field(attr.maxlen) is -2 and changes nothing",
         [&] {
             EXPECT_EQ(l("change.form.field", {q("attr.maxlen")}), FRM_ATTR_ODD_ARGUMENTS);
             EXPECT_EQ(current()->max_length, 10);
         }},
        {"a copy under the source's name goes behind it into its ring",
         [&] {
             FieldRecord *source = uniq(1);
             EXPECT_EQ(l("copy.form.field", {lng(1), lng(1), str("name")}), 2);
             FieldRecord *copy = source->next;
             ASSERT_NE(copy, nullptr);
             EXPECT_EQ(copy->uniq, 2);
             EXPECT_STREQ(copy->name, "name");
             EXPECT_EQ(copy->copy_flag, 1);
             EXPECT_EQ(source->copy_ring, copy);
             EXPECT_EQ(copy->copy_ring, source);
             EXPECT_EQ(copy->record_flags & FIELD_FIRST, 0);
             EXPECT_EQ(uniq(3)->previous, copy);
         }},
        {"deleting the first field makes the second the first",
         [&] {
             FieldRecord *second = uniq(2);
             EXPECT_EQ(del(1), 0);
             EXPECT_EQ(form()->first_field, second);
             EXPECT_TRUE(second->record_flags & FIELD_FIRST);
             EXPECT_EQ(second->uniq, 1);
         }},
        {"deleting the last field gives FIELD_LAST to the one before",
         [&] {
             FieldRecord *before = uniq(3);
             EXPECT_EQ(del(4), 0);
             EXPECT_TRUE(before->record_flags & FIELD_LAST);
             EXPECT_EQ(before->next, nullptr);
         }},
        {"deleting every field leaves the form without fields",
         [&] {
             for (int i = 0; i < 4; ++i) EXPECT_EQ(del(1), 0) << i;
             EXPECT_EQ(form()->first_field, nullptr);
             EXPECT_EQ(form()->current_field, nullptr);
             EXPECT_EQ(del(1), FRM_ATTR_NO_FIELD);
             EXPECT_EQ(l("copy.form.field", {lng(1), lng(1), str("x")}), FRM_ATTR_NO_FIELD);
             EXPECT_EQ(l("iget.fld.attr", {lng(1)}), -1);
         }},
        {"iget.fld.attr(8) of a right-adjusted field is 2, sget.fld.attr(4) is empty",
         [&] {
             EXPECT_EQ(l("iget.fld.attr", {lng(8)}), 2);
             EXPECT_EQ(s("sget.fld.attr", {lng(4)}), "");
         }},
        {"sput.fld.attr changes nothing",
         [&] {
             const std::string before = dump();
             FieldRecord saved = *current();
             call("sput.fld.attr", {lng(10), lng(5)});
             EXPECT_EQ(std::memcmp(&saved, current(), sizeof saved), 0);
             EXPECT_EQ(dump(), before);
         }},
        {"inline texts are cut to their member",
         [&] {
             EXPECT_EQ(l("change.form.field", {q("attr.domain$"), str(std::string(8192, 'd')),
                                               q("attr.format.addition$"), str("wxyz")}),
                       0);
             EXPECT_EQ(std::string(current()->domain_name), std::string(14, 'd'));
             EXPECT_EQ(std::string(current()->format_addition), "wxy");
         }},
        {"a copy's previous-value buffer holds its whole display width",
         [&] {
             int32_t u = l("copy.form.field", {lng(3), lng(3), str("note3")});
             FieldRecord *copy = uniq(u);
             ASSERT_NE(copy, nullptr);
             EXPECT_EQ(copy->display_width, 20);   // beyond the variable's 8 bytes
             form()->current_field = copy;
             EXPECT_EQ(l("change.form.field", {q("attr.previous$"), str(std::string(64, 'p'))}), 0);
             EXPECT_EQ(std::string(copy->previous_value.text), std::string(20, 'p'));
         }},
    };
    for (bool sectioned : {false, true})
        for (const Row &r : rows) {
            SCOPED_TRACE(std::string(sectioned ? "sectioned: " : "fast: ") + r.what);
            open({{"ftpattr1", sectioned ? sect_file() : fast_file()}});
            ASSERT_EQ(select("name"), 0);
            r.check();
        }
}

// The attribute codes on the current field and form, the same on both
// layouts.
TEST_F(Attrs, EveryCodeOnBothLayouts)
{
    for (bool sectioned : {false, true}) {
        SCOPED_TRACE(sectioned ? "sectioned" : "fast");
        open({{"ftpattr1", sectioned ? sect_file() : fast_file()}});
        ASSERT_EQ(select("name"), 0);
        struct Code {
            int code;
            int32_t want;
            const char *text;
        };
        const Code codes[] = {
            {1, FLD_STRING, ""}, {2, 0, ""}, {3, 1, ""}, {4, 2, ""}, {5, 7, ""}, {6, 10, ""}, {7, 3, ""},
            {8, 2, ""},   // right-adjusted
            {9, 1, ""},   // upper case
            {10, 0, ""}, {11, 1, ""},
            {12, -56, ""},   // the zoom code 200 as a signed byte
            {100, 0, "Customer name"}, {101, 0, ""}, {102, 0, "%s"}, {103, 0, "zcust"}, {104, 0, "abc"},
            {105, 0, "xyz"}, {106, 0, "Type the name"},
        };
        for (const Code &c : codes) {
            int32_t want = c.want;
            EXPECT_EQ(l("iget.fld.attr", {lng(c.code)}), want) << c.code;
            EXPECT_EQ(l("iget.fld.attr", {lng(c.code), str("ignored")}), want) << c.code;
            EXPECT_EQ(s("sget.fld.attr", {lng(c.code)}), c.text) << c.code;
        }
        ASSERT_EQ(select("amount"), 0);
        EXPECT_EQ(l("iget.fld.attr", {lng(8)}), 1);   // left
        EXPECT_EQ(l("iget.fld.attr", {lng(9)}), 2);   // lower case
        EXPECT_EQ(l("iget.fld.attr", {lng(1)}), FLD_DOUBLE);
        EXPECT_EQ(l("iget.fld.attr", {lng(11)}), 2);
        EXPECT_EQ(s("sget.fld.attr", {lng(4)}), "");   // an integer code as a text

        const Code form_codes[] = {
            {1, sectioned ? 5 : 4, ""}, {2, sectioned ? 1 : 2, ""}, {3, sectioned ? 0 : 1, ""},
            {100, 0, sectioned ? "" : "Orders"}, {101, 0, ""}, {102, 0, ""},
        };
        for (const Code &c : form_codes) {
            EXPECT_EQ(l("iget.frm.attr", {lng(c.code)}), c.want) << c.code;
            EXPECT_EQ(s("sget.frm.attr", {lng(c.code)}), c.text) << c.code;
        }

        // Codes that can be set, each read back from the records.
        EXPECT_EQ(l("iput.fld.attr", {lng(10), lng(7)}), 0);
        EXPECT_EQ(l("iget.fld.attr", {lng(10)}), 7);
        EXPECT_EQ(l("iput.fld.attr", {lng(13), lng(0x12345)}), 0);
        EXPECT_EQ(current()->search, 0x12345);
        EXPECT_EQ(l("iput.fld.attr", {lng(14), lng(30)}), 0);
        EXPECT_EQ(current()->permission, 30);
        EXPECT_EQ(l("iput.frm.attr", {lng(1), lng(9)}), 0);
        EXPECT_EQ(l("iput.frm.attr", {lng(2), lng(3)}), 0);
        EXPECT_EQ(l("iput.frm.attr", {lng(3), lng(1)}), 0);
        EXPECT_EQ(l("iget.frm.attr", {lng(1)}), 9);
        EXPECT_EQ(l("iget.frm.attr", {lng(2)}), 3);
        EXPECT_EQ(l("iget.frm.attr", {lng(3)}), 1);
        // Bytes stay bytes.
        EXPECT_EQ(l("iput.frm.attr", {lng(1), lng(0x1FF)}), 0);
        EXPECT_EQ(l("iget.frm.attr", {lng(1)}), 255);

        // Unknown codes: the message and -1 (texts empty); nothing changes.
        struct Bad {
            const char *name;
            std::vector<int32_t> args;
            const char *message;
        };
        const Bad bad[] = {
            {"iget.fld.attr", {13}, "get_field_attr: bad attribute type (13)\r\n"},
            {"iget.fld.attr", {0}, "get_field_attr: bad attribute type (0)\r\n"},
            {"iget.fld.attr", {107}, "get_field_attr: bad attribute type (107)\r\n"},
            {"iget.frm.attr", {4}, "get_frm_attr: bad attribute type\r\n"},
            {"iput.fld.attr", {11, 5}, "put_field_attr: bad attribute type (11)\r\n"},
            {"iput.fld.attr", {1, 5}, "put_field_attr: bad attribute type (1)\r\n"},
            {"iput.frm.attr", {4, 5}, "put_frm_attr: bad attribute type (4)\r\n"},
            {"iput.frm.attr", {100, 5}, "put_frm_attr: bad attribute type (100)\r\n"},
        };
        for (const Bad &b : bad) {
            std::vector<VmValueCell *> args;
            for (int32_t a : b.args) args.push_back(lng(a));
            int32_t r = 0;
            EXPECT_EQ(said(b.name, args, &r), b.message) << b.name << " " << b.args[0];
            EXPECT_EQ(r, -1) << b.name << " " << b.args[0];
        }
        testing::internal::CaptureStderr();
        EXPECT_EQ(s("sget.fld.attr", {lng(99)}), "");
        EXPECT_EQ(s("sget.frm.attr", {lng(99)}), "");
        EXPECT_EQ(testing::internal::GetCapturedStderr(),
                  "get_field_attr: bad attribute type (99)\r\nget_frm_attr: bad attribute type\r\n");
        EXPECT_EQ(l("iget.fld.attr", {lng(10)}), 7);
    }
}

// Without a current form every code and every field-list built-in fails,
// without a current field the field codes do.
TEST_F(Attrs, WithoutFormOrFieldEverythingFails)
{
    EXPECT_EQ(l("get.attrs", {}), -1);
    EXPECT_EQ(l("put.attrs", {}), -1);
    EXPECT_EQ(l("iget.fld.attr", {lng(1)}), -1);
    EXPECT_EQ(s("sget.fld.attr", {lng(100)}), "");
    EXPECT_EQ(l("iget.frm.attr", {lng(1)}), -1);
    EXPECT_EQ(s("sget.frm.attr", {lng(100)}), "");
    EXPECT_EQ(l("iput.fld.attr", {lng(10), lng(1)}), -1);
    EXPECT_EQ(l("iput.frm.attr", {lng(1), lng(1)}), -1);
    EXPECT_EQ(l("change.form.field", {q("attr.maxlen"), lng(20)}), FRM_ATTR_NO_FIELD);
    EXPECT_EQ(l("copy.form.field", {lng(1), lng(1), str("x")}), FRM_ATTR_NO_FIELD);
    EXPECT_EQ(l("delete.form.field", {lng(1)}), FRM_ATTR_NO_FIELD);

    open({{"ftpattr1", fast_file()}});
    form()->current_field = nullptr;
    EXPECT_EQ(l("iget.fld.attr", {lng(1)}), -1);
    EXPECT_EQ(l("get.attrs", {}), -1);
    EXPECT_EQ(l("iput.fld.attr", {lng(10), lng(1)}), -1);
    EXPECT_EQ(l("iget.frm.attr", {lng(1)}), 4);
    EXPECT_EQ(l("change.form.field", {q("attr.maxlen"), lng(20)}), FRM_ATTR_NO_FIELD);
}

// A classic form takes no change and no copy or delete of its fields.
TEST_F(Attrs, AClassicFormRefusesTheFieldListBuiltIns)
{
    open({{"ftpattr2", classic_file()}}, false);
    ASSERT_NE(current(), nullptr);
    EXPECT_EQ(l("change.form.field", {q("attr.maxlen"), lng(20)}), FRM_ATTR_WRONG_LAYOUT);
    EXPECT_EQ(l("change.form.field", {q("attr.maxlen")}), FRM_ATTR_WRONG_LAYOUT);
    EXPECT_EQ(l("copy.form.field", {lng(1), lng(1), str("x")}), FRM_ATTR_WRONG_LAYOUT);
    EXPECT_EQ(l("delete.form.field", {lng(1)}), FRM_ATTR_WRONG_LAYOUT);
    EXPECT_NE(current()->max_length, 20);
    // The codes work on every layout.
    EXPECT_EQ(l("iget.fld.attr", {lng(6)}), 10);
}

// change.form.field's cases, the same on both layouts.
TEST_F(Attrs, ChangeFormFieldOnBothLayouts)
{
    for (bool sectioned : {false, true}) {
        SCOPED_TRACE(sectioned ? "sectioned" : "fast");
        open({{"ftpattr1", sectioned ? sect_file() : fast_file()}});
        ASSERT_EQ(select("name"), 0);
        FieldRecord *f = current();
        EXPECT_EQ(l("change.form.field", {q("attr.maxlen"), lng(20)}), 0);
        EXPECT_EQ(f->max_length, 20);
        EXPECT_EQ(get_lval(q("attr.maxlen")), 20);
        // A text value on an integer member is converted.
        EXPECT_EQ(l("change.form.field", {q("attr.minlen"), str("7")}), 0);
        EXPECT_EQ(f->min_length, 7);
        EXPECT_EQ(get_lval(q("attr.minlen")), 7);

        // Argument counts and variables.
        EXPECT_EQ(l("change.form.field", {q("attr.maxlen")}), FRM_ATTR_ODD_ARGUMENTS);
        EXPECT_EQ(l("change.form.field", {q("attr.maxlen"), lng(1), q("attr.minlen")}), FRM_ATTR_ODD_ARGUMENTS);
        EXPECT_EQ(f->max_length, 20);
        // A variable that is no predefined one stops at its pair; the pairs
        // before it are applied.
        EXPECT_EQ(l("change.form.field", {q("attr.maxlen"), lng(30), lng(5), lng(1), q("attr.minlen"), lng(2)}),
                  FRM_ATTR_NOT_PREDEFINED);
        EXPECT_EQ(f->max_length, 30);
        EXPECT_EQ(f->min_length, 7);
        // A predefined variable without an entry in the list is ignored.
        EXPECT_EQ(l("change.form.field", {q("form.curr"), lng(5)}), 0);
        EXPECT_EQ(get_lval(q("form.curr")), 1);

        // Inline texts are cut to their member, never filled up to the
        // text's length.
        const std::string long_text(300, 'q');
        EXPECT_EQ(l("change.form.field", {q("attr.domain$"), str(long_text)}), 0);
        EXPECT_EQ(std::string(f->domain_name), std::string(14, 'q'));
        EXPECT_EQ(l("change.form.field", {q("attr.format.addition$"), str("abcdefgh")}), 0);
        EXPECT_EQ(std::string(f->format_addition, strnlen(f->format_addition, 4)), "abc");
        // A text member gets a copy of its own; the variable follows.
        const char *before = f->message;
        EXPECT_EQ(l("change.form.field", {q("attr.message$"), str("New message")}), 0);
        EXPECT_STREQ(f->message, "New message");
        EXPECT_STREQ(before, "Type the name");
        EXPECT_EQ(qs("attr.message$"), "New message");
        // An integer on a text member changes nothing.
        EXPECT_EQ(l("change.form.field", {q("attr.message$"), lng(5)}), 0);
        EXPECT_STREQ(f->message, "New message");
        // attr.conv: a one-character member (the sectioned layout keeps it
        // among the domain items); the variable is set to the whole text.
        EXPECT_EQ(l("change.form.field", {q("attr.conv"), str("lower")}), 0);
        EXPECT_EQ(f->conversion, 'l');
        EXPECT_EQ(qs("attr.conv"), "lower");
        EXPECT_EQ(l("iget.fld.attr", {lng(9)}), 2);

        // attr.previous$ by the domain type: a text cut to the display width.
        EXPECT_EQ(l("change.form.field", {q("attr.previous$"), str(long_text)}), 0);
        EXPECT_EQ(std::string(f->previous_value.text), std::string(size_t(f->display_width), 'q'));
        EXPECT_EQ(qs("attr.previous$"), std::string(size_t(f->display_width), 'q'));
        ASSERT_EQ(select("amount"), 0);
        EXPECT_EQ(l("change.form.field", {q("attr.previous$"), str("12.5")}), 0);
        EXPECT_DOUBLE_EQ(current()->previous_value.d, 12.5);
        ASSERT_EQ(select("code"), -1);   // the end of the sequence is not selected
        ASSERT_EQ(l("form.control", {lng(19), str("code")}), 0);
        EXPECT_EQ(l("change.form.field", {q("attr.previous$"), dbl(41.9), q("attr.zoomcode"), lng(300)}), 0);
        EXPECT_EQ(current()->previous_value.l, 41);
        EXPECT_EQ(current()->zoom_code, 300 & 0xFF);
        EXPECT_EQ(get_lval(q("attr.zoomcode")), 300);
    }
}

// sput.fld.attr changes nothing; get.attrs and put.attrs move the classic
// items between the current field and the attribute variables.
TEST_F(Attrs, GetAndPutAttrs)
{
    open({{"ftpattr1", fast_file()}});
    ASSERT_EQ(select("name"), 0);
    FieldRecord *f = current();
    const std::string before = dump();
    FieldRecord saved = *f;
    call("sput.fld.attr", {lng(10), lng(5), str("x")});
    EXPECT_EQ(dump(), before);
    EXPECT_EQ(std::memcmp(&saved, f, sizeof saved), 0);

    put_lval(q("attr.maxlen"), 0);
    put_sval(q("fattr.currfld$"), "", -1);
    EXPECT_EQ(l("get.attrs", {}), 0);
    EXPECT_EQ(get_lval(q("attr.maxlen")), 10);
    EXPECT_EQ(qs("fattr.currfld$"), "name");
    EXPECT_EQ(qs("attr.oformat$"), "%s");

    put_lval(q("attr.maxlen"), 33);
    put_lval(q("attr.minlen"), 2);
    put_lval(q("attr.echo"), 0);
    put_sval(q("attr.message$"), "Other", -1);
    put_sval(q("attr.oformat$"), "", -1);
    put_sval(q("attr.zoomsession$"), std::string(60, 'z').c_str(), -1);
    // Items without flag A stay as they are.
    put_sval(q("fattr.currfld$"), "renamed", -1);
    const char *format = f->output_format;
    EXPECT_EQ(l("put.attrs", {}), 0);
    EXPECT_EQ(f->max_length, 33);
    EXPECT_EQ(f->min_length, 2);
    EXPECT_EQ(f->echo, 0);
    EXPECT_STREQ(f->message, "Other");
    EXPECT_STREQ(f->output_format, "");
    EXPECT_STREQ(format, "%s");   // the old text was not written over
    EXPECT_EQ(std::string(f->zoom_session), std::string(60, 'z'));
    EXPECT_STREQ(f->name, "name");
}

// copy.form.field and delete.form.field step by step on each layout, each
// step's field lists against the golden dump.
TEST_F(Attrs, CopyAndDeleteMatchTheGoldenDumps)
{
    for (bool sectioned : {false, true}) {
        SCOPED_TRACE(sectioned ? "sectioned" : "fast");
        seen.clear();
        // A second form whose fields continue the numbering; a third with
        // a single field.
        FormFile one;
        one.fields = {field("only", 'l', 3)};
        open({{"ftpattr1", sectioned ? sect_file() : fast_file()}, {"ftpattr3", fast_file()},
              {"ftpattr4", one.bytes(true)}});
        std::string record = dump();
        auto step = [&](const std::string &what, int32_t result) {
            record += "--- " + what + " = " + std::to_string(result) + "\n" + dump();
        };
        put_sval(note, "abcdefgh", -1);
        ASSERT_EQ(select("note"), 0);
        ASSERT_EQ(l("change.form.field", {q("attr.previous$"), str("previous text of 20 bytes")}), 0);

        // A copy under the source's name goes behind it into its ring; a
        // copy of that copy joins the same ring.
        step("copy(1, 1, name)", l("copy.form.field", {lng(1), lng(1), str("name")}));
        step("copy(2, 3, name)", l("copy.form.field", {lng(2), lng(3), str("name")}));
        // Another name: a ring of its own and a variable made like the
        // source's, the previous text over the whole display width.
        step("copy(5, 1, note2)", l("copy.form.field", {lng(5), lng(1), str("note2")}));
        // Behind the last field, which ends the sequence: both marks move.
        step("copy(7, 7, code2)", l("copy.form.field", {lng(7), lng(7), str("code2")}));
        // The last field copied into the middle is not last.
        step("copy(8, 4, last)", l("copy.form.field", {lng(8), lng(4), str("last")}));
        step("copy(99, 1, x)", l("copy.form.field", {lng(99), lng(1), str("x")}));
        step("copy(1, 99, x)", l("copy.form.field", {lng(1), lng(99), str("x")}));
        step("copy(10, 1, x) of another form", l("copy.form.field", {lng(10), lng(1), str("x")}));
        // With a domain name: a sectioned form completes the copy from the
        // dictionary again; either links the variable as reading does.
        step("copy(1, 1, coded, tpcode)", l("copy.form.field", {lng(1), lng(1), str("coded"), str("tpcode")}));
        // The first field: the next one becomes first; the last: the one
        // before it becomes last; one in the middle.
        step("delete(1)", l("delete.form.field", {lng(1)}));
        // The copies of the deleted original are still found by name.
        FieldRecord *original = frm_field_by_name(form(), "name", 1);
        ASSERT_NE(original, nullptr);
        EXPECT_FALSE(original->record_flags & FIELD_DELETED);
        step("delete(9)", l("delete.form.field", {lng(9)}));
        step("delete(5)", l("delete.form.field", {lng(5)}));
        step("delete(99)", l("delete.form.field", {lng(99)}));
        // The third form's only field: the form is left without fields.
        ASSERT_EQ(l("form.control", {lng(4)}), 0);
        step("third form: delete(only)", l("delete.form.field", {lng(form()->first_field->uniq)}));
        step("third form: delete again", l("delete.form.field", {lng(1)}));
        step("third form: copy", l("copy.form.field", {lng(1), lng(1), str("x")}));
        EXPECT_EQ(l("iget.fld.attr", {lng(1)}), -1);

        // The copy of the note holds the whole display width of previous text.
        ASSERT_EQ(l("form.control", {lng(1)}), 0);
        FieldRecord *note2 = frm_field_by_name(form(), "note2", 2);
        ASSERT_NE(note2, nullptr);
        EXPECT_EQ(note2->display_width, 20);
        form()->current_field = note2;
        ASSERT_EQ(l("change.form.field", {q("attr.previous$"), str(std::string(40, 'w'))}), 0);
        EXPECT_EQ(std::string(note2->previous_value.text), std::string(20, 'w'));
        // The variable made for it has the source's size and value.
        auto *made = static_cast<VmValueCell *>(hash_search(_cpu.symbol_hash, "note2"));
        ASSERT_NE(made, nullptr);
        EXPECT_EQ(made->size, 8);
        EXPECT_EQ(text_of(made), "abcdefgh");
        EXPECT_EQ(note2->variable, made);

        const std::string name = sectioned ? "frm_attr_sect.dump" : "frm_attr_fast.dump";
        EXPECT_EQ(record, golden(name, record)) << name;
    }
}

}  // namespace
