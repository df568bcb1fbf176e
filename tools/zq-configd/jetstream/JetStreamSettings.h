#pragma once
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "fabric/FabricSettings.h"
#include "jetstream/VersionWire.h"

namespace zq::configd {

// How a zq-configd host joins the others: the fabric's cluster, prefix and
// credentials (the same options as zq-proxy's), and its own name.
struct JetStreamSettings {
    std::vector<std::string> urls;  // nats://host:port, any of the cluster
    std::string prefix = "zq";
    fabric::FabricCredentials credentials;
    std::string host;  // this host's name: the origin of the versions it makes
    VersionLimits limits;
    // A sync asks every host known to be up to say so, and waits this long
    // at most for the answers (less when the sync's deadline is near).
    std::chrono::milliseconds rollCallWait{500};
    // Start waits at most this long for the versions this host missed.
    std::chrono::milliseconds catchUpWait{10000};
    // File contents travel in parts of at most this size (NATS takes 1 MB
    // per message by default); the server's own limit may make it smaller.
    uint32_t partSize = 512 * 1024;
    // Contents kept here so that a new version fetches only what changed.
    uint64_t cacheBytes = 64u << 20;
    // Takes one line for each event worth telling; repeated events are
    // told at their 1st, 10th, 100th... time.
    std::function<void(const std::string&)> log;
};

}  // namespace zq::configd
