/*
 * Shows stored workflow tasks in a searchable list and hands the chosen one back to an awaiting
 * caller. choose() opens the dialog and waits; a row's click or key press stores its task in a
 * shared result and closes the dialog, which wakes the wait. Searching and deleting both change
 * what is listed and then rebuild the rows from the dialog's own copy of the tasks. Deleting is a
 * coroutine that can outlive the dialog, so it checks that the dialog still exists after each
 * wait.
 */
#include "norbrel/screens/playground/load_workflow_dialog.h"

#include "mcp_core/utils/error_text.h"
#include "norbrel/l10n/l.h"
#include "norbrel/l10n/shown_error.h"
#include "norbrel/widgets/relabel.h"
#include "norbrel/screens/playground/playground_workflow.h"
#include "norbrel/widgets/confirm_dialog.h"
#include "norbrel/widgets/glyph_icon.h"

#include <QFontMetrics>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>
#include <QPointer>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

namespace norbrel {

namespace {

// One task: Enter, Space or a click chooses it.
class WorkflowRow : public QFrame {
public:
    // The row knows nothing of the dialog: it gets two callbacks, keeps the one for choosing and
    // leaves the one for removing in the button's connection.
    WorkflowRow(const norbrel_api::WorkflowTask& task, std::function<void()> choose, std::function<void()> remove,
                QWidget* parent)
        : QFrame(parent), _choose(std::move(choose)) {
        setObjectName(QStringLiteral("workflowRow"));
        setFocusPolicy(Qt::StrongFocus);
        setAccessibleName(task.name());
        // The selector names this one object because QLabel is a QFrame too; a plain QFrame rule
        // would put the focus border on the labels inside the row as well.
        setStyleSheet(
            QStringLiteral("QFrame#workflowRow { border-radius: 8px; }"
                           " QFrame#workflowRow:focus { border: 2px solid palette(highlight); }"));
        const L& l = L::of();
        auto* row = new QHBoxLayout(this);
        row->setContentsMargins(10, 8, 6, 8);
        auto* icon = new QLabel(this);
        icon->setPixmap(glyphIcon(Glyph::task, palette().color(QPalette::Highlight), 20).pixmap(20, 20));
        row->addWidget(icon, 0, Qt::AlignTop);
        auto* texts = new QVBoxLayout;
        texts->setSpacing(2);
        auto* name = new QLabel(task.name(), this);
        name->setObjectName(QStringLiteral("rowName"));
        // Task names are free text, so markup in them is shown as typed rather than rendered.
        name->setTextFormat(Qt::PlainText);
        QFont bold = name->font();
        bold.setBold(true);
        name->setFont(bold);
        // Ignoring the width hint lets the row shrink below the length of the name, so a long name
        // is cut instead of widening the whole list.
        name->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        texts->addWidget(name);
        auto* subtitle =
            new QLabel(playground_workflow::subtitleOf(task, l.alwInitialPrompt(), l.alwToolsSelected()), this);
        subtitle->setObjectName(QStringLiteral("rowSubtitle"));
        subtitle->setTextFormat(Qt::PlainText);
        subtitle->setWordWrap(true);
        subtitle->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        // Room for two text lines and 2 pixels more: with a line spacing of 16 that is 34 pixels.
        // A longer wrapped prompt is cut there, which keeps the rows short.
        subtitle->setMaximumHeight(QFontMetrics(subtitle->font()).lineSpacing() * 2 + 2);
        subtitle->setProperty("role", "bodySmall");
        texts->addWidget(subtitle);
        row->addLayout(texts, 1);
        auto* del = new QToolButton(this);
        del->setObjectName(QStringLiteral("deleteWorkflow"));
        del->setAutoRaise(true);
        del->setFocusPolicy(Qt::StrongFocus);
        del->setIcon(glyphIcon(Glyph::close, QColor::fromRgba(0xFFEF5350u), 18));
        del->setToolTip(l.wfDeleteWorkflow());
        del->setAccessibleName(l.wfDeleteWorkflow());
        connect(del, &QToolButton::clicked, this, [remove] { remove(); });
        row->addWidget(del);
        auto* chevron = new QLabel(QStringLiteral("›"), this);
        row->addWidget(chevron);
    }

protected:
    // Returning without the base call leaves the event accepted, so a key that chooses the row
    // does not travel on to the dialog. Other keys go to the base class, which passes on what it
    // does not use.
    void keyPressEvent(QKeyEvent* event) override {
        if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter || event->key() == Qt::Key_Space) {
            _choose();
            return;
        }
        QFrame::keyPressEvent(event);
    }
    void mouseReleaseEvent(QMouseEvent* event) override {
        // The release must still lie within the row, so pressing and then dragging away cancels
        // the click.
        if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) _choose();
    }

private:
    std::function<void()> _choose;
};

} // namespace

DialogOptions LoadWorkflowDialog::optionsFor(bool narrow) {
    DialogOptions o;
    o.maxWidth = 520 + 48;
    // The caller has already decided whether the layout is narrow, so the threshold takes one of
    // two extremes: 100000 is wider than any practical window, and no width lies below 0.
    o.fillBelowWidth = narrow ? 100000 : 0;
    return o;
}

LoadWorkflowDialog::LoadWorkflowDialog(std::vector<WorkflowTask> tasks, bool narrow, bool remote, Deleter deleter,
                                       QWidget* parent)
    : AdaptiveDialogFrame(optionsFor(narrow), parent), _tasks(std::move(tasks)), _deleter(std::move(deleter)) {
    setObjectName(QStringLiteral("loadWorkflowDialog"));
    auto* header = new QHBoxLayout;
    // Stays null in the wide layout. The button is made here but joins the header after the badge,
    // so that it ends up at the far end.
    QToolButton* close = nullptr;
    if (narrow) {
        close = makeCloseButton(this);
        // Closing without a value is what choose() reports as no task.
        connect(close, &QToolButton::clicked, this, [this] { done(); });
    } else {
        auto* icon = new QLabel(this);
        icon->setPixmap(glyphIcon(Glyph::folderOpen, palette().color(QPalette::Highlight), 22).pixmap(22, 22));
        header->addWidget(icon);
    }
    auto* title = labelled(new QLabel(this), narrow ? &L::alwTitleFull : &L::aspLoadWorkflow);
    title->setObjectName(QStringLiteral("dialogTitle"));
    title->setProperty("role", "headlineMedium");
    header->addWidget(title, 1);
    auto* badge = labelled(new QLabel(this), remote ? &L::alwServer : &L::alwLocal);
    badge->setObjectName(QStringLiteral("modeBadge"));
    badge->setStyleSheet(remote ? QStringLiteral("QLabel { background: #1B5E20; color: white; border-radius: 8px; "
                                                 "padding: 2px 8px; }")
                                : QStringLiteral("QLabel { background: #0D47A1; color: white; border-radius: 8px; "
                                                 "padding: 2px 8px; }"));
    header->addWidget(badge);
    if (close) header->addWidget(close);
    body()->addLayout(header);

    _search = new QLineEdit(this);
    _search->setObjectName(QStringLiteral("workflowSearch"));
    _search->addAction(glyphIcon(Glyph::search, palette().color(QPalette::PlaceholderText), 16),
                       QLineEdit::LeadingPosition);
    connect(_search, &QLineEdit::textChanged, this, [this](const QString& text) { setSearch(text); });
    body()->addWidget(_search);

    _error = new QLabel(this);
    _error->setObjectName(QStringLiteral("loadError"));
    _error->setWordWrap(true);
    _error->setStyleSheet(QStringLiteral("QLabel { color: #EF5350; }"));
    _error->hide();
    body()->addWidget(_error);

    auto* scroll = new QScrollArea(this);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    if (!narrow) scroll->setMaximumHeight(450);
    // Made without a parent because the scroll area takes ownership in setWidget(). The layout has
    // to be on the host before that call, or the host would not be shown.
    _rowsHost = new QWidget;
    _rows = new QVBoxLayout(_rowsHost);
    _rows->setContentsMargins(0, 0, 0, 0);
    _rows->setSpacing(0);
    scroll->setWidget(_rowsHost);
    body()->addWidget(scroll, 1);

    if (!narrow) {
        auto* row = new QHBoxLayout;
        row->addStretch(1);
        auto* cancel = makeButton(QString(), this, QStringLiteral("text"));
        labelled(cancel, &L::cancel);
        cancel->setObjectName(QStringLiteral("cancelButton"));
        connect(cancel, &QPushButton::clicked, this, [this] { done(); });
        row->addWidget(cancel);
        body()->addLayout(row);
        setCancelButton(cancel);
    }
    // Registered last because the callback uses the search field and, through rebuild(), the rows'
    // layout; both must exist by then. Rows carry translated text, so a language change has to
    // make them anew.
    relabelOnLanguageChange(this, [this] {
        _search->setPlaceholderText(L::of(this).alwSearchHint());
        _search->setAccessibleName(L::of(this).alwSearchHint());
        rebuild();
    });
}

// Returns copies in the order of the stored tasks; the full list stays untouched, so clearing the
// search can bring tasks back.
std::vector<norbrel_api::WorkflowTask> LoadWorkflowDialog::visibleTasks() const {
    std::vector<WorkflowTask> out;
    for (const WorkflowTask& t : _tasks)
        if (playground_workflow::matches(t, _query)) out.push_back(t);
    return out;
}

void LoadWorkflowDialog::setSearch(const QString& text) {
    // Setting the field emits textChanged, which calls this method again. The comparison ends
    // that: in the inner call the texts are equal. For a call from code with "abc", the inner call
    // filters first and the outer one repeats it with the same result.
    if (_search->text() != text) _search->setText(text);
    // Only the query is trimmed, not the field, so a space typed between two words is not taken
    // away while the user is still writing.
    _query = text.trimmed();
    rebuild();
}

void LoadWorkflowDialog::rebuild() {
    // takeAt() hands the layout item to the caller, hence the delete below. The closing stretch is
    // an item without a widget, so widget() may be null.
    while (QLayoutItem* item = _rows->takeAt(0)) {
        if (QWidget* w = item->widget()) {
            // Deletion waits for the event loop, so a row whose own click is still being handled
            // is not destroyed under it. Hiding at once keeps the old row from showing among the
            // new ones until then.
            w->hide();
            w->deleteLater();
        }
        delete item;
    }
    const std::vector<WorkflowTask> shown = visibleTasks();
    if (shown.empty()) {
        auto* none = new QLabel(L::of().alwNoMatch(), _rowsHost);
        none->setObjectName(QStringLiteral("noMatch"));
        none->setAlignment(Qt::AlignCenter);
        none->setMinimumHeight(80);
        _rows->addWidget(none);
    }
    bool first = true;
    for (const WorkflowTask& t : shown) {
        // The line goes before each row but the first, so three tasks get two lines and none hangs
        // at the end.
        if (!first) {
            auto* line = new QFrame(_rowsHost);
            line->setFrameShape(QFrame::HLine);
            line->setFrameShadow(QFrame::Plain);
            line->setStyleSheet(QStringLiteral("color: rgba(148,163,184,60);"));
            _rows->addWidget(line);
        }
        first = false;
        // The callbacks hold the id, not the task: t refers to the local list, which is gone when
        // this method returns.
        const QString id = t.id();
        auto* row = new WorkflowRow(
            t, [this, id] { _choose(id); }, [this, id] { _delete(id); }, _rowsHost);
        _rows->addWidget(row);
    }
    // Takes the spare height, so that a few rows stay at the top instead of spreading out.
    _rows->addStretch(1);
}

// The first task with this id wins; an id no longer in the list does nothing and leaves the dialog
// open.
void LoadWorkflowDialog::_choose(const QString& id) {
    for (const WorkflowTask& t : _tasks)
        if (t.id() == id) {
            *_result = t;
            done(QVariant(true));
            return;
        }
}

// The id is taken by value because the coroutine goes on after its caller has returned. The signal
// deleteEnded marks the end of a declined, failed or successful deletion; it is not sent for an
// unknown id or once the dialog is gone.
QCoro::Task<void> LoadWorkflowDialog::_delete(QString id) {
    QPointer<LoadWorkflowDialog> self(this);
    auto found = std::find_if(_tasks.begin(), _tasks.end(), [&](const WorkflowTask& t) { return t.id() == id; });
    if (found == _tasks.end()) co_return;
    // Copied before the first wait: the list can change while the question is open, which would
    // leave the iterator dangling.
    const WorkflowTask task = *found;
    ConfirmOptions question;
    question.title = lookedUp(&L::wfDeleteWorkflow);
    // The sentence is put together when the function runs, in the language then current; the
    // quoted name is captured by value, so it needs neither the task nor the dialog.
    question.text = ShownText([value = QString(QLatin1Char('"') + task.name() + QLatin1Char('"'))] {
        return L::of().wfDeleteQuestion().arg(value);
    });
    question.confirmLabel = lookedUp(&L::serverDelete);
    question.cancelLabel = lookedUp(&L::cancel);
    question.destructive = true;
    QCoro::Task<bool> asking = ConfirmDialog::ask(this, question);
    const bool confirmed = co_await asking;
    if (!self || !confirmed) {
        if (self) Q_EMIT self->deleteEnded();
        co_return;
    }
    QString failure;
    try {
        QCoro::Task<void> deleting = self->_deleter(task);
        co_await deleting;
    } catch (const std::exception& e) {
        failure = mcp_core::messageOf(e);
    }
    // The dialog may have been closed while the delete step ran, so this check has to precede
    // every use of its members.
    if (!self) co_return;
    if (!failure.isEmpty()) {
        self->_error->setText(L::of().wfDeleteFailed() + shownError(L::of(), failure));
        self->_error->show();
    } else {
        // Clears the message an earlier failed attempt may have left.
        self->_error->hide();
        // Looks the id up again rather than reusing the earlier position, as another deletion may
        // have shifted the list meanwhile.
        std::erase_if(self->_tasks, [&](const WorkflowTask& t) { return t.id() == id; });
        self->rebuild();
    }
    Q_EMIT self->deleteEnded();
}

QCoro::Task<std::optional<norbrel_api::WorkflowTask>> LoadWorkflowDialog::choose(QWidget* context,
                                                                                 std::vector<WorkflowTask> tasks,
                                                                                 bool narrow, bool remote,
                                                                                 Deleter deleter) {
    auto* dialog = new LoadWorkflowDialog(std::move(tasks), narrow, remote, std::move(deleter));
    // Held apart from the dialog, which is gone once the wait ends.
    const std::shared_ptr<std::optional<WorkflowTask>> result = dialog->_result;
    QCoro::Task<QVariant> waiting = AdaptiveDialogFrame::exec(context, dialog);
    const QVariant answer = co_await waiting;
    // An invalid answer means the dialog was closed without a choice; only a valid one, as
    // _choose() sends, makes the stored result count.
    if (!answer.isValid()) co_return std::nullopt;
    std::optional<WorkflowTask> chosen = *result;
    co_return chosen;
}

} // namespace norbrel
