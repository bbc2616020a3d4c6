#pragma once
// Keeps a view's texts in the interface language: `relabel` sets them; it runs
// once now and again each time `view` gets QEvent::LanguageChange, which the
// root view sends to every window when the language preference changes and a
// widget hands on to its children. For views that set all their texts in one
// place, so that they need no changeEvent of their own.

#include <functional>

class QAbstractButton;
class QLabel;
class QString;
class QWidget;

namespace norbrel {

class L;

void relabelOnLanguageChange(QWidget* view, std::function<void()> relabel);

// A row of the localisation table, as its getter.
using LText = QString (L::*)() const;

// `label`'s (or `button`'s) text is `text` in the interface language, now and
// after each language change. Returns its argument.
QLabel* labelled(QLabel* label, LText text);
QAbstractButton* labelled(QAbstractButton* button, LText text);

} // namespace norbrel
