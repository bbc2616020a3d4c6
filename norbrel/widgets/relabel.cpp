#include "norbrel/widgets/relabel.h"

#include "norbrel/l10n/l.h"

#include <QAbstractButton>
#include <QEvent>
#include <QLabel>
#include <QWidget>

namespace norbrel {

namespace {

// A child of the view, so it goes with it.
class Relabeler final : public QObject {
public:
    Relabeler(QWidget* view, std::function<void()> relabel) : QObject(view), _relabel(std::move(relabel)) {
        view->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == parent() && event->type() == QEvent::LanguageChange) _relabel();
        return false;
    }

private:
    std::function<void()> _relabel;
};

} // namespace

void relabelOnLanguageChange(QWidget* view, std::function<void()> relabel) {
    relabel();
    new Relabeler(view, std::move(relabel));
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
