// Test data of the Unicode tests: the mapping tables of the test sets, made
// from iconv(3) over every native code of the set's allocations, written in
// the file format (65535 entries, most significant byte first) below
// "lib/unicode" of an installation root.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "lib/mb/tests/charset_data.h"
#include "tests/support/vse_root.h"

namespace unicode_test {

struct Tables {
    std::vector<uint16_t> n2u = std::vector<uint16_t>(65535, 0);
    std::vector<uint16_t> u2n = std::vector<uint16_t>(65535, 0);
};

// Native code -> UCS-2 unit by iconv, for every code that iconv knows.
inline Tables tables_of(const charset_test::SetDesc &set) {
    Tables t;
    for (const auto &a : set.allocs) {
        for (uint32_t c = a.first; c <= a.last; c++) {
            if (a.bytes == 2) t.n2u[c >> 8] = 0xFFFF;
            auto u = charset_test::iconv_unicode(set.charmap.c_str(), charset_test::native_bytes(c, a.bytes));
            if (!u || *u > 0xFFFE || c > 0xFFFE) continue;
            t.n2u[c] = uint16_t(*u);
            if (!t.u2n[*u]) t.u2n[*u] = uint16_t(c);
        }
    }
    return t;
}

inline std::string file_form(const std::vector<uint16_t> &v) {
    std::string s;
    for (uint16_t e : v) {
        s += char(e >> 8);
        s += char(e & 0xFF);
    }
    return s;
}

// Writes both tables of every test set below the root (computed once).
inline void write_unicode_tables(const vse_test::VseRoot &root) {
    struct File {
        std::string name, bytes;
    };
    static const std::vector<File> files = [] {
        std::vector<File> f;
        for (const auto &set : charset_test::read_descriptions()) {
            Tables t = tables_of(set);
            f.push_back({"lib/unicode/" + set.name + ".N2U", file_form(t.n2u)});
            f.push_back({"lib/unicode/" + set.name + ".U2N", file_form(t.u2n)});
        }
        return f;
    }();
    for (const File &f : files) root.write(f.name, f.bytes);
}

}  // namespace unicode_test
