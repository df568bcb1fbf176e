#pragma once
#include <string_view>

namespace zq::test {

// The real-watch report of module 7 with the records (1, 100, 2, 0) and
// (5, 4294967295, 65535, 1), byte for byte as the library sends it: the
// last record first, three spaces of indent, no line end after the unit.
inline constexpr std::string_view kRealWatchText =
    "<?xml version=\"1.0\" encoding=\"gb2312\"?>\n"
    "<RealWatchUnit ModuleID=\"7\" MagicCode=\"840320\">\n"
    "   <RealWatchRecord KeyID=\"5\" KeyValue=\"4294967295\" KeyPro=\"65535\" KeyValueType=\"1\">\n"
    "   </RealWatchRecord>\n"
    "   <RealWatchRecord KeyID=\"1\" KeyValue=\"100\" KeyPro=\"2\" KeyValueType=\"0\">\n"
    "   </RealWatchRecord>\n"
    "</RealWatchUnit>";

}  // namespace zq::test
