// An API process on the message-slot frame driven by a 4GL program over its
// post boxes, compiled with the real vic and run by the real vshell: the
// program starts the integrator program msltapi_testapi in the background,
// takes the started message, invokes with a 3000-character parameter in
// three messages, gets results of kinds 2 and 6 and parameters back, ends it
// with and without an answer, and sees the start-up refusals' exit codes.
// Everything runs in the test's private IPC namespace.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <string>

#include "mir/mir/tests/vm_run.h"

namespace {

const char *const kApplication = R"4gl(long reply, api, r, i
string text(2000), big(3000), dir(300), prog(300)

function main()
{
  dir = "@DIR@"
  prog = "$MSLTAPI_PROG " & dir & "/apiin " & dir & "/reply alpha beta omega tester 1 iso88591 9 own1"
  reply = open.message(1, dir & "/reply", 0)
  vsh.mesg$(sprintf$("reply box %d", reply <> -1))
  r = shell(prog, 1)
  r = recv.message(reply, 0, 20, text)
  vsh.mesg$(sprintf$("%d %s", r, text))
  api = open.message(1, dir & "/apiin", 2)
  i = 1
  while i <= 3000
    big(i; 1) = "x"
    i = i + 1
  endwhile
  r = send.message(api, 1, "2~5~6~0~0~len~1~3000~" & big(1; 1000))
  r = send.message(api, 1, "2~5~6~0~0~len~1~3000~" & big(1001; 1000))
  r = send.message(api, 1, "2~5~6~0~0~len~1~3000~" & big(2001; 1000))
  r = recv.message(reply, 0, 20, text)
  vsh.mesg$(sprintf$("%d %s", r, text))
  r = send.message(api, 1, "2~7~8~0~0~session")
  r = recv.message(reply, 0, 20, text)
  vsh.mesg$(sprintf$("%d %s", r, text))
  r = send.message(api, 1, "2~7~8~0~0~params")
  r = recv.message(reply, 0, 20, text)
  vsh.mesg$(sprintf$("%d %s", r, text))
  r = send.message(api, 1, "3~4~0~0~0")
  r = recv.message(reply, 0, 20, text)
  vsh.mesg$(sprintf$("%d %s", r, text))

  | A second process, ended without an answer.
  r = shell("$MSLTAPI_PROG " & dir & "/apiin2 " & dir & "/reply alpha beta omega tester 1 iso88591 9 own1", 1)
  r = recv.message(reply, 0, 20, text)
  vsh.mesg$(sprintf$("again %d %s", r, text))
  api = open.message(1, dir & "/apiin2", 2)
  r = send.message(api, 1, "3~-1~0~0~0")
  r = recv.message(reply, 0, 1, text)
  vsh.mesg$(sprintf$("no answer %d", r))

  | Start-up refusals.
  vsh.mesg$(sprintf$("nine arguments %d", shell("$MSLTAPI_PROG a b c d e f g h >/dev/null", 0)))
  vsh.mesg$(sprintf$("missing callback %d", shell("MSLTAPI_MISSING=action " & prog & " >/dev/null", 0)))
  close.message(reply)
}
)4gl";

TEST(MsltApiProgram, A4glApplicationDrivesTheApiProcess)
{
    vm_run::Vm vm;
    std::string dir = vm.v.root.path("tmp/api");
    vm.v.root.write("tmp/api/reply", "");
    std::string source = std::regex_replace(kApplication, std::regex("@DIR@"), dir);
    std::string error;
    ASSERT_TRUE(vm.compile("apiapp", source, &error)) << error;

    auto r = vm.run("apiapp", {{"MSLTAPI_PROG", vse_test::bin_dir() + "/msltapi_testapi"}});
    EXPECT_EQ(r.result.status, 0) << r.log;
    EXPECT_EQ(r.messages, "reply box 1\n"
                          "1 1~alpha~beta~9~omega~\n"
                          "1 2~5~6~3000~2~\n"
                          "1 6~7~8~6~2~\n"
                          "1 2~7~8~4~2~1~2~42~2~1~x~3~8~2.500000~4~4~text\n"
                          "1 3~4~0~0~0\n"
                          "again 1 1~alpha~beta~9~omega~\n"
                          "no answer -1\n"
                          "nine arguments 1\n"
                          "missing callback 1\n")
        << r.log;
    // The log's messages, block by block, of both processes.
    std::string log = vm.v.root.read("log/log.csapi");
    std::string messages;
    static const std::regex mesg(R"(^\d\d-\d\d-\d\d\[\d\d:\d\d:\d\d\]tester: Log mesg: (.*)$)");
    size_t start = 0;
    while (start < log.size()) {
        size_t end = log.find('\n', start);
        if (end == std::string::npos) end = log.size();
        std::string line = log.substr(start, end - start);
        std::smatch m;
        if (std::regex_match(line, m, mesg)) messages += m[1].str() + "\n";
        start = end + 1;
    }
    const std::string one_process = "integrator arguments: own1\nAPI process started for user tester\n";
    EXPECT_EQ(messages, one_process + "Processing INVOKE\nProcessing INVOKE\nProcessing INVOKE\n"
                                      "API process exited by user tester\nintegrator terminates\n" +
                            one_process + "API process exited by user tester\nintegrator terminates\n")
        << log;
    EXPECT_FALSE(vm.v.root.exists("tmp/api/apiin"));
    std::ifstream queues("/proc/sysvipc/msg");
    std::string header, line;
    std::getline(queues, header);
    EXPECT_FALSE(std::getline(queues, line)) << line;
}

}  // namespace
