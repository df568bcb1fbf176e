#pragma once
#include <chrono>
#include <string>
#include <vector>

#include "fabric/FabricNode.h"

namespace zq::fabric {

// How a node authenticates to the cluster and secures its link: read from
// a file (never from the command line, where every user could read them).
//
//   user = proxy-east          password = ...
//   token = ...                credentials = /etc/zq/east.creds
//   tls-ca = /etc/zq/ca.pem    tls-cert = ...    tls-key = ...
//   tls-hostname = nats.example.org
//
// One `key = value` per line; lines starting with '#' or ';' are comments.
struct FabricCredentials {
    std::string user;
    std::string password;
    std::string token;
    std::string credentialsFile;
    std::string tlsCa;
    std::string tlsCert;
    std::string tlsKey;
    std::string tlsHostname;
};

// False with a one-line reason when the file cannot be read or has a key
// it does not know; `warning` is set when others may read the file.
bool LoadFabricCredentials(const std::string& path, FabricCredentials& credentials, std::string& error,
                           std::string& warning);

struct FabricSettings {
    NodeId me;
    std::vector<std::string> urls;  // nats://host:port, any of the cluster
    std::string prefix = "zq";
    FabricCredentials credentials;
    std::string name;               // the connection's name on the server
    // A packet handed to the fabric is delivered within this time or its
    // sender hears; announced to the peers, who judge staleness by it.
    std::chrono::milliseconds deadline{2000};
};

// "nats://a:4222,nats://b:4222" into its URLs; false for an empty item.
bool SplitUrls(const std::string& text, std::vector<std::string>& urls);

}  // namespace zq::fabric
