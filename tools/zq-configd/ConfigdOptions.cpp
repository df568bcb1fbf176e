/*
 * Turns the command line into ConfigdOptions with CLI11, checking each number against a range, and
 * finds the default configuration folder from the settings store when no --root is given.
 * ParseOptions leaves a field untouched when its option is absent, so the struct's initial values
 * are the defaults it prints; durations are parsed as plain millisecond counts and converted only
 * after a successful parse.
 */
#include "ConfigdOptions.h"

#include <CLI/CLI.hpp>

#include "platform/Seams.h"
#include "platform/SettingsStore.h"

namespace zq::configd {

int ParseOptions(int argc, char** argv, ConfigdOptions& o) {
    CLI::App app{"zq-configd: the configuration service (module 5): keeps versions of modules' configurations,\n"
                 "answers their sync requests, and tells each module which of its files changed.",
                 "zq-configd"};
    app.set_version_flag("--version", ZQ_VERSION_TEXT);
    app.add_option("--root", o.root, "folder of the modules' configurations, one folder per module id\n"
                                     "(default: config/modules under the installation folder of the settings store)")
        ->type_name("DIR");
    app.add_option("--db", o.db, "SQLite database of the versions")->type_name("FILE")->capture_default_str();
    // CLI11 checks these ranges at parse time; a value outside one is a usage error, never
    // clamped.
    app.add_option("--max-files", o.limits.maxFiles, "files per module at most")->capture_default_str()->check(CLI::Range(1, 1 << 20));
    app.add_option("--max-bytes", o.limits.maxBytes, "bytes per module at most")
        ->capture_default_str()
        ->check(CLI::Range(uint64_t{1}, uint64_t{1} << 32));
    app.add_option("--queue", o.queue, "syncs that may wait or run at once; past them, code 1")
        ->capture_default_str()
        ->check(CLI::Range(1, 65536));
    // Seeded from the current value, so the default shown is 2500 unless the caller set another
    // before parsing.
    int64_t deadline = o.syncDeadline.count();
    app.add_option("--sync-deadline", deadline, "ms from a sync request to its reply at most")
        ->capture_default_str()
        ->check(CLI::Range(int64_t{100}, int64_t{60000}));
    app.add_option("--fabric", o.fabric, "NATS server URL(s) of the fabric, as zq-proxy's; none: this host only")->type_name("URL");
    app.add_option("--fabric-prefix", o.fabricPrefix, "subject prefix of the fabric, as zq-proxy's")->type_name("PREFIX");
    app.add_option("--fabric-config", o.fabricConfig, "fabric settings file, as zq-proxy's")->type_name("FILE");
    app.add_option("--host-name", o.hostName,
                   "this host's name among the hosts of the fabric: letters, digits, - and _ (default: the machine's "
                   "name up to its first dot)")
        ->type_name("NAME");
    int64_t pause = 0;
    // A test seam, not for operators.
    app.add_option("--apply-pause-ms", pause)->group("")->check(CLI::Range(int64_t{0}, int64_t{60000}));
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        // --help and --version end well; any wrong option is a usage error,
        // which the service's unit does not restart on.
        return app.exit(e) == 0 ? 0 : kExitUsage;
    }
    o.syncDeadline = std::chrono::milliseconds(deadline);
    o.applyPause = std::chrono::milliseconds(pause);
    // -1 tells the caller to carry on; 0 and kExitUsage are returned only from the catch above.
    return -1;
}

// A failed read or an empty folder sets `why` and returns an empty string, the signal the caller
// tests. Example: path=/opt/zq gives /opt/zq/config/modules.
std::string DefaultRoot(std::string& why) {
    const std::string store = platform::SettingsStorePath();
    std::string dir;
    if (platform::ReadSettingsValue(store, "SOFTWARE\\Korvel\\ZQ", "path", dir) != platform::SettingsStatus::Ok || dir.empty()) {
        why = "no --root, and the settings store " + store + " names no installation folder ([SOFTWARE\\Korvel\\ZQ] path=)";
        return {};
    }
    return dir + "/config/modules";
}

}  // namespace zq::configd
