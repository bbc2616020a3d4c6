#pragma once
// The dialogs of the skills list's import routes: the choice between file,
// address and gallery, and the address dialog, which fetches the address (or
// reads an example skill) and imports it itself, so that a refusal or a
// failed fetch is shown at its field while the dialog stays open.

#include "mcp_core/utils/cancel_token.h"
#include "norbrel/models/skill_def.h"
#include "norbrel/widgets/adaptive_dialog_frame.h"

#include <QCoroTask>
#include <QString>

#include <functional>
#include <optional>
#include <vector>

class QLabel;
class QLineEdit;
class QPushButton;

namespace mcp_ui_core {
class AsyncAction;
}

namespace norbrel {

// One of the example skills shipped with the program (Qt resources).
struct ExampleSkill {
    QString title;
    QString description;
    QString path; // "example_skills/<file>.md"
};
// The five examples, in the order shown.
std::vector<ExampleSkill> exampleSkills();
// The resource path of an example's relative path.
QString exampleSkillResource(const QString& relativePath);

// "file", "web", "gallery", or empty when closed otherwise.
QCoro::Task<QString> askImportChoice(QWidget* context);

class SkillUrlImportDialog : public AdaptiveDialogFrame {
    Q_OBJECT
public:
    // `import` stores the bytes under the file name (the store's import).
    using Import = std::function<QCoro::Task<SkillDef>(QByteArray bytes, QString fileName)>;

    explicit SkillUrlImportDialog(Import import, QWidget* parent = nullptr);

    // The skill imported, or none when the dialog was closed.
    static QCoro::Task<std::optional<SkillDef>> run(QWidget* context, Import import);

    // The two routes as the buttons start them (tests await them).
    QCoro::Task<void> fetchUrl(mcp_core::CancelToken cancel = {});
    QCoro::Task<void> importExample(QString relativePath);

    QLineEdit* urlField() const { return _url; }
    QPushButton* fetchButton() const { return _fetch; }
    QLabel* errorLabel() const { return _error; }
    bool isBusy() const;
    std::optional<SkillDef> imported() const { return _imported; }

    // Called with the stored skill before the dialog answers, so the opener
    // holds it before anything can resume it (not on `finished`).
    std::function<void(const SkillDef&)> onImported;

private:
    void showError(const QString& text);
    void handOver(SkillDef stored);

    Import _import;
    mcp_ui_core::AsyncAction* _action = nullptr;
    QLineEdit* _url = nullptr;
    QPushButton* _fetch = nullptr;
    QLabel* _error = nullptr;
    QWidget* _busy = nullptr;
    std::optional<SkillDef> _imported;
};

} // namespace norbrel
