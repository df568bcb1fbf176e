#pragma once

// The child roles of the latency benchmark (argv[1] is the role's name).
// Answering roles print "READY" and answer until stopped; asking roles print
// "RESULT" with their round-trip figures in microseconds and end.
namespace zq::bench::latency {

int LibraryAnswer(int argc, char** argv);  // lib-pong PORT MODULE
int LibraryAsk(int argc, char** argv);     // lib-ping PORT MODULE DST SIZE COUNT WARMUP [PROXY]
int RawAnswer(int argc, char** argv);      // raw-pong PORT MODULE
int RawAsk(int argc, char** argv);         // raw-ping PORT MODULE DST SIZE COUNT WARMUP
int ZmqBroker(int argc, char** argv);      // zmq-broker
int ZmqAnswer(int argc, char** argv);      // zmq-rep BACK_PORT
int ZmqAsk(int argc, char** argv);         // zmq-req FRONT_PORT SIZE COUNT WARMUP

}  // namespace zq::bench::latency
