// The Smithery tab: its API key, and cards that install a server through the
// pinned command-line tool, add the hosted server to the external tools and
// discover its tools.

#include "norbrel/screens/tool_registry/catalogue_tabs.h"

#include "mcp_core/utils/error_text.h"
#include "mcp_core/utils/http_client.h"
#include "mcp_ui_core/widgets/secret_field.h"
#include "mcp_ui_core/widgets/text_controller.h"
#include "norbrel/config/service_endpoints.h"
#include "norbrel/l10n/l.h"
#include "norbrel/l10n/shown_error.h"
#include "norbrel/mcp/registry/internal_mcp_registry.h"
#include "norbrel/screens/external_tools/mcp_discovery_dialog.h"
#include "norbrel/screens/tool_registry/catalogue_card_parts.h"
#include "norbrel/screens/tool_registry/server_cards.h"
#include "norbrel/services/scripts/github_mcp_library_service.h"
#include "norbrel/services/settings/external_tools_settings_service.h"
#include "norbrel/utils/app_logger.h"
#include "norbrel/widgets/async_action.h"
#include "norbrel/widgets/cards.h"
#include "norbrel/widgets/confirm_dialog.h"
#include "norbrel/widgets/relabel.h"
#include "norbrel/widgets/glyph_icon.h"

#include <QApplication>
#include <QClipboard>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QProgressBar>
#include <QPushButton>
#include <QToolButton>
#include <QUrlQuery>
#include <QUuid>
#include <QVBoxLayout>

using namespace Qt::Literals::StringLiterals;
using mcp_core::Json;
using mcp_ui_core::AsyncAction;

namespace norbrel::tool_registry {

using namespace card_parts;

namespace {

// A key that cannot be stored is shown in red; the field keeps what was typed,
// and the next edit stores it again.
QCoro::Task<void> storeSmitheryKey(QString key, QPointer<QWidget> context) {
    // The key is taken by value and the widget through a QPointer, because the coroutine can
    // outlive both the edit that started it and the tab. saveKey attaches an empty continuation,
    // so a failure that is not handled here would be reported nowhere else.
    try {
        auto saving = ExternalToolsSettingsService::instance().storeSmitheryApiKey(key);
        co_await saving;
    } catch (const std::exception& e) {
        // The log line is written even when the tab has gone; the red message needs a living
        // widget to appear on.
        log.info(u"[ExtTools] Smithery key not stored: "_s + mcp_core::errorText(e));
        if (context) {
            const L& l = L::of(context);
            snack(context, l.userStoreFailed().arg(shownError(l, mcp_core::messageOf(e))), true);
        }
    }
}

} // namespace

// ---------------------------------------------------------------------------
// Smithery

SmitheryServerCard::SmitheryServerCard(SmitheryServer server, QWidget* parent)
    : QFrame(parent), _server(std::move(server)) {
    setObjectName(u"smitheryServerCard"_s);
    // The name is also set as a dynamic property, so the card can be recognised from outside
    // without a getter.
    setProperty("qualifiedName", _server.qualifiedName);
    // The id selector keeps the border on the card itself. A bare rule would be inherited by the
    // labels and boxes inside it.
    setStyleSheet(u"#smitheryServerCard { border: 1px solid rgba(127,127,127,0.35); border-radius: 10px; }"_s);
    const L& l = L::of(this);
    if (auto stored = GithubMcpLibraryService::instance().findByPackage(_server.qualifiedName))
        _installed = stored->isInstalled();

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(12, 10, 12, 10);
    // The header is a widget of its own and not just a layout, because mouseReleaseEvent needs its
    // geometry to tell a click on it from one further down.
    _header = new QWidget(this);
    auto* header = new QHBoxLayout(_header);
    header->setContentsMargins(0, 0, 0, 0);
    header->addWidget(avatar(Glyph::branch, primaryColor(this), _header), 0, Qt::AlignTop);
    auto* texts = new QVBoxLayout;
    // The row for the chips stays empty here; refresh() fills it, as the installed chip can appear
    // later.
    _chips = addNameRow(texts, _server.displayName, _header);
    if (!_server.description.isEmpty()) addDescription(texts, _server.description, _header);
    header->addLayout(texts, 1);
    _expand = expandButton(_header);
    connect(_expand, &QToolButton::clicked, this, [this] { setExpanded(!_expanded); });
    header->addWidget(_expand, 0, Qt::AlignTop);
    column->addWidget(_header);

    // Holds what only an expanded card shows. refresh() hides or shows it as one piece, so rows
    // added to it need no visibility handling for the collapsed state.
    _lower = new QWidget(this);
    auto* lower = new QVBoxLayout(_lower);
    lower->setContentsMargins(0, 6, 0, 0);
    lower->addWidget(boldLabel(l.catProxyUrl(), _lower));
    auto* proxyRow = new QHBoxLayout;
    auto* proxy = new QLabel(_lower);
    proxy->setObjectName(u"proxyUrl"_s);
    proxy->setFont(monospace());
    // The text is cut to 420 pixels as measured with the label's own font, so the monospace font
    // has to be set first. The label therefore may not hold the whole address; the tooltip does,
    // and the copy button builds it again from the qualified name and does not read the label.
    proxy->setText(proxy->fontMetrics().elidedText(smitheryProxyUrl(_server.qualifiedName), Qt::ElideRight, 420));
    proxy->setToolTip(smitheryProxyUrl(_server.qualifiedName));
    proxyRow->addWidget(proxy, 1);
    auto* copyUrl = copyButton(u"copyProxyUrl"_s, l.catCopyUrl(), primaryColor(this), _lower);
    connect(copyUrl, &QToolButton::clicked, this, [this] {
        QApplication::clipboard()->setText(smitheryProxyUrl(_server.qualifiedName));
        snack(this, L::of(this).regUrlCopied());
    });
    proxyRow->addWidget(copyUrl);
    lower->addLayout(proxyRow);
    if (_server.homepage) lower->addWidget(linkOrText(*_server.homepage, _lower), 0, Qt::AlignLeft);
    _detailBar = new QProgressBar(_lower);
    _detailBar->setObjectName(u"detailProgress"_s);
    // A range of 0 to 0 makes Qt draw a moving busy bar with no percentage, as the length of the
    // lookup is not known.
    _detailBar->setRange(0, 0);
    _detailBar->setMaximumHeight(4);
    _detailBar->setTextVisible(false);
    lower->addWidget(_detailBar);
    _note = boxLabel(_lower, QColor::fromRgba(0xFFB26A00u), u"authNote"_s);
    lower->addWidget(_note);
    lower->addWidget(boldLabel(l.catInstallViaCli(), _lower));
    auto* commandRow = new QHBoxLayout;
    auto* command = new QLabel(smitheryInstallCommand(_server.qualifiedName), _lower);
    // Without this, QLabel would guess the format, and markup within a qualified name could be
    // drawn as rich text.
    command->setTextFormat(Qt::PlainText);
    command->setObjectName(u"installCommand"_s);
    command->setFont(monospace());
    command->setTextInteractionFlags(Qt::TextSelectableByMouse);
    command->setStyleSheet(u"QLabel { padding: 6px; background: rgba(127,127,127,0.12); border-radius: 6px; }"_s);
    commandRow->addWidget(command, 1);
    auto* copyCommand = copyButton(u"copyInstallCommand"_s, l.catCopyCommand(), primaryColor(this), _lower);
    // The command is built again from the qualified name, so a selection or change in the label
    // cannot alter what is copied.
    connect(copyCommand, &QToolButton::clicked, this, [this] {
        QApplication::clipboard()->setText(smitheryInstallCommand(_server.qualifiedName));
        snack(this, L::of(this).catCommandCopied());
    });
    commandRow->addWidget(copyCommand);
    lower->addLayout(commandRow);
    _logBox = installLogBox(_lower);
    lower->addWidget(_logBox);
    _errorBox = boxLabel(_lower, errorColor(), u"installError"_s);
    lower->addWidget(_errorBox);

    auto* actions = new QHBoxLayout;
    _discover = makeButton(l.regDiscoverTools(), _lower, u"outlined"_s);
    _discover->setObjectName(u"discoverTools"_s);
    _discover->setIcon(glyphIcon(Glyph::search, primaryColor(this), 16));
    connect(_discover, &QPushButton::clicked, this, &SmitheryServerCard::discoverTools);
    actions->addWidget(_discover);
    actions->addStretch(1);
    _add = makeButton(l.catAddToExternal(), _lower, u"outlined"_s);
    _add->setObjectName(u"addToExternalTools"_s);
    _add->setIcon(glyphIcon(Glyph::link, primaryColor(this), 16));
    connect(_add, &QPushButton::clicked, this, &SmitheryServerCard::addToExternalTools);
    actions->addWidget(_add);
    _cancel = makeButton(l.cancel(), _lower, u"text"_s);
    // This button has no click handler here; it is tied to the install action further down, once
    // that action exists.
    _cancel->setObjectName(u"cancelInstall"_s);
    actions->addWidget(_cancel);
    _install = makeButton(l.regInstall(), _lower);
    _install->setObjectName(u"installServer"_s);
    connect(_install, &QPushButton::clicked, this, &SmitheryServerCard::install);
    actions->addWidget(_install);
    lower->addLayout(actions);
    column->addWidget(_lower);

    // Four separate actions, so that a card can, for example, read its details while an install
    // runs. Each tracks its own busy state, and refresh() reads them separately.
    _detail = new AsyncAction(this);
    // The install button's state is refresh()'s: it stays off once installed.
    _installing = new AsyncAction(this);
    _installing->setCancelButton(_cancel);
    _adding = new AsyncAction(this);
    // The add and discover buttons leave their enabled state and busy label to the helpers, so
    // refresh() only sets whether they are visible.
    _adding->disableWhileBusy(_add);
    busyButton(_adding, _add, l.catAddToExternal(), l.catAdding());
    _discovering = new AsyncAction(this);
    _discovering->disableWhileBusy(_discover);
    busyButton(_discovering, _discover, l.regDiscoverTools(), l.regLoadingDots());
    for (AsyncAction* action : {_detail, _installing, _adding, _discovering})
        connect(action, &AsyncAction::busyChanged, this, &SmitheryServerCard::refresh);
    // Nothing above sets the starting visibility of the note, the boxes or the buttons. This first
    // call does, from the fields as they stand, and leaves the card collapsed or expanded
    // according to _expanded.
    refresh();
}

bool SmitheryServerCard::isDetailLoading() const { return _detail->isBusy(); }
bool SmitheryServerCard::isInstalling() const { return _installing->isBusy(); }
bool SmitheryServerCard::isAdding() const { return _adding->isBusy(); }

void SmitheryServerCard::mouseReleaseEvent(QMouseEvent* event) {
    // Both the header's geometry and the event position are in the card's coordinates, so they
    // compare directly. The expand button consumes its own clicks, so pressing it toggles once,
    // not twice.
    if (event->button() == Qt::LeftButton && _header->geometry().contains(event->position().toPoint()))
        setExpanded(!_expanded);
    QFrame::mouseReleaseEvent(event);
}

void SmitheryServerCard::setExpanded(bool expanded) {
    _expanded = expanded;
    // The lookup starts before refresh(), so the same refresh can already show the progress bar.
    // Collapsing does not stop a lookup that is running.
    if (expanded) fetchDetailIfNeeded();
    refresh();
}

// Redraws the card from its fields and the busy states alone. Code that changes _installed, _log,
// _error, _authNote or _expanded has to call it afterwards, or the card keeps showing the old
// state. It can be called repeatedly, as nothing accumulates.
void SmitheryServerCard::refresh() {
    const L& l = L::of(this);
    // The old chips go first; otherwise each refresh would add another set beside them.
    clearChips(_chips);
    _chips->layout()->addWidget(new RegistryChip(l.catRemoteChip(), kGrey, false, _chips));
    _chips->layout()->addWidget(new RegistryChip(l.catNodejsChip(), kGrey, false, _chips));
    if (_installed) _chips->layout()->addWidget(new RegistryChip(l.regInstalledBadge(), successColor(), false, _chips));
    showExpand(_expand, _expanded);
    _lower->setVisible(_expanded);
    _detailBar->setVisible(_detail->isBusy());
    // _authNote has three states: unset means not read yet, empty means read with nothing to say,
    // and text is the note to show. Only the last one makes the box visible, and only once the
    // lookup is over.
    _note->setText(_authNote.value_or(QString()));
    _note->setVisible(!_detail->isBusy() && _authNote && !_authNote->isEmpty());
    _logBox->setText(shownLines(l, _log));
    _logBox->setVisible(!_log.isEmpty());
    _errorBox->setText(shownError(l, _error));
    _errorBox->setVisible(!_error.isEmpty());
    // Discovery is offered only after an install, adding only for a server the registry marks as
    // deployed. The two are independent, so a card can show both or neither.
    _discover->setVisible(_installed);
    _add->setVisible(_server.isDeployed);
    const bool installing = _installing->isBusy();
    // A running install takes precedence over the installed label. While installing, the button
    // shows the progress text and is off; once installed it shows the installed text and stays
    // off; after a failure both flags are false, so the install text returns and another try is
    // possible.
    _install->setText(installing ? l.regInstalling() : _installed ? l.mstInstalledLabel() : l.regInstall());
    _install->setEnabled(!installing && !_installed);
}

void SmitheryServerCard::fetchDetailIfNeeded() {
    // An _authNote that is set, even to an empty string, means the lookup has finished, so opening
    // the card again sends no second request. The busy test covers a card closed and reopened
    // while the first lookup still runs.
    if (_authNote || _detail->isBusy()) return;
    // The server is copied for the task, since the card and its _server can be destroyed while the
    // task waits.
    const SmitheryServer server = _server;
    QPointer<SmitheryServerCard> self(this);
    _detail->run([self, server](QPointer<QWidget>, mcp_core::CancelToken cancel) -> QCoro::Task<void> {
        auto reading =
            ExternalToolsSettingsService::instance().fetchSmitheryAuthNote(server.qualifiedName, server.displayName);
        const std::optional<QString> read = co_await std::move(reading);
        QString note = read.value_or(QString());
        // No value and an empty value differ here. With no value the record could not be had and
        // the probe is skipped; with an empty one the record was read and named no requirement, so
        // the hosted address is asked.
        if (read && note.isEmpty()) {
            // Nothing in the record: the hosted address itself may still ask for a login.
            const QUrl hosted(smitheryProxyUrl(server.qualifiedName) + u"/mcp"_s);
            try {
                mcp_core::HttpClient http;
                auto probing = http.send(getRequest(hosted, catalogueLimits().probe, false), cancel);
                const mcp_core::HttpResponse response = co_await std::move(probing);
                // Only 401 and 403 count as a request for a login. A 200, a 404 or a 500 leaves
                // the note empty, and so does a failed connection.
                if (response.status == 401 || response.status == 403) note = L::of().catAuthVisitPage();
            } catch (const std::exception&) {
                // An unreachable probe tells nothing.
            }
        }
        if (!self) co_return;
        // Stored even when empty, which is what stops fetchDetailIfNeeded from asking again. It
        // also means that a lookup without a result is not repeated for this card.
        self->_authNote = note;
        self->refresh();
        Q_EMIT self->detailRead();
    });
}

void SmitheryServerCard::install() {
    // The button is already off in this state; the test covers calls that do not come from the
    // button.
    if (_installed) return;
    // The lines and the error of an earlier attempt are cleared before the new one starts, so the
    // box shows a single run.
    _error.clear();
    _log.clear();
    refresh();
    const SmitheryServer server = _server;
    QPointer<SmitheryServerCard> self(this);
    _installing->run([self, server](QPointer<QWidget>, mcp_core::CancelToken cancel) -> QCoro::Task<void> {
        // The stored key is read when the install starts, so a change in the key field counts once
        // it has been saved. A key that is empty after trimming is passed as no key at all, not as
        // an empty string.
        const QString key = ExternalToolsSettingsService::instance().smitheryApiKey().trimmed();
        // Progress can still arrive after the card has been destroyed, hence the check in the
        // callback itself. Each message becomes one line in the log box.
        auto onProgress = [self](const GhMcpInstallProgress& progress) {
            if (!self) return;
            self->_log << progress.message;
            self->refresh();
        };
        auto installing = GithubMcpRuntimeService::instance().installSmithery(
            server.qualifiedName, key.isEmpty() ? std::nullopt : std::optional<QString>(key), onProgress, cancel);
        const std::optional<QString> error = co_await std::move(installing);
        // An install whose card has gone leaves the library as it was.
        if (!self) co_return;
        // The result is inverted from what one might expect: a value is the error text, and no
        // value means success.
        if (error) {
            self->_error = *error;
            self->refresh();
            co_return;
        }
        Definition::Options options;
        options.description = server.description;
        options.githubUrl = server.homepage.value_or(QString());
        options.language = u"nodejs"_s;
        options.installType = u"smithery"_s;
        options.entryPoint = server.qualifiedName;
        options.category = u"other"_s;
        // Each install gets a new id, while the qualified name serves as the package, which is
        // what the constructor looks up to recognise an installed server. The display name falls
        // back to the qualified name when the registry gives none.
        const Definition definition(QUuid::createUuid().toString(QUuid::WithoutBraces), server.qualifiedName,
                                    server.displayName.isEmpty() ? server.qualifiedName : server.displayName,
                                    server.qualifiedName, mcp_core::DateTime::now(), options);
        auto& library = GithubMcpLibraryService::instance();
        // The id for the next step is taken from the record that save() returns, not from the
        // definition passed in, so the right entry is marked if the library keeps another id.
        const Definition saved = co_await library.save(definition);
        const EnvVarList noValues;
        co_await library.markInstalled(saved.id(), noValues);
        // Runs only after the entry is both saved and marked as installed, so the registry does
        // not register from a half-written entry.
        InternalMcpRegistry::instance().registerGithubMcpServers();
        // The card may have gone during the two library calls. The install stands in that case;
        // only the chip and the message are skipped.
        if (!self) co_return;
        self->_installed = true;
        self->refresh();
        snack(self, L::of(self).catInstalledViaCli().arg(server.displayName));
    });
    refresh();
}

// The token is passed to installSmithery, and not to the library calls that follow it.
void SmitheryServerCard::cancelInstall() { _installing->cancel(); }

void SmitheryServerCard::addToExternalTools() {
    const SmitheryServer server = _server;
    QPointer<SmitheryServerCard> self(this);
    _adding->run([self, server](QPointer<QWidget>) -> QCoro::Task<void> {
        // The failure is carried out of the try block as text, so one check of the card covers
        // both messages. If the card has gone, neither is shown.
        std::optional<QString> failure;
        try {
            auto& settings = ExternalToolsSettingsService::instance();
            auto asking = settings.fetchSmitheryConnectionUrl(server.qualifiedName);
            const std::optional<QString> connection = co_await std::move(asking);
            // The registry's own connection address is preferred; without one the proxy address
            // built from the qualified name is used. The address is then split, since the config
            // takes the server and the endpoint separately.
            const SplitAddress split = splitServerAddress(connection.value_or(smitheryProxyUrl(server.qualifiedName)));
            norbrel_api::McpToolConfig::Options options;
            options.name = server.displayName;
            // An empty description is left unset, so the config does not carry an empty string in
            // its place.
            if (!server.description.isEmpty()) options.description = server.description;
            options.mcpEndpoint = split.endpoint;
            options.catalogPageUrl = server.homepage.value_or(smitheryWebPage(server.qualifiedName));
            auto storing = settings.upsertSelectedServer(norbrel_api::McpToolConfig(split.serverUrl, options));
            co_await std::move(storing);
        } catch (const std::exception& e) {
            failure = mcp_core::errorText(e);
        }
        if (!self) co_return;
        const L& l = L::of(self);
        if (failure) snack(self, l.catAddFailed().arg(*failure), true);
        else snack(self, l.catAddedToExternal().arg(server.displayName));
    });
}

void SmitheryServerCard::discoverTools() {
    const SmitheryServer server = _server;
    QPointer<SmitheryServerCard> self(this);
    _discovering->run([self, server](QPointer<QWidget>) -> QCoro::Task<void> {
        // Unlike addToExternalTools, this puts the key into the config, and it builds the address
        // from the service's root plus an endpoint made from the qualified name, without asking
        // for a connection address.
        const QString key = ExternalToolsSettingsService::instance().smitheryApiKey().trimmed();
        norbrel_api::McpToolConfig::Options options;
        options.name = server.displayName;
        options.mcpEndpoint = smitheryMcpEndpoint(server.qualifiedName);
        if (!key.isEmpty()) options.apiKey = key;
        const norbrel_api::McpToolConfig config(rootOf(ServiceEndpoints::smitheryServers()), options);
        if (!self) co_return;
        std::optional<QString> failure;
        try {
            // What the dialog discovers is only shown; nothing is stored.
            auto asking = McpDiscoveryDialog::ask(self, config);
            co_await std::move(asking);
        } catch (const std::exception& e) {
            failure = mcp_core::errorText(e);
        }
        // Closing the dialog without an error shows no message.
        if (self && failure) snack(self, L::of(self).catDiscoveryFailed().arg(*failure), true);
    });
}

SmitheryTab::SmitheryTab(CatalogueContext context, QWidget* parent)
    : CatalogueTab(u"smithery"_s, std::move(context), parent) {
    // The texts are given as a function, not as values, so they come from the language in force
    // when it is called. Texts is filled by position, so the order of the entries matters.
    setTexts([this] {
        const L& l = L::of(this);
        return Texts{l.catSmitheryFailed(),  l.catSmitheryHeading(),
                     l.catBrowseSmithery(),  l.catRemoteFrom().arg(QUrl(ServiceEndpoints::smitheryRegistry()).host()),
                     l.catNoRemoteMatched(), static_cast<int>(Glyph::branch)};
    });

    // The key field lives as long as the tab; the list around it is rebuilt.
    _keyBox = new QWidget(listWidget());
    _keyBox->setObjectName(u"smitheryKeyBox"_s);
    auto* box = new QVBoxLayout(_keyBox);
    box->setContentsMargins(0, 0, 0, 8);
    auto* label = labelled(boldLabel(QString(), _keyBox), &L::catSmitheryKey);
    box->addWidget(label);
    // The controller gets the stored key before its changed signal is connected below, so filling
    // the field does not start a save.
    _key = new mcp_ui_core::TextController(ExternalToolsSettingsService::instance().smitheryApiKey(), this);
    _keyField = new mcp_ui_core::SecretField(_key, _keyBox);
    _keyField->setObjectName(u"smitheryApiKey"_s);
    mcp_ui_core::relabelOnLanguageChange(_keyField, [this] {
        const L& l = L::of(this);
        _keyField->setPlaceholderText(l.catSmitheryKeyHint().arg(smitheryAccountPage()));
        _keyField->editor()->setAccessibleName(l.catSmitheryKey());
    });
    label->setBuddy(_keyField->editor());
    box->addWidget(_keyField);
    auto* help = labelled(new QLabel(_keyBox), &L::catSmitheryKeyHelp);
    help->setObjectName(u"smitheryKeyHelp"_s);
    box->addWidget(help);
    // Stored when the typing pauses or the editing ends, not at every keystroke.
    connect(_key, &mcp_ui_core::TextController::changed, this, [this] {
        QPointer<SmitheryTab> self(this);
        // Each change puts a new timer in place of the held one, so the delay counts from the last
        // edit.
        _keyTimer = mcp_core::Clock::instance().startTimer(kKeySaveDelay, [self] {
            if (self) self->saveKey();
        });
    });
    // Qt emits this on Enter and when the field loses focus, so leaving the field does not wait
    // for the timer.
    connect(_keyField->editor(), &QLineEdit::editingFinished, this, &SmitheryTab::saveKey);
    rebuild();
}

QLineEdit* SmitheryTab::keyEditor() const { return _keyField->editor(); }

void SmitheryTab::saveKey() {
    // Drops a pending timer, as this call already does its work.
    _keyTimer = {};
    const QString key = _key->text().trimmed();
    auto& settings = ExternalToolsSettingsService::instance();
    // editingFinished also comes when nothing was typed, and the timer may have saved already. The
    // comparison uses the trimmed text, so adding a space after a stored key writes nothing.
    // Clearing the field does store an empty key.
    if (key == settings.smitheryApiKey()) return;
    QCoro::connect(storeSmitheryKey(key, QPointer<QWidget>(this)), this, [] {});
}

void SmitheryTab::addLeading(QVBoxLayout* layout) {
    layout->addWidget(_keyBox);
    // The same box is put into each new layout and not created again, so it is shown explicitly in
    // case it was hidden in between.
    _keyBox->show();
}

void SmitheryTab::resetEntries() {
    _servers.clear();
    _page = 1;
    _more = true;
}

// Reads the tab's fields only before the request is sent. The result is not applied here but
// returned as a function, so a request that fails or is cancelled changes nothing. That function
// holds a bare this and must run only while the tab is alive.
QCoro::Task<std::function<void()>> SmitheryTab::fetchPage(bool reset, mcp_core::CancelToken cancel) {
    const QString search = context().search ? context().search().trimmed() : QString();
    const int page = reset ? 1 : _page;
    QUrl url(rootOf(ServiceEndpoints::smitheryRegistry()) + u"/servers"_s);
    QUrlQuery query;
    query.addQueryItem(u"pageSize"_s, QString::number(kSmitheryPageSize));
    query.addQueryItem(u"page"_s, QString::number(page));
    // The search text is encoded by hand so that its special characters stay part of the value:
    // "a&b" becomes "a%26b", where a plain "&" would start another parameter. The full encoding
    // below keeps it that way.
    if (!search.isEmpty()) query.addQueryItem(u"q"_s, QString::fromLatin1(QUrl::toPercentEncoding(search)));
    url.setQuery(query.query(QUrl::FullyEncoded), QUrl::StrictMode);
    mcp_core::HttpClient http;
    auto sending = http.send(getRequest(url, catalogueLimits().list, true), cancel);
    const mcp_core::HttpResponse response = co_await std::move(sending);
    // Throwing here means no function is returned, so _page stays put and the same page can be
    // asked for again.
    if (response.status != 200) throw std::runtime_error("HTTP " + std::to_string(response.status));
    SmitheryPage answer = parseSmitheryPage(response.json());
    co_return [this, reset, page, answer = std::move(answer)]() mutable {
        // On a reset the old servers are dropped only at this point, with the new ones at hand.
        if (reset) _servers.clear();
        for (SmitheryServer& server : answer.servers) _servers.push_back(std::move(server));
        _page = page + 1;
        // _page is now the next page to ask for. With 3 pages in total, applying page 2 sets it to
        // 3 and more remains; applying page 3 sets it to 4 and the list is complete. A total of 0
        // also ends it.
        _more = _page <= answer.totalPages;
    };
}

// Filters the servers already loaded; it sends no request. The fields are lowered for the
// comparison but the query is not, so filter() has to return lower case. A match in any one of the
// three fields is enough.
bool SmitheryTab::addCards(QVBoxLayout* layout) {
    const QString query = filter();
    for (const SmitheryServer& server : _servers) {
        if (!query.isEmpty() && !server.displayName.toLower().contains(query) &&
            !server.description.toLower().contains(query) && !server.qualifiedName.toLower().contains(query))
            continue;
        // Cards are kept by qualified name, and the lambda makes one when needed. A card that is
        // reused keeps its expansion, its log and its running actions across a rebuild.
        SmitheryServerCard* card =
            _cards.take(server.qualifiedName, [&] { return new SmitheryServerCard(server, listWidget()); });
        card->show();
        layout->addWidget(card);
    }
    return _cards.finish();
}

QList<SmitheryServerCard*> SmitheryTab::cards() const { return _cards.all(); }

SmitheryServerCard* SmitheryTab::card(const QString& qualifiedName) const { return _cards.find(qualifiedName); }

} // namespace norbrel::tool_registry
