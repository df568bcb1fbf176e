// libFuzzer target for the receive path: any byte stream, cut into reads at
// points the input chooses, must be taken apart exactly as the packet rules
// say, whatever state the link is in and whichever callers wait.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "link/ReceiveCheck.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string problem = zq::fuzz::CheckReceive(data, size, nullptr);
    if (!problem.empty()) {
        std::fprintf(stderr, "receive path: %s\n", problem.c_str());
        __builtin_trap();
    }
    return 0;
}
