#pragma once
#include <cstdint>
#include <new>
#include <utility>

#include "zq_cmder_helper.h"

namespace zq {

// Runs an export's work so that no C++ exception reaches the host, which
// may be C or may not expect any: out of memory is `noMemory`, anything
// else `failed`.
template <typename Result, typename Work>
Result Guarded(Result noMemory, Result failed, Work&& work) noexcept {
    try {
        return work();
    } catch (const std::bad_alloc&) {
        return noMemory;
    } catch (...) {
        return failed;
    }
}

// The work exports: 15 when memory ran out, 2 ("Comander transfer
// failure") for any other failure inside.
template <typename Work>
int32_t Guarded(Work&& work) noexcept {
    return Guarded<int32_t>(ZQ_ERR_NOT_ENOUGH_HEAP_MEM, ZQ_TRANSFER_FAILURE, std::forward<Work>(work));
}

}  // namespace zq
