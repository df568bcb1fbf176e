/*
 * Maps remote modules to local ids both ways, keeping m_byLocal and m_byRemote in step and
 * m_aliases equal to the number of alias sessions. Local finds or opens a session, trying the
 * remote's own id before an alias. Yield moves a session off an id a local module claims, and
 * Expire ends idle sessions. The Registered callback is asked each time whether a local module
 * holds an id.
 */
#include "fabric/SessionTable.h"

#include <algorithm>

namespace zq::fabric {

bool SessionTable::OwnIdFree(const RemoteModule& remote, const Registered& registered) const {
    // Id 0 and ids in the alias range are never taken as own ids, so alias ids are handed out only
    // by FreeAlias.
    return remote.module != 0 && !IsAlias(remote.module) && !registered(remote.module) &&
           m_byLocal.find(remote.module) == m_byLocal.end();
}

std::optional<uint16_t> SessionTable::Local(const RemoteModule& remote, Clock::time_point now,
                                            const Registered& registered, bool& opened) {
    opened = false;
    if (auto it = m_byRemote.find(Key(remote)); it != m_byRemote.end()) {
        m_byLocal[it->second].lastUsed = now;
        return it->second;
    }
    Session session{remote.module, remote, now, false};
    if (!OwnIdFree(remote, registered)) {
        const std::optional<uint16_t> alias = FreeAlias(registered);
        // No alias is free: nothing is added and `opened` stays false.
        if (!alias) return std::nullopt;
        session.local = *alias;
        session.alias = true;
    }
    Add(session);
    opened = true;
    return session.local;
}

const SessionTable::Session* SessionTable::Use(uint16_t id, Clock::time_point now) {
    auto it = m_byLocal.find(id);
    if (it == m_byLocal.end()) return nullptr;
    it->second.lastUsed = now;
    return &it->second;
}

const SessionTable::Session* SessionTable::Find(uint16_t id) const {
    auto it = m_byLocal.find(id);
    return it == m_byLocal.end() ? nullptr : &it->second;
}

std::optional<uint16_t> SessionTable::FreeAlias(const Registered& registered) {
    // From where the last one was taken, so a freed alias is not handed out
    // again at once to another module.
    const uint32_t range = static_cast<uint32_t>(m_last - m_first) + 1u;
    // The range is counted in 32 bits because 0 to 65535 holds 65536 ids; with 61440 to 65279 it
    // is 3840, and each id is looked at once at most.
    for (uint32_t i = 0; i < range; ++i) {
        const uint16_t id = m_cursor;
        // The cursor wraps from the last alias back to the first.
        m_cursor = m_cursor == m_last ? m_first : static_cast<uint16_t>(m_cursor + 1);
        if (m_byLocal.find(id) == m_byLocal.end() && !registered(id)) return id;
    }
    return std::nullopt;
}

void SessionTable::Add(const Session& session) {
    m_byLocal[session.local] = session;
    m_byRemote[Key(session.remote)] = session.local;
    if (session.alias) ++m_aliases;
}

std::optional<uint16_t> SessionTable::Yield(uint16_t id, const Registered& registered) {
    auto it = m_byLocal.find(id);
    if (it == m_byLocal.end()) return std::nullopt;
    // The session leaves both maps before an alias is sought, so when none is free it stays ended.
    Session moved = it->second;
    m_byLocal.erase(it);
    m_byRemote.erase(Key(moved.remote));
    if (moved.alias) --m_aliases;
    const std::optional<uint16_t> alias = FreeAlias(registered);
    if (!alias) return std::nullopt;
    moved.local = *alias;
    moved.alias = true;
    Add(moved);
    return alias;
}

void SessionTable::Expire(Clock::time_point now, std::chrono::milliseconds idle, std::vector<Session>& ended) {
    for (auto it = m_byLocal.begin(); it != m_byLocal.end();) {
        // A session ends once its idle time reaches `idle`; erase returns the next iterator, so
        // the loop goes on.
        if (now - it->second.lastUsed < idle) {
            ++it;
            continue;
        }
        ended.push_back(it->second);
        m_byRemote.erase(Key(it->second.remote));
        if (it->second.alias) --m_aliases;
        it = m_byLocal.erase(it);
    }
}

std::vector<SessionTable::Session> SessionTable::List(uint16_t from, size_t limit) const {
    std::vector<Session> out;
    for (const auto& [id, session] : m_byLocal)
        if (id >= from) out.push_back(session);
    // Filtered and then sorted, since the map has no order; `limit` cuts the list only after
    // sorting.
    std::sort(out.begin(), out.end(), [](const Session& a, const Session& b) { return a.local < b.local; });
    if (out.size() > limit) out.resize(limit);
    return out;
}

}  // namespace zq::fabric
