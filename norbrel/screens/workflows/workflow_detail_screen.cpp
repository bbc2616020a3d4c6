/*
 * Shows one workflow task read-only, as a page with its own bar or as the content of a dialog.
 * rebuild() creates the whole column of section cards from the stored task and swaps it into the
 * scroll area, while buildLoadedSections() redraws just the last three cards, two of which wait
 * for data that startLoads() fetches in a coroutine. _loadGeneration ties a result to the load
 * that asked for it, so a newer load makes older results void. _sections and _fields run in
 * parallel, one entry per card, and values are recorded in the last entry, so a card has to be
 * filled before the next one is opened. _column and _loadedSections point into the current content
 * and change with each rebuild.
 */
#include "norbrel/screens/workflows/workflow_detail_screen.h"

#include "norbrel/l10n/l.h"
#include "norbrel/l10n/shown_error.h"
#include "norbrel/models/llm_provider.h"
#include "norbrel/platform/clipboard.h"
#include "norbrel/platform/launcher.h"
#include "norbrel/providers/app_scope.h"
#include "norbrel/providers/server_mode_notifier.h"
#include "norbrel/screens/workflows/task_list_rows.h"
#include "norbrel/widgets/adaptive_dialog_frame.h"
#include "norbrel/widgets/cards.h"
#include "norbrel/widgets/confirm_dialog.h"
#include "norbrel/widgets/glyph_icon.h"
#include "norbrel/widgets/page_header.h"
#include "norbrel/widgets/snack_bar.h"

#include "mcp_core/utils/error_text.h"

#include <QApplication>
#include <QClipboard>
#include <QFontDatabase>
#include <QGridLayout>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QFileInfo>
#include <QUrl>
#include <QPointer>
#include <QScrollBar>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

#include <cmath>

namespace norbrel {

using norbrel_api::Agent;
using norbrel_api::TaskNotification;

namespace {

// Written as 0xAARRGGBB with a full alpha byte, since they are read with QColor::fromRgba(), which
// keeps the alpha; a value without the leading FF would come out transparent.
constexpr QRgb kRed = 0xFFEF5350u;
constexpr QRgb kOrange = 0xFFFFA726u;
constexpr QRgb kGreen = 0xFF4CAF50u;

// A server text file: selectable monospace text, "Copy" (and close) and "Close".
class TextPreviewDialog : public AdaptiveDialogFrame {
public:
    // options() runs before the base class is constructed, so it is static and must not touch the
    // object.
    TextPreviewDialog(const QString& title, const QString& text) : AdaptiveDialogFrame(options()) {
        setObjectName(QStringLiteral("TextPreviewDialog"));
        auto* heading = new QLabel(title, this);
        QFont f = heading->font();
        f.setBold(true);
        f.setPixelSize(18);
        heading->setFont(f);
        body()->addWidget(heading);
        auto* view = new QPlainTextEdit(this);
        view->setReadOnly(true);
        view->setPlainText(text);
        view->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
        view->setMinimumHeight(260);
        // The stretch of 1 hands spare height to the text, so the heading and the button row keep
        // their own size when the dialog grows.
        body()->addWidget(view, 1);
        auto* row = new QHBoxLayout;
        row->addStretch(1);
        auto* copy = makeButton(QStringLiteral("Copy"), this, QStringLiteral("text"));
        auto* close = makeButton(QStringLiteral("Close"), this, QStringLiteral("text"));
        row->addWidget(copy);
        row->addWidget(close);
        body()->addLayout(row);
        // The lambda holds its own QString, because the constructor's reference is gone by the
        // time of the click. The whole text is copied, whatever part is selected in the view.
        connect(copy, &QPushButton::clicked, this, [this, text] {
            Clipboard::setText(text);
            done();
        });
        connect(close, &QPushButton::clicked, this, [this] { done(); });
    }

private:
    static DialogOptions options() {
        DialogOptions o;
        o.maxWidth = 640;
        o.heightPercent = 75;
        return o;
    }
};

QString yesNo(bool v, const L& l) { return v ? l.wfDetailYes() : l.wfDetailNo(); }

// Tests whether a channel is present, not whether it is switched on: a push entry that is disabled
// still counts, and notificationFields() then shows it as disabled.
bool hasAnyChannel(const TaskNotification& n) {
    return n.email() || n.download() || n.upload() || n.push() || n.slack() || n.whatsApp() || n.sftpOutput();
}

// QString::number() ignores the system locale, so the separator is a point in every language.
QString oneDecimal(double v) { return QString::number(v, 'f', 1); }

// At least one decimal place: 0.7 stays 0.7, 1 becomes 1.0.
QString decimal(double v) {
    // Fifteen significant digits hide binary noise: 0.1 + 0.2 prints as 0.3. The 'g' format drops
    // trailing zeros, so 1 arrives as "1" and gets its ".0", while 1e20 arrives as "1e+20" and is
    // left alone because of the 'e'.
    QString s = QString::number(v, 'g', 15);
    if (!s.contains(QLatin1Char('.')) && !s.contains(QLatin1Char('e'))) s += QStringLiteral(".0");
    return s;
}

// Turns delivery settings into label and value pairs, for a selected agent as well as for the
// whole task. A channel that is absent adds nothing, and the order of the blocks is the order on
// screen.
std::vector<WorkflowDetailScreen::Field> notificationFields(const TaskNotification& n, const L& l) {
    std::vector<WorkflowDetailScreen::Field> out;
    if (const auto& e = n.email()) {
        out.emplace_back(l.wfDetailEmailTo(), e->recipients().join(QStringLiteral(", ")));
        if (e->subject()) out.emplace_back(l.subject(), *e->subject());
        out.emplace_back(l.wfDetailSendWhen(), e->sendCondition());
    }
    if (const auto& p = n.push()) {
        out.emplace_back(L::of().wfDetailPush(), p->enabled() ? l.editEnabled() : l.wfDetailDisabled());
        if (p->title()) out.emplace_back(l.wfDetailPushTitle(), *p->title());
    }
    if (const auto& d = n.download())
        out.emplace_back(L::of().wfDetailDownload(), d->downloadPath().value_or(l.wfDetailDefaultDownloads()));
    if (const auto& s = n.sftpOutput()) {
        // The flag wins over the host: with the configured server in use, a host that is also
        // filled in does not appear.
        const QString host = s->useConfiguredSshServer() ? l.wfDetailUseConfiguredSshServer() : s->host();
        out.emplace_back(l.wfDetailSftpUpload(), host + QStringLiteral("  →  ") + s->remotePath());
    }
    if (const auto& u = n.upload()) {
        // The line is added even when no target flag is set; its value is then empty.
        QStringList targets;
        if (u->googleDrive()) targets << QStringLiteral("Google Drive");
        if (u->oneDrive()) targets << QStringLiteral("OneDrive");
        if (u->sftp()) targets << QStringLiteral("SFTP");
        out.emplace_back(L::of().wfDetailUpload(), targets.join(QStringLiteral(", ")));
    }
    return out;
}

QLabel* greyLine(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setWordWrap(true);
    // Names a palette role instead of a fixed grey, so the line follows a light or dark palette.
    label->setStyleSheet(QStringLiteral("QLabel { color: palette(placeholder-text); }"));
    return label;
}

QWidget* statTile(Glyph glyph, const QString& value, const QString& label, const QColor& color, QWidget* parent) {
    auto* tile = new QFrame(parent);
    tile->setObjectName(QStringLiteral("statTile"));
    // The tile's background is its icon colour at a tenth of the opacity. HexArgb writes the alpha
    // into the style sheet; the plain name() would drop it and paint the full colour. The selector
    // carries the object name because QLabel is a QFrame too, and a bare QFrame rule would also
    // paint the labels inside.
    QColor tint = color;
    tint.setAlphaF(0.10);
    tile->setStyleSheet(
        QStringLiteral("QFrame#statTile { background: %1; border-radius: 10px; }").arg(tint.name(QColor::HexArgb)));
    auto* row = new QHBoxLayout(tile);
    row->setContentsMargins(12, 8, 12, 8);
    auto* icon = new QLabel(tile);
    icon->setPixmap(glyphIcon(glyph, color, 20).pixmap(20, 20));
    row->addWidget(icon);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(0);
    auto* v = new QLabel(value, tile);
    v->setObjectName(QStringLiteral("statValue"));
    QFont f = v->font();
    f.setBold(true);
    f.setPixelSize(15);
    v->setFont(f);
    auto* n = new QLabel(label, tile);
    QFont small = n->font();
    small.setPixelSize(11);
    n->setFont(small);
    texts->addWidget(v);
    texts->addWidget(n);
    row->addLayout(texts, 1);
    // Joins the two labels for screen readers, so the figure is announced together with its
    // meaning.
    tile->setAccessibleName(label + QStringLiteral(": ") + value);
    return tile;
}

} // namespace

// ---- pure rules ----

WorkflowDetailScreen::Banner WorkflowDetailScreen::_statusBanner(const WorkflowTask& task, const L& l) {
    // The first match wins: disabled hides a failure, and a failure hides the run count. An error
    // alone is not enough for red: with lastError set, consecutiveFailures 0 and runCount 12, the
    // banner is green and counts 12 runs. A task that has failed and has runCount 0 is red, not
    // orange.
    const auto& e = task.execution();
    if (!task.enabled()) return {l.wfDetailDisabled(), QColor(Qt::gray)};
    if (e.lastError() && e.consecutiveFailures() >= 1)
        return {l.wfDetailFailedInARow().arg(e.consecutiveFailures()), QColor::fromRgba(kRed)};
    if (e.runCount() < 1) return {l.wfDetailPendingNeverRun(), QColor::fromRgba(kOrange)};
    return {l.wfDetailOkRuns().arg(e.runCount()), QColor::fromRgba(kGreen)};
}

// The unit is chosen before rounding. 999 stays in milliseconds, 1500 becomes "1.5 s", 90000
// becomes 1.5 minutes, and 59999 is still below the minute limit and so reads "60.0 s". A missing
// value gives a dash, unlike a measured 0, which gives 0 milliseconds.
QString WorkflowDetailScreen::formatDuration(std::optional<std::int64_t> ms) {
    if (!ms) return QStringLiteral("—");
    if (*ms >= 60000) return oneDecimal(static_cast<double>(*ms) / 60000.0) + L::of().wfDetailMinutes();
    if (*ms < 1000) return QString::number(*ms) + L::of().wfDetailMilliseconds();
    return oneDecimal(static_cast<double>(*ms) / 1000.0) + QStringLiteral(" s");
}

// Works like formatDuration(), with limits at a thousand and a million: 999 stays "999", 1500
// becomes "1.5K", 1200000 becomes "1.2M", and 999999 rounds within its unit to "1000.0K".
QString WorkflowDetailScreen::formatCount(std::optional<std::int64_t> count) {
    if (!count) return QStringLiteral("—");
    if (*count >= 1000000) return oneDecimal(static_cast<double>(*count) / 1e6) + QLatin1Char('M');
    if (*count < 1000) return QString::number(*count);
    return oneDecimal(static_cast<double>(*count) / 1e3) + QLatin1Char('K');
}

// The rules for prices, and for dates below, live in task_rows; a change there shows here as well.
QString WorkflowDetailScreen::formatPrice(std::optional<double> usd) { return task_rows::_formatUsdCompact(usd); }

QString WorkflowDetailScreen::_formatDate(const mcp_core::DateTime& time) { return task_rows::formatDate(time); }

QString WorkflowDetailScreen::resolveTaskName(const std::optional<QString>& id,
                                              const std::vector<norbrel_api::TaskSummary>& tasks) {
    // A missing or blank id gives a dash, a known id the task's name, and an unknown id is
    // returned as it is, so the reference stays readable while the list is loading or when the
    // task is not in it. Trimming serves the blank test alone; the comparison uses the id exactly
    // as stored.
    if (!id || id->trimmed().isEmpty()) return QStringLiteral("—");
    for (const auto& t : tasks)
        if (t.id() == *id) return t.name();
    return *id;
}

std::vector<WorkflowDetailScreen::Field> WorkflowDetailScreen::llmFields(const norbrel_api::TaskLlmConfig& c,
                                                                         const LlmSet& llm2, const L& l) {
    // The provider "llm2" refers to the second model set in the settings. Values the task leaves
    // open are then filled in from that set, so the fields show what the reference leads to; with
    // another provider the set is ignored.
    const bool second = c.provider() == QLatin1String("llm2");
    std::vector<Field> out;
    out.emplace_back(l.llmProvider(), second ? label(llm2.provider) : c.provider());
    QString model = c.model();
    if (second && model.isEmpty()) model = llm2.model;
    out.emplace_back(l.llmModel(), model.isEmpty() ? QStringLiteral("—") : model);
    // An absent address is replaced by the second set's, but one that is present and empty is not.
    // It counts as given, and the test below then leaves the line out.
    std::optional<QString> baseUrl = c.baseUrl();
    if (second && !baseUrl && !llm2.baseUrl.isEmpty()) baseUrl = llm2.baseUrl;
    if (baseUrl && !baseUrl->isEmpty()) out.emplace_back(l.llmBaseUrl(), *baseUrl);
    double temperature = c.temperature();
    // With the second set, exactly 0.7 counts as left open: a task at 0.7 and a set at 0.2 show
    // 0.2, while a task at 0.8 keeps 0.8.
    if (second && temperature == 0.7) temperature = llm2.temperature;
    out.emplace_back(l.wfDetailTemperature(), decimal(temperature));
    std::int64_t maxTokens = c.maxTokens();
    // The same rule for the token limit: 4096 gives way to the second set's value, so a set with
    // 8192 shows 8192, while a task with 2048 keeps its own.
    if (second && maxTokens == 4096) maxTokens = llm2.maxTokens;
    out.emplace_back(l.wfDetailMaxTokens(), QString::number(maxTokens));
    // Shows just whether a key is present. The mask has a fixed length, so it does not follow the
    // length of the key.
    out.emplace_back(l.apiKey(), c.apiKey() ? QStringLiteral("••••••••") : l.wfDetailNotSet());
    // key() works on JSON objects, hence the type test before the loop; null, an array or an empty
    // object adds no line.
    if (c.extraParams().is_object() && !c.extraParams().empty()) {
        QStringList parts;
        for (auto it = c.extraParams().begin(); it != c.extraParams().end(); ++it) {
            const auto& v = it.value();
            // Strings are taken out of the JSON because dump() would keep their quotes:
            // {"mode":"fast"} becomes mode=fast. Other values go through dump(), so {"seed":7}
            // becomes seed=7 and nested objects appear as JSON text.
            const QString value =
                v.is_string() ? QString::fromStdString(v.get<std::string>()) : QString::fromStdString(v.dump());
            parts << QString::fromStdString(it.key()) + QLatin1Char('=') + value;
        }
        out.emplace_back(L::of().wfDetailExtra(), parts.join(QStringLiteral(", ")));
    }
    return out;
}

// ---- the view ----

WorkflowDetailScreen::WorkflowDetailScreen(WorkflowTask task, bool isDialog, AppScope* scope, QWidget* parent)
    : QWidget(parent), _task(std::move(task)), _isDialog(isDialog), _scope(scope) {
    setObjectName(QStringLiteral("WorkflowDetailScreen"));
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    // The bar sits outside the scroll area and so stays in place while the sections move. In the
    // dialog form rebuild() puts a header row inside the scrolled content instead.
    if (!_isDialog) {
        // The page's own bar: the name and Reload; Back comes from the navigator.
        auto* bar = new PageHeader(_task.name(), this);
        bar->setObjectName(QStringLiteral("detailBar"));
        auto* reloadAction = new QAction(glyphIcon(Glyph::reload, palette().color(QPalette::WindowText), 18),
                                         L::of(this).wfReload(), this);
        connect(reloadAction, &QAction::triggered, this, &WorkflowDetailScreen::reload);
        bar->addAction(reloadAction);
        outer->addWidget(bar);
    }
    _scroll = new QScrollArea(this);
    _scroll->setWidgetResizable(true);
    _scroll->setFrameShape(QFrame::NoFrame);
    outer->addWidget(_scroll, 1);
    // The chaining section shows other tasks by name, so a change in the task list can change this
    // screen. Without a scope there is no list to follow, and the ids are shown.
    if (_scope) connect(&_scope->taskList(), &TaskListNotifier::changed, this, &WorkflowDetailScreen::rebuild);
    // Output files and log entries can change while the user is in another application, so coming
    // back to the foreground loads them again.
    connect(qApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
        if (state == Qt::ApplicationActive) reload();
    });
    // The order matters: runLoads() ends in buildLoadedSections(), which needs the container that
    // rebuild() creates. Both results are still unset here, so the cards start with their progress
    // bars.
    rebuild();
    startLoads();
}

std::vector<norbrel_api::TaskSummary> WorkflowDetailScreen::currentTasks() const {
    // A list that is loading or has failed counts as empty, which makes resolveTaskName() fall
    // back to the ids. The result is a copy and does not change with the notifier.
    if (!_scope || _scope->taskList().isLoading() || _scope->taskList().error()) return {};
    return _scope->taskList().tasks();
}

const Agent* WorkflowDetailScreen::selectedAgent() const {
    const auto& agents = _task.agents();
    // The index is checked on every use because selectAgent() stores whatever it gets. An index
    // outside the list, such as -1, gives null, and the sections then show the task's own
    // settings.
    if (_selectedAgentIndex >= 0 && static_cast<std::size_t>(_selectedAgentIndex) < agents.size())
        return &agents[static_cast<std::size_t>(_selectedAgentIndex)];
    return nullptr;
}

void WorkflowDetailScreen::selectAgent(int index) {
    // The choice affects prompts, model, servers and delivery alike, so the whole column is made
    // anew rather than single cards. The loaded files and log stay as they are and are drawn again
    // without a new request.
    _selectedAgentIndex = index;
    rebuild();
}

// Fetches the log and the output files again; the task itself stays the one given to the
// constructor.
void WorkflowDetailScreen::reload() {
    ++_reloads;
    startLoads();
    // Comes after startLoads(), which has dropped the old results: the cards now show progress
    // bars. Drawn earlier, they would keep the old data on screen until the first answer.
    buildLoadedSections();
}

void WorkflowDetailScreen::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    // The labels hold finished text from the time they were made, and the titles in _sections and
    // _fields are translated too, so a new language needs a full rebuild.
    if (event->type() == QEvent::LanguageChange) rebuild();
}

// Adds to both lists in one go, which keeps index i of _sections and index i of _fields on the
// same card. buildLoadedSections() erases by that shared index.
SectionCard* WorkflowDetailScreen::section(const QString& title, int glyph, bool expanded) {
    auto* card = new SectionCard(static_cast<Glyph>(glyph), title, _content);
    card->setExpanded(expanded);
    _column->addWidget(card);
    _sections.emplace_back(title, card);
    _fields.emplace_back(title, std::vector<Field>{});
    return card;
}

// The card must be the one section() opened last: the widget goes into the given card, but the
// text is recorded under the latest title. At least one section has to exist, since back() on an
// empty vector is undefined.
void WorkflowDetailScreen::addField(SectionCard* card, const QString& label, const QString& value, bool mono) {
    auto* box = new QWidget(card);
    auto* c = new QVBoxLayout(box);
    c->setContentsMargins(0, 0, 0, 0);
    c->setSpacing(2);
    auto* l = new QLabel(label, box);
    l->setStyleSheet(QStringLiteral("QLabel { color: palette(highlight); font-weight: bold; }"));
    auto* v = new QLabel(value, box);
    v->setWordWrap(true);
    v->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    v->setObjectName(QStringLiteral("fieldValue"));
    if (mono) v->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    c->addWidget(l);
    c->addWidget(v);
    card->body()->addWidget(box);
    _fields.back().second.emplace_back(label, value);
}

QStringList WorkflowDetailScreen::sectionTitles() const {
    QStringList out;
    for (const auto& [title, card] : _sections) out << title;
    return out;
}

// Looks for the title as shown, translated and with any count in it. An unknown title and a card
// without fields both give an empty list; with equal titles the first one answers.
std::vector<WorkflowDetailScreen::Field> WorkflowDetailScreen::sectionFields(const QString& title) const {
    for (const auto& [t, fields] : _fields)
        if (t == title) return fields;
    return {};
}

void WorkflowDetailScreen::rebuild() {
    const L& l = L::of(this);
    // Read before the content is replaced and put back at the end, so choosing an agent or a
    // change in the task list does not throw the reader back to the top.
    const int scrollY = _scroll->verticalScrollBar() ? _scroll->verticalScrollBar()->value() : 0;
    // The lists hold pointers to cards of the old content, which is deleted at the end of this
    // method, so they are emptied before new cards are added.
    _sections.clear();
    _fields.clear();
    _content = new QWidget(_scroll);
    _column = new QVBoxLayout(_content);
    _column->setContentsMargins(16, 12, 16, 12);
    _column->setSpacing(10);
    const auto& e = _task.execution();
    const auto& plan = _task.executionPlan();
    const Agent* agent = selectedAgent();

    // 1. Header row (dialog only; a page has its bar).
    if (_isDialog) {
        auto* row = new QHBoxLayout;
        auto* name = new QLabel(_task.name(), _content);
        name->setObjectName(QStringLiteral("detailTitle"));
        QFont f = name->font();
        f.setPixelSize(22);
        f.setBold(true);
        name->setFont(f);
        name->setWordWrap(true);
        row->addWidget(name, 1);
        auto* refresh = new QToolButton(_content);
        refresh->setObjectName(QStringLiteral("detailReload"));
        refresh->setAutoRaise(true);
        refresh->setIcon(glyphIcon(Glyph::reload, palette().color(QPalette::Text), 18));
        refresh->setToolTip(l.wfReload());
        connect(refresh, &QToolButton::clicked, this, &WorkflowDetailScreen::reload);
        row->addWidget(refresh);
        {
            auto* close = new QToolButton(_content);
            close->setObjectName(QStringLiteral("detailClose"));
            close->setAutoRaise(true);
            close->setIcon(glyphIcon(Glyph::close, palette().color(QPalette::Text), 18));
            close->setToolTip(l.close());
            // Tells listeners first, while the dialog is still open, then walks up the parents to
            // the nearest dialog frame and closes it. Without such a frame the signal is all that
            // happens, and the listener has to do the closing.
            connect(close, &QToolButton::clicked, this, [this] {
                Q_EMIT closeRequested();
                for (QWidget* w = parentWidget(); w; w = w->parentWidget())
                    if (auto* frame = qobject_cast<AdaptiveDialogFrame*>(w)) {
                        frame->done();
                        return;
                    }
            });
            row->addWidget(close);
        }
        _column->addLayout(row);
    }
    // 2. Status banner.
    {
        const Banner b = _statusBanner(_task, l);
        auto* banner = new QFrame(_content);
        banner->setObjectName(QStringLiteral("statusBanner"));
        QColor tint = b.color;
        tint.setAlphaF(0.12);
        banner->setStyleSheet(QStringLiteral("QFrame#statusBanner { background: %1; border-radius: 12px; }")
                                  .arg(tint.name(QColor::HexArgb)));
        auto* row = new QHBoxLayout(banner);
        row->setContentsMargins(16, 12, 16, 12);
        // Repeats the tests of _statusBanner() in the same order. Change both together, or the
        // icon will contradict the text and colour beside it.
        const Glyph glyph = !_task.enabled()                                  ? Glyph::pause
                            : (e.lastError() && e.consecutiveFailures() >= 1) ? Glyph::errorCircle
                            : e.runCount() < 1                                ? Glyph::clock
                                                                              : Glyph::checkCircle;
        auto* icon = new QLabel(banner);
        icon->setPixmap(glyphIcon(glyph, b.color, 32).pixmap(32, 32));
        row->addWidget(icon);
        auto* texts = new QVBoxLayout;
        auto* status = new QLabel(b.text, banner);
        status->setObjectName(QStringLiteral("statusText"));
        QFont f = status->font();
        f.setBold(true);
        f.setPixelSize(15);
        status->setFont(f);
        texts->addWidget(status);
        if (plan.scheduleHint()) texts->addWidget(greyLine(*plan.scheduleHint(), banner));
        row->addLayout(texts, 1);
        auto* cron = greyLine(plan.cronExpression(), banner);
        cron->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
        row->addWidget(cron);
        _column->addWidget(banner);
        _column->addSpacing(6);
    }
    // 3. General.
    {
        SectionCard* s = section(l.general(), int(Glyph::info));
        addField(s, L::of().wfDetailName(), _task.name());
        if (_task.description()) addField(s, l.description(), *_task.description());
        if (_task.agentId()) addField(s, l.wfDetailAgentId(), *_task.agentId());
        addField(s, l.editEnabled(), yesNo(_task.enabled(), l));
        if (!_task.tags().isEmpty()) addField(s, L::of().wfDetailTags(), _task.tags().join(QStringLiteral(", ")));
        addField(s, l.wfDetailCreated(), _formatDate(_task.createdAt()));
        addField(s, l.wfUpdated(), _formatDate(_task.updatedAt()));
    }
    // 4. Prompts.
    {
        SectionCard* s = section(L::of().wfDetailPrompts(), int(Glyph::note));
        if (!_task.agents().empty()) {
            QStringList names;
            for (const auto& a : _task.agents()) names << a.name();
            // Passes -1 when the stored index fits no agent, so the chips do not mark an agent
            // whose settings are not on screen.
            auto* chips = new ChoiceChips(names, agent ? _selectedAgentIndex : -1, s);
            chips->setObjectName(QStringLiteral("agentChips"));
            connect(chips, &ChoiceChips::selectedChanged, this, [this](int index) {
                // Queued because selectAgent() rebuilds the content and thereby deletes these
                // chips. Called directly, it would destroy the sender in the middle of its own
                // signal; queued, it runs once the signal has returned.
                QMetaObject::invokeMethod(
                    this, [this, index] { selectAgent(index); }, Qt::QueuedConnection);
            });
            s->body()->addWidget(chips);
            auto* divider = new QFrame(s);
            divider->setFixedHeight(1);
            divider->setStyleSheet(QStringLiteral("QFrame { background: palette(midlight); }"));
            s->body()->addWidget(divider);
        }
        const QString systemLabel = l.editSystemPrompt();
        // With an agent selected, its prompts replace the task's. A blank system prompt of the
        // agent is left out and the task's is not shown in its place.
        if (!agent) {
            if (_task.systemPrompt()) addField(s, systemLabel, *_task.systemPrompt());
            addField(s, L::of().wfDetailPrompt(), _task.prompt());
        } else {
            if (agent->systemPrompt() && !agent->systemPrompt()->trimmed().isEmpty())
                addField(s, systemLabel, *agent->systemPrompt());
            addField(s, L::of().wfDetailPrompt(), agent->prompt());
            if (agent->stopAfterToolCall()) addField(s, l.wfDetailStopAfterToolCall(), l.wfDetailYes());
        }
    }
    // 5. Schedule.
    {
        SectionCard* s = section(l.editSchedule(), int(Glyph::clock));
        addField(s, L::of().wfDetailCron(), plan.cronExpression(), true);
        if (plan.scheduleHint()) addField(s, l.wfDetailHint(), *plan.scheduleHint());
        addField(s, l.wfDetailMaxRetries(), QString::number(plan.maxRetries()));
        addField(s, l.wfDetailRetryOnFailure(), yesNo(plan.retryOnFailure(), l));
        addField(s, l.wfDetailRetryDelay(), QString::number(plan.retryDelayMinutes()) + l.wfDetailMinutesSuffix());
        addField(s, l.wfDetailExecuteImmediately(), yesNo(plan.executeImmediately(), l));
        auto* divider = new QFrame(s);
        divider->setFixedHeight(1);
        divider->setStyleSheet(QStringLiteral("QFrame { background: palette(midlight); }"));
        s->body()->addWidget(divider);
        // The same word serves both dates: a task that has not run yet, and one with no next run
        // planned.
        const QString never = l.wfNever();
        addField(s, l.wfLastRun(), e.lastRun() ? _formatDate(*e.lastRun()) : never);
        addField(s, l.wfDetailNextRun(), e.nextRun() ? _formatDate(*e.nextRun()) : never);
    }
    // 6. Model settings.
    {
        // The agent's settings replace the task's as a whole, not value by value. If neither has
        // any, the section is left out.
        const std::optional<norbrel_api::TaskLlmConfig>& config =
            agent && agent->llmConfig() ? agent->llmConfig() : _task.llmConfig();
        if (config) {
            SectionCard* s = section(l.wfDetailLlmOverride(), int(Glyph::robot));
            for (const auto& [label, value] : llmFields(*config, LlmSettingsService::instance().llm2(), l))
                addField(s, label, value);
        }
    }
    // 7. Chaining.
    if (const auto& chain = _task.chainConfig()) {
        SectionCard* s = section(l.wfDetailAgentChaining(), int(Glyph::branch));
        // Read once for both lookups below. If the list is still loading, the ids stand here until
        // its change signal triggers a rebuild.
        const auto tasks = currentTasks();
        if (chain->isSubtask()) addField(s, l.wfDetailFollowingAgentMode(), l.editEnabled());
        if (chain->triggerCondition()) addField(s, l.wfDetailCondition(), *chain->triggerCondition());
        if (chain->onMatchTaskId())
            addField(s, l.wfDetailOnMatchTask(), resolveTaskName(chain->onMatchTaskId(), tasks));
        if (chain->onNoMatchTaskId())
            addField(s, l.wfDetailOnNoMatchTask(), resolveTaskName(chain->onNoMatchTaskId(), tasks));
    }
    // 8. Built-in servers: the selected agent's list, else the task's.
    {
        // Unlike the model settings there is no fallback: a selected agent with an empty list
        // hides the section, even if the task has servers of its own. The remote servers below
        // follow the same rule.
        const auto& list = agent ? agent->internalMcps() : _task.internalMcps();
        if (!list.empty()) {
            // The title counts the enabled servers while the card lists the disabled ones too:
            // three servers with one switched off give a 2 in the title and three lines. The
            // translated text brings the opening bracket, the closing one is added here.
            const auto enabled = std::count_if(list.begin(), list.end(), [](const auto& m) { return m.enabled(); });
            SectionCard* s =
                section(l.wfDetailBuiltInToolsOpen() + QString::number(enabled) + QLatin1Char(')'), int(Glyph::server));
            for (const auto& m : list)
                addField(s, m.label().value_or(m.mcpType()), m.enabled() ? l.editEnabled() : l.wfDetailDisabled());
        }
    }
    // 9. Remote servers.
    {
        const auto& list = agent ? agent->mcpTools() : _task.mcpTools();
        if (!list.empty()) {
            // Here the title counts the whole list, as these entries show no on or off state.
            SectionCard* s =
                section(l.wfDetailMcpToolsOpen() + QString::number(list.size()) + QLatin1Char(')'), int(Glyph::puzzle));
            for (const auto& m : list) {
                // A missing tool list and an empty one read the same, as the word for all tools.
                const auto& tools = m.enabledTools();
                addField(s, m.name().value_or(m.serverUrl()),
                         m.serverUrl() + L::of().wfDetailToolsPrefix() +
                             (tools && !tools->isEmpty() ? tools->join(QStringLiteral(", ")) : l.wfDetailAll()));
            }
        }
    }
    // 10. Providers.
    if (_task.providers().hasAnyProvider()) {
        SectionCard* s = section(l.wfDetailProviders(), int(Glyph::cloud));
        // Without an address in the login data, the account still gets a line, with the word for
        // configured in its place.
        if (const auto& mail = _task.providers().email())
            addField(s, l.wfDetailEmail(),
                     mail->type() + QStringLiteral(" — ") + mail->authData().email().value_or(l.configured()));
        if (const auto& web = _task.providers().webSearch())
            addField(s, l.webSearch(),
                     web->type() + QStringLiteral(" (") + l.wfDetailMaxPrefix() + QString::number(web->maxResults()) +
                         QLatin1Char(')'));
    }
    // 11./12. Delivery.
    if (agent && hasAnyChannel(agent->notification())) {
        SectionCard* s = section(agent->name() + L::of().wfDetailAgentOutputSuffix(), int(Glyph::bell));
        for (const auto& [label, value] : notificationFields(agent->notification(), l)) addField(s, label, value);
    }
    // Needs at least two agents; with one or none the section does not appear, whatever the task's
    // own delivery settings hold.
    if (_task.agents().size() > 1 && hasAnyChannel(_task.notification())) {
        SectionCard* s = section(L::of().wfDetailGlobalOutput(), int(Glyph::bellRinging));
        for (const auto& [label, value] : notificationFields(_task.notification(), l)) addField(s, label, value);
    }
    // 13. Statistics of the newest run.
    const norbrel_api::TaskRunRecord* newest = e.history().empty() ? nullptr : &e.history().front();
    // The first history entry is taken as the newest, here and in buildOutputUser(). Without a run
    // the statistics are left out, while the raw output card below still appears with its note.
    if (newest) {
        SectionCard* s = section(L::of().wfDetailLastRunStats(), int(Glyph::barChart), true);
        auto* grid = new QGridLayout;
        grid->setSpacing(8);
        const QColor blue = palette().color(QPalette::Highlight);
        // Draws a tile and also records its text, because tiles do not pass through addField() and
        // sectionFields() would otherwise miss them.
        const auto tile = [&](int row, int col, Glyph g, const QString& value, const QString& label, const QColor& c) {
            grid->addWidget(statTile(g, value, label, c, s), row, col);
            _fields.back().second.emplace_back(label, value);
        };
        // A value the run did not record says so, never a dash or a zero it did not measure.
        const QString notRecorded = L::of().wfDetailNotRecorded();
        // Tests for presence, not for zero: a recorded tool call count of 0 shows "0", a missing
        // one shows the note. The formatters' own dash for a missing value is therefore not
        // reached from here.
        const auto shown = [&notRecorded](const auto& value, auto format) {
            return value ? format(value) : notRecorded;
        };
        tile(0, 0, Glyph::hourglass, shown(newest->durationMs(), formatDuration), L::of().wfDetailDuration(), blue);
        if (newest->success())
            tile(0, 1, Glyph::checkCircle, L::of().wfDetailSuccess(), L::of().wfDetailStatus(),
                 QColor::fromRgba(kGreen));
        else tile(0, 1, Glyph::errorCircle, L::of().wfFailed(), L::of().wfDetailStatus(), QColor::fromRgba(kRed));
        // One recorded figure is enough to show the whole group: with a token count alone, the
        // other five tiles say that nothing was recorded. With none of the six, a single grey line
        // replaces them.
        const bool detailed = newest->tokensUsed() || newest->sentChars() || newest->toolCallCount() ||
                              newest->messageCount() || newest->lastRequestCostUsd() || newest->sessionCostUsd();
        // Placed before the branch so that the grey note ends up below the first two tiles. A
        // layout can still take widgets once it is in place.
        s->body()->addLayout(grid);
        if (detailed) {
            tile(1, 0, Glyph::token, shown(newest->tokensUsed(), formatCount), L::of(this).tokensUsed(), blue);
            tile(1, 1, Glyph::envelope, shown(newest->sentChars(), formatCount), L::of().wfDetailCharsSent(), blue);
            tile(2, 0, Glyph::puzzle, shown(newest->toolCallCount(), formatCount), L::of(this).toolCalls(), blue);
            tile(2, 1, Glyph::chat, shown(newest->messageCount(), formatCount), L::of().wfDetailMessages(), blue);
            tile(3, 0, Glyph::dollar, shown(newest->lastRequestCostUsd(), formatPrice), L::of().wfDetailLastPrice(),
                 blue);
            tile(3, 1, Glyph::dollar, shown(newest->sessionCostUsd(), formatPrice), L::of().wfDetailTotalPrice(), blue);
        } else {
            s->body()->addWidget(greyLine(L::of().wfDetailNoStats(), s));
        }
    }
    // 14. Raw output.
    {
        SectionCard* s = section(l.wfDetailRawOutput(), int(Glyph::terminal), false);
        // No run, a run without output and an empty output are treated alike and lead to the note.
        const QString raw = newest && newest->rawOutput() ? *newest->rawOutput() : QString();
        if (raw.isEmpty()) {
            s->body()->addWidget(greyLine(l.wfDetailNoRawOutput(), s));
        } else {
            auto* box = new QPlainTextEdit(raw, s);
            box->setObjectName(QStringLiteral("rawOutput"));
            box->setReadOnly(true);
            box->setMaximumHeight(340);
            QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
            mono.setPixelSize(11);
            box->setFont(mono);
            auto* copy = new QToolButton(s);
            copy->setObjectName(QStringLiteral("copyRawOutput"));
            copy->setAutoRaise(true);
            copy->setIcon(glyphIcon(Glyph::copy, palette().color(QPalette::PlaceholderText), 14));
            copy->setToolTip(l.copy());
            QPointer<WorkflowDetailScreen> self(this);
            // The lambda keeps its own copy of the output, so the button copies the full text and
            // does not depend on the box or its selection.
            connect(copy, &QToolButton::clicked, this, [self, raw] {
                QGuiApplication::clipboard()->setText(raw);
                if (self)
                    SnackBar::show(self, L::of(self).wfDetailCopiedToClipboard(), SnackKind::neutral,
                                   SnackDuration::twoSeconds);
            });
            auto* row = new QHBoxLayout;
            row->addStretch(1);
            row->addWidget(copy);
            s->body()->addLayout(row);
            s->body()->addWidget(box);
        }
        // Recorded even when empty, so the section has this field after every rebuild.
        _fields.back().second.emplace_back(L::of().wfDetailRawOutput(), raw);
    }
    // Must point to the new container before buildLoadedSections() runs. Otherwise the cards would
    // go into the old content, which setWidget() deletes a few lines further on.
    _loadedSections = new QWidget(_content);
    _column->addWidget(_loadedSections);
    buildLoadedSections();
    _column->addSpacing(40);
    _column->addStretch(1);
    _scroll->setWidget(_content); // deletes the previous content
    if (_scroll->verticalScrollBar()) _scroll->verticalScrollBar()->setValue(scrollY);
}

void WorkflowDetailScreen::buildLoadedSections() {
    const L& l = L::of(this);
    // A widget holds one layout at a time, and a second one would not be installed, so the old one
    // goes first. On a new container there is none, and deleting null does nothing. Deleting a
    // layout leaves its widgets alive, hence the loop below.
    delete _loadedSections->layout();
    // Direct children are enough, as nested widgets go with their parents. deleteLater() waits for
    // the event loop, so an old card is not destroyed while one of its own signal handlers is
    // running.
    for (QWidget* child : _loadedSections->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly))
        child->deleteLater();
    auto* c = new QVBoxLayout(_loadedSections);
    c->setContentsMargins(0, 0, 0, 0);
    c->setSpacing(10);
    // The key stays the same in every language and picks the builder and the object name, "Output
    // User" giving "OutputUser". The title is translated and is what _sections and _fields are
    // searched by.
    const struct {
        const char* key;
        QString title;
        Glyph glyph;
        bool expanded;
    } loaded[] = {{"Output User", l.wfDetailOutputUser(), Glyph::inbox, true},
                  {"Output Files", l.wfDetailOutputFiles(), Glyph::folderOpen, true},
                  {"Scheduler Log", l.wfDetailSchedulerLog(), Glyph::history, false}};
    for (const auto& item : loaded) {
        auto* card = new SectionCard(item.glyph, item.title, _loadedSections);
        card->setObjectName(QString::fromLatin1(item.key).replace(QLatin1Char(' '), QString()));
        card->setExpanded(item.expanded);
        c->addWidget(card);
        // Each rebuild replaces the section's card and its fields.
        for (std::size_t i = 0; i < _sections.size(); ++i)
            if (_sections[i].first == item.title) {
                // Erasing and appending each of the three in turn keeps their order: from A, B, C
                // the list goes to B, C, A, then C, A, B, then back to A, B, C. After rebuild()
                // has cleared the lists nothing matches, and the entries are just appended.
                _sections.erase(_sections.begin() + static_cast<std::ptrdiff_t>(i));
                _fields.erase(_fields.begin() + static_cast<std::ptrdiff_t>(i));
                break;
            }
        _sections.emplace_back(item.title, card);
        _fields.emplace_back(item.title, std::vector<Field>{});
        const QString key = QString::fromLatin1(item.key);
        if (key == QLatin1String("Output User")) buildOutputUser(card);
        else if (key == QLatin1String("Output Files")) buildOutputFiles(card);
        else buildSchedulerLog(card);
    }
}

std::optional<norbrel_api::ServerApiClient> WorkflowDetailScreen::serverClient() const {
    // Empty without a scope or outside remote mode. The loaders receive that empty value as it is,
    // and the file chips then open paths on this machine.
    if (!_scope || !_scope->serverMode().isRemote()) return std::nullopt;
    return _scope->serverMode().serverApiClient();
}

// Unset results mean "still loading" to the builders. Raising the number in the same step makes a
// load that is still running give up at its next check.
void WorkflowDetailScreen::startLoads() {
    _runDirs.reset();
    _schedulerEntries.reset();
    auto loading = runLoads(++_loadGeneration);
    // The callback is empty because runLoads() stores and draws its results itself; nothing is
    // left to do when it ends.
    QCoro::connect(std::move(loading), this, [] {});
}

QCoro::Task<void> WorkflowDetailScreen::runLoads(int generation) {
    // Lives in the coroutine's frame and becomes null when the screen is destroyed during a wait.
    QPointer<WorkflowDetailScreen> self(this);
    const auto client = serverClient();
    auto events = _loadSchedulerLogEntries(_task, client);
    auto entries = co_await events;
    // The pointer is tested first because _loadGeneration is a member and cannot be read once the
    // screen is gone. The number catches a reload during the wait: a load started as 1 finds 2 and
    // leaves without overwriting anything.
    if (!self || generation != _loadGeneration) co_return;
    _schedulerEntries = std::move(entries);
    // Shows the log at once, while the files card keeps its progress bar until the second wait is
    // over.
    buildLoadedSections();
    auto folders = _loadOutputFiles(_task, client);
    auto dirs = co_await folders;
    if (!self || generation != _loadGeneration) co_return;
    _runDirs = std::move(dirs);
    buildLoadedSections();
    // A load that was overtaken or whose screen was closed returns earlier, so this signal belongs
    // to the latest load and comes after both results are on screen.
    Q_EMIT loadsFinished();
}

void WorkflowDetailScreen::failure(const QString& text) { SnackBar::show(this, text, SnackKind::error); }

// Tries four sources and stops at the first that has something: the conversation parsed from the
// raw output, the result, the error, and last a note. A failed run whose raw output yields steps
// therefore shows the conversation here, not its error.
void WorkflowDetailScreen::buildOutputUser(SectionCard* card) {
    const L& l = L::of(this);
    const auto& history = _task.execution().history();
    const norbrel_api::TaskRunRecord* newest = history.empty() ? nullptr : &history.front();
    const QString raw = newest && newest->rawOutput() ? *newest->rawOutput() : QString();
    const std::optional<QString> result = newest ? newest->result() : std::nullopt;
    const QString error = newest && newest->error() ? *newest->error() : QString();
    // Replaced on every call, so the stored steps match the ones drawn. An empty output does not
    // go to the parser.
    _convSteps = raw.isEmpty() ? std::vector<_ConvStep>{} : _parseConversationSteps(raw, result);
    const auto selectable = [](QLabel* label) {
        label->setWordWrap(true);
        label->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
        return label;
    };
    if (!_convSteps.empty()) {
        auto* scroll = new QScrollArea(card);
        scroll->setWidgetResizable(true);
        scroll->setFrameShape(QFrame::NoFrame);
        scroll->setMaximumHeight(400);
        auto* inner = new QWidget(scroll);
        auto* column = new QVBoxLayout(inner);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(6);
        for (const _ConvStep& step : _convSteps) {
            auto* row = new QWidget(inner);
            auto* h = new QHBoxLayout(row);
            h->setContentsMargins(6, 4, 6, 4);
            // These defaults serve the model's own text. System lines keep them too, but they get
            // no icon, so neither value shows.
            Glyph glyph = Glyph::robot;
            QColor colour = QColor::fromRgba(kGreen);
            QString text = step.text;
            bool compact = false, mono = false;
            switch (step.type) {
            case _ConvStepType::systemInfo: compact = mono = true; break;
            case _ConvStepType::userPrompt:
                glyph = Glyph::edit;
                colour = QColor::fromRgba(0xFF2196F3u);
                row->setStyleSheet(
                    QStringLiteral("QWidget { background: rgba(33,150,243,0.08); border: 1px solid "
                                   "rgba(33,150,243,0.5); border-radius: 6px; }"));
                // Keeps the first four lines, pieces 0 to 3; a prompt of ten lines is cut after
                // the fourth without a mark.
                text = step.text.section(QLatin1Char('\n'), 0, 3);
                break;
            case _ConvStepType::toolCall:
                glyph = Glyph::wrench;
                colour = QColor::fromRgba(0xFFFF9800u);
                text = QStringLiteral("→ ") + step.text;
                compact = true;
                break;
            case _ConvStepType::toolResult:
                glyph = Glyph::token;
                colour = QColor::fromRgba(0xFF009688u);
                text = step.title ? *step.title + QStringLiteral(": ") + step.text : step.text;
                compact = mono = true;
                break;
            case _ConvStepType::llmText:
                row->setStyleSheet(QStringLiteral("QWidget { background: rgba(0,0,0,0.05); border-radius: 6px; }"));
                break;
            }
            if (step.type != _ConvStepType::systemInfo) {
                auto* icon = new QLabel(row);
                icon->setPixmap(glyphIcon(glyph, colour, 16).pixmap(16, 16));
                icon->setAlignment(Qt::AlignTop);
                h->addWidget(icon, 0, Qt::AlignTop);
            }
            auto* label = selectable(new QLabel(text, row));
            label->setObjectName(QStringLiteral("convStep"));
            // Either flag makes the text small and grey, but the fixed-width font depends on mono
            // alone: a tool call is small in the normal font, a tool result is small and
            // fixed-width.
            if (compact || mono) {
                QFont f = mono ? QFontDatabase::systemFont(QFontDatabase::FixedFont) : label->font();
                f.setPixelSize(11);
                label->setFont(f);
                // The row's style rule is written for QWidget and so reaches this label as well.
                // Without the reset here and in the other branch, the label would draw a second
                // border and tint inside the row.
                label->setStyleSheet(
                    QStringLiteral("QLabel { color: palette(placeholder-text); border: none; "
                                   "background: transparent; }"));
            } else {
                label->setStyleSheet(QStringLiteral("QLabel { border: none; background: transparent; }"));
            }
            h->addWidget(label, 1);
            column->addWidget(row);
        }
        // Set once the layout is in place, as QScrollArea expects; from then on the scroll area
        // owns the widget.
        scroll->setWidget(inner);
        card->body()->addWidget(scroll);
        return;
    }
    if (result && !result->isEmpty()) {
        const QString pretty = _prettyPrintIfJson(*result);
        auto* label = selectable(new QLabel(pretty, card));
        label->setObjectName(QStringLiteral("outputUserResult"));
        // Text that the formatting changed gets the fixed-width font, so its indentation lines up.
        // Text that came back unchanged keeps the normal one.
        if (pretty != *result) label->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
        auto* scroll = new QScrollArea(card);
        scroll->setWidgetResizable(true);
        scroll->setFrameShape(QFrame::NoFrame);
        scroll->setMaximumHeight(300);
        scroll->setWidget(label);
        card->body()->addWidget(scroll);
        return;
    }
    if (!error.isEmpty()) {
        auto* box = new QFrame(card);
        box->setStyleSheet(QStringLiteral("QFrame { background: rgba(239,83,80,0.10); border-radius: 6px; }"));
        auto* h = new QHBoxLayout(box);
        auto* icon = new QLabel(box);
        icon->setPixmap(glyphIcon(Glyph::errorCircle, QColor::fromRgba(kRed), 18).pixmap(18, 18));
        h->addWidget(icon, 0, Qt::AlignTop);
        auto* label = selectable(new QLabel(shownError(L::of(this), _extractCleanError(error)), box));
        label->setObjectName(QStringLiteral("outputUserError"));
        label->setStyleSheet(QStringLiteral("QLabel { color: #EF5350; background: transparent; }"));
        h->addWidget(label, 1);
        card->body()->addWidget(box);
        return;
    }
    card->body()->addWidget(greyLine(l.wfDetailNoUserOutputRecorded(), card));
}

void WorkflowDetailScreen::buildOutputFiles(SectionCard* card) {
    const L& l = L::of(this);
    // Unset and empty are different states: unset means the load is still running, empty means it
    // has finished and found nothing.
    if (!_runDirs) {
        auto* bar = new QProgressBar(card);
        // A range from 0 to 0 turns the bar into a busy indicator without a percentage.
        bar->setRange(0, 0);
        bar->setTextVisible(false);
        bar->setFixedSize(80, 6);
        card->body()->addWidget(bar);
        return;
    }
    const QString none = l.wfDetailNoOutputFilesFound();
    if (_runDirs->empty()) {
        card->body()->addWidget(greyLine(none, card));
        return;
    }
    // Read once per build, so a chip keeps the way of opening that applied when it was drawn.
    const bool remote = serverClient().has_value();
    QPointer<WorkflowDetailScreen> self(this);
    // Shows at most five run folders, the first ones in the order the loader gave: of eight, the
    // last three are left out.
    for (std::size_t i = 0; i < _runDirs->size() && i < 5; ++i) {
        // A copy, because the chips keep the folder in their click handlers and a reload can drop
        // _runDirs while they still exist.
        const _OutputRunDir dir = (*_runDirs)[i];
        auto* heading = new QLabel(l.wfDetailRunPrefix() + dir.label, card);
        QFont f = heading->font();
        f.setBold(true);
        f.setPixelSize(12);
        heading->setFont(f);
        card->body()->addWidget(heading);
        // Records the full file references, while the chips show just the base name and carry the
        // full one as a tooltip.
        _fields.back().second.emplace_back(heading->text(), dir.files.join(QStringLiteral(", ")));
        if (dir.files.isEmpty()) {
            card->body()->addWidget(greyLine(none, card));
        } else {
            auto* flow = new QWidget(card);
            auto* grid = new QGridLayout(flow);
            grid->setContentsMargins(0, 0, 0, 0);
            grid->setSpacing(6);
            int n = 0;
            for (const QString& file : dir.files) {
                auto* chip = new QToolButton(flow);
                chip->setObjectName(QStringLiteral("outputFileChip"));
                chip->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
                chip->setIcon(glyphIcon(Glyph::file, palette().color(QPalette::Text), 14));
                chip->setText(_basename(file));
                chip->setToolTip(file);
                chip->setFocusPolicy(Qt::StrongFocus);
                connect(chip, &QToolButton::clicked, this, [self, remote, dir, file] {
                    if (!self) return;
                    auto opening = remote ? self->_openRemoteOutputFile(dir, file) : self->_openPath(file);
                    QCoro::connect(std::move(opening), self.data(), [] {});
                });
                // Three chips to a row: the fifth has n = 4 and lands in row 1, column 1. Column 3
                // stays empty and takes the spare width.
                grid->addWidget(chip, n / 3, n % 3);
                ++n;
            }
            grid->setColumnStretch(3, 1); // the chips stand at the left
            card->body()->addWidget(flow);
        }
        auto* line = new QFrame(card);
        line->setFrameShape(QFrame::HLine);
        line->setFrameShadow(QFrame::Plain);
        line->setStyleSheet(QStringLiteral("color: palette(mid);"));
        card->body()->addWidget(line);
    }
}

void WorkflowDetailScreen::buildSchedulerLog(SectionCard* card) {
    const L& l = L::of(this);
    // The same two states as for the files: unset is still loading, empty is a finished load
    // without entries.
    if (!_schedulerEntries) {
        auto* bar = new QProgressBar(card);
        bar->setRange(0, 0);
        bar->setTextVisible(false);
        bar->setFixedSize(80, 6);
        card->body()->addWidget(bar);
        return;
    }
    if (_schedulerEntries->empty()) {
        card->body()->addWidget(greyLine(l.activityEmpty(), card));
        return;
    }
    for (const SchedulerLogEntry& e : *_schedulerEntries) {
        QString label;
        // Grey is the default and stays for scheduled, fired and alarm; the other events set their
        // own colour along with the label. A new event type needs a case here, or its badge would
        // be grey and blank.
        QRgb colour = 0xFF9E9E9Eu;
        switch (e.event) {
        case SchedulerEventType::scheduled: label = L::of().wfDetailEventScheduled(); break;
        case SchedulerEventType::fired: label = L::of().wfDetailEventFired(); break;
        case SchedulerEventType::started: label = L::of().wfDetailEventStarted(), colour = 0xFF0277BDu; break;
        case SchedulerEventType::completed: label = L::of().wfDetailEventCompleted(), colour = kGreen; break;
        case SchedulerEventType::failed: label = L::of().wfFailed(), colour = kRed; break;
        case SchedulerEventType::skipped: label = L::of().wfDetailEventSkipped(), colour = 0xFFFF9800u; break;
        case SchedulerEventType::alarm: label = L::of().wfDetailEventAlarm(); break;
        }
        auto* row = new QWidget(card);
        auto* h = new QHBoxLayout(row);
        h->setContentsMargins(0, 2, 0, 2);
        auto* badge = new QLabel(label, row);
        badge->setObjectName(QStringLiteral("schedulerBadge"));
        // One width for every badge, so the dates and details beside them start at the same place.
        badge->setFixedWidth(72);
        badge->setAlignment(Qt::AlignCenter);
        const QColor c = QColor::fromRgba(colour);
        // Text and background share one colour, the background at 14 percent. Green, 4CAF50, gives
        // %1 as its name and %2 to %4 as 76, 175 and 80.
        badge->setStyleSheet(QStringLiteral("QLabel { color: %1; background: rgba(%2,%3,%4,0.14); border-radius: 4px; "
                                            "font-weight: bold; font-size: 11px; padding: 2px; }")
                                 .arg(c.name())
                                 .arg(c.red())
                                 .arg(c.green())
                                 .arg(c.blue()));
        h->addWidget(badge, 0, Qt::AlignTop);
        auto* texts = new QVBoxLayout;
        texts->setSpacing(1);
        texts->addWidget(greyLine(_formatDate(e.timestamp), row));
        if (e.detail) texts->addWidget(greyLine(*e.detail, row));
        h->addLayout(texts, 1);
        card->body()->addWidget(row);
        _fields.back().second.emplace_back(label, e.detail.value_or(QString()));
    }
}

// Takes the path by value: the coroutine outlives the click that started it, and a reference into
// the chip's handler could dangle after the first wait.
QCoro::Task<void> WorkflowDetailScreen::_openPath(QString path) {
    QPointer<WorkflowDetailScreen> self(this);
    const L& l = L::of(this);
    // Checked before the opener is asked, so a file that has disappeared gets its own message
    // instead of the opener's.
    if (!QFileInfo::exists(path)) {
        failure(l.wfDetailPathNotFound());
        co_return;
    }
    // Stays unset on success. A refusal by the opener and an exception both end up here, so one
    // place at the end reports them. The chip's handler connects an empty callback and looks at no
    // outcome.
    std::optional<QString> problem;
    try {
        auto opening = Launcher::open(QUrl::fromLocalFile(path));
        problem = co_await opening;
        // The opener's own words ("xdg-open: …") after what failed.
        if (problem) {
            // Fetched again after the wait, as the language may have changed since the start.
            const L& now = L::of();
            problem = now.wfDetailOpenFailed() + shownPeerError(now, *problem);
        }
    } catch (...) {
        problem = L::of().wfDetailOpenFailed() + mcp_core::errorText(std::current_exception());
    }
    // If the screen was closed during the wait, there is nowhere to show the message and it is
    // dropped.
    if (problem && self) self->failure(*problem);
}

QCoro::Task<void> WorkflowDetailScreen::_openRemoteOutputFile(_OutputRunDir dir, QString reference) {
    QPointer<WorkflowDetailScreen> self(this);
    // Asked for again at the click, because the mode may have changed since the chip was drawn.
    // The coroutine keeps this copy through its waits.
    const auto client = serverClient();
    if (!client) {
        failure(L::of().wfDetailServerNotConnected());
        co_return;
    }
    std::optional<QString> problem;
    try {
        // Inside the try block, so a failure while splitting the reference is reported like a
        // failed download.
        const auto [folder, file] = _parseRemoteFileRef(dir, reference);
        auto fetching = client->downloadTaskOutputFile(_task.id(), folder, file);
        const QByteArray bytes = co_await fetching;
        // What follows uses the screen, as the parent of the preview for one, so it stops here if
        // the screen was closed during the download.
        if (!self) co_return;
        // Looks at both name and content; a type that cannot be told counts as plain binary data.
        const QString mime = mimeTypeOf(file, bytes).value_or(QStringLiteral("application/octet-stream"));
        // Text opens in a preview inside the application. Everything else is written to a local
        // file first, since the system's opener needs a path.
        if (_isTextLikeFile(file, mime)) {
            QString text = QString::fromUtf8(bytes);
            // The ending is compared in lower case, so REPORT.JSON is laid out as well.
            if (file.toLower().endsWith(QLatin1String(".json"))) text = _prettyPrintIfJson(text);
            auto* preview = new TextPreviewDialog(_basename(file), text);
            AdaptiveDialogFrame::present(this, preview);
            co_return;
        }
        auto writing = writeOpenedServerFile(file, bytes);
        // From here to the last test nothing touches the screen, so the file still opens if the
        // screen was closed while it was being written.
        const QString path = co_await writing;
        auto opening = Launcher::open(QUrl::fromLocalFile(path));
        problem = co_await opening;
        if (problem) problem = L::of().wfDetailOpenFailed() + shownPeerError(L::of(), *problem);
    } catch (...) {
        problem = L::of().wfDetailOpenFailed() + mcp_core::errorText(std::current_exception());
    }
    if (problem && self) self->failure(*problem);
}

} // namespace norbrel
