#pragma once
#include <cctype>
#include <string>

namespace zq::proxy {

// `s` without the blanks at either end: the proxy's files are read line by
// line, with blanks around names and values.
inline std::string Trim(const std::string& s) {
    size_t a = 0;
    size_t b = s.size();
    while (a < b && std::isspace(static_cast<unsigned char>(s[a]))) ++a;
    while (b > a && std::isspace(static_cast<unsigned char>(s[b - 1]))) --b;
    return s.substr(a, b - a);
}

}  // namespace zq::proxy
