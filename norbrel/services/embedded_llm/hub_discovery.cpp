#include "norbrel/services/embedded_llm/hub_discovery.h"

#include "mcp_core/utils/http_client.h"

#include <QRegularExpression>

#include <cmath>
#include <exception>

namespace norbrel {

std::int64_t applicationSizeEstimate(const QString& filename) {
    const QString lower = filename.toLower();
    const auto billions = mcp_ui_core::hub::parameterBillions(lower, false);
    if (!billions) return 0;
    struct Row {
        const char* markers[2];
        double bytesPerParameter;
    };
    static constexpr Row kRows[] = {
        {{"f32", nullptr}, 4.0},    {{"f16", "fp16"}, 2.0},     {{"q8_0", "q8"}, 1.0},
        {{"q6_k", nullptr}, 0.75},  {{"q5_k_m", "q5_1"}, 0.68}, {{"q5_k_s", "q5_0"}, 0.62},
        {{"q4_k_m", "q4_1"}, 0.57}, {{"q4_k_s", "q4_0"}, 0.51}, {{"q3_k_m", "q3_k_l"}, 0.44},
        {{"q3_k_s", "q3_k"}, 0.41}, {{"q2_k", nullptr}, 0.31},  {{"iq4", nullptr}, 0.53},
        {{"iq3", nullptr}, 0.40},   {{"iq2", nullptr}, 0.30},
    };
    double perParameter = 0.55;
    for (const Row& row : kRows) {
        const bool hit = lower.contains(QLatin1String(row.markers[0])) ||
                         (row.markers[1] && lower.contains(QLatin1String(row.markers[1])));
        if (hit) {
            perParameter = row.bytesPerParameter;
            break;
        }
    }
    return static_cast<std::int64_t>(std::llround(*billions * 1e9 * perParameter * 1.05));
}

QCoro::Task<std::optional<std::int64_t>> _fetchFileSizeBytes(QString downloadUrl, std::chrono::milliseconds limit) {
    const QUrl url(downloadUrl);
    try {
        mcp_core::HttpClient client;
        mcp_core::HttpRequest head = mcp_core::HttpRequest::get(url);
        head.method = "HEAD";
        head.redirects = mcp_core::RedirectPolicy::AnyHostNoDowngrade;
        head.maxRedirects = 5;
        head.timeout = limit;
        head.withHeader("Accept-Encoding", "identity");
        const mcp_core::HttpResponse r = co_await client.send(head);
        bool ok = false;
        const qint64 length = r.header("Content-Length").trimmed().toLongLong(&ok);
        if (ok && length > 0) co_return length;
    } catch (const std::exception&) {
        // Falls back to the ranged request.
    }
    try {
        mcp_core::HttpClient client;
        mcp_core::HttpRequest first = mcp_core::HttpRequest::get(url);
        first.redirects = mcp_core::RedirectPolicy::AnyHostNoDowngrade;
        first.maxRedirects = 5;
        first.timeout = limit;
        first.withHeader("Accept-Encoding", "identity").withHeader("Range", "bytes=0-0");
        // Only the head is read: a server that ignores the range would send the whole file.
        mcp_core::HttpStream r = co_await client.openStream(first);
        static const QRegularExpression total(QStringLiteral("/(\\d+)$"));
        const auto m = total.match(QString::fromLatin1(r.header("Content-Range").trimmed()));
        if (m.hasMatch()) {
            bool ok = false;
            const qint64 size = m.captured(1).toLongLong(&ok);
            if (ok) co_return size;
        }
    } catch (const std::exception&) {
        // No size.
    }
    co_return std::nullopt;
}

} // namespace norbrel
