#include "norbrel/app/app_screens.h"

#include "norbrel/screens/data_sources/data_sources_settings_screen.h"
#include "norbrel/screens/external_tools/external_tools_settings_screen.h"
#include "norbrel/screens/function_hints/function_hints_screen.h"
#include "norbrel/screens/playground/playground_screen.h"
#include "norbrel/screens/scripts/script_library_screens.h"
#include "norbrel/screens/server/server_settings_screen.h"
#include "norbrel/screens/settings/startup_wizard_screen.h"
#include "norbrel/screens/skills/skills_list_screen.h"
#include "norbrel/screens/tool_registry/github_mcp_registry_screen.h"
#include "norbrel/screens/vault/settings_vault_screen.h"
#include "norbrel/screens/visual_builder/visual_builder_screen.h"
#include "norbrel/screens/workflows/workflow_list_screen.h"
#include "norbrel/widgets/screen_registry.h"
#include "norbrel/widgets/tool_list_export_sheet.h"

namespace norbrel {

void registerAppScreens(ScreenRegistry& registry) {
    registerServerSettingsScreen(registry);
    DataSourcesSettingsScreen::registerScreen(registry);
    WorkflowListScreen::registerScreen(registry);
    WorkflowListScreen::useSkillPackages();
    StartupWizardScreen::registerScreen(registry);
    SettingsVaultScreen::registerScreen(registry);
    ExternalToolsSettingsScreen::registerScreen(registry);
    VisualBuilderScreen::registerScreen(registry);
    ToolListExportSheet::registerScreen(registry);
    GithubMcpRegistryScreen::registerScreen(registry);
    FunctionHintsScreen::registerScreen(registry);
    SkillsListScreen::registerScreen(registry);
    PlaygroundScreen::registerScreen(registry);
    registerScriptLibraryScreens(registry);
}

} // namespace norbrel
