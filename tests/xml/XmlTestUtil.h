#pragma once
#include <string>

#include "xml/XmlDocument.h"
#include "xml/XmlElement.h"

namespace zq::test {

// A compact picture of a node list, for comparing trees in one line:
// "decl:xml{version=1.0} e6:a{k=v}[text:'hi' e5:b]". Kinds: decl, comment,
// cdata, text, e5, e6.
inline std::string Dump(const XmlNode& node);

inline std::string Dump(const XmlNodeList& nodes) {
    std::string out;
    for (const auto& n : nodes) {
        if (!out.empty()) out += ' ';
        out += Dump(*n);
    }
    return out;
}

inline std::string Dump(const XmlNode& node) {
    static const char* const kKinds[] = {"?", "decl", "comment", "cdata", "text", "e5", "e6"};
    const int type = node.GetType();
    std::string out = (type >= 1 && type <= 6 ? kKinds[type] : "?");
    out += ':';
    if (type == XML_NODE_TEXT || type == XML_NODE_COMMENT || type == XML_NODE_CDATA) {
        out += "'" + node.GetName() + "'";
        return out;
    }
    out += node.GetName();
    const auto& tag = static_cast<const XmlTagNode&>(node);
    if (!tag.Attributes().empty()) {
        out += '{';
        for (size_t i = 0; i < tag.Attributes().size(); ++i) {
            if (i > 0) out += ',';
            out += tag.Attributes()[i].name + "=" + tag.Attributes()[i].value;
        }
        out += '}';
    }
    if (const XmlElement* e = AsElement(&node); e != nullptr && !e->Children().empty()) {
        out += '[' + Dump(e->Children()) + ']';
    }
    return out;
}

inline std::string Dump(const XmlDocument& doc) { return Dump(doc.Nodes()); }

// A document read from text; the test fails when the text does not load.
inline int LoadText(XmlDocument& doc, const std::string& text) { return doc.LoadFromMemory(text.data(), text.size()); }

}  // namespace zq::test
