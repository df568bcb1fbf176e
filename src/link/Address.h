#pragma once
#include <cstdint>
#include <string>

// Proxy and device addresses as people write them: a number (decimal or
// 0x hex) or a dotted quad a.b.c.d meaning (a<<24)|(b<<16)|(c<<8)|d, so
// 10.0.0.2 is 0x0A000002, the value in a packet's header.
namespace zq {

bool ParseAddress(const std::string& text, uint32_t& address);
// The dotted quad.
std::string AddressText(uint32_t address);

}  // namespace zq
