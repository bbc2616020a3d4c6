#pragma once
// The building blocks of settings and detail pages: a card with an icon and a
// title that folds its body away, a label beside a selectable value, chips
// for a state and for a choice among a few, and what a list shows when it is
// empty or failed to load.

#include "norbrel/widgets/glyph_icon.h"

#include <QFrame>
#include <QLabel>
#include <QList>
#include <QString>
#include <QStringList>

class QAbstractButton;
class QButtonGroup;

class QPushButton;
class QToolButton;
class QVBoxLayout;

namespace norbrel {

class SectionCard : public QFrame {
    Q_OBJECT
public:
    SectionCard(Glyph icon, const QString& title, QWidget* parent = nullptr, bool collapsible = true);

    QVBoxLayout* body() const { return _bodyLayout; }
    void setTitle(const QString& title);
    void setExpanded(bool expanded);
    bool isExpanded() const { return _expanded; }
    QToolButton* headerButton() const { return _header; }

Q_SIGNALS:
    void expandedChanged(bool expanded);

private:
    void refreshHeader();

    Glyph _icon;
    QString _title;
    QToolButton* _header = nullptr;
    QWidget* _body = nullptr;
    QVBoxLayout* _bodyLayout = nullptr;
    bool _collapsible = true;
    bool _expanded = true;
};

// A label and its value; the value can be selected and copied.
class FieldRow : public QWidget {
    Q_OBJECT
public:
    FieldRow(const QString& label, const QString& value, QWidget* parent = nullptr, bool monospace = false);
    void setValue(const QString& value);
    QString value() const;

private:
    QLabel* _label = nullptr;
    QLabel* _value = nullptr;
};

enum class ChipTone { neutral, success, warning, error, info };

class StatusChip : public QLabel {
    Q_OBJECT
public:
    StatusChip(const QString& text, ChipTone tone, QWidget* parent = nullptr);
    void setTone(ChipTone tone);
    ChipTone tone() const { return _tone; }
    static QColor toneColor(ChipTone tone);

private:
    ChipTone _tone;
};

// One of a few options as a row of toggle chips; exactly one is selected.
class ChoiceChips : public QWidget {
    Q_OBJECT
public:
    ChoiceChips(const QStringList& labels, int selected, QWidget* parent = nullptr);
    int selected() const;
    void setSelected(int index);
    QList<QAbstractButton*> chips() const;

Q_SIGNALS:
    void selectedChanged(int index);

private:
    QButtonGroup* _group = nullptr;
};

// An icon, a text and, when given, one action button.
class EmptyState : public QWidget {
    Q_OBJECT
public:
    EmptyState(Glyph icon, const QString& text, QWidget* parent = nullptr, const QString& actionLabel = QString());
    void setText(const QString& text);
    QString text() const;
    QPushButton* actionButton() const { return _action; }

Q_SIGNALS:
    void actionTriggered();

private:
    QLabel* _text = nullptr;
    QPushButton* _action = nullptr;
};

// What failed, and "Reload".
class ErrorState : public QWidget {
    Q_OBJECT
public:
    explicit ErrorState(const QString& text, QWidget* parent = nullptr);
    void setText(const QString& text);
    QString text() const;
    QPushButton* reloadButton() const { return _reload; }

Q_SIGNALS:
    void reloadRequested();

protected:
    void changeEvent(QEvent* event) override;

private:
    QLabel* _text = nullptr;
    QPushButton* _reload = nullptr;
};

// Takes a replaced widget out of the tree at once (so no lookup finds it
// again) and deletes it once the event that replaced it is over.
void retireWidget(QWidget* widget);

} // namespace norbrel
