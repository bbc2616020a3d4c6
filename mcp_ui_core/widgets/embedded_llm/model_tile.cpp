/*
 * Builds the card of one model in a single pass: the constructor has modelTileView() turn the
 * inputs into a view, then adds or leaves out each row, button and warning as that view says. The
 * child widgets are not updated from the inputs afterwards, so a changed state needs a new tile.
 * Presses leave as signals for the owner to act on; a GPU press first passes through chooseGpu(),
 * which may replace the layer count and show a snack. Icons and snacks come from PickerHost, and
 * without an installed host the card is still built, with empty icons.
 */
#include "mcp_ui_core/widgets/embedded_llm/model_tile.h"

#include "mcp_ui_core/mcp_localizations.h"

#include "mcp_ui_core/widgets/embedded_llm/flow_layout.h"
#include "mcp_ui_core/widgets/embedded_llm/picker_host.h"

#include <QButtonGroup>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QProgressBar>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

namespace mcp_ui_core {

namespace {

QIcon iconOf(PickerIcon icon, const QColor& color, int size) {
    // The check comes first because current() throws while no host is installed.
    return PickerHost::isInstalled() ? PickerHost::current().icon(icon, color, size) : QIcon();
}

QColor mutedColor(const QPalette& palette) { return palette.color(QPalette::PlaceholderText); }

// Alpha is a fraction from 0 to 1: the blue 0x1E88E5 at 0.10 becomes rgba(30,136,229,0.1).
QString cssColor(const QColor& c, double alpha = 1.0) {
    return QStringLiteral("rgba(%1,%2,%3,%4)").arg(c.red()).arg(c.green()).arg(c.blue()).arg(alpha);
}

// Only the warning colour depends on the copy. Muted leaves the switch and takes the palette's
// placeholder colour, as would a value outside the enum.
QColor chipColor(ChipColor color, PickerCopy copy, const QPalette& palette) {
    switch (color) {
    case ChipColor::blue: return QColor(0x1E, 0x88, 0xE5);
    case ChipColor::green: return QColor(0x2E, 0x7D, 0x32);
    case ChipColor::warning: return ModelTile::warningColor(copy);
    case ChipColor::muted: break;
    }
    return mutedColor(palette);
}

PickerIcon chipIcon(ChipIcon icon) {
    switch (icon) {
    case ChipIcon::chip: return PickerIcon::chip;
    case ChipIcon::storage: return PickerIcon::storage;
    case ChipIcon::speech: return PickerIcon::speech;
    case ChipIcon::wrench: return PickerIcon::wrench;
    case ChipIcon::warning: return PickerIcon::warning;
    }
    return PickerIcon::chip;
}

// The button shows an icon without text, so the tooltip doubles as its accessible name for screen
// readers. The size sets both the requested icon and the drawn size.
QToolButton* iconButton(PickerIcon icon, const QString& tooltip, const QString& name, const QColor& color,
                        QWidget* parent, int size = 20) {
    auto* button = new QToolButton(parent);
    button->setObjectName(name);
    button->setIcon(iconOf(icon, color, size));
    button->setIconSize(QSize(size, size));
    button->setToolTip(tooltip);
    button->setAccessibleName(tooltip);
    button->setAutoRaise(true);
    button->setCursor(Qt::PointingHandCursor);
    return button;
}

QLabel* warningLine(const QString& text, const QColor& color, QWidget* parent, const QString& name) {
    auto* label = new QLabel(text, parent);
    label->setObjectName(name);
    label->setWordWrap(true);
    label->setStyleSheet(QStringLiteral("color: %1; font-size: 11px;").arg(cssColor(color)));
    return label;
}

} // namespace

// The application's copy has a fixed blue; the library's follows the highlight of the given
// palette and so adapts to the theme around it.
QColor ModelTile::accentColor(PickerCopy copy, const QPalette& palette) {
    return copy == PickerCopy::application ? QColor(0x1E, 0x88, 0xE5) : palette.color(QPalette::Highlight);
}

// Orange in the application's copy, red in the library's. It colours the warning frame, the
// warning lines, the warning chips and the cancel button alike.
QColor ModelTile::warningColor(PickerCopy copy) {
    return copy == PickerCopy::application ? QColor(0xFB, 0x8C, 0x00) : QColor(0xD3, 0x2F, 0x2F);
}

// The caller resolves the colour: chip.color is not read here, only the label and icon are.
ModelChip::ModelChip(const TileChip& chip, const QColor& color, QWidget* parent) : QFrame(parent), _text(chip.label) {
    setObjectName(QStringLiteral("modelChip"));
    // The selector names the frame by its id because QLabel is a QFrame too; a plain QFrame rule
    // would also draw the border around the icon and the label inside.
    setStyleSheet(QStringLiteral("QFrame#modelChip { background: %1; border: 1px solid %2; border-radius: 4px; }")
                      .arg(cssColor(color, 0.10), cssColor(color, 0.30)));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(6, 2, 6, 2);
    row->setSpacing(4);
    auto* icon = new QLabel(this);
    icon->setPixmap(iconOf(chipIcon(chip.icon), color, 10).pixmap(10, 10));
    auto* label = new QLabel(chip.label, this);
    QFont f = label->font();
    f.setPixelSize(10);
    f.setWeight(QFont::Medium);
    label->setFont(f);
    label->setStyleSheet(QStringLiteral("color: %1; background: transparent; border: none;").arg(cssColor(color)));
    icon->setStyleSheet(QStringLiteral("background: transparent; border: none;"));
    row->addWidget(icon);
    row->addWidget(label);
}

// The view is computed from the _inputs member, since the parameter has been moved from by then.
// Members are initialised in the order of their declaration, so _inputs must stay declared before
// _view.
ModelTile::ModelTile(ModelTileInputs inputs, PickerCopy copy, const ModelTileTexts& texts, QWidget* parent)
    : QFrame(parent), _inputs(std::move(inputs)), _copy(copy), _view(modelTileView(_inputs, copy, texts)) {
    setObjectName(QStringLiteral("modelTile"));
    setProperty("filename", _inputs.model.filename());
    // Colours are read from the palette once and written into style strings, so a later theme
    // change reaches them only through a new tile.
    const QPalette pal = palette();
    const QColor accent = accentColor(copy, pal);
    const QColor warning = warningColor(copy);
    const QColor muted = mutedColor(pal);
    // The thin muted border is the default; a selected model replaces it with a 2px one, in the
    // accent colour when downloaded and in the warning colour when not.
    QString border = QStringLiteral("1px solid %1").arg(cssColor(muted, 0.25));
    if (_view.frame == TileFrame::accent) border = QStringLiteral("2px solid %1").arg(cssColor(accent));
    if (_view.frame == TileFrame::warning) border = QStringLiteral("2px solid %1").arg(cssColor(warning));
    setStyleSheet(
        QStringLiteral("QFrame#modelTile { border: %1; border-radius: 12px; background: palette(base); }").arg(border));
    if (_view.tappable) setCursor(Qt::PointingHandCursor);

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(12, 10, 12, 10);
    outer->setSpacing(6);

    auto* main = new QHBoxLayout;
    main->setSpacing(10);
    outer->addLayout(main);

    // Leading mark: a radio (application) or a mark (library); empty space when not downloaded.
    constexpr int kLead = 24;
    if (_view.leading == TileLeading::none) {
        main->addSpacing(kLead);
    } else {
        const bool on = _view.leading == TileLeading::markOn;
        const QColor color = on ? accent : muted;
        auto* mark = iconButton(on ? PickerIcon::radioOn : PickerIcon::radioOff, QString(), QStringLiteral("radio"),
                                color, this);
        mark->setCheckable(true);
        mark->setChecked(on);
        mark->setFixedWidth(kLead);
        // In the application's copy the mark is a real button that takes the click itself, so the
        // tile's mouseReleaseEvent() does not see it and the selection must be requested from
        // here, under the same tappable condition.
        if (copy == PickerCopy::application) {
            connect(mark, &QToolButton::clicked, this, [this] {
                if (_view.tappable) Q_EMIT selectRequested();
            });
        } else {
            // In the library's copy the mark is only a picture. Letting mouse events through sends
            // a press on it to the tile, which then selects as for any other spot on the card, and
            // without focus the keyboard cannot toggle it.
            mark->setAttribute(Qt::WA_TransparentForMouseEvents);
            mark->setFocusPolicy(Qt::NoFocus);
        }
        main->addWidget(mark, 0, Qt::AlignTop);
    }

    auto* text = new QVBoxLayout;
    text->setSpacing(3);
    auto* title = new QLabel(_view.title, this);
    title->setObjectName(QStringLiteral("title"));
    QFont tf = title->font();
    tf.setWeight(QFont::DemiBold);
    title->setFont(tf);
    title->setWordWrap(true);
    text->addWidget(title);
    if (!_view.description.isEmpty()) {
        auto* description = new QLabel(this);
        description->setObjectName(QStringLiteral("description"));
        description->setStyleSheet(QStringLiteral("color: %1; font-size: 11px;").arg(cssColor(muted)));
        // Two lines at most, cut with an ellipsis.
        const QFontMetrics fm(description->font());
        QString shown = _view.description;
        // The cut goes by character count, not by measured width: 160 characters stay whole, while
        // 200 become the first 157 plus the one-character ellipsis, 158 in all. The height limit
        // below applies separately, and the tooltip keeps the full text.
        if (shown.size() > 160) shown = shown.left(157) + QStringLiteral("…");
        description->setText(shown);
        description->setWordWrap(true);
        description->setMaximumHeight(fm.lineSpacing() * 2 + 2);
        description->setToolTip(_view.description);
        text->addWidget(description);
    }
    auto* chips = new QWidget(this);
    chips->setObjectName(QStringLiteral("chips"));
    auto* chipFlow = new FlowLayout(chips, 4);
    for (const TileChip& chip : _view.chips)
        chipFlow->addWidget(new ModelChip(chip, chipColor(chip.color, copy, pal), chips));
    text->addWidget(chips);
    main->addLayout(text, 1);

    auto* actions = new QVBoxLayout;
    actions->setSpacing(2);
    // The view never asks for cancel together with the other three actions: a running download
    // leaves cancel alone in this column. Each button only emits its signal, and the owner does
    // the work.
    if (_view.showCancelDownload) {
        auto* b = iconButton(PickerIcon::cancel, McpPlaygroundLocalizations::text("pickerCancelDownload"),
                             QStringLiteral("cancelDownload"), warning, this);
        connect(b, &QToolButton::clicked, this, &ModelTile::cancelDownloadRequested);
        actions->addWidget(b);
    }
    if (_view.showDelete) {
        // Delete is red in both copies, unlike the warning colour, which is orange in the
        // application's.
        auto* b = iconButton(PickerIcon::trash, McpPlaygroundLocalizations::text("pickerDeleteModel"),
                             QStringLiteral("deleteModel"), QColor(0xD3, 0x2F, 0x2F), this);
        connect(b, &QToolButton::clicked, this, &ModelTile::deleteRequested);
        actions->addWidget(b);
    }
    if (_view.showDownload) {
        auto* b = iconButton(PickerIcon::download, McpPlaygroundLocalizations::text("pickerDownloadModel"),
                             QStringLiteral("downloadModel"), accent, this);
        connect(b, &QToolButton::clicked, this, &ModelTile::downloadRequested);
        actions->addWidget(b);
    }
    if (_view.showRemoveFromList) {
        auto* b = iconButton(PickerIcon::close, McpPlaygroundLocalizations::text("pickerRemoveFromList"),
                             QStringLiteral("removeFromList"), muted, this, 14);
        connect(b, &QToolButton::clicked, this, &ModelTile::removeFromListRequested);
        actions->addWidget(b);
    }
    // The stretch takes up the spare height and keeps the buttons at the top beside the title.
    actions->addStretch(1);
    main->addLayout(actions);

    // The test is for presence, not for a value above zero, so a download that has just begun at
    // 0.0 already shows its empty bar.
    if (_view.downloadBar) {
        auto* bar = new QProgressBar(this);
        bar->setObjectName(QStringLiteral("downloadBar"));
        bar->setRange(0, 1000);
        // A range of 1000 gives steps of a tenth of a percent. The fraction is clamped first, so
        // 1.2 fills the bar at 1000, and the cast drops the rest: 0.4237 gives 423.
        bar->setValue(static_cast<int>(std::clamp(*_view.downloadBar, 0.0, 1.0) * 1000));
        bar->setTextVisible(false);
        bar->setFixedHeight(6);
        outer->addWidget(bar);
        auto* label = new QLabel(_view.downloadText, this);
        label->setObjectName(QStringLiteral("downloadText"));
        label->setStyleSheet(QStringLiteral("color: %1; font-size: 11px;").arg(cssColor(accent)));
        outer->addWidget(label);
    }
    if (!_view.notDownloadedWarning.isEmpty())
        outer->addWidget(warningLine(QStringLiteral("⚠ ") + _view.notDownloadedWarning, warning, this,
                                     QStringLiteral("notDownloadedWarning")));

    if (_view.showGpuChoice) {
        auto* label = new QLabel(McpPlaygroundLocalizations::text("pickerGpuLayers"), this);
        label->setStyleSheet(QStringLiteral("font-size: 11px;"));
        outer->addWidget(label);
        auto* row = new QHBoxLayout;
        row->setSpacing(0);
        // The group only enforces a single choice and reports presses; the row below does the
        // placing. Its ids 0 to 2 must keep the order of gpuChoice and kGpuChoiceLayers, because
        // chooseGpu() uses the id as an index.
        auto* group = new QButtonGroup(this);
        group->setExclusive(true);
        const QString names[3] = {QStringLiteral("CPU"), McpPlaygroundLocalizations::text("pickerGpuPartial"),
                                  McpPlaygroundLocalizations::text("pickerGpuFull")};
        const PickerIcon icons[3] = {PickerIcon::desktop, PickerIcon::magic, PickerIcon::bolt};
        const QString objects[3] = {QStringLiteral("gpuCpu"), QStringLiteral("gpuPartial"), QStringLiteral("gpuFull")};
        for (int i = 0; i < 3; ++i) {
            auto* part = new QPushButton(iconOf(icons[i], pal.color(QPalette::ButtonText), 14), names[i], this);
            part->setObjectName(objects[i]);
            part->setCheckable(true);
            part->setChecked(i == _view.gpuChoice);
            // The chosen part filled, the others outlined.
            part->setProperty("variant", i == _view.gpuChoice ? QString() : QStringLiteral("outlined"));
            part->setEnabled(_view.gpuChoiceEnabled);
            part->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
            group->addButton(part, i);
            row->addWidget(part);
        }
        // idClicked comes from presses, not from setChecked(), so building the row with its stored
        // choice does not emit gpuLayersChosen.
        connect(group, &QButtonGroup::idClicked, this, [this](int id) { chooseGpu(id); });
        outer->addLayout(row);
        if (!_view.gpuWarning.isEmpty())
            outer->addWidget(
                warningLine(QStringLiteral("⚠ ") + _view.gpuWarning, warning, this, QStringLiteral("gpuWarning")));
    }

    // The status rows exclude one another; with TileStatus::none the card ends without one.
    if (_view.status == TileStatus::loaded) {
        auto* row = new QHBoxLayout;
        auto* badge =
            new ModelChip({_view.statusText, ChipIcon::chip, ChipColor::green}, QColor(0x2E, 0x7D, 0x32), this);
        badge->setObjectName(QStringLiteral("loadedBadge"));
        row->addWidget(badge);
        row->addStretch(1);
        if (_view.showUnload) {
            auto* unload = new QPushButton(iconOf(PickerIcon::chip, accent, 14), _view.unloadText, this);
            unload->setObjectName(QStringLiteral("unload"));
            unload->setProperty("variant", QStringLiteral("outlined"));
            connect(unload, &QPushButton::clicked, this, &ModelTile::unloadRequested);
            row->addWidget(unload);
        }
        outer->addLayout(row);
    } else if (_view.status == TileStatus::loading) {
        auto* bar = new QProgressBar(this);
        bar->setObjectName(QStringLiteral("loadBar"));
        bar->setTextVisible(false);
        bar->setFixedHeight(6);
        // A known fraction fills the bar in thousandths, as for the download. Without one, the
        // equal minimum and maximum of 0 switch QProgressBar to its moving busy display.
        if (_view.loadBar) {
            bar->setRange(0, 1000);
            bar->setValue(static_cast<int>(std::clamp(*_view.loadBar, 0.0, 1.0) * 1000));
        } else {
            bar->setRange(0, 0);
        }
        outer->addWidget(bar);
        auto* label = new QLabel(_view.statusText, this);
        label->setObjectName(QStringLiteral("loadingText"));
        label->setStyleSheet(QStringLiteral("font-size: 11px;"));
        outer->addWidget(label);
    } else if (_view.status == TileStatus::loadButton) {
        auto* row = new QHBoxLayout;
        row->addStretch(1);
        auto* load = new QPushButton(iconOf(PickerIcon::chip, Qt::white, 14), _view.statusText, this);
        load->setObjectName(QStringLiteral("load"));
        connect(load, &QPushButton::clicked, this, &ModelTile::loadRequested);
        row->addWidget(load);
        outer->addLayout(row);
    }
}

// Selects on release rather than on press, and only if the pointer is still over the card, so
// dragging off it cancels the tap. Labels pass their mouse events up to the tile, which makes the
// title and description tappable too.
void ModelTile::mouseReleaseEvent(QMouseEvent* event) {
    QFrame::mouseReleaseEvent(event);
    if (event->button() == Qt::LeftButton && _view.tappable && rect().contains(event->position().toPoint()))
        Q_EMIT selectRequested();
}

// Turns a button index into the layer count to store. Index 2 stands for 99 layers: with GPU
// support 99 is emitted and no snack appears; without it 0 is emitted and a snack gives the
// reason.
void ModelTile::chooseGpu(int index) {
    if (index < 0 || index > 2) return;
    // Server mode only changes the wording of the snack, and counts only in the application's
    // copy.
    const GpuChoiceOutcome outcome = chooseGpuLayers(kGpuChoiceLayers[index], _inputs.gpuSupported,
                                                     _copy == PickerCopy::application && _inputs.isServerMode);
    // The snack takes this tile as its context, so it is shown before the signal, whose handler
    // may rebuild the picker and replace the tile. Without a host the snack is dropped but the
    // choice is still reported.
    if (!outcome.snackText.isEmpty() && PickerHost::isInstalled())
        PickerHost::current().showSnack(this, outcome.snackText, SnackTone::neutral, 3);
    Q_EMIT gpuLayersChosen(outcome.layers);
}

} // namespace mcp_ui_core
