/*
 * Runs the relay as one poll loop on its own thread, which owns the listener, an eventfd used to
 * wake it, and the links. Each link pairs a client socket with an onward socket and has two fixed
 * 64 KiB buffers. The test thread only stores the wanted state under the mutex, numbers its
 * request and signals the eventfd. The loop applies the state between rounds and publishes the
 * request number back, which is what SetState waits for. The counters are atomics, so Count reads
 * them from any thread.
 */
#include "support/TcpRelay.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <system_error>

namespace zq::test {
namespace {

// Capacity of each direction. When it is full the flow stops reading its side, so back-pressure
// reaches the sender through the socket buffers.
constexpr size_t kFlowBytes = 64 * 1024;

sockaddr_in Loopback(uint16_t port) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return addr;
}

// Errors that mean "try later" rather than a broken socket.
bool Transient(int error) { return error == EAGAIN || error == EWOULDBLOCK || error == EINTR; }

// A reset rather than a FIN: the peer's next read fails at once, bytes still
// queued on either side are dropped instead of being delivered first, and a
// peer that only writes learns of it too. nats-server then drops the route
// without waiting for a ping or a write deadline.
void CloseWithReset(int fd) {
    // Linger on with a zero time makes close send a reset instead of a FIN.
    const linger abort{1, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
    ::close(fd);
}

// One direction of a link: bytes read from one side wait here until the
// other side takes them.
struct Flow {
    std::unique_ptr<std::array<char, kFlowBytes>> bytes = std::make_unique<std::array<char, kFlowBytes>>();
    // The bytes from begin up to end are pending; 0 <= begin <= end <= kFlowBytes.
    size_t begin = 0;
    size_t end = 0;
    bool ended = false;  // the sending side closed its half
    bool shut = false;   // and that was passed on

    bool Waiting() const { return begin < end; }
    // The buffer returns to its start only once fully drained. E.g. with end at 65536 and begin at
    // 100, nothing more is read until those 65436 bytes are sent.
    bool WantsInput() const { return !ended && end < kFlowBytes; }
    bool Done() const { return shut; }

    // Reads once from `from` and writes once to `to`; false on a socket error.
    bool Pump(int from, int to, std::atomic<uint64_t>& moved) {
        if (WantsInput()) {
            // One read per pump, into the free space after end; a return of 0 is the sender's
            // half-close.
            const ssize_t n = ::recv(from, bytes->data() + end, kFlowBytes - end, 0);
            if (n > 0) {
                end += static_cast<size_t>(n);
            } else if (n == 0) {
                ended = true;
            } else if (!Transient(errno)) {
                return false;
            }
        }
        if (Waiting()) {
            const ssize_t n = ::send(to, bytes->data() + begin, end - begin, MSG_NOSIGNAL);
            if (n > 0) {
                begin += static_cast<size_t>(n);
                moved += static_cast<uint64_t>(n);
                // Rewinds when empty so that the next recv has the whole buffer.
                if (begin == end) begin = end = 0;
            } else if (n < 0 && !Transient(errno)) {
                return false;
            }
        }
        // The half-close is passed on only after every buffered byte is written, so the receiver
        // sees all the data before its end.
        if (ended && !Waiting() && !shut) {
            ::shutdown(to, SHUT_WR);
            shut = true;
        }
        return true;
    }
};

}  // namespace

struct TcpRelay::Link {
    int client = -1;
    int target = -1;          // -1 while held (accepted during a blackhole)
    bool connecting = false;  // the onward connect has not completed yet
    Flow out;                 // client to target
    Flow back;                // target to client

    explicit Link(int fd) : client(fd) {}
    ~Link() {
        if (client >= 0) ::close(client);
        if (target >= 0) ::close(target);
    }
    Link(const Link&) = delete;
    Link& operator=(const Link&) = delete;

    // Only an open link moves bytes; a held link or one still connecting polls nothing on the
    // client side.
    bool Open() const { return target >= 0 && !connecting; }
    // Reads the client while the outgoing flow has room, and writes to it while the return flow
    // has bytes pending.
    short ClientEvents() const {
        if (!Open()) return 0;
        return static_cast<short>((out.WantsInput() ? POLLIN : 0) | (back.Waiting() ? POLLOUT : 0));
    }
    short TargetEvents() const {
        if (target < 0) return 0;
        // While connecting, writability alone matters: it signals that the connect has finished,
        // one way or the other.
        if (connecting) return POLLOUT;
        return static_cast<short>((back.WantsInput() ? POLLIN : 0) | (out.Waiting() ? POLLOUT : 0));
    }
};

const char* ToString(TcpRelay::State state) {
    switch (state) {
        case TcpRelay::State::Pass: return "pass";
        case TcpRelay::State::Cut: return "cut";
        case TcpRelay::State::Blackhole: return "blackhole";
    }
    return "?";
}

TcpRelay::TcpRelay(uint16_t target, State initial)
    : m_target(target), m_wanted(initial), m_state(initial), m_current(initial) {
    // Saves errno before the closes can change it, closes whatever was opened so far, then throws.
    const auto fail = [this](const char* what) {
        const int error = errno;
        if (m_listener >= 0) ::close(m_listener);
        if (m_wake >= 0) ::close(m_wake);
        throw std::system_error(error, std::generic_category(), what);
    };
    m_listener = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (m_listener < 0) fail("relay socket");
    // Port 0 lets the kernel choose a port, and getsockname then reads back the one chosen.
    sockaddr_in addr = Loopback(0);
    socklen_t size = sizeof addr;
    if (::bind(m_listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(m_listener, SOMAXCONN) != 0 ||
        ::getsockname(m_listener, reinterpret_cast<sockaddr*>(&addr), &size) != 0)
        fail("relay listener");
    m_port = ntohs(addr.sin_port);
    m_wake = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (m_wake < 0) fail("relay eventfd");
    // Started last, so that Run finds the listener and the eventfd already in place.
    m_thread = std::thread([this] { Run(); });
}

TcpRelay::~TcpRelay() {
    {
        std::lock_guard lock(m_mutex);
        // Set under the lock; Run checks it only after the eventfd wakes it, which is why the
        // write follows.
        m_stop = true;
    }
    const uint64_t one = 1;
    (void)!::write(m_wake, &one, sizeof one);
    m_thread.join();
    // Links are destroyed only after the join, once the relay thread can no longer touch them.
    m_links.clear();
    ::close(m_listener);
    ::close(m_wake);
}

void TcpRelay::SetState(State state) {
    std::unique_lock lock(m_mutex);
    m_wanted = state;
    // Requests are numbered, and a caller waits until m_applied reaches its number. E.g. requests
    // 3 and 4 made before one round are both released when that round publishes m_applied = 4.
    const uint64_t ask = ++m_asked;
    const uint64_t one = 1;
    (void)!::write(m_wake, &one, sizeof one);
    m_changed.wait(lock, [&] { return m_applied >= ask; });
}

TcpRelay::State TcpRelay::GetState() const {
    std::lock_guard lock(m_mutex);
    return m_state;
}

TcpRelay::Counts TcpRelay::Count() const {
    // Each counter is loaded separately, so the values may come from slightly different moments.
    return {.accepted = m_accepted,
            .forwarded = m_forwarded,
            .refused = m_refused,
            .severed = m_severed,
            .open = m_open,
            .bytesOut = m_bytesOut,
            .bytesBack = m_bytesBack};
}

std::string TcpRelay::Describe() const {
    const Counts c = Count();
    return "relay :" + std::to_string(m_port) + " -> :" + std::to_string(m_target) + " " + ToString(GetState()) + ": " +
           std::to_string(c.accepted) + " accepted, " + std::to_string(c.forwarded) + " forwarded, " +
           std::to_string(c.refused) + " refused, " + std::to_string(c.severed) + " severed, " +
           std::to_string(c.open) + " open, " + std::to_string(c.bytesOut) + " bytes out, " +
           std::to_string(c.bytesBack) + " back";
}

void TcpRelay::Run() {
    std::vector<pollfd> polled;
    // served[i] owns polled[2 + 2i] (client) and polled[3 + 2i] (target).
    std::vector<Link*> served;  // the link of each pair of entries after the first two
    for (;;) {
        polled.assign({{m_wake, POLLIN, 0}, {m_listener, POLLIN, 0}});
        served.clear();
        // Link sockets are polled only in Pass; in Cut or Blackhole, bytes stay in the kernel
        // buffers.
        if (m_current == State::Pass) {
            // An fd with nothing wanted of it is left out (-1), so that its
            // hang-up, which poll always reports, does not spin the loop.
            for (const auto& link : m_links) {
                const short client = link->ClientEvents(), target = link->TargetEvents();
                polled.push_back({client ? link->client : -1, client, 0});
                polled.push_back({target ? link->target : -1, target, 0});
                served.push_back(link.get());
            }
        }
        // No timeout: only socket activity or the eventfd wakes the loop.
        if (::poll(polled.data(), polled.size(), -1) < 0) continue;  // EINTR

        for (size_t i = 0; i < served.size(); ++i) {
            const short client = polled[2 + 2 * i].revents, target = polled[3 + 2 * i].revents;
            // Any socket error resets both sides of the link; the erase below then drops it.
            if ((client || target) && !Serve(*served[i], target)) Reset(*served[i]);
        }
        std::erase_if(m_links, [](const auto& link) {
            // Drops links that were reset (client -1) and open links whose two directions have
            // both been passed on as closed.
            return link->client < 0 || (link->Open() && link->out.Done() && link->back.Done());
        });
        // Connections accepted here are first polled in the next round.
        if (polled[1].revents) Accept();
        m_open = m_links.size();

        if (polled[0].revents) {
            uint64_t count = 0;
            (void)!::read(m_wake, &count, sizeof count);
            std::unique_lock lock(m_mutex);
            if (m_stop) return;
            const State wanted = m_wanted;
            const uint64_t asked = m_asked;
            lock.unlock();
            // Apply touches only relay-thread data, so it runs outside the lock. m_state changes
            // only afterwards, so GetState reports a state only once it has taken effect.
            Apply(wanted);
            lock.lock();
            m_state = wanted;
            m_applied = asked;
            m_changed.notify_all();
        }
    }
}

void TcpRelay::Apply(State state) {
    m_current = state;
    // Cut counts every link as severed, held ones included.
    if (state == State::Cut) {
        m_severed += m_links.size();
        for (const auto& link : m_links) Reset(*link);
        m_links.clear();
    } else if (state == State::Pass) {
        // Moving to Pass connects held links onward. Those whose connect fails at once are reset
        // and dropped below.
        for (const auto& link : m_links)
            if (link->target < 0) ConnectOnward(*link);
        std::erase_if(m_links, [](const auto& link) { return link->client < 0; });
    }
    m_open = m_links.size();
}

void TcpRelay::Accept() {
    for (;;) {
        const int fd = ::accept4(m_listener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        // The listener is nonblocking, so EAGAIN ends the loop once the backlog is empty.
        if (fd < 0) return;  // drained (any other failure is tried again on the next round)
        ++m_accepted;
        // Outside Cut and Pass, that is Blackhole, the link is kept with target -1 until a later
        // Pass.
        if (m_current == State::Cut) {
            ++m_refused;
            CloseWithReset(fd);
            continue;
        }
        auto link = std::make_unique<Link>(fd);
        if (m_current == State::Pass) ConnectOnward(*link);
        // ConnectOnward may already have reset the link (client -1); such a link is simply
        // discarded.
        if (link->client >= 0) m_links.push_back(std::move(link));
    }
}

void TcpRelay::ConnectOnward(Link& link) {
    link.target = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    const sockaddr_in addr = Loopback(m_target);
    // A loopback connect can complete at once, and is then counted as forwarded straight away.
    if (link.target >= 0 && ::connect(link.target, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0) {
        ++m_forwarded;
    } else if (link.target >= 0 && errno == EINPROGRESS) {
        link.connecting = true;
    } else {
        // The target is not there: the client sees the same as a refusal.
        Reset(link);
    }
}

bool TcpRelay::Serve(Link& link, short targetEvents) {
    if (link.connecting) {
        // The client is not polled while connecting, so a call without target events has nothing
        // to do.
        if (!targetEvents) return true;
        int error = 0;
        socklen_t size = sizeof error;
        // A failed connect returns false, so Run resets the client and the target together.
        if (::getsockopt(link.target, SOL_SOCKET, SO_ERROR, &error, &size) != 0 || error != 0) return false;
        link.connecting = false;
        ++m_forwarded;
    }
    // Both directions are pumped whenever either socket is ready; if the outgoing one fails, the
    // return one is not pumped.
    return link.out.Pump(link.client, link.target, m_bytesOut) && link.back.Pump(link.target, link.client, m_bytesBack);
}

void TcpRelay::Reset(Link& link) {
    if (link.client >= 0) CloseWithReset(link.client);
    if (link.target >= 0) CloseWithReset(link.target);
    // -1 marks the link as closed, so the destructor closes nothing twice.
    link.client = link.target = -1;
}

}  // namespace zq::test
