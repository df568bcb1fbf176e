#pragma once
#include <cstdint>
#include <string>

namespace zq {

class XmlElement;
class XmlNode;

// A place among a parent's children: the result of a path lookup and a cursor
// over the same-named sibling elements that the path's last segment matches.
// Meaningful only while the parent's child list stays unchanged.
struct XmlNodePos {
    XmlElement* parent = nullptr;  // not owned; null when the lookup failed above the last segment
    int32_t index = -1;            // -1 when nothing matched
    std::string name;              // the name the position matches

    bool IsValid() const { return parent != nullptr && index >= 0; }
    // The child at the position, of any kind, or null.
    XmlNode* GetNode() const;
    // Moves to the next element child of parent named `name`; index becomes
    // -1 when there is none. An invalid position stays as it is.
    void Next();
};

}  // namespace zq
