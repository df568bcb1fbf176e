#pragma once

// The child roles of the fabric benchmark (argv[1] is the role's name). Every
// system measured has the same four, with the same arguments after the name:
//
//   receiver ENDPOINT RUN TIMEOUT_MS          prints READY, then RESULT when the
//                                             end message came or, once stopped,
//                                             when nothing came for a while
//   sender   ENDPOINT RUN SIZE DURATION_MS    floods, prints SENT, ends
//   answerer ENDPOINT RUN                     prints READY, answers until stopped
//   asker    ENDPOINT RUN SIZE COUNT WARMUP   prints RESULT with round trips in µs
//
// ENDPOINT is what the system's Deployment gives that side; RUN is a number
// unique to the run, from which each system makes its own names (raw NATS:
// the subjects), so no run sees another's traffic.
namespace zq::bench::fabric {

using RoleMain = int (*)(int argc, char** argv);

int RawNatsReceiver(int argc, char** argv);  // raw-recv
int RawNatsSender(int argc, char** argv);    // raw-send
int RawNatsAnswerer(int argc, char** argv);  // raw-answer
int RawNatsAsker(int argc, char** argv);     // raw-ask

}  // namespace zq::bench::fabric
