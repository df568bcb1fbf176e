// Any bytes: the load ends in a known result with a tree that can be written,
// the written text of a tree reads back, and a tree read without fault comes
// back the same, except for the line ends and indentation that the layout
// adds to text followed by other markup.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "xml/XmlDocument.h"
#include "xml/XmlResult.h"

namespace {

using zq::XmlElement;
using zq::XmlNode;
using zq::XmlTagNode;

void Check(bool ok) {
    if (!ok) __builtin_trap();
}

bool SameTag(const XmlNode& a, const XmlNode& b) {
    return a.GetType() == b.GetType() && a.GetName() == b.GetName() &&
           static_cast<const XmlTagNode&>(a).Attributes().size() ==
               static_cast<const XmlTagNode&>(b).Attributes().size() &&
           [&] {
               const auto& x = static_cast<const XmlTagNode&>(a).Attributes();
               const auto& y = static_cast<const XmlTagNode&>(b).Attributes();
               for (size_t i = 0; i < x.size(); ++i) {
                   if (x[i].name != y[i].name || x[i].value != y[i].value) return false;
               }
               return true;
           }();
}

// Compares the tree read first with the tree read from its written text.
void CheckSameTree(const XmlElement& first, const XmlElement& second) {
    struct Pair {
        const XmlElement* a;
        const XmlElement* b;
        size_t depth;
    };
    Check(SameTag(first, second));
    std::vector<Pair> work{{&first, &second, 0}};
    while (!work.empty()) {
        const Pair p = work.back();
        work.pop_back();
        const auto& x = p.a->Children();
        const auto& y = p.b->Children();
        // An element read from "<a/>" never has children, so all of them were written.
        Check(x.size() == y.size());
        for (size_t i = 0; i < x.size(); ++i) {
            const XmlNode& a = *x[i];
            const XmlNode& b = *y[i];
            Check(a.GetType() == b.GetType());
            switch (a.GetType()) {
            case zq::XML_NODE_TEXT: {
                std::string expected = a.GetName();
                if (i + 1 < x.size() && x[i + 1]->GetType() != zq::XML_NODE_TEXT) {
                    expected += '\n';
                    expected.append((p.depth + 1) * 3, ' ');
                }
                Check(b.GetName() == expected);
                break;
            }
            case zq::XML_NODE_COMMENT:
            case zq::XML_NODE_CDATA:
                Check(a.GetName() == b.GetName());
                break;
            default:
                Check(SameTag(a, b));
                work.push_back({static_cast<const XmlElement*>(&a), static_cast<const XmlElement*>(&b), p.depth + 1});
            }
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    zq::XmlDocument doc;
    const int result = doc.LoadFromMemory(reinterpret_cast<const char*>(data), size);
    Check(result == zq::kXmlOk || result == zq::kXmlUnexpectedEnd || result == zq::kXmlUnexpectedNode ||
          result == zq::kXmlBadName);
    Check(doc.GetRoot() != nullptr || result == zq::kXmlNoDocument);
    Check(result != zq::kXmlOk || doc.GetRoot() != nullptr);

    std::string text;
    const int written = doc.SaveToString(text);
    if (doc.GetRoot() == nullptr) {
        Check(written == zq::kXmlNoDocument);
        return 0;
    }
    Check(written == zq::kXmlOk);

    // Whatever was read, also a partial tree, is written as text that reads back.
    zq::XmlDocument again;
    Check(again.LoadFromMemory(text) == zq::kXmlOk);
    if (result != zq::kXmlOk) return 0;
    CheckSameTree(*doc.GetRoot(), *again.GetRoot());

    // Bytes inside the tree that the load replaces: an attribute value.
    if (!again.GetRoot()->Attributes().empty()) {
        const std::string& value = again.GetRoot()->Attributes()[0].value;
        again.LoadFromMemory(value.data(), value.size());
        std::string ignored;
        again.SaveToString(ignored);
    }

    // A copy of the root inserted and removed again leaves the text as it was.
    // Its name has a blank, so no element that was read has it.
    XmlElement* root = doc.GetRoot();
    const int children = doc.CountChildren(root, 0);
    Check(children == root->GetChildCount());
    Check(doc.InsertCopy(root, "zq copy", root, -1) == zq::kXmlOk);
    Check(doc.CountChildren(root, 0) == children + 1);
    Check(doc.FindNode("zq copy", -1) == root->GetChild(children));
    Check(doc.RemoveElement("zq copy", root, 0) == zq::kXmlOk);
    std::string after;
    Check(doc.SaveToString(after) == zq::kXmlOk && after == text);
    return 0;
}
