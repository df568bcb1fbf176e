/*
 * Returns the cipher key text set by the ZQ_VALUE_CIPHER_KEY build setting; the build fails
 * without it.
 */
#include "xml/ProtectedValueKey.h"

#ifndef ZQ_VALUE_CIPHER_KEY
#error "ZQ_VALUE_CIPHER_KEY comes from the build (src/xml/CMakeLists.txt)"
#endif

namespace zq {

const char* ProtectedValueKey() { return ZQ_VALUE_CIPHER_KEY; }

}  // namespace zq
