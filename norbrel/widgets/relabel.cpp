/*
 * Binds a row of the localisation table, held as a pointer to its getter, to a label, a button or
 * a lookup; each run asks L::of() for the table again.
 */
#include "norbrel/widgets/relabel.h"

#include "norbrel/l10n/l.h"

#include <QAbstractButton>
#include <QLabel>
#include <QWidget>

namespace norbrel {

ShownText lookedUp(LText text) {
    return ShownText([text] { return (L::of().*text)(); });
}

QLabel* labelled(QLabel* label, LText text) {
    relabelOnLanguageChange(label, [label, text] { label->setText((L::of(label).*text)()); });
    return label;
}

QAbstractButton* labelled(QAbstractButton* button, LText text) {
    relabelOnLanguageChange(button, [button, text] { button->setText((L::of(button).*text)()); });
    return button;
}

} // namespace norbrel
