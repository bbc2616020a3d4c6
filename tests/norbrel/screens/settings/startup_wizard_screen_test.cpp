// The settings page as the first-run wizard and as the settings: the two
// titles and what they bring, the one-dialog Mistral set-up, the stand-in LLM
// dialog against the real settings service, the consent, server mode, the
// output folder through the desktop's folder dialog, the keyboard and the look.
#include "mcp_core/llm/llm_service.h"
#include "norbrel/app/startup_sequence.h"
#include "norbrel/app/wistrel_app.h"
#include "norbrel/config/app_preferences_service.h"
#include "norbrel/config/app_theme.h"
#include "norbrel/l10n/l.h"
#include "norbrel/platform/preferences_store.h"
#include "norbrel/platform/secure_storage.h"
#include "norbrel/screens/home/home_screen.h"
#include "norbrel/screens/home/home_widgets.h"
#include "norbrel/screens/settings/generic_card.h"
#include "norbrel/screens/settings/inbuilt_tools_card.h"
#include "norbrel/screens/settings/quick_mistral_dialog.h"
#include "norbrel/screens/settings/wizard_cards.h"
#include "norbrel/services/settings/external_tools_settings_service.h"
#include "norbrel/services/settings/llm_settings_service.h"
#include "norbrel/widgets/embedded_llm/embedded_model_picker_widget.h"
#include "norbrel/screens/llm_settings/llm_settings_dialog.h"
#include "mcp_ui_core/widgets/secret_field.h"
#include "norbrel/widgets/llm_settings_form_widget.h"
#include "norbrel/widgets/page_header.h"
#include "norbrel/widgets/particle_background.h"
#include "norbrel/widgets/screen_registry.h"
#include "norbrel/widgets/snack_bar.h"
#include "tests/norbrel/screens/settings/settings_fixtures.h"
#include "tests/support/coro.h"
#include "tests/support/fake_task_server.h"
#include "tests/support/keyring_session.h"
#include "tests/support/loopback_http_server.h"
#include "tests/support/temp_home.h"

#include "mcp_core/utils/json_read.h"

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTcpServer>
#include <QToolButton>

using namespace norbrel;
using test_support::await;

namespace {

QColor withAlpha(quint32 argb, float alpha) {
    QColor c = QColor::fromRgba(argb);
    c.setAlphaF(alpha);
    return c;
}

class Ui_Settings : public settings_test::SettingsFixture {
protected:
    QuickMistralDialog* openQuickMistral() {
        click(page->quickMistralButton());
        EXPECT_TRUE(waitUntil([&] { return qobject_cast<QuickMistralDialog*>(topDialog()) != nullptr; }));
        return qobject_cast<QuickMistralDialog*>(topDialog());
    }
};

TEST_F(Ui_Settings, FirstStepUntilAModelIsConfiguredThenSettings) {
    showPage();
    // Unconfigured: the wizard's title, the required LLM step, the shortcut.
    EXPECT_EQ(page->title(), "First Step");
    StepCard* llm = page->llmCard();
    EXPECT_FALSE(llm->isDone());
    EXPECT_EQ(llm->edgeColor(), withAlpha(kRequiredOrange, 0.5f));
    EXPECT_EQ(llm->edgeWidth(), 2.0);
    EXPECT_EQ(llm->markColor(), QColor::fromRgba(kRequiredOrange));
    EXPECT_TRUE(llm->showsRequired());
    EXPECT_TRUE(page->quickMistralButton()->isVisibleTo(page));
    // A step that is not required and not done keeps the surface's edge, grey and without "Required".
    StepCard* sources = page->dataSourcesCard();
    EXPECT_EQ(sources->edgeWidth(), 1.0);
    EXPECT_EQ(sources->markColor(), QColor(Qt::gray));
    EXPECT_FALSE(sources->showsRequired());

    configureModel();
    page->rebuild();
    EXPECT_EQ(page->title(), "Settings");
    EXPECT_TRUE(llm->isDone());
    EXPECT_EQ(llm->edgeColor(), withAlpha(kDoneGreen, 0.5f));
    EXPECT_EQ(llm->markColor(), QColor::fromRgba(kDoneGreen));
    EXPECT_FALSE(llm->showsRequired());
    EXPECT_FALSE(page->quickMistralButton()->isVisibleTo(page));

    setLanguage("de");
    page->rebuild();
    EXPECT_EQ(page->title(), "Einstellungen");
}

// The remote-server step reads the service the remote servers page edits, as
// soon as that page saves or the stored list arrives, without a redraw asked for.
TEST_F(Ui_Settings, TheRemoteServerStepFollowsTheRemoteServerList) {
    showPage();
    StepCard* remote = page->remoteServersCard();
    EXPECT_FALSE(remote->isDone());
    norbrel_api::McpToolConfig::Options online;
    online.isOnline = true;
    await(ExternalToolsSettingsService::instance().upsertSelectedServer(
        norbrel_api::McpToolConfig("https://tools.example/mcp", online)));
    EXPECT_TRUE(waitUntil([&] { return remote->isDone(); }));
    await(ExternalToolsSettingsService::instance().saveSelectedServers({}));
    EXPECT_TRUE(waitUntil([&] { return !remote->isDone(); }));
}

TEST_F(Ui_Settings, QuickMistralSavesOnlyCompleteInputAndKeepsTheOtherSettings) {
    // Non-default values that the shortcut must hand on unchanged.
    LlmSettingsService::instance().applyRemoteState(mcp_core::Json{{"provider", "none"},
                                                                   {"temperature", 1.3},
                                                                   {"max_tokens", 4096},
                                                                   {"max_tool_output_size", 77777},
                                                                   {"token_warning_threshold", 123456}});
    std::vector<LlmSaveArgs> saved;
    const auto record = [&saved](LlmSaveArgs args) -> QCoro::Task<void> {
        saved.push_back(args);
        LlmSettingsService::instance().applyRemoteState(
            mcp_core::Json{{"provider", "mistral"}, {"model", mcp_core::toStd(args.model)}, {"api_key", "k"}});
        co_return;
    };
    const QString usual =
        kMistralKeyPrefixes.isEmpty() ? QStringLiteral("abc123") : kMistralKeyPrefixes.first() + "abc";
    struct Row {
        const char* name;
        QString key, model, url;
        bool saves;
    };
    const std::vector<Row> rows = {
        {"an empty key", "", "mistral-large-latest", kMistralDefaultBaseUrl, false},
        {"an empty model", usual, "  ", kMistralDefaultBaseUrl, false},
        {"an empty base URL", usual, "mistral-large-latest", "", false},
        {"an ftp base URL", usual, "mistral-large-latest", "ftp://api.mistral.ai/v1", false},
        {"a key of the usual form", usual, " mistral-small-latest ", " https://api.mistral.ai/v1 ", true},
        {"a key of another form", "zz-unusual", "mistral-small-latest", "http://127.0.0.1:9/v1", true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        saved.clear();
        LlmSettingsService::instance().applyRemoteState(mcp_core::Json{{"provider", "none"},
                                                                       {"temperature", 1.3},
                                                                       {"max_tokens", 4096},
                                                                       {"max_tool_output_size", 77777},
                                                                       {"token_warning_threshold", 123456}});
        showPage();
        page->setLlmSave(record);
        QuickMistralDialog* dialog = openQuickMistral();
        ASSERT_NE(dialog, nullptr);
        EXPECT_EQ(dialog->modelField()->text(), "mistral-large-latest");
        EXPECT_EQ(dialog->baseUrlField()->text(), kMistralDefaultBaseUrl);
        dialog->apiKeyField()->setText(row.key);
        dialog->modelField()->setText(row.model);
        dialog->baseUrlField()->setText(row.url);
        click(dialog->saveButton());
        if (!row.saves) {
            QCoreApplication::processEvents();
            EXPECT_EQ(topDialog(), dialog) << "the dialog stays open";
            EXPECT_FALSE(dialog->errorText().isEmpty());
            EXPECT_EQ(dialog->apiKeyField()->text(), row.key) << "what was typed stays";
            EXPECT_TRUE(saved.empty());
            click(dialog->cancelButton());
            ASSERT_TRUE(waitUntil([&] { return topDialog() == nullptr; }));
            EXPECT_TRUE(saved.empty());
            continue;
        }
        ASSERT_TRUE(waitUntil([&] { return !saved.empty(); }));
        const LlmSaveArgs& args = saved.front();
        EXPECT_EQ(args.provider, LlmProvider::mistral);
        EXPECT_EQ(args.apiKey, row.key.trimmed());
        EXPECT_EQ(args.model, row.model.trimmed());
        EXPECT_EQ(args.baseUrl, row.url.trimmed());
        EXPECT_EQ(args.temperature, 1.3);
        EXPECT_EQ(args.maxTokens, 4096);
        EXPECT_EQ(args.maxToolOutputSize, 77777);
        EXPECT_EQ(args.tokenWarningThreshold, 123456);
        SnackBar& snack = SnackBar::of(page);
        const bool warns = !QuickMistralDialog::hasUsualKeyPrefix(row.key);
        EXPECT_EQ(warns, !kMistralKeyPrefixes.isEmpty() && row.key == "zz-unusual");
        if (warns) {
            EXPECT_EQ(snack.currentKind(), SnackKind::warning);
            EXPECT_EQ(snack.currentText(), QuickMistralDialog::unusualKeyWarning());
            snack.dismiss();
        }
        ASSERT_TRUE(waitUntil([&] { return snack.currentText() == StartupWizardScreen::kMistralSaved; }));
        EXPECT_EQ(snack.currentBackground(), QColor::fromRgba(0xFF4CAF50u));
        EXPECT_EQ(page->title(), "Settings");
        EXPECT_FALSE(page->quickMistralButton()->isVisibleTo(page));
        snack.dismiss();
    }
}

TEST_F(Ui_Settings, AResultArrivingAfterThePageWentIsNotSaved) {
    bool saved = false;
    showPage();
    page->setLlmSave([&saved](LlmSaveArgs) -> QCoro::Task<void> {
        saved = true;
        co_return;
    });
    QuickMistralDialog* dialog = openQuickMistral();
    ASSERT_NE(dialog, nullptr);
    dialog->apiKeyField()->setText("key");
    delete page;
    page = nullptr;
    click(dialog->saveButton());
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    EXPECT_FALSE(saved);
}

TEST_F(Ui_Settings, TheStandInDialogConfiguresTheRealServiceAndUnlocksWorkflows) {
    emptyKeyring();
    test_support::LoopbackHttpServer endpoint;
    registerStubs({screens::kPlaygroundScreen, screens::kWorkflowListScreen});
    StartupWizardScreen::registerScreen(ScreenRegistry::instance());
    await(LlmSettingsService::instance().load());
    ASSERT_FALSE(LlmSettingsService::instance().isConfigured());

    QWidget& w = window(QSize(1280, 800));
    root.reset(new Navigator(&w));
    navigator = static_cast<Navigator*>(root.get());
    auto* home = new HomeScreen(*scope, navigator, false);
    navigator->setRootPage(home);
    navigator->setGeometry(QRect(0, 0, 1280, 800));
    navigator->show();
    QCoreApplication::processEvents();
    // Unconfigured, the sidebar layout shows the settings page.
    ASSERT_TRUE(waitUntil([&] { return home->findChild<StartupWizardScreen*>() != nullptr; }));
    page = home->findChild<StartupWizardScreen*>();
    auto* workflows = home->findChild<QWidget*>("navWorkflows");
    ASSERT_NE(workflows, nullptr);
    EXPECT_FALSE(workflows->isEnabled());

    click(page->llmCard()->button());
    ASSERT_TRUE(waitUntil([&] { return qobject_cast<LlmSettingsDialog*>(topDialog()) != nullptr; }));
    auto* dialog = qobject_cast<LlmSettingsDialog*>(topDialog());
    // Nothing configured yet: the dialog starts in the active profile's editor, on OpenAI-compatible.
    ASSERT_TRUE(waitUntil([&] { return dialog->isEditing() && dialog->form() != nullptr; }));
    LlmSettingsFormWidget* form = dialog->form();
    EXPECT_EQ(form->providerField()->currentData().toString(), "openai_compatible");
    form->args().modelController->setText("local-model");
    // Bad input first: no base URL, then a scheme that is not http(s). The dialog names it and keeps the model.
    for (const char* url : {"", "ftp://127.0.0.1/v1"}) {
        form->args().baseUrlController->setText(url);
        click(dialog->saveProfileButton());
        QCoreApplication::processEvents();
        EXPECT_EQ(topDialog(), dialog) << url;
        EXPECT_FALSE(dialog->errorText().isEmpty()) << url;
        EXPECT_EQ(form->modelField()->text(), "local-model");
    }
    EXPECT_FALSE(LlmSettingsService::instance().isConfigured());
    form->args().baseUrlController->setText(endpoint.baseUrl() + "/v1");
    click(dialog->saveProfileButton());
    // The save writes every value to the keyring over D-Bus, which a loaded machine can make slow.
    ASSERT_TRUE(waitUntil([&] { return topDialog() == nullptr; }, 60000));
    EXPECT_TRUE(LlmSettingsService::instance().isConfigured());
    EXPECT_EQ(LlmSettingsService::instance().provider(), LlmProvider::openaiCompatible);
    EXPECT_EQ(LlmSettingsService::instance().baseUrl(), endpoint.baseUrl() + "/v1");
    ASSERT_TRUE(waitUntil([&] { return workflows->isEnabled(); }, 60000));
    // Stored, not only held: a fresh service reads it back from the keyring.
    LlmSettingsService fresh;
    await(fresh.load());
    EXPECT_TRUE(fresh.isConfigured());
    EXPECT_EQ(fresh.model(), "local-model");
    emptyKeyring();
}

TEST_F(Ui_Settings, TheOnDeviceProviderChoosesItsModelInThePicker) {
    emptyKeyring();
    window(QSize(1100, 900));
    std::shared_ptr<LlmSettingsService> llm = LlmSettingsService::instance().shared_from_this();
    await(llm->load());
    auto* dialog = new LlmSettingsDialog(llm, std::nullopt);
    AdaptiveDialogFrame::present(_window.get(), dialog);
    ASSERT_TRUE(waitUntil([&] { return dialog->isEditing() && dialog->form() != nullptr; }));
    LlmSettingsFormWidget* form = dialog->form();
    EXPECT_EQ(form->modelPicker(), nullptr) << "made only when the provider is chosen";
    const auto choose = [&](LlmProvider p) {
        const int index = form->providerField()->findData(configKey(p));
        form->providerField()->setCurrentIndex(index);
        Q_EMIT form->providerField()->activated(index);
        QCoreApplication::processEvents();
    };
    choose(LlmProvider::embedded);
    ASSERT_NE(form->modelPicker(), nullptr);
    EXPECT_TRUE(form->modelPicker()->isVisibleTo(dialog));
    EXPECT_FALSE(form->modelField()->isVisibleTo(dialog));
    EXPECT_FALSE(form->apiKeyField()->isVisibleTo(dialog));
    form->args().modelController->setText(QString());
    click(dialog->saveProfileButton());
    QCoreApplication::processEvents();
    EXPECT_EQ(dialog->errorText(), L::of().llmChooseOnDeviceModel());
    EXPECT_FALSE(llm->isConfigured());
    // Back to a remote provider: its fields return, the picker goes.
    choose(LlmProvider::ollama);
    EXPECT_FALSE(form->modelPicker()->isVisibleTo(dialog));
    EXPECT_TRUE(form->modelField()->isVisibleTo(dialog));
    dialog->done(false);
}

TEST_F(Ui_Settings, TheConsentSwitchStoresThePreferenceTheGatewayReads) {
    await(AppPreferencesService::instance().load());
    await(StartupSteps::defaults(*scope).afterAppPreferences());
    showPage();
    AiDataSharingConsentCard* card = page->consentCard();
    EXPECT_FALSE(card->consent());
    EXPECT_EQ(card->statusText(), "Action required for cloud AI providers");
    EXPECT_EQ(card->edgeColor(), withAlpha(kRequiredOrange, 0.6f));
    for (const bool on : {true, false}) {
        click(card->toggle());
        ASSERT_TRUE(waitUntil([&] { return AppPreferencesService::instance().aiDataSharingConsent() == on; }));
        EXPECT_EQ(PreferencesStore::instance()->getBool(AppPreferencesService::kAiDataSharingConsentKey), on);
        ASSERT_TRUE(mcp_core::LLMService::aiDataSharingConsent);
        EXPECT_EQ(mcp_core::LLMService::aiDataSharingConsent(), on);
        EXPECT_EQ(card->consent(), on);
        EXPECT_EQ(card->statusText(),
                  on ? "Remote AI data transmission enabled" : "Action required for cloud AI providers");
        EXPECT_EQ(card->edgeColor(), on ? withAlpha(kConsentBlue, 0.4f) : withAlpha(kRequiredOrange, 0.6f));
        EXPECT_EQ(card->edgeWidth(), 1.5);
    }
}

TEST_F(Ui_Settings, ServerModeShowsTheConnectionAndOffersNoLocalModelSetup) {
    emptyKeyring();
    registerAllStubs();
    // Local: neither the card nor the cloud button.
    loadMode(QString(), false);
    showPage();
    EXPECT_FALSE(page->serverCard()->isVisibleTo(page));
    EXPECT_FALSE(page->serverButton()->isVisibleTo(page));
    EXPECT_TRUE(page->quickMistralButton()->isVisibleTo(page));

    // Server mode at an address that does not answer: not connected.
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost);
    // Its address carries a password and a key, which no text of the page shows.
    const QString port = QString::number(probe.serverPort());
    const QString deadUrl = "http://owner:PLANTED-PASS@127.0.0.1:" + port + "/?token=PLANTED-KEY";
    probe.close();
    loadMode(deadUrl, true);
    ASSERT_TRUE(waitUntil([&] { return page->serverCard()->isVisibleTo(page); }));
    EXPECT_EQ(page->serverCard()->title(), "Server Mode • Not Connected");
    EXPECT_EQ(page->serverCard()->urlText(), "http://***@127.0.0.1:" + port + "/?token=***");
    for (const QLabel* label : page->findChildren<QLabel*>())
        EXPECT_FALSE((label->text() + label->toolTip()).contains("PLANTED")) << label->text().toStdString();
    for (const QWidget* widget : page->findChildren<QWidget*>())
        EXPECT_FALSE((widget->toolTip() + widget->accessibleName()).contains("PLANTED"));
    EXPECT_EQ(page->serverButton()->toolTip(), "Server mode — not connected");
    EXPECT_FALSE(page->quickMistralButton()->isVisibleTo(page)) << "local settings would not reach the server";
    EXPECT_TRUE(page->libraryCard(LibraryCard::Kind::desktopFeatures)->isVisibleTo(page));
    // The cloud button and the card's button both lead to the server settings.
    click(page->serverCard()->settingsButton());
    ASSERT_TRUE(waitUntil([&] { return !opened.empty(); }));
    EXPECT_EQ(opened.back().screen, screens::kServerSettingsScreen);
    navigator->pop();
    QCoreApplication::processEvents();

    // In server mode the dialog edits too; the server that does not answer leaves the local profiles shown.
    click(page->llmCard()->button());
    ASSERT_TRUE(waitUntil([&] { return qobject_cast<LlmSettingsDialog*>(topDialog()) != nullptr; }));
    auto* dialog = qobject_cast<LlmSettingsDialog*>(topDialog());
    EXPECT_TRUE(dialog->isServerMode());
    ASSERT_TRUE(waitUntil([&] { return !dialog->isLoading(); }, 60000));
    EXPECT_EQ(dialog->profiles().size(), LlmSettingsService::instance().profiles().size());
    dialog->done(false);
    ASSERT_TRUE(waitUntil([&] { return topDialog() == nullptr; }));
    EXPECT_FALSE(LlmSettingsService::instance().isConfigured());
}

TEST_F(Ui_Settings, ConnectedServerTurnsTheCardAndTheButtonGreen) {
    emptyKeyring();
    test_support::FakeTaskServer server;
    server.setSettings("llm", {{"provider", "ollama"}, {"model", "llama3"}});
    loadMode(server.baseUrl(), true);
    showPage();
    ASSERT_TRUE(waitUntil([&] { return scope->serverMode().current().isConnected; }));
    EXPECT_EQ(page->serverCard()->title(), "Server Mode • Connected");
    EXPECT_EQ(page->serverButton()->toolTip(), "Server connected: " + server.baseUrl());
    EXPECT_EQ(page->serverCard()->edgeColor(), withAlpha(kDoneGreen, 0.6f));
}

TEST_F(Ui_Settings, TheOutputFolderComesFromTheDesktopsFolderDialog) {
    test_support::ScopedEnv desktop("XDG_CURRENT_DESKTOP", std::nullopt);
    await(AppPreferencesService::instance().setDefaultOutputPath("/data/out"));
    showPage();
    GenericCard* card = page->generalCard();
    {
        // Cancelled: nothing changes; the dialog opened in the stored folder with the card's title.
        test_support::ScopedEnv path("PATH", zenity.folder());
        zenity.cancel();
        click(card->folderButton());
        ASSERT_TRUE(waitUntil([&] { return card->folderButton()->isEnabled() && !zenity.arguments().isEmpty(); }));
        EXPECT_EQ(zenity.arguments(), (QStringList{"--file-selection", "--directory",
                                                   "--title=Default Output Directory", "--filename=/data/out/"}))
            << zenity.arguments().join(" ").toStdString();
        EXPECT_EQ(AppPreferencesService::instance().defaultOutputPath(), "/data/out");
        // Chosen: stored, and the card shows it at once.
        zenity.choose("/data/results ");
        click(card->folderButton());
        ASSERT_TRUE(waitUntil([&] { return card->outputPath()->text() == "/data/results"; }));
        EXPECT_EQ(AppPreferencesService::instance().defaultOutputPath(), "/data/results");
        ASSERT_TRUE(waitUntil([&] { return card->folderButton()->isEnabled(); }));
    }
    {
        // No dialog program at all: a red message says why, and nothing changes.
        QTemporaryDir empty;
        test_support::ScopedEnv path("PATH", empty.path());
        click(card->folderButton());
        SnackBar& snack = SnackBar::of(page);
        ASSERT_TRUE(waitUntil([&] { return snack.isShowing(); }));
        EXPECT_EQ(snack.currentKind(), SnackKind::error);
        EXPECT_TRUE(snack.currentText().contains("zenity")) << snack.currentText().toStdString();
        EXPECT_EQ(AppPreferencesService::instance().defaultOutputPath(), "/data/results");
    }
}

TEST_F(Ui_Settings, TheKeyboardScrollsThePageAndTabWalksTheCardsInOrder) {
    registerAllStubs();
    showPage(QSize(900, 600));
    QScrollBar* bar = page->scrollArea()->verticalScrollBar();
    ASSERT_GT(bar->maximum(), 0);
    page->llmCard()->button()->setFocus();
    const int before = bar->value();
    key(page->llmCard()->button(), Qt::Key_PageDown);
    EXPECT_GT(bar->value(), before);
    key(page->llmCard()->button(), Qt::Key_PageUp);
    EXPECT_EQ(bar->value(), before);

    // Tab from the first control: every stop lies in the same card or a later one.
    const QList<QWidget*> cards = page->cards();
    const auto cardOf = [&](QWidget* w) {
        for (int i = 0; i < cards.size(); ++i)
            if (cards[i] == w || cards[i]->isAncestorOf(w)) return i;
        return -1;
    };
    page->consentCard()->toggle()->setFocus();
    int last = cardOf(QApplication::focusWidget());
    ASSERT_EQ(last, 1);
    int reached = last;
    for (int i = 0; i < 200 && reached < cards.size() - 1; ++i) {
        key(QApplication::focusWidget(), Qt::Key_Tab);
        const int now = cardOf(QApplication::focusWidget());
        if (now < 0) break; // left the list (the header)
        EXPECT_GE(now, last) << "Tab went back from card " << last << " to " << now;
        last = now;
        reached = std::max(reached, now);
        // The focused control is scrolled into view.
        QWidget* focus = QApplication::focusWidget();
        const QPoint at = focus->mapTo(page->scrollArea()->viewport(), QPoint(0, 0));
        EXPECT_GE(at.y() + focus->height(), 0);
        EXPECT_LE(at.y(), page->scrollArea()->viewport()->height());
    }
    EXPECT_EQ(reached, cards.size() - 1) << "Tab reaches the general card";
}

TEST_F(Ui_Settings, FirstPageTogglesTheSidebarAndAPushedPageGoesBack) {
    showPage(QSize(900, 700), true);
    EXPECT_EQ(page->header()->leading(), PageHeader::Leading::menu);
    click(page->header()->leadingButton());
    EXPECT_TRUE(menuTriggered);
    showPage(QSize(900, 700), false);
    EXPECT_EQ(page->header()->leading(), PageHeader::Leading::back);
}

TEST_F(Ui_Settings, AStyleChangeReThemesTheOpenWindow) {
    await(AppPreferencesService::instance().load());
    WistrelApp::setHomeFactory([](AppScope& s, QWidget* parent) -> QWidget* {
        auto* nav = new Navigator(parent);
        nav->setRootPage(new StartupWizardScreen(&s, 0, nav));
        return nav;
    });
    auto app = std::make_unique<WistrelApp>(*scope);
    app->resize(1000, 800);
    app->show();
    app->showHome();
    ASSERT_TRUE(waitUntil([&] { return app->findChild<StartupWizardScreen*>() != nullptr; }));
    page = app->findChild<StartupWizardScreen*>();
    // Modern: translucent cards over the backdrop.
    ASSERT_NE(page->backdrop(), nullptr);
    const QColor modernFill = page->consentCard()->fillColor();
    EXPECT_LT(modernFill.alpha(), 255);
    QComboBox* style = page->generalCard()->styleBox();
    style->setCurrentIndex(style->findData("classic"));
    Q_EMIT style->activated(style->currentIndex());
    ASSERT_TRUE(waitUntil([&] { return page->backdrop() == nullptr; }));
    const AppThemeData classic = AppTheme::build("classic", QColor::fromRgba(AppPreferencesService::kDefaultThemeColor),
                                                 paletteIsDark(page), false);
    EXPECT_EQ(qApp->palette().color(QPalette::Highlight), classic.primary) << "the window took the classic theme";
    EXPECT_EQ(page->consentCard()->fillColor(), QColor::fromRgba(paletteIsDark(page) ? 0xFF1A2F50u : 0xFFE8F0FEu));
    EXPECT_FALSE(page->generalCard()->accentRow()->isVisibleTo(page));
    // Custom: translucent again, with the accent row.
    style->setCurrentIndex(style->findData("custom"));
    Q_EMIT style->activated(style->currentIndex());
    ASSERT_TRUE(waitUntil([&] { return page->backdrop() != nullptr; }));
    EXPECT_TRUE(page->generalCard()->accentRow()->isVisibleTo(page));
    EXPECT_EQ(page->generalCard()->accentChip()->text(), "#00838F");
    app.reset();
    WistrelApp::setHomeFactory([](AppScope& s, QWidget* parent) { return makeHomeView(s, parent); });
}

} // namespace
