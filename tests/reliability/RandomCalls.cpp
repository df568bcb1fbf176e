/*
 * Drives the library's exports with random arguments and checks every outcome. A RandomCaller
 * picks an export with Pick, and Call hands it to a helper for that export. The helper draws
 * arguments from the caller's own generator and from its m_data bytes, calls the export, and
 * passes the result, the set of results allowed for those arguments, a bad-argument flag and any
 * broken output rule to Check. Check records all of it in a CallTally shared by reference, whose
 * mutex lets callers on several threads report into one tally while each keeps its own seeded
 * sequence.
 */
#include "reliability/RandomCalls.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>

#include "zq_cmder_helper.h"

namespace zq::test {

namespace {
// Sentinel written into an output before a query, so a write the export should not make shows as a
// changed value.
constexpr int32_t kUntouched = 0x5A5A5A5A;
}

const char* ExportName(ExportId id) {
    // Indexed by ExportId, so the order must match the enum; EXPORT_COUNT itself has no entry.
    static constexpr const char* kNames[EXPORT_COUNT] = {
        "INIT_ZQ_CMDER",          "GET_ERRSTR",        "SEND_CMD_TO_LOCALMODULE", "SEND_CMD_TO_CONTROLDEVICE",
        "SEND_CMD_TO_PROXY",      "SYN_MODULE_CONFIG", "SYN_ALL_CONFIG",          "SEND_FILES_CHANGED_NOTIFY",
        "REPORT_REALWATCH_INFO",  "GET_MODULE_STATUS", "GET_UPDATE_CLIENT_INFO",  "GET_PROXY_CLIENT_INFO",
        "GET_PROXY_LINK_INFO",    "GET_DEVICE_LINK_INFO"};
    return kNames[id];
}

void CallTally::Add(ExportId id, int32_t result, bool badArguments, const std::string& problem) {
    std::lock_guard<std::mutex> guard(m_lock);
    // Each export keeps a map from result to count, so results that were never expected still show
    // up in Table.
    ++m_results[id][result];
    if (badArguments) ++m_badArguments;
    // Only the first 100 problems are kept, so a broken export cannot grow the list without bound;
    // counts still cover every call.
    if (!problem.empty() && m_problems.size() < 100) m_problems.push_back(std::string(ExportName(id)) + ": " + problem);
}

std::vector<std::string> CallTally::Problems() {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_problems;
}

// Sums every result count of every export, so it counts each Add once whether or not the call had
// a problem.
uint64_t CallTally::Calls() {
    std::lock_guard<std::mutex> guard(m_lock);
    uint64_t n = 0;
    for (const auto& results : m_results)
        for (const auto& [result, count] : results) n += count;
    return n;
}

uint64_t CallTally::BadArgumentCalls() {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_badArguments;
}

// Each line reads like "  GET_MODULE_STATUS: 7 calls; 0x5 9x2", with results in ascending order
// because the maps are ordered.
std::string CallTally::Table() {
    std::lock_guard<std::mutex> guard(m_lock);
    std::ostringstream out;
    for (int id = 0; id < EXPORT_COUNT; ++id) {
        uint64_t n = 0;
        for (const auto& [result, count] : m_results[static_cast<size_t>(id)]) n += count;
        out << "  " << ExportName(static_cast<ExportId>(id)) << ": " << n << " calls;";
        for (const auto& [result, count] : m_results[static_cast<size_t>(id)]) out << " " << result << "x" << count;
        out << "\n";
    }
    return out.str();
}

RandomCaller::RandomCaller(uint64_t seed, Options options, CallTally& tally)
    : m_random(seed), m_options(std::move(options)), m_tally(tally), m_data(65536 + 64) {
    for (uint8_t& b : m_data) b = static_cast<uint8_t>(m_random());
}

uint16_t RandomCaller::Module() {
    // An empty module list, or one draw in eight, gives any 16-bit id, so destinations nobody
    // registered are tried too.
    if (m_options.modules.empty() || Below(8) == 0) return static_cast<uint16_t>(m_random());
    return m_options.modules[Below(m_options.modules.size())];
}

uint32_t RandomCaller::Timeout() { return m_options.timeouts[Below(m_options.timeouts.size())]; }

// A problem found by a helper is kept as it is; otherwise a result outside `allowed` becomes the
// problem.
void RandomCaller::Check(ExportId id, int32_t result, const std::vector<int32_t>& allowed, bool bad, std::string problem) {
    if (problem.empty() && std::find(allowed.begin(), allowed.end(), result) == allowed.end()) {
        problem = "result " + std::to_string(result) + " is not one of {";
        for (int32_t a : allowed) problem += std::to_string(a) + ",";
        // Turns the trailing comma into the closing brace, e.g. "{0,5," becomes "{0,5}".
        problem.back() = '}';
    }
    m_tally.Add(id, result, bad, problem);
}

ExportId RandomCaller::Pick() {
    // Queries and sends more often than the rest.
    static constexpr ExportId kMix[] = {
        EXPORT_INIT,          EXPORT_ERRSTR,        EXPORT_SYN_ALL,       EXPORT_SEND_LOCAL,    EXPORT_SEND_LOCAL,
        EXPORT_SEND_DEVICE,   EXPORT_SEND_PROXY,    EXPORT_SYN_MODULE,    EXPORT_SYN_MODULE,    EXPORT_FILES_CHANGED,
        EXPORT_FILES_CHANGED, EXPORT_REALWATCH,     EXPORT_REALWATCH,     EXPORT_MODULE_STATUS, EXPORT_MODULE_STATUS,
        EXPORT_UPDATE_CLIENT, EXPORT_UPDATE_CLIENT, EXPORT_PROXY_CLIENT,  EXPORT_PROXY_LINK,    EXPORT_DEVICE_LINK};
    static constexpr ExportId kSends[] = {EXPORT_SEND_LOCAL, EXPORT_SEND_LOCAL, EXPORT_SEND_DEVICE, EXPORT_SEND_PROXY};
    // sendShare counts tenths: with 3, draws 0, 1 and 2 of Below(10) go to kSends, so about 30% of
    // calls are sends on top of those the mix already holds.
    if (static_cast<int>(Below(10)) < m_options.sendShare) return kSends[Below(std::size(kSends))];
    ExportId id = kMix[Below(std::size(kMix))];
    // With includeInit off, the INIT slot becomes an error-text call, so the mix keeps its size
    // and the other weights do not shift.
    if (id == EXPORT_INIT && !m_options.includeInit) id = EXPORT_ERRSTR;
    return id;
}

void RandomCaller::Call(ExportId id) {
    switch (id) {
        case EXPORT_INIT: {
            // A second INIT changes nothing, not even the callback.
            const int32_t r = INIT_ZQ_CMDER(Module(), nullptr, nullptr);
            // Always flagged as bad arguments, because the library is already initialised when
            // callers run.
            Check(id, r, {ZQ_ALREADY_INIT}, true);
            return;
        }
        case EXPORT_ERRSTR: ErrorText(); return;
        case EXPORT_SEND_LOCAL: SendLocal(); return;
        case EXPORT_SEND_DEVICE: SendDevice(); return;
        case EXPORT_SEND_PROXY: SendProxy(); return;
        case EXPORT_SYN_MODULE: SynModule(); return;
        case EXPORT_SYN_ALL: {
            const int32_t r = SYN_ALL_CONFIG(static_cast<uint32_t>(m_random()), 0, 1, 2, static_cast<uint32_t>(m_random()));
            // Any arguments must give ZQ_API_NOT_SUPPORT, so the call is not counted as bad.
            Check(id, r, {ZQ_API_NOT_SUPPORT}, false);
            return;
        }
        case EXPORT_FILES_CHANGED: FilesChanged(); return;
        case EXPORT_REALWATCH: RealWatch(); return;
        case EXPORT_MODULE_STATUS: ModuleStatus(); return;
        case EXPORT_UPDATE_CLIENT: UpdateClient(); return;
        case EXPORT_PROXY_CLIENT: ProxyClient(); return;
        case EXPORT_PROXY_LINK: LinkInfo(false); return;
        case EXPORT_DEVICE_LINK: LinkInfo(true); return;
        case EXPORT_COUNT: return;
    }
}

void RandomCaller::ErrorText() {
    static constexpr int32_t kOdd[] = {-1, 33, 37, 1000, INT32_MIN, INT32_MAX};
    // One draw in three takes an out-of-range code from kOdd; the others take 0 to 32.
    const int32_t code = Below(3) == 0 ? kOdd[Below(std::size(kOdd))] : static_cast<int32_t>(Below(33));
    const char* text = GET_ERRSTR(code);
    const bool known = code >= 0 && code <= 32;
    std::string problem;
    if (text == nullptr) {
        problem = "no text for " + std::to_string(code);
    } else if (known == (std::strcmp(text, "Unknown") == 0)) {
        problem = "text \"" + std::string(text) + "\" for " + std::to_string(code);
    }
    // GET_ERRSTR returns no code, so the tally records 0 for known codes and -1 for unknown ones.
    m_tally.Add(EXPORT_ERRSTR, known ? 0 : -1, !known, problem);
}

namespace {
// Lengths a host may pass: within the packet, at and past the limit, and
// values whose low 16 bits are all that count.
int32_t SendLength(uint64_t pick, uint64_t small) {
    // Picks 0 to 5 give fixed edge lengths and 6 to 11 take `small`, so half the sends have 0 to
    // 63 bytes.
    switch (pick) {
        case 0: return 0;
        case 1: return 8156;
        case 2: return 8157;
        case 3: return 20000;
        case 4: return -1;  // 65535 bytes
        // Its low 16 bits are 10, so the check treats this length as small and sound.
        case 5: return 65536 + 10;
        default: return static_cast<int32_t>(small);
    }
}
}  // namespace

void RandomCaller::SendLocal() {
    const int32_t length = SendLength(Below(12), Below(64));
    const bool nullData = Below(20) == 0;
    uint32_t command = static_cast<uint32_t>(m_random());
    // A registration request of its own would take over another module's id.
    if (command == 0xABD3) command = 0x1234;
    const int32_t r = SEND_CMD_TO_LOCALMODULE(Module(), command, length, nullData ? nullptr : m_data.data());
    // Bad when the data is null or the low 16 bits pass 8156: 8157 and 20000 are bad, while 65546
    // (10) is not.
    Check(EXPORT_SEND_LOCAL, r, {ZQ_OK}, nullData || (length & 0xFFFF) > 8156);
}

void RandomCaller::SendDevice() {
    const int32_t length = SendLength(Below(12), Below(64));
    // Commands stay in 0x4000 to 0x400F; the same length rule as local sends decides whether the
    // arguments are bad.
    const int32_t r = SEND_CMD_TO_CONTROLDEVICE(static_cast<uint32_t>(m_random()), Module(), 0x4000 + static_cast<uint32_t>(Below(16)),
                                                length, m_data.data());
    Check(EXPORT_SEND_DEVICE, r, {ZQ_OK}, (length & 0xFFFF) > 8156);
}

void RandomCaller::SendProxy() {
    const int32_t length = SendLength(Below(12), Below(64));
    const int32_t r = SEND_CMD_TO_PROXY(static_cast<uint32_t>(m_random()), Module(), 0x5000 + static_cast<uint32_t>(Below(16)),
                                        length, m_data.data());
    Check(EXPORT_SEND_PROXY, r, {ZQ_OK}, (length & 0xFFFF) > 8156);
}

void RandomCaller::SynModule() {
    std::vector<uint16_t> ids(256);
    for (uint16_t& id : ids) id = Module();
    // Sentinel count; it is only read when a result array comes back.
    uint16_t outCount = 0xBEEF;
    ZQSyncResult* results = nullptr;
    const uint32_t timeout = Timeout();
    int32_t r = 0;
    bool bad = true;
    std::vector<int32_t> allowed;
    // Cases 0 to 3, about 40% of calls, each test one bad argument; the other 60% pass a sound
    // call and may meet any outcome of a live query.
    switch (Below(10)) {
        case 0:
            r = SYN_MODULE_CONFIG(1, 2, 1, ids.data(), nullptr, &results, timeout);
            allowed = {ZQ_ERR_STUCT_SIZE_NOMATCH};
            break;
        case 1:
            // A count of 0 or 65536 must be refused as naming no modules, unless the link is down
            // first.
            r = SYN_MODULE_CONFIG(1, 2, Below(2) == 0 ? 0 : 65536, ids.data(), &outCount, &results, timeout);
            allowed = {ZQ_PROXY_UNLINK, ZQ_SYN_NO_MODULES};
            break;
        case 2:
            r = SYN_MODULE_CONFIG(1, 2, Below(2) == 0 ? 257 : 1000, ids.data(), &outCount, &results, timeout);
            allowed = {ZQ_PROXY_UNLINK, ZQ_SYN_COUNT_TOO_BIG};
            break;
        case 3:
            r = SYN_MODULE_CONFIG(1, 2, 3, nullptr, &outCount, &results, timeout);
            allowed = {ZQ_PROXY_UNLINK, ZQ_ERR_STUCT_SIZE_NOMATCH};
            break;
        default: {
            // 65538 tests a count above 16 bits; every count here is treated as sound, so its
            // outcome only has to fall within the allowed set.
            static constexpr uint32_t kCounts[] = {1, 2, 3, 4, 256, 65536 + 2};
            const uint32_t count = kCounts[Below(std::size(kCounts))];
            r = SYN_MODULE_CONFIG(static_cast<uint32_t>(m_random()), 7, count, ids.data(), &outCount,
                                  Below(4) == 0 ? nullptr : &results, timeout);
            allowed = {ZQ_OK, ZQ_PROXY_UNLINK, 18, 19, 20, 21, ZQ_ERR_TIMEOUT};
            bad = false;
        }
    }
    std::string problem;
    if (results != nullptr) {
        // An array handed out must hold 1 to 256 entries; the loop still reads at most 256.
        if (outCount == 0 || outCount > 256) problem = "result array with a count of " + std::to_string(outCount);
        for (uint16_t i = 0; i < outCount && i < 256 && problem.empty(); ++i) {
            const int32_t code = results[i].result;
            // Each entry must be -1 or a code within the library's error range.
            if (code != -1 && (code < ZQ_ERR_NORMAL || code > ZQ_ERR_NO_DISK_SPACE)) problem = "entry code " + std::to_string(code);
        }
        // An array alongside a refusal is a problem whatever its entries hold, and this message
        // replaces any entry problem.
        if (r == ZQ_PROXY_UNLINK || r == ZQ_SYN_NO_MODULES || r == ZQ_SYN_COUNT_TOO_BIG || r == ZQ_ERR_STUCT_SIZE_NOMATCH)
            problem = "result array handed out with result " + std::to_string(r);
        // Freed with std::free, so the export hands ownership of its array to the caller.
        std::free(results);
    }
    Check(EXPORT_SYN_MODULE, r, allowed, bad, problem);
}

void RandomCaller::FilesChanged() {
    static const std::string kLong255(255, 'a');
    static const std::string kLong256(256, 'b');
    const char* text = nullptr;
    size_t textLength = 0;
    switch (Below(6)) {
        case 0: text = ""; break;
        case 1: text = kLong255.c_str(); textLength = 255; break;
        case 2: text = kLong256.c_str(); textLength = 256; break;
        case 3: text = nullptr; break;
        default: text = "config changed"; textLength = 14;
    }
    static constexpr int32_t kCounts[] = {0, 1, 2, 3, 31, 256, 257, 300, 65536 + 1};
    const int32_t count = kCounts[Below(std::size(kCounts))];
    std::vector<ZQFileEntry> files(256);
    for (size_t i = 0; i < files.size(); ++i) std::snprintf(files[i].name, sizeof files[i].name, "/opt/zq/config/%zu.kvd", i);
    const bool nullFiles = Below(8) == 0;
    // Only the low 16 bits count: 65537 gives 1 and 257 stays 257.
    const uint32_t n = static_cast<uint32_t>(count) & 0xFFFF;
    const int32_t r = SEND_FILES_CHANGED_NOTIFY(Module(), text, nullFiles ? nullptr : files.data(), count);
    // The checks run in this order: too long a text first, then no files, too many, a null list
    // and more than 30.
    if (textLength > 255) return Check(EXPORT_FILES_CHANGED, r, {ZQ_PROXY_UNLINK, ZQ_ERR_STRING_BOUNDARY}, true);
    // With no files, even a null text or list must be accepted.
    if (n == 0) return Check(EXPORT_FILES_CHANGED, r, {ZQ_OK, ZQ_PROXY_UNLINK}, false);
    if (n > 256) return Check(EXPORT_FILES_CHANGED, r, {ZQ_PROXY_UNLINK, ZQ_NOTIFY_COUNT_TOO_BIG}, true);
    if (nullFiles) return Check(EXPORT_FILES_CHANGED, r, {ZQ_PROXY_UNLINK, ZQ_NOTIFY_FILES_NULL}, true);
    // More than 30 files do not fit one packet: never reported as sent. A
    // full send queue, or a link that drops, fails any notice.
    if (n > 30) return Check(EXPORT_FILES_CHANGED, r, {ZQ_PROXY_UNLINK, ZQ_SEND_FAILED}, true);
    // A null text is flagged as bad but still allowed to succeed.
    Check(EXPORT_FILES_CHANGED, r, {ZQ_OK, ZQ_PROXY_UNLINK, ZQ_SEND_FAILED}, text == nullptr);
}

void RandomCaller::RealWatch() {
    static constexpr int32_t kCounts[] = {0, 1, 2, 5, 100, 256, 257, 65535, 65536 + 2};
    const int32_t count = kCounts[Below(std::size(kCounts))];
    std::vector<ZQWatchRecord> records(256);
    // Random field values, so how many records fit a packet varies from call to call.
    for (ZQWatchRecord& w : records) {
        w = {static_cast<uint32_t>(m_random()), static_cast<uint32_t>(m_random()), static_cast<uint16_t>(m_random()),
             static_cast<uint16_t>(m_random())};
    }
    const bool nullRecords = Below(10) == 0;
    // 65538 gives 2 and 65535 stays over the limit.
    const uint32_t n = static_cast<uint32_t>(count) & 0xFFFF;
    const int32_t r = REPORT_REALWATCH_INFO(static_cast<int32_t>(m_random()), count, nullRecords ? nullptr : records.data());
    if (n == 0) return Check(EXPORT_REALWATCH, r, {ZQ_OK, ZQ_PROXY_UNLINK}, false);
    if (n > 256) return Check(EXPORT_REALWATCH, r, {ZQ_PROXY_UNLINK, ZQ_REPORT_COUNT_TOO_BIG}, true);
    if (nullRecords) return Check(EXPORT_REALWATCH, r, {ZQ_PROXY_UNLINK, ZQ_ERR_STUCT_SIZE_NOMATCH}, true);
    // From 86 records a report no longer fits one packet: never reported as
    // sent. Between 68 and 85 it depends on the values.
    if (n >= 86) return Check(EXPORT_REALWATCH, r, {ZQ_PROXY_UNLINK, ZQ_SEND_FAILED}, true);
    // Over 60 records is flagged as bad, since from 68 a report may not fit one packet.
    Check(EXPORT_REALWATCH, r, {ZQ_OK, ZQ_PROXY_UNLINK, ZQ_SEND_FAILED}, n > 60);
}

void RandomCaller::ModuleStatus() {
    const uint16_t module = Module();
    const uint32_t timeout = Timeout();
    // A null output must be refused before the link state is checked.
    if (Below(20) == 0) return Check(EXPORT_MODULE_STATUS, GET_MODULE_STATUS(module, nullptr, timeout), {ZQ_ERR_STUCT_SIZE_NOMATCH}, true);
    int32_t status = kUntouched;
    const int32_t r = GET_MODULE_STATUS(module, &status, timeout);
    std::string problem;
    if (r == ZQ_PROXY_UNLINK) {
        if (status != kUntouched) problem = "status written with the link down";
        // Module 0 giving ZQ_PROXY_UNLINK is a problem whatever the status, and this message
        // replaces the one above.
        if (module == 0) problem = "module 0 with the link down gives 0 and status 3";
    } else if (status < -1 || status > 3 || (status == 3 && r != ZQ_OK)) {
        problem = "status " + std::to_string(status) + " with result " + std::to_string(r);
    }
    Check(EXPORT_MODULE_STATUS, r, {ZQ_OK, ZQ_PROXY_UNLINK, 18, 19, 21, ZQ_ERR_TIMEOUT}, false, problem);
}

void RandomCaller::UpdateClient() {
    ZQUpdateClientInfo record;
    // 0xA5 in every byte makes any write by the export visible in the memcmp below.
    std::memset(&record, 0xA5, sizeof record);
    static constexpr uint32_t kWrong[] = {0, 1043, 1045, 0xFFFFFFFF};
    const bool wrong = Below(5) == 0;
    // 1044 is the sound size; each wrong size is one below, one above, zero or all ones.
    record.size = wrong ? kWrong[Below(std::size(kWrong))] : 1044;
    // The null record test runs after the size draw, so those calls never depend on `wrong`.
    if (Below(20) == 0) return Check(EXPORT_UPDATE_CLIENT, GET_UPDATE_CLIENT_INFO(nullptr, Timeout()), {ZQ_ERR_STUCT_SIZE_NOMATCH}, true);
    const ZQUpdateClientInfo before = record;
    const int32_t r = GET_UPDATE_CLIENT_INFO(&record, Timeout());
    std::string problem;
    // With a wrong size or no link the record must stay byte for byte as it was; the size word
    // must never change.
    const bool untouched = std::memcmp(&before, &record, sizeof record) == 0;
    if ((wrong || r == ZQ_PROXY_UNLINK) && !untouched) problem = "record written";
    if (record.size != before.size) problem = "size word changed";
    // The status word is only judged when the query could have filled it; a later problem replaces
    // an earlier one.
    if (!wrong && r != ZQ_PROXY_UNLINK && static_cast<int32_t>(record.status) < -1) problem = "status word " + std::to_string(record.status);
    if (!wrong && r != ZQ_PROXY_UNLINK && static_cast<int32_t>(record.status) > 3) problem = "status word " + std::to_string(record.status);
    if (wrong) return Check(EXPORT_UPDATE_CLIENT, r, {ZQ_ERR_STUCT_SIZE_NOMATCH}, true, problem);
    Check(EXPORT_UPDATE_CLIENT, r, {ZQ_OK, ZQ_PROXY_UNLINK, 18, 19, 21, ZQ_ERR_TIMEOUT}, false, problem);
}

void RandomCaller::ProxyClient() {
    ZQProxyClientInfo record;
    std::memset(&record, 0xA5, sizeof record);
    const bool wrong = Below(5) == 0;
    // 24 is the sound size and 23 one byte short.
    record.size = wrong ? 23 : 24;
    if (Below(20) == 0) return Check(EXPORT_PROXY_CLIENT, GET_PROXY_CLIENT_INFO(nullptr, Timeout()), {ZQ_ERR_STUCT_SIZE_NOMATCH}, true);
    const ZQProxyClientInfo before = record;
    const int32_t r = GET_PROXY_CLIENT_INFO(&record, Timeout());
    std::string problem;
    if (wrong && std::memcmp(&before, &record, sizeof record) != 0) problem = "record written";
    if (record.size != before.size) problem = "size word changed";
    if (wrong) return Check(EXPORT_PROXY_CLIENT, r, {ZQ_ERR_STUCT_SIZE_NOMATCH}, true, problem);
    // ZQ_PROXY_UNLINK is not allowed here: this query must answer even without a link.
    Check(EXPORT_PROXY_CLIENT, r, {ZQ_OK, 18, 19, 20, 21, ZQ_ERR_TIMEOUT}, false, problem);
}

void RandomCaller::LinkInfo(bool device) {
    const ExportId id = device ? EXPORT_DEVICE_LINK : EXPORT_PROXY_LINK;
    ZQLinkInfo record;
    std::memset(&record, 0xA5, sizeof record);
    const bool wrong = Below(5) == 0;
    // 1348 is the sound size and 1344 four bytes short; both link queries share the record and its
    // rules.
    record.size = wrong ? 1344 : 1348;
    const uint32_t timeout = Timeout();
    const uint32_t address = static_cast<uint32_t>(m_random());
    if (Below(20) == 0) {
        // The device address is random and plays no part in the expected result of a null record.
        const int32_t r = device ? GET_DEVICE_LINK_INFO(address, nullptr, timeout) : GET_PROXY_LINK_INFO(nullptr, timeout);
        return Check(id, r, {ZQ_ERR_STUCT_SIZE_NOMATCH}, true);
    }
    const ZQLinkInfo before = record;
    const int32_t r = device ? GET_DEVICE_LINK_INFO(address, &record, timeout) : GET_PROXY_LINK_INFO(&record, timeout);
    std::string problem;
    // A refused size or a link that is down must leave all 1348 bytes untouched.
    if ((wrong || r == ZQ_PROXY_UNLINK) && std::memcmp(&before, &record, sizeof record) != 0) problem = "record written";
    if (record.size != before.size) problem = "size word changed";
    if (wrong) return Check(id, r, {ZQ_ERR_STUCT_SIZE_NOMATCH}, true, problem);
    Check(id, r, {ZQ_OK, ZQ_PROXY_UNLINK, 18, 19, 20, 21, ZQ_ERR_TIMEOUT}, false, problem);
}

}  // namespace zq::test
