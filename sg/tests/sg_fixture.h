// An installation root in which stdprog_gen and vic run as a user runs
// them: the compiler's root with the standard-program includes as the
// build made them beside its standard includes, and the generator run in
// the root's src folder.
#pragma once

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/programs/vic_fixture.h"
#include "tests/support/run_program.h"
#include "tests/support/vic_includes.h"

namespace sg_test {

inline std::string read_file(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

struct SgRoot : vic_test::VicRoot {
    SgRoot() : vic_test::VicRoot(true)
    {
        for (const char *name : {"vic_interface", "vic_scriptend"})
            root.write(std::string("include" VSE_RELEASE "/") + name,
                       read_file(vse_test::vic_include_dir() + "/" + name));
    }
    // stdprog_gen in the root's src folder.
    vse_test::ProgramResult gen(const std::vector<std::string> &args) const { return vic(args, "stdprog_gen"); }
    std::string src(const std::string &name) const { return root.read("src/" + name); }
    bool has_src(const std::string &name) const { return root.exists("src/" + name); }
};

inline bool has(const std::string &text, const std::string &part) { return text.find(part) != std::string::npos; }

}  // namespace sg_test
