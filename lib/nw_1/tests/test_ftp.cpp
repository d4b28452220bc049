// FTP client against a scripted server of the test's own on 127.0.0.1 (the
// replies a real server seldom gives, refused command texts, time-outs) and
// against vsftpd started by the test on 127.0.0.1 in private mount and
// network namespaces with a test user in an overlay on /etc (transfers in
// every mode, directory commands, a PASV reply that names another address).
#include "lib/nw_1/ftp.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <dirent.h>
#include <fstream>
#include <netinet/in.h>
#include <pwd.h>
#include <sched.h>
#include <sstream>
#include <string>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

bool sh(const std::string &command) { return std::system(command.c_str()) == 0; }

// A file that cannot be opened yields an empty string, so a missing file shows up as a failed
// comparison in the test and not as an exception.
std::string slurp(const std::string &path)
{
    std::ifstream f(path, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

// The temporary stream is destroyed at the end of the statement, which flushes and closes it. The
// data is therefore on disk before an upload or another process reads the path.
void spit(const std::string &path, const std::string &data)
{
    std::ofstream(path, std::ios::binary | std::ios::trunc) << data;
}

std::string temp_dir()
{
    // mkdtemp replaces the X characters in place, so this has to be a writable array and not a
    // pointer to a literal. On failure the result is empty, which SetUp of the scripted fixture
    // checks.
    char tmpl[] = "/tmp/vse-ftp-XXXXXX";
    return mkdtemp(tmpl) ? tmpl : "";
}

// The port in the zeroed address is 0, so the kernel picks a free one, and getsockname reads back
// which. A failed bind or listen returns -1 and leaves *port as it was.
int listen_loopback(int *port)
{
    int s = socket(AF_INET, SOCK_STREAM, 0);
    int on = 1;
    setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(s, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 || listen(s, 4) != 0)
        return -1;
    socklen_t n = sizeof a;
    getsockname(s, reinterpret_cast<sockaddr *>(&a), &n);
    *port = ntohs(a.sin_port);
    return s;
}

// A server that sends the greeting, then answers each received line with the
// next reply of the script and records the line. A reply "SILENT" makes it
// stop answering; "PASV:<text>" opens a data listener and answers with the
// text in which "%p1,%p2" stands for its port; "DATA:<bytes>" sends the bytes
// on the data connection after the reply "150 go", then "226 done".
struct ScriptedServer {
    pid_t pid = -1;
    int port = 0;
    std::string log;

    // The socket is already listening before the fork, so the parent may connect as soon as this
    // returns: the kernel queues the connection until the child reaches accept. The port member is
    // set in the parent's copy as well, because the listener is made before the two processes
    // part.
    void start(const std::string &greeting, const std::vector<std::string> &replies, const std::string &log_path)
    {
        log = log_path;
        int s = listen_loopback(&port);
        ASSERT_GE(s, 0);
        pid = fork();
        if (pid != 0) {
            // With the parent's copy closed, only the child holds the listener, and the port stops
            // accepting once the child is killed.
            close(s);
            return;
        }
        int c = accept(s, nullptr, nullptr);
        // As a greeting, SILENT accepts the connection and sends nothing. pause() then holds the
        // child until stop() kills it, so the socket stays open and the client sees silence, not
        // an end of file.
        if (greeting == "SILENT")
            pause();
        auto out = [&](const std::string &t) { return write(c, t.data(), t.size()) == static_cast<ssize_t>(t.size()); };
        out(greeting);
        int data_listener = -1;
        std::string line;
        size_t next = 0;
        char ch;
        // Reading single bytes cuts the input exactly at each LF. Two commands smuggled into one
        // write would therefore be logged as two lines and use up two replies.
        while (read(c, &ch, 1) == 1) {
            line += ch;
            if (ch != '\n')
                continue;
            // The stream is opened and closed for each line, before the reply goes out. When the
            // client has its answer the line is already in the file, so the later SIGKILL loses
            // nothing.
            std::ofstream(log, std::ios::app | std::ios::binary) << line;
            line.clear();
            std::string reply = next < replies.size() ? replies[next++] : "500 end of script\r\n";
            if (reply == "SILENT")
                pause();
            if (reply.rfind("PASV:", 0) == 0) {
                int dport = 0;
                data_listener = listen_loopback(&dport);
                reply = reply.substr(5);
                // The port is sent as two decimal bytes, high one first: 40000 becomes "156,64",
                // since 156 * 256 + 64 = 40000. A text without the placeholder is sent unchanged.
                size_t at = reply.find("%p1,%p2");
                if (at != std::string::npos)
                    reply.replace(at, 7, std::to_string(dport / 256) + "," + std::to_string(dport % 256));
            } else if (reply.rfind("DATA:", 0) == 0) {
                out("150 go\r\n");
                // This uses the listener of the latest PASV: entry, so a script must put PASV:
                // ahead of DATA:. The client may have connected already; the connection then waits
                // in the listen queue.
                int d = accept(data_listener, nullptr, nullptr);
                std::string bytes = reply.substr(5);
                if (write(d, bytes.data(), bytes.size()) < 0)
                    _exit(1);
                // In stream mode the end of the data connection marks the end of the file, so it
                // has to be closed or the client would go on waiting for more bytes.
                close(d);
                reply = "226 done\r\n";
            }
            out(reply);
        }
        _exit(0);
    }
    // SIGKILL ends the child wherever it blocks, in pause, accept or read, and waitpid reaps it.
    // Setting pid to -1 makes further calls do nothing, which matters because the tests, TearDown
    // and the destructor all call this.
    void stop()
    {
        if (pid > 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
            pid = -1;
        }
    }
    ~ScriptedServer() { stop(); }
};

class FtpScripted : public ::testing::Test {
protected:
    std::string dir;
    ScriptedServer server;
    void SetUp() override
    {
        FtpInit();
        // The time-out belongs to the process, not to a connection, and 0 restores the default.
        // This undoes a short one left by a test that stopped early.
        FtpSetTimeout(0);
        dir = temp_dir();
        ASSERT_FALSE(dir.empty());
    }
    void TearDown() override
    {
        server.stop();
        sh("rm -rf " + dir);
    }
    // The port is known only after server.start(), and each start takes a new one, so the string
    // must be built again after a restart.
    std::string host() const { return "127.0.0.1:" + std::to_string(server.port); }
};

TEST_F(FtpScripted, RepliesFallBacksAndRefusedTexts)
{
    const std::string long_reply = "257 \"" + std::string(700, 'd') + "\" created\r\n";
    // A "220-" line opens a multi-line reply that ends at the first line with "220 " and a space.
    // The client has to read past "second", which carries no code, or each later command would get
    // the answer to the one before it.
    server.start("220-first\r\nsecond\r\n220 ready\r\n",
                 {"230 already in\r\n", "500 unknown\r\n", "200 done\r\n", "200 done\r\n", "550 nope\r\n",
                  "550 nope\r\n", long_reply, "250 changed\r\n", "227 Entering Passive Mode (127,0,0,1,300,1)\r\n",
                  "221 bye\r\n"},
                 dir + "/got");
    FtpConnection *c = nullptr;
    ASSERT_EQ(FtpConnect(host().c_str(), &c), 1);
    EXPECT_STREQ(FtpLastResponse(c, nullptr), "220 ready\n");
    EXPECT_EQ(FtpLogin("u", "secret", c), 1);                 // 230 to USER: no PASS
    // The octal mode goes out as digits, so 0644 becomes "SITE chmod 644 f". The 500 to it makes
    // the client try "SITE EXEC chmod 644 f", which the script answers with 200.
    EXPECT_EQ(FtpChmod(0644, "f", c), 1);                     // 500, then the second form
    EXPECT_EQ(FtpChmod(0600, "g", c), 1);
    EXPECT_EQ(FtpChmod(0600, "h", c), 0);                     // both forms refused
    EXPECT_EQ(FtpMkdir("d", c), 1);                           // a reply of 700 characters
    // The 700 character reply does not fit the response buffer, so the copy must be cut to
    // FTP_RESPONSE_SIZE - 1 characters and a terminator. The client still has to consume the rest
    // of the line, or the CWD below would take leftover text for its reply.
    char copy[FTP_RESPONSE_SIZE];
    ASSERT_NE(FtpLastResponse(c, copy), nullptr);
    EXPECT_EQ(std::strlen(copy), static_cast<size_t>(FTP_RESPONSE_SIZE - 1));
    EXPECT_EQ(FtpChdir("d", c), 1);                           // the next reply is in step
    EXPECT_STREQ(c->response, "250 changed\n");

    // Texts that would add a command or overrun the line send nothing.
    for (const std::string &bad : {std::string("x\r\nDELE y"), std::string("x\ny"), std::string(600, 'p')}) {
        EXPECT_EQ(FtpDelete(bad.c_str(), c), 0);
        // The bad text is the second name here. The log compared at the end has no rename command
        // at all, so both names are checked before the first half of the rename is sent.
        EXPECT_EQ(FtpRename("a", bad.c_str(), c), 0);
        EXPECT_NE(std::string(c->response).find("Command refused"), std::string::npos) << c->response;
    }
    std::string local = dir + "/local";
    // The remote name is refused before anything happens: no local file appears, and the log shows
    // neither a TYPE nor a PASV line for this call.
    EXPECT_EQ(FtpGet(local.c_str(), "a\r\nDELE b", 'I', c), 0);
    EXPECT_NE(access(local.c_str(), F_OK), 0);
    // Numbers above 255 in the PASV reply are refused.
    FtpConnection *d = nullptr;
    EXPECT_EQ(FtpOpenPort(c, &d, 'I', FTP_DATA_READ), 0);
    EXPECT_EQ(d, nullptr);
    // Mode and direction are checked before the server is asked. The script holds a single PASV
    // reply, used by the call above, and the log shows a single PASV line.
    EXPECT_EQ(FtpOpenPort(c, &d, 'X', FTP_DATA_READ), 0);
    EXPECT_STREQ(c->response, "Invalid mode X\n");
    EXPECT_EQ(FtpOpenPort(c, &d, 'I', 3), 0);
    EXPECT_STREQ(c->response, "Invalid direction 3\n");
    EXPECT_EQ(FtpAccess("", FTP_RETR, 'I', c, &d), 0);
    EXPECT_STREQ(c->response, "Missing path argument for file transfer\n");
    EXPECT_EQ(FtpAccess("x", 9, 'I', c, &d), 0);
    EXPECT_STREQ(c->response, "Invalid open type 9\n");
    // Closing or reading the control connection as if it were a data connection returns 0 and does
    // no harm to it: the QUIT that follows still gets its 221.
    EXPECT_EQ(FtpClose(c), 0);
    EXPECT_EQ(FtpRead(copy, 10, c), 0);
    EXPECT_EQ(FtpQuit(c), 1);
    server.stop();
    // Ten scripted replies face exactly ten logged lines. A command sent by one of the refused
    // calls would appear here and also shift the replies after it.
    EXPECT_EQ(slurp(dir + "/got"),
              "USER u\r\nSITE chmod 644 f\r\nSITE EXEC chmod 644 f\r\nSITE chmod 600 g\r\nSITE chmod 600 h\r\n"
              "SITE EXEC chmod 600 h\r\nMKD d\r\nCWD d\r\nPASV\r\nQUIT\r\n");
}

TEST_F(FtpScripted, AsciiAndEbcdicDownloadsAndAFailedOneKeepsTheOldFile)
{
    // Each download takes three script entries: the replies to TYPE, PASV and RETR. The third one,
    // as DATA:, covers both the 150 and the 226 reply.
    server.start("220 ok\r\n",
                 {"200 type\r\n", "PASV:227 Entering Passive Mode (127,0,0,2,%p1,%p2)\r\n", "DATA:a\r\nb\r\n",
                  "200 type\r\n", "PASV:227 Entering Passive Mode (10,1,2,3,%p1,%p2)\r\n", "DATA:\xC1\xC2\x81\x25",
                  "200 type\r\n", "PASV:227 (127,0,0,1,%p1,%p2)\r\n", "550 no such file\r\n", "221 bye\r\n"},
                 dir + "/got");
    FtpConnection *c = nullptr;
    ASSERT_EQ(FtpConnect(host().c_str(), &c), 1);
    std::string local = dir + "/local";
    // The replies name other hosts; the data still comes from the server's address.
    ASSERT_EQ(FtpGet(local.c_str(), "t.txt", 'A', c), 1) << c->response;
    EXPECT_EQ(slurp(local), "a\nb\n");
    // Mode '3' transfers as TYPE I, as the log shows, and the client converts the text itself: the
    // bytes C1 C2 81 25 arrive in the file as "ABa" and a line feed.
    ASSERT_EQ(FtpGet(local.c_str(), "e.bin", '3', c), 1) << c->response;
    EXPECT_EQ(slurp(local), "ABa\n");
    // The 550 comes after the data connection is set up, so the client has to give up halfway. The
    // file of the previous download must survive that, which means new data may not be written
    // straight over it.
    EXPECT_EQ(FtpGet(local.c_str(), "missing", 'I', c), 0);
    EXPECT_EQ(slurp(local), "ABa\n");
    DIR *d = opendir(dir.c_str());
    int entries = 0;
    while (dirent *e = readdir(d))
        entries += e->d_name[0] != '.';
    closedir(d);
    EXPECT_EQ(entries, 2);   // local and got: no temporary file left behind
    EXPECT_EQ(FtpQuit(c), 1);
    server.stop();
    EXPECT_EQ(slurp(dir + "/got"),
              "TYPE A\r\nPASV\r\nRETR t.txt\r\nTYPE I\r\nPASV\r\nRETR e.bin\r\nTYPE I\r\nPASV\r\nRETR missing\r\nQUIT\r\n");
}

TEST_F(FtpScripted, SilentServersTimeOut)
{
    // One second keeps the two silent cases short; the default is restored at the end of the test.
    FtpSetTimeout(1);
    server.start("SILENT", {}, dir + "/got");
    FtpConnection *c = nullptr;
    EXPECT_EQ(FtpConnect(host().c_str(), &c), 0);
    server.stop();

    // The same object can be started again after stop(): it gets a new child and a new port, and
    // appends to the same log.
    server.start("220 ok\r\n", {"SILENT"}, dir + "/got");
    ASSERT_EQ(FtpConnect(host().c_str(), &c), 1);
    // The server reads NOOP and stops in pause(), so the command fails by time-out. FtpQuit below
    // still returns 1 although no answer comes.
    EXPECT_EQ(FtpCommand("NOOP", c), 0);
    EXPECT_EQ(FtpQuit(c), 1);

    // Opening and closing a listener yields a port that was free a moment ago and has nobody
    // listening, so the connection is refused. The next call fails earlier, on a service name that
    // cannot be resolved.
    int port = 0;
    int s = listen_loopback(&port);
    close(s);
    EXPECT_EQ(FtpConnect(("127.0.0.1:" + std::to_string(port)).c_str(), &c), 0);
    EXPECT_EQ(FtpConnect("127.0.0.1:no-such-service", &c), 0);
    FtpSetTimeout(0);
    EXPECT_EQ(FtpGetTimeout(), FTP_DEFAULT_TIMEOUT);
}

TEST(FtpTables, EbcdicMapsAreInverse)
{
    // If every value survives the trip through both tables, no two characters share an EBCDIC code
    // and nothing is lost in either direction. Two identity tables would pass as well, so the
    // fixed codes for 'A' and '0' below pin down the mapping.
    for (int i = 0; i < 256; ++i)
        EXPECT_EQ(ETOAMAP[ATOEMAP[i]], i);
    EXPECT_EQ(ATOEMAP['A'], 0xC1);
    EXPECT_EQ(ATOEMAP['0'], 0xF0);
}

// ------------------------------------------------------------------ vsftpd

constexpr int kFtpPort = 7221;

class FtpServer : public ::testing::Test {
protected:
    static inline std::string world, skip_reason, home;
    static inline bool entered;
    static inline pid_t daemon = -1;

    static void SetUpTestSuite()
    {
        if (entered)
            return;
        entered = true;
        if (access("/usr/sbin/vsftpd", X_OK) != 0) {
            skip_reason = "vsftpd is not installed";
            return;
        }
        if (geteuid() != 0) {
            skip_reason = "needs root for private namespaces and a test user";
            return;
        }
        // The namespaces hold for the rest of this process. Making the whole mount tree private
        // has to come before the overlay is mounted, or that mount could propagate to the
        // machine's own /etc.
        if (unshare(CLONE_NEWNS | CLONE_NEWNET) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
            skip_reason = std::string("the machine refuses private namespaces: ") + std::strerror(errno);
            return;
        }
        world = temp_dir();
        // mkdtemp creates the directory with mode 0700. The test user's home lies below it, and
        // without search permission for others the server could not enter that home after login.
        chmod(world.c_str(), 0755);
        for (const char *d : {"/upper", "/work", "/home", "/empty"})
            mkdir((world + d).c_str(), 0755);
        // With the overlay, useradd and chpasswd write their changes to upper, and the files of
        // the real /etc stay as they are. Overlayfs needs upper and work on the same file system,
        // hence both in one directory.
        std::string options = "lowerdir=/etc,upperdir=" + world + "/upper,workdir=" + world + "/work";
        // A new network namespace starts with its loopback interface down, so lo has to be brought
        // up before the server or a client can use it.
        if (mount("overlay", "/etc", "overlay", 0, options.c_str()) != 0 || !sh("ip link set lo up")) {
            skip_reason = "overlay on /etc or loopback refused";
            return;
        }
        home = world + "/home/tftp";
        if (!sh("useradd -m -d " + home + " -s /bin/bash tftp >/dev/null 2>&1") ||
            !sh("printf 'tftp:Ftp-pw1\\n' | chpasswd")) {
            skip_reason = "cannot create the test user";
            return;
        }
        std::string conf = world + "/vsftpd.conf";
        // background=NO keeps vsftpd in the forked process, so the pid held in daemon is the one
        // to signal. pasv_address differs from listen_address on purpose: each passive transfer
        // then shows that the client connects to the control connection's host and not to the one
        // named in the reply. The ASCII options are off by default in vsftpd.
        spit(conf, "listen=YES\nlisten_ipv6=NO\nlisten_address=127.0.0.1\nlisten_port=" + std::to_string(kFtpPort) +
                       "\nbackground=NO\nanonymous_enable=NO\nlocal_enable=YES\nwrite_enable=YES\nlocal_umask=022\n"
                       "ascii_upload_enable=YES\nascii_download_enable=YES\npasv_enable=YES\n"
                       "pasv_address=127.0.0.2\npasv_min_port=30000\npasv_max_port=30999\nseccomp_sandbox=NO\n"
                       "pam_service_name=vsftpd\nsecure_chroot_dir=" + world + "/empty\nxferlog_enable=NO\n"
                       "connect_from_port_20=NO\nuse_localtime=NO\n");
        daemon = fork();
        if (daemon == 0) {
            execl("/usr/sbin/vsftpd", "vsftpd", conf.c_str(), static_cast<char *>(nullptr));
            _exit(127);
        }
        // The server needs a moment before it listens. Up to 100 attempts 50 ms apart give it
        // about five seconds, each with a fresh socket. If exec failed, they all fail and the
        // tests are skipped with the reason below.
        for (int i = 0; i < 100; ++i) {
            int s = socket(AF_INET, SOCK_STREAM, 0);
            sockaddr_in a{};
            a.sin_family = AF_INET;
            a.sin_port = htons(kFtpPort);
            a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            bool up = connect(s, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0;
            close(s);
            if (up)
                return;
            usleep(50000);
        }
        skip_reason = "vsftpd did not start";
    }

    static void TearDownTestSuite()
    {
        if (daemon > 0) {
            kill(daemon, SIGTERM);
            waitpid(daemon, nullptr, 0);
        }
        if (!world.empty()) {
            // The overlay has its upper and work directories inside world, so it is detached
            // before they are deleted. MNT_DETACH works even while some file in /etc is still
            // open.
            umount2("/etc", MNT_DETACH);
            sh("rm -rf " + world);
        }
    }

    FtpConnection *c = nullptr;
    std::string local;

    void SetUp() override
    {
        // GTEST_SKIP returns from SetUp, so c stays null; TearDown checks for that before it
        // quits.
        if (!skip_reason.empty())
            GTEST_SKIP() << skip_reason;
        FtpInit();
        FtpSetTimeout(0);
        local = world + "/local";
        mkdir(local.c_str(), 0700);
        ASSERT_EQ(FtpConnect(("127.0.0.1:" + std::to_string(kFtpPort)).c_str(), &c), 1);
        ASSERT_EQ(FtpLogin("tftp", "Ftp-pw1", c), 1) << c->response;
    }
    void TearDown() override
    {
        if (c)
            FtpQuit(c);
        sh("rm -rf " + local);
    }
    // The server's files lie on the same machine, so tests can create and inspect them directly,
    // without trusting the client under test.
    std::string remote(const std::string &name) const { return home + "/" + name; }
};

TEST_F(FtpServer, WrongPasswordFails)
{
    // A second connection keeps the failed login away from c, which SetUp has already logged in.
    FtpConnection *other = nullptr;
    ASSERT_EQ(FtpConnect(("127.0.0.1:" + std::to_string(kFtpPort)).c_str(), &other), 1);
    EXPECT_EQ(FtpLogin("tftp", "wrong", other), 0);
    EXPECT_EQ(std::string(other->response).substr(0, 3), "530");
    FtpQuit(other);
}

TEST_F(FtpServer, TransfersInEveryMode)
{
    // Binary both ways, byte for byte; the PASV replies name 127.0.0.2.
    std::string bin;
    // The pattern mixes byte values without a short period: i = 1 gives 7919 >> 3 = 989, stored as
    // 221, and i = 2 gives 1979, stored as 187. A CR or LF altered on the way would show in cmp.
    for (unsigned i = 0; i < 300000; ++i)
        bin += static_cast<char>((i * 7919u) >> 3);
    spit(local + "/b.bin", bin);
    ASSERT_EQ(FtpPut((local + "/b.bin").c_str(), "b.bin", 'I', c), 1) << c->response;
    EXPECT_TRUE(sh("cmp -s " + local + "/b.bin " + remote("b.bin")));
    ASSERT_EQ(FtpGet((local + "/b2.bin").c_str(), "b.bin", 'I', c), 1) << c->response;
    EXPECT_TRUE(sh("cmp -s " + local + "/b.bin " + local + "/b2.bin"));

    // ASCII: LF and CR LF go out as CR LF and come back as LF.
    spit(local + "/t.txt", "a\nb\r\nlast\n");
    ASSERT_EQ(FtpPut((local + "/t.txt").c_str(), "t.txt", 'A', c), 1) << c->response;
    // The second line already ended in CR LF. Had the client put another CR in front of its LF,
    // one CR would remain in the stored file.
    EXPECT_EQ(slurp(remote("t.txt")), "a\nb\nlast\n");
    spit(remote("u.txt"), "x\ny\n");
    ASSERT_EQ(FtpGet((local + "/u.txt").c_str(), "u.txt", 'A', c), 1) << c->response;
    EXPECT_EQ(slurp(local + "/u.txt"), "x\ny\n");
    ASSERT_EQ(FtpGet((local + "/u.raw").c_str(), "u.txt", 'I', c), 1) << c->response;
    EXPECT_EQ(slurp(local + "/u.raw"), "x\ny\n");

    // EBCDIC agrees with iconv both ways.
    std::string latin;
    // All 256 byte values, twice over, so every table entry is used. iconv serves as a reference
    // that is independent of the client's own tables.
    for (int i = 0; i < 256; ++i)
        latin += static_cast<char>(i);
    spit(local + "/l1.txt", latin + latin);
    ASSERT_EQ(FtpPut((local + "/l1.txt").c_str(), "e.txt", '3', c), 1) << c->response;
    ASSERT_TRUE(sh("iconv -f ISO-8859-1 -t IBM1047 " + local + "/l1.txt > " + local + "/iconv.e"));
    EXPECT_TRUE(sh("cmp -s " + local + "/iconv.e " + remote("e.txt")));
    ASSERT_EQ(FtpGet((local + "/back.txt").c_str(), "e.txt", '3', c), 1) << c->response;
    EXPECT_TRUE(sh("cmp -s " + local + "/l1.txt " + local + "/back.txt"));

    // A failed download keeps the old file and leaves nothing beside it.
    EXPECT_EQ(FtpGet((local + "/u.txt").c_str(), "missing.txt", 'I', c), 0);
    EXPECT_EQ(slurp(local + "/u.txt"), "x\ny\n");
    // ls prints bare names, so the "ftp" in the path of the directory does not match; only a
    // leftover file with that text in its name would.
    EXPECT_FALSE(sh("ls " + local + " | grep -q ftp"));

    FtpConnection *d = nullptr;
    // A connection opened for storing can only be written: reading from it yields 0 and does not
    // disturb the three bytes written afterwards.
    ASSERT_EQ(FtpAccess("w.bin", FTP_STOR, 'I', c, &d), 1) << c->response;
    char byte[4];
    EXPECT_EQ(FtpRead(byte, sizeof byte, d), 0);
    EXPECT_EQ(FtpWrite("abc", 3, d), 3);
    EXPECT_EQ(FtpClose(d), 1);
}

TEST_F(FtpServer, DirectoriesAndNames)
{
    ASSERT_EQ(FtpMkdir("sub", c), 1) << c->response;
    EXPECT_EQ(FtpMkdir("sub", c), 0);
    ASSERT_EQ(FtpChdir("sub", c), 1);
    spit(local + "/f", "data\n");
    ASSERT_EQ(FtpPut((local + "/f").c_str(), "one", 'I', c), 1);
    ASSERT_EQ(FtpPut((local + "/f").c_str(), "keep", 'I', c), 1);
    ASSERT_EQ(FtpRename("one", "two", c), 1) << c->response;
    EXPECT_EQ(FtpRename("nothing", "three", c), 0);
    // An empty argument lists the current directory, here sub. Finding "two" directly followed by
    // LF shows that the CR of the server's line ends was removed.
    ASSERT_EQ(FtpNlst((local + "/nlst").c_str(), "", c), 1) << c->response;
    std::string names = slurp(local + "/nlst");
    EXPECT_NE(names.find("two\n"), std::string::npos) << names;
    EXPECT_EQ(names.find("one"), std::string::npos) << names;
    EXPECT_EQ(names.find('\r'), std::string::npos);
    ASSERT_EQ(FtpDir((local + "/list").c_str(), "", c), 1) << c->response;
    EXPECT_NE(slurp(local + "/list").find("keep"), std::string::npos);
    // A name holding a CR LF reaches nothing.
    EXPECT_EQ(FtpDelete("x\r\nDELE keep", c), 0);
    // The check goes through the file system: keep would be gone if the text after the CR LF had
    // reached the server as a command.
    EXPECT_EQ(access(remote("sub/keep").c_str(), F_OK), 0);
    EXPECT_EQ(FtpDelete("two", c), 1);
    EXPECT_EQ(FtpDelete("keep", c), 1);
    EXPECT_EQ(FtpDelete("two", c), 0);
    // The directory has to be left and empty before it can be removed, which is why both files are
    // deleted and the client moves up first.
    EXPECT_EQ(FtpChdir("..", c), 1);
    EXPECT_EQ(FtpRmdir("sub", c), 1) << c->response;
    EXPECT_NE(access(remote("sub").c_str(), F_OK), 0);
    EXPECT_EQ(FtpSite("HELP", c), 1) << c->response;
    EXPECT_EQ(FtpCommand("NOOP", c), 1);
    // The server names another address; the data connection still comes up.
    FtpConnection *d = nullptr;
    ASSERT_EQ(FtpOpenPort(c, &d, 'I', FTP_DATA_READ), 1);
    EXPECT_NE(std::strstr(c->response, "(127,0,0,2,"), nullptr) << c->response;
    // No transfer command was given on this data connection, so no final reply is due; closing it
    // must still return 1 and not wait for one.
    EXPECT_EQ(FtpClose(d), 1);
}

}  // namespace
