#include "zq_log_client.h"

#include <cstdlib>
#include <new>

namespace {

// The C++ side of a C host's log function. Built without exceptions and RTTI
// and allocated with malloc, so a C host links it without the C++ runtime.
class FunctionLogClient final : public CLogClient {
public:
    FunctionLogClient(ZQLogFunction function, void* context) : m_function(function), m_context(context) {}
    ~FunctionLogClient() = default;

    int SendFrameStr(int frameKind, int level, const char* text) override {
        return m_function(m_context, frameKind, level, text);
    }

private:
    ZQLogFunction m_function;
    void* m_context;
};

}  // namespace

extern "C" CLogClient* zq_log_client_new(ZQLogFunction function, void* context) {
    if (function == nullptr) return nullptr;
    void* memory = std::malloc(sizeof(FunctionLogClient));
    if (memory == nullptr) return nullptr;
    return new (memory) FunctionLogClient(function, context);
}

extern "C" void zq_log_client_free(CLogClient* client) {
    if (client == nullptr) return;
    // Every CLogClient a C host holds comes from zq_log_client_new.
    auto* own = static_cast<FunctionLogClient*>(client);
    own->~FunctionLogClient();
    std::free(own);
}
