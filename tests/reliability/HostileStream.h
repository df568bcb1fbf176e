#pragma once
#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace zq::test {

// Ways a connection from the proxy can go wrong for good.
enum class Fault {
    WrongMagic,          // a header that does not start with the magic
    HugeLength,          // a length no receive queue can hold (also one that wraps in 32 bits)
    RegistrationAgain,   // a registration reply to a module already registered
    RandomBytes,         // noise that does not start with the magic
    Truncated,           // half a packet, then the proxy closes
    ProxyCloses,         // the proxy closes in the middle of the traffic
};
const char* FaultName(Fault fault);

// Builds what a broken or hostile proxy sends a registered module of id 23.
// Everything "harmless" leaves a sound link up (it is dropped, answered or
// handed on); a fault ends the link, by the module's hand or the proxy's.
class HostileStream {
public:
    explicit HostileStream(uint64_t seed) : m_random(seed) {}

    std::mt19937_64& Random() { return m_random; }
    uint64_t Below(uint64_t n) { return n == 0 ? 0 : m_random() % n; }

    // One packet or a run of bytes that leaves the link up: replies of every
    // family at every length (status replies also from modules nobody asked),
    // failure reports, the proxy's own commands, status requests (also
    // without their token), packets above the packet limit, commands from
    // anywhere.
    std::vector<uint8_t> Harmless();
    // The bytes of a fault (none for ProxyCloses).
    std::vector<uint8_t> FaultBytes(Fault fault);
    // A packet the host's callback can recognise: from module 99, numbered.
    static std::vector<uint8_t> Marker(uint32_t cycle, uint32_t index);
    static bool IsMarker(uint32_t src, const uint8_t* payload, uint32_t length);

    // A registration reply: result 0 accepts; `length` below 16 is too short.
    static std::vector<uint8_t> RegistrationReply(uint16_t result, uint32_t length);

    static std::vector<uint8_t> Packet(uint32_t magic, uint16_t src, uint32_t command, uint32_t sequence,
                                       const std::vector<uint8_t>& payload, uint32_t length);
    static std::vector<uint8_t> Packet(uint16_t src, uint32_t command, const std::vector<uint8_t>& payload);

private:
    std::vector<uint8_t> Bytes(size_t n);
    uint32_t PayloadLength();

    std::mt19937_64 m_random;
};

}  // namespace zq::test
