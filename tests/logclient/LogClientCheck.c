/* A C program gets the library's log lines through zq_log_client. Run with
 * ZQ_SETTINGS naming a settings store whose installation folder holds no
 * settings document: INIT_ZQ_CMDER then logs that it cannot load it. */
#include <pthread.h>
#include <stdio.h>
#include <string.h>

#include <zq_log_client.h>

typedef struct Seen {
    pthread_mutex_t lock;
    int lines;
    int settingsLine; /* the expected line, with frame kind 62 and level 3 */
} Seen;

static int32_t OnLogLine(void* context, int32_t frameKind, int32_t level, const char* text) {
    Seen* seen = (Seen*)context;
    pthread_mutex_lock(&seen->lock);
    ++seen->lines;
    if (frameKind == 62 && level == 3 && strcmp(text, "[ZQModule] Load file failed when read zq client sys set!") == 0)
        seen->settingsLine = 1;
    pthread_mutex_unlock(&seen->lock);
    return 0;
}

int main(void) {
    Seen seen = {PTHREAD_MUTEX_INITIALIZER, 0, 0};
    CLogClient* client;
    int32_t result;

    if (zq_log_client_new(NULL, &seen) != NULL) {
        printf("FAIL: a client without a function\n");
        return 1;
    }
    zq_log_client_free(NULL);

    client = zq_log_client_new(OnLogLine, &seen);
    if (client == NULL) {
        printf("FAIL: no client\n");
        return 1;
    }
    result = INIT_ZQ_CMDER(31005, client, NULL);
    END_ZQ_CMDER();
    zq_log_client_free(client);

    if (result != ZQ_OK || !seen.settingsLine) {
        printf("FAIL: INIT_ZQ_CMDER gave %d; %d log lines, the settings line %s\n", (int)result, seen.lines,
               seen.settingsLine ? "among them" : "missing");
        return 1;
    }
    printf("%d log lines reached the C function\n", seen.lines);
    return 0;
}
