#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "CliSetup.h"
#include "LinkWatch.h"
#include "PrivateSettings.h"
#include "zq_cmder_helper.h"

// The library, started for one command as a module registered with the
// proxy, and ended again with the session.
namespace zqctl {

class LibrarySession {
public:
    explicit LibrarySession(const GlobalOptions& options);
    ~LibrarySession();
    LibrarySession(const LibrarySession&) = delete;
    LibrarySession& operator=(const LibrarySession&) = delete;

    // Finds the proxy's port, makes sure something listens there, starts the
    // library and waits until the proxy has registered the module: the given
    // --module, else a free id of the private range. Returns kExitOk, or the
    // exit status after one line on stderr saying what went wrong. Throws
    // BadInput for a settings store that does not name a proxy.
    int Open(CmdCallback callback);

    uint16_t Module() const { return m_module; }
    // "127.0.0.1:5100", for messages.
    std::string Endpoint() const;
    const LinkWatch& Watch() const { return m_watch; }
    void ResetWatch() { m_watch.Reset(); }

private:
    uint16_t FindPort();
    int NoAnswer(uint16_t id) const;
    int Refused(const std::vector<uint16_t>& ids) const;

    const GlobalOptions& m_options;
    LinkWatch m_watch;
    std::optional<PrivateSettings> m_privateSettings;
    uint16_t m_port = 0;
    uint16_t m_module = 0;
    bool m_started = false;
};

}  // namespace zqctl
