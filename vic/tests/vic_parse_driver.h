// Test driver of the parser: compiles one source file up to the parser's
// actions in a child process (a compile ends the process). The emissions
// the actions recorded are written to standard output one per line, then
// "parse=<result>"; the diagnostics and the closing totals arrive on
// standard error; the status is the compile's.
#pragma once

#include <cstdio>
#include <string>

#include "vic/codegen.h"
#include "vic/parser.h"
#include "vic/tests/vic_driver.h"

namespace vic_test {

inline vse_test::ChildResult parse_file(const std::string &path, const Options &o = {})
{
    return vse_test::in_child([&] {
        start_compile(o);
        vic_init_symtab();
        snprintf(vic.source_name, sizeof vic.source_name, "%s", path.c_str());
        start_file(path.c_str());
        int r = vicyacc_parse();
        for (const std::string &line : cg_record())
            printf("%s\n", line.c_str());
        printf("parse=%d\n", r);
        preprocess(0);
        fflush(stdout);
        stop_compiler();
        return 99;   // not reached
    });
}

// Compiles as the driver does: the standard include "vic_vshell" from the
// include search list first, then the source.
inline vse_test::ChildResult compile_file(const std::string &path, const Options &o = {})
{
    return vse_test::in_child([&] {
        start_compile(o);
        snprintf(vic.source_name, sizeof vic.source_name, "%s", path.c_str());
        compile_control();
        for (const std::string &line : cg_record())
            printf("%s\n", line.c_str());
        fflush(stdout);
        stop_compiler();
        return 99;   // not reached
    });
}

}  // namespace vic_test
