/*
 * Turns a list of nodes into XML text held in a std::string. The stream form of Write builds the
 * whole text with the string form, then hands it over in one write. The string form points m_out
 * at the caller's string, stores the layout flag and passes each top-level node to WriteNode,
 * which walks the tree with a stack of open elements. The helpers append through m_out, so they
 * only run between its setting and its reset in Write. Output is appended, never replacing what
 * the string already holds.
 */
#include "xml/XmlWriter.h"

#include <array>
#include <vector>

#include "xml/XmlElement.h"
#include "xml/XmlResult.h"
#include "xml/XmlTagNode.h"

namespace zq {
namespace {

// Bytes that WriteEscaped replaces.
constexpr std::array<bool, 256> kEscaped = [] {
    // Indexed by the byte as unsigned char, so bytes above 127 stay in range and are never
    // escaped.
    std::array<bool, 256> t{};
    t['"'] = t['&'] = t['\''] = t['<'] = t['>'] = true;
    return t;
}();

std::string_view EntityFor(char c) {
    switch (c) {
    case '"': return "&quot;";
    case '&': return "&amp;";
    case '\'': return "&apos;";
    case '<': return "&lt;";
    // Only reached for bytes that kEscaped marks, so the default stands for '>'.
    default: return "&gt;";
    }
}

}  // namespace

int XmlWriter::Write(std::ostream* out, bool layout) {
    if (m_nodes == nullptr || out == nullptr) return kXmlNoDocument;
    std::string text;
    Write(text, layout);
    out->write(text.data(), static_cast<std::streamsize>(text.size()));
    out->flush();
    return kXmlOk;
}

int XmlWriter::Write(std::string& out, bool layout) {
    if (m_nodes == nullptr) return kXmlNoDocument;
    m_out = &out;
    m_layout = layout;
    for (const XmlNodePtr& node : *m_nodes) WriteNode(*node, 0);
    m_out = nullptr;
    return kXmlOk;
}

void XmlWriter::WriteLineStart(int depth) {
    if (!m_layout) return;
    m_out->push_back('\n');
    m_out->append(static_cast<size_t>(depth) * 3, ' ');
}

void XmlWriter::WriteAttributes(const XmlTagNode& tag) {
    for (const XmlAttr& a : tag.Attributes()) {
        m_out->push_back(' ');
        m_out->append(a.name);
        m_out->append("=\"");
        WriteEscaped(a.value);
        m_out->push_back('"');
    }
}

void XmlWriter::WriteMarked(int depth, std::string_view open, std::string_view text, std::string_view close) {
    WriteLineStart(depth);
    m_out->append(open);
    m_out->append(text);  // never escaped
    m_out->append(close);
}

// Copies each unescaped run in one append. For "a<b" the run "a" is appended, then "&lt;"; run
// moves to 2, and the tail "b" follows after the loop.
void XmlWriter::WriteEscaped(std::string_view text) {
    size_t run = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        if (!kEscaped[static_cast<unsigned char>(text[i])]) continue;
        m_out->append(text.data() + run, i - run);
        m_out->append(EntityFor(text[i]));
        run = i + 1;
    }
    m_out->append(text.data() + run, text.size() - run);
}

// Each pass writes the current node, if any, then moves to the next unwritten child of the
// innermost open element. When that element has no child left, the pass writes its end tag, pops
// it and sets node to null, so the next pass only advances in the parent. It returns once no
// element is open, so a top node that is not an element is written alone.
void XmlWriter::WriteNode(const XmlNode& top, int topDepth) {
    // Elements whose children are being written, innermost last.
    struct Open {
        const XmlElement* element;
        size_t next;
        int depth;
    };
    std::vector<Open> open;
    const XmlNode* node = &top;
    int depth = topDepth;
    for (;;) {
        if (node != nullptr) {
            switch (node->GetType()) {
            case XML_NODE_DECLARATION:
                // A declaration gets indentation but no line break before it.
                if (m_layout) m_out->append(static_cast<size_t>(depth) * 3, ' ');
                m_out->append("<?");
                m_out->append(node->GetName());
                WriteAttributes(static_cast<const XmlTagNode&>(*node));
                m_out->append("?>");
                break;
            case XML_NODE_COMMENT:
                WriteMarked(depth, "<!--", node->GetName(), "-->");
                break;
            case XML_NODE_CDATA:
                WriteMarked(depth, "<![CDATA[", node->GetName(), "]]>");
                break;
            case XML_NODE_TEXT:
                WriteEscaped(node->GetName());
                break;
            case XML_NODE_EMPTY_ELEMENT:
                // Children of such an element are never written.
                WriteLineStart(depth);
                m_out->push_back('<');
                m_out->append(node->GetName());
                WriteAttributes(static_cast<const XmlTagNode&>(*node));
                m_out->append("/>");
                break;
            case XML_NODE_ELEMENT: {
                const auto& element = static_cast<const XmlElement&>(*node);
                WriteLineStart(depth);
                m_out->push_back('<');
                m_out->append(element.GetName());
                WriteAttributes(element);
                m_out->push_back('>');
                // Pushed, not recursed into: the code below then picks this element's first child.
                open.push_back(Open{&element, 0, depth});
                break;
            }
            default:
                break;
            }
        }
        if (open.empty()) return;
        Open& current = open.back();
        const XmlNodeList& children = current.element->Children();
        if (current.next < children.size()) {
            node = children[current.next++].get();
            depth = current.depth + 1;
            continue;
        }
        // The end tag follows a text directly, anything else on a line of its own.
        if (children.empty() || children.back()->GetType() != XML_NODE_TEXT) WriteLineStart(current.depth);
        // With layout, <a> holding only <b/> at depth 0 gives "\n<a>\n   <b/>\n</a>", while <a>
        // holding only text gives "\n<a>hi</a>".
        m_out->append("</");
        m_out->append(current.element->GetName());
        m_out->push_back('>');
        open.pop_back();
        node = nullptr;
    }
}

}  // namespace zq
