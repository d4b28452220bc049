// A small integrator program for the DDC link tests: the slot operations
// and settings a driver program supplies, a scripted server that plays its
// part by putting messages into the driver's slot and reading what the
// driver sent to the server's, and a fixture that runs every test in a
// throw-away root and checks that no System V object is left behind.
#pragma once

#include <sched.h>
#include <sys/ipc.h>
#include <sys/msg.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "cint/ddc/ddc_vorn.h"
#include "lib/al_1/env.h"
#include "lib/al_1/proc.h"
#include "tests/support/vse_root.h"

int allowed_msglen = 1000;
int ddc_logging = 0;
int regular_num = 0;

namespace ddc_test {

// Receives after which drv_msgrcv fails (EIO); -1 never.
inline int fail_receive_after = -1;
// The driver process kills itself in its next receive (as if it died while
// holding a semaphore).
inline bool die_in_receive = false;

}  // namespace ddc_test

int drv_msgsnd(int queue, void *message, int length, int flags)
{
    return msgsnd(queue, message, size_t(length), flags) == 0 ? 0 : -1;
}

int drv_msgrcv(int queue, void *message, int size, long type, int wait)
{
    if (ddc_test::die_in_receive) raise(SIGKILL);
    if (ddc_test::fail_receive_after == 0) {
        errno = EIO;
        return -1;
    }
    if (ddc_test::fail_receive_after > 0) ddc_test::fail_receive_after--;
    // Longer messages are cut to the buffer, as a driver program would.
    ssize_t got = msgrcv(queue, message, size_t(size), type, (wait == 1 ? 0 : IPC_NOWAIT) | MSG_NOERROR);
    return got < 0 ? -1 : int(got);
}

char *strcopy(char *target, const char *source) { return std::strcpy(target, source); }
char *strgcat(char *target, const char *source) { return std::strcat(target, source); }

namespace ddc_test {

// The first test that runs makes the process's IPC namespace its own.
inline const bool private_ipc = unshare(CLONE_NEWIPC) == 0;

// The number of System V objects of a kind ("msg", "sem", "shm").
inline int sysv_objects(const char *kind)
{
    std::ifstream in(std::string("/proc/sysvipc/") + kind);
    std::string line;
    int n = -1;   // the header line
    while (std::getline(in, line)) n++;
    return n < 0 ? 0 : n;
}

struct Raw {
    long mtype;
    char mtext[4096];
};

// Puts a message into a queue as the server would: the text with its zero.
inline bool put(int queue, long type, const std::string &text, size_t length = std::string::npos)
{
    Raw m;
    m.mtype = type;
    size_t n = length == std::string::npos ? text.size() + 1 : length;
    std::memset(m.mtext, 0, sizeof m.mtext);
    std::memcpy(m.mtext, text.data(), std::min(text.size(), sizeof m.mtext));
    return msgsnd(queue, &m, n, IPC_NOWAIT) == 0;
}

// Takes the next message of a type without waiting: "<type>:<text>", or
// "none".
inline std::string take(int queue, long type = 0)
{
    Raw m;
    ssize_t got = msgrcv(queue, &m, sizeof m.mtext - 1, type, IPC_NOWAIT | MSG_NOERROR);
    if (got < 0) return "none";
    m.mtext[got] = '\0';
    return std::to_string(m.mtype) + ":" + m.mtext;
}

class DdcFixture : public testing::Test {
protected:
    vse_test::VseRoot root;
    std::string cwd;
    int server = -1;   // the server's input slot, read by the test

    void SetUp() override
    {
        ASSERT_TRUE(private_ipc) << "these tests need a private IPC namespace";
        char here[4096];
        cwd = getcwd(here, sizeof here) ? here : "/";
        ASSERT_EQ(chdir(root.root().c_str()), 0);
        setenv("VSE", root.root().c_str(), 1);
        set_vse(root.root().c_str());
        fail_receive_after = -1;
        die_in_receive = false;
        allowed_msglen = 1000;
        ddc_logging = 0;
        regular_num = 0;
        separation_char = ',';
        sep[0] = '\0';
    }

    void TearDown() override
    {
        ddc_abort_immediately();
        if (server >= 0) msgctl(server, IPC_RMID, nullptr);
        ddc_free_menu_memory(ddc_menulist);
        EXPECT_EQ(sysv_objects("msg"), 0);
        EXPECT_EQ(sysv_objects("sem"), 0);
        EXPECT_EQ(sysv_objects("shm"), 0);
        if (chdir(cwd.c_str()) != 0) ADD_FAILURE() << "cannot return to " << cwd;
    }

    // The driver's queues, the server's slot, the handshake of order 0 with
    // the initiating message, separators "," and the shared block.
    void connect(const std::string &init = "DRV01,DDC_INIT,1,1", bool communicate = true)
    {
        ASSERT_EQ(ddc_create_driver_queues("drv.in", "drv.lvf"), 0);
        root.write("srv.q", "");
        server = MSltOpen(1, root.path("srv.q").c_str(), 1, 1);
        ASSERT_GE(server, 0);
        ASSERT_TRUE(put(msgid_in, DDC_MT_INIT, init));
        ASSERT_EQ(ddc_open_server_queue("srv.q", 0), 0);
        EXPECT_EQ(take(server), "21:");
        ddc_set_separation(",");
        if (!communicate) return;
        ASSERT_EQ(ddc_init_mem(), 0);
        ASSERT_EQ(ddc_start_communications(), 0);
        EXPECT_EQ(take(server), "6:DRV01,DDC_ACK");
    }
};

}  // namespace ddc_test
