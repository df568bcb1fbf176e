/*
 * Starts a zq-watchd child in a temporary folder of its own and finds its HTTP port. The
 * constructor writes a settings store holding the proxy's port and an ini file that points at that
 * store's folder. It then starts the binary on an ephemeral loopback listener that writes its
 * chosen port to a file, and polls that file for up to ten seconds. Get sends one GET to that
 * port.
 */
#include "WatchdProcess.h"

#include <httplib.h>

#include <string>

#include "support/Eventually.h"

namespace zq::test {

WatchdProcess::WatchdProcess(const std::string& binary, uint16_t proxyPort, const std::vector<std::string>& extraArgs) {
    // The library finds the proxy's port through a settings store.
    m_dir.Write("zq/config/client_sys_set.kvd",
                "<?xml version=\"1.0\" encoding=\"gb2312\"?>\n<ClientSysSet>\n   <filecontent>\n"
                "      <proxy module_auth_port=\"" +
                    std::to_string(proxyPort) + "\"/>\n   </filecontent>\n</ClientSysSet>\n");
    m_dir.Write("registry.ini", "[SOFTWARE\\Korvel\\ZQ]\npath=" + m_dir.File("zq") + "\n");
    std::vector<std::string> args{"--http", "127.0.0.1:0", "--port-file", m_dir.File("port"), "--settings",
                                  m_dir.File("registry.ini")};
    args.insert(args.end(), extraArgs.begin(), extraArgs.end());
    m_process = ChildProcess(binary, args, {"", m_dir.File("stderr.log")});
    Eventually(
        [&] {
            const std::string text = m_dir.Read("port");
            // An empty file means not yet while the child runs. If the child has exited, polling
            // stops and the port stays 0, which callers check.
            if (text.empty()) return !m_process.Running();
            m_httpPort = static_cast<uint16_t>(std::stoi(text));
            return true;
        },
        std::chrono::seconds(10));
}

WatchdProcess::Answer WatchdProcess::Get(const std::string& path) const {
    httplib::Client client("127.0.0.1", m_httpPort);
    client.set_connection_timeout(std::chrono::seconds(5));
    client.set_read_timeout(std::chrono::seconds(5));
    const httplib::Result r = client.Get(path);
    // No result (refused, timed out) leaves the default Answer with status -1.
    if (!r) return {};
    return {r->status, r->body};
}

}  // namespace zq::test
