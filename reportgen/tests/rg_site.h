// A site with the report tables: a throw-away installation whose report
// definitions are loaded by vdbpost from a dump over dbdrv_ifx, and the
// row builders of the layout tables. The generated source goes below the
// root's src folder, where the compiler runs.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "tests/support/db_root.h"
#include "tests/support/run_program.h"
#include "tests/support/vic_includes.h"

namespace rg_test {

namespace fs = std::filesystem;
using vse_test::run_program;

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

using Tables = std::vector<std::pair<std::string, std::vector<std::string>>>;

struct Site : testing::Test {
    vse_test::DbRoot db;
    bool writer_installed = false;
    std::string dict(const std::string &file) { return slurp(std::string(RG_DICT_DIR) + "/" + file); }
    void SetUp() override
    {
        ASSERT_TRUE(db.ok()) << db.setup_error();
        fs::create_directories(path("src"));
        // The report writer's include, beside the standard includes the
        // root already has.
        fs::path writer = fs::path(vse_test::vic_include_dir()) / "vic_reportgen";
        writer_installed = fs::exists(writer);
        if (writer_installed)
            fs::copy_file(writer, path("include" VSE_RELEASE "/vic_reportgen"), fs::copy_options::overwrite_existing);
        db.domains("xq", dict("dxq.pd.reportgen"));
        for (const char *t : {"xqaad110", "xqadv111", "xqadv140", "xqadv330", "xqadv331", "xqadv332", "xqadv333",
                              "xqadv334", "xqadv335", "xqadv341"})
            db.table_dump(t, dict(std::string("d") + t));
        db.domains("tc", "D\n:NAME:tcamnt\n:TYPE:l\n"
                         "D\n:NAME:tcname\n:TYPE:s\n:CLEN:30\n"
                         "D\n:NAME:tcmbname\n:TYPE:m\n:CLEN:20\n"
                         "D\n:NAME:tcdate\n:TYPE:t\n"
                         "D\n:NAME:tctime\n:TYPE:k\n"
                         "D\n:NAME:tctext\n:TYPE:u\n"
                         "D\n:NAME:tcprice\n:TYPE:d\n:DIGV:8\n:DIGA:2\n"
                         "D\n:NAME:tcstat\n:TYPE:e\n");
    }
    std::string path(const std::string &rel) { return db.root().path(rel); }
    // Loads the tables (every one of the report's, the empty ones too, so
    // that a test may load again).
    void load(const Tables &given)
    {
        std::map<std::string, std::vector<std::string>> rows;
        for (const char *t : {"xqaad110", "xqadv111", "xqadv140", "xqadv330", "xqadv331", "xqadv332", "xqadv333",
                              "xqadv334", "xqadv335", "xqadv341"})
            rows[t];
        rows["xqaad110"] = {language()};
        rows["xqadv111"] = {package_vrc()};
        for (const auto &[t, r] : given) rows[t] = r;
        std::string drop;
        for (const auto &[t, r] : rows) drop += "drop table if exists t" + t + "000; ";
        db.sql(drop);
        std::string d = "2026-01-01 10:00:00.000\n#$!pre-dump!$#000300v\n";
        for (const auto &[t, r] : rows) {
            d += "#$d" + t + "\n" + dict("d" + t) + "#$t" + t + "000\n";
            for (const auto &one : r) d += one;
        }
        std::ofstream(path("defs.dump"), std::ios::binary) << d;
        auto post = run_program("vdbpost", {"-I", path("defs.dump")}, "", {}, 120);
        ASSERT_EQ(post.status, 0) << post.out << post.err << db.driver_log();
    }
    static std::string language(const std::string &clan = "1", int bidi = 0)
    {
        return line({std::to_string(bidi), clan, "Language " + clan, ".", "1", "2", "3", "4", "/", ":", ",", "C"});
    }
    std::string output() { return path("src/rep.4gl"); }
    vse_test::ProgramResult generate(const std::vector<std::string> &extra = {})
    {
        std::vector<std::string> args = {code, "-o", output()};
        args.insert(args.end(), extra.begin(), extra.end());
        return run_program("reportgen", args, "", {}, 60);
    }
    // The text of one generated function, from its opening line up to and
    // including its closing "}\n"; empty when it is not there.
    std::string function(const std::string &out, const std::string &opening)
    {
        size_t at = out.find(opening);
        if (at == std::string::npos) return {};
        size_t end = out.find("\n}\n", at);
        return end == std::string::npos ? out.substr(at) : out.substr(at, end + 3 - at);
    }
    bool has(const std::string &text, const std::string &what) { return text.find(what) != std::string::npos; }
    void expect_nothing_left()
    {
        EXPECT_FALSE(fs::exists(output()));
        for (const auto &e : fs::directory_iterator(path("tmp"))) {
            std::string name = e.path().filename().string();
            EXPECT_FALSE(name.rfind("cs_", 0) == 0 || name.rfind("ca_", 0) == 0) << name;
        }
    }
};

}  // namespace rg_test
