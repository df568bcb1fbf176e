#pragma once
#include <sys/types.h>

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "support/ChildProcess.h"
#include "support/TempDir.h"

namespace zq::bench {

// This program's own path, for running one of its roles in a child.
std::string SelfPath();

// A child process of this program playing one role. Its standard output and
// error go to files in `dir`; roles talk back by printing lines.
class RoleProcess {
public:
    RoleProcess(const test::TempDir& dir, const std::string& name, const std::vector<std::string>& args);

    bool Started() const { return m_process.Started(); }
    pid_t Pid() const { return m_process.Pid(); }
    test::ChildProcess& Process() { return m_process; }

    // The rest of the first output line that starts with `prefix`; nothing
    // when the child ends or the time runs out before printing it.
    std::optional<std::string> WaitLine(const std::string& prefix, std::chrono::milliseconds timeout);
    // Waits for the child to end by itself; false on time-out.
    bool WaitExit(std::chrono::milliseconds timeout);
    // SIGTERM, then SIGKILL after a grace period.
    void Stop();
    std::string Output() const;
    std::string Errors() const;

private:
    const test::TempDir& m_dir;
    std::string m_name;
    test::ChildProcess m_process;
};

// The value of `key=` in a line of words, or `fallback`.
double Field(const std::string& line, const std::string& key, double fallback = 0);

// For roles: SIGTERM and SIGINT set a flag that StopRequested reads.
void WatchStopSignals();
bool StopRequested();

// For roles: prints a line at once, for the driver waiting on it.
void SayLine(const std::string& line);
// For roles: returns once the driver stops this process (WatchStopSignals first).
void StayUntilStopped();

// The whole program: the role named by argv[1] when there is one, else
// `drive` with the options.
class Args;
using Role = int (*)(int argc, char** argv);
int RunRoleOrDrive(int argc, char** argv, const std::map<std::string, Role>& roles, int (*drive)(const Args&));

}  // namespace zq::bench
