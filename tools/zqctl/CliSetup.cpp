#include "CliSetup.h"

namespace zqctl {

void AddGlobalOptions(CLI::App& app, GlobalOptions& options) {
    AddParsed(&app, "--module", options.module, ParseOwnModuleId,
              "own module id, 1 to 65535 (default 60000; two processes must not share one)")
        ->type_name("ID");
    auto* port = AddParsed(&app, "--port", options.port, [](std::string_view t) { return std::optional<uint16_t>(ParsePort(t)); },
                           "the proxy's port on 127.0.0.1 (default: the library's own discovery)")
                     ->type_name("PORT");
    app.add_option("--settings", options.settings,
                   "settings store (INI file) to discover the proxy from instead of the machine-wide one")
        ->type_name("FILE")
        ->check(CLI::Validator(CLI::ExistingFile).description(""))
        ->excludes(port);
    AddParsed(&app, "--timeout", options.timeoutMs, [](std::string_view t) { return ParseU32(t, "time-out"); },
              "milliseconds a command waits for the link and its answer (default 3000)")
        ->type_name("MS");
    app.add_flag("--json", options.json, "print records and packets as JSON, one object per line");
    app.add_flag("-v,--verbose", options.verbose, "print the library's log lines on stderr");
}

}  // namespace zqctl
