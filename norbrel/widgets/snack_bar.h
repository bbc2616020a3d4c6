#pragma once
// Short messages at the bottom of a window: green (4CAF50) for success, red
// (EF5350) for failure, orange (FFA726) for a warning, neutral otherwise; each shown for 1, 2, 3, 4, 6, 8 or 10 s, one after the
// other in the order they were given. The text can be selected and copied. A
// message may carry an icon before its text and one action button.
//
// One SnackBar per window, a child of it, made on first use and kept until
// the window goes. Its timers run on the program's clock (mcp_core::Clock),
// so tests move time instead of waiting.

#include "mcp_core/utils/clock.h"

#include <QColor>
#include <QFrame>
#include <QIcon>
#include <QString>

#include <deque>
#include <functional>

class QLabel;
class QToolButton;

namespace norbrel {

enum class SnackKind { neutral, success, error, warning };
enum class SnackDuration {
    oneSecond = 1,
    twoSeconds = 2,
    threeSeconds = 3,
    fourSeconds = 4,
    sixSeconds = 6,
    eightSeconds = 8,
    tenSeconds = 10
};

class SnackBar : public QFrame {
    Q_OBJECT
public:
    struct Message {
        QString text;
        SnackKind kind = SnackKind::neutral;
        SnackDuration duration = SnackDuration::fourSeconds;
        QColor color;        // invalid: the kind's colour
        QIcon icon;          // null: none
        QString actionLabel; // empty: no action button
        QColor actionColor;  // invalid: white
        // Runs when the action is pressed; the message is dismissed first.
        std::function<void()> action;
    };

    // The snack bar of `widget`'s window.
    static SnackBar& of(QWidget* widget);
    // Queues a message on `widget`'s window.
    static void show(QWidget* widget, const QString& text, SnackKind kind = SnackKind::neutral,
                     SnackDuration duration = SnackDuration::fourSeconds, QColor color = QColor());

    void enqueue(Message message);
    // Hides the message on screen; the next one follows.
    void dismiss();

    // What is on screen (nothing: an empty text) and what waits behind it.
    QString currentText() const;
    // The action button's label of the message on screen (empty: none); pressing it runs the action.
    QString currentActionLabel() const { return _showing ? _current.actionLabel : QString(); }
    void triggerAction();
    SnackKind currentKind() const { return _current.kind; }
    // The colour of the message on screen.
    QColor currentBackground() const { return _current.color.isValid() ? _current.color : background(_current.kind); }
    bool isShowing() const { return _showing; }
    int queuedCount() const { return static_cast<int>(_queue.size()); }

    static QColor background(SnackKind kind);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    explicit SnackBar(QWidget* window);
    void showNext();
    void place();

    QLabel* _icon = nullptr;
    QLabel* _label = nullptr;
    QToolButton* _action = nullptr;
    QToolButton* _close = nullptr;
    std::deque<Message> _queue;
    Message _current;
    bool _showing = false;
    mcp_core::ClockTimer _timer;
};

} // namespace norbrel
