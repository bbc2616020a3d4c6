// The on-device preparation before a send: which file a model name means,
// the download and load dialogs over a model hub on loopback, and the sends
// that must not start a download; on the tiny model, the sends and the stops.
#include "mcp_ui/model_preparation.h"

#include "mcp_ui/mcp_playground.h"

#include "mcp_ui_core/mcp_localizations.h"
#include "mcp_ui_core/services/embedded_llm/embedded_llm_driver.h"
#include "mcp_ui_core/services/embedded_llm/embedded_model_manager.h"
#include "mcp_ui_core/widgets/chat_bubble.h"
#include "mcp_ui_core/widgets/sub_prompt_list_editor.h"
#include "mcp_ui_core/widgets/text_controller.h"

#include "mcp_core/utils/error_text.h"

#include "mcp_ui_embedded/embedded_llm_adapter.h"

#include "norbrel/config/service_endpoints.h"
#include "norbrel/services/embedded_llm/embedded_model_manager.h"

#include "tests/mcp_ui_core/playground_fixtures.h"
#include "tests/mcp_ui_core/widgets/chat_widget_fixtures.h"
#include "tests/support/fake_model_hub.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include <gtest/gtest.h>

using mcp_ui::ModelDownloadProgressDialog;
using mcp_ui::ModelLoadProgressDialog;
using test_support::spinFor;
using test_support::spinUntil;

namespace {

// Looks the text up at the moment of the call, so an expectation follows whichever interface
// language is installed and does not pin one wording.
QString l(const char* key) { return mcp_ui_core::McpPlaygroundLocalizations::text(key); }

// A host whose dialogs stay open until their content answers, as the
// window kit's do; it records each dialog's status text as it closes.
class DialogHost : public test_support::RecordingPickerHost {
public:
    // One record is shared by the waiting coroutine, the `dialogs` list and the `_open` map. A
    // test can therefore still read the answer and the statuses after the dialog has closed and
    // its widget is gone.
    struct Shown {
        QString name;
        QString title;
        QStringList statuses;
        QVariant answer;
        bool open = true;
        bool dismissible = true;
    };
    // In the order shown. Closed dialogs stay in the list, so index 0 is the first dialog this
    // host ever presented, and the size counts the dialogs opened so far, not those open now.
    std::vector<std::shared_ptr<Shown>> dialogs;
    // Runs when a dialog shows (a test may cancel it there).
    std::function<void(QWidget*)> onShown;

    // Stays suspended until answer() clears the record's `open` flag, then returns the stored
    // value. The status label is sampled every 2 ms, so a text that lives shorter than that can be
    // missed; the one standing at the close is added by answer().
    QCoro::Task<QVariant> present(QWidget*, QWidget* content, mcp_ui_core::HostDialogShape shape) override {
        auto shown = std::make_shared<Shown>();
        shown->name = content->objectName();
        shown->dismissible = shape.barrierDismissible;
        if (auto* t = content->findChild<QLabel*>("modelDialogTitle")) shown->title = t->text();
        dialogs.push_back(shown);
        // Registered before `onShown` runs: a hook that answers right there must find its record.
        // In that case `open` is already false and the loop below is not entered.
        _open[content] = shown;
        // The content may be destroyed while this coroutine sleeps. The status label is a
        // descendant of it, so this one guard is checked before the label is read.
        const QPointer<QWidget> guard(content);
        auto* status = content->findChild<QLabel*>("modelDialogStatus");
        if (onShown) onShown(content);
        while (shown->open) {
            if (guard && status) {
                const QString s = status->text();
                // A text is stored when it differs from the last one stored: samples "a", "a", "b"
                // leave two entries.
                if (shown->statuses.isEmpty() || shown->statuses.back() != s) shown->statuses << s;
            }
            co_await QCoro::sleepFor(std::chrono::milliseconds(2));
        }
        // Deletion is left to the event loop, because the answer may come from a slot of a button
        // inside the content, and deleting at once could pull the widget from under its own
        // handler.
        if (guard) guard->deleteLater();
        const QVariant answer = shown->answer;
        co_return answer;
    }
    // The first answer counts. It removes the entry from `_open`, so a second call for the same
    // content finds nothing and returns. present() notices the cleared flag at its next poll, up
    // to about 2 ms later.
    void answer(QWidget* content, QVariant value) override {
        auto it = _open.find(content);
        if (it == _open.end()) return;
        // Reads the label once more, since a text set just before the close may fall between two
        // samples. This can repeat the last sample, so tests look at front() and back() and not at
        // the number of statuses.
        if (auto* status = content->findChild<QLabel*>("modelDialogStatus")) it->second->statuses << status->text();
        it->second->answer = std::move(value);
        it->second->open = false;
        // The key is a widget address, which a later dialog may get again once this widget is
        // deleted; a stale entry would then send that dialog's answer to the old record.
        _open.erase(it);
    }

private:
    std::map<QWidget*, std::shared_ptr<Shown>> _open;
};

// A driver that loads nothing; it records the load and can report a model as loaded.
class LoadingDriver : public test_support::RecordingDriver {
public:
    struct Load {
        QString path;
        int context = 0, gpu = 0;
    };
    std::vector<Load> loads;
    std::optional<QString> loadedPath;
    // When not empty, the load ends with an exception carrying this text, after it has reported
    // progress.
    QString failWith;

    // Mimics a load in steps: record the call, report one progress value, pause, then fail or
    // succeed. `path` is taken by value, so the coroutine's own copy stays valid across the
    // suspensions.
    QCoro::Task<void> initialize(QString path, int context, int gpu, std::function<void(double)> progress) override {
        // Recorded before the first wait, so a load that fails afterwards is counted as well.
        loads.push_back({path, context, gpu});
        co_await QCoro::sleepFor(std::chrono::milliseconds(1));
        if (progress) progress(0.1234);
        // Ten times the dialog host's 2 ms sampling interval, which gives the progress text time
        // to be seen before the load ends.
        co_await QCoro::sleepFor(std::chrono::milliseconds(20));
        if (!failWith.isEmpty()) throw std::runtime_error(failWith.toStdString());
        // Reached after a successful load and not after a failed one; isLoaded() and
        // currentModelPath() both derive from this one value.
        loadedPath = path;
    }
    bool isLoaded() const override { return loadedPath.has_value(); }
    std::optional<QString> currentModelPath() const override { return loadedPath; }
};

// Puts the page over a real controller with three replaceable ends: the model hub on loopback, a
// host that records dialogs, and a driver that records loads.
class ModelPreparationTest : public test_support::PlaygroundControllerTest {
protected:
    void SetUp() override {
        PlaygroundControllerTest::SetUp();
        norbrel::installLibraryModelStore();
        mcp_ui_core::PickerHost::setCurrent(host);
    }
    // The view is built on the controller, so it goes first. The driver is a member of this
    // fixture and is registered by plain pointer, so the registration is cleared before the
    // fixture is destroyed.
    void TearDown() override {
        view.reset();
        c.reset();
        mcp_ui_core::EmbeddedLlmDriver::setCurrent(nullptr);
        norbrel::installPickerHost();
        PlaygroundControllerTest::TearDown();
    }

    static mcp_core::LlmConfig onDevice(const QString& model) {
        mcp_core::LlmConfig::Fields f;
        f.provider = mcp_core::LlmProvider::embedded;
        f.model = model;
        return mcp_core::LlmConfig(f);
    }
    // The controller keeps an on-device model only while a driver is
    // registered; `driver` false takes it away afterwards.
    void openWith(const mcp_core::LlmConfig& config, bool driver = true) {
        mcp_ui_core::EmbeddedLlmDriver::setCurrent(&this->driver);
        // The old view refers to the old controller. Assigning `c` first would destroy that
        // controller while the view still used it.
        view.reset();
        c = loaded(config);
        if (!driver) mcp_ui_core::EmbeddedLlmDriver::setCurrent(nullptr);
        view = std::make_unique<mcp_ui::McpPlayground>(*c, mcp_core::McpLocalToolList{}, nullptr, nullptr, nullptr);
        view->resize(800, 600);
        view->show();
    }
    // The preparation's answer, or none when it did not finish in time.
    std::optional<bool> prepare() {
        // Held by shared pointer because the wait below can give up while the coroutine is still
        // suspended; a late result then lands in memory that is still there.
        auto result = std::make_shared<std::optional<bool>>();
        // Everything is passed as a parameter and nothing is captured. Parameters are copied into
        // the coroutine's frame, whereas captures would live in the temporary lambda, which is
        // gone at the end of this statement.
        [](QWidget* v, mcp_ui_core::PlaygroundController& ctl,
           std::shared_ptr<std::optional<bool>> out) -> QCoro::Task<void> {
            const bool ok = co_await mcp_ui::ensureEmbeddedModelLoaded(v, ctl);
            *out = ok;
        }(view.get(), *c, result);
        // The outcome of the wait is not checked here: after a timeout the optional stays empty,
        // and an empty optional equals neither expected true nor expected false, so the caller's
        // comparison fails.
        spinUntil([&] { return result->has_value(); }, 30000);
        return *result;
    }
    QString modelsFile(const QString& name) {
        // Asks the same manager instance the tests register their models with, so the expected
        // path needs no folder name of its own.
        auto path = test_support::await(mcp_ui_core::EmbeddedModelManager::instance().getModelsDirectory());
        return path + '/' + name;
    }
    QStringList snackTexts() const {
        QStringList out;
        for (const auto& s : host->snacks) out << s.text;
        return out;
    }

    // Must stay declared before `hubEnv`, whose initialiser calls hub.root(). Members are built
    // before SetUp() runs, so the variable is set by the time the page is opened.
    test_support::FakeModelHub hub;
    test_support::ScopedEnv hubEnv{norbrel::ServiceEndpoints::kModelHubEnv, hub.root()};
    std::shared_ptr<DialogHost> host = std::make_shared<DialogHost>();
    LoadingDriver driver;
    std::unique_ptr<mcp_ui_core::PlaygroundController> c;
    std::unique_ptr<mcp_ui::McpPlayground> view;
};

using Ui_PlaygroundViewModelPreparation = ModelPreparationTest;

} // namespace

TEST(Ui_PlaygroundViewModelTexts, ProgressTextsAndAliases) {
    // 0.1234 is 12.34 percent: the download shows one decimal, "12.3", and the load below shows
    // whole percent, "12".
    EXPECT_EQ(ModelDownloadProgressDialog::progressText(0.1234),
              QString(l("pgDownloadProgress")).replace("{percent}", "12.3"));
    EXPECT_EQ(ModelLoadProgressDialog::progressText(0.1234), QString(l("pgLoadProgress")).replace("{percent}", "12"));
    // Blanks around an alias are ignored, but the match is case-sensitive: the spelling with a
    // capital M two lines down is no alias and comes back unchanged as a file name.
    EXPECT_EQ(mcp_ui::resolveModelAlias("  ministral3-3b-instruct q4 "), mcp_ui::kBuiltInModelFile);
    EXPECT_EQ(mcp_ui::resolveModelAlias("ministral-3b-instruct q4"), mcp_ui::kBuiltInModelFile);
    EXPECT_EQ(mcp_ui::resolveModelAlias("Ministral-3b-instruct q4"), "Ministral-3b-instruct q4");
}

TEST_F(Ui_PlaygroundViewModelPreparation, NothingToLoadAnswersAtOnceWithoutADialog) {
    struct Case {
        const char* name;
        mcp_core::LlmConfig config;
        bool driver;
        bool expected;
        QString snack; // empty: none
    };
    mcp_core::LlmConfig::Fields cloud;
    // A provider that runs elsewhere needs no on-device model, so the answer is true even though
    // this case has no driver registered.
    cloud.provider = mcp_core::LlmProvider::openaiCompatible;
    cloud.model = "m";
    cloud.baseUrl = "http://127.0.0.1:9/v1";
    const std::vector<Case> cases = {
        {"cloud", mcp_core::LlmConfig(cloud), false, true, {}},
        {"noName", onDevice("  "), true, false, l("pgSelectEmbeddedModel")},
        {"noDriver", onDevice("x.gguf"), false, false, {}},
        {"missingWithoutUrl", onDevice("nowhere.gguf"), true, false,
         QString(l("pgModelFileMissing")).replace("{name}", "nowhere.gguf")},
    };
    for (const auto& tc : cases) {
        SCOPED_TRACE(tc.name);
        // Snacks pile up in the shared host, so they are cleared for each case. The dialogs are
        // not: the emptiness check below therefore also covers the cases that ran before.
        host->snacks.clear();
        openWith(tc.config, tc.driver);
        EXPECT_EQ(prepare(), std::optional<bool>(tc.expected));
        EXPECT_TRUE(host->dialogs.empty());
        EXPECT_EQ(snackTexts(), tc.snack.isEmpty() ? QStringList{} : QStringList{tc.snack});
        if (!tc.snack.isEmpty()) {
            EXPECT_EQ(host->snacks.back().tone, mcp_ui_core::SnackTone::warning);
        }
        mcp_ui_core::EmbeddedLlmDriver::setCurrent(nullptr);
    }
    // Checked once after the loop, as the driver and the hub are shared by the four cases and
    // neither record is cleared in between.
    EXPECT_TRUE(driver.loads.empty());
    EXPECT_TRUE(hub.fileRequests().empty());
}

TEST_F(Ui_PlaygroundViewModelPreparation, ALoadedModelSendsWithoutADialog) {
    // The folder differs from the models folder and no such file is made here; the file name alone
    // identifies the model as loaded.
    driver.loadedPath = "/somewhere/models/tiny.gguf";
    openWith(onDevice("tiny.gguf"));
    EXPECT_EQ(prepare(), std::optional<bool>(true));
    EXPECT_TRUE(host->dialogs.empty());
    EXPECT_TRUE(driver.loads.empty());
}

TEST_F(Ui_PlaygroundViewModelPreparation, AnotherFileWhoseNameEndsAlikeDoesNotCountAsLoaded) {
    // "my-phi.gguf" ends with "phi.gguf", so a bare comparison of the path's end would accept it.
    // The whole file name after the last slash has to match.
    driver.loadedPath = "/somewhere/models/my-phi.gguf";
    openWith(onDevice("phi.gguf"));
    // phi.gguf has no file and no address: the preparation says so instead of sending to my-phi.
    EXPECT_EQ(prepare(), std::optional<bool>(false));
    EXPECT_EQ(snackTexts(), QStringList{QString(l("pgModelFileMissing")).replace("{name}", "phi.gguf")});
}

TEST_F(Ui_PlaygroundViewModelPreparation, ASendWhosePreparationThrowsShowsTheErrorAndKeepsThePrompt) {
    openWith(onDevice("tiny.gguf"));
    // Takes the place of the real preparation. The short sleep lets _handleSend() return first, so
    // the exception arises later, from the event loop, where no caller can catch it directly.
    view->setModelPreparer([](QWidget*) -> QCoro::Task<bool> {
        co_await QCoro::sleepFor(std::chrono::milliseconds(5));
        throw std::runtime_error("the models folder cannot be read");
    });
    view->inputController().setText("keep this");
    view->_handleSend(); // started as the Send button starts it, not awaited
    ASSERT_TRUE(spinUntil([&] { return !host->snacks.empty(); }, 10000));
    EXPECT_EQ(snackTexts(), QStringList{l("pgSendFailed") +
                                        mcp_core::errorText(std::runtime_error("the models folder cannot be read"))});
    EXPECT_EQ(host->snacks.back().tone, mcp_ui_core::SnackTone::error);
    EXPECT_EQ(view->inputController().text(), "keep this");
    // The prompt becomes a message after the preparation has succeeded, so a failed one leaves the
    // conversation as it was.
    EXPECT_TRUE(c->messages().empty());
}

TEST_F(Ui_PlaygroundViewModelPreparation, AnUnreadablePickedFileIsNamedAndTheOthersAreTaken) {
    QTemporaryDir dir;
    // "gone.txt" is left out on purpose. It stands between the two real files in the answer below,
    // which shows that reading goes on after a failure.
    for (const char* name : {"a.txt", "c.txt"}) {
        QFile f(dir.filePath(name));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(name);
    }
    host->filesAnswer = {
        {"a.txt", dir.filePath("a.txt")}, {"gone.txt", dir.filePath("gone.txt")}, {"c.txt", dir.filePath("c.txt")}};
    openWith(onDevice("tiny.gguf"));
    bool done = false;
    [](mcp_ui::McpPlayground* v, bool* out) -> QCoro::Task<void> {
        co_await v->_pickAttachments();
        *out = true;
    }(view.get(), &done);
    ASSERT_TRUE(spinUntil([&] { return done; }, 10000));
    // The failed file leaves no empty slot: "c.txt" moves up from the third picked position to
    // index 1.
    ASSERT_EQ(view->attachments().size(), 2u);
    EXPECT_EQ(view->attachments()[0].name(), "a.txt");
    EXPECT_EQ(view->attachments()[1].name(), "c.txt");
    EXPECT_EQ(snackTexts(), QStringList{l("pgAttachUnreadable").replace("{name}", "gone.txt")});
    EXPECT_EQ(host->snacks.back().tone, mcp_ui_core::SnackTone::error);
}

TEST_F(Ui_PlaygroundViewModelPreparation, AnAliasRegistersTheBuiltInModelDownloadsAndLoadsIt) {
    openWith(onDevice("ministral3-3b-instruct q4"));
    EXPECT_EQ(prepare(), std::optional<bool>(true));

    // Reads back what the preparation itself registered; the test adds no model by hand, so the
    // single entry comes from the alias.
    const auto custom = test_support::await(mcp_ui_core::EmbeddedModelManager::instance().loadCustomModels());
    ASSERT_EQ(custom.size(), 1u);
    const auto& f = custom[0].fields();
    EXPECT_EQ(f.filename, mcp_ui::kBuiltInModelFile);
    EXPECT_EQ(f.contextSize, 32768);
    EXPECT_EQ(f.minRamGb, 4);
    EXPECT_EQ(f.sizeBytes, 2140000000);
    EXPECT_EQ(f.description, "Auto-registered model");
    // The address starts with the fake hub's root because the fixture's environment variable
    // redirects the model hub, and the download stays on loopback.
    EXPECT_TRUE(f.url.startsWith(hub.root() + "/lmstudio-community/Ministral-3-3B-Instruct-2512-GGUF/resolve/main/"));

    ASSERT_EQ(host->dialogs.size(), 2u);
    EXPECT_EQ(host->dialogs[0]->name, "modelDownloadDialog");
    EXPECT_EQ(host->dialogs[0]->title, l("pgDownloadTitle") + "Ministral-3-3B-Instruct-2512-Q4_K_M");
    // A click beside the dialog must not close it while the download runs.
    EXPECT_FALSE(host->dialogs[0]->dismissible);
    // present() takes its first sample before it first suspends, so front() is the text the dialog
    // opened with.
    EXPECT_EQ(host->dialogs[0]->statuses.front(), l("pgStartingDownload"));
    EXPECT_EQ(host->dialogs[1]->name, "modelLoadDialog");
    EXPECT_EQ(host->dialogs[1]->statuses.front(), l("pgLoadingModel"));
    // back() is the text answer() read at the close, here the one progress value the driver
    // reports.
    EXPECT_EQ(host->dialogs[1]->statuses.back(), ModelLoadProgressDialog::progressText(0.1234));
    ASSERT_EQ(driver.loads.size(), 1u);
    EXPECT_EQ(driver.loads[0].path, modelsFile(mcp_ui::kBuiltInModelFile));
    EXPECT_EQ(driver.loads[0].context, 32768);
    // The driver loads nothing, so the file is compared with the hub's bytes here to show that the
    // download arrived whole and at the path handed over.
    QFile file(driver.loads[0].path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), hub.blob());
}

TEST_F(Ui_PlaygroundViewModelPreparation, ALocalFileUrlSkipsTheDownload) {
    QTemporaryDir dir;
    const QString path = dir.filePath("mine.gguf");
    {
        // The inner block closes the file, and so writes it out, before the preparation looks at
        // it.
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("GGUF");
    }
    mcp_ui_core::EmbeddedGgufModel::Fields f;
    f.id = f.displayName = f.filename = "mine.gguf";
    // A plain path in place of a web address. The preparation hands this very path to the driver,
    // as the last expectations check, and makes no copy in the models folder.
    f.url = path;
    test_support::await(
        mcp_ui_core::EmbeddedModelManager::instance().addCustomModel(mcp_ui_core::EmbeddedGgufModel(f)));
    openWith(onDevice("mine.gguf"));
    EXPECT_EQ(prepare(), std::optional<bool>(true));
    ASSERT_EQ(host->dialogs.size(), 1u);
    EXPECT_EQ(host->dialogs[0]->name, "modelLoadDialog");
    ASSERT_EQ(driver.loads.size(), 1u);
    EXPECT_EQ(driver.loads[0].path, path);
    EXPECT_TRUE(hub.fileRequests().empty());
}

TEST_F(Ui_PlaygroundViewModelPreparation, CancelMidDownloadKeepsPromptAndAttachments) {
    // The hub is told to stall after 16 * 1024 = 16384 bytes, so the transfer is still unfinished
    // when the cancel button is clicked 300 ms after the dialog shows.
    test_support::BlobAnswer stall;
    stall.stallAfter = 16 * 1024;
    hub.setDefaultBlobAnswer(stall);
    host->onShown = [](QWidget* content) {
        // The hook runs for every dialog the host presents, and the cancel button exists in the
        // download dialog.
        if (content->objectName() != "modelDownloadDialog") return;
        const QPointer<QWidget> guard(content);
        // Cancel once the transfer is under way.
        QTimer::singleShot(300, content, [guard] {
            if (guard) guard->findChild<QPushButton*>("modelDownloadCancel")->click();
        });
    };
    openWith(onDevice("ministral-3b-instruct q4"));
    view->inputController().setText("keep this");
    view->_handleClipboardPaste(QList<mcp_ui_core::ClipboardPayload>{[] {
        mcp_ui_core::ClipboardPayload p;
        p.type = mcp_ui_core::ClipboardContentType::document;
        p.name = "a.txt";
        p.bytes = QByteArray("a");
        p.mimeType = "text/plain";
        return p;
    }()});
    // Pasting is asynchronous. Sending earlier could start before the attachment is in the list
    // that must survive the cancel.
    ASSERT_TRUE(spinUntil([&] { return !view->isPasting(); }));
    view->_handleSend();
    ASSERT_TRUE(spinUntil([&] { return !host->dialogs.empty() && !host->dialogs[0]->open; }, 30000));
    // The waiting coroutine resumes up to 2 ms after the close and the send handler carries on
    // from there; these 50 ms give a load dialog or an error that should not come the time to
    // show.
    test_support::spinFor(50);
    EXPECT_EQ(host->dialogs[0]->answer, QVariant(false));
    EXPECT_EQ(host->dialogs.size(), 1u); // no load dialog
    EXPECT_EQ(view->inputController().text(), "keep this");
    EXPECT_EQ(view->attachments().size(), 1u);
    EXPECT_TRUE(c->messages().empty());
    EXPECT_TRUE(driver.loads.empty());
    // A cancel is the user's choice, so it must not be reported with the text of a failed
    // download.
    for (const auto& s : snackTexts()) {
        EXPECT_FALSE(s.startsWith(l("pgDownloadFailed"))) << s.toStdString();
    }
}

TEST_F(Ui_PlaygroundViewModelPreparation, AFailedLoadIsShownInRed) {
    QTemporaryDir dir;
    const QString path = dir.filePath("bad.gguf");
    {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        // The file exists, so there is nothing to download and the load is really tried; the
        // failure comes from the driver's `failWith`.
        f.write("nope");
    }
    mcp_ui_core::EmbeddedGgufModel::Fields f;
    f.id = f.displayName = f.filename = "bad.gguf";
    f.url = path;
    test_support::await(
        mcp_ui_core::EmbeddedModelManager::instance().addCustomModel(mcp_ui_core::EmbeddedGgufModel(f)));
    driver.failWith = "not a model";
    openWith(onDevice("bad.gguf"));
    EXPECT_EQ(prepare(), std::optional<bool>(false));
    ASSERT_FALSE(host->snacks.empty());
    EXPECT_EQ(host->snacks.back().text, l("pgLoadFailed") + mcp_core::errorText(std::runtime_error("not a model")));
    EXPECT_EQ(host->snacks.back().tone, mcp_ui_core::SnackTone::error);
}

// The real on-device driver with the tiny model the test build makes.
class OnDevice_PlaygroundSend : public ModelPreparationTest {
protected:
    void SetUp() override {
        ModelPreparationTest::SetUp();
        // Runs after the base SetUp(), and the tests then avoid openWith(), which would register
        // the recording driver over this one.
        mcp_ui_embedded::McpUiEmbedded::registerDriver();
    }
    void TearDown() override {
        // The base TearDown() clears the current driver, after which it could no longer be reached
        // through current(); it is therefore disposed of first.
        if (auto* d = mcp_ui_core::EmbeddedLlmDriver::current()) test_support::await(d->dispose());
        ModelPreparationTest::TearDown();
    }

    // The page on the tiny model, answering with up to `maxTokens` tokens in
    // a context of `contextSize`; a small model's answers stream.
    void openOnTinyModel(std::int64_t maxTokens, std::int64_t contextSize = 2048, bool smallModel = false) {
        const QString tiny = QStringLiteral(NORBREL_TINY_GGUF);
        // A failed ASSERT leaves this helper and not the test that called it, which is why callers
        // wrap the call in ASSERT_NO_FATAL_FAILURE.
        ASSERT_TRUE(QFile::exists(tiny));
        mcp_ui_core::EmbeddedGgufModel::Fields f;
        f.id = f.displayName = f.filename = "tiny-llama.gguf";
        f.url = tiny; // a local file: nothing to download
        f.contextSize = contextSize;
        test_support::await(
            mcp_ui_core::EmbeddedModelManager::instance().addCustomModel(mcp_ui_core::EmbeddedGgufModel(f)));

        // The registered driver, not the recording one of the other cases.
        mcp_core::LlmConfig::Fields cf;
        cf.provider = mcp_core::LlmProvider::embedded;
        cf.model = "tiny-llama.gguf";
        cf.maxTokens = maxTokens;
        cf.isSlm = smallModel;
        view.reset();
        c = loaded(mcp_core::LlmConfig(cf));
        view = std::make_unique<mcp_ui::McpPlayground>(*c, mcp_core::McpLocalToolList{}, nullptr, nullptr, nullptr);
        view->resize(800, 600);
        view->show();
    }
};

TEST_F(OnDevice_PlaygroundSend, TheModelIsLoadedOnceAndTheMessageReachesIt) {
    ASSERT_NO_FATAL_FAILURE(openOnTinyModel(8));

    view->inputController().setText("hello");
    view->_handleSend();
    // Both conditions are needed: while the model is still loading nothing is being generated yet,
    // so isGenerating() alone would end the wait at once.
    ASSERT_TRUE(spinUntil([&] { return c->messages().size() >= 2 && !c->isGenerating(); }, 120000));
    ASSERT_EQ(host->dialogs.size(), 1u);
    EXPECT_EQ(host->dialogs[0]->name, "modelLoadDialog");
    EXPECT_EQ(host->dialogs[0]->answer, QVariant(true));
    EXPECT_EQ(c->messages().front().content(), "hello");
    EXPECT_EQ(c->messages()[1].role(), mcp_core::ChatRole::assistant);
    EXPECT_FALSE(c->error()) << c->error().value_or(QString()).toStdString();
    EXPECT_TRUE(mcp_ui_core::EmbeddedLlmDriver::current()->isLoaded());

    // Loaded: the next send shows no dialog.
    view->inputController().setText("again");
    view->_handleSend();
    // Two turns of a prompt and an answer each make four messages; the dialog count below is still
    // the one of the first load.
    ASSERT_TRUE(spinUntil([&] { return c->messages().size() >= 4 && !c->isGenerating(); }, 120000));
    EXPECT_EQ(host->dialogs.size(), 1u);
}

// Every stop the page offers ends an on-device answer within a second of
// the press, whether its words stream or the answer comes whole: the input
// bar's red button by mouse and by keyboard, Esc in the prompt, and the
// progress line's link. The model may write far more than the test waits.
TEST_F(OnDevice_PlaygroundSend, EveryStopEndsAnAnswerWithinASecond) {
    struct Stop {
        const char* how;
        std::function<void(mcp_ui::McpPlayground&)> press;
    };
    const std::vector<Stop> stops = {
        {"the bar's button, clicked",
         [](mcp_ui::McpPlayground& v) {
             QToolButton* b = v.sendButton();
             QTest::mouseClick(b, Qt::LeftButton, {}, b->rect().center());
         }},
        {"the bar's button, Space",
         [](mcp_ui::McpPlayground& v) {
             // Keyboard focus takes effect in an active window, so the window is activated before
             // the button is focused.
             QApplication::setActiveWindow(&v);
             v.sendButton()->setFocus();
             QTest::keyClick(v.sendButton(), Qt::Key_Space);
         }},
        {"Esc in the prompt",
         [](mcp_ui::McpPlayground& v) {
             QApplication::setActiveWindow(&v);
             v.editor()->stepField()->setFocus();
             QTest::keyClick(v.editor()->stepField(), Qt::Key_Escape);
         }},
        {"the progress line's link",
         [](mcp_ui::McpPlayground& v) {
             auto* link = v.findChild<QPushButton*>(QStringLiteral("playgroundStatusStop"));
             // A failed ASSERT in a lambda returns from the lambda; the ASSERT_NO_FATAL_FAILURE
             // around press() carries it to the test.
             ASSERT_TRUE(link && link->isVisible());
             QTest::mouseClick(link, Qt::LeftButton, {}, link->rect().center());
         }},
    };
    for (const bool streamed : {true, false}) {
        SCOPED_TRACE(streamed ? "streamed" : "whole");
        // A small-model profile streams; an on-device profile as saved by
        // default gets its answer whole.
        ASSERT_NO_FATAL_FAILURE(openOnTinyModel(30000, 32768, streamed));
        for (const Stop& stop : stops) {
            SCOPED_TRACE(stop.how);
            // The conversation is kept between the stops, so this is the index of the coming
            // prompt. Starting from an empty one it runs 0, 1, 2, 3 when streamed, as the
            // unfinished reply is dropped, and 0, 2, 4, 6 when the answer comes whole and a note
            // takes its place.
            const std::size_t before = c->messages().size();
            view->inputController().setText("hello");
            view->_handleSend();
            ASSERT_TRUE(spinUntil(
                [&] {
                    // The first round also loads the model, so the driver is asked as well.
                    if (!c->isGenerating() || !mcp_ui_core::EmbeddedLlmDriver::current()->isLoaded()) return false;
                    // The page shows the stop, and the streamed answer's first words.
                    if (view->sendButton()->toolTip() != l("pgStopGeneration")) return false;
                    const auto all = view->bubbles();
                    // The prompt's bubble stands at index `before` and the reply after it, hence
                    // more than before + 1 bubbles. Over 40 characters mean that words are really
                    // arriving when the stop is pressed.
                    return !streamed || (all.size() > before + 1 && all.back()->message().content().size() > 40);
                },
                120000));

            QElapsedTimer clock;
            clock.start();
            ASSERT_NO_FATAL_FAILURE(stop.press(*view));
            // A late stop is reported here without ending the test; the longer wait that follows
            // brings the page back to rest, so the next way to stop starts from an idle page.
            EXPECT_TRUE(spinUntil([&] { return !c->isGenerating(); }, 1000))
                << "still answering " << clock.elapsed() << " ms after the stop";
            ASSERT_TRUE(spinUntil([&] { return !c->isGenerating(); }, 60000));
            spinFor(20);
            EXPECT_EQ(view->sendButton()->toolTip(), l("pgSendTooltip"));
            EXPECT_FALSE(view->findChild<QPushButton*>(QStringLiteral("playgroundStatusStop"))->isVisible());
            // A stop is no failure. The prompt stays; an unfinished stream
            // goes, an answer not streamed is replaced by the stop's note.
            EXPECT_FALSE(c->error()) << c->error().value_or(QString()).toStdString();
            ASSERT_EQ(c->messages().size(), before + (streamed ? 1 : 2));
            EXPECT_EQ(c->messages()[before].content(), "hello");
            if (!streamed) {
                EXPECT_EQ(c->messages().back().content(), "⏹️ Generation stopped by user.");
            }
        }
    }
}
