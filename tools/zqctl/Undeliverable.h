#pragma once
#include <cstdint>
#include <string>

// The proxy's transfer-failure report for a packet zqctl sent to a module
// behind another proxy or a control device, as zqctl prints it:
//   undeliverable: code 1, proxy 10.0.0.2 unreachable
//   undeliverable: code 2, module 23 not registered at proxy 10.0.0.2
//   undeliverable: code 5, module 23 at proxy 10.0.0.2 is blocked (not reading)
//   undeliverable: code 8 (TRANS_DATA_IS_TOO_BIG)
// or as one JSON object: {"undeliverable":true,"code":1,"code_name":...,
// "module":23,"command":4660,"proxy":167772162,"proxy_text":"10.0.0.2",
// "reason":"proxy 10.0.0.2 unreachable"} ("device", "device_text" for a
// device). Ends with a line feed.
namespace zqctl {

struct RemoteTarget {
    bool device = false;   // behind a control device, else behind a proxy
    uint32_t address = 0;  // of that device or proxy
    uint16_t module = 0;
    uint32_t command = 0;
};

std::string FormatUndeliverable(const RemoteTarget& target, uint32_t code, bool json);

}  // namespace zqctl
