#pragma once
#include <string>

#include "InboundPacket.h"

// One inbound packet as `zqctl listen` and `zqctl call` print it.
//   text:  "09:30:00.123 from 17, command 0x00001234, 5 bytes: hello"; a
//          text of several lines follows its heading line, each line
//          indented by two blanks; other payloads as "..., 4 bytes, hex:
//          de ad be ef", longer ones as a hex dump below the heading.
//   json:  {"time":"2024-12-13T08:30:00.123Z","from":17,"command":4660,
//          "length":5,"text":"hello"} or {...,"hex":"deadbeef"}
// The command is left out when it is not known. Either way the result ends
// with a line feed.
namespace zqctl {

std::string FormatPacket(const InboundPacket& packet, bool json);

}  // namespace zqctl
