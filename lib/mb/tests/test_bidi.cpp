// Bidirectional reordering: the cases of the published conformance file
// (BidiTest.txt of the Unicode data) made of the categories the default
// table holds, in a right-to-left paragraph, give the file's levels and
// order; the reduced algorithm's own cases (mirroring, digit runs,
// terminators at the start, escape sequences); the category table.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "lib/mb/zss_bidi.h"

namespace {

const char *const kBidiTest = "/usr/share/unicode/BidiTest.txt";

// One character of each category the cases may use.
const std::map<std::string, ZssWideChar> kSample = {
    {"L", 'a'}, {"R", 0x9B3021E0}, {"EN", '1'}, {"ES", '/'}, {"CS", ','}, {"WS", ' '}, {"ON", '!'},
};

std::string zss_of(const std::vector<ZssWideChar> &w) {
    std::string s;
    for (ZssWideChar c : w) {
        if (c < 256) s += char(c);
        else s += std::string{char(c >> 24), char(c >> 16), char(c >> 8), char(c)};
    }
    return s;
}

std::vector<int> numbers(const std::string &text) {
    std::istringstream in(text);
    std::vector<int> v;
    std::string word;
    while (in >> word) v.push_back(word == "x" ? -1 : std::stoi(word));
    return v;
}

TEST(Bidi, ConformanceCasesOfTheDefaultCategories) {
    std::ifstream in(kBidiTest);
    if (!in) GTEST_SKIP() << kBidiTest << " is not installed (Debian package unicode-data)";
    std::vector<int> levels, order;
    std::string line;
    int cases = 0, line_no = 0;
    while (std::getline(in, line)) {
        line_no++;
        if (line.empty() || line[0] == '#') continue;
        if (line.rfind("@Levels:", 0) == 0) {
            levels = numbers(line.substr(8));
            continue;
        }
        if (line.rfind("@Reorder:", 0) == 0) {
            order = numbers(line.substr(9));
            continue;
        }
        size_t semi = line.find(';');
        if (semi == std::string::npos) continue;
        if (!(std::stoi(line.substr(semi + 1)) & 4)) continue;   // right-to-left paragraphs only
        std::vector<ZssWideChar> text;
        std::istringstream classes(line.substr(0, semi));
        std::string cls;
        bool usable = true;
        while (classes >> cls) {
            auto it = kSample.find(cls);
            if (it == kSample.end()) {
                usable = false;
                break;
            }
            text.push_back(it->second);
        }
        if (!usable || text.empty()) continue;
        cases++;
        SCOPED_TRACE("line " + std::to_string(line_no) + ": " + line);
        text.push_back(0);
        uint8_t got[64];
        ASSERT_EQ(zss_bidi_levels(text.data(), int(text.size() - 1), got), int(text.size() - 1));
        for (size_t i = 0; i + 1 < text.size(); i++) ASSERT_EQ(int(got[i]), levels[i]) << "character " << i;
        std::vector<ZssWideChar> shown;
        for (int k : order) shown.push_back(text[size_t(k)]);
        std::string src = zss_of(std::vector<ZssWideChar>(text.begin(), text.end() - 1));
        std::vector<char> dst(src.size() + 1);
        ZSSbidi_reverse_zssmbs(dst.data(), src.c_str(), int(src.size()));
        ASSERT_EQ(std::string(dst.data()), zss_of(shown));
    }
    EXPECT_GT(cases, 1000);
}

// Cases of the reduced algorithm itself; R is the four-byte right-to-left
// character 0x9B3021E0 and its neighbours.
TEST(Bidi, ReorderingCases) {
    const std::string r1 = "\x9b\x30\x21\xe0", r2 = "\x9b\x30\x21\xe1", r3 = "\x9b\x30\x21\xe2";
    struct Case {
        std::string in, out;
    };
    const Case cases[] = {
        {"abc def", "abc def"},                       // left-to-right only: level 2, nothing moves
        {r1 + r2 + r3, r3 + r2 + r1},                 // right-to-left only: reversed
        {r1 + "(" + r2, r2 + ")" + r1},               // a bracket between R letters is mirrored
        {"(", ")"},                                   // a bracket alone forms a run of its own
        {r1 + r2 + " 123", "123 " + r2 + r1},         // digits keep their order
        {"$1" + r1, r1 + "1$"},                       // a terminator at the start stays neutral
        {"", ""},
        {r1 + r2 + "\x1b\x05" + r3, r2 + r1 + "\x1b\x05" + r3},  // the escape sequence stays in place
    };
    for (const Case &c : cases) {
        std::vector<char> dst(c.in.size() + 1, 'Z');
        ZSSbidi_reverse_zssmbs(dst.data(), c.in.c_str(), int(c.in.size()));
        EXPECT_EQ(std::string(dst.data()), c.out) << c.in;
    }
}

TEST(Bidi, DefaultCategories) {
    struct Case {
        ZssWideChar c;
        int category;
    };
    const Case cases[] = {
        {'\t', ZSS_BIDI_SS}, {' ', ZSS_BIDI_WS}, {'$', ZSS_BIDI_ET}, {'.', ZSS_BIDI_ES},  {'7', ZSS_BIDI_EN},
        {'A', ZSS_BIDI_L},   {'!', ZSS_BIDI_ON}, {0xD7, ZSS_BIDI_ON}, {0x9B3021FA, ZSS_BIDI_R},
        {0x9B3021FB, ZSS_BIDI_ON}, {0x9B212121, ZSS_BIDI_L},
    };
    for (const Case &c : cases) EXPECT_EQ(ZSSbidi_category(c.c), c.category) << std::hex << c.c;
}

}  // namespace
