#pragma once
#include <zmq.h>

#include <string>

namespace zq::bench {

// Just enough of ZeroMQ for the peer measurements: a context and sockets
// that close themselves.
class ZmqContext {
public:
    ZmqContext() : m_ctx(zmq_ctx_new()) {}
    ~ZmqContext() { zmq_ctx_term(m_ctx); }
    ZmqContext(const ZmqContext&) = delete;
    ZmqContext& operator=(const ZmqContext&) = delete;
    void* Get() const { return m_ctx; }

private:
    void* m_ctx;
};

class ZmqSocket {
public:
    ZmqSocket(ZmqContext& ctx, int type) : m_socket(zmq_socket(ctx.Get(), type)) {
        const int linger = 0;
        zmq_setsockopt(m_socket, ZMQ_LINGER, &linger, sizeof linger);
    }
    ~ZmqSocket() { zmq_close(m_socket); }
    ZmqSocket(const ZmqSocket&) = delete;
    ZmqSocket& operator=(const ZmqSocket&) = delete;
    void* Get() const { return m_socket; }

    // Binds to a free port of 127.0.0.1; the port, or 0.
    int BindAny() {
        if (zmq_bind(m_socket, "tcp://127.0.0.1:*") != 0) return 0;
        char endpoint[256] = {};
        size_t size = sizeof endpoint;
        zmq_getsockopt(m_socket, ZMQ_LAST_ENDPOINT, endpoint, &size);
        const std::string text(endpoint);
        return std::stoi(text.substr(text.rfind(':') + 1));
    }
    bool Connect(int port) { return zmq_connect(m_socket, ("tcp://127.0.0.1:" + std::to_string(port)).c_str()) == 0; }

private:
    void* m_socket;
};

}  // namespace zq::bench
