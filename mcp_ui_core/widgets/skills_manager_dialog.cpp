/*
 * Lists the playground controller's skills in a table and lets the user apply, create, edit,
 * delete, import or export them. show() presents the widget through PickerHost and returns the
 * skill that applySkill() stored before answering the host. The table is drawn from _skills, a
 * snapshot of the controller's list, and a row number is also an index into it, so after a change
 * reload() refreshes the snapshot and then the rows. Saving, deleting and file work run as
 * coroutines that check a QPointer to the dialog after waiting, because the user may have closed
 * it meanwhile.
 */
#include "mcp_ui_core/widgets/skills_manager_dialog.h"

#include "mcp_ui_core/mcp_localizations.h"
#include "mcp_ui_core/widgets/relabel.h"
#include "mcp_ui_core/playground_controller.h"
#include "mcp_ui_core/widgets/embedded_llm/picker_host.h"
#include "mcp_ui_core/widgets/skill_details_dialog.h"
#include "mcp_ui_core/widgets/skill_files.h"
#include "mcp_ui_core/widgets/skill_wizard_dialog.h"

#include "mcp_core/utils/clock.h"
#include "mcp_core/utils/error_text.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QStackedLayout>
#include <QTableWidget>
#include <QToolButton>
#include <QVBoxLayout>

namespace mcp_ui_core {

namespace {

// Looks the key up at the moment of the call. The returned string does not follow a later language
// change, so text that stays on screen has to be set inside a relabel callback or built again by
// rebuild().
QString l10n(const char* key) { return McpPlaygroundLocalizations::of().get(QString::fromLatin1(key)); }

// Does nothing when the context is null or no host is installed. Callers can therefore pass a
// QPointer whose widget is already gone, and the message is simply dropped.
void snack(QWidget* context, const QString& text, SnackTone tone) {
    if (context && PickerHost::isInstalled()) PickerHost::current().showSnack(context, text, tone, 4);
}

// The button is created without a parent, so the caller has to add it to a layout, which gives it
// an owner. The name becomes the object name, and the tip is a localization key, not finished
// text.
QToolButton* iconButton(PickerIcon icon, const QColor& color, const char* tip, const char* name) {
    auto* b = new QToolButton;
    b->setObjectName(QString::fromLatin1(name));
    b->setIcon(PickerHost::iconOrNone(icon, color, 18));
    tooltipped(b, tip, true);
    b->setAutoRaise(true);
    return b;
}

// The order must match the header labels and the column count of 5 given to the table in the
// constructor. A new column needs a change in all three places and a cell in rebuild().
enum Column { actionsColumn, nameColumn, descriptionColumn, toolsColumn, updatedColumn };

} // namespace

// Formats the local day, not the UTC one, so a time near midnight can show a different day than
// the stored value. Month and day are padded to two digits: month 3 and day 7 give "03" and "07".
// The year is not padded.
QString SkillsManagerDialog::dateText(const mcp_core::DateTime& time) {
    const auto f = time.toLocal().fields();
    return QStringLiteral("%1-%2-%3")
        .arg(f.year)
        .arg(f.month, 2, 10, QLatin1Char('0'))
        .arg(f.day, 2, 10, QLatin1Char('0'));
}

// Builds the toolbar and the two pages, then loads the list. The empty page and the table share a
// stacked layout, and rebuild() decides which one is visible.
SkillsManagerDialog::SkillsManagerDialog(PlaygroundController& controller, QWidget* parent)
    : QWidget(parent), _controller(controller) {
    setObjectName(QStringLiteral("skillsManager"));
    const QColor ink = palette().color(QPalette::WindowText);
    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(12, 8, 12, 12);

    auto* top = new QHBoxLayout;
    auto* back = iconButton(PickerIcon::arrowUp, ink, "close", "skillsManagerBack");
    back->setIcon(PickerHost::iconOrNone(PickerIcon::cancel, ink, 18));
    // Answers the host without writing to _result, so leaving this way does not count as choosing
    // a skill. The close button at the other end of the bar does the same.
    connect(back, &QToolButton::clicked, this, [this] { PickerHost::current().answer(this, QVariant()); });
    top->addWidget(back);
    auto* title = labelled(new QLabel, "selectSkill");
    title->setObjectName(QStringLiteral("skillsManagerTitle"));
    QFont bold = title->font();
    bold.setBold(true);
    bold.setPixelSize(18);
    title->setFont(bold);
    top->addWidget(title, 1);
    auto* refresh = iconButton(PickerIcon::refresh, ink, "reload", "skillsReload");
    connect(refresh, &QToolButton::clicked, this, &SkillsManagerDialog::reload);
    auto* add = iconButton(PickerIcon::plus, ink, "createNewSkill", "skillsCreate");
    // The task returned by the coroutine is dropped here. The work goes on without it, so the
    // coroutine has to report its own errors.
    connect(add, &QToolButton::clicked, this, [this] { openNewSkillWizard(); });
    auto* import = iconButton(PickerIcon::download, ink, "importSkillFromFile", "skillsImport");
    connect(import, &QToolButton::clicked, this, [this] { importSkill(); });
    auto* close = iconButton(PickerIcon::close, ink, "close", "skillsManagerClose");
    connect(close, &QToolButton::clicked, this, [this] { PickerHost::current().answer(this, QVariant()); });
    for (auto* b : {refresh, add, import, close}) top->addWidget(b);
    root->addLayout(top);

    auto* stackHost = new QWidget;
    _body = new QStackedLayout(stackHost);
    auto* empty = new QWidget;
    empty->setObjectName(QStringLiteral("skillsEmpty"));
    auto* emptyCol = new QVBoxLayout(empty);
    emptyCol->addStretch(1);
    auto* sparkle = new QLabel;
    QColor faint = ink;
    faint.setAlphaF(0.3f);
    sparkle->setPixmap(PickerHost::iconOrNone(PickerIcon::magic, faint, 64).pixmap(64, 64));
    sparkle->setAlignment(Qt::AlignCenter);
    emptyCol->addWidget(sparkle);
    auto* none = labelled(new QLabel, "noSkillsFound");
    none->setObjectName(QStringLiteral("skillsEmptyText"));
    none->setAlignment(Qt::AlignCenter);
    emptyCol->addWidget(none);
    auto* create = labelled(new QPushButton, "createSkillWithWizard");
    create->setObjectName(QStringLiteral("skillsCreateWithWizard"));
    create->setDefault(true);
    connect(create, &QPushButton::clicked, this, [this] { openNewSkillWizard(); });
    auto* createRow = new QHBoxLayout;
    createRow->addStretch(1);
    createRow->addWidget(create);
    createRow->addStretch(1);
    emptyCol->addLayout(createRow);
    emptyCol->addStretch(1);
    // Must be added before the table: rebuild() selects the pages by index, 0 for this one and 1
    // for the table.
    _body->addWidget(empty);

    _table = new QTableWidget(0, 5);
    _table->setObjectName(QStringLiteral("skillsTable"));
    // The labels are set in a callback so that they follow the language. Their order is that of
    // the Column enum.
    relabelOnLanguageChange(_table, [this] {
        _table->setHorizontalHeaderLabels(
            {l10n("columnActions"), l10n("columnName"), l10n("description"), l10n("tools"), l10n("columnUpdated")});
    });
    QFont headerFont = _table->horizontalHeader()->font();
    headerFont.setBold(true);
    _table->horizontalHeader()->setFont(headerFont);
    _table->verticalHeader()->setVisible(false);
    _table->setSelectionBehavior(QAbstractItemView::SelectRows);
    _table->setSelectionMode(QAbstractItemView::SingleSelection);
    _table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    _table->horizontalHeader()->setSectionResizeMode(actionsColumn, QHeaderView::ResizeToContents);
    _table->horizontalHeader()->setSectionResizeMode(nameColumn, QHeaderView::Stretch);
    // The same width is fixed on the description labels in rebuild(); change both together.
    _table->setColumnWidth(descriptionColumn, 250);
    _table->horizontalHeader()->setSectionResizeMode(toolsColumn, QHeaderView::ResizeToContents);
    _table->horizontalHeader()->setSectionResizeMode(updatedColumn, QHeaderView::ResizeToContents);
    _table->setWordWrap(true);
    // Tab leaves the table for the next control instead of walking its cells.
    _table->setTabKeyNavigation(false);
    // Choosing a row (a click, or Enter on the current one) applies its skill.
    const auto applyRow = [this](int row) {
        // The bounds check keeps a row number that no longer fits the snapshot from reading past
        // its end.
        if (row >= 0 && row < static_cast<int>(_skills.size())) applySkill(_skills[static_cast<size_t>(row)]);
    };
    connect(_table, &QTableWidget::cellClicked, this, [applyRow](int row, int) { applyRow(row); });
    connect(_table, &QTableWidget::cellActivated, this, [applyRow](int row, int) { applyRow(row); });
    _body->addWidget(_table);
    root->addWidget(stackHost, 1);
    setMinimumSize(360, 400);
    // Loaded before the callback below is registered, because rebuild() draws from _skills and
    // does not ask the controller for the list itself.
    _skills = _controller.skills();
    // The rows' counts are composed again in the new language.
    relabelOnLanguageChange(this, [this] { rebuild(); });
}

void SkillsManagerDialog::reload() {
    _skills = _controller.skills();
    rebuild();
}

// Redraws every row from _skills without fetching anything. Cell widgets and items set here
// replace those of the previous run, and the table owns them.
void SkillsManagerDialog::rebuild() {
    _body->setCurrentIndex(_skills.empty() ? 0 : 1);
    const QColor ink = palette().color(QPalette::WindowText);
    const std::optional<SkillDef>& active = _controller.activeSkill();
    // Only the active skill's row is selected further down. Without this, an old selection could
    // stay highlighted when no listed skill is active.
    _table->clearSelection();
    _table->setRowCount(static_cast<int>(_skills.size()));
    for (int row = 0; row < static_cast<int>(_skills.size()); ++row) {
        // A copy, which the button lambdas copy again. They stay valid when reload() replaces
        // _skills, which a reference into the list would not.
        const SkillDef skill = _skills[static_cast<size_t>(row)];
        // Compared by id, so a skill that was renamed or edited since it was applied is still
        // marked as active.
        const bool isActive = active && active->id() == skill.id();
        auto* actions = new QWidget;
        actions->setObjectName(QStringLiteral("skillActions"));
        auto* buttons = new QHBoxLayout(actions);
        buttons->setContentsMargins(2, 0, 2, 0);
        buttons->setSpacing(2);
        auto* apply = iconButton(isActive ? PickerIcon::checkCircle : PickerIcon::radioOff,
                                 isActive ? QColor(0x2E, 0x7D, 0x32) : ink,
                                 isActive ? "currentlyActive" : "selectApply", "skillApply");
        connect(apply, &QToolButton::clicked, this, [this, skill] { applySkill(skill); });
        auto* edit = iconButton(PickerIcon::magic, ink, "editSkill", "skillEdit");
        connect(edit, &QToolButton::clicked, this, [this, skill] { editSkill(skill); });
        auto* exportButton = iconButton(PickerIcon::arrowUp, ink, "exportSkill", "skillExport");
        connect(exportButton, &QToolButton::clicked, this, [this, skill] { exportSkill(skill); });
        auto* remove = iconButton(PickerIcon::trash, ink, "deleteSkill", "skillDelete");
        connect(remove, &QToolButton::clicked, this, [this, skill] { deleteSkill(skill); });
        for (auto* b : {apply, edit, exportButton, remove}) buttons->addWidget(b);
        _table->setCellWidget(row, actionsColumn, actions);

        auto* name = new QPushButton(skill.name());
        name->setObjectName(QStringLiteral("skillName"));
        name->setFlat(true);
        name->setCursor(Qt::PointingHandCursor);
        QFont semi = name->font();
        semi.setWeight(QFont::DemiBold);
        name->setFont(semi);
        name->setStyleSheet(QStringLiteral("text-align: left;"));
        QPointer<SkillsManagerDialog> self(this);
        connect(name, &QPushButton::clicked, this, [self, skill] {
            if (self) SkillDetailsDialog::show(self, skill, self->_controller);
        });
        _table->setCellWidget(row, nameColumn, name);

        const QString description = skill.effectiveDescription();
        auto* descriptionLabel = new QLabel(description.isEmpty() ? QStringLiteral("—") : description);
        descriptionLabel->setObjectName(QStringLiteral("skillDescription"));
        QFont small = descriptionLabel->font();
        small.setPixelSize(12);
        descriptionLabel->setFont(small);
        descriptionLabel->setWordWrap(true);
        // Room for two lines of text and 2 spare pixels: with a line spacing of 15 the limit is
        // 32. A longer description is cut off, which keeps one skill from stretching its row.
        descriptionLabel->setMaximumHeight(descriptionLabel->fontMetrics().lineSpacing() * 2 + 2);
        descriptionLabel->setFixedWidth(250);
        _table->setCellWidget(row, descriptionColumn, descriptionLabel);

        auto* tools = new QTableWidgetItem(
            McpPlaygroundLocalizations::counted(l10n("skillToolsCount"), skill.toolNames().size()));
        _table->setItem(row, toolsColumn, tools);
        _table->setItem(row, updatedColumn, new QTableWidgetItem(dateText(skill.updatedAt())));
        if (isActive) _table->selectRow(row);
    }
    // Runs after all cells are filled, since the row heights depend on their content.
    _table->resizeRowsToContents();
}

// Makes the skill active, enables its tools, stores it as the result and closes the dialog, in
// that order. The result has to be written before the host is answered, because show() reads it
// once the presentation ends.
void SkillsManagerDialog::applySkill(const SkillDef& skill) {
    _controller.setActiveSkill(skill);
    if (!skill.toolNames().isEmpty()) {
        // The skill's tools are added to those already enabled and none is switched off. With a
        // and b enabled and a skill that needs b and c, the new set is a, b and c.
        QSet<QString> tools = _controller.enabledTools();
        for (const QString& name : skill.toolNames()) tools.insert(name);
        _controller.updateEnabledTools(tools);
    }
    *_result = skill;
    // The message belongs to the window: the manager is gone when it shows.
    QPointer<QWidget> window = this->window();
    PickerHost::current().answer(this, QVariant());
    snack(window, l10n("appliedSkill").replace(QStringLiteral("{name}"), skill.name()), SnackTone::success);
}

// Shared by creating and editing: no skill means a new one. The wizard only returns the skill, so
// saving happens here. When the wizard is cancelled nothing is saved or reloaded.
QCoro::Task<void> SkillsManagerDialog::runWizard(std::optional<SkillDef> skill) {
    QPointer<SkillsManagerDialog> self(this);
    auto asking = SkillWizardDialog::show(this, _controller, std::move(skill));
    const std::optional<SkillDef> result = co_await asking;
    // The dialog may have been destroyed while the wizard was open, so self is tested before
    // _controller, a member, is used again.
    if (!self || !result) co_return;
    try {
        auto saving = _controller.saveSkill(*result);
        co_await saving;
    } catch (const std::exception& e) {
        if (self) snack(self, PickerHost::errorShown(mcp_core::errorText(e)), SnackTone::error);
    }
    // Also reached after a failed save, so the table shows what the controller really holds.
    if (self) reload();
}

// Takes the skill by value so that the coroutine owns it. The button whose lambda held the skill
// can be replaced by a rebuild while the wizard is open.
QCoro::Task<void> SkillsManagerDialog::editSkill(SkillDef skill) {
    auto running = runWizard(std::move(skill));
    co_await running;
}

QCoro::Task<void> SkillsManagerDialog::openNewSkillWizard() {
    auto running = runWizard(std::nullopt);
    co_await running;
}

// Asks first and deletes by id. As with saving, the list is reloaded even when the deletion
// throws, after the error has been shown.
QCoro::Task<void> SkillsManagerDialog::deleteSkill(SkillDef skill) {
    QPointer<SkillsManagerDialog> self(this);
    // Passed as a function that composes the text, with its own copy of the name, so it depends
    // neither on this dialog nor on the list.
    const ShownText text(
        [name = skill.name()] { return l10n("deleteNamedConfirm").replace(QStringLiteral("{name}"), name); });
    auto asking =
        PickerHost::current().confirm(this, tableText("deleteSkill"), text, tableText("cancel"), tableText("delete"));
    const bool yes = co_await asking;
    if (!self || !yes) co_return;
    try {
        auto deleting = _controller.deleteSkill(skill.id());
        co_await deleting;
    } catch (const std::exception& e) {
        if (self) snack(self, PickerHost::errorShown(mcp_core::errorText(e)), SnackTone::error);
    }
    if (self) reload();
}

// Writes the skill's text to a file the user picks, with a name proposed from the skill's.
// Cancelling the picker ends it silently, while a failure in picking or writing is reported in the
// catch block.
QCoro::Task<void> SkillsManagerDialog::exportSkill(SkillDef skill) {
    QPointer<SkillsManagerDialog> self(this);
    try {
        const QString title = l10n("exportSkillMarkdown");
        auto picking = PickerHost::current().pickSaveFile(this, title, skill_files::exportFileName(skill.name()));
        const std::optional<QString> path = co_await picking;
        if (!self || !path) co_return;
        auto writing = skill_files::writeSkillFile(*path, skill.skillDef());
        co_await writing;
        // The file is already written at this point. If the dialog closed during the write, only
        // the message is left out.
        if (self)
            snack(self, l10n("exportedSkillNamed").replace(QStringLiteral("{name}"), skill.name()), SnackTone::success);
    } catch (const std::exception& e) {
        if (self)
            snack(
                self,
                l10n("exportFailed").replace(QStringLiteral("{error}"), PickerHost::errorShown(mcp_core::errorText(e))),
                SnackTone::error);
    }
}

// Reads a markdown or text file and saves it as a skill. A cancelled picker or an empty file ends
// it without a message and without saving.
QCoro::Task<void> SkillsManagerDialog::importSkill() {
    QPointer<SkillsManagerDialog> self(this);
    try {
        const QString title = l10n("importSkillFromFile");
        const QStringList extensions = {QStringLiteral("md"), QStringLiteral("markdown"), QStringLiteral("txt")};
        auto picking = PickerHost::current().pickFile(this, title, extensions);
        const std::optional<PickedFile> picked = co_await picking;
        if (!self || !picked) co_return;
        auto reading = skill_files::readSkillFile(picked->path);
        const QString content = co_await reading;
        if (!self || content.isEmpty()) co_return;
        const QString name = skill_files::importedName(picked->name, content);
        const mcp_core::DateTime now = mcp_core::Clock::instance().now();
        // The id of a new skill is the current time in milliseconds. It is replaced below when a
        // skill of that name is already listed.
        QString id = QString::number(now.millisSinceEpoch());
        mcp_core::DateTime createdAt = now;
        for (const SkillDef& s : _skills) {
            // The first listed skill with the same name, ignoring case, passes on its id and
            // creation time. Importing "web search" while "Web Search" is listed therefore keeps
            // that skill's identity, but takes the spelling and text of the file. The search
            // covers the snapshot, not skills added to the controller since the last reload.
            if (s.name().compare(name, Qt::CaseInsensitive) == 0) {
                id = s.id();
                createdAt = s.createdAt();
                break;
            }
        }
        // The update time is always now, while createdAt may come from the matched skill, so a
        // repeated import keeps the original creation time.
        const SkillDef skill(id, name, QString(), name, content, {}, createdAt, now);
        auto saving = _controller.saveSkill(skill);
        co_await saving;
        if (!self) co_return;
        reload();
        // The text is kept as read; a text the format check refuses is said so at once.
        if (const auto problem = SkillDef::validateAgentskillsFormat(content))
            snack(
                self,
                l10n("skillImportedFormatNote").replace(QStringLiteral("{message}"), skill_files::formatText(*problem)),
                SnackTone::warning);
        else snack(self, l10n("importedSkillNamed").replace(QStringLiteral("{name}"), name), SnackTone::success);
    } catch (const std::exception& e) {
        if (self)
            snack(
                self,
                l10n("importFailed").replace(QStringLiteral("{error}"), PickerHost::errorShown(mcp_core::errorText(e))),
                SnackTone::error);
    }
}

// Gives the applied skill, or none if the dialog cannot be presented because the context is null
// or no host is installed.
QCoro::Task<std::optional<SkillDef>> SkillsManagerDialog::show(QWidget* context, PlaygroundController& controller) {
    if (!context || !PickerHost::isInstalled()) co_return std::nullopt;
    // Measured on the whole window, not on the context widget, and only once at opening: a width
    // of 699 opens full screen, 700 as a dialog.
    const bool narrow = context->window()->width() < 700;
    auto* content = new SkillsManagerDialog(controller);
    // Taken before presenting, so that the code after the wait reads the result without touching
    // content, which may no longer exist by then.
    const auto result = content->_result;
    HostDialogShape shape;
    shape.fullScreen = narrow;
    shape.maxWidth = 950;
    shape.maxHeight = 650;
    shape.heightPercent = 90;
    auto presenting = PickerHost::current().present(context, content, shape);
    co_await presenting;
    co_return *result;
}

} // namespace mcp_ui_core
