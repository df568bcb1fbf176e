/*
 * Turns the command line, an optional configuration file and the host's settings store into a
 * ProxyOptions, with CLI11 doing the parsing. Options whose values have a syntax of their own
 * (durations, sizes, the address, fabric URLs, the alias range) are read as text first and checked
 * after parsing in a fixed order; the first failure returns the usage exit code with a message.
 * Fabric options the parser did not receive are filled from the settings store. The caller's
 * options are written only when every check passes, and the return value says whether to exit and
 * with which code.
 */
#include "ProxyOptions.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <charconv>

#include "fabric/FabricOptions.h"
#include "fabric/FabricSubjects.h"
#include "link/ProxyEndpoint.h"
#include "platform/Seams.h"
#include "platform/SettingsStore.h"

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
    // from_chars reads only the leading digits and the rest becomes the unit, so "64M" gives 64
    // and "M". No leading digit, a sign, or a value beyond 64 bits makes it fail.
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), number);
    if (ec != std::errc() || end == text.data()) return false;
    unit = text.substr(static_cast<size_t>(end - text.data()));
    return true;
}

struct TimedOption {
    const char* name;
    const char* help;
    // A pointer to the ProxyLimits member, so one loop both registers each duration option and
    // writes its parsed value back.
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
    // Whole seconds print as seconds and anything else as milliseconds: 30000 gives "30s" and 1500
    // gives "1500ms". The text serves as the shown default and is parsed back later.
    return ms.count() % 1000 == 0 ? std::to_string(ms.count() / 1000) + "s" : std::to_string(ms.count()) + "ms";
}

// "A-B": two decimal module ids, A <= B, and room for at least 16 aliases.
std::string CheckAliasRange(const std::string& text, uint16_t& first, uint16_t& last) {
    const size_t dash = text.find('-');
    unsigned a = 0;
    unsigned b = 0;
    const auto number = [](const std::string& digits, unsigned& value) {
        // At most five digits keeps from_chars inside unsigned, so the range test below sees the
        // real value.
        if (digits.empty() || digits.size() > 5 || digits.find_first_not_of("0123456789") != std::string::npos)
            return false;
        std::from_chars(digits.data(), digits.data() + digits.size(), value);
        return value >= 1 && value <= 65535;
    };
    // Only the first dash splits the text; "1-2-3" leaves "2-3" as B, which fails the digit check.
    if (dash == std::string::npos || !number(text.substr(0, dash), a) || !number(text.substr(dash + 1), b))
        return "--alias-range: \"" + text + "\" is not two module ids A-B, each 1 to 65535 (e.g. 61440-65279)";
    if (a > b) return "--alias-range: \"" + text + "\" ends before it starts";
    // 61440-65279 holds 3840 ids and passes; 100-114 holds 15 and is refused.
    if (b - a + 1 < 16)
        return "--alias-range: \"" + text + "\" holds " + std::to_string(b - a + 1) + " ids; give at least 16";
    first = static_cast<uint16_t>(a);
    last = static_cast<uint16_t>(b);
    return {};
}

std::string Joined(const std::vector<std::string>& items) {
    std::string text;
    // Rebuilds the comma-separated list that the fabric URL check reads.
    for (size_t i = 0; i < items.size(); ++i) text += (i > 0 ? "," : "") + items[i];
    return text;
}

}  // namespace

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
    // The cap is 1 TiB in bytes: n may reach 2^40 >> shift, which is 1024 with G, so n << shift
    // never exceeds 2^40 and cannot overflow. Zero is rejected.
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
    // An unknown key in the configuration file becomes a parse error rather than being ignored.
    app.allow_config_extras(false);

    // Parsing fills a local copy; options is replaced only at the end, after every check has
    // passed.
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

    // The text fields are seeded with the defaults, so --help shows them and an option that is
    // left out still parses to its default.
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
    app.add_option("--max-connections-per-user", parsed.limits.maxConnectionsPerUser,
                   "connections one local user may hold at once; 0: a quarter of what the descriptor limit allows")
        ->check(CLI::Range(0, 1 << 20))
        ->capture_default_str();
    std::string budget = "64M";
    app.add_option("--output-budget", budget,
                   "bytes waiting for receivers, over all of them; past it the fullest are refused new packets")
        ->capture_default_str();
    app.add_option("--max-monitors", parsed.limits.maxMonitors, "monitors at once; past it a subscription is refused")
        ->check(CLI::Range(0, 1024))
        ->capture_default_str();
    std::string monitorBudget = "8M";
    app.add_option("--monitor-budget", monitorBudget,
                   "bytes waiting for monitors, over all of them; past it their copies are dropped and counted")
        ->capture_default_str();

    std::string address;
    // A list: the configuration file's reader splits a value at its commas.
    std::vector<std::string> fabricItems;
    std::string sessionIdle = "5m";
    std::string fabricDeadline = DurationText(parsed.fabricDeadline);
    std::string aliasRange = std::to_string(parsed.aliasFirst) + "-" + std::to_string(parsed.aliasLast);
    app.add_option("--address", address, "this proxy's address: a number or a dotted quad a.b.c.d");
    app.add_option("--fabric", fabricItems,
                   "NATS servers of the fabric, nats://host:port or tls://host:port[,...] (needs --address)")
        ->expected(1)
        ->allow_extra_args(false)
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
    app.add_option("--fabric-prefix", parsed.fabricPrefix, "subject prefix, so several systems can share a cluster")
        ->capture_default_str();
    app.add_option("--fabric-config", parsed.fabricConfig, "file with the fabric's credentials and TLS files")
        ->check(CLI::ExistingFile);
    app.add_option("--session-idle", sessionIdle, "a remote module's session is forgotten after this idle time")
        ->capture_default_str();
    app.add_option("--fabric-deadline", fabricDeadline,
                   "a packet handed to the fabric is delivered within this time or its sender gets a report "
                   "(100ms to 60s)")
        ->capture_default_str();
    app.add_option("--alias-range", aliasRange,
                   "A-B: module ids given to remote modules whose own id is taken here; a module cannot register "
                   "an id of this range")
        ->capture_default_str();

    std::vector<const char*> argv;
    // These are pointers into args, which outlive the parse.
    for (const std::string& a : args) argv.push_back(a.c_str());
    try {
        app.parse(static_cast<int>(argv.size()), argv.data());
    } catch (const CLI::CallForHelp&) {
        message = app.help();
        // 0 tells the caller to print message and exit successfully; nullopt is kept for going on.
        return 0;
    } catch (const CLI::CallForVersion& e) {
        message = std::string(e.what()) + "\n";
        return 0;
    } catch (const CLI::ParseError& e) {
        message = std::string("zq-proxy: ") + e.what() + "\nRun zq-proxy --help for the options.\n";
        // kExitUsage is the code for every argument or configuration error, here and in bad below.
        return kExitUsage;
    }

    // The host's settings store may name the fabric too; the configuration
    // file and the command line win over it.
    std::string fabric = Joined(fabricItems);
    // The same store path the modules use, unless --settings names another one.
    const std::string store = parsed.settings.empty() ? platform::SettingsStorePath() : parsed.settings;
    std::vector<std::string> fromStore;
    for (auto [option, value] : {std::pair{"--address", &address}, std::pair{"--fabric", &fabric},
                                 std::pair{"--fabric-prefix", &parsed.fabricPrefix},
                                 std::pair{"--fabric-config", &parsed.fabricConfig}}) {
        std::string stored;
        // option + 2 drops the leading dashes, so the key read for --fabric is fabric.
        if (app.count(option) == 0 &&
            platform::ReadSettingsValue(store, kSettingsKey, option + 2, stored) == platform::SettingsStatus::Ok) {
            *value = stored;
            // Recorded so that given() treats the value as supplied and bad() can name the store
            // as its source.
            fromStore.push_back(option);
        }
    }
    // Given empty ("--fabric ''", "fabric =") is a mistake, not the option left out.
    const auto given = [&](const std::string& option) {
        return app.count(option) > 0 || std::find(fromStore.begin(), fromStore.end(), option) != fromStore.end();
    };

    const auto bad = [&](const std::string& what) {
        std::string where;
        // A message that begins with the option's name and a colon, such as "--fabric: ...", is
        // tagged with the store when that option came from it.
        for (const std::string& option : fromStore)
            if (what.starts_with(option + ":")) where = " (from the settings store " + store + ")";
        message = "zq-proxy: " + what + where + "\nRun zq-proxy --help for the options.\n";
        return kExitUsage;
    };
    if (!ParseLogLevel(logLevel, parsed.logLevel))
        return bad("--log-level: \"" + logLevel + "\" is not one of error, warning, info, debug");
    // -v wins over --log-level, but only after the level text has still been checked.
    if (verbose) parsed.logLevel = LogLevel::Debug;
    for (size_t i = 0; i < std::size(kTimedOptions); ++i)
        if (!ParseDuration(timed[i], parsed.limits.*kTimedOptions[i].field))
            return bad(std::string(kTimedOptions[i].name) + ": \"" + timed[i] +
                       "\" is not a duration (a positive number with ms, s or m, e.g. 500ms)");
    if (!ParseSize(budget, parsed.limits.outputBudget))
        return bad("--output-budget: \"" + budget + "\" is not a size (a positive number, optionally K, M or G)");
    if (!ParseSize(monitorBudget, parsed.limits.monitorBudget))
        return bad("--monitor-budget: \"" + monitorBudget + "\" is not a size (a positive number, optionally K, M or G)");
    if (given("--address")) {
        uint32_t value = 0;
        // The address is checked before the fabric, so the dependency test below sees whether it
        // was set.
        if (std::string why = fabric::CheckAddress(address, value); !why.empty()) return bad(why);
        parsed.address = value;
    }
    if (given("--fabric"))
        if (std::string why = fabric::CheckFabricUrls(fabric, parsed.fabricUrls); !why.empty()) return bad(why);
    // This is also reached when --fabric came from the store but --address did not.
    if (!parsed.fabricUrls.empty() && !parsed.address)
        return bad("--fabric needs --address: the fabric knows this proxy by its address");
    if (!fabric::FabricSubjects::ValidPrefix(parsed.fabricPrefix))
        return bad("--fabric-prefix: \"" + parsed.fabricPrefix + "\" is not a subject prefix (letters, digits, - and _, "
                   "tokens joined by dots)");
    if (!ParseDuration(sessionIdle, parsed.sessionIdle))
        return bad("--session-idle: \"" + sessionIdle + "\" is not a duration");
    if (std::string why = fabric::CheckFabricDeadline(fabricDeadline, parsed.fabricDeadline); !why.empty())
        return bad(why);
    if (std::string why = CheckAliasRange(aliasRange, parsed.aliasFirst, parsed.aliasLast); !why.empty())
        return bad(why);
    // --port 0 counts as not given here, so it may be combined with --settings.
    if (parsed.port && !parsed.settings.empty())
        return bad("--port and --settings both name the port; give one of them");
    if (CLI::Option* config = app.get_config_ptr(); config != nullptr && config->count() > 0)
        parsed.config = config->as<std::string>();
    options = std::move(parsed);
    // nullopt means parsing succeeded and the proxy should start.
    return std::nullopt;
}

}  // namespace zq::proxy
