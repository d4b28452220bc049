// The generated standard include "vic_vshell" against the VM's built-in
// table it is made from: every built-in whose kinds are recorded has its
// prototype, the others none, and the file ends by including "vic_stdlib".
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "mir/mir/builtin.h"
#include "tests/support/vic_includes.h"

namespace {

std::string read(const std::string &path)
{
    std::ifstream in(path);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

bool has(const std::string &text, const std::string &part) { return text.find(part) != std::string::npos; }

}  // namespace

TEST(VicInclude, DeclaresEveryRecordedBuiltin)
{
    std::string text = read(vse_test::vic_include_dir() + "/vic_vshell");
    ASSERT_FALSE(text.empty()) << "build the target vic_includes";
    int declared = 0;
    for (const BuiltinFunction *f = fun_tbl; f->name; ++f) {
        std::string head = std::string(" ") + f->name + "(";
        bool recorded = f->result != BI_UNKNOWN && f->args && f->name[0] != '#';
        if (recorded) {
            ++declared;
            EXPECT_TRUE(has(text, head)) << f->name;
        } else if (std::string(f->name) != "vsh.mesg$") {
            EXPECT_FALSE(has(text, head)) << f->name << " has no recorded kinds";
        }
    }
    EXPECT_GT(declared, 0);
    // The notation of the table in the compiler's words.
    EXPECT_TRUE(has(text, "\nfunction global exit([string a1])\n")) << text;
    EXPECT_TRUE(has(text, "\nfunction global long get.argc()\n")) << text;
    EXPECT_TRUE(has(text, "\nfunction global long date.time.utc(reference long a1, reference long a2)\n")) << text;
    EXPECT_TRUE(has(text, "\nfunction global long load_dll(string a1, [long a2])\n")) << text;
    EXPECT_TRUE(has(text, "\nfunction global vsh.mesg$(void a1)\n")) << text;
    EXPECT_EQ(text.substr(text.size() - 22), "#include <vic_stdlib>\n");
}

TEST(VicInclude, LibraryIncludeDefinesTheInitialisationFunction)
{
    std::string text = read(vse_test::vic_include_dir() + "/vic_stdlib");
    EXPECT_TRUE(has(text, "function __initialize_object()\n{\n}\n")) << text;
}
