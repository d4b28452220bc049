// Classic forms against the test display server: reading creates each form
// window, draws its screen image (one PrintString per record, the attribute
// shifted by 8), activates the first form's window with its box and
// deactivates the others; the fast reader sends nothing. What the VM sent
// is read from the server's log.
#include <gtest/gtest.h>

#include <sched.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <regex>
#include <string>
#include <thread>

#include "lib/al_1/env.h"
#include "lib/al_1/hash.h"
#include "lib/al_1/timer.h"
#include "lib/al_1/user.h"
#include "lib/ds_1/ds_connect.h"
#include "lib/mb/zss_locale.h"
#include "mir/ds_link/ds_dispatch.h"
#include "mir/ds_link/ds_server.h"
#include "mir/mir/ds_form.h"
#include "mir/mir/form_read.h"
#include "mir/mir/loader.h"
#include "mir/mir/process.h"
#include "mir/mir/sched.h"
#include "mir/mir/value.h"
#include "mir/mir/tests/form_gen.h"
#include "tests/support/vse_root.h"

static const bool private_ipc = (setenv("SHMTYPE", "static", 1), unshare(CLONE_NEWIPC) == 0);

namespace {

void ignore_lost(const char *) {}

// The requests of the log from the first CreateCWindow on, one per line:
// the request name and its attributes.
std::string requests_of(const std::string &log)
{
    size_t at = log.find("CreateCWindow");
    if (at == std::string::npos) return "";
    at = log.rfind('\n', at);
    return log.substr(at == std::string::npos ? 0 : at + 1);
}

TEST(FormDisplay, ClassicFormsCreateAndDrawTheirWindows)
{
    vse_test::VseRoot root;
    set_vse(root.root().c_str());
    std::strcpy(user_info.pacc, "std");
    user_info.language = '2';
    root.write("lib/fd6.2.std", "*:" + root.root() + "/dd\n");

    form_gen::FormFile first;
    first.rows = 5;
    first.columns = 30;
    first.positions = {{2, 3}};
    first.form.box[0] = 1;            // box on
    first.form.box[1] = 2;            // box type
    first.form.box[2] = 4;            // active: box foreground, background, window background
    first.form.box[3] = 1;
    first.form.box[4] = 6;
    first.form.box[5] = 7;            // inactive
    first.form.box[6] = 0;
    first.form.box[7] = 0;
    first.image = {{1, 0, 3, "Title"}, {2, 1, 0, "Name:"}};
    root.write(form_gen::form_path("dd", "ftpdisp1"), first.bytes(false));
    form_gen::FormFile second = first;
    // Special items of the first form: the company number and the choice
    // label, drawn when the form becomes current.
    first.fields = {form_gen::Field{.row = 4, .column = 1, .kind = 'U', .width = 0, .attr = 0x0203},
                    form_gen::Field{.row = 4, .column = 10, .kind = 'Y', .width = 12, .attr = 0x0001}};
    root.write(form_gen::form_path("dd", "ftpdisp1"), first.bytes(false));
    second.image = {};
    root.write(form_gen::form_path("dd", "ftpdisp2"), second.bytes(false));
    form_gen::FormFile fast = first;
    fast.magic = 014004;
    root.write(form_gen::form_path("dd", "ftpfast1"), fast.bytes(true));

    pid_t server = fork();
    if (server == 0) {
        std::string prog = vse_test::bin_dir() + "/ds_testserver";
        std::string log = root.path("server.log");
        execl(prog.c_str(), prog.c_str(), "-manual", "-log", log.c_str(), static_cast<char *>(nullptr));
        _exit(127);
    }
    for (int i = 0; i < 500 && !(root.exists("tmp/va.to.vshell") && root.exists("tmp/vshell.to.va")); i++)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));

    init_object_flags();
    is_iso88591 = 1;
    locale.internal_factor = 1;
    init_dll__hash_tables();
    timers_create();
    ASSERT_EQ(ds_connect_server(0, nullptr, nullptr, 2, 0, ignore_lost), 1);
    ds_send_ack();
    init_process(1);
    ASSERT_EQ(ds_server_is_running, 1);
    ProcessHeader *p = proces_header;
    ASSERT_NE(p, nullptr);
    static VmValueCell sample;
    if (!_cpu.symbol_hash)
        _cpu.symbol_hash = creat_hash_tbl(&sample, &sample.hash_link, &sample.name, 31, HASH_KEY_POINTER, nullptr);

    std::string forms = std::string("xxtpdisp1") + std::string(7, ' ') + "00" + "xxtpdisp2" + std::string(7, ' ') + "00";
    ASSERT_EQ(frm_create_session_forms(p, forms.c_str(), 0), 2);
    EXPECT_EQ(frm_read_forms(0), 2);
    FormRecord *read = static_cast<FormRecord *>(p->forms_read);
    int windows[2] = {read[0].window, read[1].window};
    p->current_form = &read[0];
    frm_draw_specials(&read[0]);
    p->current_form = nullptr;
    // With the same colours active and inactive, mode 1 sends nothing and
    // mode 5 draws box and background all the same; a mapped form maps.
    FormRecord &same = read[1];
    same.box_fg_inactive = same.box_fg_active;
    same.box_bg_inactive = same.box_bg_active;
    same.window_bg_inactive = same.window_bg_active;
    form_win(&same, 1);
    same.map = 1;
    form_win(&same, 5);
    // The fast reader draws nothing.
    std::string fast_forms = std::string("xxtpfast1") + std::string(7, ' ') + "00";
    ASSERT_EQ(frm_create_session_forms(p, fast_forms.c_str(), 0), 1);
    EXPECT_EQ(frm_read_forms(1), 1);

    ds_close_pause_short = ds_close_pause_long = 0;
    ds_close_server();
    int status = -1;
    for (int i = 0; i < 500 && waitpid(server, &status, WNOHANG) != server; i++)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (waitpid(server, &status, WNOHANG) == 0) {
        kill(server, SIGKILL);
        waitpid(server, &status, 0);
    }
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_NE(windows[0], 0);
    EXPECT_NE(windows[0], windows[1]);
    std::string log = requests_of(root.read("server.log"));
    // The second form is read first and created inactive (box colour 7
    // shifted by 8, window background 0); the first is drawn and activated
    // (foreground 4 << 8 | background 1 << 12, window background 6).
    EXPECT_EQ(log,
        "** Request CreateCWindow received for process 0,object 12\n"
        "  attribute            DsNparent : (long)\t=11\n"
        "  attribute              DsNtype : (int)\t=1\n"
        "  attribute            DsNcolumn : (int)\t=3\n"
        "  attribute               DsNrow : (int)\t=2\n"
        "  attribute           DsNcolumns : (int)\t=30\n"
        "  attribute              DsNrows : (int)\t=5\n"
        "  attribute        DsNforeground : (long)\t=7\n"
        "  attribute        DsNbackground : (long)\t=6\n"
        "** Request DrawCPrim received for process 0,object 12\n"
        "  attribute              DsNtype : (int)\t=20\n"
        "  attribute       DsNcodeFeature : (int)\t=2\n"
        "  attribute         DsNattribute : (int)\t=1792\n"
        "** Request ChangeCWindow received for process 0,object 12\n"
        "  attribute              DsNtype : (int)\t=6\n"
        "  attribute        DsNbackground : (long)\t=0\n"
        "** Request CreateCWindow received for process 0,object 13\n"
        "  attribute            DsNparent : (long)\t=11\n"
        "  attribute              DsNtype : (int)\t=1\n"
        "  attribute            DsNcolumn : (int)\t=3\n"
        "  attribute               DsNrow : (int)\t=2\n"
        "  attribute           DsNcolumns : (int)\t=30\n"
        "  attribute              DsNrows : (int)\t=5\n"
        "  attribute        DsNforeground : (long)\t=7\n"
        "  attribute        DsNbackground : (long)\t=6\n"
        "** Request PrintString received for process 0,object 13\n"
        "  attribute                 DsNx : (int)\t=1\n"
        "  attribute                 DsNy : (int)\t=0\n"
        "  attribute         DsNattribute : (int)\t=768\n"
        "  attribute            DsNstring : (char *)(5)=\"Title\"\n"
        "** Request PrintString received for process 0,object 13\n"
        "  attribute                 DsNx : (int)\t=2\n"
        "  attribute                 DsNy : (int)\t=1\n"
        "  attribute         DsNattribute : (int)\t=0\n"
        "  attribute            DsNstring : (char *)(5)=\"Name:\"\n"
        "** Request DrawCPrim received for process 0,object 13\n"
        "  attribute              DsNtype : (int)\t=20\n"
        "  attribute       DsNcodeFeature : (int)\t=2\n"
        "  attribute         DsNattribute : (int)\t=5120\n"
        "** Request ChangeCWindow received for process 0,object 13\n"
        "  attribute              DsNtype : (int)\t=6\n"
        "  attribute        DsNbackground : (long)\t=6\n"
        // The special items: the company number "%03d" at its default width,
        // the attribute's low byte shifted by 8 and its high byte by 12; the
        // choice label moved right to end where its 12 columns ended.
        "** Request PrintString received for process 0,object 13\n"
        "  attribute                 DsNx : (int)\t=1\n"
        "  attribute                 DsNy : (int)\t=4\n"
        "  attribute         DsNattribute : (int)\t=8960\n"
        "  attribute            DsNstring : (char *)(3)=\"000\"\n"
        "** Request PrintString received for process 0,object 13\n"
        "  attribute                 DsNx : (int)\t=15\n"
        "  attribute                 DsNy : (int)\t=4\n"
        "  attribute         DsNattribute : (int)\t=256\n"
        "  attribute            DsNstring : (char *)(7)=\"Choice:\"\n"
        "** Request DrawCPrim received for process 0,object 12\n"
        "  attribute              DsNtype : (int)\t=20\n"
        "  attribute       DsNcodeFeature : (int)\t=2\n"
        "  attribute         DsNattribute : (int)\t=5120\n"
        "** Request ChangeWindow received for process 0,object 12\n"
        "  attribute              DsNtype : (int)\t=33\n"
        "** Request ChangeCWindow received for process 0,object 12\n"
        "  attribute              DsNtype : (int)\t=6\n"
        "  attribute        DsNbackground : (long)\t=6\n"
        "** Request CloseServer received for process 0,object 0\n"
        "CloseServer\n"
    ) << log;
    clean_proces_tbl();
}

}  // namespace
