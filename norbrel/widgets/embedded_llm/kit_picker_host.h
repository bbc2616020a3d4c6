#pragma once
// The application's window kit as the host of the on-device model views of
// both copies: snack bars, confirmations and dialogs drawn inside the window,
// the desktop's file chooser and the kit's icons.

#include "mcp_ui_core/widgets/embedded_llm/picker_host.h"

#include <functional>

namespace norbrel {

class KitPickerHost : public mcp_ui_core::PickerHost {
public:
    void showSnack(QWidget* context, const QString& text, mcp_ui_core::SnackTone tone, int seconds) override;
    void showSnack(QWidget* context, const QString& text, mcp_ui_core::SnackTone tone, int seconds,
                   mcp_ui_core::SnackAction action) override;
    QCoro::Task<mcp_ui_core::UnsavedChoice> askUnsavedChanges(QWidget* context) override;
    QCoro::Task<void> openUrl(QWidget* context, QUrl url) override;
    QCoro::Task<std::optional<QString>> pickSaveFile(QWidget* context, QString title, QString name) override;
    QCoro::Task<bool> confirm(QWidget* context, mcp_ui_core::ShownText title, mcp_ui_core::ShownText text,
                              mcp_ui_core::ShownText cancelLabel, mcp_ui_core::ShownText confirmLabel) override;
    QCoro::Task<QVariant> present(QWidget* context, QWidget* content, mcp_ui_core::HostDialogShape shape) override;
    void answer(QWidget* content, QVariant value) override;
    QString shownError(const QString& text) const override;
    QCoro::Task<std::optional<mcp_ui_core::PickedFile>> pickFile(QWidget* context, QString title,
                                                                 QStringList extensions) override;
    QCoro::Task<QList<mcp_ui_core::PickedFile>> pickFiles(QWidget* context, QString title,
                                                          QStringList extensions) override;
    QIcon icon(mcp_ui_core::PickerIcon icon, const QColor& color, int pixelSize) override;

    // Tests: the file chooser's answer instead of the desktop's dialog (empty: the dialog).
    using FileChooser = std::function<std::optional<QString>(const QString& title, const QStringList& extensions)>;
    static void setFileChooser(FileChooser chooser);
    // Tests: the save chooser's answer instead of the desktop's dialog (empty: the dialog).
    using SaveChooser = std::function<std::optional<QString>(const QString& title, const QString& name)>;
    static void setSaveChooser(SaveChooser chooser);
};

// Installs the kit as the host of both copies' views (the start-up calls it).
void installPickerHost();

} // namespace norbrel
