/*
 * Edits one skill in a form and hands the result back through a shared slot. show presents the
 * form and waits; apply and requestClose lead to finish, which fills the slot and answers the
 * host, after which show returns what the slot holds. The fields themselves hold the state, apart
 * from _tools, which the chips and the selector both change through toggleTool. Generating,
 * importing and exporting run as coroutines beside the form, and they check that it still exists
 * before they write to it.
 */
#include "mcp_ui_core/widgets/skill_wizard_dialog.h"

#include "mcp_ui_core/mcp_localizations.h"
#include "mcp_ui_core/widgets/relabel.h"
#include "mcp_ui_core/playground_controller.h"
#include "mcp_ui_core/widgets/async_action.h"
#include "mcp_ui_core/widgets/embedded_llm/flow_layout.h"
#include "mcp_ui_core/widgets/embedded_llm/picker_host.h"
#include "mcp_ui_core/widgets/layout_rows.h"
#include "mcp_ui_core/widgets/skill_files.h"

#include "mcp_core/llm/llm_service.h"
#include "mcp_core/utils/clock.h"
#include "mcp_core/utils/error_text.h"
#include "mcp_core/utils/logging.h"
#include "mcp_core/utils/uuid.h"

#include <QCheckBox>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

namespace mcp_ui_core {

namespace {

QString l10n(const char* key) { return McpPlaygroundLocalizations::of().get(QString::fromLatin1(key)); }

void snack(QWidget* context, const QString& text, SnackTone tone) {
    if (context && PickerHost::isInstalled()) PickerHost::current().showSnack(context, text, tone, 4);
}

// Keeps the place of the first occurrence; the tool lists rely on it to stay free of duplicates.
void appendOnce(QStringList& list, const QString& name) {
    if (!list.contains(name)) list << name;
}

QLabel* boldLabel(const QString& text) {
    auto* label = new QLabel(text);
    QFont f = label->font();
    f.setBold(true);
    label->setFont(f);
    return label;
}

// A multi-line field that Tab leaves, `lines` lines tall at most (and `minLines` at least).
QPlainTextEdit* textField(int minLines, int maxLines, const QFont& font) {
    auto* field = new QPlainTextEdit;
    field->setTabChangesFocus(true);
    field->setFont(font);
    const int line = QFontMetrics(font).lineSpacing();
    // Added once to both bounds. With a line spacing of 16 and a frame width of 1 the extra is 10,
    // so the skill text's 8 to 14 lines give a height of 138 to 234 pixels.
    const int frame = 2 * field->frameWidth() + 8;
    field->setMinimumHeight(line * minLines + frame);
    field->setMaximumHeight(line * maxLines + frame);
    return field;
}

} // namespace

QString SkillWizardDialog::siteName() { return QStringLiteral("agentskills.io"); }

// Builds a starter skill from trimmed inputs, with a default wording for an empty name or goal.
// "PDF Reader" becomes pdf-reader in the front matter but stays as typed in the heading; each
// space turns into its own dash, so two in a row give two. The front matter opens and closes with
// --- and has a name, the points that the format check's messages ask for.
QString SkillWizardDialog::templateText(const QString& name, const QString& goal, const QStringList& tools) {
    const QString slug = name.trimmed().toLower().replace(QLatin1Char(' '), QLatin1Char('-'));
    const QString g = goal.trimmed();
    const QString heading = name.trimmed();
    QStringList lines;
    lines << QStringLiteral("---");
    lines << QStringLiteral("name: ") + (slug.isEmpty() ? QStringLiteral("my-skill") : slug);
    lines << QStringLiteral("description: ") + (g.isEmpty() ? QStringLiteral("Description of this skill") : g);
    lines << QStringLiteral("version: 1.0.0");
    lines << QStringLiteral("author: ") + siteName();
    lines << QStringLiteral("license: MIT");
    // Without tools the key is left out altogether, since a bare mcp_servers: would read as a null
    // value in YAML.
    if (!tools.isEmpty()) {
        lines << QStringLiteral("mcp_servers:");
        for (const QString& t : tools) lines << QStringLiteral("  - ") + t;
    }
    lines << QStringLiteral("---");
    lines << QStringLiteral("# ") + (heading.isEmpty() ? QStringLiteral("My Skill") : heading);
    lines << QString();
    lines << (g.isEmpty() ? QStringLiteral("A skill procedure for performing automated tasks.") : g);
    lines << QString();
    lines << QStringLiteral("## Required Capabilities");
    if (tools.isEmpty()) lines << QString();
    for (const QString& t : tools) lines << QStringLiteral("- `") + t + QLatin1Char('`');
    lines << QString();
    lines << QStringLiteral("## Procedure");
    lines << QStringLiteral("1. Execute the required steps.");
    return lines.join(QLatin1Char('\n')) + QLatin1Char('\n');
}

// Only the name has a fallback here: generate refuses an empty goal before it calls this, and an
// empty tool list simply leaves the line under its heading blank.
QString SkillWizardDialog::generationPrompt(const QString& name, const QString& goal, const QStringList& tools) {
    const QString n = name.trimmed();
    QStringList lines;
    lines << QStringLiteral("You are an expert AI agent skill designer complying with the ") + siteName() +
                 QStringLiteral(" specification.");
    lines << QStringLiteral(
        "Given the following goal and tool capabilities, generate a complete, production-ready "
        "`skill.md` file.");
    lines << QString();
    lines << QStringLiteral("Goal:");
    lines << QLatin1Char('"') + goal.trimmed() + QLatin1Char('"');
    lines << QString();
    lines << QStringLiteral("Selected Available Tools:");
    lines << tools.join(QStringLiteral(", "));
    lines << QString();
    lines << QStringLiteral("Name:");
    lines << QLatin1Char('"') + (n.isEmpty() ? QStringLiteral("Skill") : n) + QLatin1Char('"');
    lines << QString();
    lines << QStringLiteral(
        "Output ONLY the raw markdown skill file starting with `---` YAML frontmatter and ending "
        "with procedure steps. Do NOT wrap inside extra markdown backticks (```).");
    return lines.join(QLatin1Char('\n')) + QLatin1Char('\n');
}

// Takes off one opening marker and a closing fence, trimming after each cut, in case the model
// fences its reply although the prompt forbids it. A reply fenced as markdown thus comes out
// starting with its own ---, where the format check wants it; one without fences is only trimmed.
QString SkillWizardDialog::cleanGeneratedText(const QString& reply) {
    QString text = reply.trimmed();
    static const QString fence = QStringLiteral("```");
    // The longer markers first: "```md" is also the start of "```markdown".
    for (const QString& marker : {fence + QStringLiteral("markdown"), fence + QStringLiteral("md"), fence}) {
        if (text.startsWith(marker)) {
            text = text.mid(marker.size()).trimmed();
            break;
        }
    }
    if (text.endsWith(fence)) text = text.left(text.size() - fence.size()).trimmed();
    return text;
}

QString SkillWizardDialog::importedName(const QString& fileName, const QString& content) {
    return skill_files::importedName(fileName, content);
}

// Trims first, which the shared function does not: " My Skill " gives my_skill.md, and a name of
// spaces alone falls back to skill.md instead of a bare extension.
QString SkillWizardDialog::exportFileName(const QString& name) {
    const QString n = name.trimmed();
    return n.isEmpty() ? QStringLiteral("skill.md") : skill_files::exportFileName(n);
}

// Builds the form, fills it and only then records the starting values; that order makes an
// untouched form count as unedited, even when the template was filled in. `fullWindow` puts the
// cross and Apply at the two ends of the top row, otherwise Apply sits last in the bottom row. A
// new skill begins with the controller's enabled tools, an edited one with its own.
SkillWizardDialog::SkillWizardDialog(PlaygroundController& controller, std::optional<SkillDef> skill, bool fullWindow,
                                     QWidget* parent)
    : QWidget(parent), _controller(controller), _edited(std::move(skill)) {
    setObjectName(QStringLiteral("skillWizard"));
    // Made first, so the name is where the dialog's focus starts.
    _name = new QLineEdit;
    const QColor ink = palette().color(QPalette::WindowText);
    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(16, 12, 16, 12);

    auto* apply = labelled(new QPushButton, "apply");
    apply->setObjectName(QStringLiteral("skillWizardApply"));
    apply->setDefault(true);
    // Written with this-> because the local button of the same name hides the method.
    connect(apply, &QPushButton::clicked, this, [this] { this->apply(); });
    auto* close = new QToolButton;
    close->setObjectName(QStringLiteral("skillWizardClose"));
    close->setIcon(PickerHost::iconOrNone(PickerIcon::close, ink, 18));
    tooltipped(close, "close", true);
    // The returned task is dropped: a QCoro task starts at once and runs on without its object, so
    // the question it may ask still gets its answer. Escape, Cancel, import and export are started
    // the same way.
    connect(close, &QToolButton::clicked, this, [this] { requestClose(); });

    auto* top = new QHBoxLayout;
    auto* title = labelled(boldLabel(QString()), "skillWizard");
    title->setObjectName(QStringLiteral("skillWizardTitle"));
    if (fullWindow) {
        top->addWidget(close);
        top->addWidget(title, 1);
        top->addWidget(apply);
    } else {
        auto* sparkle = new QLabel;
        sparkle->setPixmap(
            PickerHost::iconOrNone(PickerIcon::magic, palette().color(QPalette::Highlight), 22).pixmap(22, 22));
        top->addWidget(sparkle);
        top->addWidget(title, 1);
        top->addWidget(close);
    }
    root->addLayout(top);
    auto* line = new QFrame;
    line->setFrameShape(QFrame::HLine);
    root->addWidget(line);

    auto* scroll = new QScrollArea;
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto* form = new QWidget;
    auto* col = new QVBoxLayout(form);
    col->setSpacing(10);
    _banner = new QLabel;
    _banner->setObjectName(QStringLiteral("skillWizardError"));
    _banner->setWordWrap(true);
    _banner->setStyleSheet(QStringLiteral("background: #FDECEA; color: #B3261E; border-radius: 8px; padding: 8px;"));
    QFont small = _banner->font();
    small.setPixelSize(12);
    _banner->setFont(small);
    _banner->setVisible(false);
    col->addWidget(_banner);

    col->addWidget(labelled(new QLabel, "skillNameLabel"));
    _name->setObjectName(QStringLiteral("skillName"));
    placeheld(_name, "skillNameHint");
    connect(_name, &QLineEdit::returnPressed, this, [this] { this->apply(); });
    col->addWidget(_name);
    col->addWidget(labelled(new QLabel, "skillGoalLabel"));
    _goal = textField(2, 2, font());
    _goal->setObjectName(QStringLiteral("skillGoal"));
    placeheld(_goal, "skillGoalHint");
    col->addWidget(_goal);

    auto* toolsRow = new QHBoxLayout;
    auto* wrench = new QLabel;
    wrench->setPixmap(PickerHost::iconOrNone(PickerIcon::wrench, ink, 16).pixmap(16, 16));
    toolsRow->addWidget(wrench);
    toolsRow->addWidget(labelled(boldLabel(QString()), "tools"));
    toolsRow->addStretch(1);
    _count = new QLabel;
    _count->setObjectName(QStringLiteral("skillToolsCount"));
    toolsRow->addWidget(_count);
    _select = labelled(new QPushButton, "select");
    _select->setObjectName(QStringLiteral("skillSelectTools"));
    connect(_select, &QPushButton::clicked, this, &SkillWizardDialog::showToolsSelector);
    toolsRow->addWidget(_select);
    col->addLayout(toolsRow);
    _chips = new QWidget;
    _chips->setObjectName(QStringLiteral("skillToolChips"));
    new FlowLayout(_chips, 6);
    col->addWidget(_chips);

    auto* generateRow = new QHBoxLayout;
    _generate = new QPushButton(PickerHost::iconOrNone(PickerIcon::magic, ink, 16), QString());
    _generate->setObjectName(QStringLiteral("skillGenerate"));
    generateRow->addWidget(_generate, 1);
    _cancelGenerate = labelled(new QPushButton, "cancel");
    _cancelGenerate->setObjectName(QStringLiteral("skillGenerateCancel"));
    generateRow->addWidget(_cancelGenerate);
    col->addLayout(generateRow);
    _generation = new AsyncAction(this);
    _generation->disableWhileBusy(_generate);
    _generation->setCancelButton(_cancelGenerate);
    // The caption depends on both the language and the busy state, so one function serves both
    // signals; a separate text in either would undo the other's.
    const auto labelGenerate = [this] {
        _generate->setText(_generation->isBusy() ? l10n("generatingSkill") : l10n("generateSkillFromGoal"));
    };
    relabelOnLanguageChange(_generate, labelGenerate);
    connect(_generation, &AsyncAction::busyChanged, this, labelGenerate);
    connect(_generate, &QPushButton::clicked, this, &SkillWizardDialog::generate);

    col->addWidget(labelled(boldLabel(QString()), [] {
        return l10n("skillDefinitionHeading").replace(QStringLiteral("{site}"), siteName());
    }));
    QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    mono.setPixelSize(12);
    _skill = textField(8, 14, mono);
    _skill->setObjectName(QStringLiteral("skillText"));
    col->addWidget(_skill);
    col->addStretch(1);
    scroll->setWidget(form);
    root->addWidget(scroll, 1);

    auto* line2 = new QFrame;
    line2->setFrameShape(QFrame::HLine);
    root->addWidget(line2);
    auto* bottom = new QHBoxLayout;
    auto* exportButton = labelled(new QPushButton, "export");
    exportButton->setObjectName(QStringLiteral("skillExport"));
    connect(exportButton, &QPushButton::clicked, this, [this] { exportFile(); });
    auto* importButton = labelled(new QPushButton, "import");
    importButton->setObjectName(QStringLiteral("skillImport"));
    connect(importButton, &QPushButton::clicked, this, [this] { importFile(); });
    auto* cancel = labelled(new QPushButton, "cancel");
    cancel->setObjectName(QStringLiteral("skillWizardCancel"));
    connect(cancel, &QPushButton::clicked, this, [this] { requestClose(); });
    bottom->addWidget(exportButton);
    bottom->addWidget(importButton);
    bottom->addStretch(1);
    bottom->addWidget(cancel);
    if (!fullWindow) bottom->addWidget(apply);
    root->addLayout(bottom);

    // The tab order of the form: name, goal, the tool selection, the text.
    setTabOrder(_name, _goal);
    setTabOrder(_goal, _select);
    setTabOrder(_select, _generate);
    setTabOrder(_generate, _skill);

    if (_edited) {
        _name->setText(_edited->name());
        _goal->setPlainText(_edited->goal());
        _skill->setPlainText(_edited->skillDef());
        _tools.clear();
        for (const QString& t : _edited->toolNames()) appendOnce(_tools, t);
    } else {
        // The controller's set has no order of its own; sorted, the chips read the same each time.
        QStringList enabled(_controller.enabledTools().begin(), _controller.enabledTools().end());
        enabled.sort();
        _tools = enabled;
    }
    // An edited skill that has a name but no text gets the template. A new one has no name yet, so
    // its text starts empty.
    if (_skill->toPlainText().isEmpty() && !_name->text().isEmpty())
        _skill->setPlainText(templateText(_name->text(), _goal->toPlainText(), _tools));
    _initialName = _name->text();
    _initialGoal = _goal->toPlainText();
    _initialSkill = _skill->toPlainText();
    _initialTools = _tools;
    // The count above the chips is composed again in the new language.
    relabelOnLanguageChange(_count, [this] { rebuildChips(); });
    setMinimumSize(360, 480);
}

SkillWizardDialog::~SkillWizardDialog() {
    // A reply after the close has nowhere to go: the request ends with the dialog.
    if (_generation) _generation->cancel();
}

// The form fills the window below 700 pixels of width. Without a context or a host the result is
// empty right away.
QCoro::Task<std::optional<SkillDef>> SkillWizardDialog::show(QWidget* context, PlaygroundController& controller,
                                                             std::optional<SkillDef> skill) {
    if (!context || !PickerHost::isInstalled()) co_return std::nullopt;
    const bool narrow = context->window()->width() < 700;
    auto* content = new SkillWizardDialog(controller, std::move(skill), narrow);
    // A second hold on the slot that finish writes to, because the content may already be deleted
    // when the wait ends.
    const auto result = content->_result;
    HostDialogShape shape;
    shape.fullScreen = narrow;
    shape.barrierDismissible = false; // Esc and the scrim ask first when something was edited
    shape.maxWidth = 850;
    shape.maxHeight = 780;
    auto presenting = PickerHost::current().present(context, content, shape);
    // Must come before the await: what follows it runs only when the dialog has closed.
    content->_name->setFocus();
    co_await presenting;
    co_return *result;
}

// Gathers the local tools, then the tools of the manager's clients, then the names of the servers
// themselves; a name found in several places appears once, at its first place. Null entries are
// skipped. Since servers are listed by name, one without any known tools can still be chosen.
QStringList SkillWizardDialog::availableTools() const {
    QStringList names;
    for (const auto& tool : _controller.localTools())
        if (tool) appendOnce(names, tool->name());
    for (const auto& def : _controller.mcpManager().clients()) {
        if (!def) continue;
        for (const auto& tool : def->availableTools()) appendOnce(names, tool.name());
    }
    for (const auto& server : _controller.servers()) appendOnce(names, server.name());
    return names;
}

// Compares with the starting values instead of keeping a flag, so typing a change and taking it
// back counts as unedited. The order of the tools counts: with a and b chosen, taking a out and
// adding it again gives b, a, which differs from the start.
bool SkillWizardDialog::isEdited() const {
    return _name->text() != _initialName || _goal->toPlainText() != _initialGoal ||
           _skill->toPlainText() != _initialSkill || _tools != _initialTools;
}

void SkillWizardDialog::setError(const QString& text) {
    _errorText = text;
    _banner->setText(text);
    _banner->setVisible(!text.isEmpty());
}

// Shows _tools anew from scratch, so it has to run after each change of the list. A chip's click
// leads back here through toggleTool, which means the layout is cleared while the clicked signal
// of one of its chips is still being delivered.
void SkillWizardDialog::rebuildChips() {
    _count->setText(l10n("toolsSelected").replace(QStringLiteral("{count}"), QString::number(_tools.size())));
    clearLayout(_chips->layout());
    const QColor ink = palette().color(QPalette::WindowText);
    for (const QString& name : _tools) {
        auto* chip = new QToolButton;
        chip->setObjectName(QStringLiteral("skillToolChip"));
        chip->setText(name);
        chip->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
        chip->setIcon(PickerHost::iconOrNone(PickerIcon::close, ink, 12));
        chip->setLayoutDirection(Qt::RightToLeft); // the cross after the name
        chip->setAccessibleName(name);
        connect(chip, &QToolButton::clicked, this, [this, name] { toggleTool(name, false); });
        _chips->layout()->addWidget(chip);
    }
    // A visible empty row would keep its spacing in the form; the count above still says that
    // nothing is chosen.
    _chips->setVisible(!_tools.isEmpty());
}

// The way by which chips and selector rows change _tools once the form is filled; both run the
// rebuild, so the count and the chips stay in step.
void SkillWizardDialog::toggleTool(const QString& name, bool selected) {
    if (selected) appendOnce(_tools, name);
    else _tools.removeAll(name);
    rebuildChips();
}

// Each tick changes the wizard's list at once, so Done and the cross only close the selector, and
// neither undoes anything. The names are gathered once, on opening. A chosen tool that is no
// longer available has no row here and can be removed only by its chip.
void SkillWizardDialog::showToolsSelector() {
    if (!PickerHost::isInstalled()) return;
    const bool narrow = window()->width() < 600;
    const QStringList available = availableTools();
    auto* content = new QWidget;
    content->setObjectName(QStringLiteral("skillToolSelector"));
    auto* root = new QVBoxLayout(content);
    auto* top = new QHBoxLayout;
    auto* done = labelled(new QPushButton, "done");
    done->setObjectName(QStringLiteral("skillToolSelectorDone"));
    done->setDefault(true);
    auto* title = labelled(boldLabel(QString()), "selectRequiredTools");
    if (narrow) {
        auto* close = new QToolButton;
        close->setObjectName(QStringLiteral("skillToolSelectorClose"));
        close->setIcon(PickerHost::iconOrNone(PickerIcon::close, palette().color(QPalette::WindowText), 18));
        tooltipped(close, "close");
        connect(close, &QToolButton::clicked, content, [content] { PickerHost::current().answer(content, {}); });
        top->addWidget(close);
        top->addWidget(title, 1);
        top->addWidget(done);
    } else {
        top->addWidget(title, 1);
    }
    root->addLayout(top);
    auto* scroll = new QScrollArea;
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    if (!narrow) scroll->setFixedSize(420, 350);
    auto* list = new QWidget;
    auto* rows = new QVBoxLayout(list);
    if (available.isEmpty()) {
        auto* none = labelled(new QLabel, "noToolsOrServers");
        none->setObjectName(QStringLiteral("skillToolSelectorEmpty"));
        none->setAlignment(Qt::AlignCenter);
        rows->addWidget(none, 1);
    }
    QPointer<SkillWizardDialog> self(this);
    for (const QString& name : available) {
        auto* row = new QCheckBox(name);
        row->setObjectName(QStringLiteral("skillToolRow"));
        QFont f = row->font();
        f.setPixelSize(14);
        row->setFont(f);
        // Set before toggled is connected: the starting tick would otherwise run toggleTool and
        // rebuild the chips for each chosen tool.
        row->setChecked(_tools.contains(name));
        connect(row, &QCheckBox::toggled, this, [self, name](bool on) {
            if (self) self->toggleTool(name, on);
        });
        rows->addWidget(row);
    }
    rows->addStretch(1);
    scroll->setWidget(list);
    root->addWidget(scroll, 1);
    if (!narrow) {
        auto* actions = new QHBoxLayout;
        actions->addStretch(1);
        actions->addWidget(done);
        root->addLayout(actions);
    }
    connect(done, &QPushButton::clicked, content, [content] { PickerHost::current().answer(content, {}); });
    HostDialogShape shape;
    shape.fullScreen = narrow;
    shape.maxWidth = 480;
    auto presenting = PickerHost::current().present(this, content, shape);
    // Nothing waits for the selector's end, because _tools is already up to date by then.
    Q_UNUSED(presenting);
}

// Needs a goal and a configured model; the name and the tools may be empty. The configuration and
// the prompt are fixed before the request starts, so later edits of the form do not reach a
// running one.
void SkillWizardDialog::generate() {
    if (_goal->toPlainText().trimmed().isEmpty()) {
        snack(this, l10n("enterGoalFirst"), SnackTone::warning);
        return;
    }
    const mcp_core::LlmConfig config = _controller.effectiveLlmConfig();
    if (!config.isConfigured()) {
        snack(this, l10n("configureLlmInAgentSettings"), SnackTone::warning);
        return;
    }
    setError({});
    const QString prompt = generationPrompt(_name->text(), _goal->toPlainText(), _tools);
    // The captures live in the lambda object and not in the coroutine's frame, and `this` is used
    // after the wait, so the callable has to last until the coroutine ends.
    _generation->run([this, config, prompt](QPointer<QWidget> owner,
                                            mcp_core::CancelToken cancel) -> QCoro::Task<void> {
        std::vector<mcp_core::ChatMessage> messages;
        messages.emplace_back(mcp_core::newUuidV4(), prompt, mcp_core::ChatRole::user,
                              mcp_core::Clock::instance().now(), mcp_core::MessageType::text);
        const QString system = QStringLiteral("You generate ") + siteName() + QStringLiteral(" skill.md definitions.");
        try {
            auto generating = mcp_core::LLMService::generate(config, std::move(messages), {}, system, cancel);
            const mcp_core::LLMResponse reply = co_await generating;
            // Asked before the first use of `this` after the wait: the dialog may be gone, and a
            // cancelled run must leave the text as the user has it.
            if (!owner || cancel.isCancelled()) co_return;
            const QString draft = cleanGeneratedText(reply.content());
            // Replaces the whole text and, as setPlainText does, its undo history. The draft is
            // not checked here; apply does that.
            _skill->setPlainText(draft);
            // Its shape, not its text: the log is no copy of what the user keeps.
            mcp_core::logging::FilteredLog{}.debug(
                QStringLiteral("[Skills] Wizard draft written: name %1, %2 lines, %3 characters")
                    .arg(importedName(QString(), draft))
                    .arg(draft.count(QLatin1Char('\n')) + 1)
                    .arg(draft.size()));
        } catch (const std::exception& e) {
            // An exception that arrives after a cancel is not reported as a failure.
            if (!owner || cancel.isCancelled()) co_return;
            setError(l10n("failedToGenerateSkill")
                         .replace(QStringLiteral("{error}"), PickerHost::errorShown(mcp_core::errorText(e))));
        }
    });
}

// Replaces the name and the text but leaves goal and tools as they are. The content goes in even
// when the format check objects, so it can be mended in the form; apply is what refuses it.
QCoro::Task<void> SkillWizardDialog::importFile() {
    if (!PickerHost::isInstalled()) co_return;
    QPointer<SkillWizardDialog> self(this);
    try {
        const QString title = l10n("importSkillFromFile");
        const QStringList extensions = {QStringLiteral("md"), QStringLiteral("markdown"), QStringLiteral("txt")};
        auto picking = PickerHost::current().pickFile(this, title, extensions);
        const std::optional<PickedFile> picked = co_await picking;
        if (!self || !picked) co_return;
        auto reading = skill_files::readSkillFile(picked->path);
        const QString content = co_await reading;
        if (!self || content.isEmpty()) co_return;
        _name->setText(skill_files::importedName(picked->name, content));
        _skill->setPlainText(content);
        // Trimmed as apply trims it, so both judge the same text.
        if (const auto problem = SkillDef::validateAgentskillsFormat(content.trimmed()))
            snack(
                this,
                l10n("skillImportedFormatNote").replace(QStringLiteral("{message}"), skill_files::formatText(*problem)),
                SnackTone::warning);
        else snack(this, l10n("skillImported"), SnackTone::success);
    } catch (const std::exception& e) {
        if (self)
            snack(
                this,
                l10n("importFailed").replace(QStringLiteral("{error}"), PickerHost::errorShown(mcp_core::errorText(e))),
                SnackTone::error);
    }
}

// Saves the trimmed text as it was at the click: edits made while the file picker is open are not
// included, and neither the format nor the name is checked.
QCoro::Task<void> SkillWizardDialog::exportFile() {
    if (!PickerHost::isInstalled()) co_return;
    const QString text = _skill->toPlainText().trimmed();
    if (text.isEmpty()) {
        snack(this, l10n("skillContentIsEmpty"), SnackTone::warning);
        co_return;
    }
    QPointer<SkillWizardDialog> self(this);
    try {
        const QString title = l10n("exportSkillMarkdown");
        auto picking = PickerHost::current().pickSaveFile(this, title, exportFileName(_name->text()));
        const std::optional<QString> path = co_await picking;
        if (!self || !path) co_return;
        auto writing = skill_files::writeSkillFile(*path, text);
        co_await writing;
        // The file is written even if the dialog has closed meanwhile; only the message is
        // skipped.
        if (!self) co_return;
        snack(this, l10n("skillExported") + QStringLiteral(": ") + *path, SnackTone::success);
    } catch (const std::exception& e) {
        if (self)
            snack(
                this,
                l10n("exportFailed").replace(QStringLiteral("{error}"), PickerHost::errorShown(mcp_core::errorText(e))),
                SnackTone::error);
    }
}

// Checks the name, the text and then the format, and stops at the first problem, which the banner
// shows while the dialog stays open. Blanks alone count as empty.
bool SkillWizardDialog::apply() {
    const QString name = _name->text().trimmed();
    const QString text = _skill->toPlainText().trimmed();
    if (name.isEmpty()) {
        setError(l10n("skillNameRequired"));
        return false;
    }
    if (text.isEmpty()) {
        setError(l10n("skillContentRequired"));
        return false;
    }
    if (const auto problem = SkillDef::validateAgentskillsFormat(text)) {
        setError(skill_files::formatText(*problem));
        return false;
    }
    // One reading of the clock serves both times of a new skill, so they are equal. An edited
    // skill keeps its id and creation time; SkillDetailsDialog::editInWizard relies on the id to
    // recognise the active skill.
    const mcp_core::DateTime now = mcp_core::Clock::instance().now();
    const QString goal = _goal->toPlainText().trimmed();
    finish(SkillDef(_edited ? _edited->id() : mcp_core::newUuidV4(), name, goal, goal, text, _tools,
                    _edited ? _edited->createdAt() : now, now));
    return true;
}

// The result is stored before the answer, which lets show continue and read it. _closing makes
// later close requests return without asking or answering again.
void SkillWizardDialog::finish(std::optional<SkillDef> result) {
    *_result = std::move(result);
    _closing = true;
    if (PickerHost::isInstalled()) PickerHost::current().answer(this, QVariant());
}

QCoro::Task<void> SkillWizardDialog::requestClose() {
    if (_closing) co_return;
    if (!isEdited() || !PickerHost::isInstalled()) {
        finish(std::nullopt);
        co_return;
    }
    if (_asking) co_return; // one question at a time
    QPointer<SkillWizardDialog> self(this);
    _asking = true;
    auto asking = PickerHost::current().askUnsavedChanges(this);
    const UnsavedChoice choice = co_await asking;
    if (!self) co_return;
    // Reset before the choice is carried out: a save that apply refuses leaves the dialog open,
    // and the next close request must be able to ask again.
    _asking = false;
    switch (choice) {
    case UnsavedChoice::save: apply(); break;
    case UnsavedChoice::discard: finish(std::nullopt); break;
    case UnsavedChoice::keepEditing: break;
    }
}

// Sees Escape only when the focused child has not used it. Accepting the event keeps it from going
// on to the parent, so the close passes through the question about edits.
void SkillWizardDialog::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape) {
        requestClose();
        event->accept();
        return;
    }
    QWidget::keyPressEvent(event);
}

} // namespace mcp_ui_core
