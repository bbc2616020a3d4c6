#include "mcp_core/utils/shared_library.h"

#include "mcp_core/utils/crypto_api.h"
#include "mcp_core/utils/zip_api.h"

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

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

// The tables of libcrypto's and libzip's functions: each loads from its own
// library, and a library that is missing or lacks a function is named with
// what it lacks.
TEST(Utils_SharedLibrary, FunctionTablesLoadOrSayWhatIsMissing) {
    EXPECT_NE(mcp_core::loadFunctionTable<mcp_core::CryptoApi>(mcp_core::CryptoApi::library).EVP_aes_256_gcm, nullptr);
    EXPECT_NE(mcp_core::loadFunctionTable<mcp_core::ZipApi>(mcp_core::ZipApi::library).zip_open_from_source, nullptr);
    struct Case {
        std::function<void()> load;
        const char* said;
    };
    const std::vector<Case> cases = {
        {[] { mcp_core::loadFunctionTable<mcp_core::CryptoApi>("libnorbrel-missing.so"); },
         "Could not load libnorbrel-missing.so: "},
        {[] { mcp_core::loadFunctionTable<mcp_core::ZipApi>(mcp_core::CryptoApi::library); },
         "libcrypto.so.3 has no function zip_close"},
        {[] { mcp_core::loadFunctionTable<mcp_core::CryptoApi>("libduckdb.so"); },
         "libduckdb.so has no function EVP_CIPHER_CTX_new"},
    };
    for (const Case& c : cases) {
        try {
            c.load();
            ADD_FAILURE() << "loaded, expected: " << c.said;
        } catch (const std::runtime_error& e) {
            EXPECT_TRUE(std::string(e.what()).starts_with(c.said)) << e.what();
        }
    }
}

} // namespace
