/*
 * Runs a program as a child through posix_spawn, optionally sending its standard output and error
 * to truncated files, and follows it by pid until its exit status is collected. Reap is the only
 * place that calls waitpid, and it keeps the result in m_status. Running, Wait, Kill and the
 * destructor all go through it, and Signal stops once a status is held. Moves hand the pid over
 * and leave -1 behind, so only one object reaps a given child.
 */
#include "support/ChildProcess.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <utility>

#include "support/Eventually.h"

// The child gets the test process's own environment.
extern char** environ;

namespace zq::test {

ChildProcess::ChildProcess(const std::string& program, const std::vector<std::string>& args,
                           const Options& options) {
    std::vector<std::string> argvText;
    argvText.push_back(program);
    argvText.insert(argvText.end(), args.begin(), args.end());
    std::vector<char*> argv;
    // argv points into argvText's strings, so argvText must stay alive until posix_spawn returns.
    for (std::string& a : argvText) argv.push_back(a.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (!options.stdoutPath.empty())
        posix_spawn_file_actions_addopen(&actions, 1, options.stdoutPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (!options.stderrPath.empty())
        posix_spawn_file_actions_addopen(&actions, 2, options.stderrPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);

    // The child starts with default signal handling whatever the test runner set.
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t none;
    sigemptyset(&none);
    sigset_t defaults;
    sigemptyset(&defaults);
    for (int s : {SIGINT, SIGTERM, SIGPIPE, SIGCHLD}) sigaddset(&defaults, s);
    // The mask is cleared too, so signals blocked in the spawning thread are not blocked in the
    // child.
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    pid_t pid = -1;
    // If the spawn fails, m_pid stays -1: Started() is false and the other methods return at once.
    if (posix_spawn(&pid, program.c_str(), &actions, &attr, argv.data(), environ) == 0) m_pid = pid;
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&actions);
}

ChildProcess::~ChildProcess() {
    if (m_pid > 0 && !m_status) {
        ::kill(m_pid, SIGKILL);
        Reap(true);
    }
}

ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : m_pid(std::exchange(other.m_pid, -1)), m_status(std::move(other.m_status)) {}

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
    if (this != &other) {
        // The current child moves into dying, whose destructor kills and reaps it before this
        // object takes the other's.
        ChildProcess dying(std::move(*this));
        m_pid = std::exchange(other.m_pid, -1);
        m_status = std::move(other.m_status);
    }
    return *this;
}

bool ChildProcess::Reap(bool block) {
    if (m_status) return true;
    if (m_pid <= 0) return false;
    int raw = 0;
    pid_t got;
    do {
        // A non-blocking wait returns 0 while the child runs, so got != m_pid means "not ended
        // yet" or an error.
        got = ::waitpid(m_pid, &raw, block ? 0 : WNOHANG);
    } while (got < 0 && errno == EINTR);
    if (got != m_pid) return false;
    ExitStatus status;
    if (WIFEXITED(raw)) {
        status.exited = true;
        status.code = WEXITSTATUS(raw);
    } else if (WIFSIGNALED(raw)) {
        status.signal = WTERMSIG(raw);
    }
    m_status = status;
    return true;
}

bool ChildProcess::Running() { return m_pid > 0 && !Reap(false); }

std::optional<ExitStatus> ChildProcess::Wait(std::chrono::milliseconds timeout) {
    // Returns nullopt if the timeout passes first, or at once if nothing was started.
    Eventually([&] { return m_pid <= 0 || Reap(false); }, timeout);
    return m_status;
}

bool ChildProcess::Signal(int signal) { return m_pid > 0 && !m_status && ::kill(m_pid, signal) == 0; }

ExitStatus ChildProcess::Kill(std::chrono::milliseconds grace) {
    if (m_pid <= 0) return {};
    Signal(SIGTERM);
    if (auto status = Wait(grace)) return *status;
    Signal(SIGKILL);
    // value_or covers a blocking waitpid that still failed.
    Reap(true);
    return m_status.value_or(ExitStatus{});
}

}  // namespace zq::test
