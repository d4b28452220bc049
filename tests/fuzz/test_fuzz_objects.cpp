// Damaged compiled objects into the real vshell: programs of the regression
// table compiled by vic, then changed a byte or a few at a time (most in
// their code, the rest anywhere after the header) and kept under the name
// they were compiled as, so that the loader's name check lets them through
// and its other checks are what stands between the damage and the
// interpreter. Whatever a damaged object does, vshell refuses it, reports a
// run-time error or runs it: it never dies of a signal, never hangs and
// never makes a sanitizer report. (A damaged program may loop: then it is
// asked to stop and must stop in order.)
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "headers/objfile.h"
#include "tests/fuzz/fuzz_run.h"
#include "tests/programs/vic_fixture.h"

namespace {

namespace fs = std::filesystem;

std::string slurp(const fs::path &p)
{
    std::ifstream f(p, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

void spill(const fs::path &p, const std::string &bytes)
{
    std::ofstream f(p, std::ios::binary | std::ios::trunc);
    f << bytes;
}

// Programs that call no built-in which reaches outside the run (files,
// shells, other processes), whatever their damage makes of their calls.
const char *const kSeeds[] = {"control", "loops", "strings", "sorting", "fibonacci", "numbers", "sum"};

struct Seed {
    std::string name;
    fs::path object;
    std::string bytes;
    size_t code_from = 0, code_to = 0;
};

class FuzzObjects : public ::testing::Test {
protected:
    vic_test::VicRoot v;
    std::vector<Seed> seeds;

    void SetUp() override
    {
        ASSERT_TRUE(v.includes_ok);
        fs::path dir = VIC_PROGRAMS_DIR "/cases";
        for (const char *name : kSeeds) {
            v.source(std::string(name) + ".4gl", slurp(dir / (std::string(name) + ".4gl")));
            auto c = v.vic({"-o", name, std::string(name) + ".4gl"});
            ASSERT_EQ(c.status, 0) << name << ":\n" << c.err;
            Seed s;
            s.name = name;
            s.object = v.root.path("src/" + s.name);   // vic -o writes it beside the source
            ASSERT_TRUE(fs::exists(s.object)) << s.object;
            s.bytes = slurp(s.object);
            ObjectFileHeader h;
            std::span<const unsigned char> all(reinterpret_cast<const unsigned char *>(s.bytes.data()), s.bytes.size());
            ASSERT_EQ(objfile_read_header(all, &h, nullptr), OBJ_OK) << name;
            s.code_from = h.section[OBJ_SEC_CODE].start;
            s.code_to = s.code_from + h.section[OBJ_SEC_CODE].size;
            seeds.push_back(s);
        }
    }

    // vshell on the object as it now stands; the outcome and what vshell
    // logged.
    fuzz::Outcome run(const Seed &s, std::string *log)
    {
        std::string path = v.root.path("tmp/fuzz.log");
        std::remove(path.c_str());
        auto o = fuzz::run_limited("/bin/sh",
                                   {"-c", "cd \"$1\" && shift && exec \"$@\"", "sh", v.root.path("src"),
                                    vse_test::bin_dir() + "/vshell", "-server", "-install", "-logfile", path,
                                    "-keeplog", s.name},
                                   8);
        *log = v.root.read("tmp/fuzz.log");
        return o;
    }
};

TEST_F(FuzzObjects, DamagedObjectsAreRefusedOrRunSafely)
{
    const int total = fuzz::cases(350);
    int refused = 0, ran = 0, looped = 0;
    for (int i = 0; i < total; ++i) {
        const uint32_t seed = 7600 + uint32_t(i);
        const Seed &s = seeds[size_t(i) % seeds.size()];
        // Three cases in four change the code, the rest anything after the
        // header; the last code byte gets a case of its own now and then.
        std::string what;
        std::string damaged;
        if (i % 17 == 5) {
            damaged = s.bytes;
            damaged[s.code_to - 1] = char(seed * 37 & 0xFF);
            what = "last code byte;";
        } else if (i % 4 != 3) {
            damaged = fuzz::mutate(s.bytes, s.code_from, s.code_to, seed, &what);
        } else {
            damaged = fuzz::mutate(s.bytes, OBJ_HEADER_SIZE, s.bytes.size(), seed, &what);
        }
        spill(s.object, damaged);
        std::string log;
        fuzz::Outcome o = run(s, &log);
        std::string where = s.name + " case " + std::to_string(i) + " seed " + std::to_string(seed) + " (" + what + ")";
        EXPECT_FALSE(o.hung) << where;
        EXPECT_FALSE(o.signalled) << where << " status " << o.result.status << "\n" << o.result.err;
        EXPECT_FALSE(fuzz::sanitizer_report(o.result.err)) << where << "\n" << o.result.err;
        if (log.find("corrupted object") != std::string::npos || log.find("Corrupted Object") != std::string::npos)
            ++refused;
        else if (o.looped)
            ++looped;
        else
            ++ran;
        if (HasFailure()) break;
    }
    for (const Seed &s : seeds) spill(s.object, s.bytes);
    std::printf("damaged objects: %d refused at load, %d ran, %d looped until told to stop\n", refused, ran,
                looped);
    EXPECT_GT(ran, 0);   // the damage reached the interpreter, not the loader only
}

}  // namespace
