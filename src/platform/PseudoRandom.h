#pragma once
#include <cstdint>

namespace zq::platform {

// A small private generator (the classic linear congruence), so the library
// never touches the host's rand() state. Values run from 0 to 32767.
class PseudoRandom {
public:
    explicit PseudoRandom(uint32_t seed) : m_state(seed) {}
    uint32_t Next() {
        m_state = m_state * 214013u + 2531011u;
        return (m_state >> 16) & 0x7FFFu;
    }

private:
    uint32_t m_state;
};

}  // namespace zq::platform
