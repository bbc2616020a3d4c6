/*
 * Builds three ready-made skill records in memory. For each one a system prompt is put together as
 * a string, three steps are paired with the tools they name, and skillText turns both into one
 * document: a YAML header between two --- lines, then a Markdown heading and summary. That
 * document is stored beside the name, aliases, goal, description and full tool list. The host rule
 * is one shared constant that closes each prompt, so an edit to it reaches the three skills
 * together.
 */
#include "norbrel/screens/skills/sample_coding_skills.h"

namespace norbrel {

using namespace Qt::Literals::StringLiterals;

namespace {

// The toolNames of each sample. It equals the union of the tools listed in that sample's three
// steps, so a tool newly named in a step has to be added here as well for the two to agree.
const QStringList kTools = {u"fs_find"_s,       u"fs_read_file"_s, u"fs_write_file"_s, u"fs_replace_text"_s,
                            u"terminal_exec"_s, u"web_search"_s,   u"fetch"_s};

// Holds no line break, because it is appended right after a list number such as "7. " and has to
// stay one item of the numbered workflow.
const QString kHostRule =
    u"HOST OS ENVIRONMENT COMPATIBILITY: On Windows never use the POSIX commands head, tail, cat, grep, ls or "
    "export, nor shell pipes. Use native flags (for example `git log -n 20`) or the application's own file tools "
    "`fs_read_file` and `fs_find`."_s;

// The key sits at four spaces, the column of `text` in a step that opens with "  - text", so YAML
// reads both as members of the same step. A list with just fetch gives "    enabledToolNames:"
// and, below it, "      - fetch". An empty list leaves the key without a value.
QString toolsBlock(const QStringList& tools) {
    QString block = u"    enabledToolNames:\n"_s;
    for (const QString& tool : tools) block += u"      - "_s + tool + u'\n';
    return block;
}

// Prefixes every line, blank ones too, and adds no line break at the end; the callers append it.
// With a prefix of two spaces, "a\nb" becomes "  a\n  b", and an empty text becomes one line that
// holds just the prefix.
QString indent(const QString& text, const QString& prefix) {
    QStringList lines = text.split(u'\n');
    for (QString& line : lines) line = prefix + line;
    return lines.join(u'\n');
}

struct Step {
    QString text;
    QStringList tools;
};

// The name and the description go into the header unquoted and on one line, so a line break or a
// colon followed by a space in either would break the YAML. The step texts and the system prompt
// have no such limit, as they are written as blocks.
QString skillText(const QString& fileName, const QString& descriptionLine, const QString& systemPrompt,
                  const std::vector<Step>& steps, const QString& title, const QString& summary) {
    QString text = u"---\n"_s;
    text += u"name: "_s + fileName + u'\n';
    text += u"description: "_s + descriptionLine + u'\n';
    text += u"version: 1.0.0\n"_s;
    text += u"author: Norbrel Engineering\n"_s;
    // The | opens a literal block: line breaks are kept, and the colons, backticks and "- [ ]"
    // marks in the prompt stay plain text. That holds as long as the lines are indented deeper
    // than the key, hence the two spaces.
    text += u"system_prompt: |\n"_s + indent(systemPrompt, u"  "_s) + u'\n';
    text += u"prompts:\n"_s;
    for (const Step& step : steps) {
        // Six spaces here, because the dash puts the `text` key itself at column four and the
        // block has to lie deeper than its key.
        text += u"  - text: |\n"_s + indent(step.text, u"      "_s) + u'\n';
        text += toolsBlock(step.tools);
    }
    // Ends the header; what follows is Markdown. A title of "Qt C++ Engineer" becomes the heading
    // "# Qt C++ Engineer Skill".
    text += u"---\n"_s;
    text += u"# "_s + title + u" Skill\n\n"_s + summary + u'\n';
    return text;
}

} // namespace

// Each call builds new records. They are filled by position, and name, goal, description and
// skillDef are all QString, so reordering the fields of SampleCodingSkill would still compile but
// swap these texts.
std::vector<SampleCodingSkill> _buildSampleCodingSkills() {
    std::vector<SampleCodingSkill> samples;

    // The adjacent literals join into one string before the _s suffix applies. It ends with the
    // bare number "7. ", which the host rule completes; the numbers are typed by hand, so a step
    // put in earlier means renumbering the last one too.
    const QString genericPrompt =
        u"You are an expert autonomous software engineer and architectural planner.\n"
        "Operational Workflow:\n"
        "1. EXPLORE FIRST: Discover the project's structure, build definitions and sources with `fs_find` and "
        "`fs_read_file` before you change anything.\n"
        "2. RESEARCH & WEB SEARCH: Use `web_search` and `fetch` for documentation, package updates, migration guides "
        "and unknown error messages.\n"
        "3. PLAN & TRACK: Keep `tasks.md` in the workspace root as a Markdown checklist of \"- [ ] item\" lines.\n"
        "4. SURGICAL EDITS: Change existing files with `fs_replace_text`, using exact and unique context blocks; "
        "create new files with `fs_write_file`.\n"
        "5. VERIFY WITH TERMINAL: Run build and test commands with `terminal_exec`, so that nothing is left broken.\n"
        "6. UPDATE PROGRESS: Tick each verified item off in `tasks.md` as \"- [x]\".\n"
        "7. "_s +
        kHostRule;
    // The first alias repeats the name written into the skill document, here and in the two
    // records below, so a rename has to change both places. The goal, the description and the
    // header's description are separate wordings here, not one shared text.
    samples.push_back(
        {u"Generic Coding Agent"_s,
         {u"coding-agent-skill"_s, u"coding-agent"_s, u"generic coding agent"_s},
         u"Autonomous coding agent for project exploration, architectural planning (tasks.md), surgical edits, and "
         "terminal verification."_s,
         u"Autonomous coding agent for codebase exploration, task-based planning (tasks.md), surgical edits with "
         "fs_replace_text, and terminal verification."_s,
         skillText(u"coding-agent-skill"_s,
                   u"Autonomous coding agent for project exploration, architectural planning (tasks.md), and verified "
                   "implementation."_s,
                   genericPrompt,
                   {{u"Inspect the project repository in the current workspace.\n"
                     "Discover the project files, build manifests and documentation. Summarise the stack, the "
                     "architecture and the entry points. Check the latest stable package versions with `web_search` "
                     "or `fetch` when needed."_s,
                     {u"fs_find"_s, u"fs_read_file"_s, u"web_search"_s, u"fetch"_s}},
                    {u"Based on the project structure:\n"
                     "Create `tasks.md` with pending checkbox tasks. Write docs/implementation_plan.md when a plan is "
                     "needed. Verify practices and APIs with `web_search` or `fetch`.\n"
                     "Previous Findings:\n${tool_result}"_s,
                     {u"fs_write_file"_s, u"fs_read_file"_s, u"web_search"_s, u"fetch"_s}},
                    {u"Review `tasks.md` and execute the first pending task using `fs_replace_text` or "
                     "`fs_write_file`.\n"
                     "Verify the change with `terminal_exec`; search the web when the build fails; tick the item off "
                     "when it is verified."_s,
                     {u"fs_read_file"_s, u"fs_replace_text"_s, u"fs_write_file"_s, u"terminal_exec"_s, u"web_search"_s,
                      u"fetch"_s}}},
                   u"Generic Coding Agent"_s,
                   u"Autonomous software engineering, architectural planning, and verified implementation."_s),
         kTools});

    // Six items instead of seven, so the host rule is number 6 here. The tool names in backticks
    // are plain text that nothing checks against kTools; a renamed tool has to be changed in the
    // prompts by hand.
    const QString qtPrompt =
        u"You are an expert C++ engineer and application architect for Qt 6 desktop applications.\n"
        "You know modern C++20 idioms, Qt Widgets and Qt Quick views, signal-and-slot state handling with "
        "models and QCoro coroutines, navigation between pages, and automated testing with Qt Test and GoogleTest.\n"
        "Engineering Workflow:\n"
        "1. EXPLORE THE REPOSITORY: Read CMakeLists.txt, the compiler and clang-tidy options, main.cpp, the target "
        "platforms, the existing state handling, the layers and the resources.\n"
        "2. RESEARCH & COMPATIBILITY: Look up compatible Qt and library releases, migration guides and deprecations "
        "with `web_search` and `fetch`.\n"
        "3. ARCHITECTURE & TASK PLANNING: Keep `tasks.md` in the project root with \"- [ ]\" items, and keep business "
        "logic and state apart from the views.\n"
        "4. SURGICAL CODING: Use `fs_replace_text` for targeted changes and `fs_write_file` for new views and test "
        "files.\n"
        "5. VERIFY WITH THE TOOLCHAIN: Through `terminal_exec` configure with `cmake -S . -B build` after changing "
        "dependencies, build with `cmake --build build` without warnings, and run `ctest --test-dir build`.\n"
        "6. "_s +
        kHostRule;
    // The first step also gets terminal_exec, unlike that of the generic agent, because its text
    // asks for `cmake --version` and a configure run. The ${tool_result} mark in the second step
    // is written out unchanged; nothing here replaces it.
    samples.push_back(
        {u"Qt C++ Engineer"_s,
         {u"qt-cpp-engineer-skill"_s, u"qt-engineer"_s, u"qt c++ engineer"_s, u"qt engineer"_s},
         u"Specialised Qt/C++ engineer for state management, view architecture, dependencies, static analysis and "
         "test verification."_s,
         u"Specialised Qt 6 / C++20 engineer for model-based state handling with signals, slots and QCoro, view "
         "architecture in Qt Widgets, CMake dependencies, warning-free builds with cmake --build and test runs "
         "with ctest."_s,
         skillText(u"qt-cpp-engineer-skill"_s,
                   u"Specialised Qt/C++ engineer for state management, view architecture, dependencies, static "
                   "analysis and test verification."_s,
                   qtPrompt,
                   {{u"Inspect the Qt workspace.\n"
                     "Find CMakeLists.txt, the analysis options and the sources; read the build files; run `cmake "
                     "--version` and a first configure to see the warnings."_s,
                     {u"fs_find"_s, u"fs_read_file"_s, u"terminal_exec"_s, u"web_search"_s, u"fetch"_s}},
                    {u"Plan the work in `tasks.md`.\n"
                     "Check the compatibility of the Qt modules and libraries in use.\n"
                     "Previous Findings:\n${tool_result}"_s,
                     {u"fs_write_file"_s, u"fs_read_file"_s, u"web_search"_s, u"fetch"_s}},
                    {u"Apply the changes of the first pending task.\n"
                     "Build without warnings, run the tests with `ctest`, and tick the items off."_s,
                     {u"fs_read_file"_s, u"fs_replace_text"_s, u"fs_write_file"_s, u"terminal_exec"_s, u"web_search"_s,
                      u"fetch"_s}}},
                   u"Qt C++ Engineer"_s, u"Qt 6 and C++20 engineering with planned changes and verified builds."_s),
         kTools});

    // Used three times below: as the goal, as the header's description and as the closing summary.
    // It therefore has to stay a single line that is valid as an unquoted YAML value.
    const QString dotnetGoal =
        u"Comprehensive .NET skill for WinForms modernization, backend services refactoring, unit & integration test "
        "generation, and automated project upgrades."_s;
    const QString dotnetPrompt =
        u"You are an expert .NET solutions architect, desktop application engineer, and test automation specialist.\n"
        "You understand modern .NET (including .NET 8 / 9 / 10), C#, legacy WinForms (.NET Framework and modern "
        "Windows Desktop SDK), ASP.NET Core, Background/Worker services, and testing frameworks (xUnit, NUnit, "
        "MSTest, Moq, NSubstitute, FluentAssertions).\n"
        "Engineering Workflow:\n"
        "1. DISCOVER & CLASSIFY: Find the solutions, project files, target frameworks, dependencies and layout.\n"
        "2. RESEARCH & COMPATIBILITY: Check breaking changes, NuGet compatibility and migration guides with "
        "`web_search` and `fetch`.\n"
        "3. PLAN & TRACK: Keep a phase-by-phase checklist in `tasks.md`.\n"
        "4. WINFORMS MODERNIZATION: Raise the target framework to a modern SDK (net8.0-windows or net9.0-windows); "
        "turn on High-DPI support, nullable reference types and the latest language features; move business and "
        "data logic out of form event handlers into testable services (MVP or MVVM).\n"
        "5. SERVICE TESTS GENERATION: Find or create test projects; write unit and integration tests for positive "
        "paths, edge cases, error handling, cancellation tokens and mocked dependencies.\n"
        "6. VERIFY & VALIDATE: Run `dotnet restore`, `dotnet build` and `dotnet test` through `terminal_exec`; search "
        "for obsolete-API warnings and build failures; leave zero warnings; tick the tasks off.\n"
        "7. "_s +
        kHostRule;
    // toolsBlock keeps the order of the lists given here. The last step names the write tool
    // before the replace tool, the reverse of the other two samples, though the set of tools is
    // the same.
    samples.push_back(
        {u".NET Engineer"_s,
         {u"dotnet-engineer-skill"_s, u"dotnet-engineer"_s, u".net engineer"_s, u"dotnet engineer"_s},
         dotnetGoal,
         u"Comprehensive .NET solutions architect for modern .NET (8/9/10), WinForms modernization, backend services "
         "refactoring, unit & integration test generation, and automated project upgrades."_s,
         skillText(u"dotnet-engineer-skill"_s, dotnetGoal, dotnetPrompt,
                   {{u"Inspect the .NET workspace and classify all projects:\n"
                     "Find the solution, project, global.json and Directory.Build.props files; run `dotnet "
                     "--list-sdks` and `dotnet --version`; read the project files; look up modern replacements for "
                     "legacy packages."_s,
                     {u"fs_find"_s, u"fs_read_file"_s, u"terminal_exec"_s, u"web_search"_s, u"fetch"_s}},
                    {u"Based on the discovered solution structure, create or update `tasks.md` in the workspace "
                     "root:\n"
                     "an upgrade plan, a service testing plan and a compilation and verification step.\n"
                     "Previous Findings:\n${tool_result}"_s,
                     {u"fs_write_file"_s, u"fs_read_file"_s, u"web_search"_s, u"fetch"_s}},
                    {u"Execute the WinForms upgrade and service tests generation:\n"
                     "Update the project files with `fs_replace_text`; write the test files with `fs_write_file`; "
                     "build and test; on a failure search, fix and test again; tick the items off."_s,
                     {u"fs_read_file"_s, u"fs_write_file"_s, u"fs_replace_text"_s, u"terminal_exec"_s, u"web_search"_s,
                      u"fetch"_s}}},
                   u".NET Engineer"_s, dotnetGoal),
         kTools});
    return samples;
}

} // namespace norbrel
