#pragma once
// Shared pieces of the website index tests: a keyring kept in memory (the
// server key and the data-source settings read from it, so no D-Bus session
// is needed), a real static site served by python3's http.server from
// tests/fixtures/website, and direct access to the website_index table.

#include "norbrel/database/duck_db_service.h"
#include "norbrel/platform/secure_storage.h"
#include "tests/support/coro.h"

#include <gtest/gtest.h>

#include <QDeadlineTimer>
#include <QFile>
#include <QMap>
#include <QMutex>
#include <QProcess>
#include <QRegularExpression>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <csignal>
#include <optional>

namespace website_test {

class MemoryKeyring : public norbrel::SecureStorage {
public:
    QCoro::Task<ReadOutcome> tryRead(QString key) override {
        QMutexLocker lock(&_mutex);
        if (!_values.contains(key)) co_return ReadOutcome{};
        co_return ReadOutcome{_values.value(key), {}};
    }
    QCoro::Task<void> write(QString key, QString value) override {
        QMutexLocker lock(&_mutex);
        _values.insert(key, value);
        co_return;
    }
    QCoro::Task<void> remove(QString key) override {
        QMutexLocker lock(&_mutex);
        _values.remove(key);
        co_return;
    }
    QCoro::Task<QMap<QString, QString>> readAll() override {
        QMutexLocker lock(&_mutex);
        // A copy: `co_return _values;` would move the member out.
        const QMap<QString, QString> copy = _values;
        co_return copy;
    }

private:
    QMutex _mutex;
    QMap<QString, QString> _values;
};

// python3 -m http.server on a port it picks itself, ended by its process id.
class FixtureSite {
public:
    FixtureSite() {
        _log = _dir.filePath(QStringLiteral("requests.log"));
        _process.setProgram(QStringLiteral("python3"));
        _process.setArguments({QStringLiteral("-u"), QStringLiteral("-m"), QStringLiteral("http.server"),
                               QStringLiteral("--bind"), QStringLiteral("127.0.0.1"), QStringLiteral("--directory"),
                               QStringLiteral(NORBREL_SOURCE_DIR "/tests/fixtures/website"), QStringLiteral("0")});
        _process.setStandardErrorFile(_log);
        _process.start();
        if (!_process.waitForStarted(60000)) return;
        static const QRegularExpression serving(QStringLiteral("port (\\d+) "));
        QByteArray out;
        QDeadlineTimer limit(120000);
        while (!limit.hasExpired()) {
            out += _process.readAllStandardOutput();
            const auto m = serving.match(QString::fromUtf8(out));
            if (m.hasMatch()) {
                _port = m.captured(1).toInt();
                break;
            }
            if (_process.state() == QProcess::NotRunning) break;
            _process.waitForReadyRead(1000);
        }
    }
    ~FixtureSite() {
        if (_process.processId() > 0) ::kill(static_cast<pid_t>(_process.processId()), SIGKILL);
        _process.waitForFinished(30000);
    }
    FixtureSite(const FixtureSite&) = delete;
    FixtureSite& operator=(const FixtureSite&) = delete;

    bool isUp() const { return _port > 0; }
    QString baseUrl() const { return QStringLiteral("http://127.0.0.1:") + QString::number(_port); }
    // The paths of the GET requests served so far, in order (the server logs
    // each one before it sends the body, so a crawl that ended sees them all).
    QStringList requestedPaths() const {
        QFile file(_log);
        if (!file.open(QIODevice::ReadOnly)) return {};
        static const QRegularExpression get(QStringLiteral("\"GET (\\S+) HTTP"));
        QStringList paths;
        for (const auto& m : get.globalMatch(QString::fromUtf8(file.readAll()))) paths << m.captured(1);
        return paths;
    }

private:
    QTemporaryDir _dir;
    QString _log;
    QProcess _process;
    int _port = 0;
};

struct IndexRow {
    QString seed, url, domain, title, text;
    std::optional<QString> embedding; // none: the vector of the text
    QString indexedAt = QStringLiteral("2026-01-01T10:00:00.000");
    std::optional<QByteArray> packed; // none: NULL, as rows written before the packed column
};

} // namespace website_test
