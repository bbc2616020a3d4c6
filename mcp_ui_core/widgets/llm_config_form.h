#pragma once
// The form that describes one model connection of the playground: provider,
// base endpoint URL, API key and model name, with the endpoint's model list
// and the searchable picker over it, a one-shot connection test, the price
// and context-window banner, and the on-device model picker for the embedded
// provider.
//
// The form keeps no configuration of its own. The host owns the provider and
// the three text controllers: the form edits the controllers in place, never
// writes the API key, and reports a chosen provider through the callback;
// the host then places the form again (update()) with the provider it keeps.
// Fetch and test run one at a time, each with a Cancel beside its button
// that ends the request itself. Results that arrive after the form has gone
// are dropped. UI thread only.

#include "mcp_core/models/llm_provider.h"
#include "mcp_core/utils/cancel_token.h"
#include "mcp_core/utils/date_time.h"
#include "mcp_core/utils/http_client.h"
#include "mcp_ui_core/services/model_pricing_service.h"
#include "mcp_ui_core/widgets/text_controller.h"

#include <QCoroTask>
#include <QHash>
#include <QPointer>
#include <QSet>
#include <QStringList>
#include <QWidget>

#include <chrono>
#include <deque>
#include <functional>
#include <optional>

class QComboBox;
class QFrame;
class QLabel;
class QLineEdit;
class QPushButton;
class QToolButton;

namespace mcp_ui_core {

class AsyncAction;
class SecretField;
class _ModelSearchPickerContent;

// Where the form looks when a field is blank, and how long its requests may
// take; tests point the bases at loopback.
struct LlmConfigFormEndpoints {
    QString openAiBase = QStringLiteral("https://api.openai.com/v1");
    QString mistralBase = QStringLiteral("https://api.mistral.ai/v1");
    // Written into a blank base URL field of the ollama provider.
    QString ollamaBase = QStringLiteral("http://127.0.0.1:11434/api");
    // Shown in the base URL hint beside the Ollama endpoint.
    QString openAiCompatibleExample = QStringLiteral("http://127.0.0.1:58101/v1");
    std::chrono::milliseconds modelListTimeout{10000};
    // A connection test that takes longer has failed; the configuration's own
    // limit (ten minutes by default) is for real turns.
    std::chrono::milliseconds testLimit{60000};
};

class LlmConfigForm : public QWidget {
    Q_OBJECT
public:
    LlmConfigForm(mcp_core::LlmProvider provider, std::function<void(mcp_core::LlmProvider)> onProviderChanged,
                  TextController* modelController, TextController* apiKeyController, TextController* baseUrlController,
                  QWidget* parent = nullptr);
    ~LlmConfigForm() override;

    // The host places the form again: a new provider, or other controllers.
    void update(mcp_core::LlmProvider provider, TextController* modelController, TextController* apiKeyController,
                TextController* baseUrlController);
    mcp_core::LlmProvider provider() const { return _provider; }

    static const LlmConfigFormEndpoints& endpoints();
    // nullopt: the public defaults.
    static void setEndpoints(std::optional<LlmConfigFormEndpoints> endpoints);

    static bool showBaseUrl(mcp_core::LlmProvider provider);
    static bool offersModelList(mcp_core::LlmProvider provider);
    // The model written into an empty model field when the provider is chosen.
    static std::optional<QString> defaultModelFor(mcp_core::LlmProvider provider);
    static QStringList _getModelsForProvider(mcp_core::LlmProvider provider);
    static bool _isMultimodalModel(const QString& name);

    // The fetched names, else the provider's suggestions.
    QStringList offeredModels() const;
    const QStringList& fetchedModels() const { return _fetched; }
    bool isFetching() const;
    bool isTesting() const;
    // The grey note under the model field after an answer outside 200..299 (empty otherwise).
    QString modelListNote() const { return _listNote; }

    // Fetches the endpoint's model names; while a fetch runs, the current list
    // at once. A failure is shown in a snack and leaves the list as it was.
    QCoro::Task<QStringList> _fetchAvailableModels();
    // Starts the connection test (nothing while one runs).
    void _testLlmConnection();
    void cancelFetch();
    void cancelTest();
    void _openModelSearchPicker(const QStringList& names);
    void _applyDefaultBaseUrlIfNeeded();

    // Prices.
    QCoro::Task<void> _refreshCurrentPriceAsync(bool force = false);
    const std::optional<ModelPriceInfo>& currentPrice() const { return _currentPrice; }
    bool isPriceLoading() const { return _priceLoading; }
    std::optional<ModelPriceInfo> _getPriceForOption(const QString& name);
    static std::optional<QString> _formatDropdownBadge(const std::optional<ModelPriceInfo>& price);
    // "local", "live", "live · 5m ago", "cached".
    static QString priceSourceLabel(const ModelPriceInfo& price, const std::optional<mcp_core::DateTime>& fetchedAt,
                                    const mcp_core::DateTime& now);
    struct BannerText {
        QString title;
        QString detail; // one or two lines
        bool hasPrice = false;
    };
    // Nothing when the price neither has a price, nor a context, nor is free.
    static std::optional<BannerText> bannerText(const ModelPriceInfo& price, const QString& source);
    // The per-name lookups waiting or running.
    int pendingPriceLookups() const { return static_cast<int>(_pricePending.size()); }
    static constexpr int kParallelPriceLookups = 4;

Q_SIGNALS:
    // A fetch or a test ended (also when it failed or was cancelled).
    void fetchEnded();
    void testEnded();

protected:
    void changeEvent(QEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void build();
    void relabel();
    void refreshLayout();
    void refreshButtons();
    void refreshModelField();
    void refreshBanner();
    void fillProviders();
    void onProviderChosen(int index);
    void bind(TextController* model, TextController* apiKey, TextController* baseUrl);
    void _onModelCtrlChanged();
    void _onBaseUrlChanged();
    void onBaseEdited(const QString& text);
    void clearFetched();
    void startPrices();
    void pumpPriceLookups();
    QCoro::Task<void> lookUpPrice(QString name, int generation);
    QCoro::Task<void> runTest(mcp_core::CancelToken cancel);
    mcp_core::LlmConfig priceConfig(const QString& model) const;
    void rebuildEmbeddedPicker();

    mcp_core::LlmProvider _provider;
    std::function<void(mcp_core::LlmProvider)> _onProviderChanged;
    QPointer<TextController> _model;
    QPointer<TextController> _apiKey;
    QPointer<TextController> _baseUrl;
    QMetaObject::Connection _modelListener;
    QMetaObject::Connection _baseListener;

    // _LlmConfigFormState
    QStringList _fetched;
    QString _listNote;
    std::optional<ModelPriceInfo> _currentPrice;
    bool _priceLoading = false;
    QHash<QString, ModelPriceInfo> _optionPrices;
    QSet<QString> _pricePending;
    std::deque<QString> _priceQueue;
    int _priceRunning = 0;
    int _priceGeneration = 0;
    bool _started = false;
    bool _askedForNone = false;

    mcp_core::HttpClient _http;
    AsyncAction* _fetchAction = nullptr;
    AsyncAction* _testAction = nullptr;
    QPointer<_ModelSearchPickerContent> _picker;

    QLabel* _providerLabel = nullptr;
    QComboBox* _providerBox = nullptr;
    QWidget* _fields = nullptr;
    QLabel* _baseLabel = nullptr;
    QLineEdit* _baseEdit = nullptr;
    QLabel* _baseHint = nullptr;
    QLabel* _keyLabel = nullptr;
    SecretField* _keyField = nullptr;
    QLabel* _modelLabel = nullptr;
    QPushButton* _modelButton = nullptr;
    QToolButton* _modelReload = nullptr;
    QToolButton* _modelDrop = nullptr;
    QLabel* _modelHelp = nullptr;
    QLabel* _modelNote = nullptr;
    QFrame* _banner = nullptr;
    QLabel* _bannerIcon = nullptr;
    QLabel* _bannerTitle = nullptr;
    QLabel* _bannerDetail = nullptr;
    QToolButton* _bannerRefresh = nullptr;
    QLabel* _bannerSpinner = nullptr;
    QPushButton* _fetchButton = nullptr;
    QPushButton* _fetchCancel = nullptr;
    QPushButton* _testButton = nullptr;
    QPushButton* _testCancel = nullptr;
    QWidget* _fetchBox = nullptr;
    QWidget* _embeddedBox = nullptr;
    QWidget* _embeddedPicker = nullptr;
};

} // namespace mcp_ui_core
