// The graphical built-ins as 4GL programs use them: compiled with the real
// vic, run in the real vshell against the test display server as a
// graphical peer (-type 1); the server's request log and the VM's messages
// are compared with what the built-ins must send and give.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <chrono>
#include <functional>
#include <fstream>
#include <sstream>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "tests/programs/vic_fixture.h"
#include "tests/support/display_server.h"

namespace {

using Clock = std::chrono::steady_clock;

using Server = vse_test::DisplayServer;

// What one run leaves behind. A status of -1 means that the program did not compile and nothing
// was started. Here shown is filtered from err, so a failing comparison prints err to give the
// full picture.
struct GfxRun {
    int status = -1;
    std::string shown;   // the texts of the VM's message lines, one per line
    std::string err;
    std::string log;     // the server's request log
};

// Compiles `program`, runs it against ds_testserver -type 1 with the
// further server options and returns what happened.
GfxRun run_graphical(const std::string &program, std::vector<std::string> server_args = {},
                  const std::string &script = "",
                  const std::function<void(vic_test::VicRoot &)> &before = nullptr,
                  const std::function<void(vic_test::VicRoot &)> &after = nullptr)
{
    GfxRun out;
    vic_test::VicRoot v;
    v.source("g.4gl", program);
    // Runs before the compiler and the server, when the source directory is already there, so a
    // test can put input files beside the program.
    if (before) before(v);
    auto c = v.vic({"-o", "g", "g.4gl"});
    EXPECT_EQ(c.status, 0) << c.err << c.out;
    // The failure is already recorded above; returning here avoids starting a server that no
    // client would reach.
    if (c.status != 0) return out;
    std::vector<std::string> args = {"-manual", "-type", "1", "-log", v.root.path("server.log")};
    if (!script.empty()) {
        v.root.write("server.script", script);
        args.push_back("-script");
        args.push_back(v.root.path("server.script"));
    }
    // An argument of the form FILE:name:content becomes a file in the test root, and its path is
    // passed in its place. Only the first colon after the name splits, so the content may hold
    // colons: in "FILE:classes:class 4 ..." that colon is at 12, the name is the 7 characters from
    // 5, and the rest is written out.
    for (std::string &a : server_args) {
        if (a.rfind("FILE:", 0) == 0) {
            size_t colon = a.find(':', 5);
            std::string name = a.substr(5, colon - 5);
            v.root.write(name, a.substr(colon + 1));
            a = v.root.path(name);
        }
        args.push_back(a);
    }
    Server server(args, v.root.path("server.out"));
    // The vshell needs both pipes of the display connection, so it starts only once they exist.
    // The wait ends after 500 rounds of 10 ms, about five seconds; then the run goes on regardless
    // and its own checks fail.
    for (int i = 0; i < 500 && !(v.root.exists("tmp/va.to.vshell") && v.root.exists("tmp/vshell.to.va")); i++)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // The shell changes to the source directory, drops that argument and replaces itself with
    // vshell, so the status that comes back is vshell's own. The lone "sh" fills $0, which makes
    // the directory $1.
    auto r = vse_test::run_program("/bin/sh",
                                   {"-c", "cd \"$1\" && shift && exec \"$@\"", "sh", v.root.path("src"),
                                    vse_test::bin_dir() + "/vshell", "-va", "-install", "g"},
                                   "", {}, 60);
    out.status = r.status;
    out.err = r.err;
    // The server must have ended before its log is read, or the last requests could be missing.
    EXPECT_EQ(server.wait(), 0) << v.root.read("server.out");
    out.log = v.root.read("server.log");
    // Runs while the test root still exists, so files the program wrote can be examined. It comes
    // after both processes have ended.
    if (after) after(v);
    // Matches a message line by its prefix: a capital letter, seven digits, two fields, and five
    // digits in parentheses. A line such as "I:0000001:a:b:(00001):12" gives "12". Other lines are
    // left out of shown.
    static const std::regex line(R"(^[A-Z]:\d{7}:[^:]*:[^:]*:\(\d{5}\):(.*)$)");
    size_t start = 0;
    while (start < r.err.size()) {
        size_t end = r.err.find('\n', start);
        // A last line without a newline still counts as a line.
        if (end == std::string::npos) end = r.err.size();
        std::smatch m;
        std::string one = r.err.substr(start, end - start);
        if (std::regex_match(one, m, line)) out.shown += m[1].str() + "\n";
        start = end + 1;
    }
    return out;
}

// A recorded request log; with VSE_UPDATE_GOLDEN set the actual one is
// recorded instead (and then compared with itself).
std::string golden(const std::string &name, const std::string *actual = nullptr)
{
    // The golden files are found beside this source by the path the compiler was given, so the
    // source tree must still be reachable there when the test runs.
    std::string dir = __FILE__;
    dir = dir.substr(0, dir.rfind('/'));
    // The temporary stream closes at the end of the statement, so the new content is on disk
    // before it is read back below. A caller that passes no actual text never rewrites its file,
    // even with the variable set.
    if (actual && std::getenv("VSE_UPDATE_GOLDEN")) std::ofstream(dir + "/golden/" + name) << *actual;
    // A missing file reads as an empty string, and the caller's comparison then fails and shows
    // the actual log.
    std::ifstream in(dir + "/golden/" + name);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The requests of the program's own objects: from its first CreateObject
// to the end of the process.
std::string object_requests(const std::string &log)
{
    // 12 is the number the first create.object of these programs returns; requests before it come
    // from the start of the vshell and are no concern of the golden files.
    size_t from = log.find("** Request CreateObject received for process 1,object 12");
    size_t to = log.find("** Request DestroyProcess received for process 1");
    // Without both marks in order the whole log is returned, so the comparison fails with
    // everything in view and not with an empty text.
    if (from == std::string::npos || to == std::string::npos || to < from) return log;
    return log.substr(from, to - from);
}

// Attributes are given as an id and a value; a block or an array takes a count as well, as in 33,
// "abcdef", 100 or 47, la, 2. add.ref.arg stores a reference to n, so the 9 assigned afterwards is
// what print.arglist shows, and a later get.object through the list writes 44 into n. The pairs
// with a wrong type or a negative count are there on purpose, to see that they are dropped.
const char kObjects[] = R"(
long l, o, o2, o3, rc, n, n2, blen, cnt, la(4), lb(4), pa(3, 2)
string s(40), t31(31), t40(40), bl(10)
function main()
{
  o = create.object(22, 0)
  vsh.mesg$(o)
  la(1) = 5
  la(2) = -6
  la(3) = 7
  pa(1, 1) = 1
  pa(1, 2) = 2
  pa(2, 1) = 3
  pa(2, 2) = 4
  pa(3, 1) = 70000
  pa(3, 2) = -1
  t31 = "1234567890123456789012345678901"
  t40 = "1234567890123456789012345678901234567890"
  l = create.arglist()
  vsh.mesg$(l)
  rc = add.arg(l, 14, t31)
  rc = add.arg(l, 3, 7)
  rc = add.ref.arg(l, 4, n)
  rc = add.arg(l, 15, t40)
  vsh.mesg$(rc)
  n = 9
  rc = print.arglist(l)
  o2 = create.object(28, o, 11, "a", 14, "b", 15, "c", 22, "d", 62, "e", 105, "f", 154, "g", 187, "h", 188, "i", 189, "j", 197, "k")
  o3 = create.object(32, o, 68, l, 33, "abcdef", 100, 47, la, 2, 40, pa, 9, 3, "text", 11, 5, 11, "s", 3)
  change.object(o3, 5, 21, 33, "zz", -5, 47, la, -1)
  rc = get.object(o3, 5, n2, 11, s, 33, bl, blen, 47, lb, cnt)
  vsh.mesg$(rc)
  vsh.mesg$(n2)
  vsh.mesg$(s)
  vsh.mesg$(bl)
  vsh.mesg$(blen)
  vsh.mesg$(lb(2))
  vsh.mesg$(cnt)
  n2 = 77
  rc = get.object(o3, 11, n2)
  vsh.mesg$(rc)
  vsh.mesg$(n2)
  change.object(o3, 14, "new name", 4, 44)
  rc = get.object(o3, 68, l)
  vsh.mesg$(n)
  rc = print.arglist(l)
  rc = get.object(o3, 5, n2)
  vsh.mesg$(rc)
  vsh.mesg$(n2)
  rc = delete.arg(l, 3)
  vsh.mesg$(rc)
  rc = delete.arg(l, 3)
  vsh.mesg$(rc)
  rc = destroy.arglist(l)
  vsh.mesg$(rc)
  rc = destroy.arglist(999)
  vsh.mesg$(rc)
  destroy.object(o3)
}
)";

// Checks both directions: what the program receives, through its messages, and what it sends,
// through the server's log. Setting n2 to 77 before a call that must not store anything makes an
// unwanted write visible.
TEST(GfxObjects, ListsAndAttributeArgumentsBecomeOneRequestAndRepliesComeBack)
{
    // The third GetObject is answered with an error.
    GfxRun r = run_graphical(kObjects, {}, "after 4 GetObject replyerror\n");
    EXPECT_EQ(r.status, 0) << r.err;
    // The first three lines are the object's number, the list's number and the result of the last
    // add.arg. At the end, delete.arg gives 1 and then 0 for an item already gone, while
    // destroy.arglist gives 1 for the unknown list 999 as well.
    EXPECT_EQ(r.shown,
              "12\n"
              "1\n"
              "1\n"
              // print.arglist: items in the list's bucket order.
              "Type: 3\nLong: 7\n---------------\n"
              "Ref to symbol:\nType: 4\nLong: 9\n---------------\n"
              "Type: 14\nString: 1234567890123456789012345678901\n---------------\n"
              "Type: 15\nString: 1234567890123456789012345678901234567890\n---------------\n"
              "---------------\n"
              // get.object: the values, the block's bytes, two array elements.
              "1\n21\ns\nabcdef\n6\n-6\n2\n"
              // A long variable for a text attribute is left alone.
              "1\n77\n"
              // The list refreshed: the reference written through, the
              // by-value text cut to its 32 bytes.
              "44\n"
              "Type: 3\nLong: 7\n---------------\n"
              "Ref to symbol:\nType: 4\nLong: 44\n---------------\n"
              "Type: 14\nString: new name\n---------------\n"
              "Type: 15\nString: 1234567890123456789012345678901234567890\n---------------\n"
              "---------------\n"
              // The error reply leaves the variable.
              "0\n77\n"
              "1\n0\n1\n1\n")
        << r.err;
    // The two-argument create; ten of eleven texts; the list's items, the
    // block clipped to the string, two of four longs, three points of the
    // nine asked; a text for DsNx, a long for DsNstring, negative block and
    // array counts and a trailing id alone send nothing.
    EXPECT_EQ(object_requests(r.log), golden("gfx_objects.log")) << r.log;
}

// The XmaReply requests of a log, in order.
std::string xma_replies(const std::string &log)
{
    std::string out;
    size_t at = 0;
    // Each block runs from its own header to the next "** ". The search for the end begins three
    // characters on, past the block's own marker, which it would otherwise find at once and so
    // never advance.
    while ((at = log.find("** Request XmaReply", at)) != std::string::npos) {
        size_t end = log.find("** ", at + 3);
        if (end == std::string::npos) end = log.size();
        out += log.substr(at, end - at);
        at = end;
    }
    return out;
}

// All six events are set off by the first GetObject. The second get.object makes a further
// exchange with the server before the program ends, and its value 5 shows that ordinary replies
// still arrive among the events.
TEST(GfxXma, WithoutABridgeEveryRequestGetsItsErrorReply)
{
    // Invoke (no mode), OpenConnection, BindToObjectRef, CloseConnection,
    // then 7 and -1, which are dropped.
    const std::string script =
        "after 1 GetObject xevent DsNxmaRequestEvent 1 12 DsNcontext 9 DsNstring \"Run\"\n"
        "after 1 GetObject xevent DsNxmaRequestEvent 1 12 DsNmode 0 DsNcontext 9\n"
        "after 1 GetObject xevent DsNxmaRequestEvent 1 12 DsNmode 3 DsNdata \"ref\"\n"
        "after 1 GetObject xevent DsNxmaRequestEvent 1 12 DsNmode 6 DsNcontext 2\n"
        "after 1 GetObject xevent DsNxmaRequestEvent 1 12 DsNmode 7\n"
        "after 1 GetObject xevent DsNxmaRequestEvent 1 12 DsNmode -1\n";
    GfxRun r = run_graphical(R"(
long o, rc, n
function main()
{
  o = create.object(22, 0, 3, 5)
  rc = get.object(o, 3, n)
  rc = get.object(o, 3, n)
  vsh.mesg$(n)
  vsh.mesg$(get.class.name$())
}
)", {}, script);
    EXPECT_EQ(r.status, 0) << r.err;
    // No -progid is given to this server, so the class name is the default one; the class test
    // passes its own and gets that back.
    EXPECT_EQ(r.shown, "5\nVorn.Application\n");
    EXPECT_EQ(xma_replies(r.log), golden("gfx_xma.log")) << r.log;
}

// Masks choose which array elements are used. A mask of 3 takes elements 1 and 2 of gv, so the 9
// in the third is not sent and comes back as 0. A mask of 11, binary 1011, takes elements 1, 2 and
// 4 of fv. The argument after the context places a new part in the stacking order: -1 puts it on
// top, 0 at the bottom, and 7, which names no part here, also ends on top. The final call must
// stop the process, so nothing may follow it but the marker message.
const char kParts[] = R"(
long w, gc, f, p1, p2, p3, p4, p5, rc, n, a, b, c, d, mask, i
long gv(11), g3(3), fv(9), fo(9), pts(3, 2), back(4, 2), three(4, 3), big(513, 2), parts(4), states(2)
string fname(10)
function main()
{
  w = create.object(17, 0)
  gv(1) = 3
  gv(2) = 255
  gv(3) = 9
  gc = create.gc(w, 3, gv)
  rc = get.gc(gc, mask, g3)
  vsh.mesg$(rc)
  vsh.mesg$(mask)
  vsh.mesg$(g3(2))
  vsh.mesg$(g3(3))
  fv(1) = 99
  fv(2) = 700
  fv(4) = 12
  f = load.font(w, 11, fv, fo)
  vsh.mesg$(f)
  vsh.mesg$(fo(1))
  vsh.mesg$(fo(2))
  vsh.mesg$(fo(4))
  rc = text.extends(0, f, "abc", a, b)
  vsh.mesg$(a)
  vsh.mesg$(b)
  pts(1, 1) = 1
  pts(1, 2) = 2
  pts(2, 1) = 70000
  pts(2, 2) = 4
  pts(3, 1) = -5
  pts(3, 2) = 6
  p1 = create.polyline(w, gc, -1, 3, pts)
  p2 = create.rectangle(w, gc, 0, 10, 10, 20, 20)
  p3 = create.gtext(w, gc, 7, 5, 5, "hi")
  vsh.mesg$(p1)
  vsh.mesg$(p3)
  rc = get.polyline(w, p1, n, back)
  vsh.mesg$(n)
  vsh.mesg$(back(2, 1))
  vsh.mesg$(back(3, 1))
  rc = get.rectangle(w, p2, a, b, c, d)
  vsh.mesg$(c)
  vsh.mesg$(first.gpart(w))
  vsh.mesg$(next.gpart(w, p2))
  vsh.mesg$(last.gpart(w))
  vsh.mesg$(which.gpart(w, 15, 15))
  vsh.mesg$(which.gpart(w, 500, 500))
  rc = which.gparts(w, 0, 0, 100, 100, n, parts, states)
  vsh.mesg$(n)
  vsh.mesg$(parts(2))
  vsh.mesg$(states(2))
  shift.gpart(w, p3, 0)
  vsh.mesg$(first.gpart(w))
  resize.gpart.box(w, p2, 3, 4, 99)
  move.gpart(w, p2, 1, 2)
  rc = get.gtext.label(w, p3, fname)
  vsh.mesg$(fname)
  n = 5
  fname = "same"
  vsh.mesg$(get.typeface(1, 2, fname, n))
  vsh.mesg$(fname)
  vsh.mesg$(n)
  vsh.mesg$(list.fonts(1, 2, 3, n))
  vsh.mesg$(n)
  destroy.gpart(w, p3)
  for i = 1 to 513
    big(i, 1) = i
    big(i, 2) = -i
  endfor
  p4 = create.polygon(w, gc, -1, 512, big)
  p5 = create.polygon(w, gc, p4, 513, big)
  vsh.mesg$(p5)
  p1 = create.line(w, gc, -1, 1, 2, 3, 4)
  p2 = create.arc(w, gc, -1, 10, 20, 30, 40, 90, 180)
  p3 = create.pie(w, gc, p2, 5, 6, 7, 8, 45, 0)
  p4 = create.image(w, -1, 50, 60, 77)
  parts(1) = p1
  parts(2) = p2
  p5 = create.composite(w, 0, 2, parts)
  change.line(w, p1, 70000, -2, 3, 4)
  rc = get.line(w, p1, a, b, c, d)
  vsh.mesg$(a)
  vsh.mesg$(b)
  change.arc(w, p2, 11, 21, 31, 41, 91, 181)
  rc = get.arc(w, p2, a, b, c, d, n, i)
  vsh.mesg$(n)
  vsh.mesg$(i)
  rc = get.pie(w, p3, a, b, c, d, n, i)
  vsh.mesg$(n)
  rc = get.image(w, p4, a, b, c, d)
  vsh.mesg$(b)
  parts(1) = 0
  parts(2) = 0
  rc = get.composite(w, p5, n, parts)
  vsh.mesg$(n)
  vsh.mesg$(parts(2))
  rc = get.gpart(w, p2, n, a, b)
  vsh.mesg$(n)
  vsh.mesg$(a)
  change.gpart.gc(w, p2, gc)
  get.gpart.gc(w, p2, gc)
  change.gpart.attr(w, p2, 3)
  rc = get.gpart.attr(w, p2, n)
  vsh.mesg$(n)
  move.gpart.box(w, p2, 7, 8)
  rc = get.gpart.box(w, p2, a, b, c, d)
  vsh.mesg$(b)
  p3 = create.gtext(w, gc, -1, 1, 1, "abc")
  change.gtext(w, p3, 2, 3, "defg")
  change.gtext.label(w, p3, "label")
  rc = get.gtext(w, p3, a, b, c, d)
  vsh.mesg$(c)
  change.gc(gc, 4, gv)
  rc = query.font(0, f, fo)
  vsh.mesg$(fo(2))
  destroy.composite(w, p5)
  free.font(0, f)
  destroy.gc(gc)
  rc = get.polyline(w, p1, n, three)
  vsh.mesg$("not reached")
}
)";

// The program's requests, a long point list shown by its count.
std::string part_requests(const std::string &log)
{
    // Works on the cut log, so the start of the vshell does not appear in the golden file.
    std::string all = object_requests(log), out;
    size_t start = 0;
    while (start < all.size()) {
        size_t end = all.find('\n', start);
        if (end == std::string::npos) end = all.size();
        std::string line = all.substr(start, end - start);
        // Each value in a logged array is written in angle brackets, so counting "<" counts
        // values. A line with more than 20 is cut after its "=", and 1024 values become "=1024
        // values". Shorter arrays stay in full and are compared value by value.
        long values = std::count(line.begin(), line.end(), '<');
        if (values > 20) line = line.substr(0, line.find('=') + 1) + std::to_string(values) + " values";
        out += line + "\n";
        start = end + 1;
    }
    return out;
}

// The program ends in a fatal error by design, so the exit status is not checked here; the
// messages up to that error are.
TEST(GfxParts, ContextsFontsAndPartsTravelAsTheirAttributes)
{
    GfxRun r = run_graphical(kParts);
    // Coordinates are kept in 16 bits: 70000 - 65536 = 4464. Part numbers count up through the
    // process without reuse, so after the five first parts the line is 6 and the arc 7, which is
    // the composite's second member. The shown text is cut right after the fatal line, 29
    // characters with its newline, since what the VM writes after it is not under test.
    EXPECT_EQ(
              "1\n3\n255\n0\n"           // get.gc: two attributes and the mask back, the third absent
              "14\n0\n700\n12\n"         // load.font: no typeface
              "24\n16\n"                 // text extents of "abc"
              "1\n3\n"                   // part ids from 1 in the process
              "3\n4464\n-5\n"            // three points back, 70000 cut to 16 bits
              "20\n"
              "2\n1\n3\n"                // the stacking: rectangle, polyline, text
              "3\n0\n"                   // the text covers 15,15; nothing at 500,500
              "3\n1\n1\n"
              "3\n"                      // the text shifted to the bottom
              "hi\n"
              "0\nsame\n5\n"             // get.typeface stores nothing
              "-1\n0\n"
              "5\n"
              "4464\n-2\n"             // the line changed, 70000 cut to 16 bits
              "91\n181\n45\n60\n"
              "2\n7\n"                 // the composite's members
              "6\n11\n"                // the arc's sub-class and position
              "3\n8\n"
              "24\n"                    // the text as the display measured it: 8 per character
              "700\n"
              // Three columns stop the process.
              "FATAL ERROR: array too small\n",
              r.shown.substr(0, r.shown.find("FATAL ERROR: array too small\n") + 29))
        << r.err;
    // The cut above hides later messages, so the marker is searched for in the full text.
    EXPECT_EQ(r.shown.find("not reached"), std::string::npos);
    std::string requests = part_requests(r.log);
    // The actual requests are passed along, so this golden file can be recorded anew through the
    // environment variable.
    EXPECT_EQ(requests, golden("gfx_parts.log", &requests)) << r.log;
    // 512 and 513 points travel whole as 32-bit values.
    for (const char *id : {"object 4\n", "object 5\n"}) {
        // The newline in the id keeps "object 4" from matching a longer number such as 40.
        size_t at = r.log.find(std::string("** Request CreateSubObject received for process 1,") + id);
        ASSERT_NE(at, std::string::npos);
        size_t line = r.log.find("DsNpointArray", at);
        size_t end = r.log.find('\n', line);
        std::string values = r.log.substr(line, end - line);
        // Two coordinates a point: 512 points make 1024 values and 513 make 1026. Character 7 of
        // the id is its digit, which tells the two polygons apart. The shortened golden text holds
        // no single points, so the counts are checked on the raw log.
        EXPECT_EQ(std::count(values.begin(), values.end(), '<'), id[7] == '4' ? 1024 : 1026);
    }
}

// The arrays and strings are sized for their cases. at4 has 4 elements where 8 are needed, and its
// first is set to -7 to show that nothing is copied. px holds exactly the 4 by 3 = 12 pixels,
// while short has 8 bytes and must be refused. sz is set to -1 before the three refused calls and
// must still be -1 after them. The program leaves out.gif and wide.gif in its directory for
// outside tools to read.
const char kDisplays[] = R"(
long d, rc, m, f, wd, ht, w2, gw, n, h, c, sz, dd(9), at4(4), at8(8), back(256), pal(256)
string gif(4000), px(12), px2(12), out(4000), short(8)
function main()
{
  d = open.display("tty9")
  vsh.mesg$(d)
  rc = link.display(d, current.mwindow())
  vsh.mesg$(rc)
  rc = link.keyboard(d, current.mwindow())
  vsh.mesg$(rc)
  rc = unlink.keyboard(d)
  vsh.mesg$(rc)
  change.display(d)
  vsh.mesg$(current.display())
  vsh.mesg$(get.display.data(dd))
  vsh.mesg$(dd(2))
  w2 = create.mwindow("second", 2, 160)
  change.mwindow(w2)
  vsh.mesg$(current.mwindow() - w2)
  set.mwindow.title("renamed")
  set.mwindow.size(160, 300, 200)
  set.mwindow.mode(2, 4)
  gw = create.object(4, 0, 3, 1, 4, 2, 5, 30, 6, 40)
  at4(1) = -7
  vsh.mesg$(get.window.attrs(gw, at4))
  vsh.mesg$(at4(1))
  vsh.mesg$(get.window.attrs(gw, at8))
  vsh.mesg$(at8(4))
  dialog(1, "%s done", "50% of 100%")
  h = seq.open("in.gif", "r")
  n = seq.read(gif, 4000, h)
  seq.close(h)
  rc = get.pixmap.info(gif, wd, ht, c)
  vsh.mesg$(rc)
  vsh.mesg$(wd)
  vsh.mesg$(ht)
  vsh.mesg$(c)
  rc = decompress.pixmap(gif, back, px)
  vsh.mesg$(rc)
  vsh.mesg$(back(3))
  rc = compress.pixmap(back, c, px, wd, ht, out, sz)
  vsh.mesg$(rc)
  h = seq.open("out.gif", "w")
  n = seq.write(out, sz, h)
  seq.close(h)
  h = seq.open("lace.gif", "r")
  n = seq.read(gif, 4000, h)
  seq.close(h)
  rc = decompress.pixmap(gif, pal, px2)
  vsh.mesg$(rc)
  vsh.mesg$(px2 = px)
  rc = compress.pixmap(back, 300, px, wd, ht, out, sz)
  vsh.mesg$(rc)
  h = seq.open("wide.gif", "w")
  n = seq.write(out, sz, h)
  seq.close(h)
  sz = -1
  vsh.mesg$(compress.pixmap(back, c, short, 4, 3, out, sz))
  vsh.mesg$(compress.pixmap(back, c, px, 70000, 1, out, sz))
  vsh.mesg$(compress.pixmap(back, c, px, 0, 3, out, sz))
  vsh.mesg$(sz)
}
)";

// Returns what the command writes to its standard output. The exit status is dropped, so a tool
// that is absent shows only as empty output and the caller has to check for that.
std::string shell(const std::string &command)
{
    std::string out;
    FILE *p = popen(command.c_str(), "r");
    if (!p) return out;
    char chunk[4096];
    size_t n;
    while ((n = std::fread(chunk, 1, sizeof chunk, p)) > 0) out.append(chunk, n);
    pclose(p);
    return out;
}

// The three rows differ from each other, so rows put back in the wrong order after interlacing
// would change the pixels. The map's order fixes the colour numbers: blue is third, which is why
// the program expects back(3) to be 255.
const char kImage[] =
    "screen width 4\nscreen height 3\nscreen colors 4\nscreen background 0\npixel aspect byte 0\n\n"
    "screen map\n\trgb 255 000 000 is r\n\trgb 000 255 000 is g\n\trgb 000 000 255 is b\n\trgb 255 255 255 is w\nend\n\n"
    "image # 1\nimage left 0\nimage top 0\nimage bits 4 by 3\nrgbw\ngbwr\nbwrg\n";

TEST(GfxDisplays, DisplaysMainWindowsDialogsAndPixmaps)
{
    // Filled by the second callback, because the files are read while run_graphical still holds
    // the test root.
    std::string in_rgb, out_rgb, lace_rgb, giftext_in, giftext_wide;
    // The first callback makes the input images before the program runs, and the second decodes
    // the input and the program's output with outside tools, so the built-ins are not checked
    // against themselves.
    GfxRun r = run_graphical(
        kDisplays, {}, "",
        [](vic_test::VicRoot &v) {
            // The image by giflib's gifbuild, an interlaced copy by gifsicle.
            v.root.write("image.txt", kImage);
            std::string src = v.root.path("src");
            shell("gifbuild " + v.root.path("image.txt") + " > " + src + "/in.gif");
            shell("gifsicle --interlace " + src + "/in.gif > " + src + "/lace.gif");
        },
        [&](vic_test::VicRoot &v) {
            std::string src = v.root.path("src");
            // Pixels are compared as a hex dump of the decoded image and not as GIF bytes, since
            // two encoders may write the same picture differently.
            in_rgb = shell("gif2rgb -1 " + src + "/in.gif | od -An -tx1");
            out_rgb = shell("gif2rgb -1 " + src + "/out.gif | od -An -tx1");
            lace_rgb = shell("gif2rgb -1 " + src + "/lace.gif | od -An -tx1");
            giftext_in = shell("giftext " + src + "/in.gif");
            giftext_wide = shell("giftext " + src + "/wide.gif");
        });
    EXPECT_EQ(r.status, 0) << r.err;
    // The opening lines are the new display's number, the three link results and the current
    // display, which change.display has made the same 100. The difference current.mwindow() - w2
    // is 0, which proves the switch without fixing the window's number. The last four lines are
    // the three refused compressions and the untouched sz.
    EXPECT_EQ(r.shown,
              "100\n1\n1\n1\n100\n"
              "3\n80\n"                  // the server type and capability 1
              "0\n"                      // current.mwindow without a request
              "0\n-7\n"                  // 4 elements for 8 values: nothing copied
              "1\n30\n"
              "1\n4\n3\n4\n"             // the image's size and colours as giftext gives them
              "1\n255\n"                 // the third colour 0x0000FF
              "1\n"
              "1\n1\n"                   // the interlaced copy gives the same pixels
              "1\n"                      // 300 colours, 256 encoded
              "0\n0\n0\n-1\n")
        << r.err;
    EXPECT_NE(giftext_in.find("Width = 4, Height = 3"), std::string::npos) << giftext_in;
    // If the tools were absent, the dumps would all be empty and equal, and the two comparisons
    // below would pass without testing anything.
    EXPECT_FALSE(in_rgb.empty());
    EXPECT_EQ(out_rgb, in_rgb);
    EXPECT_EQ(lace_rgb, in_rgb);
    // 256 encoded colours need 8 bits a pixel, so this shows that the request for 300 was cut to
    // the size of a GIF colour table.
    EXPECT_NE(giftext_wide.find("BitsPerPixel = 8"), std::string::npos) << giftext_wide;
    // The dialog's text goes as a value: its "%" reach the display (which
    // takes "%%" as one) instead of being read as conversions.
    EXPECT_NE(r.log.find("DsNstring : (char *)(18)=\"50%% of 100%% done\""), std::string::npos) << r.log;
    // The main window with its flags 0xA0 and the further display.
    EXPECT_NE(r.log.find("  attribute             DsNtitle : (char *)(6)=\"second\"\n"
                         "  attribute              DsNmode : (int)\t=2\n"
                         "  attribute             DsNflags : (long)\t=160\n"
                         "  attribute           DsNdisplay : (long)\t=100\n"),
              std::string::npos)
        << r.log;
}

// The list items start too small on purpose, a two-character text and an array of two, and must
// grow to the 60 bytes and ten elements the object holds. cls has room for two of the three
// classes: the count still says 3, and the array stops at two. The event functions read the event
// last taken by next.event, so that call has to come before them.
const char kClasses[] = R"(
long rc, cnt, x, blen, nr, nev, ns, t, mask, o, l, cls(2), big(5), ev(12), res(3), acc(3), subs(3), evs(3)
long ten(10), two(2)
string name(20), mname(20), txt(20), blk(10), sixty(60)
function main()
{
  for x = 1 to 10
    ten(x) = x * 11
  endfor
  sixty = "123456789012345678901234567890123456789012345678901234567890"
  o = create.object(12, 0, 33, sixty, 60, 47, ten, 10)
  l = create.arglist()
  rc = add.arg(l, 33, "ab")
  rc = add.arg(l, 47, two)
  rc = get.object(o, 68, l)
  rc = print.arglist(l)
  vsh.mesg$(get.class.name$())
  rc = get.object.class.list(cnt, cls)
  vsh.mesg$(rc)
  vsh.mesg$(cnt)
  vsh.mesg$(cls(2))
  rc = get.object.class.list(cnt, big)
  vsh.mesg$(big(3))
  vsh.mesg$(big(4))
  rc = get.object.class(32, name, nr, res, acc, ns, subs, nev, evs)
  vsh.mesg$(rc)
  vsh.mesg$(name)
  vsh.mesg$(nr)
  vsh.mesg$(acc(2))
  vsh.mesg$(subs(1))
  vsh.mesg$(evs(2))
  vsh.mesg$(get.object.class(32, name, nr, res, acc, ns, subs, nev))
  rc = get.sub.object.class(32, 5, name, nr, res, acc)
  vsh.mesg$(name)
  rc = get.resource.class(11, name, t)
  vsh.mesg$(name)
  vsh.mesg$(t)
  rc = get.event.class(17, name, mname, mask)
  vsh.mesg$(mname)
  vsh.mesg$(mask)
  vsh.mesg$(get.resource.class(999, name, t))
  vsh.mesg$(name)
  rc = next.event(ev)
  vsh.mesg$(ev(1))
  vsh.mesg$(get.event.attribute(11, txt))
  vsh.mesg$(txt)
  rc = get.event.attribute(3, x)
  vsh.mesg$(x)
  rc = get.event.attribute(33, blk, blen)
  vsh.mesg$(blk)
  vsh.mesg$(blen)
  vsh.mesg$(get.event.attribute(4, x))
  vsh.mesg$(get.event.attribute(11, x))
  vsh.mesg$(get.event.attribute.size(11))
}
)";

TEST(GfxClasses, ClassInformationEventAttributesAndTheClassName)
{
    // A class line gives the number, the name, the resources, their access values, the sub-classes
    // and the events, with "-" for none. For class 32 this makes 3 resources, a second access
    // value of 3, a first sub-class of 5 and a second event of 1, the numbers the program prints.
    // The button event is sent after GetEventClass, so it is there for next.event to take.
    GfxRun r = run_graphical(kClasses,
                             {"-progid", "Test.Peer", "-classes",
                              "FILE:classes:class 4 DsCgwindow 3,4 1,1 - 1\n"
                              "class 12 DsClistBox 11 1 - -\n"
                              "class 32 Generic 3,11,33 1,3,2 5 17,1\n"
                              "subclass 32 5 Part 3 1\n"
                              "resource 11 DsNstring 3\n"
                              "event 17 DsNbuttonSelect ButtonSelectMask 0x10000\n"},
                             "after 1 GetEventClass xevent DsNbuttonSelect 1 0 DsNstring \"clicked\" DsNx 5 "
                             "DsNdata \"blk12\"\n");
    EXPECT_EQ(r.status, 0) << r.err;
    // A failed query leaves its output alone, so the name printed after the unknown resource 999
    // is still the one from the event query before it. In the same way, asking for a text
    // attribute with a long variable gives 0 and stores nothing. The closing 7 is the length of
    // "clicked".
    EXPECT_EQ(r.shown,
              // By-value items grow to the array and block of the reply.
              "Type: 47\nLong array:\n11\n22\n33\n44\n55\n66\n77\n88\n99\n110\n---------------\n"
              "Type: 33\nString: 123456789012345678901234567890123456789012345678901234567890\n---------------\n"
              "---------------\n"
              "Test.Peer\n"
              "1\n3\n12\n"        // three classes, two of them fit the array
              "32\n0\n"
              "1\nGeneric\n3\n3\n5\n1\n"
              "0\n"               // eight arguments send nothing
              "Part\n"
              "DsNstring\n3\n"
              "ButtonSelectMask\n65536\n"
              "0\nDsNbuttonSelect\n"   // an error reply leaves the output
              "17\n"
              "1\nclicked\n5\nblk12\n5\n"
              "0\n0\n"            // an absent attribute; a long for a text
              "7\n")
        << r.err;
}

// Two processes draw in one window: each numbers its parts from 1. The
// parent's GetObject reply is held back by the server; the child runs in
// the meantime.
const char kTwoProcesses[] = R"(
long w, gc, p, rc, n, k, gv(3)
string role(10), text(40)
function main()
{
  role = argv$(1)
  if role = "" then
    w = create.object(17, 0)
    gc = create.gc(w, 0, gv)
    p = create.gtext(w, gc, -1, 1, 1, "a")
    vsh.mesg$("parent part")
    vsh.mesg$(p)
    p = create.gtext(w, gc, -1, 1, 1, "b")
    vsh.mesg$("parent part")
    vsh.mesg$(p)
    vsh.mesg$("asking")
    n = activate("g", "child", str$(w), str$(gc))
    change.object(w, 5, 3)
    rc = get.object(w, 5, k)
    vsh.mesg$("answered")
    vsh.mesg$(k)
    text = wait(k, 0)
    p = create.gtext(w, gc, -1, 1, 1, "c")
    vsh.mesg$("parent part")
    vsh.mesg$(p)
  else
    w = val(argv$(2))
    gc = val(argv$(3))
    vsh.mesg$("child runs")
    p = create.gtext(w, gc, -1, 2, 2, "x")
    vsh.mesg$("child part")
    vsh.mesg$(p)
    p = create.gtext(w, gc, -1, 2, 2, "y")
    vsh.mesg$("child part")
    vsh.mesg$(p)
  endif
}
)";

// Covers two rules at once: a process waiting for a reply does not hold up the others, and part
// numbers belong to the process, even when both draw in the same window with the same context.
TEST(GfxProcesses, PartIdsArePerProcessAndOthersRunWhileOneWaits)
{
    // The pause follows the parent's change.object, which comes directly before its get.object, so
    // that reply is held back long enough for the child to start and finish.
    GfxRun r = run_graphical(kTwoProcesses, {}, "after 1 ChangeObject pause 700\n");
    EXPECT_EQ(r.status, 0) << r.err;
    // The child's lines must stand between "asking" and "answered"; if the wait blocked the whole
    // VM, they would come after. The parent's third part is 3 although the child made two parts in
    // the meantime.
    EXPECT_EQ(r.shown,
              "parent part\n1\nparent part\n2\nasking\n"
              "child runs\nchild part\n1\nchild part\n2\n"
              "answered\n3\nparent part\n3\n")
        << r.err;
    // The server saw both processes' parts, each numbered from 1.
    for (const char *head : {"CreateSubObject received for process 1,object 1\n",
                             "CreateSubObject received for process 1,object 3\n",
                             "CreateSubObject received for process 2,object 1\n",
                             "CreateSubObject received for process 2,object 2\n"})
        EXPECT_NE(r.log.find(head), std::string::npos) << head << r.log;
}

// The program starts itself once per role and waits for each child before the next. Besides
// testing that the parent survives, this fixes the process numbers, 2 for redecl up to 6 for
// notarray, which appear in some of the messages. Each child should die in its own branch, so the
// marker after the branches must not be printed.
const char kFatal[] = R"(
long rc, l, k, o, n
string role(10), text(40)
function main()
{
  role = argv$(1)
  if role = "" then
    n = activate("g", "redecl")
    text = wait(k, 0)
    n = activate("g", "nested")
    text = wait(k, 0)
    n = activate("g", "unknown")
    text = wait(k, 0)
    n = activate("g", "attrtype")
    text = wait(k, 0)
    n = activate("g", "notarray")
    text = wait(k, 0)
    vsh.mesg$("parent goes on")
  else
    child()
  endif
}

function child()
{
  l = create.arglist()
  o = create.object(22, 0)
  if role = "redecl" then
    rc = add.arg(l, 3, 1)
    rc = add.arg(l, 3, 2)
  endif
  if role = "nested" then
    rc = add.arg(l, 68, l)
  endif
  if role = "unknown" then
    change.object(o, 68, l + 5)
  endif
  if role = "attrtype" then
    change.object(o, 9999, 1)
  endif
  if role = "notarray" then
    change.object(o, 47, n, 3)
  endif
  vsh.mesg$("not reached")
}
)";

TEST(GfxFatal, BadListsAndAttributesEndOnlyTheirProcess)
{
    GfxRun r = run_graphical(kFatal);
    EXPECT_EQ(r.status, 4) << "the VM goes on, and its status tells of the fatal errors\n" << r.err;
    // Collects the text after each "FATAL ERROR: ", which is 13 characters long, up to the end of
    // its line. Comparing the whole list also catches an error too many or out of order.
    std::vector<std::string> fatal;
    size_t at = 0;
    while ((at = r.shown.find("FATAL ERROR: ", at)) != std::string::npos) {
        size_t end = r.shown.find('\n', at);
        fatal.push_back(r.shown.substr(at + 13, end - at - 13));
        at = end;
    }
    EXPECT_EQ(fatal, (std::vector<std::string>{
                         "Type 3 already present in list of arguments 1 in process 2",
                         "List of arguments as element of a list of arguments not allowed",
                         "List of arguments in process 4 not found",
                         "Unknown attribute type 0 in process 5",
                         "Not an array",
                     }))
        << r.shown;
    EXPECT_EQ(r.shown.find("not reached"), std::string::npos) << r.shown;
    // The parent gets here only if it outlives all five children.
    EXPECT_NE(r.shown.find("parent goes on\n"), std::string::npos) << r.shown;
}

// The VM selects the user's locale at start, so the installation's locales
// are loaded: the enumeration lists them all, one by name, or none for a
// name not loaded. The keyboard language goes to the process's display.
const char kLocales[] = R"(
long en, one, none, r
string out(2000)
function main()
{
  en = mb.locale.enumerate()
  r = xmlwritetostring(out, en)
  vsh.mesg$(strip$(out))
  one = mb.locale.enumerate("iso88591")
  r = xmlwritetostring(out, one)
  vsh.mesg$(strip$(out))
  none = mb.locale.enumerate("xx_XX")
  r = xmlwritetostring(out, none)
  vsh.mesg$(strip$(out))
  mb.kb.lang(1)
  vsh.mesg$(sprintf$("main window %d", current.mwindow()))
}
)";

// The server's log is needed for the keyboard language, because mb.kb.lang gives the program
// nothing to print; the enumerations are checked through the messages.
TEST(GfxLocales, TheLoadedLocalesAreEnumeratedAndTheKeyboardLanguageGoesToTheDisplay)
{
    GfxRun r = run_graphical(kLocales);
    EXPECT_EQ(r.status, 0) << r.err;
    const std::string iso = R"(<locale name="iso88591" nlsname="NULL" zssname="ISO88591" zss_characterset_id="0" internal_factor="1" external_factor="1"/>)";
    // The first two documents hold the same single locale and differ in the name attribute, which
    // repeats the name asked for. For a name that is not loaded the element is empty, not absent,
    // so a caller can still read the result as XML.
    EXPECT_EQ(r.shown, R"(<?xml version="1.0"?><enumeration type="locales">)" + iso + "</enumeration>\n" +
                           R"(<?xml version="1.0"?><enumeration type="locales" name="iso88591">)" + iso +
                           "</enumeration>\n" +
                           R"(<?xml version="1.0"?><enumeration type="locales" name="xx_XX"/>)" "\nmain window 11\n")
        << r.err;
    // The three attributes must follow each other directly and in this order. Only the padding
    // before the names is left open; the tabs and values have to match exactly, with the keyboard
    // language equal to the 1 the program passed.
    static const std::regex kb(R"(\*\* Request ChangeServer received for process 1,object 0\n)"
                               R"(  attribute +DsNtype : \(int\)\t=11\n  attribute +DsNdisplay : \(long\)\t=11\n)"
                               R"(  attribute +DsNkeyboardLang : \(long\)\t=1\n)");
    EXPECT_TRUE(std::regex_search(r.log, kb)) << r.log;
}

}  // namespace
