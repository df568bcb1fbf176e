#pragma once
#include <cstdint>
#include <memory>

#include "CliSetup.h"
#include "StderrLogClient.h"
#include "zq_cmder_helper.h"

// The library, initialised for one command: points the proxy discovery where
// the global options say, calls INIT_ZQ_CMDER, and END_ZQ_CMDER at the end.
namespace zqctl {

class LibrarySession {
public:
    explicit LibrarySession(const GlobalOptions& options);
    ~LibrarySession();
    LibrarySession(const LibrarySession&) = delete;
    LibrarySession& operator=(const LibrarySession&) = delete;

    // INIT_ZQ_CMDER's result. Throws std::runtime_error when --port cannot be
    // put in place.
    int32_t Start(CmdCallback callback);

private:
    const GlobalOptions& m_options;
    std::unique_ptr<StderrLogClient> m_logClient;
    bool m_started = false;
};

}  // namespace zqctl
