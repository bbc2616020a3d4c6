#include "norbrel/providers/subagents_list_provider.h"

#include "mcp_core/utils/error_text.h"
#include "norbrel/services/storage/sub_agent_database_service.h"

namespace norbrel {

std::shared_ptr<SubAgentsListNotifier> SubAgentsListNotifier::create(SubAgentDatabaseService& service) {
    return std::shared_ptr<SubAgentsListNotifier>(new SubAgentsListNotifier(service));
}

void SubAgentsListNotifier::setState(State state) {
    _state = std::move(state);
    notifyListeners();
}

QCoro::Task<void> SubAgentsListNotifier::build() { co_await refresh(); }

QCoro::Task<void> SubAgentsListNotifier::refresh() {
    auto self = shared_from_this();
    self->setState({});
    State next;
    try {
        next.definitions = co_await self->_service.getAllSubagents();
        next.kind = State::Kind::Data;
    } catch (...) {
        next.kind = State::Kind::Error;
        next.error = mcp_core::errorText(std::current_exception());
    }
    self->setState(std::move(next));
}

QCoro::Task<void> SubAgentsListNotifier::save(SubAgentDefinition definition) {
    auto self = shared_from_this();
    co_await self->_service.saveSubagent(std::move(definition));
    co_await self->refresh();
}

QCoro::Task<void> SubAgentsListNotifier::remove(QString key) {
    auto self = shared_from_this();
    co_await self->_service.deleteSubagent(std::move(key));
    co_await self->refresh();
}

QCoro::Task<std::int64_t> SubAgentsListNotifier::generateSamples() {
    auto self = shared_from_this();
    const std::int64_t added = co_await self->_service.seedSampleSubagents();
    co_await self->refresh();
    co_return added;
}

std::shared_ptr<SubAgentsListNotifier> subagentsListProvider() {
    static const std::shared_ptr<SubAgentsListNotifier> notifier =
        SubAgentsListNotifier::create(SubAgentDatabaseService::instance());
    return notifier;
}

} // namespace norbrel
