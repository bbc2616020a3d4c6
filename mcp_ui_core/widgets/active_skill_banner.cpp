/*
 * Shows the active skill as a wide button with an unload button beside it, both made anew whenever
 * the controller notifies or the language changes. The controller holds the only state: `rebuild`
 * reads the skill from it, and `unload` writes back to it without touching the widgets. The
 * listener is added in the constructor and removed in the destructor, so the controller must still
 * exist then.
 */
#include "mcp_ui_core/widgets/active_skill_banner.h"

#include "mcp_ui_core/playground_controller.h"
#include "mcp_ui_core/widgets/chat_bubble_parts.h"
#include "mcp_ui_core/widgets/embedded_llm/picker_host.h"
#include "mcp_ui_core/widgets/layout_rows.h"
#include "mcp_ui_core/widgets/relabel.h"
#include "mcp_ui_core/widgets/skill_details_dialog.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

namespace mcp_ui_core {

namespace {

// One line cut with an ellipsis at the label's width.
class ElidedLabel : public QLabel {
public:
    ElidedLabel(QString text, const char* name) : _full(std::move(text)) {
        setObjectName(QString::fromLatin1(name));
        setToolTip(_full);
        setMinimumWidth(40);
        // With the width hint ignored, a long name or description cannot widen the banner; the
        // layout decides the width and the text is cut to it.
        setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        setText(_full);
    }
    const QString& fullText() const { return _full; }

protected:
    void resizeEvent(QResizeEvent* event) override {
        QLabel::resizeEvent(event);
        // Cut from `_full`, not from the shown text, so a label that grows wider gets its words
        // back.
        setText(fontMetrics().elidedText(_full, Qt::ElideRight, width()));
    }

private:
    QString _full;
};

} // namespace

ActiveSkillBanner::ActiveSkillBanner(PlaygroundController& controller, QWidget* parent)
    : QFrame(parent), _controller(controller) {
    setObjectName(QStringLiteral("activeSkillBanner"));
    _row = new QHBoxLayout(this);
    _row->setContentsMargins(0, 0, 0, 0);
    const QPointer<ActiveSkillBanner> self(this);
    _listener = _controller.addListener([self] {
        if (self) self->rebuild();
    });
    // The listener reports later changes only; a skill that is already active is shown by this
    // call.
    rebuild();
    onLanguageChange(this, [this] { rebuild(); });
}

ActiveSkillBanner::~ActiveSkillBanner() { _controller.removeListener(_listener); }

void ActiveSkillBanner::rebuild() {
    // Cleared before the check for a skill, so nothing of the previous one remains when there is
    // none.
    clearLayout(_row);
    const auto& skill = _controller.activeSkill();
    setVisible(skill.has_value());
    if (!skill) return;
    auto* banner = new QPushButton;
    banner->setObjectName(QStringLiteral("activeSkillOpen"));
    // Inside a dialog an auto-default button could be pressed by Enter typed in another field.
    banner->setAutoDefault(false);
    // The button has no text of its own, only labels laid on it, so a screen reader needs the name
    // set here.
    banner->setAccessibleName(chatText("activeSkillPrefix") + skill->name());
    banner->setStyleSheet(
        QStringLiteral("#activeSkillOpen { background: rgba(245, 158, 11, 0.14); border: 1px solid "
                       "rgba(245, 158, 11, 0.45); border-radius: 10px; text-align: left; }"));
    auto* line = new QHBoxLayout(banner);
    line->setContentsMargins(10, 6, 10, 6);
    auto* sparkle = new QLabel;
    const QIcon icon = PickerHost::iconOrNone(PickerIcon::magic, QColor(0xF59E0B), 16);
    if (!icon.isNull()) sparkle->setPixmap(icon.pixmap(16, 16));
    line->addWidget(sparkle);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(0);
    auto* name = new ElidedLabel(chatText("activeSkillPrefix") + skill->name(), "activeSkillName");
    name->setStyleSheet(QStringLiteral("color: #B45309; font-weight: bold;"));
    texts->addWidget(name);
    const QString description = skill->effectiveDescription();
    if (!description.isEmpty()) texts->addWidget(new ElidedLabel(description, "activeSkillDescription"));
    line->addLayout(texts, 1);
    auto* chevron = new QLabel(QStringLiteral("›"));
    line->addWidget(chevron);
    // A push button takes its size hint from its own text and icon, not from a layout inside it,
    // so the height is given by hand: 36 for the name alone, 50 with a description below it.
    banner->setMinimumHeight(description.isEmpty() ? 36 : 50);
    const QPointer<ActiveSkillBanner> self(this);
    connect(banner, &QPushButton::clicked, this, [self] {
        if (self) self->openDetails();
    });
    // The stretch gives the button all the spare width; the close button keeps its own size.
    _row->addWidget(banner, 1);
    auto* close = new QToolButton;
    close->setObjectName(QStringLiteral("activeSkillUnload"));
    close->setToolTip(chatText("unloadActiveSkillTooltip"));
    close->setAccessibleName(chatText("unloadActiveSkillTooltip"));
    close->setIcon(PickerHost::iconOrNone(PickerIcon::close, palette().color(QPalette::Text), 16));
    // Without an icon the button would be blank, so a text sign stands in.
    if (close->icon().isNull()) close->setText(QStringLiteral("×"));
    close->setAutoRaise(true);
    connect(close, &QToolButton::clicked, this, [self] {
        if (self) self->unload();
    });
    _row->addWidget(close);
}

void ActiveSkillBanner::openDetails() {
    const auto& skill = _controller.activeSkill();
    // The skill is read again at the press and may be gone by then; dereferencing the empty
    // optional would be undefined.
    if (!skill) return;
    SkillDetailsDialog::show(this, *skill, _controller);
}

// An empty optional stands for no active skill; the banner hides once the listener runs `rebuild`.
void ActiveSkillBanner::unload() { _controller.setActiveSkill(std::nullopt); }

} // namespace mcp_ui_core
