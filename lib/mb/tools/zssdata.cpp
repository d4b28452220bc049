// zssdata: writes the text system's installation data that the build
// compiles: the character-set source "lib/zss<release>" (ISO 8859-1, 8859-7,
// 8859-8 and EUC-JP), the locale list, the set information of each locale
// one two-column mapping file per set for charmapgen and the national
// table of each locale (lib/nlsinf: case partners and sort weights of the
// native bytes), all derived from the system's public charmaps
// (/usr/share/i18n/charmaps).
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
#include <algorithm>
#include <map>
#include <tuple>
#include <string>
#include <vector>

#include "lib/mb/iso8859.h"

namespace {

const char *const kCharmaps = "/usr/share/i18n/charmaps/";

// native code -> Unicode character name of the one-byte codes, filled by
// zssdata_charmap when asked for.
typedef std::map<uint32_t, std::string> Names;

// native code -> Unicode code point, first definition of a code wins.
std::map<uint32_t, uint32_t> zssdata_charmap(const char *name, Names *names = nullptr) {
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
        if (out.emplace(code, uint32_t(u)).second && names && bytes == 1) {
            while (*p == ' ' || *p == '\t') p++;
            std::string n(p);
            while (!n.empty() && (n.back() == '\n' || n.back() == '\r' || n.back() == ' ')) n.pop_back();
            (*names)[code] = n;
        }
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

// ------------------------------------------------------------ national tables

// A letter of a one-byte set as its Unicode name tells it: "GREEK SMALL
// LETTER IOTA WITH DIALYTIKA", "HEBREW LETTER FINAL KAF".
struct Letter {
    uint32_t code = 0;
    int letter_case = 0;   // 1 capital, 2 small, 0 none
    std::string script, base, marks;
    bool final_form = false;
};

bool zssdata_letter(uint32_t code, const std::string &name, Letter *out) {
    size_t at = name.find(" LETTER ");
    if (at == std::string::npos) return false;
    Letter l;
    l.code = code;
    std::string head = name.substr(0, at), rest = name.substr(at + 8);
    if (head.size() > 8 && head.compare(head.size() - 8, 8, " CAPITAL") == 0) {
        l.letter_case = 1;
        head.resize(head.size() - 8);
    } else if (head.size() > 6 && head.compare(head.size() - 6, 6, " SMALL") == 0) {
        l.letter_case = 2;
        head.resize(head.size() - 6);
    }
    l.script = head;
    if (rest.compare(0, 6, "FINAL ") == 0) {
        l.final_form = true;
        rest.erase(0, 6);
    }
    size_t with = rest.find(" WITH ");
    l.base = rest.substr(0, with);
    if (with != std::string::npos) l.marks = rest.substr(with + 6);
    *out = l;
    return true;
}

std::string zssdata_byte(int c) {
    char b[8];
    std::snprintf(b, sizeof b, "\\0x%02x", c);
    return b;
}

// The text of a national table: the case partners and the weights of the
// 256 bytes, each section cleared first, so that the table holds whatever
// a locale read before it in the same process left.
std::string zssdata_table(const char *title, const std::vector<std::pair<int, int>> &pairs,
                          const std::vector<int> &order) {
    std::string t = std::string("# National table of ") + title +
                    ": case partners (lower upper) and sort weights (byte weight).\n"
                    "# Made in the build from the system's charmap.\n(shift)\n(clear)\n";
    for (const auto &p : pairs) t += zssdata_byte(p.first) + " " + zssdata_byte(p.second) + "\n";
    t += "(sort)\n(clear)\n";
    for (size_t w = 0; w < order.size(); w++) t += zssdata_byte(order[w]) + " " + zssdata_byte(int(w)) + "\n";
    return t + "(end)\n";
}

// The ASCII half as every set of the installation has it: letters in
// alphabetical order, capitals first, the other bytes around them as in
// the code table.
void zssdata_ascii(std::vector<std::pair<int, int>> *pairs, std::vector<int> *order) {
    for (int c = 'a'; c <= 'z'; c++) pairs->push_back({c, c - 32});
    for (int c = 0x00; c <= 0x7F; c++) order->push_back(c);
}

// A one-byte set's table from the names of its characters: after ASCII
// the codes the set leaves undefined, then the letters of its upper half in
// alphabetical order of their base letter, each base followed by its final
// and marked forms, capitals before small letters, and last the other
// characters from DEL on in code order, as the built-in ISO 8859-1 table
// has them. The last of those, a character every set shares with ISO
// 8859-1, has the highest weight, which the locale takes as the highest
// character of the database.
std::string zssdata_national(const char *title, const Names &names, const std::map<uint32_t, uint32_t> &unicode) {
    std::vector<std::pair<int, int>> pairs;
    std::vector<int> order;
    zssdata_ascii(&pairs, &order);
    order.pop_back();   // DEL goes with the other characters at the end
    std::vector<Letter> letters;
    std::vector<int> others{0x7F};
    std::map<std::string, uint32_t> by_name;
    for (const auto &n : names) by_name[n.second] = n.first;
    for (int c = 0x80; c <= 0xFF; c++) {
        Letter l;
        auto n = names.find(uint32_t(c));
        if (n == names.end()) order.push_back(c);
        else if (zssdata_letter(uint32_t(c), n->second, &l)) letters.push_back(l);
        else others.push_back(c);
    }
    // Position of a base letter: the code point of its plain small (or
    // caseless) form, else of the letter itself.
    auto position = [&](const Letter &l) {
        for (const char *form : {" SMALL LETTER ", " LETTER ", " CAPITAL LETTER "}) {
            auto b = by_name.find(l.script + form + l.base);
            if (b != by_name.end()) return unicode.at(b->second);
        }
        return unicode.at(l.code);
    };
    // Within a base letter: the plain form, its final form, then the
    // marked forms, those with a dialytika after those without.
    std::vector<std::pair<std::tuple<int, uint32_t, bool, size_t, std::string, bool>, int>> keyed;
    for (const Letter &l : letters)
        keyed.push_back({{l.letter_case == 1 ? 0 : 1, position(l), l.marks.find("DIALYTIKA") != std::string::npos,
                          l.marks.size(), l.marks, l.final_form},
                         int(l.code)});
    std::sort(keyed.begin(), keyed.end());
    for (const auto &k : keyed) order.push_back(k.second);
    // The highest weight goes to a character whose code the set shares
    // with ISO 8859-1.
    for (size_t i = others.size(); i-- > 0;)
        if (others[i] == 0x7F || unicode.at(uint32_t(others[i])) == uint32_t(others[i])) {
            std::rotate(others.begin() + long(i), others.begin() + long(i) + 1, others.end());
            break;
        }
    order.insert(order.end(), others.begin(), others.end());
    // Case partners; a final form has its plain capital as upper case
    // only: it comes before the plain small letter, whose pair then sets
    // the capital's lower case.
    auto capital = [&](const Letter &l, bool plain) {
        std::string n = l.script + " CAPITAL LETTER " + (!plain && l.final_form ? "FINAL " : "") + l.base;
        if (!l.marks.empty()) n += " WITH " + l.marks;
        return by_name.find(n);
    };
    for (bool finals : {true, false})
        for (const Letter &l : letters) {
            if (l.letter_case != 2 || l.final_form != finals) continue;
            auto up = capital(l, finals);
            if (up != by_name.end()) pairs.push_back({int(l.code), int(up->second)});
        }
    return zssdata_table(title, pairs, order);
}

// The built-in ISO 8859-1 tables as a file, so that a process that changes
// to this locale from another gets them back.
std::string zssdata_latin1_national(const char *title) {
    std::vector<std::pair<int, int>> pairs;
    for (int c = 0; c < 256; c++)
        if (iso_islower(c)) pairs.push_back({c, iso_toupper(c)});
    std::vector<int> order(256);
    for (int c = 0; c < 256; c++) order[size_t(iso_weight(c))] = c;
    return zssdata_table(title, pairs, order);
}

// A multibyte set: the upper half holds lead and trail bytes, which have
// no case and sort in code order.
std::string zssdata_multibyte_national(const char *title) {
    std::vector<std::pair<int, int>> pairs;
    std::vector<int> order;
    zssdata_ascii(&pairs, &order);
    for (int c = 0x80; c <= 0xFF; c++) order.push_back(c);
    return zssdata_table(title, pairs, order);
}

}  // namespace

int main(int argc, char **argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: zssdata <output folder> <release>\n");
        return 1;
    }
    const std::string dir = argv[1], release = argv[2];
    for (const char *sub :
         {"", "/lib", "/lib/locale", "/lib/nlsinf", "/lib/unicode", "/lib/defaults", "/log", "/tmp", "/mapping"})
        mkdir((dir + sub).c_str(), 0755);

    Names greek_names, hebrew_names;
    auto latin1 = zssdata_charmap("ISO-8859-1");
    auto greek = zssdata_charmap("ISO-8859-7", &greek_names);
    auto hebrew = zssdata_charmap("ISO-8859-8", &hebrew_names);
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
    // The national tables of the locales (case and collation of the native
    // bytes): without one a locale keeps the built-in ISO 8859-1 tables,
    // which give the letters of the other sets Latin partners and weights.
    ok = zssdata_write(dir + "/lib/nlsinf/de_DE", zssdata_latin1_national("de_DE (ISO 8859-1)")) && ok;
    ok = zssdata_write(dir + "/lib/nlsinf/el_GR", zssdata_national("el_GR (ISO 8859-7)", greek_names, greek)) && ok;
    ok = zssdata_write(dir + "/lib/nlsinf/he_IL", zssdata_national("he_IL (ISO 8859-8)", hebrew_names, hebrew)) && ok;
    ok = zssdata_write(dir + "/lib/nlsinf/ja_JP", zssdata_multibyte_national("ja_JP (EUC-JP)")) && ok;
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
