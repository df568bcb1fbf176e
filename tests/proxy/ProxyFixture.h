#pragma once
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "support/ProxyProcess.h"
#include "support/RawModuleClient.h"

namespace zq::test {

// A fresh zq-proxy for each test, and raw module clients connected to it.
class ProxyFixture : public ::testing::Test {
protected:
    void SetUp() override {
        m_proxy = std::make_unique<ProxyProcess>(ZQ_PROXY_BINARY);
        ASSERT_NE(m_proxy->Port(), 0) << m_proxy->Log();
    }

    uint16_t Port() const { return m_proxy->Port(); }
    ProxyProcess& Proxy() { return *m_proxy; }

    // A connected client, not registered.
    std::unique_ptr<RawModuleClient> Connect() {
        auto client = std::make_unique<RawModuleClient>();
        EXPECT_TRUE(client->Connect(Port()));
        return client;
    }
    // A connected client registered as `module`.
    std::unique_ptr<RawModuleClient> Module(uint16_t module) {
        auto client = Connect();
        EXPECT_TRUE(client->RegisterAs(module)) << "module " << module << "\n" << m_proxy->Log();
        return client;
    }

private:
    std::unique_ptr<ProxyProcess> m_proxy;
};

inline std::vector<uint8_t> Pattern(size_t size, uint8_t seed) {
    std::vector<uint8_t> bytes(size);
    for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(seed + i * 7 + (i >> 8));
    return bytes;
}

}  // namespace zq::test
