#pragma once
#include <CLI/CLI.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "Undeliverable.h"
#include "link/CmdHead.h"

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

// Where a module lives when it is not local: behind a control device or
// behind another proxy (--device ADDR, --proxy ADDR).
struct Remote {
    std::optional<uint32_t> device;
    std::optional<uint32_t> proxy;
    bool Local() const { return !device && !proxy; }
};
void AddRemoteOptions(CLI::App* command, Remote& remote);
// " at device 0.0.0.7", " behind proxy 10.0.0.2", or nothing.
std::string RemoteText(const Remote& remote);
// The packet for a remote module as the proxy's report names it; nothing
// for a local one.
std::optional<RemoteTarget> TargetOf(const Remote& remote, uint16_t module, uint32_t command);
// The header fields the library puts on that packet (its sequence aside).
zq::CmdHead SentHead(const RemoteTarget& target);
// The export for the addressing form: SEND_CMD_TO_LOCALMODULE,
// SEND_CMD_TO_CONTROLDEVICE or SEND_CMD_TO_PROXY.
int32_t SendTo(const Remote& remote, uint16_t module, uint32_t command, const std::vector<uint8_t>& payload);

}  // namespace zqctl
