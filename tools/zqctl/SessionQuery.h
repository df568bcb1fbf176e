#pragma once
#include <chrono>
#include <cstdint>
#include <optional>

#include "SessionList.h"

// Asks the proxy for the remote modules with a local id here (command 44019,
// SessionList.h), page by page, through the library: the answers reach the
// host's callback, which must be SessionReplies or hand them to it.
namespace zqctl {

// A proxy without the sessions extension drops the request: a first page
// gets this wait at most, never a whole --timeout.
constexpr std::chrono::milliseconds kSessionsFirstWait{1000};

// The library callback of a command that asks for sessions.
int32_t SessionReplies(uint32_t srcModule, const uint8_t* payload, uint32_t length);

// The whole list, or what came of it before a page went unanswered. Nothing
// when the first page gets no answer within `firstWait` (a proxy without the
// extension drops the request); later pages may take `pageWait` each.
std::optional<SessionList> AskSessions(std::chrono::milliseconds firstWait, std::chrono::milliseconds pageWait);

// One page: the sessions from local id `first` up. Nothing when it gets no
// answer within `wait`.
std::optional<SessionPage> AskSessionPage(uint16_t first, std::chrono::milliseconds wait);

}  // namespace zqctl
