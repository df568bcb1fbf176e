#pragma once
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>

#include "zq_cmder_helper.h"

// The records of the queries as text for people (a few aligned lines) or as
// one JSON object on one line for scripts. Every result ends with a line feed.
namespace zqctl {

std::string FormatModuleStatus(uint16_t module, int32_t status, bool json);
std::string FormatProxyClient(const ZQProxyClientInfo& record, bool json);
// `device` is the address asked for on a device-link record, empty for the
// proxy-link record.
std::string FormatLinkInfo(const ZQLinkInfo& record, std::optional<uint32_t> device, bool json);
std::string FormatUpdateClient(const ZQUpdateClientInfo& record, bool json);

// Per-module results of a configuration sync. `resultText` gives the text of
// a result code (GET_ERRSTR); it is not asked for -1, which has none.
using ResultTextFn = std::function<const char*(int32_t)>;
std::string FormatSyncResults(std::span<const ZQSyncResult> results, const ResultTextFn& resultText, bool json);

}  // namespace zqctl
