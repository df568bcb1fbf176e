// zq-device as started with bad options: exit 64 and one line saying why,
// before it reaches for any server.
#include "fabric/FabricFixture.h"

namespace zq::test {
namespace {

using namespace std::chrono_literals;

TEST(FabricOptionsTest, DeviceRefusesABadFabricOrAReservedAddressInOneLine) {
    // Port 1 is never listened on: a URL let through would fail to connect,
    // not hang, and show up as exit 1.
    const std::string url = "nats://127.0.0.1:1";
    const std::string zero = "--address: 0 is reserved (it addresses control devices); choose another";
    const struct {
        std::vector<std::string> args;
        std::string says;
    } cases[] = {
        {{"--address", "0", "--fabric", url}, zero},
        {{"--address", "0xFFFFFFFF", "--fabric", url},
         "--address: 255.255.255.255 is reserved (it means \"this host\"); choose another"},
        {{"--address", "0.0.0.7", "--fabric", "http://127.0.0.1:1"},
         "--fabric: \"http://127.0.0.1:1\" is not a nats:// or tls:// URL with a port"},
        {{"--address", "0.0.0.7", "--fabric", url + ",tls://127.0.0.1:99999"},
         "--fabric: \"tls://127.0.0.1:99999\" is not a nats:// or tls:// URL with a port"},
        {{"--address", "0.0.0.7", "--fabric", ""},
         "--fabric: empty; give nats://host:port or tls://host:port URLs, or leave the option out"},
        {{"--address", "0.0.0.7", "--fabric", url, "--fabric-deadline", "50ms"},
         "--fabric-deadline: \"50ms\" is not between 100ms and 60s"},
        {{"--address", "0", "--fabric", "http://127.0.0.1:1"}, zero},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        const ProgramRun run = RunProgram(ZQ_DEVICE_BINARY, c.args, 10s);
        EXPECT_EQ(run.code, 64) << run.err;
        EXPECT_EQ(run.err, "zq-device: " + c.says + "\nRun zq-device --help for the options.\n");
        EXPECT_EQ(run.out, "");
    }
}

}  // namespace
}  // namespace zq::test
