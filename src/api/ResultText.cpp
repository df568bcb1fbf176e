/*
 * Maps result codes to texts: KnownResultText indexes a table by code, and ResultText falls back
 * to noting any other code in "zq_cmd_helper.log" and returning "Unknown".
 */
#include "api/ResultText.h"

#include "log/Log.h"

namespace zq {

namespace {
// Position is the code: entry n is the text of code n, so inserting or removing an entry shifts
// the text of every later code.
constexpr const char* kTexts[] = {
    "Normal",
    "Proxy broken",
    "Comander transfer failure",
    "Proxy unlink",
    "Send command failed",
    "SYN_OK",
    "SYN_NOSESSION",
    "SYN_UNLINK",
    "Syn module count greater than 256",
    "Report realinfo's count greater than 256",
    "Notify file changed count greater than 256",
    "Notify file changed error, file buffer is null",
    "ZQCmderHelper has been init",
    "ZQCmderHelper has not been init",
    "Init log failure",
    "ERR_NOT_ENOUGH_HEAP_MEM",
    "Init cmder api failure",
    "Start cmder api failure",
    "ERR_PROXY_NO_ERROR",
    "ERR_DST_PROXY_UNREACHABLE",
    "ERR_DST_MOUDLE_UNREACHABLE",
    "ERR_ENCRYPT_DATA_FAILED",
    "ERR_NORMAL",
    "ERR_QUEUE_FULL",
    "ERR_REPEAT_REQUEST",
    "ERR_NOTIFY_REMOTE_MODULE_FAIL",
    "Not enough disk space",
    "ERR_TIMEOUT",
    "ERR_STRING_BOUNDARY",
    "ERR_TRANS_TO_XML_FAIL",
    "ERR_STUCT_SIZE_NOMATCH",
    "SYN_ALL_CONFIG_FAIL",
    "API_NOT_SUPPORT",
};
constexpr int32_t kTextCount = static_cast<int32_t>(sizeof kTexts / sizeof kTexts[0]);
static_assert(kTextCount == 33);
}  // namespace

// Codes 0 to 32 index the table, so 32 gives "API_NOT_SUPPORT", while -1 or 33 give null.
const char* KnownResultText(int32_t code) { return (code >= 0 && code < kTextCount) ? kTexts[code] : nullptr; }

const char* ResultText(int32_t code) {
    if (const char* text = KnownResultText(code)) return text;
    FileLog("zq_cmd_helper.log", "Unknown errcode:%d", code);
    return "Unknown";
}

}  // namespace zq
