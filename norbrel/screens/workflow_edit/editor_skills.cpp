#include "norbrel/screens/workflow_edit/editor_skills.h"

#include "mcp_core/utils/error_text.h"
#include "mcp_core/utils/uuid.h"
#include "norbrel/l10n/l.h"
#include "norbrel/services/storage/skill_def_database_service.h"
#include "norbrel/utils/app_logger.h"
#include "norbrel/widgets/confirm_dialog.h"
#include "norbrel/widgets/glyph_icon.h"

#include <QEvent>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

namespace norbrel {

using norbrel_api::InternalMcpEntry;
using norbrel_api::McpToolConfig;

namespace editor_skills {

void applySkillTools(TaskEditState& state, const QStringList& types, const QStringList& urls, bool toolbox,
                     std::optional<QString> skillDefId, bool keepOthers) {
    if (state.agents().empty()) return;
    state.writeBack();
    AgentFields& f = state.fields();
    std::vector<InternalMcpEntry> entries;
    for (const QString& type : types) {
        // The skills list keeps the Toolbox as a tool name; here it is the flag,
        // and the agent's built-in servers never list it.
        if (type == QLatin1String("toolbox")) continue;
        std::optional<InternalMcpEntry> kept;
        for (const InternalMcpEntry& e : f.internalMcps)
            if (!kept && e.mcpType() == type) kept = e.copyWith({.enabled = true});
        entries.push_back(kept ? *kept : InternalMcpEntry(mcp_core::newUuidV4(), type));
    }
    if (keepOthers)
        for (const InternalMcpEntry& e : f.internalMcps)
            if (!types.contains(e.mcpType())) entries.push_back(e.copyWith({.enabled = false}));
    f.internalMcps = std::move(entries);
    f.toolboxEnabled = toolbox;
    std::vector<McpToolConfig> own;
    if (keepOthers)
        for (const auto& s : f.mcpServers)
            if (!urls.contains(s.serverUrl())) own.push_back(s);
    QSet<QString> globals;
    for (const QString& url : urls) {
        bool global = false;
        for (const auto& g : state.environment().globalServers)
            if (g.serverUrl() == url) global = true;
        if (global) {
            globals.insert(url);
            continue;
        }
        std::optional<McpToolConfig> found;
        for (const auto& s : f.mcpServers)
            if (!found && s.serverUrl() == url) found = s;
        own.push_back(found ? *found : McpToolConfig(url));
    }
    f.mcpServers = std::move(own);
    f.selectedGlobalServerUrls = std::move(globals);
    if (skillDefId) f.skillDefId = std::move(skillDefId);
    state.writeBack();
}

QCoro::Task<std::optional<SkillDef>> lookUpSkill(QString skillDefId,
                                                 std::optional<norbrel_api::ServerApiClient> client) {
    if (skillDefId.isEmpty()) co_return std::nullopt;
    try {
        if (client) {
            auto listing = client->getAllSkillDefs();
            const norbrel_api::ServerApiClient::JsonList rows = co_await std::move(listing);
            const QString lower = skillDefId.toLower();
            for (const auto& row : rows) {
                if (!row.is_object()) continue;
                const auto text = [&row](const char* key) {
                    return row.contains(key) && row[key].is_string()
                               ? QString::fromStdString(row[key].get<std::string>())
                               : QString();
                };
                if (text("id") == skillDefId || text("name").toLower() == lower) co_return SkillDef::fromJson(row);
            }
        }
        auto reading = SkillDefDatabaseService::instance().getSkill(skillDefId);
        co_return co_await std::move(reading);
    } catch (const std::exception& e) {
        log.warning(QStringLiteral("[WorkflowEdit] Failed to load skill ") + skillDefId + QStringLiteral(": ") +
                    mcp_core::messageOf(e));
    }
    co_return std::nullopt;
}

QString withoutSkillText(const QString& user, const QString& skillText) {
    const QString text = skillText.trimmed();
    if (text.isEmpty() || !user.contains(text)) return user;
    QString rest = user;
    rest.remove(text);
    return rest.trimmed();
}

} // namespace editor_skills

SkillCard::SkillCard(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("skillCard"));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    _open = new QToolButton(this);
    _open->setObjectName(QStringLiteral("skillCardOpen"));
    _open->setFocusPolicy(Qt::StrongFocus);
    _open->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    _open->setIcon(glyphIcon(Glyph::sparkle, QColor(0xFFFFA000), 16));
    _open->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    _open->setStyleSheet(
        QStringLiteral("QToolButton { text-align: left; border: 1px solid rgba(255,160,0,90); "
                       "border-radius: 8px; padding: 4px 8px; }"));
    row->addWidget(_open, 1);
    _remove = new QToolButton(this);
    _remove->setObjectName(QStringLiteral("skillCardRemove"));
    _remove->setAutoRaise(true);
    _remove->setFocusPolicy(Qt::StrongFocus);
    _remove->setIcon(glyphIcon(Glyph::close, QColor(0xFF757575), 16));
    row->addWidget(_remove);
    connect(_open, &QToolButton::clicked, this, [this] {
        if (_skill) SkillContentDialog::show(this, *_skill);
    });
    connect(_remove, &QToolButton::clicked, this, [this] { Q_EMIT removeRequested(); });
    retranslate();
    setSkill(std::nullopt);
}

void SkillCard::setSkill(const std::optional<SkillDef>& skill) {
    _skill = skill;
    setVisible(_skill.has_value());
    retranslate();
}

void SkillCard::retranslate() {
    const L& l = L::of(this);
    const QString text = l.spSkillPrefix().arg(_skill ? _skill->name() : QString());
    _open->setText(_open->fontMetrics().elidedText(text, Qt::ElideRight, 480));
    _open->setToolTip(text);
    _open->setAccessibleName(text);
    _remove->setToolTip(l.spRemoveSkill());
    _remove->setAccessibleName(l.spRemoveSkill());
}

void SkillCard::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::LanguageChange) retranslate();
}

namespace {
DialogOptions contentFrame() {
    DialogOptions o;
    o.maxWidth = 760;
    o.heightPercent = 80;
    o.fillBelowWidth = 600;
    return o;
}
} // namespace

SkillContentDialog::SkillContentDialog(const SkillDef& skill, QWidget* parent)
    : AdaptiveDialogFrame(contentFrame(), parent) {
    setObjectName(QStringLiteral("skillContentDialog"));
    const L& l = L::of(this);
    auto* title = new QLabel(this);
    title->setObjectName(QStringLiteral("dialogTitle"));
    title->setProperty("role", "headlineMedium");
    title->setText(title->fontMetrics().elidedText(l.spSkillPrefix().arg(skill.name()), Qt::ElideRight, 640));
    body()->addWidget(title);
    auto* scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto* text = new QLabel(skill.skillDef(), scroll);
    text->setObjectName(QStringLiteral("skillText"));
    text->setTextFormat(Qt::PlainText);
    text->setWordWrap(true);
    text->setAlignment(Qt::AlignTop | Qt::AlignLeft);
    text->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    mono.setPointSize(13);
    text->setFont(mono);
    text->setMargin(16);
    scroll->setWidget(text);
    body()->addWidget(scroll, 1);
    auto* row = new QHBoxLayout;
    row->addStretch(1);
    auto* close = makeButton(l.close(), this, QStringLiteral("text"));
    close->setObjectName(QStringLiteral("skillContentClose"));
    row->addWidget(close);
    body()->addLayout(row);
    setCancelButton(close);
    connect(close, &QPushButton::clicked, this, [this] { done(); });
}

QCoro::Task<void> SkillContentDialog::show(QWidget* context, SkillDef skill) {
    auto* dialog = new SkillContentDialog(skill);
    auto waiting = exec(context, dialog);
    co_await std::move(waiting);
}

} // namespace norbrel
