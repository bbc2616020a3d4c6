#pragma once
// The dialogs the layout check and the pseudo-locale walk open: one list for
// both, so a dialog added here is laid out and walked in both languages alike.
// Each entry is a name and a maker; the caller shows, checks and closes what
// the maker returns.

#include "norbrel_api/models/workflow_task.h"

#include <QString>
#include <QWidget>

#include <functional>
#include <optional>
#include <utility>
#include <vector>

namespace mcp_ui_core {
class PlaygroundController;
}

namespace norbrel {
class AdaptiveDialogFrame;
class AppScope;
} // namespace norbrel

namespace test_support {

// What the dialogs show of their own data. `words`: texts of a real length,
// so a layout meets what a user sees; `digits`: texts without letters, so a
// walk of the texts finds only the program's own.
enum class SampleTexts { words, digits };

struct DialogContext {
    SampleTexts texts = SampleTexts::words;
    // The window the About dialog belongs to and the library's dialogs are drawn over.
    QWidget* window = nullptr;
    // The task run's, for the execution flow.
    norbrel::AppScope* scope = nullptr;
    std::optional<norbrel_api::WorkflowTask> task;
    // The assistant settings' and the library dialogs'.
    mcp_ui_core::PlaygroundController* controller = nullptr;

    // The words text or the digits text.
    QString sample(const char* words, const char* digits) const;
};

using DialogMaker = std::pair<QString, std::function<norbrel::AdaptiveDialogFrame*()>>;
using WidgetMaker = std::pair<QString, std::function<QWidget*()>>;

// The home screen's, the task pages' and the vault's dialogs and the kit's
// questions; the LLM settings store a profile named by the samples first.
std::vector<DialogMaker> homeTaskAndVaultDialogs(const DialogContext& context);
// The script editors', the skills', the assistant settings' and the tool servers' dialogs.
std::vector<DialogMaker> scriptSkillAndToolServerDialogs(const DialogContext& context);
// The playground library's own dialogs, which a host draws over `window`.
std::vector<WidgetMaker> playgroundLibraryDialogs(const DialogContext& context);
// The two model pickers and the on-device one, with no model listed (the names are data).
std::vector<WidgetMaker> modelPickers(const DialogContext& context);

} // namespace test_support
