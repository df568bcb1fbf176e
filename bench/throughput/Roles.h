#pragma once

// The child roles of the throughput benchmark. Each takes the program's own
// argv: argv[1] is the role's name, its arguments follow. Receivers print
// "READY" once they can take messages and "RESULT ..." when the end message
// came; senders print "SENT ..." when done and stay until stopped, so that
// nothing they queued is thrown away.
#include <cstdint>
#include <cstdlib>

namespace zq::bench::throughput {

constexpr uint32_t kCommand = 0x5A51;

// What the library and raw senders read: PORT MODULE DST SIZE DURATION_MS.
struct SendPlan {
    uint16_t port;
    uint16_t module;
    uint16_t dst;
    uint32_t size;
    uint64_t durationNs;

    static SendPlan Read(char** argv) {
        return SendPlan{static_cast<uint16_t>(std::atoi(argv[2])), static_cast<uint16_t>(std::atoi(argv[3])),
                        static_cast<uint16_t>(std::atoi(argv[4])), static_cast<uint32_t>(std::atoi(argv[5])),
                        static_cast<uint64_t>(std::atol(argv[6])) * 1000000u};
    }
};

// WINDOW (AckWindow.h; 0 or absent: none) and PROXY (the receiver's proxy,
// for SEND_CMD_TO_PROXY; absent: a local module) serve the fabric benchmark.
int LibraryReceiver(int argc, char** argv);  // lib-recv PORT MODULE TIMEOUT_MS [WINDOW]
int LibrarySender(int argc, char** argv);    // lib-send PORT MODULE DST SIZE DURATION_MS [WINDOW [PROXY]]
int RawReceiver(int argc, char** argv);      // raw-recv PORT MODULE TIMEOUT_MS
int RawSender(int argc, char** argv);        // raw-send PORT MODULE DST SIZE DURATION_MS
int ZmqForwarder(int argc, char** argv);     // zmq-fwd
int ZmqReceiver(int argc, char** argv);      // zmq-recv BACK_PORT TIMEOUT_MS
int ZmqSender(int argc, char** argv);        // zmq-send FRONT_PORT SIZE DURATION_MS

}  // namespace zq::bench::throughput
