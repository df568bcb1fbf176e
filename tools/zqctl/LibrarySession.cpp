/*
 * Starts the library for one command. FindPort settles the proxy's port from --port, a settings
 * store or the library's own default. Open checks that something listens on that port, then tries
 * candidate module ids one at a time with INIT_ZQ_CMDER and WaitRegistered. It stops when an id
 * registers, the ids run out or the one shared deadline passes. A failure ends in one Fail line
 * and an exit status, and m_started makes sure END_ZQ_CMDER runs only for a library that was
 * started.
 */
#include "LibrarySession.h"

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include "LinkProbe.h"
#include "ModuleIds.h"
#include "Outcome.h"
#include "ProxyProbe.h"
#include "link/ProxyEndpoint.h"
#include "log/Log.h"
#include "platform/Seams.h"

namespace zqctl {

namespace {
// Loopback answers a connect at once; the bound only matters when a firewall
// drops the attempt.
constexpr std::chrono::milliseconds kProbeTimeout{1000};

// Keeps the first line the port discovery logs: each one means the settings
// did not lead to a port.
class DiscoveryLog final : public CLogClient {
public:
    // Kind and level are ignored, and a null text is skipped, so the first real line is the one
    // kept.
    int SendFrameStr(int /*frameKind*/, int /*level*/, const char* text) override {
        if (m_first.empty() && text != nullptr) m_first = text;
        return 0;
    }
    const std::string& First() const { return m_first; }

private:
    std::string m_first;
};

// A given --module is the only candidate, so a refusal of it ends the search. Otherwise the
// candidates are ids of the private range, starting at a random point so that concurrent runs
// rarely try the same id first.
std::vector<uint16_t> CandidateIds(const std::optional<uint16_t>& given) {
    if (given) return {*given};
    std::random_device random;
    return AutoIdCandidates(random());
}
}  // namespace

// m_options is held by reference, so the GlobalOptions must outlive the session.
LibrarySession::LibrarySession(const GlobalOptions& options) : m_options(options), m_watch(options.verbose) {}

// m_started is true only between a successful INIT_ZQ_CMDER and its END_ZQ_CMDER, so the library
// is ended exactly once.
LibrarySession::~LibrarySession() {
    if (m_started) END_ZQ_CMDER();
}

std::string LibrarySession::Endpoint() const { return "127.0.0.1:" + std::to_string(m_port); }

uint16_t LibrarySession::FindPort() {
    if (m_options.port) return *m_options.port;
    // A store given by --settings or ZQ_SETTINGS must lead to a port; without
    // either, a machine that has no store uses 5100 as every module does.
    std::string given;
    if (!m_options.settings.empty()) {
        zq::platform::SetSettingsStorePath(m_options.settings);
        given = "--settings " + m_options.settings;
    } else if (const char* env = std::getenv("ZQ_SETTINGS"); env != nullptr && *env != '\0') {
        given = std::string("ZQ_SETTINGS=") + env;
    }
    // The log client is swapped in only around ReadProxyPort and cleared right after, so later
    // library lines never reach this local object, which dies on return.
    DiscoveryLog log;
    zq::SetLogClient(&log);
    const uint16_t port = zq::ReadProxyPort();
    zq::SetLogClient(nullptr);
    // A logged line with no store given is not an error: the default port stands.
    if (!given.empty() && !log.First().empty())
        throw BadInput(given + " does not name the proxy's port: \"" + log.First() +
                       "\" (the store needs [SOFTWARE\\Korvel\\ZQ] path=<folder>, and <folder>/config/client_sys_set.kvd "
                       "a filecontent/proxy module_auth_port)");
    return port;
}

int LibrarySession::Open(CmdCallback callback) {
    m_port = FindPort();
    // The probe waits for the smaller of 1 s and --timeout; for example, --timeout 300 gives a 300
    // ms probe. A nonzero result is an errno value, passed to strerror.
    if (const int error = ProbeProxy(m_port, std::min(kProbeTimeout, std::chrono::milliseconds(m_options.timeoutMs))); error != 0)
        return Fail(kExitNoProxy, "no proxy at " + Endpoint() + ": " + std::strerror(error) +
                                      (m_options.port ? "" : " (start zq-proxy, or give its port with --port)"));
    // This runs only after the probe succeeded, and before INIT_ZQ_CMDER, so the library reads the
    // private store.
    if (m_options.port) {
        // The library reads the port from a settings store, so --port gets one of its own.
        m_privateSettings.emplace(*m_options.port);
        zq::platform::SetSettingsStorePath(m_privateSettings->StorePath().string());
    }

    // One deadline covers all candidates, so --timeout bounds the whole search rather than each
    // id.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(m_options.timeoutMs);
    std::vector<uint16_t> refused;
    for (const uint16_t id : CandidateIds(m_options.module)) {
        // The watch is reset before each INIT, so Refused and Closed report only this attempt.
        m_watch.Reset();
        // An INIT failure ends Open at once, without trying the remaining ids.
        if (const int32_t r = INIT_ZQ_CMDER(id, &m_watch, callback); r != ZQ_OK) return LibraryFailure(r, "INIT_ZQ_CMDER");
        m_started = true;
        m_module = id;
        const Registration outcome = WaitRegistered(deadline, m_watch);
        if (outcome == Registration::Registered) return kExitOk;
        // Silence on the first id means the proxy is not answering at all, so no further ids are
        // tried.
        if (outcome == Registration::NoAnswer && refused.empty()) return NoAnswer(id);
        // Refused, or out of time after refusals: the refusals are the story.
        END_ZQ_CMDER();
        m_started = false;
        // Running out of time after earlier refusals does not count this id as refused.
        if (outcome == Registration::NoAnswer) break;
        refused.push_back(id);
        // Refused always gets at least one id here; for example, if the deadline passes after 3
        // refusals out of 20 candidates, it reports 3.
        if (std::chrono::steady_clock::now() >= deadline) break;
    }
    return Refused(refused);
}

int LibrarySession::NoAnswer(uint16_t id) const {
    // Closed separates a proxy that dropped the link from one that simply stayed silent until the
    // deadline.
    if (m_watch.Closed())
        return Fail(kExitNoProxy, "the proxy at " + Endpoint() + " closed the link before registering module " + std::to_string(id));
    return Fail(kExitNoProxy, "the proxy at " + Endpoint() + " did not register module " + std::to_string(id) + " within " +
                                  std::to_string(m_options.timeoutMs) + " ms (is it a zq-proxy? a longer --timeout waits more)");
}

int LibrarySession::Refused(const std::vector<uint16_t>& ids) const {
    const bool one = ids.size() == 1;
    // For one auto id the message reads, for example, "module id 60123, the one zqctl tried of its
    // range 60000 to 60999".
    std::string what = one ? "module id " + std::to_string(ids.front()) : "all " + std::to_string(ids.size()) + " module ids";
    if (!m_options.module)
        what += std::string(one ? ", the one" : "") + " zqctl tried of its range " + std::to_string(kFirstAutoId) + " to " +
                std::to_string(kLastAutoId);
    return Fail(kExitRefused, "the proxy at " + Endpoint() + " refused " + what + ": " +
                                  (one ? "another connection holds it" : "other connections hold them") +
                                  ", or its access list does not allow " + (one ? "it" : "them") +
                                  " for this user; give a free, allowed id with --module");
}

}  // namespace zqctl
