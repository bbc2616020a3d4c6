/*
 * Draws the archive of episodic memory as a searchable list of collapsible cards and lets the user
 * copy a turn, clear the archive or undo the clearing. The controller owns the data: `rebuild`
 * reads it afresh and composes the count line and the cards, and runs when the controller
 * notifies, when the search text changes or when the language changes. The controller may be
 * destroyed before the dialog, so `rebuild`, `clearMemory` and the destructor ask the lifetime
 * guard before they touch it. `show` picks the shape from the window width and hands the dialog to
 * the picker host.
 */
#include "mcp_ui_core/widgets/memory_archive_dialog.h"

#include "mcp_ui_core/mcp_localizations.h"
#include "mcp_ui_core/widgets/relabel.h"
#include "mcp_ui_core/playground_controller.h"
#include "mcp_ui_core/widgets/embedded_llm/picker_host.h"
#include "mcp_ui_core/widgets/layout_rows.h"

#include <QClipboard>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

namespace mcp_ui_core {

namespace {

// Looks the key up on every call, so a text composed here keeps its language until it is composed
// again.
QString l10n(const char* key) { return McpPlaygroundLocalizations::of().get(QString::fromLatin1(key)); }

// Builds one collapsed card without a parent; the layout it is added to takes it over. `index` is
// the position in the list as drawn, so under a search the first match is "episodeCard0" whatever
// its place in the archive. The badge shows the start turn instead.
QWidget* episodeCard(const mcp_core::EpisodicMemoryEntry& entry, int index) {
    auto* card = new QFrame;
    card->setObjectName(QStringLiteral("episodeCard%1").arg(index));
    card->setFrameShape(QFrame::StyledPanel);
    auto* col = new QVBoxLayout(card);
    auto* head = new QToolButton;
    head->setObjectName(QStringLiteral("episodeHead"));
    head->setAutoRaise(true);
    head->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    auto* row = new QHBoxLayout(head);
    auto* badge = new QLabel(QString::number(entry.startTurnIndex()));
    badge->setAlignment(Qt::AlignCenter);
    badge->setFixedSize(24, 24);
    badge->setStyleSheet(QStringLiteral("border-radius: 12px; background: palette(highlight); color: white;"));
    row->addWidget(badge);
    auto* texts = new QVBoxLayout;
    auto* title = new QLabel(entry.summary());
    title->setObjectName(QStringLiteral("episodeSummary"));
    title->setWordWrap(true);
    QFont f = title->font();
    f.setWeight(QFont::DemiBold);
    title->setFont(f);
    // Caps a long summary at two lines: with a line spacing of 17 the limit is 36 pixels, and
    // further lines are cut off.
    title->setMaximumHeight(title->fontMetrics().lineSpacing() * 2 + 2);
    texts->addWidget(title);
    const QString when = entry.timestamp().toLocal().toQDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    auto* subtitle =
        new QLabel(l10n("memoryPreserved")
                       .replace(QStringLiteral("{time}"), when)
                       .replace(QStringLiteral("{tokens}"), QString::number(MemoryArchiveDialog::tokensOf(entry))));
    subtitle->setObjectName(QStringLiteral("episodeSubtitle"));
    texts->addWidget(subtitle);
    row->addLayout(texts, 1);
    // A tool button takes its size hint from its own icon and text, not from a layout put inside
    // it. Without this minimum the head would be too low for the badge and the two labels.
    head->setMinimumHeight(row->sizeHint().height());
    col->addWidget(head);

    auto* body = new QFrame;
    body->setObjectName(QStringLiteral("episodeBody"));
    // The selector names the frame because a QLabel is a QFrame too; a plain "QFrame" rule would
    // also style the labels inside.
    body->setStyleSheet(QStringLiteral("QFrame#episodeBody { background: palette(alternate-base); }"));
    auto* b = new QVBoxLayout(body);
    auto* bodyHead = new QHBoxLayout;
    auto* heading = new QLabel(
        l10n("turnRawMessages").replace(QStringLiteral("{count}"), QString::number(entry.rawMessages().size())));
    bodyHead->addWidget(heading, 1);
    auto* copy = new QToolButton;
    copy->setObjectName(QStringLiteral("copyTurnButton"));
    copy->setIcon(PickerHost::iconOrNone(PickerIcon::copy, card->palette().color(QPalette::WindowText), 16));
    tooltipped(copy, "copyTurnContent", true);
    // Composed now and captured by value: `entry` is a reference that need not outlive this call,
    // while the click comes later.
    const QString text = MemoryArchiveDialog::copyText(entry);
    QObject::connect(copy, &QToolButton::clicked, card, [card, text] {
        QGuiApplication::clipboard()->setText(text);
        // The text is on the clipboard either way; only the confirmation needs an installed host.
        if (PickerHost::isInstalled())
            PickerHost::current().showSnack(card, l10n("turnContentCopied"), SnackTone::neutral, 1);
    });
    bodyHead->addWidget(copy);
    b->addLayout(bodyHead);
    QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    for (const auto& m : entry.rawMessages()) {
        auto* line = new QLabel(QLatin1Char('[') + mcp_core::roleLabel(m.role()).toUpper() + QStringLiteral("]: ") +
                                m.content());
        line->setFont(mono);
        line->setWordWrap(true);
        line->setTextInteractionFlags(Qt::TextSelectableByMouse);
        b->addWidget(line);
    }
    // Hidden explicitly, so showing the card does not show the body with it. Every rebuild makes
    // new cards, which closes those that were open.
    body->setVisible(false);
    col->addWidget(body);
    QObject::connect(head, &QToolButton::clicked, body, [body] { body->setVisible(!body->isVisible()); });
    return card;
}

} // namespace

// Estimates a quarter of a token per UTF-16 unit, rounded to the nearest whole: 5 units give 7 / 4
// = 1, 6 give 8 / 4 = 2, and 0 or 1 give 0.
int MemoryArchiveDialog::tokensOf(const QString& content) { return (static_cast<int>(content.size()) + 2) / 4; }

// Rounds per message before adding, so the sum can differ from an estimate of the joined text: two
// messages of 6 units give 2 + 2 = 4, while 12 units at once give 3.
int MemoryArchiveDialog::tokensOf(const mcp_core::EpisodicMemoryEntry& entry) {
    int sum = 0;
    for (const auto& m : entry.rawMessages()) sum += tokensOf(m.content());
    return sum;
}

// Joins the messages with a blank line between them and none at the end; a role label "user" with
// the content "Hi" becomes "[USER]: Hi". An entry without messages gives an empty string.
QString MemoryArchiveDialog::copyText(const mcp_core::EpisodicMemoryEntry& entry) {
    QStringList lines;
    for (const auto& m : entry.rawMessages())
        lines << QLatin1Char('[') + mcp_core::roleLabel(m.role()).toUpper() + QStringLiteral("]: ") + m.content();
    return lines.join(QStringLiteral("\n\n"));
}

MemoryArchiveDialog::MemoryArchiveDialog(PlaygroundController& controller, bool fullWindow, QWidget* parent)
    : QWidget(parent), _controller(controller), _controllerAlive(controller.lifetimeGuard()), _fullWindow(fullWindow) {
    setObjectName(QStringLiteral("memoryArchive"));
    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(fullWindow ? 16 : 20, fullWindow ? 16 : 20, fullWindow ? 16 : 20, fullWindow ? 16 : 20);
    auto* top = new QHBoxLayout;
    // Made once and placed by shape: before the titles in a full window, after them in a dialog,
    // where the badge takes the leading place.
    QToolButton* close = PickerHost::closeButton(this, QStringLiteral("memoryArchiveClose"), tableText("close"));
    if (fullWindow) top->addWidget(close);
    if (!fullWindow) {
        auto* badge = new QLabel;
        badge->setPixmap(
            PickerHost::iconOrNone(PickerIcon::brain, palette().color(QPalette::Highlight), 22).pixmap(22, 22));
        top->addWidget(badge);
    }
    auto* titles = new QVBoxLayout;
    auto* title = labelled(new QLabel, "episodicMemoryArchive");
    title->setObjectName(QStringLiteral("memoryArchiveTitle"));
    QFont bold = title->font();
    bold.setBold(true);
    title->setFont(bold);
    titles->addWidget(title);
    _count = new QLabel;
    _count->setObjectName(QStringLiteral("memoryArchiveCount"));
    titles->addWidget(_count);
    top->addLayout(titles, 1);
    if (!fullWindow) top->addWidget(close);
    root->addLayout(top);

    auto* searchRow = new QHBoxLayout;
    _search = new QLineEdit;
    _search->setObjectName(QStringLiteral("memorySearch"));
    placeheld(_search, "memorySearchHint");
    _search->addAction(PickerHost::iconOrNone(PickerIcon::search, palette().color(QPalette::WindowText), 16),
                       QLineEdit::LeadingPosition);
    searchRow->addWidget(_search, 1);
    _clearSearch = new QToolButton;
    _clearSearch->setObjectName(QStringLiteral("memorySearchClear"));
    _clearSearch->setIcon(PickerHost::iconOrNone(PickerIcon::close, palette().color(QPalette::WindowText), 14));
    tooltipped(_clearSearch, "clear");
    // Clearing the field emits `textChanged`, which redraws the list; no separate call to
    // `rebuild` is needed.
    connect(_clearSearch, &QToolButton::clicked, _search, &QLineEdit::clear);
    searchRow->addWidget(_clearSearch);
    root->addLayout(searchRow);
    // `rebuild` uses the list and the clear button, which are created further down, so the search
    // text must not be set before the constructor has made them.
    connect(_search, &QLineEdit::textChanged, this, &MemoryArchiveDialog::rebuild);

    auto* scroll = new QScrollArea;
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto* listHost = new QWidget;
    _list = new QVBoxLayout(listHost);
    _list->setSpacing(8);
    scroll->setWidget(listHost);
    root->addWidget(scroll, 1);

    auto* footer = new QHBoxLayout;
    auto* active = labelled(new QLabel, "memoryToolActive");
    QFont italic = active->font();
    italic.setItalic(true);
    italic.setPointSizeF(italic.pointSizeF() * 0.85);
    active->setFont(italic);
    active->setStyleSheet(QStringLiteral("color: palette(highlight);"));
    footer->addWidget(active, 1);
    _clear = labelled(new QPushButton, "clearMemory");
    _clear->setObjectName(QStringLiteral("clearMemoryButton"));
    _clear->setFlat(true);
    connect(_clear, &QPushButton::clicked, this, &MemoryArchiveDialog::clearMemory);
    footer->addWidget(_clear);
    root->addLayout(footer);

    // Registered after the widgets `rebuild` writes to exist. The callback captures `this`, so the
    // handle is kept for the destructor to remove it.
    _listener = _controller.addListener([this] { rebuild(); });
    setMinimumSize(360, 420);
    // The cards are composed again in the new language.
    relabelOnLanguageChange(this, [this] { rebuild(); });
}

MemoryArchiveDialog::~MemoryArchiveDialog() {
    // A controller that went first took its listeners with it, and the reference must not be used
    // then.
    if (_controllerAlive()) _controller.removeListener(_listener);
}

void MemoryArchiveDialog::clearMemory() {
    if (!_controllerAlive()) return;
    // Copied before the clearing, since Undo has nothing else to restore from.
    const std::vector<mcp_core::EpisodicMemoryEntry> kept = _controller.memoryArchive();
    _controller.clearMemoryArchive();
    // The archive is already cleared here; an empty one, or a missing host, just gets no Undo.
    if (kept.empty() || !PickerHost::isInstalled()) return;
    // The snack lives on the main window for 8 s and may outlive the page that
    // owns the controller: the Undo then has nothing to restore into.
    PlaygroundController* controller = &_controller;
    // The action captures the guard, the controller's address and the entries, but not `this`,
    // because the dialog may be closed before Undo is pressed.
    PickerHost::current().showSnack(this, l10n("memoryCleared"), SnackTone::neutral, 8,
                                    SnackAction{l10n("undo"), [alive = _controllerAlive, controller, kept] {
                                                    if (!alive()) return;
                                                    // Appends without emptying the store, so episodes
                                                    // archived since the clearing are not dropped by
                                                    // this loop.
                                                    for (const auto& e : kept)
                                                        controller->episodicMemoryStore().append(e);
                                                    // Sent once after the loop, so that listeners, an
                                                    // open archive among them, redraw with all entries
                                                    // back.
                                                    controller->notifyListeners();
                                                }});
}

void MemoryArchiveDialog::rebuild() {
    // A language change may reach a dialog that waits for its deletion after its controller went.
    if (!_controllerAlive()) return;
    // The count, the token total and the clear button follow the whole archive, not the matches of
    // the search.
    const std::vector<mcp_core::EpisodicMemoryEntry> all = _controller.memoryArchive();
    int total = 0;
    for (const auto& e : all) total += tokensOf(e);
    _count->setText(l10n(_fullWindow ? "memoryEpisodesShort" : "memoryEpisodesPreserved")
                        .replace(QStringLiteral("{count}"), QString::number(all.size()))
                        .replace(QStringLiteral("{tokens}"), QString::number(total)));
    const QString query = _search->text();
    _clearSearch->setVisible(!query.isEmpty());
    _clear->setVisible(!all.empty());
    // A query of blanks only shows everything; any other is passed to the store as typed, with its
    // outer blanks.
    const std::vector<mcp_core::EpisodicMemoryEntry> shown =
        query.trimmed().isEmpty() ? all : _controller.episodicMemoryStore().search(query);
    clearLayout(_list);
    if (shown.empty()) {
        // Tells an archive with nothing in it from a search without a match, which repeats the
        // query.
        auto* empty = new QLabel(query.isEmpty() ? l10n("memoryEmpty") + QLatin1Char('\n') + l10n("memoryEmptyDetail")
                                                 : l10n("memoryNoMatch").replace(QStringLiteral("{query}"), query));
        empty->setObjectName(QStringLiteral("memoryEmptyText"));
        empty->setAlignment(Qt::AlignCenter);
        empty->setWordWrap(true);
        // The stretch gives the text the full height to be centred in, so this branch returns
        // before the trailing stretch.
        _list->addWidget(empty, 1);
        return;
    }
    int i = 0;
    for (const auto& e : shown) _list->addWidget(episodeCard(e, i++));
    // Takes up the spare height, so that a few cards stay at the top instead of being spread out.
    _list->addStretch(1);
}

// Does nothing without a context widget or an installed host. The controller is used only before
// the wait, to build the dialog.
QCoro::Task<void> MemoryArchiveDialog::show(QWidget* context, PlaygroundController& controller) {
    if (!context || !PickerHost::isInstalled()) co_return;
    // Measured once, on the top-level window: 599 pixels give the full-screen form, 600 the
    // dialog. Resizing later does not switch an open archive.
    const bool narrow = context->window()->width() < 600;
    auto* content = new MemoryArchiveDialog(controller, narrow);
    HostDialogShape shape;
    shape.fullScreen = narrow;
    shape.maxWidth = 680;
    shape.maxHeight = 650;
    auto presenting = PickerHost::current().present(context, content, shape);
    co_await presenting;
}

} // namespace mcp_ui_core
