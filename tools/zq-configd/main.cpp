// zq-configd: the configuration service, module 5, a module host on the
// library's own exports.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <thread>

#include "Applier.h"
#include "ChannelChoice.h"
#include "ConfigStore.h"
#include "ConfigdOptions.h"
#include "ControlService.h"
#include "CopyWriter.h"
#include "LibraryLog.h"
#include "ModuleNotifier.h"
#include "ModuleSyncer.h"
#include "Outbox.h"
#include "PacketSorter.h"
#include "ServiceLog.h"
#include "StoreWalker.h"
#include "SyncService.h"
#include "zq_cmder_helper.h"

namespace {
using namespace zq::configd;

constexpr uint16_t kModuleId = 5;
std::atomic<PacketSorter*> g_sorter{nullptr};

int32_t OnPacket(uint32_t srcModule, const uint8_t* payload, uint32_t length) {
    if (PacketSorter* sorter = g_sorter.load()) sorter->Sort(srcModule, {payload, length});
    return 0;
}

int Fail(const std::string& text) {
    std::fprintf(stderr, "zq-configd: %s\n", text.c_str());
    return 1;
}

// Waits for SIGTERM or SIGINT; says once when the proxy has registered the
// module (a query it answers goes only to a registered module), and runs
// `ready` then: false ends the wait.
bool RunUntilStopped(const sigset_t& stops, ServiceLog& log, const std::function<bool()>& ready) {
    bool registered = false;
    for (;;) {
        const timespec wait{0, registered ? 0 : 200 * 1000 * 1000};
        if (registered) {
            int signal = 0;
            sigwait(&stops, &signal);
            return true;
        }
        if (sigtimedwait(&stops, nullptr, &wait) > 0) return true;
        ZQProxyClientInfo info{};
        info.size = sizeof info;
        if (GET_PROXY_CLIENT_INFO(&info, 500) == ZQ_OK && info.clientStatus != 3) {
            if (!ready()) return false;
            log.Line("ready: module 5 registered with the proxy");
            registered = true;
        }
    }
}
}  // namespace

int main(int argc, char** argv) {
    ConfigdOptions options;
    if (const int status = ParseOptions(argc, argv, options); status >= 0) return status;

    // Every thread started from here on leaves these signals to sigwait.
    sigset_t stops;
    sigemptyset(&stops);
    sigaddset(&stops, SIGTERM);
    sigaddset(&stops, SIGINT);
    pthread_sigmask(SIG_BLOCK, &stops, nullptr);

    if (options.root.empty()) {
        std::string why;
        options.root = DefaultRoot(why);
        if (options.root.empty()) return Fail(why);
    }
    std::error_code ec;
    std::filesystem::create_directories(options.root, ec);
    const int rootFd = ::open(options.root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (rootFd < 0) return Fail("--root " + options.root + ": " + std::strerror(errno));

    ServiceLog log;
    ConfigStore store;
    if (std::string error; !store.Open(options.db, error)) return Fail("--db " + error);
    const StoreWalker walker(options.limits);
    CopyWriter writer(rootFd, nullptr);
    writer.RemoveLeftovers();
    ModuleNotifier notifier;
    Applier::Pause pause;
    if (options.applyPause.count() > 0) pause = [d = options.applyPause](uint16_t) { std::this_thread::sleep_for(d); };
    Applier applier(store, rootFd, walker, writer, notifier, log, pause);

    std::string error;
    const std::unique_ptr<VersionChannel> channel = ChooseChannel(options, log, error);
    if (!channel) return Fail(error);
    ModuleSyncer syncer(rootFd, walker, store, *channel, OriginName(options), log);
    Outbox outbox(log);
    SyncService syncs({options.queue, options.syncDeadline, 4},
                      [&](uint16_t module, uint32_t v1, uint32_t v2, SyncService::Clock::time_point deadline) {
                          return syncer.Sync(module, v1, v2, deadline);
                      },
                      outbox);
    ControlService control(store, syncer, syncs, outbox, options.syncDeadline);
    PacketSorter sorter(syncs, control, log);

    outbox.Start();
    syncs.Start();
    control.Start();
    g_sorter.store(&sorter);
    LibraryLog libraryLog(log);
    log.Line("root " + options.root + ", versions in " + options.db);
    if (const int32_t r = INIT_ZQ_CMDER(kModuleId, &libraryLog, &OnPacket); r != ZQ_OK)
        return Fail(std::string("INIT_ZQ_CMDER: ") + GET_ERRSTR(r));

    // The channel starts once the proxy has registered module 5: the versions
    // this host missed while down are applied first, and their notices can
    // reach the modules. Syncs before it get code 4.
    const bool started = RunUntilStopped(stops, log, [&] {
        if (channel->Start([&](const ConfigVersion& v) { return applier.Apply(v); }, error)) return true;
        log.Line(error);
        return false;
    });
    log.Line("stopping");
    // Every thread that calls the library ends before the library does;
    // what the callback hands in meanwhile is refused by the stopped services.
    g_sorter.store(nullptr);
    control.Stop();
    syncs.Stop();
    channel->Stop();
    outbox.Stop();
    END_ZQ_CMDER();
    ::close(rootFd);
    return started ? 0 : 1;
}
