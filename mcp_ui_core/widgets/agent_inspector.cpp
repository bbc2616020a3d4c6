#include "mcp_ui_core/widgets/agent_inspector.h"
#include "mcp_ui_core/widgets/relabel.h"

#include "mcp_ui_core/mcp_localizations.h"
#include "mcp_ui_core/playground_controller.h"
#include "mcp_ui_core/utils/stream_pacer.h"
#include "mcp_ui_core/utils/text_contrast.h"
#include "mcp_ui_core/widgets/banded_scroll_bar_style.h"
#include "mcp_ui_core/widgets/chat_bubble_parts.h"
#include "mcp_ui_core/widgets/embedded_llm/picker_host.h"

#include "mcp_core/utils/clock.h"

#include <QEvent>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollBar>
#include <QStyledItemDelegate>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <array>
#include <utility>

namespace mcp_ui_core {

namespace {

// A sheet set again, even the same, polishes the widget anew; the panel
// refreshes many times a second while a reply streams.
void restyle(QWidget* widget, const QString& sheet) {
    if (widget->styleSheet() != sheet) widget->setStyleSheet(sheet);
}

constexpr int kInnerMargin = 16;

// The model's and the provider's names come from a server: no label here is read as markup.
QLabel* named(QLabel* label, const char* name) {
    label->setObjectName(QString::fromLatin1(name));
    label->setTextFormat(Qt::PlainText);
    return label;
}

QFrame* card(const char* title, QVBoxLayout*& body, const char* name) {
    auto* frame = new QFrame;
    frame->setObjectName(QString::fromLatin1(name));
    frame->setStyleSheet(QStringLiteral("#%1 { border: 1px solid rgba(148, 163, 184, 0.35); border-radius: 10px; }")
                             .arg(QString::fromLatin1(name)));
    body = new QVBoxLayout(frame);
    body->setContentsMargins(12, 10, 12, 10);
    auto* label = labelled(new QLabel, title);
    holdReadableTone(label, QColor(0x94A3B8), QStringLiteral("font-size: 11px;"));
    body->addWidget(label);
    return frame;
}

struct RowLook {
    PickerIcon icon;
    QColor color;
};

RowLook lookOf(const QString& type) {
    if (type == QLatin1String("system")) return {PickerIcon::warning, QColor(0xF97316)};
    if (type == QLatin1String("user")) return {PickerIcon::speech, QColor(0xA855F7)};
    if (type == QLatin1String("tool_call")) return {PickerIcon::wrench, QColor(0xF59E0B)};
    if (type == QLatin1String("tool_response")) return {PickerIcon::checkCircle, QColor(0x22C55E)};
    if (type == QLatin1String("assistant")) return {PickerIcon::chip, QColor(0x3B82F6)};
    return {PickerIcon::info, QColor(0x94A3B8)};
}

QString money(double value, int decimals) { return QString::number(value, 'f', decimals); }

// Ten times a second while a reply streams.
constexpr qint64 kStreamFrameMs = 100;

} // namespace

// The list asks a row for its size whenever it lays its rows out (a row
// added, a row grown) and again for each row's place (every row button is
// placed after a layout), and a word-wrapped row lays its text out to answer:
// a long log would be laid out whole many times a chunk. Each row's size is
// kept for its text, width and font, so only the rows that changed are
// measured. The list measures with two widths (laying out, placing), so a row
// keeps one size for each. A row whose text changed is laid out again by the
// list itself, from these sizes.
class InspectorLogDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        const QString text = index.data(Qt::DisplayRole).toString();
        Sizes& sizes = _sizes[index.internalPointer()];
        for (const Measured& m : sizes.kept)
            if (m.width == option.rect.width() && m.size.isValid() && m.decoration == option.decorationSize &&
                m.font == option.font && m.text == text)
                return m.size;
        const QSize size = QStyledItemDelegate::sizeHint(option, index);
        std::size_t slot = sizes.next;
        for (std::size_t i = 0; i < sizes.kept.size(); ++i)
            if (sizes.kept[i].width == option.rect.width()) slot = i;
        if (slot == sizes.next) sizes.next = (sizes.next + 1) % sizes.kept.size();
        sizes.kept[slot] = {text, option.rect.width(), option.decorationSize, option.font, size};
        return size;
    }
    // Each row button is placed after every layout of the list, where its
    // row's text goes: finding that lays the text out. The place within the
    // row is kept for the row's text and size; only the row's corner moves.
    void updateEditorGeometry(QWidget* editor, const QStyleOptionViewItem& option,
                              const QModelIndex& index) const override {
        const QString text = index.data(Qt::DisplayRole).toString();
        Placed& placed = _places[index.internalPointer()];
        if (!placed.size.isValid() || placed.size != option.rect.size() || placed.text != text ||
            placed.font != option.font || placed.decoration != option.decorationSize ||
            placed.direction != option.direction) {
            QStyledItemDelegate::updateEditorGeometry(editor, option, index);
            placed = {text,
                      option.rect.size(),
                      option.font,
                      option.decorationSize,
                      option.direction,
                      editor->geometry().translated(-option.rect.topLeft())};
            return;
        }
        editor->setGeometry(placed.within.translated(option.rect.topLeft()));
    }
    // A row's item is freed: another row may come to live at its address.
    void forget(const void* row) {
        _sizes.remove(row);
        _places.remove(row);
    }
    void forgetAll() {
        _sizes.clear();
        _places.clear();
    }

private:
    struct Measured {
        QString text;
        int width = 0;
        QSize decoration;
        QFont font;
        QSize size;
    };
    struct Sizes {
        std::array<Measured, 2> kept;
        std::size_t next = 0;
    };
    struct Placed {
        QString text;
        QSize size;
        QFont font;
        QSize decoration;
        Qt::LayoutDirection direction = Qt::LeftToRight;
        QRect within;
    };
    mutable QHash<const void*, Sizes> _sizes;
    mutable QHash<const void*, Placed> _places;
};

AgentInspector::AgentInspector(PlaygroundController& controller, std::function<void()> onClose, QWidget* parent)
    : QFrame(parent), _controller(&controller), _onClose(std::move(onClose)) {
    setObjectName(QStringLiteral("agentInspector"));
    // Figures and log rows read at a glance need not follow a reply frame
    // by frame; the stream's end is shown as soon as the turn is over.
    _pacer = new StreamPacer([this] { refresh(); }, this, StreamPacer::Pace{kStreamFrameMs, false});
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);

    auto* header = new QHBoxLayout;
    header->setContentsMargins(16, 10, 8, 10);
    auto* chart = new QLabel;
    const QIcon chartIcon = PickerHost::iconOrNone(PickerIcon::speedometer, QColor(0xF97316), 18);
    if (!chartIcon.isNull()) chart->setPixmap(chartIcon.pixmap(18, 18));
    header->addWidget(chart);
    auto* title = named(labelled(new QLabel, "agentInspector"), "inspectorTitle");
    QFont bold = title->font();
    bold.setBold(true);
    title->setFont(bold);
    // "Agenten-Inspektor" beside the status takes two lines in a narrow panel.
    title->setWordWrap(true);
    header->addWidget(title, 1);
    _statusDot = named(new QLabel, "inspectorStatusDot");
    _statusDot->setFixedSize(8, 8);
    header->addWidget(_statusDot);
    _status = named(new QLabel, "inspectorStatus");
    header->addWidget(_status);
    auto* close = new QToolButton;
    close->setObjectName(QStringLiteral("inspectorClose"));
    tooltipped(close, "close", true);
    close->setIcon(PickerHost::iconOrNone(PickerIcon::close, palette().color(QPalette::Text), 16));
    if (close->icon().isNull()) close->setText(QStringLiteral("×"));
    close->setAutoRaise(true);
    connect(close, &QToolButton::clicked, this, [this] {
        if (_onClose) _onClose();
    });
    header->addWidget(close);
    column->addLayout(header);
    auto* divider = new QFrame;
    divider->setFrameShape(QFrame::HLine);
    column->addWidget(divider);

    auto* inner = new QVBoxLayout;
    inner->setContentsMargins(kInnerMargin, kInnerMargin, kInnerMargin, kInnerMargin);
    inner->setSpacing(10);
    QVBoxLayout* body = nullptr;
    inner->addWidget(card("inspectorActiveModel", body, "inspectorModelCard"));
    _modelName = named(new QLabel, "inspectorModelName");
    QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    mono.setBold(true);
    _modelName->setFont(mono);
    // Both lines wrap: at the panel's narrowest a provider such as "Eigener
    // OpenAI-kompatibler Anbieter" and a long model name do not fit on one line.
    _modelName->setWordWrap(true);
    body->addWidget(_modelName);
    _provider = named(new QLabel, "inspectorProvider");
    _provider->setWordWrap(true);
    body->addWidget(_provider);

    inner->addWidget(card("inspectorTokenUsage", body, "inspectorTokenCard"));
    _tokens = named(new QLabel, "inspectorTokens");
    body->addWidget(_tokens, 0, Qt::AlignRight);
    _usage = new QProgressBar;
    _usage->setObjectName(QStringLiteral("inspectorUsageBar"));
    _usage->setRange(0, 1000);
    _usage->setTextVisible(false);
    _usage->setFixedHeight(6);
    body->addWidget(_usage);
    // The price line wraps over the card's width; the badge and the cost
    // keep their whole text on the line below, in a narrow panel too.
    _priceLine = named(new QLabel, "inspectorPriceLine");
    _priceLine->setWordWrap(true);
    body->addWidget(_priceLine);
    auto* priceRow = new QHBoxLayout;
    _priceBadge = named(new QLabel, "inspectorPriceBadge");
    priceRow->addWidget(_priceBadge);
    priceRow->addStretch(1);
    _cost = named(new QLabel, "inspectorCost");
    holdReadableTone(_cost, QColor(0xF97316));
    priceRow->addWidget(_cost);
    body->addLayout(priceRow);

    auto* counters = new QBoxLayout(QBoxLayout::LeftToRight);
    _counters = counters;
    _counterCards[0] = card("inspectorToolCalls", body, "inspectorToolCallsCard");
    counters->addWidget(_counterCards[0]);
    _toolCalls = named(new QLabel, "inspectorToolCalls");
    body->addWidget(_toolCalls);
    _counterCards[1] = card("inspectorSentChars", body, "inspectorSentCharsCard");
    counters->addWidget(_counterCards[1]);
    _sentChars = named(new QLabel, "inspectorSentChars");
    body->addWidget(_sentChars);
    inner->addLayout(counters);

    auto* logHeader = new QHBoxLayout;
    // A narrow panel shortens the title, never the buttons beside it.
    auto* logTitle = labelled(new QLabel, "inspectorLiveLogs");
    logTitle->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    tooltipped(logTitle, "inspectorLiveLogs");
    logHeader->addWidget(logTitle, 1);
    _order = new QToolButton;
    _order->setObjectName(QStringLiteral("inspectorOrder"));
    _order->setAutoRaise(true);
    connect(_order, &QToolButton::clicked, this, &AgentInspector::toggleOrder);
    logHeader->addWidget(_order);
    auto* clear = labelled(new QPushButton, "inspectorClearLogs");
    clear->setObjectName(QStringLiteral("inspectorClearLogs"));
    clear->setAutoDefault(false);
    connect(clear, &QPushButton::clicked, this, &AgentInspector::clearLogs);
    logHeader->addWidget(clear);
    inner->addLayout(logHeader);

    _logs = new QListWidget;
    _logs->setObjectName(QStringLiteral("inspectorLogs"));
    _logs->setUniformItemSizes(false);
    _logs->setWordWrap(true);
    _logs->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    _logs->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    // The bar moves with every row a streaming reply adds; its groove drawn
    // whole goes through the painter's thread pool each time.
    auto* barStyle = new BandedScrollBarStyle;
    barStyle->setParent(this);
    _logs->verticalScrollBar()->setStyle(barStyle);
    _logDelegate = new InspectorLogDelegate(_logs);
    _logs->setItemDelegate(_logDelegate);
    // The reader follows the new rows while he stays where they come in (the
    // end, or the top when the newest come first); rows added below him
    // leave him following.
    connect(_logs->verticalScrollBar(), &QScrollBar::valueChanged, this, [this](int value) {
        if (_movingLogs) return;
        const int slack = 4;
        _followLogs = _ascending ? value >= _logs->verticalScrollBar()->maximum() - slack : value <= slack;
    });
    // Rows laid out later (the list just shown, a row's height found) keep the newest in sight.
    connect(_logs->verticalScrollBar(), &QScrollBar::rangeChanged, this, [this](int min, int max) {
        if (!_followLogs) return;
        const bool moving = std::exchange(_movingLogs, true);
        _logs->verticalScrollBar()->setValue(_ascending ? max : min);
        _movingLogs = moving;
    });
    connect(_logs, &QListWidget::itemActivated, this, [this](QListWidgetItem* item) { openDetails(_logs->row(item)); });
    connect(_logs, &QListWidget::itemClicked, this, [this](QListWidgetItem* item) { openDetails(_logs->row(item)); });
    inner->addWidget(_logs, 1);
    _emptyLogs = named(labelled(new QLabel, "inspectorNoLogs"), "inspectorNoLogs");
    holdReadableTone(_emptyLogs, QColor(0x94A3B8));
    _emptyLogs->setAlignment(Qt::AlignCenter);
    inner->addWidget(_emptyLogs, 1);
    column->addLayout(inner, 1);

    listen();
    // The model's lines are composed again in the new language.
    relabelOnLanguageChange(this, [this] { refresh(); });
    // The price is asked once the panel has been drawn.
    QTimer::singleShot(0, this, &AgentInspector::requestPrice);
}

void AgentInspector::fitCounters() {
    if (!_counters) return;
    // Side by side while both cards keep their whole titles ("Gesendete
    // Zeichen" is wider than half a narrow panel), one under the other else.
    const int room = width() - 2 * kInnerMargin;
    const int gap = std::max(6, _counters->spacing());
    const int need = _counterCards[0]->sizeHint().width() + _counterCards[1]->sizeHint().width() + gap;
    const auto direction = need <= room ? QBoxLayout::LeftToRight : QBoxLayout::TopToBottom;
    if (_counters->direction() != direction) _counters->setDirection(direction);
}

void AgentInspector::resizeEvent(QResizeEvent* event) {
    QFrame::resizeEvent(event);
    fitCounters();
}

void AgentInspector::changeEvent(QEvent* event) {
    QFrame::changeEvent(event);
    // The titles take their new language first.
    if (event->type() == QEvent::LanguageChange) QTimer::singleShot(0, this, &AgentInspector::fitCounters);
}

AgentInspector::~AgentInspector() { _controller->removeListener(_listener); }

void AgentInspector::listen() {
    const QPointer<AgentInspector> self(this);
    _listener = _controller->addListener([self] {
        if (self) self->schedule();
    });
}

void AgentInspector::setController(PlaygroundController& controller) {
    if (&controller == _controller) return;
    _controller->removeListener(_listener);
    _controller = &controller;
    listen();
    schedule();
    QTimer::singleShot(0, this, &AgentInspector::requestPrice);
}

void AgentInspector::requestPrice() {
    if (!_controller->activeModelPrice() && !_controller->isFetchingPrice()) _controller->fetchActiveModelPrice();
}

// A streamed reply notifies per chunk; the panel reads the whole
// conversation, so it does that once for a batch of chunks, not once a chunk.
void AgentInspector::schedule() { _pacer->changed(_controller->isGenerating()); }

void AgentInspector::toggleOrder() {
    _ascending = !_ascending;
    _followLogs = true;
    refresh();
}

void AgentInspector::clearLogs() {
    _clearTime = mcp_core::Clock::instance().now();
    refresh();
}

void AgentInspector::refresh() {
    ++_refreshes;
    InspectorInputs in = InspectorInputs::of(*_controller);
    in.clearTime = _clearTime;
    in.ascending = _ascending;
    std::vector<InspectorLogEntry> shown = std::move(_model.logs);
    // Rows made in another language are all made again.
    if (const QString language = McpPlaygroundLocalizations::of().languageCode(); language != _rowsLanguage) {
        _rowsLanguage = language;
        _logs->clear();
        _logDelegate->forgetAll();
        shown.clear();
    }
    _model = InspectorModel::compute(in);
    const InspectorModel& m = _model;

    _status->setText(chatText(m.generating ? "inspectorProcessing" : "inspectorIdle"));
    restyle(_statusDot, QStringLiteral("background: %1; border-radius: 4px;")
                            .arg(m.generating ? QStringLiteral("#22C55E") : QStringLiteral("#94A3B8")));
    _modelName->setText(m.modelName.isEmpty() ? chatText("inspectorNoModel") : m.modelName);
    _provider->setText(chatText("inspectorProviderPrefix") + m.providerName);
    _tokens->setText(QString::number(m.inputTokens + m.outputTokens) + QStringLiteral(" / ") +
                     QString::number(m.contextWindow));
    _usage->setValue(static_cast<int>(std::lround(m.usageShare * 1000)));
    _usage->setProperty("high", m.usageHigh);
    restyle(_usage, QStringLiteral("QProgressBar { border: none; background: rgba(148, 163, 184, 0.25); "
                                   "border-radius: 3px; } QProgressBar::chunk { background: %1; border-radius: "
                                   "3px; }")
                        .arg(m.usageHigh ? QStringLiteral("#EF4444") : QStringLiteral("#F97316")));
    QString badge;
    QString badgeColor;
    switch (m.priceLine) {
    case InspectorPriceLine::resolving:
        _priceLine->setText(chatText("inspectorResolvingPrice"));
        restyle(_priceLine, QStringLiteral("font-style: italic;"));
        break;
    case InspectorPriceLine::local:
        _priceLine->setText(chatText("inspectorLocalPrice"));
        restyle(_priceLine, QStringLiteral("color: #15803D;"));
        badge = QStringLiteral("0");
        badgeColor = QStringLiteral("#22C55E");
        break;
    case InspectorPriceLine::unknown:
        _priceLine->setText(chatText("inspectorPriceUnknown"));
        restyle(_priceLine, {});
        badge = chatText("inspectorBadgeUnknown");
        badgeColor = QStringLiteral("#94A3B8");
        break;
    case InspectorPriceLine::live:
        _priceLine->setText(chatText("inspectorPriceLive")
                                .replace(QStringLiteral("{in}"), money(m.inputPrice, 2))
                                .replace(QStringLiteral("{out}"), money(m.outputPrice, 2)));
        restyle(_priceLine, {});
        badge = chatText("inspectorBadgeLive");
        badgeColor = QStringLiteral("#22C55E");
        break;
    }
    _priceBadge->setVisible(!badge.isEmpty());
    _priceBadge->setText(badge);
    restyle(_priceBadge, QStringLiteral("background: %1; color: %2; border-radius: 6px; padding: 0 6px;")
                             .arg(badgeColor, readableOn(QColor(badgeColor)).name()));
    _cost->setText(chatText("inspectorCost") + money(m.cost, 4));
    _toolCalls->setText(QString::number(m.toolCalls));
    _sentChars->setText(QString::number(m.sentChars));

    _order->setText(_ascending ? QStringLiteral("↑") : QStringLiteral("↓"));
    _order->setToolTip(chatText(_ascending ? "inspectorAscending" : "inspectorDescending"));
    _order->setAccessibleName(_order->toolTip());

    syncLogRows(shown);
    _logs->setVisible(!m.logs.empty());
    _emptyLogs->setVisible(m.logs.empty());
    if (_followLogs) {
        const bool moving = std::exchange(_movingLogs, true);
        if (_ascending) _logs->scrollToBottom();
        else _logs->scrollToTop();
        _movingLogs = moving;
    }
}

namespace {

// A row's look: its details are read from the model when opened.
bool sameRow(const InspectorLogEntry& a, const InspectorLogEntry& b) {
    return a.type == b.type && a.summary == b.summary && a.details.has_value() == b.details.has_value() &&
           a.time == b.time;
}

} // namespace

void AgentInspector::syncLogRows(const std::vector<InspectorLogEntry>& shown) {
    // A streamed reply changes one row per chunk, and the list lays out all
    // its rows again for each row added or taken: the rows that kept their
    // place are left alone, the streaming one is updated where it is, and
    // only rows that are really new or gone are added or taken.
    const std::vector<InspectorLogEntry>& now = _model.logs;
    std::size_t head = 0;
    while (head < shown.size() && head < now.size() && sameRow(shown[head], now[head])) ++head;
    std::size_t tail = 0;
    while (tail < shown.size() - head && tail < now.size() - head &&
           sameRow(shown[shown.size() - 1 - tail], now[now.size() - 1 - tail]))
        ++tail;
    // The same message (its kind and time) with a new text keeps its row.
    std::size_t kept = 0;
    while (head + kept < shown.size() - tail && head + kept < now.size() - tail &&
           shown[head + kept].type == now[head + kept].type && shown[head + kept].time == now[head + kept].time)
        ++kept;
    // So do rows that another message of the same kind takes one for one (a
    // streamed reply ends as a new message where it streamed): a row taken
    // and one added would lay the whole list out twice.
    const std::size_t changedShown = shown.size() - tail - head;
    if (changedShown == now.size() - tail - head) {
        std::size_t same = kept;
        while (same < changedShown && shown[head + same].type == now[head + same].type) ++same;
        if (same == changedShown) kept = same;
    }
    for (std::size_t i = 0; i < kept; ++i) fillLogRow(_logs->item(static_cast<int>(head + i)), now[head + i]);
    for (std::size_t row = shown.size() - tail; row-- > head + kept;) {
        QListWidgetItem* item = _logs->takeItem(static_cast<int>(row));
        _logDelegate->forget(item);
        delete item;
    }
    for (std::size_t row = head + kept; row < now.size() - tail; ++row) insertLogRow(static_cast<int>(row), now[row]);
}

void AgentInspector::insertLogRow(int row, const InspectorLogEntry& entry) {
    auto* item = new QListWidgetItem;
    _logs->insertItem(row, item);
    fillLogRow(item, entry);
}

void AgentInspector::fillLogRow(QListWidgetItem* item, const InspectorLogEntry& entry) {
    const QString text = entry.summary + QLatin1Char('\n') + InspectorModel::formatTimestamp(entry.time);
    if (item->data(Qt::UserRole).toString() != entry.type) {
        const RowLook look = lookOf(entry.type);
        item->setIcon(PickerHost::iconOrNone(look.icon, look.color, 16));
        item->setData(Qt::UserRole, entry.type);
    }
    if (item->text() != text) item->setText(text);
    const bool details = entry.details.has_value();
    item->setData(Qt::UserRole + 1, details);
    if (details == (_logs->itemWidget(item) != nullptr)) return;
    if (!details) {
        item->setToolTip({});
        _logs->removeItemWidget(item);
        return;
    }
    item->setToolTip(chatText("inspectorExpand"));
    // The row's own button, beside its last line: the time, which is short.
    auto* cell = new QWidget;
    auto* line = new QHBoxLayout(cell);
    line->setContentsMargins(0, 0, 2, 0);
    line->addStretch(1);
    auto* expand = new QToolButton;
    expand->setObjectName(QStringLiteral("inspectorExpand"));
    expand->setAutoRaise(true);
    expand->setToolTip(chatText("inspectorExpand"));
    expand->setAccessibleName(expand->toolTip());
    expand->setIcon(PickerHost::iconOrNone(PickerIcon::arrowDown, palette().color(QPalette::Text), 14));
    if (expand->icon().isNull()) expand->setText(QStringLiteral("\u25BE"));
    line->addWidget(expand, 0, Qt::AlignBottom);
    connect(expand, &QToolButton::clicked, this, [this, item] { openDetails(_logs->row(item)); });
    _logs->setItemWidget(item, cell);
}

void AgentInspector::openDetails(int row) {
    if (row < 0 || row >= static_cast<int>(_model.logs.size())) return;
    const InspectorLogEntry& entry = _model.logs[static_cast<std::size_t>(row)];
    if (!entry.details || !PickerHost::isInstalled()) return;
    auto* page = new QWidget;
    page->setObjectName(QStringLiteral("inspectorDetails"));
    auto* column = new QVBoxLayout(page);
    auto* title = named(new QLabel(chatText(entry.type == QLatin1String("system") ? "inspectorSystemPromptTitle"
                                                                                  : "inspectorLogDetails")),
                        "inspectorDetailsTitle");
    column->addWidget(title);
    auto* text = new QPlainTextEdit(*entry.details);
    text->setObjectName(QStringLiteral("inspectorDetailsText"));
    text->setReadOnly(true);
    QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    mono.setPointSize(12);
    text->setFont(mono);
    column->addWidget(text, 1);
    auto* close = new QPushButton(chatText("close"));
    close->setObjectName(QStringLiteral("inspectorDetailsClose"));
    connect(close, &QPushButton::clicked, page, [page] { PickerHost::current().answer(page, {}); });
    column->addWidget(close, 0, Qt::AlignRight);
    HostDialogShape shape;
    shape.heightPercent = 70;
    PickerHost::current().present(this, page, shape);
}

} // namespace mcp_ui_core
