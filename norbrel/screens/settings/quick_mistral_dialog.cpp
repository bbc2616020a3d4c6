#include "norbrel/screens/settings/quick_mistral_dialog.h"

#include "norbrel/l10n/l.h"
#include "norbrel/services/settings/llm_settings_service.h"
#include "norbrel/widgets/confirm_dialog.h"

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
    // 360 for the fields, with the frame's own padding around them.
    options.maxWidth = 360 + 48;
    return options;
}

QLineEdit* field(QWidget* parent, QVBoxLayout* column, const QString& label, const QString& name) {
    auto* caption = new QLabel(label, parent);
    column->addWidget(caption);
    auto* edit = new QLineEdit(parent);
    edit->setObjectName(name);
    edit->setFixedWidth(360);
    caption->setBuddy(edit);
    column->addWidget(edit);
    return edit;
}
} // namespace

QString QuickMistralDialog::problemWith(const QString& apiKey, const QString& model, const QString& baseUrl) {
    if (apiKey.trimmed().isEmpty()) return L::of().llmEnterApiKey();
    if (model.trimmed().isEmpty()) return L::of().mistralEnterModel();
    const QString url = baseUrl.trimmed();
    if (url.isEmpty()) return L::of().llmEnterBaseUrl();
    const QUrl parsed(url, QUrl::StrictMode);
    const QString scheme = parsed.scheme().toLower();
    if (!parsed.isValid() || (scheme != QLatin1String("http") && scheme != QLatin1String("https")))
        return L::of().llmBaseUrlScheme();
    return {};
}

bool QuickMistralDialog::hasUsualKeyPrefix(const QString& apiKey) {
    if (kMistralKeyPrefixes.isEmpty()) return true;
    for (const QString& prefix : kMistralKeyPrefixes)
        if (apiKey.startsWith(prefix)) return true;
    return false;
}

QString QuickMistralDialog::keyHint() {
    if (kMistralKeyPrefixes.isEmpty()) return L::of().mistralKeyHint();
    QStringList forms;
    for (const QString& prefix : kMistralKeyPrefixes) forms << prefix + QStringLiteral("…");
    return forms.join(QStringLiteral(" / "));
}

QString QuickMistralDialog::unusualKeyWarning() {
    return L::of().mistralUnusualKey().arg(kMistralKeyPrefixes.join(L::of().mistralOr()));
}

QuickMistralDialog::QuickMistralDialog(QWidget* parent) : AdaptiveDialogFrame(frame(), parent) {
    setObjectName(QStringLiteral("quickMistralDialog"));
    auto* title = new QLabel(L::of().mistralTitle(), this);
    title->setObjectName(QStringLiteral("dialogTitle"));
    title->setProperty("role", "headlineMedium");
    body()->addWidget(title);
    auto* column = new QVBoxLayout;
    column->setSpacing(4);
    _apiKey = field(this, column, L::of().mistralApiKey(), QStringLiteral("apiKeyField"));
    _apiKey->setEchoMode(QLineEdit::Password);
    _apiKey->setPlaceholderText(keyHint());
    column->addSpacing(8);
    _model = field(this, column, L::of().llmModel(), QStringLiteral("modelField"));
    _model->setText(QString::fromLatin1(kDefaultModel));
    _model->setPlaceholderText(L::of().mistralModelPlaceholder());
    column->addSpacing(8);
    _baseUrl = field(this, column, L::of().llmBaseUrl(), QStringLiteral("baseUrlField"));
    _baseUrl->setText(QString::fromLatin1(kMistralDefaultBaseUrl));
    body()->addLayout(column);
    _error = new QLabel(this);
    _error->setObjectName(QStringLiteral("errorText"));
    _error->setWordWrap(true);
    _error->setStyleSheet(QStringLiteral("color: #D32F2F;"));
    _error->hide();
    body()->addWidget(_error);
    const AnswerButtons answers =
        addAnswerRow(this, L::of().cancel(), L::of().mistralSave(), QStringLiteral("saveButton"));
    _cancel = answers.cancel;
    _save = answers.action;
    connect(_cancel, &QPushButton::clicked, this, [this] { done(); });
    connect(_save, &QPushButton::clicked, this, &QuickMistralDialog::trySave);
    for (QLineEdit* edit : {_apiKey, _model, _baseUrl})
        connect(edit, &QLineEdit::returnPressed, this, &QuickMistralDialog::trySave);
}

QString QuickMistralDialog::errorText() const { return _error->isVisible() ? _error->text() : QString(); }

void QuickMistralDialog::trySave() {
    const QString problem = problemWith(_apiKey->text(), _model->text(), _baseUrl->text());
    if (!problem.isEmpty()) {
        _error->setText(problem);
        _error->show();
        return;
    }
    done(QStringList{_apiKey->text().trimmed(), _model->text().trimmed(), _baseUrl->text().trimmed()});
}

QCoro::Task<std::optional<QuickMistralResult>> QuickMistralDialog::ask(QWidget* context) {
    auto* dialog = new QuickMistralDialog;
    auto asking = exec(context, dialog);
    const QVariant answer = co_await asking;
    const QStringList texts = answer.toStringList();
    if (!answer.isValid() || texts.size() != 3) co_return std::nullopt;
    co_return QuickMistralResult{texts[0], texts[1], texts[2]};
}

} // namespace norbrel
