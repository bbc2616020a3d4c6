/*
 * Shows the controller's dynamic skills as a header with counts above a sideways scrolling strip
 * of chips. rebuild() reads the skills and the active names afresh, drops the old widgets and
 * makes new ones, so nothing about a skill is remembered between two runs. It runs at
 * construction, on a controller notification and on a language change.
 */
#include "mcp_ui_core/widgets/dynamic_skill_dock.h"

#include "mcp_ui_core/playground_controller.h"
#include "mcp_ui_core/widgets/chat_bubble_parts.h"
#include "mcp_ui_core/widgets/embedded_llm/picker_host.h"
#include "mcp_ui_core/widgets/layout_rows.h"
#include "mcp_ui_core/widgets/relabel.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

namespace mcp_ui_core {

DynamicSkillDock::DynamicSkillDock(PlaygroundController& controller, QWidget* parent)
    : QFrame(parent), _controller(controller) {
    setObjectName(QStringLiteral("dynamicSkillDock"));
    _column = new QVBoxLayout(this);
    _column->setContentsMargins(0, 0, 0, 0);
    _column->setSpacing(4);
    // The listener lives in the controller, so it holds a weak pointer and does nothing once the
    // dock is gone.
    const QPointer<DynamicSkillDock> self(this);
    _listener = _controller.addListener([self] {
        if (self) self->rebuild();
    });
    rebuild();
    onLanguageChange(this, [this] { rebuild(); });
}

// Takes the listener back, so that the controller does not collect one for each dock that ever
// existed.
DynamicSkillDock::~DynamicSkillDock() { _controller.removeListener(_listener); }

void DynamicSkillDock::rebuild() {
    clearLayout(_column);
    const auto skills = _controller.dynamicSkills();
    // The column is already cleared here, so without skills the dock is left both empty and
    // hidden.
    setVisible(!skills.empty());
    if (skills.empty()) return;
    const QSet<QString> active = _controller.activeSkillNames();
    auto* header = new QHBoxLayout;
    auto* sparkle = new QLabel;
    const QIcon icon = PickerHost::iconOrNone(PickerIcon::magic, QColor(0x14B8A6), 14);
    if (!icon.isNull()) sparkle->setPixmap(icon.pixmap(14, 14));
    header->addWidget(sparkle);
    // With 2 active names and 5 skills, {active} becomes 2 and {total} becomes 5.
    auto* title = new QLabel(chatText("dynamicSkillsHeader")
                                 .replace(QStringLiteral("{active}"), QString::number(active.size()))
                                 .replace(QStringLiteral("{total}"), QString::number(skills.size())));
    title->setObjectName(QStringLiteral("dynamicSkillsHeader"));
    header->addWidget(title, 1);
    _column->addLayout(header);

    auto* strip = new QWidget;
    auto* chips = new QHBoxLayout(strip);
    chips->setContentsMargins(0, 0, 0, 0);
    chips->setSpacing(6);
    for (const auto& skill : skills) {
        const bool on = active.contains(skill.name);
        // Which skills are active is the model's choice; a chip only shows it.
        auto* chip = new QToolButton;
        chip->setObjectName(QStringLiteral("dynamicSkillChip"));
        chip->setText((on ? QStringLiteral("✓ ") : QString()) + skill.name);
        chip->setToolTip(skill.description);
        chip->setProperty("active", on);
        // Tab passes over the chips, as a press on them changes nothing.
        chip->setFocusPolicy(Qt::NoFocus);
        chip->setStyleSheet(on ? QStringLiteral("QToolButton { background: rgba(20, 184, 166, 0.2); border: 1px solid "
                                                "#14B8A6; border-radius: 10px; padding: 2px 8px; }")
                               : QStringLiteral("QToolButton { border: 1px solid rgba(148, 163, 184, 0.5); "
                                                "border-radius: 10px; padding: 2px 8px; }"));
        // The layout already sits on the strip, so adding the chip makes the strip its parent and
        // owner.
        chips->addWidget(chip);
    }
    chips->addStretch(1);
    auto* scroll = new QScrollArea;
    scroll->setObjectName(QStringLiteral("dynamicSkillStrip"));
    // The scroll area takes ownership of the strip, which has its layout and chips by now.
    scroll->setWidget(strip);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    // The height follows the chips plus 14 px, which gives the horizontal scroll bar some room:
    // chips that want 26 px get a strip of 40. Vertical scrolling is off, so a lower strip would
    // cut them.
    scroll->setFixedHeight(strip->sizeHint().height() + 14);
    _column->addWidget(scroll);
}

} // namespace mcp_ui_core
