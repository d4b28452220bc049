// The xml built-ins in the real vshell: the -dbgxml string check goes on
// after reporting, and with a trace level the node traces reach the VM's
// log, a freed handle as "FreedNodeAccess(".
#include <gtest/gtest.h>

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

}  // namespace
