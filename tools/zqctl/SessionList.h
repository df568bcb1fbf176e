#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

// zq-proxy's sessions extension: the remote modules that have a local id
// here, their own or an alias from the proxy's reserved range. A module asks
// with command 44019 to module 0 (payload: u32 token, u16 the first local id
// to list) and the proxy answers 44020 from module 0 with a page of the list
// (layout in docs/records.md).
namespace zqctl {

constexpr uint32_t kCmdSessions = 44019;
constexpr uint32_t kCmdSessionsReply = 44020;
constexpr size_t kSessionRequestBytes = 6;
constexpr size_t kSessionListOffset = 12;
constexpr size_t kSessionRecordBytes = 12;

// Kinds of node a remote module lives on.
constexpr uint8_t kNodeProxy = 1;
constexpr uint8_t kNodeDevice = 2;

struct RemoteSession {
    uint16_t local = 0;   // its id here: its own, or an alias
    uint16_t module = 0;  // its own id on its node
    uint32_t node = 0;    // the node's address
    uint8_t nodeKind = 0;
    bool alias = false;
    uint16_t idleS = 0;  // seconds since last used
};

struct SessionPage {
    uint32_t token = 0;
    uint32_t total = 0;  // live sessions in all, listed or not
    std::vector<RemoteSession> sessions;
};

// What zqctl learnt of the proxy's sessions, page by page.
struct SessionList {
    uint32_t total = 0;
    std::vector<RemoteSession> sessions;  // ascending by local id
};

std::vector<uint8_t> SessionRequest(uint32_t token, uint16_t firstLocal);
// Nothing when the payload is too short to be a reply. A count above what
// the payload holds is cut to it.
std::optional<SessionPage> DecodeSessionReply(std::span<const uint8_t> payload);

// "proxy", "device", "unknown".
const char* NodeKindName(uint8_t kind);
// "10.0.0.1" for a proxy, "device 0.0.0.7" for a device.
std::string NodeText(uint8_t kind, uint32_t node);
// "module 17 at 10.0.0.1", "module 17 at device 0.0.0.7".
std::string RemoteModuleText(const RemoteSession& s);
// "alias 61442 = module 17 at 10.0.0.1", "session 17 = module 17 at ...".
std::string SessionText(const RemoteSession& s);

// The node as JSON fields: "node", "node_text", "node_kind".
class JsonObject;
void AddNodeFields(JsonObject& o, const RemoteSession& s);
// One session as a JSON object: local, module, node, node_text, node_kind,
// alias, idle_s.
std::string SessionJson(const RemoteSession& s);
// The sessions as a JSON array.
std::string SessionsJson(const std::vector<RemoteSession>& sessions);

// The sessions under a heading, one a line with its idle time; nothing when
// there are none.
std::string FormatSessionLines(const SessionList& list);

}  // namespace zqctl
