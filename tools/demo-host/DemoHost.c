/* A small module host: starts the library as module 23, shows what it answers, stops it. */
#include <stdio.h>

#include "zq_cmder_helper.h"

static void Show(const char* what, int32_t code) { printf("  %-34s -> %2d \"%s\"\n", what, code, GET_ERRSTR(code)); }

int main(void) {
    ZQLinkInfo link = {0};
    printf("Module host: loading ZQCmderHelper as module 23\n");
    Show("GET_MODULE_STATUS before INIT", GET_MODULE_STATUS(7, NULL, 100));
    Show("INIT_ZQ_CMDER(23)", INIT_ZQ_CMDER(23, NULL, NULL));
    Show("INIT_ZQ_CMDER(23) again", INIT_ZQ_CMDER(23, NULL, NULL));
    link.size = 1000;
    Show("GET_PROXY_LINK_INFO, bad size word", GET_PROXY_LINK_INFO(&link, 100));
    Show("SYN_ALL_CONFIG", SYN_ALL_CONFIG(0, 0, 0, 0, 0));
    Show("END_ZQ_CMDER", END_ZQ_CMDER());
    return 0;
}
