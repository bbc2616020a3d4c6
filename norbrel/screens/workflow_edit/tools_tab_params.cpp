/*
 * Turns a tool's parameter schema into form widgets and writes the edits back to its entry in
 * _state.fields().internalMcps. buildParamFields picks a control for a schema property, handing
 * folders to buildRootPaths and websites to buildWebsites, while buildSystemPrompt makes the
 * prompt editor. Parameter edits go through setParam, whose last argument asks for a redraw:
 * typing passes false so the field in use stays, whereas removing a folder or adding a website
 * passes true because the form's shape changes. Signals are connected after the initial value is
 * set, so building the form stores nothing.
 */
#include "norbrel/screens/workflow_edit/tools_tab.h"

#include "norbrel/l10n/l.h"
#include "norbrel/l10n/seeded_text.h"
#include "norbrel/screens/workflow_edit/ssh_override_block.h"
#include "norbrel/screens/workflow_edit/tools_tab_helpers.h"
#include "norbrel/screens/workflow_edit/tools_tab_rules.h"
#include "norbrel/widgets/glyph_icon.h"
#include "norbrel/widgets/snack_bar.h"
#include "norbrel/widgets/switch_button.h"

#include <QBoxLayout>
#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

namespace norbrel {

using mcp_core::Json;
using norbrel_api::InternalMcpEntry;
namespace rules = tools_tab;
using namespace tools_tab_helpers;

namespace {

// Keys without a text of their own fall through and are shown as they stand, so a new schema
// property such as "folderPath" gets a caption without a change here.
QString paramLabel(const L& l, const QString& key) {
    if (key == QLatin1String("rootPath")) return l.ttRootPath();
    if (key == QLatin1String("fileTypes")) return l.ttFileTypes();
    if (key == QLatin1String("indexingStrategy")) return l.ttIndexingStrategy();
    if (key == QLatin1String("maxDocuments")) return l.ttMaxDocuments();
    if (key == QLatin1String("websiteUrls")) return l.ttWebsiteUrls();
    if (key == QLatin1String("maxPages")) return l.ttMaxPages();
    if (key == QLatin1String("provider")) return l.ttSearchProvider();
    if (key == QLatin1String("maxResults")) return l.ttMaxResults();
    if (key == QLatin1String("accessToken")) return l.ttAccessToken();
    if (key == QLatin1String("userId")) return l.ttUserId();
    return key;
}

// Gives the caption alone. The combo box keeps the raw value as item data, so a translated caption
// does not reach the stored parameters. Unknown values are shown unchanged.
QString enumLabel(const L& l, const QString& value) {
    if (value == QLatin1String("auto")) return l.ttProviderAuto();
    if (value == QLatin1String("serper")) return QStringLiteral("Serper.dev");
    if (value == QLatin1String("duckduckgo")) return l.ttProviderDuckDuckGo();
    return value;
}

} // namespace

// Shows the entry's own prompt, or the tool's default when it has none. position must be valid
// while building; the handlers find the entry again by type, because it may have moved or gone by
// the time they run.
void ToolsTab::buildSystemPrompt(const InternalMcpInfo& info, int position, QVBoxLayout* into, QWidget* parent) {
    const L& l = L::of(this);
    const InternalMcpEntry& entry = _state.fields().internalMcps[std::size_t(position)];
    into->addWidget(heading(l.ttSystemPrompt(), parent));
    into->addWidget(helpLine(l.ttSystemPromptIntro(), parent));
    // A seeded default prompt reads in the interface language; while the field
    // holds it unchanged, the entry keeps the English prompt the model reads.
    const QString shownDefault = shownSeededText(l, info.defaultSystemPrompt);
    auto* field =
        new QPlainTextEdit(shownSeededText(l, entry.systemPrompt().value_or(info.defaultSystemPrompt)), parent);
    field->setObjectName(QStringLiteral("systemPrompt_") + info.type);
    field->setTabChangesFocus(true);
    field->setPlaceholderText(l.ttSystemPromptHint());
    // Four text lines plus 14 px: a line spacing of 16 px gives a height of 78 px.
    field->setFixedHeight(field->fontMetrics().lineSpacing() * 4 + 14);
    into->addWidget(field);
    // The whole text is compared with the shown default. Adding a letter stores the shown text
    // with that letter; deleting it again makes the two equal, and the seeded prompt is stored
    // instead of its translation. The reset button's test below relies on this, as it compares
    // with the seeded prompt.
    connect(field, &QPlainTextEdit::textChanged, this,
            [this, field, type = info.type, shownDefault, seeded = info.defaultSystemPrompt] {
                const int at = positionOf(type);
                if (at < 0) return;
                auto& list = _state.fields().internalMcps;
                const QString text = field->toPlainText();
                list[std::size_t(at)] =
                    list[std::size_t(at)].copyWith({.systemPrompt = text == shownDefault ? seeded : text});
                Q_EMIT edited();
            });
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    auto* append = new QPushButton(l.ttAppendMainPrompt(), parent);
    append->setObjectName(QStringLiteral("appendPrompt_") + info.type);
    buttons->addWidget(append);
    // Appends the task's main prompt to the tool's prompt. The text goes to the entry and not to
    // the field, so the handler ends with changed(true), where typing just emits edited().
    connect(append, &QPushButton::clicked, this, [this, type = info.type] {
        const InternalMcpInfo* i = infoOf(type);
        const int at = positionOf(type);
        if (!i || at < 0) return;
        const QString main = _state.fields().systemPrompt.trimmed();
        // The main prompt was trimmed before, so one of blanks alone also counts as missing and
        // the entry stays untouched.
        if (main.isEmpty()) {
            SnackBar::show(this, L::of(this).ttNoMainPrompt());
            return;
        }
        auto& list = _state.fields().internalMcps;
        // An entry without a prompt starts from the default, so appending extends the default
        // instead of replacing it. "A" and "B" become "A", an empty line and "B"; an empty prompt
        // becomes "B" without leading line breaks.
        const QString current = list[std::size_t(at)].systemPrompt().value_or(i->defaultSystemPrompt);
        const QString next = current.isEmpty() ? main : current + QStringLiteral("\n\n") + main;
        list[std::size_t(at)] = list[std::size_t(at)].copyWith({.systemPrompt = next});
        changed(true);
        SnackBar::show(this, L::of(this).ttMainPromptAppended());
    });
    // Decided while building: there is something to reset when a prompt is stored and differs from
    // the default. A stored copy of the default counts as unchanged.
    if (entry.systemPrompt() && *entry.systemPrompt() != info.defaultSystemPrompt) {
        auto* reset = new QPushButton(l.ttResetToDefault(), parent);
        reset->setObjectName(QStringLiteral("resetPrompt_") + info.type);
        buttons->addWidget(reset);
        connect(reset, &QPushButton::clicked, this, [this, type = info.type] {
            const InternalMcpInfo* i = infoOf(type);
            const int at = positionOf(type);
            if (!i || at < 0) return;
            auto& list = _state.fields().internalMcps;
            // Writes the default text into the entry rather than clearing its prompt, and the test
            // above then finds the two equal.
            list[std::size_t(at)] = list[std::size_t(at)].copyWith({.systemPrompt = i->defaultSystemPrompt});
            changed(true);
        });
    }
    into->addLayout(buttons);
}

// Goes through the schema's properties and tries the cases in a fixed order: indexing strategy,
// enum, boolean, integer, folders, websites, plain text. The first match draws the control and
// continues, so an enum wins over the declared type, and the special builders for folders and
// websites are reached when none of the earlier cases applies.
void ToolsTab::buildParamFields(const InternalMcpInfo& info, int position, QVBoxLayout* into, QWidget* parent) {
    const L& l = L::of(this);
    const InternalMcpEntry& entry = _state.fields().internalMcps[std::size_t(position)];
    if (info.type == QLatin1String("ssh")) {
        // A fixed form of overrides and a connection test instead of the schema's fields.
        const QString id = entry.id();
        // Reads the entry afresh by its id at each call, so the block gets the current values
        // instead of those from build time. Once the entry is gone it gets an empty object.
        const auto params = [this, id] {
            for (const auto& e : _state.fields().internalMcps)
                if (e.id() == id) return e.initParams();
            return Json(Json::object());
        };
        into->addWidget(new SshOverrideBlock(
            id, params, SshGlobals::fromServices(),
            [this, position](const QString& key, const Json& value, bool redraw) {
                setParam(position, key, value, redraw);
            },
            parent, &_state.revealedPasswordFields));
        return;
    }
    const Json* props =
        info.initParamSchema.is_object() ? mcp_core::json::find(info.initParamSchema, "properties") : nullptr;
    // Without an object of properties there is nothing to draw, and the form stays empty.
    if (!props || !props->is_object()) return;
    for (auto it = props->begin(); it != props->end(); ++it) {
        const QString key = mcp_core::toQ(it.key());
        if (info.type == QLatin1String("gmail") && key == QLatin1String("accessToken")) continue;
        // Drawn beside the indexing strategy below; a field here would show the same parameter
        // twice.
        if (info.type == QLatin1String("document") && key == QLatin1String("maxDocuments")) continue;
        const Json property = it.value().is_object() ? it.value() : Json::object();
        const QString help = mcp_core::json::textOr(property, "description");
        const QString defaultText = rules::paramText(info.defaultInitParams, key);
        // Presence counts, not content. A stored empty text stays empty in a text field, where the
        // default appears as placeholder; the default becomes the value just when the key is
        // absent.
        const bool hasCurrent =
            entry.initParams().is_object() && mcp_core::json::find(entry.initParams(), mcp_core::toStd(key));
        const QString current = hasCurrent ? rules::paramText(entry.initParams(), key) : defaultText;
        const QString label = paramLabel(l, key);
        const QString type = mcp_core::json::textOr(property, "type");
        const QString name = info.type + QLatin1Char('_') + key;
        const Json* enumList = mcp_core::json::find(property, "enum");

        // These two tools can build an index, so the strategy gets a switch and the index button
        // follows right below it. The same key on another tool falls through to the general
        // controls.
        if (key == QLatin1String("indexingStrategy") &&
            (info.type == QLatin1String("document") || info.type == QLatin1String("website_search"))) {
            auto* box = card(parent, false);
            auto* b = new QVBoxLayout(box);
            b->addWidget(heading(label, box));
            if (!help.isEmpty()) b->addWidget(helpLine(help, box));
            auto* row = new QHBoxLayout;
            // The switch is on for "now" alone. Another value, or none, reads as building before
            // the first run.
            const bool now = current == QLatin1String("now");
            row->addWidget(new QLabel(now ? l.ttIndexEachRun() : l.ttIndexFirstTime(), box), 1);
            auto* sw = new SwitchButton(box);
            sw->setObjectName(QStringLiteral("param_") + name);
            sw->setAccessibleName(label);
            sw->setChecked(now);
            row->addWidget(sw);
            b->addLayout(row);
            // Asks for a redraw because the caption beside the switch is chosen while building and
            // would otherwise keep describing the old setting.
            connect(sw, &QAbstractButton::toggled, this, [this, position, key](bool value) {
                setParam(position, key, rules::Json(value ? "now" : "before_first_run"), true);
            });
            // Narrow: Max Documents under the box, not squeezing it.
            auto* outer = new QBoxLayout(bandOf(width()) == 0 ? QBoxLayout::TopToBottom : QBoxLayout::LeftToRight);
            // The layout turns vertical below a tab width of 400 px: 399 less 120 is 279, under
            // the limit of 280, while 400 gives exactly 280 and stays horizontal. The stretch
            // gives the box the spare room.
            outer->addWidget(box, 1);
            if (info.type == QLatin1String("document")) {
                // A schema or default without this key gives an empty object or a null, so
                // integerBounds has an argument in either case.
                const Json maxProp =
                    mcp_core::json::find(*props, "maxDocuments") ? props->at("maxDocuments") : Json::object();
                const rules::IntBounds bounds =
                    rules::integerBounds(maxProp, mcp_core::json::find(info.defaultInitParams, "maxDocuments")
                                                      ? info.defaultInitParams.at("maxDocuments")
                                                      : Json());
                // The first text that is not empty wins: the stored value, then the tool's
                // default, then 1000. A stored empty text is therefore replaced here.
                QString text = rules::paramText(entry.initParams(), QStringLiteral("maxDocuments"));
                if (text.isEmpty()) text = rules::paramText(info.defaultInitParams, QStringLiteral("maxDocuments"));
                if (text.isEmpty()) text = QStringLiteral("1000");
                auto* maxBox = new QVBoxLayout;
                maxBox->addWidget(new QLabel(l.ttMaxDocuments(), parent));
                auto* field = new QLineEdit(text, parent);
                field->setObjectName(QStringLiteral("param_document_maxDocuments"));
                field->setAccessibleName(l.ttMaxDocuments());
                field->setMaximumWidth(120);
                maxBox->addWidget(field);
                auto* error = new QLabel(parent);
                error->setStyleSheet(QStringLiteral("QLabel { color: #EF5350; }"));
                error->hide();
                maxBox->addWidget(error);
                outer->addLayout(maxBox);
                // A number within the bounds is stored and one outside them shows the error. Text
                // that gives neither result is not stored and shows no error, so the last good
                // number stays in the entry.
                connect(field, &QLineEdit::textChanged, this, [this, position, bounds, error](const QString& t) {
                    const rules::IntReading r = rules::readInteger(t, bounds);
                    error->setVisible(r.kind == rules::IntReading::Kind::outOfRange);
                    error->setText(L::of(this).ttMustBeBetween().arg(bounds.min).arg(bounds.max));
                    if (r.kind == rules::IntReading::Kind::value)
                        setParam(position, QStringLiteral("maxDocuments"), Json(r.value), false);
                });
            }
            into->addLayout(outer);
            // Placed after the strategy row is in the layout, so that Start or Stop appears under
            // the setting it depends on.
            buildIndexing(info, position, into, parent);
            continue;
        }

        if (enumList && enumList->is_array() && !enumList->empty()) {
            into->addWidget(new QLabel(label, parent));
            if (!help.isEmpty()) into->addWidget(helpLine(help, parent));
            auto* combo = new QComboBox(parent);
            combo->setObjectName(QStringLiteral("param_") + name);
            combo->setAccessibleName(label);
            // A current value that is not in the list shows the first choice. The entry keeps its
            // own value until the user picks one.
            int selected = 0;
            for (const Json& v : *enumList) {
                // paramText reads a key from an object, hence the wrapper. The choice becomes text
                // the same way as the current value did, so the two can be compared even when the
                // schema lists numbers.
                const QString value = rules::paramText(Json{{"v", v}}, QStringLiteral("v"));
                combo->addItem(enumLabel(l, value), value);
                if (value == current) selected = combo->count() - 1;
            }
            combo->setCurrentIndex(selected);
            into->addWidget(combo);
            // activated fires on the user's choice and not on setCurrentIndex. What gets stored is
            // the raw item data, not the caption.
            connect(combo, &QComboBox::activated, this, [this, position, key, combo](int index) {
                setParam(position, key, mcp_core::json::text(combo->itemData(index).toString()), true);
            });
            continue;
        }

        if (type == QLatin1String("boolean")) {
            // A check box, so the server gets the JSON boolean it reads.
            auto* check = new QCheckBox(label, parent);
            check->setObjectName(QStringLiteral("param_") + name);
            const Json* stored = entry.initParams().is_object()
                                     ? mcp_core::json::find(entry.initParams(), mcp_core::toStd(key))
                                     : nullptr;
            const Json* def = mcp_core::json::find(info.defaultInitParams, mcp_core::toStd(key));
            // The stored value is read first, the default just when the key is absent. A stored
            // value that cannot be read as a boolean gives an unchecked box, not the default.
            check->setChecked(rules::readBoolean(stored ? *stored : def ? *def : Json()).value_or(false));
            into->addWidget(check);
            if (!help.isEmpty()) into->addWidget(helpLine(help, parent));
            connect(check, &QCheckBox::toggled, this,
                    [this, position, key](bool value) { setParam(position, key, Json(value), false); });
            continue;
        }

        if (type == QLatin1String("integer")) {
            const Json* def = mcp_core::json::find(info.defaultInitParams, mcp_core::toStd(key));
            const rules::IntBounds bounds = rules::integerBounds(property, def ? *def : Json());
            into->addWidget(new QLabel(label, parent));
            // The range is always shown, even without a description. arg() binds to the literal
            // before the texts are joined, so a percent sign followed by a digit in the
            // description is left alone.
            into->addWidget(helpLine(help + QStringLiteral(" (%1–%2)").arg(bounds.min).arg(bounds.max), parent));
            // Unlike a text field, an empty stored value is filled with the default, because an
            // empty text is no number to start from.
            auto* field = new QLineEdit(current.isEmpty() ? defaultText : current, parent);
            field->setObjectName(QStringLiteral("param_") + name);
            field->setAccessibleName(label);
            if (!defaultText.isEmpty()) field->setPlaceholderText(l.ttDefaultHint() + defaultText);
            into->addWidget(field);
            auto* error = new QLabel(parent);
            error->setObjectName(QStringLiteral("error_") + name);
            error->setStyleSheet(QStringLiteral("QLabel { color: #EF5350; }"));
            error->hide();
            into->addWidget(error);
            // With bounds of 1 to 100, typing 500 passes through 5 and 50, which are both stored;
            // at 500 the error appears and the entry stays at 50. No redraw is asked for, since it
            // would replace the field under the cursor.
            connect(field, &QLineEdit::textChanged, this, [this, position, key, bounds, error](const QString& t) {
                const rules::IntReading r = rules::readInteger(t, bounds);
                error->setVisible(r.kind == rules::IntReading::Kind::outOfRange);
                error->setText(L::of(this).ttMustBeBetween().arg(bounds.min).arg(bounds.max));
                if (r.kind == rules::IntReading::Kind::value) setParam(position, key, Json(r.value), false);
            });
            continue;
        }

        if (key == QLatin1String("rootPath")) {
            buildRootPaths(info, position, key, label, help, into, parent);
            continue;
        }
        // Bound to this tool because the remove handler in buildWebsites looks the entry up under
        // this type. On another tool the key gets a plain text field.
        if (key == QLatin1String("websiteUrls") && info.type == QLatin1String("website_search")) {
            buildWebsites(position, key, label, help, into, parent);
            continue;
        }

        into->addWidget(new QLabel(label, parent));
        if (!help.isEmpty()) into->addWidget(helpLine(help, parent));
        auto* row = new QHBoxLayout;
        auto* field = new QLineEdit(current, parent);
        field->setObjectName(QStringLiteral("param_") + name);
        field->setAccessibleName(label);
        if (!defaultText.isEmpty()) field->setPlaceholderText(l.ttDefaultHint() + defaultText);
        // An access token is masked even when the schema does not mark it as sensitive. Masking
        // changes the display alone: textChanged still delivers the typed text to setParam.
        if (mcp_core::json::boolOr(property, "sensitive", false) || key == QLatin1String("accessToken"))
            field->setEchoMode(QLineEdit::Password);
        row->addWidget(field, 1);
        // Each change is stored at once, including a cleared field, which is kept as an empty text
        // and not turned back into the default.
        connect(field, &QLineEdit::textChanged, this,
                [this, position, key](const QString& t) { setParam(position, key, mcp_core::json::text(t), false); });
        if (key == QLatin1String("folderPath") && info.type == QLatin1String("google_drive")) {
            auto* browse = new QToolButton(parent);
            browse->setObjectName(QStringLiteral("browseDrive"));
            browse->setIcon(glyphIcon(Glyph::folderOpen, kAccent, 18));
            browse->setToolTip(l.ttBrowseDrive());
            browse->setAccessibleName(l.ttBrowseDrive());
            row->addWidget(browse);
            connect(browse, &QToolButton::clicked, this, [this, type = info.type, key] { pickDriveFolder(type, key); });
        }
        into->addLayout(row);
    }
}

// Lists the stored folders with a remove button each, then a summary and the buttons for adding
// more. The list is one text parameter, split for display and joined with semicolons when a folder
// goes.
void ToolsTab::buildRootPaths(const InternalMcpInfo& info, int position, const QString& key, const QString& label,
                              const QString& help, QVBoxLayout* into, QWidget* parent) {
    const L& l = L::of(this);
    const QStringList paths =
        rules::splitRootPaths(rules::paramText(_state.fields().internalMcps[std::size_t(position)].initParams(), key));
    into->addWidget(heading(label, parent));
    if (!help.isEmpty()) into->addWidget(helpLine(help, parent));
    for (int i = 0; i < paths.size(); ++i) {
        auto* row = new QHBoxLayout;
        row->addWidget(iconLabel(Glyph::folderOpen, kAccent, parent));
        // Shows the last part of the path: "/home/docs" becomes "docs". A path ending in a slash
        // has an empty last part and is shown whole, and so is "/".
        const QString shown =
            paths[i].section(QLatin1Char('/'), -1).isEmpty() ? paths[i] : paths[i].section(QLatin1Char('/'), -1);
        auto* name = new QLabel(shown, parent);
        name->setToolTip(paths[i]);
        row->addWidget(name, 1);
        auto* remove = new QToolButton(parent);
        remove->setObjectName(QStringLiteral("removePath_%1").arg(i));
        remove->setAutoRaise(true);
        remove->setIcon(glyphIcon(Glyph::close, kGrey, 14));
        remove->setAccessibleName(l.ttRemove() + QLatin1Char(' ') + shown);
        row->addWidget(remove);
        into->addLayout(row);
        // Captures the path and not its row number, which would be out of date once another row is
        // removed.
        connect(remove, &QToolButton::clicked, this, [this, type = info.type, key, path = paths[i], shown] {
            const int at = positionOf(type);
            if (at < 0) return;
            // Copied before setParam changes the entry, since offerUndo needs the state from
            // before the removal.
            const InternalMcpEntry before = _state.fields().internalMcps[std::size_t(at)];
            QStringList now = rules::splitRootPaths(rules::paramText(before.initParams(), key));
            // Removes duplicates of the path as well: "/a;/b;/a" without "/a" leaves "/b".
            now.removeAll(path);
            setParam(at, key, mcp_core::json::text(now.join(QLatin1Char(';'))), true);
            offerUndo({at, before, false, L::of(this).ttChipRemoved().arg(shown)});
        });
    }
    // An empty list shows the prompt to choose a directory, greyed out by setEnabled below. The
    // count is filled in for the singular and the plural text alike.
    auto* summary = new QLabel(
        paths.isEmpty() ? l.ttChooseDirectory()
                        : (paths.size() == 1 ? l.ttFolderSelected() : l.ttFoldersSelected()).arg(paths.size()),
        parent);
    summary->setObjectName(QStringLiteral("rootPathSummary"));
    summary->setFrameShape(QFrame::StyledPanel);
    summary->setEnabled(!paths.isEmpty());
    into->addWidget(summary);
    // Narrow: the two buttons one above the other, so their texts stay whole.
    auto* buttons = new QBoxLayout(bandOf(width()) == 0 ? QBoxLayout::TopToBottom : QBoxLayout::LeftToRight);
    // An unset serverMode callback counts as local mode. In server mode a single button for server
    // paths replaces the directory and file buttons.
    if (_env.serverMode && _env.serverMode()) {
        auto* add = new QPushButton(l.ttAddServerPath(), parent);
        add->setObjectName(QStringLiteral("addServerPath"));
        buttons->addWidget(add);
        connect(add, &QPushButton::clicked, this, [this, type = info.type, key] { addServerPath(type, key); });
    } else {
        auto* choose = new QPushButton(l.ttChooseDirectory(), parent);
        choose->setObjectName(QStringLiteral("chooseDirectory"));
        auto* pick = new QPushButton(l.ttPickFiles(), parent);
        pick->setObjectName(QStringLiteral("pickFiles"));
        buttons->addWidget(choose);
        buttons->addWidget(pick);
        connect(choose, &QPushButton::clicked, this, [this, type = info.type, key] { chooseDirectory(type, key); });
        connect(pick, &QPushButton::clicked, this, [this, type = info.type, key] { pickFiles(type, key); });
    }
    into->addLayout(buttons);
}

// Lists the stored websites and, below them, the input row with its live status. The typed text
// lives in _websiteText, so an unfinished address survives a redraw of the form.
void ToolsTab::buildWebsites(int position, const QString& key, const QString& label, const QString& help,
                             QVBoxLayout* into, QWidget* parent) {
    const L& l = L::of(this);
    const QStringList urls =
        rules::splitWebsites(rules::paramText(_state.fields().internalMcps[std::size_t(position)].initParams(), key));
    into->addWidget(heading(label, parent));
    if (!help.isEmpty()) into->addWidget(helpLine(help, parent));
    for (int i = 0; i < urls.size(); ++i) {
        auto* row = new QHBoxLayout;
        row->addWidget(iconLabel(Glyph::globe, kAccent, parent));
        // The label can be shorter than the address, so the tooltip carries the full one.
        const QString shown = rules::websiteChipLabel(urls[i]);
        auto* name = new QLabel(shown, parent);
        name->setToolTip(urls[i]);
        name->setTextInteractionFlags(Qt::TextSelectableByMouse);
        row->addWidget(name, 1);
        auto* remove = new QToolButton(parent);
        remove->setObjectName(QStringLiteral("removeWebsite_%1").arg(i));
        remove->setAutoRaise(true);
        remove->setIcon(glyphIcon(Glyph::close, kGrey, 14));
        remove->setAccessibleName(l.ttRemove() + QLatin1Char(' ') + shown);
        row->addWidget(remove);
        into->addLayout(row);
        // Reads the list again at the click and removes by address, so changes made since the form
        // was built are kept. The type is fixed because buildParamFields calls this builder for
        // website_search alone.
        connect(remove, &QToolButton::clicked, this, [this, key, url = urls[i], shown] {
            const int at = positionOf(QStringLiteral("website_search"));
            if (at < 0) return;
            const InternalMcpEntry before = _state.fields().internalMcps[std::size_t(at)];
            QStringList now = rules::splitWebsites(rules::paramText(before.initParams(), key));
            now.removeAll(url);
            // Websites are joined with a comma and a space, unlike folders, which use semicolons.
            setParam(at, key, mcp_core::json::text(now.join(QStringLiteral(", "))), true);
            offerUndo({at, before, false, L::of(this).ttChipRemoved().arg(shown)});
        });
    }
    auto* inputRow = new QBoxLayout(width() >= 480 ? QBoxLayout::LeftToRight : QBoxLayout::TopToBottom);
    auto* field = new QLineEdit(_websiteText, parent);
    field->setObjectName(QStringLiteral("websiteUrlField"));
    field->setAccessibleName(l.ttWebsiteUrl());
    field->setPlaceholderText(QStringLiteral("https://docs.example.com"));
    field->addAction(glyphIcon(Glyph::link, kGrey, 16), QLineEdit::LeadingPosition);
    inputRow->addWidget(field, 1);
    auto* add = new QPushButton(l.ttAddUrl(), parent);
    add->setObjectName(QStringLiteral("addWebsite"));
    inputRow->addWidget(add);
    into->addWidget(new QLabel(l.ttWebsiteUrl(), parent));
    into->addLayout(inputRow);
    auto* status = new QLabel(parent);
    status->setObjectName(QStringLiteral("websiteStatus"));
    into->addWidget(status);
    // Works on the list as it was while building; adding or removing a website asks for a redraw,
    // which makes a fresh copy. Add needs a usable address, room under kMaxWebsites and no equal
    // entry. The comparison uses the normalized form, as that is what addWebsite stores.
    const auto refresh = [this, urls, field, add, status] {
        const L& t = L::of(this);
        const QString text = field->text();
        const auto candidate = rules::normalizeWebsiteUrl(text);
        const bool canAdd = candidate && urls.size() < rules::kMaxWebsites && !urls.contains(*candidate);
        add->setEnabled(canAdd);
        // A blank field shows no status, so an untouched form does not start with an error.
        status->setVisible(!text.trimmed().isEmpty());
        if (!candidate) {
            status->setText(t.ttInvalidWebsiteUrl());
            status->setStyleSheet(QStringLiteral("QLabel { color: #EF5350; }"));
        } else {
            status->setText(canAdd ? t.ttReadyToAdd() : t.ttUrlAlreadyAdded());
            status->setStyleSheet(QString());
        }
    };
    // Run once by hand, because a text restored from _websiteText was set before the signal is
    // connected and would otherwise leave the button and the status unset.
    refresh();
    connect(field, &QLineEdit::textChanged, this, [this, refresh](const QString& t) {
        _websiteText = t;
        refresh();
    });
    connect(add, &QPushButton::clicked, this, [this, position, key] { addWebsite(position, key); });
    // Enter follows the button's state, so it cannot add what the button would refuse.
    connect(field, &QLineEdit::returnPressed, this, [this, position, key, add] {
        if (add->isEnabled()) addWebsite(position, key);
    });
}

// Checks the address, the position, the limit and duplicates again against the current entry,
// since the button's state rests on the list from build time. A failed check returns and leaves
// the typed text in place.
void ToolsTab::addWebsite(int position, const QString& key) {
    const auto candidate = rules::normalizeWebsiteUrl(_websiteText);
    if (!candidate || position < 0 || position >= int(_state.fields().internalMcps.size())) return;
    QStringList urls =
        rules::splitWebsites(rules::paramText(_state.fields().internalMcps[std::size_t(position)].initParams(), key));
    if (urls.size() >= rules::kMaxWebsites || urls.contains(*candidate)) return;
    urls << *candidate;
    // Cleared before setParam, because the redraw fills the new field from _websiteText and would
    // bring the address just added back.
    _websiteText.clear();
    setParam(position, key, mcp_core::json::text(urls.join(QStringLiteral(", "))), true);
    // Looked up by name, as the redraw may have replaced the field that was in use. Giving it the
    // focus lets the user type several addresses in a row.
    if (auto* field = _content->findChild<QLineEdit*>(QStringLiteral("websiteUrlField")))
        field->setFocus(Qt::OtherFocusReason);
}

} // namespace norbrel
