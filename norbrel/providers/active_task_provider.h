#pragma once
// activeTaskProvider: the one interactive task context of the user interface
// (its model gateway, tool servers and conversation), prepared for a task and
// discarded when the application changes mode.
//
// So far it only offers clearTask(); preparing a context comes with the
// interactive task runs.

#include <QObject>

namespace norbrel {

class ActiveTaskNotifier : public QObject {
    Q_OBJECT
public:
    static ActiveTaskNotifier& instance();
    static void resetInstance(); // tests

    // Releases the current context (its tool clients, tool manager and
    // conversation); the state becomes none. Never fails.
    void clearTask();
    bool hasTask() const { return _hasTask; }

Q_SIGNALS:
    void changed();

private:
    bool _hasTask = false;
};

} // namespace norbrel
