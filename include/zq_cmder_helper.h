/*
 * ZQCmderHelper: the client library a module process loads to talk to the
 * local proxy. Fifteen C functions; every result is a small integer whose
 * text GET_ERRSTR gives. Compiles as C99 and as C++.
 */
#ifndef ZQ_CMDER_HELPER_H
#define ZQ_CMDER_HELPER_H

#include <stdint.h>

/* Version of the library this header belongs to (also in its pkg-config file
 * and CMake package). */
#define ZQ_CMDER_HELPER_VERSION_MAJOR 1
#define ZQ_CMDER_HELPER_VERSION_MINOR 0
#define ZQ_CMDER_HELPER_VERSION_PATCH 0
#define ZQ_CMDER_HELPER_VERSION "1.0.0"

#if defined(__GNUC__)
#define ZQ_API __attribute__((visibility("default")))
#else
#define ZQ_API
#endif

#ifdef __cplusplus
/* The host's log client. The library calls SendFrameStr(62, level, text) for
 * every log line, on whichever thread logs; it never creates or destroys it. */
class CLogClient {
public:
    virtual int SendFrameStr(int frameKind, int level, const char* text) = 0;

protected:
    ~CLogClient() = default;
};
extern "C" {
#else
/* Opaque in C: a C host passes NULL, or a log client made from a function of
 * its own by the helper library zq_log_client (zq_log_client.h). */
typedef struct CLogClient CLogClient;
#endif

/* Result codes (GET_ERRSTR gives their texts). */
enum {
    ZQ_OK = 0,
    ZQ_PROXY_BROKEN = 1,
    ZQ_TRANSFER_FAILURE = 2,
    ZQ_PROXY_UNLINK = 3,
    ZQ_SEND_FAILED = 4,
    ZQ_SYN_OK = 5,
    ZQ_SYN_NOSESSION = 6,
    ZQ_SYN_UNLINK = 7,
    ZQ_SYN_COUNT_TOO_BIG = 8,
    ZQ_REPORT_COUNT_TOO_BIG = 9,
    ZQ_NOTIFY_COUNT_TOO_BIG = 10,
    ZQ_NOTIFY_FILES_NULL = 11,
    ZQ_ALREADY_INIT = 12,
    ZQ_NOT_INIT = 13,
    ZQ_INIT_LOG_FAILURE = 14,
    ZQ_ERR_NOT_ENOUGH_HEAP_MEM = 15,
    ZQ_INIT_FAILURE = 16,
    ZQ_START_FAILURE = 17,
    ZQ_ERR_PROXY_NO_ERROR = 18,
    ZQ_ERR_DST_PROXY_UNREACHABLE = 19,
    ZQ_ERR_DST_MOUDLE_UNREACHABLE = 20,
    ZQ_ERR_ENCRYPT_DATA_FAILED = 21,
    ZQ_ERR_NORMAL = 22,
    ZQ_ERR_QUEUE_FULL = 23,
    ZQ_ERR_REPEAT_REQUEST = 24,
    ZQ_ERR_NOTIFY_REMOTE_MODULE_FAIL = 25,
    ZQ_ERR_NO_DISK_SPACE = 26,
    ZQ_ERR_TIMEOUT = 27,
    ZQ_ERR_STRING_BOUNDARY = 28,
    ZQ_ERR_TRANS_TO_XML_FAIL = 29,
    ZQ_ERR_STUCT_SIZE_NOMATCH = 30,
    ZQ_SYN_ALL_CONFIG_FAIL = 31,
    ZQ_API_NOT_SUPPORT = 32,
    ZQ_SYN_NO_MODULES = 37
};

/* Inbound packets from other modules, called on the library's link thread.
 * The payload is valid only during the call; the return value is ignored. */
typedef int32_t (*CmdCallback)(uint32_t srcModule, const uint8_t* payload, uint32_t length);

/* Update-client record, 1044 bytes. The caller sets size to 1044. */
typedef struct ZQUpdateClientInfo {
    uint32_t size;
    uint32_t value0;
    uint32_t status; /* 0, 1, 2; 3 when the update client cannot be reached; -1 unknown */
    uint32_t value2;
    uint32_t value3;
    uint8_t data[1024];
} ZQUpdateClientInfo;

/* Proxy-client record, 24 bytes. The caller sets size to 24. */
typedef struct ZQProxyClientInfo {
    uint32_t size;
    uint16_t clientStatus; /* 3 when the link to the proxy is down */
    uint16_t clientWord;
    uint32_t time; /* seconds since 1970-01-01 00:00 UTC */
    uint32_t value1;
    uint32_t value2;
    uint32_t value3;
} ZQProxyClientInfo;

/* Proxy-link and device-link record, 1348 bytes. The caller sets size to 1348. */
typedef struct ZQLinkInfo {
    uint32_t size;
    uint8_t data[1344];
} ZQLinkInfo;

/* One real-watch record, 12 bytes. */
typedef struct ZQWatchRecord {
    uint32_t keyId;
    uint32_t keyValue;
    uint16_t keyPro;
    uint16_t keyValueType;
} ZQWatchRecord;

/* One per-module result of SYN_MODULE_CONFIG, 8 bytes. */
typedef struct ZQSyncResult {
    uint16_t moduleId;
    uint16_t reserved;
    int32_t result;
} ZQSyncResult;

/* One changed file of SEND_FILES_CHANGED_NOTIFY, 260 bytes. */
typedef struct ZQFileEntry {
    char name[260];
} ZQFileEntry;

#if defined(__cplusplus)
#define ZQ_SIZE_CHECK(type, bytes) static_assert(sizeof(type) == (bytes), #type " size")
#elif defined(__STDC_VERSION__) && __STDC_VERSION__ >= 201112L
#define ZQ_SIZE_CHECK(type, bytes) _Static_assert(sizeof(type) == (bytes), #type " size")
#else
#define ZQ_SIZE_CHECK(type, bytes) typedef char zq_size_check_##type[(sizeof(type) == (bytes)) ? 1 : -1]
#endif
ZQ_SIZE_CHECK(ZQUpdateClientInfo, 1044);
ZQ_SIZE_CHECK(ZQProxyClientInfo, 24);
ZQ_SIZE_CHECK(ZQLinkInfo, 1348);
ZQ_SIZE_CHECK(ZQWatchRecord, 12);
ZQ_SIZE_CHECK(ZQSyncResult, 8);
ZQ_SIZE_CHECK(ZQFileEntry, 260);
#undef ZQ_SIZE_CHECK

/* Lifecycle and texts. Call INIT and END from one thread, never while another
 * export runs. */
ZQ_API int32_t INIT_ZQ_CMDER(uint16_t moduleId, CLogClient* logClient, CmdCallback callback);
ZQ_API int32_t END_ZQ_CMDER(void);
ZQ_API const char* GET_ERRSTR(int32_t code);

/* Fire-and-forget commands of the host; 0 once initialised (15 only when
 * memory ran out inside the call). No export lets a C++ exception out. */
ZQ_API int32_t SEND_CMD_TO_LOCALMODULE(uint16_t dstModule, uint32_t command, int32_t length,
                                       const void* data);
ZQ_API int32_t SEND_CMD_TO_CONTROLDEVICE(uint32_t deviceAddress, uint16_t dstModule,
                                         uint32_t command, int32_t length, const void* data);
ZQ_API int32_t SEND_CMD_TO_PROXY(uint32_t proxyAddress, uint16_t dstModule, uint32_t command,
                                 int32_t length, const void* data);

/* Configuration synchronisation and file-change notices. The array stored
 * through outResults is allocated with malloc; the caller frees it with free. */
ZQ_API int32_t SYN_MODULE_CONFIG(uint32_t value1, uint32_t value2, uint32_t count,
                                 const uint16_t* moduleIds, uint16_t* outCount,
                                 ZQSyncResult** outResults, uint32_t timeoutMs);
ZQ_API int32_t SYN_ALL_CONFIG(uint32_t arg1, uint32_t arg2, uint32_t arg3, uint32_t arg4,
                              uint32_t arg5);
ZQ_API int32_t SEND_FILES_CHANGED_NOTIFY(int32_t dstModule, const char* text,
                                         const ZQFileEntry* files, int32_t count);

/* Real-watch report to module 8. A report, like a files-changed notice,
 * gives 0 once queued on the link, 4 when it could not be, 3 when the link
 * is down (after 13 s at most); one that failed is never sent later. */
ZQ_API int32_t REPORT_REALWATCH_INFO(int32_t moduleId, int32_t count,
                                     const ZQWatchRecord* records);

/* Blocking queries; each waits at most its time-out (100 ms grain). */
ZQ_API int32_t GET_MODULE_STATUS(uint16_t moduleId, int32_t* status, uint32_t timeoutMs);
ZQ_API int32_t GET_UPDATE_CLIENT_INFO(ZQUpdateClientInfo* record, uint32_t timeoutMs);
ZQ_API int32_t GET_PROXY_CLIENT_INFO(ZQProxyClientInfo* record, uint32_t timeoutMs);
ZQ_API int32_t GET_PROXY_LINK_INFO(ZQLinkInfo* record, uint32_t timeoutMs);
ZQ_API int32_t GET_DEVICE_LINK_INFO(uint32_t deviceAddress, ZQLinkInfo* record,
                                    uint32_t timeoutMs);

#ifdef __cplusplus
}
#endif

#endif /* ZQ_CMDER_HELPER_H */
