#pragma once
// What the model picker's tests share: the screens' fixture (temporary home,
// manual clock, English, one window) with a loopback model hub behind both
// model stores, the window kit as the views' host, helpers for the models
// folder and the picker's choices, and the snack bar's messages.

#include "norbrel/config/service_endpoints.h"
#include "norbrel/services/embedded_llm/embedded_model_manager.h"
#include "norbrel/widgets/adaptive_dialog_frame.h"
#include "norbrel/widgets/confirm_dialog.h"
#include "norbrel/widgets/embedded_llm/kit_picker_host.h"
#include "norbrel/widgets/snack_bar.h"
#include "mcp_ui_core/services/embedded_llm/model_download.h"
#include "mcp_ui_core/widgets/embedded_llm/model_picker_view.h"
#include "mcp_ui_core/widgets/embedded_llm/model_tile.h"
#include "tests/norbrel/widgets/ui_fixtures.h"
#include "tests/support/coro.h"
#include "tests/support/fake_model_hub.h"
#include "tests/support/screenshot.h"
#include "tests/support/temp_home.h"

#include <QAbstractButton>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include <memory>
#include <vector>

namespace ondevice_ui {

class PickerTest : public ui_test::UiFixture {
protected:
    void SetUp() override {
        UiFixture::SetUp();
        _hubEnv = std::make_unique<test_support::ScopedEnv>(norbrel::ServiceEndpoints::kModelHubEnv, hub.root());
        norbrel::installLibraryModelStore();
        norbrel::installPickerHost();
    }
    void TearDown() override {
        norbrel::KitPickerHost::setFileChooser({});
        UiFixture::TearDown();
        _hubEnv.reset();
    }

    norbrel::EmbeddedModelManager& store() { return norbrel::EmbeddedModelManager::instance(); }
    QString modelsDir() const { return home->file(QStringLiteral("Documents/models")); }
    QString modelPath(const QString& name) const { return modelsDir() + QLatin1Char('/') + name; }
    static void writeFile(const QString& path, const QByteArray& bytes) {
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
        f.write(bytes);
    }
    QStringList modelsFolder() const { return QDir(modelsDir()).entryList(QDir::Files, QDir::Name); }

    static mcp_ui_core::EmbeddedGgufModel entry(const QString& id, const QString& filename, const QString& url = {},
                                                qint64 size = 0) {
        mcp_ui_core::EmbeddedGgufModelFields f;
        f.id = id;
        f.displayName = QStringLiteral("Model ") + id;
        f.filename = filename;
        f.url = url;
        f.sizeBytes = size;
        return mcp_ui_core::EmbeddedGgufModel(std::move(f));
    }

    // The picker put into the test's window.
    template <class Picker>
    Picker* place(Picker* picker) {
        QWidget& w = window(QSize(900, 1100));
        if (!w.layout()) new QVBoxLayout(&w);
        w.layout()->addWidget(picker);
        _picker = picker;
        EXPECT_TRUE(waitUntil([picker] { return !picker->isLoading(); }));
        picker->flushRebuild();
        return picker;
    }
    // Refreshes and draws the result.
    void refresh(mcp_ui_core::ModelPickerView* picker) {
        test_support::await(picker->_refresh());
        picker->flushRebuild();
    }
    std::function<void(const QString&)> recordChoices() {
        return [this](const QString& f) { choices.push_back(f); };
    }

    mcp_ui_core::ModelTile* tile(const QString& filename) {
        _picker->flushRebuild();
        return _picker->tileFor(filename);
    }
    // The named control of a tile, or nullptr.
    template <class W = QAbstractButton>
    W* control(const QString& filename, const QString& name) {
        auto* t = tile(filename);
        return t ? t->findChild<W*>(name) : nullptr;
    }
    // Clicks the named control of a tile; false when the tile does not offer it.
    bool press(const QString& filename, const QString& name) {
        auto* b = control(filename, name);
        if (!b) return false;
        b->click();
        return true;
    }
    bool waitForTile(const QString& filename, const std::function<bool(mcp_ui_core::ModelTile*)>& ready) {
        return waitUntil([&] {
            auto* t = tile(filename);
            return t && ready(t);
        });
    }
    // Answers the confirmation on top with its confirming button.
    bool confirmTop() {
        if (!waitUntil([this] { return qobject_cast<norbrel::ConfirmDialog*>(topDialog()) != nullptr; })) return false;
        qobject_cast<norbrel::ConfirmDialog*>(topDialog())->confirmButton()->click();
        return true;
    }
    // A picture of the window for a person to look at, also kept as /work/shots/e03-<name>.png when that folder is there.
    QString shoot(const QString& name, QSize size = QSize(900, 700)) {
        const QString shot = test_support::Screenshot::save(&window(), name, size);
        const QString kept = QStringLiteral("/work/shots/e03-") + name + QStringLiteral(".png");
        if (!shot.isEmpty() && QDir(QStringLiteral("/work/shots")).exists()) {
            QFile::remove(kept);
            QFile::copy(shot, kept);
        }
        return shot;
    }
    norbrel::SnackBar& snacks() { return norbrel::SnackBar::of(&window()); }
    bool waitForSnack() {
        return waitUntil([this] { return snacks().isShowing(); });
    }

    test_support::FakeModelHub hub;
    std::vector<QString> choices;
    mcp_ui_core::ModelPickerView* _picker = nullptr;

private:
    std::unique_ptr<test_support::ScopedEnv> _hubEnv;
};

} // namespace ondevice_ui
