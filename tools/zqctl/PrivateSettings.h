#pragma once
#include <cstdint>
#include <filesystem>

// A settings store and settings document of our own in a fresh temporary
// folder, naming `port`, so --port needs neither /etc nor an installation.
// The folder is removed with the object.
namespace zqctl {

class PrivateSettings {
public:
    // Throws std::runtime_error when the folder or files cannot be made.
    explicit PrivateSettings(uint16_t port);
    ~PrivateSettings();
    PrivateSettings(const PrivateSettings&) = delete;
    PrivateSettings& operator=(const PrivateSettings&) = delete;

    std::filesystem::path StorePath() const { return m_dir / "registry.ini"; }

private:
    std::filesystem::path m_dir;
};

}  // namespace zqctl
