// The send path alone, over a socket pair: host threads queue, a loop like
// the link thread's waits and flushes, the far end cuts what arrives.
#include "link/SendQueue.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

#include "link/PacketReader.h"
#include "platform/UniqueFd.h"
#include "support/Eventually.h"

namespace zq {
namespace {

using namespace std::chrono_literals;
using Result = SendQueue::Result;

constexpr uint32_t kCapacity = 12288;

// A packet from host `thread`, its index in the payload after the thread.
CmdHead Head(uint16_t thread, uint32_t index, uint32_t length) {
    return MakeCmdHead(kAddressNone, kAddressNone, thread, 99, 0, index, 0x5A51, length);
}

std::vector<uint8_t> Payload(uint16_t thread, uint32_t index, uint32_t length) {
    std::vector<uint8_t> p(length, static_cast<uint8_t>(index));
    if (length >= 6) {
        WriteU16(p.data(), thread);
        WriteU32(p.data() + 2, index);
    }
    return p;
}

class SendQueueTest : public ::testing::Test {
protected:
    void SetUp() override {
        int ends[2];
        ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
        near = platform::UniqueFd(ends[0]);
        far = platform::UniqueFd(ends[1]);
        ::fcntl(near.Get(), F_SETFL, O_NONBLOCK);
        // Small, so the socket fills and senders meet a full queue.
        const int size = 4096;
        ::setsockopt(near.Get(), SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
        ASSERT_TRUE(wake.Valid());
        queue.Allocate(kCapacity, &wake);
        queue.Open(near.Get());
    }
    void TearDown() override {
        StopLinkThread();
        queue.Free();
    }

    // Waits and flushes as the link thread does, until stopped.
    void StartLinkThread() {
        link = std::thread([this] {
            while (!stop) {
                const bool wantWrite = queue.EnterWait();
                pollfd fds[2] = {{wake.Fd(), POLLIN, 0}, {near.Get(), static_cast<short>(wantWrite ? POLLOUT : 0), 0}};
                ::poll(fds, 2, -1);
                queue.LeaveWait();
                if (fds[0].revents != 0) wake.Drain();
                if (queue.WantsWritable()) queue.Flush();
            }
        });
    }
    void StopLinkThread() {
        if (!link.joinable()) return;
        stop = true;
        wake.Signal();
        link.join();
    }

    // Everything the far end has been sent, cut into packets.
    std::vector<CmdHead> ReadAll() {
        std::vector<CmdHead> heads;
        uint8_t buffer[8192];
        for (;;) {
            const ssize_t got = ::recv(far.Get(), buffer, sizeof buffer, MSG_DONTWAIT);
            if (got <= 0) break;
            EXPECT_EQ(reader.Write(buffer, static_cast<uint32_t>(got)), static_cast<uint32_t>(got));
            Packet packet;
            while (reader.Next(packet) == FrameCheck::Complete) {
                heads.push_back(packet.head);
                reader.Pop();
            }
        }
        return heads;
    }

    platform::UniqueFd near, far;
    platform::WakeEvent wake;
    SendQueue queue;
    PacketReader reader{1 << 20};
    std::atomic<bool> stop{false};
    std::thread link;
};

TEST_F(SendQueueTest, PacketsFromManyThreadsArriveWholeAndInOrder) {
    constexpr uint16_t kThreads = 4;
    constexpr uint32_t kEach = 3000;
    StartLinkThread();
    // The far end reads as the packets come, each thread's in its order.
    std::vector<uint32_t> next(kThreads, 0);
    std::atomic<uint32_t> received{0};
    std::atomic<bool> disorder{false};
    std::thread far_end([&] {
        PacketReader in(1 << 16);
        uint8_t buffer[8192];
        while (received < kThreads * kEach) {
            pollfd fd{far.Get(), POLLIN, 0};
            if (::poll(&fd, 1, 5000) <= 0) return;
            const ssize_t got = ::recv(far.Get(), buffer, sizeof buffer, 0);
            if (got <= 0) return;
            in.Write(buffer, static_cast<uint32_t>(got));
            Packet packet;
            while (in.Next(packet) == FrameCheck::Complete) {
                const uint16_t thread = packet.head.srcModule;
                const std::span<const uint8_t> got = packet.Payload();
                const std::vector<uint8_t> sent = Payload(thread, packet.head.sequence, packet.head.length);
                if (thread >= kThreads || packet.head.sequence != next[thread]++ ||
                    !std::equal(got.begin(), got.end(), sent.begin(), sent.end()))
                    disorder = true;
                ++received;
                in.Pop();
            }
        }
    });
    std::atomic<uint32_t> retries{0};
    std::vector<std::thread> hosts;
    for (uint16_t t = 0; t < kThreads; ++t) {
        hosts.emplace_back([&, t] {
            for (uint32_t i = 0; i < kEach; ++i) {
                const uint32_t length = (i * 37 + t * 101) % 700;
                const std::vector<uint8_t> payload = Payload(t, i, length);
                Result r;
                while ((r = queue.Enqueue(Head(t, i, length), payload.data(), length, false)) == Result::NoRoom) ++retries;
                ASSERT_EQ(r, Result::Queued);
            }
        });
    }
    for (std::thread& h : hosts) h.join();
    // The last bytes go out only if the link thread was woken for them.
    EXPECT_TRUE(test::Eventually([&] { return received == kThreads * kEach; }, 20s)) << received.load();
    far_end.join();
    EXPECT_FALSE(disorder);
    // The far end may have the last bytes before the link thread, back from
    // its send, says it has nothing left to write.
    EXPECT_TRUE(test::Eventually([&] { return !queue.WantsWritable(); }, 5s));
}

TEST_F(SendQueueTest, ResetDropsWhatIsQueuedAndRefusesUntilOpenedAgain) {
    const std::vector<uint8_t> payload = Payload(1, 1, 100);
    ASSERT_EQ(queue.Enqueue(Head(1, 1, 100), payload.data(), 100, true), Result::Queued);
    EXPECT_TRUE(queue.WantsWritable());
    queue.Reset();
    EXPECT_FALSE(queue.WantsWritable());
    EXPECT_EQ(queue.Enqueue(Head(1, 2, 100), payload.data(), 100, false), Result::Closed);
    EXPECT_EQ(queue.Flush(), 0);
    EXPECT_TRUE(ReadAll().empty());

    queue.Open(near.Get());
    ASSERT_EQ(queue.Enqueue(Head(1, 3, 100), payload.data(), 100, true), Result::Queued);
    EXPECT_EQ(queue.Flush(), static_cast<int32_t>(kCmdHeadSize + 100));
    const std::vector<CmdHead> heads = ReadAll();
    ASSERT_EQ(heads.size(), 1u);
    EXPECT_EQ(heads[0].sequence, 3u);
}

// Fills the socket and the ring while nobody reads: what a slow receiver does.
void Fill(SendQueue& queue) {
    const std::vector<uint8_t> payload(1000, 0x5A);
    for (uint32_t i = 0; queue.Enqueue(Head(1, i, 1000), payload.data(), 1000, true) == Result::Queued; ++i) {
    }
}

TEST_F(SendQueueTest, FullQueueOnTheLinkThreadIsNoRoomAtOnce) {
    Fill(queue);
    const std::vector<uint8_t> payload(1000, 0x5A);
    EXPECT_EQ(queue.Enqueue(Head(1, 0, 1000), payload.data(), 1000, true), Result::NoRoom);
}

TEST_F(SendQueueTest, HostWaitingForRoomLearnsThatTheLinkClosed) {
    Fill(queue);
    std::atomic<int> result{-1};
    std::thread host([&] {
        const std::vector<uint8_t> payload(1000, 0x5A);
        result = static_cast<int>(queue.Enqueue(Head(2, 0, 1000), payload.data(), 1000, false));
    });
    std::this_thread::sleep_for(50ms);  // most likely waiting for room by now
    queue.Reset();
    host.join();
    EXPECT_EQ(result, static_cast<int>(Result::Closed));
}

TEST_F(SendQueueTest, FailedSocketFailsTheCallerThatSends) {
    const std::vector<uint8_t> payload(1000, 0x5A);
    ASSERT_EQ(queue.Enqueue(Head(1, 0, 1000), payload.data(), 1000, true), Result::Queued);
    far.Reset();
    EXPECT_EQ(queue.Flush(), -1);
    // A host that must send to make room fails the same way.
    Fill(queue);
    EXPECT_EQ(queue.Enqueue(Head(2, 0, 1000), payload.data(), 1000, false), Result::Failed);
}

}  // namespace
}  // namespace zq
