#pragma once
// The worker side of DuckDbService: how a job reaches the service's one worker
// thread and how its result or exception comes back. Only the files that run
// jobs with withConnection() include this, so QtConcurrent stays out of the
// service's header.

#include "norbrel/database/duck_db_service.h"

#include <QCoroFuture>
#include <QtConcurrent>

#include <exception>
#include <memory>
#include <type_traits>
#include <utility>

namespace norbrel {

template <class R, class F>
QCoro::Task<R> DuckDbService::onWorker(F job) {
    ++_jobsInFlight;
    auto future = QtConcurrent::run(&_pool, [this, job = std::move(job)]() mutable {
        auto out = std::make_shared<Outcome<R>>();
        try {
            if constexpr (std::is_void_v<R>) job();
            else out->value.emplace(job());
        } catch (...) {
            out->error = std::current_exception();
        }
        afterJobOnWorker();
        return out;
    });
    std::shared_ptr<Outcome<R>> out = co_await future;
    jobDone();
    if (out->error) std::rethrow_exception(out->error);
    if constexpr (!std::is_void_v<R>) co_return std::move(*out->value);
}

template <class F>
auto DuckDbService::withConnection(F work) -> QCoro::Task<std::invoke_result_t<F&, DbConnection&>> {
    using R = std::invoke_result_t<F&, DbConnection&>;
    // Every job is a named local: GCC 12 destroys a closure that is a temporary
    // of a co_await expression twice.
    if constexpr (std::is_void_v<R>) {
        auto job = [this, work = std::move(work)]() mutable { work(openOnWorker()); };
        co_await onWorker<void>(std::move(job));
    } else {
        auto job = [this, work = std::move(work)]() mutable { return work(openOnWorker()); };
        co_return co_await onWorker<R>(std::move(job));
    }
}

} // namespace norbrel
