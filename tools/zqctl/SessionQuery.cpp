/*
 * Asks the proxy for session pages through the library and waits for the matching answer, which
 * the library delivers on its link thread to SessionReplies. The two threads meet in the single
 * g_pending slot. AskSessionPage arms it with a random token before sending. SessionReplies fills
 * it only while it is armed, still empty and the token matches, then wakes the waiter. Because
 * there is one slot, calls to AskSessionPage must not overlap. AskSessions repeats page requests
 * until the list is complete or a page goes unanswered.
 */
#include "SessionQuery.h"

#include <condition_variable>
#include <mutex>
#include <random>
#include <span>

#include "InboundPacket.h"
#include "command/CallbackHead.h"
#include "link/CmdHead.h"
#include "zq_cmder_helper.h"

namespace zqctl {

namespace {
// The page asked for; filled on the library's link thread.
struct PendingPage {
    std::mutex lock;
    std::condition_variable answered;
    // Set only while AskSessionPage waits, so a reply that comes after the wait ended is dropped.
    bool armed = false;
    uint32_t token = 0;
    std::optional<SessionPage> page;
};
PendingPage g_pending;
}  // namespace

std::optional<SessionPage> AskSessionPage(uint16_t first, std::chrono::milliseconds wait) {
    // Seeded once per process. A fresh token per request keeps a late answer to an earlier request
    // from being taken for this one.
    static std::mt19937 random{std::random_device()()};
    const uint32_t token = random();
    {
        // The slot is armed before sending, so a reply that arrives before the wait starts still
        // lands and satisfies the predicate.
        std::lock_guard<std::mutex> guard(g_pending.lock);
        g_pending.armed = true;
        g_pending.token = token;
        g_pending.page.reset();
    }
    const std::vector<uint8_t> request = SessionRequest(token, first);
    const int32_t sent =
        SEND_CMD_TO_LOCALMODULE(zq::MODULE_PROXY, kCmdSessions, static_cast<int32_t>(request.size()), request.data());
    std::unique_lock<std::mutex> lock(g_pending.lock);
    // If the send fails, nothing is awaited and the reset page comes back empty. The predicate
    // covers spurious wakeups, and on timeout the page stays empty.
    if (sent == ZQ_OK) g_pending.answered.wait_for(lock, wait, [] { return g_pending.page.has_value(); });
    // Disarming under the lock shuts out a reply that is racing the timeout.
    g_pending.armed = false;
    return std::move(g_pending.page);
}

int32_t SessionReplies(uint32_t srcModule, const uint8_t* payload, uint32_t length) {
    if (srcModule != zq::MODULE_PROXY) return 0;
    // When no head is given, the payload is still tried as a reply, and the token check below
    // decides.
    const auto head = AgreeingHead(zq::CallbackHead(), srcModule, length);
    if (head && head->command != kCmdSessionsReply) return 0;
    auto page = DecodeSessionReply(std::span<const uint8_t>(payload, length));
    if (!page) return 0;
    std::lock_guard<std::mutex> guard(g_pending.lock);
    // Every path returns 0, whether or not the payload was taken.
    if (!g_pending.armed || g_pending.page || page->token != g_pending.token) return 0;
    g_pending.page = std::move(page);
    g_pending.answered.notify_one();
    return 0;
}

std::optional<SessionList> AskSessions(std::chrono::milliseconds firstWait, std::chrono::milliseconds pageWait) {
    std::optional<SessionList> list;
    uint32_t first = 0;
    // Each page starts past the last id listed, so the walk ends within 65536 ids
    // whatever the proxy answers.
    while (first <= 0xFFFF) {
        // Only the first page gets firstWait, so a proxy without the extension costs at most that
        // long.
        auto page = AskSessionPage(static_cast<uint16_t>(first), list ? pageWait : firstWait);
        // An unanswered page ends the walk with what was gathered, which is nothing when it was
        // the first page.
        if (!page) return list;
        if (!list) list.emplace();
        // The total comes from the latest page.
        list->total = page->total;
        uint32_t next = first;
        for (const RemoteSession& s : page->sessions) {
            // next is one past the last accepted id. From first 0, a page listing 3, 5, 5, 4 adds
            // 3 and 5 and leaves next at 6.
            if (s.local < next) continue;  // out of order or already listed
            list->sessions.push_back(s);
            next = s.local + 1u;
        }
        // The walk stops when a page adds nothing or the count reaches the total. Because next is
        // u32, accepting local 65535 makes it 65536, which ends the loop.
        if (next == first || list->sessions.size() >= list->total) break;
        first = next;
    }
    return list;
}

}  // namespace zqctl
