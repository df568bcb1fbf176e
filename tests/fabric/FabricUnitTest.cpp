// The fabric's pure parts: addresses, subjects, what a node accepts, presence,
// sessions and peers.
#include <gtest/gtest.h>

#include "fabric/FabricMessage.h"
#include "fabric/PeerTable.h"
#include "fabric/SessionTable.h"
#include "support/PacketBytes.h"

namespace zq::fabric {
namespace {

using namespace std::chrono_literals;

TEST(FabricAddress, NumbersAndDottedQuads) {
    const struct {
        const char* text;
        bool ok;
        uint32_t value;
    } cases[] = {
        {"10.0.0.2", true, 0x0A000002}, {"167772162", true, 0x0A000002}, {"0x0A000002", true, 0x0A000002},
        {"0.0.0.7", true, 7},           {"255.255.255.255", true, 0xFFFFFFFF}, {"4294967295", true, 0xFFFFFFFF},
        {"", false, 0},                 {"1.2.3", false, 0},            {"1.2.3.256", false, 0},
        {"1.2.3.4.5", false, 0},        {"1..2.3", false, 0},           {"abc", false, 0},
        {"-1", false, 0},               {"4294967296", false, 0},       {"0x", false, 0},
        {"10.0.0.2 ", false, 0},
    };
    for (const auto& c : cases) {
        uint32_t value = 0;
        EXPECT_EQ(ParseAddress(c.text, value), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(value, c.value) << c.text;
        }
    }
    EXPECT_EQ(AddressText(0x0A000002), "10.0.0.2");
}

TEST(FabricSubjects, NameBothEndsAndParseBack) {
    const FabricSubjects s("site1.zq");
    const NodeId a{NodeKind::Proxy, 0x0A000001};
    const NodeId b{NodeKind::Proxy, 0x0A000002};
    const NodeId d{NodeKind::Device, 7};
    EXPECT_EQ(s.Data(b, a), "site1.zq.p.0a000002.p.0a000001");
    EXPECT_EQ(s.Data(d, a), "site1.zq.d.00000007.p.0a000001");
    EXPECT_EQ(s.Inbox(b), "site1.zq.p.0a000002.>");
    EXPECT_EQ(s.Presence(d), "site1.zq.presence.d.00000007");
    EXPECT_EQ(s.DataSender(s.Data(b, d), b), d);
    EXPECT_EQ(s.PresenceSender(s.Presence(a)), a);
    for (const char* other : {"site1.zq.p.0a000003.p.0a000001", "zq.p.0a000002.p.0a000001",
                              "site1.zq.p.0a000002.p.0A000001", "site1.zq.p.0a000002.p.0a00001",
                              "site1.zq.p.0a000002.x.0a000001", "site1.zq.p.0a000002.p.0a000001.more"})
        EXPECT_FALSE(s.DataSender(other, b)) << other;
    EXPECT_TRUE(FabricSubjects::ValidPrefix("zq"));
    EXPECT_TRUE(FabricSubjects::ValidPrefix("site-1.zq_a"));
    for (const char* bad : {"", ".zq", "zq.", "z..q", "zq.*", "zq.>", "z q"})
        EXPECT_FALSE(FabricSubjects::ValidPrefix(bad)) << bad;
}

std::vector<uint8_t> Packet(uint32_t proxy, uint32_t device, uint16_t src, uint16_t dst, uint32_t length) {
    return test::PacketBytes(MakeCmdHead(proxy, device, src, dst, 0, 1, 0x1234, length), std::vector<uint8_t>(length, 0x11));
}

TEST(FabricMessage, WhatEachNodeAcceptsFromWhom) {
    const FabricSubjects s("zq");
    const NodeId a{NodeKind::Proxy, 0x0A000001};
    const NodeId b{NodeKind::Proxy, 0x0A000002};
    const NodeId d{NodeKind::Device, 7};
    std::vector<uint8_t> badMagic = Packet(kAddressNone, kAddressNone, 1, 2, 0);
    badMagic[0] = 0;
    std::vector<uint8_t> longer = Packet(kAddressNone, kAddressNone, 1, 2, 4);
    longer.push_back(0);
    const struct {
        const char* what;
        NodeId me;
        NodeId from;
        std::vector<uint8_t> data;
        Verdict verdict;
    } cases[] = {
        {"to this proxy", b, a, Packet(0x0A000002, kDeviceAddressProxy, 17, 23, 4), Verdict::Accept},
        {"a reply within a session", b, a, Packet(kAddressNone, kAddressNone, 17, 23, 0), Verdict::Accept},
        {"to another proxy", b, a, Packet(0x0A000003, kDeviceAddressProxy, 17, 23, 0), Verdict::WrongOrigin},
        {"from a device, naming it", b, d, Packet(0, 7, 5, 17, 3), Verdict::Accept},
        {"from a device, naming another", b, d, Packet(0, 8, 5, 17, 3), Verdict::WrongOrigin},
        {"from a device, local addresses", b, d, Packet(kAddressNone, kAddressNone, 5, 17, 0), Verdict::WrongOrigin},
        {"from itself", b, b, Packet(kAddressNone, kAddressNone, 17, 23, 0), Verdict::WrongOrigin},
        {"to module 0", b, a, Packet(0x0A000002, kDeviceAddressProxy, 17, 0, 0), Verdict::ToProxyItself},
        {"device: from a proxy", d, a, Packet(0, 7, 17, 5, 2), Verdict::Accept},
        {"device: session reply", d, a, Packet(kAddressNone, kAddressNone, 17, 5, 2), Verdict::Accept},
        {"device: to another device", d, a, Packet(0, 8, 17, 5, 2), Verdict::WrongOrigin},
        {"device: from a device", d, NodeId{NodeKind::Device, 9}, Packet(0, 7, 17, 5, 2), Verdict::WrongOrigin},
        {"short", b, a, std::vector<uint8_t>(35), Verdict::NotAPacket},
        {"wrong magic", b, a, badMagic, Verdict::NotAPacket},
        {"more bytes than its length", b, a, longer, Verdict::NotAPacket},
        {"largest", b, a, Packet(kAddressNone, kAddressNone, 1, 2, kMaxPayloadSize), Verdict::Accept},
        {"over the limit", b, a, Packet(kAddressNone, kAddressNone, 1, 2, kMaxPayloadSize + 1), Verdict::TooBig},
    };
    for (const auto& c : cases) {
        NodeId from;
        CmdHead head;
        EXPECT_EQ(CheckPacket(s, c.me, s.Data(c.me, c.from), c.data, from, head), c.verdict) << c.what;
    }
    NodeId from;
    CmdHead head;
    EXPECT_EQ(CheckPacket(s, b, "zq.p.0a000002.q.0a000001", Packet(kAddressNone, kAddressNone, 1, 2, 0), from, head),
              Verdict::WrongOrigin);
}

TEST(FabricMessage, PresenceNamesWhatItsSubjectNames) {
    const FabricSubjects s("zq");
    const NodeId d{NodeKind::Device, 7};
    uint8_t data[kPresenceSize];
    EncodePresence(d, data);
    EXPECT_EQ(CheckPresence(s, s.Presence(d), data), d);
    EXPECT_FALSE(CheckPresence(s, s.Presence(NodeId{NodeKind::Device, 8}), data));
    EXPECT_FALSE(CheckPresence(s, s.Presence(NodeId{NodeKind::Proxy, 7}), data));
    EXPECT_FALSE(CheckPresence(s, s.Presence(d), std::span<const uint8_t>(data, 11)));
}

TEST(FabricSessions, LearntUsedAndForgotten) {
    SessionTable sessions;
    const auto t0 = SessionTable::Clock::now();
    const NodeId b{NodeKind::Proxy, 0x0A000002};
    sessions.Learn(17, 23, b, t0);
    EXPECT_EQ(sessions.Find(17, 23, t0 + 4min), b) << "using it keeps it";
    EXPECT_FALSE(sessions.Find(23, 17, t0)) << "a session has a direction";
    sessions.Expire(t0 + 8min, 5min);
    EXPECT_EQ(sessions.Size(), 1u);
    sessions.Expire(t0 + 9min + 1s, 5min);
    EXPECT_EQ(sessions.Size(), 0u);
}

TEST(FabricPeers, UpUntilThreeAnnouncementsAreMissed) {
    PeerTable peers;
    const auto t0 = PeerTable::Clock::now();
    const NodeId b{NodeKind::Proxy, 0x0A000002};
    EXPECT_FALSE(peers.Up(b, t0));
    peers.Heard(b, t0);
    EXPECT_TRUE(peers.Up(b, t0 + 2900ms));
    EXPECT_FALSE(peers.Up(b, t0 + 3000ms));
    peers.NoteSent(NodeId{NodeKind::Device, 7});
    EXPECT_FALSE(peers.Up(NodeId{NodeKind::Device, 7}, t0)) << "sending to a node is not hearing it";
    EXPECT_EQ(peers.CountUp(NodeKind::Proxy, t0), 1u);
    EXPECT_EQ(peers.List(NodeKind::Device).size(), 1u);
}

}  // namespace
}  // namespace zq::fabric
