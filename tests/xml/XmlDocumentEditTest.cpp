/*
 * Tests XmlDocument's editing and counting methods on small loaded trees, checking each result
 * code and a compact dump of the tree after each edit. The fixture loads text into one document
 * and dumps it from its root. In dumps, an element written with an end tag shows as e6 and one
 * written as <x/> shows as e5, as the Counting test confirms. Elements the editing methods create
 * or copy always show as e6, and an element keeps its kind after its children change. Any edit
 * with no root or no parent gives kXmlNoDocument, and counts then give -1.
 */
#include <gtest/gtest.h>

#include <string>

#include "xml/XmlDocument.h"
#include "xml/XmlResult.h"
#include "xml/XmlTestUtil.h"

namespace zq {
namespace {

using test::Dump;
using test::LoadText;

// A one-attribute list for the calls that take an XmlAttrList.
XmlAttrList Attrs(const std::string& name, const std::string& value) {
    XmlAttrList list;
    list.Add(name, value);
    return list;
}

class XmlEdit : public ::testing::Test {
protected:
    // LoadText returns 0 on success. A failed ASSERT in this void helper only ends the helper, so
    // the test body still runs.
    void Load(const std::string& text) { ASSERT_EQ(LoadText(doc, text), 0); }
    XmlElement* Root() { return doc.GetRoot(); }
    std::string RootDump() { return Dump(*doc.GetRoot()); }
    XmlDocument doc;
};

// With no child of that name, the new one goes first of all (B before A). Otherwise it goes just
// before the first child of that name (A{n=2} before A{n=1}, after B).
TEST_F(XmlEdit, AddElementPutsEachNewOneFirstAmongItsName) {
    Load("<r></r>");
    EXPECT_EQ(doc.AddElement(Attrs("n", "1"), "A", Root()), 0);
    EXPECT_EQ(RootDump(), "e6:r[e6:A{n=1}]");
    EXPECT_EQ(doc.AddElement(XmlAttrList(), "B", Root()), 0);
    EXPECT_EQ(RootDump(), "e6:r[e6:B e6:A{n=1}]");
    EXPECT_EQ(doc.AddElement(Attrs("n", "2"), "A", Root()), 0);
    EXPECT_EQ(RootDump(), "e6:r[e6:B e6:A{n=2} e6:A{n=1}]");
    // A null parent gets the same code as a document without a root.
    EXPECT_EQ(doc.AddElement(XmlAttrList(), "nullparent", nullptr), kXmlNoDocument);
}

TEST_F(XmlEdit, AppendElementPutsEachNewOneLastAmongItsName) {
    Load("<r></r>");
    EXPECT_EQ(doc.AppendElement(Attrs("n", "1"), "A", Root()), 0);
    EXPECT_EQ(doc.AppendElement(XmlAttrList(), "B", Root()), 0);
    EXPECT_EQ(doc.AppendElement(Attrs("n", "2"), "A", Root()), 0);
    EXPECT_EQ(RootDump(), "e6:r[e6:A{n=1} e6:A{n=2} e6:B]");
    // After child number n of that name; too few such children: 1, nothing added.
    EXPECT_EQ(doc.AppendElement(Attrs("n", "3"), "A", Root(), 0), 0);
    EXPECT_EQ(RootDump(), "e6:r[e6:A{n=1} e6:A{n=3} e6:A{n=2} e6:B]");
    // With no C at all, or with only three As where index 3 is asked for, the call fails and
    // nothing is added.
    EXPECT_EQ(doc.AppendElement(XmlAttrList(), "C", Root(), 0), kXmlFewerMatches);
    EXPECT_EQ(doc.AppendElement(XmlAttrList(), "A", Root(), 3), kXmlFewerMatches);
    EXPECT_EQ(RootDump(), "e6:r[e6:A{n=1} e6:A{n=3} e6:A{n=2} e6:B]");
    EXPECT_EQ(doc.AppendElement(XmlAttrList(), "C", nullptr, -1), kXmlNoDocument);
}

// The path forms take the parent's name and the index of its match. Here "x" goes under the first
// p, "y" under the last, and the second "z" goes after the first z.
TEST_F(XmlEdit, PathFormsPickTheParentByMatch) {
    Load("<r><p n=\"0\"/><p n=\"1\"></p></r>");
    EXPECT_EQ(doc.AddElement(XmlAttrList(), "p", "x", 0), 0);
    EXPECT_EQ(doc.AddElement(XmlAttrList(), "p", "y", -1), 0);  // the last match
    EXPECT_EQ(doc.AppendElement(XmlAttrList(), "p", "z", 1), 0);
    EXPECT_EQ(doc.AppendElement(XmlAttrList(), "p", "z", 1, 0), 0);
    // There are only two p elements, so match 2 does not exist.
    EXPECT_EQ(doc.AddElement(XmlAttrList(), "p", "x", 2), kXmlFewerMatches);
    EXPECT_EQ(doc.AppendElement(XmlAttrList(), "q", "x", 0), kXmlFewerMatches);
    EXPECT_EQ(doc.AppendElement(XmlAttrList(), "p", "w", 1, 5), kXmlFewerMatches);
    // The first p was written as <p/> and stays e5 even with a child.
    EXPECT_EQ(RootDump(), "e6:r[e5:p{n=0}[e6:x] e6:p{n=1}[e6:y e6:z e6:z]]");
}

// A copy keeps the source's attributes and children under a new name; copied nodes show as e6 even
// where the source's were e5.
TEST_F(XmlEdit, InsertCopyUnderAnotherName) {
    Load("<r><X k=\"v\"><c/></X><Y/><e/></r>");
    XmlElement* x = doc.FindNode("X", 0);
    // -1 places the copy after the last existing Y.
    EXPECT_EQ(doc.InsertCopy(x, "Y", Root(), -1), 0);  // after the last Y
    EXPECT_EQ(RootDump(), "e6:r[e6:X{k=v}[e5:c] e5:Y e6:Y{k=v}[e6:c] e5:e]");
    EXPECT_EQ(doc.InsertCopyFirst(x, "Y", Root()), 0);  // before the first Y
    EXPECT_EQ(RootDump(), "e6:r[e6:X{k=v}[e5:c] e6:Y{k=v}[e6:c] e5:Y e6:Y{k=v}[e6:c] e5:e]");
    // Index 0 needs at least one Z to place the copy after.
    EXPECT_EQ(doc.InsertCopy(x, "Z", Root(), 0), kXmlFewerMatches);
    EXPECT_EQ(doc.InsertCopy(nullptr, "Z", Root(), -1), kXmlNoDocument);
    EXPECT_EQ(doc.InsertCopy(x, "Z", nullptr, -1), kXmlNoDocument);
    EXPECT_EQ(doc.InsertCopyFirst(nullptr, "Z", Root()), kXmlNoDocument);
    // A copy of an ancestor of the parent is the ancestor as it was.
    EXPECT_EQ(doc.InsertCopyFirst(Root(), "R", x), 0);
    EXPECT_EQ(Dump(*x), "e6:X{k=v}[e6:R[e6:X{k=v}[e6:c] e6:Y{k=v}[e6:c] e6:Y e6:Y{k=v}[e6:c] e6:e] e5:c]");
}

TEST_F(XmlEdit, RemoveElementByNameAndIndex) {
    Load("<r><a n=\"0\"/>a<a n=\"1\"/><b/></r>");
    // The text 'a' is not an a element, so there are two and index 2 is past them. -1 is not
    // accepted here as "last". Both fail with kXmlNoMatch, not kXmlFewerMatches.
    EXPECT_EQ(doc.RemoveElement("a", Root(), 2), kXmlNoMatch);
    EXPECT_EQ(doc.RemoveElement("a", Root(), -1), kXmlNoMatch);
    EXPECT_EQ(doc.RemoveElement("a", nullptr, 0), kXmlNoDocument);
    EXPECT_EQ(RootDump(), "e6:r[e5:a{n=0} text:'a' e5:a{n=1} e5:b]");
    // Index 1 is the second a element; the text node between them is skipped.
    EXPECT_EQ(doc.RemoveElement("a", Root(), 1), 0);
    EXPECT_EQ(RootDump(), "e6:r[e5:a{n=0} text:'a' e5:b]");
    EXPECT_EQ(doc.RemoveElement("a", "", 0, 0), kXmlFewerMatches);  // "" matches no element
}

TEST_F(XmlEdit, RemoveElementUnderAPathMatch) {
    Load("<r><p><a/></p><p><a/><a n=\"1\"/></p></r>");
    // The a with n=1 in the second p is the one removed, leaving each p with one a.
    EXPECT_EQ(doc.RemoveElement("a", "p", 1, -1), 0);
    EXPECT_EQ(doc.RemoveElement("a", "p", 0, 5), kXmlFewerMatches);
    EXPECT_EQ(RootDump(), "e6:r[e6:p[e5:a] e6:p[e5:a]]");
}

TEST_F(XmlEdit, RemoveElementByAttrEndsAtAMatchWithoutTheAttribute) {
    Load("<r><i k=\"1\"/><i/><i k=\"2\"/></r>");
    // The second i has no k, so the search ends there with kXmlNoAttribute before reaching k=2;
    // nothing is removed.
    EXPECT_EQ(doc.RemoveElementByAttr("i", "k", "2", Root()), kXmlNoAttribute);
    EXPECT_EQ(doc.RemoveElementByAttr("i", "k", "9", nullptr), kXmlNoDocument);
    EXPECT_EQ(doc.RemoveElementByAttr("j", "k", "1", Root()), kXmlNoMatch);
    EXPECT_EQ(RootDump(), "e6:r[e5:i{k=1} e5:i e5:i{k=2}]");
    EXPECT_EQ(doc.RemoveElementByAttr("i", "k", "1", Root()), 0);
    EXPECT_EQ(RootDump(), "e6:r[e5:i e5:i{k=2}]");

    Load("<r><s><i k=\"1\"/><i k=\"2\"/></s></r>");
    // Each i has k, but neither has 3, so this search runs to the end and gives kXmlNoMatch.
    EXPECT_EQ(doc.RemoveElementByAttr("i", "k", "3", doc.FindNode("s", 0)), kXmlNoMatch);
    // The name may be a path below the parent: s/i under the root.
    EXPECT_EQ(doc.RemoveElementByAttr("s/i", "k", "2", Root()), 0);
    EXPECT_EQ(RootDump(), "e6:r[e6:s[e5:i{k=1}]]");
}

TEST_F(XmlEdit, RemoveChildrenNamedTakesTextOfThatContentToo) {
    Load("<r><p><n/>n<m/><n>x</n><!--n--></p></r>");
    // Removes the element n, the empty n, the text "n" and the comment "n", and with the element n
    // its text "x"; only m is left.
    EXPECT_EQ(doc.RemoveChildrenNamed("n", "p", 0), 0);
    EXPECT_EQ(RootDump(), "e6:r[e6:p[e5:m]]");
    EXPECT_EQ(doc.RemoveChildrenNamed("n", "q", 0), kXmlFewerMatches);
    EXPECT_EQ(doc.RemoveChildrenNamed("n", nullptr), kXmlNoDocument);
}

// The name given may be one of the removed children's own, which is freed
// while the list is thinned out; the children after it must still be
// compared with it. Made by the document (heap nodes) and long enough to
// live outside the string, so AddressSanitizer sees a read of freed memory.
TEST_F(XmlEdit, RemoveChildrenNamedByTheNameOfOneOfThem) {
    Load("<r></r>");
    const std::string name = "a-name-longer-than-a-short-string";
    for (const std::string& n : {name, std::string("other"), name, std::string("last"), name}) {
        ASSERT_EQ(doc.AppendElement(XmlAttrList(), n, Root()), 0);
    }
    // Bound by reference, so the argument is the string inside the first child, which the call
    // frees.
    const std::string& own = Root()->GetChild(0)->GetName();
    EXPECT_EQ(doc.RemoveChildrenNamed(own, Root()), 0);
    // All three children with that name go, including the two after the one whose name was freed.
    EXPECT_EQ(RootDump(), "e6:r[e6:other e6:last]");
}

TEST_F(XmlEdit, RemoveAllChildrenKeepsTheKind) {
    Load("<r><p>t<a/><!--c--></p><q/></r>");
    // -1 picks the last p, here the only one; it loses its text, element and comment but stays e6.
    EXPECT_EQ(doc.RemoveAllChildren("p", -1), 0);
    EXPECT_EQ(RootDump(), "e6:r[e6:p e5:q]");
    EXPECT_EQ(doc.RemoveAllChildren("z", 0), kXmlFewerMatches);
    EXPECT_EQ(doc.RemoveAllChildren(nullptr), kXmlNoDocument);
    // The root's children go; the root itself stays.
    EXPECT_EQ(doc.RemoveAllChildren(Root()), 0);
    EXPECT_EQ(RootDump(), "e6:r");
}

TEST_F(XmlEdit, Counting) {
    Load("<r><p>t<a/><!--c--><b></b><a/></p><p/></r>");
    XmlElement* p = doc.FindNode("p", 0);
    // Kind 0 counts all five children: text, a, comment, b, a.
    EXPECT_EQ(doc.CountChildren(p, 0), 5);
    // Only b was written with an end tag; both a are <a/>, so they count as EMPTY_ELEMENT.
    EXPECT_EQ(doc.CountChildren(p, XML_NODE_ELEMENT), 1);
    EXPECT_EQ(doc.CountChildren(p, XML_NODE_EMPTY_ELEMENT), 2);
    EXPECT_EQ(doc.CountChildren(p, XML_NODE_TEXT), 1);
    // -1 rather than 0, so failure can be told apart from no children.
    EXPECT_EQ(doc.CountChildren(nullptr, 0), -1);
    // -1 picks the last p, <p/>, which has no children.
    EXPECT_EQ(doc.CountChildren("p", -1, 0), 0);
    EXPECT_EQ(doc.CountChildren("p", 2, 0), -1);

    // Counts every a under every p matching the path; both a are in the first p.
    EXPECT_EQ(doc.CountElements("p/a", Root()), 2);
    EXPECT_EQ(doc.CountElements("p", Root()), 2);
    EXPECT_EQ(doc.CountElements("nothing", Root()), 0);
    EXPECT_EQ(doc.CountElements("p", nullptr), -1);
    // Child elements named a of match 0 of p; the second p has none and a third p does not exist.
    EXPECT_EQ(doc.CountChildElements("a", "p", 0), 2);
    EXPECT_EQ(doc.CountChildElements("a", "p", 1), 0);
    EXPECT_EQ(doc.CountChildElements("a", "p", 2), -1);
}

// A default-constructed document has no root, so every edit fails and every count gives -1, even
// when given an element made outside it.
TEST(XmlEditEmpty, EveryEditNeedsARoot) {
    XmlDocument doc;
    XmlNodeStore store;
    // The element lives in a store of its own, owned by `owned`, not by doc.
    XmlElementPtr owned = store.Make<XmlElement>("e");
    XmlElement& e = *owned;
    const XmlAttrList list = Attrs("k", "v");
    EXPECT_EQ(doc.AddAttrs(&e, list), kXmlNoDocument);
    EXPECT_EQ(doc.AddElement(list, "n", &e), kXmlNoDocument);
    EXPECT_EQ(doc.AddElement(list, "p", "n", 0), kXmlNoDocument);
    EXPECT_EQ(doc.AppendElement(list, "n", &e), kXmlNoDocument);
    EXPECT_EQ(doc.AppendElement(list, "p", "n", 0), kXmlNoDocument);
    EXPECT_EQ(doc.InsertCopy(&e, "n", &e, -1), kXmlNoDocument);
    EXPECT_EQ(doc.InsertCopyFirst(&e, "n", &e), kXmlNoDocument);
    EXPECT_EQ(doc.RemoveElement("n", &e, 0), kXmlNoDocument);
    EXPECT_EQ(doc.RemoveElement("n", "p", 0, 0), kXmlNoDocument);
    EXPECT_EQ(doc.RemoveElementByAttr("p", "k", "v", &e), kXmlNoDocument);
    EXPECT_EQ(doc.RemoveChildrenNamed("n", &e), kXmlNoDocument);
    EXPECT_EQ(doc.RemoveChildrenNamed("n", "p", 0), kXmlNoDocument);
    EXPECT_EQ(doc.RemoveAllChildren(&e), kXmlNoDocument);
    EXPECT_EQ(doc.RemoveAllChildren("p", 0), kXmlNoDocument);
    EXPECT_EQ(doc.CountElements("p", &e), -1);
    EXPECT_EQ(doc.CountChildElements("a", "p", 0), -1);
    EXPECT_EQ(doc.CountChildren(&e, 0), -1);
    EXPECT_EQ(doc.CountChildren("p", 0, 0), -1);
    // None of the calls changed the element.
    EXPECT_EQ(Dump(e), "e6:e");
}

}  // namespace
}  // namespace zq
