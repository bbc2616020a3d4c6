#pragma once
// A list of tool descriptions as text for other systems: OpenAI-style
// functions, Anthropic-style tools, a Markdown reference or JSON Lines for
// fine-tuning data. The sheet shows the text of the chosen format, copies it
// to the clipboard or saves it to a file the user picks; the file is written
// whole or not at all (a temporary file renamed into place), and a failed
// write is shown beside the Save button. It reads nothing but the list it is
// given and writes nothing but the chosen file and the clipboard.
//
// Ownership: the sheet belongs to its window's dialog layer and deletes
// itself once closed; it keeps its own copy of the tool list.

#include "mcp_core/utils/date_time.h"
#include "mcp_core/utils/json_fwd.h"
#include "norbrel/widgets/adaptive_dialog_frame.h"

#include <QCoroTask>
#include <QString>

#include <memory>

class QComboBox;
class QLabel;
class QPlainTextEdit;
class QToolButton;

namespace mcp_ui_core {
class AsyncAction;
}

namespace norbrel {

class ScreenRegistry;

class ToolListExportSheet : public AdaptiveDialogFrame {
    Q_OBJECT
public:
    using Json = mcp_core::Json;

    // `tools`: a JSON array of tool maps (name, description, inputSchema, skill).
    ToolListExportSheet(QString title, Json tools, QWidget* parent = nullptr);
    ~ToolListExportSheet() override;

    // Opens the sheet over `context`'s window; completes when it closes.
    static QCoro::Task<void> show(QWidget* context, QString title, Json tools);
    // Registers the sheet under screens::kToolListExportSheet; its options are
    // "title" (text) and "tools" (the JSON text of the array of tool maps).
    static void registerScreen(ScreenRegistry& registry);

    // The output for a format ("openai", "anthropic", "markdown", "jsonl";
    // any other value is "openai"); `now` is the Markdown's time stamp.
    static QString generate(const QString& title, const Json& tools, const QString& format,
                            const mcp_core::DateTime& now);
    // The proposed file name: the title's letters, digits, "_", blanks and
    // "-", trimmed ("tools" when nothing is left), then "_tools." and the
    // format's extension.
    static QString fileNameFor(const QString& title, const QString& format);

    QString format() const { return _fmt; }
    void setFormat(const QString& format);
    // The text of the last build, as shown.
    QString text() const { return _text; }
    QComboBox* formatMenu() const { return _menu; }
    QPlainTextEdit* output() const { return _output; }
    QToolButton* saveButton() const { return _save; }
    QToolButton* copyButton() const { return _copy; }
    QLabel* saveError() const { return _error; }
    mcp_ui_core::AsyncAction& saving() const { return *_saving; }

    QString _generate() const;
    void copyToClipboard();
    // Asks for a path and writes the text there.
    void saveToFile();
    // Writes the text to `path` (the step after the chooser).
    QCoro::Task<void> saveTo(QString path);

protected:
    void changeEvent(QEvent* event) override;

private:
    void rebuild();
    void relabel();
    void setSheetHeightPercent(int percent);

    QString _title;
    std::unique_ptr<Json> _tools; // a pointer keeps the JSON library out of this header
    QString _fmt = QStringLiteral("openai");
    QString _text;
    QLabel* _heading = nullptr;
    QLabel* _count = nullptr;
    QLabel* _formatLabel = nullptr;
    QComboBox* _menu = nullptr;
    QPlainTextEdit* _output = nullptr;
    QToolButton* _save = nullptr;
    QToolButton* _copy = nullptr;
    QLabel* _error = nullptr;
    mcp_ui_core::AsyncAction* _saving = nullptr;
};

} // namespace norbrel
