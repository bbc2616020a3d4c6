/*
 * Runs a callback at each language change of a widget, through an event filter object that is the
 * widget's own child. The helpers for tooltips and titles build on relabelOnLanguageChange(),
 * which also sets the first text.
 */
#include "mcp_ui_core/widgets/relabel.h"

#include "mcp_ui_core/mcp_localizations.h"

#include <QEvent>
#include <QWidget>

namespace mcp_ui_core {

namespace {

class Relabeler final : public QObject {
public:
    Relabeler(QWidget* view, std::function<void()> relabel) : QObject(view), _relabel(std::move(relabel)) {
        view->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == parent() && event->type() == QEvent::LanguageChange) _relabel();
        // False lets the event go on to the view, whose own handler thus runs after the callback.
        return false;
    }

private:
    std::function<void()> _relabel;
};

} // namespace

void onLanguageChange(QWidget* view, std::function<void()> react) { new Relabeler(view, std::move(react)); }

void relabelOnLanguageChange(QWidget* view, std::function<void()> relabel) {
    // Must come before the move below, which leaves `relabel` without a usable target.
    relabel();
    onLanguageChange(view, std::move(relabel));
}

ShownText tableText(const char* key) {
    // Only the pointer is captured, so `key` must outlive the lookup, as a string literal does.
    return ShownText([key] { return McpPlaygroundLocalizations::text(key); });
}

QWidget* tooltipped(QWidget* widget, ShownText text, bool named) {
    relabelOnLanguageChange(widget, [widget, text = std::move(text), named] {
        const QString shown = text();
        widget->setToolTip(shown);
        if (named) widget->setAccessibleName(shown);
    });
    return widget;
}

QWidget* tooltipped(QWidget* widget, const char* key, bool named) { return tooltipped(widget, tableText(key), named); }

QWidget* titled(QWidget* window, ShownText text) {
    relabelOnLanguageChange(window, [window, text = std::move(text)] { window->setWindowTitle(text()); });
    return window;
}

} // namespace mcp_ui_core
