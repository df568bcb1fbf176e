#include "crypto/Des.h"

namespace zq {

void Des::SetKey(const uint8_t*, Direction) {}
void Des::Crypt(uint8_t*) const {}

}  // namespace zq
