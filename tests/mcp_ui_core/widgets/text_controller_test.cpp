// The text controller gives the same text, selection and notices whether a
// field has bound its document or only reads the string.
#include "mcp_ui_core/widgets/text_controller.h"

#include <QPlainTextEdit>
#include <QTextDocument>

#include <gtest/gtest.h>

#include <functional>
#include <vector>

using mcp_ui_core::TextController;
using mcp_ui_core::TextSelection;

namespace {

// The text and selection are what the controller must hold after apply has run, not what it starts
// from.
struct Step {
    const char* name;
    std::function<void(TextController&)> apply;
    QString text;
    TextSelection selection;
};

} // namespace

TEST(Ui_TextController, AStringAloneAndABoundDocumentAgreeOnEveryEdit) {
    // The steps share one controller, and each starts from the text and selection the step before
    // left, so their order matters.
    const std::vector<Step> steps = {
        {"a new text", [](TextController& c) { c.setText("hello world"); }, "hello world", {}},
        {"the same text again", [](TextController& c) { c.setText("hello world"); }, "hello world", {}},
        {"append without a caret", [](TextController& c) { c.replaceSelection("!"); }, "hello world!", {12, 12}},
        {"a selection",
         [](TextController& c) {
             c.setSelection({0, 5});
         },
         "hello world!",
         {0, 5}},
        {"replace it", [](TextController& c) { c.replaceSelection("bye"); }, "bye world!", {3, 3}},
        {"a reversed range",
         [](TextController& c) {
             // Positions 4 to 8 of "bye world!" hold "world", so the reversed range still replaces
             // just that word and the caret lands behind the dash, at 5.
             c.setSelection({9, 4});
             c.replaceSelection("-");
         },
         "bye -!",
         {5, 5}},
        {"a range past the end is clamped",
         [](TextController& c) {
             // The text is "bye -!" with 6 characters, so 99 becomes 6 and everything after "by"
             // is replaced.
             c.setSelection({2, 99});
             c.replaceSelection("s");
         },
         "bys",
         {3, 3}},
        {"several lines", [](TextController& c) { c.setText("one\ntwo\nthree"); }, "one\ntwo\nthree", {}},
    };
    for (const bool bound : {false, true}) {
        SCOPED_TRACE(bound ? "bound to a field" : "the string alone");
        TextController controller;
        QPlainTextEdit field;
        // The document is asked for only in the bound pass; the other pass runs without ever
        // calling document().
        if (bound) field.setDocument(controller.document());
        int notices = 0;
        QString lastSeen = controller.text();
        QObject::connect(&controller, &TextController::changed, [&] {
            ++notices;
            lastSeen = controller.text();
        });
        for (const Step& s : steps) {
            SCOPED_TRACE(s.name);
            const QString before = controller.text();
            const int noticesBefore = notices;
            s.apply(controller);
            EXPECT_EQ(controller.text(), s.text);
            EXPECT_EQ(controller.selection(), s.selection);
            // Only a changed text must bring a notice, and more than one is allowed. Setting the
            // same text again may go either way.
            if (s.text != before) {
                EXPECT_GT(notices, noticesBefore) << "a changed text is told";
            }
            EXPECT_EQ(lastSeen, controller.text()) << "the notice comes after the change";
            if (bound) {
                EXPECT_EQ(field.toPlainText(), s.text);
            }
        }
    }
}

TEST(Ui_TextController, ADocumentMadeLateStartsFromTheTextWithNothingToUndo) {
    TextController controller("first");
    controller.setText("loaded");
    QPlainTextEdit field;
    // This is the first call to document(), made after the text was already replaced once, so
    // "loaded" has to arrive as its starting content.
    field.setDocument(controller.document());
    EXPECT_EQ(field.toPlainText(), "loaded");
    EXPECT_FALSE(controller.document()->isUndoAvailable()) << "the load is not an edit the user can undo";
    controller.setText("typed");
    EXPECT_TRUE(controller.document()->isUndoAvailable());
    // The undo goes to the document directly, so the controller has to follow edits it didn't make
    // itself.
    controller.document()->undo();
    EXPECT_EQ(controller.text(), "loaded");
}
