/*
 * Checks the zqctl parsers for command-line values: ParseUnsigned with an upper bound, the module
 * id, own id, port and timeout parsers, ParseResultCode for signed codes, ParseHex for byte
 * strings and ParseWatchRecord for watch-record arguments. Each refused input is expected to throw
 * BadInput, and one case fixes the message, which names the value and its range. Several rows
 * check that values too large for their width are refused rather than cut down.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Parse.h"

namespace zqctl {
namespace {

// One row of the table: the input, the inclusive upper bound, whether it should parse, and the
// value expected when it does.
struct NumberCase {
    const char* text;
    uint64_t max;
    bool ok;
    uint64_t value;
};

TEST(ParseUnsigned, AcceptsDecimalAndHexWithinRangeAndRefusesEverythingElse) {
    // Decimal and 0x or 0X hex are accepted up to the bound. Signs, blanks, fractions, stray
    // letters and a bare 0x are refused.
    const std::vector<NumberCase> cases = {
        {"0", 65535, true, 0},
        {"65535", 65535, true, 65535},
        {"0x10", 65535, true, 16},
        {"0XfF", 65535, true, 255},
        {"007", 65535, true, 7},
        {"4294967295", 0xFFFFFFFF, true, 0xFFFFFFFF},
        {"0xffffffff", 0xFFFFFFFF, true, 0xFFFFFFFF},
        {"65536", 65535, false, 0},            // out of range, never cut to 0
        {"4294967296", 0xFFFFFFFF, false, 0},  // would be 0 if cut to 32 bits
        {"0x100000000", 0xFFFFFFFF, false, 0},
        {"18446744073709551616", UINT64_MAX, false, 0},  // overflows 64 bits
        {"99999999999999999999999", 0xFFFFFFFF, false, 0},
        {"", 65535, false, 0},
        {"0x", 65535, false, 0},
        {"-1", 65535, false, 0},
        {"+1", 65535, false, 0},
        {" 1", 65535, false, 0},
        {"1 ", 65535, false, 0},
        {"12a", 65535, false, 0},
        {"0x1g", 65535, false, 0},
        {"1.5", 65535, false, 0},
    };
    // SCOPED_TRACE labels any failure in the loop with the input text.
    for (const NumberCase& c : cases) {
        SCOPED_TRACE(c.text);
        if (c.ok) {
            EXPECT_EQ(ParseUnsigned(c.text, c.max, "value"), c.value);
        } else {
            EXPECT_THROW(ParseUnsigned(c.text, c.max, "value"), BadInput);
        }
    }
}

TEST(ParseUnsigned, ReasonNamesTheValueAndTheRange) {
    try {
        ParseModuleId("70000");
        // Reached only when no exception was thrown.
        FAIL() << "accepted";
    } catch (const BadInput& e) {
        // The message quotes the input and gives the bounds 0 to 65535.
        EXPECT_STREQ(e.what(), "module id '70000' is out of range (0 to 65535)");
    }
}

TEST(ParseIds, OwnModuleAndPortRefuseZeroButDestinationsTakeIt) {
    EXPECT_EQ(ParseModuleId("0"), 0);  // the proxy itself is a destination
    // Zero is refused for the module's own id, for the port and for the timeout.
    EXPECT_THROW(ParseOwnModuleId("0"), BadInput);
    EXPECT_EQ(ParseOwnModuleId("65535"), 65535);
    EXPECT_THROW(ParsePort("0"), BadInput);
    EXPECT_THROW(ParsePort("65536"), BadInput);
    EXPECT_EQ(ParsePort("5100"), 5100);
    EXPECT_THROW(ParseTimeout("0"), BadInput);  // would give up before asking
    EXPECT_EQ(ParseTimeout("1"), 1u);
    // The timeout accepts the full unsigned 32-bit range.
    EXPECT_EQ(ParseTimeout("4294967295"), 4294967295u);
}

TEST(ParseResultCode, TakesSigned32BitDecimalOnly) {
    EXPECT_EQ(ParseResultCode("27"), 27);
    EXPECT_EQ(ParseResultCode("-1"), -1);
    EXPECT_EQ(ParseResultCode("2147483647"), 2147483647);
    EXPECT_EQ(ParseResultCode("-2147483648"), INT32_MIN);
    // Values one past either end of int32, hex forms, a doubled or lone sign, empty input and
    // exponent notation are all refused.
    for (const char* bad : {"2147483648", "-2147483649", "0x1b", "-0x1", "--1", "-", "", "1e3"}) {
        SCOPED_TRACE(bad);
        EXPECT_THROW(ParseResultCode(bad), BadInput);
    }
}

TEST(ParseHex, ReadsBytePairsWithOptionalSeparators) {
    EXPECT_EQ(ParseHex("de ad be ef"), (std::vector<uint8_t>{0xde, 0xad, 0xbe, 0xef}));
    EXPECT_EQ(ParseHex("DEADbeef"), (std::vector<uint8_t>{0xde, 0xad, 0xbe, 0xef}));
    // Blank, colon, dash and tab may separate the pairs, and digits of either case are accepted.
    EXPECT_EQ(ParseHex("00:01-02\t03"), (std::vector<uint8_t>{0, 1, 2, 3}));
    // Empty or blank-only input gives an empty vector rather than an error.
    EXPECT_TRUE(ParseHex("").empty());
    EXPECT_TRUE(ParseHex("  ").empty());
    // An odd digit count, a separator inside a pair, a 0x prefix, a non-hex letter and a non-ASCII
    // byte are refused.
    for (const char* bad : {"d", "dea", "d e", "zz", "0x12", "12 3", "é"}) {
        SCOPED_TRACE(bad);
        EXPECT_THROW(ParseHex(bad), BadInput);
    }
}

TEST(ParseWatchRecord, FillsFieldsAndDefaultsTheOptionalOnes) {
    // The form is id=value with up to two optional colon fields; any that are missing default to
    // 0.
    const ZQWatchRecord a = ParseWatchRecord("1=100");
    EXPECT_EQ(a.keyId, 1u);
    EXPECT_EQ(a.keyValue, 100u);
    EXPECT_EQ(a.keyPro, 0);
    EXPECT_EQ(a.keyValueType, 0);
    // id and value take the full 32-bit range, and the two optional fields take up to 65535.
    const ZQWatchRecord b = ParseWatchRecord("5=4294967295:65535:1");
    EXPECT_EQ(b.keyId, 5u);
    EXPECT_EQ(b.keyValue, 4294967295u);
    EXPECT_EQ(b.keyPro, 65535);
    EXPECT_EQ(b.keyValueType, 1);
    // Each field accepts hex as well, so 0x10 and 0x20 give 16 and 32.
    const ZQWatchRecord c = ParseWatchRecord("0x10=0x20:3");
    EXPECT_EQ(c.keyId, 16u);
    EXPECT_EQ(c.keyValue, 32u);
    EXPECT_EQ(c.keyPro, 3);
}

TEST(ParseWatchRecord, RefusesMalformedAndOutOfRangeFields) {
    // Empty fields, more than two optional fields, a doubled '=', a leading blank and any field
    // above its width are refused.
    for (const char* bad : {"1", "=1", "1=", "1=2:", "1=2::3", "1=2:3:4:5", "a=1", "1=2:65536", "1=2:3:65536",
                            "4294967296=1", "1=4294967296", "1==2", " 1=2"}) {
        SCOPED_TRACE(bad);
        EXPECT_THROW(ParseWatchRecord(bad), BadInput);
    }
}

}  // namespace
}  // namespace zqctl
