// One running program per session: a later start finds the lock held, asks
// the first over its socket to raise its window and ends, also when the
// first is still starting and listens only a moment later. A peer that says
// anything else raises nothing.
#include "norbrel/platform/single_instance.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <cstring>
#include <future>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

using norbrel::SingleInstance;

class Platform_SingleInstance : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(_runtime.isValid());
        _oldRuntime = qgetenv("XDG_RUNTIME_DIR");
        qputenv("XDG_RUNTIME_DIR", _runtime.path().toUtf8());
    }
    void TearDown() override { qputenv("XDG_RUNTIME_DIR", _oldRuntime); }

    // Says `chunks` to the listening start, one write each, then closes; a
    // write after the start let go of this peer fails, as it should.
    static void say(const std::vector<QByteArray>& chunks) {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        ASSERT_GE(fd, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const QByteArray path = QFile::encodeName(SingleInstance::socketPath());
        std::memcpy(address.sun_path, path.constData(), static_cast<std::size_t>(path.size()));
        ASSERT_EQ(::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
        for (const QByteArray& chunk : chunks) {
            (void)::send(fd, chunk.constData(), static_cast<std::size_t>(chunk.size()), MSG_NOSIGNAL);
            QTest::qWait(20);
        }
        ::close(fd);
    }

    QTemporaryDir _runtime;
    QByteArray _oldRuntime;
};

TEST_F(Platform_SingleInstance, ALaterStartAsksTheFirstToRaiseItsWindowAndEnds) {
    SingleInstance first;
    ASSERT_TRUE(first.claim());
    first.listen();
    QSignalSpy raised(&first, &SingleInstance::raiseRequested);

    SingleInstance later;
    QElapsedTimer clock;
    clock.start();
    EXPECT_FALSE(later.claim());
    EXPECT_LT(clock.elapsed(), 2000) << "the first start answered at once";
    EXPECT_TRUE(raised.wait(2000));
    EXPECT_EQ(raised.count(), 1);

    // The socket is the user's alone.
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(SingleInstance::socketPath()).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0077, 0u);
}

TEST_F(Platform_SingleInstance, ALaterStartWaitsForAFirstThatListensOnlyOnceItsWindowIsUp) {
    SingleInstance first;
    ASSERT_TRUE(first.claim());
    QSignalSpy raised(&first, &SingleInstance::raiseRequested);
    auto later = std::async(std::launch::async, [] { return SingleInstance().claim(); });
    QTest::qWait(400);
    first.listen();
    EXPECT_TRUE(raised.wait(3000));
    EXPECT_FALSE(later.get());
}

TEST_F(Platform_SingleInstance, ASocketFileACrashedStartLeftIsReplaced) {
    SingleInstance first;
    ASSERT_TRUE(first.claim());
    QFile stale(SingleInstance::socketPath());
    ASSERT_TRUE(stale.open(QIODevice::WriteOnly));
    stale.close();
    first.listen();
    QSignalSpy raised(&first, &SingleInstance::raiseRequested);
    EXPECT_FALSE(SingleInstance().claim());
    EXPECT_TRUE(raised.wait(2000));
}

TEST_F(Platform_SingleInstance, OnlyTheWordRaiseRaisesTheWindow) {
    struct Case {
        const char* what;
        std::vector<QByteArray> chunks;
        bool raises;
    } cases[] = {
        {"the word in one piece", {"raise\n"}, true},
        {"the word in two pieces", {"ra", "ise\n"}, true},
        {"nothing", {}, false},
        {"another word", {"lower\n"}, false},
        {"a flood before the word", {QByteArray(100, 'x'), "raise\n"}, false},
    };
    SingleInstance first;
    ASSERT_TRUE(first.claim());
    first.listen();
    QSignalSpy raised(&first, &SingleInstance::raiseRequested);
    for (const Case& c : cases) {
        raised.clear();
        say(c.chunks);
        // The start may have heard it while the words were being said.
        if (c.raises) EXPECT_TRUE(!raised.isEmpty() || raised.wait(2000)) << c.what;
        else EXPECT_FALSE(!raised.isEmpty() || raised.wait(300)) << c.what;
    }
}

} // namespace
