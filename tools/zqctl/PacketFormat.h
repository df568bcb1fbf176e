#pragma once
#include <cstdint>
#include <span>
#include <string>

// One inbound packet as `zqctl listen` prints it.
//   text:  "from 17, 5 bytes: hello"; a text of several lines follows its
//          heading line, each line indented by two blanks; other payloads as
//          "from 17, 4 bytes, hex: de ad be ef".
//   json:  {"from":17,"length":5,"text":"hello"} or {...,"hex":"deadbeef"}
// Either way the result ends with a line feed.
namespace zqctl {

std::string FormatPacket(uint32_t srcModule, std::span<const uint8_t> payload, bool json);

}  // namespace zqctl
