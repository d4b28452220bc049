// Test driver of the compiler front end: preprocesses and scans one source
// file into a token list, the way the compiler's driver starts a compile,
// in a child process (a compile ends the process). Each token is written to
// standard output as "<line>:<token>:<text>"; the diagnostics and the
// closing totals arrive on standard error; the status is the compile's.
#pragma once

#include <cstdio>
#include <functional>
#include <string>

#include "lib/al_1/env.h"
#include "lib/al_1/table.h"
#include "lib/al_1/tests/fork_child.h"
#include "vic/diag.h"
#include "vic/keywords.h"
#include "vic/preproc.h"
#include "vic/scanner.h"
#include "vic/state.h"

namespace vic_test {

struct Options {
    std::string include_dirs;                 // -I texts, each followed by ':'
    std::function<void()> before;             // runs after the set-up, before the source
    bool end_conditionals = true;             // close the conditional stack at the end
};

// Sets up a compile as the driver does up to reading the source.
inline void start_compile(const Options &o)
{
    if (const char *root = getenv("VSE"))
        set_vse(root);
    // The driver points the shared data store at the area's store; tests run
    // without an area, so the store has no root.
    sds_set_base(nullptr);
    init_vic_struct();
    init_keytab();
    init_standard_defines();
    build_include_search_list(o.include_dirs.c_str());
    if (o.before)
        o.before();
}

inline vse_test::ChildResult scan_file(const std::string &path, const Options &o = {})
{
    return vse_test::in_child([&] {
        start_compile(o);
        snprintf(vic.source_name, sizeof vic.source_name, "%s", path.c_str());
        start_file(path.c_str());
        for (;;) {
            int32_t t = vicyacc_lex();
            if (t == 0)
                break;
            printf("%d:%d:%s\n", vic.line, t, vic.current_token->name);
        }
        if (o.end_conditionals)
            preprocess(0);
        fflush(stdout);
        stop_compiler();
        return 99;   // not reached
    });
}

}  // namespace vic_test
