#pragma once
#include <sys/types.h>

#include <cstdint>
#include <string>

namespace zq::bench {

// What a process has used so far, summed over its live threads.
struct ProcessUse {
    double cpuSeconds = 0;            // on-CPU time
    uint64_t voluntarySwitches = 0;   // the thread gave up the CPU: a wait or sleep ended it
    uint64_t involuntarySwitches = 0;
    uint32_t threads = 0;
};

// From /proc/<pid>/task/*: the scheduler's nanosecond run time where the
// kernel keeps it, else user + system clock ticks.
ProcessUse SampleProcess(pid_t pid);

// CPU time of this process so far, all threads (getrusage).
double SelfCpuSeconds();

// Resident set of a process in KiB: all of it (VmRSS), its anonymous part
// (heap, stacks: the process's own) and its file-backed part (code and data
// pages of the program and its libraries, shared with other processes that
// map the same files). -1 where the kernel does not tell.
struct Resident {
    long totalKiB = -1;
    long anonKiB = -1;
    long fileKiB = -1;
};
Resident ResidentOf(pid_t pid);

// The machine's load average over 1, 5 and 15 minutes, as /proc/loadavg
// gives it ("2.10 1.85 1.60"), to print beside every figure.
std::string LoadAverage();

}  // namespace zq::bench
