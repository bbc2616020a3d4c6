#pragma once
// The libzip functions the program calls, looked up in libzip.so.4 when an
// archive is first read or written rather than linked into the program:
// libzip needs libcrypto, and both would otherwise be loaded and relocated at
// every start, in front of the first window.
//
// Only the archive writer, the workflow import and the document text
// extraction call these.

#include "mcp_core/utils/shared_library.h"

#include <zip.h>

namespace mcp_core {

// Every function of libzip the program uses.
#define MCP_CORE_LIBZIP_FUNCTIONS(X)    \
    X(zip_close)                        \
    X(zip_discard)                      \
    X(zip_error_fini)                   \
    X(zip_error_init)                   \
    X(zip_error_strerror)               \
    X(zip_fclose)                       \
    X(zip_file_add)                     \
    X(zip_file_get_external_attributes) \
    X(zip_file_set_dostime)             \
    X(zip_file_set_external_attributes) \
    X(zip_file_strerror)                \
    X(zip_fopen_index)                  \
    X(zip_fread)                        \
    X(zip_get_error)                    \
    X(zip_get_name)                     \
    X(zip_get_num_entries)              \
    X(zip_open_from_source)             \
    X(zip_set_file_compression)         \
    X(zip_source_buffer)                \
    X(zip_source_buffer_create)         \
    X(zip_source_close)                 \
    X(zip_source_error)                 \
    X(zip_source_free)                  \
    X(zip_source_keep)                  \
    X(zip_source_open)                  \
    X(zip_source_read)                  \
    X(zip_source_stat)                  \
    X(zip_stat_index)                   \
    X(zip_stat_init)                    \
    X(zip_strerror)

struct ZipApi {
    MCP_CORE_FUNCTION_TABLE(MCP_CORE_LIBZIP_FUNCTIONS)

    // The library's file name, its SONAME.
    static constexpr const char* library = "libzip.so.4";
};

// The table, its library loaded on the first call (see loadedFunctionTable).
inline const ZipApi& libzip() { return loadedFunctionTable<ZipApi>(); }

} // namespace mcp_core
