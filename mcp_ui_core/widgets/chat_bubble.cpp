#include "mcp_ui_core/widgets/chat_bubble.h"

#include "mcp_ui_core/mcp_localizations.h"
#include "mcp_ui_core/playground_controller.h"
#include "mcp_ui_core/services/document_export_service.h"
#include "mcp_ui_core/utils/chat_content.h"
#include "mcp_ui_core/utils/file_checks.h"
#include "mcp_ui_core/utils/markdown_html.h"
#include "mcp_ui_core/utils/markdown_style_sheet.h"
#include "mcp_ui_core/utils/text_contrast.h"
#include "mcp_ui_core/widgets/chat_bubble_parts.h"
#include "mcp_ui_core/widgets/embedded_llm/flow_layout.h"
#include "mcp_ui_core/widgets/embedded_llm/picker_host.h"
#include "mcp_ui_core/widgets/layout_rows.h"
#include "mcp_ui_core/widgets/rounded_panel_paint.h"

#include "mcp_core/utils/error_text.h"

#include <QClipboard>
#include <QEvent>
#include <QFile>
#include <QFileInfo>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QPixmapCache>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStackedWidget>
#include <QTabBar>
#include <QTextDocument>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>

namespace mcp_ui_core {

using mcp_core::ChatMessage;
using mcp_core::ChatRole;
using mcp_core::MessageType;
namespace cc = chat_content;

namespace {

const QColor kViolet(0x8B5CF6);
const QColor kIndigo(0x6366F1);
const QColor kPurple(0xA855F7);
const QColor kTeal(0x14B8A6);
const QColor kAmber(0xF59E0B);
const QColor kGreen(0x22C55E);
const QColor kRed(0xEF4444);

QString rgba(const QColor& c, double alpha) {
    return QStringLiteral("rgba(%1, %2, %3, %4)").arg(c.red()).arg(c.green()).arg(c.blue()).arg(alpha);
}

QColor kindColor(cc::ToolKind kind) {
    switch (kind) {
    case cc::ToolKind::delegate: return kIndigo;
    case cc::ToolKind::memory: return kPurple;
    case cc::ToolKind::skills: return kTeal;
    case cc::ToolKind::error: return kRed;
    case cc::ToolKind::other: break;
    }
    return kAmber;
}

QFont monospace(double points) {
    QFont f = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    f.setPointSizeF(points);
    return f;
}

// Every named label shows a name or text from a tool, a model or a file, or one of our own plain texts:
// none of them is ever read as markup.
QLabel* named(QLabel* label, const char* name) {
    label->setObjectName(QString::fromLatin1(name));
    label->setTextFormat(Qt::PlainText);
    return label;
}

// The badge of a call the user denied: a red fill with the text that reads on
// it. It paints both itself: under the page's sheet, which makes every widget's
// ground transparent, a sheet of its own was not drawn in every theme.
class DeniedBadge : public QLabel {
public:
    DeniedBadge() : QLabel(chatText("chatToolDenied")) {
        setObjectName(QStringLiteral("chatDeniedBadge"));
        setTextFormat(Qt::PlainText);
        setContentsMargins(8, 2, 8, 2);
        // What the colour checks read; the painting below does not depend on it.
        setStyleSheet(QStringLiteral("background: %1; color: %2; border-radius: 6px;")
                          .arg(fill().name(), readableOn(fill()).name()));
    }
    static QColor fill() { return QColor(0xDC, 0x26, 0x26); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(fill());
        painter.drawRoundedRect(QRectF(rect()), 6, 6);
        painter.setPen(readableOn(fill()));
        painter.setFont(font());
        painter.drawText(contentsRect(), Qt::AlignCenter, text());
    }
};

QToolButton* iconButton(PickerIcon icon, const QString& tip, const char* name, const QColor& ink) {
    auto* b = new QToolButton;
    b->setObjectName(QString::fromLatin1(name));
    b->setToolTip(tip);
    b->setAccessibleName(tip);
    b->setAutoRaise(true);
    b->setIcon(PickerHost::iconOrNone(icon, ink, 16));
    if (b->icon().isNull()) b->setText(tip);
    return b;
}

// A text of white space alone. Looked at, not copied: a message with a
// picture in it runs to megabytes.
bool isBlank(QStringView text) { return text.trimmed().isEmpty(); }

void snack(QWidget* context, const QString& text, SnackTone tone, int seconds) {
    if (PickerHost::isInstalled()) PickerHost::current().showSnack(context, text, tone, seconds);
}

McpTheme themeFor(const QWidget* w) {
    McpTheme t;
    t.dark = isDarkTheme(w);
    t.primary = w->palette().color(QPalette::Highlight);
    t.surfaceContainerHighest = w->palette().color(QPalette::AlternateBase);
    t.divider = w->palette().color(QPalette::Mid);
    return t;
}

// A read-only monospace text that may be selected.
QPlainTextEdit* selectableMono(const QString& text, double points, const char* name) {
    auto* view = new QPlainTextEdit(text);
    view->setObjectName(QString::fromLatin1(name));
    view->setReadOnly(true);
    view->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    view->setFont(monospace(points));
    view->setFrameShape(QFrame::NoFrame);
    return view;
}

// A wrapped label that keeps its heights by width while its text, font and
// margins stay: every layout above it asks again after any change below
// (a tile opened, a bubble of the conversation built), and a label lays its
// text out anew for each answer.
class WrapLabel : public QLabel {
public:
    explicit WrapLabel(const QString& text = QString()) : QLabel(text) { setWordWrap(true); }
    int heightForWidth(int width) const override {
        const Key now{text(), font(), contentsMargins(), margin(), indent()};
        if (!(now == _key)) {
            _key = now;
            _heights.clear();
        }
        if (const auto found = _heights.constFind(width); found != _heights.constEnd()) return *found;
        const int height = QLabel::heightForWidth(width);
        _heights.insert(width, height);
        return height;
    }

protected:
    void changeEvent(QEvent* event) override {
        // A sheet or a style may change what the key does not hold (padding).
        if (event->type() == QEvent::StyleChange) _heights.clear();
        QLabel::changeEvent(event);
    }

private:
    struct Key {
        QString text;
        QFont font;
        QMargins margins;
        int margin = 0;
        int indent = 0;
        bool operator==(const Key&) const = default;
    };
    mutable Key _key;
    mutable QHash<int, int> _heights;
};

// A wrapped label of plain text that the user may select and copy, with
// the mouse and then the keys. Selectable (and even only able to take the
// focus), a label keeps a text control and a document of its own, made with
// it and laid out again at every width a layout asks about: a tenth of
// building a conversation's bubbles went there, for the texts of tool calls
// and results, which are seldom selected. Without them it draws the same
// pixels, as long as its text is as tall as the label and holds no tab (it
// sets tabs at other stops, and centres a text in a taller label a pixel
// apart). So it becomes selectable when it is first pressed, and takes the
// focus the press would have given it; or when it gets the focus otherwise;
// and from the start, or as soon as it is seen, where it would not draw alike.
class SelectableLabel : public WrapLabel {
public:
    explicit SelectableLabel(const QString& text) : WrapLabel(text) {
        setTextFormat(Qt::PlainText);
        if (text.contains(u'\t')) makeSelectable();
    }

protected:
    bool event(QEvent* event) override {
        switch (event->type()) {
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonDblClick:
            if (!isSelectable()) {
                makeSelectable();
                setFocus(Qt::MouseFocusReason);
            }
            break;
        case QEvent::FocusIn: makeSelectable(); break;
        default: break;
        }
        return WrapLabel::event(event);
    }
    // Checked where it is seen: a hidden label (in a closed tile) keeps a
    // size no layout gave it.
    void showEvent(QShowEvent* event) override {
        selectableWhereItDrawsApart();
        WrapLabel::showEvent(event);
    }
    void resizeEvent(QResizeEvent* event) override {
        WrapLabel::resizeEvent(event);
        if (isVisible()) selectableWhereItDrawsApart();
    }

private:
    static constexpr Qt::TextInteractionFlags kSelectable = Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard;
    bool isSelectable() const { return textInteractionFlags() == kSelectable; }
    void makeSelectable() {
        if (!isSelectable()) setTextInteractionFlags(kSelectable);
    }
    void selectableWhereItDrawsApart() {
        if (!isSelectable() && height() != heightForWidth(width())) makeSelectable();
    }
};

// A monospace label that fits its text (the panel never lays out more than 15 lines).
QLabel* monoLabel(const QString& text, double points, const char* name) {
    auto* label = new SelectableLabel(text);
    label->setObjectName(QString::fromLatin1(name));
    label->setFont(monospace(points));
    return label;
}

QCoro::Task<void> openInBrowser(QPointer<QWidget> context, QString document) {
    try {
        co_await openHtmlInBrowserPlatform(context, document);
    } catch (const std::exception& e) {
        if (context) snack(context, chatText("chatFailedToOpenBrowser") + mcp_core::errorText(e), SnackTone::error, 4);
    }
}

QColor withAlpha(QColor c, double alpha) {
    c.setAlphaF(static_cast<float>(alpha));
    return c;
}

// A rounded panel with a fill and a hairline border that paints both itself.
// A sheet of its own per panel put every widget below it under a sheet
// style, polished again each time its branch moved to a new parent while a
// bubble was put together.
class RoundedPanel : public QFrame {
public:
    RoundedPanel(const QColor& fill, const QColor& border, double radius, QWidget* parent = nullptr)
        : QFrame(parent), _fill(fill), _border(border), _radius(radius) {
        // The border's own pixel, which the sheet kept clear of the content.
        if (_border.isValid()) setContentsMargins(1, 1, 1, 1);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        paintRoundedPanel(painter, rect(), _fill, _border, _radius);
    }

private:
    QColor _fill;
    QColor _border;
    double _radius;
};

// A label on a round fill of its own (the tool's icon).
class RoundLabel : public QLabel {
public:
    explicit RoundLabel(const QColor& fill) : _fill(fill) {}

protected:
    void paintEvent(QPaintEvent* event) override {
        {
            QPainter painter(this);
            painter.setRenderHint(QPainter::Antialiasing);
            painter.setPen(Qt::NoPen);
            painter.setBrush(_fill);
            painter.drawEllipse(QRectF(rect()));
        }
        QLabel::paintEvent(event);
    }

private:
    QColor _fill;
};

// The round avatar beside a bubble. Its sign is a colour emoji, a picture in
// its font that is decoded again for every measure and paint of a label (a
// quarter of a streamed chunk's time went there): it is drawn once per face,
// size and screen and painted from then on, its round fill with it (the
// painter hands a smoothed fill to its thread pool, which a list that
// scrolls every frame waited for).
class Avatar : public QWidget {
public:
    Avatar(QString sign, const QColor& fill) : _sign(std::move(sign)), _fill(fill) { setFixedSize(kSide, kSide); }
    QSize sizeHint() const override { return {kSide, kSide}; }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.drawPixmap(0, 0, picture());
    }

private:
    static constexpr int kSide = 32;
    QPixmap picture() const {
        const qreal ratio = devicePixelRatioF();
        const QColor ink = palette().color(foregroundRole());
        const QString key = QStringLiteral("chatAvatar|%1|%2|%3|%4|%5")
                                .arg(_sign, font().key(), QString::number(ratio), ink.name(QColor::HexArgb),
                                     _fill.name(QColor::HexArgb));
        QPixmap picture;
        if (QPixmapCache::find(key, &picture)) return picture;
        picture = QPixmap(QSize(kSide, kSide) * ratio);
        picture.setDevicePixelRatio(ratio);
        picture.fill(Qt::transparent);
        {
            QPainter painter(&picture);
            painter.setRenderHint(QPainter::Antialiasing);
            painter.setPen(Qt::NoPen);
            painter.setBrush(_fill);
            painter.drawEllipse(QRectF(0, 0, kSide, kSide));
            painter.setFont(font());
            painter.setPen(ink);
            painter.drawText(QRect(0, 0, kSide, kSide), Qt::AlignCenter, _sign);
        }
        QPixmapCache::insert(key, picture);
        return picture;
    }
    QString _sign;
    QColor _fill;
};

// A header that shows or hides the body below it.
class Tile : public RoundedPanel {
public:
    Tile(const QString& name, QWidget* header, QWidget* body, bool expanded, const QColor& fill, const QColor& border)
        : RoundedPanel(fill, border, 10), _body(body) {
        setObjectName(name);
        auto* column = new QVBoxLayout(this);
        column->setContentsMargins(10, 6, 10, 8);
        auto* top = new QHBoxLayout;
        _toggle = new QToolButton;
        _toggle->setObjectName(QStringLiteral("chatTileToggle"));
        _toggle->setAutoRaise(true);
        _toggle->setCheckable(true);
        _toggle->setChecked(expanded);
        top->addWidget(header, 1);
        top->addWidget(_toggle);
        column->addLayout(top);
        column->addWidget(body);
        QObject::connect(_toggle, &QToolButton::toggled, this, [this](bool on) { setExpanded(on); });
        setExpanded(expanded);
    }
    void setExpanded(bool on) {
        // Shown only when it was hidden: showing a body still being built
        // would polish it now, and again at each parent it moves to.
        if (!on) _body->hide();
        else if (_body->testAttribute(Qt::WA_WState_ExplicitShowHide) && _body->isHidden()) _body->show();
        _toggle->setArrowType(on ? Qt::DownArrow : Qt::RightArrow);
        if (_toggle->isChecked() != on) _toggle->setChecked(on);
    }

private:
    QWidget* _body;
    QToolButton* _toggle;
};

} // namespace

ChatBubble::ChatBubble(ChatMessage message, PlaygroundController& controller, QWidget* parent, bool buildNow)
    : QFrame(parent), _message(std::move(message)), _controller(controller) {
    setObjectName(QStringLiteral("chatBubble"));
    _root = new QVBoxLayout(this);
    _root->setContentsMargins(0, 4, 0, 4);
    const QPointer<ChatBubble> self(this);
    _listener = _controller.addListener([self] {
        if (self) self->onControllerChanged();
    });
    if (buildNow) rebuild();
}

void ChatBubble::ensureBuilt() {
    if (!_shown) rebuild();
}

ChatBubble::~ChatBubble() { _controller.removeListener(_listener); }

bool ChatBubble::isStreaming() const {
    if (!_controller.isGenerating()) return false;
    const auto last = _controller.lastMessageId();
    return last && *last == _message.id();
}

namespace {

// The conversation keeps the controller's own English lines (a model reads
// them back); the bubble shows them in the interface language, and a
// cancelled turn as stopped, not as a failure.
QString shownContent(const ChatMessage& message) {
    static const QString failed = QStringLiteral("⚠️ Execution error: ");
    const QString& content = message.content();
    if (message.role() == ChatRole::user) return content;
    if (QString stopped = McpPlaygroundLocalizations::stopNoteShown(content); !stopped.isNull()) return stopped;
    if (!content.startsWith(failed)) return content;
    return McpPlaygroundLocalizations::text("chatExecutionError") + PickerHost::errorShown(content.mid(failed.size()));
}

} // namespace

QString ChatBubble::displayedText() const {
    const QString cursor = streamCursor();
    const QString content = shownContent(_message);
    return cursor.isEmpty() ? content : content + cursor;
}

QString ChatBubble::streamCursor() const {
    if (isStreaming() && _message.role() != ChatRole::user && !_message.content().isEmpty())
        return QStringLiteral(" ▌");
    return QString();
}

bool ChatBubble::showsStreaming() const {
    if (_message.role() == ChatRole::user || _message.role() == ChatRole::system) return false;
    if (_message.type() == MessageType::toolCall || _message.type() == MessageType::log) return false;
    if (_message.type() == MessageType::toolResponse && _message.toolResult()) return false;
    return isStreaming();
}

ChatBubble::Shown ChatBubble::shownState() const {
    // A tool's tile shows the call's name and arguments or the result, never
    // the message's text: a new text alone leaves the tile as it was built.
    const bool toolTile = _message.type() == MessageType::toolCall ||
                          (_message.type() == MessageType::toolResponse && _message.toolResult());
    return Shown{toolTile ? QString() : _message.content(), _message.parts(), _message.toolResult(), showsStreaming()};
}

void ChatBubble::setMessage(ChatMessage message) {
    _message = std::move(message);
    if (!_shown) return; // built with the message it holds then
    const Shown now = shownState();
    if (_shown && *_shown == now) return;
    if (showTextInPlace(now)) return;
    rebuild();
}

bool ChatBubble::showTextInPlace(const Shown& now) {
    if (!_shown || !_textFrame) return false;
    const bool dots = !_textFrame->view && _textFrame->typing && _textFrame->panel;
    if (!_textFrame->view && !dots) return false;
    // The end of a stream only takes the cursor away: the text shows anew,
    // the bubble stays (the typing dots of an empty reply are the exception,
    // and an empty text is built anew below).
    if (now.parts != _shown->parts || now.result != _shown->result) return false;
    if (_message.type() == MessageType::toolCall || _message.type() == MessageType::toolResponse ||
        _message.type() == MessageType::log || _message.role() == ChatRole::system)
        return false;
    const QString& content = _message.content();
    if (content.isEmpty() || cc::isHtmlContent(content) || firstDataUri(content)) return false;
    const bool user = _message.role() == ChatRole::user;
    // The copy button comes below the first words that are more than blanks
    // (the dots had none); one that would go builds the bubble again.
    const bool copyButton = !isBlank(content);
    if (_textFrame->copy && !copyButton) return false;
    if (copyButton && !_textFrame->copy && !_textFrame->panel) return false;
    if (!user) {
        if (DocumentExportService::isExportableAnalysisOrPlan(content, _controller.codingSubMode()) !=
            _textFrame->exportRow)
            return false;
        if (cc::extractOptions(content) != _textFrame->options) return false;
    }
    _shown = now;
    ++_textUpdates;
    if (dots) {
        replaceTypingWithText();
    } else {
        auto* view = static_cast<ChatTextView*>(_textFrame->view.data());
        view->updateChatHtml(markdownToHtml(displayedText(), _builtDark));
    }
    if (copyButton && !_textFrame->copy) {
        QWidget* copy = buildCopyButton();
        static_cast<QVBoxLayout*>(_textFrame->panel->layout())->addWidget(copy, 0, Qt::AlignRight);
        // Shown now, not on the next turn of the loop as a layout shows
        // what it is given: the bubble is laid out and drawn once with it,
        // not drawn, grown by a line and drawn again.
        copy->show();
        _textFrame->copy = true;
    }
    return true;
}

namespace {

// The sheet of a theme, written once while the theme stays: every text view
// of a conversation asks for the same one.
const QString& markdownCss(const McpTheme& theme) {
    static McpTheme written;
    static QString css;
    if (css.isNull() || written != theme) {
        written = theme;
        css = markdownStyleSheetFromMaterialUiTheme(theme).toCss();
    }
    return css;
}

} // namespace

void ChatBubble::replaceTypingWithText() {
    // The row, the avatar and the panel stay; the first words of a reply
    // would otherwise build them all again, each one leaving the window's
    // focus chain on the way out.
    QWidget* panel = _textFrame->panel;
    auto* column = static_cast<QVBoxLayout*>(panel->layout());
    QWidget* typing = _textFrame->typing;
    const int at = column->indexOf(typing);
    delete column->takeAt(at);
    delete typing;
    QWidget* view = _textFrame->readyView;
    if (view) {
        // Placed before it is filled: hidden, it has a child's default width,
        // and its text was laid out at that, then at a guess, then at the
        // width the panel gives it. The panel keeps its width.
        view->show();
        column->activate();
        // Read whole, as a view made for the words would (the empty text
        // it holds has no block an update could grow from).
        const McpTheme theme = themeFor(this);
        static_cast<ChatTextView*>(view)->setChatHtml(markdownCss(theme), markdownToHtml(displayedText(), theme.dark));
    } else {
        view = buildMarkdown(displayedText(), panel);
        column->insertWidget(at, view);
    }
    _textFrame->view = view;
    _textFrame->readyView = nullptr;
    _textFrame->typing = nullptr;
}

QWidget* ChatBubble::buildCopyButton() {
    auto* copy = new QToolButton;
    copy->setObjectName(QStringLiteral("chatCopy"));
    copy->setText(chatText("chatCopy"));
    copy->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    copy->setIcon(PickerHost::iconOrNone(PickerIcon::copy, palette().color(QPalette::Text), 14));
    copy->setAutoRaise(true);
    connect(copy, &QToolButton::clicked, this, &ChatBubble::copyContent);
    return copy;
}

void ChatBubble::setFoldedResult(std::optional<ChatMessage> response) {
    if (_folded == response) return;
    _folded = std::move(response);
    if (_shown && _message.type() == MessageType::toolCall) rebuild();
}

void ChatBubble::onControllerChanged() {
    if (!_shown) return;
    // Only the streaming state follows the controller; the text comes through setMessage.
    if (_shown->streaming == showsStreaming()) return;
    if (!showTextInPlace(shownState())) rebuild();
}

void ChatBubble::changeEvent(QEvent* event) {
    QFrame::changeEvent(event);
    if (event->type() == QEvent::PaletteChange && _shown && isDarkTheme(this) != _builtDark) rebuild();
    // The bubble's own words (its tiles' titles, badges, buttons) in the new language.
    if (event->type() == QEvent::LanguageChange && _shown) rebuild();
}

void ChatBubble::rebuild() {
    ++_builds;
    _builtDark = isDarkTheme(this);
    _shown = shownState();
    _textFrame.reset();
    clearLayout(_root);
    QWidget* content = nullptr;
    if (_message.type() == MessageType::toolCall) content = buildToolCallBubble();
    else if (_message.type() == MessageType::toolResponse && _message.toolResult()) content = buildToolResponseBubble();
    else if (_message.role() == ChatRole::system || _message.type() == MessageType::log) content = buildSystemBox();
    else content = buildOrdinary();
    _root->addWidget(content);
}

// --- System notice ------------------------------------------------------------

QWidget* ChatBubble::buildSystemBox() {
    auto* box = new RoundedPanel(withAlpha(kRed, 0.15), withAlpha(kRed, 0.30), 8);
    box->setObjectName(QStringLiteral("chatSystemBox"));
    auto* layout = new QVBoxLayout(box);
    layout->addWidget(monoLabel(_message.content(), 12, "chatSystemText"));
    return box;
}

// --- Ordinary bubble ----------------------------------------------------------

QWidget* ChatBubble::buildOrdinary() {
    const bool user = _message.role() == ChatRole::user;
    const bool streaming = _shown->streaming;
    // Made in the places they end up: the text view's own sheet is polished
    // again at each new parent its branch is moved to.
    auto* row = new QWidget(this);
    row->setObjectName(user ? QStringLiteral("chatUserRow") : QStringLiteral("chatModelRow"));
    auto* line = new QHBoxLayout(row);
    line->setContentsMargins(0, 0, 0, 0);
    auto* avatar = new Avatar(user ? QStringLiteral("👤") : QStringLiteral("🤖"),
                              user ? withAlpha(kViolet, 0.25) : withAlpha(QColor(0x94A3B8), 0.25));
    avatar->setObjectName(user ? QStringLiteral("chatUserAvatar") : QStringLiteral("chatRobotAvatar"));

    auto* bubble = new RoundedPanel(user ? withAlpha(kViolet, 0.12) : withAlpha(QColor(0x94A3B8), 0.10),
                                    user ? withAlpha(kViolet, 0.45) : withAlpha(QColor(0x94A3B8), 0.30), 14, row);
    bubble->setObjectName(QStringLiteral("chatBubbleBody"));
    auto* column = new QVBoxLayout(bubble);
    column->setContentsMargins(12, 10, 12, 8);
    column->setSpacing(6);

    const auto& attachments = _message.attachments();
    if (attachments && !attachments->empty()) column->addWidget(buildAttachments(*attachments));
    if (_message.parts() && !_message.parts()->empty())
        if (QWidget* parts = buildParts(*_message.parts(), attachments ? &*attachments : nullptr))
            column->addWidget(parts);
    // Pictures and files in data URIs run to megabytes; the text rules read the
    // prose around them, and the text is searched for the first one only once
    // (and not again while a stream only adds to what follows it).
    const QString& content = _message.content();
    auto split = firstDataUri(content);
    QString prose = content;
    if (split) {
        prose = split->before + QStringLiteral("[") + split->file.fileName + QStringLiteral("](data:") +
                split->file.mimeType + QStringLiteral(";base64,)") + cc::withoutDataUriPayloads(split->after);
        // The cursor follows the last word, which lies after the URI.
        split->after += streamCursor();
    }
    const bool exportRow =
        !user && DocumentExportService::isExportableAnalysisOrPlan(prose, _controller.codingSubMode());
    if (exportRow) column->addWidget(buildExportRow());

    QWidget* wholeText = nullptr;
    QWidget* typing = nullptr;
    if (streaming && !user && content.isEmpty()) column->addWidget(typing = new TypingIndicator);
    else if (cc::isHtmlContent(prose)) column->addWidget(buildTextContent(displayedText()));
    else if (split) column->addWidget(buildMarkdownWithEmbeddedDataUris(QString(), split));
    else column->addWidget(wholeText = buildMarkdown(displayedText(), bubble));

    QStringList options;
    if (!user) {
        options = cc::extractOptions(prose);
        if (!options.isEmpty()) column->addWidget(buildOptionButtons(options));
    }
    const bool copyButton = !isBlank(_message.content());
    if (wholeText) _textFrame = TextFrame{wholeText, exportRow, options, copyButton, {}, bubble};
    else if (typing && !exportRow && options.isEmpty())
        _textFrame = TextFrame{nullptr, exportRow, options, copyButton, typing, bubble};
    if (copyButton) column->addWidget(buildCopyButton(), 0, Qt::AlignRight);
    if (_textFrame && _textFrame->typing) {
        // The wait for a model's first words leaves the window idle: the
        // view they will be shown in is made now, so the first chunk only
        // fills it.
        QWidget* ready = buildMarkdown(QString(), bubble);
        // Its first update makes the document the updates are read into.
        static_cast<ChatTextView*>(ready)->updateChatHtml(markdownToHtml(QString(), _builtDark));
        ready->hide();
        column->insertWidget(column->indexOf(typing) + 1, ready);
        ready->ensurePolished();
        _textFrame->readyView = ready;
    }

    if (user) {
        line->addStretch(1);
        line->addWidget(bubble, 4);
        line->addWidget(avatar, 0, Qt::AlignTop);
    } else {
        line->addWidget(avatar, 0, Qt::AlignTop);
        line->addWidget(bubble, 4);
        line->addStretch(1);
    }
    return row;
}

void ChatBubble::copyContent() {
    QGuiApplication::clipboard()->setText(_message.content());
    snack(this, chatText("chatCopied"), SnackTone::neutral, 1);
}

QWidget* ChatBubble::buildExportRow() {
    auto* row = new QWidget;
    row->setObjectName(QStringLiteral("chatExportRow"));
    auto* line = new QHBoxLayout(row);
    line->setContentsMargins(0, 0, 0, 0);
    line->addStretch(1);
    const QColor ink = palette().color(QPalette::Text);
    auto* exportButton = iconButton(PickerIcon::download, chatText("chatExportTooltip"), "chatExportMenu", ink);
    exportButton->setPopupMode(QToolButton::InstantPopup);
    auto* menu = new QMenu(exportButton);
    const QPointer<ChatBubble> self(this);
    const auto entry = [&](const char* key, const char* format) {
        QAction* action = menu->addAction(chatText(key));
        action->setData(QString::fromLatin1(format));
        connect(action, &QAction::triggered, this, [self, format] {
            if (self) self->exportAs(QString::fromLatin1(format));
        });
    };
    entry("chatExportPdf", "pdf");
    entry("chatExportWord", "docx");
    menu->addSeparator();
    entry("chatExportMarkdown", "md");
    exportButton->setMenu(menu);
    line->addWidget(exportButton);
    auto* full = iconButton(PickerIcon::search, chatText("chatViewFullScreen"), "chatViewFullScreen", ink);
    connect(full, &QToolButton::clicked, this, [self] {
        if (self) self->showFullScreenOutput(self->_message.content());
    });
    line->addWidget(full);
    return row;
}

QCoro::Task<void> ChatBubble::exportAs(QString format) {
    co_await DocumentExportService::exportDocument(this, format, _message.content(), _controller.workspaceDirectory());
}

QWidget* ChatBubble::buildOptionButtons(const QStringList& options) {
    auto* chips = new QWidget;
    chips->setObjectName(QStringLiteral("chatOptions"));
    auto* flow = new FlowLayout(chips, 8);
    for (const QString& option : options) {
        auto* chip = new QPushButton(option);
        chip->setObjectName(QStringLiteral("chatOptionChip"));
        chip->setAutoDefault(false);
        const cc::OptionTone tone = cc::optionTone(option);
        const QColor color = tone == cc::OptionTone::accept ? kGreen : tone == cc::OptionTone::reject ? kRed : kTeal;
        chip->setProperty("tone", color.name(QColor::HexRgb).toUpper());
        QFont f = chip->font();
        f.setPointSizeF(12);
        f.setWeight(QFont::DemiBold);
        chip->setFont(f);
        chip->setStyleSheet(QStringLiteral("QPushButton { color: %1; background: %2; border: 1px solid %3; "
                                           "border-radius: 14px; padding: 4px 12px; }")
                                .arg(color.name(), rgba(color, 0.12), rgba(color, 0.5)));
        PlaygroundController* controller = &_controller;
        connect(chip, &QPushButton::clicked, this, [controller, option] { controller->sendMessage(option); });
        flow->addWidget(chip);
    }
    return chips;
}

// --- Markdown -----------------------------------------------------------------

QWidget* ChatBubble::buildMarkdown(const QString& text, QWidget* parent) {
    // Made in its place: moved there after its text was in, its own sheet was polished a second time.
    auto* view = new ChatTextView(parent);
    view->setObjectName(QStringLiteral("chatMarkdown"));
    const McpTheme theme = themeFor(this);
    view->setChatHtml(markdownCss(theme), markdownToHtml(text, theme.dark));
    const QPointer<ChatBubble> self(this);
    view->onLink = [self](const QString& linkText, const QString& target) {
        if (self) self->handleLinkTap(linkText, target);
    };
    return view;
}

QWidget* ChatBubble::buildMarkdownWithEmbeddedDataUris(const QString& text) {
    return buildMarkdownWithEmbeddedDataUris(text, cc::splitAtFirstDataUri(text));
}

QWidget* ChatBubble::buildMarkdownWithEmbeddedDataUris(const QString& text,
                                                       const std::optional<chat_content::DataUriSplit>& split) {
    if (!split) return buildMarkdown(text);
    auto* column = new QWidget;
    column->setObjectName(QStringLiteral("chatMarkdownWithData"));
    auto* layout = new QVBoxLayout(column);
    layout->setContentsMargins(0, 0, 0, 0);
    if (!isBlank(split->before)) layout->addWidget(buildMarkdown(split->before));
    if (split->file.mimeType.toLower().startsWith(QLatin1String("image/")))
        layout->addWidget(buildImageContent(split->file.base64, split->file.mimeType));
    else layout->addWidget(new ChatFileCard(split->file.base64, split->file.mimeType, split->file.fileName));
    if (!isBlank(split->after)) layout->addWidget(buildMarkdownWithEmbeddedDataUris(split->after));
    return column;
}

std::optional<chat_content::DataUriSplit> ChatBubble::firstDataUri(const QString& text) {
    if (_foundDataUri) {
        const qsizetype end = _foundDataUri->split.end;
        if (text.size() >= end && QStringView(text).left(end) == QStringView(_foundDataUri->text).left(end)) {
            chat_content::DataUriSplit split = _foundDataUri->split;
            split.after = text.mid(end);
            return split;
        }
    }
    auto split = cc::splitAtFirstDataUri(text);
    if (split) _foundDataUri = FoundDataUri{text, *split};
    else _foundDataUri.reset();
    return split;
}

QCoro::Task<void> ChatBubble::handleLinkTap(QString text, QString target) {
    const auto address = cc::linkAddress(text, target);
    if (!address || !PickerHost::isInstalled()) co_return;
    const QPointer<ChatBubble> self(this);
    const QUrl url(*address);
    if (url.scheme() == QLatin1String("file")) {
        const QString path = url.toLocalFile();
        const ShownText question(
            [path] { return chatText("chatOpenLocalFile").replace(QStringLiteral("{path}"), path); });
        auto asking = PickerHost::current().confirm(this, tableText("chatOpenLocalFileTitle"), question,
                                                    tableText("cancel"), tableText("chatOpen"));
        const bool agreed = co_await std::move(asking);
        if (!self || !agreed) co_return;
        const QFileInfo info(path);
        if (!info.exists() || !info.isFile()) {
            snack(self, chatText("chatOpenFailed").replace(QStringLiteral("{path}"), path), SnackTone::error, 4);
            co_return;
        }
    }
    co_await PickerHost::current().openUrl(self, url);
}

// --- The content panel --------------------------------------------------------

QWidget* ChatBubble::buildImageContent(const QString& base64, const QString& mimeType) {
    return new ChatImageView(_message.id(), base64, mimeType);
}

QWidget* ChatBubble::buildTextContent(const QString& text) {
    auto* holder = new QWidget;
    holder->setObjectName(QStringLiteral("chatContentPanelHolder"));
    auto* layout = new QVBoxLayout(holder);
    layout->setContentsMargins(0, 0, 0, 0);
    if (text.isEmpty()) return holder;
    const cc::ContentPanel panel = cc::contentPanel(text);
    const auto addFound = [&] {
        for (const QString& image : panel.images)
            layout->addWidget(buildImageContent(image, QStringLiteral("image/png")));
        if (panel.file)
            layout->addWidget(new ChatFileCard(panel.file->base64, panel.file->mimeType, panel.file->fileName));
    };
    if (panel.empty()) {
        addFound();
        return holder;
    }
    auto* box = new RoundedPanel(withAlpha(QColor(0x94A3B8), 0.08), withAlpha(QColor(0x94A3B8), 0.35), 8);
    box->setObjectName(QStringLiteral("chatContentPanel"));
    box->setProperty("panelKind", panel.html   ? QStringLiteral("html")
                                  : panel.json ? QStringLiteral("json")
                                               : QStringLiteral("text"));
    auto* column = new QVBoxLayout(box);
    column->setContentsMargins(10, 8, 10, 8);
    if (cc::isDeniedResult(_message.toolResult())) {
        auto* badge = new DeniedBadge;
        column->addWidget(badge, 0, Qt::AlignLeft);
    }
    const QColor ink = palette().color(QPalette::Text);
    const QPointer<ChatBubble> self(this);
    const QString whole = panel.displayText;
    auto header = [&](const QString& title, PickerIcon icon, const QString& tip, std::function<void()> open) {
        auto* line = new QHBoxLayout;
        auto* mark = new QLabel;
        const QIcon qi = PickerHost::iconOrNone(icon, ink, 14);
        if (!qi.isNull()) mark->setPixmap(qi.pixmap(14, 14));
        line->addWidget(mark);
        line->addWidget(named(new QLabel(title), "chatPanelHeader"), 1);
        auto* magnifier = iconButton(PickerIcon::search, tip, "chatPanelFullScreen", ink);
        connect(magnifier, &QToolButton::clicked, this, std::move(open));
        line->addWidget(magnifier);
        column->addLayout(line);
    };
    if (panel.html) {
        header(chatText("htmlDocumentPreview"), PickerIcon::scroll, chatText("tapMagnifierTooltip"), [self, whole] {
            if (self) self->showHtmlFullScreen(whole);
        });
    } else if (panel.json) {
        header(chatText("chatJsonFormat"), PickerIcon::wrench, chatText("chatViewFullScreen"), [self, whole] {
            if (self) self->showFullScreenOutput(whole);
        });
    } else if (panel.truncated) {
        header(chatText("chatPreviewLines").replace(QStringLiteral("{count}"), QString::number(panel.lineCount)),
               PickerIcon::scroll, chatText("chatViewFullScreen"), [self, whole] {
                   if (self) self->showFullScreenOutput(whole);
               });
    }
    column->addWidget(monoLabel(panel.shownText, 12, "chatPanelText"));
    layout->addWidget(box);
    addFound();
    return holder;
}

// --- Tool tiles ---------------------------------------------------------------

QWidget* ChatBubble::buildToolCallBubble() {
    const cc::ToolTitle title = cc::toolCallTitle(_message);
    const QColor color = kindColor(title.kind);
    auto* header = new QWidget;
    auto* line = new QHBoxLayout(header);
    line->setContentsMargins(0, 0, 0, 0);
    auto* dot = new RoundLabel(color);
    dot->setObjectName(QStringLiteral("chatToolIcon"));
    dot->setFixedSize(24, 24);
    const QIcon qi = PickerHost::iconOrNone(PickerIcon::wrench, QColor(0xFFFFFF), 14);
    if (!qi.isNull()) dot->setPixmap(qi.pixmap(14, 14));
    dot->setAlignment(Qt::AlignCenter);
    line->addWidget(dot);
    auto* label = named(new WrapLabel(title.title), "chatToolTitle");
    label->setProperty("tone", color.name(QColor::HexRgb).toUpper());
    line->addWidget(label, 1);
    const QString arguments = cc::argumentsJson(_message.toolArguments());
    auto* copy = iconButton(PickerIcon::copy, chatText("chatCopyArguments"), "chatCopyArguments",
                            palette().color(QPalette::Text));
    const QPointer<ChatBubble> self(this);
    connect(copy, &QToolButton::clicked, this, [self, arguments] {
        QGuiApplication::clipboard()->setText(arguments);
        if (self) snack(self, chatText("chatArgumentsCopied"), SnackTone::neutral, 4);
    });
    line->addWidget(copy);
    auto* body = new RoundedPanel(withAlpha(color, 0.08), QColor(), 6);
    body->setObjectName(QStringLiteral("chatToolArgumentsPanel"));
    auto* bodyLayout = new QVBoxLayout(body);
    bodyLayout->addWidget(monoLabel(arguments, 12, "chatToolArguments"));
    if (_folded && _folded->toolResult()) {
        // The tool's answer below its arguments: its title, the badge of a
        // denied call and what it returned.
        const cc::ToolTitle answered = cc::toolResultTitle(*_folded);
        auto* resultTitle = named(new WrapLabel(answered.title), "chatToolTitle");
        resultTitle->setProperty(
            "tone",
            (answered.kind == cc::ToolKind::other ? kGreen : kindColor(answered.kind)).name(QColor::HexRgb).toUpper());
        QFont bold = resultTitle->font();
        bold.setBold(true);
        resultTitle->setFont(bold);
        bodyLayout->addWidget(resultTitle);
        if (cc::isDeniedResult(_folded->toolResult())) {
            auto* badge = new DeniedBadge;
            bodyLayout->addWidget(badge, 0, Qt::AlignLeft);
        }
        for (const auto& item : _folded->toolResult()->content())
            if (item.text())
                bodyLayout->addWidget(monoLabel(cc::shownResultText(*item.text()), 12, "chatToolResultText"));
    }
    auto* tile =
        new Tile(QStringLiteral("chatToolCallTile"), header, body, _callTileOpen, QColor(), withAlpha(color, 0.4));
    if (auto* toggle = tile->findChild<QToolButton*>(QStringLiteral("chatTileToggle")))
        connect(toggle, &QToolButton::toggled, this, [this](bool on) {
            _callTileOpen = on;
            Q_EMIT tileToggled(on);
        });
    return tile;
}

QWidget* ChatBubble::buildToolResponseBubble() {
    const cc::ToolTitle title = cc::toolResultTitle(_message);
    const QColor color = title.kind == cc::ToolKind::other ? kGreen : kindColor(title.kind);
    const mcp_core::MCPToolResult& result = *_message.toolResult();
    auto* header = new QWidget;
    auto* line = new QHBoxLayout(header);
    line->setContentsMargins(0, 0, 0, 0);
    auto* label = named(new WrapLabel(title.title), "chatToolTitle");
    label->setProperty("tone", color.name(QColor::HexRgb).toUpper());
    QFont bold = label->font();
    bold.setBold(true);
    label->setFont(bold);
    line->addWidget(label, 1);
    auto* chars =
        named(new QLabel(QString::number(cc::resultCharCount(result)) + chatText("chatChars")), "chatCharsBadge");
    chars->setStyleSheet(QStringLiteral("background: rgba(148, 163, 184, 0.3); border-radius: 6px; padding: 1px 6px;"));
    line->addWidget(chars);
    auto* body = new QWidget;
    auto* bodyLayout = new QVBoxLayout(body);
    bodyLayout->setContentsMargins(0, 4, 0, 0);
    for (const auto& item : result.content()) {
        const bool image = item.type() == QLatin1String("image") ||
                           item.mimeType().value_or(QString()).startsWith(QLatin1String("image/"));
        if (image)
            bodyLayout->addWidget(buildImageContent(item.data().value_or(item.text().value_or(QString())),
                                                    item.mimeType().value_or(QString())));
        else bodyLayout->addWidget(buildTextContent(cc::shownResultText(item.text().value_or(QString()))));
    }
    auto* tile = new Tile(QStringLiteral("chatToolResultTile"), header, body, true, withAlpha(color, 0.08),
                          withAlpha(color, 0.4));
    return tile;
}

// --- Attachments and parts ----------------------------------------------------

QWidget* ChatBubble::buildAttachments(const std::vector<mcp_core::MessageAttachment>& attachments) {
    auto* row = new QWidget;
    row->setObjectName(QStringLiteral("chatAttachments"));
    auto* flow = new FlowLayout(row, 8);
    const QColor ink = palette().color(QPalette::Text);
    for (const auto& a : attachments) {
        const QString size = cc::roundedKb(cc::attachmentSize(a));
        if (cc::isImageAttachment(a) && a.bytes() && !a.bytes()->isEmpty()) {
            auto* thumb = new ChatThumbnail(_message.id(), *a.bytes(), size, a.name());
            const QByteArray bytes = *a.bytes();
            const QPointer<ChatBubble> self(this);
            thumb->onOpen = [self, bytes] {
                if (self) showImageDialog(self, QImage::fromData(bytes));
            };
            flow->addWidget(thumb);
            continue;
        }
        auto* chip = new QFrame;
        chip->setObjectName(QStringLiteral("chatAttachmentChip"));
        chip->setStyleSheet(
            QStringLiteral("#chatAttachmentChip { border: 1px solid rgba(148, 163, 184, 0.4); "
                           "border-radius: 10px; }"));
        auto* line = new QHBoxLayout(chip);
        line->setContentsMargins(8, 4, 8, 4);
        auto* clip = new QLabel;
        const QIcon qi = PickerHost::iconOrNone(PickerIcon::link, ink, 14);
        if (!qi.isNull()) clip->setPixmap(qi.pixmap(14, 14));
        line->addWidget(clip);
        auto* name = named(new QLabel, "chatAttachmentName");
        name->setText(name->fontMetrics().elidedText(a.name(), Qt::ElideRight, 180));
        name->setToolTip(a.name());
        line->addWidget(name);
        line->addWidget(named(new QLabel(size), "chatAttachmentSize"));
        flow->addWidget(chip);
    }
    return row;
}

QWidget* ChatBubble::buildParts(const std::vector<mcp_core::ChatContentPart>& parts,
                                const std::vector<mcp_core::MessageAttachment>* attachments) {
    const auto shown = cc::partsToShow(parts, attachments);
    if (shown.empty()) return nullptr;
    auto* row = new QWidget;
    row->setObjectName(QStringLiteral("chatParts"));
    auto* flow = new FlowLayout(row, 8);
    const QColor ink = palette().color(QPalette::Text);
    const auto chip = [&](PickerIcon icon, const QString& text, const QString& tip, const char* name) {
        auto* frame = new QFrame;
        frame->setObjectName(QString::fromLatin1(name));
        auto* line = new QHBoxLayout(frame);
        line->setContentsMargins(8, 4, 8, 4);
        auto* mark = new QLabel;
        const QIcon qi = PickerHost::iconOrNone(icon, ink, 14);
        if (!qi.isNull()) mark->setPixmap(qi.pixmap(14, 14));
        line->addWidget(mark);
        auto* label = named(new QLabel(text), "chatPartText");
        // A tool tip reads markup on its own guess; a file's name is shown as written.
        label->setToolTip(Qt::mightBeRichText(tip) ? Qt::convertFromPlainText(tip) : tip);
        line->addWidget(label);
        flow->addWidget(frame);
        return label;
    };
    for (const auto& part : shown) {
        if (part.as<mcp_core::AudioPart>()) {
            // The stored form holds no bytes; a restored part reads 0 KB.
            chip(PickerIcon::speech, chatText("chatAudioChip").replace(QStringLiteral("{size}"), QStringLiteral("0")),
                 {}, "chatAudioChip");
        } else if (const auto* doc = part.as<mcp_core::DocumentPart>()) {
            auto* label = chip(PickerIcon::scroll, {}, doc->fileName(), "chatDocumentChip");
            label->setText(label->fontMetrics().elidedText(doc->fileName(), Qt::ElideRight, 180) +
                           QStringLiteral(" · ") + cc::roundedKb(0));
        } else if (const auto* image = part.as<mcp_core::ImagePart>()) {
            QByteArray bytes = image->bytes().value_or(QByteArray());
            if (bytes.isEmpty() && image->url() && !image->url()->isEmpty()) {
                // The view reaches no outside host, and of the local files only the program's own
                // attachments: a loaded session may name any path.
                if (const std::optional<QString> path = cc::readablePicturePath(*image->url())) {
                    QFile file(*path);
                    if (file.open(QIODevice::ReadOnly)) bytes = file.read(kAttachmentFileLimit);
                }
                if (bytes.isEmpty()) bytes = QByteArrayLiteral("-"); // shows the broken-image icon
            }
            if (bytes.isEmpty()) continue;
            auto* thumb = new ChatThumbnail(_message.id(), bytes, {}, {});
            const QPointer<ChatBubble> self(this);
            thumb->onOpen = [self, bytes] {
                if (self) showImageDialog(self, QImage::fromData(bytes));
            };
            flow->addWidget(thumb);
        }
    }
    return row;
}

// --- Full-screen views --------------------------------------------------------

void ChatBubble::showFullScreenOutput(const QString& content) {
    if (!PickerHost::isInstalled()) return;
    auto* page = new QWidget;
    page->setObjectName(QStringLiteral("chatFullScreenOutput"));
    auto* column = new QVBoxLayout(page);
    auto* bar = new QHBoxLayout;
    bar->addWidget(named(new QLabel(chatText("chatToolOutput")), "chatFullScreenTitle"), 1);
    const QColor ink = palette().color(QPalette::Text);
    const QString workspace = _controller.workspaceDirectory();
    if (DocumentExportService::isExportableAnalysisOrPlan(content)) {
        auto* exportButton = iconButton(PickerIcon::download, chatText("chatExportTooltip"), "chatExportMenu", ink);
        exportButton->setPopupMode(QToolButton::InstantPopup);
        auto* menu = new QMenu(exportButton);
        for (const auto& [key, format] : {std::pair{"chatExportPdf", "pdf"}, std::pair{"chatExportWord", "docx"},
                                          std::pair{"chatExportMarkdown", "md"}}) {
            if (QLatin1String(format) == QLatin1String("md")) menu->addSeparator();
            QAction* action = menu->addAction(chatText(key));
            const QString f = QString::fromLatin1(format);
            connect(action, &QAction::triggered, page, [page, f, content, workspace] {
                DocumentExportService::exportDocument(page, f, content, workspace);
            });
        }
        exportButton->setMenu(menu);
        bar->addWidget(exportButton);
    }
    auto* copy = new QPushButton(chatText("chatCopy"));
    copy->setObjectName(QStringLiteral("chatFullScreenCopy"));
    copy->setAutoDefault(false);
    connect(copy, &QPushButton::clicked, page, [page, content] {
        QGuiApplication::clipboard()->setText(content);
        snack(page, chatText("chatCopied"), SnackTone::neutral, 4);
    });
    bar->addWidget(copy);
    auto* close = new QPushButton(chatText("close"));
    close->setObjectName(QStringLiteral("chatFullScreenClose"));
    close->setAutoDefault(false);
    connect(close, &QPushButton::clicked, page, [page] { PickerHost::current().answer(page, {}); });
    bar->addWidget(close);
    column->addLayout(bar);
    column->addWidget(selectableMono(content, 13, "chatFullScreenText"), 1);
    HostDialogShape shape;
    shape.fullScreen = true;
    PickerHost::current().present(this, page, shape);
}

QCoro::Task<void> ChatBubble::showHtmlFullScreen(QString text) {
    if (!PickerHost::isInstalled()) co_return;
    const QString document = cc::extractHtmlCode(text);
    auto* page = new QWidget;
    page->setObjectName(QStringLiteral("chatHtmlPreview"));
    auto* column = new QVBoxLayout(page);
    auto* bar = new QHBoxLayout;
    bar->addWidget(named(new QLabel(chatText("htmlPreview")), "chatHtmlPreviewTitle"), 1);
    const QColor ink = palette().color(QPalette::Text);
    auto* copy = iconButton(PickerIcon::copy, chatText("copyHtmlSource"), "chatHtmlCopy", ink);
    connect(copy, &QToolButton::clicked, page, [page, document] {
        QGuiApplication::clipboard()->setText(document);
        snack(page, chatText("htmlSourceCopied"), SnackTone::neutral, 4);
    });
    bar->addWidget(copy);
    auto* browser = iconButton(PickerIcon::link, chatText("chatOpenInBrowser"), "chatHtmlOpenInBrowser", ink);
    const QPointer<QWidget> guard(page);
    connect(browser, &QToolButton::clicked, page, [guard, document] { openInBrowser(guard, document); });
    bar->addWidget(browser);
    auto* close = iconButton(PickerIcon::close, chatText("close"), "chatHtmlClose", ink);
    connect(close, &QToolButton::clicked, page, [page] { PickerHost::current().answer(page, {}); });
    bar->addWidget(close);
    column->addLayout(bar);
    // The notice lies under the tab bar, across the width, whichever tab shows.
    auto* tabs = new QTabBar;
    tabs->setObjectName(QStringLiteral("chatHtmlTabs"));
    tabs->setExpanding(false);
    tabs->addTab(chatText("chatRendered"));
    tabs->addTab(chatText("chatSource"));
    column->addWidget(tabs);
    auto* notice = named(new QLabel(QStringLiteral("⚠ ") + chatText("chatJsNotice")), "chatHtmlNotice");
    notice->setWordWrap(true);
    notice->setStyleSheet(QStringLiteral("background: rgba(245, 158, 11, 0.18); color: #B45309; padding: 6px;"));
    column->addWidget(notice);
    auto* pages = new QStackedWidget;
    pages->setObjectName(QStringLiteral("chatHtmlPages"));
    auto* rendered = new ChatTextView(nullptr, false);
    rendered->setObjectName(QStringLiteral("chatHtmlRendered"));
    rendered->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    rendered->setHtml(document);
    pages->addWidget(rendered);
    pages->addWidget(selectableMono(document, 12, "chatHtmlSource"));
    connect(tabs, &QTabBar::currentChanged, pages, &QStackedWidget::setCurrentIndex);
    column->addWidget(pages, 1);
    HostDialogShape shape;
    shape.fullScreen = true;
    co_await PickerHost::current().present(this, page, shape);
}

} // namespace mcp_ui_core
