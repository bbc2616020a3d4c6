#pragma once
// One message of the playground conversation: a user or model bubble with
// its attachments, content parts, Markdown or the monospace panel of HTML and
// JSON output, quick-reply chips, export and copy; or the tile of a tool call
// or a tool result; or a system notice.
//
// The bubble holds a reference to the controller, which outlives it, and
// listens to it only to follow the streaming state (typing dots, cursor).
// setMessage() builds the bubble again only when what it shows changed: the
// text, the parts, the tool result or the streaming state. A text that
// changes while everything around it stays (a streamed reply: no picture,
// no HTML, the same export row, chips and copy button) only renders the text
// again into the bubble's existing text view, whose document is edited from
// the first block that changed: a chunk costs the end of its message's text,
// not a bubble, nor a layout of the text before it. Pictures are decoded once
// per message (ChatImageCache).

#include "mcp_ui_core/utils/chat_content.h"

#include "mcp_core/models/chat_message.h"
#include "mcp_core/mcp/mcp_change_notifier.h"

#include <QCoroTask>
#include <QFrame>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <optional>

class QVBoxLayout;

namespace mcp_ui_core {

class PlaygroundController;

class ChatBubble : public QFrame {
    Q_OBJECT
public:
    // `buildNow` false: the bubble stays empty until ensureBuilt() (a long
    // conversation builds what is out of sight later); it follows its
    // message meanwhile without building.
    ChatBubble(mcp_core::ChatMessage message, PlaygroundController& controller, QWidget* parent = nullptr,
               bool buildNow = true);
    ~ChatBubble() override;

    const mcp_core::ChatMessage& message() const { return _message; }
    void setMessage(mcp_core::ChatMessage message);
    // The tool's answer to this bubble's call (it shares the call's id): shown
    // in the call's tile, below the arguments, once the tile is opened.
    void setFoldedResult(std::optional<mcp_core::ChatMessage> response);
    const std::optional<mcp_core::ChatMessage>& foldedResult() const { return _folded; }
    bool isBuilt() const { return _shown.has_value(); }
    void ensureBuilt();
    // How often the bubble was built (tests, the benchmark).
    int buildCount() const { return _builds; }
    // How often only its text was shown anew in place (tests).
    int textUpdateCount() const { return _textUpdates; }

    // Whether the message is the reply being generated right now.
    bool isStreaming() const;
    // The text the content shows (the cursor appended while streaming).
    QString displayedText() const;
    // " ▌" while the text streams in, else nothing.
    QString streamCursor() const;

    // Opens a tapped link: web and mail addresses directly, a local file only
    // after the user agreed and only when it is an existing regular file.
    QCoro::Task<void> handleLinkTap(QString text, QString target);
    // The content on the clipboard as it is (no cursor), with a short confirmation.
    void copyContent();
    void showFullScreenOutput(const QString& content);
    QCoro::Task<void> exportAs(QString format);
    // The HTML preview dialog of `text`'s document.
    QCoro::Task<void> showHtmlFullScreen(QString text);

Q_SIGNALS:
    // A tile of the bubble was opened or closed.
    void tileToggled(bool expanded);

protected:
    // A change between a light and a dark palette draws the bubble again.
    void changeEvent(QEvent* event) override;

private:
    struct Shown {
        QString content;
        std::optional<std::vector<mcp_core::ChatContentPart>> parts;
        std::optional<mcp_core::MCPToolResult> result;
        bool streaming = false;
        bool operator==(const Shown&) const = default;
    };
    Shown shownState() const;
    // Whether the streaming state shows (the dots, the cursor): only in an
    // ordinary reply, never in a user's text, a tool's tile or a notice.
    bool showsStreaming() const;
    // The text's view in place of the dots.
    void replaceTypingWithText();
    QWidget* buildCopyButton();
    void rebuild();
    // Shows a changed text in the text view already built; false when the
    // change needs the bubble built again.
    bool showTextInPlace(const Shown& now);
    void onControllerChanged();

    QWidget* buildToolCallBubble();
    QWidget* buildToolResponseBubble();
    QWidget* buildSystemBox();
    QWidget* buildOrdinary();
    QWidget* buildMarkdownWithEmbeddedDataUris(const QString& text);
    // With the first data URI of `text` already found (none: there is none).
    QWidget* buildMarkdownWithEmbeddedDataUris(const QString& text,
                                               const std::optional<chat_content::DataUriSplit>& split);
    // `parent`: the widget it is placed in (none: placed later).
    QWidget* buildMarkdown(const QString& text, QWidget* parent = nullptr);
    QWidget* buildTextContent(const QString& text);
    QWidget* buildAttachments(const std::vector<mcp_core::MessageAttachment>& attachments);
    QWidget* buildParts(const std::vector<mcp_core::ChatContentPart>& parts,
                        const std::vector<mcp_core::MessageAttachment>* attachments);
    QWidget* buildOptionButtons(const QStringList& options);
    QWidget* buildExportRow();
    QWidget* buildImageContent(const QString& base64, const QString& mimeType);
    // The first data URI of `text`. A stream adds to the end, so while the
    // text up to the last one found is unchanged, that search stands: the
    // megabytes of a picture are neither searched nor copied again.
    std::optional<chat_content::DataUriSplit> firstDataUri(const QString& text);

    mcp_core::ChatMessage _message;
    std::optional<mcp_core::ChatMessage> _folded;
    PlaygroundController& _controller;
    mcp_core::McpChangeNotifier::Listener _listener;
    std::optional<Shown> _shown;
    struct FoundDataUri {
        QString text; // shares the searched text's data
        chat_content::DataUriSplit split;
    };
    std::optional<FoundDataUri> _foundDataUri;
    QVBoxLayout* _root = nullptr;
    // What an ordinary bubble built from its whole text around that text:
    // a new text keeps the bubble while it would build the same frame.
    struct TextFrame {
        QPointer<QWidget> view; // the ChatTextView of the text
        bool exportRow = false;
        QStringList options;
        bool copy = false;
        // An empty reply's dots: its first words take their place.
        QPointer<QWidget> typing;
        // The panel around the text, where the copy button goes below it.
        QPointer<QWidget> panel;
        // While the dots show, the text view the first words will need, made and hidden.
        QPointer<QWidget> readyView;
    };
    std::optional<TextFrame> _textFrame;
    int _builds = 0;
    int _textUpdates = 0;
    bool _builtDark = false;
    bool _callTileOpen = false; // kept across rebuilds
};

} // namespace mcp_ui_core
