#pragma once
// Keeps a view's texts in the interface language. The application installs
// the tables of the new language and sends QEvent::LanguageChange to every
// window, which a widget hands on to its children; `relabel` runs once now
// and again at each such event of `view`. The one hook for the library's
// views and the application's alike, so that both follow one switch.
//
// A dialog whose texts its opener gives takes them as `ShownText`: a lookup
// is asked again after each change, so a question that is open while the
// language changes follows it like the dialog's own texts.

#include <QString>

#include <type_traits>
#include <functional>
#include <utility>

class QWidget;

namespace mcp_ui_core {

// The relabeler is a child of `view` and goes with it.
void relabelOnLanguageChange(QWidget* view, std::function<void()> relabel);
// `react` runs at each language change of `view` only, for a view whose
// first texts are set by its own first build.
void onLanguageChange(QWidget* view, std::function<void()> react);

// A text given to a dialog: a fixed value (a name, a path, what the user
// typed) or a lookup in a localisation table, run each time it is shown.
class ShownText {
public:
    ShownText() = default;
    ShownText(QString fixed) : _fixed(std::move(fixed)) {}             // NOLINT: data is shown as it is
    ShownText(const char* fixed) : _fixed(QString::fromUtf8(fixed)) {} // NOLINT: as QString takes it
    template <class Lookup>
    requires(std::is_invocable_r_v<QString, Lookup> && !std::is_convertible_v<Lookup, QString>) ShownText(Lookup lookup)
        : _lookup(std::move(lookup)) {} // NOLINT: a lookup is a text too

    // The text in the interface language of the moment.
    QString operator()() const { return _lookup ? _lookup() : _fixed; }
    bool isEmpty() const { return !_lookup && _fixed.isEmpty(); }

private:
    QString _fixed;
    std::function<QString()> _lookup;
};

// The playground table's text of `key` as a lookup.
ShownText tableText(const char* key);

// `widget`'s text (a label's, a button's) is `text`, now and after each
// language change. Returns its argument. Only for a text the widget keeps:
// a text that changes with the view's state is set again by the view.
template <class W>
W* labelled(W* widget, ShownText text) {
    relabelOnLanguageChange(widget, [widget, text = std::move(text)] { widget->setText(text()); });
    return widget;
}
// The same with the playground table's `key`.
template <class W>
W* labelled(W* widget, const char* key) {
    return labelled(widget, tableText(key));
}
// A field's placeholder, and its accessible name too when `named`.
template <class W>
W* placeheld(W* field, const char* key, bool named = false) {
    relabelOnLanguageChange(field, [field, text = tableText(key), named] {
        field->setPlaceholderText(text());
        if (named) field->setAccessibleName(field->placeholderText());
    });
    return field;
}
// `widget`'s tooltip, and its accessible name too when `named`.
QWidget* tooltipped(QWidget* widget, ShownText text, bool named = false);
QWidget* tooltipped(QWidget* widget, const char* key, bool named = false);
// A window's title.
QWidget* titled(QWidget* window, ShownText text);

} // namespace mcp_ui_core
