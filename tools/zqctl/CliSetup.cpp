/*
 * Declares zqctl's command-line options on CLI11 apps. The global options go on the top-level app;
 * the destination and payload options are added by subcommands. Global options share one group
 * name, which the help formatter uses to repeat them in each subcommand's help after its own
 * options. Values that need their own parsing go through AddParsed with a parser function.
 */
#include "CliSetup.h"

#include "ModuleIds.h"

namespace zqctl {

namespace {
// Used both to tag the global options and to pick them out again in make_footer.
constexpr const char* kGlobalGroup = "Global options";

// Help of a subcommand: its own options, then the global ones, which are
// taken after the subcommand too.
class HelpFormatter : public CLI::Formatter {
public:
    std::string make_footer(const CLI::App* app) const override {
        const CLI::App* parent = app->get_parent();
        // The top-level help lists its options itself; only subcommands get the global block.
        if (parent == nullptr) return CLI::Formatter::make_footer(app);
        const auto global = parent->get_options([parent](const CLI::Option* o) {
            // The help flag is in the group too, but it is left out of the block.
            return o->get_group() == kGlobalGroup && o != parent->get_help_ptr();
        });
        // The group's own leading line feed would double the one before the footer.
        std::string out = make_group("Global options (before or after the command)", false, global).substr(1) + "\n";
        // The subcommand's own notes, then zqctl's (port and exit status).
        if (app->get_footer() != parent->get_footer()) out += app->get_footer() + "\n\n";
        // zqctl's own footer always closes a subcommand's help.
        return out + parent->get_footer() + "\n";
    }
};

const std::string kAutoIds = std::to_string(kFirstAutoId) + " to " + std::to_string(kLastAutoId);
}  // namespace

void AddGlobalOptions(CLI::App& app, GlobalOptions& options) {
    app.formatter(std::make_shared<HelpFormatter>());
    app.get_help_ptr()->group(kGlobalGroup);
    app.set_version_flag("--version", "zqctl " ZQCTL_VERSION)->group(kGlobalGroup);
    AddParsed(&app, "--module", options.module, [](std::string_view t) { return std::optional<uint16_t>(ParseOwnModuleId(t)); },
              "own module id, 1 to 65535 (default: a free one of " + kAutoIds + ")")
        ->type_name("ID")
        ->group(kGlobalGroup);
    auto* port = AddParsed(&app, "--port", options.port, [](std::string_view t) { return std::optional<uint16_t>(ParsePort(t)); },
                           "the proxy's port on 127.0.0.1 (default: the settings store, else 5100)")
                     ->type_name("PORT")
                     ->group(kGlobalGroup);
    // Must name an existing file. The empty description keeps the validator's text out of the
    // help, and giving it together with --port is a parse error.
    app.add_option("--settings", options.settings,
                   "settings store (INI file) to find the proxy's port from, instead of ZQ_SETTINGS or the machine-wide one")
        ->type_name("FILE")
        ->check(CLI::Validator(CLI::ExistingFile).description(""))
        ->excludes(port)
        ->group(kGlobalGroup);
    AddParsed(&app, "--timeout", options.timeoutMs, ParseTimeout,
              "milliseconds each wait may take: for the proxy, for an answer (default 3000)")
        ->type_name("MS")
        ->group(kGlobalGroup);
    app.add_flag("--json", options.json, "print records and packets as JSON, one object per line")->group(kGlobalGroup);
    app.add_flag("-v,--verbose", options.verbose, "print the library's log lines on stderr")->group(kGlobalGroup);
}

void AddDestination(CLI::App* app, uint16_t& module, uint32_t& command) {
    // Two required positionals, taken in the order they are added: MODULE, then COMMAND.
    AddParsed(app, "MODULE", module, ParseModuleId, "destination module id")->type_name("ID")->required();
    AddParsed(app, "COMMAND", command, [](std::string_view t) { return ParseU32(t, "command"); },
              "command code, 32-bit (decimal or 0x...)")
        ->type_name("CODE")
        ->required();
}

void AddPayloadOptions(CLI::App* app, PayloadSource& payload) {
    auto* hex = app->add_option("--hex", payload.hex, "payload as hex bytes, e.g. 'de ad be ef'")->type_name("HEX");
    auto* text = app->add_option("--text", payload.text, "payload as text (sent without a terminating zero)")->type_name("TEXT");
    auto* file = app->add_option("--file", payload.file, "payload from a file")->type_name("FILE");
    // The three payload sources exclude each other: giving any two together is a parse error.
    hex->excludes(text)->excludes(file);
    text->excludes(file);
}

}  // namespace zqctl
