// Host layer: directory handles and tree walks, copy and move (also onto the
// same file and across file systems), links, access checks for another user,
// the remembered working directory, clocks and redirection.
#include "lib/hal/hal.h"

#include "lib/al_1/tests/fork_child.h"
#include "tests/support/run_program.h"
#include "tests/support/vse_root.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <grp.h>
#include <map>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

// Drives the host layer through its public functions against a real file tree and compares return
// values, errno and what is left on disk. The fixture gives a test its own root, p() turns a
// relative name into a path below it, and read_all_entries drains a handle into a map, because the
// order of a directory listing is not fixed. Work that would change the whole process (user,
// working directory, standard streams) or might exhaust memory runs in a forked child that reports
// through its exit status. The table of handles is shared by all tests in the process, so a test
// has to close what it opens.
struct Seen {
    uint32_t type;
    int access;
    int64_t size;
};

// Every entry of a handle by name; the handle is closed.
std::map<std::string, Seen> read_all_entries(int handle, int mask = 0)
{
    std::map<std::string, Seen> seen;
    // HAL_readdir also gives null for a negative handle, so the result of a failed open may be
    // passed straight in and yields an empty map.
    while (HalDirEntry *e = HAL_readdir(handle, mask))
        seen[e->name] = {e->type, e->access, e->size};
    // Closing may free the nodes that hold the entries and their names; the map already has its
    // own copies by then.
    HAL_closedir(handle);
    return seen;
}

class Hal : public ::testing::Test {
protected:
    std::string p(const std::string &rel) const { return root.path(rel); }
    // The test framework builds a new fixture object for each test, so files made below this root
    // do not carry over to the next one.
    vse_test::VseRoot root;
};

// The filter works at open time: HAL_opendir drops the fifo while it reads the directory, so the
// later read with mask 0 cannot bring it back.
TEST_F(Hal, OpendirGivesFilesAndDirectoriesOnly)
{
    root.write("tmp/d/file", "12345");
    mkdir(p("tmp/d/sub").c_str(), 0755);
    mkfifo(p("tmp/d/fifo").c_str(), 0644);
    int h = HAL_opendir(p("tmp/d").c_str(), nullptr);
    ASSERT_GE(h, 0);
    auto seen = read_all_entries(h);
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen["file"].type, static_cast<uint32_t>(HAL_FILE));
    EXPECT_EQ(seen["file"].size, 5);
    EXPECT_EQ(seen["file"].access & (HAL_READ | HAL_WRITE), HAL_READ | HAL_WRITE);
    EXPECT_EQ(seen["sub"].type, static_cast<uint32_t>(HAL_DIR));
    // A size is filled in for regular files only; directories, links and others report 0.
    EXPECT_EQ(seen["sub"].size, 0);
    // Any type with mask 0; the fifo is "other".
    h = HAL_opendirExt(p("tmp/d").c_str(), nullptr, 0);
    seen = read_all_entries(h);
    EXPECT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen["fifo"].type, static_cast<uint32_t>(HAL_OTHER));
    // A path that cannot be opened is told by the return value itself, unlike a full table, which
    // gives -1 and sets errno.
    EXPECT_EQ(HAL_opendir(p("tmp/none").c_str(), nullptr), -ENOENT);
}

// Without HAL_LINK in the mask the layer calls stat, which follows the link and reports the
// target's type. With it the layer calls lstat and sees the link itself.
TEST_F(Hal, SymbolicLinkReadsAsDirectoryUnlessLinksAreAsked)
{
    mkdir(p("tmp/d").c_str(), 0755);
    mkdir(p("tmp/target").c_str(), 0755);
    ASSERT_EQ(HAL_symlink(p("tmp/target").c_str(), p("tmp/d/link").c_str()), 0);
    auto seen = read_all_entries(HAL_opendir(p("tmp/d").c_str(), nullptr));
    EXPECT_EQ(seen["link"].type, static_cast<uint32_t>(HAL_DIR));
    // HAL_LINK has two effects here: it selects lstat and it lets the link type through the
    // filter. The default bits keep files and directories in the list.
    seen = read_all_entries(HAL_opendirExt(p("tmp/d").c_str(), nullptr, HAL_LINK | HAL_DEFAULT_MASK));
    EXPECT_EQ(seen["link"].type, static_cast<uint32_t>(HAL_LINK));
    EXPECT_EQ(seen["link"].size, 0);
    char buf[256];
    std::string target = p("tmp/target");
    EXPECT_EQ(HAL_readlink(p("tmp/d/link").c_str(), buf, sizeof buf), static_cast<int>(target.size()));
    EXPECT_EQ(target, buf);
    // A text that fills the buffer is refused rather than cut.
    EXPECT_EQ(HAL_readlink(p("tmp/d/link").c_str(), buf, target.size() + 1), -1);
}

// The file in the directory matters: a slot counts as taken only while its list has an entry, so
// opening an empty directory 64 times would never fill the table.
TEST_F(Hal, HandlesRunOutAtSixtyFour)
{
    root.write("tmp/d/f", "x");
    std::vector<int> handles;
    for (int i = 0; i < HAL_MAXDIRS; i++) {
        int h = HAL_opendir(p("tmp/d").c_str(), nullptr);
        // The lowest free slot is handed out first, so the handles run 0 to 63 in order, provided
        // that no earlier test left one open.
        ASSERT_EQ(h, i);
        handles.push_back(h);
    }
    errno = 0;
    EXPECT_EQ(HAL_opendir(p("tmp/d").c_str(), nullptr), -1);
    EXPECT_EQ(errno, EMFILE);
    for (int h : handles)
        EXPECT_EQ(HAL_closedir(h), 0);
    // An empty directory leaves its slot free.
    mkdir(p("tmp/empty").c_str(), 0755);
    // This returns slot 0 as a valid-looking handle, but nothing was appended to it. Reading
    // therefore ends at once and rewinding reports -ESRCH, as for a handle that was never opened.
    int h = HAL_opendir(p("tmp/empty").c_str(), nullptr);
    ASSERT_GE(h, 0);
    EXPECT_EQ(HAL_readdir(h, 0), nullptr);
    EXPECT_EQ(HAL_rewinddir(h), -ESRCH);
    // 64 is the first number past the table. Only the range is checked on closing, so closing a
    // free slot within it returns 0.
    EXPECT_EQ(HAL_closedir(64), -ESRCH);
    EXPECT_EQ(HAL_readdir(70, 0), nullptr);
    errno = 0;
    // The mask is checked before the handle: 15 is above the limit of 14 and gives EINVAL although
    // slot 0 is free at this point.
    EXPECT_EQ(HAL_readdir(0, 15), nullptr);
    EXPECT_EQ(errno, EINVAL);
}

TEST_F(Hal, RewindAndRootList)
{
    root.write("tmp/d/a", "");
    root.write("tmp/d/b", "");
    int h = HAL_opendir(p("tmp/d").c_str(), nullptr);
    int n = 0;
    while (HAL_readdir(h, 0))
        n++;
    EXPECT_EQ(n, 2);
    EXPECT_EQ(HAL_rewinddir(h), 0);
    // Which of the two files comes first is up to the file system, so the test asks only for some
    // entry.
    EXPECT_NE(HAL_readdir(h, HAL_FILE), nullptr);
    EXPECT_EQ(HAL_readdir(h, HAL_DIR), nullptr);  // skips the remaining file
    HAL_closedir(h);
    // The literal stands for two backslashes and a dot. The layer compares the path with this text
    // before it tries to open a directory, and answers with the single entry "/".
    auto seen = read_all_entries(HAL_opendir("\\\\.", nullptr));
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen["/"].type, static_cast<uint32_t>(HAL_DIR));
}

// Passing a function instead of null marks the slot as not owning its nodes, so HAL_closedir
// forgets the list without freeing it.
static void *test_alloc(size_t size)
{
    return std::malloc(size);  // the test owns these nodes (leaked on purpose: tiny)
}

TEST_F(Hal, TreeIsDepthFirstWithEachDirectoryBeforeItsContents)
{
    root.write("tmp/a/b/c/deep", "");
    root.write("tmp/a/top", "1");
    std::string a = p("tmp/a");
    auto list = [&](int depth, HalAllocFn alloc) {
        std::vector<std::string> names;
        int h = HAL_opentree(a.c_str(), alloc, depth);
        while (HalDirEntry *e = HAL_readdir(h, 0))
            names.push_back(e->name);
        HAL_closedir(h);
        return names;
    };
    // With depth 1 the walk stays on level 1: "b" is listed, but its contents are not, since
    // descending needs a level below the depth.
    std::vector<std::string> one = list(1, nullptr);
    std::sort(one.begin(), one.end());
    EXPECT_EQ(one, (std::vector<std::string>{a + "/b", a + "/top"}));
    // Depth 0 stands for the maximum. The four names are b, b/c, b/c/deep and top; the run also
    // covers nodes from a caller's allocator.
    std::vector<std::string> all = list(0, test_alloc);
    ASSERT_EQ(all.size(), 4u);
    auto at = [&](const std::string &n) { return std::find(all.begin(), all.end(), n) - all.begin(); };
    EXPECT_LT(at(a + "/b"), at(a + "/b/c"));
    // "b/c" holds a single entry, so that entry must follow it directly. Where "top" stands
    // depends on the file system and is not checked.
    EXPECT_EQ(at(a + "/b/c") + 1, at(a + "/b/c/deep"));
    errno = 0;
    EXPECT_EQ(HAL_opentree(a.c_str(), nullptr, 257), -1);
    EXPECT_EQ(errno, EINVAL);
    // A trailing slash is not doubled.
    int h = HAL_opentree((a + "/").c_str(), nullptr, 1);
    // The file mask skips "b" if it comes first. The entry belongs to the handle, so its name is
    // compared before the close.
    HalDirEntry *e = HAL_readdir(h, HAL_FILE);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(std::string(e->name), a + "/top");
    HAL_closedir(h);
}

// Links back to the tree's own folders at several depths (to the root, to
// a parent, to the folder itself, and a two-link cycle between siblings):
// the listing holds each link once where it stands and never descends into
// a folder already on the path. The reference is a walk of Python's that
// keeps the device and inode of every folder on its path.
TEST_F(Hal, TreeWithLinkLoopsListsEveryLinkButDescendsNoFolderOfItsPath)
{
    root.write("tmp/loop/f0", "");
    root.write("tmp/loop/a/f1", "");
    root.write("tmp/loop/a/b/f2", "");
    root.write("tmp/loop/a/b/c/f3", "");
    root.write("tmp/loop/x/f4", "");
    std::string t = p("tmp/loop");
    // Targets are relative to the folder that holds the link: from a/b/c, "../../.." leads to the
    // top of the tree. Through x/y and then tox the walk comes back to x, which is listed there
    // but not entered again.
    for (auto [link, target] : std::vector<std::pair<const char *, const char *>>{
             {"/top", "."}, {"/a/up", ".."}, {"/a/b/self", "."}, {"/a/b/c/root", "../../.."},
             {"/a/b/c/toa", "../.."}, {"/x/y", "../a/b"}, {"/a/b/tox", "../../x"}})
        ASSERT_EQ(symlink(target, (t + link).c_str()), 0) << link;
    // os.stat follows links, as the layer does with its default mask. The path list is extended by
    // making a new one for each call, which matches the push and pop in the layer: a folder is
    // barred only below itself, not in a sibling branch.
    const char *reference = R"(
import os, sys
def walk(d, level, depth, path, out):
    for n in os.listdir(d):
        full = d + "/" + n
        try:
            st = os.stat(full)
        except OSError:
            continue
        out.append(full)
        if os.path.isdir(full) and level < depth and (st.st_dev, st.st_ino) not in path:
            walk(full, level + 1, depth, path + [(st.st_dev, st.st_ino)], out)
out = []
st = os.stat(sys.argv[1])
walk(sys.argv[1], 1, int(sys.argv[2]), [(st.st_dev, st.st_ino)], out)
print("\n".join(sorted(out)))
)";
    // The tree has five distinct folders, so a path without repeats is at most five levels long.
    // Depths 0 and 16 are thus ended by the path rule, while depth 3 cuts the walk before the
    // contents of a/b/c.
    for (int depth : {0, 3, 16}) {
        // The listing is made in a child that a watchdog ends when it grows
        // past 512 MB: a walk that followed the loops would take the machine.
        char list_name[] = "/tmp/hal-tree-XXXXXX";
        int list_fd = mkstemp(list_name);
        ASSERT_GE(list_fd, 0);
        // The name goes at once, but the open descriptor keeps the file usable for both processes,
        // and nothing is left behind if the child is killed.
        unlink(list_name);
        pid_t child = fork();
        if (child == 0) {
            int h = HAL_opentree(t.c_str(), nullptr, depth);
            std::vector<std::string> names;
            while (HalDirEntry *e = h >= 0 ? HAL_readdir(h, 0) : nullptr)
                names.push_back(e->name);
            // The reference sorts as well; with these plain ASCII names both sides order them the
            // same way.
            std::sort(names.begin(), names.end());
            std::string text;
            for (const std::string &n : names)
                text += n + "\n";
            // _exit skips destructors and exit handlers, so the child's copies of the fixture and
            // the test framework do no clean-up of their own. A failed open or a short write ends
            // in status 1.
            _exit(h >= 0 && ::write(list_fd, text.data(), text.size()) == ssize_t(text.size()) ? 0 : 1);
        }
        int status = 0;
        bool killed = false;
        // WNOHANG gives 0 while the child still runs, so the loop looks at it about every 10 ms.
        // After a kill it goes on until the child has been collected.
        while (waitpid(child, &status, WNOHANG) == 0) {
            long pages = 0, resident = 0;
            FILE *statm = std::fopen(("/proc/" + std::to_string(child) + "/statm").c_str(), "r");
            // The second number in statm is the resident size in pages. With 4096-byte pages the
            // limit of 512 MB is passed after 131072 of them.
            if (statm && std::fscanf(statm, "%ld %ld", &pages, &resident) == 2 &&
                resident * sysconf(_SC_PAGESIZE) > (512L << 20)) {
                kill(child, SIGKILL);
                killed = true;
            }
            if (statm)
                std::fclose(statm);
            usleep(10000);
        }
        ASSERT_FALSE(killed) << "depth " << depth << ": the walk grew past 512 MB";
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "depth " << depth;
        std::string ours;
        // Parent and child share one file offset, which stands at the end after the child's write;
        // without the seek the read would find nothing.
        lseek(list_fd, 0, SEEK_SET);
        char buffer[4096];
        for (ssize_t n; (n = ::read(list_fd, buffer, sizeof buffer)) > 0;)
            ours.append(buffer, size_t(n));
        close(list_fd);
        // The script takes the depth literally, so 0 is replaced by the 256 it means to the layer.
        auto want = vse_test::run_program("/usr/bin/python3", {"-c", reference, t, std::to_string(depth ? depth : 256)});
        ASSERT_EQ(want.status, 0) << want.err;
        EXPECT_EQ(ours, want.out) << "depth " << depth;
    }
}

// --- copy and move ---------------------------------------------------------------------------

TEST_F(Hal, CopyOntoItselfLeavesTheFile)
{
    std::string f = root.write("tmp/f", "keep me");
    ASSERT_EQ(link(f.c_str(), p("tmp/hard").c_str()), 0);
    // Three names for one file: the same text, a detour through "..", and a hard link. Comparing
    // path texts would catch only the first.
    for (const std::string &same : {f, p("tmp/../tmp/f"), p("tmp/hard")}) {
        errno = 0;
        EXPECT_EQ(HAL_cp(f.c_str(), same.c_str()), 0) << same;
        // Copying a file onto itself counts as success, and errno alone tells the caller that
        // nothing was copied.
        EXPECT_EQ(errno, EPERM);
        EXPECT_EQ(root.read("tmp/f"), "keep me") << same;
    }
    // The long text goes over an existing eight-byte file, so the check covers both the
    // replacement of old content and a copy of some length.
    std::string big(10000, 'z');
    root.write("tmp/big", big);
    root.write("tmp/copy", "previous");
    ASSERT_EQ(HAL_cp(p("tmp/big").c_str(), p("tmp/copy").c_str()), 0);
    EXPECT_EQ(root.read("tmp/copy"), big);
    EXPECT_EQ(HAL_cp(p("tmp/none").c_str(), p("tmp/x").c_str()), -1);
    EXPECT_FALSE(root.exists("tmp/x"));
    // A read error removes the half-made target.
    EXPECT_EQ(HAL_cp(p("tmp").c_str(), p("tmp/fromdir").c_str()), -1);
    // On Linux a directory can be opened for reading but not read as a file, which makes it a
    // source that fails only at the read.
    EXPECT_FALSE(root.exists("tmp/fromdir"));
}

TEST_F(Hal, MoveReplacesTheTargetOnlyWithTheWholeFile)
{
    std::string src = root.write("tmp/src", "new");
    std::string dst = root.write("tmp/dst", "old");
    ASSERT_EQ(HAL_mv(src.c_str(), dst.c_str()), 0);
    EXPECT_EQ(root.read("tmp/dst"), "new");
    EXPECT_FALSE(root.exists("tmp/src"));
    // Onto itself, by another name or a hard link: refused, nothing lost.
    ASSERT_EQ(link(dst.c_str(), p("tmp/hard").c_str()), 0);
    // Unlike HAL_cp, which returns 0 here, a move is an error. The system's rename would report
    // success for two names of one file, so the -1 has to come from a check in the layer.
    for (const std::string &same : {dst, p("tmp/./dst"), p("tmp/hard")}) {
        EXPECT_EQ(HAL_mv(dst.c_str(), same.c_str()), -1) << same;
        EXPECT_EQ(root.read("tmp/dst"), "new") << same;
    }
    EXPECT_EQ(HAL_mv(p("tmp/none").c_str(), dst.c_str()), -1);
    EXPECT_EQ(root.read("tmp/dst"), "new");
}

// rename cannot cross file systems, so here the content has to be copied and the source removed
// afterwards.
TEST_F(Hal, MoveAcrossFileSystems)
{
    struct stat a, b;
    // The test means something only when the two places lie on different devices; otherwise a
    // plain rename would do.
    if (stat("/dev/shm", &a) != 0 || stat(root.root().c_str(), &b) != 0 || a.st_dev == b.st_dev)
        GTEST_SKIP() << "no second file system";
    std::string src = "/dev/shm/vse-hal-mv-" + std::to_string(getpid());
    FILE *f = std::fopen(src.c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fputs("across", f);
    std::fclose(f);
    root.write("tmp/dst", "old");
    ASSERT_EQ(HAL_mv(src.c_str(), p("tmp/dst").c_str()), 0);
    EXPECT_EQ(root.read("tmp/dst"), "across");
    EXPECT_NE(access(src.c_str(), F_OK), 0);
    // No temporary is left beside the target.
    int h = HAL_opendir(p("tmp").c_str(), nullptr);
    auto seen = read_all_entries(h);
    // Only "dst" may remain. The default mask shows regular files, so a forgotten temporary would
    // raise the count to 2.
    EXPECT_EQ(seen.size(), 1u);
    unlink(src.c_str());
}

TEST_F(Hal, SmallFileOperations)
{
    std::string f = root.write("tmp/f", "x");
    EXPECT_EQ(HAL_isDirectory(p("tmp").c_str()), 1);
    EXPECT_EQ(HAL_isDirectory(f.c_str()), 0);
    EXPECT_EQ(HAL_isDirectory("/dev/null"), 0);
    // Binding creates a file-system entry of type socket, which open refuses; the expected answer
    // is still a plain 0, not an error.
    int s = socket(AF_UNIX, SOCK_STREAM, 0);
    struct sockaddr_un addr = {};
    addr.sun_family = AF_UNIX;
    std::string sock = p("tmp/sock");
    std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", sock.c_str());
    ASSERT_EQ(bind(s, reinterpret_cast<sockaddr *>(&addr), sizeof addr), 0);
    EXPECT_EQ(HAL_isDirectory(sock.c_str()), 0);
    close(s);
    // The mode carries the file type bits of a regular file, as st_mode would; just the permission
    // part 0640 is to take effect.
    EXPECT_EQ(HAL_chmod(f.c_str(), 0100640), 0);
    struct stat st;
    stat(f.c_str(), &st);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    // A null user and an empty group are both accepted, whereas an unknown user name is an error.
    EXPECT_EQ(HAL_chown(f.c_str(), nullptr, ""), 0);
    EXPECT_EQ(HAL_chown(f.c_str(), "no-such-user-here", nullptr), -1);
    EXPECT_EQ(HAL_rm(f.c_str()), 0);
    EXPECT_EQ(HAL_rm(f.c_str()), -1);
    mkdir(p("tmp/d").c_str(), 0755);
    EXPECT_EQ(HAL_rmdir(p("tmp/d").c_str()), 0);
    // Marker values go into errno and the output arguments first, so that the failing call can be
    // seen to leave errno, v16 and text as they were.
    errno = 1234;
    uint16_t v16 = 7;
    uint32_t v32 = 9;
    char text[8] = "keep";
    EXPECT_EQ(HAL_diskinfo("/", &v16, text, sizeof text, &v32), -1);
    EXPECT_EQ(errno, 1234);
    EXPECT_EQ(v16, 7);
    EXPECT_STREQ(text, "keep");
    EXPECT_EQ(HAL_os(), 3);
    EXPECT_EQ(HAL_IsOSVersionOK(), 0);
}

// --- access checks ----------------------------------------------------------------------------

TEST_F(Hal, AccessForAnotherUserFollowsOwnerGroupAndOthers)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs to become another user";
    std::string mine = root.write("tmp/mine", "x");
    std::string group = root.write("tmp/group", "x");
    std::string closed = root.write("tmp/closed", "x");
    const uid_t user = 65534;
    const gid_t primary = 65534, extra = 4242;
    // The three files isolate one rule each: "mine" opens through the owner bits, "group" through
    // group 4242 alone, and "closed" through the bits for others.
    chown(mine.c_str(), user, 0);
    chmod(mine.c_str(), 0600);
    chown(group.c_str(), 0, extra);
    chmod(group.c_str(), 0040);
    chmod(closed.c_str(), 0604);
    // The other user must be able to pass through the folders above the files, or the checks would
    // fail on the path instead of the file.
    chmod(root.root().c_str(), 0755);
    chmod(p("tmp").c_str(), 0755);
    vse_test::ChildResult r = vse_test::in_child([&] {
        // The order matters: once setuid has given up root, the process may no longer set its
        // groups.
        if (setgroups(1, &extra) != 0 || setgid(primary) != 0 || setuid(user) != 0)
            return 100;
        int code = 0;
        // Each check has its own bit, so the exit status names the failed ones: 20 would mean
        // checks 4 and 16. All eight together make 255, which still fits an exit status.
        auto check = [&](int bit, bool got, bool want) {
            if (got != want)
                code |= bit;
        };
        check(1, HAL_access(mine.c_str(), 6) == 0, true);
        check(2, HAL_access(mine.c_str(), 1) == 0, false);
        errno = 0;
        check(4, HAL_access(group.c_str(), 4) == 0 && errno == 0, true);  // supplementary group
        check(8, HAL_access(group.c_str(), 2) == 0, false);
        check(16, HAL_access(closed.c_str(), 4) == 0, true);               // others may read
        errno = 0;
        check(32, HAL_access(closed.c_str(), 2) != 0 && errno == EACCES, true);
        check(64, HAL_access_ex(closed.c_str(), 4, 2) == 0, true);         // the system's check
        check(128, HAL_access(root.path("tmp/none").c_str(), 0) == 0, false);
        return code;
    });
    EXPECT_EQ(r.status, 0) << r.err;
}

// The runtime's log as the layer reaches it: through its services, here a
// test installation that keeps the texts (the runtime's own log is shown in
// al_1's tests).
std::string logged;
void capture(const char *, int, const char *, const char *text) { logged += text; }

TEST_F(Hal, AccessRefusesUnknownCompatFlag)
{
    // Starting from a copy of the current services changes the log alone. The copy lives on the
    // stack, so the previous hooks go back in before the test ends.
    HalHooks hooks = *hal_services();
    hooks.log = capture;
    const HalHooks *previous = hal_set_hooks(&hooks);
    logged.clear();
    EXPECT_EQ(HAL_access_ex(root.root().c_str(), 0, 1), -1);
    hal_set_hooks(previous);
    EXPECT_NE(logged.find("No valid HAL compat flag specified."), std::string::npos) << logged;
    EXPECT_EQ(HAL_access_ex(root.root().c_str(), 0, 0), 0);
}

// --- working directory, clocks, redirection -----------------------------------------------------

TEST_F(Hal, WorkingDirectoryIsRemembered)
{
    // A change of directory holds for the whole process, hence the child; the number returned
    // tells which step failed.
    vse_test::ChildResult r = vse_test::in_child([&] {
        if (chdir(root.root().c_str()) != 0)
            return 1;
        char buf[1025];
        char real[1025];
        if (!HAL_getcwd(buf, sizeof buf) || !getcwd(real, sizeof real) || std::strcmp(buf, real) != 0)
            return 2;
        // Not asked again: a change of directory must be told.
        if (chdir("/") != 0 || !HAL_getcwd(buf, sizeof buf) || std::strcmp(buf, real) != 0)
            return 3;
        // The path is taken as told: "/elsewhere" need not exist, and the next call returns it
        // without asking the system.
        HAL_putcwd("/elsewhere");
        char *fresh = HAL_getcwd(nullptr, 0);
        if (!fresh || std::strcmp(fresh, "/elsewhere") != 0)
            return 4;
        // Too small a buffer: no cut text.
        char small[4] = "abc";
        // "/elsewhere" needs 11 bytes with its terminator. With 4 the call returns null and also
        // empties the buffer, so "abc" must not survive.
        if (HAL_getcwd(small, sizeof small) != nullptr || small[0] != '\0')
            return 5;
        // Null makes the remembered directory an empty text; it does not cause the system to be
        // asked again.
        HAL_putcwd(nullptr);
        if (!HAL_getcwd(buf, sizeof buf) || buf[0] != '\0')
            return 6;
        return 0;
    });
    EXPECT_EQ(r.status, 0);
}

TEST(HalClock, MillisecondsSinceFirstCall)
{
    HalTime t;
    ASSERT_EQ(HAL_getclock(&t), 0);
    // A clock counting from system start would stay far below this bound, which amounts to some
    // fifty years in seconds.
    EXPECT_GT(t.sec, 1600000000);
    EXPECT_LT(t.nsec, 1000000000);
    EXPECT_EQ(t.nsec % 1000, 0);
    // The first call sets the zero point, so this holds only if nothing in the process has called
    // HAL_mtime before.
    EXPECT_EQ(HAL_mtime(), 0);
    usleep(20000);
    int64_t ms = HAL_mtime();
    // The lower bound leaves one millisecond for rounding; the upper one is wide so that a busy
    // machine does not fail the test.
    EXPECT_GE(ms, 19);
    EXPECT_LT(ms, 5000);
    static_assert(sizeof(HAL_mtime()) == 8, "milliseconds are 64-bit");
}

TEST_F(Hal, RedirectStandardStreams)
{
    std::string in = root.write("tmp/in", "input line\n");
    std::string out = p("tmp/out"), both = p("tmp/both");
    vse_test::ChildResult r = vse_test::in_child([&] {
        if (HAL_redirect('i', in.c_str()) != 0 || HAL_redirect('o', out.c_str()) != 0)
            return 1;
        char line[64];
        if (!std::fgets(line, sizeof line, stdin))
            return 2;
        std::printf("got %s", line);
        // Text still in the buffer at the switch would end up in the next file, so it is flushed
        // before stdout is redirected again.
        std::fflush(stdout);
        if (HAL_redir(both.c_str()) != 0)
            return 3;
        std::printf("to both ");
        // stdout is buffered and stderr is not, so this flush fixes the order "to both err" in the
        // shared file.
        std::fflush(stdout);
        std::fprintf(stderr, "err");
        std::fflush(stderr);
        return HAL_redirect('x', out.c_str()) == -1 ? 0 : 4;
    });
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(root.read("tmp/out"), "got input line\n");
    EXPECT_EQ(root.read("tmp/both"), "to both err");
    struct stat st;
    stat(both.c_str(), &st);
    // Tests that no bit outside 0644 is set: a umask of 022 gives 0644 and one of 077 gives 0600,
    // and both pass.
    EXPECT_EQ(st.st_mode & 0777 & ~0644u, 0u);  // created 0644 (less the umask)
}

}  // namespace
