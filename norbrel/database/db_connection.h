#pragma once
// An open DuckDB database file with its one connection, used synchronously.
// DuckDbService keeps exactly one and touches it only from its worker thread,
// one job at a time; nothing else should hold one of the application's file.

#include "norbrel/database/db_value.h"

#include <QString>

#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

namespace norbrel {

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
