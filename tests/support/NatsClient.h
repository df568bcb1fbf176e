#pragma once
#include <nats/nats.h>

#include <cstdint>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

// The NATS C client as tests and benchmarks use it: its objects destroyed
// when they go out of scope, and a connection made from plain settings.
// Targets that include this link the client (pkg-config libnats).
namespace zq::test {

struct NatsDestroy {
    void operator()(natsConnection* c) const { natsConnection_Destroy(c); }
    void operator()(natsOptions* o) const { natsOptions_Destroy(o); }
    void operator()(natsSubscription* s) const { natsSubscription_Destroy(s); }
    void operator()(natsMsg* m) const { natsMsg_Destroy(m); }
};
using NatsConnectionPtr = std::unique_ptr<natsConnection, NatsDestroy>;
using NatsOptionsPtr = std::unique_ptr<natsOptions, NatsDestroy>;
using NatsSubscriptionPtr = std::unique_ptr<natsSubscription, NatsDestroy>;
using NatsMsgPtr = std::unique_ptr<natsMsg, NatsDestroy>;

// How a client connects; empty texts are left unset.
struct NatsClientSettings {
    std::string urls;  // comma-separated; tried in this order
    std::string user;
    std::string password;
    std::string token;
    bool tls = false;
    std::string caFile;  // trusted authorities (implies tls)
    std::string certFile;
    std::string keyFile;
    std::string expectedHostname;  // checked against the server's certificate
    int64_t timeoutMs = 5000;       // for one connection attempt
    int64_t reconnectWaitMs = 100;  // between attempts on the same server after a loss
    bool sendAsap = false;          // write each publish at once instead of gathering them
    natsErrHandler onError = nullptr;
    void* onErrorClosure = nullptr;
};

// A connection, or the status and the client's words for why there is none.
struct NatsConnectOutcome {
    NatsConnectionPtr connection;
    natsStatus status = NATS_OK;
    std::string error;
};

inline NatsConnectOutcome NatsConnect(const NatsClientSettings& settings) {
    NatsConnectOutcome out;
    natsOptions* raw = nullptr;
    out.status = natsOptions_Create(&raw);
    NatsOptionsPtr options(raw);
    const auto step = [&](natsStatus s) {
        if (out.status == NATS_OK) out.status = s;
    };
    std::vector<std::string> urls;
    std::stringstream items(settings.urls);
    for (std::string url; std::getline(items, url, ',');) urls.push_back(url);
    std::vector<const char*> servers;
    for (const std::string& url : urls) servers.push_back(url.c_str());
    step(natsOptions_SetServers(options.get(), servers.data(), static_cast<int>(servers.size())));
    step(natsOptions_SetNoRandomize(options.get(), true));
    step(natsOptions_SetTimeout(options.get(), settings.timeoutMs));
    step(natsOptions_SetReconnectWait(options.get(), settings.reconnectWaitMs));
    if (settings.sendAsap) step(natsOptions_SetSendAsap(options.get(), true));
    if (!settings.user.empty())
        step(natsOptions_SetUserInfo(options.get(), settings.user.c_str(), settings.password.c_str()));
    if (!settings.token.empty()) step(natsOptions_SetToken(options.get(), settings.token.c_str()));
    if (settings.tls || !settings.caFile.empty()) step(natsOptions_SetSecure(options.get(), true));
    if (!settings.caFile.empty()) step(natsOptions_LoadCATrustedCertificates(options.get(), settings.caFile.c_str()));
    if (!settings.certFile.empty())
        step(natsOptions_LoadCertificatesChain(options.get(), settings.certFile.c_str(), settings.keyFile.c_str()));
    if (!settings.expectedHostname.empty())
        step(natsOptions_SetExpectedHostname(options.get(), settings.expectedHostname.c_str()));
    if (settings.onError) step(natsOptions_SetErrorHandler(options.get(), settings.onError, settings.onErrorClosure));
    natsConnection* connection = nullptr;
    if (out.status == NATS_OK) out.status = natsConnection_Connect(&connection, options.get());
    out.connection.reset(connection);
    if (out.status != NATS_OK) {
        const char* text = nats_GetLastError(nullptr);
        out.error = std::string(natsStatus_GetText(out.status)) + (text && *text ? std::string(": ") + text : "");
    }
    return out;
}

// A synchronous subscription whose interest the server has taken in (the
// flush waits for the server's answer), so nothing published after it
// returns is missed; null on failure.
inline NatsSubscriptionPtr SubscribeSync(natsConnection* connection, const std::string& subject) {
    natsSubscription* raw = nullptr;
    if (natsConnection_SubscribeSync(&raw, connection, subject.c_str()) != NATS_OK) return nullptr;
    NatsSubscriptionPtr sub(raw);
    if (natsConnection_FlushTimeout(connection, 10000) != NATS_OK) return nullptr;
    return sub;
}

}  // namespace zq::test
