#include "crypto/ValueCipher.h"

namespace zq {

std::string ValueCipher::Encrypt(std::string, std::string) { return {}; }
std::string ValueCipher::Decrypt(std::string, std::string) { return {}; }
std::array<uint8_t, 8> ValueCipher::FoldKey(const std::string&) { return {}; }
bool ValueCipher::EncryptBlocks(const uint8_t*, uint8_t*, int32_t) { return false; }
bool ValueCipher::DecryptBlocks(const uint8_t*, uint8_t*, int32_t) { return false; }
int ValueCipher::HexDigitValue(char) { return 0; }

}  // namespace zq
