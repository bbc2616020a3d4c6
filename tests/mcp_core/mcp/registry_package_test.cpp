// What a server catalogue's record may hand to npm or pip: a registry name at
// one exact version, never a path, an address, a tag or a range.
#include "mcp_core/mcp/registry_package.h"

#include <gtest/gtest.h>

namespace rp = mcp_core::registry_package;

namespace {

// Every row goes through the public check as a whole string, so one table covers both the name
// rules and the version rules.
TEST(Mcp_RegistryPackage, NpmSpecsAreANameAtOneExactVersion) {
    // The refused versions each break one rule of semantic versioning: "1.2" has no patch number,
    // "01.2.3" has a leading zero, and "1.2.3-" announces a pre-release but leaves it empty.
    const std::pair<const char*, bool> specs[] = {
        {"@scope/name@1.2.3-beta.1", true},
        {"name@1.2.3", true},
        {"name@1.2.3+build.5", true},
        {"name@0.0.0-rc.1.x-y", true},
        {"name", true}, // pinned by the installer
        {"@scope/name", true},
        {"name@file:../x", false},
        {"name@git+https://github.com/x/y.git", false},
        {"name@https://evil.example/x.tgz", false},
        {"name@latest", false},
        {"name@^1.2.3", false},
        {"name@1.2", false},
        {"name@01.2.3", false},
        {"name@1.2.3-", false},
        {"x server@1.0.0", false},
        {"--registry=http://evil@1.0.0", false},
        {"-g", false},
        {"Name@1.0.0", false},
        {".hidden@1.0.0", false},
        {"_private@1.0.0", false},
        {"@scope/../x@1.0.0", false},
        {"@scope/a/b@1.0.0", false},
        {"../x", false},
        {"/abs/path", false},
        {"", false},
    };
    for (const auto& [spec, ok] : specs) EXPECT_EQ(rp::isNpmInstallSpec(QString::fromUtf8(spec)), ok) << spec;
    // The two lengths sit on either side of npm's limit: 214 characters pass and 215 fail.
    EXPECT_TRUE(rp::isNpmName(QString(214, 'a')));
    EXPECT_FALSE(rp::isNpmName(QString(215, 'a')));
}

// Unlike the npm check, this one accepts capitals and dots in a name ("Fetch.PY"). After "==" it
// takes the Python release forms: "1.0.post2.dev3" with post and dev parts, "1!2.0" with an epoch.
// Other operators, such as ">=", are refused.
TEST(Mcp_RegistryPackage, PypiSpecsAreANameAtOneExactRelease) {
    const std::pair<const char*, bool> specs[] = {
        {"mcp-server-fetch", true},
        {"Fetch.PY", true},
        {"mcp_server==1.2", true},
        {"pkg==2.0.1rc1", true},
        {"pkg==1.0.post2.dev3", true},
        {"pkg==1!2.0", true},
        {"git+https://github.com/x/y.git", false},
        {"./local", false},
        {"/abs/pkg.whl", false},
        {"https://evil.example/x.tar.gz", false},
        {"pkg>=1.0", false},
        {"pkg==latest", false},
        {"pkg @ https://evil.example/x.whl", false},
        {"-e .", false},
        {"--index-url=http://evil", false},
        {"-pkg", false},
        {"", false},
    };
    for (const auto& [spec, ok] : specs) EXPECT_EQ(rp::isPypiInstallSpec(QString::fromUtf8(spec)), ok) << spec;
}

} // namespace
