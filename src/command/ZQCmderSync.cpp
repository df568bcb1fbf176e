// Configuration synchronisation and files-changed notices.
#include <cstdlib>
#include <cstring>
#include <new>

#include "command/ZQCmder.h"
#include "link/LinkMessages.h"
#include "log/Log.h"
#include "platform/Files.h"
#include "platform/Seams.h"

namespace zq {

namespace {
// Caps the modules in a sync request, the files in a notice, and the results read back.
constexpr uint32_t kMaxListed = 256;
constexpr size_t kNoticeTextField = 256;
// A notice starts with a 4-byte token, a 4-byte count and a 256-byte text field, so the file
// entries begin at offset 264.
constexpr size_t kNoticeHead = 8 + kNoticeTextField;
// Each reply entry is a 16-bit module id at offset 0 and a 32-bit result code at offset 4.
constexpr size_t kSyncEntry = 8;

// Result codes without a case, such as 2, become -1.
int32_t MapSyncCode(uint32_t code) {
    switch (code) {
        case 0: return ZQ_ERR_NORMAL;
        case 1: return ZQ_ERR_QUEUE_FULL;
        case 3: return ZQ_ERR_REPEAT_REQUEST;
        case 4: return ZQ_ERR_NOTIFY_REMOTE_MODULE_FAIL;
        case 17: return ZQ_ERR_NO_DISK_SPACE;
        default: return -1;
    }
}
}  // namespace

void ZQCmder::TraceLinkDown() {
    // Appended directly: no shell is started from the host's process.
    platform::AppendToFile(platform::TraceFilePath(), "SendFilesChangedNotify,ProxyUnlink\n");
}

// When mayAsk is false, registration is tested once without waiting and no request is sent. r is
// then ZQ_ERR_TIMEOUT, yet whatever the sync slot already holds is still read back.
int32_t ZQCmder::SynModuleConfig(uint32_t value1, uint32_t value2, uint32_t count, const uint16_t* moduleIds,
                                 uint16_t& outCount, ZQSyncResult** outResults, uint32_t timeoutMs, bool mayAsk) {
    uint32_t remaining = 0;
    if (!WaitRegistered(mayAsk ? timeoutMs : 0, remaining)) {
        TraceLinkDown();
        return ZQ_PROXY_UNLINK;
    }
    // The count is cut to 16 bits before the checks, so 65536 counts as 0 and gives
    // ZQ_SYN_NO_MODULES.
    const uint32_t n = count & 0xFFFFu;
    if (n == 0) return ZQ_SYN_NO_MODULES;
    if (n > kMaxListed) return ZQ_SYN_COUNT_TOO_BIG;
    if (moduleIds == nullptr) return ZQ_ERR_STUCT_SIZE_NOMATCH;

    // Bytes 0 to 3 stay zero, value1 goes at 4, value2 at 8 and the count at 12, then 2 bytes per
    // module from offset 16: three modules make 22 bytes.
    std::vector<uint8_t> payload(16 + 2 * static_cast<size_t>(n), 0);
    WriteU32(payload.data() + 4, value1);
    WriteU32(payload.data() + 8, value2);
    WriteU32(payload.data() + 12, n);
    for (uint32_t i = 0; i < n; ++i) WriteU16(payload.data() + 16 + 2 * i, moduleIds[i]);
    // Ask gets the time WaitRegistered left over, not the whole timeoutMs.
    const int32_t r =
        mayAsk ? Ask(std::make_unique<SyncRequest>(*this, std::move(payload)), remaining) : ZQ_ERR_TIMEOUT;

    PendingSlot& slot = Slot(SLOT_SYNC);
    std::lock_guard<std::mutex> guard(slot.replyLock);
    const uint8_t* reply = slot.reply.data();
    // Never more entries than the slot holds or the reply carried, and the
    // count handed back always matches the array.
    const uint32_t carried = slot.replyLength >= 8 ? std::min<uint32_t>(slot.replyLength, RecordOf(SLOT_SYNC).replySize) - 8 : 0;
    // Example: replyLength 40 with a larger replySize leaves 32 carried bytes, which is 4 entries;
    // a count field of 10 is then cut to 4.
    uint32_t m = std::min({ReadU32(reply + 4), kMaxListed, static_cast<uint32_t>(carried / kSyncEntry)});
    // A count field whose low 16 bits are zero, such as 0x10000, yields no entries.
    if (ReadU16(reply + 4) == 0) m = 0;
    outCount = static_cast<uint16_t>(m);
    // With a null outResults, the count is still reported but no array is built.
    if (m == 0 || outResults == nullptr) return r;
    // The array comes from malloc, so the matching release is free.
    auto* entries = static_cast<ZQSyncResult*>(std::malloc(m * sizeof(ZQSyncResult)));
    if (entries == nullptr) {
        outCount = 0;
        return ZQ_ERR_NOT_ENOUGH_HEAP_MEM;
    }
    for (uint32_t i = 0; i < m; ++i) {
        // Entry i starts at reply offset 8 + 8i.
        entries[i].moduleId = ReadU16(reply + 8 + kSyncEntry * i);
        entries[i].reserved = 0;
        entries[i].result = MapSyncCode(ReadU32(reply + 12 + kSyncEntry * i));
    }
    *outResults = entries;
    return r;
}

int32_t ZQCmder::SendFilesChangedNotify(int32_t dstModule, const char* text, const ZQFileEntry* files, int32_t count) {
    uint32_t remaining = 0;
    if (!WaitRegistered(kNoticeLinkWaitMs, remaining)) {
        TraceLinkDown();
        return ZQ_PROXY_UNLINK;
    }
    // strnlen stops at 256 characters, so an unterminated text is never read past the field's
    // size.
    const size_t textLength = text == nullptr ? 0 : strnlen(text, kNoticeTextField);
    // The text needs room for its terminator, which the zero-filled payload provides: 255
    // characters is the most allowed.
    if (textLength >= kNoticeTextField) return ZQ_ERR_STRING_BOUNDARY;
    // A negative count such as -1 becomes 65535 and is rejected as too big.
    const uint32_t n = static_cast<uint32_t>(count) & 0xFFFFu;
    // Zero files counts as success, and nothing is sent.
    if (n == 0) return ZQ_OK;
    if (n > kMaxListed) return ZQ_NOTIFY_COUNT_TOO_BIG;
    if (files == nullptr) return ZQ_NOTIFY_FILES_NULL;
    // More than 30 files do not fit one packet; from 252 on, the length cut
    // to 16 bits by the send would even make a short notice of the first
    // files only. Not sent, in either case.
    const size_t size = kNoticeHead + sizeof(ZQFileEntry) * n;
    if (size > kMaxPayloadSize) {
        LogFrame(kLogWarning, "%s", msg::kPacketTooBig);
        return ZQ_SEND_FAILED;
    }

    std::vector<uint8_t> payload;
    try {
        // Allocation inside try turns a bad_alloc into an error code instead of an exception that
        // would leave this call.
        payload.assign(size, 0);
    } catch (const std::bad_alloc&) {
        return ZQ_ERR_NOT_ENOUGH_HEAP_MEM;
    }
    // Token at 0, count at 4, text at 8 and entries at 264, matching kNoticeHead.
    WriteU32(payload.data(), NextToken());
    WriteU32(payload.data() + 4, n);
    if (textLength > 0) std::memcpy(payload.data() + 8, text, textLength);
    std::memcpy(payload.data() + kNoticeHead, files, sizeof(ZQFileEntry) * n);
    // dstModule keeps only its low 16 bits. The result is whatever HandToLink returns.
    return HandToLink(FLAG_FILES_CHANGED,
                      std::make_unique<FilesChangedRequest>(*this, static_cast<uint16_t>(dstModule), std::move(payload)));
}

}  // namespace zq
