// va as a user runs it: a root laid out by the installation step, the area
// made by shmadmin, a 4GL program compiled by vic and shown by va on a
// terminal emulated by tmux (80x24), keys typed with send-keys; and the
// start-up errors of the real binary.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

#include "tests/support/run_program.h"
#include "tests/support/vse_root.h"

namespace {

namespace fs = std::filesystem;

// Drives an installed va from outside and judges it by the files left behind. A test writes its
// 4GL program or peer script into a scratch root, builds one shell command that starts va, in a
// tmux pane where a screen is needed, types keys and saves captures, and then compares captures,
// logs and exit status. Waiting is done by bounded polling, so a text that never comes ends in a
// failed check and not in a hang. The tests share the installation and the server table, so those
// that need another server rewrite ipc_info, and tests that start va twice first delete the result
// files they poll for.
bool has(const std::string &text, const std::string &part) { return text.find(part) != std::string::npos; }

// One installation serves the whole suite. The members are static because the suite's set-up runs
// before a fixture object exists; scratch is owned by the set-up and tear-down pair.
class Va : public ::testing::Test {
protected:
    static vse_test::VseRoot *scratch;
    static std::string root;   // the installation
    // The set-up only records whether the installation worked. Each test asserts it first, so a
    // broken installation is reported there and not as a puzzling failure later on.
    static bool installed;

    static void SetUpTestSuite()
    {
        scratch = new vse_test::VseRoot;
        root = scratch->path("install");
        // The build tree is the folder above the one with the programs, and that is what the
        // install step of cmake expects.
        std::string build = fs::path(vse_test::bin_dir()).parent_path().string();
        // The step runs shmprobe: its probe segments stay in a private namespace.
        auto i = vse_test::run_program("/usr/bin/unshare", {"--ipc", CMAKE_COMMAND, "--install", build, "--prefix", root},
                                       "", {}, 120);
        installed = i.status == 0;
        // The first word is the name that DS_AS selects, the last the program started for it. The
        // path has to lead into the scratch installation, so the line can be written only once
        // root is known.
        scratch->write("install/lib/ipc_info", "vshell p " + root + "/bin/vshell\n");
    }
    static void TearDownTestSuite()
    {
        delete scratch;
        scratch = nullptr;
    }

    // For runs that end without a screen. VSE is set first and the caller's entries are laid over
    // it, so a test can replace any variable, including VSE.
    vse_test::ProgramResult va(const std::vector<std::string> &args, const std::map<std::string, std::string> &env)
    {
        std::map<std::string, std::string> e = {{"VSE", root}};
        for (const auto &[k, v] : env) e[k] = v;
        return vse_test::run_program(root + "/bin/va", args, "", e, 30);
    }

    // Runs `body` in private IPC, PID and mount namespaces in the work
    // folder; with the area, after shmadmin -i and before shmadmin -k (the
    // compiler and the VM need it, va and the scripted peer do not).
    vse_test::ProgramResult in_area(const std::string &body, bool area = true)
    {
        // The semicolon ends the && chain, so shmadmin -k runs whether or not body succeeded. With
        // the area the exit status is therefore the one of shmadmin -k; what body did has to be
        // read from the files it wrote. Without the area the status is that of body's last
        // command.
        std::string script = "cd " + scratch->path("work") + " && " +
                             (area ? "$VSE/bin/shmadmin -i >/dev/null 2>&1 && " + body +
                                         "; $VSE/bin/shmadmin -k >/dev/null 2>&1\n"
                                   : body + "\n");
        // The shell is the first process of its PID namespace, so when it ends the kernel ends
        // everything still running there, such as a pane in its sleep 30. The fresh /proc limits a
        // pkill in body to processes of this namespace, and shared memory left behind goes with
        // the IPC namespace.
        return vse_test::run_program("/usr/bin/unshare", {"--ipc", "--pid", "--fork", "--mount-proc", "sh", "-c", script},
                                     "", {{"VSE", root}}, 120);
    }
};
vse_test::VseRoot *Va::scratch = nullptr;
std::string Va::root;
bool Va::installed = false;

TEST_F(Va, StartUpErrorsEndWithStatusOne)
{
    ASSERT_TRUE(installed);
    // An unknown option ends in the usage text, which is compared in full: a new option of va has
    // to be added here too.
    auto bad = va({"-nosuch"}, {{"TERM", "vt100"}});
    EXPECT_EQ(bad.status, 1);
    EXPECT_TRUE(has(bad.err, "Usage: va [-deftext][-v][-V][-noread][-mdebug][-edebug][-manual][-pipe][-nofields]"
                             "[-logfile][-logmask][-delay][-ld][-pm][-im][-am]\n"))
        << bad.err;

    // TERM is passed as an empty string, which va treats like a variable that is not set.
    auto noterm = va({}, {{"TERM", ""}});
    EXPECT_EQ(noterm.status, 1);
    EXPECT_TRUE(has(noterm.err, "Environment variable TERM is not set")) << noterm.err;

    // DS_AS names a server that exists, so the terminal type is the only thing wrong in this run;
    // the next run turns this round with a good terminal and an unknown server.
    auto unknown = va({}, {{"TERM", "no-such-terminal"}, {"DS_AS", "vshell"}});
    EXPECT_EQ(unknown.status, 1);
    EXPECT_TRUE(has(unknown.err, "init_curses failed")) << unknown.err;

    auto nowhere = va({}, {{"TERM", "vt100"}, {"DS_AS", "nosuchserver"}});
    EXPECT_EQ(nowhere.status, 1);
    EXPECT_TRUE(has(nowhere.err, "Can't connect to vshell")) << nowhere.err;

    // Asking for the version is no error, so unlike the runs above it ends with 0.
    auto version = va({"-v"}, {{"TERM", "vt100"}});
    EXPECT_EQ(version.status, 0) << version.err;
}

// The pane's text, trailing blanks removed.
const char kDrawn[] = "\n"
                      "    Hello from vaqqqqqqqqqqqqqqqqqqqqqqqqqqk\n"
                      "    x                                      x\n";

TEST_F(Va, ShowsAProgramsWindowAndSendsItTheKeys)
{
    ASSERT_TRUE(installed);
    // The program waits for a key twice. The first is echoed in the window as its code, so x shows
    // "got 120"; the second goes into the VM's log, so y leaves "last 121". Together they show
    // that keys arrive in order and that drawing goes on after input.
    scratch->write("work/hello.4gl", "long w\nstring k(10)\n\nfunction main()\n{\n"
                                     "  w = new.window(10, 40, 2, 5)\n  box(1, 1, 40, 10, 1)\n"
                                     "  print \"Hello from va\"\n  w = refresh()\n"
                                     "  k = keyin$()\n  print \" got \", asc(k)\n  w = refresh()\n"
                                     "  k = keyin$()\n  vsh.mesg$(sprintf$(\"last %d\", asc(k)))\n}\n");
    std::string w = scratch->path("work");
    // A socket in the scratch folder gives the test a tmux server of its own, so kill-server
    // cannot touch a session of the user.
    std::string tmux = "tmux -S " + w + "/tmux.sock";
    // Waits until the pane shows a text (at most 15 s), then keeps the capture.
    auto wait_for = [&](const std::string &text, const std::string &file) {
        // Each round overwrites the file, so after a time-out it holds the last screen and the
        // failure message can show it. The text is put between single quotes and read by grep as a
        // pattern: it must contain no single quote, and special characters need a backslash.
        return "for i in $(seq 150); do " + tmux + " capture-pane -p -t va > " + w + "/" + file + "; grep -q '" + text +
               "' " + w + "/" + file + " && break; sleep 0.1; done";
    };
    // The escaped \$? survives the outer shell and is expanded in the pane, where it is va's
    // status; $VSE is expanded outside already. Words after -- are meant for the VM. stty.after is
    // written last, so once it has content the exit file is complete too, and the final sleep
    // keeps the pane open.
    std::string body =
        "$VSE/bin/vic -o ohello hello.4gl > vic.out 2>&1 && " + tmux + " new-session -d -x 80 -y 24 -s va " +
        "\"stty -a > " + w + "/stty.before; env VSE=$VSE DS_AS=vshell TERM=vt100 $VSE/bin/va -- -install -keeplog -logfile " + w + "/vm.log ohello; " +
        "echo \\$? > " + w + "/exit; stty -a > " + w + "/stty.after; sleep 30\" && " + wait_for("Hello from va", "one") +
        " && " + tmux + " send-keys -t va x && " + wait_for("got 120", "two") + " && " + tmux + " send-keys -t va y" +
        " && for i in $(seq 150); do test -s " + w + "/stty.after && break; sleep 0.1; done; " + tmux + " kill-server";
    auto r = in_area(body);
    // The compiler's messages went into vic.out and not to the console, so they are added to the
    // failure text here.
    EXPECT_EQ(r.status, 0) << r.out << r.err << scratch->read("work/vic.out");
    std::string one = scratch->read("work/one"), two = scratch->read("work/two");
    // The first line is the status line a process starts with; the window
    // follows below it.
    size_t first_end = one.find('\n');
    // Stops the test when the capture has no line end, since substr with npos as its start would
    // throw.
    ASSERT_NE(first_end, std::string::npos) << one;
    EXPECT_TRUE(has(one.substr(0, first_end), "pid =")) << one;
    // The comparison starts with the line end of the status line, so the leading newline of kDrawn
    // matches it and the text must stand on the very next line. The subtracted 1 is the literal's
    // closing NUL.
    EXPECT_EQ(one.substr(first_end, sizeof kDrawn - 1), kDrawn) << one;
    EXPECT_TRUE(has(two, "    Hello from va got 120")) << two;
    EXPECT_EQ(scratch->read("work/exit"), "0\n");
    // Two empty files would also compare as equal, so the first one has to have content for the
    // next check to prove that the line settings were put back.
    EXPECT_FALSE(scratch->read("work/stty.before").empty());
    EXPECT_EQ(scratch->read("work/stty.after"), scratch->read("work/stty.before"));
    // 121 is the code of y, the second key; the newline makes sure that no further digit follows.
    EXPECT_TRUE(has(scratch->read("work/vm.log"), ":last 121\n")) << scratch->read("work/vm.log");
}

// A dialog's text travels as a value: the "%" of a formatted argument reach
// the screen as they are, not read as conversions on the way.
TEST_F(Va, DialogShowsAPercentInAValueAsItIs)
{
    ASSERT_TRUE(installed);
    // The format has one conversion and its value holds two percent signs, one of them followed by
    // a blank and a letter. If the finished text were formatted again on its way, "% o" would be
    // taken for a conversion.
    scratch->write("work/dialog.4gl", "long w\nstring k(10)\n\nfunction main()\n{\n"
                                      "  w = new.window(10, 40, 2, 5)\n  print \"dialog test\"\n  w = refresh()\n"
                                      "  dialog(1, \"%s done\", \"50% of 100%\")\n"
                                      "  k = keyin$()\n}\n");
    std::string w = scratch->path("work");
    // The socket name differs from the other tests' name, so this server does not depend on an
    // earlier one having given up its socket.
    std::string tmux = "tmux -S " + w + "/tmux-dialog.sock";
    auto wait_for = [&](const std::string &text, const std::string &file) {
        return "for i in $(seq 150); do " + tmux + " capture-pane -p -t va > " + w + "/" + file + "; grep -q '" + text +
               "' " + w + "/" + file + " && break; sleep 0.1; done";
    };
    // Two keys are needed: x removes the dialog and y answers keyin$. The loop between them waits
    // until "Press any key" has left the screen; sent earlier, y could still be taken by the
    // dialog and the program would wait on. The exit file then shows that the program ended by
    // itself.
    std::string body =
        "$VSE/bin/vic -o odialog dialog.4gl > vic-dialog.out 2>&1 && " + tmux + " new-session -d -x 80 -y 24 -s va " +
        "\"env VSE=$VSE DS_AS=vshell TERM=vt100 $VSE/bin/va -- -install odialog; echo \\$? > " + w +
        "/exit-dialog; sleep 30\" && " + wait_for("done", "dialog-shown") + "; " + tmux +
        " send-keys -t va x && for i in $(seq 150); do " + tmux + " capture-pane -p -t va | grep -q 'Press any key' ||"
        " break; sleep 0.1; done; " + tmux + " send-keys -t va y && for i in $(seq 150); do test -s " + w +
        "/exit-dialog && break; sleep 0.1; done; " + tmux + " kill-server";
    auto r = in_area(body);
    EXPECT_EQ(r.status, 0) << r.out << r.err << scratch->read("work/vic-dialog.out");
    std::string shown = scratch->read("work/dialog-shown");
    // Each "%" of the value is there once: neither taken by a conversion
    // nor left doubled as the link sends it.
    EXPECT_TRUE(has(shown, "50% of 100% done")) << shown;
    // Status 0 also shows that both keys arrived where they were needed: without the second one
    // the program would still be waiting in keyin$.
    EXPECT_EQ(scratch->read("work/exit-dialog"), "0\n");
}

}  // namespace

namespace {

// The scripted VM peer on the protocol's VM half, attached through the IPC
// layer as vshell would be: every request type with the replies va gives.
TEST_F(Va, AnswersEveryRequestOfAScriptedPeer)
{
    ASSERT_TRUE(installed);
    std::string w = scratch->path("work");
    // The vshell line stays, and a second one makes the scripted peer available under the name
    // "peer", which DS_AS selects below.
    scratch->write("install/lib/ipc_info", "vshell p " + root + "/bin/vshell\npeer p " + vse_test::bin_dir() +
                                               "/ds_testvm\n");
    // The order of the script matters. Windows are created before they are asked about, and the
    // replies come in script order, which the list below relies on. Window 12 is moved, read back
    // and later linked to process 2, once before that process exists and once after, so that
    // process 1 can destroy it while process 2 still uses it. After the second DestroyWindow the
    // same question has to end in an error.
    scratch->write("work/peer.run",
                   "ack\n"
                   "request InitServer 0 0 DsNdata=tty\n"
                   "wait 0\n"
                   "request CreateProcess 1 0 DsNinputMask=8\n"
                   "request CreateMainWindow 1 11 DsNtitle=main DsNprocessGroup=1\n"
                   "request GetMainWindow 1 11 DsNtype=21\n"
                   "wait 1\n"
                   "request CreateCWindow 1 12 DsNparent=11 DsNrow=2 DsNcolumn=3 DsNrows=5 DsNcolumns=20 DsNtype=1\n"
                   "request CreateCWindow 1 13 DsNparent=11 DsNrow=4 DsNcolumn=10 DsNrows=-1 DsNcolumns=0 DsNtype=1\n"
                   "request GetCWindow 1 13 DsNtype=30\n"
                   "wait 1\n"
                   "request GetMainWindow 1 11 DsNtype=21\n"
                   "wait 1\n"
                   "request GetMainWindow 1 11 DsNtype=30 DsNflags=7\n"
                   "wait 1\n"
                   "request GetMainWindow 1 11 DsNtype=39\n"
                   "wait 1\n"
                   "request GetMainWindow 1 11 DsNtype=46\n"
                   "wait 1\n"
                   "request GetMainWindow 1 11 DsNtype=99\n"
                   "wait 1\n"
                   "request ChangeCWindow 1 12 DsNtype=9 DsNrow=3 DsNcolumn=7\n"
                   "request GetCWindow 1 12 DsNtype=11\n"
                   "wait 1\n"
                   "request GetCWindow 1 12 DsNtype=30\n"
                   "wait 1\n"
                   "request GetCWindow 1 12 DsNtype=12\n"
                   "wait 1\n"
                   "request GetWindow 1 12 DsNtype=46\n"
                   "wait 1\n"
                   "request GetWindow 1 11 DsNtype=46\n"
                   "wait 1\n"
                   "request CreateObject 1 50\n"
                   "request QueryObject 1 50\n"
                   "wait 1\n"
                   "request GetSubObject 1 50\n"
                   "wait 1\n"
                   "request GetObjectClass 1 50\n"
                   "wait 1\n"
                   "request GetServer 0 0 DsNtype=10\n"
                   "wait 0\n"
                   "request ChangeServer 1 0 DsNtype=5 DsNname=/dev/null/none\n"
                   "wait 1\n"
                   "request PrintString 1 12 DsNx=1 DsNy=1 DsNstring=Peer DsNattribute=0\n"
                   "request DrawCPrim 1 12 DsNtype=5 DsNx=0 DsNy=0 DsNwidth=20 DsNheight=5 DsNattribute=0\n"
                   "request ChangeWindow 1 12 DsNtype=1\n"
                   "request GetMainWindow 1 11 DsNtype=23 DsNobject=12 DsNsize=200\n"
                   "wait 1\n"
                   "request ChangeProcess 1 0 DsNtype=8 DsNtimerId=5 DsNinterval=100\n"
                   "read 1\n"
                   "read 3\n"
                   "request LinkObject 2 12 DsNprocess=1\n"
                   "request CreateProcess 2 0 DsNinputMask=8\n"
                   "request LinkObject 2 12 DsNprocess=1\n"
                   "request DestroyWindow 1 12\n"
                   "request GetCWindow 2 12 DsNtype=30\n"
                   "wait 2\n"
                   "request DestroyWindow 2 12\n"
                   "request GetCWindow 2 12 DsNtype=30\n"
                   "wait 2\n"
                   // The primitive stream (its commands are a unit test's table).
                   "request CreateCWindow 1 14 DsNparent=11 DsNrow=10 DsNcolumn=0 DsNrows=3 DsNcolumns=20 DsNtype=1\n"
                   "request PrintPrimitive 1 14 DsNdata=ab\x1b\x1b\x1b\x14!\"WT\n"
                   "request GetMainWindow 1 11 DsNtype=23 DsNobject=14 DsNsize=100\n"
                   "wait 1\n"
                   // Malformed requests are reported and the server goes on.
                   "request CreateCWindow 1 15 DsNparent=11 DsNrow=100000 DsNcolumn=-5 DsNrows=100000 "
                   "DsNcolumns=100000 DsNtype=1\n"
                   "request GetCWindow 1 15 DsNtype=30\n"
                   "wait 1\n"
                   "request ChangeCWindow 1 15 DsNtype=25 DsNrows=30000 DsNcolumns=30000\n"
                   "request ChangeCWindow 1 999 DsNtype=9\n"
                   "request CreateCWindow 1 16 DsNparent=777 DsNtype=1\n"
                   "request PrintPrimitive 1 15 DsNdata=\x1b\x16\n"
                   "request DestroyWindow 1 999\n"
                   "request GetCWindow 1 15 DsNtype=30\n"
                   "wait 1\n"
                   "request SendMessage 1 0 DsNtype=3 DsNstring=peer_text\n"
                   "flush\n"
                   "pending 4000\n"
                   "request CloseServer 0 0\n"
                   "flush\n");
    std::string tmux = "tmux -S " + w + "/tmux.sock";
    // The keys are tied to what va shows. After the timer event the screen holds va's own reports,
    // and the first a only removes them. Up, F1 and Escape then go to the process as the three
    // events the script reads. The second a removes the VM's message so that the script can come
    // to its end, and the last capture is taken from the pane after va is gone.
    std::string body = tmux + " new-session -d -x 80 -y 24 -s va \"env VSE=$VSE DS_AS=peer TERM=vt100 $VSE/bin/va -logfile " + w + "/va.log -logmask 0x10000 -- -run " +
                       w + "/peer.run -out " + w + "/peer.out; echo \\$? > " + w +
                       "/exit; sleep 30\" && for i in $(seq 100); do grep -q 'DsNtimerEvent' " + w +
                       "/peer.out 2>/dev/null && break; sleep 0.1; done; " + tmux + " capture-pane -p -t va > " + w +
                       "/reports; " + tmux + " send-keys -t va a; sleep 0.3; " + tmux +
                       " send-keys -t va Up; " + tmux + " send-keys -t va F1; " + tmux + " send-keys -t va Escape; " +
                       "for i in $(seq 100); do " + tmux + " capture-pane -p -t va > " + w +
                       "/messages; grep -q 'peer_text' " + w + "/messages && break; sleep 0.1; done; " + tmux +
                       " send-keys -t va a; for i in $(seq 100); do test -s " + w +
                       "/exit && break; sleep 0.1; done; sleep 0.2; " + tmux + " capture-pane -p -t va > " + w +
                       "/final; " + tmux + " kill-server";
    // No shared memory area is made: the peer replaces the VM. The status checked next is thus the
    // one of the last tmux command.
    auto r = in_area(body, false);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    std::string out = scratch->read("work/peer.out");
    // Entries without a final newline are prefixes whose rest may vary, such as a version number.
    // Up, F1 and Escape appear as key codes 513, 1024 and 27. "WTab" comes from the stream for
    // window 14: ab is written, insert mode is switched on, the cursor returns to column 0 and WT
    // pushes ab to the right. Window 15 asked for 100000 rows and columns, then for 30000, and
    // reads back as 24 by 80.
    const char *want[] = {
        "reply InitServer 0 0 DsNshortArray=80,24,80,24,2,1,1,1 DsNserverType=2 DsNserverVersion=",
        "reply GetMainWindow 1 11 DsNobject=0\n",
        // Columns 0 at column 10 make 70, rows -1 at row 4 make 20.
        "reply GetCWindow 1 13 DsNrows=20 DsNcolumns=70\n",
        "reply GetMainWindow 1 11 DsNobject=13\n",
        "reply GetMainWindow 1 11 DsNflags=7 DsNheight=24 DsNwidth=80\n",
        "reply GetMainWindow 1 11 DsNmode=1 DsNflags=0\n",
        "reply GetMainWindow 1 11 DsNlongArray=0,0,0,1,24,80,24,80,24,132,24,80,80,24,132,24,",
        "replyerror GetMainWindow 1\n",
        "reply GetCWindow 1 12 DsNrow=3 DsNcolumn=7\n",
        "reply GetCWindow 1 12 DsNrows=5 DsNcolumns=20\n",
        "replyerror GetCWindow 1\n",
        "reply GetWindow 1 12 DsNlongArray=",
        "replyerror GetWindow 1\n",
        // A character server has no such objects, but every question is
        // answered: with an error.
        "replyerror QueryObject 1\n",
        "replyerror GetSubObject 1\n",
        "replyerror GetObjectClass 1\n",
        "reply GetServer 0 0\n",
        "reply ChangeServer 1 0 DsNdisplay=0\n",
        "reply GetMainWindow 1 11 DsNrows=5 DsNcolumns=20 DsNdata=",
        "event DsNtimerEvent 1 5",
        "event DsNkeyPress 1 11 513",
        "event DsNkeyPress 1 11 1024",
        // Escape alone, once the key-sequence time-out has passed.
        "event DsNkeyPress 1 11 27",
        // The window shared by process 2 survives process 1's DestroyWindow.
        "reply GetCWindow 2 12 DsNrows=5 DsNcolumns=20\n",
        "replyerror GetCWindow 2\n",
        "reply GetMainWindow 1 11 DsNrows=3 DsNcolumns=20 DsNdata=\"WTab ",
        "reply GetCWindow 1 15 DsNrows=24 DsNcolumns=80\n",
        "reply GetCWindow 1 15 DsNrows=24 DsNcolumns=80\n",
    };
    // Each search starts at the previous match, so the replies have to come in the listed order.
    // When a line is missing, the position stays where it was and the lines after it are still
    // checked.
    size_t at = 0;
    for (const char *line : want) {
        size_t found = out.find(line, at);
        EXPECT_NE(found, std::string::npos) << "missing: " << line << "\nin:\n" << out;
        if (found != std::string::npos) at = found;
    }
    // va's own reports go to its message display (which takes the next key
    // and goes), the VM's text to the VM's one.
    std::string reports = scratch->read("work/reports");
    // The report comes from the request with a type the server does not know; the matching answer
    // to the peer is the replyerror in the list above.
    EXPECT_TRUE(has(reports, "Error [VaGetWindow              ]: Unknown type in switch")) << reports;
    // The VM's text in its message display, under the error prefix; a key
    // removes the display and reaches no process.
    std::string shown = scratch->read("work/messages");
    // The same text is also in the peer's script, but only the prefix shows that va put it into
    // its message display.
    EXPECT_TRUE(has(shown, "Error:       peer_text")) << shown;
    EXPECT_TRUE(has(shown, "Press any key to remove this window")) << shown;
    EXPECT_TRUE(has(out, "pending 0\n")) << out;
    // At exit the count of reports, on standard error.
    EXPECT_TRUE(has(scratch->read("work/final"), "va: the logfile has been updated with")) << scratch->read("work/final");
    // A request that asks nothing gets no reply.
    EXPECT_EQ(out.find("CreateObject"), std::string::npos) << out;
    // The malformed requests of the script must not change the outcome: after CloseServer va still
    // ends with 0.
    EXPECT_EQ(scratch->read("work/exit"), "0\n") << scratch->read("work/va.log");
}

}  // namespace

namespace {

// Runs va in tmux on the scripted peer; `steps` runs beside it (the pane is
// "va", the peer's output peer.out); returns the peer's output.
std::string tmux_of(const std::string &w) { return "tmux -S " + w + "/tmux.sock"; }

TEST_F(Va, ConnectionMenuHotKeyPicksTheSecondServer)
{
    ASSERT_TRUE(installed);
    std::string w = scratch->path("work");
    // The first server's program does not exist, so an InitServer reply in the peer's output can
    // come only from the second one.
    scratch->write("install/lib/ipc_info", "first p /nonexistent/program\nsecond p " + vse_test::bin_dir() + "/ds_testvm\n");
    scratch->write("work/peer.run", "ack\nrequest InitServer 0 0\nwait 0\nrequest CloseServer 0 0\nflush\n");
    std::string tmux = tmux_of(w);
    // The single quotes keep the blank after the comma inside the value of DS_AS, and the menu has
    // to show "2 second" without it. The key is sent only after the "quit selection" line is
    // visible, that is, when the menu is complete and reads keys.
    std::string body = tmux + " new-session -d -x 80 -y 24 -s va \"env VSE=$VSE 'DS_AS=first, second' TERM=vt100 " +
                       "$VSE/bin/va -- -run " + w + "/peer.run -out " + w + "/peer.out; echo \\$? > " + w +
                       "/exit; sleep 30\"; for i in $(seq 100); do " + tmux + " capture-pane -p -t va > " + w +
                       "/menu; grep -q 'quit selection' " + w + "/menu && break; sleep 0.1; done; " + tmux +
                       " send-keys -t va 2; for i in $(seq 100); do test -s " + w + "/exit && break; sleep 0.1; done; " +
                       tmux + " kill-server";
    auto r = in_area(body, false);
    std::string menu = scratch->read("work/menu");
    EXPECT_TRUE(has(menu, "Va6.2 Connection Menu")) << menu;
    EXPECT_TRUE(has(menu, "1 first")) << menu;
    EXPECT_TRUE(has(menu, "2 second")) << menu;
    EXPECT_TRUE(has(scratch->read("work/peer.out"), "reply InitServer 0 0")) << scratch->read("work/peer.out");
    EXPECT_EQ(scratch->read("work/exit"), "0\n");

    // Quitting the menu ends va before any connection.
    std::remove(scratch->path("work/exit").c_str());
    std::remove(scratch->path("work/peer.out").c_str());
    // This run gives no words for the peer, since Escape leaves the menu before a server is
    // chosen. Status 0 marks this as a normal end.
    body = tmux + " new-session -d -x 80 -y 24 -s va \"env VSE=$VSE 'DS_AS=first,second' TERM=vt100 " +
           "$VSE/bin/va; echo \\$? > " + w + "/exit; sleep 30\"; for i in $(seq 100); do " + tmux +
           " capture-pane -p -t va | grep -q 'quit selection' && break; sleep 0.1; done; " + tmux +
           " send-keys -t va Escape; for i in $(seq 100); do test -s " + w + "/exit && break; sleep 0.1; done; " +
           tmux + " kill-server";
    in_area(body, false);
    EXPECT_EQ(scratch->read("work/exit"), "0\n");
    EXPECT_FALSE(fs::exists(scratch->path("work/peer.out")));
}

TEST_F(Va, LostConnectionAndSignalsRestoreTheTerminal)
{
    ASSERT_TRUE(installed);
    std::string w = scratch->path("work");
    scratch->write("install/lib/ipc_info", "peer p " + vse_test::bin_dir() + "/ds_testvm\n");
    std::string tmux = tmux_of(w);
    // Writes the peer's script at the moment it is called and returns only the command that starts
    // va. The next call replaces the script, so a run has to finish before start is used again.
    auto start = [&](const std::string &run) {
        scratch->write("work/peer.run", run);
        return tmux + " new-session -d -x 80 -y 24 -s va \"stty -a > " + w + "/stty.before; env VSE=$VSE DS_AS=peer " +
               "TERM=vt100 $VSE/bin/va -- -run " + w + "/peer.run -out " + w + "/peer.out; echo \\$? > " + w +
               "/exit; stty -a > " + w + "/stty.after; sleep 30\"; ";
    };
    // Waits for the file that the pane writes last, so the exit status and the line settings are
    // both there before the server is killed.
    auto wait_exit = "for i in $(seq 150); do test -s " + w + "/stty.after && break; sleep 0.1; done; " + tmux +
                     " kill-server";

    // The VM goes away while a process runs: the box, Return, status 1.
    std::string body = start("ack\nrequest InitServer 0 0\nwait 0\nrequest CreateProcess 1 0\nflush\n") +
                       "for i in $(seq 100); do " + tmux + " capture-pane -p -t va > " + w +
                       "/lost; grep -q 'Lost connection' " + w + "/lost && break; sleep 0.1; done; " + tmux +
                       " send-keys -t va Enter; " + wait_exit;
    in_area(body, false);
    EXPECT_TRUE(has(scratch->read("work/lost"), "Lost connection with peer")) << scratch->read("work/lost");
    EXPECT_TRUE(has(scratch->read("work/lost"), "Press <RETURN>")) << scratch->read("work/lost");
    EXPECT_EQ(scratch->read("work/exit"), "1\n");
    // Losing the link is an error exit, yet the terminal must be given back with the same settings
    // as after a normal end.
    EXPECT_EQ(scratch->read("work/stty.after"), scratch->read("work/stty.before"));

    // SIGINT twice: the first asks the VM to end and waits, the second ends va.
    for (const char *f : {"exit", "stty.after", "peer.out"}) std::remove(scratch->path("work/" + std::string(f)).c_str());
    // The second SIGINT is sent only after the peer has logged the first as a signal. Two sent
    // close together could merge, because a pending SIGINT is not queued twice. The capture
    // between them shows the notices va writes while it waits. The read and pending lines keep the
    // peer alive, so that it is the second signal that ends va.
    body = start("ack\nrequest InitServer 0 0\nwait 0\nread 1\npending 10000\n") +
           "for i in $(seq 100); do grep -q 'reply InitServer' " + w + "/peer.out 2>/dev/null && break; sleep 0.1; "
           "done; pkill -INT -x va; for i in $(seq 100); do grep -q 'signal' " + w +
           "/peer.out && break; sleep 0.1; done; " + tmux + " capture-pane -p -t va > " + w +
           "/waiting; pkill -INT -x va; " + wait_exit;
    in_area(body, false);
    std::string peer = scratch->read("work/peer.out");
    // The abort request has to reach the VM over the link; the notices on the screen alone would
    // not prove that.
    EXPECT_TRUE(has(peer, "signal DsNabort 0 1")) << peer;
    std::string waiting = scratch->read("work/waiting");
    EXPECT_TRUE(has(waiting, "Notice: Received signal: SIGINT")) << waiting;
    EXPECT_TRUE(has(waiting, "Notice: Waiting for the vshell to end...")) << waiting;
    EXPECT_EQ(scratch->read("work/exit"), "1\n");
    EXPECT_EQ(scratch->read("work/stty.after"), scratch->read("work/stty.before"));
}

}  // namespace

namespace {

// VAMODE=1: no terminal at all (standard input and output on /dev/null),
// and neither SIGHUP nor SIGTERM ends the server.
TEST_F(Va, ModeOneRunsWithoutTerminalAndIgnoresHangUpAndTerminate)
{
    ASSERT_TRUE(installed);
    std::string w = scratch->path("work");
    scratch->write("install/lib/ipc_info", "peer p " + vse_test::bin_dir() + "/ds_testvm\n");
    // The pending step holds the session open while the two signals are sent; CloseServer then
    // ends it in the normal way.
    scratch->write("work/peer.run", "ack\nrequest InitServer 0 0\nwait 0\npending 1500\nrequest CloseServer 0 0\nflush\n");
    // env replaces itself with va, so $! is the process id of va and the signals reach it
    // directly. wait returns its status: an end by SIGHUP would show as 129 and one by SIGTERM as
    // 143, so status=0 means that it outlived both.
    std::string body = "env VSE=$VSE DS_AS=peer TERM=vt100 VAMODE=1 $VSE/bin/va -- -run " + w + "/peer.run -out " + w +
                       "/peer.out < /dev/null & pid=$!; sleep 0.7; kill -HUP $pid; kill -TERM $pid; wait $pid; "
                       "echo status=$?";
    auto r = in_area(body, false);
    EXPECT_TRUE(has(r.out, "status=0")) << r.out << r.err;
    EXPECT_TRUE(has(scratch->read("work/peer.out"), "reply InitServer 0 0")) << scratch->read("work/peer.out");
}

}  // namespace

namespace {

// data.input fields edited by va (one FieldInput and one answer per field)
// and, with -nofields, by the VM over the link: the same texts.
TEST_F(Va, FieldsAreEditedByTheServerOrWithNofieldsByTheVm)
{
    ASSERT_TRUE(installed);
    // The tests with the scripted peer replace this file, so the line for the real VM is written
    // again.
    scratch->write("install/lib/ipc_info", "vshell p " + root + "/bin/vshell\n");
    // The first field has option U and the default "ab", the second no default. Typing x y in the
    // first gives "XY": the first key replaces the default and the letters are made capital. Both
    // texts are written to the VM's log, which makes the two ways of editing comparable.
    scratch->write("work/fields.4gl", "long w\nstring d(20), t(20)\nfunction main()\n{\n"
                                      "  w = new.window(10, 40, 2, 5)\n"
                                      "  data.input(\"2 3 0 10 U\", d, \"ab\")\n"
                                      "  vsh.mesg$(sprintf$(\"first [%s]\", d))\n"
                                      "  data.input(\"3 3 1 6\", t, \"\")\n"
                                      "  vsh.mesg$(sprintf$(\"second [%s]\", t))\n}\n");
    std::string w = scratch->path("work");
    std::string tmux = tmux_of(w);
    // The same program and the same keys run twice, once edited by va and once with -nofields by
    // the VM, and the same texts are expected from both.
    for (const char *option : {"", "-nofields"}) {
        SCOPED_TRACE(*option ? option : "edited by va");
        // The files of the first round would otherwise satisfy the polling and the checks of the
        // second.
        std::remove(scratch->path("work/vm.log").c_str());
        std::remove(scratch->path("work/exit").c_str());
        // The option is placed before -- and so belongs to va, while -install and -keeplog go to
        // the VM. The log mask makes va write its requests to va.log, which are counted below.
        std::string body =
            "$VSE/bin/vic -o ofields fields.4gl > vic.out 2>&1 && " + tmux + " new-session -d -x 80 -y 24 -s va " +
            "\"env VSE=$VSE DS_AS=vshell TERM=vt100 $VSE/bin/va " + option + " -logfile " + w +
            "/va.log -logmask 0x10000 -- -install " +
            "-keeplog -logfile " + w + "/vm.log ofields; echo \\$? > " + w + "/exit; sleep 30\" && sleep 1.5 && " + tmux +
            " send-keys -t va x y Enter && sleep 0.7 && " + tmux + " send-keys -t va h e l l o Enter && " +
            "for i in $(seq 100); do test -s " + w + "/exit && break; sleep 0.1; done; " + tmux + " kill-server";
        auto r = in_area(body);
        EXPECT_EQ(r.status, 0) << r.out << r.err << scratch->read("work/vic.out");
        std::string log = scratch->read("work/vm.log");
        EXPECT_TRUE(has(log, ":first [XY]\n")) << log << scratch->read("work/va.log");
        EXPECT_TRUE(has(log, ":second [hello]\n")) << log;
        EXPECT_EQ(scratch->read("work/exit"), "0\n");
        // One FieldInput per field when va edits, none with -nofields.
        std::string trace = scratch->read("work/va.log");
        size_t requests = 0;
        // Searching on from one place behind each match counts every occurrence once and ends when
        // find has no more.
        for (size_t at = trace.find("FieldInput"); at != std::string::npos; at = trace.find("FieldInput", at + 1))
            requests++;
        // Two fields give two requests when va edits. With -nofields there must be none, which
        // proves that the option really moved the editing and did not just give the same result.
        EXPECT_EQ(requests, *option ? 0u : 2u) << trace;
    }
}

// The field debug windows of the developer menu (on a terminal tall enough
// for it): the debug window beside the first 80 columns, the terminal
// switched to 132, shows the field's record; the logical-order line shows
// the text with a star for the cursor at its end.
TEST_F(Va, FieldDebugWindowsShowTheFieldBesideTheScreen)
{
    ASSERT_TRUE(installed);
    scratch->write("install/lib/ipc_info", "vshell p " + root + "/bin/vshell\n");
    // The field takes up to 10 characters and starts empty; these limits come back in the debug
    // window as "0, 10, 10".
    scratch->write("work/dbg.4gl", "long w\nstring d(20)\nfunction main()\n{\n"
                                   "  w = new.window(5, 40, 1, 1)\n"
                                   "  data.input(\"1 1 0 10\", d, \"\")\n"
                                   "  vsh.mesg$(sprintf$(\"got [%s]\", d))\n}\n");
    // A vt100 of 50 lines that switches to 132 columns.
    std::string vt100;
    {
        std::ifstream in(root + "/lib/terminf/v/vt100");
        vt100.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    // Only the line count in the copied description changes; if the entry is not found the text
    // stays as it is.
    for (auto [from, to] : {std::pair<std::string, std::string>{"lines=24,", "lines=50,"}})
        if (size_t at = vt100.find(from); at != std::string::npos) vt100.replace(at, from.size(), to);
    // The new description lives in its own terminf folder under the letter v, where TERMINF sends
    // va below. The two added capabilities hold the sequences for switching to 80 and to 132
    // columns, with \E standing for the escape character.
    scratch->write("work/ti/v/vtwide", vt100 + "set80=\\E[?3l, set132=\\E[?3h,\n");
    std::string w = scratch->path("work");
    std::string tmux = tmux_of(w);
    // The trailing semicolon lets the command go on after a time-out, so that va is still ended
    // and the saved screen explains the failure.
    auto wait_pane = [&](const std::string &text, const std::string &file) {
        return "for i in $(seq 100); do " + tmux + " capture-pane -p -t va > " + w + "/" + file + "; grep -q '" + text +
               "' " + w + "/" + file + " && break; sleep 0.1; done; ";
    };
    auto keys = [&](const std::string &k) { return tmux + " send-keys -t va " + k + "; "; };
    // DEV=1 adds the developer items to the menu, and the pane is 132 by 50 to leave room beside
    // the screen. a and b are typed before the debug window opens, so the record has two
    // characters to show; c follows while it is open. The star is escaped in the pattern because
    // grep would otherwise read "c*" as any number of c. Enter ends the field.
    std::string body =
        "$VSE/bin/vic -o odbg dbg.4gl > vic.out 2>&1 && " + tmux + " new-session -d -x 132 -y 50 -s va " +
        "\"env VSE=$VSE DEV=1 TERMINF=" + w + "/ti DS_AS=vshell TERM=vtwide $VSE/bin/va -- -install -keeplog -logfile " + w +
        "/vm.log odbg; echo \\$? > " + w + "/exit; sleep 30\" && sleep 1.5 && " + keys("a b") + "sleep 0.5; " +
        keys("M-m") + wait_pane("Va6.2 Menu", "menu") + keys("A") + wait_pane("nchars,outlen", "debug") + "sleep 1; " + keys("c") +
        "sleep 0.5; " + keys("M-m") + wait_pane("Va6.2 Menu", "menu2") + keys("9") + wait_pane("abc\\*", "logical") +
        keys("Enter") +
        "for i in $(seq 100); do test -s " + w + "/exit && break; sleep 0.1; done; " + tmux + " kill-server";
    auto r = in_area(body);
    EXPECT_EQ(r.status, 0) << r.out << r.err << scratch->read("work/vic.out");
    std::string debug = scratch->read("work/debug");
    // The values follow from the two keys typed so far: two characters, the cursor position 2
    // behind them, and no events left waiting.
    for (const char *line : {"line,col          0,  0", "minl,maxl,siz     0, 10, 10", "nchars,outlen     2,  2",
                             "cursor_position 2", "ld,pm,im,am", "nevents         0"})
        EXPECT_TRUE(has(debug, line)) << line << "\n" << debug;
    EXPECT_TRUE(has(scratch->read("work/logical"), "abc*")) << scratch->read("work/logical");
    // The debug windows must not disturb the editing: the field still returns the three letters
    // typed around them.
    EXPECT_TRUE(has(scratch->read("work/vm.log"), ":got [abc]\n")) << scratch->read("work/vm.log");
}

// A thousand fields typed ahead at once and edited by the VM: the VM writes
// its echo to va while va writes the typed keys to the VM, and neither may
// wait on a full pipe while the other waits on it. Every field gets its text.
TEST_F(Va, TypedAheadKeysNeverDeadlockTheLink)
{
    ASSERT_TRUE(installed);
    scratch->write("install/lib/ipc_info", "vshell p " + root + "/bin/vshell\n");
    // Each field is 20 characters long and the program counts those that match exactly, so a lost,
    // doubled or displaced key lowers the number in the log.
    scratch->write("work/many.4gl", "long w, i, n\nstring d(20)\nfunction main()\n{\n"
                                    "  w = new.window(5, 40, 1, 1)\n"
                                    "  for i = 1 to 1000\n    data.input(\"1 1 0 20\", d, \"\")\n"
                                    "    if d = \"abcdefghijklmnopqrst\" then n = n + 1 endif\n  endfor\n"
                                    "  vsh.mesg$(sprintf$(\"fields %d\", n))\n}\n");
    std::string keys;
    // 20 letters and a return for each of 1000 fields give 21000 bytes, all offered at once.
    for (int i = 0; i < 1000; i++) keys += "abcdefghijklmnopqrst\r";
    scratch->write("work/keys", keys);
    std::string w = scratch->path("work");
    std::string tmux = tmux_of(w);
    // The keys go through a tmux buffer because a paste delivers them in one go, whereas send-keys
    // would need them as arguments. -nofields is what makes the traffic run in both directions.
    // The loop ends after about 30 seconds, so a link that hangs shows up as a missing exit file.
    std::string body =
        "$VSE/bin/vic -o omany many.4gl > vic.out 2>&1 && " + tmux + " new-session -d -x 80 -y 24 -s va " +
        "\"env VSE=$VSE DS_AS=vshell TERM=vt100 $VSE/bin/va -nofields -- -install -keeplog -logfile " + w +
        "/vm.log omany; echo \\$? > " + w + "/exit; sleep 30\" && sleep 1.5 && " + tmux +
        " load-buffer " + w + "/keys && " + tmux + " paste-buffer -t va && " +
        "for i in $(seq 300); do test -s " + w + "/exit && break; sleep 0.1; done; " + tmux + " kill-server";
    auto r = in_area(body);
    EXPECT_EQ(r.status, 0) << r.out << r.err << scratch->read("work/vic.out");
    EXPECT_EQ(scratch->read("work/exit"), "0\n");
    std::string log = scratch->read("work/vm.log");
    // On a failure only the last 2000 characters of the log are shown.
    EXPECT_TRUE(has(log, ":fields 1000\n")) << log.substr(log.size() > 2000 ? log.size() - 2000 : 0);
}

}  // namespace

namespace {

// The server's menu from kmenu (ESC m on vt100): start process, interrupt
// and kill reach the scripted peer as signals; the lock and its password
// prompt (no stored password: any non-empty answer unlocks).
TEST_F(Va, MenuSignalsTheProcessAndLocksBehindThePassword)
{
    ASSERT_TRUE(installed);
    std::string w = scratch->path("work");
    scratch->write("install/lib/ipc_info", "peer p " + vse_test::bin_dir() + "/ds_testvm\n");
    // The script creates a process with a visible window, since the interrupt and kill items ask
    // for a display to act on. The three reads take the signals from the menu, and the pending
    // step keeps the session open while the lock is tried.
    scratch->write("work/peer.run", "ack\nrequest InitServer 0 0\nwait 0\nrequest CreateProcess 1 0 DsNinputMask=8\n"
                                    "request CreateMainWindow 1 11 DsNtitle=app DsNprocessGroup=1\n"
                                    "request CreateCWindow 1 12 DsNparent=11 DsNrows=5 DsNcolumns=20 DsNtype=1\n"
                                    "request ChangeWindow 1 12 DsNtype=1\nflush\n"
                                    "read 1\nread 1\nread 1\npending 12000\nrequest CloseServer 0 0\nflush\n");
    std::string tmux = tmux_of(w);
    auto wait_pane = [&](const std::string &text, const std::string &file) {
        return "for i in $(seq 100); do " + tmux + " capture-pane -p -t va > " + w + "/" + file + "; grep -q '" + text +
               "' " + w + "/" + file + " && break; sleep 0.1; done; ";
    };
    // Waits for what the peer received and not for what the screen shows. Errors of grep are
    // dropped because the output file may not exist yet.
    auto wait_peer = [&](const std::string &text) {
        return "for i in $(seq 100); do grep -q '" + text + "' " + w + "/peer.out 2>/dev/null && break; sleep 0.1; done; ";
    };
    auto keys = [&](const std::string &k) { return tmux + " send-keys -t va " + k + "; "; };
    // Each menu command is finished before the next begins: wait for the menu, send its letter,
    // wait until the peer has logged the signal. Keys sent earlier could end up in the wrong
    // window. Once locked, any key brings up the prompt; an empty answer is refused and the
    // message needs an Enter of its own, then x asks again and the answer a opens the lock.
    std::string body = tmux + " new-session -d -x 80 -y 24 -s va \"env VSE=$VSE DS_AS=peer TERM=vt100 $VSE/bin/va -- -run " +
                       w + "/peer.run -out " + w + "/peer.out; echo \\$? > " + w + "/exit; sleep 30\"; " +
                       wait_peer("reply InitServer") + "sleep 0.5; " + keys("M-m") + wait_pane("Va6.2 Menu", "menu") +
                       keys("p") + wait_peer("DsNshell") + keys("M-m") + wait_pane("Va6.2 Menu", "m2") + keys("i") +
                       wait_pane("Select display", "select") + keys("Enter") + wait_peer("DsNdebugProcess") + keys("M-m") +
                       wait_pane("Va6.2 Menu", "m3") + keys("k") + wait_pane("Select display", "s2") + keys("Enter") +
                       wait_peer("DsNkillProcessGroup") + keys("M-m") + wait_pane("Va6.2 Menu", "m4") + keys("l") +
                       "sleep 0.5; " + tmux + " capture-pane -p -t va > " + w + "/locked; " + keys("x") +
                       wait_pane("Enter password", "prompt") + keys("Enter") + wait_pane("Password incorrect", "wrong") +
                       keys("Enter") + "sleep 0.3; " + keys("x") + wait_pane("Enter password", "prompt2") + keys("a") +
                       keys("Enter") + "sleep 0.5; " + tmux + " capture-pane -p -t va > " + w + "/unlocked; " +
                       "for i in $(seq 150); do test -s " + w + "/exit && break; sleep 0.1; done; " + tmux + " kill-server";
    in_area(body, false);
    std::string menu = scratch->read("work/menu");
    // The items that a single terminal in a normal session must offer; the list after it holds
    // those that depend on conditions which do not apply here.
    for (const char *item : {"switch to another display", "kill process", "move display", "interrupt debug process",
                             "toggle auto raise", "start process", "rebuild displays", "lock all terminals", "quit menu",
                             "va version", "Set automatic insert mode for fields", "Set automatic append mode for fields"})
        EXPECT_TRUE(has(menu, item)) << item << "\n" << menu;
    // One terminal: no focus or keyboard items; no DEV: no developer items;
    // not a right-to-left locale: no BIDI toggles.
    for (const char *item : {"change focus", "change keyboard", "abort va", "dump base", "BIDI"})
        EXPECT_FALSE(has(menu, item)) << item;
    std::string peer = scratch->read("work/peer.out");
    EXPECT_TRUE(has(peer, "signal DsNshell 1 0")) << peer;
    EXPECT_TRUE(has(peer, "signal DsNdebugProcess 1 0")) << peer;
    EXPECT_TRUE(has(peer, "signal DsNkillProcessGroup 1 0")) << peer;
    // The selection window names the action it is for, here the interrupt, which tells it apart
    // from the one shown for kill.
    EXPECT_TRUE(has(scratch->read("work/select"), "Interrupt: Select display")) << scratch->read("work/select");
    EXPECT_TRUE(has(scratch->read("work/locked"), "This display has been locked")) << scratch->read("work/locked");
    EXPECT_TRUE(has(scratch->read("work/wrong"), "Password incorrect")) << scratch->read("work/wrong");
    EXPECT_TRUE(has(scratch->read("work/prompt2"), "Enter password")) << scratch->read("work/prompt2");
    // The absence of the lock text counts because the capture named locked, taken the same way,
    // did contain it.
    EXPECT_FALSE(has(scratch->read("work/unlocked"), "This display has been locked")) << scratch->read("work/unlocked");
    EXPECT_EQ(scratch->read("work/exit"), "0\n");
}

}  // namespace

namespace {

// The lock after the user's lockdelay idle seconds, and a stored password
// (scrambled by encrypt): a wrong answer stays locked, the right one
// unlocks.
TEST_F(Va, IdleLockOpensOnlyWithTheStoredPassword)
{
    ASSERT_TRUE(installed);
    std::string w = scratch->path("work");
    // The stored form is made by the installed encrypt program, so the test depends only on
    // encrypt and va agreeing and not on a fixed scrambled text.
    auto scrambled = vse_test::run_program(root + "/bin/encrypt", {"secret"}, "", {{"VSE", root}});
    ASSERT_EQ(scrambled.status, 0);
    // encrypt writes the scrambled text on a line of its own.
    std::string secret;
    // The text becomes one line of the user's record, so the line end of the program's output must
    // not be part of it.
    for (char c : scrambled.out)
        if (c != '\n') secret += c;
    std::string user = scratch->read("install/lib/user/u/uroot");
    // The settings are added behind the original record, which is kept in user and written back
    // after the run. Left in place, they would lock the screen in later tests after one idle
    // second.
    scratch->write("install/lib/user/u/uroot", user + "lockdelay: 1\npasswd: " + secret + "\n");
    scratch->write("install/lib/ipc_info", "peer p " + vse_test::bin_dir() + "/ds_testvm\n");
    scratch->write("work/peer.run", "ack\nrequest InitServer 0 0\nwait 0\nrequest CreateProcess 1 0 DsNinputMask=8\n"
                                    "request CreateMainWindow 1 11 DsNtitle=app DsNprocessGroup=1\n"
                                    "request CreateCWindow 1 12 DsNparent=11 DsNrows=5 DsNcolumns=20 DsNtype=1\n"
                                    "request ChangeWindow 1 12 DsNtype=1\nflush\npending 9000\n"
                                    "request CloseServer 0 0\nflush\n");
    std::string tmux = tmux_of(w);
    auto wait_pane = [&](const std::string &text, const std::string &file) {
        return "for i in $(seq 100); do " + tmux + " capture-pane -p -t va > " + w + "/" + file + "; grep -q '" + text +
               "' " + w + "/" + file + " && break; sleep 0.1; done; ";
    };
    auto keys = [&](const std::string &k) { return tmux + " send-keys -t va " + k + "; "; };
    // No key is sent before the lock appears, so it can come only from the idle time. The wrong
    // answer has to be refused and its message dismissed before x asks again. The screen is
    // captured after secret was typed but before Enter, the only moment at which an echo of it
    // would be visible.
    std::string body = tmux + " new-session -d -x 80 -y 24 -s va \"env VSE=$VSE DS_AS=peer TERM=vt100 $VSE/bin/va -- -run " +
                       w + "/peer.run -out " + w + "/peer.out; echo \\$? > " + w + "/exit; sleep 30\"; " +
                       wait_pane("This display has been locked", "locked") + keys("x") +
                       wait_pane("Enter password", "prompt") + keys("w r o n g Enter") +
                       wait_pane("Password incorrect", "wrong") + keys("Enter") + "sleep 0.3; " + keys("x") +
                       wait_pane("Enter password", "prompt2") + "cp " + w + "/prompt2 " + w + "/typed; " +
                       keys("s e c r e t") + "sleep 0.3; " + tmux + " capture-pane -p -t va > " + w + "/typed; " +
                       keys("Enter") + "sleep 0.5; " + tmux + " capture-pane -p -t va > " + w + "/unlocked; " +
                       "for i in $(seq 150); do test -s " + w + "/exit && break; sleep 0.1; done; " + tmux + " kill-server";
    in_area(body, false);
    scratch->write("install/lib/user/u/uroot", user);
    EXPECT_TRUE(has(scratch->read("work/locked"), "This display has been locked")) << scratch->read("work/locked");
    EXPECT_TRUE(has(scratch->read("work/wrong"), "Password incorrect")) << scratch->read("work/wrong");
    // The answer is never shown.
    EXPECT_FALSE(has(scratch->read("work/typed"), "secret")) << scratch->read("work/typed");
    // The prompt has to be on the same capture; otherwise the check before this one would also
    // pass on an empty or unrelated screen.
    EXPECT_TRUE(has(scratch->read("work/typed"), "Enter password")) << scratch->read("work/typed");
    EXPECT_FALSE(has(scratch->read("work/unlocked"), "This display has been locked")) << scratch->read("work/unlocked");
    EXPECT_EQ(scratch->read("work/exit"), "0\n");
}

}  // namespace

namespace {

// FieldInput from the scripted peer, edited by va with keys typed in tmux;
// each answer carries the text and the ending key.
// Keys that left va for the VM before the VM asked for the field, and so
// were not in the request's typed-ahead keys, still reach that field: the
// scripted peer takes the typed keys as events and asks for four fields,
// each naming how many of the keys sent to it were gone from its queue.
// Each field gets the keys typed for it, in order, and its answer says how
// many it used; the rest stay with the peer, nothing is sent back.
TEST_F(Va, KeysOnTheirWayToTheVmReachTheFieldTheyWereTypedFor)
{
    ASSERT_TRUE(installed);
    std::string w = scratch->path("work");
    scratch->write("install/lib/ipc_info", "peer p " + vse_test::bin_dir() + "/ds_testvm\n");
    // The part that the four requests share; each adds the number of keys the peer has already
    // used up.
    const char *field = "request FieldInput 1 12 DsNrow=1 DsNcolumn=2 DsNminl=0 DsNmaxl=10 DsNmaxbytes=10 DsNoinp= ";
    // The peer first takes all six keys as events and only then asks for the fields, so the keys
    // have left va by that time. Each field uses a letter and an Enter, which is why the counts go
    // 0, 2, 4, 6. No wait follows the fourth request; the script goes straight on to CloseServer.
    scratch->write("work/race.run",
                   std::string("ack\nrequest InitServer 0 0\nwait 0\nrequest CreateProcess 1 0 DsNinputMask=8\n"
                               "request CreateMainWindow 1 11 DsNtitle=app DsNprocessGroup=1\n"
                               "request CreateCWindow 1 12 DsNparent=11 DsNrows=5 DsNcolumns=40 DsNtype=1\n"
                               "read 6\n") +
                       // None of the six keys had left the peer's queue.
                       field + "DsNnumEvents=0\nwait 1\n" +
                       // The two the first field used had.
                       field + "DsNnumEvents=2\nwait 1\n" +
                       field + "DsNnumEvents=4\nwait 1\n" +
                       // Every key used: the field waits for its own.
                       field + "DsNnumEvents=6\n" + "request CloseServer 0 0\nflush\n");
    std::string tmux = tmux_of(w);
    // The first six keys are sent together, well before the first field is asked for. q and its
    // Enter follow only after three replies, so they cannot have served the first three fields.
    std::string body =
        tmux + " new-session -d -x 80 -y 24 -s va \"env VSE=$VSE DS_AS=peer TERM=vt100 $VSE/bin/va -- -run " + w +
        "/race.run -out " + w + "/race.out; echo \\$? > " + w + "/exit; sleep 30\"; " +
        "for i in $(seq 100); do grep -q 'reply InitServer' " + w + "/race.out 2>/dev/null && break; sleep 0.1; done; "
        "sleep 0.5; " + tmux + " send-keys -t va x Enter y Enter z Enter; " +
        "for i in $(seq 100); do test $(grep -c 'reply FieldInput' " + w + "/race.out 2>/dev/null || echo 0) -ge 3 && "
        "break; sleep 0.1; done; sleep 0.3; " + tmux + " send-keys -t va q Enter; " +
        "for i in $(seq 100); do test -s " + w + "/exit && break; sleep 0.1; done; " + tmux + " kill-server";
    in_area(body, false);
    std::string out = scratch->read("work/race.out");
    const char *want[] = {
        "reply FieldInput 1 12 DsNoinp=\"x\" DsNreturnValue=0 DsNnumEvents=2\n",
        "reply FieldInput 1 12 DsNoinp=\"y\" DsNreturnValue=0 DsNnumEvents=2\n",
        "reply FieldInput 1 12 DsNoinp=\"z\" DsNreturnValue=0 DsNnumEvents=2\n",
    };
    // Searching from the last match on checks the order: x, y and z have to be answered in the
    // sequence they were typed.
    size_t at = 0;
    for (const char *line : want) {
        size_t found = out.find(line, at);
        EXPECT_NE(found, std::string::npos) << "missing: " << line << "\nin:\n" << out;
        if (found != std::string::npos) at = found;
    }
    // The fourth field had no key: it waits for its own; no key came back.
    EXPECT_EQ(out.find("reply FieldInput", at + 1), std::string::npos) << out;
    // The newline in the pattern counts only lines that begin with "event". Six is exactly the
    // three letters and three Enters: keys handed to a field from the peer's queue are not sent a
    // second time.
    size_t events = 0;
    for (size_t e = out.find("\nevent "); e != std::string::npos; e = out.find("\nevent ", e + 1)) events++;
    EXPECT_EQ(events, 6u) << out;
    EXPECT_EQ(scratch->read("work/exit"), "0\n") << out;
}

// Keys typed ahead that run out before the field ends: the field shows them
// at once, with the cursor behind them, and takes the rest as typed.
TEST_F(Va, AFieldShowsItsTypedAheadKeysAndWaitsBehindThem)
{
    ASSERT_TRUE(installed);
    std::string w = scratch->path("work");
    scratch->write("install/lib/ipc_info", "peer p " + vse_test::bin_dir() + "/ds_testvm\n");
    // The peer reads k, l and m as events before it asks for the field and says that none of them
    // has been used, so va has to start the field with these three.
    scratch->write("work/short.run",
                   std::string("ack\nrequest InitServer 0 0\nwait 0\nrequest CreateProcess 1 0 DsNinputMask=8\n"
                               "request CreateMainWindow 1 11 DsNtitle=app DsNprocessGroup=1\n"
                               "request CreateCWindow 1 12 DsNparent=11 DsNrows=5 DsNcolumns=40 DsNtype=1\n"
                               "read 3\n"
                               "request FieldInput 1 12 DsNrow=1 DsNcolumn=2 DsNminl=0 DsNmaxl=10 DsNmaxbytes=10 "
                               "DsNoinp= DsNnumEvents=0\nwait 1\nrequest CloseServer 0 0\nflush\n"));
    std::string tmux = tmux_of(w);
    // The screen and the cursor position are taken after a pause and before n is typed, so they
    // show the field while it waits with its typed-ahead keys used up.
    std::string body =
        tmux + " new-session -d -x 80 -y 24 -s va \"env VSE=$VSE DS_AS=peer TERM=vt100 $VSE/bin/va -- -run " + w +
        "/short.run -out " + w + "/short.out; echo \\$? > " + w + "/exit; sleep 30\"; " +
        "for i in $(seq 100); do grep -q 'reply InitServer' " + w + "/short.out 2>/dev/null && break; sleep 0.1; done; "
        "sleep 0.5; " + tmux + " send-keys -t va k l m; sleep 1; " + tmux + " capture-pane -p -t va > " + w +
        "/pane; " + tmux + " display -p -t va '#{cursor_x} #{cursor_y}' > " + w + "/cursor; " + tmux +
        " send-keys -t va n Enter; for i in $(seq 100); do test -s " + w + "/exit && break; sleep 0.1; done; " + tmux +
        " kill-server";
    in_area(body, false);
    std::string out = scratch->read("work/short.out");
    // The text has four letters but the count is 3: only k, l and m came out of the peer's queue,
    // while n and Enter went straight into the field.
    EXPECT_TRUE(has(out, "reply FieldInput 1 12 DsNoinp=\"klmn\" DsNreturnValue=0 DsNnumEvents=3\n")) << out;
    // The three keys stand in the field, the cursor just behind them.
    std::string pane = scratch->read("work/pane");
    int x = -1, y = -1;
    // tmux gives the cursor as column and row counted from zero, which fits the indexes used
    // below.
    ASSERT_EQ(std::sscanf(scratch->read("work/cursor").c_str(), "%d %d", &x, &y), 2) << pane;
    std::vector<std::string> lines;
    // Splits the capture and keeps empty lines, so that an index is a screen row. A final newline
    // adds one empty entry, and the missing next newline ends the loop.
    for (size_t at = 0; at <= pane.size();) {
        size_t nl = pane.find('\n', at);
        lines.push_back(pane.substr(at, nl == std::string::npos ? std::string::npos : nl - at));
        if (nl == std::string::npos) break;
        at = nl + 1;
    }
    // These two checks protect the access below: the row must exist, and at least three columns
    // must lie left of the cursor.
    ASSERT_LT(size_t(y), lines.size()) << pane;
    ASSERT_GE(x, 3) << pane;
    // With the cursor in column x, the three keys have to fill the columns x-3 to x-1 of its row.
    EXPECT_EQ(lines[size_t(y)].substr(size_t(x) - 3, 3), "klm") << pane << "cursor " << x << "," << y;
    EXPECT_EQ(scratch->read("work/exit"), "0\n") << out;
}

// Fields of a real program typed ahead at once and edited by va: however
// the keys and the field requests cross on the link, every field gets the
// text typed for it, none is lost or repeated, and the program's last key
// reaches its keyin$ after the fields.
TEST_F(Va, TypedAheadKeysReachTheirFieldsInOrder)
{
    ASSERT_TRUE(installed);
    scratch->write("install/lib/ipc_info", "vshell p " + root + "/bin/vshell\n");
    // Each field expects a text of its own, f1 to f300, so a key that slips into a neighbouring
    // field is noticed. Only the first mismatch is logged, because every later field would usually
    // be wrong as well. The keyin$ after the loop takes the one key left over.
    scratch->write("work/ahead.4gl", "long w, i, n, bad\nstring d(20), want(20), k(10)\nfunction main()\n{\n"
                                     "  w = new.window(5, 40, 1, 1)\n"
                                     "  for i = 1 to 300\n    data.input(\"1 1 0 20\", d, \"\")\n"
                                     "    want = sprintf$(\"f%d\", i)\n"
                                     "    if d = want then n = n + 1 endif\n"
                                     "    if d <> want and bad = 0 then bad = i\n"
                                     "      vsh.mesg$(sprintf$(\"field %d got [%s]\", i, d)) endif\n  endfor\n"
                                     "  k = keyin$()\n"
                                     "  vsh.mesg$(sprintf$(\"fields %d then %s\", n, k))\n}\n");
    std::string keys;
    for (int i = 1; i <= 300; i++) keys += "f" + std::to_string(i) + "\r";
    // Q has no return behind it: it is meant for keyin$ and shows that the fields took neither too
    // many keys nor too few.
    keys += "Q";
    scratch->write("work/ahead.keys", keys);
    std::string w = scratch->path("work");
    std::string tmux = tmux_of(w);
    // Without -nofields va edits the fields, so typed keys and field requests cross on the link.
    std::string body =
        "$VSE/bin/vic -o oahead ahead.4gl > vic.out 2>&1 && " + tmux + " new-session -d -x 80 -y 24 -s va " +
        "\"env VSE=$VSE DS_AS=vshell TERM=vt100 $VSE/bin/va -- -install -keeplog -logfile " + w +
        "/vm.log oahead; echo \\$? > " + w + "/exit; sleep 30\" && sleep 1.5 && " + tmux +
        " load-buffer " + w + "/ahead.keys && " + tmux + " paste-buffer -t va && " +
        "for i in $(seq 300); do test -s " + w + "/exit && break; sleep 0.1; done; " + tmux + " kill-server";
    auto r = in_area(body);
    EXPECT_EQ(r.status, 0) << r.out << r.err << scratch->read("work/vic.out");
    EXPECT_EQ(scratch->read("work/exit"), "0\n");
    std::string log = scratch->read("work/vm.log");
    // The line holds both results: all 300 texts matched, and the key after them came out of
    // keyin$ unchanged.
    EXPECT_TRUE(has(log, ":fields 300 then Q\n")) << log.substr(log.size() > 2000 ? log.size() - 2000 : 0);
}

TEST_F(Va, FieldInputRequestsAreAnsweredOnceWithTextAndEndKey)
{
    ASSERT_TRUE(installed);
    std::string w = scratch->path("work");
    scratch->write("install/lib/ipc_info", "peer p " + vse_test::bin_dir() + "/ds_testvm\n");
    // The request without its text and options, which each use below adds; sizes and position stay
    // the same for the fields of window 12.
    const char *field = "request FieldInput 1 12 DsNrow=1 DsNcolumn=2 DsNminl=0 DsNmaxl=10 DsNmaxbytes=10 ";
    // Seven fields, each with a wait behind it, so the next is asked for only after the answer to
    // the one before. The third to the fifth need no key at all: one is only shown, one resumes a
    // window that had no field and one is on the main window.
    scratch->write("work/peer.run",
                   std::string("ack\nrequest InitServer 0 0\nwait 0\nrequest CreateProcess 1 0 DsNinputMask=8\n"
                               "request CreateMainWindow 1 11 DsNtitle=app DsNprocessGroup=1\n"
                               "request CreateCWindow 1 12 DsNparent=11 DsNrows=5 DsNcolumns=40 DsNtype=1\n"
                               "request CreateCWindow 1 13 DsNparent=11 DsNrow=10 DsNrows=3 DsNcolumns=40 DsNtype=1\n") +
                       field + "DsNoinp=xy DsNoptions=U\nwait 1\n" +        // typed: ab Enter
                       field + "DsNoinp=zz DsNoptions=\nwait 1\n" +         // typed: . at the start
                       field + "DsNoinp=keep DsNoptions=X\nwait 1\n" +      // shown only
                       "request FieldInput 1 13 DsNrow=255 DsNcolumn=255 DsNoinp=\nwait 1\n" +
                       "request FieldInput 1 11 DsNrow=1 DsNcolumn=1 DsNoinp=main\nwait 1\n" +
                       field + "DsNoinp= DsNoptions=P\nwait 1\n" +          // typed: secret Enter
                       field + "DsNoinp= DsNoptions=T'0123456789'E\nwait 1\n" +   // x, Enter, 5e Enter
                       "request CloseServer 0 0\nflush\n");
    std::string tmux = tmux_of(w);
    // Counts the answers in the peer's output. The key steps use it to send the next keys only
    // when the right field is open.
    auto after_replies = [&](int n) {
        return "for i in $(seq 100); do test $(grep -c 'reply FieldInput' " + w + "/peer.out 2>/dev/null || echo 0) -ge " +
               std::to_string(n) + " && break; sleep 0.1; done; sleep 0.3; ";
    };
    auto keys = [&](const std::string &k) { return tmux + " send-keys -t va " + k + "; "; };
    // The waits skip from one answer to five because the three fields between need no key. The
    // hidden field is captured while its text is complete but not yet ended. In the last field x
    // is refused with a message that needs an Enter of its own, and the later 5 e Enter shows that
    // editing goes on afterwards.
    std::string body =
        tmux + " new-session -d -x 80 -y 24 -s va \"env VSE=$VSE DS_AS=peer TERM=vt100 $VSE/bin/va -- -run " + w +
        "/peer.run -out " + w + "/peer.out; echo \\$? > " + w + "/exit; sleep 30\"; " +
        "for i in $(seq 100); do grep -q 'reply InitServer' " + w + "/peer.out 2>/dev/null && break; sleep 0.1; done; "
        "sleep 0.5; " + keys("a b Enter") + after_replies(1) + keys(".") + after_replies(5) + keys("s e c r e t") +
        "sleep 0.3; " + tmux + " capture-pane -p -t va > " + w + "/hidden; " + keys("Enter") + after_replies(6) +
        keys("x") + "sleep 0.5; " + tmux + " capture-pane -p -t va > " + w + "/refused; " + keys("Enter") +
        "sleep 0.3; " + keys("5 e Enter") + "for i in $(seq 100); do test -s " + w +
        "/exit && break; sleep 0.1; done; " + tmux + " kill-server";
    in_area(body, false);
    std::string out = scratch->read("work/peer.out");
    // "AB" shows that typing replaced the given xy and that option U made it capital. 46 is the
    // character code of the point that ended the second field; the fields ended by Enter return 0.
    const char *want[] = {
        "reply FieldInput 1 12 DsNoinp=\"AB\" DsNreturnValue=0\n",
        // Without option F a point at the start ends the field with it.
        "reply FieldInput 1 12 DsNoinp=\".\" DsNreturnValue=46\n",
        "reply FieldInput 1 12 DsNoinp=\"keep\" DsNreturnValue=0\n",
        // A resume of a window that never had a field, and a main window.
        "reply FieldInput 1 13 DsNoinp=\"\" DsNreturnValue=0\n",
        "reply FieldInput 1 11 DsNoinp=\"main\" DsNreturnValue=0\n",
        "reply FieldInput 1 12 DsNoinp=\"secret\" DsNreturnValue=0\n",
        "reply FieldInput 1 12 DsNoinp=\"5e\" DsNreturnValue=0\n",
    };
    // The same search as for the other reply lists: forward from the last match, so an answer out
    // of order is reported as missing.
    size_t at = 0;
    for (const char *line : want) {
        size_t found = out.find(line, at);
        EXPECT_NE(found, std::string::npos) << "missing: " << line << "\nin:\n" << out;
        if (found != std::string::npos) at = found;
    }
    // The secret does reach the peer, as the list above requires, but must not be readable on the
    // screen.
    EXPECT_FALSE(has(scratch->read("work/hidden"), "secret")) << scratch->read("work/hidden");
    std::string refused = scratch->read("work/refused");
    // The message names the refused key, and the second text shows that it waits for Return, which
    // is why an extra Enter is typed.
    EXPECT_TRUE(has(refused, "'x' is not allowed")) << refused;
    EXPECT_TRUE(has(refused, "Press <RETURN>")) << refused;
    EXPECT_EQ(scratch->read("work/exit"), "0\n");
}

}  // namespace
