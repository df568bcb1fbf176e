#pragma once
#include <cstdlib>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace zq::bench {

// "--name value" pairs after the program name; a role's own arguments are
// positional and read by the role.
class Args {
public:
    Args(int argc, char** argv) {
        for (int i = 1; i + 1 < argc; i += 2)
            if (std::string(argv[i]).rfind("--", 0) == 0) m_values[argv[i] + 2] = argv[i + 1];
    }
    long Int(const std::string& name, long fallback) const {
        auto it = m_values.find(name);
        return it == m_values.end() ? fallback : std::strtol(it->second.c_str(), nullptr, 10);
    }
    std::string Text(const std::string& name, const std::string& fallback) const {
        auto it = m_values.find(name);
        return it == m_values.end() ? fallback : it->second;
    }
    // A comma-separated list of numbers.
    std::vector<long> Ints(const std::string& name, const std::string& fallback) const {
        std::vector<long> out;
        std::stringstream items(Text(name, fallback));
        for (std::string item; std::getline(items, item, ',');) out.push_back(std::strtol(item.c_str(), nullptr, 10));
        return out;
    }

    // A comma-separated list of words.
    std::vector<std::string> Words(const std::string& name, const std::string& fallback) const {
        std::vector<std::string> out;
        std::stringstream items(Text(name, fallback));
        for (std::string item; std::getline(items, item, ',');) out.push_back(item);
        return out;
    }

private:
    std::map<std::string, std::string> m_values;
};

}  // namespace zq::bench
