/*
 * Shows the registry's server types as a collapsible list, each opening into a panel of tools,
 * parameters and hints, and hands tool lists as JSON to the export sheet. The constructor reads
 * the servers, builds the header and an empty list, and starts the hint loading last, because
 * loading redraws those widgets at once. redraw() alone turns _loading, _cardExpanded and
 * _expanded into what is visible; the other methods change a field and then call it. Rows and
 * panels are cached and keep the texts and hints they were built with until rebuildRows() drops
 * them. Exports read _servers and _hints, not the widgets, so they work with the card closed.
 */
#include "norbrel/screens/settings/inbuilt_tools_card.h"

#include "mcp_core/utils/error_text.h"
#include "mcp_core/utils/json_read.h"
#include "norbrel/l10n/l.h"
#include "norbrel/providers/app_scope.h"
#include "norbrel/services/storage/function_hint_database_service.h"
#include "norbrel/utils/app_logger.h"
#include "norbrel/widgets/confirm_dialog.h"
#include "norbrel/widgets/glyph_icon.h"
#include "norbrel/widgets/relabel.h"
#include "norbrel/screens/settings/row_button.h"
#include "norbrel/widgets/screen_registry.h"
#include "norbrel_api/services/server_api_client.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QFontDatabase>
#include <QProgressBar>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

#include <nlohmann/json.hpp>

namespace norbrel {

namespace {

// Both are written as alpha, red, green, blue, so the leading FF makes them opaque: kGreen is red
// 76, green 175, blue 80. fromRgba keeps that alpha byte.
const QColor kBlue = QColor::fromRgba(0xFF0277BDu);
const QColor kGreen = QColor::fromRgba(0xFF4CAF50u);

// A value of another JSON type gives an empty string. The check comes first because
// get<std::string>() throws on a non-string, and schemas come from many tools.
QString text(const mcp_core::Json& v) { return v.is_string() ? mcp_core::toQ(v.get<std::string>()) : QString(); }

// A positive `points` is set as a pixel size, so 13 means 13 pixels; 0 or less takes 90 % of the
// label's own point size, 9 pt from a 10 pt font. Word wrap is on, and callers that need fixed
// line breaks turn it off again.
QLabel* smallLabel(const QString& value, QWidget* parent, qreal points = 0, bool bold = false, bool italic = false) {
    auto* label = new QLabel(value, parent);
    QFont f = label->font();
    // Sizes are logical pixels, as the page's other texts.
    if (points > 0) f.setPixelSize(static_cast<int>(points));
    else f.setPointSizeF(f.pointSizeF() * 0.9);
    f.setBold(bold);
    f.setItalic(italic);
    label->setFont(f);
    label->setWordWrap(true);
    return label;
}

// Keeps the theme's text colour and only lowers its opacity to 65 %, so the label stays readable
// on light and dark backgrounds. The colour is taken from the palette at the time of the call.
void mute(QLabel* label) {
    QPalette p = label->palette();
    QColor c = p.color(QPalette::WindowText);
    c.setAlphaF(0.65f);
    p.setColor(QPalette::WindowText, c);
    label->setPalette(p);
}

// Up to `lines` lines of `value`, the last cut with an ellipsis.
QString clampLines(const QString& value, const QFontMetrics& metrics, int width, int lines) {
    QStringList out;
    // Line breaks and runs of blanks become single spaces, so the breaks in the result come from
    // the width alone. An empty or blank value skips the loop and gives an empty string.
    QString rest = value.simplified();
    for (int i = 0; i < lines && !rest.isEmpty(); ++i) {
        // The last permitted line takes everything that is left and is elided if too wide; a rest
        // that already fits passes through elidedText unchanged. Either way the text is used up
        // and the loop ends.
        if (i == lines - 1 || metrics.horizontalAdvance(rest) <= width) {
            out << metrics.elidedText(rest, Qt::ElideRight, width);
            break;
        }
        // Steps back from space to space until the part before the cut fits. For "alpha beta
        // gamma" the cut goes from 16 to 10 ("alpha beta") and, if that is still too wide, to 5
        // ("alpha").
        int cut = rest.size();
        while (cut > 1 && metrics.horizontalAdvance(rest.left(cut)) > width) cut = rest.lastIndexOf(u' ', cut - 1);
        // lastIndexOf gives -1 when no space is left to cut at. The cut then falls at half of the
        // rest, so a single word of 30 characters is split after 15 and the loop still advances.
        if (cut <= 0) cut = std::max(1, static_cast<int>(rest.size() / 2));
        out << rest.left(cut);
        // The cut stands on the space itself, so the rest starts with it; trimming keeps the next
        // line from beginning with a blank.
        rest = rest.mid(cut).trimmed();
    }
    return out.join(u'\n');
}

// A row that acts as one button: click, Space or Enter.
class TapRow : public RowButton {
public:
    explicit TapRow(QWidget* parent) : RowButton(parent) {}
    // The content lies in a layout of child widgets and not in the button's own text or icon, so
    // the layout decides the size. Without one the plain button's hint is used.
    QSize sizeHint() const override { return layout() ? layout()->sizeHint() : QAbstractButton::sizeHint(); }
    QSize minimumSizeHint() const override {
        return layout() ? layout()->minimumSize() : QAbstractButton::minimumSizeHint();
    }

protected:
    // The base class is not called, so no button face appears: the row is transparent until it has
    // focus or the mouse is over it. Focus wins when both hold, with a tint of 16 % against 7 %
    // for hovering.
    void paintEvent(QPaintEvent*) override {
        if (!hasFocus() && !underMouse()) return;
        QPainter p(this);
        QColor c = palette().color(QPalette::Highlight);
        c.setAlphaF(hasFocus() ? 0.16f : 0.07f);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(c);
        p.drawRoundedRect(QRectF(rect()), 8, 8);
    }
};

QFrame* line(QWidget* parent) {
    auto* l = new QFrame(parent);
    l->setObjectName(QStringLiteral("divider"));
    l->setProperty("divider", true);
    return l;
}

// Decides for the export-all button and each server's export button alike whether they are enabled
// and which tooltip they show. The answer is taken when a button is built, so the sheet has to be
// registered before the card is made.
bool sheetAvailable() {
    return ScreenRegistry::instance().contains(QString::fromLatin1(screens::kToolListExportSheet));
}

} // namespace

// ---- pure parts ----

std::vector<InbuiltToolsCard::ServerEntry> InbuiltToolsCard::readServers() {
    std::vector<ServerEntry> out;
    const InternalMcpRegistry& registry = InternalMcpRegistry::instance();
    for (InternalMcpInfo& info : registry.availableServers()) {
        ServerEntry entry;
        // The info is moved out of the registry's list here, so everything below must read
        // entry.info and no longer `info`.
        entry.info = std::move(info);
        // Made for its tool list only, never initialised, dropped at once.
        if (InternalMcpServerPtr server = registry.create(entry.info.type)) {
            // A server whose tool list throws is logged and still listed, with an empty tool list;
            // the remaining servers are read as usual.
            try {
                entry.tools = server->tools();
            } catch (...) {
                log.warning(QStringLiteral("[Inbuilt Tools] Could not read the tools of ") + entry.info.type +
                            QStringLiteral(": ") + mcp_core::errorText(std::current_exception()));
            }
        }
        out.push_back(std::move(entry));
    }
    return out;
}

// A schema that is no object and one whose "properties" are missing, empty or no object all give
// the same "none" text. Otherwise a property "path" of type "string" described as "File" becomes
// "• path (string): File".
QString InbuiltToolsCard::_formatInputSchema(const Json& schema) {
    if (!schema.is_object()) return L::of().toolsNone();
    const auto it = schema.find("properties");
    if (it == schema.end() || !it->is_object() || it->empty()) return L::of().toolsNone();
    QStringList lines;
    for (const auto& [name, property] : it->items()) {
        // "any" stands when the property is not an object, has no "type", or has one that is
        // neither a string nor a list. The description then may be empty too, and the line ends
        // after the colon.
        QString type = QStringLiteral("any");
        QString description;
        if (property.is_object()) {
            const auto t = property.find("type");
            if (t != property.end()) {
                if (t->is_string()) type = text(*t);
                else if (t->is_array()) {
                    // A list of types reads as they are listed ("string | null").
                    QStringList types;
                    for (const auto& one : *t) types << text(one);
                    type = types.join(QStringLiteral(" | "));
                }
            }
            const auto d = property.find("description");
            if (d != property.end()) description = text(*d);
        }
        lines << QStringLiteral("• ") + mcp_core::toQ(name) + QStringLiteral(" (") + type + QStringLiteral("): ") +
                     description;
    }
    return lines.join(u'\n');
}

// Names must match exactly, including case: "home" finds its glyph, while "Home" or an unlisted
// name gets the puzzle piece. The map is built on the first call and shared afterwards.
Glyph InbuiltToolsCard::_mcpIcon(const QString& iconName) {
    static const std::map<QString, Glyph> icons = {
        {QStringLiteral("cloud"), Glyph::cloud},           {QStringLiteral("description"), Glyph::fileText},
        {QStringLiteral("email"), Glyph::envelope},        {QStringLiteral("search"), Glyph::search},
        {QStringLiteral("language"), Glyph::globe},        {QStringLiteral("build"), Glyph::wrench},
        {QStringLiteral("add_to_drive"), Glyph::hdd},      {QStringLiteral("home"), Glyph::home},
        {QStringLiteral("javascript"), Glyph::javascript}, {QStringLiteral("terminal"), Glyph::terminal},
        {QStringLiteral("schema"), Glyph::tree},           {QStringLiteral("picture_as_pdf"), Glyph::pdf},
        {QStringLiteral("traffic"), Glyph::road},          {QStringLiteral("calendar_today"), Glyph::calendar},
        {QStringLiteral("table_chart"), Glyph::table},     {QStringLiteral("insert_chart"), Glyph::barChart},
    };
    const auto it = icons.find(iconName);
    return it == icons.end() ? Glyph::puzzle : it->second;
}

// The result points into `hints`, so it is valid only until that vector is changed or destroyed.
// Both the server type and the tool name must match, as two servers may have tools of the same
// name.
const FunctionHint* InbuiltToolsCard::hintFor(const std::vector<FunctionHint>& hints, const QString& type,
                                              const QString& toolName) {
    for (const FunctionHint& hint : hints)
        if (hint.mcpType() == type && hint.toolName() == toolName) return &hint;
    return nullptr;
}

InbuiltToolsCard::Json InbuiltToolsCard::exportOf(const ServerEntry& entry, const std::vector<FunctionHint>& hints,
                                                  bool prefixed) {
    // Made an array explicitly, because a default Json is null and a server without tools would
    // then be exported as null and not as an empty list.
    Json list = Json::array();
    for (const McpToolDescriptor& tool : entry.tools) {
        Json map = Json::object();
        map["name"] = mcp_core::json::text(tool.name);
        // With `prefixed`, a server shown as "Files" and a tool described as "Reads a file" give
        // "Files: Reads a file". In a joint list this tells which server a tool belongs to.
        map["description"] = mcp_core::json::text(
            prefixed ? entry.info.displayName + QStringLiteral(": ") + tool.description : tool.description);
        map["inputSchema"] = tool.inputSchema;
        // The "skill" key is present only for a tool with a hint, so a reader has to test for it.
        // A disabled hint is exported as well, with "isEnabled" false.
        if (const FunctionHint* hint = hintFor(hints, entry.info.type, tool.name)) {
            Json skill = Json::object();
            skill["id"] = mcp_core::json::text(hint->id());
            skill["skillText"] = mcp_core::json::text(hint->skillText());
            skill["skillTextSlm"] = mcp_core::json::text(hint->skillTextSlm());
            skill["isEnabled"] = hint->isEnabled();
            skill["isCustom"] = hint->isCustom();
            skill["generatedAt"] = mcp_core::json::text(hint->generatedAt().toIso8601());
            skill["updatedAt"] = mcp_core::json::text(hint->updatedAt().toIso8601());
            map["skill"] = std::move(skill);
        }
        list.push_back(std::move(map));
    }
    return list;
}

// Flattens the servers' lists into one array, in the order of `entries`; a server without tools
// adds nothing. The tools are moved out of the temporary list that exportOf() returned.
InbuiltToolsCard::Json InbuiltToolsCard::exportOfAll(const std::vector<ServerEntry>& entries,
                                                     const std::vector<FunctionHint>& hints) {
    Json list = Json::array();
    for (const ServerEntry& entry : entries)
        for (Json& tool : exportOf(entry, hints, true)) list.push_back(std::move(tool));
    return list;
}

// Each row is parsed in its own try block, so one bad row costs only itself: of three rows with
// the second unreadable, two hints come back and index 1 is logged.
std::vector<FunctionHint> InbuiltToolsCard::hintsFromServerRows(const std::vector<Json>& rows) {
    std::vector<FunctionHint> hints;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        try {
            hints.push_back(FunctionHint::fromJson(rows[i]));
        } catch (const std::exception& e) {
            log.warning(QStringLiteral("[Inbuilt Tools] Skipped unreadable hint ") + QString::number(i) +
                        QStringLiteral(": ") + mcp_core::errorText(e));
        }
    }
    return hints;
}

// ---- the card ----

InbuiltToolsCard::InbuiltToolsCard(AppScope* scope, QWidget* parent) : SettingsCard(parent), _scope(scope) {
    setObjectName(QStringLiteral("inbuiltToolsCard"));
    // This is the only place that fills _servers. The pointers entryOf() returns rely on the
    // vector not changing afterwards.
    _servers = readServers();

    auto* header = new TapRow(this);
    header->setObjectName(QStringLiteral("inbuiltToolsHeader"));
    _header = header;
    auto* row = new QHBoxLayout(header);
    row->setContentsMargins(4, 4, 4, 4);
    row->setSpacing(12);
    auto* icon = new QLabel(header);
    icon->setPixmap(glyphIcon(Glyph::wrench, palette().color(QPalette::Highlight), 22).pixmap(22, 22));
    row->addWidget(icon);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    auto* title = labelled(new QLabel(header), &L::inbuiltTools);
    QFont f = title->font();
    f.setPointSizeF(f.pointSizeF() * 1.15);
    f.setWeight(QFont::DemiBold);
    title->setFont(f);
    texts->addWidget(title);
    texts->addWidget(labelled(smallLabel(QString(), header), &L::inbuiltToolsSubtitle));
    row->addLayout(texts, 1);
    // Lets clicks on the icon and texts fall through to the row, which would otherwise not receive
    // them. Only labels that exist by now are reached, so the expand mark made below sets the
    // attribute itself.
    for (QLabel* l : header->findChildren<QLabel*>()) l->setAttribute(Qt::WA_TransparentForMouseEvents);
    _exportAll = new QToolButton(header);
    _exportAll->setObjectName(QStringLiteral("exportAllButton"));
    _exportAll->setIcon(glyphIcon(Glyph::graduation, palette().color(QPalette::Highlight), 18));
    _exportAll->setAutoRaise(true);
    _exportAll->setFocusPolicy(Qt::StrongFocus);
    row->addWidget(_exportAll);
    _expandMark = new QLabel(header);
    _expandMark->setAttribute(Qt::WA_TransparentForMouseEvents);
    row->addWidget(_expandMark);
    column()->addWidget(header);
    connect(header, &QAbstractButton::clicked, this, [this] { setCardExpanded(!_cardExpanded); });
    // The export button is a child that takes its own clicks, so pressing it does not open or
    // close the card.
    connect(_exportAll, &QToolButton::clicked, this, [this] { _exportAllTools(); });
    _exportAll->setEnabled(sheetAvailable());
    relabelOnLanguageChange(this, [this, header] {
        const L& l = L::of(this);
        header->setAccessibleName(l.inbuiltTools());
        _exportAll->setToolTip(sheetAvailable() ? l.toolsExportAllTooltip() : l.notAvailable());
        _exportAll->setAccessibleName(l.toolsExportAllTooltip());
    });
    // The server rows and their panels show only what they were built with;
    // they are built again from the event loop, as deleting widgets inside
    // the change that is still being handed to them is not safe. Which rows
    // are open stays.
    mcp_ui_core::onLanguageChange(this, [this] {
        QMetaObject::invokeMethod(
            this, [this] { rebuildRows(); }, Qt::QueuedConnection);
    });

    _divider = line(this);
    column()->addWidget(_divider);
    auto* spinner = new QProgressBar(this);
    spinner->setObjectName(QStringLiteral("loadingIndicator"));
    // An equal minimum and maximum of 0 makes the bar a busy indicator without a percentage, as
    // the length of the loading is not known.
    spinner->setRange(0, 0);
    spinner->setTextVisible(false);
    spinner->setMaximumWidth(160);
    spinner->setFixedHeight(6);
    _spinner = new QWidget(this);
    auto* spinnerRow = new QHBoxLayout(_spinner);
    spinnerRow->addStretch(1);
    spinnerRow->addWidget(spinner);
    spinnerRow->addStretch(1);
    column()->addWidget(_spinner);
    _list = new QWidget(this);
    _list->setObjectName(QStringLiteral("serverList"));
    _listLayout = new QVBoxLayout(_list);
    _listLayout->setContentsMargins(0, 0, 0, 0);
    _listLayout->setSpacing(4);
    column()->addWidget(_list);
    // Every widget that redraw() touches must exist before this line. _loadSkills() runs at once
    // up to its first real wait and calls redraw() itself, so it must not be started earlier
    // either.
    redraw();
    _loadSkills();
}

void InbuiltToolsCard::rebuildRows() {
    // No rows means the list was never opened, so there is nothing in the old language; the first
    // redraw() that needs rows builds them with the current texts.
    if (_rows.empty()) return;
    // takeAt() hands over the layout item but not its widget, so each is released separately. The
    // widgets are hidden first because deleteLater() leaves them alive until the event loop runs.
    // Panels are children of their holders and go with them.
    while (QLayoutItem* item = _listLayout->takeAt(0)) {
        if (QWidget* w = item->widget()) {
            w->hide();
            w->deleteLater();
        }
        delete item;
    }
    // Both maps hold plain pointers to the widgets just dropped and must be emptied before
    // redraw(), which takes an empty _rows as the sign to build. If the card is closed, that
    // happens at the next opening.
    _rows.clear();
    _panels.clear();
    redraw();
}

void InbuiltToolsCard::setCardExpanded(bool expanded) {
    _cardExpanded = expanded;
    redraw();
}

// Only the set of open types changes here. While the card is closed or still loading, redraw()
// stops before the list, and the panel appears once the list is shown.
void InbuiltToolsCard::toggleServer(const QString& type) {
    if (_expanded.contains(type)) _expanded.remove(type);
    else _expanded.insert(type);
    redraw();
}

const InbuiltToolsCard::ServerEntry* InbuiltToolsCard::entryOf(const QString& type) const {
    for (const ServerEntry& entry : _servers)
        if (entry.info.type == type) return &entry;
    return nullptr;
}

QWidget* InbuiltToolsCard::serverRow(const QString& type) const {
    const auto it = _rows.find(type);
    return it == _rows.end() ? nullptr : it->second;
}

// Null until the server is opened for the first time. After that the panel is kept when the server
// is closed, so a non-null result does not mean it is visible.
QWidget* InbuiltToolsCard::serverPanel(const QString& type) const {
    const auto it = _panels.find(type);
    return it == _panels.end() ? nullptr : it->second;
}

void InbuiltToolsCard::redraw() {
    _expandMark->setPixmap(
        glyphIcon(_cardExpanded ? Glyph::chevronUp : Glyph::chevronDown, palette().color(QPalette::WindowText), 14)
            .pixmap(14, 14));
    _divider->setVisible(_cardExpanded);
    _spinner->setVisible(_cardExpanded && _loading);
    _list->setVisible(_cardExpanded && !_loading);
    // Building waits for the hints because a panel reads them only once, while it is made; one
    // built earlier would go on saying that its tools have no hint.
    if (!_cardExpanded || _loading) return;
    // The rows are made once, after the hints arrived; panels on first opening.
    if (_rows.empty()) {
        bool first = true;
        for (const ServerEntry& entry : _servers) {
            if (!first) _listLayout->addWidget(line(_list));
            first = false;
            QWidget* rowWidget = buildServerRow(entry);
            _rows[entry.info.type] = rowWidget;
            _listLayout->addWidget(rowWidget);
            // An empty, hidden holder is placed under each row so that a panel made later lands in
            // the right place without searching the list layout for its position. Its left margin
            // of 40 indents the panel below the row.
            auto* holder = new QWidget(_list);
            holder->setObjectName(QStringLiteral("panelHolder"));
            auto* holderLayout = new QVBoxLayout(holder);
            holderLayout->setContentsMargins(40, 0, 0, 8);
            holder->hide();
            _listLayout->addWidget(holder);
            // The row carries its holder as a property, stored as QObject* and cast back below, so
            // no third map has to be kept in step with _rows and _panels.
            rowWidget->setProperty("holder", QVariant::fromValue(static_cast<QObject*>(holder)));
        }
    }
    for (const ServerEntry& entry : _servers) {
        QWidget* rowWidget = _rows[entry.info.type];
        auto* holder = qobject_cast<QWidget*>(rowWidget->property("holder").value<QObject*>());
        const bool open = _expanded.contains(entry.info.type);
        // Panels are built on first opening and afterwards only shown or hidden through the
        // holder, so reopening a server costs nothing and its panel is never built twice.
        if (open && !_panels.count(entry.info.type)) {
            QWidget* panel = buildPanel(entry);
            panel->setParent(holder);
            holder->layout()->addWidget(panel);
            _panels[entry.info.type] = panel;
        }
        holder->setVisible(open);
        if (auto* mark = rowWidget->findChild<QLabel*>(QStringLiteral("expandMark")))
            mark->setPixmap(
                glyphIcon(open ? Glyph::chevronUp : Glyph::chevronDown, palette().color(QPalette::WindowText), 12)
                    .pixmap(12, 12));
    }
}

QWidget* InbuiltToolsCard::buildServerRow(const ServerEntry& entry) {
    auto* rowWidget = new TapRow(_list);
    rowWidget->setObjectName(QStringLiteral("serverRow"));
    rowWidget->setProperty("serverType", entry.info.type);
    rowWidget->setAccessibleName(entry.info.displayName);
    auto* row = new QHBoxLayout(rowWidget);
    row->setContentsMargins(4, 6, 4, 6);
    row->setSpacing(12);
    auto* icon = new QLabel(rowWidget);
    icon->setPixmap(glyphIcon(_mcpIcon(entry.info.iconName), kBlue, 20).pixmap(20, 20));
    row->addWidget(icon);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(1);
    auto* name = new QLabel(entry.info.displayName, rowWidget);
    QFont f = name->font();
    f.setWeight(QFont::DemiBold);
    name->setFont(f);
    texts->addWidget(name);
    texts->addWidget(smallLabel(entry.info.description, rowWidget));
    row->addLayout(texts, 1);
    // As in the header, the labels made so far let clicks through to the row. The mark added
    // further down is created after this loop and needs its own call.
    for (QLabel* l : rowWidget->findChildren<QLabel*>()) l->setAttribute(Qt::WA_TransparentForMouseEvents);
    auto* exportOne = new QToolButton(rowWidget);
    exportOne->setObjectName(QStringLiteral("exportServerButton"));
    exportOne->setIcon(glyphIcon(Glyph::download, palette().color(QPalette::Highlight), 16));
    const QString tip = L::of().toolsExportOneTooltip().arg(entry.info.displayName);
    exportOne->setToolTip(sheetAvailable() ? tip : L::of().notAvailable());
    exportOne->setAccessibleName(tip);
    exportOne->setAutoRaise(true);
    exportOne->setFocusPolicy(Qt::StrongFocus);
    exportOne->setEnabled(sheetAvailable());
    row->addWidget(exportOne);
    auto* mark = new QLabel(rowWidget);
    mark->setObjectName(QStringLiteral("expandMark"));
    mark->setAttribute(Qt::WA_TransparentForMouseEvents);
    row->addWidget(mark);
    // The handlers copy the type because they outlive this call and its `entry` reference; the
    // type is looked up again when an export is asked for.
    const QString type = entry.info.type;
    connect(rowWidget, &QAbstractButton::clicked, this, [this, type] { toggleServer(type); });
    connect(exportOne, &QToolButton::clicked, this, [this, type] { _exportSingleTool(type); });
    return rowWidget;
}

QWidget* InbuiltToolsCard::buildPanel(const ServerEntry& entry) {
    // Made without a parent; redraw() puts it into the row's holder, which then owns it.
    auto* panel = new QWidget;
    panel->setObjectName(QStringLiteral("serverPanel"));
    auto* column = new QVBoxLayout(panel);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(6);
    QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    mono.setPixelSize(11);
    if (entry.info.initParamSchema.is_object() && !entry.info.initParamSchema.empty()) {
        auto* heading = smallLabel(L::of().toolsInitParameters(), panel, 0, true);
        mute(heading);
        column->addWidget(heading);
        auto* schema = new QLabel(mcp_core::json::dump(entry.info.initParamSchema, 2), panel);
        schema->setObjectName(QStringLiteral("initSchema"));
        schema->setFont(mono);
        schema->setTextInteractionFlags(Qt::TextSelectableByMouse);
        // The selector names this label, so the background and padding do not spread to other
        // widgets such as its tooltip.
        schema->setStyleSheet(
            QStringLiteral("QLabel#initSchema { background: rgba(128,128,128,40); "
                           "border-radius: 6px; padding: 8px; }"));
        column->addWidget(schema);
    }
    auto* tools = smallLabel(L::of().toolsToolsAndSkills(), panel, 0, true);
    column->addWidget(tools);
    if (entry.tools.empty()) {
        column->addWidget(smallLabel(L::of().toolsNoTools(), panel, 0, false, true));
    } else {
        for (const McpToolDescriptor& tool : entry.tools) column->addWidget(buildToolBox(entry, tool, panel));
    }
    QPushButton* manage = makeButton(QStringLiteral("Manage Function Hints directly"), panel, QStringLiteral("text"));
    manage->setObjectName(QStringLiteral("manageHintsButton"));
    manage->setIcon(glyphIcon(Glyph::openInNew, palette().color(QPalette::Highlight), 12));
    // Looked up when the panel is built. Without the hints screen the button stays visible but
    // disabled, and its tooltip says why.
    const bool hintsScreen = ScreenRegistry::instance().contains(QString::fromLatin1(screens::kFunctionHintsScreen));
    manage->setEnabled(hintsScreen);
    if (!hintsScreen) manage->setToolTip(L::of().notAvailable());
    auto* manageRow = new QHBoxLayout;
    manageRow->addWidget(manage);
    manageRow->addStretch(1);
    column->addLayout(manageRow);
    const QString type = entry.info.type;
    connect(manage, &QPushButton::clicked, this, [this, type] {
        ScreenArgs args;
        args.scope = _scope;
        // "filter" carries the server type, which narrows the hints screen to this server;
        // "autoRebuild" is passed as false.
        args.options = {{QStringLiteral("filter"), type}, {QStringLiteral("autoRebuild"), false}};
        openRegisteredScreen(this, QString::fromLatin1(screens::kFunctionHintsScreen), args);
    });
    return panel;
}

QWidget* InbuiltToolsCard::buildToolBox(const ServerEntry& entry, const McpToolDescriptor& tool, QWidget* parent) {
    auto* box = new QFrame(parent);
    box->setObjectName(QStringLiteral("toolBox"));
    box->setProperty("toolName", tool.name);
    box->setStyleSheet(
        QStringLiteral("QFrame#toolBox { border: 1px solid rgba(128,128,128,90); border-radius: 8px; }"));
    auto* column = new QVBoxLayout(box);
    column->setContentsMargins(10, 8, 10, 8);
    column->setSpacing(4);
    // The pointer leads into _hints and is used only within this call. Texts are copied into the
    // labels, so replacing _hints later leaves the box intact.
    const FunctionHint* hint = hintFor(_hints, entry.info.type, tool.name);
    auto* top = new QHBoxLayout;
    auto* name = smallLabel(tool.name, box, 13, false);
    QFont nf = name->font();
    nf.setWeight(QFont::DemiBold);
    name->setFont(nf);
    top->addWidget(name, 1);
    if (hint) {
        auto* badge =
            smallLabel(hint->isEnabled() ? L::of().toolsHintActive() : L::of().toolsHintDisabled(), box, 9, true);
        badge->setObjectName(QStringLiteral("hintBadge"));
        badge->setWordWrap(false);
        // One arg() call fills both %1 places, so the badge's text and border share the colour:
        // green for an enabled hint, grey for a disabled one.
        const QColor tone = hint->isEnabled() ? kGreen : QColor(128, 128, 128);
        badge->setStyleSheet(QStringLiteral("QLabel#hintBadge { color: %1; border: 1px solid %1; border-radius: 6px; "
                                            "padding: 1px 6px; }")
                                 .arg(tone.name()));
        top->addWidget(badge);
    }
    column->addLayout(top);
    if (!tool.description.isEmpty()) {
        auto* description = smallLabel(tool.description, box);
        mute(description);
        column->addWidget(description);
    }
    if (tool.inputSchema.is_object() && !tool.inputSchema.empty()) {
        column->addWidget(smallLabel(L::of().toolsParameters(), box, 11, true));
        auto* params = new QLabel(_formatInputSchema(tool.inputSchema), box);
        params->setObjectName(QStringLiteral("parameters"));
        QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
        mono.setPixelSize(11);
        params->setFont(mono);
        params->setWordWrap(true);
        params->setTextInteractionFlags(Qt::TextSelectableByMouse);
        column->addWidget(params);
    }
    column->addWidget(smallLabel(L::of().toolsProceduralGuide(), box, 11, true));
    // Three cases are told apart: no hint at all, a hint with an empty guide, and a guide with
    // text. Only the last is clamped.
    if (!hint) {
        auto* none = smallLabel(L::of().toolsNoHint(), box, 0, false, true);
        none->setObjectName(QStringLiteral("hintText"));
        mute(none);
        column->addWidget(none);
    } else {
        // The label is created empty first because the text has to be measured with the label's
        // own smaller, italic font. Word wrap is off so that the three lines from clampLines() are
        // not broken again; the tooltip holds the whole text.
        auto* full = smallLabel(QString(), box, 0, false, true);
        full->setObjectName(QStringLiteral("hintText"));
        full->setWordWrap(false);
        const int width = 420;
        full->setText(hint->skillText().isEmpty() ? L::of().toolsEmptySkill()
                                                  : clampLines(hint->skillText(), full->fontMetrics(), width, 3));
        full->setToolTip(hint->skillText());
        column->addWidget(full);
        if (!hint->skillTextSlm().isEmpty()) {
            auto* slm = smallLabel(QString(), box, 0, false, true);
            slm->setObjectName(QStringLiteral("slmText"));
            slm->setWordWrap(false);
            // The caption is joined to the text before clamping, so it counts towards the width of
            // the first of the two lines.
            slm->setText(clampLines(L::of().toolsSlmVersion() + hint->skillTextSlm(), slm->fontMetrics(), width, 2));
            slm->setToolTip(hint->skillTextSlm());
            mute(slm);
            column->addWidget(slm);
        }
    }
    return box;
}

QCoro::Task<void> InbuiltToolsCard::_loadSkills() {
    // The card can be destroyed while the coroutine waits, for instance when the page closes.
    // After each wait `self` is tested before any member is touched.
    QPointer<InbuiltToolsCard> self(this);
    _loading = true;
    redraw();
    // Held as a local so the client lives in the coroutine until its request has finished. Without
    // a scope or a client the hints come from the local store.
    std::optional<norbrel_api::ServerApiClient> client;
    if (_scope) client = _scope->serverMode().serverApiClient();
    std::vector<FunctionHint> hints;
    try {
        if (!client) {
            auto reading = FunctionHintDatabaseService::instance().getAll();
            hints = co_await reading;
        } else {
            auto fetching = client->getAllSkills();
            const auto rows = co_await fetching;
            hints = hintsFromServerRows(rows);
        }
    } catch (const std::exception& e) {
        log.warning(QStringLiteral("Failed to load skills for Inbuilt Tools: ") + mcp_core::errorText(e));
        // A failed load ends like a finished one: the spinner goes, the servers are shown and
        // loaded() is emitted, so a listener does not wait forever. _hints stays as it was, which
        // is empty on the first load.
        if (!self) co_return;
        _loading = false;
        redraw();
        Q_EMIT loaded();
        co_return;
    }
    if (!self) co_return;
    // The hints must be in place before redraw(), which may build panels from them straight away
    // if a server is already marked as open.
    _hints = std::move(hints);
    _loading = false;
    redraw();
    Q_EMIT loaded();
}

void InbuiltToolsCard::openExport(const QString& title, const Json& tools) {
    ScreenArgs args;
    args.scope = _scope;
    // The tools travel as JSON text, so the sheet gets a snapshot that does not depend on the
    // card's own data.
    args.options = {{QStringLiteral("title"), title}, {QStringLiteral("tools"), mcp_core::json::dump(tools)}};
    openRegisteredScreen(this, QString::fromLatin1(screens::kToolListExportSheet), args);
}

// The type is taken by value, since a coroutine keeps its parameters but not what a reference
// points to. An unknown type ends without opening anything. Until the hints have arrived, the
// exported tools carry no "skill".
QCoro::Task<void> InbuiltToolsCard::_exportSingleTool(QString type) {
    const ServerEntry* entry = entryOf(type);
    if (!entry) co_return;
    openExport(entry->info.displayName, exportOf(*entry, _hints, false));
}

QCoro::Task<void> InbuiltToolsCard::_exportAllTools() {
    openExport(L::of().toolsAllInbuilt(), exportOfAll(_servers, _hints));
    // Nothing is awaited here; this statement is what makes the function a coroutine and so lets
    // it return a task.
    co_return;
}

} // namespace norbrel
