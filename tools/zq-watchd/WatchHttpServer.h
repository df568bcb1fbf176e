#pragma once
#include <httplib.h>

#include <cstdint>
#include <string>
#include <thread>

#include "HttpLimits.h"
#include "WatchCounters.h"
#include "WatchStore.h"

namespace zq::watchd {

// The HTTP face: /metrics, /api/values, /api/history and the live page at /.
// Each connection carries one request and is closed after the answer.
class WatchHttpServer final : public httplib::Server {
public:
    WatchHttpServer(const WatchStore& store, WatchCounters& counters, HttpLimits limits);
    ~WatchHttpServer() override;

    // Binds `host`:`port` (0: a free port) and serves from a thread of its
    // own. The bound port, or 0 when binding failed.
    uint16_t Start(const std::string& host, uint16_t port);
    void Stop();

private:
    bool process_and_close_socket(socket_t sock) override;
    void Routes();

    const WatchStore& m_store;
    WatchCounters& m_counters;
    const HttpLimits m_limits;
    std::thread m_thread;
};

}  // namespace zq::watchd
