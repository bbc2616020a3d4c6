#include "norbrel/screens/assistant_settings/agent_tools_cards.h"

#include "mcp_core/utils/error_text.h"
#include "mcp_core/utils/json_read.h"
#include "mcp_core/utils/paths.h"
#include "mcp_core/utils/run_on_worker.h"
#include "mcp_ui_core/playground_controller.h"
#include "mcp_ui_core/services/tool_permission_settings.h"
#include "mcp_ui_core/widgets/async_action.h"
#include "mcp_ui_core/widgets/embedded_llm/flow_layout.h"
#include "norbrel/database/duck_db_service.h"
#include "norbrel/l10n/l.h"
#include "norbrel/l10n/seeded_text.h"
#include "norbrel/utils/picked_files.h"
#include "norbrel/mcp/servers/document_mcp_server.h"
#include "norbrel/mcp/servers/index_server_support.h"
#include "norbrel/mcp/servers/website_search_mcp_server.h"
#include "norbrel/models/llm_provider.h"
#include "norbrel/models/named_llm_profile.h"
#include "norbrel/platform/native_file_dialogs.h"
#include "norbrel/platform/preferences_store.h"
#include "norbrel/providers/subagents_list_provider.h"
#include "norbrel/services/settings/data_sources_settings_service.h"
#include "norbrel/services/settings/llm_settings_service.h"
#include "norbrel/services/storage/session_service.h"
#include "norbrel/utils/app_logger.h"
#include "norbrel/widgets/cards.h"
#include "norbrel/widgets/confirm_dialog.h"
#include "norbrel/widgets/relabel.h"
#include "norbrel/widgets/glyph_icon.h"
#include "norbrel/screens/assistant_settings/norbrel_assistant_settings_dialog.h"
#include "norbrel/widgets/snack_bar.h"
#include "norbrel/widgets/switch_button.h"
#include "norbrel/widgets/unsaved_changes_dialog.h"

#include <nlohmann/json.hpp>

#include <QApplication>
#include <QBoxLayout>
#include <QComboBox>
#include <QCoroFuture>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QRegularExpressionValidator>
#include <QScrollArea>
#include <QTimer>
#include <QToolButton>
#include <QUrl>

#include <algorithm>

namespace norbrel {

namespace {

using Json = mcp_core::Json;
using mcp_core::DateTime;

const QStringList kDocumentTypes = {"pdf", "md", "docx", "txt", "xlsx", "csv"};
const QStringList kNormalTools = {"fs_read_file", "fs_write_file", "fs_replace_text", "terminal_exec",
                                  "fs_list_dir",  "fs_find",       "web_search",      "fetch"};
const QStringList kCodingTools = {"fs_read_file", "fs_write_file", "fs_replace_text", "terminal_exec",
                                  "fs_list_dir",  "fs_find",       "fs_move_file",    "fs_delete_file"};
const QStringList kWebSearchKeys = {"web_search", "web_researcher"};

// Runs an operation nobody awaits; a failure it lets through is logged.
void launch(QCoro::Task<void> task, const char* what) {
    [](QCoro::Task<void> t, const char* name) -> QCoro::Task<void> {
        try {
            co_await t;
        } catch (const std::exception& e) {
            qWarning("[AgentTools] %s failed: %s", name, qPrintable(mcp_core::errorText(e)));
        }
    }(std::move(task), what);
}

// A server's dispose, with the server kept alive until it has ended.
template <class Server>
void disposeDetached(std::shared_ptr<Server> server) {
    [](std::shared_ptr<Server> s) -> QCoro::Task<void> {
        try {
            auto disposing = s->dispose();
            co_await disposing;
        } catch (const std::exception&) {
            // A server that fails to stop has nothing more to report.
        }
    }(std::move(server));
}

QString plain(QString text) { return text.replace(QLatin1Char('&'), QStringLiteral("&&")); }

QLabel* label(const QString& text, QWidget* parent, bool bold = false, const QString& name = {}) {
    auto* l = new QLabel(text, parent);
    l->setWordWrap(true);
    if (bold) {
        QFont f = l->font();
        f.setBold(true);
        l->setFont(f);
    }
    if (!name.isEmpty()) l->setObjectName(name);
    return l;
}

QLabel* iconLabel(Glyph glyph, QWidget* parent, QColor color = {}) {
    auto* l = new QLabel(parent);
    const QColor c = color.isValid() ? color : parent->palette().color(QPalette::WindowText);
    l->setPixmap(glyphIcon(glyph, c, 18).pixmap(18, 18));
    return l;
}

QPushButton* button(const QString& text, const QString& name, QWidget* parent, std::optional<Glyph> glyph = {}) {
    auto* b = new QPushButton(plain(text), parent);
    b->setObjectName(name);
    b->setAutoDefault(false);
    if (glyph) b->setIcon(glyphIcon(*glyph, parent->palette().color(QPalette::ButtonText), 16));
    return b;
}

// Enter and Return press the button that has the focus, as Space does.
class EnterPresses : public QObject {
public:
    using QObject::QObject;
    static void on(QAbstractButton* b) { b->installEventFilter(new EnterPresses(b)); }
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::KeyPress) {
            const int key = static_cast<QKeyEvent*>(event)->key();
            if (key == Qt::Key_Return || key == Qt::Key_Enter) {
                auto* b = static_cast<QAbstractButton*>(watched);
                if (b->isEnabled()) b->click();
                return true;
            }
        }
        return false;
    }
};

QFrame* card(QWidget* parent, const QString& name) {
    auto* frame = new QFrame(parent);
    frame->setObjectName(name);
    frame->setFrameShape(QFrame::StyledPanel);
    return frame;
}

SwitchButton* switchButton(bool on, const QString& name, const QString& accessible, QWidget* parent) {
    auto* s = new SwitchButton(parent);
    s->setObjectName(name);
    s->setCheckable(true);
    s->setChecked(on);
    s->setAccessibleName(accessible);
    return s;
}

void clearLayout(QLayout* layout) {
    while (QLayoutItem* item = layout->takeAt(0)) {
        if (QWidget* w = item->widget()) {
            w->hide();
            w->deleteLater();
        }
        delete item;
    }
}

QStringList dedupe(const QStringList& list) {
    QStringList out;
    for (const QString& s : list)
        if (!out.contains(s)) out << s;
    return out;
}

QWidget* snackHost(QWidget* w) {
    QWidget* top = w->window();
    if (top == w && w->parentWidget()) top = w->parentWidget()->window();
    return top;
}

// ---- permissions card -------------------------------------------------------------------

QWidget* buildToolPermissionsCard(NorbrelAssistantSettingsDialog& dialog, bool, QWidget* parent) {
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
            info->setStyleSheet(
                QStringLiteral("color: %1;").arg(frame->palette().color(QPalette::PlaceholderText).name()));
            texts->addWidget(info);
        }
        line->addLayout(texts, 1);
        auto* s = switchButton(controller.toolPermissions().isAutoApproved(r.level), QString::fromLatin1(r.name),
                               r.text, frame);
        const Level level = r.level;
        QObject::connect(s, &SwitchButton::clicked, frame, [&controller, level](bool on) {
            // The controller reads the flags at its next approval decision.
            controller.toolPermissions().setAutoApproved(level, on);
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
        auto row = [&](const QString& title, const QString& info, const QString& name) {
            auto* line = new QHBoxLayout;
            auto* texts = new QVBoxLayout;
            texts->addWidget(label(title, this));
            auto* sub = label(info, this);
            sub->setStyleSheet(QStringLiteral("color: %1;").arg(palette().color(QPalette::PlaceholderText).name()));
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
            s.autoSaveDir.clear();
            store(s);
        });
        refresh();
    }

    void refresh() {
        const SessionService& service = SessionService::instance();
        _autoSave->setChecked(service.autoSaveEnabled());
        _prompt->setChecked(service.promptContinueLast());
        const QString dir = service.autoSaveDir().isEmpty()
                                ? service.resolveSessionsDirectory() + L::of().atcDefaultSuffix()
                                : service.autoSaveDir();
        _fullDir = dir;
        _dir->setToolTip(dir);
        _dir->setText(_dir->fontMetrics().elidedText(dir, Qt::ElideMiddle, std::max(80, _dir->width())));
        _reset->setVisible(!service.autoSaveDir().isEmpty());
    }

protected:
    void resizeEvent(QResizeEvent* event) override {
        QFrame::resizeEvent(event);
        _dir->setText(_dir->fontMetrics().elidedText(_fullDir, Qt::ElideMiddle, std::max(80, _dir->width())));
    }

private:
    void store(SessionSettings settings) {
        const QPointer<SessionAutoSaveCard> self(this);
        launch(
            [](SessionSettings s, QPointer<SessionAutoSaveCard> card) -> QCoro::Task<void> {
                auto storing = SessionService::instance().updateSettings(s);
                co_await storing;
                if (card) card->refresh();
            }(std::move(settings), self),
            "session settings");
    }
    QCoro::Task<void> browse() {
        const QPointer<SessionAutoSaveCard> self(this);
        auto picking = AgentToolsCards::hooks().pickDirectory(L::of().atcPickDirTitle());
        const std::optional<QString> path = co_await picking;
        if (!self || !path || path->trimmed().isEmpty()) co_return;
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
        _list = AgentToolsCards::hooks().subAgents();
        auto* column = new QVBoxLayout(this);
        auto* head = new QHBoxLayout;
        head->addWidget(iconLabel(Glyph::robot, this));
        _title = label(QString(), this, true, QStringLiteral("subAgentsTitle"));
        head->addWidget(_title, 1);
        column->addLayout(head);
        _actions = new QBoxLayout(QBoxLayout::LeftToRight);
        auto* available = label(l.atcSubAvailable(), this);
        available->setStyleSheet(QStringLiteral("color: %1;").arg(palette().color(QPalette::PlaceholderText).name()));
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
        QObject::connect(_generate, &QPushButton::clicked, this, [this] { launch(generate(true), "samples"); });
        QObject::connect(_add, &QPushButton::clicked, this, [this] { openDialog(std::nullopt); });

        const QPointer<SubAgentsCard> self(this);
        _listener = _list->addListener([self] {
            if (self) self->rebuild();
        });
        rebuild();
        if (_list->state().kind == SubAgentsListState::Kind::Loading) launch(_list->build(), "sub-agents");
    }
    ~SubAgentsCard() override { _list->removeListener(_listener); }

protected:
    void resizeEvent(QResizeEvent* event) override {
        QFrame::resizeEvent(event);
        _actions->setDirection(width() >= 450 ? QBoxLayout::LeftToRight : QBoxLayout::TopToBottom);
    }

private:
    std::vector<SubAgentDefinition> shown() const {
        std::vector<SubAgentDefinition> out;
        for (const auto& d : _list->state().definitions)
            if (!_compact || kWebSearchKeys.contains(d.key())) out.push_back(d);
        return out;
    }

    void rebuild() {
        const L& l = L::of();
        const SubAgentsListState& state = _list->state();
        QWidget* focus = QApplication::focusWidget();
        const bool hadFocus = focus && isAncestorOf(focus);
        const QString focusName = hadFocus ? focus->objectName() : QString();
        const QString focusEntry = hadFocus && focus->parentWidget() ? focus->parentWidget()->objectName() : QString();
        clearLayout(_entries);
        switch (state.kind) {
        case SubAgentsListState::Kind::Loading: {
            _title->setText(l.atcSubTitleLoading());
            auto* bar = new QProgressBar(this);
            bar->setObjectName(QStringLiteral("subAgentsLoading"));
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
                _entries->addWidget(emptyState());
                break;
            }
            for (const auto& d : defs) _entries->addWidget(entry(d));
            break;
        }
        }
        if (hadFocus) {
            QWidget* target = nullptr;
            if (!focusEntry.isEmpty())
                if (auto* e = findChild<QWidget*>(focusEntry)) target = e->findChild<QWidget*>(focusName);
            if (!target && !focusName.isEmpty()) target = findChild<QWidget*>(focusName);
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
        QObject::connect(b, &QPushButton::clicked, this, [this] { launch(generate(false), "samples"); });
        column->addWidget(b, 0, Qt::AlignHCenter);
        return frame;
    }

    QWidget* entry(const SubAgentDefinition& d) {
        const L& l = L::of();
        auto* frame = new QWidget(this);
        frame->setObjectName(QStringLiteral("subAgent_") + d.key());
        auto* row = new QHBoxLayout(frame);
        row->setContentsMargins(0, 4, 0, 4);
        row->addWidget(iconLabel(Glyph::robot, frame), 0, Qt::AlignTop);
        auto* texts = new QVBoxLayout;
        texts->addWidget(label(d.key(), frame, true, QStringLiteral("subAgentKey")));
        QString sub = l.atcSubEntry().arg(d.model()).arg(d.maxTurns());
        if (!d.description().isEmpty()) sub += QLatin1Char('\n') + shownSeededText(l, d.description());
        auto* subtitle = label(sub, frame, false, QStringLiteral("subAgentSubtitle"));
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
        QObject::connect(edit, &QToolButton::clicked, this, [this, d] { openDialog(d); });
        const QString key = d.key();
        QObject::connect(remove, &QToolButton::clicked, this, [this, key] { launch(confirmDelete(key), "delete"); });
        return frame;
    }

    void openDialog(std::optional<SubAgentDefinition> d) {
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
        const std::shared_ptr<SubAgentsListNotifier> list = _list;
        QString error;
        try {
            auto removing = list->remove(key);
            co_await removing;
        } catch (const std::exception& e) {
            error = mcp_core::errorText(e);
        }
        if (self && !error.isEmpty()) self->failed(error);
    }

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
        if (!self || !hostGuard) co_return;
        if (!error.isEmpty()) {
            self->failed(error);
            co_return;
        }
        if (!withMessage) co_return;
        const L& l = L::of();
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

// ---- website section --------------------------------------------------------------------

QColor tone(SnackKind kind) { return SnackBar::background(kind); }

class ChipList : public QWidget {
public:
    ChipList(const QString& name, QWidget* parent) : QWidget(parent) {
        setObjectName(name);
        _flow = new mcp_ui_core::FlowLayout(this, 6);
        _flow->setContentsMargins(0, 0, 0, 0);
    }
    // One chip per entry; its close button calls `remove` with the entry.
    void set(const QStringList& entries, const std::function<QString(const QString&)>& labelOf,
             const std::function<void(const QString&)>& remove, int maxLabelWidth) {
        // A run's progress redraws the section many times a second: the chips only when they change.
        if (entries == _entries && _flow->count() == entries.size()) return;
        _entries = entries;
        clearLayout(_flow);
        int index = 0;
        for (const QString& e : entries) {
            auto* chip = new QFrame(this);
            chip->setObjectName(QStringLiteral("chip_%1").arg(index++));
            chip->setFrameShape(QFrame::StyledPanel);
            chip->setToolTip(e);
            auto* row = new QHBoxLayout(chip);
            row->setContentsMargins(8, 2, 2, 2);
            auto* text = new QLabel(chip);
            text->setObjectName(QStringLiteral("chipLabel"));
            const QString full = labelOf(e);
            text->setText(maxLabelWidth > 0 ? text->fontMetrics().elidedText(full, Qt::ElideRight, maxLabelWidth)
                                            : full);
            text->setAccessibleName(full);
            row->addWidget(text);
            auto* close = new QToolButton(chip);
            close->setObjectName(QStringLiteral("chipRemove"));
            close->setIcon(glyphIcon(Glyph::close, palette().color(QPalette::ButtonText), 12));
            close->setAutoRaise(true);
            close->setFocusPolicy(Qt::StrongFocus);
            close->setAccessibleName(L::of().atcDelete() + QStringLiteral(": ") + full);
            EnterPresses::on(close);
            QObject::connect(close, &QToolButton::clicked, this, [remove, e] { remove(e); });
            row->addWidget(close);
            _flow->addWidget(chip);
        }
    }
    QStringList labels() const {
        QStringList out;
        for (int i = 0; i < _flow->count(); ++i)
            if (auto* w = _flow->itemAt(i)->widget())
                if (auto* l = w->findChild<QLabel*>(QStringLiteral("chipLabel"))) out << l->accessibleName();
        return out;
    }

private:
    mcp_ui_core::FlowLayout* _flow = nullptr;
    QStringList _entries;
};

// The progress box of a run: spinner, text, Stop, bar.
struct ProgressBox {
    QWidget* box = nullptr;
    QLabel* text = nullptr;
    QProgressBar* bar = nullptr;
    QPushButton* stop = nullptr;

    ProgressBox(const QString& prefix, QWidget* parent) {
        box = new QWidget(parent);
        box->setObjectName(prefix + QStringLiteral("Progress"));
        auto* column = new QVBoxLayout(box);
        column->setContentsMargins(0, 0, 0, 0);
        auto* row = new QHBoxLayout;
        auto* spinner = new QProgressBar(box);
        spinner->setRange(0, 0);
        spinner->setTextVisible(false);
        spinner->setFixedSize(24, 8);
        row->addWidget(spinner);
        text = new QLabel(box);
        text->setObjectName(prefix + QStringLiteral("ProgressText"));
        text->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        row->addWidget(text, 1);
        stop = button(L::of().atcStop(), prefix + QStringLiteral("Stop"), box, Glyph::ban);
        stop->setStyleSheet(QStringLiteral("color: %1;").arg(tone(SnackKind::error).name()));
        EnterPresses::on(stop);
        row->addWidget(stop);
        column->addLayout(row);
        bar = new QProgressBar(box);
        bar->setObjectName(prefix + QStringLiteral("ProgressBar"));
        bar->setTextVisible(false);
        column->addWidget(bar);
    }
    void show(int done, int total, const QString& waiting, const QString& running, const QString& item) {
        const QString t = total < 1 ? waiting : running.arg(done).arg(total).arg(item);
        text->setToolTip(t);
        text->setText(text->fontMetrics().elidedText(t, Qt::ElideRight, std::max(120, text->width())));
        bar->setVisible(total > 0);
        bar->setRange(0, std::max(1, total));
        bar->setValue(std::clamp(done, 0, std::max(1, total)));
    }
};

QLabel* lastLine(const QString& name, QWidget* parent) {
    auto* l = new QLabel(parent);
    l->setObjectName(name);
    return l;
}

class WebsiteSection : public QWidget {
public:
    WebsiteSection(AgentIndexRuns& runs, QWidget* parent) : QWidget(parent), _runs(runs) {
        const L& l = L::of();
        setObjectName(QStringLiteral("websiteSearchSection"));
        auto* column = new QVBoxLayout(this);
        column->setContentsMargins(0, 4, 0, 4);
        auto* head = new QHBoxLayout;
        head->addWidget(iconLabel(Glyph::globe, this));
        head->addWidget(label(l.atcWebTitle(), this, true), 1);
        _count = label(QString(), this, false, QStringLiteral("websiteCount"));
        head->addWidget(_count);
        column->addLayout(head);
        column->addWidget(label(l.atcWebInfo(), this));
        _lastInfo = lastLine(QStringLiteral("websiteLastCrawledInfo"), this);
        column->addWidget(_lastInfo);
        _chips = new ChipList(QStringLiteral("websiteChips"), this);
        column->addWidget(_chips);
        _empty = card(this, QStringLiteral("websiteEmpty"));
        (new QVBoxLayout(_empty))->addWidget(label(l.atcNoWebsites(), _empty));
        column->addWidget(_empty);

        auto* inputRow = new QHBoxLayout;
        _input = new QLineEdit(runs.website().input, this);
        _input->setObjectName(QStringLiteral("websiteUrlInput"));
        _input->setPlaceholderText(l.atcWebsiteUrlHint());
        _input->setAccessibleName(l.atcWebsiteUrl());
        _input->addAction(glyphIcon(Glyph::link, palette().color(QPalette::PlaceholderText), 16),
                          QLineEdit::LeadingPosition);
        auto* inputLabel = label(l.atcWebsiteUrl(), this);
        inputLabel->setBuddy(_input);
        column->addWidget(inputLabel);
        inputRow->addWidget(_input, 1);
        _addUrl = button(l.atcAddUrl(), QStringLiteral("addUrlButton"), this, Glyph::plus);
        EnterPresses::on(_addUrl);
        inputRow->addWidget(_addUrl);
        column->addLayout(inputRow);
        QObject::connect(_input, &QLineEdit::textEdited, this,
                         [this](const QString& t) { _runs.mutableWebsite().input = t; });
        auto add = [this] {
            _runs.mutableWebsite().input = _input->text();
            launch(_runs.addWebsiteUrl(), "add URL");
        };
        QObject::connect(_input, &QLineEdit::returnPressed, this, add);
        QObject::connect(_addUrl, &QPushButton::clicked, this, add);

        // The page limit.
        auto* pagesLabel = label(l.atcMaxPages(), this);
        column->addWidget(pagesLabel);
        auto* pagesRow = new QHBoxLayout;
        _pages = new QLineEdit(runs.website().maxPagesText, this);
        _pages->setObjectName(QStringLiteral("maxPagesField"));
        _pages->setPlaceholderText(QStringLiteral("100"));
        _pages->setAccessibleName(l.atcMaxPages());
        _pages->setToolTip(l.atcMaxPagesInfo());
        _pages->setInputMethodHints(Qt::ImhDigitsOnly);
        _pages->setValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]*")), _pages));
        _pages->addAction(glyphIcon(Glyph::tasks, palette().color(QPalette::PlaceholderText), 16),
                          QLineEdit::LeadingPosition);
        _reset = _pages->addAction(glyphIcon(Glyph::reload, palette().color(QPalette::PlaceholderText), 16),
                                   QLineEdit::TrailingPosition);
        _reset->setToolTip(l.atcMaxPagesReset());
        _reset->setObjectName(QStringLiteral("maxPagesReset"));
        pagesLabel->setBuddy(_pages);
        pagesRow->addWidget(_pages, 1);
        _decrease = new QToolButton(this);
        _decrease->setObjectName(QStringLiteral("maxPagesDecrease"));
        _decrease->setIcon(glyphIcon(Glyph::minus, palette().color(QPalette::ButtonText), 14));
        _decrease->setToolTip(l.atcDecrease());
        _decrease->setAccessibleName(l.atcDecrease());
        _increase = new QToolButton(this);
        _increase->setObjectName(QStringLiteral("maxPagesIncrease"));
        _increase->setIcon(glyphIcon(Glyph::plus, palette().color(QPalette::ButtonText), 14));
        _increase->setToolTip(l.atcIncrease());
        _increase->setAccessibleName(l.atcIncrease());
        for (QToolButton* b : {_decrease, _increase}) {
            b->setFocusPolicy(Qt::StrongFocus);
            EnterPresses::on(b);
            pagesRow->addWidget(b);
        }
        column->addLayout(pagesRow);
        auto* pagesInfo = label(l.atcMaxPagesInfo(), this);
        column->addWidget(pagesInfo);
        QObject::connect(_pages, &QLineEdit::textEdited, this, [this](const QString& t) {
            _runs.onWebsiteMaxPagesChanged(t);
            refresh();
        });
        QObject::connect(_reset, &QAction::triggered, this, [this] {
            _pages->setText(QStringLiteral("100"));
            _runs.onWebsiteMaxPagesChanged(QStringLiteral("100"));
            refresh();
        });
        QObject::connect(_decrease, &QToolButton::clicked, this, [this] { _runs.stepMaxPages(-25); });
        QObject::connect(_increase, &QToolButton::clicked, this, [this] { _runs.stepMaxPages(25); });

        _progress = std::make_unique<ProgressBox>(QStringLiteral("website"), this);
        column->addWidget(_progress->box);
        QObject::connect(_progress->stop, &QPushButton::clicked, this, [this] { _runs.stopWebsites(); });
        _last = lastLine(QStringLiteral("websiteLastCrawled"), this);
        column->addWidget(_last);
        _crawl = button(l.atcCrawlNow(), QStringLiteral("crawlButton"), this, Glyph::search);
        EnterPresses::on(_crawl);
        QObject::connect(_crawl, &QPushButton::clicked, this, [this] { _runs.reindexWebsites(); });
        column->addWidget(_crawl);

        QObject::connect(&runs, &AgentIndexRuns::changed, this, [this] { refresh(); });
        refresh();
    }

    void refresh() {
        const L& l = L::of();
        const AgentIndexRuns::Website& w = _runs.website();
        const QStringList urls = _runs.websiteUrls();
        _count->setText(urls.isEmpty() ? QString() : (urls.size() == 1 ? l.atcSite() : l.atcSites()).arg(urls.size()));
        const QString last =
            w.lastCrawled ? l.atcLastCrawled() + AgentToolsCards::_formatLastIndexed(w.lastCrawled) : QString();
        _lastInfo->setText(last);
        _lastInfo->setVisible(w.lastCrawled.has_value());
        AgentIndexRuns* runs = &_runs;
        _chips->set(
            urls, [](const QString& u) { return AgentToolsCards::websiteChipLabel(u); },
            [runs](const QString& url) {
                QStringList copy = runs->websiteUrls();
                copy.removeOne(url);
                launch(runs->updateWebsiteUrls(copy), "remove URL");
            },
            220);
        _chips->setVisible(!urls.isEmpty());
        _empty->setVisible(urls.isEmpty());
        if (_input->text() != w.input) _input->setText(w.input);
        if (_pages->text() != w.maxPagesText) _pages->setText(w.maxPagesText);
        _reset->setVisible(_pages->text() != QLatin1String("100"));
        for (QWidget* c :
             {static_cast<QWidget*>(_pages), static_cast<QWidget*>(_decrease), static_cast<QWidget*>(_increase)})
            c->setEnabled(!w.crawling);
        _reset->setEnabled(!w.crawling);
        _progress->box->setVisible(w.crawling);
        _progress->show(w.done, w.total, l.atcDiscovering(), l.atcCrawling(), w.currentUrl);
        _last->setVisible(!w.crawling && w.lastCrawled.has_value());
        if (w.lastCrawled) {
            _last->setText(l.atcLastCrawled() + AgentToolsCards::_formatLastIndexed(w.lastCrawled));
            _last->setStyleSheet(QStringLiteral("color: %1;").arg(tone(SnackKind::success).name()));
        }
        const bool crawlHadFocus = _crawl->hasFocus();
        _crawl->setVisible(!w.crawling);
        _crawl->setEnabled(!urls.isEmpty());
        if (crawlHadFocus && w.crawling) _progress->stop->setFocus();
        if (_progress->stop->hasFocus() && !w.crawling) _crawl->setFocus();
    }

private:
    AgentIndexRuns& _runs;
    QLabel* _count = nullptr;
    QLabel* _lastInfo = nullptr;
    ChipList* _chips = nullptr;
    QFrame* _empty = nullptr;
    QLineEdit* _input = nullptr;
    QPushButton* _addUrl = nullptr;
    QLineEdit* _pages = nullptr;
    QAction* _reset = nullptr;
    QToolButton* _decrease = nullptr;
    QToolButton* _increase = nullptr;
    std::unique_ptr<ProgressBox> _progress;
    QLabel* _last = nullptr;
    QPushButton* _crawl = nullptr;
};

// ---- document section -------------------------------------------------------------------

class DocumentSection : public QWidget {
public:
    DocumentSection(AgentIndexRuns& runs, QWidget* parent) : QWidget(parent), _runs(runs) {
        const L& l = L::of();
        setObjectName(QStringLiteral("documentFolderSection"));
        auto* column = new QVBoxLayout(this);
        column->setContentsMargins(0, 4, 0, 4);
        auto* head = new QHBoxLayout;
        head->addWidget(iconLabel(Glyph::folderOpen, this));
        head->addWidget(label(l.atcDocTitle(), this, true), 1);
        _count = label(QString(), this, false, QStringLiteral("documentCount"));
        head->addWidget(_count);
        column->addLayout(head);
        column->addWidget(label(l.atcDocInfo(), this));
        _lastInfo = lastLine(QStringLiteral("documentLastIndexedInfo"), this);
        column->addWidget(_lastInfo);
        _chips = new ChipList(QStringLiteral("documentChips"), this);
        column->addWidget(_chips);
        _empty = card(this, QStringLiteral("documentEmpty"));
        (new QVBoxLayout(_empty))->addWidget(label(l.atcNoFolders(), _empty));
        column->addWidget(_empty);
        auto* buttons = new QHBoxLayout;
        auto* browse = button(l.atcBrowseFolder(), QStringLiteral("browseFolderButton"), this, Glyph::folderOpen);
        auto* addPath = button(l.atcAddPath(), QStringLiteral("addPathButton"), this, Glyph::edit);
        auto* pick = button(l.atcPickFiles(), QStringLiteral("pickFilesButton"), this, Glyph::file);
        for (QPushButton* b : {browse, addPath, pick}) {
            EnterPresses::on(b);
            buttons->addWidget(b);
        }
        buttons->addStretch(1);
        column->addLayout(buttons);
        QObject::connect(browse, &QPushButton::clicked, this,
                         [this] { launch(_runs.browseDocumentFolder(), "browse folder"); });
        QObject::connect(addPath, &QPushButton::clicked, this,
                         [this] { launch(_runs.addDocumentPathManual(), "add path"); });
        QObject::connect(pick, &QPushButton::clicked, this,
                         [this] { launch(_runs.pickDocumentFiles(), "pick files"); });

        _progress = std::make_unique<ProgressBox>(QStringLiteral("document"), this);
        column->addWidget(_progress->box);
        QObject::connect(_progress->stop, &QPushButton::clicked, this, [this] { _runs.stopDocuments(); });
        _last = lastLine(QStringLiteral("documentLastIndexed"), this);
        column->addWidget(_last);
        _reindex = button(l.atcReindexNow(), QStringLiteral("reindexButton"), this, Glyph::reload);
        EnterPresses::on(_reindex);
        QObject::connect(_reindex, &QPushButton::clicked, this, [this] { _runs.reindexDocuments(); });
        column->addWidget(_reindex);
        QObject::connect(&runs, &AgentIndexRuns::changed, this, [this] { refresh(); });
        refresh();
    }

    void refresh() {
        const L& l = L::of();
        const AgentIndexRuns::Documents& d = _runs.documents();
        const QStringList paths = _runs.documentPaths();
        _count->setText(paths.isEmpty() ? QString()
                                        : (paths.size() == 1 ? l.atcFolder() : l.atcFolders()).arg(paths.size()));
        _lastInfo->setText(d.lastIndexed ? l.atcLastIndexed() + AgentToolsCards::_formatLastIndexed(d.lastIndexed)
                                         : QString());
        _lastInfo->setVisible(d.lastIndexed.has_value());
        AgentIndexRuns* runs = &_runs;
        _chips->set(
            paths, [](const QString& p) { return AgentToolsCards::folderChipLabel(p); },
            [runs](const QString& path) {
                QStringList copy = runs->documentPaths();
                copy.removeOne(path);
                launch(runs->updateDocumentPaths(copy), "remove folder");
            },
            0);
        _chips->setVisible(!paths.isEmpty());
        _empty->setVisible(paths.isEmpty());
        _progress->box->setVisible(d.indexing);
        _progress->show(d.done, d.total, l.atcScanning(), l.atcIndexingProgress(), d.currentFile);
        _last->setVisible(!d.indexing && d.lastIndexed.has_value());
        if (d.lastIndexed) {
            _last->setText(l.atcLastIndexed() + AgentToolsCards::_formatLastIndexed(d.lastIndexed));
            _last->setStyleSheet(QStringLiteral("color: %1;").arg(tone(SnackKind::success).name()));
        }
        const bool hadFocus = _reindex->hasFocus();
        _reindex->setVisible(!d.indexing);
        _reindex->setEnabled(!paths.isEmpty());
        if (hadFocus && d.indexing) _progress->stop->setFocus();
        if (_progress->stop->hasFocus() && !d.indexing) _reindex->setFocus();
    }

private:
    AgentIndexRuns& _runs;
    QLabel* _count = nullptr;
    QLabel* _lastInfo = nullptr;
    ChipList* _chips = nullptr;
    QFrame* _empty = nullptr;
    std::unique_ptr<ProgressBox> _progress;
    QLabel* _last = nullptr;
    QPushButton* _reindex = nullptr;
};

// The "Add Document Path" question.
QCoro::Task<std::optional<QString>> askDocumentPath(QWidget* context) {
    const L& l = L::of();
    DialogOptions o;
    o.maxWidth = 480;
    auto* frame = new AdaptiveDialogFrame(o);
    frame->setObjectName(QStringLiteral("addDocumentPathDialog"));
    frame->body()->addWidget(label(l.atcAddPathTitle(), frame, true));
    auto* fieldLabel = label(l.atcAbsPath(), frame);
    frame->body()->addWidget(fieldLabel);
    auto* field = new QLineEdit(frame);
    field->setObjectName(QStringLiteral("documentPathField"));
    field->setPlaceholderText(l.atcAbsPathHint());
    fieldLabel->setBuddy(field);
    frame->body()->addWidget(field);
    auto* row = new QHBoxLayout;
    row->addStretch(1);
    auto* cancel = button(l.atcCancel(), QStringLiteral("cancelButton"), frame);
    auto* add = button(l.atcAdd(), QStringLiteral("addButton"), frame);
    row->addWidget(cancel);
    row->addWidget(add);
    frame->body()->addLayout(row);
    frame->setCancelButton(cancel);
    QObject::connect(cancel, &QPushButton::clicked, frame, [frame] { frame->done(); });
    QObject::connect(add, &QPushButton::clicked, frame, [frame, field] { frame->done(field->text().trimmed()); });
    QTimer::singleShot(0, field, [field] { field->setFocus(); });
    auto asking = AdaptiveDialogFrame::exec(context, frame);
    const QVariant answer = co_await asking;
    if (!answer.isValid()) co_return std::nullopt;
    co_return answer.toString();
}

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
            return new SubAgentsCard(narrow, parent);
        });
    NorbrelAssistantSettingsDialog::setCardBuilder(
        Card::websiteSearch, [](NorbrelAssistantSettingsDialog& d, bool, QWidget* parent) -> QWidget* {
            return new WebsiteSection(AgentIndexRuns::of(d), parent);
        });
    NorbrelAssistantSettingsDialog::setCardBuilder(
        Card::documentFolder, [](NorbrelAssistantSettingsDialog& d, bool, QWidget* parent) -> QWidget* {
            return new DocumentSection(AgentIndexRuns::of(d), parent);
        });
}

QString AgentToolsCards::_formatLastIndexed(const std::optional<DateTime>& time) {
    if (!time) return L::of().atcNeverIndexed();
    const QDateTime local = time->toQDateTime().toLocalTime();
    const QDate d = local.date();
    const QTime t = local.time();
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
    if (!u.isValid() || u.host().isEmpty()) return url;
    const QString path = u.path();
    if (path.trimmed().isEmpty() || path.trimmed() == QLatin1String("/")) return u.host();
    return u.host() + path;
}

QString AgentToolsCards::folderChipLabel(const QString& path) {
    const QStringList parts = path.split(QRegularExpression(QStringLiteral("[\\\\/]")), Qt::SkipEmptyParts);
    return parts.isEmpty() ? path : parts.last();
}

std::optional<QString> AgentToolsCards::normalizedWebsiteUrl(const QString& typed) {
    QString text = typed.trimmed();
    if (text.isEmpty()) return std::nullopt;
    if (!text.startsWith(QLatin1String("http://")) && !text.startsWith(QLatin1String("https://")))
        text = QStringLiteral("https://") + text;
    const QUrl u(text, QUrl::StrictMode);
    if (!u.isValid() || u.host().isEmpty()) return std::nullopt;
    return text;
}

QStringList AgentToolsCards::splitWebsiteUrls(const QString& stored) {
    QStringList out;
    for (const QString& piece : stored.split(QRegularExpression(QStringLiteral("[,;\\r\\n]"))))
        if (const QString t = piece.trimmed(); !t.isEmpty()) out << t;
    return out;
}

QStringList AgentToolsCards::splitFolders(const QString& stored) {
    QStringList out;
    for (const QString& piece : stored.split(QLatin1Char(';')))
        if (const QString t = piece.trimmed(); !t.isEmpty()) out << t;
    return out;
}

int AgentToolsCards::websiteMaxPages(const QString& text, std::int64_t stored) {
    bool ok = false;
    const qint64 typed = text.trimmed().toLongLong(&ok);
    if (ok && typed > 0) return static_cast<int>(std::min<qint64>(typed, 1000));
    return static_cast<int>(std::clamp<std::int64_t>(stored, 1, 1000));
}

QString AgentToolsCards::assigneeFor(const QString& model, const std::vector<NamedLlmProfile>& profiles) {
    const QString m = model.trimmed();
    if (m.isEmpty() || m == QLatin1String("default")) return QStringLiteral("default");
    for (const NamedLlmProfile& p : profiles)
        if (p.model() == m || p.name() == m || p.id() == m) return p.id();
    return QStringLiteral("__custom__");
}

// ---- AgentIndexRuns ----------------------------------------------------------------------

AgentIndexRuns& AgentIndexRuns::of(NorbrelAssistantSettingsDialog& dialog) {
    if (auto* runs = dialog.findChild<AgentIndexRuns*>(QString(), Qt::FindDirectChildrenOnly)) return *runs;
    return *new AgentIndexRuns(dialog);
}

AgentIndexRuns::AgentIndexRuns(NorbrelAssistantSettingsDialog& dialog) : QObject(&dialog), _dialog(dialog) {
    const DataSourcesSettingsService& settings = DataSourcesSettingsService::instance();
    _web.lastCrawled = settings.websiteIndexLastIndexedAt();
    _docs.lastIndexed = settings.documentIndexLastIndexedAt();
    _web.maxPagesText = dialog.websiteMaxPagesText();
    _websiteAction = new mcp_ui_core::AsyncAction(&dialog);
    _documentAction = new mcp_ui_core::AsyncAction(&dialog);
    // Closing the dialog ends the runs; the dialog may be deleted later.
    QObject::connect(&dialog, &AdaptiveDialogFrame::finished, this, [this] { disposeRuns(); });
    launch(loadLastTimes(), "last index times");
}

AgentIndexRuns::~AgentIndexRuns() { disposeRuns(); }

QStringList AgentIndexRuns::websiteUrls() const {
    return AgentToolsCards::splitWebsiteUrls(DataSourcesSettingsService::instance().websiteIndexUrls());
}

QStringList AgentIndexRuns::documentPaths() const {
    return AgentToolsCards::splitFolders(DataSourcesSettingsService::instance().documentRootPaths());
}

int AgentIndexRuns::pageLimit() const {
    return AgentToolsCards::websiteMaxPages(_web.maxPagesText,
                                            DataSourcesSettingsService::instance().websiteIndexMaxPages());
}

void AgentIndexRuns::message(const QString& text, int kind) {
    SnackBar::show(snackHost(&_dialog), text, static_cast<SnackKind>(kind));
}

QCoro::Task<void> AgentIndexRuns::loadLastTimes() {
    const QPointer<AgentIndexRuns> self(this);
    // The times are read only from a database the program has open; opening
    // it here would leave a worker busy with it after the dialog is gone.
    if (!DuckDbService::instance().isOpen()) co_return;
    struct Source {
        const char* table;
        bool website;
    };
    for (const Source s : {Source{"website_index", true}, Source{"document_index", false}}) {
        if (!self) co_return;
        if (s.website ? _web.lastCrawled.has_value() : _docs.lastIndexed.has_value()) continue;
        std::optional<DateTime> newest;
        try {
            auto reading = DuckDbService::instance().query(
                QStringLiteral("SELECT max(indexed_at) FROM %1 WHERE content_text IS NOT NULL AND content_text <> ''")
                    .arg(QString::fromLatin1(s.table)));
            const DbRows rows = co_await reading;
            if (!rows.empty() && !rows.front().empty()) newest = DateTime::parse(rows.front().front().toText());
        } catch (const std::exception&) {
            continue; // no table yet, or an unreadable database: no time shown
        }
        if (!self || !newest) continue;
        if (s.website && !_web.lastCrawled) _web.lastCrawled = newest;
        if (!s.website && !_docs.lastIndexed) _docs.lastIndexed = newest;
        Q_EMIT changed();
    }
}

QCoro::Task<void> AgentIndexRuns::addWebsiteUrl() {
    const std::optional<QString> url = AgentToolsCards::normalizedWebsiteUrl(_web.input);
    if (!url) co_return;
    QStringList urls = websiteUrls();
    _web.input.clear();
    Q_EMIT changed();
    if (urls.contains(*url)) co_return;
    urls << *url;
    auto storing = updateWebsiteUrls(urls);
    co_await storing;
}

QCoro::Task<void> AgentIndexRuns::updateWebsiteUrls(QStringList urls) {
    const QPointer<AgentIndexRuns> self(this);
    DataSourcesSettingsService& settings = DataSourcesSettingsService::instance();
    const int maxPages = pageLimit();
    auto storing =
        settings.saveWebsiteIndex(settings.websiteIndexCron(), maxPages, dedupe(urls).join(", "), _web.lastCrawled);
    co_await storing;
    try {
        auto writing = PreferencesStore::instance()->setInt(QStringLiteral("playground_website_max_pages"), maxPages);
        co_await writing;
    } catch (const std::exception&) {
        // The second copy of the limit is a convenience; the settings hold it.
    }
    if (!self) co_return;
    log.debug(QStringLiteral("[UI] Website addresses: %1").arg(websiteUrls().size()));
    Q_EMIT changed();
    Q_EMIT runEnded();
}

void AgentIndexRuns::saveWebsiteSettingsDetached(int maxPages) {
    DataSourcesSettingsService& settings = DataSourcesSettingsService::instance();
    launch(settings.saveWebsiteIndex(settings.websiteIndexCron(), maxPages, websiteUrls().join(", "), _web.lastCrawled),
           "page limit");
    launch(
        [](int value) -> QCoro::Task<void> {
            try {
                auto writing =
                    PreferencesStore::instance()->setInt(QStringLiteral("playground_website_max_pages"), value);
                co_await writing;
            } catch (const std::exception&) {
                // Ignored, as above.
            }
        }(maxPages),
        "page limit preference");
}

void AgentIndexRuns::onWebsiteMaxPagesChanged(const QString& text) {
    _web.maxPagesText = text;
    bool ok = false;
    const qint64 value = text.trimmed().toLongLong(&ok);
    if (!ok || value <= 0) return;
    saveWebsiteSettingsDetached(static_cast<int>(std::clamp<qint64>(value, 1, 1000)));
}

void AgentIndexRuns::stepMaxPages(int delta) {
    const int value = std::clamp(pageLimit() + delta, 1, 1000);
    onWebsiteMaxPagesChanged(QString::number(value));
    Q_EMIT changed();
}

bool AgentIndexRuns::reindexWebsites() {
    if (_web.crawling || _disposed) return false;
    if (websiteUrls().isEmpty()) {
        message(L::of().atcNeedUrl(), static_cast<int>(SnackKind::neutral));
        return false;
    }
    const QPointer<AgentIndexRuns> self(this);
    return _websiteAction->run([self](QPointer<QWidget>, mcp_core::CancelToken cancel) -> QCoro::Task<void> {
        if (!self) return []() -> QCoro::Task<void> { co_return; }();
        return self->crawl(std::move(cancel));
    });
}

void AgentIndexRuns::stopWebsites() {
    _websiteAction->cancel();
    if (_websiteServer) _websiteServer->cancelIndexing();
}

QCoro::Task<void> AgentIndexRuns::crawl(mcp_core::CancelToken cancel) {
    const QPointer<AgentIndexRuns> self(this);
    const QStringList urls = websiteUrls();
    const int maxPages = pageLimit();
    _web.crawling = true;
    _web.done = _web.total = 0;
    _web.currentUrl.clear();
    Q_EMIT changed();
    const auto progress = [self](int stored, int planned, const QString& url) {
        if (!self || self->_disposed) return;
        // Counts only, for a flow that follows the run from outside.
        if (stored != self->_web.done) log.debug(QStringLiteral("[UI] Crawl: %1 / %2").arg(stored).arg(planned));
        self->_web.done = stored;
        self->_web.total = planned;
        self->_web.currentUrl = url;
        Q_EMIT self->changed();
    };
    const auto alive = [self] { return self && !self->_disposed; };
    // In server mode the task server crawls into its own index; the stop is its stop call.
    const std::optional<norbrel_api::ServerApiClient> client = _dialog.serverClient();
    std::shared_ptr<WebsiteSearchMcpServer> server;
    Json result;
    QString error;
    try {
        if (client) {
            auto starting = client->startWebsiteIndex(maxPages, urls.join(QStringLiteral(", ")));
            co_await starting;
            auto following = index_support::followServerIndexRun(
                *client, index_support::IndexKind::websites, _serverPollInterval,
                [progress](int done, int total) { progress(done, total, QString()); }, alive, cancel);
            result = co_await following;
        } else {
            server = std::make_shared<WebsiteSearchMcpServer>();
            server->onProgress = progress;
            _websiteServer = server;
            const auto stopping = cancel.onCancel([server] { server->cancelIndexing(); });
            auto init = server->initialize(Json{{"websiteUrls", mcp_core::toStd(urls.join(", "))},
                                                {"maxPages", maxPages},
                                                {"indexingStrategy", "before_first_run"}});
            co_await init;
            auto running = server->executeTool(QStringLiteral("reindex_websites"), Json{{"maxPages", maxPages}});
            result = co_await running;
        }
    } catch (const std::exception& e) {
        error = mcp_core::errorText(e);
    }
    if (server) server->onProgress = nullptr;
    if (!self || self->_disposed) co_return;
    if (server) disposeDetached(server);
    _websiteServer.reset();
    const int lastDone = _web.done;
    _web.crawling = false;
    log.debug(QStringLiteral("[UI] Crawl ended: %1 pages").arg(lastDone));
    Q_EMIT changed();
    const L& l = L::of();
    if (!error.isEmpty()) {
        message(l.atcCrawlFailed() + error, static_cast<int>(SnackKind::error));
        Q_EMIT runEnded();
        co_return;
    }
    const index_support::IndexRunOutcome run =
        index_support::readIndexRunOutcome(result, index_support::IndexKind::websites);
    if (run.error) {
        message(l.atcCrawlError() + *run.error, static_cast<int>(SnackKind::error));
        Q_EMIT runEnded();
        co_return;
    }
    const std::int64_t count = run.hasCount ? run.count : lastDone;
    if (run.cancelled) {
        // A stopped crawl is no finished build: its time is not recorded.
        message(l.atcCrawlStopped().arg(count), static_cast<int>(SnackKind::warning));
        Q_EMIT runEnded();
        co_return;
    }
    const DateTime now = DateTime::now();
    _web.lastCrawled = now;
    Q_EMIT changed();
    try {
        DataSourcesSettingsService& settings = DataSourcesSettingsService::instance();
        // The list as it is now, so URLs edited during the crawl are kept.
        auto storing = settings.saveWebsiteIndex(settings.websiteIndexCron(), maxPages, websiteUrls().join(", "), now);
        co_await storing;
    } catch (const std::exception& e) {
        if (self) message(L::of().atcCrawlFailed() + mcp_core::errorText(e), static_cast<int>(SnackKind::error));
        if (self) Q_EMIT self->runEnded();
        co_return;
    }
    try {
        auto writing = PreferencesStore::instance()->setInt(QStringLiteral("playground_website_max_pages"), maxPages);
        co_await writing;
    } catch (const std::exception&) {
        // Ignored: the settings hold the limit.
    }
    if (!self || self->_disposed) co_return;
    message(L::of().atcCrawled().arg(count).arg(maxPages), static_cast<int>(SnackKind::success));
    Q_EMIT runEnded();
}

QCoro::Task<void> AgentIndexRuns::updateDocumentPaths(QStringList paths) {
    const QPointer<AgentIndexRuns> self(this);
    DataSourcesSettingsService& settings = DataSourcesSettingsService::instance();
    DocumentIndexOptions o;
    o.cron = settings.documentIndexCron();
    auto storing = settings.saveDocumentIndex(dedupe(paths).join(u';'), o);
    co_await storing;
    if (!self) co_return;
    Q_EMIT changed();
    Q_EMIT runEnded();
}

QCoro::Task<void> AgentIndexRuns::browseDocumentFolder() {
    const QPointer<AgentIndexRuns> self(this);
    auto picking = AgentToolsCards::hooks().pickDirectory(L::of().atcPickFolderTitle());
    const std::optional<QString> path = co_await picking;
    if (!self || _disposed || !path || path->trimmed().isEmpty()) co_return;
    QStringList paths = documentPaths();
    if (paths.contains(*path)) co_return;
    paths << *path;
    auto storing = updateDocumentPaths(paths);
    co_await storing;
}

QCoro::Task<void> AgentIndexRuns::addDocumentPathManual() {
    const QPointer<AgentIndexRuns> self(this);
    auto asking = AgentToolsCards::hooks().askPath(&_dialog);
    const std::optional<QString> path = co_await asking;
    if (!self || _disposed || !path || path->trimmed().isEmpty()) co_return;
    const QString text = path->trimmed();
    QStringList paths = documentPaths();
    if (paths.contains(text)) co_return;
    paths << text;
    auto storing = updateDocumentPaths(paths);
    co_await storing;
}

QCoro::Task<void> AgentIndexRuns::pickDocumentFiles() {
    const QPointer<AgentIndexRuns> self(this);
    auto picking = AgentToolsCards::hooks().pickFiles(L::of().atcPickFilesTitle(), kDocumentTypes);
    const QStringList files = co_await picking;
    if (!self || _disposed || files.isEmpty()) co_return;
    const QString folder = AgentToolsCards::hooks().importFolder();
    // Picked documents may be large: they are copied on a worker.
    auto copying = mcp_core::runOnWorker([files, folder] { return copyPickedFiles(files, folder); });
    const PickedFilesCopy copy = co_await copying;
    if (!self || _disposed) co_return;
    if (!copy.failures.isEmpty()) {
        QStringList names;
        for (const QString& failure : copy.failures) names << failure.section(QStringLiteral(": "), 0, 0);
        message(L::of().pickFilesCopyFailed().arg(names.join(QStringLiteral(", ")),
                                                  copy.failures.join(QStringLiteral("; "))),
                static_cast<int>(SnackKind::error));
    }
    const int imported = static_cast<int>(copy.placed.size());
    if (imported < 1) co_return;
    QStringList paths = documentPaths();
    if (!paths.contains(folder)) {
        paths << folder;
        auto storing = updateDocumentPaths(paths);
        co_await storing;
        if (!self || _disposed) co_return;
    }
    message(L::of().atcImported().arg(imported), static_cast<int>(SnackKind::neutral));
    Q_EMIT runEnded();
}

bool AgentIndexRuns::reindexDocuments() {
    if (_docs.indexing || _disposed) return false;
    if (documentPaths().isEmpty()) {
        message(L::of().atcNeedFolder(), static_cast<int>(SnackKind::neutral));
        return false;
    }
    const QPointer<AgentIndexRuns> self(this);
    return _documentAction->run([self](QPointer<QWidget>, mcp_core::CancelToken cancel) -> QCoro::Task<void> {
        if (!self) return []() -> QCoro::Task<void> { co_return; }();
        return self->reindex(std::move(cancel));
    });
}

void AgentIndexRuns::stopDocuments() {
    _documentAction->cancel();
    if (_documentServer) _documentServer->cancelIndexing();
}

QCoro::Task<void> AgentIndexRuns::reindex(mcp_core::CancelToken cancel) {
    const QPointer<AgentIndexRuns> self(this);
    const QStringList paths = documentPaths();
    _docs.indexing = true;
    _docs.done = _docs.total = 0;
    _docs.currentFile.clear();
    Q_EMIT changed();
    const auto progress = [self](int indexed, int found, const QString& file) {
        if (!self || self->_disposed) return;
        self->_docs.done = indexed;
        self->_docs.total = found;
        self->_docs.currentFile = file;
        Q_EMIT self->changed();
    };
    const auto alive = [self] { return self && !self->_disposed; };
    const std::optional<norbrel_api::ServerApiClient> client = _dialog.serverClient();
    // The task server reads its own folders: only an absolute path names one there.
    QStringList roots;
    for (const QString& p : paths)
        if (const QString t = p.trimmed(); t.startsWith(u'/')) roots << t;
    if (client && roots.isEmpty()) {
        _docs.indexing = false;
        Q_EMIT changed();
        message(L::of().noAbsoluteServerPaths(), static_cast<int>(SnackKind::neutral));
        Q_EMIT runEnded();
        co_return;
    }
    std::shared_ptr<DocumentMcpServer> server;
    Json result;
    QString error;
    try {
        if (client) {
            auto starting = client->startDocumentIndex(kDocumentTypes.join(u','), roots.join(u';'));
            co_await starting;
            auto following = index_support::followServerIndexRun(
                *client, index_support::IndexKind::documents, _serverPollInterval,
                [progress](int done, int total) { progress(done, total, QString()); }, alive, cancel);
            result = co_await following;
        } else {
            server = std::make_shared<DocumentMcpServer>();
            server->onProgress = progress;
            _documentServer = server;
            const auto stopping = cancel.onCancel([server] { server->cancelIndexing(); });
            // All six types the section names; the server reads each of them.
            auto init = server->initialize(Json{{"rootPath", mcp_core::toStd(paths.join(u';'))},
                                                {"fileTypes", mcp_core::toStd(kDocumentTypes.join(u','))},
                                                {"indexingStrategy", "before_first_run"}});
            co_await init;
            auto running = server->executeTool(QStringLiteral("reindex"), Json::object());
            result = co_await running;
        }
    } catch (const std::exception& e) {
        error = mcp_core::errorText(e);
    }
    if (server) server->onProgress = nullptr;
    if (!self || self->_disposed) co_return;
    if (server) disposeDetached(server);
    _documentServer.reset();
    const int lastDone = _docs.done;
    _docs.indexing = false;
    Q_EMIT changed();
    const L& l = L::of();
    if (!error.isEmpty()) {
        message(l.atcReindexFailed() + error, static_cast<int>(SnackKind::error));
        Q_EMIT runEnded();
        co_return;
    }
    const index_support::IndexRunOutcome run =
        index_support::readIndexRunOutcome(result, index_support::IndexKind::documents);
    if (run.error) {
        message(l.atcReindexError() + *run.error, static_cast<int>(SnackKind::error));
        Q_EMIT runEnded();
        co_return;
    }
    const std::int64_t count = run.hasCount ? run.count : lastDone;
    if (run.cancelled) {
        message(l.atcIndexStopped().arg(count), static_cast<int>(SnackKind::warning));
        Q_EMIT runEnded();
        co_return;
    }
    const DateTime now = DateTime::now();
    _docs.lastIndexed = now;
    Q_EMIT changed();
    try {
        DataSourcesSettingsService& settings = DataSourcesSettingsService::instance();
        DocumentIndexOptions o;
        o.cron = settings.documentIndexCron();
        o.lastIndexedAt = now;
        // The list as it is now, so folders edited during the run are kept.
        auto storing = settings.saveDocumentIndex(documentPaths().join(u';'), o);
        co_await storing;
    } catch (const std::exception& e) {
        if (self) message(L::of().atcReindexFailed() + mcp_core::errorText(e), static_cast<int>(SnackKind::error));
        if (self) Q_EMIT self->runEnded();
        co_return;
    }
    if (!self || self->_disposed) co_return;
    message(L::of().atcIndexed().arg(count), static_cast<int>(SnackKind::success));
    Q_EMIT runEnded();
}

void AgentIndexRuns::disposeRuns() {
    if (_disposed) return;
    _disposed = true;
    // A run on the task server ends by its stop call, which the cancel sends.
    if (_web.crawling) _websiteAction->cancel();
    if (_docs.indexing) _documentAction->cancel();
    if (auto s = std::exchange(_websiteServer, nullptr)) {
        s->onProgress = nullptr;
        s->cancelIndexing();
        disposeDetached(std::move(s));
    }
    if (auto s = std::exchange(_documentServer, nullptr)) {
        s->onProgress = nullptr;
        s->cancelIndexing();
        disposeDetached(std::move(s));
    }
}

// ---- SubAgentDialog ----------------------------------------------------------------------

namespace {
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
    const L& l = L::of();
    setObjectName(QStringLiteral("subAgentDialog"));
    _profiles = LlmSettingsService::instance().profiles();
    const QString model = definition ? definition->model() : QStringLiteral("default");
    _chosen = definition ? definition->tools() : QStringList{};
    _assignee = AgentToolsCards::assigneeFor(model, _profiles);

    const QString title = _editing ? l.atcEditTitle().arg(definition->key()) : l.atcAddTitle();
    _save = button(compact ? (_editing ? l.atcSave() : l.atcAdd()) : l.atcSaveSubagent(),
                   QStringLiteral("saveSubAgentButton"), this, Glyph::floppy);
    _cancel = button(l.atcCancel(), QStringLiteral("cancelSubAgentButton"), this);
    auto* head = new QHBoxLayout;
    if (compact) {
        _cancel->setText(QString());
        _cancel->setIcon(glyphIcon(Glyph::close, palette().color(QPalette::ButtonText), 16));
        _cancel->setAccessibleName(l.atcCancel());
        head->addWidget(_cancel);
    }
    auto* titleLabel = label(title, this, true, QStringLiteral("subAgentDialogTitle"));
    head->addWidget(titleLabel, 1);
    if (compact) head->addWidget(_save);
    body()->addLayout(head);

    auto* scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto* content = new QWidget(scroll);
    auto* column = new QVBoxLayout(content);
    auto field = [&](const QString& caption, QWidget* w) {
        auto* c = label(caption, content);
        c->setBuddy(w);
        column->addWidget(c);
        column->addWidget(w);
        return c;
    };
    _template = new QComboBox(content);
    _template->setObjectName(QStringLiteral("templateBox"));
    _template->addItem(l.atcCustomTemplate());
    for (const auto& s : SubAgentDefinition::samples())
        _template->addItem(s.displayName() + QStringLiteral(" (") + s.key() + QLatin1Char(')'));
    field(l.atcTemplate(), _template);
    _key = new QLineEdit(definition ? definition->key() : QString(), content);
    _key->setObjectName(QStringLiteral("subAgentKeyField"));
    _key->setPlaceholderText(l.atcKeyHint());
    QLabel* keyLabel = field(l.atcKey(), _key);
    keyLabel->setVisible(!_editing);
    _key->setVisible(!_editing);
    _name = new QLineEdit(definition ? definition->name() : QString(), content);
    _name->setObjectName(QStringLiteral("subAgentNameField"));
    _name->setPlaceholderText(l.atcDisplayNameHint());
    field(l.atcDisplayName(), _name);

    _assigneeBox = new QComboBox(content);
    _assigneeBox->setObjectName(QStringLiteral("assigneeBox"));
    _assigneeBox->addItem(l.atcAssigneeDefault(), QStringLiteral("default"));
    for (const NamedLlmProfile& p : _profiles) {
        const QString name = p.name().trimmed();
        const QString pm = p.model().trimmed();
        if (name.isEmpty() && pm.isEmpty() && p.id().isEmpty()) continue;
        QString text = !name.isEmpty() ? name : (!pm.isEmpty() ? pm : p.id());
        if (!pm.isEmpty() && pm != text) text += QStringLiteral(" (") + pm + QLatin1Char(')');
        if (p.provider() != LlmProvider::none)
            text += QStringLiteral(" [") + memberName(p.provider()) + QLatin1Char(']');
        _assigneeBox->addItem(text, p.id());
    }
    _assigneeBox->addItem(l.atcAssigneeCustom(), QStringLiteral("__custom__"));
    _assigneeBox->setCurrentIndex(std::max(0, _assigneeBox->findData(_assignee)));
    field(l.atcAssignee(), _assigneeBox);

    _customModelRow = new QWidget(content);
    auto* customColumn = new QVBoxLayout(_customModelRow);
    customColumn->setContentsMargins(0, 0, 0, 0);
    _model = new QLineEdit(model, _customModelRow);
    _model->setObjectName(QStringLiteral("customModelField"));
    _model->setPlaceholderText(l.atcCustomModelHint());
    auto* modelLabel = label(l.atcCustomModel(), _customModelRow);
    modelLabel->setBuddy(_model);
    customColumn->addWidget(modelLabel);
    customColumn->addWidget(_model);
    column->addWidget(_customModelRow);
    _customModelRow->setVisible(_assignee == QLatin1String("__custom__"));
    QObject::connect(_assigneeBox, &QComboBox::currentIndexChanged, this, [this](int index) {
        _assignee = _assigneeBox->itemData(index).toString();
        if (_assignee == QLatin1String("default")) {
            _model->setText(QStringLiteral("default"));
        } else if (_assignee != QLatin1String("__custom__")) {
            for (const NamedLlmProfile& p : _profiles)
                if (p.id() == _assignee) _model->setText(p.model().isEmpty() ? p.name() : p.model());
        }
        _customModelRow->setVisible(_assignee == QLatin1String("__custom__"));
    });

    _maxTurns = new QLineEdit(definition ? QString::number(definition->maxTurns()) : QStringLiteral("8"), content);
    _maxTurns->setObjectName(QStringLiteral("maxTurnsField"));
    _maxTurns->setInputMethodHints(Qt::ImhFormattedNumbersOnly);
    field(l.atcMaxTurns(), _maxTurns);
    _description = new QLineEdit(definition ? definition->description() : QString(), content);
    _description->setObjectName(QStringLiteral("descriptionField"));
    _description->setPlaceholderText(l.atcDescriptionHint());
    field(l.atcDescription(), _description);
    _prompt = new QPlainTextEdit(definition ? definition->systemPrompt() : QString(), content);
    _prompt->setObjectName(QStringLiteral("systemPromptField"));
    _prompt->setPlaceholderText(l.atcSystemPromptHint());
    _prompt->setTabChangesFocus(true);
    _prompt->setFixedHeight(_prompt->fontMetrics().lineSpacing() * 4 + 12);
    field(l.atcSystemPrompt(), _prompt);
    column->addWidget(label(l.atcAllowedTools(), content));
    _chips = new QWidget(content);
    _chips->setObjectName(QStringLiteral("toolChips"));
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
    QObject::connect(_template, &QComboBox::activated, this, [this](int index) { chooseTemplate(index); });
    QObject::connect(_save, &QPushButton::clicked, this, [this] { launch(save(), "save sub-agent"); });
    QObject::connect(_cancel, &QPushButton::clicked, this, [this] { launch(requestClose(), "close sub-agent"); });
    _initial = snapshot();
    QTimer::singleShot(0, this, [this] { (_editing ? static_cast<QWidget*>(_name) : _template)->setFocus(); });
}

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
    const QString focused = focus && _chips->isAncestorOf(focus) ? focus->objectName() : QString();
    clearLayout(flow);
    for (const QString& name : offeredTools()) {
        auto* chip = new QPushButton(name, _chips);
        chip->setObjectName(QStringLiteral("toolChip_") + name);
        chip->setCheckable(true);
        chip->setAutoDefault(false);
        chip->setChecked(_chosen.contains(name));
        QObject::connect(chip, &QPushButton::toggled, this, [this, name](bool on) { toggleTool(name, on); });
        flow->addWidget(chip);
    }
    if (!focused.isEmpty())
        if (auto* again = _chips->findChild<QWidget*>(focused)) again->setFocus();
}

void SubAgentDialog::toggleTool(const QString& name, bool on) {
    if (on && !_chosen.contains(name)) _chosen << name;
    if (!on) _chosen.removeAll(name);
}

void SubAgentDialog::chooseTemplate(int index) {
    if (index <= 0) return; // "Custom Sub-Agent" changes nothing
    const auto& samples = SubAgentDefinition::samples();
    if (index > static_cast<int>(samples.size())) return;
    const SubAgentDefinition& t = samples[static_cast<std::size_t>(index - 1)];
    if (!_editing) _key->setText(t.key());
    _name->setText(t.name());
    _description->setText(t.description());
    _prompt->setPlainText(t.systemPrompt());
    _maxTurns->setText(QString::number(t.maxTurns()));
    QStringList tools = t.tools();
    if (_compact) {
        tools.erase(
            std::remove_if(tools.begin(), tools.end(), [](const QString& n) { return kCodingTools.contains(n); }),
            tools.end());
        if (tools.isEmpty()) tools = {QStringLiteral("web_search")};
    }
    _chosen = tools;
    buildChips();
}

QString SubAgentDialog::modelText() const { return _model->text(); }

SubAgentDefinition SubAgentDialog::definition() const {
    bool ok = false;
    const qint64 turns = _maxTurns->text().trimmed().toLongLong(&ok);
    const QString model = _model->text().trimmed();
    return SubAgentDefinition(_key->text().trimmed(), _name->text().trimmed(), _description->text().trimmed(),
                              model.isEmpty() ? QStringLiteral("default") : model, _prompt->toPlainText().trimmed(),
                              _chosen, ok ? turns : 8);
}

QString SubAgentDialog::snapshot() const {
    return QStringList{_key->text(),         _name->text(),          _model->text(),     _maxTurns->text(),
                       _description->text(), _prompt->toPlainText(), _chosen.join(u','), _assignee}
        .join(QChar(0x1f));
}

bool SubAgentDialog::hasEdits() const { return snapshot() != _initial; }

QString SubAgentDialog::errorText() const { return static_cast<QLabel*>(_error)->text(); }

QCoro::Task<void> SubAgentDialog::save() {
    if (_saving) co_return;
    const SubAgentDefinition d = definition();
    if (d.key().isEmpty()) co_return;
    const QPointer<SubAgentDialog> self(this);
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
    if (!self) co_return;
    _saving = false;
    _save->setEnabled(true);
    if (!error.isEmpty()) {
        // The fields stay as typed so the user can try again.
        auto* e = static_cast<QLabel*>(_error);
        e->setText(L::of().atcSubFailed() + error);
        e->show();
        Q_EMIT operationEnded();
        co_return;
    }
    done(true);
    Q_EMIT operationEnded();
}

QCoro::Task<void> SubAgentDialog::requestClose() {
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
    if (choice == UnsavedChoice::save) {
        auto saving = save();
        co_await saving;
        co_return;
    }
    done();
}

void SubAgentDialog::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
        launch(requestClose(), "close sub-agent");
        event->accept();
        return;
    }
    AdaptiveDialogFrame::keyPressEvent(event);
}

QCoro::Task<void> SubAgentDialog::_showSubAgentDialog(QWidget* context, std::shared_ptr<SubAgentsListNotifier> list,
                                                      std::optional<SubAgentDefinition> definition, bool compact) {
    auto* dialog = new SubAgentDialog(std::move(list), std::move(definition), compact);
    auto waiting = AdaptiveDialogFrame::exec(context, dialog);
    co_await waiting;
}

} // namespace norbrel
