#pragma once
#include <cstddef>
#include <cstdint>

// The link's socket calls. Every function reports failure through its result
// and the thread's errno (LastSystemError), never by raising a signal.
namespace zq::platform {

constexpr int kInvalidSocket = -1;

// Outcome of a non-blocking call that may have to wait.
enum class IoStatus { Done, WouldBlock, Interrupted, Failed };

// Non-blocking, close-on-exec IPv4 stream socket; kInvalidSocket on failure.
int CreateStreamSocket();

// Address reuse, no-delay; failures are not reported (they are harmless).
void SetLinkSocketOptions(int fd);

// Starts a connect to 127.0.0.1:port. Done: connected at once; WouldBlock:
// under way, the wait reports the outcome; Failed: errno holds the reason.
IoStatus ConnectLoopback(int fd, uint16_t port);

// The pending error of a socket (0 when the connect succeeded).
int PendingSocketError(int fd);

// One receive into two runs of storage, filled in order; `got` holds the
// count when Done (0 means the peer closed).
IoStatus ReceiveTwo(int fd, uint8_t* first, size_t firstSize, uint8_t* second, size_t secondSize, size_t& got);

// One send of two runs of bytes as one stream, in one call, that never
// raises SIGPIPE; `sent` holds the count when Done.
IoStatus SendTwo(int fd, const uint8_t* first, size_t firstSize, const uint8_t* second, size_t secondSize, size_t& sent);

// The socket library of the platform: nothing to start on Linux; the version
// reported is 1.1 so callers keep their version check.
bool StartSocketLibrary(uint16_t wanted, uint16_t& got);

}  // namespace zq::platform
