#pragma once
// Browses the playground's episodic memory archive: every archived episode
// with its summary, time, turn and estimated size, its raw messages on
// demand, a search over everything archived, copying an episode and clearing
// the archive (at once, with an "Undo" on the snack that puts the episodes
// back). Follows the controller while open.
//
// The dialog holds a reference to the controller and its lifetime guard: an
// answered dialog waits for its deletion and may find the controller gone by
// then (the Assistant page left meanwhile); it then touches it no more.

#include "mcp_core/memory/episodic_memory.h"
#include "mcp_core/mcp/mcp_change_notifier.h"

#include <QCoroTask>
#include <QWidget>

#include <functional>

class QLabel;
class QLineEdit;
class QPushButton;
class QToolButton;
class QVBoxLayout;

namespace mcp_ui_core {

class PlaygroundController;

class MemoryArchiveDialog : public QWidget {
    Q_OBJECT
public:
    MemoryArchiveDialog(PlaygroundController& controller, bool fullWindow, QWidget* parent = nullptr);
    ~MemoryArchiveDialog() override;

    static QCoro::Task<void> show(QWidget* context, PlaygroundController& controller);

    // A message's estimate: its length / 4, halves away from zero.
    static int tokensOf(const QString& content);
    static int tokensOf(const mcp_core::EpisodicMemoryEntry& entry);
    // "[ROLE]: content" per message, joined by a blank line.
    static QString copyText(const mcp_core::EpisodicMemoryEntry& entry);

    QLineEdit* searchField() const { return _search; }
    void clearMemory();

private:
    void rebuild();

    PlaygroundController& _controller;
    std::function<bool()> _controllerAlive;
    mcp_core::McpChangeNotifier::Listener _listener;
    bool _fullWindow = false;
    QLabel* _count = nullptr;
    QLineEdit* _search = nullptr;
    QToolButton* _clearSearch = nullptr;
    QVBoxLayout* _list = nullptr;
    QPushButton* _clear = nullptr;
};

} // namespace mcp_ui_core
