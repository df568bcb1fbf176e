#include "xml/XmlNodePos.h"

#include "xml/XmlElement.h"

namespace zq {

XmlNode* XmlNodePos::GetNode() const {
    if (!IsValid()) return nullptr;
    return parent->GetChild(index);
}

void XmlNodePos::Next() {
    if (!IsValid()) return;
    // index + 1 cannot overflow: a valid index is below the child count.
    index = parent->FindChildIndex(index + 1, name);
}

}  // namespace zq
