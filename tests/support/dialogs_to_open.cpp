#include "tests/support/dialogs_to_open.h"

#include "mcp_core/models/mcp_server_config.h"
#include "mcp_ui_core/models/skill_def.h"
#include "mcp_ui_core/widgets/edit_local_mcp_dialog.h"
#include "mcp_ui_core/widgets/edit_mcp_server_dialog.h"
#include "mcp_ui_core/widgets/memory_archive_dialog.h"
#include "mcp_ui_core/widgets/model_search_picker.h"
#include "mcp_ui_core/widgets/registered_tools_dialog.h"
#include "mcp_ui_core/widgets/remote_mcp_dialog.h"
#include "mcp_ui_core/widgets/server_tools_dialog.h"
#include "mcp_ui_core/widgets/skill_details_dialog.h"
#include "mcp_ui_core/widgets/skill_wizard_dialog.h"
#include "mcp_ui_core/widgets/skills_manager_dialog.h"
#include "mcp_ui_core/widgets/workflow_load_dialog.h"
#include "mcp_ui_core/widgets/workflow_save_dialog.h"
#include "norbrel/l10n/l.h"
#include "norbrel/models/function_hint.h"
#include "norbrel/models/named_llm_profile.h"
#include "norbrel/screens/assistant_settings/norbrel_assistant_settings_dialog.h"
#include "norbrel/screens/external_tools/external_tools_settings_screen.h"
#include "norbrel/screens/external_tools/mcp_discovery_dialog.h"
#include "norbrel/screens/function_hints/skill_edit_dialog.h"
#include "norbrel/screens/home/about_dialog.h"
#include "norbrel/screens/home/example_picker_dialog.h"
#include "norbrel/screens/home/scheduler_activity_dialog.h"
#include "norbrel/screens/llm_settings/llm_settings_dialog.h"
#include "norbrel/screens/playground/load_workflow_dialog.h"
#include "norbrel/screens/playground/save_workflow_dialog.h"
#include "norbrel/screens/scripts/js_tool_editor_dialog.h"
#include "norbrel/screens/scripts/library_script_editor_dialog.h"
#include "norbrel/screens/scripts/py_tool_editor_dialog.h"
#include "norbrel/screens/scripts/script_run_dialog.h"
#include "norbrel/screens/scripts/ssh_script_editor_dialog.h"
#include "norbrel/screens/settings/quick_mistral_dialog.h"
#include "norbrel/screens/skills/skill_gallery_dialog.h"
#include "norbrel/screens/skills/skill_import_dialogs.h"
#include "norbrel/screens/skills/skill_package_dialogs.h"
#include "norbrel/screens/skills/skill_wizard_dialog.h"
#include "norbrel/screens/tool_registry/manual_install_dialog.h"
#include "norbrel/screens/tool_registry/server_cards.h"
#include "norbrel/screens/vault/vault_dialogs.h"
#include "norbrel/screens/workflow_edit/drive_folder_picker_dialog.h"
#include "norbrel/screens/workflow_edit/prompt_wizard_dialog.h"
#include "norbrel/screens/workflows/execution_flow_dialog.h"
#include "norbrel/services/settings/llm_settings_service.h"
#include "norbrel/widgets/confirm_dialog.h"
#include "norbrel/widgets/embedded_llm/embedded_model_picker_widget.h"
#include "norbrel/widgets/model_search_picker.h"
#include "norbrel/widgets/relabel.h"
#include "norbrel/widgets/schedule_picker_dialog.h"
#include "norbrel/widgets/unsaved_changes_dialog.h"
#include "tests/support/coro.h"

#include <stdexcept>

namespace test_support {

using namespace norbrel;

QString DialogContext::sample(const char* words, const char* digits) const {
    return QString::fromUtf8(texts == SampleTexts::words ? words : digits);
}

std::vector<DialogMaker> homeTaskAndVaultDialogs(const DialogContext& c) {
    const QString vault = c.sample("/tmp/a.vault", "1");
    std::vector<DialogMaker> out = {
        {QStringLiteral("LlmSettingsDialog"),
         [profile = c.sample("Standard", "1"), model = c.sample("gpt-4o-mini", "2")] {
             NamedLlmProfile::Fields f;
             f.id = QStringLiteral("p1");
             f.name = profile;
             f.provider = LlmProvider::openai;
             f.model = model;
             test_support::await(LlmSettingsService::instance().saveAllProfiles({NamedLlmProfile(f)}));
             return new LlmSettingsDialog(LlmSettingsService::instance().shared_from_this(), std::nullopt);
         }},
        {QStringLiteral("AboutDialog"), [window = c.window] { return new AboutDialog(window); }},
        // The examples are data in both languages; the picker's own texts are shown.
        {QStringLiteral("ExamplePickerDialog"),
         [] {
             return new ExamplePickerDialog(QString(), []() -> QCoro::Task<std::vector<ExampleTask>> { co_return {}; });
         }},
        {QStringLiteral("SchedulerActivityDialog"), [] { return new SchedulerActivityDialog(); }},
        {QStringLiteral("QuickMistralDialog"), [] { return new QuickMistralDialog(); }},
    };
    // No model configured: the run stops at its set-up, whose lines are shown.
    if (c.task && c.scope)
        out.emplace_back(QStringLiteral("ExecutionFlowDialog"),
                         [task = *c.task, scope = c.scope] { return new ExecutionFlowDialog(task, scope); });
    const std::vector<DialogMaker> rest = {
        {QStringLiteral("VaultExportDialog"), [vault] { return new VaultExportDialog(vault); }},
        {QStringLiteral("VaultImportDialog"),
         [vault] { return new VaultImportDialog(vault, VaultImportDialog::sectionsOf(mcp_core::Json::object())); }},
        {QStringLiteral("VaultPasswordPrompt"),
         [] { return new VaultPasswordPrompt(lookedUp(&L::vaultEnterPassword)); }},
        {QStringLiteral("SchedulePickerDialog"),
         [] { return new SchedulePickerDialog(QStringLiteral("0 9 * * *"), std::nullopt, true); }},
        {QStringLiteral("UnsavedChangesDialog"), [] { return new UnsavedChangesDialog(); }},
        {QStringLiteral("DriveFolderPickerDialog"),
         [] {
             return new DriveFolderPickerDialog(QString(), [](std::optional<QString>) -> QCoro::Task<mcp_core::Json> {
                 co_return mcp_core::Json{{"folders", mcp_core::Json::array()}};
             });
         }},
        {QStringLiteral("PromptWizardDialog/system"),
         [text = c.sample("Du bist hilfreich.", "1")] {
             return new PromptWizardDialog(PromptWizardOptions{.currentText = text});
         }},
        {QStringLiteral("PromptWizardDialog/task"),
         [] { return new PromptWizardDialog(PromptWizardOptions{.systemPrompt = false}); }},
        // A question whose opener gave lookups: a name in it stays, the words follow.
        {QStringLiteral("ConfirmDialog"),
         [name = c.sample("\"Wochenbericht\"", "\"1\"")] {
             ConfirmOptions o;
             o.title = lookedUp(&L::wfDeleteWorkflow);
             o.text = ShownText([name] { return L::of().wfDeleteQuestion().arg(name); });
             o.confirmLabel = lookedUp(&L::serverDelete);
             return new ConfirmDialog(o);
         }},
        {QStringLiteral("LoadWorkflowDialog"), [] { return new LoadWorkflowDialog({}, false, false, {}); }},
        {QStringLiteral("SaveWorkflowDialog"),
         [name = c.sample("Bericht", "1"), description = c.sample("Wöchentlich", "2")] {
             return new SaveWorkflowDialog(name, description, false, false);
         }},
    };
    out.insert(out.end(), rest.begin(), rest.end());
    return out;
}

std::vector<DialogMaker> scriptSkillAndToolServerDialogs(const DialogContext& c) {
    const FunctionHint hint(QStringLiteral("h1"), c.sample("Rechnungen", "1"), c.sample("Liest Rechnungen", "2"),
                            c.sample("Nutze das Werkzeug", "3"), QString(), true, false, mcp_core::DateTime::now(),
                            mcp_core::DateTime::now());
    // Nothing listens there: the tool server's dialogs show their own texts and a failed discovery.
    norbrel_api::McpToolConfig::Options named;
    named.name = c.sample("Wetter", "1");
    const norbrel_api::McpToolConfig server(QStringLiteral("http://127.0.0.1:9"), named);
    using Kind = LibraryScriptEditorDialog::Kind;
    std::vector<DialogMaker> out = {
        {QStringLiteral("PyToolEditorDialog"), [] { return new PyToolEditorDialog(std::nullopt); }},
        {QStringLiteral("JsToolEditorDialog"), [] { return new JsToolEditorDialog(std::nullopt); }},
        {QStringLiteral("LibraryScriptEditorDialog/localShell"),
         [] { return new LibraryScriptEditorDialog(Kind::localShell, std::nullopt); }},
        {QStringLiteral("LibraryScriptEditorDialog/powershell"),
         [] { return new LibraryScriptEditorDialog(Kind::powershell, std::nullopt); }},
        {QStringLiteral("_ScriptEditorDialog"), [] { return new _ScriptEditorDialog(std::nullopt, {}); }},
        {QStringLiteral("ScriptRunDialog"), [] { return new ScriptRunDialog(); }},
        {QStringLiteral("ScriptArgumentsDialog"),
         [] {
             return new ScriptArgumentsDialog(lookedUp(&L::seTestRun), lookedUp(&L::seArguments),
                                              lookedUp(&L::seArgumentsHint));
         }},
        {QStringLiteral("FilenameDialog"),
         [file = c.sample("skill.md", "1.md")] { return new FilenameDialog(lookedUp(&L::skillExportOneTitle), file); }},
        {QStringLiteral("_SkillEditDialog"), [hint] { return new _SkillEditDialog(hint); }},
        // Nothing is imported while the dialog is only shown.
        {QStringLiteral("SkillUrlImportDialog"),
         [] {
             return new SkillUrlImportDialog(
                 [](QByteArray, QString) -> QCoro::Task<SkillDef> { throw std::logic_error("not imported"); });
         }},
        {QStringLiteral("SkillGalleryDialog"), [] { return new SkillGalleryDialog([](auto, auto) {}); }},
        {QStringLiteral("SkillWizardDialog"), [] { return new SkillWizardDialog(SkillWizardOptions{}); }},
    };
    if (c.controller)
        out.emplace_back(QStringLiteral("NorbrelAssistantSettingsDialog"), [controller = c.controller] {
            return new NorbrelAssistantSettingsDialog(*controller, 0, {}, {});
        });
    const std::vector<DialogMaker> rest = {
        {QStringLiteral("ManualInstallDialog"),
         [] {
             return new tool_registry::ManualInstallDialog(std::nullopt, [] { return tool_registry::RegistryMode{}; });
         }},
        // A discovery that failed with a service's error, which is shown in the interface language.
        {QStringLiteral("DiscoverSheet"),
         [name = c.sample("Wetter", "1")] {
             return new tool_registry::DiscoverSheet(name, {},
                                                     QStringLiteral("Wrong password or corrupted vault file."));
         }},
        {QStringLiteral("EditMcpServerDialog"), [server] { return new EditMcpServerDialog(server); }},
        {QStringLiteral("McpDiscoveryDialog"), [server] { return new McpDiscoveryDialog(server); }},
    };
    out.insert(out.end(), rest.begin(), rest.end());
    return out;
}

std::vector<WidgetMaker> playgroundLibraryDialogs(const DialogContext& c) {
    mcp_core::McpServerConfig::Fields f;
    f.id = QStringLiteral("s1");
    f.name = c.sample("Wetter", "1");
    f.url = QStringLiteral("http://127.0.0.1:9");
    const mcp_core::McpServerConfig server(f);
    const mcp_ui_core::SkillDef skill(QStringLiteral("k1"), c.sample("Rechnungen", "1"),
                                      c.sample("Liest Rechnungen", "2"), c.sample("Nutze das Werkzeug", "3"),
                                      c.sample("Finanzen", "4"), {}, mcp_core::DateTime::now(),
                                      mcp_core::DateTime::now());
    const QString tool = c.sample("get_weather", "1");
    QWidget* window = c.window;
    mcp_ui_core::PlaygroundController* controller = c.controller;
    return {
        {QStringLiteral("EditMcpServerDialog"),
         [=] { return new mcp_ui_core::EditMcpServerDialog(server, *controller, false, window); }},
        {QStringLiteral("EditMcpServerDialog/full"),
         [=] { return new mcp_ui_core::EditMcpServerDialog(server, *controller, true, window); }},
        {QStringLiteral("RemoteMcpDialog"),
         [=] { return new mcp_ui_core::RemoteMcpDialog(*controller, false, window); }},
        {QStringLiteral("EditLocalMcpDialog"),
         [=] { return new mcp_ui_core::EditLocalMcpDialog(*controller, std::nullopt, {}, {}, window); }},
        {QStringLiteral("SkillWizardDialog"),
         [=] { return new mcp_ui_core::SkillWizardDialog(*controller, std::nullopt, false, window); }},
        {QStringLiteral("SkillDetailsDialog"),
         [=] { return new mcp_ui_core::SkillDetailsDialog(skill, *controller, false, window); }},
        {QStringLiteral("SkillsManagerDialog"),
         [=] { return new mcp_ui_core::SkillsManagerDialog(*controller, window); }},
        {QStringLiteral("WorkflowSaveDialog"),
         [=] { return new mcp_ui_core::WorkflowSaveDialog(*controller, std::nullopt, false, window); }},
        {QStringLiteral("WorkflowLoadDialog"),
         [=] { return new mcp_ui_core::WorkflowLoadDialog(*controller, false, window); }},
        {QStringLiteral("RegisteredToolsDialog"),
         [=] { return new mcp_ui_core::RegisteredToolsDialog({mcp_core::MCPTool(tool)}, {}, window); }},
        {QStringLiteral("ServerToolsDialog"),
         [=] { return new mcp_ui_core::ServerToolsDialog(server, *controller, window); }},
        {QStringLiteral("MemoryArchiveDialog"),
         [=] { return new mcp_ui_core::MemoryArchiveDialog(*controller, false, window); }},
    };
}

std::vector<WidgetMaker> modelPickers(const DialogContext& c) {
    QWidget* window = c.window;
    return {
        {QStringLiteral("EmbeddedModelPickerWidget"),
         [window] { return new EmbeddedModelPickerWidget(QString(), {}, std::nullopt, window); }},
        {QStringLiteral("norbrel::_ModelSearchPickerContent"),
         [window] { return new _ModelSearchPickerContent({}, QString(), {}, {}, LlmProvider::openai, {}, window); }},
        {QStringLiteral("mcp_ui_core::_ModelSearchPickerContent"),
         [window] { return new mcp_ui_core::_ModelSearchPickerContent({}, {}, window); }},
    };
}

} // namespace test_support
