#include "norbrel/screens/llm_settings/llm_settings_dialog.h"

#include "mcp_core/utils/address_class.h"
#include "mcp_core/utils/error_text.h"
#include "mcp_ui_core/widgets/async_action.h"
#include "norbrel/l10n/l.h"
#include "norbrel/services/embedded_llm/embedded_llm_adapter.h"
#include "norbrel/utils/app_logger.h"
#include "norbrel/widgets/confirm_dialog.h"
#include "norbrel/widgets/relabel.h"
#include "norbrel/widgets/embedded_llm/embedded_model_picker_widget.h"
#include "norbrel/widgets/llm_settings_form_widget.h"
#include "norbrel/widgets/snack_bar.h"
#include "norbrel/widgets/unsaved_changes_dialog.h"

#include <nlohmann/json.hpp>

#include <QCheckBox>
#include <QComboBox>
#include <QDateTime>
#include <QEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollArea>
#include <QStackedWidget>
#include <QTabBar>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>

namespace norbrel {

namespace {

DialogOptions frame() {
    DialogOptions options;
    // Closing asks first when there are edits; the dialog watches the scrim itself.
    options.barrierDismissible = false;
    // 95 % of the window each way: a margin of 2.5 % on every side.
    options.maxWidth = 0;
    options.widthPercent = 95;
    options.heightPercent = 95;
    options.insets = QMargins();
    // Below 700 logical pixels the dialog becomes a page of its own.
    options.fillBelowWidth = 700;
    return options;
}

bool needsBaseUrl(LlmProvider p) { return p == LlmProvider::ollama || p == LlmProvider::openaiCompatible; }
bool needsApiKey(LlmProvider p) {
    return p != LlmProvider::ollama && p != LlmProvider::openaiCompatible && p != LlmProvider::embedded &&
           p != LlmProvider::none;
}

QString quoted(const QString& text) { return QLatin1Char('"') + text + QLatin1Char('"'); }

std::optional<double> realOf(const QString& text) {
    bool ok = false;
    const double v = text.trimmed().toDouble(&ok);
    return ok ? std::optional<double>(v) : std::nullopt;
}
std::optional<std::int64_t> integerOf(const QString& text) {
    bool ok = false;
    const qlonglong v = text.trimmed().toLongLong(&ok);
    return ok ? std::optional<std::int64_t>(v) : std::nullopt;
}
QString textOf(const std::optional<std::int64_t>& v) { return v ? QString::number(*v) : QString(); }
QString textOf(const std::optional<double>& v) { return v ? storedRealText(*v) : QString(); }

template <class T>
mcp_core::Json jsonOf(const std::optional<T>& v) {
    return v ? mcp_core::Json(*v) : mcp_core::Json(nullptr);
}

QString strategyLabel(const QString& value) {
    const L& l = L::of();
    if (value == QLatin1String("progressive")) return l.lsdStrategyProgressive();
    if (value == QLatin1String("prefilter")) return l.lsdStrategyPrefilter();
    if (value == QLatin1String("direct")) return l.lsdStrategyDirect();
    return l.lsdStrategyAuto();
}

QString descriptionOf(const QString& value) {
    const L& l = L::of();
    if (value == QLatin1String("progressive")) return l.lsdDescProgressive();
    if (value == QLatin1String("prefilter")) return l.lsdDescPrefilter();
    if (value == QLatin1String("direct")) return l.lsdDescDirect();
    return l.lsdDescAuto();
}

// Every key of the profiles out of a text that may quote a request.
QString withoutKeys(QString text, const std::vector<NamedLlmProfile>& profiles) {
    for (const NamedLlmProfile& p : profiles)
        if (p.apiKey().size() >= 4) text.replace(p.apiKey(), QStringLiteral("••••"));
    return text;
}

} // namespace

// ---- pure rules ------------------------------------------------------------------------------

QString LlmSettingsDialog::baseUrlProblem(const QString& baseUrl) {
    const QString url = baseUrl.trimmed();
    if (url.isEmpty()) return {};
    const QUrl parsed(url, QUrl::StrictMode);
    const QString scheme = parsed.scheme().toLower();
    if (!parsed.isValid() || (scheme != QLatin1String("http") && scheme != QLatin1String("https")) ||
        parsed.host().isEmpty())
        return L::of().llmBaseUrlScheme();
    return {};
}

QString LlmSettingsDialog::problemWith(LlmProvider provider, const QString& model, const QString& apiKey,
                                       const QString& baseUrl) {
    if (provider == LlmProvider::none) return L::of().llmChooseProvider();
    if (model.trimmed().isEmpty())
        return provider == LlmProvider::embedded ? L::of().llmChooseOnDeviceModel() : L::of().llmEnterModel();
    if (needsApiKey(provider) && apiKey.trimmed().isEmpty()) return L::of().llmEnterApiKey();
    if (needsBaseUrl(provider) && baseUrl.trimmed().isEmpty()) return L::of().llmEnterBaseUrl();
    return baseUrlProblem(baseUrl);
}

bool LlmSettingsDialog::isSmallModel(const QString& model) {
    static const QRegularExpression size(QStringLiteral(R"((?:^|[:\-_.])([0-9]+\.?[0-9]*)b(?:\b|-))"),
                                         QRegularExpression::CaseInsensitiveOption);
    // A word only where a name part begins, so "gemini" holds no "mini".
    static const QRegularExpression word(QStringLiteral(R"((?:^|[:\-_./])(?:phi|mini|tiny))"),
                                         QRegularExpression::CaseInsensitiveOption);
    const QString lower = model.toLower();
    return size.match(lower).hasMatch() || word.match(lower).hasMatch();
}

StrategyRecommendation LlmSettingsDialog::recommend(const std::vector<NamedLlmProfile>& shown,
                                                    const QString& selectedId,
                                                    const std::optional<NamedLlmProfile>& serviceSelected,
                                                    bool engineReady, const std::optional<QString>& enginePath,
                                                    const QString& chosenOnDevice) {
    std::optional<NamedLlmProfile> ref;
    for (const NamedLlmProfile& p : shown)
        if (p.id() == selectedId) ref = p;
    if (!ref) ref = serviceSelected;
    if (!ref && !shown.empty()) ref = shown.front();
    const bool onDevice = ref ? ref->provider() == LlmProvider::embedded : engineReady;
    StrategyRecommendation out;
    const QString path = enginePath && !enginePath->isEmpty() ? *enginePath : chosenOnDevice;
    if (onDevice && !path.isEmpty()) {
        const QStringList parts = path.split(QRegularExpression(QStringLiteral(R"([/\\])")), Qt::SkipEmptyParts);
        out.modelName = parts.isEmpty() ? path : parts.last();
    } else if (ref && !ref->model().isEmpty()) {
        out.modelName = ref->model();
    } else if (ref && !ref->name().isEmpty()) {
        out.modelName = ref->name();
    } else {
        out.modelName = L::of().lsdActiveModel();
    }
    out.small = onDevice || (ref && ref->isSlm()) || isSmallModel(out.modelName);
    out.strategy = out.small ? QStringLiteral("prefilter") : QStringLiteral("progressive");
    return out;
}

QStringList LlmSettingsDialog::strategies() {
    return {QStringLiteral("auto"), QStringLiteral("progressive"), QStringLiteral("prefilter"),
            QStringLiteral("direct")};
}

bool LlmSettingsDialog::keysMayGoTo(const QString& serverBaseUrl) {
    return norbrel_api::ServerApiClient::secretsMayGoTo(serverBaseUrl);
}

// ---- construction ----------------------------------------------------------------------------

LlmSettingsDialog::LlmSettingsDialog(std::shared_ptr<LlmSettingsService> service,
                                     std::optional<norbrel_api::ServerApiClient> serverClient, QWidget* parent)
    : AdaptiveDialogFrame(frame(), parent), _service(std::move(service)), _client(std::move(serverClient)) {
    setObjectName(QStringLiteral("llmSettingsDialog"));
    for (auto** c : {&_nameC, &_modelC, &_keyC, &_baseC, &_tempC, &_maxTokensC, &_maxOutputC, &_warningC, &_topKC,
                     &_topPC, &_repeatC, &_seedC})
        *c = new mcp_ui_core::TextController(QString(), this);
    _ops = new mcp_ui_core::AsyncAction(this);
    build();
    relabel();
    refreshMode();
    _initFromService();
}

LlmSettingsDialog::~LlmSettingsDialog() = default;

void LlmSettingsDialog::build() {
    auto* bar = new QHBoxLayout;
    _closeIcon = new QToolButton(this);
    _closeIcon->setObjectName(QStringLiteral("closeButton"));
    _closeIcon->setText(QStringLiteral("✕"));
    connect(_closeIcon, &QToolButton::clicked, this, &LlmSettingsDialog::requestClose);
    bar->addWidget(_closeIcon);
    _title = new QLabel(this);
    _title->setObjectName(QStringLiteral("dialogTitle"));
    _title->setProperty("role", "headlineMedium");
    bar->addWidget(_title, 1);
    _saveIcon = new QToolButton(this);
    _saveIcon->setObjectName(QStringLiteral("saveIconButton"));
    _saveIcon->setText(QStringLiteral("✓"));
    connect(_saveIcon, &QToolButton::clicked, this, &LlmSettingsDialog::_saveAllSettings);
    bar->addWidget(_saveIcon);
    body()->addLayout(bar);

    _tabs = new QTabBar(this);
    _tabs->setObjectName(QStringLiteral("llmTabs"));
    _tabs->addTab(QString());
    _tabs->addTab(QString());
    connect(_tabs, &QTabBar::currentChanged, this, [this](int index) {
        if (_pages) _pages->setCurrentIndex(index);
        if (index == 1) showEmbeddedTab();
    });
    body()->addWidget(_tabs);

    _loadingLabel = new QLabel(QStringLiteral("…"), this);
    _loadingLabel->setAlignment(Qt::AlignCenter);
    body()->addWidget(_loadingLabel, 1);

    // List mode: the global section over the two tabs' pages.
    _listScroll = new QScrollArea(this);
    _listScroll->setObjectName(QStringLiteral("llmListScroll"));
    _listScroll->setWidgetResizable(true);
    _listScroll->setFrameShape(QFrame::NoFrame);
    auto* listContent = new QWidget;
    auto* listCol = new QVBoxLayout(listContent);
    buildGlobalSection(listCol);
    _pages = new QStackedWidget(listContent);
    auto* llms = new QWidget;
    auto* llmsCol = new QVBoxLayout(llms);
    llmsCol->setContentsMargins(0, 8, 0, 0);
    auto* headRow = new QHBoxLayout;
    auto* headText = new QVBoxLayout;
    _heading = new QLabel(llms);
    _heading->setProperty("role", "titleMedium");
    _headingLine = new QLabel(llms);
    _headingLine->setWordWrap(true);
    headText->addWidget(_heading);
    headText->addWidget(_headingLine);
    headRow->addLayout(headText, 1);
    _add = makeButton(QString(), llms);
    _add->setObjectName(QStringLiteral("addLlmButton"));
    connect(_add, &QPushButton::clicked, this, &LlmSettingsDialog::_startAddProfile);
    headRow->addWidget(_add);
    llmsCol->addLayout(headRow);
    _noProfiles = new QLabel(llms);
    _noProfiles->setObjectName(QStringLiteral("noProfilesText"));
    _noProfiles->setWordWrap(true);
    llmsCol->addWidget(_noProfiles);
    _cards = new QVBoxLayout;
    llmsCol->addLayout(_cards);
    llmsCol->addStretch(1);
    _pages->addWidget(llms);
    auto* embedded = new QWidget;
    _embeddedCol = new QVBoxLayout(embedded);
    _embeddedCol->setContentsMargins(0, 8, 0, 0);
    _embeddedInfo = new QLabel(embedded);
    _embeddedInfo->setObjectName(QStringLiteral("embeddedInfo"));
    _embeddedInfo->setWordWrap(true);
    _embeddedInfo->setProperty("role", "infoCard");
    _embeddedCol->addWidget(_embeddedInfo);
    _embeddedCol->addStretch(1);
    _pages->addWidget(embedded);
    listCol->addWidget(_pages, 1);
    _listScroll->setWidget(listContent);
    body()->addWidget(_listScroll, 1);

    // Edit mode.
    _editScroll = new QScrollArea(this);
    _editScroll->setObjectName(QStringLiteral("llmEditScroll"));
    _editScroll->setWidgetResizable(true);
    _editScroll->setFrameShape(QFrame::NoFrame);
    auto* editContent = new QWidget;
    _editCol = new QVBoxLayout(editContent);
    auto* editHead = new QHBoxLayout;
    _back = new QToolButton(editContent);
    _back->setObjectName(QStringLiteral("backButton"));
    _back->setText(QStringLiteral("←"));
    connect(_back, &QToolButton::clicked, this, &LlmSettingsDialog::cancelEdit);
    editHead->addWidget(_back);
    _editHeading = new QLabel(editContent);
    _editHeading->setProperty("role", "titleMedium");
    editHead->addWidget(_editHeading, 1);
    _editCol->addLayout(editHead);
    _error = new QLabel(editContent);
    _error->setObjectName(QStringLiteral("errorText"));
    _error->setWordWrap(true);
    _error->setStyleSheet(QStringLiteral("color: #D32F2F;"));
    _error->hide();
    _editCol->addWidget(_error);
    auto* editButtons = new QHBoxLayout;
    editButtons->addStretch(1);
    _cancelEdit = makeButton(QString(), editContent, QStringLiteral("text"));
    _cancelEdit->setObjectName(QStringLiteral("cancelButton"));
    connect(_cancelEdit, &QPushButton::clicked, this, &LlmSettingsDialog::cancelEdit);
    _saveProfile = makeButton(QString(), editContent);
    _saveProfile->setObjectName(QStringLiteral("saveProfileButton"));
    connect(_saveProfile, &QPushButton::clicked, this, &LlmSettingsDialog::_saveCurrentEditingProfile);
    editButtons->addWidget(_cancelEdit);
    editButtons->addWidget(_saveProfile);
    _editCol->addLayout(editButtons);
    _editCol->addStretch(1);
    _editScroll->setWidget(editContent);
    body()->addWidget(_editScroll, 1);

    _save = makeButton(QString(), this);
    _save->setObjectName(QStringLiteral("saveButton"));
    connect(_save, &QPushButton::clicked, this, &LlmSettingsDialog::_saveAllSettings);
    body()->addWidget(_save);

    _ops->disableWhileBusy(_save);
    _ops->disableWhileBusy(_saveIcon);
    _ops->disableWhileBusy(_saveProfile);
}

void LlmSettingsDialog::buildGlobalSection(QVBoxLayout* into) {
    _global = new QFrame;
    _global->setObjectName(QStringLiteral("globalSection"));
    _global->setProperty("role", "card");
    auto* col = new QVBoxLayout(_global);
    _globalHeader = new QToolButton(_global);
    _globalHeader->setObjectName(QStringLiteral("globalHeader"));
    _globalHeader->setToolButtonStyle(Qt::ToolButtonTextOnly);
    _globalHeader->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    connect(_globalHeader, &QToolButton::clicked, this, [this] {
        _expanded = !_expanded;
        refreshGlobal();
    });
    col->addWidget(_globalHeader);
    _summary = new QLabel(_global);
    _summary->setObjectName(QStringLiteral("globalSummary"));
    col->addWidget(_summary);
    _globalBody = new QWidget(_global);
    auto* body = new QVBoxLayout(_globalBody);
    body->setContentsMargins(0, 0, 0, 0);
    _inject = new QCheckBox(_globalBody);
    _inject->setObjectName(QStringLiteral("injectRulesField"));
    connect(_inject, &QCheckBox::toggled, this, [this](bool on) {
        _opts.injectToolCallingRules = on;
        refreshGlobal();
    });
    body->addWidget(_inject);
    _injectNote = new QLabel(_globalBody);
    _injectNote->setWordWrap(true);
    _injectNote->setProperty("role", "bodySmall");
    body->addWidget(_injectNote);
    auto* divider = new QFrame(_globalBody);
    divider->setFrameShape(QFrame::HLine);
    body->addWidget(divider);
    _strategyTitle = new QLabel(_globalBody);
    _strategyTitle->setProperty("role", "titleSmall");
    body->addWidget(_strategyTitle);
    auto* row = new QBoxLayout(QBoxLayout::LeftToRight);
    _strategyRow = row;
    _globalBody->installEventFilter(this);
    auto* strategyBox = new QVBoxLayout;
    _strategyLabel = new QLabel(_globalBody);
    _strategy = new QComboBox(_globalBody);
    _strategy->setObjectName(QStringLiteral("strategyField"));
    _strategyLabel->setBuddy(_strategy);
    connect(_strategy, &QComboBox::activated, this, [this](int index) {
        const QString value = _strategy->itemData(index).toString();
        _opts.toolDeliveryStrategy = value;
        if (value == QLatin1String("prefilter")) _opts.enable2ndStageToolFiltering = true;
        else if (value == QLatin1String("direct") || value == QLatin1String("progressive"))
            _opts.enable2ndStageToolFiltering = false;
        refreshGlobal();
    });
    strategyBox->addWidget(_strategyLabel);
    strategyBox->addWidget(_strategy);
    row->addLayout(strategyBox, 3);
    _filterBox = new QWidget(_globalBody);
    auto* filterCol = new QVBoxLayout(_filterBox);
    filterCol->setContentsMargins(0, 0, 0, 0);
    _filterLabel = new QLabel(_filterBox);
    _filterModel = new QComboBox(_filterBox);
    _filterModel->setObjectName(QStringLiteral("filterModelField"));
    _filterLabel->setBuddy(_filterModel);
    connect(_filterModel, &QComboBox::activated, this, [this](int index) {
        _opts.toolFilteringLlmSource = _filterModel->itemData(index).toString();
        refreshGlobal();
    });
    filterCol->addWidget(_filterLabel);
    filterCol->addWidget(_filterModel);
    row->addWidget(_filterBox, 2);
    body->addLayout(row);
    _recommendationBox = new QFrame(_globalBody);
    _recommendationBox->setObjectName(QStringLiteral("recommendationBox"));
    auto* rec = new QVBoxLayout(_recommendationBox);
    _recommendation = new QLabel(_recommendationBox);
    _recommendation->setObjectName(QStringLiteral("recommendation"));
    _recommendation->setWordWrap(true);
    _recommendationWhy = new QLabel(_recommendationBox);
    _recommendationWhy->setWordWrap(true);
    _recommendationWhy->setProperty("role", "bodySmall");
    rec->addWidget(_recommendation);
    rec->addWidget(_recommendationWhy);
    body->addWidget(_recommendationBox);
    _description = new QLabel(_globalBody);
    _description->setObjectName(QStringLiteral("strategyDescription"));
    _description->setWordWrap(true);
    body->addWidget(_description);
    col->addWidget(_globalBody);
    into->addWidget(_global);
}

void LlmSettingsDialog::relabel() {
    const L& l = L::of(this);
    _closeIcon->setToolTip(l.close());
    _closeIcon->setAccessibleName(l.close());
    _title->setText(l.llmSettings());
    _saveIcon->setToolTip(l.save());
    _saveIcon->setAccessibleName(l.save());
    _tabs->setTabText(0, l.lsdTabLlms());
    _tabs->setTabText(1, l.lsdTabEmbedded());
    _heading->setText(l.lsdConfigured());
    _headingLine->setText(l.lsdConfiguredLine());
    _add->setText(QStringLiteral("+ ") + l.lsdAdd());
    _noProfiles->setText(l.lsdNoProfiles());
    _embeddedInfo->setText(l.lsdEmbeddedInfo());
    _back->setToolTip(l.lsdBackToList());
    _back->setAccessibleName(l.lsdBackToList());
    _editHeading->setText(l.lsdEditProfile());
    _cancelEdit->setText(l.cancel());
    _saveProfile->setText(l.lsdSaveProfile());
    _save->setText(l.save());
    _inject->setText(l.lsdInject());
    _injectNote->setText(l.lsdInjectNote());
    _strategyTitle->setText(l.lsdStrategyTitle());
    _strategyLabel->setText(l.lsdStrategyField());
    _filterLabel->setText(l.lsdFilterField());
    refreshGlobal();
    if (!_loading) rebuildCards();
}

void LlmSettingsDialog::changeEvent(QEvent* event) {
    AdaptiveDialogFrame::changeEvent(event);
    if (event->type() == QEvent::LanguageChange && _title) relabel();
}

// ---- loading ---------------------------------------------------------------------------------

void LlmSettingsDialog::takeFromService() {
    _profiles = _service->profiles();
    const std::optional<NamedLlmProfile> selected = _service->selectedProfile();
    _selectedId = selected ? selected->id() : (_profiles.empty() ? QString() : _profiles.front().id());
}

QCoro::Task<void> LlmSettingsDialog::_initFromService() {
    QPointer<LlmSettingsDialog> self(this);
    std::shared_ptr<LlmSettingsService> service = _service;
    const std::optional<norbrel_api::ServerApiClient> client = _client;
    if (!service->isLoaded()) {
        auto loading = service->load();
        co_await loading;
    }
    mcp_core::Json fetched;
    if (client) {
        if (!keysMayGoTo(client->baseUrl())) {
            log.info(
                QStringLiteral("[LLM Settings] The task server is not reached over https; using the local "
                               "settings"));
        } else {
            try {
                auto getting = client->getLlmSettings();
                fetched = co_await getting;
            } catch (const std::exception& e) {
                log.info(QStringLiteral("[LLM Settings] Failed to load from server — falling back to local: ") +
                         mcp_core::errorText(e));
            }
        }
    }
    if (!self) co_return;
    if (fetched.is_object() && !fetched.empty()) service->applyRemoteState(fetched);
    takeFromService();
    _opts = service->toolOptions();
    if (!_opts.enable2ndStageToolFiltering) _opts.enable2ndStageToolFiltering = !service->isSlm();
    _savedOpts = _opts;
    _loading = false;
    rebuildCards();
    refreshGlobal();
    // Nothing usable yet: straight into the active profile's editor.
    const std::optional<NamedLlmProfile> selected = service->selectedProfile();
    if (!service->isConfigured() && (!selected || selected->provider() == LlmProvider::none)) {
        _firstRun = true;
        if (selected) {
            openEditor(*selected);
        } else {
            _startAddProfile();
        }
        if (_editProvider == LlmProvider::none && _form) {
            const int index = _form->providerField()->findData(configKey(LlmProvider::openaiCompatible));
            _form->providerField()->setCurrentIndex(index);
            Q_EMIT _form->providerField()->activated(index);
        }
        _editSnapshot = editSnapshot();
        if (_form && isVisible()) _form->providerField()->setFocus(Qt::OtherFocusReason);
    }
    refreshMode();
    Q_EMIT loaded();
}

// ---- modes -----------------------------------------------------------------------------------

void LlmSettingsDialog::refreshMode() {
    const bool editing = isEditing();
    _loadingLabel->setVisible(_loading);
    _tabs->setVisible(!_loading);
    _listScroll->setVisible(!_loading && !editing);
    _editScroll->setVisible(!_loading && editing);
    _saveIcon->setVisible(!_loading && !editing);
    _save->setVisible(!_loading && !editing);
    setDefaultButton(editing ? _saveProfile : _save);
    setCancelButton(nullptr);
}

void LlmSettingsDialog::rebuildCards() {
    while (QLayoutItem* item = _cards->takeAt(0)) {
        if (QWidget* w = item->widget()) w->deleteLater();
        delete item;
    }
    const L& l = L::of(this);
    _noProfiles->setVisible(_profiles.empty());
    for (const NamedLlmProfile& p : _profiles) {
        auto* card = new QFrame;
        card->setObjectName(QStringLiteral("profileCard"));
        card->setProperty("profileId", p.id());
        card->setProperty("role", "card");
        auto* col = new QVBoxLayout(card);
        auto* head = new QHBoxLayout;
        auto* name = new QLabel(p.name(), card);
        name->setProperty("role", "titleSmall");
        head->addWidget(name, 1);
        if (p.id() == _selectedId) {
            auto* badge = new QLabel(l.lsdActiveBadge(), card);
            badge->setObjectName(QStringLiteral("activeBadge"));
            badge->setStyleSheet(QStringLiteral("color: #2E7D32; font-weight: 600;"));
            head->addWidget(badge);
        }
        col->addLayout(head);
        auto* line = new QLabel(LlmSettingsFormWidget::providerLabel(p.provider()) + QStringLiteral(" • ") +
                                    (p.model().isEmpty() ? l.lsdNoModel() : p.model()),
                                card);
        line->setObjectName(QStringLiteral("profileLine"));
        col->addWidget(line);
        auto* actions = new QHBoxLayout;
        const QString id = p.id();
        const auto action = [&](const QString& objectName, const QString& text, auto slot) {
            QPushButton* b = makeButton(text, card, QStringLiteral("text"));
            b->setObjectName(objectName);
            connect(b, &QPushButton::clicked, this, [this, id, slot] { (this->*slot)(id); });
            actions->addWidget(b);
        };
        if (p.id() != _selectedId)
            action(QStringLiteral("setActiveButton"), l.lsdSetActive(), &LlmSettingsDialog::_selectProfile);
        action(QStringLiteral("cloneButton"), l.lsdClone(), &LlmSettingsDialog::_cloneProfile);
        action(QStringLiteral("editButton"), l.lsdEditProfile(), &LlmSettingsDialog::_startEditProfile);
        action(QStringLiteral("deleteButton"), l.lsdDeleteProfile(), &LlmSettingsDialog::_deleteProfile);
        actions->addStretch(1);
        col->addLayout(actions);
        _cards->addWidget(card);
    }
    refreshGlobal();
}

QWidget* LlmSettingsDialog::profileCard(const QString& profileId) const {
    for (int i = 0; i < _cards->count(); ++i)
        if (QWidget* w = _cards->itemAt(i)->widget(); w && w->property("profileId").toString() == profileId) return w;
    return nullptr;
}

QPushButton* LlmSettingsDialog::cardButton(const QString& profileId, const QString& name) const {
    QWidget* card = profileCard(profileId);
    return card ? card->findChild<QPushButton*>(name) : nullptr;
}

StrategyRecommendation LlmSettingsDialog::currentRecommendation() const {
    std::shared_ptr<EmbeddedLlmAdapter> adapter = EmbeddedLlmAdapter::instance();
    const bool ready = adapter && adapter->isLoaded();
    const std::optional<QString> path = adapter ? adapter->currentModelPath() : std::nullopt;
    return recommend(_profiles, _selectedId, _service->selectedProfile(), ready, path, _embeddedModel);
}

void LlmSettingsDialog::refreshGlobal() {
    if (!_summary) return;
    const L& l = L::of(this);
    // A button reads "&" as a mnemonic mark; the title shows it as it is.
    _globalHeader->setText(QString(l.lsdGlobalTitle()).replace(QLatin1Char('&'), QStringLiteral("&&")) +
                           (_expanded ? QStringLiteral("  ▴") : QStringLiteral("  ▾")));
    _summary->setText(l.lsdSummary().arg(_opts.toolDeliveryStrategy.toUpper(),
                                         _opts.injectToolCallingRules ? l.lsdActive() : l.lsdOff()));
    _summary->setVisible(!_expanded);
    _globalBody->setVisible(_expanded);
    {
        const QSignalBlocker quiet(_inject);
        _inject->setChecked(_opts.injectToolCallingRules);
    }
    {
        const QSignalBlocker quiet(_strategy);
        _strategy->clear();
        for (const QString& value : strategies()) _strategy->addItem(strategyLabel(value), value);
        const int index = _strategy->findData(_opts.toolDeliveryStrategy);
        _strategy->setCurrentIndex(std::max(0, index));
    }
    const bool filterShown =
        _opts.toolDeliveryStrategy == QLatin1String("prefilter") || _opts.toolDeliveryStrategy == QLatin1String("auto");
    _filterBox->setVisible(filterShown);
    {
        const QSignalBlocker quiet(_filterModel);
        _filterModel->clear();
        for (const NamedLlmProfile& p : _profiles) _filterModel->addItem(p.name(), p.id());
        if (_profiles.empty()) _filterModel->addItem(l.lsdLlm1Primary(), QStringLiteral("llm1"));
        // A source that is no shown profile shows the first one; the option stays as it is.
        const int index = _filterModel->findData(_opts.toolFilteringLlmSource);
        _filterModel->setCurrentIndex(std::max(0, index));
    }
    if (_loading) return;
    const StrategyRecommendation rec = currentRecommendation();
    const QString name = rec.strategy == QLatin1String("prefilter") ? l.lsdPrefilterName() : l.lsdProgressiveName();
    const bool matches = _opts.toolDeliveryStrategy == rec.strategy;
    _recommendation->setText(
        (matches ? QStringLiteral("✓ ") : QStringLiteral("💡 ")) +
        l.lsdRecommended().arg(rec.modelName, rec.small ? l.lsdLocalSlm() : l.lsdCloudLlm(), name));
    _recommendationWhy->setText(rec.small ? l.lsdSmallWhy().arg(rec.modelName) : l.lsdCloudWhy().arg(rec.modelName));
    _recommendationBox->setProperty("matches", matches);
    _recommendationBox->setStyleSheet(matches ? QStringLiteral("QFrame#recommendationBox { border: 1px solid "
                                                               "palette(highlight); border-radius: 8px; }")
                                              : QStringLiteral("QFrame#recommendationBox { border: 1px solid "
                                                               "#B8860B; border-radius: 8px; }"));
    _description->setText(descriptionOf(_opts.toolDeliveryStrategy));
}

void LlmSettingsDialog::showEmbeddedTab() {
    if (_embeddedPicker) return;
    QPointer<LlmSettingsDialog> self(this);
    _embeddedPicker = new EmbeddedModelPickerWidget(
        _embeddedModel,
        [self](const QString& id) {
            if (!self) return;
            self->_embeddedModel = id;
            self->refreshGlobal();
        },
        _client, _pages->widget(1));
    _embeddedPicker->setObjectName(QStringLiteral("embeddedPicker"));
    _embeddedCol->insertWidget(1, _embeddedPicker);
}

// ---- editing ---------------------------------------------------------------------------------

void LlmSettingsDialog::openEditor(const NamedLlmProfile& p) {
    _editingId = p.id();
    _editProvider = p.provider();
    _nameC->setText(p.name());
    _modelC->setText(p.model());
    _keyC->setText(p.apiKey());
    _baseC->setText(p.baseUrl());
    _tempC->setText(storedRealText(p.temperature()));
    _maxTokensC->setText(QString::number(p.maxTokens()));
    _maxOutputC->setText(QString::number(p.maxToolOutputSize()));
    _warningC->setText(QString::number(p.tokenWarningThreshold()));
    _topKC->setText(textOf(p.topK()));
    _topPC->setText(textOf(p.topP()));
    _repeatC->setText(textOf(p.repeatPenalty()));
    _seedC->setText(textOf(p.seed()));
    _isSlm = p.isSlm();
    _isMultiModal = p.isMultiModal();
    _thinking = p.thinking();
    _useNativeToolCall = p.useNativeToolCall();
    _useSafeToolCall = p.useSafeToolCall();
    _error->hide();
    if (_form) {
        // A fresh form for every profile, so the stored key of one never
        // becomes the kept value of another.
        _form->deleteLater();
        _form = nullptr;
    }
    placeForm();
    _editSnapshot = editSnapshot();
    refreshMode();
    if (isVisible()) _form->nameField()->setFocus(Qt::OtherFocusReason);
}

void LlmSettingsDialog::placeForm() {
    LlmSettingsFormArgs a;
    a.providerKey = configKey(_editProvider);
    a.nameController = _nameC;
    a.modelController = _modelC;
    a.apiKeyController = _keyC;
    a.baseUrlController = _baseC;
    a.temperatureController = _tempC;
    a.maxTokensController = _maxTokensC;
    a.maxToolOutputSizeController = _maxOutputC;
    a.tokenWarningThresholdController = _warningC;
    a.topKController = _topKC;
    a.topPController = _topPC;
    a.repeatPenaltyController = _repeatC;
    a.seedController = _seedC;
    a.isSlm = _isSlm;
    a.isMultiModal = _isMultiModal;
    a.thinking = _thinking;
    a.useNativeToolCall = _useNativeToolCall;
    a.useSafeToolCall = _useSafeToolCall;
    a.enableToolParameterAutoRecovery = _opts.enableToolParameterAutoRecovery;
    a.settingsService = _service;
    a.serverClient = _client;
    QPointer<LlmSettingsDialog> self(this);
    a.onProviderChanged = [self](const QString& key) {
        if (!self) return;
        self->_editProvider = llmProviderFromConfigKey(key);
        self->placeForm();
    };
    const auto flag = [self](bool LlmSettingsDialog::*member) {
        return [self, member](bool on) {
            if (!self) return;
            self.data()->*member = on;
            self->placeForm();
        };
    };
    a.onSlmChanged = flag(&LlmSettingsDialog::_isSlm);
    a.onMultiModalChanged = flag(&LlmSettingsDialog::_isMultiModal);
    a.onThinkingChanged = flag(&LlmSettingsDialog::_thinking);
    a.onNativeToolCallChanged = flag(&LlmSettingsDialog::_useNativeToolCall);
    a.onSafeToolCallChanged = flag(&LlmSettingsDialog::_useSafeToolCall);
    a.showLlm2Option = false;
    if (_form) {
        _form->update(std::move(a));
        return;
    }
    _form = new LlmSettingsFormWidget(std::move(a), _editScroll->widget());
    _editCol->insertWidget(1, _form);
}

QString LlmSettingsDialog::editSnapshot() const {
    QStringList parts;
    for (auto* c : {_nameC, _modelC, _keyC, _baseC, _tempC, _maxTokensC, _maxOutputC, _warningC, _topKC, _topPC,
                    _repeatC, _seedC})
        parts << c->text();
    parts << configKey(_editProvider) << QString::number(_isSlm) << QString::number(_isMultiModal)
          << QString::number(_thinking) << QString::number(_useNativeToolCall) << QString::number(_useSafeToolCall);
    return parts.join(QChar(0x1F));
}

bool LlmSettingsDialog::hasUnsavedChanges() const {
    if (isEditing() && editSnapshot() != _editSnapshot) return true;
    return !_loading && !(_opts == _savedOpts);
}

NamedLlmProfile LlmSettingsDialog::editedProfile() const {
    NamedLlmProfile::Fields f;
    f.id = _editingId.value_or(QString());
    f.name = _nameC->text().trimmed();
    f.provider = _editProvider;
    f.model = _modelC->text().trimmed();
    f.apiKey = _editProvider == LlmProvider::embedded ? QString() : _keyC->text().trimmed();
    f.baseUrl = _baseC->text().trimmed();
    f.temperature = realOf(_tempC->text()).value_or(0.2);
    f.maxTokens = integerOf(_maxTokensC->text()).value_or(0);
    f.maxToolOutputSize = integerOf(_maxOutputC->text()).value_or(2560000);
    f.tokenWarningThreshold = integerOf(_warningC->text()).value_or(1500000);
    f.isSlm = _isSlm;
    f.isMultiModal = _isMultiModal;
    f.thinking = _thinking;
    f.useNativeToolCall = _useNativeToolCall;
    f.useSafeToolCall = _useSafeToolCall;
    f.topK = integerOf(_topKC->text());
    f.topP = realOf(_topPC->text());
    f.repeatPenalty = realOf(_repeatC->text());
    f.seed = integerOf(_seedC->text());
    return NamedLlmProfile(std::move(f));
}

void LlmSettingsDialog::_startAddProfile() {
    NamedLlmProfile::Fields f;
    f.id = QStringLiteral("llm_") + QString::number(QDateTime::currentMSecsSinceEpoch());
    f.name = QStringLiteral("LLM ") + QString::number(_profiles.size() + 1);
    f.provider = LlmProvider::gemini;
    f.model = QStringLiteral("gemini-3.8-flash");
    f.apiKey = _service->getApiKeyForProvider(LlmProvider::gemini);
    openEditor(NamedLlmProfile(std::move(f)));
}

void LlmSettingsDialog::_startEditProfile(const QString& id) {
    for (const NamedLlmProfile& p : _profiles)
        if (p.id() == id) return openEditor(p);
}

void LlmSettingsDialog::leaveEditor() {
    _editingId.reset();
    _error->hide();
    if (_form) {
        _form->deleteLater();
        _form = nullptr;
    }
    for (auto* c : {_nameC, _modelC, _keyC, _baseC}) c->setText(QString());
    refreshMode();
    if (isVisible() && _add->isVisible()) _add->setFocus(Qt::OtherFocusReason);
}

QString LlmSettingsDialog::errorText() const { return _error->isVisibleTo(this) ? _error->text() : QString(); }

// ---- operations ------------------------------------------------------------------------------

void LlmSettingsDialog::_saveCurrentEditingProfile() {
    _ops->run([this](QPointer<QWidget> owner) { return saveEdited(owner); });
}

QCoro::Task<void> LlmSettingsDialog::saveEdited(QPointer<QWidget> owner) {
    if (!isEditing()) co_return;
    const QString name = _nameC->text().trimmed();
    if (name.isEmpty()) co_return;
    const NamedLlmProfile profile = editedProfile();
    // On a first start the profile is what the program will use at once.
    const QString problem = _firstRun
                                ? problemWith(profile.provider(), profile.model(), profile.apiKey(), profile.baseUrl())
                                : baseUrlProblem(profile.baseUrl());
    if (!problem.isEmpty()) {
        _error->setText(problem);
        _error->show();
        co_return;
    }
    _error->hide();
    std::shared_ptr<LlmSettingsService> service = _service;
    auto saving = service->saveProfile(profile);
    co_await saving;
    if (!owner) co_return;
    takeFromService();
    leaveEditor();
    rebuildCards();
    auto syncing = _syncToServer();
    co_await syncing;
    if (!owner) co_return;
    SnackBar::show(this, L::of(this).lsdSavedProfile().arg(quoted(name)), SnackKind::success);
    Q_EMIT operationEnded();
    if (_firstRun) {
        _firstRun = false;
        auto closing = saveAll(owner);
        co_await closing;
    }
}

void LlmSettingsDialog::_cloneProfile(const QString& id) {
    _ops->run([this, id](QPointer<QWidget> owner) -> QCoro::Task<void> {
        std::shared_ptr<LlmSettingsService> service = _service;
        const std::optional<NamedLlmProfile> source = service->getProfile(id);
        if (!source) co_return;
        auto cloning = service->cloneProfile(id);
        const NamedLlmProfile copy = co_await cloning;
        if (!owner) co_return;
        takeFromService();
        rebuildCards();
        auto syncing = _syncToServer();
        co_await syncing;
        if (!owner) co_return;
        SnackBar::Message m;
        m.text = L::of(this).lsdCloned().arg(quoted(source->name()), quoted(copy.name()));
        m.kind = SnackKind::success;
        m.actionLabel = L::of(this).lsdEdit();
        QPointer<LlmSettingsDialog> self(this);
        const QString copyId = copy.id();
        m.action = [self, copyId] {
            if (self && !self->isEditing()) self->_startEditProfile(copyId);
        };
        SnackBar::of(this).enqueue(std::move(m));
        Q_EMIT operationEnded();
    });
}

void LlmSettingsDialog::_deleteProfile(const QString& id) {
    if (_profiles.size() <= 1) {
        SnackBar::show(this, L::of(this).lsdOnlyProfile(), SnackKind::error);
        return;
    }
    _ops->run([this, id](QPointer<QWidget> owner) -> QCoro::Task<void> {
        QString name;
        for (const NamedLlmProfile& p : _profiles)
            if (p.id() == id) name = p.name();
        ConfirmOptions ask;
        ask.title = ShownText([value = quoted(name)] { return L::of().lsdDeleteTitle().arg(value); });
        ask.text = lookedUp(&L::lsdDeleteText);
        ask.confirmLabel = lookedUp(&L::lsdDelete);
        ask.destructive = true;
        auto asking = ConfirmDialog::ask(this, ask);
        const bool yes = co_await asking;
        if (!owner || !yes) co_return;
        std::shared_ptr<LlmSettingsService> service = _service;
        QString failure;
        try {
            auto deleting = service->deleteProfile(id);
            co_await deleting;
        } catch (const LastProfileError& e) {
            failure = mcp_core::messageOf(e);
        }
        if (!owner) co_return;
        if (!failure.isNull()) {
            SnackBar::show(this, failure, SnackKind::error);
            co_return;
        }
        takeFromService();
        rebuildCards();
        auto syncing = _syncToServer();
        co_await syncing;
        if (owner) Q_EMIT operationEnded();
    });
}

void LlmSettingsDialog::_selectProfile(const QString& id) {
    _ops->run([this, id](QPointer<QWidget> owner) -> QCoro::Task<void> {
        std::shared_ptr<LlmSettingsService> service = _service;
        auto selecting = service->selectProfile(id);
        co_await selecting;
        if (!owner) co_return;
        const std::optional<NamedLlmProfile> chosen = service->getProfile(id);
        if (!chosen) co_return;
        _profiles = service->profiles();
        _selectedId = id;
        rebuildCards();
        auto syncing = _syncToServer();
        co_await syncing;
        if (!owner) co_return;
        SnackBar::show(this, L::of(this).lsdActiveSet().arg(quoted(chosen->name())), SnackKind::success);
        Q_EMIT operationEnded();
    });
}

void LlmSettingsDialog::_saveAllSettings() {
    _ops->run([this](QPointer<QWidget> owner) { return saveAll(owner); });
}

QCoro::Task<void> LlmSettingsDialog::saveAll(QPointer<QWidget> owner) {
    std::shared_ptr<LlmSettingsService> service = _service;
    const LlmToolOptions opts = _opts;
    QString failure;
    try {
        auto a = service->setInjectToolCallingRules(opts.injectToolCallingRules);
        co_await a;
        auto b = service->setEnable2ndStageToolFiltering(opts.enable2ndStageToolFiltering.value_or(true));
        co_await b;
        auto c = service->setToolFilteringLlmSource(opts.toolFilteringLlmSource);
        co_await c;
        auto d = service->setToolDeliveryStrategy(opts.toolDeliveryStrategy);
        co_await d;
        if (owner) {
            auto syncing = _syncToServer();
            co_await syncing;
        }
    } catch (const std::exception& e) {
        failure = mcp_core::errorText(e);
    }
    if (!failure.isNull()) {
        log.info(QStringLiteral("[LLM Settings] save error: ") + failure);
        if (owner) SnackBar::show(this, L::of(this).lsdSaveFailed().arg(failure), SnackKind::error);
        co_return;
    }
    if (!owner) co_return;
    _savedOpts = _opts;
    SnackBar::show(this, L::of(this).lsdSaved(), SnackKind::success);
    Q_EMIT operationEnded();
    done(true);
}

mcp_core::Json LlmSettingsDialog::syncPayload() const {
    std::optional<NamedLlmProfile> one = _service->selectedProfile();
    if (!one && !_profiles.empty()) one = _profiles.front();
    std::optional<NamedLlmProfile> two = _profiles.size() >= 2 ? std::optional(_profiles[1]) : one;
    mcp_core::Json out = mcp_core::Json::object();
    mcp_core::Json list = mcp_core::Json::array();
    for (const NamedLlmProfile& p : _profiles) list.push_back(p.toJson());
    out["profiles"] = list;
    out["selected_profile_id"] = _selectedId.toStdString();
    const auto set = [&out](const std::optional<NamedLlmProfile>& p, const char* suffix, bool withOptions,
                            const LlmToolOptions& opts) {
        const NamedLlmProfile d(NamedLlmProfile::Fields{});
        const NamedLlmProfile& v = p ? *p : d;
        const auto k = [suffix](const char* name) { return std::string(name) + suffix; };
        out[k("provider")] = configKey(v.provider()).toStdString();
        out[k("model")] = v.model().toStdString();
        out[k("api_key")] = v.apiKey().toStdString();
        out[k("base_url")] = v.baseUrl().toStdString();
        out[k("temperature")] = v.temperature();
        out[k("max_tokens")] = v.maxTokens();
        out[k("is_slm")] = v.isSlm();
        out[k("is_multi_modal")] = v.isMultiModal();
        out[k("thinking")] = v.thinking();
        out[k("use_native_tool_call")] = v.useNativeToolCall();
        out[k("use_safe_tool_call")] = v.useSafeToolCall();
        if (withOptions) {
            out["enable_tool_parameter_auto_recovery"] = opts.enableToolParameterAutoRecovery;
            out["inject_tool_calling_rules"] = opts.injectToolCallingRules;
            out["enable_2nd_stage_tool_filtering"] = opts.enable2ndStageToolFiltering.value_or(true);
            out["tool_filtering_llm_source"] = opts.toolFilteringLlmSource.toStdString();
            out["tool_delivery_strategy"] = opts.toolDeliveryStrategy.toStdString();
        }
        out[k("max_tool_output_size")] = v.maxToolOutputSize();
        out[k("token_warning_threshold")] = v.tokenWarningThreshold();
        out[k("top_k")] = jsonOf(v.topK());
        out[k("top_p")] = jsonOf(v.topP());
        out[k("repeat_penalty")] = jsonOf(v.repeatPenalty());
        out[k("seed")] = jsonOf(v.seed());
    };
    set(one, "", true, _opts);
    set(two, "2", false, _opts);
    return out;
}

QCoro::Task<void> LlmSettingsDialog::_syncToServer() {
    if (!_client) co_return;
    QPointer<LlmSettingsDialog> self(this);
    const norbrel_api::ServerApiClient client = *_client;
    if (!keysMayGoTo(client.baseUrl())) {
        log.info(QStringLiteral("[LLM Settings] Failed to sync to server: not an https or loopback address"));
        SnackBar::show(this, L::of(this).lsdSyncRefused(), SnackKind::error);
        co_return;
    }
    std::shared_ptr<LlmSettingsService> service = _service;
    const mcp_core::Json payload = syncPayload();
    const std::vector<NamedLlmProfile> profiles = _profiles;
    QString failure;
    try {
        auto putting = client.putLlmSettings(payload);
        co_await putting;
    } catch (const std::exception& e) {
        failure = withoutKeys(mcp_core::errorText(e), profiles);
    }
    if (failure.isNull()) {
        // The service holds exactly what the server received.
        service->applyRemoteState(payload);
        co_return;
    }
    log.info(QStringLiteral("[LLM Settings] Failed to sync to server: ") + failure);
    if (self) SnackBar::show(self, L::of(self).lsdSyncFailed().arg(failure), SnackKind::warning);
}

// ---- leaving ---------------------------------------------------------------------------------

void LlmSettingsDialog::requestClose() {
    if (_asking) return;
    if (!hasUnsavedChanges()) {
        done();
        return;
    }
    askBeforeLeaving(true);
}

void LlmSettingsDialog::cancelEdit() {
    if (_asking || !isEditing()) return;
    if (editSnapshot() == _editSnapshot) {
        _firstRun = false;
        leaveEditor();
        return;
    }
    askBeforeLeaving(false);
}

QCoro::Task<void> LlmSettingsDialog::askBeforeLeaving(bool closing) {
    QPointer<LlmSettingsDialog> self(this);
    _asking = true;
    auto asking = UnsavedChangesDialog::ask(this);
    const UnsavedChoice choice = co_await asking;
    if (!self) co_return;
    _asking = false;
    switch (choice) {
    case UnsavedChoice::save:
        if (isEditing()) {
            if (closing) _firstRun = true; // saved, then the options, then closed
            _saveCurrentEditingProfile();
        } else {
            _saveAllSettings();
        }
        break;
    case UnsavedChoice::discard:
        if (closing) {
            done();
        } else {
            _firstRun = false;
            leaveEditor();
        }
        break;
    case UnsavedChoice::keepEditing: break;
    }
}

void LlmSettingsDialog::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape) {
        event->accept();
        if (isEditing()) cancelEdit();
        else requestClose();
        return;
    }
    AdaptiveDialogFrame::keyPressEvent(event);
}

void LlmSettingsDialog::showEvent(QShowEvent* event) {
    AdaptiveDialogFrame::showEvent(event);
    if (QWidget* layer = parentWidget()) layer->installEventFilter(this);
}

bool LlmSettingsDialog::eventFilter(QObject* watched, QEvent* event) {
    if (watched == _globalBody && event->type() == QEvent::Resize) {
        const bool wide = _globalBody->width() >= 600;
        _strategyRow->setDirection(wide ? QBoxLayout::LeftToRight : QBoxLayout::TopToBottom);
        _strategyRow->setStretch(0, wide ? 3 : 0);
        _strategyRow->setStretch(1, wide ? 2 : 0);
    }
    if (watched == parentWidget() && event->type() == QEvent::MouseButtonPress) {
        auto* layer = qobject_cast<DialogLayer*>(parentWidget());
        const auto* press = static_cast<QMouseEvent*>(event);
        if (layer && layer->topDialog() == this && !geometry().contains(press->position().toPoint())) {
            requestClose();
            return true;
        }
    }
    return AdaptiveDialogFrame::eventFilter(watched, event);
}

QCoro::Task<bool> LlmSettingsDialog::show(QWidget* context, std::shared_ptr<LlmSettingsService> service,
                                          std::optional<norbrel_api::ServerApiClient> serverClient) {
    auto* dialog = new LlmSettingsDialog(std::move(service), std::move(serverClient));
    auto asking = exec(context, dialog);
    const QVariant answer = co_await asking;
    co_return answer.isValid() && answer.toBool();
}

} // namespace norbrel
