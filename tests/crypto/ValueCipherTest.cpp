/*
 * Tests a text cipher for values built on DES. Key text is folded onto eight bytes, plaintext is
 * cut into 8-byte blocks each enciphered alone, and each block is written as 16 lower-case hex
 * digits, followed by one decimal digit giving the last block's length when that block is partial.
 * Decrypt reads back only whole 16-digit groups, takes any character that is not lower-case hex as
 * zero and drops zero bytes from the result. EncryptBlocks and DecryptBlocks work in place on raw
 * blocks and refuse a null buffer or a count below one.
 */
#include "crypto/ValueCipher.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <random>
#include <string>

namespace zq {
namespace {

using namespace std::string_literals;

using Key = std::array<uint8_t, 8>;

// Character i is XORed into byte i % 8 as an unsigned byte: in the 17-character case byte 0 gets
// 'a' ^ 'a' ^ 'X', and bytes 1 to 7 each see the same letter twice, leaving 0.
TEST(ValueCipherFoldKey, FoldsTextOntoEightBytes) {
    struct Case {
        std::string text;
        Key key;
    };
    const Case cases[] = {
        {"", {0, 0, 0, 0, 0, 0, 0, 0}},
        {"wqm", {'w', 'q', 'm', 0, 0, 0, 0, 0}},
        {"abcdefgh", {'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h'}},
        // The ninth character falls back onto byte 0.
        {"abcdefgha", {0, 'b', 'c', 'd', 'e', 'f', 'g', 'h'}},
        {"abcdefghij", {'a' ^ 'i', 'b' ^ 'j', 'c', 'd', 'e', 'f', 'g', 'h'}},
        {"abcdefghabcdefghX", {'a' ^ 'a' ^ 'X', 0, 0, 0, 0, 0, 0, 0}},
        {"\xff\x80"s, {0xff, 0x80, 0, 0, 0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(ValueCipher::FoldKey(c.text), c.key);
    }
}

// Only '0' to '9' and 'a' to 'f' have values; upper-case letters, the neighbours '/', ':', '`' and
// 'g', and bytes from 0x80 up all give 0 instead of an error.
TEST(ValueCipherHexDigit, OnlyLowerCaseHexCounts) {
    const std::pair<char, int> cases[] = {
        {'0', 0},  {'5', 5}, {'9', 9}, {'a', 10}, {'c', 12}, {'f', 15}, {'A', 0},    {'F', 0},
        {'g', 0},  {'/', 0}, {':', 0}, {'`', 0},  {' ', 0},  {'\0', 0}, {'\xff', 0}, {'\x80', 0},
    };
    for (const auto& [c, value] : cases) {
        EXPECT_EQ(ValueCipher::HexDigitValue(c), value) << static_cast<int>(c);
    }
}

// Expected texts are DES-ECB results under the folded key "wqm\0\0\0\0\0"
// (and the zero key), taken from an independent implementation.
TEST(ValueCipherEncrypt, TextFormOfWholeAndPartialBlocks) {
    struct Case {
        std::string key;
        std::string plain;
        std::string cipher;
    };
    const Case cases[] = {
        {"wqm", "", ""},
        {"wqm", "password", "921978ba4e55eba1"},                   // 8 bytes: no count digit
        {"wqm", "123456789", "4c37493d58d05c979c5b9cf6144399521"},  // 9 bytes: two blocks and "1"
        {"wqm", "passwor", "2bb61f9fc6db25a51"},                   // 7 bytes: one padded block and "7"
        {"wqm", "admin", "3d30ad653a65f3bd5"},
        {"", "abc", "7e85d5ef386832c33"},  // empty key: all-zero DES key
    };
    ValueCipher cipher;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key + "/" + c.plain);
        EXPECT_EQ(cipher.Encrypt(c.key, c.plain), c.cipher);
        // An empty plaintext gives an empty text, so only non-empty rows are decrypted back.
        if (!c.cipher.empty()) {
            EXPECT_EQ(cipher.Decrypt(c.key, c.cipher), c.plain);
        }
    }
}

// Keys that fold to the same eight bytes must encrypt alike: the ninth 'a' cancels byte 0, and
// "wqm" is filled out with zero bytes; the s suffix keeps the NULs inside the literals.
TEST(ValueCipherEncrypt, LongKeyIsFoldedBeforeUse) {
    ValueCipher cipher;
    EXPECT_EQ(cipher.Encrypt("abcdefgha", "some value"), cipher.Encrypt("\0bcdefgh"s, "some value"));
    EXPECT_EQ(cipher.Encrypt("wqm", "x"), cipher.Encrypt("wqm\0\0\0\0\0"s, "x"));
}

// Plaintexts are drawn without zero bytes, since Decrypt drops them and such a text would not come
// back whole.
std::string RandomText(std::mt19937& rng, size_t length, bool allowZero) {
    std::uniform_int_distribution<int> byte(allowZero ? 0 : 1, 255);
    std::string s(length, '\0');
    for (char& c : s) c = static_cast<char>(byte(rng));
    return s;
}

TEST(ValueCipher, RoundTripsTextsWithoutZeroBytesAndWritesLowerCaseHex) {
    std::mt19937 rng(7);
    ValueCipher cipher;  // one object for all calls: nothing may carry over
    for (int i = 0; i < 400; ++i) {
        // Key lengths 0 to 19 cover keys both shorter and longer than eight bytes, so folding is
        // exercised too.
        const std::string key = RandomText(rng, rng() % 20, true);
        const std::string plain = RandomText(rng, rng() % 40, false);
        const std::string text = cipher.Encrypt(key, plain);

        // For a 13-byte plaintext, blocks = 20 / 8 = 2 and rest = 5, so the text is 32 hex digits
        // plus '5', 33 characters; a 0-byte plaintext gives an empty text.
        const size_t blocks = (plain.size() + 7) / 8;
        const size_t rest = plain.size() % 8;
        ASSERT_EQ(text.size(), 16 * blocks + (rest != 0 ? 1 : 0));
        ASSERT_TRUE(std::all_of(text.begin(), text.begin() + 16 * blocks,
                                [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }))
            << text;
        if (rest != 0) {
            ASSERT_EQ(text.back(), static_cast<char>('0' + rest));
        }

        ASSERT_EQ(cipher.Decrypt(key, text), plain);
    }
}

TEST(ValueCipherDecrypt, DropsZeroBytes) {
    ValueCipher cipher;
    // 14 bytes holding four zeros make two blocks, and Decrypt returns the 10 other characters; a
    // block of only zeros comes back as nothing.
    const std::string plain = "ab\0cd\0\0efghij\0"s;
    EXPECT_EQ(cipher.Decrypt("k", cipher.Encrypt("k", plain)), "abcdefghij");
    EXPECT_EQ(cipher.Decrypt("k", cipher.Encrypt("k", "\0\0\0\0\0\0\0\0"s)), "");
}

// Characters past the last whole group of 16 are ignored whatever they are, so 15 stray letters or
// the count digit change nothing.
TEST(ValueCipherDecrypt, ReadsOnlyWholeGroupsOfSixteen) {
    ValueCipher cipher;
    const std::string text = cipher.Encrypt("wqm", "password");  // 16 characters
    ASSERT_EQ(text.size(), 16u);
    EXPECT_EQ(cipher.Decrypt("wqm", text.substr(0, 15)), "");
    EXPECT_EQ(cipher.Decrypt("wqm", ""), "");
    EXPECT_EQ(cipher.Decrypt("wqm", text + "7"), "password");
    EXPECT_EQ(cipher.Decrypt("wqm", text + "zzzzzzzzzzzzzzz"), "password");

    // A 31-character tail of a two-block text leaves only the first block.
    const std::string two = cipher.Encrypt("wqm", "passwordpassword");
    EXPECT_EQ(cipher.Decrypt("wqm", two.substr(0, 31)), "password");
}

TEST(ValueCipherDecrypt, UpperCaseDigitsCountAsZero) {
    ValueCipher cipher;
    const std::string text = cipher.Encrypt("wqm", "secret value");
    std::string upper = text;
    std::string zeroed = text;
    for (size_t i = 0; i < text.size(); ++i) {
        upper[i] = static_cast<char>(std::toupper(static_cast<unsigned char>(text[i])));
        if (text[i] >= 'a' && text[i] <= 'f') zeroed[i] = '0';
    }
    // Guards against a text with no letters, where upper-casing would change nothing and the test
    // would prove nothing.
    ASSERT_NE(upper, text);
    EXPECT_NE(cipher.Decrypt("wqm", upper), "secret value");
    // toupper leaves digits alone and turns 'a' to 'f' into 'A' to 'F', which read as 0, so both
    // texts decode to the same bytes.
    EXPECT_EQ(cipher.Decrypt("wqm", upper), cipher.Decrypt("wqm", zeroed));
}

TEST(ValueCipherBlocks, RefuseNullBufferOrCountBelowOne) {
    ValueCipher cipher;
    const Key key = ValueCipher::FoldKey("wqm");
    uint8_t data[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    const uint8_t before[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    // Zero, negative and the lowest int32 count are refused in both directions, and the buffer
    // must stay as it was.
    for (int32_t count : {0, -1, INT32_MIN}) {
        EXPECT_FALSE(cipher.EncryptBlocks(key.data(), data, count));
        EXPECT_FALSE(cipher.DecryptBlocks(key.data(), data, count));
    }
    EXPECT_FALSE(cipher.EncryptBlocks(key.data(), nullptr, 1));
    EXPECT_FALSE(cipher.DecryptBlocks(key.data(), nullptr, 1));
    EXPECT_TRUE(std::equal(data, data + 8, before));
}

TEST(ValueCipherBlocks, EachBlockIsEncipheredAlone) {
    ValueCipher cipher;
    const Key key = ValueCipher::FoldKey("wqm");
    uint8_t data[24] = {'p', 'a', 's', 's', 'w', 'o', 'r', 'd', '1', '2', '3', '4',
                        '5', '6', '7', '8', 'p', 'a', 's', 's', 'w', 'o', 'r', 'd'};
    uint8_t original[24];
    std::copy(data, data + 24, original);

    ASSERT_TRUE(cipher.EncryptBlocks(key.data(), data, 3));
    // Equal blocks give equal results: no chaining.
    EXPECT_TRUE(std::equal(data, data + 8, data + 16));
    uint8_t single[8] = {'1', '2', '3', '4', '5', '6', '7', '8'};
    ASSERT_TRUE(cipher.EncryptBlocks(key.data(), single, 1));
    // The middle block enciphered alone gives the same bytes as in the three-block call, so no
    // earlier block feeds into it.
    EXPECT_TRUE(std::equal(single, single + 8, data + 8));

    ASSERT_TRUE(cipher.DecryptBlocks(key.data(), data, 3));
    EXPECT_TRUE(std::equal(data, data + 24, original));
}

}  // namespace
}  // namespace zq
