#pragma once
// The example tasks that come with the application: a JSON list among the
// program's resources (assets/icons/example_tasks.json), read in file order.
// The workflow list turns a chosen example into a new task.

#include "mcp_core/utils/json_fwd.h"

#include <QCoroTask>
#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

namespace norbrel {

struct ExampleTask {
    QString lang = QStringLiteral("en");
    QString title;
    QStringList tools; // built-in tool ids
    QString prompt;
    std::optional<QString> systemPrompt;
    std::optional<QString> note;

    // "lang" defaults to "en"; "title" falls back to "key"; "tools" is a list
    // of ids or one text of comma-separated ids (trimmed, empty ones dropped),
    // anything else none; absent (or null) texts are empty or none. Throws
    // mcp_core::JsonReadError for a value that is no object, and for a
    // "key", "lang", "title", "prompt", "system_prompt" or "note" that is
    // present but no text.
    static ExampleTask fromJson(const mcp_core::Json& json);
    bool operator==(const ExampleTask&) const = default;
};

class ExampleTasksService {
public:
    static constexpr const char* kAssetPath = ":/norbrel/assets/icons/example_tasks.json";

    // Every example of the asset, in file order. Throws std::runtime_error
    // when the asset is missing or is no JSON list, and as fromJson does for
    // any one example.
    static QCoro::Task<std::vector<ExampleTask>> load();
    // The same rule for a given text.
    static std::vector<ExampleTask> decode(const QByteArray& json);
};

} // namespace norbrel
