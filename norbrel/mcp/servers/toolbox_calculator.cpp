// The toolbox's evaluator of arithmetic on literal numbers.
#include "norbrel/mcp/servers/toolbox_mcp_server.h"

#include "mcp_core/utils/ecma_regex.h"

#include <QRegularExpression>

#include <cmath>
#include <stdexcept>

namespace norbrel {

using namespace Qt::Literals::StringLiterals;

namespace {

// Deeper nesting than any real calculation; a model's "((((…" stops here
// instead of running the recursion off the stack.
constexpr int kMaxDepth = 64;

[[noreturn]] void fail(const QString& message) { throw std::invalid_argument(message.toStdString()); }

[[noreturn]] void unexpected(const QString& s, qsizetype pos) {
    fail(u"Unexpected token at position "_s + QString::number(pos) + u": \""_s + s.mid(pos) + u'"');
}

void enter(ToolboxMcpServer::_Cursor& c);

QChar at(const QString& s, qsizetype pos) { return pos < s.size() ? s[pos] : QChar(); }

bool isAsciiDigit(QChar ch) { return ch >= u'0' && ch <= u'9'; }

double euclideanRemainder(double a, double b) {
    if (b == 0) return std::nan("");
    const double r = std::fmod(a, b);
    return r < 0 ? r + std::fabs(b) : r;
}

} // namespace

const QRegularExpression& ToolboxMcpServer::_safeChars() {
    static const QRegularExpression re = mcp_core::ecma::regex(uR"(^[\d\s\+\-\*\/\%\^\(\)\.\,\[\]a-zA-Z_]+$)"_s);
    return re;
}

const QRegularExpression& ToolboxMcpServer::_badIdent() {
    static const QRegularExpression re =
        mcp_core::ecma::regex(uR"(\b(?!sqrt|abs|round|floor|ceil|log|sin|cos|tan|sum|pi|e\b)[a-zA-Z_][a-zA-Z_0-9]*)"_s);
    return re;
}

double ToolboxMcpServer::_evalExpr(const QString& expression) {
    static const QString what = u"calculator"_s;
    if (!mcp_core::ecma::contains(_safeChars(), expression, what)) fail(u"Unsupported characters in expression"_s);
    if (mcp_core::ecma::contains(_badIdent(), expression, what)) fail(u"Unsupported identifier in expression"_s);

    QString s = expression;
    s.replace(u"pi"_s, u"3.141592653589793"_s);
    static const QRegularExpression lonelyE = mcp_core::ecma::regex(uR"(\be\b)"_s);
    s = mcp_core::ecma::replace(s, lonelyE, u"2.718281828459045"_s, what);
    static const QRegularExpression sumCall = mcp_core::ecma::regex(uR"(sum\(\[([^\]]+)\]\))"_s);
    s = mcp_core::ecma::replaceEach(
        s, sumCall,
        [](const QRegularExpressionMatch& m) {
            QStringList items = m.captured(1).split(u',');
            for (QString& item : items) item = item.trimmed();
            return u"("_s + items.join(u'+') + u")"_s;
        },
        what);
    s.remove(u' ');

    _Cursor cursor;
    const double value = _parseAddSub(s, cursor);
    if (cursor.pos < s.size()) unexpected(s, cursor.pos);
    return value;
}

double ToolboxMcpServer::_parseAddSub(const QString& s, _Cursor& c) {
    double value = _parseMulDiv(s, c);
    for (;;) {
        const QChar op = at(s, c.pos);
        if (op != u'+' && op != u'-') return value;
        ++c.pos;
        const double rhs = _parseMulDiv(s, c);
        value = op == u'+' ? value + rhs : value - rhs;
    }
}

double ToolboxMcpServer::_parseMulDiv(const QString& s, _Cursor& c) {
    double value = _parsePow(s, c);
    for (;;) {
        const QChar op = at(s, c.pos);
        if (op != u'*' && op != u'/' && op != u'%') return value;
        ++c.pos;
        const double rhs = _parsePow(s, c);
        if (op == u'*') value *= rhs;
        else if (op == u'/') value /= rhs;
        else value = euclideanRemainder(value, rhs);
    }
}

double ToolboxMcpServer::_parsePow(const QString& s, _Cursor& c) {
    const double base = _parseUnary(s, c);
    if (at(s, c.pos) != u'^') return base;
    ++c.pos;
    // One "^" only: the exponent is a unary, so "2^3^2" leaves "^2" unread.
    const double exponent = _parseUnary(s, c);
    return std::pow(base, exponent);
}

double ToolboxMcpServer::_parseUnary(const QString& s, _Cursor& c) {
    const QChar sign = at(s, c.pos);
    if (sign == u'-') {
        ++c.pos;
        return -_parsePrimary(s, c);
    }
    if (sign == u'+') ++c.pos;
    return _parsePrimary(s, c);
}

double ToolboxMcpServer::_parsePrimary(const QString& s, _Cursor& c) {
    if (at(s, c.pos) == u'(') {
        enter(c);
        ++c.pos;
        const double value = _parseAddSub(s, c);
        if (at(s, c.pos) == u')') ++c.pos; // a missing ")" is accepted
        --c.depth;
        return value;
    }

    static const QStringList functions = {u"sqrt"_s, u"abs"_s, u"round"_s, u"floor"_s, u"ceil"_s,
                                          u"log"_s,  u"sin"_s, u"cos"_s,   u"tan"_s};
    for (const QString& name : functions) {
        if (QStringView(s).mid(c.pos).startsWith(name) && at(s, c.pos + name.size()) == u'(') {
            enter(c);
            c.pos += name.size() + 1;
            const double x = _parseAddSub(s, c);
            if (at(s, c.pos) == u')') ++c.pos;
            --c.depth;
            if (name == u"sqrt"_s) return std::sqrt(x);
            if (name == u"abs"_s) return std::fabs(x);
            if (name == u"round"_s) return std::round(x); // halves away from zero
            if (name == u"floor"_s) return std::floor(x);
            if (name == u"ceil"_s) return std::ceil(x);
            if (name == u"log"_s) return std::log(x);
            if (name == u"sin"_s) return std::sin(x);
            if (name == u"cos"_s) return std::cos(x);
            return std::tan(x);
        }
    }

    if (isAsciiDigit(at(s, c.pos))) {
        const qsizetype start = c.pos;
        while (isAsciiDigit(at(s, c.pos))) ++c.pos;
        if (at(s, c.pos) == u'.' && isAsciiDigit(at(s, c.pos + 1))) {
            ++c.pos;
            while (isAsciiDigit(at(s, c.pos))) ++c.pos;
        }
        return s.mid(start, c.pos - start).toDouble();
    }

    unexpected(s, c.pos);
}

namespace {

void enter(ToolboxMcpServer::_Cursor& c) {
    if (++c.depth > kMaxDepth) fail(u"Expression is nested too deeply"_s);
}

} // namespace

} // namespace norbrel
