/*
 * Lets the user list, add, change and remove the sub-agents of the agent that is current in the
 * shared edit state, and set its delegation and memory options. The section draws that agent and
 * passes each change to updateCurrentAgent(), which stores a changed copy, marks the state edited,
 * signals and redraws. For one sub-agent it opens a dialog that works on a SubAgentForm, a plain
 * set of values turned into a SubAgentConfig only on saving. Both widgets raise `_filling` while
 * they write to their own controls, so that handlers can tell a redraw from a user's change.
 */
#include "norbrel/screens/workflow_edit/sub_agents_section.h"

#include "mcp_core/utils/uuid.h"
#include "norbrel/l10n/l.h"
#include "norbrel/l10n/seeded_text.h"
#include "norbrel/models/sub_agent_definition.h"
#include "norbrel/screens/workflow_edit/agent_rules.h"
#include "norbrel/services/settings/llm_settings_service.h"
#include "norbrel/utils/app_logger.h"
#include "norbrel/widgets/glyph_icon.h"
#include "norbrel/widgets/snack_bar.h"
#include "norbrel/widgets/switch_button.h"

#include <QButtonGroup>
#include <QComboBox>
#include <QEvent>
#include <QFontDatabase>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QSlider>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

namespace norbrel {

using norbrel_api::Agent;
using norbrel_api::SubAgentConfig;

namespace {

// Width in pixels from which a window counts as wide; 600 itself is wide. The dialog then puts key
// and name side by side, and the section shows all presets instead of a few.
constexpr int kWideFrom = 600;

// Turns blank text into "not set", so a field holding only spaces is stored like an empty one.
// Other text comes back trimmed: "  a " gives "a".
std::optional<QString> nonBlank(const QString& text) {
    const QString t = text.trimmed();
    return t.isEmpty() ? std::nullopt : std::optional<QString>(t);
}

// The result points into `profiles`, so it is good only while that vector is alive and unchanged.
// Null means that no profile has the id, which happens when a stored id outlives its profile.
const NamedLlmProfile* findProfile(const std::vector<NamedLlmProfile>& profiles, const QString& id) {
    for (const auto& p : profiles)
        if (p.id() == id) return &p;
    return nullptr;
}

QLabel* bold(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    QFont f = label->font();
    f.setBold(true);
    label->setFont(f);
    return label;
}

// The line starts hidden and without text; onSave() fills it and shows it when a check fails.
QLabel* errorLine(QWidget* parent, const char* name) {
    auto* label = new QLabel(parent);
    label->setObjectName(QLatin1String(name));
    label->setStyleSheet(QStringLiteral("QLabel { color: #EF5350; }"));
    label->hide();
    return label;
}

// Used for the text in the profile list only. The provider that build() stores comes from
// configKey() instead, so a change here does not touch saved data.
QString providerMemberName(LlmProvider p) {
    switch (p) {
    case LlmProvider::gemini: return QStringLiteral("gemini");
    case LlmProvider::openai: return QStringLiteral("openai");
    case LlmProvider::claude: return QStringLiteral("claude");
    case LlmProvider::mistral: return QStringLiteral("mistral");
    case LlmProvider::ollama: return QStringLiteral("ollama");
    case LlmProvider::openaiCompatible: return QStringLiteral("openaiCompatible");
    case LlmProvider::embedded: return QStringLiteral("embedded");
    default: return QStringLiteral("none");
    }
}

// One quick-add button, in one of two kinds. With `fromTemplate` the name, prompt and turn limit
// are looked up by `key` at the click, so the table leaves them null or 0. Otherwise they are
// taken from the row itself, where a null prompt means that none is set. `always` keeps the button
// visible in a narrow window.
struct Preset {
    QString (L::*label)() const;
    bool always;
    const char* key; // a template's key when `fromTemplate`
    bool fromTemplate;
    const char* name;
    int maxTurns;
    const char* prompt;
};

const Preset kPresets[] = {
    {&L::saPresetClone, true, "clone", false, "Clone", 5, nullptr},
    {&L::saPresetCodeReviewer, false, "code_reviewer", false, "Code Reviewer", 5,
     "You are an expert code reviewer. Analyze the code for bugs, logic errors, and security issues. Return a concise, "
     "structured summary of findings."},
    {&L::saPresetUnitTester, false, "unit_tester", true, nullptr, 0, nullptr},
    {&L::saPresetGitAuditor, false, "git_auditor", true, nullptr, 0, nullptr},
    {&L::saPresetCodeScout, false, "code_scout", true, nullptr, 0, nullptr},
    {&L::saPresetCAnalyzer, false, "c_analyzer", true, nullptr, 0, nullptr},
    {&L::saPresetWebResearcher, true, "web_researcher", false, "Web Researcher", 5,
     "You are a deep web research assistant. Extract key facts, summarize citations, and return clean data."},
    {&L::saPresetDocSearcher, true, "doc_searcher", false, "Doc Searcher", 5,
     "You are a documentation search specialist. Find the exact matching documentation sections and synthesize an "
     "answer."},
};

// Null for an unknown key, which callers have to check. The result points into the list that
// samples() gives, so that list has to outlive its use.
const SubAgentDefinition* templateOf(const QString& key) {
    for (const auto& d : SubAgentDefinition::samples())
        if (d.key() == key) return &d;
    return nullptr;
}

} // namespace

// ---------------------------------------------------------------- working values

SubAgentForm SubAgentForm::adding() { return SubAgentForm{}; }

// Fills the form from a stored sub-agent and settles which model choice it stands for. A stored
// profile id wins. Without one, the stored model is compared with each profile's model and id, and
// the first match in list order is taken. For example, model "m1" with no profile id selects the
// first profile whose model is "m1", and the next save writes that profile's id.
SubAgentForm SubAgentForm::configuring(const SubAgentConfig& sub, const std::vector<NamedLlmProfile>& profiles) {
    SubAgentForm f;
    f.id = sub.id();
    f.key = sub.key();
    f.name = sub.name();
    f.systemPrompt = sub.systemPrompt().value_or(QString());
    f.toolGuide = sub.toolGuide().value_or(QString());
    f.profileId = sub.modelProfileId();
    const QString model = sub.model().value_or(QString());
    if (!f.profileId && !model.isEmpty()) {
        for (const auto& p : profiles)
            if (p.model() == model || p.id() == model) {
                f.profileId = p.id();
                break;
            }
        // A model that names no profile is kept rather than lost at the next save.
        if (!f.profileId) f.unmatchedModel = model;
    }
    // Has to come after the search above, which may set `profileId`. Inheriting means that neither
    // a profile nor a model was stored; a model that matched nothing still counts as a specific
    // choice.
    f.inherit = !f.profileId && model.isEmpty();
    f.maxTurns = sub.maxTurns();
    f.maxToolCallsPerTurn = sub.maxToolCallsPerTurn();
    f.memoryAccess = sub.enableMemoryAccess();
    f.permitted = sub.toolWhitelist();
    return f;
}

// Overwrites name, prompt and turn limit, and leaves model, tool guide, call limit and memory
// access alone. The key changes only while adding, so an existing sub-agent keeps the key it is
// known by. A template without tools does not touch the current tool choice. An unknown key
// changes nothing.
void SubAgentForm::applyTemplate(const QString& templateKey) {
    const SubAgentDefinition* d = templateOf(templateKey);
    if (!d) return;
    if (!id) key = d->key();
    name = d->name();
    systemPrompt = d->systemPrompt();
    maxTurns = d->maxTurns();
    if (!d->tools().isEmpty()) permitted = d->tools();
}

// Inheriting forgets both the profile and an unmatched model, so switching back does not restore
// them: the first profile of the list is taken instead. An existing choice is left alone when `on`
// is false. With no profiles at all, nothing is selected.
void SubAgentForm::chooseInherit(bool on, const std::vector<NamedLlmProfile>& profiles) {
    inherit = on;
    if (on) {
        profileId.reset();
        unmatchedModel.reset();
    } else if (!profileId && !unmatchedModel && !profiles.empty()) {
        profileId = profiles.front().id();
    }
}

// `permitted` has three meanings: not set allows all tools, an empty list allows none, and a
// filled list allows just those named. A call on an unset value therefore begins a restriction.
// Removing before appending keeps a tool from appearing twice, and a tool switched on again moves
// to the end.
void SubAgentForm::togglePermitted(const QString& tool, bool on) {
    if (!permitted) permitted = QStringList();
    permitted->removeAll(tool);
    if (on) permitted->append(tool);
}

// Compares the trimmed key, case-sensitively, with those in `others`. That list may include the
// sub-agent being configured, which is skipped by its id so that saving it under its own key
// passes. While adding there is no id, so every entry counts: a new " tester " clashes with a
// stored "tester".
std::optional<SubAgentForm::KeyProblem> SubAgentForm::checkKey(const std::vector<SubAgentConfig>& others) const {
    const QString k = key.trimmed();
    if (k.isEmpty()) return KeyProblem::required;
    for (const auto& s : others)
        if ((!id || s.id() != *id) && s.key() == k) return KeyProblem::notUnique;
    return std::nullopt;
}

// Makes the stored value. `newId` is used only when the form has no id, so configuring keeps the
// identity by which the section later finds the entry to replace. Of the model fields, inheriting
// writes none, a profile writes its id, and an unmatched model is written back as it was.
SubAgentConfig SubAgentForm::build(const std::vector<NamedLlmProfile>& profiles, const QString& newId) const {
    SubAgentConfig::Options o;
    o.id = id.value_or(newId);
    o.key = key.trimmed();
    o.name = name.trimmed();
    o.systemPrompt = nonBlank(systemPrompt);
    if (!inherit && profileId) {
        o.modelProfileId = profileId;
        // Provider and model are copied from the profile as it is now. If the profile is gone, its
        // id is still kept and these two stay unset.
        if (const NamedLlmProfile* p = findProfile(profiles, *profileId)) {
            o.provider = configKey(p->provider());
            o.model = p->model();
        }
    } else if (!inherit && unmatchedModel) {
        o.model = unmatchedModel;
    }
    o.toolWhitelist = permitted;
    o.maxTurns = maxTurns;
    o.maxToolCallsPerTurn = maxToolCallsPerTurn;
    o.enableMemoryAccess = memoryAccess;
    o.toolGuide = nonBlank(toolGuide);
    return SubAgentConfig(o);
}

// ---------------------------------------------------------------- dialog

namespace {
// The wide form takes 85 % of the window and never less than 650 px (the
// frame still keeps it inside the window).
DialogOptions subAgentDialogOptions(const QWidget* parent) {
    DialogOptions o;
    const int window = parent ? parent->window()->width() : 0;
    // Whole-number arithmetic: a 1000 px window gives 850, a 700 px one gives 595 and so 650.
    // Without a parent the width counts as 0, which also ends at 650.
    o.maxWidth = std::max(window * 85 / 100, 650);
    o.heightPercent = 88;
    o.fillBelowWidth = kWideFrom;
    return o;
}
} // namespace

SubAgentConfigDialog::SubAgentConfigDialog(SubAgentForm form, std::vector<SubAgentConfig> others,
                                           QStringList offeredTools, std::vector<NamedLlmProfile> profiles,
                                           QWidget* parent)
    : AdaptiveDialogFrame(subAgentDialogOptions(parent), parent),
      _form(std::move(form)),
      _others(std::move(others)),
      _offered(std::move(offeredTools)),
      _profileList(std::move(profiles)) {
    // The widgets are built once here, and the closing refresh() fills in what depends on the
    // form. Key, name, prompt and guide get their text directly and are not followed while the
    // user types; they are read back when a template is chosen or on saving.
    setObjectName(QStringLiteral("subAgentDialog"));
    const L& l = L::of(this);
    // An id marks an existing sub-agent. It decides the icon, the title and the text of the save
    // button.
    const bool configuring = _form.id.has_value();
    // Taken once, so resizing the window later does not rearrange an open dialog.
    const bool wide = !parent || parent->window()->width() >= kWideFrom;
    auto* head = new QHBoxLayout;
    auto* icon = new QLabel(this);
    icon->setPixmap(glyphIcon(configuring ? Glyph::gear : Glyph::robot, QColor(0xFF0277BD), 22).pixmap(22, 22));
    head->addWidget(icon);
    QLabel* title = bold(configuring ? l.saConfigure() : l.saAdd(), this);
    title->setObjectName(QStringLiteral("subAgentDialogTitle"));
    head->addWidget(title, 1);
    body()->addLayout(head);

    auto* scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto* page = new QWidget(scroll);
    auto* column = new QVBoxLayout(page);
    scroll->setWidget(page);
    body()->addWidget(scroll, 1);

    column->addWidget(new QLabel(l.sdTemplate(), page));
    _template = new QComboBox(page);
    _template->setObjectName(QStringLiteral("subAgentTemplate"));
    // The entry for a custom sub-agent carries an empty key, by which the handler further down
    // knows that there is nothing to apply.
    _template->addItem(l.sdCustom(), QString());
    for (const auto& d : SubAgentDefinition::samples())
        _template->addItem(shownSeededText(l, d.displayName()) + QStringLiteral(" (") + d.key() + QLatin1Char(')'),
                           d.key());
    column->addWidget(_template);

    auto* keyBox = new QWidget(page);
    auto* keyCol = new QVBoxLayout(keyBox);
    keyCol->setContentsMargins(0, 0, 0, 0);
    keyCol->addWidget(new QLabel(l.sdKey(), keyBox));
    _key = new QLineEdit(_form.key, keyBox);
    _key->setObjectName(QStringLiteral("subAgentKey"));
    _key->setPlaceholderText(wide ? l.sdKeyHintWide() : l.sdKeyHintNarrow());
    keyCol->addWidget(_key);
    _keyError = errorLine(keyBox, "subAgentKeyError");
    keyCol->addWidget(_keyError);
    auto* nameBox = new QWidget(page);
    auto* nameCol = new QVBoxLayout(nameBox);
    nameCol->setContentsMargins(0, 0, 0, 0);
    nameCol->addWidget(new QLabel(l.sdName(), nameBox));
    _name = new QLineEdit(_form.name, nameBox);
    _name->setObjectName(QStringLiteral("subAgentName"));
    _name->setPlaceholderText(wide ? l.sdNameHintWide() : l.sdNameHintNarrow());
    nameCol->addWidget(_name);
    _nameError = errorLine(nameBox, "subAgentNameError");
    nameCol->addWidget(_nameError);
    if (wide) {
        auto* row = new QHBoxLayout;
        row->addWidget(keyBox, 2);
        row->addWidget(nameBox, 3);
        column->addLayout(row);
    } else {
        column->addWidget(keyBox);
        column->addWidget(nameBox);
    }

    auto* modelCard = new QFrame(page);
    modelCard->setFrameShape(QFrame::StyledPanel);
    auto* modelCol = new QVBoxLayout(modelCard);
    modelCol->addWidget(bold(l.sdModelCard(), modelCard));
    auto* segments = new QHBoxLayout;
    auto* inherit = new QRadioButton(l.saInherit(), modelCard);
    inherit->setObjectName(QStringLiteral("subAgentInherit"));
    auto* specific = new QRadioButton(l.sdSpecific(), modelCard);
    specific->setObjectName(QStringLiteral("subAgentSpecific"));
    auto* group = new QButtonGroup(modelCard);
    group->addButton(inherit);
    group->addButton(specific);
    segments->addWidget(inherit);
    segments->addWidget(specific);
    segments->addStretch(1);
    modelCol->addLayout(segments);
    _inheritButton = inherit;
    _specificButton = specific;
    _profiles = new QComboBox(modelCard);
    _profiles->setObjectName(QStringLiteral("subAgentProfile"));
    _profiles->setAccessibleName(l.sdSelectProfile());
    _profiles->setPlaceholderText(l.sdSelectProfile());
    // Each entry carries the profile's id, and both refresh() and the selection handler go by that
    // id, not by the position in the list.
    for (const auto& p : _profileList)
        _profiles->addItem(p.name() + QStringLiteral(" (") + p.model() + QStringLiteral(") [") +
                               providerMemberName(p.provider()) + QLatin1Char(']'),
                           p.id());
    modelCol->addWidget(_profiles);
    _modelNote = new QLabel(modelCard);
    _modelNote->setObjectName(QStringLiteral("subAgentModelNote"));
    _modelNote->setWordWrap(true);
    modelCol->addWidget(_modelNote);
    column->addWidget(modelCard);

    column->addWidget(new QLabel(l.sdPrompt(), page));
    _prompt = new QPlainTextEdit(_form.systemPrompt, page);
    _prompt->setObjectName(QStringLiteral("subAgentPrompt"));
    _prompt->setPlaceholderText(l.sdPromptHint());
    _prompt->setTabChangesFocus(true);
    _prompt->setFixedHeight(_prompt->fontMetrics().lineSpacing() * 4 + 16);
    column->addWidget(_prompt);
    column->addWidget(new QLabel(l.sdGuide(), page));
    _guide = new QPlainTextEdit(_form.toolGuide, page);
    _guide->setObjectName(QStringLiteral("subAgentGuide"));
    _guide->setPlaceholderText(l.sdGuideHint());
    _guide->setTabChangesFocus(true);
    _guide->setFixedHeight(_guide->fontMetrics().lineSpacing() * 3 + 16);
    column->addWidget(_guide);

    // Makes a labelled slider and hands label and slider back through the two references, which
    // are members here. The range starts at 1, which moves a new slider from its initial 0. That
    // signal reaches no handler, because the connections are made further down; connected earlier,
    // it would overwrite the form's stored value with 1.
    const auto slider = [page](int max, QLabel*& label, QSlider*& s, const char* name) {
        auto* box = new QWidget(page);
        auto* col = new QVBoxLayout(box);
        col->setContentsMargins(0, 0, 0, 0);
        label = new QLabel(box);
        s = new QSlider(Qt::Horizontal, box);
        s->setObjectName(QLatin1String(name));
        s->setRange(1, max);
        s->setPageStep(1);
        col->addWidget(label);
        col->addWidget(s);
        return box;
    };
    QWidget* turns = slider(20, _turnsLabel, _turns, "subAgentTurns");
    QWidget* calls = slider(10, _callsLabel, _calls, "subAgentCalls");
    // The cast gives both branches a common type, since the two layout classes do not convert to
    // each other.
    auto* sliders = wide ? static_cast<QBoxLayout*>(new QHBoxLayout) : new QVBoxLayout;
    sliders->addWidget(turns);
    sliders->addWidget(calls);
    column->addLayout(sliders);

    auto* toolsCard = new QFrame(page);
    toolsCard->setFrameShape(QFrame::StyledPanel);
    auto* toolsCol = new QVBoxLayout(toolsCard);
    auto* toolsHead = new QHBoxLayout;
    toolsHead->addWidget(bold(l.sdTools(), toolsCard), 1);
    _restrict = new QPushButton(toolsCard);
    _restrict->setObjectName(QStringLiteral("subAgentRestrict"));
    _restrict->setFlat(true);
    toolsHead->addWidget(_restrict);
    toolsCol->addLayout(toolsHead);
    _toolsNote = new QLabel(toolsCard);
    _toolsNote->setWordWrap(true);
    toolsCol->addWidget(_toolsNote);
    _chipBox = new QWidget(toolsCard);
    auto* chips = new QGridLayout(_chipBox);
    chips->setContentsMargins(0, 0, 0, 0);
    int n = 0;
    for (const QString& tool : _offered) {
        auto* chip = new QToolButton(_chipBox);
        chip->setObjectName(QStringLiteral("subAgentTool_") + tool);
        chip->setText(tool);
        chip->setCheckable(true);
        chip->setFocusPolicy(Qt::StrongFocus);
        chips->addWidget(chip, n / 4, n % 4);
        ++n;
        _chips << chip;
        // The guard matters because refresh() sets the chips too. When a restriction is lifted,
        // `permitted` is unset and refresh() unchecks the chips; without the guard each of those
        // signals would reach togglePermitted(), which would begin a new empty list and turn "all
        // tools" into "no tools".
        connect(chip, &QToolButton::toggled, this, [this, tool](bool on) {
            if (_filling) return;
            _form.togglePermitted(tool, on);
            refresh();
        });
    }
    // Column 4 stays empty and takes the spare width, so the chips keep to the left.
    chips->setColumnStretch(4, 1);
    toolsCol->addWidget(_chipBox);
    _keptTools = new QLabel(toolsCard);
    _keptTools->setObjectName(QStringLiteral("subAgentKeptTools"));
    _keptTools->setWordWrap(true);
    toolsCol->addWidget(_keptTools);
    column->addWidget(toolsCard);

    auto* memoryRow = new QHBoxLayout;
    auto* memoryTexts = new QVBoxLayout;
    memoryTexts->addWidget(bold(l.sdMemory(), page));
    auto* memorySub = new QLabel(l.sdMemorySubtitle(), page);
    memorySub->setWordWrap(true);
    memoryTexts->addWidget(memorySub);
    memoryRow->addLayout(memoryTexts, 1);
    auto* memory = new SwitchButton(page);
    memory->setObjectName(QStringLiteral("subAgentMemory"));
    memory->setAccessibleName(l.sdMemory());
    _memory = memory;
    memoryRow->addWidget(memory);
    column->addLayout(memoryRow);
    column->addStretch(1);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    _cancel = new QPushButton(l.cancel(), this);
    _cancel->setObjectName(QStringLiteral("subAgentCancel"));
    buttons->addWidget(_cancel);
    _save = new QPushButton(configuring ? l.sdSaveChanges() : l.saAdd(), this);
    _save->setObjectName(QStringLiteral("subAgentSave"));
    buttons->addWidget(_save);
    body()->addLayout(buttons);
    setDefaultButton(_save);
    setCancelButton(_cancel);

    // This signal comes only from a choice by the user, not from code. Typed text is copied into
    // the form first, because applyTemplate() may leave some of it, such as an existing
    // sub-agent's key, and writing the form back would otherwise replace it with an older value.
    connect(_template, &QComboBox::activated, this, [this](int i) {
        const QString key = _template->itemData(i).toString();
        if (key.isEmpty()) return;
        _form.key = _key->text();
        _form.name = _name->text();
        _form.systemPrompt = _prompt->toPlainText();
        _form.applyTemplate(key);
        _filling = true;
        _key->setText(_form.key);
        _name->setText(_form.name);
        _prompt->setPlainText(_form.systemPrompt);
        _filling = false;
        _turnsMoved = true;
        refresh();
    });
    // Switching one radio button off also sends this signal, so only the one that goes on is
    // handled; the `specific` button below works the same way.
    connect(inherit, &QRadioButton::toggled, this, [this](bool on) {
        if (_filling || !on) return;
        _form.chooseInherit(true, _profileList);
        refresh();
    });
    connect(specific, &QRadioButton::toggled, this, [this](bool on) {
        if (_filling || !on) return;
        _form.chooseInherit(false, _profileList);
        refresh();
    });
    connect(_profiles, &QComboBox::activated, this, [this](int i) {
        _form.profileId = _profiles->itemData(i).toString();
        // The unmatched model has to go as well: refresh() looks at it before the profile and
        // would go on showing its note.
        _form.unmatchedModel.reset();
        refresh();
    });
    // Only a move by the user may write the value. With a stored limit of 50, refresh() puts the
    // slider at its end, 20; without the guard that would replace the 50 in the form. The slider
    // for calls follows the same rule.
    connect(_turns, &QSlider::valueChanged, this, [this](int v) {
        if (_filling) return;
        _form.maxTurns = v;
        _turnsMoved = true;
        refresh();
    });
    connect(_calls, &QSlider::valueChanged, this, [this](int v) {
        if (_filling) return;
        _form.maxToolCallsPerTurn = v;
        _callsMoved = true;
        refresh();
    });
    // Switches between no restriction and an empty list, which allows no tool until chips are
    // checked. Lifting the restriction drops the list, so earlier choices are not remembered.
    connect(_restrict, &QPushButton::clicked, this, [this] {
        if (_form.permitted) _form.permitted.reset();
        else _form.permitted = QStringList();
        refresh();
    });
    connect(_memory, &QAbstractButton::toggled, this, [this](bool on) {
        if (_filling) return;
        _form.memoryAccess = on;
    });
    connect(_cancel, &QPushButton::clicked, this, [this] { done(); });
    connect(_save, &QPushButton::clicked, this, [this] { onSave(); });
    refresh();
}

// Copies the form to the controls, in this direction only, and is called after the changes that
// affect what is shown. It leaves the text fields alone, so unsaved typing survives. `_filling` is
// cleared at the end whatever it was before, so a caller that still needs it has to set it again.
void SubAgentConfigDialog::refresh() {
    const L& l = L::of(this);
    _filling = true;
    _inheritButton->setChecked(_form.inherit);
    _specificButton->setChecked(!_form.inherit);
    _profiles->setVisible(!_form.inherit);
    // Stays -1 when no entry has the profile's id. The box then shows its placeholder, and the
    // note below names the missing profile.
    int at = -1;
    if (_form.profileId)
        for (int i = 0; i < _profiles->count(); ++i)
            if (_profiles->itemData(i).toString() == *_form.profileId) at = i;
    _profiles->setCurrentIndex(at);
    QString note;
    if (!_form.inherit && _form.unmatchedModel) note = l.saModelNoProfile().arg(*_form.unmatchedModel);
    else if (!_form.inherit && _form.profileId && at < 0) note = l.sdUnknownProfile().arg(*_form.profileId);
    _modelNote->setText(note);
    _modelNote->setVisible(!note.isEmpty());
    // A stored value outside a slider's range shows as it is until the slider is moved.
    _turns->setValue(static_cast<int>(std::clamp<std::int64_t>(_form.maxTurns, 1, 20)));
    // Clamped as a 64-bit number before the cast, so a very large stored limit cannot wrap around:
    // 5000000000 puts the slider at 10. The labels below show the form's own number, not the
    // slider's.
    _calls->setValue(static_cast<int>(std::clamp<std::int64_t>(_form.maxToolCallsPerTurn, 1, 10)));
    _turnsLabel->setText(l.sdMaxTurns().arg(_form.maxTurns));
    _callsLabel->setText(l.sdMaxCalls().arg(_form.maxToolCallsPerTurn));
    _memory->setChecked(_form.memoryAccess);
    _restrict->setText(_form.permitted ? l.sdAllowAll() : l.sdRestrict());
    const bool chips = _form.permitted && !_offered.isEmpty();
    _chipBox->setVisible(chips);
    // A chip's text is the tool's name, so it serves as the key for the lookup. This sends the
    // toggled signals that the chip handlers ignore while `_filling` is set.
    for (QAbstractButton* chip : _chips) chip->setChecked(_form.permitted && _form.permitted->contains(chip->text()));
    _toolsNote->setText(!_form.permitted ? l.sdAllInherited() : _offered.isEmpty() ? l.sdNoParentTools() : QString());
    _toolsNote->setVisible(!_toolsNote->text().isEmpty());
    // Permitted tools that are not offered have no chip. They stay in the list and are saved
    // again, so they are named here: with a and b permitted and only a offered, a is a checked
    // chip and b is listed as kept.
    QStringList kept;
    if (_form.permitted)
        for (const QString& t : *_form.permitted)
            if (!_offered.contains(t)) kept << t;
    _keptTools->setText(kept.isEmpty() ? QString() : l.sdKeptTools().arg(kept.join(QStringLiteral(", "))));
    _keptTools->setVisible(!kept.isEmpty());
    _filling = false;
}

// Reads the typed texts into the form, checks them and closes the dialog with the built value. On
// a problem it returns false and the dialog stays open. Both checks are shown before returning, so
// a missing key and a missing name are reported together.
bool SubAgentConfigDialog::onSave() {
    const L& l = L::of(this);
    _form.key = _key->text();
    _form.name = _name->text();
    _form.systemPrompt = _prompt->toPlainText();
    _form.toolGuide = _guide->toPlainText();
    const auto keyProblem = _form.checkKey(_others);
    _keyError->setText(!keyProblem                                         ? QString()
                       : *keyProblem == SubAgentForm::KeyProblem::required ? l.sdKeyRequired()
                                                                           : l.sdKeyUnique());
    _keyError->setVisible(keyProblem.has_value());
    _nameError->setText(l.sdNameRequired());
    _nameError->setVisible(_form.nameMissing());
    if (keyProblem || _form.nameMissing()) return false;
    // The fresh id is made on each save but used only for a new sub-agent.
    const SubAgentConfig saved = _form.build(_profileList, mcp_core::newUuidV4());
    done(QVariant::fromValue(saved));
    return true;
}

QCoro::Task<std::optional<SubAgentConfig>> SubAgentConfigDialog::show(QWidget* context, const Agent& agent,
                                                                      std::optional<SubAgentConfig> sub,
                                                                      QStringList offeredTools,
                                                                      std::vector<NamedLlmProfile> profiles) {
    // Without a widget there is no window to show the dialog in, and the caller gets the same
    // answer as for a cancelled one.
    if (!context) co_return std::nullopt;
    // Has to come before the dialog is made, because `profiles` is read here and moved away there.
    SubAgentForm form = sub ? SubAgentForm::configuring(*sub, profiles) : SubAgentForm::adding();
    QWidget* root = context->window();
    // The dialog takes its own copy of the sub-agents, so `agent` is not needed once the wait
    // begins. The copy includes the one being configured, which checkKey() skips.
    auto* dialog = new SubAgentConfigDialog(std::move(form), agent.subAgents(), std::move(offeredTools),
                                            std::move(profiles), root);
    const QVariant answer = co_await AdaptiveDialogFrame::exec(root, dialog);
    // An answer without a value means that the dialog was closed without saving.
    if (!answer.isValid()) co_return std::nullopt;
    co_return answer.value<SubAgentConfig>();
}

// ---------------------------------------------------------------- section

SubAgentsSection::SubAgentsSection(TaskEditState& state, std::shared_ptr<LlmSettingsService> settings,
                                   std::function<QStringList()> offeredTools, QWidget* parent)
    : QWidget(parent), _state(state), _settings(std::move(settings)), _offeredTools(std::move(offeredTools)) {
    // Builds the frame of the section with empty texts; rebuild() sets them, so a change of
    // language needs no new widgets here. `_state` is held by reference and has to outlive the
    // section.
    setObjectName(QStringLiteral("subAgentsSection"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);

    auto* card = new QFrame(this);
    card->setFrameShape(QFrame::StyledPanel);
    auto* cardCol = new QVBoxLayout(card);
    // Makes a row with title, subtitle and switch, and hands all three back through the references
    // so that rebuild() can fill them.
    const auto switchRow = [card, cardCol](QLabel*& title, QLabel*& subtitle, QAbstractButton*& button,
                                           const char* name) {
        auto* row = new QHBoxLayout;
        auto* texts = new QVBoxLayout;
        title = bold(QString(), card);
        subtitle = new QLabel(card);
        subtitle->setWordWrap(true);
        texts->addWidget(title);
        texts->addWidget(subtitle);
        row->addLayout(texts, 1);
        auto* b = new SwitchButton(card);
        b->setObjectName(QLatin1String(name));
        button = b;
        row->addWidget(b);
        cardCol->addLayout(row);
    };
    switchRow(_delegationTitle, _delegationSubtitle, _delegation, "delegationSwitch");
    auto* line = new QFrame(card);
    line->setFrameShape(QFrame::HLine);
    cardCol->addWidget(line);
    auto* scopeRow = new QHBoxLayout;
    _scopeLabel = new QLabel(card);
    scopeRow->addWidget(_scopeLabel, 1);
    _scope = new QComboBox(card);
    _scope->setObjectName(QStringLiteral("memoryScope"));
    scopeRow->addWidget(_scope, 1);
    cardCol->addLayout(scopeRow);
    switchRow(_episodicTitle, _episodicSubtitle, _episodic, "episodicSwitch");
    column->addWidget(card);

    auto* header = new QHBoxLayout;
    _count = bold(QString(), this);
    _count->setObjectName(QStringLiteral("subAgentCount"));
    header->addWidget(_count, 1);
    _add = new QPushButton(this);
    _add->setObjectName(QStringLiteral("addSubAgentButton"));
    _add->setIcon(glyphIcon(Glyph::plus, QColor(0xFF0277BD), 16));
    header->addWidget(_add);
    column->addLayout(header);

    _presetRow = new QWidget(this);
    auto* presets = new QHBoxLayout(_presetRow);
    presets->setContentsMargins(0, 0, 0, 0);
    _quick = new QLabel(_presetRow);
    presets->addWidget(_quick);
    auto* chipGrid = new QGridLayout;
    presets->addLayout(chipGrid);
    presets->addStretch(1);
    for (std::size_t i = 0; i < std::size(kPresets); ++i) {
        auto* chip = new QToolButton(_presetRow);
        chip->setObjectName(QStringLiteral("subAgentPreset_") + QLatin1String(kPresets[i].key));
        chip->setFocusPolicy(Qt::StrongFocus);
        chipGrid->addWidget(chip, static_cast<int>(i) / 4, static_cast<int>(i) % 4);
        _presets << chip;
        // The button keeps only its index in the table. A template is looked up at the click, and
        // if it is not found nothing is added.
        connect(chip, &QToolButton::clicked, this, [this, i] {
            const Preset& p = kPresets[i];
            if (p.fromTemplate) {
                const SubAgentDefinition* d = templateOf(QLatin1String(p.key));
                if (d) addPreset(d->key(), d->maxTurns(), d->name(), d->systemPrompt());
            } else {
                addPreset(QLatin1String(p.key), p.maxTurns, QLatin1String(p.name),
                          p.prompt ? std::optional<QString>(QLatin1String(p.prompt)) : std::nullopt);
            }
        });
    }
    column->addWidget(_presetRow);

    _empty = new QFrame(this);
    _empty->setObjectName(QStringLiteral("noSubAgents"));
    static_cast<QFrame*>(_empty)->setFrameShape(QFrame::StyledPanel);
    auto* emptyCol = new QVBoxLayout(_empty);
    // The title has to be the first item of this layout and the text the second: rebuild() finds
    // them by position and casts them to labels.
    emptyCol->addWidget(bold(QString(), _empty));
    auto* emptyText = new QLabel(_empty);
    emptyText->setWordWrap(true);
    emptyCol->addWidget(emptyText);
    column->addWidget(_empty);
    _cards = new QVBoxLayout;
    column->addLayout(_cards);
    column->addStretch(1);

    // rebuild() sets this switch as well, and without the guard each redraw would count as an edit
    // and start another redraw. Only the one field is set in the update. The switch for episodic
    // memory works alike.
    connect(_delegation, &QAbstractButton::toggled, this, [this](bool on) {
        if (!_filling) updateCurrentAgent({.enableDelegation = on});
    });
    connect(_episodic, &QAbstractButton::toggled, this, [this](bool on) {
        if (!_filling) updateCurrentAgent({.enableEpisodicMemory = on});
    });
    // Needs no guard, because this signal comes only from the user and not from refilling the
    // list.
    connect(_scope, &QComboBox::activated, this, [this](int i) {
        const QString value = _scope->itemData(i).toString();
        if (!value.isEmpty()) updateCurrentAgent({.memoryScope = value});
    });
    // The returned task is not waited for; the coroutine goes on by itself, which is why it checks
    // after its wait whether the section still exists.
    connect(_add, &QPushButton::clicked, this, [this] { openDialog(std::nullopt); });
    rebuild();
}

void SubAgentsSection::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::LanguageChange) rebuild();
}

// A shown section may be in another window than the one it was built in. Either branch leaves the
// event filter on the present window, since rebuild() installs it too.
void SubAgentsSection::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Built before it had a window: the presets follow the window it is shown in.
    if ((window()->width() >= kWideFrom) != _wide) rebuild();
    else window()->installEventFilter(this);
}

// Redraws only when a resize crosses the limit: going from 700 to 650 px does nothing, going on to
// 590 redraws once, as rebuild() then updates `_wide`. The event itself is passed on.
bool SubAgentsSection::eventFilter(QObject* watched, QEvent* event) {
    if (watched == window() && event->type() == QEvent::Resize && (window()->width() >= kWideFrom) != _wide) rebuild();
    return QWidget::eventFilter(watched, event);
}

// The current agent, or null when the index is outside the list, for example -1. The pointer leads
// into the state's own list, so fetch it again after an edit or a wait instead of keeping it.
const Agent* SubAgentsSection::agent() const {
    const int i = _state.currentIndex();
    if (i < 0 || i >= static_cast<int>(_state.agents().size())) return nullptr;
    return &_state.agents()[static_cast<std::size_t>(i)];
}

// Drops the pending undo as well, unlike rebuild(). Removing a sub-agent ends in rebuild() through
// updateCurrentAgent(), and the undo recorded just before must survive that.
void SubAgentsSection::reload() {
    _undo.reset();
    rebuild();
}

// The one place where this section writes to the state. The agent is replaced by a changed copy,
// so references into its former sub-agent list are no longer valid afterwards; callers therefore
// pass a list of their own. Listeners of edited() run before the redraw and already see the new
// agent.
void SubAgentsSection::updateCurrentAgent(const Update& u) {
    const int i = _state.currentIndex();
    if (i < 0 || i >= static_cast<int>(_state.agents().size())) return;
    Agent& slot = _state.editAgents()[static_cast<std::size_t>(i)];
    Agent::Changes c;
    c.enableDelegation = u.enableDelegation;
    c.subAgents = u.subAgents;
    c.enableEpisodicMemory = u.enableEpisodicMemory;
    c.memoryScope = u.memoryScope;
    slot = slot.copyWith(c);
    log.info(QStringLiteral("[TaskEdit] Sub-agents of agent %1: %2").arg(i).arg(slot.subAgents().size()));
    _state.markEdited();
    Q_EMIT edited();
    rebuild();
}

void SubAgentsSection::addPreset(const QString& key, std::int64_t maxTurns, const QString& name,
                                 std::optional<QString> systemPrompt) {
    const Agent* a = agent();
    if (!a) return;
    // The given key and name are only a proposal. The pair that comes back is what is stored and
    // what the message shows.
    const auto [k, n] = agent_rules::presetKeyAndName(a->subAgents(), key, name);
    SubAgentConfig::Options o;
    o.id = mcp_core::newUuidV4();
    o.key = k;
    o.name = n;
    o.systemPrompt = std::move(systemPrompt);
    o.maxTurns = maxTurns;
    // The tool list is left unset here, so a preset starts with all tools allowed.
    o.maxToolCallsPerTurn = 3;
    o.enableMemoryAccess = true;
    std::vector<SubAgentConfig> list = a->subAgents();
    list.emplace_back(o);
    // Adding a sub-agent also switches delegation on. Both go into a single update, which means
    // one edited() signal and one redraw. `a` must not be used after this.
    updateCurrentAgent({.enableDelegation = true, .subAgents = std::move(list)});
    SnackBar::show(this, L::of(this).saAdded().arg(n, k), SnackKind::neutral, SnackDuration::twoSeconds);
}

// Ignores a position outside the list. Agent id, sub-agent and position are recorded before the
// update, because the list changes with it. There is one record only, so a second removal replaces
// the first.
void SubAgentsSection::removeAt(int position) {
    const Agent* a = agent();
    if (!a || position < 0 || position >= static_cast<int>(a->subAgents().size())) return;
    std::vector<SubAgentConfig> list = a->subAgents();
    const SubAgentConfig gone = list[static_cast<std::size_t>(position)];
    _undo = UndoRecord{a->id(), gone, position};
    list.erase(list.begin() + position);
    updateCurrentAgent({.subAgents = std::move(list)});
    SnackBar::Message m;
    m.text = L::of(this).saRemoved().arg(gone.name());
    m.actionLabel = L::of(this).undo();
    // The message can outlive the section, so its action holds a guarded pointer that becomes null
    // when the section is destroyed.
    m.action = [self = QPointer<SubAgentsSection>(this)] {
        if (self) self->undo();
    };
    SnackBar::of(this).enqueue(std::move(m));
}

// Puts the last removed sub-agent back and tells whether it did. The record is taken out before
// the checks, so it is used up even when another agent is current by now, and a second call does
// nothing.
bool SubAgentsSection::undo() {
    if (!_undo) return false;
    const Agent* a = agent();
    UndoRecord r = std::move(*_undo);
    _undo.reset();
    // The sub-agent belongs to the agent it was removed from.
    if (!a || a->id() != r.agentId) return false;
    std::vector<SubAgentConfig> list = a->subAgents();
    // The list may have become shorter since the removal: position 3 with one entry left gives 1,
    // which appends.
    const int at = std::clamp(r.position, 0, static_cast<int>(list.size()));
    list.insert(list.begin() + at, r.sub);
    // Undo can be called by other means than the message's button, and then the message would
    // still offer it. It is known by its action label, so a message with another action stays.
    if (SnackBar::of(this).currentActionLabel() == L::of(this).undo()) SnackBar::of(this).dismiss();
    updateCurrentAgent({.subAgents = std::move(list)});
    return true;
}

// Opens the dialog and stores its result. The user may do anything while it is open, so nothing
// read before the wait is trusted afterwards except copies: the section, the current agent and its
// sub-agents are all looked up again.
QCoro::Task<void> SubAgentsSection::openDialog(std::optional<SubAgentConfig> sub) {
    const Agent* a = agent();
    if (!a) co_return;
    QPointer<SubAgentsSection> self(this);
    const QString agentId = a->id();
    std::vector<NamedLlmProfile> profiles = _settings ? _settings->profiles() : std::vector<NamedLlmProfile>{};
    QStringList offered = _offeredTools ? _offeredTools() : QStringList();
    // Each offered tool becomes a chip, so a name given twice would give two chips for one tool.
    offered.removeDuplicates();
    // A QCoro task starts running at once and stops at its first wait, so `*a` is read before
    // anything can change the agent list.
    auto asking = SubAgentConfigDialog::show(this, *a, std::move(sub), std::move(offered), std::move(profiles));
    const std::optional<SubAgentConfig> saved = co_await std::move(asking);
    // `self` has to be checked first, since agent() reads members of the section.
    if (!self || !saved) co_return;
    const Agent* now = agent();
    if (!now || now->id() != agentId) co_return;
    std::vector<SubAgentConfig> list = now->subAgents();
    // Replaces the entry with the same id wherever it stands now. A new sub-agent is appended, and
    // so is one that was removed while its dialog was open.
    auto same = std::find_if(list.begin(), list.end(), [&](const SubAgentConfig& s) { return s.id() == saved->id(); });
    if (same != list.end()) *same = *saved;
    else list.push_back(*saved);
    updateCurrentAgent({.enableDelegation = true, .subAgents = std::move(list)});
}

// A profile's name and model are read from the settings each time, so the label follows changes
// made there at the next redraw. A profile id that is not found shows the label for inheriting; a
// model without a profile id shows as stored.
QString SubAgentsSection::modelLabel(const SubAgentConfig& sub) const {
    const L& l = L::of(this);
    if (sub.modelProfileId()) {
        const std::optional<NamedLlmProfile> p =
            _settings ? _settings->getProfile(*sub.modelProfileId()) : std::optional<NamedLlmProfile>();
        return p ? p->name() + QStringLiteral(" (") + p->model() + QLatin1Char(')') : l.saInherit();
    }
    const QString model = sub.model().value_or(QString());
    return model.isEmpty() ? l.saInherit() : model;
}

// Sets the texts and switches again and makes new cards for the current agent. It runs after each
// edit, on a change of language and when the window crosses the width limit. `_filling` has to be
// cleared on each way out, or the switches would stop responding.
void SubAgentsSection::rebuild() {
    const L& l = L::of(this);
    // Installing the same filter again does not make it run twice, so this may be repeated on each
    // redraw.
    if (window() != this) window()->installEventFilter(this);
    _wide = window()->width() >= kWideFrom;
    _filling = true;
    _delegationTitle->setText(l.saDelegation());
    _delegationSubtitle->setText(l.saDelegationSubtitle());
    _scopeLabel->setText(l.saMemoryScope());
    _episodicTitle->setText(l.saEpisodic());
    _episodicSubtitle->setText(l.saEpisodicSubtitle());
    _add->setText(l.saAdd());
    _quick->setText(l.saQuickAdd());
    static_cast<QLabel*>(_empty->layout()->itemAt(0)->widget())->setText(l.saNoneTitle());
    static_cast<QLabel*>(_empty->layout()->itemAt(1)->widget())->setText(l.saNoneText());
    for (std::size_t i = 0; i < std::size(kPresets); ++i) {
        _presets[static_cast<int>(i)]->setText((l.*kPresets[i].label)());
        _presets[static_cast<int>(i)]->setVisible(_wide || kPresets[i].always);
    }
    // takeAt() hands over the layout item but not its widget, so both need clearing up. The widget
    // is deleted later because this may run inside the click handler of a button on that very
    // card; it is hidden now so that old and new cards do not show together.
    while (QLayoutItem* item = _cards->takeAt(0)) {
        if (QWidget* w = item->widget()) {
            w->hide();
            w->deleteLater();
        }
        delete item;
    }
    // These lists point into the cards just given up.
    _facts.clear();
    _avatars.clear();
    _configure.clear();
    _remove.clear();

    const Agent* a = agent();
    if (!a) {
        _filling = false;
        return;
    }
    _delegation->setChecked(a->enableDelegation());
    _episodic->setChecked(a->enableEpisodicMemory());
    // Filled anew each time to follow the language, and to drop a kept scope that belonged to
    // another agent.
    _scope->clear();
    _scope->addItem(l.saScopeShared(), QStringLiteral("workflow_shared"));
    _scope->addItem(l.saScopeIsolated(), QStringLiteral("agent_isolated"));
    _scope->addItem(l.saScopeDisabled(), QStringLiteral("none"));
    int scopeAt = _scope->findData(a->memoryScope());
    if (scopeAt < 0) {
        // A scope of another origin stays as stored until another is chosen.
        _scope->addItem(l.saScopeKept().arg(a->memoryScope()), a->memoryScope());
        // The added entry is the last one: after the three known scopes it has index 3.
        scopeAt = _scope->count() - 1;
    }
    _scope->setCurrentIndex(scopeAt);
    const auto& subs = a->subAgents();
    _count->setText(l.saConfigured().arg(subs.size()));
    _empty->setVisible(subs.empty());
    for (std::size_t i = 0; i < subs.size(); ++i) {
        const SubAgentConfig& s = subs[i];
        auto* card = new QFrame(this);
        card->setObjectName(QStringLiteral("subAgentCard"));
        card->setFrameShape(QFrame::StyledPanel);
        auto* row = new QHBoxLayout(card);
        // The first letter of the name, or "S" when the name is empty.
        auto* avatar = new QLabel(s.name().isEmpty() ? QStringLiteral("S") : s.name().left(1).toUpper(), card);
        // The radius of 16 in the style is half of this size, which makes the square a circle.
        avatar->setFixedSize(32, 32);
        avatar->setAlignment(Qt::AlignCenter);
        avatar->setStyleSheet(QStringLiteral("QLabel { background: #0277BD; color: white; border-radius: 16px; }"));
        row->addWidget(avatar);
        auto* texts = new QVBoxLayout;
        auto* top = new QHBoxLayout;
        top->addWidget(bold(s.name(), card));
        auto* badge = new QLabel(s.key(), card);
        badge->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
        badge->setStyleSheet(
            QStringLiteral("QLabel { background: rgba(0,0,0,20); border-radius: 4px; padding: 1px 4px; }"));
        top->addWidget(badge);
        top->addStretch(1);
        texts->addLayout(top);
        // An unset list reads as all tools, while an empty one is counted and shows 0.
        const QString tools = s.toolWhitelist()
                                  ? counted(l.saToolCount(), static_cast<qsizetype>(s.toolWhitelist()->size()))
                                  : l.saAllTools();
        auto* facts = new QLabel(
            modelLabel(s) + QStringLiteral(" · ") + l.saTurns().arg(s.maxTurns()) + QStringLiteral(" · ") + tools,
            card);
        facts->setWordWrap(true);
        texts->addWidget(facts);
        row->addLayout(texts, 1);
        auto* configure = new QToolButton(card);
        configure->setAutoRaise(true);
        configure->setFocusPolicy(Qt::StrongFocus);
        configure->setIcon(glyphIcon(Glyph::gear, palette().color(QPalette::WindowText), 18));
        configure->setToolTip(l.saConfigure());
        configure->setAccessibleName(l.saConfigure());
        row->addWidget(configure);
        auto* remove = new QToolButton(card);
        remove->setAutoRaise(true);
        remove->setFocusPolicy(Qt::StrongFocus);
        remove->setIcon(glyphIcon(Glyph::trash, QColor(0xFFE53935), 18));
        remove->setToolTip(l.saRemove());
        remove->setAccessibleName(l.saRemove());
        row->addWidget(remove);
        _cards->addWidget(card);
        // The four lists grow together, so the same index in each belongs to the same sub-agent.
        _facts << facts;
        _avatars << avatar;
        _configure << configure;
        _remove << remove;
        // The handlers keep a copy of the id, not `s` or its index: the reference is lost with the
        // next edit, and positions shift when another entry is removed. The sub-agent is looked up
        // again at the click.
        const QString id = s.id();
        connect(configure, &QToolButton::clicked, this, [this, id] {
            const Agent* now = agent();
            if (!now) return;
            for (const auto& sub : now->subAgents())
                if (sub.id() == id) openDialog(sub);
        });
        connect(remove, &QToolButton::clicked, this, [this, id] {
            const Agent* now = agent();
            if (!now) return;
            for (std::size_t k = 0; k < now->subAgents().size(); ++k)
                if (now->subAgents()[k].id() == id) {
                    removeAt(static_cast<int>(k));
                    // The loop must end here, because removeAt() has replaced the list it was
                    // reading.
                    return;
                }
        });
    }
    _filling = false;
}

} // namespace norbrel
