/*
 * Builds the agent settings cards and holds the small text rules for URLs, folders, page limits
 * and model names. install() registers one builder per card slot with the dialog, which then
 * passes each builder a parent widget. The two stateful cards follow the same loop: a press starts
 * a coroutine that changes a shared service or list, and the card redraws from that source
 * afterwards instead of trusting its own widgets. Folder picking and the sub-agent list are
 * reached through hooks(), so a replacement must be in place before a card is built or a button is
 * pressed.
 */
#include "norbrel/screens/assistant_settings/agent_tools_cards.h"
#include "mcp_ui_core/utils/text_contrast.h"

#include "mcp_core/utils/error_text.h"
#include "mcp_core/utils/paths.h"
#include "mcp_ui_core/playground_controller.h"
#include "mcp_ui_core/services/tool_permission_settings.h"
#include "norbrel/l10n/l.h"
#include "norbrel/l10n/seeded_text.h"
#include "norbrel/models/named_llm_profile.h"
#include "norbrel/platform/native_file_dialogs.h"
#include "norbrel/providers/subagents_list_provider.h"
#include "norbrel/screens/assistant_settings/agent_card_helpers.h"
#include "norbrel/screens/assistant_settings/agent_index_runs.h"
#include "norbrel/screens/assistant_settings/agent_index_sections.h"
#include "norbrel/screens/assistant_settings/norbrel_assistant_settings_dialog.h"
#include "norbrel/screens/assistant_settings/sub_agent_dialog.h"
#include "norbrel/services/storage/session_service.h"
#include "norbrel/widgets/confirm_dialog.h"
#include "norbrel/widgets/glyph_icon.h"
#include "norbrel/widgets/relabel.h"
#include "norbrel/widgets/snack_bar.h"
#include "norbrel/widgets/switch_button.h"

#include <QApplication>
#include <QBoxLayout>
#include <QDir>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QToolButton>
#include <QUrl>

#include <algorithm>

namespace norbrel {

using namespace agent_card_helpers;
using mcp_core::DateTime;

namespace {

// Keys of the sub-agents that a compact SubAgentsCard keeps; shown() compares them with each
// definition's key, so a renamed key drops out of the compact card.
const QStringList kWebSearchKeys = {"web_search", "web_researcher"};

// ---- permissions card -------------------------------------------------------------------

QWidget* buildToolPermissionsCard(NorbrelAssistantSettingsDialog& dialog, bool, QWidget* parent) {
    // The controller outlives this function's locals, so the switches write straight to its
    // permission flags. The initial state of each switch is read once here, and a later change
    // made elsewhere does not move a switch that is already built.
    const L& l = L::of();
    auto* frame = card(parent, QStringLiteral("toolPermissionsCard"));
    auto* column = new QVBoxLayout(frame);
    auto* head = new QHBoxLayout;
    head->addWidget(iconLabel(Glyph::privacy, frame));
    head->addWidget(label(l.atcPermTitle(), frame, true), 1);
    column->addLayout(head);
    column->addWidget(label(l.atcPermExplain(), frame));
    mcp_ui_core::PlaygroundController& controller = dialog.controller();
    using Level = mcp_core::ToolRiskLevel;
    struct Row {
        QString text;
        QString info;
        Level level;
        // The name becomes the switch's object name, and the Latin-1 literal is converted when the
        // switch is built. An empty info leaves the second line of the row out.
        const char* name;
    };
    const std::vector<Row> rows = {{l.atcPermRead(), {}, Level::read, "permRead"},
                                   {l.atcPermWrite(), {}, Level::write, "permWrite"},
                                   {l.atcPermExecute(), {}, Level::execute, "permExecute"},
                                   {l.atcPermNetwork(), l.atcPermNetworkInfo(), Level::network, "permNetwork"}};
    for (const Row& r : rows) {
        auto* line = new QHBoxLayout;
        auto* texts = new QVBoxLayout;
        texts->addWidget(label(r.text, frame));
        if (!r.info.isEmpty()) {
            auto* info = label(r.info, frame);
            // The secondary text takes the placeholder colour through a helper instead of a fixed
            // style, because the plain palette tone may have too little contrast to read.
            mcp_ui_core::holdReadableTone(info, frame->palette().color(QPalette::PlaceholderText));
            texts->addWidget(info);
        }
        line->addLayout(texts, 1);
        auto* s = switchButton(controller.toolPermissions().isAutoApproved(r.level), QString::fromLatin1(r.name),
                               r.text, frame);
        // The level is copied because r refers into rows, a local vector that is gone by the time
        // the switch is pressed.
        const Level level = r.level;
        // The frame is the connection's context, so the handler goes away with the card. The
        // captured controller reference has to stay valid for as long as the card lives.
        QObject::connect(s, &SwitchButton::clicked, frame, [&controller, level](bool on) {
            // The controller reads the flags at its next approval decision.
            controller.toolPermissions().setAutoApproved(level, on);
            // Setting the flag and saving it are separate steps; without this call the change
            // would stay in the settings object.
            controller.toolPermissions().save();
        });
        line->addWidget(s, 0, Qt::AlignVCenter);
        column->addLayout(line);
    }
    return frame;
}

// ---- session auto-save card -------------------------------------------------------------

class SessionAutoSaveCard : public QFrame {
public:
    // Lays out the widgets first, then connects them, and calls refresh() last, because refresh()
    // touches both switches, the folder label and the reset button and needs them to exist.
    explicit SessionAutoSaveCard(QWidget* parent) : QFrame(parent) {
        const L& l = L::of();
        setObjectName(QStringLiteral("sessionAutoSaveCard"));
        setFrameShape(QFrame::StyledPanel);
        auto* column = new QVBoxLayout(this);
        auto* head = new QHBoxLayout;
        head->addWidget(iconLabel(Glyph::history, this));
        head->addWidget(label(l.atcSessionTitle(), this, true), 1);
        column->addLayout(head);
        column->addWidget(label(l.atcSessionInfo(), this));
        // Builds one titled switch row and returns the switch so that the caller can keep it in a
        // field. The switch starts off whatever the stored setting is; refresh() puts in the real
        // value at the end of the constructor.
        auto row = [&](const QString& title, const QString& info, const QString& name) {
            auto* line = new QHBoxLayout;
            auto* texts = new QVBoxLayout;
            texts->addWidget(label(title, this));
            auto* sub = label(info, this);
            mcp_ui_core::holdReadableTone(sub, palette().color(QPalette::PlaceholderText));
            texts->addWidget(sub);
            line->addLayout(texts, 1);
            auto* s = switchButton(false, name, title, this);
            line->addWidget(s, 0, Qt::AlignVCenter);
            column->addLayout(line);
            return s;
        };
        _autoSave = row(l.atcAutoSave(), l.atcAutoSaveInfo(), QStringLiteral("autoSaveSwitch"));
        _prompt = row(l.atcPromptContinue(), l.atcPromptContinueInfo(), QStringLiteral("promptContinueSwitch"));
        column->addWidget(label(l.atcAutoSaveDir(), this));
        auto* dirRow = new QHBoxLayout;
        _dir = new QLabel(this);
        _dir->setObjectName(QStringLiteral("autoSaveDirLabel"));
        _dir->setMinimumWidth(80);
        // With an ignored horizontal hint a long path cannot push the card wider. The label takes
        // the space the layout gives it, and the text is shortened to fit.
        _dir->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        dirRow->addWidget(_dir, 1);
        _browse = button(l.atcBrowse(), QStringLiteral("browseAutoSaveDir"), this, Glyph::folderOpen);
        dirRow->addWidget(_browse);
        _reset = new QToolButton(this);
        _reset->setObjectName(QStringLiteral("resetAutoSaveDir"));
        _reset->setIcon(glyphIcon(Glyph::reload, palette().color(QPalette::ButtonText), 16));
        _reset->setToolTip(l.atcResetDir());
        _reset->setAccessibleName(l.atcResetDir());
        dirRow->addWidget(_reset);
        column->addLayout(dirRow);
        for (QAbstractButton* b : {static_cast<QAbstractButton*>(_browse), static_cast<QAbstractButton*>(_reset)})
            EnterPresses::on(b);

        QObject::connect(_autoSave, &SwitchButton::clicked, this, [this](bool on) {
            // Starts from a copy of the current settings and changes one field, so the other
            // settings are written back as they were. The card keeps no settings of its own that
            // could go stale.
            SessionSettings s = SessionService::instance().settings();
            s.autoSaveEnabled = on;
            store(s);
        });
        QObject::connect(_prompt, &SwitchButton::clicked, this, [this](bool on) {
            SessionSettings s = SessionService::instance().settings();
            s.promptContinueLast = on;
            store(s);
        });
        QObject::connect(_browse, &QPushButton::clicked, this, [this] { launch(browse(), "auto-save folder"); });
        QObject::connect(_reset, &QToolButton::clicked, this, [this] {
            SessionSettings s = SessionService::instance().settings();
            // An empty folder stands for the default one: refresh() then shows the resolved
            // sessions directory with a suffix and hides this reset button.
            s.autoSaveDir.clear();
            store(s);
        });
        refresh();
    }

    // Reads everything from the service again, so it serves both for the first fill and after a
    // store. The switch handlers listen to clicked, which a programmatic setChecked does not emit,
    // so moving the switches here does not store the settings again.
    void refresh() {
        const SessionService& service = SessionService::instance();
        _autoSave->setChecked(service.autoSaveEnabled());
        _prompt->setChecked(service.promptContinueLast());
        const QString dir = service.autoSaveDir().isEmpty()
                                ? service.resolveSessionsDirectory() + L::of().atcDefaultSuffix()
                                : service.autoSaveDir();
        // The full path is kept apart from the label's text, which may already be shortened;
        // resizeEvent() needs the whole path to shorten it anew.
        _fullDir = dir;
        _dir->setToolTip(dir);
        // The middle is cut so that both the root and the last folder stay readable. The width has
        // a floor of 80: a label 40 pixels wide is still given text for 80, one 300 wide gets text
        // for 300.
        _dir->setText(_dir->fontMetrics().elidedText(dir, Qt::ElideMiddle, std::max(80, _dir->width())));
        _reset->setVisible(!service.autoSaveDir().isEmpty());
    }

protected:
    void resizeEvent(QResizeEvent* event) override {
        QFrame::resizeEvent(event);
        // Shortens from the stored path, not from the shown text, or a card made narrow and then
        // wide again would keep its ellipsis.
        _dir->setText(_dir->fontMetrics().elidedText(_fullDir, Qt::ElideMiddle, std::max(80, _dir->width())));
    }

private:
    void store(SessionSettings settings) {
        // The store may finish after the dialog has closed, so the card is followed through a
        // QPointer that turns null when it is destroyed.
        const QPointer<SessionAutoSaveCard> self(this);
        // The lambda has no captures on purpose. It is a temporary that is gone after this
        // statement, while its parameters are copied into the coroutine's frame and stay valid
        // across the await.
        launch(
            [](SessionSettings s, QPointer<SessionAutoSaveCard> card) -> QCoro::Task<void> {
                auto storing = SessionService::instance().updateSettings(s);
                co_await storing;
                // Redrawing after the await shows what the service holds once the store is
                // through, not what the user asked for.
                if (card) card->refresh();
            }(std::move(settings), self),
            "session settings");
    }
    QCoro::Task<void> browse() {
        const QPointer<SessionAutoSaveCard> self(this);
        auto picking = AgentToolsCards::hooks().pickDirectory(L::of().atcPickDirTitle());
        const std::optional<QString> path = co_await picking;
        // The card may have gone while the picker was open. A cancelled picker gives no path, and
        // a blank one is dropped too, since an empty folder would mean a return to the default.
        if (!self || !path || path->trimmed().isEmpty()) co_return;
        // The settings are read after the picker closes, so a switch changed while it was open is
        // not overwritten with an older copy.
        SessionSettings s = SessionService::instance().settings();
        s.autoSaveDir = *path;
        self->store(s);
    }

    SwitchButton* _autoSave = nullptr;
    SwitchButton* _prompt = nullptr;
    QLabel* _dir = nullptr;
    QString _fullDir;
    QPushButton* _browse = nullptr;
    QToolButton* _reset = nullptr;
};

// ---- sub-agents card --------------------------------------------------------------------

class SubAgentsCard : public QFrame {
public:
    SubAgentsCard(bool compact, QWidget* parent) : QFrame(parent), _compact(compact) {
        const L& l = L::of();
        setObjectName(QStringLiteral("subAgentsCard"));
        setFrameShape(QFrame::StyledPanel);
        // The hook is called once and the shared pointer kept, so the notifier stays alive as long
        // as the card and the listener is removed from the same object it was added to.
        _list = AgentToolsCards::hooks().subAgents();
        auto* column = new QVBoxLayout(this);
        auto* head = new QHBoxLayout;
        head->addWidget(iconLabel(Glyph::robot, this));
        _title = label(QString(), this, true, QStringLiteral("subAgentsTitle"));
        head->addWidget(_title, 1);
        column->addLayout(head);
        _actions = new QBoxLayout(QBoxLayout::LeftToRight);
        auto* available = label(l.atcSubAvailable(), this);
        mcp_ui_core::holdReadableTone(available, palette().color(QPalette::PlaceholderText));
        _actions->addWidget(available, 1);
        auto* buttons = new QHBoxLayout;
        _generate = button(l.atcGenerateSamples(), QStringLiteral("generateSamplesButton"), this, Glyph::magic);
        _add = button(l.atcAddSubagent(), QStringLiteral("addSubAgentButton"), this, Glyph::plus);
        buttons->addWidget(_generate);
        buttons->addWidget(_add);
        _actions->addLayout(buttons);
        column->addLayout(_actions);
        _entries = new QVBoxLayout;
        column->addLayout(_entries);
        for (QAbstractButton* b : {_generate, _add}) EnterPresses::on(b);
        // Passes true to have the number of added samples reported; the button in the empty state
        // passes false.
        QObject::connect(_generate, &QPushButton::clicked, this, [this] { launch(generate(true), "samples"); });
        QObject::connect(_add, &QPushButton::clicked, this, [this] { openDialog(std::nullopt); });

        const QPointer<SubAgentsCard> self(this);
        // Each state change of the list leads to a full rebuild of the entries. The handlers below
        // change the list and leave the redraw to this listener.
        _listener = _list->addListener([self] {
            if (self) self->rebuild();
        });
        rebuild();
        // The first rebuild() has already drawn the current state, so a list that is still loading
        // shows its progress bar while build() runs. A list loaded earlier is drawn as it is and
        // not fetched again.
        if (_list->state().kind == SubAgentsListState::Kind::Loading) launch(_list->build(), "sub-agents");
    }
    // The list is shared and can outlive the card, so the listener has to be taken off it.
    ~SubAgentsCard() override { _list->removeListener(_listener); }

protected:
    void resizeEvent(QResizeEvent* event) override {
        QFrame::resizeEvent(event);
        // From 450 pixels on, the caption and the buttons share one line; at 449 the buttons move
        // below the caption.
        _actions->setDirection(width() >= 450 ? QBoxLayout::LeftToRight : QBoxLayout::TopToBottom);
    }

private:
    // The filter affects the display alone. Definitions left out in compact mode remain in the
    // list, and the count in the title is that of the filtered entries.
    std::vector<SubAgentDefinition> shown() const {
        std::vector<SubAgentDefinition> out;
        for (const auto& d : _list->state().definitions)
            if (!_compact || kWebSearchKeys.contains(d.key())) out.push_back(d);
        return out;
    }

    // Replaces the entries with widgets for the list's current state and then gives the keyboard
    // focus back to the matching control, because the focused button itself may be among the
    // replaced ones.
    void rebuild() {
        const L& l = L::of();
        const SubAgentsListState& state = _list->state();
        QWidget* focus = QApplication::focusWidget();
        const bool hadFocus = focus && isAncestorOf(focus);
        const QString focusName = hadFocus ? focus->objectName() : QString();
        // The parent's name is kept as well, since each row uses the same names for its edit and
        // delete buttons; the button's name alone would not tell which row had the focus.
        const QString focusEntry = hadFocus && focus->parentWidget() ? focus->parentWidget()->objectName() : QString();
        clearLayout(_entries);
        switch (state.kind) {
        case SubAgentsListState::Kind::Loading: {
            _title->setText(l.atcSubTitleLoading());
            auto* bar = new QProgressBar(this);
            bar->setObjectName(QStringLiteral("subAgentsLoading"));
            // A range from 0 to 0 makes the bar a busy indicator without a percentage, as the
            // length of the load is not known.
            bar->setRange(0, 0);
            bar->setMaximumHeight(6);
            bar->setTextVisible(false);
            _entries->addWidget(bar);
            break;
        }
        case SubAgentsListState::Kind::Error: {
            _title->setText(l.atcSubTitle());
            auto* error = label(l.atcSubLoadFailed() + state.error, this, false, QStringLiteral("subAgentsError"));
            error->setStyleSheet(QStringLiteral("color: %1;").arg(SnackBar::background(SnackKind::error).name()));
            _entries->addWidget(error);
            break;
        }
        case SubAgentsListState::Kind::Data: {
            const auto defs = shown();
            _title->setText(l.atcSubTitleCount().arg(defs.size()));
            if (defs.empty()) {
                // In compact mode this also appears when the list holds sub-agents but none with a
                // web search key.
                _entries->addWidget(emptyState());
                break;
            }
            for (const auto& d : defs) _entries->addWidget(entry(d));
            break;
        }
        }
        if (hadFocus) {
            QWidget* target = nullptr;
            // First the same button in the same row: "editSubAgent" inside "subAgent_web_search",
            // for instance. If that row is gone, the control is searched for by its name in the
            // whole card.
            if (!focusEntry.isEmpty())
                if (auto* e = findChild<QWidget*>(focusEntry)) target = e->findChild<QWidget*>(focusName);
            if (!target && !focusName.isEmpty()) target = findChild<QWidget*>(focusName);
            // When nothing fits or the match is hidden, the Add button takes the focus, so the
            // keyboard stays in the card, as after the last row was deleted.
            if (target && target->isVisibleTo(this)) target->setFocus();
            else _add->setFocus();
        }
    }

    QWidget* emptyState() {
        const L& l = L::of();
        auto* frame = card(this, QStringLiteral("subAgentsEmpty"));
        auto* column = new QVBoxLayout(frame);
        auto* icon = iconLabel(_compact ? Glyph::globe : Glyph::robot, frame);
        column->addWidget(icon, 0, Qt::AlignHCenter);
        auto* title = label(_compact ? l.atcEmptyTitleCompact() : l.atcEmptyTitle(), frame, true);
        title->setAlignment(Qt::AlignCenter);
        column->addWidget(title);
        auto* text = label(_compact ? l.atcEmptyTextCompact() : l.atcEmptyText(), frame);
        text->setAlignment(Qt::AlignCenter);
        column->addWidget(text);
        auto* b = button(_compact ? l.atcGenerateWebSearch() : l.atcGenerateSamples(),
                         QStringLiteral("emptyGenerateButton"), frame, Glyph::magic);
        EnterPresses::on(b);
        // No message follows a success here, but a failure is still reported.
        QObject::connect(b, &QPushButton::clicked, this, [this] { launch(generate(false), "samples"); });
        column->addWidget(b, 0, Qt::AlignHCenter);
        return frame;
    }

    QWidget* entry(const SubAgentDefinition& d) {
        const L& l = L::of();
        auto* frame = new QWidget(this);
        // The key is part of the object name, which rebuild() uses to find the row again.
        frame->setObjectName(QStringLiteral("subAgent_") + d.key());
        auto* row = new QHBoxLayout(frame);
        row->setContentsMargins(0, 4, 0, 4);
        row->addWidget(iconLabel(Glyph::robot, frame), 0, Qt::AlignTop);
        auto* texts = new QVBoxLayout;
        texts->addWidget(label(d.key(), frame, true, QStringLiteral("subAgentKey")));
        QString sub = l.atcSubEntry().arg(d.model()).arg(d.maxTurns());
        if (!d.description().isEmpty()) sub += QLatin1Char('\n') + shownSeededText(l, d.description());
        auto* subtitle = label(sub, frame, false, QStringLiteral("subAgentSubtitle"));
        // Cuts the subtitle off after about three lines: a line spacing of 16 gives a maximum
        // height of 16 * 3 + 4 = 52 pixels.
        subtitle->setMaximumHeight(subtitle->fontMetrics().lineSpacing() * 3 + 4);
        texts->addWidget(subtitle);
        row->addLayout(texts, 1);
        auto* edit = new QToolButton(frame);
        edit->setObjectName(QStringLiteral("editSubAgent"));
        edit->setIcon(glyphIcon(Glyph::edit, palette().color(QPalette::ButtonText), 16));
        edit->setToolTip(l.atcEditSubagent());
        edit->setAccessibleName(l.atcEditSubagent() + QStringLiteral(": ") + d.key());
        auto* remove = new QToolButton(frame);
        remove->setObjectName(QStringLiteral("deleteSubAgent"));
        remove->setIcon(glyphIcon(Glyph::trash, SnackBar::background(SnackKind::error), 16));
        remove->setToolTip(l.atcDeleteSubagent());
        remove->setAccessibleName(l.atcDeleteSubagent() + QStringLiteral(": ") + d.key());
        for (QToolButton* b : {edit, remove}) {
            b->setFocusPolicy(Qt::StrongFocus);
            EnterPresses::on(b);
            row->addWidget(b, 0, Qt::AlignTop);
        }
        // The definition is captured by value, because the vector it comes from is local to
        // rebuild(). The dialog therefore opens with the entry as it was when the row was drawn.
        QObject::connect(edit, &QToolButton::clicked, this, [this, d] { openDialog(d); });
        const QString key = d.key();
        QObject::connect(remove, &QToolButton::clicked, this, [this, key] { launch(confirmDelete(key), "delete"); });
        return frame;
    }

    void openDialog(std::optional<SubAgentDefinition> d) {
        // The dialog's layout follows the present width of the host window, not _compact, which
        // was fixed when the card was built.
        const bool compact = snackHost(this)->width() < NorbrelAssistantSettingsDialog::kNarrowBelow;
        launch(SubAgentDialog::_showSubAgentDialog(this, _list, std::move(d), compact), "sub-agent dialog");
    }

    void failed(const QString& error) {
        SnackBar::show(snackHost(this), L::of().atcSubFailed() + error, SnackKind::error);
    }

    QCoro::Task<void> confirmDelete(QString key) {
        const QPointer<SubAgentsCard> self(this);
        ConfirmOptions o;
        o.title = ShownText([value = key] { return L::of().atcDeleteTitle().arg(value); });
        o.text = lookedUp(&L::atcDeleteText);
        o.confirmLabel = lookedUp(&L::atcDelete);
        o.cancelLabel = lookedUp(&L::atcCancel);
        o.destructive = true;
        auto asking = ConfirmDialog::ask(this, o);
        const bool yes = co_await asking;
        if (!self || !yes) co_return;
        // This copy of the shared pointer keeps the notifier alive through the removal even if the
        // card, and its own copy, is destroyed meanwhile.
        const std::shared_ptr<SubAgentsListNotifier> list = _list;
        QString error;
        // The exception is turned into text here, so the coroutine ends normally; the message is
        // shown below if the card still exists.
        try {
            auto removing = list->remove(key);
            co_await removing;
        } catch (const std::exception& e) {
            error = mcp_core::errorText(e);
        }
        if (self && !error.isEmpty()) self->failed(error);
    }

    // Asks the list for the sample sub-agents and reports the outcome. Errors are shown in both
    // modes, while withMessage decides on the note about a success.
    QCoro::Task<void> generate(bool withMessage) {
        const QPointer<SubAgentsCard> self(this);
        const std::shared_ptr<SubAgentsListNotifier> list = _list;
        QWidget* host = snackHost(this);
        const QPointer<QWidget> hostGuard(host);
        std::int64_t added = 0;
        QString error;
        try {
            auto generating = list->generateSamples();
            added = co_await generating;
        } catch (const std::exception& e) {
            error = mcp_core::errorText(e);
        }
        // Card and host are checked separately after the await, because host is a plain pointer to
        // a different widget that may be gone on its own.
        if (!self || !hostGuard) co_return;
        if (!error.isEmpty()) {
            self->failed(error);
            co_return;
        }
        if (!withMessage) co_return;
        const L& l = L::of();
        // A count of 0 is no failure: it selects the text saying that the samples exist already,
        // while 3 puts the number into the other text.
        SnackBar::show(host, added < 1 ? l.atcSamplesExist() : l.atcSamplesGenerated().arg(added));
    }

    bool _compact = false;
    std::shared_ptr<SubAgentsListNotifier> _list;
    int _listener = -1;
    QLabel* _title = nullptr;
    QBoxLayout* _actions = nullptr;
    QVBoxLayout* _entries = nullptr;
    QPushButton* _generate = nullptr;
    QPushButton* _add = nullptr;
};

// Makes a fresh set of hooks on each call, which is what lets resetHooks() undo a replacement.
AgentToolsCardsHooks defaultHooks() {
    AgentToolsCardsHooks h;
    h.subAgents = [] { return subagentsListProvider(); };
    h.pickDirectory = [](QString title) { return NativeFileDialogs::pickDirectory(std::move(title)); };
    h.pickFiles = [](QString title, QStringList ext) {
        return NativeFileDialogs::pickFiles(std::move(title), std::move(ext));
    };
    h.importFolder = [] { return QDir(mcp_core::paths::applicationSupportDir()).filePath("norbrel_indexed_files"); };
    h.askPath = [](QWidget* context) { return askDocumentPath(context); };
    return h;
}

} // namespace

// ---- AgentToolsCards ---------------------------------------------------------------------

AgentToolsCardsHooks& AgentToolsCards::hooks() {
    // Created on first use and returned by reference, so an assignment to a member takes effect
    // for later calls. A SubAgentsCard reads its hook at construction, SessionAutoSaveCard at each
    // press of Browse.
    static AgentToolsCardsHooks h = defaultHooks();
    return h;
}

void AgentToolsCards::resetHooks() { hooks() = defaultHooks(); }

void AgentToolsCards::install() {
    static bool done = false;
    if (done) return;
    done = true;
    using Card = NorbrelAssistantSettingsDialog::AgentCard;
    NorbrelAssistantSettingsDialog::setCardBuilder(Card::toolPermissions, buildToolPermissionsCard);
    NorbrelAssistantSettingsDialog::setCardBuilder(
        Card::sessionAutoSave, [](NorbrelAssistantSettingsDialog&, bool, QWidget* parent) -> QWidget* {
            return new SessionAutoSaveCard(parent);
        });
    NorbrelAssistantSettingsDialog::setCardBuilder(
        Card::subAgents, [](NorbrelAssistantSettingsDialog&, bool narrow, QWidget* parent) -> QWidget* {
            // The dialog's narrow flag becomes the card's compact mode, which also limits the
            // entries to the web search keys.
            return new SubAgentsCard(narrow, parent);
        });
    NorbrelAssistantSettingsDialog::setCardBuilder(
        Card::websiteSearch, [](NorbrelAssistantSettingsDialog& d, bool, QWidget* parent) -> QWidget* {
            // The runs are taken from the dialog and handed to the section, so they are not owned
            // by a widget that a rebuild may replace.
            return newWebsiteIndexSection(AgentIndexRuns::of(d), parent);
        });
    NorbrelAssistantSettingsDialog::setCardBuilder(
        Card::documentFolder, [](NorbrelAssistantSettingsDialog& d, bool, QWidget* parent) -> QWidget* {
            return newDocumentIndexSection(AgentIndexRuns::of(d), parent);
        });
}

QString AgentToolsCards::_formatLastIndexed(const std::optional<DateTime>& time) {
    if (!time) return L::of().atcNeverIndexed();
    const QDateTime local = time->toQDateTime().toLocalTime();
    const QDate d = local.date();
    const QTime t = local.time();
    // Each number is padded with zeros to a fixed width, so 7:05:09 on 3 March comes out as "03-03
    // 07:05:09" after the year, and the labels line up.
    return QStringLiteral("%1-%2-%3 %4:%5:%6")
        .arg(d.year(), 4, 10, QLatin1Char('0'))
        .arg(d.month(), 2, 10, QLatin1Char('0'))
        .arg(d.day(), 2, 10, QLatin1Char('0'))
        .arg(t.hour(), 2, 10, QLatin1Char('0'))
        .arg(t.minute(), 2, 10, QLatin1Char('0'))
        .arg(t.second(), 2, 10, QLatin1Char('0'));
}

QString AgentToolsCards::websiteChipLabel(const QString& url) {
    const QUrl u(url);
    // Text without a scheme parses as a bare path with no host, so it is returned unchanged.
    if (!u.isValid() || u.host().isEmpty()) return url;
    const QString path = u.path();
    if (path.trimmed().isEmpty() || path.trimmed() == QLatin1String("/")) return u.host();
    // Only host and path are joined; a port, query or fragment does not appear in the label.
    return u.host() + path;
}

QString AgentToolsCards::folderChipLabel(const QString& path) {
    // Empty parts are skipped, so a trailing separator does no harm: "C:\work\notes\" gives
    // "notes". A path made of separators alone, such as "/", has no parts and is returned whole.
    const QStringList parts = path.split(QRegularExpression(QStringLiteral("[\\\\/]")), Qt::SkipEmptyParts);
    return parts.isEmpty() ? path : parts.last();
}

std::optional<QString> AgentToolsCards::normalizedWebsiteUrl(const QString& typed) {
    QString text = typed.trimmed();
    if (text.isEmpty()) return std::nullopt;
    if (!text.startsWith(QLatin1String("http://")) && !text.startsWith(QLatin1String("https://")))
        text = QStringLiteral("https://") + text;
    // Strict parsing rejects text that the tolerant mode would repair, such as an address with a
    // space inside. The URL object serves for the check alone; what is returned is the text.
    const QUrl u(text, QUrl::StrictMode);
    if (!u.isValid() || u.host().isEmpty()) return std::nullopt;
    return text;
}

QStringList AgentToolsCards::splitWebsiteUrls(const QString& stored) {
    QStringList out;
    // "a, b;;c" gives a, b and c. Order and duplicates are kept.
    for (const QString& piece : stored.split(QRegularExpression(QStringLiteral("[,;\\r\\n]"))))
        if (const QString t = piece.trimmed(); !t.isEmpty()) out << t;
    return out;
}

QStringList AgentToolsCards::splitFolders(const QString& stored) {
    QStringList out;
    // A comma does not separate here, as a folder name may contain one: "a,b; c" gives "a,b" and
    // "c".
    for (const QString& piece : stored.split(QLatin1Char(';')))
        if (const QString t = piece.trimmed(); !t.isEmpty()) out << t;
    return out;
}

int AgentToolsCards::websiteMaxPages(const QString& text, std::int64_t stored) {
    bool ok = false;
    const qint64 typed = text.trimmed().toLongLong(&ok);
    // The limit is applied before the narrowing cast, so a huge number cannot overflow the int.
    // "5000" gives 1000, while "0", "-3", "12.5" and "abc" fall through to the stored limit.
    if (ok && typed > 0) return static_cast<int>(std::min<qint64>(typed, 1000));
    return static_cast<int>(std::clamp<std::int64_t>(stored, 1, 1000));
}

QString AgentToolsCards::assigneeFor(const QString& model, const std::vector<NamedLlmProfile>& profiles) {
    const QString m = model.trimmed();
    if (m.isEmpty() || m == QLatin1String("default")) return QStringLiteral("default");
    // Profiles are tried in their order, each by model, name and id together. A model shared by
    // two profiles therefore selects the earlier one, even if the text is the later one's id.
    for (const NamedLlmProfile& p : profiles)
        if (p.model() == m || p.name() == m || p.id() == m) return p.id();
    return QStringLiteral("__custom__");
}

} // namespace norbrel
