#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zq::configd {

// The subjects of configuration sync, under the fabric's prefix:
//
//   <prefix>.config.version.<module>          a module's latest version (stream)
//   <prefix>.config.content.<sha256>.<part>    a part of a file's content (stream)
//   <prefix>.config.confirm.<host>             what <host> made of each version it read
//   <prefix>.config.presence.<host>            <host>'s heartbeat
//
// Plain subjects end in the host that sends them, so that the cluster's
// permissions can bind each host to its own.
//
// The stream keeps one message per subject: the latest version of each
// module, and the content by its hash, which never changes under its name.
class ConfigSubjects {
public:
    explicit ConfigSubjects(std::string prefix) : m_base(std::move(prefix) + ".config.") {}

    std::string Version(uint16_t module) const { return m_base + "version." + std::to_string(module); }
    std::string AllVersions() const { return m_base + "version.*"; }
    std::string Content(const std::string& sha256, uint32_t part) const {
        return m_base + "content." + sha256 + "." + std::to_string(part);
    }
    std::string AllContent() const { return m_base + "content.>"; }
    std::string Confirm(const std::string& host) const { return m_base + "confirm." + host; }
    std::string AllConfirms() const { return m_base + "confirm.*"; }
    std::string Presence(const std::string& host) const { return m_base + "presence." + host; }
    std::string AllPresence() const { return m_base + "presence.*"; }

    // The module a version subject names; none for any other subject.
    std::optional<uint16_t> ModuleOf(std::string_view subject) const;

    // A host's name is one subject token: 1 to 64 letters, digits, '-' or '_'.
    static bool ValidHost(std::string_view host);

private:
    std::string m_base;
};

}  // namespace zq::configd
