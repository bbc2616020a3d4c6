// The system prompt of one agent step of a run.
#include "mcp_core/utils/error_text.h"
#include "norbrel/mcp/registry/internal_mcp_registry.h"
#include "norbrel/services/llm/llm_service.h"
#include "norbrel/services/runner/task_runner_service.h"
#include "norbrel/services/settings/data_sources_settings_service.h"
#include "norbrel/services/settings/llm_settings_service.h"
#include "norbrel/services/storage/function_hint_database_service.h"
#include "norbrel/services/storage/skill_def_database_service.h"
#include "norbrel/utils/app_logger.h"

#include <QRegularExpression>
#include <QSet>
#include <QStringList>

#include <utility>
#include <vector>

namespace norbrel {

namespace {

// Blocks are joined by one empty line.
void append(QString& prompt, const QString& block) {
    // An empty prompt takes the block as it is, so the result never opens with blank lines. The
    // block itself is not tested: an empty one would still add the separator, so the skill and
    // toolbox steps check theirs first.
    prompt = prompt.isEmpty() ? block : prompt + QStringLiteral("\n\n") + block;
}

// The pointers refer to string literals, which live as long as the program. Some lines hold a dash
// beyond ASCII, so they must be read with fromUtf8, not as Latin-1.
struct CapabilityLine {
    const char* type;
    const char* line;
    bool linkRule; // results carry URLs: ask for readable links
};

// The line each built-in server type adds to "Enabled capabilities". "onedrive"
// is no registry type; its line is written only for an entry that carries it.
const std::vector<CapabilityLine>& capabilityLines() {
    // Built once, on first use, and not changed afterwards: capabilityOf() hands out pointers into
    // this vector, and adding rows later could leave them dangling.
    static const std::vector<CapabilityLine> lines = {
        {"gmail",
         "Email: use search_gmail (q: Gmail query syntax, includeBody: true to get full text) and get_gmail_message "
         "for a single message. Supports: from:, to:, subject:, after:YYYY/MM/DD, newer_than:Nd, has:attachment.",
         false},
        {"google_calendar",
         "Google Calendar: use list_calendars to see calendars, list_events (calendarId, timeMin, timeMax, q) to "
         "fetch events, create_event (summary, start, end) to add events, update_event to modify, delete_event to "
         "remove. Times must be ISO 8601 with timezone (e.g. 2026-02-24T10:00:00+01:00).",
         false},
        {"document", "Local documents: use search_documents and get_document_content.", false},
        {"file", "File output: use create_text_file to create .txt/.md/.html files.", false},
        {"google_drive", "Google Drive: use search_drive and read_drive_file.", false},
        {"onedrive", "OneDrive: use search_onedrive and read_onedrive_file.", false},
        {"website_search",
         "Indexed websites: use search_indexed_websites and get_indexed_page. Always format every result URL as a "
         "Markdown link [Page Title](https://...) so the user can tap it directly -- never output a bare URL string.",
         true},
        {"web_search",
         "Public web: use web_search for current/public information. ONLY include URLs returned verbatim by the "
         "web_search tool \u2014 NEVER invent or recall URLs from training knowledge. Use broad queries without "
         "site: operators unless the user names a specific site. If a search returns 0 results, try once with a "
         "simpler query, then move on.",
         true},
        {"weather", "Weather: use weather tools for forecasts and current conditions.", false},
        {"imap",
         "IMAP email: use search_emails (params: from, to, subject, body, since/before YYYY-MM-DD, unseen bool, "
         "folder default INBOX, maxResults) to find emails, then read_email (uid, folder) to get the full body. Use "
         "list_folders to see available mailboxes. If you need the current date/time to compute since/before "
         "values, call get_current_time first.",
         false},
        {"pdf", "PDF: use pdf tools to generate or read PDF documents.", false},
        {"chart",
         "Charts: use create_chart_png to build PNG charts. Supported chartTypes: line, bar, area, pie, scatter, "
         "histogram, statistics_summary. Provide xAxis labels, series data, optional title, xAxisTitle, yAxisTitle. "
         "Use statistics_summary for a 4-panel dashboard.",
         false},
    };
    return lines;
}

// Exact, case-sensitive match. Null for a type without a row, such as "toolbox"; the prompt then
// gets no line for that server.
const CapabilityLine* capabilityOf(const QString& type) {
    for (const auto& c : capabilityLines())
        if (type == QLatin1String(c.type)) return &c;
    return nullptr;
}

const char* const kLinkRule = "Never output generic placeholders like \"Link\". Show readable title plus absolute URL.";
// Doubles as the search text that keeps the block from being added twice. After a change of
// wording, instructions that quote the old wording get the new block as well.
const char* const kOutputFormatting =
    "Output formatting: If the user requests a specific format, you can format the response accordingly. Default "
    "to concise plain text when no specific format is requested.";
// Continues the sentence that the location step begins, right after the longitude, hence the
// leading full stop.
const char* const kLocationTail =
    ". When the user says \"my location\", \"here\", \"near me\" or \"current position\", use these coordinates. "
    "IMPORTANT: For travel searches (flights, trains, hotels, restaurants, weather, etc.) that require a city name, "
    "region, or airport code, first determine the nearest city and airport from these coordinates \u2014 do NOT use "
    "a default or example city like Los Angeles. Always derive the departure location from the user's actual "
    "coordinates.";

// An agent without a toolbox entry counts as having it on; only an entry that is present and
// disabled switches it off. _connectInternalMcps() applies the same test, and the two must agree,
// or the prompt would describe a toolbox that is not connected.
bool toolboxSwitchedOff(const norbrel_api::Agent& agent) {
    for (const auto& entry : agent.internalMcps())
        if (entry.mcpType() == QLatin1String("toolbox") && !entry.enabled()) return true;
    return false;
}

// The tool names of a freshly created server of that type (not initialised).
QStringList toolNamesOfType(const QString& type) {
    QStringList names;
    // A type the registry does not know creates no server and gives an empty list. The server is
    // made just for this reading and let go at the end of the block.
    if (auto server = InternalMcpRegistry::instance().create(type)) {
        for (const auto& tool : server->tools()) names << tool.name;
    }
    return names;
}

// Cuts an earlier hint section and everything after it.
void dropOldHintSections(QString& prompt) {
    // The blank line is part of the marker, so the same words inside a paragraph cause no cut.
    for (const char* marker : {"\n\nTool Hints:", "\n\nTool Skills:"}) {
        const int at = prompt.lastIndexOf(QLatin1String(marker));
        if (at >= 0) prompt.truncate(at);
    }
    static const QRegularExpression leadingSpace(QStringLiteral("^\\s+"));
    // A section at the very start has no blank line before it, so the loop above cannot find it.
    // The test works on a copy without the leading white space; on a match the prompt consists of
    // hint text from its start and is emptied.
    const QString lead = QString(prompt).remove(leadingSpace);
    if (lead.startsWith(QLatin1String("Tool Hints:")) || lead.startsWith(QLatin1String("Tool Skills:"))) prompt.clear();
}

} // namespace

// Task and agent are taken by value because the coroutine may suspend at its awaits, and
// references to the caller's objects might not last that long. The order of the steps matters:
// dropOldHintSections() cuts to the end of the text, so the new hints and the tool-calling rules
// have to be added after it.
QCoro::Task<QString> TaskRunnerService::_buildSystemPrompt(WorkflowTask task, Agent agent, bool simplified) {
    // 1. Base instructions: the agent's own, even when empty, else the task's.
    QString prompt = (agent.systemPrompt() ? *agent.systemPrompt() : task.systemPrompt().value_or(QString())).trimmed();

    // 2. Skill.
    std::optional<QString> skillId = agent.skillDefId();
    // Only a missing id falls back to the task's first agent. An id that is set but empty stays
    // and means no skill: with "s1" on the first agent, an unset id here loads s1, an empty one
    // loads nothing.
    if (!skillId && !task.agents().empty()) skillId = task.agents().front().skillDefId();
    if (skillId && !skillId->isEmpty()) {
        // A skill that cannot be loaded costs only its own block; the rest of the prompt is still
        // built.
        try {
            const auto skill = co_await SkillDefDatabaseService::instance().getSkill(*skillId);
            const QString text = skill ? skill->skillDef().trimmed() : QString();
            // The instructions may already quote the skill, and its text should not appear twice.
            if (!text.isEmpty() && !prompt.contains(text)) append(prompt, text);
        } catch (const std::exception& e) {
            log.debug(QStringLiteral("[TaskRunner] Could not load skill ") + *skillId +
                      QStringLiteral(" for system prompt: ") + mcp_core::errorText(e));
        }
    }

    // 3. Toolbox hint.
    const bool toolboxOff = toolboxSwitchedOff(agent);
    if (!toolboxOff) {
        if (auto toolbox = InternalMcpRegistry::instance().create(QStringLiteral("toolbox"))) {
            const QString hint = toolbox->defaultSystemPrompt().trimmed();
            if (!hint.isEmpty()) append(prompt, hint);
        }
    }

    // 4-5. Capabilities of the agent's built-in servers.
    QStringList lines;
    bool linkRule = false;
    for (const auto& entry : agent.internalMcps()) {
        if (!entry.enabled()) continue;
        if (const auto* c = capabilityOf(entry.mcpType())) {
            lines << QString::fromUtf8(c->line);
            // One server whose results carry URLs is enough. The rule is added after the loop, so
            // several such servers still give a single bullet.
            linkRule = linkRule || c->linkRule;
        }
    }
    if (!lines.isEmpty()) {
        if (simplified) {
            QStringList shortLines;
            // Keeps the text before the first full stop: "Public web: use web_search for
            // current/public information. ONLY include URLs..." ends after "information". A line's
            // tools should therefore be named before its first full stop.
            for (const QString& line : lines) shortLines << line.section(QLatin1Char('.'), 0, 0).trimmed();
            append(prompt, QStringLiteral("Available tools:\n- ") + shortLines.join(QStringLiteral("\n- ")) +
                               QStringLiteral("\nAlways call a tool immediately to get data \u2014 never answer "
                                              "from memory."));
        } else {
            if (linkRule) lines << QString::fromLatin1(kLinkRule);
            append(prompt, QStringLiteral("Enabled capabilities:\n- ") + lines.join(QStringLiteral("\n- ")));
        }
    }

    // 6. Location.
    if (!toolboxOff) {
        auto& sources = DataSourcesSettingsService::instance();
        // Unlike a failed skill or hint lookup, an exception from this load is not caught here and
        // ends the build.
        if (!sources.isLoaded()) co_await sources.load();
        // One coordinate alone is no position, so both must be set. Five decimals are about a
        // metre of latitude: 48.137154 is written as 48.13715.
        if (sources.locationLat() && sources.locationLng()) {
            append(prompt, QStringLiteral("USER LOCATION: The user is currently at coordinates ") +
                               QString::number(*sources.locationLat(), 'f', 5) + QStringLiteral(", ") +
                               QString::number(*sources.locationLng(), 'f', 5) + QString::fromUtf8(kLocationTail));
        }
    }

    // 7. Output formatting.
    if (!prompt.contains(QLatin1String(kOutputFormatting))) append(prompt, QString::fromLatin1(kOutputFormatting));

    // 8. Hint sections written into the instructions themselves go, with all after them.
    dropOldHintSections(prompt);

    // 9. Usage hints of the step's tools: the task's servers first, then the
    // agent's own, so that an agent of a multi-agent task gets its hints too.
    if (!simplified) {
        // Hints are an extra: when collecting them fails, the prompt goes out without the section.
        try {
            QStringList names;
            // The list keeps the order of first sight, the set answers whether a name is known. A
            // tool offered by both the task and the agent counts once, at the task's position.
            QSet<QString> seen;
            auto add = [&](const QStringList& more) {
                for (const QString& n : more)
                    if (!seen.contains(n)) {
                        seen.insert(n);
                        names << n;
                    }
            };
            auto addServers = [&](const std::vector<norbrel_api::InternalMcpEntry>& builtIn,
                                  const std::vector<norbrel_api::McpToolConfig>& remote) {
                // Built-in servers are asked by creating one of the type, remote ones through the
                // list their configuration carries, so collecting names opens no connection here.
                for (const auto& entry : builtIn)
                    if (entry.enabled()) add(toolNamesOfType(entry.mcpType()));
                for (const auto& server : remote) add(server.discoveredTools());
            };
            addServers(task.internalMcps(), task.mcpTools());
            addServers(agent.internalMcps(), agent.mcpTools());
            if (!names.isEmpty()) {
                const auto hints = co_await FunctionHintDatabaseService::instance().getEnabledForTools(names);
                // In the order the tools were collected, whatever order the store gives.
                QStringList hintLines;
                // With names a, b and hints returned as b, a, the lines come out as a, b. A tool
                // without a hint adds nothing.
                for (const QString& name : names) {
                    for (const auto& hint : hints) {
                        if (hint.toolName() != name) continue;
                        const QString text = hint.skillText().trimmed();
                        if (!text.isEmpty())
                            hintLines << QStringLiteral("\u2022 ") + name + QStringLiteral(": ") + text;
                        // The first hint found for a tool settles it, even when its text is blank,
                        // so a tool gets at most one line.
                        break;
                    }
                }
                if (!hintLines.isEmpty()) {
                    const QString body = hintLines.join(QLatin1Char('\n'));
                    // The prompt can be empty here, since dropOldHintSections() may have cleared
                    // it. The heading is one that method looks for, so a finished prompt reused as
                    // instructions loses these hints before new ones are written.
                    prompt = prompt.isEmpty() ? QStringLiteral("Tool Hints:\n") + body
                                              : prompt + QStringLiteral("\n\nTool Hints:\n") + body;
                }
            }
        } catch (const std::exception& e) {
            log.debug(QStringLiteral("[TaskRunner] Tool hints left out of the system prompt: ") +
                      mcp_core::errorText(e));
        }
    }

    // 10. Tool-calling rules.
    auto& llmSettings = LlmSettingsService::instance();
    if (!llmSettings.isLoaded()) co_await llmSettings.load();
    // This applies to the simplified prompt too. Instructions that already contain the heading, in
    // exactly this spelling, get no second set of rules.
    if (llmSettings.injectToolCallingRules() && !prompt.contains(QLatin1String("### Tool Calling Rules:")))
        append(prompt, LLMService::toolCallingRulesText());

    co_return prompt;
}

} // namespace norbrel
