#pragma once
#include <cstdint>
#include <string>

#include "platform/Seams.h"
#include "support/TempDir.h"

namespace zq::test {

// Points the library's proxy discovery at `port`: a settings store in `dir`
// naming an installation folder whose settings document holds the port.
inline void UseProxyPort(const TempDir& dir, uint16_t port) {
    dir.Write("install/config/client_sys_set.kvd",
              "<?xml version=\"1.0\" encoding=\"gb2312\"?>\n<ClientSysSet>\n   <filecontent>\n      <proxy module_auth_port=\"" +
                  std::to_string(port) + "\"/>\n   </filecontent>\n</ClientSysSet>");
    dir.Write("registry.ini", "[SOFTWARE\\Korvel\\ZQ]\npath=" + dir.File("install") + "\n");
    platform::SetSettingsStorePath(dir.File("registry.ini"));
}

}  // namespace zq::test
