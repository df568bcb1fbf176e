#pragma once
#include <array>
#include <cstdint>
#include <string>

#include "crypto/Des.h"

namespace zq {

// Protects single settings values: DES in ECB mode under a key text of any
// length, with a lower-case hexadecimal text form. A partial last block is
// padded with zero bytes and its count of real bytes is appended as one
// decimal digit; Decrypt drops zero bytes, so the padding vanishes again.
class ValueCipher {
public:
    virtual ~ValueCipher() = default;

    std::string Encrypt(std::string key, std::string plain);
    std::string Decrypt(std::string key, std::string cipher);

    // Folds a key text onto 8 bytes: byte k of the text is XORed into key byte k mod 8.
    static std::array<uint8_t, 8> FoldKey(const std::string& key);

    // Encipher or decipher `count` consecutive 8-byte blocks of `data` in
    // place, each by itself. False, and nothing touched, for a null buffer or
    // a count below 1.
    bool EncryptBlocks(const uint8_t key[8], uint8_t* data, int32_t count);
    bool DecryptBlocks(const uint8_t key[8], uint8_t* data, int32_t count);

    // 0-9 for '0'-'9', 10-15 for 'a'-'f', 0 for anything else.
    static int HexDigitValue(char c);

private:
    bool CryptBlocks(const uint8_t key[8], uint8_t* data, int32_t count, Des::Direction direction);

    Des m_des;  // schedule of the block operation in progress
};

}  // namespace zq
