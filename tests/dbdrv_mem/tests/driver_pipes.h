// The test driver run by hand, as an operator starts it with DB_MANUAL: the
// driver reads requests from the named pipe "client.to.dbs" and answers on
// "dbs.to.client" in the root's tmp folder. The harness starts it, writes
// requests, reads replies byte-exactly and ends it by closing its input.
#pragma once

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <functional>
#include <string>

#include "tests/support/vse_root.h"

namespace driver_pipes {

struct DriverPipes {
    pid_t pid = -1;
    int to_driver = -1, from_driver = -1;

    // Starts `program` (a file of the build's bin folder) on fresh pipes in
    // `root`; `child_env` sets the driver's further environment. The driver's
    // standard error goes to /dev/null.
    void start(const vse_test::VseRoot &root, const std::string &program = "dbdrv_mem",
               const std::function<void()> &child_env = {})
    {
        std::string down = root.path("tmp/dbs.to.client"), up = root.path("tmp/client.to.dbs");
        unlink(down.c_str());
        unlink(up.c_str());
        ASSERT_EQ(mkfifo(down.c_str(), 0600), 0);
        ASSERT_EQ(mkfifo(up.c_str(), 0600), 0);
        pid = fork();
        if (pid == 0) {
            setenv("VSE", root.root().c_str(), 1);
            setenv("DB_MANUAL", "1", 1);
            if (child_env) child_env();
            int null = open("/dev/null", O_WRONLY);
            dup2(null, 2);
            std::string driver = vse_test::bin_dir() + "/" + program;
            execl(driver.c_str(), program.c_str(), static_cast<char *>(nullptr));
            _exit(127);
        }
        from_driver = open(down.c_str(), O_RDONLY | O_CLOEXEC);
        to_driver = open(up.c_str(), O_WRONLY | O_CLOEXEC);
        ASSERT_GE(from_driver, 0);
        ASSERT_GE(to_driver, 0);
    }
    // Ends the driver by closing its input; its exit status (128 + signal
    // when a signal ended it, -1 when none runs).
    int stop()
    {
        if (pid < 0) return -1;
        if (to_driver >= 0) close(to_driver);
        if (from_driver >= 0) close(from_driver);
        to_driver = from_driver = -1;
        int status = 0;
        waitpid(pid, &status, 0);
        pid = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    void put(const std::string &bytes)
    {
        for (size_t at = 0; at < bytes.size();) {
            ssize_t n = write(to_driver, bytes.data() + at, bytes.size() - at);
            ASSERT_GT(n, 0);
            at += static_cast<size_t>(n);
        }
    }
    // Exactly n bytes, or fewer when the driver ended.
    std::string get(size_t n)
    {
        std::string b(n, '\0');
        size_t at = 0;
        while (at < n) {
            ssize_t k = read(from_driver, b.data() + at, n - at);
            if (k <= 0) break;
            at += static_cast<size_t>(k);
        }
        b.resize(at);
        return b;
    }
    // A big-endian 32-bit word, or -1 when the driver ended first.
    int32_t get32()
    {
        std::string b = get(4);
        if (b.size() < 4) return -1;
        uint32_t v = 0;
        for (char c : b) v = (v << 8) | static_cast<unsigned char>(c);
        return static_cast<int32_t>(v);
    }
    // A zero-terminated text.
    std::string text()
    {
        std::string t;
        for (std::string c; !(c = get(1)).empty() && c[0];) t += c;
        return t;
    }
};

}  // namespace driver_pipes
