#pragma once
// The built-in server "toolbox": small utilities that spare the model a guess
// — the current time and time zone (read from mcp_core::Clock), the device's
// location, the coordinates of a city (Open-Meteo's geocoding), arithmetic on
// literal numbers and the sum of a list. The runner and the interactive
// context connect one to every agent step.
//
// The arithmetic is a small evaluator kept inside this class: the expression
// is checked against two patterns first (only digits, operators, brackets and
// the allowed function names), so a model cannot hand it names or code, then
// read by a recursive-descent parser. Its errors are std::invalid_argument
// with the evaluator's message; nesting is limited so a run of "(" cannot
// exhaust the stack.
//
// Ownership: the server owns its LocationService; the position it reads lives
// in the data-source settings and is shared by every instance.

#include "norbrel/mcp/internal_mcp_server.h"

#include "mcp_core/utils/http_client.h"

#include <QString>

#include <chrono>
#include <memory>
#include <vector>

class QRegularExpression;

namespace norbrel {

class LocationService;

class ToolboxMcpServer : public InternalMcpServer {
public:
    struct Options {
        // Each geocoding request; the service answers in well under a second.
        std::chrono::milliseconds requestTimeout{20000};
    };

    ToolboxMcpServer();
    explicit ToolboxMcpServer(Options options);
    ~ToolboxMcpServer() override;

    const QString& timezoneMode() const { return _timezoneMode; }

    QString type() const override;
    QString displayName() const override;
    QString description() const override;
    QString iconName() const override;
    Json initParamSchema() const override;
    Json defaultInitParams() const override;
    QString defaultSystemPrompt() const override;
    std::vector<McpToolDescriptor> tools() const override;

    QCoro::Task<void> initialize(Json params) override;
    QCoro::Task<Json> executeTool(QString toolName, Json arguments) override;

    // "utc" when the text (or, without one, the server's mode) is "utc" after
    // trimming and lower-casing; "local" otherwise.
    QString _resolveTimezoneMode(const std::optional<QString>& requested) const;
    // "+02:00", "-03:30": sign, then whole hours and minutes of two digits each.
    static QString _formatOffset(std::chrono::minutes offset);

    // The evaluator. Throws std::invalid_argument with its message.
    static double _evalExpr(const QString& expression);

    // The parse position, shared by the steps of one evaluation.
    struct _Cursor {
        qsizetype pos = 0;
        int depth = 0; // open parentheses and function calls around the cursor
    };

private:
    static std::vector<McpToolDescriptor> buildTools();
    static const QRegularExpression& _safeChars();
    static const QRegularExpression& _badIdent();
    static double _parseAddSub(const QString& s, _Cursor& c);
    static double _parseMulDiv(const QString& s, _Cursor& c);
    static double _parsePow(const QString& s, _Cursor& c);
    static double _parseUnary(const QString& s, _Cursor& c);
    static double _parsePrimary(const QString& s, _Cursor& c);

    Json _getCurrentTime(const Json& arguments) const;
    Json _getTimezoneInfo(const Json& arguments) const;
    QCoro::Task<Json> _getCurrentLocation();
    QCoro::Task<Json> _geocodeCity(Json arguments);
    Json _calculate(const Json& arguments) const;
    Json _sumNumbers(const Json& arguments) const;

    Options _options;
    QString _timezoneMode = QStringLiteral("local");
    std::shared_ptr<LocationService> _locationService;
    mcp_core::HttpClient _http;
};

} // namespace norbrel
