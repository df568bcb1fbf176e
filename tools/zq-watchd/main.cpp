// zq-watchd: the real-watch receiver of a host. Registers as module 8 with
// the local zq-proxy through the ZQCmderHelper library, keeps what modules
// report, and serves it over HTTP to Prometheus, scripts and people.
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "HistoryDb.h"
#include "ModuleHost.h"
#include "PersistQueue.h"
#include "PortFile.h"
#include "ReportIntake.h"
#include "WallClock.h"
#include "WatchCounters.h"
#include "WatchHttpServer.h"
#include "WatchLog.h"
#include "WatchOptions.h"
#include "WatchStore.h"
#include "zq_cmder_helper.h"

namespace {

constexpr int kExitFailed = 1;

using namespace zq::watchd;

// Reads the database's points back into the store.
bool Restore(HistoryDb& db, WatchStore& store, const WatchOptions& o) {
    std::string error;
    size_t points = 0;
    size_t refused = 0;
    // Only points newer than now minus --retain are read. Points of keys beyond --max-keys are
    // counted but dropped, because Restore refuses new keys once the store is full.
    const bool ok = db.Load(WallClockMs() - o.retainMs,
                            [&](const StoredSample& s) {
                                ++points;
                                if (!store.Restore(s.module, s.record, s.timeMs)) ++refused;
                            },
                            error);
    if (!ok) {
        LogLine("database %s: %s", o.db.c_str(), error.c_str());
        return false;
    }
    // store.Size() counts the keys held after the read-back.
    LogLine("database %s: %zu points of %zu keys read back%s", o.db.c_str(), points, store.Size(),
            refused == 0 ? "" : " (some keys beyond --max-keys left out)");
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    WatchOptions options;
    std::string message;
    // A returned status means help, version or an error: print the message and exit. Status 0 goes
    // to stdout, anything else to stderr.
    if (const auto exit = ParseWatchOptions(std::vector<std::string>(argv, argv + argc), options, message)) {
        std::fputs(message.c_str(), *exit == 0 ? stdout : stderr);
        return *exit;
    }
    // The library finds the proxy's port through this store.
    if (!options.settings.empty()) ::setenv("ZQ_SETTINGS", options.settings.c_str(), 1);

    // Signals are taken by sigwait below: every thread started later keeps them blocked.
    sigset_t stopSignals;
    // Blocking in the main thread before any other thread exists puts these signals in every later
    // thread's inherited mask. A thread started earlier could take them with the default action
    // and end the process.
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    ::signal(SIGPIPE, SIG_IGN);

    WatchStore store(options.maxKeys, options.history);
    WatchCounters counters;
    ReportIntake intake(store, counters);

    // Declared before persist, so it is destroyed after it.
    HistoryDb db;
    std::unique_ptr<PersistQueue> persist;
    if (!options.db.empty()) {
        std::string error;
        if (!db.Open(options.db, error)) {
            LogLine("database %s: %s", options.db.c_str(), error.c_str());
            return kExitFailed;
        }
        // The store is filled from the database before HTTP or the module starts, so the first
        // answers already include the restored history.
        if (!Restore(db, store, options)) return kExitFailed;
        persist = std::make_unique<PersistQueue>(db, counters, options.retainMs);
        intake.SetSink(persist.get());
    }

    WatchHttpServer http(store, counters, options.http);
    // With port 0 the bound port differs from the option. port holds the real one, which the log
    // and the port file use.
    const uint16_t port = http.Start(options.httpHost, options.httpPort);
    if (port == 0) {
        LogLine("cannot listen for HTTP on %s:%u (in use, or not an address of this host)", options.httpHost.c_str(),
                static_cast<unsigned>(options.httpPort));
        return kExitFailed;
    }
    if (!options.portFile.empty()) {
        // Written only once the listener is bound.
        if (const int error = zq::proxy::WritePortFile(options.portFile, port); error != 0) {
            LogLine("cannot write the port file %s: %s", options.portFile.c_str(), std::strerror(error));
            return kExitFailed;
        }
    }
    LogLine("HTTP on %s:%u: /metrics, /api/values, /api/history, and the live page at /", options.httpHost.c_str(),
            static_cast<unsigned>(port));

    ModuleHost host(intake);
    // The module registers last, so reports start arriving only once storage and HTTP are ready.
    if (const int32_t r = host.Start(); r != ZQ_OK) {
        LogLine("INIT_ZQ_CMDER as module %u: %s (result %d)", static_cast<unsigned>(ModuleHost::kModule),
                GET_ERRSTR(r), r);
        return kExitFailed;
    }
    LogLine("module %u started; history of %zu points per key, at most %zu keys%s", static_cast<unsigned>(ModuleHost::kModule),
            options.history, options.maxKeys, options.db.empty() ? "" : (", kept in " + options.db).c_str());

    int signal = 0;
    // Main sleeps here until SIGINT or SIGTERM. Returning then destroys the locals in reverse
    // order, from host back to store.
    sigwait(&stopSignals, &signal);
    LogLine("%s: stopping", signal == SIGTERM ? "SIGTERM" : "SIGINT");
    return 0;
}
