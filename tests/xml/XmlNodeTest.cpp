/*
 * Checks the tree pieces under XmlDocument: FindPath and the XmlNodePos it returns, bounds on
 * child access, deep copying with CopyElementContent, which kinds an XmlElement keeps, and how
 * XmlNodeStore holds each node to the tree of the store that made it. Trees come from LoadText or
 * are built by hand in a local store, and Dump shows the result, with e5 for an element from an
 * empty-element tag and e6 for one with start and end tags.
 */
#include <gtest/gtest.h>

#include "xml/CopyElementContent.h"
#include "xml/XmlDocument.h"
#include "xml/XmlResult.h"
#include "xml/XmlNodeStore.h"
#include "xml/XmlTestUtil.h"
#include "xml/XmlText.h"

namespace zq {
namespace {

using test::Dump;
using test::LoadText;

TEST(XmlNodePath, WalksSameNamedSiblingsAndSkipsTextOfThatName) {
    XmlDocument doc;
    ASSERT_EQ(LoadText(doc, "<r><item/>item<x/><item/><item>z</item></r>"), 0);
    // FindPath gives the parent and child index of the first element named item; Next then steps
    // from 0 to 3, passing the text at 1, which also reads item, and the x at 2.
    XmlNodePos pos = doc.GetRoot()->FindPath("item");
    EXPECT_EQ(pos.parent, doc.GetRoot());
    EXPECT_EQ(pos.index, 0);
    EXPECT_EQ(pos.name, "item");
    pos.Next();
    EXPECT_EQ(pos.index, 3);
    pos.Next();
    EXPECT_EQ(pos.index, 4);
    EXPECT_EQ(Dump(*pos.GetNode()), "e6:item[text:'z']");
    pos.Next();
    // Past the last match the index becomes -1 but the parent stays, so GetNode returns nullptr.
    EXPECT_EQ(pos.index, -1);
    EXPECT_EQ(pos.parent, doc.GetRoot());
    EXPECT_EQ(pos.GetNode(), nullptr);
    pos.Next();  // an invalid position stays as it is
    EXPECT_EQ(pos.index, -1);
}

TEST(XmlNodePath, OnlyTheFirstSameNamedElementIsDescendedAndNeverAnEmptyElement) {
    XmlDocument doc;
    ASSERT_EQ(LoadText(doc, "<r><a/><a><b/></a><c><d/></c><c><e/></c></r>"), 0);
    XmlElement* r = doc.GetRoot();

    XmlNodePos pos = r->FindPath("a/b");  // the first a has kind 5: the search stops there
    // A failed descent clears the whole position: parent null, index -1, name empty.
    EXPECT_EQ(pos.parent, nullptr);
    EXPECT_EQ(pos.index, -1);
    EXPECT_EQ(pos.name, "");

    EXPECT_FALSE(r->FindPath("c/e").IsValid());  // only the first c is looked into
    pos = r->FindPath("c/d");
    // d is found under the first c, which is child 2 of r.
    EXPECT_EQ(pos.parent, r->GetChild(2));
    EXPECT_EQ(pos.index, 0);

    pos = r->FindPath("a");  // kind 5 still matches as the last segment
    EXPECT_EQ(pos.index, 0);
}

TEST(XmlNodePath, EmptySegmentsAndCaseFindNothingInAReadDocument) {
    XmlDocument doc;
    ASSERT_EQ(LoadText(doc, "<r><a><b/></a><proxy/></r>"), 0);
    XmlElement* r = doc.GetRoot();
    struct Case {
        const char* path;
        bool parentSet;
    };
    // Each path finds nothing; the parent is kept where the failure falls on the last segment
    // under r (the empty name, or Proxy, since names match with exact case) and cleared where an
    // earlier segment finds nothing.
    for (const Case& c : {Case{"", true}, Case{"/a", false}, Case{"a//b", false}, Case{"Proxy", true},
                          Case{"x/b", false}}) {
        const XmlNodePos pos = r->FindPath(c.path);
        EXPECT_EQ(pos.index, -1) << c.path;
        EXPECT_EQ(pos.parent != nullptr, c.parentSet) << c.path;
    }
    const XmlNodePos trailing = r->FindPath("a/");
    // With a trailing slash the walk descends into a and stops at the empty last segment, leaving
    // a as parent and an empty name.
    EXPECT_EQ(trailing.parent, r->GetChild(0));
    EXPECT_EQ(trailing.index, -1);
    EXPECT_EQ(trailing.name, "");
}

TEST(XmlNodePath, ChildAccessOutOfRange) {
    XmlDocument doc;
    ASSERT_EQ(LoadText(doc, "<r><a/>t</r>"), 0);
    XmlElement* r = doc.GetRoot();
    // The count includes the text node as well as the element.
    EXPECT_EQ(r->GetChildCount(), 2);
    EXPECT_EQ(r->GetChild(-1), nullptr);
    EXPECT_EQ(r->GetChild(2), nullptr);
    EXPECT_EQ(r->GetChild(1)->GetType(), XML_NODE_TEXT);
    // FindChildIndex searches from the start index onward: a start out of range gives -1, and from
    // 1 only the text remains.
    EXPECT_EQ(r->FindChildIndex(-1, "a"), -1);
    EXPECT_EQ(r->FindChildIndex(2, "a"), -1);
    EXPECT_EQ(r->FindChildIndex(1, "a"), -1);
    EXPECT_EQ(r->FindChildIndex(0, "a"), 0);
    EXPECT_EQ(r->FindChildIndex(0, "t"), -1);  // text is never matched
    EXPECT_EQ(XmlNodePos{}.GetNode(), nullptr);
}

TEST(XmlCopy, CopiesAttributesAndChildrenAsStartEndElements) {
    XmlDocument doc;
    ASSERT_EQ(LoadText(doc, "<r><s k=\"1\" j=\"2\"><e x=\"y\"/>t<!--c--><![CDATA[d]]><f><g/></f></s></r>"), 0);
    XmlNodeStore store;
    XmlElementPtr owned = store.Make<XmlElement>("dest");
    XmlElement& destination = *owned;
    destination.AddAttr("own", "0");
    EXPECT_EQ(CopyElementContent(&destination, AsElement(doc.GetRoot()->GetChild(0))), kXmlOk);
    // Source attributes go after the destination's own and children are copied deep; element
    // children come out as e6 whatever their kind, while text, comment and CDATA keep theirs.
    EXPECT_EQ(Dump(destination), "e6:dest{own=0,k=1,j=2}[e6:e{x=y} text:'t' comment:'c' cdata:'d' e6:f[e6:g]]");
    // Either pointer null gives kXmlNoDocument.
    EXPECT_EQ(CopyElementContent(nullptr, &destination), kXmlNoDocument);
    EXPECT_EQ(CopyElementContent(&destination, nullptr), kXmlNoDocument);
}

TEST(XmlCopy, CopyIntoItselfOrADescendantReadsTheSourceAsItWas) {
    XmlNodeStore store;
    XmlElementPtr owned = store.Make<XmlElement>("e");
    XmlElement& e = *owned;
    e.AddAttr("k", "v");
    EXPECT_TRUE(e.AppendChild(store.Make<XmlElement>("c")));
    // The source is read as it stood before the copy began, so copying e into itself adds its
    // attribute and child once rather than looping.
    EXPECT_EQ(CopyElementContent(&e, &e), kXmlOk);
    EXPECT_EQ(Dump(e), "e6:e{k=v,k=v}[e6:c e6:c]");

    XmlElement* inner = AsElement(e.GetChild(0));
    // Copying e into its own first child gives that c e's two attributes and two children as they
    // were, and e gains no third child.
    EXPECT_EQ(CopyElementContent(inner, &e), kXmlOk);
    EXPECT_EQ(Dump(e), "e6:e{k=v,k=v}[e6:c{k=v,k=v}[e6:c e6:c] e6:c]");
}

TEST(XmlElementKind, OnlyElementKindsAreKept) {
    XmlNodeStore store;
    EXPECT_EQ(store.Make<XmlElement>("a", XML_NODE_EMPTY_ELEMENT)->GetType(), XML_NODE_EMPTY_ELEMENT);
    // A kind that is not an element kind falls back to XML_NODE_ELEMENT, both at creation and
    // through SetKind.
    EXPECT_EQ(store.Make<XmlElement>("a", XML_NODE_TEXT)->GetType(), XML_NODE_ELEMENT);
    XmlElementPtr e = store.Make<XmlElement>("a", XML_NODE_EMPTY_ELEMENT);
    e->SetKind(XML_NODE_COMMENT);
    EXPECT_EQ(e->GetType(), XML_NODE_ELEMENT);
    // Destroyed through the base class, the whole object goes.
    XmlNodePtr node = store.Make<XmlText>(std::string(40, 'x'));
    EXPECT_EQ(node->GetType(), XML_NODE_TEXT);
}

// Nodes stay in the tree of the store that made them: another store's node
// is refused, and the document operations make new nodes in the store of the
// parent they are given, so nothing is left pointing into a store that went.
TEST(XmlNodeStore, NodesNeverJoinAnotherStoresTree) {
    XmlNodeStore store;
    XmlElementPtr e = store.Make<XmlElement>("e");
    XmlDocument other;
    ASSERT_EQ(other.Create("r", "gb2312", "1.0"), 1);
    // AppendChild refuses a node from another document's store and refuses null, and neither
    // refusal adds a child.
    EXPECT_FALSE(e->AppendChild(other.GetRoot()->Store().Make<XmlElement>("stranger")));
    EXPECT_FALSE(e->AppendChild(nullptr));
    EXPECT_EQ(e->GetChildCount(), 0);

    XmlDocument target;
    ASSERT_EQ(LoadText(target, "<t><x k=\"1\"><y/></x></t>"), 0);
    XmlElement* inTarget = target.GetRoot();
    {
        XmlDocument editor;
        ASSERT_EQ(editor.Create("r", "gb2312", "1.0"), 1);
        XmlAttrList attrs;
        attrs.Add("a", std::string(40, 'v'));
        // The new element is made in inTarget's store, not editor's, so it outlives editor,
        // destroyed at the closing brace.
        EXPECT_EQ(editor.AddElement(attrs, "added", inTarget), kXmlOk);
        // InsertCopy copies x with its attributes and children under the name copy, and index -1
        // puts it after the last child, while AddElement put added first.
        EXPECT_EQ(editor.InsertCopy(AsElement(inTarget->GetChild(1)), "copy", inTarget, -1), kXmlOk);
        EXPECT_EQ(&inTarget->GetChild(0)->Store(), &inTarget->Store());
    }
    // With editor gone the target still reads in full; the copied y is e6 like every copied
    // element.
    EXPECT_EQ(Dump(target), "e6:t[e6:added{a=" + std::string(40, 'v') + "} e6:x{k=1}[e5:y] e6:copy{k=1}[e6:y]]");
}

// A child list larger than a block of the store gets memory of its own, and
// the small nodes around it go on filling the current block.
TEST(XmlNodeStore, WideTreesOutgrowTheFirstBlock) {
    std::string text = "<r>";
    for (int i = 0; i < 20000; ++i) text += "<i n=\"" + std::to_string(i) + "\"/>";
    text += "</r>";
    XmlDocument doc;
    ASSERT_EQ(LoadText(doc, text), kXmlOk);
    XmlAttrList attrs;
    attrs.Add("k", "v");
    ASSERT_EQ(doc.AddElement(attrs, "i", doc.GetRoot()), kXmlOk);
    // The root is copied into itself under the name copy after the added i, so the copy holds the
    // 20001 children present before the insertion.
    ASSERT_EQ(doc.InsertCopy(doc.GetRoot(), "copy", doc.GetRoot(), -1), kXmlOk);
    EXPECT_EQ(doc.CountChildren(doc.GetRoot(), 0), 20002);
    // The 20001 counted are the i children of copy.
    EXPECT_EQ(doc.CountElements("copy/i", doc.GetRoot()), 20001);
    std::string value;
    // AddElement put the new i first, so index 20000 is the last original i, whose n is 19999.
    EXPECT_EQ(doc.GetAttr("i", "n", value, 20000), kXmlOk);
    EXPECT_EQ(value, "19999");
}

}  // namespace
}  // namespace zq
