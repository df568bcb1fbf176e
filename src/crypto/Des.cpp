#include "crypto/Des.h"

namespace zq {
namespace {

// The standard's tables, bit numbers counted from 1 at the most significant
// bit, as published.
constexpr uint8_t kPc1[56] = {
    57, 49, 41, 33, 25, 17, 9,  1,  58, 50, 42, 34, 26, 18,  //
    10, 2,  59, 51, 43, 35, 27, 19, 11, 3,  60, 52, 44, 36,  //
    63, 55, 47, 39, 31, 23, 15, 7,  62, 54, 46, 38, 30, 22,  //
    14, 6,  61, 53, 45, 37, 29, 21, 13, 5,  28, 20, 12, 4,
};

constexpr uint8_t kPc2[48] = {
    14, 17, 11, 24, 1,  5,  3,  28, 15, 6,  21, 10,  //
    23, 19, 12, 4,  26, 8,  16, 7,  27, 20, 13, 2,   //
    41, 52, 31, 37, 47, 55, 30, 40, 51, 45, 33, 48,  //
    44, 49, 39, 56, 34, 53, 46, 42, 50, 36, 29, 32,
};

constexpr uint8_t kShifts[16] = {1, 1, 2, 2, 2, 2, 2, 2, 1, 2, 2, 2, 2, 2, 2, 1};

constexpr uint8_t kP[32] = {
    16, 7, 20, 21, 29, 12, 28, 17, 1,  15, 23, 26, 5,  18, 31, 10,  //
    2,  8, 24, 14, 32, 27, 3,  9,  19, 13, 30, 6,  22, 11, 4,  25,
};

// S-boxes as printed: four rows of sixteen columns each.
constexpr uint8_t kSBox[8][64] = {
    {14, 4,  13, 1, 2,  15, 11, 8,  3,  10, 6,  12, 5,  9,  0, 7,  //
     0,  15, 7,  4, 14, 2,  13, 1,  10, 6,  12, 11, 9,  5,  3, 8,  //
     4,  1,  14, 8, 13, 6,  2,  11, 15, 12, 9,  7,  3,  10, 5, 0,  //
     15, 12, 8,  2, 4,  9,  1,  7,  5,  11, 3,  14, 10, 0,  6, 13},
    {15, 1,  8,  14, 6,  11, 3,  4,  9,  7, 2,  13, 12, 0, 5,  10,  //
     3,  13, 4,  7,  15, 2,  8,  14, 12, 0, 1,  10, 6,  9, 11, 5,   //
     0,  14, 7,  11, 10, 4,  13, 1,  5,  8, 12, 6,  9,  3, 2,  15,  //
     13, 8,  10, 1,  3,  15, 4,  2,  11, 6, 7,  12, 0,  5, 14, 9},
    {10, 0,  9,  14, 6, 3,  15, 5,  1,  13, 12, 7,  11, 4,  2,  8,  //
     13, 7,  0,  9,  3, 4,  6,  10, 2,  8,  5,  14, 12, 11, 15, 1,  //
     13, 6,  4,  9,  8, 15, 3,  0,  11, 1,  2,  12, 5,  10, 14, 7,  //
     1,  10, 13, 0,  6, 9,  8,  7,  4,  15, 14, 3,  11, 5,  2,  12},
    {7,  13, 14, 3, 0,  6,  9,  10, 1,  2, 8, 5,  11, 12, 4,  15,  //
     13, 8,  11, 5, 6,  15, 0,  3,  4,  7, 2, 12, 1,  10, 14, 9,   //
     10, 6,  9,  0, 12, 11, 7,  13, 15, 1, 3, 14, 5,  2,  8,  4,   //
     3,  15, 0,  6, 10, 1,  13, 8,  9,  4, 5, 11, 12, 7,  2,  14},
    {2,  12, 4,  1,  7,  10, 11, 6,  8,  5,  3,  15, 13, 0, 14, 9,  //
     14, 11, 2,  12, 4,  7,  13, 1,  5,  0,  15, 10, 3,  9, 8,  6,  //
     4,  2,  1,  11, 10, 13, 7,  8,  15, 9,  12, 5,  6,  3, 0,  14,  //
     11, 8,  12, 7,  1,  14, 2,  13, 6,  15, 0,  9,  10, 4, 5,  3},
    {12, 1,  10, 15, 9, 2,  6,  8,  0,  13, 3,  4,  14, 7,  5,  11,  //
     10, 15, 4,  2,  7, 12, 9,  5,  6,  1,  13, 14, 0,  11, 3,  8,   //
     9,  14, 15, 5,  2, 8,  12, 3,  7,  0,  4,  10, 1,  13, 11, 6,   //
     4,  3,  2,  12, 9, 5,  15, 10, 11, 14, 1,  7,  6,  0,  8,  13},
    {4,  11, 2,  14, 15, 0, 8,  13, 3,  12, 9, 7,  5,  10, 6, 1,  //
     13, 0,  11, 7,  4,  9, 1,  10, 14, 3,  5, 12, 2,  15, 8, 6,  //
     1,  4,  11, 13, 12, 3, 7,  14, 10, 15, 6, 8,  0,  5,  9, 2,  //
     6,  11, 13, 8,  1,  4, 10, 7,  9,  5,  0, 15, 14, 2,  3, 12},
    {13, 2,  8,  4, 6,  15, 11, 1,  10, 9,  3,  14, 5,  0,  12, 7,  //
     1,  15, 13, 8, 10, 3,  7,  4,  12, 5,  6,  11, 0,  14, 9,  2,  //
     7,  11, 4,  1, 9,  12, 14, 2,  0,  6,  10, 13, 15, 3,  5,  8,  //
     2,  1,  14, 7, 4,  10, 8,  13, 15, 12, 9,  0,  3,  5,  6,  11},
};

constexpr uint32_t RotateLeft(uint32_t v, unsigned n) { return (v << n) | (v >> (32 - n)); }

// The rounds keep both halves rotated left by one bit. Then, for a half R,
// the six input bits of S-box 1, 3, 5 and 7 lie at bits 24, 16, 8 and 0 of
// R rotated right by 4, and those of S-box 2, 4, 6 and 8 at the same places
// of R itself; the expansion E costs nothing.
using SpTables = std::array<std::array<uint32_t, 64>, 8>;

// Each entry merges one S-box lookup with P, in the rotated layout. The index
// is the S-box's six input bits in order, so row = bits 1 and 6, column = 2 to 5.
constexpr SpTables MakeSpTables() {
    SpTables sp{};
    for (int box = 0; box < 8; ++box) {
        for (uint32_t in = 0; in < 64; ++in) {
            const uint32_t row = ((in >> 4) & 2) | (in & 1);
            const uint32_t column = (in >> 1) & 15;
            const uint32_t nibble = kSBox[box][row * 16 + column];
            const uint32_t s = nibble << (28 - 4 * box);
            uint32_t p = 0;
            for (int i = 0; i < 32; ++i) {
                p |= ((s >> (32 - kP[i])) & 1u) << (31 - i);
            }
            sp[box][in] = RotateLeft(p, 1);
        }
    }
    return sp;
}

constexpr SpTables kSp = MakeSpTables();

// Exchanges the bits of `a` selected by mask << shift with the bits of `b`
// selected by mask. Its own inverse.
inline void Exchange(uint32_t& a, uint32_t& b, unsigned shift, uint32_t mask) {
    const uint32_t t = ((a >> shift) ^ b) & mask;
    b ^= t;
    a ^= t << shift;
}

inline void InitialPermutation(uint32_t& left, uint32_t& right) {
    Exchange(left, right, 4, 0x0f0f0f0fu);
    Exchange(left, right, 16, 0x0000ffffu);
    Exchange(right, left, 2, 0x33333333u);
    Exchange(right, left, 8, 0x00ff00ffu);
    Exchange(left, right, 1, 0x55555555u);
}

// The same exchanges in reverse order.
inline void FinalPermutation(uint32_t& left, uint32_t& right) {
    Exchange(left, right, 1, 0x55555555u);
    Exchange(right, left, 8, 0x00ff00ffu);
    Exchange(right, left, 2, 0x33333333u);
    Exchange(left, right, 16, 0x0000ffffu);
    Exchange(left, right, 4, 0x0f0f0f0fu);
}

inline uint32_t Feistel(uint32_t r, uint32_t k0, uint32_t k1) {
    const uint32_t a = RotateLeft(r, 28) ^ k0;  // rotated right by 4
    const uint32_t b = r ^ k1;
    return kSp[0][(a >> 24) & 0x3f] | kSp[2][(a >> 16) & 0x3f] | kSp[4][(a >> 8) & 0x3f] | kSp[6][a & 0x3f] |
           kSp[1][(b >> 24) & 0x3f] | kSp[3][(b >> 16) & 0x3f] | kSp[5][(b >> 8) & 0x3f] | kSp[7][b & 0x3f];
}

inline uint32_t LoadBig(const uint8_t* p) {
    return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | uint32_t{p[3]};
}

inline void StoreBig(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v >> 24);
    p[1] = static_cast<uint8_t>(v >> 16);
    p[2] = static_cast<uint8_t>(v >> 8);
    p[3] = static_cast<uint8_t>(v);
}

}  // namespace

void Des::SetKey(const uint8_t key[8], Direction direction) {
    const uint64_t k = (uint64_t{LoadBig(key)} << 32) | LoadBig(key + 4);

    // C and D of the standard, 28 bits each, from PC-1.
    uint32_t c = 0;
    uint32_t d = 0;
    for (int i = 0; i < 28; ++i) {
        c = (c << 1) | static_cast<uint32_t>((k >> (64 - kPc1[i])) & 1u);
        d = (d << 1) | static_cast<uint32_t>((k >> (64 - kPc1[i + 28])) & 1u);
    }

    for (int round = 0; round < 16; ++round) {
        const unsigned s = kShifts[round];
        c = ((c << s) | (c >> (28 - s))) & 0x0fffffffu;
        d = ((d << s) | (d >> (28 - s))) & 0x0fffffffu;
        const uint64_t cd = (uint64_t{c} << 28) | d;

        // Six key bits per S-box, placed where Feistel meets that box's input.
        uint32_t k0 = 0;
        uint32_t k1 = 0;
        for (int box = 0; box < 8; ++box) {
            uint32_t six = 0;
            for (int j = 0; j < 6; ++j) {
                six = (six << 1) | static_cast<uint32_t>((cd >> (56 - kPc2[box * 6 + j])) & 1u);
            }
            const unsigned at = 24 - 8 * static_cast<unsigned>(box / 2);
            if (box % 2 == 0) {
                k0 |= six << at;
            } else {
                k1 |= six << at;
            }
        }

        const int slot = direction == Direction::Encrypt ? round : 15 - round;
        m_roundKeys[2 * slot] = k0;
        m_roundKeys[2 * slot + 1] = k1;
    }
}

void Des::Crypt(uint8_t block[8]) const {
    uint32_t left = LoadBig(block);
    uint32_t right = LoadBig(block + 4);
    InitialPermutation(left, right);
    left = RotateLeft(left, 1);
    right = RotateLeft(right, 1);

    for (int round = 0; round < 16; round += 2) {
        left ^= Feistel(right, m_roundKeys[2 * round], m_roundKeys[2 * round + 1]);
        right ^= Feistel(left, m_roundKeys[2 * round + 2], m_roundKeys[2 * round + 3]);
    }

    // The halves leave the rounds in the order R16, L16.
    left = RotateLeft(left, 31);
    right = RotateLeft(right, 31);
    FinalPermutation(right, left);
    StoreBig(block, right);
    StoreBig(block + 4, left);
}

}  // namespace zq
