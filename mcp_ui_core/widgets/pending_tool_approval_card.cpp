/*
 * Builds the approval card top to bottom and turns the first press of an answer button into one
 * call of the stored Respond. The constructor creates every widget and connects the three buttons
 * to answer(), which locks the card before it calls out. Colours that depend on the page behind
 * the card are set apart, in applyTones(): the constructor runs it once and changeEvent() again
 * when the palette changes. The argument box sizes itself to its wrapped text whenever its width
 * changes.
 */
#include "mcp_ui_core/widgets/pending_tool_approval_card.h"

#include "mcp_ui_core/utils/chat_content.h"
#include "mcp_ui_core/utils/text_contrast.h"
#include "mcp_ui_core/widgets/chat_bubble_parts.h"
#include "mcp_ui_core/widgets/embedded_llm/flow_layout.h"
#include "mcp_ui_core/widgets/embedded_llm/picker_host.h"

#include <QClipboard>
#include <QEvent>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPlainTextDocumentLayout>
#include <QPlainTextEdit>
#include <QTextBlock>
#include <QApplication>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace mcp_ui_core {

namespace {

// A button that Enter presses too when it has the focus, and never by default.
class AnswerButton : public QPushButton {
public:
    // TabFocus leaves the focus alone on a mouse press. With autoDefault off, a surrounding
    // QDialog does not pick the button as the one Enter presses.
    AnswerButton(const QString& text, const char* name) : QPushButton(text) {
        setObjectName(QString::fromLatin1(name));
        setAutoDefault(false);
        setDefault(false);
        setFocusPolicy(Qt::TabFocus);
    }

protected:
    void keyPressEvent(QKeyEvent* event) override {
        // Repeats of a held key are passed over, so an Enter still held down when the focus
        // arrives here does not answer.
        if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && !event->isAutoRepeat()) {
            if (isEnabled()) click();
            // Accepting the event ends it here, so no parent widget sees the same Enter.
            event->accept();
            return;
        }
        QPushButton::keyPressEvent(event);
    }
};

// The arguments as tall as their wrapped lines, up to a limit: counting the
// text's line breaks alone left a wrapped value or the closing brace behind a
// scroll bar in a box that looked three lines high.
class ArgumentsView : public QPlainTextEdit {
public:
    // In pixels, frame and document margins included; longer text scrolls.
    static constexpr int kMaxHeight = 220;

    // Both bars start off: lines wrap at the widget's width, and a vertical bar would narrow the
    // text and change the very height being measured.
    explicit ArgumentsView(const QString& text) : QPlainTextEdit(text) {
        setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    }

    // Before a layout has set the width this is a first estimate; resizeEvent() corrects it.
    QSize sizeHint() const override { return {QPlainTextEdit::sizeHint().width(), fittedHeight()}; }

protected:
    void resizeEvent(QResizeEvent* event) override {
        QPlainTextEdit::resizeEvent(event);
        // The width decides the wrapping; a new height keeps the width, so this settles.
        const int wanted = fittedHeight();
        // fittedHeight() never exceeds the limit, so reaching it means that text may be cut off
        // and a bar is allowed. Below it every line fits.
        setVerticalScrollBarPolicy(wanted >= kMaxHeight ? Qt::ScrollBarAsNeeded : Qt::ScrollBarAlwaysOff);
        if (wanted != height()) setFixedHeight(wanted);
    }

private:
    // Adds up the heights of all blocks, then the document margin above and below and the frame.
    // Blocks of 60 px in total, a margin of 4 and a frame of 1 give 60 + 8 + 2 = 70; a sum of 300
    // is cut to 220.
    int fittedHeight() const {
        auto* layout = qobject_cast<QPlainTextDocumentLayout*>(document()->documentLayout());
        qreal text = 0;
        for (QTextBlock b = document()->begin(); b.isValid(); b = b.next()) {
            if (layout) {
                // Has the block laid out at the present width, so that its height counts wrapped
                // lines.
                layout->ensureBlockLayout(b);
                text += layout->blockBoundingRect(b).height();
            } else {
                // Without the plain text layout each block counts as one line, whatever its
                // wrapping.
                text += fontMetrics().lineSpacing();
            }
        }
        const QMargins frame = contentsMargins();
        const int h =
            static_cast<int>(std::ceil(text + 2 * document()->documentMargin())) + frame.top() + frame.bottom();
        return std::min(kMaxHeight, h);
    }
};

} // namespace

// Fixed English words, independent of the interface language; the card itself shows
// shownRiskBadgeText(). Network leaves the switch, so a value outside the enum also ends as
// NETWORK. With no default case, a compiler can warn when a new level is not handled.
QString PendingToolApprovalCard::riskBadgeText(mcp_core::ToolRiskLevel level) {
    switch (level) {
    case mcp_core::ToolRiskLevel::read: return QStringLiteral("READ");
    case mcp_core::ToolRiskLevel::write: return QStringLiteral("WRITE");
    case mcp_core::ToolRiskLevel::execute: return QStringLiteral("EXECUTE");
    case mcp_core::ToolRiskLevel::network: break;
    }
    return QStringLiteral("NETWORK");
}

// Must cover the same levels as riskBadgeText(), with the words taken from the chat texts.
QString PendingToolApprovalCard::shownRiskBadgeText(mcp_core::ToolRiskLevel level) {
    switch (level) {
    case mcp_core::ToolRiskLevel::read: return chatText("approvalRiskRead");
    case mcp_core::ToolRiskLevel::write: return chatText("approvalRiskWrite");
    case mcp_core::ToolRiskLevel::execute: return chatText("approvalRiskExecute");
    case mcp_core::ToolRiskLevel::network: break;
    }
    return chatText("approvalRiskNetwork");
}

// Used as the badge's fill; the constructor derives the text colour from it, so a colour changed
// here needs no second edit.
QColor PendingToolApprovalCard::riskBadgeColor(mcp_core::ToolRiskLevel level) {
    switch (level) {
    case mcp_core::ToolRiskLevel::read: return QColor(0x22C55E);
    case mcp_core::ToolRiskLevel::write: return QColor(0xF97316);
    case mcp_core::ToolRiskLevel::execute: return QColor(0xEF4444);
    case mcp_core::ToolRiskLevel::network: break;
    }
    return QColor(0x06B6D4);
}

// Copies what it needs out of `approval` (level, name, arguments as text) and keeps no reference
// to it.
PendingToolApprovalCard::PendingToolApprovalCard(const PendingToolApproval& approval, Respond respond, QWidget* parent)
    : QFrame(parent), _respond(std::move(respond)) {
    setObjectName(QStringLiteral("pendingToolApprovalCard"));
    // The policy bars only Tab and clicks; answer() can still hand the card the focus with
    // setFocus().
    setFocusPolicy(Qt::NoFocus);
    // The selector by object name keeps the border and background off the child widgets. Only the
    // opacity comes from cardTint(): 15 of 255 is written as 0.06, while the red, green and blue
    // are repeated here and must be changed in both places.
    setStyleSheet(QStringLiteral("#pendingToolApprovalCard { border: 1px solid rgba(249, 115, 22, 0.5); "
                                 "border-radius: 12px; background: rgba(249, 115, 22, %1); }")
                      .arg(QString::number(cardTint().alphaF(), 'f', 2)));
    const QColor ink = palette().color(QPalette::Text);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(14, 12, 14, 12);

    auto* header = new QHBoxLayout;
    auto* shield = new QLabel;
    const QIcon shieldIcon = PickerHost::iconOrNone(PickerIcon::warning, QColor(0xF97316), 18);
    if (!shieldIcon.isNull()) shield->setPixmap(shieldIcon.pixmap(18, 18));
    header->addWidget(shield);
    auto* title = new QLabel(chatText("approvalTitle"));
    title->setObjectName(QStringLiteral("approvalTitle"));
    QFont bold = title->font();
    bold.setBold(true);
    title->setFont(bold);
    title->setWordWrap(true);
    header->addWidget(title, 1);
    const QColor badgeColor = riskBadgeColor(approval.riskLevel);
    _badge = new QLabel(shownRiskBadgeText(approval.riskLevel));
    _badge->setObjectName(QStringLiteral("approvalRiskBadge"));
    // Publishes the fill as upper-case text, #22C55E for a read tool, readable without parsing the
    // style sheet.
    _badge->setProperty("tone", badgeColor.name(QColor::HexRgb).toUpper());
    // The level's colour as the fill, and the text that reads on it.
    _badge->setStyleSheet(QStringLiteral("background: %1; color: %2; border-radius: 6px; padding: 2px 8px; "
                                         "font-weight: bold;")
                              .arg(badgeColor.name(), readableOn(badgeColor).name()));
    header->addWidget(_badge);
    column->addLayout(header);

    _toolName = new QLabel;
    _toolName->setObjectName(QStringLiteral("approvalToolName"));
    _toolName->setTextFormat(Qt::RichText);
    // Kept unescaped, because applyTones() writes the whole label anew at each change of tone.
    _toolText = approval.toolName;
    column->addWidget(_toolName);

    // One string feeds both the box and the copy button, so what is copied is what is shown.
    const QString arguments = chat_content::argumentsJson(approval.arguments);
    auto* argsHeader = new QHBoxLayout;
    argsHeader->addWidget(new QLabel(chatText("approvalArguments")), 1);
    auto* copy = new QToolButton;
    copy->setObjectName(QStringLiteral("approvalCopyArguments"));
    copy->setText(chatText("chatCopy"));
    copy->setToolTip(chatText("chatCopy"));
    copy->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    copy->setIcon(PickerHost::iconOrNone(PickerIcon::copy, ink, 14));
    copy->setAutoRaise(true);
    // Like the argument box below, left out of the Tab order, so Tab meets only the three answers
    // and a click here does not move the focus.
    copy->setFocusPolicy(Qt::NoFocus);
    connect(copy, &QToolButton::clicked, this, [this, arguments] {
        QGuiApplication::clipboard()->setText(arguments);
        // The clipboard is already set by now; without a picker host only the notice is missing.
        if (PickerHost::isInstalled())
            PickerHost::current().showSnack(this, chatText("chatArgumentsCopied"), SnackTone::neutral, 1);
    });
    argsHeader->addWidget(copy);
    column->addLayout(argsHeader);
    auto* args = new ArgumentsView(arguments);
    args->setObjectName(QStringLiteral("approvalArgumentsText"));
    args->setReadOnly(true);
    args->setTextInteractionFlags(Qt::TextSelectableByMouse);
    args->setFocusPolicy(Qt::NoFocus);
    QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    mono.setPointSize(12);
    args->setFont(mono);
    // Measured after setFont(), since the line heights depend on the font.
    args->setFixedHeight(args->sizeHint().height());
    column->addWidget(args);

    auto* buttons = new QWidget;
    auto* flow = new FlowLayout(buttons, 8);
    _accept = new AnswerButton(chatText("approvalAccept"), "approvalAccept");
    _deny = new AnswerButton(chatText("approvalDeny"), "approvalDeny");
    _always = new AnswerButton(chatText("approvalAlwaysAllow"), "approvalAlwaysAllow");
    // Needs _toolName, _toolText and all three buttons in place, as it uses them without a check.
    applyTones();
    flow->addWidget(_accept);
    flow->addWidget(_deny);
    flow->addWidget(_always);
    // Set only after the buttons joined the flow: setTabOrder() links widgets of one window, and a
    // button without a parent is a window of its own.
    QWidget::setTabOrder(_accept, _deny);
    QWidget::setTabOrder(_deny, _always);
    connect(_accept, &QPushButton::clicked, this, [this] { answer(ToolApprovalDecision::accept); });
    connect(_deny, &QPushButton::clicked, this, [this] { answer(ToolApprovalDecision::deny); });
    connect(_always, &QPushButton::clicked, this, [this] { answer(ToolApprovalDecision::alwaysAccept); });
    column->addWidget(buttons);
}

QColor PendingToolApprovalCard::cardTint() { return QColor(249, 115, 22, 15); }

// The same on light and dark pages, because this button paints its own ground.
QColor PendingToolApprovalCard::acceptFill() { return QColor(0x15, 0x80, 0x3D); }

// Deny has a transparent fill, so its text lies on the page: a light red for dark pages, a deep
// red for light ones.
QColor PendingToolApprovalCard::denyColor(bool darkGround) {
    return darkGround ? QColor(0xF8, 0x71, 0x71) : QColor(0xB9, 0x1C, 0x1C);
}

QColor PendingToolApprovalCard::toolNameColor(bool darkGround) {
    return darkGround ? QColor(0x93, 0xC5, 0xFD) : QColor(0x1D, 0x4E, 0xD8);
}

// Lightness runs from 0 to 255: white text (255) means a dark ground, black text (0) a light one,
// and exactly 128 still counts as light.
bool PendingToolApprovalCard::onDarkGround() const {
    // A light text is the sign of a dark page; the card's own ground is
    // transparent under a page's style sheet, its text colour is not.
    return palette().color(QPalette::Text).lightness() > 128;
}

// Sets everything that depends on the page's colours: the tool name's markup and the icons and
// style sheets of the answers.
void PendingToolApprovalCard::applyTones() {
    const QColor ink = palette().color(QPalette::Text);
    const bool dark = onDarkGround();
    // The text colour plus 1 or 0 for the ground, so white text gives "#ffffff1". An equal
    // signature skips the rebuild when a palette event changes neither; the first call always
    // passes, as the stored one is empty.
    const QString signature = ink.name() + QString::number(dark);
    if (signature == _tonesSignature) return;
    _tonesSignature = signature;
    // Escaping shows markup characters in a tool name as plain characters. Filling all three
    // places in one arg() call keeps a "%1" inside the name from being replaced.
    _toolName->setText(
        QStringLiteral("<b>%1</b><b style=\"color: %2;\">%3</b>")
            .arg(chatText("approvalTool").toHtmlEscaped(), toolNameColor(dark).name(), _toolText.toHtmlEscaped()));
    // Every answer spells out its fill, so none takes the theme's filled
    // button under its text.
    const QColor accept = acceptFill();
    const QColor onAccept = readableOn(accept);
    _accept->setIcon(PickerHost::iconOrNone(PickerIcon::check, onAccept, 16));
    // The border is 2px in the fill's own colour even without focus, so the focus ring changes its
    // colour and not the button's size.
    _accept->setStyleSheet(QStringLiteral("QPushButton { background: %1; color: %2; border: 2px solid %1; "
                                          "border-radius: 8px; padding: 6px 14px; } "
                                          "QPushButton:focus { border: 2px solid %3; }")
                               .arg(accept.name(), onAccept.name(), ink.name()));
    const QColor deny = denyColor(dark);
    _deny->setIcon(PickerHost::iconOrNone(PickerIcon::cancel, deny, 16));
    _deny->setStyleSheet(QStringLiteral("QPushButton { background: transparent; color: %1; border: 1px solid %1; "
                                        "border-radius: 8px; padding: 6px 14px; } "
                                        "QPushButton:focus { border: 2px solid %2; }")
                             .arg(deny.name(), ink.name()));
    _always->setIcon(PickerHost::iconOrNone(PickerIcon::bolt, ink, 16));
    _always->setStyleSheet(QStringLiteral("QPushButton { background: transparent; color: %1; "
                                          "border: 1px solid rgba(148, 163, 184, 0.7); border-radius: 8px; "
                                          "padding: 6px 14px; } QPushButton:focus { border: 2px solid %1; }")
                               .arg(ink.name()));
}

// The check of _accept covers a palette change that comes while the constructor is still at work,
// before the buttons exist.
void PendingToolApprovalCard::changeEvent(QEvent* event) {
    QFrame::changeEvent(event);
    // Placed on a page of another colour (the card is made before it is placed).
    if (event->type() == QEvent::PaletteChange && _accept) applyTones();
}

// The flag is set before anything else, so a second call returns at once even if it comes from
// within the first.
void PendingToolApprovalCard::answer(ToolApprovalDecision decision) {
    if (_answered) return;
    _answered = true;
    // A disabled button loses the keyboard to the window's next widget; the
    // card keeps it until the view that shows it hands it on.
    if (isAncestorOf(QApplication::focusWidget())) setFocus(Qt::OtherFocusReason);
    for (QPushButton* b : {_accept, _deny, _always}) b->setEnabled(false);
    // The controller may remove the card while it handles the answer.
    const Respond respond = _respond;
    // Must stay last and use no member afterwards, since the card may be gone when it returns; the
    // local copy keeps the callable alive meanwhile. With an empty Respond the press only disables
    // the buttons.
    if (respond) respond(decision);
}

} // namespace mcp_ui_core
