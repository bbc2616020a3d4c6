/*
 * Builds ready-configured Qt widgets and starts detached coroutines, as inline functions plus one
 * event filter class. Widgets are made as children of the parent passed in, so Qt deletes them
 * with it and the caller only has to place them. Colours come from the parent's palette at the
 * time of the call.
 */
#pragma once
// The small helpers the cards, index sections and dialogs of the "Agent &
// Tools" tab are drawn from, so they share one look and one way of running
// work that nobody awaits.

#include "mcp_core/utils/error_text.h"
#include "norbrel/widgets/glyph_icon.h"
#include "norbrel/widgets/switch_button.h"

#include <QAbstractButton>
#include <QCoroTask>
#include <QEvent>
#include <QFont>
#include <QFrame>
#include <QKeyEvent>
#include <QLabel>
#include <QLayout>
#include <QPushButton>

#include <optional>

namespace norbrel::agent_card_helpers {

// Runs an operation nobody awaits; a failure it lets through is logged.
inline void launch(QCoro::Task<void> task, const char* what) {
    // The task and the name are parameters, not captures: parameters live in the coroutine frame,
    // while the lambda object is gone after this statement. Only the pointer of the name is kept,
    // so it must outlive the task, as a string literal does.
    [](QCoro::Task<void> t, const char* name) -> QCoro::Task<void> {
        try {
            co_await t;
        } catch (const std::exception& e) {
            qWarning("[AgentTools] %s failed: %s", name, qPrintable(mcp_core::errorText(e)));
        }
    }(std::move(task), what);
}

// Qt reads a single & in a button's text as a shortcut mark. "Agent & Tools" becomes "Agent &&
// Tools" and is drawn with one &.
inline QString plain(QString text) { return text.replace(QLatin1Char('&'), QStringLiteral("&&")); }

inline QLabel* label(const QString& text, QWidget* parent, bool bold = false, const QString& name = {}) {
    auto* l = new QLabel(text, parent);
    l->setWordWrap(true);
    if (bold) {
        QFont f = l->font();
        f.setBold(true);
        l->setFont(f);
    }
    if (!name.isEmpty()) l->setObjectName(name);
    return l;
}

inline QLabel* iconLabel(Glyph glyph, QWidget* parent, QColor color = {}) {
    auto* l = new QLabel(parent);
    // A default QColor is invalid and stands for the parent's text colour.
    const QColor c = color.isValid() ? color : parent->palette().color(QPalette::WindowText);
    l->setPixmap(glyphIcon(glyph, c, 18).pixmap(18, 18));
    return l;
}

inline QPushButton* button(const QString& text, const QString& name, QWidget* parent, std::optional<Glyph> glyph = {}) {
    auto* b = new QPushButton(plain(text), parent);
    b->setObjectName(name);
    // Push buttons inside a QDialog are auto-default, so Enter in a text field could press one.
    b->setAutoDefault(false);
    if (glyph) b->setIcon(glyphIcon(*glyph, parent->palette().color(QPalette::ButtonText), 16));
    return b;
}

// Enter and Return press the button that has the focus, as Space does.
class EnterPresses : public QObject {
public:
    using QObject::QObject;
    // The filter is a child of its button and is deleted with it.
    static void on(QAbstractButton* b) { b->installEventFilter(new EnterPresses(b)); }
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::KeyPress) {
            const int key = static_cast<QKeyEvent*>(event)->key();
            if (key == Qt::Key_Return || key == Qt::Key_Enter) {
                auto* b = static_cast<QAbstractButton*>(watched);
                if (b->isEnabled()) b->click();
                // The key is consumed for a disabled button too; passed on, it could reach the
                // dialog and press its default button.
                return true;
            }
        }
        return false;
    }
};

inline QFrame* card(QWidget* parent, const QString& name) {
    auto* frame = new QFrame(parent);
    frame->setObjectName(name);
    frame->setFrameShape(QFrame::StyledPanel);
    return frame;
}

inline SwitchButton* switchButton(bool on, const QString& name, const QString& accessible, QWidget* parent) {
    auto* s = new SwitchButton(parent);
    s->setObjectName(name);
    s->setCheckable(true);
    s->setChecked(on);
    s->setAccessibleName(accessible);
    return s;
}

inline void clearLayout(QLayout* layout) {
    while (QLayoutItem* item = layout->takeAt(0)) {
        if (QWidget* w = item->widget()) {
            w->hide();
            // Deletion waits for the event loop, since the widget whose signal led here may be
            // among those removed. Hiding it first takes it off the screen at once.
            w->deleteLater();
        }
        delete item;
    }
}

inline QWidget* snackHost(QWidget* w) {
    QWidget* top = w->window();
    // For a dialog, which is its own window, this gives the window it was opened from; one without
    // a parent hosts the bar itself.
    if (top == w && w->parentWidget()) top = w->parentWidget()->window();
    return top;
}

} // namespace norbrel::agent_card_helpers
