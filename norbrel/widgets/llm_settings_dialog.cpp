/*
 * Builds the model settings form, fills it from the settings service for whichever provider is
 * selected, and saves it back in a coroutine. Control runs from show() through the constructor to
 * fillFor(), which runs again on each change of provider; the save button leads to saveFields(),
 * which checks the input with problemWith() before it writes. The model field is the single source
 * for the model, even while the on-device picker covers for it. In server mode the constructor
 * stops early and the form's widgets stay null, so accessors used in both modes must allow for
 * that.
 */
#include "norbrel/widgets/llm_settings_dialog.h"

#include "norbrel/l10n/l.h"
#include "norbrel/services/settings/llm_settings_service.h"
#include "norbrel/widgets/async_action.h"
#include "norbrel/widgets/confirm_dialog.h"
#include "norbrel/widgets/embedded_llm/embedded_model_picker_widget.h"
#include "norbrel_api/services/server_api_client.h"

#include <QComboBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QUrl>
#include <QVBoxLayout>

namespace norbrel {

namespace {
DialogOptions frame() {
    DialogOptions options;
    options.maxWidth = 640;
    // Below 700 logical pixels the dialog becomes a page of its own.
    options.fillBelowWidth = 700;
    return options;
}

bool needsBaseUrl(LlmProvider p) { return p == LlmProvider::ollama || p == LlmProvider::openaiCompatible; }
// A key is optional for openaiCompatible: problemWith() does not ask for it, but saveFields()
// still stores one that was typed.
bool needsApiKey(LlmProvider p) {
    return p != LlmProvider::ollama && p != LlmProvider::openaiCompatible && p != LlmProvider::embedded &&
           p != LlmProvider::none;
}
} // namespace

// The provider's name as the list shows it, in the interface language.
static QString providerLabel(LlmProvider p) {
    const L& l = L::of();
    switch (p) {
    case LlmProvider::none: break;
    case LlmProvider::gemini: return l.providerGemini();
    case LlmProvider::openai: return l.providerOpenAi();
    case LlmProvider::claude: return l.providerClaude();
    case LlmProvider::mistral: return l.providerMistral();
    case LlmProvider::ollama: return l.providerOllama();
    case LlmProvider::openaiCompatible: return l.providerOpenAiCompatible();
    case LlmProvider::embedded: return l.providerEmbedded();
    }
    // Reached for none, and for a value without a case above.
    return label(p);
}

// The checks run in a fixed order and the first problem found is the one returned, so a missing
// model is named before a missing key. Surrounding blanks do not count as input.
QString LlmSettingsDialog::problemWith(LlmProvider provider, const QString& model, const QString& apiKey,
                                       const QString& baseUrl) {
    if (provider == LlmProvider::none) return L::of().llmChooseProvider();
    if (model.trimmed().isEmpty())
        return provider == LlmProvider::embedded ? L::of().llmChooseOnDeviceModel() : L::of().llmEnterModel();
    if (needsApiKey(provider) && apiKey.trimmed().isEmpty()) return L::of().llmEnterApiKey();
    const QString url = baseUrl.trimmed();
    if (needsBaseUrl(provider) && url.isEmpty()) return L::of().llmEnterBaseUrl();
    if (!url.isEmpty()) {
        const QUrl parsed(url, QUrl::StrictMode);
        const QString scheme = parsed.scheme().toLower();
        if (!parsed.isValid() || (scheme != QLatin1String("http") && scheme != QLatin1String("https")) ||
            parsed.host().isEmpty())
            return L::of().llmBaseUrlScheme();
    }
    return {};
}

LlmSettingsDialog::LlmSettingsDialog(std::shared_ptr<LlmSettingsService> service, bool serverMode, QWidget* parent)
    : AdaptiveDialogFrame(frame(), parent), _service(std::move(service)) {
    setObjectName(QStringLiteral("llmSettingsDialog"));
    auto* title = new QLabel(L::of(this).llmSettings(), this);
    title->setObjectName(QStringLiteral("dialogTitle"));
    title->setProperty("role", "headlineMedium");
    body()->addWidget(title);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    if (serverMode) {
        auto* text = new QLabel(QString::fromLatin1(kServerModeText), this);
        text->setObjectName(QStringLiteral("serverModeText"));
        text->setWordWrap(true);
        body()->addWidget(text);
        QPushButton* close = makeButton(L::of(this).close(), this);
        close->setObjectName(QStringLiteral("closeButton"));
        buttons->addWidget(close);
        body()->addLayout(buttons);
        // Answers false, so show() reports that nothing was saved.
        connect(close, &QPushButton::clicked, this, [this] { done(false); });
        setDefaultButton(close);
        setCancelButton(close);
        // None of the fields below exist in this mode; _provider, _error and _save keep their null
        // defaults.
        return;
    }

    auto* form = new QFormLayout;
    form->setSpacing(12);
    _provider = new QComboBox(this);
    _provider->setObjectName(QStringLiteral("providerField"));
    for (LlmProvider p : kAllLlmProviders)
        if (p != LlmProvider::none) _provider->addItem(providerLabel(p), static_cast<int>(p));
    form->addRow(L::of(this).llmProvider(), _provider);
    // For the on-device provider the model is a model file's name, chosen in
    // the on-device model picker that takes this field's place.
    _model = new QLineEdit(this);
    _model->setObjectName(QStringLiteral("modelField"));
    form->addRow(L::of(this).llmModel(), _model);
    _apiKey = new QLineEdit(this);
    _apiKey->setObjectName(QStringLiteral("apiKeyField"));
    _apiKey->setEchoMode(QLineEdit::Password);
    form->addRow(L::of(this).apiKey(), _apiKey);
    _baseUrl = new QLineEdit(this);
    _baseUrl->setObjectName(QStringLiteral("baseUrlField"));
    _baseUrl->setPlaceholderText(L::of().llmBaseUrlPlaceholder());
    form->addRow(L::of(this).llmBaseUrl(), _baseUrl);
    body()->addLayout(form);
    _form = form;
    _error = new QLabel(this);
    _error->setObjectName(QStringLiteral("errorText"));
    _error->setWordWrap(true);
    _error->setStyleSheet(QStringLiteral("color: #D32F2F;"));
    _error->hide();
    body()->addWidget(_error);

    QPushButton* cancel = makeButton(L::of(this).cancel(), this, QStringLiteral("text"));
    cancel->setObjectName(QStringLiteral("cancelButton"));
    _save = makeButton(L::of(this).save(), this);
    _save->setObjectName(QStringLiteral("saveButton"));
    buttons->addWidget(cancel);
    buttons->addWidget(_save);
    body()->addSpacing(4);
    body()->addLayout(buttons);

    _saving = new AsyncAction(this);
    // Cancel is left out of this list, so the dialog can be closed while a save is still running;
    // saveFields() has to expect that.
    for (QWidget* w : std::initializer_list<QWidget*>{_provider, _model, _apiKey, _baseUrl, _save})
        _saving->disableWhileBusy(w);
    setDefaultButton(_save);
    setCancelButton(cancel);
    connect(cancel, &QPushButton::clicked, this, [this] { done(false); });
    connect(_save, &QPushButton::clicked, this,
            [this] { _saving->run([this](QPointer<QWidget> guard) { return saveFields(guard); }); });
    connect(_provider, &QComboBox::currentIndexChanged, this, [this] { fillFor(selectedProvider()); });

    // The list has no entry for none, so an unconfigured service starts at openaiCompatible.
    const LlmProvider current =
        _service->provider() == LlmProvider::none ? LlmProvider::openaiCompatible : _service->provider();
    const int index = _provider->findData(static_cast<int>(current));
    {
        // The signal is held back so that the fields are filled exactly once, by the call below.
        // That call cannot be left to the signal: a combo box already stands at its first entry
        // after filling, and selecting index 0 again would emit nothing.
        const QSignalBlocker quiet(_provider);
        // findData() gives -1 for a provider that is not in the list; the first entry is then
        // taken.
        _provider->setCurrentIndex(std::max(0, index));
    }
    fillFor(selectedProvider());
}

// isVisible() also depends on the parents, so the text is empty as long as the dialog itself is
// not shown. The null check covers server mode.
QString LlmSettingsDialog::errorText() const { return _error && _error->isVisible() ? _error->text() : QString(); }

LlmProvider LlmSettingsDialog::selectedProvider() const {
    return _provider ? static_cast<LlmProvider>(_provider->currentData().toInt()) : LlmProvider::none;
}

// Replaces the contents of all fields with what belongs to `provider`; text typed for the previous
// one and not saved is gone. The model comes from the first source that has one: the value stored
// for this provider, the service's current model if this is its current provider, then the first
// built-in model.
void LlmSettingsDialog::fillFor(LlmProvider provider) {
    QString model = _service->getModelForProvider(provider);
    if (model.isEmpty() && provider == _service->provider()) model = _service->model();
    if (model.isEmpty() && !builtInProviderModels(provider).isEmpty()) model = builtInProviderModels(provider).first();
    _model->setText(model);
    _apiKey->setText(_service->getApiKeyForProvider(provider));
    QString url = _service->getBaseUrlForProvider(provider);
    // Only Mistral gets a ready address when none is stored; for others the field stays empty and
    // shows its placeholder.
    if (url.isEmpty() && provider == LlmProvider::mistral) url = QString::fromLatin1(kMistralDefaultBaseUrl);
    _baseUrl->setText(url);
    const bool onDevice = provider == LlmProvider::embedded;
    _form->setRowVisible(_apiKey, !onDevice);
    _form->setRowVisible(_baseUrl, !onDevice);
    // The hidden model field still holds the chosen file name, which problemWith() and
    // saveFields() read from it.
    _form->setRowVisible(_model, !onDevice);
    // The picker is made once and afterwards only shown or hidden, so switching back and forth
    // does not build a second one.
    if (onDevice && !_picker) {
        // The picker reports every choice; the dialog keeps it and hands it back.
        QPointer<LlmSettingsDialog> self(this);
        _picker = new EmbeddedModelPickerWidget(
            _model->text(),
            [self](const QString& filename) {
                // The callback may outlive the dialog, so it reaches it through a QPointer and
                // does nothing once it is gone.
                if (!self) return;
                self->_model->setText(filename);
                if (self->_picker) self->_picker->setSelectedFilename(filename);
            },
            std::nullopt, this);
        _picker->setObjectName(QStringLiteral("modelPicker"));
        // Placed at the error label's index, which pushes the label down and keeps messages below
        // the picker.
        body()->insertWidget(body()->indexOf(_error), _picker);
    }
    if (_picker) {
        _picker->setSelectedFilename(_model->text());
        _picker->setVisible(onDevice);
    }
    // An error shown earlier was about the previous provider's values.
    _error->hide();
}

// Reads the fields before the first suspension, so the values saved are those present at the
// click. With a problem it ends without closing, and the user can correct the input.
QCoro::Task<void> LlmSettingsDialog::saveFields(QPointer<QWidget> guard) {
    const LlmProvider provider = selectedProvider();
    const QString problem = problemWith(provider, _model->text(), _apiKey->text(), _baseUrl->text());
    if (!problem.isEmpty()) {
        _error->setText(problem);
        _error->show();
        co_return;
    }
    _error->hide();
    // Held in the coroutine's own frame: the dialog, and its _service with it, may be destroyed
    // while the save is awaited.
    std::shared_ptr<LlmSettingsService> service = _service;
    LlmSaveArgs args;
    args.provider = provider;
    args.model = _model->text().trimmed();
    // The key and URL rows are hidden for the on-device provider, so whatever these fields contain
    // is not stored with it.
    args.apiKey = provider == LlmProvider::embedded ? QString() : _apiKey->text().trimmed();
    args.baseUrl = provider == LlmProvider::embedded ? QString() : _baseUrl->text().trimmed();
    // The arguments carry a full set of values, so those this form does not offer are passed back
    // as the service has them now.
    args.temperature = service->temperature();
    args.maxTokens = service->maxTokens();
    args.maxToolOutputSize = service->maxToolOutputSize();
    args.tokenWarningThreshold = service->tokenWarningThreshold();
    auto saving = service->save(args);
    co_await saving;
    // After the wait no member may be touched before this check; a null guard means its widget was
    // destroyed meanwhile.
    if (!guard) co_return;
    done(true);
}

// Only the presence of `serverClient` matters here: it selects server mode, and no request is made
// with it.
QCoro::Task<bool> LlmSettingsDialog::show(QWidget* context, std::shared_ptr<LlmSettingsService> service,
                                          std::optional<norbrel_api::ServerApiClient> serverClient) {
    auto* dialog = new LlmSettingsDialog(std::move(service), serverClient.has_value());
    auto asking = exec(context, dialog);
    const QVariant answer = co_await asking;
    // A dialog that ends without a value gives an invalid QVariant, which counts as not saved,
    // just like Cancel's false.
    co_return answer.isValid() && answer.toBool();
}

} // namespace norbrel
