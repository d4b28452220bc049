// dbdrv_mem as it is run: by hand over two named pipes, from a pipe line of
// the server table, and as an in-process library. A client exchanges the
// same requests with each and must get the same replies; bad pipes and bad
// input end the driver cleanly; the call log shows what reached the layer.
#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "lib/al_1/env.h"
#include "lib/al_1/log.h"
#include "lib/al_1/stream.h"
#include "lib/al_1/tests/fork_child.h"
#include "lib/dbc/dbc_commu.h"
#include "lib/nw_1/ipc.h"
#include "tests/support/run_program.h"
#include "tests/support/vse_root.h"

namespace {

std::string driver_path() { return vse_test::bin_dir() + "/dbdrv_mem"; }
std::string library_path() { return vse_test::bin_dir() + "/../lib/libdbdrv_mem.so"; }

// A file that cannot be opened gives an empty string, so a log that was never created compares
// equal to "".
std::string slurp(const std::string &path)
{
    std::ifstream f(path);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

// Most significant byte first: 0x2AC becomes 00 00 02 AC through shifts of 24, 16, 8 and 0. The
// cast to unsigned keeps the shift well defined for negative values.
std::string be32(int32_t v)
{
    std::string s(4, '\0');
    for (int i = 0; i < 4; ++i) s[static_cast<size_t>(i)] = static_cast<char>((static_cast<uint32_t>(v) >> (24 - 8 * i)) & 0xff);
    return s;
}

// The requests every kind of start is given, and a transcript of the replies.
std::string run_script(Stream *in, Stream *out, int (*pump)(void))
{
    std::string t;
    auto system = [&](int32_t code, const std::string &block) {
        DbRequest r = {};
        r.type = EXE_SYSTEM;
        r.code = code;
        // The request needs writable memory, and the block is const. The copy has to outlive the
        // exchange, because the reply is read back through r.block and r.length below.
        std::string copy = block;
        r.block = reinterpret_cast<unsigned char *>(copy.data());
        r.length = static_cast<uint16_t>(copy.size());
        // pump is null when the driver is a process of its own; for the in-process library it is
        // the driver's main loop.
        int rc = dbc_exchange(&r, in, out, pump);
        t += "system " + std::to_string(code) + " -> " + std::to_string(rc) + " [" +
             std::string(reinterpret_cast<char *>(r.block), r.length) + "]\n";
    };
    system(5, be32(0x2AC));
    system(5, be32(0x2AD));
    system(3, "ping");
    DbRequest s = {};
    s.type = ATT_SESSION;
    std::strcpy(s.session_name, "s1");
    t += "attach session -> " + std::to_string(dbc_exchange(&s, in, out, pump)) + "\n";
    DbRequest d = {};
    d.type = DET_SERVER;
    t += "detach server -> " + std::to_string(dbc_exchange(&d, in, out, pump)) + "\n";
    return t;
}

// The four-byte blocks contain zero bytes. They survive because be32 returns a std::string with
// its length; written as a plain literal they would end the text early.
const std::string expected_transcript = "system 5 -> 0 [" + be32(0x2AC) + "]\n"
                                        "system 5 -> 511 [" + be32(0x2AD) + "]\n"
                                        "system 3 -> 0 [ping]\n"
                                        "attach session -> 519\n"
                                        "detach server -> 0\n";
// The attach reaches the layer twice, as attach_session and open_session, although the client gets
// 519. The detach leaves no line.
const std::string expected_calls = "exec_server code 5 length 4\n"
                                   "exec_server code 5 length 4\n"
                                   "exec_server code 3 length 4\n"
                                   "attach_session 1\n"
                                   "open_session 1\n";

class DbdrvMem : public ::testing::Test {
protected:
    vse_test::VseRoot root;
    // Initialised from root, so it has to be declared after it.
    std::string calls = root.path("calls.log");

    // A driver started by hand: it waits on the two pipes of $VSE/tmp.
    pid_t start_manual(mode_t to_client_mode = 0600)
    {
        // Both pipes must exist before the fork, as the driver may look for them at once.
        EXPECT_EQ(mkfifo(root.path("tmp/dbs.to.client").c_str(), 0600), 0);
        EXPECT_EQ(mkfifo(root.path("tmp/client.to.dbs").c_str(), 0600), 0);
        // mkfifo trims its mode by the umask; chmod sets exactly the mode asked for.
        chmod(root.path("tmp/dbs.to.client").c_str(), to_client_mode);
        pid_t pid = fork();
        if (pid == 0) {
            // Set after the fork, so the environment of the test process stays as it was.
            setenv("VSE", root.root().c_str(), 1);
            setenv("DB_MANUAL", "1", 1);
            setenv("DBDRV_MEM_LOG", calls.c_str(), 1);
            int null = open("/dev/null", O_WRONLY);
            dup2(null, 2);
            execl(driver_path().c_str(), "dbdrv_mem", static_cast<char *>(nullptr));
            // Reached only if execl fails. _exit leaves without running the exit handlers and
            // buffers copied from the test process.
            _exit(127);
        }
        return pid;
    }
    // The client's ends of the pipes, in the order that lets both sides open.
    void open_client(Stream **st)
    {
        // Opening a pipe for reading blocks until the other side opens it for writing, so client
        // and driver must take the two pipes in the same order or each waits for the other.
        // O_CLOEXEC keeps the ends out of programs started later; an inherited write end would
        // hold back the driver's end of input.
        st[0] = sdopen(open(root.path("tmp/dbs.to.client").c_str(), O_RDONLY | O_CLOEXEC), "r");
        st[1] = sdopen(open(root.path("tmp/client.to.dbs").c_str(), O_WRONLY | O_CLOEXEC), "w");
        ASSERT_NE(st[0], nullptr);
        ASSERT_NE(st[1], nullptr);
    }
    int wait_for(pid_t pid)
    {
        int status = 0;
        waitpid(pid, &status, 0);
        // A driver killed by a signal gives 128 plus its number, so SIGTERM (15) shows as 143 and
        // cannot pass for a clean exit.
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    void write_ipc_info()
    {
        root.write("lib/ipc_info", "mem_p p " + driver_path() + "\nmem_d d " + library_path() + "\n");
    }
};

TEST_F(DbdrvMem, VersionWithOneArgumentOnly)
{
    auto r = vse_test::run_program(driver_path(), {"-V"});
    EXPECT_EQ(r.status, 0);
    EXPECT_NE((r.out + r.err).find("6.2"), std::string::npos);
    r = vse_test::run_program(driver_path(), {"-V", "more"}, "", {{"VSE", root.root()}});
    EXPECT_NE(r.status, 0) << "-V with further arguments is not the version request";
}

TEST_F(DbdrvMem, EndOfInputBeforeAnyRequest)
{
    pid_t pid = start_manual();
    Stream *st[2];
    open_client(st);
    sclose(st[1]);
    sclose(st[0]);
    EXPECT_EQ(wait_for(pid), 0);
    EXPECT_EQ(slurp(calls), "") << "the layer was never called";
}

TEST_F(DbdrvMem, ManualPipesAnswerEveryRequest)
{
    pid_t pid = start_manual();
    Stream *st[2];
    open_client(st);
    EXPECT_EQ(run_script(st[0], st[1], nullptr), expected_transcript);
    // Closing the write end is what ends the driver's loop. The log is compared only after the
    // driver has exited, when it is complete.
    sclose(st[1]);
    sclose(st[0]);
    EXPECT_EQ(wait_for(pid), 0);
    EXPECT_EQ(slurp(calls), expected_calls);
}

TEST_F(DbdrvMem, ServerTablePipeLineGivesTheSameReplies)
{
    write_ipc_info();
    // Runs in a child because set_vse and setenv change the whole process. The transcript comes
    // back on stdout, and status 2 stands for a failed attach.
    auto r = vse_test::in_child([&] {
        set_vse(root.root().c_str());
        setenv("DBDRV_MEM_LOG", calls.c_str(), 1);
        Stream *st[2];
        if (attach_process("mem_p", st, 0, 0, nullptr) != 0) return 2;
        std::string t = run_script(st[0], st[1], nullptr);
        std::fwrite(t.data(), 1, t.size(), stdout);
        sclose(st[1]);
        sclose(st[0]);
        return 0;
    });
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, expected_transcript);
    // The test has no pid to wait for here, so it polls the log for up to 100 times 20 ms, about
    // two seconds, before the real comparison.
    for (int i = 0; i < 100 && slurp(calls) != expected_calls; ++i) usleep(20000);
    EXPECT_EQ(slurp(calls), expected_calls);
}

TEST_F(DbdrvMem, InProcessLibraryGivesTheSameReplies)
{
    write_ipc_info();
    auto r = vse_test::in_child([&] {
        set_vse(root.root().c_str());
        setenv("DBDRV_MEM_LOG", calls.c_str(), 1);
        Stream *st[2];
        if (attach_process("mem_d", st, 0, 0, nullptr) != 0) return 2;
        // The stream's handle is the connection, which carries the library's main loop.
        // dbc_exchange needs that loop because no other process is there to answer.
        auto *c = reinterpret_cast<IpcConnection *>(st[1]->handle);
        std::string t = run_script(st[0], st[1], c->driver_main_loop);
        std::fwrite(t.data(), 1, t.size(), stdout);
        return 0;
    });
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, expected_transcript);
    EXPECT_EQ(slurp(calls), expected_calls);
}

// Pipes the driver must refuse: it says so and ends with 1, without
// waiting for a peer.
TEST_F(DbdrvMem, RefusesPipesOthersCouldUse)
{
    struct PipeCase {
        const char *what;
        void (*make)(const vse_test::VseRoot &);
    };
    const PipeCase cases[] = {
        {"none", [](const vse_test::VseRoot &) {}},
        {"writable by others",
         [](const vse_test::VseRoot &r) {
             mkfifo(r.path("tmp/dbs.to.client").c_str(), 0600);
             // Needs chmod: a usual umask of 022 would turn 0622 into 0600 at creation and the
             // case would test nothing.
             chmod(r.path("tmp/dbs.to.client").c_str(), 0622);
             mkfifo(r.path("tmp/client.to.dbs").c_str(), 0600);
         }},
        {"a link to a pipe",
         [](const vse_test::VseRoot &r) {
             mkfifo(r.path("elsewhere").c_str(), 0600);
             // The target is a proper 0600 pipe, so only the link itself can be the ground for
             // refusal.
             symlink(r.path("elsewhere").c_str(), r.path("tmp/dbs.to.client").c_str());
             mkfifo(r.path("tmp/client.to.dbs").c_str(), 0600);
         }},
        {"a plain file",
         [](const vse_test::VseRoot &r) {
             r.write("tmp/dbs.to.client", "");
             chmod(r.path("tmp/dbs.to.client").c_str(), 0600);
             mkfifo(r.path("tmp/client.to.dbs").c_str(), 0600);
         }},
    };
    for (const PipeCase &c : cases) {
        // The cases use the same pipe names, so each gets a root of its own.
        vse_test::VseRoot fresh;
        c.make(fresh);
        auto r = vse_test::run_program(driver_path(), {}, "", {{"VSE", fresh.root()}, {"DB_MANUAL", "1"}}, 10);
        EXPECT_EQ(r.status, 1) << c.what;
        EXPECT_NE(r.err.find("Could not start db driver manually\n"), std::string::npos) << c.what;
    }
}

struct RawCase {
    const char *what;
    std::string bytes;
    int status;
};

TEST_F(DbdrvMem, BadInputEndsTheDriverCleanly)
{
    // Lengths are given because the bytes contain zeros. The last literal is split before "abc",
    // since a, b and c are hex digits and would otherwise be read as part of \x10.
    const RawCase cases[] = {
        {"an unknown type", std::string("\x63", 1), 1},
        {"a query stream cut short", std::string("\x0a\0\0\0\0\0\0\0\1", 9), 0},
        {"buffered updates cut short", std::string("\x0b\0\0\0\1", 5), 0},
        {"a truncated request", std::string("\x07\0\0\0\3\0\x10" "abc", 10), 0},
    };
    for (const RawCase &c : cases) {
        pid_t pid = start_manual();
        Stream *st[2];
        open_client(st);
        swrite_blok(c.bytes.data(), static_cast<int>(c.bytes.size()), st[1]);
        sflush(st[1]);
        sclose(st[1]);
        // Blocks until the driver closes its end, so -1 means that it ended without sending a
        // byte.
        EXPECT_EQ(sgetc(st[0]), -1) << c.what << ": no reply";
        sclose(st[0]);
        EXPECT_EQ(wait_for(pid), c.status) << c.what;
        // start_manual creates both pipes again for the next case, and mkfifo fails on a name that
        // exists.
        unlink(root.path("tmp/dbs.to.client").c_str());
        unlink(root.path("tmp/client.to.dbs").c_str());
    }
}

TEST_F(DbdrvMem, SignalsAreTakenUpBetweenRequests)
{
    pid_t pid = start_manual();
    Stream *st[2];
    open_client(st);
    // A served request shows the driver is in its loop.
    DbRequest r = {};
    r.type = DET_SERVER;
    ASSERT_EQ(dbc_exchange(&r, st[0], st[1], nullptr), 0);
    // The memory dump leaves the driver serving.
    kill(pid, SIGUSR1);
    // Gives the signal time to arrive before the next request, which then shows that the driver
    // survived it.
    usleep(50000);
    r = {};
    r.type = DET_SERVER;
    EXPECT_EQ(dbc_exchange(&r, st[0], st[1], nullptr), 0);
    kill(pid, SIGTERM);
    // The client's ends are still open, so the exit comes from the signal and not from end of
    // input. Status 0 rather than 143 shows that the driver handled SIGTERM instead of being
    // killed by it.
    EXPECT_EQ(wait_for(pid), 0);
    sclose(st[1]);
    sclose(st[0]);
}

}  // namespace
