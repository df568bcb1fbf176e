/*
 * Hashes a buffer with OpenSSL's one-shot EVP_Digest and spells the 32-byte digest as lowercase
 * hex.
 */
#include "Sha256.h"

#include <openssl/evp.h>

#include <stdexcept>

namespace zq::configd {

std::string Sha256Hex(std::string_view data) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    // Any OpenSSL failure or unexpected length throws instead of returning a partial hash.
    if (EVP_Digest(data.data(), data.size(), digest, &length, EVP_sha256(), nullptr) != 1 || length != 32)
        throw std::runtime_error("SHA-256 failed");
    static constexpr char kHex[] = "0123456789abcdef";
    std::string hex(64, '0');
    for (unsigned int i = 0; i < 32; ++i) {
        hex[2 * i] = kHex[digest[i] >> 4];
        hex[2 * i + 1] = kHex[digest[i] & 15];
    }
    return hex;
}

}  // namespace zq::configd
