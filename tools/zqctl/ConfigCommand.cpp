// config: the versions zq-configd (module 5) keeps of a module's
// configuration: history, show, diff, and rollback to an earlier one.
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "Commands.h"
#include "ConfigFormat.h"
#include "InboundPacket.h"
#include "LibrarySession.h"
#include "Outcome.h"
#include "WaitNotice.h"
#include "command/CallbackHead.h"
#include "link/CmdHead.h"
#include "wire/ConfigControl.h"
#include "zq_cmder_helper.h"

namespace zqctl {

namespace {
using Clock = std::chrono::steady_clock;
namespace wire = zq::wire;

// The reply to the request out, handed from the link thread.
class ReplyWait {
public:
    // Called before each request is sent, so a reply that comes back at once already finds its id.
    // Clearing the held reply keeps Wait from returning the previous page's answer.
    void Expect(uint32_t id) {
        std::lock_guard<std::mutex> guard(m_lock);
        m_id = id;
        m_reply.reset();
    }
    // Runs on the link thread through OnPacket. A packet counts only when it comes from the
    // configuration module, its header agrees with what the callback was told, and its command is
    // the reply. Decoding happens before the lock is taken. A reply with another request id, or
    // one that arrives after a reply is already held, is dropped, so the first matching reply
    // wins.
    void Offer(uint32_t srcModule, const uint8_t* payload, uint32_t length) {
        const auto head = AgreeingHead(zq::CallbackHead(), srcModule, length);
        if (srcModule != zq::MODULE_CONFIG || !head || head->command != wire::kCmdConfigControlReply) return;
        std::optional<wire::ConfigReply> reply = wire::DecodeConfigReply({payload, length});
        std::lock_guard<std::mutex> guard(m_lock);
        if (!reply || reply->requestId != m_id || m_reply) return;
        m_reply = std::move(reply);
        m_arrived.notify_one();
    }
    // Returns the held reply, or nothing if the deadline passed first; the predicate also covers a
    // reply that arrived before the wait began.
    std::optional<wire::ConfigReply> Wait(Clock::time_point deadline) {
        std::unique_lock<std::mutex> lock(m_lock);
        m_arrived.wait_until(lock, deadline, [&] { return m_reply.has_value(); });
        return m_reply;
    }

private:
    std::mutex m_lock;
    std::condition_variable m_arrived;
    uint32_t m_id = 0;
    std::optional<wire::ConfigReply> m_reply;
};

// A single shared instance, because OnPacket is handed to the session as a plain function with no
// context of its own.
ReplyWait g_wait;

int32_t OnPacket(uint32_t srcModule, const uint8_t* payload, uint32_t length) {
    g_wait.Offer(srcModule, payload, length);
    return 0;
}

// Filled by the chosen subcommand: kind in its callback, module from MODULE, versionA from VERSION
// or V1, and versionB from V2. A version left at 0 was not given, and ParseVersion keeps that
// unambiguous by refusing 0.
struct ConfigOptions {
    uint16_t kind = 0;
    uint16_t module = 0;
    uint64_t versionA = 0;
    uint64_t versionB = 0;
};

uint64_t ParseVersion(std::string_view text) {
    const uint32_t v = ParseU32(text, "version");
    if (v == 0) throw BadInput("version numbers start at 1");
    return v;
}

// Asks page after page until every entry is there; the first reply's
// status decides.
int Ask(const GlobalOptions& g, const ConfigOptions& o, std::vector<wire::ConfigReply>& pages) {
    LibrarySession session(g);
    if (const int status = session.Open(&OnPacket); status != kExitOk) return status;
    std::random_device random;
    // One deadline covers the whole exchange, so every page's wait draws on the same timeoutMs
    // instead of getting its own.
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(g.timeoutMs);
    uint32_t first = 0;
    WaitNotice notice("the configuration service (module 5)");
    for (;;) {
        // Each page is a fresh request with a new random id, and `first` is the index of the first
        // entry wanted.
        wire::ConfigRequest q{random(), o.kind, o.module, o.versionA, o.versionB, first};
        g_wait.Expect(q.requestId);
        const std::vector<uint8_t> payload = wire::EncodeConfigRequest(q);
        if (const int32_t r = SEND_CMD_TO_LOCALMODULE(zq::MODULE_CONFIG, wire::kCmdConfigControl,
                                                      static_cast<int32_t>(payload.size()), payload.data());
            r != ZQ_OK)
            return LibraryFailure(r, "config");
        const std::optional<wire::ConfigReply> reply = g_wait.Wait(deadline);
        if (!reply)
            return Fail(kExitTimeout, "no answer from the configuration service (module 5) within " +
                                          std::to_string(g.timeoutMs) + " ms (is zq-configd running?)");
        pages.push_back(*reply);
        const size_t n = reply->versions.size() + reply->files.size() + reply->changes.size();
        // Stops on a non-OK status, on an empty page, or once the entries reach the total.
        // Example: with a total of 250 in pages of 100, it asks with first 0, 100 and 200, and
        // stops after the third page returns 50, since 200 + 50 >= 250. The empty-page check keeps
        // a service that returns nothing from being asked forever.
        if (reply->status != wire::kConfigOk || n == 0 || reply->first + n >= reply->total) return kExitOk;
        first = reply->first + static_cast<uint32_t>(n);
    }
}

int Run(const GlobalOptions& g, const ConfigOptions& o) {
    std::vector<wire::ConfigReply> pages;
    if (const int status = Ask(g, o, pages); status != kExitOk) return status;
    // Ask returns kExitOk only after pushing a page, so a front page always exists here, and its
    // status and fields speak for the whole answer.
    const wire::ConfigReply& head = pages.front();
    if (head.status == wire::kConfigUnknown)
        return Fail(kExitUnreachable, "module " + std::to_string(o.module) +
                                          (head.version != 0 ? " has no version " + std::to_string(head.version)
                                                             : " has no version yet"));
    if (head.status != wire::kConfigOk) return Fail(kExitInternal, "the configuration service refused the request");
    std::string out;
    // Each kind gathers its own list from every page, in the order the pages were received.
    if (o.kind == wire::kConfigHistory) {
        std::vector<wire::VersionRecord> all;
        for (const auto& p : pages) all.insert(all.end(), p.versions.begin(), p.versions.end());
        out = FormatConfigHistory(o.module, all, g.json);
    } else if (o.kind == wire::kConfigShow) {
        std::vector<wire::FileRecord> all;
        for (const auto& p : pages) all.insert(all.end(), p.files.begin(), p.files.end());
        // A reply that carries no shown version prints a default-constructed record.
        out = FormatConfigShow(o.module, head.shown.value_or(wire::VersionRecord{}), all, g.json);
    } else if (o.kind == wire::kConfigDiff) {
        std::vector<wire::ChangeRecord> all;
        for (const auto& p : pages) all.insert(all.end(), p.changes.begin(), p.changes.end());
        out = FormatConfigDiff(o.module, o.versionA, o.versionB, all, g.json);
    } else {
        out = FormatConfigRollback(o.module, o.versionA, head.version, head.code, g.json);
    }
    // Printed before the exit status is chosen, so a failed rollback still shows its code and
    // text.
    std::fputs(out.c_str(), stdout);
    // A rollback that did not go through ends with the library's result code for it.
    if (o.kind == wire::kConfigRollback && head.code != 0) {
        // Code 2 has no library result code here, so it ends with kExitInternal like any code not
        // listed.
        switch (head.code) {
            case 1: return ZQ_ERR_QUEUE_FULL;
            case 3: return ZQ_ERR_REPEAT_REQUEST;
            case 4: return ZQ_ERR_NOTIFY_REMOTE_MODULE_FAIL;
            case 17: return ZQ_ERR_NO_DISK_SPACE;
            default: return kExitInternal;
        }
    }
    return kExitOk;
}

CLI::App* Sub(CLI::App* config, const GlobalOptions& g, Runner& run, const char* name, const char* help, uint16_t kind,
              std::shared_ptr<ConfigOptions> o) {
    auto* sub = config->add_subcommand(name, help);
    AddParsed(sub, "MODULE", o->module, ParseModuleId, "module id")->type_name("ID")->required();
    // Runs only for the subcommand given. It records the kind and leaves the work to run, which
    // holds the options through the shared pointer and the global options by reference.
    sub->callback([&g, &run, o, kind] {
        o->kind = kind;
        run = [&g, o] { return Run(g, *o); };
    });
    return sub;
}
}  // namespace

void AddConfigCommand(CLI::App& app, const GlobalOptions& g, Runner& run) {
    auto* config = app.add_subcommand("config", "the versions the configuration service (module 5) keeps of a module");
    config->require_subcommand(1);
    config->footer("Exit status: 20 when the module or version is not recorded; a rollback that did not go\n"
                   "through ends with the result code its sync code maps to (23, 24, 25, 26), or 70.");
    // All four subcommands share one options record; config takes exactly one subcommand, so only
    // one of them writes into it.
    auto o = std::make_shared<ConfigOptions>();
    Sub(config, g, run, "history", "the module's versions, oldest first", wire::kConfigHistory, o);
    auto* show = Sub(config, g, run, "show", "a version's files with sizes and SHA-256 (default: the latest)", wire::kConfigShow, o);
    // Optional for show: without it, versionA stays 0.
    AddParsed(show, "VERSION", o->versionA, ParseVersion, "version number")->type_name("N");
    auto* diff = Sub(config, g, run, "diff", "the names changed, added and removed from V1 to V2", wire::kConfigDiff, o);
    AddParsed(diff, "V1", o->versionA, ParseVersion, "version number")->type_name("N")->required();
    AddParsed(diff, "V2", o->versionB, ParseVersion, "version number")->type_name("N")->required();
    auto* rollback = Sub(config, g, run, "rollback", "sync a recorded version again, as a new version", wire::kConfigRollback, o);
    AddParsed(rollback, "VERSION", o->versionA, ParseVersion, "version number")->type_name("N")->required();
}

}  // namespace zqctl
