/*
 * Serves the live page, /metrics and the JSON endpoints through cpp-httplib, reading a fresh
 * snapshot from the store for each request. The constructor installs a BoundedTaskQueue for the
 * worker threads and sets the limits before Routes registers the handlers. Start binds and runs
 * the listen loop on m_thread, and Stop ends it. Each accepted socket goes through
 * process_and_close_socket, which answers 503 at once while the queue is shedding and otherwise
 * serves one request under DeadlineStream's deadlines.
 */
#include "WatchHttpServer.h"

#include <sys/socket.h>
#include <unistd.h>

#include <charconv>
#include <optional>

#include "BoundedTaskQueue.h"
#include "DeadlineStream.h"
#include "LivePage.h"
#include "MetricsText.h"
#include "ValuesJson.h"
#include "WallClock.h"

namespace zq::watchd {

namespace {

constexpr const char* kJson = "application/json";

// Parses a query parameter as T only if the whole text is a number in T's range. module=70000 as
// uint16_t, "-1", "12x" and an empty value all give nullopt, just as an absent parameter does.
template <typename T>
std::optional<T> Param(const httplib::Request& req, const char* name) {
    if (!req.has_param(name)) return std::nullopt;
    const std::string text = req.get_param_value(name);
    T value{};
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
    return value;
}

// The message goes into the JSON body as given.
void Fail(httplib::Response& res, int status, const std::string& message) {
    res.status = status;
    res.set_content("{\"error\":\"" + message + "\"}\n", kJson);
}

}  // namespace

WatchHttpServer::WatchHttpServer(const WatchStore& store, WatchCounters& counters, HttpLimits limits)
    : m_store(store), m_counters(counters), m_limits(limits) {
    // httplib calls this to create its task queue, so workers and waiting places are capped by the
    // HttpLimits.
    new_task_queue = [this] { return new BoundedTaskQueue(m_limits.threads, m_limits.maxWaiting); };
    set_payload_max_length(m_limits.maxRequestBytes);
    // duration_cast truncates, so a 2500 ms request timeout becomes 2 s, and the +1 gives 3 s,
    // which is never below the limit.
    set_read_timeout(std::chrono::duration_cast<std::chrono::seconds>(m_limits.requestTimeout).count() + 1);
    set_write_timeout(std::chrono::duration_cast<std::chrono::seconds>(m_limits.writeTimeout).count() + 1);
    set_default_headers({{"Cache-Control", "no-store"}, {"X-Content-Type-Options", "nosniff"}});
    Routes();
}

WatchHttpServer::~WatchHttpServer() { Stop(); }

void WatchHttpServer::Routes() {
    Get("/", [](const httplib::Request&, httplib::Response& res) {
        // The page is a fixed string_view, so it is passed as pointer and size.
        res.set_content(LivePage().data(), LivePage().size(), "text/html; charset=utf-8");
    });
    Get("/metrics", [this](const httplib::Request&, httplib::Response& res) {
        res.set_content(RenderMetrics(m_store.Values(), m_counters, m_store.MaxKeys(), WallClockMs()),
                        "text/plain; version=0.0.4; charset=utf-8");
    });
    Get("/api/values", [this](const httplib::Request& req, httplib::Response& res) {
        std::optional<uint16_t> module;
        // A missing module lists every module. A module that is given but is not a valid uint16_t
        // gets a 400 and no listing.
        if (req.has_param("module") && !(module = Param<uint16_t>(req, "module")))
            return Fail(res, 400, "module must be a module id of 0 to 65535");
        res.set_content(RenderValuesJson(m_store.Values(module), WallClockMs()), kJson);
    });
    Get("/api/history", [this](const httplib::Request& req, httplib::Response& res) {
        const auto module = Param<uint16_t>(req, "module");
        const auto key = Param<uint32_t>(req, "key");
        // Both parameters are required and must be in range; otherwise the answer is 400.
        if (!module || !key) return Fail(res, 400, "give module=M (0 to 65535) and key=K (0 to 4294967295)");
        const auto history = m_store.History(*module, *key);
        // An empty result from History means the store does not hold that key, so the answer is
        // 404.
        if (!history) return Fail(res, 404, "no such key");
        res.set_content(RenderHistoryJson(*history, WallClockMs()), kJson);
    });
}

uint16_t WatchHttpServer::Start(const std::string& host, uint16_t port) {
    // Port 0 asks the system for a free port and returns the one bound. A failed bind in either
    // branch makes Start return 0.
    int bound = port;
    if (port == 0)
        bound = bind_to_any_port(host);
    else if (!bind_to_port(host, port))
        bound = 0;
    if (bound <= 0) return 0;
    m_thread = std::thread([this] { listen_after_bind(); });
    return static_cast<uint16_t>(bound);
}

void WatchHttpServer::Stop() {
    // Does nothing if Start never launched the listen thread. stop() makes listen_after_bind
    // return, so the join below ends.
    if (!m_thread.joinable()) return;
    stop();
    m_thread.join();
}

bool WatchHttpServer::process_and_close_socket(socket_t sock) {
    // Overrides httplib's per-socket handling, so a shed connection gets a fixed answer without
    // taking a worker's request path.
    if (BoundedTaskQueue::Shedding()) {
        m_counters.httpShed.fetch_add(1, std::memory_order_relaxed);
        static constexpr char kBusy[] =
            "HTTP/1.1 503 Service Unavailable\r\nRetry-After: 1\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
        // MSG_NOSIGNAL keeps a closed peer from raising SIGPIPE, and MSG_DONTWAIT keeps the send
        // from blocking. A failed send is ignored because the socket is closed anyway.
        [[maybe_unused]] const ssize_t sent = ::send(sock, kBusy, sizeof kBusy - 1, MSG_NOSIGNAL | MSG_DONTWAIT);
        // A request already here is read away, so the close is a plain end
        // rather than a reset that could overtake the answer.
        char sink[4096];
        // At most four non-blocking reads of 4096 bytes each, so a busy sender cannot keep this
        // thread here.
        for (int i = 0; i < 4 && ::recv(sock, sink, sizeof sink, MSG_DONTWAIT) > 0; ++i) {
        }
        ::shutdown(sock, SHUT_RDWR);
        ::close(sock);
        return true;
    }
    // The request deadline is absolute: reading the whole request, however slowly it arrives, must
    // end within requestTimeout of now.
    DeadlineStream stream(sock, DeadlineStream::Clock::now() + m_limits.requestTimeout, m_limits.writeTimeout,
                          m_limits.maxRequestBytes);
    bool closed = false;
    // close_connection is true, so each connection serves exactly one request before the socket is
    // shut down and closed.
    const bool ok = process_request(stream, true, closed, nullptr);
    ::shutdown(sock, SHUT_RDWR);
    ::close(sock);
    return ok;
}

}  // namespace zq::watchd
