#pragma once
#include <string>
#include <utility>
#include <vector>

#include "xml/XmlAttr.h"

namespace zq {

// An ordered list of name/value pairs handed to the adding operations of a
// document, which read it in order and never change it.
class XmlAttrList {
public:
    void Add(std::string name, std::string value) { m_items.push_back(XmlAttr{std::move(name), std::move(value)}); }
    void Clear() { m_items.clear(); }

    size_t Size() const { return m_items.size(); }
    bool Empty() const { return m_items.empty(); }
    const XmlAttr& operator[](size_t i) const { return m_items[i]; }
    std::vector<XmlAttr>::const_iterator begin() const { return m_items.begin(); }
    std::vector<XmlAttr>::const_iterator end() const { return m_items.end(); }

private:
    std::vector<XmlAttr> m_items;
};

}  // namespace zq
