#pragma once
// A user-written Python tool: its name, description and argument schema as the
// model sees them, its script (main.py) with pip requirements, and its state.
// The script answers one JSON request line on standard input with one JSON
// reply line; the Python tool runtime runs it in a folder of its own.

#include "mcp_core/utils/date_time.h"
#include "mcp_core/utils/json_read.h"

#include <QString>

#include <optional>
#include <vector>

namespace norbrel {

struct PyToolDefinitionCreate {
    QString code;
    QString description;
    mcp_core::Json inputSchema = mcp_core::Json::object();
    QString name;
    QString requirements;
    QString generationPrompt;
    bool isActive = true;
    QString testArgs;
};

struct PyToolDefinitionChanges {
    std::optional<QString> code;
    std::optional<QString> description;
    std::optional<QString> generationPrompt;
    std::optional<bool> isActive;
    std::optional<QString> name;
    std::optional<QString> requirements;
    std::optional<QString> testArgs;
    std::optional<bool> venvReady;
};

class PyToolDefinition {
public:
    using Create = PyToolDefinitionCreate;
    using Changes = PyToolDefinitionChanges;

    PyToolDefinition(QString id, QString name, QString description, mcp_core::Json inputSchema, QString code,
                     QString requirements, bool venvReady, bool isActive, QString generationPrompt, QString testArgs,
                     mcp_core::DateTime createdAt, mcp_core::DateTime updatedAt);

    // A new tool: fresh id, venvReady false, both times the same current local time.
    static PyToolDefinition create(const Create& args);

    const QString& id() const { return _id; }
    const QString& name() const { return _name; }
    const QString& description() const { return _description; }
    // Always an object.
    const mcp_core::Json& inputSchema() const { return _inputSchema; }
    const QString& code() const { return _code; }
    const QString& requirements() const { return _requirements; }
    bool venvReady() const { return _venvReady; }
    bool isActive() const { return _isActive; }
    const QString& generationPrompt() const { return _generationPrompt; }
    const QString& testArgs() const { return _testArgs; }
    const mcp_core::DateTime& createdAt() const { return _createdAt; }
    const mcp_core::DateTime& updatedAt() const { return _updatedAt; }

    // The twelve camelCase keys; times as held.
    mcp_core::Json toJson() const;
    // The schema may also come as JSON text of an object ("null" reads as an
    // empty object); any other kind of schema value reads as an empty object.
    // A missing or non-text id or name, an optional text or flag of another
    // kind, or a schema text that is no JSON object throws mcp_core::JsonReadError.
    static PyToolDefinition fromJson(const mcp_core::Json& json);

    // id, inputSchema and createdAt never change; updatedAt becomes now.
    PyToolDefinition copyWith(const Changes& changes = {}) const;

    // The tool's folder is named by its id, so an id from outside (a stored
    // row, an imported package, the task server) may name a folder only when
    // it is one plain path component: not empty, no "/" or "\", not "." or
    // "..", no NUL.
    static bool isSafeFolderName(const QString& id);

    bool operator==(const PyToolDefinition&) const = default;

private:
    QString _id;
    QString _name;
    QString _description;
    mcp_core::Json _inputSchema;
    QString _code;
    QString _requirements;
    bool _venvReady;
    bool _isActive;
    QString _generationPrompt;
    QString _testArgs;
    mcp_core::DateTime _createdAt;
    mcp_core::DateTime _updatedAt;
};

// The four tools that come with the system, in the order csv_analyzer,
// json_query, text_classify, run_python; a new list on every call. Their
// scripts use the Python standard library only.
std::vector<PyToolDefinition> defaultPyTools();

} // namespace norbrel
