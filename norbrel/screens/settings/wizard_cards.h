#pragma once
// The settings page's own cards: a set-up step (LLM, data sources, remote
// tool servers) that shows whether its area is done, the AI data-sharing
// consent with its switch, and the server connection in server mode.

#include "norbrel/screens/settings/settings_card.h"
#include "norbrel/services/server_mode/server_mode_state.h"
#include "norbrel/widgets/glyph_icon.h"

#include <QString>

#include <functional>

class QAbstractButton;
class QLabel;
class QPushButton;

namespace norbrel {

class SwitchButton;

inline constexpr quint32 kDoneGreen = 0xFF4CAF50u;
inline constexpr quint32 kRequiredOrange = 0xFFFFA726u;
inline constexpr quint32 kConsentBlue = 0xFF0277BDu;

class StepCard : public SettingsCard {
    Q_OBJECT
public:
    struct Content {
        Glyph icon;
        QString title;
        QString description;
        bool required = false;
        QString buttonText;
    };
    StepCard(Content content, QWidget* parent = nullptr);

    // The state and the texts; redraws the mark, the edge and "Required".
    void setState(bool done, const QString& title, const QString& description, const QString& buttonText,
                  const QString& requiredText);
    bool isDone() const { return _done; }
    bool isRequired() const { return _content.required; }
    // The status mark's colour: green when done, else orange (required) or grey.
    QColor markColor() const;
    bool showsRequired() const;
    QPushButton* button() const { return _button; }
    // Re-reads the theme's surface and colours.
    void restyle(const CardSurface& surface);

Q_SIGNALS:
    void actionTriggered();

private:
    Content _content;
    bool _done = false;
    CardSurface _surface;
    QLabel* _icon = nullptr;
    QLabel* _title = nullptr;
    QLabel* _mark = nullptr;
    QLabel* _description = nullptr;
    QLabel* _required = nullptr;
    QPushButton* _button = nullptr;
};

class AiDataSharingConsentCard : public SettingsCard {
    Q_OBJECT
public:
    explicit AiDataSharingConsentCard(QWidget* parent = nullptr);
    // Shows `consent` (the preference) without announcing a change.
    void setConsent(bool consent);
    bool consent() const { return _consent; }
    QAbstractButton* toggle() const;
    QString statusText() const;

Q_SIGNALS:
    // The user flipped the switch.
    void consentToggled(bool consent);

private:
    void redraw();

    bool _consent = false;
    QLabel* _badge = nullptr;
    QLabel* _status = nullptr;
    SwitchButton* _switch = nullptr;
};

class ServerConnectionCard : public SettingsCard {
    Q_OBJECT
public:
    explicit ServerConnectionCard(QWidget* parent = nullptr);
    void setState(const ServerModeState& state);
    QString title() const;
    QString urlText() const;
    QPushButton* settingsButton() const { return _button; }

Q_SIGNALS:
    void settingsRequested();

private:
    QLabel* _icon = nullptr;
    QLabel* _title = nullptr;
    QLabel* _url = nullptr;
    QPushButton* _button = nullptr;
};

} // namespace norbrel
