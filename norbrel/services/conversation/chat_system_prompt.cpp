// The system prompt of a conversation: a full form, and a short one for
// small models. Built from what the conversation holds at the moment of the
// call (tools, step filter, position, settings, the clock).
#include "norbrel/services/conversation/chat_service.h"

#include "norbrel/mcp/multi_mcp_manager.h"
#include "norbrel/services/settings/llm_settings_service.h"
#include "norbrel/services/settings/location_service.h"

#include "mcp_core/utils/json_read.h"

#include <QStringList>

#include <algorithm>

namespace norbrel {

namespace {

const QString& separator() {
    static const QString line(47, QChar(0x2550));
    return line;
}

QString fixed5(double value) { return QString::number(value, 'f', 5); }

// Lines joined so that each ends with a line break; an empty entry is an
// empty line.
class PromptText {
public:
    PromptText& line(const QString& text = {}) {
        _text += text;
        _text += QLatin1Char('\n');
        return *this;
    }
    PromptText& raw(const QString& text) {
        _text += text;
        return *this;
    }
    const QString& text() const { return _text; }

private:
    QString _text;
};

void textToolCallFormatBlock(PromptText& out) {
    out.line(separator())
        .line(QStringLiteral("🔧 TOOL CALL FORMAT (use this format if tool call is needed):"))
        .line(QStringLiteral(R"(tool_call: {"name": "tool_name", "arguments": {"param1": "value1", "param2": 123}})"))
        .line(QStringLiteral("⚠️  Always use this JSON format. Do NOT use key=value format."))
        .line(separator());
}

void toolCallingRulesBlock(PromptText& out) {
    out.line(QStringLiteral("### Tool Calling Rules:"))
        .line(QStringLiteral("1. When you have sufficient data from tool calls to satisfy the user's request, provide "
                             "the final answer directly to the user."))
        .line(QStringLiteral("2. Once the final markdown answer is presented, STOP execution immediately. Do NOT call "
                             "any further tools, do NOT plan extra steps, and do NOT simulate new user requests."))
        .line();
}

// The "properties" map of a tool's schema when it is a non-empty map.
const mcp_core::Json* propertiesOf(const norbrel_api::MCPTool& tool) {
    if (!tool.inputSchema() || !tool.inputSchema()->is_object()) return nullptr;
    const auto it = tool.inputSchema()->find("properties");
    if (it == tool.inputSchema()->end() || !it->is_object() || it->empty()) return nullptr;
    return &*it;
}

QStringList requiredOf(const norbrel_api::MCPTool& tool) {
    QStringList names;
    if (!tool.inputSchema() || !tool.inputSchema()->is_object()) return names;
    const auto it = tool.inputSchema()->find("required");
    if (it == tool.inputSchema()->end() || !it->is_array()) return names;
    for (const auto& name : *it)
        if (name.is_string()) names << QString::fromStdString(name.get<std::string>());
    return names;
}

std::optional<QString> textField(const mcp_core::Json& property, const char* key) {
    if (!property.is_object()) return std::nullopt;
    const auto it = property.find(key);
    if (it == property.end() || !it->is_string()) return std::nullopt;
    return QString::fromStdString(it->get<std::string>());
}

} // namespace

QString ChatService::_dateText(const mcp_core::DateTime& time) {
    static const char* const weekdays[] = {"Monday", "Tuesday",  "Wednesday", "Thursday",
                                           "Friday", "Saturday", "Sunday"};
    static const char* const months[] = {"January", "February", "March",     "April",   "May",      "June",
                                         "July",    "August",   "September", "October", "November", "December"};
    const auto f = time.fields();
    return QStringLiteral("%1, %2 %3 %4, %5:%6")
        .arg(QLatin1String(weekdays[(f.weekday - 1) % 7]))
        .arg(f.day)
        .arg(QLatin1String(months[(f.month - 1) % 12]))
        .arg(f.year, 4, 10, QLatin1Char('0'))
        .arg(f.hour, 2, 10, QLatin1Char('0'))
        .arg(f.minute, 2, 10, QLatin1Char('0'));
}

QString ChatService::_buildSystemPrompt() {
    if (chatMode) return {};

    const auto toolList = _allTools();
    const std::vector<MCPTool>& tools = *toolList;
    const bool hasTools = _stepToolFilter ? !_stepToolFilter->isEmpty() : !tools.empty();
    std::vector<const MCPTool*> visible;
    for (const auto& tool : tools)
        if (!_stepToolFilter || _stepToolFilter->contains(tool.name())) visible.push_back(&tool);
    const auto project = getPluginPrompts ? getPluginPrompts() : std::nullopt;
    const auto& settings = LlmSettingsService::instance();
    const QString dateText = _dateText(mcp_core::Clock::instance().now());
    const bool small = _llmService && (_llmService->useSimplifiedPrompts() || _llmService->isSlm());

    PromptText out;
    if (!small) {
        // 1. Opening.
        if (project) {
            out.line(project->systemPrompt).line();
            if (hasTools) {
                textToolCallFormatBlock(out);
                out.line();
            }
        } else {
            out.line(QStringLiteral("You are a helpful AI assistant. You can engage in natural conversations, answer "
                                    "questions, and help with various tasks."))
                .line();
        }
        // 2.
        out.line(QStringLiteral("---")).line();
        // 3. Mail hints, from the whole tool list.
        const bool gmail = std::any_of(tools.begin(), tools.end(),
                                       [](const auto& t) { return t.name().contains(QLatin1String("gmail")); });
        const bool imap = std::any_of(tools.begin(), tools.end(), [](const auto& t) {
            return t.name() == QLatin1String("search_emails") || t.name() == QLatin1String("list_folders") ||
                   t.name() == QLatin1String("read_email");
        });
        if (gmail) {
            out.line(QStringLiteral("For email requests, use Gmail tools (search_gmail, get_gmail_message)."))
                .line(QStringLiteral("When the user wants to read, extract or summarize email content, always call "
                                     "search_gmail with includeBody:true so the full text is available."))
                .line(QStringLiteral("Gmail q parameter supports: from:, to:, subject:, after:YYYY/MM/DD, "
                                     "before:YYYY/MM/DD, newer_than:Nd, older_than:Nd, has:attachment, is:unread."));
        }
        if (imap) {
            out.line(QStringLiteral("For email requests, use IMAP tools (search_emails, read_email, list_folders)."))
                .line(QStringLiteral("search_emails supports filters: from, to, subject, body, since/before "
                                     "(YYYY-MM-DD format), unseen (bool), folder (default INBOX), maxResults."))
                .line(QStringLiteral("After search_emails, call read_email with the uid and folder from the result to "
                                     "get the full email body."))
                .line(QStringLiteral("For since/before date filters, derive YYYY-MM-DD values from the CURRENT "
                                     "DATE/TIME already provided above — do not call any time tool."));
        }
        if (!gmail && !imap) out.line(QStringLiteral("For email requests, use available email tools if present."));
        // 4.
        out.line(QStringLiteral("For document requests, use document/drive tools when available."))
            .line(QStringLiteral("If no relevant tool exists, then explain the limitation briefly."))
            .line();
        // 5. Location.
        if (_locationService) {
            if (const auto position = _locationService->lastKnownPosition()) {
                const auto reachable = [&](const QString& name) {
                    if (_stepToolFilter) return _stepToolFilter->contains(name);
                    return std::any_of(tools.begin(), tools.end(), [&](const auto& t) { return t.name() == name; });
                };
                if (reachable(QStringLiteral("get_current_location")) || reachable(QStringLiteral("geocode_city"))) {
                    out.line(QStringLiteral("USER LOCATION: The user is currently at coordinates ") +
                             fixed5(position->latitude) + QStringLiteral(", ") + fixed5(position->longitude))
                        .line(QStringLiteral("When the user asks for \"devices near me\", \"my location\", or "
                                             "\"current location\", use these coordinates."))
                        .line(QStringLiteral(
                            "IMPORTANT: For travel searches (flights, trains, hotels, restaurants, weather, etc.) that "
                            "require a city name, region, or airport code, first determine the nearest city and "
                            "airport from these coordinates — do NOT use a default or example city like Los Angeles. "
                            "Always derive the departure location from the user's actual coordinates."))
                        .line();
                }
            }
        }
        // 6. Date.
        out.line(QStringLiteral("CURRENT DATE/TIME: ") + dateText +
                 QStringLiteral(" local time. Use this for any date calculations (\"last 7 days\", \"next week\", "
                                "\"today\", etc.) — never ask the user for the current date. Do NOT call "
                                "get_current_time or any other tool to obtain the current date/time; it is already "
                                "provided here."))
            .line();
        // 7. Capability policy.
        out.line(QStringLiteral("CAPABILITY POLICY: Determine what you can do from the provided tools at runtime, not "
                                "from role wording."))
            .line(QStringLiteral("Do NOT claim inability if a relevant tool is available."))
            .line(QStringLiteral("You have access to tools for data retrieval and processing."))
            .line(QStringLiteral("Use them appropriately based on user requests."))
            .line(QStringLiteral("When building tool arguments: include required parameters always; include optional "
                                 "parameters only if the user explicitly requested/provided them or if the tool "
                                 "skill/schema defines a default value. Never fabricate optional values."))
            .line(QStringLiteral("If you must emit a text fallback tool call instead of a native function call, the "
                                 "arguments must still be a valid JSON object. Do not write parameters as free-form "
                                 "key=value text."))
            .line();
        // 8. Mistral models behind the compatible provider.
        if (_llmService && _llmService->provider() == LLMProvider::openaiCompatible &&
            _llmService->model().toLower().contains(QLatin1String("mistral"))) {
            out.line(QStringLiteral("MISTRAL TOOL-CALLING RULES (STRICT):"))
                .line(QStringLiteral("- If a tool result message is present, the tool call is already completed."))
                .line(QStringLiteral("- Never say \"I will continue once it completes\" when a tool result exists."))
                .line(QStringLiteral("- Use the latest tool result content immediately to provide the final answer "
                                     "now."))
                .line(QStringLiteral("- Do NOT repeat an identical tool call with identical arguments unless user "
                                     "explicitly asks to rerun it."))
                .line(QStringLiteral("- If result is unclear, ask one concise clarification question instead of "
                                     "re-calling the same tool."))
                .line();
        }
        // 9. The tool catalogue, for models without native tool calls.
        if (!_providerSupportsNativeTools() && !visible.empty()) {
            out.line(separator()).line(QStringLiteral("🔧 AVAILABLE TOOLS AND PARAMETERS:")).line(separator());
            for (const MCPTool* entry : visible) {
                const MCPTool& tool = *entry;
                out.line(QStringLiteral("Tool: ") + tool.name());
                if (tool.description() && !tool.description()->isEmpty())
                    out.line(QStringLiteral("Description: ") + *tool.description());
                if (const auto* properties = propertiesOf(tool)) {
                    const QStringList required = requiredOf(tool);
                    out.line(QStringLiteral("Parameters:"));
                    for (auto it = properties->begin(); it != properties->end(); ++it) {
                        const QString name = QString::fromStdString(it.key());
                        out.line(QStringLiteral("  - ") + name + QStringLiteral(" (") +
                                 textField(*it, "type").value_or(QStringLiteral("any")) + QStringLiteral(", ") +
                                 (required.contains(name) ? QStringLiteral("required") : QStringLiteral("optional")) +
                                 QStringLiteral("): ") + textField(*it, "description").value_or(QString()));
                    }
                } else {
                    out.line(QStringLiteral("Parameters: none"));
                }
                out.line();
            }
        }
        // 10. Loop prevention.
        out.line(QStringLiteral("STRICT TOOL CALL LOOPS PREVENTION RULES:"))
            .line(QStringLiteral("1. Each tool result you receive is wrapped in a JSON structure: {\"tool\": \"name\", "
                                 "\"id\": \"unique_id\", \"tool_executed\": true, \"tool_result\": ...}."))
            .line(QStringLiteral("2. Once a tool call has been executed successfully (you see \"tool_executed\": true "
                                 "for a specific \"id\" or parameter combination), you must NEVER call that tool with "
                                 "the same \"id\" or same arguments again."))
            .line(QStringLiteral("3. Instead of repeating the tool call, use the tool results already present in the "
                                 "chat history to formulate your final response to the user."))
            .line();
        // 11.
        if (settings.injectToolCallingRules()) toolCallingRulesBlock(out);
        _appLog.info(QStringLiteral("[ChatService] Total system prompt length: %1 chars").arg(out.text().size()));
        return out.text();
    }

    // The short variant.
    if (hasTools) {
        out.line(QStringLiteral("You are a helpful AI assistant with access to tools."))
            .line()
            .line(QStringLiteral("RULES (follow strictly):"))
            .line(QStringLiteral("1. When the user asks for information or an action, CALL A TOOL IMMEDIATELY. Do NOT "
                                 "write \"I will first…\" or describe what you plan to do."))
            .line(QStringLiteral("2. Never say \"I will call tool X\". Just call it."))
            .line(QStringLiteral("3. After you receive a tool result, use it to answer the user directly and "
                                 "concisely."))
            .line(QStringLiteral("4. If no tool is needed, answer directly."))
            .line(QStringLiteral("5. Do not repeat tool call arguments in your final reply."))
            .line(QStringLiteral(
                R"(6. When a tool has parameters, extract ALL values the user provided and pass them as arguments. Example: user says "folder C:\temp, months 6" → call with {"folder":"C:\\temp","months":6}. Never call with empty {} if the user gave values. For OPTIONAL parameters: include them only when the user explicitly asked/provided them, or when Tool Hints/input schema defines a default value for that parameter. Do not invent optional values.)"))
            .line(QStringLiteral(
                R"(7. Each tool execution result is returned in a JSON structure: {"tool": "name", "id": "unique_id", "tool_executed": true, "tool_result": ...}. Once a tool has been successfully executed (tool_executed is true), you must NEVER call that tool with the same "id" or parameters again. Instead, formulate your final response to the user using the result provided in tool_result.)"))
            .line()
            .line(QStringLiteral("TOOL CALL FORMAT (use this exact format):"))
            .line(
                QStringLiteral(R"(tool_call: {"name": "tool_name", "arguments": {"param1": "value1", "param2": 123}})"))
            .line(QStringLiteral("Always use this JSON format. Do not use alternative formats."));
    } else {
        out.line(QStringLiteral("You are a helpful AI assistant."))
            .line()
            .line(QStringLiteral("RULES (follow strictly):"))
            .line(QStringLiteral("1. Answer the user directly, concisely, and accurately."))
            .line(QStringLiteral("2. Answer directly based on the provided conversation context. Do not make any tool "
                                 "calls or write \"tool_call\"."));
    }
    out.line().line(QStringLiteral("TODAY: ") + dateText + QStringLiteral(" local time.")).line();

    if (project) {
        QString rest = project->systemPrompt.trimmed();
        qsizetype cutAt = rest.lastIndexOf(QLatin1String("\n\nTool Hints:"));
        if (cutAt < 0) cutAt = rest.lastIndexOf(QLatin1String("\n\nTool Skills:"));
        if (cutAt >= 0) rest = rest.left(cutAt).trimmed();
        else if (rest.startsWith(QLatin1String("Tool Hints:")) || rest.startsWith(QLatin1String("Tool Skills:")))
            rest.clear();
        if (!rest.isEmpty()) out.line(QStringLiteral("---")).line(rest).line();
    }

    if (hasTools) {
        const QString strategy = settings.toolDeliveryStrategy();
        const bool progressive =
            strategy == QLatin1String("progressive") ||
            (strategy == QLatin1String("auto") && ((_llmService && _llmService->isSlm()) || tools.size() > 25));
        if (progressive) {
            out.line(separator())
                .line(QStringLiteral("⚡ PROGRESSIVE TOOL DISCOVERY:"))
                .line(QStringLiteral(
                    R"(Meta-tools mcp_list_tools and mcp_call_tool are available. Use mcp_call_tool with {"tool_name": "<name>", "arguments": {...}} to execute any tool.)"))
                .line(separator())
                .line();
        } else {
            QStringList parameterLines;
            for (const MCPTool* entry : visible) {
                const MCPTool& tool = *entry;
                const auto* properties = propertiesOf(tool);
                if (!properties) continue;
                const QStringList required = requiredOf(tool);
                QStringList parts;
                for (auto it = properties->begin(); it != properties->end(); ++it) {
                    const QString name = QString::fromStdString(it.key());
                    QString part = name + (required.contains(name) ? QString() : QStringLiteral("?")) +
                                   QLatin1Char(':') + textField(*it, "type").value_or(QStringLiteral("string"));
                    if (const auto description = textField(*it, "description"))
                        part += QLatin1Char('(') + *description + QLatin1Char(')');
                    parts << part;
                }
                parameterLines << tool.name() + QStringLiteral(": ") + parts.join(QStringLiteral(", "));
            }
            if (!parameterLines.isEmpty()) {
                textToolCallFormatBlock(out);
                out.line().line(QStringLiteral("TOOL PARAMETERS (use these key names in tool arguments):"));
                for (const auto& line : parameterLines) out.line(line);
                out.line();
            }
        }
    }
    if (settings.injectToolCallingRules()) toolCallingRulesBlock(out);
    return out.text();
}

} // namespace norbrel

namespace norbrel {

QString ChatService::_buildStepPrompt(const QString& section, bool withTools) {
    PromptText out;
    out.raw(QStringLiteral("CURRENT DATE/TIME: ") + _dateText(mcp_core::Clock::instance().now()) +
            QStringLiteral(" local time."));
    if (withTools) {
        out.raw(QStringLiteral("\n"));
        textToolCallFormatBlock(out);
    } else {
        out.raw(
            QStringLiteral("\nRULES (follow strictly):\n1. Answer the user directly, concisely, and accurately.\n2. "
                           "Answer directly based on the provided conversation context. Do not make any tool calls "
                           "or write \"tool_call\".\n"));
    }
    if (!section.isEmpty()) out.raw(QStringLiteral("\n") + section);
    return out.text();
}

} // namespace norbrel
