#pragma once
// Shared pieces of the skill package tests: ZIP files written and read with
// libzip directly (so a package can hold what our writer never writes),
// answers for the export and import questions, and a temporary home with
// the real database behind the task store and the Python tool library.

#include "norbrel/database/duck_db_service.h"
#include "norbrel/database/task_database_service.h"
#include "norbrel/repositories/local_task_repository.h"
#include "norbrel/services/storage/py_tool_library_service.h"
#include "norbrel/services/storage/workflow_export_service.h"
#include "tests/support/coro.h"
#include "tests/support/temp_home.h"

#include <QByteArray>
#include <QFile>
#include <QString>
#include <QStringList>

#include <gtest/gtest.h>
#include <zip.h>

#include <sys/stat.h>

#include <deque>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace skill_test {

struct RawEntry {
    QString name;
    QByteArray bytes;
    bool symlink = false;
};

// A ZIP file of exactly these entries, in order.
inline QByteArray makeZip(const std::vector<RawEntry>& entries) {
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* buffer = zip_source_buffer_create(nullptr, 0, 0, &error);
    zip_t* archive = zip_open_from_source(buffer, ZIP_TRUNCATE, &error);
    zip_source_keep(buffer);
    for (const RawEntry& e : entries) {
        zip_source_t* data =
            zip_source_buffer(archive, e.bytes.constData(), static_cast<zip_uint64_t>(e.bytes.size()), 0);
        const zip_int64_t index = e.name.endsWith('/') ? zip_dir_add(archive, e.name.toUtf8().constData(), 0)
                                                       : zip_file_add(archive, e.name.toUtf8().constData(), data, 0);
        if (e.name.endsWith('/')) zip_source_free(data);
        EXPECT_GE(index, 0) << e.name.toStdString() << ": " << zip_strerror(archive);
        if (e.symlink)
            zip_file_set_external_attributes(archive, static_cast<zip_uint64_t>(index), 0, ZIP_OPSYS_UNIX,
                                             static_cast<zip_uint32_t>(S_IFLNK | 0777) << 16);
    }
    EXPECT_EQ(zip_close(archive), 0);
    zip_source_open(buffer);
    QByteArray out;
    char chunk[65536];
    zip_int64_t n;
    while ((n = zip_source_read(buffer, chunk, sizeof chunk)) > 0) out.append(chunk, static_cast<qsizetype>(n));
    zip_source_close(buffer);
    zip_source_free(buffer);
    zip_error_fini(&error);
    return out;
}

// Every entry of a ZIP file as libzip reads it, in order.
inline std::vector<std::pair<QString, QByteArray>> readZip(const QByteArray& bytes) {
    std::vector<std::pair<QString, QByteArray>> out;
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* source =
        zip_source_buffer_create(bytes.constData(), static_cast<zip_uint64_t>(bytes.size()), 0, &error);
    zip_t* archive = zip_open_from_source(source, ZIP_RDONLY | ZIP_CHECKCONS, &error);
    zip_error_fini(&error);
    EXPECT_TRUE(archive) << "not a readable ZIP file";
    if (!archive) {
        zip_source_free(source);
        return out;
    }
    for (zip_int64_t i = 0; i < zip_get_num_entries(archive, 0); ++i) {
        const auto index = static_cast<zip_uint64_t>(i);
        zip_file_t* file = zip_fopen_index(archive, index, 0);
        QByteArray data;
        char chunk[65536];
        zip_int64_t n;
        while ((n = zip_fread(file, chunk, sizeof chunk)) > 0) data.append(chunk, static_cast<qsizetype>(n));
        zip_fclose(file);
        out.emplace_back(QString::fromUtf8(zip_get_name(archive, index, 0)), data);
    }
    zip_close(archive);
    return out;
}

inline QByteArray readFile(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

inline void writeFile(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
}

// Answers the flows' questions from queues and records what was asked.
// An empty queue answers "cancel".
class AnsweringDialogs : public norbrel::WorkflowExportDialogs {
public:
    std::deque<std::optional<QString>> folders;
    std::deque<std::optional<QString>> fileNames;
    std::deque<std::optional<QString>> importFiles;
    std::deque<bool> overwrites;

    QStringList
        asked; // "folder", "filename: <title> / <suggested>", "file: <title> [md,zip]", "confirm: <title> / <text>"

    QCoro::Task<std::optional<QString>> pickExportDirectory(QWidget*) override {
        asked << QStringLiteral("folder");
        co_return next(folders);
    }
    QCoro::Task<std::optional<QString>> showFilenameDialog(QWidget*, QString suggestedName,
                                                           mcp_ui_core::ShownText title) override {
        asked << QStringLiteral("filename: ") + title() + QStringLiteral(" / ") + suggestedName;
        co_return next(fileNames);
    }
    QCoro::Task<std::optional<QString>> pickImportFile(QWidget*, QString title, QStringList extensions) override {
        asked << QStringLiteral("file: ") + title + QStringLiteral(" [") + extensions.join(',') + QLatin1Char(']');
        co_return next(importFiles);
    }
    QCoro::Task<bool> confirmOverwrite(QWidget*, mcp_ui_core::ShownText title, mcp_ui_core::ShownText text) override {
        asked << QStringLiteral("confirm: ") + title() + QStringLiteral(" / ") + text();
        if (overwrites.empty()) co_return false;
        const bool answer = overwrites.front();
        overwrites.pop_front();
        co_return answer;
    }

private:
    static std::optional<QString> next(std::deque<std::optional<QString>>& queue) {
        if (queue.empty()) return std::nullopt;
        auto v = queue.front();
        queue.pop_front();
        return v;
    }
};

// A temporary home whose real database holds the task store and the Python
// tool library.
class StoreFixture : public ::testing::Test {
protected:
    std::vector<norbrel_api::WorkflowTask> tasks() { return test_support::await(repository->getAllTasks()); }
    // The library as stored, read afresh.
    std::vector<norbrel::PyToolDefinition> storedTools() {
        auto& library = norbrel::PyToolLibraryService::instance();
        test_support::await(library.load());
        return library.tools();
    }

    test_support::TempHome home;
    norbrel::TaskDatabaseService store{norbrel::DuckDbService::instance()};
    std::shared_ptr<norbrel::ITaskRepository> repository = std::make_shared<norbrel::LocalTaskRepository>(store);
    std::shared_ptr<AnsweringDialogs> dialogs = std::make_shared<AnsweringDialogs>();
};

} // namespace skill_test
