// Hostile bytes straight into the receive path of a command service without
// a socket: every stream, in any pieces, must be taken apart as the packet
// rules say. The same check the link fuzzer runs, here over the committed
// seeds and over streams built from every kind of bad input.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "link/CmdHead.h"
#include "link/ReceiveCheck.h"
#include "reliability/HostileStream.h"
#include "reliability/ProcessStats.h"

namespace zq::test {
namespace {

using fuzz::CheckReceive;
using fuzz::ReceiveStats;

std::string Report(const ReceiveStats& s, size_t inputs) {
    return std::to_string(inputs) + " inputs, " + std::to_string(s.bytes) + " bytes in " + std::to_string(s.pieces) +
           " pieces: " + std::to_string(s.packets) + " packets dispatched, " + std::to_string(s.delivered) +
           " handed to the host, " + std::to_string(s.oversize) + " oversize dropped, " + std::to_string(s.completed) +
           " slot completions, " + std::to_string(s.closed) + " streams closed the link";
}

TEST(ReliabilityReceive, SeedCorpusFollowsThePacketRules) {
    ReceiveStats stats;
    size_t files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(ZQ_LINK_CORPUS)) {
        std::ifstream in(entry.path(), std::ios::binary);
        const std::vector<uint8_t> data{std::istreambuf_iterator<char>(in), {}};
        EXPECT_EQ(CheckReceive(data.data(), data.size(), &stats), "") << entry.path();
        ++files;
    }
    EXPECT_GT(files, 20u);
    std::cout << Report(stats, files) << "\n";
}

// Streams of harmless packets of every kind with a fault somewhere among
// them, fed in random pieces, in every link state, with callers waiting on
// random slots and failure reports aimed at them.
TEST(ReliabilityReceive, HostileStreamsInAnyPiecesFollowThePacketRules) {
    const long count = EnvNumber("ZQ_HOSTILE_STREAMS", 3000);
    HostileStream gen(20240611);
    ReceiveStats stats;
    static constexpr Fault kInStream[] = {Fault::WrongMagic, Fault::HugeLength, Fault::RegistrationAgain,
                                          Fault::RandomBytes, Fault::Truncated};
    for (long i = 0; i < count; ++i) {
        fuzz::ReceiveInput input;
        input.state = static_cast<int>(gen.Below(5));
        input.callback = gen.Below(8) != 0;
        input.waitingSlots = static_cast<uint8_t>(gen.Below(64));
        const size_t items = 1 + gen.Below(10);
        const size_t faultAt = gen.Below(2) == 0 ? gen.Below(items) : items;
        for (size_t k = 0; k < items; ++k) {
            std::vector<uint8_t> bytes;
            if (k == faultAt) {
                bytes = gen.FaultBytes(kInStream[gen.Below(std::size(kInStream))]);
            } else if (gen.Below(6) == 0) {
                // A failure report aimed at a waiting slot.
                std::vector<uint8_t> report(kCmdHeadSize, 0);
                WriteU32(report.data() + 20, fuzz::kWaitingSequence + static_cast<uint32_t>(gen.Below(6)));
                WriteU32(report.data() + 28, static_cast<uint32_t>(gen.Below(6)));
                bytes = HostileStream::Packet(MODULE_PROXY, CMD_TRANSFER_FAILED, report);
            } else if (gen.Below(10) == 0) {
                bytes = HostileStream::RegistrationReply(static_cast<uint16_t>(gen.Below(2)), static_cast<uint32_t>(14 + gen.Below(4)));
            } else {
                bytes = gen.Harmless();
            }
            input.stream.insert(input.stream.end(), bytes.begin(), bytes.end());
        }
        const size_t cuts = gen.Below(32);
        for (size_t c = 0; c < cuts; ++c) input.cuts.push_back(static_cast<uint16_t>(gen.Below(input.stream.size() + 1)));
        const std::vector<uint8_t> data = fuzz::EncodeInput(input);
        const std::string problem = CheckReceive(data.data(), data.size(), &stats);
        ASSERT_EQ(problem, "") << "stream " << i << " of " << input.stream.size() << " bytes";
    }
    std::cout << Report(stats, static_cast<size_t>(count)) << "\n";
}

}  // namespace
}  // namespace zq::test
