/*
 * Shows the stored skills as a table or, on a narrow screen, as cards, and lets the user add,
 * edit, delete, import, export and, in picker mode, choose one. The store is the source of truth:
 * a successful change is written to SkillDefDatabaseService first, then _loadSkills() reads the
 * list into _skills again and rebuildBody() draws it. The _loading flag and _skills together
 * decide which page of the stacked body is up. The longer actions are coroutines that hold a
 * QPointer to the screen and test it after a wait, since the screen may be closed while a dialog,
 * a worker or the store is busy. New and edited skills both go through storeThroughWizard(), which
 * asks again until the store succeeds or the user gives up.
 */
#include "norbrel/screens/skills/skills_list_screen.h"
#include "mcp_ui_core/utils/text_contrast.h"

#include "mcp_core/utils/error_text.h"
#include "mcp_core/utils/run_on_worker.h"
#include "mcp_ui_core/utils/file_checks.h"
#include "mcp_ui_core/widgets/async_action.h"
#include "mcp_ui_core/widgets/skill_files.h"
#include "norbrel/l10n/l.h"
#include "norbrel/l10n/shown_error.h"
#include "norbrel/platform/native_file_dialogs.h"
#include "norbrel/providers/app_scope.h"
#include "norbrel/screens/skills/sample_coding_skills.h"
#include "norbrel/screens/skills/skill_gallery_dialog.h"
#include "norbrel/screens/skills/skill_import_dialogs.h"
#include "norbrel/screens/skills/skill_wizard_dialog.h"
#include "norbrel/services/settings/external_tools_settings_service.h"
#include "norbrel/services/storage/skill_def_database_service.h"
#include "norbrel/utils/app_logger.h"
#include "norbrel/widgets/adaptive_dialog_frame.h"
#include "norbrel/widgets/confirm_dialog.h"
#include "norbrel/widgets/relabel.h"
#include "norbrel/widgets/glyph_icon.h"
#include "norbrel/widgets/page_header.h"
#include "norbrel/widgets/screen_registry.h"
#include "norbrel/widgets/snack_bar.h"

#include <QAction>
#include <QEvent>
#include <QFile>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QResizeEvent>
#include <QSaveFile>
#include <QScrollArea>
#include <QStackedWidget>
#include <QTableWidget>
#include <QToolButton>
#include <QUuid>
#include <QVBoxLayout>

#include <memory>

namespace norbrel {

using namespace Qt::Literals::StringLiterals;

namespace {
// QColor ignores the alpha byte when it is built from a QRgb, so the leading FF changes nothing;
// 0xFFFFC107 is red 255, green 193, blue 7.
const QColor kAmber(0xFFFFC107);
const QColor kGreen(0xFF4CAF50);
const QColor kRed(0xFFEF5350);
const QColor kGrey(0xFF9E9E9E);

QString newId() { return QUuid::createUuid().toString(QUuid::WithoutBraces); }

// The description a wizard's answer gives the record, as the wizard has no
// field for one: the skill text's own "description:" line, also when a model
// wrapped the text in a code fence, else the goal. Without it a skill written
// with a goal and a description read "—" in the list.
QString describedBy(const SkillWizardResult& result) {
    // A description carried in the result wins; the text is searched only without one.
    if (!result.description.isEmpty()) return result.description;
    QString text = result.skillDef;
    // Drops the whole first line, language tag included, because _extractDescription() wants "---"
    // at the very start. "```markdown", "---", "description: Sorts logs" becomes "---",
    // "description: Sorts logs" and yields "Sorts logs". The closing fence may stay, as the search
    // ends at the second "---".
    if (text.startsWith("```"_L1)) text = text.section(u'\n', 1);
    const mcp_core::DateTime now = mcp_core::DateTime::now();
    // The probe's own description is left empty on purpose: a filled one would be returned by
    // _extractDescription() before it looked at the text. The probe is not stored.
    const SkillDef probe(QString(), QString(), QString(), QString(), text, {}, now, now);
    const QString own = SkillsListScreen::_extractDescription(probe);
    return own.isEmpty() ? result.goal : own;
}
} // namespace

// The order matters: build() wires the busy row to _action, and _loadSkills() switches pages of
// the _body that build() makes.
SkillsListScreen::SkillsListScreen(AppScope* scope, bool pickerMode, bool isCodingMode, QWidget* parent)
    : QWidget(parent), _scope(scope), _pickerMode(pickerMode), _codingMode(isCodingMode) {
    setObjectName(QString::fromLatin1(screens::kSkillsListScreen));
    _action = new mcp_ui_core::AsyncAction(this);
    build();
    // A QCoro task starts running at the call and goes on after its Task object is dropped, so the
    // constructor returns while the store is still being read. The other places that keep a task
    // in a variable and mark it unused rely on the same.
    auto loading = _loadSkills();
    Q_UNUSED(loading);
}

SkillsListScreen::~SkillsListScreen() = default;

bool SkillsListScreen::isBusy() const { return _action->isBusy(); }

// ---------------------------------------------------------------- pure rules

QString SkillsListScreen::_extractDescription(const SkillDef& skill) {
    // The stored description comes first; the front matter of the skill text is the fallback.
    // Empty means that neither has one, and the callers then show a dash, leave the line out or
    // use the goal.
    if (!skill.description().isEmpty()) return skill.description();
    const QString& text = skill.skillDef();
    if (!text.startsWith("---"_L1)) return {};
    const QStringList lines = text.split(u'\n');
    // Starts at 1 to step over the opening "---" and stops at the closing one, so a "description:"
    // further down in the body is not taken. Trimming also removes the carriage return of files
    // with Windows line ends.
    for (int i = 1; i < lines.size(); ++i) {
        const QString line = lines[i].trimmed();
        if (line == "---"_L1) break;
        // "description:" is 12 characters long, hence mid(12). Quotes are removed wherever they
        // stand: description: "Reviews code" gives Reviews code. The first such line decides, even
        // when its value is empty.
        if (line.startsWith("description:"_L1)) return line.mid(12).trimmed().remove(u'"');
    }
    return {};
}

std::pair<QStringList, QStringList> SkillsListScreen::_partitionTools(const QStringList& toolNames,
                                                                      const QStringList& selectedServerUrls) {
    // Splits the one stored tool list into the two lists the wizard works with. Order is kept and
    // repeats are dropped: ssh, an https address, ssh gives the types {ssh} and the urls {that
    // address}. "toolbox" lands among the types, and _editSkill() takes it out there.
    QStringList types;
    QStringList urls;
    for (const QString& name : toolNames) {
        const bool remote =
            name.startsWith("http://"_L1) || name.startsWith("https://"_L1) || selectedServerUrls.contains(name);
        QStringList& into = remote ? urls : types;
        if (!into.contains(name)) into << name;
    }
    return {types, urls};
}

// Keeps ASCII letters, digits, "_", "-" and the space, and turns each other character into its own
// "_", so path separators cannot get into the suggested name. "C++ review/v2" becomes "C__
// review_v2.md". Accented letters are replaced as well.
QString SkillsListScreen::exportFileName(const QString& name) {
    QString safe = name;
    safe.replace(QRegularExpression(u"[^a-zA-Z0-9_\\- ]"_s), u"_"_s);
    return safe + u".md"_s;
}

// Uses the viewer's local time, so a change made near midnight UTC can show the neighbouring day.
// Month and day are padded to two digits: the 7th of March 2025 reads 2025-03-07.
QString SkillsListScreen::dateText(const SkillDef& skill) {
    const auto parts = skill.updatedAt().toLocal().fields();
    return u"%1-%2-%3"_s.arg(parts.year).arg(parts.month, 2, 10, QChar(u'0')).arg(parts.day, 2, 10, QChar(u'0'));
}

// The way back from _partitionTools() to one list: types, then "toolbox", then urls, without
// repeats. The flag alone decides about the toolbox, so a "toolbox" among the types is skipped:
// {ssh, toolbox} with the flag off gives {ssh}, and with it on gives {ssh, toolbox}.
QStringList SkillsListScreen::toolNamesOf(const QStringList& mcpTypes, const QStringList& urls, bool toolboxEnabled) {
    QStringList names;
    for (const QString& type : mcpTypes)
        if (type != "toolbox"_L1 && !names.contains(type)) names << type;
    if (toolboxEnabled) names << u"toolbox"_s;
    for (const QString& url : urls)
        if (!names.contains(url)) names << url;
    return names;
}

// ---------------------------------------------------------------- layout

void SkillsListScreen::build() {
    // Creates the widgets without text; relabel() at the end fills in the words, so the first
    // labelling and a later language change take the same path.
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    _header = new PageHeader(QString(), this);
    column->addWidget(_header);
    const QColor text = palette().color(QPalette::WindowText);
    // This helper captures build()'s locals by reference and is used only inside build(). The slot
    // it connects holds "run" by value, because it fires long after build() has returned.
    auto action = [&](const QString& name, Glyph glyph, const QColor& color, std::function<void()> run) {
        auto* a = new QAction(glyphIcon(glyph, color, 20), QString(), this);
        a->setObjectName(name);
        connect(a, &QAction::triggered, this, [run] { run(); });
        _header->addAction(a);
        return a;
    };
    // The samples action exists in coding mode only and stays null otherwise, which is why
    // relabel() tests for null.
    if (_codingMode)
        _samplesAction = action(u"generateSamplesAction"_s, Glyph::code, kAmber,
                                [this] { startAsync([this] { return _generateSampleCodingSkills(); }); });
    _refreshAction = action(u"refreshAction"_s, Glyph::reload, text, [this] {
        auto loading = _loadSkills();
        Q_UNUSED(loading);
    });
    _addAction = action(u"addAction"_s, Glyph::plus, text, [this] {
        auto adding = _addNewSkill();
        Q_UNUSED(adding);
    });
    _importAction = action(u"importAction"_s, Glyph::cloudUpload, text, [this] {
        auto importing = _showImportDialog();
        Q_UNUSED(importing);
    });
    if (_pickerMode) {
        _closeButton = new QToolButton(this);
        _closeButton->setObjectName(u"closeButton"_s);
        _closeButton->setIcon(glyphIcon(Glyph::close, text, 20));
        _closeButton->setAutoRaise(true);
        _closeButton->setFocusPolicy(Qt::StrongFocus);
        connect(_closeButton, &QToolButton::clicked, this, [this] { Q_EMIT closeRequested(); });
        _header->addTrailingWidget(_closeButton);
    }

    // The busy row follows _action, so it appears for work started through startAsync(): the
    // sample skills and the import from a file. Plain reloads show the spinner page instead.
    _busyRow = new QFrame(this);
    _busyRow->setObjectName(u"busyRow"_s);
    auto* busy = new QHBoxLayout(_busyRow);
    busy->setContentsMargins(16, 6, 16, 6);
    auto* bar = new QProgressBar(_busyRow);
    // Equal minimum and maximum make Qt draw a moving bar without a percentage, as the length of
    // the work is not known.
    bar->setRange(0, 0);
    bar->setTextVisible(false);
    bar->setFixedWidth(120);
    busy->addWidget(bar);
    _busyText = new QLabel(_busyRow);
    busy->addWidget(_busyText, 1);
    _busyCancel = makeButton(QString(), _busyRow, u"text"_s);
    _busyCancel->setObjectName(u"busyCancelButton"_s);
    busy->addWidget(_busyCancel);
    _action->setCancelButton(_busyCancel);
    _busyRow->hide();
    connect(_action, &mcp_ui_core::AsyncAction::busyChanged, this, [this](bool on) { _busyRow->setVisible(on); });
    column->addWidget(_busyRow);

    // The order in which pages are added is a contract with rebuildBody(), which selects by index:
    // 0 loading, 1 empty, 2 table, 3 cards. A page inserted in between would shift the numbers
    // used there.
    _body = new QStackedWidget(this);
    column->addWidget(_body, 1);
    auto* loadingPage = new QWidget(_body);
    auto* loadingColumn = new QVBoxLayout(loadingPage);
    auto* spinner = new QProgressBar(loadingPage);
    spinner->setObjectName(u"loadingSpinner"_s);
    spinner->setRange(0, 0);
    spinner->setTextVisible(false);
    spinner->setFixedWidth(120);
    loadingColumn->addWidget(spinner, 0, Qt::AlignCenter);
    _body->addWidget(loadingPage);

    _empty = new QWidget(_body);
    _empty->setObjectName(u"emptyState"_s);
    auto* emptyColumn = new QVBoxLayout(_empty);
    emptyColumn->addStretch(1);
    auto* sparkle = new QLabel(_empty);
    sparkle->setPixmap(glyphIcon(Glyph::sparkle, kAmber, 48).pixmap(48, 48));
    emptyColumn->addWidget(sparkle, 0, Qt::AlignHCenter);
    _emptyTitle = new QLabel(_empty);
    _emptyTitle->setObjectName(u"emptyTitle"_s);
    _emptyTitle->setProperty("role", "titleLarge");
    _emptyTitle->setStyleSheet(u"font-weight: 700;"_s);
    emptyColumn->addWidget(_emptyTitle, 0, Qt::AlignHCenter);
    _emptyText = new QLabel(_empty);
    _emptyText->setWordWrap(true);
    _emptyText->setAlignment(Qt::AlignCenter);
    emptyColumn->addWidget(_emptyText);
    if (_codingMode) {
        _emptySamples = makeButton(QString(), _empty);
        _emptySamples->setObjectName(u"generateSamplesButton"_s);
        connect(_emptySamples, &QPushButton::clicked, this,
                [this] { startAsync([this] { return _generateSampleCodingSkills(); }); });
        emptyColumn->addWidget(_emptySamples, 0, Qt::AlignHCenter);
    }
    emptyColumn->addStretch(2);
    _body->addWidget(_empty);

    _table = new QTableWidget(_body);
    _table->setObjectName(u"skillsTable"_s);
    _table->setColumnCount(5);
    _table->verticalHeader()->hide();
    _table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    _table->setSelectionMode(QAbstractItemView::NoSelection);
    _table->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    _table->horizontalHeader()->setStretchLastSection(true);
    // Lets Tab move on from the table instead of walking through its cells.
    _table->setTabKeyNavigation(false);
    _body->addWidget(_table);

    auto* scroll = new QScrollArea(_body);
    scroll->setObjectName(u"skillsCards"_s);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    // The card page's index belongs to the scroll area, not to _cards; _cards is the inner widget
    // whose layout rebuildBody() empties and fills.
    _cards = new QWidget(scroll);
    _cards->setObjectName(u"cardList"_s);
    _cardColumn = new QVBoxLayout(_cards);
    _cardColumn->setContentsMargins(12, 12, 12, 12);
    _cardColumn->setSpacing(8);
    scroll->setWidget(_cards);
    _body->addWidget(scroll);
    relabel();
}

void SkillsListScreen::relabel() {
    // Sets the texts that depend on the language. Words inside rows and cards, such as tool counts
    // and button tips, are fixed when these are created, so the list itself has to be drawn again
    // too.
    const L& l = L::of(this);
    _header->setTitle(_pickerMode ? l.sklSelectTitle() : l.sklTitle());
    auto name = [](QAction* a, const QString& text) {
        if (!a) return;
        a->setText(text);
        a->setToolTip(text);
    };
    name(_samplesAction, l.sklGenerateSamples());
    name(_refreshAction, l.sklRefresh());
    name(_addAction, l.sklAdd());
    name(_importAction, l.sklImport());
    if (_closeButton) {
        _closeButton->setToolTip(l.close());
        _closeButton->setAccessibleName(l.close());
    }
    _busyText->setText(l.sklImporting());
    _busyCancel->setText(l.cancel());
    _emptyTitle->setText(l.sklEmptyTitle());
    _emptyText->setText(l.sklEmptyText());
    if (_emptySamples) _emptySamples->setText(l.sklGenerateSamples());
    _table->setHorizontalHeaderLabels(
        {QString(), l.sklColName(), l.sklColDescription(), l.sklColTools(), l.sklColUpdated()});
    // Skipped during a load, because _loadSkills() draws the body with the current language when
    // it ends.
    if (!_loading) rebuildBody();
}

void SkillsListScreen::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    // The header is tested because relabel() goes through widgets that build() has to have made.
    if (event->type() == QEvent::LanguageChange && _header) relabel();
}

bool SkillsListScreen::showsTable() const { return width() >= kTableMinWidth; }

void SkillsListScreen::resizeEvent(QResizeEvent* event) {
    // _tableShown records the form last drawn and is set only when there are skills to draw, hence
    // the test for an empty list. Redrawing only when the form flips avoids rebuilding the rows on
    // each pixel of a window drag.
    QWidget::resizeEvent(event);
    // A new width only switches the form; the list is read again only when the data change.
    if (!_loading && !_skills.empty() && showsTable() != _tableShown) rebuildBody();
}

// Builds the button strip shared by the table's first column and the cards. The apply button
// appears only in picker mode.
QWidget* SkillsListScreen::actionsOf(const SkillDef& skill, QWidget* parent) {
    const L& l = L::of(this);
    auto* box = new QWidget(parent);
    box->setObjectName(u"skillActions"_s);
    auto* row = new QHBoxLayout(box);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(2);
    const QColor text = palette().color(QPalette::WindowText);
    auto button = [&](const QString& name, Glyph glyph, const QColor& color, const QString& tip) {
        auto* b = new QToolButton(box);
        b->setObjectName(name);
        b->setIcon(glyphIcon(glyph, color, 20));
        b->setIconSize(QSize(20, 20));
        b->setToolTip(tip);
        // The strip is the same in each row, so the skill's name is added to tell a screen reader
        // user which skill a button belongs to.
        b->setAccessibleName(tip + u' ' + skill.name());
        b->setAutoRaise(true);
        b->setFocusPolicy(Qt::StrongFocus);
        row->addWidget(b);
        return b;
    };
    // The buttons keep their own copy, because _skills is replaced at the next load and a
    // reference into it would dangle. The actions that wait take the skill by value too, so they
    // can go on after the reload has removed the button that started them.
    const SkillDef copy = skill;
    if (_pickerMode) {
        QToolButton* apply = button(u"applyButton"_s, Glyph::checkCircle, kGreen, l.sklApply());
        connect(apply, &QToolButton::clicked, this, [this, copy] { _applySkill(copy); });
    }
    QToolButton* edit = button(u"editButton"_s, Glyph::edit, text, l.sklEdit());
    connect(edit, &QToolButton::clicked, this, [this, copy] {
        auto running = _editSkill(copy);
        Q_UNUSED(running);
    });
    QToolButton* exportButton = button(u"exportButton"_s, Glyph::download, text, l.sklExport());
    connect(exportButton, &QToolButton::clicked, this, [this, copy] {
        auto running = _exportSkill(copy);
        Q_UNUSED(running);
    });
    QToolButton* remove = button(u"deleteButton"_s, Glyph::trash, kRed, l.sklDelete());
    connect(remove, &QToolButton::clicked, this, [this, copy] {
        auto running = _deleteSkill(copy);
        Q_UNUSED(running);
    });
    return box;
}

QWidget* SkillsListScreen::cardOf(const SkillDef& skill, QWidget* parent) {
    const L& l = L::of(this);
    auto* card = new QFrame(parent);
    card->setObjectName(u"skillCard"_s);
    card->setProperty("skillId", skill.id());
    card->setFrameShape(QFrame::StyledPanel);
    auto* column = new QVBoxLayout(card);
    auto* top = new QHBoxLayout;
    auto* sparkle = new QLabel(card);
    sparkle->setPixmap(glyphIcon(Glyph::sparkle, kAmber, 18).pixmap(18, 18));
    top->addWidget(sparkle);
    auto* name = new QLabel(skill.name(), card);
    name->setObjectName(u"skillName"_s);
    name->setStyleSheet(u"font-weight: 700;"_s);
    top->addWidget(name, 1);
    // A skill without tools gets no chip, while the table shows a dash in its place.
    if (!skill.toolNames().isEmpty()) {
        auto* chip = new QLabel(counted(l.sklToolCount(), skill.toolNames().size()), card);
        chip->setObjectName(u"toolChip"_s);
        chip->setStyleSheet(u"border: 1px solid #9E9E9E; border-radius: 8px; padding: 1px 6px; font-size: 11px;"_s);
        top->addWidget(chip);
    }
    column->addLayout(top);
    const QString description = _extractDescription(skill);
    if (!description.isEmpty()) {
        auto* text = new QLabel(card);
        text->setObjectName(u"skillDescription"_s);
        text->setWordWrap(true);
        mcp_ui_core::holdReadableTone(text, QColor(0x9E9E9E));
        // Limits the text to about two lines: with a line spacing of 17 pixels the limit is 36.
        // The tooltip carries the whole description.
        text->setMaximumHeight(text->fontMetrics().lineSpacing() * 2 + 2);
        text->setText(description);
        text->setToolTip(description);
        column->addWidget(text);
    }
    auto* date = new QLabel(dateText(skill), card);
    date->setObjectName(u"skillDate"_s);
    mcp_ui_core::holdReadableTone(date, QColor(0x9E9E9E), u"font-size: 11px;"_s);
    column->addWidget(date);
    auto* actions = new QHBoxLayout;
    actions->addStretch(1);
    actions->addWidget(actionsOf(skill, card));
    column->addLayout(actions);
    return card;
}

// Picks the page from the state, in this order: loading, no skills, then table or cards by width.
// Call it after changing _loading or _skills; nothing else switches the page.
void SkillsListScreen::rebuildBody() {
    if (_loading) {
        _body->setCurrentIndex(0);
        return;
    }
    if (_skills.empty()) {
        _body->setCurrentIndex(1);
        return;
    }
    const L& l = L::of(this);
    _tableShown = showsTable();
    if (_tableShown) {
        _table->clearContents();
        _table->setRowCount(static_cast<int>(_skills.size()));
        for (int row = 0; row < static_cast<int>(_skills.size()); ++row) {
            const SkillDef& skill = _skills[static_cast<size_t>(row)];
            _table->setCellWidget(row, 0, actionsOf(skill, _table));
            auto* name = new QTableWidgetItem(skill.name());
            QFont bold = name->font();
            bold.setWeight(QFont::DemiBold);
            name->setFont(bold);
            // The name cell carries the skill's id in the user role, as the visible name need not
            // be unique.
            name->setData(Qt::UserRole, skill.id());
            _table->setItem(row, 1, name);
            const QString description = _extractDescription(skill);
            auto* text = new QTableWidgetItem(description.isEmpty() ? u"—"_s : description);
            text->setForeground(kGrey);
            text->setToolTip(description);
            _table->setItem(row, 2, text);
            _table->setItem(row, 3,
                            new QTableWidgetItem(skill.toolNames().isEmpty()
                                                     ? u"—"_s
                                                     : counted(l.sklToolCount(), skill.toolNames().size())));
            _table->setItem(row, 4, new QTableWidgetItem(dateText(skill)));
        }
        // Column widths come before the row heights, because the height of a wrapped text depends
        // on the width of its column.
        _table->resizeColumnToContents(0);
        _table->setColumnWidth(1, 180);
        _table->setColumnWidth(2, 300);
        _table->resizeRowsToContents();
        _body->setCurrentWidget(_table);
        return;
    }
    // takeAt() hands over the layout item, so it is deleted here; the widget is separate and goes
    // through deleteLater(), which leaves a card intact while one of its own events is still being
    // handled. The closing stretch is an item without a widget.
    while (QLayoutItem* item = _cardColumn->takeAt(0)) {
        if (QWidget* w = item->widget()) w->deleteLater();
        delete item;
    }
    for (const SkillDef& skill : _skills) _cardColumn->addWidget(cardOf(skill, _cards));
    _cardColumn->addStretch(1);
    _body->setCurrentIndex(3);
}

void SkillsListScreen::snack(const QString& text, bool error) {
    SnackBar::show(this, text, error ? SnackKind::error : SnackKind::neutral, SnackDuration::fourSeconds,
                   error ? QColor(kRed) : QColor());
}

// Adapts work without parameters to what AsyncAction::run() expects. The widget pointer and the
// cancel token are not passed on, so work given here has to guard itself with its own QPointer.
void SkillsListScreen::startAsync(std::function<QCoro::Task<void>()> work) {
    _action->run([work](QPointer<QWidget>, mcp_core::CancelToken) -> QCoro::Task<void> {
        auto running = work();
        co_await running;
    });
}

// ---------------------------------------------------------------- loading and changes

QCoro::Task<void> SkillsListScreen::_loadSkills() {
    // Shows the spinner, reads the store and then draws the result. loaded() is emitted after the
    // body is up, and also after a failed read.
    QPointer<SkillsListScreen> self(this);
    _loading = true;
    rebuildBody();
    std::vector<SkillDef> read;
    try {
        read = co_await SkillDefDatabaseService::instance().getAllSkills();
    } catch (const std::exception&) {
        read.clear(); // an unreadable store shows the empty list
    }
    // Tested before the first member is touched after the wait: once the screen is gone, even
    // setting _loading would write to freed memory.
    if (!self) co_return;
    _skills = std::move(read);
    _loading = false;
    rebuildBody();
    Q_EMIT loaded();
}

// Opens an empty wizard with the toolbox on. The record is built anew on each try, with both of
// its times set to that moment, while the id stays the same.
QCoro::Task<void> SkillsListScreen::_addNewSkill() {
    SkillWizardOptions options;
    options.initialToolboxEnabled = true;
    // One id for every try, so a retry after a store that did land replaces it instead of adding a twin.
    const QString id = newId();
    auto storing = storeThroughWizard(std::move(options), [id](const SkillWizardResult& result) {
        const mcp_core::DateTime now = mcp_core::DateTime::now();
        return SkillDef(id, result.name, result.goal, describedBy(result), result.skillDef,
                        toolNamesOf(result.mcpTypes, result.externalServerUrls, result.toolboxEnabled), now, now);
    });
    co_await storing;
}

QCoro::Task<void> SkillsListScreen::_editSkill(SkillDef skill) {
    // The addresses of the currently selected servers help _partitionTools() to recognise remote
    // entries among the stored tool names.
    QStringList selected;
    for (const auto& server : ExternalToolsSettingsService::instance().selectedServers())
        selected << server.serverUrl();
    const auto [types, urls] = _partitionTools(skill.toolNames(), selected);
    SkillWizardOptions options;
    options.initialName = skill.name();
    options.initialGoal = skill.goal();
    options.initialSkillDef = skill.skillDef();
    // The toolbox has its own switch in the wizard, so it is removed from the types and handed
    // over as the flag below. A skill stored with ssh and toolbox opens with {ssh} and the switch
    // on; one stored without tools opens with it off.
    QStringList builtIn = types;
    builtIn.removeAll(u"toolbox"_s);
    options.initialMcpTypes = builtIn;
    options.initialExternalServerUrls = urls;
    options.initialToolboxEnabled = types.contains(u"toolbox"_s);
    auto storing = storeThroughWizard(std::move(options), [skill](const SkillWizardResult& result) {
        SkillDef::Changes changes;
        changes.name = result.name;
        changes.goal = result.goal;
        changes.skillDef = result.skillDef;
        // The wizard has no description field: its empty answer keeps the stored one, if any.
        changes.description = !result.description.isEmpty()    ? result.description
                              : !skill.description().isEmpty() ? skill.description()
                                                               : describedBy(result);
        changes.toolNames = toolNamesOf(result.mcpTypes, result.externalServerUrls, result.toolboxEnabled);
        return skill.copyWith(changes);
    });
    co_await storing;
}

// The loop behind adding and editing: ask, build the record through recordOf, store, and ask again
// after a failure. Both parameters are taken by value, so they live in the coroutine while the
// wizard is open and the caller's temporaries are gone.
QCoro::Task<void> SkillsListScreen::storeThroughWizard(SkillWizardOptions options,
                                                       std::function<SkillDef(const SkillWizardResult&)> recordOf) {
    QPointer<SkillsListScreen> self(this);
    // An empty callback is enough: its presence puts the wizard in save mode, the one in which
    // show() returns a result. Without it show() would complete with none and the loop would end
    // without storing.
    options.onSave = [](const SkillWizardResult&) {};
    for (;;) {
        // The options are passed as a copy, so they stay usable here and can be refilled for the
        // next round.
        auto asking = SkillWizardDialog::show(this, options);
        const std::optional<SkillWizardResult> result = co_await asking;
        // No result means the wizard was closed without Save, which ends the loop and leaves the
        // store and the list as they were.
        if (!self || !result) co_return;
        const SkillDef record = recordOf(*result);
        // The failure is carried out of the handler as text because C++ does not allow co_await
        // inside a catch block, and the next round has to wait for the wizard again.
        QString failure;
        try {
            auto saving = SkillDefDatabaseService::instance().saveSkill(record);
            co_await saving;
        } catch (const std::exception& e) {
            failure = mcp_core::messageOf(e);
        }
        if (!self) co_return;
        if (failure.isEmpty()) break;
        // The wizard comes back with what the user wrote, so a failed store costs no typing.
        const L& l = L::of(this);
        snack(l.userStoreFailed().arg(shownError(l, failure)), true);
        options.initialName = result->name;
        options.initialGoal = result->goal;
        options.initialSkillDef = result->skillDef;
        options.initialMcpTypes = result->mcpTypes;
        options.initialExternalServerUrls = result->externalServerUrls;
        options.initialToolboxEnabled = result->toolboxEnabled;
    }
    auto loading = _loadSkills();
    co_await loading;
}

// Asks first, then deletes by id and reloads. After a failed delete the list stays as it is and
// the reason is shown.
QCoro::Task<void> SkillsListScreen::_deleteSkill(SkillDef skill) {
    QPointer<SkillsListScreen> self(this);
    ConfirmOptions question;
    question.title = lookedUp(&L::sklDeleteTitle);
    // The closure holds the name by value, so the text can be formed later without reaching back
    // into this coroutine.
    question.text = ShownText([value = skill.name()] { return L::of().sklDeleteText().arg(value); });
    question.confirmLabel = lookedUp(&L::sklDelete);
    question.destructive = true;
    const bool confirmed = co_await ConfirmDialog::ask(this, question);
    if (!self || !confirmed) co_return;
    try {
        auto deleting = SkillDefDatabaseService::instance().deleteSkill(skill.id());
        co_await deleting;
    } catch (const std::exception& e) {
        if (self) {
            const L& l = L::of(this);
            snack(l.userDeleteFailed().arg(shownError(l, mcp_core::messageOf(e))), true);
        }
        co_return;
    }
    if (!self) co_return;
    auto loading = _loadSkills();
    co_await loading;
}

// Writes the bare skill text as UTF-8; name, goal and tools are not added to it. Closing the file
// dialog ends the export without a message.
QCoro::Task<void> SkillsListScreen::_exportSkill(SkillDef skill) {
    QPointer<SkillsListScreen> self(this);
    // This reference is used only before the first wait; the messages further down look the texts
    // up again, as the language may have changed by then.
    const L& l = L::of(this);
    try {
        auto picking = NativeFileDialogs::pickSaveFile(l.sklExportTitle(), exportFileName(skill.name()));
        const std::optional<QString> path = co_await picking;
        if (!self || !path) co_return;
        // Written beside the target and renamed over it on a worker: a failed write leaves the old file whole.
        auto writing = mcp_core::runOnWorker([target = *path, bytes = skill.skillDef().toUtf8()]() -> QString {
            // An error comes back as text, and an empty string means success. Without commit() the
            // QSaveFile discards its temporary file when destroyed, so each early return leaves
            // the target untouched. The size comparison catches a short write as well as the -1 of
            // a failed one.
            QSaveFile file(target);
            if (!file.open(QIODevice::WriteOnly)) return file.errorString();
            if (file.write(bytes) != bytes.size()) return file.errorString();
            if (!file.commit()) return file.errorString();
            return {};
        });
        const QString failure = co_await writing;
        if (!self) co_return;
        // Thrown into the handler below, so worker errors and dialog errors are reported in one
        // place.
        if (!failure.isEmpty()) throw std::runtime_error(failure.toStdString());
        snack(L::of().sklExported().arg(*path));
    } catch (const std::exception& e) {
        if (self) snack(L::of().sklExportFailed().arg(mcp_core::messageOf(e)), true);
    }
}

// Outside picker mode this does nothing. In showPicker() the signal stores the choice and closes
// the dialog.
void SkillsListScreen::_applySkill(const SkillDef& skill) {
    if (_pickerMode) Q_EMIT skillApplied(skill);
}

// ---------------------------------------------------------------- imports

QCoro::Task<std::optional<SkillDef>> SkillsListScreen::importBytes(QByteArray bytes, QString fileName,
                                                                   QString failurePrefix) {
    // Stores one file and reports the outcome itself, so a caller that gets none must not show a
    // second error. failurePrefix is a message with a %1 for the reason. The stored skill is
    // returned even when the screen has gone meanwhile; only the messages depend on it.
    QPointer<SkillsListScreen> self(this);
    std::optional<SkillDef> stored;
    try {
        auto importing = SkillDefDatabaseService::instance().importFromFile(bytes, fileName);
        stored = co_await importing;
    } catch (const std::exception& e) {
        if (self) snack(failurePrefix.arg(mcp_core::messageOf(e)), true);
        co_return std::nullopt;
    }
    if (self) snack(L::of(this).sklImported().arg(stored->name()));
    co_return stored;
}

QCoro::Task<void> SkillsListScreen::_showImportDialog() {
    QPointer<SkillsListScreen> self(this);
    auto asking = askImportChoice(this);
    const QString choice = co_await asking;
    if (!self) co_return;
    // The import from a file runs through startAsync() and shows the busy row, while the other two
    // open dialogs of their own. An answer other than these three does nothing.
    if (choice == "file"_L1) {
        startAsync([this] { return _importFromFile(); });
    } else if (choice == "web"_L1) {
        auto importing = _importFromWeb();
        co_await importing;
    } else if (choice == "gallery"_L1) {
        auto importing = _importFromGallery();
        co_await importing;
    }
}

QCoro::Task<void> SkillsListScreen::_importFromFile() {
    QPointer<SkillsListScreen> self(this);
    const L& l = L::of(this);
    try {
        auto picking = NativeFileDialogs::pickFile(l.sklImport(), {u"zip"_s, u"md"_s});
        const std::optional<QString> path = co_await picking;
        if (!self || !path) co_return;
        // Measured first and read on a worker: a picked file may be of any size.
        auto reading = mcp_ui_core::readLocalFileCapped(*path, mcp_ui_core::skill_files::kSkillFileLimit);
        const mcp_ui_core::CappedFileRead read = co_await reading;
        if (!self) co_return;
        // The size is tested before the bytes, so a file over the limit gets its own message and
        // not the general one about reading. Both are thrown to share the handler below.
        if (read.tooLarge) throw std::runtime_error(mcp_ui_core::skill_files::skillFileTooLargeText().toStdString());
        if (!read.bytes) throw std::runtime_error(L::of().sklCouldNotRead().toStdString());
        // Only the last part of the path is passed on, without the folders. The list is reloaded
        // only if something was stored.
        auto importing = importBytes(*read.bytes, QFileInfo(*path).fileName(), L::of().sklImportFailed());
        const std::optional<SkillDef> stored = co_await importing;
        if (!self || !stored) co_return;
        auto loading = _loadSkills();
        co_await loading;
    } catch (const std::exception& e) {
        if (self) snack(L::of().sklImportFailed().arg(mcp_core::messageOf(e)), true);
    }
}

QCoro::Task<void> SkillsListScreen::_importFromWeb() {
    QPointer<SkillsListScreen> self(this);
    // The import function captures nothing from the screen, so the dialog can call it whatever
    // becomes of the list behind it. The dialog's answer is the stored skill, or none when nothing
    // was imported.
    auto running = SkillUrlImportDialog::run(this, [](QByteArray bytes, QString fileName) {
        return SkillDefDatabaseService::instance().importFromFile(std::move(bytes), std::move(fileName));
    });
    const std::optional<SkillDef> stored = co_await running;
    if (!self || !stored) co_return;
    snack(L::of(this).sklImported().arg(stored->name()));
    auto loading = _loadSkills();
    co_await loading;
}

QCoro::Task<void> SkillsListScreen::_importFromGallery() {
    QPointer<SkillsListScreen> self(this);
    // Shared pointers, because the callback writes here from a dialog that deletes itself once
    // closed. The optional tells two cases apart: unset means the gallery was closed without
    // handing anything over, an empty vector means it handed over no files.
    auto handed = std::make_shared<std::optional<std::vector<PreparedSkillFile>>>();
    auto notDownloaded = std::make_shared<QStringList>();
    auto* dialog =
        new SkillGalleryDialog([handed, notDownloaded](std::vector<PreparedSkillFile> files, QStringList failed) {
            *handed = std::move(files);
            *notDownloaded = std::move(failed);
        });
    QPointer<SkillGalleryDialog> guard(dialog);
    auto waiting = AdaptiveDialogFrame::exec(this, dialog);
    co_await waiting;
    if (!self || !*handed) co_return;
    const std::vector<PreparedSkillFile> files = **handed;
    log.debug(u"[SkillGallery] Received %1 items to import."_s.arg(files.size()));
    if (files.empty() && notDownloaded->isEmpty()) snack(L::of(this).sklGalleryEmpty());
    int imported = 0;
    // One bad file does not stop the rest: its error is shown and the loop goes on. It also goes
    // on when the screen is closed, so the remaining files are still stored, just without
    // messages.
    for (const PreparedSkillFile& file : files) {
        std::optional<SkillDef> stored;
        try {
            auto importing = SkillDefDatabaseService::instance().importFromFile(file.bytes, file.filename);
            stored = co_await importing;
        } catch (const std::exception& e) {
            log.debug(u"[SkillGallery] Exception importing skill: "_s + mcp_core::messageOf(e));
            if (self) snack(L::of().sklImportFailed().arg(mcp_core::messageOf(e)), true);
            continue;
        }
        log.debug(u"[SkillGallery] Successfully imported skill: "_s + stored->name());
        ++imported;
        if (self) snack(L::of().sklImported().arg(stored->name()));
    }
    if (!self) co_return;
    // A partial success says what failed, after the messages of what was stored.
    if (!notDownloaded->isEmpty())
        snack(L::of(this).sklGalleryPartial().arg(
                  QString::number(imported),
                  QString::number(static_cast<qsizetype>(files.size()) + notDownloaded->size()),
                  notDownloaded->join(u", "_s)),
              true);
    auto loading = _loadSkills();
    co_await loading;
}

// Adds the sample skills that the store does not have yet, so running it twice creates no doubles.
// It sets _loading itself to show the spinner while it compares and stores.
QCoro::Task<void> SkillsListScreen::_generateSampleCodingSkills() {
    QPointer<SkillsListScreen> self(this);
    _loading = true;
    rebuildBody();
    try {
        const std::vector<SkillDef> stored = co_await SkillDefDatabaseService::instance().getAllSkills();
        if (!self) co_return;
        // Holds trimmed, lower-case names. A skill counts under its record name and also under the
        // first "name:" line of its text, so one renamed in the list is still recognised.
        QSet<QString> known;
        const QRegularExpression namePattern(u"^name:\\s*(.+)$"_s, QRegularExpression::MultilineOption);
        for (const SkillDef& skill : stored) {
            known.insert(skill.name().trimmed().toLower());
            const QRegularExpressionMatch match = namePattern.match(skill.skillDef());
            if (match.hasMatch()) known.insert(match.captured(1).trimmed().toLower());
        }
        std::vector<SampleCodingSkill> missing;
        for (const SampleCodingSkill& sample : _buildSampleCodingSkills()) {
            // A sample is present when its name or one of its aliases is known: a stored " Code
            // Review" matches a sample called "code review".
            bool present = known.contains(sample.name.trimmed().toLower());
            for (const QString& alias : sample.aliases) present = present || known.contains(alias.trimmed().toLower());
            if (!present) missing.push_back(sample);
        }
        if (missing.empty()) {
            snack(L::of().sklSamplesExist());
        } else {
            const mcp_core::DateTime now = mcp_core::DateTime::now();
            QStringList names;
            // Samples are stored one by one, so after a failure those before it remain and the
            // next run adds just the others. The loop does not depend on the screen; closing it
            // does not leave the set half stored.
            for (const SampleCodingSkill& sample : missing) {
                SkillDef made(newId(), sample.name, sample.goal, sample.description, sample.skillDef, sample.toolNames,
                              now, now);
                co_await SkillDefDatabaseService::instance().saveSkill(made);
                names << sample.name;
            }
            if (self) snack(L::of().sklSamplesAdded().arg(names.size()).arg(names.join(u", "_s)));
        }
        if (self) {
            auto loading = _loadSkills();
            co_await loading;
        }
    } catch (const std::exception& e) {
        if (self) snack(L::of().sklSamplesFailed().arg(mcp_core::messageOf(e)), true);
    }
    if (!self) co_return;
    // _loadSkills() has already cleared the flag on the normal path. It is still set here after an
    // exception, and without this the spinner would stay for good.
    if (_loading) {
        _loading = false;
        rebuildBody();
    }
}

// ---------------------------------------------------------------- picker and registration

QCoro::Task<std::optional<SkillDef>> SkillsListScreen::showPicker(QWidget* context, bool isCodingMode) {
    // Opens the list as a dialog without margins. 1 << 20 is 1048576, more than the width of any
    // real window, so no practical window reaches either bound.
    DialogOptions options;
    options.insets = QMargins();
    options.fillBelowWidth = 1 << 20;
    options.maxWidth = 1 << 20;
    auto* frame = new AdaptiveDialogFrame(options);
    frame->setObjectName(u"skillsPickerDialog"_s);
    frame->body()->setContentsMargins(0, 0, 0, 0);
    // The frame is the parent, so the screen is destroyed with it. Picker mode turns on the apply
    // and close buttons, whose signals are connected below.
    auto* screen = new SkillsListScreen(AppScope::current(), true, isCodingMode, frame);
    frame->body()->addWidget(screen);
    // Shared between the slot and this coroutine, as the choice has to outlive the frame and the
    // screen.
    auto chosen = std::make_shared<std::optional<SkillDef>>();
    QPointer<AdaptiveDialogFrame> guard(frame);
    QObject::connect(screen, &SkillsListScreen::skillApplied, frame, [chosen, guard](const SkillDef& skill) {
        *chosen = skill;
        // The choice is copied before this call, because the skill in the signal belongs to the
        // screen that closing will take away. The value true makes the dialog's answer valid,
        // which is how a choice is told from a plain close.
        if (guard) guard->done(true);
    });
    QObject::connect(screen, &SkillsListScreen::closeRequested, frame, [guard] {
        if (guard) guard->done();
    });
    const QVariant answer = co_await AdaptiveDialogFrame::exec(context, frame);
    if (!answer.isValid()) co_return std::nullopt;
    std::optional<SkillDef> result = *chosen;
    co_return result;
}

// Registers the plain list: no picker and no coding mode, so it has neither apply and close
// buttons nor the sample skills.
void SkillsListScreen::registerScreen(ScreenRegistry& registry) {
    registry.registerScreen(QString::fromLatin1(screens::kSkillsListScreen),
                            [](const ScreenArgs& args, QWidget* parent) -> QWidget* {
                                return new SkillsListScreen(args.scope, false, false, parent);
                            });
}

} // namespace norbrel
