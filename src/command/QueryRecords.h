#pragma once
#include <cstdint>

#include "command/ExportFamily.h"
#include "link/CmdHead.h"
#include "zq_cmder_helper.h"

namespace zq {

// Pending slots, one per query family.
enum SlotIndex {
    SLOT_SYNC = 0,
    SLOT_MODULE_STATUS = 1,
    SLOT_UPDATE_CLIENT = 2,
    SLOT_PROXY_CLIENT = 3,
    SLOT_PROXY_LINK = 4,
    SLOT_DEVICE_LINK = 5,
    SLOT_COUNT = 6,
};

// Who may send a family's reply.
enum class ReplySource {
    Module,  // `module` only
    Asked,   // the module the waiting caller asked, never the proxy
};

// One query family: what is asked, who answers, and how the answer is kept.
// The slot keeps `replySize` bytes, the caller's record where it has one;
// the reply's bytes from `wireOffset` on are filed at `recordOffset`,
// `filed` of them, zero where the reply is short. The proxy-client reply is
// converted field by field instead (`converted`); `filed` is still what the
// caller gets of it.
struct QueryRecord {
    SlotIndex slot;
    ExportFamily family;
    uint32_t request;
    uint32_t reply;
    ReplySource source;
    uint16_t module;
    uint32_t replySize;
    uint32_t wireOffset;
    uint32_t recordOffset;
    uint32_t filed;
    bool converted;
};

inline constexpr QueryRecord kQueryRecords[SLOT_COUNT] = {
    {SLOT_SYNC, EXPORT_SYNC, CMD_SYNC_CONFIG, CMD_SYNC_CONFIG_R, ReplySource::Module, MODULE_CONFIG, 2056, 0, 0, 2056, false},
    {SLOT_MODULE_STATUS, EXPORT_MODULE_STATUS, CMD_MODULE_STATUS, CMD_MODULE_STATUS_R, ReplySource::Asked, 0, 4, 4, 0, 4, false},
    {SLOT_UPDATE_CLIENT, EXPORT_UPDATE_CLIENT_INFO, CMD_UPDATE_CLIENT_INFO, CMD_UPDATE_CLIENT_INFO_R, ReplySource::Module,
     MODULE_UPDATE_CLIENT, sizeof(ZQUpdateClientInfo), 4, 4, 1040, false},
    {SLOT_PROXY_CLIENT, EXPORT_PROXY_CLIENT_INFO, CMD_PROXY_CLIENT_INFO, CMD_PROXY_CLIENT_INFO_R, ReplySource::Module,
     MODULE_PROXY, sizeof(ZQProxyClientInfo), 0, 4, 20, true},
    {SLOT_PROXY_LINK, EXPORT_PROXY_LINK_INFO, CMD_PROXY_LINK_INFO, CMD_PROXY_LINK_INFO_R, ReplySource::Module, MODULE_PROXY,
     sizeof(ZQLinkInfo), 4, 4, 1344, false},
    {SLOT_DEVICE_LINK, EXPORT_DEVICE_LINK_INFO, CMD_DEVICE_LINK_INFO, CMD_DEVICE_LINK_INFO_R, ReplySource::Module,
     MODULE_PROXY, sizeof(ZQLinkInfo), 8, 4, 1344, false},
};

constexpr const QueryRecord& RecordOf(SlotIndex slot) { return kQueryRecords[slot]; }

// The family whose reply this is, or null: a packet from `src` with `command`.
constexpr const QueryRecord* ReplyRecord(uint16_t src, uint32_t command) {
    for (const QueryRecord& r : kQueryRecords) {
        if (r.reply != command) continue;
        if (r.source == ReplySource::Asked ? src != MODULE_PROXY : src == r.module) return &r;
    }
    return nullptr;
}

constexpr bool RecordsAgree() {
    for (int i = 0; i < SLOT_COUNT; ++i) {
        const QueryRecord& r = kQueryRecords[i];
        // Rows in slot order; what is filed stays inside the slot.
        if (r.slot != i || r.recordOffset + r.filed > r.replySize) return false;
        // A record handed back whole after its size word.
        if (r.recordOffset == 4 && r.recordOffset + r.filed != r.replySize) return false;
    }
    return true;
}
static_assert(RecordsAgree(), "query records out of step");

}  // namespace zq
