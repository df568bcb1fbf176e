#pragma once
#include <string>

namespace zq {

// One attribute. The value is held as plain bytes: the parser has replaced
// entity references and the writer puts them back.
struct XmlAttr {
    std::string name;
    std::string value;
};

}  // namespace zq
