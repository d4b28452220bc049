// What the site tests of the database tools share: the test table of
// every column type (its domain list and dictionary dump), its dump lines,
// and a throw-away installation over dbdrv_ifx with the dictionary in place.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "lib/al_1/date.h"
#include "tests/support/db_root.h"
#include "tests/support/run_program.h"
#include "vdb_tools/vdb_tools.h"

namespace vdb_site {

using vse_test::run_program;
namespace fs = std::filesystem;
using vse_test::run_program;

inline const char *domains =
    "D\n:NAME:tsnumb\n:TYPE:l\n"
    "D\n:NAME:tsname\n:TYPE:s\n:CLEN:40\n"
    "D\n:NAME:tsshrt\n:TYPE:i\n"
    "D\n:NAME:tsbyte\n:TYPE:b\n"
    "D\n:NAME:tsdate\n:TYPE:t\n"
    "D\n:NAME:tsutc\n:TYPE:k\n"
    "D\n:NAME:tsdbl\n:TYPE:d\n"
    "D\n:NAME:tsflt\n:TYPE:f\n"
    "D\n:NAME:tscode\n:TYPE:s\n:CLEN:3\n";

inline std::string nm(const std::string &n) { return n + std::string(17 - n.size(), ' '); }

inline std::string dictionary(const std::string &t)
{
    std::string d;
    for (const char *c : {"numb", "name", "shrt", "byte", "date", "utc", "dbl", "flt"})
        d += "F\n:NAME:" + t + "." + c + "\n:DOMA:ts" + c + "\n";
    d += "F\n:NAME:" + t + ".code\n:DOMA:tscode\n:DEPT:3\n";
    d += "I\n:IDNO:001\n:ACTI:1\n:DUPL:0\n:KEYF:" + nm(t + ".numb") + "\n";
    return d;
}

inline std::string esc(const std::string &s, char sep)
{
    std::string o;
    for (size_t i = 0; i < s.size(); ++i) {
        char c = s[i];
        if (c == '\n') o += "\\\\n";
        else if (c == '\r') o += "\\\\r";
        else if (c == '\\') o += "\\\\\\";
        else if (c == '#') o += "\\#";
        else if (c == sep) o += std::string("\\") + sep;
        else o += c;
    }
    return o;
}

inline std::string number(double v, int digits)
{
    char b[64];
    dbl2str(v, digits, 0, b);
    return b;
}

// Row i of the test table as a dump line, with separator sep.
inline std::string row_line(int i, char sep)
{
    std::string name = "r" + std::to_string(i) + " a\nb\rc\\d#e;f \x9b\x41\x42\x43 end";
    if (i % 7 == 0) name = "";
    int shrt = i == 1 ? -32767 : i == 2 ? 32767 : i % 30000 - 500;   // the driver keeps -32768 for null
    int byte = i == 1 ? -128 : i == 2 ? 127 : i % 100 - 50;
    char date[16] = "00000000";
    if (i != 0) format_date(date_to_num(1900 + i % 200, 1 + i % 12, 1 + i % 28), "MMDDYYYY", date);
    int y, mo, d, h, mi, s;
    al_unpack_utc(i == 2 ? 2147483647 : (i % 20000) * 86399, &y, &mo, &d, &h, &mi, &s);
    char utc[32];
    std::snprintf(utc, sizeof utc, "%.2d%.2d%.2d%.2d%.2d%.4d", h, mi, s, d, mo, y);
    double dbl = i == 1 ? 1.7976931348623157e308 : i == 2 ? -2.2250738585072014e-308 : i * 0.25 - 100;
    float flt = i == 1 ? 3.40282347e38f : float(i) * 0.5f;
    long numb = i == 3 ? 2147483647L : i == 4 ? -2147483647L : i;
    std::string l;
    auto add = [&](const std::string &v) { l += v; l += sep; };
    add(std::to_string(numb));
    add(esc(name, sep));
    add(std::to_string(shrt));
    add(std::to_string(byte));
    add(date);
    add(utc);
    add(number(dbl, 17));
    add(number(double(flt), 9));
    add("ab");
    add(esc("#" + std::to_string(i % 10), sep));
    add("");
    return l + "\n";
}

inline std::string slurp(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

struct Site : testing::Test {
    vse_test::DbRoot db;
    void SetUp() override
    {
        ASSERT_TRUE(db.ok()) << db.setup_error();
        db.domains("ts", domains);
        db.table_dump("tsall000", dictionary("tsall000"));
    }
    std::string path(const std::string &rel) { return db.root().path(rel); }
    // A standard dump of rows [0, n) for company 100, with the dictionary section.
    std::string standard_dump(int n, const char *company = "100", int first = 0)
    {
        return "2026-01-01 10:00:00.000\n#$!pre-dump!$#000300v\n" + section(n, company, first);
    }
    static std::string section(int n, const char *company = "100", int first = 0)
    {
        std::string d = "#$dtsall000\n" + dictionary("tsall000") + "#$ttsall000" + company + "\n";
        for (int i = first; i < first + n; ++i) d += row_line(i, '\0');
        return d;
    }
    void write(const std::string &rel, const std::string &text) { std::ofstream(path(rel), std::ios::binary) << text; }
    // vdbpost or vdbpre with arguments; a dump file relative to the root.
    vse_test::ProgramResult run(const std::string &program, const std::vector<std::string> &args,
                                const std::string &input = "")
    {
        return run_program(program, args, input, {}, 120);
    }
    std::string rows_text() { return db.sql("select * from ttsall000100 order by t_numb;").out; }
    std::string count() { return db.sql("select count(*) from ttsall000100;").out; }
};

// Row lines of a standard dump (everything after the table line).
inline std::string rows_of(const std::string &dump, const std::string &table_line)
{
    size_t at = dump.find(table_line);
    return at == std::string::npos ? "" : dump.substr(at + table_line.size());
}

inline std::vector<std::string> sorted_lines(const std::string &text)
{
    std::vector<std::string> v;
    size_t at = 0;
    for (size_t nl; (nl = text.find('\n', at)) != std::string::npos; at = nl + 1) v.push_back(text.substr(at, nl - at));
    if (at < text.size()) v.push_back(text.substr(at));
    std::sort(v.begin(), v.end());
    return v;
}

}  // namespace vdb_site
