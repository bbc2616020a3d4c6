/*
 * Derives names from skill files, moves their text to and from disk on a worker, and translates
 * format messages. A failure in a worker is thrown as a std::runtime_error, which reaches whoever
 * awaits the task. Its text is composed to be shown to the user, so callers add only their own
 * frame around it.
 */
#include "mcp_ui_core/widgets/skill_files.h"

#include "mcp_ui_core/mcp_localizations.h"

#include "mcp_core/utils/run_on_worker.h"

#include <QFile>
#include <QHash>
#include <QSaveFile>
#include <QStringDecoder>

#include <stdexcept>

namespace mcp_ui_core::skill_files {

// The first matching line decides, wherever it stands in the content: name: "pdf-reader" gives
// pdf-reader. When nothing follows the colon the name is empty, and the file name is not
// consulted.
QString importedName(const QString& fileName, const QString& content) {
    static const QString key = QStringLiteral("name:");
    for (const QString& raw : content.split(QLatin1Char('\n'))) {
        const QString line = raw.trimmed();
        if (!line.startsWith(key)) continue;
        QString name = line.mid(key.size()).trimmed();
        name.remove(QLatin1Char('"'));
        name.remove(QLatin1Char('\''));
        return name;
    }
    QString name = fileName;
    name.remove(QStringLiteral(".md"));
    name.remove(QStringLiteral(".markdown"));
    return name;
}

// "My Skill" gives "my_skill.md".
QString exportFileName(const QString& name) {
    return name.toLower().replace(QLatin1Char(' '), QLatin1Char('_')) + QStringLiteral(".md");
}

QString skillFileTooLargeText() {
    return McpPlaygroundLocalizations::of()
        .get(QStringLiteral("skillFileTooLarge"))
        .replace(QLatin1String("{limit}"), QString::number(kSkillFileLimit / (1024 * 1024)));
}

QCoro::Task<QString> readSkillFile(QString path) {
    // The table is read here, on the window's thread; the worker only reads the file.
    const QString tooLarge = skillFileTooLargeText();
    const QString notUtf8 = McpPlaygroundLocalizations::of().get(QStringLiteral("skillFileNotUtf8"));
    auto reading = mcp_core::runOnWorker([path, tooLarge, notUtf8] {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            throw std::runtime_error((path + QStringLiteral(": ") + file.errorString()).toStdString());
        if (file.size() > kSkillFileLimit) throw std::runtime_error(tooLarge.toStdString());
        // One byte past the limit tells a file that grew since its size was read.
        const QByteArray bytes = file.read(kSkillFileLimit + 1);
        if (bytes.size() > kSkillFileLimit) throw std::runtime_error(tooLarge.toStdString());
        // Stateless makes a sequence cut off at the end of the file an error; a decoder with state
        // would hold it back and wait for more bytes.
        QStringDecoder decode(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
        // The assignment to QString is what runs the decoding, so hasError has an answer only
        // after it; with auto nothing would be decoded yet.
        QString text = decode(bytes);
        if (decode.hasError()) throw std::runtime_error(notUtf8.toStdString());
        return text;
    });
    co_return co_await reading;
}

QCoro::Task<void> writeSkillFile(QString path, QString text) {
    auto writing = mcp_core::runOnWorker([path, text] {
        QSaveFile file(path);
        // QSaveFile writes beside the target and replaces it in commit, so a failure at any of the
        // three steps leaves an existing file as it was.
        if (!file.open(QIODevice::WriteOnly) || file.write(text.toUtf8()) < 0 || !file.commit())
            throw std::runtime_error((path + QStringLiteral(": ") + file.errorString()).toStdString());
    });
    co_await writing;
}

QString formatText(const QString& message) {
    // Matched by the exact English message: one reworded in the check no longer finds its key and
    // is shown untranslated.
    static const QHash<QString, QString> keys = {
        {QStringLiteral("Skill content cannot be empty."), QStringLiteral("skillContentRequired")},
        {QStringLiteral("Skill must start with YAML front matter (---)."), QStringLiteral("skillFormatNoStart")},
        {QStringLiteral("Skill YAML front matter must have a closing --- line."), QStringLiteral("skillFormatNoClose")},
        {QStringLiteral("Skill YAML front matter must contain a \"name\" field."), QStringLiteral("skillFormatNoName")},
    };
    const auto key = keys.constFind(message);
    return key == keys.cend() ? message : McpPlaygroundLocalizations::of().get(*key);
}

} // namespace mcp_ui_core::skill_files
