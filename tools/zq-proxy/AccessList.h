#pragma once
#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

namespace zq::proxy {

// Which local users may register which module ids. The file has one rule
// per line:
//
//     <ids>   <who>[, <who>...]
//
// <ids> is an id (17), a range (100-199) or * (every id); <who> is a user
// name or number, @ and a group name or number, or * (everyone). '#' starts
// a comment. A user may register an id when a rule for that id names the
// user, one of the user's groups, or *. An id no rule names is refused.
//
//     monitor <who>[, <who>...]
//
// names who else (besides root and the proxy's own user) may watch every
// packet through the proxy's monitor.
class AccessList {
public:
    struct Who {
        enum class Kind { User, Group, Anyone } kind;
        uint32_t id;  // uid or gid
    };
    struct Rule {
        uint16_t first;
        uint16_t last;
        std::vector<Who> who;
    };

    // Parses `text`; on a bad line, false with the line number and what is
    // wrong in `error`.
    static bool Parse(const std::string& text, AccessList& list, std::string& error);
    // Reads and parses a file.
    static bool Load(const std::string& path, AccessList& list, std::string& error);

    bool Allows(uint16_t module, uid_t uid, const std::vector<gid_t>& groups) const;
    bool MayMonitor(uid_t uid, const std::vector<gid_t>& groups) const;
    size_t RuleCount() const { return m_rules.size(); }

private:
    static bool Names(const std::vector<Who>& who, uid_t uid, const std::vector<gid_t>& groups);

    std::vector<Rule> m_rules;
    std::vector<Who> m_monitors;
};

}  // namespace zq::proxy
