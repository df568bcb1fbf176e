// zq-proxy: the local proxy of a host. Module processes connect to it on
// 127.0.0.1, register their module ids, and it routes their packets to one
// another by destination module id.

#include <CLI/CLI.hpp>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>

#include "link/ProxyEndpoint.h"
#include "log/Log.h"
#include "platform/Seams.h"
#include "PortFile.h"
#include "ProxyLog.h"
#include "ProxyServer.h"
#include "SignalWatch.h"
#include "StderrLogClient.h"

namespace {

// Exit codes besides CLI11's own for bad arguments.
constexpr int kExitStopped = 0;
constexpr int kExitFailed = 1;
constexpr int kExitPortInUse = 2;

constexpr const char* kDescription =
    "zq-proxy: the local proxy of a host. Module processes connect on 127.0.0.1, register their\n"
    "module ids and send packets; the proxy routes each packet to the module it names, answers\n"
    "the proxy information requests itself, and reports undeliverable packets to their sender.";

constexpr const char* kFooter =
    "The port is, in order: --port; else the one the settings store (--settings) leads to, as\n"
    "modules find it; else 5100.\n"
    "Exit codes: 0 stopped by SIGINT or SIGTERM; 1 could not start; 2 the port is already in use;\n"
    "other non-zero values: bad arguments.";

}  // namespace

int main(int argc, char** argv) {
    CLI::App app{kDescription, "zq-proxy"};
    app.footer(kFooter);

    std::optional<uint16_t> port;
    std::string settings;
    std::string portFile;
    bool verbose = false;
    auto* portOption = app.add_option("--port", port, "TCP port on 127.0.0.1; 0 takes a free ephemeral port")
                           ->check(CLI::Range(0, 65535));
    app.add_option("--settings", settings,
                   "settings store (INI file) to take the port from, the same way the modules find it")
        ->check(CLI::ExistingFile)
        ->excludes(portOption);
    app.add_option("--port-file", portFile, "write the port there once listening (for scripts and tests)");
    app.add_flag("-v,--verbose", verbose, "trace every packet on stderr: addresses, command, what became of it");
    CLI11_PARSE(app, argc, argv);

    zq::proxy::ProxyLog log(verbose);
    zq::proxy::SignalWatch signals;
    if (!signals.Valid()) {
        log.StartFailed("signalfd", errno);
        return kExitFailed;
    }

    uint16_t listenPort = zq::kDefaultProxyPort;
    if (port) {
        listenPort = *port;
    } else if (!settings.empty()) {
        zq::proxy::StderrLogClient logClient;
        zq::SetLogClient(&logClient);
        zq::platform::SetSettingsStorePath(settings);
        listenPort = zq::ReadProxyPort();
        zq::SetLogClient(nullptr);
    }

    zq::proxy::ProxyServer server(log);
    switch (server.Listen(listenPort)) {
        case zq::proxy::ListenSocket::OpenResult::Listening:
            break;
        case zq::proxy::ListenSocket::OpenResult::PortInUse:
            return kExitPortInUse;
        case zq::proxy::ListenSocket::OpenResult::Failed:
            return kExitFailed;
    }
    if (!portFile.empty()) {
        if (const int error = zq::proxy::WritePortFile(portFile, server.Port()); error != 0) {
            log.PortFileFailed(portFile, error);
            return kExitFailed;
        }
    }
    log.Listening(server.Port());
    return server.Run(signals) ? kExitStopped : kExitFailed;
}
