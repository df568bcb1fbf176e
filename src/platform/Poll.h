#pragma once
#include <cstdint>

namespace zq::platform {

// What one wait reports about one descriptor.
struct PollEntry {
    int fd = -1;
    bool wantRead = false;
    bool wantWrite = false;
    bool readable = false;  // also set on hang-up or error, as a read then reports it
    bool writable = false;  // also set on error when writing was asked for
};

enum class PollStatus { Ready, TimedOut, Interrupted, Failed };

// Waits at most timeoutMs for any of the entries; poll(), so any descriptor
// number works.
PollStatus PollFor(PollEntry* entries, int count, int timeoutMs);

}  // namespace zq::platform
