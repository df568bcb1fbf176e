#pragma once
#include <nats/nats.h>

#include "fabric/FabricSettings.h"

namespace zq::fabric {

// Puts the credentials and TLS files of a fabric settings file into a NATS
// client's options: NATS_OK, or the status of the first that failed.
natsStatus ApplyCredentials(natsOptions* options, const FabricCredentials& c);

}  // namespace zq::fabric
