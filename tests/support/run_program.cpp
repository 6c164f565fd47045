/*
 * Launches programs with posix_spawn and gathers what they write through two pipes. Spawn hands a
 * StartedProgram its process id and the reading ends; from then on Pump alone reads them and
 * appends to the text in run_, and WaitForLine and Wait are loops around it. An exit status can be
 * collected only once, so Running and Wait record in reaped_ that it was, which keeps later calls
 * from waiting for or signalling an id the system may have given away. BusyProcesses stands apart
 * and forks plain spinning children.
 */
#include "tests/support/run_program.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

extern char** environ;

namespace velaro::testing {

namespace {

// The test's environment with `unset` taken out and `env` laid over it.
std::vector<std::string> Environment(const RunOptions& options) {
    std::vector<std::string> result;
    const auto nameOf = [](const std::string& entry) { return entry.substr(0, entry.find('=')); };
    // Compares names only, so a variable in `env` replaces the inherited one instead of standing
    // twice: with `env` {"LANG=C"}, an inherited "LANG=de" is dropped here and "LANG=C" appended
    // below.
    for (char** e = environ; *e; ++e) {
        const std::string entry = *e, name = nameOf(entry);
        bool drop = false;
        for (const std::string& u : options.unset) drop = drop || u == name;
        for (const std::string& s : options.env) drop = drop || nameOf(s) == name;
        if (!drop) result.push_back(entry);
    }
    result.insert(result.end(), options.env.begin(), options.env.end());
    return result;
}

// The pointers lead into `texts`, which must outlive them unchanged; the closing null ends the
// list for posix_spawn.
std::vector<char*> Pointers(std::vector<std::string>& texts) {
    std::vector<char*> p;
    for (std::string& t : texts) p.push_back(t.data());
    p.push_back(nullptr);
    return p;
}

// Starts the program with stdin from /dev/null and stdout and stderr on pipes
// whose reading ends land in `fds`; the process id, or -1.
pid_t Spawn(const std::vector<std::string>& args, const RunOptions& options, int fds[2]) {
    fds[0] = fds[1] = -1;
    int outPipe[2], errPipe[2];
    // Close-on-exec keeps these descriptors out of started programs, while the copies dup2 puts on
    // 1 and 2 stay open there. A stray writing end left open elsewhere would keep the reader from
    // ever seeing the end.
    if (::pipe2(outPipe, O_CLOEXEC) != 0) return -1;
    if (::pipe2(errPipe, O_CLOEXEC) != 0) {
        ::close(outPipe[0]), ::close(outPipe[1]);
        return -1;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, outPipe[1], 1);
    posix_spawn_file_actions_adddup2(&actions, errPipe[1], 2);
    if (!options.workDir.empty()) posix_spawn_file_actions_addchdir_np(&actions, options.workDir.c_str());
    std::vector<std::string> argv = args, envp = Environment(options);
    pid_t pid = -1;
    const bool started = !argv.empty() && ::posix_spawn(&pid, argv[0].c_str(), &actions, nullptr,
                                                        Pointers(argv).data(), Pointers(envp).data()) == 0;
    posix_spawn_file_actions_destroy(&actions);
    ::close(outPipe[1]), ::close(errPipe[1]);
    // Handed over even when the start failed: with no writer left, the first reads report the end,
    // and Wait returns with status -1.
    fds[0] = outPipe[0];
    fds[1] = errPipe[0];
    return started ? pid : -1;
}

int Reap(pid_t pid) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0)
        if (errno != EINTR) return -1;
    // A program killed by SIGKILL (9) gives 137.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

}  // namespace

ProgramRun RunProgram(const std::vector<std::string>& args, const RunOptions& options) {
    return StartedProgram(args, options).Wait();
}

StartedProgram::StartedProgram(const std::vector<std::string>& args, const RunOptions& options) {
    pid_ = Spawn(args, options, fds_);
}

StartedProgram::~StartedProgram() {
    // Once reaped, the id may belong to another process, so it must not be killed.
    if (Started() && !reaped_) {
        ::kill(pid_, SIGKILL);
        Reap(pid_);
    }
    for (int fd : fds_)
        if (fd >= 0) ::close(fd);
}

bool StartedProgram::Pump() {
    // poll skips negative descriptors and leaves their revents 0, so one output can end while the
    // other is still awaited.
    pollfd fds[2] = {{fds_[0], POLLIN, 0}, {fds_[1], POLLIN, 0}};
    if (fds_[0] < 0 && fds_[1] < 0) return false;
    // An interrupted poll is no end; true makes the caller try again.
    if (::poll(fds, 2, -1) < 0) return true;
    // Both outputs are read as they come, so that neither pipe fills up and
    // stalls the program.
    char buffer[65536];
    for (int i = 0; i < 2; ++i) {
        // A hang-up also sets revents, so an ended pipe is read once more, yields 0 and is closed
        // below.
        if (fds_[i] < 0 || fds[i].revents == 0) continue;
        const ssize_t n = ::read(fds_[i], buffer, sizeof buffer);
        if (n > 0) {
            Text(i == 0 ? Stream::Out : Stream::Err).append(buffer, std::size_t(n));
        } else {
            ::close(fds_[i]);
            fds_[i] = -1;
        }
    }
    return true;
}

const std::string& StartedProgram::WaitForLine(const std::string& text, Stream stream) {
    for (;;) {
        const std::string& so_far = Text(stream);
        const std::size_t at = so_far.find(text);
        // The newline is sought behind the text, so a line that has only partly arrived keeps the
        // loop reading.
        if (at != std::string::npos && so_far.find('\n', at) != std::string::npos) break;
        if (!Pump()) break;
    }
    return Text(stream);
}

bool StartedProgram::Running() {
    if (!Started() || reaped_) return false;
    int status = 0;
    // With WNOHANG the call returns 0 while the program runs. Once it returns the id, the status
    // is gone from the system and must be kept here.
    if (::waitpid(pid_, &status, WNOHANG) != pid_) return true;
    reaped_ = true;
    run_.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return false;
}

void StartedProgram::Signal(int signal) {
    if (Started() && !reaped_) ::kill(pid_, signal);
}

ProgramRun StartedProgram::Wait() {
    // Reading comes before reaping: a program blocked on a full pipe would never end.
    while (Pump()) {
    }
    if (Started() && !reaped_) {
        run_.status = Reap(pid_);
        reaped_ = true;
    }
    return run_;
}

BusyProcesses::BusyProcesses(unsigned count) {
    for (unsigned i = 0; i < count; ++i) {
        const pid_t pid = ::fork();
        if (pid == 0)
            for (;;) asm volatile("" ::: "memory");  // spins, kept by the compiler
        // A failed fork is left out, so Count() may be below `count`, and the destructor never
        // passes -1 to kill, which would signal every process it may.
        if (pid > 0) pids_.push_back(pid);
    }
}

BusyProcesses::~BusyProcesses() {
    // All are signalled before the first wait, so none spins on while another is reaped.
    for (const pid_t pid : pids_) ::kill(pid, SIGKILL);
    for (const pid_t pid : pids_) ::waitpid(pid, nullptr, 0);
}

}  // namespace velaro::testing
