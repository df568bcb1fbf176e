#pragma once
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

namespace zq {

class XmlDocument;
class XmlElement;
class XmlNode;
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
    // file cannot be opened or is empty, 11 when memory runs short, else the
    // result of the parse. The document is emptied once the text is in hand.
    int ParseFile(const std::string& path, const char* mode = "r");
    // Parses a private copy of the bytes.
    int ParseMemory(const char* data, size_t length);

protected:
    // Every parse failure passes through here with its code and fixed text;
    // gives back the code. The text is neither kept nor shown.
    virtual int ParseError(int code, const char* message);

private:
    struct OpenElement {
        XmlElement* element;                   // null for the top-level record
        std::unique_ptr<XmlElement> discarded; // a further top-level element, parsed and then dropped
    };

    int TakeBuffer(std::unique_ptr<char[]> buffer, size_t length);
    int ParseDocument();
    int ParseTopLevel();
    int ParseContent();
    int ParseNode();
    int CloseElement();
    int ParseAttributes();
    int ParseDeclaration();
    int ParseComment();
    int ParseCData();
    void Attach(std::unique_ptr<XmlNode> node);

    XmlDocument& m_document;
    std::unique_ptr<char[]> m_buffer;  // input copy and one zero byte
    const char* m_start = nullptr;
    const char* m_end = nullptr;       // just past the last input byte
    const char* m_pos = nullptr;
    std::vector<OpenElement> m_stack;
    XmlTagNode* m_current = nullptr;   // the tag whose attributes are being read
};

}  // namespace zq
