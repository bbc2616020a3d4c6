#pragma once
// The settings page's cards that lead to the libraries and tool screens: the
// scripts (SSH shell scripts, JavaScript tools, local shell scripts), the
// desktop features (Python tool generator, tool-server registry), the
// function hints and the skills. They hold no state; each control opens a
// screen of the screen registry and is disabled, with the registry's "not
// available" tooltip, while that screen is not registered.

#include "norbrel/screens/settings/settings_card.h"
#include "norbrel/widgets/glyph_icon.h"

#include <QAbstractButton>
#include <QString>

class QLabel;
class QPushButton;

namespace norbrel {

class AppScope;

// A tappable tile: an icon, a bold title and a muted description on a tinted surface.
class DesktopFeatureButton : public QAbstractButton {
    Q_OBJECT
public:
    // Title and description follow a language change.
    DesktopFeatureButton(Glyph icon, ShownText title, ShownText description, QWidget* parent = nullptr);
    QString title() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void restyle();

    Glyph _icon;
    QLabel* _glyph = nullptr;
    QLabel* _title = nullptr;
    QLabel* _description = nullptr;
};

// One card of this kind; `scope` is handed to the screens it opens.
class LibraryCard : public SettingsCard {
    Q_OBJECT
public:
    enum class Kind { scripts, desktopFeatures, functionHints, skills };
    LibraryCard(Kind kind, AppScope* scope, QWidget* parent = nullptr);

    Kind kind() const { return _kind; }
    // The tile grid (scripts, desktop features), else null.
    ButtonGrid* grid() const { return _grid; }
    // The card's controls, each with the registry name it opens as its "screen" property.
    QList<QAbstractButton*> actions() const { return _actions; }
    // Re-reads which screens are registered.
    void refresh();

private:
    void addTile(Glyph icon, LText title, LText description, const char* screen);
    QPushButton* addButton(Glyph icon, LText text, const char* screen);
    void wire(QAbstractButton* button, const char* screen);

    Kind _kind;
    AppScope* _scope = nullptr;
    ButtonGrid* _grid = nullptr;
    QList<QAbstractButton*> _actions;
};

} // namespace norbrel
