// The Glama tab: cards that install a Python package once the name guessed
// from the catalogue is confirmed.

#include "norbrel/screens/tool_registry/catalogue_tabs.h"

#include "mcp_core/mcp/registry_package.h"
#include "mcp_core/utils/http_client.h"
#include "mcp_ui_core/widgets/secret_field.h"
#include "mcp_ui_core/widgets/text_controller.h"
#include "norbrel/config/service_endpoints.h"
#include "norbrel/l10n/l.h"
#include "norbrel/l10n/shown_error.h"
#include "norbrel/platform/launcher.h"
#include "norbrel/screens/tool_registry/catalogue_card_parts.h"
#include "norbrel/screens/tool_registry/server_cards.h"
#include "norbrel/services/scripts/github_mcp_library_service.h"
#include "norbrel/utils/app_logger.h"
#include "norbrel/widgets/async_action.h"
#include "norbrel/widgets/cards.h"
#include "norbrel/widgets/confirm_dialog.h"
#include "norbrel/widgets/relabel.h"
#include "norbrel/widgets/glyph_icon.h"
#include "norbrel/widgets/snack_bar.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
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

// ---------------------------------------------------------------------------
// Glama

GlamaServerCard::GlamaServerCard(GlamaServer server, QWidget* parent) : QFrame(parent), _server(std::move(server)) {
    // refresh() writes a style sheet with the selector #glamaServerCard, so this name must stay
    // the same as there. The selector also keeps the border on the card itself instead of on the
    // frames inside it.
    setObjectName(u"glamaServerCard"_s);
    setProperty("glamaId", _server.id);
    const L& l = L::of(this);
    // The lookup goes by the suggested name, the same one the package field starts with. A match
    // makes the first refresh() draw the card as installed; after that only a finished install()
    // sets _installed.
    _installed = GithubMcpLibraryService::instance().findByPackage(_server.suggestedPackageName());

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(12, 10, 12, 10);
    auto* header = new QHBoxLayout;
    header->addWidget(avatar(Glyph::puzzle, primaryColor(this), this), 0, Qt::AlignTop);
    auto* texts = new QVBoxLayout;
    // The catalogue may give no name or description, so the slug and the namespace stand in for
    // them.
    _chips = addNameRow(texts, _server.name.isEmpty() ? _server.slug : _server.name, this);
    addDescription(texts, _server.description.isEmpty() ? _server.nameSpace : _server.description, this);
    header->addLayout(texts, 1);
    _expand = expandButton(this);
    connect(_expand, &QToolButton::clicked, this, [this] { setExpanded(!_expanded); });
    header->addWidget(_expand, 0, Qt::AlignTop);
    column->addLayout(header);

    // All that follows goes into _lower, which refresh() shows or hides as a whole, so text typed
    // into the fields survives folding the card.
    _lower = new QWidget(this);
    auto* lower = new QVBoxLayout(_lower);
    lower->setContentsMargins(0, 6, 0, 0);
    if (_server.url && !_server.url->isEmpty()) lower->addWidget(linkOrText(*_server.url, _lower), 0, Qt::AlignLeft);
    auto* packageRow = new QHBoxLayout;
    auto* packageColumn = new QVBoxLayout;
    auto* packageLabel = new QLabel(l.catPypiPackage(), _lower);
    packageColumn->addWidget(packageLabel);
    _package = new QLineEdit(_server.suggestedPackageName(), _lower);
    _package->setObjectName(u"packageName"_s);
    _package->setPlaceholderText(l.catPypiHint());
    _package->setAccessibleName(l.catPypiPackage());
    packageLabel->setBuddy(_package);
    packageColumn->addWidget(_package);
    packageRow->addLayout(packageColumn, 1);
    _type = new QComboBox(_lower);
    _type->setObjectName(u"installType"_s);
    // install() reads the item's data, not its label, so the second argument is what ends up as
    // the install type. The first item added is the one preselected.
    _type->addItem(u"uvx"_s, u"uvx"_s);
    _type->addItem(u"pip"_s, u"pip"_s);
    _type->setAccessibleName(l.regMethod());
    packageRow->addWidget(_type, 0, Qt::AlignBottom);
    lower->addLayout(packageRow);

    if (!_server.properties.empty()) {
        lower->addWidget(boldLabel(l.regConfiguration(), _lower));
        for (const auto& [variable, schema] : _server.properties) {
            auto* label = new QLabel(variable, _lower);
            label->setTextFormat(Qt::PlainText);
            lower->addWidget(label);
            // The hint is only a placeholder and is never submitted. The default below is real
            // text in the field and is submitted unless the user changes it.
            const QString hint = _server.envHint(variable, l.regRequired());
            const QString initial = _server.envDefault(variable);
            EnvField field;
            field.name = variable;
            // A field gets either a controller (secret) or a line edit (plain), never both.
            // isSecretField() and environmentValues() tell the two kinds apart by whether `secret`
            // is set.
            if (isSecretVariable(variable)) {
                // The controller belongs to the card, because _fields keeps a bare pointer to it
                // that environmentValues() reads for as long as the card lives.
                field.secret = new mcp_ui_core::TextController(initial, this);
                auto* secret = new mcp_ui_core::SecretField(field.secret, _lower);
                secret->setObjectName(u"env_"_s + variable);
                secret->setPlaceholderText(hint);
                field.editor = secret->editor();
                lower->addWidget(secret);
            } else {
                field.plain = new QLineEdit(initial, _lower);
                field.plain->setObjectName(u"env_"_s + variable);
                field.plain->setPlaceholderText(hint);
                field.editor = field.plain;
                lower->addWidget(field.plain);
            }
            // `editor` is set in both branches, so the accessible name, the label's buddy and
            // environmentEditor() need not know which kind of field it is.
            field.editor->setAccessibleName(variable);
            label->setBuddy(field.editor);
            _fields.push_back(field);
        }
    }
    _logBox = installLogBox(_lower);
    lower->addWidget(_logBox);
    _errorBox = boxLabel(_lower, errorColor(), u"installError"_s);
    lower->addWidget(_errorBox);
    auto* actions = new QHBoxLayout;
    auto* glama = makeButton(l.regSourceGlama(), _lower, u"text"_s);
    glama->setObjectName(u"openGlama"_s);
    glama->setIcon(glyphIcon(Glyph::openInNew, primaryColor(this), 16));
    connect(glama, &QPushButton::clicked, this,
            [this] { QCoro::connect(Launcher::openOrReport(this, QUrl(_server.glamaUrl())), this, [] {}); });
    actions->addWidget(glama);
    actions->addStretch(1);
    _installedChip = new RegistryChip(l.regInstalledBadge(), successColor(), false, _lower);
    actions->addWidget(_installedChip);
    _cancel = makeButton(l.cancel(), _lower, u"text"_s);
    _cancel->setObjectName(u"cancelInstall"_s);
    actions->addWidget(_cancel);
    _install = makeButton(l.regInstall(), _lower);
    _install->setObjectName(u"installServer"_s);
    _install->setIcon(glyphIcon(Glyph::download, Qt::white, 16));
    connect(_install, &QPushButton::clicked, this, &GlamaServerCard::install);
    actions->addWidget(_install);
    lower->addLayout(actions);
    column->addWidget(_lower);

    // Created after both buttons, since it takes them over: Install is disabled while a run is
    // going on and Cancel is tied to that run.
    _installing = new AsyncAction(this);
    _installing->disableWhileBusy(_install);
    _installing->setCancelButton(_cancel);
    busyButton(_installing, _install, l.regInstall(), l.regInstalling());
    connect(_installing, &AsyncAction::busyChanged, this, &GlamaServerCard::refresh);
    // Must come last: refresh() uses the chips, the lower part, the log, the error box and the
    // buttons without checking for null.
    refresh();
}

bool GlamaServerCard::isInstalling() const { return _installing->isBusy(); }

// Returns null when the server declares no variable of that name.
QLineEdit* GlamaServerCard::environmentEditor(const QString& name) const {
    for (const EnvField& field : _fields)
        if (field.name == name) return field.editor;
    return nullptr;
}

// False for a plain field and also for a name the card does not have.
bool GlamaServerCard::isSecretField(const QString& name) const {
    for (const EnvField& field : _fields)
        if (field.name == name) return field.secret != nullptr;
    return false;
}

// Gives one pair per field in the order shown, with outer spaces removed: " abc " becomes "abc". A
// field left blank is still listed, with an empty value.
EnvVarList GlamaServerCard::environmentValues() const {
    EnvVarList values;
    for (const EnvField& field : _fields)
        values.emplace_back(field.name, (field.secret ? field.secret->text() : field.plain->text()).trimmed());
    return values;
}

void GlamaServerCard::setExpanded(bool expanded) {
    _expanded = expanded;
    refresh();
}

// Redraws the card from its members and changes none of them, so it can be called at any time.
// Whoever changes _expanded, _log, _error or _installed calls it afterwards.
void GlamaServerCard::refresh() {
    const L& l = L::of(this);
    const bool installed = _installed.has_value();
    // The chips are made anew each time. Without clearing them first, every progress message of an
    // install would add another set.
    clearChips(_chips);
    _chips->layout()->addWidget(new RegistryChip(l.catInstallableChip(), kGrey, false, _chips));
    if (installed) _chips->layout()->addWidget(new RegistryChip(l.regInstalledBadge(), successColor(), false, _chips));
    showExpand(_expand, _expanded);
    _lower->setVisible(_expanded);
    // Once installed, the package name and the method are frozen, and the Install button gives way
    // to the installed chip below.
    _package->setEnabled(!installed);
    _type->setEnabled(!installed);
    _logBox->setText(shownLines(l, _log));
    _logBox->setVisible(!_log.isEmpty());
    _errorBox->setText(shownError(l, _error));
    _errorBox->setVisible(!_error.isEmpty());
    _installedChip->setVisible(installed);
    _install->setVisible(!installed);
    setStyleSheet(installed ? u"#glamaServerCard { border: 1.5px solid %1; border-radius: 10px; }"_s.arg(
                                  primaryColor(this).name())
                            : u"#glamaServerCard { border: 1px solid rgba(127,127,127,0.35); border-radius: 10px; }"_s);
}

// Asks for confirmation, checks the confirmed name, then installs and reports on the card. The
// work runs inside _installing, which drives the busy state and hands over the cancel token.
void GlamaServerCard::install() {
    if (_package->text().trimmed().isEmpty() || _installing->isBusy()) return;
    // Copies are taken before the first wait, because the card may be deleted while the dialog or
    // the install is pending. They also fix the input: changing a variable on the card afterwards
    // does not affect this run.
    const GlamaServer server = _server;
    const QString installType = _type->currentData().toString();
    const EnvVarList values = environmentValues();
    const QString typed = _package->text().trimmed();
    QPointer<GlamaServerCard> self(this);
    _installing->run([self, server, installType, values, typed](QPointer<QWidget> owner,
                                                                mcp_core::CancelToken cancel) -> QCoro::Task<void> {
        // The name was guessed from the catalogue's slug: nothing is installed before it is confirmed.
        const L& l = L::of(owner);
        ConfirmOptions options;
        options.title = lookedUp(&L::catInstallPackageTitle);
        options.text = l.catInstallPackageText().arg(server.name.isEmpty() ? server.slug : server.name, typed);
        options.confirmLabel = lookedUp(&L::regInstall);
        auto* dialog = new ConfirmDialog(options);
        dialog->setObjectName(u"installPackageDialog"_s);
        auto* field = new QLineEdit(typed, dialog);
        field->setObjectName(u"confirmPackage"_s);
        field->setAccessibleName(l.catPypiPackage());
        auto* command = new QLabel(dialog);
        command->setObjectName(u"confirmCommand"_s);
        command->setFont(monospace());
        command->setWordWrap(true);
        auto showCommand = [command, installType](const QString& text) {
            command->setText(commandDisplay(installType, text.trimmed()));
        };
        // textChanged fires only on a change, so the command for the initial name has to be shown
        // by hand.
        showCommand(typed);
        QObject::connect(field, &QLineEdit::textChanged, command, showCommand);
        // The field goes in at position 2 and the command at 3, which puts the command directly
        // below the field it depends on.
        dialog->body()->insertWidget(2, field);
        dialog->body()->insertWidget(3, command);
        // The dialog and its field may be gone once exec() returns, hence the guarded pointer. In
        // that case the name typed on the card is used.
        QPointer<QLineEdit> guard(field);
        field->setFocus();
        const QVariant answer = co_await AdaptiveDialogFrame::exec(owner, dialog);
        // An invalid answer, as well as false, counts as a refusal. The card is checked first
        // because it may have been deleted during the wait.
        if (!self || !answer.isValid() || !answer.toBool()) co_return;
        const QString package = guard ? guard->text().trimmed() : typed;
        if (package.isEmpty()) co_return;
        // Handed to uvx or pip, an address or a path would install from that place, not from PyPI.
        if (!mcp_core::registry_package::isPypiInstallSpec(package)) {
            self->_error = L::of(self).catPypiRefused().arg(package);
            self->refresh();
            co_return;
        }

        // The previous error and log are cleared only now, so cancelling the dialog leaves the
        // result of the last attempt readable.
        self->_error.clear();
        self->_log.clear();
        self->refresh();
        Definition::Options o;
        o.description = server.description;
        o.githubUrl = server.url.value_or(QString());
        o.language = u"python"_s;
        o.installType = installType;
        // The confirmed name serves as entry point and as package, so an edit made in the dialog
        // takes effect, not the name left on the card.
        o.entryPoint = package;
        o.requiredEnvVars = server.required;
        o.envVars = values;
        o.category = u"other"_s;
        // Each attempt gets a fresh id. The slug and the display name fall back to the package
        // name when the catalogue leaves them empty.
        const Definition definition(
            QUuid::createUuid().toString(QUuid::WithoutBraces), server.slug.isEmpty() ? package : server.slug,
            server.name.isEmpty() ? package : server.name, package, mcp_core::DateTime::now(), o);
        // Progress can still arrive after the card is deleted, so the callback checks for it every
        // time.
        auto onProgress = [self](const GhMcpInstallProgress& progress) {
            if (!self) return;
            self->_log << progress.message;
            self->refresh();
        };
        // The install runs on this machine in either mode.
        auto installing = installServer(definition, values, RegistryMode{}, onProgress, cancel);
        const InstallOutcome outcome = co_await std::move(installing);
        if (!self) co_return;
        // On failure _installed stays as it was, so the Install button remains, with the log and
        // the error both visible.
        if (outcome.error) {
            self->_error = *outcome.error;
            self->refresh();
            co_return;
        }
        self->_installed = outcome.changed;
        self->refresh();
        SnackBar::show(self, L::of(self).catInstalledSnack().arg(server.name.isEmpty() ? package : server.name));
    });
}

void GlamaServerCard::cancelInstall() { _installing->cancel(); }

GlamaTab::GlamaTab(CatalogueContext context, QWidget* parent) : CatalogueTab(u"glama"_s, std::move(context), parent) {
    // Passed as a function so that the texts are looked up when asked for, not fixed in the
    // language of construction.
    setTexts([this] {
        const L& l = L::of(this);
        return Texts{l.catGlamaFailed(), l.catGlamaHeading(),   l.catBrowseGlama(),
                     l.catGlamaLine(),   l.catNoGlamaMatched(), static_cast<int>(Glyph::globe)};
    });
    rebuild();
}

// _more goes back to true because, with no page read yet, there may be entries to fetch.
void GlamaTab::resetEntries() {
    _servers.clear();
    _cursor.reset();
    _more = true;
}

// Fetches and parses one page but changes no member itself: the list, cursor and _more change only
// when the returned function runs. A failed or dropped request therefore leaves the entries as
// they were. The function holds `this`, so it may run only while the tab exists.
QCoro::Task<std::function<void()>> GlamaTab::fetchPage(bool reset, mcp_core::CancelToken cancel) {
    // The context may come without a search function, which counts as an empty search.
    const QString search = context().search ? context().search().trimmed() : QString();
    QUrl url(rootOf(ServiceEndpoints::glamaCatalog()) + u"/servers"_s);
    QUrlQuery query;
    query.addQueryItem(u"first"_s, QString::number(kGlamaPageSize));
    // The value is encoded before it is added, because QUrlQuery would leave a plus sign as it is
    // and servers often read that as a space. A search for "a+b" goes out as q=a%2Bb.
    if (!search.isEmpty()) query.addQueryItem(u"q"_s, QString::fromLatin1(QUrl::toPercentEncoding(search)));
    // A reset starts from the first page, so an old cursor is ignored even if one is still held.
    if (!reset && _cursor) query.addQueryItem(u"after"_s, QString::fromLatin1(QUrl::toPercentEncoding(*_cursor)));
    url.setQuery(query.query(QUrl::FullyEncoded), QUrl::StrictMode);
    mcp_core::HttpClient http;
    auto sending = http.send(getRequest(url, catalogueLimits().list, false), cancel);
    const mcp_core::HttpResponse response = co_await std::move(sending);
    // Any status other than 200 is thrown to the caller as an error, before the body is parsed.
    if (response.status != 200) throw std::runtime_error("HTTP " + std::to_string(response.status));
    GlamaPage page = parseGlamaPage(response.json());
    co_return [this, reset, page = std::move(page)]() mutable {
        // A reset replaces the list, otherwise the page is appended. With 10 servers held and 10
        // arriving, the list ends at 10 after a reset and at 20 without one.
        if (reset) _servers.clear();
        for (GlamaServer& server : page.servers) _servers.push_back(std::move(server));
        _cursor = page.endCursor;
        _more = page.hasNextPage;
    };
}

bool GlamaTab::addCards(QVBoxLayout* layout) {
    const QString query = filter();
    for (const GlamaServer& server : _servers) {
        // The server's texts are lowered but the query is not, so filter() has to deliver lower
        // case: "Git" would not match "github". A match in name, description or slug is enough.
        if (!query.isEmpty() && !server.name.toLower().contains(query) &&
            !server.description.toLower().contains(query) && !server.slug.toLower().contains(query))
            continue;
        // The slug is the key for a server without an id, so card() must be given the slug to find
        // such a card.
        GlamaServerCard* card = _cards.take(server.id.isEmpty() ? server.slug : server.id,
                                            [&] { return new GlamaServerCard(server, listWidget()); });
        card->show();
        layout->addWidget(card);
    }
    return _cards.finish();
}

QList<GlamaServerCard*> GlamaTab::cards() const { return _cards.all(); }

GlamaServerCard* GlamaTab::card(const QString& id) const { return _cards.find(id); }

} // namespace norbrel::tool_registry
