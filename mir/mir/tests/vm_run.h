// 4GL programs compiled with the real vic and run with the real vshell
// (`vshell -server -install -logfile L -keeplog [options] <object>`) in a
// throw-away installation root, with environment settings of the test's
// own; the messages the program logged, one per line.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <regex>
#include <string>
#include <vector>

#include "tests/programs/vic_fixture.h"

namespace vm_run {

struct Run {
    vse_test::ProgramResult result;
    std::string messages, log;
};

class Vm {
public:
    // Compiles src/<name>.4gl; false with the compiler's output in *error.
    bool compile(const std::string &name, const std::string &text, std::string *error,
                 const std::vector<std::string> &flags = {})
    {
        v.source(name + ".4gl", text);
        std::vector<std::string> args = flags;
        args.insert(args.end(), {"-o", name, name + ".4gl"});
        auto c = v.vic(args);
        if (error) *error = c.out + c.err;
        return c.status == 0;
    }
    std::string log_path(const std::string &tag) const { return v.root.path("tmp/" + tag + ".log"); }
    // The argv that runs the object in the root's src folder.
    std::vector<std::string> argv(const std::string &object, const std::string &log,
                                  const std::vector<std::string> &options = {}) const
    {
        std::vector<std::string> a = {"-c", "cd \"$1\" && shift && exec \"$@\"", "sh", v.root.path("src"),
                                      vse_test::bin_dir() + "/vshell", "-server", "-install", "-logfile", log,
                                      "-keeplog"};
        a.insert(a.end(), options.begin(), options.end());
        a.push_back(object);
        return a;
    }
    Run run(const std::string &object, const std::map<std::string, std::string> &env = {},
            const std::vector<std::string> &options = {}, const std::string &tag = "run", int timeout = 60)
    {
        std::string log = log_path(tag);
        std::remove(log.c_str());
        Run r;
        r.result = vse_test::run_program("/bin/sh", argv(object, log, options), "", env, timeout);
        r.log = v.root.read("tmp/" + tag + ".log");
        r.messages = messages_of(r.log);
        return r;
    }
    static std::string messages_of(const std::string &text)
    {
        static const std::regex line(R"(^S:\d{7}:[^:]*:[^:]*:\(\d{5}\):(.*)$)");
        std::string out;
        size_t start = 0;
        while (start < text.size()) {
            size_t end = text.find('\n', start);
            if (end == std::string::npos) end = text.size();
            std::string one = text.substr(start, end - start);
            std::smatch m;
            if (std::regex_match(one, m, line)) out += m[1].str() + "\n";
            start = end + 1;
        }
        return out;
    }

    vic_test::VicRoot v;
};

}  // namespace vm_run
