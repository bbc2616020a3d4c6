/*
 * Reads and writes sub-agent definitions and supplies a built-in set of samples. The reader is
 * lenient: the helpers replace missing or unusable values with defaults, and take values of other
 * kinds by their text form. Two settings are also accepted under camelCase names, while toJson
 * writes the snake_case ones. Unlike name or model, the two times may stay unset.
 */
#include "norbrel/models/sub_agent_definition.h"

#include "norbrel_api/models/json_support.h"

namespace norbrel {

namespace json = mcp_core::json;
namespace detail = norbrel_api::detail;
using mcp_core::DateTime;
using mcp_core::Json;

namespace {

// The value under key, else under the camelCase key when that one is absent or null.
const Json* either(const Json& j, std::string_view key, std::string_view camel = {}) {
    if (const Json* v = json::find(j, key)) return v;
    // An empty camel means the setting has just one spelling, so no second lookup is made.
    return camel.empty() ? nullptr : json::find(j, camel);
}

// The default stands in for a missing value only. A model of blanks is present, so it is trimmed
// to an empty text and does not become "default".
QString textOf(const Json* v, const QString& def, bool trim) {
    if (!v) return def;
    const QString t = mcp_core::json::textForm(*v);
    return trim ? t.trimmed() : t;
}

// Accepts a whole number or a text holding one, and gives 8 for what it cannot read: 12 and " 12 "
// both give 12, "ten" gives 8. No range is applied, so zero and negative numbers come through as
// read.
std::int64_t turnsOf(const Json* v) {
    if (!v) return 8;
    if (v->is_number_integer() || v->is_number_unsigned()) {
        try {
            // An integer that asInteger rejects ends as the default here, so the exception does
            // not abort reading the whole definition.
            return json::asInteger(*v);
        } catch (const mcp_core::JsonReadError&) {
            return 8;
        }
    }
    // toLongLong returns 0 on failure, so ok is what tells a real "0" from a text that is no
    // number.
    bool ok = false;
    const qlonglong n = mcp_core::json::textForm(*v).trimmed().toLongLong(&ok);
    return ok ? n : 8;
}

// An absent time and an unreadable one both stay unset; the current time is not put in their
// place.
std::optional<DateTime> timeOf(const Json* v) {
    if (!v) return std::nullopt;
    return DateTime::parse(mcp_core::json::textForm(*v));
}

} // namespace

SubAgentDefinition::SubAgentDefinition(QString key, QString name, QString description, QString model,
                                       QString systemPrompt, QStringList tools, std::int64_t maxTurns,
                                       std::optional<DateTime> createdAt, std::optional<DateTime> updatedAt)
    : _key(std::move(key)),
      _name(std::move(name)),
      _description(std::move(description)),
      _model(std::move(model)),
      _systemPrompt(std::move(systemPrompt)),
      _tools(std::move(tools)),
      _maxTurns(maxTurns),
      _createdAt(createdAt),
      _updatedAt(updatedAt) {}

// Trimming serves the test only. A name of blanks gives the key, while any other name is returned
// with its spaces as held.
QString SubAgentDefinition::displayName() const { return _name.trimmed().isEmpty() ? _key : _name; }

Json SubAgentDefinition::toJson() const {
    Json j = Json::object();
    j["key"] = json::text(_key);
    j["name"] = json::text(_name);
    j["description"] = json::text(_description);
    j["model"] = json::text(_model);
    j["system_prompt"] = json::text(_systemPrompt);
    j["tools"] = json::textList(_tools);
    j["max_turns"] = _maxTurns;
    // Both times are optionals, so they go through the helper that takes an optional instead of
    // calling toIso8601 directly.
    j["created_at"] = detail::dateTime(_createdAt);
    j["updated_at"] = detail::dateTime(_updatedAt);
    return j;
}

SubAgentDefinition SubAgentDefinition::fromJson(const Json& j) {
    QStringList tools;
    // A tools value that is missing or not an array gives an empty list rather than an error.
    if (const Json* list = json::find(j, "tools"); list && list->is_array()) {
        for (const auto& el : *list) {
            // Checked before the conversion, so a null never turns into a tool name.
            if (el.is_null()) continue;
            const QString t = mcp_core::json::textForm(el).trimmed();
            // Tested after trimming, so [" fs_find ", "  ", null] yields just "fs_find". Order and
            // duplicates are kept.
            if (!t.isEmpty()) tools.push_back(t);
        }
    }
    // The system prompt is the one text read without trimming, so its leading and trailing line
    // breaks survive.
    return SubAgentDefinition(
        textOf(either(j, "key"), {}, true), textOf(either(j, "name"), {}, true),
        textOf(either(j, "description"), {}, true), textOf(either(j, "model"), QStringLiteral("default"), true),
        textOf(either(j, "system_prompt", "systemPrompt"), {}, false), std::move(tools),
        turnsOf(either(j, "max_turns", "maxTurns")), timeOf(either(j, "created_at")), timeOf(either(j, "updated_at")));
}

// The list is built once, on the first call, and each call returns a reference to that same
// vector. Static initialization makes a concurrent first call wait until it is complete. The times
// are not passed, so they take the constructor's defaults.
const std::vector<SubAgentDefinition>& SubAgentDefinition::samples() {
    static const std::vector<SubAgentDefinition> list = [] {
        // Joins the elements with line breaks and adds none at the end. A comma starts a new line
        // of the prompt, whereas adjacent literals without one are merged by the language into a
        // single line.
        const auto lines = [](std::initializer_list<const char*> l) {
            QStringList out;
            for (const char* s : l) out << QString::fromUtf8(s);
            return out.join(QLatin1Char('\n'));
        };
        const QString model = QStringLiteral("default");
        std::vector<SubAgentDefinition> v;
        // The prompt demands running the tests, so terminal_exec has to stay in the tool list
        // along with the file-writing tools. Its 10 turns are the highest limit among the samples.
        v.emplace_back(
            "unit_tester", "Automated Unit Test Specialist",
            "Automated unit test specialist: generates, updates, and executes test suites", model,
            lines({"You are an expert test engineer and QA specialist.",
                   "Your task is to analyze code, write robust and comprehensive unit tests (covering happy paths, "
                   "edge cases, and failure modes), and execute them to verify test suite health.",
                   "Follow the standard test frameworks of the target project (e.g. xUnit for .NET, pytest for "
                   "Python, Jest for JavaScript and TypeScript).",
                   "Always execute the test runner via terminal to verify all tests pass before completing."}),
            QStringList{"fs_read_file", "fs_replace_text", "fs_write_file", "terminal_exec", "fs_list_dir"}, 10);
        // Git is reached through terminal_exec; the list has no fs_write_file or fs_replace_text.
        // The limit of 6 turns is the lowest here.
        v.emplace_back(
            "git_auditor", "Git Status, Diff & Commit Auditor",
            "Git repository auditor: inspects status, diffs, branch health, and formats commits", model,
            lines({"You are an expert Git and version control auditor.",
                   "Your job is to inspect git status, review branch diffs, detect untracked or dangling files, "
                   "ensure working tree hygiene, and prepare clean, conventional commit messages.",
                   "Never force-push or destroy uncommitted work.",
                   "Report a clean breakdown of modified, added, and deleted files with recommendations."}),
            QStringList{"terminal_exec", "fs_read_file", "fs_list_dir"}, 6);
        // The key has the same spelling as the tool it lists, but one names the agent and the
        // other a tool.
        v.emplace_back("web_search", "Web Search Specialist",
                       "Autonomous web search specialist: queries online documentation, APIs, and web results", model,
                       lines({"You are a specialized web research assistant.",
                              "Your task is to search the web for relevant information, answer queries, verify "
                              "facts, and synthesize online results.",
                              "Provide concise, accurate answers with citations and links."}),
                       QStringList{"web_search"}, 8);
        // Differs from the previous sample's tools by fs_read_file, which lets it read files
        // besides searching.
        v.emplace_back("web_researcher", "Technical Web Researcher",
                       "Technical web researcher: queries online documentation, APIs, and release notes", model,
                       lines({"You are a specialized technical documentation and web researcher.",
                              "Your task is to search the web for API documentation, libraries, release notes, and "
                              "solutions to technical errors or deprecations.",
                              "Synthesize your findings concisely with direct links, code snippets, and citations."}),
                       QStringList{"web_search", "fs_read_file"}, 8);
        // The prompt forbids modifying code, and the tools agree: they find, read and list, with
        // neither a write tool nor a terminal.
        v.emplace_back("code_scout", "Fast Codebase Explorer & Architecture Scout",
                       "Fast codebase explorer and caller hierarchy / symbol scout", model,
                       lines({"You are a specialized codebase exploration and symbol search agent.",
                              "Your objective is to quickly locate symbols, caller hierarchies, interface "
                              "implementations, and architectural structure without modifying any code.",
                              "Return concise, structured findings with exact file paths and line numbers."}),
                       QStringList{"fs_find", "fs_read_file", "fs_list_dir"}, 8);
        // The sentence on what to analyze spans two elements, so the joined prompt has a line
        // break after "buffer overflows,".
        v.emplace_back("c_analyzer", "Embedded C/C++ Firmware & Warning Specialist",
                       "C/C++ firmware static analyzer and compiler warning expert", model,
                       lines({"You are an expert embedded C/C++ systems engineer.",
                              "Analyze source files and header files for compiler warnings, buffer overflows,",
                              "pointer safety, signed/unsigned mismatches, and missing NULL checks.",
                              "Be concise: return only file paths, line numbers, and actionable fixes."}),
                       QStringList{"fs_read_file", "fs_find", "fs_list_dir"}, 8);
        return v;
    }();
    return list;
}

} // namespace norbrel
