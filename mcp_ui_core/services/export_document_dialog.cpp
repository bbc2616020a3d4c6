/*
 * Lets the user pick a format, folder and file name for a markdown document, writes the file and
 * reports the outcome. The export service's flow opens the dialog over a dimming barrier, waits
 * for its finished signal, then reads the result path and offers to open the file. Inside the
 * dialog, the chosen format and the exporting flag are the shared state, and restyle() derives the
 * look of the controls from them. Icons, snack messages and the folder picker come from
 * replaceable hooks. The coroutines can outlast the widgets, so they check guarded pointers after
 * each wait.
 */
#include "mcp_ui_core/services/export_document_dialog.h"

#include "mcp_core/utils/error_text.h"
#include "mcp_ui_core/mcp_localizations.h"
#include "mcp_ui_core/widgets/relabel.h"
#include "mcp_ui_core/services/document_export_service.h"
#include "mcp_ui_core/widgets/embedded_llm/picker_host.h"

#include <QCoroSignal>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QRegularExpression>
#include <QSaveFile>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <stdexcept>

namespace mcp_ui_core {

namespace {

QString edText(const char* key) { return McpPlaygroundLocalizations::text(key); }

// Dims a window behind a dialog and reports presses on it.
class DialogBarrier : public QWidget {
    Q_OBJECT
public:
    // Covers the whole window as its child. A child added to a window already on screen stays
    // hidden until shown, and raising it puts it above the window's other children; the dialog is
    // a window of its own and stays in front.
    explicit DialogBarrier(QWidget* window) : QWidget(window) {
        setObjectName(QStringLiteral("exportDialogBarrier"));
        setGeometry(window->rect());
        window->installEventFilter(this);
        show();
        raise();
    }

Q_SIGNALS:
    void pressed();

protected:
    // Follows the window's size so that no strip is left undimmed or clickable after a resize. The
    // event is only observed, and the window still handles it.
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == parentWidget() && event->type() == QEvent::Resize) setGeometry(parentWidget()->rect());
        return QWidget::eventFilter(watched, event);
    }
    void mousePressEvent(QMouseEvent* event) override {
        // Accepting stops the press from travelling on to the window underneath.
        event->accept();
        Q_EMIT pressed();
    }
    void paintEvent(QPaintEvent*) override { QPainter(this).fillRect(rect(), QColor(15, 23, 42, 90)); }
};

const QColor kOrange = QColor::fromRgb(0xEA580C);

// Without an icon hook this gives a null icon, so the dialog still works with text alone.
QIcon iconOf(ExportIcon icon, const QColor& color, int size) {
    const auto& hooks = DocumentExportHooks::current();
    return hooks.icon ? hooks.icon(icon, color, size) : QIcon();
}

// Does nothing when there is no snack hook or no widget to show the message on.
void showSnack(QWidget* context, ExportSnack snack) {
    const auto& hooks = DocumentExportHooks::current();
    if (hooks.showSnack && context) hooks.showSnack(context, snack);
}

// A small ring that turns while the file is written.
class ProgressRing : public QWidget {
public:
    explicit ProgressRing(QWidget* parent) : QWidget(parent) {
        setFixedSize(16, 16);
        // The ring lies on top of the export button; presses on it must reach the button.
        setAttribute(Qt::WA_TransparentForMouseEvents);
        _timer.setInterval(50);
        connect(&_timer, &QTimer::timeout, this, [this] {
            // A step of 30 degrees each 50 ms makes a full turn in 12 ticks, about 0.6 s.
            _angle = (_angle + 30) % 360;
            update();
        });
    }
    // The timer runs only while the ring is shown, so an idle dialog causes no repaints.
    void setSpinning(bool on) {
        setVisible(on);
        on ? _timer.start() : _timer.stop();
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QPen(Qt::white, 2, Qt::SolidLine, Qt::RoundCap));
        // Qt measures arcs in sixteenths of a degree, counter-clockwise. The negated start angle
        // makes the ring turn clockwise, and the 270-degree span leaves a quarter open so that the
        // turning can be seen.
        p.drawArc(rect().adjusted(2, 2, -2, -2), -_angle * 16, 270 * 16);
    }

private:
    QTimer _timer;
    int _angle = 0;
};

QLabel* sectionLabel(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setStyleSheet(QStringLiteral("font-weight: 600; color: #334155;"));
    return label;
}

} // namespace

// Reduces any input to one of the three formats the dialog can write: "DOCX" gives "docx", "html"
// gives "pdf". The file suffix, the tile comparison and the choice of writer rely on this.
QString ExportDocumentDialog::normalizedFormat(const QString& format) {
    const QString lower = format.toLower();
    if (lower == QLatin1String("pdf") || lower == QLatin1String("docx") || lower == QLatin1String("md")) return lower;
    return QStringLiteral("pdf");
}

// Builds a lower-case ASCII slug followed by the time to the minute. "Q3 Sales: North!" becomes
// "q3_sales_north_" after the replacement, and "q3_sales_north" once the outer underscores are
// trimmed. A title with no Latin letter or digit leaves an empty slug, and a fixed prefix takes
// its place.
QString ExportDocumentDialog::initialFileName(const QString& title, const QDateTime& now) {
    static const QRegularExpression separators(QStringLiteral("[^a-z0-9]+"));
    QString slug = title.toLower().replace(separators, QStringLiteral("_"));
    while (slug.startsWith(QLatin1Char('_'))) slug.remove(0, 1);
    while (slug.endsWith(QLatin1Char('_'))) slug.chop(1);
    const QString stamp = now.toString(QStringLiteral("yyyyMMdd_HHmm"));
    return slug.isEmpty() ? QStringLiteral("norbrel_report_") + stamp : slug + QLatin1Char('_') + stamp;
}

ExportDocumentDialog::ExportDocumentDialog(QString title, QString content, QString initialFormat,
                                           QString initialDirectory, QWidget* parent)
    : QDialog(parent),
      _title(std::move(title)),
      _content(std::move(content)),
      _format(normalizedFormat(initialFormat)) {
    setObjectName(QStringLiteral("exportDocumentDialog"));
    titled(this, tableText("edTitle"));
    // The default for a dialog opened without a parent window; exportDocument makes it non-modal
    // when there is a barrier to take the presses.
    setModal(true);
    setStyleSheet(
        QStringLiteral("QDialog#exportDocumentDialog { background: white; }"
                       "QDialog#exportDocumentDialog QLabel { background: transparent; }"
                       "QLineEdit { border: 1px solid #cbd5e1; border-radius: 6px; padding: 6px 8px; "
                       "background: white; color: #0f172a; }"
                       "QLineEdit:read-only { background: #f8fafc; }"));

    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(24, 20, 24, 16);
    root->setSpacing(10);

    auto* titleRow = new QHBoxLayout;
    auto* titleIcon = new QLabel(this);
    titleIcon->setPixmap(iconOf(ExportIcon::download, kOrange, 22).pixmap(22, 22));
    titleRow->addWidget(titleIcon);
    auto* titleText = labelled(new QLabel(this), "edTitle");
    titleText->setStyleSheet(QStringLiteral("font-size: 17px; font-weight: 700; color: #0f172a;"));
    titleRow->addWidget(titleText, 1);
    root->addLayout(titleRow);

    auto* body = new QWidget(this);
    body->setFixedWidth(520);
    auto* column = new QVBoxLayout(body);
    column->setContentsMargins(0, 8, 0, 0);
    column->setSpacing(8);

    column->addWidget(labelled(sectionLabel(QString(), body), "edFormat"));
    auto* tiles = new QHBoxLayout;
    tiles->setSpacing(10);
    tiles->addWidget(_buildFormatChoice(QStringLiteral("pdf"), "edPdf", static_cast<int>(ExportIcon::pdf),
                                        QColor::fromRgb(0xDC2626)));
    tiles->addWidget(_buildFormatChoice(QStringLiteral("docx"), "edWord", static_cast<int>(ExportIcon::document),
                                        QColor::fromRgb(0x2563EB)));
    tiles->addWidget(_buildFormatChoice(QStringLiteral("md"), "edMarkdown", static_cast<int>(ExportIcon::article),
                                        QColor::fromRgb(0x64748B)));
    column->addLayout(tiles);

    column->addSpacing(6);
    column->addWidget(labelled(sectionLabel(QString(), body), "edFolder"));
    auto* folderRow = new QHBoxLayout;
    _dirCtrl = new QLineEdit(initialDirectory, body);
    _dirCtrl->setObjectName(QStringLiteral("exportFolderField"));
    // The folder changes only through the browse button, though its text is still checked again at
    // export, since the folder may be missing or may have been removed since.
    _dirCtrl->setReadOnly(true);
    placeheld(_dirCtrl, "edFolderHint");
    if (QIcon folder = iconOf(ExportIcon::folder, QColor::fromRgb(0x64748B), 16); !folder.isNull())
        _dirCtrl->addAction(folder, QLineEdit::LeadingPosition);
    folderRow->addWidget(_dirCtrl, 1);
    _browse = labelled(new QPushButton(iconOf(ExportIcon::folderOpen, QColor::fromRgb(0x334155), 16), QString(), body),
                       "edBrowse");
    _browse->setObjectName(QStringLiteral("exportBrowseButton"));
    _browse->setCursor(Qt::PointingHandCursor);
    _browse->setStyleSheet(
        QStringLiteral("QPushButton { border: 1px solid #cbd5e1; border-radius: 6px; "
                       "padding: 6px 12px; background: white; color: #334155; }"
                       "QPushButton:hover { background: #f8fafc; }"
                       "QPushButton:disabled { color: #94a3b8; }"));
    connect(_browse, &QPushButton::clicked, this, [this] { _chooseFolder(); });
    folderRow->addWidget(_browse);
    column->addLayout(folderRow);

    column->addSpacing(6);
    column->addWidget(labelled(sectionLabel(QString(), body), "edFileName"));
    auto* nameRow = new QHBoxLayout;
    nameRow->setSpacing(6);
    _nameCtrl = new QLineEdit(initialFileName(_title, QDateTime::currentDateTime()), body);
    _nameCtrl->setObjectName(QStringLiteral("exportNameField"));
    placeheld(_nameCtrl, "edFileNameHint");
    nameRow->addWidget(_nameCtrl, 1);
    _suffix = new QLabel(body);
    _suffix->setObjectName(QStringLiteral("exportNameSuffix"));
    _suffix->setStyleSheet(QStringLiteral("color: #64748b; font-weight: 600;"));
    nameRow->addWidget(_suffix);
    column->addLayout(nameRow);
    root->addWidget(body);

    root->addSpacing(8);
    auto* actions = new QHBoxLayout;
    actions->addStretch(1);
    _cancel = labelled(new QPushButton(this), "cancel");
    _cancel->setObjectName(QStringLiteral("exportCancelButton"));
    _cancel->setFlat(true);
    _cancel->setCursor(Qt::PointingHandCursor);
    _cancel->setStyleSheet(
        QStringLiteral("QPushButton { color: #475569; padding: 8px 14px; border: none; background: transparent; }"
                       "QPushButton:disabled { color: #94a3b8; }"
                       "QPushButton:hover { background: #f1f5f9; border-radius: 8px; }"));
    connect(_cancel, &QPushButton::clicked, this, &QDialog::reject);
    actions->addWidget(_cancel);
    _export = new QPushButton(this);
    _export->setObjectName(QStringLiteral("exportDocumentButton"));
    _export->setCursor(Qt::PointingHandCursor);
    // Enter in the name field starts the export.
    _export->setDefault(true);
    _export->setStyleSheet(QStringLiteral(
        "QPushButton { background: #ea580c; color: white; font-weight: 600; border: none; border-radius: 8px; "
        "padding: 9px 18px; } QPushButton:disabled { background: #ea580c; color: white; }"));
    // A layout inside the button places the ring at its left edge, over the area that the
    // exporting text leaves blank.
    auto* exportLayout = new QHBoxLayout(_export);
    exportLayout->setContentsMargins(14, 0, 0, 0);
    auto* ring = new ProgressRing(_export);
    ring->setSpinning(false);
    // Kept through a general widget pointer because the ring's class is local to this source;
    // restyle() casts it back, so nothing but a ProgressRing may be stored here.
    _ring = ring;
    exportLayout->addWidget(ring, 0, Qt::AlignVCenter);
    exportLayout->addStretch(1);
    connect(_export, &QPushButton::clicked, this, [this] { _doExport(); });
    actions->addWidget(_export);
    root->addLayout(actions);

    // The export button's text follows its state and the language.
    relabelOnLanguageChange(this, [this] { restyle(); });
}

// Creates one format tile and registers it for restyle(). The format, icon kind and normal colour
// travel as properties on the tile, so restyle() can redraw it without a table of its own.
QToolButton* ExportDocumentDialog::_buildFormatChoice(const QString& value, const char* label, int icon,
                                                      const QColor& color) {
    auto* tile = labelled(new QToolButton(this), label);
    tile->setObjectName(QStringLiteral("exportFormat_") + value);
    tile->setProperty("format", value);
    tile->setProperty("iconKind", icon);
    tile->setProperty("iconColor", color);
    tile->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
    tile->setIconSize(QSize(28, 28));
    tile->setCursor(Qt::PointingHandCursor);
    tile->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    tile->setMinimumHeight(78);
    connect(tile, &QToolButton::clicked, this, [this, value] { setFormat(value); });
    _tiles << tile;
    return tile;
}

// Ignored during an export, so the suffix on screen keeps matching the file being written.
void ExportDocumentDialog::setFormat(const QString& format) {
    if (_exporting) return;
    _format = normalizedFormat(format);
    restyle();
}

void ExportDocumentDialog::setExporting(bool exporting) {
    _exporting = exporting;
    restyle();
}

// The single place where the chosen format and the exporting flag reach the controls. Code that
// changes either one while the dialog stays open must call it, or the tiles, suffix and buttons
// show the old state. It may be run again at any time, as it is on a language change.
void ExportDocumentDialog::restyle() {
    for (QToolButton* tile : _tiles) {
        const bool chosen = tile->property("format").toString() == _format;
        const QColor iconColor = chosen ? kOrange : tile->property("iconColor").value<QColor>();
        tile->setIcon(iconOf(static_cast<ExportIcon>(tile->property("iconKind").toInt()), iconColor, 28));
        tile->setProperty("chosen", chosen);
        tile->setStyleSheet(
            chosen ? QStringLiteral("QToolButton { border: 1.8px solid #ea580c; border-radius: 10px; "
                                    "background: rgba(234, 88, 12, 0.07); color: #ea580c; font-weight: 700; "
                                    "padding: 8px; }")
                   : QStringLiteral("QToolButton { border: 1px solid #e2e8f0; border-radius: 10px; "
                                    "background: white; color: #334155; font-weight: 500; padding: 8px; }"));
        tile->setEnabled(!_exporting);
    }
    _suffix->setText(QStringLiteral(".") + _format);
    _browse->setEnabled(!_exporting);
    _cancel->setEnabled(!_exporting);
    _export->setEnabled(!_exporting);
    static_cast<ProgressRing*>(_ring)->setSpinning(_exporting);
    if (_exporting) {
        _export->setIcon(QIcon());
        // The leading spaces keep the text clear of the ring, which stands in for the icon
        // meanwhile.
        _export->setText(QStringLiteral("      ") + edText("edExporting"));
    } else {
        _export->setIcon(iconOf(ExportIcon::download, Qt::white, 16));
        _export->setText(edText("edExport"));
    }
}

// Asks for a folder through the hook when one is set, else through Qt's own dialog. Cancelling
// leaves the field as it was.
QCoro::Task<void> ExportDocumentDialog::_chooseFolder() {
    QPointer<ExportDocumentDialog> self(this);
    const QString current = _dirCtrl->text().trimmed();
    std::optional<QString> start;
    // A folder that no longer exists is not offered as the starting point; the picker then opens
    // at its own default.
    if (!current.isEmpty() && QFileInfo(current).isDir()) start = current;
    const QString title = edText("edPickFolder");
    std::optional<QString> chosen;
    if (const auto& hooks = DocumentExportHooks::current(); hooks.pickDirectory) {
        auto pick = hooks.pickDirectory(this, title, start);
        chosen = co_await std::move(pick);
    } else {
        const QString picked = QFileDialog::getExistingDirectory(this, title, start.value_or(QString()));
        if (!picked.isEmpty()) chosen = picked;
    }
    // The dialog may have been closed and deleted while the picker was open, so this check comes
    // before the field is touched.
    if (!self || !chosen || chosen->isEmpty()) co_return;
    _dirCtrl->setText(*chosen);
}

// Checks the input, produces the bytes for the chosen format, writes them and closes the dialog
// with the path as its result. On failure the dialog stays open with its entries, ready for
// another try.
QCoro::Task<void> ExportDocumentDialog::_doExport() {
    if (_exporting) co_return;
    QPointer<ExportDocumentDialog> self(this);
    const QString folder = _dirCtrl->text().trimmed();
    // Checked before the exporting state is set, so a missing folder costs only a message.
    if (folder.isEmpty() || !QFileInfo(folder).isDir()) {
        showSnack(this, ExportSnack{edText("edNoFolder")});
        co_return;
    }
    QString name = _nameCtrl->text().trimmed();
    if (name.isEmpty()) name = QStringLiteral("norbrel_report");
    const QString extension = QStringLiteral(".") + _format;
    // Avoids a doubled extension: with PDF chosen, "Plan.PDF" is cut to "Plan" and saved as
    // "Plan.pdf". Another format's extension is kept as part of the name, so "plan.docx" becomes
    // "plan.docx.pdf".
    if (name.toLower().endsWith(extension)) name.chop(extension.size());

    // Set before the first wait: from here on a second click returns at the top of this method and
    // the controls are disabled.
    setExporting(true);
    // Local copies, because the dialog can be deleted during the PDF wait below; up to the guard
    // check after the writing, no member may be used.
    const QString format = _format;
    const QString path = QDir(folder).filePath(name + extension);
    const QString title = _title;
    const QString content = _content;
    bool failed = false;
    QString failure;
    try {
        QByteArray bytes;
        if (format == QLatin1String("docx")) bytes = DocumentExportService::generateDocx(content, title);
        else if (format == QLatin1String("pdf")) {
            // The PDF is the one format produced asynchronously; the other two are ready without
            // leaving this call.
            auto print = DocumentExportService::generatePdfBytes(content, title);
            bytes = co_await std::move(print);
        } else bytes = content.toUtf8();
        // Written beside the target and renamed over it, so a failed write
        // leaves an existing file whole.
        QSaveFile file(path);
        // Opening, a short write and the final commit can each fail, for example on a full disk.
        // Each failure becomes an exception for the one handler below, and an uncommitted
        // QSaveFile discards its temporary data when destroyed.
        if (!file.open(QIODevice::WriteOnly)) throw std::runtime_error(file.errorString().toStdString());
        if (file.write(bytes) != bytes.size()) throw std::runtime_error(file.errorString().toStdString());
        if (!file.commit())
            throw std::runtime_error(QStringLiteral("Cannot write %1: %2").arg(path, file.errorString()).toStdString());
    } catch (const std::exception& e) {
        // The failure is only recorded here; showing it needs the dialog, whose existence is
        // checked after the handler.
        failed = true;
        failure = mcp_core::messageOf(e);
    }
    if (!self) co_return;
    if (failed) {
        setExporting(false);
        ExportSnack snack{edText("edFailed") + PickerHost::errorShown(failure)};
        snack.background = QColor::fromRgb(0xC62828);
        showSnack(this, snack);
        co_return;
    }
    // The result must be in place before accept(), which emits finished and so wakes
    // exportDocument to read the path. The flag is cleared directly, since a closing dialog needs
    // no restyling.
    _result = path;
    _exporting = false;
    accept();
}

// ---------------------------------------------------------------- the export flow

QCoro::Task<void> DocumentExportService::exportDocument(QWidget* context, QString format, QString markdown,
                                                        QString workspaceDirectory) {
    // The calling widget may be destroyed while the dialog is open; without this guard the closing
    // message could be shown on a dangling pointer.
    QPointer<QWidget> guard(context);
    const QString title = _extractDocumentTitle(markdown);
    const QString folder = _resolveDefaultDirectory(workspaceDirectory);
    QWidget* window = context ? context->window() : nullptr;
    // The dialog and the barrier are both children of the window and are deleted with it, hence
    // the guarded pointers.
    QPointer<ExportDocumentDialog> dialog = new ExportDocumentDialog(title, markdown, format, folder, window);
    // A press on the dimmed window around the dialog closes it without a
    // result; the barrier also keeps the window from taking input meanwhile.
    QPointer<DialogBarrier> barrier = window ? new DialogBarrier(window) : nullptr;
    if (barrier) {
        QObject::connect(barrier, &DialogBarrier::pressed, dialog, &QDialog::reject);
        // A modal dialog would block input to the window and with it to the barrier, so the
        // presses that close the dialog would never arrive.
        dialog->setWindowModality(Qt::NonModal);
        dialog->show();
    } else {
        dialog->open();
    }
    // Resumes for acceptance and rejection alike; which one it was shows in the result path, which
    // stays empty unless a file was written and the dialog accepted.
    co_await qCoro(dialog.data(), &QDialog::finished);
    if (barrier) barrier->deleteLater();
    if (!dialog) co_return;
    const std::optional<QString> path = dialog->resultPath();
    // Deferred deletion, because this code may be running from within the dialog's own finished
    // signal. The path is copied out first.
    dialog->deleteLater();
    // When the calling widget has gone, the exported file stays in place and just the message is
    // dropped.
    if (!path || path->isEmpty() || !guard) co_return;
    const auto& hooks = DocumentExportHooks::current();
    if (!hooks.showSnack) co_return;
    ExportSnack snack{edText("edExported") + QFileInfo(*path).fileName()};
    snack.seconds = 6;
    snack.successIcon = true;
    snack.actionLabel = edText("edOpen");
    snack.actionColor = QColor::fromRgb(0xEA580C);
    // The path is captured by value: the action may run seconds later, when this coroutine and the
    // dialog no longer exist.
    snack.action = [file = *path] { _openExportedFile(file); };
    hooks.showSnack(guard, snack);
}

} // namespace mcp_ui_core

#include "export_document_dialog.moc"
