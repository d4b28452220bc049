// zssdata: writes the text system's installation data that the build
// compiles: the character-set source "lib/zss<release>" (ISO 8859-1, 8859-7,
// 8859-8 and EUC-JP), the locale list, the set information of each locale
// and one two-column mapping file per set for charmapgen, all derived from
// the system's public charmaps (/usr/share/i18n/charmaps).
//
// The ZSS codes form one code space: a character that ISO 8859-1 has keeps
// its Latin-1 code; Greek letters and the Japanese characters get four-byte
// codes of their own fonts. The right-to-left set ISO 8859-8 keeps every
// byte as its one-byte code, its Hebrew letters in a font of their own, so
// that the right-to-left categories of its locale reach them.
//
// Build helper only; usage: zssdata <output folder> <release>.
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace {

const char *const kCharmaps = "/usr/share/i18n/charmaps/";

// native code -> Unicode code point, first definition of a code wins.
std::map<uint32_t, uint32_t> zssdata_charmap(const char *name) {
    std::map<uint32_t, uint32_t> out;
    std::string command = std::string("gzip -dc ") + kCharmaps + name + ".gz";
    FILE *in = popen(command.c_str(), "r");
    if (!in) return out;
    char line[512];
    bool inside = false;
    while (std::fgets(line, sizeof line, in)) {
        if (!std::strncmp(line, "CHARMAP", 7)) {
            inside = true;
            continue;
        }
        if (!std::strncmp(line, "END CHARMAP", 11)) break;
        if (!inside || line[0] != '<' || line[1] != 'U') continue;
        char *end = nullptr;
        unsigned long u = std::strtoul(line + 2, &end, 16);
        if (!end || *end != '>') continue;
        char *p = end + 1;
        while (*p == ' ' || *p == '\t') p++;
        uint32_t code = 0;
        int bytes = 0;
        while (p[0] == '/' && p[1] == 'x') {
            code = code * 256 + uint32_t(std::strtoul(std::string(p + 2, 2).c_str(), nullptr, 16));
            p += 4;
            bytes++;
        }
        if (bytes == 0 || bytes > 2) continue;
        out.emplace(code, uint32_t(u));
    }
    pclose(in);
    return out;
}

struct Run {
    uint32_t first, last;
    int kind;
};

// Contiguous runs of codes with the same kind.
template <typename Kind>
std::vector<Run> zssdata_runs(const std::vector<uint32_t> &codes, Kind kind) {
    std::vector<Run> runs;
    for (uint32_t c : codes) {
        int k = kind(c);
        if (!runs.empty() && runs.back().last + 1 == c && runs.back().kind == k) runs.back().last = c;
        else runs.push_back({c, c, k});
    }
    return runs;
}

std::vector<uint32_t> zssdata_codes(const std::map<uint32_t, uint32_t> &m) {
    std::vector<uint32_t> v;
    for (const auto &e : m) v.push_back(e.first);
    return v;
}

bool zssdata_write(const std::string &path, const std::string &text) {
    FILE *f = std::fopen(path.c_str(), "w");
    if (!f) {
        std::fprintf(stderr, "zssdata: cannot write %s\n", path.c_str());
        return false;
    }
    bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
    return std::fclose(f) == 0 && ok;
}

std::string zssdata_mapping(const std::map<uint32_t, uint32_t> &m) {
    std::string s = "NATIVE UNICODE\n";
    char line[64];
    for (const auto &e : m) {
        if (e.second > 0xFFFE) continue;
        std::snprintf(line, sizeof line, e.first > 0xFF ? "0x%04X\t0x%04X\n" : "0x%02X\t0x%04X\n", e.first, e.second);
        s += line;
    }
    return s;
}

std::string zssdata_alloc(uint32_t first, uint32_t last, const char *conversion, uint32_t store, int bytes,
                          int setno) {
    char line[256];
    std::snprintf(line, sizeof line, "    ( range 0x%04x - 0x%04x %s store 0x%x bytes %d setno %d )\n", first, last,
                  conversion, store, bytes, setno);
    return line;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: zssdata <output folder> <release>\n");
        return 1;
    }
    const std::string dir = argv[1], release = argv[2];
    for (const char *sub : {"", "/lib", "/lib/locale", "/lib/unicode", "/lib/defaults", "/log", "/tmp", "/mapping"})
        mkdir((dir + sub).c_str(), 0755);

    auto latin1 = zssdata_charmap("ISO-8859-1");
    auto greek = zssdata_charmap("ISO-8859-7");
    auto hebrew = zssdata_charmap("ISO-8859-8");
    auto euc = zssdata_charmap("EUC-JP");
    if (latin1.size() != 256 || greek.empty() || hebrew.empty() || euc.empty()) {
        std::fprintf(stderr, "zssdata: the charmaps of %s are missing\n", kCharmaps);
        return 1;
    }

    std::string src =
        "# Character sets of this installation, made in the build from the\n"
        "# system's charmaps.\n\n";
    src += "set ( 0, \"ISO88591\", \"ISO 8859-1 Latin alphabet No. 1\" ) {\n";
    src += zssdata_alloc(0x00, 0xFF, "", 0, 1, 1);
    src += "}\n\n";

    src += "set ( 1, \"ISO88597\", \"ISO 8859-7 Latin/Greek alphabet\" ) {\n";
    for (const Run &r : zssdata_runs(zssdata_codes(greek), [&](uint32_t c) { return greek[c] != c; }))
        src += r.kind ? zssdata_alloc(r.first, r.last, "in - 0x80 out + 0x80", 0x070100, 1, 2)
                      : zssdata_alloc(r.first, r.last, "", 0, 1, 1);
    src += "}\n\n";

    src += "set ( 2, \"ISO88598\", \"ISO 8859-8 Latin/Hebrew alphabet\" ) {\n";
    auto is_letter = [&](uint32_t c) { return hebrew[c] >= 0x05D0 && hebrew[c] <= 0x05EA; };
    for (const Run &r : zssdata_runs(zssdata_codes(hebrew), is_letter))
        src += zssdata_alloc(r.first, r.last, "", 0, 1, r.kind ? 2 : 1);
    src += "}\n\n";

    src += "set ( 3, \"EUCJP\", \"EUC-JP: ASCII, JIS X 0201 kana, JIS X 0208\" ) {\n";
    src += zssdata_alloc(0x00, 0x7F, "", 0, 1, 1);
    src += zssdata_alloc(0x8EA1, 0x8EDF, "in \"$$-36352\" out \"$$+36352\"", 0x0A0100, 2, 2);
    std::vector<uint32_t> jis;
    for (const auto &e : euc)
        if (e.first >= 0xA1A1 && e.first <= 0xFEFE && (e.first & 0xFF) >= 0xA1) jis.push_back(e.first);
    for (const Run &r : zssdata_runs(jis, [](uint32_t c) { return int(c >> 8); }))
        src += zssdata_alloc(r.first, r.last, "in - 0x8080 out + 0x8080", 0x0C0000, 2, 3);
    src += "}\n";

    bool ok = zssdata_write(dir + "/lib/zss" + release, src);
    // The database bounds of the Japanese locale: its first and last JIS X 0208 character.
    char japanese[128];
    std::snprintf(japanese, sizeof japanese, "ja_JP: EUCJP, NULL, %u, %u, %u, %u, 1, 126, 32, 122\n", jis.front(),
                  jis.back(), jis.front(), 0xA4F1u);
    ok = zssdata_write(dir + "/lib/zss_locale" + release,
                       std::string("# Locales of this installation: name: set, system locale, bounds, right to left\n"
                                   "de_DE: ISO88591, NULL\n"
                                   "el_GR: ISO88597, NULL, 161, 254, 193, 249, 32, 126, 65, 122\n"
                                   "he_IL: ISO88598, NULL, 32, 250, 224, 250, 32, 126, 65, 122, 1\n") +
                           japanese) && ok;
    ok = zssdata_write(dir + "/lib/locale/de_DE", "iso8859-1 1\n") && ok;
    ok = zssdata_write(dir + "/lib/locale/el_GR", "iso8859-1 1\niso8859-7 1\n") && ok;
    ok = zssdata_write(dir + "/lib/locale/he_IL", "iso8859-1 1\niso8859-8 1\n") && ok;
    ok = zssdata_write(dir + "/lib/locale/ja_JP", "ascii 1\njisx0201 1\njisx0208 2\n") && ok;
    ok = zssdata_write(dir + "/mapping/ISO88591.txt", zssdata_mapping(latin1)) && ok;
    ok = zssdata_write(dir + "/mapping/ISO88597.txt", zssdata_mapping(greek)) && ok;
    ok = zssdata_write(dir + "/mapping/ISO88598.txt", zssdata_mapping(hebrew)) && ok;
    // Only the characters of the set's allocations are mapped.
    std::map<uint32_t, uint32_t> euc_set;
    for (const auto &e : euc)
        if (e.first < 0x80 || (e.first >= 0x8EA1 && e.first <= 0x8EDF)) euc_set.insert(e);
    for (uint32_t code : jis) euc_set.emplace(code, euc[code]);
    ok = zssdata_write(dir + "/mapping/EUCJP.txt", zssdata_mapping(euc_set)) && ok;
    return ok ? 0 : 1;
}
