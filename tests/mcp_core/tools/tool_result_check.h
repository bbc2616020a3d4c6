#pragma once
// Checks the one shape every local tool answers with: exactly one "text" item,
// the error flag as expected, no stop request and no metadata.

#include "mcp_core/models/mcp_models.h"

#include <gtest/gtest.h>

#include <QString>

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

} // namespace agent_test
