// Form control and field navigation on form records made in memory (fast
// layout, no display): the options of form.control with their edge cases,
// next.field by last.input, the init built-ins and the trace lines.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "lib/al_1/debug.h"
#include "lib/al_1/hash.h"
#include "mir/mir/ds_form.h"
#include "mir/mir/frm_ctrl.h"
#include "mir/mir/objid.h"
#include "mir/mir/prtable.h"
#include "lib/qpd/qpd.h"
#include "mir/mir/process.h"
#include "mir/mir/tests/bi_call.h"
#include "mir/mir/value.h"

namespace {

struct FormSpec {
    int fields = 3;
    int end_mark = 0;        // 1-based field carrying FIELD_END_OF_SEQUENCE, 0 none
    int horizontal = 1, occurrences = 1, step = 1;
};

struct Forms : bi_test::Call {
    std::vector<FormRecord> forms;
    std::vector<std::vector<FieldRecord>> fields;
    std::vector<std::string> names;   // field names, kept alive
    FieldRecord sample_field{};

    void SetUp() override
    {
        Call::SetUp();
        for (int n = 1; n < VM_QUICK_SLOTS; ++n) {
            const char *name = quick_access_name(n);
            if (!name || !name[0]) continue;
            size_t l = std::strlen(name);
            process.quick[n] = name[l - 1] == '$' ? str("", 64) : lng(0);
        }
    }

    VmValueCell *q(const char *name)
    {
        for (int n = 1; n < VM_QUICK_SLOTS; ++n)
            if (std::strcmp(quick_access_name(n), name) == 0) return process.quick[n];
        return nullptr;
    }
    int32_t ql(const char *name) { return get_lval(q(name)); }
    std::string qs(const char *name)
    {
        char b[128];
        _get_sval(q(name), b, sizeof b, 1);
        return b;
    }

    // Forms f1, f2, ...; form k's fields are named "f<k>a", "f<k>b", ...
    void make(const std::vector<FormSpec> &specs)
    {
        forms.assign(specs.size(), FormRecord{});
        fields.assign(specs.size(), {});
        names.reserve(256);
        int uniq = 0;
        for (size_t k = 0; k < specs.size(); ++k) {
            FormRecord &f = forms[k];
            f.layout = FORM_LAYOUT_FAST;
            f.number = uint8_t(k + 1);
            f.loaded = 1;
            f.horizontal = uint8_t(specs[k].horizontal);
            f.occurrences = uint8_t(specs[k].occurrences);
            f.step = uint8_t(specs[k].step);
            std::snprintf(f.name, sizeof f.name, "f%zu", k + 1);
            f.field_hash = creat_hash_tbl(&sample_field, &sample_field.hash_link, &sample_field.name, 31,
                                          HASH_KEY_POINTER, nullptr);
            fields[k].assign(size_t(specs[k].fields), FieldRecord{});
            for (int i = 0; i < specs[k].fields; ++i) {
                FieldRecord &r = fields[k][size_t(i)];
                names.push_back("f" + std::to_string(k + 1) + char('a' + i));
                r.name = names.back().c_str();
                r.sequence = uint8_t(i + 1);
                r.id = i + 1;
                r.uniq = ++uniq;
                r.row = uint8_t(i);
                r.column = 2;
                r.max_length = 5;
                r.echo = 1;
                r.output_format = vm_empty_name;
                if (i + 1 == specs[k].end_mark) r.record_flags |= FIELD_END_OF_SEQUENCE;
                hash_link(f.field_hash, &r);
            }
            if (!fields[k].empty()) {
                f.fields = fields[k].data();
                f.first_field = f.current_field = f.fields;
                f.fields[0].record_flags |= FIELD_FIRST;
                fields[k].back().record_flags |= FIELD_LAST;
                frm_build_field_list(&f, specs[k].fields);
            }
        }
        forms.front().flags |= FORM_FIRST;
        forms.back().flags |= FORM_LAST;
        process.forms_read = forms.data();
        process.current_form = nullptr;
    }
    void TearDown() override
    {
        for (FormRecord &f : forms) clean_hash(f.field_hash);
        Call::TearDown();
    }

    FormRecord *cur() { return static_cast<FormRecord *>(process.current_form); }
    std::string field() { return cur() && cur()->current_field ? cur()->current_field->name : "-"; }
    int form_no() { return cur() ? cur()->number : 0; }

    int32_t control(std::vector<VmValueCell *> args) { return l("form.control", args); }
};

TEST_F(Forms, FormMovesAndTheirEdgeCases)
{
    make({{}, {}, {}});
    // Without a current form only 1, 30 and 31 may move.
    EXPECT_EQ(control({lng(3)}), -1);
    EXPECT_EQ(control({lng(6)}), -1);
    EXPECT_EQ(form_no(), 0);
    EXPECT_EQ(control({lng(1)}), 0);
    EXPECT_EQ(form_no(), 1);
    EXPECT_EQ(field(), "f1a");
    EXPECT_EQ(ql("form.curr"), 1);
    EXPECT_EQ(ql("form.prev"), -1);
    EXPECT_EQ(ql("form.next"), 2);
    EXPECT_EQ(qs("fattr.firstfld$"), "f1a");
    EXPECT_EQ(qs("fattr.currfld$"), "f1a");
    // prev.form on the first form fails and leaves it current.
    EXPECT_EQ(control({lng(2)}), -1);
    EXPECT_EQ(form_no(), 1);

    struct Case {
        std::vector<int32_t> args;
        int32_t want;
        int form;
    };
    const Case cases[] = {
        {{3}, 0, 2},  {{3}, 0, 3},  {{3}, -1, 3}, {{2}, 0, 2},  {{4}, 0, 3}, {{1}, 0, 1},
        {{5, 0}, -1, 1}, {{5, 4}, -1, 1}, {{5, 255}, -1, 1}, {{5, -1}, -1, 1}, {{5, 3}, 0, 3},
        // Options that change nothing end like a move to the current field.
        {{0}, 0, 3}, {{13}, 0, 3}, {{25}, 0, 3}, {{41}, 0, 3}, {{-7}, 0, 3},
    };
    for (const Case &c : cases) {
        std::vector<VmValueCell *> a;
        for (int32_t v : c.args) a.push_back(lng(v));
        EXPECT_EQ(control(a), c.want) << c.args[0];
        EXPECT_EQ(form_no(), c.form) << c.args[0];
    }
    EXPECT_EQ(ql("form.curr"), 3);
    EXPECT_EQ(ql("form.next"), -1);
}

TEST_F(Forms, FieldSelections)
{
    make({{5, 3}});
    ASSERT_EQ(control({lng(1)}), 0);
    // last.field with the mark on the third of five makes the second current.
    EXPECT_EQ(control({lng(9)}), 0);
    EXPECT_EQ(field(), "f1b");
    EXPECT_EQ(qs("fattr.prevfld$"), "f1a");
    EXPECT_EQ(control({lng(10), lng(0)}), -1);
    EXPECT_EQ(field(), "f1b");
    EXPECT_EQ(control({lng(10), lng(4)}), 0);
    EXPECT_EQ(field(), "f1d");
    EXPECT_EQ(control({lng(10), str("f1e")}), 0);
    EXPECT_EQ(field(), "f1e");
    EXPECT_EQ(control({lng(10), str("nosuch")}), -1);
    // An end-of-sequence field is refused by select.field, allowed by save.select.
    EXPECT_EQ(control({lng(10), lng(3)}), -1);
    EXPECT_EQ(field(), "f1e");
    EXPECT_EQ(control({lng(19), lng(3)}), 0);
    EXPECT_EQ(field(), "f1c");
    EXPECT_EQ(control({lng(17)}), 0);   // back to the field saved by 19
    EXPECT_EQ(field(), "f1e");
    // r.frm.stat on an empty stack succeeds on a valid current field.
    EXPECT_EQ(control({lng(17)}), 0);
    EXPECT_EQ(field(), "f1e");
    // s.frm.stat keeps last.input too.
    put_lval(q("last.input"), 13);
    EXPECT_EQ(control({lng(16)}), 0);
    EXPECT_EQ(control({lng(6)}), 0);
    EXPECT_EQ(field(), "f1a");
    put_lval(q("last.input"), 0);
    EXPECT_EQ(control({lng(17)}), 0);
    EXPECT_EQ(field(), "f1e");
    EXPECT_EQ(ql("last.input"), 13);
    // prev.field by fattr.prevfld$, else the previous field in the list.
    put_sval(q("fattr.prevfld$"), "f1b", -1);
    EXPECT_EQ(control({lng(8)}), 0);
    EXPECT_EQ(field(), "f1b");
    put_sval(q("fattr.prevfld$"), "", -1);
    EXPECT_EQ(control({lng(8)}), 0);
    EXPECT_EQ(field(), "f1a");
    EXPECT_EQ(qs("fattr.prevfld$"), "f1b");
    put_sval(q("fattr.prevfld$"), "", -1);
    EXPECT_EQ(control({lng(8)}), -1);
    // make.field.current by attr.id; 0 finds nothing.
    EXPECT_EQ(control({lng(21), lng(4)}), 0);
    EXPECT_EQ(field(), "f1d");
    EXPECT_EQ(control({lng(21), lng(0)}), -1);
    // A deleted field is never made current.
    fields[0][1].record_flags |= FIELD_DELETED;
    EXPECT_EQ(control({lng(10), lng(2)}), -1);
    EXPECT_EQ(field(), "f1d");
}

TEST_F(Forms, UniqNumbersSearchEveryForm)
{
    make({{2}, {3}});
    ASSERT_EQ(control({lng(1)}), 0);
    EXPECT_EQ(control({lng(36), lng(4)}), 0);
    EXPECT_EQ(form_no(), 2);
    EXPECT_EQ(field(), "f2b");
    EXPECT_EQ(control({lng(36), lng(99)}), -1);
    EXPECT_EQ(form_no(), 2);
}

TEST_F(Forms, GotoFormsLeaveWindowsAlone)
{
    make({{}, {}, {}});
    EXPECT_EQ(control({lng(30), lng(2)}), 0);
    EXPECT_EQ(form_no(), 2);
    EXPECT_EQ(ql("form.curr"), 2);
    EXPECT_EQ(control({lng(32)}), 0);
    EXPECT_EQ(form_no(), 3);
    EXPECT_EQ(control({lng(32)}), -1);
    EXPECT_EQ(control({lng(31)}), 0);
    EXPECT_EQ(form_no(), 1);
    // Out of the array: no form.
    EXPECT_EQ(control({lng(30), lng(4)}), -1);
    EXPECT_EQ(control({lng(30), lng(-3)}), -1);
}

TEST_F(Forms, TabsOfASectionedFormStayWithinItsTabCount)
{
    make({{4}, {1}});
    forms[0].layout = FORM_LAYOUT_SECTIONED;
    forms[0].form_type = 5;
    for (int i = 0; i < 4; ++i) field_tab_number(&fields[0][size_t(i)]) = uint8_t(1 + i / 2);
    put_lval(q("fattr.nrtabs"), 2);
    EXPECT_EQ(control({lng(30), lng(3)}), -1);
    EXPECT_EQ(control({lng(30), lng(0)}), -1);
    EXPECT_EQ(control({lng(30), lng(2)}), 0);
    EXPECT_EQ(form_no(), 1);
    EXPECT_EQ(ql("form.curr"), 2);
    // The first field of tab 2, then the last one.
    EXPECT_EQ(control({lng(6)}), 0);
    EXPECT_EQ(field(), "f1c");
    EXPECT_EQ(l("init.last", {}), 0);
    EXPECT_EQ(field(), "f1d");
    EXPECT_EQ(control({lng(32)}), -1);   // no third tab
    EXPECT_EQ(control({lng(30), lng(1)}), 0);
    EXPECT_EQ(control({lng(32)}), 0);
    EXPECT_EQ(ql("form.curr"), 2);
    EXPECT_EQ(forms[0].loaded, 2);
}

TEST_F(Forms, FieldAtAPosition)
{
    // A multi-occurrence field at row 4, column 3, length 10 on a vertical
    // form of step 20 and five occurrences.
    make({{2, 0, 0, 5, 20}});
    fields[0][1].row = 4;
    fields[0][1].column = 3;
    fields[0][1].max_length = 10;
    fields[0][1].multi_occurrence = 1;
    fields[0][1].id = 7;
    fields[0][0].row = 9;
    ASSERT_EQ(control({lng(1)}), 0);
    VmValueCell *id = lng(-1), *occ = lng(-1);
    EXPECT_EQ(control({lng(24), lng(24), lng(5), id, occ}), 1);
    EXPECT_EQ(get_lval(id), 7);
    EXPECT_EQ(get_lval(occ), 2);
    // Beyond the fifth occurrence, and on another row: not found.
    EXPECT_EQ(control({lng(24), lng(4 + 5 * 20), lng(5), id, occ}), 0);
    EXPECT_EQ(get_lval(id), 0);
    EXPECT_EQ(get_lval(occ), 0);
    // A step of 0 finds the field in its first occurrence only.
    forms[0].step = 0;
    EXPECT_EQ(control({lng(24), lng(5), lng(5), id, occ}), 1);
    EXPECT_EQ(get_lval(occ), 1);
    EXPECT_EQ(control({lng(24), lng(30), lng(5), id, occ}), 0);
    forms[0].horizontal = 1;
    EXPECT_EQ(control({lng(24), lng(5), lng(5), id, occ}), 1);
    EXPECT_EQ(get_lval(occ), 1);
    EXPECT_EQ(control({lng(24), lng(5), lng(6), id, occ}), 0);
}

TEST_F(Forms, ResizeRefusesRowsOutsideAByte)
{
    make({{3}});
    forms[0].height = 9;
    forms[0].width = 39;
    fields[0][0].multi_occurrence = 1;
    fields[0][0].row = 2;
    fields[0][2].row = 250;
    ASSERT_EQ(control({lng(1)}), 0);
    // Growing by 10 rows would move row 250 to 260.
    EXPECT_EQ(control({lng(27), lng(20), lng(40)}), -1);
    EXPECT_EQ(fields[0][2].row, 250);
    EXPECT_EQ(forms[0].height, 9);
    // A shrink that would put the choice above row 0 is refused as well.
    EXPECT_EQ(control({lng(27), lng(2), lng(40)}), -1);
    // Growing by 2 rows and 5 columns moves what lies below the occurrences.
    forms[0].choice_row = 8;
    forms[0].choice_column = 30;
    fields[0][2].row = 5;
    EXPECT_EQ(control({lng(27), lng(12), lng(45)}), 0);
    EXPECT_EQ(fields[0][2].row, 7);
    EXPECT_EQ(fields[0][0].row, 2);
    EXPECT_EQ(forms[0].choice_row, 10);
    EXPECT_EQ(forms[0].choice_column, 35);
    EXPECT_EQ(forms[0].height, 11);
    EXPECT_EQ(ql("fattr.height"), 12);
    EXPECT_EQ(ql("fattr.width"), 45);
}

TEST_F(Forms, CurrentKeyMarksTheIndexColumnsInEveryForm)
{
    make({{2}, {2}});
    // Fields named like the columns: f1a and f2b; a combined key part
    // holding f2b.
    DdColumn a{}, b{}, combined{};
    std::strcpy(a.name, "f1a");
    std::strcpy(b.name, "f2b");
    DdColumn *combined_parts[] = {&b, nullptr};
    combined.parts = combined_parts;
    DdColumn *parts[] = {&a, &combined, nullptr};
    DdKey key{parts, 1, 1, 0};
    DdTable table{};
    table.keys = &key;
    table.key_count = 1;
    PrTable entry{};
    entry.table = &table;
    ObjectIdTable *ids[OBJID_KINDS] = {};
    process.object_ids = ids;
    ProcessHeader *saved_init = INIT_PROCES;
    INIT_PROCES = &process;
    int32_t handle = pointer_to_id(PR_TABLE_ID_KIND, &entry);
    ASSERT_EQ(control({lng(1)}), 0);
    EXPECT_EQ(control({lng(22), lng(handle), lng(2)}), -2);   // no index 2
    EXPECT_EQ(control({lng(22), lng(handle + 1000), lng(1)}), -1);
    EXPECT_EQ(control({lng(22), lng(handle), lng(1)}), 0);
    EXPECT_EQ(fields[0][0].current_key, 1);
    EXPECT_EQ(fields[1][1].current_key, 1);
    EXPECT_EQ(fields[0][1].current_key, 0);
    EXPECT_EQ(control({lng(23), lng(handle), lng(1)}), 0);
    EXPECT_EQ(fields[0][0].current_key, 0);
    EXPECT_EQ(fields[1][1].current_key, 0);
    free_object_id(PR_TABLE_ID_KIND, handle);
    process.object_ids = nullptr;
    INIT_PROCES = saved_init;
}

TEST_F(Forms, SizesFromTheCurrentEvent)
{
    make({{1}});
    forms[0].window = 21;
    ASSERT_EQ(control({lng(1)}), 0);
    int32_t event[12] = {6, 0, 99, 80, 24};   // a resize of another window
    process.input_record = event;
    EXPECT_EQ(control({lng(28)}), 80);
    EXPECT_EQ(control({lng(29)}), 24);
    event[0] = 2;   // a key press in another window
    testing::internal::CaptureStderr();
    EXPECT_EQ(control({lng(28)}), 0);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("wrong event type or window"), std::string::npos);
    event[2] = 21;   // any event of the form's window
    EXPECT_EQ(control({lng(29)}), 24);
    process.input_record = nullptr;
}

TEST_F(Forms, NextFieldByLastInput)
{
    make({{4, 4}});
    ASSERT_EQ(control({lng(1)}), 0);
    ASSERT_EQ(control({lng(10), lng(2)}), 0);
    struct Case {
        int32_t last_input;
        int32_t want;
        const char *field;
    };
    const Case cases[] = {
        {8, 0, "f1a"}, {8, -1, "f1a"}, {13, 0, "f1b"}, {10, 0, "f1b"}, {11, 0, "f1b"}, {12, 0, "f1b"},
        {0, 0, "f1c"},
        {0, -1, "f1c"},   // the next field carries the end mark
    };
    for (const Case &c : cases) {
        put_lval(q("last.input"), c.last_input);
        EXPECT_EQ(l("next.field", {}), c.want) << c.last_input;
        EXPECT_EQ(field(), c.field) << c.last_input;
    }
    EXPECT_EQ(qs("fattr.prevfld$"), "f1b");
    put_lval(q("last.input"), 999);
    EXPECT_EQ(l("next.field", {}), 0);
    EXPECT_EQ(ql("last.input"), 1);
    EXPECT_EQ(field(), "f1c");
    // A non-zero flag allows the end-of-sequence field; flag 0 does not.
    EXPECT_EQ(l("next.field", {lng(0)}), -1);
    EXPECT_EQ(l("next.field", {lng(1)}), 0);
    EXPECT_EQ(field(), "f1d");
    // On the last field there is no next one.
    EXPECT_EQ(control({lng(7), lng(1)}), -1);
    EXPECT_EQ(field(), "f1d");
}

TEST_F(Forms, InitBuiltins)
{
    make({{4, 3}, {0}});
    EXPECT_EQ(l("init.first", {}), -1);   // no current form
    ASSERT_EQ(control({lng(1)}), 0);
    EXPECT_EQ(l("init.last", {}), 0);
    EXPECT_EQ(field(), "f1d");
    EXPECT_EQ(l("init.next", {}), -1);
    EXPECT_EQ(l("init.prev", {}), 0);
    EXPECT_EQ(field(), "f1c");   // the end mark is not checked
    EXPECT_EQ(l("init.first", {}), 0);
    EXPECT_EQ(field(), "f1a");
    EXPECT_EQ(l("init.prev", {}), -1);
    EXPECT_EQ(control({lng(35)}), 0);
    EXPECT_EQ(field(), "f1b");
    EXPECT_EQ(control({lng(40)}), 0);
    EXPECT_EQ(field(), "f1d");
    // A deleted last field leaves the form without current field.
    fields[0][3].record_flags |= FIELD_DELETED;
    EXPECT_EQ(l("init.last", {}), -1);
    EXPECT_EQ(cur()->current_field, nullptr);
    EXPECT_EQ(control({lng(34)}), 0);
    EXPECT_EQ(field(), "f1a");
    // A form without fields.
    ASSERT_EQ(control({lng(3)}), -1);
    EXPECT_EQ(form_no(), 2);
    EXPECT_EQ(l("init.first", {}), -1);
    EXPECT_EQ(l("next.field", {}), -1);
}

TEST_F(Forms, TraceLinesUnderDebugBitSixteen)
{
    make({{2}});
    const int saved_level = tracelevel;
    const int32_t saved_debug = DEBUG_LEVEL;
    tracelevel = 2;
    DEBUG_LEVEL |= 16;
    testing::internal::CaptureStderr();
    control({lng(1)});
    control({lng(26), lng(3), lng(4)});
    l("next.field", {});
    std::string out = testing::internal::GetCapturedStderr();
    tracelevel = saved_level;
    DEBUG_LEVEL = saved_debug;
    EXPECT_NE(out.find("\t\tbefore form.control(01 = first.form) <no form>"), std::string::npos) << out;
    EXPECT_NE(out.find("\t\tafter  form.control(01 = first.form) form.curr = 01 fattr.occurno = 01 "
                       "attr.uniq = 01 (f1a)"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("form.control(26 = ?(26))"), std::string::npos) << out;
    EXPECT_NE(out.find("after  form.control(07 = next.field) form.curr = 01 fattr.occurno = 01 attr.uniq = 02 (f1b)"),
              std::string::npos)
        << out;
    testing::internal::CaptureStderr();
    control({lng(1)});
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

}  // namespace
