// What the fuzz stages share: a fixed-seed mutator of byte strings, and the
// run of a real program under a time limit that tells a program that only
// loops (it still ends in order when asked to) from one that hangs, and
// finds what the sanitizers report on its standard error.
//
// The number of cases of a stage is its default unless VSE_FUZZ_CASES sets
// another (for longer runs by hand); the seeds are fixed and every failure
// names the case and its seed.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "tests/support/run_program.h"

namespace fuzz {

inline int cases(int default_count)
{
    const char *v = std::getenv("VSE_FUZZ_CASES");
    int n = v ? std::atoi(v) : 0;
    return n > 0 ? n : default_count;
}

// One mutation of `bytes` between `from` and `to` (end exclusive): a random
// byte, a flipped bit, a byte of the values that sit on edges, a 16-bit
// field on an edge, a cut, or a few of these at once.
inline std::string mutate(const std::string &bytes, size_t from, size_t to, uint32_t seed, std::string *what)
{
    std::mt19937 rng(seed);
    std::string b = bytes;
    if (to > b.size()) to = b.size();
    if (from >= to) return b;
    static const unsigned char edges[] = {0x00, 0x01, 0x02, 0x7F, 0x80, 0xFE, 0xFF};
    int rounds = rng() % 8 == 0 ? 2 + int(rng() % 3) : 1;
    *what = "";
    for (int r = 0; r < rounds; ++r) {
        size_t at = from + rng() % (to - from);
        switch (rng() % 6) {
        case 0:
            b[at] = char(rng() & 0xFF);
            *what += "byte " + std::to_string(at) + ";";
            break;
        case 1:
            b[at] = char(b[at] ^ (1 << (rng() % 8)));
            *what += "bit " + std::to_string(at) + ";";
            break;
        case 2:
        case 3:
            b[at] = char(edges[rng() % sizeof edges]);
            *what += "edge " + std::to_string(at) + ";";
            break;
        case 4:
            if (at + 1 < to) {
                uint16_t v = uint16_t(rng() % 2 ? 0xFFFF : rng() % 3);
                b[at] = char(v >> 8);
                b[at + 1] = char(v & 0xFF);
            }
            *what += "word " + std::to_string(at) + ";";
            break;
        default:
            if (r == 0 && rng() % 4 == 0) {
                b.resize(at);
                *what += "cut " + std::to_string(at) + ";";
                return b;
            }
            b[at] = char(b[at] + 1);
            *what += "plus " + std::to_string(at) + ";";
            break;
        }
    }
    return b;
}

// What a sanitizer or the C++ runtime writes when it finds a fault.
inline bool sanitizer_report(const std::string &err)
{
    for (const char *mark : {"Sanitizer", "runtime error:", "AddressSanitizer", "LeakSanitizer", "SUMMARY: "})
        if (err.find(mark) != std::string::npos) return true;
    return false;
}

struct Outcome {
    vse_test::ProgramResult result;
    bool looped = false;   // still running at the limit, ended in order when told to
    bool hung = false;     // did not end when told to
    bool signalled = false;
};

// Runs program with args under coreutils timeout: SIGTERM at `seconds`,
// SIGKILL ten seconds later.
inline Outcome run_limited(const std::string &program, const std::vector<std::string> &args, int seconds,
                           const std::string &input = "", const std::map<std::string, std::string> &env = {})
{
    std::vector<std::string> a = {"-s", "TERM", "-k", "10", std::to_string(seconds), program};
    a.insert(a.end(), args.begin(), args.end());
    Outcome o;
    o.result = vse_test::run_program("/usr/bin/timeout", a, input, env, seconds + 60);
    int s = o.result.status;
    o.looped = s == 124;
    o.hung = s == 137 || s == 128 + 9;
    o.signalled = !o.looped && !o.hung && s >= 128;
    return o;
}

}  // namespace fuzz
