// The fabric's pure parts: addresses, subjects, the messages and what a
// node accepts, presence, sessions and their aliases, token routes, peers.
#include <gtest/gtest.h>

#include <set>

#include "fabric/FabricMessage.h"
#include "fabric/PeerTable.h"
#include "fabric/SessionTable.h"
#include "fabric/TokenRoutes.h"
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
        // The output is compared only when the parse succeeds, so whatever a failed parse leaves
        // in it is not checked.
        uint32_t value = 0;
        EXPECT_EQ(ParseAddress(c.text, value), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(value, c.value) << c.text;
        }
    }
    EXPECT_EQ(AddressText(0x0A000002), "10.0.0.2");
}

// Data(to, from) names the receiver first, then the sender, each as a kind letter and eight
// lower-case hex digits. The inbox wildcard therefore covers everything sent to b. DataSender
// hands back the sender only when the subject is exactly one addressed to the given node under
// this prefix.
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
    // These are rejected: the wrong receiver, a missing prefix, upper-case hex, seven digits, an
    // unknown kind letter and a trailing token.
    for (const char* other : {"site1.zq.p.0a000003.p.0a000001", "zq.p.0a000002.p.0a000001",
                              "site1.zq.p.0a000002.p.0A000001", "site1.zq.p.0a000002.p.0a00001",
                              "site1.zq.p.0a000002.x.0a000001", "site1.zq.p.0a000002.p.0a000001.more"})
        EXPECT_FALSE(s.DataSender(other, b)) << other;
    // ValidPrefix allows '-' and '_' inside tokens. It refuses empty tokens, leading, trailing or
    // doubled dots, the wildcards '*' and '>', and spaces.
    EXPECT_TRUE(FabricSubjects::ValidPrefix("zq"));
    EXPECT_TRUE(FabricSubjects::ValidPrefix("site-1.zq_a"));
    for (const char* bad : {"", ".zq", "zq.", "z..q", "zq.*", "zq.>", "z q"})
        EXPECT_FALSE(FabricSubjects::ValidPrefix(bad)) << bad;
}

// The payload is `length` bytes of 0x11, so the header's length always matches the body. The
// size-limit cases depend on that.
std::vector<uint8_t> Packet(uint32_t proxy, uint32_t device, uint16_t src, uint16_t dst, uint32_t length) {
    return test::PacketBytes(MakeCmdHead(proxy, device, src, dst, 0, 1, 0x1234, length), std::vector<uint8_t>(length, 0x11));
}

// A packet as a data message of the fabric.
std::vector<uint8_t> Data(const std::vector<uint8_t>& packet, uint32_t seq = 1, std::optional<uint32_t> ack = {}) {
    // With seq 0xFFFFFFFF the fourth field becomes 0xFFFFFFFE. An absent ack stays absent in the
    // encoded header.
    DataHeader d{0x1111, 0x2222, seq, 5000, seq - 1, ack};
    uint8_t head[kDataHeaderSize];
    d.Encode(head);
    // The fixed-size data header comes first and the packet follows it unchanged. CheckMessage
    // splits a message at kDataHeaderSize.
    std::vector<uint8_t> out(kDataHeaderSize + packet.size());
    std::copy(std::begin(head), std::end(head), out.begin());
    std::copy(packet.begin(), packet.end(), out.begin() + kDataHeaderSize);
    return out;
}

// A proxy accepts from another proxy a packet naming this proxy with kDeviceAddressProxy, or one
// carrying kAddressNone in both fields as a session reply. From a device it accepts only a packet
// naming that device. A device accepts only from proxies. Destination module 0 and source module 0
// get verdicts of their own.
TEST(FabricMessage, WhatEachNodeAcceptsFromWhom) {
    const NodeId a{NodeKind::Proxy, 0x0A000001};
    const NodeId b{NodeKind::Proxy, 0x0A000002};
    const NodeId d{NodeKind::Device, 7};
    // Zeroing byte 0 breaks the magic. `longer` declares 4 payload bytes but carries 5. Both are
    // NotAPacket, as is a 35-byte packet.
    std::vector<uint8_t> badMagic = Packet(kAddressNone, kAddressNone, 1, 2, 0);
    badMagic[0] = 0;
    std::vector<uint8_t> longer = Packet(kAddressNone, kAddressNone, 1, 2, 4);
    longer.push_back(0);
    std::vector<uint8_t> noEpoch = Data(Packet(kAddressNone, kAddressNone, 17, 23, 0));
    // Bytes 4 to 7 of the data header are set to zero. That is expected to be NotAMessage, which
    // the table calls "no epoch".
    noEpoch[4] = noEpoch[5] = noEpoch[6] = noEpoch[7] = 0;
    const struct {
        const char* what;
        NodeId me;
        NodeId from;
        std::vector<uint8_t> bytes;
        Verdict verdict;
    } cases[] = {
        {"to this proxy", b, a, Data(Packet(0x0A000002, kDeviceAddressProxy, 17, 23, 4)), Verdict::Accept},
        {"a reply within a session", b, a, Data(Packet(kAddressNone, kAddressNone, 17, 23, 0)), Verdict::Accept},
        {"to another proxy", b, a, Data(Packet(0x0A000003, kDeviceAddressProxy, 17, 23, 0)), Verdict::WrongOrigin},
        {"from a device, naming it", b, d, Data(Packet(0, 7, 5, 17, 3)), Verdict::Accept},
        {"from a device, naming another", b, d, Data(Packet(0, 8, 5, 17, 3)), Verdict::WrongOrigin},
        {"from a device, local addresses", b, d, Data(Packet(kAddressNone, kAddressNone, 5, 17, 0)),
         Verdict::WrongOrigin},
        {"from itself", b, b, Data(Packet(kAddressNone, kAddressNone, 17, 23, 0)), Verdict::WrongOrigin},
        {"to module 0", b, a, Data(Packet(0x0A000002, kDeviceAddressProxy, 17, 0, 0)), Verdict::ToProxyItself},
        {"from module 0 (a report, a registration reply)", b, a, Data(Packet(kAddressNone, kAddressNone, 0, 23, 36)),
         Verdict::FromModuleZero},
        {"device: from a proxy", d, a, Data(Packet(0, 7, 17, 5, 2)), Verdict::Accept},
        {"device: session reply", d, a, Data(Packet(kAddressNone, kAddressNone, 17, 5, 2)), Verdict::Accept},
        {"device: to another device", d, a, Data(Packet(0, 8, 17, 5, 2)), Verdict::WrongOrigin},
        {"device: from a device", d, NodeId{NodeKind::Device, 9}, Data(Packet(0, 7, 17, 5, 2)), Verdict::WrongOrigin},
        {"short packet", b, a, Data(std::vector<uint8_t>(35)), Verdict::NotAPacket},
        {"wrong magic", b, a, Data(badMagic), Verdict::NotAPacket},
        {"more bytes than its length", b, a, Data(longer), Verdict::NotAPacket},
        {"largest", b, a, Data(Packet(kAddressNone, kAddressNone, 1, 2, kMaxPayloadSize)), Verdict::Accept},
        {"over the limit", b, a, Data(Packet(kAddressNone, kAddressNone, 1, 2, kMaxPayloadSize + 1)), Verdict::TooBig},
        {"a bare packet, without the data header", b, a, Packet(kAddressNone, kAddressNone, 17, 23, 0),
         Verdict::NotAMessage},
        {"no epoch", b, a, noEpoch, Verdict::NotAMessage},
        {"empty", b, a, {}, Verdict::NotAMessage},
    };
    // Each case decodes into a fresh Message, so nothing left over from an earlier case can
    // satisfy a later one.
    for (const auto& c : cases) {
        Message m;
        EXPECT_EQ(CheckMessage(c.me, c.from, c.bytes, m), c.verdict) << c.what;
    }
}

TEST(FabricMessage, DataAckAndProbeReadBackWhatWasWritten) {
    const NodeId a{NodeKind::Proxy, 0x0A000001};
    const NodeId b{NodeKind::Proxy, 0x0A000002};
    Message m;
    const std::vector<uint8_t> packet = Packet(kAddressNone, kAddressNone, 17, 23, 4);
    // Sequence 0xFFFFFFFF checks the top of the range. Ack 77 checks that an optional ack survives
    // encoding.
    const std::vector<uint8_t> data = Data(packet, 0xFFFFFFFF, 77);
    ASSERT_EQ(CheckMessage(b, a, data, m), Verdict::Accept);
    EXPECT_EQ(m.kind, MessageKind::Data);
    EXPECT_EQ(m.data.seq, 0xFFFFFFFFu);
    EXPECT_EQ(m.data.ack, 77u);
    // m.packet is copied into a vector so it can be compared byte for byte with the packet after
    // the data header.
    EXPECT_EQ(std::vector<uint8_t>(m.packet.begin(), m.packet.end()), packet);

    // Each failure is read as {first, count, third}. So {3,2,2} covers 3–4, {9,1,5} covers 9 and
    // {40,1,1} covers 40. A failure may end at the cumulative value 40.
    AckMessage ack{0x2222, 0x1111, 40, {{3, 2, 2}, {9, 1, 5}, {40, 1, 1}}};
    ASSERT_EQ(CheckMessage(b, a, ack.Encode(), m), Verdict::Accept);
    EXPECT_EQ(m.ack.cumulative, 40u);
    EXPECT_EQ(m.ack.failures, ack.failures);

    ProbeMessage probe{0x1111, 0x2222, 12};
    uint8_t bytes[kProbeSize];
    probe.Encode(bytes);
    // A probe has the fixed size kProbeSize, and its floor comes back as written.
    ASSERT_EQ(CheckMessage(b, a, bytes, m), Verdict::Accept);
    EXPECT_EQ(m.probe.floor, 12u);

    // Acknowledgements that cannot be: failures out of order, overlapping,
    // beyond what they settle, empty, or a count that disagrees.
    for (const AckMessage& bad : {AckMessage{1, 2, 40, {{9, 1, 5}, {3, 2, 2}}}, AckMessage{1, 2, 40, {{3, 2, 2}, {4, 1, 5}}},
                                  AckMessage{1, 2, 3, {{3, 2, 2}}}, AckMessage{1, 2, 40, {{3, 0, 2}}},
                                  AckMessage{1, 2, 40, {{3, 1, 0}}}}) {
        EXPECT_EQ(CheckMessage(b, a, bad.Encode(), m), Verdict::NotAMessage);
    }
    std::vector<uint8_t> cut = ack.Encode();
    // Dropping one trailing byte from a valid ack is enough to reject it.
    cut.pop_back();
    EXPECT_EQ(CheckMessage(b, a, cut, m), Verdict::NotAMessage);
}

// CheckPresence compares the node named by the subject with the one in the body. A different
// number or a different kind with the same number fails, as do a 12-byte body and a zero epoch.
TEST(FabricMessage, PresenceNamesWhatItsSubjectNames) {
    const NodeId d{NodeKind::Device, 7};
    uint8_t data[kPresenceSize];
    EncodePresence({d, 0x1234, 99, 2000}, data);
    const auto p = CheckPresence(d, data);
    ASSERT_TRUE(p);
    EXPECT_EQ(p->epoch, 0x1234u);
    EXPECT_EQ(p->clockMs, 99u);
    EXPECT_EQ(p->deadlineMs, 2000u);
    EXPECT_FALSE(CheckPresence(NodeId{NodeKind::Device, 8}, data));
    EXPECT_FALSE(CheckPresence(NodeId{NodeKind::Proxy, 7}, data));
    EXPECT_FALSE(CheckPresence(d, std::span<const uint8_t>(data, 12))) << "the first version's announcement";
    EncodePresence({d, 0, 99, 2000}, data);
    EXPECT_FALSE(CheckPresence(d, data)) << "no epoch";
}

const NodeId kP1{NodeKind::Proxy, 0x0A000001};
const NodeId kP2{NodeKind::Proxy, 0x0A000002};
const NodeId kP3{NodeKind::Proxy, 0x0A000003};

TEST(FabricSessions, OwnIdWhenFreeAnAliasOtherwiseAndEachHostApart) {
    // The alias range 61440–61443 is inclusive and holds four ids. Local uses the remote's own id
    // unless a session or a registered module holds it. Otherwise it hands out the next alias.
    // `opened` reports whether a new session was made.
    SessionTable sessions(61440, 61443);
    std::set<uint16_t> local{17, 5};  // modules registered here
    const auto registered = [&](uint16_t id) { return local.count(id) > 0; };
    const auto t0 = SessionTable::Clock::now();
    bool opened = false;
    EXPECT_EQ(sessions.Local({kP1, 100}, t0, registered, opened), 100) << "free here: its own id";
    EXPECT_TRUE(opened);
    EXPECT_EQ(sessions.Local({kP2, 100}, t0, registered, opened), 61440) << "held by a session from another host";
    EXPECT_EQ(sessions.Local({kP3, 17}, t0, registered, opened), 61441) << "a local module has it";
    EXPECT_EQ(sessions.Local({kP1, 100}, t0, registered, opened), 100) << "the same remote, the same id";
    EXPECT_FALSE(opened);
    // A reply to each local id goes to exactly its remote.
    EXPECT_EQ(sessions.Use(100, t0)->remote, (RemoteModule{kP1, 100}));
    EXPECT_EQ(sessions.Use(61440, t0)->remote, (RemoteModule{kP2, 100}));
    EXPECT_EQ(sessions.Use(61441, t0)->remote, (RemoteModule{kP3, 17}));
    // Use only finds sessions. A registered module's id, such as 17, gives null.
    EXPECT_EQ(sessions.Use(17, t0), nullptr) << "the local module's id is no session";
    // Only 61440 and 61441 are aliases. The session on its own id 100 is not counted.
    EXPECT_EQ(sessions.Aliases(), 2u);

    // A module registers the id a remote had: the remote moves to an alias.
    local.insert(100);
    // Yield moves the session that held 100 onto a free alias and returns that alias. This leaves
    // 100 to the newly registered module.
    const auto moved = sessions.Yield(100, registered);
    ASSERT_TRUE(moved);
    EXPECT_TRUE(sessions.IsAlias(*moved));
    EXPECT_EQ(sessions.Find(*moved)->remote, (RemoteModule{kP1, 100}));
    EXPECT_EQ(sessions.Find(100), nullptr);

    // The range has four aliases, all taken now.
    EXPECT_TRUE(sessions.Local({kP2, 200}, t0, registered, opened)) << "own id 200 is free";
    EXPECT_TRUE(sessions.Local({kP3, 200}, t0, registered, opened));
    EXPECT_FALSE(sessions.Local({kP3, 5}, t0, registered, opened)) << "no alias left";

    std::vector<SessionTable::Session> ended;
    // Five sessions exist. Every one was last used at t0, and an idle time equal to the 5-minute
    // limit counts as expired.
    sessions.Expire(t0 + 5min, 5min, ended);
    EXPECT_EQ(ended.size(), 5u);
    EXPECT_EQ(sessions.Size(), 0u);
    EXPECT_EQ(sessions.Aliases(), 0u);
    // After expiry, P3/5 can take an alias again.
    EXPECT_TRUE(sessions.Local({kP3, 5}, t0 + 5min, registered, opened)) << "aliases come back";
}

TEST(FabricSessions, ListedByLocalIdAndUsedOnesStay) {
    SessionTable sessions(61440, 65279);
    const auto none = [](uint16_t) { return false; };
    const auto t0 = SessionTable::Clock::now();
    bool opened = false;
    for (uint16_t id : {300, 100, 200}) sessions.Local({kP1, id}, t0, none, opened);
    // Entries come back in local-id order whatever the insertion order (300, 100, 200). Ids below
    // 150 are skipped.
    const auto list = sessions.List(150, 10);
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].local, 200);
    EXPECT_EQ(list[1].local, 300);
    // Use refreshes the last-use time. At t0+6min, 200 and 300 have been idle 6 minutes, over the
    // limit, while 100 has been idle only 2.
    sessions.Use(100, t0 + 4min);
    std::vector<SessionTable::Session> ended;
    sessions.Expire(t0 + 6min, 5min, ended);
    EXPECT_EQ(ended.size(), 2u);
    EXPECT_NE(sessions.Find(100), nullptr) << "used a minute ago";
}

// AnswerTo maps the library's request commands to their reply commands and gives 0 for anything
// else.
TEST(FabricTokenRoutes, AnswersOfTheLibrarysOwnPairsGoBackByToken) {
    EXPECT_EQ(TokenRoutes::AnswerTo(CMD_MODULE_STATUS), CMD_MODULE_STATUS_R);
    EXPECT_EQ(TokenRoutes::AnswerTo(CMD_SYNC_CONFIG), CMD_SYNC_CONFIG_R);
    EXPECT_EQ(TokenRoutes::AnswerTo(0x1234), 0u);
    TokenRoutes routes;
    const auto t0 = TokenRoutes::Clock::now();
    // Two remotes share module 17, so only the token tells their answers apart. Take must match
    // both the answer command and the token, and it removes the entry it returns.
    routes.Note(7, {kP1, 17}, CMD_MODULE_STATUS_R, 42, t0);
    routes.Note(7, {kP2, 17}, CMD_MODULE_STATUS_R, 43, t0);
    EXPECT_FALSE(routes.Take(7, 17, CMD_MODULE_STATUS_R, 44)) << "another token";
    EXPECT_FALSE(routes.Take(7, 17, CMD_SYNC_CONFIG_R, 42)) << "another answer";
    EXPECT_EQ(routes.Take(7, 17, CMD_MODULE_STATUS_R, 43), (RemoteModule{kP2, 17}));
    EXPECT_EQ(routes.Take(7, 17, CMD_MODULE_STATUS_R, 42), (RemoteModule{kP1, 17}));
    EXPECT_FALSE(routes.Take(7, 17, CMD_MODULE_STATUS_R, 42)) << "used up";
    routes.Note(7, {kP1, 17}, CMD_MODULE_STATUS_R, 45, t0);
    // An entry noted at t0 is gone once Expire runs 5 minutes later with a 5-minute limit.
    routes.Expire(t0 + 5min, 5min);
    EXPECT_EQ(routes.Size(), 0u);
}

TEST(FabricPeers, UpUntilThreeAnnouncementsAreMissed) {
    PeerTable peers;
    const auto t0 = PeerTable::Clock::now();
    const NodeId b{NodeKind::Proxy, 0x0A000002};
    // A peer nobody has heard from is down.
    EXPECT_FALSE(peers.Up(b, t0));
    peers.Entry(b).lastHeard = t0;
    // A peer stays up for under 3000 ms after lastHeard and is down at exactly 3000 ms.
    EXPECT_TRUE(peers.Up(b, t0 + 2900ms));
    EXPECT_FALSE(peers.Up(b, t0 + 3000ms));
    // Entry creates the device's record. Only the send counter changes, and lastHeard is left
    // unset.
    ++peers.Entry(NodeId{NodeKind::Device, 7}).sent;
    EXPECT_FALSE(peers.Up(NodeId{NodeKind::Device, 7}, t0)) << "sending to a node is not hearing it";
    EXPECT_EQ(peers.CountUp(NodeKind::Proxy, t0), 1u);
    // List counts every entry of a kind, even one only sent to. CountUp counts only peers heard
    // recently.
    EXPECT_EQ(peers.List(NodeKind::Device).size(), 1u);
    // ForgetHeard drops what was heard, so the proxy no longer counts as up.
    peers.ForgetHeard();
    EXPECT_EQ(peers.CountUp(NodeKind::Proxy, t0), 0u);
}

}  // namespace
}  // namespace zq::fabric
