// The real database client against dbdrv_mem in a throw-away root: the
// character sets of the installation, a file-device table, dictionaries of
// small test tables, table definitions whose drivers are all dbdrv_mem, a
// shared-memory area in the test's private IPC namespace, and a child
// process per case that logs on as "u2" and runs the case's body (the
// client keeps process-wide state, so every case gets a fresh process).
#pragma once

#include <gtest/gtest.h>

#include <sched.h>
#include <sys/prctl.h>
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
#include "lib/dbc/dbc_session.h"
#include "shm/shm.h"
#include "tests/support/shm_fixture.h"
#include "tests/support/vse_root.h"

// In a case's body (run in the child): a failed condition is written to
// stderr with the client's last error, and the body ends with exit status n.
#define CHILD_CHECK(n, cond)                                                                              \
    do {                                                                                                  \
        if (!(cond)) {                                                                                    \
            std::fprintf(stderr, "%s:%d: %s (vdb_errno %d)\n", __FILE__, __LINE__, #cond, vdb_errno);    \
            return n;                                                                                     \
        }                                                                                                 \
    } while (0)

namespace mem_client {

// Every test program of this folder that includes this runs in an IPC
// namespace of its own.
inline const bool private_ipc = unshare(CLONE_NEWIPC) == 0;

// The drivers a case's client starts outlive it for a moment (they end when
// they read the end of their pipe): they become this process's children, so
// that a case's end can wait for them before it looks at what is left in
// the IPC namespace.
inline const bool reaps_drivers = prctl(PR_SET_CHILD_SUBREAPER, 1) == 0;

// Waits (at most about ten seconds) until no child of this process is left.
inline void reap_children()
{
    for (int waited_ms = 0; waited_ms < 10000;) {
        int status = 0;
        pid_t pid = waitpid(-1, &status, WNOHANG);
        if (pid > 0) continue;
        if (pid < 0) return;   // ECHILD: none left
        usleep(2000);
        waited_ms += 2;
    }
}

namespace fs = std::filesystem;

inline std::string child_log;
inline void capture(const char *text)
{
    if (FILE *f = std::fopen(child_log.c_str(), "a")) {
        std::fputs(text, f);
        std::fputc('\n', f);
        std::fclose(f);
    }
}

struct Fixture : ::testing::Test {
    // Further dictionaries a test program needs, written before the area.
    virtual void add_tables() {}

    vse_test::VseRoot root;
    std::string calls = root.path("tmp/calls");
    std::set<long> shm_before = vse_test::sysv_ids("shm"), sem_before = vse_test::sysv_ids("sem");

    void SetUp() override
    {
        if (!private_ipc) fprintf(stderr, "note: no private IPC namespace; using the machine's\n");
        const std::string r = root.root();
        fs::path data = fs::path(vse_test::bin_dir()).parent_path() / "share/zss/lib";
        for (const auto &e : fs::recursive_directory_iterator(data)) {
            if (!e.is_regular_file()) continue;
            std::ifstream in(e.path(), std::ios::binary);
            root.write("lib/" + fs::relative(e.path(), data).string(),
                       std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()));
        }
        root.write("lib/fd6.2.std", "*:" + r + "/XQ7.2\n");
        root.write("XQ7.2/oxqiex/oiex1287", "object");
        root.write("XQ7.2/dtc.pd/dtc.pd", "D\n:NAME:tcnumb\n:TYPE:l\nD\n:NAME:tctext\n:TYPE:s\n:CLEN:20\n");
        root.write("XQ7.2/dtccom/dtccom000", "F\n:NAME:tccom000.numb\n:DOMA:tcnumb\nF\n:NAME:tccom000.text\n"
                                             ":DOMA:tctext\nI\n:IDNO:001\n:ACTI:1\n:KEYF:tccom000.numb    \n");
        root.write("XQ7.2/dtcmir/dtcmir000", "F\n:NAME:tcmir000.numb\n:DOMA:tcnumb\n"
                                             "I\n:IDNO:001\n:ACTI:1\n:KEYF:tcmir000.numb    \n");
        // The driver names of the table definitions, each served by dbdrv_mem.
        root.write("XQ7.2/dtcaud/dtcaud000", "F\n:NAME:tcaud000.numb\n:DOMA:tcnumb\n"
                                             "I\n:IDNO:001\n:ACTI:1\n:KEYF:tcaud000.numb    \n");
        add_tables();
        root.write("lib/tabledef6.2", "tcmir000::oracle(a)&informix(b)\ntcaud000::oracle(a):Y\n*::oracle(x)\n");
        const std::string driver = vse_test::bin_dir() + "/dbdrv_mem\n";
        root.write("lib/ipc_info", "oracle p " + driver + "informix p " + driver);
        root.write("lib/shm_param", vse_test::shm_param_text(vse_test::shm_area_body(1024, 8)));
        set_vse(r.c_str());
        long size, step;
        int max;
        char *start;
        ASSERT_EQ(shm_read_param(root.path("lib/shm_param").c_str(), &size, &max, &start, &step), 0);
        ASSERT_EQ(alloc_m_seg(size, max, start, step), 1);
        setenv("DBDRV_MEM_LOG", calls.c_str(), 1);
        child_log = root.path("tmp/messages");
    }
    void TearDown() override
    {
        unsetenv("DBDRV_MEM_LOG");
        if (reaps_drivers) reap_children();
        if (shm_linked() > 0 || link_shm_nolog() == 0) {
            testing::internal::CaptureStderr();
            clean_shm();
            testing::internal::GetCapturedStderr();
        }
        EXPECT_EQ(vse_test::sysv_ids("shm"), shm_before) << "shared-memory segments left behind";
        EXPECT_EQ(vse_test::sysv_ids("sem"), sem_before) << "semaphore sets left behind";
    }
    int in_child(const std::function<int()> &body)
    {
        std::fflush(nullptr);
        pid_t pid = fork();
        if (pid == 0) {
            std::strcpy(user_info.user_name, "u2");
            std::strcpy(user_info.pacc, "std");
            log_set_log_hook(capture);
            init_local_dd();
            if (vdb_logon("u2") != 0) _exit(90);
            int rc = body();
            vdb_logoff();
            _exit(rc);
        }
        int status = 0;
        waitpid(pid, &status, 0);
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    std::string call_log() const { return root.read("tmp/calls"); }
    std::string messages() const { return root.read("tmp/messages"); }
    size_t count(const std::string &what) const
    {
        std::string log = call_log();
        size_t n = 0;
        for (size_t at = log.find(what); at != std::string::npos; at = log.find(what, at + 1)) ++n;
        return n;
    }
};

inline DbSession *session_for(const char *table, int company, int id)
{
    DbServerList list{};
    if (client_get_tabledef(table, company, &list) != 0) return nullptr;
    return get_new_vdb_server_and_session(list.link[0], vdb_get_trans_by_id(id), 0);
}

inline std::string row_of(const DdTable *t, int key, const char *text)
{
    std::string row(t->int_len, ' ');
    row[0] = char(key >> 24);
    row[1] = char(key >> 16);
    row[2] = char(key >> 8);
    row[3] = char(key);
    std::memcpy(row.data() + 4, text, std::min<size_t>(std::strlen(text), t->int_len - 4));
    return row;
}

}  // namespace mem_client
