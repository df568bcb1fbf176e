#include "xml/XmlParser.h"

#include <array>
#include <cstdio>
#include <cstring>
#include <new>
#include <string_view>
#include <utility>

#include "platform/Files.h"
#include "xml/XmlCData.h"
#include "xml/XmlComment.h"
#include "xml/XmlDeclaration.h"
#include "xml/XmlDocument.h"
#include "xml/XmlElement.h"
#include "xml/XmlMessages.h"
#include "xml/XmlResult.h"
#include "xml/XmlText.h"

namespace zq {
namespace {

namespace msg = xml_messages;

constexpr size_t kMaxNameLength = 64;

enum : uint8_t { kSpace = 1, kNameChar = 2 };

// Byte classes, independent of any locale.
constexpr std::array<uint8_t, 256> kClasses = [] {
    std::array<uint8_t, 256> t{};
    for (int c = 9; c <= 13; ++c) t[c] = kSpace;
    t[' '] = kSpace;
    for (unsigned char c : std::string_view("#$%-.@_`~")) t[c] = kNameChar;
    for (int c = '0'; c <= '9'; ++c) t[c] = kNameChar;
    for (int c = 'A'; c <= 'Z'; ++c) t[c] = kNameChar;
    for (int c = 'a'; c <= 'z'; ++c) t[c] = kNameChar;
    return t;
}();

inline bool IsSpace(char c) { return kClasses[static_cast<unsigned char>(c)] == kSpace; }
inline bool IsNameChar(char c) { return kClasses[static_cast<unsigned char>(c)] == kNameChar; }

inline bool StartsWith(const char* p, const char* end, std::string_view marker) {
    return static_cast<size_t>(end - p) >= marker.size() && std::memcmp(p, marker.data(), marker.size()) == 0;
}

// End of the name that starts at p: at most 64 name characters.
inline const char* ScanName(const char* p, const char* end) {
    const char* limit = static_cast<size_t>(end - p) > kMaxNameLength ? p + kMaxNameLength : end;
    while (p < limit && IsNameChar(*p)) ++p;
    return p;
}

// Replaces the five predefined entities in one left-to-right pass; the
// characters a replacement yields are not looked at again, and every other
// '&' stays as it is. `out` is empty on entry.
void DecodeEntities(std::string_view text, std::string& out) {
    const char* from = text.data();
    const char* const to = from + text.size();
    const void* found = std::memchr(from, '&', text.size());
    if (found == nullptr) {
        out.assign(text);
        return;
    }
    out.reserve(text.size());
    const char* amp = static_cast<const char*>(found);
    for (;;) {
        out.append(from, amp);
        struct Entity {
            std::string_view text;
            char ch;
        };
        static constexpr Entity kEntities[] = {
            {"&lt;", '<'}, {"&gt;", '>'}, {"&amp;", '&'}, {"&quot;", '"'}, {"&apos;", '\''}};
        from = amp + 1;
        char ch = '&';
        for (const Entity& e : kEntities) {
            if (StartsWith(amp, to, e.text)) {
                ch = e.ch;
                from = amp + e.text.size();
                break;
            }
        }
        out.push_back(ch);
        found = std::memchr(from, '&', static_cast<size_t>(to - from));
        if (found == nullptr) break;
        amp = static_cast<const char*>(found);
    }
    out.append(from, to);
}

struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};

}  // namespace

XmlParser::XmlParser(XmlDocument& document) : m_document(document) {}

XmlParser::~XmlParser() = default;

int XmlParser::ParseError(int code, const char* /*message*/) { return code; }

int XmlParser::ParseFile(const std::string& path, const char* mode) {
    if (path.empty()) return kXmlNoPath;
    // Only a regular file: a folder's "size" is no size at all.
    std::unique_ptr<std::FILE, FileCloser> file(platform::OpenRegularFile(path, mode != nullptr ? mode : "r"));
    if (!file) return kXmlCannotRead;
    if (std::fseek(file.get(), 0, SEEK_END) != 0) return kXmlCannotRead;
    const long size = std::ftell(file.get());
    if (size <= 0) return kXmlCannotRead;

    std::unique_ptr<char[]> buffer;
    try {
        buffer = std::make_unique_for_overwrite<char[]>(static_cast<size_t>(size) + 1);
    } catch (const std::bad_alloc&) {
        m_document.m_loadOutOfMemory = true;
        return kXmlNoMemory;
    }
    std::rewind(file.get());
    // A text-mode read may deliver fewer bytes than the size.
    const size_t read = std::fread(buffer.get(), 1, static_cast<size_t>(size), file.get());
    file.reset();
    buffer[read] = '\0';
    m_buffer = std::move(buffer);
    return ParseDocument(m_buffer.get(), read);
}

int XmlParser::ParseMemory(const char* data, size_t length) {
    if (data == nullptr) length = 0;
    return ParseDocument(data != nullptr ? data : "", length);
}

int XmlParser::ParseDocument(const char* data, size_t length) {
    m_end = data + length;
    m_pos = data;
    m_nodes.clear();
    m_root = nullptr;
    m_stack.clear();
    m_current = nullptr;
    int result;
    try {
        m_store = std::make_unique<XmlNodeStore>();
        m_stack.push_back(OpenElement{nullptr, nullptr});
        result = ParseTopLevel();
    } catch (const std::bad_alloc&) {
        result = kXmlNoMemory;
    }
    // Drops the top-level record and any further top-level element still open.
    m_stack.clear();
    m_current = nullptr;
    m_end = m_pos = nullptr;

    // The document's old content goes now; what was built, whole or partial, takes its place.
    m_document.Clear();
    if (result == kXmlNoMemory) m_document.m_loadOutOfMemory = true;
    m_document.m_nodes = std::move(m_nodes);
    m_document.m_store = std::move(m_store);
    m_document.m_root = m_root;
    m_nodes.clear();
    m_root = nullptr;
    if (m_document.m_root == nullptr) return kXmlNoDocument;
    return result;
}

int XmlParser::ParseTopLevel() {
    if (StartsWith(m_pos, m_end, "\xEF\xBB\xBF")) m_pos += 3;
    while (m_pos < m_end && IsSpace(*m_pos)) ++m_pos;
    if (m_pos == m_end || *m_pos != '<') return ParseError(kXmlBadStart, msg::kMustBeginWithLt);
    ++m_pos;
    // Declarations only at the head of the text.
    while (m_pos < m_end && *m_pos == '?') {
        ++m_pos;
        if (int r = ParseDeclaration()) return r;
        while (m_pos < m_end && IsSpace(*m_pos)) ++m_pos;
        if (m_pos == m_end || *m_pos != '<') return ParseError(kXmlBadStart, msg::kMustBeginWithLt);
        ++m_pos;
    }
    --m_pos;  // back to the last '<'
    if (int r = ParseContent()) return r;
    // Top-level content ends at the end of the data or at an end tag that
    // has no open element.
    if (m_pos != m_end) return ParseError(kXmlUnexpectedEnd, msg::kNodeUnexpectedEnd);
    return kXmlOk;
}

// The content of the open elements, down from the top-level record: a loop
// over the stack in place of recursion, with the same results.
int XmlParser::ParseContent() {
    for (;;) {
        const char* textStart = m_pos;
        while (m_pos < m_end && IsSpace(*m_pos)) ++m_pos;
        if (m_pos < m_end && *m_pos != '<') {
            // A text run keeps its leading and trailing whitespace; whitespace
            // alone between markup makes no node.
            const void* lt = std::memchr(m_pos, '<', static_cast<size_t>(m_end - m_pos));
            m_pos = lt != nullptr ? static_cast<const char*>(lt) : m_end;
            std::string text;
            DecodeEntities(std::string_view(textStart, static_cast<size_t>(m_pos - textStart)), text);
            Attach(m_store->Make<XmlText>(std::move(text)));
            continue;
        }
        if (m_pos < m_end && !(m_end - m_pos >= 2 && m_pos[1] == '/')) {
            ++m_pos;
            if (int r = ParseNode()) return r;
            continue;
        }
        // The content of the innermost open element ends here: at the end of
        // the data, or at "</", which the element's end tag takes.
        if (m_stack.size() == 1) return kXmlOk;
        if (int r = CloseElement()) return r;
    }
}

int XmlParser::ParseNode() {
    if (m_pos == m_end) return ParseError(kXmlUnexpectedEnd, msg::kNodeUnexpectedEnd);
    if (*m_pos == '!') {
        if (StartsWith(m_pos, m_end, "!--")) {
            m_pos += 3;
            return ParseMarked<XmlComment>("-->", msg::kCommentEnd);
        }
        if (StartsWith(m_pos, m_end, "![CDATA[")) {
            m_pos += 8;
            return ParseMarked<XmlCData>("]]>", msg::kCDataEnd);
        }
        return ParseError(kXmlUnexpectedNode, msg::kUnexpectedNodeType);
    }
    if (!IsNameChar(*m_pos)) return ParseError(kXmlBadName, msg::kNameUnexpectedChar);

    const char* nameEnd = ScanName(m_pos, m_end);
    const std::string_view name(m_pos, static_cast<size_t>(nameEnd - m_pos));
    auto element = m_store->Make<XmlElement>(name, XML_NODE_EMPTY_ELEMENT);
    m_pos = nameEnd;
    XmlElement* raw = element.get();
    // The first top-level element is the root; a further one is read in full
    // and then dropped.
    XmlNodePtr discarded;
    XmlElement* parent = m_stack.back().element;
    if (parent != nullptr) {
        Append(parent, std::move(element));
    } else if (m_root == nullptr) {
        m_root = raw;
        m_nodes.push_back(std::move(element));
    } else {
        discarded = std::move(element);
    }
    m_current = raw;

    if (int r = ParseAttributes()) return r;
    if (m_pos < m_end && *m_pos == '/') {
        ++m_pos;
        if (m_pos == m_end || *m_pos != '>') return ParseError(kXmlUnexpectedEnd, msg::kNodeUnexpectedEnd);
        ++m_pos;
        return kXmlOk;
    }
    // Any other byte, normally '>', ends the start tag; the end of the data
    // is left for the end tag to find missing.
    if (m_pos < m_end) ++m_pos;
    m_stack.push_back(OpenElement{raw, std::move(discarded)});
    return kXmlOk;
}

int XmlParser::CloseElement() {
    XmlElement* element = m_stack.back().element;
    if (m_pos == m_end) return ParseError(kXmlUnexpectedEnd, msg::kNodeUnexpectedEnd);
    m_pos += 2;  // "</": content only stops inside the data at those two bytes
    const char* nameEnd = ScanName(m_pos, m_end);
    if (std::string_view(m_pos, static_cast<size_t>(nameEnd - m_pos)) != element->GetName()) {
        return ParseError(kXmlBadName, msg::kNameMismatch);
    }
    m_pos = nameEnd;
    // No whitespace between the end-tag name and '>'.
    if (m_pos == m_end || *m_pos != '>') return ParseError(kXmlUnexpectedEnd, msg::kNodeUnexpectedEnd);
    ++m_pos;
    element->SetKind(XML_NODE_ELEMENT);
    m_stack.pop_back();
    return kXmlOk;
}

int XmlParser::ParseAttributes() {
    m_attributes.clear();
    const int result = ReadAttributes();
    // Also after a failure: the attributes read so far stay with the tag.
    if (!m_attributes.empty()) {
        XmlTagNode::AttrList& list = m_current->Attributes();
        list.reserve(list.size() + m_attributes.size());
        for (const PendingAttr& pending : m_attributes) {
            if (pending.hasEntity) {
                XmlAttr& a = list.emplace_back(pending.name, std::string_view());
                DecodeEntities(pending.value, a.value);
            } else {
                list.emplace_back(pending.name, pending.value);
            }
        }
    }
    return result;
}

int XmlParser::ReadAttributes() {
    // Locals, so that the scanning loops run in registers.
    const char* p = m_pos;
    const char* const end = m_end;
    int result = kXmlOk;
    for (;;) {
        while (p < end && IsSpace(*p)) ++p;
        const char* nameStart = p;
        p = ScanName(p, end);
        if (p == nameStart) break;
        const std::string_view name(nameStart, static_cast<size_t>(p - nameStart));
        while (p < end && IsSpace(*p)) ++p;
        if (p == end || *p != '=') {
            result = ParseError(kXmlUnexpectedEnd, msg::kAttributeFormat);
            break;
        }
        ++p;
        while (p < end && IsSpace(*p)) ++p;
        if (p == end || *p != '"') {
            result = ParseError(kXmlUnexpectedEnd, msg::kAttributeFormat);
            break;
        }
        // Values are short: a plain loop beats a library call here, and it
        // notes whether there is anything to decode.
        const char* value = ++p;
        bool hasEntity = false;
        while (p < end && *p != '"') hasEntity |= *p++ == '&';
        if (p == end) {
            result = ParseError(kXmlUnexpectedEnd, msg::kAttributeUnexpectedEnd);
            break;
        }
        m_attributes.push_back(PendingAttr{name, std::string_view(value, static_cast<size_t>(p - value)), hasEntity});
        ++p;
    }
    m_pos = p;
    return result;
}

int XmlParser::ParseDeclaration() {
    const char* nameEnd = ScanName(m_pos, m_end);
    if (nameEnd == m_pos) return ParseError(kXmlUnexpectedEnd, msg::kDeclarationNameEmpty);
    const std::string_view name(m_pos, static_cast<size_t>(nameEnd - m_pos));
    auto declaration = m_store->Make<XmlDeclaration>(name);
    m_pos = nameEnd;
    m_current = declaration.get();
    m_nodes.push_back(std::move(declaration));
    if (int r = ParseAttributes()) return r;
    if (!StartsWith(m_pos, m_end, "?>")) return ParseError(kXmlUnexpectedEnd, msg::kDeclarationEnd);
    m_pos += 2;
    return kXmlOk;
}

// A comment or CDATA section: its text is every byte up to `close`, as it is.
template <class Node>
int XmlParser::ParseMarked(std::string_view close, const char* missingClose) {
    const size_t at = std::string_view(m_pos, static_cast<size_t>(m_end - m_pos)).find(close);
    if (at == std::string_view::npos) return ParseError(kXmlUnexpectedEnd, missingClose);
    Attach(m_store->Make<Node>(std::string_view(m_pos, at)));
    m_pos += at + close.size();
    return kXmlOk;
}

void XmlParser::Attach(XmlNodePtr node) {
    XmlElement* parent = m_stack.back().element;
    if (parent != nullptr) {
        Append(parent, std::move(node));
    } else {
        m_nodes.push_back(std::move(node));
    }
}

void XmlParser::Append(XmlElement* parent, XmlNodePtr node) {
    // Most elements have a few children: room for them in one allocation.
    XmlNodeList& children = parent->MutableChildren();
    if (children.capacity() == 0) children.reserve(4);
    children.push_back(std::move(node));
}

}  // namespace zq
