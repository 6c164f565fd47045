// Runs a program as a user would and captures what it says: the one way the
// tests start the programs and tools they check.
#pragma once

#include <string>
#include <vector>

namespace velaro::testing {

struct ProgramRun {
    int status = -1;  // the exit code; 128 + the signal for a program killed by one; -1 if it did not start
    std::string out, err;
};

struct RunOptions {
    std::string workDir;               // the working folder; empty: the test's own
    std::vector<std::string> env;      // NAME=VALUE set on top of the test's environment
    std::vector<std::string> unset;    // names taken out of it
};

// Starts `args[0]` (a path) with the rest as its arguments, stdin from
// /dev/null, and waits for it to end.
ProgramRun RunProgram(const std::vector<std::string>& args, const RunOptions& options = {});

}  // namespace velaro::testing
