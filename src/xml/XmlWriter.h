#pragma once
#include <ostream>
#include <string>
#include <string_view>

#include "xml/XmlNode.h"

namespace zq {

class XmlTagNode;

// Writes a list of top-level nodes as XML text. With the layout flag, every
// node but text starts a line of its own, indented three spaces per level;
// without it nothing but the nodes is written. The tree is walked with an
// explicit stack, so any depth is fine.
class XmlWriter {
public:
    // The list outlives the writer; null stands for no document.
    explicit XmlWriter(const XmlNodeList* nodes) : m_nodes(nodes) {}
    virtual ~XmlWriter() = default;

    // 0, or 8 (nothing written) without a document or a stream. The text is
    // built in memory and handed to the stream in one piece.
    int Write(std::ostream* out, bool layout);
    // The same, appended to a string.
    int Write(std::string& out, bool layout);

private:
    void WriteNode(const XmlNode& node, int depth);
    void WriteLineStart(int depth);
    void WriteAttributes(const XmlTagNode& tag);
    // A comment or CDATA section on a line of its own.
    void WriteMarked(int depth, std::string_view open, std::string_view text, std::string_view close);
    void WriteEscaped(std::string_view text);

    const XmlNodeList* m_nodes;
    std::string* m_out = nullptr;
    bool m_layout = true;
};

}  // namespace zq
