// Server table lookup, the remote-host file, connection records and their
// control interface. The server table is read once per process, so every
// lookup case runs in a child process of its own.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "lib/al_1/env.h"
#include "lib/al_1/log.h"
#include "lib/al_1/mal.h"
#include "lib/al_1/tests/fork_child.h"
#include "lib/al_1/user.h"
#include "lib/nw_1/ipc.h"
#include "lib/nw_1/ipc_transport.h"
#include "lib/security/scramble.h"
#include "tests/support/vse_root.h"

namespace {

// The log hook is a plain function without a context argument, so the list it fills has to be
// reachable through a global. It is null while no LogCapture exists, and messages are then
// dropped.
std::vector<std::string> *captured;
void capture_log(const char *text) { if (captured) captured->push_back(text); }

// Every log message of the test process, in order.
struct LogCapture {
    std::vector<std::string> lines;
    LogCapture()
    {
        // Only one capture can be active at a time: a second one would take over the pointer, and
        // its destructor would remove the hook for both.
        captured = &lines;
        log_set_log_hook(capture_log);
    }
    ~LogCapture()
    {
        log_set_log_hook(nullptr);
        captured = nullptr;
    }
    bool has(const std::string &part) const
    {
        for (const std::string &l : lines)
            if (l.find(part) != std::string::npos)
                return true;
        return false;
    }
    // The messages are joined with "|" into one line. Children print it, so a failed case shows in
    // the parent what was logged.
    std::string all() const
    {
        std::string text;
        for (const std::string &l : lines) text += l + "|";
        return text;
    }
};

// ------------------------------------------------------------------ server table

struct LookupCase {
    const char *table;        // ipc_info text; null: no file
    const char *name;
    int allow_direct;
    const char *vse_bin;      // value of VSE_BIN, null: unset
    int want_rc;
    // Compared exactly. In the cases below a found server has 0x120 for protocol s, 0x140 for p or
    // M and 0x1100 for d, while a failed lookup leaves 0x100 alone.
    int want_flags;
    const char *want_path;    // "@" stands for the installation root
    const char *want_log;     // a message part expected, or null
    const char *unwanted_log; // a message part that must not appear, or null
};

const std::string long_path(600, 'x');
const std::string long_line = "svc p /" + long_path + "\nsvc p /ok\n";
// A direct line that the lookup passes over cannot fail it, whatever its path.
const std::string long_direct = "drv d /" + std::string(200, 'd') + "\ndrv p /bin/drv\n";

// The protocol and the path are the last two words of a line, and lines of three or six words are
// accepted. Four words are reported and passed over. The first usable line wins and an unknown
// protocol ends the search at once. Server names are case-sensitive, protocol letters are not. The
// table points into long_line and long_direct, so those strings must stay defined above it in this
// file.
const LookupCase lookup_cases[] = {
    {"cmdserver s ${VSE}/bin/cmdserver\n", "cmdserver", 1, nullptr, 0, 0x120, "@/bin/cmdserver", nullptr, nullptr},
    {"drv a b c p ${VSE_BIN}/drv\n", "drv", 1, "/opt/bin", 0, 0x140, "/opt/bin/drv", nullptr, nullptr},
    {"  # svc p /commented\n\n\t svc   M  /x/y\n", "svc", 1, nullptr, 0, 0x140, "/x/y", nullptr, nullptr},
    {"svc p /first\nsvc s /second\n", "svc", 1, nullptr, 0, 0x140, "/first", nullptr, nullptr},
    {"svc a b c\nsvc S /ok\n", "svc", 1, nullptr, 0, 0x120, "/ok",
     "line 1, tag \"svc\" - Unexpected number of entries (4).", nullptr},
    {"svc 1 2 3 4 5 6 7\n", "svc", 1, nullptr, -1, 0x100, "", "Server 'svc' not listed in ipc_info file.",
     "Unexpected"},
    {"svc q /bin/x\nsvc p /bin/y\n", "svc", 1, nullptr, -1, 0x100, "", "Unknown protocol 'q'.", nullptr},
    {long_line.c_str(), "svc", 1, nullptr, 0, 0x140, "/ok", "line 1, tag \"svc\" - line longer", nullptr},
    {long_direct.c_str(), "drv", 0, nullptr, 0, 0x140, "/bin/drv", nullptr, "path longer"},
    {"SVC p /x\n", "svc", 1, nullptr, -1, 0x100, "", "Server 'svc' not listed", nullptr},
    {"drv d ${VSE}/lib/drv.so\ndrv p ${VSE}/bin/drv\n", "drv", 0, nullptr, 0, 0x140, "@/bin/drv", nullptr, nullptr},
    {"drv d ${VSE}/lib/drv.so\ndrv p ${VSE}/bin/drv\n", "drv", 1, nullptr, 0, 0x1100, "@/lib/drv.so", nullptr, nullptr},
    {"svc p ${VSE_BIN}/x\n", "svc", 1, "${VSE}/bin", 0, 0x140, "@/bin/x", nullptr, nullptr},
    {"svc p ${VSE_BIN}/x\n", "svc", 1, "${VSE_BIN}${VSE_BIN}", -1, 0x100, "", "path longer", nullptr},
    {"svc p /x\r\n", "svc", 1, nullptr, 0, 0x140, "/x", nullptr, nullptr},
    {nullptr, "svc", 1, nullptr, -1, 0x100, "", "Error 2: cannot open ipc_info", nullptr},
};

// Only an "@" in first place is replaced, because the temporary root is known only while the test
// runs.
std::string expand_root(const std::string &text, const std::string &root)
{
    std::string s = text;
    if (!s.empty() && s[0] == '@') s = root + s.substr(1);
    return s;
}

TEST(IpcServerTable, LookupFollowsTheTableRules)
{
    for (const LookupCase &c : lookup_cases) {
        // The directory belongs to the parent and outlives the child, so the child can read the
        // table and the parent can still name the root in the expected path.
        vse_test::VseRoot root;
        if (c.table) root.write("lib/ipc_info", c.table);
        auto r = vse_test::in_child([&] {
            // Set in the child only, so one case's VSE_BIN does not carry over to the next.
            if (c.vse_bin) setenv("VSE_BIN", c.vse_bin, 1);
            set_vse(root.root().c_str());
            LogCapture log;
            IpcServerInfo info;
            int rc = get_server_info(c.name, &info, c.allow_direct);
            // This first line of output is what the parent compares with the expected text; the
            // log line after it is there for diagnosis. Statuses 2 and 3 tell a missing message
            // from an unwanted one.
            std::printf("rc=%d flags=%#x path=%s\n", rc, info.flags, info.path);
            std::printf("log=%s\n", log.all().c_str());
            if (c.want_log && !log.has(c.want_log)) return 2;
            if (c.unwanted_log && log.has(c.unwanted_log)) return 3;
            return 0;
        });
        char want[1024];
        std::snprintf(want, sizeof want, "rc=%d flags=%#x path=%s\n", c.want_rc, c.want_flags,
                      expand_root(c.want_path, root.root()).c_str());
        EXPECT_EQ(r.status, 0) << c.table << r.out;
        EXPECT_EQ(r.out.substr(0, r.out.find('\n') + 1), want) << (c.table ? c.table : "(no table)");
    }
}

TEST(IpcServerTable, SecondDirectLibraryFallsBackToTheProgram)
{
    // A process gets one shared library. The first lookup takes the d line (0x1100); the second
    // must pass over it and use the p line of the same name (0x140). hide_combo_errors silences
    // the warning but does not change that choice.
    for (int hide : {0, 1}) {
        vse_test::VseRoot root;
        root.write("lib/ipc_info", "drv d ${VSE}/lib/drv.so\ndrv p ${VSE}/bin/drv\n");
        auto r = vse_test::in_child([&] {
            set_vse(root.root().c_str());
            hide_combo_errors = hide;
            LogCapture log;
            IpcServerInfo first, second;
            if (get_server_info("drv", &first, 1) != 0 || first.flags != 0x1100) return 2;
            if (!log.lines.empty()) return 3;
            if (get_server_info("drv", &second, 1) != 0 || second.flags != 0x140) return 4;
            bool warned = log.has("Attempt to start more than one shared library: " + root.root() +
                                  "/lib/drv.so. Trying to fallback to standalone driver with same "
                                  "logical name (see " + root.root() + "/lib/ipc_info)");
            // The warning must be present with 0 and absent with 1, so a warning in the wrong run
            // fails as much as a missing one.
            return warned == !hide ? 0 : 5;
        });
        EXPECT_EQ(r.status, 0) << "hide_combo_errors " << hide;
    }
}

TEST(IpcServerTable, RemoteFormsNeedNoTable)
{
    vse_test::VseRoot root;   // no ipc_info at all
    // No child process is needed here: a name containing "!" is resolved from its own text,
    // without reading the table that is kept per process.
    set_vse(root.root().c_str());
    IpcServerInfo info;
    ASSERT_EQ(get_server_info("machine!rmf", &info, 1), 0);
    EXPECT_EQ(info.flags, 0x220);
    EXPECT_STREQ(info.host, "machine");
    EXPECT_STREQ(info.name, "rmf");
    EXPECT_STREQ(info.path, "");
    EXPECT_STREQ(info.user, "");

    char scrambled[VORN_CRYPT_LENGTH + 1];
    ASSERT_EQ(vorn_encrypt("s3cret", scrambled), 0);
    // The full form is ":user:scrambled password:root@host!server". The password goes in scrambled
    // and comes back in clear text in the record.
    std::string name = std::string(":anna:") + scrambled + ":/usr/vse@hostB!cmdserver";
    ASSERT_EQ(get_server_info(name.c_str(), &info, 1), 0);
    EXPECT_EQ(info.flags, 0x220);
    EXPECT_STREQ(info.user, "anna");
    EXPECT_STREQ(info.password, "s3cret");
    EXPECT_STREQ(info.root, "/usr/vse");
    EXPECT_STREQ(info.host, "hostB");
    EXPECT_STREQ(info.name, "cmdserver");

    // In order: no host, no server name, a login part that is not well formed, and an empty name.
    // All of them return -1.
    for (const char *bad : {"!rmf", "machine!", ":anna:short@h!x", (const char *)""})
        EXPECT_EQ(get_server_info(bad, &info, 1), -1) << bad;
}

TEST(IpcAttach, FailuresAreLoggedAndReturned)
{
    vse_test::VseRoot root;
    root.write("lib/ipc_info", "plain p ${VSE}/lib/not_a_program\nodd x ${VSE}/bin/odd\n");
    root.write("lib/not_a_program", "data");
    // The three attempts share one child because one table holds both entries. The captured log
    // keeps growing, so each check looks for a text that the earlier attempts do not produce.
    auto r = vse_test::in_child([&] {
        set_vse(root.root().c_str());
        LogCapture log;
        Stream *streams[2] = {};
        if (attach_process("missing", streams, 0, 0, nullptr) != -1) return 2;
        if (!log.has("cannot get the hostname of the server") || nw_geterror() != 1) return 3;
        if (attach_process("plain", streams, 0, 0, nullptr) != -1) return 4;
        if (!log.has("plain path '" + root.root() + "/lib/not_a_program' not executable")) return 5;
        if (attach_process("odd", streams, 0, 0, nullptr) != -1) return 6;
        if (!log.has("Unknown protocol 'x'.")) return 7;
        return 0;
    });
    EXPECT_EQ(r.status, 0) << r.out;
}

// ------------------------------------------------------------------ remote-host file

class IpcRemoteHostFile : public ::testing::Test {
protected:
    vse_test::VseRoot root;
    std::string user;
    void SetUp() override
    {
        set_vse(root.root().c_str());
        // The name of the remote-host file ends in the local user's name, so an empty user would
        // make every path below wrong.
        user = ipc_local_user();
        ASSERT_FALSE(user.empty());
    }
    static std::string scramble(const char *clear)
    {
        char out[VORN_CRYPT_LENGTH + 1];
        vorn_encrypt(clear, out);
        return out;
    }
    // Writes the file with a modification time of its own, so the cache sees each version.
    void write_file(const std::string &relative, const std::string &text)
    {
        // The counter is static because the cache belongs to the process and outlives a single
        // test. Each version is one second newer than the last; with real clock times two quick
        // writes could carry the same stamp and the second would be taken for the first.
        static long stamp = 1000000;
        std::string path = root.write(relative, text);
        struct timespec times[2] = {{stamp, 0}, {stamp, 0}};
        ++stamp;
        utimensat(AT_FDCWD, path.c_str(), times, 0);
    }
};

TEST_F(IpcRemoteHostFile, LineFormsFillTheRecord)
{
    std::string pw = scramble("geheim");
    // A line is host, root, then optional user, password and two yes/no words. A login kind and a
    // port may stand before the root, ended by "!", with or without a colon in front of the port:
    // "VORN:7150!" and "UNILOG8000!" both work.
    write_file("lib/user/r/r" + user,
               "# remote hosts\n"
               "hostB VORN:7150!/usr/vse2 " + pw + "\n"
               "hostC SSPI!/opt/c\n"
               "hostD UNILOG8000!/opt/d CORP " + pw + "\n"
               "hostE /opt/e CORP\\bob " + pw + "\n"
               "hostF /opt/f other " + pw + " yes YES\n"
               "hostG /opt/g " + user + " " + pw + " yes yes\n"
               "hostH /opt/h\n"
               "hostH /opt/h2 " + pw + "\n");
    LogCapture log;
    IpcRemoteInfo info;
    // Host names are compared without regard to case, hence HOSTB here and hostc below.
    ASSERT_EQ(ipc_remote_info(&info, "HOSTB"), 0);
    EXPECT_EQ(info.login_kind, 1);
    EXPECT_STREQ(info.port, "7150");
    EXPECT_STREQ(info.root, "/usr/vse2");
    EXPECT_STREQ(info.password, "geheim");
    // The line gives only a password and no user, so the local user is filled in.
    EXPECT_STREQ(info.user, user.c_str());
    EXPECT_STREQ(info.domain_user, "");

    ASSERT_EQ(ipc_remote_info(&info, "hostc"), 0);
    EXPECT_EQ(info.login_kind, 2);
    EXPECT_STREQ(info.password, "");
    EXPECT_STREQ(info.root, "/opt/c");

    ASSERT_EQ(ipc_remote_info(&info, "hostD"), 0);
    EXPECT_EQ(info.login_kind, 3);
    EXPECT_STREQ(info.port, "8000");
    // The user word has no backslash, so with UNILOG it is taken as the domain and joined with the
    // local user. In the hostE line below the word already contains a backslash and is used whole.
    EXPECT_EQ(std::string(info.domain_user), "CORP\\" + user);

    ASSERT_EQ(ipc_remote_info(&info, "hostE"), 0);
    EXPECT_EQ(info.login_kind, 0);
    EXPECT_STREQ(info.domain_user, "CORP\\bob");
    EXPECT_STREQ(info.root, "/opt/e");

    ASSERT_EQ(ipc_remote_info(&info, "hostF"), 0);
    EXPECT_STREQ(info.user, "other");
    EXPECT_EQ(info.switch_user, 1);
    EXPECT_EQ(info.use_remote_user, 1);
    ASSERT_EQ(ipc_remote_info(&info, "hostG"), 0);   // the local user: flag words not examined
    EXPECT_EQ(info.switch_user, 0);
    EXPECT_EQ(info.use_remote_user, 0);

    ASSERT_EQ(ipc_remote_info(&info, "hostH"), 0);   // two words without SSPI: reported, next line
    EXPECT_STREQ(info.root, "/opt/h2");
    EXPECT_TRUE(log.has("line 8, tag \"hostH\" - Unexpected number of entries (2)."));

    // The root of a listed host through the control interface of a connection.
    IpcConnection *c = creat_ipc_connect(IPC_PIPE, -1, nullptr, nullptr, nullptr);
    // The buffer serves both ways: it holds the host name on entry and receives the root, so it
    // must have room for the longer of the two.
    char buffer[256] = "hostb";
    EXPECT_EQ(ipc_control(c->input, IPC_CTL_REMOTE_ROOT, buffer), 0);
    EXPECT_STREQ(buffer, "/usr/vse2");
    std::strcpy(buffer, "nowhere");
    EXPECT_EQ(ipc_control(c->input, IPC_CTL_REMOTE_ROOT, buffer), -1);
    sclose(c->input);
    sclose(c->output);

    EXPECT_EQ(ipc_remote_info(&info, "hostZ"), -1);
    EXPECT_TRUE(log.has("Host 'hostZ' not listed (or error in format line) in " + root.root() +
                        "/lib/user/r/r" + user + " file."));
}

TEST_F(IpcRemoteHostFile, FileIsFoundCachedAndReadAgainWhenChanged)
{
    LogCapture log;
    IpcRemoteInfo info;
    // Two places are tried, lib/user/r/r<user> and then lib/user/r<user>. With neither present the
    // message names the second.
    EXPECT_EQ(ipc_remote_info(&info, "h"), -1);
    EXPECT_TRUE(log.has("cannot stat '" + root.root() + "/lib/user/r" + user + "'."));

    write_file("lib/user/r" + user, "");
    EXPECT_EQ(ipc_remote_info(&info, "h"), -1);
    EXPECT_TRUE(log.has("Error: nothing in '" + root.root() + "/lib/user/r" + user + "'."));

    write_file("lib/user/r" + user, "h /fallback " + scramble("a") + "\n");
    ASSERT_EQ(ipc_remote_info(&info, "h"), 0);
    EXPECT_STREQ(info.root, "/fallback");

    // The file in the first place now exists and takes precedence, although the cache still holds
    // the text of the fallback.
    write_file("lib/user/r/r" + user, "h /first " + scramble("a") + "\n");
    ASSERT_EQ(ipc_remote_info(&info, "h"), 0);
    EXPECT_STREQ(info.root, "/first");

    // A longer file replaces the cached text.
    write_file("lib/user/r/r" + user, "# " + std::string(3000, '-') + "\nh /grown " + scramble("a") + "\n");
    ASSERT_EQ(ipc_remote_info(&info, "h"), 0);
    EXPECT_STREQ(info.root, "/grown");
}

// Memory the allocator holds from the system, in K (its own statistics line).
long allocator_current_k()
{
    // Static because the hook is a lambda without captures, which is what lets it convert to a
    // plain function pointer. The result stays -1 if no line contains the text looked for.
    static long value;
    value = -1;
    m_help_hook([](const char *line) {
        // " current " is nine characters long, so at + 9 is where the number starts.
        if (const char *at = std::strstr(line, " current ")) value = std::atol(at + 9);
    });
    // Text still buffered for standard error is written first, or it would end up in /dev/null
    // after the switch. The saved descriptor brings the real one back afterwards.
    std::fflush(stderr);
    int saved = dup(2), quiet = open("/dev/null", O_WRONLY);
    dup2(quiet, 2);   // the statistics also go to standard error
    m_help(1);
    dup2(saved, 2);
    close(saved);
    close(quiet);
    m_help_hook(nullptr);
    return value;
}

// A changed file is read again into the cached block; reading it again
// costs no memory while it does not grow.
TEST_F(IpcRemoteHostFile, ChangedFileIsReadAgainWithoutGrowingMemory)
{
    const std::string text = "# " + std::string(60000, '-') + "\nh /r " + scramble("a") + "\n";
    IpcRemoteInfo info;
    write_file("lib/user/r/r" + user, text);
    ASSERT_EQ(ipc_remote_info(&info, "h"), 0);
    // Measured after the first lookup, so the cached block is already part of the baseline and
    // only growth by repeated reading counts.
    long before = allocator_current_k();
    ASSERT_GE(before, 0);
    for (int i = 0; i < 40; ++i) {
        // The text is the same each time, but the new modification time makes every lookup read
        // the file again.
        write_file("lib/user/r/r" + user, text);
        ASSERT_EQ(ipc_remote_info(&info, "h"), 0);
    }
    EXPECT_LT(allocator_current_k() - before, 600);   // 40 copies of the file would be 2400K
}

// ------------------------------------------------------------------ connection records

struct Recorder {
    int cleans = 0;
    int callbacks = 0;
    Stream *callback_stream = nullptr;
};
Recorder recorder;

int mem_read(intptr_t, void *buffer, int count)
{
    std::memset(buffer, 'r', static_cast<size_t>(count));
    return count;
}
int mem_write(intptr_t, const void *, int count) { return count; }
void mem_clean(IpcConnection *) { ++recorder.cleans; }
// The handle passed to the transport functions is the address of the connection record itself.
// Each of the two streams calls this once on closing, and detach_ipc_connect runs mem_clean only
// when the second one goes.
int mem_close(intptr_t handle)
{
    return detach_ipc_connect(reinterpret_cast<IpcConnection *>(handle), mem_clean);
}
// The argument has to point to an int that is still alive when the connection ends.
void on_end(Stream *stream, void *argument)
{
    ++recorder.callbacks;
    recorder.callback_stream = stream;
    *static_cast<int *>(argument) += 1;
}

TEST(IpcConnectionRecord, TwoPhaseCloseAndControl)
{
    recorder = {};
    IpcConnection *c = creat_ipc_connect(IPC_PIPE, -1, mem_read, mem_write, mem_close);
    ASSERT_NE(c, nullptr);
    // A buffer size of -1 selects the default; the socket test below passes 512 and gets just
    // that.
    EXPECT_EQ(c->input->bufsize, STREAM_BUFSIZE);
    // The mask leaves only the bits that tell the kind of stream, so the test does not depend on
    // other flags. The socket bit is in the mask to show that it is not set.
    EXPECT_EQ(c->input->flags & (STREAM_CONNECTION | STREAM_IPC_PIPE | STREAM_IPC_SOCKET),
              STREAM_CONNECTION | STREAM_IPC_PIPE);
    EXPECT_EQ(c->creator_pid, getpid());
    c->input_fd = 7;
    EXPECT_EQ(ipc_fileno(c), 7);
    EXPECT_EQ(sfileno(c->input), 7);
    EXPECT_EQ(ipc_client_pid(c->input), -1);

    int hits = 0;
    EXPECT_EQ(IpcSetOnTermination(c->input, on_end, &hits), 0);
    // An unknown request code is accepted and ignored with 0; only a stream that is no connection
    // gives -1, as the end of this test shows.
    EXPECT_EQ(ipc_control(c->input, 999, nullptr), 0);
    EXPECT_EQ(ipc_control(c->input, IPC_CTL_SET_HOSTNAME, const_cast<char *>("alpha.example.org")), 0);
    // The host name is kept up to its first dot.
    EXPECT_STREQ(get_hostname(), "alpha");
    char peer[128] = "x";
    EXPECT_EQ(ipc_control(c->input, IPC_CTL_PEER_HOST, peer), 0);
    EXPECT_STREQ(peer, "");

    // Neither side: the callback runs and the failing call returns.
    detach_on_io_error(c);
    EXPECT_EQ(hits, 1);
    EXPECT_EQ(recorder.callback_stream, c->input);

    // The streams are saved first because the record may no longer be read once both of them are
    // closed.
    Stream *in = c->input, *out = c->output;
    EXPECT_EQ(sclose(out), 0);
    EXPECT_EQ(recorder.cleans, 0);
    char buf[3];
    EXPECT_EQ(sread_blok(buf, 3, in), 3);   // the input stays usable
    EXPECT_EQ(sclose(in), 0);
    EXPECT_EQ(recorder.cleans, 1);

    // A stream over memory has no connection record behind it, so each of these calls must notice
    // that and return -1.
    Stream *file = sopenVariableByteArray("r+", 0, 0);
    EXPECT_EQ(ipc_control(file, IPC_CTL_ON_TERMINATION, nullptr), -1);
    EXPECT_EQ(IpcSetOnTermination(file, on_end, nullptr), -1);
    EXPECT_EQ(ipc_client_pid(file), -1);
    sclose(file);
    EXPECT_EQ(ipc_fileno(nullptr), -1);
}

TEST(IpcConnectionRecord, SocketStreamsAndPeerHost)
{
    IpcConnection *c = creat_ipc_connect(IPC_SOCKET | IPC_REMOTE | IPC_CLIENT, 512, mem_read,
                                         mem_write, mem_close);
    EXPECT_EQ(c->input->bufsize, 512);
    EXPECT_TRUE(c->output->flags & STREAM_IPC_SOCKET);
    ipc_control(c->input, IPC_CTL_SET_HOSTNAME, const_cast<char *>("here"));
    c->peer_host = mal_strsave("there", MAL_FLAG_ID | MAL_FLAG_HEADER, IPC_ALLOC_ID);
    char peer[128];
    ipc_control(c->output, IPC_CTL_PEER_HOST, peer);
    EXPECT_STREQ(peer, "there");
    // Cut at the dot, the own name becomes "there" and equals the peer, so the peer counts as
    // local and an empty name is returned.
    ipc_control(c->output, IPC_CTL_SET_HOSTNAME, const_cast<char *>("there.example"));
    ipc_control(c->output, IPC_CTL_PEER_HOST, peer);
    EXPECT_STREQ(peer, "");   // the own host
    sclose(c->input);
    sclose(c->output);
}

// The policy of a broken connection, per side: callback first, then the end.
TEST(IpcConnectionRecord, BrokenConnectionEndsTheProcess)
{
    struct Case { int32_t side; int want_status; };
    for (Case k : {Case{IPC_CLIENT, 1}, Case{IPC_SERVER, 0}}) {
        // The call is expected to end the process, hence the child. Had it returned, "returned"
        // would be in the output and the status would be 9.
        auto r = vse_test::in_child([&] {
            int hits = 0;
            IpcConnection *c = creat_ipc_connect(IPC_PIPE | k.side, -1, mem_read, mem_write, mem_close);
            IpcSetOnTermination(c->input, [](Stream *, void *) { std::printf("callback\n"); }, &hits);
            detach_on_io_error(c);
            std::printf("returned\n");
            return 9;
        });
        EXPECT_EQ(r.status, k.want_status);
        EXPECT_EQ(r.out, "callback\n");
    }
}

TEST(IpcDetachClient, ClosesBothStreamsAndEndsWithStatusZero)
{
    auto r = vse_test::in_child([] {
        recorder = {};
        // The printed count shows the two phases: the first stream to close leaves the record
        // alone (0), the second cleans it up (1).
        IpcConnection *c = creat_ipc_connect(IPC_PIPE | IPC_CLIENT, -1, mem_read, mem_write,
                                             [](intptr_t h) {
                                                 int rc = mem_close(h);
                                                 std::printf("close %d\n", recorder.cleans);
                                                 return rc;
                                             });
        detach_client(c);
        return 9;
    });
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "close 0\nclose 1\n");
}

TEST(IpcServerExit, RunsCallbacksOfAllServerConnections)
{
    auto r = vse_test::in_child([] {
        // The names are string literals, so the pointers handed over as arguments stay valid after
        // the loop, when server_exit runs the callbacks in order of creation.
        for (const char *name : {"one", "two"}) {
            IpcConnection *c = creat_ipc_connect(IPC_PIPE | IPC_SERVER, -1, mem_read, mem_write, mem_close);
            IpcSetOnTermination(c->input, [](Stream *, void *arg) {
                std::printf("end %s\n", static_cast<const char *>(arg));
            }, const_cast<char *>(name));
        }
        server_exit();
        return 9;
    });
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "end one\nend two\n");
}

// A connection whose output stream was closed before: taking it down must
// not close a stream that was opened since in the closed one's place.
IpcConnection *first_record;
int named_close(intptr_t h)
{
    // Printed before mem_close, because the record may be gone afterwards. The handle is only
    // compared as an address, and whatever is not the first record counts as B.
    std::printf("close %s\n", reinterpret_cast<IpcConnection *>(h) == first_record ? "A" : "B");
    return mem_close(h);
}
TEST(IpcServerExit, LeavesStreamsOpenedSinceAClosedOneAlone)
{
    for (bool by_exit : {true, false}) {
        auto r = vse_test::in_child([&] {
            IpcConnection *a = creat_ipc_connect(IPC_PIPE | IPC_SERVER, -1, mem_read, mem_write, named_close);
            first_record = a;
            // This accounts for the first "close A" in both expected outputs. From here on only
            // the input stream of the first connection is open.
            sclose(a->output);
            // Opened after the close; its streams may take the closed one's place.
            IpcConnection *b = creat_ipc_connect(IPC_PIPE | IPC_SERVER, -1, mem_read, mem_write, named_close);
            for (IpcConnection *c : {a, b})
                IpcSetOnTermination(c->input, [](Stream *, void *name) {
                    std::printf("end %s\n", static_cast<const char *>(name));
                }, const_cast<char *>(c == a ? "A" : "B"));
            // server_exit takes down both connections and does not return. In the other run only
            // the first one is ended, so no line for B may appear.
            if (by_exit)
                server_exit();
            detach_on_io_error(a);
            return 9;
        });
        EXPECT_EQ(r.status, 0);
        // Each connection gives its callback line before its closes. A is closed once by the test
        // and once here, B twice here; a third "close A" or an early "close B" would mean that a
        // stream was closed through an outdated pointer.
        EXPECT_EQ(r.out, by_exit ? "close A\nend A\nclose A\nend B\nclose B\nclose B\n"
                                 : "close A\nend A\nclose A\n") << "server_exit " << by_exit;
    }
}

// ------------------------------------------------------------------ argument vectors

TEST(IpcStripDigits, DropsTheConnectionElements)
{
    // A server vector starts with the program name, "1", a mode number and two descriptors. Four
    // elements are dropped, so the second descriptor moves into the place of the program name: of
    // the 7 in the first case "5", "-x" and "y" remain, and the count is 3.
    struct Case { std::vector<const char *> argv; int want_argc, want_skipped; const char *want_first; };
    const Case cases[] = {
        {{"srv (u:1/PIPE)", "1", "65", "4", "5", "-x", "y"}, 3, 4, "5"},
        {{"srv", "1", "33", "4", "4"}, 1, 4, "4"},
        {{"srv", "1", "4098", "4", "5", "-x"}, 6, 0, "srv"},   // direct: nothing to drop
        {{"prog", "-x"}, 2, 0, "prog"},
        {{"prog", "a", "64"}, 3, 0, "prog"},                   // too short to be a server vector
    };
    for (const Case &c : cases) {
        std::vector<char *> argv;
        for (const char *a : c.argv) argv.push_back(const_cast<char *>(a));
        // Like the vector of main, this one ends in a null pointer that is not part of the count
        // passed below.
        argv.push_back(nullptr);
        int n = -1, skipped = -1;
        char **out = strip_ipc_digits(static_cast<int>(c.argv.size()), argv.data(), &n, &skipped);
        EXPECT_EQ(n, c.want_argc);
        EXPECT_EQ(skipped, c.want_skipped);
        EXPECT_STREQ(out[0], c.want_first);
    }
}

TEST(IpcInitServer, VectorChoosesTheTransport)
{
    // Two elements: the in-process default, whatever the rest says.
    auto r = vse_test::in_child([] {
        // The vector holds char pointers, so writable arrays are used and not string literals.
        char a0[] = "lib", a1[] = "x";
        char *argv[] = {a0, a1, nullptr};
        Stream *streams[2] = {};
        umask(027);
        if (init_server(2, argv, nullptr, streams) != 0 || !streams[0] || !streams[1]) return 2;
        if (!is_server()) return 3;
        // In the in-process case client and server are the same process, so the client's pid is
        // our own.
        if (ipc_client_pid(streams[0]) != getpid()) return 4;
        // umask can only be read by setting it: the call returns the old mask and leaves 0 in
        // force, which is harmless in a child that ends soon.
        mode_t mask = umask(0);
        if (mask != 027) return 5;   // the inherited mask is kept
        // With five elements the vector is read as connection data. Mode 1 names no supported
        // transport, so the call must log that and return -1.
        char b0[] = "srv", b1[] = "1", b2[] = "1", b3[] = "0", b4[] = "1";
        char *bad[] = {b0, b1, b2, b3, b4, nullptr};
        LogCapture log;
        if (init_server(5, bad, nullptr, streams) != -1) return 6;
        if (!log.has("srv: Protocol -2- not supported")) return 7;
        // 64 is 0x40, the bit that the table gives to pipe servers, so the transport is accepted
        // and the call has to fail on the descriptors, which the child has not opened.
        char c2[] = "64", c3[] = "999", c4[] = "998";
        char *nofd[] = {b0, b1, c2, c3, c4, nullptr};
        if (init_server(5, nofd, nullptr, streams) != -1) return 8;
        return 0;
    });
    EXPECT_EQ(r.status, 0) << r.out << r.err;
}

}  // namespace
