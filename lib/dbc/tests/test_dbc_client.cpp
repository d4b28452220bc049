// The client against the scripted test driver over real pipes: the opening
// sequence of a driver, 519 and 513 answered, sessions and their limits,
// the scheduler's idle limits, DB_MANUAL pipes and a dying driver. Every
// case runs in a child of its own (the client record is per process); the
// driver records what it received, one request per line.
#include "lib/dbc/dbc_client.h"
#include "lib/dbc/dbc_session.h"

#include "lib/al_1/env.h"
#include "lib/al_1/log.h"
#include "lib/al_1/stream.h"
#include "lib/al_1/user.h"
#include "lib/vlat/vlat.h"
#include "tests/support/vse_root.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>

namespace {

// SetUp sets this path in the parent before a child is forked, so the child inherits it, and
// messages() reads the same file once the child has ended.
std::string child_log;
void capture(const char *text)
{
    // Opened and closed for each message, because a child leaves through _exit, which does not
    // flush stdio buffers; text still held in an open FILE would be lost.
    FILE *f = std::fopen(child_log.c_str(), "a");
    if (f) {
        std::fputs(text, f);
        std::fputc('\n', f);
        std::fclose(f);
    }
}

// Builds a small installation under a root of its own for each test and points the scripted driver
// at a script and a record file. A test writes the script, runs the client through in_child, then
// compares recorded() and messages() in the parent.
struct Client : ::testing::Test {
    vse_test::VseRoot root;
    // Both initializers call root.path, so root has to stay declared before them: members are
    // initialized in the order of declaration.
    std::string script = root.path("tmp/script"), record = root.path("tmp/record");
    void SetUp() override
    {
        const std::string r = root.root();
        root.write("lib/fd6.2.std", "*:" + r + "/XQ7.2\n");
        // The development tools' marker object, as an installation has it.
        root.write("XQ7.2/oxqiex/oiex1287", "object");
        root.write("XQ7.2/dtc.pd/dtc.pd", "D\n:NAME:tcnumb\n:TYPE:l\n");
        root.write("XQ7.2/dtccom/dtccom000", "F\n:NAME:tccom000.numb\n:DOMA:tcnumb\n"
                                             "I\n:IDNO:001\n:KEYF:tccom000.numb    \n");
        // The new dump has two columns and no index, the current one a single column and one
        // index. The columns= and indexes= figures in the record therefore show which of the two
        // was sent.
        root.write("XQ7.2/dtccom/dtccom000.new", "F\n:NAME:tccom000.numb\n:DOMA:tcnumb\n"
                                                 "F\n:NAME:tccom000.more\n:DOMA:tcnumb\n");
        root.write("XQ7.2/dtcmir/dtcmir000", "F\n:NAME:tcmir000.numb\n:DOMA:tcnumb\n");
        root.write("XQ7.2/dtcaud/dtcaud000", "F\n:NAME:tcaud000.numb\n:DOMA:tcnumb\n");
        // The & gives tcmir000 two databases, so its server list has two links. The Y entry gives
        // tcaud000 two as well, the second being the audit driver. Tables without an entry fall to
        // the * line and go to oracle with argument x.
        root.write("lib/tabledef6.2", "tcmir000::oracle(a)&informix(b)\ntcaud000::oracle(a):Y\n*::oracle(x)\n");
        const std::string driver = vse_test::bin_dir() + "/dbdrv_script\n";
        // The three database names start the same program. The driver string ends in a newline, so
        // each entry gets its own line.
        root.write("lib/ipc_info", "oracle p " + driver + "informix p " + driver + "audit p " + driver);
        // The environment is set in the parent, as the forked client and the driver below it
        // inherit it from there.
        setenv("DBDRV_SCRIPT", script.c_str(), 1);
        setenv("DBDRV_SCRIPT_LOG", record.c_str(), 1);
        child_log = root.path("tmp/messages");
    }
    void TearDown() override
    {
        unsetenv("DBDRV_SCRIPT");
        unsetenv("DBDRV_SCRIPT_LOG");
    }
    // Runs body in a child logged on as the user; its exit status.
    int in_child(const std::function<int()> &body)
    {
        // The client's global state changes only in the child, so the next call of in_child starts
        // again from the parent's untouched copy.
        pid_t pid = fork();
        if (pid == 0) {
            set_vse(root.root().c_str());
            std::strcpy(user_info.user_name, "u2");
            std::strcpy(user_info.pacc, "std");
            log_set_log_hook(capture);
            init_local_dd();
            // 90 marks a failed logon, well apart from the small step numbers that the bodies
            // return.
            if (vdb_logon("u2") != 0) _exit(90);
            // _exit keeps the child from returning into the test runner, which would otherwise go
            // on with the remaining tests in two processes.
            _exit(body());
        }
        int status = 0;
        waitpid(pid, &status, 0);
        // A death by signal becomes 128 plus the signal number, for example 139 for signal 11, so
        // a crash is not mistaken for one of the step numbers.
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    std::string recorded() const { return root.read("tmp/record"); }
    std::string messages() const { return root.read("tmp/messages"); }
};

// A session of a new transaction on the table's driver.
DbSession *open_session(const char *name)
{
    // An id of 0 means that no transaction was started. The table is tccom000 in company 1, which
    // the * line of the table definitions maps to oracle, and the first link of the list is the
    // one used.
    int id = vdb_start_session(name);
    DbServerList list{};
    if (!id || client_get_tabledef("tccom000", 1, &list) != 0) return nullptr;
    return get_new_vdb_server_and_session(list.link[0], vdb_get_trans_by_id(id), 0);
}

// With no scripted answers, one session is opened and logged off. The record must then show the
// requests in a fixed order, from the protocol number to DET_SERVER.
TEST_F(Client, OpeningSequenceOfADriver)
{
    root.write("tmp/script", "");
    EXPECT_EQ(in_child([] {
                  DbSession *s = open_session("orders");
                  if (!s) return 1;
                  if (s->session_id != 1) return 2;
                  return vdb_logoff() == 0 ? 0 : 3;
              }),
              0)
        << messages();
    std::string want_line = "ATT_SERVER fformat=2 user=u2 norefs=0 line='" + std::string(root.root());
    std::string r = recorded();
    // Protocol number 684, then the name's length, the name and the argument.
    size_t a = r.find("EXE_SYSTEM sid=0 code=5 len=4 data=000002ac\n");
    // The 8 data bytes are 06 for the length, 6f7261636c65 for the name oracle and 78 for the
    // argument x.
    size_t b = r.find("EXE_SYSTEM sid=0 code=6 len=8 data=066f7261636c6578\n");
    size_t c = r.find(want_line);
    size_t d = r.find("PERMISSION roles=0\n");
    size_t e = r.find("ATT_SESSION name='orders'\n");
    // Both detach requests stand in one search string, so nothing may come between the end of the
    // session and the end of the driver.
    size_t f = r.find("DET_SESSION sid=1 mode=2\nDET_SERVER\n");
    // Position 0 for the protocol number means that no request was sent before it. The other
    // positions are checked against npos first, as the comparison below would mean nothing for a
    // request that is absent.
    ASSERT_TRUE(a == 0 && b != std::string::npos && c != std::string::npos && d != std::string::npos &&
                e != std::string::npos && f != std::string::npos)
        << r;
    EXPECT_TRUE(a < b && b < c && c < d && d < e && e < f) << r;
    EXPECT_NE(r.find(" oracle x'"), std::string::npos) << r;
}

// The attach is answered with 519, and the client must send SEND_COMPNR after the roles and before
// it attaches the session.
TEST_F(Client, CompanyMappingAfter519)
{
    root.write("tmp/script", "ATT_SERVER 519\n");
    EXPECT_EQ(in_child([] { return open_session("orders") ? 0 : 1; }), 0) << messages();
    std::string r = recorded();
    // The environment names the installation, the host and the mapping file's time.
    size_t p = r.find("PERMISSION roles=0\nSEND_COMPNR env='" + root.root() + "@");
    EXPECT_NE(r.find(" no-time' mappings=0\nATT_SESSION"), std::string::npos) << r;
    EXPECT_NE(p, std::string::npos) << r;
}

// The first table request gets 513 and its repeat gets 0, so the two script lines for EXE_TBL_CNTR
// are used one after the other. The row request then asks for a table without a dump, which the
// client cannot supply.
TEST_F(Client, MissingDictionariesAreSentAndTheRequestRepeated)
{
    root.write("tmp/script",
               "EXE_TBL_CNTR 513 missing=tccom000:1,Tccom000:2\n"
               "EXE_TBL_CNTR 0\n"
               "EXE_ROW_CNTR 513 missing=tcnone00:1\n");
    EXPECT_EQ(in_child([] {
                  DbSession *s = open_session("orders");
                  DdTable *t = ddtable("tccom000");
                  if (!s || !t) return 1;
                  // The cursor is for company 1, yet the second dictionary goes out with compnr=2:
                  // the company is taken from the driver's missing list, not from the cursor.
                  DbDriverCursor cursor{s, t, 1, 0};
                  unsigned char key[4] = {0, 0, 0, 7};
                  int arg = 0;
                  if (vdb_do_exec_table(&cursor, 5, &arg) != 0) return 2;
                  // The key is the single four-byte column of the table. The call has to fail and
                  // leave the driver's 513 in vdb_errno, since no dictionary for tcnone00 can be
                  // sent.
                  if (vdb_do_exec_read_eq(&cursor, 0, key, 4, 1, 1) != -1) return 3;
                  return vdb_errno == 513 ? 0 : 4;
              }),
              0)
        << messages();
    std::string r = recorded();
    // The upper-case letter selects the new dictionary: two columns there.
    EXPECT_NE(r.find("EXE_TBL_CNTR sid=1 table=tccom000 compnr=1 action=5 arg=0\n"
                     "DD_INFO_TABLE sid=1 name=tccom000 compnr=1 columns=1 indexes=1\n"
                     "DD_INFO_TABLE sid=1 name=Tccom000 compnr=2 columns=2 indexes=0\n"
                     "EXE_TBL_CNTR sid=1 table=tccom000 compnr=1 action=5 arg=0\n"
                     "EXE_ROW_CNTR sid=1 table=tccom000 compnr=1 len=4\n"),
              std::string::npos)
        << r;
    EXPECT_EQ(r.find("DD_INFO_TABLE sid=1 name=tcnone00"), std::string::npos) << r << messages();
    EXPECT_NE(messages().find("Tname 'tcnone00' not found"), std::string::npos) << messages();
}

// A mirrored table: the main driver and its copy, one session each.
int mirrored_action(int action, int argument)
{
    // Opens both databases of the table under one transaction, so that one request on the first
    // cursor has to be carried out on both drivers.
    int id = vdb_start_session("mirror");
    DbServerList list{};
    if (client_get_tabledef("tcmir000", 1, &list) != 0 || list.count != 2) return -2;
    DbTransaction *t = vdb_get_trans_by_id(id);
    DbSession *main = get_new_vdb_server_and_session(list.link[0], t, 0);
    DbSession *copy = get_new_vdb_server_and_session(list.link[1], t, 0);
    DdTable *table = ddtable("tcmir000");
    if (!main || !copy || !table) return -3;
    // The copy's cursor is built first because the main cursor points to it, and both have to live
    // until the request returns.
    DbDriverCursor second{copy, table, 1, 0, nullptr, nullptr};
    DbDriverCursor first{main, table, 1, 0, &second, nullptr};
    int arg = argument;
    return vdb_do_exec_table(&first, action, &arg);
}

// A script line that begins with @ and a database name answers that driver alone, which lets a
// case fail the copy while the main driver succeeds. The result is the value expected from
// vdb_do_exec_table.
struct MirrorCase {
    const char *name;
    const char *script;
    int action;
    int result;
    const char *sequence;   // the table and database requests, in order
    const char *message;
};
// Action 5 is preceded by action 7 with argument 2 on both drivers, action 6 by action 7 with
// argument 1, and action 4 by no lock at all. When the copy fails, only oracle gets the undo:
// action 6 after a create, a database request with action 3 after a lock.
const MirrorCase mirror_cases[] = {
    {"clear locks both first", "", 5, 0,
     "oracle: EXE_TBL_CNTR sid=1 table=tcmir000 compnr=1 action=7 arg=2\n"
     "informix: EXE_TBL_CNTR sid=1 table=tcmir000 compnr=1 action=7 arg=2\n"
     "oracle: EXE_TBL_CNTR sid=1 table=tcmir000 compnr=1 action=5 arg=0\n"
     "informix: EXE_TBL_CNTR sid=1 table=tcmir000 compnr=1 action=5 arg=0\n",
     ""},
    {"a failed create is undone", "@informix EXE_TBL_CNTR 605\n", 4, -1,
     "oracle: EXE_TBL_CNTR sid=1 table=tcmir000 compnr=1 action=4 arg=0\n"
     "informix: EXE_TBL_CNTR sid=1 table=tcmir000 compnr=1 action=4 arg=0\n"
     "oracle: EXE_TBL_CNTR sid=1 table=tcmir000 compnr=1 action=6 arg=0\n",
     "error in copy db on 'informix' error 605"},
    {"a failed lock aborts the locked ones", "@informix EXE_TBL_CNTR 113\n", 6, -1,
     "oracle: EXE_TBL_CNTR sid=1 table=tcmir000 compnr=1 action=7 arg=1\n"
     "informix: EXE_TBL_CNTR sid=1 table=tcmir000 compnr=1 action=7 arg=1\n"
     "oracle: EXE_DB_CNTR sid=1 action=3\n",
     ""},
};

TEST_F(Client, MirroredTableActionsLockActAndUndoInOrder)
{
    // Puts the database name in front of each recorded line. Both drivers write to one record
    // file, and their lines could not be told apart without it.
    setenv("DBDRV_SCRIPT_NAMES", "1", 1);
    for (const MirrorCase &c : mirror_cases) {
        root.write("tmp/script", c.script);
        // The record and the messages are emptied for each case, so that a match cannot come from
        // the case before.
        root.write("tmp/record", "");
        root.write("tmp/messages", "");
        int action = c.action;
        // An exit status cannot carry -1, so the failure is turned into 1 on both sides of the
        // comparison.
        EXPECT_EQ(in_child([action] { return mirrored_action(action, 0) == -1 ? 1 : 0; }), c.result == -1 ? 1 : 0)
            << c.name << "\n" << messages();
        std::string seq;
        std::string r = recorded();
        for (size_t at = 0; at < r.size();) {
            size_t end = r.find('\n', at);
            // The newline stays part of the line, so the collected text compares directly with the
            // expected sequence.
            std::string line = r.substr(at, end - at + 1);
            if (line.find("EXE_TBL_CNTR") != std::string::npos || line.find("EXE_DB_CNTR") != std::string::npos)
                seq += line;
            at = end + 1;
        }
        EXPECT_EQ(seq, c.sequence) << c.name;
        if (*c.message) EXPECT_NE(messages().find(c.message), std::string::npos) << c.name << "\n" << messages();
    }
    unsetenv("DBDRV_SCRIPT_NAMES");
}

// Lines of the record that name one of the given requests, in order.
std::string requests_named(const std::string &record, std::initializer_list<const char *> names)
{
    std::string seq;
    for (size_t at = 0; at < record.size();) {
        size_t end = record.find('\n', at);
        std::string line = record.substr(at, end - at + 1);
        for (const char *n : names)
            if (line.find(n) != std::string::npos) {
                seq += line;
                // A line that contains several of the names is taken once only.
                break;
            }
        at = end + 1;
    }
    return seq;
}

// Rows are queued for an audited table, the audit row first. The flush must still serve the main
// driver before the audit driver, and after a 513 it sends the dictionary and repeats the update
// with a count of zero.
TEST_F(Client, FlushSendsTheAuditDriverLastAndResendsCountZero)
{
    setenv("DBDRV_SCRIPT_NAMES", "1", 1);
    root.write("tmp/script", "@oracle EXE_UPDATE 513 missing=tcaud000:1\n");
    EXPECT_EQ(in_child([] {
                  int id = vdb_start_session("upd");
                  DbServerList list{};
                  if (client_get_tabledef("tcaud000", 1, &list) != 0 || list.count != 2) return 1;
                  DbTransaction *t = vdb_get_trans_by_id(id);
                  DbSession *main = get_new_vdb_server_and_session(list.link[0], t, 0);
                  DbSession *audit = get_new_vdb_server_and_session(list.link[1], t, 0);
                  DdTable *table = ddtable("tcaud000");
                  // A null output stream shows that the audit driver has a session record but has
                  // not been started yet.
                  if (!main || !audit || !table || audit->server->out) return 2;   // the audit driver waits
                  DbDriverCursor a{audit, table, 1, 0, nullptr, nullptr, nullptr};
                  DbDriverCursor m{main, table, 1, 0, nullptr, nullptr, nullptr};
                  std::vector<unsigned char> row(table->int_len, 0);
                  // The audit row is queued ahead of the main rows on purpose: the reversed order
                  // in the record can then come only from the flush.
                  if (vdb_do_exec_row(&a, DBC_UPD_INSERT, row.data(), 0, 0) != 0) return 3;
                  if (vdb_do_exec_row(&m, DBC_UPD_INSERT, row.data(), 0, 0) != 0) return 4;
                  if (vdb_do_exec_row(&m, DBC_UPD_DELETE, row.data(), 0, 0) != 0) return 5;
                  // Static, because a lambda without captures can reach it. The callback's
                  // argument 1 or 0 serves as the index.
                  static int profile[2];
                  vdb_set_profile_callback([](int on) { ++profile[on]; });
                  if (flush_updates(main) != 0) return 6;
                  // The callback runs once with 1 and once with 0 for the whole flush, although
                  // three EXE_UPDATE requests are sent in it.
                  if (profile[1] != 1 || profile[0] != 1) return 7;
                  // Emptied: a second flush sends nothing.
                  return flush_updates(main) == 0 ? 0 : 8;
              }),
              0)
        << messages();
    unsetenv("DBDRV_SCRIPT_NAMES");
    // The last figure of each entry matches the queued rows: 2 for the insert and delete on the
    // main driver, 1 for the audit insert. The repeated request has tables=0 and names no rows
    // again.
    EXPECT_EQ(requests_named(recorded(), {"EXE_UPDATE", "DD_INFO_TABLE"}),
              "oracle: EXE_UPDATE sid=1 tables=1 tcaud000/1/2\n"
              "oracle: DD_INFO_TABLE sid=1 name=tcaud000 compnr=1 columns=1 indexes=0\n"
              "oracle: EXE_UPDATE sid=1 tables=0\n"
              "audit: EXE_UPDATE sid=1 tables=1 tcaud000/1/1\n")
        << recorded();
}

// One long sequence in a single child, where later steps depend on the ids that earlier ones left
// in use. The exit status tells which step failed.
TEST_F(Client, TransactionIdsAndNames)
{
    EXPECT_EQ(in_child([] {
                  int first = vdb_start_session("s1");
                  // Ids are handed out upwards from 1. After this loop all 255 are taken, so the
                  // next start returns 0 with error 525.
                  for (int i = 2; i <= 255; ++i)
                      if (vdb_start_session(("s" + std::to_string(i)).c_str()) != i) return 1;
                  if (vdb_start_session("s256") != 0 || vdb_errno != 525) return 2;
                  if (vdb_stop_session(7) != 0) return 3;
                  if (vdb_start_session("other") != 7) return 4;   // the freed id
                  if (vdb_stop_session(first) != 0 || vdb_start_session("s1") != first) return 5;
                  if (vdb_stop_session(0) != -1 || vdb_errno != 518) return 6;
                  // A name longer than 15 characters is kept cut, so it is not found again.
                  if (vdb_stop_session(9) != 0) return 7;
                  // Id 9 was just freed to make room. The 24 characters of the name are cut to the
                  // first 15, a-very-long-ses.
                  int cut = vdb_start_session("a-very-long-session-name");
                  DbTransaction *t = nullptr;
                  if (vdb_get_trans(cut, &t) != 0 || std::strcmp(t->name, "a-very-long-ses") != 0) return 8;
                  // in_child has already logged on, so a second logon is refused with 502.
                  if (vdb_logon("u2") != -1 || vdb_errno != 502) return 9;
                  // The table name has seven characters instead of eight and gives 102. With a
                  // full name, company 1000 gives 519.
                  if (vdb_get_physical_compnr("tccom00", 1) != -1 || vdb_errno != 102) return 10;
                  if (vdb_get_physical_compnr("tccom000", 1000) != -1 || vdb_errno != 519) return 11;
                  // The outputs start with values other than the expected ones, so the check
                  // proves that the call resets them to an empty name, company -1 and a null text.
                  char table[9] = "x";
                  int company = 0;
                  const char *extra = "x";
                  if (vdb_get_detail_error(table, &company, &extra, first) != 0 || table[0] || company != -1 || extra)
                      return 14;
                  // The cursor has no session: company 1000 has to be refused with 519 before a
                  // session would be needed.
                  DbDriverCursor wrong{nullptr, ddtable("tccom000"), 1000, 0, nullptr, nullptr, nullptr};
                  if (vdb_attach_cursor(&wrong) != -1 || vdb_errno != 519) return 15;
                  // After the logoff, a second logoff and vdb_start both fail with 508.
                  if (vdb_logoff() != 0 || vdb_logoff() != -1 || vdb_errno != 508) return 12;
                  return vdb_start() == -1 && vdb_errno == 508 ? 0 : 13;
              }),
              0)
        << messages();
    EXPECT_NE(messages().find("Maximum number of VDB sessions (255) reached"), std::string::npos);
    EXPECT_NE(messages().find("Invalid transaction id 0 specified."), std::string::npos);
    EXPECT_NE(messages().find("Wrong compnr 1000 for 'tccom000'."), std::string::npos);
}

// A name is reused only by a session that is not running: two sessions of
// one name at once are two transactions.
TEST_F(Client, ARunningSessionsNameGivesASecondSessionItsOwnId)
{
    EXPECT_EQ(in_child([] {
                  int first = vdb_start_session("tx");
                  int second = vdb_start_session("tx");
                  if (first != 1 || second != 2) return 1;
                  // Once the first session has stopped, its name leads back to id 1, even though
                  // the second session of that name is still running as id 2.
                  if (vdb_stop_session(first) != 0 || vdb_start_session("tx") != first) return 2;
                  if (vdb_stop_session(first) != 0 || vdb_stop_session(second) != 0) return 3;
                  return vdb_stop_session(second) == -1 && vdb_errno == 518 ? 0 : 4;
              }),
              0)
        << messages();
}

// A stopped transaction leaves its driver session attached for a while. Calls of vdb_schedule
// count the idle time and detach first the session, then the driver.
TEST_F(Client, SchedulerDetachesIdleSessionsAndDrivers)
{
    root.write("tmp/script", "");
    setenv("VDB_MAX_SERVER_SCHEDULE", "0", 1);
    EXPECT_EQ(in_child([] {
                  DbSession *s = open_session("orders");
                  if (!s) return 1;
                  // The transaction has to be stopped first, as the limits apply to idle sessions.
                  vdb_stop_session(s->transaction->id);
                  // The driver's session idle limit is 3 (its reply); the server limit 0.
                  for (int i = 0; i < 2; ++i)
                      if (vdb_schedule() != 0 || !vdb_info.servers || !vdb_info.servers->sessions) return 2;
                  // The third call reaches the session limit of 3. With a server limit of 0 the
                  // driver, now without sessions, goes in the same call, which leaves the server
                  // list empty.
                  if (vdb_schedule() != 0) return 3;
                  return vdb_info.servers == nullptr ? 0 : 4;
              }),
              0)
        << messages();
    unsetenv("VDB_MAX_SERVER_SCHEDULE");
    EXPECT_NE(recorded().find("DET_SESSION sid=1 mode=2\nDET_SERVER\n"), std::string::npos) << recorded();
}

// The test itself starts the driver and creates the two named pipes, while the client only
// connects to them. After the logoff both pipes must be gone from the directory.
TEST_F(Client, ManualDriverOverExistingPipes)
{
    root.write("tmp/script", "");
    std::string dir = root.path("tmp");
    ASSERT_EQ(mkfifo((dir + "/dbs.to.client").c_str(), 0600), 0);
    ASSERT_EQ(mkfifo((dir + "/client.to.dbs").c_str(), 0600), 0);
    // The driver has to run beside the client, because opening a named pipe normally waits until
    // the other end is opened too.
    pid_t driver = fork();
    if (driver == 0) {
        std::string prog = vse_test::bin_dir() + "/dbdrv_script";
        execl(prog.c_str(), prog.c_str(), "-manual", dir.c_str(), static_cast<char *>(nullptr));
        _exit(127);
    }
    // Set after the driver was forked and before the client is, so only the client sees it.
    setenv("DB_MANUAL", "1", 1);
    int status = in_child([] {
        DbSession *s = open_session("orders");
        return s && vdb_logoff() == 0 ? 0 : 1;
    });
    unsetenv("DB_MANUAL");
    int ds = 0;
    waitpid(driver, &ds, 0);
    EXPECT_EQ(status, 0) << messages();
    EXPECT_FALSE(root.exists("tmp/dbs.to.client"));
    EXPECT_FALSE(root.exists("tmp/client.to.dbs"));
    EXPECT_NE(recorded().find("ATT_SESSION name='orders'"), std::string::npos) << recorded();
}

TEST_F(Client, ManualPipeThatIsALinkIsRefused)
{
    std::string dir = root.path("tmp");
    root.write("tmp/target", "");
    ASSERT_EQ(symlink((dir + "/target").c_str(), (dir + "/dbs.to.client").c_str()), 0);
    setenv("DB_MANUAL", "1", 1);
    // Exit status 0 here means that open_session returned null: the refusal is the expected
    // outcome.
    EXPECT_EQ(in_child([] { return open_session("orders") ? 1 : 0; }), 0);
    unsetenv("DB_MANUAL");
}

// The limit is 4096 bytes, for a message to the driver as well as to a session. One byte more
// fails with 102, and the record must not contain it.
TEST_F(Client, MessagesOverTheirLimitAreRefusedBeforeSending)
{
    root.write("tmp/script", "");
    EXPECT_EQ(in_child([] {
                  DbSession *s = open_session("orders");
                  if (!s) return 1;
                  static unsigned char big[4097];
                  int len = 4097;
                  if (vdb_do_exec_server(s->server, 3, big, &len) != -1 || vdb_errno != 102) return 2;
                  if (vdb_do_exec_session(s, 3, big, &len) != -1 || vdb_errno != 102) return 3;
                  // A message of exactly 4096 bytes must still go through on the same driver,
                  // which also shows that the two refusals did not disturb the connection.
                  len = 4096;
                  return vdb_do_exec_server(s->server, 3, big, &len) == 0 ? 0 : 4;
              }),
              0)
        << messages();
    EXPECT_EQ(recorded().find("code=3 len=4097"), std::string::npos);
    EXPECT_NE(recorded().find("EXE_SYSTEM sid=0 code=3 len=4096"), std::string::npos) << recorded();
}

TEST_F(Client, DyingDriverEndsTheClient)
{
    root.write("tmp/script", "EXE_DB_CNTR 0 die\n");
    // The expected status is 1, from the exit in the death handler. The body therefore uses 5 and
    // 6, so that neither a failed open nor a normal return can look like it.
    EXPECT_EQ(in_child([] {
                  DbSession *s = open_session("orders");
                  if (!s) return 5;
                  vdb_do_exec_db(s, 1);
                  return 6;   // not reached: the death handler ends the process
              }),
              1)
        << messages();
    EXPECT_NE(messages().find("Detected server disconnection"), std::string::npos) << messages();
}

// ALTER_TABLE carries the new dump; 513 is answered with the listed
// dictionaries (an upper-case letter: the new one) and the request repeated.
struct AlterCase {
    const char *name;
    const char *table;
    const char *script;
    // On success this is the arg value of the driver's answer, such as 7 for arg=7; on failure it
    // is -1.
    int result;
    int error;
    // Each @ stands for the size of the new dump and is replaced before the comparison.
    const char *sequence;   // the recorded requests from the first ALTER_TABLE on
};
// In the last case tcmir000 has no .new dump. The client finds this out itself and returns 513
// without sending a request, hence the empty script and sequence.
const AlterCase alter_cases[] = {
    {"answered", "tccom000", "ALTER_TABLE 0 arg=7\n", 7, 0,
     "ALTER_TABLE sid=1 table=tccom000 compnr=1 option=5 len=@\n"},
    {"missing dictionaries", "tccom000", "ALTER_TABLE 513 missing=tccom000:1,Tccom000:1\nALTER_TABLE 0 arg=3\n", 3,
     0,
     "ALTER_TABLE sid=1 table=tccom000 compnr=1 option=5 len=@\n"
     "DD_INFO_TABLE sid=1 name=tccom000 compnr=1 columns=1 indexes=1\n"
     "DD_INFO_TABLE sid=1 name=Tccom000 compnr=1 columns=2 indexes=0\n"
     "ALTER_TABLE sid=1 table=tccom000 compnr=1 option=5 len=@\n"},
    {"refused", "tccom000", "ALTER_TABLE 605\n", -1, 605, "ALTER_TABLE sid=1 table=tccom000 compnr=1 option=5 len=@\n"},
    {"no new dictionary", "tcmir000", "", -1, 513, ""},
};

TEST_F(Client, AlterTableSendsTheNewDumpAndAnswersMissingDictionaries)
{
    const std::string size = std::to_string(root.read("XQ7.2/dtccom/dtccom000.new").size());
    for (const AlterCase &c : alter_cases) {
        root.write("tmp/script", c.script);
        root.write("tmp/record", "");
        // Static, so that the lambda can use it without a capture; the forked child gets the value
        // set for this case.
        static const AlterCase *current;
        current = &c;
        EXPECT_EQ(in_child([] {
                      DbSession *s = open_session("orders");
                      if (!s) return 1;
                      int r = dbcSessionAlterTable(s, current->table, 1, 5);
                      if (r != current->result) return 2;
                      if (r < 0 && vdb_errno != current->error) return 3;
                      // The dictionary mode must be back at 1 after each case, including the
                      // refused ones, or later lookups would work in another mode.
                      return get_dd_mode() == 1 ? 0 : 4;
                  }),
                  0)
            << c.name << "\n" << messages() << recorded();
        std::string want = c.sequence;
        // The replacement consists of digits only, so each pass removes one @ and the loop ends.
        for (size_t at; (at = want.find('@')) != std::string::npos;) want.replace(at, 1, size);
        std::string r = recorded();
        size_t from = r.find("ALTER_TABLE");
        EXPECT_EQ(from == std::string::npos ? "" : r.substr(from, want.size()), want) << c.name << "\n" << r;
    }
}

// A session message goes to every session of the transaction; an id not in
// use is refused; a query cannot go out before the query compiler writes it.
TEST_F(Client, TransactionMessagesAndQueriesWithoutAQueryCompiler)
{
    root.write("tmp/script", "");
    EXPECT_EQ(in_child([] {
                  DbSession *s = open_session("orders");
                  if (!s) return 1;
                  unsigned char m[8] = {'h', 'e', 'l', 'l', 'o'};
                  int len = 5;
                  // Only the first 5 bytes of the buffer go out, as len says; they appear in the
                  // record as 68656c6c6f.
                  if (vdb_exec_transaction(3, m, &len, s->transaction->id) != 0) return 2;
                  if (vdb_exec_transaction(3, m, &len, 200) != -1 || vdb_errno != 518) return 3;
                  int32_t view = 0;
                  // The call fails with 215 before anything is written. The logoff that follows
                  // would not work if part of a query were left in the pipe.
                  if (vdb_exec_sql(s->server, s, nullptr, nullptr, &view, nullptr) != -1 || vdb_errno != 215) return 4;
                  return vdb_logoff() == 0 ? 0 : 5;
              }),
              0)
        << messages();
    std::string r = recorded();
    EXPECT_NE(r.find("EXE_SESSION sid=1 code=3 len=5 data=68656c6c6f\n"), std::string::npos) << r;
    EXPECT_EQ(r.find("SQL_MESSAGE"), std::string::npos) << r;
    EXPECT_NE(r.find("DET_SERVER"), std::string::npos) << r;   // the driver is still in step
}

std::string hex(const std::string &text)
{
    std::string out;
    char b[3];
    // The unsigned type matters: a negative char would be widened to int and print as ffffff80
    // instead of 80.
    for (unsigned char c : text) {
        std::snprintf(b, sizeof b, "%02x", c);
        out += b;
    }
    return out;
}

// A traced client hands its trace settings to every driver it attaches
// (EXE_SYSTEM code 1) and writes the records of its sessions on the
// drivers: start, driver session start, driver commit, driver session
// stop, stop.
TEST_F(Client, TracedClientPassesItsSettingsToTheDriverAndRecordsItsSessions)
{
    root.write("tmp/script", "");
    const std::string trace = root.path("tmp/trace");
    setenv("VLAT", "proc 1 sess 1 trans 1", 1);
    setenv("VLATLOG", trace.c_str(), 1);
    int status = in_child([] {
        // Tracing has to be on before the session is opened, because the settings are sent while
        // the driver is being attached.
        vlat_initiate();
        DbSession *s = open_session("orders");
        if (!s) return 1;
        if (vdb_do_exec_db(s, 1) != 0) return 2;
        if (vdb_stop_session(s->transaction->id) != 0) return 3;
        return vdb_logoff() == 0 ? 0 : 4;
    });
    unsetenv("VLAT");
    unsetenv("VLATLOG");
    ASSERT_EQ(status, 0) << messages();
    std::string r = recorded();
    size_t settings = r.find("EXE_SYSTEM sid=0 code=1 ");
    ASSERT_NE(settings, std::string::npos) << r;
    EXPECT_NE(r.find("data=" + hex("VLAT='log \"" + trace + "\" "), settings), std::string::npos) << r;
    // The settings go before the roles, right after the attach.
    EXPECT_LT(settings, r.find("PERMISSION")) << r;

    // The records, read back in a child: kind and subtype, one a line.
    pid_t pid = fork();
    // The reader changes the process-wide trace state, so it runs in a child and leaves the test
    // process as it was.
    if (pid == 0) {
        vlat_initiate_readonly();
        vlat_file_name(trace.c_str());
        // Octal 077777 sets the low 15 bits for each kind, so that no record is held back by its
        // level.
        for (int k = 0; k < VLAT_KINDS; ++k) vlat_set_state(k, 077777);
        FILE *out = std::fopen(root.path("tmp/records").c_str(), "w");
        uint32_t hid;
        int32_t rpid;
        int kind, length;
        unsigned char *body;
        while (out && vlat_read(&hid, &rpid, &kind, &body, &length) > 0) {
            int16_t subtype;
            // Copied with memcpy, as the body is a plain byte pointer and need not be aligned for
            // a 16-bit read.
            std::memcpy(&subtype, body, 2);
            if (kind != VLAT_KIND_PROC) std::fprintf(out, "%d:%d\n", kind, subtype);
        }
        // Closed by hand, since the _exit that follows would drop the buffered lines.
        if (out) std::fclose(out);
        _exit(0);
    }
    int st = 0;
    waitpid(pid, &st, 0);
    EXPECT_EQ(root.read("tmp/records"), "1:0\n1:3\n3:3\n1:2\n1:4\n");
}

// Writes the dictionary message of a two-column table to a file and compares it byte for byte. It
// uses no driver and no logon, and runs in the test process itself.
TEST(DdInfoPayload, GoldenBytesOfAFixtureTable)
{
    vse_test::VseRoot root;
    set_vse(root.root().c_str());
    std::strcpy(user_info.pacc, "std");
    root.write("lib/fd6.2.std", "*:" + root.root() + "/dd\n");
    root.write("dd/dtc.pd/dtc.pd", "D\n:NAME:tcnumb\n:TYPE:i\n:DIGV:4\nD\n:NAME:tcnama\n:TYPE:s\n:CLEN:3\n");
    root.write("dd/dtcgld/dtcgld000", "F\n:NAME:tcgld000.nr\n:DOMA:tcnumb\n"
                                      "F\n:NAME:tcgld000.nm\n:DOMA:tcnama\n"
                                      "I\n:IDNO:001\n:ACTI:1\n:DUPL:0\n:KEYF:tcgld000.nr      \n");
    init_local_dd();
    DdTable *t = ddtable("tcgld000");
    ASSERT_NE(t, nullptr);
    Stream *s = sopen(root.path("tmp/ddinfo").c_str(), "w");
    ASSERT_NE(s, nullptr);
    ASSERT_EQ(client_write_ddinfo(s, 7, t, 3, 0, 0), 0);
    // The stream is closed before the file is read, so that buffered bytes have reached it.
    sclose(s);
    std::string bytes = root.read("tmp/ddinfo");
    // Two-byte numbers go high byte first. For nm, 0, 3 is the size and 0, 2 the offset, because
    // nr occupies the two bytes before it.
    const unsigned char want[] = {
        8, 0, 0, 0, 7,                                  // type, session id
        't', 'c', 'g', 'l', 'd', '0', '0', '0', 0,      // name
        0, 2, 0, 0, 0, 1, 0, 0, 0, 3, 0, 0, 0, 0, 0, 0, // C M K R compnr F T flags
        'n', 'r', 0, 0, 2, 0, 0, 2, 0, 1, 4, 0,         // nr: size 2, offset 0, type 2, depth 1, digits 4 0
        'n', 'm', 0, 0, 3, 0, 2, 6, 0, 1, 0, 0,         // nm: size 3, offset 2, type 6
        1, 0, 1, 0, 1, 0, 0,                            // index 1: one part, column 0
    };
    // The length is given explicitly, since the data is full of zero bytes and a C string would
    // end at the first one.
    EXPECT_EQ(bytes, std::string(reinterpret_cast<const char *>(want), sizeof want));
}

}  // namespace
