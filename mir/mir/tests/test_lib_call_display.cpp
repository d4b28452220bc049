// The library-call messages of the display connection as the test display
// server speaks them: its script sends a DLL message (object, call text,
// mode) that the VM side reads as one "object call" text, and it logs each
// RecvDLL request, the outcome the VM's serving process reports, with its
// call text, return text and status.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "tests/support/run_program.h"
#include "tests/support/vse_root.h"

namespace {

std::string slurp(const std::string &path)
{
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

TEST(LibCallDisplay, DllMessagesOutAndRecvDllRepliesIn)
{
    vse_test::VseRoot root;
    root.write("lib/ipc_info", "vshell p " + vse_test::bin_dir() + "/ds_testvm\n");
    root.write("vm.run",
               "ack\n"
               "request InitServer 1 0\n"
               "wait 1\n"
               "read 1\n"   // the DLL message after InitServer
               "request RecvDLL 0 0 DsNstring=add2(2,5) DsNreturnString=7 DsNmode=0\n"
               "request RecvDLL 0 0 DsNstring= DsNreturnString=nosuch DsNmode=-1\n"
               "request CloseServer 0 0\n"
               "flush\n");
    root.write("server.script", "after 1 InitServer dll 1 \"tlclib\" \"add2(2, 5)\"\n");
    std::vector<std::string> options;
    for (const std::string &a : {std::string("-log"), root.path("server.log"), std::string("-script"),
                                 root.path("server.script"), std::string("--"), std::string("-run"),
                                 root.path("vm.run"), std::string("-out"), root.path("vm.out")})
        options.push_back(a);
    auto result = vse_test::run_program("ds_testserver", options, "", {{"DS_AS", "vshell"}, {"VSE", root.root()}});
    std::string vm = slurp(root.path("vm.out")), log = slurp(root.path("server.log"));
    EXPECT_EQ(result.status, 0) << result.err << log;
    EXPECT_NE(vm.find("dll mode 1 \"tlclib add2(2, 5)\"\n"), std::string::npos) << vm;
    EXPECT_NE(log.find("RecvDLL string \"add2(2,5)\" return \"7\" mode 0\n"), std::string::npos) << log;
    EXPECT_NE(log.find("RecvDLL string \"\" return \"nosuch\" mode -1\n"), std::string::npos) << log;
}

}  // namespace
