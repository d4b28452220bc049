// Test data of the character-set tests: the description in data/charsets.txt
// (written by data/make_charsets.py from the system's charmaps) built into an
// in-memory table, written with the writer and read back with the reader,
// and iconv(3) as the oracle for what each character is.
#pragma once

#include <gtest/gtest.h>
#include <iconv.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "lib/al_1/env.h"
#include "lib/mb/zss_alloc.h"
#include "lib/mb/zss_cfile.h"
#include "lib/mb/zss_charset.h"
#include "lib/mb/zss_hooks.h"
#include "tests/support/vse_root.h"

namespace charset_test {

inline std::string data_dir() {
    std::string here = __FILE__;
    return here.substr(0, here.rfind('/')) + "/data";
}

// One set of the description.
struct SetDesc {
    int number = 0;
    std::string name, charmap, description;
    struct Alloc {
        uint32_t first, last;
        int bytes, setno;
        uint32_t store;
        int in_kind, out_kind;
        uint32_t in_operand = 0, out_operand = 0;
        std::string in_text, out_text;
    };
    std::vector<Alloc> allocs;
};

inline uint32_t parse_number(const std::string &s) { return uint32_t(std::strtoul(s.c_str(), nullptr, 0)); }

inline std::vector<SetDesc> read_descriptions(const std::string &file = data_dir() + "/charsets.txt") {
    std::vector<SetDesc> sets;
    std::ifstream in(file);
    EXPECT_TRUE(in.good()) << file;
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        std::istringstream words(line);
        std::string key;
        words >> key;
        if (key == "set") {
            SetDesc s;
            words >> s.number >> s.name >> s.charmap;
            std::getline(words, s.description);
            if (!s.description.empty() && s.description[0] == ' ') s.description.erase(0, 1);
            sets.push_back(s);
        } else if (key == "alloc") {
            SetDesc::Alloc a{};
            std::string f[9];
            for (auto &w : f) words >> w;
            a.first = parse_number(f[0]);
            a.last = parse_number(f[1]);
            a.bytes = int(parse_number(f[2]));
            a.setno = int(parse_number(f[3]));
            a.store = parse_number(f[4]);
            a.in_kind = int(parse_number(f[5]));
            a.out_kind = int(parse_number(f[7]));
            if (a.in_kind == ZSS_CONV_EXPR) a.in_text = f[6]; else a.in_operand = parse_number(f[6]);
            if (a.out_kind == ZSS_CONV_EXPR) a.out_text = f[8]; else a.out_operand = parse_number(f[8]);
            sets.back().allocs.push_back(a);
        }
    }
    return sets;
}

// An in-memory table as the character-set compiler would hand it to the
// writer: codes of both ends computed with the allocation's own arithmetic.
class MemoryTable {
public:
    explicit MemoryTable(const std::vector<SetDesc> &descs) {
        for (const SetDesc &d : descs) add(d);
    }
    void add(const SetDesc &d) {
        ZssCharacterSet &s = sets_.emplace_back();
        s.number = d.number;
        s.name = keep(d.name);
        s.description = keep(d.description);
        auto &allocs = allocs_.emplace_back(d.allocs.size());
        for (size_t i = 0; i < d.allocs.size(); i++) {
            const SetDesc::Alloc &in = d.allocs[i];
            ZssAllocation &a = allocs[i];
            a.first = in.first;
            a.last = in.last;
            a.bytes = int16_t(in.bytes);
            a.setno = int16_t(in.setno);
            a.store = in.store;
            a.in_kind = uint8_t(in.in_kind);
            a.out_kind = uint8_t(in.out_kind);
            a.in_operand = in.in_operand;
            a.out_operand = in.out_operand;
            a.in_text = keep(in.in_text);
            a.out_text = keep(in.out_text);
            // Compiled as the text system compiles them: by the expression
            // language where the test program holds it, else left as text.
            a.in_compiled = zss_expressions()->compile(a.in_text, ZSSmalloc);
            a.out_compiled = zss_expressions()->compile(a.out_text, ZSSmalloc);
            a.intrinsic_first = calc_ext_intrinsic(a.first, &a);
            a.intrinsic_last = calc_ext_intrinsic(a.last, &a);
            a.zss_first = calc_in(a.first, &a);
            a.zss_last = calc_in(a.last, &a);
            s.max_bytes = std::max<uint32_t>(s.max_bytes, uint32_t(in.bytes));
        }
        s.allocations = allocs.empty() ? nullptr : allocs.data();
        s.allocation_count = int32_t(allocs.size());
        table_.sets[d.number] = &s;
        table_.count++;
    }
    ZssSetTable *table() { return &table_; }

private:
    char *keep(const std::string &s) {
        texts_.push_back(s);
        return texts_.back().data();
    }
    ZssSetTable table_{};
    std::deque<ZssCharacterSet> sets_;
    std::deque<std::vector<ZssAllocation>> allocs_;
    std::deque<std::string> texts_;
};

// Writes `t` to the file below the root; true on success. `zss` is restored.
inline bool write_table(ZssSetTable *t, const std::string &path) {
    ZssSetTable *saved = zss;
    zss = t;
    int rc = ZSSwrite_compiled_data(path.c_str());
    zss = saved;
    return rc == 0;
}

inline std::string compiled_name() { return std::string("lib/zss_c") + get_release(); }

inline std::string file_bytes(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void put_bytes(const std::string &path, const std::string &bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), std::streamsize(bytes.size()));
}

// Keeps the table pointers of the text system and restores them.
class TableGuard {
public:
    TableGuard() : zss_(zss), curset_(curset) {}
    ~TableGuard() {
        zss = zss_;
        curset = curset_;
    }

private:
    ZssSetTable *zss_;
    ZssCharacterSet *curset_;
};

// The bytes of native code c of `bytes` bytes, high byte first.
inline std::string native_bytes(uint32_t c, int bytes) {
    std::string s;
    for (int i = bytes - 1; i >= 0; i--) s += char((c >> (8 * i)) & 0xFF);
    return s;
}

// What iconv(3) makes of `bytes` in `from` as `to`; nothing when it refuses
// them or leaves some unconverted.
inline std::optional<std::string> iconv_bytes(const char *from, const char *to, const std::string &bytes) {
    iconv_t cd = iconv_open(to, from);
    if (cd == iconv_t(-1)) return std::nullopt;
    std::string in = bytes;
    char out[64];
    char *ip = in.data(), *op = out;
    size_t il = in.size(), ol = sizeof out;
    size_t r = iconv(cd, &ip, &il, &op, &ol);
    bool ok = r != size_t(-1) && il == 0;
    if (ok) ok = iconv(cd, nullptr, nullptr, &op, &ol) != size_t(-1);
    iconv_close(cd);
    if (!ok) return std::nullopt;
    return std::string(out, op);
}

// The Unicode code point of one native character, or nothing.
inline std::optional<uint32_t> iconv_unicode(const char *charset, const std::string &bytes) {
    auto u = iconv_bytes(charset, "UCS-4BE", bytes);
    if (!u || u->size() != 4) return std::nullopt;
    const auto *p = reinterpret_cast<const unsigned char *>(u->data());
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}

}  // namespace charset_test
