// The objects of this compiler against those of a reference compiler named
// by VIC_REFERENCE (a vic binary built from an earlier state of the tree):
// every source of the regression table and of the library-object tests,
// plain and with -l, must give the same bytes. The object's ident string
// holds the compile's date and minute (and the checksum covers it), so a
// pair that straddles a minute is compiled once more. Without
// VIC_REFERENCE the test is skipped: it is run by hand around a change of
// the compiler that must leave its objects alone.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/programs/vic_fixture.h"

namespace fs = std::filesystem;

namespace {

std::string slurp(const fs::path &p)
{
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// `compiler` -o <object> <options> <source> in the root's src folder.
vse_test::ProgramResult compile(const vic_test::VicRoot &v, const std::string &compiler,
                                const std::vector<std::string> &options, const std::string &source,
                                const std::string &object)
{
    std::vector<std::string> a = {"-c", "cd \"$1\" && shift && exec \"$@\"", "sh", v.root.path("src"), compiler,
                                  "-o", object};
    a.insert(a.end(), options.begin(), options.end());
    a.push_back(source);
    return vse_test::run_program("/bin/sh", a, "", {}, 120);
}

}  // namespace

TEST(ObjectIdentity, SameBytesAsTheReferenceCompiler)
{
    const char *reference = getenv("VIC_REFERENCE");
    if (!reference || !*reference)
        GTEST_SKIP() << "VIC_REFERENCE names no reference compiler";
    const std::string ours = vse_test::bin_dir() + "/vic";
    vic_test::VicRoot v;
    std::vector<std::pair<std::string, std::string>> sources;   // name, text
    for (const char *dir : {"cases", "dll"})
        for (const auto &e : fs::directory_iterator(fs::path(VIC_PROGRAMS_DIR) / dir))
            if (e.path().extension() == ".4gl")
                sources.emplace_back(e.path().filename().string(), slurp(e.path()));
    ASSERT_GT(sources.size(), 40u);
    // A source past 65,535 lines without line constants: its LINE operands
    // are the low 16 bits of its lines, which is what a 16-bit count wrote.
    std::string text = "long a\nfunction main()\n{\n";
    for (int line = 4; line <= 70010; line++)
        text += line % 1000 == 0 || (line >= 65534 && line <= 65538) ? "  a = a + 1\n" : "\n";
    sources.emplace_back("long70k.4gl", text + "}\n");
    // The library program calls the functions of two library objects.
    for (const char *lib : {"lib1", "lib2"}) {
        v.source(std::string(lib) + ".4gl", slurp(fs::path(VIC_PROGRAMS_DIR) / "dll" / (std::string(lib) + ".4gl")));
        auto c = v.vic({"-o", lib, std::string(lib) + ".4gl"});
        ASSERT_EQ(c.status, 0) << c.err;
    }
    int compared = 0;
    for (const auto &[name, source] : sources) {
        v.source(name, source);
        std::vector<std::string> dlls;
        if (name == "prog.4gl")
            dlls = {"-d", "lib1:lib2"};
        for (auto options : {std::vector<std::string>{}, std::vector<std::string>{"-l"}}) {
            options.insert(options.end(), dlls.begin(), dlls.end());
            std::string theirs_text, ours_text;
            bool same = false;
            for (int attempt = 0; attempt < 2 && !same; attempt++) {
                const std::string object = v.root.path("src/prog");
                auto a = compile(v, reference, options, name, "prog");
                theirs_text = v.root.read("src/prog");
                std::remove(object.c_str());
                auto b = compile(v, ours, options, name, "prog");
                ours_text = v.root.read("src/prog");
                std::remove(object.c_str());
                ASSERT_EQ(a.status, b.status) << name << "\n" << a.err << "\n" << b.err;
                ASSERT_EQ(a.err, b.err) << name;
                ASSERT_FALSE(ours_text.empty()) << name << "\n" << b.err;
                same = theirs_text == ours_text;
            }
            EXPECT_TRUE(same) << name << (options.empty() ? "" : " -l") << ": " << theirs_text.size() << " vs "
                              << ours_text.size() << " bytes";
            compared++;
        }
    }
    EXPECT_EQ(compared, int(sources.size()) * 2);
}
