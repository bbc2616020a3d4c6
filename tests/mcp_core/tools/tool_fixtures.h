#pragma once
// Shared by the local tools' tests: a check of the one shape every local tool
// answers with (exactly one "text" item, the error flag as expected, no stop
// request and no metadata), and a real workspace folder for the coding tools:
// a temporary folder holding "ws" (the workspace) and "outside" (a sibling the
// tools must not reach).

#include "mcp_core/models/mcp_models.h"
#include "mcp_core/tools/mcp_local_tool.h"
#include "mcp_core/utils/json_read.h"
#include "tests/support/coro.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>
#include <QTemporaryDir>

namespace agent_test {

inline ::testing::AssertionResult isToolText(const mcp_core::MCPToolResult& r, const QString& text, bool isError) {
    if (r.content().size() != 1) return ::testing::AssertionFailure() << r.content().size() << " content items";
    const auto& item = r.content().front();
    if (item.type() != QLatin1String("text"))
        return ::testing::AssertionFailure() << "item type " << item.type().toStdString();
    if (item.text().value_or(QString()) != text)
        return ::testing::AssertionFailure()
               << "text\n  " << item.text().value_or(QString()).toStdString() << "\nexpected\n  " << text.toStdString();
    if (r.isError() != isError) return ::testing::AssertionFailure() << "isError " << r.isError();
    if (r.requestStop()) return ::testing::AssertionFailure() << "stop requested";
    if (r.metadata()) return ::testing::AssertionFailure() << "metadata set";
    return ::testing::AssertionSuccess();
}

struct CodingWorkspace {
    QTemporaryDir temp;
    QString ws;
    QString outside;

    CodingWorkspace() {
        EXPECT_TRUE(temp.isValid());
        ws = temp.path() + "/ws";
        outside = temp.path() + "/outside";
        QDir().mkpath(ws);
        QDir().mkpath(outside);
    }

    QString at(const QString& rel) const { return ws + "/" + rel; }

    void write(const QString& rel, const QByteArray& bytes) const {
        const QString file = at(rel);
        QDir().mkpath(QFileInfo(file).path());
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate)) << file.toStdString();
        f.write(bytes);
    }
    void mkdir(const QString& rel) const { QDir().mkpath(at(rel)); }
    void link(const QString& target, const QString& rel) const {
        ASSERT_TRUE(QFile::link(target, at(rel))) << rel.toStdString();
    }

    QByteArray read(const QString& file) const {
        QFile f(QFileInfo(file).isAbsolute() ? file : at(file));
        if (!f.open(QIODevice::ReadOnly)) return "<missing>";
        return f.readAll();
    }
    bool exists(const QString& rel) const {
        const QFileInfo info(at(rel));
        return info.exists() || info.isSymLink();
    }
};

inline mcp_core::MCPToolResult run(mcp_core::McpLocalTool& tool, const mcp_core::Json& args) {
    return test_support::await(tool.execute(args));
}

} // namespace agent_test
