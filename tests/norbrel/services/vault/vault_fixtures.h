#pragma once
// Shared pieces of the settings vault tests: a fixture that gives every test
// a fresh installation (temporary home, empty keyring entries, a new cipher
// key bound to the task model's hooks, fresh settings services and stores),
// and the independent python3 reader and writer of vault files.

#include "mcp_core/utils/json_fwd.h"
#include "norbrel/services/vault/settings_vault_service.h"
#include "tests/support/coro.h"
#include "tests/support/temp_home.h"

#include <gtest/gtest.h>

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <memory>

namespace vault_test {

using mcp_core::Json;

class VaultFixture : public ::testing::Test {
protected:
    static void SetUpTestSuite();
    void SetUp() override;
    void TearDown() override;

    norbrel::SettingsVaultService& vault() { return norbrel::SettingsVaultService::instance(); }

    // Everything this machine keeps is dropped and made anew: home folder,
    // preferences, database, keyring entries (so the cipher key too) and
    // every service held in memory.
    void newInstallation();

    // tests/fixtures/vault/nbv_tool.py
    static QString pythonTool();
    // Runs python3 with the tool; fails the test on a non-zero exit unless asked.
    static QByteArray runPython(const QStringList& args, const QByteArray& input = {}, int* exitCode = nullptr);
    static Json pythonDecrypt(const QString& path, const QString& password);
    static void pythonEncrypt(const QString& path, const QString& password, const QByteArray& plain,
                              bool rawBlocks = false);

    std::unique_ptr<test_support::TempHome> home;
};

// tests/fixtures/tasks/current_task.json (a task in the current form, with a
// built-in weather server holding an "apiKey") under another id and name.
Json taskFixture(const QString& id, const QString& name);

QByteArray readFile(const QString& path);
void writeFile(const QString& path, const QByteArray& bytes);

} // namespace vault_test
