/*
 * Keeps the one installed PickerHost for the process and supplies the host functions that need no
 * window kit of their own.
 */
#include "mcp_ui_core/widgets/embedded_llm/picker_host.h"

#include <QPalette>
#include <QPointer>
#include <QToolButton>

#include <stdexcept>

namespace mcp_ui_core {

namespace {
// Created on first use, so the order of static initialisation does not matter.
std::shared_ptr<PickerHost>& slot() {
    static std::shared_ptr<PickerHost> host;
    return host;
}
} // namespace

PickerHost& PickerHost::current() {
    if (!slot()) throw std::logic_error("The on-device model views have no window host installed");
    return *slot();
}

bool PickerHost::isInstalled() { return slot() != nullptr; }

// Passing null uninstalls the host. References from current() do not keep a replaced host alive.
void PickerHost::setCurrent(std::shared_ptr<PickerHost> host) { slot() = std::move(host); }

QToolButton* PickerHost::closeButton(QWidget* dialog, const QString& objectName, ShownText text) {
    auto* close = new QToolButton(dialog);
    close->setObjectName(objectName);
    close->setIcon(iconOrNone(PickerIcon::close, dialog->palette().color(QPalette::WindowText), 18));
    tooltipped(close, std::move(text), true);
    // The host is checked at press time, as it may have changed since the button was made.
    QObject::connect(close, &QToolButton::clicked, dialog, [dialog] {
        if (isInstalled()) current().answer(dialog, QVariant());
    });
    return close;
}

// Falls back to the single chooser, giving a list of one file or none.
QCoro::Task<QList<PickedFile>> PickerHost::pickFiles(QWidget* context, QString title, QStringList extensions) {
    auto one = co_await pickFile(context, std::move(title), std::move(extensions));
    QList<PickedFile> out;
    if (one) out << *one;
    co_return out;
}

} // namespace mcp_ui_core
