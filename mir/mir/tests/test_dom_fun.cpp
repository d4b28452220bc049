// Domain checks of 4GL fields in a 4GL process without display: the value
// checks by kind, check.domain on the current field of a form read by
// read.fast.form from a form file against fixture dumps, and
// check.all.domain over the table's field variables.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "lib/al_1/env.h"
#include "lib/al_1/hash.h"
#include "lib/al_1/user.h"
#include "lib/qpd/qpd.h"
#include "mir/mir/dom_fun.h"
#include "mir/mir/ds_form.h"
#include "mir/mir/exprvar.h"
#include "mir/mir/prtable.h"
#include "mir/mir/tests/bi_call.h"
#include "mir/mir/tests/form_gen.h"
#include "tests/support/dd_fixture.h"

using form_gen::Field;
using form_gen::FormFile;

namespace {

// Fixture domain and table dumps feed three levels of checks here: the chk_ functions called
// directly with values, check.domain on one field of a form, and check.all.domain over variables
// linked into the symbol hash. The form tests write a form file, have it read, and then put values
// into the variables of its fields. The expected texts, such as 'above ten', are the DMSG lines of
// these domains, so a change here must be carried into the tests.
const char *domains =
    "D\n:NAME:tprng\n:TYPE:l\n:RANG:$$ > 10\n:DMSG:above ten\n"
    "D\n:NAME:tpamnt\n:TYPE:d\n:DIGV:2\n:DIGA:2\n:DMSG:two digits\n"
    "D\n:NAME:tpbig\n:TYPE:d\n:DIGV:16\n"
    "D\n:NAME:tpabc\n:TYPE:s\n:CLEN:6\n:LEGA:abc\n:DMSG:only abc\n"
    "D\n:NAME:tputc\n:TYPE:u\n:DMSG:utc\n"
    "D\n:NAME:tpstat\n:TYPE:e2\n:BEGN:2\n 001~open~Open\n 002~closed~Closed\n:DMSG:no state\n";

using vse_test::name17;

// a_rng and b_req share the domain tprng and differ only in FILL:1, which makes b_req required: a
// value of 0 is valid in the first and reported in the second. This is a function because the COMB
// and KEYF lines are put together from names passed through name17.
std::string table_dump()
{
    return "F\n:NAME:tpdom000.a_rng\n:DOMA:tprng\n"
           "F\n:NAME:tpdom000.b_req\n:DOMA:tprng\n:FILL:1\n"
           "F\n:NAME:tpdom000.c_amnt\n:DOMA:tpamnt\n"
           "F\n:NAME:tpdom000.d_abc\n:DOMA:tpabc\n"
           "F\n:NAME:tpdom000.e_utc\n:DOMA:tputc\n"
           "F\n:NAME:tpdom000.f_stat\n:DOMA:tpstat\n"
           "F\n:NAME:tpdom000.g_big\n:DOMA:tpbig\n"
           "F\n:NAME:tpdom000.h_comb\n:COMB:" + name17("tpdom000.a_rng") + name17("tpdom000.d_abc") + "\n"
           "I\n:IDNO:001\n:ACTI:1\n:DUPL:0\n:KEYF:" + name17("tpdom000.b_req") + "\n";
}

// Registered while the globals are initialised, before a test runs. read_form later writes its
// form file below the root of this same installation, so the form and the dictionary are found
// together.
[[maybe_unused]] vse_test::LocalDictionary *installation = vse_test::add_local_dictionary(
    [] {
        return vse_test::LocalDictionary::Files{{"dd/dtp.pd/dtp.pd", domains}, {"dd/dtpdom/dtpdom000", table_dump()}};
    }, exprvar_register);

YyExpression compile(const char *text) { return yy_expr_compile(text, nullptr); }

// Fixture for the tests that need a process: it supplies the number.forms variable and helpers
// that read a form and run check.domain on one of its fields.
struct DomFun : bi_test::Call {
    void SetUp() override
    {
        bi_test::Call::SetUp();
        VmValueCell *forms = lng(0);
        // The name is set before the cell is linked, as cells are looked up in the symbol hash by
        // name.
        forms->name = "number.forms";
        hash_link(_cpu.symbol_hash, forms);
        process.field_count = 0;
    }
    void TearDown() override
    {
        // Done before the base class takes down the process whose tables are freed here.
        free_all_pr_tables(&process);
        bi_test::Call::TearDown();
    }
    FormRecord *form(int i) { return static_cast<FormRecord *>(process.forms_read) + i; }
    // Reads one fast form with the fields given as the process's only form.
    FormRecord *read_form(const std::vector<Field> &fields)
    {
        FormFile a;
        a.magic = 014004;
        a.rows = 10;
        a.columns = 40;
        a.fields = fields;
        // The file has to exist before read.fast.form runs below; a later call overwrites it, so
        // each test can have its own fields.
        installation->root().write(form_gen::form_path("dd", "ftpdom01").c_str(), a.bytes(true));
        // The entry has fixed columns: 9 characters of name, 15 - 8 = 7 blanks, then "00", 18
        // characters in all. A name of another length needs another number of blanks.
        std::string entry = "xxtpdom01" + std::string(15 - 8, ' ') + "00";
        EXPECT_EQ(frm_create_session_forms(&process, entry.c_str(), 0), 1);
        // What the reader prints to stderr is captured and dropped; only its result counts.
        testing::internal::CaptureStderr();
        int32_t r = l("read.fast.form", {});
        testing::internal::GetCapturedStderr();
        EXPECT_EQ(r, 0);
        return form(0);
    }
    // A missing name is recorded as a failure that does not stop the test, and null is returned,
    // so callers must test the pointer before using it.
    FieldRecord *field(FormRecord *f, const char *name)
    {
        for (FieldRecord *k = f->first_field; k; k = k->next)
            if (k->name && std::strcmp(k->name, name) == 0) return k;
        ADD_FAILURE() << "no field " << name;
        return nullptr;
    }
    VmValueCell *sym(const char *name) { return static_cast<VmValueCell *>(hash_search(_cpu.symbol_hash, name)); }
    // check.domain on the field made current: result, name and text out.
    std::string check_field(FormRecord *f, FieldRecord *current)
    {
        // The form stays current after the call; tests set current_form back to null themselves
        // when they are done.
        process.current_form = f;
        f->current_field = current;
        VmValueCell *name = str("", 24), *text = str("", 32);
        int32_t r = l("check.domain", {name, text});
        std::string n = text_of(name), t = text_of(text);
        // The output cells are 24 and 32 characters wide, so trailing blanks and zero bytes are
        // removed before comparing. A refused a_rng thus reads "2 'tpdom000.a_rng' 'above ten'", a
        // valid one "0 '' ''".
        auto strip = [](std::string s) {
            while (!s.empty() && (s.back() == ' ' || s.back() == '\0')) s.pop_back();
            return s;
        };
        return std::to_string(r) + " '" + strip(n) + "' '" + strip(t) + "'";
    }
};

Field dict_field(const std::string &name, char letter)
{
    Field f;
    f.name = name;
    f.type_letter = letter;
    f.inpfld = 1;
    f.maxlen = 6;
    return f;
}

TEST(DomainValueChecks, ByKind)
{
    // In a range expression $$ stands for the value under test, so 11 passes and 5 does not.
    YyExpression above10 = compile("$$ > 10");
    YyExpression not_x = compile("$$ <> \"x\"");
    ASSERT_NE(above10, nullptr);
    ASSERT_NE(not_x, nullptr);
    // Longs: 0 is valid unless required, whatever the range says.
    EXPECT_EQ(chk_l_doma(above10, 0, 0), 1);
    EXPECT_EQ(chk_l_doma(above10, 1, 0), 0);
    EXPECT_EQ(chk_l_doma(above10, 0, 5), 0);
    EXPECT_EQ(chk_l_doma(above10, 0, 11), 1);
    // Without a range expression any value that is not refused as a missing one passes, here -3.
    EXPECT_EQ(chk_l_doma(nullptr, 0, -3), 1);
    // Doubles: 2 digits before the point; negative values pass the limit;
    // digits above 15 are no limit.
    EXPECT_EQ(chk_d_doma(nullptr, 0, 2, 100.0), 0);
    // Two digits allow values below 100, so 99.99 passes while 100.0 above is refused.
    EXPECT_EQ(chk_d_doma(nullptr, 0, 2, 99.99), 1);
    EXPECT_EQ(chk_d_doma(nullptr, 0, 2, -1000.0), 1);
    // There is no range here, so the refusal comes from the required setting alone.
    EXPECT_EQ(chk_d_doma(nullptr, 1, 2, 0.0), 0);
    EXPECT_EQ(chk_d_doma(nullptr, 0, 16, 1e300), 1);
    // 15 is the largest digit count that still limits: 1e15 is the first value with 16 digits
    // before the point and is refused, while 16 digits let even 1e300 pass.
    EXPECT_EQ(chk_d_doma(nullptr, 0, 15, 1e15), 0);
    EXPECT_EQ(chk_d_doma(above10, 0, 5, 10.5), 1);
    EXPECT_EQ(chk_d_doma(above10, 0, 5, 9.5), 0);
}

TEST_F(DomFun, TextsAgainstRangeLegalAndIllegalCharacters)
{
    // The constant is padded to six characters like the cell it is compared with below.
    YyExpression not_x = compile("$$ <> \"x     \"");
    struct Case {
        const char *text;
        const char *illegal, *legal;
        int required;
        int valid;
    };
    const Case cases[] = {
        {"      ", "", "", 0, 1},
        {"      ", "", "", 1, 0},
        {"", "", "", 1, 0},
        // A blank passes a legal set without blanks ...
        {"a b", "", "ab", 0, 1},
        {"a d", "", "ab", 0, 0},
        // ... but fails an illegal set that has one; the padding does not.
        {"a b", " ", "", 0, 0},
        {"ab", " ", "", 0, 1},
        {"a#", "#", "", 0, 0},
        // A four-byte character is one character.
        {"a\x9B\x01\x02\x03", "", "a", 0, 0},
        {"a\x9B\x01\x02\x03", "", "a\x9B\x01\x02\x03", 0, 1},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(std::string("'") + k.text + "' illegal '" + k.illegal + "' legal '" + k.legal + "'");
        std::string padded(k.text);
        // Fills up to six characters, as in a field of that length, so "" becomes six blanks. The
        // maximum keeps a longer text from being cut.
        padded.resize(std::max<size_t>(padded.size(), 6), ' ');
        EXPECT_EQ(chk_str_doma(nullptr, k.illegal, k.legal, k.required, str(padded)), k.valid);
    }
    EXPECT_EQ(chk_str_doma(not_x, "", "", 0, str("x     ")), 0);
    EXPECT_EQ(chk_str_doma(not_x, "", "", 0, str("y     ")), 1);
}

TEST_F(DomFun, EnumerationsNeedADescription)
{
    const DdDomain *stat = dddomain_with_read("tpstat");
    ASSERT_NE(stat, nullptr);
    // 0 counts as no value and passes although tpstat has no entry for it; the next line makes it
    // required and it fails. Of the others, 2 has the description Closed and 3 has none.
    EXPECT_EQ(chk_e_doma(stat, 0, 0), 1);
    EXPECT_EQ(chk_e_doma(stat, 1, 0), 0);
    EXPECT_EQ(chk_e_doma(stat, 0, 2), 1);
    EXPECT_EQ(chk_e_doma(stat, 0, 3), 0);
}

TEST_F(DomFun, CheckDomainOnTheCurrentField)
{
    // No form, or a form without current field.
    VmValueCell *name = str("", 24), *text = str("", 32);
    EXPECT_EQ(l("check.domain", {name, text}), 1);

    // This name has no entry in the table dump, so the legal characters and the mandatory setting
    // given here are all that check.domain has to go by.
    Field code = dict_field("code", 's');
    code.legal = "xyz";
    code.mandatory = 1;
    FormRecord *f = read_form({dict_field("tpdom000.a_rng", 'l'), dict_field("tpdom000.b_req", 'l'),
                               dict_field("tpdom000.c_amnt", 'd'), dict_field("tpdom000.d_abc", 's'),
                               dict_field("tpdom000.e_utc", 'u'), dict_field("tpdom000.f_stat", 'e'), code});
    ASSERT_NE(f, nullptr);
    process.current_form = f;
    // A current form alone is not enough: without a current field the answer is 1, the same as
    // without a form.
    f->current_field = nullptr;
    EXPECT_EQ(l("check.domain", {name, text}), 1);

    struct Case {
        const char *field;
        double value;
        const char *text;
        const char *want;
    };
    const Case cases[] = {
        {"tpdom000.a_rng", 0, nullptr, "0 '' ''"},
        {"tpdom000.a_rng", 5, nullptr, "2 'tpdom000.a_rng' 'above ten'"},
        {"tpdom000.a_rng", 11, nullptr, "0 '' ''"},
        {"tpdom000.b_req", 0, nullptr, "2 'tpdom000.b_req' 'above ten'"},
        {"tpdom000.c_amnt", 100.0, nullptr, "2 'tpdom000.c_amnt' 'two digits'"},
        {"tpdom000.c_amnt", 99.99, nullptr, "0 '' ''"},
        {"tpdom000.c_amnt", -1000.0, nullptr, "0 '' ''"},
        {"tpdom000.d_abc", 0, "ab c", "0 '' ''"},
        {"tpdom000.d_abc", 0, "abd", "2 'tpdom000.d_abc' 'only abc'"},
        {"tpdom000.f_stat", 1, nullptr, "0 '' ''"},
        {"tpdom000.f_stat", 3, nullptr, "2 'tpdom000.f_stat' 'no state'"},
        // A field of type 9 is always reported.
        {"tpdom000.e_utc", 1, nullptr, "2 'tpdom000.e_utc' 'utc'"},
        // A field outside the dictionary: its own legal characters and
        // required setting from the form file.
        {"code", 0, "xy", "0 '' ''"},
        {"code", 0, "xa", "2 'code' ''"},
        {"code", 0, "", "2 'code' ''"},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(std::string(k.field) + " " + (k.text ? k.text : std::to_string(k.value)));
        FieldRecord *fld = field(f, k.field);
        ASSERT_NE(fld, nullptr);
        ASSERT_NE(fld->variable, nullptr);
        VmValueCell *v = fld->variable;
        if (k.text) put_sval(v, k.text, -1);
        else if ((v->flags & SYM_KIND) == SYM_DOUBLE) put_dval(v, k.value);
        else put_lval(v, int32_t(k.value));
        EXPECT_EQ(check_field(f, fld), k.want);
    }
    process.current_form = nullptr;
}

TEST_F(DomFun, CheckDomainShowsTheFieldsElementOfAnArray)
{
    FormRecord *f = read_form({dict_field("tpdom000.a_rng", 'l')});
    ASSERT_NE(f, nullptr);
    FieldRecord *fld = f->first_field;
    ASSERT_NE(fld, nullptr);
    VmValueCell *values = array(SYM_LONG, {3});
    data<int32_t>(values)[0] = 50;
    data<int32_t>(values)[1] = 5;
    // The field now shows an array instead of its own variable. Elements count from 1: element 1
    // is data[0] = 50 and passes, element 2 is data[1] = 5 and fails the range.
    fld->variable = values;
    fld->element = 1;
    EXPECT_EQ(check_field(f, fld), "0 '' ''");
    fld->element = 2;
    EXPECT_EQ(check_field(f, fld), "2 'tpdom000.a_rng' 'above ten'");
    // An element outside the array ends the process.
    fld->element = 4;
    // Set by hand instead of through check_field, since the call ends the process and there is no
    // result to read, only the reported text.
    process.current_form = f;
    f->current_field = fld;
    std::string out = reported("check.domain", {str("", 24), str("", 32)});
    EXPECT_NE(out.find("element 4 of (tpdom000.a_rng) out of dims"), std::string::npos) << out;
    process.current_form = nullptr;
}

TEST_F(DomFun, CheckAllDomainOverTheTablesFieldVariables)
{
    VmValueCell *column = str("", 24), *text = str("", 32);
    EXPECT_EQ(l("check.all.domain", {str("tnosuch000"), column, text}), 1);

    // Field variables of the table, made as a program declaring it has them.
    auto var = [&](const char *n, VmValueCell *c) {
        c->name = n;
        // Linking makes the cell visible to check.all.domain under its field name. The combined
        // field h_comb gets no variable in this test, and the first run still answers 0.
        hash_link(_cpu.symbol_hash, c);
        return c;
    };
    VmValueCell *a = var("tpdom000.a_rng", lng(11));
    VmValueCell *b = var("tpdom000.b_req", lng(12));
    VmValueCell *amounts = var("tpdom000.c_amnt", array(SYM_DOUBLE, {3}));
    VmValueCell *abc = var("tpdom000.d_abc", str("abc   ", 6));
    VmValueCell *utc = var("tpdom000.e_utc", lng(-1));
    VmValueCell *stat = var("tpdom000.f_stat", lng(2));
    // Passes because tpbig has 16 digits, which is above 15 and so no limit.
    var("tpdom000.g_big", dbl(1e300));
    (void)utc;
    auto run = [&] {
        // Both outputs are emptied before each run, so a column or message left from the run
        // before cannot satisfy the next comparison.
        put_sval(column, "", -1);
        put_sval(text, "", -1);
        int32_t r = l("check.all.domain", {str("ttpdom000"), column, text});
        std::string c = text_of(column), t = text_of(text);
        while (!c.empty() && (c.back() == ' ' || c.back() == 0)) c.pop_back();
        while (!t.empty() && (t.back() == ' ' || t.back() == 0)) t.pop_back();
        return std::to_string(r) + " '" + c + "' '" + t + "'";
    };
    // The type 9 column is never reported, whatever it holds.
    EXPECT_EQ(run(), "0 '' ''");
    put_lval(b, 0);
    EXPECT_EQ(run(), "2 'tpdom000.b_req' 'above ten'");
    // Each fault is put right before the next is made, so that a run has exactly one field to
    // report.
    put_lval(b, 12);
    // Array elements, last to first.
    data<double>(amounts)[2] = 100.0;
    EXPECT_EQ(run(), "2 'tpdom000.c_amnt' 'two digits'");
    // A negative amount passes the digit limit, which leaves the z in d_abc as the only fault.
    data<double>(amounts)[2] = -500.0;
    put_sval(abc, "abz", -1);
    EXPECT_EQ(run(), "2 'tpdom000.d_abc' 'only abc'");
    // An empty text is valid again because d_abc is not required; 7 is then a state without a
    // description.
    put_sval(abc, "", -1);
    put_lval(stat, 7);
    EXPECT_EQ(run(), "2 'tpdom000.f_stat' 'no state'");
    put_lval(stat, 0);
    put_lval(a, 3);
    EXPECT_EQ(run(), "2 'tpdom000.a_rng' 'above ten'");
}

}  // namespace
