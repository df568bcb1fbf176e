/*
 * Turns a key text and a value text into lower-case hexadecimal of DES blocks in ECB mode, and
 * back again. FoldKey reduces the key text to 8 bytes. Encrypt cuts the value into 8-byte blocks
 * and passes each one through EncryptBlocks and CryptBlocks to the Des schedule held in m_des,
 * then appends 16 hex digits per block. Decrypt reads 16-digit groups and runs the same path in
 * reverse. Every block call rebuilds m_des, so one object carries state from call to call.
 */
#include "crypto/ValueCipher.h"

#include <cstring>

namespace zq {
namespace {

constexpr size_t kBlockSize = 8;
constexpr char kHexDigits[] = "0123456789abcdef";

// High nibble first, two digits per byte: the byte 0xA7 is written as "a7".
void AppendHex(std::string& out, const uint8_t block[kBlockSize]) {
    for (size_t i = 0; i < kBlockSize; ++i) {
        out += kHexDigits[block[i] >> 4];
        out += kHexDigits[block[i] & 0x0f];
    }
}

}  // namespace

std::array<uint8_t, 8> ValueCipher::FoldKey(const std::string& key) {
    std::array<uint8_t, 8> folded{};
    for (size_t k = 0; k < key.size(); ++k) {
        // Key texts longer than 8 bytes wrap around: for "abcdefghi", the 'i' is XORed into byte 0
        // on top of the 'a'.
        folded[k % 8] ^= static_cast<uint8_t>(key[k]);
    }
    return folded;
}

bool ValueCipher::EncryptBlocks(const uint8_t key[8], uint8_t* data, int32_t count) {
    return CryptBlocks(key, data, count, Des::Direction::Encrypt);
}

bool ValueCipher::DecryptBlocks(const uint8_t key[8], uint8_t* data, int32_t count) {
    return CryptBlocks(key, data, count, Des::Direction::Decrypt);
}

bool ValueCipher::CryptBlocks(const uint8_t key[8], uint8_t* data, int32_t count, Des::Direction direction) {
    // Invalid arguments return before m_des is touched, so the previous schedule stays in place.
    if (key == nullptr || data == nullptr || count < 1) return false;
    // The schedule is derived again on every call; Encrypt and Decrypt call this once per block.
    m_des.SetKey(key, direction);
    for (int32_t i = 0; i < count; ++i) {
        m_des.Crypt(data + static_cast<size_t>(i) * kBlockSize);
    }
    return true;
}

int ValueCipher::HexDigitValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    // Upper-case 'A' to 'F' also give 0, so "AB" reads as the byte 0x00.
    return 0;
}

std::string ValueCipher::Encrypt(std::string key, std::string plain) {
    const std::array<uint8_t, 8> desKey = FoldKey(key);
    const size_t whole = plain.size() / kBlockSize;
    const size_t rest = plain.size() % kBlockSize;

    std::string out;
    // Sixteen hex characters per block, plus one for the count digit: a 13-byte value is 2 blocks
    // and needs 33 characters.
    out.reserve((whole + (rest != 0 ? 1 : 0)) * 2 * kBlockSize + 1);
    uint8_t block[kBlockSize];
    for (size_t g = 0; g < whole; ++g) {
        std::memcpy(block, plain.data() + g * kBlockSize, kBlockSize);
        EncryptBlocks(desKey.data(), block, 1);
        AppendHex(out, block);
    }
    if (rest != 0) {
        // The last partial block is padded with zero bytes; the digit after
        // it tells how many bytes are real.
        std::memset(block, 0, kBlockSize);
        std::memcpy(block, plain.data() + whole * kBlockSize, rest);
        EncryptBlocks(desKey.data(), block, 1);
        AppendHex(out, block);
        // rest is 1 to 7 here, so the digit is '1' to '7'.
        out += static_cast<char>('0' + rest);
    }
    return out;
}

std::string ValueCipher::Decrypt(std::string key, std::string cipher) {
    const std::array<uint8_t, 8> desKey = FoldKey(key);
    // A trailing count digit or an incomplete group is left out of the count: 33 characters give 2
    // groups.
    const size_t groups = cipher.size() / (2 * kBlockSize);

    std::string out;
    out.reserve(groups * kBlockSize);
    uint8_t block[kBlockSize];
    for (size_t g = 0; g < groups; ++g) {
        const char* hex = cipher.data() + g * 2 * kBlockSize;
        for (size_t i = 0; i < kBlockSize; ++i) {
            block[i] = static_cast<uint8_t>((HexDigitValue(hex[2 * i]) << 4) | HexDigitValue(hex[2 * i + 1]));
        }
        DecryptBlocks(desKey.data(), block, 1);
        // Zero bytes are dropped: that removes the padding of a partial block.
        for (uint8_t b : block) {
            // Zero bytes are dropped anywhere in the block, including zero bytes that were part of
            // the original value.
            if (b != 0) out += static_cast<char>(b);
        }
    }
    return out;
}

}  // namespace zq
