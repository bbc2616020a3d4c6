#pragma once
// Pinning of downloaded server packages: a package named without a version is
// resolved once, when it is installed, and the exact version is recorded in
// the server's own folder, so a later launch runs that version and never
// whatever the registry offers as newest at that moment.

#include <QByteArray>
#include <QString>

#include <optional>

namespace mcp_core::package_pin {

// True for an npm registry name without a version ("pkg", "@scope/pkg").
bool isBareNpmName(const QString& package);

// "<package>@<version>" from what `npm view <package> version` printed (the
// last line names the newest version); none when that is no version text.
std::optional<QString> npmSpecFromView(const QString& package, const QByteArray& viewOutput);

// Records in `dir` that `package` was installed by `method` as `resolved`.
// False when the record cannot be written.
bool record(const QString& dir, const QString& method, const QString& package, const QString& resolved);

// The resolved form recorded in `dir` for exactly `package`; none when none is.
std::optional<QString> recorded(const QString& dir, const QString& package);

} // namespace mcp_core::package_pin
