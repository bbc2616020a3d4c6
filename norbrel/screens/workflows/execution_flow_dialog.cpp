#include "norbrel/screens/workflows/execution_flow_dialog.h"

#include "norbrel/l10n/l.h"
#include "norbrel/screens/workflows/workflow_texts.h"
#include "norbrel/widgets/confirm_dialog.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace norbrel {

namespace {
DialogOptions runDialogOptions() {
    DialogOptions o;
    o.barrierDismissible = false;
    o.maxWidth = 720;
    return o;
}
} // namespace

ExecutionFlowDialog::ExecutionFlowDialog(norbrel_api::WorkflowTask task, QWidget* parent)
    : AdaptiveDialogFrame(runDialogOptions(), parent), _task(std::move(task)) {
    setObjectName(QStringLiteral("ExecutionFlowDialog"));
    const L& l = L::of(this);
    auto* title = new QLabel(_task.name(), this);
    title->setProperty("role", "titleLarge");
    QFont f = title->font();
    f.setBold(true);
    f.setPixelSize(18);
    title->setFont(f);
    body()->addWidget(title);
    auto* text =
        new QLabel(workflow_texts::pick(l, "Running a workflow from this window is not available in this version.",
                                        "Das Ausführen eines Workflows aus diesem Fenster ist in dieser Version "
                                        "nicht verfügbar."),
                   this);
    text->setWordWrap(true);
    body()->addWidget(text);
    auto* row = new QHBoxLayout;
    row->addStretch(1);
    _close = makeButton(l.close(), this);
    row->addWidget(_close);
    body()->addLayout(row);
    connect(_close, &QPushButton::clicked, this, [this] { done(); });
}

QCoro::Task<void> ExecutionFlowDialog::show(QWidget* context, norbrel_api::WorkflowTask task) {
    auto* dialog = new ExecutionFlowDialog(std::move(task));
    QCoro::Task<QVariant> closed = AdaptiveDialogFrame::exec(context, dialog);
    co_await closed;
}

} // namespace norbrel
