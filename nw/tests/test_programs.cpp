// The network programs' command lines as users run them: options, usage
// texts, exit codes, the bootstrap's limits on what it reads, and the stop
// option's refusal to signal anything but the daemon.
#include "lib/al_1/env.h"
#include "tests/support/run_program.h"
#include "tests/support/vse_root.h"

#include <gtest/gtest.h>

#include <csignal>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using vse_test::run_program;

TEST(Programs, VersionAndBadOptions)
{
    vse_test::VseRoot root;
    std::string boot = std::string("procboot") + get_release();
    for (const std::string &p : {std::string("vlogind"), boot, std::string("cmdserver"), std::string("rmf")})
        EXPECT_EQ(run_program(p, {"-v"}).status, 0) << p;
    auto bad = run_program("vlogind", {"-x"});
    EXPECT_EQ(bad.status, 1);
    EXPECT_NE(bad.err.find("[-vV] [-d] [-p Portnumber] [-kK]"), std::string::npos) << bad.err;
    EXPECT_NE(bad.err.find("       -d : debug "), std::string::npos);
    EXPECT_EQ(run_program("rmf", {"-nosuchoption"}).status, 1);
    auto user = run_program("vlogind", {"-p", "1"}, "", {{"USER", "someone"}});
    EXPECT_EQ(user.status, 13);
    if (geteuid() == 0)
        EXPECT_NE(user.err.find("Failed to start, because 'USER' environment variable has been set."),
                  std::string::npos)
            << user.err;
}

// Count first, then the elements from the last to the first.
std::string boot_input(const std::vector<std::string> &elements, const std::string &count = "")
{
    std::string in = (count.empty() ? std::to_string(elements.size()) : count) + '\0';
    for (auto it = elements.rbegin(); it != elements.rend(); ++it)
        in += *it + '\0';
    return in;
}

TEST(Programs, BootstrapRefusesWhatItCannotHold)
{
    vse_test::VseRoot root;
    std::string boot = std::string("procboot") + get_release();
    std::vector<std::string> base = {"nosuch", "1", "546", root.root(), "u", "u", "0", "0"};
    struct Case {
        std::string input, reply;
    };
    std::vector<std::string> many(51, "x");
    std::vector<std::string> long_one = base;
    long_one.push_back(std::string(300, 'y'));
    const Case cases[] = {
        {boot_input(many), "procboot: bad element count (at most 50 elements)"},
        {boot_input({"a", "b", "c"}), "procboot: bad element count (at most 50 elements)"},
        {boot_input(long_one), "procboot: element missing or longer than 255 characters"},
        {boot_input(base).substr(0, 12), "procboot: element missing or longer than 255 characters"},
        {boot_input(base), "Can't get server info for nosuch\n"},
    };
    for (const Case &c : cases) {
        auto r = run_program(boot, {}, c.input);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, c.reply + '\0');
    }
    // A server that is listed but cannot be run.
    root.write("lib/ipc_info", "srv s " + root.path("bin/none") + "\n");
    base[0] = "srv";
    auto r = run_program(boot, {}, boot_input(base));
    EXPECT_EQ(r.out, "remote srv path '" + root.path("bin/none") + "' not executable" + '\0');
}

TEST(Programs, StopSignalsOnlyTheDaemon)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "stopping the daemon needs root";
    vse_test::VseRoot root;
    pid_t other = fork();
    if (other == 0) {
        pause();
        _exit(0);
    }
    root.write(std::string("tmp/.vlogind") + get_release() + ".pid", std::to_string(other) + "\n");
    EXPECT_EQ(run_program("vlogind", {"-k"}, "", {{"USER", ""}}).status, 0);
    int status;
    EXPECT_EQ(waitpid(other, &status, WNOHANG), 0);   // still running
    kill(other, SIGKILL);
    waitpid(other, &status, 0);
    EXPECT_TRUE(root.exists(std::string("tmp/.vlogind") + get_release() + ".pid"));
}

}  // namespace
