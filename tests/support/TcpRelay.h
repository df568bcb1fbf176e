#pragma once
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace zq::test {

// A TCP relay on a free port of 127.0.0.1 that forwards every connection it
// accepts, both ways, to a fixed port of 127.0.0.1, on a thread of its own.
// A test breaks and mends the path at any time with SetState: a network
// fault between two processes without root or iptables.
class TcpRelay {
public:
    enum class State {
        Pass,       // forwards bytes both ways
        Cut,        // resets every carried connection; new ones are accepted and reset at once
        Blackhole,  // reads and forwards nothing (bytes pile up in socket buffers); new
                    // connections are accepted but not connected onward until Pass
    };

    struct Counts {
        uint64_t accepted = 0;   // connections taken at the relay's port
        uint64_t forwarded = 0;  // connected onward to the target
        uint64_t refused = 0;    // reset at once because the relay was cut
        uint64_t severed = 0;    // carried ones reset by a cut
        uint64_t open = 0;       // carried now
        uint64_t bytesOut = 0;   // written to the target
        uint64_t bytesBack = 0;  // written back to the connecting side
    };

    // Listens on an ephemeral port; throws std::system_error when it cannot.
    explicit TcpRelay(uint16_t target, State initial = State::Pass);
    ~TcpRelay();
    TcpRelay(const TcpRelay&) = delete;
    TcpRelay& operator=(const TcpRelay&) = delete;

    uint16_t Port() const { return m_port; }
    uint16_t Target() const { return m_target; }

    // Takes effect on the relay's thread before this returns: after Cut,
    // every connection the relay carried is closed.
    void SetState(State state);
    State GetState() const;

    Counts Count() const;
    // Ports, state and counts on one line, for failure messages.
    std::string Describe() const;

private:
    struct Link;

    void Run();
    void Apply(State state);
    void Accept();
    void ConnectOnward(Link& link);
    // Moves bytes of a link one of whose sockets is ready (`targetEvents`:
    // what poll said of the onward one); false on a socket error.
    bool Serve(Link& link, short targetEvents);
    void Reset(Link& link);

    const uint16_t m_target;
    uint16_t m_port = 0;
    int m_listener = -1;
    int m_wake = -1;  // eventfd: a state change or the end is waiting

    // Between the test's thread and the relay's.
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    State m_wanted;
    State m_state;
    uint64_t m_asked = 0;
    uint64_t m_applied = 0;
    bool m_stop = false;

    std::atomic<uint64_t> m_accepted{0}, m_forwarded{0}, m_refused{0}, m_severed{0}, m_open{0};
    std::atomic<uint64_t> m_bytesOut{0}, m_bytesBack{0};

    // The relay's thread alone touches these.
    State m_current;
    std::vector<std::unique_ptr<Link>> m_links;

    std::thread m_thread;
};

const char* ToString(TcpRelay::State state);

}  // namespace zq::test
