// The main of every test program: local time is Berlin's, widgets render
// off screen, and an application object exists for the event loop.
#include <gtest/gtest.h>

#include <QApplication>

#include <cstdlib>
#include <ctime>

int main(int argc, char** argv) {
    // The names the fixtures set later are made here, while the program has
    // one thread: glibc's setenv moves the environment when it adds a name,
    // and a thread reading it meanwhile (GDBus's worker asks gettext for the
    // locale) reads freed memory. Overwriting a name moves nothing. Every
    // reader of these takes an empty value as unset.
    for (const char* name : {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME", "XDG_RUNTIME_DIR"})
        if (!std::getenv(name)) ::setenv(name, "", 1);
    ::setenv("TZ", "Europe/Berlin", 1);
    ::tzset();
    if (!std::getenv("QT_QPA_PLATFORM")) ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("norbrel-tests"));
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
