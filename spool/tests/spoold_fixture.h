// What the daemon's in-process tests share: a throw-away root with the
// installation's character sets, the queue tables' dictionary as the
// spooler ships it, table definitions served by dbdrv_mem, a shared-memory
// area in the test program's private IPC namespace, the fake print
// interface script as bin/lp<release> and a stand-in filter. Each case
// runs in a child that logs on, creates the three tables through the
// client (as the application's set-up does; the daemon creates none) and
// then drives the daemon's cycle; the child's exit status is the case's.
#pragma once

#include <gtest/gtest.h>

#include <sched.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <string>

#include "lib/al_1/env.h"
#include "lib/al_1/log.h"
#include "lib/al_1/user.h"
#include "lib/dbc/dbc.h"
#include "lib/dbc/dbc_client.h"
#include "lib/dbc/dbc_cursor.h"
#include "shm/shm.h"
#include "spool/sp_spoold.h"
#include "tests/support/shm_fixture.h"
#include "tests/support/vse_root.h"

// In a case's body: a failed condition is written to stderr and the body
// ends with exit status n.
#define SP_CHECK(n, cond)                                                                                 \
    do {                                                                                                  \
        if (!(cond)) {                                                                                    \
            std::fprintf(stderr, "%s:%d: %s (vdb_errno %d)\n", __FILE__, __LINE__, #cond, vdb_errno);    \
            return n;                                                                                     \
        }                                                                                                 \
    } while (0)

namespace spool_test {

inline const bool private_ipc = unshare(CLONE_NEWIPC) == 0;
namespace fs = std::filesystem;

inline std::string read_file(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline std::string log_text_path;
inline void capture(const char *text)
{
    if (FILE *f = std::fopen(log_text_path.c_str(), "a")) {
        std::fputs(text, f);
        std::fputc('\n', f);
        std::fclose(f);
    }
}

// The daemon's clock in the tests.
inline time_t test_now = 0;
inline time_t test_clock(void) { return test_now; }
// A moment as seconds since 1970: day number and hours x 100 + minutes.
inline time_t moment(long day, long hhmm)
{
    return time_t(day - SP_EPOCH_DAY) * 86400 + hhmm / 100 * 3600 + hhmm % 100 * 60;
}

struct Spoold : ::testing::Test {
    vse_test::VseRoot root;
    std::set<long> shm_before = vse_test::sysv_ids("shm"), sem_before = vse_test::sysv_ids("sem");

    void SetUp() override
    {
        const std::string r = root.root();
        fs::path data = fs::path(vse_test::bin_dir()).parent_path() / "share/zss/lib";
        for (const auto &e : fs::recursive_directory_iterator(data))
            if (e.is_regular_file())
                root.write("lib/" + fs::relative(e.path(), data).string(), read_file(e.path()));
        root.write("lib/fd6.2.std", "*:" + r + "/XQ7.2\n");
        root.write("XQ7.2/oxqiex/oiex1287", "object");
        const std::string dict = SPOOL_SOURCE_DIR "/dict/";
        root.write("XQ7.2/dxq.pd/dxq.pd", read_file(dict + "dxq.pd"));
        for (const char *t : {"dxqaad300", "dxqaad301", "dxqaad320"})
            root.write(std::string("XQ7.2/dxqaad/") + t, read_file(dict + t));
        root.write("lib/tabledef6.2", "*::oracle(x)\n");
        root.write("lib/ipc_info", "oracle p " + vse_test::bin_dir() + "/dbdrv_mem\n");
        root.write("lib/shm_param", vse_test::shm_param_text(vse_test::shm_area_body(1024, 8)));
        script(read_file(SPOOL_SOURCE_DIR "/tests/fake_lp.sh"));
        std::string f = root.write("bin/filter6.2", read_file(SPOOL_SOURCE_DIR "/tests/filter_standin.sh"));
        chmod(f.c_str(), 0755);
        for (const char *n : {"tmp/lp_calls", "tmp/filter_calls"}) {
            std::string p = root.write(n, "");
            chmod(p.c_str(), 0666);
        }
        chmod(root.path("tmp").c_str(), 01777);
        set_vse(r.c_str());
        long size, step;
        int max;
        char *start;
        ASSERT_EQ(shm_read_param(root.path("lib/shm_param").c_str(), &size, &max, &start, &step), 0);
        ASSERT_EQ(alloc_m_seg(size, max, start, step), 1);
        log_text_path = root.path("tmp/messages");
    }
    void TearDown() override
    {
        if (shm_linked() > 0 || link_shm_nolog() == 0) {
            testing::internal::CaptureStderr();
            clean_shm();
            testing::internal::GetCapturedStderr();
        }
        EXPECT_EQ(vse_test::sysv_ids("shm"), shm_before) << "shared-memory segments left behind";
        EXPECT_EQ(vse_test::sysv_ids("sem"), sem_before) << "semaphore sets left behind";
    }
    // bin/lp6.2 with this text, root's, mode 0755.
    std::string script(const std::string &text) const
    {
        std::string p = root.write("bin/lp6.2", text);
        chmod(p.c_str(), 0755);
        return p;
    }
    void scenario(const std::string &text) const { root.write("tmp/lp_scenario", text); }
    std::string lp_calls() const { return root.read("tmp/lp_calls"); }
    std::string filter_calls() const { return root.read("tmp/filter_calls"); }
    std::string messages() const { return root.read("tmp/messages"); }

    // Runs body in a child with the tables made and the daemon's state set
    // up as init_daemon leaves it.
    int in_daemon(const std::function<int()> &body)
    {
        std::fflush(nullptr);
        pid_t pid = fork();
        if (pid == 0) {
            std::strcpy(user_info.user_name, "u2");
            std::strcpy(user_info.pacc, "std");
            log_set_log_hook(capture);
            init_local_dd();
            if (vdb_logon("u2") != 0) _exit(90);
            sp.session = vdb_start_session("spoold");
            if (!sp.session) _exit(91);
            for (const char *t : {"xqaad301", "xqaad300", "xqaad320"}) {
                DbCursor *c = nullptr;
                std::vector<unsigned char> rec(4096);
                int arg = 0;
                if (vdb_open_record(&c, t, 1, rec.data(), sp.session) != 0) _exit(92);
                if (vdb_exec_table(c, 4, &arg, -1) != 0) _exit(93);
                vdb_close(c);
            }
            vdb_exec_db(1, sp.session);
            sp.in_tests = true;
            sp.company = 1;
            sp.maxtries = 0;
            sp.sleeptime = 0;
            sp.shell = "/bin/sh";
            sp.script = root.path("bin/lp6.2");
            sp_clock = test_clock;
            if (open_tables() != 0) _exit(94);
            int rc = body();
            // Held jobs go with their converted files, as at a stop, and
            // no filter outlives the case.
            for (auto &p : sp.printer_list)
                for (auto &j : p->jobs)
                    if (j->pid > 0 && (j->state == JOB_CONVERTING || j->state == JOB_CANCELLED)) {
                        sp_kill_filter(j->pid);
                        waitpid(j->pid, nullptr, 0);
                    }
            sp.printer_list.clear();
            sp.orphans.clear();
            // The driver ends with the logoff, before the area is removed.
            vdb_logoff();
            std::fflush(nullptr);
            _exit(rc);
        }
        int status = 0;
        waitpid(pid, &status, 0);
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
};

// ---------------------------------------------------------------- rows in the child

// A printer row (physical unless devt 2), inserted and committed.
inline int add_printer(const std::string &devc, int devt = 1, const std::string &tpap = "A4",
                       const std::string &loca = "", int stat = PRINTER_FREE, const std::string &pcom = "")
{
    SpRow &r = sp.printers.row;
    std::fill(r.begin(), r.end(), 0);
    for (const SpColumn *c : {&pr.devc, &pr.devd, &pr.loca, &pr.lpid, &pr.pcom, &pr.tpap}) sp_set_str(r, *c, "");
    sp_set_str(r, pr.devc, devc);
    sp_set_str(r, pr.devd, "notrans");
    sp_set_num(r, pr.devt, devt);
    sp_set_str(r, pr.tpap, tpap);
    sp_set_str(r, pr.loca, loca);
    sp_set_num(r, pr.stat, stat);
    sp_set_str(r, pr.pcom, pcom.empty() ? devc : pcom);
    int rc = pd_rowop(sp.printers, 22);
    sp_commit();
    return rc;
}

inline int add_member(const std::string &logical, const std::string &member)
{
    SpRow &r = sp.devices.row;
    std::fill(r.begin(), r.end(), 0);
    sp_set_str(r, ld.lplg, logical);
    sp_set_str(r, ld.lpph, member);
    int rc = pd_rowop(sp.devices, 22);
    sp_commit();
    return rc;
}

// A request row as the application writes one: waiting, due at (date,
// time), for cdev, printing file.
struct Request {
    std::string user = "u2", uusr = "root", cdev = "Q1", tmpf, tpap = "A4", loca;
    long seqn = 1, date = SP_EPOCH_DAY + 20000, time = 0, ncop = 2, sttm = 0, stat = SPOOL_WAITING, igpe = 0;
    std::string ccby;
};
inline int add_request(const Request &q)
{
    SpRow row;
    sp_blank_request(row);
    sp_set_str(row, rq.user, q.user);
    sp_set_str(row, rq.uusr, q.uusr);
    sp_set_str(row, rq.cdev, q.cdev);
    sp_set_str(row, rq.tmpf, q.tmpf);
    sp_set_str(row, rq.tpap, q.tpap);
    sp_set_str(row, rq.loca, q.loca);
    sp_set_str(row, rq.ccby, q.ccby);
    sp_set_num(row, rq.seqn, q.seqn);
    sp_set_num(row, rq.date, q.date);
    sp_set_num(row, rq.time, q.time);
    sp_set_num(row, rq.ncop, q.ncop);
    sp_set_num(row, rq.sttm, q.sttm);
    sp_set_num(row, rq.stat, q.stat);
    sp_set_num(row, rq.igpe, q.igpe);
    sp.requests.row = row;
    int rc = pd_rowop(sp.requests, 22);
    sp_commit();
    return rc;
}

// The request row of user and seqn, read through a cursor of its own on
// the primary index; empty when there is none.
inline SpRow request_row(const std::string &user, long seqn)
{
    static DbCursor *c = nullptr;
    static SpRow rec;
    if (!c) {
        rec.assign(sp.requests.row.size(), 0);
        if (vdb_open_record(&c, "xqaad320", 1, rec.data(), sp.session) != 0) return {};
    }
    sp_blank_request(rec);
    sp_set_str(rec, rq.user, user);
    sp_set_num(rec, rq.seqn, seqn);
    if (vdb_exec_row(c, 13, 0, -1) != 0) return {};
    return rec;
}
inline SpRow printer_row(const std::string &devc)
{
    static DbCursor *c = nullptr;
    static SpRow rec;
    if (!c) {
        rec.assign(sp.printers.row.size(), 0);
        if (vdb_open_record(&c, "xqaad300", 1, rec.data(), sp.session) != 0) return {};
    }
    sp_set_str(rec, pr.devc, devc);
    if (vdb_exec_row(c, 13, 0, -1) != 0) return {};
    return rec;
}

// Cycles until pred holds (at most n cycles, 20 ms apart); whether it did.
inline bool cycle_until(const std::function<bool()> &pred, int n = 200)
{
    static int counter = 0;
    for (int i = 0; i < n; ++i) {
        spoold_cycle(&counter);
        if (pred()) return true;
        if (sp.stopped) return false;
        usleep(20000);
    }
    return false;
}

}  // namespace spool_test
