// The xml built-ins in the real vshell: the -dbgxml string check goes on
// after reporting, with a trace level the node traces reach the VM's log (a
// freed handle as "FreedNodeAccess("), and documents come through a socket.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <future>
#include <string>

#include "mir/mir/tests/vm_run.h"

namespace {

const char *kProgram = R"4gl(long nd, r
function main()
{
  nd = xmlnewnode("a")
  r = xmlsetname(nd, "bad" & chr$(1))
  vsh.mesg$(sprintf$("renamed %d [%s]", r = nd, xmlname$(nd) = "bad" & chr$(1)))
  xmldelete(nd)
  vsh.mesg$(sprintf$("freed %d", xmlgetparent(nd)))
}
)4gl";

TEST(XmlProgram, StringCheckReportsAndGoesOn)
{
    vm_run::Vm vm;
    std::string error;
    ASSERT_TRUE(vm.compile("xmlcheck", kProgram, &error)) << error;
    auto r = vm.run("xmlcheck", {}, {"-dbgxml"});
    EXPECT_EQ(r.result.status, 0) << r.result.err;
    EXPECT_EQ(r.messages, "renamed 1 [1]\nfreed 0\n") << r.log;
    EXPECT_NE((r.log + r.result.err).find("incorrect ZSS string passed as node name to vshell function xmlSetName."),
              std::string::npos)
        << r.log << r.result.err;
    // Without a trace level no node trace is written.
    EXPECT_EQ(r.log.find("action NewElement"), std::string::npos) << r.log;
}

TEST(XmlProgram, TraceLevelTracesNodesAndFreedAccess)
{
    vm_run::Vm vm;
    std::string error;
    ASSERT_TRUE(vm.compile("xmltrace", kProgram, &error)) << error;
    auto r = vm.run("xmltrace", {}, {"-dbgxml", "-tracelevel", "1"});
    EXPECT_EQ(r.result.status, 0) << r.result.err;
    std::string all = r.log + r.result.err;
    EXPECT_NE(all.find("action NewElement id"), std::string::npos) << all;
    EXPECT_NE(all.find("action DeleteList id"), std::string::npos) << all;
    EXPECT_NE(all.find("action FreedNodeAccess(xmlGetParent) id"), std::string::npos) << all;
}

// Two documents with their declarations sent one after the other by a
// peer on a socket: two xmlread calls on the connection give one each (the
// bytes read past the first go back into the socket's stream), a third
// finds the end.
const char *kSocketReader = R"4gl(long c, tries, k, first, second
string err(200)
function main()
{
  for tries = 1 to 100
    c = sock.connect("127.0.0.1", getenv$("XML_PEER_PORT"), 5)
    if c > 0 then
      tries = 100
    else
      k = pipe.open("sleep 0.1", "r")
      pipe.close(k)
    endif
  endfor
  first = xmlread(c, err)
  second = xmlread(c, err)
  vsh.mesg$(sprintf$("first [%s] [%s]", xmlname$(first), xmlattribute$(first, "n")))
  vsh.mesg$(sprintf$("second [%s] [%s]", xmlname$(second), xmldata$(xmlgetfirstchild(second))))
  vsh.mesg$(sprintf$("then %d", xmlread(c, err)))
  sock.close(c)
}
)4gl";

TEST(XmlProgram, TwoDocumentsThroughASocket)
{
    // A free port on the loopback for the peer.
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a), 0);
    ASSERT_EQ(getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len), 0);
    std::string port = std::to_string(ntohs(a.sin_port));
    close(fd);

    vm_run::Vm vm;
    std::string error;
    ASSERT_TRUE(vm.compile("xmlsock", kSocketReader, &error)) << error;
    vm.v.root.write("tmp/two.xml", "<?xml version=\"1.0\"?>\n<first n=\"1\"><x/></first>\n<!-- between -->\n"
                                   "<?xml version=\"1.0\"?>\n<second>two</second>\n");
    std::string peer = "exec socat -u FILE:" + vm.v.root.path("tmp/two.xml") + " TCP-LISTEN:" + port +
                       ",bind=127.0.0.1,reuseaddr";
    auto server = std::async(std::launch::async,
                             [&] { return vse_test::run_program("/bin/sh", {"-c", peer}, "", {}, 30); });
    auto r = vm.run("xmlsock", {{"XML_PEER_PORT", port}});
    auto s = server.get();
    EXPECT_EQ(r.result.status, 0) << r.result.err;
    EXPECT_EQ(s.status, 0) << s.err;
    EXPECT_EQ(r.messages, "first [first] [1]\nsecond [second] [two]\nthen 0\n") << r.log;
}

// A document built and written by the built-ins equals, in the canonical
// form xmllint gives, the document expected; its Latin-1 texts leave as
// UTF-8, which iconv turns back into the Latin-1 bytes.
const char *kWriter = R"4gl(long root, x, p, h
function main()
{
  root = xmlnewnode("r")
  xmlsetattribute(root, "t", "caf" & chr$(233) & " " & chr$(34) & "q" & chr$(34) & " <&>")
  x = xmlnewdataelement("x", "na" & chr$(239) & "ve & <b>", root)
  p = xmlnewnode("y", 2, root)
  xmlsetattribute(p, "quote", "it's")
  h = seq.open("out.xml", "w")
  vsh.mesg$(sprintf$("written %d", xmlwrite(h, root) > 0))
  seq.close(h)
}
)4gl";

std::string shell_output(const std::string &command, int *status)
{
    std::string out;
    FILE *p = popen(command.c_str(), "r");
    if (!p) return out;
    char buf[4096];
    for (size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
    *status = pclose(p);
    return out;
}

TEST(XmlProgram, WrittenDocumentsAreCanonicalUtf8)
{
    if (system("command -v xmllint >/dev/null 2>&1 && command -v iconv >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "xmllint or iconv not installed";
    vm_run::Vm vm;
    std::string error;
    ASSERT_TRUE(vm.compile("xmlwriter", kWriter, &error)) << error;
    auto r = vm.run("xmlwriter");
    EXPECT_EQ(r.result.status, 0) << r.result.err;
    EXPECT_EQ(r.messages, "written 1\n") << r.log;
    vm.v.root.write("tmp/want.xml", "<r t='caf\xc3\xa9 \"q\" &lt;&amp;>'><x>na\xc3\xafve &amp; &lt;b></x>"
                                    "<y quote=\"it's\"/></r>");
    int status = -1;
    std::string got = shell_output("xmllint --c14n " + vm.v.root.path("src/out.xml"), &status);
    ASSERT_EQ(status, 0) << vm.v.root.read("src/out.xml");
    std::string want = shell_output("xmllint --c14n " + vm.v.root.path("tmp/want.xml"), &status);
    ASSERT_EQ(status, 0);
    EXPECT_EQ(got, want);
    std::string latin = shell_output("iconv -f UTF-8 -t ISO-8859-1 " + vm.v.root.path("src/out.xml"), &status);
    EXPECT_EQ(status, 0);
    EXPECT_NE(latin.find("caf\xe9"), std::string::npos) << latin;
    EXPECT_NE(latin.find("na\xefve"), std::string::npos) << latin;
}

}  // namespace
