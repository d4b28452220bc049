// Resources: conversion by type, the environment as override and export
// target, resource files with classes and bad lines, run-time command
// strings, and (in child processes, since registration lasts for the life of
// a process) registration, undefined resources and the precedence of the
// installation's files and the environment.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

#include "lib/al_1/log.h"
#include "lib/al_1/resource.h"
#include "tests/support/vse_root.h"

namespace {

// Before the program has a name nothing can be loaded; this suite runs first.
TEST(ResourceNoProgram, LoadNeedsTheProgramName)
{
    // The array holds only its empty terminator, and /dev/null can be opened and has no lines. The
    // -1 therefore comes from the unset program name, not from a missing file or an unknown
    // resource.
    static ResourceDescriptor none[] = {{}};
    EXPECT_EQ(al_load_specified_res("@/dev/null", none), -1);
    EXPECT_EQ(al_loadres("@/dev/null"), -1);
}

// Valid only between SetUpTestSuite and TearDownTestSuite of ResourceTest. A forked child inherits
// the pointer with its own copy of the object, and both processes see the same directory on disk.
vse_test::VseRoot *root;

// The test process is the program "vshell", logging to standard error.
class ResourceTest : public ::testing::Test {
protected:
    // Runs once, before the first ResourceTest. The name set here is the one that classes in
    // resource files are matched against and that starts the expected messages, so
    // ResourceNoProgram has to be finished by then.
    static void SetUpTestSuite()
    {
        root = new vse_test::VseRoot;
        log_set_progname("vshell", LOG_DEST_STDERR);
    }
    static void TearDownTestSuite()
    {
        delete root;
        root = nullptr;
    }
    // Has to be paired with capture_end before the next capture starts, because googletest allows
    // one capturer of standard error at a time. The returned string is empty and the callers
    // ignore it.
    static std::string capture_begin()
    {
        ::testing::internal::CaptureStderr();
        return {};
    }
    static std::string capture_end() { return ::testing::internal::GetCapturedStderr(); }
};

// Runs `body` in a child, where registrations vanish with the process; the
// child's failed expectations make its status non-zero and its output is
// shown.
template <class F> void in_child(F body)
{
    // Text still buffered at the fork would exist in both processes and be printed twice, so it is
    // flushed first.
    fflush(stdout);
    fflush(stderr);
    int fds[2];
    // ASSERT_* returns from the enclosing function, which must therefore return void. Inside a
    // body it leaves just the body; the failure is still recorded and turns into exit status 1
    // below.
    ASSERT_EQ(pipe(fds), 0);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // googletest prints failures to standard output, so sending that into the pipe lets the
        // parent show them. Standard error stays where it was, which leaves the bodies free to
        // capture it.
        dup2(fds[1], 1);
        close(fds[0]);
        close(fds[1]);
        body();
        fflush(stdout);
        fflush(stderr);
        // _exit skips exit handlers and static destructors, so the child neither returns into the
        // remaining tests nor tears down what it inherited. It does not flush stdio either, hence
        // the two calls before it.
        _exit(::testing::Test::HasFailure() ? 1 : 0);
    }
    // The parent must drop its own write end, or read would never report the end of the data after
    // the child has gone.
    close(fds[1]);
    std::string out;
    char buf[4096];
    ssize_t n;
    // The pipe is drained before waitpid. The other way round, a child with more output than the
    // pipe holds would block in write while the parent waited for it to exit.
    while ((n = read(fds[0], buf, sizeof buf)) > 0)
        out.append(buf, static_cast<size_t>(n));
    close(fds[0]);
    int ws = 0;
    waitpid(pid, &ws, 0);
    // A child killed by a signal has no exit status, so WIFEXITED is tested first and a crash
    // counts as a failure too.
    EXPECT_TRUE(WIFEXITED(ws) && WEXITSTATUS(ws) == 0) << "child failed:\n" << out;
}

// Target variables for the descriptors, one member for each storage type. Every test makes its
// own, so a member that is still zero or empty shows that nothing was stored. The array has only 6
// bytes so that truncation is easy to reach.
struct Vars {
    char ch = 0;
    int16_t s = 0;
    int32_t i = 0, l = 0, oct = 0, hex = 0, debug = 0;
    float f = 0;
    double d = 0;
    char arr[6] = "";
    char *str = nullptr;
    unsigned char byte = 0;
    char raw[16] = "";
};

TEST_F(ResourceTest, ConvertsEveryType)
{
    Vars v;
    ResourceDescriptor rs[] = {
        {.name = "ch", .address = &v.ch, .flags = RES_CHAR},
        {.name = "s", .address = &v.s, .flags = RES_SHORT},
        {.name = "i", .address = &v.i, .flags = RES_INT},
        {.name = "l", .address = &v.l, .flags = RES_LONG},
        {.name = "oct", .address = &v.oct, .flags = RES_INT | RES_OCTAL},
        {.name = "hex", .address = &v.hex, .flags = RES_INT | RES_HEX},
        {.name = "f", .address = &v.f, .flags = RES_FLOAT},
        {.name = "d", .address = &v.d, .flags = RES_DOUBLE},
        {.name = "arr", .address = v.arr, .flags = RES_ARRAY, .size = sizeof v.arr},
        {.name = "str", .address = &v.str, .flags = RES_STRING},
        {.name = "byte", .address = &v.byte, .flags = RES_BYTE},
        {.name = "raw", .address = v.raw, .flags = RES_ARRAY | RES_RAW, .size = sizeof v.raw},
        {.name = "bad", .address = &v.i, .flags = 0x03},
        {},
    };
    // The index refers to the descriptor array above, so the two lists must be kept in step. Entry
    // 12, the bad type, is left out here and tried on its own at the end.
    struct Set {
        int index;
        const char *text;
    };
    // The texts are picked to tell the conversions apart: 70000 does not fit 16 bits, "20" is 16
    // in octal, "ff" is 255 in hexadecimal, a comma serves as the decimal point ("1,5" is 1.5),
    // and blanks around a number are accepted. "\\e" is the escape character, 27.
    const Set sets[] = {{0, "\\e"},  {1, "-12"},      {2, "70000"}, {3, "-5"},     {4, "20"},
                        {5, "ff"},   {6, "1,5"},      {7, " -12,25 "}, {8, "abcdefgh"},
                        {9, "a\\tb"}, {10, "200"},    {11, "a\\tb"}};
    for (const Set &s : sets)
        EXPECT_EQ(al_setres(&rs[s.index], s.text, 1), 0) << rs[s.index].name;
    EXPECT_EQ(v.ch, 27);
    EXPECT_EQ(v.s, -12);
    EXPECT_EQ(v.i, 70000);
    EXPECT_EQ(v.l, -5);
    EXPECT_EQ(v.oct, 16);
    EXPECT_EQ(v.hex, 255);
    EXPECT_FLOAT_EQ(v.f, 1.5f);
    EXPECT_DOUBLE_EQ(v.d, -12.25);
    EXPECT_STREQ(v.arr, "abcde");   // at most size - 1 characters
    EXPECT_STREQ(v.str, "a\tb");
    EXPECT_EQ(v.byte, 200);
    // The same text went to "str", where the escape became a tab. RES_RAW turns the decoding off,
    // so the backslash and the "t" stay two characters.
    EXPECT_STREQ(v.raw, "a\\tb");
    capture_begin();
    // The flags 0x03 name no type that can be converted, so the setting is refused with a message
    // instead of storing anything.
    EXPECT_EQ(al_setres(&rs[12], "1", 1), -1);
    EXPECT_EQ(capture_end(), "vshell: Bad resource type for 'bad'\n");
}

TEST_F(ResourceTest, BooleanWordsOnlyForNonTexts)
{
    Vars v;
    ResourceDescriptor rs[] = {
        {.name = "i", .address = &v.i, .flags = RES_INT},
        {.name = "ch", .address = &v.ch, .flags = RES_CHAR},
        {.name = "arr", .address = v.arr, .flags = RES_ARRAY, .size = sizeof v.arr},
        {},
    };
    // Boolean words are recognised in any mix of upper and lower case and replaced by "1" or "0"
    // before the conversion. A number thus becomes 1, while a character resource receives the
    // digit '1' (not the value 1). An array keeps the word as written.
    EXPECT_EQ(al_setres(&rs[0], "Yes", 1), 0);
    EXPECT_EQ(v.i, 1);
    EXPECT_EQ(al_setres(&rs[0], "FALSE", 1), 0);
    EXPECT_EQ(v.i, 0);
    EXPECT_EQ(al_setres(&rs[1], "true", 1), 0);
    EXPECT_EQ(v.ch, '1');
    EXPECT_EQ(al_setres(&rs[2], "Yes", 1), 0);
    EXPECT_STREQ(v.arr, "Yes");
}

TEST_F(ResourceTest, ChangedMeansAnotherTextThanTheOwnDefault)
{
    Vars v;
    static const char def[] = "7";
    ResourceDescriptor d = {.name = "i", .address = &v.i, .flags = RES_INT, .default_text = def};
    // The default is recognised by its address, not by its characters: passing def itself leaves
    // RES_CHANGED clear, while the copy below, also "7", sets it. Callers that mean "the default"
    // must therefore pass the descriptor's own pointer.
    EXPECT_EQ(al_setres(&d, def, 1), 0);
    EXPECT_FALSE(d.flags & RES_CHANGED);
    std::string copy = def;   // equal in content, but from a file
    EXPECT_EQ(al_setres(&d, copy.c_str(), 1), 0);
    EXPECT_TRUE(d.flags & RES_CHANGED);
}

TEST_F(ResourceTest, EnvironmentOverridesAndReceives)
{
    Vars v;
    // No env_name is given, so the variable looked up is the resource name in upper case:
    // debug_level reads DEBUG_LEVEL.
    ResourceDescriptor debug = {.name = "debug_level", .address = &v.debug,
                                .flags = RES_INT | RES_OCTAL | RES_ENV, .default_text = "0"};
    setenv("DEBUG_LEVEL", "20", 1);
    // Although the default is passed, the value 20 from the environment is used. It is read as
    // octal, giving 16, and marks the resource as changed because it is not the default text.
    EXPECT_EQ(al_setres(&debug, debug.default_text, 1), 0);
    EXPECT_EQ(v.debug, 16);   // octal
    EXPECT_TRUE(debug.flags & RES_CHANGED);
    setenv("DEBUG_LEVEL", "", 1);   // an empty value does not override
    EXPECT_EQ(al_setres(&debug, "7", 1), 0);
    EXPECT_EQ(v.debug, 7);
    // The environment belongs to the whole process, so a value left here would override
    // debug_level in later tests.
    unsetenv("DEBUG_LEVEL");

    // Without RES_ENV the variable is not looked at.
    setenv("RES_PLAIN", "9", 1);
    ResourceDescriptor plain = {.name = "res_plain", .address = &v.i, .flags = RES_INT};
    EXPECT_EQ(al_setres(&plain, "3", 1), 0);
    EXPECT_EQ(v.i, 3);

    // Export on every setting, after escape decoding, under the given name.
    unsetenv("RES_OUT");
    ResourceDescriptor out = {.name = "out", .address = v.arr,
                              .flags = RES_ARRAY | RES_ENV | RES_EXPORT, .size = sizeof v.arr,
                              .default_text = "d\\sf", .env_name = "RES_OUT"};
    // The escape \s stands for a blank, so the variable receives the decoded "d f" and not the
    // four characters of the default.
    EXPECT_EQ(al_setres(&out, out.default_text, 1), 0);
    EXPECT_STREQ(std::getenv("RES_OUT"), "d f");
    // The exported default must not override the resource again.
    EXPECT_TRUE(out.flags & RES_EXPORTED_DEFAULT);
    // RES_OUT now holds "d f" and the resource also has RES_ENV, so a plain lookup would find its
    // own export and put it in place of "new". RES_EXPORTED_DEFAULT tells such a value apart from
    // one set by the user.
    EXPECT_EQ(al_setres(&out, "new", 1), 0);
    EXPECT_STREQ(v.arr, "new");
    EXPECT_STREQ(std::getenv("RES_OUT"), "new");

    // Export only on changes; an empty environment name means none.
    unsetenv("RES_CHG");
    ResourceDescriptor chg = {.name = "res_chg", .address = &v.s,
                              .flags = RES_SHORT | RES_ENV | RES_EXPORT_CHANGED, .default_text = "1",
                              .env_name = "RES_CHG"};
    EXPECT_EQ(al_setres(&chg, chg.default_text, 1), 0);
    EXPECT_EQ(std::getenv("RES_CHG"), nullptr);
    // The word is converted before the export, so the environment receives "1" and not "yes".
    EXPECT_EQ(al_setres(&chg, "yes", 1), 0);
    EXPECT_STREQ(std::getenv("RES_CHG"), "1");
    ResourceDescriptor none = {.name = "res_none", .address = &v.s,
                               .flags = RES_SHORT | RES_ENV | RES_EXPORT, .env_name = ""};
    setenv("RES_NONE", "5", 1);
    EXPECT_EQ(al_setres(&none, "2", 1), 0);
    EXPECT_EQ(v.s, 2);
}

// A set function is a plain function pointer without a context argument, so its calls are recorded
// in these globals. The test resets the counter before using it.
int set_calls = 0;
std::string set_text;
int count_set(ResourceDescriptor *, const char *text)
{
    ++set_calls;
    set_text = text;
    return 0;
}

TEST_F(ResourceTest, SetFunctionStoresOnlyWhenFunctionsAreAllowed)
{
    Vars v;
    set_calls = 0;
    ResourceDescriptor d = {.name = "fn", .address = &v.i, .flags = RES_INT | RES_SETFUN,
                            .set_function = count_set};
    // With functions allowed, the set function takes the place of the normal store: it gets the
    // text "42" and v.i stays 0.
    EXPECT_EQ(al_setres(&d, "42", 1), 0);
    EXPECT_EQ(set_calls, 1);
    EXPECT_EQ(set_text, "42");
    EXPECT_EQ(v.i, 0);
    EXPECT_EQ(al_setres(&d, "43", 0), 0);   // functions not allowed: stored by type
    EXPECT_EQ(set_calls, 1);
    EXPECT_EQ(v.i, 43);

    // A command string hands the value to the set function as well.
    ResourceDescriptor rs[] = {
        {.name = "fn", .address = &v.i, .flags = RES_INT | RES_SETFUN | RES_ENV,
         .set_function = count_set},
        {},
    };
    // A command string may change a resource only after al_setres_mutfun has been called for it. A
    // null function permits the change without asking for a callback.
    EXPECT_EQ(al_setres_mutfun("fn", nullptr, rs), 0);
    // The command names the resource by its environment name, FN. The quotes are removed and "no"
    // has become "0" by the time count_set sees it. v.i keeps the 43 from before because the
    // function ran instead of the store.
    EXPECT_EQ(al_updreses_by_comstring("FN=\"no\"", rs), 0);
    EXPECT_EQ(set_calls, 2);
    EXPECT_EQ(set_text, "0");
    EXPECT_EQ(v.i, 43);
}

TEST_F(ResourceTest, FileLinesApplyByClass)
{
    Vars v;
    ResourceDescriptor rs[] = {
        {.name = "r_a", .address = &v.i, .flags = RES_INT},
        {.name = "r_b", .address = &v.l, .flags = RES_INT},
        {.name = "r_c", .address = &v.s, .flags = RES_SHORT},
        {.name = "r_d", .address = &v.oct, .flags = RES_INT},
        {.name = "r_e", .address = &v.hex, .flags = RES_INT},
        {.name = "r_f", .address = v.arr, .flags = RES_ARRAY, .size = sizeof v.arr},
        {.name = "r_g", .address = &v.str, .flags = RES_STRING},
        {.name = "r_h", .address = &v.ch, .flags = RES_CHAR},
        {},
    };
    // A class in front of '.' or '*' must match the program name, in upper or lower case. A line
    // with no class, or with nothing before a single separator, applies to every program. Blanks,
    // tabs and the carriage return at the end of a value are cut off, while blanks inside it stay.
    std::string path = root->write("lib/defaults/classes",
                                   "# comment\n"
                                   "! another comment\n"
                                   "\n"
                                   "   vshell.r_a: 1\n"
                                   "*r_b: 2\n"
                                   "r_c:3\n"
                                   "*.r_d: 4\n"        // empty class: applies nowhere
                                   "other.r_e: 5\n"
                                   "VSHELL*r_f:   six  \t \r\n"
                                   ".r_g: x  y\n"
                                   "undeclared: 1\n"   // ignored with an array
                                   "r_h : 9\n");      // the name is "r_h " and unknown
    // The result counts the lines that were applied: r_a, r_b, r_c, r_f and r_g. Lines for another
    // class or an unknown name are passed over without making the load fail.
    EXPECT_EQ(al_load_specified_res("lib/defaults/classes", rs), 5);
    EXPECT_EQ(v.i, 1);
    EXPECT_EQ(v.l, 2);
    EXPECT_EQ(v.s, 3);
    EXPECT_EQ(v.oct, 0);
    EXPECT_EQ(v.hex, 0);
    EXPECT_STREQ(v.arr, "six");
    EXPECT_STREQ(v.str, "x  y");
    EXPECT_EQ(v.ch, 0);
    // The same file given as a full path.
    v.i = 0;
    // A leading '@' marks the rest as a full path; without it the name was looked up below the
    // test root. v.i was cleared first so that the 1 must come from this second load.
    EXPECT_EQ(al_load_specified_res(("@" + path).c_str(), rs), 5);
    EXPECT_EQ(v.i, 1);
    // A file that does not exist.
    EXPECT_EQ(al_load_specified_res("@/nonexistent/resources", rs), -1);
}

TEST_F(ResourceTest, BadLinesAreReportedAndSkipped)
{
    Vars v;
    ResourceDescriptor rs[] = {
        {.name = "ok", .address = &v.i, .flags = RES_INT},
        {.name = "after", .address = &v.l, .flags = RES_INT},
        {},
    };
    // The line numbers matter for the messages expected below: 2 has no colon, 3 no value, 4 no
    // name, 5 is longer than the line buffer, 6 is binary junk, and 8 ends without a newline.
    std::string body = "ok: 5\n"
                       "no colon here\n"
                       "empty:   \n"
                       ": nameless\n" +
                       std::string(1100, 'x') + ":long\n" +
                       "\x01\x9b\xff junk\n"
                       "after: 6\n"
                       "tail: without newline";
    std::string path = root->write("lib/defaults/bad", body);
    capture_begin();
    // Only "ok" and "after" count. "after" stands behind all the faulty lines, so its value shows
    // that loading goes on past them.
    EXPECT_EQ(al_load_specified_res("lib/defaults/bad", rs), 2);
    std::string err = capture_end();
    EXPECT_EQ(v.i, 5);
    EXPECT_EQ(v.l, 6);
    EXPECT_NE(err.find("vshell: Missing ':' at line 2 of " + path + "\n"), std::string::npos) << err;
    EXPECT_NE(err.find("vshell: Unexpected end of line at line 3 in file " + path + "\n"),
              std::string::npos)
        << err;
    EXPECT_NE(err.find("Missing ':' at line 6 of"), std::string::npos) << err;
    EXPECT_NE(err.find("Line 5 of " + path + " longer than 1023 characters"), std::string::npos)
        << err;
}

TEST_F(ResourceTest, CommandStringsChangeMutableResources)
{
    Vars v;
    int changes = 0;
    // The change function is a plain pointer, and only a lambda without captures converts to one.
    // A static can be used without capturing it, so it carries the address of the local counter.
    static int *changes_ptr;
    changes_ptr = &changes;
    ResourceDescriptor rs[] = {
        {.name = "debug_level", .address = &v.debug, .flags = RES_INT | RES_OCTAL | RES_ENV,
         .default_text = "0"},
        {.name = "title", .address = v.arr, .flags = RES_ARRAY | RES_ENV, .size = sizeof v.arr},
        {.name = "fixed", .address = &v.i, .flags = RES_INT | RES_ENV},
        {},
    };
    v.debug = 3;   // bits 1 and 2
    EXPECT_EQ(al_setres_mutfun("debug_level", [] { ++*changes_ptr; return 0; }, rs), 0);
    EXPECT_EQ(al_setres_mutfun("title", nullptr, rs), 0);
    rs[0].flags |= RES_CHANGED;   // as after a setting from a file
    // '+' sets bits and '-' clears them, one item after the other: 3 with bit 4 set is 7, and 7
    // without bit 1 is 6. The change function runs once for each item, hence two calls.
    EXPECT_EQ(al_updreses_by_comstring("DEBUG_LEVEL+4 DEBUG_LEVEL-1", rs), 0);
    EXPECT_EQ(v.debug, 6);
    EXPECT_EQ(changes, 2);
    // An octal resource still at its default starts from 0.
    rs[0].flags &= ~static_cast<uint32_t>(RES_CHANGED);
    v.debug = 3;
    // With RES_CHANGED clear, the old 3 is disregarded and the sum starts at 0, giving 4. Starting
    // from the variable would have given 7.
    EXPECT_EQ(al_updreses_by_comstring("DEBUG_LEVEL+4", rs), 0);
    EXPECT_EQ(v.debug, 4);
    EXPECT_FALSE(rs[0].flags & RES_CHANGED);   // integer changes do not mark it
    // Quotes keep the blanks inside one item; without them a blank separates commands, as in the
    // string with two DEBUG_LEVEL items above.
    EXPECT_EQ(al_updreses_by_comstring("TITLE='a b c'", rs), 0);
    EXPECT_STREQ(v.arr, "a b c");
    EXPECT_EQ(al_updreses_by_comstring("TITLE=Yes", rs), 0);   // texts keep their words
    EXPECT_STREQ(v.arr, "Yes");
    EXPECT_EQ(al_updreses_by_comstring("DEBUG_LEVEL=yes", rs), 0);
    EXPECT_EQ(v.debug, 1);

    // The result tells two kinds of trouble apart. A well-formed item that is refused gives -1 and
    // a second message ending in "failed. (ignored)"; text that cannot be parsed as an item is
    // reported but leaves the result at 0.
    struct Bad {
        const char *command;
        const char *message;
        int result;
    };
    // In the fourth message the literal is split after \x31, the character '1', because a
    // hexadecimal escape takes in all hex digits that follow and would swallow the "23".
    const Bad bad[] = {
        {"FIXED=1", "WARNING: Resource 'FIXED' cannot be changed at run time (ignored)", -1},
        {"NOPE=1", "WARNING: Resource 'NOPE' was not found (ignored)", -1},
        {"TITLE+x", "WARNING: No bitwise operators possible for TITLE (ignored)", -1},
        {"123", "Command \"\x31" "23\" not correct. (ignored)", 0},
        {"TITLE=", "Command \"TITLE=\" not correct. (ignored)", 0},
    };
    for (const Bad &b : bad) {
        capture_begin();
        EXPECT_EQ(al_updreses_by_comstring(b.command, rs), b.result) << b.command;
        std::string err = capture_end();
        EXPECT_NE(err.find(b.message), std::string::npos) << b.command << "\n" << err;
        if (b.result < 0) {
            EXPECT_NE(err.find("failed. (ignored)"), std::string::npos) << err;
        }
    }
    // A change function that refuses fails the item.
    EXPECT_EQ(al_setres_mutfun("title", [] { return -1; }, rs), 0);
    capture_begin();
    EXPECT_EQ(al_updreses_by_comstring("TITLE=zz", rs), -1);
    EXPECT_NE(capture_end().find("Command \"TITLE=zz\" failed. (ignored)"), std::string::npos);
    capture_begin();
    EXPECT_EQ(al_setres_mutfun("missing", nullptr, rs), -1);
    EXPECT_EQ(capture_end(), "vshell: Resource 'missing' not found\n");
}

// A resource without a variable (and no set function) cannot take a command:
// the item fails instead of writing through a null address.
TEST_F(ResourceTest, CommandOnResourceWithoutVariableFails)
{
    ResourceDescriptor rs[] = {
        {.name = "novar", .flags = RES_INT | RES_OCTAL | RES_ENV},
        {.name = "novar_dec", .flags = RES_INT | RES_ENV},
        {},
    };
    // Permitting changes succeeds even without a variable; the refusal comes when a command is
    // carried out.
    EXPECT_EQ(al_setres_mutfun("novar", nullptr, rs), 0);
    EXPECT_EQ(al_setres_mutfun("novar_dec", nullptr, rs), 0);
    // The commands take different paths: a bit change on an octal resource at its default, which
    // starts from 0; a plain assignment; and a bit change on a decimal one, which needs the
    // current value of a variable that does not exist.
    for (const char *command : {"NOVAR+4", "NOVAR=1", "NOVAR_DEC-1"}) {
        capture_begin();
        EXPECT_EQ(al_updreses_by_comstring(command, rs), -1) << command;
        EXPECT_NE(capture_end().find("failed. (ignored)"), std::string::npos) << command;
    }
}

TEST_F(ResourceTest, TraceBitShowsSettings)
{
    // DEBUG_LEVEL is the program's own variable here, not the one in the environment. Bit 0x800
    // turns on the line expected below. The old value is put back because other tests compare
    // standard error exactly and would see the extra line.
    int32_t saved = DEBUG_LEVEL;
    DEBUG_LEVEL = 0x800;
    int32_t x = 0;
    ResourceDescriptor d = {.name = "traced", .address = &x, .flags = RES_INT};
    capture_begin();
    al_setres(&d, "4", 1);
    DEBUG_LEVEL = saved;
    EXPECT_EQ(capture_end(), "Setting resource 'traced' to '4'\n");
}

TEST(ResourceClass, CvtClassName)
{
    char out[32];
    // Letters become lower case and the separators '.' and '*' are dropped, so "VShell.x*" turns
    // into "vshellx".
    EXPECT_STREQ(cvt_class_name(out, "VShell.x*"), "vshellx");
    EXPECT_STREQ(cvt_class_name(out, ""), "");
}

// ------------------------------------------------ registration (in children)

TEST_F(ResourceTest, RegisteredArraysTakeDefaultsFilesThenEnvironment)
{
    // The variables and the array are static because registration lasts beyond the call: later
    // loads and lookups by name still read and write through these addresses.
    in_child([] {
        static int32_t port = 0, level = 0;
        static char name[16] = "";
        static char *text = nullptr;
        static ResourceDescriptor rs[] = {
            {.name = "port", .address = &port, .flags = RES_INT, .default_text = "10"},
            {.name = "level", .address = &level, .flags = RES_INT | RES_ENV, .default_text = "1",
             .env_name = "RES_LEVEL"},
            {.name = "name", .address = name, .flags = RES_ARRAY, .size = sizeof name,
             .default_text = "dflt"},
            {.name = "text", .address = &text, .flags = RES_STRING},
            {},
        };
        // Registration applies the defaults at once, so port is 10 before any file has been read.
        EXPECT_EQ(al_add_resources(rs), 0);
        EXPECT_EQ(port, 10);
        EXPECT_STREQ(name, "dflt");
        EXPECT_EQ(al_add_resources(rs), 0);   // already registered: left alone

        root->write("lib/defaults/all", "port: 20\nlevel: 2\nname: from_all\nextra: 1\n");
        root->write("lib/defaults/vshell", "port: 30\nlevel: 3\nvshell.later: x\n");
        // All four lines count, "extra" included: al_loadres keeps a name that no array declares,
        // whereas al_load_specified_res with an array ignores it.
        EXPECT_EQ(al_loadres(("@" + root->path("lib/defaults/all")).c_str()), 4);
        // Set between the two loads on purpose. The environment is consulted at each setting, so
        // "level: 3" from the second file ends up as 99.
        setenv("RES_LEVEL", "99", 1);
        EXPECT_EQ(al_loadres(("@" + root->path("lib/defaults/vshell")).c_str()), 3);
        EXPECT_EQ(port, 30);     // the program's file after the installation's
        EXPECT_EQ(level, 99);    // the environment over both files
        EXPECT_STREQ(name, "from_all");

        char out[64];
        // The text is copied into the caller's buffer, which must be large enough since no size is
        // passed. The result is 1 for a known name and -1 for an unknown one.
        EXPECT_EQ(al_getres_by_name("port", out), 1);
        EXPECT_STREQ(out, "30");
        EXPECT_EQ(al_getres_by_name("name", out), 1);
        EXPECT_STREQ(out, "from_all");
        EXPECT_EQ(al_getres_by_name("text", out), 1);   // never set: empty
        EXPECT_STREQ(out, "");
        // Names no array declares are kept as undefined resources.
        EXPECT_EQ(al_getres_by_name("extra", out), 1);
        EXPECT_STREQ(out, "1");
        EXPECT_EQ(al_getres_by_name("later", out), 1);
        EXPECT_STREQ(out, "x");
        EXPECT_EQ(al_getres_by_name("nothing", out), -1);
        // Outside al_loadres unknown names are refused.
        EXPECT_EQ(al_setres_by_name("newname", "1", 1), -1);
        EXPECT_EQ(al_setres_by_name("port", "31", 1), 0);
        EXPECT_EQ(port, 31);
    });
}

TEST_F(ResourceTest, UndefinedTableGrowsAndKeepsItsEntries)
{
    in_child([] {
        std::string body;
        for (int i = 0; i < 100; ++i)
            body += "u" + std::to_string(i) + ": v" + std::to_string(i) + "\n";
        root->write("lib/defaults/many", body);
        EXPECT_EQ(al_loadres("lib/defaults/many"), 100);
        char out[32];
        // The entries are read back only after all 100 have been added, so one lost or mixed up
        // while the table grew would show here.
        for (int i = 0; i < 100; ++i) {
            ASSERT_EQ(al_getres_by_name(("u" + std::to_string(i)).c_str(), out), 1) << i;
            EXPECT_EQ(std::string(out), "v" + std::to_string(i));
        }
        // Setting one again replaces its value, not its entry.
        root->write("lib/defaults/again", "u5: five\n");
        // Loading u5 again must change the value that the lookup finds; an added second entry
        // would leave "v5" in front of it.
        EXPECT_EQ(al_loadres("lib/defaults/again"), 1);
        EXPECT_EQ(al_getres_by_name("u5", out), 1);
        EXPECT_STREQ(out, "five");
    });
}

TEST_F(ResourceTest, SixthArrayIsRefusedAndTheFiveKeepWorking)
{
    in_child([] {
        // Everything is static because the registered descriptors point to the names and values.
        // Each row has two elements: one resource and the empty terminator that ends the array.
        static int32_t vals[6];
        static ResourceDescriptor arrays[6][2];
        static char names[6][8];
        for (int i = 0; i < 6; ++i) {
            std::snprintf(names[i], sizeof names[i], "a%d", i);
            arrays[i][0] = {.name = names[i], .address = &vals[i], .flags = RES_INT,
                            .default_text = "7"};
            arrays[i][1] = {};
        }
        for (int i = 0; i < 5; ++i)
            EXPECT_EQ(al_add_resources(arrays[i]), 0);
        ::testing::internal::CaptureStderr();
        EXPECT_EQ(al_add_resources(arrays[5]), -1);
        EXPECT_EQ(::testing::internal::GetCapturedStderr(),
                  "vshell: Can't add more resources. Limit is 5 arrays\n");
        // The refused array is not touched at all: its default 7 was not stored, and the name a5
        // is unknown at the end of the test.
        EXPECT_EQ(vals[5], 0);
        for (int i = 0; i < 5; ++i) {
            EXPECT_EQ(vals[i], 7);
            EXPECT_EQ(al_setres_by_name(names[i], "8", 1), 0);
            EXPECT_EQ(vals[i], 8);
        }
        EXPECT_EQ(al_setres_by_name("a5", "8", 1), -1);
    });
}

TEST_F(ResourceTest, ReservedSlotsAndDump)
{
    in_child([] {
        static int32_t a = 0, b = 0, c = 0;
        // The entry flagged RES_RESERVED is a free place that al_addres_reserved can fill later.
        // With one such entry, this array can take one more resource.
        static ResourceDescriptor rs[] = {
            {.name = "alpha", .address = &a, .flags = RES_INT, .default_text = "1"},
            {.name = "-", .flags = RES_RESERVED},
            {},
        };
        EXPECT_EQ(al_add_resources(rs), 0);
        ResourceDescriptor beta = {.name = "beta", .address = &b, .flags = RES_INT,
                                   .default_text = "2"};
        ResourceDescriptor gamma = {.name = "gamma", .address = &c, .flags = RES_INT};
        ResourceDescriptor again = {.name = "alpha", .address = &c, .flags = RES_INT};
        ::testing::internal::CaptureStderr();
        // The order of the three calls matters. "alpha" exists, so it is only warned about and
        // uses up no place; "beta" takes the single reserved entry; "gamma" then finds none left
        // and gets -1.
        EXPECT_EQ(al_addres_reserved(&again, nullptr), 0);
        EXPECT_EQ(al_addres_reserved(&beta, nullptr), 0);
        EXPECT_EQ(al_addres_reserved(&gamma, rs), -1);
        std::string err = ::testing::internal::GetCapturedStderr();
        EXPECT_NE(err.find("Resource 'alpha' already exists (ignored)"), std::string::npos) << err;
        EXPECT_NE(err.find("Resource 'gamma' could not be added (no reserved entries available)"),
                  std::string::npos)
            << err;
        EXPECT_EQ(b, 0);   // the default is not applied
        // The new entry behaves like a declared one from here on: it is found by name and writes
        // to b.
        EXPECT_EQ(al_setres_by_name("beta", "5", 1), 0);
        EXPECT_EQ(b, 5);

        ::testing::internal::CaptureStderr();
        al_dump_res();
        // The dump shows the default texts, not the current values: beta is listed as 2 although b
        // was just set to 5.
        EXPECT_EQ(::testing::internal::GetCapturedStderr(),
                  "vshell.alpha                 : 1\n"
                  "vshell.beta                  : 2\n");
    });
}

}  // namespace
