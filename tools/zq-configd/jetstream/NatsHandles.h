/*
 * Gives each NATS C client handle type a std::unique_ptr alias whose deleter calls that type's own
 * destroy function, so a handle is released on every return path, early error returns included.
 */
#pragma once
#include <nats/nats.h>

#include <memory>

namespace zq::configd {

// The NATS client's objects, destroyed when they go out of scope.
struct NatsDelete {
    // One overload per handle type, and the unique_ptr picks it by pointer type, so each new alias
    // below needs a matching overload here.
    void operator()(natsMsg* m) const { natsMsg_Destroy(m); }
    void operator()(natsOptions* o) const { natsOptions_Destroy(o); }
    void operator()(jsCtx* js) const { jsCtx_Destroy(js); }
    void operator()(jsPubAck* a) const { jsPubAck_Destroy(a); }
    void operator()(jsStreamInfo* i) const { jsStreamInfo_Destroy(i); }
    void operator()(jsConsumerInfo* i) const { jsConsumerInfo_Destroy(i); }
    void operator()(jsMsgMetaData* m) const { jsMsgMetaData_Destroy(m); }
};
using NatsMsgPtr = std::unique_ptr<natsMsg, NatsDelete>;
using NatsOptionsPtr = std::unique_ptr<natsOptions, NatsDelete>;
using JsCtxPtr = std::unique_ptr<jsCtx, NatsDelete>;
using JsPubAckPtr = std::unique_ptr<jsPubAck, NatsDelete>;
using JsStreamInfoPtr = std::unique_ptr<jsStreamInfo, NatsDelete>;
using JsConsumerInfoPtr = std::unique_ptr<jsConsumerInfo, NatsDelete>;
using JsMetaDataPtr = std::unique_ptr<jsMsgMetaData, NatsDelete>;

}  // namespace zq::configd
