/*
 * Asks a zq-proxy, over a plain module connection, how many peer proxies it sees up. WaitPeers
 * polls until that count is reached or the time runs out, so a benchmark can wait for the fabric
 * to form before it measures.
 */
#include "fabric/ProxyPeers.h"

#include <thread>
#include <vector>

#include "support/RawModuleClient.h"

namespace zq::bench::fabric {

bool WaitPeers(uint16_t port, uint32_t peers, uint16_t module, std::chrono::milliseconds timeout) {
    test::RawModuleClient client;
    // The client must be connected and registered as `module` before the proxy answers its
    // commands; failing either gives up at once.
    if (!client.Connect(port) || !client.RegisterAs(module)) return false;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        // The request carries four zero bytes. A send failure ends the wait, while a missing or
        // short reply only leads to another try 100 ms later.
        if (!client.Send(client.Head(MODULE_PROXY, CMD_PROXY_LINK_INFO), std::vector<uint8_t>(4))) return false;
        const auto reply = client.ReceiveCommand(CMD_PROXY_LINK_INFO_R);
        // Peer proxies up: offset 40 of the payload (docs/records.md).
        if (reply && reply->payload.size() >= 44 && ReadU32(reply->payload.data() + 40) >= peers) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
}

}  // namespace zq::bench::fabric
