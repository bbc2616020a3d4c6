#pragma once
// The home screen's sidebar state, application-wide and in memory only:
// open (true at start) and pinned (false at start). Assigning the state
// announces the change.

#include <QObject>

namespace norbrel {

class BoolStateNotifier : public QObject {
    Q_OBJECT
public:
    explicit BoolStateNotifier(bool initial, QObject* parent = nullptr) : QObject(parent), _state(initial) {}
    bool state() const { return _state; }
    void setState(bool state) {
        if (_state == state) return;
        _state = state;
        Q_EMIT changed(_state);
    }

Q_SIGNALS:
    void changed(bool state);

private:
    bool _state;
};

// sidebarOpenProvider
class SidebarOpenNotifier : public BoolStateNotifier {
    Q_OBJECT
public:
    explicit SidebarOpenNotifier(QObject* parent = nullptr) : BoolStateNotifier(true, parent) {}
};

// sidebarStickyProvider
class SidebarStickyNotifier : public BoolStateNotifier {
    Q_OBJECT
public:
    explicit SidebarStickyNotifier(QObject* parent = nullptr) : BoolStateNotifier(false, parent) {}
};

} // namespace norbrel
