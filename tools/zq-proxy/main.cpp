// zq-proxy: the local proxy of a host. Module processes connect to it on
// 127.0.0.1, register their module ids, and it routes their packets to one
// another by destination module id.

#include <sys/stat.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "AccessControl.h"
#include "Daemon.h"
#include "link/ProxyEndpoint.h"
#include "log/Log.h"
#include "platform/Seams.h"
#include "PortFile.h"
#include "ProxyLog.h"
#include "ProxyOptions.h"
#include "ProxyServer.h"
#include "SignalWatch.h"
#include "StderrLogClient.h"

namespace {

// Exit codes besides the usage error's 64.
constexpr int kExitStopped = 0;
constexpr int kExitFailed = 1;
constexpr int kExitPortInUse = 2;

using zq::proxy::ProxyLog;
using zq::proxy::ProxyOptions;

// The port as modules find it, from the settings store. A store that is
// not there is no error: a proxy without one listens on the default port.
uint16_t DiscoverPort(const ProxyOptions& options, ProxyLog& log) {
    if (!options.settings.empty()) zq::platform::SetSettingsStorePath(options.settings);
    const std::string store = zq::platform::SettingsStorePath();
    struct stat st {};
    if (options.settings.empty() && ::stat(store.c_str(), &st) != 0) {
        log.Line(zq::proxy::LogLevel::Info, "no settings store at %s: using port %u", store.c_str(),
                 zq::kDefaultProxyPort);
        return zq::kDefaultProxyPort;
    }
    zq::proxy::StderrLogClient logClient;
    zq::SetLogClient(&logClient);
    const uint16_t port = zq::ReadProxyPort();
    zq::SetLogClient(nullptr);
    log.Line(zq::proxy::LogLevel::Info, "port %u from the settings store %s", port, store.c_str());
    return port;
}

bool LoadAccess(const ProxyOptions& options, std::unique_ptr<zq::proxy::AccessControl>& access, ProxyLog& log) {
    if (options.access.empty()) {
        access.reset();
        log.NoAccessList();
        return true;
    }
    auto loaded = std::make_unique<zq::proxy::AccessControl>(options.access);
    std::string error;
    if (!loaded->Reload(error)) {
        log.Line(zq::proxy::LogLevel::Error, "access list: %s", error.c_str());
        return false;
    }
    log.Line(zq::proxy::LogLevel::Info, "access list %s in force", options.access.c_str());
    access = std::move(loaded);
    return true;
}

// SIGHUP: the configuration file and the access list again. The port and
// the instance name stay what they were until a restart.
void Reload(const std::vector<std::string>& args, ProxyOptions& options,
            std::unique_ptr<zq::proxy::AccessControl>& access, zq::proxy::ProxyServer& server, ProxyLog& log) {
    zq::proxy::NotifyServiceManager("RELOADING=1");
    ProxyOptions fresh;
    std::string text;
    std::unique_ptr<zq::proxy::AccessControl> reloaded;
    if (zq::proxy::ParseProxyOptions(args, fresh, text)) {
        log.ReloadFailed(text.substr(0, text.find('\n')));
    } else if (!LoadAccess(fresh, reloaded, log)) {
        log.ReloadFailed("the access list " + fresh.access + " did not read");
    } else {
        server.SetAccessControl(reloaded.get());
        access = std::move(reloaded);
        server.SetLimits(fresh.limits);
        log.SetLevel(fresh.logLevel);
        if (fresh.port != options.port || fresh.instance != options.instance || fresh.settings != options.settings)
            log.Line(zq::proxy::LogLevel::Warning, "the port and the instance name change only with a restart");
        fresh.port = options.port;
        fresh.instance = options.instance;
        fresh.settings = options.settings;
        options = fresh;
        log.Reloaded(options.access.empty() ? "log level, time-outs and limits"
                                            : "log level, time-outs, limits and the access list");
    }
    zq::proxy::NotifyServiceManager("READY=1");
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv, argv + argc);
    ProxyOptions options;
    std::string message;
    if (const std::optional<int> exit = zq::proxy::ParseProxyOptions(args, options, message)) {
        std::fputs(message.c_str(), *exit == 0 ? stdout : stderr);
        return *exit;
    }

    ProxyLog log(options.logLevel);
    log.SetInstance(options.instance);
    log.SetJournal(zq::proxy::StderrIsJournal());
    zq::proxy::SignalWatch signals;
    if (!signals.Valid()) {
        log.StartFailed("signalfd", errno);
        return kExitFailed;
    }
    zq::proxy::RaiseDescriptorLimit();

    std::unique_ptr<zq::proxy::AccessControl> access;
    if (!LoadAccess(options, access, log)) return zq::proxy::kExitUsage;

    const uint16_t listenPort = options.port ? *options.port : DiscoverPort(options, log);
    zq::proxy::ProxyServer server(log, options.limits);
    server.SetAccessControl(access.get());
    server.SetReloadHandler([&] { Reload(args, options, access, server, log); });

    switch (server.Listen(listenPort)) {
        case zq::proxy::ListenSocket::OpenResult::Listening:
            break;
        case zq::proxy::ListenSocket::OpenResult::PortInUse:
            return kExitPortInUse;
        case zq::proxy::ListenSocket::OpenResult::Failed:
            return kExitFailed;
    }
    if (!options.portFile.empty()) {
        if (const int error = zq::proxy::WritePortFile(options.portFile, server.Port()); error != 0) {
            log.PortFileFailed(options.portFile, error);
            return kExitFailed;
        }
    }
    log.Listening(server.Port());
    zq::proxy::NotifyServiceManager("READY=1");
    const bool ok = server.Run(signals);
    zq::proxy::NotifyServiceManager("STOPPING=1");
    return ok ? kExitStopped : kExitFailed;
}
