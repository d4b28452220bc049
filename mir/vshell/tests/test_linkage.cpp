// The VM's modules reach each other partly through weak references, so
// that a test program may link a module without its neighbours. In the
// program itself every such reference must be resolved: one declared with
// another signature than its definition stays null for ever, and what it
// stands for silently never happens (events never posted, queries never
// profiled). The reference list is read from the linked binary with nm.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "tests/support/vse_root.h"

TEST(VshellLinkage, EveryWeakReferenceOfTheProgramIsResolved)
{
    std::string command = "nm -C " + vse_test::bin_dir() + "/vshell";
    FILE *nm = popen(command.c_str(), "r");
    ASSERT_NE(nm, nullptr);
    std::string unresolved, line;
    char buffer[4096];
    int lines = 0;
    while (fgets(buffer, sizeof buffer, nm)) {
        ++lines;
        line = buffer;
        // Undefined weak symbols: "                 w name".
        if (line.find(" w ") == std::string::npos || line.find_first_not_of(' ') != line.find(" w ") + 1) continue;
        std::string name = line.substr(line.find(" w ") + 3);
        // The tool chain's own optional hooks.
        bool toolchain = false;
        for (const char *own : {"_ITM_", "__gmon_start__", "__cxa_finalize", "pthread_", "__pthread_",
                                "transaction clone", "__libc_", "_Jv_RegisterClasses", "__cxa_pure_virtual"})
            toolchain = toolchain || name.rfind(own, 0) == 0;
        if (!toolchain) unresolved += name;
    }
    ASSERT_EQ(pclose(nm), 0) << command;
    ASSERT_GT(lines, 1000) << "no symbols read from " << command;
    EXPECT_EQ(unresolved, "") << "weak references without a definition of the same signature";
}
