/*
 * Builds the data sources settings page and keeps its controls in step with a
 * DataSourcesViewModel. Edits go into the model's state, the model's changed signal runs refresh,
 * and refresh copies that state back into widgets it looks up by object name, so those names form
 * a contract between the builders and refresh. A language change rebuilds the content and fills it
 * again from the same state. Longer steps run as coroutines, mostly inside an AsyncAction, and
 * check a QPointer to the page after a wait before touching it. Leaving the page with unsaved
 * edits goes through a guard set on the Navigator.
 */
#include "norbrel/screens/data_sources/data_sources_settings_screen.h"
#include "mcp_ui_core/utils/text_contrast.h"

#include "mcp_ui_core/widgets/secret_field.h"
#include "mcp_ui_core/widgets/text_controller.h"
#include "norbrel/config/oauth_defaults.h"
#include "norbrel/l10n/l.h"
#include "norbrel/l10n/shown_error.h"
#include "norbrel/platform/launcher.h"
#include "norbrel/platform/native_file_dialogs.h"
#include "norbrel/platform/ssh_probe.h"
#include "norbrel/providers/app_scope.h"
#include "norbrel/screens/data_sources/data_source_section_card.h"
#include "norbrel/widgets/async_action.h"
#include "norbrel/widgets/cards.h"
#include "norbrel/widgets/confirm_dialog.h"
#include "norbrel/widgets/glyph_icon.h"
#include "norbrel/widgets/navigator.h"
#include "norbrel/widgets/page_header.h"
#include "norbrel/widgets/relabel.h"
#include "norbrel/widgets/schedule_picker_dialog.h"
#include "norbrel/widgets/screen_registry.h"
#include "norbrel/widgets/snack_bar.h"
#include "norbrel/widgets/switch_button.h"
#include "norbrel/widgets/unsaved_changes_dialog.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QApplication>
#include <QEvent>
#include <QFile>
#include <QFileInfo>
#include <QFontDatabase>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QResizeEvent>
#include <QScrollArea>
#include <QStackedWidget>
#include <QStyle>
#include <QStringDecoder>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <tuple>

namespace norbrel {

using namespace Qt::Literals::StringLiterals;

namespace {

// One opener is shared by all instances of the screen. It is returned by reference so that
// setUrlOpener can replace it in place, and addLink and openGoogleAuthorization call whatever it
// holds at that moment.
DataSourcesSettingsScreen::UrlOpener& urlOpener() {
    static DataSourcesSettingsScreen::UrlOpener opener = [](const QUrl& url) {
        return Launcher::openLink(QApplication::activeWindow(), url);
    };
    return opener;
}

// A tone without a case of its own is shown as neutral, so a new NoticeTone still gives a valid
// snack bar.
SnackKind kindOf(NoticeTone tone) {
    switch (tone) {
    case NoticeTone::success: return SnackKind::success;
    case NoticeTone::error: return SnackKind::error;
    case NoticeTone::warning: return SnackKind::warning;
    default: return SnackKind::neutral;
    }
}

// Only the listed lengths have a matching SnackDuration. Other values are not rounded to the
// nearest one but become four seconds: 3 gives threeSeconds, while 0, 5 and 60 all give
// fourSeconds.
SnackDuration durationOf(int seconds) {
    switch (seconds) {
    case 1: return SnackDuration::oneSecond;
    case 2: return SnackDuration::twoSeconds;
    case 3: return SnackDuration::threeSeconds;
    case 6: return SnackDuration::sixSeconds;
    case 8: return SnackDuration::eightSeconds;
    case 10: return SnackDuration::tenSeconds;
    default: return SnackDuration::fourSeconds;
    }
}

// The home pages of the web search providers.
constexpr const char* kDuckDuckGoHome = "https://duckduckgo.com";
constexpr const char* kSerperHome = "https://serper.dev";
constexpr const char* kSerpApiHome = "https://serpapi.com";

// Empty for the custom provider, which has no page of its own.
QString providerHomePage(WebSearchProvider provider) {
    // DuckDuckGo is the default case, so a provider value without a case here also leads to its
    // page. refresh hides the link when the result is empty.
    switch (provider) {
    case WebSearchProvider::serper: return QString::fromLatin1(kSerperHome);
    case WebSearchProvider::serpapi: return QString::fromLatin1(kSerpApiHome);
    case WebSearchProvider::custom: return QString();
    default: return QString::fromLatin1(kDuckDuckGoHome);
    }
}

// Wider than this, the authorization code field and its buttons share one row.
constexpr int kSideBySideWidth = 600;

// Calls back when the watched widget changes its size: the page's content
// gets its width from the scroll area after the page's own resize.
class ResizeWatcher : public QObject {
public:
    // The watcher is a child of the widget it watches and is deleted with it, which is why the
    // code that creates one keeps no pointer. The callback has to stay valid for as long as that
    // widget can be resized.
    ResizeWatcher(QWidget* watched, std::function<void()> onResize) : QObject(watched), _onResize(std::move(onResize)) {
        watched->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        // The callback runs before the watched widget handles the event itself, but the widget's
        // geometry is already the new one when Qt delivers a resize. Handing the event on to the
        // base class leaves it unconsumed, so the normal layout still happens.
        if (event->type() == QEvent::Resize) _onResize();
        return QObject::eventFilter(watched, event);
    }

private:
    std::function<void()> _onResize;
};

} // namespace

// The entries are lower case and have no dot, because refresh compares them directly with the
// state's fileTypes and also builds chip names from them: "pdf" belongs to the button named
// "fileType_pdf". An entry changed here must change in both places.
const QStringList& DataSourcesSettingsScreen::documentFileTypes() {
    static const QStringList types{u"pdf"_s,  u"txt"_s, u"md"_s,   u"doc"_s, u"docx"_s, u"xls"_s, u"xlsx"_s,
                                   u"csv"_s,  u"ppt"_s, u"pptx"_s, u"rtf"_s, u"odt"_s,  u"ods"_s, u"odp"_s,
                                   u"json"_s, u"xml"_s, u"html"_s, u"htm"_s, u"yaml"_s, u"yml"_s, u"log"_s};
    return types;
}

// Passing an empty function brings back the default opener, so the stored function can be called
// without a check. The change applies to every open instance of the screen, since the opener is
// shared.
void DataSourcesSettingsScreen::setUrlOpener(UrlOpener opener) {
    urlOpener() = opener ? std::move(opener)
                         : [](const QUrl& url) { return Launcher::openLink(QApplication::activeWindow(), url); };
}

DataSourcesSettingsScreen::DataSourcesSettingsScreen(std::shared_ptr<DataSourcesSettingsService> service,
                                                     std::optional<norbrel_api::ServerApiClient> client,
                                                     QWidget* parent)
    : QWidget(parent) {
    setObjectName(QString::fromLatin1(screens::kDataSourcesSettingsScreen));
    // The model is created before any control, since buildContent asks it whether the page works
    // remotely and the field handlers write into its state.
    _model = new DataSourcesViewModel(std::move(service), std::move(client), this);
    _model->onNotice = [this](const Notice& notice) { showNotice(notice); };

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    _header = new PageHeader(L::of(this).dataSources(), this);
    // The action starts hidden and refresh shows it once loading is over and at least one source
    // is configured.
    _clearAll = new QAction(L::of(this).dataSourcesClearTitle(), this);
    _clearAll->setObjectName(u"clearAllAction"_s);
    _clearAll->setVisible(false);
    _header->addAction(_clearAll);
    connect(_clearAll, &QAction::triggered, this, &DataSourcesSettingsScreen::clearAll);
    column->addWidget(_header);

    _views = new QStackedWidget(this);
    column->addWidget(_views, 1);
    auto* loading = new QWidget(_views);
    auto* loadingColumn = new QVBoxLayout(loading);
    auto* spinner = new QProgressBar(loading);
    spinner->setObjectName(u"stateLoading"_s);
    // A range from 0 to 0 puts a QProgressBar into its busy mode, with no percentage to show.
    spinner->setRange(0, 0);
    spinner->setTextVisible(false);
    spinner->setFixedWidth(120);
    loadingColumn->addWidget(spinner, 0, Qt::AlignCenter);
    // The order in which the three views are added matters: refresh picks them by index, with 0
    // for loading, 1 for the error and 2 for the scrolling content.
    _views->addWidget(loading);

    _error = new ErrorState(QString(), _views);
    _error->setObjectName(u"stateError"_s);
    // A reload repeats the same load the constructor starts, so a failed first load can be retried
    // without reopening the page.
    connect(_error, &ErrorState::reloadRequested, this, [this] { _model->initFromService(); });
    _views->addWidget(_error);

    auto* scroll = new QScrollArea(_views);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    _content = new QWidget(scroll);
    _content->setObjectName(u"page"_s);
    scroll->setWidget(_content);
    // The viewport is watched rather than the content, because applyWidth measures the viewport. A
    // vertical scroll bar that appears narrows the viewport without resizing the page, and only
    // this watcher notices that.
    new ResizeWatcher(scroll->viewport(), [this] { applyWidth(); });
    _views->addWidget(scroll);

    _saveButton = makeButton(L::of(this).save(), this);
    _saveButton->setObjectName(u"saveButton"_s);
    _saveButton->setMinimumHeight(48);
    column->addWidget(_saveButton);
    connect(_saveButton, &QPushButton::clicked, this, &DataSourcesSettingsScreen::save);

    // The controls must exist before the first refresh, which fills them. The first refresh in
    // turn comes before the load begins, so the page starts from the model's initial state and
    // later changes arrive through the changed signal.
    buildContent();
    connect(_model, &DataSourcesViewModel::changed, this, &DataSourcesSettingsScreen::refresh);
    refresh();
    _model->initFromService();
}

DataSourcesSettingsScreen::~DataSourcesSettingsScreen() = default;

QList<SectionCard*> DataSourcesSettingsScreen::sections() const { return _sections; }

void DataSourcesSettingsScreen::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    // Rebuilding is how texts set once by the builders get translated. Typed values survive
    // because they live in the model's state, not in the widgets, and refresh puts them into the
    // new fields. The check on _content skips an event that arrives before the constructor has
    // made the page.
    if (event->type() == QEvent::LanguageChange && _content) {
        _header->setTitle(L::of(this).dataSources());
        _clearAll->setText(L::of(this).dataSourcesClearTitle());
        _saveButton->setText(L::of(this).save());
        buildContent();
        refresh();
    }
}

void DataSourcesSettingsScreen::showNotice(const Notice& notice) {
    if (notice.isEmpty()) return;
    // An argb of 0 means that the notice brings no colour, and the invalid QColor passes that on.
    // A fully transparent black therefore can't be requested, as its value is 0 too.
    const QColor color = notice.argb ? QColor::fromRgba(notice.argb) : QColor();
    SnackBar::show(this, notice.text, kindOf(notice.tone), durationOf(notice.seconds), color);
}

// Runs step inside the action, shows the notice it returns and then calls after if one was given.
// An empty notice is a valid result, for instance when the user declines a question: showNotice
// drops it, but after still runs and has to cope with it.
void DataSourcesSettingsScreen::runAction(AsyncAction* action, std::function<QCoro::Task<Notice>()> step,
                                          std::function<void(const Notice&)> after) {
    QPointer<DataSourcesSettingsScreen> self(this);
    action->run([self, step, after](QPointer<QWidget>) -> QCoro::Task<void> {
        auto running = step();
        const Notice notice = co_await running;
        // The page may have been closed while the step was waiting, so nothing of it may be used
        // before this check.
        if (!self) co_return;
        self->showNotice(notice);
        if (after) after(notice);
    });
}

// The name is both the prefix of the object names and the choice of index: "document" gives
// documentScheduleButton and acts on the document schedule, while any other name acts on the
// website schedule. refresh supplies the button's text, which is why it is created empty.
void DataSourcesSettingsScreen::addScheduleRow(QVBoxLayout* into, const QString& name) {
    const bool documents = name == u"document"_s;
    auto* row = new QHBoxLayout;
    QPushButton* pick = addButton(row, name + u"ScheduleButton"_s, QString(), u"outlined"_s);
    pick->setIcon(glyphIcon(Glyph::clock, QColor(0xFF0277BD), 16));
    auto* remove = new QToolButton;
    remove->setObjectName(name + u"ScheduleRemoveButton"_s);
    remove->setFocusPolicy(Qt::StrongFocus);
    remove->setAutoRaise(true);
    remove->setIcon(glyphIcon(Glyph::close, QColor(0xFF757575), 16));
    remove->setToolTip(L::of(this).removeIndexSchedule());
    remove->setAccessibleName(L::of(this).removeIndexSchedule());
    row->addWidget(remove);
    row->addStretch(1);
    into->addLayout(row);
    connect(pick, &QPushButton::clicked, this, [this, documents] { pickIndexSchedule(documents); });
    connect(remove, &QToolButton::clicked, this, [this, documents] {
        if (documents) {
            // The document schedule is handed to the model at once and doesn't wait for Save. A
            // QCoro task starts running when it is called, so the result can be dropped here
            // without stopping the work.
            _model->setDocumentCron(QString());
            return;
        }
        // Stored with the URL list, by the screen's save.
        _model->state().websiteCron.clear();
        refresh();
    });
}

// Opens the picker on the current schedule and applies the choice. The two indexes differ in when
// it is kept: the document schedule goes through the model's own setter straight away, the website
// schedule is only placed in the state.
QCoro::Task<void> DataSourcesSettingsScreen::pickIndexSchedule(bool documents) {
    QPointer<DataSourcesSettingsScreen> self(this);
    const QString cron = documents ? _model->state().documentCron : _model->state().websiteCron;
    const QString category = DataSourcesViewModel::cronCategory(cron);
    // The index runs are not meant to fire every few minutes: no minute intervals.
    auto picking = SchedulePickerDialog::show(
        this, cron, category.isEmpty() ? std::nullopt : std::optional<QString>(category), false);
    const std::optional<QMap<QString, QString>> picked = co_await picking;
    // Nothing is changed if the page is gone, the picker was dismissed or the page is no longer
    // visible when the answer comes.
    if (!self || !picked || !isVisible()) co_return;
    // A result without a "cron" entry yields an empty string, which refresh treats as having no
    // schedule.
    const QString chosen = picked->value(u"cron"_s);
    if (documents) {
        auto storing = _model->setDocumentCron(chosen);
        co_await storing;
        co_return;
    }
    _model->state().websiteCron = chosen;
    refresh();
}

void DataSourcesSettingsScreen::showDriveFiles() {
    const std::vector<DataSourcesViewModel::DriveEntry>& entries = _model->driveEntries();
    // With no entries no dialog opens at all, so callers needn't check first.
    if (entries.empty()) return;
    const L& l = L::of(this);
    DialogOptions options;
    options.maxWidth = 480;
    options.maxHeight = 560;
    auto* dialog = new AdaptiveDialogFrame(options);
    dialog->setObjectName(u"driveFilesDialog"_s);
    auto* title = new QLabel(l.driveFilesTitle(), dialog);
    title->setObjectName(u"dialogTitle"_s);
    title->setProperty("role", "headlineMedium");
    dialog->body()->addWidget(title);
    auto* list = new QListWidget(dialog);
    list->setObjectName(u"driveFilesList"_s);
    list->setFocusPolicy(Qt::StrongFocus);
    for (const DataSourcesViewModel::DriveEntry& entry : entries) {
        auto* row = new QWidget;
        auto* line = new QHBoxLayout(row);
        line->setContentsMargins(6, 3, 6, 3);
        auto* icon = new QLabel(row);
        icon->setObjectName(u"driveEntryIcon"_s);
        icon->setProperty("folder", entry.isFolder);
        icon->setPixmap(glyphIcon(entry.isFolder ? Glyph::folderOpen : Glyph::file,
                                  entry.isFolder ? QColor(0xFFFF9800) : QColor(0xFF2196F3), 20)
                            .pixmap(20, 20));
        line->addWidget(icon);
        auto* texts = new QVBoxLayout;
        texts->setSpacing(0);
        auto* name = new QLabel(entry.name, row);
        name->setObjectName(u"driveEntryName"_s);
        auto* type = new QLabel(entry.mimeType, row);
        type->setObjectName(u"driveEntryType"_s);
        mcp_ui_core::holdReadableTone(type, QColor(0x808080), u"font-size: 11px;"_s);
        texts->addWidget(name);
        texts->addWidget(type);
        line->addLayout(texts, 1);
        auto* item = new QListWidgetItem(list);
        // The visible texts belong to the row widget, not to the list item, so the item needs a
        // name of its own for screen readers.
        item->setData(Qt::AccessibleTextRole, entry.name);
        // A list item doesn't take its size from the widget set on it. Without this hint the rows
        // would get the height of an item with no text and cut off their two lines.
        item->setSizeHint(row->sizeHint());
        list->setItemWidget(item, row);
    }
    dialog->body()->addWidget(list, 1);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    QPushButton* ok = makeButton(l.ok(), dialog, QString());
    ok->setObjectName(u"confirmButton"_s);
    buttons->addWidget(ok);
    dialog->body()->addLayout(buttons);
    // The only button serves as both default and cancel button, since the dialog just informs and
    // has nothing to decline.
    dialog->setDefaultButton(ok);
    dialog->setCancelButton(ok);
    connect(ok, &QPushButton::clicked, dialog, [dialog] { dialog->done(true); });
    AdaptiveDialogFrame::present(this, dialog);
}

// ---------------------------------------------------------------------------
// Building

QLineEdit* DataSourcesSettingsScreen::addField(QVBoxLayout* into, const QString& name, const QString& label,
                                               QString DataSourcesState::*field, bool secret, const QString& hint) {
    auto* caption = new QLabel(label);
    caption->setObjectName(name + u"Caption"_s);
    if (secret) {
        // A stored secret is never drawn: the field shows only its last four
        // characters as a placeholder, keeps it while untouched and removes
        // it with "Clear".
        auto* controller = new mcp_ui_core::TextController(QString());
        auto* secretField = new mcp_ui_core::SecretField(controller);
        // Making the controller a child of the field ties their lifetimes, so a rebuild that
        // deletes the field also deletes the controller.
        controller->setParent(secretField);
        secretField->setObjectName(name + u"Field"_s);
        QLineEdit* edit = secretField->editor();
        edit->setObjectName(name);
        edit->setAccessibleName(label);
        secretField->setPlaceholderText(hint);
        caption->setBuddy(edit);
        into->addWidget(caption);
        into->addWidget(secretField);
        connect(controller, &mcp_ui_core::TextController::changed, this, [this, controller, field] {
            // The controller can report a change that refresh itself made. The state already holds
            // that value then, and the comparison leaves it alone.
            if (_model->state().*field != controller->text()) _model->state().*field = controller->text();
        });
        _secrets.emplace_back(controller, field);
        return edit;
    }
    auto* edit = new QLineEdit;
    edit->setObjectName(name);
    edit->setPlaceholderText(hint);
    edit->setAccessibleName(label);
    caption->setBuddy(edit);
    if (secret) edit->setEchoMode(QLineEdit::Password);
    into->addWidget(caption);
    into->addWidget(edit);
    // textEdited is emitted for typing only, not for setText, so filling the field from refresh
    // does not write back into the state.
    connect(edit, &QLineEdit::textEdited, this, [this, field](const QString& text) { _model->state().*field = text; });
    _fields.emplace_back(edit, field);
    return edit;
}

QPushButton* DataSourcesSettingsScreen::addButton(QBoxLayout* into, const QString& name, const QString& text,
                                                  const QString& variant) {
    // The button starts without a parent and gets one from the layout, at the latest when that
    // layout is installed on a widget.
    QPushButton* button = makeButton(text, nullptr, variant);
    button->setObjectName(name);
    into->addWidget(button);
    return button;
}

QPushButton* DataSourcesSettingsScreen::addLink(QBoxLayout* into, const QString& name, const QString& text,
                                                const QString& url) {
    QPushButton* link = addButton(into, name, text, u"text"_s);
    link->setProperty("url", url);
    link->setCursor(Qt::PointingHandCursor);
    link->setStyleSheet(u"text-decoration: underline; font-size: 11px; text-align: left;"_s);
    link->setToolTip(url);
    connect(link, &QPushButton::clicked, this, [link] { urlOpener()(QUrl(link->property("url").toString())); });
    return link;
}

SectionCard* DataSourcesSettingsScreen::addSection(const QString& name, const QString& title) {
    auto* card = new SectionCard(Glyph::gear, title, _content);
    card->setObjectName(name);
    // The order of these calls is the order on the page, both in the layout and in what sections()
    // returns.
    _sections << card;
    _list->addWidget(card);
    return card;
}

DataSourceSectionCard* DataSourcesSettingsScreen::addSourceSection(const QString& name, Glyph icon,
                                                                   const QString& title, const QString& subtitle,
                                                                   const QString& switchName,
                                                                   std::function<void(bool)> toggled) {
    auto* card = new DataSourceSectionCard(icon, title, subtitle, switchName, _content);
    card->setObjectName(name);
    _sections << card;
    _list->addWidget(card);
    connect(card, &DataSourceSectionCard::switchToggled, this, [this, toggled = std::move(toggled)](bool on) {
        // The callback changes the state first and refresh then shows the result, including
        // controls that depend on the switch. It is called without a check, so an empty function
        // must not be passed.
        toggled(on);
        refresh();
    });
    return card;
}

// Creates the whole content, the first time and again after a language change. The widgets come up
// without values, so a refresh has to follow.
void DataSourcesSettingsScreen::buildContent() {
    // An action that is still running is not deleted, because its coroutine is in use. It only
    // leaves the map, and the rebuilt sections work with new entries.
    for (auto& [name, action] : _actions)
        if (!action->isBusy()) action->deleteLater();
    _actions.clear();
    // These lists refer to the widgets about to be removed and are emptied first, so that refresh
    // can't fill the old fields alongside the new ones.
    _fields.clear();
    _secrets.clear();
    _sections.clear();
    // The layout is made once and reused, as a widget can have only one layout. Later calls merely
    // empty it.
    if (_list) {
        while (QLayoutItem* item = _list->takeAt(0)) {
            // The trailing stretch is an item without a widget, so only the item itself is freed
            // for it. takeAt passes ownership of the item to the caller, and deleting it does not
            // delete its widget.
            if (QWidget* w = item->widget()) {
                // Out of the page at once: the lookups by name find only the new controls.
                w->hide();
                w->setParent(nullptr);
                w->deleteLater();
            }
            delete item;
        }
    } else {
        _list = new QVBoxLayout(_content);
        _list->setContentsMargins(16, 16, 16, 100);
        _list->setSpacing(12);
    }
    const L& l = L::of(this);
    auto* info =
        new QLabel(_model->isRemote() ? l.dataSourcesGlobalSubtitleServer() : l.dataSourcesGlobalSubtitle(), _content);
    info->setObjectName(u"infoCard"_s);
    info->setWordWrap(true);
    _list->addWidget(info);
    buildGoogle();
    buildEmail();
    buildWebSearch();
    buildSearchIndex();
    buildWebsiteIndex();
    buildDocumentIndex();
    buildLocation();
    buildSsh();
    buildHomeAssistant();
    buildSlack();
    buildWhatsApp();
    _list->addStretch(1);
    // A rebuild needn't change the size of the viewport, so no resize event can be relied on to
    // set the direction of the new row.
    applyWidth();
    if (_saveButton) {
        // Re-parenting puts the button at the end of the focus chain, after
        // the controls just made: Tab reaches Save last.
        auto* column = static_cast<QVBoxLayout*>(layout());
        column->removeWidget(_saveButton);
        _saveButton->setParent(nullptr);
        _saveButton->setParent(this);
        column->addWidget(_saveButton);
        _saveButton->show();
    }
}

// ---------------------------------------------------------------------------
// Showing the state

void DataSourcesSettingsScreen::refresh() {
    const L& l = L::of(this);
    // Two sources are read side by side: s is the state that the page edits, svc is the settings
    // service. Switches and texts follow s, while the question whether a source is configured is
    // mostly answered by svc.
    const DataSourcesState& s = _model->state();
    DataSourcesSettingsService& svc = _model->service();
    if (_model->isLoading()) {
        _views->setCurrentIndex(0);
    } else if (!_model->loadError().isEmpty()) {
        _error->setText(l.dataSourcesLoadFailed() + shownError(l, _model->loadError()));
        _views->setCurrentIndex(1);
    } else {
        _views->setCurrentIndex(2);
    }
    _saveButton->setVisible(!_model->isLoading());
    _clearAll->setVisible(!_model->isLoading() && svc.configuredCount() > 0);
    _saveButton->setEnabled(_model->canSave());

    for (auto& [edit, field] : _fields)
        if (edit && edit->text() != s.*field) edit->setText(s.*field);
    for (auto& [controller, field] : _secrets)
        if (controller && controller->text() != s.*field) controller->setText(s.*field);

    const auto set = [this](const QString& name, auto apply) {
        if (auto* w = findChild<QWidget*>(name)) apply(w);
    };
    const auto check = [this](const QString& name, bool on) {
        if (auto* box = findChild<QCheckBox*>(name)) {
            // Signals are blocked so that showing a value isn't taken for a click by the user and
            // doesn't start the handlers again.
            const QSignalBlocker blocker(box);
            box->setChecked(on);
        }
    };
    const auto text = [this](const QString& name, const QString& value) {
        if (auto* label = findChild<QLabel*>(name)) label->setText(value);
    };
    const bool remote = _model->isRemote();
    // Either token is enough to offer clearing, so leftovers can be removed even when
    // hasGmailOAuthTokens does not report a usable set.
    const bool hasTokens = !svc.gmailRefreshToken().isEmpty() || !svc.gmailAccessToken().isEmpty();
    // Signing in to Google and its two switches belong to the local mode. In remote mode they are
    // hidden and googleServerNotice takes their place.
    for (const char* name : {"gmailSetupNote", "authorizationCode", "authorizeButton", "exchangeButton", "tokenStatus",
                             "gmailSwitch", "driveSwitch"})
        set(QString::fromLatin1(name), [remote](QWidget* w) { w->setVisible(!remote); });
    set(u"googleServerNotice"_s, [remote](QWidget* w) { w->setVisible(remote); });
    set(u"bundledCredentialsNote"_s, [remote](QWidget* w) {
        // The note needs both built-in credentials, whereas each field depends only on its own.
        // With a built-in client ID but no secret, the note and the ID field are hidden and the
        // secret field is shown.
        w->setVisible(!remote && OAuthDefaults::hasGmailClientId() && OAuthDefaults::hasGmailClientSecret());
    });
    set(u"oauthClientId"_s, [remote](QWidget* w) { w->setVisible(!remote && !OAuthDefaults::hasGmailClientId()); });
    set(u"oauthClientSecret"_s,
        [remote](QWidget* w) { w->setVisible(!remote && !OAuthDefaults::hasGmailClientSecret()); });
    set(u"clearTokensButton"_s, [remote, hasTokens](QWidget* w) { w->setVisible(!remote && hasTokens); });
    set(u"testDriveButton"_s, [remote, &s](QWidget* w) { w->setVisible(!remote && s.googleDrive); });
    text(u"authorizationCodeError"_s, s.authorizationCodeError);
    set(u"authorizationCodeError"_s, [&s](QWidget* w) { w->setVisible(!s.authorizationCodeError.isEmpty()); });
    if (svc.hasGmailOAuthTokens()) {
        const QString account = svc.gmailAccountEmail().isEmpty() ? l.configured() : svc.gmailAccountEmail();
        const QString expiry = svc.gmailTokenExpiry() ? svc.gmailTokenExpiry()->toIso8601() : l.na();
        text(u"tokenStatus"_s, l.oauthTokenStatusReady(account, expiry));
    } else {
        text(u"tokenStatus"_s, l.oauthTokenStatusMissing());
    }
    check(u"gmailSwitch"_s, s.gmailSwitch);
    check(u"driveSwitch"_s, s.googleDrive);
    check(u"imapUseSsl"_s, s.imapUseSsl);
    check(u"notificationEmail"_s, s.notificationEmail);
    check(u"testViaGmail"_s, s.testVia == u"gmail");
    check(u"testViaImap"_s, s.testVia == u"imap");
    set(u"testViaGmail"_s, [remote, &s](QWidget* w) {
        // Two conditions act separately: remote mode removes the Gmail choice altogether, while
        // locally it stays visible and is merely disabled until the Gmail switch is on.
        w->setVisible(!remote);
        w->setEnabled(s.gmailSwitch);
    });
    set(u"testViaImap"_s, [&s](QWidget* w) { w->setEnabled(s.emailSendSwitch); });
    const auto status = [this](const QString& name, bool enabled, bool configured) {
        for (SectionCard* card : _sections)
            if (card->objectName() == name)
                if (auto* source = qobject_cast<DataSourceSectionCard*>(card)) source->setStatus(enabled, configured);
    };
    status(u"googleSection"_s, s.gmailSwitch || s.googleDrive, svc.hasGmailOAuthTokens());
    set(u"googleSwitch"_s, [remote](QWidget* w) { w->setEnabled(!remote); });
    // E-mail counts as configured only with the send switch on and both host and user name known
    // to the service. With the switch off both arguments are false, even if host and user name are
    // filled in.
    status(u"emailSection"_s, s.emailSendSwitch,
           s.emailSendSwitch && !svc.imapHost().isEmpty() && !svc.imapUsername().isEmpty());
    status(u"webSearchSection"_s, s.webSearchEnabled, svc.isWebSearchConfigured());
    status(u"homeAssistantSection"_s, s.homeAssistant, svc.isHomeAssistantConfigured());
    status(u"slackSection"_s, s.slack, svc.isSlackConfigured());
    status(u"whatsAppSection"_s, s.whatsApp, svc.isWhatsAppConfigured());

    const WebSearchProvider provider = s.webSearchProvider;
    if (auto* box = findChild<QComboBox*>(u"webSearchProvider"_s)) {
        const QSignalBlocker blocker(box);
        // findData returns -1 for a provider that is not in the list. Raising that to 0 selects
        // the first entry instead of leaving the box blank.
        box->setCurrentIndex(std::max(0, box->findData(static_cast<int>(provider))));
    }
    const QString home = providerHomePage(provider);
    if (auto* link = findChild<QPushButton*>(u"webSearchProviderLink"_s)) {
        link->setProperty("url", home);
        link->setText(QUrl(home).host());
        link->setToolTip(home);
        link->setVisible(!home.isEmpty());
    }
    // Shows or hides an input together with its caption and, for secrets, the surrounding field.
    // Hiding the editor alone would leave the caption behind. Names that have no such parts, like
    // the setup notes, simply match once.
    const auto shown = [&set](const QString& name, bool visible) {
        for (const QString& part : {name, name + u"Caption"_s, name + u"Field"_s})
            set(part, [visible](QWidget* w) { w->setVisible(visible); });
    };
    const bool custom = provider == WebSearchProvider::custom;
    shown(u"serperSetupNote"_s, provider == WebSearchProvider::serper);
    shown(u"serpApiSetupNote"_s, provider == WebSearchProvider::serpapi);
    shown(u"customSetupNote"_s, custom);
    shown(u"customProviderName"_s, custom);
    shown(u"customEndpoint"_s, custom);
    // DuckDuckGo is the one provider here that is offered without an API key field.
    shown(u"webSearchApiKey"_s, provider != WebSearchProvider::duckduckgo);
    if (auto* key = findChild<mcp_ui_core::SecretField*>(u"webSearchApiKeyField"_s))
        key->setPlaceholderText(provider == WebSearchProvider::serper    ? l.serperApiKeyHint()
                                : provider == WebSearchProvider::serpapi ? l.serpApiKeyHint()
                                                                         : l.apiKeyHint());

    // Any mode other than "callmebot", an empty one included, is shown as Meta, so exactly one of
    // the two boxes is visible.
    const bool callMeBot = s.whatsAppMode == u"callmebot";
    for (const auto& [name, on] :
         {std::pair{u"whatsAppModeCallMeBot"_s, callMeBot}, std::pair{u"whatsAppModeMeta"_s, !callMeBot}})
        if (auto* segment = findChild<QPushButton*>(name)) {
            segment->setChecked(on);
            // The chosen mode is drawn filled, the other outlined.
            segment->setProperty("variant", on ? QString() : u"outlined"_s);
            // A style sheet does not notice that a dynamic property has changed. Taking the style
            // off and applying it again makes the new variant visible.
            segment->style()->unpolish(segment);
            segment->style()->polish(segment);
        }
    set(u"whatsAppCallMeBotBox"_s, [callMeBot](QWidget* w) { w->setVisible(callMeBot); });
    set(u"whatsAppMetaBox"_s, [callMeBot](QWidget* w) { w->setVisible(!callMeBot); });

    QStringList labels;
    for (const QString& url : s.websiteUrls) labels << DataSourcesViewModel::urlLabel(url);
    text(u"websiteUrls"_s, labels.join(u", "_s));
    // The inputs of the website index are locked while it runs, so the list and the page limit
    // can't be changed from here in the middle of a run. Starting one also needs at least one URL.
    for (const char* name : {"urlInput", "addUrlButton", "maxPages", "clearWebsiteDbButton"})
        set(QString::fromLatin1(name), [&s](QWidget* w) { w->setEnabled(!s.websiteIndexing); });
    set(u"websiteIndexButton"_s, [&s](QWidget* w) { w->setEnabled(!s.websiteIndexing && !s.websiteUrls.isEmpty()); });
    if (auto* run = findChild<QPushButton*>(u"websiteIndexButton"_s))
        run->setText(s.websiteIndexing ? l.indexingEllipsis() : l.indexNow());
    if (auto* schedule = findChild<QPushButton*>(u"websiteScheduleButton"_s)) {
        // A schedule of only blanks counts as none: the button then offers to set one, and the
        // remove button below is hidden by the same test.
        schedule->setText(s.websiteCron.trimmed().isEmpty() ? l.setAutoIndexSchedule() : s.websiteCron.trimmed());
        schedule->setEnabled(!s.websiteIndexing);
    }
    set(u"websiteScheduleRemoveButton"_s, [&s](QWidget* w) {
        w->setVisible(!s.websiteCron.trimmed().isEmpty());
        w->setEnabled(!s.websiteIndexing);
    });
    text(u"websiteProgress"_s, s.websiteIndexing ? _model->websiteProgressText() : QString());
    set(u"websiteProgress"_s, [&s](QWidget* w) { w->setVisible(s.websiteIndexing); });
    set(u"websiteCancelButton"_s, [&s](QWidget* w) { w->setVisible(s.websiteIndexing); });
    // One reading of the clock serves both indexes, so their relative times are measured from the
    // same moment.
    const mcp_core::DateTime now = mcp_core::DateTime::now();
    text(u"websiteLastIndexed"_s,
         s.websiteLastIndexed
             ? l.lastIndexedPrefix() + DataSourcesViewModel::formatLastIndexed(*s.websiteLastIndexed, now)
             : QString());

    QStringList folders;
    for (const QString& root : s.rootPaths) folders << DataSourcesViewModel::folderLabel(root);
    text(u"documentRoots"_s, folders.isEmpty() ? l.noFoldersSelected() : folders.join(u", "_s));
    // Local mode picks folders and files through this computer's dialogs. In remote mode the paths
    // lie on the server, so they are typed in instead, and the two groups of controls are never
    // visible together.
    for (const char* name : {"browseFolderButton", "pickFilesButton"})
        set(QString::fromLatin1(name), [remote, &s](QWidget* w) {
            w->setVisible(!remote);
            w->setEnabled(!s.documentIndexing);
        });
    for (const char* name : {"serverPath", "addServerPathButton"})
        set(QString::fromLatin1(name), [remote, &s](QWidget* w) {
            w->setVisible(remote);
            w->setEnabled(!s.documentIndexing);
        });
    set(u"documentIndexButton"_s, [&s](QWidget* w) { w->setEnabled(!s.documentIndexing && !s.rootPaths.isEmpty()); });
    if (auto* run = findChild<QPushButton*>(u"documentIndexButton"_s))
        run->setText(s.documentIndexing ? l.indexingEllipsis() : l.indexNow());
    if (auto* schedule = findChild<QPushButton*>(u"documentScheduleButton"_s))
        schedule->setText(s.documentCron.trimmed().isEmpty() ? l.setAutoIndexScheduleOptional()
                                                             : s.documentCron.trimmed());
    set(u"documentScheduleRemoveButton"_s, [&s](QWidget* w) { w->setVisible(!s.documentCron.trimmed().isEmpty()); });
    text(u"documentProgress"_s, s.documentIndexing ? _model->documentProgressText() : QString());
    set(u"documentProgress"_s, [&s](QWidget* w) { w->setVisible(s.documentIndexing); });
    set(u"documentCancelButton"_s, [&s](QWidget* w) { w->setVisible(s.documentIndexing); });
    text(u"documentLastIndexed"_s,
         s.documentLastIndexed
             ? l.lastIndexedPrefix() + DataSourcesViewModel::formatLastIndexed(*s.documentLastIndexed, now)
             : QString());

    if (auto* keyButton = findChild<QPushButton*>(u"sshKeyButton"_s))
        keyButton->setText(s.sshKeyLabel.isEmpty() ? l.sshLoadPrivateKey() : s.sshKeyLabel);
    set(u"sshClearKeyButton"_s, [&s](QWidget* w) { w->setVisible(!s.sshPrivateKey.isEmpty()); });
    for (const QString& type : documentFileTypes())
        if (auto* chip = findChild<QPushButton*>(u"fileType_"_s + type)) {
            const bool on = s.fileTypes.contains(type);
            // The chip follows the state, not the last click. This is what puts a chip back after
            // setFileTypes has refused to switch off the last type.
            chip->setChecked(on);
            QFont font = chip->font();
            font.setBold(on);
            chip->setFont(font);
        }
    text(u"sshTestDetail"_s, shownError(l, s.sshTestDetail));
    set(u"sshTestDetail"_s, [&s](QWidget* w) { w->setVisible(!s.sshTestDetail.isEmpty()); });
}

// ---------------------------------------------------------------------------
// Actions

void DataSourcesSettingsScreen::setFileTypes(QStringList types) {
    auto* hint = findChild<QLabel*>(u"fileTypesHint"_s);
    if (types.isEmpty()) {
        // The index needs a type to look for; the chip stays on.
        if (hint) hint->setText(L::of(this).docFileTypesKeepOne());
        refresh();
        return;
    }
    if (hint) hint->clear();
    // The page and the list are parameters, not captures. A coroutine copies its parameters into
    // its own frame, but captures stay in the lambda object, which is gone at the end of this
    // statement while the task may still be waiting.
    [](QPointer<DataSourcesSettingsScreen> self, QStringList chosen) -> QCoro::Task<void> {
        auto storing = self->_model->setDocumentFileTypes(chosen);
        co_await storing;
        if (self) self->refresh();
    }(this, types);
}

// Reads a key file and returns whether it was accepted. The key goes into the page's state, not
// directly into storage. A refused file leaves the previous key and its label in place and only
// sets the error text.
QCoro::Task<bool> DataSourcesSettingsScreen::loadPrivateKey(QString path) {
    QPointer<DataSourcesSettingsScreen> self(this);
    auto reading = readPrivateKeyFile(path);
    const PrivateKeyFile key = co_await reading;
    if (!self) co_return false;
    // The label is looked up after the read, not before: a language change in the meantime would
    // have replaced it, and an earlier pointer would refer to a deleted widget.
    auto* error = findChild<QLabel*>(u"sshKeyError"_s);
    const auto refuse = [this, error](const QString& why) {
        if (error) error->setText(why);
        refresh();
        return false;
    };
    const L& l = L::of(this);
    switch (key.problem) {
    case PrivateKeyFile::Problem::unreadable: co_return refuse(l.sshKeyUnreadable() + key.errorString);
    // The limit is divided by 1024 so that the message can give it in kilobytes.
    case PrivateKeyFile::Problem::tooLarge: co_return refuse(l.sshKeyTooLarge().arg(kPrivateKeyFileLimit / 1024));
    case PrivateKeyFile::Problem::notUtf8: co_return refuse(l.sshKeyNotUtf8());
    case PrivateKeyFile::Problem::none: break;
    }
    if (error) error->clear();
    _model->state().sshPrivateKey = key.text;
    // Only the file name is kept for display, so /home/me/id_key is shown as "id_key" on the
    // button.
    _model->state().sshKeyLabel = QFileInfo(path).fileName();
    refresh();
    co_return true;
}

void DataSourcesSettingsScreen::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // The guard is set once per page. _guarded is raised only after a navigator has been found, so
    // a page first shown outside of one tries again the next time it is shown.
    if (_guarded) return;
    if (Navigator* navigator = Navigator::of(this)) {
        _guarded = true;
        navigator->setLeaveGuard(this, [self = QPointer<DataSourcesSettingsScreen>(this)]() -> QCoro::Task<bool> {
            // A page that no longer exists has nothing to keep and must not block the navigation.
            if (!self) co_return true;
            auto asking = self->mayLeave();
            const bool leave = co_await asking;
            co_return leave;
        });
    }
}

void DataSourcesSettingsScreen::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // This covers changes of the page itself. The watcher on the viewport covers those that reach
    // the scroll area later.
    applyWidth();
}

// Chooses between one row and a stack for the authorization code. The comparison is strict: at a
// width of 600 the controls are stacked, from 601 on they stand side by side. Before the sections
// are built there is no row, and the call does nothing.
void DataSourcesSettingsScreen::applyWidth() {
    if (!_authRow || !_content) return;
    // The width the scroll area shows, not the content's: a row side by side
    // widens the content itself, and would keep itself so.
    QWidget* viewport = _content->parentWidget();
    // The scroll area makes its viewport the parent of the content. Until the viewport has a
    // width, the page's own width stands in for it.
    const int available = viewport && viewport->width() > 0 ? viewport->width() : width();
    _authRow->setDirection(available > kSideBySideWidth ? QBoxLayout::LeftToRight : QBoxLayout::TopToBottom);
}

// Answers the leave guard: true lets the navigation go on. Without edits no question is asked.
// Discard leaves without resetting the model here, while keepEditing stays.
QCoro::Task<bool> DataSourcesSettingsScreen::mayLeave() {
    QPointer<DataSourcesSettingsScreen> self(this);
    if (!_model->isEdited()) co_return true;
    auto asking = UnsavedChangesDialog::ask(this);
    const UnsavedChoice choice = co_await asking;
    if (!self) co_return true;
    if (choice == UnsavedChoice::keepEditing) co_return false;
    if (choice == UnsavedChoice::discard) co_return true;
    // If the user chose to save but the state can't be saved at present, the page stays open
    // instead of losing the edits.
    if (!_model->canSave()) co_return false;
    auto saving = _model->save(false);
    const Notice notice = co_await saving;
    if (!self) co_return true;
    showNotice(notice);
    refresh();
    // A failed save keeps the page, with what was typed.
    co_return !_model->isEdited();
}

void DataSourcesSettingsScreen::save() {
    if (!_model->canSave()) return;
    QPointer<DataSourcesSettingsScreen> self(this);
    // The button is disabled at once so that a second click can't start another save while this
    // one waits. The refresh at the end sets it again from canSave.
    _saveButton->setEnabled(false);
    [](QPointer<DataSourcesSettingsScreen> self) -> QCoro::Task<void> {
        auto saving = self->_model->save(true);
        const Notice notice = co_await saving;
        if (!self) co_return;
        self->showNotice(notice);
        self->refresh();
        // The notice decides whether the page closes. It is popped only while it is still on top,
        // since the user may have opened another page during the save and that one must not be
        // closed in its place.
        if (notice.closePage) {
            if (Navigator* navigator = Navigator::of(self)) {
                if (navigator->topPage() == self.data()) navigator->pop(QVariant(true));
            }
        }
    }(self);
}

void DataSourcesSettingsScreen::clearAll() {
    // This action is created on first use, as the menu entry belongs to the header and not to a
    // section. A rebuild empties the map, and the next call then makes a new one.
    auto* action = _actions.count(u"clearAll"_s) ? _actions.at(u"clearAll"_s) : nullptr;
    if (!action) {
        action = new AsyncAction(this);
        _actions[u"clearAll"_s] = action;
    }
    runAction(action, [this]() -> QCoro::Task<Notice> {
        QPointer<DataSourcesSettingsScreen> self(this);
        ConfirmOptions options;
        options.title = lookedUp(&L::dataSourcesClearTitle);
        options.text = lookedUp(&L::dataSourcesClearText);
        options.confirmLabel = lookedUp(&L::deleteLabel);
        options.destructive = true;
        auto asking = ConfirmDialog::ask(this, options);
        const bool confirmed = co_await asking;
        // Declining ends with an empty notice, which runAction turns into no message at all.
        if (!self || !confirmed) co_return Notice{};
        auto clearing = _model->clearAll();
        co_return co_await clearing;
    });
}

void DataSourcesSettingsScreen::openGoogleAuthorization() {
    // Opening the sign-in page shares its action with exchangeCode. at() throws if there is no
    // such entry, so the "exchange" action must be registered again on each rebuild.
    AsyncAction* action = _actions.at(u"exchange"_s);
    runAction(action, [this] {
        // The opener is an ordinary function, while the model expects a task. The small coroutine
        // wraps its result without waiting for anything.
        return _model->openGoogleAuthorization([](QUrl url) -> QCoro::Task<bool> { co_return urlOpener()(url); });
    });
}

void DataSourcesSettingsScreen::exchangeCode() {
    AsyncAction* action = _actions.at(u"exchange"_s);
    QPointer<DataSourcesSettingsScreen> self(this);
    // The action is run directly and not through runAction, because the exchange needs the cancel
    // token that cancelExchange triggers.
    action->run([self](QPointer<QWidget>, mcp_core::CancelToken cancel) -> QCoro::Task<void> {
        if (!self) co_return;
        self->refresh();
        auto exchanging = self->_model->exchangeAuthorizationCode(cancel);
        const Notice notice = co_await exchanging;
        if (!self) co_return;
        self->showNotice(notice);
        self->refresh();
    });
    // Runs once the exchange has been started, without waiting for its result, so the controls
    // reflect the attempt in progress. The refresh inside the coroutine shows the outcome.
    refresh();
}

void DataSourcesSettingsScreen::cancelExchange() {
    // Unlike the calls that use at(), this looks the entry up with find, so cancelling is harmless
    // when no such action is registered.
    if (auto it = _actions.find(u"exchange"_s); it != _actions.end()) it->second->cancel();
}

void DataSourcesSettingsScreen::sendTestEmail() {
    runAction(_actions.at(u"testEmail"_s), [this] { return _model->sendTestEmail(); });
}

void DataSourcesSettingsScreen::testSsh() {
    runAction(_actions.at(u"ssh"_s), [this] { return _model->testSshConnection(); });
}

QCoro::Task<void> DataSourcesSettingsScreen::show(QWidget* context) {
    ScreenArgs args;
    // The scope current at the time of the call travels in the arguments, because the registered
    // builder takes the server client from it.
    args.scope = AppScope::current();
    auto opening = openRegisteredScreen(context, QString::fromLatin1(screens::kDataSourcesSettingsScreen), args);
    co_await opening;
}

// The name used here must be the one show() opens. registerScreen has to have run before that, or
// the name leads to no builder.
void DataSourcesSettingsScreen::registerScreen(ScreenRegistry& registry) {
    registry.registerScreen(QString::fromLatin1(screens::kDataSourcesSettingsScreen),
                            [](const ScreenArgs& args, QWidget* parent) -> QWidget* {
                                std::optional<norbrel_api::ServerApiClient> client;
                                // Without a scope the client stays empty, and the page is built on
                                // the settings service alone.
                                if (args.scope) client = args.scope->serverMode().serverApiClient();
                                // The screen shares ownership of the service through
                                // shared_from_this, so the service stays alive as long as the page
                                // uses it. This requires the instance to be owned by a shared_ptr
                                // already; otherwise the call throws.
                                return new DataSourcesSettingsScreen(
                                    DataSourcesSettingsService::instance().shared_from_this(), client, parent);
                            });
}

} // namespace norbrel
