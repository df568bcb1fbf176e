#pragma once
#include <memory>
#include <string>

#include "ConfigdOptions.h"
#include "VersionChannel.h"

namespace zq::configd {

// The one place that picks how versions reach the hosts: without --fabric,
// this host alone (LocalChannel). Null with a one-line reason otherwise.
std::unique_ptr<VersionChannel> ChooseChannel(const ConfigdOptions& options, std::string& error);

}  // namespace zq::configd
