/*
 * zq_log_client: a log client for hosts written in C. It turns a function of
 * the host and a context pointer into the CLogClient that INIT_ZQ_CMDER
 * takes, so a C host gets the library's log lines. A small static library,
 * linked into the host; the shared library itself is unchanged.
 */
#ifndef ZQ_LOG_CLIENT_H
#define ZQ_LOG_CLIENT_H

#include <zq_cmder_helper.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Called for every log line, on whichever thread of the library logs (the
 * caller of an export or the link thread), so it must be safe to call from
 * several threads at once. frameKind is always 62; level is 0 (progress),
 * 1 (link failure with the system's text), 2 (could not create a socket or
 * thread) or 3 (warning or notice); text is valid only during the call.
 * The result is ignored. */
typedef int32_t (*ZQLogFunction)(void* context, int32_t frameKind, int32_t level, const char* text);

/* A new log client that calls function(context, ...). NULL when function is
 * NULL or memory is short. Pass it to INIT_ZQ_CMDER. */
CLogClient* zq_log_client_new(ZQLogFunction function, void* context);

/* Frees a client made by zq_log_client_new; NULL is ignored. Free it only
 * after END_ZQ_CMDER has returned: the library logs through it until then. */
void zq_log_client_free(CLogClient* client);

#ifdef __cplusplus
}
#endif

#endif
