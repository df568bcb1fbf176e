#pragma once
#include <array>
#include <cstdint>
#include <map>
#include <mutex>
#include <random>
#include <string>
#include <vector>

namespace zq::test {

// The exports a host thread may call while the library is initialised
// (END_ZQ_CMDER is left to the thread that owns the lifecycle).
enum ExportId {
    EXPORT_INIT,
    EXPORT_ERRSTR,
    EXPORT_SEND_LOCAL,
    EXPORT_SEND_DEVICE,
    EXPORT_SEND_PROXY,
    EXPORT_SYN_MODULE,
    EXPORT_SYN_ALL,
    EXPORT_FILES_CHANGED,
    EXPORT_REALWATCH,
    EXPORT_MODULE_STATUS,
    EXPORT_UPDATE_CLIENT,
    EXPORT_PROXY_CLIENT,
    EXPORT_PROXY_LINK,
    EXPORT_DEVICE_LINK,
    EXPORT_COUNT
};
const char* ExportName(ExportId id);

// Results per export and every call whose result or output broke its rules.
class CallTally {
public:
    void Add(ExportId id, int32_t result, bool badArguments, const std::string& problem);
    std::vector<std::string> Problems();
    uint64_t Calls();
    uint64_t BadArgumentCalls();
    // One line per export: calls and how many gave each result.
    std::string Table();

private:
    std::mutex m_lock;
    std::array<std::map<int32_t, uint64_t>, EXPORT_COUNT> m_results;
    uint64_t m_badArguments = 0;
    std::vector<std::string> m_problems;
};

// Calls exports with random arguments, sound ones mostly and bad ones often
// (wrong record sizes, null pointers, counts over the limits, texts too long,
// lengths past the packet limit), and checks each result against the set the
// export may give for those arguments.
class RandomCaller {
public:
    struct Options {
        std::vector<uint16_t> modules;                       // destinations to pick from
        std::vector<uint32_t> timeouts{0, 10, 100, 300, 1000};  // query time-outs, ms
        bool includeInit = true;                             // INIT_ZQ_CMDER while initialised
        int sendShare = 0;                                   // in tenths: calls that are sends, beyond the mix
    };
    RandomCaller(uint64_t seed, Options options, CallTally& tally);

    // One export at random: picked, then called.
    ExportId Pick();
    void CallOne() { Call(Pick()); }
    void Call(ExportId id);

private:
    uint64_t Below(uint64_t n) { return n == 0 ? 0 : m_random() % n; }
    uint16_t Module();
    uint32_t Timeout();
    void Check(ExportId id, int32_t result, const std::vector<int32_t>& allowed, bool bad, std::string problem = {});

    void SendLocal();
    void SendDevice();
    void SendProxy();
    void SynModule();
    void FilesChanged();
    void RealWatch();
    void ModuleStatus();
    void UpdateClient();
    void ProxyClient();
    void LinkInfo(bool device);
    void ErrorText();

    std::mt19937_64 m_random;
    Options m_options;
    CallTally& m_tally;
    std::vector<uint8_t> m_data;  // payload source, longer than any 16-bit length
};

}  // namespace zq::test
