#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "xml/XmlAttrList.h"
#include "xml/XmlElement.h"
#include "xml/XmlNode.h"
#include "xml/XmlNodePos.h"
#include "xml/XmlNodeStore.h"

namespace zq {

// An XML document: owns its top-level nodes (declaration, comments, the
// document element), reads them from a file or memory, writes them to its
// file or a string, and reads and sets attribute values by path.
//
// Paths are '/'-separated element names relative to a start element (the
// root when `from` is null), never naming the start element itself. Index n
// picks match n of a path: the first element the path reaches, then n steps
// over its same-named siblings. What a negative n means is given with each
// operation. Results: 0 success, 1 fewer matches than the index, 2 no match,
// 3 no such attribute, 8 no document or a null element, 11 out of memory,
// 12 the matched node is no element; loads also pass on the parser's codes.
class XmlDocument {
public:
    XmlDocument();
    explicit XmlDocument(std::string filePath);
    virtual ~XmlDocument();

    XmlDocument(const XmlDocument&) = delete;
    XmlDocument& operator=(const XmlDocument&) = delete;

    // ---- lifecycle, reading and writing
    void SetFilePath(std::string path) { m_filePath = std::move(path); }
    const std::string& GetFilePath() const { return m_filePath; }
    XmlElement* GetRoot() const { return m_root; }
    const XmlNodeList& Nodes() const { return m_nodes; }

    // A declaration "xml" with version and encoding, then the root element.
    // 1 when built, 0 when the document already had a root (nothing changes).
    int Create(const std::string& root, const std::string& encoding, const std::string& version);
    // Destroys every node; the file path stays.
    void Clear();
    // Reads `path`, or the stored file path when `path` is empty (8 when that
    // is empty too). A non-empty path is stored first, whatever follows.
    int Load(const std::string& path);
    int LoadFromMemory(const char* buffer, size_t length);
    int LoadFromMemory(std::string_view text) { return LoadFromMemory(text.data(), text.size()); }
    // Whether the last load ran out of memory, whatever result it gave (a
    // document left without a root reports 8 even then).
    bool LoadRanOutOfMemory() const { return m_loadOutOfMemory; }
    // Writes the document, laid out, to the stored file path. 8 when there is
    // no root or the file cannot be opened.
    int Save();
    // The document, laid out, as text. 8 (and `out` untouched) without a root.
    int SaveToString(std::string& out);

    // ---- lookup
    // Match n of the path; n < 0 gives the last match.
    XmlElement* FindNode(const std::string& path, int n, XmlElement* from = nullptr);
    // As above; for n >= 0 the position of the match is stored in `pos`.
    XmlElement* FindNode(const std::string& path, XmlNodePos* pos, int n, XmlElement* from = nullptr);
    // The next element named as the position after it; the position moves
    // there. Null, and the position unchanged, when there is none.
    static XmlElement* FindNextNode(XmlNodePos* pos);
    // The first match whose attribute `name` has exactly `value`. A match
    // without the attribute ends the search.
    XmlElement* FindNodeByAttr(const std::string& path, const std::string& name, const std::string& value,
                               XmlElement* from = nullptr);

    // ---- attributes
    // Loads the stored file first when the document is empty. n < 0 gives 2.
    int GetAttr(const std::string& path, const std::string& name, std::string& out, int n = 0,
                XmlElement* from = nullptr);
    int GetAttr(XmlElement* element, const std::string& name, std::string& out);
    // Sets the first attribute of that name, or appends one. n < 0 means the first match.
    int SetAttr(const std::string& path, const std::string& name, const std::string& value, int n = 0,
                XmlElement* from = nullptr);
    int SetAttr(XmlElement* element, const std::string& name, const std::string& value);
    // As GetAttr and SetAttr, with the value kept enciphered in the document.
    int GetEncryptedAttr(const std::string& path, const std::string& name, std::string& out, int n = 0,
                         XmlElement* from = nullptr);
    int GetEncryptedAttr(XmlElement* element, const std::string& name, std::string& out);
    int SetEncryptedAttr(const std::string& path, const std::string& name, const std::string& value, int n = 0,
                         XmlElement* from = nullptr);
    int SetEncryptedAttr(XmlElement* element, const std::string& name, const std::string& value);

    // Reads "year-month-day hour:minute:second" into six fields; true when all
    // six were found. Fields converted before a missing separator stay written.
    static bool ParseDateTimeText(const std::string& text, int32_t fields[6]);

    // ---- tree editing (names are single element names without '/')
    // Appends every pair to the element's attributes.
    int AddAttrs(XmlElement* element, const XmlAttrList& attrs);
    // New element before the parent's first child of that name, or as its first child.
    int AddElement(const XmlAttrList& attrs, const std::string& name, XmlElement* parent);
    // The parent is match n of the path (n < 0: the last); 1 when there is none.
    int AddElement(const XmlAttrList& attrs, const std::string& path, const std::string& name, int n);
    // New element after the parent's same-named child number n (n < 0: after
    // the last, or at the end); 1 when n >= 0 and there are fewer such children.
    int AppendElement(const XmlAttrList& attrs, const std::string& name, XmlElement* parent, int n = -1);
    int AppendElement(const XmlAttrList& attrs, const std::string& path, const std::string& name, int m,
                      int n = -1);
    // A copy of `source` named `name`, placed as AppendElement or AddElement places a new element.
    int InsertCopy(const XmlElement* source, const std::string& name, XmlElement* parent, int n);
    int InsertCopyFirst(const XmlElement* source, const std::string& name, XmlElement* parent);

    // Destroys the parent's same-named child number n; 2 when there is none or n < 0.
    int RemoveElement(const std::string& name, XmlElement* parent, int n);
    int RemoveElement(const std::string& name, const std::string& path, int n, int m);
    // Destroys the first match of the path from `start` (required) whose
    // attribute has that value. 3 when a match lacks the attribute.
    int RemoveElementByAttr(const std::string& path, const std::string& name, const std::string& value,
                            XmlElement* start);
    // Destroys every child, of any kind, whose name (or content) equals `name`.
    int RemoveChildrenNamed(const std::string& name, XmlElement* element);
    int RemoveChildrenNamed(const std::string& name, const std::string& path, int n);
    int RemoveAllChildren(XmlElement* element);
    int RemoveAllChildren(const std::string& path, int n);

    // ---- counting: a count, or -1 without a root, a required element or match n
    int CountElements(const std::string& path, XmlElement* parent);
    int CountChildElements(const std::string& path, const std::string& parentPath, int n);
    // Kind 0 counts children of every kind.
    int CountChildren(XmlElement* element, XmlNodeType kind);
    int CountChildren(const std::string& path, int n, XmlNodeType kind);

private:
    friend class XmlParser;

    // Match n of the path from `from` (or the root); n < 0 gives the last match.
    XmlElement* MatchOrLast(const std::string& path, int n, XmlElement* from);
    int PlaceNewElement(XmlElementPtr element, XmlElement* parent, int n, bool first);
    // InsertCopy (first false) and InsertCopyFirst (first true).
    int PlaceCopy(const XmlElement* source, const std::string& name, XmlElement* parent, int n, bool first);

    // Every node of the document lives in m_store (null while there is
    // none); Clear and the destructor destroy the nodes before the store.
    std::unique_ptr<XmlNodeStore> m_store;
    XmlNodeList m_nodes;
    XmlElement* m_root = nullptr;  // also in m_nodes
    std::string m_filePath;
    bool m_loadOutOfMemory = false;
};

}  // namespace zq
