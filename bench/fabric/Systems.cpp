#include "fabric/Systems.h"

namespace zq::bench::fabric {
namespace {

// Both sides are plain clients of the one server.
class RawNatsDeployment : public Deployment {
public:
    explicit RawNatsDeployment(std::string url) : m_url(std::move(url)) {}
    std::string SenderEndpoint() const override { return m_url; }
    std::string ReceiverEndpoint() const override { return m_url; }

private:
    std::string m_url;
};

}  // namespace

const std::vector<System>& Systems() {
    static const std::vector<System> systems = {
        {"raw", "raw NATS", "raw-recv", "raw-send", "raw-answer", "raw-ask",
         [](const test::NatsServer& server) -> std::unique_ptr<Deployment> {
             return std::make_unique<RawNatsDeployment>(server.Url());
         }},
    };
    return systems;
}

const std::map<std::string, RoleMain>& RoleTable() {
    static const std::map<std::string, RoleMain> roles = {
        {"raw-recv", RawNatsReceiver},
        {"raw-send", RawNatsSender},
        {"raw-answer", RawNatsAnswerer},
        {"raw-ask", RawNatsAsker},
    };
    return roles;
}

}  // namespace zq::bench::fabric
