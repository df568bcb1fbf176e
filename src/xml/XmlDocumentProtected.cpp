// Attribute values kept enciphered in the document.
#include "crypto/ValueCipher.h"
#include "xml/ProtectedValueKey.h"
#include "xml/XmlDocument.h"

namespace zq {
namespace {

// An empty value is stored empty, never enciphered.
std::string Encipher(const std::string& plain) {
    // An empty value stays empty, so reading it back needs no deciphering either.
    if (plain.empty()) return plain;
    // A fresh cipher is made for each call, keyed by the build-time key text.
    ValueCipher cipher;
    return cipher.Encrypt(ProtectedValueKey(), plain);
}

void Decipher(std::string& value) {
    if (value.empty()) return;
    ValueCipher cipher;
    value = cipher.Decrypt(ProtectedValueKey(), value);
}

}  // namespace

int XmlDocument::GetEncryptedAttr(const std::string& path, const std::string& name, std::string& out, int n,
                                  XmlElement* from) {
    // GetAttr clears `out` on every failure, so Decipher then sees an empty string and leaves it
    // alone. The result code is passed through unchanged.
    const int result = GetAttr(path, name, out, n, from);
    Decipher(out);
    return result;
}

int XmlDocument::GetEncryptedAttr(XmlElement* element, const std::string& name, std::string& out) {
    const int result = GetAttr(element, name, out);
    Decipher(out);
    return result;
}

int XmlDocument::SetEncryptedAttr(const std::string& path, const std::string& name, const std::string& value, int n,
                                  XmlElement* from) {
    // The enciphered text is stored through SetAttr exactly like a plain value, so an existing
    // attribute is overwritten and a missing one appended.
    return SetAttr(path, name, Encipher(value), n, from);
}

int XmlDocument::SetEncryptedAttr(XmlElement* element, const std::string& name, const std::string& value) {
    return SetAttr(element, name, Encipher(value));
}

}  // namespace zq
