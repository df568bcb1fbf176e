#pragma once
#include <CLI/CLI.hpp>

#include "CliSetup.h"

// Each adds its subcommands to `app`; the one chosen sets `run`.
namespace zqctl {

void AddQueryCommands(CLI::App& app, const GlobalOptions& global, Runner& run);   // status, proxy-client, proxy-link, modules, device-link, update-info
void AddSendCommand(CLI::App& app, const GlobalOptions& global, Runner& run);     // send
void AddCallCommand(CLI::App& app, const GlobalOptions& global, Runner& run);     // call
void AddListenCommand(CLI::App& app, const GlobalOptions& global, Runner& run);   // listen
void AddMonitorCommand(CLI::App& app, const GlobalOptions& global, Runner& run);  // monitor
void AddNoticeCommands(CLI::App& app, const GlobalOptions& global, Runner& run);  // report, sync, notify
void AddErrstrCommand(CLI::App& app, const GlobalOptions& global, Runner& run);   // errstr
void AddConfigCommand(CLI::App& app, const GlobalOptions& global, Runner& run);   // config (zq-configd's versions)
void AddWatchCommand(CLI::App& app, const GlobalOptions& global, Runner& run);    // watch (zq-watchd's values)

}  // namespace zqctl
