#pragma once
#include <cstdint>
#include <string>

namespace zq::proxy {

// Writes the port as decimal text and a line end. The file appears whole or
// not at all (written aside, then renamed), so a reader that polls for it
// never sees half a number. Returns 0 or the errno of the failing step.
int WritePortFile(const std::string& path, uint16_t port);

}  // namespace zq::proxy
