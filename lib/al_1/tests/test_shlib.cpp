// Shared-library interface and the sxl tool: loading by path, by short
// name along the search path (first directory, library directory,
// LD_LIBRARY_PATH, added directories), through a configuration variable,
// the ".a" fallback and the "!" suffix, symbols, what is logged, and the
// ident tool run as a user runs it on a real library of this build.
#include "lib/al_1/shlib.h"

#include "lib/al_1/base.h"
#include "lib/al_1/debug.h"
#include "lib/al_1/env.h"
#include "lib/al_1/log.h"
#include "lib/al_1/tests/fork_child.h"
#include "tests/support/run_program.h"
#include "tests/support/vse_root.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The test library of this build: <build>/lib beside <build>/bin.
std::string test_library()
{
    // Found relative to the program directory, so the test follows the build wherever it lies. The
    // ".." stays in the path, which is why file comparisons go through realpath.
    return vse_test::bin_dir() + "/../lib/libsxl_testlib.so";
}

// Each child process fills its own copy, so run() has to print it for the parent to see.
std::string messages;
// The log hook is a plain function without a context argument, hence the global string. The added
// newline keeps messages apart.
void capture(const char *text)
{
    messages += text;
    messages += '\n';
}

// Copies the test library to `path` (folders made) and returns the path.
std::string install_copy(const vse_test::VseRoot &root, const std::string &relative)
{
    std::ifstream in(test_library(), std::ios::binary);
    // Read in binary mode and held with its length, so zero bytes in the library survive the copy.
    std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::string path = root.write(relative, data);
    chmod(path.c_str(), 0755);
    return path;
}

// The file a loaded handle came from.
std::string loaded_from(SharedLibrary handle)
{
    // Looks up a symbol the test library is known to export and asks dladdr which file holds that
    // address. A null handle or a missing symbol gives an empty string, which a test prints as an
    // empty line.
    void *symbol = handle ? dlsym(handle, "sxl_testlib_add") : nullptr;
    Dl_info info = {};
    if (!symbol || !dladdr(symbol, &info) || !info.dli_fname) return "";
    char real[4096];
    // Resolved the same way as in real(), so links or ".." in either path cannot make equal files
    // look different.
    return realpath(info.dli_fname, real) ? real : info.dli_fname;
}

std::string real(const std::string &path)
{
    char buf[4096];
    return realpath(path.c_str(), buf) ? buf : path;
}

// What a child printed before its log part, without the last newline.
std::string printed(const std::string &out)
{
    // Without the marker, find returns npos and the whole output is kept.
    std::string text = out.substr(0, out.find("\n--log--"));
    if (!text.empty() && text.back() == '\n') text.pop_back();
    return text;
}

class SharedLib : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Stops the test here with a clear reason; otherwise the copies would be made from an
        // unreadable file and fail later in less obvious ways.
        ASSERT_EQ(access(test_library().c_str(), R_OK), 0) << "test library not built: " << test_library();
        set_vse(root.root().c_str());
        // Clears settings inherited from the user's shell, which would otherwise change the search
        // path. Tests that need these variables set them inside the child.
        unsetenv("VSE_SHLIB");
        unsetenv("VSE_LIB_PATH");
        messages.clear();
    }
    // Runs body in a fresh process (the search-path state is per process)
    // with the log going to `messages`; the child prints what the test checks.
    template <class Body>
    vse_test::ChildResult run(Body body)
    {
        // The hook is installed after the fork, so the parent's logging stays as it was. The
        // child's exit status is what body returns.
        return vse_test::in_child([&] {
            log_set_log_hook(capture);
            int rc = body();
            // Goes out after the output of body, so printed() can cut at the marker while failure
            // tests still search the log text behind it.
            std::printf("\n--log--\n%s", messages.c_str());
            return rc;
        });
    }
    // Not static, so each test gets a tree of its own and library copies from one test cannot be
    // found by another.
    vse_test::VseRoot root;
};

TEST_F(SharedLib, LoadByPathAndUseSymbols)
{
    SharedLibrary lib = sxl_load(test_library().c_str(), nullptr, SXL_LOAD_PATH);
    ASSERT_NE(lib, nullptr);
    auto add = reinterpret_cast<int (*)(int, int)>(sxl_sym(lib, "sxl_testlib_add"));
    ASSERT_NE(add, nullptr);
    // Calling the function and reading the variable shows that the addresses are usable, not
    // merely non-null.
    EXPECT_EQ(add(2, 40), 42);
    EXPECT_EQ(*static_cast<int *>(sxl_sym(lib, "sxl_testlib_marker")), 4711);

    // This test runs in the parent process, so the hook has to be taken out again below; otherwise
    // later logging in this process would keep landing in messages.
    log_set_log_hook(capture);
    // sxl_trysym stays silent on a missing symbol where sxl_sym logs it, so the quiet call has to
    // come first, while messages is still empty.
    EXPECT_EQ(sxl_trysym(lib, "no_such_symbol"), nullptr);
    EXPECT_EQ(messages, "");
    EXPECT_EQ(sxl_sym(lib, "no_such_symbol"), nullptr);
    EXPECT_NE(messages.find("Load of symbol failed 'no_such_symbol' ("), std::string::npos) << messages;
    // A null handle never searches the whole process.
    EXPECT_EQ(sxl_sym(nullptr, "sxl_load"), nullptr);
    log_set_log_hook(nullptr);

    EXPECT_EQ(sxl_close(lib), 0);
    EXPECT_EQ(sxl_close(nullptr), 0);
}

TEST_F(SharedLib, FirstDirectoryWinsOverTheLibraryDirectory)
{
    std::string first = install_copy(root, "first/libshtest.so");
    // The same file name in both directories means that only the path of the loaded file tells
    // which one won.
    std::string shlib = install_copy(root, "shlib/libshtest.so");   // $VSE/shlib: the library directory
    vse_test::ChildResult r = run([&] {
        SharedLibrary a = sxl_open("shtest", nullptr);
        std::printf("%s\n", loaded_from(a).c_str());
        sxl_close(a);
        // Called after a first sxl_open, which shows that the search path is not fixed by its
        // first use.
        sxl_1st_libpath(root.path("first").c_str());
        SharedLibrary b = sxl_open("shtest", nullptr);
        std::printf("%s\n", loaded_from(b).c_str());
        return 0;
    });
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(printed(r.out), real(shlib) + "\n" + real(first)) << r.out;
}

TEST_F(SharedLib, ShortNamesSuffixesAndArchivesFallback)
{
    std::string so = install_copy(root, "shlib/libshtest.so");
    // The content is a real shared object under an archive name, so the loader can open it once
    // the search gets as far as ".a".
    std::string archive = install_copy(root, "added/libarconly.a");   // only the .a name exists
    vse_test::ChildResult r = run([&] {
        sxl_addlibpath(root.path("added").c_str());
        // The text from "!" on is dropped, so this searches for libshtest.so.
        std::printf("%s\n", loaded_from(sxl_open("shtest!rest of name", nullptr)).c_str());
        std::printf("%s\n", loaded_from(sxl_open("arconly", nullptr)).c_str());
        return 0;
    });
    EXPECT_EQ(printed(r.out), real(so) + "\n" + real(archive)) << r.out;
}

TEST_F(SharedLib, ConfigurationVariableNamesTheLibrary)
{
    std::string so = install_copy(root, "shlib/libviavar.so");
    std::string direct = install_copy(root, "elsewhere/libother.so");
    vse_test::ChildResult r = run([&] {
        // A value without a slash is treated as a short name, so "viavar" becomes libviavar.so on
        // the search path. The full path in the next variable is loaded as it is. In both cases
        // the variable takes the place of the name "unused".
        setenv("TEST_LIB_BY_NAME", "viavar", 1);
        setenv("TEST_LIB_BY_PATH", direct.c_str(), 1);
        std::printf("%s\n", loaded_from(sxl_open("unused", "TEST_LIB_BY_NAME")).c_str());
        std::printf("%s\n", loaded_from(sxl_open("unused", "TEST_LIB_BY_PATH")).c_str());
        return 0;
    });
    EXPECT_EQ(printed(r.out), real(so) + "\n" + real(direct)) << r.out;
}

TEST_F(SharedLib, FailuresAreLoggedUnlessAccessed)
{
    vse_test::ChildResult r = run([&] {
        std::printf("%p\n", sxl_access("nosuchlib", nullptr));
        // Has to be printed before the sxl_open calls, which add messages of their own.
        std::printf("%s\n", messages.empty() ? "quiet" : "logged");
        std::printf("%p\n", sxl_open("nosuchlib", nullptr));
        std::printf("%p\n", sxl_open(nullptr, "NO_SUCH_VARIABLE"));
        return 0;
    });
    // rfind with position 0 tests whether the output starts with this text. glibc prints a null
    // pointer as (nil).
    EXPECT_EQ(r.out.rfind("(nil)\nquiet\n(nil)\n(nil)\n", 0), 0u) << r.out;
    // The message shows '-' when no variable was given, and 'NULL' below when there was no name.
    EXPECT_NE(r.out.find("Load of shared library failed 'nosuchlib','-'; "), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Load of shared library failed 'NULL','NO_SUCH_VARIABLE'; "), std::string::npos) << r.out;
}

TEST_F(SharedLib, PlainFileNameOfTheWorkingDirectory)
{
    std::string file = install_copy(root, "work/libplain.so");
    vse_test::ChildResult r = run([&] {
        // Changes the directory of the child alone. The status 2 sets this failure apart from a
        // load that went wrong.
        if (chdir(root.path("work").c_str()) != 0) return 2;
        // dlopen looks for a name without a slash on the library path and not in the working
        // directory, so loading this file shows that sxl_load handles the case itself.
        std::printf("%s\n", loaded_from(sxl_load("libplain.so", nullptr, SXL_LOAD_PATH)).c_str());
        return 0;
    });
    EXPECT_EQ(printed(r.out), real(file)) << r.out;
}

TEST_F(SharedLib, RelativeDirectoriesAreNeverSearched)
{
    install_copy(root, "work/libreltest.so");
    // With copies in both work and work/sub, each of the three relative directories would lead to
    // a library if it were searched. A null handle therefore means that all were ignored.
    install_copy(root, "work/sub/libreltest.so");
    vse_test::ChildResult r = run([&] {
        if (chdir(root.path("work").c_str()) != 0) return 2;
        sxl_addlibpath(".");
        sxl_addlibpath("sub");
        sxl_1st_libpath("./sub");
        std::printf("%p\n", sxl_open("reltest", nullptr));
        return 0;
    });
    EXPECT_EQ(r.out.rfind("(nil)\n", 0), 0u) << r.out;
}

TEST_F(SharedLib, SearchPathOrderAndLibraryDirectoryOnce)
{
    std::string dir = root.path("shlib");
    vse_test::ChildResult r = run([&] {
        setenv("VSE_SHLIB", dir.c_str(), 1);
        // The library directory is named twice, here and in VSE_SHLIB, but has to appear once in
        // the traced path.
        setenv("LD_LIBRARY_PATH", (dir + ":/opt/other").c_str(), 1);
        sxl_1st_libpath("/opt/first");
        sxl_addlibpath("/opt/added1");
        sxl_addlibpath("/opt/added2");
        // Makes the search path appear in the trace on standard error; set in the child, it does
        // not carry over to other tests.
        DEBUG_LEVEL |= DBG_OPEN;
        sxl_access("nosuchlib", nullptr);
        return 0;
    });
    // The order is the first directory, the library directory, the rest of the environment path,
    // the added directories as they were added, and /usr/lib last.
    std::string want = "sxl_open(libnosuchlib.so), searching with path '/opt/first:" + dir +
                       ":/opt/other:/opt/added1:/opt/added2:/usr/lib'";
    EXPECT_NE(r.err.find(want), std::string::npos) << r.err;
    // The second trace shows that the ".a" name gets a search of its own after ".so" has failed.
    EXPECT_NE(r.err.find("sxl_open(libnosuchlib.a), searching with path"), std::string::npos) << r.err;
}

TEST_F(SharedLib, LibraryDirectoryGoesBeforeTheEnvironmentPath)
{
    std::string dir = root.path("shlib");
    vse_test::ChildResult r = run([&] {
        setenv("VSE_SHLIB", dir.c_str(), 1);
        setenv("VSE_LIB_PATH", "/opt/vselib", 1);
        setenv("LD_LIBRARY_PATH", "/opt/env", 1);
        DEBUG_LEVEL |= DBG_OPEN;
        sxl_access("nosuchlib", nullptr);
        // Printed after the search, so it shows the variable as the process has it by then and not
        // the plain /opt/env set above.
        std::printf("%s\n", getenv("LD_LIBRARY_PATH"));
        sxl_addenvpath("/opt/front");
        std::printf("%s\n", getenv("LD_LIBRARY_PATH"));
        return 0;
    });
    // setSystemVarsEx has put the library directory behind the environment's path.
    std::string exported = "/opt/env:" + dir + ":/opt/vselib";
    // Written out, the path is the library directory, /opt/vselib, /opt/env, the library
    // directory, /opt/vselib and /usr/lib. The repeats come from the exported variable, which is
    // appended whole.
    EXPECT_NE(r.err.find("searching with path '" + dir + ":/opt/vselib:" + exported + ":/usr/lib'"), std::string::npos)
        << r.err;
    // sxl_addenvpath changes the variable itself and puts its directory in front of what was
    // there.
    EXPECT_EQ(printed(r.out), exported + "\n/opt/front:" + exported) << r.out;
}

// --- the sxl tool ------------------------------------------------------------------------

TEST_F(SharedLib, ToolPrintsTheLibraryIdents)
{
    vse_test::ProgramResult r = vse_test::run_program("sxl", {"-lv", test_library()});
    // The tool writes its report to standard error, so the checks read r.err and show it on
    // failure.
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("Port no.    : 9.9.test"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("DBMS ver.   : sxl test library"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("Config spec"), std::string::npos);

    // CONFIGSPEC=PRINT brings out the config spec, not the capital V alone: the test of the
    // system's libraries below gets it with -lv as well.
    r = vse_test::run_program("sxl", {"-lV", test_library()}, "", {{"CONFIGSPEC", "PRINT"}});
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.err.find("Config spec: \nelement * sxl-test-config\n"), std::string::npos) << r.err;
}

TEST_F(SharedLib, ToolPrintsVersionsInItsOwnOrder)
{
    vse_test::ProgramResult r = vse_test::run_program("sxl", {"-pv", "-cV", test_library()});
    EXPECT_EQ(r.status, 0) << r.err;
    // The options are given product first, yet the component line comes first. Comparing the whole
    // text also shows that nothing else is printed.
    EXPECT_EQ(r.err, "Component version : 7.1.3.4\nProduct version   : 7.1\n");
}

TEST_F(SharedLib, ToolUsageAndFailures)
{
    // Compared character by character, with its tabs and the closing tab line. The program name
    // before it is left out because it depends on how the tool was started.
    const std::string usage_tail = "options:\n\n-vV\t\t: show program version\n-lv|V\t\t: show shared library version info\n"
                                   "-cv|V\t\t: show shared library component version\n-pv|V\t\t: show shared library "
                                   "product version\n\t\n";
    // A library without options and, below, an option without a library both end in the usage text
    // and status 1.
    vse_test::ProgramResult r = vse_test::run_program("sxl", {test_library()});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("Usage: "), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(" <options [options...]> <shared library>\n" + usage_tail), std::string::npos) << r.err;

    r = vse_test::run_program("sxl", {"-lv"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("Usage: "), std::string::npos);

    r = vse_test::run_program("sxl", {"-lv", root.path("missing.so")});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Could not access file " + root.path("missing.so") + ", exiting...\n");

    // A library without idents of its own name.
    std::string other = install_copy(root, "lib/libnoidents.so");
    r = vse_test::run_program("sxl", {"-lv", "-cv", other});
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.err.find("Unable to find required symbols in library " + other + "\n"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("Component version : 7.1.3.4\n"), std::string::npos) << r.err;

    // The tool's own version needs no library argument.
    r = vse_test::run_program("sxl", {"-v"});
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.err.find("Portingset"), std::string::npos) << r.err;
}

// The system's own shared libraries carry the idents the tool reads: the
// symbols are in their dynamic tables (as nm lists them), and the versions
// are the runtime's.
TEST_F(SharedLib, ToolReadsTheSystemsOwnLibraries)
{
    const std::string build = vse_test::bin_dir() + "/..";
    int found = 0;
    for (const std::string name : {"shlib/libjvm2vvm", "lib/libdbaccess"}) {
        std::string path = build + "/" + name + ".so";
        if (access(path.c_str(), F_OK) != 0) continue;   // the Java bridge needs a JDK
        found++;
        SCOPED_TRACE(path);
        // "lib/libdbaccess" becomes "libdbaccess", and the symbol looked for is
        // get_libdbaccess_ident; the "lib" prefix stays in the name.
        std::string base = name.substr(name.find('/') + 1);
        vse_test::ProgramResult nm = vse_test::run_program("/usr/bin/nm", {"-D", "--defined-only", path});
        ASSERT_EQ(nm.status, 0) << nm.err;
        // nm marks an exported function with T. The spaces before and the newline after make the
        // whole name match, so a longer symbol that merely contains it does not count.
        for (const std::string symbol : {"get_" + base + "_ident", "get_" + base + "_csident", std::string("get_version")})
            EXPECT_NE(nm.out.find(" T " + symbol + "\n"), std::string::npos) << symbol;

        vse_test::ProgramResult r = vse_test::run_program("sxl", {"-lv", "-cv", "-pv", path}, "", {{"CONFIGSPEC", "PRINT"}});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err.find("Unable to find required symbols"), std::string::npos) << r.err;
        // The expected versions come from get_version in this test program, so the check follows
        // the build and holds no fixed number.
        EXPECT_NE(r.err.find("Port no.    : " + std::string(get_version(0))), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("Config spec: \nelement * release-"), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("Component version : " + std::string(get_version(12)) + "\nProduct version   : " +
                             get_version(13) + "\n"),
                  std::string::npos)
            << r.err;
    }
    // Libraries that were not built are skipped above; without this check the test would pass
    // having looked at none.
    EXPECT_GT(found, 0);
}

}  // namespace
