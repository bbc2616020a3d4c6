#pragma once
// Short messages at the bottom of a window: green for success, red for
// failure, orange for a warning, neutral otherwise; each shown for 1, 2, 3, 4 or 8 s, one after the
// other in the order they were given. The text can be selected and copied.
//
// One SnackBar per window, a child of it, made on first use and kept until
// the window goes. Its timers run on the program's clock (mcp_core::Clock),
// so tests move time instead of waiting.

#include "mcp_core/utils/clock.h"

#include <QColor>
#include <QFrame>
#include <QString>

#include <deque>

class QLabel;
class QToolButton;

namespace norbrel {

enum class SnackKind { neutral, success, error, warning };
enum class SnackDuration { oneSecond = 1, twoSeconds = 2, threeSeconds = 3, fourSeconds = 4, eightSeconds = 8 };

class SnackBar : public QFrame {
    Q_OBJECT
public:
    struct Message {
        QString text;
        SnackKind kind = SnackKind::neutral;
        SnackDuration duration = SnackDuration::fourSeconds;
        QColor color; // invalid: the kind's colour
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

    QLabel* _label = nullptr;
    QToolButton* _close = nullptr;
    std::deque<Message> _queue;
    Message _current;
    bool _showing = false;
    mcp_core::ClockTimer _timer;
};

} // namespace norbrel
