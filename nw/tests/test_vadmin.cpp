// vadmin as root and as an ordinary user, over test users whose password
// aging was set with chage: the existence checks, the password states with
// and without -p, the stored password (only for an administrator), the host
// family, output redirection, and the usage and option errors. A copy given
// the set-user-id bit shows that such a run keeps the real user's limits.
//
// Runs as root in a private mount namespace with the users in an overlay on
// /etc; skipped where the machine refuses that.
#include "tests/support/vse_root.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <grp.h>
#include <pwd.h>
#include <sched.h>
#include <sstream>
#include <string>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

bool sh(const std::string &command) { return std::system(command.c_str()) == 0; }

std::string slurp(const std::string &path)
{
    std::ifstream f(path, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

struct Outcome {
    int status = -1;
    std::string out, err;
};

class Vadmin : public ::testing::Test {
protected:
    static inline std::string world, skip_reason;
    static inline bool entered;
    vse_test::VseRoot root;
    std::string tool;

    static void SetUpTestSuite()
    {
        if (entered)
            return;
        entered = true;
        if (geteuid() != 0) {
            skip_reason = "needs root for a private namespace and test users";
            return;
        }
        if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
            skip_reason = std::string("the machine refuses private namespaces: ") + std::strerror(errno);
            return;
        }
        char tmpl[] = "/tmp/vse-vadmin-XXXXXX";
        if (!mkdtemp(tmpl)) {
            skip_reason = "no temporary folder";
            return;
        }
        world = tmpl;
        chmod(world.c_str(), 0755);
        for (const char *d : {"/upper", "/work", "/home", "/closed"})
            mkdir((world + d).c_str(), 0755);
        chmod((world + "/closed").c_str(), 0700);
        std::string options = "lowerdir=/etc,upperdir=" + world + "/upper,workdir=" + world + "/work";
        if (mount("overlay", "/etc", "overlay", 0, options.c_str()) != 0) {
            skip_reason = std::string("overlay on /etc refused: ") + std::strerror(errno);
            return;
        }
        std::string today = std::to_string(time(nullptr) / 86400);
        std::string near = std::to_string(time(nullptr) / 86400 - 27);
        auto add = [](const char *name) {
            return sh(std::string("useradd -m -d ") + world + "/home/" + name + " -s /bin/bash " + name +
                      " >/dev/null 2>&1") &&
                   sh(std::string("printf '") + name + ":Pw-" + name + "1\\n' | chpasswd");
        };
        bool ok = add("vfresh") && add("vexp") && add("vwarn") && sh("groupadd vgroup") &&
                  sh("chage -d " + today + " -M 99999 vfresh") && sh("chage -d 2020-01-01 -M 30 vexp") &&
                  sh("chage -d " + near + " -M 30 -W 7 vwarn");
        if (!ok)
            skip_reason = "cannot create the test users";
    }

    static void TearDownTestSuite()
    {
        if (world.empty())
            return;
        umount2("/etc", MNT_DETACH);
        sh("rm -rf " + world);
        world.clear();
    }

    void SetUp() override
    {
        if (!skip_reason.empty())
            GTEST_SKIP() << skip_reason;
        for (const char *dir : {"", "/lib", "/lib/defaults", "/lib/user", "/bin"})
            chmod((root.root() + dir).c_str(), 0755);
        chmod(root.path("log").c_str(), 01777);
        chmod(root.path("tmp").c_str(), 01777);
        tool = root.path("bin/vadmin");
        ASSERT_TRUE(sh("install -m 0755 " + vse_test::bin_dir() + "/vadmin " + tool));
    }

    // Runs the tool as the user (root when null).
    Outcome run(const std::vector<std::string> &args, const char *user = nullptr, const std::string &program = "")
    {
        std::string path = program.empty() ? tool : program;
        std::string out = world + "/out." + std::to_string(getpid()), err = world + "/err." + std::to_string(getpid());
        unlink(out.c_str());
        unlink(err.c_str());
        uid_t uid = 0;
        gid_t gid = 0;
        if (user) {
            struct passwd *pw = getpwnam(user);
            if (!pw)
                return {};
            uid = pw->pw_uid;
            gid = pw->pw_gid;
        }
        pid_t pid = fork();
        if (pid == 0) {
            int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            int e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            dup2(o, 1);
            dup2(e, 2);
            if (user && (setgroups(0, nullptr) != 0 || setgid(gid) != 0 || setuid(uid) != 0))
                _exit(126);
            setenv("VSE", root.root().c_str(), 1);
            setenv("USER", user ? user : "root", 1);
            std::vector<char *> argv;
            argv.push_back(path.data());
            std::vector<std::string> copy = args;
            for (std::string &a : copy)
                argv.push_back(a.data());
            argv.push_back(nullptr);
            execv(path.c_str(), argv.data());
            _exit(127);
        }
        int st = 0;
        waitpid(pid, &st, 0);
        Outcome r;
        r.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128;
        r.out = slurp(out);
        r.err = slurp(err);
        return r;
    }
};

std::vector<std::string> lines(const std::string &text)
{
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);)
        out.push_back(l);
    return out;
}

TEST_F(Vadmin, ChecksAndOptionErrors)
{
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string err;
    };
    const std::string usage = "Usage: " + tool + " [-pUuVv] [-qo outfile] [-qe errfile] -getpwd <user> <pwd> |";
    const Case cases[] = {
        {{"-chkuser", "vfresh"}, 0, ""},
        {{"-chkuser", "nosuchuser"}, 1, ""},
        {{"-chkgroup", "vgroup"}, 0, ""},
        {{"-chkgroup", "nosuchgroup"}, 1, ""},
        {{"-chkuser", "nosuchuser", "-chkgroup", "vgroup"}, 0, ""},   // the later question replaces the earlier
        {{"-zz", "-chkuser", "vfresh"}, 0, "Invalid option -zz\n"},
        {{"-chkuser"}, 1, "Missing parameter with option -chkuser\n"},
        {{"-qo"}, 1, "Missing output file with option -qo\n"},
        {{"-ostype", "UNIX"}, 0, ""},
        {{"-ostype", "nt"}, 1, ""},
        {{"-ostype", "vms"}, 1, "Invalid parameter with option -ostype. Valid types are: unix, NT, os400\n"},
        {{"-u"}, 1, "\nInsufficient or wrong option(s) provided\n\n" + usage},
        {{}, 1, "\nInsufficient or wrong option(s) provided\n\n"},
        {{"-chkuser", std::string(256, 'u')}, 1, "Parameter too long with option -chkuser"},
        {{"-qo", root.path("no/such/dir/f"), "-chkuser", "root"}, 1, "Opening file '" + root.path("no/such/dir/f") + "' failed"},
    };
    for (const Case &c : cases) {
        Outcome r = run(c.args);
        std::string name = c.args.empty() ? "<none>" : c.args[0];
        EXPECT_EQ(r.status, c.status) << name << " " << r.err;
        EXPECT_EQ(r.err.find(c.err), 0u) << name << ": " << r.err;
    }
    EXPECT_NE(run({"-u"}).err.find("-ostype <osname>  : Returns 0 if ostype is osname, else 1.\n"
                                   "                    osname can be NT, OS400 or UNIX\n\n"),
              std::string::npos);
    Outcome v = run({"-v"});
    EXPECT_EQ(v.status, 1);
    EXPECT_FALSE(v.out.empty() && v.err.empty());
}

TEST_F(Vadmin, PasswordStatesAndStoredPasswords)
{
    // -p in either order gives status, message and seconds.
    Outcome fresh = run({"-chkpwd", "vfresh", "-p"});
    Outcome fresh2 = run({"-p", "-chkpwd", "vfresh"});
    EXPECT_EQ(fresh.status, 0) << fresh.out;
    ASSERT_EQ(lines(fresh.out).size(), 3u) << fresh.out;
    ASSERT_EQ(lines(fresh2.out).size(), 3u) << fresh2.out;
    // The same state and message; the seconds left count down between the
    // two runs.
    EXPECT_EQ(lines(fresh.out)[0], lines(fresh2.out)[0]);
    const std::string within = "2: Your password can be changed within ";
    EXPECT_EQ(lines(fresh.out)[1].rfind(within, 0), 0u) << fresh.out;
    EXPECT_EQ(lines(fresh2.out)[1].rfind(within, 0), 0u) << fresh2.out;
    long long left = std::stoll(lines(fresh.out)[2]), left2 = std::stoll(lines(fresh2.out)[2]);
    EXPECT_GE(left, left2);
    EXPECT_LE(left - left2, 5);
    Outcome warn = run({"-chkpwd", "vwarn", "-p"});
    ASSERT_EQ(lines(warn.out).size(), 3u) << warn.out;
    EXPECT_EQ(warn.status, 0);
    EXPECT_NE(lines(warn.out)[0], lines(fresh.out)[0]);
    Outcome expired = run({"-chkpwd", "vexp", "-p"});
    ASSERT_EQ(lines(expired.out).size(), 3u) << expired.out;
    EXPECT_EQ(expired.status, 0);   // an informational state
    EXPECT_EQ(lines(expired.out)[0], "4");
    EXPECT_EQ(lines(expired.out)[1], "4: Your password has expired.");
    Outcome plain = run({"-chkpwd", "vexp"});
    EXPECT_EQ(plain.out, "4: Your password has expired.\n");
    Outcome unknown = run({"-chkpwd", "nosuchuser", "-p"});
    EXPECT_EQ(unknown.status, 1);   // an error state
    ASSERT_EQ(lines(unknown.out).size(), 3u);
    EXPECT_EQ(lines(unknown.out)[0], "-2");

    // The stored password for an administrator, and through -qo into a file.
    Outcome root_pw = run({"-getpwd", "vfresh"});
    EXPECT_EQ(root_pw.status, 0);
    EXPECT_EQ(root_pw.out.rfind("$", 0), 0u) << root_pw.out;
    Outcome to_file = run({"-qo", world + "/pw", "-getpwd", "vfresh"});
    EXPECT_EQ(to_file.status, 0);
    EXPECT_EQ(to_file.out, "");
    EXPECT_EQ(slurp(world + "/pw"), root_pw.out);

    // An ordinary user gets the placeholder and 255, and no hash anywhere.
    Outcome user_pw = run({"-getpwd", "vfresh"}, "vfresh");
    EXPECT_EQ(user_pw.status, 255);
    EXPECT_EQ(user_pw.out, "***********\n");
    EXPECT_EQ(user_pw.err.find('$'), std::string::npos);
    Outcome user_chk = run({"-chkpwd", "vfresh", "-p"}, "vfresh");
    EXPECT_EQ(user_chk.status, 1);
    ASSERT_FALSE(lines(user_chk.out).empty());
    EXPECT_EQ(lines(user_chk.out)[0], "-1");
    EXPECT_EQ(run({"-chkuser", "root"}, "vfresh").status, 0);

    // Even set-user-id, the real user's limits hold.
    std::string suid = world + "/vadmin-suid";
    ASSERT_TRUE(sh("install -m 04755 -o root " + tool + " " + suid));
    Outcome s = run({"-getpwd", "vfresh"}, "vfresh", suid);
    EXPECT_EQ(s.status, 255);
    EXPECT_EQ(s.out, "***********\n");
    Outcome closed = run({"-qo", world + "/closed/out", "-chkuser", "root"}, "vfresh", suid);
    EXPECT_EQ(closed.status, 1);
    EXPECT_NE(access((world + "/closed/out").c_str(), F_OK), 0);
    unlink(suid.c_str());
    for (const std::string &f : {root.path("log"), root.path("tmp")})
        EXPECT_FALSE(sh("grep -rqF -- '" + root_pw.out.substr(0, 20) + "' " + f)) << f;
}

}  // namespace
