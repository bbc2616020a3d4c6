#pragma once
// A private D-Bus session bus with an unlocked gnome-keyring-daemon for the
// tests of one process. Both are ended by their process ids when the
// environment is torn down. Start it once per test program: GLib keeps one
// session-bus connection per process.

#include <gtest/gtest.h>

#include <QString>

namespace test_support {

class KeyringSession : public ::testing::Environment {
public:
    void SetUp() override;
    void TearDown() override;

    // Starts the session once per process (later calls only report); it is
    // ended when the process exits, or by stop().
    static bool ensure();
    static void stop();
    static bool available(); // the session is up
    static QString busAddress();
};

// Registers the environment, which starts the session before the first test of
// the program; or call KeyringSession::ensure() in a fixture. At namespace scope:
//   static auto* keyring = test_support::registerKeyringSession();
::testing::Environment* registerKeyringSession();

} // namespace test_support
