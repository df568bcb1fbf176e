#pragma once
#include <array>
#include <cstddef>
#include <string_view>

namespace zq::watchd {

// Why a report was refused; each has a counter and a label in /metrics.
enum class RejectReason : size_t {
    TooLarge,        // more bytes or records than a report may have
    MalformedXml,    // the parser did not read it whole
    WrongRoot,       // the document element is not RealWatchUnit
    BadAttribute,    // a required attribute missing, twice, a wrong MagicCode, a stranger element
    BadValue,        // an attribute that should be a number is not one, or is out of range
    TooManyKeys,     // the store was full for a new key (the report's other records were kept)
};

inline constexpr size_t kRejectReasonCount = 6;

// The label value: "too_large", "malformed_xml", ...
std::string_view ReasonName(RejectReason reason);

inline constexpr std::array<RejectReason, kRejectReasonCount> kAllRejectReasons{
    RejectReason::TooLarge,     RejectReason::MalformedXml, RejectReason::WrongRoot,
    RejectReason::BadAttribute, RejectReason::BadValue,     RejectReason::TooManyKeys};

}  // namespace zq::watchd
