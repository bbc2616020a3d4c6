#pragma once
// Follows a source that changes in bursts (a streamed reply notifies once a
// chunk) with one run for each batch of changes. After a quiet frame a
// change runs at the next turn of the event loop. While changes keep coming
// they run together once a frame, or as soon as they pause for twice the
// spacing they came at: the burst is over then, and waiting out the frame
// would only show its end later. A follower that need not keep up with
// every frame (a panel of figures beside the stream) takes a longer frame
// and no early run on a pause: its burst's end runs once the source says
// the burst is over.

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

#include <functional>

namespace mcp_ui_core {

class StreamPacer : public QObject {
public:
    // One frame of a window drawn 60 times a second.
    static constexpr qint64 kFrameMs = 16;

    struct Pace {
        qint64 frameMs = kFrameMs;
        bool runOnPause = true;
    };

    StreamPacer(std::function<void()> run, QObject* parent);
    StreamPacer(std::function<void()> run, QObject* parent, Pace pace);

    // A change to follow; `burst` while more may come at once (a reply streams).
    void changed(bool burst);
    // Runs a pending change now.
    void flush();
    bool isPending() const { return _pending; }

private:
    std::function<void()> _run;
    Pace _pace;
    QTimer _timer;
    QElapsedTimer _sinceRun;
    QElapsedTimer _sinceChange;
    bool _pending = false;
};

} // namespace mcp_ui_core
