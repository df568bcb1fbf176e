#pragma once
#include <string_view>

namespace zq::watchd {

// The page at /: HTML, style and script in one document, nothing fetched
// from elsewhere. It polls /api/values twice a second and draws each key's
// recent history, first from /api/history, then from what it polls.
std::string_view LivePage();

}  // namespace zq::watchd
