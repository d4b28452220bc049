// Built-ins as users run them: 4GL programs compiled with the real vic and
// run by the real vshell in a throw-away installation, their messages
// checked against what the system's own tools say about the same things
// (sort -n, hostname, id, getent, pwd, stat, readlink, cmp), and against
// domain dumps and a file-device table of the installation.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "lib/al_1/base.h"
#include "tests/programs/vic_fixture.h"
#include "tests/support/run_program.h"

namespace {

std::vector<std::string> lines(const std::string &text)
{
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);) out.push_back(l);
    return out;
}

// A tool's first line of output.
std::string tool(const std::string &command)
{
    auto r = vse_test::run_program("/bin/sh", {"-c", command});
    std::string out = r.out;
    if (size_t nl = out.find('\n'); nl != std::string::npos) out.resize(nl);
    return out;
}

// The installation's shared-memory area made from its shm_param, as the
// fixture makes it, once the test has laid out the installation's files
// (the area keeps what it read of them).
void make_area(vic_test::VicRoot &v)
{
    v.root.write("lib/shm_param", vse_test::shm_param_text(vse_test::shm_area_body(4096, 4)));
    long size = 0, step = 0;
    int max = 0;
    char *start = nullptr;
    std::string param = v.root.path("lib/shm_param");
    ASSERT_EQ(shm_read_param(param.c_str(), &size, &max, &start, &step), 0);
    ASSERT_EQ(alloc_m_seg(size, max, start, step), 1) << "cannot create the shared-memory area";
    v.area = true;
}

class BuiltinPrograms : public ::testing::Test {
protected:
    std::unique_ptr<vic_test::VicRoot> owned = std::make_unique<vic_test::VicRoot>();
    vic_test::VicRoot &v = *owned;   // the installation the test started with

    // Compiles source as object name (extra vic options first) and runs it in
    // the current installation:
    // the messages it logged; the whole log in *log.
    std::string run(const std::string &name, const std::string &source, const std::vector<std::string> &options = {},
                    std::string *log = nullptr)
    {
        owned->source(name + ".4gl", source);
        std::vector<std::string> args = options;
        for (const std::string &a : {std::string("-o"), name, name + ".4gl"}) args.push_back(a);
        auto c = owned->vic(args);
        EXPECT_EQ(c.status, 0) << c.err;
        std::string messages, text;
        auto r = owned->vshell(name, &messages, &text);
        EXPECT_EQ(r.status, 0) << r.err << text;
        if (log) *log = text + r.err;
        return messages;
    }
};

// ------------------------------------------------------------- sort

TEST_F(BuiltinPrograms, RandomArraysSortLikeSortN)
{
    std::string messages = run("sortrand", R"(
long a(3000), x, i, r, d(1, 4)
function main()
{
  x = 7
  for i = 1 to 3000
    x = x * 75 + 74
    x = x - (x / 65537) * 65537
    a(i) = x - 30000
    vsh.mesg$(sprintf$("b %d", a(i)))
  endfor
  d(1, 1) = 1
  r = qss.sort(a, d)
  for i = 1 to 3000
    vsh.mesg$(sprintf$("a %d", a(i)))
  endfor
  vsh.mesg$(sprintf$("r %d", r))
  exit()
}
)");
    std::string before, after;
    for (const std::string &l : lines(messages)) {
        if (l.rfind("b ", 0) == 0) before += l.substr(2) + "\n";
        if (l.rfind("a ", 0) == 0) after += l.substr(2) + "\n";
    }
    ASSERT_EQ(std::count(before.begin(), before.end(), '\n'), 3000) << messages;
    v.root.write("tmp/before", before);
    auto sorted = vse_test::run_program("/usr/bin/sort", {"-n", v.root.path("tmp/before")});
    ASSERT_EQ(sorted.status, 0) << sorted.err;
    EXPECT_TRUE(after == sorted.out) << "qss.sort and sort -n differ";
    EXPECT_NE(messages.find("r 0\n"), std::string::npos);
}

// ------------------------------------------------------------- report processes

TEST_F(BuiltinPrograms, ReportProcessFieldsAreAssignedByName)
{
    // Compiled keeping variable names, as report programs are.
    std::string messages = run("feeding", R"(
long qty, who, child
string label(8), text(10)
double price

function main()
{
  if argv$(1) = "report" then
    send.bucket(parent, "ready")
    text = receive.bucket$(who)
    vsh.mesg$(sprintf$("report: qty %d label '%s' price %s", qty, label, price))
    exit()
  endif
  e = 7
  vrp.field("qty", 1)
  vsh.mesg$(sprintf$("nothing selected: e %d", e))
  child = activate("feeding", "report")
  text = receive.bucket$(who)
  vrp.build(child)
  vsh.mesg$(sprintf$("selected: e %d", e))
  e = 5
  vrp.build(child)
  vsh.mesg$(sprintf$("selected again: e %d", e))
  vrp.field("qty", 12.5)
  vsh.mesg$(sprintf$("long field: e %d", e))
  vrp.field("LABEL", 12.5)
  vrp.field("price", "3.25")
  vrp.field("no.such", 1)
  vsh.mesg$(sprintf$("unknown field: e %d, own qty %d", e, qty))
  send.bucket(child, "go")
  text = wait(who, 0)
  vrp.field("qty", 3)
  vsh.mesg$(sprintf$("after its end: e %d", e))
  vrp.build(99999)
  vsh.mesg$(sprintf$("unknown process: e %d", e))
  e = 0
  vrp.field("qty", 3)
  vsh.mesg$(sprintf$("no process selected: e %d", e))
  exit()
}
)", {"-l"});
    EXPECT_EQ(messages,
              "nothing selected: e 2\n"
              "selected: e 0\n"
              "selected again: e 5\n"
              "long field: e 0\n"
              "unknown field: e 2, own qty 0\n"
              // A double becomes text by the VM's assignment rule (six decimals, cut to the size).
              "report: qty 12 label '12.50000' price 3.250000\n"
              "after its end: e 2\n"
              "unknown process: e 2\n"
              "no process selected: e 2\n");
}

// ------------------------------------------------------------- enumeration texts

TEST_F(BuiltinPrograms, EnumerationAndSetTextsFromTheDomainDumps)
{
    v.root.write("obj/dtc.pd/dtc.pd",
                 "D\n:NAME:tcstat\n:TYPE:e2\n:BEGN:2\n"
                 " 001~open~Open\n"
                 " 002~shut~Shut\n"
                 "D\n:NAME:tcflag\n:TYPE:p2\n:BEGN:3\n"
                 " 001~a~A\n"
                 " 002~b~B\n"
                 " 003~c~C\n"
                 "D\n:NAME:tcnumb\n:TYPE:i\n");
    std::string log;
    std::string messages = run("enumtext", R"(
function main()
{
  vsh.mesg$(sprintf$("enum '%s' '%s'", enum.descr$("tcstat", 2, "2"), enum.descr$("tcstat  ", 1, "2")))
  vsh.mesg$(sprintf$("set '%s' '%s'", enum.descr$("tcflag", 5, "2"), enum.descr$("tcflag", 7, "2")))
  vsh.mesg$(sprintf$("zero '%s'", enum.descr$("tcstat", 0, "2")))
  vsh.mesg$("missing next")
  vsh.mesg$(sprintf$("missing '%s'", enum.descr$("tcstat", 9, "2")))
  vsh.mesg$(sprintf$("silenced '%s' '%s' '%s'", enum.descr$("tcflag", 8, "2", 1), enum.descr$("tcnumb", 1, "2", 1), enum.descr$("nosuch", 1, "2", 1)))
  vsh.mesg$("unknown next")
  vsh.mesg$(sprintf$("unknown '%s'", enum.descr$("nosuch", 1)))
  exit()
}
)", {}, &log);
    EXPECT_EQ(messages,
              "enum 'Shut' 'Open'\n"
              "set 'A/C' 'A/B/C'\n"
              "zero ''\n"
              "missing next\n"
              "missing ''\n"
              "silenced '' '' ''\n"
              "unknown next\n"
              "unknown ''\n");
    // The two unsilenced failures are shown with the domain's name, no other.
    EXPECT_NE(log.find("ask_enum domain 'tcstat' is wrong"), std::string::npos) << log;
    EXPECT_NE(log.find("ask_enum domain 'nosuch' is wrong"), std::string::npos) << log;
    EXPECT_EQ(log.find("ask_enum domain 'tcflag' is wrong"), std::string::npos) << log;
    EXPECT_EQ(log.find("ask_enum domain 'tcnumb' is wrong"), std::string::npos) << log;
}

// ------------------------------------------------------------- host facts

TEST_F(BuiltinPrograms, HostFactsAgreeWithTheSystemsTools)
{
    setenv("H36_PROBE", "probe value", 1);
    unsetenv("VSE_HOSTNAME");
    std::string messages = run("hostfact", R"(
string t(1100)
long n
function main()
{
  vsh.mesg$(hostname$())
  vsh.mesg$(getcwd())
  vsh.mesg$(getenv$("H36_PROBE"))
  vsh.mesg$(sprintf$("[%s]", getenv$("H36_NO_SUCH_VARIABLE")))
  vsh.mesg$(sprintf$("%d %d %d %d", user.exists("root"), user.exists("h36nosuchuser"), group.exists("root"), group.exists("h36nosuchgroup")))
  vsh.mesg$(sprintf$("%d", is.administrator()))
  vsh.mesg$(vse.dir$())
  vsh.mesg$(vse.release$())
  vsh.mesg$(sprintf$("%d %d", ostype(), vshell.pid() = vshell.pid()))
  vsh.mesg$(sprintf$("%d %d %d", fsum(""), fsum("a"), fsum("ab")))
  n = set.debug.cpu.opts(-1)
  vsh.mesg$(sprintf$("%d %d", n, bit.and(get.debug.cpu.opts(), 16384)))
  n = set.debug.cpu.opts(n)
  vsh.mesg$(sprintf$("%d %d", cpu.is.debug(), get.compnr()))
  t = creat.tmp.file$()
  vsh.mesg$(t)
  t = creat.tmp.file$("/h36/no/such/dir")
  vsh.mesg$(sprintf$("[%s] %d", t, e))
  t = creat.tmp.file$(string.set$("d", 1030))
  vsh.mesg$(sprintf$("[%s] %d", t, e))
  vsh.mesg$(sprintf$("%s|%s|", get.resource$("max_s_stack"), get.resource$("h36_no_such_resource")))
  vsh.mesg$(sprintf$("%d|%s|%s|%s", ttyname(), ttyname$(), vse.tmp.dir$(), vse.portset$()))
  exit()
}
)");
    std::vector<std::string> m = lines(messages);
    ASSERT_EQ(m.size(), 17u) << messages;
    EXPECT_EQ(m[0], tool("hostname"));
    EXPECT_EQ(m[1], v.root.path("src"));
    EXPECT_EQ(m[1], tool("cd '" + v.root.path("src") + "' && pwd -P"));
    EXPECT_EQ(m[2], "probe value");
    EXPECT_EQ(m[3], "[]");
    bool root_group = !tool("getent group root").empty();
    EXPECT_EQ(m[4], std::string(tool("getent passwd root").empty() ? "0" : "1") + " 0 " + (root_group ? "1" : "0") + " 0");
    EXPECT_EQ(m[5], tool("id -u") == "0" ? "1" : "0");
    EXPECT_EQ(m[6], v.root.root());
    EXPECT_EQ(m[7], get_release());
    EXPECT_EQ(m[8], "3 1");
    EXPECT_EQ(m[9], "0 24929 9667");   // "ab": s = 0xc3, t = 0x61 + 0xc3 = 292, 292 mod 255 = 37
    // The debugger bit is not the program's to set.
    EXPECT_EQ(m[10].substr(m[10].find(' ')), " 0");
    EXPECT_EQ(m[11], "0 0");
    // A new file named tmp and nine digits in the current directory, for its owner only.
    ASSERT_EQ(m[12].size(), 12u) << m[12];
    EXPECT_EQ(m[12].substr(0, 3), "tmp");
    struct stat st {};
    ASSERT_EQ(::stat(v.root.path("src/" + m[12]).c_str(), &st), 0) << m[12];
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(m[13], "[] " + std::to_string(ENOENT));
    EXPECT_EQ(m[14], "[] " + std::to_string(ENAMETOOLONG));
    EXPECT_EQ(m[15], "4000||");   // the VM's resource table, nothing for an unknown name
    EXPECT_EQ(m[16], "0||" + v.root.path("tmp") + "|" + get_version(0));
    unsetenv("H36_PROBE");
}

TEST_F(BuiltinPrograms, HostNameSettingComesFirst)
{
    v.root.write("lib/defaults/vshell", "hostname: h36-resource\n");
    setenv("VSE_HOSTNAME", "h36-configured", 1);
    const char *program = "function main()\n{\n  vsh.mesg$(hostname$())\n  exit()\n}\n";
    std::string messages = run("hostset", program);
    unsetenv("VSE_HOSTNAME");
    EXPECT_EQ(messages, "h36-configured\n");
    EXPECT_EQ(run("hostset", program), "h36-resource\n");
}

// ------------------------------------------------------------- files

TEST_F(BuiltinPrograms, FileBuiltinsAgreeWithStatReadlinkAndCmp)
{
    // Components are searched in two directories: the fixture's objects are
    // in the first; the table is in place before the area is made.
    owned.reset();
    owned = std::make_unique<vic_test::VicRoot>(false);
    vic_test::VicRoot &v = *owned;
    const std::string r = v.root.root();
    const std::string fd = "lib/fd" VSE_RELEASE ".b61";
    std::string table = v.root.read(fd);
    const std::string objects = "*:" + v.root.path("obj") + "\n";
    ASSERT_NE(table.find(objects), std::string::npos) << table;
    table.replace(table.find(objects), objects.size(), "*:" + v.root.path("obj") + ":" + r + "/f2\n");
    v.root.write(fd, table);
    make_area(v);
    v.root.write("f2/smyfrm2/sfrm2", "form");
    std::string log;
    v.root.write("files/a.txt", std::string(10000, 'x') + "end\n");
    mkdir(v.root.path("files/sub").c_str(), 0755);
    std::string messages = run("tfileops", R"(
string p(1100), t(300)
long r, s1, s2, s3, s4, s5, s6, s7, s8, s9, s10, n
double big

function main()
{
  r = pathname("smyfrm", "S", p)
  vsh.mesg$(sprintf$("found %d %s", r, p))
  n = set.debug.cpu.opts(1024)
  r = pathname("snofrm", "S", p)
  n = set.debug.cpu.opts(n)
  vsh.mesg$(sprintf$("missing %d %s", r, p))
  r = pathname("smyfrm", "X", p)
  vsh.mesg$(sprintf$("kind %d %s", r, p))
  r = stat.info(sprintf$("%s/files/a.txt", vse.dir$()), s1, s2, s3, s4, s5, s6, s7, s8, s9, s10)
  vsh.mesg$(sprintf$("stat %d: %d %d %d %d %d %d %d %d %d %d", r, s1, s2, s3, s4, s5, s6, s7, s8, s9, s10))
  s1 = -1
  s2 = -1
  r = stat.info(sprintf$("%s/files/a.txt", vse.dir$()), s1)
  vsh.mesg$(sprintf$("size only %d: %d %d", r, s1, s2))
  r = stat.info(sprintf$("%s/files/none", vse.dir$()), s1, s2)
  vsh.mesg$(sprintf$("no file %d: %d %d", r, s1, s2))
  r = file.stat(sprintf$("%s/files/a.txt", vse.dir$()), big, s8)
  vsh.mesg$(sprintf$("file.stat %d: %s %d", r, big, s8))
  e = 5
  r = file.cp(sprintf$("%s/files/none", vse.dir$()), sprintf$("%s/files/b.txt", vse.dir$()))
  vsh.mesg$(sprintf$("cp missing %d %d", r, e))
  r = file.cp(sprintf$("%s/files/a.txt", vse.dir$()), sprintf$("%s/files/b.txt", vse.dir$()))
  vsh.mesg$(sprintf$("cp %d %d", r, e))
  r = file.mv(sprintf$("%s/files/b.txt", vse.dir$()), sprintf$("%s/files/c.txt", vse.dir$()))
  vsh.mesg$(sprintf$("mv %d", r))
  r = file.cp(sprintf$("%s/files/c.txt", vse.dir$()), sprintf$("%s/files/d.txt", vse.dir$()))
  r = file.rm(sprintf$("%s/files/d.txt", vse.dir$()))
  vsh.mesg$(sprintf$("rm %d", r))
  e = 0
  r = file.rm(sprintf$("%s/files/d.txt", vse.dir$()))
  vsh.mesg$(sprintf$("rm again %d %d", r <> 0, e))
  r = mkdir(sprintf$("%s/files/newdir", vse.dir$()))
  vsh.mesg$(sprintf$("mkdir %d", r))
  r = mkdir(sprintf$("%s/files/newdir", vse.dir$()))
  vsh.mesg$(sprintf$("mkdir again %d %d", r <> 0, e))
  r = rmdir(sprintf$("%s/files/sub", vse.dir$()))
  vsh.mesg$(sprintf$("rmdir %d", r))
  r = symlink("c.txt", sprintf$("%s/files/link", vse.dir$()))
  vsh.mesg$(sprintf$("symlink %d", r))
  e = 0
  r = symlink("c.txt", sprintf$("%s/files/link", vse.dir$()))
  vsh.mesg$(sprintf$("symlink again %d %d", r, e))
  r = file.chmod(sprintf$("%s/files/c.txt", vse.dir$()), 416)
  vsh.mesg$(sprintf$("chmod %d", r))
  r = file.chown(sprintf$("%s/files/c.txt", vse.dir$()), "nobody    ", "nogroup   ")
  vsh.mesg$(sprintf$("chown %d", r))
  e = 0
  r = disk.info(sprintf$("%s/files", vse.dir$()), n, t, s1)
  vsh.mesg$(sprintf$("disk.info fails %d %d", r <> 0, e <> 0))
  p = string.set$("x", 1030)
  e = 0
  r = file.rm(p)
  vsh.mesg$(sprintf$("long path %d %d", r, e))
  exit()
}
)", {}, &log);
    std::vector<std::string> m = lines(messages);
    ASSERT_EQ(m.size(), 21u) << messages;
    // Forms carry the user's language character.
    EXPECT_EQ(m[0], "found 0 " + r + "/f2/smyfrm2/sfrm2");
    EXPECT_EQ(m[1], "missing " + std::to_string(ENOENT) + " " + r + "/obj/snofrm2/sfrm2");
    EXPECT_EQ(m[2], "kind -1 smyfrm");
    // With the path-resolution trace on, every candidate tried is shown.
    for (const std::string &dir : {v.root.path("obj"), r + "/f2"})
        EXPECT_NE(log.find("fil_pathname(F_FORM:snofrm:" + dir + "/snofrm2/sfrm2), not found errno " +
                           std::to_string(ENOENT)),
                  std::string::npos)
            << log;
    std::string a = v.root.path("files/a.txt");
    // stat(1): size, raw mode (hex), inode, device, uid, gid, links, ctime, mtime, atime.
    std::istringstream st(tool("stat -c '%s %f %i %d %u %g %h %Z %Y %X' '" + a + "'"));
    std::string size, mode_hex, rest;
    st >> size >> mode_hex;
    std::getline(st, rest);
    long mode = std::strtol(mode_hex.c_str(), nullptr, 16);
    // The access time is the last field: the program reads the file again
    // after its stat (the copy), which may move it on by a second before
    // stat(1) looks; it can only have grown.
    std::string want = "stat 0: " + size + " " + std::to_string(mode) + rest;
    size_t got_cut = m[3].rfind(' '), want_cut = want.rfind(' ');
    EXPECT_EQ(m[3].substr(0, got_cut), want.substr(0, want_cut));
    EXPECT_LE(std::atol(m[3].c_str() + got_cut + 1), std::atol(want.c_str() + want_cut + 1)) << m[3] << " / " << want;
    EXPECT_EQ(m[4], "size only 0: 10004 -1");
    EXPECT_EQ(m[5], "no file " + std::to_string(ENOENT) + ": 10004 -1");
    EXPECT_EQ(m[6].substr(0, 25), "file.stat 0: 10004.000000");
    EXPECT_EQ(m[7], "cp missing -1 " + std::to_string(ENOENT));
    EXPECT_EQ(m[8], "cp 1 0");
    EXPECT_EQ(m[9], "mv 0");
    EXPECT_EQ(vse_test::run_program("/usr/bin/cmp", {a, v.root.path("files/c.txt")}).status, 0);
    EXPECT_FALSE(std::ifstream(v.root.path("files/b.txt")).good());
    EXPECT_EQ(m[10], "rm 0");
    EXPECT_EQ(m[11], "rm again 1 " + std::to_string(ENOENT));
    EXPECT_EQ(m[12], "mkdir 0");
    EXPECT_EQ(m[13], "mkdir again 1 " + std::to_string(EEXIST));
    EXPECT_EQ(tool("stat -c %F '" + v.root.path("files/newdir") + "'"), "directory");
    EXPECT_EQ(m[14], "rmdir 0");
    EXPECT_EQ(tool("ls -d '" + v.root.path("files/sub") + "' 2>/dev/null"), "");
    EXPECT_EQ(m[15], "symlink 0");
    EXPECT_EQ(tool("readlink '" + v.root.path("files/link") + "'"), "c.txt");
    EXPECT_EQ(m[16], "symlink again -1 " + std::to_string(EEXIST));
    EXPECT_EQ(m[17], "chmod 0");
    EXPECT_EQ(tool("stat -c %a '" + v.root.path("files/c.txt") + "'"), "640");
    if (geteuid() == 0 && !tool("getent passwd nobody").empty() && !tool("getent group nogroup").empty()) {
        EXPECT_EQ(m[18], "chown 0");
        EXPECT_EQ(tool("stat -c %U:%G '" + v.root.path("files/c.txt") + "'"), "nobody:nogroup");
    }
    EXPECT_EQ(m[19], "disk.info fails 1 1");
    EXPECT_EQ(m[20], "long path -1 " + std::to_string(ENAMETOOLONG));
}

// ------------------------------------------------------------- post box

// Texts of random lengths (0 to past the 16384-byte limit, seeded) through
// the post box of a process that echoes them: one at a time, so that the
// echo waits in receive.bucket$ for each, and in bursts that queue in its
// box while it does not wait. Every text must come back whole up to 16384
// bytes, in the order it was sent, from the echo, whatever lengths came
// before it.
TEST_F(BuiltinPrograms, PostBoxTextsOfRandomLengthsComeBackInOrder)
{
    const unsigned seed = 20261229;
    std::mt19937 random(seed);
    std::vector<int> lengths, bursts;
    for (int k = 0; k < 40; ++k) {
        int pick = int(random() % 10);
        lengths.push_back(pick == 0 ? 0 : pick == 1 ? int(16384 + random() % 600) : pick < 5 ? int(1 + random() % 8)
                                                                                               : int(random() % 17000));
    }
    for (size_t k = 0; k < lengths.size();) {
        int n = 1 + int(random() % 4);
        if (k + size_t(n) > lengths.size()) n = int(lengths.size() - k);
        bursts.push_back(n);
        k += size_t(n);
    }
    std::ostringstream src;
    src << "long who, echo, n, k, b, i, j, s, lens(" << lengths.size() << "), burst(" << bursts.size() << ")\n"
        << "string text(17000), fill(17100), alpha(26)\n"
        << "function main()\n{\n"
        << "  if argv$(1) = \"echo\" then\n    while 1\n      text = receive.bucket$(who)\n"
        << "      send.bucket(who, text)\n    endwhile\n  endif\n";
    for (size_t k = 0; k < lengths.size(); ++k) src << "  lens(" << k + 1 << ") = " << lengths[k] << "\n";
    for (size_t k = 0; k < bursts.size(); ++k) src << "  burst(" << k + 1 << ") = " << bursts[k] << "\n";
    // fill: the alphabet over and over; text k is fill from letter k mod 26 on.
    src << "  alpha = \"abcdefghijklmnopqrstuvwxyz\"\n"
        << "  i = 1\n  while i <= 17100\n    j = (i - 1) - ((i - 1) / 26) * 26 + 1\n"
        << "    fill(i; 1) = alpha(j; 1)\n    i = i + 1\n  endwhile\n"
        << "  echo = activate(\"randbox\", \"echo\")\n  n = 0\n  b = 1\n"
        << "  while b <= " << bursts.size() << "\n"
        << "    k = 1\n    while k <= burst(b)\n"
        << "      s = (n + k) - ((n + k) / 26) * 26 + 1\n"
        << "      if lens(n + k) = 0 then\n        send.bucket(echo, \"\")\n"
        << "      else\n        send.bucket(echo, fill(s; lens(n + k)))\n      endif\n"
        << "      k = k + 1\n    endwhile\n"
        << "    k = 1\n    while k <= burst(b)\n      text = receive.bucket$(who)\n"
        << "      s = (n + k) - ((n + k) / 26) * 26 + 1\n"
        << "      j = 1\n      if len(text) > 0 then\n        j = text = fill(s; len(text))\n      endif\n"
        << "      vsh.mesg$(sprintf$(\"%d %d %d %d\", n + k, who = echo, len(text), j))\n"
        << "      k = k + 1\n    endwhile\n"
        << "    n = n + burst(b)\n    b = b + 1\n  endwhile\n"
        << "  kill(echo)\n  exit()\n}\n";
    std::string messages = run("randbox", src.str());
    std::ostringstream want;
    for (size_t k = 0; k < lengths.size(); ++k) {
        int n = std::min(lengths[k], 16384);
        // A text compares equal to the pattern's start of its length (the
        // empty text to the empty start).
        want << k + 1 << " 1 " << n << " 1\n";
    }
    EXPECT_EQ(messages, want.str()) << "seed " << seed << "\n" << src.str();
}

}  // namespace
