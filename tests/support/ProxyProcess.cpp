/*
 * Launches the proxy as a child process, directly or through a launcher command, asking for a
 * kernel-chosen port and a port file inside its own temporary folder. It then polls that file
 * until the proxy has written its port or has exited. The port stays 0 unless the file held a
 * number from 1 to 65535.
 */
#include "support/ProxyProcess.h"

#include <cstdlib>

#include "support/Eventually.h"

namespace zq::test {

ProxyProcess::ProxyProcess(const std::string& binary, const std::vector<std::string>& extraArgs,
                           std::chrono::milliseconds timeout)
    : ProxyProcess({}, binary, extraArgs, timeout) {}

ProxyProcess::ProxyProcess(const std::vector<std::string>& launcher, const std::string& binary,
                           const std::vector<std::string>& extraArgs, std::chrono::milliseconds timeout) {
    // With a launcher, its first element becomes the program and the rest lead the arguments,
    // followed by the binary; e.g. {"env","A=1"} with binary /p gives env with A=1 /p --port 0 ...
    std::vector<std::string> args(launcher.begin() + (launcher.empty() ? 0 : 1), launcher.end());
    if (!launcher.empty()) args.push_back(binary);
    for (const std::string& a : {std::string("--port"), std::string("0"), std::string("--port-file"), m_dir.File("port")})
        args.push_back(a);
    args.insert(args.end(), extraArgs.begin(), extraArgs.end());
    const std::string program = launcher.empty() ? binary : launcher.front();
    m_process = ChildProcess(program, args, {.stdoutPath = "", .stderrPath = m_dir.File("stderr.log")});
    // The proxy writes the file aside and renames it: it is whole once it exists.
    std::string text;
    // Stops waiting as soon as the process is gone, so a proxy that dies early does not cost the
    // whole timeout.
    Eventually([&] { return !m_process.Running() || !(text = m_dir.Read("port")).empty(); }, timeout);
    const unsigned long port = std::strtoul(text.c_str(), nullptr, 10);
    // strtoul gives 0 for empty or non-numeric text, which leaves m_port at 0.
    if (port > 0 && port <= 65535) m_port = static_cast<uint16_t>(port);
}

}  // namespace zq::test
