/*
 * Turns the options into the channel that versions travel by. When no fabric option is set, the
 * result is a LocalChannel. Otherwise the URLs, subject prefix, credentials, host name and limits
 * are checked in that order, and the first failure leaves its reason in error and returns null.
 * OriginName supplies the host name.
 */
#include "ChannelChoice.h"

#include <unistd.h>

#include "LocalChannel.h"
#include "ServiceLog.h"
#include "fabric/FabricOptions.h"
#include "fabric/FabricSubjects.h"
#include "jetstream/JetStreamChannel.h"

namespace zq::configd {

std::string OriginName(const ConfigdOptions& options) {
    if (!options.hostName.empty()) return options.hostName;
    char name[256] = {};
    // Passing size minus one keeps the zeroed last byte as a terminator even if the name is cut
    // short; a failed call or an empty name falls back to "localhost".
    if (::gethostname(name, sizeof name - 1) != 0 || name[0] == '\0') return "localhost";
    const std::string full = name;
    // For example, "db1.lan" becomes "db1"; a name with no dot is kept whole.
    return full.substr(0, full.find('.'));
}

std::unique_ptr<VersionChannel> ChooseChannel(const ConfigdOptions& options, ServiceLog& log, std::string& error) {
    if (options.fabric.empty() && options.fabricPrefix.empty() && options.fabricConfig.empty())
        return std::make_unique<LocalChannel>();
    // A prefix or credentials file given without --fabric is an error, not silently ignored.
    if (options.fabric.empty()) {
        error = "--fabric-prefix and --fabric-config go with --fabric";
        return nullptr;
    }
    JetStreamSettings s;
    if (error = fabric::CheckFabricUrls(options.fabric, s.urls); !error.empty()) return nullptr;
    if (!options.fabricPrefix.empty()) s.prefix = options.fabricPrefix;
    // When no prefix is given, the default in JetStreamSettings is checked here as well.
    if (!fabric::FabricSubjects::ValidPrefix(s.prefix)) {
        error = "--fabric-prefix: \"" + s.prefix + "\" is not a subject prefix (letters, digits, - and _, tokens joined by dots)";
        return nullptr;
    }
    if (!options.fabricConfig.empty()) {
        std::string warning;
        if (!fabric::LoadFabricCredentials(options.fabricConfig, s.credentials, error, warning)) {
            error = "--fabric-config: " + error;
            return nullptr;
        }
        if (!warning.empty()) log.Line("fabric: " + warning);
    }
    s.host = OriginName(options);
    if (!ConfigSubjects::ValidHost(s.host)) {
        error = "--host-name: \"" + s.host + "\" is not 1 to 64 letters, digits, - and _ (give one)";
        return nullptr;
    }
    s.limits = {options.limits.maxFiles, options.limits.maxBytes};
    // The lambda holds a reference to log, so that ServiceLog must outlive the channel.
    s.log = [&log](const std::string& line) { log.Line("fabric: " + line); };
    std::string urls;
    for (const std::string& url : s.urls) urls += (urls.empty() ? "" : ",") + url;
    log.Line("fabric: joining " + urls + " as host " + s.host + ", stream " + JetStreamChannel::kStream +
             ", subjects under " + s.prefix + ".config.");
    return std::make_unique<JetStreamChannel>(std::move(s));
}

}  // namespace zq::configd
