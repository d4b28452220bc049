// vdbpre and vdbpost as a site runs them: a throw-away installation with
// the user file, the file-device table, the dictionary dumps, tabledef and
// ipc_info starting this build's dbdrv_ifx over SQLite. A dump written by
// the test is loaded by vdbpost, dumped again by vdbpre, the table emptied
// with sqlite3 and loaded back; what sqlite3 shows stays the same.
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

namespace {

namespace fs = std::filesystem;
using vse_test::run_program;

const char *domains =
    "D\n:NAME:tsnumb\n:TYPE:l\n"
    "D\n:NAME:tsname\n:TYPE:s\n:CLEN:40\n"
    "D\n:NAME:tsshrt\n:TYPE:i\n"
    "D\n:NAME:tsbyte\n:TYPE:b\n"
    "D\n:NAME:tsdate\n:TYPE:t\n"
    "D\n:NAME:tsutc\n:TYPE:k\n"
    "D\n:NAME:tsdbl\n:TYPE:d\n"
    "D\n:NAME:tsflt\n:TYPE:f\n"
    "D\n:NAME:tscode\n:TYPE:s\n:CLEN:3\n";

std::string nm(const std::string &n) { return n + std::string(17 - n.size(), ' '); }

std::string dictionary(const std::string &t)
{
    std::string d;
    for (const char *c : {"numb", "name", "shrt", "byte", "date", "utc", "dbl", "flt"})
        d += "F\n:NAME:" + t + "." + c + "\n:DOMA:ts" + c + "\n";
    d += "F\n:NAME:" + t + ".code\n:DOMA:tscode\n:DEPT:3\n";
    d += "I\n:IDNO:001\n:ACTI:1\n:DUPL:0\n:KEYF:" + nm(t + ".numb") + "\n";
    return d;
}

std::string esc(const std::string &s, char sep)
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

std::string number(double v, int digits)
{
    char b[64];
    dbl2str(v, digits, 0, b);
    return b;
}

// Row i of the test table as a dump line, with separator sep.
std::string row_line(int i, char sep)
{
    std::string name = "r" + std::to_string(i) + " a\nb\rc\\d#e;f \x9b\x41\x42\x43 end";
    if (i % 7 == 0) name = "";
    int shrt = i == 1 ? -32767 : i == 2 ? 32767 : i - 500;   // the driver keeps -32768 for null
    int byte = i == 1 ? -128 : i == 2 ? 127 : i % 100 - 50;
    char date[16] = "00000000";
    if (i != 0) format_date(date_to_num(1900 + i % 200, 1 + i % 12, 1 + i % 28), "MMDDYYYY", date);
    int y, mo, d, h, mi, s;
    al_unpack_utc(i == 2 ? 2147483647 : i * 86399, &y, &mo, &d, &h, &mi, &s);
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

std::string slurp(const std::string &path)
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
    std::string standard_dump(int n)
    {
        std::string d = "2026-01-01 10:00:00.000\n#$!pre-dump!$#000300v\n#$dtsall000\n" + dictionary("tsall000") +
                        "#$ttsall000100\n";
        for (int i = 0; i < n; ++i) d += row_line(i, '\0');
        return d;
    }
    std::string rows_text() { return db.sql("select * from ttsall000100 order by t_numb;").out; }
    std::string count() { return db.sql("select count(*) from ttsall000100;").out; }
};

// Row lines of a standard dump (everything after the table line).
std::string rows_of(const std::string &dump, const std::string &table_line)
{
    size_t at = dump.find(table_line);
    return at == std::string::npos ? "" : dump.substr(at + table_line.size());
}

std::vector<std::string> sorted_lines(const std::string &text)
{
    std::vector<std::string> v;
    size_t at = 0;
    for (size_t nl; (nl = text.find('\n', at)) != std::string::npos; at = nl + 1) v.push_back(text.substr(at, nl - at));
    if (at < text.size()) v.push_back(text.substr(at));
    std::sort(v.begin(), v.end());
    return v;
}

TEST_F(Site, ThousandRowsOfEveryTypeGoOutAndComeBackUnchanged)
{
    std::string dump = standard_dump(1000);
    std::ofstream(path("in.dump"), std::ios::binary) << dump;
    auto post = run_program("vdbpost", {"-I", path("in.dump")}, "", {}, 120);
    ASSERT_EQ(post.status, 0) << post.out << post.err << db.driver_log();
    EXPECT_NE(post.err.find("Default separator ('\\0') taken\n"
                            "Table        M  Idx  RowCount  Messages\n"
                            "-----------  -  ---  --------  ----------------------\n"
                            "tsall000100       1"),
              std::string::npos)
        << post.err;
    EXPECT_NE(post.err.find("\b\b\b\b\b\b\b\b    1000  \n"), std::string::npos) << post.err;
    EXPECT_EQ(count(), "1000\n");
    std::string before = rows_text();

    auto pre = run_program("vdbpre", {"-N", "tsall000", "-C", "100"}, "", {}, 120);
    ASSERT_EQ(pre.status, 0) << pre.err << db.driver_log();
    EXPECT_EQ(pre.err.substr(0, 126), "Table         RowCount   Messages\n"
                                      "-----------   --------   ----------------------------\n"
                                      "tsall000100           \b\b\b\b\b\b\b\b     100");
    EXPECT_EQ(pre.err.substr(pre.err.size() - 20), "\b\b\b\b\b\b\b\b    1000   \n");
    // the timestamp line, the pre-header, the dictionary, the table line, the rows as written
    ASSERT_GT(pre.out.size(), 46u);
    EXPECT_EQ(pre.out.substr(24, 36), "#$!pre-dump!$#000300v\n#$dtsall000\nF\n");
    EXPECT_EQ(sorted_lines(rows_of(pre.out, "#$ttsall000100\n")), sorted_lines(rows_of(dump, "#$ttsall000100\n")));

    // emptied with sqlite3 and loaded back from vdbpre's dump
    ASSERT_EQ(db.sql("delete from ttsall000100;").status, 0);
    std::ofstream(path("out.dump"), std::ios::binary) << pre.out;
    post = run_program("vdbpost", {"-A", "-I", path("out.dump")}, "", {}, 120);
    ASSERT_EQ(post.status, 0) << post.err;
    EXPECT_EQ(count(), "1000\n");
    EXPECT_EQ(rows_text(), before);
}

}  // namespace
