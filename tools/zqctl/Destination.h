#pragma once
#include <cstdint>

// Whether a local module is there to take a command. The proxy reports an
// undeliverable command only to a waiting query, never to a plain send, so
// zqctl looks the module up in the proxy's list before it sends.
namespace zqctl {

class LibrarySession;

// kExitOk when `module` is registered, or when the list cannot tell (no
// answer in time, more modules than it lists, or module 0, the proxy).
// Otherwise one line on stderr and kExitUnreachable, or kExitNoProxy when
// the link was lost.
int RequireRegistered(const LibrarySession& session, uint16_t module, uint32_t timeoutMs);

}  // namespace zqctl
