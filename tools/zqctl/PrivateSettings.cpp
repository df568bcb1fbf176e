/*
 * Builds a throw-away settings store and settings document in a new temporary folder so that the
 * library finds the proxy's port there. The constructor makes the folder and writes
 * config/client_sys_set.kvd, which names the port. It then writes registry.ini, whose path entry
 * points back at the folder. The destructor deletes the folder and everything in it, and a failed
 * constructor deletes whatever it made before rethrowing.
 */
#include "PrivateSettings.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <string>

namespace zqctl {

namespace {
void WriteFile(const std::filesystem::path& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary);
    out << text;
    out.close();
    // The stream is closed before its state is checked, so an error while flushing the text also
    // throws.
    if (!out) throw std::runtime_error("cannot write " + path.string());
}
}  // namespace

PrivateSettings::PrivateSettings(uint16_t port) {
    // mkdtemp replaces the trailing XXXXXX in place, which is why the pattern is a writable
    // std::string passed through data().
    std::string pattern = (std::filesystem::temp_directory_path() / "zqctl-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr)
        throw std::runtime_error("cannot make a temporary folder: " + std::string(std::strerror(errno)));
    m_dir = pattern;
    try {
        std::filesystem::create_directories(m_dir / "config");
        WriteFile(m_dir / "config" / "client_sys_set.kvd",
                  "<?xml version=\"1.0\" encoding=\"gb2312\"?>\n<ClientSysSet>\n   <filecontent>\n"
                  "      <proxy module_auth_port=\"" +
                      std::to_string(port) + "\"/>\n   </filecontent>\n</ClientSysSet>\n");
        // The store's path entry names the temporary folder, under which config/client_sys_set.kvd
        // was just written.
        WriteFile(StorePath(), "[SOFTWARE\\Korvel\\ZQ]\npath=" + m_dir.string() + "\n");
    } catch (...) {
        // The error_code overload keeps cleanup from throwing, so the original exception is the
        // one that propagates.
        std::error_code ec;
        std::filesystem::remove_all(m_dir, ec);
        throw;
    }
}

PrivateSettings::~PrivateSettings() {
    // The error_code overload keeps the destructor from throwing when removal fails.
    std::error_code ec;
    std::filesystem::remove_all(m_dir, ec);
}

}  // namespace zqctl
