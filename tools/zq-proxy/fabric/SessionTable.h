#pragma once
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <unordered_map>
#include <vector>

#include "fabric/FabricNode.h"

namespace zq::fabric {

// A module of another host or behind a device: its id there, and its node.
struct RemoteModule {
    NodeId node;
    uint16_t module = 0;
    friend bool operator==(const RemoteModule&, const RemoteModule&) = default;
};

// Remote modules as the local modules see them. A module id means a module
// only on its own host, and a host answers as to a local module; so when a
// packet from remote module R at node N is delivered here, R gets a local
// id: its own when that is free here (no local module and no other session
// holds it), else an alias from a reserved range. A packet to that local id
// goes to R at N and nowhere else. A session lives while it is used, and
// only a packet from N itself makes or refreshes it.
class SessionTable {
public:
    using Clock = std::chrono::steady_clock;
    // Whether a local module holds an id.
    using Registered = std::function<bool(uint16_t)>;

    struct Session {
        uint16_t local = 0;
        RemoteModule remote;
        Clock::time_point lastUsed{};
        bool alias = false;
    };

    SessionTable(uint16_t aliasFirst, uint16_t aliasLast) : m_first(aliasFirst), m_last(aliasLast), m_cursor(aliasFirst) {}

    bool IsAlias(uint16_t id) const { return id >= m_first && id <= m_last; }
    uint16_t AliasFirst() const { return m_first; }
    uint16_t AliasLast() const { return m_last; }

    // The local id of `remote`, made when it has none; `opened` tells
    // whether it was made now. Nothing when every alias is taken.
    std::optional<uint16_t> Local(const RemoteModule& remote, Clock::time_point now, const Registered& registered,
                                  bool& opened);
    // Whether `remote` could be seen under its own id here.
    bool OwnIdFree(const RemoteModule& remote, const Registered& registered) const;
    // The session holding local id `id`; using it keeps it alive.
    const Session* Use(uint16_t id, Clock::time_point now);
    const Session* Find(uint16_t id) const;

    // A local module took `id`: a session holding it moves to an alias
    // (its new local id, or nothing when none is free and it ended).
    std::optional<uint16_t> Yield(uint16_t id, const Registered& registered);
    // Sessions not used for `idle` end; each ended one goes to `ended`.
    void Expire(Clock::time_point now, std::chrono::milliseconds idle, std::vector<Session>& ended);

    size_t Size() const { return m_byLocal.size(); }
    size_t Aliases() const { return m_aliases; }
    // Sessions by local id, from `from` on, at most `limit`.
    std::vector<Session> List(uint16_t from, size_t limit) const;

private:
    static uint64_t Key(const RemoteModule& r) { return (r.node.Key() << 16) | r.module; }
    std::optional<uint16_t> FreeAlias(const Registered& registered);
    void Add(const Session& session);

    uint16_t m_first;
    uint16_t m_last;
    uint16_t m_cursor;
    size_t m_aliases = 0;
    std::unordered_map<uint16_t, Session> m_byLocal;
    std::unordered_map<uint64_t, uint16_t> m_byRemote;
};

}  // namespace zq::fabric
