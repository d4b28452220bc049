// Service-manager client against a small manager of the test's own on
// 127.0.0.1 that answers with the library's server half (and, on request,
// with a hand-made block of version 2), plus the wire form of requests and
// the code texts.
#include "lib/nw_1/asm.h"
#include "lib/nw_1/login.h"
#include "tests/support/vse_root.h"
#include "lib/al_1/log.h"
#include "lib/al_1/env.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <csignal>
#include <cstring>
#include <fstream>
#include <netinet/in.h>
#include <sstream>
#include <string>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

// A file that is missing or can't be opened gives an empty string, so a log that was never written
// reads as no requests.
std::string slurp(const std::string &path)
{
    std::ifstream f(path, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

// Port 0 lets the kernel pick a free port, which bound_port then reads back. On failure the
// descriptor is closed and -1 returned.
int listen_on(int port)
{
    int s = socket(AF_INET, SOCK_STREAM, 0);
    int on = 1;
    // Has to come before bind to have an effect. It lets a fixed port be bound again while closed
    // connections of an earlier run still linger on it.
    setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(s, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 || listen(s, 8) != 0) {
        close(s);
        return -1;
    }
    return s;
}

// Works from bind onwards, with or without a listen. The result is in host byte order.
int bound_port(int s)
{
    sockaddr_in a{};
    socklen_t n = sizeof a;
    getsockname(s, reinterpret_cast<sockaddr *>(&a), &n);
    return ntohs(a.sin_port);
}

// High byte first. The masks take the low 16 bits in two's complement, so -3 becomes FF FD.
void put16(std::string &b, int v)
{
    b += static_cast<char>((v >> 8) & 0xFF);
    b += static_cast<char>(v & 0xFF);
}

// One request: answers by function, writes "function:p1|p2|..." to the log.
// Returns false when the client went away.
bool serve_one(int fd, const std::string &log)
{
    // A fresh connection record per request, so no peer version is carried over from the request
    // before.
    VlConnection conn{};
    conn.socket = fd;
    char tag[32];
    if (RecvRequestTag(&conn, tag, sizeof tag) < 0 || std::strcmp(tag, ASM_REQUEST_TAG) != 0)
        return false;
    AsmRequestBlock *req = nullptr;
    InitASMRequestBlock(&req, 0);
    if (RecvASMRequestBlock(&conn, req) < 0) {
        DeInitASMRequestBlock(req);
        return false;
    }
    std::vector<std::string> params;
    for (AsmTextNode *n = req->first; n; n = n->next)
        params.emplace_back(n->text);
    std::string line = std::to_string(req->function) + ":";
    for (size_t i = 0; i < params.size(); ++i)
        line += (i ? "|" : "") + params[i];
    // The temporary stream is flushed and closed at the end of this statement, before any answer
    // goes out. A client that has its answer therefore finds its request in the log.
    std::ofstream(log, std::ios::app) << line << "\n";
    // The first parameter and the function code are copied out here because the block is released
    // before the answer is chosen.
    std::string first = params.empty() ? "" : params[0];
    int function = req->function;
    DeInitASMRequestBlock(req);

    if (first == "old") {
        // A manager of version 2: 16-bit total, then the body.
        std::string body;
        put16(body, 0);
        put16(body, 1);
        // The closing zero byte is part of the wire form and must be added by hand, since building
        // a std::string from the literal drops it.
        body += std::string("old manager") + '\0';
        std::string b;
        put16(b, 2);
        // The total counts what follows it: 2 bytes of status, 2 of count and 12 of text give 16,
        // so 20 bytes go out in all.
        put16(b, static_cast<int>(body.size()));
        b += body;
        return write(fd, b.data(), b.size()) == static_cast<ssize_t>(b.size());
    }
    AsmResponseBlock *resp = nullptr;
    InitASMResponseBlock(&resp);
    // Each instance takes five messages, four texts and then its number. Ten messages give t0 to
    // t3, "1", t5 to t8, "2"; seven stop after t6, in the middle of a second instance.
    auto instances = [&](int messages) {
        for (int i = 0; i < messages; ++i)
            AddMessageToASMResponseBlock(resp, 0, (i % 5 == 4) ? std::to_string(i / 5 + 1).c_str()
                                                               : ("t" + std::to_string(i)).c_str());
    };
    // Requests that match no branch get an answer without messages. The start of "a" relies on
    // this to receive an empty reply.
    if (function == ASM_FN_GET_INSTANCES)
        instances(10);
    else if (function == ASM_FN_START_ALL || function == ASM_FN_STOP_ALL)
        instances(first == "seven" ? 7 : 5);
    else if (function == ASM_FN_START_INSTANCE && first == "dup")
        AddMessageToASMResponseBlock(resp, ASM_ALREADY_STARTED, "already running");
    else if (function == ASM_FN_START_INSTANCE && first == "multi") {
        AddMessageToASMResponseBlock(resp, 0, "one");
        AddMessageToASMResponseBlock(resp, 0, "two");
    } else if (function == ASM_FN_START_INSTANCE && first == "id")
        AddMessageToASMResponseBlock(resp, 0, "instance-17");
    bool ok = SendASMResponseBlock(&conn, resp) == 0;
    DeInitASMResponseBlock(resp);
    return ok;
}

// Each test that calls start gets a forked manager process. Parent and child share no memory after
// the fork, so what the manager received comes back only through the log file under the test root.
class ServiceManager : public ::testing::Test {
protected:
    vse_test::VseRoot root;
    std::string log;
    // -1 means no child is running. The check in stop matters because kill with -1 would signal
    // every process the user may signal.
    pid_t peer = -1;
    int port = 0;

    void SetUp() override
    {
        set_vse(root.root().c_str());
        log_set_progname("test_asm", 1);
        log = root.path("tmp/asm.requests");
    }
    void TearDown() override { stop(); }

    // The socket listens before the fork, so a client may connect as soon as this returns: the
    // connection waits in the backlog until the child accepts it. A failed ASSERT leaves only this
    // helper, not the calling test, and port then keeps its old value.
    void start(int listen_port = 0)
    {
        int s = listen_on(listen_port);
        ASSERT_GE(s, 0);
        port = bound_port(s);
        peer = fork();
        if (peer == 0) {
            for (;;) {
                int fd = accept(s, nullptr, nullptr);
                // _exit ends the child without running the exit handlers or flushing the stdio
                // buffers it inherited from the test process.
                if (fd < 0)
                    _exit(0);
                // Connections are served one after another; the next is accepted once serve_one
                // has returned false for the current one.
                while (serve_one(fd, log)) {
                }
                close(fd);
            }
        }
        // The child holds its own copy. With the parent's copy closed, killing the child frees the
        // port.
        close(s);
    }
    void stop()
    {
        if (peer > 0) {
            kill(peer, SIGKILL);
            // Reaps the child, so that it is gone, and its sockets with it, before the next test
            // starts.
            waitpid(peer, nullptr, 0);
            peer = -1;
        }
    }
    std::vector<std::string> requests()
    {
        std::vector<std::string> out;
        std::istringstream in(slurp(log));
        for (std::string l; std::getline(in, l);)
            out.push_back(l);
        return out;
    }
};

TEST(AsmBlocks, WireFormOfRequests)
{
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    VlConnection conn{};
    conn.socket = sv[0];
    AsmRequestBlock *b = nullptr;
    InitASMRequestBlock(&b, ASM_FN_GET_INSTANCES);
    ASSERT_EQ(SendASMRequestBlock(&conn, b), 0);
    DeInitASMRequestBlock(b);
    InitASMRequestBlock(&b, ASM_FN_STOP_ALL);
    AddParamToASMRequestBlock(b, "x");
    // 2 bytes of function, 2 of count and 2 for "x" with its zero byte.
    EXPECT_EQ(b->total, 6);
    EXPECT_EQ(b->count, 1);
    ASSERT_EQ(SendASMRequestBlock(&conn, b), 0);
    DeInitASMRequestBlock(b);
    // Closing the sending end lets the read loop below finish at end of data. Both requests wait
    // in the socket buffer until then, as nobody reads while they are sent.
    close(sv[0]);
    std::string got;
    char buf[256];
    ssize_t n;
    while ((n = read(sv[1], buf, sizeof buf)) > 0)
        got.append(buf, static_cast<size_t>(n));
    close(sv[1]);
    // The explicit length keeps the embedded zero bytes: 11 for the tag, 2 for version 3, 4 for
    // the total, 2 for the function and 2 for the count make 21. The second request adds 2 for its
    // text.
    const std::string first("ASMRequest\0" "\0\3" "\0\0\0\4" "\0\3" "\0\0", 21);
    const std::string second("ASMRequest\0" "\0\3" "\0\0\0\6" "\0\7" "\0\1" "x\0", 23);
    EXPECT_EQ(got, first + second);
}

TEST(AsmBlocks, ResponseBoundsAndStatus)
{
    struct Case {
        std::string bytes;
        int want;
        int status;
    };
    // The total comes from the caller and is not computed from the texts, so a case can announce
    // more or fewer bytes than it carries.
    auto block = [](int version, uint32_t total, int status, int count, const std::string &texts) {
        std::string b;
        put16(b, version);
        for (int shift = 24; shift >= 0; shift -= 8)
            b += static_cast<char>((total >> shift) & 0xFF);
        put16(b, status);
        put16(b, count);
        return b + texts;
    };
    const Case cases[] = {
        {block(3, 4 + 5, -3, 1, std::string("busy\0", 5)), 0, -3},
        {block(3, 0x7FFFFFFF, 0, 1, "x"), ASM_COMM_FAILED, 0},             // total beyond the bound
        {block(3, 4, 0, 30000, ""), ASM_COMM_FAILED, 0},                   // more texts than bytes
        {block(3, 4 + 3, 0, 1, std::string("abcdef\0", 7)), ASM_COMM_FAILED, 0},  // text beyond the total
        {block(3, 4, 0, 1, ""), ASM_COMM_FAILED, 0},                       // ends early
    };
    for (const Case &c : cases) {
        int sv[2];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
        ASSERT_EQ(write(sv[1], c.bytes.data(), c.bytes.size()), static_cast<ssize_t>(c.bytes.size()));
        // With the sending direction shut, a block that promises more than it holds meets end of
        // data instead of leaving the receive waiting.
        shutdown(sv[1], SHUT_WR);
        VlConnection conn{};
        conn.socket = sv[0];
        AsmResponseBlock *r = nullptr;
        InitASMResponseBlock(&r);
        EXPECT_EQ(RecvASMResponseBlock(&conn, r), c.want) << c.bytes.size();
        if (c.want == 0) {
            // In a response the function field carries the status. The bytes FF FD must come back
            // sign-extended as -3, not as 65533.
            EXPECT_EQ(r->function, c.status);
            ASSERT_EQ(r->count, 1);
            EXPECT_STREQ(r->first->text, "busy");
        }
        DeInitASMResponseBlock(r);
        close(sv[0]);
        close(sv[1]);
    }
}

TEST(AsmBlocks, ServerAnswersOldClientsInTheirVersion)
{
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    std::string req;
    // Version 2 has a 16-bit total where version 3 has 32 bits. Here it is 6: function, count and
    // "a" with its zero byte. No tag precedes the block, because the receive call under test
    // starts at the version.
    put16(req, 2);
    put16(req, 4 + 2);
    put16(req, ASM_FN_STOP_ALL);
    put16(req, 1);
    req += std::string("a\0", 2);
    ASSERT_EQ(write(sv[1], req.data(), req.size()), static_cast<ssize_t>(req.size()));
    VlConnection conn{};
    conn.socket = sv[0];
    AsmRequestBlock *b = nullptr;
    InitASMRequestBlock(&b, 0);
    ASSERT_EQ(RecvASMRequestBlock(&conn, b), 0);
    EXPECT_EQ(conn.peer_version, 2);
    EXPECT_EQ(b->function, ASM_FN_STOP_ALL);
    ASSERT_EQ(b->count, 1);
    EXPECT_STREQ(b->first->text, "a");
    DeInitASMRequestBlock(b);
    AsmResponseBlock *r = nullptr;
    InitASMResponseBlock(&r);
    AddMessageToASMResponseBlock(r, 0, "ok");
    ASSERT_EQ(SendASMResponseBlock(&conn, r), 0);
    // 40000 is above 32767, the largest signed 16-bit value, though it would fit an unsigned
    // field.
    r->total = 40000;   // beyond a 16-bit total: refused
    EXPECT_EQ(SendASMResponseBlock(&conn, r), ASM_COMM_FAILED);
    DeInitASMResponseBlock(r);
    char buf[32];
    // Version, total, status and count take 8 bytes and "ok" with its zero byte 3. Getting exactly
    // 11 into a larger buffer also shows that the refused send wrote nothing.
    EXPECT_EQ(read(sv[1], buf, sizeof buf), 11);
    EXPECT_EQ(std::string(buf, 11), std::string("\0\2\0\7\0\0\0\1ok\0", 11));
    close(sv[0]);
    close(sv[1]);
}

TEST_F(ServiceManager, SessionListStartStop)
{
    start();
    int s = -1;
    ASSERT_EQ(ASM_OpenConnection("127.0.0.1", port, &s), 0);
    ASSERT_GE(s, 0);

    int count = -1;
    AsmInstance *list = nullptr;
    ASSERT_EQ(ASM_GetServiceInstances(s, 5, &count, &list), 0);
    ASSERT_EQ(count, 2);
    EXPECT_STREQ(list->text[0], "t0");
    EXPECT_STREQ(list->text[3], "t3");
    // The number is parsed from the fifth message of each group, here "1".
    EXPECT_EQ(list->number, 1);
    ASSERT_NE(list->next, nullptr);
    EXPECT_STREQ(list->next->text[0], "t5");
    EXPECT_EQ(list->next->number, 2);
    EXPECT_EQ(list->next->next, nullptr);
    ASM_FreeInstanceList(list);

    char *reply = nullptr;
    EXPECT_EQ(ASM_StartServiceInstance(s, 5, "id", "b", nullptr, "", "e", &reply), 0);
    ASSERT_NE(reply, nullptr);
    EXPECT_STREQ(reply, "instance-17");
    ASM_FreeInstanceID(reply);
    // The manager answers without a message, which gives an allocated empty string and not null,
    // so it must be freed as well.
    EXPECT_EQ(ASM_StartServiceInstance(s, 5, "a", "b", "c", "d", "e", &reply), 0);
    ASSERT_NE(reply, nullptr);
    EXPECT_STREQ(reply, "");
    ASM_FreeInstanceID(reply);
    // Two messages are no valid answer to a start even with status 0, and the call must set reply
    // to null.
    EXPECT_EQ(ASM_StartServiceInstance(s, 5, "multi", "b", "c", nullptr, nullptr, &reply), ASM_INVALID_DATA);
    EXPECT_EQ(reply, nullptr);
    // The status the manager put into its answer comes back as the return value.
    EXPECT_EQ(ASM_StartServiceInstanceEx(s, 5, "dup", "b", "c", nullptr, nullptr, nullptr, 1), ASM_ALREADY_STARTED);
    EXPECT_EQ(ASM_StopServiceInstance(s, 5, "a", nullptr, "c", "d", nullptr), 0);

    list = nullptr;
    EXPECT_EQ(ASM_StartAllInstances(s, 5, "grp", &count, &list), 0);
    EXPECT_EQ(count, 1);
    ASM_FreeInstanceList(list);
    list = nullptr;
    EXPECT_EQ(ASM_StopAllInstances(s, 5, "grp", &count, &list), 0);
    EXPECT_EQ(count, 1);
    ASM_FreeInstanceList(list);
    // Seven messages are no list: the caller's values stay.
    list = nullptr;
    count = 42;
    EXPECT_EQ(ASM_StopAllInstances(s, 5, "seven", &count, &list), ASM_INVALID_DATA);
    EXPECT_EQ(count, 42);
    EXPECT_EQ(list, nullptr);
    // Refused before anything is sent: the list of requests below has no "3:" between "7:seven"
    // and "5:old|b|c".
    EXPECT_EQ(ASM_GetServiceInstances(s, 5, nullptr, &list), ASM_INVALID_DATA);

    // A manager of version 2 is refused, and the session stays in step.
    EXPECT_EQ(ASM_StopServiceInstance(s, 5, "old", "b", "c", nullptr, nullptr), ASM_VERSION_MISMATCH);
    EXPECT_EQ(ASM_GetServiceInstances(s, 5, &count, &list), 0);
    EXPECT_EQ(count, 2);
    ASM_FreeInstanceList(list);
    EXPECT_EQ(ASM_CloseConnection(s, 5), 0);

    // A null among the leading parameters travels as an empty text, as in "4:id|b||5" and
    // "5:a||c|d", so later ones keep their place. The optional ones at the end stop at the first
    // null or empty one: "id" was started with "" and "e", and neither is sent.
    const std::vector<std::string> want = {
        "1:", "3:", "4:id|b||5", "4:a|b|c|5|d|e", "4:multi|b|c|5", "4:dup|b|c|5", "5:a||c|d",
        "6:grp", "7:grp", "7:seven", "3:", "5:old|b|c", "3:", "2:",
    };
    EXPECT_EQ(requests(), want);
    EXPECT_NE(root.read("log/log.test_asm").find("ASM client-server version mismatch, client 3 server 2"),
              std::string::npos)
        << root.read("log/log.test_asm");
}

TEST_F(ServiceManager, ConnectFailuresAndInstanceId)
{
    // Nobody listens: the open gives -12 once its retries are used up. The
    // port stays bound without a listener while the retries run, so that no
    // other program beside the test can take it up and answer.
    int free_port = 0;
    int held = socket(AF_INET, SOCK_STREAM, 0);
    {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ASSERT_EQ(bind(held, reinterpret_cast<sockaddr *>(&a), sizeof a), 0);
        free_port = bound_port(held);
    }
    int sock = -1;
    EXPECT_EQ(ASM_OpenConnection("127.0.0.1", free_port, &sock), ASM_INVALID_SOCKET);
    close(held);

    // The manager listens at the port with its two bytes swapped.
    const int asked = 0x1F9C, swapped = 0x9C1F;
    start(swapped);
    // Stops the test when the fixed port could not be bound, since port is then still 0.
    ASSERT_EQ(port, swapped);
    EXPECT_EQ(ASM_PutInstanceID(asked, 5, "vm-4711"), 0);
    // The call needs no session opened beforehand, and its single request, function 8, is all the
    // manager should see.
    EXPECT_EQ(requests(), std::vector<std::string>{"8:vm-4711"});
}

TEST(AsmTexts, LookupsAndFallbacks)
{
    EXPECT_STREQ(ASM_GetErrorCodeMsg(0), "Succes");
    EXPECT_STREQ(ASM_GetErrorCodeMsg(-7), "Version mismatch");
    EXPECT_STREQ(ASM_GetErrorCodeMsg(-12), "Invalid socket");
    // -12 is the last code with a text here; -13 and 1 lie just outside the range at either end.
    EXPECT_STREQ(ASM_GetErrorCodeMsg(-13), "unknown");
    EXPECT_STREQ(ASM_GetErrorCodeMsg(1), "unknown");
    // Type 0 has a text of its own, different from the fallback that 11 and -1 get.
    EXPECT_STREQ(ASM_GetMessageTypeMsg(0), "unknown message");
    EXPECT_STREQ(ASM_GetMessageTypeMsg(10), "put files");
    EXPECT_STREQ(ASM_GetMessageTypeMsg(11), "unkown");
    EXPECT_STREQ(ASM_GetMessageTypeMsg(-1), "unkown");
    EXPECT_STREQ(ASM_GetInstanceStatusMsg(2), "running");
    EXPECT_STREQ(ASM_GetInstanceStatusMsg(4), "unkown");
    EXPECT_STREQ(ASM_GetInstanceStatusMsg(-1), "unkown");
}

}  // namespace
