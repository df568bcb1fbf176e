// watch: the values modules report to zq-watchd, live in the terminal. It
// reads zq-watchd's /metrics over HTTP; the library is not started.
#include <httplib.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "Commands.h"
#include "JsonObject.h"
#include "Outcome.h"
#include "StopSignals.h"
#include "WatchValues.h"

namespace zqctl {

namespace {

// Filled during CLI parsing and read later by RunWatch.
struct WatchOptions {
    std::optional<uint16_t> module;
    std::string http = "127.0.0.1:9108";
    bool once = false;
    // Parsed with ParseTimeout from --interval.
    uint32_t intervalMs = 1000;
};

struct Fetched {
    std::vector<WatchValue> values;
    // When error is set, values stays empty.
    std::string error;  // empty: fetched
};

Fetched Fetch(httplib::Client& client, const std::optional<uint16_t>& module) {
    Fetched out;
    const httplib::Result r = client.Get("/metrics");
    // Three outcomes: a transport failure (no connection or timeout), a non-200 status, or a
    // parsed body.
    if (!r)
        out.error = httplib::to_string(r.error());
    else if (r->status != 200)
        out.error = "HTTP status " + std::to_string(r->status);
    else
        out.values = ParseWatchMetrics(r->body, module);
    return out;
}

std::string Age(double seconds) {
    char text[32];
    // One decimal place: 2.345 gives "2.3".
    std::snprintf(text, sizeof text, "%.1f", seconds);
    return text;
}

std::string Json(const WatchValue& v) {
    return JsonObject()
        .Number("module", v.module)
        .Number("key", v.key)
        .Number("value", v.value)
        .Number("pro", v.pro)
        .Number("type", v.type)
        .Raw("age", Age(v.ageSeconds))
        .Str();
}

std::string Line(const WatchValue& v) {
    char text[128];
    std::snprintf(text, sizeof text, "module %u key %u value %u type %u pro %u age %ss", static_cast<unsigned>(v.module),
                  v.key, v.value, static_cast<unsigned>(v.type), static_cast<unsigned>(v.pro), Age(v.ageSeconds).c_str());
    return text;
}

void PrintTable(const std::vector<WatchValue>& values) {
    std::printf("%7s %10s %10s %5s %5s %9s\n", "MODULE", "KEY", "VALUE", "TYPE", "PRO", "AGE(s)");
    for (const WatchValue& v : values)
        std::printf("%7u %10u %10u %5u %5u %9s\n", static_cast<unsigned>(v.module), v.key, v.value,
                    static_cast<unsigned>(v.type), static_cast<unsigned>(v.pro), Age(v.ageSeconds).c_str());
}

// Plain lines and JSON: each value when first seen and whenever it changes.
class ChangePrinter {
public:
    explicit ChangePrinter(bool json) : m_json(json) {}
    void Print(const std::vector<WatchValue>& values, bool all) {
        for (const WatchValue& v : values) {
            // The module goes in the high 32 bits and the key in the low ones: module 3 key 7
            // gives 0x0000000300000007.
            const uint64_t id = (static_cast<uint64_t>(v.module) << 32) | v.key;
            const auto it = m_last.find(id);
            // A smaller age also counts as a change: the value was reported anew even if it is the
            // same.
            const bool changed = it == m_last.end() || it->second.value != v.value || it->second.pro != v.pro ||
                                 it->second.type != v.type || v.ageSeconds < it->second.ageSeconds;
            // The latest reading is always kept, so the next comparison is against it.
            m_last[id] = v;
            if (all || changed) std::printf("%s\n", m_json ? Json(v).c_str() : Line(v).c_str());
        }
        // Flushed per batch so a reader on a pipe sees each round at once.
        std::fflush(stdout);
    }

private:
    bool m_json;
    std::map<uint64_t, WatchValue> m_last;
};

int RunWatch(const GlobalOptions& g, const WatchOptions& o) {
    std::string host;
    uint16_t port = 0;
    ParseHttpAddress(o.http, host, port);
    const std::string where = host + ":" + std::to_string(port);
    httplib::Client client(host, port);
    // The global timeout bounds both the connect and the read of each fetch.
    const auto timeout = std::chrono::milliseconds(g.timeoutMs);
    client.set_connection_timeout(timeout);
    client.set_read_timeout(timeout);

    // Made before any fetch so the signals are blocked before anything else runs.
    StopSignals stop;
    // Only a failure of the first fetch ends the command; later failures are reported and retried.
    Fetched first = Fetch(client, o.module);
    if (!first.error.empty())
        return Fail(kExitUnreachable, "no answer from zq-watchd at " + where + ": " + first.error +
                                          " (is it running? give its address with --http)");
    // JSON output is never treated as a terminal, so the table redraw is never mixed with JSON.
    const bool terminal = !g.json && isatty(STDOUT_FILENO) == 1;
    ChangePrinter printer(g.json);
    if (o.once) {
        // Since terminal implies no --json, this prints the table for every non-JSON run. With
        // --json, every value prints as an object because all is true.
        if (terminal || !g.json)
            PrintTable(first.values);
        else
            printer.Print(first.values, true);
        return kExitOk;
    }

    Fetched now = std::move(first);
    bool down = false;
    do {
        if (!now.error.empty()) {
            // Reported only on the change to down, and again once when answers resume, so a long
            // outage gives two lines.
            if (!down) std::fprintf(stderr, "zqctl: zq-watchd at %s does not answer: %s\n", where.c_str(), now.error.c_str());
            down = true;
        } else {
            if (down) std::fprintf(stderr, "zqctl: zq-watchd at %s answers again\n", where.c_str());
            down = false;
            if (terminal) {
                // Home and clear below: the table is redrawn in place.
                std::printf("\x1b[H\x1b[J%s values%s from zq-watchd at %s, every %u ms; Ctrl-C ends\n\n",
                            std::to_string(now.values.size()).c_str(),
                            o.module ? (" of module " + std::to_string(*o.module)).c_str() : "", where.c_str(),
                            o.intervalMs);
                PrintTable(now.values);
                std::fflush(stdout);
            } else {
                // Only changes print here. On the first pass nothing has been seen, so every value
                // prints.
                printer.Print(now.values, false);
            }
        }
        // The interval doubles as the wait for a stop signal, which ends the command with kExitOk.
        if (stop.Wait(std::chrono::milliseconds(o.intervalMs))) break;
        now = Fetch(client, o.module);
    } while (true);
    return kExitOk;
}

}  // namespace

void AddWatchCommand(CLI::App& app, const GlobalOptions& g, Runner& run) {
    // Shared by the option lambdas and the run closure, so the options outlive this function.
    auto options = std::make_shared<WatchOptions>();
    auto* watch = app.add_subcommand("watch", "show the values modules report to zq-watchd, live");
    watch->footer(
        "Reads zq-watchd's /metrics. On a terminal the table is redrawn in place; otherwise each value is\n"
        "printed as a line when first seen and whenever it changes (--json: one object a line). --once\n"
        "prints the values once and ends. Exit status 20 when zq-watchd does not answer at first.");
    watch->add_option_function<std::string>(
             "--module", [options](const std::string& t) { options->module = ParseModuleId(t); },
             "only this module's values")
        ->type_name("ID")
        ->check(Checked(ParseModuleId));
    watch->add_option("--http", options->http, "zq-watchd's HTTP listener")
        ->type_name("ADDR:PORT")
        ->capture_default_str()
        ->check(Checked([](const std::string& t) {
            std::string host;
            uint16_t port = 0;
            // Parsed only to validate; the host and port are thrown away here.
            ParseHttpAddress(t, host, port);
        }));
    AddParsed(watch, "--interval", options->intervalMs, ParseTimeout, "milliseconds between refreshes (default 1000)")
        ->type_name("MS");
    watch->add_flag("--once", options->once, "print the values once and end");
    // The callback only stores the work in run; the caller runs it later, so g must still be alive
    // then.
    watch->callback([&g, &run, options] { run = [&g, options] { return RunWatch(g, *options); }; });
}

}  // namespace zqctl
