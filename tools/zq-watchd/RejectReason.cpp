/*
 * Maps each refusal reason to its /metrics label; a value outside the six enumerators falls
 * through to "unknown".
 */
#include "RejectReason.h"

namespace zq::watchd {

std::string_view ReasonName(RejectReason reason) {
    switch (reason) {
        case RejectReason::TooLarge: return "too_large";
        case RejectReason::MalformedXml: return "malformed_xml";
        case RejectReason::WrongRoot: return "wrong_root";
        case RejectReason::BadAttribute: return "bad_attribute";
        case RejectReason::BadValue: return "bad_value";
        case RejectReason::TooManyKeys: return "too_many_keys";
    }
    return "unknown";
}

}  // namespace zq::watchd
