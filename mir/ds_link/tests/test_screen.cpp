// The screen and window built-ins in the real vshell against the test
// display server: the requests each built-in sends (rows and columns less
// 1), the current window they address, and the replies the resumable
// queries wait for while other processes go on.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <fstream>
#include <sstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "lib/mb/tests/locale_data.h"
#include "tests/support/run_program.h"
#include "tests/support/vse_root.h"

namespace {

using vse_test::run_program;
using Clock = std::chrono::steady_clock;

struct BackgroundServer {
    pid_t pid = -1;
    BackgroundServer(const std::vector<std::string> &args, const std::string &out)
    {
        pid = fork();
        if (pid == 0) {
            std::vector<char *> argv;
            std::string prog = vse_test::bin_dir() + "/ds_testserver";
            argv.push_back(prog.data());
            std::vector<std::string> copy = args;
            for (std::string &a : copy) argv.push_back(a.data());
            argv.push_back(nullptr);
            FILE *f = std::freopen(out.c_str(), "w", stdout);
            (void)f;
            dup2(1, 2);
            execv(prog.c_str(), argv.data());
            _exit(127);
        }
    }
    int wait(int seconds = 40)
    {
        auto until = Clock::now() + std::chrono::seconds(seconds);
        while (pid > 0 && Clock::now() < until) {
            int st = 0;
            if (waitpid(pid, &st, WNOHANG) == pid) {
                pid = -1;
                return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return -1;
    }
    ~BackgroundServer()
    {
        if (pid > 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
    }
};

class Screen : public ::testing::Test {
protected:
    vse_test::VseRoot root;
    // The exit statuses run() expects of vshell and the server (-1: any).
    int vm_status = 0, server_status = 0;

    void SetUp() override
    {
        for (const char *dir : {"lib/user/u", "lib/user"}) root.write(std::string(dir) + "/uroot", "timezone: UTC\npacc: Install\n");
        // A display session selects the user's locale from the installation's character sets.
        locale_test::make_installation(root, "iso88591: ISO88591, NULL\n");
    }
    std::string object(const std::string &name, const std::string &text)
    {
        root.write("src/" + name, text);
        root.write("obj/" + name, "");
        auto r = run_program("objasm", {root.path("src/" + name), root.path("obj/" + name)});
        EXPECT_EQ(r.status, 0) << r.err;
        return root.path("obj/" + name);
    }
    // Runs the object in vshell against the server with the script; the
    // server's log, with vshell's standard error in *err.
    std::string run(const std::string &obj, const std::string &script = "", std::string *err = nullptr,
                    bool fieldedit = false, const std::vector<std::string> &vm_options = {})
    {
        std::vector<std::string> args = {"-manual", "-log", root.path("server.log")};
        if (fieldedit) args.push_back("-fieldedit");
        if (!script.empty()) {
            root.write("server.script", script);
            args.push_back("-script");
            args.push_back(root.path("server.script"));
        }
        BackgroundServer server(args, root.path("server.out"));
        for (int i = 0; i < 500 && !(root.exists("tmp/va.to.vshell") && root.exists("tmp/vshell.to.va")); i++)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        std::vector<std::string> vm_args = {"-va"};
        vm_args.insert(vm_args.end(), vm_options.begin(), vm_options.end());
        vm_args.push_back("-install");
        vm_args.push_back(obj);
        auto r = run_program("vshell", vm_args, "", {}, 60);
        if (vm_status >= 0) {
            EXPECT_EQ(r.status, vm_status) << r.err;
        }
        int server_end = server.wait();
        if (server_status >= 0) {
            EXPECT_EQ(server_end, server_status) << root.read("server.out");
        }
        if (err) *err = r.err;
        return root.read("server.log");
    }
};

std::string golden(const std::string &name)
{
    std::ifstream in(std::string(DS_LINK_TESTS_DIR) + "/golden/" + name, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The messages the program logged, one per line.
std::string messages(const std::string &err)
{
    std::string out;
    std::istringstream in(err);
    for (std::string line; std::getline(in, line);) {
        size_t at = line.find("):");
        if (line.rfind("S:", 0) == 0 && at != std::string::npos) out += line.substr(at + 2) + "\n";
    }
    return out;
}

// The request blocks of one type in the log, each as its header line and
// attribute lines.
std::vector<std::string> requests(const std::string &log, const std::string &type)
{
    std::vector<std::string> out;
    const std::string head = "** Request " + type + " received";
    for (size_t at = log.find(head); at != std::string::npos; at = log.find(head, at + 1)) {
        size_t end = log.find("** ", at + 3);
        out.push_back(log.substr(at, end == std::string::npos ? std::string::npos : end - at));
    }
    return out;
}

// One call per line: "NAME ARG..." with numbers, "quoted" strings or
// variables, "=VAR NAME ARG..." for a function whose result is stored, and
// "show VAR" to log a variable.
std::string program(const std::vector<std::string> &calls)
{
    std::string code = "object\nvar w long\nvar v long\nvar f long\nvar c long\nvar r long\nvar n long\n"
                       "var d string 40\nvar e long array 12\nvar s long array 5\nvar b long array 20\n"
                       "var t long\nfunction main locals w v f c r n d e s b t\n";
    // A variable, or an element "name(k)" of an array.
    auto push = [&](const std::string &a) {
        size_t open = a.find('(');
        if (open == std::string::npos) return " PUSH " + a + "\n";
        return " PUSHBYTE " + a.substr(open + 1, a.size() - open - 2) + "\n POFF " + a.substr(0, open) + "\n";
    };
    for (const std::string &line : calls) {
        std::vector<std::string> words;
        for (size_t at = 0; at < line.size();) {
            if (line[at] == ' ') {
                at++;
                continue;
            }
            size_t end = line[at] == '"' ? line.find('"', at + 1) + 1 : line.find(' ', at);
            if (end == std::string::npos) end = line.size();
            words.push_back(line.substr(at, end - at));
            at = end;
        }
        if (words[0] == "set") {
            code += push(words[1]) + " PUSHLONG " + words[2] + "\n MOVE\n";
            continue;
        }
        if (words[0] == "show") {
            code += push(words[1]) + " JSR_P vsh.mesg$ 1\n";
            continue;
        }
        std::string target;
        if (words[0][0] == '=') {
            target = words[0].substr(1);
            words.erase(words.begin());
            code += push(target);
        }
        for (size_t k = 1; k < words.size(); k++) {
            const std::string &a = words[k];
            if (a[0] == '"') code += " PUSHS " + a + "\n";
            else if (std::isdigit(static_cast<unsigned char>(a[0]))) code += (std::stol(a) > 255 ? " PUSHLONG " : " PUSHBYTE ") + a + "\n";
            else code += push(a);
        }
        size_t argc = words.size() - 1;
        // The assembler reads "#" as the start of a comment.
        if (words[0][0] == '#') words[0] = "\"" + words[0] + "\"";
        if (!target.empty())
            code += (argc ? " JSR " + words[0] + " " + std::to_string(argc) : " JSR_0 " + words[0]) + "\n MOVE\n";
        else
            code += (argc ? " JSR_P " + words[0] + " " + std::to_string(argc) : " JSR_0P " + words[0]) + "\n";
    }
    return code + " JSR_0P exit\n RET\nend\n";
}

// The requests after the session start, without the process's own teardown.
std::string window_requests(const std::string &log)
{
    size_t from = log.find("** Request CreateCWindow");
    size_t to = log.find("** Request DestroyWindow received for process 0");
    if (from == std::string::npos) return "";
    return log.substr(from, to == std::string::npos ? std::string::npos : to - from);
}

TEST_F(Screen, WindowBuiltinsSendTheirRequestsWithRowsAndColumnsLessOne)
{
    std::string obj = object("owin", program({
                                         "=w new.window 5 20 2 3",
                                         "=v sub.window w 3 10 2 2",
                                         "=f frame.window w 4 12 1 1 6 7",
                                         "change.window w",
                                         "move.window 6 4",
                                         "resize.window 30 8",
                                         "map.window v",
                                         "unmap.window v",
                                         "first.window v",
                                         "last.window v",
                                         "scroll v",
                                         "no.scroll v",
                                         "set.bg.color v 3",
                                         "set.fg.color v 4",
                                         "cursor.on",
                                         "cursor.off",
                                         "refresh",
                                         "refresh v",
                                         "wrebuild 1",
                                         "box 2 3 10 4 1",
                                         "cl.screen 1 2 5 3",
                                         "window.size c r",
                                         "show c",
                                         "show r",
                                         "get.cp c r",
                                         "show c",
                                         "show r",
                                         "=n get.row",
                                         "show n",
                                         "=n get.col",
                                         "show n",
                                         "aux.print \"abc\" 2",
                                         "aux.close",
                                         "=n dump.screen d",
                                         "show n",
                                         "del.window v",
                                         "=n current.window",
                                         "show n",
                                         "del.window w",
                                         "=n current.window",
                                         "show n",
                                     }));
    std::string err;
    std::string log = window_requests(run(obj, "", &err));
    EXPECT_EQ(log, golden("window_builtins.log"));
    // Window size (columns, rows), get.cp (column, row), get.row, get.col,
    // the screen dump of a main window the server no longer knows, and the
    // current window after each del.window.
    EXPECT_EQ(messages(err), "5\n3\n1\n2\n2\n1\n-1\n12\n0\n");
}

TEST_F(Screen, ScriptedEventsReachNextEventByTheirRecordLayout)
{
    // A key, a button press, a resize and a grid event for process 1's
    // group once its main window is handed to it.
    std::string script = "after 1 ChangeMainWindow key 1 11 65\n"
                         "after 1 ChangeMainWindow event DsNbuttonPress 1 11 5 6 3 9 40 50\n"
                         "after 1 ChangeMainWindow event DsNresizeWindow 1 11 30 8 300 80\n"
                         "after 1 ChangeMainWindow event DsNgridEvent 1 11 2 3 4 5 6 7 8 9\n";
    std::string obj = object("oev", program({
                                        "set b(13) 99",
                                        "=n next.event e", "show n", "show e(2)", "show e(3)",
                                        "=n peek.event s", "show n", "show s(3)", "show s(5)",
                                        "=n next.event b", "show b(3)", "show b(4)", "show b(6)", "show b(7)",
                                        "show b(13)",
                                        "=n next.event e", "show e(3)", "show e(4)", "show e(5)", "show e(6)",
                                        "=n next.event", "show n",
                                        "=n pending.events", "show n",
                                    }));
    std::string err;
    run(obj, script, &err);
    EXPECT_EQ(messages(err), "4\n11\n65\n"        // key press: type, window, key
                             "1\n5\n9\n"          // peeked button: x, state (w6) into an array of 5
                             "5\n6\n3\n40\n99\n"  // button x, y, button (w5), root x; element 13 kept
                             "30\n8\n300\n80\n"   // resize: columns, rows, width, height
                             "29\n0\n")
        << err;
}

TEST_F(Screen, PostedEventsGoToAProcessOrAGroupWithSixteenBitFieldsCut)
{
    std::string obj = object("opost", program({
                                          "set e(1) 16", "set e(2) 7",
                                          "=n send.event 1 e", "show n",
                                          "set e(1) 0",
                                          "=n next.event e", "show n", "show e(2)",
                                          "set e(1) 23", "set e(2) 11", "set e(3) 4", "set e(4) 2", "set e(5) 70000",
                                          "=n send.event 1 e", "show n",
                                          "set e(5) 0",
                                          "=n next.event e", "show n", "show e(3)", "show e(5)",
                                          "=n send.event 0 e", "show n",
                                      }));
    std::string err;
    run(obj, "", &err);
    EXPECT_EQ(messages(err), "1\n16\n7\n1\n23\n4\n4464\n0\n") << err;
}

TEST_F(Screen, AlarmQueuesOneTimerEventAndATimerRepeatsUntilKilled)
{
    std::string obj = object("otimer", program({
                                           "=t set.alarm 500",
                                           "=n next.event e", "show n", "show e(2)", "show t",
                                           "=t set.timer 50",
                                           "=n next.event e", "=n next.event e", "=n next.event e",
                                           "show n",
                                           "kill.timer t",
                                           "suspend 300",
                                           "=n pending.events", "show n",
                                       }));
    std::string err;
    run(obj, "", &err);
    // The alarm's event carries its timer id in element 2 (ids are shared
    // with the VM's own timers); three timer events came, none after the kill.
    std::istringstream lines(messages(err));
    std::vector<std::string> got;
    for (std::string line; std::getline(lines, line);) got.push_back(line);
    ASSERT_EQ(got.size(), 5u) << err;
    EXPECT_EQ(got[0], "16");
    EXPECT_EQ(got[1], got[2]);
    EXPECT_GE(std::stoi(got[1]), 1);
    EXPECT_EQ(got[3], "16");
    EXPECT_EQ(got[4], "0");
}

TEST_F(Screen, KeyinTakesKeysAndPollsWithMode99)
{
    std::string script = "after 1 ChangeMainWindow key 1 11 66 512\n";
    std::string obj = object("okey", program({
                                         "=w new.window 5 20 1 1",
                                         "=d keyin$", "=n asc d", "show n",
                                         "=d keyin$", "=n asc d", "show n",
                                         "=d keyin$ 99", "=n len d", "show n",
                                     }));
    std::string err;
    run(obj, script, &err);
    // 66 as it came, 512 mapped to a line feed; the poll finds nothing.
    EXPECT_EQ(messages(err), "66\n10\n0\n") << err;
}

TEST_F(Screen, ANonArrayEventArgumentEndsOnlyThatProcess)
{
    std::string obj = object("obad", program({"=n next.event n", "show n"}));
    std::string err;
    vm_status = 4;   // the VM ends normally; its status tells of the fatal error
    std::string log = run(obj, "", &err);
    EXPECT_EQ(messages(err), "") << err;
    EXPECT_NE(err.find("Not an array"), std::string::npos) << err;
    EXPECT_NE(log.find("CloseServer"), std::string::npos);
}

TEST_F(Screen, ErrorsReachTheDisplayWithPercentDoubledAndTheLocation)
{
    // An object that cannot be read is reported as an error.
    std::string obj = object("omsg", program({"=n activate \"no%obj\"", "show n"}));
    std::string err;
    std::string log = run(obj, "", &err);
    auto sent = requests(log, "SendMessage");
    ASSERT_EQ(sent.size(), 1u) << log;
    EXPECT_NE(sent[0].find("DsNtype : (int)\t=3\n"), std::string::npos) << sent[0];
    // The process that failed has no object yet: the VM says it cannot tell where.
    EXPECT_NE(sent[0].find("(no%%obj) !!!! CANNOT DETERMINE LOCATION !!!! \""), std::string::npos) << sent[0];
    // Shown on the display, not on the standard error.
    EXPECT_EQ(err.find("no%obj"), std::string::npos) << err;
}

TEST_F(Screen, ServerSideFieldInputCarriesTheQueuedKeys)
{
    std::string script = "at start field \"typed\"\n"
                         "after 1 ChangeMainWindow key 1 11 65 66\n";
    std::string obj = object("ofield", program({
                                           "=w new.window 5 20 1 1",
                                           "=n peek.event",   // the keys have arrived: the first
                                           "=n get.row",      // and, before this reply, the second
                                           "data.input \"2 3 1 10 U\" d \"init\" e n",
                                           "show d", "show e(1)", "show e(3)", "show n",
                                       }));
    std::string err;
    std::string log = run(obj, script, &err, true);
    auto sent = requests(log, "FieldInput");
    ASSERT_EQ(sent.size(), 1u) << log;
    for (const char *want : {"DsNrow : (int)\t=2\n", "DsNcolumn : (int)\t=1\n",
                             "DsNdata : (void *)(8)=\"<0><0><0>A<0><0><0>B\"", "=\"init\"", "=\"U\""})
        EXPECT_NE(sent[0].find(want), std::string::npos) << want << "\n" << sent[0];
    // The server's text, a key-press record with the end key, the end key.
    EXPECT_EQ(messages(err), "typed\n4\n13\n13\n") << err;
}

// An object that shows its first two arguments.
const char kShowArgs[] = "object\nfunction main\n PUSHBYTE 1\n JSR argv$ 1\n JSR_P vsh.mesg$ 1\n"
                         " PUSHBYTE 2\n JSR argv$ 1\n JSR_P vsh.mesg$ 1\n JSR_0P exit\n RET\nend\n";

// Keys for the process's group once its main window is handed to it: each
// character as its code, "\r" as Enter.
std::string typed(const std::string &keys)
{
    std::string line = "after 1 ChangeMainWindow key 1 11";
    for (unsigned char c : keys) line += " " + std::to_string(c);
    return line + "\n";
}

TEST_F(Screen, TheVmEditsFieldsWhenTheServerDoesNot)
{
    // One field after the other in one session; each takes its keys from
    // the same scripted burst.
    struct Case {
        const char *format;
        const char *keys;      // codes separated by blanks
        const char *message;   // what the message object showed
        const char *want;      // the text and the end key, as shown
        const char *click = "";   // a button press (x y) in the field's window before the keys
    };
    const char *const tkst = "Press <RETURN>\n";
    const Case cases[] = {
        {"2 3 0 10 G", "45 49 50 44 53 13", "", "-12,5\n0\n"},
        // The letter is refused on Enter with the cursor on it; delete
        // takes it away.
        {"2 3 0 10 G", "49 50 97 13 127 13", "Digit expected\n", "12\n0\n"},
        // The point is refused; right, delete, delete leave the digit.
        {"2 3 0 10 N", "49 46 53 13 515 127 127 13", "Integer expected\n", "1\n0\n"},
        // The minus raises the minimum: too short, then one more digit.
        {"2 3 3 10 G", "45 49 50 13 517 51 13", "Too short\n", "-123\n0\n"},
        // A point at the first position ends the field with itself.
        {"2 3 0 10", "46", "", ".\n46\n"},
        // Full at four bytes: ends without Enter.
        {"2 3 0 4 R", "97 98 99 100", "", "abcd\n0\n"},
        {"2 3 0 3 Y", "121 13", "", "Y\n0\n"},
        // A refused character names itself.
        {"2 3 0 10 V'x'", "97 120 13", "'x' is not allowed\n", "a\n0\n"},
        // Delete on the empty text brings the initial value back.
        {"2 3 0 10", "120 127 127 13", "", "init\n0\n"},
        // The field is at row 2, column 1 of its window: a click on its row
        // (counted from 1) moves the cursor to the third character.
        {"2 3 0 10 C", "88 13", "", "inXt\n0\n", "4 3"},
        // A click elsewhere ends a valid field (with an empty text and the
        // end key 13 in the event form), but not one whose text is refused.
        {"2 3 0 10", "", "", "\n13\n", "15 5"},
        {"2 3 0 10 N", "53 13", "Digit expected\n", "5\n0\n", "15 5"},
    };
    // The message object shows its two texts; the field's process sleeps
    // until it has ended.
    std::string message = object("omess", kShowArgs);
    root.write("lib/defaults/all", "3gl_message_prog: " + message + "\n");
    std::vector<std::string> calls = {"=w new.window 5 20 1 1"};
    std::string script, want;
    for (const Case &c : cases) {
        calls.push_back("data.input \"" + std::string(c.format) + "\" d \"init\" e n");
        calls.push_back("show d");
        calls.push_back("show n");
        if (*c.click) script += "after 1 ChangeMainWindow event DsNbuttonPress 1 12 " + std::string(c.click) + " 1 0\n";
        if (*c.keys) script += "after 1 ChangeMainWindow key 1 11 " + std::string(c.keys) + "\n";
        if (*c.message) want += std::string(c.message) + tkst;
        want += c.want;
    }
    std::string obj = object("ovmfield", program(calls));
    std::string err;
    std::string log = run(obj, script, &err);
    EXPECT_EQ(messages(err), want) << err;
    EXPECT_TRUE(requests(log, "FieldInput").empty());
    EXPECT_TRUE(requests(log, "SendMessage").empty()) << log;
}

TEST_F(Screen, FieldInputDrawsTheFieldAtItsPositionLessOne)
{
    std::string obj = object("odraw", program({"=w new.window 5 20 1 1", "data.input \"4 3 1 6\" d \"ab\"",
                                               "show d"}));
    std::string err;
    std::string log = run(obj, typed("c\r"), &err);
    EXPECT_EQ(messages(err), "c\n") << err;
    auto prints = requests(log, "PrintPrimitive");
    ASSERT_GE(prints.size(), 3u) << log;
    // The user's fill character "u" underlines blanks up to the size.
    EXPECT_NE(prints[0].find("=\"ab    \""), std::string::npos) << prints[0];
    EXPECT_NE(prints[1].find("=\"c     \""), std::string::npos) << prints[1];
    EXPECT_NE(prints.back().find("=\"c     \""), std::string::npos) << prints.back();
    EXPECT_NE(log.find("DsNattribute : (int)\t=2048"), std::string::npos) << log;
    // The field's moves go to row 2, column 3.
    EXPECT_NE(log.find("DsNtype : (int)\t=9\n  attribute               DsNrow : (int)\t=2\n"
                       "  attribute            DsNcolumn : (int)\t=3\n"),
              std::string::npos)
        << log;
}

TEST_F(Screen, WithoutItsObjectAMessageGoesToStandardError)
{
    // No message object is installed under the default name.
    std::string obj = object("onomess", program({"=w new.window 5 20 1 1", "data.input \"2 3 0 5 G\" d \"\"",
                                                 "show d"}));
    std::string err;
    run(obj, typed("1a\r") + "after 1 ChangeMainWindow key 1 11 127 13\n", &err);
    EXPECT_NE(err.find("Digit expectedPress <RETURN>\n"), std::string::npos) << err;
    EXPECT_EQ(messages(err), "1\n") << err;
}

TEST_F(Screen, OutputPrintsEachValueInTheCurrentWindow)
{
    std::string obj = object("oout", program({"#output \"before any window\"", "=w new.window 5 20 1 1",
                                              "set n 1234", "#output \"ab\" n 7"}));
    std::string log = run(obj);
    auto prints = requests(log, "PrintPrimitive");
    ASSERT_EQ(prints.size(), 3u) << log;
    EXPECT_NE(prints[0].find("(2)=\"ab\""), std::string::npos) << prints[0];
    EXPECT_NE(prints[1].find("(4)=\"1234\""), std::string::npos) << prints[1];
    EXPECT_NE(prints[2].find("(1)=\"7\""), std::string::npos) << prints[2];
    EXPECT_EQ(log.find("before any window"), std::string::npos);
}

TEST_F(Screen, BadFieldInputEndsOnlyItsProcessAndADroppedLinkTheVm)
{
    // An event array of 5 is too small: only that process ends.
    std::string obj = object("osmall", program({"=w new.window 5 20 1 1", "data.input \"2 3 0 5\" d \"\" s n",
                                                "show n"}));
    std::string err;
    vm_status = 4;   // the VM ends normally; its status tells of the fatal error
    std::string log = run(obj, typed("a\r"), &err);
    EXPECT_NE(err.find("Dimensions too small for event structure"), std::string::npos) << err;
    EXPECT_EQ(messages(err), "") << err;
    EXPECT_NE(log.find("CloseServer"), std::string::npos);

    // The server goes away while the field waits for keys: the VM ends.
    obj = object("odrop", program({"=w new.window 5 20 1 1", "data.input \"2 3 0 5\" d \"\"", "show d"}));
    err.clear();
    vm_status = -1;
    server_status = -1;
    auto started = Clock::now();
    run(obj, "after 1 ChangeMainWindow drop\n", &err);
    EXPECT_LT(Clock::now() - started, std::chrono::seconds(30)) << err;
    EXPECT_EQ(messages(err), "") << err;
}

TEST_F(Screen, GetWithoutAPositionAsksForTheCursorAndWaitsForIt)
{
    // Another process keeps printing while get waits for the position.
    std::string other = object("oprinter", program({"=w new.window 3 10 10 1", "#output \"tick\"",
                                                    "#output \"tick\""}));
    std::string obj = object("ogetpos", program({"=w new.window 5 20 1 1", "=n activate \"" + other + "\"",
                                                 "get 3 2 \"Name:\" 0 \"0 0 0 5\" d \"\"", "show d"}));
    std::string err;
    std::string log = run(obj, typed("ok\r"), &err);
    EXPECT_EQ(messages(err), "ok\n") << err;
    auto asked = requests(log, "GetCWindow");
    ASSERT_FALSE(asked.empty()) << log;
    // The field starts where the prompt left the cursor: row 1, column 2
    // plus the prompt's five characters.
    size_t field = log.find("=\"ok   \"");
    ASSERT_NE(field, std::string::npos) << log;
    size_t move = log.rfind("DsNtype : (int)\t=9\n", field);
    ASSERT_NE(move, std::string::npos);
    const std::string at = "DsNtype : (int)\t=9\n  attribute               DsNrow : (int)\t=1\n"
                           "  attribute            DsNcolumn : (int)\t=7\n";
    EXPECT_EQ(log.substr(move, at.size()), at);
    // The other process printed meanwhile.
    EXPECT_NE(log.find("=\"tick\""), std::string::npos);
}

TEST_F(Screen, GetShowsItsPromptAndEditsTheField)
{
    std::string obj = object("oget", program({"=w new.window 5 20 1 1", "get 2 3 \"Name:\" 0 \"8 3 0 5\" d \"\"",
                                              "show d"}));
    std::string err;
    std::string log = run(obj, typed("joe\r"), &err);
    EXPECT_EQ(messages(err), "joe\n") << err;
    EXPECT_NE(log.find("Name:"), std::string::npos) << log;
}

TEST_F(Screen, InputReadsOneLinePerArgument)
{
    std::string obj = object("oinput", program({"=w new.window 5 20 1 1", "#input d", "show d", "#input d",
                                                "show d"}));
    std::string err;
    run(obj, typed("first\rsecond\r"), &err);
    EXPECT_EQ(messages(err), "first\nsecond\n") << err;
}

TEST_F(Screen, FieldTraceShowsAHiddenFieldAsAsterisks)
{
    std::string obj = object("otrace", program({"=w new.window 5 20 1 1", "data.input \"2 3 1 10 P\" d \"secret\"",
                                                "data.input \"2 3 1 10\" d \"plain\""}));
    std::string err;
    run(obj, typed("pw\r\r"), &err, false, {"-dbgdata"});
    EXPECT_EQ(err.find("secret"), std::string::npos) << err;
    EXPECT_EQ(err.find("'pw'"), std::string::npos) << err;
    EXPECT_NE(err.find("oinp     '******'"), std::string::npos) << err;
    EXPECT_NE(err.find("dinp     '**'"), std::string::npos) << err;
    EXPECT_NE(err.find("oinp     'plain'"), std::string::npos) << err;
}

// ------------------------------------------------------------------ keys and signals

// A program that shows the codes of three keys, asks for its row (so that
// the script can act after that request; the row is not shown, as the
// script's key may come before or after the reply), then waits for one
// more event.
std::vector<std::string> three_keys_then_wait()
{
    return {"=n next.event e", "show e(3)", "=n next.event e", "show e(3)", "=n next.event e", "show e(3)",
            "=n get.row", "=n next.event e", "show e(3)"};
}

TEST_F(Screen, KeymapStringsQueueTheirKeysAndKillEndsTheGroupsProcess)
{
    // ~a types three characters, ~k kills the group's active process.
    root.write("lib/user/km", "~a: string \"xyz\"\n~k: action kill\n");
    root.write("lib/defaults/all", "keymap: km\n");
    std::string obj = object("okeys", program(three_keys_then_wait()));
    std::string err;
    run(obj, "after 1 ChangeMainWindow key 1 11 2145\nafter 1 GetCWindow key 1 11 2155\n", &err);
    // The killed process never shows a fourth key; without the kill it
    // would wait for ever.
    EXPECT_EQ(messages(err), "120\n121\n122\n") << err;
}

TEST_F(Screen, KeymapSwitchRestartDebugAndAbortKeys)
{
    // ~s switches to a second keymap that binds ~a to a string; ~r reads
    // the preferences' keymap again, where ~a is a plain key; ~d without a
    // debugger only drops the key; ~b aborts: the VM stops with the server
    // considered gone.
    root.write("lib/user/km", "~s: keymap km2\n~b: action abort\n~d: action debug\n");
    root.write("lib/user/km2", "~a: string \"Z\"\n~r: action restart\n");
    root.write("lib/defaults/all", "keymap: km\n");
    std::string obj = object("oabort", program(three_keys_then_wait()));
    std::string err;
    server_status = -1;
    run(obj, "after 1 ChangeMainWindow key 1 11 2148 2145 2163 2145 2162 2145\n"
             "after 1 GetCWindow key 1 11 2146\n",
        &err);
    EXPECT_EQ(messages(err), "2145\n90\n2145\n") << err;
}

TEST_F(Screen, DisplaySignalsByTheirTable)
{
    // Signals that leave the session running, all in one session: the
    // messages trace switched on and off, an unknown signal, an abort with a
    // receiver, the memory report, a user signal of no meaning and the
    // debugger's user signal without the permission to start it.
    std::string obj = object("osig", program({"=n next.event e", "show e(3)"}));
    std::string err;
    run(obj, "after 1 ChangeMainWindow signal 0 0 0\nafter 1 ChangeMainWindow signal 0 0 0\n"
             "after 1 ChangeMainWindow signal 9 0 0\nafter 1 ChangeMainWindow signal 5 7 0\n"
             "after 1 ChangeMainWindow signal 10 0 0\nafter 1 ChangeMainWindow signal 10 0 5\n"
             "after 1 ChangeMainWindow signal 10 0 1\nafter 1 ChangeMainWindow key 1 11 120\n",
        &err);
    EXPECT_EQ(messages(err), "120\n") << err;
    for (const char *want : {"Unknown signal type 9", "Internal error", "********** start m_help vshell ***********\n",
                             "************* end m_help *****************\n"})
        EXPECT_NE(err.find(want), std::string::npos) << want << "\n" << err;

    // Kill names the process: it ends before its key is read.
    err.clear();
    run(obj, "after 1 ChangeMainWindow signal 1 1 0\nafter 1 ChangeMainWindow key 1 11 120\n", &err);
    EXPECT_EQ(messages(err), "") << err;

    // Abort with value 1 stops the VM at once.
    err.clear();
    server_status = -1;
    run(obj, "after 1 ChangeMainWindow signal 5 0 1\nafter 1 ChangeMainWindow pause 200\n"
             "after 1 ChangeMainWindow key 1 11 120\n",
        &err);
    EXPECT_EQ(messages(err), "") << err;
}

TEST_F(Screen, GroupKillAndDebugSignalsByTheirReceiver)
{
    // One session: a group kill without a receiver does nothing; the debug
    // signal for a process without a debugger, or for one that does not
    // exist, leaves the queued key to be read. Once the program has asked
    // for its row, the group kill for its group ends it before its second
    // key is read.
    std::string obj = object("ogrp", program({"=n next.event e", "show e(3)", "=n get.row", "=n next.event e",
                                              "show e(3)"}));
    std::string err;
    run(obj, "after 1 ChangeMainWindow signal 2 0 0\nafter 1 ChangeMainWindow signal 3 99 0\n"
             "after 1 ChangeMainWindow signal 3 1 0\nafter 1 ChangeMainWindow key 1 11 120\n"
             "after 1 GetCWindow signal 2 1 0\nafter 1 GetCWindow key 1 11 121\n",
        &err);
    EXPECT_EQ(messages(err), "120\n") << err;
}

TEST_F(Screen, ShellSignalAndProcessKeyStartSessionsOnlyWithThePermission)
{
    std::string shell = object("oshell", "object\nfunction main\n PUSHS \"shell runs\"\n JSR_P vsh.mesg$ 1\n"
                                         " JSR_0P exit\n RET\nend\n");
    root.write("lib/defaults/all", "3gl_shell: " + shell + "\n");
    std::string obj = object("owait", program({"suspend 1500"}));
    for (const char *perms : {"1", "11"}) {
        for (const char *dir : {"lib/user/u", "lib/user"})
            root.write(std::string(dir) + "/uroot", std::string("timezone: UTC\npacc: Install\nexec_perms: ") + perms + "\n");
        std::string err;
        // The shell signal, then ~p, which the default keymap binds to the
        // shell object.
        std::string log = run(obj, "after 1 ChangeMainWindow signal 6 0 0\nafter 1 ChangeMainWindow key 1 11 2160\n",
                              &err);
        bool allowed = std::string(perms) == "11";
        EXPECT_EQ(messages(err), allowed ? "shell runs\nshell runs\n" : "") << perms << "\n" << err;
        // Each in its own main window, handed to its own group.
        for (int group : {2, 3}) {
            std::string grab = "DsNtype : (int)\t=43\n  attribute      DsNprocessGroup : (long)\t=" +
                               std::to_string(group) + "\n";
            EXPECT_EQ(log.find(grab) != std::string::npos, allowed) << perms << " " << group << "\n" << log;
        }
        std::string title = "DsNtitle : (char *)(" + std::to_string(shell.size()) + ")=\"" + shell + "\"";
        EXPECT_EQ(log.find(title) != std::string::npos, allowed) << log;
    }
}

}  // namespace
