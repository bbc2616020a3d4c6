#include "norbrel/database/db_value.h"

#include "mcp_core/utils/date_time.h"

#include <QLocale>

namespace norbrel {

namespace {
[[noreturn]] void wrongKind(const DbValue& v, const char* wanted) {
    throw std::logic_error(
        QStringLiteral("Database value is %1, not %2").arg(v.kindName(), QString::fromLatin1(wanted)).toStdString());
}
} // namespace

DbValue::DbValue(const QStringList& list) : _kind(Kind::List) {
    _list.reserve(list.size());
    for (const QString& s : list) _list.emplace_back(s);
}

DbValue DbValue::blob(QByteArray bytes) {
    DbValue v;
    v._kind = Kind::Blob;
    v._bytes = std::move(bytes);
    return v;
}

DbValue DbValue::timestampMicros(std::int64_t wallClockMicros) {
    DbValue v;
    v._kind = Kind::Timestamp;
    v._int = wallClockMicros;
    return v;
}

QString DbValue::kindName() const {
    switch (_kind) {
    case Kind::Null: return QStringLiteral("NULL");
    case Kind::Bool: return QStringLiteral("BOOLEAN");
    case Kind::Integer: return QStringLiteral("BIGINT");
    case Kind::Real: return QStringLiteral("DOUBLE");
    case Kind::Text: return QStringLiteral("VARCHAR");
    case Kind::Blob: return QStringLiteral("BLOB");
    case Kind::Timestamp: return QStringLiteral("TIMESTAMP");
    case Kind::List: return QStringLiteral("LIST");
    }
    return {};
}

bool DbValue::toBool() const {
    if (_kind != Kind::Bool) wrongKind(*this, "BOOLEAN");
    return _int != 0;
}

std::int64_t DbValue::toInteger() const {
    if (_kind != Kind::Integer) wrongKind(*this, "BIGINT");
    return _int;
}

double DbValue::toReal() const {
    if (_kind == Kind::Integer) return static_cast<double>(_int);
    if (_kind != Kind::Real) wrongKind(*this, "DOUBLE");
    return _real;
}

const QString& DbValue::text() const {
    if (_kind != Kind::Text) wrongKind(*this, "VARCHAR");
    return _text;
}

const QByteArray& DbValue::bytes() const {
    if (_kind != Kind::Blob) wrongKind(*this, "BLOB");
    return _bytes;
}

std::int64_t DbValue::timestampMicros() const {
    if (_kind != Kind::Timestamp) wrongKind(*this, "TIMESTAMP");
    return _int;
}

const std::vector<DbValue>& DbValue::list() const {
    if (_kind != Kind::List) wrongKind(*this, "LIST");
    return _list;
}

QString DbValue::toText() const {
    switch (_kind) {
    case Kind::Null: return {};
    case Kind::Bool: return _int ? QStringLiteral("true") : QStringLiteral("false");
    case Kind::Integer: return QString::number(_int);
    case Kind::Real: return QString::number(_real, 'g', QLocale::FloatingPointShortest);
    case Kind::Text: return _text;
    case Kind::Blob: return QString::fromUtf8(_bytes);
    case Kind::Timestamp: {
        const auto f = mcp_core::DateTime::fromMicrosSinceEpoch(_int, true).fields();
        QString s = QStringLiteral("%1-%2-%3 %4:%5:%6")
                        .arg(f.year, 4, 10, QLatin1Char('0'))
                        .arg(f.month, 2, 10, QLatin1Char('0'))
                        .arg(f.day, 2, 10, QLatin1Char('0'))
                        .arg(f.hour, 2, 10, QLatin1Char('0'))
                        .arg(f.minute, 2, 10, QLatin1Char('0'))
                        .arg(f.second, 2, 10, QLatin1Char('0'));
        const int micros = f.millisecond * 1000 + f.microsecond;
        if (micros != 0) {
            QString frac = QStringLiteral("%1").arg(micros, 6, 10, QLatin1Char('0'));
            while (frac.endsWith(QLatin1Char('0'))) frac.chop(1);
            s += QLatin1Char('.') + frac;
        }
        return s;
    }
    case Kind::List: {
        QStringList parts;
        for (const DbValue& v : _list) parts << (v.isNull() ? QStringLiteral("NULL") : v.toText());
        return QLatin1Char('[') + parts.join(QStringLiteral(", ")) + QLatin1Char(']');
    }
    }
    return {};
}

} // namespace norbrel
