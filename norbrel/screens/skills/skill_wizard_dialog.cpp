/*
 * Runs a dialog in which the user writes a skill definition by hand, has a language model draft
 * it, or loads it from a package file. The constructor copies the options into the selection
 * state, builds the widgets and then starts a lookup of registry servers that may finish later.
 * The selected types, server addresses and toolbox flag are the shared state: the tool selector,
 * the chips and an import change them, and the prompt, the result and the export read them. Work
 * that waits is written as coroutines whose tasks are dropped by the click handlers, so each one
 * holds a QPointer to the dialog and tests it after waiting. Results leave through the option
 * callbacks and, in save mode, also through the value returned by show.
 */
#include "norbrel/screens/skills/skill_wizard_dialog.h"

#include "mcp_core/utils/error_text.h"
#include "mcp_ui_core/utils/file_checks.h"
#include "mcp_ui_core/widgets/skill_files.h"
#include "mcp_ui_core/widgets/embedded_llm/flow_layout.h"
#include "norbrel/l10n/l.h"
#include "norbrel/mcp/registry/internal_mcp_registry.h"
#include "norbrel/mcp/registry/internal_mcp_texts.h"
#include "norbrel/providers/active_task_provider.h"
#include "norbrel/providers/app_scope.h"
#include "norbrel/screens/scripts/script_generation.h"
#include "norbrel/screens/skills/skill_package_dialogs.h"
#include "norbrel/services/llm/llm_service.h"
#include "norbrel/services/storage/workflow_export_service.h"
#include "norbrel/platform/native_file_dialogs.h"
#include "norbrel/services/scripts/github_mcp_library_service.h"
#include "norbrel/services/settings/external_tools_settings_service.h"
#include "norbrel/services/settings/llm_settings_service.h"
#include "norbrel/widgets/confirm_dialog.h"
#include "norbrel/widgets/glyph_icon.h"
#include "norbrel/widgets/snack_bar.h"
#include "norbrel/widgets/unsaved_changes_dialog.h"

#include <QCheckBox>
#include <QFileInfo>
#include <QSignalBlocker>
#include <QUuid>
#include <QEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollArea>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>

#include <algorithm>
#include <memory>
#include <tuple>

namespace norbrel {

using namespace Qt::Literals::StringLiterals;

namespace {

// This QColor constructor ignores the top byte, so the leading FF has no effect and the colour is
// opaque.
const QColor kBlue(0xFF2196F3);

DialogOptions wizardFrame() {
    DialogOptions options;
    // Esc goes through requestClose, which asks before typed text is dropped.
    options.barrierDismissible = false;
    // Far wider than common screens, so this limit does not bind in practice.
    options.maxWidth = 100000;
    options.heightPercent = 95;
    options.fillBelowWidth = 600;
    return options;
}

// Keeps the first occurrence and its position, comparing case-sensitively. The scan is linear,
// which suits the short lists held here.
void addUnique(QStringList& list, const QString& value) {
    if (!list.contains(value)) list.append(value);
}

// Text that parses without a host, such as a bare word that QUrl takes for a path, is returned
// whole, so a chip or row label is not left blank.
QString hostOr(const QString& url) {
    const QString host = QUrl(url).host();
    return host.isEmpty() ? url : host;
}

} // namespace

// The order matters. The selection is filled first because build ends by drawing the chips from
// it. The registry lookup comes last because QCoro tasks start running at once: outside server
// mode it reaches rebuildChips before this constructor returns and needs the chip container to
// exist. Dropping the task object does not stop the coroutine.
SkillWizardDialog::SkillWizardDialog(SkillWizardOptions options, QWidget* parent)
    : AdaptiveDialogFrame(wizardFrame(), parent), _options(std::move(options)) {
    setObjectName(u"skillWizardDialog"_s);
    for (const QString& type : _options.initialMcpTypes) addUnique(_selectedMcpTypes, type);
    for (const QString& url : _options.initialExternalServerUrls) addUnique(_selectedExternalServerUrls, url);
    _toolboxEnabled = _options.initialToolboxEnabled;
    AppScope* scope = AppScope::current();
    // Read once here, so the choice between local and remote registry servers is settled when the
    // dialog is created.
    _serverMode = scope && scope->serverMode().serverApiClient().has_value();
    build();
    auto loading = loadRegistryServers();
    Q_UNUSED(loading);
}

SkillWizardDialog::~SkillWizardDialog() = default;

// Creates the widgets without their translated texts, which relabel fills in at the end and again
// on a language change. Depending on isSaveMode, the footer gets either Cancel and Save or Export,
// Import and Apply.
void SkillWizardDialog::build() {
    auto* header = new QHBoxLayout;
    auto* wand = new QLabel(this);
    wand->setPixmap(glyphIcon(Glyph::magic, kBlue, 22).pixmap(22, 22));
    header->addWidget(wand);
    _titleLabel = new QLabel(this);
    _titleLabel->setObjectName(u"dialogTitle"_s);
    _titleLabel->setProperty("role", "headlineMedium");
    header->addWidget(_titleLabel, 1);
    auto* close = new QToolButton(this);
    close->setObjectName(u"closeButton"_s);
    close->setIcon(glyphIcon(Glyph::close, palette().color(QPalette::WindowText), 18));
    header->addWidget(close);
    body()->addLayout(header);
    // Shares the path of the Esc key, so both ask about unsaved text before closing.
    connect(close, &QToolButton::clicked, this, [this] {
        auto closing = requestClose();
        Q_UNUSED(closing);
    });

    // Holds only the error the caller opened the dialog with. Failures that happen later are
    // reported through showSnack.
    _error = new QLabel(_options.initialError, this);
    _error->setObjectName(u"wizardError"_s);
    _error->setWordWrap(true);
    _error->setStyleSheet(u"color: #EF5350;"_s);
    _error->setVisible(!_options.initialError.isEmpty());
    body()->addWidget(_error);

    auto* scroll = new QScrollArea(this);
    scroll->setObjectName(u"wizardScroll"_s);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto* page = new QWidget(scroll);
    auto* column = new QVBoxLayout(page);
    column->setContentsMargins(0, 0, 0, 0);

    // The object name doubles as the key by which relabel finds the label again. relabel uses the
    // result of findChild without a null test, so a name changed here must be changed there too.
    auto label = [&](const QString& name) {
        auto* text = new QLabel(page);
        text->setObjectName(name);
        text->setStyleSheet(u"font-weight: 600;"_s);
        column->addWidget(text);
        return text;
    };
    label(u"nameLabel"_s);
    _name = new QLineEdit(_options.initialName, page);
    _name->setObjectName(u"nameField"_s);
    column->addWidget(_name);
    label(u"goalLabel"_s);
    _goal = new QPlainTextEdit(_options.initialGoal, page);
    _goal->setObjectName(u"goalField"_s);
    // Tab moves on to the next field instead of inserting a tab character, which keeps the form
    // usable from the keyboard.
    _goal->setTabChangesFocus(true);
    // Room for three text lines plus 16 pixels for frame and margins: with a line spacing of 17
    // the field is 17 * 3 + 16 = 67 pixels high.
    _goal->setFixedHeight(_goal->fontMetrics().lineSpacing() * 3 + 16);
    column->addWidget(_goal);

    auto* toolsRow = new QHBoxLayout;
    auto* toolsTitle = new QLabel(page);
    toolsTitle->setObjectName(u"toolsLabel"_s);
    toolsTitle->setStyleSheet(u"font-weight: 600;"_s);
    toolsRow->addWidget(toolsTitle);
    _count = new QLabel(page);
    _count->setObjectName(u"toolCount"_s);
    toolsRow->addWidget(_count, 1);
    _select = makeButton(QString(), page, u"outlined"_s);
    _select->setObjectName(u"selectToolsButton"_s);
    toolsRow->addWidget(_select);
    column->addLayout(toolsRow);
    _chips = new QWidget(page);
    _chips->setObjectName(u"toolChips"_s);
    // Passing the container as parent installs the layout on it. rebuildChips fetches it again
    // through layout(), so no pointer is kept.
    new mcp_ui_core::FlowLayout(_chips);
    column->addWidget(_chips);

    _generate = makeButton(QString(), page, u"outlined"_s);
    _generate->setObjectName(u"generateButton"_s);
    _generate->setIcon(glyphIcon(Glyph::magic, kBlue, 16));
    column->addWidget(_generate, 0, Qt::AlignLeft);

    label(u"skillLabel"_s);
    _skill = new QPlainTextEdit(_options.initialSkillDef, page);
    _skill->setObjectName(u"skillField"_s);
    _skill->setTabChangesFocus(true);
    // The stretch factor gives spare height to the skill text, while the goal field keeps its
    // fixed height.
    column->addWidget(_skill, 1);
    scroll->setWidget(page);
    body()->addWidget(scroll, 1);

    auto* footer = new QHBoxLayout;
    // Only one of the two button sets is created. Code that touches these buttons elsewhere has to
    // test the pointer first, as relabel and refreshButtons do.
    if (isSaveMode()) {
        footer->addStretch(1);
        _cancel = makeButton(QString(), this, u"text"_s);
        _cancel->setObjectName(u"cancelButton"_s);
        _save = makeButton(QString(), this);
        _save->setObjectName(u"saveButton"_s);
        _save->setIcon(glyphIcon(Glyph::check, Qt::white, 16));
        footer->addWidget(_cancel);
        footer->addWidget(_save);
        setDefaultButton(_save);
        // Closes directly, without the unsaved-changes question that requestClose would ask. The
        // callback runs before done, while the dialog is still open.
        connect(_cancel, &QPushButton::clicked, this, [this] {
            if (_options.onCancel) _options.onCancel();
            done();
        });
        connect(_save, &QPushButton::clicked, this, [this] { _onSavePressed(); });
    } else {
        _export = makeButton(QString(), this, u"text"_s);
        _export->setObjectName(u"exportButton"_s);
        _import = makeButton(QString(), this, u"text"_s);
        _import->setObjectName(u"importButton"_s);
        _apply = makeButton(QString(), this);
        _apply->setObjectName(u"applyButton"_s);
        _apply->setIcon(glyphIcon(Glyph::check, Qt::white, 16));
        footer->addWidget(_export);
        footer->addWidget(_import);
        footer->addStretch(1);
        footer->addWidget(_apply);
        setDefaultButton(_apply);
        connect(_export, &QPushButton::clicked, this, [this] {
            auto running = _onExport();
            Q_UNUSED(running);
        });
        connect(_import, &QPushButton::clicked, this, [this] {
            auto running = _onImport();
            Q_UNUSED(running);
        });
        connect(_apply, &QPushButton::clicked, this, [this] { _onApply(); });
    }
    body()->addLayout(footer);

    // Only the name and the goal decide which buttons are enabled, so edits to the skill text need
    // no connection here.
    connect(_name, &QLineEdit::textChanged, this, [this] { refreshButtons(); });
    connect(_goal, &QPlainTextEdit::textChanged, this, [this] { refreshButtons(); });
    connect(_select, &QPushButton::clicked, this, [this] {
        auto running = _showToolSelector();
        Q_UNUSED(running);
    });
    connect(_generate, &QPushButton::clicked, this, [this] {
        auto running = _doGenerateSkill();
        Q_UNUSED(running);
    });
    // Has to come last, since it dereferences the labels, fields and chip container created above.
    relabel();
}

// Besides setting fixed texts it redraws the chips and the buttons, because chip labels, the
// counter and the Generate caption are translated as well.
void SkillWizardDialog::relabel() {
    const L& l = L::of(this);
    _titleLabel->setText(l.skwTitle());
    if (auto* close = findChild<QToolButton*>(u"closeButton"_s)) {
        close->setToolTip(l.close());
        close->setAccessibleName(l.close());
    }
    findChild<QLabel*>(u"nameLabel"_s)->setText(l.skwName());
    _name->setPlaceholderText(l.skwNameHint());
    _name->setAccessibleName(l.skwName());
    findChild<QLabel*>(u"goalLabel"_s)->setText(l.skwGoal());
    _goal->setPlaceholderText(l.skwGoalHint());
    _goal->setAccessibleName(l.skwGoal());
    findChild<QLabel*>(u"toolsLabel"_s)->setText(l.skwTools());
    _select->setText(l.skwSelect());
    findChild<QLabel*>(u"skillLabel"_s)->setText(l.skwSkill());
    _skill->setPlaceholderText(l.skwSkillHint());
    _skill->setAccessibleName(l.skwSkill());
    if (_cancel) _cancel->setText(l.cancel());
    if (_save) _save->setText(l.save());
    if (_export) _export->setText(l.skwExport());
    if (_import) _import->setText(l.skwImport());
    if (_apply) _apply->setText(l.skwApply());
    rebuildChips();
    refreshButtons();
}

void SkillWizardDialog::changeEvent(QEvent* event) {
    AdaptiveDialogFrame::changeEvent(event);
    // The label test keeps a language event from reaching relabel before build has begun creating
    // the widgets.
    if (event->type() == QEvent::LanguageChange && _titleLabel) relabel();
}

// Esc is consumed here and not passed to the base class, so the base handler cannot close the
// dialog before the user has been asked.
void SkillWizardDialog::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape) {
        event->accept();
        auto closing = requestClose();
        Q_UNUSED(closing);
        return;
    }
    AdaptiveDialogFrame::keyPressEvent(event);
}

// A name or goal made only of spaces counts as empty. While a draft is being generated the
// Generate button stays disabled and shows the progress caption. This must therefore be called
// after each change of _generating, not just after edits.
void SkillWizardDialog::refreshButtons() {
    const L& l = L::of(this);
    const bool named = !_name->text().trimmed().isEmpty();
    if (_save) _save->setEnabled(named);
    if (_apply) _apply->setEnabled(named);
    _generate->setEnabled(!_generating && !_goal->toPlainText().trimmed().isEmpty());
    _generate->setText(_generating ? l.skwGenerating() : l.skwGenerate());
}

// Replaces the whole selection and drops duplicates. The lists are taken by value, so a caller may
// even pass the dialog's own members: the copies survive the clear() calls below.
void SkillWizardDialog::setSelection(QStringList mcpTypes, QStringList externalServerUrls, bool toolboxEnabled) {
    _selectedMcpTypes.clear();
    for (const QString& type : mcpTypes) addUnique(_selectedMcpTypes, type);
    _selectedExternalServerUrls.clear();
    for (const QString& url : externalServerUrls) addUnique(_selectedExternalServerUrls, url);
    _toolboxEnabled = toolboxEnabled;
    rebuildChips();
}

// Draws the chips afresh from the selection instead of patching them, so it must follow each
// change to the three selection values.
void SkillWizardDialog::rebuildChips() {
    const L& l = L::of(this);
    // The toolbox counts as one tool: two types, one server address and the toolbox enabled give 2
    // + 1 + 1 = 4.
    const int count =
        static_cast<int>(_selectedMcpTypes.size() + _selectedExternalServerUrls.size()) + (_toolboxEnabled ? 1 : 0);
    _count->setText(l.skwSelected().arg(count));
    // This can run inside the click handler of one of these chips. Deleting that button at once
    // would destroy the sender while its signal is still being delivered, so deletion waits for
    // the event loop.
    for (QWidget* old : _chips->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) old->deleteLater();
    auto* flow = _chips->layout();
    // An empty remove function makes a plain chip with no cross and no click action. The function
    // is copied into the connection because it has to outlive this call.
    auto chip = [&](const QString& text, const QString& name, std::function<void()> remove) {
        auto* button = new QToolButton(_chips);
        button->setObjectName(name);
        button->setText(remove ? text + u"  ✕"_s : text);
        button->setToolTip(text);
        button->setAccessibleName(text);
        button->setStyleSheet(u"QToolButton { border: 1px solid #9E9E9E; border-radius: 12px; padding: 2px 8px; }"_s);
        button->setMaximumWidth(260);
        if (remove) connect(button, &QToolButton::clicked, this, [remove] { remove(); });
        flow->addWidget(button);
    };
    // Gets no remove action. The toolbox is switched on or off in the tool selector, or by an
    // import.
    if (_toolboxEnabled) chip(l.skwToolbox(), u"chip_toolbox"_s, {});
    for (const QString& type : _selectedMcpTypes) {
        // The toolbox is shown from its flag, so an entry of that name in the list gets no chip of
        // its own.
        if (type == "toolbox"_L1) continue;
        // The type is captured by value: the loop variable refers into the very list that the
        // handler changes, and is gone by the time of the click.
        chip(_mcpTypeLabel(type), u"chip_"_s + type, [this, type] {
            _selectedMcpTypes.removeAll(type);
            rebuildChips();
        });
    }
    for (const QString& url : _selectedExternalServerUrls) {
        // The host is the starting label. A configured server with the same address and a name
        // that is not blank overrides it, and the first such match wins.
        QString label = hostOr(url);
        for (const auto& server : ExternalToolsSettingsService::instance().selectedServers()) {
            if (server.serverUrl() == url && server.name() && !server.name()->trimmed().isEmpty()) {
                label = server.name()->trimmed();
                break;
            }
        }
        chip(label, u"chip_url"_s, [this, url] {
            _selectedExternalServerUrls.removeAll(url);
            rebuildChips();
        });
    }
    _chips->setVisible(count > 0);
}

// Tries the fixed table, then the registry servers, and finally returns the raw type so that an
// unknown one is still visible. The table is built on each call, which keeps the labels in the
// current language.
QString SkillWizardDialog::_mcpTypeLabel(const QString& type) const {
    const L& l = L::of(this);
    const std::vector<std::pair<const char*, QString>> labels = {
        {"weather", l.skwLabelWeather()},
        {"gmail", l.skwLabelGmail()},
        {"google_calendar", l.skwLabelGoogleCalendar()},
        {"google_drive", l.skwLabelGoogleDrive()},
        {"onedrive", l.skwLabelOneDrive()},
        {"imap", l.skwLabelImap()},
        {"ssh", l.skwLabelTerminal()},
        {"local_shell", l.skwLabelLocalShell()},
        {"website_search", l.skwLabelWebsiteSearch()},
        {"document", l.skwLabelDocument()},
        {"mermaid", l.skwLabelMermaid()},
        {"chart", l.skwLabelChart()},
        {"excel", l.skwLabelExcel()},
        {"pdf", l.skwLabelPdf()},
        {"file", l.skwLabelFile()},
        {"home_assistant", l.skwLabelHomeAssistant()},
        {"traffic", l.skwLabelTraffic()},
        {"github", l.skwLabelGithub()},
        {"toolbox", l.skwToolbox()},
    };
    for (const auto& [key, label] : labels)
        if (type == QLatin1String(key)) return label;
    if (type.startsWith("gh_mcp_"_L1)) {
        // The prefix is seven characters long, so "gh_mcp_abc" gives the id "abc". Until the
        // registry list has arrived, or when the server has no display name, the generic label
        // with that id is used.
        const QString id = type.mid(7);
        for (const RegistryServer& server : _registryServers)
            if (server.id == id && !server.displayName.isEmpty()) return server.displayName;
        return l.skwMcpLabel().arg(id);
    }
    return type;
}

// Collects the servers first and publishes them in one step, so _registryServers never holds a
// half-filled list while a request is running. Without server mode nothing is awaited and the
// whole body runs within the constructor.
QCoro::Task<void> SkillWizardDialog::loadRegistryServers() {
    QPointer<SkillWizardDialog> self(this);
    std::vector<RegistryServer> found;
    if (!_serverMode) {
        // The same filter applies to local and remote servers: only those both installed and
        // active are offered.
        for (const auto& server : GithubMcpLibraryService::instance().servers())
            if (server.isInstalled() && server.isActive())
                found.push_back({server.id(), server.displayName(), server.description()});
    } else {
        AppScope* scope = AppScope::current();
        std::optional<norbrel_api::ServerApiClient> client =
            scope ? scope->serverMode().serverApiClient() : std::nullopt;
        if (client) {
            // The block covers reading the entries as well as the request. A standard exception
            // partway through drops the servers gathered so far, so the result is either complete
            // or empty.
            try {
                const auto entries = co_await client->listRegistryServers();
                for (const auto& entry : entries) {
                    const auto server = norbrel_api::GithubMcpServerDefinition::fromJson(entry);
                    if (server.isInstalled() && server.isActive())
                        found.push_back({server.id(), server.displayName(), server.description()});
                }
            } catch (const std::exception&) {
                found.clear(); // an unreachable server offers no registry servers
            }
        }
    }
    // The dialog may have been closed and destroyed during the request, so no member may be
    // touched before this test.
    if (!self) co_return;
    _registryServers = std::move(found);
    // Chips drawn earlier may show only a generic label with an id. With the list in place they
    // can show the display names.
    rebuildChips();
}

// Starts with its own newline because userPrompt appends it directly to the last rule. For the
// types "gmail" and "pdf" and no addresses it yields a line naming "gmail, pdf". With no tools it
// is empty and the prompt stays unchanged. The toolbox flag is not part of it.
QString SkillWizardDialog::toolsLine(const QStringList& mcpTypes, const QStringList& externalServerUrls) {
    const QStringList tools = mcpTypes + externalServerUrls;
    if (tools.isEmpty()) return {};
    return u"\nThe following tools are relevant: "_s + tools.join(u", "_s) + u". Include these in requires_toolsets."_s;
}

// Builds a skeleton for the user to fill in when no model is available. The goal stands in for a
// missing name.
QString SkillWizardDialog::_fallbackTemplate(const QString& name, const QString& goal) {
    const QString title = name.isEmpty() ? goal : name;
    QString slug = title.toLower();
    // Unwanted characters have to go before spaces become hyphens, because this pattern would also
    // delete the hyphens. "My PDF Tool!" becomes "my pdf tool" and then "my-pdf-tool". Hyphens
    // already in the title are dropped, so "e-mail" becomes "email".
    slug.remove(QRegularExpression(u"[^a-z0-9\\s]"_s));
    slug.replace(QRegularExpression(u"\\s+"_s), u"-"_s);
    slug = slug.trimmed();
    const QStringList lines = {
        u"---"_s,
        u"name: "_s + slug,
        u"description: Skill for: "_s + title,
        u"version: 1.0.0"_s,
        u"author: norbrel"_s,
        u"license: MIT"_s,
        u"platforms: [linux, macos, windows, android, ios]"_s,
        u"metadata:"_s,
        u"  hermes:"_s,
        u"    tags: [skill, automation]"_s,
        u"    category: data"_s,
        u"    requires_toolsets: []"_s,
        u"---"_s,
        QString(),
        u"# "_s + title,
        QString(),
        u"## Overview"_s,
        u"This skill helps accomplish: "_s + goal,
        QString(),
        u"## When to Use"_s,
        u"- When you need to "_s + goal,
        QString(),
        u"## Prerequisites"_s,
        u"- Required tools and access"_s,
        QString(),
        u"## Procedure"_s,
        u"1. First step"_s,
        u"2. Second step"_s,
        u"3. Third step"_s,
        QString(),
        u"## Pitfalls"_s,
        u"| Problem | Cause | Fix |"_s,
        u"|---------|-------|-----|"_s,
        u"| Common issue | Root cause | Solution |"_s,
        QString(),
        u"## Verification"_s,
        u"- Check that the expected output is produced"_s,
        u"- Verify results are correct"_s,
    };
    return lines.join(u'\n');
}

namespace {
// Shared by the system and user prompts, so both name the same format.
const QString kFormat = u"AgentSkills"_s;
}

QString SkillWizardDialog::systemPrompt() {
    return u"You generate high-quality "_s + kFormat + u" skill definitions. Output valid YAML + markdown only."_s;
}

QString SkillWizardDialog::userPrompt(const QString& goal, const QString& name, const QString& toolsLine) {
    const QString quotedName = u"\""_s + name + u"\""_s;
    const QStringList lines = {
        u"Create a skill in "_s + kFormat +
            u" format (YAML front matter + markdown body) for the following goal: \""_s + goal + u"\"."_s,
        u"The skill name MUST be: "_s + quotedName,
        QString(),
        u"Rules:"_s,
        u"- The skill must follow the "_s + kFormat + u" specification:"_s,
        u"  * YAML front matter with name, description, version, author, license, platforms, metadata.hermes fields"_s,
        u"  * Markdown body with sections: Overview, When to Use, Prerequisites, Procedure, Pitfalls, Verification"_s,
        u"- Use exactly "_s + quotedName + u" as the name field in YAML front matter"_s,
        u"- The name in YAML must be lowercase alphanumeric hyphenated; sanitize "_s + quotedName + u" accordingly"_s,
        u"- Description should be one sentence summarizing the skill, NOT the goal"_s,
        u"- The Procedure section should contain clear step-by-step instructions"_s,
        u"- Include concrete command examples and code snippets where appropriate"_s,
        u"- Include a \"Pitfalls\" section with common errors in a markdown table"_s,
        u"- Output ONLY the complete SKILL.md content. No preamble, no explanations."_s,
        u"- Start with \"---\" on the first line."_s,
    };
    // No separator is added, since toolsLine is either empty or begins with a newline.
    return lines.join(u'\n') + toolsLine;
}

// The arguments are taken by value because a coroutine may resume after the caller's variables are
// gone. The shared pointer also keeps the service alive during the request. Exceptions pass
// through to _doGenerateSkill, which reports them.
QCoro::Task<QString> SkillWizardDialog::_callLlmForSkill(std::shared_ptr<LLMService> llm, QString goal, QString name,
                                                         QString toolsLine) {
    QString answer = co_await script_generation::complete(llm, systemPrompt(), userPrompt(goal, name, toolsLine), 2000);
    co_return answer;
}

// Looks for a model in a fixed order: the one of the active task, then one set up from the saved
// settings, and the template if neither is available.
QCoro::Task<void> SkillWizardDialog::_doGenerateSkill() {
    const QString goal = _goal->toPlainText().trimmed();
    // Repeats the conditions of the button state, so a call that arrives while a draft is running
    // cannot start a second one.
    if (goal.isEmpty() || _generating) co_return;
    QPointer<SkillWizardDialog> self(this);
    // Set before the first wait, so that the guard above already holds during it. A standard
    // exception below is caught and falls through to the reset at the end, so the button becomes
    // usable again after a failure too.
    _generating = true;
    refreshButtons();
    const QString name = _name->text().trimmed();
    // Goal, name and tools are read before anything is awaited. Edits made while the model works
    // do not reach this prompt.
    const QString line = toolsLine(_selectedMcpTypes, _selectedExternalServerUrls);
    try {
        std::shared_ptr<LLMService> llm;
        // A service whose provider is none counts as missing. Copying the shared pointer keeps the
        // service alive even if the task state changes during the request.
        if (const auto& state = ActiveTaskNotifier::instance().state();
            state && state->llmService && state->llmService->provider() != LLMProvider::none)
            llm = state->llmService;
        if (!llm) {
            LlmSettingsService& settings = LlmSettingsService::instance();
            if (!settings.isLoaded()) co_await settings.load();
            // Loading the settings is a wait like the others. The dialog may be gone afterwards,
            // and the coroutine must then end without touching it.
            if (!self) co_return;
            if (settings.isConfigured()) {
                try {
                    llm = co_await script_generation::chooseFallbackModel(script_generation::kLlm1);
                } catch (const std::exception&) {
                    llm.reset(); // a model that cannot be set up gives the template
                }
                if (!self) co_return;
            }
        }
        QString text;
        // The provider is tested again because a service obtained through the fallback has not
        // passed the check made on the task's service.
        if (!llm || llm->provider() == LLMProvider::none) {
            text = _fallbackTemplate(name, goal);
        } else {
            text = co_await _callLlmForSkill(llm, goal, name, line);
        }
        if (!self) co_return;
        // Replaces all text in the editor, including what the user typed, and setPlainText also
        // resets the undo history. A failed request never gets here and leaves the old text in
        // place.
        _skill->setPlainText(text);
    } catch (const std::exception& e) {
        if (self) showSnack(L::of(this).skwGenerationFailed().arg(mcp_core::messageOf(e)), true);
    }
    if (!self) co_return;
    _generating = false;
    refreshButtons();
}

namespace {

// The value is what goes into the selection lists: a type for built-in and registry rows, an
// address for external ones. An empty subtitle leaves the row with one line.
struct ToolRow {
    QString value;
    QString title;
    QString subtitle;
};

// The tool selector: its own working copies of the three values; Confirm
// hands them back, any other close hands back nothing.
class ToolSelectorDialog : public AdaptiveDialogFrame {
public:
    // The parameters have the same names as the members and hide them in this body. The two lists
    // have been moved from by then, so the body has to write this->types and this->urls to reach
    // the working copies.
    ToolSelectorDialog(QStringList types, QStringList urls, bool toolbox, const std::vector<ToolRow>& builtIn,
                       const std::vector<ToolRow>& registry, const std::vector<ToolRow>& external)
        : AdaptiveDialogFrame(selectorFrame()), types(std::move(types)), urls(std::move(urls)), toolbox(toolbox) {
        setObjectName(u"toolSelectorDialog"_s);
        const L& l = L::of(this);
        auto* header = new QHBoxLayout;
        auto* title = new QLabel(l.skwSelectTools(), this);
        title->setObjectName(u"dialogTitle"_s);
        title->setProperty("role", "headlineMedium");
        header->addWidget(title, 1);
        body()->addLayout(header);
        auto* scroll = new QScrollArea(this);
        scroll->setWidgetResizable(true);
        scroll->setFrameShape(QFrame::NoFrame);
        auto* page = new QWidget(scroll);
        auto* column = new QVBoxLayout(page);
        auto* box = new QCheckBox(l.skwToolbox() + u"\n"_s + l.skwToolboxSubtitle(), page);
        box->setObjectName(u"toolboxRow"_s);
        box->setAccessibleName(l.skwToolbox());
        box->setChecked(toolbox);
        // The plain name would mean the constructor parameter, which no longer exists when the box
        // is toggled.
        connect(box, &QCheckBox::toggled, this, [this](bool on) { this->toolbox = on; });
        column->addWidget(box);
        // Runs only during construction and may therefore capture locals by reference. The
        // handlers it connects live longer, so they copy the value and hold a pointer to a member
        // list, which exists as long as the dialog. A group without rows gets no heading.
        auto section = [&](const QString& heading, const QColor& color, const std::vector<ToolRow>& rows,
                           QStringList* set, const QString& prefix) {
            if (rows.empty()) return;
            auto* label = new QLabel(heading, page);
            label->setStyleSheet(u"font-weight: 700; font-size: 11px; color: %1;"_s.arg(color.name()));
            column->addWidget(label);
            for (const ToolRow& row : rows) {
                auto* check =
                    new QCheckBox(row.subtitle.isEmpty() ? row.title : row.title + u'\n' + row.subtitle, page);
                check->setObjectName(u"row_"_s + prefix + row.value);
                // syncRows matches rows by this property and not by object name or title.
                check->setProperty("toolValue", row.value);
                check->setAccessibleName(row.title);
                check->setChecked(set->contains(row.value));
                const QString value = row.value;
                connect(check, &QCheckBox::toggled, this, [this, set, value](bool on) {
                    // The value may already be in the list, so the test prevents a second entry.
                    // Removal takes out every copy.
                    if (on && !set->contains(value)) set->append(value);
                    if (!on) set->removeAll(value);
                    syncRows(value, on);
                });
                column->addWidget(check);
            }
        };
        // Built-in and registry rows edit the same type list, while external rows edit the address
        // list.
        section(l.skwBuiltIn(), QColor(0xFF2196F3), builtIn, &this->types, u"type_"_s);
        section(l.skwRemote(), QColor(0xFF9C27B0), registry, &this->types, u"type_"_s);
        section(l.skwExternal(), QColor(0xFF009688), external, &this->urls, u"url_"_s);
        column->addStretch(1);
        scroll->setWidget(page);
        body()->addWidget(scroll, 1);
        const AnswerButtons answers = addAnswerRow(this, l.cancel(), l.skwConfirm(), u"confirmButton"_s);
        connect(answers.cancel, &QPushButton::clicked, this, [this] { done(); });
        connect(answers.action, &QPushButton::clicked, this, [this] {
            if (onConfirm) onConfirm();
            done(true);
        });
    }

    // Called with the working copies still in place, before the answer
    // resumes the waiting wizard.
    std::function<void()> onConfirm;
    QStringList types;
    QStringList urls;
    bool toolbox;

private:
    // Static because it supplies an argument for the base class, before this object's own members
    // have been initialised.
    static DialogOptions selectorFrame() {
        DialogOptions options;
        options.maxWidth = 400;
        options.heightPercent = 80;
        return options;
    }
    // A registry server may show twice (as a built-in type and under the
    // registry servers): both rows follow one entry.
    void syncRows(const QString& value, bool on) {
        // The box that was clicked already has the new state and is skipped, so only its twin
        // changes. The toolbox row has no toolValue property and reads as an empty string, so it
        // does not match a row that has a value.
        for (QCheckBox* check : findChildren<QCheckBox*>())
            if (check->property("toolValue").toString() == value && check->isChecked() != on) {
                // Without the blocker, setChecked would emit toggled and enter the handler again
                // for a value that has just been stored.
                const QSignalBlocker block(check);
                check->setChecked(on);
            }
    }
};

} // namespace

// Puts together the rows for the selector and takes over its answer. Selected registry and
// external entries whose server is not in the current lists still get a row, because otherwise the
// user could not untick them.
QCoro::Task<void> SkillWizardDialog::_showToolSelector() {
    QPointer<SkillWizardDialog> self(this);
    std::vector<ToolRow> builtIn;
    for (const InternalMcpInfo& info : InternalMcpRegistry::instance().availableServers()) {
        // The toolbox has its own checkbox at the top of the selector.
        if (info.type == "toolbox"_L1) continue;
        builtIn.push_back({info.type, _mcpTypeLabel(info.type), internalMcpTexts(info, L::of(this)).second});
    }
    std::vector<ToolRow> registry;
    QStringList registryIds;
    for (const RegistryServer& server : _registryServers) {
        // The stored type is the id with a prefix, so id "abc" is kept as "gh_mcp_abc".
        // _mcpTypeLabel strips the same prefix, so the two have to stay in step.
        registry.push_back({u"gh_mcp_"_s + server.id, server.displayName.isEmpty() ? server.id : server.displayName,
                            server.description});
        registryIds << server.id;
    }
    const L& l = L::of(this);
    // Covers selected registry types that the loaded list does not know, for example while the
    // lookup is still running or after it failed. Each id is recorded once used, so it gets one
    // row here.
    for (const QString& type : _selectedMcpTypes) {
        if (!type.startsWith("gh_mcp_"_L1)) continue;
        const QString id = type.mid(7);
        if (registryIds.contains(id)) continue;
        registryIds << id;
        registry.push_back({type, l.skwRemoteMcpName().arg(id), l.skwRemoteMcpDescription()});
    }
    std::vector<ToolRow> external;
    QStringList urls;
    for (const auto& server : ExternalToolsSettingsService::instance().selectedServers()) {
        // Two configured servers with the same address would edit the same entry, so only the
        // first one is shown.
        if (urls.contains(server.serverUrl())) continue;
        urls << server.serverUrl();
        const QString name = server.name() ? server.name()->trimmed() : QString();
        external.push_back(
            {server.serverUrl(), name.isEmpty() ? hostOr(server.serverUrl()) : name, server.serverUrl()});
    }
    // Adds selected addresses that belong to no configured server. With no name to show, the host
    // serves as the title.
    for (const QString& url : _selectedExternalServerUrls) {
        if (urls.contains(url)) continue;
        urls << url;
        external.push_back({url, hostOr(url), url});
    }
    auto* selector = new ToolSelectorDialog(_selectedMcpTypes, _selectedExternalServerUrls, _toolboxEnabled, builtIn,
                                            registry, external);
    QPointer<ToolSelectorDialog> guard(selector);
    // Shared between the callback and this coroutine. The optional stays empty unless Confirm is
    // pressed, which is how every other way of closing is told apart from a confirmed but empty
    // selection.
    auto chosen = std::make_shared<std::optional<std::tuple<QStringList, QStringList, bool>>>();
    // Not on `finished`: the answer resumes this coroutine before that signal goes out.
    selector->onConfirm = [guard, chosen] {
        if (guard) *chosen = std::make_tuple(guard->types, guard->urls, guard->toolbox);
    };
    auto waiting = exec(this, selector);
    co_await waiting;
    // The wizard itself may have been destroyed while the selector was open, so that is tested
    // before its selection is changed.
    if (!self || !*chosen) co_return;
    const auto& [types, chosenUrls, toolbox] = **chosen;
    setSelection(types, chosenUrls, toolbox);
}

// Takes one snapshot for both Apply and Save. The three texts are trimmed, and the tool lists are
// passed on in the order they were selected.
SkillWizardResult SkillWizardDialog::currentResult() const {
    SkillWizardResult result;
    result.name = _name->text().trimmed();
    result.goal = _goal->toPlainText().trimmed();
    result.skillDef = _skill->toPlainText().trimmed();
    result.mcpTypes = _selectedMcpTypes;
    result.externalServerUrls = _selectedExternalServerUrls;
    result.toolboxEnabled = _toolboxEnabled;
    return result;
}

void SkillWizardDialog::_onApply() {
    // The button is disabled without a name, but requestClose also calls this method directly. In
    // that case the message appears and the dialog stays open with its text intact.
    if (_name->text().trimmed().isEmpty()) {
        showSnack(L::of(this).skwNeedName());
        return;
    }
    if (_options.onApply) _options.onApply(currentResult());
    // No answer is passed here, so in this mode the caller receives the result through onApply.
    done();
}

void SkillWizardDialog::_onSavePressed() {
    // Needed for the same reason as in _onApply: the save choice in requestClose bypasses the
    // disabled button.
    if (_name->text().trimmed().isEmpty()) {
        showSnack(L::of(this).skwNeedName());
        return;
    }
    // Taken once, so the callback and the caller waiting in show receive the same values.
    const SkillWizardResult result = currentResult();
    if (_options.onSave) _options.onSave(result);
    done(QVariant::fromValue(result));
}

// Picks, reads and parses the file before changing any field, so a failure in one of those steps
// leaves the form as it was. A cancelled file chooser ends the import without a message.
QCoro::Task<void> SkillWizardDialog::_onImport() {
    QPointer<SkillWizardDialog> self(this);
    const L& l = L::of(this);
    try {
        auto picking = NativeFileDialogs::pickFile(l.skwImportTitle(), {u"zip"_s, u"md"_s});
        const std::optional<QString> path = co_await picking;
        if (!self || !path) co_return;
        // Measured first and read on a worker: a picked file may be of any size.
        auto reading = mcp_ui_core::readLocalFileCapped(*path, mcp_ui_core::skill_files::kSkillFileLimit);
        const mcp_ui_core::CappedFileRead read = co_await reading;
        if (!self) co_return;
        // Both read failures are thrown so that they reach the same error message as a parsing
        // failure below.
        if (read.tooLarge) throw std::runtime_error(mcp_ui_core::skill_files::skillFileTooLargeText().toStdString());
        if (!read.bytes) throw std::runtime_error("Could not read file content.");
        const QByteArray& bytes = *read.bytes;
        AppScope* scope = AppScope::current();
        // Stays empty without an application scope or outside server mode, and the parser is given
        // it in that form.
        std::optional<norbrel_api::ServerApiClient> client =
            scope ? scope->serverMode().serverApiClient() : std::nullopt;
        auto parsing = WorkflowExportService::parseWorkflowFile(bytes, QFileInfo(*path).fileName(), client);
        const SkillContent content = co_await parsing;
        if (!self) co_return;
        const norbrel_api::WorkflowTask& task = content.task;
        _name->setText(task.name());
        // The goal is cleared and not taken from the package. Through textChanged this also
        // disables Generate until a new goal is typed.
        _goal->setPlainText(QString());
        // The system prompt is preferred because exportTask stores the skill text there. The plain
        // prompt is used only when no system prompt is set at all.
        _skill->setPlainText(task.systemPrompt().value_or(task.prompt()));
        QStringList types;
        // On unless the package has a disabled toolbox entry. This mirrors exportTask, which
        // writes a toolbox entry only when the toolbox is off.
        bool toolbox = true;
        for (const auto& entry : task.internalMcps()) {
            if (entry.mcpType() == "toolbox"_L1) {
                if (!entry.enabled()) toolbox = false;
                continue;
            }
            // Disabled entries are left out, since the selection can only say that a type is
            // chosen.
            if (entry.enabled()) addUnique(types, entry.mcpType());
        }
        QStringList urls;
        // Only the addresses are kept. Labels and a later export look up other server details in
        // the configured servers again.
        for (const auto& server : task.mcpTools()) addUnique(urls, server.serverUrl());
        setSelection(types, urls, toolbox);
        showSnack(L::of().skwImported().arg(task.name()));
    } catch (const std::exception& e) {
        if (self) showSnack(L::of().skwImportFailed().arg(mcp_core::messageOf(e)), true);
    }
}

// Wraps the form in a workflow task, the shape the export service works with. The skill text and
// the tools are stored both on the task and on its single agent. New ids are generated on each
// call, so exporting the same form twice gives different ids.
norbrel_api::WorkflowTask SkillWizardDialog::exportTask() const {
    using namespace norbrel_api;
    const QString name = _name->text().trimmed();
    const QString goal = _goal->toPlainText().trimmed();
    const QString skill = _skill->toPlainText().trimmed();
    auto uuid = [] { return QUuid::createUuid().toString(QUuid::WithoutBraces); };
    std::vector<InternalMcpEntry> entries;
    for (const QString& type : _selectedMcpTypes) entries.emplace_back(uuid(), type);
    // An enabled toolbox is implied by leaving the entry out, so only the disabled state needs to
    // be written.
    if (!_toolboxEnabled) {
        InternalMcpEntry::Options off;
        off.label = u"Toolbox"_s;
        off.enabled = false;
        entries.emplace_back(uuid(), u"toolbox"_s, off);
    }
    std::vector<McpToolConfig> servers;
    // Fetched once and kept, so that the iterators used in the search below all belong to the same
    // container.
    const auto selected = ExternalToolsSettingsService::instance().selectedServers();
    for (const QString& url : _selectedExternalServerUrls) {
        auto found = std::find_if(selected.begin(), selected.end(),
                                  [&](const McpToolConfig& c) { return c.serverUrl() == url; });
        // A configured server is exported with its full settings. An address without a match is
        // exported as a new entry made from the address alone.
        servers.push_back(found != selected.end() ? *found : McpToolConfig(url));
    }
    Agent::Options agentOptions;
    agentOptions.systemPrompt = skill;
    agentOptions.mcpTools = servers;
    agentOptions.internalMcps = entries;
    const Agent agent(uuid(), name, goal, agentOptions);
    WorkflowTask::Options options;
    options.systemPrompt = skill;
    options.internalMcps = entries;
    options.mcpTools = servers;
    options.agents = {agent};
    return WorkflowTask(uuid(), name, goal, ExecutionPlan(QString()), options);
}

QCoro::Task<void> SkillWizardDialog::_onExport() {
    QPointer<SkillWizardDialog> self(this);
    const L& l = L::of(this);
    // The Export button is not governed by refreshButtons, so a missing name or skill text has to
    // be caught here.
    if (_name->text().trimmed().isEmpty()) {
        showSnack(l.skwNeedNameExport());
        co_return;
    }
    if (_skill->toPlainText().trimmed().isEmpty()) {
        showSnack(l.skwEmptyExport());
        co_return;
    }
    // The task is built before the first wait, so edits made while the folder and file-name
    // dialogs are open do not change what is exported.
    auto exporting = WorkflowExportService::exportWorkflow(this, exportTask(), std::make_shared<SkillPackageDialogs>());
    const WorkflowExportOutcome outcome = co_await exporting;
    if (!self) co_return;
    // An outcome with neither an error nor a path shows no message.
    if (outcome.error) {
        showSnack(L::of().skwExportFailed().arg(*outcome.error), true);
    } else if (outcome.savedPath) {
        showSnack(L::of().skwExported().arg(*outcome.savedPath));
    }
}

void SkillWizardDialog::showSnack(const QString& text, bool isError) {
    SnackBar::show(this, text, isError ? SnackKind::error : SnackKind::neutral);
}

// Compares the texts untrimmed, so a single added space counts as an edit, while typing something
// and removing it again does not. Tool choices are not compared. The unsavedDraft option makes the
// dialog count as edited from the start.
bool SkillWizardDialog::isEdited() const {
    return _options.unsavedDraft || _name->text() != _options.initialName ||
           _goal->toPlainText() != _options.initialGoal || _skill->toPlainText() != _options.initialSkillDef;
}

// Closes at once when nothing was edited. Otherwise the answer decides: keepEditing leaves the
// dialog open, save runs the handler of the current mode, and the remaining choice falls through
// to done and drops the text.
QCoro::Task<void> SkillWizardDialog::requestClose() {
    QPointer<SkillWizardDialog> self(this);
    if (isEdited()) {
        const UnsavedChoice choice = co_await UnsavedChangesDialog::ask(this);
        if (!self) co_return;
        if (choice == UnsavedChoice::keepEditing) co_return;
        if (choice == UnsavedChoice::save) {
            if (isSaveMode()) {
                _onSavePressed();
            } else {
                _onApply();
            }
            // The handler has already closed the dialog, or has left it open because the name is
            // missing. Going on to done would close it in that second case and lose the text.
            co_return;
        }
    }
    done();
}

// Only Save closes the dialog with a result attached. Apply, Cancel and a plain close give
// nullopt, so callers in apply mode depend on onApply.
QCoro::Task<std::optional<SkillWizardResult>> SkillWizardDialog::show(QWidget* context, SkillWizardOptions options) {
    auto* dialog = new SkillWizardDialog(std::move(options));
    const QVariant answer = co_await exec(context, dialog);
    // A close without an answer arrives as an invalid QVariant, which is sorted out here before
    // the value is read.
    if (!answer.canConvert<SkillWizardResult>() || !answer.isValid()) co_return std::nullopt;
    SkillWizardResult result = answer.value<SkillWizardResult>();
    co_return result;
}

} // namespace norbrel
