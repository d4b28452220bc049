// The throughput pair as users run it: client starts server through the
// server table over pipes and over a local socket, sends the default series,
// one series, a list file, random series, without echo, and writes its
// result file; -r values that can never be drawn, the server's own options and a client
// that sends negative counts.
#include "lib/al_1/env.h"
#include "lib/al_1/log.h"
#include "lib/al_1/stream.h"
#include "lib/nw_1/ipc.h"
#include "tests/support/run_program.h"
#include "tests/support/vse_root.h"

#include <gtest/gtest.h>

#include <regex>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

using vse_test::run_program;

class Pair : public ::testing::Test {
protected:
    vse_test::VseRoot root;
    std::string client, server;

    void SetUp() override
    {
        client = root.path("bin/client");
        server = root.path("bin/server");
        ASSERT_EQ(std::system(("cp " + vse_test::bin_dir() + "/pair/client " + vse_test::bin_dir() +
                               "/pair/server " + root.path("bin/")).c_str()),
                  0);
        use("p");
    }
    void use(const std::string &kind)
    {
        root.write("lib/ipc_info", "server" + std::string(get_release()) + " " + kind + " " + server + "\n");
    }
    vse_test::ProgramResult run(const std::vector<std::string> &args) { return run_program(client, args, "", {}, 60); }
};

// The series rows of a report: blocks and size as printed.
std::vector<std::pair<int, int>> rows(const std::string &out)
{
    std::vector<std::pair<int, int>> got;
    std::istringstream in(out);
    static const std::regex row(R"(^ *(\d+) *(\d+) .*\| +\d+\.\d{3}\| +\d+\.\d{3}\| +\d+\.\d{3}\| +\d+\.\d{3}$)");
    for (std::string line; std::getline(in, line);) {
        std::smatch m;
        if (std::regex_match(line, m, row))
            got.emplace_back(std::stoi(m[1]), std::stoi(m[2]));
    }
    return got;
}

TEST_F(Pair, DefaultSeriesOverPipesAndSockets)
{
    const std::vector<std::pair<int, int>> want = {{200, 5},    {200, 128},  {200, 256},  {200, 512},
                                                   {200, 1024}, {200, 2048}, {200, 4096}, {200, 8192}};
    for (const char *kind : {"p", "s"}) {
        use(kind);
        auto r = run({"-b", "10"});   // -b alone: the default series
        ASSERT_EQ(r.status, 0) << kind << r.out << r.err;
        EXPECT_EQ(rows(r.out), want) << r.out;
        EXPECT_NE(r.out.find("Connecting with server" + std::string(get_release()) + "...\nOK.\r"), std::string::npos);
        EXPECT_NE(r.out.find("  Blocks    Size CurBlock|Client utime|Client stime|Server utime|Server stime\n"),
                  std::string::npos);
        EXPECT_NE(r.out.find("\b\b\b\b\b\b\b\b\b     100 w\br\bR\bC\b \b"), std::string::npos);
        EXPECT_TRUE(std::regex_search(r.out, std::regex(R"(\nTOTAL                    \| +\d+\.\d{3}\| +\d+\.\d{3}\| +\d+\.\d{3}\| +\d+\.\d{3}\n\n)")));
        double bytes = 200.0 * (5 + 128 + 256 + 512 + 1024 + 2048 + 4096 + 8192);
        EXPECT_NE(r.out.find("Bytes transferred          : " + std::to_string(static_cast<long>(bytes)) + "\n"),
                  std::string::npos)
            << r.out;
        EXPECT_NE(r.out.find("Real time                  : "), std::string::npos);
        // A run under a second still gives a rate.
        std::smatch m;
        ASSERT_TRUE(std::regex_search(r.out, m, std::regex(R"(Average Kb/sec \(real time\) : (\d+\.\d\d)\n)")));
        EXPECT_GT(std::stod(m[1]), 0.0);
        EXPECT_TRUE(std::regex_search(r.out, std::regex(R"(Optimal block size         : \d+\n$)")));
    }
}

TEST_F(Pair, OneSeriesListFileRandomAndNoEcho)
{
    auto one = run({"-b", "7", "-s", "3001", "-i", "0", "-o", root.path("tmp/res")});
    ASSERT_EQ(one.status, 0) << one.err;
    EXPECT_EQ(rows(one.out), (std::vector<std::pair<int, int>>{{7, 3001}}));
    EXPECT_EQ(one.out.find(" w\b"), std::string::npos);   // -i 0: no progress
    EXPECT_TRUE(std::regex_match(root.read("tmp/res"), std::regex(R"(7:3001:\d+\.\d{15}\n)"))) << root.read("tmp/res");
    EXPECT_NE(one.out.find("Optimal block size         : 3001\n"), std::string::npos);

    root.write("tmp/list", "3 100\n5 77\n9 0\n4 4\n");
    auto list = run({"-f", root.path("tmp/list")});
    ASSERT_EQ(list.status, 0) << list.err;
    EXPECT_EQ(rows(list.out), (std::vector<std::pair<int, int>>{{3, 100}, {5, 77}}));

    auto rnd = run({"-r", "4,2,9,10,300"});
    ASSERT_EQ(rnd.status, 0) << rnd.err;
    auto got = rows(rnd.out);
    ASSERT_EQ(got.size(), 4u) << rnd.out;
    for (auto [b, s] : got) {
        EXPECT_TRUE(b >= 2 && b < 9) << b;
        EXPECT_TRUE(s >= 10 && s < 300) << s;
    }

    auto quiet = run({"-n", "-b", "50", "-s", "65536", "-i", "10"});
    ASSERT_EQ(quiet.status, 0) << quiet.err;
    EXPECT_EQ(rows(quiet.out), (std::vector<std::pair<int, int>>{{50, 65536}}));
    EXPECT_EQ(quiet.out.find("r\b"), std::string::npos);   // nothing comes back to check
}

TEST_F(Pair, BadRateListsAndOptions)
{
    struct Case {
        std::vector<std::string> args;
        std::string err;
    };
    const std::string usage = "Usage: client -ncu -h hostname -b blocks -s size -f filelist\n";
    const Case cases[] = {
        {{"-r", "3,5,5,1,9"}, usage},          // minimum at its maximum: no draw can succeed
        {{"-r", "3,1,9,1,40000"}, usage},      // beyond what the generator gives
        {{"-r", "3,0,9,1,9"}, usage},
        {{"-r", "3,1,9"}, usage},
        {{"-u"}, usage},
        {{"-x"}, usage},
        {{"-b", "2", "-s", "2", "-r", "1,1,2,1,2"}, "-b,-s and -r argument clash\n"},
        {{"-f", root.path("tmp/none")}, root.path("tmp/none")},
        {{"-o", root.path("no/dir/x")}, root.path("no/dir/x")},
    };
    for (const Case &c : cases) {
        auto r = run(c.args);
        EXPECT_EQ(r.status, 1) << c.args[0];
        EXPECT_NE(r.err.find(c.err), std::string::npos) << c.args[0] << ": " << r.err;
    }
    EXPECT_NE(run({"-u"}).out.find("\t-i:\tInterval to display the record counter (0 = don't show)"), std::string::npos);
    root.write("tmp/bad", "0 100\n");
    auto corrupt = run({"-f", root.path("tmp/bad")});
    EXPECT_EQ(corrupt.status, 1);
    EXPECT_EQ(corrupt.err, "Input file corrupt\n");
    EXPECT_EQ(run({"-v"}).status, 1);

    root.write("lib/ipc_info", "");
    auto none = run({"-b", "1", "-s", "1"});
    EXPECT_EQ(none.status, 1);
    EXPECT_NE(none.out.find("Connect failed\n"), std::string::npos);

    auto u = run_program(server, {"-U"});
    EXPECT_EQ(u.status, 0);
    EXPECT_EQ(u.err, "Usage: " + server + " [-uUvV]\n\t-uU     : show program usage\n\t-vV     : show program version\n");
    auto x = run_program(server, {"-q"});
    EXPECT_EQ(x.status, 1);
    EXPECT_EQ(x.err.rfind("Unknown option: -q\nUsage: ", 0), 0u) << x.err;
    EXPECT_EQ(run_program(server, {"-v"}).status, 0);
    EXPECT_EQ(run_program(server, {}).status, 1);   // not started through the IPC layer
}

TEST_F(Pair, ServerEndsOnNegativeCounts)
{
    set_vse(root.root().c_str());
    log_set_progname("test_pair", 1);
    for (int32_t bad : {-1, -70000}) {
        Stream *s[2] = {};
        ASSERT_EQ(attach_process(("server" + std::string(get_release())).c_str(), s, 0, 0, nullptr), 0);
        int pid = ipc_client_pid(s[0]);
        ASSERT_GT(pid, 0);
        w_long(s[1], 0);
        w_long(s[1], 3);
        w_long(s[1], bad);
        sflush(s[1]);
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;
    }
}

}  // namespace
