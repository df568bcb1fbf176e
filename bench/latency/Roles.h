#pragma once

// The child roles of the latency benchmark (argv[1] is the role's name).
// Answering roles print "READY" and answer until stopped; asking roles print
// "RESULT" with their round-trip figures in microseconds and end.
#include <cstdint>
#include <cstdlib>

namespace zq::bench::latency {

constexpr uint32_t kCommand = 0x5A52;

// What an asking role reads after its endpoint, from argv[first] on:
// [DST] SIZE COUNT WARMUP.
struct AskPlan {
    uint16_t dst = 0;
    uint32_t size = 0;
    long count = 0;
    long warmup = 0;

    static AskPlan Read(char** argv, int first, bool withDst) {
        AskPlan p;
        if (withDst) p.dst = static_cast<uint16_t>(std::atoi(argv[first++]));
        p.size = static_cast<uint32_t>(std::atoi(argv[first]));
        p.count = std::atol(argv[first + 1]);
        p.warmup = std::atol(argv[first + 2]);
        return p;
    }
};

int LibraryAnswer(int argc, char** argv);  // lib-pong PORT MODULE
int LibraryAsk(int argc, char** argv);     // lib-ping PORT MODULE DST SIZE COUNT WARMUP [PROXY]
int RawAnswer(int argc, char** argv);      // raw-pong PORT MODULE
int RawAsk(int argc, char** argv);         // raw-ping PORT MODULE DST SIZE COUNT WARMUP
int ZmqBroker(int argc, char** argv);      // zmq-broker
int ZmqAnswer(int argc, char** argv);      // zmq-rep BACK_PORT
int ZmqAsk(int argc, char** argv);         // zmq-req FRONT_PORT SIZE COUNT WARMUP

}  // namespace zq::bench::latency
