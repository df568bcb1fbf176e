#pragma once
#include <cstdint>

#include "platform/Language.h"

namespace zq {

// Catalogue message identifiers.
enum MessageId : uint32_t {
    MSG_CREATE_SOCKET_FAILED = 200,
    MSG_CONNECT_FAILED = 201,
    MSG_CONNECT_PROXY_FAILED = 202,
    MSG_CONNECT_PROXY_ADDR_FAILED = 203,
    MSG_SEND_BUFFER_OVERLOAD = 204,
    MSG_SEND_FAILED = 205,
    MSG_BEGIN_CONNECT = 206,
    MSG_BEGIN_CONNECT_ADDR = 207,
};

// The printf format of a catalogue message in the given language, or null
// when the identifier is not in the catalogue.
const char* CatalogueText(uint32_t id, platform::Language language);

}  // namespace zq
