#pragma once
// A dialog drawn inside its window, over a dark scrim: it floats in the
// middle (or at the bottom) with rounded corners, or fills the whole window
// when the window is narrower or lower than the dialog's thresholds. Dialogs
// stack; the newest takes the input, and Tab and Shift+Tab stay inside it.
//
// A dialog that a tap outside may close (barrierDismissible) also closes on
// Esc, with no answer; one that must be answered ignores both. A dialog with
// a primary action names it as its default button, which Enter presses
// wherever the focus is in the dialog (a focused button takes Enter itself),
// and its cancel button, which Esc presses. The opener awaits the answer with
// exec(); the frame deletes itself once answered.
//
// Ownership: the frame becomes a child of its window's dialog layer; the
// opener keeps no pointer beyond a QPointer.

#include "norbrel/utils/awaitable_result.h"

#include <QCoroTask>
#include <QFrame>
#include <QMargins>
#include <QPointer>
#include <QVariant>

class QAbstractButton;
class QVBoxLayout;

namespace norbrel {

struct DialogOptions {
    bool barrierDismissible = true;
    int maxWidth = 560;
    int maxHeight = 0;     // 0: no limit beyond the window
    int heightPercent = 0; // 0: as tall as the content; else this share of the window height
    int fillBelowWidth = 600;
    int fillBelowHeight = 0;
    QMargins insets = QMargins(24, 24, 24, 24); // space kept from the window's edges while floating
    bool bottomAnchored = false;                // floats at the bottom edge, only the top corners round
    int radius = 16;
    int widthPercent = 0; // 0: up to maxWidth; else this share of the window width
};

class AdaptiveDialogFrame : public QFrame {
    Q_OBJECT
public:
    explicit AdaptiveDialogFrame(DialogOptions options = {}, QWidget* parent = nullptr);
    ~AdaptiveDialogFrame() override;

    const DialogOptions& options() const { return _options; }
    // The layout the dialog's content goes into.
    QVBoxLayout* body() const { return _body; }

    // The pure rules, for a window of `window` size and a content that would
    // like `preferred`.
    static bool fillsWindow(QSize window, const DialogOptions& options);
    static QRect geometryFor(QSize window, QSize preferred, const DialogOptions& options);

    // Shows the dialog over `context`'s window and waits for its answer (an
    // invalid QVariant when it closed without one).
    static QCoro::Task<QVariant> exec(QWidget* context, AdaptiveDialogFrame* dialog);
    // Shows it without waiting.
    static void present(QWidget* context, AdaptiveDialogFrame* dialog);

    // A page that marks itself owns the dialogs opened from inside it (or
    // from a dialog it owns); dialogsOpenedBy() finds them, so the page can
    // close its own and leave the other pages' ones alone.
    static void markDialogOwner(QWidget* page);
    static QList<AdaptiveDialogFrame*> dialogsOpenedBy(const QWidget* page);

    // The button Enter presses and the one Esc presses (either may be null).
    void setDefaultButton(QAbstractButton* button);
    void setCancelButton(QAbstractButton* button);
    QAbstractButton* defaultButton() const;
    QAbstractButton* cancelButton() const;

    // Answers and closes.
    void done(QVariant value = {});
    bool isFilling() const { return _filling; }
    // A tap outside, or Esc: closes without an answer when that is allowed.
    void dismissByBarrier();
    // Places the frame in its layer of `window` size.
    void relayout(QSize window);

Q_SIGNALS:
    void finished(const QVariant& value);

protected:
    DialogOptions& mutableOptions() { return _options; }
    bool focusNextPrevChild(bool next) override;
    void keyPressEvent(QKeyEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void changeEvent(QEvent* event) override;
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void restyle();

    DialogOptions _options;
    QVBoxLayout* _body = nullptr;
    AwaitableResult _result;
    bool _filling = false;
    QPointer<QWidget> _returnFocus; // what had the focus before the dialog came
    QPointer<QAbstractButton> _defaultButton;
    QPointer<QAbstractButton> _cancelButton;
};

// The layer of a window that holds its dialogs and draws the scrim.
class DialogLayer : public QWidget {
    Q_OBJECT
public:
    static DialogLayer& of(QWidget* widget);
    // The dialog on top, if any.
    AdaptiveDialogFrame* topDialog() const;
    QList<AdaptiveDialogFrame*> dialogs() const;

    void add(AdaptiveDialogFrame* dialog);
    void relayout();
    void updateVisibility();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void childEvent(QChildEvent* event) override;

private:
    explicit DialogLayer(QWidget* window);
};

} // namespace norbrel
