#pragma once
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>

#include "support/Eventually.h"
#include "support/NatsClient.h"
#include "support/NatsServer.h"

// Tests on real nats-server processes skip where the program is missing.
#define ZQ_SKIP_WITHOUT_NATS_SERVER() \
    if (::zq::test::NatsServer::Binary().empty()) GTEST_SKIP() << "nats-server is not installed"

namespace zq::test {

// The data of the next message, or nothing within `timeoutMs`.
inline std::optional<std::string> NextText(natsSubscription* sub, int64_t timeoutMs = 5000) {
    natsMsg* raw = nullptr;
    if (natsSubscription_NextMsg(&raw, sub, timeoutMs) != NATS_OK) return std::nullopt;
    NatsMsgPtr msg(raw);
    return std::string(natsMsg_GetData(msg.get()), static_cast<size_t>(natsMsg_GetDataLength(msg.get())));
}

// Publishes `text` every 100 ms until `sub` receives it (earlier messages
// are passed over) or `timeout` passes. Across a cluster, interest reaches
// the other members a moment after the subscription, and a client that
// lost its server needs a moment to find another: retrying covers both.
inline bool PublishUntilReceived(natsConnection* publisher, natsSubscription* sub, const std::string& subject,
                                 const std::string& text,
                                 std::chrono::milliseconds timeout = std::chrono::seconds(15)) {
    return Eventually(
        [&] {
            natsConnection_PublishString(publisher, subject.c_str(), text.c_str());
            const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(100);
            while (std::chrono::steady_clock::now() < until)
                if (NextText(sub, 20) == text) return true;
            return false;
        },
        timeout, std::chrono::milliseconds(0));
}

}  // namespace zq::test
