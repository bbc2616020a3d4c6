#pragma once
// The DuckDB C functions the store calls, looked up in libduckdb.so when the
// store first opens a file rather than linked into the program: the library
// is 64 MB with some 75,000 relocations and 160 constructors, which the loader
// would otherwise work through before main, in front of the first window. The
// store opens its file on its own worker, so the loading happens there too.
//
// Only db_connection.cpp calls these; its callers see DbConnection.

#include <duckdb.h>

namespace norbrel {

// Every function of the C API the store uses, without the "duckdb_" prefix.
#define NORBREL_DUCKDB_FUNCTIONS(X) \
    X(open_ext)                     \
    X(close)                        \
    X(connect)                      \
    X(disconnect)                   \
    X(create_config)                \
    X(set_config)                   \
    X(destroy_config)               \
    X(free)                         \
    X(prepare)                      \
    X(prepare_error)                \
    X(nparams)                      \
    X(destroy_prepare)              \
    X(execute_prepared)             \
    X(bind_null)                    \
    X(bind_boolean)                 \
    X(bind_int64)                   \
    X(bind_double)                  \
    X(bind_varchar_length)          \
    X(bind_blob)                    \
    X(bind_timestamp)               \
    X(bind_value)                   \
    X(create_null_value)            \
    X(create_bool)                  \
    X(create_int64)                 \
    X(create_double)                \
    X(create_varchar_length)        \
    X(create_blob)                  \
    X(create_timestamp)             \
    X(create_list_value)            \
    X(destroy_value)                \
    X(create_logical_type)          \
    X(destroy_logical_type)         \
    X(get_type_id)                  \
    X(decimal_scale)                \
    X(decimal_internal_type)        \
    X(list_type_child_type)         \
    X(result_error)                 \
    X(destroy_result)               \
    X(row_count)                    \
    X(column_count)                 \
    X(column_type)                  \
    X(column_logical_type)          \
    X(fetch_chunk)                  \
    X(destroy_data_chunk)           \
    X(data_chunk_get_size)          \
    X(data_chunk_get_vector)        \
    X(vector_get_data)              \
    X(vector_get_validity)          \
    X(list_vector_get_child)        \
    X(validity_row_is_valid)        \
    X(string_t_length)              \
    X(string_t_data)                \
    X(from_date)                    \
    X(hugeint_to_double)

struct DuckDbApi {
#define NORBREL_DUCKDB_MEMBER(name) decltype(&::duckdb_##name) name = nullptr;
    NORBREL_DUCKDB_FUNCTIONS(NORBREL_DUCKDB_MEMBER)
#undef NORBREL_DUCKDB_MEMBER

    // Loads the library and looks up every function, once for the process;
    // the library stays loaded until the process ends. Throws DuckDbError
    // naming the library or the missing function; a later call tries again.
    // Safe from any thread.
    static const DuckDbApi& get();
};

} // namespace norbrel
