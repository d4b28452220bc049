// Driver resources, the message block and the driver log: loading and
// listing settings, changing them through the slot, framed messages and
// exceptions, the classed log with its start lines, the shared-file lock
// and the value printers.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "lib/al_1/env.h"
#include "lib/al_1/log.h"
#include "lib/al_1/tests/fork_child.h"
#include "lib/dbs/dbs.h"
#include "lib/dbs/dbs_log.h"
#include "lib/dbs/dbs_mesg.h"
#include "lib/dbs/dbs_resource.h"
#include "tests/support/vse_root.h"

// Exercises the driver's settings, message and log code, mostly in child processes, because that
// code works on process-wide state: static_server, the environment, the working directory and the
// open log file. A child typically runs start_driver, loads the settings with dbs_set_resources,
// sets static_server.dbslog and opens the log with dbs_init_logging. The parent then reads with
// slurp what reached the files. Value printers and name tables only produce text and are checked
// in the test process itself.
int db_initialize_driver(DbsServer *) { return 1; }

namespace {

std::string log_lines;
void keep_log(const char *text) { log_lines += text; log_lines += "\n"; }

std::string slurp(const std::string &path)
{
    std::ifstream f(path);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

// A child that starts as a driver would: program name, server record.
void start_driver(const vse_test::VseRoot &root)
{
    set_vse(root.root().c_str());
    // The program name ends up in the name of the general log, log/log.dbs_test, which the parent
    // reads afterwards.
    log_set_progname("dbs_test", LOG_DEST_FILE);
    log_set_log_hook(keep_log);
    dbs_server = &static_server;
    // dbs.log is opened under a relative name, so the child has to run inside the root for the
    // parent to find the file there.
    if (chdir(root.root().c_str()) != 0) std::abort();
}

// A gtest failure recorded in a forked child would be lost with it. A failed condition is printed
// instead and ends the child's body with 1, and the parent shows the text as r.out. Because of the
// return it fits only functions that return int.
#define CHILD_EXPECT(cond) do { if (!(cond)) { std::printf("%s:%d: %s\n", __FILE__, __LINE__, #cond); return 1; } } while (0)

TEST(DbsResources, FilesEnvironmentAndAdjustments)
{
    vse_test::VseRoot root;
    root.write("lib/defaults/db_resource",
               "dbslog: 0100\nhint_idx_weight_factor: 2.5\nhint_idx_weight_equal: -4\nlocale: de\n");
    auto r = vse_test::in_child([&] {
        start_driver(root);
        setenv("USR_DBS_RES", "", 1);
        // This setting comes from the environment alone; the file has no entry for it.
        setenv("VDB_MAX_SESSIONS", "12", 1);
        dbs_set_resources();
        CHILD_EXPECT(static_server.dbslog == 0100);
        // 2.5 lies above the allowed range and is cut to 1.0; -4 lies below its range and is
        // raised to 0.
        CHILD_EXPECT(static_server.hint_idx_weight_factor == 1.0);
        CHILD_EXPECT(static_server.hint_idx_weight_equal == 0);
        CHILD_EXPECT(static_server.vdb_max_sessions == 12);
        CHILD_EXPECT(std::string(static_server.locale) == "de");
        CHILD_EXPECT(std::string(static_server.dbslog_name) == "dbs.log");
        char line[256];
        for (const DbResourceEntry &e : server_resources) {
            // The table can hold entries without a name, and a std::string must not be built from
            // a null pointer, so the name is tested first.
            if (e.name && std::string(e.name) == "dbslog") {
                dbs_format_resource(&e, line, sizeof line);
                std::printf("%s\n", line);
            }
            if (e.name && std::string(e.name) == "use_shm_info") {
                dbs_format_resource(&e, line, sizeof line);
                std::printf("%s\n", line);
            }
        }
        return 0;
    });
    ASSERT_EQ(r.status, 0) << r.out;
    // dbslog came from the file and is listed in octal. use_shm_info was set neither in the file
    // nor in the environment here, and its line carries a D.
    EXPECT_NE(r.out.find("    dbslog                    E     0100 (oct)"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("    use_shm_info              E D   1"), std::string::npos) << r.out;
}

TEST(DbsResources, AUserFileWinsAndAFactorBelowZeroBecomesZero)
{
    vse_test::VseRoot root;
    root.write("lib/defaults/db_resource", "hint_idx_weight_factor: 0.5\n");
    std::string usr = root.write("usr_res", "hint_idx_weight_factor: -1\n");
    auto r = vse_test::in_child([&] {
        start_driver(root);
        setenv("USR_DBS_RES", usr.c_str(), 1);
        dbs_set_resources();
        // Exactly 0.0 proves both steps: the user file replaced 0.5 with -1, and the adjustment
        // then raised -1 to 0.
        CHILD_EXPECT(static_server.hint_idx_weight_factor == 0.0);
        return 0;
    });
    EXPECT_EQ(r.status, 0) << r.out;
}

TEST(DbsResources, TheLayersKeysTakeTheFreeEntries)
{
    vse_test::VseRoot root;
    auto r = vse_test::in_child([&] {
        start_driver(root);
        static int32_t values[50];
        static char names[50][16];
        // These 48 keys use up the free entries. Adding key0 again still returns 0, since it needs
        // no new entry, whereas one_more finds none left and fails with 215.
        for (int i = 0; i < 48; ++i) {
            std::snprintf(names[i], sizeof names[i], "key%d", i);
            CHILD_EXPECT(dbs_add_resource(names[i], &values[i], RES_INT, 0, "5", nullptr, nullptr, nullptr) == 0);
        }
        CHILD_EXPECT(values[47] == 5);
        CHILD_EXPECT(dbs_add_resource("key0", &values[49], RES_INT, 0, "9", nullptr, nullptr, nullptr) == 0);
        CHILD_EXPECT(values[49] == 0);   // the first definition stays
        dbs_errno = 0;
        CHILD_EXPECT(dbs_add_resource("one_more", &values[48], RES_INT, 0, "1", nullptr, nullptr, nullptr) == -1);
        CHILD_EXPECT(dbs_errno == 215);
        return 0;
    });
    EXPECT_EQ(r.status, 0) << r.out;
    std::string log = slurp(root.path("log/log.dbs_test"));
    EXPECT_NE(log.find("Unexpected condition"), std::string::npos) << log;
    EXPECT_NE(log.find("[one_more]"), std::string::npos) << log;
}

// ---------------------------------------------------------------- messages

TEST(DbsMessages, BlocksAreFramedAndNeverOverflow)
{
    vse_test::VseRoot root;
    auto r = vse_test::in_child([&] {
        start_driver(root);
        // dbs_errno changes between the first dbs_mesg and the flush, and the log has to show
        // both: 7 from the start of the block and 9 from its end.
        dbs_errno = 7;
        dbs_mesg("first %d", 1);
        dbs_errno = 9;
        CHILD_EXPECT(dbs_flush_message("here.cpp", 12) == -1);

        dbs_new_message("a.cpp", 1, "Long");
        // 3000 characters are more than the block holds. The text stops at DBS_MESG_SIZE - 1
        // characters, leaving room for the zero byte, and its last nine are the cut mark. A
        // further dbs_mesg must not push that mark out.
        std::string big(3000, 'x');
        dbs_mesg("%s", big.c_str());
        dbs_mesg("more");
        std::string text = dbs_message_text();
        CHILD_EXPECT(text.size() == DBS_MESG_SIZE - 1);
        CHILD_EXPECT(text.substr(text.size() - 9) == DBS_MESG_CUT);
        dbs_flush_message("a.cpp", 2);

        log_lines.clear();
        CHILD_EXPECT(dbs_exception("b.cpp", 5, 64, 0) == -1);
        CHILD_EXPECT(dbs_errno == 215);
        return 0;
    });
    ASSERT_EQ(r.status, 0) << r.out;
    std::string log = slurp(root.path("log/log.dbs_test"));
    EXPECT_NE(log.find("Message"), std::string::npos) << log;
    EXPECT_NE(log.find("dbs_errno = 7, Error 9 occurred: "), std::string::npos) << log;
    EXPECT_NE(log.find("first 1"), std::string::npos) << log;
    EXPECT_NE(log.find("Flushed at here.cpp : #12."), std::string::npos) << log;
    EXPECT_NE(log.find(" ...[cut]"), std::string::npos) << log;
    EXPECT_NE(log.find("Internal exception error :"), std::string::npos) << log;
    EXPECT_NE(log.find("Illegal condition, args [0] : "), std::string::npos) << log;
}

// ---------------------------------------------------------------- the driver log

TEST(DbsLog, StartLinesPerClassAndOffMeansNoFile)
{
    vse_test::VseRoot root;
    auto r = vse_test::in_child([&] {
        start_driver(root);
        dbs_set_resources();
        // Both 0 and, further down, -1 count as off, and neither may leave even an empty file
        // behind.
        static_server.dbslog = 0;
        dbs_init_logging();
        CHILD_EXPECT(access("dbs.log", F_OK) != 0);
        static_server.dbslog = -1;
        dbs_init_logging();
        CHILD_EXPECT(access("dbs.log", F_OK) != 0);

        // Through the slot's resource command, as an administrator would.
        dbs_set_resource_mutfun("dbslog", dbs_init_logging);
        // handle_shm_message changes the resource and then runs the function registered for
        // dbslog, so the log opens without a direct call to dbs_init_logging.
        DbsControlCommand c = {};
        c.target = static_cast<int32_t>(getpid());
        c.issuer = static_cast<int32_t>(getuid());
        c.command = 7;
        // Octal 01001 combines the classes DICT (1) and DEBUG (01000). ROW is 010 and stays off,
        // so of the two lines logged next only the debug line is written.
        std::snprintf(c.text, sizeof c.text, "dbslog=01001");
        handle_shm_message(&c, nullptr, nullptr);
        CHILD_EXPECT(c.result == 1);
        CHILD_EXPECT(get_dbs_log() == 01001);
        dbs_log(DBSLOG_ROW, "not a row class line\n");
        dbs_debug("debug line\n");
        // A second change writes a new start block into the open file.
        c.target = static_cast<int32_t>(getpid());
        // The resource name is matched without regard to case. 0210 contains ROW, which the first
        // block did not have.
        std::snprintf(c.text, sizeof c.text, "DBSLOG=0210");
        handle_shm_message(&c, nullptr, nullptr);
        CHILD_EXPECT(get_dbs_log() == 0210);
        struct stat st;
        CHILD_EXPECT(stat("dbs.log", &st) == 0);
        // Mode 0600 leaves the log to its owner, and close-on-exec keeps the descriptor out of
        // programs the driver starts.
        CHILD_EXPECT((st.st_mode & 0777) == 0600);
        CHILD_EXPECT((fcntl(fileno(dbs_log_file()), F_GETFD) & FD_CLOEXEC) != 0);
        return 0;
    });
    ASSERT_EQ(r.status, 0) << r.out;
    std::string text = slurp(root.path("dbs.log"));
    EXPECT_NE(text.find("Logging started mode 01001\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\t---- LOG DICT  INFO [0000001] ----\n\t---- LOG DEBUG INFO [0001000] ----\n"),
              std::string::npos) << text;
    EXPECT_NE(text.find("debug line"), std::string::npos);
    size_t second = text.find("Logging started mode 0210\n");
    ASSERT_NE(second, std::string::npos) << text;
    EXPECT_NE(text.find("\t---- LOG ROW   INFO [0000010] ----\n", second), std::string::npos);
    EXPECT_GT(text.find("ROW"), second) << "only the second block has ROW";
}

TEST(DbsLog, NeverThroughALink)
{
    vse_test::VseRoot root;
    std::string target = root.write("elsewhere", "");
    ASSERT_EQ(symlink(target.c_str(), root.path("dbs.log").c_str()), 0);
    auto r = vse_test::in_child([&] {
        start_driver(root);
        dbs_set_resources();
        // 0x200 is octal 01000, the DEBUG class. Some class has to be on, since with 0 the file
        // would not be opened at all.
        static_server.dbslog = 0x200;
        CHILD_EXPECT(dbs_init_logging() == -1);
        // A refused open also sets the classes to 0, so later log calls find logging switched off.
        CHILD_EXPECT(get_dbs_log() == 0);
        CHILD_EXPECT(log_lines.find("while opening logfile dbs.log") != std::string::npos);
        return 0;
    });
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(slurp(target), "");

    // Nor the SQL log.
    std::string sql_target = root.write("sql_elsewhere", "");
    ASSERT_EQ(symlink(sql_target.c_str(), root.path("log.sql").c_str()), 0);
    r = vse_test::in_child([&] {
        if (chdir(root.root().c_str()) != 0) return 2;
        log_dbsquery("SELECT 1");
        return 0;
    });
    EXPECT_EQ(slurp(sql_target), "");
    // Once the link is gone, the same call creates the file itself.
    ASSERT_EQ(unlink(root.path("log.sql").c_str()), 0);
    r = vse_test::in_child([&] {
        if (chdir(root.root().c_str()) != 0) return 2;
        log_dbsquery("SELECT 1");
        struct stat st;
        // The exit status separates the causes: 2 for a failed chdir, 3 for a missing file or a
        // wrong mode.
        return stat("log.sql", &st) == 0 && (st.st_mode & 0777) == 0600 ? 0 : 3;
    });
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(slurp(root.path("log.sql")), "SQL> SELECT 1\n");
}

TEST(DbsLog, TwoDriversSharingTheFileNeverInterleaveAListing)
{
    vse_test::VseRoot root;
    int go[2];
    ASSERT_EQ(pipe(go), 0);
    // The mark goes into lock_retry, a setting the listing prints, so each listing names its
    // writer. The children are forked directly because both have to run at the same time.
    auto writer = [&](const char *mark) {
        pid_t p = fork();
        if (p == 0) {
            start_driver(root);
            dbs_set_resources();
            static_server.dbslog = 0x200;
            static_server.lock_retry = const_cast<char *>(mark);
            if (dbs_init_logging() < 0) _exit(1);
            char c;
            // Blocks until the parent writes to the pipe; it sends two bytes and each child takes
            // one.
            if (read(go[0], &c, 1) != 1) _exit(2);   // both start listing together
            for (int i = 0; i < 1000; ++i) dbs_log_resources();
            // _exit does not flush stdio buffers, so a complete file also shows that the listings
            // were written out before this point. It also keeps the child from running on into the
            // test runner.
            _exit(0);
        }
        return p;
    };
    pid_t a = writer("AAAA"), b = writer("BBBB");
    ASSERT_EQ(write(go[1], "gg", 2), 2);
    int sa = 0, sb = 0;
    waitpid(a, &sa, 0);
    waitpid(b, &sb, 0);
    close(go[0]);
    close(go[1]);
    ASSERT_EQ(WEXITSTATUS(sa), 0);
    ASSERT_EQ(WEXITSTATUS(sb), 0);
    std::string text = slurp(root.path("dbs.log"));
    size_t blocks = 0, pos = 0;
    while ((pos = text.find("\nResources:", pos)) != std::string::npos) {
        size_t end = text.find("\nResources:", pos + 1);
        std::string block = text.substr(pos, end == std::string::npos ? std::string::npos : end - pos);
        // A block reaches from one heading to the next. Both marks in it would mean mixed
        // listings; neither would mean that the lock_retry line was lost.
        bool has_a = block.find("AAAA") != std::string::npos, has_b = block.find("BBBB") != std::string::npos;
        EXPECT_TRUE(has_a != has_b) << "block " << blocks << " mixes two listings";
        size_t entries = 0;
        // Entries are the lines indented by four blanks, so a lost line or one from the other
        // writer changes the count.
        for (size_t at = 0; (at = block.find("\n    ", at)) != std::string::npos; ++at) ++entries;
        EXPECT_EQ(entries, 20u) << "block " << blocks << block;
        ++blocks;
        // Moves past the heading just handled, or find would return it again.
        pos += 1;
        if (HasFailure()) break;
    }
    EXPECT_EQ(blocks, 2000u);
}

TEST(DbsLog, NestedLocksReleaseTheFileAtTheOuterRelease)
{
    vse_test::VseRoot root;
    auto r = vse_test::in_child([&] {
        start_driver(root);
        dbs_set_resources();
        static_server.dbslog = 0x200;
        CHILD_EXPECT(dbs_init_logging() == 0);
        // 1 takes the lock and 2 releases it. The calls are counted, so after two takes the first
        // release still leaves one level open.
        dbs_lock_log(1);
        dbs_lock_log(1);
        dbs_lock_log(2);
        // Still held: another process cannot take the lock.
        pid_t p = fork();
        if (p == 0) {
            // fcntl locks belong to a process. The holder's own request would succeed, and a
            // forked child does not inherit the lock, so only another process can tell whether the
            // file is held.
            int fd = open("dbs.log", O_WRONLY);
            struct flock fl = {};
            fl.l_type = F_WRLCK;
            // The zeros in fl stand for the whole file, and F_SETLK fails at once instead of
            // waiting. Exit status 3 therefore means locked and 0 means free.
            _exit(fcntl(fd, F_SETLK, &fl) == 0 ? 0 : 3);
        }
        int st = 0;
        waitpid(p, &st, 0);
        CHILD_EXPECT(WEXITSTATUS(st) == 3);
        dbs_lock_log(2);
        p = fork();
        if (p == 0) {
            int fd = open("dbs.log", O_WRONLY);
            struct flock fl = {};
            fl.l_type = F_WRLCK;
            _exit(fcntl(fd, F_SETLK, &fl) == 0 ? 0 : 3);
        }
        waitpid(p, &st, 0);
        CHILD_EXPECT(WEXITSTATUS(st) == 0);
        return 0;
    });
    EXPECT_EQ(r.status, 0) << r.out;
}

struct ValueCase {
    const char *what;
    std::string bytes;
    int type;
    std::string want;
};

TEST(DbsLog, ValuePrinters)
{
    // Lengths are given explicitly because a plain literal would end at its first zero byte.
    // Numbers are read high byte first: FF FE is -2 and 00 00 01 00 is 256.
    const ValueCase cases[] = {
        {"short", std::string("\xFF\xFE", 2), 2, "<-2>"},
        {"long", std::string("\0\0\1\0", 4), 3, "<256>"},
        {"string with a zero byte", std::string("ab\0c", 4), 6, "\"ab\\0c\""},
        {"date past the last day", std::string("\x00\x37\xB9\xDC", 4), 7, "<3652060> : > MAX_DATE (3652059)"},
        {"date before the first", std::string("\0\0\0\0", 4), 7, "<0> : < MIN_DATE (1)"},
        {"date", std::string("\0\0\0\1", 4), 7, "<1> : 1/1/1"},
        {"time before 1970", std::string("\xFF\xFF\xFF\xFF", 4), 12, "<-1> : < MIN_TIME (0)"},
        {"time", std::string("\0\0\0\0", 4), 12, "<0> : [00:00:00 1/1/1970]"},
        {"raw", std::string("\1\2", 2), 8, "001 002 "},
        {"multibyte text with a broken character", std::string("a\x9B\x01\0", 4), 9, "\"a[0x9b010000]\""},
    };
    char out[2300];
    // In the table, 00 37 B9 DC is 3652060, one day past the last valid date. The broken character
    // has three of its four bytes, and the missing one is printed as 00.
    for (const ValueCase &c : cases) {
        dbs_format_vdb_data(out, sizeof out, c.bytes.data(), c.type, static_cast<int>(c.bytes.size()));
        EXPECT_EQ(std::string(out), c.want) << c.what;
    }
    std::string long_text(2000, 'q');
    // At most 1024 characters of a value are shown. The return value is the length of the text:
    // 1024, two quotes and the seven characters of the " > 1024" behind them.
    int n = dbs_format_vdb_data(out, sizeof out, long_text.data(), 6, 2000);
    EXPECT_EQ(std::string(out), "\"" + std::string(1024, 'q') + "\" > 1024");
    EXPECT_EQ(n, 1024 + 2 + 7);
}

TEST(DbsLog, QueryServerValuesAreInMachineOrder)
{
    char out[2300];
    // 258 is 0x0102, so reading the bytes in the wrong order would print another number.
    int32_t n = 258;
    dbs_format_qps_data(out, sizeof out, &n, 3, 4);
    EXPECT_STREQ(out, "<258>");
    int32_t day = 1;
    dbs_format_qps_data(out, sizeof out, &day, 7, 4);
    // Dates come in quotes here, whereas dbs_format_vdb_data prints the same day without them.
    EXPECT_STREQ(out, "<1> : '1/1/1'");
    double d = 2.5;
    dbs_format_qps_data(out, sizeof out, &d, 4, 8);
    EXPECT_STREQ(out, "<2.500000>");
    dbs_format_qps_data(out, sizeof out, "abc\0zzz", 6, 7);
    EXPECT_STREQ(out, "\"abc\"") << "a query-server string ends at its zero byte";
    // This printer goes by the given length 3, so it passes the zero byte and shows it as a
    // backslash and a 0.
    dbs_print_string_data("a\0b", 6, 3, out);
    EXPECT_STREQ(out, "\"a\\0b\"");
}

TEST(DbsLog, ActionHeadersGoToTheirClasses)
{
    vse_test::VseRoot root;
    auto r = vse_test::in_child([&] {
        start_driver(root);
        dbs_set_resources();
        static_server.dbslog = DBSLOG_TABLE | DBSLOG_DB;
        CHILD_EXPECT(dbs_init_logging() == 0);
        dbs_log_row_action(3, "kunde001", 13);                  // ROW is off
        dbs_log_table_action(3, "kunde001", 8, 0);
        // The company number is appended to the table name in three digits: kunde and 1 give
        // kunde001. The 2 is the mode, printed as DBSAlterTableModeAtomic.
        dbs_log_alter_table(3, "kunde", 1, 2);
        // 4 is the number in brackets, and db_to_string turns action 1 into D_COMMIT. Without a
        // table name the line says DATABASE.
        log_dbs_action(db_to_string, 4, nullptr, 1);
        dbs_print_vdb_table(111);
        return 0;
    });
    ASSERT_EQ(r.status, 0) << r.out;
    std::string text = slurp(root.path("dbs.log"));
    EXPECT_EQ(text.find("R_EQUAL"), std::string::npos);
    EXPECT_NE(text.find(" [3]--------- T_NRROWS 0 on kunde001 ------------\n"), std::string::npos) << text;
    EXPECT_NE(text.find(" [3]--------- ALTER TABLE DBSAlterTableModeAtomic on kunde001 ------------\n"),
              std::string::npos) << text;
    EXPECT_NE(text.find(" [4]--------- D_COMMIT on DATABASE ------------\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\nError 111 NOREC."), std::string::npos) << text;
}

TEST(DbsLog, NameTables)
{
    // Numbers without an entry still give a printable string: error 999 its number with no name
    // behind it, row action 25, one past R_REF*, an empty string, and mode 7 question marks.
    EXPECT_STREQ(errno_to_string(999), "999 ");
    EXPECT_STREQ(errno_to_string(111), "111 NOREC");
    EXPECT_STREQ(row_to_string(24), "R_REF*");
    EXPECT_STREQ(row_to_string(25), "");
    EXPECT_STREQ(tbl_to_string(13), "T_STATS");
    EXPECT_STREQ(db_to_string(8), "D_AUDIT_ABORT_TABLE_ACTION");
    EXPECT_STREQ(str_mode(0), "RECORD");
    EXPECT_STREQ(str_mode(7), "???");
    EXPECT_STREQ(str_type(12), "time");
}

TEST(DbsLog, LockDurationsFromTheThreshold)
{
    vse_test::VseRoot root;
    auto r = vse_test::in_child([&] {
        start_driver(root);
        // The threshold is given in seconds but kept in milliseconds, so 0.5 becomes 500.
        setenv("DBSLOG_LOCK_PROF", "0.5", 1);
        dbs_set_resources();
        static_server.dbslog = DBSLOG_LOCKS;
        CHILD_EXPECT(dbs_init_logging() == 0);
        CHILD_EXPECT(dbs_lock_prof_threshold() == 500);
        // Durations are in milliseconds. 700 and 900 lie above the threshold and return 1; 300
        // returns 0 and writes nothing. The last argument decides between Committed and Aborted.
        CHILD_EXPECT(dbs_report_lock_duration("anna", "s1", 700, DB_COMMIT_TRANS) == 1);
        CHILD_EXPECT(dbs_report_lock_duration("anna", "s1", 300, DB_ABORT_TRANS) == 0);
        CHILD_EXPECT(dbs_report_lock_duration("anna", "s2", 900, DB_ABORT_TRANS) == 1);
        return 0;
    });
    ASSERT_EQ(r.status, 0) << r.out;
    std::string text = slurp(root.path("dbs.log"));
    EXPECT_NE(text.find(" anna s1:Lock duration 0.700 sec:Committed\n"), std::string::npos) << text;
    EXPECT_NE(text.find(" anna s2:Lock duration 0.900 sec:Aborted\n"), std::string::npos) << text;
    EXPECT_EQ(text.find("0.300"), std::string::npos);
}

}  // namespace
