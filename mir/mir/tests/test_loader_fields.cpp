// The walk of a function that uses fields of tables: at load a field counts
// as a plain text of one dimension (its cell comes from the dictionary only
// when its function first runs); then the function is walked again with the
// field's cell. An element of a two-dimensional field of a dictionary
// fixture with both its indexes runs; the same instruction with one index
// pushed (what a changed operand makes of an element of a plain field) is
// refused at the function's entry, before it could take the missing index
// from below the stack.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lib/al_1/mal.h"
#include "lib/ds_1/ds_list.h"
#include "mir/mir/builtin.h"
#include "mir/mir/interp.h"
#include "mir/mir/loader.h"
#include "mir/mir/prtable.h"
#include "mir/mir/sched.h"
#include "mir/mir/value.h"
#include "tests/support/dd_fixture.h"
#include "tests/support/run_program.h"

namespace {

const char *domains = "D\n:NAME:tpname\n:TYPE:s\n:CLEN:6\n";

std::string table_dump()
{
    return "F\n:NAME:tptst000.name\n:DOMA:tpname\n"
           "F\n:NAME:tptst000.sarr\n:DOMA:tpname\n:DEPT:2\n";
}

[[maybe_unused]] vse_test::LocalDictionary *installation = vse_test::add_local_dictionary(
    [] { return vse_test::LocalDictionary::Files{{"dd/dtp.pd/dtp.pd", domains}, {"dd/dtptst/dtptst000", table_dump()}}; });

std::vector<std::string> recorded;

int t_rec(int argc)
{
    for (int k = 1; k <= argc; ++k) {
        char text[64] = "";
        _get_sval(vm_arg(k), text, sizeof text, 3);
        recorded.push_back(text);
    }
    return 5;
}

int own_schedule(void)
{
    if (proces_header->state == PROC_TERM || (_cpu.status & CPU_EXIT)) return 1;
    _cpu.slice = 1024;
    return 0;
}

}  // namespace

BuiltinFunction ext_fun_tbl[] = {
    {"t.rec", t_rec, nullptr, BI_NONE, "*"},
    {nullptr, nullptr, nullptr, BI_NONE, nullptr},
};

namespace {

class LoaderFields : public ::testing::Test {
protected:
    std::string object;

    void SetUp() override
    {
        init_object_flags();
        init_dll__hash_tables();
        _cpu = CpuState{};
    }

    void assemble(const std::string &name, const std::string &body)
    {
        vse_test::VseRoot &root = installation->root();
        root.write("obj/" + name + ".d", "object debug\nvar tptst000.sarr long dd_name extern\n" + body);
        object = root.path("obj/" + name + ".o");
        auto r = vse_test::run_program("objasm", {root.path("obj/" + name + ".d"), object});
        ASSERT_EQ(r.status, 0) << r.out << r.err;
    }

    // Loads and runs the object as a process; whether it loaded.
    bool run()
    {
        recorded.clear();
        ProcessHeader header{};
        header.pid = 9;
        header.memory_id = mal_reserve_id(0, 0);
        header.slice_length = 1024;
        header.state = PROC_RUN;
        proces_header = &header;
        _cpu = CpuState{};
        uint32_t flags = 0;
        bool loaded = make_process_new(object.c_str(), &flags) == 0;
        if (loaded) {
            _cpu.frame = _cpu.frame_base;
            _cpu.pc = _cpu.object->code;
            _cpu.slice = 1024;
            testing::internal::CaptureStderr();
            vorn_cpu_with(own_schedule);
            testing::internal::GetCapturedStderr();
        }
        for (DsLinkedList *q : {running_queue, blocking_queue, sleeping_queue, terminating_queue})
            if (q) _DsRemoveListElement(q, &header);
        free_all_pr_tables(&header);
        update_oics(&header);
        mal_free_id(header.memory_id);
        proces_header = nullptr;
        _cpu = CpuState{};
        return loaded;
    }
};

TEST_F(LoaderFields, AFieldsShapeIsTakenFromItsCellAtItsFunctionsEntry)
{
    // Character 1 of the field's element 2: both indexes pushed (the
    // position first, the element's index on top).
    assemble("ofield2", R"(
        function main externs tptst000.sarr
            PUSHBYTE 1
            PUSHBYTE 2
            POFF tptst000.sarr
            JSR_P t.rec 1
            JSR_0P exit
            RET
        end
    )");
    ASSERT_TRUE(run());
    EXPECT_EQ(recorded.size(), 1u);

    // One index only, in a function called with its caller's values on the
    // stack: at load the field's element looks like a character of a plain
    // text; at the entry the walk finds it takes two, one of them the
    // caller's.
    assemble("ofield1", R"(
        function main
            PUSHBYTE 1
            PUSHBYTE 1
            F_JSR_0P f
            POP
            POP
            JSR_0P exit
            RET
        end
        function f externs tptst000.sarr
            PUSHBYTE 2
            POFF tptst000.sarr
            JSR_P t.rec 1
            RET
        end
    )");
    ASSERT_TRUE(run());   // it loads ...
    EXPECT_TRUE(recorded.empty());   // ... but its function does not run
}

}  // namespace
