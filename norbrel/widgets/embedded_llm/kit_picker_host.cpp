/*
 * Answers the requests of the shared picker views with the application's own snack bars, dialogs,
 * file choosers and glyphs. Most methods translate a shared enum or struct into the kit's type and
 * await the kit's call. present() and answer() form a pair: the first wraps the content in a frame
 * and waits, the second climbs from the content to that frame and ends it with a value. The file
 * pickers look in a process-wide chooser slot first and open the native dialog only while the slot
 * is empty.
 */
#include "norbrel/widgets/embedded_llm/kit_picker_host.h"

#include "norbrel/platform/launcher.h"
#include "norbrel/platform/native_file_dialogs.h"
#include "norbrel/widgets/adaptive_dialog_frame.h"
#include "norbrel/l10n/l.h"
#include "norbrel/l10n/shown_error.h"
#include "norbrel/widgets/confirm_dialog.h"
#include "norbrel/widgets/glyph_icon.h"
#include "norbrel/widgets/snack_bar.h"
#include "norbrel/widgets/unsaved_changes_dialog.h"

#include <QFileInfo>
#include <QVBoxLayout>

namespace norbrel {

namespace {

// A static inside a function exists from its first use, so a chooser can be set at any point of
// start-up. pickFile() and pickFiles() share this slot, and a chooser stays in force until an
// empty function is set in its place.
KitPickerHost::FileChooser& chooserSlot() {
    static KitPickerHost::FileChooser chooser;
    return chooser;
}

KitPickerHost::SaveChooser& saveChooserSlot() {
    static KitPickerHost::SaveChooser chooser;
    return chooser;
}

// Has no default case, so a compiler can warn when a new tone is left out. Neutral, and any value
// outside the enum, falls through to the return at the end.
SnackKind kindOf(mcp_ui_core::SnackTone tone) {
    switch (tone) {
    case mcp_ui_core::SnackTone::success: return SnackKind::success;
    case mcp_ui_core::SnackTone::error: return SnackKind::error;
    case mcp_ui_core::SnackTone::warning: return SnackKind::warning;
    case mcp_ui_core::SnackTone::neutral: break;
    }
    return SnackKind::neutral;
}

// The kit knows fixed durations only, so a number without a case is not rounded to its neighbour
// but becomes four seconds: 4 gives four, and so do 0, 5 and 10.
SnackDuration durationOf(int seconds) {
    switch (seconds) {
    case 1: return SnackDuration::oneSecond;
    case 2: return SnackDuration::twoSeconds;
    case 3: return SnackDuration::threeSeconds;
    case 6: return SnackDuration::sixSeconds;
    case 8: return SnackDuration::eightSeconds;
    default: return SnackDuration::fourSeconds;
    }
}

// Several icons share a glyph: cancel, cross and errorCircle all give the error circle, and check
// looks the same as checkCircle. A view must not rely on the picture alone to tell these apart.
// The final return is reached only by a value outside the cases.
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
    case I::flag: return Glyph::flag;
    case I::checklist: return Glyph::task;
    case I::blocked: return Glyph::hand;
    case I::minusCircle: return Glyph::minus;
    case I::copy: return Glyph::copy;
    case I::brain: return Glyph::lightbulb;
    case I::scroll: return Glyph::note;
    case I::speedometer: return Glyph::insights;
    case I::hourglass: return Glyph::hourglass;
    case I::play: return Glyph::play;
    case I::check: return Glyph::checkCircle;
    case I::cross: return Glyph::errorCircle;
    }
    return Glyph::info;
}

} // namespace

void KitPickerHost::setFileChooser(FileChooser chooser) { chooserSlot() = std::move(chooser); }

void KitPickerHost::setSaveChooser(SaveChooser chooser) { saveChooserSlot() = std::move(chooser); }

void KitPickerHost::showSnack(QWidget* context, const QString& text, mcp_ui_core::SnackTone tone, int seconds) {
    // Without a widget there is no window to show the message in, so it is dropped silently.
    if (!context) return;
    SnackBar::show(context, text, kindOf(tone), durationOf(seconds));
}

void KitPickerHost::showSnack(QWidget* context, const QString& text, mcp_ui_core::SnackTone tone, int seconds,
                              mcp_ui_core::SnackAction action) {
    if (!context) return;
    SnackBar::Message message;
    message.text = text;
    message.kind = kindOf(tone);
    message.duration = durationOf(seconds);
    message.actionLabel = action.label;
    // The action was passed by value, so its callback can be moved into the message, which then
    // carries it through the queue until the button is pressed.
    message.action = std::move(action.callback);
    SnackBar::of(context).enqueue(std::move(message));
}

QCoro::Task<mcp_ui_core::UnsavedChoice> KitPickerHost::askUnsavedChanges(QWidget* context) {
    // The task is a named local, so it lives in this coroutine's frame for the whole wait;
    // openUrl() and pickSaveFile() do the same.
    auto asking = UnsavedChangesDialog::ask(context);
    co_return co_await asking;
}

QCoro::Task<void> KitPickerHost::openUrl(QWidget* context, QUrl url) {
    auto opening = Launcher::openOrReport(context, std::move(url));
    co_await opening;
}

QCoro::Task<std::optional<QString>> KitPickerHost::pickSaveFile(QWidget*, QString title, QString name) {
    // The chooser's answer is returned as it is, so an empty optional from it counts as a
    // cancelled dialog. The strings are moved only on the path below, after this test.
    if (saveChooserSlot()) co_return saveChooserSlot()(title, name);
    auto picking = NativeFileDialogs::pickSaveFile(std::move(title), std::move(name));
    co_return co_await picking;
}

QCoro::Task<bool> KitPickerHost::confirm(QWidget* context, mcp_ui_core::ShownText title, mcp_ui_core::ShownText text,
                                         mcp_ui_core::ShownText cancelLabel, mcp_ui_core::ShownText confirmLabel) {
    ConfirmOptions options;
    options.title = std::move(title);
    options.text = std::move(text);
    options.cancelLabel = std::move(cancelLabel);
    options.confirmLabel = std::move(confirmLabel);
    // Every confirmation asked through this host is marked destructive; the interface has no
    // parameter by which a view could ask for a plain one.
    options.destructive = true;
    co_return co_await ConfirmDialog::ask(context, std::move(options));
}

QCoro::Task<QVariant> KitPickerHost::present(QWidget* context, QWidget* content, mcp_ui_core::HostDialogShape shape) {
    DialogOptions options;
    options.barrierDismissible = shape.barrierDismissible;
    options.maxWidth = shape.fullScreen ? 100000 : shape.maxWidth;
    options.maxHeight = shape.maxHeight;
    options.heightPercent = shape.heightPercent;
    // Full screen wins when both flags are set. Its 100000 limits are larger than any real window,
    // so the window always counts as small enough to be filled. A bottom sheet replaces the
    // shape's maxWidth, set above, with 0 and drops the insets, but keeps maxHeight and
    // heightPercent.
    if (shape.fullScreen) {
        options.fillBelowWidth = 100000;
        options.fillBelowHeight = 100000;
    } else if (shape.bottomSheet) {
        options.bottomAnchored = true;
        options.fillBelowWidth = 0;
        options.maxWidth = 0;
        options.insets = QMargins(0, 0, 0, 0);
    }
    auto* frame = new AdaptiveDialogFrame(options);
    // The name comes from the content, which therefore has to be named before present() is called:
    // "picker" gives "pickerDialog".
    frame->setObjectName(content->objectName() + QStringLiteral("Dialog"));
    // Adding the content to the frame's layout puts it below the frame in the parent chain, which
    // answer() relies on.
    frame->body()->addWidget(content);
    co_return co_await AdaptiveDialogFrame::exec(context, frame);
}

void KitPickerHost::answer(QWidget* content, QVariant value) {
    // The search begins at the content itself and stops at the nearest frame, so with nested
    // dialogs only the inner one closes. With null content or no frame above it, the value is
    // dropped and nothing closes.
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
    // No path means the choice was cancelled. Otherwise the file's name is cut from the path:
    // "/models/a.gguf" gives the name "a.gguf" beside the full path.
    if (!path) co_return std::nullopt;
    co_return mcp_ui_core::PickedFile{QFileInfo(*path).fileName(), *path};
}

QCoro::Task<QList<mcp_ui_core::PickedFile>> KitPickerHost::pickFiles(QWidget*, QString title, QStringList extensions) {
    QStringList paths;
    if (chooserSlot()) {
        // The test chooser answers several paths one a line.
        if (auto path = chooserSlot()(title, extensions)) paths = path->split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    } else {
        paths = co_await NativeFileDialogs::pickFiles(title, extensions);
    }
    // Unlike pickFile(), a cancelled choice shows here as an empty list, so callers test for
    // emptiness and not for a missing value.
    QList<mcp_ui_core::PickedFile> out;
    for (const QString& path : paths) out << mcp_ui_core::PickedFile{QFileInfo(path).fileName(), path};
    co_return out;
}

QIcon KitPickerHost::icon(mcp_ui_core::PickerIcon icon, const QColor& color, int pixelSize) {
    return glyphIcon(glyphOf(icon), color, pixelSize);
}

// The namespace has to be written out, because this method's own name hides the free function of
// the same name.
QString KitPickerHost::shownError(const QString& text) const { return norbrel::shownError(L::of(), text); }

// Each call makes a new host. The chooser slots are kept outside the object, so choosers set
// earlier stay in force.
void installPickerHost() { mcp_ui_core::PickerHost::setCurrent(std::make_shared<KitPickerHost>()); }

} // namespace norbrel
