// The rows of the report definition tables as vdbpost loads them from a
// dump: one builder per table, with the values a test does not care about
// filled in. Shared by the tests and the benchmark.
#pragma once

#include <fstream>
#include <string>
#include <vector>

namespace rg_test {

inline const std::string code = "1tc620001abcdxxxrep000001";

inline std::string slurp(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// A dump value as the loader reads it back.
inline std::string escaped(const std::string &v)
{
    std::string e;
    for (unsigned char c : v) {
        if (c == '\n') e += "\\\\n";
        else if (c == '\r') e += "\\\\r";
        else if (c == '\\') e += "\\\\\\";
        else if (c == '#') e += "\\#";
        else if (c == 0x9B) e += "\\x9b";
        else e += char(c);
    }
    return e;
}

// A dump line: every value followed by the separator.
inline std::string line(const std::vector<std::string> &values)
{
    std::string l;
    for (const auto &v : values) l += escaped(v) + std::string(1, '\0');
    return l + "\n";
}

inline std::string n(long v) { return std::to_string(v); }

struct ReportRow {
    std::string clan = "1", desc = "Stock list", lanl = " ";
    int bmrg = 3, fmrg = -5, font = 7, oblf = 2, tmrg = 1, wlen = 80, nrlb = 1, scpt = 0;
    std::string rtim;
    std::string text() const
    {
        return line({n(bmrg), clan, "xxx", "tc", "rep000001", "abcd", "00000000", desc, "designer", "1", n(fmrg),
                     n(font), lanl, "0", "1", n(nrlb), n(oblf), "66", "01", rtim, n(scpt), n(tmrg), "", "6200",
                     n(wlen)});
    }
};

// One layout (xqadv331).
struct LayoutRow {
    int layt = 4;
    std::string fldn;
    int rseq = 1, rows = 1, cols = 80, font = 7, mcol = 1, need = 0, page = 0;
    std::string outc, clan = "1";
    std::string text() const
    {
        // clan cmod cols cpac crep cust fldn font layt mcol need outc page rele rows rseq vers
        return line({clan, "xxx", n(cols), "tc", "rep000001", "abcd", fldn, n(font), n(layt), n(mcol), n(need), outc,
                     n(page), "01", n(rows), n(rseq), "6200"});
    }
};

// One field of a layout (xqadv334).
struct FieldRow {
    int layt = 4;
    std::string fldn;
    int rseq = 1, sequ = 1;
    std::string pexp, pcon, agge, sfld, cdom, pacd = "tc", dcex, difo;
    int adju = 0, aggf = 0, bc = 0, cfbo = 2, cfre = 2, cful = 2, colr = 0, link = 0, pf = 0, plen = 10;
    int supp = 0, tmax = 0, tmin = 0, xpos = 1, ypos = 1;
    std::string text() const
    {
        // adju agge aggf bc cdom cfbo cfre cful clan cmod colr cpac crep cust dcex difo fldn layt link pacd
        // pcon pexp pf plen rele rseq sequ sfld supp tmax tmin vers xpos ypos
        return line({n(adju), agge, n(aggf), n(bc), cdom, n(cfbo), n(cfre), n(cful), "1", "xxx", n(colr), "tc",
                     "rep000001", "abcd", dcex, difo, fldn, n(layt), n(link), pacd, pcon, pexp, n(pf), n(plen), "01",
                     n(rseq), n(sequ), sfld, n(supp), n(tmax), n(tmin), "6200", n(xpos), n(ypos)});
    }
};

// One special (xqadv333).
struct SpecialRow {
    int layt = 4;
    std::string fldn;
    int rseq = 1, sequ = 1, spec = 6, plen = 4, xpos = 1, ypos = 1, colr = 0, cfbo = 2;
    std::string text() const
    {
        // adjr cfbo cfre cful clab clan cmod colr cpac crep cust ficf fldn layt lhgt mult plen rele rseq sequ
        // spec vers xpos ypos
        return line({"0", n(cfbo), "2", "2", "", "1", "xxx", n(colr), "tc", "rep000001", "abcd", "2", fldn, n(layt),
                     "1", "2", n(plen), "01", n(rseq), n(sequ), n(spec), "6200", n(xpos), n(ypos)});
    }
};

// A text item of a text line: row, column, length, attribute, text.
struct TextItem {
    int row, column, attribute;
    std::string text;
};
inline std::string text_items(const std::vector<TextItem> &items)
{
    std::string s;
    for (const TextItem &i : items) {
        s += char(i.row);
        s += char(i.column);
        s += char(i.text.size());
        s += char(i.attribute);
        s += i.text;
    }
    return s + char(0xFF);
}
inline std::string text_line(int layt, const std::string &fldn, int rseq, int sequ, const std::string &layo)
{
    // clan cmod cpac crep cust fldn layo layt rele rseq sequ vers
    return line({"1", "xxx", "tc", "rep000001", "abcd", fldn, layo, n(layt), "01", n(rseq), n(sequ), "6200"});
}

// The labels package VRC tc 6200 01 abcd with itself as its derivation path.
inline std::string package_vrc()
{
    std::vector<std::string> tcus(40, ""), trel(40, ""), tver(40, "");
    tcus[0] = "abcd";
    trel[0] = "01";
    tver[0] = "6200";
    std::vector<std::string> v = {"tc", "", "abcd", "1", "Package", "0", "b61", "", "01", "1"};
    v.insert(v.end(), tcus.begin(), tcus.end());
    v.push_back("1");
    v.insert(v.end(), trel.begin(), trel.end());
    v.insert(v.end(), tver.begin(), tver.end());
    v.push_back("");
    v.push_back("6200");
    return line(v);
}

inline std::string input_field(const std::string &name, const std::string &cdom, int srto, int srtm = 1, int dept = 0)
{
    // cdom cmod cpac crep cust dept fldn pacd rele srtm srto vers
    return line({cdom, "xxx", "tc", "rep000001", "abcd", n(dept), name, "tc", "01", n(srtm), n(srto), "6200"});
}

}  // namespace rg_test
