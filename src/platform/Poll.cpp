/*
 * Copies up to four PollEntry records into pollfd slots and waits once in poll(). It then writes
 * the result back as readable and writable flags, reporting a signal interruption as Interrupted
 * and any other error, or a count outside 0 to 4, as Failed.
 */
#include "platform/Poll.h"

#include <poll.h>

#include <cerrno>

namespace zq::platform {

PollStatus PollFor(PollEntry* entries, int count, int timeoutMs) {
    pollfd fds[4];
    if (count < 0 || count > 4) return PollStatus::Failed;
    for (int i = 0; i < count; ++i) {
        fds[i].fd = entries[i].fd;
        fds[i].events = static_cast<short>((entries[i].wantRead ? POLLIN : 0) | (entries[i].wantWrite ? POLLOUT : 0));
        fds[i].revents = 0;
    }
    const int r = ::poll(fds, static_cast<nfds_t>(count), timeoutMs);
    if (r < 0) return errno == EINTR ? PollStatus::Interrupted : PollStatus::Failed;
    for (int i = 0; i < count; ++i) {
        const short ev = fds[i].revents;
        // A flag is set only for a direction that was asked for, so a hang-up on a read-only entry
        // never marks it writable.
        entries[i].readable = entries[i].wantRead && (ev & (POLLIN | POLLHUP | POLLERR)) != 0;
        entries[i].writable = entries[i].wantWrite && (ev & (POLLOUT | POLLERR | POLLHUP)) != 0;
    }
    return r == 0 ? PollStatus::TimedOut : PollStatus::Ready;
}

}  // namespace zq::platform
