// Any bytes another host could put on the stream or a plain subject, read
// as a manifest (under small and default limits), a confirmation and a
// heartbeat. Never a crash; what is accepted keeps the rules a host relies
// on, and writes back to the very same bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "jetstream/ConfigSubjects.h"
#include "jetstream/VersionWire.h"

namespace {

using namespace zq::configd;

void Require(bool condition) {
    if (!condition) std::abort();
}

void CheckManifest(std::string_view bytes, const VersionLimits& limits) {
    Manifest m;
    if (DecodeManifest(bytes, limits, m) != WireVerdict::Ok) return;
    Require(m.files.size() <= limits.maxFiles);
    Require(m.partSize >= kMinPartSize);
    Require(ConfigSubjects::ValidHost(m.origin));
    uint64_t total = 0;
    for (size_t i = 0; i < m.files.size(); ++i) {
        Require(ValidFileName(m.files[i].name));
        Require(m.files[i].sha256.size() == 64);
        Require(i == 0 || m.files[i - 1].name < m.files[i].name);
        total += m.files[i].size;
    }
    Require(total <= limits.maxBytes);
    Require(EncodeManifest(m) == bytes);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    CheckManifest(bytes, {});
    CheckManifest(bytes, {.maxFiles = 2, .maxBytes = 100});
    if (const auto c = DecodeConfirmation(bytes)) {
        Require(ConfigSubjects::ValidHost(c->host));
        Require(EncodeConfirmation(*c) == bytes);
    }
    if (const auto p = DecodePresence(bytes)) {
        Require(ConfigSubjects::ValidHost(p->host));
        Require(EncodePresence(*p) == bytes);
    }
    return 0;
}
