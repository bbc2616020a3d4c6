// The LLM settings dialog and its profile form against the real settings
// service in a test keyring: profiles created, cloned and deleted, the key
// kept only in the keyring, the upload to a task server, the connection test
// against loopback providers, the tool strategy and the keyboard.
#include "mcp_ui_core/widgets/secret_field.h"
#include "norbrel/l10n/l.h"
#include "norbrel/platform/secure_storage.h"
#include "norbrel/services/settings/llm_settings_service.h"
#include "norbrel/services/settings/model_pricing.h"
#include "norbrel/services/embedded_llm/embedded_model_manager.h"
#include "norbrel/widgets/confirm_dialog.h"
#include "norbrel/widgets/embedded_llm/embedded_model_picker_widget.h"
#include "norbrel/widgets/embedded_llm/kit_picker_host.h"
#include "mcp_ui_core/widgets/embedded_llm/model_tile.h"
#include "norbrel/screens/llm_settings/llm_settings_dialog.h"
#include "norbrel/widgets/llm_settings_form_widget.h"
#include "norbrel/widgets/model_search_picker.h"
#include "norbrel/widgets/snack_bar.h"
#include "norbrel/widgets/unsaved_changes_dialog.h"
#include "norbrel_api/services/server_api_client.h"
#include "tests/norbrel/widgets/ui_fixtures.h"
#include "tests/support/coro.h"
#include "tests/support/fake_llm_provider.h"
#include "tests/support/fake_task_server.h"
#include "tests/support/keyring_session.h"
#include "tests/support/log_capture.h"
#include "tests/support/screenshot.h"
#include "tests/support/ui_stall_meter.h"

#include <nlohmann/json.hpp>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTabBar>
#include <QTest>
#include <QToolButton>

namespace {

using namespace norbrel;
using test_support::await;
using Json = nlohmann::ordered_json;

// Searched for literally in files, log lines and keyring values, so it must not occur anywhere by
// chance. Its last four characters are what the placeholder check looks for.
const QString kCanary = QStringLiteral("sk-test-CANARY-7731");

// Fills in only what the tests vary; the other fields keep the defaults of Fields. Without `key`
// the profile has an empty API key.
NamedLlmProfile profile(const QString& id, const QString& name, LlmProvider provider, const QString& model,
                        const QString& key = {}) {
    NamedLlmProfile::Fields f;
    f.id = id;
    f.name = name;
    f.provider = provider;
    f.model = model;
    f.apiKey = key;
    return NamedLlmProfile(std::move(f));
}

// The tests here share one process-wide service and one keyring, so both are brought to a known
// state around every test. The dialog gets the same service object that the test then asks about
// the outcome.
class Ui_LlmSettingsDialog : public ui_test::UiFixture {
protected:
    void SetUp() override {
        UiFixture::SetUp();
        setLanguage(QStringLiteral("en"));
        ASSERT_TRUE(test_support::KeyringSession::ensure());
        const auto keyring = SecureStorage::instance();
        // Entries left by an earlier test would be read by load() below, so the keyring is emptied
        // before the service is made anew.
        for (const QString& key : await(keyring->readAll()).keys()) await(keyring->remove(key));
        LlmSettingsService::resetInstance();
        // Shared ownership is needed because the dialog and the form are handed the service as a
        // shared pointer.
        service = LlmSettingsService::instance().shared_from_this();
        await(service->load());
    }
    void TearDown() override {
        // The endpoint override is static and would otherwise send the next test's forms to a fake
        // provider that is gone.
        LlmSettingsFormWidget::setEndpoints(std::nullopt);
        // Dialogs hold the service, so they are closed and their events run before it is released
        // and reset.
        for (AdaptiveDialogFrame* d : dialogs()) d->done();
        QCoreApplication::processEvents();
        service.reset();
        LlmSettingsService::resetInstance();
        UiFixture::TearDown();
    }

    // The service with these profiles, the first (or `active`) selected.
    void seed(const std::vector<NamedLlmProfile>& profiles, const QString& active = {}) {
        // Replaces the stored list and does not add to it; the upload test counts on that when it
        // seeds three profiles and later one. Without `active` the list must not be empty, as
        // front() is taken from it.
        await(service->saveAllProfiles(profiles));
        await(service->selectProfile(active.isEmpty() ? profiles.front().id() : active));
    }

    // Returns only after the dialog has read its settings, so callers can use its cards and fields
    // at once. The wait is an EXPECT because an ASSERT cannot be used in a function that returns a
    // value. Without a client there is no task server to upload to.
    LlmSettingsDialog* open(std::optional<norbrel_api::ServerApiClient> client = std::nullopt,
                            QSize size = QSize(1280, 900)) {
        window(size);
        auto* dialog = new LlmSettingsDialog(service, std::move(client));
        AdaptiveDialogFrame::present(_window.get(), dialog);
        EXPECT_TRUE(waitUntil([&] { return !dialog->isLoading(); }));
        QCoreApplication::processEvents();
        return dialog;
    }

    // Runs `action` and waits for the dialog's operation to end.
    static bool finishes(LlmSettingsDialog* dialog, const std::function<void()>& action) {
        bool ended = false;
        // Connected before the action runs, so an operation that ends within the click itself is
        // not missed.
        auto c = QObject::connect(dialog, &LlmSettingsDialog::operationEnded, [&] { ended = true; });
        action();
        const bool ok = waitUntil([&] { return ended; }, 60000);
        // The lambda refers to the local `ended`; if it stayed connected, a later operation would
        // write to a variable that no longer exists.
        QObject::disconnect(c);
        return ok;
    }

    // The text of the message now on show. Tests dismiss the old one before an action whose
    // message they want to read.
    QString snackText() { return SnackBar::of(_window.get()).currentText(); }

    std::shared_ptr<LlmSettingsService> service;
};

// ---- profiles and the key ----------------------------------------------------------------

QStringList filesHolding(const QString& root, const QByteArray& secret) {
    // Reads every file below `root` whole and compares raw bytes, so the caller passes the secret
    // as UTF-8. Hidden and system entries are included, because settings in a home folder often
    // live in dot folders. Files that cannot be opened are passed over.
    QStringList found;
    QDirIterator it(root, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        QFile f(path);
        if (f.open(QIODevice::ReadOnly) && f.readAll().contains(secret)) found << path;
    }
    return found;
}

TEST_F(Ui_LlmSettingsDialog, ProfilesAreAddedClonedAndDeletedAndTheKeyLivesOnlyInTheKeyring) {
    // Created ahead of seed(), so that it also records what is logged while profiles are stored
    // and the dialog opens.
    test_support::LogCapture logs;
    seed({profile("a", "Alpha", LlmProvider::openai, "gpt-5", "sk-alpha-0001")});
    LlmSettingsDialog* dialog = open();
    ASSERT_FALSE(dialog->isEditing()) << "a configured model opens on the list";
    // The window is 1280 by 900: 95 % is 1216 by 855, which leaves 64 and 45 px. Half of that on
    // each side is 32 and 22.5, the latter cut to 22.
    EXPECT_EQ(dialog->geometry(), QRect(32, 22, 1216, 855)) << "95 % of the window, 2.5 % margin on every side";

    // The only profile is not deleted, and no question is asked.
    click(dialog->cardButton("a", "deleteButton"));
    QCoreApplication::processEvents();
    // The settings dialog still being on top shows that no confirmation was opened over it.
    EXPECT_EQ(topDialog(), dialog);
    EXPECT_EQ(snackText(), L::of().lsdOnlyProfile());
    SnackBar::of(_window.get()).dismiss();
    // The service keeps the same rule by itself and throws, so a caller that goes round the dialog
    // cannot remove the last profile either.
    EXPECT_THROW(await(service->deleteProfile("a")), LastProfileError);

    click(dialog->addButton());
    ASSERT_TRUE(dialog->isEditing());
    LlmSettingsFormWidget* form = dialog->form();
    // The suggested name counts on from the existing profiles: one is stored, so the new one is
    // number 2.
    EXPECT_EQ(form->nameField()->text(), "LLM 2");
    EXPECT_EQ(form->providerField()->currentData().toString(), "gemini");
    EXPECT_EQ(form->modelField()->text(), "gemini-3.8-flash");
    QTest::keyClicks(form->apiKeyField()->editor(), kCanary);
    ASSERT_TRUE(finishes(dialog, [&] { click(dialog->saveProfileButton()); }));
    ASSERT_EQ(dialog->profiles().size(), 2u);
    // The id is made when the profile is saved, so the test reads it from the list, where the new
    // profile comes last.
    const QString id = dialog->profiles()[1].id();
    EXPECT_EQ(snackText(), L::of().lsdSavedProfile().arg("\"LLM 2\""));
    SnackBar::of(_window.get()).dismiss();

    // The key reads back from the keyring, and from nowhere else.
    bool inKeyring = false;
    const auto keyring = await(SecureStorage::instance()->readAll());
    // Looks for the key inside each value and not for an equal value, so it does not matter how
    // the service packs a profile into its entry.
    for (const QString& value : keyring.values()) inKeyring = inKeyring || value.contains(kCanary);
    EXPECT_TRUE(inKeyring);
    EXPECT_TRUE(filesHolding(home->path(), kCanary.toUtf8()).isEmpty())
        << filesHolding(home->path(), kCanary.toUtf8()).join(", ").toStdString();
    for (const QString& line : logs.lines()) EXPECT_FALSE(line.contains(kCanary)) << line.toStdString();

    // Reopened, the form names the stored key by its end only.
    click(dialog->cardButton(id, "editButton"));
    ASSERT_TRUE(dialog->isEditing());
    // The stored key is never put into the editor; only the placeholder hints at it. An untouched
    // field thus stays empty while the profile keeps its key, as the clone further down shows.
    EXPECT_TRUE(dialog->form()->apiKeyField()->editor()->text().isEmpty());
    EXPECT_EQ(dialog->form()->apiKeyField()->editor()->placeholderText(),
              mcp_ui_core::SecretField::savedPlaceholder(kCanary));
    EXPECT_TRUE(dialog->form()->apiKeyField()->editor()->placeholderText().endsWith("7731"));
    click(dialog->cancelEditButton());
    ASSERT_FALSE(dialog->isEditing()) << "nothing changed: no question";

    ASSERT_TRUE(finishes(dialog, [&] { click(dialog->cardButton(id, "cloneButton")); }));
    ASSERT_EQ(dialog->profiles().size(), 3u);
    // The clone goes to the end of the list with " (Copy)" added to the name, and takes the key
    // along, since both profiles must work on their own.
    EXPECT_EQ(dialog->profiles()[2].name(), "LLM 2 (Copy)");
    EXPECT_EQ(dialog->profiles()[2].apiKey(), kCanary);
    EXPECT_EQ(snackText(), L::of().lsdCloned().arg("\"LLM 2\"", "\"LLM 2 (Copy)\""));
    const QString cloneId = dialog->profiles()[2].id();
    test_support::Screenshot::save(_window.get(), QStringLiteral("list"), _window->size());

    // Delete asks; "Delete" removes it from the service too.
    click(dialog->cardButton(cloneId, "deleteButton"));
    ASSERT_TRUE(waitUntil([&] { return qobject_cast<ConfirmDialog*>(topDialog()) != nullptr; }));
    // The operation begins with the confirm button and not with the card's delete button, so only
    // this click is wrapped in finishes().
    ASSERT_TRUE(finishes(dialog, [&] { click(qobject_cast<ConfirmDialog*>(topDialog())->confirmButton()); }));
    EXPECT_EQ(dialog->profiles().size(), 2u);
    EXPECT_FALSE(service->getProfile(cloneId).has_value());

    // Set Active makes it LLM 1.
    ASSERT_TRUE(finishes(dialog, [&] { click(dialog->cardButton(id, "setActiveButton")); }));
    EXPECT_EQ(service->selectedProfileId(), id);
    // The service's own apiKey() now answers with the key of the newly selected profile.
    EXPECT_EQ(service->apiKey(), kCanary);
    // cardButton() gives null for a button the card does not have: the active profile offers no
    // Set Active.
    EXPECT_EQ(dialog->cardButton(id, "setActiveButton"), nullptr);

    // The numbers fall back to their defaults; an on-device profile keeps no key.
    click(dialog->cardButton(id, "editButton"));
    form = dialog->form();
    // Text that is no number and empty text take different fields through the same fallback: the
    // output size returns to 2560000 and the temperature to 0.2, while an empty top-k is stored as
    // not set instead of as a number.
    form->args().maxToolOutputSizeController->setText("lots");
    form->args().temperatureController->setText("");
    form->args().topKController->setText("");
    const int embedded = form->providerField()->findData("embedded");
    form->providerField()->setCurrentIndex(embedded);
    // Qt emits activated only when a user picks an entry, not for setCurrentIndex, so the signal
    // is sent by hand to make the form react.
    Q_EMIT form->providerField()->activated(embedded);
    // Typed after the switch, because choosing the on-device provider already clears the key
    // field. The key is therefore still there when Save is clicked, and it is saving that has to
    // drop it.
    dialog->form()->args().apiKeyController->setText("typed-but-unused");
    ASSERT_TRUE(finishes(dialog, [&] { click(dialog->saveProfileButton()); }));
    const auto stored = service->getProfile(id);
    ASSERT_TRUE(stored.has_value());
    EXPECT_EQ(stored->maxToolOutputSize(), 2560000);
    EXPECT_EQ(stored->temperature(), 0.2);
    EXPECT_FALSE(stored->topK().has_value());
    EXPECT_EQ(stored->provider(), LlmProvider::embedded);
    EXPECT_TRUE(stored->apiKey().isEmpty());
}

// ---- server mode -------------------------------------------------------------------------

TEST_F(Ui_LlmSettingsDialog, TheUploadCarriesEveryProfileWithTheActiveOneAsLlm1) {
    test_support::FakeTaskServer server;
    seed({profile("a", "A", LlmProvider::openai, "gpt-5", "sk-a-1111"),
          profile("b", "B", LlmProvider::claude, "claude-sonnet-4.5", "sk-b-2222"),
          profile("c", "C", LlmProvider::ollama, "llama3.2:3b")},
         "a");
    LlmSettingsDialog* dialog = open(norbrel_api::ServerApiClient(server.baseUrl(), QStringLiteral("k1")));
    // Changing the active profile triggers the upload, and the operation ends only after it, so
    // the server can be asked straight away.
    ASSERT_TRUE(finishes(dialog, [&] { click(dialog->cardButton("c", "setActiveButton")); }));
    const Json sent = server.settings("llm");
    std::vector<std::string> keys;
    for (const auto& [k, v] : sent.items()) keys.push_back(k);
    // Json is the ordered variant here, so this checks the order of the keys as well as their
    // names. Keys ending in 2 describe the second model. Seven have no such twin, among them the
    // profile list, the selected id and the tool delivery strategy, because they hold for the
    // whole set.
    const std::vector<std::string> expected = {"profiles",
                                               "selected_profile_id",
                                               "provider",
                                               "model",
                                               "api_key",
                                               "base_url",
                                               "temperature",
                                               "max_tokens",
                                               "is_slm",
                                               "is_multi_modal",
                                               "thinking",
                                               "use_native_tool_call",
                                               "use_safe_tool_call",
                                               "enable_tool_parameter_auto_recovery",
                                               "inject_tool_calling_rules",
                                               "enable_2nd_stage_tool_filtering",
                                               "tool_filtering_llm_source",
                                               "tool_delivery_strategy",
                                               "max_tool_output_size",
                                               "token_warning_threshold",
                                               "top_k",
                                               "top_p",
                                               "repeat_penalty",
                                               "seed",
                                               "provider2",
                                               "model2",
                                               "api_key2",
                                               "base_url2",
                                               "temperature2",
                                               "max_tokens2",
                                               "is_slm2",
                                               "is_multi_modal2",
                                               "thinking2",
                                               "use_native_tool_call2",
                                               "use_safe_tool_call2",
                                               "max_tool_output_size2",
                                               "token_warning_threshold2",
                                               "top_k2",
                                               "top_p2",
                                               "repeat_penalty2",
                                               "seed2"};
    EXPECT_EQ(keys, expected);
    // The list still holds all three profiles; the flat keys below repeat two of them.
    EXPECT_EQ(sent["profiles"].size(), 3u);
    EXPECT_EQ(sent["selected_profile_id"], "c");
    EXPECT_EQ(sent["provider"], "ollama");
    EXPECT_EQ(sent["model"], "llama3.2:3b");
    // The second place goes to B, not to A, although A comes first in the list and was the active
    // profile until this click.
    EXPECT_EQ(sent["provider2"], "claude");
    EXPECT_EQ(sent["api_key2"], "sk-b-2222");
    // A value that is not set is sent as null and not left out, so the set of keys stays the same
    // for every profile.
    EXPECT_TRUE(sent["top_k"].is_null());
    EXPECT_EQ(sent["temperature"], 0.2);

    // A single profile is both.
    seed({profile("a", "A", LlmProvider::openai, "gpt-5", "sk-a-1111")});
    // Opened without a client, over the first dialog, so nothing is sent; syncPayload() shows what
    // would be. With one profile left, both places are filled from it, including its key.
    auto* single = new LlmSettingsDialog(service, std::nullopt);
    AdaptiveDialogFrame::present(_window.get(), single);
    ASSERT_TRUE(waitUntil([&] { return !single->isLoading(); }));
    const Json one = single->syncPayload();
    EXPECT_EQ(one["model"], "gpt-5");
    EXPECT_EQ(one["model2"], "gpt-5");
    EXPECT_EQ(one["api_key2"], "sk-a-1111");
}

TEST_F(Ui_LlmSettingsDialog, AFailedUploadKeepsTheLocalChangeAndSaysSoWithoutTheKey) {
    test_support::FakeTaskServer server;
    seed({profile("a", "A", LlmProvider::openai, "gpt-5", "sk-a-1111"),
          profile("b", "B", LlmProvider::openai, "gpt-5-mini", "sk-b-2222")});
    LlmSettingsDialog* dialog = open(norbrel_api::ServerApiClient(server.baseUrl(), QStringLiteral("k1")));
    // The answer repeats the key of profile B, as a careless server might, so that the message
    // shown to the user has to have it taken out.
    server.http().enqueue("PUT", "/api/v1/settings/llm",
                          test_support::FakeResponse::text("down for sk-b-2222 maintenance", 503));
    ASSERT_TRUE(finishes(dialog, [&] { click(dialog->cardButton("b", "setActiveButton")); }));
    // Waits for the kind and not just for any text, because a message about the local change may
    // be on show first.
    ASSERT_TRUE(waitUntil([&] { return SnackBar::of(_window.get()).currentKind() == SnackKind::warning; }));
    const QString text = snackText();
    // Filling the placeholder with nothing leaves the fixed start of the message, which can be
    // compared without knowing the detail that follows.
    EXPECT_TRUE(text.startsWith(L::of().lsdSyncFailed().arg(QString()))) << text.toStdString();
    EXPECT_FALSE(text.contains("sk-b-2222")) << text.toStdString();
    // The failed upload is not rolled back locally: the selection and both profiles stay as the
    // click left them.
    EXPECT_EQ(service->selectedProfileId(), "b");
    EXPECT_EQ(service->profiles().size(), 2u);
}

TEST_F(Ui_LlmSettingsDialog, KeysGoOnlyToAnHttpsOrLoopbackServer) {
    const std::vector<std::pair<QString, bool>> cases = {
        {"https://tasks.example.com", true},  {"http://127.0.0.1:8080", true},
        {"http://localhost:9", true},         {"http://[::1]:80", true},
        {"http://tasks.invalid:8080", false}, {"ftp://127.0.0.1", false},
        {"http://10.0.0.5:8080", false},      {"", false}};
    for (const auto& [url, ok] : cases) EXPECT_EQ(LlmSettingsDialog::keysMayGoTo(url), ok) << url.toStdString();

    seed({profile("a", "A", LlmProvider::openai, "gpt-5", "sk-a-1111"),
          profile("b", "B", LlmProvider::openai, "gpt-5-mini", "sk-b-2222")});
    // Names under .invalid are reserved and never resolve, so even an attempted upload would reach
    // no one.
    LlmSettingsDialog* dialog = open(norbrel_api::ServerApiClient(QStringLiteral("http://tasks.invalid:8080")));
    ASSERT_TRUE(finishes(dialog, [&] { click(dialog->cardButton("b", "setActiveButton")); }));
    // A refusal has a text of its own and counts as an error, unlike the failed upload above,
    // which is a warning.
    ASSERT_TRUE(waitUntil([&] { return snackText() == L::of().lsdSyncRefused(); }));
    EXPECT_EQ(SnackBar::of(_window.get()).currentKind(), SnackKind::error);
    EXPECT_EQ(service->selectedProfileId(), "b") << "stored here all the same";
}

// ---- connection test ---------------------------------------------------------------------

struct TestCase {
    const char* name;
    QString provider;
    QByteArray path; // where the fake answers
    test_support::FakeResponse answer;
    QString model;
    QString base; // "@" stands for the fake's address
    // The whole message as shown, compared for equality.
    QString expected;
    // Last and with a default, so the table rows can leave it out.
    QString key = QStringLiteral("sk-test-key-9");
};

// Builds a model list in the shape a provider uses: the defaults give {"data":[{"id":"m1"}]},
// while "models" and "name" give the Ollama form {"models":[{"name":"llama3"}]}.
test_support::FakeResponse modelList(const QStringList& ids, const char* list = "data", const char* name = "id") {
    // Starts as an array on purpose: a plain Json value is null, and an empty id list would then
    // be sent as null instead of [].
    Json entries = Json::array();
    // The double braces make an object with one key; with single braces the library would build
    // the array [name, id].
    for (const QString& id : ids) entries.push_back({{name, id.toStdString()}});
    return test_support::FakeResponse::json({{list, entries}});
}

class Ui_LlmSettingsForm : public Ui_LlmSettingsDialog {
protected:
    // A form on its own, with the host's controllers.
    LlmSettingsFormWidget* makeForm(const QString& providerKey) {
        // Every call makes fresh controllers and points the members at them, so a test that builds
        // several forms starts each with empty fields. The former ones stay alive under `owner`
        // until the fixture goes.
        for (auto** c : {&model, &keyC, &base, &temperature, &maxTokens}) *c = new TextController(QString(), &owner);
        LlmSettingsFormArgs a;
        a.providerKey = providerKey;
        a.modelController = model;
        a.apiKeyController = keyC;
        a.baseUrlController = base;
        a.temperatureController = temperature;
        a.maxTokensController = maxTokens;
        a.settingsService = service;
        // Keeps the key the form last reported, so a test can see that the host was told.
        a.onProviderChanged = [this](const QString& k) { lastProvider = k; };
        a.showLlm2Option = true;
        QWidget& w = window(QSize(900, 800));
        auto* form = new LlmSettingsFormWidget(a, &w);
        form->setGeometry(0, 0, 900, 800);
        form->show();
        return form;
    }
    // Parent of the controllers and thereby the one that deletes them; the form only borrows them.
    QObject owner;
    TextController* model = nullptr;
    TextController* keyC = nullptr;
    TextController* base = nullptr;
    TextController* temperature = nullptr;
    TextController* maxTokens = nullptr;
    QString lastProvider;
};

TEST_F(Ui_LlmSettingsForm, TheConnectionTestAsksTheProvidersOwnListAndSaysWhatItFound) {
    const L& l = L::of();
    const QStringList six = {"m1", "m2", "m3", "m4", "m5", "m6"};
    // The rows pin the edge cases. Of six models the message names five and an ellipsis, of five
    // it names all without one. An empty list passes although the wanted model is not in it. For
    // Ollama a base ending in /api/ still leads to /api/tags. Claude is judged by the status
    // alone, so a body that is not JSON passes, while a compatible server that answers with HTML
    // fails.
    std::vector<TestCase> cases = {
        {"openai_model_missing", "openai", "/v1/models", modelList(six), "gpt-x", "",
         l.lsfConnectionFailed().arg(l.lsfModelNotFound().arg("gpt-x", "m1, m2, m3, m4, m5…"))},
        {"openai_five_no_ellipsis", "openai", "/v1/models", modelList(six.mid(0, 5)), "gpt-x", "",
         l.lsfConnectionFailed().arg(l.lsfModelNotFound().arg("gpt-x", "m1, m2, m3, m4, m5"))},
        {"openai_empty_list", "openai", "/v1/models", modelList({}), "gpt-x", "",
         l.lsfConnectionOk().arg(l.providerOpenAi())},
        {"ollama_api_slash", "ollama", "/api/tags", modelList({"llama3"}, "models", "name"), "llama3", "@/api/",
         l.lsfConnectionOk().arg(l.providerOllama())},
        {"ollama_missing", "ollama", "/api/tags", modelList({"llama3"}, "models", "name"), "qwen", "@",
         l.lsfConnectionFailed().arg(l.lsfOllamaModelNotFound().arg("qwen", "llama3"))},
        {"mistral_401", "mistral", "/v1/models", test_support::FakeResponse::json({{"message", "Unauthorized"}}, 401),
         "", "@/v1", l.lsfConnectionFailed().arg("HTTP 401: Unauthorized")},
        {"mistral_at_loopback", "mistral", "/v1/models", modelList({"mistral-large-latest"}), "mistral-large-latest",
         "@/v1", l.lsfConnectionOk().arg(l.providerMistral())},
        {"gemini_header", "gemini", "/v1beta/models", test_support::FakeResponse::json({{"models", Json::array()}}), "",
         "", l.lsfConnectionOk().arg(l.providerGemini())},
        {"claude_status_only", "claude", "/v1/models", test_support::FakeResponse::text("not json"), "", "",
         l.lsfConnectionOk().arg(l.providerClaude())},
        {"compatible_not_a_list", "openai_compatible", "/v1/models", test_support::FakeResponse::text("<html>"), "",
         "@/v1", l.lsfConnectionFailed().arg(l.lsfNotAModelList())},
        {"openai_500", "openai", "/v1/models", test_support::FakeResponse::text("boom", 500), "", "",
         l.lsfConnectionFailed().arg("HTTP 500")},
    };
    for (TestCase& c : cases) {
        SCOPED_TRACE(c.name);
        // A new fake for each row, so the request count further down starts from zero.
        test_support::FakeLlmProvider fake(c.path);
        LlmFormEndpoints ends;
        // These three are reached at addresses taken from the endpoint table, so the table is
        // pointed at the fake before the form is made. Rows for the others give the fake's address
        // in the base URL field instead.
        ends.geminiBase = ends.anthropicBase = ends.openAiBase = fake.baseUrl();
        LlmSettingsFormWidget::setEndpoints(ends);
        fake.enqueue(c.path, c.answer);
        LlmSettingsFormWidget* form = makeForm(c.provider);
        model->setText(c.model);
        keyC->setText(c.key);
        // Works on a copy because replace() changes the string it is called on, here the table's
        // own.
        base->setText(QString(c.base).replace("@", fake.baseUrl()));
        SnackBar::of(_window.get()).dismiss();
        bool ended = false;
        QObject::connect(form, &LlmSettingsFormWidget::testEnded, [&] { ended = true; });
        click(form->testButton());
        ASSERT_TRUE(waitUntil([&] { return ended; }));
        // The end of the test and its message are waited for separately, since the message may
        // appear a moment after the signal.
        ASSERT_TRUE(waitUntil([&] { return !snackText().isEmpty(); }));
        EXPECT_EQ(snackText(), c.expected);
        // One request and no more: no retry and no second probe of another address.
        ASSERT_EQ(fake.requestCount(), 1);
        const test_support::RecordedRequest r = fake.lastRequest();
        EXPECT_EQ(r.path, c.path);
        if (c.provider == "gemini") {
            EXPECT_EQ(r.header("x-goog-api-key"), c.key.toUtf8());
            // The key travels in the header; an empty query shows that it is not in the address as
            // well, where it would end up in server logs.
            EXPECT_TRUE(r.query.isEmpty()) << r.query.toStdString();
        } else if (c.provider == "claude") {
            EXPECT_EQ(r.header("x-api-key"), c.key.toUtf8());
            EXPECT_EQ(r.header("anthropic-version"), "2023-06-01");
        } else {
            EXPECT_EQ(r.header("Authorization"), "Bearer " + c.key.toUtf8());
        }
        // Holds for failures too, where the text comes partly from the provider's answer.
        EXPECT_FALSE(snackText().contains(c.key));
        delete form;
        // Dismissing a message can bring up the next one in the queue, so this goes on until none
        // is shown or waiting. A leftover would be taken for the next row's result.
        while (SnackBar::of(_window.get()).queuedCount() > 0 || SnackBar::of(_window.get()).isShowing())
            SnackBar::of(_window.get()).dismiss();
    }
}

TEST_F(Ui_LlmSettingsForm, TheLlm2EntryHasNoRequestToMakeAndReportsAnUnknownError) {
    LlmSettingsFormWidget* form = makeForm("llm2");
    // isVisibleTo() asks whether the button itself is hidden, whatever the state of the window
    // around the form.
    EXPECT_FALSE(form->testButton()->isVisibleTo(form));
    bool ended = false;
    QObject::connect(form, &LlmSettingsFormWidget::testEnded, [&] { ended = true; });
    // Called directly, since the hidden button cannot be clicked. The test must still end and
    // report, or whoever waits for testEnded would wait for ever.
    form->_testConnection();
    ASSERT_TRUE(waitUntil([&] { return ended; }));
    EXPECT_EQ(snackText(), L::of().lsfConnectionFailed().arg(L::of().lsfUnknownError()));
}

TEST_F(Ui_LlmSettingsForm, CancelEndsAHangingTestWithoutFreezingTheWindow) {
    test_support::FakeLlmProvider fake("/v1/models");
    test_support::FakeResponse slow = modelList({"a"});
    // Far longer than the two seconds allowed below, so a cancel that merely waited for the answer
    // would be noticed.
    slow.delayMs = 5000;
    fake.enqueue("/v1/models", slow);
    LlmSettingsFormWidget* form = makeForm("openai_compatible");
    base->setText(fake.baseUrl() + "/v1");
    SnackBar::of(_window.get()).dismiss();
    test_support::UiStallMeter meter;
    // Runs from before the click until after the cancel, so it covers starting, waiting and
    // aborting.
    meter.start();
    bool ended = false;
    QObject::connect(form, &LlmSettingsFormWidget::testEnded, [&] { ended = true; });
    click(form->testButton());
    EXPECT_TRUE(form->isTesting());
    EXPECT_EQ(form->testButton()->text(), L::of().lsfTesting());
    EXPECT_FALSE(form->testButton()->isEnabled());
    // The cancel has to meet a request that is already under way, so the test first waits until
    // the fake has received it. The clock starts only after that.
    ASSERT_TRUE(fake.waitForRequests(1));
    QElapsedTimer clock;
    clock.start();
    ASSERT_TRUE(waitUntil([&] { return form->testCancelButton()->isVisible(); }));
    click(form->testCancelButton());
    ASSERT_TRUE(waitUntil([&] { return ended; }));
    meter.stop();
    EXPECT_LT(clock.elapsed(), 2000) << "the cancel ended the request itself";
    // The longest time the event loop went without a turn. A blocking network call would show up
    // here in seconds.
    EXPECT_LT(meter.longestStall(), std::chrono::milliseconds(100));
    EXPECT_TRUE(form->testButton()->isEnabled());
    EXPECT_EQ(form->testButton()->text(), L::of().lsfTestConnection());
    EXPECT_TRUE(snackText().isEmpty()) << "a cancelled test reports nothing";
}

TEST_F(Ui_LlmSettingsForm, SwitchingTheProviderFillsTheFieldsItShows) {
    // The model name expected after the switch to Mistral is the one in this saved profile.
    await(service->saveProfile(profile("llm1", "LLM 1", LlmProvider::mistral, "mistral-small-latest", "mk-1")));
    LlmSettingsFormWidget* form = makeForm("openai");
    // Picks a provider as a user would: the index is set and activated is emitted by hand, because
    // Qt does not send it for changes made in code. A key that is not in the list fails here
    // instead of selecting nothing.
    const auto choose = [&](const QString& k) {
        const int index = form->providerField()->findData(k);
        ASSERT_GE(index, 0) << k.toStdString();
        form->providerField()->setCurrentIndex(index);
        Q_EMIT form->providerField()->activated(index);
    };
    // An address typed for a local server must not survive the switch, or the next provider's key
    // would be sent there.
    base->setText("http://localhost:1234/v1");
    choose("mistral");
    EXPECT_EQ(lastProvider, "mistral");
    EXPECT_EQ(base->text(), LlmSettingsFormWidget::endpoints().mistralBase) << "replaced where the user sees it";
    EXPECT_EQ(model->text(), "mistral-small-latest");
    // The entry with an empty key stands for no provider: the model is cleared and the numbers
    // return to 0.2 and 0.
    choose("");
    EXPECT_TRUE(model->text().isEmpty());
    EXPECT_EQ(temperature->text(), "0.2");
    EXPECT_EQ(maxTokens->text(), "0");
    // A model on this machine needs no key, so the field is emptied, and the token limit becomes
    // 4096 instead of 0.
    choose("embedded");
    EXPECT_TRUE(keyC->text().isEmpty());
    EXPECT_EQ(maxTokens->text(), "4096");
    // OpenAI needs no address from the user, so whatever the field held is removed and the
    // provider's own model name is filled in.
    base->setText("http://x");
    choose("openai");
    EXPECT_TRUE(base->text().isEmpty());
    EXPECT_EQ(model->text(), "gpt-5");
}

// The form's on-device picker marks the file it was given from disk as the
// chosen one, as well as writing it into the model field.
TEST_F(Ui_LlmSettingsForm, AModelAddedFromDiskIsTheMarkedChoice) {
    const QString file = home->file(QStringLiteral("Downloads/pick-me.gguf"));
    // QFile creates the file but not the folders above it.
    QDir().mkpath(QFileInfo(file).absolutePath());
    {
        // The inner block closes the file, and so writes it out, before the picker looks at it.
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("GGUF");
    }
    // Answers at once in place of a system file dialog. The hook is static and the lambda refers
    // to the local `file`, so it has to be taken out again before the test returns.
    KitPickerHost::setFileChooser([&](const QString&, const QStringList&) { return std::optional<QString>(file); });
    LlmSettingsFormWidget* form = makeForm("embedded");
    auto* picker = form->findChild<EmbeddedModelPickerWidget*>("modelPicker");
    ASSERT_TRUE(picker);
    // Without a task server the models stay here, not in the server host's folder.
    EXPECT_EQ(form->findChild<QLabel*>("providerNote")->text(), L::of().lsfEmbeddedNoteLocal());
    // The button is looked up again until it exists, since the picker builds its content after it
    // has been created.
    ASSERT_TRUE(waitUntil([&] { return picker->findChild<QPushButton*>("addDisk") != nullptr; }));
    picker->findChild<QPushButton*>("addDisk")->click();
    // Searches the tiles afresh on every call, because adding a file may rebuild them and an old
    // pointer would then be stale. Gives null while there is no tile for the file.
    const auto markOf = [&]() -> QToolButton* {
        for (auto* tile : picker->findChildren<mcp_ui_core::ModelTile*>())
            if (tile->filename() == QStringLiteral("pick-me.gguf")) return tile->findChild<QToolButton*>("radio");
        return nullptr;
    };
    ASSERT_TRUE(waitUntil([&] { return markOf() && markOf()->isChecked(); })) << "the added file is not marked";
    // The field holds the bare file name, not the path on disk.
    EXPECT_EQ(model->text(), QStringLiteral("pick-me.gguf"));
    KitPickerHost::setFileChooser(nullptr);
}

TEST_F(Ui_LlmSettingsForm, TheModelPickerIsABottomSheetBelowSixHundredPixelsAndADialogFromThere) {
    struct Case {
        int width;
        bool sheet;
    };
    // 599 and 600 sit on either side of the limit, so an off-by-one in the comparison would show;
    // 560 is a plainly narrow window.
    for (const Case c : {Case{560, true}, Case{599, true}, Case{600, false}}) {
        SCOPED_TRACE(c.width);
        LlmSettingsFormWidget* form = makeForm("openai");
        QWidget& w = window(QSize(c.width, 800));
        form->setGeometry(0, 0, c.width, 800);
        click(form->findChild<QToolButton*>("modelDropButton"));
        AdaptiveDialogFrame* picker = nullptr;
        ASSERT_TRUE(waitUntil([&] {
            // Found by name and asked for on every turn, as the picker appears some time after the
            // click. It counts only once it is visible, when its geometry is meaningful.
            picker = w.findChild<AdaptiveDialogFrame*>("modelSearchPickerDialog");
            return picker && picker->isVisible();
        }));
        const QRect at = picker->geometry();
        if (c.sheet) {
            // QRect::bottom() is the last row inside the rectangle, so an edge flush with an 800
            // px window is at 799.
            EXPECT_EQ(at.bottom(), w.height() - 1) << "on the window's bottom edge";
            EXPECT_EQ(at.width(), w.width());
            // At most three quarters of the height: 600 px of 800.
            EXPECT_LE(at.height(), w.height() * 3 / 4);
            if (c.width == 560) test_support::Screenshot::save(&w, QStringLiteral("model_picker_sheet"), w.size());
        } else {
            EXPECT_LT(at.width(), w.width());
            EXPECT_LT(at.bottom(), w.height() - 1) << "floats, clear of the bottom edge";
        }
        picker->done();
        // Waits until the picker has left the object tree; otherwise the next round's search would
        // find this closed one by the same name.
        ASSERT_TRUE(waitUntil([&] { return !w.findChild<AdaptiveDialogFrame*>("modelSearchPickerDialog"); }));
        delete form;
    }
}

// A fetch shows its spinner on the reload button's place; each fetched name
// then gets its price from one load of the price catalogue, which the picker
// reads.
TEST_F(Ui_LlmSettingsForm, AFetchSpinsAndEachNameGetsItsPriceFromOneCatalogueLoad) {
    test_support::LoopbackHttpServer prices;
    // Prices are given per token and as strings. The picker shows them per million: 0.000003 ×
    // 1,000,000 is $3.00 and 0.000015 gives $15.00. A context of 131072 is divided by 1000 and
    // shown as 131k.
    Json entries = Json::array();
    for (const char* id : {"openai/gpt-5", "openai/gpt-4o", "openai/o3"})
        entries.push_back({{"id", id},
                           {"name", id},
                           {"pricing", {{"prompt", "0.000003"}, {"completion", "0.000015"}}},
                           {"context_length", 131072}});
    prices.route("GET", "/api/v1/models", [entries](const test_support::RecordedRequest&) {
        return test_support::FakeResponse::json({{"data", entries}});
    });
    // A catalogue cached by an earlier test would answer without any request and spoil the count
    // below.
    resetModelPricingCache();
    // Both sources point at the same server, so a request to either one is counted.
    setModelPricingSources(ModelPricingSources{prices.baseUrl(), prices.baseUrl()});

    test_support::FakeLlmProvider fake("/v1/models");
    LlmFormEndpoints ends;
    ends.openAiBase = fake.baseUrl();
    LlmSettingsFormWidget::setEndpoints(ends);
    test_support::FakeResponse slow = modelList({"gpt-5", "gpt-4o", "o3"});
    // Keeps the fetch running long enough for the spinner and the disabled button to be seen.
    slow.delayMs = 400;
    fake.enqueue("/v1/models", slow);
    LlmSettingsFormWidget* form = makeForm("openai");
    keyC->setText("sk-test");
    auto* reload = form->findChild<QToolButton*>("modelReloadButton");
    click(reload);
    // From here until the answer the fetch is surely in progress, so the state can be checked
    // without a race.
    ASSERT_TRUE(fake.waitForRequests(1));
    EXPECT_TRUE(form->modelReloadSpinner()->isVisible());
    EXPECT_FALSE(reload->isEnabled());
    ASSERT_TRUE(waitUntil([&] { return !form->isFetchingModels(); }));
    EXPECT_FALSE(form->modelReloadSpinner()->isVisible());
    EXPECT_TRUE(reload->isEnabled());

    // The prices arrive after the names, so this waits on its own. The catalogue lists "openai/o3"
    // while the provider's list says "o3"; the two are matched through the provider.
    ASSERT_TRUE(
        waitUntil([&] { return !_ModelSearchPickerContent::priceSubtitle("o3", LlmProvider::openai).isEmpty(); }));
    EXPECT_EQ(_ModelSearchPickerContent::priceSubtitle("gpt-4o", LlmProvider::openai),
              QString::fromUtf8("131k ctx • in $3.00 / out $15.00"));
    EXPECT_EQ(prices.requestCount(), 1) << "the names after the first read the cached catalogue";
    delete form;
    // Sources and cache are shared by the whole process, so later tests must not be left with this
    // server's address or prices.
    setModelPricingSources(std::nullopt);
    resetModelPricingCache();
}

// ---- strategy ----------------------------------------------------------------------------

TEST_F(Ui_LlmSettingsDialog, SmallModelsAreKnownByTheirSizeOrAWordAtANamePart) {
    // A number right before a "b" counts as a size, in either case, so 3b, 14b and 7B are small
    // while "bob" is not. A word such as mini counts only where a part of the name begins:
    // "gpt-4o-mini" is small, but the "mini" inside "gemini" does not count.
    const std::vector<std::pair<const char*, bool>> cases = {{"llama3.2:3b", true},
                                                             {"codellama-7b-instruct", true},
                                                             {"qwen2.5-14b", true},
                                                             {"gpt-4o-mini", true},
                                                             {"phi3", true},
                                                             {"org/tiny-llama", true},
                                                             {"gpt-4o", false},
                                                             {"claude-sonnet-4.5", false},
                                                             {"gemini-2.5-flash", false},
                                                             {"gemini-3.8-flash", false},
                                                             {"Mistral-7B", true},
                                                             {"bob", false}};
    for (const auto& [name, small] : cases) EXPECT_EQ(LlmSettingsDialog::isSmallModel(name), small) << name;

    // Calls recommend() with the first given profile as the active one, or an empty id when there
    // is none. `ready` and `path` describe the model on this machine and matter to the on-device
    // case below.
    const auto rec = [](std::vector<NamedLlmProfile> shown, bool ready = false,
                        std::optional<QString> path = std::nullopt) {
        return LlmSettingsDialog::recommend(shown, shown.empty() ? QString() : shown.front().id(), std::nullopt, ready,
                                            path, QString());
    };
    // With no profile there is no model to name, so a general wording takes its place and the
    // strategy is progressive.
    const StrategyRecommendation none = rec({});
    EXPECT_EQ(none.modelName, L::of().lsdActiveModel());
    EXPECT_EQ(none.strategy, "progressive");
    // The profile's model is empty, so the name comes from the last part of the path; its 1.5b
    // makes it small, and small models get the prefilter.
    const StrategyRecommendation onDevice =
        rec({profile("e", "E", LlmProvider::embedded, "")}, true, QStringLiteral("/models/q/qwen-1.5b-q4.gguf"));
    EXPECT_EQ(onDevice.modelName, "qwen-1.5b-q4.gguf");
    EXPECT_TRUE(onDevice.small);
    EXPECT_EQ(onDevice.strategy, "prefilter");
    EXPECT_EQ(rec({profile("c", "C", LlmProvider::claude, "claude-sonnet-4.5")}).strategy, "progressive");
}

TEST_F(Ui_LlmSettingsDialog, TheStrategyDropDownSetsTheFilterFlagAndKeepsAStaleFilterSource) {
    seed({profile("a", "A", LlmProvider::openai, "gpt-5", "sk-a-1111"),
          profile("b", "B", LlmProvider::openai, "gpt-5-mini", "sk-b-2222")});
    // No profile has this id. The drop-down has to show something, so it shows the first profile,
    // but the option itself must keep its value until the user picks another.
    await(service->setToolFilteringLlmSource("gone"));
    await(service->setEnable2ndStageToolFiltering(false));
    LlmSettingsDialog* dialog = open();
    // The options are in a section that this click unfolds.
    click(dialog->globalHeader());
    ASSERT_TRUE(dialog->strategyField()->isVisibleTo(dialog));
    EXPECT_EQ(dialog->filterModelField()->currentData().toString(), "a") << "a stale source shows the first";
    EXPECT_EQ(dialog->options().toolFilteringLlmSource, "gone");
    struct Step {
        const char* value;
        bool filtering;
        bool filterShown;
    };
    // The order of the steps matters because "auto" leaves the flag as it was: after "direct" it
    // stays off, after "prefilter" it stays on. The other strategies set it themselves. The filter
    // model is shown only for "auto" and "prefilter", which can make use of it.
    for (const Step& s : {Step{"direct", false, false}, Step{"auto", false, true}, Step{"prefilter", true, true},
                          Step{"auto", true, true}, Step{"progressive", false, false}}) {
        SCOPED_TRACE(s.value);
        const int index = dialog->strategyField()->findData(s.value);
        dialog->strategyField()->setCurrentIndex(index);
        Q_EMIT dialog->strategyField()->activated(index);
        EXPECT_EQ(dialog->options().toolDeliveryStrategy, s.value);
        // A flag that was never set counts as on.
        EXPECT_EQ(dialog->options().enable2ndStageToolFiltering.value_or(true), s.filtering);
        EXPECT_EQ(dialog->filterModelField()->isVisibleTo(dialog), s.filterShown);
    }
    EXPECT_TRUE(dialog->recommendationLabel()->text().contains(L::of().lsdProgressiveName()));
    EXPECT_EQ(dialog->strategyDescription()->text(), L::of().lsdDescProgressive());
    bool closed = false;
    // The dialog finishes with true after a save, so `closed` stays false if it is closed in some
    // other way.
    QObject::connect(dialog, &AdaptiveDialogFrame::finished, [&](const QVariant& v) { closed = v.toBool(); });
    click(dialog->saveButton());
    ASSERT_TRUE(waitUntil([&] { return closed; }, 60000));
    EXPECT_EQ(service->toolDeliveryStrategy(), "progressive");
    // Saving writes the stale source back unchanged, because nobody touched that field.
    EXPECT_EQ(service->toolFilteringLlmSource(), "gone");
    // Compared with an optional holding false, since an unset flag would mean on.
    EXPECT_EQ(service->enable2ndStageToolFiltering(), std::optional<bool>(false));
}

// The strategy and the filter model stand side by side on a wide section and
// one below the other on a narrow one.
TEST_F(Ui_LlmSettingsDialog, TheTwoDropDownsStackOnANarrowSection) {
    seed({profile("a", "A", LlmProvider::openai, "gpt-5", "sk-a-1111")});
    // Chosen because the filter model is hidden for other strategies, and there would be nothing
    // to compare.
    await(service->setToolDeliveryStrategy("auto"));
    for (const int width : {1280, 560}) {
        SCOPED_TRACE(width);
        LlmSettingsDialog* dialog = open(std::nullopt, QSize(width, 900));
        click(dialog->globalHeader());
        QCoreApplication::processEvents();
        const QWidget* strategy = dialog->strategyField();
        const QWidget* filter = dialog->filterModelField();
        ASSERT_TRUE(filter->isVisibleTo(dialog));
        // Both positions are taken relative to the dialog, as the two fields need not share a
        // parent.
        const QPoint s = strategy->mapTo(dialog, QPoint(0, 0));
        const QPoint f = filter->mapTo(dialog, QPoint(0, 0));
        if (width >= 700) {
            EXPECT_EQ(s.y(), f.y()) << "side by side";
            // The strategy takes three parts of the width and the filter two, within a tolerance
            // of 1.3 to 1.7 for spacing and rounding.
            EXPECT_NEAR(double(strategy->width()) / filter->width(), 1.5, 0.2);
        } else {
            // The strategy's last row is y + height − 1; the filter has to start after it.
            EXPECT_GT(f.y(), s.y() + strategy->height() - 1) << "the filter below the strategy";
            EXPECT_EQ(s.x(), f.x());
        }
        // Closed before the next width, so that the following dialog does not open on top of this
        // one.
        dialog->done();
        QCoreApplication::processEvents();
    }
}

// ---- keyboard ----------------------------------------------------------------------------

// The second tab makes its picker when first shown, once; the model picked
// there names the recommendation of the section above it.
TEST_F(Ui_LlmSettingsDialog, TheEmbeddedTabsPickedModelNamesTheRecommendation) {
    // The store and the picker's host are installed before the dialog, because the picker made
    // later in it relies on them.
    installLibraryModelStore();
    installPickerHost();
    const QString file = QStringLiteral("qwen2.5-0.5b-instruct-q8_0.gguf");
    const QString models = home->file(QStringLiteral("Documents/models"));
    // The folder lies in the test's own home. One byte of content is enough here, since the
    // recommendation goes by the file name.
    ASSERT_TRUE(QDir().mkpath(models));
    {
        QFile f(models + QLatin1Char('/') + file);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("x");
    }
    // The profile names no model, so a file name in the recommendation can only have come from the
    // picker.
    seed({profile("e", "E", LlmProvider::embedded, "")});
    LlmSettingsDialog* dialog = open();
    click(dialog->globalHeader());
    EXPECT_EQ(dialog->embeddedPicker(), nullptr) << "made only when the tab is first shown";

    dialog->tabs()->setCurrentIndex(1);
    EmbeddedModelPickerWidget* picker = dialog->embeddedPicker();
    ASSERT_NE(picker, nullptr);
    ASSERT_TRUE(waitUntil([&] { return picker->isVisibleTo(dialog); }));
    auto* info = dialog->findChild<QLabel*>(QStringLiteral("embeddedInfo"));
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->text(), L::of().lsdEmbeddedInfo());
    EXPECT_TRUE(info->isVisibleTo(dialog));

    // The picker lists the folder in the background; tileFor() gives null until the file has its
    // tile.
    ASSERT_TRUE(waitUntil([&] { return !picker->isLoading() && picker->tileFor(file); }))
        << picker->isLoading() << " " << picker->tiles().size() << " " << models.toStdString();
    // Sends the tile's own signal, which leaves the path from the picker to the recommendation to
    // be tested without aiming a click.
    Q_EMIT picker->tileFor(file)->selectRequested();
    ASSERT_TRUE(waitUntil([&] { return dialog->recommendationLabel()->text().contains(file); }))
        << dialog->recommendationLabel()->text().toStdString();
    EXPECT_TRUE(dialog->recommendationLabel()->text().contains(L::of().lsdPrefilterName())) << "a 0.5b model is small";

    // Leaving the tab and returning must not build a second picker, which would lose the choice
    // and load the list again.
    dialog->tabs()->setCurrentIndex(0);
    dialog->tabs()->setCurrentIndex(1);
    EXPECT_EQ(dialog->embeddedPicker(), picker) << "the tab keeps its picker";
    test_support::Screenshot::save(_window.get(), QStringLiteral("embedded_tab"), _window->size());
}

TEST_F(Ui_LlmSettingsDialog, TheKeyboardReachesListAndFormEnterSavesAndEscAsksWhenEdited) {
    seed({profile("a", "A", LlmProvider::openai, "gpt-5", "sk-a-1111")});
    LlmSettingsDialog* dialog = open();
    // Presses Tab the given number of times and notes the name of each widget that had the focus.
    // With no focus anywhere the key goes to the dialog, which gets the round started.
    const auto tabRound = [&](int steps) {
        QStringList seen;
        for (int i = 0; i < steps; ++i) {
            QWidget* now = QApplication::focusWidget();
            if (now) seen << now->objectName();
            key(now ? now : dialog, Qt::Key_Tab);
        }
        return seen;
    };
    const QStringList list = tabRound(30);
    // Only membership is checked, so the order of the stops may change without breaking the test.
    for (const char* name : {"addLlmButton", "editButton", "cloneButton", "saveButton", "globalHeader"})
        EXPECT_TRUE(list.contains(name)) << name << " not in " << list.join(", ").toStdString();

    click(dialog->cardButton("a", "editButton"));
    ASSERT_TRUE(dialog->isEditing());
    const QStringList form = tabRound(30);
    for (const char* name :
         {"nameField", "providerField", "modelField", "apiKeyField", "baseUrlField", "saveProfileButton"})
        EXPECT_TRUE(form.contains(name)) << name << " not in " << form.join(", ").toStdString();

    // Esc on an edited profile asks; Esc there keeps editing.
    QLineEdit* name = dialog->form()->nameField();
    name->setFocus();
    // The text is added behind the existing name "A", which makes the profile differ from the
    // stored one; an unchanged form would close without asking.
    QTest::keyClicks(name, " Renamed");
    key(name, Qt::Key_Escape);
    ASSERT_TRUE(waitUntil([&] { return qobject_cast<UnsavedChangesDialog*>(topDialog()) != nullptr; }));
    // Esc in the question takes the cautious answer: the question goes, the form stays open and
    // the typed text is kept.
    key(topDialog(), Qt::Key_Escape);
    ASSERT_TRUE(waitUntil([&] { return topDialog() == dialog; }));
    EXPECT_TRUE(dialog->isEditing());

    // Enter in a field saves the profile.
    name->setFocus();
    ASSERT_TRUE(finishes(dialog, [&] { key(name, Qt::Key_Return); }));
    EXPECT_FALSE(dialog->isEditing());
    EXPECT_EQ(service->getProfile("a")->name(), "A Renamed");

    // Changed options and Esc: asked; Discard closes without a value.
    click(dialog->globalHeader());
    dialog->injectRulesField()->setFocus();
    // Space toggles the box, which was on, so the dialog's options now differ from the stored ones
    // and Esc has something to ask about.
    key(dialog->injectRulesField(), Qt::Key_Space);
    ASSERT_FALSE(dialog->options().injectToolCallingRules);
    bool finished = false;
    // Starts out as a valid value, so finding it invalid afterwards proves that the dialog
    // finished without an answer and that this is not just the initial state.
    QVariant answer = true;
    QObject::connect(dialog, &AdaptiveDialogFrame::finished, [&](const QVariant& v) {
        finished = true;
        answer = v;
    });
    key(dialog, Qt::Key_Escape);
    ASSERT_TRUE(waitUntil([&] { return qobject_cast<UnsavedChangesDialog*>(topDialog()) != nullptr; }));
    click(qobject_cast<UnsavedChangesDialog*>(topDialog())->discardButton());
    ASSERT_TRUE(waitUntil([&] { return finished; }));
    EXPECT_FALSE(answer.isValid());
    // The dialog works on its own copy of the options, and the service sees them only on save, so
    // the stored value is still on.
    EXPECT_TRUE(service->injectToolCallingRules()) << "discarded";
}

} // namespace
