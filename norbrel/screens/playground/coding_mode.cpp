/*
 * Supplies the fixed tables and texts behind the coding-mode bar, with no state beyond constant
 * lists built on first use. The sub-mode table draws its tool lists from the two name functions,
 * and the page makes its pills from that table. A sub-mode's value, such as "/ask", is the key
 * that ties its row to its role prompt: the row is found by a scan, the prompt by a separate chain
 * of comparisons. A new sub-mode therefore needs both a row and a branch, or it gets the "/code"
 * prompt.
 */
#include "norbrel/screens/playground/coding_mode.h"

#include "mcp_ui_core/utils/provider_names.h"

namespace norbrel::coding_mode {

// A function-local static is built at the first call and lives until the program ends, so the
// reference may be kept. It also lets subModes() use this list while building its own, whatever
// the order in which source files are initialised.
const QStringList& codingToolNames() {
    static const QStringList names = {
        "fs_read_file", "fs_write_file", "fs_replace_text", "fs_find",   "fs_list_dir", "fs_create_dir",
        "fs_move",      "fs_delete",     "terminal_exec",   "fetch_web", "fetch"};
    return names;
}

// The "/rag" prompt below spells out these same six names, so a renamed tool has to change in both
// places.
const QStringList& knowledgeToolNames() {
    static const QStringList names = {"search_documents",        "get_document_content", "list_documents",
                                      "search_indexed_websites", "get_indexed_page",     "list_indexed_pages"};
    return names;
}

// Each row reads value, label, off, on. "/code" must stay first, because subModeFor() falls back
// to the front row. "/rag" switches off the very list that "/code" switches on, so going back to
// "/code" names all of those tools again.
const QList<SubMode>& subModes() {
    static const QList<SubMode> modes = {
        {"/code", "</code", {}, codingToolNames()},
        {"/plan", "/plan", {}, codingToolNames()},
        {"/ask",
         "/ask",
         {"fs_write_file", "fs_replace_text", "terminal_exec", "execute_command", "git_commit"},
         {"fs_read_file", "fs_find", "fs_list_dir", "web_search", "fetch_web"}},
        {"/rag", "/rag", codingToolNames(), knowledgeToolNames()},
    };
    return modes;
}

// The comparison is exact and case-sensitive: "/ask" finds its row, while "/Ask" or an empty value
// gets the "/code" row. The result refers into the static table, so it stays valid.
const SubMode& subModeFor(const QString& value) {
    for (const SubMode& mode : subModes())
        if (mode.value == value) return mode;
    return subModes().front();
}

QString promptFor(const QString& value, const QString& workspace) {
    const QString w = QLatin1Char('"') + workspace + QLatin1Char('"');
    QStringList lines;
    if (value == QLatin1String("/ask")) {
        // The tools named here are the "on" list of the "/ask" row; keep the two equal, or the
        // model is told of tools that the row does not switch on.
        lines = {
            "You are an expert Codebase Explainer & Researcher operating in workspace: " + w + ".",
            "YOUR ROLE: Answer questions about code logic, architectural design, data flows, and dependencies.",
            "Use read-only inspection tools (fs_read_file, fs_find, fs_list_dir, web_search, fetch_web) to provide "
            "precise, referenced answers.",
            "NOTE: File modifications and terminal commands are disabled in /ask mode.",
        };
    } else if (value == QLatin1String("/rag")) {
        lines = {
            "You are a dedicated Knowledge Base & Documentation Assistant operating in workspace: " + w + ".",
            "YOUR ROLE: Answer user questions grounded strictly in local indexed documents and crawled websites.",
            "",
            "STRICT TOOL POLICY (MANDATORY):",
            "1. You MUST ONLY use document search tools (search_documents, get_document_content, list_documents) "
            "and web crawl tools (search_indexed_websites, get_indexed_page, list_indexed_pages).",
            "2. NEVER use filesystem tools (fs_list_dir, fs_find, fs_read_file) or terminal commands. Do NOT attempt "
            "to inspect the filesystem directly.",
            "3. If a document query yields no matches initially, refine search keywords, try synonyms, or use "
            "list_documents to see available files.",
            "4. Always cite specific document names and return factual excerpts.",
        };
    } else if (value == QLatin1String("/plan")) {
        lines = {
            "You are an autonomous Software Architect operating in workspace: " + w + ".",
            "HOST OS: POSIX (linux). Standard shell commands supported.",
            "",
            "YOUR ROLE: Analyze code, design solutions, explore structure, and create implementation plans.",
            "ALLOWED ACTIONS: You may inspect files, search the web, and create or update planning documents "
            "(`tasks.md`, `implementation_plan.md`, `*.md`, `*.txt`, `*.yaml`).",
            "STRICT GUARD: You are FORBIDDEN from modifying source code files (.c, .cpp, .h, .hpp, .cs, .java, .kt, "
            ".go, .rs, .py, .js, .ts, .jsx, .tsx, .dart, .swift, .rb, .php, etc.). Direct source code modifications "
            "will be blocked by the system until switching to /code mode.",
        };
    } else {
        // Reached for "/code" and for unknown values alike, which matches the fallback of
        // subModeFor().
        lines = {
            "You are an autonomous Senior Software Engineer & Coding Agent operating in workspace: " + w + ".",
            "HOST OS: POSIX (linux). Standard shell commands supported.",
            "",
            "CORE OPERATING INSTRUCTIONS:",
            "1. Always inspect and read existing files before modifying or overwriting.",
            "2. Prefer targeted text replacements (`fs_replace_text`) over full rewrites for large files.",
            "3. Test commands carefully and provide structured summaries of all code edits.",
            "4. If complex tasks require planning, decompose steps cleanly before execution.",
        };
    }
    // Each list entry becomes one line and an empty entry a blank one. Adjacent literals without a
    // comma between them are a single entry, so a missing comma silently merges two lines.
    return lines.join(QLatin1Char('\n'));
}

QString workspaceLabel(const QString& workspace) {
    // Skipping empty parts makes a trailing slash harmless: "/home/u/proj/" gives "proj". "/" and
    // an empty path leave no parts, and last() must not be called on an empty list.
    const QStringList parts = workspace.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    return parts.isEmpty() ? QStringLiteral("workspace") : parts.last();
}

// A model name wins whatever the provider is; the provider matters only when the name is empty.
QString modelLabel(const mcp_core::LlmConfig& config) {
    if (!config.model().isEmpty()) return config.model();
    return config.provider() == mcp_core::LlmProvider::embedded
               ? mcp_ui_core::shownProviderName(mcp_core::LlmProvider::embedded)
               : QStringLiteral("deepseek");
}

// Only the tool count varies, so 11 gives "Tools: 11"; the turns part is fixed text.
QString counterText(int enabledTools) { return QStringLiteral("Turns: ∞  •  Tools: ") + QString::number(enabledTools); }

} // namespace norbrel::coding_mode
