#pragma once

// The child roles of the fabric benchmark (argv[1] is the role's name). Every
// system measured has the same four, with the same arguments after the name:
//
//   receiver ENDPOINT RUN TIMEOUT_MS WINDOW         prints READY, then RESULT when
//                                                   the end message came or, once
//                                                   stopped, when nothing came for
//                                                   a while
//   sender   ENDPOINT RUN SIZE DURATION_MS WINDOW   sends for the duration, prints SENT
//   answerer ENDPOINT RUN                           prints READY, answers until stopped
//   asker    ENDPOINT RUN SIZE COUNT WARMUP         prints RESULT with round trips in µs
//
// ENDPOINT is what the system's Deployment gives that side; RUN is a number
// unique to the run, from which each system makes its own names (raw NATS:
// the subjects; library hosts: the module ids), so no run sees another's
// traffic. WINDOW is the most messages the sender leaves unanswered by the
// receiver's acks (common/AckWindow.h), 0 for none.
namespace zq::bench::fabric {

using RoleMain = int (*)(int argc, char** argv);

int RawNatsReceiver(int argc, char** argv);  // raw-recv
int RawNatsSender(int argc, char** argv);    // raw-send
int RawNatsAnswerer(int argc, char** argv);  // raw-answer
int RawNatsAsker(int argc, char** argv);     // raw-ask

// Library hosts, through zq-proxy (LibraryRoles.cpp).
int LibraryReceiver(int argc, char** argv);  // lib-recv
int LibrarySender(int argc, char** argv);    // lib-send
int LibraryAnswerer(int argc, char** argv);  // lib-answer
int LibraryAsker(int argc, char** argv);     // lib-ask

}  // namespace zq::bench::fabric
