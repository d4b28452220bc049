// The C interface's units without a virtual machine: arg_compile and
// quote_filter on call texts, requests as they go over a queue, replies
// (well-formed, long, ended, malformed) read from a queue, the program's own
// alarm kept around a wait, and a connection that cannot be made leaving
// nothing behind. Runs in a private IPC namespace of its own.
#include <gtest/gtest.h>

#include <sched.h>
#include <signal.h>
#include <sys/ipc.h>
#include <sys/msg.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "cint/ci.h"
#include "lib/al_1/env.h"
#include "tests/support/vse_root.h"

namespace fs = std::filesystem;

namespace {

bool private_ipc()
{
    static const bool ok = unshare(CLONE_NEWIPC) == 0;
    return ok;
}

// A queue of the test, removed at the end.
struct Queue {
    int id = msgget(IPC_PRIVATE, IPC_CREAT | 0600);
    ~Queue()
    {
        if (id >= 0) msgctl(id, IPC_RMID, nullptr);
    }
    void put(const std::string &text, long type = 4) const
    {
        CiMessage m;
        std::memset(&m, 0, sizeof m);
        m.mtype = type;
        std::memcpy(m.mtext, text.data(), text.size());
        ASSERT_EQ(msgsnd(id, &m, text.size(), 0), 0);
    }
    // The texts of all messages waiting, as sent.
    std::vector<std::string> take() const
    {
        std::vector<std::string> all;
        CiMessage m;
        for (ssize_t n; (n = msgrcv(id, &m, CI_MSG_ROOM, 0, IPC_NOWAIT)) >= 0;) all.emplace_back(m.mtext, size_t(n));
        return all;
    }
};

std::string queue_lines()
{
    std::ifstream in("/proc/sysvipc/msg");
    std::string line, rest;
    std::getline(in, line);
    while (std::getline(in, line)) rest += line + "\n";
    return rest;
}

class Ci : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(private_ipc()) << "no private IPC namespace";
        set_vse(root.root().c_str());
        messtype = 0;
        ci_errno = 0;
    }
    vse_test::VseRoot root;
};

}  // namespace

// --------------------------------------------------------------- arg_compile

#define P1 VAL_LONG, 0L
#define P4 P1, P1, P1, P1
#define P16 P4, P4, P4, P4
#define P64 P16, P16, P16, P16

TEST_F(Ci, ArgCompileStoresTheReferencesOnly)
{
    long l = 7;
    double d = 0;
    char s[MAXSTRLEN + 8];
    std::strcpy(s, "unchanged");
    // The Part's case: a long by value left alone, -2.5, and a"b.
    EXPECT_EQ(arg_compile("f(1, -2.5, \"a\"\"b\")", VAL_LONG, 5L, REF_DOUBLE, &d, REF_STRING, s, 0), 0);
    EXPECT_EQ(d, -2.5);
    EXPECT_STREQ(s, "a\"b");
    // Integers into a double, a real into a long, values by value passed over.
    EXPECT_EQ(arg_compile("g(-7, 3, 9.75, \"x\", 4)", REF_LONG, &l, REF_DOUBLE, &d, REF_LONG, &l, VAL_STRING, "x",
                          VAL_DOUBLE, 4.0, 0),
              0);
    EXPECT_EQ(l, 9);
    EXPECT_EQ(d, 3.0);
    EXPECT_EQ(arg_compile("g(-7)", REF_LONG, &l, 0), 0);
    EXPECT_EQ(l, -7);

    // Refusals: no call text, no call, an unknown kind.
    l = 1;
    EXPECT_EQ(arg_compile("", REF_LONG, &l, 0), 1);
    EXPECT_EQ(arg_compile("42", REF_LONG, &l, 0), 1);
    EXPECT_EQ(arg_compile("f 1", REF_LONG, &l, 0), 1);
    EXPECT_EQ(arg_compile("f(2)", 9, &l, 0), 1);
    EXPECT_EQ(l, 1);

    // 255 arguments are taken, a 256th is refused.
    EXPECT_EQ(arg_compile("f(1)", P64, P64, P64, P16, P16, P16, P4, P4, P4, P1, P1, REF_LONG, &l, 0), 0);
    EXPECT_EQ(arg_compile("f(1)", P64, P64, P64, P16, P16, P16, P4, P4, P4, P1, P1, P1, REF_LONG, &l, 0), 1);
}

TEST_F(Ci, ArgCompileCopiesAtMostMaxstrlenWithoutSplittingACharacter)
{
    char s[MAXSTRLEN + 16];
    std::memset(s, '#', sizeof s);
    std::string text = "f(\"" + std::string(1500, 'a') + "\")";
    ASSERT_EQ(arg_compile(text.c_str(), REF_STRING, s, 0), 0);
    EXPECT_EQ(std::strlen(s), size_t(MAXSTRLEN));
    EXPECT_EQ(s[MAXSTRLEN + 1], '#');
    // A four-byte character across the limit is left out whole.
    text = "f(\"" + std::string(MAXSTRLEN - 2, 'a') + "\x9b\x01\x02\x03" + "\")";
    ASSERT_EQ(arg_compile(text.c_str(), REF_STRING, s, 0), 0);
    EXPECT_EQ(std::strlen(s), size_t(MAXSTRLEN - 2));
}

TEST_F(Ci, QuoteFilterDoublesQuotesOutsideMultibyteCharacters)
{
    struct Case {
        const char *in, *want;
    };
    const Case cases[] = {
        {"say \"hi\"", "say \"\"hi\"\""},
        {"", ""},
        {"\"", "\"\""},
        {"a\x9b\"\x01\x02\"b", "a\x9b\"\x01\x02\"\"b"},   // the quote inside the character stays single
        {"a\x9b\x01", "a\x9b\x01"},                      // the end of the text ends the character
    };
    for (const Case &c : cases) {
        char out[64];
        char *end = quote_filter(out, c.in);
        EXPECT_STREQ(out, c.want) << c.in;
        EXPECT_EQ(end, out + std::strlen(c.want));
    }
}

// ------------------------------------------------------------------- requests

TEST_F(Ci, RequestsOf246BytesGoInOneMessageLongerOnesContinue)
{
    Queue q;
    struct Case {
        size_t text;   // bytes of the call text, with the object name "cilib"
        size_t messages;
    };
    for (const Case &c : {Case{241, 1}, Case{242, 2}, Case{0, 1}, Case{1000, 4}}) {
        std::string text(c.text, 'x');
        for (size_t i = 0; i < text.size(); i++) text[i] = char('a' + i % 26);
        ASSERT_EQ(mq_write(q.id, 2, CI_EXEC, text.data(), int(text.size()), "cilib"), 0);
        std::vector<std::string> got = q.take();
        ASSERT_EQ(got.size(), c.messages) << c.text;
        char head[16];
        std::snprintf(head, sizeof head, "2 %-4d5  ", int(c.text + 5));
        EXPECT_EQ(got[0].substr(0, 9), head);
        std::string payload = got[0].substr(9, std::min<size_t>(246, c.text + 5));
        for (size_t i = 1; i < got.size(); i++) {
            EXPECT_EQ(got[i].substr(0, 2), "6 ");
            payload += got[i].substr(2, std::min<size_t>(253, c.text + 5 - payload.size()));
        }
        EXPECT_EQ(payload, "cilib" + text);
        for (const std::string &m : got) EXPECT_EQ(m.size(), size_t(CI_MSG_TEXT));
        // A single message ends its text with a zero byte.
        if (c.messages == 1) {
            EXPECT_EQ(got[0][9 + c.text + 5], '\0');
        }
    }
    // Lengths the header cannot hold are refused before anything is sent.
    std::string huge(10000, 'x');
    EXPECT_EQ(mq_write(q.id, 2, CI_EXEC, huge.data(), int(huge.size()), "cilib"), -1);
    EXPECT_TRUE(q.take().empty());
}

// -------------------------------------------------------------------- replies

namespace {

struct Reply {
    int result = 0, code = 0;
    std::string first, second;
    bool first_intact = true, second_intact = true;
};

// Reads one reply from the queue with guarded buffers.
Reply read_reply(const Queue &q)
{
    Reply r;
    std::vector<char> first(MAXSTRLEN + 1 + 16, '#'), second(FN_LENGTH + 16, '#');
    r.result = mq_read(0, q.id, 0, &r.code, second.data(), first.data());
    if (r.result >= 0) {
        r.first = first.data();
        r.second = second.data();
    }
    for (size_t i = MAXSTRLEN + 1; i < first.size(); i++) r.first_intact = r.first_intact && first[i] == '#';
    for (size_t i = FN_LENGTH; i < second.size(); i++) r.second_intact = r.second_intact && second[i] == '#';
    return r;
}

std::string header(const char *kind, int code, size_t total, size_t first)
{
    char h[32];
    std::snprintf(h, sizeof h, "%-2s%-2d%-4d%-4d", kind, code, int(total), int(first));
    return h;
}

}  // namespace

TEST_F(Ci, RepliesAreReadWithTheirContinuations)
{
    Queue q;
    q.put("4 0 5   2   ab123");
    Reply r = read_reply(q);
    EXPECT_GT(r.result, 0);
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.first, "ab");
    EXPECT_EQ(r.second, "123");

    q.put("4 -30   0   ");
    r = read_reply(q);
    EXPECT_EQ(r.code, -3);
    EXPECT_EQ(r.first, "");
    EXPECT_EQ(r.second, "");

    // A reply over 243 bytes: the first 243 after the header, then pieces of
    // up to 253 bytes; the largest first and second parts fit their buffers.
    for (auto [n1, n2] : {std::pair<size_t, size_t>{100, 200}, {MAXSTRLEN, FN_LENGTH - 1}}) {
        std::string payload;
        for (size_t i = 0; i < n1 + n2; i++) payload += char('A' + i % 26);
        q.put(header("4", 7, payload.size(), n1) + payload.substr(0, 243));
        for (size_t at = 243; at < payload.size(); at += 253) q.put("6 " + payload.substr(at, 253));
        r = read_reply(q);
        EXPECT_GT(r.result, 0) << n1;
        EXPECT_EQ(r.code, 7);
        EXPECT_EQ(r.first, payload.substr(0, n1));
        EXPECT_EQ(r.second, payload.substr(n1));
        EXPECT_TRUE(r.first_intact && r.second_intact);
        EXPECT_TRUE(q.take().empty());
    }
}

TEST_F(Ci, AnEndReplyClearsMesstypeAndRemovesTheReplyQueue)
{
    for (bool in_continuation : {false, true}) {
        Queue q;
        std::string file = root.path("tmp/_ci_mq_end");
        ASSERT_EQ(ci_create_key_file(file.c_str()), 0);
        std::snprintf(local_mqname, CI_PATH_MAX, "%s", file.c_str());
        local_queue = q.id;
        messtype = 2;
        if (in_continuation) q.put(header("4", 0, 300, 0) + std::string(243, 'x'));
        q.put("5 ");
        Reply r = read_reply(q);
        EXPECT_EQ(r.result, -1);
        EXPECT_EQ(ci_errno, ERECEIVE);
        EXPECT_EQ(messtype, 0);
        EXPECT_FALSE(fs::exists(file));
        struct msqid_ds info;
        EXPECT_NE(msgctl(q.id, IPC_STAT, &info), 0);
        EXPECT_EQ(local_queue, -1);
    }
}

TEST_F(Ci, MalformedRepliesAreIllegalAndOverrunNothing)
{
    struct Case {
        std::vector<std::string> messages;
        const char *why;
    };
    std::string big(243, 'x');
    const Case cases[] = {
        {{"x 0 5   2   ab123"}, "kind not a number"},
        {{"7 0 5   2   ab123"}, "unknown kind"},
        {{"6 abc"}, "a continuation first"},
        {{"4"}, "shorter than the kind"},
        {{"4 0 5"}, "shorter than the header"},
        {{"4 0 5x  2   ab123"}, "total not a number"},
        {{"4 0     2   ab123"}, "total empty"},
        {{"4 0 5   -1  ab123"}, "negative first part"},
        {{"4 0 5   9   ab123"}, "first part longer than the whole"},
        {{"4 0 10  2   ab"}, "fewer bytes than announced"},
        {{header("4", 0, 1500, 1100) + big}, "first part beyond MAXSTRLEN"},
        {{header("4", 0, 4200, 10) + big}, "second part beyond FN_LENGTH"},
        {{header("4", 0, 300, 0) + big, "4 " + big}, "continuation of another kind"},
        {{header("4", 0, 300, 0) + big, "6 abc"}, "continuation shorter than announced"},
    };
    for (const Case &c : cases) {
        Queue q;
        for (const std::string &m : c.messages) q.put(m);
        ci_errno = 0;
        Reply r = read_reply(q);
        EXPECT_EQ(r.result, -1) << c.why;
        EXPECT_EQ(ci_errno, ERECEIVE) << c.why;
        EXPECT_TRUE(r.first_intact && r.second_intact) << c.why;
    }
}

TEST_F(Ci, TheProgramsOwnAlarmIsKeptAroundAWait)
{
    static int fired = 0;
    struct sigaction sa, now;
    std::memset(&sa, 0, sizeof sa);
    sa.sa_handler = [](int) { fired++; };
    sigaction(SIGALRM, &sa, nullptr);
    alarm(100);
    Queue q;
    q.put("4 0 0   0   ");
    EXPECT_GT(read_reply(q).result, 0);
    sigaction(SIGALRM, nullptr, &now);
    EXPECT_EQ(now.sa_handler, sa.sa_handler);
    unsigned left = alarm(0);
    EXPECT_GT(left, 90u);
    EXPECT_LE(left, 100u);
    signal(SIGALRM, SIG_DFL);
    EXPECT_EQ(fired, 0);
}

TEST_F(Ci, AWaitEndsWhenTheDisplayServerIsGone)
{
    Queue q;
    pid_t child = fork();
    if (child == 0) _exit(0);
    siginfo_t info;
    ASSERT_EQ(waitid(P_PID, id_t(child), &info, WEXITED | WNOWAIT), 0);   // ended, not yet reaped
    CiMessage m;
    // Gone before the wait (reaped by the first look), and gone for good.
    EXPECT_EQ(mq_msgrcv(child, q.id, &m, CI_MSG_ROOM - 1, 0, 0), -1);
    EXPECT_EQ(mq_msgrcv(child, q.id, &m, CI_MSG_ROOM - 1, 0, 0), -1);
}

// ----------------------------------------------------------- key files, queues

TEST_F(Ci, QueuesBelongToTheInstallationsGroupAndKeyFilesToTheUser)
{
    // As root the test gives the installation another group.
    const gid_t group = geteuid() == 0 ? 65534 : getegid();
    ASSERT_EQ(chown(root.root().c_str(), uid_t(-1), group), 0);
    std::string file = root.path("tmp/keyfile");
    ASSERT_EQ(ci_create_key_file(file.c_str()), 0);
    struct stat st;
    ASSERT_EQ(stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    int q = create_mq(file.c_str());
    ASSERT_GE(q, 0);
    struct msqid_ds info;
    ASSERT_EQ(msgctl(q, IPC_STAT, &info), 0);
    EXPECT_EQ(info.msg_perm.mode & 0777, 0660u);
    EXPECT_EQ(info.msg_perm.gid, group);
    // A second creation on the same key replaces this user's old queue.
    int again = create_mq(file.c_str());
    EXPECT_GE(again, 0);
    EXPECT_NE(msgctl(q, IPC_STAT, &info), 0);
    remove_mq(again);
    // A key file is never made through a link.
    std::string target = root.path("tmp/target");
    std::string link = root.path("tmp/link");
    ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
    testing::internal::CaptureStderr();
    EXPECT_EQ(ci_create_key_file(link.c_str()), -1);
    testing::internal::GetCapturedStderr();
    EXPECT_FALSE(fs::exists(target));
    EXPECT_EQ(create_mq(root.path("tmp/missing").c_str()), -1);
}

TEST_F(Ci, AFailedStartLeavesNothingBehind)
{
    // No display server below bin: "%s: not executable", for va and vx.
    for (const char *ui : {"0", "1"}) {
        setenv("CI_UI", ui, 1);
        testing::internal::CaptureStderr();
        EXPECT_EQ(start_ci("citest"), -1);
        std::string err = testing::internal::GetCapturedStderr();
        std::string want = root.path(std::string("bin/") + (*ui == '0' ? "va" : "vx") + get_release()) + ": not executable";
        EXPECT_NE(err.find(want), std::string::npos) << err;
        EXPECT_NE(root.read("log/log.citest").find(want), std::string::npos);
        EXPECT_EQ(messtype, 0);
        EXPECT_TRUE(fs::is_empty(root.path("tmp"))) << root.path("tmp");
        EXPECT_EQ(queue_lines(), "");
    }
    unsetenv("CI_UI");
    // A key file name taken by a link: refused, the link's target untouched.
    char name[CI_PATH_MAX];
    std::snprintf(name, sizeof name, "%s/_ci_mq%04d", get_vse_tmp(), int(getpid()));
    std::string target = root.path("target");
    ASSERT_EQ(symlink(target.c_str(), name), 0);
    testing::internal::CaptureStderr();
    EXPECT_EQ(start_ci("citest"), -1);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("Unable to create file"), std::string::npos) << err;
    EXPECT_FALSE(fs::exists(target));
    unlink(name);
    EXPECT_EQ(queue_lines(), "");
}
