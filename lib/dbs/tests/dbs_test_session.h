// The session tests' fixture: a server over a recording DBMS layer, served
// request by request through the loop in this process, attaching a real
// shared-memory area in a private IPC namespace. Header-only, for the
// framework's tests and those served with the query server.
#pragma once

#include <gtest/gtest.h>

#include <sched.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "lib/al_1/base.h"
#include "lib/al_1/env.h"
#include "lib/al_1/log.h"
#include "lib/compnr/compnr.h"
#include "lib/dbs/dbs.h"
#include "lib/dbs/dbs_dict.h"
#include "lib/dbs/dbs_log.h"
#include "lib/dbs/dbs_session.h"
#include "lib/dbs/tests/dbs_test_dd.h"
#include "shm/shm.h"
#include "tests/support/shm_fixture.h"
#include "tests/support/vse_root.h"

// Serves driver requests in this process through dbs_serve_request, over a function table whose
// slots append a line to calls and return canned answers. A test passes request bytes to serve and
// checks both the reply and the recorded calls. SetUp lays out the files, creates the
// shared-memory area and fills the table; start then attaches the server, installs a company map
// and attaches a session, in that order. TearDown detaches the server before the area is removed.
// unshare runs during static initialization, before a test can create IPC objects; when it is
// refused, the tests go on in the machine's namespace.
static const bool private_ipc = unshare(CLONE_NEWIPC) == 0;

using dbs_test::DdPayload;
using dbs_test::Wire;

namespace {

std::vector<std::string> calls;
std::string log_lines;
void keep_log(const char *text) { log_lines += text; log_lines += "\n"; }

std::set<std::string> tables;   // physical tables that exist
int fail_row_action = 0;        // the row action to fail, with fail_errno
int32_t fail_errno = 0;

std::string key_of(DbsCursor *c)
{
    // Reads the first part of index 1 from the cursor's row, most significant byte first: 00 00 01
    // 02 gives "258". Without an index 1, without parts or with a first part that is not 4 bytes,
    // the result is "0".
    const DbsTableDD *dd = c->table->dictionary;
    const DbsIndex *x = search_index(dd, 1);
    uint32_t k = 0;
    if (x && x->part_count && x->parts[0]->size == 4) {
        const unsigned char *p = c->row + x->parts[0]->offset;
        k = uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
    }
    return std::to_string(k);
}

int t_attach_server(DbsServer *) { calls.push_back("attach_server"); return 0; }
int t_detach_server(DbsServer *) { calls.push_back("detach_server"); return 0; }
int t_exec_server(DbsServer *s, int32_t code, unsigned char **block, uint16_t *length)
{
    // Nothing is recorded here; the framework's generic operation gives the answer.
    return vdb_exec_server(s, code, block, length);
}
int t_attach_session(DbsSession *s) { calls.push_back("attach_session " + std::to_string(s->id)); return 0; }
int t_detach_session(DbsSession *s) { calls.push_back("detach_session " + std::to_string(s->id)); return 0; }
int t_open_session(DbsSession *s) { calls.push_back("open_session " + std::to_string(s->id)); return 0; }
int t_close_session(DbsSession *s) { calls.push_back("close_session " + std::to_string(s->id)); return 0; }
int t_exec_session(DbsSession *s, int32_t a)
{
    calls.push_back("exec_session " + std::to_string(s->id) + " " + std::to_string(a));
    return 0;
}
std::string t_name(DbsCursor *c)
{
    // Name and physical company are joined without a separator, "tcalt000" and 1 giving
    // "tcalt0001". Entries a test puts into tables need the same form.
    return std::string(c->table->dictionary->table) + std::to_string(c->table->dictionary->physical_company);
}
int t_open_cursor(DbsCursor *c)
{
    calls.push_back("open_cursor " + t_name(c));
    // The comma expression sets dbs_errno to 506 and yields -1, so a table missing from tables
    // fails to open although the call is recorded.
    return tables.count(t_name(c)) ? 0 : (dbs_errno = 506, -1);
}
int t_exec_table(DbsCursor *c, int32_t a, int32_t *arg)
{
    calls.push_back("exec_table " + t_name(c) + " " + std::to_string(a));
    // Only the low byte selects the action, so 0x104 acts as 4. Action 4 makes the table exist for
    // later opens, and action 8 hands back 42, a value a test can recognize in the reply.
    if ((a & 0xff) == 4) tables.insert(t_name(c));
    if ((a & 0xff) == 8 && arg) *arg = 42;
    return 0;
}
int32_t read_counter = 0;   // the "Refcntu" value a read of the test table gives
int t_exec_row(DbsCursor *c, int32_t a, int32_t arg)
{
    calls.push_back("exec_row " + t_name(c) + " " + std::to_string(a) + " " + std::to_string(arg) + " key " + key_of(c));
    // The check comes after the recording, so a failing action still shows up in calls.
    if (a == fail_row_action) return dbs_errno = fail_errno, -1;
    if (a == 13 && read_counter)
        if (const DbsColumn *u = c->table->dictionary->refcntu) {
            unsigned char *p = c->row + u->offset;
            // Only the last byte carries the counter, so a test can use values up to 255.
            p[0] = 0, p[1] = 0, p[2] = 0, p[3] = static_cast<unsigned char>(read_counter);
        }
    return 0;
}

// Serves the requests in `bytes`; returns the reply bytes.
std::string serve(const std::string &bytes, int count = 1)
{
    // The input stream works on this copy, which has to live until the stream is closed.
    std::string copy = bytes;
    Stream *in = sopenFixedByteArray(copy.data(), static_cast<int>(copy.size()), "r");
    Stream *out = sopenVariableByteArray("w+", 0, 0);
    // count has to match the number of requests in the bytes; their replies follow one another in
    // the result.
    for (int i = 0; i < count; ++i) dbs_serve_request(in, out);
    sflush(out);
    unsigned char *start = nullptr;
    int length = 0;
    getByteArrayProperties(out, &start, &length);
    std::string reply(reinterpret_cast<char *>(start), static_cast<size_t>(length));
    sclose(in);
    sclose(out);
    return reply;
}

int32_t be32(const std::string &s, size_t at)
{
    // Each byte passes through uint8_t so that values from 0x80 up are not sign-extended; FF FF FF
    // FF gives -1. Four bytes must be present from at on.
    return int32_t(uint32_t(uint8_t(s[at])) << 24 | uint32_t(uint8_t(s[at + 1])) << 16 |
                   uint32_t(uint8_t(s[at + 2])) << 8 | uint8_t(s[at + 3]));
}

std::string attach_server_request(const std::string &env = "test-env")
{
    // The default environment name is the one start sends its company map for.
    return Wire().u8(0).be16(2).text("user").text(env).text("line").b;
}

// One buffered row: sequence, action, flags and the row image (key first).
dbs_test::UpdateRow dub_row(int seq, int action, int key, int row_length, int flags = 0)
{
    Wire w;
    w.be32(key);
    // row_length must be at least 4. A length of 12 and key 5 give 00 00 00 05 and eight blanks,
    // which fits the layout made by simple.
    w.fill(static_cast<size_t>(row_length - 4), ' ');
    return {seq, action, flags, w.b};
}

class DbsSessions : public ::testing::Test {
protected:
    vse_test::VseRoot root;
    // Taken when the fixture is constructed, before SetUp creates the area, so that TearDown can
    // compare against it.
    std::set<long> shm_before = vse_test::sysv_ids("shm"), sem_before = vse_test::sysv_ids("sem");

    void SetUp() override
    {
        if (!private_ipc) fprintf(stderr, "note: no private IPC namespace; using the machine's\n");
        // The character sets a driver's locale is made from.
        namespace fs = std::filesystem;
        fs::path data = fs::path(vse_test::bin_dir()).parent_path() / "share/zss/lib";
        for (const auto &e : fs::recursive_directory_iterator(data)) {
            if (!e.is_regular_file()) continue;
            std::ifstream in(e.path(), std::ios::binary);
            // The path relative to the data directory is kept below lib/, so subdirectories
            // survive the copy.
            root.write("lib/" + fs::relative(e.path(), data).string(),
                       std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()));
        }
        set_vse(root.root().c_str());
        root.write("lib/shm_param", vse_test::shm_param_text(vse_test::shm_area_body(1024, 8)));
        long size, step;
        int max;
        char *start;
        ASSERT_EQ(shm_read_param(root.path("lib/shm_param").c_str(), &size, &max, &start, &step), 0);
        ASSERT_EQ(alloc_m_seg(size, max, start, step), 1);
        dbs_server = &static_server;
        DriverFunctionTable &f = static_server.functions;
        // Emptied first, so that slots filled by an earlier test do not stay behind.
        f = DriverFunctionTable{};
        f.attach_server = t_attach_server;
        f.detach_server = t_detach_server;
        f.exec_server = t_exec_server;
        f.attach_session = t_attach_session;
        f.detach_session = t_detach_session;
        f.open_session = t_open_session;
        f.close_session = t_close_session;
        f.exec_session = t_exec_session;
        f.open_cursor = t_open_cursor;
        f.exec_table = t_exec_table;
        f.exec_row = t_exec_row;
        static_server.properties.max_sessions = 64;
        static_server.max_sessions = 64;
        calls.clear();
        tables.clear();
        fail_row_action = 0;
        log_lines.clear();
        // Installed last, so log_lines starts without anything the setup itself logged.
        log_set_log_hook(keep_log);
    }
    void TearDown() override
    {
        // Sent while the recording functions and the shared memory are still there.
        serve(Wire().u8(1).b);   // DET_SERVER
        log_set_log_hook(nullptr);
        // The area is removed only when it is linked already or can be linked now. What clean_shm
        // prints to stderr is captured and dropped.
        if (shm_linked() > 0 || link_shm_nolog() == 0) {
            testing::internal::CaptureStderr();
            clean_shm();
            testing::internal::GetCapturedStderr();
        }
        EXPECT_EQ(vse_test::sysv_ids("shm"), shm_before) << "shared-memory segments left behind";
        EXPECT_EQ(vse_test::sysv_ids("sem"), sem_before) << "semaphore sets left behind";
    }

    // ATT_SERVER, the company map, and one session: its id.
    int32_t start(const char *name = "s1")
    {
        std::string reply = serve(attach_server_request());
        EXPECT_EQ(be32(reply, 13), 519) << "no company map is known for the environment";
        // A map of one spec without pairs: installed, so sessions attach without 519.
        EXPECT_EQ(serve(Wire().u8(13).text("test-env").be32(1).text("zz").be32(0).b), Wire().be32(0).b);
        return attach_session(name);
    }
    int32_t attach_session(const char *name)
    {
        // The reply holds the session id first and the status at offset 4.
        std::string reply = serve(Wire().u8(2).text(name).b);
        EXPECT_EQ(be32(reply, 4), 0);
        return be32(reply, 0);
    }
    int32_t db(int32_t session, int32_t action)
    {
        std::string reply = serve(Wire().u8(5).be32(session).be32(action).be32(0).be32(0).be32(0).b);
        return be32(reply, 0);
    }
    // A failed ASSERT_EQ leaves only this helper; the calling test goes on.
    void send_dd(int32_t session, const DdPayload &p) { ASSERT_EQ(serve(p.request(session)), Wire().be32(0).b); }
    // EXE_TBL_CNTR: (return value, argument).
    std::pair<int32_t, int32_t> table(int32_t session, const char *name, int company, int action, int arg = 0,
                                      int seq = 0)
    {
        std::string reply = serve(Wire().u8(4).be32(session).text(name).be16(company).be32(action).be32(arg).be32(seq).b);
        // The reply carries the argument before the return value, and the pair turns them round.
        return {be32(reply, 4), be32(reply, 0)};
    }
    static DdPayload simple(const char *name, int company = 1)
    {
        DdPayload p;
        p.table = name;
        p.company = company;
        p.col("k", 4, 3).col("v", 8, 6).index(1, 0, {0});
        return p;
    }
    std::vector<std::string> calls_matching(const std::string &prefix)
    {
        std::vector<std::string> v;
        // A plain prefix match in call order: "attach_session 1" also finds "attach_session 12".
        for (const std::string &c : calls)
            if (c.compare(0, prefix.size(), prefix) == 0) v.push_back(c);
        return v;
    }
};

}  // namespace
