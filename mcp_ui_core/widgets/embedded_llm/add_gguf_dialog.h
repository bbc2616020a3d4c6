#pragma once
// The add-model dialog: a model entry from a direct download URL of a GGUF
// file, with an optional display name and projection URL. It only makes and
// stores the entry; the picker downloads it later. The form is shared by the
// application's copy and the playground library's; the copy decides the
// texts and where the entry is stored.

#include "mcp_ui_core/services/embedded_llm/embedded_gguf_model.h"
#include "mcp_ui_core/widgets/embedded_llm/model_tile_view.h"

#include <QCoroTask>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class QLabel;
class QLineEdit;
class QPushButton;

namespace mcp_ui_core {

// The text after the URL's last "/", cut before its first "?".
QString modelFilenameFromUrl(const QString& url);
// The message under the URL field, or nothing when the trimmed URL is accepted.
std::optional<QString> validateModelUrl(const QString& url, PickerCopy copy);
// The entry the dialog adds at `nowMs` (milliseconds since the epoch).
EmbeddedGgufModel addedModelEntry(const QString& displayName, const QString& url, const QString& projectionUrl,
                                  PickerCopy copy, qint64 nowMs);

class AddGgufForm : public QWidget {
    Q_OBJECT
public:
    using Store = std::function<QCoro::Task<void>(EmbeddedGgufModel)>;
    using Result = std::shared_ptr<std::optional<EmbeddedGgufModel>>;

    AddGgufForm(PickerCopy copy, Store store, Result result, QWidget* parent = nullptr);

    QLineEdit* displayNameField() const { return _name; }
    QLineEdit* urlField() const { return _url; }
    QLineEdit* projectionField() const { return _projection; }
    QPushButton* addButton() const { return _add; }
    QPushButton* cancelButton() const { return _cancel; }
    QString urlError() const;
    bool isAdding() const { return _adding; }

    QCoro::Task<void> _onAdd();

    // Opens the form in a dialog over `context` and completes with the added entry.
    static QCoro::Task<std::optional<EmbeddedGgufModel>> show(QWidget* context, PickerCopy copy, Store store);

private:
    void setAdding(bool adding);

    PickerCopy _copy;
    Store _store;
    Result _result;
    bool _adding = false;
    QLineEdit* _name = nullptr;
    QLineEdit* _url = nullptr;
    QLineEdit* _projection = nullptr;
    QLabel* _urlError = nullptr;
    QPushButton* _add = nullptr;
    QPushButton* _cancel = nullptr;
};

// The library's dialog: entries go to the playground's model store.
class AddGgufDialog {
public:
    static QCoro::Task<std::optional<EmbeddedGgufModel>> show(QWidget* context);
};

} // namespace mcp_ui_core
