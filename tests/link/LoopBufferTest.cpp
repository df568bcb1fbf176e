/*
 * Tests LoopBuffer as a fixed-capacity byte ring. Write copies in only what the free room takes,
 * Peek copies out without consuming, and Skip consumes. FreeRuns, Commit and UsedRuns expose the
 * storage in place as at most two runs, which is how the link fills and drains it. Fixed cases pin
 * the wrap at the end of the storage. Two seeded random runs check every step against a vector
 * used as a plain queue.
 */
#include "link/LoopBuffer.h"

#include <gtest/gtest.h>

#include <numeric>
#include <random>
#include <vector>

namespace zq {
namespace {

// Returns n bytes counting up from first. Being uint8_t, the values wrap after 255.
std::vector<uint8_t> Bytes(uint32_t n, uint8_t first = 0) {
    std::vector<uint8_t> v(n);
    std::iota(v.begin(), v.end(), first);
    return v;
}

TEST(LoopBuffer, NewRingIsEmptyAndFillsToCapacity) {
    LoopBuffer ring(12288);
    EXPECT_EQ(ring.UsedSize(), 0u);
    EXPECT_EQ(ring.FreeSize(), 12288u);
    const auto data = Bytes(12288);
    EXPECT_EQ(ring.Write(data.data(), 12288), 12288u);
    EXPECT_EQ(ring.FreeSize(), 0u);
    EXPECT_EQ(ring.UsedSize(), 12288u);
    const uint8_t one = 1;
    EXPECT_EQ(ring.Write(&one, 1), 0u);
    std::vector<uint8_t> out(12288);
    // A Peek larger than what is held returns only the held count.
    EXPECT_EQ(ring.Peek(out.data(), 20000), 12288u);
    EXPECT_EQ(out, data);
}

// Read position 100 bytes after the start, write position 10 bytes before the end.
TEST(LoopBuffer, WriteWrapsAroundTheEnd) {
    LoopBuffer ring(1000);  // storage of 1001 bytes
    const auto fill = Bytes(991);
    ASSERT_EQ(ring.Write(fill.data(), 991), 991u);
    // Trace: 991 bytes leave the write position at 991, and the skip moves the read position to
    // 100. Of the next 50 bytes, 10 fill storage up to 1000 and 40 go at the start.
    ASSERT_EQ(ring.Skip(100), 100u);
    const auto data = Bytes(50, 7);
    EXPECT_EQ(ring.Write(data.data(), 50), 50u);
    EXPECT_EQ(ring.UsedSize(), 891u + 50u);
    ASSERT_EQ(ring.Skip(891), 891u);
    std::vector<uint8_t> out(50);
    EXPECT_EQ(ring.Peek(out.data(), 50), 50u);
    EXPECT_EQ(out, data);
}

TEST(LoopBuffer, PositionAtTheEndContinuesAtTheStart) {
    LoopBuffer ring(10);  // storage of 11
    const auto a = Bytes(5);
    ring.Write(a.data(), 5);
    ring.Skip(5);                  // read at 5
    const auto b = Bytes(6, 100);  // ends exactly at the end of the storage
    // The ring holds 6 bytes after the skip and has 5 free, so these 6 fill positions 5 to 10. The
    // write position then wraps to 0.
    EXPECT_EQ(ring.Write(b.data(), 6), 6u);
    const auto c = Bytes(3, 200);  // goes on at the start
    EXPECT_EQ(ring.Write(c.data(), 3), 3u);
    std::vector<uint8_t> out(9);
    EXPECT_EQ(ring.Peek(out.data(), 9), 9u);
    EXPECT_EQ(out, (std::vector<uint8_t>{100, 101, 102, 103, 104, 105, 200, 201, 202}));
    // Read moves to 11, the end of storage, so the next Peek must continue from position 0.
    EXPECT_EQ(ring.Skip(6), 6u);  // read rests at the end
    EXPECT_EQ(ring.Peek(out.data(), 9), 3u);
    EXPECT_EQ(out[0], 200);
}

TEST(LoopBuffer, SkipAndPeekTakeOnlyWhatIsHeld) {
    LoopBuffer ring(64);
    const auto a = Bytes(10);
    ring.Write(a.data(), 10);
    std::vector<uint8_t> out(100);
    EXPECT_EQ(ring.Peek(out.data(), 100), 10u);
    EXPECT_EQ(ring.Skip(1000), 10u);
    EXPECT_EQ(ring.Skip(1), 0u);
    EXPECT_EQ(ring.UsedSize(), 0u);
}

TEST(LoopBuffer, OversizedWriteNeverOverwritesHeldBytes) {
    LoopBuffer ring(16);
    const auto a = Bytes(10);
    ring.Write(a.data(), 10);
    ring.Skip(3);
    const auto big = Bytes(100, 50);
    // Ring of 16 holding 7 bytes, so only 9 of the 100 fit. out[0] is the first held byte (3), and
    // out[7] is the first new byte (50).
    EXPECT_EQ(ring.Write(big.data(), 100), 9u);
    std::vector<uint8_t> out(16);
    ASSERT_EQ(ring.Peek(out.data(), 16), 16u);
    EXPECT_EQ(out[0], 3);
    EXPECT_EQ(out[7], 50);
}

// Against a plain queue: every sequence of writes, peeks and skips keeps the
// same bytes in the same order.
TEST(LoopBuffer, MatchesAQueueUnderRandomUse) {
    // A fixed seed, so a failing step reproduces.
    std::mt19937 rng(7);
    LoopBuffer ring(97);
    std::vector<uint8_t> model;
    uint8_t next = 0;
    for (int step = 0; step < 20000; ++step) {
        const uint32_t n = rng() % 130;
        switch (rng() % 3) {
            case 0: {
                std::vector<uint8_t> in(n);
                for (auto& b : in) b = next++;
                const uint32_t k = ring.Write(in.data(), n);
                // A write takes the smaller of n and the free room (97 minus what is held).
                ASSERT_EQ(k, std::min<uint32_t>(n, 97 - static_cast<uint32_t>(model.size())));
                model.insert(model.end(), in.begin(), in.begin() + k);
                // Rolls back the counter by the bytes the ring refused, so the stored values stay
                // consecutive.
                next = static_cast<uint8_t>(next - (n - k));
                break;
            }
            case 1: {
                std::vector<uint8_t> out(n);
                const uint32_t k = ring.Peek(out.data(), n);
                ASSERT_EQ(k, std::min<uint32_t>(n, static_cast<uint32_t>(model.size())));
                ASSERT_TRUE(std::equal(out.begin(), out.begin() + k, model.begin()));
                break;
            }
            default: {
                const uint32_t k = ring.Skip(n);
                ASSERT_EQ(k, std::min<uint32_t>(n, static_cast<uint32_t>(model.size())));
                model.erase(model.begin(), model.begin() + k);
            }
        }
        ASSERT_EQ(ring.UsedSize(), model.size());
        ASSERT_EQ(ring.FreeSize(), 97 - model.size());
    }
}

// The in-place views, as the link uses them: bytes filled into FreeRuns and
// committed, and bytes read from UsedRuns and skipped, keep a plain queue's
// contents and order across every wrap of the storage.
TEST(LoopBuffer, InPlaceRunsMatchAQueueUnderRandomUse) {
    std::mt19937 rng(11);
    LoopBuffer ring(97);
    std::vector<uint8_t> model;
    uint8_t next = 0;
    for (int step = 0; step < 20000; ++step) {
        const uint32_t n = rng() % 130;
        if (rng() % 2 == 0) {
            const LoopBuffer::Room room = ring.FreeRuns();
            ASSERT_EQ(room.Size(), ring.FreeSize());
            const uint32_t k = std::min(n, room.Size());
            for (uint32_t i = 0; i < k; ++i) {
                // Fills the first run, then continues into the second once firstSize is used up.
                uint8_t* at = i < room.firstSize ? room.first + i : room.second + (i - room.firstSize);
                *at = next;
                model.push_back(next++);
            }
            ASSERT_EQ(ring.Commit(k), k);
        } else {
            const LoopBuffer::Runs runs = ring.UsedRuns();
            ASSERT_EQ(runs.Size(), model.size());
            std::vector<uint8_t> held(runs.first, runs.first + runs.firstSize);
            if (runs.secondSize > 0) held.insert(held.end(), runs.second, runs.second + runs.secondSize);
            // The two runs joined in order must equal the whole queue.
            ASSERT_EQ(held, model);
            const uint32_t k = ring.Skip(n);
            model.erase(model.begin(), model.begin() + k);
        }
        ASSERT_EQ(ring.UsedSize(), model.size());
    }
}

TEST(LoopBuffer, CommitNeverTakesMoreThanTheFreeRoom) {
    LoopBuffer ring(10);
    const auto data = Bytes(4);
    ring.Write(data.data(), 4);
    ring.Skip(4);
    // Reading at 4 on an empty ring of 10, the free room spans the wrap. Commit is capped at all
    // 10 bytes and leaves no room.
    EXPECT_EQ(ring.Commit(50), 10u);
    EXPECT_EQ(ring.FreeSize(), 0u);
    EXPECT_EQ(ring.FreeRuns().Size(), 0u);
}

}  // namespace
}  // namespace zq
