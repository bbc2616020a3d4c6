/*
 * Shows the active step of a StepListModel in one text field, below a bar with a tab for each step
 * and buttons for the active one. The field shows a borrowed document: bindField() gives it the
 * one of the active entry's controller, and detachField() an idle one before the model releases
 * entries. The buttons call the model, whose signals lead back to rebuildTabs() and bindField().
 * Caret and selection are copied between field and controller in both directions, with _binding
 * set meanwhile so that a copy does not echo. Pasting runs in a coroutine that may resume after
 * the editor has gone.
 */
#include "mcp_ui_core/widgets/sub_prompt_list_editor.h"

#include "mcp_ui_core/mcp_localizations.h"
#include "mcp_ui_core/widgets/layout_rows.h"
#include "mcp_ui_core/widgets/sub_prompt_step_buttons.h"

#include <QEvent>
#include <QShowEvent>
#include <QClipboard>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMimeData>
#include <QPlainTextDocumentLayout>
#include <QPushButton>
#include <QScrollArea>
#include <QTextBlock>
#include <QToolButton>
#include <QVBoxLayout>

namespace mcp_ui_core {

namespace {

QString l10n(const char* key) { return McpPlaygroundLocalizations::of().get(QString::fromLatin1(key)); }

QString numbered(const char* key, int n) { return l10n(key).replace(QStringLiteral("{n}"), QString::number(n)); }

// The parameters are taken by value so that the coroutine's frame holds them across the wait. The
// two QPointers turn null if the editor or the step's controller goes in the meantime, and each is
// checked before the paste goes on.
QCoro::Task<void> pasteInto(QPointer<SubPromptListEditor> editor, QPointer<TextController> target,
                            StepListPolicy::PasteMode mode, SubPromptListEditor::PasteHandler onPaste) {
    if (mode == StepListPolicy::PasteMode::clipboardItems) {
        auto reading = ClipboardContentService::readClipboard();
        const QList<ClipboardPayload> items = co_await reading;
        if (!editor) co_return;
        QList<ClipboardPayload> attachments;
        for (const auto& item : items)
            if (item.type == ClipboardContentType::image || item.type == ClipboardContentType::document)
                attachments << item;
        // Attachments win over text: if the reading yields an image and a text, the handler gets
        // the image and the text is not inserted. A reading without image or document falls
        // through to the plain text below.
        if (!attachments.isEmpty()) {
            if (onPaste) onPaste(attachments);
            co_return;
        }
    }
    if (!target) co_return;
    const QMimeData* data = QGuiApplication::clipboard()->mimeData();
    if (!data || !data->hasText()) co_return;
    const QString text = data->text();
    if (text.isEmpty()) co_return;
    target->replaceSelection(text);
}

} // namespace

void StepTextField::keyPressEvent(QKeyEvent* event) {
    // Caught before the base class, which would insert the clipboard's text itself; here the
    // policy's paste mode decides what becomes of it.
    if (event->matches(QKeySequence::Paste)) {
        event->accept();
        Q_EMIT pasteRequested();
        return;
    }
    QPlainTextEdit::keyPressEvent(event);
}

SubPromptListEditor::SubPromptListEditor(TextController* host, bool chatMode, QList<ToolGroup> toolGroups, int minLines,
                                         int maxLines, ShownText hintText, PasteHandler onPaste, QWidget* leading,
                                         QWidget* trailing, QWidget* parent, StepListPolicy policy)
    : QWidget(parent),
      _minLines(std::max(1, minLines)),
      _maxLines(std::max(minLines, maxLines)),
      _hintText(std::move(hintText)),
      _onPaste(std::move(onPaste)) {
    setObjectName(QStringLiteral("subPromptListEditor"));
    _model = new StepListModel(host, chatMode, std::move(toolGroups), std::move(policy), this);
    _idleDocument = new QTextDocument(this);
    // QPlainTextEdit accepts only documents with this layout. The idle document is what the field
    // shows while no entry is bound, so that it does not keep pointing at a document that is about
    // to go.
    _idleDocument->setDocumentLayout(new QPlainTextDocumentLayout(_idleDocument));

    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);
    root->setSpacing(4);

    _tabBar = new QWidget;
    _tabBar->setObjectName(QStringLiteral("stepTabBar"));
    auto* bar = new QHBoxLayout(_tabBar);
    bar->setContentsMargins(0, 0, 0, 0);
    auto* scroll = new QScrollArea;
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* headerHost = new QWidget;
    _headers = new QHBoxLayout(headerHost);
    _headers->setContentsMargins(0, 0, 0, 0);
    _headers->setSpacing(6);
    scroll->setWidget(headerHost);
    scroll->setFixedHeight(40);
    bar->addWidget(scroll, 1);
    _actions = new QHBoxLayout;
    _actions->setSpacing(2);
    bar->addLayout(_actions);
    root->addWidget(_tabBar);

    auto* row = new QHBoxLayout;
    row->setContentsMargins(0, 0, 0, 0);
    if (leading) row->addWidget(leading, 0, Qt::AlignBottom);
    _field = new StepTextField;
    _field->setObjectName(QStringLiteral("stepField"));
    _field->setTabChangesFocus(true);
    _field->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    row->addWidget(_field, 1, Qt::AlignBottom);
    // Measured once the viewport is laid out for the new look.
    connect(_field, &StepTextField::lookChanged, this, &SubPromptListEditor::fitFieldHeight, Qt::QueuedConnection);
    if (trailing) row->addWidget(trailing, 0, Qt::AlignBottom);
    root->addLayout(row);

    connect(_field, &StepTextField::pasteRequested, this, &SubPromptListEditor::paste);
    connect(_field, &QPlainTextEdit::cursorPositionChanged, this, &SubPromptListEditor::onFieldCursorMoved);
    // A selection can change while the caret's position stays, for example when only its anchor
    // moves, so the caret signal alone would miss it.
    connect(_field, &QPlainTextEdit::selectionChanged, this, &SubPromptListEditor::onFieldCursorMoved);
    // A direct call within the model's emit: the field has let go of the document by the time the
    // model goes on to release the entry.
    connect(_model, &StepListModel::aboutToReplaceEntries, this, &SubPromptListEditor::detachField);
    // Adding or removing a step sends this signal and activeIndexChanged(). The second pass costs
    // little, as rebuildTabs() finds the same look and bindField() the same controller.
    connect(_model, &StepListModel::entriesChanged, this, [this] {
        rebuildTabs();
        bindField();
    });
    connect(_model, &StepListModel::activeIndexChanged, this, [this] {
        rebuildTabs();
        bindField();
    });
    // The model parsed its text in its constructor, before the connections above existed, so the
    // first build is called by hand.
    rebuildTabs();
    bindField();
    // The tabs' texts and the hint in the new language; the replaced tabs go later.
    onLanguageChange(this, [this] {
        rebuildTabs();
        bindField();
    });
}

// The model is a child and is destroyed later, with the base class, and its entries' documents
// with it; the field must not show one of them then.
SubPromptListEditor::~SubPromptListEditor() { detachField(); }

void SubPromptListEditor::update(TextController* host, bool chatMode, QList<ToolGroup> toolGroups) {
    _model->update(host, chatMode, std::move(toolGroups));
}

void SubPromptListEditor::rebuildTabs() {
    const int count = _model->count();
    const bool tabs = !_model->chatMode() && count > 0;
    // The host's clear after each send replaces the steps with ones that look
    // the same. Each button taken out of the window walks the window's whole
    // focus chain, and a long conversation is thousands of widgets: the tabs
    // are built again only when they would look or act otherwise.
    TabsLook look{.tabs = tabs,
                  .count = count,
                  .active = _model->activeIndex(),
                  .language = McpPlaygroundLocalizations::of().languageCode(),
                  .palette = palette().cacheKey()};
    // In chat mode the bar is hidden, so groups, tools and flag stay at their defaults and a
    // change in them does not count as a new look.
    if (tabs) {
        look.groups = _model->toolGroups();
        if (const SubPromptEntry* entry = _model->entry(look.active)) {
            look.tools = entry->enabledToolNames;
            look.stop = entry->stopAfterToolCall;
        }
    }
    if (_tabsLook == look) return;
    _tabsLook = std::move(look);
    clearLayout(_headers);
    clearLayout(_actions);
    _tabBar->setVisible(tabs);
    if (!tabs) return;
    const int active = _model->activeIndex();
    const QPalette pal = palette();
    for (int i = 0; i < count; ++i) {
        auto* header = new QFrame;
        header->setObjectName(QStringLiteral("stepTab%1").arg(i));
        const bool isActive = i == active;
        // The selector names this one frame, so border and background do not pass to the label and
        // close button inside it. The first arg() fills %1; the second takes two texts and fills
        // %2 and %3.
        header->setStyleSheet(
            isActive
                ? QStringLiteral("QFrame#stepTab%1 { border: 1.5px solid %2; border-radius: 8px; background: %3; }")
                      .arg(i)
                      .arg(pal.color(QPalette::Highlight).name(), pal.color(QPalette::AlternateBase).name())
                : QStringLiteral("QFrame#stepTab%1 { border: 1px solid %2; border-radius: 8px; background: %3; }")
                      .arg(i)
                      .arg(pal.color(QPalette::Mid).name(), pal.color(QPalette::Button).name()));
        auto* layout = new QHBoxLayout(header);
        layout->setContentsMargins(6, 2, 4, 2);
        layout->setSpacing(2);
        auto* label = new QPushButton(numbered("stepLabel", i + 1));
        label->setObjectName(QStringLiteral("stepTabLabel%1").arg(i));
        label->setFlat(true);
        QFont f = label->font();
        f.setPointSize(12);
        f.setWeight(isActive ? QFont::Bold : QFont::Medium);
        label->setFont(f);
        // The captured index stays in range because the count is part of the look: adding or
        // removing a step builds all the tabs again.
        connect(label, &QPushButton::clicked, this, [this, i] { _model->setActiveIndex(i); });
        layout->addWidget(label);
        // removeEntry() refuses to remove the last step, so a single tab gets no close button.
        if (count > 1) {
            auto* close = new QToolButton;
            close->setObjectName(QStringLiteral("stepTabClose%1").arg(i));
            close->setAutoRaise(true);
            close->setIcon(PickerHost::iconOrNone(PickerIcon::close, pal.color(QPalette::WindowText), 12));
            close->setToolTip(numbered("deleteStepN", i + 1));
            close->setAccessibleName(close->toolTip());
            connect(close, &QToolButton::clicked, this, [this, i] { _model->removeEntry(i); });
            layout->addWidget(close);
        }
        _headers->addWidget(header);
    }
    _headers->addStretch(1);

    // Not null here: there is at least one entry, and activeIndex() is clamped to the entries. The
    // callbacks below hold the model through a QPointer and do nothing once it has gone.
    SubPromptEntry* entry = _model->entry(active);
    QPointer<StepListModel> model = _model;
    if (!_model->toolGroups().isEmpty()) {
        _actions->addWidget(new _ToolsChecklistButton(entry->enabledToolNames, active, _model->toolGroups(),
                                                      [model, active](ToolSelection names) {
                                                          if (model) model->setEnabledTools(active, std::move(names));
                                                      }));
    }
    // The button sets the opposite of the flag it was built with. From false, a click stores true,
    // entriesChanged() finds a different look, and a new button that will store false takes its
    // place.
    const bool stop = entry->stopAfterToolCall;
    _actions->addWidget(new _StopAfterToolCallBtn(stop, [model, active, stop] {
        if (model) model->setStopAfterToolCall(active, !stop);
    }));
    auto* add =
        new _IconBtn(PickerIcon::plusCircle, pal.color(QPalette::WindowText), l10n("addStepAfter"), [model, active] {
            if (model) model->addEntryAfter(active);
        });
    add->setObjectName(QStringLiteral("addStepButton"));
    _actions->addWidget(add);
    if (count > 1) {
        auto* remove =
            new _IconBtn(PickerIcon::minusCircle, QColor(0xD3, 0x2F, 0x2F), l10n("removeThisStep"), [model, active] {
                if (model) model->removeEntry(active);
            });
        remove->setObjectName(QStringLiteral("removeStepButton"));
        _actions->addWidget(remove);
    }
}

void SubPromptListEditor::detachField() {
    if (!_field) return;
    disconnect(_boundConnection);
    _bound = nullptr;
    // Caret signals sent during the change of document are not the user's and must not be stored
    // as a selection.
    _binding = true;
    _field->setDocument(_idleDocument);
    _binding = false;
}

void SubPromptListEditor::bindField() {
    const int active = _model->activeIndex();
    SubPromptEntry* entry = _model->entry(active);
    TextController* controller = entry ? entry->controller() : nullptr;
    _field->setPlaceholderText(active == 0 ? _hintText() : l10n("continueStepHint"));
    // The field already shows this entry, so its caret and scroll position are left alone. The
    // placeholder is set before this, since the language or the step's index can change while the
    // controller stays. Without a controller the code goes on, to the idle document.
    if (controller == _bound && controller) return;
    disconnect(_boundConnection);
    _bound = controller;
    // _bound already names the new controller, so without the flag a caret signal from
    // setDocument() would overwrite the selection that is read from it below.
    _binding = true;
    _field->setDocument(controller ? controller->document() : _idleDocument);
    if (controller) {
        const TextSelection sel = controller->selection();
        const int length = static_cast<int>(controller->text().size());
        QTextCursor cursor = _field->textCursor();
        if (sel.isValid()) {
            // The start is the anchor and the end the caret, so a selection made backwards keeps
            // its direction: start 5 and end 2 put the caret at 2. Both are clamped, as the stored
            // selection may reach past the text.
            cursor.setPosition(std::clamp(sel.start, 0, length));
            cursor.setPosition(std::clamp(sel.end, 0, length), QTextCursor::KeepAnchor);
        } else {
            cursor.movePosition(QTextCursor::End);
        }
        _field->setTextCursor(cursor);
        _boundConnection =
            connect(controller, &TextController::changed, this, &SubPromptListEditor::onBoundControllerChanged);
        // This connection is not cut when another step is shown, so going from step 1 to 2 and
        // back would add a second one without UniqueConnection. fitFieldHeight() measures whatever
        // document the field holds at the time.
        connect(controller->document(), &QTextDocument::contentsChanged, this, &SubPromptListEditor::fitFieldHeight,
                Qt::UniqueConnection);
    }
    _binding = false;
    fitFieldHeight();
}

void SubPromptListEditor::onFieldCursorMoved() {
    if (_binding || !_bound) return;
    const QTextCursor c = _field->textCursor();
    // Keeps the controller's notification of this selection from coming back through
    // onBoundControllerChanged().
    _binding = true;
    _bound->setSelection(TextSelection{c.anchor(), c.position()});
    _binding = false;
}

void SubPromptListEditor::onBoundControllerChanged() {
    if (_binding || !_bound) return;
    // A selection set on the controller (a paste) moves the field's caret too.
    const TextSelection sel = _bound->selection();
    const QTextCursor c = _field->textCursor();
    // Field and controller share the document, so the text is already in place and just the caret
    // can differ. An equal selection ends here, which covers ordinary typing once both agree.
    if (!sel.isValid() || (sel.start == c.anchor() && sel.end == c.position())) return;
    const int length = static_cast<int>(_bound->text().size());
    QTextCursor cursor(_field->document());
    cursor.setPosition(std::clamp(sel.start, 0, length));
    cursor.setPosition(std::clamp(sel.end, 0, length), QTextCursor::KeepAnchor);
    _binding = true;
    _field->setTextCursor(cursor);
    _binding = false;
}

void SubPromptListEditor::fitFieldHeight() {
    const QFontMetrics fm(_field->font());
    int lines = 0;
    // Counts lines as wrapped on screen, not paragraphs; a block that has no lines laid out yet
    // counts as one. A paragraph wrapped to three lines and a short one give 4. With limits 1 and
    // 5, nine lines give 5 and the field scrolls.
    for (QTextBlock b = _field->document()->begin(); b.isValid(); b = b.next())
        lines += std::max(1, b.layout() ? b.layout()->lineCount() : 1);
    lines = std::clamp(lines, _minLines, _maxLines);
    // Around the text: the frame and what a style sheet adds to it (its
    // border and padding), as the field lays out its viewport once shown.
    const int chrome =
        std::max(2 * _field->frameWidth(), _field->isVisible() ? _field->height() - _field->viewport()->height() : 0);
    const int margin = static_cast<int>(2 * _field->document()->documentMargin());
    // For example, 3 lines of 16 pixels with a margin sum of 8 and a chrome of 2 give 48 + 8 + 2 +
    // 4 = 62.
    _field->setFixedHeight(lines * fm.lineSpacing() + margin + chrome + 4);
}

void StepTextField::changeEvent(QEvent* event) {
    // The base class takes over the new style or font first; the height is measured from the
    // result.
    QPlainTextEdit::changeEvent(event);
    if (event->type() == QEvent::StyleChange || event->type() == QEvent::FontChange) Q_EMIT lookChanged();
}

void StepTextField::showEvent(QShowEvent* event) {
    QPlainTextEdit::showEvent(event);
    // While hidden, the field's height is reckoned from its frame alone; once shown, the viewport
    // tells what a style sheet adds, so it is measured again.
    Q_EMIT lookChanged();
}

void SubPromptListEditor::paste() {
    SubPromptEntry* entry = _model->entry(_model->activeIndex());
    // The task is dropped on purpose: a QCoro task starts at once and runs on without its handle.
    // The target is fixed here, so a paste lands in the step where it was asked for even if
    // another tab is chosen during the wait.
    pasteInto(this, entry ? entry->controller() : nullptr, _model->policy().pasteMode, _onPaste);
}

} // namespace mcp_ui_core
