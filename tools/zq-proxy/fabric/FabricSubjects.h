#pragma once
#include <optional>
#include <string>
#include <string_view>

#include "fabric/FabricNode.h"

namespace zq::fabric {

// The subjects of the fabric, all under one prefix (so independent systems
// can share a cluster):
//
//   <prefix>.p.<to>.p.<from>     a packet to proxy <to> from proxy <from>
//   <prefix>.d.<to>.p.<from>     a packet to device <to> from proxy <from>
//   <prefix>.p.<to>.d.<from>     a packet to proxy <to> from device <from>
//   <prefix>.presence.p.<addr>   proxy <addr> announces itself
//   <prefix>.presence.d.<addr>   device <addr> announces itself
//
// Addresses are 8 lowercase hex digits. Naming the sender in the subject
// lets the cluster's permissions bind each node to its own: it may publish
// only subjects that end in itself, and subscribe only to its own inbox.
class FabricSubjects {
public:
    explicit FabricSubjects(std::string prefix) : m_prefix(std::move(prefix)) {}
    const std::string& Prefix() const { return m_prefix; }

    std::string Data(const NodeId& to, const NodeId& from) const;
    // What `me` subscribes to for its packets: <prefix>.<k>.<me>.>
    std::string Inbox(const NodeId& me) const;
    std::string Presence(const NodeId& me) const;
    std::string AllPresence() const;

    // The sender named by a packet subject addressed to `me`; none when
    // the subject is not one.
    std::optional<NodeId> DataSender(std::string_view subject, const NodeId& me) const;
    // The node named by a presence subject.
    std::optional<NodeId> PresenceSender(std::string_view subject) const;

    // A prefix is one or more tokens of letters, digits, '-' and '_'.
    static bool ValidPrefix(const std::string& prefix);

private:
    // Whether `subject` starts with "<prefix>.".
    bool UnderPrefix(std::string_view subject) const;

    std::string m_prefix;
};

}  // namespace zq::fabric
