/*
 * Shows how far a function hint build has come, in a dialog fed by an observable value.
 * following() ties the generator's signal to a FunctionHintProgressValue, whose own signal makes
 * the dialog redraw its bar, count and tool name. open() returns a guarded pointer to the dialog,
 * and the opener later hands it to close(). The cancel button only runs the given callback, so
 * ending the dialog stays with the opener.
 */
#include "norbrel/widgets/function_hint_build_progress_dialog.h"
#include "mcp_ui_core/utils/text_contrast.h"

#include "norbrel/l10n/l.h"
#include "norbrel/widgets/confirm_dialog.h"

#include <QEvent>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>

namespace norbrel {

FunctionHintProgressValue::FunctionHintProgressValue(FunctionHintProgress initial, QObject* parent)
    : QObject(parent), _value(std::move(initial)) {}

void FunctionHintProgressValue::setValue(FunctionHintProgress value) {
    // An equal value sends no signal, so repeated reports cause no redraw. The new value is stored
    // before the signal goes out, so a slot that calls value() already sees it.
    if (value == _value) return;
    _value = std::move(value);
    Q_EMIT changed(_value);
}

FunctionHintProgressValue* FunctionHintProgressValue::following(FunctionHintGenerationService& generator,
                                                                QObject* parent) {
    // An idle generator still holds the last batch's final count: a dialog
    // opened for a new build starts from nothing known, not from "79 / 79".
    auto* value =
        new FunctionHintProgressValue(generator.isGenerating() ? generator.progress() : FunctionHintProgress{}, parent);
    // Passing `value` as the context object ends the connection when it is destroyed, so the
    // lambda cannot run on a dead pointer.
    connect(&generator, &FunctionHintGenerationService::progressChanged, value,
            [value](const FunctionHintProgress& progress) { value->setValue(progress); });
    return value;
}

namespace {
// A function, because the base class needs its options in the initialiser list, before the
// constructor's body can set anything.
DialogOptions progressFrame() {
    DialogOptions options;
    options.barrierDismissible = false;
    options.maxWidth = 420;
    return options;
}
} // namespace

FunctionHintBuildProgressDialog::FunctionHintBuildProgressDialog(FunctionHintProgressValue* progress,
                                                                 std::function<void()> onCancel, QWidget* parent)
    : AdaptiveDialogFrame(progressFrame(), parent), _progress(progress), _onCancel(std::move(onCancel)) {
    setObjectName(QStringLiteral("functionHintBuildProgressDialog"));
    _title = new QLabel(this);
    _title->setObjectName(QStringLiteral("dialogTitle"));
    _title->setProperty("role", "headlineMedium");
    _title->setWordWrap(true);
    body()->addWidget(_title);

    _bar = new QProgressBar(this);
    _bar->setObjectName(QStringLiteral("buildProgressBar"));
    _bar->setTextVisible(false);
    body()->addWidget(_bar);
    _count = new QLabel(this);
    _count->setObjectName(QStringLiteral("buildProgressCount"));
    body()->addWidget(_count);
    _tool = new QLabel(this);
    _tool->setObjectName(QStringLiteral("buildProgressTool"));
    _tool->setWordWrap(true);
    mcp_ui_core::holdReadableTone(_tool, QColor(0x9E9E9E));
    body()->addWidget(_tool);
    auto* spinner = new QProgressBar(this);
    spinner->setObjectName(QStringLiteral("buildProgressSpinner"));
    // A range from 0 to 0 makes Qt draw a busy bar. This one stays busy throughout, even while the
    // bar above shows counted steps.
    spinner->setRange(0, 0);
    spinner->setTextVisible(false);
    spinner->setFixedWidth(48);
    body()->addWidget(spinner, 0, Qt::AlignHCenter);

    auto* row = new QHBoxLayout;
    row->addStretch(1);
    _cancel = makeButton(QString(), this, QStringLiteral("text"));
    _cancel->setObjectName(QStringLiteral("cancelButton"));
    row->addWidget(_cancel);
    body()->addLayout(row);
    // Esc would close a dismissible dialog; this one stays until its opener closes it.
    connect(_cancel, &QPushButton::clicked, this, [this] {
        // The callback may be empty, and calling an empty std::function throws.
        if (_onCancel) _onCancel();
    });

    if (_progress) {
        connect(_progress, &FunctionHintProgressValue::changed, this,
                [this](const FunctionHintProgress& value) { showProgress(value); });
    }
    // Gives the title and the cancel button their first texts and draws the first state, so it has
    // to follow the creation of all the widgets it fills.
    relabel();
}

// The first arg() fills the lower-numbered placeholder, so a translation needs %1 for the
// processed count and %2 for the total.
QString FunctionHintBuildProgressDialog::countText(const FunctionHintProgress& progress) {
    return L::of().fhsToolCount().arg(progress.processed).arg(progress.total);
}

void FunctionHintBuildProgressDialog::showProgress(const FunctionHintProgress& progress) {
    // Without a known total the bar turns busy. Otherwise the value is clamped, since QProgressBar
    // ignores values outside its range: 81 of 79 fills the bar at 79, while the count text still
    // shows the raw numbers.
    if (progress.total < 1) {
        _bar->setRange(0, 0);
    } else {
        _bar->setRange(0, progress.total);
        _bar->setValue(std::clamp(progress.processed, 0, progress.total));
    }
    _count->setText(countText(progress));
    // Before the run knows its tools, what it waits for: the server it asks for them.
    const QString tool = progress.discovering.isEmpty() ? progress.currentTool
                                                        : L::of(this).fhsDiscoveringServer().arg(progress.discovering);
    _tool->setVisible(!tool.isEmpty());
    // Two lines at most: a long tool name ends in an ellipsis.
    const int width = std::max(200, _tool->width());
    // Before the first layout the label's width can be meaningless, hence the floor of 200. The
    // text may take twice the width less 16 pixels: 200 allows 384, and 300 allows 584. The
    // tooltip keeps the full name.
    _tool->setText(QFontMetrics(_tool->font()).elidedText(tool, Qt::ElideRight, width * 2 - 16));
    _tool->setToolTip(tool);
}

void FunctionHintBuildProgressDialog::relabel() {
    const L& l = L::of(this);
    _title->setText(l.fhsBuildingTitle());
    _cancel->setText(l.cancel());
    // A null progress source is allowed and shows the empty state. Redrawing the last value also
    // puts the count and the discovery text into the new language.
    showProgress(_progress ? _progress->value() : FunctionHintProgress{});
}

void FunctionHintBuildProgressDialog::changeEvent(QEvent* event) {
    AdaptiveDialogFrame::changeEvent(event);
    if (event->type() == QEvent::LanguageChange) relabel();
}

QPointer<FunctionHintBuildProgressDialog> FunctionHintBuildProgressDialog::open(QWidget* context,
                                                                                FunctionHintProgressValue* progress,
                                                                                std::function<void()> onCancel) {
    auto* dialog = new FunctionHintBuildProgressDialog(progress, std::move(onCancel));
    // The guard turns null when the dialog is destroyed, so the opener may keep it for as long as
    // the build runs.
    QPointer<FunctionHintBuildProgressDialog> guard(dialog);
    present(context, dialog);
    return guard;
}

void FunctionHintBuildProgressDialog::close(const QPointer<FunctionHintBuildProgressDialog>& dialog) {
    // Does nothing when the dialog is already gone, so the opener need not check first.
    if (dialog) dialog->done();
}

} // namespace norbrel
