#pragma once
// The application's on-device model picker, shown by the LLM settings dialog
// and form. Without a task server client it manages the device's models and
// the application's on-device adapter; with one (server mode) the models the
// task server hosts, following its download jobs once a second while shown.

#include "mcp_ui_core/widgets/embedded_llm/model_picker_view.h"
#include "norbrel_api/services/server_api_client.h"

#include <optional>

namespace norbrel {

class EmbeddedModelPickerWidget : public mcp_ui_core::ModelPickerView {
    Q_OBJECT
public:
    EmbeddedModelPickerWidget(QString selectedFilename, std::function<void(const QString&)> onSelected,
                              std::optional<norbrel_api::ServerApiClient> serverClient = std::nullopt,
                              QWidget* parent = nullptr);

    bool _isServerMode() const { return _serverClient.has_value(); }

    static mcp_ui_core::ModelPickerPolicy applicationPolicy(const std::optional<norbrel_api::ServerApiClient>& client);

private:
    std::optional<norbrel_api::ServerApiClient> _serverClient;
};

// The add-by-URL dialog; with a client the entry goes to the server's list.
class AddGgufDialog {
public:
    static QCoro::Task<std::optional<mcp_ui_core::EmbeddedGgufModel>> show(
        QWidget* context, std::optional<norbrel_api::ServerApiClient> serverClient = std::nullopt);
};

// The hub discovery page; with a client the entries go to the server's list.
class HfDiscoverDialog {
public:
    static QCoro::Task<std::optional<std::vector<mcp_ui_core::EmbeddedGgufModel>>> show(
        QWidget* context, std::optional<norbrel_api::ServerApiClient> serverClient = std::nullopt);
};

} // namespace norbrel
