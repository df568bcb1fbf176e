/*
 * Helpers for running under a service manager: readiness notices (a no-op without systemd), a
 * check of whether stderr is the journal, and raising the descriptor limit.
 */
#include "Daemon.h"

#include <sys/resource.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>

#ifdef ZQ_HAVE_SYSTEMD
#include <systemd/sd-daemon.h>
#endif

namespace zq::proxy {

void NotifyServiceManager(const char* state) {
#ifdef ZQ_HAVE_SYSTEMD
    sd_notify(0, state);
#else
    (void)state;
#endif
}

bool StderrIsJournal() {
    const char* stream = std::getenv("JOURNAL_STREAM");
    if (stream == nullptr) return false;
    unsigned long long dev = 0;
    unsigned long long ino = 0;
    if (std::sscanf(stream, "%llu:%llu", &dev, &ino) != 2) return false;
    struct stat st {};
    // The variable alone is not enough: file descriptor 2 must be the very file it names, matched
    // by device and inode.
    return ::fstat(2, &st) == 0 && st.st_dev == dev && st.st_ino == ino;
}

void RaiseDescriptorLimit() {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur >= limit.rlim_max) return;
    limit.rlim_cur = limit.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &limit);
}

}  // namespace zq::proxy
