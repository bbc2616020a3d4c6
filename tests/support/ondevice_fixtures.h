#pragma once
// What the on-device model tests share: a temporary home whose model hub is a
// FakeModelHub, both model stores pointed at it, helpers for the models
// folder, and a download run that can be watched while it goes on.

#include "mcp_core/utils/error_text.h"
#include "mcp_ui_core/services/embedded_llm/embedded_model_manager.h"
#include "norbrel/config/service_endpoints.h"
#include "norbrel/services/embedded_llm/embedded_model_manager.h"
#include "tests/support/coro.h"
#include "tests/support/fake_model_hub.h"
#include "tests/support/spin.h"
#include "tests/support/temp_home.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QThread>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace test_support {

// A download started and left to run on the event loop; the test watches it.
class DownloadRun {
public:
    struct State {
        std::vector<double> progress;
        bool done = false;
        std::optional<QString> error;
    };

    DownloadRun(norbrel::EmbeddedModelManager& store, const QString& url, const QString& filename,
                const QString& expectedSha256 = {})
        : _state(std::make_shared<State>()) {
        auto state = _state;
        _task = drive(state,
                      store.downloadModel(
                          url, filename, [state](double f) { state->progress.push_back(f); }, _token, expectedSha256));
    }

    mcp_ui_core::DownloadCancelToken& token() { return _token; }
    const State& state() const { return *_state; }

    // Spins the event loop until `ready` holds or the limit passes.
    bool waitUntilDone(int timeoutMs = 60000) {
        return spinUntil([s = _state] { return s->done; }, timeoutMs);
    }
    bool waitForProgress(size_t reports, int timeoutMs = 60000) {
        return spinUntil([s = _state, reports] { return s->progress.size() >= reports || s->done; }, timeoutMs);
    }

private:
    static QCoro::Task<void> drive(std::shared_ptr<State> state, QCoro::Task<void> download) {
        try {
            co_await std::move(download);
        } catch (const std::exception& e) {
            state->error = mcp_core::messageOf(e);
        }
        state->done = true;
    }

    std::shared_ptr<State> _state;
    mcp_ui_core::DownloadCancelToken _token;
    QCoro::Task<void> _task;
};

class OnDeviceTest : public ::testing::Test {
protected:
    OnDeviceTest() : _hubEnv(norbrel::ServiceEndpoints::kModelHubEnv, hub.root()) {
        norbrel::installLibraryModelStore();
    }

    norbrel::EmbeddedModelManager& store() { return norbrel::EmbeddedModelManager::instance(); }
    mcp_ui_core::EmbeddedModelManager& libraryStore() { return mcp_ui_core::EmbeddedModelManager::instance(); }

    QString modelsDir() const { return home.file(QStringLiteral("Documents/models")); }
    QString modelPath(const QString& name) const { return modelsDir() + QLatin1Char('/') + name; }
    static void writeFile(const QString& path, const QByteArray& bytes) {
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
        f.write(bytes);
    }
    static std::optional<QByteArray> readFile(const QString& path) {
        QFile f(path);
        if (!f.open(QIODevice::ReadOnly)) return std::nullopt;
        return f.readAll();
    }

    // The error text of a failed download, empty when it completed.
    QString downloadError(const QString& url, const QString& filename = QStringLiteral("model.gguf"),
                          const QString& expectedSha256 = {}) {
        DownloadRun run(store(), url, filename, expectedSha256);
        EXPECT_TRUE(run.waitUntilDone());
        _lastProgress = run.state().progress;
        return run.state().error.value_or(QString());
    }
    std::vector<double> _lastProgress;

    FakeModelHub hub;
    TempHome home;

private:
    ScopedEnv _hubEnv;
};

} // namespace test_support
