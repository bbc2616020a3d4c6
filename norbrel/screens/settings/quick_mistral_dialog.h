#pragma once
// The one-dialog Mistral set-up of the first-run page: API key, model and
// base URL. "Save" closes with the three texts trimmed once all three are
// filled and the base URL is an http or https address; until then it names
// what is missing under the fields and keeps what was typed.

#include "norbrel/widgets/adaptive_dialog_frame.h"

#include <QCoroTask>
#include <QString>

#include <optional>

class QLabel;
class QLineEdit;
class QPushButton;

namespace norbrel {

struct QuickMistralResult {
    QString apiKey;
    QString model;
    QString baseUrl;
};

class QuickMistralDialog : public AdaptiveDialogFrame {
    Q_OBJECT
public:
    static constexpr const char* kDefaultModel = "mistral-large-latest";

    explicit QuickMistralDialog(QWidget* parent = nullptr);

    // Opens over `context`'s window; nothing after Cancel, Esc or a tap outside.
    static QCoro::Task<std::optional<QuickMistralResult>> ask(QWidget* context);

    QLineEdit* apiKeyField() const { return _apiKey; }
    QLineEdit* modelField() const { return _model; }
    QLineEdit* baseUrlField() const { return _baseUrl; }
    QPushButton* saveButton() const { return _save; }
    QPushButton* cancelButton() const { return _cancel; }
    QString errorText() const;

    // What keeps the texts from being saved; empty when they can be.
    static QString problemWith(const QString& apiKey, const QString& model, const QString& baseUrl);
    // The key begins as Mistral's keys usually do (always, while no beginning is known).
    static bool hasUsualKeyPrefix(const QString& apiKey);
    static QString keyHint();
    static QString unusualKeyWarning();

private:
    void trySave();

    QLineEdit* _apiKey = nullptr;
    QLineEdit* _model = nullptr;
    QLineEdit* _baseUrl = nullptr;
    QLabel* _error = nullptr;
    QPushButton* _save = nullptr;
    QPushButton* _cancel = nullptr;
};

} // namespace norbrel
