#pragma once

namespace zq {

// Key text under which protected attribute values are enciphered. It is the
// build setting ZQ_VALUE_CIPHER_KEY (default "wqm"); documents written under
// one key read back as other bytes under another, so every module of a site
// must be built with the same setting.
const char* ProtectedValueKey();

}  // namespace zq
