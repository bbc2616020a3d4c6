#pragma once
// The loaded list of sub-agent definitions for the screens (the assistant
// settings dialog watches it): loading, data or error, announced to the
// listeners on every change.

#include "norbrel/models/sub_agent_definition.h"
#include "norbrel/utils/change_notifier.h"

#include <QCoroTask>
#include <QString>

#include <cstdint>
#include <memory>
#include <vector>

namespace norbrel {

class SubAgentDatabaseService;

struct SubAgentsListState {
    enum class Kind { Loading, Data, Error };
    Kind kind = Kind::Loading;
    std::vector<SubAgentDefinition> definitions; // Data
    QString error;                               // Error: the error's text form
};

class SubAgentsListNotifier : public ChangeNotifier, public std::enable_shared_from_this<SubAgentsListNotifier> {
public:
    using State = SubAgentsListState;

    // Owned through a shared pointer: an operation in flight keeps it alive.
    static std::shared_ptr<SubAgentsListNotifier> create(SubAgentDatabaseService& service);

    const State& state() const { return _state; }

    // Loads the list (the first build, or again).
    QCoro::Task<void> build();
    // Loading, then the list, or the error when reading fails.
    QCoro::Task<void> refresh();
    // The store's operation, then refresh; the store's error reaches the caller.
    QCoro::Task<void> save(SubAgentDefinition definition);
    QCoro::Task<void> remove(QString key);
    // Adds the missing samples, then refresh; gives how many were added.
    QCoro::Task<std::int64_t> generateSamples();

private:
    explicit SubAgentsListNotifier(SubAgentDatabaseService& service) : _service(service) {}
    void setState(State state);

    SubAgentDatabaseService& _service;
    State _state;
};

// The one notifier of the application, over SubAgentDatabaseService::instance().
std::shared_ptr<SubAgentsListNotifier> subagentsListProvider();

} // namespace norbrel
