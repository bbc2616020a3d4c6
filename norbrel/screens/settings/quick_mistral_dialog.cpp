/*
 * Asks for three texts in one dialog and hands them back through a coroutine. ask opens the dialog
 * and waits; trySave runs the fields through problemWith and either shows the problem or closes
 * with a list of three trimmed strings. Closing without that list makes ask return nullopt. The
 * list's order, key then model then base URL, is an agreement between trySave and ask that has to
 * be changed in both.
 */
#include "norbrel/screens/settings/quick_mistral_dialog.h"

#include "norbrel/l10n/l.h"
#include "norbrel/widgets/relabel.h"
#include "norbrel/services/settings/llm_settings_service.h"
#include "norbrel/widgets/confirm_dialog.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QUrl>
#include <QVBoxLayout>

#include <tuple>

namespace norbrel {

namespace {
// The 360 here and the fixed width in field() are kept equal by hand, giving a limit of 360 + 48 =
// 408; change them together.
DialogOptions frame() {
    DialogOptions options;
    // 360 for the fields, with the frame's own padding around them.
    options.maxWidth = 360 + 48;
    return options;
}

// A caption and its field; the caption's text comes with the dialog's others.
std::pair<QLabel*, QLineEdit*> field(QWidget* parent, QVBoxLayout* column, const QString& name) {
    auto* caption = new QLabel(parent);
    column->addWidget(caption);
    auto* edit = new QLineEdit(parent);
    edit->setObjectName(name);
    edit->setFixedWidth(360);
    caption->setBuddy(edit);
    column->addWidget(edit);
    return {caption, edit};
}
} // namespace

// Checks in the order of the fields and returns the first problem only: with a key given, a blank
// model and a bad address, the model is named. Trimming first makes a text of spaces count as
// empty.
QString QuickMistralDialog::problemWith(const QString& apiKey, const QString& model, const QString& baseUrl) {
    if (apiKey.trimmed().isEmpty()) return L::of().llmEnterApiKey();
    if (model.trimmed().isEmpty()) return L::of().mistralEnterModel();
    const QString url = baseUrl.trimmed();
    if (url.isEmpty()) return L::of().llmEnterBaseUrl();
    // A text such as "localhost/v1" parses as a valid relative URL with an empty scheme, so
    // validity alone would let it through; the scheme test turns it down.
    const QUrl parsed(url, QUrl::StrictMode);
    const QString scheme = parsed.scheme().toLower();
    if (!parsed.isValid() || (scheme != QLatin1String("http") && scheme != QLatin1String("https")))
        return L::of().llmBaseUrlScheme();
    return {};
}

// Compares case-sensitively and without trimming, so pass a trimmed key, as ask returns it. The
// wizard uses the answer for a warning and saves either way.
bool QuickMistralDialog::hasUsualKeyPrefix(const QString& apiKey) {
    if (kMistralKeyPrefixes.isEmpty()) return true;
    for (const QString& prefix : kMistralKeyPrefixes)
        if (apiKey.startsWith(prefix)) return true;
    return false;
}

// Two prefixes "a" and "b" would give "a… / b…"; with none known a general hint stands in.
QString QuickMistralDialog::keyHint() {
    if (kMistralKeyPrefixes.isEmpty()) return L::of().mistralKeyHint();
    QStringList forms;
    for (const QString& prefix : kMistralKeyPrefixes) forms << prefix + QStringLiteral("…");
    return forms.join(QStringLiteral(" / "));
}

// With no known prefixes there would be nothing to name here, but hasUsualKeyPrefix is then true
// and the wizard does not ask for this text.
QString QuickMistralDialog::unusualKeyWarning() {
    return L::of().mistralUnusualKey().arg(kMistralKeyPrefixes.join(L::of().mistralOr()));
}

QuickMistralDialog::QuickMistralDialog(QWidget* parent) : AdaptiveDialogFrame(frame(), parent) {
    setObjectName(QStringLiteral("quickMistralDialog"));
    auto* title = new QLabel(this);
    title->setObjectName(QStringLiteral("dialogTitle"));
    title->setProperty("role", "headlineMedium");
    body()->addWidget(title);
    auto* column = new QVBoxLayout;
    column->setSpacing(4);
    QLabel* keyCaption = nullptr;
    std::tie(keyCaption, _apiKey) = field(this, column, QStringLiteral("apiKeyField"));
    _apiKey->setEchoMode(QLineEdit::Password);
    column->addSpacing(8);
    QLabel* modelCaption = nullptr;
    std::tie(modelCaption, _model) = field(this, column, QStringLiteral("modelField"));
    _model->setText(QString::fromLatin1(kDefaultModel));
    column->addSpacing(8);
    QLabel* urlCaption = nullptr;
    std::tie(urlCaption, _baseUrl) = field(this, column, QStringLiteral("baseUrlField"));
    _baseUrl->setText(QString::fromLatin1(kMistralDefaultBaseUrl));
    body()->addLayout(column);
    _error = new QLabel(this);
    _error->setObjectName(QStringLiteral("errorText"));
    _error->setWordWrap(true);
    _error->setStyleSheet(QStringLiteral("color: #D32F2F;"));
    // The hidden flag doubles as the record that no problem is on show; the relabelling below
    // reads it.
    _error->hide();
    body()->addWidget(_error);
    const AnswerButtons answers = addAnswerRow(this, QString(), QString(), QStringLiteral("saveButton"));
    _cancel = answers.cancel;
    _save = answers.action;
    connect(_cancel, &QPushButton::clicked, this, [this] { done(); });
    connect(_save, &QPushButton::clicked, this, &QuickMistralDialog::trySave);
    for (QLineEdit* edit : {_apiKey, _model, _baseUrl})
        connect(edit, &QLineEdit::returnPressed, this, &QuickMistralDialog::trySave);
    // The captions and the title are local pointers, so they are captured by value; a reference
    // would dangle once the constructor returns.
    relabelOnLanguageChange(this, [=, this] {
        const L& l = L::of(this);
        title->setText(l.mistralTitle());
        keyCaption->setText(l.mistralApiKey());
        _apiKey->setPlaceholderText(keyHint());
        modelCaption->setText(l.llmModel());
        _model->setPlaceholderText(l.mistralModelPlaceholder());
        urlCaption->setText(l.llmBaseUrl());
        _cancel->setText(l.cancel());
        _save->setText(l.mistralSave());
        // A problem on show is told again in the new language.
        if (!_error->isHidden()) _error->setText(problemWith(_apiKey->text(), _model->text(), _baseUrl->text()));
    });
}

// isVisible is false while the dialog itself is off screen too, unlike the isHidden used for
// relabelling, which looks at the label's own flag.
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
    // Both tests guard the indexing below: an answer that is no list of three counts as cancelled.
    if (!answer.isValid() || texts.size() != 3) co_return std::nullopt;
    co_return QuickMistralResult{texts[0], texts[1], texts[2]};
}

} // namespace norbrel
