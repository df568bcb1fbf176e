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
    "library as module --module, talks to the local proxy on 127.0.0.1 and ends the library again.";

constexpr const char* kFooter =
    "The proxy's port: --port, else the settings store given by --settings, else the library's own\n"
    "discovery (the machine-wide settings store), else 5100.\n"
    "Exit status: 0 done; 1 to 37 the library's result code, whose text goes to stderr; 64 bad\n"
    "command line or input (nothing was sent); 70 zqctl itself failed.";

// "zqctl" and the chosen subcommand, for the usage hint.
std::string CommandPath(const CLI::App& app) {
    const auto chosen = app.get_subcommands();
    return chosen.empty() ? "zqctl" : "zqctl " + chosen.front()->get_name();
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
    zqctl::AddListenCommand(app, global, run);
    zqctl::AddNoticeCommands(app, global, run);
    zqctl::AddErrstrCommand(app, global, run);

    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        if (e.get_exit_code() == 0) return app.exit(e);  // --help
        return zqctl::UsageFailure(e.what(), CommandPath(app));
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
