#pragma once
#include <chrono>
#include <cstdint>
#include <optional>

#include "SessionList.h"

// Asks the proxy for the remote modules with a local id here (command 44019,
// SessionList.h), page by page, through the library: the answers reach the
// host's callback, which must be SessionReplies.
namespace zqctl {

// The library callback of a command that asks for sessions.
int32_t SessionReplies(uint32_t srcModule, const uint8_t* payload, uint32_t length);

// The whole list, or what came of it before a page went unanswered. Nothing
// when the first page gets no answer within `firstWait` (a proxy without the
// extension drops the request); later pages may take `pageWait` each.
std::optional<SessionList> AskSessions(std::chrono::milliseconds firstWait, std::chrono::milliseconds pageWait);

}  // namespace zqctl
