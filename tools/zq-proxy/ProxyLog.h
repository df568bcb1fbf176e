#pragma once
#include <cstdint>
#include <optional>
#include <string>

namespace zq {
struct CmdHead;
}

namespace zq::proxy {

// Every line the proxy writes, in one place. Lines go to stderr; the
// per-packet trace only with --verbose.
class ProxyLog {
public:
    explicit ProxyLog(bool verbose) : m_verbose(verbose) {}
    bool Verbose() const { return m_verbose; }

    void Listening(uint16_t port);
    void PortInUse(uint16_t port);
    void StartFailed(const char* what, int error);
    void PortFileFailed(const std::string& path, int error);
    void Stopping(int signal);
    void AcceptFailed(int error);

    void Accepted(uint64_t conn, const std::string& peer);
    void Closed(uint64_t conn, std::optional<uint16_t> module, const char* reason, uint64_t droppedUnregistered);
    void Registered(uint64_t conn, uint16_t module);
    void Refused(uint64_t conn, uint16_t module, uint16_t result);
    void DroppedUnregistered(uint64_t conn, const CmdHead& head);
    void DroppedOversize(uint64_t conn, const CmdHead& head);
    void DroppedProxyCommand(uint64_t conn, const CmdHead& head);
    void DroppedForged(uint64_t conn, uint16_t module, const CmdHead& head);

    // --verbose: one line per packet and what became of it.
    void Packet(uint64_t conn, const CmdHead& head, const char* outcome);

private:
    void Line(const char* format, ...) __attribute__((format(printf, 2, 3)));

    bool m_verbose;
};

}  // namespace zq::proxy
