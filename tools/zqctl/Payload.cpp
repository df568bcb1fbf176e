/*
 * Turns the payload options into bytes: hex is parsed, text is taken byte for byte, and a file is
 * read whole. Giving two or more sources is refused before anything is parsed or read. Any result
 * longer than kMaxPayloadBytes is refused. ReadFile stops reading soon after the size passes that
 * limit, so a large file is never read in full. PayloadData gives the send calls a pointer that is
 * never null.
 */
#include "Payload.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>

#include "Limits.h"
#include "Parse.h"

namespace zqctl {

namespace {
std::vector<uint8_t> ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw BadInput("cannot read payload file '" + path + "': " + std::strerror(errno));
    std::vector<uint8_t> bytes;
    // One byte more than fits is enough to refuse the file.
    char buffer[4096];
    // Reading stops after the first block that takes the size past the limit, so at most one block
    // beyond it is kept, which is enough for BuildPayload to refuse the file.
    while (in && bytes.size() <= kMaxPayloadBytes) {
        in.read(buffer, sizeof buffer);
        bytes.insert(bytes.end(), buffer, buffer + in.gcount());
    }
    // Only bad() counts as a failure here, since reaching the end of the file also sets failbit
    // and is the normal way out of the loop.
    if (in.bad()) throw BadInput("cannot read payload file '" + path + "'");
    return bytes;
}
}  // namespace

std::vector<uint8_t> BuildPayload(const PayloadSource& source) {
    // Each source present counts once, so for example --hex with --file gives 2 and is refused.
    const int given = (source.hex ? 1 : 0) + (source.text ? 1 : 0) + (source.file ? 1 : 0);
    if (given > 1) throw BadInput("give the payload once: --hex, --text or --file");
    std::vector<uint8_t> payload;
    if (source.hex) payload = ParseHex(*source.hex);
    if (source.text) payload.assign(source.text->begin(), source.text->end());
    if (source.file) payload = ReadFile(*source.file);
    // This check covers all three sources, including a file that ReadFile cut off just past the
    // limit.
    if (payload.size() > kMaxPayloadBytes)
        throw BadInput("payload does not fit one packet (at most " + std::to_string(kMaxPayloadBytes) + " bytes)");
    return payload;
}

const uint8_t* PayloadData(const std::vector<uint8_t>& payload) {
    static const uint8_t kNoBytes = 0;
    // An empty vector's data() may be null, so a static byte stands in for its address. Nothing is
    // read through it when the length is 0.
    return payload.empty() ? &kNoBytes : payload.data();
}

}  // namespace zqctl
