// Tests of the log: the block format in the log file, destinations, kinds,
// rotation, the whole-file lock between processes, the error hook, the
// file's creation mode, and the user name found at start-up.
#include "lib/al_1/log.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <fcntl.h>
#include <pwd.h>
#include <regex>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "lib/al_1/altext.h"
#include "lib/al_1/tests/fork_child.h"
#include "lib/al_1/user.h"
#include "tests/support/vse_root.h"

using vse_test::in_child;
using vse_test::VseRoot;

// Gives the password-database name of the real user id, or an empty string when that id has no
// entry. The expected headers below are built from it, so they follow whichever account runs the
// tests.
static std::string os_user(void)
{
    struct passwd *pw = getpwuid(getuid());
    return pw ? pw->pw_name : "";
}

// The final newline adds no empty element, but a leading one does: "\na\n" gives "" and "a". The
// block tests rely on this when they count lines.
static std::vector<std::string> split_lines(const std::string &text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// The header of a line, with the kind letter and user name given.
static std::string header_re(char kind, const std::string &user)
{
    // The user name goes into the pattern as it stands. The pattern ends with the space after the
    // last colon, so a caller appends the expected text directly, itself written as a regular
    // expression.
    return std::string(R"(\d{4}-\d\d-\d\d\[\d\d:\d\d:\d\d\(UTC\+00:00\)\]:)") + kind + ":" + user + ": ";
}

TEST(LogFile, BlockHasHeaderBeforeEveryLine)
{
    VseRoot root;
    auto r = in_child([] {
        log_set_progname("/opt/bin/tprog -x y", 0x01);
        // errno goes into the block, so it is set before each call: zero must give a bare "Errno
        // 0", while ENOENT with vdb_errno 111 must give both numbers followed by their texts in
        // parentheses.
        errno = 0;
        log_mesg("src/file.cpp", 42, "kw", 0, "hello\nworld\n");
        errno = ENOENT;
        vdb_errno = 111;
        log_mesg("src/file.cpp", 43, "kw2", 0, "second");
        return 0;
    });
    ASSERT_EQ(r.status, 0) << r.err;
    std::vector<std::string> lines = split_lines(root.read("log/log.tprog"));
    std::string h = header_re('E', os_user());
    // One pattern per line, two blocks in all. The first block in a new file opens with an empty
    // line, the next one with a line holding only the header. "hello\nworld\n" becomes two lines:
    // only the first carries "Log_mesg: ", and the final newline adds no third.
    std::vector<std::string> want = {
        "",
        h + R"(\*\*\*\*\*\*\* S T A R T of Error message \*\*\*\*\*\*\*)",
        h + "Log message called from src/file.cpp: #42 keyword: kw",
        h + R"(Pid \d+ Uid \d+ Euid \d+ Gid \d+ Egid \d+ Pset .*@.*:\d+)",
        h + "user_type . language . user_name " + os_user() + " tty  locale /",
        h + "Errno 0 vdb_errno 0",
        h + "Log_mesg: hello",
        h + "world",
        h + R"(\*\*\*\*\*\*\* E N D of Error message \*\*\*\*\*\*\*)",
        h,
        h + R"(\*\*\*\*\*\*\* S T A R T of Error message \*\*\*\*\*\*\*)",
        h + "Log message called from src/file.cpp: #43 keyword: kw2",
        h + R"(Pid \d+ .*)",
        h + R"(user_type .*)",
        h + R"(Errno 2 \(No such file or directory\) vdb_errno 111 \(No record found\))",
        h + "Log_mesg: second",
        h + R"(\*\*\*\*\*\*\* E N D of Error message \*\*\*\*\*\*\*)",
    };
    // The sizes must agree before the loop, which indexes `lines` by the length of `want`.
    ASSERT_EQ(lines.size(), want.size()) << root.read("log/log.tprog");
    for (size_t i = 0; i < want.size(); ++i)
        EXPECT_TRUE(std::regex_match(lines[i], std::regex(want[i]))) << i << ": " << lines[i];
}

TEST(LogFile, KindLetterAndTitle)
{
    struct Case { int flags; char letter; const char *title; };
    // The letter and the title are chosen separately. With both bits set (0x180) the letter
    // follows 0x80 and is W, while the title follows 0x100 and is Information. 0x81 shows that a
    // destination bit beside 0x80 changes neither.
    const Case cases[] = {
        {0, 'E', "Error"}, {0x80, 'W', "Warning"}, {0x100, 'I', "Information"},
        {0x180, 'W', "Information"}, {0x81, 'W', "Warning"},
    };
    for (const Case &c : cases) {
        // Each case gets its own root, so log.kinds holds one block and a search cannot match the
        // block of an earlier case.
        VseRoot root;
        auto r = in_child([&] {
            log_set_progname("kinds", 0x01);
            log_mesg(__FILE__, __LINE__, "k", c.flags, "text");
            return 0;
        });
        ASSERT_EQ(r.status, 0);
        std::string log = root.read("log/log.kinds");
        // This is a plain text search, so the asterisks need no escaping. The leading "]:" ties
        // the letter to its place right after the time stamp.
        EXPECT_NE(log.find(std::string("]:") + c.letter + ":" + os_user() + ": ******* S T A R T of " +
                           c.title + " message"), std::string::npos)
            << c.flags << "\n" << log;
        EXPECT_NE(log.find(std::string("E N D of ") + c.title), std::string::npos) << c.flags;
    }
}

TEST(LogFile, CreatedWithMode0640WhateverTheUmask)
{
    VseRoot root;
    auto r = in_child([] {
        // With a zero umask nothing is masked from the mode asked for at creation, so 0640 has to
        // come from the log code itself. The second umask(0) returns the mask in force after the
        // call, and anything but zero ends the child with 3.
        umask(0);
        log_set_progname("modes", 0x01);
        log_mesg(__FILE__, __LINE__, "k", 0, "x");
        return umask(0) == 0 ? 0 : 3;   // the process umask is left as it was
    });
    ASSERT_EQ(r.status, 0);
    struct stat st;
    ASSERT_EQ(stat(root.path("log/log.modes").c_str(), &st), 0);
    // The mask drops the file type bits and keeps the permission, set-id and sticky bits, so an
    // extra one of those would also fail the comparison.
    EXPECT_EQ(st.st_mode & 07777, 0640u);
}

TEST(LogFile, SymbolicLinkIsNotFollowed)
{
    VseRoot root;
    std::string target = root.write("victim", "");
    ASSERT_EQ(symlink(target.c_str(), root.path("log/log.linked").c_str()), 0);
    auto r = in_child([] {
        // 0x03 asks for the file (0x01) and stderr (0x02) together, so the loss of one destination
        // can be told from the loss of the whole message.
        log_set_progname("linked", 0x03);
        log_mesg(__FILE__, __LINE__, "k", 0, "still reported");
        return 0;
    });
    ASSERT_EQ(r.status, 0);
    EXPECT_EQ(root.read("victim"), "");
    // The file destination is dropped, the others still work.
    EXPECT_EQ(r.err, "linked: still reported\n");
}

// What a world-writable log folder may hold in place of a log: only a
// regular file (of root's own, when root opens it) is written; a FIFO
// neither blocks the writer nor receives the block.
TEST(LogFile, OnlyARegularFileOfTheRightOwnerIsWritten)
{
    VseRoot root;
    ASSERT_EQ(mkfifo(root.path("log/log.fifo").c_str(), 0666), 0);
    // Opened without blocking, the read end needs no writer to succeed. Its presence also means a
    // non-blocking writer could open the FIFO, so here the refusal has to come from the file's
    // type.
    int reader = open(root.path("log/log.fifo").c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    auto r = in_child([] {
        alarm(20);   // a blocked open or write ends the child instead of the test
        log_set_progname("fifo", 0x03);
        log_mesg(__FILE__, __LINE__, "k", 0, "still reported");
        return 0;
    });
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "fifo: still reported\n");
    char got[64];
    // Zero means that no writer has the FIFO open, and -1 that one has it open but sent nothing.
    // Either way no byte arrived.
    EXPECT_LE(read(reader, got, sizeof got), 0) << "the block went into the FIFO";
    close(reader);

    struct Case {
        const char *name;
        int want_errno;   // 0: opened
    };
    std::string regular = root.write("tmp/regular", "");
    ASSERT_EQ(symlink(regular.c_str(), root.path("tmp/link").c_str()), 0);
    ASSERT_EQ(mkfifo(root.path("tmp/fifo").c_str(), 0666), 0);
    // (A FIFO without a reader refuses a non-blocking writer at once; one
    // with a reader, as above, is refused as no regular file.)
    const Case cases[] = {{"tmp/regular", 0}, {"tmp/new", 0}, {"tmp/link", ELOOP}, {"tmp/fifo", ENXIO}};
    for (const Case &c : cases) {
        // errno is compared only when the open fails; a valid descriptor counts as 0, whatever
        // errno then holds.
        errno = 0;
        int fd = log_open_append(root.path(c.name).c_str(), O_WRONLY, 0600);
        EXPECT_EQ(fd >= 0 ? 0 : errno, c.want_errno) << c.name;
        if (fd >= 0) {
            // The caller passes only O_WRONLY, so append mode must be added by the function.
            // Comparing both masked bits with O_APPEND alone also demands that O_NONBLOCK is off
            // in the descriptor handed back.
            EXPECT_EQ(fcntl(fd, F_GETFL) & (O_NONBLOCK | O_APPEND), O_APPEND) << c.name;
            close(fd);
        }
    }
    // The remaining checks give a file to another user and open it as root, which an ordinary
    // account cannot do, so the test ends here for one.
    if (geteuid() != 0) return;
    // Root appends to no file of another user's.
    std::string other = root.write("log/log.other", "");
    ASSERT_EQ(chown(other.c_str(), 65534, 65534), 0);
    errno = 0;
    EXPECT_EQ(log_open_append(other.c_str(), O_WRONLY, 0600), -1);
    EXPECT_EQ(errno, EPERM);
    r = in_child([] {
        log_set_progname("other", 0x03);
        log_mesg(__FILE__, __LINE__, "k", 0, "not in the file");
        return 0;
    });
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(root.read("log/log.other"), "");
}

TEST(LogFile, AppendsToExistingFile)
{
    VseRoot root;
    root.write("log/log.app", "earlier\n");
    auto r = in_child([] {
        log_set_progname("app", 0x01);
        log_mesg(__FILE__, __LINE__, "k", 0, "later");
        return 0;
    });
    ASSERT_EQ(r.status, 0);
    std::string log = root.read("log/log.app");
    // rfind with position 0 can match only at the very start, so this asks whether the old text
    // still comes first.
    EXPECT_EQ(log.rfind("earlier\n", 0), 0u);
    EXPECT_NE(log.find("Log_mesg: later"), std::string::npos);
}

TEST(LogFile, RotatesPastHalfAMegabyte)
{
    VseRoot root;
    // 524288 is 512 * 1024. A file of exactly this size is already rotated, while the next test
    // shows that one byte less is not.
    std::string big(524288, 'x');
    root.write("log/log.rot", big);
    // An olg file from an earlier rotation must be replaced by the new one: afterwards olg.rot
    // holds exactly `big`, and the older text is gone.
    root.write("log/olg.rot", "older generation\n");
    auto r = in_child([] {
        log_set_progname("rot", 0x01);
        log_mesg(__FILE__, __LINE__, "k", 0, "fresh");
        return 0;
    });
    ASSERT_EQ(r.status, 0);
    EXPECT_EQ(root.read("log/olg.rot"), big);
    std::string log = root.read("log/log.rot");
    EXPECT_LT(log.size(), 2000u);
    EXPECT_NE(log.find("Log_mesg: fresh"), std::string::npos);
}

TEST(LogFile, JustBelowTheLimitIsNotRotated)
{
    VseRoot root;
    // The size that counts is the one before the block is added. The file starts at 524287 bytes,
    // grows past the limit with this message, and still no olg file appears.
    root.write("log/log.norot", std::string(524287, 'x'));
    auto r = in_child([] {
        log_set_progname("norot", 0x01);
        log_mesg(__FILE__, __LINE__, "k", 0, "appended");
        return 0;
    });
    ASSERT_EQ(r.status, 0);
    EXPECT_FALSE(root.exists("log/olg.norot"));
    EXPECT_GT(root.read("log/log.norot").size(), 524287u);
}

// Every block of `text` is whole: from its START to its END the lines carry
// one process's id and that process's own message.
static int count_whole_blocks(const std::string &text, bool *broken)
{
    // The scan keeps two things: whether a block is open, and the id from that block's Pid line.
    // `broken` is only ever set to true here, so the caller starts it at false and may pass the
    // same flag through several calls.
    int blocks = 0;
    std::string pid;
    bool inside = false;
    std::regex pid_re(R"(.*: Pid (\d+) .*)"), msg_re(R"(.*: Log_mesg: child (\d+) message \d+)");
    for (const std::string &line : split_lines(text)) {
        std::smatch m;
        if (line.find("S T A R T of") != std::string::npos) {
            // A START while a block is open means that another process's lines got in before the
            // END.
            if (inside) *broken = true;
            inside = true;
            // The id is forgotten at each START, so a message that comes before its own Pid line
            // cannot match the id of the previous block.
            pid.clear();
        } else if (line.find("E N D of") != std::string::npos) {
            if (!inside) *broken = true;
            inside = false;
            ++blocks;
        } else if (std::regex_match(line, m, pid_re)) {
            pid = m[1];
        } else if (std::regex_match(line, m, msg_re)) {
            // Each child logs its own getpid() in the message, which must equal the id in the Pid
            // line of the surrounding block.
            if (m[1] != pid) *broken = true;
        }
    }
    // Text that stops before an END holds an unfinished block, which is not counted and also sets
    // the flag.
    if (inside) *broken = true;
    return blocks;
}

// Forks the children, which all log under one program name and so compete for one log file, then
// waits for each of them. When it returns, every block has been written and the file can be read.
static void log_from_children(int children, int messages, const char *program)
{
    std::vector<pid_t> pids;
    for (int c = 0; c < children; ++c) {
        pid_t pid = fork();
        if (pid == 0) {
            log_set_progname(program, 0x01);
            for (int i = 0; i < messages; ++i)
                log_mesg(__FILE__, __LINE__, "k", 0, "child %d message %d", (int)getpid(), i);
            // _exit ends the child here without running the exit handlers it inherited, and keeps
            // it from going on into the parent's part of the test.
            _exit(0);
        }
        pids.push_back(pid);
    }
    for (pid_t pid : pids) {
        int status;
        waitpid(pid, &status, 0);
    }
}

TEST(LogFile, BlocksOfSeveralProcessesDoNotInterleave)
{
    VseRoot root;
    log_from_children(4, 150, "shared");
    bool broken = false;
    // 4 children with 150 messages each make 600 blocks.
    EXPECT_EQ(count_whole_blocks(root.read("log/log.shared"), &broken), 600);
    EXPECT_FALSE(broken);
}

TEST(LogFile, OnlyOneProcessRotatesAndNoBlockIsLost)
{
    VseRoot root;
    // The filler and its newline take 524001 bytes, 287 short of the limit, so the file becomes
    // due for rotation while the children are writing. The newline keeps the first block's lines
    // apart from the filler.
    root.write("log/log.many", std::string(524000, 'x') + "\n");
    log_from_children(4, 100, "many");
    bool broken = false;
    std::string old = root.read("log/olg.many");
    std::string now = root.read("log/log.many");
    // The filler must still open the olg file. A second rotation would have replaced that file
    // with a later generation and lost both the filler and the blocks behind it.
    ASSERT_EQ(old.rfind(std::string(524000, 'x'), 0), 0u);
    // The count starts behind the 524000 filler bytes and their newline. Blocks may lie on either
    // side of the rotation, so both files are counted, and together they must give 4 * 100.
    int blocks = count_whole_blocks(old.substr(524001), &broken) + count_whole_blocks(now, &broken);
    EXPECT_EQ(blocks, 400);
    EXPECT_FALSE(broken);
    EXPECT_LT(now.size(), 524288u);
}

TEST(LogFile, WaitsForAnotherProcessesLock)
{
    VseRoot root;
    std::string path = root.write("log/log.locked", "");
    int fd = open(path.c_str(), O_RDWR);
    ASSERT_GE(fd, 0);
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    // A record lock belongs to a process and is not inherited through fork, so the holder has to
    // take it itself after the fork. The descriptor opened above is shared by both.
    pid_t holder = fork();
    if (holder == 0) {
        // Another process holds the lock for about two seconds.
        struct flock fl = {};
        // The start and length stay zero from the initialiser, which with SEEK_SET covers the
        // whole file, however far it grows.
        fl.l_type = F_WRLCK;
        fl.l_whence = SEEK_SET;
        fcntl(fd, F_SETLKW, &fl);
        if (write(ready[1], "x", 1) != 1) _exit(1);
        sleep(2);
        if (write(fd, "HOLDER\n", 7) != 7) _exit(1);
        _exit(0);
    }
    char c;
    // The byte comes only once the lock is held, so the logging child cannot start before the
    // holder has it.
    ASSERT_EQ(read(ready[0], &c, 1), 1);
    auto r = in_child([] {
        log_set_progname("locked", 0x01);
        log_mesg(__FILE__, __LINE__, "k", 0, "after the holder");
        return 0;
    });
    int status;
    waitpid(holder, &status, 0);
    close(fd);
    ASSERT_EQ(r.status, 0);
    std::string log = root.read("log/log.locked");
    size_t holder_at = log.find("HOLDER"), block_at = log.find("S T A R T");
    ASSERT_NE(holder_at, std::string::npos);
    ASSERT_NE(block_at, std::string::npos);
    EXPECT_LT(holder_at, block_at) << log;
}

// A message's destination bits can only narrow the default set, never widen it; with no such bits
// the message takes the whole set. With default 0x01 a message asking for 0x02 therefore goes
// nowhere, and with default 0x03 the same request reaches stderr but not the file.
TEST(LogDestinations, MessageNeverLeavesTheDefaultSet)
{
    VseRoot root;
    auto r = in_child([] {
        log_set_progname("dest", 0x01);
        log_mesg(__FILE__, __LINE__, "k", 0x02, "not on stderr");
        log_set_dest(0x03);
        log_mesg(__FILE__, __LINE__, "k", 0x02, "only on stderr");
        errno = ENOENT;
        // 0x22 is stderr (0x02) plus 0x20, which adds the number and text of errno. The next call
        // has the same flags but errno 0, and its line must end after the message.
        log_mesg(__FILE__, __LINE__, "k", 0x22, "with error");
        errno = 0;
        log_mesg(__FILE__, __LINE__, "k", 0x22, "no error");
        // 0x05 is the file (0x01) and stdout (0x04). The message already ends in a newline, and
        // the output must not gain a second one.
        log_set_dest(0x05);
        log_mesg(__FILE__, __LINE__, "k", 0, "default set\n");
        return 0;
    });
    ASSERT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "dest: only on stderr\n"
                     "dest: with error - error 2 (No such file or directory)\n"
                     "dest: no error\n");
    EXPECT_EQ(r.out, "dest: default set\n");
    std::string log = root.read("log/log.dest");
    EXPECT_EQ(log.find("not on stderr"), std::string::npos);
    EXPECT_EQ(log.find("only on stderr"), std::string::npos);
    EXPECT_NE(log.find("Log_mesg: default set"), std::string::npos);
}

TEST(LogDestinations, BeforeStartUpTheProgramIsUnknownAndNothingIsWritten)
{
    // log_set_progname is left out on purpose. The first message asks for stderr while the default
    // set is still empty and is dropped; after log_set_dest the next one appears, under the name
    // UNKNOWN.
    auto r = in_child([] {
        log_mesg(__FILE__, __LINE__, "k", 0x02, "dropped");
        log_set_dest(0x02);
        log_mesg(__FILE__, __LINE__, "k", 0, "shown");
        return 0;
    });
    EXPECT_EQ(r.err, "UNKNOWN: shown\n");
}

// Filled inside the child process, so the parent's copy stays empty. A test that wants the
// contents must print them from the child and compare its output.
static std::vector<std::string> hook_texts;
static void test_hook(const char *text)
{
    hook_texts.push_back(text);
    // Logging from inside the hook would call the hook again without end if nested calls were not
    // dropped. The text must appear neither in `hook_texts` nor on stderr.
    log_mesg(__FILE__, __LINE__, "k", 0x02, "nested call is dropped");
}

TEST(LogHook, ReceivesTextAndNestedCallsAreDropped)
{
    VseRoot root;
    auto r = in_child([] {
        log_set_progname("hook", 0x02);
        log_set_log_hook(test_hook);
        log_mesg(__FILE__, __LINE__, "k", 0, "to the hook %d", 7);
        // A null pointer removes the hook: the next message still reaches stderr, but the count
        // printed below stays at 1.
        log_set_log_hook(nullptr);
        log_mesg(__FILE__, __LINE__, "k", 0, "not to the hook");
        std::printf("%zu:%s\n", hook_texts.size(), hook_texts.empty() ? "" : hook_texts[0].c_str());
        return 0;
    });
    ASSERT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "1:to the hook 7\n");
    EXPECT_EQ(r.err, "hook: to the hook 7\nhook: not to the hook\n");
}

// A four-byte character whose bytes include '%' is text, not a conversion:
// it reaches every destination as it stands, and the arguments still match.
TEST(LogHook, FourByteCharacterWithPercentByteIsNotAConversion)
{
    VseRoot root;
    auto r = in_child([] {
        log_set_progname("hook", 0x02);
        log_set_log_hook(test_hook);
        // Built at run time: the compiler would take the hidden '%' for a conversion.
        const std::string format = std::string("a\x9b\x25") + "dq b=%d";
        // If the hidden '%' and the 'd' after it were read as a conversion, it would take the 5
        // and leave none for the real %d. The text must end in "b=5".
        log_mesg(__FILE__, __LINE__, "k", 0, format.c_str(), 5);
        log_set_log_hook(nullptr);
        std::printf("%s\n", hook_texts.empty() ? "" : hook_texts[0].c_str());
        return 0;
    });
    ASSERT_EQ(r.status, 0);
    // The literal is split because a hex escape takes in every hex digit that follows, and the 'd'
    // would otherwise become part of \x25.
    EXPECT_EQ(r.out, "a\x9b\x25" "dq b=5\n");
}

TEST(LogSwitch, DisableAndForcedOn)
{
    VseRoot root;
    auto r = in_child([] {
        log_set_progname("sw", 0x02);
        al_disable_log_mesg();
        log_mesg(__FILE__, __LINE__, "k", 0, "suppressed");
        al_enable_log_mesg();
        log_mesg(__FILE__, __LINE__, "k", 0, "on again");
        // With no_log_mesg at -1, al_disable_log_mesg has no effect, so the message after it must
        // still come out.
        no_log_mesg = -1;
        al_disable_log_mesg();
        log_mesg(__FILE__, __LINE__, "k", 0, "forced on");
        return 0;
    });
    EXPECT_EQ(r.err, "sw: on again\nsw: forced on\n");
}

TEST(LogErrno, PreservedAcrossEveryCall)
{
    VseRoot root;
    auto r = in_child([] {
        log_set_progname("errno", 0x03);
        // Every step must leave this value in place, although writing to the file and to stderr
        // involves system calls that may set errno. The exit codes 1, 2 and 3 tell which step
        // changed it: the single message, the block built in pieces, or errorstr.
        errno = 1234;
        log_mesg(__FILE__, __LINE__, "k", 0x20, "x");
        if (errno != 1234) return 1;
        log_start_mesg(__FILE__, __LINE__, "k", 0);
        log_printf("a");
        log_stop_mesg();
        if (errno != 1234) return 2;
        (void)errorstr();
        return errno == 1234 ? 0 : 3;
    });
    EXPECT_EQ(r.status, 0);
}

TEST(LogBlock, StartPrintfStop)
{
    VseRoot root;
    auto r = in_child([] {
        log_set_progname("blk", 0x03);
        // The pieces between start and stop form one block. Unlike log_mesg, this way puts no
        // program name before the text on stderr and no newline after it, and the file lines carry
        // no "Log_mesg: ".
        log_start_mesg("f.cpp", 9, "blockkw", 0x100);
        log_printf("part %d", 1);
        log_printf(" and\nnext line");
        log_stop_mesg();
        return 0;
    });
    ASSERT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "part 1 and\nnext line");
    std::vector<std::string> lines = split_lines(root.read("log/log.blk"));
    // An empty line, START, the call site, three lines of process facts, two lines of text and END
    // make nine. The second piece begins in the middle of a line, so " and" must join "part 1" in
    // lines[6].
    ASSERT_EQ(lines.size(), 9u);
    std::string h = header_re('I', os_user());
    EXPECT_TRUE(std::regex_match(lines[1], std::regex(h + R"(\*+ S T A R T of Information message \*+)")));
    EXPECT_TRUE(std::regex_match(lines[2], std::regex(h + "Log message called from f.cpp: #9 keyword: blockkw")));
    EXPECT_TRUE(std::regex_match(lines[6], std::regex(h + "part 1 and"))) << lines[6];
    EXPECT_TRUE(std::regex_match(lines[7], std::regex(h + "next line"))) << lines[7];
    EXPECT_TRUE(std::regex_match(lines[8], std::regex(h + R"(\*+ E N D of Information message \*+)")));
}

TEST(LogErrorHook, GetsEveryFactAsItsOwnArgument)
{
    VseRoot root;
    std::string out = root.path("hook.out");
    // The quoted "$@" prints each argument on a line of its own without splitting it at spaces, so
    // the number of lines in hook.out is the number of arguments.
    std::string script = root.write("hook.sh", "#!/bin/sh\nprintf '%s\\n' \"$@\" > " + out + "\n");
    chmod(script.c_str(), 0755);
    auto r = in_child([&] {
        // The default set is empty, yet the error hook must still run: it does not depend on the
        // destinations.
        log_set_progname("eh", 0);
        log_errorhook = const_cast<char *>(script.c_str());
        errno = 5;
        // The semicolon makes the text a second command if it ever passes through a shell. It has
        // to arrive unchanged as the last argument, and the file it names must not come into
        // being.
        log_mesg("a.cpp", 77, "hookkw", 0, "text; touch %s/pwned", getenv("VSE"));
        return 0;
    });
    ASSERT_EQ(r.status, 0);
    std::vector<std::string> args = split_lines(root.read("hook.out"));
    // The checks below index up to args[10], so the count has to hold first.
    ASSERT_EQ(args.size(), 11u) << root.read("hook.out");
    EXPECT_EQ(args[0], "eh");
    EXPECT_EQ(args[1], "a.cpp");
    EXPECT_EQ(args[2], "77");
    EXPECT_EQ(args[3], "hookkw");
    EXPECT_EQ(args[4], os_user());
    EXPECT_EQ(args[5], std::to_string(getuid()));
    EXPECT_EQ(args[8], "5");
    EXPECT_EQ(args[9], "0");
    EXPECT_EQ(args[10], "text; touch " + root.root() + "/pwned");
    EXPECT_FALSE(root.exists("pwned"));
}

TEST(LogMail, CrashMailGoesToTheCommand)
{
    VseRoot root;
    std::string mail = root.path("mail.out");
    auto r = in_child([&] {
        log_set_progname("mailer", 0);
        // The mail arrives on the command's standard input, and the redirection shows that the
        // command is run by a shell. `cmd` must outlive the call, since log_mailcmd only points
        // into it.
        std::string cmd = "cat > " + mail;
        log_mailcmd = const_cast<char *>(cmd.c_str());
        // The mail names the current directory, so the child moves to the installation root, which
        // the parent can put into the expected text.
        if (chdir(getenv("VSE")) != 0) return 2;
        return log_send_mail("some text") == 0 ? 0 : 1;
    });
    ASSERT_EQ(r.status, 0);
    EXPECT_EQ(root.read("mail.out"),
              "Subject: mailer crashed.\nCurrent directory is " + root.root() + "\n\nsome text\n");
    // log_mailcmd was set only in the first child, so this new one starts without a command, and
    // log_send_mail must return -1.
    auto none = in_child([] {
        log_set_progname("mailer", 0);
        return log_send_mail("x") == -1 ? 0 : 1;
    });
    EXPECT_EQ(none.status, 0);
}

TEST(LogStart, MissingInstallationRootIsNoCrash)
{
    // No log file can be opened under a root that does not exist. Start-up must still finish, and
    // stderr must still receive the message.
    auto r = in_child([] {
        setenv("VSE", "/nonexistent/vse-root", 1);
        log_set_progname("noroot", 0x03);
        log_mesg(__FILE__, __LINE__, "k", 0, "still reported");
        return 0;
    });
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "noroot: still reported\n");
}

TEST(LogStart, UnknownOperatingSystemUserEndsTheProgram)
{
    if (geteuid() != 0) GTEST_SKIP() << "needs root to take a user id without a password entry";
    VseRoot root;
    auto r = in_child([] {
        uid_t nobody_known = 54321;
        while (getpwuid(nobody_known)) ++nobody_known;
        // The status 9 marks a failed setup, apart from the expected 1. log_set_progname has to
        // end the process itself, so the return of 0 below would mean that it carried on.
        if (setuid(nobody_known) != 0) return 9;
        log_set_progname("nouser", 0x02);
        return 0;
    });
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "nouser: Getting OS user failed\nnouser: Could not find Vorn user name; exiting.\n");
}

// The user name: USER and PROCBOOT_USER count only when they name the
// process's real user.
TEST(LogStart, UserNameFromTrustedSourcesOnly)
{
    // The cases need a second existing account that differs from the one running the test:
    // "daemon" for root, "root" for anyone else.
    struct passwd *other = getpwnam(getuid() == 0 ? "daemon" : "root");
    ASSERT_NE(other, nullptr);
    std::string me = os_user(), someone = other->pw_name;
    struct Case { const char *user; const char *procboot; std::string want; int mapped; };
    // The name must come out as the real user in every case. `mapped` is 1 only where USER itself
    // names that user; PROCBOOT_USER naming the real user beside a foreign USER still leaves it 0.
    const Case cases[] = {
        {nullptr, nullptr, me, 0},
        {me.c_str(), nullptr, me, 1},
        {someone.c_str(), nullptr, me, 0},
        {"no-such-user-here", nullptr, me, 0},
        {nullptr, someone.c_str(), me, 0},
        {someone.c_str(), me.c_str(), me, 0},
    };
    for (const Case &c : cases) {
        VseRoot root;
        auto r = in_child([&] {
            // Both variables are set or removed in each case, so values from the environment of
            // the test run cannot take part.
            if (c.user) setenv("USER", c.user, 1); else unsetenv("USER");
            if (c.procboot) setenv("PROCBOOT_USER", c.procboot, 1); else unsetenv("PROCBOOT_USER");
            log_set_progname("who", 0);
            std::printf("%s %d", user_info.user_name, user_info.mapped);
            return 0;
        });
        EXPECT_EQ(r.out, c.want + " " + std::to_string(c.mapped)) << (c.user ? c.user : "-");
    }
}

TEST(LogStart, UserMapFileNamesTheUser)
{
    VseRoot root;
    // The map file is looked up by the operating system name, with a "c" before it. The value
    // after "vornuser:" becomes the user name, and `mapped` turns 1.
    root.write("lib/user/c/c" + os_user(), "vornuser: mapped1\n");
    auto r = in_child([] {
        // With USER gone, a mapped name can come only from the map file.
        unsetenv("USER");
        log_set_progname("mapped", 0x02);
        std::printf("%s %d", user_info.user_name, user_info.mapped);
        return 0;
    });
    EXPECT_EQ(r.out, "mapped1 1") << r.err;
}

TEST(LogStart, MapFileWithoutNameFallsBackToOsUser)
{
    VseRoot root;
    // The file exists but holds only a comment. The operating system name is then used with
    // `mapped` 0, and stderr must name the file that lacks the entry.
    root.write("lib/user/c/c" + os_user(), "# nothing here\n");
    auto r = in_child([] {
        unsetenv("USER");
        log_set_progname("mapped", 0x02);
        std::printf("%s %d", user_info.user_name, user_info.mapped);
        return 0;
    });
    EXPECT_EQ(r.out, os_user() + " 0");
    EXPECT_NE(r.err.find("vornuser resource not found in resource file '" + root.path("lib/user/c/c" + os_user()) +
                         "'"),
              std::string::npos)
        << r.err;
}

TEST(LogStart, MappedNameTooLongIsRefused)
{
    VseRoot root;
    // This name has nine characters and is refused, ending the program with status 1; the seven of
    // "mapped1" above are accepted.
    root.write("lib/user/c/c" + os_user(), "vornuser: ninechars\n");
    auto r = in_child([] {
        unsetenv("USER");
        log_set_progname("longname", 0x02);
        return 0;
    });
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("Current user 'ninechars' is not a valid Vorn user: name too long"), std::string::npos);
}

TEST(LogTexts, DatabaseErrorTexts)
{
    struct Case { int number; const char *want; };
    // Numbers above 1000 are shown less 1000, so 1042 gives "database error 42". 1000 itself is
    // outside that range and, like 999, falls back to the plain "vdb_errno" form. Zero gives an
    // empty text, not a null pointer.
    const Case cases[] = {
        {0, ""}, {1042, "database error 42"}, {600, "E_VDB_REFERENCE_START"}, {850, "E_VDB_FATAL_START"},
        {999, "vdb_errno 999"}, {111, "No record found"}, {217, "Role file corrupt"},
        {1000, "vdb_errno 1000"}, {899, "E_VDB_FATAL_END"},
    };
    for (const Case &c : cases) EXPECT_STREQ(vdberrorstr(c.number), c.want) << c.number;
}

TEST(LogTexts, SystemErrorTexts)
{
    errno = ENOENT;
    EXPECT_STREQ(errorstr(), "No such file or directory");
    // A number the system has no text for must come back as "Error" and the number, and the lookup
    // must leave errno as it was.
    errno = 98765;
    EXPECT_STREQ(errorstr(), "Error 98765");
    EXPECT_EQ(errno, 98765);
}

TEST(LogTrace, RedirectedStderrComesBack)
{
    VseRoot root;
    std::string trace = root.path("trace.txt");
    auto r = in_child([&] {
        if (redirect_stderr_for_trace(trace.c_str(), nullptr) != 0) return 1;
        al_printerr("into the trace %d\n", 1);
        // A null path ends the trace and brings the earlier stderr back, so the line after it must
        // be missing from the trace file.
        redirect_stderr_for_trace(nullptr, nullptr);
        al_printerr("back on stderr\n");
        // A failed redirection returns the errno value itself, here ENOENT because the directory
        // does not exist.
        return redirect_stderr_for_trace("/nonexistent/dir/x", "w") == ENOENT ? 0 : 2;
    });
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(root.read("trace.txt"), "into the trace 1\n");
    EXPECT_EQ(r.err, "back on stderr\n");
}

TEST(LogStart, LoadsTheDefaultMessageTexts)
{
    VseRoot root;
    auto r = in_child([] {
        log_set_progname("texts", 0);
        // The texts contain conversions of their own, so they are printed through %s and must come
        // out with %d and %s untouched.
        std::printf("%s|%s", AL_MAXRES, AL_DISCARD);
        return 0;
    });
    EXPECT_EQ(r.out, "Can't add more resources. Limit is %d arrays\n|%s sequences: \"%s\" discarded\n");
}

TEST(LogFile, SwitchingLoggingOffInsideABlockReleasesTheLock)
{
    VseRoot root;
    // `ready` tells the parent that the child has passed log_stop_mesg. `done` keeps the child
    // alive while the parent looks, because the end of a process releases its record locks and
    // would hide one that was left behind.
    int ready[2], done[2];
    ASSERT_EQ(pipe(ready), 0);
    ASSERT_EQ(pipe(done), 0);
    pid_t child = fork();
    if (child == 0) {
        log_set_progname("offblock", 0x01);
        log_start_mesg(__FILE__, __LINE__, "k", 0);
        // Logging goes off between start and stop, so log_stop_mesg runs with logging disabled and
        // must still give up the lock.
        al_disable_log_mesg();
        log_stop_mesg();
        char c = 'x';
        if (write(ready[1], &c, 1) != 1 || read(done[0], &c, 1) != 1) _exit(1);
        _exit(0);
    }
    char c;
    ASSERT_EQ(read(ready[0], &c, 1), 1);
    int fd = open(root.path("log/log.offblock").c_str(), O_RDWR);
    ASSERT_GE(fd, 0);
    struct flock fl = {};
    fl.l_type = F_WRLCK;
    fl.l_whence = SEEK_SET;
    // F_GETLK takes no lock: it describes one that would stand in the way, or sets the type to
    // F_UNLCK if there is none. It does not report the caller's own locks, so the parent has to
    // ask about the child's.
    ASSERT_EQ(fcntl(fd, F_GETLK, &fl), 0);
    EXPECT_EQ(fl.l_type, F_UNLCK);
    close(fd);
    ASSERT_EQ(write(done[1], "x", 1), 1);
    int status;
    waitpid(child, &status, 0);
}

TEST(LogFile, LogDirectoryFromVseLog)
{
    VseRoot root;
    std::string dir = root.path("elsewhere");
    mkdir(dir.c_str(), 0755);
    // The first pass points VSE_LOG at the other directory and the second sets it to an empty
    // string, which must lead back to the log folder under the root.
    for (const char *value : {"set", ""}) {
        auto r = in_child([&] {
            setenv("VSE_LOG", *value ? dir.c_str() : "", 1);
            log_set_progname("where", 0x01);
            log_mesg(__FILE__, __LINE__, "k", 0, "here");
            return 0;
        });
        ASSERT_EQ(r.status, 0);
    }
    EXPECT_NE(root.read("elsewhere/log.where").find("Log_mesg: here"), std::string::npos);
    EXPECT_NE(root.read("log/log.where").find("Log_mesg: here"), std::string::npos);   // empty VSE_LOG
}
