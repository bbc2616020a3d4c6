#include "mcp_core/utils/shared_library.h"

#include <gtest/gtest.h>

namespace {

// libduckdb.so lies in the fetched libraries' folder, on every test program's
// run path, and no test program links it.
TEST(Utils_SharedLibrary, OpensFromTheRunPathAndFindsItsSymbols) {
    const mcp_core::OpenedLibrary opened = mcp_core::openSharedLibrary("libduckdb.so");
    ASSERT_NE(opened.handle, nullptr) << opened.error.toStdString();
    EXPECT_NE(mcp_core::librarySymbol(opened.handle, "duckdb_open_ext"), nullptr);
    EXPECT_EQ(mcp_core::librarySymbol(opened.handle, "duckdb_no_such_function"), nullptr);
    EXPECT_EQ(mcp_core::librarySymbol(nullptr, "duckdb_open_ext"), nullptr);
}

TEST(Utils_SharedLibrary, AMissingLibraryIsNamedInTheError) {
    const mcp_core::OpenedLibrary opened = mcp_core::openSharedLibrary("libnorbrel-missing.so");
    EXPECT_EQ(opened.handle, nullptr);
    EXPECT_TRUE(opened.error.contains("libnorbrel-missing.so")) << opened.error.toStdString();
}

} // namespace
