/*
 * Shows the inspector panel in a modal dialog sized from the caller's window, and suspends the
 * coroutine until it closes. The panel's close callback accepts the dialog; the finished signal
 * then resumes the coroutine, which deletes the dialog.
 */
#include "mcp_ui_core/utils/mcp_dialog_helpers.h"

#include <QCoroSignal>
#include <QDialog>
#include <QPainterPath>
#include <QPointer>
#include <QRegion>
#include <QVBoxLayout>

namespace mcp_ui_core {

namespace {

// Clips the dialog and everything in it to its rounded outline.
class RoundedDialog : public QDialog {
public:
    using QDialog::QDialog;

protected:
    void resizeEvent(QResizeEvent* event) override {
        QDialog::resizeEvent(event);
        QPainterPath outline;
        outline.addRoundedRect(QRectF(rect()), 12, 12);
        // A mask is a fixed region, so it is rebuilt for each new size.
        setMask(QRegion(outline.toFillPolygon().toPolygon()));
    }
};

} // namespace

QCoro::Task<void> showMcpInspectorDialog(QWidget* context, PlaygroundController& controller,
                                         AgentInspectorFactory makeInspector) {
    QWidget* window = context ? context->window() : nullptr;
    const QRect area = window ? window->geometry() : QRect(0, 0, 1280, 800);
    const bool wide = area.width() >= kInspectorDialogBreakpoint;

    // The parent window may destroy the dialog during the wait; the guarded pointer then becomes
    // null.
    QPointer<QDialog> dialog = wide ? new RoundedDialog(window) : new QDialog(window);
    dialog->setObjectName(QStringLiteral("mcpInspectorDialog"));
    dialog->setProperty("fillsWindow", !wide);
    dialog->setWindowFlag(Qt::FramelessWindowHint);
    dialog->setModal(true);
    auto* layout = new QVBoxLayout(dialog);
    layout->setContentsMargins(0, 0, 0, 0);
    QPointer<QDialog> target = dialog;
    QWidget* inspector = makeInspector(controller, [target] {
        if (target) target->accept();
    });
    if (inspector) layout->addWidget(inspector);

    if (wide) {
        // Multiplies before dividing to keep integer precision: 1280 x 800 gives 1088 x 680.
        const QSize limit(area.width() * 85 / 100, area.height() * 85 / 100);
        dialog->setMaximumSize(limit);
        dialog->resize(limit);
        dialog->move(area.center() - QPoint(limit.width() / 2, limit.height() / 2));
    } else {
        dialog->setGeometry(area);
    }
    dialog->open();
    co_await qCoro(dialog.data(), &QDialog::finished);
    // Deferred, because the dialog may still be emitting finished() here.
    if (dialog) dialog->deleteLater();
}

} // namespace mcp_ui_core
