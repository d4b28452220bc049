// intclient against a scripted integration server of the test's own on
// 127.0.0.1: the whole exchange with a file sent and one returned, the
// report on a file (created, appended) and on the standard output, every
// missing reply text's exit code, the mail through a recording stand-in
// first on PATH, and the limits on what the server sends.
#include "tests/support/run_program.h"
#include "tests/support/vse_root.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <csignal>
#include <fstream>
#include <netinet/in.h>
#include <sstream>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

using vse_test::run_program;

// Runs the real intclient against a forked child that plays the server for one connection,
// following a Script. IntClient::run() starts the child, hands its port to the program, waits for
// the result and then kills the child. As the child is another process, what it received comes
// back only through its log file, which the tests read after the run. They compare that log with
// the program's exit status, its report and its output.
std::string slurp(const std::string &path)
{
    std::ifstream f(path, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

// What the server answers; `missing` names the step whose reply lacks its text.
struct Script {
    std::string missing;                 // "protocol", "class", "param", "start", "file", "reply"
    std::string returned_file;           // bytes sent back; empty: length 0
    // Takes precedence over returned_file.
    bool echo_file = false;              // send back the file that was received
    std::vector<std::string> variables;
    std::string count_text;              // replaces the count of variables when set
    bool cut = false;                    // close the connection after the variables
};

// One object serves one connection per start(). The parent uses pid and port, while c_ and out_
// are put to use only in the forked child, which has its own copy of the object and of the script.
class IntegrationServer {
public:
    pid_t pid = -1;
    int port = 0;
    std::string log;

    void start(const Script &script, const std::string &log_path)
    {
        log = log_path;
        int s = socket(AF_INET, SOCK_STREAM, 0);
        int on = 1;
        setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        sockaddr_in a{};
        // The port stays 0, so the kernel picks a free one, and getsockname() tells which.
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ASSERT_EQ(bind(s, reinterpret_cast<sockaddr *>(&a), sizeof a), 0);
        // Listening begins before the fork, so a client that connects before the child has reached
        // accept() waits in the queue instead of being refused.
        ASSERT_EQ(listen(s, 4), 0);
        socklen_t n = sizeof a;
        getsockname(s, reinterpret_cast<sockaddr *>(&a), &n);
        port = ntohs(a.sin_port);
        pid = fork();
        if (pid == 0) {
            c_ = accept(s, nullptr, nullptr);
            serve(script);
            // _exit() keeps the child from going on with the parent's tests, or from writing out
            // buffered output inherited from it.
            _exit(0);
        }
        // The child holds its own copy of the socket; with this one closed, the port stops
        // listening when the child ends.
        close(s);
    }
    // The child may still be waiting in accept() when the client gave up before connecting, so it
    // is killed rather than waited for. Setting pid back to -1 makes a second call, as from the
    // destructor, do nothing.
    void stop()
    {
        if (pid > 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
            pid = -1;
        }
    }
    ~IntegrationServer() { stop(); }

private:
    int c_ = -1;
    std::ofstream out_;

    void put(const std::string &bytes)
    {
        if (write(c_, bytes.data(), bytes.size()) < 0)
            _exit(1);
    }
    void str(const std::string &text) { put(text + '\0'); }
    // Reads up to a zero byte or the end of the connection. Going byte by byte leaves whatever
    // follows the zero for bytes(), which reads the same socket directly.
    std::string get()
    {
        std::string t;
        char ch;
        while (read(c_, &ch, 1) == 1 && ch != '\0')
            t += ch;
        return t;
    }
    // One read() may bring only part of the data, hence the loop. The result has n bytes even if
    // the connection ends early, the rest being zeros; with n 0 nothing is read, which is how an
    // empty parameter passes.
    std::string bytes(size_t n)
    {
        std::string t(n, '\0');
        size_t got = 0;
        while (got < n) {
            ssize_t r = read(c_, t.data() + got, n - got);
            if (r <= 0)
                break;
            got += static_cast<size_t>(r);
        }
        return t;
    }
    // Flushed at once because the child ends by _exit() or SIGKILL, and neither would write out
    // the stream's buffer.
    void note(const std::string &what) { out_ << what << "\n" << std::flush; }
    // Sends the expected text, or a wrong one and then closes, so that the client fails at exactly
    // the step the script names.
    void answer(const Script &s, const char *step, const std::string &text)
    {
        str(s.missing == step ? "Something else" : text);
        if (s.missing == step)
            _exit(0);
    }
    // Plays the exchange in a fixed order. Texts and numbers travel as strings ending in zero,
    // while parameters, files and variables are raw bytes after their length: "a b" comes as "3",
    // a zero and three bytes.
    void serve(const Script &s)
    {
        out_.open(log, std::ios::binary);
        str("Integration server ready");
        note("protocol=" + get());
        answer(s, "protocol", "Protocol OK");
        std::string klass = get(), function = get();
        note("call=" + klass + "|" + function);
        answer(s, "class", "Class::Function OK");
        int count = std::atoi(get().c_str());
        for (int i = 0; i < count; ++i)
            note("param=" + bytes(std::strtoul(get().c_str(), nullptr, 10)));
        answer(s, "param", "Param OK");
        size_t size = std::strtoul(get().c_str(), nullptr, 10);
        std::string file;
        // With size 0 there is no "start" step and no "file=" line in the log, so a test of that
        // step has to send a file with something in it.
        if (size) {
            answer(s, "start", "Start File Transfer");
            file = bytes(size);
            note("file=" + file);
        }
        answer(s, "file", "File Transfer OK");
        answer(s, "reply", "Reply");
        std::string back = s.echo_file ? file : s.returned_file;
        str(std::to_string(back.size()));
        put(back);
        // The call's return value, which the report shows as "returns: 42".
        str("42");
        // The announced count can differ from the number of variables sent below, which lets a
        // test promise more than arrives.
        str(s.count_text.empty() ? std::to_string(s.variables.size()) : s.count_text);
        for (const std::string &v : s.variables) {
            str(std::to_string(v.size()));
            put(v);
        }
        if (s.cut)
            _exit(0);
        str("Bye");
        char ch;
        // Holds the connection open until the client closes its end.
        while (read(c_, &ch, 1) == 1) {
        }
    }
};

class IntClient : public ::testing::Test {
protected:
    vse_test::VseRoot root;
    IntegrationServer server;
    std::string mail_dir;

    void SetUp() override
    {
        mail_dir = root.path("tmp/mailbin");
        // This mailx writes its arguments to "args", one to a line, and its standard input to
        // "text". The file "args" therefore exists only if a mail was started.
        root.write("tmp/mailbin/mailx", "#!/bin/sh\nprintf '%s\\n' \"$@\" > " + mail_dir + "/args\ncat > " + mail_dir +
                                            "/text\n");
        chmod((mail_dir + "/mailx").c_str(), 0755);
    }
    // The address and port go in front of the test's own arguments, so that they come before the
    // Class::Function name. Each call needs a new server, since a child takes only one connection.
    vse_test::ProgramResult run(const Script &script, std::vector<std::string> args)
    {
        server.start(script, root.path("tmp/server.log"));
        args.insert(args.begin(), {"-s", "127.0.0.1", "-p", std::to_string(server.port)});
        std::string path = mail_dir + ":" + (getenv("PATH") ? getenv("PATH") : "/usr/bin:/bin");
        auto r = run_program("intclient", args, "", {{"PATH", path}}, 60);
        server.stop();
        return r;
    }
    // The child opens the log anew once a client has connected, so it shows the last run that got
    // that far.
    std::string server_log() { return root.read("tmp/server.log"); }
};

TEST_F(IntClient, WholeExchangeWithFiles)
{
    std::string data;
    // As 31 and 256 have no common factor, every byte value turns up within the first 256 bytes,
    // zero and newline included. Text handling anywhere on the way would damage the file.
    for (int i = 0; i < 20000; ++i)
        data += static_cast<char>(i * 31 % 256);
    std::string sent = root.write("tmp/send.bin", data);
    std::string got = root.path("tmp/got.bin"), report = root.path("tmp/report");
    Script s;
    s.echo_file = true;
    // The first variable is 6003 bytes long, and its "END" shows that the tail was not cut off.
    s.variables = {std::string(6000, 'v') + "END", "short"};
    // The literal "x\0y" becomes a string only up to its zero byte, so the third parameter is "x".
    // The empty one before it must arrive as a parameter of its own.
    auto r = run(s, {"-o", report, "-f", sent, "-r", got, "Cls::Fn", "a b", "", "x\0y"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(slurp(got), data);   // the returned file is byte for byte the one sent
    EXPECT_EQ(server_log(), "protocol=Tessalink1.0\ncall=Cls|Fn\nparam=a b\nparam=\nparam=x\nfile=" + data + "\n");
    std::string text = slurp(report);
    EXPECT_NE(text.find("Begin: Cls::Fn\n\tfile returned: " + got + "\n\treturns: 42\n\tnumber of parameters: 2\n"
                        "\tvariable 1: " + std::string(6000, 'v') + "END\n\tvariable 2: short\nEnd: Cls::Fn\n"),
              std::string::npos)
        << text.substr(0, 300);
    // rfind() from position 0 can match only at the start: the report opens with two newlines.
    EXPECT_EQ(text.rfind("\n\n", 0), 0u);
    EXPECT_EQ(r.out, "");

    // -a appends, -stdout copies the report, no -r drops the file.
    auto again = run(s, {"-o", report, "-a", "-stdout", "-f", sent, "C::F"});
    ASSERT_EQ(again.status, 0) << again.err;
    std::string both = slurp(report);
    EXPECT_EQ(both.substr(0, text.size()), text);
    // The search begins behind the first report, so the match has to come from the appended one.
    EXPECT_NE(both.find("\tfile returned: <ignored>\n", text.size()), std::string::npos);
    // What -stdout copies is the whole report file, including the part from the earlier run.
    EXPECT_EQ(again.out, both);

    // No file sent: the size "0"; a returned length of 0 is <no file> even with -r.
    Script empty;
    auto none = run(empty, {"-r", got, "A::B"});
    ASSERT_EQ(none.status, 0) << none.err;
    EXPECT_NE(none.out.find("Begin: A::B\n\tfile returned: <no file>\n\treturns: 42\n\tnumber of parameters: 0\nEnd: A::B\n"),
              std::string::npos)
        << none.out;
    EXPECT_EQ(server_log(), "protocol=Tessalink1.0\ncall=A|B\n");
    std::string empty_file = root.write("tmp/empty", "");
    // An empty file is announced as size 0, just like no file, so the log below has no "file="
    // line.
    ASSERT_EQ(run(empty, {"-f", empty_file, "-P", "Other2", "A::B"}).status, 0);
    EXPECT_EQ(server_log(), "protocol=Other2\ncall=A|B\n");
}

TEST_F(IntClient, MissingReplyTextsAndBadInput)
{
    std::string sent = root.write("tmp/send", "payload");
    struct Case {
        const char *missing;
        int status;
    };
    // The file has 7 bytes, so the "start" step takes place too. Each status belongs to one step,
    // which tells where the exchange broke off.
    const Case cases[] = {{"protocol", 4}, {"class", 16}, {"param", 17}, {"start", 37}, {"file", 35}, {"reply", 48}};
    for (const Case &c : cases) {
        Script s;
        s.missing = c.missing;
        EXPECT_EQ(run(s, {"-f", sent, "C::F", "p"}).status, c.status) << c.missing;
    }
    Script ok;
    // A missing or malformed Class::Function name gives the same status 16 as a server that does
    // not confirm it.
    EXPECT_EQ(run(ok, {}).status, 16);
    EXPECT_EQ(run(ok, {"NoSeparator"}).status, 16);
    EXPECT_EQ(run(ok, {"-f", root.path("tmp/none"), "C::F"}).status, 34);
    EXPECT_EQ(run(ok, {"-o", root.path("no/dir/r"), "C::F"}).status, 32);
    EXPECT_EQ(run_program("intclient", {"-p"}).status, 1);
    auto help = run_program("intclient", {"-h"});
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.err.find("\t-p <portnumber>\tConnect to port <portnumber> (default: 7688)\n"), std::string::npos);
    EXPECT_EQ(run_program("intclient", {"-v"}).status, 0);

    // A count the server cannot mean drives nothing; the report still ends.
    Script wild;
    // The number is beyond what a 32-bit int can hold (2147483647); the client is to report 0
    // variables and still succeed.
    wild.count_text = "99999999999";
    auto r = run(wild, {"C::F"});
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find("\tnumber of parameters: 0\nEnd: C::F\n"), std::string::npos) << r.out;
}

// A reply that ends before what it announced has arrived fails the call;
// the report keeps what came, without its end line. A server that closes
// once everything announced is there (without its final text) does not.
TEST_F(IntClient, ReplyCutShortFails)
{
    struct Case {
        const char *count;
        std::vector<std::string> variables;
        int status;
        const char *last;   // the last report line that must be there
    };
    // In the first two cases fewer variables arrive than were announced, which gives 36. In the
    // third the one announced variable is there, so only the closing "Bye" is missing and the
    // status is 0.
    const Case cases[] = {
        {"1000000", {"one"}, 36, "\tvariable 1: one\n"},   // announces a million, sends one
        {"2", {}, 36, "\tnumber of parameters: 2\n"},        // announces two, sends none
        {"1", {"one"}, 0, "\tvariable 1: one\nEnd: C::F\n"},
    };
    std::string report = root.path("tmp/cut.report");
    for (const Case &c : cases) {
        Script s;
        s.cut = true;
        s.count_text = c.count;
        s.variables = c.variables;
        auto r = run(s, {"-o", report, "C::F"});
        std::string text = slurp(report);
        EXPECT_EQ(r.status, c.status) << c.count << "\n" << r.err;
        EXPECT_NE(text.find(c.last), std::string::npos) << text;
        // The end line has to be there exactly when the call succeeded, so a reader can tell a cut
        // report from a whole one.
        EXPECT_EQ(text.find("End: C::F") != std::string::npos, c.status == 0) << text;
    }
}

TEST_F(IntClient, MailGoesThroughTheStandIn)
{
    std::string report = root.path("tmp/report");
    Script s;
    s.variables = {"v"};
    // In mailx a line beginning with a tilde is a command. The second line of this parameter
    // begins that way, so the client has to double the tilde, which makes it plain text: "~!touch"
    // goes out as "~~!touch". The client's own lines, such as ~s and ~r, keep their single one.
    auto r = run(s, {"-o", report, "-mail", "someone@example.invalid", "C::F", "line1\n~!touch " + root.path("tmp/owned"),
                     "plain"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(slurp(mail_dir + "/args"), "-s\nurl\nsomeone@example.invalid\n");
    std::string text = slurp(mail_dir + "/text");
    EXPECT_EQ(text, "~:set charset=us-ascii\n~s intclient output to 127.0.0.1 calling C::F\nNo File Transferred"
                    "Parameters:\t2\n\tparam 1: line1\n~~!touch " + root.path("tmp/owned") +
                        "\n\tparam 2: plain\nReturns:\n~r " + report + "\n~.\n");
    EXPECT_FALSE(root.exists("tmp/owned"));

    // An address that would be an option is refused; -mail without -o mails nothing.
    unlink((mail_dir + "/args").c_str());
    // The "args" file of the first mail was removed just above, so if it is missing after this
    // run, mailx was not called.
    auto dash = run(s, {"-o", report, "-mail", "-fattacker", "C::F"});
    EXPECT_EQ(dash.status, 1);
    EXPECT_FALSE(root.exists("tmp/mailbin/args"));
    auto no_o = run(s, {"-mail", "a@b", "-stdout", "C::F"});
    EXPECT_EQ(no_o.status, 0);
    EXPECT_FALSE(root.exists("tmp/mailbin/args"));
}

TEST_F(IntClient, NoServerAndTheDebugFile)
{
    // Binding to port 0 and closing again yields a port number on which nobody listens, so the
    // connection fails.
    int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(s, reinterpret_cast<sockaddr *>(&a), sizeof a);
    socklen_t n = sizeof a;
    getsockname(s, reinterpret_cast<sockaddr *>(&a), &n);
    close(s);
    std::string debug = root.path("tmp/ic.debug");
    auto r = run_program("intclient", {"-s", "127.0.0.1", "-p", std::to_string(ntohs(a.sin_port)), "-R", "0", "-T", "2",
                                       "-d", "-logfile", debug, "C::F"},
                         "", {}, 60);
    EXPECT_EQ(r.status, 3);
    struct stat st {};
    // lstat() looks at the name itself, so a link in place of the debug file would not pass for
    // one with mode 0600.
    ASSERT_EQ(lstat(debug.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_NE(slurp(debug).find("connect retry 1: errno"), std::string::npos);
    // A debug file name that is a link is not followed.
    std::string target = root.write("tmp/victim", "keep");
    std::string link = root.path("tmp/ic.link");
    ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
    // The exit status is left aside here; what counts is that the file behind the link keeps its
    // content.
    run_program("intclient", {"-s", "127.0.0.1", "-p", std::to_string(ntohs(a.sin_port)), "-R", "0", "-d", "-logfile",
                              link, "C::F"},
                "", {}, 60);
    EXPECT_EQ(root.read("tmp/victim"), "keep");
}

}  // namespace
