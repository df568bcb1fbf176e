// zqctl: a command-line module host of the library, for operators and
// scripts: queries, sends, listens, reports.
#include <CLI/CLI.hpp>

#include <cstdio>
#include <exception>
#include <string>

#include "CliSetup.h"
#include "Commands.h"
#include "Outcome.h"
#include "Parse.h"

namespace {

constexpr const char* kDescription =
    "zqctl: a module host of the ZQCmderHelper library on the command line. Each command starts the\n"
    "library as a module (--module, else a free id of 60000 to 60999), talks to the local proxy on\n"
    "127.0.0.1 and ends the library again.";

constexpr const char* kFooter =
    "The proxy's port: --port, else the settings store given by --settings or ZQ_SETTINGS, else the\n"
    "machine-wide one, else 5100.\n"
    "Exit status: 0 done; 3 no proxy, or the link was lost; 20 no such module, or the proxy reported\n"
    "the command undeliverable; 27 no answer in time; other values of 1 to 37: the library's result\n"
    "code, whose text goes to stderr; 64 bad command line or input (nothing was sent); 70 zqctl\n"
    "itself failed; 77 the proxy refused the module id, or the monitor.";

// "zqctl" and the chosen subcommand, for the usage hint.
std::string CommandPath(const CLI::App& app) {
    const auto chosen = app.get_subcommands();
    return chosen.empty() ? "zqctl" : "zqctl " + chosen.front()->get_name();
}

// CLI11 says only that a subcommand is required; name what was given
// instead and the commands there are.
std::string NoCommandText(const CLI::App& app) {
    std::string names;
    for (const CLI::App* sub : app.get_subcommands({})) names += (names.empty() ? "" : ", ") + sub->get_name();
    for (const std::string& word : app.remaining())
        if (!word.empty() && word[0] != '-') return "unknown command '" + word + "'; the commands: " + names;
    return "no command given; the commands: " + names;
}

// CLI11's text, with the way out where it does not say it.
std::string ParseErrorText(const CLI::ParseError& e, const CLI::App& app) {
    if (app.get_subcommands().empty() && dynamic_cast<const CLI::RequiredError*>(&e) != nullptr) return NoCommandText(app);
    if (dynamic_cast<const CLI::ExcludesError*>(&e) != nullptr) return std::string(e.what()) + ": give only one of them";
    return e.what();
}

}  // namespace

int main(int argc, char** argv) {
    CLI::App app{kDescription, "zqctl"};
    app.footer(kFooter);
    app.require_subcommand(1);
    // Global options are taken after the subcommand too: zqctl status 23 --json.
    app.fallthrough();

    zqctl::GlobalOptions global;
    zqctl::AddGlobalOptions(app, global);
    zqctl::Runner run;
    zqctl::AddQueryCommands(app, global, run);
    zqctl::AddSendCommand(app, global, run);
    zqctl::AddCallCommand(app, global, run);
    zqctl::AddListenCommand(app, global, run);
    zqctl::AddMonitorCommand(app, global, run);
    zqctl::AddNoticeCommands(app, global, run);
    zqctl::AddErrstrCommand(app, global, run);
    zqctl::AddConfigCommand(app, global, run);
    zqctl::AddWatchCommand(app, global, run);

    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        if (e.get_exit_code() == 0) return app.exit(e);  // --help
        return zqctl::UsageFailure(ParseErrorText(e, app), CommandPath(app));
    }
    try {
        return run();
    } catch (const zqctl::BadInput& e) {
        return zqctl::UsageFailure(e.what(), CommandPath(app));
    } catch (const std::exception& e) {
        std::fprintf(stderr, "zqctl: %s\n", e.what());
        return zqctl::kExitInternal;
    }
}
