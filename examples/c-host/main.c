/* A minimal module host in C: start the library as a module with a log
 * client that prints the library's log lines, print what other modules send
 * it, ask the proxy for its client record, stop.
 *
 *   zq-c-host [MODULE_ID [TIMEOUT_MS]]     (defaults: 31000, 3000)
 */
#include <stdio.h>
#include <stdlib.h>

#include <zq_cmder_helper.h>
#include <zq_log_client.h>

/* The library's log lines, from whichever of its threads logs; one fprintf
 * per line keeps lines whole. */
static int32_t OnLogLine(void* context, int32_t frameKind, int32_t level, const char* text) {
    (void)context;
    (void)frameKind;
    fprintf(stderr, "[library, level %d] %s\n", (int)level, text);
    return 0;
}

/* Runs on the library's link thread; the payload is only valid during the call. */
static int32_t OnPacket(uint32_t srcModule, const uint8_t* payload, uint32_t length) {
    (void)payload;
    printf("packet from module %u, %u bytes\n", (unsigned)srcModule, (unsigned)length);
    fflush(stdout);
    return 0;
}

int main(int argc, char** argv) {
    const uint16_t module = (uint16_t)(argc > 1 ? strtoul(argv[1], NULL, 10) : 31000);
    const uint32_t timeoutMs = (uint32_t)(argc > 2 ? strtoul(argv[2], NULL, 10) : 3000);
    ZQProxyClientInfo client = {0};
    CLogClient* log = zq_log_client_new(OnLogLine, NULL);
    int32_t result;

    /* The library connects on its own; INIT_ZQ_CMDER returns at once. A NULL
     * log client would do too, without the log lines. */
    result = INIT_ZQ_CMDER(module, log, OnPacket);
    if (result != ZQ_OK) {
        fprintf(stderr, "INIT_ZQ_CMDER: %s (%d)\n", GET_ERRSTR(result), (int)result);
        zq_log_client_free(log);
        return 1;
    }
    printf("module %u started\n", (unsigned)module);

    /* Every record starts with its own size. The query waits for the link
     * and the answer, at most timeoutMs. */
    client.size = sizeof client;
    result = GET_PROXY_CLIENT_INFO(&client, timeoutMs);
    printf("GET_PROXY_CLIENT_INFO: %s (%d)", GET_ERRSTR(result), (int)result);
    if (result == ZQ_OK) printf(", client status %u", (unsigned)client.clientStatus);
    printf("\n");

    END_ZQ_CMDER();
    /* The library logs through it until END_ZQ_CMDER has returned. */
    zq_log_client_free(log);
    return 0;
}
