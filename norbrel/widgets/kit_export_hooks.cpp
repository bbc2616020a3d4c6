/*
 * Fills a table of callbacks with the application's own dialogs, launcher, snack bars and glyphs,
 * and installs it for the document export code in mcp_ui_core. Two small mappings translate that
 * library's seconds and icon names into the application's enums. Failures are turned into plain
 * results here, so the chooser's exception type and the launcher's failure text do not reach the
 * library.
 */
#include "norbrel/widgets/kit_export_hooks.h"

#include "mcp_ui_core/services/document_export_service.h"
#include "norbrel/platform/launcher.h"
#include "norbrel/platform/native_file_dialogs.h"
#include "norbrel/widgets/glyph_icon.h"
#include "norbrel/widgets/snack_bar.h"

namespace norbrel {

namespace {

SnackDuration durationOf(int seconds) {
    // Lengths without an enumerator become four seconds: 5 and 7 both end there, as does 4 itself.
    switch (seconds) {
    case 1: return SnackDuration::oneSecond;
    case 2: return SnackDuration::twoSeconds;
    case 3: return SnackDuration::threeSeconds;
    case 6: return SnackDuration::sixSeconds;
    case 8: return SnackDuration::eightSeconds;
    default: return SnackDuration::fourSeconds;
    }
}

Glyph glyphOf(mcp_ui_core::ExportIcon icon) {
    using I = mcp_ui_core::ExportIcon;
    switch (icon) {
    case I::download: return Glyph::download;
    case I::pdf: return Glyph::pdf;
    case I::document: return Glyph::fileText;
    case I::article: return Glyph::note;
    case I::folder: return Glyph::folderOpen;
    case I::folderOpen: return Glyph::folderOpen;
    }
    // Reached only by a value outside the cases above; without a default label the compiler can
    // warn when an enumerator is not handled.
    return Glyph::file;
}

} // namespace

void installDocumentExportHooks() {
    mcp_ui_core::DocumentExportHooks hooks;
    hooks.pickDirectory = [](QWidget*, QString title,
                             std::optional<QString> start) -> QCoro::Task<std::optional<QString>> {
        // A chooser that fails gives nullopt, the answer for "no directory", instead of throwing
        // into the caller's coroutine.
        try {
            co_return co_await NativeFileDialogs::pickDirectory(std::move(title), std::move(start));
        } catch (const FileDialogError&) {
            co_return std::nullopt;
        }
    };
    hooks.openFile = [](const QString& path) { Launcher::open(QUrl::fromLocalFile(path)); };
    hooks.openUrl = [](QUrl url) -> QCoro::Task<bool> {
        const std::optional<QString> failure = co_await Launcher::open(std::move(url));
        // The launcher answers with a failure text, so no text means the URL was opened.
        co_return !failure.has_value();
    };
    hooks.showSnack = [](QWidget* context, const mcp_ui_core::ExportSnack& snack) {
        // The snack bar is looked up through the context widget, so without one the message is
        // dropped.
        if (!context) return;
        SnackBar::Message message;
        message.text = snack.text;
        message.duration = durationOf(snack.seconds);
        message.color = snack.background;
        if (snack.successIcon) message.icon = glyphIcon(Glyph::checkCircle, QColor::fromRgb(0x4ADE80), 20);
        message.actionLabel = snack.actionLabel;
        message.actionColor = snack.actionColor;
        message.action = snack.action;
        SnackBar::of(context).enqueue(std::move(message));
    };
    hooks.icon = [](mcp_ui_core::ExportIcon icon, const QColor& color, int pixelSize) {
        return glyphIcon(glyphOf(icon), color, pixelSize);
    };
    mcp_ui_core::DocumentExportHooks::install(std::move(hooks));
}

} // namespace norbrel
