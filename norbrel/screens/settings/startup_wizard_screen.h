#pragma once
// The application's settings page, which is also the first-run wizard.
// While no model is configured it is titled "First Step" and offers a
// one-dialog Mistral set-up beside the LLM step; once a model is configured it
// is "Settings". Top to bottom: the server connection (server mode only), the
// AI data-sharing consent, the LLM, data-source and remote-server steps, the
// built-in tools, the library and feature cards and the general settings.
//
// The page keeps almost no state: it reads the settings services whenever it
// is redrawn, which it is after a step's screen or the Mistral set-up closed,
// on every change of the preferences and of the LLM, data-source and
// remote-server settings (a page pushed over it saves while it stays). The cards keep their own view state
// (what is expanded, the hints once loaded) across redraws.
//
// In "modern" and "custom" the page stands on the particle backdrop with
// translucent cards; in "classic" and "fluent" it has the page colour and
// opaque cards. PgUp and PgDn scroll it; Tab walks the cards in order.
//
// Ownership: a page in a Navigator; the dialogs it opens belong to the
// window's dialog layer. Steps that outlive the page stop at their next wait.

#include "norbrel/screens/settings/library_cards.h"
#include "norbrel/services/settings/llm_settings_service.h"

#include <QCoroTask>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>
#include <vector>

class QToolButton;
class QPushButton;
class QScrollArea;
class QVBoxLayout;

namespace mcp_ui_core {
class AsyncAction;
}

namespace norbrel {

class AiDataSharingConsentCard;
class AppScope;
using AsyncAction = mcp_ui_core::AsyncAction;
class GenericCard;
class InbuiltToolsCard;
class PageHeader;
class ParticleBackground;
class ScreenRegistry;
class ServerConnectionCard;
class StepCard;

class StartupWizardScreen : public QWidget {
    Q_OBJECT
public:
    // How the Mistral set-up saves (LlmSettingsService::save of the process-wide service by default).
    using SaveLlm = std::function<QCoro::Task<void>(LlmSaveArgs)>;

    static constexpr const char* kMistralSaved = "Mistral saved as default LLM";
    static constexpr quint32 kMistralSavedColor = 0xFF4CAF50u;

    // `scope` may be null (widget tests): then local mode and no sidebar.
    explicit StartupWizardScreen(AppScope* scope, int initialStep = 0, QWidget* parent = nullptr);
    ~StartupWizardScreen() override;

    static void registerScreen(ScreenRegistry& registry);

    void setLlmSave(SaveLlm save) { _saveLlm = std::move(save); }

    QCoro::Task<void> _openStep(int step);
    QCoro::Task<void> _quickConfigureMistral();
    QCoro::Task<void> _handleInitialStep();
    QCoro::Task<void> _pickDefaultOutputDir();
    QCoro::Task<void> _openVault();

    // Reads the services again and redraws every card.
    void rebuild();

    bool llmDone() const { return _llmDone; }
    bool initialStepHandled() const { return _initialStepHandled; }
    QString title() const;
    PageHeader* header() const { return _header; }
    // The cloud button of server mode, at the end of the header.
    QToolButton* serverButton() const { return _serverButton; }
    QScrollArea* scrollArea() const { return _scroll; }
    QWidget* content() const { return _content; }
    ParticleBackground* backdrop() const { return _backdrop; }
    ServerConnectionCard* serverCard() const { return _serverCard; }
    AiDataSharingConsentCard* consentCard() const { return _consent; }
    StepCard* llmCard() const { return _llmCard; }
    QPushButton* quickMistralButton() const { return _quickMistral; }
    StepCard* dataSourcesCard() const { return _dataSourcesCard; }
    InbuiltToolsCard* inbuiltToolsCard() const { return _toolsCard; }
    StepCard* remoteServersCard() const { return _remoteCard; }
    LibraryCard* libraryCard(LibraryCard::Kind kind) const;
    GenericCard* generalCard() const { return _generalCard; }
    // The cards in page order, hidden ones included.
    QList<QWidget*> cards() const;

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void changeEvent(QEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void build();
    void applyLook();
    void restyleCards();
    void updateServerState();
    bool isRemote() const;

    // Follows the services whose state the step cards show, so a card reads
    // the same state as the page that edits it, whenever that page saves.
    template <typename Service>
    void follow(Service& service);

    AppScope* _scope = nullptr;
    std::vector<std::function<void()>> _unfollow;
    int _initialStep = 0;
    bool _initialStepHandled = false;
    bool _initialStepScheduled = false;
    bool _llmDone = false;
    bool _translucent = false;
    QString _lookStyle;
    SaveLlm _saveLlm;

    QVBoxLayout* _outer = nullptr;
    QWidget* _inner = nullptr;
    ParticleBackground* _backdrop = nullptr;
    PageHeader* _header = nullptr;
    QToolButton* _serverButton = nullptr;
    QScrollArea* _scroll = nullptr;
    QWidget* _content = nullptr;
    ServerConnectionCard* _serverCard = nullptr;
    AiDataSharingConsentCard* _consent = nullptr;
    StepCard* _llmCard = nullptr;
    QWidget* _quickMistralRow = nullptr;
    QPushButton* _quickMistral = nullptr;
    StepCard* _dataSourcesCard = nullptr;
    InbuiltToolsCard* _toolsCard = nullptr;
    StepCard* _remoteCard = nullptr;
    LibraryCard* _scriptsCard = nullptr;
    LibraryCard* _featuresCard = nullptr;
    LibraryCard* _hintsCard = nullptr;
    LibraryCard* _skillsCard = nullptr;
    GenericCard* _generalCard = nullptr;

    AsyncAction* _stepAction = nullptr;
    AsyncAction* _mistralAction = nullptr;
    AsyncAction* _folderAction = nullptr;
    AsyncAction* _vaultAction = nullptr;
};

} // namespace norbrel
