#pragma once
// What a server catalogue may ask us to install. A catalogue's record names a
// package and a version; both are handed to npm or pip, which read far more
// than a registry name there: `file:../x`, a git address or a tarball address
// as the version fetches from that place instead. A record is installed only
// when its name follows the registry's naming rules and its version is one
// exact release.

#include <QString>

namespace mcp_core::registry_package {

// npm's rules for a new package name: at most 214 characters, lower case,
// URL-safe characters without npm's special ones, not starting with "." or
// "_"; scoped or not. A leading "-" is refused as well: npm would read it as
// an option.
bool isNpmName(const QString& name);
// One exact semantic version: "1.2.3", with pre-release and build parts
// ("1.2.3-beta.1+build.5"); never a range, a tag or an address.
bool isExactSemver(const QString& version);
// "name" or "name@exact-version" (the version after the last "@" past a
// scope); a bare name is pinned by the installer itself.
bool isNpmInstallSpec(const QString& spec);

// PyPI's rule for a project name (letters, digits, ".", "_", "-", starting
// and ending with a letter or digit).
bool isPypiName(const QString& name);
// One exact release in the canonical form ("1.2", "2.0.1rc1", "1.0.post2").
bool isExactPypiVersion(const QString& version);
// "name" or "name==exact-version".
bool isPypiInstallSpec(const QString& spec);

} // namespace mcp_core::registry_package
