// National table files as the editor writes them, read back by the
// terminal library's reader: every number mode gives the same table, the
// header and the left-out lines are as written, the size the reader takes is
// warned about, and a failed write keeps the previous file.
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "lib/al_1/keytab.h"
#include "lib/al_1/log.h"
#include "lib/al_1/mal.h"
#include "tests/support/vse_root.h"
#include "va/cu_4/cu_nls.h"

namespace {

// A table with the bytes the escaped form must carry through.
void sample(NlsEntry t[256])
{
    for (int c = 0; c < 256; c++) t[c] = NlsEntry{};
    t[32].bytes = " ";                       // the identity: left out
    t[65].bytes = "\x1b[A1";                 // escape, letters, a digit
    t[66] = {"\\^ \t\r\n\b\f\v", 3};         // letter escapes and controls
    t[67].bytes = std::string("\x00\x01\x1f", 3);
    t[127] = {"\x7f" "9" "\xff" "0", 9};     // numbers followed by digits
    t[130].bytes = "x";                      // line-drawing codes are never written
    t[160] = {"\xe9", 1};
    t[255].bytes = "\x9b\x01\x02\x03";
}

std::string date = "Sun Dec 27 06:00:00 2026\n";

// The runtime reads the installation root once: one root for the program.
vse_test::VseRoot *shared_root = nullptr;
vse_test::VseRoot &the_root()
{
    if (shared_root == nullptr)
        shared_root = new vse_test::VseRoot;
    return *shared_root;
}
struct RootRemoval : ::testing::Environment {
    void TearDown() override
    {
        delete shared_root;
        shared_root = nullptr;
    }
};
::testing::Environment *const root_removal = ::testing::AddGlobalTestEnvironment(new RootRemoval);

struct Mode { int mode; const char *code65; };
const Mode modes[] = {
    {NLS_DECIMAL, "\\65\t"}, {NLS_OCTAL, "\\0101\t"}, {NLS_HEX, "\\0x41\t"},
    {NLS_DECIMAL | NLS_NUMERIC, "\\65\t\\27\\91\\65\\49\n"},
    {NLS_HEX | NLS_NUMERIC, "\\0x41\t\\0x1b"},
};

TEST(NlsWrite, EveryModeLoadsToTheSameTable)
{
    NlsEntry t[256];
    sample(t);
    vse_test::VseRoot &root = the_root();
    for (const Mode &m : modes) {
        std::string text = nls_file_text(t, "tab", date.c_str(), "someone", m.mode);
        EXPECT_NE(text.find(m.code65), std::string::npos) << m.mode << "\n" << text;
        std::string name = "tab" + std::to_string(m.mode);
        root.write("lib/nlsinf/" + name, text);
        log_set_progname("nlstest", LOG_DEST_FILE);
        KeyTable *k = get_tr_tbl(name.c_str());
        ASSERT_NE(k, nullptr) << root.read("log/log.nlstest");
        NlsEntry back[256];
        nls_from_table(k, back);
        mal_free(k);
        for (int c = 0; c < 256; c++) {
            bool written = c >= 33 && (c <= 127 || c >= 155);
            EXPECT_EQ(back[c].bytes, written ? t[c].bytes : "") << "mode " << m.mode << " code " << c;
            EXPECT_EQ(back[c].set, written ? t[c].set : 0) << "mode " << m.mode << " code " << c;
        }
    }
}

TEST(NlsWrite, HeaderAndLines)
{
    NlsEntry t[256];
    sample(t);
    std::string text = nls_file_text(t, "german", date.c_str(), "someone", NLS_DECIMAL);
    const std::string header = "#\n# File: german\n#\n# Date: Sun Dec 27 06:00:00 2026\n#\n# User: someone\n#\n";
    EXPECT_EQ(text.substr(0, header.size()), header);
    EXPECT_NE(text.find("\n\\66\t\\\\\\^\\s^I\\r\\n\\b\\f\\v\t\\3\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\n\\67\t^@^A^_\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\n\\160\t\\233\t\\1\n"), std::string::npos) << text;
    EXPECT_EQ(text.find("\n\\32\t"), std::string::npos);    // identity
    EXPECT_EQ(text.find("\n\\130\t"), std::string::npos);   // line drawing
    // A table of nothing but identities is the header alone, and loads empty.
    NlsEntry id[256];
    for (int c = 0; c < 256; c++) id[c].bytes.assign(1, char(c));
    std::string empty = nls_file_text(id, "id", date.c_str(), "u", NLS_HEX);
    EXPECT_EQ(std::count(empty.begin(), empty.end(), '\n'), 7);
}

TEST(NlsWrite, FirstCodeBeyondTheReadLimit)
{
    NlsEntry t[256];
    for (int c = 32; c < 256; c++)
        if (c < 128 || c > 154) t[c].bytes = std::string(60, 'a');
    std::string text = nls_file_text(t, "big", date.c_str(), "u", NLS_OCTAL);
    ASSERT_GT(text.size(), size_t(KEYTAB_FILE_MAX));
    int lost = nls_first_lost_code(text);
    ASSERT_GT(lost, 32);
    vse_test::VseRoot &root = the_root();
    root.write("lib/nlsinf/big", text);
    KeyTable *k = get_tr_tbl("big");
    ASSERT_NE(k, nullptr);
    int previous = lost - 1 == 154 ? 127 : lost - 1;
    EXPECT_EQ(k->entries[previous].length, 60);   // the last whole line loads
    EXPECT_NE(k->entries[lost].length, 60);       // the named one does not
    mal_free(k);
    EXPECT_EQ(nls_first_lost_code(nls_file_text(t, "x", date.c_str(), "u", NLS_DECIMAL).substr(0, 4000)), -1);
}

TEST(NlsWrite, TableNames)
{
    struct Name { const char *name; bool ok; };
    for (const Name &n : {Name{"german", true}, Name{"vt220.de", true}, Name{"", false}, Name{".hidden", false},
                          Name{"..", false}, Name{"a/b", false}, Name{"../etc", false}})
        EXPECT_EQ(nls_name_ok(n.name), n.ok) << n.name;
    EXPECT_FALSE(nls_name_ok(nullptr));
}

TEST(NlsWrite, ReplacesOnlyWithACompleteFile)
{
    vse_test::VseRoot root;   // a root of its own: its folder's files are counted
    std::string path = root.write("lib/nlsinf/tab", "old\n");
    EXPECT_EQ(nls_write_file(path, "new\n"), 0);
    EXPECT_EQ(root.read("lib/nlsinf/tab"), "new\n");
    EXPECT_EQ(nls_write_file(root.path("lib/nosuch/tab"), "x\n"), ENOENT);
    // A folder the user may not write to: the old table stays, nothing new is left.
    chmod(root.root().c_str(), 0755);
    chmod(root.path("lib").c_str(), 0755);
    chmod(root.path("lib/nlsinf").c_str(), 0755);
    chmod(path.c_str(), 0644);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        if (getuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(99);
        _exit(nls_write_file(path, "lost\n") == EACCES ? 0 : 1);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_EQ(root.read("lib/nlsinf/tab"), "new\n");
    EXPECT_EQ(system(("test $(ls -A " + root.path("lib/nlsinf") + " | wc -l) = 1").c_str()), 0);
}

}  // namespace
