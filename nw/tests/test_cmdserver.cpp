// cmdserver as its clients use it: attached through the server table on
// this host, requests and replies in the wire format, real commands and
// real output files.
#include "lib/al_1/env.h"
#include "lib/al_1/log.h"
#include "lib/al_1/stream.h"
#include "lib/nw_1/ipc.h"
#include "tests/support/vse_root.h"

#include <gtest/gtest.h>

#include <csignal>
#include <dirent.h>
#include <sys/stat.h>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Attaches to a new cmdserver for each test and checks the replies, exit statuses and files that
// its requests lead to. The fixture enters the server in a table of its own before attaching and
// reads the greeting, so that the stream then stands at the first reply. From there send() writes
// one request and reply() takes one answer off the stream. The answers carry no length, so a test
// has to take them in order and whole, and each test ends with quit(), which would stumble over an
// answer left unread.
struct Reply {
    int32_t kind = -1, a = 0, b = 0;
    std::string text;
};

class CmdServer : public ::testing::Test {
protected:
    vse_test::VseRoot root;
    // st[0] carries the server's answers and st[1] the requests.
    Stream *st[2] = {};
    void SetUp() override
    {
        root.write("lib/ipc_info", "cmdserver s " + vse_test::bin_dir() + "/cmdserver\n");
        set_vse(root.root().c_str());
        log_set_progname("test_cmdserver", 1);
        ASSERT_EQ(attach_process("cmdserver", st, 0, 0, nullptr), 0);
        char ready[32];
        r_string_n(st[0], ready, sizeof ready);
        ASSERT_STREQ(ready, "cmdserver ready");
    }
    // Writes the fields in the order the server takes them, each text with its closing zero
    // ("QUIT" is 5 bytes), and flushes once at the end so that the request leaves the buffer
    // whole.
    void send(const std::string &command, const std::string &args, int32_t id, int32_t blocking,
              const std::string &in = "", const std::string &out = "", const std::string &err = "")
    {
        for (const std::string *s : {&command, &args})
            swrite_blok(s->c_str(), static_cast<int>(s->size() + 1), st[1]);
        w_long(st[1], id);
        w_long(st[1], blocking);
        for (const std::string *s : {&in, &out, &err})
            swrite_blok(s->c_str(), static_cast<int>(s->size() + 1), st[1]);
        sflush(st[1]);
    }
    // Kind 0 is the bare word that a request was accepted, kind 1 adds a number and an error text,
    // kind 2 the request's id and its status. For another kind nothing more is read and the fields
    // keep their defaults.
    Reply reply()
    {
        Reply r;
        r.kind = r_long(st[0]);
        if (r.kind == 1) {
            r.a = r_long(st[0]);
            char text[1024];
            r_string_n(st[0], text, sizeof text);
            r.text = text;
        } else if (r.kind == 2) {
            r.a = r_long(st[0]);
            r.b = r_long(st[0]);
        }
        return r;
    }
    void quit()
    {
        send("QUIT", "", 99, 1);
        Reply r = reply();
        EXPECT_EQ(r.kind, 0);
        r = reply();
        EXPECT_EQ(r.kind, 2);
        EXPECT_EQ(r.a, 99);
        EXPECT_EQ(r.b, 0);
    }
};

std::string slurp(const std::string &path)
{
    std::ifstream f(path);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

TEST_F(CmdServer, ExitCodesSignalsAndOutputFiles)
{
    send("/bin/sh", "-c 'exit 3'", 7, 1);
    Reply r = reply();
    EXPECT_EQ(r.kind, 0);
    r = reply();
    EXPECT_EQ(r.kind, 2);
    EXPECT_EQ(r.a, 7);
    EXPECT_EQ(r.b, 3);

    // The shell replaces $$ with its own process id and so kills itself; a death by signal is
    // reported as the negative signal number, here -9, apart from exit codes such as 3 above.
    send("/bin/sh", "-c 'kill -9 $$'", 8, 1);
    EXPECT_EQ(reply().kind, 0);
    r = reply();
    EXPECT_EQ(r.a, 8);
    EXPECT_EQ(r.b, -9);

    // An existing longer file is truncated; stdout and stderr may share one file.
    std::string out = root.write("tmp/out.txt", "an old and much longer text\n");
    // The old text has 28 bytes and the new one 8, so a missing truncation would leave a tail. If
    // the two outputs were opened apart, each with its own offset 0, "err" would land on top of
    // "new".
    send("/bin/sh", "-c 'echo new; echo err >&2'", 9, 1, "", out, out);
    EXPECT_EQ(reply().kind, 0);
    EXPECT_EQ(reply().b, 0);
    EXPECT_EQ(slurp(out), "new\nerr\n");

    // Standard input from a file; a program of the installation by ':' name.
    std::string in = root.write("tmp/in.txt", "line\n");
    root.write(std::string("bin/cat") + get_release(), "#!/bin/sh\nexec /bin/cat\n");
    chmod(root.path(std::string("bin/cat") + get_release()).c_str(), 0755);
    send(":cat", "", 10, 1, in, out);
    EXPECT_EQ(reply().kind, 0);
    EXPECT_EQ(reply().b, 0);
    EXPECT_EQ(slurp(out), "line\n");

    // A program that cannot be run: started, then 255.
    send("/no/such/program", "", 11, 1);
    EXPECT_EQ(reply().kind, 0);
    EXPECT_EQ(reply().b, 255);
    quit();
}

TEST_F(CmdServer, ManyChildrenEndingTogetherAndTheLimit)
{
    // 50 children ending at once: every status arrives.
    for (int i = 0; i < 50; ++i)
        send("/bin/sleep", "1", 1000 + i, 1);
    // Starts and ends may arrive mixed. A start carries no id and can only be counted; the ends
    // are collected by id, and 50 different ids from 1000 to 1049 leave no gap.
    std::set<int> ended;
    int started = 0;
    while (ended.size() < 50) {
        Reply r = reply();
        ASSERT_TRUE(r.kind == 0 || r.kind == 2) << r.kind;
        if (r.kind == 0)
            ++started;
        else
            ended.insert(r.a);
    }
    EXPECT_EQ(started, 50);
    EXPECT_EQ(*ended.begin(), 1000);
    EXPECT_EQ(*ended.rbegin(), 1049);

    // 100 running at once; the 101st is refused.
    for (int i = 0; i < 100; ++i)
        send("/bin/sleep", "2", i, 1);
    // The sleeps of 2 seconds keep the first 100 running while this request is handled.
    send("/bin/sleep", "2", 100, 1);
    int refused = 0, finished = 0;
    started = 0;
    while (finished < 100) {
        Reply r = reply();
        if (r.kind == 0)
            ++started;
        else if (r.kind == 1) {
            ++refused;
            EXPECT_EQ(r.text, "Too many shell processes");
        } else
            ++finished;
    }
    EXPECT_EQ(started, 100);
    EXPECT_EQ(refused, 1);
    quit();
}

TEST_F(CmdServer, BadRequestsGetTheErrorReply)
{
    send("", "", 1, 0);
    Reply r = reply();
    EXPECT_EQ(r.kind, 1);
    EXPECT_EQ(r.text, "Bad command (empty)");
    // The server has to take in the rest of a refused request too, or the next one would be read
    // from the middle of this one.
    send(std::string(3000, 'x'), "", 2, 0);
    r = reply();
    EXPECT_EQ(r.kind, 1);
    EXPECT_EQ(r.text, "Bad command (field too long)");
    send("/bin/true", "", 3, 0, "", std::string(1500, 'y'));
    r = reply();
    EXPECT_EQ(r.kind, 1);
    // Still serving.
    send("DEBUG ON", "", 4, 1);
    EXPECT_EQ(reply().kind, 0);
    EXPECT_EQ(reply().a, 4);
    // Not blocking, so only the acceptance comes; a further answer would upset quit(), which
    // expects kind 0 next.
    send("DEBUG OFF", "", 5, 0);
    EXPECT_EQ(reply().kind, 0);
    quit();
    // The debug file is the server's own.
    bool found = false;
    for (const auto &name : {std::string("tmp")}) {
        std::string dir = root.path(name);
        if (DIR *d = opendir(dir.c_str())) {
            while (dirent *e = readdir(d)) {
                std::string n = e->d_name;
                // The shortest name that passes has 7 characters, such as "sh1.log".
                if (n.rfind("sh", 0) == 0 && n.size() > 6 && n.substr(n.size() - 4) == ".log") {
                    struct stat s;
                    ASSERT_EQ(lstat((dir + "/" + n).c_str(), &s), 0);
                    EXPECT_EQ(s.st_mode & 0777, 0600u);
                    found = true;
                }
            }
            closedir(d);
        }
    }
    EXPECT_TRUE(found);
}

}  // namespace
