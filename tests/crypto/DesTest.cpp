/*
 * Checks a single-block DES cipher against fixed known answers and against OpenSSL. FromHex turns
 * 16 hex digits into a block, and Apply builds a fresh Des, sets the key for one direction and
 * ciphers one block in place. The table is checked in both directions, and flipping each key
 * byte's low bit must change nothing. A seeded random run then compares encryption and decryption
 * with OpenSSL's DES-ECB, which OpenSslDes loads through the legacy provider.
 */
#include "crypto/Des.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/provider.h>

#include <array>
#include <cstring>
#include <memory>
#include <random>
#include <string>

namespace zq {
namespace {

using Block = std::array<uint8_t, 8>;

// Reads two hex digits per byte from the first 16 characters, so "0123..." starts 0x01, 0x23; the
// text must hold at least 16 digits.
Block FromHex(const char* hex) {
    Block b{};
    for (size_t i = 0; i < 8; ++i) {
        b[i] = static_cast<uint8_t>(std::stoul(std::string(hex + 2 * i, 2), nullptr, 16));
    }
    return b;
}

// A new Des per call keeps key schedules from carrying over; data is taken by value, ciphered in
// place and returned.
Block Apply(const Block& key, Block data, Des::Direction direction) {
    Des des;
    des.SetKey(key.data(), direction);
    des.Crypt(data.data());
    return data;
}

struct KnownAnswer {
    const char* key;
    const char* plain;
    const char* cipher;
};

// Published answers: the classic worked example, FIPS 81's "Now is the time"
// blocks, and a selection from NBS SP 500-20 (variable plaintext, variable
// key, permutation and substitution tables).
constexpr KnownAnswer kKnownAnswers[] = {
    {"133457799BBCDFF1", "0123456789ABCDEF", "85E813540F0AB405"},
    {"0123456789ABCDEF", "4E6F772069732074", "3FA40E8A984D4815"},
    {"0123456789ABCDEF", "68652074696D6520", "6A271787AB8883F9"},
    // Variable plaintext.
    {"0101010101010101", "8000000000000000", "95F8A5E5DD31D900"},
    {"0101010101010101", "4000000000000000", "DD7F121CA5015619"},
    {"0101010101010101", "2000000000000000", "2E8653104F3834EA"},
    {"0101010101010101", "1000000000000000", "4BD388FF6CD81D4F"},
    {"0101010101010101", "0800000000000000", "20B9E767B2FB1456"},
    {"0101010101010101", "0400000000000000", "55579380D77138EF"},
    {"0101010101010101", "0200000000000000", "6CC5DEFAAF04512F"},
    {"0101010101010101", "0100000000000000", "0D9F279BA5D87260"},
    {"0101010101010101", "0000000000000001", "166B40B44ABA4BD6"},
    // Variable key.
    {"8001010101010101", "0000000000000000", "95A8D72813DAA94D"},
    {"4001010101010101", "0000000000000000", "0EEC1487DD8C26D5"},
    {"2001010101010101", "0000000000000000", "7AD16FFB79C45926"},
    {"1001010101010101", "0000000000000000", "D3746294CA6A6CF3"},
    {"0801010101010101", "0000000000000000", "809F5F873C1FD761"},
    {"0401010101010101", "0000000000000000", "C02FAFFEC989D1FC"},
    {"0201010101010101", "0000000000000000", "4615AA1D33E72F10"},
    {"0180010101010101", "0000000000000000", "2055123350C00858"},
    {"0101010101010102", "0000000000000000", "869EFD7F9F265A09"},
    // Permutation.
    {"1046913489980131", "0000000000000000", "88D55E54F54C97B4"},
    {"1007103489988020", "0000000000000000", "0C0CC00C83EA48FD"},
    {"10071034C8980120", "0000000000000000", "83BC8EF3A6570183"},
    {"1046103489988020", "0000000000000000", "DF725DCAD94EA2E9"},
    {"1086911519190101", "0000000000000000", "E652B53B550BE8B0"},
    {"1086911519580101", "0000000000000000", "AF527120C485CBB0"},
    {"5107B01519580101", "0000000000000000", "0F04CE393DB926D5"},
    {"1007B01519190101", "0000000000000000", "C9F00FFC74079067"},
    {"3107915498080101", "0000000000000000", "7CFD82A593252B4E"},
    // Substitution.
    {"7CA110454A1A6E57", "01A1D6D039776742", "690F5B0D9A26939B"},
    {"0131D9619DC1376E", "5CD54CA83DEF57DA", "7A389D10354BD271"},
    {"07A1133E4A0B2686", "0248D43806F67172", "868EBB51CAB4599A"},
    {"3849674C2602319E", "51454B582DDF440A", "7178876E01F19B2A"},
    {"04B915BA43FEB5B6", "42FD443059577FA2", "AF37FB421F8C4095"},
    {"0113B970FD34F2CE", "059B5E0851CF143A", "86A560F10EC6D85B"},
    {"0170F175468FB5E6", "0756D8E0774761D2", "0CD3DA020021DC09"},
    {"43297FAD38E373FE", "762514B829BF486A", "EA676B2CB7DB2B7A"},
    {"07A7137045DA2A16", "3BDD119049372802", "DFD64A815CAF1A0F"},
};

// Each row must encrypt plain to cipher and decrypt cipher back to plain under the same key;
// SCOPED_TRACE names a failing row by its key and plaintext.
TEST(Des, MatchesPublishedAnswersBothWays) {
    for (const KnownAnswer& v : kKnownAnswers) {
        SCOPED_TRACE(std::string(v.key) + " " + v.plain);
        const Block key = FromHex(v.key);
        EXPECT_EQ(Apply(key, FromHex(v.plain), Des::Direction::Encrypt), FromHex(v.cipher));
        EXPECT_EQ(Apply(key, FromHex(v.cipher), Des::Direction::Decrypt), FromHex(v.plain));
    }
}

// DES uses the low bit of each key byte only for parity, so XORing every byte with 0x01 must leave
// the result unchanged.
TEST(Des, IgnoresParityBits) {
    const Block plain = FromHex("0123456789ABCDEF");
    const Block key = FromHex("133457799BBCDFF1");
    Block flipped = key;
    for (uint8_t& b : flipped) b ^= 0x01;
    EXPECT_EQ(Apply(flipped, plain, Des::Direction::Encrypt), Apply(key, plain, Des::Direction::Encrypt));
}

// OpenSSL 3 keeps DES in its legacy provider.
class OpenSslDes {
public:
    // Providers and cipher are held by unique_ptrs with their own free functions; members are
    // destroyed in reverse order, freeing the cipher before unloading the providers.
    OpenSslDes()
        : m_legacy(OSSL_PROVIDER_load(nullptr, "legacy"), &OSSL_PROVIDER_unload),
          m_default(OSSL_PROVIDER_load(nullptr, "default"), &OSSL_PROVIDER_unload),
          m_cipher(EVP_CIPHER_fetch(nullptr, "DES-ECB", nullptr), &EVP_CIPHER_free) {}

    // Ready is false if either provider failed to load or DES-ECB could not be fetched; the test
    // asserts it before any use.
    bool Ready() const { return m_legacy && m_default && m_cipher; }

    // A fresh context per call takes the key and no IV, as ECB needs none; padding is switched off
    // so the one 8-byte block comes out of the update, and any failure or other length is recorded
    // while a zero block is returned.
    Block Apply(const Block& key, const Block& in, bool encrypt) const {
        std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
        Block out{};
        int len = 0;
        if (!ctx || EVP_CipherInit_ex2(ctx.get(), m_cipher.get(), key.data(), nullptr, encrypt ? 1 : 0, nullptr) != 1 ||
            EVP_CIPHER_CTX_set_padding(ctx.get(), 0) != 1 ||
            EVP_CipherUpdate(ctx.get(), out.data(), &len, in.data(), static_cast<int>(in.size())) != 1 || len != 8) {
            ADD_FAILURE() << "OpenSSL DES-ECB failed";
        }
        return out;
    }

private:
    std::unique_ptr<OSSL_PROVIDER, decltype(&OSSL_PROVIDER_unload)> m_legacy;
    std::unique_ptr<OSSL_PROVIDER, decltype(&OSSL_PROVIDER_unload)> m_default;
    std::unique_ptr<EVP_CIPHER, decltype(&EVP_CIPHER_free)> m_cipher;
};

TEST(Des, AgreesWithOpenSslOnRandomKeysAndBlocks) {
    const OpenSslDes oracle;
    ASSERT_TRUE(oracle.Ready());
    // A fixed seed makes the 500 keys and 4,000 blocks the same on each run.
    std::mt19937_64 rng(20240611);
    Des enc;
    Des dec;
    for (int k = 0; k < 500; ++k) {
        Block key{};
        const uint64_t kv = rng();
        // The random value's bytes are copied in host order; both implementations get the same
        // bytes, so that order does not matter.
        std::memcpy(key.data(), &kv, 8);
        // The same two objects are rekeyed each round, so SetKey must fully replace the previous
        // key schedule.
        enc.SetKey(key.data(), Des::Direction::Encrypt);
        dec.SetKey(key.data(), Des::Direction::Decrypt);
        for (int b = 0; b < 8; ++b) {
            Block plain{};
            const uint64_t pv = rng();
            std::memcpy(plain.data(), &pv, 8);
            Block data = plain;
            enc.Crypt(data.data());
            ASSERT_EQ(data, oracle.Apply(key, plain, true));
            dec.Crypt(data.data());
            ASSERT_EQ(data, plain);
            // Deciphering a block never enciphered must agree as well.
            Block other = plain;
            // The plaintext itself is deciphered and compared with OpenSSL's decrypt direction,
            // testing Decrypt apart from the round trip.
            dec.Crypt(other.data());
            ASSERT_EQ(other, oracle.Apply(key, plain, false));
        }
    }
}

}  // namespace
}  // namespace zq
