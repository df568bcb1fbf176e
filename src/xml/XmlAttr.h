#pragma once
#include <string>
#include <string_view>
#include <utility>

namespace zq {

// One attribute. The value is held as plain bytes: the parser has replaced
// entity references and the writer puts them back.
struct XmlAttr {
    XmlAttr() = default;
    XmlAttr(std::string n, std::string v) : name(std::move(n)), value(std::move(v)) {}
    // Each string built once, straight from the text.
    XmlAttr(std::string_view n, std::string_view v) : name(n), value(v) {}

    std::string name;
    std::string value;
};

}  // namespace zq
