#include "ProxyLog.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "link/CmdHead.h"
#include "ProxyPackets.h"

namespace zq::proxy {
namespace {

const char* RefusalText(uint16_t result) {
    switch (result) {
        case REG_MODULE_IN_USE: return "module id held by another connection";
        case REG_BAD_REQUEST: return "malformed registration request";
        case REG_RESERVED_ID: return "module id 0 is the proxy's own";
        case REG_ALREADY_REGISTERED: return "connection already registered";
        default: return "refused";
    }
}

}  // namespace

void ProxyLog::Line(const char* format, ...) {
    char text[512];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    // One write per line, so lines from a busy proxy never interleave.
    std::fprintf(stderr, "%s\n", text);
}

void ProxyLog::Listening(uint16_t port) { Line("zq-proxy listening on 127.0.0.1:%u", port); }

void ProxyLog::PortInUse(uint16_t port) {
    Line("zq-proxy: port %u on 127.0.0.1 is already in use (is another proxy running?)", port);
}

void ProxyLog::StartFailed(const char* what, int error) {
    Line("zq-proxy: cannot start: %s: %s", what, std::strerror(error));
}

void ProxyLog::PortFileFailed(const std::string& path, int error) {
    Line("zq-proxy: cannot write the port file %s: %s", path.c_str(), std::strerror(error));
}

void ProxyLog::Stopping(int signal) { Line("zq-proxy: stopping on signal %d (%s)", signal, strsignal(signal)); }

void ProxyLog::AcceptFailed(int error) {
    Line("zq-proxy: accept failed: %s; new connections wait", std::strerror(error));
}

void ProxyLog::Accepted(uint64_t conn, const std::string& peer) {
    Line("zq-proxy: [conn %llu] connected from %s", static_cast<unsigned long long>(conn), peer.c_str());
}

void ProxyLog::Closed(uint64_t conn, std::optional<uint16_t> module, const char* reason,
                      uint64_t droppedUnregistered) {
    char who[32] = "";
    if (module) std::snprintf(who, sizeof who, ", module %u", *module);
    char dropped[64] = "";
    if (droppedUnregistered > 0)
        std::snprintf(dropped, sizeof dropped, ", %llu packets dropped before registering",
                      static_cast<unsigned long long>(droppedUnregistered));
    Line("zq-proxy: [conn %llu] closed: %s%s%s", static_cast<unsigned long long>(conn), reason, who, dropped);
}

void ProxyLog::Registered(uint64_t conn, uint16_t module) {
    Line("zq-proxy: [conn %llu] registered module %u", static_cast<unsigned long long>(conn), module);
}

void ProxyLog::Refused(uint64_t conn, uint16_t module, uint16_t result) {
    Line("zq-proxy: [conn %llu] refused registration of module %u: %s (result %u)",
         static_cast<unsigned long long>(conn), module, RefusalText(result), result);
}

void ProxyLog::DroppedUnregistered(uint64_t conn, const CmdHead& head) {
    Line("zq-proxy: [conn %llu] dropped command %u to module %u: sent before registering (further ones "
         "are counted)",
         static_cast<unsigned long long>(conn), head.command, head.dstModule);
}

void ProxyLog::DroppedOversize(uint64_t conn, const CmdHead& head) {
    Line("zq-proxy: [conn %llu] dropped command %u to module %u: %u payload bytes, over the packet limit",
         static_cast<unsigned long long>(conn), head.command, head.dstModule, head.length);
}

void ProxyLog::DroppedForged(uint64_t conn, uint16_t module, const CmdHead& head) {
    Line("zq-proxy: [conn %llu] dropped command %u: registered as module %u but names module %u as its sender "
         "(further ones are counted)",
         static_cast<unsigned long long>(conn), head.command, module, head.srcModule);
}
void ProxyLog::DroppedProxyCommand(uint64_t conn, const CmdHead& head) {
    Line("zq-proxy: [conn %llu] dropped command %u from module %u: not a command of the proxy",
         static_cast<unsigned long long>(conn), head.command, head.srcModule);
}

void ProxyLog::Packet(uint64_t conn, const CmdHead& head, const char* outcome) {
    if (!m_verbose) return;
    Line("zq-proxy: [conn %llu] %u -> %u cmd %u seq %u len %u proxy 0x%08X device 0x%08X: %s",
         static_cast<unsigned long long>(conn), head.srcModule, head.dstModule, head.command, head.sequence,
         head.length, head.proxyAddress, head.deviceAddress, outcome);
}

}  // namespace zq::proxy
