#pragma once
// The searchable model list both model pickers show (the playground
// library's and the application's): a header with the count, a reload and a
// close button, the search field, the rows of a ModelSearchModel and a
// centred message when there is nothing to list. Each copy gives its own
// texts and its own decoration of a row; the view holds the state the two
// share: its copy of the offered names, the query and the loading flag.
//
// Keys in the search field: Up and Down move the highlighted row, Enter
// chooses it, Escape closes. The view owns its widgets and model.

#include "mcp_ui_core/widgets/model_search_model.h"

#include <QCoroTask>
#include <QModelIndex>
#include <QPointer>
#include <QStringList>
#include <QWidget>

#include <functional>

class QLabel;
class QLineEdit;
class QListView;
class QProgressBar;
class QPushButton;
class QStackedWidget;
class QToolButton;

namespace mcp_ui_core {

// The texts of one copy; "{count}" and "{query}" are filled in by the view.
struct ModelSearchTexts {
    QString titleLoading;  // "Select Model (Loading...)"
    QString titleCount;    // "Select Model ({count} available)"
    QString reloadTooltip; // "Reload models from endpoint"
    QString closeTooltip;
    QString searchHint;     // "Search models..."
    QString customTitle;    // "Use custom: \"{query}\""
    QString customSubtitle; // "Select to enter this model name manually"
    QString loadingTitle;
    QString loadingDetail;
    QString noMatchTitle; // "No models found matching \"{query}\""
    QString noMatchDetail;
    QString emptyTitle;
    QString emptyDetail;
    QString reloadButton; // "Reload Models"
};

struct ModelSearchSettings {
    QStringList models;
    QString currentModel;
    std::function<void(const QString&)> onSelected;
    std::function<QCoro::Task<QStringList>()> onReload;
    ModelSearchModel::Decorate decorate;
    std::function<void()> onClose;
};

class ModelSearchPickerView : public QWidget {
    Q_OBJECT
public:
    ModelSearchPickerView(ModelSearchSettings settings, std::function<ModelSearchTexts()> texts,
                          QWidget* parent = nullptr);

    const QStringList& currentModels() const { return _currentModels; }
    bool isLoading() const { return _loading; }
    ModelSearchModel& model() { return *_model; }

    // Reloads the names through the reload action; nothing while one runs.
    // The action's failure passes on, after the loading flag went off.
    QCoro::Task<void> _handleReload();

    // Asks the rows' decoration again (a price arrived).
    void redecorate();

protected:
    void changeEvent(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void build();
    void relabel();
    void rebuild();
    void reloadFromButton();
    void choose(const QModelIndex& index);
    void moveHighlight(int step);
    void highlightDefault();

    ModelSearchSettings _settings;
    std::function<ModelSearchTexts()> _texts;
    QStringList _currentModels;
    bool _loading = false;
    bool _firstShown = false;
    ModelSearchModel* _model = nullptr;

    QLabel* _title = nullptr;
    QToolButton* _reload = nullptr;
    QToolButton* _close = nullptr;
    QLineEdit* _search = nullptr;
    QProgressBar* _progress = nullptr;
    QStackedWidget* _stack = nullptr;
    QListView* _list = nullptr;
    QLabel* _messageIcon = nullptr;
    QLabel* _messageTitle = nullptr;
    QLabel* _messageDetail = nullptr;
    QPushButton* _messageReload = nullptr;
};

// The dialog's largest size over a window of `window`: three quarters of it,
// the width kept within 520..850 and the height within 480..750.
QSize modelPickerMaxSize(QSize window);

} // namespace mcp_ui_core
