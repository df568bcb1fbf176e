#include "xml/CopyElementContent.h"

#include <memory>
#include <new>
#include <vector>

#include "xml/XmlCData.h"
#include "xml/XmlComment.h"
#include "xml/XmlElement.h"
#include "xml/XmlResult.h"
#include "xml/XmlText.h"

namespace zq {
namespace {

// Copies are made by the destination's store.
XmlElementPtr ShallowElementCopy(XmlNodeStore& store, const XmlElement& source) {
    XmlElementPtr copy = store.Make<XmlElement>(source.GetName(), XML_NODE_ELEMENT);
    copy->Attributes() = source.Attributes();
    return copy;
}

XmlNodePtr LeafCopy(XmlNodeStore& store, const XmlNode& source) {
    switch (source.GetType()) {
    case XML_NODE_TEXT:
        return store.Make<XmlText>(source.GetName());
    case XML_NODE_COMMENT:
        return store.Make<XmlComment>(source.GetName());
    case XML_NODE_CDATA:
        return store.Make<XmlCData>(source.GetName());
    default:
        return nullptr;  // a declaration never stands among children
    }
}

// A copy of one node with its whole subtree, built with a work list of its
// own so that deep trees cannot exhaust the stack.
XmlNodePtr DeepCopy(XmlNodeStore& store, const XmlNode& source) {
    const XmlElement* element = AsElement(&source);
    if (element == nullptr) return LeafCopy(store, source);

    XmlElementPtr top = ShallowElementCopy(store, *element);
    struct Step {
        const XmlElement* from;
        XmlElement* to;
        size_t next;
    };
    std::vector<Step> steps{{element, top.get(), 0}};
    while (!steps.empty()) {
        Step& step = steps.back();
        if (step.next == step.from->Children().size()) {
            steps.pop_back();
            continue;
        }
        const XmlNode& child = *step.from->Children()[step.next++];
        XmlElement* to = step.to;
        if (const XmlElement* e = AsElement(&child)) {
            XmlElementPtr copy = ShallowElementCopy(store, *e);
            XmlElement* raw = copy.get();
            to->AppendChild(std::move(copy));  // same store: always taken
            steps.push_back({e, raw, 0});  // `step` is not used past this point
        } else if (XmlNodePtr leaf = LeafCopy(store, child)) {
            to->AppendChild(std::move(leaf));
        }
    }
    return top;
}

}  // namespace

int CopyElementContent(XmlElement* destination, const XmlElement* source) {
    if (destination == nullptr || source == nullptr) return kXmlNoDocument;
    std::vector<XmlAttr> attributes;  // on the heap until it is complete
    XmlNodeList copies;
    int result = kXmlOk;
    try {
        // Everything is copied before anything is appended, since the
        // destination may be the source or lie inside it.
        attributes.assign(source->Attributes().begin(), source->Attributes().end());
        const XmlNodeList& children = source->Children();
        copies.reserve(children.size());
        for (const XmlNodePtr& child : children) {
            if (XmlNodePtr copy = DeepCopy(destination->Store(), *child)) copies.push_back(std::move(copy));
        }
        destination->Attributes().reserve(destination->Attributes().size() + attributes.size());
        destination->MutableChildren().reserve(destination->Children().size() + copies.size());
    } catch (const std::bad_alloc&) {
        result = kXmlNoMemory;
    }
    // Moving into reserved room cannot fail.
    if (result == kXmlOk) {
        for (XmlAttr& a : attributes) destination->Attributes().push_back(std::move(a));
        for (XmlNodePtr& copy : copies) destination->MutableChildren().push_back(std::move(copy));
    }
    return result;
}

}  // namespace zq
