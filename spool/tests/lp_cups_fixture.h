// A private CUPS scheduler for the tests of the example print interface
// script: its own configuration, spool, state, cache and log folders below a
// throw-away folder, a Listen on a unix socket of its own (the client
// commands reach it through CUPS_SERVER) and FileDevice on, so that a queue
// may write to a file: device. The scheduler runs in the foreground as a
// child of the test and is stopped by it.
//
// A queue with no filter at all on a file: device completes its jobs without
// writing a byte (the scheduler has no process to copy the file), so the
// test's queue carries a small printer description whose only filter is the
// scheduler's own pass-through (gziptoany): the bytes arrive unchanged.
#pragma once

#include <gtest/gtest.h>

#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/run_program.h"

namespace lp_cups_test {

namespace fs = std::filesystem;

inline std::string find_command(const char *name)
{
    for (const char *dir : {"/usr/sbin", "/usr/bin", "/sbin", "/bin", "/usr/local/sbin", "/usr/local/bin"}) {
        std::string path = std::string(dir) + "/" + name;
        if (access(path.c_str(), X_OK) == 0)
            return path;
    }
    return {};
}

inline std::string read_file(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void write_file(const std::string &path, const std::string &text)
{
    std::ofstream(path, std::ios::binary) << text;
}

// What makes a queue pass its jobs' bytes through unchanged.
inline constexpr const char *pass_through_description =
    "*PPD-Adobe: \"4.3\"\n"
    "*FormatVersion: \"4.3\"\n"
    "*FileVersion: \"1.0\"\n"
    "*LanguageVersion: English\n"
    "*LanguageEncoding: ISOLatin1\n"
    "*PCFileName: \"PASS.PPD\"\n"
    "*Manufacturer: \"Test\"\n"
    "*Product: \"(Pass)\"\n"
    "*ModelName: \"Pass-through\"\n"
    "*ShortNickName: \"Pass-through\"\n"
    "*NickName: \"Pass-through\"\n"
    "*PSVersion: \"(3010.000) 0\"\n"
    "*LanguageLevel: \"3\"\n"
    "*ColorDevice: False\n"
    "*DefaultColorSpace: Gray\n"
    "*FileSystem: False\n"
    "*Throughput: \"1\"\n"
    "*cupsFilter2: \"text/plain application/vnd.cups-raw 0 gziptoany\"\n"
    "*cupsFilter2: \"application/octet-stream application/vnd.cups-raw 0 gziptoany\"\n"
    "*cupsFilter2: \"application/vnd.cups-raw application/vnd.cups-raw 0 gziptoany\"\n"
    "*OpenUI *PageSize: PickOne\n"
    "*DefaultPageSize: A4\n"
    "*PageSize A4: \"\"\n"
    "*CloseUI: *PageSize\n"
    "*DefaultImageableArea: A4\n"
    "*ImageableArea A4: \"0 0 595 842\"\n"
    "*DefaultPaperDimension: A4\n"
    "*PaperDimension A4: \"595 842\"\n";

// Why the private scheduler cannot run here; empty when it can.
inline std::string cups_missing()
{
    for (const char *cmd : {"cupsd", "lpadmin", "lp", "lpstat", "cancel", "cupsenable", "cupsdisable"})
        if (find_command(cmd).empty())
            return std::string(cmd) + " is not installed (packages cups and cups-client)";
    if (geteuid() != 0)
        return "the private scheduler runs its filters as another user and must start as root";
    return {};
}

struct CupsScheduler {
    std::string root, socket_path;
    pid_t cupsd = -1;

    // Runs a client command (a name found in the usual folders, or a path).
    vse_test::ProgramResult run(const std::string &command, const std::vector<std::string> &args)
    {
        std::string path = command.find('/') == std::string::npos ? find_command(command.c_str()) : command;
        return vse_test::run_program(path, args, "", {{"CUPS_SERVER", socket_path}, {"LC_ALL", "C"}}, 30);
    }

    // Adds a queue writing to root/out/<name>.out; answers its file.
    std::string add_queue(const std::string &name, const std::vector<std::string> &options = {})
    {
        std::string out = root + "/out/" + name + ".out";
        std::vector<std::string> args{"-p", name, "-E", "-v", "file://" + out, "-P", root + "/pass.ppd"};
        args.insert(args.end(), options.begin(), options.end());
        auto r = run("lpadmin", args);
        EXPECT_EQ(r.status, 0) << r.err;
        return out;
    }

    // Starts the scheduler; answers what went wrong, empty when it runs.
    std::string start()
    {
        char tmpl[] = "/tmp/lpcups.XXXXXX";  // short: a socket path has at most 107 bytes
        if (!mkdtemp(tmpl))
            return "mkdtemp failed";
        root = tmpl;
        // The filters run as the scheduler's unprivileged user: they must
        // reach the spool folder below this one.
        chmod(root.c_str(), 0755);
        for (const char *d : {"conf", "spool", "tmp", "state", "cache", "log", "out"})
            fs::create_directory(root + "/" + d);
        chmod((root + "/tmp").c_str(), 01777);
        socket_path = root + "/sock";
        write_file(root + "/conf/cupsd.conf",
                   "Listen " + socket_path + "\n"
                   "LogLevel info\n"
                   "Browsing No\n"
                   "WebInterface No\n"
                   "DefaultAuthType None\n"
                   "<Location />\n  Order allow,deny\n  Allow all\n</Location>\n"
                   "<Policy default>\n  <Limit All>\n    Order deny,allow\n    Allow all\n  </Limit>\n</Policy>\n");
        write_file(root + "/conf/cups-files.conf",
                   "ServerRoot " + root + "/conf\n"
                   "RequestRoot " + root + "/spool\n"
                   "TempDir " + root + "/tmp\n"
                   "StateDir " + root + "/state\n"
                   "CacheDir " + root + "/cache\n"
                   "AccessLog " + root + "/log/access_log\n"
                   "ErrorLog " + root + "/log/error_log\n"
                   "PageLog " + root + "/log/page_log\n"
                   "FileDevice Yes\n");
        write_file(root + "/pass.ppd", pass_through_description);

        std::string cupsd_path = find_command("cupsd");
        std::string conf = root + "/conf/cupsd.conf", files = root + "/conf/cups-files.conf";
        std::string log = root + "/log/stdout";
        std::fflush(nullptr);
        cupsd = fork();
        if (cupsd < 0)
            return "fork failed";
        if (cupsd == 0) {
            std::freopen(log.c_str(), "w", stdout);
            std::freopen(log.c_str(), "a", stderr);
            execl(cupsd_path.c_str(), "cupsd", "-f", "-c", conf.c_str(), "-s", files.c_str(), (char *)nullptr);
            _exit(127);
        }
        for (int i = 0; i < 100; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            if (fs::exists(socket_path) && run("lpstat", {"-r"}).out.find("scheduler is running") != std::string::npos)
                return {};
            int st;
            if (waitpid(cupsd, &st, WNOHANG) == cupsd) {
                cupsd = -1;
                break;
            }
        }
        return "the private scheduler did not start: " + read_file(log) + read_file(root + "/log/error_log");
    }

    void stop()
    {
        if (cupsd > 0) {
            kill(cupsd, SIGTERM);
            int st;
            for (int i = 0; i < 100 && waitpid(cupsd, &st, WNOHANG) == 0; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            if (waitpid(cupsd, &st, WNOHANG) == 0) {
                kill(cupsd, SIGKILL);
                waitpid(cupsd, &st, 0);
            }
            cupsd = -1;
        }
        if (!root.empty()) {
            std::error_code ec;
            fs::remove_all(root, ec);
            root.clear();
        }
    }
    ~CupsScheduler() { stop(); }

    // Waits until `path` holds at least `size` bytes; answers its content.
    static std::string wait_for_file(const std::string &path, size_t size)
    {
        std::string text;
        for (int i = 0; i < 200; ++i) {
            text = read_file(path);
            if (text.size() >= size)
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return text;
    }
};

inline std::string first_line(const std::string &text) { return text.substr(0, text.find('\n')); }

// The script called directly, as the daemon calls it.
class PrivateCups : public ::testing::Test {
protected:
    CupsScheduler cups;
    std::string root, lp_cups;

    vse_test::ProgramResult run(const std::string &command, const std::vector<std::string> &args)
    {
        return cups.run(command, args);
    }
    std::string add_queue(const std::string &name) { return cups.add_queue(name); }
    static std::string wait_for_file(const std::string &path, size_t size)
    {
        return CupsScheduler::wait_for_file(path, size);
    }

    // One call of the script as the daemon makes it: the machine identifier
    // first, then the operation's options and values.
    vse_test::ProgramResult script(const std::vector<std::string> &args)
    {
        std::vector<std::string> argv{"LINUX_INTEL"};
        argv.insert(argv.end(), args.begin(), args.end());
        return run(lp_cups, argv);
    }

    // Polls the job status operation until it answers `want` (the
    // scheduler finishes a job a moment after it was queued).
    std::string job_status_until(const std::string &job, const std::string &want)
    {
        std::string got;
        for (int i = 0; i < 100; ++i) {
            got = first_line(script({"-q", job}).out);
            if (got == want)
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return got;
    }

    void SetUp() override
    {
        if (std::string why = cups_missing(); !why.empty())
            GTEST_SKIP() << why;
        lp_cups = std::string(SPOOL_SOURCE_DIR) + "/lp-cups";
        std::string failed = cups.start();
        ASSERT_EQ(failed, "");
        root = cups.root;
    }
    void TearDown() override { cups.stop(); }
};

}  // namespace lp_cups_test
