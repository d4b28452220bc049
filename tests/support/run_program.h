// Runs a program of this build as a user would: real argv, optional standard
// input, the current environment (plus overrides), and captures its standard
// output, standard error and exit status.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace vse_test {

struct ProgramResult {
    int status = -1;         // exit status, or 128 + signal number
    std::string out, err;
};

// `program` is a name in bin_dir() or a path with a slash.
ProgramResult run_program(const std::string &program, const std::vector<std::string> &args,
                          const std::string &input = "",
                          const std::map<std::string, std::string> &env = {},
                          int timeout_seconds = 30);

}  // namespace vse_test
