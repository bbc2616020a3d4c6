#include "norbrel/screens/home/loading_list.h"

#include <QFrame>
#include <QLabel>
#include <QProgressBar>
#include <QScrollArea>
#include <QVBoxLayout>

namespace norbrel {

LoadingList::LoadingList(const QString& namePrefix, QWidget* parent) : QStackedWidget(parent) {
    _spinnerPage = new QWidget(this);
    auto* spinnerColumn = new QVBoxLayout(_spinnerPage);
    auto* spinner = new QProgressBar(_spinnerPage);
    spinner->setObjectName(namePrefix + QStringLiteral("Spinner"));
    spinner->setRange(0, 0);
    spinner->setTextVisible(false);
    spinner->setFixedWidth(160);
    spinnerColumn->addWidget(spinner, 0, Qt::AlignCenter);
    addWidget(_spinnerPage);
    _empty = new QLabel(this);
    _empty->setObjectName(namePrefix + QStringLiteral("Empty"));
    _empty->setAlignment(Qt::AlignCenter);
    addWidget(_empty);
    _list = new QScrollArea(this);
    _list->setObjectName(namePrefix + QStringLiteral("List"));
    _list->setWidgetResizable(true);
    _list->setFrameShape(QFrame::NoFrame);
    addWidget(_list);
}

QWidget* LoadingList::divider(QWidget* parent) {
    auto* line = new QFrame(parent);
    line->setProperty("divider", true);
    line->setFixedHeight(1);
    return line;
}

void LoadingList::showLoading() { setCurrentWidget(_spinnerPage); }

void LoadingList::showEmpty() { setCurrentWidget(_empty); }

void LoadingList::showRows(QWidget* rows) {
    _list->setWidget(rows);
    setCurrentWidget(_list);
}

} // namespace norbrel
