#pragma once
#include "link/CmdHead.h"

namespace zq {

// For a host linked statically (zqctl): the header of the packet whose
// payload the host's callback, running on this thread, was handed; null
// outside the callback. The C interface tells the callback only the source.
const CmdHead* CallbackHead();

// Makes `head` the callback's header for the scope: the command service
// around each call of the host's callback.
class CallbackHeadScope {
public:
    explicit CallbackHeadScope(const CmdHead& head);
    ~CallbackHeadScope();
    CallbackHeadScope(const CallbackHeadScope&) = delete;
    CallbackHeadScope& operator=(const CallbackHeadScope&) = delete;

private:
    const CmdHead* m_outer;
};

}  // namespace zq
