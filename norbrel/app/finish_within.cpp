#include "norbrel/app/finish_within.h"

#include <QEventLoop>
#include <QPointer>
#include <QTimer>

#include <memory>

namespace norbrel {

namespace {
struct Waiting {
    bool done = false;
    QPointer<QEventLoop> loop;
};

QCoro::Task<void> watch(QCoro::Task<void> task, std::shared_ptr<Waiting> waiting) {
    try {
        co_await std::move(task);
    } catch (...) {
        // The caller asked only whether it ended.
    }
    waiting->done = true;
    if (waiting->loop) waiting->loop->quit();
}
} // namespace

bool finishWithin(QCoro::Task<void> task, std::chrono::milliseconds limit) {
    auto waiting = std::make_shared<Waiting>();
    auto watcher = watch(std::move(task), waiting);
    if (waiting->done) return true;
    QEventLoop loop;
    waiting->loop = &loop;
    QTimer::singleShot(limit, &loop, &QEventLoop::quit);
    loop.exec();
    return waiting->done;
}

} // namespace norbrel
