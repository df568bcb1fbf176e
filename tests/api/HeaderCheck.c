/* Compiled as C99: the public header must build and its records keep their sizes. */
#include "zq_cmder_helper.h"

#include <stddef.h>
#include <stdio.h>

int main(void) {
    int bad = 0;
    bad |= sizeof(ZQUpdateClientInfo) != 1044;
    bad |= sizeof(ZQProxyClientInfo) != 24;
    bad |= sizeof(ZQLinkInfo) != 1348;
    bad |= sizeof(ZQWatchRecord) != 12;
    bad |= sizeof(ZQSyncResult) != 8;
    bad |= sizeof(ZQFileEntry) != 260;
    bad |= offsetof(ZQUpdateClientInfo, status) != 8;
    bad |= offsetof(ZQProxyClientInfo, time) != 8;
    bad |= offsetof(ZQSyncResult, result) != 4;
    {
        CmdCallback cb = NULL;
        CLogClient* client = NULL;
        (void)cb;
        (void)client;
    }
    if (bad) printf("record layout differs\n");
    return bad;
}
