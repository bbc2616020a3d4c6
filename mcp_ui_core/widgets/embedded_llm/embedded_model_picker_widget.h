#pragma once
// The playground library's on-device model picker, shown by the playground's
// model configuration form: the device's models through the library's model
// store and the on-device driver registered in the playground's slot (none:
// a notice, no GPU, and loads fail). Its texts come from the playground's
// string table.

#include "mcp_ui_core/widgets/embedded_llm/model_picker_view.h"

namespace mcp_ui_core {

class EmbeddedModelPickerWidget : public ModelPickerView {
    Q_OBJECT
public:
    EmbeddedModelPickerWidget(QString selectedFilename, std::function<void(const QString&)> onSelected,
                              QWidget* parent = nullptr);

    static ModelPickerPolicy libraryPolicy();
};

} // namespace mcp_ui_core
