/*
 * Reads from /proc a process's CPU time, context switches and resident memory, and gives this
 * process's own CPU time and the machine's load. SampleProcess walks each thread folder under
 * task, adding that thread's CPU time and the switch counts from its status file; ResidentOf reads
 * the memory fields of the process's status file. A file that cannot be read comes back empty, and
 * a field not found reads as 0.
 */
#include "common/ProcFigures.h"

#include <sys/resource.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace zq::bench {
namespace {

std::string ReadAll(const std::string& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The number after "name:" at the start of a line of a status file, or 0.
uint64_t StatusField(const std::string& text, const std::string& name) {
    // The leading newline ties the match to a line start, so "voluntary_ctxt_switches:" cannot
    // match inside "nonvoluntary_ctxt_switches:".
    std::string key = "\n";
    key += name;
    key += ':';
    const size_t at = text.find(key);
    if (at == std::string::npos) return 0;
    // strtoull skips the blanks after the colon and stops before a " kB" suffix.
    return std::strtoull(text.c_str() + at + key.size(), nullptr, 10);
}

double ThreadCpuSeconds(const std::string& taskDir) {
    // First field of schedstat: nanoseconds on the CPU.
    std::ifstream sched(taskDir + "/schedstat");
    unsigned long long ns = 0;
    // When schedstat is missing or shows zero, the tick counts in stat are used instead.
    if (sched >> ns && ns > 0) return static_cast<double>(ns) / 1e9;
    // utime and stime are fields 14 and 15, after the parenthesised name.
    const std::string stat = ReadAll(taskDir + "/stat");
    // The last ')' is searched for because the thread name inside the parentheses may itself hold
    // spaces or parentheses.
    const size_t close = stat.rfind(')');
    if (close == std::string::npos) return 0;
    // Skipping ") " makes field 3 the first one read; eleven reads drop fields 3 to 13, leaving
    // utime and stime next.
    std::istringstream fields(stat.substr(close + 2));
    std::string skip;
    for (int i = 3; i < 14; ++i) fields >> skip;
    unsigned long long utime = 0, stime = 0;
    fields >> utime >> stime;
    // Ticks over the clock rate: 250 ticks at 100 per second give 2.5 seconds.
    return static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

}  // namespace

ProcessUse SampleProcess(pid_t pid) {
    ProcessUse use;
    const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(tasks, ec)) {
        const std::string dir = entry.path().string();
        const std::string status = ReadAll(dir + "/status");
        if (status.empty()) continue;  // the thread ended meanwhile
        use.cpuSeconds += ThreadCpuSeconds(dir);
        use.voluntarySwitches += StatusField(status, "voluntary_ctxt_switches");
        use.involuntarySwitches += StatusField(status, "nonvoluntary_ctxt_switches");
        ++use.threads;
    }
    return use;
}

double SelfCpuSeconds() {
    rusage use{};
    getrusage(RUSAGE_SELF, &use);
    const auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; };
    return seconds(use.ru_utime) + seconds(use.ru_stime);
}

Resident ResidentOf(pid_t pid) {
    const std::string status = ReadAll("/proc/" + std::to_string(pid) + "/status");
    // Absent fields read as 0; a status without VmRSS is no process's.
    const auto field = [&](const char* name) { return static_cast<long>(StatusField(status, name)); };
    // With no VmRSS line all three figures stay at -1.
    if (status.find("\nVmRSS:") == std::string::npos) return {};
    return {field("VmRSS"), field("RssAnon"), field("RssFile")};
}

std::string LoadAverage() {
    std::ifstream in("/proc/loadavg");
    std::string one, five, fifteen;
    in >> one >> five >> fifteen;
    return one + " " + five + " " + fifteen;
}

}  // namespace zq::bench
