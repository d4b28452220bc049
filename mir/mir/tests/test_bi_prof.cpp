// The profiler's built-ins and the profile report as users meet them, run
// by the real vshell: manual timers in an unprofiled process, PROFILE_ALL
// reports where PROF_DIR and the temporary directory say, a document that
// the HTML parser reads without an error, the arcs of a function called
// from two sites, the passes of PROF_NON_MERGED and PROF_RTIME, and the
// hand-over to the profile printer named by PROF_CLIENT.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <set>
#include <string>
#include <vector>

#include "mir/mir/tests/vm_run.h"
#include "tests/support/run_program.h"

namespace fs = std::filesystem;

namespace {

const char *const kTimers = R"4gl(long r, n, pid0, zero, ticks, al, fr
double u, s, t
string name(80)

function main()
{
  pid0 = pid
  times.on(5)
  times.off(5)
  times.off(5)
  times.on(200)
  times.on(-1)
  times.off(200)
  times.on(3, "three")
  times.on(7, "seven")
  times.on(3, "kept?")
  times.off(3)
  r = times.lines(0, pid0, 1, name, n, u, s, t, zero, ticks, al, fr)
  vsh.mesg$(sprintf$("line 1 %d [%s] %d", r, strip$(name), n))
  r = times.lines(0, pid0, 2, name, n, u, s, t, zero, ticks, al, fr)
  vsh.mesg$(sprintf$("line 2 %d [%s] %d", r, strip$(name), n))
  r = times.lines(0, pid0, 3, name, n, u, s, t, zero, ticks, al, fr)
  vsh.mesg$(sprintf$("line 3 %d [%s] %d", r, strip$(name), n))
  r = times.lines(0, pid0, 4, name, n, u, s, t, zero, ticks, al, fr)
  vsh.mesg$(sprintf$("line 4 %d", r))
  r = times.total(0, pid0, name, n, u, s, t)
  vsh.mesg$(sprintf$("total %d [%s] %d", r, strip$(name), n))
  vsh.mesg$(sprintf$("unknown %d %d %d", times.close(4711), times.total(0, 4711, name, n, u, s, t), times.lines(1, pid0, 1, name, n, u, s, t, zero, ticks, al, fr)))
  vsh.mesg$(sprintf$("close %d", times.close()))
  r = times.lines(0, pid0, 3, name, n, u, s, t, zero, ticks, al, fr)
  vsh.mesg$(sprintf$("after close %d %d", r, n))
  r = times.total(0, pid0, name, n, u, s, t)
  vsh.mesg$(sprintf$("total %d %d", r, n))
  r = times.total(1, pid0, name, n, u, s, t)
  vsh.mesg$(sprintf$("records %d %d", r, n > 0))
  r = times.lines(1, pid0, 1, name, n, u, s, t, zero, ticks, al, fr)
  vsh.mesg$(sprintf$("profile line %d", r))
  times.on(9)
  r = times.lines(0, pid0, 4, name, n, u, s, t, zero, ticks, al, fr)
  vsh.mesg$(sprintf$("on after close %d", r))
}
)4gl";

TEST(ProfilerTimers, ManualTimersInAnUnprofiledProcess)
{
    vm_run::Vm vm;
    std::string error;
    ASSERT_TRUE(vm.compile("timers", kTimers, &error)) << error;
    auto r = vm.run("timers");
    EXPECT_EQ(r.result.status, 0) << r.result.err << r.log;
    EXPECT_EQ(r.messages, "line 1 0 [ 3 (\"three\")] 1\n"
                          "line 2 0 [ 5 (\"\")] 1\n"
                          "line 3 0 [ 7 (\"seven\")] 0\n"
                          "line 4 -1\n"
                          "total 0 [timers] 2\n"
                          "unknown -1 -1 -1\n"
                          "close 0\n"
                          "after close 0 1\n"
                          "total 0 3\n"
                          "records 0 1\n"
                          "profile line 0\n"
                          "on after close -1\n")
        << r.log;
    // No report: the process was not profiled.
    for (const auto &e : fs::directory_iterator(vm.v.root.path("tmp")))
        EXPECT_EQ(e.path().filename().string().rfind("profile.", 0), std::string::npos) << e.path();
}

const char *const kCalls = R"4gl(long i, n

function long g(long x)
{
  return(x + 1)
}

function long f()
{
  n = g(1)
  n = g(n)
  return(n)
}

function main()
{
  i = 0
  while i < 3
    n = f()
    i = i + 1
  endwhile
  n = 2
  times.on(1, "a <timer> & more")
  times.off(1)
  vsh.mesg$(sprintf$("done %d", n))
}
)4gl";

std::string slurp(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

std::vector<std::string> reports_in(const std::string &dir)
{
    std::vector<std::string> found;
    if (!fs::exists(dir)) return found;
    for (const auto &e : fs::directory_iterator(dir))
        if (std::regex_match(e.path().filename().string(), std::regex(R"re(profile\.\d+\.[a-z_]+\.\d+\.html)re")))
            found.push_back(e.path().string());
    return found;
}

size_t count_of(const std::string &text, const std::string &what)
{
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) n++;
    return n;
}

class ProfileReport : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string error;
        // Debug mode keeps the function names the report shows.
        ASSERT_TRUE(vm.compile("calls", kCalls, &error, {"-l"})) << error;
        tmp = vm.v.root.path("tmp/vt");
        fs::create_directories(tmp);
    }
    vm_run::Run run(std::map<std::string, std::string> env)
    {
        env.emplace("PROFILE_ALL", "1");
        env.emplace("VSE_TMP", tmp);
        return vm.run("calls", env);
    }
    vm_run::Vm vm;
    std::string tmp;
};

TEST_F(ProfileReport, ProfileAllWritesAWellFormedReportIntoTheTemporaryDirectory)
{
    auto r = run({});
    ASSERT_EQ(r.result.status, 0) << r.result.err << r.log;
    EXPECT_EQ(r.messages, "done 2\n");
    auto found = reports_in(tmp);
    ASSERT_EQ(found.size(), 1u) << r.log;
    EXPECT_NE(found[0].find(".calls.1.html"), std::string::npos) << found[0];
    struct stat st;
    ASSERT_EQ(stat(found[0].c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // The HTML parser reads it without an error (a record's two anchors of
    // the same name are the format's, and only a validity remark).
    auto lint = vse_test::run_program("/usr/bin/xmllint", {"--html", "--noout", found[0]});
    EXPECT_EQ(lint.err.find("parser error"), std::string::npos) << lint.err;
    EXPECT_NE(lint.status, 1) << lint.err;

    std::string html = slurp(found[0]);
    EXPECT_EQ(html.rfind("<HTML>\n<HEAD><style type=\"text/css\">", 0), 0u);
    EXPECT_NE(html.find("<H2>Call Graph for session "), std::string::npos);
    EXPECT_EQ(count_of(html, "<DL>\n"), 1u);
    EXPECT_NE(html.find("<DD><A HREF=\"#profile.0.1\"> Call Graph</a><BR>"), std::string::npos);
    EXPECT_NE(html.find("<I>No queries found for session "), std::string::npos);
    EXPECT_NE(html.find("run time   : <B>"), std::string::npos);
    EXPECT_EQ(html.find("including Vshell waiting"), std::string::npos);
    EXPECT_NE(html.find("top level session"), std::string::npos);
    // The timer's description is escaped.
    EXPECT_NE(html.find("a &lt;timer&gt; &amp; more"), std::string::npos);
    EXPECT_EQ(html.find("a <timer>"), std::string::npos);

    // g is called from two sites of f: in the merged call graph g has one
    // parent line, f, with both calls of each of the three runs.
    std::smatch m;
    ASSERT_TRUE(std::regex_search(html, m, std::regex(R"re(\s+6/6\s+<A HREF="#0\.1\.\d+">f:calls *\[\d+\]</a>\n[^\n]*<B>g:calls *</B>)re")))
        << html;
    EXPECT_NE(html.find("</BODY>\n</HTML>\n"), std::string::npos);

    // Every link of the report leads to an anchor of the report (the query
    // ids of the summary and the manual timers, whose rank is 0, name none:
    // the format has no anchors for them).
    std::set<std::string> names;
    std::regex anchor(R"re(NAME="([^"]*)")re"), link(R"re(HREF="#([^"]*)")re");
    for (auto it = std::sregex_iterator(html.begin(), html.end(), anchor); it != std::sregex_iterator(); ++it)
        names.insert((*it)[1].str());
    size_t links = 0;
    for (auto it = std::sregex_iterator(html.begin(), html.end(), link); it != std::sregex_iterator(); ++it) {
        std::string target = (*it)[1].str();
        if (target.rfind("query id", 0) == 0 || std::regex_match(target, std::regex(R"re(\d+\.\d+\.0)re"))) continue;
        ++links;
        EXPECT_TRUE(names.count(target)) << "no anchor for HREF=\"#" << target << "\"";
    }
    EXPECT_GT(links, 5u);
    EXPECT_TRUE(names.count("query"));
}

TEST_F(ProfileReport, UnmergedArcsAndTheRealTimePassGiveFourPassesInOrder)
{
    auto r = run({{"PROF_NON_MERGED", "1"}, {"PROF_RTIME", "1"}});
    ASSERT_EQ(r.result.status, 0) << r.result.err << r.log;
    auto found = reports_in(tmp);
    ASSERT_EQ(found.size(), 1u);
    std::string html = slurp(found[0]);
    std::vector<std::string> order;
    std::regex block(R"re(<DD><A HREF="#object\.(\d)\.(\d)"> Object Summary)re");
    for (auto it = std::sregex_iterator(html.begin(), html.end(), block); it != std::sregex_iterator(); ++it)
        order.push_back((*it)[1].str() + "." + (*it)[2].str());
    EXPECT_EQ(order, (std::vector<std::string>{"0.1", "1.1", "0.0", "1.0"}));
    EXPECT_EQ(count_of(html, "<H2>Query Summary</H2>"), 1u);
    EXPECT_EQ(count_of(html, "DUMP Flat Profile"), 4u);
    // Unmerged, g's two call sites are two parent lines of three calls each.
    EXPECT_TRUE(std::regex_search(html, std::regex(R"re(\s+3/6\s+<A HREF="#0\.0\.\d+">f:calls *\[\d+\]</a>\n\s+<B>[^\n]*\s+3/6\s+<A HREF="#0\.0\.\d+">f:calls *\[\d+\]</a>\n[^\n]*<B>g:calls *</B>)re")))
        << html;
    auto lint = vse_test::run_program("/usr/bin/xmllint", {"--html", "--noout", found[0]});
    EXPECT_EQ(lint.err.find("parser error"), std::string::npos) << lint.err;
}

TEST_F(ProfileReport, ProfDirAbsoluteAndBelowHome)
{
    std::string absolute = vm.v.root.path("tmp/absolute");
    fs::create_directories(absolute);
    auto r = run({{"PROF_DIR", absolute}});
    ASSERT_EQ(r.result.status, 0) << r.result.err;
    EXPECT_EQ(reports_in(absolute).size(), 1u);

    std::string home = vm.v.root.path("tmp/home");
    fs::create_directories(home + "/prof");
    r = run({{"PROF_DIR", "prof"}, {"HOME", home}});
    ASSERT_EQ(r.result.status, 0) << r.result.err;
    EXPECT_EQ(reports_in(home + "/prof").size(), 1u);
    EXPECT_EQ(reports_in(tmp).size(), 0u);
}

// The report is not written through a link someone left in the shared
// directory: the link is laid under the name the VM will use (the shell's
// process id becomes the VM's by exec).
TEST_F(ProfileReport, ALinkInTheWayIsRefused)
{
    std::string victim = vm.v.root.path("tmp/victim");
    { std::ofstream(victim) << "keep"; }
    std::string log = vm.log_path("link");
    auto argv = vm.argv("calls", log);
    argv[1] = "ln -s \"$VICTIM\" \"$VSE_TMP/profile.$$.calls.1.html\" && " + argv[1];
    auto r = vse_test::run_program("/bin/sh", argv, "", {{"PROFILE_ALL", "1"}, {"VSE_TMP", tmp}, {"VICTIM", victim}});
    EXPECT_EQ(slurp(victim), "keep");
    std::string text = slurp(log);
    EXPECT_NE(text.find("Cannot open file '" + tmp + "/profile."), std::string::npos) << text;
    EXPECT_EQ(reports_in(tmp).size(), 1u) << "only the link";
}

const char *const kPrinter = R"4gl(function main()
{
  vsh.mesg$(sprintf$("printer %d %s", pos(argv$(1), "/profile.") > 0, argv$(2)))
  suspend(200)
  vsh.mesg$("printer done")
}
)4gl";

const char *const kParent = R"4gl(long who
string text(20)
function main()
{
  who = activate("calls")
  text = wait(who, 0)
  vsh.mesg$(sprintf$("calls ended %d", who))
}
)4gl";

TEST_F(ProfileReport, TheClientHandsOverToThePrinterAndEndsAfterIt)
{
    std::string error;
    ASSERT_TRUE(vm.compile("oxqstpprofprint", kPrinter, &error)) << error;
    ASSERT_TRUE(vm.compile("waiter", kParent, &error)) << error;
    auto r = vm.run("waiter", {{"PROFILE_ALL", "2"}, {"VSE_TMP", tmp}, {"PROF_CLIENT", "viewer"}});
    ASSERT_EQ(r.result.status, 0) << r.result.err << r.log;
    EXPECT_EQ(r.messages, "done 2\nprinter 1 viewer\nprinter done\ncalls ended 2\nprinter 1 viewer\nprinter done\n")
        << r.log;
    // The waiter and calls were profiled; the printer was not.
    auto found = reports_in(tmp);
    EXPECT_EQ(found.size(), 2u);
    for (const std::string &f : found) EXPECT_EQ(f.find("oxqstpprofprint"), std::string::npos) << f;
}

}  // namespace
