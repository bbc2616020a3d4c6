/*
 * Turns the messages and answers of a run into named files in memory, writes them into a new
 * folder and hands the same bytes back as attachments. The two bundle coroutines, one for the run
 * dialog and one for the visual builder, queue their files in a fixed order: logs first, then HTML
 * parts, then tool files. Both record the names in a `taken` set that moves on to writeGenerated,
 * so the ZIP's name is checked against the same set. Below them, failures travel as exceptions or
 * as an error text from the worker; the two coroutines catch them all, log them and return an
 * empty bundle.
 */
#include "norbrel/screens/workflows/run_output_bundle.h"

#include "mcp_core/utils/zip_archive.h"
#include "norbrel/config/app_preferences_service.h"
#include "norbrel/services/delivery/task_output_file_service.h"
#include "norbrel/utils/app_logger.h"
#include "norbrel/utils/output_conventions.h"
#include "norbrel/utils/output_names.h"

#include "mcp_core/utils/clock.h"
#include "mcp_core/utils/ecma_regex.h"
#include "mcp_core/utils/error_text.h"
#include "mcp_core/utils/json_read.h"
#include "mcp_core/utils/paths.h"

#include <QCoroFuture>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QtConcurrent>

#include <set>

namespace norbrel {

using mcp_core::Json;
using norbrel_api::ChatMessage;
using norbrel_api::ChatRole;

namespace {

const QString kRule = QString(64, QLatin1Char('='));

// Every line, the last included, ends with one line feed.
QString joinLines(const QStringList& lines) {
    QString out;
    for (const QString& line : lines) out += line + QLatin1Char('\n');
    return out;
}

// Both logs of the run dialog use this heading, so the agent sections of the output log and the
// execution log look alike.
void stepHeading(QStringList& lines, const RunStepRecord& step) {
    lines << kRule << QStringLiteral("### Agent: ") + step.executor.name() << kRule << QString();
}

// The execution log's account of one conversation, headings at `level`.
void appendConversation(QStringList& lines, const std::vector<ChatMessage>& messages, const QString& level) {
    for (const ChatMessage& m : messages) {
        const QString content = m.content().trimmed();
        switch (m.role()) {
        // A user message gets its heading even when its text is empty, while an assistant message
        // without text, such as one that only calls tools, leaves no trace.
        case ChatRole::user: lines << level + QStringLiteral("User") << content << QString(); break;
        case ChatRole::assistant:
            if (!content.isEmpty()) lines << level + QStringLiteral("Assistant") << content << QString();
            break;
        case ChatRole::tool: {
            lines << level + QStringLiteral("Tool: ") + m.lastCalledToolName().value_or(QStringLiteral("tool"));
            QString body = content;
            // A tool message may carry its output only in the structured result; its non-empty
            // text parts then stand in for the content, one after the other. Binary parts are not
            // mentioned in the log.
            if (body.isEmpty() && m.toolResult()) {
                QStringList texts;
                for (const auto& item : m.toolResult()->content())
                    if (item.text() && !item.text()->isEmpty()) texts << *item.text();
                body = texts.join(QLatin1Char('\n'));
            }
            if (!body.isEmpty()) {
                const QStringList bodyLines = body.split(QLatin1Char('\n'));
                // Long tool output is cut to its first 15 lines: a result of 40 lines shows 15 and
                // then "... (25 more lines truncated)". Exactly 15 lines are shown whole.
                if (bodyLines.size() > 15) {
                    lines << bodyLines.mid(0, 15);
                    lines << QStringLiteral("... (%1 more lines truncated)").arg(bodyLines.size() - 15);
                } else {
                    lines << bodyLines;
                }
            }
            lines << QString();
            break;
        }
        // System messages are left out of the log on purpose of this case; the switch names every
        // role it handles without a default.
        case ChatRole::system: break;
        }
    }
}

// Parses without exceptions: the `false` makes a syntax error come back as a discarded value.
// Plain text, an array such as "[1]" and a bare number all give none, so callers can index the
// result by key.
std::optional<Json> jsonObjectOf(const QString& text) {
    const QString t = text.trimmed();
    if (t.isEmpty()) return std::nullopt;
    Json parsed = Json::parse(t.toStdString(), nullptr, false);
    if (parsed.is_discarded() || !parsed.is_object()) return std::nullopt;
    return parsed;
}

// A string comes back without its JSON quotes and null as an empty text; any other kind is written
// as JSON, so the number 42 becomes "42".
QString textOf(const Json& value) {
    if (value.is_string()) return QString::fromStdString(value.get<std::string>());
    if (value.is_null()) return QString();
    return QString::fromStdString(value.dump());
}

// Adds a file only if name, MIME type and payload are all non-empty after trimming and the payload
// decodes. Everything else is dropped silently, so callers see a failure only as a list that did
// not grow.
void addDecoded(std::vector<EmailAttachmentPayload>& out, const QString& name, const QString& mime,
                const QString& base64) {
    const QString n = name.trimmed(), m = mime.trimmed(), b = base64.trimmed();
    if (n.isEmpty() || m.isEmpty() || b.isEmpty()) return;
    // Strict decoding: a character outside the Base64 alphabet rejects the whole payload, where
    // the default mode would skip it and deliver altered bytes.
    auto decoded = QByteArray::fromBase64Encoding(b.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded) return;
    out.push_back({n, m, std::move(*decoded)});
}

// Accepts an object only in the form {"fileName", "mimeType", "content", "encoding": "base64"}.
// The encoding is compared exactly, so "BASE64" or a missing entry means no file.
void addFromFileObject(std::vector<EmailAttachmentPayload>& out, const Json& object) {
    if (!object.is_object()) return;
    // The contains() check must come first: operator[] on a const Json object requires the key to
    // exist.
    const auto has = [&object](const char* key) { return object.contains(key) && !object[key].is_null(); };
    if (has("fileName") && has("mimeType") && has("content") && object.contains("encoding") &&
        object["encoding"].is_string() && object["encoding"].get<std::string>() == "base64")
        addDecoded(out, textOf(object["fileName"]), textOf(object["mimeType"]), textOf(object["content"]));
}

// The name a tool gave a binary item: a JSON "fileName" or a "saved as x.png"
// phrase in the result's texts.
std::optional<QString> fileNameInTexts(const std::vector<norbrel_api::MCPContent>& items) {
    // The captured name has no spaces, quotes, commas or angle brackets and ends in an extension
    // of one to six letters or digits. "File saved as chart.png" gives "chart.png": "File" cannot
    // match, as "saved" has no extension, but "saved as" can.
    static const QRegularExpression kPhrase = mcp_core::ecma::regex(
        QStringLiteral("(?:file(?:\\s*name)?|saved\\s+(?:as|to)|output\\s+(?:file\\s+)?(?:is\\s+)?|named)\\s*[:\\s]+"
                       "([^\\s,\\n<>\"']+\\.[A-Za-z0-9]{1,6})"),
        QRegularExpression::CaseInsensitiveOption);
    // The first text that yields a name wins, and within one text a JSON "fileName" goes before a
    // phrase.
    for (const auto& item : items) {
        if (!item.text() || item.text()->trimmed().isEmpty()) continue;
        if (const auto object = jsonObjectOf(*item.text()); object && object->contains("fileName"))
            return textOf((*object)["fileName"]).trimmed();
        const auto m = mcp_core::ecma::firstMatch(kPhrase, *item.text(), u"tool file name");
        if (m.hasMatch()) return m.captured(1).trimmed();
    }
    return std::nullopt;
}

// What the worker hands back. A failure is kept as text here and becomes an exception only in
// writeGenerated, back in the coroutine.
struct WriteOutcome {
    QStringList paths;
    QString error; // empty when everything was written
};

// A folder below `base` named `name`, or name_2, name_3, ... when taken.
WriteOutcome writeBundle(const QString& base, const QString& folderName, const std::vector<_GeneratedFile>& files,
                         const std::optional<_GeneratedFile>& zip) {
    WriteOutcome out;
    QString folder;
    try {
        folder = TaskOutputFileService::makeRunFolder(base, folderName);
    } catch (const std::exception& e) {
        out.error = mcp_core::messageOf(e);
        return out;
    }
    // Relies on names that are already cleaned and unique within the bundle, since Truncate would
    // otherwise replace a file written a moment before.
    const auto write = [&](const _GeneratedFile& f) {
        const QString path = folder + QLatin1Char('/') + f.fileName;
        QFile file(path);
        // QFile buffers its writes, so the byte count alone does not prove that the data went out;
        // the flush brings a late error, such as a full disk, to light before the path is
        // reported.
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(f.bytes) != f.bytes.size() ||
            !file.flush()) {
            out.error = QStringLiteral("Could not write ") + path;
            return false;
        }
        file.close();
        out.paths << path;
        return true;
    };
    // Stops at the first failure, which leaves `error` set and the remaining files and the ZIP
    // unwritten.
    for (const auto& f : files)
        if (!write(f)) return out;
    // The ZIP comes last, so its path is the last of the saved ones. The return value can be
    // ignored, because write() has already put a failure into `out.error`.
    if (zip) write(*zip);
    return out;
}

// The bundle's last steps, shared by both forms: the optional ZIP, the
// folder on a worker, the attachments. Throws on failure.
QCoro::Task<_GeneratedOutputBundle> writeGenerated(std::vector<_GeneratedFile> files, std::set<QString> taken,
                                                   QString base, QString folderName, norbrel_api::WorkflowTask task) {
    _GeneratedOutputBundle bundle;
    std::optional<_GeneratedFile> zip;
    if (task.notification().zipOutputFiles()) {
        // The entries are taken from `files` alone, so the archive holds each file under its name
        // in the folder and does not contain itself.
        std::vector<mcp_core::ZipEntry> entries;
        for (const auto& f : files) entries.push_back({f.fileName, f.bytes});
        QString zipName =
            safeOutputFileName(_resolveOutputFileName(QStringLiteral("task_output_{date}.zip"), QStringLiteral("zip")),
                               QStringLiteral("zip"));
        // A tool file that already uses the archive's name keeps it, and the ZIP takes the
        // numbered one.
        zip = _GeneratedFile{uniqueOutputFileName(zipName, taken), QStringLiteral("application/zip"),
                             mcp_core::zipArchive(entries)};
    }

    // The lambda captures copies, because `files` and `zip` are needed again for the attachments
    // once the worker is done. The Qt strings and byte arrays share their data, so the contents
    // themselves are not duplicated.
    auto writing =
        QtConcurrent::run([base, folderName, files, zip] { return writeBundle(base, folderName, files, zip); });
    const WriteOutcome written = co_await writing;
    if (!written.error.isEmpty()) throw std::runtime_error(written.error.toStdString());

    bundle.savedPaths = written.paths;
    // With a ZIP, the archive is the only attachment, although the saved paths still name every
    // file: three files and a ZIP give four paths and one attachment.
    if (zip) {
        bundle.attachments.push_back({zip->fileName, zip->mimeType, zip->bytes});
    } else {
        for (const auto& f : files) bundle.attachments.push_back({f.fileName, f.mimeType, f.bytes});
    }
    co_return bundle;
}

} // namespace

// Takes only the answer of each step. A step without an answer keeps its heading, so the log still
// shows that the agent ran.
QString _buildOutputLog(const std::vector<RunStepRecord>& steps, const norbrel_api::WorkflowTask& task) {
    QStringList lines{QStringLiteral("# Output Log: ") + task.name(), QString()};
    for (const auto& step : steps) {
        stepHeading(lines, step);
        lines << step.assistantText.trimmed() << QString();
    }
    return joinLines(lines);
}

QString _buildExecutionLog(const std::vector<RunStepRecord>& steps, const norbrel_api::WorkflowTask& task,
                           bool success) {
    QStringList lines{
        QStringLiteral("# Execution Log"),
        QString(),
        QStringLiteral("- **Task:** ") + task.name(),
        QStringLiteral("- **Timestamp:** ") + mcp_core::Clock::instance().now().toLocal().toIso8601(),
        QStringLiteral("- **Status:** ") + (success ? QStringLiteral("success") : QStringLiteral("failure")),
        QString(),
        QStringLiteral("## Conversation"),
        QString()};
    for (const auto& step : steps) {
        stepHeading(lines, step);
        // One level below the "### Agent" heading of the step, so the messages nest under their
        // agent.
        appendConversation(lines, step.messages, QStringLiteral("#### "));
        lines << QString();
    }
    return joinLines(lines);
}

// Tries three forms from the most to the least explicit and returns the parts of the first that
// yields something. An answer with two fenced blocks and a bare HTML document therefore gives two
// parts; the bare document is not added.
QStringList _extractHtmlSections(const QString& answer) {
    QStringList out;
    if (answer.trimmed().isEmpty()) return out;
    // The lazy body ends at the nearest closing fence, so two blocks in one answer stay two parts.
    // A fence that is never closed does not match.
    static const QRegularExpression kFenced = mcp_core::ecma::regex(QStringLiteral("```html\\s*\\n([\\s\\S]*?)\\n?```"),
                                                                    QRegularExpression::CaseInsensitiveOption);
    for (const auto& m : mcp_core::ecma::allMatches(kFenced, answer, u"fenced HTML")) {
        const QString inner = m.captured(1).trimmed();
        // Empty blocks do not count; an answer with nothing but an empty fence goes on to the next
        // form.
        if (!inner.isEmpty()) out << inner;
    }
    if (!out.isEmpty()) return out;
    // The doctype is optional but kept when it stands directly before the <html> tag. Text around
    // the document is dropped.
    static const QRegularExpression kDocument =
        mcp_core::ecma::regex(QStringLiteral("(?:<!doctype\\s+html[^>]*>\\s*)?<html[\\s\\S]*?</html>"),
                              QRegularExpression::CaseInsensitiveOption);
    for (const auto& m : mcp_core::ecma::allMatches(kDocument, answer, u"HTML document")) {
        const QString whole = m.captured(0).trimmed();
        if (!whole.isEmpty()) out << whole;
    }
    if (!out.isEmpty()) return out;
    // Last resort for a fragment without an <html> element: the whole answer is taken, including
    // any prose in it.
    if (_looksLikeHtml(answer)) out << answer.trimmed();
    return out;
}

// Walks the messages from the newest back. One content item can add several files: its binary
// data, the file object in its text and another one nested under "data".
std::vector<EmailAttachmentPayload> _extractEmailAttachmentsFromMessages(const std::vector<ChatMessage>& messages) {
    std::vector<EmailAttachmentPayload> out;
    for (auto it = messages.rbegin(); it != messages.rend(); ++it) {
        if (it->role() != ChatRole::tool || !it->toolResult()) continue;
        const auto& items = it->toolResult()->content();
        for (const auto& item : items) {
            if (item.data() && !item.data()->isEmpty()) {
                const QString mime = item.mimeType().value_or(QStringLiteral("application/octet-stream"));
                // The name is searched in all items of the result, since a tool may send the bytes
                // in one item and the text naming them in another. Two binary items can so receive
                // the same name, which the bundle's numbering separates later. Without a name, the
                // current time in milliseconds and the MIME type's extension form one.
                const QString name =
                    fileNameInTexts(items).value_or(QStringLiteral("task_output_%1.%2")
                                                        .arg(mcp_core::Clock::instance().now().millisSinceEpoch())
                                                        .arg(_extensionForMime(mime)));
                addDecoded(out, name, mime, *item.data());
            }
            if (item.text() && !item.text()->trimmed().isEmpty())
                if (const auto object = jsonObjectOf(*item.text())) {
                    addFromFileObject(out, *object);
                    // Covers tools that wrap their answer, as in {"data": {"fileName": ...}}.
                    if (object->contains("data") && (*object)["data"].is_object())
                        addFromFileObject(out, (*object)["data"]);
                }
        }
        // Checked after the whole message, so its files stay together. A tool message whose
        // payloads were all rejected does not end the search.
        if (!out.empty()) break;
    }
    return out;
}

QString runOutputBaseFolder(const norbrel_api::WorkflowTask& task) {
    if (const auto& download = task.notification().download()) {
        const QString path = download->downloadPath().value_or(QString()).trimmed();
        // A path of nothing but spaces counts as not set, and so does such a preference below.
        if (!path.isEmpty()) return path;
    }
    const QString preferred = AppPreferencesService::instance().defaultOutputPath().trimmed();
    if (!preferred.isEmpty()) return preferred;
    return mcp_core::paths::documentsDir() + QStringLiteral("/task_outputs");
}

// The parameters are taken by value because the coroutine suspends while the worker writes;
// references to the caller's objects could dangle by then.
QCoro::Task<_GeneratedOutputBundle> _buildTaskOutputBundle(std::vector<RunStepRecord> steps,
                                                           norbrel_api::WorkflowTask task, bool success) {
    _GeneratedOutputBundle bundle;
    try {
        std::vector<EmailAttachmentPayload> toolFiles;
        // The search runs once for each step, so every agent contributes the files of its own
        // newest file-bearing tool message.
        for (const auto& step : steps)
            for (auto& f : _extractEmailAttachmentsFromMessages(step.messages)) toolFiles.push_back(std::move(f));

        const QString base = runOutputBaseFolder(task);
        const mcp_core::DateTime now = mcp_core::Clock::instance().now();
        // _loadOutputFiles finds these folders again by the same slug in front of the underscore,
        // so a change to this form must be made there too.
        const QString folderName = _slugifyName(task.name()) + QLatin1Char('_') + runFolderStamp(now);

        std::set<QString> taken;
        std::vector<_GeneratedFile> files;
        // Cleaning comes before the uniqueness check, since two different raw names can become
        // equal once cleaned. The order of the calls decides who keeps a plain name.
        const auto add = [&](const QString& name, const QString& ext, const QString& mime, QByteArray bytes) {
            files.push_back({uniqueOutputFileName(safeOutputFileName(name, ext), taken), mime, std::move(bytes)});
        };
        const QString markdown = QStringLiteral("text/markdown");
        add(QStringLiteral("output_log.md"), QStringLiteral("md"), markdown, _buildOutputLog(steps, task).toUtf8());
        if (task.notification().addExecutionLog())
            add(QStringLiteral("execution_log.md"), QStringLiteral("md"), markdown,
                _buildExecutionLog(steps, task, success).toUtf8());
        for (const auto& step : steps) {
            const QStringList sections = _extractHtmlSections(step.assistantText);
            const QString stem = _slugifyName(step.executor.name()) + QStringLiteral("_output");
            for (qsizetype i = 0; i < sections.size(); ++i) {
                // A single part becomes "<agent>_output.html", several become
                // "<agent>_output_1.html", "<agent>_output_2.html" and so on. Two steps of the
                // same agent ask for the same names, which `taken` then separates.
                const QString name = sections.size() == 1 ? stem + QStringLiteral(".html")
                                                          : stem + QStringLiteral("_%1.html").arg(i + 1);
                add(name, QStringLiteral("html"), QStringLiteral("text/html"), sections[i].toUtf8());
            }
        }
        // Added last, so a tool file called "output_log.md" gets the numbered name and the log
        // keeps its own.
        for (auto& f : toolFiles)
            add(output::replaceForbiddenFileNameCharacters(f.fileName), _extensionForMime(f.mimeType), f.mimeType,
                std::move(f.bytes));

        // Both containers are moved away here; nothing below may use `files` or `taken`.
        auto writing = writeGenerated(std::move(files), std::move(taken), base, folderName, task);
        bundle = co_await writing;
    } catch (...) {
        log.info(QStringLiteral("[ExecDialog] Output bundle not written: ") +
                 mcp_core::errorText(std::current_exception()));
        co_return _GeneratedOutputBundle{};
    }
    co_return bundle;
}

// ---- the visual builder's form ----

QString _buildBuilderOutputLog(const std::vector<ChatMessage>& messages, const norbrel_api::WorkflowTask& task) {
    QStringList lines{QStringLiteral("# Output Log: ") + task.name(), QString()};
    // Tool and system messages are passed over; the tool calls show only in the execution log.
    for (const ChatMessage& m : messages) {
        const QString content = m.content().trimmed();
        if (m.role() == ChatRole::user) lines << QStringLiteral("### User") << content << QString();
        else if (m.role() == ChatRole::assistant && !content.isEmpty())
            lines << QStringLiteral("### Assistant") << content << QString();
    }
    return joinLines(lines);
}

QString _buildBuilderExecutionLog(const std::vector<ChatMessage>& messages, const norbrel_api::WorkflowTask& task,
                                  bool success) {
    QStringList lines{
        QStringLiteral("# Execution Log"),
        QString(),
        QStringLiteral("- **Task:** ") + task.name(),
        QStringLiteral("- **Timestamp:** ") + mcp_core::Clock::instance().now().toLocal().toIso8601(),
        QStringLiteral("- **Status:** ") + (success ? QStringLiteral("success") : QStringLiteral("failure")),
        QString(),
        QStringLiteral("## Conversation"),
        QString()};
    // One level higher than in the run dialog's log, because no agent heading stands between "##
    // Conversation" and the messages.
    appendConversation(lines, messages, QStringLiteral("### "));
    return joinLines(lines);
}

QCoro::Task<_GeneratedOutputBundle> _buildBuilderOutputBundle(std::vector<ChatMessage> messages, QString finalOutput,
                                                              norbrel_api::WorkflowTask task, bool success) {
    _GeneratedOutputBundle bundle;
    try {
        // The whole run is one message list here, so only one tool message supplies files, unlike
        // the run dialog's form with its search per step.
        std::vector<EmailAttachmentPayload> toolFiles = _extractEmailAttachmentsFromMessages(messages);
        const QString base = runOutputBaseFolder(task);
        const QString folderName =
            _slugifyName(task.name()) + QLatin1Char('_') + runFolderStamp(mcp_core::Clock::instance().now());
        std::set<QString> taken;
        std::vector<_GeneratedFile> files;
        const auto add = [&](const QString& name, const QString& ext, const QString& mime, QByteArray bytes) {
            files.push_back({uniqueOutputFileName(safeOutputFileName(name, ext), taken), mime, std::move(bytes)});
        };
        const QString markdown = QStringLiteral("text/markdown");
        add(QStringLiteral("output_log.md"), QStringLiteral("md"), markdown,
            _buildBuilderOutputLog(messages, task).toUtf8());
        if (task.notification().addExecutionLog())
            add(QStringLiteral("execution_log.md"), QStringLiteral("md"), markdown,
                _buildBuilderExecutionLog(messages, task, success).toUtf8());
        // HTML is taken from the final answer alone; a page in an earlier assistant message
        // appears only as text in the logs.
        const QStringList sections = _extractHtmlSections(finalOutput);
        for (qsizetype i = 0; i < sections.size(); ++i)
            add(sections.size() == 1 ? QStringLiteral("output.html") : QStringLiteral("output_%1.html").arg(i + 1),
                QStringLiteral("html"), QStringLiteral("text/html"), sections[i].toUtf8());
        for (auto& f : toolFiles)
            add(output::replaceForbiddenFileNameCharacters(f.fileName), _extensionForMime(f.mimeType), f.mimeType,
                std::move(f.bytes));
        auto writing = writeGenerated(std::move(files), std::move(taken), base, folderName, task);
        bundle = co_await writing;
    } catch (...) {
        log.info(QStringLiteral("[VisualBuilder] Output bundle not written: ") +
                 mcp_core::errorText(std::current_exception()));
        co_return _GeneratedOutputBundle{};
    }
    co_return bundle;
}

} // namespace norbrel
