/*
 * Reads the bundled example list in three steps: load takes the bytes from the resource, decode
 * parses them as a JSON array, and fromJson turns each entry into an ExampleTask. Errors travel up
 * through them as exceptions, so a caller gets the full list or none of it.
 */
#include "norbrel/utils/example_tasks_service.h"

#include "mcp_core/utils/json_read.h"

#include <QFile>

#include <stdexcept>

namespace norbrel {

ExampleTask ExampleTask::fromJson(const mcp_core::Json& json) {
    namespace jr = mcp_core::json;
    jr::requireObject(json, "example task");
    ExampleTask task;
    const std::optional<QString> key = jr::optionalText(json, "key");
    task.lang = jr::optionalText(json, "lang").value_or(QStringLiteral("en"));
    task.title = jr::optionalText(json, "title").value_or(key.value_or(QString()));
    if (const auto it = json.find("tools"); it != json.end()) {
        QStringList ids;
        if (it->is_array()) {
            // An element that is no string is skipped here, whereas a text field of the wrong type
            // throws.
            for (const auto& el : *it)
                if (el.is_string()) ids << QString::fromStdString(el.get<std::string>());
        } else if (it->is_string()) {
            // "a, b,," splits into "a", " b" and two empty pieces; the loop below keeps "a" and
            // "b".
            ids = QString::fromStdString(it->get<std::string>()).split(QLatin1Char(','));
        }
        for (const QString& id : ids)
            if (const QString t = id.trimmed(); !t.isEmpty()) task.tools << t;
    }
    task.prompt = jr::optionalText(json, "prompt").value_or(QString());
    task.systemPrompt = jr::optionalText(json, "system_prompt");
    task.note = jr::optionalText(json, "note");
    return task;
}

std::vector<ExampleTask> ExampleTasksService::decode(const QByteArray& text) {
    // With exceptions turned off, parse reports malformed text as a discarded value, so bad JSON
    // and a non-array end in the same error.
    const auto json = mcp_core::Json::parse(text.toStdString(), nullptr, false);
    if (json.is_discarded() || !json.is_array()) throw std::runtime_error("The example list is no JSON list");
    // One malformed example fails the whole list, so a broken asset shows up
    // at once instead of as a quietly shorter list.
    std::vector<ExampleTask> tasks;
    tasks.reserve(json.size());
    for (const auto& entry : json) tasks.push_back(ExampleTask::fromJson(entry));
    return tasks;
}

QCoro::Task<std::vector<ExampleTask>> ExampleTasksService::load() {
    QFile file(QString::fromLatin1(kAssetPath));
    if (!file.open(QIODevice::ReadOnly)) throw std::runtime_error("The example list is missing");
    co_return decode(file.readAll());
}

} // namespace norbrel
