/*
 * Builds the pieces a chat bubble is put together from: the text view that fits its own height,
 * the picture and file tiles, the typing dots and the full-window picture dialog. Rich text is
 * imported under a style sheet, its glyph layouts are kept, and the view's height is then fixed to
 * the laid-out document. Pictures are requested from ChatImageCache and arrive in a callback that
 * swaps the placeholder for the result or an error. Downloads share one coroutine that asks for a
 * path and writes on a worker. Since a widget can vanish while a picture or dialog is pending,
 * callbacks and resumed coroutines go through a QPointer first.
 */
#include "mcp_ui_core/widgets/chat_bubble_parts.h"

#include "mcp_ui_core/mcp_localizations.h"
#include "mcp_ui_core/utils/chat_content.h"
#include "mcp_ui_core/utils/rich_text_edit.h"
#include "mcp_ui_core/widgets/embedded_llm/picker_host.h"

#include "mcp_core/utils/error_text.h"
#include "mcp_core/utils/run_on_worker.h"

#include <QAbstractTextDocumentLayout>
#include <QCoreApplication>
#include <QDateTime>
#include <QFontDatabase>
#include <QGridLayout>
#include <QGraphicsPixmapItem>
#include <QGraphicsScene>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QSaveFile>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextLayout>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <stdexcept>

namespace mcp_ui_core {

// The key is read as Latin-1, and the text is looked up at the moment of the call: a widget built
// earlier keeps the wording it was given.
QString chatText(const char* key) { return McpPlaygroundLocalizations::of().get(QString::fromLatin1(key)); }

// Lightness runs from 0 to 255 and the middle divides the themes: a window of #0F172A has (42 +
// 15) / 2 = 28 and counts as dark.
bool isDarkTheme(const QWidget* widget) { return widget->palette().color(QPalette::Window).lightness() < 128; }

namespace {

// Plain text, so that an error message containing markup is shown as it is written. The label has
// no parent until the caller adds it to a layout, which then gives it one.
QLabel* redText(const QString& text) {
    auto* label = new QLabel(text);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setStyleSheet(QStringLiteral("color: #EF4444;"));
    return label;
}

// The caller must place the button in a layout, which gives it its parent. The 16 px radius is
// half of the 32 px minimum side, which makes the button a circle.
QToolButton* roundButton(PickerIcon icon, const QString& tip, const char* name) {
    auto* b = new QToolButton;
    b->setObjectName(QString::fromLatin1(name));
    b->setToolTip(tip);
    b->setAccessibleName(tip);
    b->setIcon(PickerHost::iconOrNone(icon, QColor(0xFFFFFF), 18));
    // With no icon at hand, the first letter of the tip keeps the button from being an empty disc.
    if (b->icon().isNull()) b->setText(tip.left(1));
    b->setAutoRaise(false);
    b->setStyleSheet(
        QStringLiteral("QToolButton { background: rgba(15, 23, 42, 0.7); color: white; border-radius: "
                       "16px; min-width: 32px; min-height: 32px; }"));
    return b;
}

// Without an installed host there is nowhere to show the message and it is dropped, so callers
// need not check for one.
void snack(QWidget* context, const QString& text, SnackTone tone) {
    if (PickerHost::isInstalled()) PickerHost::current().showSnack(context, text, tone, 4);
}

} // namespace

// --- ChatTextView -------------------------------------------------------------

ChatTextView::ChatTextView(QWidget* parent, bool fitToContent) : QTextBrowser(parent), _fit(fitToContent) {
    // With link opening off, a click only emits anchorClicked. Otherwise the browser would
    // navigate and replace the message with the link's target.
    setOpenLinks(false);
    setOpenExternalLinks(false);
    setReadOnly(true);
    setFrameShape(QFrame::NoFrame);
    // A fitted view is always as tall as its document and needs no scroll bars. Its interaction
    // flags leave only links active, so its text cannot be selected with the mouse or keyboard.
    if (_fit) {
        setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        setTextInteractionFlags(Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard);
    }
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    viewport()->setAutoFillBackground(false);
    // The application's rule for text fields (a border, padding, a fill)
    // matches this view too; the bubble's text is no field, and the height it
    // fits to is the document's alone.
    setStyleSheet(QStringLiteral("QTextBrowser { background: transparent; border: none; padding: 0; margin: 0; }"));
    connect(this, &QTextBrowser::anchorClicked, this, [this](const QUrl& url) {
        // The link's text is the anchor's own text under the cursor when known.
        const QString target = url.toString();
        // Stays empty when nothing is selected, so a handler of onLink must accept an empty text.
        // With no handler set, the click does nothing.
        QString text;
        const QTextCursor c = textCursor();
        if (c.hasSelection()) text = c.selectedText();
        if (onLink) onLink(text, target);
    });
}

namespace {

// An empty document holding `css` parsed. A clone takes the parsed sheet
// along: every text view of a conversation shows the same sheet, and
// parsing it again for each (and for each one's import document) was a
// third of putting its text in.
const QTextDocument& styledEmpty(const QString& css) {
    // The application owns the document, and the QPointer turns null when it goes. Only the last
    // sheet is kept: asking for another one parses that and replaces it. Callers clone the result
    // and leave the shared document as it is.
    static QPointer<QTextDocument> styled;
    if (!styled) styled = new QTextDocument(QCoreApplication::instance());
    if (styled->defaultStyleSheet() != css) styled->setDefaultStyleSheet(css);
    return *styled;
}

} // namespace

void ChatTextView::setChatHtml(const QString& css, const QString& body) {
    // A streamed text is shown anew per chunk with the same sheet: parsing
    // it again would cost more than the chunk.
    if (document()->defaultStyleSheet() != css) {
        const QTextDocument* own = document();
        // Made as the view's own one is: a child of its text control, which
        // asks the view for resources, in the view's font and with no page
        // size until the view lays it out. With a page size its import laid
        // it out once more and numbered its tables apart from those of a
        // document an update is imported into, which then never matched.
        QTextDocument* styled = styledEmpty(css).clone(own->parent());
        styled->setDefaultFont(own->defaultFont());
        styled->setUndoRedoEnabled(own->isUndoRedoEnabled());
        // Read before setDocument(), because `own` must not be used after the view has let go of
        // it.
        const QSizeF pageSize = own->pageSize();
        setDocument(styled); // the view's own document goes
        styled->setPageSize(pageSize);
        // The new document's layout has to measure fonts for the device it is painted on, or its
        // line widths could differ from what the viewport draws.
        styled->documentLayout()->setPaintDevice(viewport());
    }
    // The sheet has to be in place by now: Qt applies a default style sheet while HTML is
    // imported, not to text already in the document.
    setHtml(body);
    keepGlyphs();
    fitHeight();
}

// A text layout with its cache on keeps its shaped glyphs for the next paint instead of shaping
// them again. Blocks created by an import or an edit start with it off, so this runs after every
// change of text; blocks already set are skipped.
void ChatTextView::keepGlyphs() {
    for (QTextBlock block = document()->begin(); block.isValid(); block = block.next())
        if (QTextLayout* layout = block.layout(); layout && !layout->cacheEnabled()) layout->setCacheEnabled(true);
}

// Imports the new body into a hidden second document, then edits the shown one until it matches.
// Blocks that did not change keep their layout, which a plain setHtml() would throw away.
void ChatTextView::updateChatHtml(const QString& body) {
    QTextDocument* shown = document();
    // setChatHtml() may have put another document into the view since the last update. The hidden
    // one must be a child of the document shown now, so it is made anew when the parent differs.
    if (!_wanted || _wanted->parent() != shown) {
        // A child of the shown document asks it for resources, and so this
        // view, which loads none.
        _wanted = styledEmpty(shown->defaultStyleSheet()).clone(shown);
        // Edits of a read-only text are never undone; kept, they grew with every update.
        shown->setUndoRedoEnabled(false);
    }
    // Must come before the import below: under a different sheet the same HTML gets other formats,
    // and blocks that did not change would no longer match.
    if (_wanted->defaultStyleSheet() != shown->defaultStyleSheet())
        _wanted->setDefaultStyleSheet(shown->defaultStyleSheet());
    _wanted->setHtml(body);
    // When the edit cannot bring the two together, the whole text is imported again: slower, but
    // the view ends up with the same content.
    if (!editToMatch(*shown, *_wanted)) setHtml(body);
    keepGlyphs();
    fitHeight();
}

// Whatever the HTML names, such as the source of an img tag, resolves to nothing. The base class
// would look for local files instead.
QVariant ChatTextView::loadResource(int, const QUrl&) { return {}; }

// Layouts ask for the same widths again and again, so each answer is remembered. The result uses
// the same sum as fitHeight(), rounded up plus 2 px: a document 83.2 px high gives 84 + 2 = 86.
// Change both together, or the layout and the view will disagree.
int ChatTextView::heightForWidth(int width) const {
    width = std::max(1, width);
    HeightsForWidths& cache = _heights;
    // An edit raises the document's revision and a new font changes every line, so either one
    // empties the remembered heights.
    if (cache.revision != document()->revision() || cache.font != document()->defaultFont())
        cache = {document()->revision(), document()->defaultFont(), {}};
    if (const auto found = cache.heights.constFind(width); found != cache.heights.constEnd()) return *found;
    // At the width the text is laid out for (the bubble's own), the document
    // knows its height already; a copy is laid out only for another width.
    if (static_cast<qreal>(width) == document()->textWidth()) {
        const int height = static_cast<int>(std::ceil(document()->size().height())) + 2;
        cache.heights.insert(width, height);
        return height;
    }
    // Setting another width on the shown document would lay out its text anew and disturb what is
    // on screen, so the clone takes that work and is freed on return.
    std::unique_ptr<QTextDocument> copy(document()->clone());
    copy->setTextWidth(width);
    const int height = static_cast<int>(std::ceil(copy->size().height())) + 2;
    cache.heights.insert(width, height);
    return height;
}

QSize ChatTextView::sizeHint() const {
    // Never narrower than 200 px: an ideal width of 150 gives 200, one of 300 gives 304. The
    // height below belongs to the document's present text width, not to this hinted width.
    const int w = std::max(200, static_cast<int>(document()->idealWidth()) + 4);
    return {w, static_cast<int>(std::ceil(document()->size().height())) + 2};
}

QSize ChatTextView::minimumSizeHint() const {
    return {40, static_cast<int>(std::ceil(document()->size().height())) + 2};
}

// fitHeight() sets a fixed height, which can cause another resize and lead back here. That second
// pass finds width and height already right and changes nothing, so it ends.
void ChatTextView::resizeEvent(QResizeEvent* event) {
    QTextBrowser::resizeEvent(event);
    fitHeight();
}

void ChatTextView::fitHeight() {
    if (!_fit) return;
    // Until a layout gives it its width, a view made in its bubble has a
    // child's default size: the first guess of its height is at the width of
    // a window of its own, which a view made alone has.
    constexpr int kWindowWidth = 640;
    // Qt sets WA_Resized once a widget has been given a size explicitly, so a child without it
    // still has only its default geometry.
    const bool placed = isWindow() || testAttribute(Qt::WA_Resized);
    // Three cases: not placed yet gives 640, placed gives the viewport's own width, and placed
    // with a viewport of no width gives 400, so the text is never laid out at zero.
    const qreal width = !placed ? kWindowWidth : viewport()->width() > 0 ? viewport()->width() : 400;
    // The same width set again lays the whole text out again: a new text is
    // laid out at the width it has, and a resize that only changed the
    // height (this one's own) leaves the text as it is.
    if (document()->textWidth() != width) document()->setTextWidth(width);
    const int h = static_cast<int>(std::ceil(document()->size().height())) + 2;
    // Held to it even when the height happens to be the one it has.
    if (h != minimumHeight() || h != maximumHeight()) setFixedHeight(h);
}

// --- ZoomImageView ------------------------------------------------------------

ZoomImageView::ZoomImageView(const QImage& image, QWidget* parent) : QGraphicsView(parent) {
    // setScene() does not take ownership, so the view is made the scene's parent and the two go
    // together.
    auto* scene = new QGraphicsScene(this);
    scene->addPixmap(QPixmap::fromImage(image))->setTransformationMode(Qt::SmoothTransformation);
    setScene(scene);
    setDragMode(QGraphicsView::ScrollHandDrag);
    setFrameShape(QFrame::NoFrame);
    // Scaling keeps the point under the cursor in place, so the wheel zooms into what the user
    // points at.
    setTransformationAnchor(QGraphicsView::AnchorUnderMouse);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setBackgroundBrush(QColor(0x0F, 0x17, 0x2A));
}

// Replaces any earlier zoom with the scale at which the whole picture just fits, and enlarges a
// small picture too.
void ZoomImageView::fitPicture() {
    if (!scene()) return;
    fitInView(scene()->itemsBoundingRect(), Qt::KeepAspectRatio);
}

void ZoomImageView::wheelEvent(QWheelEvent* event) {
    // The factors are each other's inverse: 1.25 × 0.8 = 1, so one step in and one step out
    // returns to the same scale.
    const double factor = event->angleDelta().y() > 0 ? 1.25 : 0.8;
    // From here on resizeEvent() leaves the scale alone; otherwise resizing the window would undo
    // the user's zoom.
    _zoomed = true;
    scale(factor, factor);
    // An accepted event is not passed on to the parent, so a surrounding scroll area does not move
    // while the picture is zoomed.
    event->accept();
}

void ZoomImageView::resizeEvent(QResizeEvent* event) {
    QGraphicsView::resizeEvent(event);
    if (!_zoomed) fitPicture();
}

// --- Saving -------------------------------------------------------------------

QCoro::Task<bool> saveBytesThroughDialog(QWidget* context, QString title, QString proposedName, QByteArray bytes) {
    auto chosen = co_await PickerHost::current().pickSaveFile(context, title, proposedName);
    // A cancelled dialog is not an error. Callers meet three outcomes: true when saved, false when
    // cancelled, an exception when writing failed.
    if (!chosen || chosen->isEmpty()) co_return false;
    const QString path = *chosen;
    // Path and bytes are captured by value because the work runs apart from the caller, whose
    // widget may be gone before it ends. An empty string means success.
    auto write = mcp_core::runOnWorker([path, bytes]() -> QString {
        // QSaveFile writes to a temporary file and puts it in place only on commit(), so a write
        // that fails halfway leaves an existing file at this path as it was.
        QSaveFile file(path);
        if (!file.open(QIODevice::WriteOnly)) return file.errorString();
        if (file.write(bytes) != bytes.size()) return file.errorString();
        if (!file.commit()) return file.errorString();
        return {};
    });
    const QString error = co_await std::move(write);
    if (!error.isEmpty()) throw std::runtime_error(error.toStdString());
    co_return true;
}

// --- ChatImageView ------------------------------------------------------------

ChatImageView::ChatImageView(const QString& messageId, QString base64, QString mimeType, QWidget* parent)
    : QFrame(parent), _base64(std::move(base64)), _mimeType(std::move(mimeType)) {
    setObjectName(QStringLiteral("chatImageView"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    // The placeholder has to be in the layout before the picture is requested, because show()
    // clears out whatever the layout holds.
    auto* placeholder = new QLabel(chatText("chatLoadingImage"));
    placeholder->setObjectName(QStringLiteral("chatImagePlaceholder"));
    layout->addWidget(placeholder);
    const QPointer<ChatImageView> self(this);
    _pending = !ChatImageCache::fromBase64(messageId, _base64, this, [self](const DecodedImage& image) {
        if (self) self->show(image);
    });
}

// Ends in one of three states: a red box when the base64 text cannot be decoded, a note with the
// MIME type when the bytes are no readable picture, or the zoomable picture with its download
// button. Each of them emits ready() once the new content is in place.
void ChatImageView::show(const DecodedImage& image) {
    _pending = false;
    auto* layout = static_cast<QVBoxLayout*>(this->layout());
    // takeAt() only detaches an item, so the widget and its layout item are deleted separately.
    while (QLayoutItem* item = layout->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    if (image.base64Failed) {
        // The error is itself a text key, not a finished message, hence the second lookup.
        auto* box = redText(chatText("chatErrorDecodingImage") + chatText(image.error.toLatin1().constData()));
        box->setObjectName(QStringLiteral("chatImageError"));
        box->setStyleSheet(
            QStringLiteral("color: #EF4444; background: rgba(239, 68, 68, 0.12); padding: 8px; "
                           "border-radius: 8px;"));
        layout->addWidget(box);
        Q_EMIT ready();
        return;
    }
    auto* frame = new QFrame;
    frame->setObjectName(QStringLiteral("chatImageFrame"));
    frame->setStyleSheet(
        QStringLiteral("#chatImageFrame { border: 1px solid rgba(148, 163, 184, 0.4); "
                       "border-radius: 12px; }"));
    auto* inner = new QGridLayout(frame);
    inner->setContentsMargins(2, 2, 2, 2);
    if (image.image.isNull()) {
        auto* broken =
            new QLabel(QStringLiteral("🖼 ") + chatText("chatFailedToDisplayImage") +
                       (_mimeType.isEmpty() ? QString() : QLatin1Char('\n') + chatText("chatMimeType") + _mimeType));
        broken->setObjectName(QStringLiteral("chatImageBroken"));
        broken->setTextFormat(Qt::PlainText);
        broken->setAlignment(Qt::AlignCenter);
        inner->addWidget(broken, 0, 0);
    } else {
        auto* view = new ZoomImageView(image.image);
        view->setObjectName(QStringLiteral("chatImageZoom"));
        // Held between 40 and 400 px: a picture 1200 px high gets 400, one of 250 keeps 250, one
        // of 10 gets 40.
        const int height = std::min(400, std::max(40, image.image.height()));
        view->setFixedHeight(height);
        view->setMinimumWidth(std::min(image.image.width(), 160));
        inner->addWidget(view, 0, 0);
        // Floats 16 px from the frame's top right corner, over the picture.
        auto* download = roundButton(PickerIcon::download, chatText("chatDownloadImage"), "chatDownloadImage");
        auto* corner = new QWidget;
        auto* cornerLayout = new QHBoxLayout(corner);
        cornerLayout->setContentsMargins(0, 16, 16, 0);
        cornerLayout->addWidget(download);
        corner->setAttribute(Qt::WA_TranslucentBackground);
        // Shares grid cell 0,0 with the picture; added later, it lies on top of it.
        inner->addWidget(corner, 0, 0, Qt::AlignTop | Qt::AlignRight);
        const QPointer<ChatImageView> self(this);
        connect(download, &QToolButton::clicked, this, [self] {
            if (self) self->download();
        });
    }
    layout->addWidget(frame);
    Q_EMIT ready();
}

// Saves the bytes decoded from the message, not the picture on screen, so the file keeps its
// original format and quality.
QCoro::Task<void> ChatImageView::download() {
    const QPointer<ChatImageView> self(this);
    QString error;
    const auto bytes = ChatImageCache::decodeBase64(_base64, &error);
    if (!bytes) co_return;
    try {
        const QString title = chatText("chatDownloadImage");
        const QString name = chat_content::imageFileName(_mimeType);
        // The coroutine's own locals outlive the widget. After the dialog returns, `self` must be
        // checked before anything of this view is touched.
        const QByteArray data = *bytes;
        const bool saved = co_await saveBytesThroughDialog(this, title, name, data);
        if (self && saved) snack(self, chatText("chatImageSaved"), SnackTone::success);
    } catch (const std::exception& e) {
        if (self) snack(self, chatText("chatImageSaveFailed") + mcp_core::errorText(e), SnackTone::error);
    }
}

// --- ChatFileCard -------------------------------------------------------------

ChatFileCard::ChatFileCard(QString base64, QString mimeType, QString fileName, QWidget* parent)
    : QFrame(parent), _fileName(std::move(fileName)) {
    setObjectName(QStringLiteral("chatFileCard"));
    auto* row = new QHBoxLayout(this);
    QString error;
    const auto bytes = ChatImageCache::decodeBase64(base64, &error);
    // An undecodable file leaves the card with only the error line: no badge, no name, no download
    // button, and `_bytes` stays empty.
    if (!bytes) {
        auto* label = redText(chatText("chatErrorDecodingFile") + chatText(error.toLatin1().constData()));
        label->setObjectName(QStringLiteral("chatFileError"));
        row->addWidget(label);
        return;
    }
    _bytes = *bytes;
    setStyleSheet(QStringLiteral("#chatFileCard { border: 1px solid rgba(148, 163, 184, 0.4); border-radius: 12px; }"));
    const chat_content::FileKind kind = chat_content::fileKind(mimeType, _fileName);
    // These defaults stand for a file of kind other; the switch overrides them for the kinds it
    // knows.
    QColor color = palette().color(QPalette::Highlight);
    PickerIcon icon = PickerIcon::storage;
    QString kindName = QStringLiteral("other");
    switch (kind) {
    case chat_content::FileKind::spreadsheet:
        color = QColor(0x22C55E);
        icon = PickerIcon::checklist;
        kindName = QStringLiteral("spreadsheet");
        break;
    case chat_content::FileKind::pdf:
        color = QColor(0xEF4444);
        icon = PickerIcon::scroll;
        kindName = QStringLiteral("pdf");
        break;
    case chat_content::FileKind::word:
        color = QColor(0x3B82F6);
        icon = PickerIcon::scroll;
        kindName = QStringLiteral("word");
        break;
    case chat_content::FileKind::other: break;
    }
    setProperty("fileKind", kindName);
    auto* badge = new QLabel;
    badge->setObjectName(QStringLiteral("chatFileIcon"));
    badge->setFixedSize(36, 36);
    badge->setAlignment(Qt::AlignCenter);
    badge->setStyleSheet(QStringLiteral("background: %1; border-radius: 18px;").arg(color.name()));
    const QIcon qi = PickerHost::iconOrNone(icon, QColor(0xFFFFFF), 18);
    // Without an icon the badge remains a plain disc in the colour of the file's kind.
    if (!qi.isNull()) badge->setPixmap(qi.pixmap(18, 18));
    row->addWidget(badge);
    auto* text = new QVBoxLayout;
    auto* name = new QLabel(_fileName);
    name->setObjectName(QStringLiteral("chatFileName"));
    name->setTextFormat(Qt::PlainText);
    QFont bold = name->font();
    bold.setBold(true);
    name->setFont(bold);
    text->addWidget(name);
    auto* size = new QLabel(chat_content::oneDecimalKb(_bytes.size()) + QStringLiteral(" KB · ") + mimeType);
    size->setObjectName(QStringLiteral("chatFileSize"));
    size->setTextFormat(Qt::PlainText);
    text->addWidget(size);
    row->addLayout(text, 1);
    auto* download = new QToolButton;
    download->setObjectName(QStringLiteral("chatDownloadFile"));
    download->setToolTip(chatText("chatDownloadFile"));
    download->setAccessibleName(chatText("chatDownloadFile"));
    download->setIcon(PickerHost::iconOrNone(PickerIcon::download, palette().color(QPalette::Text), 18));
    if (download->icon().isNull()) download->setText(QStringLiteral("⬇"));
    const QPointer<ChatFileCard> self(this);
    connect(download, &QToolButton::clicked, this, [self] {
        if (self) self->download();
    });
    row->addWidget(download);
}

QCoro::Task<void> ChatFileCard::download() {
    const QPointer<ChatFileCard> self(this);
    // Copied before the dialog opens, since the message after saving needs the name.
    const QString name = _fileName;
    try {
        const QString title = chatText("chatDownloadFile");
        const QByteArray data = _bytes;
        const bool saved = co_await saveBytesThroughDialog(this, title, name, data);
        if (self && saved) snack(self, chatText("chatFileSaved") + name, SnackTone::success);
    } catch (const std::exception& e) {
        if (self) snack(self, chatText("chatFileSaveFailed") + mcp_core::errorText(e), SnackTone::error);
    }
}

// --- TypingIndicator ----------------------------------------------------------

TypingIndicator::Dot TypingIndicator::dotAt(double a, int index) {
    // Each dot starts a fifth of the cycle after the one before, and the clamp keeps it at rest
    // until its turn. `v` climbs to 1 at the middle of its run and falls back. At a = 0.5, dot 0
    // is at its peak (opacity 1, scale 1.4), dot 1 has t = 0.3, v = 0.6 (0.72 and 1.24), and dot 2
    // has t = 0.1, v = 0.2 (0.44 and 1.08).
    const double t = std::clamp(a - 0.2 * index, 0.0, 1.0);
    const double v = t < 0.5 ? 2 * t : 2 * (1 - t);
    return {std::clamp(0.3 + 0.7 * v, 0.3, 1.0), std::clamp(1 + 0.4 * v, 1.0, 1.4)};
}

TypingIndicator::TypingIndicator(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("chatTypingIndicator"));
    setFixedSize(sizeHint());
    _timer.setInterval(16);
    connect(&_timer, &QTimer::timeout, this, [this] {
        // The phase comes from the clock, not from counting ticks, so late timer events skip
        // frames without slowing the motion. A cycle takes 1200 ms: after 300 ms the value is
        // 0.25.
        _value = static_cast<double>((QDateTime::currentMSecsSinceEpoch() - _startedMs) % 1200) / 1200.0;
        update();
    });
}

void TypingIndicator::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Each showing starts the cycle from its beginning; the timer runs only between show and hide,
    // so hidden dots cost no repaints.
    _startedMs = QDateTime::currentMSecsSinceEpoch();
    _value = 0;
    _timer.start();
}

void TypingIndicator::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    _timer.stop();
}

void TypingIndicator::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    for (int i = 0; i < 3; ++i) {
        const Dot dot = dotAt(_value, i);
        QColor violet(0x8B5CF6);
        violet.setAlphaF(dot.opacity);
        p.setBrush(violet);
        const double r = 3.0 * dot.scale;
        // Centres lie at 5, 15 and 25 px. The radius grows from 3 to at most 4.2 px, so
        // neighbouring dots never touch.
        p.drawEllipse(QPointF(5 + i * 10, height() / 2.0), r, r);
    }
}

// --- ChatThumbnail ------------------------------------------------------------

ChatThumbnail::ChatThumbnail(const QString& messageId, const QByteArray& bytes, const QString& badge,
                             const QString& brokenName, QWidget* parent)
    : QFrame(parent), _brokenName(brokenName) {
    setObjectName(QStringLiteral("chatThumbnail"));
    // Lets the thumbnail be reached with Tab, which keyPressEvent() needs to open it from the
    // keyboard.
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
    setStyleSheet(QStringLiteral("#chatThumbnail { background: #0F172A; border-radius: 10px; }"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    _picture = new QLabel(chatText("chatLoadingImage"));
    _picture->setObjectName(QStringLiteral("chatThumbnailPicture"));
    _picture->setAlignment(Qt::AlignCenter);
    _picture->setStyleSheet(QStringLiteral("color: #CBD5E1;"));
    layout->addWidget(_picture);
    if (!badge.isEmpty()) {
        auto* size = new QLabel(badge, this);
        size->setObjectName(QStringLiteral("chatThumbnailBadge"));
        size->setStyleSheet(
            QStringLiteral("background: rgba(15, 23, 42, 0.75); color: white; border-radius: 6px; "
                           "padding: 1px 5px; font-size: 10px;"));
        layout->addWidget(size, 0, Qt::AlignRight | Qt::AlignBottom);
    }
    const QPointer<ChatThumbnail> self(this);
    ChatImageCache::fromBytes(messageId, bytes, this, [self](const DecodedImage& image) {
        if (self) self->show(image);
    });
}

void ChatThumbnail::show(const DecodedImage& image) {
    // A picture that could not be read leaves its name in the label instead, and `_broken` records
    // it.
    if (image.image.isNull()) {
        _broken = true;
        _picture->setText(QStringLiteral("🖼 ") + _brokenName);
        return;
    }
    // Scales until the 240 × 180 box is covered, then cuts the middle out. A 400 × 200 picture is
    // scaled by 0.9 to 360 × 180, and the cut starts at x = (360 - 240) / 2 = 60.
    const QImage cover = image.image.scaled(240, 180, Qt::KeepAspectRatioByExpanding, Qt::SmoothTransformation);
    const int w = std::min(240, cover.width());
    const int h = std::min(180, cover.height());
    const QImage cut = cover.copy((cover.width() - w) / 2, (cover.height() - h) / 2, w, h);
    _picture->setPixmap(QPixmap::fromImage(cut));
    _picture->setFixedSize(w, h);
}

void ChatThumbnail::mouseReleaseEvent(QMouseEvent* event) {
    QFrame::mouseReleaseEvent(event);
    if (onOpen) onOpen();
}

void ChatThumbnail::keyPressEvent(QKeyEvent* event) {
    // The key is consumed only when there is something to open; otherwise it goes to the base
    // class like other keys.
    if ((event->key() == Qt::Key_Space || event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && onOpen) {
        onOpen();
        return;
    }
    QFrame::keyPressEvent(event);
}

// --- The picture dialog -------------------------------------------------------

QCoro::Task<void> showImageDialog(QWidget* context, QImage image) {
    // Nothing to show, or no host to show it in: the task ends at once without a dialog.
    if (image.isNull() || !PickerHost::isInstalled()) co_return;
    auto* content = new QWidget;
    content->setObjectName(QStringLiteral("chatImageDialog"));
    auto* layout = new QGridLayout(content);
    layout->setContentsMargins(16, 16, 16, 16);
    auto* view = new ZoomImageView(image);
    view->setObjectName(QStringLiteral("chatImageDialogView"));
    layout->addWidget(view, 0, 0);
    auto* close = roundButton(PickerIcon::close, chatText("close"), "chatImageDialogClose");
    layout->addWidget(close, 0, 0, Qt::AlignTop | Qt::AlignRight);
    // Closing hands the host an empty answer for this content. With `content` as the context
    // object, the connection ends when the content is destroyed.
    QObject::connect(close, &QToolButton::clicked, content, [content] { PickerHost::current().answer(content, {}); });
    HostDialogShape shape;
    shape.fullScreen = true;
    co_await PickerHost::current().present(context, content, shape);
}

} // namespace mcp_ui_core
