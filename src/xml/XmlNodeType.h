#pragma once
#include <cstdint>

namespace zq {

// Kind of a node. The values are fixed: callers pass them to the counting
// operations and the writer dispatches on them. 0 stands for "every kind"
// where an operation takes a kind filter.
using XmlNodeType = int32_t;

constexpr XmlNodeType XML_NODE_DECLARATION = 1;
constexpr XmlNodeType XML_NODE_COMMENT = 2;
constexpr XmlNodeType XML_NODE_CDATA = 3;
constexpr XmlNodeType XML_NODE_TEXT = 4;
constexpr XmlNodeType XML_NODE_EMPTY_ELEMENT = 5;  // read from "<a/>", written back so
constexpr XmlNodeType XML_NODE_ELEMENT = 6;        // start and end tag; the only kind paths descend into

constexpr bool IsElementKind(XmlNodeType kind) {
    return kind == XML_NODE_EMPTY_ELEMENT || kind == XML_NODE_ELEMENT;
}

}  // namespace zq
