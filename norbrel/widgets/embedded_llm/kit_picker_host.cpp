#include "norbrel/widgets/embedded_llm/kit_picker_host.h"

#include "norbrel/platform/native_file_dialogs.h"
#include "norbrel/widgets/adaptive_dialog_frame.h"
#include "norbrel/widgets/confirm_dialog.h"
#include "norbrel/widgets/glyph_icon.h"
#include "norbrel/widgets/snack_bar.h"

#include <QFileInfo>
#include <QVBoxLayout>

namespace norbrel {

namespace {

KitPickerHost::FileChooser& chooserSlot() {
    static KitPickerHost::FileChooser chooser;
    return chooser;
}

SnackDuration durationOf(int seconds) {
    switch (seconds) {
    case 1: return SnackDuration::oneSecond;
    case 2: return SnackDuration::twoSeconds;
    case 3: return SnackDuration::threeSeconds;
    case 8: return SnackDuration::eightSeconds;
    default: return SnackDuration::fourSeconds;
    }
}

Glyph glyphOf(mcp_ui_core::PickerIcon icon) {
    using I = mcp_ui_core::PickerIcon;
    switch (icon) {
    case I::chip: return Glyph::microchip;
    case I::storage: return Glyph::hdd;
    case I::speech: return Glyph::comment;
    case I::wrench: return Glyph::wrench;
    case I::warning: return Glyph::warning;
    case I::download: return Glyph::download;
    case I::close: return Glyph::close;
    case I::trash: return Glyph::trash;
    case I::cancel: return Glyph::errorCircle;
    case I::desktop: return Glyph::desktop;
    case I::magic: return Glyph::magic;
    case I::bolt: return Glyph::bolt;
    case I::info: return Glyph::info;
    case I::radioOn: return Glyph::dotCircle;
    case I::radioOff: return Glyph::emptyCircle;
    case I::link: return Glyph::link;
    case I::plus: return Glyph::plus;
    case I::plusCircle: return Glyph::plusCircle;
    case I::search: return Glyph::search;
    case I::sort: return Glyph::sort;
    case I::refresh: return Glyph::reload;
    case I::heart: return Glyph::heartOutline;
    case I::checkCircle: return Glyph::checkCircle;
    case I::errorCircle: return Glyph::errorCircle;
    case I::arrowUp: return Glyph::arrowUp;
    case I::arrowDown: return Glyph::arrowDown;
    case I::filter: return Glyph::filter;
    }
    return Glyph::info;
}

} // namespace

void KitPickerHost::setFileChooser(FileChooser chooser) { chooserSlot() = std::move(chooser); }

void KitPickerHost::showSnack(QWidget* context, const QString& text, mcp_ui_core::SnackTone tone, int seconds) {
    if (!context) return;
    SnackKind kind = SnackKind::neutral;
    switch (tone) {
    case mcp_ui_core::SnackTone::success: kind = SnackKind::success; break;
    case mcp_ui_core::SnackTone::error: kind = SnackKind::error; break;
    case mcp_ui_core::SnackTone::warning: kind = SnackKind::warning; break;
    case mcp_ui_core::SnackTone::neutral: break;
    }
    SnackBar::show(context, text, kind, durationOf(seconds));
}

QCoro::Task<bool> KitPickerHost::confirm(QWidget* context, QString title, QString text, QString cancelLabel,
                                         QString confirmLabel) {
    ConfirmOptions options;
    options.title = std::move(title);
    options.text = std::move(text);
    options.cancelLabel = std::move(cancelLabel);
    options.confirmLabel = std::move(confirmLabel);
    options.destructive = true;
    co_return co_await ConfirmDialog::ask(context, std::move(options));
}

QCoro::Task<QVariant> KitPickerHost::present(QWidget* context, QWidget* content, mcp_ui_core::HostDialogShape shape) {
    DialogOptions options;
    options.barrierDismissible = shape.barrierDismissible;
    options.maxWidth = shape.fullScreen ? 100000 : shape.maxWidth;
    options.maxHeight = shape.maxHeight;
    options.heightPercent = shape.heightPercent;
    if (shape.fullScreen) {
        options.fillBelowWidth = 100000;
        options.fillBelowHeight = 100000;
    }
    auto* frame = new AdaptiveDialogFrame(options);
    frame->setObjectName(content->objectName() + QStringLiteral("Dialog"));
    frame->body()->addWidget(content);
    co_return co_await AdaptiveDialogFrame::exec(context, frame);
}

void KitPickerHost::answer(QWidget* content, QVariant value) {
    for (QWidget* w = content; w; w = w->parentWidget()) {
        if (auto* frame = qobject_cast<AdaptiveDialogFrame*>(w)) {
            frame->done(std::move(value));
            return;
        }
    }
}

QCoro::Task<std::optional<mcp_ui_core::PickedFile>> KitPickerHost::pickFile(QWidget*, QString title,
                                                                            QStringList extensions) {
    std::optional<QString> path;
    if (chooserSlot()) path = chooserSlot()(title, extensions);
    else path = co_await NativeFileDialogs::pickFile(title, extensions);
    if (!path) co_return std::nullopt;
    co_return mcp_ui_core::PickedFile{QFileInfo(*path).fileName(), *path};
}

QIcon KitPickerHost::icon(mcp_ui_core::PickerIcon icon, const QColor& color, int pixelSize) {
    return glyphIcon(glyphOf(icon), color, pixelSize);
}

void installPickerHost() { mcp_ui_core::PickerHost::setCurrent(std::make_shared<KitPickerHost>()); }

} // namespace norbrel
