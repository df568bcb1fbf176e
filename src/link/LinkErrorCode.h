#pragma once
#include <cstdint>

namespace zq {

// Error values the proxy writes into a header it hands back undelivered.
enum LinkErrorCode : uint32_t {
    ZQ_NO_ERROR = 0,
    DST_PROXY_UNREACHABLE = 1,
    DST_MOUDLE_UNREACHABLE = 2,
    ENCRYPT_DATA_FAILED = 3,
    TRANS_DATA_BY_SOCKET_FAILED = 4,
    TRANS_DATA_BY_SOCKET_BLOCK = 5,
    TRANS_DATA_ON_UNALLOCED_SESSION = 6,
    MLINE_SELECT_FAILED = 7,
    TRANS_DATA_IS_TOO_BIG = 8,
    TRANS_CMD_HEAD_ILLEGAL = 9,
    CAN_NOT_FIND_FILE_RATIO = 11,
    DST_UNREGISTER_IN_TCP_PART = 12,
    READ_SEND_FILE_FAILED = 13,
    NO_FILE_TUNNEL = 14,
    TCP_SOCKET_ERROR = 15,
};

// The name of an error value; "Unknown ErrCode" for 10 and every value
// outside the table.
const char* LinkErrorCodeName(uint32_t code);

}  // namespace zq
