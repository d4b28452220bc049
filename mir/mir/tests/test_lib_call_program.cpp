// Library calls as users make them: a library object and a calling program
// compiled with the real vic, run by the real vshell. The program loads the
// library, calls its functions by name, by number and from call texts, and
// logs what came back; -dbgfun's trace shows the message of every refused
// call text.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "tests/programs/vic_fixture.h"

namespace {

bool has(const std::string &text, const std::string &part) { return text.find(part) != std::string::npos; }

const char *const kLibrary = R"4gl(
dllusage
The library of the library-call tests.
enddllusage
function extern long add2(long a, long b)
{
  return(a + b)
}
function extern double dbl(double d)
{
  return(d * 2)
}
function extern string echo(string s(40))
{
  return(s & "!")
}
function extern set7(reference long x)
{
  x = 7
}
function extern long plus100(reference long v)
{
  v = v + 100
  return(v)
}
function extern long upper4(reference string s())
{
  s = "WXYZ"
  return(len(s))
}
function extern long zero()
{
  return(5)
}
function extern long first(long a)
{
  return(a)
}
function extern long needs3(long a, long b, long c)
{
  return(a + b + c)
}
function extern long otherh(long h)
{
  return(get_function(h, "add2"))
}
function extern long nestbad(long a)
{
  long r, st
  st = parse_and_exec_function("tlclib", "nofun(1)", r)
  return(st)
}
function extern long deep(long n)
{
  long r, st
  st = exec_dll_function("tlclib", "first", r, n + 1)
  return(r * 10 + st)
}
)4gl";

// One line per call: what the built-in gave, what the result variable
// holds, and for texts the call text handed back.
const char *const kProgram = R"4gl(
long h, h2, n, r, x, arr(5), st, ln, i
double d
string s(20, 2), txt(200), out(20), short(8), q(1), ctext(100)
function main()
{
  h = load_dll("tlclib")
  h2 = load_dll("tlclib")
  vsh.mesg$(sprintf$("load %d same %d", h > 0, h = h2))
  vsh.mesg$(sprintf$("load missing %d", load_dll("nosuch")))
  n = get_function(h, "ADD2")
  vsh.mesg$(sprintf$("number %d", n > 0))
  vsh.mesg$(sprintf$("number unknown %d", get_function(h, "nofun")))
  vsh.mesg$(sprintf$("number bad handle %d", get_function(h + 999, "add2")))
  st = exec_dll_function("tlclib", "otherh", r, h)
  vsh.mesg$(sprintf$("handle from another object %d %d", st, r))
  r = 0
  st = exec_function(h, n, r, 3, 4)
  vsh.mesg$(sprintf$("exec_function %d %d", st, r))
  vsh.mesg$(sprintf$("exec_function number 0 %d", exec_function(h, 0, r)))
  vsh.mesg$(sprintf$("exec_function bad handle %d", exec_function(h + 999, n, r)))
  st = exec_dll_function("tlclib", "ADD2", r, 10, 5)
  vsh.mesg$(sprintf$("exec_dll_function %d %d", st, r))
  vsh.mesg$(sprintf$("exec_dll_function unknown %d", exec_dll_function("tlclib", "nofun", r)))
  vsh.mesg$(sprintf$("exec_dll_function missing %d", exec_dll_function("nosuch", "add2", r)))
  x = 1
  st = exec_dll_function("tlclib", "set7", r, x)
  vsh.mesg$(sprintf$("by reference %d %d", st, x))
  r = 55
  st = exec_dll_function("tlclib", "set7", r, x)
  vsh.mesg$(sprintf$("no value keeps %d", r))
  st = exec_dll_function("tlclib", "zero")
  vsh.mesg$(sprintf$("two arguments %d", st))

  | Call texts.
  st = parse_and_exec_function("tlclib", "add2(1, -2)", r)
  vsh.mesg$(sprintf$("text add2 %d %d", st, r))
  st = parse_and_exec_function("tlclib", "dbl(-2.5)", d)
  vsh.mesg$(sprintf$("text dbl %d %.1f", st, d))
  x = 9
  st = parse_and_exec_function("tlclib", "add2(-x, 5)", r)
  vsh.mesg$(sprintf$("text minus name %d %d", st, r))
  for i = 1 to 5
    arr(i) = i * 10
  endfor
  st = parse_and_exec_function("tlclib", "plus100(arr(3))", r, txt)
  vsh.mesg$(sprintf$("text element %d %d %d [%s]", st, r, arr(3), strip$(txt)))
  s(1, 1) = "abcdefgh"
  st = parse_and_exec_function("tlclib", "upper4(s(2,1;4))", r)
  vsh.mesg$(sprintf$("text substring %d %d [%s]", st, r, strip$(s(1, 1))))
  q = chr$(34)
  ctext = "echo(" & q & "say " & q & q & "hi" & q & q & q & ")"
  st = parse_and_exec_function("tlclib", ctext, out, txt)
  vsh.mesg$(sprintf$("text quote %d [%s] [%s]", st, strip$(out), strip$(txt)))
  st = parse_and_exec_function("tlclib", "first(1", r)
  vsh.mesg$(sprintf$("text open %d %d", st, r))
  st = parse_and_exec_function("tlclib", "first(2,", r)
  vsh.mesg$(sprintf$("text comma %d %d", st, r))
  x = 3
  st = parse_and_exec_function("tlclib", "set7(x)", r, txt, ln)
  vsh.mesg$(sprintf$("text five %d %d [%s] %d", st, x, strip$(txt), ln))
  ln = 1
  st = parse_and_exec_function("tlclib", "add2(1000000, 2000000)", r, short, ln)
  vsh.mesg$(sprintf$("text bounded %d %d [%s] %d", st, r, short, ln))
  st = parse_and_exec_function("tlclib", "zero()")
  vsh.mesg$(sprintf$("text two %d", st))
  st = parse_and_exec_function("nosuch", "add2(1, 2)", r)
  vsh.mesg$(sprintf$("text missing %d", st))
  st = parse_and_exec_function("tlclib", "nofun(1)", r)
  vsh.mesg$(sprintf$("text unknown %d", st))
  st = parse_and_exec_function("tlclib", "deep(3)", r)
  vsh.mesg$(sprintf$("nested %d %d", st, r))
  vsh.mesg$("done")
}
)4gl";

// Call texts the walker refuses: each gives -3 and its message.
struct SyntaxCase {
  const char *text;
  const char *message;
};
const SyntaxCase kSyntax[] = {
    {"(1)", "General syntax error."},
    {"", "General syntax error."},
    {"first 1", "'(' not expected."},
    {"first()2", "Superfluous tokens."},
    {"first(1)2", "')' not expected, expected ','"},
    {"first(1 2)", "Unexpected token, expected ','"},
    {"first(+)", "Unexpected token, expected INT, REAL or STR."},
    {"first(nosuchvar)", "Symbol is unknown or inaccessible"},
    {"first(s(1 2))", "',' expected"},
    {"first(arr(-1))", "Subscript out of range"},
    {"first(arr(x))", "Subscript value expected"},
    {"first(arr(6))", "Subscript out of range"},
    {"first(arr(0))", "Subscript out of range"},
    {"first(s(1,1;x))", "Length value expected"},
    {"first(s(1,1;-1))", "Length value out of range"},
    {"first(arr(1;2))", "')' expected"},
};

class LibCallProgram : public ::testing::Test {
protected:
  vic_test::VicRoot v;

  // Callers compile in debug mode (-l): a call text's variable names are
  // found through the names such an object keeps.
  void compile(const std::string &object, const std::string &text, bool debug = false)
  {
    v.source(object + ".4gl", text);
    std::vector<std::string> args = {"-o", object, object + ".4gl"};
    if (debug) args.insert(args.begin(), "-l");
    auto c = v.vic(args);
    ASSERT_EQ(c.status, 0) << c.err << c.out;
  }
  // vshell with extra options; the program's lines in *messages.
  vse_test::ProgramResult run(const std::string &object, const std::vector<std::string> &options,
                              std::string *messages, std::string *log_text,
                              const std::map<std::string, std::string> &env = {})
  {
    std::string log = v.root.path("tmp/run.log");
    std::remove(log.c_str());
    std::vector<std::string> a = {"-c", "cd \"$1\" && shift && exec \"$@\"", "sh", v.root.path("src"),
                                  vse_test::bin_dir() + "/vshell", "-server", "-install", "-logfile", log,
                                  "-keeplog"};
    a.insert(a.end(), options.begin(), options.end());
    a.push_back(object);
    auto r = vse_test::run_program("/bin/sh", a, "", env, 120);
    *log_text = v.root.read("tmp/run.log");
    messages->clear();
    static const std::regex line(R"(^S:\d{7}:[^:]*:[^:]*:\(\d{5}\):(.*)$)");
    size_t start = 0;
    while (start < log_text->size()) {
      size_t end = log_text->find('\n', start);
      if (end == std::string::npos) end = log_text->size();
      std::string one = log_text->substr(start, end - start);
      std::smatch m;
      if (std::regex_match(one, m, line)) *messages += m[1].str() + "\n";
      start = end + 1;
    }
    return r;
  }
};

TEST_F(LibCallProgram, CallsByNameByNumberAndFromCallTexts)
{
  compile("tlclib", kLibrary);
  compile("tlcm0100m000", kProgram, true);
  std::string messages, log;
  auto r = run("tlcm0100m000", {"-dbgfun", "-tracelevel", "1"}, &messages, &log);
  EXPECT_EQ(r.status, 0) << r.err << log;
  for (const char *want : {
           "load 1 same 1\n", "load missing 0\n", "number 1\n", "number unknown 0\n",
           "number bad handle 0\n", "handle from another object 0 0\n", "exec_function 0 7\n", "exec_function number 0 -2\n",
           "exec_function bad handle -1\n", "exec_dll_function 0 15\n", "exec_dll_function unknown -2\n",
           "exec_dll_function missing -1\n", "by reference 0 7\n", "no value keeps 55\n",
           "two arguments 0\n",
           // a minus sign negates only the number right after it
           "text add2 0 -1\n", "text dbl 0 -5.0\n", "text minus name 0 14\n",
           "text element 0 130 130 [plus100(130)]\n",
           "text substring 0 4 [aWXYZfgh]\n",
           "text quote 0 [say \"hi\"!] [echo(\"say \"\"hi\"\"\")]\n",
           "text open 0 1\n", "text comma 0 2\n",
           "text five 0 7 [set7(7)] 7\n",
           // the call text stops at the variable's storage
           "text bounded 0 3000000 [add2(100] 8\n",
           "text two 0\n", "text missing -1\n", "text unknown -2\n", "nested 0 40\n", "done\n"})
    EXPECT_TRUE(has(messages, want)) << want << "messages:\n" << messages << "log:\n" << log;
}

TEST_F(LibCallProgram, EveryRefusedCallTextGivesItsMessage)
{
  compile("tlclib", kLibrary);
  std::string program = "long arr(5), x, r, st\nstring s(10, 2)\nfunction main()\n{\n  arr(1) = 1\n  s(1, 1) = \"a\"\n  x = 1\n";
  for (const SyntaxCase &c : kSyntax)
    program += std::string("  st = parse_and_exec_function(\"tlclib\", \"") + c.text +
               "\", r)\n  vsh.mesg$(sprintf$(\"st %d\", st))\n";
  program += "}\n";
  compile("tlcs0100m000", program, true);
  std::string messages, log;
  auto r = run("tlcs0100m000", {"-dbgfun", "-tracelevel", "1"}, &messages, &log);
  EXPECT_EQ(r.status, 0) << r.err << log;
  std::string want;
  for (size_t i = 0; i < sizeof kSyntax / sizeof kSyntax[0]; ++i) want += "st -3\n";
  EXPECT_EQ(messages, want) << log;
  size_t at = 0;
  for (const SyntaxCase &c : kSyntax) {
    std::string line = std::string("DLL ERROR: ") + c.message;
    size_t found = log.find(line, at);
    EXPECT_NE(found, std::string::npos) << c.text << " -> " << c.message << "\n" << log;
    if (found != std::string::npos) at = found + line.size();
  }
}

// vshell -server is the special server without a display: its first
// process serves library calls, and each outermost call's outcome is its
// reply (traced with -dbgfun and a trace level above 1).
TEST_F(LibCallProgram, TheServingProcessRepliesToEachOutermostCall)
{
  compile("tlclib", kLibrary);
  compile("tlcr0100m000", R"4gl(
long h, n, r, st
double d
string txt(100)
function main()
{
  st = parse_and_exec_function("tlclib", "add2(2, 5)", r, txt)
  vsh.mesg$("mark 1")
  st = exec_dll_function("tlclib", "zero")
  vsh.mesg$("mark 2")
  h = load_dll("tlclib")
  n = get_function(h, "add2")
  st = exec_function(h, n, r, 1, 1)
  vsh.mesg$("mark 3")
  st = parse_and_exec_function("tlclib", "dbl(1.5)", d)
  vsh.mesg$("mark 4")
  st = parse_and_exec_function("tlclib", "deep(3)", r)
  vsh.mesg$("mark 5")
  st = parse_and_exec_function("tlclib", "nestbad(1)", r)
  vsh.mesg$("mark 6")
  st = parse_and_exec_function("tlclib", "add2(1 1)", r)
  vsh.mesg$(sprintf$("done %d", st))
}
)4gl");
  std::string messages, log;
  auto r = run("tlcr0100m000", {"-dbgfun", "-tracelevel", "2"}, &messages, &log);
  EXPECT_EQ(r.status, 0) << r.err << log;
  // The replies in order, each before the program goes on.
  const char *const order[] = {
      "check_ORB_call() return[7] args[add2(2,5)]", "mark 1",
      "check_ORB_call() return[5] args[]", "mark 2",
      "check_ORB_call() return[2] args[]", "mark 3",
      "check_ORB_call() return[3.000000000000000e+00] args[]", "mark 4",
      "check_ORB_call() return[40] args[]", "mark 5",
      // a nested call that fails replies at once, the outer one when it returns
      "DLL ERROR: Function not found.", "check_ORB_call() return[-2] args[]", "mark 6",
      "DLL ERROR: Unexpected token, expected ','", "done -3"};
  size_t at = 0;
  for (const char *want : order) {
    size_t found = log.find(want, at);
    ASSERT_NE(found, std::string::npos) << want << "\n" << log;
    at = found + std::strlen(want);
  }
  // The call inside deep() is not a reply of its own.
  EXPECT_EQ(log.find("check_ORB_call() return[4]"), std::string::npos) << log;
  // Every call was counted and uncounted: the last one ran at nesting 1.
  EXPECT_TRUE(has(log, "dll_parse_and_exec_function() call nesting[1]")) << log;
}

// The caller's overload list: one element per library, appended; a load
// with flag 1 moves it to the head, searched first (-dbgfun's trace).
TEST_F(LibCallProgram, LoadsOrderTheOverloadList)
{
  compile("tlclib", kLibrary);
  compile("tlclib2", kLibrary);
  compile("tlco0100m000", R"4gl(
long a, b, c
function main()
{
  a = load_dll("tlclib")
  b = load_dll("tlclib2")
  c = load_dll("tlclib", 0)
  vsh.mesg$(sprintf$("same %d", a = c))
  c = load_dll("tlclib2", 1)
  vsh.mesg$(sprintf$("same %d", b = c))
}
)4gl");
  std::string messages, log;
  auto r = run("tlco0100m000", {"-dbgfun", "-tracelevel", "1"}, &messages, &log);
  EXPECT_EQ(r.status, 0) << r.err << log;
  EXPECT_EQ(messages, "same 1\nsame 1\n") << log;
  const char *const order[] = {
      "DLL    --------0 tlclib\n", "DLL    Load Dll tlclib refcount = 1\n",
      "DLL    --------0 tlclib\n", "DLL    --------0 tlclib2\n", "DLL    Load Dll tlclib2 refcount = 1\n",
      "DLL    --------0 tlclib2\n", "DLL    --------0 tlclib\n", "DLL    Load Dll tlclib refcount = 2\n",
      "DLL    --------1 tlclib2\n", "DLL    --------0 tlclib\n", "DLL    Load Dll tlclib2 refcount = 2\n"};
  size_t at = 0;
  for (const char *want : order) {
    size_t found = log.find(want, at);
    ASSERT_NE(found, std::string::npos) << want << "\n" << log;
    at = found + std::strlen(want);
  }
}

// By-name calls made again and again give what the first one gave, in one
// process and in a second process that loads the library anew after its
// object file was replaced by one whose functions lie elsewhere: the second
// process calls the new object's functions, and a function the new object
// no longer has is not found.
TEST_F(LibCallProgram, ByNameCallsFollowAReplacedLibrary)
{
  compile("tlcrlib", R"4gl(
function extern long pad1()
{
  return(0)
}
function extern long pad2()
{
  return(0)
}
function extern long which(long a)
{
  return(a + 200)
}
)4gl");
  ASSERT_EQ(std::rename(v.root.path("src/tlcrlib").c_str(), v.root.path("src/tlcrlib.v2").c_str()), 0);
  compile("tlcrlib", R"4gl(
function extern long which(long a)
{
  return(a + 100)
}
function extern long gone()
{
  return(7)
}
)4gl");
  compile("tlcs0100m000", R"4gl(
long r, st, i, sum
string lib(20), fun(20)
function main()
{
  lib = "tlcrlib"
  sum = 0
  for i = 1 to 50
    fun = "which"
    if i > 25 then
      fun = "WHICH"
    endif
    st = exec_dll_function(lib, fun, r, i)
    sum = sum + r + st
  endfor
  st = exec_dll_function(lib, "gone", r)
  vsh.mesg$(sprintf$("which %d %d gone %d %d", st, sum, st, r))
}
)4gl");
  compile("tlcr0100m000", R"4gl(
long who, st
string t(20)
function main()
{
  st = activate("tlcs0100m000")
  t = wait(who, 0)
  st = file.cp("tlcrlib.v2", "tlcrlib")
  vsh.mesg$(sprintf$("replaced %d", st))
  st = activate("tlcs0100m000")
  t = wait(who, 0)
}
)4gl");
  std::string messages, log;
  auto r = run("tlcr0100m000", {}, &messages, &log);
  EXPECT_EQ(r.status, 0) << r.err << log;
  // 1..50 plus 100 each is 6275, plus 200 each 11275; a function not found
  // leaves the result variable as it was
  EXPECT_EQ(messages, "which 0 6275 gone 0 7\nreplaced 1\nwhich -2 11275 gone -2 250\n") << log;
}

// Every by-name call counts as a load of its library, whether the call
// finds the library it found before or looks the name up again because
// another library joined the process in between (-dbgfun's trace of the
// loads before and after).
TEST_F(LibCallProgram, ByNameCallsCountAsLoads)
{
  compile("tlclib", kLibrary);
  compile("tlclib2", kLibrary);
  compile("tlcn0100m000", R"4gl(
long a, b, c, r, st, i, sum
string lib(20)
function main()
{
  lib = "tlclib"
  a = load_dll("tlclib")
  sum = 0
  for i = 1 to 4
    if i = 3 then
      c = load_dll("tlclib2")
    endif
    st = exec_dll_function(lib, "add2", r, i, 10)
    sum = sum + r + st
  endfor
  b = load_dll("tlclib")
  vsh.mesg$(sprintf$("sum %d same %d", sum, a = b))
}
)4gl");
  std::string messages, log;
  auto r = run("tlcn0100m000", {"-dbgfun", "-tracelevel", "1"}, &messages, &log);
  EXPECT_EQ(r.status, 0) << r.err << log;
  EXPECT_EQ(messages, "sum 50 same 1\n") << log;
  const char *const order[] = {"DLL    Load Dll tlclib refcount = 1\n", "DLL    Load Dll tlclib2 refcount = 1\n",
                               "DLL    Load Dll tlclib refcount = 6\n"};
  size_t at = 0;
  for (const char *want : order) {
    size_t found = log.find(want, at);
    ASSERT_NE(found, std::string::npos) << want << "\n" << log;
    at = found + std::strlen(want);
  }
}

// The quiet flag of load_dll: a library that cannot be loaded gives 0
// either way, but only the loud load says why.
TEST_F(LibCallProgram, AQuietLoadSaysNothing)
{
  compile("tlcq0100m000", R"4gl(
function main()
{
  vsh.mesg$(sprintf$("quiet %d", load_dll("tlcnone", 2)))
  vsh.mesg$("between")
  vsh.mesg$(sprintf$("loud %d", load_dll("tlcnone")))
}
)4gl");
  std::string messages, log;
  auto r = run("tlcq0100m000", {}, &messages, &log);
  EXPECT_EQ(r.status, 0) << r.err << log;
  EXPECT_EQ(messages, "quiet 0\nbetween\nloud 0\n") << log;
  size_t between = log.find("between");
  size_t reason = log.find("(tlcnone)");
  ASSERT_NE(reason, std::string::npos) << log;
  EXPECT_GT(reason, between) << "the quiet load said why\n" << log;
}

// Library calls that nest deeper than the address stack: the process ends
// with the overflow error, the VM goes on.
TEST_F(LibCallProgram, NestingBeyondTheAddressStackIsFatal)
{
  std::string library;
  constexpr int kLevels = 130;
  for (int k = 1; k <= kLevels; ++k)
    library += "function extern long f" + std::to_string(k) + "(long d)\n{\n  long r, st\n  st = exec_dll_function(\"tlcdeep\", \"f" +
               std::to_string(k + 1) + "\", r, d + 1)\n  return(r)\n}\n";
  library += "function extern long f" + std::to_string(kLevels + 1) + "(long d)\n{\n  return(d)\n}\n";
  compile("tlcdeep", library);
  compile("tlcd0100m000", R"4gl(
long r, st
function main()
{
  st = exec_dll_function("tlcdeep", "f120", r, 1)
  vsh.mesg$(sprintf$("shallow %d %d", st, r))
  st = exec_dll_function("tlcdeep", "f1", r, 1)
  vsh.mesg$(sprintf$("deep %d %d", st, r))
}
)4gl");
  std::string messages, log;
  run("tlcd0100m000", {}, &messages, &log, {{"MAX_A_STACK", "100"}});
  EXPECT_TRUE(has(messages, "shallow 0 12\n")) << messages << log;
  EXPECT_TRUE(has(log, "adres_stack overflow entries > 100")) << log;
  EXPECT_FALSE(has(messages, "deep ")) << messages;
}

}  // namespace
