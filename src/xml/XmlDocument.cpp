/*
 * Implements whole-document work for XmlDocument: building a new tree, loading through XmlParser
 * (a friend class handed the document), saving through XmlWriter, path lookup and plain attribute
 * access. Every node is made by m_store, m_nodes owns the top-level nodes in document order, and
 * m_root points at the document element inside that list. Each lookup starts at `from` or the
 * root, calls FindPath and steps the resulting position with Next, so match n is reached after n
 * steps. Operations need a root and fail early without one; the path form of GetAttr first tries
 * to load the stored file.
 */
#include "xml/XmlDocument.h"

#include <fstream>
#include <new>
#include <stdexcept>
#include <utility>

#include "xml/XmlDeclaration.h"
#include "xml/XmlParser.h"
#include "xml/XmlResult.h"
#include "xml/XmlWriter.h"

namespace zq {

XmlDocument::XmlDocument() = default;

XmlDocument::XmlDocument(std::string filePath) : m_filePath(std::move(filePath)) {}

XmlDocument::~XmlDocument() { Clear(); }

int XmlDocument::Create(const std::string& root, const std::string& encoding, const std::string& version) {
    // An existing root, whether loaded or created, blocks rebuilding, so a caller must Clear first
    // to start over.
    if (m_root != nullptr) return 0;
    // The store is made on first use and reused when one is already there.
    if (!m_store) m_store = std::make_unique<XmlNodeStore>();
    auto declaration = m_store->Make<XmlDeclaration>("xml");
    declaration->AddAttr("version", version);
    declaration->AddAttr("encoding", encoding);
    XmlElementPtr element = m_store->Make<XmlElement>(root, XML_NODE_ELEMENT);
    // The raw pointer is taken before ownership moves into m_nodes. The declaration is pushed
    // first, so it comes ahead of the root in the list.
    XmlElement* raw = element.get();
    m_nodes.push_back(std::move(declaration));
    m_nodes.push_back(std::move(element));
    m_root = raw;
    return 1;
}

void XmlDocument::Clear() {
    // m_root goes first because it points into m_nodes. The nodes are then destroyed before the
    // store that made them.
    m_root = nullptr;
    m_nodes.clear();
    m_store.reset();
}

int XmlDocument::Load(const std::string& path) {
    // Reset so that the flag speaks only for this load.
    m_loadOutOfMemory = false;
    if (!path.empty()) {
        // The path is stored before parsing, so even a failed load changes the path that Save and
        // a later empty-path Load use.
        m_filePath = path;
    } else if (m_filePath.empty()) {
        return kXmlNoDocument;
    }
    XmlParser parser(*this);
    return parser.ParseFile(m_filePath, "r");
}

int XmlDocument::LoadFromMemory(const char* buffer, size_t length) {
    m_loadOutOfMemory = false;
    XmlParser parser(*this);
    return parser.ParseMemory(buffer, length);
}

int XmlDocument::Save() {
    std::string text;
    if (SaveToString(text) != kXmlOk) return kXmlNoDocument;
    // The text is complete before the file is opened with truncation, so a failed SaveToString
    // leaves the existing file as it was.
    std::ofstream out(m_filePath, std::ios::out | std::ios::trunc);
    if (!out.is_open()) return kXmlNoDocument;
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
    return kXmlOk;
}

int XmlDocument::SaveToString(std::string& out) {
    if (m_root == nullptr) return kXmlNoDocument;
    // A tree too large to write as text is reported, not thrown.
    std::string text;
    try {
        // The writer fills a local string that is moved out only on success, so `out` keeps its
        // old contents on every failure.
        XmlWriter(&m_nodes).Write(text, true);
    } catch (const std::bad_alloc&) {
        return kXmlNoDocument;
    } catch (const std::length_error&) {
        return kXmlNoDocument;
    }
    out = std::move(text);
    return kXmlOk;
}

// ---- lookup

XmlElement* XmlDocument::MatchOrLast(const std::string& path, int n, XmlElement* from) {
    if (m_root == nullptr) return nullptr;
    XmlNodePos pos = (from != nullptr ? from : m_root)->FindPath(path);
    // Example: n = 2 steps from match 0 to match 2. The loop stops early when the matches run out.
    if (n >= 0) {
        for (int i = 0; i < n && pos.IsValid(); ++i) pos.Next();
        return AsElement(pos.GetNode());
    }
    // Walks every match. If the last match is no element, the result is null even when earlier
    // matches were elements.
    XmlElement* last = nullptr;
    for (; pos.IsValid(); pos.Next()) last = AsElement(pos.GetNode());
    return last;
}

XmlElement* XmlDocument::FindNode(const std::string& path, int n, XmlElement* from) {
    return MatchOrLast(path, n, from);
}

XmlElement* XmlDocument::FindNode(const std::string& path, XmlNodePos* pos, int n, XmlElement* from) {
    if (pos == nullptr || m_root == nullptr) return nullptr;
    // A negative n finds the last match without recording any position in `pos`.
    if (n < 0) return MatchOrLast(path, n, from);
    XmlNodePos p = (from != nullptr ? from : m_root)->FindPath(path);
    for (int i = 0; i < n && p.IsValid(); ++i) p.Next();
    XmlElement* found = AsElement(p.GetNode());
    // `pos` is written only when an element was found, so a failed search leaves the caller's
    // position intact.
    if (found != nullptr) *pos = std::move(p);
    return found;
}

XmlElement* XmlDocument::FindNextNode(XmlNodePos* pos) {
    if (pos == nullptr || !pos->IsValid()) return nullptr;
    // Searches the same parent for the next child with the position's name, starting one past its
    // index. The parent and name stay fixed.
    const int32_t next = pos->parent->FindChildIndex(pos->index + 1, pos->name);
    if (next < 0) return nullptr;
    pos->index = next;
    return AsElement(pos->GetNode());
}

XmlElement* XmlDocument::FindNodeByAttr(const std::string& path, const std::string& name, const std::string& value,
                                        XmlElement* from) {
    if (m_root == nullptr) return nullptr;
    for (XmlNodePos pos = (from != nullptr ? from : m_root)->FindPath(path); pos.IsValid(); pos.Next()) {
        XmlElement* e = AsElement(pos.GetNode());
        // A matched node that is no element also ends the search with null.
        if (e == nullptr) return nullptr;
        const XmlAttr* a = e->FindAttr(name);
        // A match without the attribute ends the search.
        if (a == nullptr) return nullptr;
        if (a->value == value) return e;
    }
    return nullptr;
}

// ---- attributes

int XmlDocument::GetAttr(const std::string& path, const std::string& name, std::string& out, int n,
                         XmlElement* from) {
    // Cleared first, so every failure leaves `out` empty.
    out.clear();
    if (m_root == nullptr) {
        // Without a root the stored file is loaded. Any nonzero load result is returned as it is,
        // and an empty stored path gives 8.
        if (int r = Load(std::string())) return r;
    }
    if (n < 0) return kXmlNoMatch;
    XmlNodePos pos = (from != nullptr ? from : m_root)->FindPath(path);
    for (int i = 0; i < n && pos.IsValid(); ++i) pos.Next();
    if (!pos.IsValid()) return kXmlNoMatch;
    XmlElement* e = AsElement(pos.GetNode());
    if (e == nullptr) return kXmlNotElement;
    const XmlAttr* a = e->FindAttr(name);
    if (a == nullptr) return kXmlNoAttribute;
    out = a->value;
    return kXmlOk;
}

int XmlDocument::GetAttr(XmlElement* element, const std::string& name, std::string& out) {
    out.clear();
    if (m_root == nullptr || element == nullptr) return kXmlNoDocument;
    const XmlAttr* a = element->FindAttr(name);
    if (a == nullptr) return kXmlNoAttribute;
    out = a->value;
    return kXmlOk;
}

int XmlDocument::SetAttr(const std::string& path, const std::string& name, const std::string& value, int n,
                         XmlElement* from) {
    if (m_root == nullptr) return kXmlNoDocument;
    XmlNodePos pos = (from != nullptr ? from : m_root)->FindPath(path);
    for (int i = 0; i < n && pos.IsValid(); ++i) pos.Next();  // n < 0: the first match
    if (!pos.IsValid()) return kXmlNoMatch;
    XmlElement* e = AsElement(pos.GetNode());
    if (e == nullptr) return kXmlNotElement;
    return SetAttr(e, name, value);
}

int XmlDocument::SetAttr(XmlElement* element, const std::string& name, const std::string& value) {
    if (m_root == nullptr || element == nullptr) return kXmlNoDocument;
    // Only the first attribute of that name is changed; a later duplicate keeps its value.
    if (XmlAttr* a = element->FindAttr(name)) {
        a->value = value;
    } else {
        element->AddAttr(name, value);
    }
    return kXmlOk;
}

// ---- date and time text

namespace {

// atoi on a piece of text: leading whitespace, an optional sign, the digits
// up to the first other byte; 0 without digits. Saturates instead of
// overflowing.
int32_t ToInt(std::string_view s) {
    size_t i = 0;
    while (i < s.size() && (s[i] == ' ' || (s[i] >= '\t' && s[i] <= '\r'))) ++i;
    bool negative = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
    int64_t v = 0;
    for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i) {
        v = v * 10 + (s[i] - '0');
        // The value is capped one past INT32_MAX so that more digits cannot overflow and a negated
        // value still reaches INT32_MIN. For example, "-2147483648" caps at 2147483648 and is then
        // negated to -2147483648.
        if (v > INT32_MAX) v = static_cast<int64_t>(INT32_MAX) + 1;
    }
    if (negative) v = -v;
    // Only a positive capped value is pulled back, so "99999999999" ends as INT32_MAX.
    if (v > INT32_MAX) v = INT32_MAX;
    return static_cast<int32_t>(v);
}

}  // namespace

bool XmlDocument::ParseDateTimeText(const std::string& text, int32_t fields[6]) {
    if (text.empty() || fields == nullptr) return false;
    const std::string_view t(text);
    static constexpr char kSeparators[5] = {'-', '-', ' ', ':', ':'};
    size_t start = 0;
    // Each field runs from just past the previous separator to the next one. For example, "1-2-3
    // 4:5:6" fills 1, 2, 3, 4, 5, 6.
    for (int i = 0; i < 5; ++i) {
        const size_t at = t.find(kSeparators[i], start);
        if (at == std::string_view::npos) return false;
        // An empty field between two separators converts to 0, and "3x" converts to 3 because
        // ToInt stops at the first non-digit.
        fields[i] = ToInt(t.substr(start, at - start));
        start = at + 1;
    }
    // An empty seconds field fails. Any text after the seconds digits is ignored by ToInt.
    if (start >= t.size()) return false;
    fields[5] = ToInt(t.substr(start));
    return true;
}

}  // namespace zq
