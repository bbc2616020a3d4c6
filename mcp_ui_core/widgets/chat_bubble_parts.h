#pragma once
// The pieces a chat bubble is built from: the read-only Markdown view, the
// picture view with its download button, the card of an embedded file, the
// zoomable picture, the typing dots and the save step both downloads share.
// Each piece is a child of its bubble and owns only its own widgets.

#include "mcp_ui_core/widgets/chat_image_cache.h"

#include <QByteArray>
#include <QCoroTask>
#include <QFont>
#include <QFrame>
#include <QGraphicsView>
#include <QHash>
#include <QImage>
#include <QPointer>
#include <QString>
#include <QTextBrowser>
#include <QTimer>

#include <functional>

class QLabel;
class QToolButton;

namespace mcp_ui_core {

// The playground string of `key`, in the installed language.
QString chatText(const char* key);
bool isDarkTheme(const QWidget* widget);

// Rich text that fits its height to its content, loads nothing from outside
// (no picture, no style sheet, no page) and hands every link press to `onLink`.
class ChatTextView : public QTextBrowser {
    Q_OBJECT
public:
    // `fitToContent`: as tall as its text, without scroll bars (in a bubble);
    // otherwise a scrolling page (the HTML preview).
    explicit ChatTextView(QWidget* parent = nullptr, bool fitToContent = true);
    void setChatHtml(const QString& css, const QString& body);
    // Shows `body` with the sheet it has: the blocks from the first one that
    // changed are written anew in place, the ones before stay as laid out
    // and drawn (a streamed reply grows at its end). The document is then
    // what setChatHtml() with the same sheet makes of `body`.
    void updateChatHtml(const QString& body);
    // Link text and target of a press.
    std::function<void(const QString& text, const QString& target)> onLink;
    QVariant loadResource(int type, const QUrl& name) override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    // A view that fits its text holds the height of its own width (fitHeight),
    // which any layout keeps it to: asked at another width, it laid out a
    // copy of its text only for the answer to be held to that height.
    bool hasHeightForWidth() const override { return !_fit; }
    int heightForWidth(int width) const override;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void fitHeight();
    // Each block keeps the glyphs its layout found: a view is drawn again
    // whenever the list around it moves, and a block that keeps none shapes
    // its text anew for every paint.
    void keepGlyphs();
    bool _fit = true;
    // What an import of the new text holds, before the shown document is
    // edited to hold the same (kept between updates).
    QPointer<QTextDocument> _wanted;
    // The heights asked for, by width, while the text stays the same: a list
    // lays out every bubble again (at several widths) on each change of one,
    // and a text laid out anew each time made a streamed reply's every chunk
    // cost the whole conversation.
    struct HeightsForWidths {
        int revision = -1;
        QFont font;
        QHash<int, int> heights;
    };
    mutable HeightsForWidths _heights;
};

// A picture that the wheel zooms and a drag pans.
class ZoomImageView : public QGraphicsView {
public:
    explicit ZoomImageView(const QImage& image, QWidget* parent = nullptr);
    void fitPicture();

protected:
    void wheelEvent(QWheelEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    bool _zoomed = false;
};

// Saves `bytes` through the save dialog, by a temporary file renamed into
// place; false when the user chose no file. Throws with the reason on failure.
QCoro::Task<bool> saveBytesThroughDialog(QWidget* context, QString title, QString proposedName, QByteArray bytes);

// A base64 picture, zoomable, at most 400 px high, with a download button.
class ChatImageView : public QFrame {
    Q_OBJECT
public:
    ChatImageView(const QString& messageId, QString base64, QString mimeType, QWidget* parent = nullptr);
    bool isPending() const { return _pending; }
    QCoro::Task<void> download();

Q_SIGNALS:
    void ready();

private:
    void show(const DecodedImage& image);

    QString _base64;
    QString _mimeType;
    bool _pending = false;
};

// An embedded file: kind icon, name, size and MIME type, download button.
class ChatFileCard : public QFrame {
    Q_OBJECT
public:
    ChatFileCard(QString base64, QString mimeType, QString fileName, QWidget* parent = nullptr);
    QCoro::Task<void> download();

private:
    QByteArray _bytes;
    QString _fileName;
};

// Three violet dots, 6 px across with 2 px either side, pulsing in turn in
// one 1200 ms cycle that repeats while the indicator is shown.
class TypingIndicator : public QWidget {
public:
    struct Dot {
        double opacity = 0.3;
        double scale = 1.0;
    };
    // Dot `index` (0 ... 2) at the cycle's value `a` (0 ... 1): a fifth of the
    // cycle behind the dot before it, brightest and largest at its mid-point.
    static Dot dotAt(double a, int index);

    explicit TypingIndicator(QWidget* parent = nullptr);
    QSize sizeHint() const override { return {30, 12}; }
    double animationValue() const { return _value; }
    bool isAnimating() const { return _timer.isActive(); }

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    QTimer _timer;
    qint64 _startedMs = 0;
    double _value = 0;
};

// A picture from bytes (or a local URL) scaled to cover at most 240 x 180,
// with an optional size badge; a press calls `onOpen`.
class ChatThumbnail : public QFrame {
public:
    ChatThumbnail(const QString& messageId, const QByteArray& bytes, const QString& badge, const QString& brokenName,
                  QWidget* parent = nullptr);
    std::function<void()> onOpen;
    bool isBroken() const { return _broken; }

protected:
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void show(const DecodedImage& image);
    QLabel* _picture;
    QString _brokenName;
    bool _broken = false;
};

// The picture of an attachment or part in a dialog over the window.
QCoro::Task<void> showImageDialog(QWidget* context, QImage image);

} // namespace mcp_ui_core
