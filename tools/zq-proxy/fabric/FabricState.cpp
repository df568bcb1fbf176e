#include "fabric/FabricState.h"

namespace zq::fabric {

FabricLink::Sent FabricState::Forward(const NodeId& to, std::span<const uint8_t> packet) {
    const FabricLink::Sent sent = m_link->Send(to, packet);
    if (sent == FabricLink::Sent::Queued) {
        m_peers.NoteSent(to);
        ++m_forwarded;
    }
    return sent;
}

Verdict FabricState::Check(std::string_view subject, std::span<const uint8_t> data, NodeId& from, CmdHead& head) {
    const Verdict verdict = CheckPacket(m_link->Subjects(), Me(), subject, data, from, head);
    if (verdict == Verdict::Accept) {
        m_peers.NoteReceived(from);
        ++m_arrived;
    } else {
        ++m_refused;
    }
    return verdict;
}

void FabricState::Presence(std::string_view subject, std::span<const uint8_t> data, Clock::time_point now) {
    const std::optional<NodeId> node = CheckPresence(m_link->Subjects(), subject, data);
    if (!node) {
        ++m_refused;
        return;
    }
    if (!(*node == Me())) m_peers.Heard(*node, now);
}

}  // namespace zq::fabric
