// Library hosts at both ends, for the systems that run zq-proxies: the
// fabric between two of them and the local route through one. The roles are
// those of the throughput and latency benchmarks; here ENDPOINT and RUN
// become their arguments. The receiving side's ENDPOINT is its proxy's port;
// the sending side's is the same port for a local receiver, or
// "PORT/ADDRESS" for one behind proxy ADDRESS (SEND_CMD_TO_PROXY).
#include <cstdlib>
#include <string>
#include <vector>

#include "fabric/Roles.h"
#include "latency/Roles.h"
#include "throughput/Roles.h"

namespace zq::bench::fabric {
namespace {

struct Endpoint {
    std::string port;
    std::string proxy;  // empty: the receiver is on the same proxy
};

Endpoint Parse(const std::string& text) {
    const size_t slash = text.find('/');
    if (slash == std::string::npos) return {text, {}};
    return {text.substr(0, slash), text.substr(slash + 1)};
}

// Fresh module ids every run: a proxy may not yet have seen the last run's
// connections go.
std::string ReceiverId(const char* run) { return std::to_string(1000 + 2 * (std::atol(run) % 30000)); }
std::string SenderId(const char* run) { return std::to_string(1001 + 2 * (std::atol(run) % 30000)); }

// Runs `role` with its own arguments, under the same role name.
int Run(RoleMain role, char* self, char* name, std::vector<std::string> args) {
    std::vector<char*> argv{self, name};
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    return role(static_cast<int>(argv.size() - 1), argv.data());
}

// The sending and asking sides: ENDPOINT RUN A B C become PORT MODULE DST
// A B C [PROXY].
int RunSendingSide(RoleMain role, int argc, char** argv) {
    if (argc < 7) return 2;
    const Endpoint at = Parse(argv[2]);
    std::vector<std::string> args{at.port, SenderId(argv[3]), ReceiverId(argv[3]), argv[4], argv[5], argv[6]};
    if (!at.proxy.empty()) args.push_back(at.proxy);
    return Run(role, argv[0], argv[1], args);
}

}  // namespace

int LibraryReceiver(int argc, char** argv) {
    if (argc < 6) return 2;
    return Run(throughput::LibraryReceiver, argv[0], argv[1],
               {Parse(argv[2]).port, ReceiverId(argv[3]), argv[4], argv[5]});
}

int LibrarySender(int argc, char** argv) { return RunSendingSide(throughput::LibrarySender, argc, argv); }

int LibraryAnswerer(int argc, char** argv) {
    if (argc < 4) return 2;
    return Run(latency::LibraryAnswer, argv[0], argv[1], {Parse(argv[2]).port, ReceiverId(argv[3])});
}

int LibraryAsker(int argc, char** argv) { return RunSendingSide(latency::LibraryAsk, argc, argv); }

}  // namespace zq::bench::fabric
