// The permission file in a temporary home, and the risk level of a tool name.
#include "mcp_ui_core/services/tool_permission_settings.h"

#include "tests/support/temp_home.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

using mcp_core::ToolRiskLevel;
using mcp_ui_core::ToolPermissionSettings;
using Flags = ToolPermissionSettings::Flags;

namespace {

// The ASSERTs in this void helper end the helper alone, not the test that called it. WriteOnly
// truncates, so a second call replaces the old text, and the file closes on return, so a load()
// right after reads it complete.
void writeFile(const QString& path, const QByteArray& bytes) {
    ASSERT_TRUE(QDir().mkpath(QFileInfo(path).absolutePath()));
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

// The marker tells a file that cannot be opened from one that exists but is empty.
QByteArray readFile(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

} // namespace

TEST(Playground_ToolPermissions, TheFileIsReadTolerantly) {
    test_support::TempHome home;
    // A set USERPROFILE wins over the temporary home, so it has to be unset before the storage
    // path is asked for.
    test_support::ScopedEnv noProfile("USERPROFILE", std::nullopt);
    const QString path = home.file(".norbrel/permissions.yaml");
    ASSERT_EQ(ToolPermissionSettings::defaultStoragePath(), path);
    EXPECT_EQ(ToolPermissionSettings::load()->flags(), Flags{}) << "no file: the defaults";
    EXPECT_EQ(Flags{}, (Flags{true, false, false, false})) << "network calls can carry data out";

    struct Case {
        const char* text;
        Flags expected;
    };
    // The flags stand in the order read, write, execute, network, and a key the text lacks keeps
    // its default. A key with no value turns its flag off, even read, which defaults to true. Of a
    // repeated key the last line counts, and "x: True" after the first colon still reads as true.
    const std::vector<Case> cases = {
        {"auto_approve_write: TRUE\n", {true, true, false, false}},
        {"auto_approve_read:\n", {false, false, false, false}},
        {"auto_approve_read : false\nauto_approve_execute:true", {true, false, true, false}},
        {"auto_approve_write: true\nauto_approve_write: false\n", {true, false, false, false}},
        {"# comment\n  auto_approve_network:  no \nother: true\n\n", {true, false, false, false}},
        {"auto_approve_execute: x: True\r\n", {true, false, true, false}},
        {"auto_approve_network: true\n", {true, false, false, true}},
    };
    for (const auto& c : cases) {
        writeFile(path, c.text);
        EXPECT_EQ(ToolPermissionSettings::load()->flags(), c.expected) << c.text;
    }

    // The profile folder comes first when it is set.
    const QString profile = home.file("profile");
    writeFile(profile + "/.norbrel/permissions.yaml", "auto_approve_write: true\n");
    // The home's file still holds the last case, where write is off, so a true here can come from
    // the profile's file alone. Scopes end in reverse order, so this one is undone before
    // noProfile.
    test_support::ScopedEnv withProfile("USERPROFILE", profile);
    EXPECT_TRUE(ToolPermissionSettings::load()->autoApproveWrite());
}

TEST(Playground_ToolPermissions, SavingWritesTheFiveLinesAndAFailedSaveIsSilent) {
    test_support::TempHome home;
    test_support::ScopedEnv noProfile("USERPROFILE", std::nullopt);
    // Read, write and network all differ from the defaults, so the comparison after load() cannot
    // pass on a file that was ignored.
    ToolPermissionSettings settings(Flags{false, true, false, true});
    settings.save();
    EXPECT_EQ(readFile(home.file(".norbrel/permissions.yaml")),
              "# Norbrel Human-in-the-Loop Tool Permissions\nauto_approve_read: false\nauto_approve_write: true\n"
              "auto_approve_execute: false\nauto_approve_network: true\n");
    EXPECT_EQ(ToolPermissionSettings::load()->flags(), settings.flags());

    int told = 0;
    settings.addListener([&] { ++told; });
    // The file changes behind the object's back; the new value arrives with reload(), which calls
    // the listener once.
    writeFile(home.file(".norbrel/permissions.yaml"), "auto_approve_execute: true\n");
    settings.reload();
    EXPECT_TRUE(settings.autoApproveExecute());
    EXPECT_EQ(told, 1);

    // A home whose ".norbrel" is a file: nothing is written, nothing is thrown.
    const QString other = home.file("other");
    writeFile(other + "/.norbrel", "not a folder");
    test_support::ScopedEnv elsewhere("USERPROFILE", other);
    settings.save();
    EXPECT_EQ(readFile(other + "/.norbrel"), "not a folder");
    // The failed save leaves the flags in memory as the reload set them.
    EXPECT_TRUE(settings.autoApproveExecute());
}

TEST(Playground_ToolPermissions, RiskLevelOfAToolName) {
    const std::optional<ToolRiskLevel> localRead = ToolRiskLevel::read;
    const std::optional<ToolRiskLevel> serverTool = std::nullopt;
    struct Case {
        const char* name;
        std::optional<ToolRiskLevel> declared;
        ToolRiskLevel expected;
    };
    // Execute words are looked for before write words, and those before network words. A name can
    // raise a declared read, as run_tests does, but a harmless name does not lower a declared
    // level: read_config stays at execute. Words count inside a longer name (list_cmd_history) and
    // in either case (Execute).
    const std::vector<Case> cases = {
        {"run_tests", localRead, ToolRiskLevel::execute},
        {"ssh_exec", serverTool, ToolRiskLevel::execute},
        {"bash", localRead, ToolRiskLevel::execute},
        {"list_cmd_history", serverTool, ToolRiskLevel::execute},
        {"Execute", serverTool, ToolRiskLevel::execute},
        {"fs_write_file", localRead, ToolRiskLevel::write},
        {"remove_item", serverTool, ToolRiskLevel::write},
        {"apply_patch", localRead, ToolRiskLevel::write},
        {"delete_web_search_index", serverTool, ToolRiskLevel::write}, // write words come before network words
        {"web_search", localRead, ToolRiskLevel::network},
        {"http_get", serverTool, ToolRiskLevel::network},
        {"download_file", localRead, ToolRiskLevel::network},
        {"fs_read_file", localRead, ToolRiskLevel::read},
        {"read_config", ToolRiskLevel::execute, ToolRiskLevel::execute},
        {"fetch", ToolRiskLevel::network, ToolRiskLevel::network},
        // A tool server's tool whose name says nothing asks unless writes are allowed.
        {"echo", serverTool, ToolRiskLevel::write},
        {"get_weather", serverTool, ToolRiskLevel::write},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ToolPermissionSettings::inferRiskLevel(c.name, c.declared), c.expected) << c.name;
}
