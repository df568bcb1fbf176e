/*
 * Reads access-list text into module-range rules and a list of monitor entries, then answers
 * membership queries from them. Parse works line by line: the first token is a module id, a range,
 * * or the word monitor, and the rest is a comma-separated list resolved to uids and gids through
 * the system's user and group databases at parse time. A file parses into a temporary that
 * replaces the caller's list only on success. Allows and MayMonitor then match a uid and its
 * groups against the stored entries.
 */
#include "AccessList.h"

#include <grp.h>
#include <pwd.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <fstream>
#include <sstream>

#include "TextTrim.h"

namespace zq::proxy {
namespace {

// Accepts only a whole decimal number that fits T: "70000" fails for a uint16_t, and "12x" or ""
// fail too.
template <typename T>
bool ParseNumber(const std::string& text, T& value) {
    if (text.empty()) return false;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    return ec == std::errc() && end == text.data() + text.size();
}

// "*" means every id from 0 to 65535 and "17" means 17 to 17. "100-199" needs both ends to parse
// with first <= last, so "5-", "-5" and "9-3" are refused.
bool ParseIds(const std::string& text, uint16_t& first, uint16_t& last) {
    if (text == "*") {
        first = 0;
        last = 0xFFFF;
        return true;
    }
    const size_t dash = text.find('-');
    if (dash == std::string::npos) {
        if (!ParseNumber(text, first)) return false;
        last = first;
        return true;
    }
    return ParseNumber(text.substr(0, dash), first) && ParseNumber(text.substr(dash + 1), last) && first <= last;
}

// A number, or the id of the user or group of that name (getpwnam_r, getgrnam_r).
template <class Entry, class Find, class IdOf>
bool LookUpId(const std::string& name, uint32_t& id, Find find, IdOf idOf) {
    // A numeric name is taken as the id itself with no lookup. Otherwise the reentrant lookup
    // writes into the 16 KiB buffer; an error, a missing name or an entry too large for that
    // buffer all return false.
    if (ParseNumber(name, id)) return true;
    Entry entry{};
    Entry* found = nullptr;
    std::vector<char> buf(16384);
    if (find(name.c_str(), &entry, buf.data(), buf.size(), &found) != 0 || found == nullptr) return false;
    id = idOf(*found);
    return true;
}

bool LookUpUser(const std::string& name, uint32_t& uid) {
    return LookUpId<passwd>(name, uid, ::getpwnam_r, [](const passwd& p) { return p.pw_uid; });
}

bool LookUpGroup(const std::string& name, uint32_t& gid) {
    return LookUpId<group>(name, gid, ::getgrnam_r, [](const group& g) { return g.gr_gid; });
}

bool ParseWho(const std::string& text, AccessList::Who& who, std::string& error) {
    if (text == "*") {
        who = {AccessList::Who::Kind::Anyone, 0};
        return true;
    }
    // A lone "@" is not a group reference and falls through to the user lookup.
    if (text.size() > 1 && text[0] == '@') {
        who.kind = AccessList::Who::Kind::Group;
        if (LookUpGroup(text.substr(1), who.id)) return true;
        error = "no such group: " + text.substr(1);
        return false;
    }
    who.kind = AccessList::Who::Kind::User;
    if (LookUpUser(text, who.id)) return true;
    error = "no such user: " + text;
    return false;
}

}  // namespace

bool AccessList::Parse(const std::string& text, AccessList& list, std::string& error) {
    AccessList parsed;
    std::istringstream lines(text);
    std::string line;
    for (int number = 1; std::getline(lines, line); ++number) {
        // Everything from '#' on is dropped before trimming, so a comment-only line becomes empty
        // and is skipped; line numbers still count it.
        line = Trim(line.substr(0, line.find('#')));
        if (line.empty()) continue;
        const auto fail = [&](const std::string& what) {
            error = "line " + std::to_string(number) + ": " + what;
            return false;
        };
        size_t split = 0;
        while (split < line.size() && !std::isspace(static_cast<unsigned char>(line[split]))) ++split;
        const bool monitor = line.substr(0, split) == "monitor";
        Rule rule{};
        if (!monitor && !ParseIds(line.substr(0, split), rule.first, rule.last))
            return fail("\"" + line.substr(0, split) + "\" is not a module id, a range a-b, * or monitor");
        std::istringstream names(line.substr(split));
        std::string name;
        // Names are comma-separated and empty entries, such as after a trailing comma, are
        // skipped, but a line must keep at least one name.
        while (std::getline(names, name, ',')) {
            name = Trim(name);
            if (name.empty()) continue;
            Who who{};
            std::string what;
            if (!ParseWho(name, who, what)) return fail(what);
            rule.who.push_back(who);
        }
        if (rule.who.empty()) return fail(monitor ? "no user or group after monitor" : "no user or group after the module ids");
        // Monitor lines all add to one shared list, so several of them combine.
        if (monitor)
            parsed.m_monitors.insert(parsed.m_monitors.end(), rule.who.begin(), rule.who.end());
        else
            parsed.m_rules.push_back(std::move(rule));
    }
    // Reached only when every line parsed, so `list` is untouched on error.
    list = std::move(parsed);
    return true;
}

bool AccessList::Load(const std::string& path, AccessList& list, std::string& error) {
    std::ifstream in(path);
    if (!in) {
        error = "cannot read " + path;
        return false;
    }
    std::ostringstream text;
    text << in.rdbuf();
    // Parse reports the line number, and the path is put in front of it.
    if (!Parse(text.str(), list, error)) {
        error = path + ": " + error;
        return false;
    }
    return true;
}

// Any single match is enough: * matches everyone, a user entry compares the uid, and a group entry
// looks for its gid among the user's groups.
bool AccessList::Names(const std::vector<Who>& list, uid_t uid, const std::vector<gid_t>& groups) {
    for (const Who& who : list) {
        if (who.kind == Who::Kind::Anyone) return true;
        if (who.kind == Who::Kind::User && who.id == uid) return true;
        if (who.kind == Who::Kind::Group && std::find(groups.begin(), groups.end(), who.id) != groups.end()) return true;
    }
    return false;
}

bool AccessList::Allows(uint16_t module, uid_t uid, const std::vector<gid_t>& groups) const {
    // Rules have no priority: any rule that covers the module and names the user allows it, and a
    // module no rule covers is refused.
    for (const Rule& rule : m_rules)
        if (module >= rule.first && module <= rule.last && Names(rule.who, uid, groups)) return true;
    return false;
}

bool AccessList::MayMonitor(uid_t uid, const std::vector<gid_t>& groups) const { return Names(m_monitors, uid, groups); }

}  // namespace zq::proxy
