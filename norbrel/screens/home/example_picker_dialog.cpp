/*
 * Shows loaded example tasks as cards in a resizable bottom sheet and answers with the one picked.
 * The constructor builds the frame and starts _load, which stores the full set and calls rebuild;
 * a change of language calls rebuild again on the same set. Rebuild filters the set into _shown
 * and makes one card for each entry, and a card knows its example only by its index there. A click
 * passes that index through choose to the frame's finished signal, where show turns it back into
 * an example.
 */
#include "norbrel/screens/home/example_picker_dialog.h"

#include "norbrel/l10n/l.h"
#include "norbrel/mcp/registry/internal_mcp_texts.h"
#include "norbrel/widgets/relabel.h"
#include "norbrel/screens/home/home_widgets.h"
#include "norbrel/widgets/clamped_label.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollArea>
#include <QVBoxLayout>

namespace norbrel {

namespace {

// Limits of the sheet's height in percent of the window, applied in setSheetHeightPercent, so the
// drag handle can pass on whatever it computes.
constexpr int kMinPercent = 40;
constexpr int kMaxPercent = 95;

DialogOptions sheetOptions() {
    DialogOptions o;
    o.bottomAnchored = true;
    o.heightPercent = 75;
    o.maxWidth = 720;
    o.radius = 20;
    o.fillBelowWidth = 0;
    o.insets = QMargins(0, 0, 0, 0);
    return o;
}

// The bar at the top of the sheet; dragging it moves the sheet's top edge.
class DragHandle : public QWidget {
public:
    explicit DragHandle(ExamplePickerDialog* sheet) : QWidget(sheet), _sheet(sheet) {
        setFixedHeight(20);
        setCursor(Qt::SizeVerCursor);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        QColor c = palette().color(QPalette::WindowText);
        c.setAlphaF(0.3f);
        p.setPen(Qt::NoPen);
        p.setBrush(c);
        // A bar 40 wide and 4 high, centred: in a sheet 720 wide it runs from x = 340 to x = 380.
        p.drawRoundedRect(QRectF(width() / 2.0 - 20, 8, 40, 4), 2, 2);
    }
    void mouseMoveEvent(QMouseEvent* event) override {
        QWidget* layer = _sheet->parentWidget();
        if (!layer || !(event->buttons() & Qt::LeftButton)) return;
        // Measured in the layer the sheet lies in, because the handle itself moves while the sheet
        // is resized and its own coordinates would shift with it.
        const int y = mapTo(layer, event->position().toPoint()).y();
        // The sheet stands on the bottom edge, so its height is what lies below the pointer: in a
        // layer 800 high, y = 200 gives 100 - 25 = 75. A pointer above the layer gives more than
        // 100, which the setter clamps. The max avoids a division by zero in a layer without
        // height.
        const int percent = 100 - y * 100 / std::max(1, layer->height());
        _sheet->setSheetHeightPercent(percent);
    }

private:
    ExamplePickerDialog* _sheet;
};

// One example: a card that reacts to a tap (or Enter and Space) anywhere on it.
class ExampleCard : public KeyButton {
public:
    // Reads everything it needs from the example here and keeps no reference to it, so the list
    // behind it may be replaced while the card still exists.
    ExampleCard(const ExampleTask& example, QWidget* parent) : KeyButton(parent) {
        setObjectName(QStringLiteral("exampleCard"));
        setAccessibleName(example.title);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
        auto* column = new QVBoxLayout(this);
        column->setContentsMargins(16, 12, 16, 12);
        column->setSpacing(6);
        auto* title = new QLabel(example.title, this);
        title->setObjectName(QStringLiteral("exampleTitle"));
        QFont bold = title->font();
        bold.setBold(true);
        title->setFont(bold);
        title->setWordWrap(true);
        column->addWidget(title);
        // An example without tools gets no chip row at all, so the column shows no empty gap for
        // it.
        if (!example.tools.isEmpty()) {
            auto* chips = new QWidget(this);
            chips->setObjectName(QStringLiteral("toolChips"));
            auto* row = new QHBoxLayout(chips);
            row->setContentsMargins(0, 0, 0, 0);
            row->setSpacing(6);
            const QColor fg = palette().color(QPalette::Highlight);
            for (const QString& id : example.tools) {
                auto* chip = new QLabel(chips);
                chip->setObjectName(QStringLiteral("toolChip"));
                chip->setProperty("toolId", id);
                chip->setTextFormat(Qt::RichText);
                // The chip mixes two fonts, the glyph font for the icon and the normal one for the
                // label, hence rich text. The label is escaped because it can be a raw tool id,
                // and one arg call with three values keeps a "%1" inside a label from being
                // replaced in turn.
                chip->setText(QStringLiteral("<span style=\"font-family:'%1'; font-size:14px;\">%2</span>&nbsp;%3")
                                  .arg(glyphFont(14).family(), glyphText(ExamplePickerDialog::_toolIcon(id)),
                                       ExamplePickerDialog::_toolLabel(id, L::of(this)).toHtmlEscaped()));
                chip->setStyleSheet(QStringLiteral("QLabel { font-size: 11px; color: %1; border: 1px solid %1; "
                                                   "border-radius: 8px; padding: 1px 6px; }")
                                        .arg(fg.name()));
                row->addWidget(chip);
            }
            row->addStretch(1);
            column->addWidget(chips);
        }
        // Line breaks and runs of spaces are collapsed so the three lines hold as much text as
        // possible: "Plan\n  a trip" becomes "Plan a trip". The untouched prompt stays available
        // in the property.
        auto* prompt = new ClampedLabel(example.prompt.simplified(), 3, this);
        prompt->setProperty("fullPrompt", example.prompt);
        prompt->setObjectName(QStringLiteral("examplePrompt"));
        column->addWidget(prompt);
        if (example.note && !example.note->isEmpty()) {
            auto* note = new QLabel(*example.note, this);
            note->setObjectName(QStringLiteral("exampleNote"));
            note->setWordWrap(true);
            note->setStyleSheet(
                QStringLiteral("QLabel { color: #FFA726; font-size: 11px; background: rgba(255,167,38,25);"
                               " border: 1px solid #FFA726; border-radius: 6px; padding: 4px 8px; }"));
            column->addWidget(note);
        }
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        // The bottom gives up 2 pixels, not 1, to make room for the shadow, which is the same
        // shape moved down by 1.5. In a card 100 high the shape ends at 98 and the shadow at 99.5,
        // still inside the widget.
        const QRectF r = QRectF(rect()).adjusted(1, 1, -1, -2);
        QColor shadow(0, 0, 0, 30);
        p.setPen(Qt::NoPen);
        p.setBrush(shadow);
        p.drawRoundedRect(r.translated(0, 1.5), 12, 12);
        QColor fill = palette().color(QPalette::Base);
        // Hovering lightens a dark fill and darkens a light one, so the change can be seen in both
        // kinds of theme.
        if (hovered()) fill = fill.lightnessF() < 0.5 ? fill.lighter(120) : fill.darker(104);
        p.setBrush(fill);
        QColor border = palette().color(QPalette::WindowText);
        border.setAlphaF(0.1f);
        p.setPen(QPen(border, 1));
        p.drawRoundedRect(r, 12, 12);
        paintFocus(p, r, 12);
    }
    // Both hints come from the layout, so the card's size follows the labels inside it.
    QSize sizeHint() const override { return layout()->sizeHint(); }
    QSize minimumSizeHint() const override { return layout()->minimumSize(); }

private:
};

} // namespace

ExamplePickerDialog::ExamplePickerDialog(QString hiddenToolId, Loader loader)
    : AdaptiveDialogFrame(sheetOptions()), _hiddenToolId(std::move(hiddenToolId)) {
    setObjectName(QStringLiteral("examplePicker"));
    body()->setContentsMargins(0, 0, 0, 0);
    body()->setSpacing(0);
    body()->addWidget(new DragHandle(this));
    auto* header = new QWidget(this);
    auto* headerColumn = new QVBoxLayout(header);
    headerColumn->setContentsMargins(20, 4, 20, 10);
    auto* titleRow = new QHBoxLayout;
    auto* bulb = new QLabel(header);
    bulb->setPixmap(glyphIcon(Glyph::lightbulb, QColor::fromRgba(0xFFFFC107u), 20).pixmap(20, 20));
    titleRow->addWidget(bulb);
    auto* title = labelled(new QLabel(header), &L::exampleTasks);
    title->setObjectName(QStringLiteral("pickerTitle"));
    QFont bold = title->font();
    bold.setBold(true);
    bold.setPixelSize(17);
    title->setFont(bold);
    titleRow->addWidget(title, 1);
    headerColumn->addLayout(titleRow);
    auto* line = labelled(new QLabel(header), &L::pickerHint);
    line->setWordWrap(true);
    line->setProperty("role", "bodyMedium");
    headerColumn->addWidget(line);
    body()->addWidget(header);
    body()->addWidget(LoadingList::divider(this));
    _body = new LoadingList(QStringLiteral("picker"), this);
    labelled(_body->emptyLabel(), &L::pickerEmpty);
    _body->list()->setStyleSheet(
        QStringLiteral("QScrollArea#pickerList, QScrollArea#pickerList > QWidget > QWidget "
                       "{ background: transparent; }"));
    body()->addWidget(_body, 1);

    // Calling an empty function would throw inside _load, and the sheet would then look as if
    // there were no examples.
    if (!loader) loader = [] { return ExampleTasksService::load(); };
    // Must come after _body is built: a QCoro task starts at once, and a loader that finishes
    // without waiting reaches rebuild() before this call returns.
    _load(std::move(loader));
    // The examples come in each language: a change of language shows the other set.
    relabelOnLanguageChange(_body, [this] {
        // Before loading ends there is nothing to filter, and a rebuild would show the empty text
        // too early. _load calls rebuild itself, with the language active by then.
        if (_examples) rebuild();
    });
}

// The loader is taken by value so that it lives in the coroutine's frame while its task is being
// awaited.
QCoro::Task<void> ExamplePickerDialog::_load(Loader loader) {
    QPointer<ExamplePickerDialog> self(this);
    std::vector<ExampleTask> examples;
    try {
        examples = co_await loader();
    } catch (const std::exception&) {
        examples.clear(); // shown as "No examples available."
    }
    // The sheet may have been closed and deleted during loading; the result is then dropped before
    // any member is touched.
    if (!self) co_return;
    _examples = std::move(examples);
    rebuild();
}

// The hidden tool's examples go first and the language is matched on the rest, so a language whose
// examples all need that tool falls back to the others. With A (en, js_bridge), B (en) and C (de),
// "de" gives C, while "en" gives B and "fr" gives B and C.
std::vector<ExampleTask> ExamplePickerDialog::_filtered(const std::vector<ExampleTask>& all,
                                                        const QString& languageCode, const QString& hiddenToolId) {
    std::vector<ExampleTask> visible;
    for (const ExampleTask& e : all)
        if (!e.tools.contains(hiddenToolId)) visible.push_back(e);
    std::vector<ExampleTask> inLanguage;
    for (const ExampleTask& e : visible)
        if (e.lang == languageCode) inLanguage.push_back(e);
    return inLanguage.empty() ? visible : inLanguage;
}

Glyph ExamplePickerDialog::_toolIcon(const QString& id) {
    static const std::map<QString, Glyph> icons = {
        {QStringLiteral("js_bridge"), Glyph::javascript}, {QStringLiteral("web_search"), Glyph::search},
        {QStringLiteral("weather"), Glyph::sun},          {QStringLiteral("document"), Glyph::folderOpen},
        {QStringLiteral("file"), Glyph::saveToTray},      {QStringLiteral("pdf"), Glyph::pdf},
        {QStringLiteral("chart"), Glyph::barChart},       {QStringLiteral("gmail"), Glyph::envelope},
        {QStringLiteral("website_search"), Glyph::globe}, {QStringLiteral("google_drive"), Glyph::cloud},
        {QStringLiteral("onedrive"), Glyph::cloud},
    };
    const auto it = icons.find(id);
    // An id missing from the table gets the puzzle piece, so a new tool can appear in the examples
    // before it has an icon here.
    return it == icons.end() ? Glyph::puzzle : it->second;
}

QString ExamplePickerDialog::_toolLabel(const QString& id, const L& l) {
    static const std::map<QString, QString> labels = {
        {QStringLiteral("js_bridge"), QStringLiteral("JavaScript Tools")},
        {QStringLiteral("web_search"), QStringLiteral("Web Search")},
        {QStringLiteral("weather"), QStringLiteral("Weather")},
        {QStringLiteral("document"), QStringLiteral("Document Search")},
        {QStringLiteral("file"), QStringLiteral("File Output")},
        {QStringLiteral("pdf"), QStringLiteral("PDF Generator")},
        {QStringLiteral("chart"), QStringLiteral("Chart Generator")},
        {QStringLiteral("gmail"), QStringLiteral("Gmail")},
        {QStringLiteral("website_search"), QStringLiteral("Website Search")},
        {QStringLiteral("google_drive"), QStringLiteral("Google Drive")},
        {QStringLiteral("onedrive"), QStringLiteral("OneDrive")},
    };
    const auto it = labels.find(id);
    // An unknown id stands in for its own name: "pdf" gives "PDF Generator", while an id not in
    // the table is used unchanged.
    const QString english = it == labels.end() ? id : it->second;
    if (l.isEnglish()) return english;
    InternalMcpInfo server;
    server.type = id;
    server.displayName = english;
    return internalMcpTexts(server, l).first;
}

void ExamplePickerDialog::rebuild() {
    // Must be set before the cards are made, since each one looks up its example here by index.
    // Replace the list and the cards together, or a click would pick the wrong example.
    _shown = _filtered(_examples.value_or(std::vector<ExampleTask>{}), L::activeLanguage(), _hiddenToolId);
    if (_shown.empty()) {
        _body->showEmpty();
        return;
    }
    auto* content = new QWidget;
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(16, 12, 16, 16);
    column->setSpacing(8);
    for (int i = 0; i < static_cast<int>(_shown.size()); ++i) column->addWidget(card(i, content));
    // Takes up the spare height, so a few cards stay at the top at their own size instead of being
    // spread out.
    column->addStretch(1);
    _body->showRows(content);
}

QWidget* ExamplePickerDialog::card(int index, QWidget* parent) {
    auto* c = new ExampleCard(_shown[static_cast<size_t>(index)], parent);
    connect(c, &QAbstractButton::clicked, this, [this, index] { choose(index); });
    return c;
}

void ExamplePickerDialog::choose(int index) {
    // The method is public, so an index outside the list, for instance while the examples are
    // still loading, is ignored and the sheet stays open.
    if (index < 0 || index >= static_cast<int>(_shown.size())) return;
    // The answer is the position in _shown, not the example itself; show looks it up there.
    done(QVariant::fromValue(index));
}

void ExamplePickerDialog::setSheetHeightPercent(int percent) {
    // Values outside the limits are pulled to the nearest one: 30 becomes 40 and 110 becomes 95.
    // Without a parent the value is only stored, as there is no size to lay out against.
    mutableOptions().heightPercent = std::clamp(percent, kMinPercent, kMaxPercent);
    if (parentWidget()) relayout(parentWidget()->size());
}

QCoro::Task<std::optional<ExampleTask>> ExamplePickerDialog::show(QWidget* context, Loader loader) {
    auto* sheet = new ExamplePickerDialog(QString::fromLatin1(kHiddenTool), std::move(loader));
    QPointer<ExamplePickerDialog> guard(sheet);
    // The choice is read before the sheet goes (it deletes itself later).
    std::optional<ExampleTask> chosen;
    connect(sheet, &AdaptiveDialogFrame::finished, sheet, [sheet, &chosen](const QVariant& value) {
        // Validity, not the number, tells a choice from a plain close: index 0 is a valid value
        // and means the first card. With no value `chosen` stays empty and the caller gets none.
        if (value.isValid()) chosen = sheet->shown().at(static_cast<size_t>(value.toInt()));
    });
    co_await AdaptiveDialogFrame::exec(context, sheet);
    co_return chosen;
}

} // namespace norbrel
