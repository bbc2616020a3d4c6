#pragma once
// Whether the desktop prefers a dark or a light look, as the XDG desktop
// portal's setting "org.freedesktop.appearance" / "color-scheme" says
// (1 dark, 2 light, 0 no preference). Asked once, asynchronously, and
// followed through the portal's change signal; without a portal (no session
// bus, another desktop) the answer stays "light".

#include <QDBusVariant>
#include <QObject>

namespace norbrel {

class DesktopColorScheme : public QObject {
    Q_OBJECT
public:
    explicit DesktopColorScheme(QObject* parent = nullptr);

    // Sends the first question to the portal; the answer arrives as `changed`.
    void start();
    bool prefersDark() const { return _prefersDark; }

    // The portal's value: 1 prefers dark, anything else does not.
    static bool isDarkValue(uint value) { return value == 1; }

Q_SIGNALS:
    void changed();

private Q_SLOTS:
    void onSettingChanged(const QString& group, const QString& key, const QDBusVariant& value);

private:
    void setPrefersDark(bool dark);
    bool _prefersDark = false;
    bool _started = false;
};

} // namespace norbrel
