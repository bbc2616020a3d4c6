/*
 * Runs SQL through DuckDB's C API and translates between DbValue and DuckDB's own types. open()
 * builds the database and connection; after that every statement goes through Handles::execute,
 * which prepares it or takes a kept one, binds the parameters and runs it. Results are then
 * fetched chunk by chunk: query() builds rows of DbValue, queryUtf8() copies the bytes of one
 * column, and scan() lends the chunk's memory to a callback. Failures surface as DuckDbError, and
 * scope guards free the DuckDB objects on the way out. The connection and its kept statements
 * carry no lock, so calls from different threads must not overlap.
 */
#include "norbrel/database/db_connection.h"

#include "norbrel/database/duck_db_api.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>
#include <vector>

namespace norbrel {

namespace {

// Loaded by the first open, on the store's worker.
const DuckDbApi& duck() { return DuckDbApi::get(); }

// Frees a DuckDB object of any kind when the scope ends.
template <class T>
struct Owned {
    // Starts as a null handle, which means there is nothing to free. Setting it back to null gives
    // up ownership, as giveBack() does.
    T value{};
    void (*destroy)(T*);
    explicit Owned(void (*d)(T*)) : destroy(d) {}
    // Two owners of one handle would free it twice.
    Owned(const Owned&) = delete;
    ~Owned() {
        if (value) destroy(&value);
    }
};

// A null pointer becomes an empty string, which the callers test for to put their own error text
// in its place.
QString utf8(const char* s) { return s ? QString::fromUtf8(s) : QString(); }

void bindOne(duckdb_prepared_statement stmt, idx_t index, const DbValue& v);

// Builds one item of a list parameter. The caller owns the returned handle and must destroy it.
duckdb_value makeValue(const DbValue& v) {
    switch (v.kind()) {
    case DbValue::Kind::Null: return duck().create_null_value();
    case DbValue::Kind::Bool: return duck().create_bool(v.toBool());
    case DbValue::Kind::Integer: return duck().create_int64(v.toInteger());
    case DbValue::Kind::Real: return duck().create_double(v.toReal());
    case DbValue::Kind::Text: {
        const QByteArray b = v.text().toUtf8();
        // The length is passed explicitly, so a NUL character inside the text does not cut it
        // short.
        return duck().create_varchar_length(b.constData(), static_cast<idx_t>(b.size()));
    }
    case DbValue::Kind::Blob:
        return duck().create_blob(reinterpret_cast<const uint8_t*>(v.bytes().constData()),
                                  static_cast<idx_t>(v.bytes().size()));
    case DbValue::Kind::Timestamp: return duck().create_timestamp(duckdb_timestamp{v.timestampMicros()});
    case DbValue::Kind::List: break;
    }
    throw DuckDbError(QStringLiteral("Nested lists cannot be bound as parameters"));
}

// The first item that is not null decides for the whole list: [null, 3] gives BIGINT. Items after
// it are not looked at.
duckdb_type elementType(const std::vector<DbValue>& list) {
    for (const DbValue& v : list) {
        switch (v.kind()) {
        case DbValue::Kind::Null: continue;
        case DbValue::Kind::Bool: return DUCKDB_TYPE_BOOLEAN;
        case DbValue::Kind::Integer: return DUCKDB_TYPE_BIGINT;
        case DbValue::Kind::Real: return DUCKDB_TYPE_DOUBLE;
        case DbValue::Kind::Text: return DUCKDB_TYPE_VARCHAR;
        case DbValue::Kind::Blob: return DUCKDB_TYPE_BLOB;
        case DbValue::Kind::Timestamp: return DUCKDB_TYPE_TIMESTAMP;
        case DbValue::Kind::List: throw DuckDbError(QStringLiteral("Nested lists cannot be bound as parameters"));
        }
    }
    // An empty list, or one of nulls only, says nothing about its type, yet DuckDB needs one to
    // build the list.
    return DUCKDB_TYPE_VARCHAR;
}

// Turns a failed bind into an exception. DuckDB keeps the reason in the statement, so it is read
// from there; the index serves only the substitute text.
void check(duckdb_state st, duckdb_prepared_statement stmt, idx_t index) {
    if (st == DuckDBSuccess) return;
    QString msg = utf8(duck().prepare_error(stmt));
    if (msg.isEmpty()) msg = QStringLiteral("Could not bind parameter %1").arg(index);
    throw DuckDbError(msg);
}

// Binds one parameter by the kind of its value; index counts from 1, as DuckDB does.
void bindOne(duckdb_prepared_statement stmt, idx_t index, const DbValue& v) {
    switch (v.kind()) {
    case DbValue::Kind::Null: check(duck().bind_null(stmt, index), stmt, index); return;
    case DbValue::Kind::Bool: check(duck().bind_boolean(stmt, index, v.toBool()), stmt, index); return;
    case DbValue::Kind::Integer: check(duck().bind_int64(stmt, index, v.toInteger()), stmt, index); return;
    case DbValue::Kind::Real: check(duck().bind_double(stmt, index, v.toReal()), stmt, index); return;
    case DbValue::Kind::Text: {
        // Kept in a variable so that the pointer stays valid for the whole bind call.
        const QByteArray b = v.text().toUtf8();
        check(duck().bind_varchar_length(stmt, index, b.constData(), static_cast<idx_t>(b.size())), stmt, index);
        return;
    }
    case DbValue::Kind::Blob:
        check(duck().bind_blob(stmt, index, v.bytes().constData(), static_cast<idx_t>(v.bytes().size())), stmt, index);
        return;
    case DbValue::Kind::Timestamp:
        check(duck().bind_timestamp(stmt, index, duckdb_timestamp{v.timestampMicros()}), stmt, index);
        return;
    case DbValue::Kind::List: {
        const auto& items = v.list();
        // The owner keeps the element type alive until the list value has been built, and frees it
        // if a later step throws.
        Owned<duckdb_logical_type> type(duck().destroy_logical_type);
        type.value = duck().create_logical_type(elementType(items));
        std::vector<duckdb_value> values;
        values.reserve(items.size());
        for (const DbValue& item : items) values.push_back(makeValue(item));
        Owned<duckdb_value> list(duck().destroy_value);
        // An empty list still needs a valid array pointer.
        duckdb_value none = nullptr;
        list.value = duck().create_list_value(type.value, values.empty() ? &none : values.data(),
                                              static_cast<idx_t>(values.size()));
        // The items still belong to this function after the list is built. They are freed before
        // the null test, so a failed build releases them as well.
        for (duckdb_value& item : values) duck().destroy_value(&item);
        if (!list.value) throw DuckDbError(QStringLiteral("Could not build list parameter %1").arg(index));
        check(duck().bind_value(stmt, index, list.value), stmt, index);
        return;
    }
    }
}

// Brings each timestamp unit to microseconds: 2 s becomes 2000000 and 5 ms becomes 5000.
// Nanoseconds lose their remainder towards zero, so 1999 gives 1 and -1999 gives -1. The default
// covers the types that hold microseconds already, with and without a time zone.
std::int64_t timestampToMicros(duckdb_type t, std::int64_t raw) {
    switch (t) {
    case DUCKDB_TYPE_TIMESTAMP_S: return raw * 1000000;
    case DUCKDB_TYPE_TIMESTAMP_MS: return raw * 1000;
    case DUCKDB_TYPE_TIMESTAMP_NS: return raw / 1000;
    default: return raw;
    }
}

// DuckDB counts days from 1970-01-01: 0 gives "1970-01-01" and 31 gives "1970-02-01". The zero
// padding makes dates with four-digit years sort correctly as text.
QString dateText(std::int32_t days) {
    const duckdb_date_struct d = duck().from_date(duckdb_date{days});
    return QStringLiteral("%1-%2-%3")
        .arg(d.year, 4, 10, QLatin1Char('0'))
        .arg(int(d.month), 2, 10, QLatin1Char('0'))
        .arg(int(d.day), 2, 10, QLatin1Char('0'));
}

// One value of a result vector; `type` is the vector's logical type.
DbValue readValue(duckdb_vector vec, duckdb_logical_type type, idx_t row) {
    // DuckDB returns no validity mask when the vector holds no nulls, so a null pointer means that
    // every row is valid.
    const uint64_t* validity = duck().vector_get_validity(vec);
    if (validity && !duck().validity_row_is_valid(const_cast<uint64_t*>(validity), row)) return {};
    void* data = duck().vector_get_data(vec);
    const duckdb_type t = duck().get_type_id(type);
    // Each cast must match the width DuckDB stores for that type, because the row number is scaled
    // by it; a wrong width would read another row's bytes.
    switch (t) {
    case DUCKDB_TYPE_BOOLEAN: return DbValue(static_cast<const bool*>(data)[row]);
    case DUCKDB_TYPE_TINYINT: return DbValue(std::int64_t(static_cast<const int8_t*>(data)[row]));
    case DUCKDB_TYPE_SMALLINT: return DbValue(std::int64_t(static_cast<const int16_t*>(data)[row]));
    case DUCKDB_TYPE_INTEGER: return DbValue(std::int64_t(static_cast<const int32_t*>(data)[row]));
    case DUCKDB_TYPE_BIGINT: return DbValue(std::int64_t(static_cast<const int64_t*>(data)[row]));
    case DUCKDB_TYPE_UTINYINT: return DbValue(std::int64_t(static_cast<const uint8_t*>(data)[row]));
    case DUCKDB_TYPE_USMALLINT: return DbValue(std::int64_t(static_cast<const uint16_t*>(data)[row]));
    case DUCKDB_TYPE_UINTEGER: return DbValue(std::int64_t(static_cast<const uint32_t*>(data)[row]));
    case DUCKDB_TYPE_UBIGINT: {
        const uint64_t u = static_cast<const uint64_t*>(data)[row];
        // DbValue's integers are signed. A value from 2^63 upwards becomes a double, which is
        // exact only to 53 significant bits.
        if (u <= uint64_t(INT64_MAX)) return DbValue(std::int64_t(u));
        return DbValue(double(u));
    }
    case DUCKDB_TYPE_HUGEINT: {
        // The value is upper * 2^64 + lower, with only upper signed. So -5 is stored as upper -1
        // and lower 2^64 - 5, and casting lower to a signed integer gives -5 again. 2^63 has upper
        // 0 but a lower too large, and becomes a double.
        const duckdb_hugeint h = static_cast<const duckdb_hugeint*>(data)[row];
        // Sums of integer columns come back as HUGEINT; keep them integers when they fit.
        if ((h.upper == 0 && h.lower <= uint64_t(INT64_MAX)) || (h.upper == -1 && h.lower > uint64_t(INT64_MAX)))
            return DbValue(std::int64_t(h.lower));
        return DbValue(duck().hugeint_to_double(h));
    }
    case DUCKDB_TYPE_FLOAT: return DbValue(double(static_cast<const float*>(data)[row]));
    case DUCKDB_TYPE_DOUBLE: return DbValue(static_cast<const double*>(data)[row]);
    case DUCKDB_TYPE_DECIMAL: {
        // A decimal is stored as an integer without its point: 12.34 in a DECIMAL(4,2) is 1234
        // with scale 2, and 1234 / 100 gives 12.34. The declared width decides which integer type
        // holds it, hence the inner switch. The result is a double, so long decimals are rounded.
        const double scale = std::pow(10.0, duck().decimal_scale(type));
        switch (duck().decimal_internal_type(type)) {
        case DUCKDB_TYPE_SMALLINT: return DbValue(static_cast<const int16_t*>(data)[row] / scale);
        case DUCKDB_TYPE_INTEGER: return DbValue(static_cast<const int32_t*>(data)[row] / scale);
        case DUCKDB_TYPE_BIGINT: return DbValue(static_cast<const int64_t*>(data)[row] / scale);
        default: return DbValue(duck().hugeint_to_double(static_cast<const duckdb_hugeint*>(data)[row]) / scale);
        }
    }
    case DUCKDB_TYPE_VARCHAR:
    case DUCKDB_TYPE_BLOB: {
        // This must point at the slot inside the vector. Short strings are stored in the struct
        // itself, so the data pointer of a local copy would dangle once the copy is gone.
        auto* s = &static_cast<duckdb_string_t*>(data)[row];
        const char* p = duck().string_t_data(s);
        const uint32_t n = duck().string_t_length(*s);
        if (t == DUCKDB_TYPE_BLOB) return DbValue::blob(QByteArray(p, int(n)));
        return DbValue(QString::fromUtf8(p, qsizetype(n)));
    }
    case DUCKDB_TYPE_TIMESTAMP:
    case DUCKDB_TYPE_TIMESTAMP_S:
    case DUCKDB_TYPE_TIMESTAMP_MS:
    case DUCKDB_TYPE_TIMESTAMP_NS:
    case DUCKDB_TYPE_TIMESTAMP_TZ:
        return DbValue::timestampMicros(timestampToMicros(t, static_cast<const int64_t*>(data)[row]));
    // There is no date kind in DbValue's switch above, so a date reaches the caller as text.
    case DUCKDB_TYPE_DATE: return DbValue(dateText(static_cast<const int32_t*>(data)[row]));
    case DUCKDB_TYPE_LIST: {
        // The items of all rows lie in one shared child vector, and the entry says which part
        // belongs to this row: offset 3 and length 2 mean child rows 3 and 4.
        const duckdb_list_entry e = static_cast<const duckdb_list_entry*>(data)[row];
        duckdb_vector child = duck().list_vector_get_child(vec);
        Owned<duckdb_logical_type> childType(duck().destroy_logical_type);
        childType.value = duck().list_type_child_type(type);
        std::vector<DbValue> items;
        items.reserve(e.length);
        // The recursion also reads lists within lists, although they are refused as parameters.
        for (uint64_t i = 0; i < e.length; ++i) items.push_back(readValue(child, childType.value, e.offset + i));
        return DbValue(std::move(items));
    }
    default: break;
    }
    throw DuckDbError(QStringLiteral("Column type %1 is not read by this application; cast it to VARCHAR in the "
                                     "statement")
                          .arg(int(t)));
}

// The result of one statement, destroyed with it.
struct StatementResult {
    duckdb_result res;
    // Zeroed so that the destructor can run on a result that was never filled, as when preparing
    // or binding throws.
    StatementResult() { std::memset(&res, 0, sizeof res); }
    ~StatementResult() { duck().destroy_result(&res); }
    StatementResult(const StatementResult&) = delete;
    StatementResult& operator=(const StatementResult&) = delete;
};

// A prepared statement, destroyed with its owner unless handed back to the cache.
using Statement = Owned<duckdb_prepared_statement>;

// A failed prepare still leaves a statement object, which holds the error text. It is stored in
// stmt before the throw, so its owner frees it.
void prepareInto(duckdb_connection con, const QString& sql, Statement& stmt) {
    const QByteArray text = sql.toUtf8();
    if (duck().prepare(con, text.constData(), &stmt.value) != DuckDBSuccess) {
        QString msg = utf8(duck().prepare_error(stmt.value));
        throw DuckDbError(msg.isEmpty() ? QStringLiteral("Could not prepare statement") : msg);
    }
}

// Binds `params` in order and runs the statement; DuckDB's error text reaches the caller.
void executePrepared(duckdb_prepared_statement stmt, const DbParams& params, StatementResult& out) {
    // Checked before any binding, so a wrong count is reported with both numbers. This matters for
    // kept statements too, where the same text may come with another number of values.
    const idx_t expected = duck().nparams(stmt);
    if (expected != params.size())
        throw DuckDbError(QStringLiteral("Statement takes %1 parameters, %2 given").arg(expected).arg(params.size()));
    // Parameter numbers start at 1 and params at 0, so params[0] is bound as number 1.
    for (idx_t i = 0; i < params.size(); ++i) bindOne(stmt, i + 1, params[i]);
    if (duck().execute_prepared(stmt, &out.res) != DuckDBSuccess) {
        // The error text belongs to the result, so it is copied into a string before the result is
        // destroyed.
        QString msg = utf8(duck().result_error(&out.res));
        throw DuckDbError(msg.isEmpty() ? QStringLiteral("Statement failed") : msg);
    }
}

} // namespace

// Owns the database, its connection and the kept statements. A null handle means that step of
// open() was not reached or failed.
struct DbConnection::Handles {
    duckdb_database db = nullptr;
    duckdb_connection con = nullptr;
    // Statements with parameters, by their text, the most recently used first.
    // Parsing and planning is most of what a small lookup costs (a run reads
    // its memory and its task with one each); DuckDB binds a kept statement
    // again by itself when the tables it reads have changed.
    std::vector<std::pair<QString, duckdb_prepared_statement>> kept;
    // The limit bounds the memory held by idle statements and keeps the linear search by text
    // short.
    static constexpr std::size_t kKept = 32;

    // Released in reverse order of creation: the statements belong to the connection, and the
    // connection to the database.
    ~Handles() {
        for (auto& entry : kept) duck().destroy_prepare(&entry.second);
        if (con) duck().disconnect(&con);
        if (db) duck().close(&db);
    }

    // The kept statement for `sql`, or a new one. Its results are read in full
    // when it runs, so a scan may run the same text again while it reads.
    void take(const QString& sql, Statement& stmt) {
        const auto it = std::find_if(kept.begin(), kept.end(), [&sql](const auto& k) { return k.first == sql; });
        if (it != kept.end()) {
            // Ownership moves to stmt and the entry leaves the list, so no two runs share one
            // statement. If this run throws, stmt destroys it, and the next use of the text
            // prepares afresh.
            stmt.value = it->second;
            kept.erase(it);
            return;
        }
        prepareInto(con, sql, stmt);
    }

    // Keeps a statement that ran without error for its next use, one per text.
    void giveBack(const QString& sql, Statement& stmt) {
        // When the text is already kept, stmt stays the owner and destroys its duplicate at the
        // end of its scope.
        if (std::any_of(kept.begin(), kept.end(), [&sql](const auto& k) { return k.first == sql; })) return;
        if (kept.size() >= kKept) {
            // Statements return to the front after each use, so the last entry is the one unused
            // for longest. With 32 kept, a further one pushes it out.
            duck().destroy_prepare(&kept.back().second);
            kept.pop_back();
        }
        // The exchange leaves null in stmt, so its destructor does not free the statement that is
        // now kept.
        kept.emplace(kept.begin(), sql, std::exchange(stmt.value, nullptr));
    }

    // Prepares (or takes the kept statement for) `sql`, binds `params` and runs it.
    void execute(const QString& sql, const DbParams& params, StatementResult& out) {
        // A statement without parameters is mostly run once or seldom (schema
        // changes, transactions, whole-table reads): it is not kept.
        const bool keep = !params.empty();
        Statement stmt(duck().destroy_prepare);
        if (keep) take(sql, stmt);
        else prepareInto(con, sql, stmt);
        // Throws on any failure, so the line that gives the statement back is reached only after a
        // successful run.
        executePrepared(stmt.value, params, out);
        if (keep) giveBack(sql, stmt);
    }
};

DbConnection::DbConnection(std::unique_ptr<Handles> h) : _h(std::move(h)) {}
// Defined here because destroying the handles needs the complete Handles type.
DbConnection::~DbConnection() = default;

std::unique_ptr<DbConnection> DbConnection::open(const QString& path) {
    // From here on each throw releases exactly what has been opened so far, through the destructor
    // of Handles.
    auto h = std::make_unique<Handles>();
    char* err = nullptr;
    const QByteArray p = path.toUtf8();
    // DuckDB's default of one thread per core turns even a small query into a
    // burst of threads faulting in fresh memory at once; the page faults and
    // their TLB shootdowns hold the process's memory map, and the window's
    // thread waits behind them (a 3-file index run held it 100-200 ms). The
    // store's tables are small: the store's worker and one helper suffice.
    // When a thread of DuckDB's goes idle it hands the process's free memory
    // back to the system (glibc's trim), keeping 1 MiB per thread; the store's
    // jobs are small and far apart.
    Owned<duckdb_config> config(duck().destroy_config);
    if (duck().create_config(&config.value) != DuckDBSuccess ||
        duck().set_config(config.value, "threads", "2") != DuckDBSuccess ||
        duck().set_config(config.value, "allocator_flush_threshold", "1MiB") != DuckDBSuccess)
        throw DuckDbError(QStringLiteral("Could not configure the database ") + path);
    if (duck().open_ext(p.constData(), &h->db, config.value, &err) != DuckDBSuccess) {
        // The message is allocated by DuckDB: it is copied first and then released with DuckDB's
        // own free.
        QString msg = utf8(err);
        if (err) duck().free(err);
        // Makes sure the destructor does not try to close a database that never opened.
        h->db = nullptr;
        throw DuckDbError(msg.isEmpty() ? QStringLiteral("Could not open database ") + path : msg);
    }
    if (duck().connect(h->db, &h->con) != DuckDBSuccess) {
        // Only the connection is cleared; the database did open and is closed by the destructor.
        h->con = nullptr;
        throw DuckDbError(QStringLiteral("Could not connect to database ") + path);
    }
    return std::unique_ptr<DbConnection>(new DbConnection(std::move(h)));
}

void DbConnection::execute(const QString& sql, const DbParams& params) { run(sql, params, false); }

DbRows DbConnection::query(const QString& sql, const DbParams& params) { return run(sql, params, true); }

// Copies the first column as raw UTF-8, without the detour through QString, and ignores further
// columns. A NULL becomes an empty optional, which keeps it apart from an empty text.
std::vector<std::optional<std::string>> DbConnection::queryUtf8(const QString& sql, const DbParams& params) {
    StatementResult result;
    _h->execute(sql, params, result);
    std::vector<std::optional<std::string>> out;
    if (duck().column_count(&result.res) < 1) return out;
    // Checked up front, because the loop below casts the column's data to strings without looking
    // at its type again.
    if (duck().column_type(&result.res, 0) != DUCKDB_TYPE_VARCHAR)
        throw DuckDbError(QStringLiteral("The first column of this statement is no text column"));
    out.reserve(duck().row_count(&result.res));
    while (true) {
        Owned<duckdb_data_chunk> chunk(duck().destroy_data_chunk);
        chunk.value = duck().fetch_chunk(result.res);
        // The end of the result shows as a null chunk or as one without rows; both stop the loop.
        if (!chunk.value) break;
        const idx_t n = duck().data_chunk_get_size(chunk.value);
        if (n == 0) break;
        duckdb_vector vec = duck().data_chunk_get_vector(chunk.value, 0);
        auto* data = static_cast<duckdb_string_t*>(duck().vector_get_data(vec));
        uint64_t* validity = duck().vector_get_validity(vec);
        for (idx_t r = 0; r < n; ++r) {
            if (validity && !duck().validity_row_is_valid(validity, r)) {
                // The entry is added even for NULL, so position n in the output is still row n of
                // the result.
                out.emplace_back();
                continue;
            }
            // The bytes are copied because the chunk is freed at the end of each pass.
            out.emplace_back(std::in_place, duck().string_t_data(&data[r]), duck().string_t_length(data[r]));
        }
    }
    return out;
}

// Neither column nor row is checked against the chunk's size; the caller must stay within it.
bool DbChunkView::isNull(std::size_t column, std::size_t row) const {
    const Column& c = _columns[column];
    return c.validity && !duck().validity_row_is_valid(c.validity, row);
}

// The view points into the chunk and is valid only during the visit; keep a copy to use it later.
// NULL and empty text both give an empty view, and isNull() tells them apart.
std::string_view DbChunkView::bytes(std::size_t column, std::size_t row) const {
    if (isNull(column, row)) return {};
    auto* s = &static_cast<duckdb_string_t*>(_columns[column].data)[row];
    return {duck().string_t_data(s), duck().string_t_length(*s)};
}

// Reads 64-bit values, so it fits only BIGINT columns; on a text column it would return bytes of
// the string struct. NULL gives 0, the same as a stored 0.
std::int64_t DbChunkView::integer(std::size_t column, std::size_t row) const {
    if (isNull(column, row)) return 0;
    return static_cast<const std::int64_t*>(_columns[column].data)[row];
}

// Calls visit once for each chunk, without copying any values. An exception from visit ends the
// scan, and the chunk and result are freed by their owners.
void DbConnection::scan(const QString& sql, const DbParams& params,
                        const std::function<void(const DbChunkView&)>& visit) {
    StatementResult result;
    _h->execute(sql, params, result);
    const idx_t cols = duck().column_count(&result.res);
    for (idx_t c = 0; c < cols; ++c) {
        const duckdb_type t = duck().column_type(&result.res, c);
        // The accessors of DbChunkView cast without a check, so a column of any other type must be
        // refused before the first visit.
        if (t != DUCKDB_TYPE_VARCHAR && t != DUCKDB_TYPE_BLOB && t != DUCKDB_TYPE_BIGINT)
            throw DuckDbError(QStringLiteral("Column %1 of this statement is no text column").arg(c + 1));
    }
    DbChunkView view;
    view._columns.resize(cols);
    while (true) {
        Owned<duckdb_data_chunk> chunk(duck().destroy_data_chunk);
        chunk.value = duck().fetch_chunk(result.res);
        if (!chunk.value) break;
        view._rows = duck().data_chunk_get_size(chunk.value);
        if (view._rows == 0) break;
        for (idx_t c = 0; c < cols; ++c) {
            duckdb_vector vec = duck().data_chunk_get_vector(chunk.value, c);
            // The same view object serves every chunk; its pointers are replaced here, and those
            // of the previous chunk are no longer valid.
            view._columns[c] = {duck().vector_get_data(vec), duck().vector_get_validity(vec)};
        }
        visit(view);
    }
}

// Shared by execute() and query(). The statement runs either way; wantRows only decides whether
// its result is read.
DbRows DbConnection::run(const QString& sql, const DbParams& params, bool wantRows) {
    StatementResult result;
    _h->execute(sql, params, result);
    duckdb_result& res = result.res;
    DbRows rows;
    if (!wantRows) return rows;
    const idx_t cols = duck().column_count(&res);
    std::vector<duckdb_logical_type> types(cols);
    // Fetched once for the whole result, because readValue needs the full type, not just its id,
    // for the scale of decimals and the item type of lists.
    for (idx_t c = 0; c < cols; ++c) types[c] = duck().column_logical_type(&res, c);
    // Each logical type must be destroyed by hand. The guard does it on a normal return and also
    // when readValue throws on a column type it does not read.
    struct TypesGuard {
        std::vector<duckdb_logical_type>& t;
        ~TypesGuard() {
            for (auto& x : t) duck().destroy_logical_type(&x);
        }
    } typesGuard{types};
    while (true) {
        Owned<duckdb_data_chunk> chunk(duck().destroy_data_chunk);
        chunk.value = duck().fetch_chunk(res);
        if (!chunk.value) break;
        const idx_t n = duck().data_chunk_get_size(chunk.value);
        if (n == 0) break;
        // These vectors belong to the chunk and go with it, so they are not freed separately. The
        // values in the rows are copies and outlive it.
        std::vector<duckdb_vector> vecs(cols);
        for (idx_t c = 0; c < cols; ++c) vecs[c] = duck().data_chunk_get_vector(chunk.value, c);
        for (idx_t r = 0; r < n; ++r) {
            DbRow row;
            row.reserve(cols);
            for (idx_t c = 0; c < cols; ++c) row.push_back(readValue(vecs[c], types[c], r));
            rows.push_back(std::move(row));
        }
    }
    return rows;
}

} // namespace norbrel
