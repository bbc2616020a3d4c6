/*
 * Builds a form over one sub-agent definition and stores it through the shared list. The
 * constructor copies the definition, or defaults, into the fields, then takes a snapshot of them
 * that hasEdits() compares against. Assignee, template and chips all write into the model field,
 * the text fields and _chosen, and definition() reads these back when save() runs. Closing goes
 * through requestClose(), which asks only when the snapshot differs. save() and requestClose() are
 * coroutines that may outlive the dialog, so they check a QPointer after waiting before they touch
 * a member.
 */
#include "norbrel/screens/assistant_settings/sub_agent_dialog.h"

#include "mcp_core/utils/error_text.h"
#include "mcp_ui_core/widgets/embedded_llm/flow_layout.h"
#include "norbrel/l10n/l.h"
#include "norbrel/l10n/seeded_text.h"
#include "norbrel/models/llm_provider.h"
#include "norbrel/models/named_llm_profile.h"
#include "norbrel/providers/subagents_list_provider.h"
#include "norbrel/screens/assistant_settings/agent_card_helpers.h"
#include "norbrel/screens/assistant_settings/agent_tools_cards.h"
#include "norbrel/services/settings/llm_settings_service.h"
#include "norbrel/widgets/glyph_icon.h"
#include "norbrel/widgets/relabel.h"
#include "norbrel/widgets/snack_bar.h"
#include "norbrel/widgets/unsaved_changes_dialog.h"

#include <QApplication>
#include <QBoxLayout>
#include <QComboBox>
#include <QFrame>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QRegularExpressionValidator>
#include <QScrollArea>
#include <QTimer>
#include <QToolButton>

namespace norbrel {

using namespace agent_card_helpers;

namespace {

// The chips of the roomy form, whatever the definition has chosen.
const QStringList kNormalTools = {"fs_read_file", "fs_write_file", "fs_replace_text", "terminal_exec",
                                  "fs_list_dir",  "fs_find",       "web_search",      "fetch"};
// Used only as a filter in the compact form: these names get no chip there and are dropped from a
// template's tools. web_search and fetch are not in it, so they pass.
const QStringList kCodingTools = {"fs_read_file", "fs_write_file", "fs_replace_text", "terminal_exec",
                                  "fs_list_dir",  "fs_find",       "fs_move_file",    "fs_delete_file"};

// Compact sets no width limit of its own and a fill bound that ordinary window widths stay below;
// otherwise the width is capped at 540.
DialogOptions subAgentOptions(bool compact) {
    DialogOptions o;
    o.maxWidth = compact ? 0 : 540;
    o.barrierDismissible = false;
    o.heightPercent = 90;
    if (compact) o.fillBelowWidth = 100000;
    return o;
}
} // namespace

SubAgentDialog::SubAgentDialog(std::shared_ptr<SubAgentsListNotifier> list,
                               std::optional<SubAgentDefinition> definition, bool compact, QWidget* parent)
    : AdaptiveDialogFrame(subAgentOptions(compact), parent),
      _list(std::move(list)),
      _editing(definition.has_value()),
      _compact(compact) {
    setObjectName(QStringLiteral("subAgentDialog"));
    // A copy taken once; the assignee rows and their handler both work from it, so profiles
    // changed while the dialog is open do not show up here.
    _profiles = LlmSettingsService::instance().profiles();
    const QString model = definition ? definition->model() : QStringLiteral("default");
    _chosen = definition ? definition->tools() : QStringList{};
    _assignee = AgentToolsCards::assigneeFor(model, _profiles);

    // Kept by value for the title, which the relabel callback rebuilds later, when the definition
    // argument is gone.
    const QString editedKey = definition ? definition->key() : QString();
    _save = button(QString(), QStringLiteral("saveSubAgentButton"), this, Glyph::floppy);
    _cancel = button(QString(), QStringLiteral("cancelSubAgentButton"), this);
    auto* head = new QHBoxLayout;
    if (compact) {
        _cancel->setIcon(glyphIcon(Glyph::close, palette().color(QPalette::ButtonText), 16));
        head->addWidget(_cancel);
    }
    auto* titleLabel = label(QString(), this, true, QStringLiteral("subAgentDialogTitle"));
    head->addWidget(titleLabel, 1);
    if (compact) head->addWidget(_save);
    body()->addLayout(head);

    auto* scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto* content = new QWidget(scroll);
    auto* column = new QVBoxLayout(content);
    // Adds a caption with its widget below it and makes the widget the caption's buddy. The label
    // is returned so that a caller can hide both together, as the key row does.
    auto field = [&](LText caption, QWidget* w) {
        auto* c = labelled(label(QString(), content), caption);
        c->setBuddy(w);
        column->addWidget(c);
        column->addWidget(w);
        return c;
    };
    _template = new QComboBox(content);
    _template->setObjectName(QStringLiteral("templateBox"));
    // Row 0 is the custom entry and row i + 1 is sample i. The relabel callback and
    // chooseTemplate() both count on this offset.
    _template->addItem(QString());
    for (std::size_t i = 0; i < SubAgentDefinition::samples().size(); ++i) _template->addItem(QString());
    field(&L::atcTemplate, _template);
    _key = new QLineEdit(definition ? definition->key() : QString(), content);
    _key->setObjectName(QStringLiteral("subAgentKeyField"));
    QLabel* keyLabel = field(&L::atcKey, _key);
    // The key cannot be changed while editing. The hidden field still holds it, because
    // definition() reads the key from there.
    keyLabel->setVisible(!_editing);
    _key->setVisible(!_editing);
    _name = new QLineEdit(definition ? definition->name() : QString(), content);
    _name->setObjectName(QStringLiteral("subAgentNameField"));
    field(&L::atcDisplayName, _name);

    _assigneeBox = new QComboBox(content);
    _assigneeBox->setObjectName(QStringLiteral("assigneeBox"));
    // Rows are told apart by their item data, since the texts change with the language. "default"
    // must stay first and "__custom__" last: the relabel callback finds them by position.
    _assigneeBox->addItem(QString(), QStringLiteral("default"));
    for (const NamedLlmProfile& p : _profiles) {
        const QString name = p.name().trimmed();
        const QString pm = p.model().trimmed();
        if (name.isEmpty() && pm.isEmpty() && p.id().isEmpty()) continue;
        // The name wins, then the model, then the id. Name "Fast" with model "m1" gives "Fast
        // (m1)"; without a name the text is just "m1", not repeated in brackets. A provider other
        // than none is appended in square brackets.
        QString text = !name.isEmpty() ? name : (!pm.isEmpty() ? pm : p.id());
        if (!pm.isEmpty() && pm != text) text += QStringLiteral(" (") + pm + QLatin1Char(')');
        if (p.provider() != LlmProvider::none)
            text += QStringLiteral(" [") + memberName(p.provider()) + QLatin1Char(']');
        _assigneeBox->addItem(text, p.id());
    }
    _assigneeBox->addItem(QString(), QStringLiteral("__custom__"));
    // findData() gives -1 when no row carries the assignee, for example a blank profile skipped
    // above; max() turns that into row 0.
    _assigneeBox->setCurrentIndex(std::max(0, _assigneeBox->findData(_assignee)));
    field(&L::atcAssignee, _assigneeBox);

    _customModelRow = new QWidget(content);
    auto* customColumn = new QVBoxLayout(_customModelRow);
    customColumn->setContentsMargins(0, 0, 0, 0);
    _model = new QLineEdit(model, _customModelRow);
    _model->setObjectName(QStringLiteral("customModelField"));
    auto* modelLabel = labelled(label(QString(), _customModelRow), &L::atcCustomModel);
    modelLabel->setBuddy(_model);
    customColumn->addWidget(modelLabel);
    customColumn->addWidget(_model);
    column->addWidget(_customModelRow);
    _customModelRow->setVisible(_assignee == QLatin1String("__custom__"));
    // Connected after the initial selection, so opening the dialog leaves the stored model text as
    // it was. Afterwards a choice is turned into model text, which is what definition() reads; the
    // assignee itself is not part of the definition.
    QObject::connect(_assigneeBox, &QComboBox::currentIndexChanged, this, [this](int index) {
        _assignee = _assigneeBox->itemData(index).toString();
        if (_assignee == QLatin1String("default")) {
            _model->setText(QStringLiteral("default"));
        } else if (_assignee != QLatin1String("__custom__")) {
            // A profile without a model is represented by its name. Choosing "__custom__" reaches
            // neither branch, so the previous text stays as the starting point for typing.
            for (const NamedLlmProfile& p : _profiles)
                if (p.id() == _assignee) _model->setText(p.model().isEmpty() ? p.name() : p.model());
        }
        _customModelRow->setVisible(_assignee == QLatin1String("__custom__"));
    });

    _maxTurns = new QLineEdit(definition ? QString::number(definition->maxTurns()) : QStringLiteral("8"), content);
    _maxTurns->setObjectName(QStringLiteral("maxTurnsField"));
    // Only a hint to on-screen keyboards; other text can still be typed, and definition() deals
    // with it.
    _maxTurns->setInputMethodHints(Qt::ImhFormattedNumbersOnly);
    field(&L::atcMaxTurns, _maxTurns);
    _description = new QLineEdit(definition ? definition->description() : QString(), content);
    _description->setObjectName(QStringLiteral("descriptionField"));
    field(&L::atcDescription, _description);
    _prompt = new QPlainTextEdit(definition ? definition->systemPrompt() : QString(), content);
    _prompt->setObjectName(QStringLiteral("systemPromptField"));
    // Tab moves on to the next control instead of putting a tab character into the prompt.
    _prompt->setTabChangesFocus(true);
    _prompt->setFixedHeight(_prompt->fontMetrics().lineSpacing() * 4 + 12);
    field(&L::atcSystemPrompt, _prompt);
    column->addWidget(labelled(label(QString(), content), &L::atcAllowedTools));
    _chips = new QWidget(content);
    _chips->setObjectName(QStringLiteral("toolChips"));
    // The layout installs itself on its parent, which is where buildChips() fetches it, so it has
    // to exist before that call.
    new mcp_ui_core::FlowLayout(_chips, 6);
    column->addWidget(_chips);
    buildChips();
    auto* error = label(QString(), content, false, QStringLiteral("subAgentError"));
    error->setStyleSheet(QStringLiteral("color: %1;").arg(SnackBar::background(SnackKind::error).name()));
    error->hide();
    _error = error;
    column->addWidget(error);
    column->addStretch(1);
    scroll->setWidget(content);
    body()->addWidget(scroll, 1);
    if (!compact) {
        auto* row = new QHBoxLayout;
        row->addStretch(1);
        row->addWidget(_cancel);
        row->addWidget(_save);
        body()->addLayout(row);
    }
    for (QAbstractButton* b : {_save, _cancel}) EnterPresses::on(b);
    setCancelButton(_cancel);
    // Touches captions, item texts and placeholders only, never typed values or the current rows,
    // so a language change does not count as an edit.
    relabelOnLanguageChange(this, [this, titleLabel, editedKey] {
        const L& l = L::of(this);
        titleLabel->setText(_editing ? l.atcEditTitle().arg(editedKey) : l.atcAddTitle());
        _save->setText(_compact ? (_editing ? l.atcSave() : l.atcAdd()) : l.atcSaveSubagent());
        if (_compact) _cancel->setAccessibleName(l.atcCancel());
        else _cancel->setText(l.atcCancel());
        _template->setItemText(0, l.atcCustomTemplate());
        // The samples' names in the interface language, as the task editor's list shows them.
        const auto& samples = SubAgentDefinition::samples();
        for (std::size_t i = 0; i < samples.size(); ++i)
            _template->setItemText(static_cast<int>(i) + 1, shownSeededText(l, samples[i].displayName()) +
                                                                QStringLiteral(" (") + samples[i].key() +
                                                                QLatin1Char(')'));
        _assigneeBox->setItemText(0, l.atcAssigneeDefault());
        _assigneeBox->setItemText(_assigneeBox->count() - 1, l.atcAssigneeCustom());
        _key->setPlaceholderText(l.atcKeyHint());
        _name->setPlaceholderText(l.atcDisplayNameHint());
        _model->setPlaceholderText(l.atcCustomModelHint());
        _description->setPlaceholderText(l.atcDescriptionHint());
        _prompt->setPlaceholderText(l.atcSystemPromptHint());
        // A failed save's message names what failed in the interface language.
        if (!_saveError.isEmpty()) static_cast<QLabel*>(_error)->setText(l.atcSubFailed() + _saveError);
    });
    // activated fires only on a choice by the user, and also when the current row is picked again,
    // which applies the template anew.
    QObject::connect(_template, &QComboBox::activated, this, [this](int index) { chooseTemplate(index); });
    QObject::connect(_save, &QPushButton::clicked, this, [this] { launch(save(), "save sub-agent"); });
    QObject::connect(_cancel, &QPushButton::clicked, this, [this] { launch(requestClose(), "close sub-agent"); });
    // Must come after every field, the chosen tools and the assignee are set; taken earlier, an
    // untouched dialog would count as edited.
    _initial = snapshot();
    // Runs once control is back in the event loop, and not at all if the dialog is destroyed
    // first. Editing starts at the name because the key is hidden.
    QTimer::singleShot(0, this, [this] { (_editing ? static_cast<QWidget*>(_name) : _template)->setFocus(); });
}

// In the compact form, tools already chosen that are not coding tools get a chip too, so they can
// be switched off. With fetch, fs_find and "x" chosen, the result is web_search, fetch, "x".
QStringList SubAgentDialog::offeredTools() const {
    if (!_compact) return kNormalTools;
    QStringList out = {QStringLiteral("web_search"), QStringLiteral("fetch")};
    for (const QString& t : _chosen)
        if (!out.contains(t) && !kCodingTools.contains(t)) out << t;
    return out;
}

void SubAgentDialog::buildChips() {
    auto* flow = _chips->layout();
    QWidget* focus = QApplication::focusWidget();
    // The chips are about to be replaced, so the focused one is remembered by object name, which
    // its successor shares.
    const QString focused = focus && _chips->isAncestorOf(focus) ? focus->objectName() : QString();
    clearLayout(flow);
    for (const QString& name : offeredTools()) {
        auto* chip = new QPushButton(name, _chips);
        chip->setObjectName(QStringLiteral("toolChip_") + name);
        chip->setCheckable(true);
        chip->setAutoDefault(false);
        // Checked before the signal is connected, so building the chips does not call
        // toggleTool().
        chip->setChecked(_chosen.contains(name));
        QObject::connect(chip, &QPushButton::toggled, this, [this, name](bool on) { toggleTool(name, on); });
        flow->addWidget(chip);
    }
    if (!focused.isEmpty())
        if (auto* again = _chips->findChild<QWidget*>(focused)) again->setFocus();
}

void SubAgentDialog::toggleTool(const QString& name, bool on) {
    // The check keeps a name from being listed twice. Chips are not rebuilt here, so one that was
    // switched off stays in view.
    if (on && !_chosen.contains(name)) _chosen << name;
    if (!on) _chosen.removeAll(name);
}

// Overwrites the name, description, prompt, turns and tools with the sample's; the model and
// assignee stay as they are.
void SubAgentDialog::chooseTemplate(int index) {
    if (index <= 0) return; // "Custom Sub-Agent" changes nothing
    const auto& samples = SubAgentDefinition::samples();
    if (index > static_cast<int>(samples.size())) return;
    const SubAgentDefinition& t = samples[static_cast<std::size_t>(index - 1)];
    // While editing, the key names the existing definition, so a template must not replace it.
    if (!_editing) _key->setText(t.key());
    _name->setText(t.name());
    _description->setText(t.description());
    _prompt->setPlainText(t.systemPrompt());
    _maxTurns->setText(QString::number(t.maxTurns()));
    QStringList tools = t.tools();
    if (_compact) {
        // fs_read_file and fetch leave fetch; terminal_exec alone leaves nothing, and web_search
        // takes its place.
        tools.erase(
            std::remove_if(tools.begin(), tools.end(), [](const QString& n) { return kCodingTools.contains(n); }),
            tools.end());
        if (tools.isEmpty()) tools = {QStringLiteral("web_search")};
    }
    _chosen = tools;
    buildChips();
}

QString SubAgentDialog::modelText() const { return _model->text(); }

// Trims the text fields. Turns that do not parse as a whole number fall back to 8: " 5 " gives 5,
// while "" and "1.5" give 8. A blank model becomes "default".
SubAgentDefinition SubAgentDialog::definition() const {
    bool ok = false;
    const qint64 turns = _maxTurns->text().trimmed().toLongLong(&ok);
    const QString model = _model->text().trimmed();
    return SubAgentDefinition(_key->text().trimmed(), _name->text().trimmed(), _description->text().trimmed(),
                              model.isEmpty() ? QStringLiteral("default") : model, _prompt->toPlainText().trimmed(),
                              _chosen, ok ? turns : 8);
}

// Uses the raw text, so even an added space is an edit. The separator keeps "ab", "c" apart from
// "a", "bc". Tool order counts: switching the first of two tools off and on again turns "a,b" into
// "b,a".
QString SubAgentDialog::snapshot() const {
    return QStringList{_key->text(),         _name->text(),          _model->text(),     _maxTurns->text(),
                       _description->text(), _prompt->toPlainText(), _chosen.join(u','), _assignee}
        .join(QChar(0x1f));
}

bool SubAgentDialog::hasEdits() const { return snapshot() != _initial; }

QString SubAgentDialog::errorText() const { return static_cast<QLabel*>(_error)->text(); }

QCoro::Task<void> SubAgentDialog::save() {
    if (_saving) co_return;
    // Read before the wait and kept in the coroutine frame, so typing during the store does not
    // alter what is being saved.
    const SubAgentDefinition d = definition();
    if (d.key().isEmpty()) co_return;
    const QPointer<SubAgentDialog> self(this);
    // This copy keeps the list alive until the store has ended, even if the dialog and its own
    // reference go first.
    const std::shared_ptr<SubAgentsListNotifier> list = _list;
    _saving = true;
    _save->setEnabled(false);
    QString error;
    try {
        auto storing = list->save(d);
        co_await storing;
    } catch (const std::exception& e) {
        error = mcp_core::errorText(e);
    }
    // The dialog may have been destroyed during the wait; no member may be touched before this
    // check.
    if (!self) co_return;
    _saving = false;
    _save->setEnabled(true);
    if (!error.isEmpty()) {
        // The fields stay as typed so the user can try again.
        auto* e = static_cast<QLabel*>(_error);
        // Kept apart from the shown text so that the relabel callback can put a new translated
        // prefix before it.
        _saveError = error;
        e->setText(L::of().atcSubFailed() + error);
        e->show();
        Q_EMIT operationEnded();
        co_return;
    }
    done(true);
    Q_EMIT operationEnded();
}

QCoro::Task<void> SubAgentDialog::requestClose() {
    // A second Esc or Cancel while the question is open does not stack another one.
    if (_asking) co_return;
    const QPointer<SubAgentDialog> self(this);
    if (!hasEdits()) {
        done();
        co_return;
    }
    _asking = true;
    auto asking = UnsavedChangesDialog::ask(this);
    const UnsavedChoice choice = co_await asking;
    if (!self) co_return;
    _asking = false;
    if (choice == UnsavedChoice::keepEditing) co_return;
    // save() closes the dialog itself on success. With an empty key or a failed store it stays
    // open, so done() must not follow here.
    if (choice == UnsavedChoice::save) {
        auto saving = save();
        co_await saving;
        co_return;
    }
    done();
}

void SubAgentDialog::keyPressEvent(QKeyEvent* event) {
    // Plain Esc takes the same path as Cancel and so asks about edits; with a modifier held, it
    // goes to the base class.
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
        launch(requestClose(), "close sub-agent");
        event->accept();
        return;
    }
    AdaptiveDialogFrame::keyPressEvent(event);
}

// The task carries no result, so the caller learns only that the dialog has closed, not whether
// anything was saved.
QCoro::Task<void> SubAgentDialog::_showSubAgentDialog(QWidget* context, std::shared_ptr<SubAgentsListNotifier> list,
                                                      std::optional<SubAgentDefinition> definition, bool compact) {
    auto* dialog = new SubAgentDialog(std::move(list), std::move(definition), compact);
    auto waiting = AdaptiveDialogFrame::exec(context, dialog);
    co_await waiting;
}

} // namespace norbrel
