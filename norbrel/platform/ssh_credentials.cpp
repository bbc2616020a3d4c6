/*
 * Merges the values given for one connection over the global ones, field by field. The host
 * comparison runs first and decides whether the secrets join that merge.
 */
#include "norbrel/platform/ssh_credentials.h"

namespace norbrel {

bool isOtherSshHost(const QString& overrideHost, const QString& globalHost) {
    const QString given = overrideHost.trimmed();
    // Only the text is compared, so an alias or IP address of the global host counts as another
    // host.
    return !given.isEmpty() && given.compare(globalHost.trimmed(), Qt::CaseInsensitive) != 0;
}

std::optional<SshEndpoint> sshEndpointFor(const SshEndpoint& overrides, const SshEndpoint& global) {
    const auto either = [](const QString& given, const QString& fallback) {
        return given.trimmed().isEmpty() ? fallback : given.trimmed();
    };
    SshEndpoint endpoint;
    // SshEndpoint starts with port 22, so a caller must set 0 to inherit: an untouched 22 wins
    // over a global 2222.
    endpoint.port = overrides.port < 1 ? global.port : overrides.port;
    endpoint.username = either(overrides.username, global.username);
    if (!isOtherSshHost(overrides.host, global.host)) {
        endpoint.host = global.host.trimmed();
        endpoint.password = either(overrides.password, global.password);
        endpoint.privateKey = either(overrides.privateKey, global.privateKey);
        return endpoint;
    }
    endpoint.host = overrides.host.trimmed();
    endpoint.password = overrides.password.trimmed();
    endpoint.privateKey = overrides.privateKey.trimmed();
    if (endpoint.password.isEmpty() && endpoint.privateKey.isEmpty()) return std::nullopt;
    return endpoint;
}

} // namespace norbrel
