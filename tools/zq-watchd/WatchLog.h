#pragma once

namespace zq::watchd {

// One line on stderr, "zq-watchd: " and the text; the journal takes it
// when run as a service.
void LogLine(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace zq::watchd
