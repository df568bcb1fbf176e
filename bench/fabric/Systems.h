#pragma once
#include <sys/types.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "fabric/Roles.h"
#include "support/NatsServer.h"

namespace zq::bench::fabric {

// What a measured system keeps running for the whole benchmark besides the
// NATS server, and where each side's roles connect. Raw NATS runs nothing:
// both sides connect to the server. A system with processes of its own
// between the sides (a zq-proxy per host) starts them in its deploy function
// and keeps them here.
class Deployment {
public:
    virtual ~Deployment() = default;
    virtual bool Ok() const { return true; }
    // ENDPOINT for the sending and asking side, and for the receiving and
    // answering side.
    virtual std::string SenderEndpoint() const = 0;
    virtual std::string ReceiverEndpoint() const = 0;
    // Processes between the sides whose CPU time is counted per message,
    // besides nats-server.
    virtual std::vector<pid_t> Middle() const { return {}; }
    // Their output, for a failed run.
    virtual std::string Log() const { return {}; }
};

struct System {
    std::string name;   // as --systems names it
    std::string title;  // in the tables
    // The role names of each side (see Roles.h), keys of RoleTable().
    std::string receiver, sender, answerer, asker;
    std::function<std::unique_ptr<Deployment>(const test::NatsServer& server)> deploy;
};

// Every system the benchmark knows, raw NATS first: the others are compared
// with it.
const std::vector<System>& Systems();
// Every role of every system, by name.
const std::map<std::string, RoleMain>& RoleTable();

}  // namespace zq::bench::fabric
