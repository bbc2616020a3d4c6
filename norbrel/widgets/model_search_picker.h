#pragma once
// The application's model picker, opened from the model field of the LLM
// settings form: the offered names with the cached price and context window
// of each (read from the price cache, never looked up), a marker for models
// that take images, a "use custom" entry and a reload from the endpoint. It
// hands the chosen name to its callback and writes no settings. English and
// German texts from the application's table.

#include "mcp_ui_core/widgets/model_search_picker_view.h"
#include "norbrel/models/llm_provider.h"

namespace norbrel {

class _ModelSearchPickerContent : public mcp_ui_core::ModelSearchPickerView {
    Q_OBJECT
public:
    _ModelSearchPickerContent(QStringList models, QString currentModel, std::function<void(const QString&)> onSelected,
                              std::function<QCoro::Task<QStringList>()> onReload, LlmProvider provider,
                              std::function<void()> onClose, QWidget* parent = nullptr);

    static mcp_ui_core::ModelSearchTexts texts();
    // The small line under a name: "131k ctx • in $0.15 / out $0.60", only for
    // a cached price with a context length; empty otherwise.
    static QString priceSubtitle(const QString& name, LlmProvider provider);

    // Shows the picker over `context`'s window: a dialog from 600 pixels of
    // width, below that the kit's sheet at the window's bottom edge (at most
    // three quarters of its height); a choice or the close button closes it.
    // Completes when it has closed.
    static QCoro::Task<void> open(QWidget* context, QStringList models, QString currentModel,
                                  std::function<void(const QString&)> onSelected,
                                  std::function<QCoro::Task<QStringList>()> onReload, LlmProvider provider);
};

} // namespace norbrel
