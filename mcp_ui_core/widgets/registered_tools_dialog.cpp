/*
 * Shows two tabs of tool cards, one for the in-process tools and one for the servers' tools.
 * show() reads both lists from the controller, builds the dialog and waits while the picker host
 * presents it; the constructor fills each tab through toolList(), which makes one toolCard() per
 * tool. Every card is built complete with its lower part hidden, so a press only toggles
 * visibility. Headings and tooltips are bound to the language change, while names, descriptions
 * and schemas stay as they were read.
 */
#include "mcp_ui_core/widgets/registered_tools_dialog.h"
#include "mcp_ui_core/utils/text_contrast.h"

#include "mcp_ui_core/mcp_localizations.h"
#include "mcp_ui_core/widgets/relabel.h"
#include "mcp_ui_core/playground_controller.h"
#include "mcp_ui_core/widgets/embedded_llm/picker_host.h"

#include <nlohmann/json.hpp>

#include <QClipboard>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPointer>
#include <QScrollArea>
#include <QTabWidget>
#include <QToolButton>
#include <QVBoxLayout>

namespace mcp_ui_core {

namespace {

// Looks the text up at the moment of the call, so it suits relabel steps and passing notices; a
// text that stays on a widget goes through labelled().
QString l10n(const char* key) { return McpPlaygroundLocalizations::of().get(QString::fromLatin1(key)); }

// The label has no parent until a layout takes it. Callers that pass an empty text have labelled()
// fill it.
QLabel* boldLabel(const QString& text) {
    auto* label = new QLabel(text);
    QFont f = label->font();
    f.setBold(true);
    label->setFont(f);
    return label;
}

} // namespace

// Returns a card without a parent; the caller's layout takes it over. `tool` is only read during
// the call, as the labels and the copy action hold their own strings.
QWidget* RegisteredToolsDialog::toolCard(const mcp_core::MCPTool& tool) {
    auto* card = new QFrame;
    card->setObjectName(QStringLiteral("toolCard_") + tool.name());
    card->setFrameShape(QFrame::StyledPanel);
    auto* col = new QVBoxLayout(card);
    auto* head = new QToolButton;
    head->setObjectName(QStringLiteral("toolCardHead"));
    head->setToolButtonStyle(Qt::ToolButtonTextOnly);
    head->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    head->setAutoRaise(true);
    auto* headLayout = new QVBoxLayout(head);
    headLayout->addWidget(boldLabel(tool.name()));
    // A missing description gets a placeholder that follows the language; a given one is data and
    // stays fixed.
    auto* subtitle =
        tool.description() ? new QLabel(*tool.description()) : labelled(new QLabel, "noDescriptionProvided");
    subtitle->setObjectName(QStringLiteral("toolSubtitle"));
    subtitle->setWordWrap(true);
    // Room for two lines and 2 px: at a line spacing of 16 that is 34. The rest is cut here and
    // readable in full in the body.
    subtitle->setMaximumHeight(subtitle->fontMetrics().lineSpacing() * 2 + 2);
    headLayout->addWidget(subtitle);
    // A QToolButton works out its size from its own text and icon, not from a layout inside it.
    // Without this minimum the two labels could be squeezed, and it must follow the adding of
    // both.
    head->setMinimumHeight(headLayout->sizeHint().height());
    col->addWidget(head);

    auto* body = new QWidget;
    body->setObjectName(QStringLiteral("toolCardBody"));
    auto* b = new QVBoxLayout(body);
    b->setContentsMargins(0, 0, 0, 0);
    // Missing and empty descriptions both drop the section, so no heading stands over nothing.
    if (tool.description() && !tool.description()->isEmpty()) {
        b->addWidget(labelled(boldLabel(QString()), "description"));
        auto* full = new QLabel(*tool.description());
        full->setObjectName(QStringLiteral("toolDescription"));
        full->setWordWrap(true);
        full->setTextInteractionFlags(Qt::TextSelectableByMouse);
        b->addWidget(full);
    }
    const QString schema = RegisteredToolsDialog::schemaText(tool.inputSchema());
    auto* schemaHead = new QHBoxLayout;
    schemaHead->addWidget(labelled(boldLabel(QString()), "inputSchema"), 1);
    auto* copy = new QToolButton;
    copy->setObjectName(QStringLiteral("copySchemaButton"));
    copy->setIcon(PickerHost::iconOrNone(PickerIcon::copy, card->palette().color(QPalette::WindowText), 16));
    tooltipped(copy, "copyJsonSchema", true);
    // The schema is captured by value because the local string ends with this function. With
    // `card` as context the connection ends with the card.
    QObject::connect(copy, &QToolButton::clicked, card, [card, schema] {
        QGuiApplication::clipboard()->setText(schema);
        if (PickerHost::isInstalled())
            PickerHost::current().showSnack(card, l10n("schemaCopied"), SnackTone::neutral, 1);
    });
    schemaHead->addWidget(copy);
    b->addLayout(schemaHead);
    auto* text = new QPlainTextEdit(schema);
    text->setObjectName(QStringLiteral("toolSchema"));
    text->setReadOnly(true);
    QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    // Nine tenths of the system's fixed font, so 10 points become 9.
    mono.setPointSizeF(mono.pointSizeF() * 0.9);
    text->setFont(mono);
    // n line breaks make n + 1 lines, and one more is spare. At a spacing of 15 px, "{}" has no
    // break and gets 30 px, while a schema with 40 breaks would need 630 and is held at 300, where
    // the box scrolls.
    text->setMinimumHeight(
        std::min(300, (static_cast<int>(schema.count(QLatin1Char('\n'))) + 2) * QFontMetrics(mono).lineSpacing()));
    b->addWidget(text);
    body->setVisible(false);
    col->addWidget(body);
    // isVisible() also depends on the parents, but a press on the head can only come while the
    // card is on screen, so it tells the body's own state.
    QObject::connect(head, &QToolButton::clicked, body, [body] { body->setVisible(!body->isVisible()); });
    return card;
}

namespace {

// `emptyText` is a key of the text table, not the text itself; `name` becomes the scroll area's
// object name.
QWidget* toolList(const std::vector<mcp_core::MCPTool>& tools, const char* emptyText, const QString& name) {
    auto* scroll = new QScrollArea;
    scroll->setObjectName(name);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto* host = new QWidget;
    auto* col = new QVBoxLayout(host);
    if (tools.empty()) {
        auto* empty = labelled(new QLabel, emptyText);
        empty->setObjectName(QStringLiteral("emptyText"));
        empty->setAlignment(Qt::AlignCenter);
        holdReadableTone(empty, QColor(0x808080));
        col->addWidget(empty, 1);
    } else {
        for (const auto& t : tools) col->addWidget(RegisteredToolsDialog::toolCard(t));
        // Takes up the spare height, so that a short list stays at the top instead of spreading
        // out.
        col->addStretch(1);
    }
    scroll->setWidget(host);
    return scroll;
}

} // namespace

// The text for both display and copying; a tool without a schema gives "{}", never an empty box.
QString RegisteredToolsDialog::schemaText(const std::optional<mcp_core::Json>& schema) {
    if (!schema) return QStringLiteral("{}");
    return QString::fromStdString(schema->dump(2));
}

RegisteredToolsDialog::RegisteredToolsDialog(std::vector<mcp_core::MCPTool> inbuilt,
                                             std::vector<mcp_core::MCPTool> server, QWidget* parent)
    : QWidget(parent) {
    setObjectName(QStringLiteral("registeredTools"));
    auto* root = new QVBoxLayout(this);
    auto* top = new QHBoxLayout;
    auto* title = labelled(boldLabel(QString()), "registeredTools");
    title->setObjectName(QStringLiteral("registeredToolsTitle"));
    top->addWidget(title, 1);
    top->addWidget(PickerHost::closeButton(this, QStringLiteral("registeredToolsClose"), tableText("close")));
    root->addLayout(top);
    auto* tabs = new QTabWidget;
    tabs->setObjectName(QStringLiteral("registeredToolsTabs"));
    tabs->addTab(toolList(inbuilt, "noInbuiltTools", QStringLiteral("inbuiltTools")), QString());
    tabs->addTab(toolList(server, "noServerTools", QStringLiteral("serverTools")), QString());
    // Titles are set by index, so 0 and 1 must match the order of the addTab() calls above, which
    // leave them empty.
    relabelOnLanguageChange(tabs, [tabs] {
        tabs->setTabText(0, l10n("inbuiltTools"));
        tabs->setTabText(1, l10n("serverTools"));
    });
    root->addWidget(tabs, 1);
    setMinimumSize(360, 420);
}

// Ends at once, showing nothing, without a context widget or an installed host. The controller is
// read only before the wait, so tools that change later do not appear in an open dialog.
QCoro::Task<void> RegisteredToolsDialog::show(QWidget* context, PlaygroundController& controller) {
    if (!context || !PickerHost::isInstalled()) co_return;
    auto* content =
        new RegisteredToolsDialog(mcp_core::toMCPTools(controller.localTools()), controller.externalTools());
    HostDialogShape shape;
    // A window 599 px wide gets the full-screen form; from 600 on the dialog is limited to 580 by
    // 600.
    shape.fullScreen = context->window()->width() < 600;
    shape.maxWidth = 580;
    shape.maxHeight = 600;
    auto presenting = PickerHost::current().present(context, content, shape);
    co_await presenting;
}

} // namespace mcp_ui_core
