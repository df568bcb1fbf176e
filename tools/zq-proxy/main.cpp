// zq-proxy: the local proxy of a host. Module processes connect to it on
// 127.0.0.1, register their module ids, and it routes their packets to one
// another by destination module id.

#include <sys/stat.h>

#include <algorithm>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "AccessControl.h"
#include "Daemon.h"
#include "fabric/FabricLink.h"
#include "fabric/FabricSettings.h"
#include "fabric/FabricState.h"
#include "link/ProxyEndpoint.h"
#include "log/Log.h"
#include "log/StderrLogClient.h"
#include "platform/Seams.h"
#include "PortFile.h"
#include "ProxyLog.h"
#include "ProxyOptions.h"
#include "ProxyServer.h"
#include "SignalWatch.h"

namespace {

// Exit codes besides the usage error's 64.
constexpr int kExitStopped = 0;
constexpr int kExitFailed = 1;
// Returned only when Listen reports the port taken, so it is told apart from every other start
// failure, which gives 1.
constexpr int kExitPortInUse = 2;

using zq::proxy::ProxyLog;
using zq::proxy::ProxyOptions;

// The port as modules find it, from the settings store. A store that is
// not there is no error: a proxy without one listens on the default port.
uint16_t DiscoverPort(const ProxyOptions& options, ProxyLog& log) {
    // The explicit path is installed before SettingsStorePath is read, so the store checked and
    // read below is the one named on the command line.
    if (!options.settings.empty()) zq::platform::SetSettingsStorePath(options.settings);
    const std::string store = zq::platform::SettingsStorePath();
    struct stat st {};
    // The default port is used only when no path was given and stat finds nothing there; a path
    // given on the command line is always read through ReadProxyPort, even when it does not exist.
    if (options.settings.empty() && ::stat(store.c_str(), &st) != 0) {
        log.Line(zq::proxy::LogLevel::Info, "no settings store at %s: using port %u", store.c_str(),
                 zq::kDefaultProxyPort);
        return zq::kDefaultProxyPort;
    }
    // The log client lives on this stack frame, so it is installed only around ReadProxyPort and
    // removed before it goes out of scope; messages from reading the store go to stderr under this
    // prefix.
    zq::log::StderrLogClient logClient("zq-proxy: settings");
    zq::SetLogClient(&logClient);
    const uint16_t port = zq::ReadProxyPort();
    zq::SetLogClient(nullptr);
    log.Line(zq::proxy::LogLevel::Info, "port %u from the settings store %s", port, store.c_str());
    return port;
}

// Replaces `access` only on success: with no list named it becomes null and the result is true; a
// list whose first Reload fails leaves `access` as it was and returns false, which main turns into
// the usage exit and Reload into a failed reload.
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

// Joins the fabric when the options name one: false (logged) when its
// settings can never work.
bool JoinFabric(const ProxyOptions& options, zq::proxy::ProxyServer& server, ProxyLog& log) {
    using namespace zq::fabric;
    // Without fabric URLs only the optional address is passed on; with URLs the code below
    // dereferences options.address, so an address must be present whenever URLs are given.
    if (options.fabricUrls.empty()) {
        if (options.address) server.SetAddress(*options.address);
        return true;
    }
    FabricSettings settings;
    settings.me = {NodeKind::Proxy, *options.address};
    settings.urls = options.fabricUrls;
    settings.prefix = options.fabricPrefix;
    // For example "zq-proxy <address text> [east]" with instance east, and no bracketed part when
    // the instance is empty.
    settings.name = "zq-proxy " + AddressText(*options.address) +
                    (options.instance.empty() ? std::string() : " [" + options.instance + "]");
    if (!options.fabricConfig.empty()) {
        std::string error;
        std::string warning;
        // A credentials file that does not load stops the join; a warning from a file that loads
        // is logged and the join goes on.
        if (!LoadFabricCredentials(options.fabricConfig, settings.credentials, error, warning)) {
            log.Line(zq::proxy::LogLevel::Error, "%s", error.c_str());
            return false;
        }
        if (!warning.empty()) log.Line(zq::proxy::LogLevel::Warning, "%s", warning.c_str());
    }
    settings.deadline = options.fabricDeadline;
    auto link = std::make_unique<FabricLink>(settings, NewEpoch());
    std::string error;
    // When Start fails the join ends and the link is destroyed with this function's unique_ptr.
    if (!link->Start(error)) {
        log.Line(zq::proxy::LogLevel::Error, "%s", error.c_str());
        return false;
    }
    std::string urls;
    // Joins the URLs with commas for the log line, for example a and b give "a,b".
    for (const std::string& url : options.fabricUrls) urls += (urls.empty() ? "" : ",") + url;
    log.Line(zq::proxy::LogLevel::Info, "fabric: joining %s as proxy %s (subjects under %s.), deadline %lld ms",
             urls.c_str(), AddressText(*options.address).c_str(), options.fabricPrefix.c_str(),
             static_cast<long long>(options.fabricDeadline.count()));
    const FabricCredentials& c = settings.credentials;
    // Credentials count as present when any of user, token or credentials file is set; TLS files
    // alone do not count.
    const bool credentials = !c.user.empty() || !c.token.empty() || !c.credentialsFile.empty();
    if (!credentials)
        log.Line(zq::proxy::LogLevel::Warning,
                 "fabric: no credentials (--fabric-config): anyone who reaches the NATS servers can speak as any "
                 "host; give each proxy a user bound to its own subjects (see docs/fabric.md)");
    FabricState::Settings state;
    state.sessionIdle = options.sessionIdle;
    state.aliasFirst = options.aliasFirst;
    state.aliasLast = options.aliasLast;
    state.credentials = credentials;
    state.tls = !c.tlsCa.empty() || !c.tlsCert.empty() ||
                std::any_of(options.fabricUrls.begin(), options.fabricUrls.end(),
                            [](const std::string& url) { return url.rfind("tls://", 0) == 0; });
    // The server takes ownership of the link through the FabricState.
    server.SetFabric(std::make_unique<FabricState>(std::move(link), state), *options.address);
    return true;
}

// SIGHUP: the configuration file and the access list again. The port and
// the instance name stay what they were until a restart.
void Reload(const std::vector<std::string>& args, ProxyOptions& options,
            std::unique_ptr<zq::proxy::AccessControl>& access, zq::proxy::ProxyServer& server, ProxyLog& log) {
    // The service manager hears RELOADING=1 here and READY=1 at the end on every path, the failed
    // ones included.
    zq::proxy::NotifyServiceManager("RELOADING=1");
    ProxyOptions fresh;
    std::string text;
    std::unique_ptr<zq::proxy::AccessControl> reloaded;
    // An engaged exit code means the new arguments would not run the proxy: only the first line of
    // the message is logged, and options, access list, limits and log level all stay as they were.
    if (zq::proxy::ParseProxyOptions(args, fresh, text)) {
        log.ReloadFailed(text.substr(0, text.find('\n')));
    } else if (!LoadAccess(fresh, reloaded, log)) {
        log.ReloadFailed("the access list " + fresh.access + " did not read");
    } else {
        // The server is pointed at the new list before `access` takes ownership, so the old list
        // is destroyed only once the server no longer refers to it; with no list named, `reloaded`
        // is null and the server runs without one.
        server.SetAccessControl(reloaded.get());
        access = std::move(reloaded);
        server.SetLimits(fresh.limits);
        log.SetLevel(fresh.logLevel);
        if (fresh.port != options.port || fresh.instance != options.instance || fresh.settings != options.settings)
            log.Line(zq::proxy::LogLevel::Warning, "the port and the instance name change only with a restart");
        // The restart-only fields are copied back, so `options` keeps describing the port,
        // instance and settings store actually in use.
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
    // Kept whole because each reload parses this same command line again.
    const std::vector<std::string> args(argv, argv + argc);
    ProxyOptions options;
    std::string message;
    // An engaged value ends the run at once: exit 0 prints its message on stdout, any other code
    // on stderr.
    if (const std::optional<int> exit = zq::proxy::ParseProxyOptions(args, options, message)) {
        std::fputs(message.c_str(), *exit == 0 ? stdout : stderr);
        return *exit;
    }

    ProxyLog log(options.logLevel);
    log.SetInstance(options.instance);
    log.SetJournal(zq::proxy::StderrIsJournal());
    zq::proxy::SignalWatch signals;
    // A SignalWatch that could not be set up fails the start with exit 1, logged with errno.
    if (!signals.Valid()) {
        log.StartFailed("signalfd", errno);
        return kExitFailed;
    }
    zq::proxy::RaiseDescriptorLimit();

    std::unique_ptr<zq::proxy::AccessControl> access;
    if (!LoadAccess(options, access, log)) return zq::proxy::kExitUsage;

    // An explicit port wins; otherwise the settings store gives it, or kDefaultProxyPort when
    // there is no store.
    const uint16_t listenPort = options.port ? *options.port : DiscoverPort(options, log);
    zq::proxy::ProxyServer server(log, options.limits);
    server.SetAccessControl(access.get());
    // The handler captures main's locals by reference; they all outlive server.Run, which is where
    // it can be called.
    server.SetReloadHandler([&] { Reload(args, options, access, server, log); });
    // The fabric is joined before listening, so fabric settings that can never work end the run
    // with the usage code before any port is opened.
    if (!JoinFabric(options, server, log)) return zq::proxy::kExitUsage;

    switch (server.Listen(listenPort)) {
        case zq::proxy::ListenSocket::OpenResult::Listening:
            break;
        case zq::proxy::ListenSocket::OpenResult::PortInUse:
            return kExitPortInUse;
        case zq::proxy::ListenSocket::OpenResult::Failed:
            return kExitFailed;
    }
    // Written after Listen from server.Port(), so the file holds the port the server is listening
    // on.
    if (!options.portFile.empty()) {
        if (const int error = zq::proxy::WritePortFile(options.portFile, server.Port()); error != 0) {
            log.PortFileFailed(options.portFile, error);
            return kExitFailed;
        }
    }
    log.Listening(server.Port());
    // READY=1 comes only after the port is open and the port file written.
    zq::proxy::NotifyServiceManager("READY=1");
    // Run's result alone picks exit 0 or 1; STOPPING=1 is sent in both cases.
    const bool ok = server.Run(signals);
    zq::proxy::NotifyServiceManager("STOPPING=1");
    return ok ? kExitStopped : kExitFailed;
}
