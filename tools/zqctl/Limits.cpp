#include "Limits.h"

namespace zqctl {

namespace {
size_t Digits(uint32_t value) {
    size_t n = 1;
    while (value >= 10) {
        value /= 10;
        ++n;
    }
    return n;
}

// <?xml version="1.0" encoding="gb2312"?>
constexpr size_t kDeclaration = 39;
// \n<RealWatchUnit ModuleID="" MagicCode="840320">
constexpr size_t kUnitStart = 47;
// \n</RealWatchUnit>
constexpr size_t kUnitEnd = 17;
// \n   <RealWatchRecord KeyID="" KeyValue="" KeyPro="" KeyValueType="">\n   </RealWatchRecord>
constexpr size_t kRecord = 90;
}  // namespace

size_t RealWatchTextSize(uint16_t moduleId, std::span<const ZQWatchRecord> records) {
    size_t size = kDeclaration + kUnitStart + Digits(moduleId) + kUnitEnd;
    for (const ZQWatchRecord& r : records)
        size += kRecord + Digits(r.keyId) + Digits(r.keyValue) + Digits(r.keyPro) + Digits(r.keyValueType);
    return size;
}

}  // namespace zqctl
