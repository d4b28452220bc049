// Two 4GL programs, each in a vshell of its own with its own dbdrv_ifx, on
// one table: a session that has read and committed sees what the other
// session commits afterwards, as sqlite3 shows it. The first program waits
// on a named pipe the test opens once the second has run.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <regex>
#include <string>
#include <thread>

#include "tests/dbapp/dbapp_fixture.h"
#include "tests/support/db_root.h"
#include "tests/support/run_program.h"

namespace {

// Reads by key (its scan left after its first row), commits, reports that
// it is ready, waits for the go on the pipe, then reads again.
const char *reader = R"(
table ttsrow000
function reads(string when(10))
{
  long r
  tsrow000.numb = 0
  r = db.ge(ttsrow000)
  vsh.mesg$(sprintf$("%s ge: %d %d", when, r, tsrow000.numb))
  tsrow000.numb = 2
  r = db.eq(ttsrow000)
  vsh.mesg$(sprintf$("%s eq 2: %d", when, r))
  r = db.first(ttsrow000)
  vsh.mesg$(sprintf$("%s first: %d %d", when, r, tsrow000.numb))
  r = db.next(ttsrow000)
  vsh.mesg$(sprintf$("%s next: %d %d", when, r, tsrow000.numb))
}
function main()
{
  long r, f
  string c(10)
  reads("before")
  r = commit.transaction()
  f = seq.open("../tmp/reader.ready", "w")
  r = seq.close(f)
  f = seq.open("../tmp/go", "r")
  r = seq.gets(c, 10, f)
  r = seq.close(f)
  reads("after")
  r = commit.transaction()
  exit()
}
)";

const char *writer = R"(
table ttsrow000
function main()
{
  long r
  tsrow000.numb = 2
  tsrow000.qnty = 20
  r = db.insert(ttsrow000)
  r = commit.transaction()
  vsh.mesg$(sprintf$("insert 2: %d", r))
  exit()
}
)";

std::string messages_of(const std::string &log)
{
    std::string out;
    static const std::regex line(R"(^S:\d{7}:[^:]*:[^:]*:\(\d{5}\):(.*)$)");
    size_t start = 0;
    while (start < log.size()) {
        size_t end = log.find('\n', start);
        if (end == std::string::npos) end = log.size();
        std::smatch m;
        std::string one = log.substr(start, end - start);
        if (std::regex_match(one, m, line)) out += m[1].str() + "\n";
        start = end + 1;
    }
    return out;
}

TEST(DbAppSessions, ASessionThatHasReadAndCommittedSeesTheOtherSessionsLaterCommit)
{
    vse_test::DbRoot db;
    ASSERT_TRUE(db.ok()) << db.setup_error();
    ASSERT_TRUE(dbapp::rows_table(db, "(5, 50), (7, 70), (9, 90)"));
    ASSERT_TRUE(dbapp::compiled(db, "reader", reader));
    ASSERT_TRUE(dbapp::compiled(db, "writer", writer));
    const std::string go = db.root().path("tmp/go"), ready = db.root().path("tmp/reader.ready");
    ASSERT_EQ(mkfifo(go.c_str(), 0600), 0);

    vse_test::ProgramResult first;
    std::thread reading([&] {
        first = vse_test::run_program("/bin/sh",
                                      {"-c", "cd \"$1\" && shift && exec \"$@\"", "sh", db.root().path("src"),
                                       vse_test::bin_dir() + "/vshell", "-server", "-install", "-logfile",
                                       db.root().path("tmp/reader.log"), "-keeplog", "reader"},
                                      "", {}, 120);
    });
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(90);
    while (access(ready.c_str(), F_OK) != 0 && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    bool was_ready = access(ready.c_str(), F_OK) == 0;
    auto second = dbapp::run(db, "writer");
    // The go, also when something failed, so that the reader ends.
    int fd = open(go.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd >= 0) {
        EXPECT_EQ(write(fd, "go\n", 3), 3);
        close(fd);
    }
    reading.join();
    ASSERT_TRUE(was_ready) << db.root().read("tmp/reader.log");
    EXPECT_EQ(second.messages, "insert 2: 0\n") << second.log;
    EXPECT_EQ(dbapp::rows(db).out, "2|20\n5|50\n7|70\n9|90\n");

    EXPECT_EQ(first.status, 0) << first.err;
    EXPECT_EQ(messages_of(db.root().read("tmp/reader.log")),
              "before ge: 0 5\nbefore eq 2: 111\nbefore first: 0 5\nbefore next: 0 7\n"
              "after ge: 0 2\nafter eq 2: 0\nafter first: 0 2\nafter next: 0 5\n")
        << db.root().read("tmp/reader.log");
}

}  // namespace
