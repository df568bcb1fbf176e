/*
 * Builds and reads the fabric's subject strings under one prefix. A node is written by Node as a
 * kind letter, a dot and eight hex digits, and ParseNode reads only that exact 10-character form
 * back. The readers check exact lengths and separator positions before parsing, and DataSender
 * also drops subjects not addressed to the caller.
 */
#include "fabric/FabricSubjects.h"

#include <charconv>
#include <cstdio>

namespace zq::fabric {
namespace {

char KindLetter(NodeKind kind) { return kind == NodeKind::Proxy ? 'p' : 'd'; }

std::string Node(const NodeId& node) {
    char text[16];
    // Always 10 characters plus the terminator: 'p' or 'd', a dot and the zero-padded address, as
    // in p.0a000002.
    std::snprintf(text, sizeof text, "%c.%08x", KindLetter(node.kind), node.address);
    return text;
}

// "p.0a000002" or "d.00000007" at the start of `text`.
std::optional<NodeId> ParseNode(std::string_view text) {
    if (text.size() != 10 || text[1] != '.') return std::nullopt;
    NodeId node;
    if (text[0] == 'p')
        node.kind = NodeKind::Proxy;
    else if (text[0] == 'd')
        node.kind = NodeKind::Device;
    else
        return std::nullopt;
    // Uppercase hex is refused, matching the lowercase that Node writes.
    for (size_t i = 2; i < 10; ++i)
        if (!((text[i] >= '0' && text[i] <= '9') || (text[i] >= 'a' && text[i] <= 'f'))) return std::nullopt;
    // Cannot fail here: all eight digits were checked above.
    std::from_chars(text.data() + 2, text.data() + 10, node.address, 16);
    return node;
}

}  // namespace

std::string FabricSubjects::Data(const NodeId& to, const NodeId& from) const {
    return m_prefix + "." + Node(to) + "." + Node(from);
}

std::string FabricSubjects::Inbox(const NodeId& me) const { return m_prefix + "." + Node(me) + ".>"; }

std::string FabricSubjects::Presence(const NodeId& me) const { return m_prefix + ".presence." + Node(me); }

std::string FabricSubjects::AllPresence() const { return m_prefix + ".presence.>"; }

// Read in place, without building the expected text: every message that
// arrives goes through here.
std::optional<NodeId> FabricSubjects::DataSender(std::string_view subject, const NodeId& me) const {
    // With prefix "zq", at is 3 and "zq.p.0a000002.d.00000007" has length 24, that is at + 21: two
    // 10-character nodes with the dot at at + 10 between them.
    const size_t at = m_prefix.size() + 1;  // "<prefix>." then "<me>.<from>"
    if (!UnderPrefix(subject) || subject.size() != at + 21 || subject[at + 10] != '.') return std::nullopt;
    const std::optional<NodeId> to = ParseNode(subject.substr(at, 10));
    if (!to || !(*to == me)) return std::nullopt;
    return ParseNode(subject.substr(at + 11));
}

std::optional<NodeId> FabricSubjects::PresenceSender(std::string_view subject) const {
    constexpr std::string_view kPresence = "presence.";
    // For prefix "zq", at is 12 and a presence subject is exactly 22 characters long.
    const size_t at = m_prefix.size() + 1 + kPresence.size();
    if (!UnderPrefix(subject) || subject.size() != at + 10 ||
        subject.substr(m_prefix.size() + 1, kPresence.size()) != kPresence)
        return std::nullopt;
    return ParseNode(subject.substr(at));
}

bool FabricSubjects::UnderPrefix(std::string_view subject) const {
    // The length test comes first, so reading the character after the prefix stays in range.
    return subject.size() > m_prefix.size() && subject.compare(0, m_prefix.size(), m_prefix) == 0 &&
           subject[m_prefix.size()] == '.';
}

bool FabricSubjects::ValidPrefix(const std::string& prefix) {
    if (prefix.empty() || prefix.front() == '.' || prefix.back() == '.') return false;
    char last = 0;
    for (const char c : prefix) {
        const bool word = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                          c == '_';
        // A dot is allowed only after a non-dot, so "a..b" fails; wildcards such as '*' or '>' and
        // spaces fail as non-word characters.
        if (!word && !(c == '.' && last != '.')) return false;
        last = c;
    }
    return true;
}

}  // namespace zq::fabric
