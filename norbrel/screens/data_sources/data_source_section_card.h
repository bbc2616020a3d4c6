#pragma once
// A data source's card on the data-source settings page: a header with the
// source's icon, title, subtitle and a switch that turns the source on or
// off, and below a divider the source's controls, shown only while the
// source is on. The outline tells the status: green when the stored settings
// make the source usable, blue while it is on but not yet usable, faint
// otherwise; a usable source also carries a green check on its icon.
//
// The card does not decide what on or off means: the page listens to the
// switch and tells the card the status after each change (setStatus).

#include "norbrel/widgets/cards.h"

class QLabel;

namespace norbrel {

class SwitchButton;

class DataSourceSectionCard : public SectionCard {
    Q_OBJECT
public:
    DataSourceSectionCard(Glyph icon, const QString& title, const QString& subtitle, const QString& switchName,
                          QWidget* parent = nullptr);

    SwitchButton* headerSwitch() const { return _switch; }
    // `enabled`: the switch's position and whether the controls are shown;
    // `configured`: the stored settings make the source usable.
    void setStatus(bool enabled, bool configured);
    bool isSourceEnabled() const { return _enabled; }
    bool isConfigured() const { return _configured; }

Q_SIGNALS:
    // The user moved the switch.
    void switchToggled(bool on);

protected:
    void changeEvent(QEvent* event) override;

private:
    void refreshLook();

    Glyph _glyph;
    QString _sourceTitle;
    QLabel* _icon = nullptr;
    QLabel* _title = nullptr;
    QLabel* _subtitle = nullptr;
    SwitchButton* _switch = nullptr;
    bool _enabled = false;
    bool _configured = false;
};

} // namespace norbrel
