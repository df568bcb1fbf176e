#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// The payload of a command, from at most one of --hex, --text or --file.
namespace zqctl {

struct PayloadSource {
    std::optional<std::string> hex;
    std::optional<std::string> text;
    std::optional<std::string> file;
};

// None given is an empty payload. Throws BadInput for bad hex, an unreadable
// file, more than one source, or more bytes than a packet carries.
std::vector<uint8_t> BuildPayload(const PayloadSource& source);

// The pointer the library's sends take: never null, also for no bytes.
const uint8_t* PayloadData(const std::vector<uint8_t>& payload);

}  // namespace zqctl
