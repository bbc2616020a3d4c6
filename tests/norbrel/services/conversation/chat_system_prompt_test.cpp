// The system prompt of a conversation, written out whole for the full and the
// short variant, and the decisions between its parts (small models, many
// tools, step filters, native tool calls, plain chat).
#include "tests/norbrel/services/conversation/conversation_fixtures.h"

#include "norbrel/services/settings/llm_settings_service.h"

#include "tests/support/keyring_session.h"

#include "mcp_core/utils/clock.h"

#include <gtest/gtest.h>

using namespace conversation_fixtures;
using norbrel::ChatServiceOptions;
using norbrel::ProjectPrompts;
using test_support::await;

namespace {

// The expected prompts below are put together from lists of lines and compared as whole strings,
// so this rule must match the prompt's own in both character and length. One character more or
// less fails the full comparison.
const QString kSeparator = QString(47, QChar(0x2550));

// Ends every line with a line break, the last one too. An empty entry therefore becomes a blank
// line: {"a", ""} gives "a\n\n".
QString lines(const QStringList& all) {
    QString text;
    for (const auto& line : all) text += line + "\n";
    return text;
}

// Shared by the full variant and by the check of the parameter list further down. The short
// variant words its format section differently and writes it out itself.
const QStringList kFormatBlock = {
    kSeparator,
    "🔧 TOOL CALL FORMAT (use this format if tool call is needed):",
    R"(tool_call: {"name": "tool_name", "arguments": {"param1": "value1", "param2": 123}})",
    "⚠️  Always use this JSON format. Do NOT use key=value format.",
    kSeparator,
};

// Adjacent literals join into one string, so each numbered rule is a single long line. The empty
// entry at the end makes a prompt that closes with this block finish on a blank line.
const QStringList kRulesBlock = {
    "### Tool Calling Rules:",
    "1. When you have sufficient data from tool calls to satisfy the user's request, provide the final answer "
    "directly to the user.",
    "2. Once the final markdown answer is presented, STOP execution immediately. Do NOT call any further tools, do "
    "NOT plan extra steps, and do NOT simulate new user requests.",
    "",
};

// The three tools cover the gaps a schema can have: a parameter without a description
// (includeBody), one without a type (folder), and a tool with neither description nor parameters
// (list_notes). search_gmail and read_email also bring in both groups of mail hints.
std::vector<norbrel_api::MCPTool> mailTools() {
    return {
        norbrel_api::MCPTool("search_gmail", QString("Searches Gmail"), Json::parse(R"({"type":"object","properties":{
                                 "q":{"type":"string","description":"Gmail query"},
                                 "includeBody":{"type":"boolean"}},"required":["q"]})")),
        norbrel_api::MCPTool("read_email", QString("Reads one message"), Json::parse(R"({"type":"object","properties":{
                                 "uid":{"type":"integer","description":"Message uid"},
                                 "folder":{"description":"Folder name"}},"required":["uid"]})")),
        norbrel_api::MCPTool("list_notes"),
    };
}

// Fixture for prompts that are built by calling _buildSystemPrompt directly. No test queues a
// reply, because the provider merely stands behind the gateway settings. The manual clock fixes
// the date line, without which the whole-text comparisons could not hold.
struct SystemPromptTest : ::testing::Test {
    static void SetUpTestSuite() { ASSERT_TRUE(test_support::KeyringSession::ensure()); }
    void SetUp() override { mcp_core::Clock::setInstance(clock); } // Monday 2026-01-05 09:00
    void TearDown() override {
        // Destroyed before the clock is reset, so the rig never outlives the manual clock it was
        // running with.
        rig.reset();
        mcp_core::Clock::resetInstance();
    }

    llm_test::GatewayEnvironment env;
    std::shared_ptr<mcp_core::ManualClock> clock = std::make_shared<mcp_core::ManualClock>();
    test_support::FakeLlmProvider provider{"/api/chat"};
    // A pointer, so that TearDown can end the rig before the other members are destroyed.
    std::unique_ptr<ChatRig> rig = std::make_unique<ChatRig>();

    // The lambda keeps its own copy of the text, since it is called later, when the argument of
    // this function is gone.
    static ChatServiceOptions withProject(const QString& text) {
        ChatServiceOptions options;
        options.getPluginPrompts = [text] { return std::optional<ProjectPrompts>(ProjectPrompts{text}); };
        return options;
    }
};

using Conversation_SystemPrompt = SystemPromptTest;

TEST_F(Conversation_SystemPrompt, FullVariantForTextToolCallsWithGmailAndImapTools) {
    // The last argument turns native tool calls off. The tools then have to be described in the
    // prompt text, which is why this variant carries both the format block and the catalogue.
    rig->useOllama(provider, "llama3.1:70b", false);
    rig->setTools(mailTools());
    auto chat = rig->start(withProject("You are the mail agent."));

    // The project text opens the full variant, ahead of every built-in part. In the short variant
    // it follows the rules and the date.
    QStringList expected = {"You are the mail agent.", ""};
    expected << kFormatBlock;
    // The order of these parts is fixed by the comparison: mail hints, date, policy, catalogue,
    // loop rules. In the catalogue, parameters keep the order of the schema, so q comes before
    // includeBody. A missing type is written as "any", a missing description leaves the blank
    // after the colon, and a tool without a description has no such line at all.
    expected << ""
             << "---"
             << ""
             << "For email requests, use Gmail tools (search_gmail, get_gmail_message)."
             << "When the user wants to read, extract or summarize email content, always call search_gmail with "
                "includeBody:true so the full text is available."
             << "Gmail q parameter supports: from:, to:, subject:, after:YYYY/MM/DD, before:YYYY/MM/DD, "
                "newer_than:Nd, older_than:Nd, has:attachment, is:unread."
             << "For email requests, use IMAP tools (search_emails, read_email, list_folders)."
             << "search_emails supports filters: from, to, subject, body, since/before (YYYY-MM-DD format), unseen "
                "(bool), folder (default INBOX), maxResults."
             << "After search_emails, call read_email with the uid and folder from the result to get the full email "
                "body."
             << "For since/before date filters, derive YYYY-MM-DD values from the CURRENT DATE/TIME already "
                "provided above — do not call any time tool."
             << "For document requests, use document/drive tools when available."
             << "If no relevant tool exists, then explain the limitation briefly."
             << ""
             << "CURRENT DATE/TIME: Monday, 5 January 2026, 09:00 local time. Use this for any date calculations "
                "(\"last 7 days\", \"next week\", \"today\", etc.) — never ask the user for the current date. Do NOT "
                "call get_current_time or any other tool to obtain the current date/time; it is already provided "
                "here."
             << ""
             << "CAPABILITY POLICY: Determine what you can do from the provided tools at runtime, not from role "
                "wording."
             << "Do NOT claim inability if a relevant tool is available."
             << "You have access to tools for data retrieval and processing."
             << "Use them appropriately based on user requests."
             << "When building tool arguments: include required parameters always; include optional parameters only "
                "if the user explicitly requested/provided them or if the tool skill/schema defines a default value. "
                "Never fabricate optional values."
             << "If you must emit a text fallback tool call instead of a native function call, the arguments must "
                "still be a valid JSON object. Do not write parameters as free-form key=value text."
             << "" << kSeparator << "🔧 AVAILABLE TOOLS AND PARAMETERS:" << kSeparator << "Tool: search_gmail"
             << "Description: Searches Gmail"
             << "Parameters:"
             << "  - q (string, required): Gmail query"
             << "  - includeBody (boolean, optional): "
             << ""
             << "Tool: read_email"
             << "Description: Reads one message"
             << "Parameters:"
             << "  - uid (integer, required): Message uid"
             << "  - folder (any, optional): Folder name"
             << ""
             << "Tool: list_notes"
             << "Parameters: none"
             << ""
             << "STRICT TOOL CALL LOOPS PREVENTION RULES:"
             << "1. Each tool result you receive is wrapped in a JSON structure: {\"tool\": \"name\", \"id\": "
                "\"unique_id\", \"tool_executed\": true, \"tool_result\": ...}."
             << "2. Once a tool call has been executed successfully (you see \"tool_executed\": true for a specific "
                "\"id\" or parameter combination), you must NEVER call that tool with the same \"id\" or same "
                "arguments again."
             << "3. Instead of repeating the tool call, use the tool results already present in the chat history to "
                "formulate your final response to the user."
             << "";
    // The rules block closes the prompt; a test further down switches it off through its setting.
    expected << kRulesBlock;
    // Compares the whole text, so any change of wording, order or blank lines in the prompt has to
    // be repeated in the list above.
    EXPECT_EQ(chat->_buildSystemPrompt(), lines(expected));
}

TEST_F(Conversation_SystemPrompt, ShortVariantWithProgressiveDiscoveryForASmallModel) {
    // A 7b model gets the short variant by its name alone; no setting asks for it here. Native
    // tool calls are on, yet the text format for a call is still part of the expected prompt.
    rig->useOllama(provider, "qwen2.5:7b", true);
    rig->setTools(mailTools());
    // Of this project text just "Project text" is expected in the prompt: the blanks around it are
    // trimmed, and the hint section is left out with its heading.
    auto chat = rig->start(withProject("  Project text\n\nTool Hints:\n- search_gmail: use it  "));

    // Three tools are far below the count at which a larger model switches to discovery, so it is
    // the small model that brings the discovery block here. The lines with quotes and backslashes
    // are raw strings: C:\temp stands in the prompt with one backslash, and with two inside the
    // JSON example, where it must be escaped.
    QStringList expected = {
        "You are a helpful AI assistant with access to tools.",
        "",
        "RULES (follow strictly):",
        "1. When the user asks for information or an action, CALL A TOOL IMMEDIATELY. Do NOT write \"I will "
        "first…\" or describe what you plan to do.",
        "2. Never say \"I will call tool X\". Just call it.",
        "3. After you receive a tool result, use it to answer the user directly and concisely.",
        "4. If no tool is needed, answer directly.",
        "5. Do not repeat tool call arguments in your final reply.",
        R"(6. When a tool has parameters, extract ALL values the user provided and pass them as arguments. Example: user says "folder C:\temp, months 6" → call with {"folder":"C:\\temp","months":6}. Never call with empty {} if the user gave values. For OPTIONAL parameters: include them only when the user explicitly asked/provided them, or when Tool Hints/input schema defines a default value for that parameter. Do not invent optional values.)",
        R"(7. Each tool execution result is returned in a JSON structure: {"tool": "name", "id": "unique_id", "tool_executed": true, "tool_result": ...}. Once a tool has been successfully executed (tool_executed is true), you must NEVER call that tool with the same "id" or parameters again. Instead, formulate your final response to the user using the result provided in tool_result.)",
        "",
        "TOOL CALL FORMAT (use this exact format):",
        R"(tool_call: {"name": "tool_name", "arguments": {"param1": "value1", "param2": 123}})",
        "Always use this JSON format. Do not use alternative formats.",
        "",
        "TODAY: Monday, 5 January 2026, 09:00 local time.",
        "",
        "---",
        "Project text",
        "",
        kSeparator,
        "⚡ PROGRESSIVE TOOL DISCOVERY:",
        R"(Meta-tools mcp_list_tools and mcp_call_tool are available. Use mcp_call_tool with {"tool_name": "<name>", "arguments": {...}} to execute any tool.)",
        kSeparator,
        "",
    };
    // Both variants share this closing block word for word.
    expected << kRulesBlock;
    EXPECT_EQ(chat->_buildSystemPrompt(), lines(expected));
}

TEST_F(Conversation_SystemPrompt, ShortVariantListsParametersUpTo25ToolsAndDiscoveryFrom26) {
    rig->useOllama(provider, "llama3.1:70b", true);
    // A 70b model would get the full variant, so the short one is forced by the setting. With the
    // model size out of play, the number of tools alone decides between list and discovery.
    rig->gateway->setUseSimplifiedPrompts(true);
    auto chat = rig->start();
    // The two sides of the limit: 25 tools are still listed, and 26 bring discovery in place of
    // the list.
    for (const int count : {25, 26}) {
        SCOPED_TRACE(count);
        auto tools = toolsNamed(numberedNames(count - 1));
        // The extra tool makes up the count, hence count - 1 numbered ones before it: 24 + 1 = 25
        // and 25 + 1 = 26. It has no schema and so tests the skipped parameter line as well.
        tools.push_back(norbrel_api::MCPTool("bare", QString("no schema")));
        rig->setTools(tools);
        // The same chat is asked twice with different tools, so the prompt must follow the tools
        // set at the time of the call.
        const QString prompt = chat->_buildSystemPrompt();
        // Exactly one of the two sections may appear for each count; both or neither would fail
        // one of these checks.
        EXPECT_EQ(prompt.contains("⚡ PROGRESSIVE TOOL DISCOVERY:"), count == 26);
        EXPECT_EQ(prompt.contains("TOOL PARAMETERS (use these key names in tool arguments):"), count == 25);
        if (count == 25) {
            // The short form is one line per tool with name and type, without descriptions or a
            // required mark.
            EXPECT_TRUE(prompt.contains("\ntool_00: q:string\n"));
            EXPECT_FALSE(prompt.contains("\nbare:")) << "a tool without properties has no parameter line";
            // In this case the format block is the one from the full variant, with a blank line
            // between it and the list.
            EXPECT_TRUE(prompt.contains(lines(kFormatBlock) + "\nTOOL PARAMETERS"));
        }
    }
}

TEST_F(Conversation_SystemPrompt, VariantAndPartsFollowModelStepFilterAndProvider) {
    struct Case {
        const char* name;
        QString model;
        bool native;
        // No value means that no step filter is set and all tools count. An empty list is a filter
        // too, one that lets no tool through, and the two lead to different prompts.
        std::optional<QStringList> stepFilter;
        bool chatMode;
        // Texts are searched for, not compared whole, so a case names just the parts it is about.
        // Those with line breaks also fix what stands next to each other.
        QStringList present;
        QStringList absent;
    };
    // An empty filter removes the call format and the catalogue, but the mail hints stay because
    // they are derived from all tools. Both 3b and 7b names lead to the short variant, 70b to the
    // full one. Native calls drop the catalogue, since the tools need no description in the text,
    // while the loop rules remain.
    const std::vector<Case> cases = {
        {"a 7b model gets the short variant",
         "llama3:7b",
         true,
         std::nullopt,
         false,
         {"RULES (follow strictly):", "TODAY: Monday, 5 January 2026, 09:00 local time."},
         {"CAPABILITY POLICY", "CURRENT DATE/TIME"}},
        {"an empty step filter: no tools in the full variant, mail hints from all tools",
         "llama3.1:70b",
         false,
         QStringList{},
         false,
         {"You are the mail agent.\n\n---\n\n", "For email requests, use Gmail tools"},
         {"TOOL CALL FORMAT", "AVAILABLE TOOLS AND PARAMETERS"}},
        {"an empty step filter in the short variant: the rules without tools",
         "qwen2.5:3b",
         false,
         QStringList{},
         false,
         {"You are a helpful AI assistant.\n\nRULES (follow strictly):\n1. Answer the user directly, concisely, and "
          "accurately.\n2. Answer directly based on the provided conversation context. Do not make any tool calls "
          "or write \"tool_call\".\n"},
         {"PROGRESSIVE", "TOOL PARAMETERS"}},
        {"a step filter limits the catalogue",
         "llama3.1:70b",
         false,
         QStringList{"read_email"},
         false,
         {"Tool: read_email"},
         {"Tool: search_gmail", "Tool: list_notes"}},
        {"native tool calls get no catalogue",
         "llama3.1:70b",
         true,
         std::nullopt,
         false,
         {"STRICT TOOL CALL LOOPS PREVENTION RULES:"},
         {"AVAILABLE TOOLS AND PARAMETERS"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A rig of its own for each case keeps the model, the native flag and the step filter of
        // one case out of the next.
        ChatRig local;
        local.useOllama(provider, c.model, c.native);
        local.setTools(mailTools());
        auto chat = local.start(withProject("You are the mail agent."));
        // Put in place by hand, after the start and before the prompt is built, in place of
        // running a multi-step message.
        chat->_stepToolFilter = c.stepFilter;
        const QString prompt = chat->_buildSystemPrompt();
        for (const auto& text : c.present) EXPECT_TRUE(prompt.contains(text)) << text.toStdString();
        for (const auto& text : c.absent) EXPECT_FALSE(prompt.contains(text)) << text.toStdString();
    }

    ChatRig plain;
    plain.useOllama(provider, "llama3.1:70b", false);
    plain.setTools(mailTools());
    // Plain chat gets an empty text, without even the date or the rules block, although tools are
    // set.
    EXPECT_EQ(plain.start(ChatServiceOptions{.chatMode = true})->_buildSystemPrompt(), "");
}

TEST_F(Conversation_SystemPrompt, MistralRulesOnlyBehindTheCompatibleProviderAndTheRulesBlockFollowsItsSetting) {
    // Built without the path that the fixture's provider is given, and used for the compatible
    // connection alone.
    test_support::FakeLlmProvider compatible;
    rig->useCompatible(compatible, "mistral-large");
    rig->setTools(mailTools());
    auto chat = rig->start();
    // The model name by itself is not enough, as the last check shows: the same name behind Ollama
    // gets no such rules.
    EXPECT_TRUE(chat->_buildSystemPrompt().contains("MISTRAL TOOL-CALLING RULES (STRICT):\n"));
    // The setting is changed after the chat was started and must still take effect, so it has to
    // be read each time a prompt is built.
    await(norbrel::LlmSettingsService::instance().setInjectToolCallingRules(false));
    EXPECT_FALSE(chat->_buildSystemPrompt().contains("### Tool Calling Rules:"));

    // The rig is switched to the other provider under the running chat. The next prompt follows
    // the new connection, so nothing of the provider may be kept from the start.
    rig->useOllama(provider, "mistral-large", false);
    EXPECT_FALSE(chat->_buildSystemPrompt().contains("MISTRAL TOOL-CALLING RULES"));
}

TEST_F(Conversation_SystemPrompt, DateTextHasNoLeadingZeroInTheDayAndTwoDigitTimes) {
    // Day 3 is written without padding, while hour 9 and minute 5 become "09:05". The weekday is
    // not among the fields and has to be worked out from the date.
    EXPECT_EQ(ChatService::_dateText(*mcp_core::DateTime::fromFields(2026, 3, 3, 9, 5)),
              "Tuesday, 3 March 2026, 09:05");
    // A two-digit day and a late hour: 23:59 stays on the 24-hour clock, and the date does not
    // move to the next day.
    EXPECT_EQ(ChatService::_dateText(*mcp_core::DateTime::fromFields(2025, 12, 28, 23, 59)),
              "Sunday, 28 December 2025, 23:59");
}

} // namespace
