#pragma once
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>

#include "LinkRecords.h"
#include "SessionList.h"
#include "zq_cmder_helper.h"

// The records of the queries as text for people (named fields, one a line)
// or as one JSON object on one line for scripts. Every result ends with a
// line feed.
namespace zqctl {

std::string FormatModuleStatus(uint16_t module, int32_t status, bool json);
std::string FormatProxyClient(const ZQProxyClientInfo& record, bool json);
// The proxy-link record, then the remote modules with a local id here
// (`sessions`: none when the proxy did not tell).
std::string FormatProxyLink(const ProxyLinkRecord& record, const std::optional<SessionList>& sessions, bool json);
std::string FormatDeviceLink(uint32_t device, const DeviceLinkRecord& record, bool json);
std::string FormatUpdateClient(const ZQUpdateClientInfo& record, bool json);

// The registered modules of a proxy-link record, then the remote modules
// with a local id here; `self` is zqctl's own id, marked as such, `endpoint`
// the proxy's address for the heading.
std::string FormatModules(const ProxyLinkRecord& record, const std::optional<SessionList>& sessions, uint16_t self,
                          const std::string& endpoint, bool json);

// Per-module results of a configuration sync. `resultText` gives the text of
// a result code (the library's texts); it is not asked for -1, which has none.
using ResultTextFn = std::function<const char*(int32_t)>;
std::string FormatSyncResults(std::span<const ZQSyncResult> results, const ResultTextFn& resultText, bool json);

}  // namespace zqctl
