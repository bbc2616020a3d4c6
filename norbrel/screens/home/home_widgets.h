#pragma once
// The home screen's own controls: the sidebar entries, the Local/Server
// switch and the gradient buttons of the start page. Each is a button, so it
// takes Tab, Enter and Space like any other and shows its focus.

#include "norbrel/widgets/glyph_icon.h"

#include <QAbstractButton>
#include <QColor>
#include <QWidget>

#include <functional>

namespace norbrel {

// Enter and Return press the button as Space does.
class KeyButton : public QAbstractButton {
    Q_OBJECT
public:
    explicit KeyButton(QWidget* parent = nullptr);

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    bool hovered() const { return _hovered; }
    void paintFocus(QPainter& painter, const QRectF& rect, qreal radius, bool onColour = false) const;

private:
    bool _hovered = false;
};

// One sidebar entry: icon, label (bold when selected), an optional subtitle;
// selected on the violet-to-cyan gradient; disabled grey at half opacity.
class SidebarButton : public KeyButton {
    Q_OBJECT
public:
    SidebarButton(Glyph icon, QWidget* parent = nullptr);

    void setIconGlyph(Glyph icon);
    void setLabel(const QString& label);
    QString label() const { return text(); }
    void setSubtitle(const QString& subtitle);
    QString subtitle() const { return _subtitle; }
    void setSelected(bool selected);
    bool isSelected() const { return _selected; }

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    Glyph _icon;
    QString _subtitle;
    bool _selected = false;
};

// One half of the mode switch.
class ModeChip : public KeyButton {
    Q_OBJECT
public:
    ModeChip(Glyph icon, const QString& label, QWidget* parent = nullptr);
    void setSelected(bool selected);
    bool isSelected() const { return _selected; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    Glyph _icon;
    bool _selected = false;
};

// "Local" and "Server" in a rounded box of a given width; a tap on either
// chip calls the toggle action, whether or not it is selected.
class ModeToggle : public QWidget {
    Q_OBJECT
public:
    ModeToggle(int width, QWidget* parent = nullptr);
    void setRemote(bool remote);
    bool isRemote() const { return _remote; }
    ModeChip* localChip() const { return _local; }
    ModeChip* serverChip() const { return _server; }

Q_SIGNALS:
    void toggled(bool toServer);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    ModeChip* _local = nullptr;
    ModeChip* _server = nullptr;
    bool _remote = false;
};

// A large start-page button on its two-colour gradient; flat and in the
// disabled colour when disabled.
class ModernMenuButton : public KeyButton {
    Q_OBJECT
public:
    ModernMenuButton(Glyph icon, const QString& label, QColor from, QColor to, QWidget* parent = nullptr);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    Glyph _icon;
    QColor _from;
    QColor _to;
};

} // namespace norbrel
