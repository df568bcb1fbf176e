#pragma once
#include <memory>
#include <string>

#include "ConfigdOptions.h"
#include "VersionChannel.h"

namespace zq::configd {

class ServiceLog;

// The one place that picks how versions reach the hosts: without --fabric,
// this host alone (LocalChannel); with it, every zq-configd on the fabric's
// cluster through NATS JetStream (JetStreamChannel). Null with a one-line
// reason when the settings cannot work.
std::unique_ptr<VersionChannel> ChooseChannel(const ConfigdOptions& options, ServiceLog& log, std::string& error);

// This host's name, the origin of the versions it makes: --host-name, else
// the machine's name up to its first dot.
std::string OriginName(const ConfigdOptions& options);

}  // namespace zq::configd
