/*
 * Turns one report text into a WatchReport, or into a single refusal reason with a detail for the
 * log. Read checks the size, parses the XML, checks the root name and its two attributes, then
 * reads each child element as a record through ReadNumbers and Number. On any failure
 * report.records is cleared, so the caller gets all the records or none. Unknown attributes do not
 * refuse a report; they are tallied in the outcome.
 */
#include "ReportReader.h"

#include <algorithm>
#include <array>
#include <cstdint>

#include "xml/XmlDocument.h"
#include "xml/XmlElement.h"
#include "xml/XmlResult.h"

namespace zq::watchd {

namespace {

constexpr std::string_view kRootName = "RealWatchUnit";
constexpr std::string_view kRecordName = "RealWatchRecord";
constexpr uint32_t kMagicCode = 840320;

// Unsigned decimal digits only: no sign, no blanks, nothing after.
std::optional<uint32_t> Number(std::string_view text, uint32_t max) {
    // Ten digits cover every uint32_t and cannot overflow the uint64_t accumulator. "4294967296"
    // passes this check and is refused by the bound below. Leading zeros are accepted, so "007"
    // reads as 7.
    if (text.empty() || text.size() > 10) return std::nullopt;
    uint64_t value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<uint64_t>(c - '0');
    }
    if (value > max) return std::nullopt;
    return static_cast<uint32_t>(value);
}

// Shortens text for log lines: the first 40 bytes, with control and non-ASCII bytes shown as '?',
// plus "..." when anything was cut.
std::string Cut(std::string_view text) {
    constexpr size_t kShown = 40;
    std::string out(text.substr(0, kShown));
    for (char& c : out)
        if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) > 0x7e) c = '?';
    return text.size() > kShown ? out + "..." : out;
}

// Reads the named attributes of a tag, each once, as numbers up to its
// bound; others are counted as unknown.
template <size_t N>
std::optional<RejectReason> ReadNumbers(const XmlTagNode& tag, const std::array<std::string_view, N>& names,
                                        const std::array<uint32_t, N>& bounds, std::array<uint32_t, N>& values,
                                        ReadOutcome& outcome) {
    // A name met twice refuses the tag; a later value never replaces an earlier one.
    std::array<bool, N> seen{};
    for (const XmlAttr& attr : tag.Attributes()) {
        const auto it = std::find(names.begin(), names.end(), attr.name);
        if (it == names.end()) {
            // These counts add up over the unit and all of its records in the one outcome.
            ++outcome.unknownAttributes;
            continue;
        }
        const size_t i = static_cast<size_t>(it - names.begin());
        if (seen[i]) {
            outcome.detail = std::string(attr.name) + " twice in " + tag.GetName();
            return RejectReason::BadAttribute;
        }
        seen[i] = true;
        const auto number = Number(attr.value, bounds[i]);
        if (!number) {
            outcome.detail = attr.name + "=\"" + Cut(attr.value) + "\" is no number of 0 to " + std::to_string(bounds[i]);
            return RejectReason::BadValue;
        }
        values[i] = *number;
    }
    // Once all attributes are read, any name never seen is a missing required attribute.
    for (size_t i = 0; i < N; ++i) {
        if (!seen[i]) {
            outcome.detail = tag.GetName() + " without " + std::string(names[i]);
            return RejectReason::BadAttribute;
        }
    }
    return std::nullopt;
}

}  // namespace

ReadOutcome ReportReader::Read(std::string_view text, WatchReport& report) const {
    ReadOutcome outcome;
    // Cleared first because the caller reuses the report, and every early return must leave it
    // empty.
    report.records.clear();
    if (text.size() > m_limits.maxBytes) {
        outcome.rejected = RejectReason::TooLarge;
        outcome.detail = std::to_string(text.size()) + " bytes, more than " + std::to_string(m_limits.maxBytes);
        return outcome;
    }
    XmlDocument doc;
    const int loaded = doc.LoadFromMemory(text);
    const XmlElement* root = doc.GetRoot();
    if (loaded != kXmlOk || root == nullptr) {
        outcome.rejected = RejectReason::MalformedXml;
        outcome.detail = "the XML parser gave " + std::to_string(loaded) + " for \"" + Cut(text) + "\"";
        return outcome;
    }
    if (root->GetName() != kRootName) {
        outcome.rejected = RejectReason::WrongRoot;
        outcome.detail = "document element <" + Cut(root->GetName()) + ">";
        return outcome;
    }

    std::array<uint32_t, 2> unit{};
    // The UINT16_MAX bound on ModuleID keeps the cast to report.module from truncating.
    if (const auto bad = ReadNumbers<2>(*root, {"ModuleID", "MagicCode"}, {UINT16_MAX, UINT32_MAX}, unit, outcome)) {
        outcome.rejected = bad;
        return outcome;
    }
    // MagicCode must equal kMagicCode exactly; the bound above only made sure it is a number.
    if (unit[1] != kMagicCode) {
        outcome.rejected = RejectReason::BadAttribute;
        outcome.detail = "MagicCode " + std::to_string(unit[1]) + ", not " + std::to_string(kMagicCode);
        return outcome;
    }
    report.module = static_cast<uint16_t>(unit[0]);

    for (const auto& child : root->Children()) {
        const XmlElement* element = AsElement(child.get());
        if (element == nullptr) continue;  // the layout's blanks, comments
        if (element->GetName() != kRecordName) {
            outcome.rejected = RejectReason::BadAttribute;
            outcome.detail = "element <" + Cut(element->GetName()) + "> in the unit";
            break;
        }
        // Checked before each append, so with maxRecords 256 the 257th record element refuses the
        // report.
        if (report.records.size() == m_limits.maxRecords) {
            outcome.rejected = RejectReason::TooLarge;
            outcome.detail = "more than " + std::to_string(m_limits.maxRecords) + " records";
            break;
        }
        std::array<uint32_t, 4> fields{};
        // KeyPro and KeyValueType are bounded by UINT16_MAX so they fit their uint16_t fields.
        if (const auto bad = ReadNumbers<4>(*element, {"KeyID", "KeyValue", "KeyPro", "KeyValueType"},
                                            {UINT32_MAX, UINT32_MAX, UINT16_MAX, UINT16_MAX}, fields, outcome)) {
            outcome.rejected = bad;
            break;
        }
        report.records.push_back(
            {fields[0], fields[1], static_cast<uint16_t>(fields[2]), static_cast<uint16_t>(fields[3])});
    }
    // Records read before the failing element are dropped too.
    if (outcome.rejected) {
        report.records.clear();
        return outcome;
    }
    // The sender's last record stands first in the text: back to its order,
    // so that of two records of one key the one it passed later wins.
    std::reverse(report.records.begin(), report.records.end());
    return outcome;
}

}  // namespace zq::watchd
