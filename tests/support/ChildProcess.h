#pragma once
#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace zq::test {

// How a child ended.
struct ExitStatus {
    bool exited = false;  // ended by exit(); `code` holds its value
    int code = -1;
    int signal = 0;       // else the signal that ended it
};

// A program run as a child process. Whatever happens in the test, the child
// does not outlive the object: the destructor kills and reaps it.
class ChildProcess {
public:
    struct Options {
        std::string stdoutPath;  // empty: the test's own
        std::string stderrPath;
    };

    ChildProcess() = default;
    // Starts `program` with `args` (not counting argv[0]). Started() tells
    // whether it could be started.
    ChildProcess(const std::string& program, const std::vector<std::string>& args, const Options& options = {});
    ~ChildProcess();
    ChildProcess(ChildProcess&& other) noexcept;
    ChildProcess& operator=(ChildProcess&& other) noexcept;
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    bool Started() const { return m_pid > 0; }
    pid_t Pid() const { return m_pid; }
    bool Running();

    // Waits up to `timeout` for the child to end.
    std::optional<ExitStatus> Wait(std::chrono::milliseconds timeout);
    bool Signal(int signal);
    // SIGTERM, up to `grace` to end, then SIGKILL.
    ExitStatus Kill(std::chrono::milliseconds grace = std::chrono::seconds(5));

private:
    bool Reap(bool block);

    pid_t m_pid = -1;
    std::optional<ExitStatus> m_status;
};

}  // namespace zq::test
