// A streamed reply's document edited in place from where its text changed:
// after every piece it holds what an import of the whole text holds, and the
// edit leaves the blocks before the change alone.
#include "mcp_ui_core/utils/rich_text_edit.h"

#include "mcp_ui_core/utils/markdown_html.h"

#include <QTextBlock>
#include <QTextDocument>
#include <QTextList>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

namespace {

using mcp_ui_core::editToMatch;
using mcp_ui_core::markdownToHtml;

// Every kind of block a reply is made of, a table among them, and a
// character of two UTF-16 units.
const QString kReply = QStringLiteral(
    "## Answer 3\n\n"
    "word1 of the reply, **the important part** and `code` with [a link](https://example.org) 😀 done\n\n"
    "| host | load |\n|---|---|\n| h21 | 0.21 |\n| h22 | 0.22 |\n\n"
    "```cpp\nint x = 3;\nint y = 4;\n```\n\n"
    "- item 35\n- item 36\n  - nested a\n  - nested b\n- item 37\n\n"
    "1. one\n2. two\n\n"
    "> quoted\n> more\n\n"
    "---\n\n"
    "- [x] done\n- [ ] open\n\n"
    "Last words");

const QString kCursor = QStringLiteral(" ▌");
const QString kSheet = QStringLiteral("h2 { margin-top: 10px; } p { margin: 6px 0; } pre { background: #eee; }");

std::unique_ptr<QTextDocument> imported(const QString& markdown) {
    auto doc = std::make_unique<QTextDocument>();
    doc->setDefaultStyleSheet(kSheet);
    doc->setHtml(markdownToHtml(markdown, false));
    return doc;
}

qsizetype at(const QString& marker) {
    const qsizetype found = kReply.indexOf(marker);
    EXPECT_GE(found, 0) << marker.toStdString();
    return found;
}

} // namespace

// From a reply cut at one place to the same reply cut further on: the edit
// gives the document what an import of the longer text gives, starting no
// earlier than the block the two texts differ in; a change in a table, or a
// block that turns into a list's item, is left to a new import, with the
// document untouched.
TEST(Ui_ChatBubbleStreamedText, APieceEditsTheDocumentIntoWhatAnImportOfTheWholeTextMakes) {
    struct Cut {
        const char* name;
        qsizetype from;
        qsizetype to;
        bool edited; // false: the change lies in a table, or a block becomes a list's item
    };
    const qsizetype table = at("| host");
    const qsizetype fence = at("```cpp");
    const std::vector<Cut> cuts = {
        {"inside the heading", 5, 9, true},
        {"the heading closed, the prose begun", 9, at("word1") + 3, true},
        {"inside bold prose", at("important") + 2, at("and `code`"), true},
        {"through the link and into the emoji's second unit", at("[a link") + 1, at("😀") + 1, true},
        {"out of the emoji's second unit", at("😀") + 1, at(" done"), true},
        {"the table's header", table + 4, table + 26, false},
        {"a row added to the table", at("| h21"), at("| h22"), false},
        {"inside the open fence", fence + 4, fence + 12, true},
        {"a line of code added", fence + 12, at("int y") + 5, true},
        {"the fence closed", at("int y") + 5, at("- item 35"), true},
        {"the line after the fence becomes a list", at("- item 35"), at("- item 35") + 1, false},
        {"a list item grows", at("- item 36") + 3, at("- item 36") + 8, true},
        {"a nested list begins", at("  - nested a"), at("  - nested b"), true},
        {"back to the outer list", at("  - nested b") + 4, at("- item 37") + 6, true},
        {"an ordered list after a list", at("- item 37"), at("2. two"), true},
        {"the quote and the rule", at("> quoted"), at("- [x]"), true},
        {"task items", at("- [x]") + 2, at("Last words"), true},
        {"the whole reply after the table", at("```cpp"), kReply.size(), true},
        {"a long piece over the table", 20, fence + 10, false},
        {"the same text again", 40, 40, true},
    };
    for (const Cut& cut : cuts) {
        SCOPED_TRACE(cut.name);
        const QString before = kReply.left(cut.from) + kCursor;
        const QString after = kReply.left(cut.to) + kCursor;
        auto shown = imported(before);
        shown->setUndoRedoEnabled(false);
        shown->documentLayout(); // as in a view, which reports the changes
        auto wanted = imported(after);
        int firstChanged = -1;
        QObject::connect(shown.get(), &QTextDocument::contentsChange, [&](int position, int, int) {
            if (firstChanged < 0 || position < firstChanged) firstChanged = position;
        });
        const QString untouched = shown->toHtml();
        ASSERT_EQ(editToMatch(*shown, *wanted), cut.edited);
        if (!cut.edited) {
            EXPECT_EQ(shown->toHtml(), untouched);
            continue;
        }
        EXPECT_EQ(shown->toHtml(), wanted->toHtml());
        EXPECT_EQ(shown->toPlainText(), wanted->toPlainText());
        if (cut.from == cut.to) {
            EXPECT_EQ(firstChanged, -1) << "an unchanged text is left as it is";
            continue;
        }
        // The blocks before the change are not laid out again: the edit
        // starts at the end of the block before the changed one, or at the
        // first item of the list the changed block is an item of (a list
        // lays out its items again when one is added).
        const QString plainBefore = imported(before)->toPlainText();
        const QString plainAfter = wanted->toPlainText();
        qsizetype same = 0;
        while (same < plainBefore.size() && same < plainAfter.size() && plainBefore[same] == plainAfter[same]) ++same;
        const QTextBlock changed = wanted->findBlock(static_cast<int>(same));
        int earliest = changed.position() - 1;
        for (QTextBlock b = changed; b.isValid(); b = b.next())
            if (const QTextList* list = b.textList()) earliest = std::min(earliest, list->item(0).position());
        EXPECT_GE(firstChanged, earliest);
    }
}

// A reply streamed in pieces of several sizes into one document, cut
// anywhere (inside a fence, a table row, a list item, a heading, a pair of
// surrogates): after each piece and at the end (without the cursor) the
// document is what an import of the text so far makes.
TEST(Ui_ChatBubbleStreamedText, AReplyStreamedInPiecesEndsAsItsImport) {
    for (const int piece : {1, 6, 23}) {
        SCOPED_TRACE(piece);
        auto shown = imported(QString());
        shown->setUndoRedoEnabled(false);
        qsizetype previous = 0;
        for (qsizetype end = piece; previous < kReply.size(); end += piece) {
            end = std::min(end, kReply.size());
            const QString text = kReply.left(end) + (end < kReply.size() ? kCursor : QString());
            auto wanted = imported(text);
            if (!editToMatch(*shown, *wanted)) shown->setHtml(markdownToHtml(text, false));
            ASSERT_EQ(shown->toHtml(), wanted->toHtml()) << "after " << end << " characters";
            previous = end;
        }
        EXPECT_FALSE(shown->toPlainText().contains(QStringLiteral("▌")));
    }
}
