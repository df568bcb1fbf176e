// Tree editing and counting of XmlDocument.
#include <algorithm>
#include <new>

#include "xml/CopyElementContent.h"
#include "xml/XmlDocument.h"
#include "xml/XmlResult.h"

namespace zq {
namespace {

// A new element for `parent`, made by the parent's store.
XmlElementPtr NewElement(const XmlElement& parent, const std::string& name, const XmlAttrList& attrs) {
    // The parent's store makes the element. assign copies the pairs in list order, duplicates
    // included.
    XmlElementPtr element = parent.Store().Make<XmlElement>(name, XML_NODE_ELEMENT);
    element->Attributes().assign(attrs.begin(), attrs.end());
    return element;
}

// Index of the parent's same-named child number n (n >= 0), or of the last
// one (n < 0); -1 when there is no such child. `tooFew` tells a walk that ran
// out before child number n.
int32_t SameNamedChild(const XmlElement& parent, const std::string& name, int n, bool& tooFew) {
    int32_t found = -1;
    int seen = 0;
    // Walks the same-named children by index through FindChildIndex. Example: for children a, b,
    // a, a and name a, the indices are 0, 2, 3. Then n = 1 returns 2, n = 5 returns -1 with tooFew
    // set, and n < 0 returns 3.
    for (int32_t i = parent.FindChildIndex(0, name); i >= 0; i = parent.FindChildIndex(i + 1, name)) {
        found = i;
        if (n >= 0 && seen++ == n) {
            tooFew = false;
            return found;
        }
    }
    // For n < 0, tooFew is false, and -1 then means there is no child of that name at all.
    tooFew = n >= 0;
    return n >= 0 ? -1 : found;
}

int CountMatches(XmlElement& from, const std::string& path) {
    int count = 0;
    // Counts every match of the path, including matches that are no elements.
    for (XmlNodePos pos = from.FindPath(path); pos.IsValid(); pos.Next()) ++count;
    return count;
}

}  // namespace

// Places a new element: first (before the first same-named child, or at the
// head), or after same-named child number n (n < 0: after the last one, or at
// the end).
int XmlDocument::PlaceNewElement(XmlElementPtr element, XmlElement* parent, int n, bool first) {
    XmlNodeList& children = parent->MutableChildren();
    if (first) {
        // The new element takes the index of the first same-named child, pushing that child and
        // all after it back one place; without such a child it becomes the first child. Example:
        // children b, a with name a put it at index 1.
        const int32_t at = parent->FindChildIndex(0, element->GetName());
        children.insert(children.begin() + (at < 0 ? 0 : at), std::move(element));
        return kXmlOk;
    }
    bool tooFew = false;
    const int32_t at = SameNamedChild(*parent, element->GetName(), n, tooFew);
    // Only possible for n >= 0. Both callers check this before building, so here it would only
    // discard the built element.
    if (tooFew) return kXmlFewerMatches;
    // -1 without tooFew means n < 0 and no same-named child, so the element goes at the end.
    if (at < 0) {
        children.push_back(std::move(element));
    } else {
        // The element goes just after the chosen child. Example: n = 0 with same-named children at
        // 0 and 2 inserts at index 1.
        children.insert(children.begin() + at + 1, std::move(element));
    }
    return kXmlOk;
}

int XmlDocument::AddAttrs(XmlElement* element, const XmlAttrList& attrs) {
    if (m_root == nullptr || element == nullptr) return kXmlNoDocument;
    // Pairs are appended after the existing attributes. A name already present is not merged, so
    // FindAttr keeps finding the older pair.
    element->Attributes().insert(element->Attributes().end(), attrs.begin(), attrs.end());
    return kXmlOk;
}

int XmlDocument::AddElement(const XmlAttrList& attrs, const std::string& name, XmlElement* parent) {
    if (m_root == nullptr || parent == nullptr) return kXmlNoDocument;
    return PlaceNewElement(NewElement(*parent, name, attrs), parent, 0, true);
}

int XmlDocument::AddElement(const XmlAttrList& attrs, const std::string& path, const std::string& name, int n) {
    if (m_root == nullptr) return kXmlNoDocument;
    // Both a missing match and a match that is no element give 1.
    XmlElement* parent = MatchOrLast(path, n, nullptr);
    if (parent == nullptr) return kXmlFewerMatches;
    return AddElement(attrs, name, parent);
}

int XmlDocument::AppendElement(const XmlAttrList& attrs, const std::string& name, XmlElement* parent, int n) {
    if (m_root == nullptr || parent == nullptr) return kXmlNoDocument;
    bool tooFew = false;
    // This call only rejects a too-large n. PlaceNewElement walks the children again to find the
    // spot.
    SameNamedChild(*parent, name, n, tooFew);
    if (tooFew) return kXmlFewerMatches;  // checked before anything is built
    return PlaceNewElement(NewElement(*parent, name, attrs), parent, n, false);
}

int XmlDocument::AppendElement(const XmlAttrList& attrs, const std::string& path, const std::string& name, int m,
                               int n) {
    if (m_root == nullptr) return kXmlNoDocument;
    XmlElement* parent = MatchOrLast(path, m, nullptr);
    if (parent == nullptr) return kXmlFewerMatches;
    return AppendElement(attrs, name, parent, n);
}

int XmlDocument::InsertCopy(const XmlElement* source, const std::string& name, XmlElement* parent, int n) {
    return PlaceCopy(source, name, parent, n, false);
}

int XmlDocument::InsertCopyFirst(const XmlElement* source, const std::string& name, XmlElement* parent) {
    return PlaceCopy(source, name, parent, 0, true);
}

int XmlDocument::PlaceCopy(const XmlElement* source, const std::string& name, XmlElement* parent, int n,
                           bool first) {
    // A null source is reported as 8, like a null parent.
    if (m_root == nullptr || parent == nullptr || source == nullptr) return kXmlNoDocument;
    if (!first) {
        bool tooFew = false;
        SameNamedChild(*parent, name, n, tooFew);
        if (tooFew) return kXmlFewerMatches;  // checked before anything is built
    }
    XmlElementPtr copy;
    try {
        // An allocation failure while making the copy is reported as 11 rather than thrown.
        copy = parent->Store().Make<XmlElement>(name, XML_NODE_ELEMENT);
    } catch (const std::bad_alloc&) {
        return kXmlNoMemory;
    }
    // The copy is complete before it enters the tree, so a source that holds
    // the parent is copied as it was.
    if (int r = CopyElementContent(copy.get(), source)) return r;
    // Reached only when the copy succeeded. With first true, n is ignored and the copy goes before
    // the first same-named child.
    return PlaceNewElement(std::move(copy), parent, n, first);
}

int XmlDocument::RemoveElement(const std::string& name, XmlElement* parent, int n) {
    if (m_root == nullptr || parent == nullptr) return kXmlNoDocument;
    // A negative n never removes anything, unlike the insertion forms where it means the last
    // child.
    if (n < 0) return kXmlNoMatch;
    bool tooFew = false;
    const int32_t at = SameNamedChild(*parent, name, n, tooFew);
    if (tooFew) return kXmlNoMatch;
    // Erasing destroys the child with its whole subtree and moves each later child down one index.
    parent->MutableChildren().erase(parent->MutableChildren().begin() + at);
    return kXmlOk;
}

int XmlDocument::RemoveElement(const std::string& name, const std::string& path, int n, int m) {
    if (m_root == nullptr) return kXmlNoDocument;
    XmlElement* parent = MatchOrLast(path, m, nullptr);
    // m picks the parent among the path's matches (negative: the last), and n picks the same-named
    // child beneath it.
    if (parent == nullptr) return kXmlFewerMatches;
    return RemoveElement(name, parent, n);
}

int XmlDocument::RemoveElementByAttr(const std::string& path, const std::string& name, const std::string& value,
                                     XmlElement* start) {
    // Unlike FindNodeByAttr, a start element is required; the root is not taken as the default.
    if (m_root == nullptr || start == nullptr) return kXmlNoDocument;
    for (XmlNodePos pos = start->FindPath(path); pos.IsValid(); pos.Next()) {
        XmlElement* e = AsElement(pos.GetNode());
        // A match that is no element stops the search with 12.
        if (e == nullptr) return kXmlNotElement;
        const XmlAttr* a = e->FindAttr(name);
        if (a == nullptr) return kXmlNoAttribute;  // ends the search, as FindNodeByAttr does
        if (a->value == value) {
            // The node is removed through the position's parent and index. Returning at once keeps
            // the now stale position from being stepped.
            pos.parent->MutableChildren().erase(pos.parent->MutableChildren().begin() + pos.index);
            return kXmlOk;
        }
    }
    // Gives 2 when there were no matches, or when every match had the attribute with a different
    // value.
    return kXmlNoMatch;
}

int XmlDocument::RemoveChildrenNamed(const std::string& name, XmlElement* element) {
    if (m_root == nullptr || element == nullptr) return kXmlNoDocument;
    // Any kind: a text, comment or CDATA child whose content equals the name
    // goes too. Compared with a copy: `name` may be one of these children's
    // own, which is freed while the list is thinned out.
    const std::string wanted = name;
    std::erase_if(element->MutableChildren(), [&](const XmlNodePtr& c) { return c->GetName() == wanted; });
    return kXmlOk;
}

int XmlDocument::RemoveChildrenNamed(const std::string& name, const std::string& path, int n) {
    if (m_root == nullptr) return kXmlNoDocument;
    XmlElement* element = MatchOrLast(path, n, nullptr);
    if (element == nullptr) return kXmlFewerMatches;
    return RemoveChildrenNamed(name, element);
}

int XmlDocument::RemoveAllChildren(XmlElement* element) {
    if (m_root == nullptr || element == nullptr) return kXmlNoDocument;
    // Removes children of every kind, not only elements.
    element->MutableChildren().clear();
    return kXmlOk;
}

int XmlDocument::RemoveAllChildren(const std::string& path, int n) {
    if (m_root == nullptr) return kXmlNoDocument;
    XmlElement* element = MatchOrLast(path, n, nullptr);
    if (element == nullptr) return kXmlFewerMatches;
    return RemoveAllChildren(element);
}

int XmlDocument::CountElements(const std::string& path, XmlElement* parent) {
    if (m_root == nullptr || parent == nullptr) return -1;
    return CountMatches(*parent, path);
}

int XmlDocument::CountChildElements(const std::string& path, const std::string& parentPath, int n) {
    if (m_root == nullptr) return -1;
    // n picks the parent among the matches of parentPath, and a negative n takes the last. The
    // count then covers matches of `path` below that parent.
    XmlElement* parent = MatchOrLast(parentPath, n, nullptr);
    if (parent == nullptr) return -1;
    return CountMatches(*parent, path);
}

int XmlDocument::CountChildren(XmlElement* element, XmlNodeType kind) {
    if (m_root == nullptr || element == nullptr) return -1;
    // Kind 0 gives the total child count. Any other kind counts only children whose type equals it
    // exactly.
    if (kind == 0) return element->GetChildCount();
    return static_cast<int>(std::count_if(element->Children().begin(), element->Children().end(),
                                          [&](const XmlNodePtr& c) { return c->GetType() == kind; }));
}

int XmlDocument::CountChildren(const std::string& path, int n, XmlNodeType kind) {
    if (m_root == nullptr) return -1;
    XmlElement* element = MatchOrLast(path, n, nullptr);
    // Also -1 when the match is no element.
    if (element == nullptr) return -1;
    return CountChildren(element, kind);
}

}  // namespace zq
