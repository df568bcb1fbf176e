/*
 * Turns a proxy transfer-failure code and its target into one message line or one JSON object.
 * Reason supplies words for three codes. Otherwise the library's name for the code takes their
 * place.
 */
#include "Undeliverable.h"

#include "JsonObject.h"
#include "link/Address.h"
#include "link/LinkErrorCode.h"

namespace zqctl {

namespace {
// What the code says of this target; empty for codes without words of their own.
std::string Reason(const RemoteTarget& t, uint32_t code) {
    const std::string node = (t.device ? "device " : "proxy ") + zq::AddressText(t.address);
    const std::string module = "module " + std::to_string(t.module);
    const std::string where = (t.device ? " behind " : " at ") + node;
    switch (code) {
        // Only the node is named, since no module could be reached.
        case zq::DST_PROXY_UNREACHABLE: return node + " unreachable";
        case zq::DST_MOUDLE_UNREACHABLE: return module + " not registered" + where;
        case zq::TRANS_DATA_BY_SOCKET_BLOCK: return module + where + " is blocked (not reading)";
        default: return "";
    }
}
}  // namespace

std::string FormatUndeliverable(const RemoteTarget& t, uint32_t code, bool json) {
    const std::string reason = Reason(t, code);
    const char* name = zq::LinkErrorCodeName(code);
    if (json) {
        JsonObject o;
        o.Bool("undeliverable", true)
            .Number("code", code)
            .Text("code_name", name)
            .Number("module", t.module)
            .Number("command", t.command)
            .NumberAndText(t.device ? "device" : "proxy", t.address, zq::AddressText(t.address))
            .Text("reason", reason.empty() ? name : reason);
        return o.Str() + "\n";
    }
    const std::string head = "undeliverable: code " + std::to_string(code);
    // With words, they follow a comma. Otherwise the name goes in parentheses: "code 8
    // (TRANS_DATA_IS_TOO_BIG)".
    return (reason.empty() ? head + " (" + name + ")" : head + ", " + reason) + "\n";
}

}  // namespace zqctl
