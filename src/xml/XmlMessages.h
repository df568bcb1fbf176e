/*
 * Fixed failure texts for the parser; each is a pointer to a string literal, so it stays valid for
 * the whole program and a hook may keep it.
 */
#pragma once

// Texts that the parser hands to its error hook with each failure code.
namespace zq::xml_messages {

inline constexpr const char* kMustBeginWithLt = "XML's node must begin with '<'.";
inline constexpr const char* kNodeUnexpectedEnd = "XML's node unexpected end.";
// Given both when '=' is missing after an attribute name and when no '"' opens its value; the text
// is never filled in.
inline constexpr const char* kAttributeFormat = "XML attribute format error: Key = \"XXX\".";
inline constexpr const char* kAttributeUnexpectedEnd = "XML attribute unexpected end.";
// Given only for a declaration with no name after "<?".
inline constexpr const char* kDeclarationNameEmpty = "XML node name can't be empty!";
inline constexpr const char* kDeclarationEnd = "XML's DTD node must end with \"?>\".";
inline constexpr const char* kCommentEnd = "XML's note must end with \"-->\".";
inline constexpr const char* kCDataEnd = "XML's CDATA node must end with \"]]>\".";
inline constexpr const char* kUnexpectedNodeType = "Unexpected node type.";
inline constexpr const char* kNameUnexpectedChar = "XML's node name include unexpected char.";
// Given when an end tag's name differs from the open element's, including an end tag with no name.
inline constexpr const char* kNameMismatch = "XML's node name don't match between begin and end.";

}  // namespace zq::xml_messages
