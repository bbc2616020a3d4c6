#pragma once
// An open DuckDB database file with its one connection, used synchronously.
// DuckDbService keeps exactly one and touches it only from its worker thread,
// one job at a time; nothing else should hold one of the application's file.

#include "norbrel/database/db_value.h"

#include <QString>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace norbrel {

// The rows of one chunk of a scanned result, read in place: what it hands out
// points into the chunk and lives only as long as the visit it was given to.
class DbChunkView {
public:
    std::size_t rowCount() const { return _rows; }
    bool isNull(std::size_t column, std::size_t row) const;
    // A text or blob column's bytes as stored (UTF-8 for text); empty for NULL.
    std::string_view bytes(std::size_t column, std::size_t row) const;
    // A BIGINT column's value; 0 for NULL.
    std::int64_t integer(std::size_t column, std::size_t row) const;

private:
    friend class DbConnection;
    struct Column {
        void* data = nullptr;
        std::uint64_t* validity = nullptr;
    };
    std::vector<Column> _columns;
    std::size_t _rows = 0;
};

class DbConnection {
public:
    // Opens (creating when missing) the file and one connection to it; throws
    // DuckDbError with DuckDB's text when either fails.
    static std::unique_ptr<DbConnection> open(const QString& path);
    ~DbConnection();
    DbConnection(const DbConnection&) = delete;
    DbConnection& operator=(const DbConnection&) = delete;

    // One statement; the parameters are bound in order to its placeholders.
    // DuckDB's error text reaches the caller as DuckDbError.
    void execute(const QString& sql, const DbParams& params = {});
    // Every row, each a list of the column values in select-list order.
    DbRows query(const QString& sql, const DbParams& params = {});
    // The first column of every row as UTF-8 bytes, for large texts read in
    // bulk (no conversion to QString and back); NULL gives nullopt. The column
    // must be a text column (VARCHAR, JSON), else DuckDbError.
    std::vector<std::optional<std::string>> queryUtf8(const QString& sql, const DbParams& params = {});
    // Every row of a query handed to `visit` one chunk at a time, in place:
    // nothing is built per row, for bulk reads that keep little of what they
    // read. Every column must be a text, blob or BIGINT column, else DuckDbError.
    void scan(const QString& sql, const DbParams& params, const std::function<void(const DbChunkView&)>& visit);

    // Runs `work` between BEGIN and COMMIT; any exception rolls back and is rethrown.
    template <class F>
    auto transaction(F&& work) -> decltype(work()) {
        execute(QStringLiteral("BEGIN TRANSACTION"));
        try {
            if constexpr (std::is_void_v<decltype(work())>) {
                work();
                execute(QStringLiteral("COMMIT"));
            } else {
                auto result = work();
                execute(QStringLiteral("COMMIT"));
                return result;
            }
        } catch (...) {
            try {
                execute(QStringLiteral("ROLLBACK"));
            } catch (...) {}
            throw;
        }
    }

private:
    struct Handles;
    explicit DbConnection(std::unique_ptr<Handles> h);
    DbRows run(const QString& sql, const DbParams& params, bool wantRows);
    std::unique_ptr<Handles> _h;
};

} // namespace norbrel
