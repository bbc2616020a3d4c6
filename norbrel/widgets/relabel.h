#pragma once
// Keeps a view's texts in the interface language: `relabel` sets them; it runs
// once now and again each time `view` gets QEvent::LanguageChange, which the
// root view sends to every window when the language preference changes and a
// widget hands on to its children. For views that set all their texts in one
// place, so that they need no changeEvent of their own. The hook itself is
// the playground library's, which the application's views share.

#include "mcp_ui_core/widgets/relabel.h"

#include <functional>

class QAbstractButton;
class QLabel;
class QString;
class QWidget;

namespace norbrel {

class L;

inline void relabelOnLanguageChange(QWidget* view, std::function<void()> relabel) {
    mcp_ui_core::relabelOnLanguageChange(view, std::move(relabel));
}

// A row of the localisation table, as its getter.
using LText = QString (L::*)() const;

// A text handed to a dialog: fixed, or a lookup asked again after each language change.
using ShownText = mcp_ui_core::ShownText;
// The row `text` of the interface language's table, as a lookup.
ShownText lookedUp(LText text);

// `label`'s (or `button`'s) text is `text` in the interface language, now and
// after each language change. Returns its argument.
QLabel* labelled(QLabel* label, LText text);
QAbstractButton* labelled(QAbstractButton* button, LText text);

} // namespace norbrel
