/*
 * Edits a step list through one text field that is re-pointed at the document of the active
 * entry's controller. Typing goes straight into that document, while adding, removing, selecting
 * and tool choices go to the model. The model's entriesChanged and activeIndexChanged signals then
 * rebuild the tab row and rebind the field, and aboutToReplaceEntries first parks the field on an
 * idle document. Caret and selection are copied between field and controller in both directions,
 * with _binding set during each copy so that one side's signal does not start the other's.
 */
#include "norbrel/widgets/step_list_editor.h"

#include "norbrel/l10n/l.h"
#include "norbrel/widgets/glyph_icon.h"
#include "norbrel/widgets/step_tool_checklist.h"
#include "norbrel_api/models/step.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLayoutItem>
#include <QMimeData>
#include <QPlainTextDocumentLayout>
#include <QPushButton>
#include <QScrollArea>
#include <QTextBlock>
#include <QTextDocument>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

namespace norbrel {

namespace {

using mcp_core::SubPromptStep;
using mcp_ui_core::StepListModel;
using mcp_ui_core::StepListPolicy;
using mcp_ui_core::SubPromptEntry;

// The test is strict: a window 599 px wide is narrow, one of 600 is not.
constexpr int kNarrowBelow = 600;
const QColor kCyan(0x00, 0xAC, 0xC1);

// The task model's reader and writer of the step text, as the shared model takes them.
StepListPolicy taskModelPolicy() {
    // The two functions mirror each other field by field: text, tool names and stop flag. A field
    // added to one must be added to the other, or it is lost when the text is written and read
    // again.
    StepListPolicy p;
    p.parse = [](const QString& text) {
        QList<SubPromptStep> out;
        for (const auto& s : norbrel_api::parseWorkflowSteps(text))
            out.push_back(SubPromptStep(s.text(), s.enabledToolNames(), s.stopAfterToolCall()));
        return out;
    };
    p.serialize = [](const QList<SubPromptStep>& steps) {
        QList<norbrel_api::Step> out;
        for (const auto& s : steps)
            out.push_back(norbrel_api::Step(s.text(), s.enabledToolNames(), s.stopAfterToolCall()));
        return norbrel_api::serializeWorkflowSteps(out);
    };
    p.keepListsWhileAGroupIsEmpty = true;
    p.pasteMode = StepListPolicy::PasteMode::plainText;
    return p;
}

// Empties a layout for a rebuild. It handles widgets and spacers, which is what the header and
// action rows hold; the widgets of a nested layout would not be reached.
void clear(QLayout* layout) {
    while (QLayoutItem* item = layout->takeAt(0)) {
        if (QWidget* w = item->widget()) {
            // Out of the tree at once, so lookups see only the new row; deleted
            // later, since the row may hold the button whose press is running.
            w->hide();
            w->setParent(nullptr);
            w->deleteLater();
        }
        // takeAt hands the item to the caller, and deleting an item does not delete its widget, so
        // the two are released separately. A stretch has no widget and ends here.
        delete item;
    }
}

QToolButton* iconButton(Glyph glyph, const QColor& color, const QString& tooltip, const char* name,
                        std::function<void()> onTap) {
    // The button is made without a parent; the row it is added to gives it one. The tooltip
    // doubles as the accessible name because the button shows only an icon.
    auto* b = new QToolButton;
    b->setObjectName(QLatin1String(name));
    b->setAutoRaise(true);
    b->setIconSize(QSize(20, 20));
    b->setFixedSize(30, 30);
    b->setFocusPolicy(Qt::StrongFocus);
    b->setIcon(glyphIcon(glyph, color, 20));
    b->setToolTip(tooltip);
    b->setAccessibleName(tooltip);
    // The callback is called without a test for an empty function, so callers must pass a real
    // one. It is stored in the connection and goes with the button.
    QObject::connect(b, &QToolButton::clicked, b, [onTap = std::move(onTap)] { onTap(); });
    return b;
}

} // namespace

// ---- the field ----

void StepTextField::keyPressEvent(QKeyEvent* event) {
    // Enter on the number pad arrives with the keypad flag set, which would fail the exact
    // comparisons below. Those comparisons also mean that Ctrl+Shift+Enter is not a shortcut here
    // and reaches the base class.
    const auto mods = event->modifiers() & ~Qt::KeypadModifier;
    const int key = event->key();
    if (mods == Qt::ControlModifier && (key == Qt::Key_Return || key == Qt::Key_Enter)) {
        event->accept();
        Q_EMIT addStepRequested();
        return;
    }
    if (mods == Qt::ControlModifier && (key == Qt::Key_Up || key == Qt::Key_Down)) {
        event->accept();
        // Only a direction is sent, -1 for up and 1 for down; the editor adds it to the active
        // index. With step 2 active, Ctrl+Up asks for step 1.
        Q_EMIT moveRequested(key == Qt::Key_Up ? -1 : 1);
        return;
    }
    // Delete is taken over only in an empty, editable document. In any other case it falls through
    // to the base class and removes text as usual.
    if (mods == Qt::NoModifier && key == Qt::Key_Delete && document()->isEmpty() && !isReadOnly()) {
        event->accept();
        Q_EMIT removeEmptyRequested();
        return;
    }
    // Meta+V pastes as Ctrl+V does (the platform binds only the latter).
    if (mods == Qt::MetaModifier && key == Qt::Key_V) {
        event->accept();
        if (!isReadOnly()) paste();
        return;
    }
    QPlainTextEdit::keyPressEvent(event);
}

bool StepTextField::canInsertFromMimeData(const QMimeData* source) const { return source && source->hasText(); }

void StepTextField::insertFromMimeData(const QMimeData* source) {
    // Images and files are refused: a step holds text only.
    if (!source || !source->hasText()) return;
    // Nothing is inserted here. The editor receives the text by signal and writes it through the
    // entry's controller, so a paste takes the same path as other changes made on the controller.
    // An empty text sends no signal and leaves the selection alone.
    const QString text = source->text();
    if (!text.isEmpty()) Q_EMIT pasteRequested(text);
}

// ---- the editor ----

StepListEditor::StepListEditor(TextController* controller, bool chatMode, bool readOnly, QList<ToolGroup> toolGroups,
                               int minLines, int maxLines, std::optional<QString> hintText,
                               std::function<void()> onToolsChanged, QWidget* parent)
    : QWidget(parent),
      _minLines(std::max(1, minLines)),
      _maxLines(std::max(std::max(1, minLines), maxLines)),
      _hintText(std::move(hintText)),
      _onToolsChanged(std::move(onToolsChanged)),
      _readOnly(readOnly) {
    setObjectName(QStringLiteral("stepListEditor"));
    // The model is a child of the editor and is built before anything connects to it, so signals
    // it sends while being built are not seen here.
    _model = new StepListModel(controller, chatMode, std::move(toolGroups), taskModelPolicy(), this);
    // The field shows this document whenever no entry is bound. QPlainTextEdit refuses a document
    // whose layout is not a QPlainTextDocumentLayout, hence the explicit layout.
    _idleDocument = new QTextDocument(this);
    _idleDocument->setDocumentLayout(new QPlainTextDocumentLayout(_idleDocument));

    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);
    root->setSpacing(6);

    _tabBar = new QWidget(this);
    _tabBar->setObjectName(QStringLiteral("stepTabBar"));
    auto* bar = new QHBoxLayout(_tabBar);
    bar->setContentsMargins(0, 0, 0, 0);
    bar->setSpacing(4);
    auto* scroll = new QScrollArea(_tabBar);
    scroll->setObjectName(QStringLiteral("stepTabScroll"));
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
    // The action buttons sit beside the scroll area, not inside it, so they stay in view however
    // far the tabs are scrolled.
    _actions = new QHBoxLayout;
    _actions->setSpacing(2);
    bar->addLayout(_actions);
    root->addWidget(_tabBar);

    _field = new StepTextField(this);
    _field->setObjectName(QStringLiteral("stepField"));
    // Tab moves the focus on instead of putting a tab character into the step.
    _field->setTabChangesFocus(true);
    _field->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    _field->setReadOnly(readOnly);
    QFont f = _field->font();
    f.setPixelSize(14);
    _field->setFont(f);
    root->addWidget(_field);

    connect(_field, &StepTextField::pasteRequested, this, &StepListEditor::_handlePaste);
    connect(_field, &StepTextField::addStepRequested, this, [this] {
        // Chat mode has a single step, so the shortcut does nothing there.
        if (!_readOnly && !_model->chatMode()) _addEntryAfter(_model->activeIndex());
    });
    connect(_field, &StepTextField::moveRequested, this,
            [this](int delta) { _model->setActiveIndex(_model->activeIndex() + delta); });
    connect(_field, &StepTextField::removeEmptyRequested, this, [this] {
        if (!_readOnly) _removeEntry(_model->activeIndex());
    });
    connect(_field, &QPlainTextEdit::cursorPositionChanged, this, &StepListEditor::onFieldCursorMoved);
    // Both signals are needed: dropping a selection while the caret stays put moves only the
    // anchor, which cursorPositionChanged does not report.
    connect(_field, &QPlainTextEdit::selectionChanged, this, &StepListEditor::onFieldCursorMoved);
    // Must run before the entries go, since the field would otherwise still show the document of
    // an entry being replaced.
    connect(_model, &StepListModel::aboutToReplaceEntries, this, &StepListEditor::detachField);
    // The tab row is rebuilt on either signal because its buttons carry the step indexes and the
    // active step's values they were built with. bindField returns early when the active
    // controller is still the same one.
    connect(_model, &StepListModel::entriesChanged, this, [this] {
        _buildTopTabBarWithActions();
        bindField();
    });
    connect(_model, &StepListModel::activeIndexChanged, this, [this] {
        _buildTopTabBarWithActions();
        bindField();
    });
    // The first build is done by hand, as the connections above came too late for anything the
    // model announced during construction.
    _buildTopTabBarWithActions();
    bindField();
    restyleField();
}

// Runs while the child objects still exist, so the field lets go of the entry's document before
// the model is deleted with the other children.
StepListEditor::~StepListEditor() { detachField(); }

void StepListEditor::update(TextController* controller, QList<ToolGroup> toolGroups) {
    // Chat mode is fixed at construction; the present value is simply passed back.
    _model->update(controller, _model->chatMode(), std::move(toolGroups));
}

void StepListEditor::setHintText(std::optional<QString> hintText) {
    _hintText = std::move(hintText);
    // With a later step active the visible hint stays as it is; the new one appears when the first
    // step is bound again.
    _field->setPlaceholderText(placeholderFor(_model->activeIndex()));
}

void StepListEditor::setReadOnly(bool readOnly) {
    if (readOnly == _readOnly) return;
    _readOnly = readOnly;
    _field->setReadOnly(readOnly);
    // Buttons get their enabled state when they are built, so the row is built anew. The tab
    // labels stay enabled, which lets a reader still switch between steps.
    _buildTopTabBarWithActions();
}

QString StepListEditor::placeholderFor(int index) const {
    const L& l = L::of(this);
    // The host's hint applies to the first step only; the later ones get the continuation hint.
    if (index > 0) return l.stepHintContinue();
    return _hintText ? *_hintText : l.stepHintDefault();
}

void StepListEditor::_addEntryAfter(int index) { _model->addEntryAfter(index); }

void StepListEditor::_removeEntry(int index) { _model->removeEntry(index); }

void StepListEditor::_setStopAfterToolCall(int index, bool value) { _model->setStopAfterToolCall(index, value); }

void StepListEditor::_setEnabledTools(int index, std::optional<QStringList> names) {
    // Without this test the callback would report a tool change for an index that has no entry.
    if (!_model->entry(index)) return;
    _model->setEnabledTools(index, std::move(names));
    // Called after the model has taken the names, so the host reads the new state. It also runs
    // when the names equal the earlier ones.
    if (_onToolsChanged) _onToolsChanged();
}

void StepListEditor::_handlePaste(const QString& text) {
    // This is a public entry point, so the read-only state is checked here as well as in the
    // field's own shortcut.
    if (text.isEmpty() || _readOnly) return;
    SubPromptEntry* entry = _model->entry(_model->activeIndex());
    TextController* target = entry ? entry->controller() : nullptr;
    if (!target) return;
    // The controller follows the field's caret, so its selection is the field's.
    target->replaceSelection(text);
}

// Builds the whole row from scratch. Each callback captures the index that was valid at build
// time, which is why the row has to be rebuilt whenever the entries or the active index change.
void StepListEditor::_buildTopTabBarWithActions() {
    clear(_headers);
    clear(_actions);
    const int count = _model->count();
    // In chat mode, or with no entries, the old buttons are already cleared and the bar is hidden.
    // Past this point there is at least one entry, and the active index is relied on to name one.
    const bool tabs = !_model->chatMode() && count > 0;
    _tabBar->setVisible(tabs);
    if (!tabs) return;
    const int active = _model->activeIndex();
    for (int i = 0; i < count; ++i) _headers->addWidget(_buildTabHeader(i, count, active));
    _headers->addStretch(1);

    const L& l = L::of(this);
    SubPromptEntry* entry = _model->entry(active);
    // The tool checklist answers some time after the press, when the editor may be gone; the
    // guarded pointer then turns the callback into nothing.
    QPointer<StepListEditor> self(this);
    if (!_model->toolGroups().isEmpty()) {
        auto* tools = new _ToolsChecklistButton(entry->enabledToolNames, active, _model->toolGroups(), _narrow,
                                                [self, active](ToolSelection names) {
                                                    if (self) self->_setEnabledTools(active, std::move(names));
                                                });
        tools->setEnabled(!_readOnly);
        _actions->addWidget(tools);
    }
    const bool stop = entry->stopAfterToolCall;
    // The press writes the opposite of the value drawn on this button, so a button built with the
    // flag set clears it.
    auto* stopButton = new _StopAfterToolCallBtn(stop, [self, active, stop] {
        if (self) self->_setStopAfterToolCall(active, !stop);
    });
    stopButton->setEnabled(!_readOnly);
    _actions->addWidget(stopButton);
    auto* add = iconButton(Glyph::plusCircle, kCyan, l.stepAddAfter(), "addStepButton", [self, active] {
        if (self) self->_addEntryAfter(active);
    });
    add->setEnabled(!_readOnly);
    _actions->addWidget(add);
    // A single step gets no remove button here and no close button on its tab.
    if (count > 1) {
        const QColor error = QColor(0xEF, 0x53, 0x50);
        auto* remove = iconButton(Glyph::minusCircle, error, l.stepRemove(), "removeStepButton", [self, active] {
            if (self) self->_removeEntry(active);
        });
        remove->setEnabled(!_readOnly);
        _actions->addWidget(remove);
    }
}

QWidget* StepListEditor::_buildTabHeader(int index, int count, int active) {
    const L& l = L::of(this);
    const QPalette pal = palette();
    const bool isActive = index == active;
    auto* header = new QFrame;
    // The number in the object name is what the style sheet below selects by. The border and
    // background therefore apply to this frame and not to the widgets inside it.
    header->setObjectName(QStringLiteral("stepTab%1").arg(index));
    header->setProperty("active", isActive);
    QColor surface = pal.color(QPalette::Base);
    surface.setAlphaF(0.5f);
    QColor container = pal.color(QPalette::Highlight);
    container.setAlphaF(0.18f);
    const QString rgba = QStringLiteral("rgba(%1,%2,%3,%4)");
    // QColor::name() gives only red, green and blue, so translucent fills need the rgba form.
    const auto css = [&](const QColor& c) { return rgba.arg(c.red()).arg(c.green()).arg(c.blue()).arg(c.alphaF()); };
    // The first arg fills %1 with the index and the second call fills %2 and %3 together. The
    // active tab gets the thicker border and the tinted fill.
    header->setStyleSheet(
        isActive ? QStringLiteral("QFrame#stepTab%1 { border: 1.5px solid %2; border-radius: 10px; background: %3; }")
                       .arg(index)
                       .arg(pal.color(QPalette::Highlight).name(), css(container))
                 : QStringLiteral("QFrame#stepTab%1 { border: 1px solid %2; border-radius: 10px; background: %3; }")
                       .arg(index)
                       .arg(pal.color(QPalette::Mid).name(), css(surface)));
    auto* layout = new QHBoxLayout(header);
    layout->setContentsMargins(8, 2, 4, 2);
    layout->setSpacing(2);
    // Indexes count from 0 and the shown numbers from 1, so index 0 reads as step 1.
    auto* label = new QPushButton(l.stepLabel().arg(index + 1), header);
    label->setObjectName(QStringLiteral("stepTabLabel%1").arg(index));
    label->setProperty("variant", QStringLiteral("text"));
    label->setStyleSheet(QStringLiteral("QPushButton { padding: 2px 6px; }"));
    label->setCursor(Qt::PointingHandCursor);
    QFont f = label->font();
    f.setPixelSize(12);
    f.setWeight(isActive ? QFont::Bold : QFont::Normal);
    label->setFont(f);
    QPointer<StepListEditor> self(this);
    connect(label, &QPushButton::clicked, this, [self, index] {
        if (self) self->_model->setActiveIndex(index);
    });
    layout->addWidget(label);
    if (count > 1) {
        const QColor color = isActive ? pal.color(QPalette::WindowText) : QColor(0xEF, 0x53, 0x50);
        auto* close = new QToolButton(header);
        close->setObjectName(QStringLiteral("stepTabClose%1").arg(index));
        close->setAutoRaise(true);
        close->setIconSize(QSize(14, 14));
        close->setIcon(glyphIcon(Glyph::close, color, 14));
        close->setToolTip(l.stepDelete().arg(index + 1));
        close->setAccessibleName(close->toolTip());
        close->setEnabled(!_readOnly);
        // Removes the tab's own step, which need not be the active one. The press may lead to a
        // rebuild that drops this very button; clear() allows for that by deleting later.
        connect(close, &QToolButton::clicked, this, [self, index] {
            if (self) self->_removeEntry(index);
        });
        layout->addWidget(close);
    }
    return header;
}

void StepListEditor::detachField() {
    if (!_field) return;
    disconnect(_boundConnection);
    // With no bound controller the next bindField cannot take its early return, so it binds afresh
    // even if the same controller comes back.
    _bound = nullptr;
    // Swapping the document moves the field's caret, and that move must not be taken for one by
    // the user.
    _binding = true;
    _field->setDocument(_idleDocument);
    _binding = false;
}

void StepListEditor::bindField() {
    const int active = _model->activeIndex();
    SubPromptEntry* entry = _model->entry(active);
    TextController* controller = entry ? entry->controller() : nullptr;
    // Set before the early return below, because a step can keep its controller while its index
    // changes. One that moves from index 1 to 0 needs the first step's hint.
    _field->setPlaceholderText(placeholderFor(active));
    // Binding again would reset the caret while the user types, so a rebuild of the tabs alone
    // leaves the field untouched.
    if (controller && controller == _bound) return;
    disconnect(_boundConnection);
    _bound = controller;
    _binding = true;
    _field->setDocument(controller ? controller->document() : _idleDocument);
    if (controller) {
        const mcp_ui_core::TextSelection sel = controller->selection();
        const int length = static_cast<int>(controller->text().size());
        QTextCursor cursor = _field->textCursor();
        if (sel.isValid()) {
            // The start becomes the anchor and the end the caret, so a selection made backwards
            // keeps its direction. Both are clamped because QTextCursor ignores a position outside
            // the document: 5 to 12 in a text of 8 characters becomes 5 to 8.
            cursor.setPosition(std::clamp(sel.start, 0, length));
            cursor.setPosition(std::clamp(sel.end, 0, length), QTextCursor::KeepAnchor);
        } else {
            // A controller with no valid selection starts with the caret at the end of its text.
            cursor.movePosition(QTextCursor::End);
        }
        _field->setTextCursor(cursor);
        // The handle is kept so that only this connection is cut when another controller is bound.
        _boundConnection =
            connect(controller, &TextController::changed, this, &StepListEditor::onBoundControllerChanged);
        // This connection is not cut on a switch, so returning to a step would add a second one
        // without UniqueConnection. A late signal from another document does no harm, as the
        // height is measured from the document in the field.
        connect(controller->document(), &QTextDocument::contentsChanged, this, &StepListEditor::fitFieldHeight,
                Qt::UniqueConnection);
    }
    // The caret reaches the controller only when the user moves it: binding is
    // no edit, and a caret move would write the parsed form of the host's text.
    _binding = false;
    fitFieldHeight();
}

void StepListEditor::onFieldCursorMoved() {
    // Skips caret moves caused by binding or by the controller itself, and those made on the idle
    // document.
    if (_binding || !_bound) return;
    const QTextCursor c = _field->textCursor();
    _binding = true;
    // Anchor and caret map to start and end in that order, so dragging from 8 back to 3 gives
    // start 8 and end 3. The flag around the call stops the controller's own signal from coming
    // back to the field.
    _bound->setSelection(mcp_ui_core::TextSelection{c.anchor(), c.position()});
    _binding = false;
}

void StepListEditor::onBoundControllerChanged() {
    if (_binding || !_bound) return;
    // A selection set on the controller (a paste) moves the field's caret too.
    const mcp_ui_core::TextSelection sel = _bound->selection();
    const QTextCursor c = _field->textCursor();
    // The controller's signal may come without a selection change. When the field already agrees,
    // setting the cursor again would be pointless, so only a real difference goes on.
    if (!sel.isValid() || (sel.start == c.anchor() && sel.end == c.position())) return;
    const int length = static_cast<int>(_bound->text().size());
    QTextCursor cursor(_field->document());
    cursor.setPosition(std::clamp(sel.start, 0, length));
    cursor.setPosition(std::clamp(sel.end, 0, length), QTextCursor::KeepAnchor);
    _binding = true;
    _field->setTextCursor(cursor);
    _binding = false;
}

void StepListEditor::fitFieldHeight() {
    const QFontMetrics fm(_field->font());
    int lines = 0;
    // Counts lines as shown, wrapped ones included. A block not yet laid out reports 0 lines and
    // counts as 1. Two paragraphs, one of them wrapped to three lines, give 4.
    for (QTextBlock b = _field->document()->begin(); b.isValid(); b = b.next())
        lines += std::max(1, b.layout() ? b.layout()->lineCount() : 1);
    // The constructor keeps the minimum at 1 or more and the maximum at least as large, as
    // std::clamp requires. With limits of 3 and 8, one line still gets room for 3, and 12 lines
    // get 8 and scroll.
    lines = std::clamp(lines, _minLines, _maxLines);
    const int frame = 2 * _field->frameWidth() + static_cast<int>(2 * _field->document()->documentMargin());
    // The 12 matches the 6 px of padding above and below the text in restyleField; the two must
    // change together.
    _field->setFixedHeight(lines * fm.lineSpacing() + frame + 12);
}

void StepListEditor::restyleField() {
    const int side = _narrow ? 10 : 14;
    const int radius = _narrow ? 16 : 24;
    _field->setProperty("narrow", _narrow);
    // Sets the padding that fitFieldHeight counts on. Only the side padding and the radius depend
    // on the width, so the height formula holds in both forms.
    _field->setStyleSheet(
        QStringLiteral("QPlainTextEdit { border: 1px solid palette(mid); border-radius: %1px; padding: 6px %2px; }")
            .arg(radius)
            .arg(side));
}

void StepListEditor::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // The window's width decides, not the editor's own (a section may be narrower).
    const bool narrow = window()->width() < kNarrowBelow;
    // The row is rebuilt only when the limit is crossed, since the tools button takes the narrow
    // flag at construction and opens its checklist accordingly.
    if (narrow != _narrow) {
        _narrow = narrow;
        restyleField();
        _buildTopTabBarWithActions();
    }
    // Needed on every resize: a new width wraps the text differently and changes the number of
    // lines.
    fitFieldHeight();
}

void StepListEditor::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    // Labels and tooltips are read from the translations when built, so a new language needs a new
    // row. The model is tested because it is null until the constructor body has made it.
    if (event->type() == QEvent::LanguageChange && _model) {
        _buildTopTabBarWithActions();
        _field->setPlaceholderText(placeholderFor(_model->activeIndex()));
    }
}

} // namespace norbrel
