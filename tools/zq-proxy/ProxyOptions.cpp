#include "ProxyOptions.h"

#include <CLI/CLI.hpp>

#include <charconv>

namespace zq::proxy {
namespace {

constexpr const char* kDescription =
    "zq-proxy: the local proxy of a host. Module processes connect on 127.0.0.1, register their\n"
    "module ids and send packets; the proxy routes each packet to the module it names, answers\n"
    "the proxy information requests itself, and reports undeliverable packets to their sender.";

constexpr const char* kFooter =
    "The port is, in order: --port; else the one the settings store leads to, as modules find it\n"
    "(--settings, else the file ZQ_SETTINGS names, else the machine-wide store); else 5100.\n"
    "Every option but --config and --version may also be a key of the configuration file\n"
    "(key = value, one per line, # comments); the command line wins. SIGHUP reads the file\n"
    "and the access list again; SIGUSR1 logs a summary of the state; SIGUSR2 turns the packet\n"
    "trace on and off.\n"
    "Exit codes: 0 stopped by SIGINT or SIGTERM, or --help/--version; 1 could not start;\n"
    "2 the port is already in use; 64 bad arguments or configuration.";

bool SplitNumber(const std::string& text, uint64_t& number, std::string& unit) {
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), number);
    if (ec != std::errc() || end == text.data()) return false;
    unit = text.substr(static_cast<size_t>(end - text.data()));
    return true;
}

struct TimedOption {
    const char* name;
    const char* help;
    ProxyLimits::Ms ProxyLimits::*field;
};

constexpr TimedOption kTimedOptions[] = {
    {"--hold-grace", "longest a sender waits for one full receiver before that receiver counts as blocked",
     &ProxyLimits::holdGrace},
    {"--stall-timeout", "a receiver that takes no byte this long while packets wait is disconnected",
     &ProxyLimits::stallTimeout},
    {"--register-timeout", "a connection must register within this time", &ProxyLimits::registerTimeout},
    {"--packet-timeout", "a packet must arrive whole within this time of its first byte",
     &ProxyLimits::packetTimeout},
    {"--silence-timeout", "a registered module that sends nothing this long is disconnected",
     &ProxyLimits::silenceTimeout},
};

std::string DurationText(ProxyLimits::Ms ms) {
    return ms.count() % 1000 == 0 ? std::to_string(ms.count() / 1000) + "s" : std::to_string(ms.count()) + "ms";
}

}  // namespace

bool ParseDuration(const std::string& text, ProxyLimits::Ms& value) {
    uint64_t n = 0;
    std::string unit;
    if (!SplitNumber(text, n, unit) || n > 86400000) return false;
    if (unit == "ms")
        value = ProxyLimits::Ms(n);
    else if (unit.empty() || unit == "s")
        value = ProxyLimits::Ms(n * 1000);
    else if (unit == "m")
        value = ProxyLimits::Ms(n * 60000);
    else
        return false;
    return value.count() > 0;
}

bool ParseSize(const std::string& text, size_t& value) {
    uint64_t n = 0;
    std::string unit;
    if (!SplitNumber(text, n, unit)) return false;
    int shift = 0;
    if (unit == "K" || unit == "KiB")
        shift = 10;
    else if (unit == "M" || unit == "MiB")
        shift = 20;
    else if (unit == "G" || unit == "GiB")
        shift = 30;
    else if (!unit.empty())
        return false;
    if (n == 0 || n > (uint64_t{1} << 40) >> shift) return false;
    value = static_cast<size_t>(n << shift);
    return true;
}

std::optional<int> ParseProxyOptions(const std::vector<std::string>& args, ProxyOptions& options,
                                     std::string& message) {
    CLI::App app{kDescription, "zq-proxy"};
    app.footer(kFooter);
    app.set_version_flag("--version", std::string("zq-proxy ") + ZQ_VERSION_TEXT);
    app.set_config("--config", "", "configuration file (key = value lines, keys named like the options)");
    app.allow_config_extras(false);

    ProxyOptions parsed;
    std::string logLevel = "info";
    bool verbose = false;
    app.add_option("--port", parsed.port, "TCP port on 127.0.0.1; 0 takes a free ephemeral port")
        ->check(CLI::Range(0, 65535));
    app.add_option("--settings", parsed.settings, "settings store (INI file) to take the port from, as modules do")
        ->check(CLI::ExistingFile);
    app.add_option("--port-file", parsed.portFile, "write the port there once listening (for scripts and tests)");
    app.add_option("--instance", parsed.instance, "name of this proxy in its log lines (one of several on a host)");
    app.add_option("--access", parsed.access,
                   "access list: which local users may register which module ids (see zq-proxy(8))")
        ->check(CLI::ExistingFile);
    app.add_option("--log-level", logLevel, "error, warning, info or debug (debug traces every packet)")
        ->capture_default_str();
    app.add_flag("-v,--verbose", verbose, "same as --log-level debug");

    std::string timed[std::size(kTimedOptions)];
    for (size_t i = 0; i < std::size(kTimedOptions); ++i) {
        timed[i] = DurationText(parsed.limits.*kTimedOptions[i].field);
        app.add_option(kTimedOptions[i].name, timed[i], std::string(kTimedOptions[i].help) + " (e.g. 500ms, 10s, 2m)")
            ->capture_default_str();
    }
    app.add_option("--max-unregistered", parsed.limits.maxUnregistered,
                   "connections that have not registered yet; past it the oldest is closed")
        ->check(CLI::Range(1, 1 << 20))
        ->capture_default_str();
    std::string budget = "64M";
    app.add_option("--output-budget", budget,
                   "bytes waiting for receivers, over all of them; past it the fullest are refused new packets")
        ->capture_default_str();

    std::vector<const char*> argv;
    for (const std::string& a : args) argv.push_back(a.c_str());
    try {
        app.parse(static_cast<int>(argv.size()), argv.data());
    } catch (const CLI::CallForHelp&) {
        message = app.help();
        return 0;
    } catch (const CLI::CallForVersion& e) {
        message = std::string(e.what()) + "\n";
        return 0;
    } catch (const CLI::ParseError& e) {
        message = std::string("zq-proxy: ") + e.what() + "\nRun zq-proxy --help for the options.\n";
        return kExitUsage;
    }

    const auto bad = [&](const std::string& what) {
        message = "zq-proxy: " + what + "\nRun zq-proxy --help for the options.\n";
        return kExitUsage;
    };
    if (!ParseLogLevel(logLevel, parsed.logLevel))
        return bad("--log-level: \"" + logLevel + "\" is not one of error, warning, info, debug");
    if (verbose) parsed.logLevel = LogLevel::Debug;
    for (size_t i = 0; i < std::size(kTimedOptions); ++i)
        if (!ParseDuration(timed[i], parsed.limits.*kTimedOptions[i].field))
            return bad(std::string(kTimedOptions[i].name) + ": \"" + timed[i] +
                       "\" is not a duration (a positive number with ms, s or m, e.g. 500ms)");
    if (!ParseSize(budget, parsed.limits.outputBudget))
        return bad("--output-budget: \"" + budget + "\" is not a size (a positive number, optionally K, M or G)");
    if (parsed.port && !parsed.settings.empty())
        return bad("--port and --settings both name the port; give one of them");
    if (CLI::Option* config = app.get_config_ptr(); config != nullptr && config->count() > 0)
        parsed.config = config->as<std::string>();
    options = std::move(parsed);
    return std::nullopt;
}

}  // namespace zq::proxy
