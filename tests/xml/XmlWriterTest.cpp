/*
 * Checks how XmlWriter turns a node list into bytes on a stream, both with layout (line ends and
 * three-blank indentation) and without it. Trees are either built by hand through an XmlNodeStore
 * or loaded from text through XmlDocument. Both kinds of tree go through the two helpers below,
 * which also expect the write to return kXmlOk. The cases pin the exact output: escaping of
 * special characters in attributes and text, where line ends fall around declarations, comments
 * and end tags, and the kXmlNoDocument result when the list or the stream is missing.
 */
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "xml/XmlComment.h"
#include "xml/XmlDeclaration.h"
#include "xml/XmlDocument.h"
#include "xml/XmlElement.h"
#include "xml/XmlNodeStore.h"
#include "xml/XmlResult.h"
#include "xml/XmlTestUtil.h"
#include "xml/XmlText.h"
#include "xml/XmlWriter.h"

namespace zq {
namespace {

// EXPECT_EQ does not stop the test, so a failed write still returns whatever reached the stream,
// and the caller's comparison reports that output as well.
std::string Written(const XmlNodeList& nodes, bool layout = true) {
    std::ostringstream out;
    EXPECT_EQ(XmlWriter(&nodes).Write(&out, layout), kXmlOk);
    return out.str();
}

// Loading from text first makes the parser's handling of whitespace part of what each case checks;
// on failure the input text is added to the message to identify the case.
std::string WrittenFromText(const std::string& text, bool layout = true) {
    XmlDocument doc;
    EXPECT_EQ(test::LoadText(doc, text), kXmlOk) << text;
    return Written(doc.Nodes(), layout);
}

TEST(XmlWriter, WorkedExampleByteForByte) {
    XmlNodeStore store;
    XmlNodeList nodes;
    // The declaration keeps its attributes in insertion order, which is the order the writer emits
    // them.
    auto declaration = store.Make<XmlDeclaration>("xml");
    declaration->AddAttr("version", "V");
    declaration->AddAttr("encoding", "E");
    nodes.push_back(std::move(declaration));
    auto a = store.Make<XmlElement>("a", XML_NODE_ELEMENT);
    a->AppendChild(store.Make<XmlComment>(" x "));
    auto b = store.Make<XmlElement>("b", XML_NODE_EMPTY_ELEMENT);
    // The '&' in this value shows that attribute values are escaped on output.
    b->AddAttr("k", "1&2");
    a->AppendChild(std::move(b));
    auto n = store.Make<XmlElement>("n", XML_NODE_ELEMENT);
    n->AppendChild(store.Make<XmlText>("x<y"));
    a->AppendChild(std::move(n));
    nodes.push_back(std::move(a));

    // With layout, each child of a starts its own line three blanks in, and n keeps its text
    // inline because that text is its only child. The declaration is followed by a line end, but
    // the last line is not.
    EXPECT_EQ(Written(nodes),
              "<?xml version=\"V\" encoding=\"E\"?>\n"
              "<a>\n"
              "   <!-- x -->\n"
              "   <b k=\"1&amp;2\"/>\n"
              "   <n>x&lt;y</n>\n"
              "</a>");
    // Without layout, no line end or indentation is added anywhere, not even after the
    // declaration.
    EXPECT_EQ(Written(nodes, false),
              "<?xml version=\"V\" encoding=\"E\"?><a><!-- x --><b k=\"1&amp;2\"/><n>x&lt;y</n></a>");
}

TEST(XmlWriter, LayoutRules) {
    struct Case {
        const char* text;
        const char* written;
    };
    const Case cases[] = {
        // No declaration: a line end first, then the root at column 0.
        {"<r/>", "\n<r/>"},
        // No children: start tag, line end, indentation, end tag.
        {"<r><e></e></r>", "\n<r>\n   <e>\n   </e>\n</r>"},
        // The end tag follows a last text child directly, otherwise gets a line.
        {"<r><e>t</e></r>", "\n<r>\n   <e>t</e>\n</r>"},
        {"<r>t<e/></r>", "\n<r>t\n   <e/>\n</r>"},
        // Text from a parse keeps its own line ends and blanks.
        {"<r>\n  x\n  <e/></r>", "\n<r>\n  x\n  \n   <e/>\n</r>"},
        {"<r><![CDATA[a<b]]><!--<c>--></r>", "\n<r>\n   <![CDATA[a<b]]>\n   <!--<c>-->\n</r>"},
        {"<r k=\"&quot;&amp;&apos;&lt;&gt;\">\"&amp;'&lt;&gt;</r>", "\n<r k=\"&quot;&amp;&apos;&lt;&gt;\">&quot;&amp;&apos;&lt;&gt;</r>"},
        {"<r k=\"\xFF\">\x80</r>", "\n<r k=\"\xFF\">\x80</r>"},
        {"<?a?><?b?><!--c--><r/>t", "<?a?><?b?>\n<!--c-->\n<r/>t"},
    };
    // Each case is written with layout, and the source text labels any failure.
    for (const Case& c : cases) EXPECT_EQ(WrittenFromText(c.text), c.written) << c.text;
    // Without layout, the whitespace-only runs between tags do not appear in the output, while a
    // run that has other characters ('t' with its line end and blank) is kept as it stands.
    EXPECT_EQ(WrittenFromText("<r>\n <a>\n  <b k=\"v\"/>t\n </a>\n</r>", false), "<r><a><b k=\"v\"/>t\n </a></r>");
}

TEST(XmlWriter, EmptyElementChildrenAreNotWritten) {
    XmlNodeStore store;
    XmlNodeList nodes;
    // The empty-element type alone decides the self-closing form; the child added below is left
    // out of the output instead of turning the element into a start and end tag pair.
    auto e = store.Make<XmlElement>("e", XML_NODE_EMPTY_ELEMENT);
    e->AppendChild(store.Make<XmlElement>("hidden"));
    nodes.push_back(std::move(e));
    EXPECT_EQ(Written(nodes), "\n<e/>");
}

TEST(XmlWriter, NoDocumentOrStream) {
    std::ostringstream out;
    // A null node list and a null stream both give kXmlNoDocument, whatever the layout flag.
    EXPECT_EQ(XmlWriter(nullptr).Write(&out, true), kXmlNoDocument);
    XmlNodeList nodes;
    EXPECT_EQ(XmlWriter(&nodes).Write(nullptr, true), kXmlNoDocument);
    // A list that is present but empty writes nothing at all, not even the line end that a root
    // without a declaration gets.
    EXPECT_EQ(Written(nodes), "");
}

}  // namespace
}  // namespace zq
