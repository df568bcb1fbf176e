#pragma once
#include <chrono>
#include <cstdint>
#include <optional>
#include <unordered_map>

#include "fabric/SessionTable.h"
#include "link/CmdHead.h"

namespace zq::fabric {

// The library's own request and answer pairs (module status, update
// client, sync) carry a token at payload offset 0 that the answer echoes.
// Such a request from a remote module whose id is taken here is delivered
// under that id all the same, since the receiving library answers some of
// them by itself only for certain ids; its answer, to that id with the
// answering command and the same token, is routed back by the token.
class TokenRoutes {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr size_t kMostRoutes = 1 << 16;

    // The answer command of a request of those pairs, or 0.
    static uint32_t AnswerTo(uint32_t command);

    // A request from `remote` to local module `local`, with `token`.
    void Note(uint16_t local, const RemoteModule& remote, uint32_t answer, uint32_t token, Clock::time_point now);
    // Where an answer from `local` to `dst` goes, if it answers a noted
    // request; the route is used up.
    std::optional<RemoteModule> Take(uint16_t local, uint16_t dst, uint32_t command, uint32_t token);
    void Expire(Clock::time_point now, std::chrono::milliseconds age);
    size_t Size() const { return m_routes.size(); }

private:
    struct Key {
        uint16_t local;
        uint16_t dst;
        uint32_t answer;
        uint32_t token;
        friend bool operator==(const Key&, const Key&) = default;
    };
    struct KeyHash {
        size_t operator()(const Key& k) const noexcept {
            return std::hash<uint64_t>()((static_cast<uint64_t>(k.local) << 48) ^ (static_cast<uint64_t>(k.dst) << 32) ^
                                         k.token ^ (static_cast<uint64_t>(k.answer) << 20));
        }
    };
    struct Route {
        RemoteModule remote;
        Clock::time_point at;
    };
    std::unordered_map<Key, Route, KeyHash> m_routes;
};

}  // namespace zq::fabric
