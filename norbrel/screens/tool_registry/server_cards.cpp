/*
 * Builds the cards, the action buttons and the result sheet of the tool server library. A card
 * copies its definition and mode source into a coroutine run by an AsyncAction, calls the matching
 * registry action there, and looks at a QPointer before it touches any widget again. ServerCard
 * does not store a result itself: it hands the changed definition to its owner's callback and
 * shows it once setDefinition brings it back, with refresh deriving every visible state from the
 * stored fields. MyServerCard only forwards presses to its callbacks. Both share ToolActions,
 * which runs discovery and hint building one at a time and opens DiscoverSheet with the tools
 * found.
 */
#include "norbrel/screens/tool_registry/server_cards.h"

#include "mcp_core/utils/json_read.h"
#include "mcp_core/utils/paths.h"
#include "mcp_ui_core/widgets/secret_field.h"
#include "mcp_ui_core/widgets/text_controller.h"
#include "norbrel/l10n/l.h"
#include "norbrel/l10n/shown_error.h"
#include "norbrel/platform/launcher.h"
#include "norbrel/services/runner/function_hint_generation_service.h"
#include "norbrel/utils/app_logger.h"
#include "norbrel/widgets/async_action.h"
#include "norbrel/widgets/cards.h"
#include "norbrel/widgets/confirm_dialog.h"
#include "norbrel/widgets/function_hint_build_progress_dialog.h"
#include "norbrel/widgets/glyph_icon.h"
#include "norbrel/widgets/log_view.h"
#include "norbrel/widgets/relabel.h"
#include "norbrel/widgets/screen_registry.h"
#include "norbrel/widgets/snack_bar.h"
#include "norbrel/widgets/switch_button.h"

#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>

#include <nlohmann/json.hpp>

using namespace Qt::Literals::StringLiterals;
using mcp_ui_core::AsyncAction;

namespace norbrel::tool_registry {

namespace {

QColor errorColor() { return StatusChip::toneColor(ChipTone::error); }
QColor successColor() { return StatusChip::toneColor(ChipTone::success); }
QColor primaryColor(const QWidget* w) { return w->palette().color(QPalette::Highlight); }

// Categories without a picture of their own, including ones only a downloaded catalogue knows,
// fall back to the puzzle piece.
Glyph categoryGlyph(const QString& category) {
    if (category == u"files"_s) return Glyph::folderOpen;
    if (category == u"databases"_s) return Glyph::storage;
    if (category == u"web"_s) return Glyph::globe;
    if (category == u"productivity"_s) return Glyph::task;
    return Glyph::puzzle;
}

QLabel* avatar(Glyph glyph, const QColor& color, QWidget* parent) {
    auto* label = new QLabel(parent);
    label->setFixedSize(36, 36);
    label->setAlignment(Qt::AlignCenter);
    label->setPixmap(glyphIcon(glyph, color, 18).pixmap(18, 18));
    // The disc behind the glyph is the same colour at 15 % opacity. HexArgb is needed to carry
    // that alpha into the style sheet: 0.15 of 255 is 38, so the text starts with "#26". The
    // radius of 18 is half the fixed size of 36, which makes the square a circle.
    QColor fill = color;
    fill.setAlphaF(0.15);
    label->setStyleSheet(u"QLabel { background: %1; border-radius: 18px; }"_s.arg(fill.name(QColor::HexArgb)));
    return label;
}

QFont monospace(int pointSize = 0) {
    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    // A size of 0 leaves the system's fixed font at its own size.
    if (pointSize > 0) font.setPointSize(pointSize);
    return font;
}

// The snack bar's error colour for a failure, its default otherwise.
void snack(QWidget* context, const QString& text, bool error, SnackDuration duration = SnackDuration::fourSeconds) {
    // A missing context means there is nowhere to show the message, so it is dropped.
    if (!context) return;
    SnackBar::show(context, text, error ? SnackKind::error : SnackKind::neutral, duration);
}

} // namespace

QPushButton* busyButton(AsyncAction* action, QPushButton* button, QString idle, QString busy) {
    // Both texts are copied into the connection, so they stay in the language they had when it was
    // made. The button is the context object, which ends the connection when the button is
    // destroyed.
    QObject::connect(action, &AsyncAction::busyChanged, button,
                     [button, idle, busy](bool running) { button->setText(running ? busy : idle); });
    return button;
}

QString serverFolderOf(const Definition& definition) {
    // Only the path is put together; nothing is created or checked on disk. A server with the id
    // "abc" gives "mcp-ghservers/abc" below the application support folder.
    return QDir(QDir(mcp_core::paths::applicationSupportDir()).filePath(u"mcp-ghservers"_s)).filePath(definition.id());
}

// ---------------------------------------------------------------------------

RegistryChip::RegistryChip(const QString& text, const QColor& color, bool framed, QWidget* parent)
    : QLabel(text, parent) {
    // One colour yields all three parts: the text at full strength, the fill at 12 % and the frame
    // at 40 %, so a caller chooses just the tone and whether there is a frame.
    QColor fill = color;
    fill.setAlphaF(0.12);
    QColor frame = color;
    frame.setAlphaF(0.40);
    setStyleSheet(
        u"QLabel { color: %1; background: %2; border: %3; border-radius: 4px; padding: 2px 6px; "
        u"font-size: 10px; font-weight: 600; }"_s.arg(
            color.name(QColor::HexArgb), fill.name(QColor::HexArgb),
            framed ? u"1px solid "_s + frame.name(QColor::HexArgb) : u"none"_s));
}

// ---------------------------------------------------------------------------

namespace {

// A tool's entry in the sheet; a press on its prompt box copies the prompt.
QWidget* toolEntry(const McpToolDescriptor& tool, QWidget* parent) {
    const L& l = L::of(parent);
    auto* box = new QWidget(parent);
    auto* column = new QVBoxLayout(box);
    column->setContentsMargins(12, 8, 12, 8);
    auto* name = new QLabel(tool.name, box);
    // Names and descriptions come from the tool server. As plain text, any markup in them is shown
    // literally instead of being rendered by the label.
    name->setTextFormat(Qt::PlainText);
    QFont nameFont = monospace();
    nameFont.setWeight(QFont::DemiBold);
    name->setFont(nameFont);
    name->setTextInteractionFlags(Qt::TextSelectableByMouse);
    column->addWidget(name);
    if (!tool.description.isEmpty()) {
        auto* description = new QLabel(tool.description, box);
        description->setTextFormat(Qt::PlainText);
        description->setWordWrap(true);
        column->addWidget(description);
    }
    const mcp_core::Json* properties = mcp_core::json::find(tool.inputSchema, "properties");
    // A tool without parameters gets no chip row at all, so no empty gap stands between its
    // description and its prompt.
    if (properties && properties->is_object() && !properties->empty()) {
        // The required names are compared with each property key. A required parameter gets the
        // primary colour and a frame, an optional one is grey without a frame.
        QStringList required = mcp_core::json::textListOr(tool.inputSchema, "required");
        auto* row = new QHBoxLayout;
        row->setSpacing(4);
        for (auto it = properties->begin(); it != properties->end(); ++it) {
            const QString property = QString::fromStdString(it.key());
            const bool isRequired = required.contains(property);
            row->addWidget(
                new RegistryChip(property, isRequired ? primaryColor(box) : QColor(0x75, 0x75, 0x75), isRequired, box));
        }
        row->addStretch(1);
        column->addLayout(row);
    }
    // The prompt is built once and copied into the click handler, because `tool` is a reference
    // the handler must not keep. What is shown on the button and what reaches the clipboard are
    // thus the same text.
    const QString prompt = examplePrompt(tool.name, tool.inputSchema);
    auto* copy = new QPushButton(glyphIcon(Glyph::copy, primaryColor(box), 14), prompt, box);
    copy->setObjectName(u"examplePrompt"_s);
    copy->setToolTip(l.regCopyPrompt());
    copy->setFont(monospace());
    copy->setStyleSheet(
        u"QPushButton { text-align: left; padding: 6px; background: rgba(127,127,127,0.12); "
        u"border-radius: 6px; }"_s);
    // With `box` as the context, the connection ends together with the entry, so the captured
    // pointer is not used after the sheet is gone.
    QObject::connect(copy, &QPushButton::clicked, box, [box, prompt] {
        QApplication::clipboard()->setText(prompt);
        SnackBar::show(box, L::of(box).regCopiedClipboard(), SnackKind::neutral, SnackDuration::oneSecond);
    });
    column->addWidget(copy);
    return box;
}

} // namespace

DiscoverSheet::DiscoverSheet(const QString& serverName, std::vector<McpToolDescriptor> tools,
                             std::optional<QString> error, QWidget* parent)
    : AdaptiveDialogFrame(DialogOptions{true, 900, 0, 70, 600, 0, QMargins(0, 24, 0, 0), true, 16}, parent),
      _serverName(serverName),
      _tools(std::move(tools)) {
    setObjectName(u"discoverSheet"_s);
    auto* header = new QHBoxLayout;
    auto* icon = new QLabel(this);
    icon->setPixmap(glyphIcon(Glyph::search, primaryColor(this), 18).pixmap(18, 18));
    header->addWidget(icon);
    auto* title = new QLabel(this);
    title->setObjectName(u"sheetTitle"_s);
    QFont titleFont = title->font();
    titleFont.setWeight(QFont::DemiBold);
    title->setFont(titleFont);
    header->addWidget(title, 1);
    auto* count = new QLabel(this);
    count->setObjectName(u"toolCount"_s);
    header->addWidget(count);
    // Stays null when there are no tools; the relabelling at the end tests for that before it sets
    // the tooltip.
    QToolButton* exportButton = nullptr;
    if (!_tools.empty()) {
        exportButton = new QToolButton(this);
        exportButton->setObjectName(u"exportTools"_s);
        exportButton->setIcon(glyphIcon(Glyph::download, primaryColor(this), 18));
        // The tools travel as JSON text in the screen arguments and the export sheet is opened by
        // its registered name, so this code needs no knowledge of that sheet's class.
        connect(exportButton, &QToolButton::clicked, this, [this] {
            mcp_core::Json list = mcp_core::Json::array();
            for (const McpToolDescriptor& tool : _tools) list.push_back(tool.toJson());
            ScreenArgs args;
            args.options.insert(u"title"_s, L::of(this).regToolsTitle().arg(_serverName));
            args.options.insert(u"tools"_s, mcp_core::json::dump(list));
            openRegisteredScreen(this, QString::fromLatin1(screens::kToolListExportSheet), args);
        });
        header->addWidget(exportButton);
    }
    auto* close = new QToolButton(this);
    close->setObjectName(u"closeSheet"_s);
    close->setIcon(glyphIcon(Glyph::close, palette().color(QPalette::WindowText), 18));
    connect(close, &QToolButton::clicked, this, [this] { done(); });
    setCancelButton(close);
    header->addWidget(close);
    body()->addLayout(header);
    auto* divider = new QFrame(this);
    divider->setFrameShape(QFrame::HLine);
    body()->addWidget(divider);

    // Set in the error and the empty case only. The relabelling below writes to it just when there
    // is an error, which is the case where it was created for that message.
    QLabel* text = nullptr;
    // An error wins over the list: with a message present the tools are not laid out, even if some
    // came along with it.
    if (error) {
        text = new QLabel(this);
        text->setObjectName(u"sheetError"_s);
        text->setWordWrap(true);
        text->setTextInteractionFlags(Qt::TextSelectableByMouse);
        text->setStyleSheet(u"color: %1;"_s.arg(errorColor().name()));
        body()->addWidget(text);
        // The stretch keeps the message at the top instead of spreading it over the height of the
        // sheet.
        body()->addStretch(1);
    } else if (_tools.empty()) {
        text = labelled(new QLabel(this), &L::regNoTools);
        text->setObjectName(u"sheetEmpty"_s);
        text->setAlignment(Qt::AlignCenter);
        body()->addWidget(text, 1);
    } else {
        auto* scroll = new QScrollArea(this);
        scroll->setWidgetResizable(true);
        scroll->setFrameShape(QFrame::NoFrame);
        auto* list = new QWidget(scroll);
        auto* column = new QVBoxLayout(list);
        column->setContentsMargins(0, 0, 0, 0);
        for (std::size_t i = 0; i < _tools.size(); ++i) {
            // Lines stand between entries only, so three tools get two lines and a single tool
            // none.
            if (i > 0) {
                auto* line = new QFrame(list);
                line->setFrameShape(QFrame::HLine);
                column->addWidget(line);
            }
            column->addWidget(toolEntry(_tools[i], list));
        }
        // Takes up the spare height, so a short list stays at the top and its entries are not
        // pulled apart.
        column->addStretch(1);
        scroll->setWidget(list);
        body()->addWidget(scroll, 1);
    }
    // Holds the texts that depend on the language and were not bound to a lookup above. The error
    // is copied into the callback because the constructor's parameter is gone by the time the
    // language changes, and shownError is asked anew so that the message follows the language too.
    relabelOnLanguageChange(this, [=, this, message = error] {
        const L& l = L::of(this);
        title->setText(l.regToolsTitle().arg(_serverName));
        count->setText(l.regToolCount().arg(_tools.size()));
        if (exportButton) {
            exportButton->setToolTip(l.regExportTraining());
            exportButton->setAccessibleName(l.regExportTraining());
        }
        close->setToolTip(l.close());
        close->setAccessibleName(l.close());
        if (message) text->setText(l.regErrorText().arg(shownError(l, *message)));
    });
}

void DiscoverSheet::open(QWidget* context, const QString& serverName, Discovery discovery) {
    // Without a context there is no window to attach to, and the result is dropped.
    if (!context) return;
    AdaptiveDialogFrame::present(
        context, new DiscoverSheet(serverName, std::move(discovery.tools), std::move(discovery.error), context));
}

// ---------------------------------------------------------------------------

ToolActions::ToolActions(QWidget* card, ModeSource mode, CardKind kind)
    : QObject(card),
      _card(card),
      _mode(std::move(mode)),
      _kind(kind),
      _definition(QString(), QString(), QString(), QString(), mcp_core::DateTime()) {
    // The definition starts out empty, so the owner has to call setDefinition before a button can
    // do anything useful. The buttons and both AsyncActions are children of the card, not of this
    // object; the owner still has to place the buttons in a layout or hide them.
    const L& l = L::of(card);
    _discover = makeButton(l.regDiscoverTools(), card, u"outlined"_s);
    _discover->setObjectName(u"discoverTools"_s);
    _discover->setIcon(glyphIcon(Glyph::search, primaryColor(card), 16));
    _hints = makeButton(l.regBuildHints(), card, u"outlined"_s);
    _hints->setObjectName(u"buildHints"_s);
    _hints->setIcon(glyphIcon(Glyph::lightbulb, primaryColor(card), 16));
    _discovering = new AsyncAction(card);
    _building = new AsyncAction(card);
    const QString loading = kind == CardKind::curated ? l.regLoadingDots() : l.regLoadingDots();
    busyButton(_discovering, _discover, l.regDiscoverTools(), loading);
    busyButton(_building, _hints, l.regBuildHints(), l.regBuildingDots());
    // Either action starting or ending updates both buttons, which is how each one locks the
    // other.
    connect(_discovering, &AsyncAction::busyChanged, this, &ToolActions::refresh);
    connect(_building, &AsyncAction::busyChanged, this, &ToolActions::refresh);
    connect(_discover, &QPushButton::clicked, this, &ToolActions::discover);
    connect(_hints, &QPushButton::clicked, this, &ToolActions::buildHints);
}

void ToolActions::refresh() {
    // Discovery and hint building exclude each other: while one runs, neither button can be
    // pressed.
    const bool busy = _discovering->isBusy() || _building->isBusy();
    _discover->setEnabled(!busy);
    _hints->setEnabled(!busy);
}

void ToolActions::discover() {
    // The disabled button already blocks a click; this test keeps the rule when the method is
    // called directly.
    if (_building->isBusy()) return;
    // Copies are taken so that the coroutine works on the definition the user pressed for, even if
    // setDefinition brings another one meanwhile, and so that it need not reach back into this
    // object.
    const Definition definition = _definition;
    const ModeSource mode = _mode;
    const CardKind kind = _kind;
    _discovering->run([definition, mode, kind](QPointer<QWidget> card) -> QCoro::Task<void> {
        // The mode source is called here, when the action runs, and not when the card was built,
        // so a change between local and server mode counts from the next press.
        Discovery discovery = co_await discoverTools(definition, mode(), kind);
        // The card may have been destroyed while the server was answering; the sheet needs it as
        // its context.
        if (!card) co_return;
        DiscoverSheet::open(card, definition.displayName(), std::move(discovery));
    });
}

void ToolActions::buildHints() {
    if (_discovering->isBusy()) return;
    const Definition definition = _definition;
    const ModeSource mode = _mode;
    _building->run([definition, mode](QPointer<QWidget> card) -> QCoro::Task<void> {
        // Both pointers live in the coroutine's frame, which stays alive across the await below,
        // so the callback may fill them in by reference. They remain null when the generator never
        // starts, for example when the hints fail beforehand.
        QPointer<FunctionHintBuildProgressDialog> dialog;
        QPointer<FunctionHintProgressValue> progress;
        // Run by the hint builder once generation is about to begin. The progress value comes
        // first because the dialog is opened on it, and the dialog's own cancel reaches the
        // generation service directly.
        auto onStarted = [&dialog, &progress, card] {
            if (!card) return;
            progress = FunctionHintProgressValue::following(FunctionHintGenerationService::instance(), card);
            dialog = FunctionHintBuildProgressDialog::open(
                card, progress, [] { FunctionHintGenerationService::instance().cancelGeneration(); });
        };
        // The namespace has to be spelled out: inside this class the plain name would find the
        // member function of the same name.
        const HintReport report = co_await tool_registry::buildHints(definition, mode(), onStarted);
        // The dialog and its progress value are cleared away before the card is tested, so that
        // they go even when the card no longer exists.
        FunctionHintBuildProgressDialog::close(dialog);
        if (progress) progress->deleteLater();
        if (!card) co_return;
        snack(card, report.text, report.error);
    });
}

// ---------------------------------------------------------------------------

ServerCard::ServerCard(Definition definition, ModeSource mode, ChangeCallback onChange, QWidget* parent)
    : QFrame(parent), _definition(std::move(definition)), _mode(std::move(mode)), _onChange(std::move(onChange)) {
    setObjectName(u"serverCard"_s);
    // Kept equal to the definition's id, here and in setDefinition, so that a card can be told
    // apart from outside by its server.
    setProperty("serverId", _definition.id());
    setFrameShape(QFrame::StyledPanel);
    const L& l = L::of(this);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(12, 10, 12, 10);

    auto* header = new QHBoxLayout;
    _avatar = avatar(categoryGlyph(_definition.category()), primaryColor(this), this);
    header->addWidget(_avatar, 0, Qt::AlignTop);
    auto* texts = new QVBoxLayout;
    _name = new QLabel(this);
    _name->setObjectName(u"serverName"_s);
    QFont nameFont = _name->font();
    nameFont.setWeight(QFont::DemiBold);
    _name->setFont(nameFont);
    texts->addWidget(_name);
    _chips = new QWidget(this);
    // The row is filled by refresh, which casts this layout back to QHBoxLayout; another layout
    // type here would break that cast.
    new QHBoxLayout(_chips);
    _chips->layout()->setContentsMargins(0, 0, 0, 0);
    _chips->layout()->setSpacing(4);
    texts->addWidget(_chips);
    _description = new QLabel(this);
    _description->setWordWrap(true);
    // Room for two lines of text plus two pixels: with a line spacing of 17 the limit is 36.
    // Longer descriptions are cut off there.
    _description->setMaximumHeight(_description->fontMetrics().lineSpacing() * 2 + 2);
    texts->addWidget(_description);
    header->addLayout(texts, 1);
    _switch = new SwitchButton(this);
    _switch->setObjectName(u"activeSwitch"_s);
    _switch->setAccessibleName(l.regActive());
    _switch->setToolTip(l.regActive());
    connect(_switch, &SwitchButton::clicked, this, [this](bool on) { setActive(on); });
    header->addWidget(_switch, 0, Qt::AlignTop);
    _expand = new QToolButton(this);
    _expand->setObjectName(u"expandCard"_s);
    _expand->setFocusPolicy(Qt::StrongFocus);
    connect(_expand, &QToolButton::clicked, this, [this] { setExpanded(!_expanded); });
    header->addWidget(_expand, 0, Qt::AlignTop);
    column->addLayout(header);

    // Everything below the header sits in this one widget, so that collapsing the card is a single
    // change of visibility.
    _lower = new QWidget(this);
    auto* lower = new QVBoxLayout(_lower);
    lower->setContentsMargins(0, 6, 0, 0);
    _link = makeButton(QString(), _lower, u"text"_s);
    _link->setObjectName(u"projectLink"_s);
    _link->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(_link, &QPushButton::clicked, this, [this] { Launcher::openLink(this, QUrl(_definition.githubUrl())); });
    // The long press of a touch screen: the link's own menu copies it.
    connect(_link, &QPushButton::customContextMenuRequested, this, [this] {
        QApplication::clipboard()->setText(_definition.githubUrl());
        SnackBar::show(this, L::of(this).regUrlCopied(), SnackKind::neutral, SnackDuration::oneSecond);
    });
    lower->addWidget(_link, 0, Qt::AlignLeft);
    _fieldsBox = new QWidget(_lower);
    _fieldsLayout = new QVBoxLayout(_fieldsBox);
    _fieldsLayout->setContentsMargins(0, 0, 0, 0);
    lower->addWidget(_fieldsBox);
    _saveSettings = makeButton(l.regSaveSettings(), _lower, u"outlined"_s);
    _saveSettings->setObjectName(u"saveSettings"_s);
    connect(_saveSettings, &QPushButton::clicked, this, &ServerCard::saveEnvironmentValues);
    lower->addWidget(_saveSettings, 0, Qt::AlignRight);
    _log = new LogView(_lower);
    _log->setObjectName(u"installLog"_s);
    _log->setMinimumHeight(120);
    lower->addWidget(_log);
    _error = new QLabel(_lower);
    _error->setObjectName(u"installError"_s);
    _error->setWordWrap(true);
    _error->setTextInteractionFlags(Qt::TextSelectableByMouse);
    QColor errorFill = errorColor();
    errorFill.setAlphaF(0.12);
    _error->setStyleSheet(u"QLabel { color: %1; background: %2; border-radius: 6px; padding: 8px; }"_s.arg(
        errorColor().name(), errorFill.name(QColor::HexArgb)));
    lower->addWidget(_error);

    auto* actions = new QHBoxLayout;
    _installedActions = new QWidget(_lower);
    auto* installed = new QHBoxLayout(_installedActions);
    installed->setContentsMargins(0, 0, 0, 0);
    _remove = makeButton(l.regRemove(), _installedActions, u"danger"_s);
    _remove->setObjectName(u"removeServer"_s);
    connect(_remove, &QPushButton::clicked, this, &ServerCard::remove);
    // The buttons are created as children of the card and move into the installed row when the
    // layout takes them. This has to happen before the first refresh, which passes the definition
    // on to ToolActions.
    _tools = new ToolActions(this, _mode, CardKind::curated);
    installed->addWidget(_remove);
    installed->addStretch(1);
    installed->addWidget(_tools->discoverButton());
    installed->addWidget(_tools->hintsButton());
    actions->addWidget(_installedActions, 1);
    _cancel = makeButton(l.cancel(), _lower, u"text"_s);
    _cancel->setObjectName(u"cancelInstall"_s);
    _install = makeButton(l.regInstall(), _lower);
    _install->setObjectName(u"installServer"_s);
    _install->setIcon(glyphIcon(Glyph::download, Qt::white, 16));
    connect(_install, &QPushButton::clicked, this, &ServerCard::install);
    actions->addWidget(_cancel);
    actions->addWidget(_install);
    lower->addLayout(actions);
    column->addWidget(_lower);

    // Installing has an action of its own because it can be cancelled and has its own button
    // texts.
    _installing = new AsyncAction(this);
    _installing->disableWhileBusy(_install);
    _installing->setCancelButton(_cancel);
    busyButton(_installing, _install, l.regInstall(), l.regInstalling());
    // Switching, removing and saving share one action, so only one of them can run at a time, and
    // all three controls are locked while it does.
    _acting = new AsyncAction(this);
    _acting->disableWhileBusy(_switch);
    _acting->disableWhileBusy(_remove);
    _acting->disableWhileBusy(_saveSettings);
    // The cancel button is shown only during an install, so the card must be refreshed whenever
    // one starts or ends.
    connect(_installing, &AsyncAction::busyChanged, this, &ServerCard::refresh);

    // The fields come first: refresh shows the save button only if there are any.
    buildFields();
    refresh();
}

void ServerCard::setDefinition(const Definition& definition) {
    // Compared before the definition is replaced. With the same id the fields are left alone, so
    // text typed but not yet saved survives a refresh of the list; only another server rebuilds
    // them with its stored values.
    const bool sameId = definition.id() == _definition.id();
    _definition = definition;
    setProperty("serverId", _definition.id());
    if (!sameId) buildFields();
    refresh();
}

void ServerCard::setExpanded(bool expanded) {
    _expanded = expanded;
    refresh();
}

void ServerCard::buildFields() {
    const L& l = L::of(this);
    // The text controllers of secret fields are children of the card, not of the field box. They
    // would pile up with every rebuild if they were not deleted here.
    for (EnvField& field : _fields) delete field.secret;
    _fields.clear();
    // takeAt hands over the layout item, which must be deleted by hand. Its widget is a separate
    // object and goes with deleteLater, once control is back in the event loop.
    while (QLayoutItem* item = _fieldsLayout->takeAt(0)) {
        if (item->widget()) item->widget()->deleteLater();
        delete item;
    }
    const QStringList names = envFieldNames(_definition);
    // Without variables not even the heading is added, and the empty field list also keeps the
    // save button hidden.
    if (names.isEmpty()) return;
    auto* heading = new QLabel(l.regConfiguration(), _fieldsBox);
    heading->setObjectName(u"configurationHeading"_s);
    QFont font = heading->font();
    font.setWeight(QFont::DemiBold);
    heading->setFont(font);
    _fieldsLayout->addWidget(heading);
    for (const QString& name : names) {
        auto* label = new QLabel(name, _fieldsBox);
        label->setTextFormat(Qt::PlainText);
        _fieldsLayout->addWidget(label);
        // A name found only as a placeholder in the launch arguments is marked optional; one
        // listed among the required variables is marked required.
        const QString hint = _definition.requiredEnvVars().contains(name) ? l.regRequired() : l.regOptionalValue();
        EnvField field;
        field.name = name;
        // Exactly one of `secret` and `plain` is set for each field, and environmentValues relies
        // on that. `editor` points to the line edit in both cases, for the label's buddy and for
        // environmentEditor.
        if (isSecretVariable(name)) {
            field.secret = new mcp_ui_core::TextController(envValue(_definition, name), this);
            auto* secret = new mcp_ui_core::SecretField(field.secret, _fieldsBox);
            secret->setPlaceholderText(hint);
            secret->setObjectName(u"env_"_s + name);
            field.editor = secret->editor();
            _fieldsLayout->addWidget(secret);
        } else {
            field.plain = new QLineEdit(envValue(_definition, name), _fieldsBox);
            field.plain->setObjectName(u"env_"_s + name);
            field.plain->setPlaceholderText(hint);
            field.editor = field.plain;
            _fieldsLayout->addWidget(field.plain);
        }
        field.editor->setAccessibleName(name);
        label->setBuddy(field.editor);
        _fields.push_back(field);
    }
}

EnvVarList ServerCard::environmentValues() const {
    EnvVarList values;
    for (const EnvField& field : _fields) {
        const QString text = field.secret ? field.secret->text() : field.plain->text();
        // Every field yields an entry, in field order, even if it was left empty; what an empty
        // value means is up to the action that receives it. Blanks around a pasted value are cut
        // off.
        values.emplace_back(field.name, text.trimmed());
    }
    return values;
}

QStringList ServerCard::environmentNames() const {
    QStringList names;
    for (const EnvField& field : _fields) names << field.name;
    return names;
}

QLineEdit* ServerCard::environmentEditor(const QString& name) const {
    for (const EnvField& field : _fields)
        if (field.name == name) return field.editor;
    // Null when the card has no field of that name, so a caller has to test the result.
    return nullptr;
}

bool ServerCard::isSecretField(const QString& name) const {
    for (const EnvField& field : _fields)
        if (field.name == name) return field.secret != nullptr;
    return false;
}

bool ServerCard::isInstalling() const { return _installing->isBusy(); }

// isHidden reports the label's own state, not that of its parents. The message can therefore still
// be read here while the card is collapsed, and an empty text means there is no error.
QString ServerCard::errorText() const { return _error->isHidden() ? QString() : _error->text(); }

// The single place where the card's look follows its state. It may be called at any time and as
// often as needed, because it sets every part anew from the definition, the expanded flag, the
// log, the error text and the running install.
void ServerCard::refresh() {
    const L& l = L::of(this);
    const bool installed = _definition.isInstalled();
    _name->setText(_definition.displayName());
    _description->setText(_definition.description());
    _description->setVisible(!_definition.description().isEmpty());
    // The chips are rebuilt each time. The last item is the stretch added below, which has no
    // widget, hence the test before deleteLater.
    while (QLayoutItem* item = _chips->layout()->takeAt(0)) {
        if (item->widget()) item->widget()->deleteLater();
        delete item;
    }
    const QColor grey(0x75, 0x75, 0x75);
    _chips->layout()->addWidget(new RegistryChip(_definition.language(), grey, false, _chips));
    _chips->layout()->addWidget(new RegistryChip(_definition.installType(), grey, false, _chips));
    if (installed) _chips->layout()->addWidget(new RegistryChip(l.regInstalledBadge(), successColor(), false, _chips));
    // The cast is needed because the general layout type has no addStretch; the stretch keeps the
    // chips to the left.
    static_cast<QHBoxLayout*>(_chips->layout())->addStretch(1);

    _switch->setVisible(installed);
    _switch->setChecked(_definition.isActive());
    _expand->setIcon(
        glyphIcon(_expanded ? Glyph::chevronUp : Glyph::chevronDown, palette().color(QPalette::WindowText), 18));
    _expand->setToolTip(_expanded ? l.regHideDetails() : l.regShowDetails());
    _expand->setAccessibleName(_expand->toolTip());
    _lower->setVisible(_expanded);
    _link->setText(_definition.githubUrl());
    _link->setVisible(!_definition.githubUrl().isEmpty());
    // Before the install there is nothing to save on its own: the install button sends the typed
    // values along.
    _saveSettings->setVisible(installed && !_fields.empty());
    _log->setVisible(_log->model().rowCount() > 0);
    // The text decides whether the label shows, so clearing or setting it and then refreshing is
    // enough to hide or show an error.
    _error->setVisible(!_error->text().isEmpty());
    _installedActions->setVisible(installed);
    _install->setVisible(!installed);
    _cancel->setVisible(!installed && _installing->isBusy());
    // Keeps the discovery and hint buttons on the same definition as the card.
    _tools->setDefinition(_definition);
    const bool active = installed && _definition.isActive();
    // The rule names the card by its object name, so the border does not spread to the widgets
    // inside it. An active server has a thicker frame in the primary colour.
    setStyleSheet(active
                      ? u"#serverCard { border: 1.5px solid %1; border-radius: 10px; }"_s.arg(primaryColor(this).name())
                      : u"#serverCard { border: 1px solid rgba(127,127,127,0.35); border-radius: 10px; }"_s);
}

void ServerCard::report(const Definition& changed) {
    // The owner's callback may replace the definition or even destroy this card, so a caller has
    // to test its pointer again before using the card afterwards.
    if (_onChange) _onChange(changed);
}

void ServerCard::install() {
    // Definition and typed values are fixed at the press; edits made while the install runs do not
    // reach it.
    const Definition definition = _definition;
    const EnvVarList values = environmentValues();
    const ModeSource mode = _mode;
    // The traces of the last attempt go first, and the refresh then hides the emptied log and
    // error.
    _error->clear();
    _log->model().clear();
    refresh();
    // The coroutine and the progress callback can both outlive the card, so they reach it only
    // through this guarded pointer.
    QPointer<ServerCard> self(this);
    _installing->run(
        [self, definition, values, mode](QPointer<QWidget>, mcp_core::CancelToken cancel) -> QCoro::Task<void> {
            // Called while the install is still going on, so lines appear as they arrive. The log
            // is shown here directly because it was hidden while empty, and a full refresh for
            // each line is not needed.
            auto onProgress = [self](const GhMcpInstallProgress& progress) {
                if (!self) return;
                self->_log->append(LogEntry{LogKind::info, mcp_core::DateTime::now(), progress.message, std::nullopt});
                self->_log->setVisible(true);
            };
            InstallOutcome outcome = co_await installServer(definition, values, mode(), onProgress, cancel);
            if (!self) co_return;
            // The task server's lines come with the result, not one by one, so they are added in
            // one go and also before an error is shown.
            for (const QString& line : outcome.logs)
                self->_log->append(LogEntry{LogKind::info, mcp_core::DateTime::now(), line, std::nullopt});
            // A failed install comes back as text, not as an exception. It is shown inside the
            // card, where it stays until the next attempt, and the definition is left unreported.
            if (outcome.error) {
                self->_error->setText(*outcome.error);
                self->refresh();
                co_return;
            }
            if (outcome.changed) {
                // The pointer is not used after this call; the line below reads only the
                // coroutine's own result.
                self->report(*outcome.changed);
                // Names only, for whoever follows the screen from outside.
                if (outcome.changed->isInstalled()) log.info(u"[Registry] Card installed: "_s + outcome.changed->id());
            }
        });
    // Brings the card in line with the install just started, such as showing the cancel button.
    refresh();
}

// Only asks for the stop through the install's cancel token; the card changes when the action
// ends.
void ServerCard::cancelInstall() { _installing->cancel(); }

void ServerCard::saveEnvironmentValues() {
    // The values are read before the action starts, so what is stored is what stood in the fields
    // at the press.
    const Definition definition = _definition;
    const EnvVarList values = environmentValues();
    const ModeSource mode = _mode;
    QPointer<ServerCard> self(this);
    _acting->run([self, definition, values, mode](QPointer<QWidget>) -> QCoro::Task<void> {
        const Definition updated = co_await saveEnvironment(definition, values, mode());
        if (!self) co_return;
        self->report(updated);
        // Tested a second time because the owner's callback in the line above may have removed the
        // card.
        if (self) SnackBar::show(self, L::of(self).regSettingsSaved(), SnackKind::neutral, SnackDuration::twoSeconds);
    });
}

void ServerCard::setActive(bool active) {
    const Definition definition = _definition;
    const ModeSource mode = _mode;
    QPointer<ServerCard> self(this);
    // The click has already moved the switch. A successful change is reported to the owner, and
    // the stored state comes back through setDefinition.
    const bool started = _acting->run([self, definition, active, mode](QPointer<QWidget>) -> QCoro::Task<void> {
        const Definition updated = co_await switchActive(definition, active, mode());
        if (self) self->report(updated);
    });
    // The run is refused when another action is still going on; nothing was changed then, so the
    // switch goes back to the stored state.
    if (!started) _switch->setChecked(_definition.isActive());
    // A failed switch shows its snack; the switch shows the stored state again.
    connect(
        _acting, &AsyncAction::failed, this, [this](const QString&) { _switch->setChecked(_definition.isActive()); },
        Qt::SingleShotConnection);
}

void ServerCard::remove() {
    const Definition definition = _definition;
    const ModeSource mode = _mode;
    QPointer<ServerCard> self(this);
    // The question is asked inside the running action, so the switch, the save button and the
    // remove button stay locked while the dialog is open.
    _acting->run([self, definition, mode](QPointer<QWidget> owner) -> QCoro::Task<void> {
        const L& l = L::of(owner);
        ConfirmOptions options;
        // The title is given as a function, not as finished text, so it can be looked up again in
        // the current language; the name is copied into it.
        options.title = ShownText([value = definition.displayName()] { return L::of().regRemoveTitle().arg(value); });
        // Names the server's folder in full, so the user can see which place on disk is concerned
        // before agreeing.
        options.text = l.regRemoveText() + u"\n\n"_s + l.regRemoveFolder().arg(serverFolderOf(definition));
        options.confirmLabel = lookedUp(&L::regRemove);
        options.destructive = true;
        const bool confirmed = co_await ConfirmDialog::ask(owner, options);
        // Saying no ends the action with nothing changed. The card is tested as well, since it may
        // have gone while the dialog was open.
        if (!confirmed || !self) co_return;
        const Definition removed = co_await uninstallServer(definition, mode());
        if (self) self->report(removed);
    });
}

// ---------------------------------------------------------------------------

MyServerCard::MyServerCard(Definition definition, ModeSource mode, Callbacks callbacks, QWidget* parent)
    : QFrame(parent), _definition(std::move(definition)) {
    // The card is filled once from its definition and has no refresh of its own here; the handlers
    // below use copies, so a changed definition calls for a new card.
    setObjectName(u"myServerCard"_s);
    setProperty("serverId", _definition.id());
    setStyleSheet(u"#myServerCard { border: 1px solid rgba(127,127,127,0.35); border-radius: 10px; }"_s);
    const L& l = L::of(this);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(12, 10, 12, 10);
    auto* row = new QHBoxLayout;
    row->addWidget(avatar(Glyph::puzzle, primaryColor(this), this), 0, Qt::AlignTop);
    auto* texts = new QVBoxLayout;
    auto* name = new QLabel(_definition.displayName(), this);
    name->setTextFormat(Qt::PlainText);
    name->setObjectName(u"serverName"_s);
    QFont nameFont = name->font();
    nameFont.setWeight(QFont::DemiBold);
    name->setFont(nameFont);
    texts->addWidget(name);
    // The package name is cut at 360 pixels with "…" at its end, and the tooltip keeps it whole.
    // The fixed-width font has to be set first, because the cut is measured with the label's own
    // font.
    auto* package = new QLabel(this);
    package->setFont(monospace());
    package->setText(package->fontMetrics().elidedText(_definition.packageName(), Qt::ElideRight, 360));
    package->setToolTip(_definition.packageName());
    texts->addWidget(package);
    auto* badges = new QHBoxLayout;
    badges->setSpacing(4);
    // The first byte is the alpha, so the colour is fully opaque; RegistryChip derives its paler
    // fill and frame from it.
    const QColor accent = QColor::fromRgba(0xFF7E57C2u);
    badges->addWidget(new RegistryChip(_definition.installType(), accent, true, this));
    if (_definition.isInstalled())
        badges->addWidget(new RegistryChip(l.regInstalledBadge(), primaryColor(this), true, this));
    // Without a project address there is no link button, so a press cannot open an empty one.
    if (!_definition.githubUrl().isEmpty()) {
        auto* open = new QToolButton(this);
        open->setObjectName(u"openLink"_s);
        open->setIcon(glyphIcon(Glyph::openInNew, primaryColor(this), 14));
        open->setToolTip(l.regOpenLink());
        open->setAccessibleName(l.regOpenLink());
        const QString url = _definition.githubUrl();
        connect(open, &QToolButton::clicked, this, [this, url] { Launcher::openLink(this, QUrl(url)); });
        badges->addWidget(open);
    }
    badges->addStretch(1);
    texts->addLayout(badges);
    row->addLayout(texts, 1);

    _switch = new SwitchButton(this);
    _switch->setObjectName(u"activeSwitch"_s);
    _switch->setAccessibleName(l.regActive());
    _switch->setToolTip(l.regActive());
    _switch->setChecked(_definition.isActive());
    // A server that was only saved and not installed shows its switch but cannot be turned on.
    _switch->setEnabled(_definition.isInstalled());
    // The handlers hold this copy and their own copy of the callbacks, since the constructor's
    // parameters are gone when a button is pressed. Each callback may be left unset and is tested
    // before the call.
    const Definition def = _definition;
    // Only passes on the wish; the card neither stores the new state nor puts the switch back, so
    // that is left to the owner.
    connect(_switch, &SwitchButton::clicked, this, [callbacks, def](bool on) {
        if (callbacks.activeChanged) callbacks.activeChanged(def, on);
    });
    row->addWidget(_switch, 0, Qt::AlignTop);
    auto* edit = new QToolButton(this);
    edit->setObjectName(u"editServer"_s);
    edit->setFocusPolicy(Qt::StrongFocus);
    edit->setIcon(glyphIcon(Glyph::edit, palette().color(QPalette::WindowText), 18));
    edit->setToolTip(l.regEdit());
    edit->setAccessibleName(l.regEdit());
    connect(edit, &QToolButton::clicked, this, [callbacks, def] {
        if (callbacks.edit) callbacks.edit(def);
    });
    row->addWidget(edit, 0, Qt::AlignTop);
    auto* remove = new QToolButton(this);
    remove->setObjectName(u"removeServer"_s);
    remove->setFocusPolicy(Qt::StrongFocus);
    remove->setIcon(glyphIcon(Glyph::trash, errorColor(), 18));
    remove->setToolTip(l.regRemove());
    remove->setAccessibleName(l.regRemove());
    connect(remove, &QToolButton::clicked, this, [callbacks, def] {
        if (callbacks.remove) callbacks.remove(def);
    });
    row->addWidget(remove, 0, Qt::AlignTop);
    column->addLayout(row);

    _tools = new ToolActions(this, std::move(mode), CardKind::myServer);
    // Needed at once, because ToolActions begins with an empty definition and would otherwise ask
    // for a server without an id.
    _tools->setDefinition(_definition);
    if (_definition.isInstalled()) {
        auto* actions = new QHBoxLayout;
        actions->addWidget(_tools->discoverButton());
        actions->addWidget(_tools->hintsButton());
        actions->addStretch(1);
        column->addLayout(actions);
    } else {
        // The buttons exist either way and are children of the card. Left out of the layout but
        // not hidden, they would appear at the card's top left corner, over its content.
        _tools->discoverButton()->hide();
        _tools->hintsButton()->hide();
    }
}

} // namespace norbrel::tool_registry
