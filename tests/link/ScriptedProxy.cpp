/*
 * Plays the proxy for link tests on a loopback port. The constructor binds a free port and starts
 * Loop on its own thread. Loop accepts one client at a time, and a new connection drops the old
 * one. OnBytes cuts the received stream into packets, records each one, answers registration with
 * the scripted reply and hands the rest to an optional responder. Test threads send through
 * SendBytes and wait on m_changed for packets, connections or disconnections. CloseClient only
 * asks for the close, and the loop thread carries it out.
 */
#include "link/ScriptedProxy.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>

#include "support/PacketBytes.h"

namespace zq::test {

ScriptedProxy::ScriptedProxy() {
    m_listen = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int on = 1;
    ::setsockopt(m_listen, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // A constructor cannot use gtest's ASSERT macros, so a failed bind or listen aborts the
    // process.
    if (::bind(m_listen, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(m_listen, 8) != 0) std::abort();
    socklen_t len = sizeof addr;
    ::getsockname(m_listen, reinterpret_cast<sockaddr*>(&addr), &len);
    m_port = ntohs(addr.sin_port);
    // Started last, once m_port and the listening socket are ready.
    m_thread = std::thread(&ScriptedProxy::Loop, this);
}

ScriptedProxy::~ScriptedProxy() {
    // The thread is joined before the sockets are closed, so the loop never polls a closed
    // descriptor.
    m_stop = true;
    m_thread.join();
    DropClient();
    ::close(m_listen);
}

void ScriptedProxy::Loop() {
    std::vector<uint8_t> buf(65536);
    while (!m_stop) {
        // Only this thread closes the client, so no receive runs on a
        // descriptor another thread has closed.
        if (m_closeRequested.exchange(false)) DropClient();
        // poll ignores a negative descriptor, so the client slot is used only when it is filled in
        // below.
        pollfd fds[2] = {{m_listen, POLLIN, 0}, {-1, 0, 0}};
        int client = -1;
        {
            std::lock_guard<std::mutex> guard(m_clientLock);
            client = m_client;
        }
        // While paused the client is not polled, so its bytes back up in the socket buffers.
        if (client >= 0 && !m_paused) fds[1] = {client, POLLIN, 0};
        // A 10 ms time-out keeps the stop flag and close requests checked even when nothing
        // arrives.
        if (::poll(fds, 2, 10) <= 0) continue;
        // An accept takes the whole round. The new client is read from the next round on.
        if (fds[0].revents & POLLIN) {
            const int fd = ::accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd >= 0) {
                DropClient();
                {
                    std::lock_guard<std::mutex> guard(m_clientLock);
                    m_client = fd;
                    // Clears leftover partial bytes from the previous client, so they cannot
                    // prefix the new stream.
                    m_pending.clear();
                    ++m_connections;
                }
                Notify();
            }
            continue;
        }
        if (fds[1].revents != 0) {
            const ssize_t n = ::recv(client, buf.data(), buf.size(), 0);
            // 0 means the peer closed and a negative value is an error. Both end the client.
            if (n <= 0) {
                DropClient();
                continue;
            }
            m_bytes += static_cast<uint64_t>(n);
            OnBytes(buf.data(), static_cast<size_t>(n));
        }
    }
}

void ScriptedProxy::OnBytes(const uint8_t* data, size_t n) {
    m_pending.insert(m_pending.end(), data, data + n);
    size_t used = 0;
    // Cuts whole packets from the front. A partial packet stays in m_pending until more bytes
    // arrive.
    while (m_pending.size() - used >= kCmdHeadSize) {
        const CmdHead head = CmdHead::Decode(m_pending.data() + used);
        const size_t total = kCmdHeadSize + head.length;
        if (m_pending.size() - used < total) break;
        Packet p{head, std::vector<uint8_t>(m_pending.begin() + static_cast<long>(used + kCmdHeadSize),
                                            m_pending.begin() + static_cast<long>(used + total)),
                 std::chrono::steady_clock::now()};
        used += total;
        // Recorded before any answer goes out, so a test that sees the
        // answer's effect also finds the packet.
        {
            std::lock_guard<std::mutex> guard(m_lock);
            m_packets.push_back(p);
            m_changed.notify_all();
        }
        if (head.command == CMD_MODULE_REG) {
            m_clientModule = head.srcModule;
            const RegReply reply = m_regReply;
            if (reply != RegReply::None) {
                // Short gives 15 bytes and Refuse sets byte 6 to 1. Only full 16-byte replies
                // carry the two words at 8 and 12.
                std::vector<uint8_t> payload(reply == RegReply::Short ? 15 : 16, 0);
                if (reply == RegReply::Refuse) payload[6] = 1;
                if (payload.size() >= 16) {
                    WriteU32(payload.data() + 8, 0x11111111);
                    WriteU32(payload.data() + 12, 0x22222222);
                }
                SendFromProxy(CMD_MODULE_REG_R, payload);
            }
            // Registration packets are never passed to the responder.
            continue;
        }
        std::lock_guard<std::mutex> guard(m_responderLock);
        // The responder runs on the loop thread under m_responderLock. Sending from it takes only
        // m_clientLock.
        if (m_responder) m_responder(*this, p);
    }
    // Consumed packets are erased in one step after the loop.
    m_pending.erase(m_pending.begin(), m_pending.begin() + static_cast<long>(used));
}

void ScriptedProxy::DropClient() {
    std::lock_guard<std::mutex> guard(m_clientLock);
    // The count rises only when a client was open, but waiters are woken in every case.
    if (m_client >= 0) {
        ::close(m_client);
        m_client = -1;
        ++m_disconnections;
    }
    Notify();
}

void ScriptedProxy::Notify() {
    // Taking the lock orders the change before any waiter's check.
    { std::lock_guard<std::mutex> guard(m_lock); }
    m_changed.notify_all();
}

bool ScriptedProxy::SendBytes(const std::vector<uint8_t>& bytes) {
    // The lock is held across the whole write. The loop thread cannot close the descriptor
    // mid-send, and two test threads' packets cannot interleave.
    std::lock_guard<std::mutex> guard(m_clientLock);
    if (m_client < 0) return false;
    size_t done = 0;
    while (done < bytes.size()) {
        // MSG_NOSIGNAL makes a closed peer return an error here rather than raise SIGPIPE. The
        // loop finishes partial sends.
        const ssize_t n = ::send(m_client, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

bool ScriptedProxy::SendPacket(const CmdHead& head, const std::vector<uint8_t>& payload) {
    return SendBytes(PacketBytes(head, payload));
}

bool ScriptedProxy::SendFromProxy(uint32_t command, const std::vector<uint8_t>& payload) {
    // Sent from MODULE_PROXY to the module id taken from the last registration seen.
    return SendPacket(MakeCmdHead(kAddressNone, kAddressNone, MODULE_PROXY, m_clientModule, 0, 1, command,
                                  static_cast<uint32_t>(payload.size())),
                      payload);
}

void ScriptedProxy::CloseClient() {
    const int before = m_disconnections;
    bool hadClient = false;
    {
        std::lock_guard<std::mutex> guard(m_clientLock);
        hadClient = m_client >= 0;
    }
    m_closeRequested = true;
    // With no client open, nothing will be dropped, so there is nothing to wait for.
    if (hadClient) WaitForDisconnections(before + 1, std::chrono::seconds(5));
}

bool ScriptedProxy::WaitFor(const std::function<bool(const std::vector<Packet>&)>& pred, std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> guard(m_lock);
    // The predicate runs under m_lock against the recorded packets and is checked again on each
    // notify.
    return m_changed.wait_for(guard, timeout, [&] { return pred(m_packets); });
}

bool ScriptedProxy::WaitForCommand(uint32_t command, std::chrono::milliseconds timeout, size_t count) {
    return WaitFor(
        [&](const std::vector<Packet>& packets) {
            size_t n = 0;
            for (const Packet& p : packets) n += p.head.command == command ? 1 : 0;
            return n >= count;
        },
        timeout);
}

std::vector<Packet> ScriptedProxy::Packets() {
    std::lock_guard<std::mutex> guard(m_lock);
    // Returns a copy, so callers can look at it without holding the lock.
    return m_packets;
}

// Filters a copy in arrival order, moving the matching packets out of it.
std::vector<Packet> ScriptedProxy::PacketsWith(uint32_t command) {
    std::vector<Packet> out;
    for (Packet& p : Packets()) {
        if (p.head.command == command) out.push_back(std::move(p));
    }
    return out;
}

void ScriptedProxy::ClearPackets() {
    std::lock_guard<std::mutex> guard(m_lock);
    m_packets.clear();
}

bool ScriptedProxy::WaitForDisconnections(int n, std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> guard(m_lock);
    // Woken through Notify, which DropClient calls after each change to the count.
    return m_changed.wait_for(guard, timeout, [&] { return m_disconnections >= n; });
}

bool ScriptedProxy::WaitForConnections(int n, std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> guard(m_lock);
    // Counts every accepted connection, including ones later replaced.
    return m_changed.wait_for(guard, timeout, [&] { return m_connections >= n; });
}

}  // namespace zq::test
