#pragma once
// A real workspace folder for the coding tools: a temporary folder holding
// "ws" (the workspace) and "outside" (a sibling the tools must not reach).

#include "mcp_core/tools/mcp_local_tool.h"

#include "tests/support/coro.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

namespace agent_test {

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
