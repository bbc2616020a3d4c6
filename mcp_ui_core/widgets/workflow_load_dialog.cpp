/*
 * Lists the saved workflows as rows and hands the chosen one to the caller of show(). The rows are
 * drawn from `_workflows`, a list read from the controller, so rebuild() redraws what is held
 * while reload() reads it afresh first. "Load" stores the workflow in `*_result` and then answers
 * the host, which lets show() return it. Deleting asks first, waits for the controller and reloads
 * the list on success.
 */
#include "mcp_ui_core/widgets/workflow_load_dialog.h"

#include "mcp_ui_core/mcp_localizations.h"
#include "mcp_ui_core/widgets/relabel.h"
#include "mcp_ui_core/playground_controller.h"
#include "mcp_ui_core/widgets/embedded_llm/picker_host.h"
#include "mcp_ui_core/widgets/layout_rows.h"
#include "mcp_ui_core/widgets/skills_manager_dialog.h"

#include "mcp_core/utils/error_text.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

namespace mcp_ui_core {

namespace {

// Used for texts with values filled in. The result is a plain string, which takes on a new
// language only when rebuild() composes it again.
QString l10n(const char* key) { return McpPlaygroundLocalizations::of().get(QString::fromLatin1(key)); }

} // namespace

namespace {

// The list asks for 480 px while the window has them; a lower window gets a
// lower list that scrolls, and the close button stays inside the dialog.
class ListScroll final : public QScrollArea {
public:
    // expandedTo() takes the larger value per side: a hint of 300 x 500 becomes 620 x 500. Being a
    // hint and not a minimum, it lets the layout make the list lower.
    QSize sizeHint() const override { return QScrollArea::sizeHint().expandedTo(QSize(620, 480)); }
};

} // namespace

WorkflowLoadDialog::WorkflowLoadDialog(PlaygroundController& controller, bool fullWindow, QWidget* parent)
    : QWidget(parent), _controller(controller) {
    setObjectName(QStringLiteral("workflowLoad"));
    const QColor ink = palette().color(QPalette::WindowText);
    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(16, 12, 16, 12);
    auto* top = new QHBoxLayout;
    auto* title = labelled(new QLabel, "loadWorkflowPreset");
    title->setObjectName(QStringLiteral("workflowLoadTitle"));
    QFont bold = title->font();
    bold.setBold(true);
    title->setFont(bold);
    auto* close = new QToolButton;
    close->setObjectName(QStringLiteral("workflowLoadClose"));
    close->setIcon(PickerHost::iconOrNone(PickerIcon::close, ink, 18));
    tooltipped(close, "close", true);
    // The empty answer closes the dialog without touching `*_result`, so no workflow counts as
    // chosen.
    connect(close, &QToolButton::clicked, this, [this] { PickerHost::current().answer(this, QVariant()); });
    if (fullWindow) {
        top->addWidget(close);
    } else {
        auto* route = new QLabel;
        route->setPixmap(
            PickerHost::iconOrNone(PickerIcon::link, palette().color(QPalette::Highlight), 22).pixmap(22, 22));
        top->addWidget(route);
    }
    top->addWidget(title, 1);
    root->addLayout(top);

    auto* scroll = new ListScroll;
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto* host = new QWidget;
    _list = new QVBoxLayout(host);
    _list->setSpacing(0);
    scroll->setWidget(host);
    // With the 16 px margins on both sides this makes 652 px, within the limit of 680 set in
    // show(). The full-window form gets no minimum, since show() uses it for windows narrower than
    // 600 px.
    if (!fullWindow) scroll->setMinimumWidth(620);
    root->addWidget(scroll, 1);
    if (!fullWindow) {
        auto* actions = new QHBoxLayout;
        actions->addStretch(1);
        auto* closeButton = labelled(new QPushButton, "close");
        closeButton->setObjectName(QStringLiteral("workflowLoadCloseButton"));
        connect(closeButton, &QPushButton::clicked, close, &QToolButton::click);
        actions->addWidget(closeButton);
        root->addLayout(actions);
    }
    // Must be filled before rebuild() runs, which shows the "no workflows" page for an empty list.
    _workflows = _controller.workflows();
    // The cards' counts are composed again in the new language.
    relabelOnLanguageChange(this, [this] { rebuild(); });
}

// Needed after the stored workflows change; rebuild() alone would draw the old list again.
void WorkflowLoadDialog::reload() {
    _workflows = _controller.workflows();
    rebuild();
}

void WorkflowLoadDialog::rebuild() {
    clearLayout(_list);
    const QColor ink = palette().color(QPalette::WindowText);
    // The stretches above and below centre the icon and the two texts. The early return skips the
    // rows and their own closing stretch.
    if (_workflows.empty()) {
        _list->addStretch(1);
        auto* icon = new QLabel;
        QColor faint = ink;
        faint.setAlphaF(0.3f);
        icon->setPixmap(PickerHost::iconOrNone(PickerIcon::link, faint, 64).pixmap(64, 64));
        icon->setAlignment(Qt::AlignCenter);
        _list->addWidget(icon);
        auto* text = labelled(new QLabel, "noSavedWorkflows");
        text->setObjectName(QStringLiteral("workflowLoadEmpty"));
        text->setAlignment(Qt::AlignCenter);
        _list->addWidget(text);
        auto* hint = labelled(new QLabel, "noSavedWorkflowsHint");
        hint->setObjectName(QStringLiteral("workflowLoadEmptyHint"));
        hint->setAlignment(Qt::AlignCenter);
        hint->setWordWrap(true);
        _list->addWidget(hint);
        _list->addStretch(1);
        return;
    }
    // Read again on each rebuild, so the mark follows the controller. Workflows are matched by id,
    // so two with the same name are not confused; without a loaded id no row is marked.
    const std::optional<QString> loadedId = _controller.loadedWorkflowId();
    bool first = true;
    for (const PlaygroundWorkflow& w : _workflows) {
        // Lines stand only between rows: three workflows get two dividers.
        if (!first) {
            auto* divider = new QFrame;
            divider->setFrameShape(QFrame::HLine);
            _list->addWidget(divider);
        }
        first = false;
        const bool loaded = loadedId && *loadedId == w.id();
        auto* row = new QWidget;
        row->setObjectName(QStringLiteral("workflowRow"));
        auto* r = new QHBoxLayout(row);
        auto* badge = new QLabel;
        badge->setFixedSize(36, 36);
        badge->setAlignment(Qt::AlignCenter);
        badge->setPixmap(PickerHost::iconOrNone(PickerIcon::link, loaded ? QColor(Qt::white) : ink, 18).pixmap(18, 18));
        // The radius is half of the fixed 36 px, which turns the square label into a circle.
        badge->setStyleSheet(loaded ? QStringLiteral("border-radius: 18px; background: palette(highlight);")
                                    : QStringLiteral("border-radius: 18px; background: palette(button);"));
        r->addWidget(badge);
        auto* texts = new QVBoxLayout;
        auto* titleRow = new QHBoxLayout;
        auto* name = new QLabel(w.name());
        name->setObjectName(QStringLiteral("workflowName"));
        // A QLabel otherwise detects rich text by itself; a name such as "<b>x</b>" has to appear
        // letter for letter.
        name->setTextFormat(Qt::PlainText);
        QFont bold = name->font();
        bold.setBold(true);
        name->setFont(bold);
        titleRow->addWidget(name);
        if (loaded) {
            auto* mark = labelled(new QLabel, "loadedBadge");
            mark->setObjectName(QStringLiteral("workflowLoadedBadge"));
            mark->setStyleSheet(
                QStringLiteral("background: palette(highlight); color: palette(highlighted-text); "
                               "border-radius: 6px; padding: 0 6px;"));
            titleRow->addWidget(mark);
        }
        titleRow->addStretch(1);
        texts->addLayout(titleRow);
        if (!w.description().isEmpty()) {
            auto* description = new QLabel;
            description->setObjectName(QStringLiteral("workflowDescription"));
            description->setTextFormat(Qt::PlainText);
            // split() returns at least one part, so first() is valid. Only this line is shown, cut
            // at 420 px; for "a\nb" its size 1 is below the full 3, so the row reads "a…". The
            // tooltip carries the whole description.
            const QString one = w.description().split(QLatin1Char('\n')).first();
            description->setText(description->fontMetrics().elidedText(one, Qt::ElideRight, 420) +
                                 (one.size() < w.description().size() ? QStringLiteral("…") : QString()));
            description->setToolTip(w.description());
            texts->addWidget(description);
        }
        auto* detail = new QHBoxLayout;
        QString line =
            l10n("workflowStepsCount").replace(QStringLiteral("{count}"), QString::number(w.steps().size())) +
            QStringLiteral(" • ") +
            l10n("workflowToolsCount").replace(QStringLiteral("{count}"), QString::number(w.enabledToolNames().size()));
        auto* counts = new QLabel(line);
        counts->setObjectName(QStringLiteral("workflowCounts"));
        detail->addWidget(counts);
        // The skill is optional, and its name is dereferenced only inside this test.
        if (w.activeSkillName()) {
            auto* skill =
                new QLabel(QStringLiteral("• ") +
                           l10n("workflowSkillNamed").replace(QStringLiteral("{name}"), *w.activeSkillName()));
            skill->setObjectName(QStringLiteral("workflowSkill"));
            skill->setTextFormat(Qt::PlainText);
            skill->setStyleSheet(QStringLiteral("color: #FFA000;"));
            detail->addWidget(skill);
        }
        detail->addStretch(1);
        auto* date = new QLabel(SkillsManagerDialog::dateText(w.updatedAt()));
        date->setObjectName(QStringLiteral("workflowDate"));
        detail->addWidget(date);
        texts->addLayout(detail);
        r->addLayout(texts, 1);
        auto* remove = new QToolButton;
        remove->setObjectName(QStringLiteral("workflowDelete"));
        remove->setIcon(PickerHost::iconOrNone(PickerIcon::trash, ink, 18));
        tooltipped(remove, "deleteWorkflow", true);
        remove->setAutoRaise(true);
        // The workflow is captured by value: reload() replaces `_workflows`, and a reference into
        // the old list would dangle.
        connect(remove, &QToolButton::clicked, this, [this, w] { deleteWorkflow(w); });
        r->addWidget(remove);
        auto* load = labelled(new QPushButton, "load");
        load->setObjectName(QStringLiteral("workflowLoadButton"));
        connect(load, &QPushButton::clicked, this, [this, w] { selectWorkflow(w); });
        r->addWidget(load);
        _list->addWidget(row);
    }
    _list->addStretch(1);
}

// Answering comes last, because it lets show() go on and read `*_result`. The answer itself is
// empty; the choice travels only through that shared result.
void WorkflowLoadDialog::selectWorkflow(const PlaygroundWorkflow& workflow) {
    _controller.setLoadedWorkflowId(workflow.id());
    *_result = workflow;
    PickerHost::current().answer(this, QVariant());
}

// Takes a copy, since the coroutine runs on after the click handler has returned and the row with
// its own copy may be gone by then.
QCoro::Task<void> WorkflowLoadDialog::deleteWorkflow(PlaygroundWorkflow workflow) {
    // The dialog can be closed while the question is open or the deletion runs. After each wait
    // this pointer is tested before any member is used.
    QPointer<WorkflowLoadDialog> self(this);
    // The lambda holds only the name, so composing the question does not depend on the dialog or
    // its rows.
    const ShownText text(
        [name = workflow.name()] { return l10n("deleteNamedConfirm").replace(QStringLiteral("{name}"), name); });
    auto asking = PickerHost::current().confirm(this, tableText("deleteWorkflow"), text, tableText("cancel"),
                                                tableText("delete"));
    const bool yes = co_await asking;
    // Checked before `_controller` is reached, as that is a member of the dialog. A "no" ends here
    // with nothing changed.
    if (!self || !yes) co_return;
    try {
        auto deleting = _controller.deleteWorkflow(workflow.id());
        co_await deleting;
    } catch (const std::exception& e) {
        // The list stays as it was shown; the failure is said instead of passing in silence.
        if (self)
            PickerHost::current().showSnack(
                self,
                l10n("failedToDeleteWorkflow")
                    .replace(QStringLiteral("{error}"), PickerHost::errorShown(mcp_core::errorText(e))),
                SnackTone::error, 4);
        // Leaves before the reload, so after a failure the rows stay as they are.
        co_return;
    }
    // A deletion that finishes after the dialog was closed still counts; there is just no list
    // left to redraw.
    if (self) reload();
}

// Returns nothing when there is no context widget or no host to present in. The controller is held
// by reference, so it must outlive the dialog and any deletion still running.
QCoro::Task<std::optional<PlaygroundWorkflow>> WorkflowLoadDialog::show(QWidget* context,
                                                                        PlaygroundController& controller) {
    if (!context || !PickerHost::isInstalled()) co_return std::nullopt;
    const bool narrow = context->window()->width() < 600;
    auto* content = new WorkflowLoadDialog(controller, narrow);
    // Copied before the dialog is shown, so that the return reads through this copy and not
    // through `content`, which may no longer exist after the wait.
    const auto result = content->_result;
    HostDialogShape shape;
    shape.fullScreen = narrow;
    shape.maxWidth = 680;
    auto presenting = PickerHost::current().present(context, content, shape);
    // Only the end of the dialog matters here, so the awaited value is ignored: closing and
    // choosing both answer with an empty QVariant.
    co_await presenting;
    co_return *result;
}

} // namespace mcp_ui_core
