#pragma once
// The dialog in which the user keeps the named model profiles, chooses the
// active one and sets the global tool options. Two tabs, "LLMs" (the
// profiles) and "Embedded" (the on-device models), under the section of
// global tool rules; editing a profile replaces them by the profile form.
//
// Profiles are stored by LlmSettingsService as each operation ends (keys
// only in secure storage); the global options only when "Save" is pressed,
// which closes the dialog with true. In server mode the dialog first reads
// the task server's settings and, after every change it stores, sends the
// whole LLM settings back; a failed upload keeps the local change and says
// so in an orange message. Keys go only to a task server reached over https
// or on this computer: to any other the upload is refused before a request.
//
// Opened while no model is configured, the dialog starts in the editor of
// the active profile; there "Save Profile" also saves and closes, so a first
// start needs one Enter.
//
// Leaving with unsaved edits (Esc, Cancel, the close button, a tap outside)
// asks first: Save, Discard or Keep editing.
//
// Ownership: the frame belongs to the window's dialog layer and deletes itself
// once answered.

#include "mcp_core/utils/json_fwd.h"
#include "mcp_ui_core/widgets/text_controller.h"
#include "norbrel/models/llm_provider.h"
#include "norbrel/models/named_llm_profile.h"
#include "norbrel/services/settings/llm_settings_service.h"
#include "norbrel/widgets/adaptive_dialog_frame.h"
#include "norbrel_api/services/server_api_client.h"

#include <QCoroTask>
#include <QPointer>

#include <memory>
#include <optional>
#include <vector>

class QBoxLayout;
class QCheckBox;
class QComboBox;
class QFrame;
class QLabel;
class QPushButton;
class QScrollArea;
class QStackedWidget;
class QTabBar;
class QToolButton;
class QVBoxLayout;

namespace mcp_ui_core {
class AsyncAction;
}

namespace norbrel {

class EmbeddedModelPickerWidget;
class LlmSettingsFormWidget;

// What the strategy box recommends for the reference profile.
struct StrategyRecommendation {
    QString modelName;
    bool small = false;
    QString strategy; // "prefilter" or "progressive"
};

class LlmSettingsDialog : public AdaptiveDialogFrame {
    Q_OBJECT
public:
    // Opens the dialog over `context`'s window; true once "Save" succeeded.
    static QCoro::Task<bool> show(QWidget* context, std::shared_ptr<LlmSettingsService> service,
                                  std::optional<norbrel_api::ServerApiClient> serverClient);

    LlmSettingsDialog(std::shared_ptr<LlmSettingsService> service,
                      std::optional<norbrel_api::ServerApiClient> serverClient, QWidget* parent = nullptr);
    ~LlmSettingsDialog() override;

    // ---- pure rules ----
    // What is wrong with a configuration that should be usable as it is;
    // empty when it can be saved.
    static QString problemWith(LlmProvider provider, const QString& model, const QString& apiKey,
                               const QString& baseUrl);
    // Only what can never be sent anywhere: a base URL that is not an http(s) address.
    static QString baseUrlProblem(const QString& baseUrl);
    // A small model by its name: a size such as "3b" after ":", "-", "_" or
    // ".", or "phi", "mini" or "tiny" at the start or after ":", "-", "_", ".", "/".
    static bool isSmallModel(const QString& model);
    static StrategyRecommendation recommend(const std::vector<NamedLlmProfile>& shown, const QString& selectedId,
                                            const std::optional<NamedLlmProfile>& serviceSelected, bool engineReady,
                                            const std::optional<QString>& enginePath, const QString& chosenOnDevice);
    // The four strategies in drop-down order.
    static QStringList strategies();
    // Whether keys may go to this task server: https, or a loopback host.
    static bool keysMayGoTo(const QString& serverBaseUrl);

    // ---- state ----
    bool isLoading() const { return _loading; }
    bool isEditing() const { return _editingId.has_value(); }
    bool isServerMode() const { return _client.has_value(); }
    const std::vector<NamedLlmProfile>& profiles() const { return _profiles; }
    const QString& selectedId() const { return _selectedId; }
    const LlmToolOptions& options() const { return _opts; }
    const QString& chosenOnDeviceModel() const { return _embeddedModel; }
    bool hasUnsavedChanges() const;
    // The upload's map, keys in the server's order.
    mcp_core::Json syncPayload() const;
    StrategyRecommendation currentRecommendation() const;

    // ---- parts, for tests and the keyboard ----
    LlmSettingsFormWidget* form() const { return _form; }
    QTabBar* tabs() const { return _tabs; }
    QPushButton* saveButton() const { return _save; }
    QToolButton* saveIconButton() const { return _saveIcon; }
    QToolButton* closeButton() const { return _closeIcon; }
    QPushButton* addButton() const { return _add; }
    QPushButton* saveProfileButton() const { return _saveProfile; }
    QPushButton* cancelEditButton() const { return _cancelEdit; }
    QToolButton* backButton() const { return _back; }
    // A profile card's button: "setActiveButton", "cloneButton", "editButton", "deleteButton".
    QPushButton* cardButton(const QString& profileId, const QString& name) const;
    QWidget* profileCard(const QString& profileId) const;
    QToolButton* globalHeader() const { return _globalHeader; }
    QLabel* globalSummary() const { return _summary; }
    QCheckBox* injectRulesField() const { return _inject; }
    QComboBox* strategyField() const { return _strategy; }
    QComboBox* filterModelField() const { return _filterModel; }
    QLabel* recommendationLabel() const { return _recommendation; }
    QLabel* strategyDescription() const { return _description; }
    EmbeddedModelPickerWidget* embeddedPicker() const { return _embeddedPicker; }
    QString errorText() const;

    // ---- actions (the buttons run them) ----
    void _startAddProfile();
    void _startEditProfile(const QString& id);
    void _saveCurrentEditingProfile();
    void _cloneProfile(const QString& id);
    void _deleteProfile(const QString& id);
    void _selectProfile(const QString& id);
    void _saveAllSettings();
    // Close, Esc and a tap outside: asks first when there are unsaved edits.
    void requestClose();
    // Back, Cancel and Esc in the editor.
    void cancelEdit();

Q_SIGNALS:
    void loaded();
    // An operation of the dialog ended (stored, and sent in server mode).
    void operationEnded();

protected:
    void keyPressEvent(QKeyEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void build();
    void buildGlobalSection(QVBoxLayout* into);
    void relabel();
    void rebuildCards();
    void refreshMode();
    void refreshGlobal();
    void openEditor(const NamedLlmProfile& profile);
    void leaveEditor();
    void placeForm();
    QString editSnapshot() const;
    NamedLlmProfile editedProfile() const;
    void takeFromService();
    void showEmbeddedTab();
    QCoro::Task<void> _initFromService();
    QCoro::Task<void> _syncToServer();
    QCoro::Task<void> saveEdited(QPointer<QWidget> owner);
    QCoro::Task<void> saveAll(QPointer<QWidget> owner);
    QCoro::Task<void> askBeforeLeaving(bool closing);

    std::shared_ptr<LlmSettingsService> _service;
    std::optional<norbrel_api::ServerApiClient> _client;

    // _LlmSettingsDialogState
    std::vector<NamedLlmProfile> _profiles;
    QString _selectedId;
    std::optional<QString> _editingId;
    LlmProvider _editProvider = LlmProvider::none;
    bool _isSlm = false;
    bool _isMultiModal = true;
    bool _thinking = false;
    bool _useNativeToolCall = true;
    bool _useSafeToolCall = false;
    LlmToolOptions _opts;
    LlmToolOptions _savedOpts;
    bool _expanded = false;
    QString _embeddedModel;
    bool _loading = true;
    bool _firstRun = false;
    bool _asking = false;
    QString _editSnapshot;

    mcp_ui_core::TextController* _nameC = nullptr;
    mcp_ui_core::TextController* _modelC = nullptr;
    mcp_ui_core::TextController* _keyC = nullptr;
    mcp_ui_core::TextController* _baseC = nullptr;
    mcp_ui_core::TextController* _tempC = nullptr;
    mcp_ui_core::TextController* _maxTokensC = nullptr;
    mcp_ui_core::TextController* _maxOutputC = nullptr;
    mcp_ui_core::TextController* _warningC = nullptr;
    mcp_ui_core::TextController* _topKC = nullptr;
    mcp_ui_core::TextController* _topPC = nullptr;
    mcp_ui_core::TextController* _repeatC = nullptr;
    mcp_ui_core::TextController* _seedC = nullptr;

    mcp_ui_core::AsyncAction* _ops = nullptr;
    QToolButton* _closeIcon = nullptr;
    QLabel* _title = nullptr;
    QToolButton* _saveIcon = nullptr;
    QTabBar* _tabs = nullptr;
    QLabel* _loadingLabel = nullptr;
    QScrollArea* _listScroll = nullptr;
    QWidget* _global = nullptr;
    QToolButton* _globalHeader = nullptr;
    QLabel* _summary = nullptr;
    QWidget* _globalBody = nullptr;
    QCheckBox* _inject = nullptr;
    QLabel* _injectNote = nullptr;
    QLabel* _strategyTitle = nullptr;
    QLabel* _strategyLabel = nullptr;
    QComboBox* _strategy = nullptr;
    QLabel* _filterLabel = nullptr;
    QComboBox* _filterModel = nullptr;
    QWidget* _filterBox = nullptr;
    // The two drop-downs: side by side (3:2) from 600 px of the section, stacked below.
    QBoxLayout* _strategyRow = nullptr;
    QFrame* _recommendationBox = nullptr;
    QLabel* _recommendation = nullptr;
    QLabel* _recommendationWhy = nullptr;
    QLabel* _description = nullptr;
    QStackedWidget* _pages = nullptr;
    QLabel* _heading = nullptr;
    QLabel* _headingLine = nullptr;
    QPushButton* _add = nullptr;
    QLabel* _noProfiles = nullptr;
    QVBoxLayout* _cards = nullptr;
    QLabel* _embeddedInfo = nullptr;
    QVBoxLayout* _embeddedCol = nullptr;
    EmbeddedModelPickerWidget* _embeddedPicker = nullptr;
    QScrollArea* _editScroll = nullptr;
    QToolButton* _back = nullptr;
    QLabel* _editHeading = nullptr;
    QVBoxLayout* _editCol = nullptr;
    LlmSettingsFormWidget* _form = nullptr;
    QLabel* _error = nullptr;
    QPushButton* _cancelEdit = nullptr;
    QPushButton* _saveProfile = nullptr;
    QPushButton* _save = nullptr;
};

} // namespace norbrel
