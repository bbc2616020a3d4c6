// Downloads through the application's store against the loopback hub: fresh,
// resumed, refused and broken transfers, checksums, redirects, silence,
// cancellation and a full disk.

#include "mcp_ui_core/services/embedded_llm/model_download.h"
#include "tests/support/error_of.h"
#include "tests/support/ondevice_fixtures.h"
#include "tests/support/ui_stall_meter.h"

#include <QElapsedTimer>
#include <QProcess>

#include <sys/resource.h>
#include <unistd.h>

#include <cmath>
#include <csignal>
#include <cstdio>

namespace {

using test_support::BlobAnswer;
using test_support::DownloadRun;
using test_support::FakeModelHub;

template <class T>
std::string failureOf(QCoro::Task<T> task) {
    return test_support::errorOf([&] { (void)test_support::await(std::move(task)); });
}

class OnDevice_Download : public test_support::OnDeviceTest {
protected:
    QString part() const { return modelPath(QStringLiteral("model.gguf.part")); }
    QString final() const { return modelPath(QStringLiteral("model.gguf")); }
    void expectComplete() {
        EXPECT_EQ(readFile(final()), hub.blob());
        EXPECT_FALSE(QFile::exists(part()));
        ASSERT_FALSE(_lastProgress.empty());
        EXPECT_EQ(_lastProgress.back(), 1.0);
    }
};

TEST_F(OnDevice_Download, FreshDownloadReportsReceivedOverLengthAndEndsWithTheFile) {
    // Pieces far enough apart that a busy machine still reads them one by one.
    hub.setDefaultBlobAnswer({.pieceSize = 16384, .pieceDelayMs = 60});
    EXPECT_EQ(downloadError(hub.fileUrl()), QString());
    expectComplete();
    EXPECT_TRUE(hub.fileRequests().at(0).header("Range").isEmpty());
    // Received bytes over the length, rising, then the body's last report and the final one.
    ASSERT_GE(_lastProgress.size(), 3u);
    for (size_t i = 0; i < _lastProgress.size(); ++i) {
        const double bytes = _lastProgress[i] * 65536.0;
        EXPECT_EQ(bytes, std::floor(bytes));
        if (i > 0) {
            EXPECT_GE(_lastProgress[i], _lastProgress[i - 1]);
        }
    }
    EXPECT_EQ(_lastProgress[_lastProgress.size() - 2], 1.0);
}

TEST_F(OnDevice_Download, ResumeAsksForTheRestAndCountsTheResumedBytes) {
    writeFile(part(), hub.blob().left(20000));
    hub.setDefaultBlobAnswer({.pieceSize = 4096, .pieceDelayMs = 10});
    EXPECT_EQ(downloadError(hub.fileUrl()), QString());
    expectComplete();
    EXPECT_EQ(hub.fileRequests().at(0).header("Range"), "bytes=20000-");
    // The bytes already on disk count from the first report on; how many of the
    // new ones it includes depends on how the pieces arrive.
    EXPECT_GT(_lastProgress.front() * 65536.0, 20000.0);
}

TEST_F(OnDevice_Download, AnAnswerThatIgnoresTheRangeStartsThePartialFileAfresh) {
    writeFile(part(), QByteArray(30000, 'z'));
    hub.setDefaultBlobAnswer({.honourRange = false});
    EXPECT_EQ(downloadError(hub.fileUrl()), QString());
    expectComplete();
}

TEST_F(OnDevice_Download, RefusedRangeCompletesOnlyWhenThePartialFileHoldsTheWholeFile) {
    // 416 "bytes */65536" for a partial file of 65536 bytes: it is the file.
    writeFile(part(), hub.blob());
    EXPECT_EQ(downloadError(hub.fileUrl()), QString());
    expectComplete();
    EXPECT_EQ(_lastProgress, std::vector<double>{1.0});

    // A refusal naming another length is a failure that keeps the partial file.
    writeFile(part(), hub.blob());
    hub.enqueueBlobAnswer({.contentRange = QByteArray("bytes */70000")});
    EXPECT_EQ(downloadError(hub.fileUrl()), QStringLiteral("HTTP 416 downloading ") + hub.fileUrl());
    EXPECT_EQ(QFileInfo(part()).size(), 65536);
}

TEST_F(OnDevice_Download, ACutTransferKeepsItsBytesAndTheNextCallFinishesToAMatchingHash) {
    hub.enqueueBlobAnswer({.pieceSize = 4096, .cutAfter = 32768});
    const QString error = downloadError(hub.fileUrl());
    EXPECT_FALSE(error.isEmpty());
    EXPECT_EQ(QFileInfo(part()).size(), 32768);
    EXPECT_FALSE(QFile::exists(final()));

    EXPECT_EQ(downloadError(hub.fileUrl()), QString());
    expectComplete();
    EXPECT_EQ(hub.fileRequests().back().header("Range"), "bytes=32768-");
}

TEST_F(OnDevice_Download, ACorruptedByteFailsTheChecksumAndRemovesThePartialFile) {
    hub.enqueueBlobAnswer({.corruptAt = 4242});
    const QString error = downloadError(hub.fileUrl());
    EXPECT_TRUE(error.startsWith(QStringLiteral("Checksum mismatch for model.gguf (expected ") + hub.blobSha256() +
                                 QStringLiteral(", got ")))
        << error.toStdString();
    EXPECT_TRUE(error.endsWith(QStringLiteral("); the partial file was removed."))) << error.toStdString();
    EXPECT_FALSE(QFile::exists(part()));
    EXPECT_FALSE(QFile::exists(final()));
}

TEST_F(OnDevice_Download, TheCallersHashWinsOverTheEntityTag) {
    const QString wrong(64, QLatin1Char('0'));
    EXPECT_TRUE(downloadError(hub.fileUrl(), QStringLiteral("model.gguf"), wrong).startsWith("Checksum mismatch"));
    EXPECT_EQ(downloadError(hub.fileUrl(), QStringLiteral("model.gguf"), hub.blobSha256().toUpper()), QString());
    expectComplete();
}

TEST_F(OnDevice_Download, WithoutALengthTheOnlyReportIsTheFinalOne) {
    hub.setDefaultBlobAnswer({.announceLength = false});
    EXPECT_EQ(downloadError(hub.fileUrl()), QString());
    expectComplete();
    EXPECT_EQ(_lastProgress, std::vector<double>{1.0});
}

TEST_F(OnDevice_Download, FewerBytesThanTheRangeAnnouncesIsIncomplete) {
    writeFile(part(), hub.blob().left(20000));
    hub.enqueueBlobAnswer({.contentRange = QByteArray("bytes 20000-65535/70000")});
    EXPECT_EQ(downloadError(hub.fileUrl()), QStringLiteral("Download incomplete: received 65536 of 70000 bytes"));
    EXPECT_EQ(QFileInfo(part()).size(), 65536);
    EXPECT_FALSE(QFile::exists(final()));
}

TEST_F(OnDevice_Download, ARangeThatStartsElsewhereFailsAndLeavesThePartialFile) {
    writeFile(part(), hub.blob().left(20000));
    hub.enqueueBlobAnswer({.rangeStart = 100});
    EXPECT_TRUE(downloadError(hub.fileUrl()).startsWith(QStringLiteral("Unexpected Content-Range")));
    EXPECT_EQ(readFile(part()), hub.blob().left(20000));
}

TEST_F(OnDevice_Download, AnotherStatusFailsWithItsCode) {
    const QString url = hub.root() + QStringLiteral("/missing");
    EXPECT_EQ(downloadError(url), QStringLiteral("HTTP 404 downloading ") + url);
    EXPECT_FALSE(QFile::exists(final()));
}

TEST_F(OnDevice_Download, FiveRedirectsAreFollowedToAnyHostButASixthIsNot) {
    FakeModelHub other;
    writeFile(part(), hub.blob().left(1000));
    // The last hop leaves for another origin; the range goes with it.
    EXPECT_EQ(downloadError(other.redirectUrl(5, hub.fileUrl())), QString());
    expectComplete();
    EXPECT_EQ(hub.fileRequests().at(0).header("Range"), "bytes=1000-");
    EXPECT_TRUE(hub.fileRequests().at(0).header("Authorization").isEmpty());

    const QString error = downloadError(other.redirectUrl(6, hub.fileUrl()), QStringLiteral("other.gguf"));
    EXPECT_TRUE(error.contains(QStringLiteral("Redirect refused"))) << error.toStdString();
    EXPECT_EQ(hub.fileRequests().size(), 1u);
}

TEST_F(OnDevice_Download, SilenceEndsTheDownloadAndKeepsWhatArrived) {
    const auto saved = store().core().policy().downloadIdleLimit;
    store().core().policy().downloadIdleLimit = std::chrono::milliseconds(300);
    hub.enqueueBlobAnswer({.pieceSize = 4096, .stallAfter = 16384});
    const QString error = downloadError(hub.fileUrl());
    store().core().policy().downloadIdleLimit = saved;
    EXPECT_TRUE(error.startsWith(QStringLiteral("TimeoutException"))) << error.toStdString();
    EXPECT_EQ(QFileInfo(part()).size(), 16384);
}

TEST_F(OnDevice_Download, CancelInASlowBodyReturnsAtOnceAndKeepsThePartialFile) {
    // Pieces far apart: a run that waited for the next one could not pass for
    // one that stopped at once, however busy the machine.
    hub.enqueueBlobAnswer({.pieceSize = 4096, .pieceDelayMs = 3000});
    DownloadRun run(store(), hub.fileUrl(), QStringLiteral("model.gguf"));
    ASSERT_TRUE(run.waitForProgress(1));
    ASSERT_FALSE(run.state().done);
    QElapsedTimer clock;
    clock.start();
    run.token().cancel();
    ASSERT_TRUE(run.waitUntilDone());
    EXPECT_LT(clock.elapsed(), 1500);
    EXPECT_EQ(run.state().error, std::nullopt);
    EXPECT_TRUE(run.token().isCancelled());
    EXPECT_FALSE(QFile::exists(final()));
    const qint64 kept = QFileInfo(part()).size();
    EXPECT_GT(kept, 0);
    EXPECT_LT(kept, hub.blob().size());
    EXPECT_TRUE(hub.server().waitForClosedConnections(1));

    // A new token resumes where the cancel stopped.
    EXPECT_EQ(downloadError(hub.fileUrl()), QString());
    expectComplete();
    EXPECT_EQ(hub.fileRequests().back().header("Range"), "bytes=" + QByteArray::number(kept) + "-");
}

TEST_F(OnDevice_Download, DeletingCancelsTheRunningDownloadFirstInEitherStore) {
    const std::function<QCoro::Task<void>()> deletes[] = {
        [this] { return store().deleteModel(QStringLiteral("model.gguf")); },
        [this] { return libraryStore().deleteAllModels(); },
    };
    for (const auto& remove : deletes) {
        hub.enqueueBlobAnswer({.pieceSize = 4096, .pieceDelayMs = 150});
        DownloadRun run(store(), hub.fileUrl(), QStringLiteral("model.gguf"));
        ASSERT_TRUE(run.waitForProgress(1));
        EXPECT_TRUE(store().isDownloading(QStringLiteral("model.gguf")));
        test_support::await(remove());
        EXPECT_TRUE(run.state().done);
        EXPECT_TRUE(run.token().isCancelled());
        EXPECT_FALSE(store().isDownloading(QStringLiteral("model.gguf")));
        EXPECT_FALSE(QFile::exists(part()));
        EXPECT_FALSE(QFile::exists(final()));
    }
}

// The writes, flushes and the hash run on workers, and the stream's read
// buffer is bounded, so a fast peer never floods the event queue. An older
// file of the model on disk is replaced on a worker too: the rename frees
// its blocks, which takes as long as deleting it.
TEST_F(OnDevice_Download, A200MbModelArrivesWithoutFreezingTheWindow) {
    FakeModelHub big(200LL * 1024 * 1024);
    big.setDefaultBlobAnswer({.pieceSize = 256 * 1024});
    {
        QDir().mkpath(modelsDir());
        QFile old(final());
        ASSERT_TRUE(old.open(QIODevice::WriteOnly));
        const QByteArray block(1024 * 1024, 'o');
        for (int i = 0; i < 200; ++i) ASSERT_EQ(old.write(block), block.size());
        ASSERT_TRUE(old.flush());
        ASSERT_EQ(::fsync(old.handle()), 0);
    }
    test_support::UiStallMeter meter;
    meter.start();
    DownloadRun run(store(), big.fileUrl(), QStringLiteral("model.gguf"));
    ASSERT_TRUE(run.waitUntilDone(600000));
    meter.stop();
    ASSERT_EQ(run.state().error, std::nullopt) << run.state().error->toStdString();
    EXPECT_LT(meter.longestStall(), std::chrono::milliseconds(100));
    EXPECT_EQ(QFileInfo(final()).size(), big.blob().size());
    EXPECT_EQ(mcp_ui_core::sha256OfFile(final()), big.blobSha256()) << "checked against the hub's entity tag";
    EXPECT_FALSE(QFile::exists(part()));
}

TEST_F(OnDevice_Download, ASecondDownloadOfOneFileWaitsForTheFirst) {
    hub.enqueueBlobAnswer({.pieceSize = 4096, .pieceDelayMs = 50});
    DownloadRun first(store(), hub.fileUrl(), QStringLiteral("model.gguf"));
    ASSERT_TRUE(first.waitForProgress(1));
    DownloadRun second(store(), hub.fileUrl(), QStringLiteral("model.gguf"));
    first.token().cancel();
    ASSERT_TRUE(second.waitUntilDone());
    EXPECT_TRUE(first.state().done);
    EXPECT_EQ(second.state().error, std::nullopt);
    EXPECT_EQ(readFile(final()), hub.blob());
    EXPECT_EQ(hub.fileRequests().size(), 2u);
}

TEST_F(OnDevice_Download, AFileNameMustBeOnePathComponent) {
    for (const QString& name : {QString(), QStringLiteral("a/b.gguf"), QStringLiteral("a\\b.gguf"), QStringLiteral("."),
                                QStringLiteral(".."), QStringLiteral("/tmp/x.gguf")}) {
        SCOPED_TRACE(name.toStdString());
        const std::string expected = "Invalid model file name: " + name.toStdString();
        EXPECT_EQ(downloadError(hub.fileUrl(), name).toStdString(), expected);
        EXPECT_EQ(failureOf(store().deleteModel(name)), expected);
        EXPECT_EQ(failureOf(store().fullPathForFilename(name)), expected);
    }
    EXPECT_EQ(hub.fileRequests().size(), 0u);
}

// The child half of the disk-full case: run by DiskFullFailsWithoutAFinalFileAndResumesLater
// in a process of its own, whose file size limit the parent cannot share.
TEST(OnDevice_DownloadChild, DISABLED_UnderFileSizeLimit) {
    const QString url = qEnvironmentVariable("NORBREL_TEST_DOWNLOAD_URL");
    if (url.isEmpty()) GTEST_SKIP();
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit limit{20000, 20000};
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limit), 0);
    mcp_ui_core::DownloadCancelToken token;
    try {
        test_support::await(
            norbrel::EmbeddedModelManager::instance().downloadModel(url, QStringLiteral("model.gguf"), {}, token));
        std::printf("DOWNLOAD COMPLETED\n");
    } catch (const std::exception& e) {
        std::printf("DOWNLOAD FAILED: %s\n", e.what());
    }
}

TEST_F(OnDevice_Download, DiskFullFailsWithoutAFinalFileAndResumesLater) {
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("NORBREL_TEST_DOWNLOAD_URL"), hub.fileUrl());
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.start(QCoreApplication::applicationFilePath(),
                {QStringLiteral("--gtest_also_run_disabled_tests"),
                 QStringLiteral("--gtest_filter=OnDevice_DownloadChild.DISABLED_UnderFileSizeLimit")});
    ASSERT_TRUE(child.waitForFinished(240000));
    const QString out = QString::fromUtf8(child.readAllStandardOutput());
    ASSERT_EQ(child.exitCode(), 0) << out.toStdString();
    EXPECT_TRUE(out.contains(QStringLiteral("DOWNLOAD FAILED: Could not write"))) << out.toStdString();
    EXPECT_FALSE(QFile::exists(final()));
    const qint64 kept = QFileInfo(part()).size();
    EXPECT_GT(kept, 0);
    EXPECT_LE(kept, 20000);
    EXPECT_EQ(readFile(part()), hub.blob().left(kept));

    EXPECT_EQ(downloadError(hub.fileUrl()), QString());
    expectComplete();
}

} // namespace
