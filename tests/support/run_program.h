// Runs a program as a user would and captures what it says: the one way the
// tests start the programs and tools they check.
#pragma once

#include <sys/types.h>

#include <cstddef>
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

enum class Stream { Out, Err };

// Processes that keep cores busy for as long as the object lives, as a capture
// program and a stacker do on a small laptop.
class BusyProcesses {
public:
    explicit BusyProcesses(unsigned count);
    ~BusyProcesses();
    BusyProcesses(const BusyProcesses&) = delete;
    BusyProcesses& operator=(const BusyProcesses&) = delete;
    std::size_t Count() const { return pids_.size(); }

private:
    std::vector<pid_t> pids_;
};

// A program left running while the test reads what it has written so far,
// waits for a line of it, signals it and waits for its end; for watches and
// windows that run until they are ended. Killed and reaped if the test leaves
// it running.
class StartedProgram {
public:
    StartedProgram(const std::vector<std::string>& args, const RunOptions& options = {});
    ~StartedProgram();
    StartedProgram(const StartedProgram&) = delete;
    StartedProgram& operator=(const StartedProgram&) = delete;

    bool Started() const { return pid_ > 0; }
    // Reads until `stream` holds a whole line with `text` in it, or both
    // outputs end; returns what that stream holds by then.
    const std::string& WaitForLine(const std::string& text, Stream stream = Stream::Out);
    // False once the program has ended.
    bool Running();
    void Signal(int signal);
    // Reads both outputs to their ends and waits: everything the program wrote,
    // from its start, and its status.
    ProgramRun Wait();

private:
    bool Pump();  // one read from whichever output is ready; false when both have ended
    std::string& Text(Stream stream) { return stream == Stream::Out ? run_.out : run_.err; }

    pid_t pid_ = -1;
    int fds_[2] = {-1, -1};  // stdout, stderr
    bool reaped_ = false;
    ProgramRun run_;
};

}  // namespace velaro::testing
