// A site with the report tables: a throw-away installation whose report
// definitions are loaded by vdbpost from a dump over dbdrv_ifx. The
// generated source goes below the root's src folder, where the compiler
// runs.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "reportgen/tests/rg_rows.h"
#include "tests/support/db_root.h"
#include "tests/support/run_program.h"
#include "tests/support/vic_includes.h"

namespace rg_test {

namespace fs = std::filesystem;
using vse_test::run_program;

// A field of a layout of the given kind on a row of its own.
inline FieldRow at_row_of(int layt, int row, const std::string &pexp, int plen = 10)
{
    FieldRow f;
    f.layt = layt;
    f.pexp = pexp;
    f.sequ = row;
    f.ypos = row;
    f.plen = plen;
    return f;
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
