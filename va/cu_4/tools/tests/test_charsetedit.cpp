// charsetedit as an administrator runs it, in a tmux pane on a vt100 whose
// description names its national tables: edit and save, the files as
// written (date and user masked), loading them again, names that are asked
// for, cut or refused, one file for equal names, the set-number wrap, the
// identity left out, a key above 255, damaged and over-long tables, an
// unwritable table folder, and the start errors.
#include <signal.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "va/cu_4/tools/tests/tool_tmux.h"

namespace {

using tool_test::Pane;

// Date and user depend on when and by whom the tool is run, so both header lines are replaced by
// fixed text before a saved table is compared. Each pattern runs up to its newline, so one line is
// replaced and those after it stay as saved. header() spells the same fixed text; the two must
// change together.
std::string masked(std::string text)
{
    text = std::regex_replace(text, std::regex("# Date: [^\n]*\n"), "# Date: D\n");
    return std::regex_replace(text, std::regex("# User: [^\n]*\n"), "# User: U\n");
}

// The name has to be the one the file ends up with: a table name cut from 20 characters to 14 is
// expected cut in the header as well.
std::string header(const std::string &name)
{
    return "#\n# File: " + name + "\n#\n# Date: D\n#\n# User: U\n#\n";
}

// A root whose vt100 description names the tables `in` and `out` (none when empty).
void describe(const vse_test::VseRoot &root, const std::string &in, const std::string &out)
{
    // The built vt100 description is the base and the table names are appended to it, so the pane
    // keeps the terminal's usual entries. Callers must hand root.path("tmp/ti") to Pane, or the
    // tool would not see this copy.
    std::string d = tool_test::slurp(std::string(std::getenv("VSE_BUILD_DIR")) + "/lib/terminf/v/vt100");
    if (!in.empty()) d += "nls_in=" + in + ",\n";
    if (!out.empty()) d += "nls_out=" + out + ",\n";
    root.write("tmp/ti/v/vt100", d);
    // Writing a file and removing it again leaves an empty lib/nlsinf, so there is a folder to
    // save into even when a case puts no table there.
    root.write("lib/nlsinf/.keep", "");
    std::remove(root.path("lib/nlsinf/.keep").c_str());
}

// Steps: "=text" types text, "?text" waits until the screen shows it, "_"
// waits out the key-sequence time-out (after a lone Escape), anything else
// is a key.
void run(Pane &p, const std::vector<std::string> &steps)
{
    for (const std::string &s : steps) {
        if (s == "_") {
            std::this_thread::sleep_for(std::chrono::milliseconds(1300));
        } else if (s[0] == '=') {
            p.type(s.substr(1));
        } else if (s[0] == '?') {
            // The pane's capture drops the blanks that end a line.
            std::string want = s.substr(1, s.find_last_not_of(' '));
            // The index of the last non-blank is also the length of the text after the '?': in
            // "?ab: " it is 3, and three characters from index 1 give "ab:".
            std::string screen = p.wait_for(want);
            // A missing text is reported without ending the run, so the remaining keys, the
            // quitting ones among them, are still sent. The steps after a failed wait may
            // therefore fail too; the first message is the one to read.
            EXPECT_NE(screen.find(want), std::string::npos) << want << "\n" << screen;
        } else {
            p.keys({s});
        }
        // A pause after every step gives the tool time to act on one key before the next arrives,
        // as not every key is followed by a text to wait for.
        std::this_thread::sleep_for(std::chrono::milliseconds(80));
    }
}

// One editing session: the tables it starts from, the keys, and the files expected afterwards. A
// table that is not listed in files is not checked.
struct Case {
    const char *what;
    const char *in, *out;                   // table names in the description
    // An empty text means that no file is created, not that an empty one is.
    const char *in_text, *out_text;         // tables there before
    std::vector<std::string> steps;
    // A line is the code, a tab and the sequence, then a tab and the set number if that is not 0.
    // Empty lines stand for a file with the header alone.
    std::vector<std::pair<std::string, std::string>> files;   // name, lines after the header
};

// In the first case '+' takes code 160 from set 0 to 1 and 's' gives it \eB, so tout gets \160,
// \eB and \1; Down moves to 161, where 'c' stores ^A in tin. In the wrap case '-' takes 160 from 0
// to 9, while '-' and '+' bring 161 back to 0, which is not written. In octal mode 160 becomes
// \0240, and the byte 0x9b becomes \0233.
const Case cases[] = {
    {"edit both tables and save", "tin", "tout", "\\160 \\eA\n", "",
     {"?NLS editor", "r", "t", "?int s # output", "+", "s", "?Enter output sequence", "=\\eB", "Enter", "Down", "c", "?Enter compose sequence", "=^A", "Enter",
      "w", "?About to write nls_in and nls_out tables; OK ? (y/n) ", "y", "q", "q"},
     {{"tin", "\\160\t\\eA\n\\161\t^A\n"}, {"tout", "\\160\t\\eB\t\\1\n"}}},
    {"octal numbers", "tin", "tout", "\\160 \\eA\n", "\\161 \\0x9b\\1\\2\\3 \\2\n",
     {"?NLS editor", "o", "?Octal", "t", "?int s # output", "Down", "+", "w", "?OK ? (y/n)", "y", "q", "q"},
     {{"tin", "\\0240\t\\eA\n"}, {"tout", "\\0241\t\\0233^A^B^C\t\\03\n"}}},
    {"hexadecimal numbers", "tin", "tout", "\\160 \\eA\n", "", {"?NLS editor", "h", "?Hex", "t", "w", "?OK ? (y/n)", "y", "q", "q"},
     {{"tin", "\\0xa0\t\\eA\n"}, {"tout", ""}}},
    {"set numbers wrap between 0 and 9", "tin", "tout", "", "",
     {"?NLS editor", "t", "s", "?Enter output sequence", "=x", "Enter", "-", "Down", "s", "?Enter output sequence", "=y", "Enter", "-", "+", "w", "?OK ? (y/n)", "y", "q", "q"},
     {{"tout", "\\160\tx\t\\9\n\\161\ty\n"}}},
    {"an output sequence set back to the code itself is left out", "tin", "tout", "", "\\160 \\eB\n\\161 \\eC\n",
     {"?NLS editor", "t", "s", "?Enter output sequence", "=\\160", "Enter", "w", "?OK ? (y/n)", "y", "q", "q"}, {{"tout", "\\161\t\\eC\n"}}},
    {"equal names write one file holding the input table", "same", "same", "", "",
     {"?NLS editor", "t", "c", "?Enter compose sequence", "=^A", "Enter", "s", "?Enter output sequence", "=Q", "Enter", "w", "?OK ? (y/n)", "y", "q", "q"}, {{"same", "\\160\t^A\n"}}},
    {"a name of 20 characters is cut to 14", "abcdefghijklmnopqrst", "tout", "", "",
     {"?NLS editor", "t", "k", "?Enter key corresponding", "Z", "w", "?OK ? (y/n)", "y", "?abcdefghijklmnopqrst: too long, entry changed to abcdefghijklmn", "x",
      "?Please change this in terminf file vt100", "x", "q", "q"},
     {{"abcdefghijklmn", "\\160\tZ\n"}, {"tout", ""}}},
    {"names cut to the same text ask for a new input name", "samesamesamesameA", "samesamesamesameB", "", "",
     {"?NLS editor", "t", "k", "?Enter key corresponding", "Z", "w", "?OK ? (y/n)", "y", "?too long", "x", "?Please change", "x", "?too long", "x",
      "?Please change", "x", "?PROBLEM: filenames of nls_in & nls_out are the same", "x",
      "?Enter name for nls_in file: ", "=kin", "Enter", "q", "q"},
     {{"kin", "\\160\tZ\n"}, {"samesamesamesa", ""}}},
    {"missing names are asked for", "", "", "", "",
     {"?NLS editor", "t", "k", "?Enter key corresponding", "Z", "w", "?OK ? (y/n)", "y", "?Enter name for nls_in file: ", "=kin", "Enter",
      "?Enter name for nls_out file: ", "=kout", "Enter", "q", "q"},
     {{"kin", "\\160\tZ\n"}, {"kout", ""}}},
    {"a name that is no file name is refused and asked for", "../kin", ".kout", "", "",
     {"?NLS editor", "t", "k", "?Enter key corresponding", "Z", "w", "?OK ? (y/n)", "y", "?Invalid table name '../kin'", "x",
      "?Enter name for nls_in file: ", "=kin", "Enter", "?Invalid table name '.kout'", "x",
      "?Enter name for nls_out file: ", "=kout", "Enter", "q", "q"},
     {{"kin", "\\160\tZ\n"}, {"kout", ""}}},
    {"a key above 255 rings the bell and stores nothing", "tin", "tout", "\\160 \\eA\n", "",
     {"?NLS editor", "t", "k", "?Enter key corresponding", "Up", "Down", "k", "?Enter key corresponding", "Z", "w", "?OK ? (y/n)", "y", "q", "q"}, {{"tin", "\\160\t\\eA\n\\161\tZ\n"}}},
    {"escape in a sequence field leaves the entry as it was", "tin", "tout", "\\160 \\eA\n", "\\160 \\eB\n",
     {"?NLS editor", "t", "c", "?Enter compose sequence", "=^B", "Escape", "_", "s", "?Enter output sequence", "=Q", "Escape", "_",
      "Down", "c", "?Enter compose sequence", "=^C", "Enter", "w", "?OK ? (y/n)", "y", "q", "q"},
     {{"tin", "\\160\t\\eA\n\\161\t^C\n"}, {"tout", "\\160\t\\eB\n"}}},
    {"quitting with changes asks to save", "tin", "tout", "", "",
     {"?NLS editor", "t", "k", "?Enter key corresponding", "Z", "q", "q", "?Save changes (y/n) ? ", "y", "y"}, {{"tin", "\\160\tZ\n"}}},
    {"a damaged table loads what it can", "tin", "tout", "\\160\n\\161 \\eB \\10\n\\162\xff\x01 \\e\n\\163 ^", "",
     {"?NLS editor", "t", "w", "?OK ? (y/n)", "y", "q", "q"}, {{"tin", "\\161\t\\eB\n\\162\t\\e\n"}}},
};

TEST(Charsetedit, EditAndSave)
{
    for (const Case &c : cases) {
        // A new root for every case keeps the tables saved by one from being loaded by the next.
        vse_test::VseRoot root;
        describe(root, c.in, c.out);
        // The damaged table shows what loading keeps: \160 has no sequence and \163 ends in a lone
        // ^, so both are dropped; \161 keeps \eB but not the set number 10; \162 keeps \e despite
        // the stray bytes after its code.
        if (*c.in_text) root.write(std::string("lib/nlsinf/") + c.in, c.in_text);
        if (*c.out_text) root.write(std::string("lib/nlsinf/") + c.out, c.out_text);
        Pane p(root, "$B/charsetedit", "vt100", root.path("tmp/ti"));
        // A failed ASSERT leaves the whole test, so the cases after this one are not run.
        ASSERT_TRUE(p.started()) << c.what;
        run(p, c.steps);
        ASSERT_EQ(p.wait_exit(), 0) << c.what << "\n" << p.screen();
        EXPECT_TRUE(p.stty_kept()) << c.what;
        // The whole file is compared, so a line too many fails just as a missing one does.
        for (const auto &[name, lines] : c.files)
            EXPECT_EQ(masked(root.read("lib/nlsinf/" + name)), header(name) + lines) << c.what << ": " << name;
    }
}

// What was saved in each number mode is what the next run loads and shows.
TEST(Charsetedit, SavedTablesLoadAgain)
{
    // The expected screen text is the same for the three modes: the second run presses no mode
    // key, so only the file in between differs.
    for (const char *mode : {"d", "o", "h"}) {
        vse_test::VseRoot root;
        describe(root, "tin", "tout");
        {
            // The inner block ends the first pane before the second one is opened on the same
            // root.
            Pane p(root, "$B/charsetedit", "vt100", root.path("tmp/ti"));
            // Code 160 gets a compose sequence, an output sequence and, by pressing '+' twice, set
            // number 2; these are the values looked for after loading.
            run(p, {"?NLS editor", mode, "t", "c", "?Enter compose sequence", "=\\e[A^A", "Enter", "s", "?Enter output sequence", "=\\255x", "Enter", "+", "+",
                    "w", "?OK ? (y/n)", "y", "q", "q"});
            ASSERT_EQ(p.wait_exit(), 0) << mode;
        }
        // Both runs share one root, so tmp/exit must not carry over from the first to the second.
        std::remove(root.path("tmp/exit").c_str());
        Pane p(root, "$B/charsetedit", "vt100", root.path("tmp/ti"));
        run(p, {"?NLS editor", "t"});
        std::string s = p.wait_for("\\e[A^A");
        EXPECT_NE(s.find("\\e[A^A"), std::string::npos) << mode << "\n" << s;
        // The set number is shown in front of the output sequence, so this one text checks both.
        EXPECT_NE(s.find(" 2 \\255x"), std::string::npos) << mode << "\n" << s;
        run(p, {"q", "q"});
        EXPECT_EQ(p.wait_exit(), 0);
    }
}

TEST(Charsetedit, WarnsOfTablesLongerThanTheReaderTakes)
{
    vse_test::VseRoot root;
    describe(root, "tin", "tout");
    std::string big;
    // The table is small when loaded and grows when saved. Here a line has 32 bytes, 3072 for the
    // 96 codes. After 'n' the letters are written as numbers, 3 bytes for a to c and 4 for d to z,
    // so a line takes 107 bytes and the table 10272 without its header.
    for (int c = 160; c < 256; c++) big += "\\" + std::to_string(c) + " abcdefghijklmnopqrstuvwxyz\n";
    root.write("lib/nlsinf/tin", big);
    Pane p(root, "$B/charsetedit", "vt100", root.path("tmp/ti"));
    run(p, {"?NLS editor", "t", "n", "w", "?OK ? (y/n)", "y", "?codes from", "x", "q", "q"});
    ASSERT_EQ(p.wait_exit(), 0);
    // The warning does not shorten the file: the last code, 255, is still written, with its
    // letters as numbers.
    EXPECT_NE(masked(root.read("lib/nlsinf/tin")).find("\\255\t\\97\\98"), std::string::npos);
}

TEST(Charsetedit, UnwritableTableFolderKeepsTheOldFile)
{
    vse_test::VseRoot root;
    describe(root, "tin", "tout");
    root.write("lib/nlsinf/tin", "\\160 \\eA\n");
    // The tool runs as user 65534 here, so that user must be able to enter the folders and read
    // the files. Mode 0755 allows this but no writing, so the save is refused with error 13
    // (EACCES) and not stopped earlier by an unreadable description.
    for (const char *d : {"", "/tmp", "/tmp/ti", "/tmp/ti/v", "/lib", "/lib/nlsinf"})
        chmod((root.root() + d).c_str(), 0755);
    chmod(root.path("tmp/ti/v/vt100").c_str(), 0644);
    chmod(root.path("lib/nlsinf/tin").c_str(), 0644);
    // setpriv needs the right to change user and group ids, so the test has to be started with it,
    // normally as root.
    Pane p(root, "setpriv --reuid=65534 --regid=65534 --clear-groups $B/charsetedit", "vt100", root.path("tmp/ti"));
    // After the refused save the changes still count as unsaved, so quitting has to ask; 'n' then
    // leaves without a second attempt.
    run(p, {"?NLS editor", "t", "k", "?Enter key corresponding", "Z", "w", "?OK ? (y/n)", "y",
            "?Can't write " + root.path("lib/nlsinf/tin") + ", error code 13", "x", "q", "q",
            "?Save changes (y/n) ? ", "n"});
    ASSERT_EQ(p.wait_exit(), 0);
    EXPECT_EQ(root.read("lib/nlsinf/tin"), "\\160 \\eA\n");
    // The output table did not exist before, so the failed save must not leave one behind either.
    EXPECT_FALSE(root.exists("lib/nlsinf/tout"));
    EXPECT_TRUE(p.stty_kept());
}

// A printer's output table (the window's margin hides the header's first
// character): no input column, no nls_in asked for or
// written, the set number and output sequence saved under the
// description's nls_out name (asked for when the description has none).
TEST(Charsetedit, PrinterTable)
{
    struct PrinterCase {
        const char *what;
        const char *description;
        std::vector<std::string> steps;
        const char *file, *lines;
    };
    // In the first case 'c' and 'k' are sent without waiting for a prompt, because a printer table
    // has no input column for them to edit; the next prompt has to be that of 's'. Then \eB
    // replaces the loaded \eA and '+' makes the set number 1.
    const PrinterCase printer_cases[] = {
        {"the description names the table", "nls_out=pout, pbold=\\E[1m,",
         {"?NLS editor", "t", "?(void)", "c", "k", "s", "?Enter output sequence", "=\\eB", "Enter", "+", "w",
          "?About to write nls_out table; OK ? (y/n) ", "y", "q", "q"},
         "pout", "\\160\t\\eB\t\\1\n"},
        {"a description without a table asks for its name", "pbold=\\E[1m,",
         {"?NLS editor", "t", "?(void)", "Down", "s", "?Enter output sequence", "=Q", "Enter", "+", "w", "?About to write nls_out table; OK ? (y/n) ", "y",
          "?Enter name for nls_out file: ", "=pnew", "Enter", "q", "q"},
         "pnew", "\\161\tQ\t\\1\n"},
    };
    for (const PrinterCase &c : printer_cases) {
        vse_test::VseRoot root;
        // The terminal's description names tables of its own, so a tool that took the names from
        // there and not from the printer's would be noticed.
        describe(root, "tin", "tout");
        root.write("lib/printinf/l/lp1", c.description);
        // The second case has this file too, but its description does not name it: pnew must hold
        // code 161 alone, without \160 from here.
        root.write("lib/nlsinf/pout", "\\160 \\eA\n");
        Pane p(root, "$B/charsetedit -p lp1", "vt100", root.path("tmp/ti"));
        ASSERT_TRUE(p.started()) << c.what;
        run(p, c.steps);
        ASSERT_EQ(p.wait_exit(), 0) << c.what << "\n" << p.screen();
        EXPECT_TRUE(p.stty_kept()) << c.what;
        EXPECT_EQ(masked(root.read(std::string("lib/nlsinf/") + c.file)), header(c.file) + c.lines) << c.what;
        EXPECT_FALSE(root.exists("lib/nlsinf/tin")) << c.what;
    }
}

// The table editor's header line is shown whole, its first letter too.
TEST(Charsetedit, TheTableHeaderIsShownWhole)
{
    for (const char *term : {"vt100", "xterm", "screen"}) {
        SCOPED_TRACE(term);
        vse_test::VseRoot root;
        root.write("lib/nlsinf/.keep", "");
        Pane p(root, "$B/charsetedit", term);
        ASSERT_TRUE(p.started());
        p.wait_for("NLS editor");
        p.keys({"t"});
        // Inside the window's margin: the second line, from the second column.
        std::string shown = p.wait_for("int s # output");
        // Position 0 means that the capture starts with an empty line and one blank before
        // "input"; a lost or shifted first letter changes the position or gives no match.
        EXPECT_EQ(shown.find("\n input                               int s # output"), 0u) << shown;
        p.keys({"q", "q"});
        ASSERT_EQ(p.wait_exit(), 0) << p.screen();
        EXPECT_TRUE(p.stty_kept());
    }
}

TEST(Charsetedit, StartErrors)
{
    auto r = vse_test::run_program("charsetedit", {"-p", "lp"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "printer lp unknown or unreadable\n");
    // An unknown option, an argument too many and -p without its printer give the same usage text.
    // The first element names its type so that the others can be bare lists.
    for (const std::vector<std::string> &args : {std::vector<std::string>{"-x"}, {"extra"}, {"-p"}}) {
        r = vse_test::run_program("charsetedit", args);
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find("Usage: charsetedit [-p printer ]\n"), std::string::npos) << r.err;
    }
    EXPECT_EQ(vse_test::run_program("charsetedit", {"-V"}).status, 0);
}

}  // namespace

namespace {

TEST(Charsetedit, StopSignalRestoresTheTerminal)
{
    vse_test::VseRoot root;
    describe(root, "tin", "tout");
    // The shell writes its process id and then becomes the tool by exec, so the id in the file is
    // charsetedit's own and the signal reaches it directly.
    tool_test::Pane p(root, "sh -c 'echo $$ > pid; exec $B/charsetedit'", "vt100", root.path("tmp/ti"));
    // Waiting for the table header makes sure that the editor has taken over the terminal before
    // the signal is sent; otherwise there would be nothing to restore.
    run(p, {"?NLS editor", "t", "?int s # output"});
    ASSERT_TRUE(p.signal(SIGTERM));
    EXPECT_EQ(p.wait_exit(), 1);
    EXPECT_TRUE(p.stty_kept());
    EXPECT_FALSE(root.exists("lib/nlsinf/tin"));
}

}  // namespace
