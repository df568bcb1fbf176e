#pragma once

// What zq-proxy does to live well under a service manager.
namespace zq::proxy {

// Tells systemd (when it started us with Type=notify) how we stand:
// "READY=1", "RELOADING=1", "STOPPING=1". Does nothing elsewhere.
void NotifyServiceManager(const char* state);

// True when stderr is connected to systemd's journal, which stamps every
// line with the time itself.
bool StderrIsJournal();

// Takes the soft descriptor limit up to the hard one: every client costs
// a descriptor.
void RaiseDescriptorLimit();

}  // namespace zq::proxy
