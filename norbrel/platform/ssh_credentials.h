#pragma once
// Which credentials an SSH connection may offer. The global SSH settings'
// password and private key belong to the global host: a connection that a
// task's parameters (or a screen's fields) point at another host offers only
// what was given for that host, and one given neither a password nor a key is
// refused before it connects, so no authentication is tried at all. The user
// name and the port are no secrets and still fall back to the global ones.

#include "norbrel/platform/ssh_connection.h"

#include <optional>

namespace norbrel {

// `overrides` holds the values given for this connection (empty texts and a
// port below 1 count as not given); `global` the global SSH settings. None
// when the overrides name another host than the global one and bring neither
// a password nor a key.
std::optional<SshEndpoint> sshEndpointFor(const SshEndpoint& overrides, const SshEndpoint& global);

// The overrides name a host other than the global one (compared without case).
bool isOtherSshHost(const QString& overrideHost, const QString& globalHost);

} // namespace norbrel
