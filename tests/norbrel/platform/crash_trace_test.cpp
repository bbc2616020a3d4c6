#include "norbrel/platform/crash_trace.h"

#include "tests/support/log_capture.h"

#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>

namespace {

// A child (forked, so it shares the folder's name) that installs the handler
// and dies of SIGSEGV; the start after it finds the trace.
TEST(Foundation_CrashTrace, AFatalSignalLeavesItsBacktraceAndTheNextStartReportsItOnce) {
    GTEST_FLAG_SET(death_test_style, "fast");
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString folder = dir.path();
    EXPECT_EXIT(
        {
            norbrel::crash_trace::install(folder);
            std::raise(SIGSEGV);
        },
        testing::KilledBySignal(SIGSEGV), "norbrel ended with a fatal signal: SIGSEGV \\(11\\)\nbacktrace:\n");

    QFile file(folder + "/crash.txt");
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QString trace = QString::fromUtf8(file.readAll());
    file.close();
    EXPECT_TRUE(trace.startsWith("norbrel ended with a fatal signal: SIGSEGV (11)\nbacktrace:\n"))
        << trace.toStdString();
    // Frames of the handler and of this test, named by the binary they are in:
    // "norbrel_tests(+0x…)" when linked position-independent, "norbrel_tests[0x…]"
    // at a fixed address.
    EXPECT_GE(trace.count(QRegularExpression(QStringLiteral("/norbrel_tests[(\\[]"))), 2) << trace.toStdString();
    EXPECT_EQ(QFile(folder + "/crash.txt").permissions() & (QFile::ReadGroup | QFile::ReadOther), 0);

    test_support::LogCapture logs;
    const auto reported = norbrel::crash_trace::reportPreviousCrash(folder);
    ASSERT_TRUE(reported);
    EXPECT_EQ(*reported, folder + "/last_crash.txt");
    EXPECT_TRUE(QFile::exists(*reported));
    EXPECT_FALSE(QFile::exists(folder + "/crash.txt"));
    EXPECT_TRUE(
        logs.contains("[Crash] The last run crashed (norbrel ended with a fatal signal: SIGSEGV (11)); its "
                      "trace is in " +
                      *reported))
        << logs.lines().join('\n').toStdString();
    EXPECT_FALSE(norbrel::crash_trace::reportPreviousCrash(folder)) << "reported once";
}

} // namespace
