// Options: every kind, the library's "set", the errors with their messages,
// -v/-V printing the version block, and the argument-list splitters.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "lib/al_1/args.h"
#include "lib/al_1/base.h"
#include "lib/al_1/log.h"
#include "tests/support/vse_root.h"

namespace {

// A command line that parse_arguments can write through (it keeps pointers).
class Argv {
public:
    // The pointers are taken in a second loop, once store_ has stopped growing. Growth moves the
    // strings, and a short string keeps its characters inside the object, so pointers taken
    // earlier would dangle. For the same reason an Argv must not be copied: the copy's ptrs_ would
    // still point into the original.
    Argv(std::initializer_list<const char *> words)
    {
        for (const char *w : words)
            store_.emplace_back(w);
        for (std::string &s : store_)
            ptrs_.push_back(s.data());
        ptrs_.push_back(nullptr);
    }
    // The closing null is not counted, as with the argc of main.
    int argc() const { return static_cast<int>(ptrs_.size()) - 1; }
    char **argv() { return ptrs_.data(); }

private:
    std::vector<std::string> store_;
    std::vector<char *> ptrs_;
};

// The test program is named once, logging to standard error only, as a
// program does before it parses its options.
class ArgsTest : public ::testing::Test {
protected:
    // A pointer, not a static: children that end through exit() must not
    // remove the parent's root.
    static inline vse_test::VseRoot *root = nullptr;
    static void SetUpTestSuite()
    {
        root = new vse_test::VseRoot;
        log_set_progname("argtest", LOG_DEST_STDERR);
    }
    static void TearDownTestSuite()
    {
        delete root;
        root = nullptr;
    }
    // Returns what parse_arguments returns: the index of the first argument it did not take, or -1
    // after an error. The messages go to `err`, which is overwritten on each call.
    int parse(Argv &a, const ArgumentOption *table, std::string *err)
    {
        ::testing::internal::CaptureStderr();
        int rc = parse_arguments(a.argc(), a.argv(), table);
        *err = ::testing::internal::GetCapturedStderr();
        return rc;
    }
};

// buf takes seven characters and the final null. flags starts at 1, so a flag option that assigned
// its bit instead of adding it would show.
struct Targets {
    char c = 0;
    int16_t s = 0;
    uint16_t us = 0;
    int32_t i = 0;
    uint32_t ui = 0;
    int32_t l = 0;
    uint32_t ul = 0;
    char buf[8] = "";
    char *ptr = nullptr;
    int32_t flags = 1;
};

Targets t;
std::string called_with;
int called = 0;
void on_call() { ++called; }
void on_value(const char *v) { called_with = v; }

// What .value means depends on the kind: the buffer size for ARG_STRING, the bits to set for
// ARG_FLAG. The "nosize" row has size 0 to provoke the program error, and kind 99 matches none of
// the named kinds. The row with a null name ends the table.
const ArgumentOption table[] = {
    {.name = "c", .kind = ARG_CHAR, .target = &t.c, .value = 0},
    {.name = "s", .kind = ARG_SHORT, .target = &t.s, .value = 0},
    {.name = "us", .kind = ARG_USHORT, .target = &t.us, .value = 0},
    {.name = "i", .kind = ARG_INT, .target = &t.i, .value = 0},
    {.name = "ui", .kind = ARG_UINT, .target = &t.ui, .value = 0},
    {.name = "l", .kind = ARG_LONG, .target = &t.l, .value = 0},
    {.name = "ul", .kind = ARG_ULONG, .target = &t.ul, .value = 0},
    {.name = "b", .kind = ARG_STRING, .target = t.buf, .value = sizeof t.buf},
    {.name = "nosize", .kind = ARG_STRING, .target = t.buf, .value = 0},
    {.name = "p", .kind = ARG_POINTER, .target = &t.ptr, .value = 0},
    {.name = "f", .kind = ARG_FLAG, .target = &t.flags, .value = 0x10},
    {.name = "g", .kind = ARG_FLAG, .target = &t.flags, .value = 0x4},
    {.name = "call", .kind = ARG_FUNCTION, .target = reinterpret_cast<void *>(&on_call), .value = 0},
    {.name = "with", .kind = ARG_FUNCTION_ARG, .target = reinterpret_cast<void *>(&on_value), .value = 0},
    {.name = "other", .kind = 99, .target = nullptr, .value = 0},
    {.name = nullptr, .kind = 0, .target = nullptr, .value = 0},
};

TEST_F(ArgsTest, EveryKindStoresItsValue)
{
    t = Targets{};
    called = 0;
    // "operand" is at index 26, and parsing stops there, so the "-i 1" behind it must not replace
    // -70000. For "-other" to lead to that index, an option of unknown kind has to take the
    // argument after it without a message.
    Argv a{"prog", "-c", "xyz", "-s", "-12", "-us", "0x10", "-i", "-70000", "-ui", "010",
           "-l", "-5", "-ul", "4000000000", "-b", "1234567", "-p", "text", "-f", "-g",
           "-call", "-with", "w", "-other", "ignored", "operand", "-i", "1"};
    std::string err;
    EXPECT_EQ(parse(a, table, &err), 26);
    EXPECT_EQ(err, "");
    EXPECT_EQ(t.c, 'x');
    EXPECT_EQ(t.s, -12);
    EXPECT_EQ(t.us, 16);
    EXPECT_EQ(t.i, -70000);
    EXPECT_EQ(t.ui, 8u);   // a leading 0 is octal
    EXPECT_EQ(t.l, -5);
    EXPECT_EQ(t.ul, 4000000000u);
    EXPECT_STREQ(t.buf, "1234567");
    EXPECT_STREQ(t.ptr, "text");
    EXPECT_EQ(a.argv()[18], t.ptr);   // the argument text itself
    // The bits add up: 1, 0x10 and 0x4 give 0x15.
    EXPECT_EQ(t.flags, 1 | 0x10 | 0x4);
    EXPECT_EQ(called, 1);
    EXPECT_EQ(called_with, "w");
}

struct ErrorCase {
    std::vector<const char *> words;
    const char *message;   // what follows "argtest: "
};

TEST_F(ArgsTest, ErrorsGiveTheirMessageAndMinusOne)
{
    // Numbers are converted as far as they go and the message quotes the rest: "12ab" leaves "ab",
    // and "0x1g" is read as hexadecimal and leaves "g". "12345678" is one character too long,
    // because the eighth byte of buf is needed for the final null.
    const ErrorCase cases[] = {
        {{"-zz"}, "Unknown argument: -zz"},
        {{"-"}, "Unknown argument: -"},
        {{"-i"}, "Argument expected after '-i'"},
        {{"-ui", "-5"}, "Argument expected after '-ui'"},   // unsigned kinds refuse a '-'
        {{"-b", "-x"}, "Argument expected after '-b'"},
        {{"-i", "12ab"}, "Can't convert 'ab' part of value after argument '-i'"},
        {{"-i", "0x1g"}, "Can't convert 'g' part of value after argument '-i'"},
        {{"-b", "12345678"}, "Value after argument '-b' longer than 7 characters"},
        {{"-nosize", "x"}, "Program error: no buffer size for argument '-nosize'"},
        {{"-set", "NOEQUALS"}, "'NOEQUALS': VAR=VALUE expected"},
        {{"-set", "ARGS_Q='open", "still"}, "Quoted argument not terminated properly: ARGS_Q='open"},
    };
    for (const ErrorCase &c : cases) {
        // Built by hand because Argv takes an initializer list, which a vector cannot supply. The
        // order is the same: all strings first, then the pointers into them.
        std::vector<std::string> words{"prog"};
        for (const char *w : c.words)
            words.emplace_back(w);
        std::vector<char *> ptrs;
        for (std::string &w : words)
            ptrs.push_back(w.data());
        ptrs.push_back(nullptr);
        ::testing::internal::CaptureStderr();
        int rc = parse_arguments(static_cast<int>(words.size()), ptrs.data(), table);
        std::string err = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(rc, -1) << c.message;
        EXPECT_EQ(err, std::string("argtest: ") + c.message + "\n");
    }
    // A quoted text that is never closed must not reach the environment, not even in part.
    EXPECT_EQ(std::getenv("ARGS_Q"), nullptr);
}

TEST_F(ArgsTest, BufferIsUntouchedByATooLongValue)
{
    // The length has to be checked before anything is copied; a copy cut to size would overwrite
    // "keep".
    std::strcpy(t.buf, "keep");
    Argv a{"prog", "-b", "far-too-long-a-value"};
    std::string err;
    EXPECT_EQ(parse(a, table, &err), -1);
    EXPECT_STREQ(t.buf, "keep");
}

TEST_F(ArgsTest, KindFourTakesNegativeHexAndStopsAtDoubleDash)
{
    t = Targets{};
    Argv a{"prog", "-i", "0x1F", "-s", "-7", "--", "-i", "5"};
    std::string err;
    // Index 5 is "--" itself, so a caller has to step over it. The "-i 5" behind it is not parsed,
    // and t.i keeps 31 from 0x1F.
    EXPECT_EQ(parse(a, table, &err), 5);   // "--" is not consumed
    EXPECT_EQ(t.i, 31);
    EXPECT_EQ(t.s, -7);
}

TEST_F(ArgsTest, SetPutsQuotedTextOverSeveralArguments)
{
    // Static: an unquoted value is put into the environment as the argument
    // text itself, which must outlive the test.
    static Argv a{"prog", "-set", "ARGS_A='x", "y", "z'", "-set", "ARGS_B=plain", "-set",
           "ARGS_C=\"one two\"", "rest"};
    std::string err;
    // Index 9 is "rest". The first value runs over indexes 2 to 4: its pieces are joined with one
    // blank each and the quotes are removed, giving "x y z".
    EXPECT_EQ(parse(a, table, &err), 9);
    EXPECT_EQ(err, "");
    EXPECT_STREQ(std::getenv("ARGS_A"), "x y z");
    EXPECT_STREQ(std::getenv("ARGS_B"), "plain");
    EXPECT_STREQ(std::getenv("ARGS_C"), "one two");
}

// Runs `body` in a child process with standard error captured.
struct Child {
    // Stays -1 when no pipe could be made, which no exit status can equal.
    int status = -1;
    std::string err;
};

// The body's return value becomes the exit status, unless the body ends the process itself, as the
// version options do.
template <class F> Child run_child(F body)
{
    int fds[2];
    if (pipe(fds) != 0)
        return {};
    // Text still buffered at the fork would exist in both processes and could be written twice.
    fflush(stderr);
    pid_t pid = fork();
    if (pid == 0) {
        dup2(fds[1], 2);
        close(fds[0]);
        // After dup2 descriptor 2 is the child's writing end, so both original descriptors can go.
        close(fds[1]);
        int rc = body();
        fflush(stderr);
        // _exit skips the exit handlers and static destructors that the child inherited from the
        // test program. The flush before it is needed because _exit does not flush stdio buffers.
        _exit(rc);
    }
    // The parent must give up its own writing end, or the read loop below would never see the end
    // of the pipe.
    close(fds[1]);
    Child c;
    char buf[4096];
    ssize_t n;
    // Reading comes before waitpid: a child that filled the pipe would block on its write while
    // the parent waited for it to end.
    while ((n = read(fds[0], buf, sizeof buf)) > 0)
        c.err.append(buf, static_cast<size_t>(n));
    close(fds[0]);
    int ws = 0;
    waitpid(pid, &ws, 0);
    // A child killed by a signal gives 128 plus the signal number, for example 134 for signal 6,
    // so it cannot pass for status 0, 1 or 3.
    c.status = WIFEXITED(ws) ? WEXITSTATUS(ws) : 128 + WTERMSIG(ws);
    return c;
}

// A program's own option table: -v and -V print the version block and end
// the program with status 0.
void show_version() { print_version(1); }
// Here .value is 1 on the function options, where `table` has 0. With 1 the program ends with
// status 0 after the function has been called; with 0 parsing goes on to the next argument.
const ArgumentOption program_table[] = {
    {.name = "v", .kind = ARG_FUNCTION, .target = reinterpret_cast<void *>(&show_version), .value = 1},
    {.name = "V", .kind = ARG_FUNCTION, .target = reinterpret_cast<void *>(&show_version), .value = 1},
    {.name = "x", .kind = ARG_FUNCTION_ARG, .target = reinterpret_cast<void *>(&on_value), .value = 1},
    {.name = nullptr, .kind = 0, .target = nullptr, .value = 0},
};

// main of a small program: options, then status 3 when they were all taken,
// 1 (as programs do) after an option error.
int program_main(std::initializer_list<const char *> words)
{
    Argv a(words);
    if (parse_arguments(a.argc(), a.argv(), program_table) < 0)
        return 1;
    return 3;
}

TEST_F(ArgsTest, VersionOptionsPrintTheBlockAndExitZero)
{
    for (const char *option : {"-v", "-V"}) {
        // The unknown "-zz" is a marker: had parsing gone on past the version option, it would
        // give a message and status 1.
        Child c = run_child([&] { return program_main({"prog", option, "-zz"}); });
        EXPECT_EQ(c.status, 0) << option;
        EXPECT_NE(c.err.find(std::string(55, '-')), std::string::npos) << c.err;
        EXPECT_EQ(c.err.find("Unknown argument"), std::string::npos);   // ended before -zz
    }
    // on_value only stores its text and returns, so the status 0 here comes from the option's
    // .value and not from the function.
    Child c = run_child([&] { return program_main({"prog", "-x", "val", "-zz"}); });
    EXPECT_EQ(c.status, 0);
    // An operand alone ends nothing: program_main reaches its last line and returns 3.
    Child plain = run_child([&] { return program_main({"prog", "file"}); });
    EXPECT_EQ(plain.status, 3);
}

TEST_F(ArgsTest, UnknownOptionEndsTheProgramWithItsMessage)
{
    Child c = run_child([&] { return program_main({"prog", "-q"}); });
    EXPECT_EQ(c.status, 1);
    EXPECT_EQ(c.err, "argtest: Unknown argument: -q\n");
}

// ---------------------------------------------------------------- lists

std::vector<std::string> words(char **list)
{
    std::vector<std::string> out;
    for (char **p = list; p && *p; ++p)
        out.emplace_back(*p);
    return out;
}

using W = std::vector<std::string>;

TEST(ArgList, SplitStringGroupsQuotesAndCollapsesBlanks)
{
    // A list made by split_string belongs to the caller, so each one is destroyed before `l` is
    // used again.
    ArgList l = split_string("word  \"a b\"");
    EXPECT_EQ(words(l), (W{"word", "a b"}));
    destroy_arglist(l);
    l = split_string("word  \"a b\" ");
    EXPECT_EQ(words(l), (W{"word", "a b"}));   // a trailing blank adds none
    destroy_arglist(l);
    l = split_string("one two  three");
    EXPECT_EQ(words(l), (W{"one", "two", "three"}));
    destroy_arglist(l);
    // An empty pair of quotes counts as an element, unlike a run of blanks. The size is checked
    // first because words(l)[0] must exist.
    l = split_string("\"\" x");
    EXPECT_EQ(words(l).size(), 2u);
    EXPECT_EQ(words(l)[0], "");
    destroy_arglist(l);
    EXPECT_EQ(split_string(""), nullptr);
    EXPECT_EQ(split_string(nullptr), nullptr);
}

TEST(ArgList, FillArglistTrimsAroundSeparators)
{
    // One pointer more than the limit of 3 passed below, for the null that ends the list.
    char *array[4];
    char text[] = "anna : bert,  carl ";
    char buffer[64];
    EXPECT_EQ(fill_arglist(array, 3, buffer, sizeof buffer, text, ":;,", " \t", 0), array);
    EXPECT_EQ(words(array), (W{"anna", "bert", "carl"}));
    EXPECT_STREQ(text, "anna : bert,  carl ");   // the buffer got the split copy
    // Too many elements, too small a buffer, empty text.
    EXPECT_EQ(fill_arglist(array, 2, buffer, sizeof buffer, text, ":;,", " \t", 0), nullptr);
    // The text has 19 characters and needs 20 bytes with its null, so a buffer of 5 is refused.
    EXPECT_EQ(fill_arglist(array, 3, buffer, 5, text, ":;,", " \t", 0), nullptr);
    char empty[] = "";
    EXPECT_EQ(fill_arglist(array, 3, nullptr, 0, empty, ":", " ", 0), nullptr);
}

// With `collapse` set a run of separators counts as one. That drops the empty element after a
// trailing run, but not the one before a leading run.
struct SplitCase {
    const char *text;
    const char *separators;
    const char *trims;
    int collapse;
    W want;
};

TEST(ArgList, MakeArglistTable)
{
    const SplitCase cases[] = {
        {"a,,b", ",", "", 0, {"a", "", "b"}},            // two separators: an empty element
        {"a,b,", ",", "", 0, {"a", "b", ""}},            // a separator at the end
        {"a b ", " ", " ", 1, {"a", "b"}},               // collapse: no empty last element
        {"a b ", " ", " ", 0, {"a", "b", ""}},
        {" a", " ", " ", 1, {"", "a"}},                  // a leading run: an empty first one
        {"  x  y", " \t", " \t", 1, {"", "x", "y"}},
        {"in side, out ", ",", " ", 0, {"in side", "out"}},  // inner trimmed characters stay
        {"\"a,b\",c", ",", "", 0, {"\"a", "b\"", "c"}},  // no quote grouping here
    };
    for (const SplitCase &c : cases) {
        // The text is a constant here, so make_arglist cannot split it in place as modify_arglist
        // does; the list it returns is released with destroy_arglist.
        ArgList l = make_arglist(c.text, c.separators, c.trims, c.collapse);
        EXPECT_EQ(words(l), c.want) << c.text;
        destroy_arglist(l);
    }
    EXPECT_EQ(make_arglist("", ",", "", 0), nullptr);
}

TEST(ArgList, ModifyArglistSplitsInPlace)
{
    char text[] = "x;y";
    char *array[3];
    EXPECT_EQ(modify_arglist(array, 2, text, ";", "", 0), array);
    // The elements point into `text` itself, which must therefore be writable and live as long as
    // the array is used.
    EXPECT_EQ(array[0], text);
    EXPECT_EQ(words(array), (W{"x", "y"}));
}

TEST(ArgList, CountNel)
{
    // Starts at -1, which no length can equal, so a call that left it unset would show.
    int len = -1;
    EXPECT_EQ(count_nel("a,b,,c", ",", &len, 0), 4);
    EXPECT_EQ(len, 6);
    // Two runs of two blanks: collapsed, the trailing run adds nothing and 2 elements remain.
    // Uncollapsed, the four blanks separate 5 elements, three of them empty.
    EXPECT_EQ(count_nel("a  b  ", " ", &len, 1), 2);
    EXPECT_EQ(count_nel("a  b  ", " ", &len, 0), 5);
    // Empty text has no elements, although one might expect a single empty one from counting
    // separators plus one.
    EXPECT_EQ(count_nel("", " ", &len, 0), 0);
    EXPECT_EQ(len, 0);
}

// copy_to_arglist into an array of count_nel + 1 pointers: the elements and
// the final null fit, and the slot behind the array stays untouched; an
// empty text has no elements.
TEST(ArgList, CopyToArglistFitsCountNelPlusOne)
{
    struct Case {
        const char *text;
        W want;
    };
    const Case cases[] = {
        {"", {}},
        {"a", {"a"}},
        {"a:b", {"a", "b"}},
        {"a::b", {"a", "", "b"}},
        {" a : b ", {"a", "b"}},
        {":", {"", ""}},
        {"   ", {""}},
    };
    char guard_text[] = "guard";
    for (const Case &c : cases) {
        std::string copy = c.text;
        int length = 0;
        int n = count_nel(copy.c_str(), ":", &length, 0);
        // Every slot starts as the guard. For "a:b" n is 2 and there are four slots: two elements,
        // the null at index 2 and the guard at index 3, which must survive the call.
        std::vector<char *> array(static_cast<size_t>(n) + 2, guard_text);
        // The elements point into `copy`, so it has to live until they have been compared.
        copy_to_arglist(array.data(), copy.data(), ":", " ");
        EXPECT_EQ(array[static_cast<size_t>(n) + 1], guard_text) << '"' << c.text << '"';
        // The guard has been checked and now gives way to a null, which stops words() inside the
        // array even if the call wrote no null of its own.
        array[static_cast<size_t>(n) + 1] = nullptr;
        EXPECT_EQ(words(array.data()), c.want) << '"' << c.text << '"';
    }
}

TEST(ArgList, String2argvKeepsQuotes)
{
    // Blanks and tabs inside quotes do not split, and a double quote between single quotes is an
    // ordinary character. The quotes stay in the result, unlike with split_string.
    char text[] = "cmd  'a \"b' \"c d\"\tlast";
    char *argv[8];
    int count = 0;
    EXPECT_EQ(string2argv(text, 8, argv, &count), 0);
    ASSERT_EQ(count, 4);
    EXPECT_STREQ(argv[0], "cmd");
    EXPECT_STREQ(argv[1], "'a \"b'");
    EXPECT_STREQ(argv[2], "\"c d\"");
    EXPECT_STREQ(argv[3], "last");

    char many[] = "a b c";
    // Three words do not fit a limit of 2, and the result is -1 instead of a shortened list. A
    // quote left open, as in the next call, gives -1 as well.
    EXPECT_EQ(string2argv(many, 2, argv, &count), -1);
    char open[] = "a 'b c";
    EXPECT_EQ(string2argv(open, 8, argv, &count), -1);
}

}  // namespace
