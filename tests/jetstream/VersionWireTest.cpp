/*
 * Checks the wire formats that configuration hosts exchange: manifests encoded and decoded under
 * file and byte limits, confirmations and presence notes, subjects that carry a module or host as
 * one token, and the content cache keyed by hash. Each decoder gets its own output whole, cut
 * short at every length, or with one byte changed, and must refuse anything that is not exact.
 */
#include <gtest/gtest.h>

#include "jetstream/ConfigSubjects.h"
#include "jetstream/ContentCache.h"
#include "jetstream/VersionWire.h"

namespace zq::configd {
namespace {

const std::string kSha(64, 'a');

// The two files are in name order, "a.ini" before "sub/b.xml", because the decoder refuses names
// out of order.
Manifest Sample() {
    Manifest m;
    m.module = 513;
    m.timeMs = 1'700'000'000'123;
    m.value1 = 0xDEADBEEF;
    m.value2 = 7;
    m.partSize = 512 * 1024;
    m.origin = "host-a";
    m.files = {{"a.ini", kSha, 10}, {"sub/b.xml", std::string(64, '0'), 0}};
    return m;
}

TEST(VersionWire, ManifestRoundTripsAndEveryTruncationIsRefused) {
    const std::string bytes = EncodeManifest(Sample());
    Manifest back;
    ASSERT_EQ(DecodeManifest(bytes, {}, back), WireVerdict::Ok);
    EXPECT_EQ(back.module, 513);
    EXPECT_EQ(back.timeMs, 1'700'000'000'123);
    EXPECT_EQ(back.value1, 0xDEADBEEFu);
    EXPECT_EQ(back.origin, "host-a");
    ASSERT_EQ(back.files.size(), 2u);
    EXPECT_EQ(back.files[1].name, "sub/b.xml");
    EXPECT_EQ(back.files[0].sha256, kSha);
    EXPECT_EQ(back.files[0].size, 10u);
    // Every strict prefix down to the empty string is Malformed, and so is one trailing byte, so
    // only the exact length decodes.
    for (size_t n = 0; n < bytes.size(); ++n)
        EXPECT_EQ(DecodeManifest(bytes.substr(0, n), {}, back), WireVerdict::Malformed) << n;
    EXPECT_EQ(DecodeManifest(bytes + "x", {}, back), WireVerdict::Malformed);
}

TEST(VersionWire, ManifestsThatLieOrBreakTheRulesAreRefused) {
    struct Case {
        const char* what;
        std::function<void(Manifest&)> change;
        WireVerdict verdict;
    };
    // Each case changes one field of Sample. Empty options select the default limits, so a bad
    // name or field gives Malformed and a well-formed manifest past the limits gives Oversize.
    // Names may be 259 bytes but not 260. One file of 16 MiB plus one byte is Oversize, and so are
    // two 9 MiB files that make 18 MiB together.
    const std::vector<Case> cases = {
        {"a parent folder", [](Manifest& m) { m.files[0].name = "../etc/passwd"; }, WireVerdict::Malformed},
        {"an absolute name", [](Manifest& m) { m.files[0].name = "/a"; }, WireVerdict::Malformed},
        {"an empty part", [](Manifest& m) { m.files[1].name = "sub//b"; }, WireVerdict::Malformed},
        {"a name of 260 bytes", [](Manifest& m) { m.files[1].name = "z" + std::string(259, 'x'); },
         WireVerdict::Malformed},
        {"a name of 259 bytes", [](Manifest& m) { m.files[1].name = "z" + std::string(258, 'x'); }, WireVerdict::Ok},
        {"names out of order", [](Manifest& m) { std::swap(m.files[0], m.files[1]); }, WireVerdict::Malformed},
        {"a name twice", [](Manifest& m) { m.files[1].name = m.files[0].name; }, WireVerdict::Malformed},
        {"a zero byte", [](Manifest& m) { m.files[1].name = std::string("sub/\0b", 6); }, WireVerdict::Malformed},
        {"a tiny part size", [](Manifest& m) { m.partSize = 100; }, WireVerdict::Malformed},
        {"an origin that is no host name", [](Manifest& m) { m.origin = "a.b"; }, WireVerdict::Malformed},
        {"more bytes than allowed", [](Manifest& m) { m.files[0].size = (16u << 20) + 1; }, WireVerdict::Oversize},
        {"bytes that add up past the limit",
         [](Manifest& m) { m.files[0].size = m.files[1].size = 9u << 20; }, WireVerdict::Oversize},
        {"a file more than allowed",
         [](Manifest& m) {
             m.files.clear();
             // The 1025 names are numbered from 10000, so they all have the same width, text order
             // matches push order, and only the count breaks the rules.
             for (int i = 0; i < 1025; ++i) m.files.push_back({"f" + std::to_string(10000 + i), kSha, 1});
         },
         WireVerdict::Oversize},
    };
    for (const Case& c : cases) {
        Manifest m = Sample();
        c.change(m);
        Manifest back;
        EXPECT_EQ(DecodeManifest(EncodeManifest(m), {}, back), c.verdict) << c.what;
    }
    // A count far beyond the bytes that follow is refused before anything is reserved.
    std::string bytes = EncodeManifest(Sample());
    // Steps back six bytes from the first name, two ahead of the name and four taken as the file
    // count, then raises the count's third byte so the count is far larger than the remaining
    // bytes could hold.
    const size_t count = bytes.find("a.ini") - 2 - 4;
    bytes[count + 2] = '\x10';
    Manifest back;
    // With maxFiles at 1<<30, Oversize cannot apply, so only the check of the count against the
    // bytes that follow can refuse this.
    EXPECT_EQ(DecodeManifest(bytes, {.maxFiles = 1u << 30, .maxBytes = 16u << 20}, back), WireVerdict::Malformed);
}

TEST(VersionWire, ConfirmationsAndPresenceRoundTripAndRefuseTheirTruncations) {
    const std::string confirm = EncodeConfirmation({9, 12345678901ull, 17, "b_2"});
    const auto c = DecodeConfirmation(confirm);
    ASSERT_TRUE(c);
    EXPECT_EQ(c->module, 9);
    EXPECT_EQ(c->number, 12345678901ull);
    EXPECT_EQ(c->code, 17u);
    EXPECT_EQ(c->host, "b_2");
    const std::string presence = EncodePresence({PresenceNote::RollCall, "c"});
    ASSERT_TRUE(DecodePresence(presence));
    EXPECT_EQ(DecodePresence(presence)->kind, PresenceNote::RollCall);
    std::string unknownKind = presence;
    // Byte 5 holds the note's kind, and 3 is not a kind the decoder accepts.
    unknownKind[5] = 3;
    EXPECT_FALSE(DecodePresence(unknownKind));
    for (size_t n = 0; n < confirm.size(); ++n) EXPECT_FALSE(DecodeConfirmation(confirm.substr(0, n))) << n;
    for (size_t n = 0; n < presence.size(); ++n) EXPECT_FALSE(DecodePresence(presence.substr(0, n))) << n;
    // Each decoder refuses the other's bytes rather than misreading them.
    EXPECT_FALSE(DecodePresence(confirm));
    EXPECT_FALSE(DecodeConfirmation(presence));
}

TEST(VersionWire, SubjectsNameModulesAndHostsAsOneToken) {
    const ConfigSubjects s("zq.site");
    EXPECT_EQ(s.Version(65535), "zq.site.config.version.65535");
    EXPECT_EQ(s.ModuleOf("zq.site.config.version.65535"), 65535);
    EXPECT_EQ(s.ModuleOf("zq.site.config.version.0"), 0);
    // One past the largest uint16, an empty token, a leading zero, trailing letters, another
    // prefix and the content subject are all refused.
    for (const char* bad : {"zq.site.config.version.65536", "zq.site.config.version.", "zq.site.config.version.01",
                            "zq.site.config.version.1x", "zq.config.version.1", "zq.site.config.content.1"})
        EXPECT_FALSE(s.ModuleOf(bad)) << bad;
    EXPECT_TRUE(ConfigSubjects::ValidHost("east-1_b"));
    // NATS splits subjects at dots and treats * and > as wildcards, so those characters, a space,
    // the empty name and 65 bytes are all refused as a host token.
    for (const std::string& bad : std::vector<std::string>{"", "a.b", "a*", "a>", "a b", std::string(65, 'h')})
        EXPECT_FALSE(ConfigSubjects::ValidHost(bad)) << bad;
}

TEST(ContentCache, KeepsContentsByHashUpToItsBudgetOldestOut) {
    ContentCache cache(10);
    ConfigVersion v;
    v.files = {{"a", "ha", "1234"}, {"b", "hb", "5678"}, {"same", "ha", "1234"}};
    cache.Keep(v);
    EXPECT_EQ(cache.Find("ha"), "1234");
    EXPECT_EQ(cache.Find("hb"), "5678");
    v.files = {{"c", "hc", "abcd"}, {"huge", "hh", std::string(11, 'x')}};
    // The first Keep holds 8 bytes, because the repeat of "ha" counts once. Adding "abcd" makes
    // 12, which is over 10, so the oldest entry, "ha", goes and 8 bytes remain. "huge" is 11
    // bytes, more than the whole budget, so it is never kept.
    cache.Keep(v);  // 12 bytes: "ha" goes; one over the budget is never kept
    EXPECT_FALSE(cache.Find("ha"));
    EXPECT_EQ(cache.Find("hb"), "5678");
    EXPECT_EQ(cache.Find("hc"), "abcd");
    EXPECT_FALSE(cache.Find("hh"));
}

}  // namespace
}  // namespace zq::configd
