#pragma once
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "xml/XmlAttr.h"
#include "xml/XmlNode.h"
#include "xml/XmlNodeStore.h"

namespace zq {

class XmlDocument;
class XmlElement;
class XmlTagNode;

// Turns XML text into the node tree of a document. Works on bytes: no
// document type declarations, namespaces, numeric character references or
// encoding conversion. Open elements are kept on an explicit stack, so the
// depth of nesting is bounded by memory only, never by the call stack.
class XmlParser {
public:
    // The document outlives the parser.
    explicit XmlParser(XmlDocument& document);
    virtual ~XmlParser();

    XmlParser(const XmlParser&) = delete;
    XmlParser& operator=(const XmlParser&) = delete;

    // Reads the whole file and parses it. 9 for an empty path, 10 when the
    // file cannot be opened, is empty or is no regular file (a folder, a
    // pipe), 11 when memory runs short, else the result of the parse. The document is emptied once the text is in hand.
    int ParseFile(const std::string& path, const char* mode = "r");
    // Parses the bytes. They are read during the call only, and may even lie
    // inside the document's current tree: the new tree is built aside and
    // replaces the old one when the parse ends.
    int ParseMemory(const char* data, size_t length);

protected:
    // Every parse failure passes through here with its code and fixed text;
    // gives back the code. The text is neither kept nor shown.
    virtual int ParseError(int code, const char* message);

private:
    struct OpenElement {
        XmlElement* element;  // null for the top-level record
        XmlNodePtr discarded;  // a further top-level element, read and dropped
    };

    int ParseDocument(const char* data, size_t length);
    int ParseTopLevel();
    int ParseContent();
    int ParseNode();
    int CloseElement();
    int ParseAttributes();
    int ReadAttributes();
    int ParseDeclaration();
    template <class Node>
    int ParseMarked(std::string_view close, const char* missingClose);
    void Attach(XmlNodePtr node);
    void Append(XmlElement* parent, XmlNodePtr node);

    XmlDocument& m_document;
    std::unique_ptr<char[]> m_buffer;  // text of the file being parsed
    // The new tree and the store its nodes live in, until the parse ends and
    // the document takes both.
    std::unique_ptr<XmlNodeStore> m_store;
    XmlNodeList m_nodes;
    XmlElement* m_root = nullptr;
    // Attributes of the tag being read, as ranges of the text, so that each
    // tag gets its list in one allocation and each string is built once.
    struct PendingAttr {
        std::string_view name;
        std::string_view value;  // before entity decoding
        bool hasEntity;          // holds '&'
    };
    std::vector<PendingAttr> m_attributes;
    const char* m_end = nullptr;       // just past the last input byte
    const char* m_pos = nullptr;
    std::vector<OpenElement> m_stack;
    XmlTagNode* m_current = nullptr;   // the tag whose attributes are being read
};

}  // namespace zq
