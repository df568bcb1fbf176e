#pragma once
#include <array>
#include <cstdint>

namespace zq {

// Single DES block function (FIPS 46-3). SetKey derives the 16 round keys for
// one direction; Crypt then enciphers or deciphers one 8-byte block in place.
// Parity bits of the key are ignored.
class Des {
public:
    enum class Direction { Encrypt, Decrypt };

    void SetKey(const uint8_t key[8], Direction direction);
    void Crypt(uint8_t block[8]) const;

private:
    // Each round key as two 32-bit words of four 6-bit groups, ready for the
    // S-box lookups; kept in the order the current direction uses them.
    std::array<uint32_t, 32> m_roundKeys{};
};

}  // namespace zq
