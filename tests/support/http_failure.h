#pragma once
// The HttpError a request's coroutine ends with, for tests that check how a
// transfer failed.

#include "mcp_core/utils/http_error.h"
#include "tests/support/coro.h"

#include <gtest/gtest.h>

namespace test_support {

// Runs `task`, expecting it to throw an HttpError, and returns that error.
template <class T>
mcp_core::HttpError httpFailure(QCoro::Task<T>&& task) {
    try {
        (void)await(std::move(task));
    } catch (const mcp_core::HttpError& e) {
        return e;
    }
    ADD_FAILURE() << "expected an HttpError";
    return mcp_core::HttpError(mcp_core::HttpErrorKind::Format, "none");
}

} // namespace test_support
