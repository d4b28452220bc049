// Password scrambler, source scrambler and the encrypt tool: fixed texts
// scrambled elsewhere read back, round trips of the awkward passwords, the
// length limit, the escape rules, the source mark, and the tool as a user
// runs it (argument, piped input, a real pseudo-terminal without echo).
#include "lib/security/scramble.h"

#include "lib/al_1/random.h"
#include "lib/al_1/tests/fork_child.h"
#include "tests/support/run_program.h"
#include "tests/support/vse_root.h"

#include <gtest/gtest.h>

#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <set>
#include <signal.h>
#include <string>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>
#include <vector>

namespace {

std::string decrypt(const std::string &scrambled)
{
    char clear[VORN_CRYPT_BODY + 1];
    vorn_decrypt(scrambled.c_str(), clear);
    return clear;
}

// Accepts exactly VORN_CRYPT_LENGTH characters from '!' to '~'. The blank is excluded too, so the
// text stays one word on a command line or in a file.
bool printable_scrambled(const char *text)
{
    if (std::strlen(text) != static_cast<size_t>(VORN_CRYPT_LENGTH)) return false;
    for (const char *p = text; *p; ++p)
        if (*p <= ' ' || *p >= 0x7F) return false;
    return true;
}

// Scrambles a raw body (no escaping, no padding) with a chosen seed the way
// the scrambler is defined: to make texts the scrambler itself never writes.
std::string scramble_raw(int seed, const std::string &body)
{
    // The first character carries the seed in clear, moved up by 33 into the printable range: seed
    // 0 is '!', seed 12 is '-', and seed 90 is '{'.
    std::string out(1, static_cast<char>(seed + 33));
    // Seeding restarts the generator, so the draws below repeat those the unscrambler makes from
    // the same seed character. It takes one draw per body character, in order; an extra or missing
    // draw would shift everything after it.
    rnd_init(static_cast<uint32_t>(seed));
    for (unsigned char c : body) {
        int e = c + static_cast<int>(rnd_ri(94));
        // Sums past '~' wrap round by 94, the number of characters from '!' to '~'. For 'A' (65)
        // and a draw of 70 the sum 135 becomes 41, which is ')'.
        if (e > '~') e -= 94;
        out += static_cast<char>(e);
    }
    return out;
}

// --- password scrambler ---------------------------------------------------------------

struct FixedCase {
    const char *scrambled;
    const char *clear;
};
// Scrambled with seeds 12, 0, 90 and 41 by an independent implementation.
static const FixedCase fixed_cases[] = {
    {"-d,V*T\"nx:O^NvDMFPz9!_)/Jj}S$Nd\"", "secret"},
    {"!VqFx;Ps;\\vEx@O>1Kt!9{,BA|ppAKQr", "a b\\"},
    {"{B:<u3uT\\{]:6<Bb]}/kCrO#g=gpv[24", ""},
    {"JD{(2'.xY*1pr+H8,@jHN|XFn)LWu\"r(", "&#65;x"},
};

TEST(PasswordScrambler, FixedTextsReadBack)
{
    // Reading back texts made elsewhere guards the format itself. A round trip alone would still
    // pass if both directions changed together.
    for (const FixedCase &c : fixed_cases) EXPECT_EQ(decrypt(c.scrambled), c.clear) << c.scrambled;
}

TEST(PasswordScrambler, AwkwardPasswordsSurviveARoundTrip)
{
    // These passwords collide with the scrambler's own notation. Backslash is the padding
    // character, so one at the end must not be stripped with the padding; a literal "&#65;" must
    // not come back as "A"; blanks, control characters and bytes above '~' lie outside the
    // printable range.
    static const char *const passwords[] = {
        "",        "secret",      "ends in backslash\\", "two\\\\", "with space", "tab\there", "\x7f" "del",
        "caf\xc3\xa9", "&#65;",   "&#",                  "&",      "#;",         "a&#b&#c",  "\\\\\\",
        "1234567890123456789012345678901",   // exactly the body length
    };
    for (const char *p : passwords) {
        char scrambled[VORN_CRYPT_LENGTH + 1];
        ASSERT_EQ(vorn_encrypt(p, scrambled), 0) << p;
        EXPECT_TRUE(printable_scrambled(scrambled)) << scrambled;
        EXPECT_EQ(decrypt(scrambled), p);
    }
}

TEST(PasswordScrambler, EscapedFormMustFitTheBody)
{
    struct LengthCase {
        std::string password;
        int want;
    };
    // The limit applies to the escaped form, not to the characters typed. An escape with a
    // two-digit code takes five characters, so 26 letters and a blank make 31, 27 letters and a
    // blank make 32, and seven blanks make 35.
    const LengthCase cases[] = {
        {std::string(31, 'x'), 0},
        {std::string(32, 'x'), -1},
        {std::string(26, 'x') + " ", 0},       // "&#32;" makes it exactly 31
        {std::string(27, 'x') + " ", -1},
        {std::string(26, 'x') + "\\", 0},     // a trailing backslash is escaped too
        {std::string(27, 'x') + "\\", -1},
        {std::string(7, ' '), -1},
    };
    for (const LengthCase &c : cases) {
        // The prefilled text shows whether a refused call wrote anything into the caller's buffer.
        char scrambled[VORN_CRYPT_LENGTH + 1] = "untouched";
        EXPECT_EQ(vorn_encrypt(c.password.c_str(), scrambled), c.want) << c.password;
        if (c.want == 0) EXPECT_EQ(decrypt(scrambled), c.password);
        else EXPECT_STREQ(scrambled, "untouched");
    }
}

TEST(PasswordScrambler, EscapesAreUndoneOnlyWhenComplete)
{
    struct EscapeCase {
        const char *body;
        const char *clear;
    };
    // An escape counts only with digits, a closing semicolon and a value that fits a byte;
    // otherwise its characters stay as they are. In "&#&#66;" the first "&#" is kept, and the scan
    // still finds the complete escape that follows it.
    static const EscapeCase cases[] = {
        {"&#65;b", "Ab"},          {"&#x;ab", "&#x;ab"}, {"&#;", "&#;"},   {"&#65", "&#65"},
        {"a&#999;", "a&#999;"},    {"&#&#66;", "&#B"},   {"x&#9;y", "x\ty"},
    };
    for (const EscapeCase &c : cases) {
        std::string body = c.body;
        // Padding to the full body with backslashes gives the shape the unscrambler expects, and
        // it strips them again. The bodies are scrambled raw because the scrambler would escape
        // their "&#" and so never produce them.
        body.resize(VORN_CRYPT_BODY, '\\');
        EXPECT_EQ(decrypt(scramble_raw(17, body)), c.clear) << c.body;
    }
}

TEST(PasswordScrambler, OverlongInputDoesNotOverrun)
{
    std::string garbage(300, 'Q');
    // The 16 bytes beyond the longest clear text are a guard zone filled with 'Z'. An unscrambler
    // that followed the 300 input characters would run through it and change the last byte.
    char clear[VORN_CRYPT_BODY + 1 + 16];
    std::memset(clear, 'Z', sizeof clear);
    vorn_decrypt(garbage.c_str(), clear);
    EXPECT_LE(std::strlen(clear), static_cast<size_t>(VORN_CRYPT_BODY));
    EXPECT_EQ(clear[sizeof clear - 1], 'Z');
    vorn_decrypt("", clear);
    EXPECT_STREQ(clear, "");
}

TEST(PasswordScrambler, DiffersBetweenProcesses)
{
    std::set<std::string> seen;
    for (int i = 0; i < 12; ++i) {
        // Each text comes from a child process of its own and travels back through its standard
        // output; the lambda's return value becomes the status checked below.
        vse_test::ChildResult r = vse_test::in_child([] {
            char scrambled[VORN_CRYPT_LENGTH + 1];
            if (vorn_encrypt("same password", scrambled) != 0) return 1;
            std::fputs(scrambled, stdout);
            return 0;
        });
        ASSERT_EQ(r.status, 0);
        EXPECT_EQ(decrypt(r.out), "same password");
        seen.insert(r.out);
    }
    // Different processes may happen on the same seed, so the test asks only for more than one
    // distinct text among the twelve.
    EXPECT_GT(seen.size(), 1u);
}

TEST(PasswordScrambler, ChainedForm)
{
    char old_form[VORN_CRYPT_LENGTH + 1];
    ASSERT_EQ(vorn_encrypt("oldpw", old_form), 0);
    char out[2 * VORN_CRYPT_LENGTH + 1];
    ASSERT_EQ(vorn_encrypt64("newpw", old_form, out), 0);
    ASSERT_EQ(std::strlen(out), static_cast<size_t>(2 * VORN_CRYPT_LENGTH));
    // The second half is the new password scrambled by itself, so it can be read without the first
    // half.
    std::string second(out + VORN_CRYPT_LENGTH);
    EXPECT_EQ(decrypt(second), "newpw");
    // The first half hides the old password followed by the first four characters of the second
    // half, which ties the two halves together. It therefore has to be built after the second one.
    EXPECT_EQ(decrypt(std::string(out, VORN_CRYPT_LENGTH)), "oldpw" + second.substr(0, 4));

    // An old password with no room for four more characters is refused.
    ASSERT_EQ(vorn_encrypt(std::string(28, 'o').c_str(), old_form), 0);
    // 28 letters scramble alone, but 28 + 4 = 32 is one more than the body holds. The output is
    // then emptied, not left with one valid half.
    EXPECT_EQ(vorn_encrypt64("newpw", old_form, out), -1);
    EXPECT_STREQ(out, "");
}

// --- source scrambler -------------------------------------------------------------------

static const unsigned char source_text[] = "main()\n{ x = 1; }\n";
// The text above scrambled for the name "prog.4gl" by an independent implementation.
static const unsigned char source_scrambled[] = {0xED, 0xE1, 0xE9, 0xEE, 0x1C, 0x92, 0x78, 0xEB, 0xAD,
                                                 0x68, 0x81, 0xD9, 0xA9, 0xA9, 0xF2, 0x30, 0x3B, 0x63};
// Without the literal's zero byte this is 18, the size of the scrambled array.
static const long source_length = sizeof source_text - 1;

TEST(SourceScrambler, FixedTextAndItsRoundTrip)
{
    std::vector<unsigned char> b(source_text, source_text + source_length);
    EXPECT_EQ(scrptd(b.data(), source_length), 0);
    ASSERT_EQ(scrpt(b.data(), source_length, "/work/app/prog.4gl", 1), 1);
    // The first four bytes differ from the clear text only by the mark: 'm' is 0x6D and becomes
    // 0xED, 'a' is 0x61 and becomes 0xE1. From the fifth byte on the table has changed the values.
    EXPECT_EQ(b, std::vector<unsigned char>(source_scrambled, source_scrambled + source_length));
    EXPECT_EQ(scrptd(b.data(), source_length), 1);
    EXPECT_EQ(scrpt(b.data(), source_length, "/work/app/prog.4gl", 1), 0);   // already scrambled
    // Scrambled under a full path and unscrambled under the bare name: directories do not enter
    // the key, so a file can be moved but not renamed.
    ASSERT_EQ(scrpt(b.data(), source_length, "prog.4gl", 2), 1);
    EXPECT_EQ(b, std::vector<unsigned char>(source_text, source_text + source_length));
    EXPECT_EQ(scrpt(b.data(), source_length, "prog.4gl", 2), 0);             // already clear
}

TEST(SourceScrambler, TimeStampedCopyUnscramblesLikeTheFile)
{
    std::vector<unsigned char> b(source_scrambled, source_scrambled + source_length);
    // The ending ".21.12.26-14:30" is dropped before the key is formed, which leaves "prog.4gl" as
    // in the original scramble.
    ASSERT_EQ(scrpt(b.data(), source_length, "/backup/prog.4gl.21.12.26-14:30", 2), 1);
    EXPECT_EQ(b, std::vector<unsigned char>(source_text, source_text + source_length));

    // Not a time stamp: the whole name is the key, and the text comes out different.
    b.assign(source_scrambled, source_scrambled + source_length);
    // An underscore in place of the hyphen is enough to make the ending part of the key. The call
    // still answers 1, because mode 2 goes by the mark and cannot tell that the key is wrong.
    ASSERT_EQ(scrpt(b.data(), source_length, "/backup/prog.4gl.21.12.26_14:30", 2), 1);
    EXPECT_NE(b, std::vector<unsigned char>(source_text, source_text + source_length));
}

TEST(SourceScrambler, ShortAndUnmarkableBuffers)
{
    // All four top bits are set, yet four bytes are not more than four, so the buffer does not
    // count as marked and mode 2 leaves it alone.
    unsigned char four[] = {0x81, 0x82, 0x83, 0x84};
    EXPECT_EQ(scrptd(four, 4), 0);
    EXPECT_EQ(scrpt(four, 4, "x", 2), 0);
    unsigned char clear4[] = {'a', 'b', 'c', 'd'};
    EXPECT_EQ(scrpt(clear4, 4, "x", 1), 0);
    EXPECT_EQ(clear4[0], 'a');

    // The mark would overwrite a top bit in use: the text stays clear.
    unsigned char latin[] = {'a', 0xE9, 'c', 'd', 'e', 'f'};
    EXPECT_EQ(scrpt(latin, sizeof latin, "x", 1), 0);
    EXPECT_EQ(latin[1], 0xE9);
    // A byte behind the mark is unchanged as well, so the refusal comes before any scrambling and
    // the buffer is not left half done.
    EXPECT_EQ(latin[4], 'e');
}

// --- the encrypt tool ---------------------------------------------------------------------

// Every log file below the root, concatenated.
std::string all_logs(const vse_test::VseRoot &root)
{
    std::string text;
    DIR *d = opendir(root.path("log").c_str());
    // A missing log directory counts as empty logs.
    if (!d) return text;
    while (struct dirent *e = readdir(d)) {
        // Skips "." and ".." along with hidden entries.
        if (e->d_name[0] == '.') continue;
        text += root.read(std::string("log/") + e->d_name);
    }
    closedir(d);
    return text;
}

// The scrambled line of the tool's output ("...\n<text>\n").
std::string scrambled_line(const std::string &out)
{
    // The shortest valid output is a newline, 32 characters and a newline. Anything else gives an
    // empty string, so the caller's comparison fails instead of substr throwing.
    if (out.size() < VORN_CRYPT_LENGTH + 2 || out.back() != '\n') return "";
    return out.substr(out.size() - 1 - VORN_CRYPT_LENGTH, VORN_CRYPT_LENGTH);
}

TEST(EncryptTool, ScramblesItsArgument)
{
    vse_test::VseRoot root;
    vse_test::ProgramResult r = vse_test::run_program("encrypt", {"Adm1n pw"});
    EXPECT_EQ(r.status, 0) << r.err;
    // Newline, scrambled text, newline: 34 bytes and nothing more, since other programs may cut
    // the text out of this output.
    ASSERT_EQ(r.out.size(), static_cast<size_t>(VORN_CRYPT_LENGTH + 2)) << r.out;
    EXPECT_EQ(r.out[0], '\n');
    EXPECT_EQ(decrypt(scrambled_line(r.out)), "Adm1n pw");
    EXPECT_EQ(all_logs(root).find("Adm1n"), std::string::npos);
    EXPECT_EQ(r.err.find("Adm1n"), std::string::npos);
}

TEST(EncryptTool, RefusalsAndVersion)
{
    vse_test::VseRoot root;
    // The tool exits with 0 even when it refuses, so a caller has to look at the error text or the
    // empty output to notice.
    vse_test::ProgramResult r = vse_test::run_program("encrypt", {std::string(32, 'p')});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "\nPassword too long: must be <= 31");
    EXPECT_EQ(r.out, "");

    r = vse_test::run_program("encrypt", {"       "});   // seven escaped blanks do not fit
    EXPECT_EQ(r.status, 0);
    // Seven characters pass the check on the typed length and fail only when the escaped form is
    // built, hence a message different from the one above.
    EXPECT_EQ(r.err, "\nInvalid password.");
    EXPECT_EQ(r.out, "");

    r = vse_test::run_program("encrypt", {"-Version"});
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.err.find("Portingset"), std::string::npos) << r.err;
    EXPECT_EQ(r.out, "");
}

TEST(EncryptTool, ReadsThePasswordFromInput)
{
    vse_test::VseRoot root;
    vse_test::ProgramResult r = vse_test::run_program("encrypt", {}, "piped secret\n");
    EXPECT_EQ(r.status, 0) << r.err;
    // The prompt appears even when the input is a pipe. Searching backward from position 0 makes
    // this a test of the beginning, and the same is done with the error text below.
    EXPECT_EQ(r.out.rfind("Password: \n", 0), 0u) << r.out;
    EXPECT_EQ(decrypt(scrambled_line(r.out)), "piped secret");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(all_logs(root).find("piped secret"), std::string::npos);

    // Input that ends before any line is reported as an error, not taken as an empty password.
    r = vse_test::run_program("encrypt", {}, "");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err.rfind("Cannot open stdin", 0), 0u) << r.err;

    r = vse_test::run_program("encrypt", {}, std::string(40, 'l') + "\n");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "\nPassword too long: must be <= 31");
    EXPECT_EQ(r.out, "Password: ");
}

// Reads from fd until `want` appears or the time runs out.
std::string read_until(int fd, const std::string &want, int seconds)
{
    std::string text;
    for (int waited = 0; waited < seconds * 10 && text.find(want) == std::string::npos;) {
        struct pollfd p = {fd, POLLIN, 0};
        // A wait of 100 ms without data uses up a tenth of a second of the limit; time in which
        // data arrive is not charged.
        if (poll(&p, 1, 100) <= 0) {
            ++waited;
            continue;
        }
        char buf[256];
        ssize_t n = read(fd, buf, sizeof buf);
        // End of file or a read error ends the wait, and the caller gets whatever came before it.
        if (n <= 0) break;
        text.append(buf, static_cast<size_t>(n));
    }
    return text;
}

TEST(EncryptTool, ReadsFromATerminalWithoutEcho)
{
    vse_test::VseRoot root;
    // O_NOCTTY keeps the new terminal from becoming the controlling terminal of the test process.
    // The other side can be opened only after grantpt and unlockpt.
    int master = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    ASSERT_EQ(grantpt(master), 0);
    ASSERT_EQ(unlockpt(master), 0);
    std::string slave_name = ptsname(master);
    // The test keeps this descriptor open until the end, so the terminal and its settings outlive
    // the child and can be examined afterwards.
    int slave = open(slave_name.c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(slave, 0);
    struct termios before;
    ASSERT_EQ(tcgetattr(slave, &before), 0);
    // Echo has to be on at the start; otherwise the check that the tool restored it would prove
    // nothing.
    ASSERT_TRUE(before.c_lflag & ECHO);

    std::string program = vse_test::bin_dir() + "/encrypt";
    pid_t pid = fork();
    if (pid == 0) {
        // The child leaves the test's session, so it is cut off from the terminal the tests were
        // started on, and then takes the pseudo-terminal as all three standard streams.
        setsid();
        dup2(slave, 0);
        dup2(slave, 1);
        dup2(slave, 2);
        close(master);
        execl(program.c_str(), "encrypt", static_cast<char *>(nullptr));
        // Reached only when exec fails. _exit avoids running the test process's exit handlers and
        // flushing its buffers a second time in the child.
        _exit(127);
    }
    // Nothing is typed before the prompt shows. Input arriving while echo is still on would be
    // sent back by the terminal and found by the check below.
    std::string seen = read_until(master, "Password: ", 10);
    ASSERT_NE(seen.find("Password: "), std::string::npos) << seen;
    const char typed[] = "tty secret\n";
    ASSERT_EQ(write(master, typed, sizeof typed - 1), static_cast<ssize_t>(sizeof typed - 1));
    int status = 0;
    std::string rest;
    for (int i = 0; i < 100; ++i) {
        rest += read_until(master, "\n\n", 0);
        if (waitpid(pid, &status, WNOHANG) == pid) break;
        usleep(100000);
        // After 100 rounds of a tenth of a second, about ten seconds, a hanging child is killed
        // and reaped; WIFEXITED is then false and the test fails instead of blocking.
        if (i == 99) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
        }
    }
    // The text searched for is not expected to appear, so this gathers all remaining output until
    // ten waits have passed without data.
    rest += read_until(master, "~never~", 1);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(rest.find("tty secret"), std::string::npos) << "echoed: " << rest;
    // The terminal turns "\n" into "\r\n".
    std::string line;
    // Line ends are stripped from the back, and the last 32 characters before them are the
    // scrambled text. Shorter output leaves line empty, so the comparison fails cleanly.
    size_t end = rest.find_last_not_of("\r\n");
    if (end != std::string::npos && end + 1 >= VORN_CRYPT_LENGTH) line = rest.substr(end + 1 - VORN_CRYPT_LENGTH, VORN_CRYPT_LENGTH);
    EXPECT_EQ(decrypt(line), "tty secret") << rest;

    struct termios after;
    // Terminal settings belong to the terminal, not to the process that changed them, so what the
    // tool left behind is visible here after its exit.
    ASSERT_EQ(tcgetattr(slave, &after), 0);
    EXPECT_TRUE(after.c_lflag & ECHO) << "echo not restored";
    EXPECT_EQ(all_logs(root).find("tty secret"), std::string::npos);
    close(slave);
    close(master);
}

}  // namespace
