#include "norbrel/screens/workflow_edit/drive_folder_picker_dialog.h"

#include "norbrel/l10n/l.h"
#include "norbrel/l10n/shown_error.h"
#include "norbrel/widgets/relabel.h"
#include "norbrel/mcp/servers/google_drive_mcp_server.h"
#include "norbrel/widgets/glyph_icon.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>

namespace norbrel {

using mcp_core::Json;

DriveFolderPickerDialog::DriveFolderPickerDialog(QString initialPath, Lister lister, QWidget* parent)
    : AdaptiveDialogFrame(DialogOptions{}, parent), _lister(std::move(lister)), _currentPath(std::move(initialPath)) {
    setObjectName(QStringLiteral("driveFolderPicker"));
    if (!_lister)
        _lister = [](std::optional<QString> path) -> QCoro::Task<Json> {
            auto listing = GoogleDriveMcpServer::listSubfolders(std::move(path));
            const Json result = co_await listing;
            co_return result;
        };
    auto* title = new QHBoxLayout;
    auto* icon = new QLabel(this);
    icon->setPixmap(glyphIcon(Glyph::cloud, QColor(0xFF0277BD), 22).pixmap(22, 22));
    title->addWidget(icon);
    auto* titleText = labelled(new QLabel(this), &L::googleDrive);
    QFont f = titleText->font();
    f.setBold(true);
    f.setPointSizeF(f.pointSizeF() * 1.2);
    titleText->setFont(f);
    title->addWidget(titleText, 1);
    body()->addLayout(title);

    auto* pathRow = new QHBoxLayout;
    _back = new QToolButton(this);
    _back->setObjectName(QStringLiteral("driveBack"));
    _back->setIcon(glyphIcon(Glyph::back, palette().color(QPalette::WindowText), 18));
    pathRow->addWidget(_back);
    _path = new QLabel(this);
    _path->setObjectName(QStringLiteral("drivePath"));
    pathRow->addWidget(_path, 1);
    body()->addLayout(pathRow);
    auto* line = new QFrame(this);
    line->setFrameShape(QFrame::HLine);
    body()->addWidget(line);

    _area = new QStackedWidget(this);
    _area->setFixedHeight(280);
    auto* spinner = new QProgressBar(_area);
    spinner->setRange(0, 0);
    spinner->setTextVisible(false);
    spinner->setMaximumHeight(8);
    auto* spinnerPage = new QWidget(_area);
    auto* sp = new QVBoxLayout(spinnerPage);
    sp->addStretch(1);
    sp->addWidget(spinner);
    sp->addStretch(1);
    _area->addWidget(spinnerPage);
    _message = new QLabel(_area);
    _message->setObjectName(QStringLiteral("driveMessage"));
    _message->setAlignment(Qt::AlignCenter);
    _message->setWordWrap(true);
    _area->addWidget(_message);
    _list = new QListWidget(_area);
    _list->setObjectName(QStringLiteral("driveFolders"));
    _area->addWidget(_list);
    body()->addWidget(_area);

    auto* actions = new QHBoxLayout;
    actions->addStretch(1);
    auto* cancel = new QPushButton(this);
    labelled(cancel, &L::cancel);
    cancel->setObjectName(QStringLiteral("driveCancel"));
    _select = new QPushButton(this);
    _select->setObjectName(QStringLiteral("driveSelect"));
    _select->setIcon(glyphIcon(Glyph::check, QColor(0xFF0277BD), 16));
    actions->addWidget(cancel);
    actions->addWidget(_select);
    body()->addLayout(actions);
    setCancelButton(cancel);

    relabelOnLanguageChange(this, [this] {
        _back->setAccessibleName(L::of(this).back());
        _back->setToolTip(L::of(this).back());
        redraw();
    });
    connect(_back, &QToolButton::clicked, this, [this] { _navigateUp(); });
    connect(cancel, &QPushButton::clicked, this, [this] { done(); });
    connect(_select, &QPushButton::clicked, this, [this] {
        if (!_loading) done(_currentPath);
    });
    // Enter on a folder, or a click, goes into it.
    connect(_list, &QListWidget::itemActivated, this, [this](QListWidgetItem* item) { _navigateInto(item->text()); });
    connect(_list, &QListWidget::itemClicked, this, [this](QListWidgetItem* item) { _navigateInto(item->text()); });
    _loadFolders();
}

QCoro::Task<std::optional<QString>> DriveFolderPickerDialog::pick(QWidget* context, QString initialPath,
                                                                  Lister lister) {
    auto* dialog = new DriveFolderPickerDialog(std::move(initialPath), std::move(lister));
    auto answering = AdaptiveDialogFrame::exec(context, dialog);
    const QVariant answer = co_await answering;
    if (!answer.isValid()) co_return std::nullopt;
    co_return answer.toString();
}

QCoro::Task<void> DriveFolderPickerDialog::_loadFolders() {
    QPointer<DriveFolderPickerDialog> self(this);
    _loading = true;
    _error.reset();
    redraw();
    const int request = ++_request;
    const std::optional<QString> path = _currentPath.isEmpty() ? std::nullopt : std::optional<QString>(_currentPath);
    Json result;
    try {
        auto listing = _lister(path);
        result = co_await listing;
    } catch (const std::exception& e) {
        result = Json{{"error", e.what()}};
    }
    // A later listing (the user went on meanwhile) answers for itself.
    if (!self || request != _request) co_return;
    _loading = false;
    if (const auto error = mcp_core::json::optionalText(result, "error")) {
        _error = *error;
    } else {
        _folders.clear();
        if (const Json* list = mcp_core::json::optionalList(result, "folders"))
            for (const Json& name : *list)
                if (name.is_string()) _folders << mcp_core::toQ(name.get<std::string>());
    }
    redraw();
}

void DriveFolderPickerDialog::_navigateInto(const QString& folder) {
    // A style that activates on a single click reports the click twice.
    if (_loading) return;
    _currentPath = _currentPath.isEmpty() ? folder : _currentPath + QLatin1Char('/') + folder;
    _folders.clear();
    _loadFolders();
}

void DriveFolderPickerDialog::_navigateUp() {
    QStringList parts = _currentPath.split(QLatin1Char('/'));
    parts.removeLast();
    _currentPath = parts.join(QLatin1Char('/'));
    _folders.clear();
    _loadFolders();
}

void DriveFolderPickerDialog::redraw() {
    const L& l = L::of(this);
    _back->setVisible(!_currentPath.isEmpty());
    const QString shown = _currentPath.isEmpty()
                              ? l.ttMyDrive()
                              : l.ttMyDrive() + QStringLiteral(" / ") +
                                    QString(_currentPath).replace(QLatin1Char('/'), QStringLiteral(" / "));
    _path->setText(_path->fontMetrics().elidedText(shown, Qt::ElideRight, 440));
    _path->setToolTip(shown);
    _select->setText(_currentPath.isEmpty() ? l.ttSelectRoot() : l.ttSelectHere());
    _select->setEnabled(!_loading);
    if (_loading) {
        _area->setCurrentIndex(0);
    } else if (_error) {
        _message->setText(shownError(l, *_error));
        _area->setCurrentIndex(1);
    } else if (_folders.isEmpty()) {
        _message->setText(l.ttNoSubfolders());
        _area->setCurrentIndex(1);
    } else {
        _list->clear();
        for (const QString& name : _folders) {
            auto* item = new QListWidgetItem(glyphIcon(Glyph::folderOpen, QColor(0xFF0277BD), 16), name, _list);
            item->setData(Qt::AccessibleTextRole, name);
        }
        _list->setCurrentRow(0);
        _area->setCurrentIndex(2);
    }
}

QCoro::Task<std::optional<QString>> askServerPath(QWidget* context) {
    const L& l = L::of(context);
    auto* dialog = new AdaptiveDialogFrame(DialogOptions{});
    dialog->setObjectName(QStringLiteral("serverPathDialog"));
    auto* title = new QLabel(l.ttAddFolderOrFile(), dialog);
    QFont f = title->font();
    f.setBold(true);
    title->setFont(f);
    dialog->body()->addWidget(title);
    dialog->body()->addWidget(new QLabel(l.ttAbsolutePathOnServer(), dialog));
    auto* field = new QLineEdit(dialog);
    field->setObjectName(QStringLiteral("serverPathField"));
    field->setAccessibleName(l.ttAbsolutePathOnServer());
    field->setPlaceholderText(QStringLiteral("/home/user/documents"));
    dialog->body()->addWidget(field);
    auto* actions = new QHBoxLayout;
    actions->addStretch(1);
    auto* cancel = new QPushButton(l.cancel(), dialog);
    auto* add = new QPushButton(l.ttAdd(), dialog);
    add->setObjectName(QStringLiteral("serverPathAdd"));
    actions->addWidget(cancel);
    actions->addWidget(add);
    dialog->body()->addLayout(actions);
    dialog->setCancelButton(cancel);
    dialog->setDefaultButton(add);
    QObject::connect(cancel, &QPushButton::clicked, dialog, [dialog] { dialog->done(); });
    QObject::connect(add, &QPushButton::clicked, dialog, [dialog, field] {
        const QString path = field->text().trimmed();
        dialog->done(path.isEmpty() ? QVariant() : QVariant(path));
    });
    field->setFocus(Qt::OtherFocusReason);
    auto answering = AdaptiveDialogFrame::exec(context, dialog);
    const QVariant answer = co_await answering;
    if (!answer.isValid()) co_return std::nullopt;
    co_return answer.toString();
}

} // namespace norbrel
