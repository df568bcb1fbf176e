#pragma once

namespace zq {

class XmlElement;

// Appends copies of the source's attributes and children to the destination.
// Copied elements are always of kind 6; text, comment and CDATA children are
// copied as nodes of their own kind and content. 0 on success, 8 when either
// element is null, 11 when memory runs out (the destination is then unchanged).
// The destination may lie inside the source: the source is read in full
// before anything is appended.
int CopyElementContent(XmlElement* destination, const XmlElement* source);

}  // namespace zq
