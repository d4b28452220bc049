// The damaged objects that once killed vshell, as small fixtures run by the
// real vshell: each is refused at load with "corrupted object" (vshell
// goes on and ends in order), and a sound object whose assignment mixes
// kinds reports the run-time error of the assignment rule, naming the
// cells where the object keeps names and leaving the names empty where it
// does not.
#include <gtest/gtest.h>

#include <string>

#include "tests/fuzz/fuzz_run.h"
#include "tests/programs/vic_fixture.h"

namespace {

class DamagedObjects : public ::testing::Test {
protected:
    vic_test::VicRoot v;

    // Assembles `text` into obj/<name>.o and runs vshell on it: the
    // outcome, and the log in *log.
    fuzz::Outcome run(const std::string &name, const std::string &text, std::string *log)
    {
        std::string source = v.root.write("obj/" + name + ".d", text);
        std::string object = v.root.path("obj/" + name + ".o");
        auto a = vse_test::run_program("objasm", {source, object});
        EXPECT_EQ(a.status, 0) << a.out << a.err;
        std::string path = v.root.path("tmp/" + name + ".log");
        auto o = fuzz::run_limited(vse_test::bin_dir() + "/vshell",
                                   {"-server", "-install", "-logfile", path, "-keeplog", object}, 30);
        *log = v.root.read("tmp/" + name + ".log");
        return o;
    }
};

TEST_F(DamagedObjects, AreRefusedAtLoad)
{
    struct Case {
        const char *name, *what, *text;
    };
    const Case cases[] = {
        // The last code byte is the last symbol of the last function's
        // descriptor: changed, the function's code names a symbol that gets
        // no cell (the assignment then read a record of the symbol table as
        // one, and its name as a pointer).
        {"olastbyte", "symbol without a cell", R"(
            object
            var t string 10
            var u long
            var x long
            function main
                F_JSR_0P f
                JSR_0P exit
                RET
            end
            function f locals x u
                PUSH t
                PUSH u
                MOVE
                RET
            end
        )"},
        // A changed operand: PUSH of a symbol no function lists.
        {"ooperand", "symbol without a cell", R"(
            object
            var a long
            var b long
            function main locals a
                PUSH b
                PUSHBYTE 1
                JSR_P vsh.mesg$ 1
                POP
                JSR_0P exit
                RET
            end
        )"},
        // A call that passes more arguments than its caller pushed: the
        // return's fast path wrote the value where argument 1 would be,
        // below the stack's base.
        {"ocallargs", "takes more from the evaluation stack", R"(
            object
            function main
                PUSHBYTE 1
                F_JSR 3 g
                POP
                JSR_0P exit
                RET
            end
            function g
                PUSHBYTE 2
                RET
            end
        )"},
        // A function that takes from the stack what its caller holds below
        // its frame.
        {"obelow", "takes more from the evaluation stack", R"(
            object
            var a long
            function main
                F_JSR_0 g
                POP
                JSR_0P exit
                RET
            end
            function g locals a
                POP
                POP
                PUSH a
                RET
            end
        )"},
        // Control running on into the descriptor (its final RET gone).
        {"onoreturn", "control leaves its function", R"(
            object
            function main
                PUSHBYTE 1
                POP
            end
        )"},
        // A switch whose value kind the interpreter does not read as the
        // walker measures it.
        {"oswitch", "switch value of a kind", R"(
            object
            function main
                PUSHBYTE 1
                bytes 78 0D 07 01 07 00 07 00 07 00 00 07 00
                JSR_0P exit
                RET
            end
        )"},
    };
    for (const Case &c : cases) {
        std::string log;
        fuzz::Outcome o = run(c.name, c.text, &log);
        EXPECT_FALSE(o.signalled || o.hung || o.looped) << c.name << " status " << o.result.status << "\n" << log;
        EXPECT_FALSE(fuzz::sanitizer_report(o.result.err)) << c.name << "\n" << o.result.err;
        EXPECT_NE(log.find("corrupted object"), std::string::npos) << c.name << "\n" << log;
        EXPECT_NE(log.find(c.what), std::string::npos) << c.name << "\n" << log;
    }
}

// A BASE whose target is not a BASED variable (what a changed operand makes
// of it) is a run-time error: the variable would keep its own size over the
// other's smaller storage.
TEST_F(DamagedObjects, BaseOfAVariableNotBasedIsARunTimeError)
{
    std::string log;
    fuzz::Outcome o = run("obase", R"(
        object debug
        var big string 200
        var small string 4
        function main locals big small
            PUSH big
            PUSH small
            BASE
            PUSH big
            JSR_P vsh.mesg$ 1
            JSR_0P exit
            RET
        end
    )", &log);
    EXPECT_FALSE(o.signalled || o.hung || o.looped) << o.result.status << "\n" << log;
    EXPECT_FALSE(fuzz::sanitizer_report(o.result.err)) << o.result.err;
    EXPECT_NE(log.find("name 'big' in BASE"), std::string::npos) << log;
}

TEST_F(DamagedObjects, IncompatibleAssignmentIsReportedWithTheCellsNames)
{
    const char *program = R"(
        object%s
        var nums long array 3
        var text string 5
        function main locals nums text
            PUSH nums
            PUSH text
            MOVE
            JSR_0P exit
            RET
        end
    )";
    struct Case {
        const char *name, *flag;
        const char *want;
    };
    const Case cases[] = {
        {"onamed", " debug", "mv_symbols error : INCOMPATIBLE TYPES:\n(nums |LONG|ARRAY, text |STRING"},
        {"ounnamed", "", "mv_symbols error : INCOMPATIBLE TYPES:\n( |LONG|ARRAY,  |STRING"},
    };
    for (const Case &c : cases) {
        char text[1024];
        std::snprintf(text, sizeof text, program, c.flag);
        std::string log;
        fuzz::Outcome o = run(c.name, text, &log);
        EXPECT_FALSE(o.signalled || o.hung || o.looped) << c.name << " status " << o.result.status << "\n" << log;
        EXPECT_NE(log.find("process 1: " + std::string(c.want)), std::string::npos) << c.name << "\n" << log;
    }
}

}  // namespace
