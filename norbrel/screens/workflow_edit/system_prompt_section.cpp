/*
 * Two text fields hold the halves of one stored system prompt. load() splits the agent's text into
 * them, and typing, the preview, the wizard and generation join them back into the state's fields.
 * Hints are rebuilt by refreshHints(), which gathers tool names, filters them by the prompt's
 * steps, awaits the reader and writes the block if nothing newer has taken over. Code that fills a
 * field raises _loading first, so the change handlers stay quiet, and then stores for itself. The
 * coroutines outlive single events, so after a wait they check that the section still exists and,
 * where an answer belongs to one agent, that this agent is still on screen.
 */
#include "norbrel/screens/workflow_edit/system_prompt_section.h"

#include "mcp_core/utils/error_text.h"
#include "mcp_ui_core/widgets/text_controller.h"
#include "norbrel/l10n/l.h"
#include "norbrel/providers/app_scope.h"
#include "norbrel/screens/function_hints/function_hints_screen.h"
#include "norbrel/screens/workflow_edit/prompt_generation.h"
#include "norbrel/screens/workflow_edit/prompt_wizard_dialog.h"
#include "norbrel/screens/workflow_edit/system_prompt_rules.h"
#include "norbrel/services/llm/llm_service.h"
#include "norbrel/services/settings/llm_settings_service.h"
#include "norbrel/services/storage/function_hint_database_service.h"
#include "norbrel/utils/app_logger.h"
#include "norbrel/widgets/confirm_dialog.h"
#include "norbrel/widgets/relabel.h"
#include "norbrel/widgets/glyph_icon.h"
#include "norbrel/widgets/screen_registry.h"

#include <QEvent>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

namespace norbrel {

namespace {

constexpr const char* kToolbox = "toolbox";
// Marks an entry whose tools come from discovery. The rest of the type is the key in the
// discovered map, so "gh_mcp_abc" is looked up as "abc".
constexpr const char* kRegistryPrefix = "gh_mcp_";

QToolButton* chip(Glyph glyph, const char* name, QWidget* parent) {
    auto* b = new QToolButton(parent);
    b->setObjectName(QLatin1String(name));
    b->setFocusPolicy(Qt::StrongFocus);
    b->setAutoRaise(true);
    b->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    b->setIcon(glyphIcon(glyph, QColor(0xFF0277BD), 14));
    b->setStyleSheet(
        QStringLiteral("QToolButton { border: 1px solid rgba(2,119,189,80); border-radius: 10px; "
                       "padding: 2px 8px; }"));
    return b;
}

// Bounds the height between two line counts of the field's own font, plus 14 pixels. With a line
// spacing of 16, setLines(field, 3, 8) gives 62 to 142 pixels. The font has to be set before the
// call, as the hints field does with its fixed font.
void setLines(QPlainTextEdit* field, int from, int to) {
    const int line = field->fontMetrics().lineSpacing();
    field->setMinimumHeight(line * from + 14);
    field->setMaximumHeight(line * to + 14);
}

} // namespace

// Both arguments are taken by value, since the coroutine frame has to keep them alive while it is
// suspended; a reference could dangle after the first wait.
QCoro::Task<std::vector<FunctionHint>> SystemPromptEnvironment::readHintsFrom(
    std::optional<norbrel_api::ServerApiClient> client, QStringList names) {
    if (client) {
        // The server is asked for its whole list, so enabling, names and duplicates are sorted out
        // here by serverHintsFor(). The local store gets the names with the query instead.
        auto listing = client->getAllSkills();
        const norbrel_api::ServerApiClient::JsonList rows = co_await std::move(listing);
        std::vector<FunctionHint> all;
        for (const auto& row : rows) all.push_back(FunctionHint::fromJson(row));
        co_return system_prompt::serverHintsFor(all, names);
    }
    auto reading = FunctionHintDatabaseService::instance().getEnabledForTools(std::move(names));
    co_return co_await std::move(reading);
}

// Sets the readers that application services can answer. The other callbacks stay empty, and the
// section tests each before calling it, falling back to its own rule or to nothing.
SystemPromptEnvironment SystemPromptEnvironment::fromServices() {
    SystemPromptEnvironment env;
    env.readHints = [](QStringList names) {
        // Scope and client are looked up on each read, not once at set-up, so a change of server
        // mode takes effect with the next refresh. Without a scope the client stays empty and the
        // local store answers.
        AppScope* scope = AppScope::current();
        std::optional<norbrel_api::ServerApiClient> client;
        if (scope) client = scope->serverMode().serverApiClient();
        return readHintsFrom(std::move(client), std::move(names));
    };
    env.settingsSlm = [] { return LlmSettingsService::instance().isSlm(); };
    // Left empty when the screen is not registered; warnMissing() then still asks its question but
    // opens nothing.
    if (ScreenRegistry::instance().contains(QLatin1String(screens::kFunctionHintsScreen)))
        env.openHintsScreen = [](QWidget* context) { FunctionHintsScreen::show(context, true); };
    return env;
}

// Builds the widgets, connects them, then sets the texts and loads the agent. retranslate() and
// load() come last because they dereference widgets that are null until made here.
SystemPromptSection::SystemPromptSection(TaskEditState& state, mcp_ui_core::TextController* prompt,
                                         SystemPromptEnvironment environment, QWidget* parent)
    : QWidget(parent), _state(state), _prompt(prompt), _env(std::move(environment)) {
    setObjectName(QStringLiteral("systemPromptSection"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(6);

    auto* head = new QHBoxLayout;
    _title = new QLabel(this);
    QFont bold = _title->font();
    bold.setBold(true);
    _title->setFont(bold);
    head->addWidget(_title, 1);
    _previewChip = chip(Glyph::search, "systemPromptPreviewChip", this);
    _wizardChip = chip(Glyph::sparkle, "systemPromptWizardChip", this);
    head->addWidget(_previewChip);
    head->addWidget(_wizardChip);
    column->addLayout(head);

    _user = new QPlainTextEdit(this);
    _user->setObjectName(QStringLiteral("systemPrompt"));
    // Tab moves on to the next control instead of typing a tab character, so the form stays usable
    // from the keyboard.
    _user->setTabChangesFocus(true);
    setLines(_user, 3, 8);
    column->addWidget(_user);

    auto* hintsHead = new QHBoxLayout;
    _hintsTitle = new QLabel(this);
    hintsHead->addWidget(_hintsTitle, 1);
    _clear = new QToolButton(this);
    _clear->setObjectName(QStringLiteral("hintsClear"));
    _clear->setAutoRaise(true);
    _clear->setFocusPolicy(Qt::StrongFocus);
    _clear->hide();
    hintsHead->addWidget(_clear);
    column->addLayout(hintsHead);
    _hints = new QPlainTextEdit(this);
    _hints->setObjectName(QStringLiteral("systemPromptHints"));
    _hints->setTabChangesFocus(true);
    QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    mono.setPointSize(12);
    _hints->setFont(mono);
    _hints->setStyleSheet(QStringLiteral("QPlainTextEdit { background: rgba(127,127,127,24); }"));
    setLines(_hints, 2, 5);
    column->addWidget(_hints);

    _quiet = new QTimer(this);
    _quiet->setObjectName(QStringLiteral("hintsQuietTimer"));
    // Single shot with a restart on each keystroke: start() on a running timer begins the 250 ms
    // anew, so a burst of typing causes one refresh at its end.
    _quiet->setSingleShot(true);
    _quiet->setInterval(kQuietMs);
    connect(_quiet, &QTimer::timeout, this, [this] { refreshHints(); });

    connect(_user, &QPlainTextEdit::textChanged, this, [this] {
        // Text set by code must not be stored from here: the other field may still hold the
        // previous agent's half.
        if (_loading) return;
        store();
        Q_EMIT edited();
        scheduleRefresh();
    });
    connect(_hints, &QPlainTextEdit::textChanged, this, [this] {
        // Runs before the _loading test on purpose, so the button also follows hints that were
        // filled in or emptied by code.
        _clear->setVisible(!_hints->toPlainText().isEmpty());
        if (_loading) return;
        store();
        Q_EMIT edited();
    });
    // Clearing happens without _loading, so it counts as a user's edit: the handler above stores
    // the prompt without hints and emits edited().
    connect(_clear, &QToolButton::clicked, this, [this] { _hints->clear(); });
    connect(_previewChip, &QToolButton::clicked, this, [this] { showPreview(); });
    connect(_wizardChip, &QToolButton::clicked, this, [this] { showWizard(); });
    retranslate();
    load();
}

SystemPromptSection::~SystemPromptSection() = default;

void SystemPromptSection::retranslate() {
    const L& l = L::of(this);
    _title->setText(l.editSystemPrompt());
    _previewChip->setText(l.spPreview());
    _previewChip->setToolTip(l.spPreviewTooltip());
    _wizardChip->setText(l.spAssistant());
    _wizardChip->setToolTip(l.spAssistantTooltip());
    _user->setPlaceholderText(l.spUserHint());
    _user->setAccessibleName(l.editSystemPrompt());
    _hintsTitle->setText(l.spHintsHeader());
    _clear->setText(l.spClear());
    _clear->setAccessibleName(l.spClear());
    _hints->setPlaceholderText(l.spHintsEmpty());
    _hints->setAccessibleName(l.spHintsHeader());
}

void SystemPromptSection::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    // The null test covers an event that comes before the labels exist.
    if (event->type() == QEvent::LanguageChange && _title) retranslate();
}

// Only shows the stored text: nothing is stored, no edited() is emitted and no refresh is started,
// so opening an agent does not change it. Without _loading the first setPlainText() would join the
// new user part with the old hints and write that into the state.
void SystemPromptSection::load() {
    const system_prompt::Parts parts = system_prompt::split(_state.fields().systemPrompt);
    _loading = true;
    _user->setPlainText(parts.user);
    _hints->setPlainText(parts.hints);
    _loading = false;
}

QString SystemPromptSection::combined() const { return system_prompt::join(userText(), hintsText()); }
QString SystemPromptSection::userText() const { return _user->toPlainText(); }
QString SystemPromptSection::hintsText() const { return _hints->toPlainText(); }

// Reaches the state's fields only; the agent itself gets the text when the state writes its fields
// back.
void SystemPromptSection::store() { _state.fields().systemPrompt = combined(); }

// Replaces both halves as one edit, with one store and one edited(). It does not refresh the
// hints, so hints changed by hand in the preview stay as given.
void SystemPromptSection::setParts(const QString& user, const QString& hints) {
    _loading = true;
    _user->setPlainText(user);
    _hints->setPlainText(hints);
    _loading = false;
    store();
    Q_EMIT edited();
}

// For hints built by the editor: the state is updated but edited() is not emitted, as no user
// typed them. An equal text returns early, which spares the field a reset of cursor and undo
// history.
void SystemPromptSection::setHints(const QString& text) {
    if (_hints->toPlainText() == text) return;
    _loading = true;
    _hints->setPlainText(text);
    _loading = false;
    store();
}

void SystemPromptSection::scheduleRefresh() { _quiet->start(); }

// Lists the toolbox first, then enabled internal entries, selected global servers and the agent's
// own servers. Duplicates are kept here. This order is also the order of the hints, so it has to
// be the same from one call to the next.
QStringList SystemPromptSection::collectToolNames() const {
    const AgentFields& f = _state.fields();
    const TaskEditEnvironment& env = _state.environment();
    const QMap<QString, QStringList> discovered = _env.discovered ? _env.discovered() : QMap<QString, QStringList>{};
    const auto toolsOf = [&](const QString& type) { return env.toolNamesOf ? env.toolNamesOf(type) : QStringList(); };
    QStringList names;
    if (f.toolboxEnabled) names << toolsOf(QLatin1String(kToolbox));
    for (const norbrel_api::InternalMcpEntry& entry : f.internalMcps) {
        // The toolbox was added above from its own flag; listing its entry as well would name its
        // tools twice.
        if (!entry.enabled() || entry.mcpType() == QLatin1String(kToolbox)) continue;
        if (entry.mcpType().startsWith(QLatin1String(kRegistryPrefix)))
            names << discovered.value(entry.mcpType().mid(int(qstrlen(kRegistryPrefix))));
        else names << toolsOf(entry.mcpType());
    }
    // Tools recorded on the server itself win; the discovery result for its URL is used only when
    // that list is empty.
    const auto remote = [&](const norbrel_api::McpToolConfig& server) {
        names << (!server.discoveredTools().isEmpty() ? server.discoveredTools()
                                                      : discovered.value(server.serverUrl()));
    };
    // The selection is a set without a dependable order, so it is sorted to keep the hints from
    // changing places between refreshes.
    QStringList urls(f.selectedGlobalServerUrls.begin(), f.selectedGlobalServerUrls.end());
    urls.sort();
    for (const QString& url : urls) {
        const norbrel_api::McpToolConfig* global = nullptr;
        for (const auto& g : env.globalServers)
            if (g.serverUrl() == url) global = &g;
        // A selected URL that has no global record any more can still have been discovered, so its
        // tools are looked up by URL.
        if (global) remote(*global);
        else names << discovered.value(url);
    }
    for (const auto& server : f.mcpServers) remote(server);
    return names;
}

// Goes from the most specific source to the most general: the agent's manual model, the context
// model, the flag in the settings. A manual model with a name is judged by that name once the
// provider and flag test has failed; the later sources count only if the name is empty.
bool SystemPromptSection::isEffectiveSlm() const {
    const AgentLlmFields& llm = _state.fields().llm;
    if (llm.useManualLlm()) {
        if (llm.provider.toLower() == QLatin1String("embedded") || llm.isSlm) return true;
        if (!llm.model.isEmpty()) return system_prompt::isSmallModelByName(llm.model);
    }
    if (const std::shared_ptr<LLMService> context = prompt_generation::contextModel()) return context->isSlm();
    return _env.settingsSlm && _env.settingsSlm();
}

// Returns the id because an index is no stable mark: removing an agent moves the later ones down,
// and a waiting coroutine would take another agent for its own.
QString SystemPromptSection::agentOnScreen() const {
    const int index = _state.currentIndex();
    const auto& agents = _state.agents();
    if (index < 0 || index >= static_cast<int>(agents.size())) return {};
    return agents[static_cast<std::size_t>(index)].id();
}

QCoro::Task<void> SystemPromptSection::refreshHints(bool mayWarn) {
    QPointer<SystemPromptSection> self(this);
    // The hints belong to the agent they were read for; another one may be on screen when they arrive.
    const QString askedFor = agentOnScreen();
    // This refresh does the work a pending timer was to start, so the timer is stopped rather than
    // left to repeat it.
    _quiet->stop();
    // The number identifies this run. If run 4 is still waiting when run 5 starts, 4 no longer
    // equals _generation and its block is dropped at the end.
    const int generation = ++_generation;
    ++_refreshes;
    // Old hints go before the wait, so a slow or failed read leaves no hints of tools the agent no
    // longer has, in the field or in the stored prompt.
    setHints(QString());
    const QString promptText = _prompt ? _prompt->text() : _state.fields().prompt;
    const std::optional<QSet<QString>> filter = _env.enabledToolNames
                                                    ? _env.enabledToolNames(promptText)
                                                    : system_prompt::enabledToolNamesFromPrompt(promptText);
    const bool small = isEffectiveSlm();
    const QStringList kept = system_prompt::filterToolNames(collectToolNames(), filter);
    // Nothing to look up still counts as a finished refresh, which keeps the two counters
    // comparable.
    if (kept.isEmpty() || !_env.readHints) {
        ++_finishedRefreshes;
        co_return;
    }
    QString block;
    QStringList missing;
    try {
        auto reading = _env.readHints(kept);
        const std::vector<FunctionHint> hints = co_await std::move(reading);
        // The section may have been deleted during the wait; from here on members are touched only
        // if it still exists.
        if (!self) co_return;
        if (!_missingWarningShown) missing = system_prompt::namesWithoutHints(kept, hints);
        block = system_prompt::hintsBlock(hints, small);
    } catch (const std::exception& e) {
        log.info(QStringLiteral("[WorkflowEdit] Tool hints not read: ") + mcp_core::messageOf(e));
        // A failed read ends like one without hints. As the read threw before the missing names
        // were gathered, it raises no warning either.
        block.clear();
    }
    // The catch branch can also be reached after a wait, so the test is repeated for it.
    if (!self) co_return;
    ++_finishedRefreshes;
    // Stands before the stale test, so an overtaken run may warn too, but the flag limits the
    // section to one warning. The zero timer opens the dialog from the event loop, so this
    // coroutine can finish without waiting for the user; with this section as context the call
    // lapses if it is deleted.
    if (mayWarn && !missing.isEmpty() && !_missingWarningShown) {
        _missingWarningShown = true;
        QTimer::singleShot(0, this, [this, missing] { warnMissing(missing); });
    }
    // The second test catches a change of agent that started no newer refresh.
    if (generation != _generation || agentOnScreen() != askedFor) co_return;
    setHints(block);
}

bool SystemPromptSection::editorShown() const {
    if (_env.editorShown) return _env.editorShown();
    return window()->isVisible();
}

// The editor's being shown decides, not the section's: the hints of an opened
// task often arrive while another section is open or the layout is moving the
// sections between cards and tabs.
QCoro::Task<void> SystemPromptSection::warnMissing(QStringList names) {
    if (!editorShown()) co_return;
    QPointer<SystemPromptSection> self(this);
    const L& l = L::of(this);
    QStringList lines;
    lines << (names.size() == 1 ? l.spMissingOne() : l.spMissingMany().arg(names.size()));
    lines << QString();
    // mid() returns the whole list when it is shorter. With 8 names, 6 are shown and "…" follows.
    lines << names.mid(0, system_prompt::kWarningNameLimit);
    if (names.size() > system_prompt::kWarningNameLimit) lines << QStringLiteral("…");
    lines << QString();
    lines << l.spMissingWhy();
    ConfirmOptions o;
    o.title = lookedUp(&L::spMissingTitle);
    o.text = lines.join(QLatin1Char('\n'));
    o.confirmLabel = lookedUp(&L::spGenerate);
    o.cancelLabel = lookedUp(&L::spDismiss);
    // Its own name, so whoever watches the log can tell it from other questions.
    auto* dialog = new ConfirmDialog(o);
    dialog->setObjectName(QStringLiteral("missingToolHints"));
    const QVariant answer = co_await AdaptiveDialogFrame::exec(this, dialog);
    const bool generate = answer.isValid() && answer.toBool();
    // All conditions are tested again, since the editor may have been closed or deleted while the
    // dialog was open. A dialog dismissed without an answer gives an invalid value and counts as
    // no.
    if (!self || !generate || !editorShown()) co_return;
    if (_env.openHintsScreen) _env.openHintsScreen(this);
}

// Builds the subject given to the model that writes a prompt: one readable label per source,
// sorted by URL for global servers so that the same choice gives the same topic. An unnamed server
// is represented by its URL.
QString SystemPromptSection::toolsTopic() const {
    const AgentFields& f = _state.fields();
    QStringList labels;
    for (const auto& entry : f.internalMcps) {
        if (entry.mcpType().startsWith(QLatin1String(kRegistryPrefix)) || entry.mcpType() == QLatin1String(kToolbox))
            continue;
        labels << entry.label().value_or(entry.mcpType());
    }
    QStringList urls(f.selectedGlobalServerUrls.begin(), f.selectedGlobalServerUrls.end());
    urls.sort();
    for (const QString& url : urls) {
        QString name;
        for (const auto& g : _state.environment().globalServers)
            if (g.serverUrl() == url) name = g.name().value_or(QString());
        labels << (name.isEmpty() ? url : name);
    }
    for (const auto& server : f.mcpServers) {
        const QString name = server.name().value_or(QString());
        labels << (name.isEmpty() ? server.serverUrl() : name);
    }
    return system_prompt::toolsTopic(labels);
}

// Writes a user part only when that part is blank and a tool source other than the toolbox is
// chosen, then refreshes the hints in any case. Without a model, or on failure, the fallback text
// for the topic is used.
QCoro::Task<void> SystemPromptSection::autoGenerateFromTools(bool optionOn) {
    if (!optionOn) co_return;
    QPointer<SystemPromptSection> self(this);
    // The answer is written only into the agent it was asked for.
    const QString askedFor = agentOnScreen();
    // A copy, because the state's fields can be loaded with another agent during the waits below.
    const AgentFields f = _state.fields();
    bool anySource = !f.selectedGlobalServerUrls.isEmpty() || !f.mcpServers.empty();
    for (const auto& entry : f.internalMcps)
        if (entry.mcpType() != QLatin1String(kToolbox)) anySource = true;
    // join() drops trailing blanks, so a field holding only spaces or line breaks counts as empty.
    const bool emptyUser = system_prompt::join(_user->toPlainText(), QString()).isEmpty();
    if (emptyUser && anySource) {
        const QString topic = toolsTopic();
        // Counted apart from _generation, so a hint refresh during the wait does not discard the
        // generated text.
        const int generation = ++_autoRuns;
        QString text;
        try {
            std::shared_ptr<LLMService> llm;
            if (_env.promptModel) {
                auto choosing = _env.promptModel(f.llm);
                llm = co_await std::move(choosing);
            }
            if (!self) co_return;
            if (!llm) {
                text = system_prompt::fallbackSystemPrompt(topic);
            } else {
                const AgentLlmFields& own = f.llm;
                // A manual model is named from the agent's fields, so provider "p" and model "m"
                // give "p / m"; otherwise the label comes from the model in use. Its name can also
                // mark it as small when the service does not.
                const bool manual = own.useManualLlm() && !own.model.isEmpty();
                const QString label =
                    manual ? own.provider + QStringLiteral(" / ") + own.model : prompt_generation::targetOf(*llm);
                const bool small = llm->isSlm() || (manual && system_prompt::isSmallModelByName(own.model));
                auto asking = prompt_generation::ask(llm, system_prompt::autoSystemMessage(),
                                                     system_prompt::autoUserMessage(topic, label, small), 200, {});
                const QString answer = co_await std::move(asking);
                text = system_prompt::cleanGeneratedPrompt(answer);
            }
        } catch (const std::exception& e) {
            log.info(QStringLiteral("[WorkflowEdit] System prompt generation failed: ") + mcp_core::messageOf(e));
            text = system_prompt::fallbackSystemPrompt(topic);
        }
        if (!self) co_return;
        if (agentOnScreen() != askedFor) {
            log.info(QStringLiteral("[WorkflowEdit] Generated system prompt dropped: another agent is on screen"));
            // Leaves before the refresh as well, which would otherwise run for the agent now
            // shown.
            co_return;
        }
        // The user may have typed meanwhile, or a newer generation started.
        if (generation == _autoRuns && system_prompt::join(_user->toPlainText(), QString()).isEmpty()) {
            // Keeps the change handler from starting its timer, as the refresh below follows
            // directly; storing and the signal are therefore done by hand.
            _loading = true;
            _user->setPlainText(text);
            _loading = false;
            store();
            Q_EMIT edited();
        }
    }
    auto refreshing = refreshHints();
    // Awaited, so a caller that awaits this task finds the hints up to date too.
    co_await std::move(refreshing);
}

QCoro::Task<void> SystemPromptSection::showPreview() {
    QPointer<SystemPromptSection> self(this);
    auto asking = SystemPromptPreviewDialog::ask(this, userText(), hintsText());
    const std::optional<std::pair<QString, QString>> answer = co_await std::move(asking);
    // No answer means the preview was left without applying, and both halves stay.
    if (!self || !answer) co_return;
    setParts(answer->first, answer->second);
}

QCoro::Task<void> SystemPromptSection::showWizard() {
    QPointer<SystemPromptSection> self(this);
    PromptWizardOptions o;
    o.currentText = userText();
    o.systemPrompt = true;
    // The callback holds a guarded pointer, since the wizard may call it after the section is
    // gone.
    o.apply = [self](const QString& text) {
        if (!self) return;
        self->_loading = true;
        self->_user->setPlainText(text);
        self->_loading = false;
        self->store();
        Q_EMIT self->edited();
        // Not awaited: a QCoro task starts at once and runs on by itself.
        self->refreshHints();
    };
    if (_env.promptModel) {
        // The settings are copied now, so the wizard keeps using the model of the agent it was
        // opened for.
        const AgentLlmFields llm = _state.fields().llm;
        auto model = _env.promptModel;
        o.model = [model, llm]() { return model(llm); };
    }
    auto showing = PromptWizardDialog::show(this, std::move(o));
    co_await std::move(showing);
}

} // namespace norbrel
