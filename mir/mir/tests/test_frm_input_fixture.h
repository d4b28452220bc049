// A current form of a running process for the field-input and zoom tests:
// one FormRecord with its fields in an array, a field hash, attribute
// variables (the predefined variables the built-ins write), choice options
// of groups 0, 3 and 7, and a call of a built-in function through the
// evaluation stack.
#pragma once

#include <array>
#include <string>
#include <vector>

#include "lib/al_1/hash.h"
#include "mir/mir/ds_form.h"
#include "mir/mir/frm_input.h"
#include "mir/mir/tests/bi_call.h"
#include "mir/mir/ui_option.h"

namespace frm_test {

struct Form : bi_test::Call {
    FormRecord form{};
    std::vector<FieldRecord> fields = std::vector<FieldRecord>(4);
    FieldRecord field_sample{};
    std::array<VmValueCell *, VM_QUICK_SLOTS> quick{};
    std::vector<ChoiceOption> group_options[CHO_GROUPS];
    ChoiceGroup saved_groups[CHO_GROUPS];

    void SetUp() override
    {
        bi_test::Call::SetUp();
        for (int i = 0; i < CHO_GROUPS; ++i) saved_groups[i] = cho_groups[i];
        frm_forget_leave_keys();
        // Attribute variables as the process has them.
        for (int n : {8, 12, 43, 46, 52, 53, 61}) {
            VmValueCell *c = (n == 43 || n == 53) ? str("", 80) : lng(0);
            process.quick[n] = c;
        }
        process.quick[8]->value.l = 1;   // actual.occ
        for (size_t i = 0; i < fields.size(); ++i) {
            FieldRecord &f = fields[i];
            f = {};
            f.name = names[i];
            f.display_width = 10;
            f.max_length = 10;
            f.echo = 1;
            f.wait = 1;
            f.nowait = "";
            f.legal = "";
            f.illegal = "";
            f.output_format = "";
            f.input_format = "";
            f.enum_mask = "";
            f.zoom_session = "";
            f.zoom_return = "";
            f.id = int(i) + 1;
        }
        form.fields = fields.data();
        form.field_capacity = int(fields.size());
        frm_build_field_list(&form, int(fields.size()));
        form.first_field = &fields[0];
        form.current_field = &fields[0];
        form.number = 1;
        form.flags = FORM_FIRST | FORM_LAST;
        form.occurrences = 1;
        form.field_hash = creat_hash_tbl(&field_sample, &field_sample.hash_link, &field_sample.name, 31,
                                         HASH_KEY_POINTER, nullptr);
        for (FieldRecord &f : fields) hash_link(form.field_hash, &f);
        process.current_form = &form;
    }
    void TearDown() override
    {
        for (int i = 0; i < CHO_GROUPS; ++i) cho_groups[i] = saved_groups[i];
        frm_forget_leave_keys();
        process.current_form = nullptr;
        bi_test::Call::TearDown();
    }

    // Renames field i (its hash entry follows).
    void rename(int i, const char *name)
    {
        hash_unlink(form.field_hash, &fields[size_t(i)]);
        fields[size_t(i)].name = name;
        hash_link(form.field_hash, &fields[size_t(i)]);
    }

    // Gives group its options as (number, key) pairs.
    void options(int group, std::vector<std::pair<int, int>> list)
    {
        auto &v = group_options[group];
        v.clear();
        for (auto [number, key] : list) {
            ChoiceOption o{};
            o.text = o.second = o.third = "";
            o.number = int16_t(number);
            o.key = int16_t(key);
            v.push_back(o);
        }
        cho_groups[group].options = v.data();
        cho_groups[group].count = int(v.size());
        cho_groups[group].keys = "";
        frm_forget_leave_keys();
    }

    // Calls a built-in function with arguments, as the interpreter does.
    int invoke(BuiltinFunctionPtr f, std::vector<VmValueCell *> args)
    {
        VmStackEntry *top = &stack[0];
        for (VmValueCell *a : args) {
            ++top;
            top->temp = *a;
            top->cell = a;
        }
        if (args.empty()) ++top;
        else top -= args.size() - 1;
        _cpu.stack_top = top;
        _cpu.builtin = f;
        _cpu.status &= ~CPU_ERROR;
        return f(int(args.size()));
    }
    int32_t lcall(BuiltinFunctionPtr f, std::vector<VmValueCell *> args)
    {
        invoke(f, args);
        return get_lval(result());
    }

    static constexpr const char *names[4] = {"fld.one", "fld.two", "fld.three", "fld.four"};
};

}  // namespace frm_test
