#pragma once
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>

#include "SessionList.h"

// zq-proxy's monitor extension: a registered module subscribes with command
// 44016 to module 0 (payload: u32 token) and the proxy answers 44017 (u32
// token, u32 result: 0 subscribed, 1 refused); from then on, until the
// connection closes, it sends one event, 44018 from module 0, per packet it
// handles, and one per session of a remote module opened or closed here
// (first one "opened" for each live session). Layouts in docs/records.md.
namespace zqctl {

constexpr uint32_t kCmdMonitorSubscribe = 44016;
constexpr uint32_t kCmdMonitorSubscribeReply = 44017;
constexpr uint32_t kCmdMonitorEvent = 44018;
constexpr size_t kMonitorEventBytes = 48;
constexpr size_t kMonitorReplyBytes = 8;

struct MonitorEvent {
    uint64_t timeUs = 0;  // when the proxy handled the packet, microseconds since 1970 UTC
    uint16_t srcModule = 0;
    uint16_t dstModule = 0;
    uint32_t command = 0;
    uint32_t length = 0;  // payload bytes
    uint32_t proxyAddress = 0;
    uint32_t deviceAddress = 0;
    uint32_t sequence = 0;
    uint16_t outcome = 0;
    uint16_t code = 0;     // outcome 2: the error reported; 3: why it was dropped; 6, 7: 1 an alias
    uint32_t dropped = 0;  // copies the proxy dropped for this monitor so far
    uint64_t connection = 0;  // the proxy's serial number of the sending connection
};

constexpr uint16_t kOutcomeSessionOpened = 6;
constexpr uint16_t kOutcomeSessionClosed = 7;

// Nothing when the payload is too short to be an event.
std::optional<MonitorEvent> DecodeMonitorEvent(std::span<const uint8_t> payload);

// The session a session event (outcome 6 or 7) names; nothing for other
// events.
std::optional<RemoteSession> EventSession(const MonitorEvent& event);

// The live sessions whose local id is an alias, as the monitor learns them
// from session events.
class AliasBook {
public:
    void Learn(const MonitorEvent& event);
    // The session behind an alias, or null.
    const RemoteSession* Find(uint16_t local) const;

private:
    std::map<uint16_t, RemoteSession> m_aliases;
};

// "delivered", "answered by the proxy", "undeliverable", "dropped",
// "forwarded", "arrived", "session opened", "session closed"; "outcome N"
// for others.
std::string OutcomeName(uint16_t outcome);
// What the code of an undeliverable or dropped packet means; empty for the
// other outcomes.
std::string OutcomeCodeName(uint16_t outcome, uint16_t code);

// How the monitor writes a header's proxy or device address: "local" for
// 0xFFFFFFFF, "proxy" for 0xFFFFFFFE (to a proxy), else the dotted quad.
std::string MonitorAddressText(uint32_t address);

// One event, as text:
//   09:30:00.123 17 -> 23 command 0x00001234, 16 bytes: delivered
//   09:30:00.124 41 -> 99 command 0x00000010, 0 bytes: undeliverable, code 2 (DST_MOUDLE_UNREACHABLE)
//   09:30:00.125 alias 61442 = module 17 at 10.0.0.1 (opened)
// with the addresses when they are not local, a module id that `aliases`
// knows as "61442 (alias of module 17 at 10.0.0.1)", and "; N copies
// dropped before this" when `newlyDropped` is not 0; or as one JSON object.
// Ends with a line feed.
std::string FormatMonitorEvent(const MonitorEvent& event, uint32_t newlyDropped, bool json,
                               const AliasBook* aliases = nullptr);

}  // namespace zqctl
