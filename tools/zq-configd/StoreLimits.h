#pragma once
#include <cstddef>
#include <cstdint>

namespace zq::configd {

// What one module's configuration may hold (--max-files, --max-bytes).
struct StoreLimits {
    size_t maxFiles = 1024;
    uint64_t maxBytes = 16u << 20;
};

}  // namespace zq::configd
