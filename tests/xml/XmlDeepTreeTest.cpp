// A million levels of nesting: parsing, writing, copying and destroying must
// not use the call stack in proportion to the depth.
#include <gtest/gtest.h>

#include <string>

#include "xml/XmlDocument.h"
#include "xml/XmlResult.h"
#include "xml/XmlWriter.h"

namespace zq {
namespace {

constexpr int kDepth = 1000000;

std::string Nested(int depth, bool closed) {
    std::string text;
    text.reserve(static_cast<size_t>(depth) * 7);
    for (int i = 0; i < depth; ++i) text += "<a>";
    if (closed) {
        for (int i = 0; i < depth; ++i) text += "</a>";
    }
    return text;
}

int Depth(const XmlElement* e) {
    int depth = 1;
    while (e->GetChildCount() > 0) {
        e = AsElement(e->GetChild(0));
        ++depth;
    }
    return depth;
}

TEST(XmlDeepTree, ParseWriteCopyAndDestroyAMillionLevels) {
    const std::string text = Nested(kDepth, true);
    XmlDocument doc;
    ASSERT_EQ(doc.LoadFromMemory(text.data(), text.size()), kXmlOk);
    ASSERT_EQ(Depth(doc.GetRoot()), kDepth);

    std::string written;
    ASSERT_EQ(XmlWriter(&doc.Nodes()).Write(written, false), kXmlOk);
    EXPECT_TRUE(written == text);

    XmlElement* child = AsElement(doc.GetRoot()->GetChild(0));
    ASSERT_EQ(doc.InsertCopy(child, "copy", doc.GetRoot(), -1), kXmlOk);
    EXPECT_EQ(Depth(AsElement(doc.GetRoot()->GetChild(1))), kDepth - 1);
    EXPECT_EQ(doc.RemoveElement("copy", doc.GetRoot(), 0), kXmlOk);
    doc.Clear();
}

TEST(XmlDeepTree, UnclosedMillionLevelsFailAndLeaveATreeThatCanBeDestroyed) {
    const std::string text = Nested(kDepth, false);
    XmlDocument doc;
    EXPECT_EQ(doc.LoadFromMemory(text.data(), text.size()), kXmlUnexpectedEnd);
    EXPECT_EQ(Depth(doc.GetRoot()), kDepth);
    // A further top-level element is parsed in full and dropped, deep as it is.
    const std::string twice = "<r/>" + text;
    EXPECT_EQ(doc.LoadFromMemory(twice.data(), twice.size()), kXmlUnexpectedEnd);
    EXPECT_EQ(Depth(doc.GetRoot()), 1);
}

}  // namespace
}  // namespace zq
