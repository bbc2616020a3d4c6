#pragma once
// What the library's views need of the window they are shown in: short
// messages (with an action button), a yes/no question, the unsaved-changes
// question, a dialog drawn over the window, the desktop's file choosers and
// its URL opener. The library has no window kit of its own, so the
// application installs its kit here at start-up (installPickerHost); both
// copies of the views use it.

#include "mcp_ui_core/widgets/relabel.h"
#include "mcp_ui_core/widgets/unsaved_choice.h"

#include <QColor>
#include <QCoroTask>
#include <QIcon>
#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QVariant>

#include <functional>
#include <memory>
#include <optional>

class QToolButton;
class QWidget;

namespace mcp_ui_core {

enum class SnackTone { neutral, success, error, warning };

enum class PickerIcon {
    chip,
    storage,
    speech,
    wrench,
    warning,
    download,
    close,
    trash,
    cancel,
    desktop,
    magic,
    bolt,
    info,
    radioOn,
    radioOff,
    link,
    plus,
    plusCircle,
    search,
    sort,
    refresh,
    heart,
    checkCircle,
    errorCircle,
    arrowUp,
    arrowDown,
    filter,
    flag,
    checklist,
    blocked,
    minusCircle,
    copy,
    brain,
    scroll,
    speedometer,
    hourglass,
    play,
    check,
    cross,
};

struct HostDialogShape {
    bool fullScreen = false;
    bool barrierDismissible = true;
    int maxWidth = 560;
    int heightPercent = 0;    // 0: as tall as the content
    int maxHeight = 0;        // 0: no limit beyond the window
    bool bottomSheet = false; // full width at the window's bottom edge, top corners rounded
};

// A file chosen from disk: its name and full path.
struct PickedFile {
    QString name;
    QString path;
};

// The button of a snack: its label and what a press does (once; the snack goes first).
struct SnackAction {
    QString label;
    std::function<void()> callback;
};

class PickerHost {
public:
    virtual ~PickerHost() = default;

    virtual void showSnack(QWidget* context, const QString& text, SnackTone tone, int seconds) = 0;
    virtual void showSnack(QWidget* context, const QString& text, SnackTone tone, int seconds, SnackAction action) = 0;
    // "Leave with unsaved changes?": save, discard or keep editing (Esc).
    virtual QCoro::Task<UnsavedChoice> askUnsavedChanges(QWidget* context) = 0;
    // Opens `url` with the desktop's handler of its scheme; a failure is shown
    // on `context`'s window. Callers narrow the schemes they pass.
    virtual QCoro::Task<void> openUrl(QWidget* context, QUrl url) = 0;
    // A path to save to, proposed as `name`; nothing when the user chose none.
    virtual QCoro::Task<std::optional<QString>> pickSaveFile(QWidget* context, QString title, QString name) = 0;
    // True only after the confirming button (drawn red). Texts given as
    // lookups follow a language change while the question is open.
    virtual QCoro::Task<bool> confirm(QWidget* context, ShownText title, ShownText text, ShownText cancelLabel,
                                      ShownText confirmLabel) = 0;
    // Shows `content` in a dialog over `context`'s window and completes with what
    // the content answered through answer() (invalid: closed without an answer).
    // The dialog owns `content`.
    virtual QCoro::Task<QVariant> present(QWidget* context, QWidget* content, HostDialogShape shape) = 0;
    // Closes the dialog holding `content` with `value`.
    virtual void answer(QWidget* content, QVariant value) = 0;
    // One file with one of `extensions`; nothing when the user chose none.
    virtual QCoro::Task<std::optional<PickedFile>> pickFile(QWidget* context, QString title,
                                                            QStringList extensions) = 0;
    // Any number of files with one of `extensions` (none: any file), in the
    // chooser's order; empty when the user chose none. A host without a
    // multiple chooser offers one file.
    virtual QCoro::Task<QList<PickedFile>> pickFiles(QWidget* context, QString title, QStringList extensions);

    virtual QIcon icon(PickerIcon icon, const QColor& color, int pixelSize) = 0;
    // A service's error text (English, as its log keeps it) as the window
    // shows it: the application turns the texts it knows into the interface
    // language. As it is by default.
    virtual QString shownError(const QString& text) const { return text; }

    // The installed host; throws when the application installed none.
    static PickerHost& current();
    static bool isInstalled();
    static void setCurrent(std::shared_ptr<PickerHost> host);
    // The installed host's shownError(); the text as it is while none is installed.
    static QString errorShown(const QString& text) { return isInstalled() ? current().shownError(text) : text; }
    // The installed host's icon; an empty one while no host is installed.
    static QIcon iconOrNone(PickerIcon icon, const QColor& color, int pixelSize) {
        return isInstalled() ? current().icon(icon, color, pixelSize) : QIcon();
    }
    // The cross at the top of a dialog drawn over the window: a press closes
    // `dialog` with no answer, as Esc does.
    static QToolButton* closeButton(QWidget* dialog, const QString& objectName, ShownText text);
};

} // namespace mcp_ui_core
