// The chat bubble over the real playground controller: streaming, quick
// replies, pictures decoded once while the window keeps turning, links,
// downloads and the export.
#include "mcp_ui_core/widgets/chat_bubble.h"

#include "mcp_ui_core/mcp_localizations.h"
#include "mcp_ui_core/services/export_document_dialog.h"
#include "mcp_ui_core/widgets/chat_bubble_parts.h"
#include "mcp_ui_core/widgets/chat_image_cache.h"
#include "mcp_ui_core/widgets/agent_inspector.h"
#include "mcp_ui_core/widgets/pending_tool_approval_card.h"
#include "mcp_ui_core/utils/chat_content.h"

#include "tests/mcp_ui_core/playground_fixtures.h"
#include "tests/mcp_ui_core/widgets/chat_widget_fixtures.h"
#include "tests/support/screenshot.h"
#include "tests/support/ui_stall_meter.h"

#include <QAction>
#include <QApplication>
#include <QBuffer>
#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QPushButton>
#include <QRandomGenerator>
#include <QStackedWidget>
#include <QTabBar>
#include <QTemporaryDir>
#include <QPointer>
#include <QTextDocument>
#include <QTextFrame>
#include <QTextTable>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

using mcp_core::ChatMessage;
using mcp_core::ChatRole;
using mcp_core::DateTime;
using mcp_ui_core::ChatBubble;
using test_support::spinUntil;

namespace {

QString l(const char* key) { return mcp_ui_core::McpPlaygroundLocalizations::text(key); }

ChatMessage said(const QString& id, ChatRole role, const QString& text) {
    return ChatMessage(id, text, role, DateTime::now());
}

// A picture of one colour that nothing else here draws, saved as a local file.
constexpr QRgb kPlanted = 0xFF01FE03u;
QString plantedPicture(const QTemporaryDir& dir, const QString& name = "planted.png") {
    QImage dot(64, 64, QImage::Format_RGB32);
    dot.fill(kPlanted);
    const QString path = dir.filePath(name);
    return dot.save(path) ? path : QString();
}
bool drawsPlanted(QWidget* w) {
    const QImage shot = w->grab().toImage().convertToFormat(QImage::Format_RGB32);
    for (int y = 0; y < shot.height(); ++y)
        for (int x = 0; x < shot.width(); ++x)
            if (shot.pixel(x, y) == kPlanted) return true;
    return false;
}

// The thumbnail of a bubble (the class has no meta-object of its own, so it is found by its type).
mcp_ui_core::ChatThumbnail* thumbnailOf(QWidget* bubble) {
    for (auto* frame : bubble->findChildren<QFrame*>())
        if (auto* thumb = dynamic_cast<mcp_ui_core::ChatThumbnail*>(frame)) return thumb;
    return nullptr;
}

// A noisy picture whose PNG is about `bytes` long (noise does not compress).
QByteArray noisyPng(int bytes) {
    const int side = static_cast<int>(std::sqrt(bytes / 3.0));
    QImage image(side, side, QImage::Format_RGB888);
    auto* rng = QRandomGenerator::global();
    for (int y = 0; y < side; ++y) {
        uchar* line = image.scanLine(y);
        for (int x = 0; x < side * 3; ++x) line[x] = static_cast<uchar>(rng->bounded(256));
    }
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return png;
}

class Ui_ChatBubble : public test_support::PlaygroundTurnTest {
protected:
    void SetUp() override {
        PlaygroundTurnTest::SetUp();
        window.resize(900, 700);
        window.setLayout(new QVBoxLayout);
    }
    ChatBubble* show(const ChatMessage& m, mcp_ui_core::PlaygroundController& c) {
        auto* bubble = new ChatBubble(m, c);
        window.layout()->addWidget(bubble);
        window.show();
        return bubble;
    }
    static QStringList chipTexts(QWidget* w) {
        QStringList out;
        for (auto* chip : w->findChildren<QPushButton*>("chatOptionChip")) out << chip->text();
        return out;
    }

    // The bubbles' controller; it outlives the window that holds them.
    mcp_ui_core::PlaygroundController& made() {
        _controller = controller();
        return *_controller;
    }

    test_support::ScopedRecordingHost host;
    std::unique_ptr<mcp_ui_core::PlaygroundController> _controller;
    QWidget window;
};

} // namespace

TEST_F(Ui_ChatBubble, AStreamingReplyShowsDotsThenTheCursorAndCopiesWithoutIt) {
    auto* c = &made();
    c->loadMessages({said("u1", ChatRole::user, "hi"), said("a1", ChatRole::assistant, "")});
    c->_setIsGenerating(true);
    ChatBubble* bubble = show(said("a1", ChatRole::assistant, ""), *c);
    EXPECT_TRUE(bubble->findChild<QWidget*>("chatTypingIndicator"));
    EXPECT_FALSE(bubble->findChild<QWidget*>("chatCopy"));

    bubble->setMessage(said("a1", ChatRole::assistant, "Hello"));
    EXPECT_FALSE(bubble->findChild<QWidget*>("chatTypingIndicator"));
    EXPECT_EQ(bubble->displayedText(), QStringLiteral("Hello ▌"));
    auto* copy = bubble->findChild<QToolButton*>("chatCopy");
    ASSERT_TRUE(copy);
    copy->click();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), "Hello");
    ASSERT_FALSE(host->snacks.empty());
    EXPECT_EQ(host->snacks.back().text, l("chatCopied"));
    EXPECT_EQ(host->snacks.back().seconds, 1);

    // The turn ends: the bubble follows the controller and drops the cursor,
    // in the text it shows, without being built again.
    const int builds = bubble->buildCount();
    const int updates = bubble->textUpdateCount();
    c->_setIsGenerating(false);
    c->notifyListeners();
    EXPECT_EQ(bubble->buildCount(), builds);
    EXPECT_EQ(bubble->textUpdateCount(), updates + 1);
    EXPECT_EQ(bubble->displayedText(), "Hello");
    auto* markdown = bubble->findChild<mcp_ui_core::ChatTextView*>("chatMarkdown");
    ASSERT_TRUE(markdown);
    EXPECT_EQ(markdown->toPlainText().trimmed(), "Hello");
    // The same message again builds nothing.
    bubble->setMessage(said("a1", ChatRole::assistant, "Hello"));
    EXPECT_EQ(bubble->buildCount(), builds);
    EXPECT_EQ(bubble->textUpdateCount(), updates + 1);

    // A user's message has no chips, no export row and no robot.
    ChatBubble* user = show(said("u2", ChatRole::user, "Shall I? [yes, no]"), *c);
    EXPECT_TRUE(chipTexts(user).isEmpty());
    EXPECT_FALSE(user->findChild<QWidget*>("chatRobotAvatar"));
    EXPECT_TRUE(user->findChild<QWidget*>("chatUserAvatar"));
}

// A streamed reply renders its growing text into the bubble it has; what it
// shows (text and formats) is what a bubble built from the same text shows,
// whichever block the text ends in: an open code fence, a table that grows
// by rows and within a row, a list item, a paragraph after a closed fence or
// table. A chunk that changes the frame around the text (chips appear)
// builds the bubble again.
TEST_F(Ui_ChatBubble, AStreamedTextIsShownInPlaceAsABuiltBubbleWouldShowIt) {
    auto* c = &made();
    c->loadMessages({said("u1", ChatRole::user, "hi"), said("a1", ChatRole::assistant, "")});
    c->_setIsGenerating(true);
    const auto shownOf = [](ChatBubble* b) {
        auto* view = b->findChild<mcp_ui_core::ChatTextView*>("chatMarkdown");
        return view ? view->toHtml() : QString("(no text)");
    };
    const auto plainOf = [](ChatBubble* b) {
        auto* view = b->findChild<mcp_ui_core::ChatTextView*>("chatMarkdown");
        return view ? view->toPlainText() : QString("(no text)");
    };
    struct Stream {
        const char* name;
        QStringList chunks; // the first one builds the bubble
    };
    const std::vector<Stream> streams = {
        {"prose, a table, a fence, a list",
         {"Hel", "lo **wor", "ld**\n\n| host | load |\n|---|---|\n", "| a | 0.3 |\n", "\n```cpp\nint x = 1;\n",
          "```\n\n- item"}},
        {"an open fence", {"Code:", "\n\n```cpp\nint x", " = 1;\n", "int y = 2;\n", "// done"}},
        {"a table growing within a row",
         {"Hosts:\n\n| host | load |\n|---|---|\n", "| a | 0.3 |\n", "| b | 1", ".2 |"}},
        {"a list item", {"Steps:\n\n- one\n", "- tw", "o\n- three", " and more", "\n\n  still three"}},
        {"prose after a closed fence", {"```\ncode\n", "```\n\nAfter", " the code"}},
        {"a list after a closed table", {"| a |\n|---|\n| 1 |\n", "\n- item", "\n- next"}},
        {"a heading", {"## Ans", "wer 3", "\n\nText", " and more"}},
    };
    ChatBubble* first = nullptr;
    QString firstText;
    for (const Stream& stream : streams) {
        SCOPED_TRACE(stream.name);
        QString text = stream.chunks.front();
        ChatBubble* bubble = show(said("a1", ChatRole::assistant, text), *c);
        const int builds = bubble->buildCount();
        for (qsizetype i = 1; i < stream.chunks.size(); ++i) {
            text += stream.chunks[i];
            SCOPED_TRACE(text.toStdString());
            bubble->setMessage(said("a1", ChatRole::assistant, text));
            EXPECT_EQ(bubble->buildCount(), builds);
            EXPECT_EQ(bubble->displayedText(), text + QStringLiteral(" ▌"));
            ChatBubble* fresh = show(said("a1", ChatRole::assistant, text), *c);
            EXPECT_EQ(plainOf(bubble), plainOf(fresh));
            EXPECT_EQ(shownOf(bubble), shownOf(fresh));
            delete fresh;
        }
        EXPECT_EQ(bubble->textUpdateCount(), stream.chunks.size() - 1);
        // Shown anew in place over and over, the text keeps no history of its edits.
        auto* view = bubble->findChild<mcp_ui_core::ChatTextView*>("chatMarkdown");
        ASSERT_TRUE(view);
        EXPECT_EQ(view->document()->availableUndoSteps(), 0);
        if (!first) {
            first = bubble;
            firstText = text;
        } else {
            delete bubble;
        }
    }
    ChatBubble* bubble = first;
    const QString text = firstText;
    const int builds = bubble->buildCount();

    // Chips come with the last words: the bubble is built again, with them.
    bubble->setMessage(said("a1", ChatRole::assistant, text + "\n\nGo on? [yes, no]"));
    EXPECT_EQ(bubble->buildCount(), builds + 1);
    EXPECT_EQ(chipTexts(bubble), QStringList({"yes", "no"}));

    // The stream ends: the bubble shows the whole text without the cursor,
    // as a bubble built from the finished message shows it, chips kept.
    c->_setIsGenerating(false);
    c->notifyListeners();
    EXPECT_EQ(bubble->buildCount(), builds + 1);
    EXPECT_EQ(bubble->displayedText(), text + "\n\nGo on? [yes, no]");
    EXPECT_FALSE(plainOf(bubble).contains(QStringLiteral("▌")));
    EXPECT_EQ(chipTexts(bubble), QStringList({"yes", "no"}));
    ChatBubble* finished = show(said("a1", ChatRole::assistant, text + "\n\nGo on? [yes, no]"), *c);
    EXPECT_EQ(plainOf(bubble), plainOf(finished));
    EXPECT_EQ(shownOf(bubble), shownOf(finished));
}

// Words streamed in after a table are added to the text in place, in the
// bubble's own sheet: the table, imported and laid out once, stays. (An
// update is imported beside the shown text and compared with it; numbered
// apart, the two tables never matched, and every chunk imported the whole
// text again.)
TEST_F(Ui_ChatBubble, WordsAfterATableLeaveTheTableAsItWas) {
    auto* c = &made();
    c->loadMessages({said("u1", ChatRole::user, "hi"), said("a1", ChatRole::assistant, "")});
    c->_setIsGenerating(true);
    QString text = "| host | load |\n|---|---|\n| a | 0.3 |\n\nThe load";
    ChatBubble* bubble = show(said("a1", ChatRole::assistant, text), *c);
    auto* view = bubble->findChild<mcp_ui_core::ChatTextView*>("chatMarkdown");
    ASSERT_TRUE(view);
    const QPointer<QTextFrame> table = view->document()->rootFrame()->childFrames().value(0);
    ASSERT_TRUE(qobject_cast<QTextTable*>(table.data()));
    for (const char* more : {" is", " low", ".\n\nNext"}) {
        text += QString::fromUtf8(more);
        bubble->setMessage(said("a1", ChatRole::assistant, text));
        EXPECT_TRUE(table) << more;
    }
    EXPECT_EQ(bubble->textUpdateCount(), 3);
    EXPECT_TRUE(view->toPlainText().contains(QStringLiteral("The load is low.\nNext")))
        << view->toPlainText().toStdString();
}

// An empty reply's dots give way to its first words in the bubble they are
// in, which then streams the rest in place: at every chunk and once the
// stream ends, the bubble has the parts, the text and the pixels of a bubble
// built from the same text.
TEST_F(Ui_ChatBubble, ARepliesFirstWordsTakeThePlaceOfItsDotsAsABuiltBubbleShowsThem) {
    window.resize(900, 1600); // room for both bubbles at their full heights
    auto* c = &made();
    c->loadMessages({said("u1", ChatRole::user, "hi"), said("a1", ChatRole::assistant, "")});
    c->_setIsGenerating(true);
    ChatBubble* bubble = show(said("a1", ChatRole::assistant, ""), *c);
    ASSERT_TRUE(bubble->findChild<QWidget*>("chatTypingIndicator"));
    const int builds = bubble->buildCount();
    // The bubble's parts from the top, and what each one is.
    const auto partsOf = [](ChatBubble* b) {
        QStringList names;
        auto* panel = b->findChild<QWidget*>("chatBubbleBody");
        if (!panel || !panel->layout()) return names;
        for (int i = 0; i < panel->layout()->count(); ++i)
            if (QWidget* w = panel->layout()->itemAt(i)->widget()) names << w->objectName();
        return names;
    };
    const auto compareWithBuilt = [&](const QString& text) {
        ChatBubble* built = show(said("a1", ChatRole::assistant, text), *c);
        test_support::spinFor(30); // both laid out and shown
        EXPECT_EQ(partsOf(bubble), partsOf(built));
        auto* shownText = bubble->findChild<mcp_ui_core::ChatTextView*>("chatMarkdown");
        auto* builtText = built->findChild<mcp_ui_core::ChatTextView*>("chatMarkdown");
        EXPECT_TRUE(shownText && builtText);
        if (shownText && builtText) {
            EXPECT_EQ(shownText->toHtml(), builtText->toHtml());
        }
        EXPECT_EQ(bubble->size(), built->size());
        EXPECT_EQ(bubble->grab().toImage(), built->grab().toImage());
        delete built;
    };
    const QStringList chunks = {"   ", "## Hosts\n\n", "| host | load |\n|---|---|\n| a | 0.3 |\n",
                                "\n```cpp\nint x = 1;\n```\n\n- one", "\n- two"};
    QString text;
    for (const QString& chunk : chunks) {
        text += chunk;
        SCOPED_TRACE(text.toStdString());
        bubble->setMessage(said("a1", ChatRole::assistant, text));
        EXPECT_EQ(bubble->buildCount(), builds);
        EXPECT_FALSE(bubble->findChild<QWidget*>("chatTypingIndicator"));
        // Blank words have nothing to copy yet.
        EXPECT_EQ(bool(bubble->findChild<QWidget*>("chatCopy")), !text.trimmed().isEmpty());
        compareWithBuilt(text);
    }
    c->_setIsGenerating(false);
    c->notifyListeners();
    EXPECT_EQ(bubble->buildCount(), builds);
    EXPECT_EQ(bubble->displayedText(), text);
    compareWithBuilt(text);
}

// A tall bubble's panel is one fill with one border from top to bottom, drawn
// whole or only in part: every line between its rounded corners looks alike,
// with no seam or doubled fill where one band of its drawing meets the next.
TEST_F(Ui_ChatBubble, ATallPanelIsDrawnAlikeOnEveryLineBetweenItsCorners) {
    auto* c = &made();
    QStringList lines;
    for (int i = 0; i < 60; ++i) lines << QStringLiteral("line %1").arg(i);
    ChatBubble* bubble = show(said("a1", ChatRole::assistant, lines.join("\n\n")), *c);
    window.resize(900, 2400);
    QApplication::processEvents();
    auto* panel = bubble->findChild<QWidget*>("chatBubbleBody");
    ASSERT_TRUE(panel);
    ASSERT_GT(panel->height(), 400);
    const int corner = 16; // the radius and the border
    const auto drawn = [&](const QRegion& part) {
        QImage image(panel->size(), QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::white);
        // The part lands where it lies in the panel.
        panel->render(&image, part.boundingRect().topLeft(), part, QWidget::RenderFlags());
        return image;
    };
    const QImage whole = drawn(QRegion(panel->rect()));
    const auto line = [](const QImage& image, int y) {
        return QByteArray(reinterpret_cast<const char*>(image.constScanLine(y)), image.bytesPerLine());
    };
    const QByteArray first = line(whole, corner);
    for (int y = corner; y < panel->height() - corner; ++y) ASSERT_EQ(line(whole, y), first) << "line " << y;
    EXPECT_NE(qAlpha(whole.pixel(panel->width() / 2, corner)), 0);
    // A part drawn on its own, from a line inside a band, is drawn as the whole is.
    struct Part {
        int top;
        int height;
    };
    for (const Part part : {Part{37, 100}, Part{1, 23}, Part{panel->height() - 61, 61}}) {
        SCOPED_TRACE(part.top);
        const QImage image = drawn(QRegion(0, part.top, panel->width(), part.height));
        for (int y = part.top; y < part.top + part.height; ++y)
            ASSERT_EQ(line(image, y), line(whole, y)) << "line " << y;
    }
}

// The avatars paint their round fill and their sign on it, nothing in the
// corners outside the circle; the person's and the robot's differ.
TEST_F(Ui_ChatBubble, AnAvatarIsARoundFillWithItsSign) {
    auto* c = &made();
    ChatBubble* user = show(said("u1", ChatRole::user, "hi"), *c);
    ChatBubble* model = show(said("a1", ChatRole::assistant, "Hello"), *c);
    const auto drawn = [](QWidget* avatar) {
        QImage image(avatar->size(), QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        avatar->render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
        return image;
    };
    std::vector<QImage> images;
    for (auto [bubble, name] : {std::pair{user, "chatUserAvatar"}, std::pair{model, "chatRobotAvatar"}}) {
        SCOPED_TRACE(name);
        auto* avatar = bubble->findChild<QWidget*>(name);
        ASSERT_TRUE(avatar);
        EXPECT_EQ(avatar->size(), QSize(32, 32));
        const QImage image = drawn(avatar);
        EXPECT_EQ(qAlpha(image.pixel(0, 0)), 0) << "a corner outside the circle";
        EXPECT_EQ(qAlpha(image.pixel(31, 31)), 0) << "a corner outside the circle";
        const int fill = qAlpha(image.pixel(16, 2));
        EXPECT_GT(fill, 30) << "the round fill";
        EXPECT_LT(fill, 100) << "the fill is a light tint";
        int sign = 0;
        for (int y = 8; y < 24; ++y)
            for (int x = 8; x < 24; ++x) sign += qAlpha(image.pixel(x, y)) > 200;
        EXPECT_GT(sign, 20) << "the sign is drawn on the fill";
        images.push_back(image);
    }
    EXPECT_TRUE(images[0] != images[1]) << "the two avatars look alike";
}

// A wrapped title keeps its heights by width, and follows a new text or font
// as a label made for that text does.
TEST_F(Ui_ChatBubble, AWrappedTitleIsAsTallAsItsTextAtEachWidth) {
    auto* c = &made();
    ChatBubble* bubble =
        show(ChatMessage("t1", "", ChatRole::assistant, DateTime::now(), mcp_core::MessageType::toolCall, "ssh_exec",
                         mcp_core::Json{{"command", "uptime"}}),
             *c);
    auto* title = bubble->findChild<QLabel*>("chatToolTitle");
    ASSERT_TRUE(title);
    QFont larger = title->font();
    larger.setPointSizeF(larger.pointSizeF() * 2);
    struct Case {
        QString text;
        QFont font;
    };
    const std::vector<Case> cases = {{"short", title->font()},
                                     {QString("word ").repeated(40), title->font()},
                                     {"short", title->font()},
                                     {QString("word ").repeated(40), larger}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.text.left(20).toStdString() + " at " + std::to_string(k.font.pointSizeF()));
        title->setText(k.text);
        title->setFont(k.font);
        QLabel reference(k.text);
        reference.setTextFormat(Qt::PlainText);
        reference.setWordWrap(true);
        reference.setFont(k.font);
        for (const int width : {120, 400, 120})
            EXPECT_EQ(title->heightForWidth(width), reference.heightForWidth(width));
    }
}

TEST_F(Ui_ChatBubble, AChipSendsItsTextThroughTheController) {
    auto* c = &made();
    answer("Fine.");
    ChatBubble* bubble = show(said("a1", ChatRole::assistant, "Do you want me to continue? [yes, no]"), *c);
    ASSERT_EQ(chipTexts(bubble), QStringList({"yes", "no"}));
    const auto chips = bubble->findChildren<QPushButton*>("chatOptionChip");
    EXPECT_EQ(chips[0]->property("tone").toString(), "#22C55E");
    EXPECT_EQ(chips[1]->property("tone").toString(), "#EF4444");
    chips[0]->click();
    ASSERT_TRUE(spinUntil([&] { return !c->isGenerating() && c->messages().size() >= 2; }));
    EXPECT_EQ(c->messages().front().role(), ChatRole::user);
    EXPECT_EQ(c->messages().front().content(), "yes");
}

// A stream that goes on after a big picture: each re-render reads only what
// was added, the picture is decoded once, and the window keeps drawing.
TEST_F(Ui_ChatBubble, ABigPictureIsDecodedOnceOffTheWindowThread) {
    auto* c = &made();
    const QByteArray png = noisyPng(2 * 1024 * 1024);
    ASSERT_GT(png.size(), 1500 * 1024);
    const QString uri = QStringLiteral("Here:\n\n![chart](data:image/png;base64,") +
                        QString::fromLatin1(png.toBase64()) + QStringLiteral(")\n\nNotes ");
    c->loadMessages({said("u1", ChatRole::user, "draw"), said("a1", ChatRole::assistant, "")});
    c->_setIsGenerating(true);
    ChatBubble* bubble = show(said("a1", ChatRole::assistant, uri), *c);
    ASSERT_TRUE(spinUntil([&] {
        auto* view = bubble->findChild<mcp_ui_core::ChatImageView*>();
        return view && !view->isPending();
    }));
    EXPECT_TRUE(bubble->findChild<QWidget*>("chatImageZoom"));

    test_support::UiStallMeter meter;
    meter.start();
    for (int i = 0; i < 100; ++i) {
        bubble->setMessage(said("a1", ChatRole::assistant, uri + QString::number(i)));
        QCoreApplication::processEvents();
    }
    ASSERT_TRUE(spinUntil([&] {
        auto* view = bubble->findChild<mcp_ui_core::ChatImageView*>();
        return view && !view->isPending();
    }));
    meter.stop();
    EXPECT_EQ(bubble->buildCount(), 101);
    EXPECT_EQ(mcp_ui_core::ChatImageCache::decodeCount(), 1);
    EXPECT_LT(meter.longestStall(), std::chrono::milliseconds(100));

    // Text changed before the picture: the message is searched again and its
    // other picture shown.
    const QString other = QStringLiteral("Now:\n\n![chart](data:image/png;base64,") +
                          QString::fromLatin1(noisyPng(4096).toBase64()) + QStringLiteral(")\n\nDone");
    bubble->setMessage(said("a1", ChatRole::assistant, other));
    ASSERT_TRUE(spinUntil([&] {
        auto* view = bubble->findChild<mcp_ui_core::ChatImageView*>();
        return view && !view->isPending();
    }));
    EXPECT_EQ(mcp_ui_core::ChatImageCache::decodeCount(), 2);
}

TEST_F(Ui_ChatBubble, LinksOpenWebAddressesAndAskBeforeALocalFile) {
    auto* c = &made();
    ChatBubble* bubble = show(said("a1", ChatRole::assistant, "See [docs](example.com/guide)"), *c);
    test_support::await(bubble->handleLinkTap("docs", "example.com/guide"));
    test_support::await(bubble->handleLinkTap("", "  "));
    ASSERT_EQ(host->opened.size(), 1u);
    EXPECT_EQ(host->opened[0], QUrl("https://example.com/guide"));
    EXPECT_TRUE(host->questions.empty());

    QTemporaryDir dir;
    const QString file = dir.filePath("notes.txt");
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.close();
    struct Case {
        QString target;
        bool agree;
        bool opens;
        bool red;
    };
    const Case cases[] = {
        {QUrl::fromLocalFile(file).toString(), false, false, false},
        {QUrl::fromLocalFile(file).toString(), true, true, false},
        {QUrl::fromLocalFile(dir.path()).toString(), true, false, true},
        {QUrl::fromLocalFile(dir.filePath("gone.txt")).toString(), true, false, true},
    };
    for (const Case& tc : cases) {
        host->opened.clear();
        host->snacks.clear();
        host->questions.clear();
        host->confirmAnswer = tc.agree;
        test_support::await(bubble->handleLinkTap("local", tc.target));
        ASSERT_EQ(host->questions.size(), 1u) << tc.target.toStdString();
        EXPECT_TRUE(host->questions[0].text.contains(QUrl(tc.target).toLocalFile()));
        EXPECT_EQ(host->questions[0].confirm, l("chatOpen"));
        EXPECT_EQ(host->opened.size(), tc.opens ? 1u : 0u) << tc.target.toStdString();
        EXPECT_EQ(!host->snacks.empty() && host->snacks[0].tone == mcp_ui_core::SnackTone::error, tc.red)
            << tc.target.toStdString();
    }
}

TEST_F(Ui_ChatBubble, PicturesAndFilesAreSavedThroughTheSaveDialog) {
    auto* c = &made();
    const QByteArray png = noisyPng(3000);
    const QByteArray pdf("%PDF-1.4 tiny");
    const QString text = QStringLiteral("Here is the report: [report.pdf](data:application/pdf;base64,") +
                         QString::fromLatin1(pdf.toBase64()) +
                         QStringLiteral(")\n\nand ![p](data:image/svg+xml;base64,") +
                         QString::fromLatin1(png.toBase64()) + QStringLiteral(")");
    ChatBubble* bubble = show(said("a1", ChatRole::assistant, text), *c);
    auto* card = bubble->findChild<mcp_ui_core::ChatFileCard*>();
    ASSERT_TRUE(card);
    EXPECT_EQ(card->property("fileKind").toString(), "pdf");
    EXPECT_EQ(card->findChild<QLabel*>("chatFileName")->text(), "report.pdf");
    auto* image = bubble->findChild<mcp_ui_core::ChatImageView*>();
    ASSERT_TRUE(image);
    ASSERT_TRUE(spinUntil([&] { return !image->isPending(); }));
    // No stray "!" is left of the image link.
    for (auto* md : bubble->findChildren<mcp_ui_core::ChatTextView*>())
        EXPECT_FALSE(md->toPlainText().trimmed().endsWith('!')) << md->toPlainText().toStdString();

    QTemporaryDir dir;
    host->saveAnswer = std::nullopt; // cancelled: nothing shown
    test_support::await(image->download());
    EXPECT_TRUE(host->snacks.empty());
    EXPECT_EQ(host->saveNames.back(), "generated_image.svg+xml");

    host->saveAnswer = dir.filePath("pic.png");
    test_support::await(image->download());
    ASSERT_EQ(host->snacks.size(), 1u);
    EXPECT_EQ(host->snacks[0].text, l("chatImageSaved"));
    QFile saved(dir.filePath("pic.png"));
    ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
    EXPECT_EQ(saved.readAll(), png);

    host->saveAnswer = dir.filePath("no/such/folder/report.pdf");
    test_support::await(card->download());
    ASSERT_EQ(host->snacks.size(), 2u);
    EXPECT_TRUE(host->snacks[1].text.startsWith(l("chatFileSaveFailed")));
    EXPECT_EQ(host->snacks[1].tone, mcp_ui_core::SnackTone::error);
    EXPECT_EQ(host->saveNames.back(), "report.pdf");
}

// The preview of an HTML answer: the notice stays under the tab bar whichever
// tab shows, and the source tab shows the document itself.
TEST_F(Ui_ChatBubble, TheHtmlPreviewKeepsItsNoticeOverBothTabs) {
    auto* c = &made();
    const QString answer = "Here:\n```html\n<html><body><p>Hi</p></body></html>\n```";
    ChatBubble* bubble = show(said("h1", ChatRole::assistant, answer), *c);
    test_support::await(bubble->showHtmlFullScreen(answer));
    QWidget* page = host->lastPresented();
    ASSERT_TRUE(page);
    auto* tabs = page->findChild<QTabBar*>("chatHtmlTabs");
    auto* notice = page->findChild<QLabel*>("chatHtmlNotice");
    ASSERT_TRUE(tabs && notice);
    EXPECT_EQ(tabs->tabText(0), l("chatRendered"));
    EXPECT_TRUE(notice->isVisible());
    tabs->setCurrentIndex(1);
    EXPECT_TRUE(notice->isVisible()) << "under both tabs";
    auto* pages = page->findChild<QStackedWidget*>("chatHtmlPages");
    ASSERT_TRUE(pages);
    EXPECT_EQ(pages->currentIndex(), 1);
    EXPECT_EQ(pages->currentWidget()->objectName(), "chatHtmlSource");
}

TEST_F(Ui_ChatBubble, ToolTilesPanelsAndTheExportReachTheirServices) {
    auto* c = &made();
    // A call without arguments shows "{}", collapsed.
    auto call = ChatMessage("t1", "", ChatRole::assistant, DateTime::now(), mcp_core::MessageType::toolCall, "fs_read");
    ChatBubble* callBubble = show(call, *c);
    auto* args = callBubble->findChild<QLabel*>("chatToolArguments");
    ASSERT_TRUE(args);
    EXPECT_EQ(args->text(), "{}");
    EXPECT_TRUE(args->parentWidget()->isHidden());

    // A denied result: red title, the badge, the chars count.
    const QString denied = "Tool execution of \"fs_write\" was REJECTED by user.";
    auto result = ChatMessage("t2", denied, ChatRole::tool, DateTime::now(), mcp_core::MessageType::toolResponse,
                              "fs_write", std::nullopt, mcp_core::MCPToolResult::error(denied));
    ChatBubble* resultBubble = show(result, *c);
    EXPECT_TRUE(resultBubble->findChild<QLabel*>("chatDeniedBadge"));
    EXPECT_EQ(resultBubble->findChild<QLabel*>("chatCharsBadge")->text(),
              QString::number(denied.size()) + l("chatChars"));
    EXPECT_EQ(resultBubble->findChild<QLabel*>("chatToolTitle")->text(), l("chatToolError") + "fs_write");

    // A tool response without a result is an ordinary bubble; an audio part reads 0 KB.
    auto bare = ChatMessage("t3", "plain", ChatRole::tool, DateTime::now(), mcp_core::MessageType::toolResponse)
                    .withParts(std::vector<mcp_core::ChatContentPart>{mcp_core::AudioPart(QString("AAAA"))});
    ChatBubble* bareBubble = show(bare, *c);
    EXPECT_TRUE(bareBubble->findChild<QWidget*>("chatRobotAvatar"));
    EXPECT_EQ(bareBubble->findChild<QLabel*>("chatPartText")->text(), l("chatAudioChip").replace("{size}", "0"));

    // An exportable plan: the menu's Markdown entry opens the export dialog.
    const QString plan = "# Migration Plan\n\n1. Move the cache\n2. Recommend a summary of the strategy";
    ChatBubble* planBubble = show(said("a9", ChatRole::assistant, plan), *c);
    auto* menuButton = planBubble->findChild<QToolButton*>("chatExportMenu");
    ASSERT_TRUE(menuButton);
    const auto actions = menuButton->menu()->actions();
    QAction* markdown = nullptr;
    for (QAction* a : actions)
        if (a->data().toString() == "md") markdown = a;
    ASSERT_TRUE(markdown);
    EXPECT_EQ(markdown->text(), l("chatExportMarkdown"));
    markdown->trigger();
    mcp_ui_core::ExportDocumentDialog* dialog = nullptr;
    ASSERT_TRUE(
        spinUntil([&] { return (dialog = window.findChild<mcp_ui_core::ExportDocumentDialog*>()) != nullptr; }));
    EXPECT_EQ(dialog->title(), "Migration Plan");
    dialog->findChild<QPushButton*>("exportCancelButton")->click();
}

namespace {

ChatMessage toolCall(const QString& id) {
    return ChatMessage(id, "", ChatRole::assistant, DateTime::now(), mcp_core::MessageType::toolCall, "ssh_exec",
                       mcp_core::Json{{"command", "uptime"}});
}

ChatMessage toolAnswer(const QString& id, const QString& output) {
    return ChatMessage(id, "load", ChatRole::tool, DateTime::now(), mcp_core::MessageType::toolResponse, "ssh_exec",
                       std::nullopt, mcp_core::MCPToolResult::text(output));
}

} // namespace

// A tool's text is selected and copied as selectable text is: a line dragged
// over with the mouse, then all of it with the keys; in a result's panel,
// shown from the start, and in a call's tile opened later.
TEST_F(Ui_ChatBubble, AToolsTextIsSelectedWithTheMouseAndTheKeysAndCopied) {
    auto* c = &made();
    struct Case {
        const char* name;
        ChatMessage message;
        const char* label;
    };
    const std::vector<Case> cases = {
        {"a result's panel", toolAnswer("t2", "{\"load\": 0.3, \"i\": 2}"), "chatPanelText"},
        {"a call's arguments", toolCall("t1"), "chatToolArguments"}};
    // The bubbles below a stretch, each as tall as it is.
    static_cast<QVBoxLayout*>(window.layout())->addStretch(1);
    window.show();
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    for (const Case& tc : cases) {
        SCOPED_TRACE(tc.name);
        ChatBubble* bubble = show(tc.message, *c);
        auto* toggle = bubble->findChild<QToolButton*>("chatTileToggle");
        if (toggle && !toggle->isChecked()) toggle->click();
        auto* label = bubble->findChild<QLabel*>(tc.label);
        ASSERT_TRUE(label);
        ASSERT_TRUE(spinUntil([&] { return label->isVisible() && label->height() > 0; }));
        const QString secondLine = label->text().section('\n', 1, 1);
        ASSERT_FALSE(secondLine.isEmpty());
        ASSERT_EQ(label->height(), label->heightForWidth(label->width()));
        const int y = label->fontMetrics().lineSpacing() * 3 / 2; // the middle of the second line
        const QPoint from(0, y);
        const QPoint to(label->width() - 1, y);
        QTest::mousePress(label, Qt::LeftButton, {}, from);
        QTest::mouseMove(label, to);
        QTest::mouseRelease(label, Qt::LeftButton, {}, to);
        EXPECT_EQ(label->selectedText(), secondLine);
        // The keys reach the text the press was on.
        ASSERT_EQ(QApplication::focusWidget(), label);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_C, Qt::ControlModifier);
        EXPECT_EQ(QGuiApplication::clipboard()->text(), secondLine);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_A, Qt::ControlModifier);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_C, Qt::ControlModifier);
        EXPECT_EQ(QGuiApplication::clipboard()->text(), label->text());
        delete bubble;
    }
}

// Before it is first pressed, a tool's text draws as it does selectable: in
// a result's panel, with tabs, in a bubble stretched taller than its text,
// and in a call's tile opened after it was shown.
TEST_F(Ui_ChatBubble, AToolsTextDrawsAlikeBeforeItIsFirstPressed) {
    auto* c = &made();
    struct Case {
        const char* name;
        ChatMessage message;
        const char* label;
        int stretchedTo; // the window's height; 0: the bubble's own
    };
    const std::vector<Case> cases = {
        {"a JSON result", toolAnswer("t2", "{\"load\": 0.3, \"i\": 2}"), "chatPanelText", 0},
        {"tabs", toolAnswer("t2", "a\tb\tc\n\ttabbed"), "chatPanelText", 0},
        // One of the two leaves the text an odd number of pixels to be centred in.
        {"stretched", toolAnswer("t2", "load 0.3\nok"), "chatPanelText", 301},
        {"stretched a pixel more", toolAnswer("t2", "load 0.3\nok"), "chatPanelText", 302},
        {"a call's tile opened", toolCall("t1"), "chatToolArguments", 0},
        {"a call's tile opened, stretched", toolCall("t1"), "chatToolArguments", 301},
    };
    for (const Case& tc : cases) {
        SCOPED_TRACE(tc.name);
        QImage shots[2];
        for (const bool selectable : {false, true}) {
            QWidget frame;
            auto* column = new QVBoxLayout(&frame);
            auto* bubble = new ChatBubble(tc.message, *c);
            column->addWidget(bubble);
            if (tc.stretchedTo == 0) column->addStretch(1);
            auto* label = bubble->findChild<QLabel*>(tc.label);
            ASSERT_TRUE(label);
            if (selectable) label->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
            frame.resize(600, tc.stretchedTo ? tc.stretchedTo : 400);
            frame.show();
            QApplication::processEvents();
            auto* toggle = bubble->findChild<QToolButton*>("chatTileToggle");
            if (toggle && !toggle->isChecked()) toggle->click();
            ASSERT_TRUE(spinUntil([&] { return label->isVisible() && label->height() > 0; }));
            QApplication::processEvents();
            shots[selectable] = frame.grab().toImage();
        }
        EXPECT_EQ(shots[0], shots[1]);
    }
}

// A tool's tile shows the call's arguments or the result, not the message's
// text: a new text alone keeps the tile as built, a new result builds it
// again with the result, and a response without a result is a bubble of its
// text, which shows the new text.
TEST_F(Ui_ChatBubble, AToolTileIsBuiltAgainOnlyForWhatItShows) {
    auto* c = &made();
    using mcp_core::MCPToolResult;
    using mcp_core::MessageType;
    const auto call = [](const QString& text) {
        return ChatMessage("t1", text, ChatRole::assistant, DateTime::now(), MessageType::toolCall, "ssh_exec",
                           mcp_core::Json{{"command", "uptime"}});
    };
    const auto answer = [](const QString& text, std::optional<QString> output) {
        return ChatMessage("t2", text, ChatRole::tool, DateTime::now(), MessageType::toolResponse, "ssh_exec",
                           std::nullopt,
                           output ? std::optional<MCPToolResult>(MCPToolResult::text(*output)) : std::nullopt);
    };
    // What the bubble shows: the arguments, the result's panel or the text.
    const auto shown = [](ChatBubble* b) {
        if (auto* args = b->findChild<QLabel*>("chatToolArguments")) return args->text();
        if (auto* panel = b->findChild<QLabel*>("chatPanelText")) return panel->text();
        if (auto* text = b->findChild<mcp_ui_core::ChatTextView*>("chatMarkdown")) return text->toPlainText();
        return QString("(nothing)");
    };
    struct Case {
        const char* name;
        ChatMessage before;
        ChatMessage after;
        bool builtAgain;
    };
    const std::vector<Case> cases = {
        {"a call given a text", call(""), call("thinking aloud"), false},
        {"a result with a new text", answer("load 0.3", "load 0.3"), answer("load 0.4 ", "load 0.3"), false},
        {"a new result", answer("load 0.3", "load 0.3"), answer("load 0.3", "load 0.9"), true},
        {"a response without a result", answer("first words", std::nullopt), answer("other words", std::nullopt), true},
    };
    for (const Case& tc : cases) {
        SCOPED_TRACE(tc.name);
        ChatBubble* bubble = show(tc.before, *c);
        const int builds = bubble->buildCount();
        bubble->setMessage(tc.after);
        EXPECT_EQ(bubble->buildCount() > builds, tc.builtAgain);
        QCoreApplication::processEvents();
        ChatBubble* fresh = show(tc.after, *c);
        EXPECT_EQ(shown(bubble), shown(fresh));
        EXPECT_NE(shown(bubble), "(nothing)");
        delete fresh;
        delete bubble;
    }
}

TEST_F(Ui_ChatBubble, TheGermanTableGivesTheBubblesGermanTexts) {
    mcp_ui_core::McpPlaygroundLocalizations::install("de");
    auto* c = &made();
    ChatBubble* bubble = show(said("a1", ChatRole::assistant, "Fertig."), *c);
    EXPECT_EQ(bubble->findChild<QToolButton*>("chatCopy")->text(), "Kopieren");
    auto call = ChatMessage("t1", "", ChatRole::assistant, DateTime::now(), mcp_core::MessageType::toolCall, "x");
    EXPECT_EQ(show(call, *c)->findChild<QLabel*>("chatToolTitle")->text(), "Werkzeugaufruf: x");
    mcp_ui_core::McpPlaygroundLocalizations::install("en");
}

TEST_F(Ui_ChatBubble, ScreenshotsOfAConversationInLightAndDark) {
    auto* c = &made();
    c->loadMessages(
        {said("u1", ChatRole::user, "Check the disks on **web-1**, please."), said("a1", ChatRole::assistant, "")});
    const QString reply =
        "## Disk report\n\n| mount | used |\n|---|---|\n| / | 71 % |\n| /var | 93 % |\n\n"
        "```bash\ndf -h /var  # the full one\n```\n\nShall I clean `/var/log`? [yes, no]";
    for (const bool dark : {false, true}) {
        QWidget page;
        QPalette palette = page.palette();
        if (dark) {
            palette.setColor(QPalette::Window, QColor(0x0F172A));
            palette.setColor(QPalette::WindowText, QColor(0xE2E8F0));
            palette.setColor(QPalette::Base, QColor(0x1E293B));
            palette.setColor(QPalette::Text, QColor(0xE2E8F0));
            palette.setColor(QPalette::Button, QColor(0x1E293B));
            palette.setColor(QPalette::ButtonText, QColor(0xE2E8F0));
        }
        const QPalette before = QApplication::palette();
        QApplication::setPalette(palette);
        page.setAutoFillBackground(true);
        auto* column = new QVBoxLayout(&page);
        column->addWidget(new ChatBubble(said("u1", ChatRole::user, "Check the disks on **web-1**, please."), *c));
        auto call = ChatMessage("t1", "", ChatRole::assistant, DateTime::now(), mcp_core::MessageType::toolCall,
                                "ssh_exec", mcp_core::Json{{"command", "df -h"}});
        column->addWidget(new ChatBubble(call, *c));
        auto result =
            ChatMessage("t2", "", ChatRole::tool, DateTime::now(), mcp_core::MessageType::toolResponse, "ssh_exec",
                        std::nullopt, mcp_core::MCPToolResult::text("{\"/\": \"71%\", \"/var\": \"93%\"}"));
        column->addWidget(new ChatBubble(result, *c));
        column->addWidget(new ChatBubble(said("a2", ChatRole::assistant, reply), *c));
        column->addStretch(1);
        const QString file =
            test_support::Screenshot::save(&page, dark ? "conversation_dark" : "conversation_light", QSize(900, 1000));
        EXPECT_FALSE(file.isEmpty());
        QApplication::setPalette(before);
    }
}

// The heights a text view keeps by width follow its text: one view given
// texts in turn answers as a fresh view given each text once.
TEST(Ui_ChatTextView, TheHeightAtAWidthFollowsTheText) {
    const QStringList texts = {"<p>one line</p>", "<p>one</p><p>two</p><p>three</p><p>four</p>", "<p>short</p>",
                               "<p>" + QString("word ").repeated(80) + "</p>"};
    mcp_ui_core::ChatTextView reused(nullptr);
    for (const QString& html : texts) {
        SCOPED_TRACE(html.left(40).toStdString());
        reused.setChatHtml(QString(), html);
        mcp_ui_core::ChatTextView fresh(nullptr);
        fresh.setChatHtml(QString(), html);
        for (const int width : {120, 300}) EXPECT_EQ(reused.heightForWidth(width), fresh.heightForWidth(width));
    }
}

// A view in a bubble is as tall as its text at its own width: after a new
// text, and after its width changed either way.
TEST(Ui_ChatTextView, AFittedViewIsAsTallAsItsTextAtItsWidth) {
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    auto* view = new mcp_ui_core::ChatTextView;
    layout->addWidget(view);
    layout->addStretch(1);
    window.resize(600, 800);
    window.show();
    const auto fits = [&] {
        std::unique_ptr<QTextDocument> copy(view->document()->clone());
        copy->setTextWidth(view->viewport()->width());
        return view->height() == static_cast<int>(std::ceil(copy->size().height())) + 2;
    };
    struct Step {
        QString html;
        int windowWidth;
    };
    const std::vector<Step> steps = {{"<p>" + QString("word ").repeated(80) + "</p>", 600},
                                     {"<p>" + QString("word ").repeated(80) + "</p>", 200},
                                     {"<p>one</p><p>two</p>", 200},
                                     {"<p>" + QString("word ").repeated(120) + "</p>", 200},
                                     {"<p>" + QString("word ").repeated(120) + "</p>", 700}};
    int previous = -1;
    QString shown;
    for (const Step& step : steps) {
        SCOPED_TRACE(step.html.left(30).toStdString() + " at " + std::to_string(step.windowWidth));
        if (step.html != shown) view->setChatHtml(QString(), shown = step.html);
        window.resize(step.windowWidth, 800);
        ASSERT_TRUE(
            spinUntil([&] { return view->width() < step.windowWidth && view->width() > step.windowWidth / 2; }));
        EXPECT_TRUE(spinUntil(fits)) << view->height();
        EXPECT_NE(view->height(), previous);
        previous = view->height();
    }
}

// A tool's, a file's or a model's name is outside text: one that starts with a
// tag naming a local picture shows as written, and the picture is never drawn,
// in the bubble, the approval card and the inspector.
TEST_F(Ui_ChatBubble, ANameWrittenAsMarkupShowsAsTextInTheBubbleTheCardAndTheInspector) {
    QTemporaryDir dir;
    const QString png = plantedPicture(dir);
    ASSERT_FALSE(png.isEmpty());
    const QString name = "<img src=\"" + QUrl::fromLocalFile(png).toString() + "\">";
    // Every label that holds the name (a chip may shorten it) reads it as plain text.
    const auto showsAsWritten = [&](QWidget* w) {
        int holding = 0;
        for (auto* label : w->findChildren<QLabel*>()) {
            if (!label->text().contains("<img")) continue;
            if (label->textFormat() != Qt::PlainText) return false;
            ++holding;
        }
        return holding > 0;
    };
    {
        // What a label left to guess would do with it.
        QLabel guessing(name);
        guessing.resize(120, 120);
        EXPECT_TRUE(drawsPlanted(&guessing)) << "the planted picture is no test of anything";
    }

    const auto c = loaded(mcp_core::LlmConfig(mcp_core::LlmProvider::ollama, name, "", "http://127.0.0.1:1"));
    auto call = ChatMessage("t1", "", ChatRole::assistant, DateTime::now(), mcp_core::MessageType::toolCall, name);
    auto answer = ChatMessage("t2", "done", ChatRole::tool, DateTime::now(), mcp_core::MessageType::toolResponse, name,
                              std::nullopt, mcp_core::MCPToolResult::text("done"));
    auto file = said("u1", ChatRole::user, "see")
                    .withParts(std::vector<mcp_core::ChatContentPart>{mcp_core::DocumentPart(name)});
    for (const ChatMessage& m : {call, answer, file}) {
        SCOPED_TRACE(m.id().toStdString());
        ChatBubble* bubble = show(m, *c);
        QCoreApplication::processEvents();
        EXPECT_TRUE(showsAsWritten(bubble));
        EXPECT_FALSE(drawsPlanted(bubble));
        delete bubble;
    }
    {
        ChatBubble* bubble = show(file, *c);
        auto* chip = bubble->findChild<QLabel*>("chatPartText");
        ASSERT_TRUE(chip);
        EXPECT_FALSE(Qt::mightBeRichText(chip->toolTip()) && chip->toolTip().contains(name))
            << "the tool tip would read the name as markup";
        delete bubble; // before the controller it shows
    }

    c->_setIsGenerating(true);
    auto asking = [](mcp_ui_core::PlaygroundController* controller, QString tool) -> QCoro::Task<void> {
        mcp_core::Json arguments = mcp_core::Json::object();
        auto request = controller->_requestToolApproval(std::move(tool), std::move(arguments), std::nullopt);
        co_await std::move(request);
    }(c.get(), name);
    ASSERT_TRUE(c->pendingToolApproval());
    mcp_ui_core::PendingToolApprovalCard card(*c->pendingToolApproval(), [](mcp_ui_core::ToolApprovalDecision) {});
    card.resize(500, 400);
    EXPECT_TRUE(card.findChild<QLabel*>("approvalToolName")->text().contains(name.toHtmlEscaped()));
    EXPECT_FALSE(drawsPlanted(&card));
    c->respondToToolApproval(mcp_ui_core::ToolApprovalDecision::deny);
    ASSERT_TRUE(spinUntil([&] { return asking.isReady(); }));

    // The inspector lists a call that says something; its row names the tool.
    c->loadMessages(
        {ChatMessage("t3", "calling", ChatRole::assistant, DateTime::now(), mcp_core::MessageType::toolCall, name)});
    mcp_ui_core::AgentInspector panel(*c, [] {});
    panel.resize(400, 700);
    panel.show();
    auto* logs = panel.findChild<QListWidget*>("inspectorLogs");
    const auto rowNamesTheTool = [&] {
        for (int i = 0; i < logs->count(); ++i)
            if (logs->item(i)->text().contains(name)) return true;
        return false;
    };
    ASSERT_TRUE(spinUntil(rowNamesTheTool)) << "a list row is drawn as plain text";
    EXPECT_TRUE(showsAsWritten(&panel)) << "the model's name";
    EXPECT_FALSE(drawsPlanted(&panel));
}

// A loaded session names its pictures by any address: only the program's own
// attachment folder is read; /etc/passwd, a 2 GB file or a picture elsewhere
// shows the placeholder and nothing of it is read.
TEST_F(Ui_ChatBubble, ALoadedSessionsPictureIsReadOnlyFromTheAttachmentFolder) {
    auto* c = &made();
    QTemporaryDir dir;
    ASSERT_TRUE(QDir(dir.path()).mkpath("attachments"));
    const QString inside = plantedPicture(dir, "attachments/own.png");
    const QString outside = plantedPicture(dir, "elsewhere.png");
    ASSERT_FALSE(inside.isEmpty());
    ASSERT_FALSE(outside.isEmpty());
    const QString huge = dir.filePath("attachments/huge.png");
    {
        QFile sparse(huge);
        ASSERT_TRUE(sparse.open(QIODevice::WriteOnly));
        ASSERT_TRUE(sparse.resize(2LL * 1024 * 1024 * 1024));
    }
    mcp_ui_core::chat_content::setAttachmentFolder(dir.filePath("attachments"));
    const auto pictureAt = [&](const QString& address) {
        return said("p1", ChatRole::user, "look")
            .withParts(
                std::vector<mcp_core::ChatContentPart>{mcp_core::ImagePart(std::nullopt, std::nullopt, address)});
    };
    const QString outOfFolder = dir.filePath("attachments/../elsewhere.png");
    for (const QString& address : {QString("/etc/passwd"), QString("file:///etc/passwd"), huge,
                                   QUrl::fromLocalFile(outside).toString(), outOfFolder}) {
        SCOPED_TRACE(address.toStdString());
        test_support::UiStallMeter meter;
        meter.start();
        ChatBubble* bubble = show(pictureAt(address), *c);
        auto* thumb = thumbnailOf(bubble);
        ASSERT_TRUE(thumb);
        ASSERT_TRUE(spinUntil([&] { return thumb->isBroken(); }));
        meter.stop();
        EXPECT_LT(meter.longestStall(), std::chrono::milliseconds(100));
        EXPECT_FALSE(drawsPlanted(bubble));
        delete bubble;
    }
    ChatBubble* own = show(pictureAt(QUrl::fromLocalFile(inside).toString()), *c);
    ASSERT_TRUE(spinUntil([&] { return drawsPlanted(own); }));
    ASSERT_TRUE(thumbnailOf(own));
    EXPECT_FALSE(thumbnailOf(own)->isBroken());
    mcp_ui_core::chat_content::setAttachmentFolder({});
    delete own;
}
