/*
 * Routes each module's payload to the control service when it carries the config-request mark, and
 * to the sync service otherwise, after parsing. A rejected payload bumps an atomic counter and is
 * logged through Counted, so repeats are only reported at powers of ten.
 */
#include "PacketSorter.h"

#include <string>

#include "ControlService.h"
#include "ServiceLog.h"
#include "SyncService.h"
#include "SyncWire.h"

namespace zq::configd {

void PacketSorter::Sort(uint32_t srcModule, std::span<const uint8_t> payload) {
    // Module 0 is the proxy: its answers to this host's own queries.
    if (srcModule == 0 || srcModule > 0xFFFF) return;
    const auto from = static_cast<uint16_t>(srcModule);
    if (wire::IsConfigRequest(payload)) {
        const std::optional<wire::ConfigRequest> request = wire::DecodeConfigRequest(payload);
        if (!request) {
            m_log.Counted(m_malformed, "a config request of " + std::to_string(payload.size()) + " bytes from module " +
                                           std::to_string(from) + " is dropped: it must be " +
                                           std::to_string(wire::kConfigRequestSize));
        } else if (!m_control.Submit(from, *request)) {
            m_log.Counted(m_controlDropped, "a config request from module " + std::to_string(from) +
                                                " is dropped: too many wait");
        }
        return;
    }
    SyncRequest request;
    // Any payload without the config mark is taken as a sync request, so unrelated bytes are
    // reported as a malformed sync request.
    if (const SyncParse result = ParseSyncRequest(payload, request); result != SyncParse::Ok) {
        m_log.Counted(m_malformed, "a sync request of " + std::to_string(payload.size()) + " bytes from module " +
                                       std::to_string(from) + " is dropped: " + SyncParseText(result));
        return;
    }
    m_syncs.Submit(from, std::move(request));
}

}  // namespace zq::configd
