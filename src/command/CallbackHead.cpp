/*
 * Tracks each thread's callback header in a thread-local pointer that scopes set and restore.
 */
#include "command/CallbackHead.h"

namespace zq {

namespace {
thread_local const CmdHead* t_head = nullptr;
}

const CmdHead* CallbackHead() { return t_head; }

CallbackHeadScope::CallbackHeadScope(const CmdHead& head) : m_outer(t_head) { t_head = &head; }

CallbackHeadScope::~CallbackHeadScope() { t_head = m_outer; }

}  // namespace zq
