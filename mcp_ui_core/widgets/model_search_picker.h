#pragma once
// The playground library's model picker, opened from the model field of
// LlmConfigForm: the offered names with a price badge and an image marker
// each, a "use custom" entry and a reload from the provider's endpoint. Its
// texts come from the playground's string table.

#include "mcp_ui_core/services/model_pricing_service.h"
#include "mcp_ui_core/widgets/model_search_picker_view.h"

#include <optional>

namespace mcp_ui_core {

struct ModelSearchPickerOptions {
    QStringList models;
    QString currentModel;
    std::function<void(const QString&)> onSelected;
    std::function<QCoro::Task<QStringList>()> onReload;
    std::function<bool(const QString&)> supportsImages;
    std::function<std::optional<ModelPriceInfo>(const QString&)> priceOf;
    std::function<std::optional<QString>(const std::optional<ModelPriceInfo>&)> badgeOf;
};

class _ModelSearchPickerContent : public ModelSearchPickerView {
    Q_OBJECT
public:
    _ModelSearchPickerContent(ModelSearchPickerOptions options, std::function<void()> onClose,
                              QWidget* parent = nullptr);

    static ModelSearchTexts texts();
};

class _ModelSearchPickerDialog {
public:
    // Opens the picker over `context`'s window and completes when it closes.
    // The content is handed back through `opened` (tests, and a form that
    // tells it about prices arriving).
    static QCoro::Task<void> open(QWidget* context, ModelSearchPickerOptions options,
                                  std::function<void(_ModelSearchPickerContent*)> opened = {});
};

} // namespace mcp_ui_core
