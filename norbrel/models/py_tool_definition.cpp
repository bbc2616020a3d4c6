#include "norbrel/models/py_tool_definition.h"

#include "mcp_core/utils/uuid.h"
#include "norbrel/models/py_tool_default_scripts.h"
#include "norbrel_api/models/json_support.h"

namespace norbrel {

namespace json = mcp_core::json;
namespace detail = norbrel_api::detail;
using mcp_core::DateTime;
using mcp_core::Json;

PyToolDefinition::PyToolDefinition(QString id, QString name, QString description, Json inputSchema, QString code,
                                   QString requirements, bool venvReady, bool isActive, QString generationPrompt,
                                   QString testArgs, DateTime createdAt, DateTime updatedAt)
    : _id(std::move(id)),
      _name(std::move(name)),
      _description(std::move(description)),
      _inputSchema(inputSchema.is_object() ? std::move(inputSchema) : Json::object()),
      _code(std::move(code)),
      _requirements(std::move(requirements)),
      _venvReady(venvReady),
      _isActive(isActive),
      _generationPrompt(std::move(generationPrompt)),
      _testArgs(std::move(testArgs)),
      _createdAt(createdAt),
      _updatedAt(updatedAt) {}

PyToolDefinition PyToolDefinition::create(const Create& a) {
    const DateTime now = DateTime::now();
    return PyToolDefinition(mcp_core::newUuidV4(), a.name, a.description, a.inputSchema, a.code, a.requirements, false,
                            a.isActive, a.generationPrompt, a.testArgs, now, now);
}

Json PyToolDefinition::toJson() const {
    Json j = Json::object();
    j["id"] = json::text(_id);
    j["name"] = json::text(_name);
    j["description"] = json::text(_description);
    j["inputSchema"] = _inputSchema;
    j["code"] = json::text(_code);
    j["requirements"] = json::text(_requirements);
    j["venvReady"] = _venvReady;
    j["isActive"] = _isActive;
    j["generationPrompt"] = json::text(_generationPrompt);
    j["testArgs"] = json::text(_testArgs);
    j["createdAt"] = json::text(_createdAt.toIso8601());
    j["updatedAt"] = json::text(_updatedAt.toIso8601());
    return j;
}

namespace {

Json schemaOf(const Json& j) {
    const Json* v = json::find(j, "inputSchema");
    if (!v) return Json::object();
    if (v->is_object()) return *v;
    if (!v->is_string()) return Json::object();
    const Json decoded = json::parse(v->get<std::string>()); // invalid JSON throws
    if (decoded.is_null()) return Json::object();
    if (!decoded.is_object())
        throw mcp_core::JsonReadError("\"inputSchema\" must be a JSON object, got " + json::kindName(decoded));
    return decoded;
}

} // namespace

PyToolDefinition PyToolDefinition::fromJson(const Json& j) {
    detail::requireRecord(j, "Python tool");
    const DateTime now = DateTime::now();
    const auto time = [&](std::string_view key) {
        const auto text = json::optionalText(j, key);
        if (!text) return now;
        return DateTime::parse(*text).value_or(now);
    };
    return PyToolDefinition(json::requiredText(j, "id"), json::requiredText(j, "name"), json::textOr(j, "description"),
                            schemaOf(j), json::textOr(j, "code"), json::textOr(j, "requirements"),
                            json::boolOr(j, "venvReady", false), json::boolOr(j, "isActive", true),
                            json::textOr(j, "generationPrompt"), json::textOr(j, "testArgs"), time("createdAt"),
                            time("updatedAt"));
}

PyToolDefinition PyToolDefinition::copyWith(const Changes& c) const {
    return PyToolDefinition(
        _id, c.name.value_or(_name), c.description.value_or(_description), _inputSchema, c.code.value_or(_code),
        c.requirements.value_or(_requirements), c.venvReady.value_or(_venvReady), c.isActive.value_or(_isActive),
        c.generationPrompt.value_or(_generationPrompt), c.testArgs.value_or(_testArgs), _createdAt, DateTime::now());
}

bool PyToolDefinition::isSafeFolderName(const QString& id) {
    if (id.isEmpty() || id == QLatin1String(".") || id == QLatin1String("..")) return false;
    return !id.contains(QLatin1Char('/')) && !id.contains(QLatin1Char('\\')) && !id.contains(QChar(0));
}

// --- default tools ---

namespace {

Json prop(const char* type, const char* description) {
    Json p = Json::object();
    p["type"] = type;
    p["description"] = description;
    return p;
}

Json stringList() {
    Json p = Json::object();
    p["type"] = "array";
    p["items"] = Json{{"type", "string"}};
    return p;
}

Json schema(Json properties, std::vector<std::string> required) {
    Json s = Json::object();
    s["type"] = "object";
    s["properties"] = std::move(properties);
    s["required"] = std::move(required);
    return s;
}

Json csvAnalyzerSchema() {
    Json p = Json::object();
    p["csv_data"] = prop("string", "Raw CSV content (including header row).");
    p["delimiter"] = prop("string", "Delimiter character (default: comma).");
    p["max_rows"] = prop("integer", "Maximum rows to analyze (default: 10000).");
    p["top_k"] = prop("integer", "Show top-K frequent values for categorical columns (default: 5).");
    return schema(std::move(p), {"csv_data"});
}

Json jsonQuerySchema() {
    Json p = Json::object();
    p["data"] = prop("string", "JSON array of objects or a single JSON object.");
    p["filter"] =
        prop("string", "Python expression to filter rows. Use 'item' for each element. E.g., 'item[\"age\"] > 30'.");
    Json fields = stringList();
    fields["description"] = "Field names to keep in output.";
    p["project_fields"] = std::move(fields);
    p["sort_by"] = prop("string", "Field name to sort by. Prefix with '-' for descending.");
    p["group_by"] = prop("string", "Field name to group by.");
    Json aggregate = Json::object();
    aggregate["type"] = "object";
    Json aggProps = Json::object();
    aggProps["field"] = Json{{"type", "string"}};
    Json function = Json::object();
    function["type"] = "string";
    function["enum"] = Json::array({"sum", "avg", "count", "min", "max"});
    aggProps["function"] = std::move(function);
    aggregate["properties"] = std::move(aggProps);
    aggregate["description"] = "Aggregation to apply per group.";
    p["aggregate"] = std::move(aggregate);
    p["limit"] = prop("integer", "Max results.");
    return schema(std::move(p), {"data"});
}

Json textClassifySchema() {
    Json rule = Json::object();
    rule["type"] = "object";
    Json ruleProps = Json::object();
    ruleProps["label"] = Json{{"type", "string"}};
    ruleProps["include_keywords"] = stringList();
    ruleProps["exclude_keywords"] = stringList();
    ruleProps["min_score"] = prop("number", "Minimum match fraction (0.0-1.0, default: 0.5).");
    rule["properties"] = std::move(ruleProps);
    rule["required"] = Json::array({"label", "include_keywords"});
    Json rules = Json::object();
    rules["type"] = "array";
    rules["items"] = std::move(rule);

    Json p = Json::object();
    p["text"] = prop("string", "The input text to classify.");
    p["rules"] = std::move(rules);
    p["case_sensitive"] = prop("boolean", "Case-sensitive matching (default: false).");
    p["top_k"] = prop("integer", "Return top-K matching labels (default: 3).");
    return schema(std::move(p), {"text", "rules"});
}

Json runPythonSchema() {
    Json p = Json::object();
    p["code"] = prop("string",
                     "Python source code to execute. STDLIB ONLY — use only built-in modules. print() goes to "
                     "output. Do NOT use pip or subprocess to install packages.");
    p["timeoutSeconds"] = prop("integer", "Max execution time in seconds (default: 30).");
    return schema(std::move(p), {"code"});
}

PyToolDefinition defaultTool(const char* name, const char* description, Json inputSchema, QString code) {
    static const DateTime stamp = *DateTime::fromFields(2025, 1, 1);
    const QString n = QString::fromUtf8(name);
    return PyToolDefinition(QStringLiteral("_default_") + n, n, QString::fromUtf8(description), std::move(inputSchema),
                            std::move(code), {}, false, true, {}, {}, stamp, stamp);
}

} // namespace

std::vector<PyToolDefinition> defaultPyTools() {
    namespace scripts = default_py_scripts;
    std::vector<PyToolDefinition> tools;
    tools.push_back(defaultTool("csv_analyzer",
                                "Parse and profile CSV data: column-level statistics, null counts, frequencies, "
                                "quartiles, and type detection (numeric vs categorical).",
                                csvAnalyzerSchema(), scripts::csvAnalyzer()));
    tools.push_back(defaultTool("json_query",
                                "Filter, project, sort, group-by, and aggregate JSON datasets using simple Python "
                                "expressions. No external dependencies needed.",
                                jsonQuerySchema(), scripts::jsonQuery()));
    tools.push_back(defaultTool("text_classify",
                                "Classify text snippets against user-defined keyword rules. Each rule specifies a "
                                "label, include/exclude keywords, and a minimum match threshold. Returns "
                                "best-matching labels with confidence scores.",
                                textClassifySchema(), scripts::textClassify()));
    tools.push_back(defaultTool("run_python",
                                "Execute arbitrary Python code and return stdout output. STDLIB ONLY — no "
                                "third-party packages (no pip install, no fpdf, no reportlab, no requests). Use "
                                "built-in modules only: os, sys, json, csv, io, re, math, pathlib, sqlite3, etc. For "
                                "libraries that need pip, create a named Python tool instead.",
                                runPythonSchema(), scripts::runPython()));
    return tools;
}

} // namespace norbrel
