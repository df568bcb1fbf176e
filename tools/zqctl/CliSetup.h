#pragma once
#include <CLI/CLI.hpp>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Parse.h"
#include "Payload.h"

// The command line: global options, and helpers that let each subcommand bind
// its values through the parsers of Parse.h, so a bad value is refused by the
// command-line layer with the parser's reason.
namespace zqctl {

constexpr uint32_t kDefaultTimeoutMs = 3000;

struct GlobalOptions {
    std::optional<uint16_t> module;  // none: one of the private range (ModuleIds.h)
    std::optional<uint16_t> port;
    std::string settings;
    uint32_t timeoutMs = kDefaultTimeoutMs;
    bool json = false;
    bool verbose = false;
};

// What the chosen subcommand does once the whole command line is parsed.
using Runner = std::function<int()>;

// The global options, in a group that every subcommand's help lists too,
// and --version.
void AddGlobalOptions(CLI::App& app, GlobalOptions& options);

// The positionals MODULE and COMMAND of a command sent to a module.
void AddDestination(CLI::App* app, uint16_t& module, uint32_t& command);

// --hex, --text and --file, of which at most one may be given.
void AddPayloadOptions(CLI::App* app, PayloadSource& payload);

// A check that runs `parse` on the text and reports its BadInput reason.
template <typename Parse>
CLI::Validator Checked(Parse parse) {
    return CLI::Validator(
        [parse](std::string& text) -> std::string {
            try {
                parse(text);
                return {};
            } catch (const BadInput& e) {
                return e.what();
            }
        },
        "", "");
}

// An option (or positional) whose text becomes `target` through `parse`.
template <typename T, typename Parse>
CLI::Option* AddParsed(CLI::App* app, const std::string& name, T& target, Parse parse, const std::string& help) {
    return app->add_option_function<std::string>(
                  name, [&target, parse](const std::string& text) { target = parse(text); }, help)
        ->check(Checked(parse));
}

// The same for a list of values.
template <typename T, typename Parse>
CLI::Option* AddParsedList(CLI::App* app, const std::string& name, std::vector<T>& target, Parse parse,
                           const std::string& help) {
    return app->add_option_function<std::vector<std::string>>(
                  name,
                  [&target, parse](const std::vector<std::string>& texts) {
                      target.clear();
                      for (const std::string& t : texts) target.push_back(parse(t));
                  },
                  help)
        ->check(Checked(parse));
}

}  // namespace zqctl
