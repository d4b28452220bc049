// The password and cipher built-ins called as the interpreter calls them.
// The scrambler, the block cipher and the refusals run anywhere; the checks
// of operating-system passwords run as root in private mount and network
// namespaces, with test users in an overlay on /etc and the real vlogind on
// loopback, and are skipped where the machine refuses that.
#include <arpa/inet.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "lib/al_1/env.h"
#include "lib/al_1/log.h"
#include "lib/security/twofish.h"
#include "mir/mir/bi_passwd.h"
#include "mir/mir/tests/bi_call.h"
#include "tests/support/vse_root.h"

namespace {

// Calls each password built-in by name through l() and s() and compares the returned code, string
// or destination cell with the expected one. The Passwords tests need only this process. The
// UserPasswords tests first build a private /etc with two users, then start a login daemon for
// each test and stop it afterwards. One key of 64 hexadecimal digits (256 bits) ties the parts
// together: the tests encipher with it, and both fixtures write it to lib/login.key before the
// first verification. The counter verify_daemon_calls shows whether an answer came from the
// daemon, and it is compared as a difference because it runs on from test to test.
const char kKey[] = "0123456789ABCDEFFEDCBA987654321000112233445566778899AABBCCDDEEFF";

// Writes two upper-case digits per byte, high half first, so 0x37 becomes "37". The case matters
// because the result is compared as text with the built-in's output.
std::string hex_of(const uint8_t *p, int n)
{
    static const char digits[] = "0123456789ABCDEF";
    std::string s;
    for (int i = 0; i < n; ++i) {
        s += digits[p[i] >> 4];
        s += digits[p[i] & 15];
    }
    return s;
}

struct Passwords : bi_test::Call {};

// A scrambled password has 32 characters. Clear text of 32 characters or more scrambles to an
// empty string and never checks, and one extra character after a valid scrambled text is enough to
// refuse it.
TEST_F(Passwords, ScrambledPasswordsCheckAgainstTheirClearText)
{
    std::string scrambled = s("crypt.password$", {str("Secret-1")});
    ASSERT_EQ(scrambled.size(), 32u);
    EXPECT_EQ(l("is.password.ok", {str("Secret-1"), str(scrambled)}), 1);
    EXPECT_EQ(l("is.password.ok", {str("Secret-2"), str(scrambled)}), 0);
    EXPECT_EQ(l("is.password.ok", {str("Secret-1"), str("")}), 0);
    EXPECT_EQ(l("is.password.ok", {str(std::string(32, 'a')), str(scrambled)}), 0);
    EXPECT_EQ(l("is.password.ok", {str("Secret-1"), str(scrambled + "x")}), 0);
    // Scrambling is not deterministic, both forms check.
    EXPECT_EQ(l("is.password.ok", {str("Secret-1"), str(s("crypt.password$", {str("Secret-1")}))}), 1);
    EXPECT_EQ(s("crypt.password$", {str(std::string(32, 'p'))}), "");
    EXPECT_EQ(s("crypt.password$", {str(std::string(300, 'p'))}), "");
}

// The code tells which argument was refused: -3 for the old password, -4 for the new one, here for
// bytes above 0x7F or a length of 300. Only a pair that passes both checks reaches the general
// refusal, -1.
TEST_F(Passwords, ChangingPasswordsIsRefusedOnThisPlatform)
{
    EXPECT_EQ(l("change.password", {str("old\xe9"), str("new")}), -3);
    EXPECT_EQ(l("change.password", {str("old"), str("n\x80w")}), -4);
    EXPECT_EQ(l("change.password", {str(std::string(300, 'o')), str("new")}), -3);
    EXPECT_EQ(l("change.password", {str("old"), str("new")}), -1);
    EXPECT_EQ(l("change.password.supported", {}), 0);
}

TEST_F(Passwords, BlockCipherOnKnownAnswerData)
{
    // The text of one zero-filled block, enciphered sixteen times: the first
    // step is the cipher's published answer for this key.
    TwofishKeyInstance key;
    TwofishCipherInstance cipher;
    ASSERT_EQ(makeKey(&key, DIR_ENCRYPT, 256, kKey), 1);
    ASSERT_EQ(cipherInit(&cipher, MODE_ECB, nullptr), 1);
    uint8_t block[16] = {};
    for (int i = 0; i < 16; ++i) {
        // Enciphers in place, so every round takes the previous round's output. The length is
        // given in bits: 128 is the 16-byte block.
        ASSERT_EQ(blockEncrypt(&cipher, &key, block, 128, block), 128);
        if (i == 0) {
            ASSERT_EQ(hex_of(block, 16), "37527BE0052334B89F0CFCCAE87CFA20");
        }
    }
    VmValueCell *out = str("", 40);
    // Even an empty text fills one block, hence 16 bytes or 32 digits. They equal the sixteen-fold
    // result above, which ties the built-in's output to the published answer.
    EXPECT_EQ(l("block.cipher.encrypt", {str(""), out, str(kKey)}), 32);
    EXPECT_EQ(std::string(out->value.p.data, 32), hex_of(block, 16));

    VmValueCell *hex = str("", 80), *back = str("", 40);
    // The text has 18 characters, so it spills into a second 16-byte block and gives 2 * 32 = 64
    // digits. Deciphering returns the clear length, 18, and not the padded 32.
    EXPECT_EQ(l("block.cipher.encrypt", {str("pass word 17 chars"), hex, str(kKey)}), 64);
    EXPECT_EQ(l("block.cipher.decrypt", {str(hex->value.p.data), back, str(kKey)}), 18);
    EXPECT_EQ(std::string(back->value.p.data, 18), "pass word 17 chars");

    // A 63-character key, a destination without room, a text that is not
    // hexadecimal: the cipher's codes, the destination untouched.
    VmValueCell *kept = str("untouched", 40);
    EXPECT_EQ(l("block.cipher.encrypt", {str("abc"), kept, str(std::string(kKey, 63))}), -1);
    EXPECT_EQ(l("block.cipher.encrypt", {str("abc"), str("", 32), str(kKey)}), -4);
    // The text is exactly 32 characters long, the length of one enciphered block, so it is refused
    // for its characters and not for its length.
    EXPECT_LT(l("block.cipher.decrypt", {str("not hex at all, not hex at all!!"), kept, str(kKey)}), 0);
    EXPECT_EQ(std::string(kept->value.p.data, 9), "untouched");
    EXPECT_LT(l("block.cipher.encrypt", {str("abc"), lng(0), str(kKey)}), 0);
}

// The two built-ins refuse differently: verify.user.password gives -1 for a text it cannot
// decipher and 0 for an overlong user, while cmp.password gives 1. The unchanged counter shows
// that these refusals come before the daemon is contacted.
TEST_F(Passwords, VerifyRefusesWhatCannotBeDeciphered)
{
    vse_test::VseRoot root;
    // The login key is read once per process: the same key as the daemon's below.
    root.write("lib/login.key", kKey);
    set_vse(root.root().c_str());
    int asked = verify_daemon_calls;
    EXPECT_EQ(l("verify.user.password", {str("root"), str("XYZ not hexadecimal")}), -1);
    EXPECT_EQ(l("verify.user.password", {str(std::string(40, 'u')), str("00")}), 0);
    EXPECT_EQ(l("cmp.password", {str(std::string(40, 'u')), str("x")}), 1);
    EXPECT_EQ(l("cmp.password", {str("root"), str(std::string(300, 'x'))}), 1);
    EXPECT_EQ(verify_daemon_calls, asked);
}

// ------------------------------------------------------------- with test users

constexpr int kPort = 7163;

bool sh(const std::string &command) { return std::system(command.c_str()) == 0; }

// A file that cannot be opened reads as an empty string; start_daemon relies on this to turn a
// missing pid file into pid 0.
std::string slurp(const std::string &path)
{
    std::ifstream f(path, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

// The suite prepares the private system once, and each test gets its own installation root and
// daemon. A non-empty skip_reason marks a preparation that failed, and both SetUp and TearDown
// must look at it before touching anything else.
class UserPasswords : public bi_test::Call {
protected:
    static inline std::string world, skip_reason;
    static inline bool entered;
    vse_test::VseRoot root;
    pid_t daemon_pid = -1;

    static void SetUpTestSuite()
    {
        if (entered) return;
        entered = true;
        if (geteuid() != 0) {
            skip_reason = "needs root for private namespaces and test users";
            return;
        }
        // Making the whole mount tree private must come before the overlay, or the mount on /etc
        // could spread to the machine's own namespace. The change holds for the rest of this
        // process, not just for this suite.
        if (unshare(CLONE_NEWNS | CLONE_NEWNET) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
            skip_reason = std::string("the machine refuses private namespaces: ") + std::strerror(errno);
            return;
        }
        char tmpl[] = "/tmp/vse-passwd-XXXXXX";
        if (!mkdtemp(tmpl)) {
            skip_reason = "no temporary folder";
            return;
        }
        world = tmpl;
        mkdir((world + "/upper").c_str(), 0755);
        mkdir((world + "/work").c_str(), 0755);
        // Writes to /etc from here on land in the upper folder, so the users and the service entry
        // added below leave the real files alone.
        std::string options = "lowerdir=/etc,upperdir=" + world + "/upper,workdir=" + world + "/work";
        if (mount("overlay", "/etc", "overlay", 0, options.c_str()) != 0) {
            skip_reason = std::string("overlay on /etc refused: ") + std::strerror(errno);
            return;
        }
        if (!sh("ip link set lo up")) {
            skip_reason = "cannot bring up loopback";
            return;
        }
        // The daemon's port for clients that ask by service name.
        bool ok = sh("echo 'VornLogin " + std::to_string(kPort) + "/tcp' >> /etc/services") &&
                  sh("useradd -M h36ok >/dev/null 2>&1") && sh("useradd -M h36lock >/dev/null 2>&1") &&
                  sh("printf 'h36ok:Ok-pw36\\nh36lock:Lock-pw36\\n' | chpasswd") && sh("usermod -L h36lock");
        // Refused passwords are not delayed in this private copy of the system.
        sh("sed -i 's/pam_unix.so/pam_unix.so nodelay/' /etc/pam.d/common-auth 2>/dev/null");
        // The result of the sed is left out of ok on purpose: without that file the tests can
        // still run.
        if (!ok) skip_reason = "cannot create the test users";
    }
    static void TearDownTestSuite()
    {
        if (world.empty()) return;
        // The overlay goes first, since its upper and work folders lie in the directory removed
        // next.
        umount2("/etc", MNT_DETACH);
        sh("rm -rf " + world);
        world.clear();
    }

    void SetUp() override
    {
        if (!skip_reason.empty()) GTEST_SKIP() << skip_reason;
        bi_test::Call::SetUp();
        for (const char *dir : {"", "/lib", "/lib/defaults", "/bin"}) chmod((root.root() + dir).c_str(), 0755);
        root.write("lib/defaults/vlogind", "recvtimeout: 2\n");
        // The same 64 digits as four lines of 16. The key read earlier in this process therefore
        // still matches what the daemon reads.
        root.write("lib/login.key", std::string(kKey, 16) + "\n" + std::string(kKey + 16, 16) + "\n" +
                                        std::string(kKey + 32, 16) + "\n" + std::string(kKey + 48, 16) + "\n");
        chmod(root.path("lib/login.key").c_str(), 0600);
        set_vse(root.root().c_str());
        // Forgets texts accepted in an earlier test, which would otherwise be answered without the
        // daemon and upset the counts.
        verify_cache_clear();
        start_daemon();
    }
    void TearDown() override
    {
        // TearDown runs even after a skip in SetUp, when neither the daemon nor the base class was
        // set up.
        if (!skip_reason.empty()) return;
        run_vlogind({"-k"});
        // Waits up to 100 * 50 ms = 5 seconds for the daemon to leave by itself. The test for a
        // positive pid is vital: kill with -1, the initial value, would address every process that
        // root may signal.
        for (int i = 0; i < 100 && daemon_pid > 0 && kill(daemon_pid, 0) == 0; ++i) usleep(50000);
        if (daemon_pid > 0 && kill(daemon_pid, 0) == 0) kill(daemon_pid, SIGKILL);
        // The clear passwords reach no log or file of the installation.
        for (const char *pw : {"Ok-pw36", "Lock-pw36", "Wrong-pw36"})
            EXPECT_FALSE(sh(std::string("grep -rqF -- '") + pw + "' " + root.path("log") + " " + root.path("tmp")))
                << pw << " appears below the installation";
        bi_test::Call::TearDown();
    }

    // Runs the real program with VSE pointing at this test's root and its output appended to
    // log/vlogind.out. It blocks until the started process exits and drops the status, so callers
    // must judge success by other signs, such as the pid file.
    void run_vlogind(const std::vector<std::string> &args)
    {
        pid_t pid = fork();
        if (pid == 0) {
            setenv("VSE", root.root().c_str(), 1);
            int fd = open(root.path("log/vlogind.out").c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
            dup2(fd, 1);
            dup2(fd, 2);
            std::string path = vse_test::bin_dir() + "/vlogind";
            std::vector<std::string> copy = args;
            std::vector<char *> argv = {path.data()};
            // The pointers are taken only once copy is complete; growing it afterwards could move
            // the strings and leave argv dangling.
            for (std::string &a : copy) argv.push_back(a.data());
            argv.push_back(nullptr);
            execv(path.c_str(), argv.data());
            _exit(127);
        }
        int st = 0;
        waitpid(pid, &st, 0);
    }
    void start_daemon()
    {
        run_vlogind({"-p", std::to_string(kPort)});
        // Can be read at once because run_vlogind has already waited for the launching process. An
        // absent or empty file gives 0, and the assertion then shows the daemon's output.
        daemon_pid = std::atoi(slurp(root.path("tmp/.vlogind" + std::string(get_release()) + ".pid")).c_str());
        ASSERT_GT(daemon_pid, 0) << slurp(root.path("log/vlogind.out"));
    }
    static std::string enciphered(const char *clear)
    {
        char hex[200];
        EXPECT_GT(BlockCipherEncrypt(clear, hex, sizeof hex, kKey), 0);
        return hex;
    }
};

// An empty password, a locked account and an unknown user all give the same 1 as a wrong password.
// The last row repeats the first to show that refusals in between do not spoil a later acceptance.
TEST_F(UserPasswords, CmpPasswordChecksTheSystemsPassword)
{
    struct Case { const char *user, *password; int want; };
    const Case cases[] = {
        {"h36ok", "Ok-pw36", 0}, {"h36ok", "Wrong-pw36", 1}, {"h36ok", "", 1},
        {"h36lock", "Lock-pw36", 1}, {"h36none", "Ok-pw36", 1}, {"h36ok", "Ok-pw36", 0},
    };
    for (const Case &c : cases)
        EXPECT_EQ(l("cmp.password", {str(c.user), str(c.password)}), c.want) << c.user << " " << c.password;
}

// Traces the counter: the first good text asks once and its repeat not at all (+1), then three
// refusals ask once each (+4), and the good text asks again (+5).
TEST_F(UserPasswords, VerifyAsksTheLoginDaemonOnceForAnAcceptedText)
{
    int asked = verify_daemon_calls;
    std::string good = enciphered("Ok-pw36"), wrong = enciphered("Wrong-pw36");
    EXPECT_EQ(l("verify.user.password", {str("h36ok"), str(good)}), 1);
    EXPECT_EQ(l("verify.user.password", {str("h36ok"), str(good)}), 1);
    EXPECT_EQ(verify_daemon_calls, asked + 1);
    EXPECT_EQ(l("verify.user.password", {str("h36ok"), str(wrong)}), 0);
    EXPECT_EQ(l("verify.user.password", {str("h36none"), str(good)}), 0);
    EXPECT_EQ(l("verify.user.password", {str("h36lock"), str(enciphered("Lock-pw36"))}), 0);
    EXPECT_EQ(verify_daemon_calls, asked + 4);
    // The refused text replaced the accepted one: the daemon is asked again.
    EXPECT_EQ(l("verify.user.password", {str("h36ok"), str(good)}), 1);
    EXPECT_EQ(verify_daemon_calls, asked + 5);
    // The built-in with the login key enciphers what the daemon accepts.
    VmValueCell *mine = str("", 64);
    // No key is passed, so the built-in must take it from lib/login.key. Equal digits are expected
    // because enciphering, unlike scrambling, gives the same result each time.
    EXPECT_EQ(l("encrypt.user.password", {str("Ok-pw36"), mine}), 32);
    EXPECT_EQ(std::string(mine->value.p.data, 32), good);
}

TEST_F(UserPasswords, VerifyWithoutADaemonGivesUp)
{
    run_vlogind({"-k"});
    // The daemon must be gone before the question is put, or it might still answer. With the cache
    // cleared in SetUp, even the correct password then gives 0.
    for (int i = 0; i < 100 && kill(daemon_pid, 0) == 0; ++i) usleep(50000);
    EXPECT_EQ(l("verify.user.password", {str("h36ok"), str(enciphered("Ok-pw36"))}), 0);
}

}  // namespace
