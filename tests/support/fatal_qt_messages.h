#pragma once
// Fails the running test on a Qt message that reports a fault in how we use
// Qt rather than a condition of the machine (a reply's error raised twice:
// "Internal problem, this method must only be called once"). The message
// still reaches the handler that was installed before, so it shows in the log.
// One guard at a time; it comes from whichever thread Qt warns on.
//
//   test_support::FatalQtMessages fatal{{QStringLiteral("must only be called once")}};

#include <QString>
#include <QStringList>
#include <QtGlobal>

#include <gtest/gtest.h>

#include <mutex>

namespace test_support {

class FatalQtMessages {
public:
    explicit FatalQtMessages(QStringList fragments) {
        const std::lock_guard lock(mutex());
        watched() = std::move(fragments);
        previous() = qInstallMessageHandler(&FatalQtMessages::handle);
    }
    ~FatalQtMessages() {
        const std::lock_guard lock(mutex());
        qInstallMessageHandler(previous());
        watched().clear();
    }
    FatalQtMessages(const FatalQtMessages&) = delete;
    FatalQtMessages& operator=(const FatalQtMessages&) = delete;

private:
    static void handle(QtMsgType type, const QMessageLogContext& context, const QString& message) {
        QtMessageHandler chained = nullptr;
        bool fatal = false;
        {
            const std::lock_guard lock(mutex());
            chained = previous();
            for (const QString& f : watched()) fatal = fatal || message.contains(f);
        }
        if (fatal) ADD_FAILURE() << "Qt reported a fault: " << message.toStdString();
        if (chained) chained(type, context, message);
    }
    static std::mutex& mutex() {
        static std::mutex m;
        return m;
    }
    static QStringList& watched() {
        static QStringList w;
        return w;
    }
    static QtMessageHandler& previous() {
        static QtMessageHandler p = nullptr;
        return p;
    }
};

} // namespace test_support
