#pragma once
#include <string>
#include <vector>

#include "wire/ConfigControl.h"

// Text and JSON of the config commands, from the pages of zq-configd's
// replies put together.
namespace zqctl {

std::string FormatConfigHistory(uint16_t module, const std::vector<zq::wire::VersionRecord>& versions, bool json);
std::string FormatConfigShow(uint16_t module, const zq::wire::VersionRecord& version,
                             const std::vector<zq::wire::FileRecord>& files, bool json);
std::string FormatConfigDiff(uint16_t module, uint64_t from, uint64_t to, const std::vector<zq::wire::ChangeRecord>& changes,
                             bool json);
std::string FormatConfigRollback(uint16_t module, uint64_t from, uint64_t number, uint32_t code, bool json);

}  // namespace zqctl
