/*
 * Builds and drives the form where a user picks an LLM provider, edits its base URL, key and
 * model, loads the model list, tests the connection and sees prices. The values live in the host's
 * text controllers: edits go into them, and a change of model or URL redraws the field and
 * restarts the price lookup. A chosen provider goes out through a callback and takes effect when
 * the host passes it back through update. Slow work runs in detached coroutines, which check a
 * guarded pointer before they touch the form again after a wait, and a generation counter discards
 * prices asked for an earlier provider.
 */
#include "mcp_ui_core/widgets/llm_config_form.h"
#include "mcp_ui_core/utils/text_contrast.h"

#include "mcp_ui_core/utils/provider_names.h"

#include "mcp_core/llm/llm_service.h"
#include "mcp_core/models/chat_message.h"
#include "mcp_core/utils/clock.h"
#include "mcp_core/utils/error_text.h"
#include "mcp_ui_core/mcp_localizations.h"
#include "mcp_ui_core/services/embedded_llm/embedded_llm_driver.h"
#include "mcp_ui_core/widgets/async_action.h"
#include "mcp_ui_core/widgets/embedded_llm/embedded_model_picker_widget.h"
#include "mcp_ui_core/widgets/embedded_llm/picker_host.h"
#include "mcp_ui_core/widgets/model_search_picker.h"
#include "mcp_ui_core/widgets/secret_field.h"

#include <nlohmann/json.hpp>

#include <QComboBox>
#include <QCoroFuture>
#include <QEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPromise>
#include <QPushButton>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

namespace mcp_ui_core {

using mcp_core::LlmProvider;

namespace {

// Looked up on each call rather than kept, so relabel gets fresh texts after a language change.
QString l10n(const char* key) { return McpPlaygroundLocalizations::of().get(QString::fromLatin1(key)); }

// One slot for the whole process, shared by the forms in it. Empty means that the built-in
// defaults apply.
std::optional<LlmConfigFormEndpoints>& endpointSlot() {
    static std::optional<LlmConfigFormEndpoints> slot;
    return slot;
}

// A fixed rate: the euro amounts on the banner are computed from the dollar prices, not looked up.
constexpr double kEuroPerDollar = 0.92;
// Counted in QString's UTF-16 units; a longer reply to the connection test is cut here before it
// is quoted.
constexpr int kQuotedReplyLength = 500;

QString money(double amount) { return QString::number(amount, 'f', 2); }

// One positive side is enough: input 0 with output 0.60 counts as a price, while a known 0 and 0
// does not.
bool hasPrice(const ModelPriceInfo& p) {
    return p.isKnown() && (p.inputPricePerMillion() > 0 || p.outputPricePerMillion() > 0);
}
// A context window of 0 is treated like one that is not given.
bool hasContext(const ModelPriceInfo& p) { return p.contextWindow() && *p.contextWindow() >= 1; }

// Lets callers append a path that starts with a slash: "host//" becomes "host", and a text of
// slashes alone becomes empty.
QString withoutTrailingSlashes(QString text) {
    while (text.endsWith(QLatin1Char('/'))) text.chop(1);
    return text;
}

// The label has no parent yet; the layout it is added to gives it one.
QLabel* boldLabel(const QString& objectName) {
    auto* label = new QLabel;
    label->setObjectName(objectName);
    QFont f = label->font();
    f.setBold(true);
    label->setFont(f);
    return label;
}

// The result of the connection test, over the form's window; nobody waits for it.
QCoro::Task<void> showResultDialog(QPointer<QWidget> context, bool success, QString title, QString text,
                                   QString button) {
    // Without a window to sit on or an installed host nothing is shown, so the outcome of the test
    // then passes silently.
    if (!context || !PickerHost::isInstalled()) co_return;
    auto* content = new QWidget;
    content->setObjectName(success ? QStringLiteral("connectionSuccess") : QStringLiteral("connectionFailure"));
    auto* col = new QVBoxLayout(content);
    auto* head = new QHBoxLayout;
    auto* icon = new QLabel;
    const QColor tint = success ? QColor(0x2E, 0x7D, 0x32) : QColor(0xC6, 0x28, 0x28);
    icon->setPixmap(
        PickerHost::iconOrNone(success ? PickerIcon::checkCircle : PickerIcon::errorCircle, tint, 24).pixmap(24, 24));
    head->addWidget(icon);
    auto* heading = boldLabel(QStringLiteral("connectionTitle"));
    heading->setText(title);
    head->addWidget(heading, 1);
    col->addLayout(head);
    auto* body = new QLabel(text);
    body->setObjectName(QStringLiteral("connectionText"));
    body->setWordWrap(true);
    body->setTextInteractionFlags(Qt::TextSelectableByMouse);
    col->addWidget(body);
    auto* row = new QHBoxLayout;
    row->addStretch(1);
    auto* close = new QPushButton(button);
    close->setObjectName(QStringLiteral("connectionClose"));
    // Tied to content as the receiver, so the raw pointer in the lambda cannot be used after
    // content is gone. The host is asked for again because it may have been removed since the
    // dialog opened.
    QObject::connect(close, &QPushButton::clicked, content, [content] {
        if (PickerHost::isInstalled()) PickerHost::current().answer(content, QVariant());
    });
    row->addWidget(close);
    col->addLayout(row);
    HostDialogShape shape;
    shape.maxWidth = 480;
    auto presenting = PickerHost::current().present(context, content, shape);
    co_await presenting;
}

// Starts `task` without waiting for it: it runs on by itself and checks its
// own guards after each resume.
template <class T>
void startDetached(QCoro::Task<T> task) {
    // QCoro runs a task as soon as it is called, and dropping the Task object does not stop the
    // coroutine. Its return value is lost here, so tasks started this way leave their results in
    // the form's members.
    Q_UNUSED(task);
}

// An embedded provider without a driver is displayed as none. Only the display changes: _provider
// keeps the value the host gave.
LlmProvider shownProvider(LlmProvider p) {
    if (p == LlmProvider::embedded && !EmbeddedLlmDriver::current()) return LlmProvider::none;
    return p;
}

// Either the names or the status that refused them. Both empty means that the endpoint listed
// nothing, or that there was no address to ask.
struct ModelList {
    QStringList names;
    std::optional<int> refusedStatus; // an answer outside 200..299
};

// Keys under four characters are left alone: a very short one would match all over ordinary text,
// and replacing an empty pattern would insert the mask between the characters.
QString scrubKey(QString text, const QString& key) {
    if (key.size() >= 4) text.replace(key, QStringLiteral("••••"));
    return text;
}

// The endpoint's model names. Everything it needs it holds by value, so the
// form may go while it waits.
QCoro::Task<ModelList> requestModelNames(mcp_core::HttpClient http, LlmProvider provider, QString base, QString key,
                                         LlmConfigFormEndpoints ends, mcp_core::CancelToken cancel) {
    mcp_core::HttpRequest request;
    const bool ollama = provider == LlmProvider::ollama;
    if (ollama) {
        // The base may be given with or without its API path: "host/" and "host/api/" both end up
        // as "host/api/tags". The slashes go first, or the check for "/api" would miss the second
        // form.
        QString root = withoutTrailingSlashes(base.isEmpty() ? ends.ollamaBase : base);
        if (!root.endsWith(QLatin1String("/api"))) root += QStringLiteral("/api");
        request = mcp_core::HttpRequest::get(QUrl(root + QStringLiteral("/tags")));
    } else {
        QString root = base;
        // Only OpenAI and Mistral have an address to fall back on. Any other provider that comes
        // here without a base gets an empty list and no request is sent.
        if (root.isEmpty()) {
            if (provider == LlmProvider::openai) root = ends.openAiBase;
            else if (provider == LlmProvider::mistral) root = ends.mistralBase;
            else co_return ModelList{};
        }
        request = mcp_core::HttpRequest::get(QUrl(withoutTrailingSlashes(root) + QStringLiteral("/models")));
        request.withHeader("Accept", "application/json");
    }
    // Sent for Ollama too when a key is given, for servers that sit behind a login; an empty key
    // adds no header.
    if (!key.isEmpty()) request.withHeader("Authorization", "Bearer " + key.toUtf8());
    request.withTimeout(ends.modelListTimeout);

    mcp_core::HttpResponse response;
    try {
        auto sending = http.send(request, cancel);
        response = co_await sending;
    } catch (const mcp_core::HttpError&) {
        // HttpError passes through with its type intact. Other exceptions are rebuilt as a
        // runtime_error whose message has the key masked, at the cost of their original type.
        throw;
    } catch (const std::exception& e) {
        throw std::runtime_error(scrubKey(mcp_core::messageOf(e), key).toStdString());
    }
    // A refusal is returned as data, not thrown. A 401, for example, gives no names and
    // refusedStatus 401, which the form shows as a note while it goes on offering the built-in
    // names.
    if (!response.isSuccess()) co_return ModelList{{}, response.status};
    const mcp_core::Json body = response.json();
    // A malformed body throws instead of returning an empty list, so the caller never reaches the
    // lines that would overwrite the list and note it already holds.
    if (!body.is_object()) throw std::runtime_error("The model list is not a JSON object");
    // Ollama answers {"models": [{"name": ...}]}, the OpenAI style is {"data": [{"id": ...}]}.
    const char* listKey = ollama ? "models" : "data";
    const char* nameKey = ollama ? "name" : "id";
    ModelList out;
    const auto list = body.find(listKey);
    // A missing or null list counts as empty; any other type that is not an array is an error.
    if (list != body.end() && !list->is_null()) {
        if (!list->is_array())
            throw std::runtime_error(std::string("The model list's \"") + listKey + "\" is not a list");
        for (const auto& entry : *list) {
            // Unusable entries are skipped one by one, so a single bad one does not cost the rest.
            // Order and duplicates stay as the endpoint sent them.
            if (!entry.is_object()) continue;
            const auto name = entry.find(nameKey);
            if (name == entry.end() || !name->is_string()) continue;
            const QString text = QString::fromStdString(name->get<std::string>());
            if (!text.isEmpty()) out.names.append(text);
        }
    }
    co_return out;
}

} // namespace

// ---- the provider table -------------------------------------------------

const LlmConfigFormEndpoints& LlmConfigForm::endpoints() {
    // The result refers either to the slot or to these defaults. A reference into the slot does
    // not survive a setEndpoints call, so code that waits must take a copy, as requestModelNames
    // does with its by-value parameter.
    static const LlmConfigFormEndpoints defaults;
    return endpointSlot() ? *endpointSlot() : defaults;
}

// Passing nullopt brings the defaults back. A form that is already built keeps the old addresses
// in its hint and placeholder until relabel runs again.
void LlmConfigForm::setEndpoints(std::optional<LlmConfigFormEndpoints> endpoints) {
    endpointSlot() = std::move(endpoints);
}

// Governs only what is visible. The fetch, the test and the price lookup read the URL controller
// whatever this returns.
bool LlmConfigForm::showBaseUrl(LlmProvider p) {
    return p == LlmProvider::ollama || p == LlmProvider::openaiCompatible || p == LlmProvider::mistral;
}

// Decides whether the fetch button and its Cancel are shown. Claude and Gemini are left out and
// start from the built-in names.
bool LlmConfigForm::offersModelList(LlmProvider p) {
    return p == LlmProvider::ollama || p == LlmProvider::openai || p == LlmProvider::mistral ||
           p == LlmProvider::openaiCompatible;
}

// Nullopt where no name can be assumed, as with Ollama or a compatible server, whose models depend
// on what is installed there. The model field then stays as it is.
std::optional<QString> LlmConfigForm::defaultModelFor(LlmProvider p) {
    switch (p) {
    case LlmProvider::openai: return QStringLiteral("gpt-4o-mini");
    case LlmProvider::claude: return QStringLiteral("claude-3-5-sonnet-latest");
    case LlmProvider::gemini: return QStringLiteral("gemini-2.5-flash");
    case LlmProvider::mistral: return QStringLiteral("mistral-large-latest");
    default: return std::nullopt;
    }
}

// The names on offer while nothing has been fetched. A provider without an entry gives an empty
// list, and the help line then says that none are loaded.
QStringList LlmConfigForm::_getModelsForProvider(LlmProvider p) {
    switch (p) {
    case LlmProvider::openai:
        return {QStringLiteral("o3-mini"), QStringLiteral("gpt-4.5-preview"), QStringLiteral("gpt-4o"),
                QStringLiteral("gpt-4o-mini"), QStringLiteral("o1")};
    case LlmProvider::claude:
        return {QStringLiteral("claude-3-7-sonnet"), QStringLiteral("claude-3-5-sonnet-latest"),
                QStringLiteral("claude-3-5-haiku-latest"), QStringLiteral("claude-3-opus-latest")};
    case LlmProvider::gemini:
        return {QStringLiteral("gemini-3.7-flash"), QStringLiteral("gemini-3.7-pro"),
                QStringLiteral("gemini-2.5-flash"), QStringLiteral("gemini-2.5-pro"),
                QStringLiteral("gemini-2.0-flash")};
    case LlmProvider::mistral:
        return {QStringLiteral("mistral-large-latest"), QStringLiteral("pixtral-large-latest"),
                QStringLiteral("codestral-latest"), QStringLiteral("open-mixtral-8x22b")};
    default: return {};
    }
}

// A guess from the name alone, by substring and ignoring case: "gpt-4o-mini" matches through "4o",
// "o1" matches nothing. Short markers such as "vl" also hit names that merely contain those
// letters.
bool LlmConfigForm::_isMultimodalModel(const QString& name) {
    static const char* const markers[] = {"vision", "vl", "image", "4o", "gemini", "claude-3", "pixtral"};
    const QString lower = name.toLower();
    for (const char* m : markers)
        if (lower.contains(QLatin1String(m))) return true;
    return false;
}

// ---- construction -------------------------------------------------------

LlmConfigForm::LlmConfigForm(LlmProvider provider, std::function<void(LlmProvider)> onProviderChanged,
                             TextController* modelController, TextController* apiKeyController,
                             TextController* baseUrlController, QWidget* parent)
    : QWidget(parent), _provider(provider), _onProviderChanged(std::move(onProviderChanged)) {
    setObjectName(QStringLiteral("llmConfigForm"));
    _fetchAction = new AsyncAction(this);
    _testAction = new AsyncAction(this);
    // Has to run before the lines below, which hand its buttons to the two actions. The actions in
    // turn must exist before relabel, because refreshButtons asks both whether they are busy.
    build();
    _fetchAction->setCancelButton(_fetchCancel);
    _fetchAction->disableWhileBusy(_fetchButton);
    _fetchAction->disableWhileBusy(_modelReload);
    _testAction->setCancelButton(_testCancel);
    _testAction->disableWhileBusy(_testButton);
    connect(_fetchAction, &AsyncAction::busyChanged, this, &LlmConfigForm::refreshButtons);
    connect(_testAction, &AsyncAction::busyChanged, this, &LlmConfigForm::refreshButtons);
    // Comes before the default address is applied: that text is written into the host's controller
    // and reaches the line edit through the listener connected here.
    bind(modelController, apiKeyController, baseUrlController);
    _applyDefaultBaseUrlIfNeeded();
    relabel();
    refreshLayout();
}

LlmConfigForm::~LlmConfigForm() {
    // The host's controllers outlive the form; only the listeners go.
    if (_modelListener) disconnect(_modelListener);
    if (_baseListener) disconnect(_baseListener);
}

// Only creates and arranges the widgets, and the layouts take them over as children. Most texts
// come from relabel, and visibility is settled by refreshLayout, so both must run before the form
// is shown.
void LlmConfigForm::build() {
    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);
    _providerLabel = boldLabel(QStringLiteral("providerLabel"));
    root->addWidget(_providerLabel);
    _providerBox = new QComboBox;
    _providerBox->setObjectName(QStringLiteral("providerBox"));
    // activated fires only when the user picks an entry, so fillProviders can move the index
    // without the host being told of a choice.
    connect(_providerBox, &QComboBox::activated, this, &LlmConfigForm::onProviderChosen);
    root->addWidget(_providerBox);

    _fields = new QWidget;
    auto* col = new QVBoxLayout(_fields);
    col->setContentsMargins(0, 8, 0, 0);
    _baseLabel = boldLabel(QStringLiteral("baseUrlLabel"));
    col->addWidget(_baseLabel);
    _baseEdit = new QLineEdit;
    _baseEdit->setObjectName(QStringLiteral("baseUrlEdit"));
    // textEdited reports typing only, not setText, so copying the controller's text into the edit
    // does not send it back again.
    connect(_baseEdit, &QLineEdit::textEdited, this, &LlmConfigForm::onBaseEdited);
    col->addWidget(_baseEdit);
    _baseHint = new QLabel;
    _baseHint->setObjectName(QStringLiteral("baseUrlHint"));
    holdReadableTone(_baseHint, QColor(0x808080));
    col->addWidget(_baseHint);

    _keyLabel = boldLabel(QStringLiteral("apiKeyLabel"));
    col->addWidget(_keyLabel);
    // Starts without a controller; bind attaches the host's.
    _keyField = new SecretField(nullptr);
    _keyField->setObjectName(QStringLiteral("apiKeyField"));
    col->addWidget(_keyField);

    _modelLabel = boldLabel(QStringLiteral("modelLabel"));
    col->addWidget(_modelLabel);
    auto* modelRow = new QHBoxLayout;
    _modelButton = new QPushButton;
    _modelButton->setObjectName(QStringLiteral("modelField"));
    _modelButton->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    _modelButton->setStyleSheet(QStringLiteral("text-align: left; padding: 6px;"));
    // The list is worked out at the click, so the picker opens with the names held at that moment.
    connect(_modelButton, &QPushButton::clicked, this, [this] { _openModelSearchPicker(offeredModels()); });
    modelRow->addWidget(_modelButton, 1);
    _modelReload = new QToolButton;
    _modelReload->setObjectName(QStringLiteral("modelReload"));
    connect(_modelReload, &QToolButton::clicked, this, [this] { startDetached(_fetchAvailableModels()); });
    modelRow->addWidget(_modelReload);
    _modelDrop = new QToolButton;
    _modelDrop->setObjectName(QStringLiteral("modelDropDown"));
    _modelDrop->setArrowType(Qt::DownArrow);
    connect(_modelDrop, &QToolButton::clicked, this, [this] { _openModelSearchPicker(offeredModels()); });
    modelRow->addWidget(_modelDrop);
    col->addLayout(modelRow);
    _modelHelp = new QLabel;
    _modelHelp->setObjectName(QStringLiteral("modelHelp"));
    _modelHelp->setWordWrap(true);
    col->addWidget(_modelHelp);
    _modelNote = new QLabel;
    _modelNote->setObjectName(QStringLiteral("modelListNote"));
    holdReadableTone(_modelNote, QColor(0x808080));
    _modelNote->setWordWrap(true);
    col->addWidget(_modelNote);

    _banner = new QFrame;
    _banner->setObjectName(QStringLiteral("priceBanner"));
    auto* bannerRow = new QHBoxLayout(_banner);
    _bannerIcon = new QLabel;
    bannerRow->addWidget(_bannerIcon);
    auto* bannerText = new QVBoxLayout;
    _bannerTitle = new QLabel;
    _bannerTitle->setObjectName(QStringLiteral("priceBannerTitle"));
    _bannerDetail = new QLabel;
    _bannerDetail->setObjectName(QStringLiteral("priceBannerDetail"));
    for (QLabel* l : {_bannerTitle, _bannerDetail}) {
        QFont f = l->font();
        f.setPointSize(12);
        l->setFont(f);
        bannerText->addWidget(l);
    }
    bannerRow->addLayout(bannerText, 1);
    _bannerRefresh = new QToolButton;
    _bannerRefresh->setObjectName(QStringLiteral("priceBannerRefresh"));
    _bannerRefresh->setFixedSize(28, 28);
    connect(_bannerRefresh, &QToolButton::clicked, this, [this] { startDetached(_refreshCurrentPriceAsync(true)); });
    bannerRow->addWidget(_bannerRefresh);
    _bannerSpinner = new QLabel;
    _bannerSpinner->setObjectName(QStringLiteral("priceBannerSpinner"));
    // The same size as the refresh button, because the two take turns and the banner's text should
    // not shift when they swap.
    _bannerSpinner->setFixedSize(28, 28);
    bannerRow->addWidget(_bannerSpinner);
    col->addWidget(_banner);

    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(12);
    // A box of its own, so that refreshLayout can hide the button and its Cancel together. The
    // test buttons need no member for their box: they go along with the other fields.
    _fetchBox = new QWidget;
    auto* fetchRow = new QHBoxLayout(_fetchBox);
    fetchRow->setContentsMargins(0, 0, 0, 0);
    _fetchButton = new QPushButton;
    _fetchButton->setObjectName(QStringLiteral("fetchModelsButton"));
    connect(_fetchButton, &QPushButton::clicked, this, [this] { startDetached(_fetchAvailableModels()); });
    fetchRow->addWidget(_fetchButton, 1);
    _fetchCancel = new QPushButton;
    _fetchCancel->setObjectName(QStringLiteral("fetchModelsCancel"));
    fetchRow->addWidget(_fetchCancel);
    buttons->addWidget(_fetchBox, 1);
    auto* testBox = new QWidget;
    auto* testRow = new QHBoxLayout(testBox);
    testRow->setContentsMargins(0, 0, 0, 0);
    _testButton = new QPushButton;
    _testButton->setObjectName(QStringLiteral("testConnectionButton"));
    connect(_testButton, &QPushButton::clicked, this, &LlmConfigForm::_testLlmConnection);
    testRow->addWidget(_testButton, 1);
    _testCancel = new QPushButton;
    _testCancel->setObjectName(QStringLiteral("testConnectionCancel"));
    testRow->addWidget(_testCancel);
    buttons->addWidget(testBox, 1);
    col->addLayout(buttons);
    root->addWidget(_fields);

    // Stays empty until rebuildEmbeddedPicker puts the picker into its layout.
    _embeddedBox = new QWidget;
    _embeddedBox->setObjectName(QStringLiteral("embeddedBox"));
    auto* embeddedCol = new QVBoxLayout(_embeddedBox);
    embeddedCol->setContentsMargins(0, 8, 0, 0);
    root->addWidget(_embeddedBox);
    root->addStretch(1);
}

// Replaces only the controllers that differ, so calling it again with the same ones is cheap. The
// old listener must be cut before a new one is made, or the previous controller would go on
// driving the form. The model and URL controllers may be null.
void LlmConfigForm::bind(TextController* model, TextController* apiKey, TextController* baseUrl) {
    if (model != _model) {
        if (_modelListener) disconnect(_modelListener);
        _model = model;
        if (_model)
            _modelListener = connect(_model, &TextController::changed, this, &LlmConfigForm::_onModelCtrlChanged);
    }
    if (baseUrl != _baseUrl) {
        if (_baseListener) disconnect(_baseListener);
        _baseUrl = baseUrl;
        if (_baseUrl)
            _baseListener = connect(_baseUrl, &TextController::changed, this, &LlmConfigForm::_onBaseUrlChanged);
    }
    // The field's own controller is compared too, so it gets attached even if _apiKey already
    // holds the same pointer.
    if (apiKey != _apiKey || _keyField->controller() != apiKey) {
        _apiKey = apiKey;
        _keyField->setController(apiKey);
    }
    if (_baseUrl && _baseEdit->text() != _baseUrl->text()) _baseEdit->setText(_baseUrl->text());
    refreshModelField();
}

void LlmConfigForm::update(LlmProvider provider, TextController* model, TextController* apiKey,
                           TextController* baseUrl) {
    // Both comparisons must be made before the next lines overwrite the members they look at.
    const bool providerChanged = provider != _provider;
    const bool controllersChanged = model != _model || baseUrl != _baseUrl;
    _provider = provider;
    bind(model, apiKey, baseUrl);
    if (providerChanged) {
        _applyDefaultBaseUrlIfNeeded();
        // The prices held and queued are keyed by model name alone, so they would be wrong under
        // another provider. Raising the generation makes lookups still under way drop their
        // results. _priceRunning is not reset, since those lookups each still count themselves out
        // when they end.
        _optionPrices.clear();
        _pricePending.clear();
        _priceQueue.clear();
        ++_priceGeneration;
        _listNote.clear();
    }
    refreshLayout();
    if (providerChanged || controllersChanged) startDetached(_refreshCurrentPriceAsync());
}

void LlmConfigForm::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // The starting work below runs on the first show only; hiding the form and showing it again
    // does not repeat it.
    if (_started) return;
    _started = true;
    QPointer<LlmConfigForm> self(this);
    if (_provider == LlmProvider::embedded && !EmbeddedLlmDriver::current()) {
        // Right after the first frame, once: the host switches to none.
        QTimer::singleShot(0, this, [this] {
            // Looked at again because the form may have been hidden before the timer fired. With
            // this as the timer's context the call is dropped if the form is destroyed.
            if (!isVisible() || _askedForNone) return;
            _askedForNone = true;
            if (_onProviderChanged) _onProviderChanged(LlmProvider::none);
        });
    }
    startPrices();
    const bool hasBase = _baseUrl && !_baseUrl->text().trimmed().isEmpty();
    const bool hasKey = _apiKey && !_apiKey->text().trimmed().isEmpty();
    // Loads the list unasked only when there is something to ask with: a URL, a key, or Ollama,
    // which works without a key.
    if (_fetched.isEmpty() && (hasBase || hasKey || _provider == LlmProvider::ollama))
        startDetached(_fetchAvailableModels());
}

// Refreshes the price twice: at once with whatever can be found now, and again when the catalog
// has been prefetched, which may know a model the first round did not.
void LlmConfigForm::startPrices() {
    QPointer<LlmConfigForm> self(this);
    // The guarded pointer is a parameter, not a capture. Captures live in the lambda object, a
    // temporary that is gone after this statement, while parameters are copied into the
    // coroutine's own frame and last through its waits.
    startDetached([](QPointer<LlmConfigForm> form) -> QCoro::Task<void> {
        auto prefetching = ModelPricingService::prefetchCatalog();
        co_await prefetching;
        if (form && form->isVisible()) {
            auto refreshing = form->_refreshCurrentPriceAsync();
            co_await refreshing;
        }
    }(self));
    startDetached(_refreshCurrentPriceAsync());
}

// ---- providers ----------------------------------------------------------

void LlmConfigForm::fillProviders() {
    // Keeps the box silent while it is refilled and its index moved, as neither is a choice by the
    // user.
    const QSignalBlocker quiet(_providerBox);
    QList<LlmProvider> offered;
    for (LlmProvider p : mcp_core::kAllLlmProviders)
        if (p != LlmProvider::embedded || EmbeddedLlmDriver::current()) offered.append(p);
    // Comparing the counts is enough to spot a change: the embedded entry is the only one that
    // comes and goes, with its driver.
    if (_providerBox->count() != offered.size()) {
        _providerBox->clear();
        for (LlmProvider p : offered) _providerBox->addItem(shownProviderName(p), static_cast<int>(p));
    }
    int at = _providerBox->findData(static_cast<int>(_provider));
    // The embedded provider has no entry while its driver is absent, so the box falls back to
    // none.
    if (at < 0) at = _providerBox->findData(static_cast<int>(LlmProvider::none));
    _providerBox->setCurrentIndex(at);
}

// _provider is not set here: it changes only when the host calls update, which it may do from
// inside the callback. The default model goes in last and only into an empty field, so a name the
// user has entered survives a change of provider.
void LlmConfigForm::onProviderChosen(int index) {
    const auto chosen = static_cast<LlmProvider>(_providerBox->itemData(index).toInt());
    if (_onProviderChanged) _onProviderChanged(chosen);
    clearFetched();
    const auto fill = defaultModelFor(chosen);
    if (fill && _model && _model->text().isEmpty()) _model->setText(*fill);
}

// Brings the whole form in line with the provider. Visibility is decided from shownProvider, so an
// embedded provider without its driver looks the same as none.
void LlmConfigForm::refreshLayout() {
    fillProviders();
    const LlmProvider shown = shownProvider(_provider);
    const bool fields = shown != LlmProvider::none && shown != LlmProvider::embedded;
    _fields->setVisible(fields);
    _baseLabel->setVisible(showBaseUrl(shown));
    _baseEdit->setVisible(showBaseUrl(shown));
    _baseHint->setVisible(showBaseUrl(shown));
    _fetchBox->setVisible(offersModelList(shown));
    _embeddedBox->setVisible(shown == LlmProvider::embedded);
    rebuildEmbeddedPicker();
    refreshModelField();
    refreshButtons();
    refreshBanner();
}

void LlmConfigForm::rebuildEmbeddedPicker() {
    const bool wanted = shownProvider(_provider) == LlmProvider::embedded;
    if (!wanted) {
        // Deleted outright, since the picker exists only while the embedded provider is shown; Qt
        // takes a deleted widget out of its layout.
        delete _embeddedPicker;
        _embeddedPicker = nullptr;
        return;
    }
    // An existing picker is kept so that it does not lose its state on every refresh. The model
    // name is therefore passed in only when one is created.
    if (_embeddedPicker) return;
    QPointer<LlmConfigForm> self(this);
    _embeddedPicker = new EmbeddedModelPickerWidget(_model ? _model->text() : QString(), [self](const QString& name) {
        if (self && self->_model) self->_model->setText(name);
    });
    _embeddedBox->layout()->addWidget(_embeddedPicker);
}

// ---- fields -------------------------------------------------------------

void LlmConfigForm::_applyDefaultBaseUrlIfNeeded() {
    // A text of blanks counts as empty, while an address the user has entered is left alone. The
    // default goes into the host's controller, so the host sees it as well.
    if (_provider != LlmProvider::ollama || !_baseUrl || !_baseUrl->text().trimmed().isEmpty()) return;
    _baseUrl->setText(endpoints().ollamaBase);
}

void LlmConfigForm::onBaseEdited(const QString& text) {
    if (_baseUrl) _baseUrl->setText(text);
    // The held names came from the former address and may not exist at the new one, so typing
    // drops them along with the note.
    if (!_fetched.isEmpty() || !_listNote.isEmpty()) clearFetched();
}

void LlmConfigForm::clearFetched() {
    _fetched.clear();
    _listNote.clear();
    refreshModelField();
    refreshButtons();
}

void LlmConfigForm::_onModelCtrlChanged() {
    // Redraws the field at once and leaves the price to follow when its lookup ends.
    refreshModelField();
    startDetached(_refreshCurrentPriceAsync());
}

void LlmConfigForm::_onBaseUrlChanged() {
    // Typing arrives here too, by way of onBaseEdited and the controller. The texts are equal
    // then, and skipping setText keeps the cursor where the user is typing instead of sending it
    // to the end.
    if (_baseUrl && _baseEdit->text() != _baseUrl->text()) _baseEdit->setText(_baseUrl->text());
    startDetached(_refreshCurrentPriceAsync());
}

QStringList LlmConfigForm::offeredModels() const {
    // A fetch that ended without names falls back to the built-in ones as well.
    return _fetched.isEmpty() ? _getModelsForProvider(_provider) : _fetched;
}

bool LlmConfigForm::isFetching() const { return _fetchAction->isBusy(); }
bool LlmConfigForm::isTesting() const { return _testAction->isBusy(); }

void LlmConfigForm::refreshModelField() {
    const QString model = _model ? _model->text().trimmed() : QString();
    _modelButton->setText(model.isEmpty() ? l10n("selectOrSearchModel") : model);
    QFont f = _modelButton->font();
    f.setWeight(model.isEmpty() ? QFont::Normal : QFont::DemiBold);
    _modelButton->setFont(f);
    _modelButton->setStyleSheet(model.isEmpty() ? QStringLiteral("text-align: left; padding: 6px; color: grey;")
                                                : QStringLiteral("text-align: left; padding: 6px;"));
    const auto offered = offeredModels();
    // The count covers whatever is on offer, fetched or built in: OpenAI with nothing fetched
    // shows 5.
    _modelHelp->setText(offered.isEmpty() ? l10n("modelsNoneLoadedHelp")
                                          : QString::number(offered.size()) + l10n("modelsLoadedHelp"));
    _modelNote->setText(_listNote);
    _modelNote->setVisible(!_listNote.isEmpty());
}

// Runs whenever either action starts or ends, through busyChanged, and after the held list
// changes. It redraws the model field too, whose help line depends on that same list.
void LlmConfigForm::refreshButtons() {
    const QColor ink = palette().color(QPalette::ButtonText);
    const bool fetching = _fetchAction->isBusy();
    _fetchButton->setText(
        _fetched.isEmpty()
            ? l10n("fetchAvailableModels")
            : l10n("refreshModelsCount").replace(QStringLiteral("{count}"), QString::number(_fetched.size())));
    _fetchButton->setIcon(PickerHost::iconOrNone(fetching ? PickerIcon::hourglass : PickerIcon::refresh, ink, 16));
    _modelReload->setIcon(PickerHost::iconOrNone(fetching ? PickerIcon::hourglass : PickerIcon::refresh, ink, 16));
    const bool testing = _testAction->isBusy();
    _testButton->setIcon(PickerHost::iconOrNone(testing ? PickerIcon::hourglass : PickerIcon::speedometer, ink, 16));
    refreshModelField();
}

void LlmConfigForm::relabel() {
    _providerLabel->setText(l10n("provider"));
    _baseLabel->setText(l10n("baseEndpointUrl"));
    // The hint names the addresses in use, so overridden endpoints show up here as well.
    _baseHint->setText(l10n("baseEndpointHint")
                           .replace(QStringLiteral("{ollama}"), endpoints().ollamaBase)
                           .replace(QStringLiteral("{compatible}"), endpoints().openAiCompatibleExample));
    _baseEdit->setPlaceholderText(endpoints().ollamaBase);
    _keyLabel->setText(l10n("apiKey"));
    _modelLabel->setText(l10n("modelName"));
    _modelReload->setToolTip(l10n("fetchReloadModelsTooltip"));
    _modelReload->setAccessibleName(l10n("fetchReloadModelsTooltip"));
    _modelDrop->setToolTip(l10n("selectModelTooltip"));
    _modelDrop->setAccessibleName(l10n("selectModelTooltip"));
    _testButton->setText(l10n("testConnection"));
    _fetchCancel->setText(l10n("cancel"));
    _testCancel->setText(l10n("cancel"));
    _bannerRefresh->setToolTip(l10n("refreshLivePrice"));
    _bannerRefresh->setAccessibleName(l10n("refreshLivePrice"));
    // These two set the texts that depend on state, such as the model count or the age of a price,
    // so they must follow a change of language too.
    refreshButtons();
    refreshBanner();
}

void LlmConfigForm::changeEvent(QEvent* event) {
    if (event->type() == QEvent::LanguageChange) relabel();
    QWidget::changeEvent(event);
}

// ---- the model list -------------------------------------------------------

QCoro::Task<QStringList> LlmConfigForm::_fetchAvailableModels() {
    // A copy each time: QCoro's co_return of a named member moves out of it.
    if (_fetchAction->isBusy()) co_return QStringList(_fetched);
    QPointer<LlmConfigForm> self(this);
    // Turns the action's callback into something this coroutine can wait for. The promise is
    // shared because the action's coroutine may outlast this one or the other way round; it is
    // finished by the Finish guard, whose destructor runs on a return, a cancel or an exception
    // alike.
    auto done = std::make_shared<QPromise<void>>();
    done->start();
    QFuture<void> ended = done->future();
    _fetchAction->run([this, done](QPointer<QWidget> owner, mcp_core::CancelToken cancel) -> QCoro::Task<void> {
        // However the fetch ends, whoever waits for it is told.
        struct Finish {
            std::shared_ptr<QPromise<void>> promise;
            ~Finish() { promise->finish(); }
        } finish{done};
        // The fields are read and copied here, so edits made while the request runs do not affect
        // it.
        auto requesting = requestModelNames(_http, _provider, _baseUrl ? _baseUrl->text().trimmed() : QString(),
                                            _apiKey ? _apiKey->text().trimmed() : QString(), endpoints(), cancel);
        const ModelList list = co_await requesting;
        // If the form is gone there is nothing to write to; after a cancel the former list and
        // note stay in place.
        if (!owner || cancel.isCancelled()) co_return;
        const QStringList names = list.names;
        // A successful answer clears the note, a refused one sets it; an empty but successful list
        // leaves no note.
        _listNote =
            list.refusedStatus
                ? l10n("modelListHttpNote").replace(QStringLiteral("{status}"), QString::number(*list.refusedStatus))
                : QString();
        // Stored before the model is filled in, because that change redraws the help line, which
        // counts these names.
        _fetched = names;
        // Only an empty field is filled, so a chosen model is kept even if the endpoint did not
        // list it.
        if (!names.isEmpty() && _model && _model->text().trimmed().isEmpty()) _model->setText(names.first());
        refreshButtons();
    });
    // Resumes after a failed or cancelled fetch too. The caller then gets the list held from
    // before, and fetchEnded is still emitted.
    co_await ended;
    if (!self) co_return QStringList();
    Q_EMIT fetchEnded();
    co_return QStringList(_fetched);
}

void LlmConfigForm::cancelFetch() { _fetchAction->cancel(); }

void LlmConfigForm::_openModelSearchPicker(const QStringList& names) {
    // The callbacks below are kept by the dialog, which can still be open when the form goes, so
    // each one checks this pointer first.
    QPointer<LlmConfigForm> self(this);
    ModelSearchPickerOptions options;
    options.models = names;
    options.currentModel = _model ? _model->text() : QString();
    options.onSelected = [self](const QString& name) {
        if (self && self->_model) self->_model->setText(name);
    };
    // A reload while a fetch is already running does not wait for it: it returns the names held at
    // that moment.
    options.onReload = [self]() -> QCoro::Task<QStringList> {
        if (!self) co_return QStringList();
        auto fetching = self->_fetchAvailableModels();
        co_return co_await fetching;
    };
    options.supportsImages = &LlmConfigForm::_isMultimodalModel;
    // Answers at once, often with nothing on the first call. That same call queues a lookup, and
    // the badge appears later when lookUpPrice has the picker redraw.
    options.priceOf = [self](const QString& name) -> std::optional<ModelPriceInfo> {
        if (!self) return std::nullopt;
        return self->_getPriceForOption(name);
    };
    options.badgeOf = &LlmConfigForm::_formatDropdownBadge;
    // Hands back the dialog's content so that prices arriving later can be drawn into it.
    startDetached(_ModelSearchPickerDialog::open(this, std::move(options), [self](_ModelSearchPickerContent* content) {
        if (self) self->_picker = content;
    }));
}

// ---- the connection test ------------------------------------------------

void LlmConfigForm::_testLlmConnection() {
    _testAction->run([this](QPointer<QWidget> owner, mcp_core::CancelToken cancel) -> QCoro::Task<void> {
        auto testing = runTest(cancel);
        co_await testing;
        // Emitted after a cancelled test too, since runTest returns normally in that case.
        if (owner) Q_EMIT testEnded();
    });
}

void LlmConfigForm::cancelTest() { _testAction->cancel(); }

QCoro::Task<void> LlmConfigForm::runTest(mcp_core::CancelToken cancel) {
    QPointer<LlmConfigForm> self(this);
    mcp_core::LlmConfig::Fields f;
    // A snapshot of the fields: editing the form during the test changes neither the request nor
    // the key that is masked afterwards.
    f.provider = _provider;
    f.model = _model ? _model->text().trimmed() : QString();
    f.apiKey = _apiKey ? _apiKey->text().trimmed() : QString();
    f.baseUrl = _baseUrl ? _baseUrl->text().trimmed() : QString();
    // Enough for the one-word answer asked for below, and it keeps a test short and cheap.
    f.maxTokens = 10;
    const mcp_core::LlmConfig config(f);
    std::vector<mcp_core::ChatMessage> messages;
    messages.emplace_back(QStringLiteral("test-conn"),
                          QStringLiteral("Respond with the single word \"OK\" if you can hear me."),
                          mcp_core::ChatRole::user, mcp_core::Clock::instance().now());

    // The limit and the user's Cancel both end the request itself.
    mcp_core::CancelToken request;
    auto forward = cancel.onCancel([request]() mutable { request.cancel(); });
    auto timedOut = std::make_shared<bool>(false);
    const auto limit = endpoints().testLimit;
    // The flag is set before the cancel, so code that resumes because of the cancel already finds
    // it true.
    auto timer = mcp_core::Clock::instance().startTimer(limit, [request, timedOut]() mutable {
        *timedOut = true;
        request.cancel();
    });
    std::optional<QString> reply;
    QString failure;
    try {
        auto generating = mcp_core::LLMService::generate(config, messages, {}, std::nullopt, request);
        const mcp_core::LLMResponse response = co_await generating;
        reply = response.content().trimmed();
    } catch (const std::exception& e) {
        failure = mcp_core::errorText(e);
    }
    // The user's own cancel ends in silence; only a time-out, an error or a reply opens a dialog.
    if (!self || cancel.isCancelled()) co_return;
    // A reply or an error text may repeat the key, so both pass through this before they are
    // shown.
    auto scrub = [key = f.apiKey](const QString& text) { return scrubKey(text, key); };
    // A reply that arrived counts as success, even if the limit ran out in the meantime.
    if (reply) {
        const QString quoted = reply->left(kQuotedReplyLength);
        startDetached(showResultDialog(
            this, true, l10n("connectionSuccessful"),
            l10n("providerResponded") + QStringLiteral("\n\n\"") + scrub(quoted) + QStringLiteral("\""),
            l10n("close")));
    } else {
        const QString text =
            *timedOut ? l10n("connectionTimedOut")
                            .replace(QStringLiteral("{seconds}"),
                                     QString::number(std::chrono::duration_cast<std::chrono::seconds>(limit).count()))
                      : PickerHost::errorShown(scrub(failure));
        startDetached(showResultDialog(this, false, l10n("connectionFailed"), text, l10n("ok")));
    }
}

// ---- prices ---------------------------------------------------------------

mcp_core::LlmConfig LlmConfigForm::priceConfig(const QString& model) const {
    return mcp_core::LlmConfig(_provider, model, _apiKey ? _apiKey->text() : QString(),
                               _baseUrl ? _baseUrl->text() : QString());
}

// Works in two stages: a cached price is shown at once, then the fetched one replaces it. With
// force the cache is skipped and the service is told to refresh, which is what the banner's button
// does.
QCoro::Task<void> LlmConfigForm::_refreshCurrentPriceAsync(bool force) {
    QPointer<LlmConfigForm> self(this);
    const QString model = _model ? _model->text().trimmed() : QString();
    // With no model named, an old price must not stay on the banner. The embedded provider goes on
    // without a name.
    if (model.isEmpty() && _provider != LlmProvider::embedded) {
        if (_currentPrice) {
            _currentPrice.reset();
            refreshBanner();
        }
        co_return;
    }
    const QString base = _baseUrl ? _baseUrl->text() : QString();
    if (!force) {
        std::optional<ModelPriceInfo> cached;
        try {
            cached = ModelPricingService::getCachedPrice(_provider, model, base);
        } catch (const std::exception&) {
            cached.reset();
        }
        if (cached && cached != _currentPrice) _currentPrice = cached;
    }
    // Remembered together with the model name, to tell after the wait whether the answer still
    // fits the form.
    const int generation = _priceGeneration;
    _priceLoading = true;
    refreshBanner();
    const mcp_core::LlmConfig config = priceConfig(model);
    std::optional<ModelPriceInfo> price;
    try {
        if (force) {
            auto refreshing = ModelPricingService::forceRefreshPrice(config);
            price = co_await refreshing;
        } else {
            auto fetching = ModelPricingService::fetchPrice(config);
            price = co_await fetching;
        }
    } catch (const std::exception&) {
        // A failed lookup is not reported: the price already on the banner stays, and only the
        // spinner goes.
        price.reset();
    }
    if (!self) co_return;
    // Compared with the name at the start: if "gpt-4o" became "gpt-4o-mini" during the wait, the
    // first answer is dropped and does not appear under the second name.
    const QString now = _model ? _model->text().trimmed() : QString();
    // A later refresh for the new name or provider is under way.
    if (now != model || generation != _priceGeneration) co_return;
    if (price) _currentPrice = price;
    _priceLoading = false;
    refreshBanner();
}

QString LlmConfigForm::priceSourceLabel(const ModelPriceInfo& price, const std::optional<mcp_core::DateTime>& fetchedAt,
                                        const mcp_core::DateTime& now) {
    // The order matters: a free model is labelled local whether or not its price is live, and the
    // age is looked at only for live prices.
    if (price.isFree()) return l10n("priceSourceLocal");
    if (!price.isLive()) return l10n("priceSourceCached");
    if (!fetchedAt) return l10n("priceSourceLive");
    // Whole minutes, rounded down. The lower bound of 0 covers a clock that was set back, which
    // then reads as just now.
    const std::int64_t minutes =
        std::max<std::int64_t>(0, (now.microsSinceEpoch() - fetchedAt->microsSinceEpoch()) / 60'000'000);
    QString ago;
    if (minutes < 1) return l10n("priceSourceLiveJustNow");
    if (minutes < 60) ago = l10n("priceAgoMinutes");
    else if (minutes < 24 * 60) ago = l10n("priceAgoHours");
    else ago = l10n("priceAgoDays");
    // Rounds down within the unit chosen above: 59 stays 59 minutes, 90 becomes 1 hour, 1439
    // becomes 23 hours and 1440 becomes 1 day.
    const std::int64_t count = minutes < 60 ? minutes : minutes < 24 * 60 ? minutes / 60 : minutes / (24 * 60);
    return l10n("priceSourceLiveAgo")
        .replace(QStringLiteral("{ago}"), ago.replace(QStringLiteral("{n}"), QString::number(count)));
}

// Tries free, then priced, then a known context window alone. If none applies it returns nullopt
// and refreshBanner hides the banner.
std::optional<LlmConfigForm::BannerText> LlmConfigForm::bannerText(const ModelPriceInfo& price, const QString& source) {
    const std::optional<QString> context = price.formattedContextWindow();
    const QString contextPart = context ? l10n("priceContextPart") + *context : QString();
    if (price.isFree()) {
        return BannerText{l10n("priceFreeTitle").replace(QStringLiteral("{source}"), source) + contextPart,
                          l10n("priceFreeDetail"), false};
    }
    if (hasPrice(price)) {
        const double in = price.inputPricePerMillion();
        const double out = price.outputPricePerMillion();
        // Input and output get a line each, in both currencies: 2.50 dollars is shown with 2.30
        // euros.
        const QString detail = l10n("priceInputLine")
                                   .replace(QStringLiteral("{usd}"), money(in))
                                   .replace(QStringLiteral("{eur}"), money(in * kEuroPerDollar)) +
                               QLatin1Char('\n') +
                               l10n("priceOutputLine")
                                   .replace(QStringLiteral("{usd}"), money(out))
                                   .replace(QStringLiteral("{eur}"), money(out * kEuroPerDollar));
        return BannerText{l10n("pricePaidTitle").replace(QStringLiteral("{source}"), source) + contextPart, detail,
                          true};
    }
    if (hasContext(price) && context) {
        return BannerText{l10n("priceContextTitle")
                              .replace(QStringLiteral("{context}"), *context)
                              .replace(QStringLiteral("{source}"), source),
                          l10n("priceNotAvailable"), false};
    }
    return std::nullopt;
}

void LlmConfigForm::refreshBanner() {
    const LlmProvider shown = shownProvider(_provider);
    std::optional<BannerText> text;
    // Without a price, or for a provider whose fields are hidden, the text stays empty and the
    // banner goes.
    if (_currentPrice && shown != LlmProvider::none && shown != LlmProvider::embedded) {
        text = bannerText(*_currentPrice, priceSourceLabel(*_currentPrice, ModelPricingService::catalogFetchedAt(),
                                                           mcp_core::Clock::instance().now()));
    }
    _banner->setVisible(text.has_value());
    if (!text) return;
    // Qt's lightness runs from 0 to 255, so the lower half counts as a dark theme. The background
    // follows the theme because the icons are tinted with the palette's own text colour.
    const bool dark = palette().color(QPalette::Window).lightness() < 128;
    _banner->setStyleSheet(dark ? QStringLiteral("#priceBanner { background: #4a3b12; border-radius: 8px; }")
                                : QStringLiteral("#priceBanner { background: #fff4d6; border-radius: 8px; }"));
    const QColor ink = palette().color(QPalette::WindowText);
    _bannerIcon->setPixmap(
        PickerHost::iconOrNone(text->hasPrice ? PickerIcon::bolt : PickerIcon::wrench, ink, 20).pixmap(20, 20));
    _bannerTitle->setText(text->title);
    _bannerDetail->setText(text->detail);
    // The spinner takes the button's place while a lookup runs, which also prevents a second
    // forced refresh from here. The previous price stays readable meanwhile.
    _bannerRefresh->setVisible(!_priceLoading);
    _bannerRefresh->setIcon(PickerHost::iconOrNone(PickerIcon::refresh, ink, 16));
    _bannerSpinner->setVisible(_priceLoading);
    _bannerSpinner->setPixmap(PickerHost::iconOrNone(PickerIcon::hourglass, ink, 16).pixmap(16, 16));
}

// Never waits, since the picker calls it while it draws its rows. It tries the prices held by the
// form, then the service's cache, and otherwise queues a lookup and returns nothing for now.
std::optional<ModelPriceInfo> LlmConfigForm::_getPriceForOption(const QString& name) {
    const auto held = _optionPrices.constFind(name);
    if (held != _optionPrices.cend()) return *held;
    std::optional<ModelPriceInfo> cached;
    try {
        cached = ModelPricingService::getCachedPrice(_provider, name, _baseUrl ? _baseUrl->text() : QString());
    } catch (const std::exception&) {
        cached.reset();
    }
    if (cached) {
        _optionPrices.insert(name, *cached);
        return cached;
    }
    // The picker may ask for the same name many times before the answer is in; the pending set
    // makes sure it is queued once.
    if (!_pricePending.contains(name)) {
        _pricePending.insert(name);
        _priceQueue.push_back(name);
        pumpPriceLookups();
    }
    return std::nullopt;
}

// Starts queued lookups until kParallelPriceLookups are running, so a long model list does not
// send its requests all at once.
void LlmConfigForm::pumpPriceLookups() {
    while (_priceRunning < kParallelPriceLookups && !_priceQueue.empty()) {
        QString name = _priceQueue.front();
        _priceQueue.pop_front();
        // Counted, and taken off the queue, before the start: the coroutine runs at once up to its
        // first wait and may even finish and call this method again from inside the loop.
        ++_priceRunning;
        startDetached(lookUpPrice(std::move(name), _priceGeneration));
    }
}

QCoro::Task<void> LlmConfigForm::lookUpPrice(QString name, int generation) {
    QPointer<LlmConfigForm> self(this);
    std::optional<ModelPriceInfo> price;
    try {
        auto fetching = ModelPricingService::fetchPrice(priceConfig(name));
        price = co_await fetching;
    } catch (const std::exception&) {
        // Treated like a model without a price; a badge is not worth an error message.
        price.reset();
    }
    if (!self) co_return;
    // Comes before the generation check, because an outdated lookup occupied a slot too and must
    // give it back.
    --_priceRunning;
    if (generation == _priceGeneration) {
        if (price) _optionPrices.insert(name, *price);
        // Removed after a failure as well, so a later question about this name tries again. The
        // picker is redrawn only when a price came, which keeps a failing name from being asked
        // for again straight away.
        _pricePending.remove(name);
        if (price && _picker) _picker->redecorate();
    }
    // Passes the freed slot to the next name in the queue, whatever became of this one.
    pumpPriceLookups();
}

// Short text for one picker row, in dollars only: a priced model reads like "$0.15 / $0.60", input
// before output, with the context window in front if it is known. With neither a price nor a
// context there is no badge.
std::optional<QString> LlmConfigForm::_formatDropdownBadge(const std::optional<ModelPriceInfo>& price) {
    if (!price) return std::nullopt;
    const std::optional<QString> context = price->formattedContextWindow();
    if (price->isFree()) {
        return context ? l10n("badgeFree") + QStringLiteral(" · ") + *context : l10n("badgeFree");
    }
    const QString amounts = QStringLiteral("$") + money(price->inputPricePerMillion()) + QStringLiteral(" / $") +
                            money(price->outputPricePerMillion());
    if (hasPrice(*price)) return context ? *context + QStringLiteral(" · ") + amounts : amounts;
    if (context) return *context + QStringLiteral(" ctx");
    return std::nullopt;
}

} // namespace mcp_ui_core
