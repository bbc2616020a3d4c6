/*
 * Builds the read-only view of a skill and runs what its buttons start. Labels are bound to the
 * language table, while the skill's own wording is set once. Closing answers the host with an
 * empty value, and the edit button only emits editRequested. show turns that signal into a flag,
 * waits for the host to end the dialog and then hands the skill to editInWizard, which awaits the
 * wizard, stores the result and refreshes the active skill. Pages can go while these coroutines
 * wait, so they ask a guard before they go on.
 */
#include "mcp_ui_core/widgets/skill_details_dialog.h"

#include "mcp_ui_core/mcp_localizations.h"
#include "mcp_ui_core/widgets/relabel.h"
#include "mcp_ui_core/playground_controller.h"
#include "mcp_ui_core/widgets/embedded_llm/flow_layout.h"
#include "mcp_ui_core/widgets/embedded_llm/picker_host.h"
#include "mcp_ui_core/widgets/skill_wizard_dialog.h"

#include "mcp_core/utils/error_text.h"

#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

#include <memory>

namespace mcp_ui_core {

namespace {

QString l10n(const char* key) { return McpPlaygroundLocalizations::of().get(QString::fromLatin1(key)); }

QLabel* sectionLabel(ShownText text, const char* name) {
    auto* label = labelled(new QLabel, std::move(text));
    label->setObjectName(QString::fromLatin1(name));
    QFont f = label->font();
    f.setBold(true);
    label->setFont(f);
    return label;
}

QLabel* plainText(const QString& text, const char* name) {
    auto* label = new QLabel(text);
    label->setObjectName(QString::fromLatin1(name));
    label->setWordWrap(true);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    return label;
}

// The details column that both layouts show.
QWidget* buildDetailsContent(const SkillDef& skill, const QColor& ink) {
    // Created without a parent: the scroll area takes ownership when the constructor passes the
    // column to setWidget. A section without content is left out together with its heading, but
    // the skill's text is shown even when empty.
    auto* column = new QWidget;
    auto* col = new QVBoxLayout(column);
    col->setSpacing(8);
    if (!skill.goal().isEmpty()) {
        col->addWidget(sectionLabel(tableText("goal"), "skillGoalLabel"));
        col->addWidget(plainText(skill.goal(), "skillGoalText"));
    }
    if (!skill.description().isEmpty()) {
        col->addWidget(sectionLabel(tableText("description"), "skillDescriptionLabel"));
        col->addWidget(plainText(skill.description(), "skillDescriptionText"));
    }
    if (!skill.toolNames().isEmpty()) {
        // Captured by value, because the composing function can run long after this one has
        // returned: three tools put "3" in place of {count}.
        const QString count = QString::number(skill.toolNames().size());
        col->addWidget(
            sectionLabel([count] { return l10n("requiredToolsCount").replace(QStringLiteral("{count}"), count); },
                         "skillToolsLabel"));
        auto* chips = new QWidget;
        chips->setObjectName(QStringLiteral("skillToolChips"));
        auto* flow = new FlowLayout(chips, 6);
        for (const QString& name : skill.toolNames()) {
            // A tool button only for its look of icon and name: nothing is connected to its click,
            // and NoFocus keeps Tab from stopping at it.
            auto* chip = new QToolButton;
            chip->setObjectName(QStringLiteral("skillToolChip"));
            chip->setText(name);
            chip->setIcon(PickerHost::iconOrNone(PickerIcon::wrench, ink, 12));
            chip->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
            chip->setFocusPolicy(Qt::NoFocus);
            flow->addWidget(chip);
        }
        col->addWidget(chips);
    }
    col->addWidget(sectionLabel(
        [] { return l10n("skillContentLabel").replace(QStringLiteral("{site}"), SkillWizardDialog::siteName()); },
        "skillContentLabel"));
    auto* box = new QLabel(skill.skillDef());
    box->setObjectName(QStringLiteral("skillContentText"));
    QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    mono.setPixelSize(12);
    box->setFont(mono);
    box->setWordWrap(true);
    // Markdown and any tags in the skill must appear as written; the label's default would guess
    // the format and could render them.
    box->setTextFormat(Qt::PlainText);
    box->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    box->setStyleSheet(
        QStringLiteral("QLabel#skillContentText { border: 1px solid palette(mid); border-radius: 8px; "
                       "padding: 8px; }"));
    col->addWidget(box);
    col->addStretch(1);
    return column;
}

} // namespace

// `fullWindow` picks the layout: the close cross leads the top row and Unload spans the bottom,
// otherwise an icon leads and the bottom row ends with a Close button. Whether the skill is active
// is read once here, by id, so Unload neither appears nor goes while the dialog is open.
SkillDetailsDialog::SkillDetailsDialog(SkillDef skill, PlaygroundController& controller, bool fullWindow,
                                       QWidget* parent)
    : QWidget(parent), _skill(std::move(skill)), _controller(controller) {
    setObjectName(QStringLiteral("skillDetails"));
    const QColor ink = palette().color(QPalette::WindowText);
    const bool active = _controller.activeSkill() && _controller.activeSkill()->id() == _skill.id();
    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(16, 12, 16, 12);

    auto* top = new QHBoxLayout;
    auto* title = new QLabel;
    title->setObjectName(QStringLiteral("skillDetailsTitle"));
    QFont bold = title->font();
    bold.setBold(true);
    bold.setPixelSize(18);
    title->setFont(bold);
    // Ignored takes the width of the text out of the layout's sums, so a long skill name cannot
    // widen the dialog: the label gets what the row leaves, at least 80 pixels, and the tooltip
    // holds the whole title.
    title->setMinimumWidth(80);
    title->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    relabelOnLanguageChange(title, [title, name = _skill.name()] {
        const QString titleText = l10n("skillTitle").replace(QStringLiteral("{name}"), name);
        title->setToolTip(titleText);
        title->setText(titleText);
    });
    auto* edit = new QToolButton;
    edit->setObjectName(QStringLiteral("skillDetailsEdit"));
    edit->setIcon(PickerHost::iconOrNone(PickerIcon::magic, ink, 18));
    labelled(edit, "editInSkillWizard");
    tooltipped(edit, "editInSkillWizard", true);
    connect(edit, &QToolButton::clicked, this, &SkillDetailsDialog::editRequested);
    auto* close = new QToolButton;
    close->setObjectName(QStringLiteral("skillDetailsClose"));
    close->setIcon(PickerHost::iconOrNone(PickerIcon::close, ink, 18));
    tooltipped(close, "close", true);
    connect(close, &QToolButton::clicked, this, [this] {
        if (PickerHost::isInstalled()) PickerHost::current().answer(this, QVariant());
    });
    if (fullWindow) {
        top->addWidget(close);
    } else {
        auto* sparkle = new QLabel;
        sparkle->setPixmap(
            PickerHost::iconOrNone(PickerIcon::magic, palette().color(QPalette::Highlight), 22).pixmap(22, 22));
        top->addWidget(sparkle);
    }
    top->addWidget(title, 1);
    top->addWidget(edit);
    root->addLayout(top);

    auto* scroll = new QScrollArea;
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidget(buildDetailsContent(_skill, ink));
    // With the two side margins of 16 this makes 712 pixels, which fits the maxWidth of 740 that
    // show asks for; a larger value has to keep within it.
    if (!fullWindow) scroll->setMinimumWidth(680);
    root->addWidget(scroll, 1);

    auto* actions = new QHBoxLayout;
    if (active) {
        auto* unload = labelled(new QPushButton(PickerHost::iconOrNone(PickerIcon::close, ink, 16), QString()),
                                fullWindow ? "unloadActiveSkill" : "unload");
        unload->setObjectName(QStringLiteral("skillDetailsUnload"));
        unload->setFlat(!fullWindow);
        connect(unload, &QPushButton::clicked, this, &SkillDetailsDialog::unload);
        if (fullWindow) {
            actions->addWidget(unload, 1);
        } else {
            actions->addStretch(1);
            actions->addWidget(unload);
        }
    } else if (!fullWindow) {
        actions->addStretch(1);
    }
    if (!fullWindow) {
        auto* closeButton = labelled(new QPushButton, "close");
        closeButton->setObjectName(QStringLiteral("skillDetailsCloseButton"));
        closeButton->setDefault(true);
        connect(closeButton, &QPushButton::clicked, close, &QToolButton::click);
        actions->addWidget(closeButton);
    }
    root->addLayout(actions);
    setMinimumSize(360, 360);
}

void SkillDetailsDialog::unload() {
    // The skill is unloaded before the host is answered, because the answer ends this dialog.
    // Without a host only the unloading happens.
    _controller.setActiveSkill(std::nullopt);
    if (PickerHost::isInstalled()) PickerHost::current().answer(this, QVariant());
}

// Below 600 pixels of window width the details fill the window: 599 does, 600 still gives a
// dialog. The dialog gets a copy of the skill, since this coroutine's own goes on to the wizard
// after the close.
QCoro::Task<void> SkillDetailsDialog::show(QWidget* context, SkillDef skill, PlaygroundController& controller) {
    if (!context || !PickerHost::isInstalled()) co_return;
    const bool narrow = context->window()->width() < 600;
    auto* content = new SkillDetailsDialog(skill, controller, narrow);
    // Shared by the handler and this coroutine, because the content may be gone when the flag is
    // read after the wait.
    auto edit = std::make_shared<bool>(false);
    connect(content, &SkillDetailsDialog::editRequested, content, [content, edit] {
        *edit = true;
        PickerHost::current().answer(content, QVariant());
    });
    HostDialogShape shape;
    shape.fullScreen = narrow;
    shape.maxWidth = 740;
    shape.heightPercent = 85;
    QPointer<QWidget> host(context);
    auto presenting = PickerHost::current().present(context, content, shape);
    co_await presenting;
    if (!*edit || !host) co_return;
    auto editing = editInWizard(host, std::move(skill), controller);
    co_await editing;
}

// Awaits the wizard and then the store, and touches the active skill only after a successful
// write. A cancelled wizard gives no skill, and nothing is saved.
QCoro::Task<void> SkillDetailsDialog::editInWizard(QWidget* context, SkillDef skill, PlaygroundController& controller) {
    QPointer<QWidget> host(context);
    auto asking = SkillWizardDialog::show(context, controller, std::move(skill));
    const std::optional<SkillDef> edited = co_await asking;
    // The controller lives as long as the page that opened the wizard.
    if (!edited || !host) co_return;
    // The store's write can end after the page and its controller are gone
    // (a quit while it writes): only the guard may be asked then.
    const auto alive = controller.lifetimeGuard();
    try {
        auto saving = controller.saveSkill(*edited);
        co_await saving;
    } catch (const std::exception& e) {
        if (host && PickerHost::isInstalled())
            PickerHost::current().showSnack(host, mcp_core::errorText(e), SnackTone::error, 4);
        co_return;
    }
    if (!alive()) co_return;
    // Compared by id, which the wizard keeps for an edited skill, so a renamed one is still
    // recognised. The active skill is read only now because it can have changed during the write;
    // a different one stays untouched.
    if (controller.activeSkill() && controller.activeSkill()->id() == edited->id()) controller.setActiveSkill(*edited);
}

} // namespace mcp_ui_core
