/*
 * Applies each credential and TLS setting present in the settings to the NATS options in turn,
 * stopping at the first non-OK status, which is returned.
 */
#include "fabric/NatsCredentials.h"

namespace zq::fabric {

natsStatus ApplyCredentials(natsOptions* options, const FabricCredentials& c) {
    natsStatus s = NATS_OK;
    // The password is passed as it is, even when empty.
    if (!c.user.empty()) s = natsOptions_SetUserInfo(options, c.user.c_str(), c.password.c_str());
    if (s == NATS_OK && !c.token.empty()) s = natsOptions_SetToken(options, c.token.c_str());
    if (s == NATS_OK && !c.credentialsFile.empty())
        s = natsOptions_SetUserCredentialsFromFiles(options, c.credentialsFile.c_str(), nullptr);
    // TLS is switched on when a CA or a client certificate is named, before either is loaded.
    if (s == NATS_OK && (!c.tlsCa.empty() || !c.tlsCert.empty())) s = natsOptions_SetSecure(options, true);
    if (s == NATS_OK && !c.tlsCa.empty()) s = natsOptions_LoadCATrustedCertificates(options, c.tlsCa.c_str());
    if (s == NATS_OK && !c.tlsCert.empty())
        s = natsOptions_LoadCertificatesChain(options, c.tlsCert.c_str(), c.tlsKey.c_str());
    if (s == NATS_OK && !c.tlsHostname.empty()) s = natsOptions_SetExpectedHostname(options, c.tlsHostname.c_str());
    return s;
}

}  // namespace zq::fabric
