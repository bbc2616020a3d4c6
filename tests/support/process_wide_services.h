#pragma once
// One reset of everything the program keeps process-wide, so that each test
// starts from what a freshly started program finds: every service behind an
// instance() accessor is dropped or put back to its first state (the next
// instance() makes a new one, over HOME as it is then), the database is
// closed, and what is bound to those services (the task model's cipher hooks,
// the storage delegate's cached set of disabled tools) goes back to its
// default.
//
// TempHome calls it when it starts and before it ends, so a fixture that owns
// a TempHome needs no reset list of its own; a test that puts its own instance
// in place (a ManualClock, a failing SecureStorage) does so after its TempHome
// started. Overrides that a test installs for a scope of its own (the
// ...ForTesting setters, LocalMcpRuntime's options) are undone by that scope,
// not here.
//
// Every new instance() gets its line in resetProcessWideServices().

namespace test_support {

void resetProcessWideServices();

} // namespace test_support
