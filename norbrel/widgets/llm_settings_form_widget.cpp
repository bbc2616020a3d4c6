/*
 * Shows and edits the settings of one language model: provider, model name, key, base URL and
 * advanced options. The values live in the host's _args, as text controllers, flags and callbacks;
 * build() creates the widgets once, relabel() sets fixed texts, and refresh() pushes the current
 * _args into the widgets and may run any number of times. A user's provider choice goes through
 * onProviderChosen(), which tells the host first and then fills the controllers. Listing models
 * and testing the connection are coroutines that read the fields before they wait and check that
 * the form still exists afterwards. Both store what they find in _fetchedModels, which
 * offeredModels() puts before the built-in names.
 */
#include "norbrel/widgets/llm_settings_form_widget.h"

#include "mcp_core/utils/error_text.h"
#include "mcp_core/utils/http_client.h"
#include "mcp_ui_core/widgets/async_action.h"
#include "mcp_ui_core/widgets/secret_field.h"
#include "norbrel/l10n/l.h"
#include "norbrel/services/settings/llm_settings_service.h"
#include "norbrel/services/settings/model_pricing.h"
#include "norbrel/utils/app_logger.h"
#include "norbrel/widgets/confirm_dialog.h"
#include "norbrel/widgets/embedded_llm/embedded_model_picker_widget.h"
#include "norbrel/widgets/model_search_picker.h"
#include "norbrel/widgets/snack_bar.h"

#include <nlohmann/json.hpp>

#include <QCheckBox>
#include <QComboBox>
#include <QDoubleValidator>
#include <QEvent>
#include <QFormLayout>
#include <QFrame>
#include <QHBoxLayout>
#include <QIntValidator>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalBlocker>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>

namespace norbrel {

namespace {

// One override slot for the whole process, shared by all forms. It is a function-local static, so
// it is built on first use and does not depend on the order in which other globals are set up.
std::optional<LlmFormEndpoints>& endpointSlot() {
    static std::optional<LlmFormEndpoints> slot;
    return slot;
}

// Takes off all slashes at the end, so a path can be appended without doubling them: "host/v1//"
// becomes "host/v1", and an empty text stays empty.
QString withoutTrailingSlashes(QString text) {
    while (text.endsWith(QLatin1Char('/'))) text.chop(1);
    return text;
}

// A key never appears in a message, whatever an error text quotes.
QString scrubKey(QString text, const QString& key) {
    // Only keys of four or more characters are replaced. The length test also keeps an empty key
    // out, for which QString::replace would put the bullets between all the characters of the
    // message.
    if (key.size() >= 4) text.replace(key, QStringLiteral("••••"));
    return text;
}

// Accepts a base with or without the "/api" part, so both spellings lead to the same root:
// "host/", "host/api" and "host/api/" all give "host/api". An empty base falls back to the
// configured Ollama endpoint.
QString ollamaRoot(const QString& base) {
    QString root = withoutTrailingSlashes(base.isEmpty() ? LlmSettingsFormWidget::endpoints().ollamaBase : base);
    if (!root.endsWith(QLatin1String("/api"))) root += QStringLiteral("/api");
    return root;
}

// The names of a model list, or nullopt when the body is not one.
std::optional<QStringList> modelNames(const QByteArray& body, bool ollama) {
    // The third argument turns exceptions off: bad JSON comes back as a discarded value, which the
    // next line tests, rather than as a throw.
    const mcp_core::Json json = mcp_core::Json::parse(body.toStdString(), nullptr, false);
    if (json.is_discarded() || !json.is_object()) return std::nullopt;
    // Ollama answers {"models":[{"name":…}]}, the OpenAI style is {"data":[{"id":…}]}; the rest of
    // the parsing is the same for both.
    const char* listKey = ollama ? "models" : "data";
    const char* nameKey = ollama ? "name" : "id";
    QStringList names;
    const auto list = json.find(listKey);
    // A missing or null list counts as a valid answer with no models, so {} gives an empty list. A
    // list key of another type, as in {"data":"x"}, gives nullopt, which callers report as an
    // error.
    if (list == json.end() || list->is_null()) return names;
    if (!list->is_array()) return std::nullopt;
    for (const auto& entry : *list) {
        if (!entry.is_object()) return std::nullopt;
        const auto name = entry.find(nameKey);
        // An entry without a name is skipped, while one whose name is, say, a number rejects the
        // whole body. An empty name is dropped as well, so the result holds no blank choices.
        if (name == entry.end() || name->is_null()) continue;
        if (!name->is_string()) return std::nullopt;
        const QString text = QString::fromStdString(name->get<std::string>());
        if (!text.isEmpty()) names << text;
    }
    return names;
}

// The text of a JSON entry that may be a string.
std::optional<QString> textEntry(const mcp_core::Json& obj, const char* key) {
    const auto it = obj.find(key);
    if (it == obj.end() || it->is_null()) return std::nullopt;
    if (it->is_string()) return QString::fromStdString(it->get<std::string>());
    return QString::fromStdString(it->dump());
}

// "HTTP <status>: <message>" from a Mistral error body.
QString mistralFailure(int status, const QByteArray& body) {
    // The status comes first in each result, so the message tells something even when the body
    // does not parse.
    const QString head = QStringLiteral("HTTP ") + QString::number(status);
    const mcp_core::Json json = mcp_core::Json::parse(body.toStdString(), nullptr, false);
    if (json.is_discarded()) return head;
    if (json.is_object()) {
        // The order sets the priority: a top-level "message" wins over "detail", and both win over
        // "error". For {"error":{"message":"bad key"}} with status 401 the result is "HTTP 401:
        // bad key"; an error object without a message is shown as JSON.
        for (const char* key : {"message", "detail"})
            if (auto text = textEntry(json, key)) return head + QStringLiteral(": ") + *text;
        const auto error = json.find("error");
        if (error != json.end() && !error->is_null()) {
            if (error->is_object())
                if (auto text = textEntry(*error, "message")) return head + QStringLiteral(": ") + *text;
            return head + QStringLiteral(": ") +
                   (error->is_string() ? QString::fromStdString(error->get<std::string>())
                                       : QString::fromStdString(error->dump()));
        }
    }
    // Reached by bodies that parse as JSON but hold none of the known entries, such as an array.
    // They are shown raw and cut to 120 characters plus an ellipsis, so a long answer does not
    // flood the snack bar.
    QString text = QString::fromUtf8(body).trimmed();
    if (text.size() > 120) text = text.left(120) + QStringLiteral("…");
    return head + QStringLiteral(": ") + text;
}

// The "role" property is a dynamic one, there for style rules to select on; it has to be set by
// this exact name.
QLabel* smallLine(QWidget* parent) {
    auto* l = new QLabel(parent);
    l->setWordWrap(true);
    l->setProperty("role", "bodySmall");
    return l;
}

} // namespace

// Returns a reference, either into the override slot or to the static defaults. A later
// setEndpoints() can change or end what the reference points to, so callers should not hold it
// across a wait.
const LlmFormEndpoints& LlmSettingsFormWidget::endpoints() {
    static const LlmFormEndpoints defaults;
    return endpointSlot() ? *endpointSlot() : defaults;
}

// Replaces the endpoints for all forms at once; nullopt brings the defaults back. Requests that
// have already been sent are not affected.
void LlmSettingsFormWidget::setEndpoints(std::optional<LlmFormEndpoints> endpoints) {
    endpointSlot() = std::move(endpoints);
}

LlmProvider LlmSettingsFormWidget::providerOfKey(const QString& key) {
    // "llm2" is a menu entry of this form and not a provider, so it is caught before the general
    // lookup and counts as none.
    if (key == QLatin1String("llm2")) return LlmProvider::none;
    return llmProviderFromConfigKey(key);
}

QString LlmSettingsFormWidget::providerLabel(LlmProvider p) {
    const L& l = L::of();
    // There is no default branch, so a compiler that warns about unhandled enumerators can point
    // here when a provider is added. The return after the switch covers values outside the enum.
    switch (p) {
    case LlmProvider::none: return l.lsfProviderNone();
    case LlmProvider::gemini: return l.providerGemini();
    case LlmProvider::openai: return l.providerOpenAi();
    case LlmProvider::claude: return l.providerClaude();
    case LlmProvider::mistral: return l.providerMistral();
    case LlmProvider::ollama: return l.providerOllama();
    case LlmProvider::openaiCompatible: return l.providerOpenAiCompatible();
    case LlmProvider::embedded: return l.providerEmbedded();
    }
    return label(p);
}

QString LlmSettingsFormWidget::sanitizedMistralBase(const QString& baseUrl) {
    // The lower-case copy is used for comparing only; the result keeps the case the user typed. An
    // empty base, or one that contains the name of a local or foreign host in any case, is
    // replaced by the Mistral endpoint, and others come back trimmed.
    const QString lower = baseUrl.trimmed().toLower();
    if (lower.isEmpty() || lower.contains(QLatin1String("localhost")) || lower.contains(QLatin1String("deepinfra")) ||
        lower.contains(QLatin1String("openai.com")))
        return endpoints().mistralBase;
    return baseUrl.trimmed();
}

// ---- construction ------------------------------------------------------------------------

LlmSettingsFormWidget::LlmSettingsFormWidget(LlmSettingsFormArgs args, QWidget* parent)
    : QWidget(parent), _args(std::move(args)) {
    setObjectName(QStringLiteral("llmSettingsForm"));
    // Has to exist before build(), which connects to it, and before relabel(), which asks whether
    // it is busy.
    _testAction = new mcp_ui_core::AsyncAction(this);
    build();
    relabel();
    refresh();
}

LlmSettingsFormWidget::~LlmSettingsFormWidget() = default;

// Ties a line edit to a controller in both directions and can be called again with the same or
// another controller, as refresh() does each time. The caller keeps the controller-side connection
// in listener, so each field needs a slot of its own in _listeners; a shared slot would cut the
// other field off.
void LlmSettingsFormWidget::bindLine(QLineEdit* edit, TextController* controller, QMetaObject::Connection& listener) {
    disconnect(listener);
    // Drops every connection from this edit to the form, so repeated binding does not pile up
    // handlers. Any other signal of a bound edit that is connected to the form would therefore be
    // lost at the next refresh().
    edit->disconnect(this);
    if (!controller) return;
    // setText moves the cursor to the end, so it is called only when the text differs. Without
    // this test, a refresh() during typing would make the cursor jump.
    if (edit->text() != controller->text()) edit->setText(controller->text());
    QPointer<TextController> c(controller);
    // textEdited fires for typing but not for setText, so a text coming from the controller is not
    // sent back to it.
    connect(edit, &QLineEdit::textEdited, this, [c](const QString& text) {
        if (c) c->setText(text);
    });
    // The edit is the context object, so the connection ends with the edit. The QPointer covers
    // the opposite case, a controller that is destroyed first.
    listener = connect(controller, &TextController::changed, edit, [edit, c] {
        if (c && edit->text() != c->text()) edit->setText(c->text());
    });
}

// Runs once, from the constructor. It creates the widgets and their connections but leaves most
// texts, visibility and values to relabel() and refresh(), so a new widget usually needs a line in
// one of those too.
void LlmSettingsFormWidget::build() {
    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);
    root->setSpacing(8);

    _applyDefaults = makeButton(QString(), this, QStringLiteral("outlined"));
    _applyDefaults->setObjectName(QStringLiteral("applyDefaultsButton"));
    connect(_applyDefaults, &QPushButton::clicked, this, [this] {
        if (_args.onApplyDefaults) _args.onApplyDefaults();
    });
    root->addWidget(_applyDefaults);

    _nameLabel = new QLabel(this);
    _name = new QLineEdit(this);
    _name->setObjectName(QStringLiteral("nameField"));
    _nameLabel->setBuddy(_name);
    root->addWidget(_nameLabel);
    root->addWidget(_name);

    _providerLabel = new QLabel(this);
    _provider = new QComboBox(this);
    _provider->setObjectName(QStringLiteral("providerField"));
    _providerLabel->setBuddy(_provider);
    root->addWidget(_providerLabel);
    root->addWidget(_provider);
    // activated is emitted for a choice made by the user, not for setCurrentIndex, so refresh()
    // can select an entry without starting a provider switch.
    connect(_provider, &QComboBox::activated, this, &LlmSettingsFormWidget::onProviderChosen);
    _providerNote = smallLine(this);
    _providerNote->setObjectName(QStringLiteral("providerNote"));
    root->addWidget(_providerNote);
    _llm2Card = new QLabel(this);
    _llm2Card->setObjectName(QStringLiteral("llm2Info"));
    _llm2Card->setWordWrap(true);
    _llm2Card->setProperty("role", "infoCard");
    root->addWidget(_llm2Card);

    // Everything below the provider, for every provider but none.
    _remote = new QWidget(this);
    auto* col = new QVBoxLayout(_remote);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(8);
    root->addWidget(_remote);

    _modelLabel = new QLabel(_remote);
    col->addWidget(_modelLabel);
    auto* modelRow = new QHBoxLayout;
    _modelEdit = new QLineEdit(_remote);
    _modelEdit->setObjectName(QStringLiteral("modelField"));
    // Key presses in the model line then pass through eventFilter() first, which is what makes
    // Alt+Down work there.
    _modelEdit->installEventFilter(this);
    _modelLabel->setBuddy(_modelEdit);
    modelRow->addWidget(_modelEdit, 1);
    _modelReload = new QToolButton(_remote);
    _modelReload->setObjectName(QStringLiteral("modelReloadButton"));
    _modelReload->setText(QStringLiteral("⟳"));
    // The returned task is dropped on purpose: a QCoro task starts running at once and carries on
    // without its handle.
    connect(_modelReload, &QToolButton::clicked, this, [this] { _fetchModels(); });
    modelRow->addWidget(_modelReload);
    _modelReloadSpinner = new QProgressBar(_remote);
    _modelReloadSpinner->setObjectName(QStringLiteral("modelReloadSpinner"));
    // A range from 0 to 0 turns the bar into a busy indicator without a percentage.
    _modelReloadSpinner->setRange(0, 0);
    _modelReloadSpinner->setTextVisible(false);
    _modelReloadSpinner->setFixedSize(24, 8);
    _modelReloadSpinner->hide();
    modelRow->addWidget(_modelReloadSpinner);
    _modelDrop = new QToolButton(_remote);
    _modelDrop->setObjectName(QStringLiteral("modelDropButton"));
    _modelDrop->setText(QStringLiteral("▾"));
    connect(_modelDrop, &QToolButton::clicked, this, [this] { _openModelSearchPicker(offeredModels()); });
    modelRow->addWidget(_modelDrop);
    col->addLayout(modelRow);
    _modelHelp = smallLine(_remote);
    col->addWidget(_modelHelp);

    auto* testRow = new QHBoxLayout;
    _testButton = makeButton(QString(), _remote, QStringLiteral("outlined"));
    _testButton->setObjectName(QStringLiteral("testConnectionButton"));
    connect(_testButton, &QPushButton::clicked, this, &LlmSettingsFormWidget::_testConnection);
    testRow->addWidget(_testButton, 1);
    _testCancel = makeButton(QString(), _remote, QStringLiteral("text"));
    _testCancel->setObjectName(QStringLiteral("testCancelButton"));
    testRow->addWidget(_testCancel);
    col->addLayout(testRow);
    _testAction->setCancelButton(_testCancel);
    _testAction->disableWhileBusy(_testButton);
    // Fires at the start and at the end of a test. The relabel() call swaps the text of the test
    // button, and testEnded is emitted only for the end, so a cancelled test is announced as well.
    connect(_testAction, &mcp_ui_core::AsyncAction::busyChanged, this, [this] {
        relabel();
        if (!_testAction->isBusy()) Q_EMIT testEnded();
    });

    _apiKeyLabel = new QLabel(_remote);
    col->addWidget(_apiKeyLabel);
    _apiKey = new mcp_ui_core::SecretField(_args.apiKeyController, _remote);
    _apiKey->setObjectName(QStringLiteral("apiKeyField"));
    // The wrapper and its inner editor carry the same object name, so a lookup by name has to give
    // the type to tell them apart.
    _apiKey->editor()->setObjectName(QStringLiteral("apiKeyField"));
    _apiKeyLabel->setBuddy(_apiKey->editor());
    col->addWidget(_apiKey);
    _baseUrlLabel = new QLabel(_remote);
    col->addWidget(_baseUrlLabel);
    _baseUrl = new QLineEdit(_remote);
    _baseUrl->setObjectName(QStringLiteral("baseUrlField"));
    _baseUrlLabel->setBuddy(_baseUrl);
    col->addWidget(_baseUrl);

    _advancedSwitch = new QCheckBox(_remote);
    _advancedSwitch->setObjectName(QStringLiteral("advancedSwitch"));
    // Only a user's click gets here, because refresh() blocks the switch's signals while it sets
    // the state; otherwise the two would call each other.
    connect(_advancedSwitch, &QCheckBox::toggled, this, [this](bool on) {
        _showAdvanced = on;
        refresh();
    });
    col->addWidget(_advancedSwitch);
    _advanced = new QFrame(_remote);
    _advanced->setObjectName(QStringLiteral("advancedCard"));
    _advanced->setProperty("role", "card");
    auto* adv = new QVBoxLayout(_advanced);
    // The index is a contract between several places: the object names below, the callback table,
    // titles and notes in relabel(), and the values in refresh(). A new or moved flag has to
    // change in all of them, and in the loop bounds of 5 and 6.
    for (int i = 0; i < 6; ++i) {
        _flags[i] = new QCheckBox(_advanced);
        adv->addWidget(_flags[i]);
    }
    _flags[0]->setObjectName(QStringLiteral("slmFlag"));
    _flags[1]->setObjectName(QStringLiteral("multiModalFlag"));
    _flags[2]->setObjectName(QStringLiteral("thinkingFlag"));
    _flags[3]->setObjectName(QStringLiteral("nativeToolCallFlag"));
    _flags[4]->setObjectName(QStringLiteral("safeToolCallFlag"));
    _flags[5]->setObjectName(QStringLiteral("autoRecoveryFlag"));
    // The option is global; the form shows it only.
    _flags[5]->setEnabled(false);
    // Makes one handler per flag. The callback is looked up in _args at the time of the toggle, so
    // after update() the new callbacks are used without connecting again.
    const auto report = [this](int index) {
        return [this, index](bool on) {
            const std::function<void(bool)>* callbacks[5] = {&_args.onSlmChanged, &_args.onMultiModalChanged,
                                                             &_args.onThinkingChanged, &_args.onNativeToolCallChanged,
                                                             &_args.onSafeToolCallChanged};
            if (*callbacks[index]) (*callbacks[index])(on);
        };
    };
    // Five flags report back, not six: the last one is disabled and has no callback in the table.
    for (int i = 0; i < 5; ++i) connect(_flags[i], &QCheckBox::toggled, this, report(i));
    auto* divider = new QFrame(_advanced);
    divider->setFrameShape(QFrame::HLine);
    adv->addWidget(divider);
    _numbers = new QFormLayout;
    _temperature = new QLineEdit(_advanced);
    _temperature->setObjectName(QStringLiteral("temperatureField"));
    // Input method hints steer on-screen keyboards; they do not restrict what can be typed on a
    // normal one.
    _temperature->setInputMethodHints(Qt::ImhFormattedNumbersOnly);
    _maxTokens = new QLineEdit(_advanced);
    _maxTokens->setObjectName(QStringLiteral("maxTokensField"));
    _maxTokens->setInputMethodHints(Qt::ImhDigitsOnly);
    _maxToolOutput = new QLineEdit(_advanced);
    _maxToolOutput->setObjectName(QStringLiteral("maxToolOutputSizeField"));
    _maxToolOutputLabel = new QLabel(_advanced);
    _maxToolOutputLabel->setWordWrap(true);
    _tokenWarning = new QLineEdit(_advanced);
    _tokenWarning->setObjectName(QStringLiteral("tokenWarningThresholdField"));
    _tokenWarningLabel = new QLabel(_advanced);
    _tokenWarningLabel->setWordWrap(true);
    // The labels start empty and are not kept as members; relabel() finds them again through
    // labelForField(), so these rows need a QLabel as their label.
    _numbers->addRow(new QLabel(_advanced), _temperature);
    _numbers->addRow(new QLabel(_advanced), _maxTokens);
    _numbers->addRow(_maxToolOutputLabel, _maxToolOutput);
    _numbers->addRow(_tokenWarningLabel, _tokenWarning);
    adv->addLayout(_numbers);
    // The four sampling fields sit in a widget of their own so that refresh() can show or hide
    // them together.
    _sampling = new QWidget(_advanced);
    auto* sampling = new QFormLayout(_sampling);
    sampling->setContentsMargins(0, 0, 0, 0);
    _topK = new QLineEdit(_sampling);
    _topK->setObjectName(QStringLiteral("topKField"));
    // Placeholders are only shown while a field is empty; they do not set a value in a controller.
    _topK->setPlaceholderText(QStringLiteral("40"));
    _topP = new QLineEdit(_sampling);
    _topP->setObjectName(QStringLiteral("topPField"));
    _topP->setPlaceholderText(QStringLiteral("0.9"));
    _repeatPenalty = new QLineEdit(_sampling);
    _repeatPenalty->setObjectName(QStringLiteral("repeatPenaltyField"));
    _repeatPenalty->setPlaceholderText(QStringLiteral("1.1"));
    _seed = new QLineEdit(_sampling);
    _seed->setObjectName(QStringLiteral("seedField"));
    _seed->setPlaceholderText(QStringLiteral("42"));
    sampling->addRow(new QLabel(_sampling), _topK);
    sampling->addRow(new QLabel(_sampling), _topP);
    sampling->addRow(new QLabel(_sampling), _repeatPenalty);
    sampling->addRow(new QLabel(_sampling), _seed);
    adv->addWidget(_sampling);
    col->addWidget(_advanced);
    root->addStretch(1);
}

// The host calls this to hand in a new set of arguments. The widgets stay and are bound again, so
// the input focus and the state of the advanced section survive.
void LlmSettingsFormWidget::update(LlmSettingsFormArgs args) {
    // Compared before the move below overwrites the old pointer.
    const bool newKeyController = args.apiKeyController != _args.apiKeyController;
    _args = std::move(args);
    if (newKeyController) _apiKey->setController(_args.apiKeyController);
    refresh();
}

// Opens the model search on Alt+Down, the usual shortcut for opening a drop-down. Returning true
// keeps the key press from reaching the line edit.
bool LlmSettingsFormWidget::eventFilter(QObject* watched, QEvent* event) {
    if (watched == _modelEdit && event->type() == QEvent::KeyPress) {
        const auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() == Qt::Key_Down && (key->modifiers() & Qt::AltModifier)) {
            _openModelSearchPicker(offeredModels());
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

// relabel() covers the fixed texts; refresh() is needed as well because the provider entries, the
// placeholders that depend on the provider and the model count are written there.
void LlmSettingsFormWidget::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::LanguageChange) {
        relabel();
        refresh();
    }
}

// Sets the texts that depend on the language and, for the test button, on whether a test is
// running. It needs the finished widgets of build(), and changes no controller.
void LlmSettingsFormWidget::relabel() {
    const L& l = L::of(this);
    _applyDefaults->setText(l.lsfApplyDefaults());
    _nameLabel->setText(l.lsfName());
    _name->setPlaceholderText(l.lsfNameHint());
    _providerLabel->setText(l.llmProvider());
    // The server host's folder is where models go only in server mode.
    _providerNote->setText(_args.serverClient ? l.lsfEmbeddedNote() : l.lsfEmbeddedNoteLocal());
    _llm2Card->setText(l.lsfLlm2Info());
    _modelLabel->setText(l.llmModel());
    _modelReload->setToolTip(l.lsfReloadTip());
    _modelDrop->setToolTip(l.lsfSelectModelTip());
    _testButton->setText(_testAction->isBusy() ? l.lsfTesting() : l.lsfTestConnection());
    _testCancel->setText(l.cancel());
    _apiKeyLabel->setText(l.apiKey());
    _baseUrlLabel->setText(l.llmBaseUrl());
    _advancedSwitch->setText(l.lsfAdvanced());
    const QString titles[6] = {l.lsfSlm(),    l.lsfMultiModal(),   l.lsfThinking(),
                               l.lsfNative(), l.lsfSafeToolCall(), l.lsfAutoRecovery()};
    const QString notes[6] = {l.lsfSlmNote(),    l.lsfMultiModalNote(),   l.lsfThinkingNote(),
                              l.lsfNativeNote(), l.lsfSafeToolCallNote(), l.lsfAutoRecoveryNote()};
    for (int i = 0; i < 6; ++i) {
        _flags[i]->setText(titles[i]);
        _flags[i]->setToolTip(notes[i]);
        _flags[i]->setAccessibleDescription(notes[i]);
    }
    qobject_cast<QLabel*>(_numbers->labelForField(_temperature))->setText(l.lsfTemperature());
    qobject_cast<QLabel*>(_numbers->labelForField(_maxTokens))->setText(l.lsfMaxTokens());
    _maxToolOutputLabel->setText(l.lsfMaxToolOutput() + QLatin1Char('\n') + l.lsfMaxToolOutputNote());
    _maxToolOutput->setPlaceholderText(l.lsfMaxToolOutputHint());
    _tokenWarningLabel->setText(l.lsfTokenWarning() + QLatin1Char('\n') + l.lsfTokenWarningNote());
    _tokenWarning->setPlaceholderText(l.lsfTokenWarningHint());
    // The static cast holds because build() gives _sampling a QFormLayout.
    auto* sampling = static_cast<QFormLayout*>(_sampling->layout());
    qobject_cast<QLabel*>(sampling->labelForField(_topK))->setText(l.lsfTopK());
    qobject_cast<QLabel*>(sampling->labelForField(_topP))->setText(l.lsfTopP());
    qobject_cast<QLabel*>(sampling->labelForField(_repeatPenalty))->setText(l.lsfRepeatPenalty());
    qobject_cast<QLabel*>(sampling->labelForField(_seed))->setText(l.lsfSeed());
    _topK->setToolTip(l.lsfTopKTip());
    _topP->setToolTip(l.lsfTopPTip());
    _repeatPenalty->setToolTip(l.lsfRepeatPenaltyTip());
    _seed->setToolTip(l.lsfSeedTip());
}

// Chooses what the drop-down and the help line offer. Fetched names count only for the four
// providers listed here; an empty fetch falls back to the built-in names, and Gemini, Claude and
// the embedded provider use the built-in ones in any case.
QStringList LlmSettingsFormWidget::offeredModels() const {
    const LlmProvider p = _currentProvider();
    const bool listed = p == LlmProvider::openai || p == LlmProvider::mistral || p == LlmProvider::ollama ||
                        p == LlmProvider::openaiCompatible;
    if (listed && !_fetchedModels.isEmpty()) return _fetchedModels;
    return builtInProviderModels(p);
}

bool LlmSettingsFormWidget::isTesting() const { return _testAction->isBusy(); }
// A counter and not a flag, because fetches can overlap: the reload button is disabled during one,
// but the search picker can start another. With two running, the first to end leaves the count at
// 1 and the spinner on.
bool LlmSettingsFormWidget::isFetchingModels() const { return _fetchesRunning > 0; }

// Brings the widgets in line with _args and the form's own state. It reports nothing to the host,
// since signals are blocked where setting a value would emit one, so it may be called from inside
// host callbacks.
void LlmSettingsFormWidget::refresh() {
    const L& l = L::of(this);
    const LlmProvider p = _currentProvider();
    {
        // Rebuilt only when the entries differ: the host places the form
        // again from inside the drop-down's own signal.
        const LlmProvider order[] = {
            LlmProvider::none,    LlmProvider::openai, LlmProvider::gemini,           LlmProvider::claude,
            LlmProvider::mistral, LlmProvider::ollama, LlmProvider::openaiCompatible, LlmProvider::embedded};
        QList<std::pair<QString, QString>> entries;
        for (LlmProvider each : order) {
            // The embedded provider is left out when it is not offered, unless it is the current
            // one, which must stay visible. With OpenAI chosen and no on-device offer that gives 7
            // entries, or 8 with the llm2 option.
            if (each == LlmProvider::embedded && !_args.offerOnDevice && p != LlmProvider::embedded) continue;
            entries.append({providerLabel(each), configKey(each)});
        }
        if (_args.showLlm2Option) entries.append({l.lsfLlm2Option(), QStringLiteral("llm2")});
        // Texts are compared along with keys, so a change of language also leads to a rebuild.
        bool same = _provider->count() == entries.size();
        for (int i = 0; same && i < entries.size(); ++i)
            same = _provider->itemText(i) == entries[i].first && _provider->itemData(i).toString() == entries[i].second;
        const QSignalBlocker quiet(_provider);
        if (!same) {
            _provider->clear();
            for (const auto& [text, key] : entries) _provider->addItem(text, key);
        }
        // A key that is not in the list gives -1, which becomes 0, so the entry for no provider is
        // shown.
        const int index = _provider->findData(_args.providerKey);
        _provider->setCurrentIndex(std::max(0, index));
    }
    _applyDefaults->setVisible(static_cast<bool>(_args.onApplyDefaults));
    _nameLabel->setVisible(_args.nameController != nullptr);
    _name->setVisible(_args.nameController != nullptr);
    bindLine(_name, _args.nameController, _listeners[0]);
    _providerNote->setVisible(p == LlmProvider::embedded);
    _llm2Card->setVisible(_args.providerKey == QLatin1String("llm2"));
    _remote->setVisible(p != LlmProvider::none);

    const bool onDevice = p == LlmProvider::embedded;
    const bool keyShown = !onDevice && p != LlmProvider::none;
    const bool baseShown = p == LlmProvider::openai || p == LlmProvider::mistral || p == LlmProvider::ollama ||
                           p == LlmProvider::openaiCompatible;
    // The casts give the list one common element type, which the loop needs in order to deduce it.
    for (QWidget* w :
         {static_cast<QWidget*>(_modelLabel), static_cast<QWidget*>(_modelEdit), static_cast<QWidget*>(_modelReload),
          static_cast<QWidget*>(_modelDrop), static_cast<QWidget*>(_modelHelp), static_cast<QWidget*>(_testButton)})
        w->setVisible(!onDevice);
    // The cancel button is only ever hidden here, never shown; showing it is left to _testAction,
    // which it was handed to in build().
    if (onDevice) _testCancel->hide();
    _apiKeyLabel->setVisible(keyShown);
    _apiKey->setVisible(keyShown);
    _baseUrlLabel->setVisible(baseShown);
    _baseUrl->setVisible(baseShown);
    switch (p) {
    case LlmProvider::gemini: _apiKey->setPlaceholderText(l.lsfGeminiKeyHint()); break;
    case LlmProvider::openai: _apiKey->setPlaceholderText(l.lsfOpenAiKeyHint()); break;
    case LlmProvider::claude: _apiKey->setPlaceholderText(l.lsfClaudeKeyHint()); break;
    default: _apiKey->setPlaceholderText(l.lsfEnterApiKey()); break;
    }
    if (p == LlmProvider::openai) _baseUrl->setPlaceholderText(l.lsfOpenAiBaseHint());
    else if (p == LlmProvider::mistral) _baseUrl->setPlaceholderText(l.lsfMistralBaseHint());
    else if (p == LlmProvider::ollama) _baseUrl->setPlaceholderText(l.lsfOllamaBaseHint());
    else _baseUrl->setPlaceholderText(l.lsfCompatibleBaseHint());
    // The placeholder changes with the provider, but the binding does not: one controller holds
    // the base URL for whichever provider is chosen.
    bindLine(_baseUrl, _args.baseUrlController, _listeners[1]);
    if (_args.apiKeyController != _apiKey->controller()) _apiKey->setController(_args.apiKeyController);

    // The model line follows its controller; the help line counts what is on offer.
    bindLine(_modelEdit, _args.modelController, _listeners[2]);
    _modelEdit->setPlaceholderText(l.lsfModelHint());
    const QString model = _args.modelController ? _args.modelController->text().trimmed() : QString();
    const QStringList offered = offeredModels();
    _modelHelp->setText(offered.isEmpty() ? l.lsfModelNone() : counted(l.lsfModelsAvailable(), offered.size()));
    _modelReload->setEnabled(_fetchesRunning == 0);
    _modelReloadSpinner->setVisible(_fetchesRunning > 0);

    if (onDevice) {
        // The picker is created the first time the embedded provider is shown and is then kept,
        // only hidden, when another one is chosen. It goes to the top of the column, where the
        // model line is hidden at that point.
        if (!_picker) {
            QPointer<LlmSettingsFormWidget> self(this);
            _picker = new EmbeddedModelPickerWidget(
                model,
                [self](const QString& filename) {
                    // The picker may call back after the form or its controller is gone, hence the
                    // guards. Setting the controller comes first, so a host that reads it in
                    // onModelChanged sees the new file name.
                    if (!self || !self->_args.modelController) return;
                    self->_args.modelController->setText(filename);
                    // The picker marks what its owner holds; the owner holds this one now.
                    if (self->_picker) self->_picker->setSelectedFilename(filename);
                    if (self->_args.onModelChanged) self->_args.onModelChanged(filename);
                },
                _args.serverClient, _remote);
            _picker->setObjectName(QStringLiteral("modelPicker"));
            static_cast<QVBoxLayout*>(_remote->layout())->insertWidget(0, _picker);
        }
        _picker->setSelectedFilename(model);
    }
    if (_picker) _picker->setVisible(onDevice);

    {
        const bool flags[6] = {_args.isSlm,           _args.isMultiModal,
                               _args.thinking,        _args.useNativeToolCall,
                               _args.useSafeToolCall, _args.enableToolParameterAutoRecovery};
        for (int i = 0; i < 6; ++i) {
            // Without the blocker, setChecked would emit toggled and hand the host's own value
            // back to it as if the user had changed it.
            const QSignalBlocker quiet(_flags[i]);
            _flags[i]->setChecked(flags[i]);
        }
        const QSignalBlocker quiet(_advancedSwitch);
        _advancedSwitch->setChecked(_showAdvanced);
    }
    _advanced->setVisible(_showAdvanced);
    bindLine(_temperature, _args.temperatureController, _listeners[3]);
    bindLine(_maxTokens, _args.maxTokensController, _listeners[4]);
    // Hides the whole row, label included, when the host has no controller for this value.
    _numbers->setRowVisible(_maxToolOutput, _args.maxToolOutputSizeController != nullptr);
    bindLine(_maxToolOutput, _args.maxToolOutputSizeController, _listeners[5]);
    _numbers->setRowVisible(_tokenWarning, _args.tokenWarningThresholdController != nullptr);
    bindLine(_tokenWarning, _args.tokenWarningThresholdController, _listeners[6]);
    // All four controllers are required; if one is missing, the whole group is hidden and none of
    // its fields is bound here.
    const bool sampling =
        _args.topKController && _args.topPController && _args.repeatPenaltyController && _args.seedController;
    _sampling->setVisible(sampling);
    if (sampling) {
        bindLine(_topK, _args.topKController, _listeners[7]);
        bindLine(_topP, _args.topPController, _listeners[8]);
        bindLine(_repeatPenalty, _args.repeatPenaltyController, _listeners[9]);
        bindLine(_seed, _args.seedController, _listeners[10]);
    }
}

// ---- provider switch -----------------------------------------------------------------------

void LlmSettingsFormWidget::onProviderChosen(int index) {
    const QString key = index >= 0 ? _provider->itemData(index).toString() : QString();
    QPointer<LlmSettingsFormWidget> self(this);
    // The host may place the form again from inside its callback.
    const LlmSettingsFormArgs a = _args;
    if (a.onProviderChanged) a.onProviderChanged(key);
    // The host may also have destroyed the form in that callback.
    if (!self) return;
    const std::shared_ptr<LlmSettingsService> service = a.settingsService;
    const auto set = [](TextController* c, const QString& text) {
        if (c) c->setText(text);
    };
    if (key == QLatin1String("llm2")) {
        // Without a configured second model the fields stay as they are; otherwise they are copied
        // from it, flags included.
        if (!service || !service->isConfigured2()) return;
        set(a.modelController, service->model2());
        set(a.apiKeyController, service->apiKey2());
        set(a.baseUrlController, service->baseUrl2());
        set(a.temperatureController, storedRealText(service->temperature2()));
        set(a.maxTokensController, QString::number(service->maxTokens2()));
        if (a.onModelChanged) a.onModelChanged(service->model2());
        if (a.onSlmChanged) a.onSlmChanged(service->isSlm2());
        if (a.onMultiModalChanged) a.onMultiModalChanged(service->isMultiModal2());
        return;
    }
    const LlmProvider p = llmProviderFromConfigKey(key);
    // An on-device model needs neither key nor address, so both are cleared. The first built-in
    // model is preselected, or an empty name when there is none; the temperature is left alone.
    if (p == LlmProvider::embedded) {
        set(a.apiKeyController, QString());
        set(a.baseUrlController, QString());
        set(a.maxTokensController, QStringLiteral("4096"));
        const QStringList& builtIn = builtInProviderModels(p);
        const QString model = builtIn.isEmpty() ? QString() : builtIn.first();
        set(a.modelController, model);
        if (a.onModelChanged) a.onModelChanged(model);
        if (a.onMultiModalChanged) a.onMultiModalChanged(LlmSettingsService::detectDefaultMultiModal(p, model));
        return;
    }
    if (p == LlmProvider::none) {
        set(a.modelController, QString());
        set(a.apiKeyController, QString());
        set(a.baseUrlController, QString());
        set(a.temperatureController, QStringLiteral("0.2"));
        set(a.maxTokensController, QStringLiteral("0"));
        if (a.onModelChanged) a.onModelChanged(QString());
        return;
    }
    // The stored model for this provider has priority, and the first built-in name is the
    // fallback. Without a service the fallback applies straight away and the key becomes empty.
    QString model = service ? service->getModelForProvider(p) : QString();
    if (model.isEmpty() && !builtInProviderModels(p).isEmpty()) model = builtInProviderModels(p).first();
    set(a.modelController, model);
    if (a.onModelChanged) a.onModelChanged(model);
    set(a.apiKeyController, service ? service->getApiKeyForProvider(p) : QString());
    // These three get their stored base URL. The others get an empty one, and for OpenAI an empty
    // field makes _fetchModels() use the configured endpoint with "/v1" added.
    if (p == LlmProvider::ollama || p == LlmProvider::openaiCompatible || p == LlmProvider::mistral) {
        QString base = service ? service->getBaseUrlForProvider(p) : QString();
        // The replacement happens here, in the field the user sees, so a
        // request never goes to a host the form does not show.
        if (p == LlmProvider::mistral) base = sanitizedMistralBase(base);
        set(a.baseUrlController, base);
    } else {
        set(a.baseUrlController, QString());
    }
    // Comes last because the guess depends on the model chosen above.
    if (a.onMultiModalChanged) a.onMultiModalChanged(LlmSettingsService::detectDefaultMultiModal(p, model));
}

// ---- model list ----------------------------------------------------------------------------

QCoro::Task<QStringList> LlmSettingsFormWidget::_fetchModels() {
    QPointer<LlmSettingsFormWidget> self(this);
    // Counted before refresh(), which disables the reload button and shows the spinner from this
    // number.
    ++_fetchesRunning;
    refresh();
    // Everything needed from the form is copied before the wait, since the user may switch
    // provider or edit a field meanwhile, or the form may be closed.
    const LlmProvider p = _currentProvider();
    const QString base = _args.baseUrlController ? _args.baseUrlController->text().trimmed() : QString();
    const QString key = _args.apiKeyController ? _args.apiKeyController->text().trimmed() : QString();
    const QStringList previous = _fetchedModels;
    const bool ollama = p == LlmProvider::ollama;
    QStringList names;
    QString failure;
    try {
        QString url;
        if (ollama) {
            url = ollamaRoot(base) + QStringLiteral("/tags");
        } else {
            // A base typed by the user is expected to include its version part, as only "/models"
            // is added. The OpenAI endpoint comes without it, so "/v1" is put in between. For the
            // remaining providers an empty base is an error.
            QString root = base;
            if (p == LlmProvider::mistral && root.isEmpty()) root = endpoints().mistralBase;
            if (p == LlmProvider::openai && root.isEmpty()) root = endpoints().openAiBase + QStringLiteral("/v1");
            if (root.isEmpty()) throw std::runtime_error("No base URL to list the models at");
            url = withoutTrailingSlashes(root) + QStringLiteral("/models");
        }
        const QUrl target(url, QUrl::StrictMode);
        // A text without a scheme, such as "myhost/v1", still parses as a valid relative URL but
        // has no host, so both tests are needed.
        if (!target.isValid() || target.host().isEmpty()) throw std::runtime_error("Not a valid base URL");
        auto request = mcp_core::HttpRequest::get(target);
        if (!ollama) request.withHeader("Accept", "application/json");
        if (!key.isEmpty()) request.withHeader("Authorization", "Bearer " + key.toUtf8());
        request.withTimeout(endpoints().timeout);
        mcp_core::HttpClient http;
        auto sending = http.send(request);
        const mcp_core::HttpResponse response = co_await sending;
        // An error status is turned into an exception so that it takes the same way out as network
        // and parsing errors, including the removal of the key from the text.
        if (!response.isSuccess()) {
            QString text = QStringLiteral("HTTP ") + QString::number(response.status);
            const mcp_core::Json json = mcp_core::Json::parse(response.body.toStdString(), nullptr, false);
            if (!json.is_discarded() && json.is_object()) {
                if (auto m = textEntry(json, "message")) text += QStringLiteral(": ") + *m;
                else if (auto d = textEntry(json, "detail")) text += QStringLiteral(": ") + *d;
            }
            throw std::runtime_error(text.toStdString());
        }
        const std::optional<QStringList> listed = modelNames(response.body, ollama);
        if (!listed) throw std::runtime_error("The answer is not a model list");
        names = *listed;
    } catch (const std::exception& e) {
        failure = scrubKey(mcp_core::errorText(e), key);
    }
    // From here on members are used, so a form that was destroyed during the wait ends the work
    // here. The result is then built from local copies, and nothing is shown or emitted.
    if (!self) co_return failure.isNull() ? names : previous;
    --_fetchesRunning;
    // A null failure means success; the string is set only in the catch block. Both ways out lower
    // the counter before refresh(), so the spinner can go, and emit fetchEnded at the end.
    if (!failure.isNull()) {
        SnackBar::show(this, L::of(this).lsfCouldNotReach().arg(providerLabel(p), failure), SnackKind::error);
        refresh();
        Q_EMIT fetchEnded();
        co_return _fetchedModels;
    }
    _fetchedModels = names;
    // The first name is filled in only when the field is blank, so a model the user has typed is
    // not overwritten.
    if (!names.isEmpty() && _args.modelController && _args.modelController->text().trimmed().isEmpty()) {
        _args.modelController->setText(names.first());
        if (_args.onModelChanged) _args.onModelChanged(names.first());
    }
    // Prices are loaded in the background while the list is already usable. Raising the generation
    // makes an older price run stop at its next check, so only the run for the newest list
    // continues.
    auto pricing = refreshPrices(names, configKey(p), ++_priceGeneration);
    Q_UNUSED(pricing);
    SnackBar::show(this, counted(L::of(this).lsfFetched(), names.size()), SnackKind::success);
    refresh();
    Q_EMIT fetchEnded();
    co_return names;
}

// The names and the key are taken by value because they must live in the coroutine's frame;
// references could outlast the variables of _fetchModels().
QCoro::Task<void> LlmSettingsFormWidget::refreshPrices(QStringList names, QString providerKey, int generation) {
    // One name after the other: the first lookup fills the price catalogue's
    // cache and the others read it, where side by side each would load the
    // whole catalogue again.
    QPointer<LlmSettingsFormWidget> self(this);
    for (const QString& name : names) {
        auto looking = refreshModelTokenPrice(name, providerKey);
        co_await looking;
        // The form may be gone or a newer list may have arrived during each wait. Members are read
        // only after this test.
        if (!self || self->_priceGeneration != generation) co_return;
        self->refresh();
    }
}

namespace {
// A free function with a by-value parameter, since the parameter is copied into the coroutine's
// frame. Were the lambda that calls it a coroutine itself, its captures would vanish along with
// the lambda object.
QCoro::Task<QStringList> reloadThrough(QPointer<LlmSettingsFormWidget> form) {
    if (!form) co_return QStringList();
    auto fetching = form->_fetchModels();
    QStringList names = co_await fetching;
    co_return names;
}
} // namespace

// Opens the search dialog over the given names. The dialog gets two callbacks: one writes the
// choice into the controller and informs the host, the other reloads the list through this form.
// Both hold a QPointer, so they do nothing to a form that no longer exists.
void LlmSettingsFormWidget::_openModelSearchPicker(const QStringList& names) {
    QPointer<LlmSettingsFormWidget> self(this);
    const LlmProvider p = _currentProvider();
    const QString current = _args.modelController ? _args.modelController->text().trimmed() : QString();
    auto chosen = [self, p](const QString& name) {
        if (!self || !self->_args.modelController) return;
        self->_args.modelController->setText(name);
        // A copy, because the host may call update() from onModelChanged and so replace _args
        // before the second callback is read.
        const LlmSettingsFormArgs a = self->_args;
        if (a.onModelChanged) a.onModelChanged(name);
        // Uses the provider from the time the dialog was opened, the one its names belong to.
        if (a.onMultiModalChanged) a.onMultiModalChanged(LlmSettingsService::detectDefaultMultiModal(p, name));
    };
    auto reload = [self]() { return reloadThrough(self); };
    _ModelSearchPickerContent::open(this, names, current, std::move(chosen), std::move(reload), p);
}

// ---- connection test -----------------------------------------------------------------------

void LlmSettingsFormWidget::_testConnection() {
    // The action supplies the cancel token and the busy state; runTest() does the work and reports
    // the outcome.
    _testAction->run([this](QPointer<QWidget> owner, mcp_core::CancelToken cancel) { return runTest(owner, cancel); });
}

void LlmSettingsFormWidget::cancelTest() { _testAction->cancel(); }

// Asks the provider for its model list and shows one message, for success or for failure. Where
// the list can be read, it also checks that the chosen model is in it. A cancelled test ends
// without a message.
QCoro::Task<void> LlmSettingsFormWidget::runTest(QPointer<QWidget> owner, mcp_core::CancelToken cancel) {
    const L& l = L::of(this);
    const LlmProvider p = _currentProvider();
    const QString key = _args.apiKeyController ? _args.apiKeyController->text().trimmed() : QString();
    const QString base = _args.baseUrlController ? _args.baseUrlController->text().trimmed() : QString();
    const QString model = _args.modelController ? _args.modelController->text().trimmed() : QString();
    // The texts are looked up before the wait, along with the field values, so the result matches
    // the state at the time of the click.
    const QString okText = l.lsfConnectionOk().arg(providerLabel(p));
    const QString failedText = l.lsfConnectionFailed();
    const QString unknown = l.lsfUnknownError();
    const QString notAList = l.lsfNotAModelList();
    const QString notFound = p == LlmProvider::ollama ? l.lsfOllamaModelNotFound() : l.lsfModelNotFound();

    // Three states: unset means success, an empty text means failure without a known reason, shown
    // as the unknown error, and any other text is the reason. Tests must therefore ask whether it
    // is set, not whether it is empty.
    std::optional<QString> failure; // set: failed, with this message (empty: none)
    if (p == LlmProvider::none) failure = QString();
    if (p != LlmProvider::none && p != LlmProvider::embedded) {
        const LlmFormEndpoints ends = endpoints();
        QString url;
        mcp_core::HttpHeaders headers;
        // With true the header is sent even for an empty key, so OpenAI and Mistral can refuse the
        // request themselves. With false it is left out when there is no key, as local servers
        // often run without one.
        const auto bearer = [&](bool always) {
            if (always || !key.isEmpty()) mcp_core::setHeader(headers, "Authorization", "Bearer " + key.toUtf8());
        };
        switch (p) {
        case LlmProvider::gemini:
            url = withoutTrailingSlashes(ends.geminiBase) + QStringLiteral("/v1beta/models");
            // In a header, not the query, so no log or proxy line ever holds it.
            mcp_core::setHeader(headers, "x-goog-api-key", key.toUtf8());
            break;
        case LlmProvider::claude:
            url = withoutTrailingSlashes(ends.anthropicBase) + QStringLiteral("/v1/models");
            mcp_core::setHeader(headers, "x-api-key", key.toUtf8());
            // The Anthropic API requires a version header with each request.
            mcp_core::setHeader(headers, "anthropic-version", "2023-06-01");
            break;
        case LlmProvider::openai:
            url = withoutTrailingSlashes(ends.openAiBase) + QStringLiteral("/v1/models");
            bearer(true);
            break;
        case LlmProvider::mistral:
            // Only "/models" is added here, so the base has to carry its version part; "host/v1/"
            // gives "host/v1/models".
            url = withoutTrailingSlashes(base.isEmpty() ? ends.mistralBase : base) + QStringLiteral("/models");
            bearer(true);
            break;
        case LlmProvider::ollama:
            url = ollamaRoot(base) + QStringLiteral("/tags");
            bearer(false);
            break;
        case LlmProvider::openaiCompatible:
            url = withoutTrailingSlashes(base.isEmpty() ? ends.openAiCompatibleBase : base) + QStringLiteral("/models");
            bearer(false);
            break;
        default: break;
        }
        try {
            const QUrl target(url, QUrl::StrictMode);
            // Stricter than the check in _fetchModels(): the scheme has to be http or https too.
            // QUrl stores the scheme in lower case, so "HTTP" passes as well.
            if (!target.isValid() || target.host().isEmpty() ||
                (target.scheme() != QLatin1String("http") && target.scheme() != QLatin1String("https")))
                throw std::runtime_error("Not a valid base URL: " + url.toStdString());
            auto request = mcp_core::HttpRequest::get(target);
            request.headers = headers;
            request.withTimeout(ends.timeout);
            mcp_core::HttpClient http;
            auto sending = http.send(request, cancel);
            const mcp_core::HttpResponse response = co_await sending;
            // Checked straight after the wait and before any member is touched, because the form
            // may have been closed or the test cancelled in the meantime.
            if (!owner || cancel.isCancelled()) co_return;
            if (!response.isSuccess()) {
                failure = p == LlmProvider::mistral ? mistralFailure(response.status, response.body)
                                                    : QStringLiteral("HTTP ") + QString::number(response.status);
            } else if (p != LlmProvider::gemini && p != LlmProvider::claude) {
                const std::optional<QStringList> names = modelNames(response.body, p == LlmProvider::ollama);
                if (!names) {
                    failure = notAList;
                } else {
                    // A test updates the offered models too, and does so before the model check,
                    // so the user can pick from the new list even when the check fails.
                    _fetchedModels = *names;
                    refresh();
                    // An empty model field or an empty list leaves nothing to compare, and the
                    // test then passes. The comparison is exact, including case.
                    if (!model.isEmpty() && !names->isEmpty() && !names->contains(model)) {
                        // At most five names are quoted: out of seven, the first five are joined
                        // with commas and followed by an ellipsis.
                        QString available = names->mid(0, 5).join(QStringLiteral(", "));
                        if (names->size() > 5) available += QStringLiteral("…");
                        // The two-argument form replaces both placeholders in one pass, so a "%1"
                        // or "%2" inside a model name is not replaced in turn.
                        failure = notFound.arg(model, available);
                    }
                }
            }
        } catch (const std::exception& e) {
            // Cancelling can also surface as an exception from the request; that is not a failure
            // to report.
            if (cancel.isCancelled()) co_return;
            failure = scrubKey(mcp_core::messageOf(e), key);
        }
    }
    if (!owner) co_return;
    if (!failure) {
        log.info(QStringLiteral("[LLM Settings] Connection test succeeded: ") + providerLabel(p));
        SnackBar::show(this, okText, SnackKind::success);
        co_return;
    }
    // Cleaned here as well, because a reason taken from a server's answer has not passed through
    // the catch block and may quote the key. The log and the snack bar both use this text.
    const QString reason = scrubKey(failure->isEmpty() ? unknown : *failure, key);
    log.info(QStringLiteral("[LLM Settings] Connection test failed: ") + reason);
    SnackBar::show(this, failedText.arg(reason), SnackKind::error);
}

} // namespace norbrel
