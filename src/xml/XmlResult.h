#pragma once

namespace zq {

// Results of the document, the parser and the writer.
constexpr int kXmlOk = 0;
constexpr int kXmlFewerMatches = 1;      // the path matched fewer elements than asked for
constexpr int kXmlNoMatch = 2;           // no element at the path, or none with that index
constexpr int kXmlNoAttribute = 3;       // the element has no attribute of that name
constexpr int kXmlBadStart = 5;          // the text does not begin with '<'
constexpr int kXmlUnexpectedEnd = 6;     // malformed tag, attribute, comment or CDATA
constexpr int kXmlUnexpectedNode = 7;    // "<!" that is neither a comment nor CDATA
constexpr int kXmlBadName = 8;           // bad or mismatched name; also: no document / null element / no root
constexpr int kXmlNoDocument = 8;
constexpr int kXmlNoPath = 9;            // empty file name
constexpr int kXmlCannotRead = 10;       // file missing, empty or no regular file
constexpr int kXmlNoMemory = 11;
constexpr int kXmlNotElement = 12;       // the node at a matched place is not an element

}  // namespace zq
