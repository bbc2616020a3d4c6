#pragma once
// The message of what a piece of code throws, for tests that compare it.

#include <exception>
#include <functional>
#include <string>

namespace test_support {

// what() of the std::exception that `run` throws, or "(no error)" when it returns.
inline std::string errorOf(const std::function<void()>& run) {
    try {
        run();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "(no error)";
}

} // namespace test_support
