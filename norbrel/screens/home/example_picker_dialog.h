#pragma once
// The example tasks to start from, as a sheet at the bottom of the window:
// cards with a title, the tools an example uses and its prompt. It hides the
// examples that need the hidden tool ("js_bridge") and prefers the examples
// written in the user's language. A card tap closes the sheet with that
// example; a tap outside, Esc or the close gesture closes it with none.
//
// The sheet opens at 75 % of the window's height; its handle drags it
// between 40 % and 95 %.

#include "norbrel/utils/example_tasks_service.h"
#include "norbrel/widgets/adaptive_dialog_frame.h"
#include "norbrel/widgets/glyph_icon.h"
#include "norbrel/screens/home/loading_list.h"

#include <QCoroTask>

#include <functional>
#include <optional>
#include <vector>

class QLabel;

namespace norbrel {

class L;

class ExamplePickerDialog : public AdaptiveDialogFrame {
    Q_OBJECT
public:
    using Loader = std::function<QCoro::Task<std::vector<ExampleTask>>()>;
    static constexpr const char* kHiddenTool = "js_bridge";

    // `loader` defaults to ExampleTasksService::load.
    explicit ExamplePickerDialog(QString hiddenToolId, Loader loader = {});

    // Opens the sheet over `context`; the chosen example, or none.
    static QCoro::Task<std::optional<ExampleTask>> show(QWidget* context, Loader loader = {});

    // The examples to list for `languageCode`: without the hidden tool's,
    // those in the language when there are any, else all that remain; in file order.
    static std::vector<ExampleTask> _filtered(const std::vector<ExampleTask>& all, const QString& languageCode,
                                              const QString& hiddenToolId = QString::fromLatin1(kHiddenTool));
    static Glyph _toolIcon(const QString& toolId);
    // The chip's label in the language of `l`: in English the picker's own
    // word for the tool, otherwise the built-in server's name as the Tools tab
    // shows it; an id nobody knows stays as it is.
    static QString _toolLabel(const QString& toolId, const L& l);

    // Absent while loading.
    const std::optional<std::vector<ExampleTask>>& examples() const { return _examples; }
    // The examples the cards show, in order.
    const std::vector<ExampleTask>& shown() const { return _shown; }
    void choose(int index);
    // Drags the sheet's top edge to `percent` of the window height (40 to 95).
    void setSheetHeightPercent(int percent);

private:
    QCoro::Task<void> _load(Loader loader);
    void rebuild();
    QWidget* card(int index, QWidget* parent);

    QString _hiddenToolId;
    std::optional<std::vector<ExampleTask>> _examples;
    std::vector<ExampleTask> _shown;
    LoadingList* _body = nullptr;
};

} // namespace norbrel
