// Quickened forms against the instructions one at a time, on whole 4GL
// programs: each generated program (longs, doubles and a string, a long
// array, loops counted up and down, conditions, calls by value with mixed
// kinds, reference arguments, string results, and an ending in a division
// by zero or an index out of range for some) is compiled by the real vic
// and run by the real vshell twice, with quickening off (VSE_QUICKEN=0) and
// on; the logs (messages and run-time errors) and exit statuses must be
// the same. The generator is seeded, so a failure names the seed and the
// program text. An expression that would pass the end of the evaluation
// stack stops the process in the fast loop as it does in the debugging one.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <regex>
#include <string>

#include "mir/mir/tests/vm_run.h"
#include "tests/programs/vic_fixture.h"

namespace {

// A small deterministic generator (the same programs on every machine).
class Gen {
public:
    explicit Gen(uint32_t seed) : state_(seed * 2654435761u + 1) {}
    uint32_t next()
    {
        state_ = state_ * 1664525u + 1013904223u;
        return state_ >> 8;
    }
    int below(int n) { return int(next() % uint32_t(n)); }
    template <size_t N> const char *pick(const char *const (&items)[N]) { return items[below(int(N))]; }

private:
    uint32_t state_;
};

const char *const kLongs[] = {"l1", "l2", "l3"};
const char *const kDoubles[] = {"d1", "d2"};
const char *const kOps[] = {"+", "-", "*", "+", "-"};
const char *const kCompare[] = {"<", "<=", ">", ">=", "=", "<>"};
const char *const kGrowths[] = {"\"x\"", "\"x\"", "r", "s"};

class ProgramWriter {
public:
    explicit ProgramWriter(uint32_t seed) : g_(seed) {}

    std::string program()
    {
        std::ostringstream o;
        o << "long l1, l2, l3, k, m, z, arr(5)\n"
             "double d1, d2\n"
             "string s(60), r(20)\n"
             "\n"
             "function long fl(long a, long b)\n{\n  long t\n  t = a * 3 - b\n  return(t)\n}\n"
             "function double fd(double a, long b)\n{\n  return(a / 2 + b)\n}\n"
             "function rf(reference long a, reference double b)\n{\n  a = a + 2\n  b = b * 1.5\n}\n"
             "function string fs(long a)\n{\n  string t(20)\n  t = \"n\"\n"
             "  if a > 10 then\n    t = t & \"big\"\n  else\n    t = t & \"small\"\n  endif\n"
             "  return(t)\n}\n"
             "\n"
             "function main()\n{\n";
        o << "  l1 = " << g_.below(20) << "\n  l2 = " << g_.below(20) + 1 << "\n  l3 = -"
          << g_.below(9) << "\n  d1 = " << g_.below(50) << ".5\n  d2 = 0.25\n  z = 0\n  s = \"\"\n";
        o << "  arr(1) = 1\n  arr(2) = 2\n  arr(3) = 3\n  arr(4) = 4\n  arr(5) = 5\n";
        int n = 6 + g_.below(8);
        for (int i = 0; i < n; ++i) statement(o, "  ", 0);
        o << "  vsh.mesg$(l1)\n  vsh.mesg$(l2)\n  vsh.mesg$(l3)\n  vsh.mesg$(d1)\n"
             "  vsh.mesg$(d2)\n  vsh.mesg$(s)\n";
        switch (g_.below(4)) {
        case 0:
            o << "  l1 = l2 / z\n  vsh.mesg$(l1)\n";
            break;
        case 1:
            o << "  m = 6\n  l1 = arr(m)\n  vsh.mesg$(l1)\n";
            break;
        default:
            break;
        }
        o << "}\n";
        return o.str();
    }

private:
    Gen g_;

    std::string number()
    {
        switch (g_.below(6)) {
        case 0: return g_.pick(kLongs);
        case 1: return g_.pick(kDoubles);
        case 2: return std::to_string(g_.below(100));
        case 3: return "arr(" + std::to_string(1 + g_.below(5)) + ")";
        case 4: return std::string("fl(") + g_.pick(kLongs) + ", " + std::to_string(g_.below(9)) + ")";
        default: return std::string("fd(") + g_.pick(kDoubles) + ", " + g_.pick(kLongs) + ")";
        }
    }
    std::string expression()
    {
        std::string e = number();
        for (int i = g_.below(3); i > 0; --i) e += std::string(" ") + g_.pick(kOps) + " " + number();
        // Remainders and quotients by non-zero constants keep the numbers in
        // range; the deliberate faults come at the end.
        if (g_.below(4) == 0) e = "(" + e + ") / 7";
        return e;
    }
    std::string target() { return g_.below(3) ? g_.pick(kLongs) : g_.pick(kDoubles); }

    void statement(std::ostringstream &o, const std::string &in, int depth)
    {
        switch (g_.below(depth < 2 ? 9 : 6)) {
        case 0:
        case 1:
            o << in << target() << " = " << expression() << "\n";
            break;
        case 2:
            o << in << "rf(" << g_.pick(kLongs) << ", " << g_.pick(kDoubles) << ")\n";
            break;
        case 3:
            o << in << "r = fs(" << g_.pick(kLongs) << ")\n" << in << "vsh.mesg$(r)\n";
            break;
        case 4:
            o << in << "if " << g_.pick(kLongs) << " " << g_.pick(kCompare) << " " << number()
              << " then\n";
            statement(o, in + "  ", depth + 1);
            o << in << "else\n";
            statement(o, in + "  ", depth + 1);
            o << in << "endif\n";
            break;
        case 5:
            o << in << "vsh.mesg$(" << expression() << ")\n";
            break;
        case 6: {
            // A counted loop of longs, with the test at the top; the count
            // goes up or down.
            const char *c = depth == 0 ? "k" : "m";
            bool up = g_.below(2);
            int limit = 1 + g_.below(40);
            o << in << c << " = " << (up ? 0 : limit) << "\n"
              << in << "while " << c << (up ? " < " : " > ") << (up ? limit : 0) << "\n";
            int body = 1 + g_.below(3);
            for (int i = 0; i < body; ++i) statement(o, in + "  ", depth + 1);
            o << in << "  " << c << " = " << c << (up ? " + 1" : " - 1") << "\n" << in << "endwhile\n";
            break;
        }
        case 7:
            o << in << "for " << (depth == 0 ? "k" : "m") << " = 1 to " << 1 + g_.below(5) << "\n";
            statement(o, in + "  ", depth + 1);
            // The string grows by a letter, by another string or by itself
            // (up to its size).
            o << in << "  s = s & " << g_.pick(kGrowths) << "\n"
              << in << "endfor\n";
            break;
        default:
            o << in << "arr(" << 1 + g_.below(5) << ") = " << expression() << "\n";
            break;
        }
    }
};

struct VmRun {
    int status;
    std::string messages, log;
};

VmRun run_with(vic_test::VicRoot &v, const std::string &name, const char *quicken)
{
    setenv("VSE_QUICKEN", quicken, 1);
    VmRun out;
    auto r = v.vshell(name, &out.messages, &out.log);
    unsetenv("VSE_QUICKEN");
    out.status = r.status;
    return out;
}

}  // namespace

TEST(InterpDifferential, GeneratedProgramsLogTheSameWithAndWithoutQuickening)
{
    vic_test::VicRoot v;
    ASSERT_TRUE(v.includes_ok);
    int faults = 0;
    for (uint32_t seed = 1; seed <= 24; ++seed) {
        std::string name = "g" + std::to_string(seed);
        std::string text = ProgramWriter(seed).program();
        v.source(name + ".4gl", text);
        auto c = v.vic({"-o", name, name + ".4gl"});
        ASSERT_EQ(c.status, 0) << "seed " << seed << ": vic:\n" << c.err << c.out << "\n" << text;
        VmRun off = run_with(v, name, "0");
        VmRun on = run_with(v, name, "1");
        EXPECT_EQ(on.status, off.status) << "seed " << seed << "\n" << text;
        EXPECT_EQ(on.log, off.log) << "seed " << seed << "\n" << text;
        EXPECT_FALSE(off.messages.empty()) << "seed " << seed << ": nothing logged\n" << off.log;
        if (off.log.find("FATAL ERROR") != std::string::npos) ++faults;
    }
    // The generator's endings: some programs end in a run-time error.
    EXPECT_GT(faults, 0);
}

// Calls nested as deep as the calls' reserve allows, then one expression
// of some 400 entries: more than the reserve left above the last call. The
// fast loop (with quickening off and on) stops the process before an
// instruction would start beyond the stack's end, with the debugging
// interpreter's report at the same depth; nothing after it runs and the VM
// ends normally.
std::string deep_program()
{
    const int args = 110, levels = 33;   // 3630 entries: within the 4000 less the reserve of 300
    std::string params, values;
    for (int i = 0; i < args; ++i) {
        params += (i ? ", long a" : "long a") + std::to_string(i);
        values += i ? ", v" : "v";
    }
    std::string many;
    for (int i = 0; i < 200; ++i) many += ", v";
    std::string text = "long v\n";
    for (int k = 1; k <= levels; ++k) {
        text += "function long f" + std::to_string(k) + "(" + params + ")\n{\n";
        if (k < levels) text += "  return(f" + std::to_string(k + 1) + "(" + values + "))\n";
        else text += "  vsh.mesg$(sprintf$(\"%s\"" + many + ", sprintf$(\"%d\"" + many + ")))\n  return(1)\n";
        text += "}\n";
    }
    return text + "function main()\n{\n  v = 1\n  vsh.mesg$(\"before\")\n  v = f1(" + values +
           ")\n  vsh.mesg$(\"after\")\n}\n";
}

TEST(InterpDifferential, AnExpressionPastTheStackEndStopsTheProcessInBothLoops)
{
    vm_run::Vm vm;
    std::string error;
    ASSERT_TRUE(vm.compile("deep", deep_program(), &error)) << error;
    static const std::regex overflow(R"(FATAL ERROR: (\d+): Symbol stack overflow (\d+)\n)");
    std::string depths[3];
    const struct {
        const char *quicken;
        bool debugging;
    } runs[] = {{"0", false}, {"1", false}, {"1", true}};
    for (int i = 0; i < 3; ++i) {
        std::vector<std::string> options;
        if (runs[i].debugging) options.push_back("-dbgcpu");
        auto r = vm.run("deep", {{"VSE_QUICKEN", runs[i].quicken}}, options, "deep" + std::to_string(i));
        std::smatch m;
        ASSERT_TRUE(std::regex_search(r.log, m, overflow)) << i << ": " << r.log.substr(0, 4000);
        depths[i] = m[2].str();
        EXPECT_EQ(r.messages, "before\n") << i;
        EXPECT_EQ(r.result.status, 4) << i << ": the overflow is a fatal error of the process\n" << r.result.err;
    }
    EXPECT_EQ(depths[0], "4000");
    EXPECT_EQ(depths[1], depths[0]);
    EXPECT_EQ(depths[2], depths[0]);
}
