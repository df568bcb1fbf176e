// Compiled as C++: the header builds, and a host can implement CLogClient.
#include "zq_cmder_helper.h"

#include <cstddef>
#include <cstdio>

namespace {
class PrintingClient : public CLogClient {
public:
    int SendFrameStr(int, int, const char*) override { return 0; }
};
}  // namespace

int main() {
    PrintingClient client;
    CLogClient* base = &client;
    static_assert(offsetof(ZQProxyClientInfo, value3) == 20);
    static_assert(sizeof(ZQLinkInfo) == 1348);
    return base->SendFrameStr(62, 0, "x");
}
