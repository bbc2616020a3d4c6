#pragma once
// One value passed to a statement as a bound parameter, or read from a result
// row. Statements never carry values in their text; everything that varies is
// one of these, bound in order to the statement's "?" placeholders.

#include "mcp_core/utils/error_text.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <vector>

namespace norbrel {

class DbValue {
public:
    // Timestamp: a TIMESTAMP column's wall-clock time, microseconds counted as
    // if it were UTC (the column carries no zone).
    enum class Kind { Null, Bool, Integer, Real, Text, Blob, Timestamp, List };

    DbValue() = default; // SQL NULL
    DbValue(bool v) : _kind(Kind::Bool), _int(v ? 1 : 0) {}
    DbValue(int v) : _kind(Kind::Integer), _int(v) {}
    DbValue(long v) : _kind(Kind::Integer), _int(v) {}
    DbValue(long long v) : _kind(Kind::Integer), _int(static_cast<std::int64_t>(v)) {}
    DbValue(double v) : _kind(Kind::Real), _real(v) {}
    DbValue(QString v) : _kind(Kind::Text), _text(std::move(v)) {}
    DbValue(const char* v) : _kind(Kind::Text), _text(QString::fromUtf8(v)) {}
    // A list of texts (a VARCHAR[] parameter).
    DbValue(const QStringList& list);
    DbValue(std::vector<DbValue> list) : _kind(Kind::List), _list(std::move(list)) {}

    static DbValue blob(QByteArray bytes);
    static DbValue timestampMicros(std::int64_t wallClockMicros);
    // A text, or NULL when absent.
    static DbValue optText(const std::optional<QString>& v) { return v ? DbValue(*v) : DbValue(); }

    Kind kind() const { return _kind; }
    bool isNull() const { return _kind == Kind::Null; }
    // "NULL", "BOOLEAN", "BIGINT", "DOUBLE", "VARCHAR", "BLOB", "TIMESTAMP", "LIST".
    QString kindName() const;

    // Each throws std::logic_error when the value is of another kind.
    bool toBool() const;
    std::int64_t toInteger() const;
    double toReal() const; // integers too
    const QString& text() const;
    const QByteArray& bytes() const;
    std::int64_t timestampMicros() const;
    const std::vector<DbValue>& list() const;

    // The usual text form: a text as it is, true/false, numbers in decimal,
    // a timestamp as "YYYY-MM-DD HH:MM:SS[.ffffff]", a list as "[a, b]",
    // NULL as the empty text.
    QString toText() const;

    bool operator==(const DbValue&) const = default;

private:
    Kind _kind = Kind::Null;
    std::int64_t _int = 0;
    double _real = 0;
    QString _text;
    QByteArray _bytes;
    std::vector<DbValue> _list;
};

using DbRow = std::vector<DbValue>;
using DbRows = std::vector<DbRow>;
using DbParams = std::vector<DbValue>;

// DuckDB's own error text of a failed open, prepare, bind or statement.
class DuckDbError : public std::runtime_error {
public:
    explicit DuckDbError(const QString& message) : std::runtime_error(message.toStdString()) {}
    QString message() const { return mcp_core::messageOf(*this); }
};

} // namespace norbrel
