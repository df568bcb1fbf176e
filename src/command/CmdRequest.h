#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace zq {

class ZQCmder;

// A request a caller queues and the link thread sends. Run sends it and
// returns 0; a request destroyed without running sends nothing.
class CmdRequest {
public:
    explicit CmdRequest(ZQCmder& cmder) : m_cmder(cmder) {}
    virtual ~CmdRequest() = default;
    virtual int32_t Run() = 0;

protected:
    ZQCmder& m_cmder;
};

// The queries: a fresh request token opens the payload; the slot learns the
// sequence number and the time of sending.
class QueryRequest : public CmdRequest {
public:
    // The family's request command to `dstModule`.
    QueryRequest(ZQCmder& cmder, int slot, uint16_t dstModule, std::vector<uint8_t> payload);
    int32_t Run() override;

    int SlotIndex() const { return m_slot; }
    uint16_t Destination() const { return m_dstModule; }

private:
    int m_slot;
    uint16_t m_dstModule;
    uint32_t m_command;
    std::vector<uint8_t> m_payload;  // its first 4 bytes take the token
};

// Configuration synchronisation with module 5.
class SyncRequest : public QueryRequest {
public:
    SyncRequest(ZQCmder& cmder, std::vector<uint8_t> payload);
};

// Status of one module.
class StatusRequest : public QueryRequest {
public:
    StatusRequest(ZQCmder& cmder, uint16_t module);
};

// Information record of the update client (module 10).
class UpdateInfoRequest : public QueryRequest {
public:
    explicit UpdateInfoRequest(ZQCmder& cmder);
};

// The proxy's client record.
class ProxyClientRequest : public QueryRequest {
public:
    explicit ProxyClientRequest(ZQCmder& cmder);
};

// The proxy's link record.
class ProxyLinkRequest : public QueryRequest {
public:
    explicit ProxyLinkRequest(ZQCmder& cmder);
};

// The link record of one device.
class DeviceLinkRequest : public QueryRequest {
public:
    DeviceLinkRequest(ZQCmder& cmder, uint32_t deviceAddress);
};

// A real-watch report to module 8; tells the waiting caller what became of
// its packet.
class RealWatchRequest : public CmdRequest {
public:
    RealWatchRequest(ZQCmder& cmder, std::string text) : CmdRequest(cmder), m_text(std::move(text)) {}
    int32_t Run() override;

private:
    std::string m_text;
};

// A files-changed notice; its token was taken when the payload was built.
class FilesChangedRequest : public CmdRequest {
public:
    FilesChangedRequest(ZQCmder& cmder, uint16_t dstModule, std::vector<uint8_t> payload)
        : CmdRequest(cmder), m_dstModule(dstModule), m_payload(std::move(payload)) {}
    int32_t Run() override;

private:
    uint16_t m_dstModule;
    std::vector<uint8_t> m_payload;
};

}  // namespace zq
