#include "ChannelChoice.h"

#include "LocalChannel.h"

namespace zq::configd {

std::unique_ptr<VersionChannel> ChooseChannel(const ConfigdOptions& options, std::string& error) {
    if (options.fabric.empty() && options.fabricPrefix.empty() && options.fabricConfig.empty())
        return std::make_unique<LocalChannel>();
    // The channel across hosts (NATS JetStream) is made here once it is built in.
    error = "--fabric: replication across hosts is not built in";
    return nullptr;
}

}  // namespace zq::configd
