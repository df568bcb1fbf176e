/*
 * Runs the benchmark's roles as child processes of this same program and gives both sides their
 * halves of the exchange. The driver makes a RoleProcess, which starts SelfPath with the role's
 * arguments and sends its output to files, then polls those files with WaitLine for a line with a
 * known prefix. The role calls WatchStopSignals, answers through SayLine and waits in
 * StayUntilStopped until Stop's SIGTERM sets the shared flag. RunRoleOrDrive chooses between the
 * two sides at start-up.
 */
#include "common/ChildRole.h"

#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <thread>

#include "common/Args.h"

namespace zq::bench {
namespace {
volatile std::sig_atomic_t g_stop = 0;
void OnStopSignal(int) { g_stop = 1; }
}  // namespace

std::string SelfPath() {
    char path[4096];
    // readlink does not end the text with a zero byte, so its returned length sets the string;
    // when it fails the path is empty.
    const ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
    return n > 0 ? std::string(path, static_cast<size_t>(n)) : std::string();
}

RoleProcess::RoleProcess(const test::TempDir& dir, const std::string& name, const std::vector<std::string>& args)
    : m_dir(dir),
      m_name(name),
      m_process(SelfPath(), args, {.stdoutPath = dir.File(name + ".out"), .stderrPath = dir.File(name + ".err")}) {}

std::optional<std::string> RoleProcess::WaitLine(const std::string& prefix, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        // Read before testing for the end, so a last line is not missed.
        const bool ended = !m_process.Running();
        // The whole output file is read again on each pass, every 2 ms.
        std::istringstream lines(Output());
        for (std::string line; std::getline(lines, line);)
            if (line.rfind(prefix, 0) == 0 && !lines.eof()) return line.substr(prefix.size());
        if (ended || std::chrono::steady_clock::now() >= deadline) return std::nullopt;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

bool RoleProcess::WaitExit(std::chrono::milliseconds timeout) { return m_process.Wait(timeout).has_value(); }

void RoleProcess::Stop() { m_process.Kill(std::chrono::seconds(5)); }

std::string RoleProcess::Output() const { return m_dir.Read(m_name + ".out"); }
std::string RoleProcess::Errors() const { return m_dir.Read(m_name + ".err"); }

double Field(const std::string& line, const std::string& key, double fallback) {
    std::istringstream words(line);
    for (std::string word; words >> word;)
        if (word.rfind(key + "=", 0) == 0) return std::strtod(word.c_str() + key.size() + 1, nullptr);
    return fallback;
}

void WatchStopSignals() {
    std::signal(SIGTERM, OnStopSignal);
    std::signal(SIGINT, OnStopSignal);
}

bool StopRequested() { return g_stop != 0; }

void SayLine(const std::string& line) {
    std::fputs(line.c_str(), stdout);
    std::fflush(stdout);
}

void StayUntilStopped() {
    while (!StopRequested()) std::this_thread::sleep_for(std::chrono::milliseconds(20));
}

int RunRoleOrDrive(int argc, char** argv, const std::map<std::string, Role>& roles, int (*drive)(const Args&)) {
    if (argc > 1) {
        const auto it = roles.find(argv[1]);
        // An argv[1] that names no role falls through to the driver, which reads it as an option.
        if (it != roles.end()) return it->second(argc, argv);
    }
    return drive(Args(argc, argv));
}

}  // namespace zq::bench
