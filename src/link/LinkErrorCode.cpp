/*
 * Turns a link error value into its enumerator's name, as spelled, for log output.
 */
#include "link/LinkErrorCode.h"

namespace zq {

// The returned texts are string literals with static storage, so the caller neither frees nor
// copies them. The value 10 has no case and falls to the default text.
const char* LinkErrorCodeName(uint32_t code) {
    switch (code) {
        case ZQ_NO_ERROR: return "ZQ_NO_ERROR";
        case DST_PROXY_UNREACHABLE: return "DST_PROXY_UNREACHABLE";
        case DST_MOUDLE_UNREACHABLE: return "DST_MOUDLE_UNREACHABLE";
        case ENCRYPT_DATA_FAILED: return "ENCRYPT_DATA_FAILED";
        case TRANS_DATA_BY_SOCKET_FAILED: return "TRANS_DATA_BY_SOCKET_FAILED";
        case TRANS_DATA_BY_SOCKET_BLOCK: return "TRANS_DATA_BY_SOCKET_BLOCK";
        case TRANS_DATA_ON_UNALLOCED_SESSION: return "TRANS_DATA_ON_UNALLOCED_SESSION";
        case MLINE_SELECT_FAILED: return "MLINE_SELECT_FAILED";
        case TRANS_DATA_IS_TOO_BIG: return "TRANS_DATA_IS_TOO_BIG";
        case TRANS_CMD_HEAD_ILLEGAL: return "TRANS_CMD_HEAD_ILLEGAL";
        case CAN_NOT_FIND_FILE_RATIO: return "CAN_NOT_FIND_FILE_RATIO";
        case DST_UNREGISTER_IN_TCP_PART: return "DST_UNREGISTER_IN_TCP_PART";
        case READ_SEND_FILE_FAILED: return "READ_SEND_FILE_FAILED";
        case NO_FILE_TUNNEL: return "NO_FILE_TUNNEL";
        case TCP_SOCKET_ERROR: return "TCP_SOCKET_ERROR";
        default: return "Unknown ErrCode";
    }
}

}  // namespace zq
