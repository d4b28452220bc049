// The options file as the VM reads it at its start: without "-install" the
// first process reads "$VSE/lib/dtopt<language>", a program gets its status
// texts and options, and without the file the VM stops with its message.
#include <string>

#include "tests/programs/vic_fixture.h"

namespace {

vse_test::ProgramResult run_vshell(vic_test::VicRoot &v, const std::string &object, std::string *log)
{
    std::string file = v.root.path("tmp/run.log");
    std::remove(file.c_str());
    auto r = vse_test::run_program("/bin/sh",
                                   {"-c", "cd \"$1\" && shift && exec \"$@\"", "sh", v.root.path("src"),
                                    vse_test::bin_dir() + "/vshell", "-server", "-logfile", file, "-keeplog",
                                    object},
                                   "", {}, 120);
    *log = v.root.read("tmp/run.log");
    return r;
}

TEST(OptionPrograms, StatusTextsAndOptionsComeFromTheOptionsFile)
{
    vic_test::VicRoot v;
    ASSERT_TRUE(v.includes_ok);
    v.source("opts.4gl", R"(
long n, r, v
string t(20)
function main()
{
  vsh.mesg$(sprintf$("status '%s' '%s'", get.status.text(3), get.status.text(51)))
  vsh.mesg$(sprintf$("count %d", rdi.option.short(0)))
  r = rdi.option.short(0, 2, n, v, t)
  vsh.mesg$(sprintf$("second %d %d %d '%s'", r, n, v, strip$(t)))
  exit()
}
)");
    auto c = v.vic({"-o", "opts", "opts.4gl"});
    ASSERT_EQ(c.status, 0) << c.out << c.err;

    std::string log;
    auto r = run_vshell(v, "opts", &log);
    // The VM stops before the program runs.
    EXPECT_EQ(log.find("status '"), std::string::npos) << log;
    EXPECT_NE((log + r.err).find("can't open options file (" + v.root.path("lib/dtopt")), std::string::npos)
        << log << r.err;

    v.root.write("lib/dtopt2", "l003        Busy\nc001   0102 One:o:\nc007   4200 Seven:s:\n");
    r = run_vshell(v, "opts", &log);
    EXPECT_EQ(r.status, 0) << r.err << log;
    EXPECT_NE(log.find("status 'Busy' ''"), std::string::npos) << log;
    EXPECT_NE(log.find("count 2"), std::string::npos) << log;
    EXPECT_NE(log.find("second 0 7 42 'Seven'"), std::string::npos) << log;
}

}  // namespace
