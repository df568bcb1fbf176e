/* A C host that loads the library with dlopen and checks its entry behaviour. */
#include <dlfcn.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include "zq_cmder_helper.h"

/* Counts failed CHECKs; main exits with 1 when any failed. */
static int failures = 0;
/* Prints the failed condition and the message, then goes on, so one run reports every failing
   check. */
#define CHECK(cond, ...)                      \
    do {                                      \
        if (!(cond)) {                        \
            printf("FAILED %s: ", #cond);     \
            printf(__VA_ARGS__);              \
            printf("\n");                     \
            failures++;                       \
        }                                     \
    } while (0)

/* Expected GET_ERRSTR texts for codes 0 to 32, with the index equal to the code. The numbered
   results checked below index this table: 12 is "ZQCmderHelper has been init", 13 "has not been
   init", 30 "ERR_STUCT_SIZE_NOMATCH" and 32 "API_NOT_SUPPORT". */
static const char* const kTexts[33] = {
    "Normal", "Proxy broken", "Comander transfer failure", "Proxy unlink", "Send command failed", "SYN_OK",
    "SYN_NOSESSION", "SYN_UNLINK", "Syn module count greater than 256", "Report realinfo's count greater than 256",
    "Notify file changed count greater than 256", "Notify file changed error, file buffer is null",
    "ZQCmderHelper has been init", "ZQCmderHelper has not been init", "Init log failure", "ERR_NOT_ENOUGH_HEAP_MEM",
    "Init cmder api failure", "Start cmder api failure", "ERR_PROXY_NO_ERROR", "ERR_DST_PROXY_UNREACHABLE",
    "ERR_DST_MOUDLE_UNREACHABLE", "ERR_ENCRYPT_DATA_FAILED", "ERR_NORMAL", "ERR_QUEUE_FULL", "ERR_REPEAT_REQUEST",
    "ERR_NOTIFY_REMOTE_MODULE_FAIL", "Not enough disk space", "ERR_TIMEOUT", "ERR_STRING_BOUNDARY",
    "ERR_TRANS_TO_XML_FAIL", "ERR_STUCT_SIZE_NOMATCH", "SYN_ALL_CONFIG_FAIL", "API_NOT_SUPPORT"};

/* memcpy, not a cast: ISO C has no conversion from object to function pointers. */
#define LOAD(handle, name) \
    name##_t name;         \
    LoadSymbol(handle, #name, &name, sizeof name)

/* LOAD(lib, X) declares a variable X of type X_t, so the calls below read like direct calls. */
typedef int32_t (*INIT_ZQ_CMDER_t)(uint16_t, CLogClient*, CmdCallback);
typedef int32_t (*END_ZQ_CMDER_t)(void);
typedef const char* (*GET_ERRSTR_t)(int32_t);
typedef int32_t (*SEND_CMD_TO_LOCALMODULE_t)(uint16_t, uint32_t, int32_t, const void*);
typedef int32_t (*SEND_CMD_TO_CONTROLDEVICE_t)(uint32_t, uint16_t, uint32_t, int32_t, const void*);
typedef int32_t (*SEND_CMD_TO_PROXY_t)(uint32_t, uint16_t, uint32_t, int32_t, const void*);
typedef int32_t (*SYN_MODULE_CONFIG_t)(uint32_t, uint32_t, uint32_t, const uint16_t*, uint16_t*, ZQSyncResult**,
                                       uint32_t);
typedef int32_t (*SYN_ALL_CONFIG_t)(uint32_t, uint32_t, uint32_t, uint32_t, uint32_t);
typedef int32_t (*SEND_FILES_CHANGED_NOTIFY_t)(int32_t, const char*, const ZQFileEntry*, int32_t);
typedef int32_t (*REPORT_REALWATCH_INFO_t)(int32_t, int32_t, const ZQWatchRecord*);
typedef int32_t (*GET_MODULE_STATUS_t)(uint16_t, int32_t*, uint32_t);
typedef int32_t (*GET_UPDATE_CLIENT_INFO_t)(ZQUpdateClientInfo*, uint32_t);
typedef int32_t (*GET_PROXY_CLIENT_INFO_t)(ZQProxyClientInfo*, uint32_t);
typedef int32_t (*GET_PROXY_LINK_INFO_t)(ZQLinkInfo*, uint32_t);
typedef int32_t (*GET_DEVICE_LINK_INFO_t)(uint32_t, ZQLinkInfo*, uint32_t);

/* Zeroes the pointer first, so a symbol that dlsym cannot find, or a size other than that of a
   data pointer, leaves a null pointer for the checks below. */
static void LoadSymbol(void* handle, const char* name, void* fn, size_t size) {
    void* p = dlsym(handle, name);
    memset(fn, 0, size);
    if (p != NULL && size == sizeof p) memcpy(fn, &p, sizeof p);
}

/* Size of the file in bytes, or 0 when it cannot be opened, so a log that does not exist yet
   counts as empty. */
static long FileLength(const char* path) {
    FILE* f = fopen(path, "rb");
    long n;
    if (f == NULL) return 0;
    fseek(f, 0, SEEK_END);
    n = ftell(f);
    fclose(f);
    return n;
}

int main(void) {
    /* RTLD_NOW resolves every undefined symbol of the library at load time, so an unresolved one
       makes dlopen fail here rather than at a later call. */
    void* lib = dlopen(LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
    char logPath[4096];
    ssize_t n;
    long before;
    int i;
    if (lib == NULL) {
        printf("dlopen failed: %s\n", dlerror());
        return 1;
    }
    {
        LOAD(lib, INIT_ZQ_CMDER);
        LOAD(lib, END_ZQ_CMDER);
        LOAD(lib, GET_ERRSTR);
        LOAD(lib, SEND_CMD_TO_LOCALMODULE);
        LOAD(lib, SEND_CMD_TO_CONTROLDEVICE);
        LOAD(lib, SEND_CMD_TO_PROXY);
        LOAD(lib, SYN_MODULE_CONFIG);
        LOAD(lib, SYN_ALL_CONFIG);
        LOAD(lib, SEND_FILES_CHANGED_NOTIFY);
        LOAD(lib, REPORT_REALWATCH_INFO);
        LOAD(lib, GET_MODULE_STATUS);
        LOAD(lib, GET_UPDATE_CLIENT_INFO);
        LOAD(lib, GET_PROXY_CLIENT_INFO);
        LOAD(lib, GET_PROXY_LINK_INFO);
        LOAD(lib, GET_DEVICE_LINK_INFO);
        ZQUpdateClientInfo update;
        ZQProxyClientInfo client;
        ZQLinkInfo link;
        uint16_t outCount = 0;
        int32_t status = 0;
        memset(&update, 0, sizeof update);
        memset(&client, 0, sizeof client);
        memset(&link, 0, sizeof link);

        /* Only these four pointers are tested; the host returns at once if any of them is null. */
        CHECK(INIT_ZQ_CMDER && END_ZQ_CMDER && GET_ERRSTR && GET_DEVICE_LINK_INFO, "symbols missing");
        if (failures) return 1;

        /* Each known code from 0 to 32 must give exactly its text in kTexts. */
        for (i = 0; i < 33; ++i) CHECK(strcmp(GET_ERRSTR(i), kTexts[i]) == 0, "code %d gave '%s'", i, GET_ERRSTR(i));

        /* Unknown codes are noted beside the executable. */
        n = readlink("/proc/self/exe", logPath, sizeof logPath - 32);
        CHECK(n > 0, "no executable path");
        /* readlink does not end the path with a NUL, so it is added here. The 32 bytes held back
           from the buffer leave room for it and for the 17-character log name that replaces the
           executable's. */
        logPath[n] = '\0';
        /* Overwrites everything after the last '/', so the path names the log beside the
           executable. */
        strcpy(strrchr(logPath, '/') + 1, "zq_cmd_helper.log");
        before = FileLength(logPath);
        CHECK(strcmp(GET_ERRSTR(33), "Unknown") == 0, "33");
        CHECK(strcmp(GET_ERRSTR(-1), "Unknown") == 0, "-1");
        CHECK(strcmp(GET_ERRSTR(37), "Unknown") == 0, "37");
        /* Each unknown code appends one line "Unknown errcode:<code>\r\n". These three lines are
           20 bytes each, so the log must grow by exactly 60. */
        CHECK(FileLength(logPath) == before + (long)(strlen("Unknown errcode:33\r\n") + strlen("Unknown errcode:-1\r\n") +
                                                     strlen("Unknown errcode:37\r\n")),
              "log grew from %ld to %ld", before, FileLength(logPath));

        /* Every work export answers 13 before INIT, also with bad arguments. */
        CHECK(SEND_CMD_TO_LOCALMODULE(1, 2, 3, NULL) == 13, "local");
        CHECK(SEND_CMD_TO_CONTROLDEVICE(1, 2, 3, 4, NULL) == 13, "device");
        CHECK(SEND_CMD_TO_PROXY(1, 2, 3, 4, NULL) == 13, "proxy");
        /* Null arrays with a count of 3 must still give 13, so the library has to answer "not
           initialised" before it looks at them. */
        CHECK(SYN_MODULE_CONFIG(0, 0, 3, NULL, NULL, NULL, 0) == 13, "sync");
        CHECK(SYN_ALL_CONFIG(0, 0, 0, 0, 0) == 13, "sync all");
        CHECK(SEND_FILES_CHANGED_NOTIFY(1, NULL, NULL, 1) == 13, "notify");
        CHECK(REPORT_REALWATCH_INFO(1, 1, NULL) == 13, "report");
        CHECK(GET_MODULE_STATUS(1, NULL, 0) == 13, "status");
        /* A null record gives 13 here; after INIT the same call answers the size result instead. */
        CHECK(GET_UPDATE_CLIENT_INFO(NULL, 0) == 13, "update");
        CHECK(GET_PROXY_CLIENT_INFO(&client, 0) == 13, "client");
        CHECK(GET_PROXY_LINK_INFO(&link, 0) == 13, "link");
        CHECK(GET_DEVICE_LINK_INFO(0, &link, 0) == 13, "device link");

        /* END in every state answers 0. */
        CHECK(END_ZQ_CMDER() == 0, "end before init");
        CHECK(END_ZQ_CMDER() == 0, "second end");
        /* Initialises as module 23 with no log client and no callback. A second INIT answers 12,
           and the library stays initialised, as the 32 from SYN_ALL_CONFIG below shows. */
        CHECK(INIT_ZQ_CMDER(23, NULL, NULL) == 0, "init");
        CHECK(INIT_ZQ_CMDER(24, NULL, NULL) == 12, "second init");
        update.size = 1043;
        CHECK(GET_UPDATE_CLIENT_INFO(&update, 0) == 30, "size 1043");
        client.size = 23;
        CHECK(GET_PROXY_CLIENT_INFO(&client, 0) == 30, "size 23");
        link.size = 1344;
        CHECK(GET_PROXY_LINK_INFO(&link, 0) == 30, "size 1344");
        /* The 1348 is the first argument, not the record's size word, which is still 1344 from
           above, so the answer is 30. */
        CHECK(GET_DEVICE_LINK_INFO(1348, &link, 0) == 30, "size of the second argument");
        /* Once initialised, SYN_ALL_CONFIG answers 32 whatever its arguments; before INIT it gave
           13. */
        CHECK(SYN_ALL_CONFIG(1, 2, 3, 4, 5) == 32, "sync all");
        (void)outCount;
        (void)status;
        CHECK(END_ZQ_CMDER() == 0, "end");
        CHECK(END_ZQ_CMDER() == 0, "end again");
        /* After END the library can be initialised again with the same module number. */
        CHECK(INIT_ZQ_CMDER(23, NULL, NULL) == 0, "init after end");
        CHECK(END_ZQ_CMDER() == 0, "end after reinit");
    }
    /* Unloads the library only after the last call through the loaded pointers, which all point
       into it. */
    dlclose(lib);
    printf("%s\n", failures ? "dlopen host: FAILED" : "dlopen host: all checks passed");
    return failures ? 1 : 0;
}
