// zq-device: a control device on the fabric, for tests, demos and operators.
// It announces itself, prints what reaches it, and answers when told to.

#include <CLI/CLI.hpp>
#include <poll.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <string>
#include <vector>

#include "DeviceNode.h"
#include "fabric/FabricLink.h"
#include "fabric/FabricOptions.h"
#include "fabric/FabricSettings.h"
#include "platform/UniqueFd.h"

namespace {

// Exit status for every argument error, the 64 the footer lists.
constexpr int kExitUsage = 64;

// Shown under --help, after the option list.
constexpr const char* kFooter =
    "Each packet that reaches the device is printed on stdout: time, the proxy it came from,\n"
    "source and destination modules, command and payload. With --echo every packet is answered\n"
    "with itself (same command and payload, source and destination modules swapped), through the\n"
    "proxy it came from; --reply answers one command with a given payload (it wins over --echo).\n"
    "Exit codes: 0 stopped by SIGINT or SIGTERM, or --help/--version; 1 could not start;\n"
    "64 bad arguments.";

// Reports a bad argument on stderr and gives the usage exit status, so callers can write return
// Usage(...).
int Usage(const std::string& what) {
    std::fprintf(stderr, "zq-device: %s\nRun zq-device --help for the options.\n", what.c_str());
    return kExitUsage;
}

}  // namespace

int main(int argc, char** argv) {
    CLI::App app{"zq-device: a control device on the fabric (a simulator)", "zq-device"};
    app.footer(kFooter);
    // ZQ_VERSION_TEXT comes from the build; --version prints it through the CallForVersion catch
    // below.
    app.set_version_flag("--version", std::string("zq-device ") + ZQ_VERSION_TEXT);
    std::string address;
    std::string urls;
    std::string prefix = "zq";
    std::string config;
    std::string deadline = "2s";
    bool echo = false;
    std::vector<std::string> replies;
    // --address and --fabric are required; the other options keep the defaults set above.
    app.add_option("--address", address, "this device's address: a number or a dotted quad a.b.c.d")->required();
    app.add_option("--fabric", urls, "NATS servers of the fabric, nats://host:port or tls://host:port[,...]")
        ->required();
    app.add_option("--fabric-prefix", prefix, "subject prefix, as the proxies use it")->capture_default_str();
    app.add_option("--fabric-config", config, "file with the fabric's credentials and TLS files")
        ->check(CLI::ExistingFile);
    app.add_option("--fabric-deadline", deadline,
                   "a packet handed to the fabric is delivered within this time or its sender gets a report "
                   "(100ms to 60s)")
        ->capture_default_str();
    app.add_flag("--echo", echo, "answer every packet with the same command and payload");
    app.add_option("--reply", replies, "CMD=HEX: answer command CMD with this payload (repeatable)");
    // CLI11 signals --help and --version by throwing. Both derive from ParseError, so they must be
    // caught before it, or they would exit with 64.
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp&) {
        std::fputs(app.help().c_str(), stdout);
        return 0;
    } catch (const CLI::CallForVersion& e) {
        std::printf("%s\n", e.what());
        return 0;
    } catch (const CLI::ParseError& e) {
        return Usage(e.what());
    }

    zq::fabric::FabricSettings settings;
    settings.me.kind = zq::fabric::NodeKind::Device;
    // All three checks run before the loop starts, each filling its setting and returning an empty
    // string on success; only the first non-empty reason is reported.
    for (const std::string& why : {zq::fabric::CheckAddress(address, settings.me.address),
                                   zq::fabric::CheckFabricUrls(urls, settings.urls),
                                   zq::fabric::CheckFabricDeadline(deadline, settings.deadline)})
        if (!why.empty()) return Usage(why);
    // The prefix is checked here but copied into settings only after it passes.
    if (!zq::fabric::FabricSubjects::ValidPrefix(prefix)) return Usage("--fabric-prefix: \"" + prefix + "\" is not a prefix");
    settings.prefix = prefix;
    settings.name = "zq-device " + zq::fabric::AddressText(settings.me.address);
    // Credentials are loaded only with --fabric-config. A warning is printed but does not stop the
    // start, while an error exits with 64.
    if (!config.empty()) {
        std::string error;
        std::string warning;
        if (!zq::fabric::LoadFabricCredentials(config, settings.credentials, error, warning)) return Usage(error);
        if (!warning.empty()) std::fprintf(stderr, "zq-device: %s\n", warning.c_str());
    }
    zq::device::DeviceNode::Behaviour behaviour;
    behaviour.echo = echo;
    // Each --reply must parse; a command given twice keeps the later payload, because the map
    // entry is overwritten.
    for (const std::string& reply : replies) {
        uint32_t command = 0;
        std::vector<uint8_t> payload;
        if (!zq::device::ParseReply(reply, command, payload))
            return Usage("--reply: \"" + reply + "\" is not CMD=HEX (e.g. 0x1234=0a0b0c)");
        behaviour.replies[command] = payload;
    }

    // SIGINT and SIGTERM are blocked so they stay pending and show up on the signalfd instead of
    // ending the process; the poll loop then stops and prints its totals.
    sigset_t mask;
    sigemptyset(&mask);
    sigaddset(&mask, SIGINT);
    sigaddset(&mask, SIGTERM);
    sigprocmask(SIG_BLOCK, &mask, nullptr);
    const zq::platform::UniqueFd signals(::signalfd(-1, &mask, SFD_CLOEXEC));

    zq::fabric::FabricLink link(settings, zq::fabric::NewEpoch());
    std::string error;
    // If signalfd failed, Start is not called and error stays empty, so the message says
    // "signalfd"; any start failure exits with 1.
    if (!signals.Valid() || !link.Start(error)) {
        std::fprintf(stderr, "zq-device: cannot start: %s\n", error.empty() ? "signalfd" : error.c_str());
        return 1;
    }
    std::fprintf(stderr, "zq-device: device %s joining %s (subjects under %s.)\n",
                 zq::fabric::AddressText(settings.me.address).c_str(), urls.c_str(), prefix.c_str());
    zq::device::DeviceNode node(link, behaviour);
    // fds[0] wakes when the link has input, fds[1] when a stop signal arrives.
    pollfd fds[2] = {{link.WakeFd(), POLLIN, 0}, {signals.Get(), POLLIN, 0}};
    for (;;) {
        // The timeout is the time until the channel's next tick, at most a second. An interrupted
        // poll just goes round again, and any other poll failure ends the loop.
        if (::poll(fds, 2, node.TickDueMs()) < 0 && errno != EINTR) break;
        // A pending signal is checked before input, so stopping takes priority over draining; the
        // signal itself is never read, since the process exits right after.
        if (fds[1].revents != 0) break;
        if (fds[0].revents != 0) node.Drain();
        // Tick runs on every pass, but it leaves the channel alone until it is due.
        node.Tick();
    }
    std::fprintf(stderr, "zq-device: stopping; %llu packets received, %llu answered\n",
                 static_cast<unsigned long long>(node.Received()), static_cast<unsigned long long>(node.Answered()));
    return 0;
}
