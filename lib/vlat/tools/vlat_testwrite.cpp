// vlat_testwrite: writes a trace file with a record of every kind and
// subtype, as a client and the driver it starts would, for the tests of
// vls and vtop before the database subsystems exist.
//
//   vlat_testwrite <file>            the client and its driver (a child)
//   vlat_testwrite <file> hooks      the same through the trace hooks
//   vlat_testwrite <file> <count>    <count> SQL action records (benchmarks)
//
// In the first form every record is built here field by field and written
// with the record writer, the timed ones in their threshold wrappers, at
// fixed times, so that the output is the same on every run. In the hooks
// form the client and the driver call the trace hooks as the database
// client and a driver do, with every switch on, at the real time. Either
// way the driver is a child process appending to the same file.
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "lib/al_1/log.h"
#include "lib/al_1/user.h"
#include "lib/vlat/vlat.h"
#include "lib/vlat/vlat_hooks.h"

namespace {

// A body in host order, built field by field at the layouts' offsets.
struct Body {
    std::vector<unsigned char> b;
    Body &i16(int v)
    {
        int16_t x = int16_t(v);
        put(&x, 2);
        return *this;
    }
    Body &i32(int32_t v)
    {
        put(&v, 4);
        return *this;
    }
    Body &hid(uint32_t v)
    {
        put(&v, 4);
        return *this;
    }
    Body &time(uint32_t sec, uint32_t usec)
    {
        VlatTime t{sec, usec * 1000};
        put(&t, 8);
        return *this;
    }
    Body &text(const std::string &s)
    {
        b.insert(b.end(), s.begin(), s.end());
        b.push_back(0);
        return *this;
    }
    void put(const void *p, size_t n)
    {
        auto *c = static_cast<const unsigned char *>(p);
        b.insert(b.end(), c, c + n);
    }
};

constexpr uint32_t T0 = 1700000000;   // 2023-11-14 22:13:20 UTC

void put(int kind, Body body)
{
    vlat_write(kind, body.b.data(), int(body.b.size()));
}

// A record wrapped with its measured duration.
void put_wrapped(int kind, int32_t duration, const Body &inner)
{
    Body w;
    w.i16(VLAT_THRESHOLD_SUBTYPE).i16(0).i32(duration);
    w.b.insert(w.b.end(), inner.b.begin(), inner.b.end());
    put(kind, w);
}

Body proc_start(const char *user, const char *prog, uint32_t sec)
{
    Body b;
    b.i16(0).i16(0).i16(int(strlen(user) + 1)).i16(0).time(sec, 0).text(user).text(prog);
    return b;
}

Body time_id(int subtype, uint32_t sec, uint32_t usec, int32_t id)
{
    Body b;
    b.i16(subtype).i16(0).time(sec, usec).i32(id);
    return b;
}

Body aggr(int subtype, int32_t qid, std::vector<int32_t> values)
{
    Body b;
    b.i16(subtype).i16(0).i32(qid);
    values.resize(14);
    for (int32_t v : values)
        b.i32(v);
    return b;
}

void client(pid_t driver_pid)
{
    const uint32_t here = vlat_get_hid_host("127.0.0.1");
    put(VLAT_KIND_PROC, proc_start("tester", "client", T0));
    {
        Body b;
        b.i16(3).i16(0).text("proc 1 sess 1 retry 1 trans 1 sql 1");
        put(VLAT_KIND_PROC, b);
    }
    {
        Body b;
        b.i16(4).i16(0).time(T0, 1000).i16(0).text("hello").i16(0);
        put(VLAT_KIND_PROC, b);
    }
    // Session 7 with a driver session, started again under a new name.
    {
        Body b;
        b.i16(0).i16(0).time(T0 + 1, 0).i32(7).i16(0).i16(7).text("orders").text("main.4gl");
        put(VLAT_KIND_SESS, b);
        Body v;
        v.i16(3).i16(0).time(T0 + 1, 500).i32(7).hid(here).i32(int32_t(driver_pid)).i32(3);
        put(VLAT_KIND_SESS, v);
    }
    {
        Body b;
        b.i16(0).i16(0).time(T0 + 2, 0).i32(4242).i32(7).i16(0).i16(0).i32(1).text("main.4gl+10");
        put(VLAT_KIND_RETRY, b);
        Body j;
        j.i16(1).i16(0).time(T0 + 2, 10).i32(4242).i16(0).i16(0).i32(1).text("main.4gl+12");
        put(VLAT_KIND_RETRY, j);
    }
    {
        Body info;
        info.i16(0).i16(0).i32(5).i32(7).i16(0).i16(12).text("main.4gl+20").text("select  a,\n b from t");
        put(VLAT_KIND_SQL, info);
        for (int action = 1; action <= 5; action++)
            put(VLAT_KIND_SQL, time_id(action, T0 + 3, uint32_t(action * 1000), 5));
        put(VLAT_KIND_SQL, time_id(9, T0 + 3, 9000, 5));
        // Two timed executions: 0.3 and 0.6 seconds.
        put_wrapped(VLAT_KIND_SQL, 300000, time_id(2, T0 + 4, 0, 5));
        put_wrapped(VLAT_KIND_SQL, 600000, time_id(2, T0 + 5, 0, 5));
        Body net;
        net.i16(10).i16(0).i32(5).i32(5);
        put(VLAT_KIND_SQL, net);
        put(VLAT_KIND_SQL, aggr(8, 5, {1000, 3, 900000, 300000, 600000, 2, 2000, 1500, 1500, 1, 100, 100, 100, 50}));
    }
    {
        Body c;
        c.i16(0).i16(0).time(T0 + 6, 0).i32(7).i16(0).text("main.4gl+30").i16(0);
        put(VLAT_KIND_TRANS, c);
        Body f;
        f.i16(2).i16(0).i32(7);
        put(VLAT_KIND_TRANS, f);
        Body a;
        a.i16(1).i16(0).time(T0 + 6, 10).i32(7).i16(0).text("").i16(0);
        put(VLAT_KIND_TRANS, a);
        Body vc;
        vc.i16(3).i16(0).time(T0 + 6, 20).i32(7).hid(here).i32(int32_t(driver_pid)).i32(3);
        put(VLAT_KIND_TRANS, vc);
        Body va;
        va.i16(4).i16(0).time(T0 + 6, 30).i32(7).hid(here).i32(int32_t(driver_pid)).i32(3);
        put(VLAT_KIND_TRANS, va);
    }
    {
        Body r;
        r.i16(1).i16(0).time(T0 + 7, 0).i32(7).i16(0).i16(8).text("orders2").text("main.4gl");
        put(VLAT_KIND_SESS, r);
        Body v;
        v.i16(4).i16(0).time(T0 + 8, 0).i32(7).hid(here).i32(int32_t(driver_pid)).i32(3);
        put(VLAT_KIND_SESS, v);
        put(VLAT_KIND_SESS, time_id(2, T0 + 8, 100, 7));
    }
    // Session 8 is never stopped: the process exit stops it.
    {
        Body b;
        b.i16(0).i16(0).time(T0 + 8, 200).i32(8).i16(0).i16(1).text("").text("");
        put(VLAT_KIND_SESS, b);
    }
    Body unknown;
    unknown.i16(77).i16(0);
    put(VLAT_KIND_SQL, unknown);
    Body strange;
    strange.i16(1).i16(2);
    put(9, strange);
    Body exit_record;
    exit_record.i16(1).i16(0).time(T0 + 9, 0);
    put(VLAT_KIND_PROC, exit_record);
}

void driver(pid_t client_pid)
{
    const uint32_t here = vlat_get_hid_host("127.0.0.1");
    put(VLAT_KIND_PROC, proc_start("tester", "dbdrv", T0 + 1));
    {
        Body b;
        b.i16(2).i16(0).hid(here).i32(int32_t(client_pid));
        put(VLAT_KIND_PROC, b);
    }
    put(VLAT_KIND_SESS, time_id(5, T0 + 1, 600, 3));
    put(VLAT_KIND_SESS, time_id(6, T0 + 1, 700, 3));
    {
        Body info;
        info.i16(100).i16(0).i32(5).i32(11).i32(3).i16(0).text("select a, b from t").i16(0);
        put(VLAT_KIND_SQL, info);
        for (int action = 101; action <= 105; action++)
            put(VLAT_KIND_SQL, time_id(action, T0 + 3, uint32_t(action * 10), 11));
        put(VLAT_KIND_SQL, aggr(108, 11, {500, 1, 20000, 20000, 20000, 0, 0, 0, 0, 0, 0, 0, 0, 10}));
        Body calls;
        calls.i16(208).i16(0).i32(11).i32(4).i32(8000).i32(1000).i32(4000);
        put(VLAT_KIND_SQL, calls);
    }
    put(VLAT_KIND_TRANS, time_id(5, T0 + 6, 40, 3));
    put(VLAT_KIND_TRANS, time_id(6, T0 + 6, 50, 3));
    put(VLAT_KIND_SESS, time_id(7, T0 + 8, 300, 3));
    Body exit_record;
    exit_record.i16(1).i16(0).time(T0 + 8, 400);
    put(VLAT_KIND_PROC, exit_record);
}

const char *hooks_location() { return "main.4gl+main+42"; }

// The client: a session with a driver session, a transaction, a retry
// point and a query with every action.
void hooks_client(pid_t driver_pid)
{
    const uint32_t here = vlat_get_hid_host("127.0.0.1");
    vlat_sess_start("orders", 7);
    vlat_sess_vdb_start(7, here, int(driver_pid), 3);
    vlat_retry_point_set(int(getpid()), 7, 1);
    vlat_retry_point_jump(int(getpid()), 1);
    vlat_sql_info(5);
    for (int action : {VLAT_SQL_PARSE, VLAT_SQL_EXEC, VLAT_SQL_FETCH, VLAT_SQL_BREAK, VLAT_SQL_CLOSE}) {
        vlat_sql_action_start(5, action);
        vlat_sql_action_end(5, action);
    }
    vlat_trans_commit(7);
    vlat_trans_commit_failed(7);
    vlat_trans_abort(7);
    vlat_trans_vdb_commit(7, here, int(driver_pid), 3);
    vlat_trans_vdb_abort(7, here, int(driver_pid), 3);
    vlat_sess_rename("orders2", 7);
    vlat_sess_vdb_stop(7, here, int(driver_pid), 3);
    vlat_sess_stop(7);
}

// The driver: its session, a transaction and the actions of the query the
// client's query 5 caused.
void hooks_driver(pid_t client_pid)
{
    vlat_proc_ppid(int(client_pid), nullptr);
    vlat_sess_dbs_start(3);
    vlat_sess_dbs_rename(3);
    vlat_sql_set_netId(5);
    vlat_sql_dbs_info(11);
    for (int action : {VLAT_SQL_DBS_PARSE, VLAT_SQL_DBS_EXEC, VLAT_SQL_DBS_FETCH, VLAT_SQL_DBS_BREAK,
                       VLAT_SQL_DBS_CLOSE}) {
        vlat_sql_dbs_action_start(11, action);
        vlat_sql_dbs_action_end(11, action);
    }
    vlat_sql_unset_netId();
    vlat_trans_dbs_commit(3);
    vlat_trans_dbs_abort(3);
    vlat_sess_dbs_stop(3);
}

int hooks(const char *file)
{
    setenv("VLATLOG", file, 1);
    setenv("VLAT", "all 32767", 1);
    const pid_t client_pid = getpid();
    pid_t child = fork();
    if (child < 0)
        return 1;
    if (child == 0) {
        vlat_initiate();
        vlat_set_loc_callback(hooks_location);
        hooks_driver(client_pid);
        exit(0);   // the exit record is written at process exit
    }
    int status = 0;
    waitpid(child, &status, 0);
    vlat_initiate();
    vlat_set_loc_callback(hooks_location);
    hooks_client(child);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? 0 : 1;
}

void many(long count)
{
    put(VLAT_KIND_PROC, proc_start("tester", "bench", T0));
    for (long i = 0; i < count; i++)
        put(VLAT_KIND_SQL, time_id(1 + int(i % 5), T0 + uint32_t(i / 1000), uint32_t(i % 1000) * 1000, int32_t(i % 97)));
}

}  // namespace

int main(int argc, char **argv)
{
    if (argc < 2) {
        fprintf(stderr, "Usage: %s file [count]\n", argv[0]);
        return 1;
    }
    log_set_progname(argv[0], 0);
    init_user();
    if (argc > 2 && strcmp(argv[2], "hooks") == 0)
        return hooks(argv[1]);
    vlat_file_name(argv[1]);
    for (int k = 0; k < VLAT_KINDS; k++)
        vlat_set_state(k, 32767);
    if (argc > 2) {
        many(atol(argv[2]));
        return 0;
    }
    // The driver writes its records first, as a process the client
    // started; then the client: one file, two writers.
    const pid_t client_pid = getpid();
    pid_t child = fork();
    if (child < 0)
        return 1;
    if (child == 0) {
        driver(client_pid);
        _exit(0);
    }
    int status = 0;
    waitpid(child, &status, 0);
    client(child);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? 0 : 1;
}
