/*
 * Turns zq-watchd's command line into WatchOptions with CLI11. --http and --retain are checked
 * during parsing by the same ParseHttpAddress and ParseDuration that convert them afterwards, so
 * that final conversion cannot fail. Number options are range-checked by CLI11 and written
 * straight into the options. Help and version end with status 0 and their text in message; any
 * other parse error gives status 64 and one error line.
 */
#include "WatchOptions.h"

#include <CLI/CLI.hpp>

#include <charconv>

namespace zq::watchd {

namespace {

constexpr int kExitUsage = 64;

constexpr const char* kDescription =
    "zq-watchd: the real-watch receiver, module 8. It registers with the local zq-proxy through the\n"
    "ZQCmderHelper library, keeps the latest value and a short history of every key that modules report\n"
    "with REPORT_REALWATCH_INFO, and shows them over HTTP: /metrics for Prometheus, /api/values and\n"
    "/api/history as JSON, and a live page at /.";

// Parses the whole of text as a T. Empty text, leftover characters, a value T can't hold ("70000"
// for uint16_t) or a sign an unsigned T rejects all give false.
template <typename T>
bool Whole(std::string_view text, T& value) {
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    return !text.empty() && error == std::errc() && end == text.data() + text.size();
}

// Adapts a check that returns an error text into a CLI11 validator. An empty return means valid,
// and the empty name and description keep the validator out of the help.
CLI::Validator Check(std::string (*check)(const std::string&)) {
    return CLI::Validator([check](std::string& text) { return check(text); }, "", "");
}

}  // namespace

bool ParseHttpAddress(const std::string& text, std::string& host, uint16_t& port) {
    // Splits at the last colon, so "[::1]:9108" gives host "[::1]" and port 9108. The port must be
    // all digits within 0 to 65535.
    const size_t colon = text.rfind(':');
    if (colon == std::string::npos || !Whole(std::string_view(text).substr(colon + 1), port)) return false;
    host = text.substr(0, colon);
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
    // ":9108" leaves no host, which means every IPv4 address.
    if (host.empty()) host = "0.0.0.0";
    // Leftover brackets ("[::1:80") or a space make the address invalid. Host and port may already
    // be written by then.
    return host.find_first_of("[] ") == std::string::npos;
}

bool ParseDuration(const std::string& text, int64_t& ms) {
    std::string_view digits(text);
    int64_t unit = 1000;
    // A trailing non-digit picks the unit; bare digits are seconds. So "90" is 90000 ms and "15m"
    // is 900000 ms.
    if (!text.empty() && (text.back() < '0' || text.back() > '9')) {
        switch (text.back()) {
            case 's': unit = 1000; break;
            case 'm': unit = 60'000; break;
            case 'h': unit = 3'600'000; break;
            case 'd': unit = 86'400'000; break;
            default: return false;
        }
        digits.remove_suffix(1);
    }
    int64_t count = 0;
    // The bound keeps count*unit at most half of INT64_MAX, so the product cannot overflow. "0s",
    // "s" and "-5m" are refused.
    if (!Whole(digits, count) || count <= 0 || count > INT64_MAX / unit / 2) return false;
    ms = count * unit;
    return true;
}

std::optional<int> ParseWatchOptions(const std::vector<std::string>& args, WatchOptions& o, std::string& message) {
    CLI::App app{kDescription, "zq-watchd"};
    app.set_version_flag("--version", std::string("zq-watchd ") + ZQ_VERSION_TEXT);
    std::string http = "127.0.0.1:9108";
    std::string retain = "24h";
    // Starts from the HttpLimits default, so that is the value --help shows.
    uint64_t requestTimeoutMs = static_cast<uint64_t>(o.http.requestTimeout.count());
    app.add_option("--http", http, "address and port of the HTTP listener; port 0 takes a free one")
        ->type_name("ADDR:PORT")
        ->capture_default_str()
        ->check(Check([](const std::string& t) -> std::string {
            std::string host;
            uint16_t port = 0;
            return ParseHttpAddress(t, host, port) ? "" : "not ADDR:PORT: " + t;
        }));
    app.add_option("--port-file", o.portFile, "write the HTTP port to this file once listening")->type_name("PATH");
    app.add_option("--settings", o.settings,
                   "the library's settings store, which names the proxy's port (default: ZQ_SETTINGS, else the machine's)")
        ->type_name("PATH");
    app.add_option("--history", o.history, "points of history kept per key")
        ->type_name("N")
        ->capture_default_str()
        ->check(CLI::Range(size_t{1}, size_t{1'000'000}));
    app.add_option("--max-keys", o.maxKeys, "keys (module and KeyID) held at most; records of further keys are refused")
        ->type_name("N")
        ->capture_default_str()
        ->check(CLI::Range(size_t{1}, size_t{10'000'000}));
    app.add_option("--db", o.db, "keep the history in this SQLite database too (default: memory only)")
        ->type_name("PATH");
    app.add_option("--retain", retain, "how long the database keeps points: N, Ns, Nm, Nh or Nd")
        ->type_name("DURATION")
        ->capture_default_str()
        ->check(Check([](const std::string& t) -> std::string {
            int64_t ms = 0;
            return ParseDuration(t, ms) ? "" : "not a duration such as 90s, 15m, 24h or 7d: " + t;
        }));
    app.add_option("--http-threads", o.http.threads, "HTTP connections served at once")
        ->type_name("N")
        ->capture_default_str()
        ->check(CLI::Range(size_t{1}, size_t{256}));
    app.add_option("--http-queue", o.http.maxWaiting,
                   "HTTP connections waiting for a thread at most; more are answered 503")
        ->type_name("N")
        ->capture_default_str()
        ->check(CLI::Range(size_t{0}, size_t{100'000}));
    app.add_option("--http-timeout", requestTimeoutMs, "milliseconds a client has to send its request, and per write")
        ->type_name("MS")
        ->capture_default_str()
        ->check(CLI::Range(uint64_t{100}, uint64_t{600'000}));

    // CLI11's vector parse takes the arguments in reverse order and without the program name:
    // {"zq-watchd", "--http", ":0"} becomes {":0", "--http"}.
    std::vector<std::string> reversed(args.rbegin(), args.rend() - 1);
    try {
        app.parse(reversed);
    } catch (const CLI::ParseError& e) {
        // Exit code 0 marks --help or --version. The message is the help text, or the version line
        // CLI11 carries in the error.
        if (e.get_exit_code() == 0) {
            message = dynamic_cast<const CLI::CallForHelp*>(&e) != nullptr ? app.help() : std::string(e.what()) + "\n";
            return 0;
        }
        message = std::string("zq-watchd: ") + e.what() + " (see 'zq-watchd --help')\n";
        return kExitUsage;
    }
    // Both values already passed their checks above, so these conversions succeed.
    ParseHttpAddress(http, o.httpHost, o.httpPort);
    ParseDuration(retain, o.retainMs);
    o.http.requestTimeout = std::chrono::milliseconds(requestTimeoutMs);
    // The one --http-timeout bounds both the wait for a request and each write.
    o.http.writeTimeout = o.http.requestTimeout;
    return std::nullopt;
}

}  // namespace zq::watchd
