#pragma once
// One model of the on-device model picker as a card: it draws what
// modelTileView() works out and reports presses; it keeps no state and
// changes nothing itself. The picker makes a new tile on every rebuild.

#include "mcp_ui_core/widgets/embedded_llm/model_tile_view.h"

#include <QFrame>

namespace mcp_ui_core {

class ModelTile : public QFrame {
    Q_OBJECT
public:
    ModelTile(ModelTileInputs inputs, PickerCopy copy, const ModelTileTexts& texts, QWidget* parent = nullptr);

    const ModelTileView& view() const { return _view; }
    const ModelTileInputs& inputs() const { return _inputs; }
    const QString& filename() const { return _inputs.model.filename(); }

    // The colours of the copy.
    static QColor accentColor(PickerCopy copy, const QPalette& palette);
    static QColor warningColor(PickerCopy copy);

Q_SIGNALS:
    void selectRequested();
    void downloadRequested();
    void cancelDownloadRequested();
    void deleteRequested();
    void removeFromListRequested();
    void loadRequested();
    void unloadRequested();
    void gpuLayersChosen(int layers);

protected:
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    void chooseGpu(int index);

    ModelTileInputs _inputs;
    PickerCopy _copy;
    ModelTileView _view;
};

// A small badge: icon and label in one colour over a 10 % tint of it.
class ModelChip : public QFrame {
    Q_OBJECT
public:
    ModelChip(const TileChip& chip, const QColor& color, QWidget* parent = nullptr);
    QString text() const { return _text; }

private:
    QString _text;
};

} // namespace mcp_ui_core
