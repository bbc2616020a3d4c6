#include "mcp_ui_core/services/embedded_llm/hub_discovery.h"

#include "mcp_core/utils/json_read.h"

#include <QRegularExpression>
#include <QStringList>

#include <cmath>
#include <string>

namespace mcp_ui_core::hub {

namespace js = mcp_core::json;
using mcp_core::Json;
using mcp_core::JsonReadError;

namespace {

QString encodedSegments(const QString& path) {
    QStringList out;
    for (const QString& segment : path.split(QLatin1Char('/')))
        out << QString::fromLatin1(QUrl::toPercentEncoding(segment));
    return out.join(QLatin1Char('/'));
}

// A count of the listing: any JSON number, cut to a whole number; absent or null gives 0.
std::int64_t countOr0(const Json& obj, std::string_view key) {
    const Json* v = js::find(obj, key);
    if (!v) return 0;
    if (v->is_number_integer()) return v->get<std::int64_t>();
    if (v->is_number_unsigned()) return static_cast<std::int64_t>(v->get<std::uint64_t>());
    if (v->is_number_float()) {
        const double d = v->get<double>();
        if (!std::isfinite(d)) throw JsonReadError(std::string(key) + " must be a finite number");
        return static_cast<std::int64_t>(std::trunc(d));
    }
    throw JsonReadError(std::string(key) + " must be a number, not " + js::kindName(*v));
}

std::optional<std::int64_t> optionalCount(const Json& obj, std::string_view key) {
    if (!js::find(obj, key)) return std::nullopt;
    return countOr0(obj, key);
}

bool isModelFile(const QString& filename) {
    const QString lower = filename.toLower();
    return lower.endsWith(QStringLiteral(".gguf")) && !lower.contains(QStringLiteral("mmproj"));
}

} // namespace

QUrl searchUrl(const QString& root, const QString& search, const QString& sort) {
    QString query = QStringLiteral("filter=gguf&sort=") + QString::fromLatin1(QUrl::toPercentEncoding(sort)) +
                    QStringLiteral("&limit=30&full=true");
    if (!search.isEmpty()) query += QStringLiteral("&search=") + QString::fromLatin1(QUrl::toPercentEncoding(search));
    QUrl url(root + QStringLiteral("/api/models"));
    url.setQuery(query, QUrl::StrictMode);
    return url;
}

QString downloadUrl(const QString& root, const QString& repositoryId, const QString& filename) {
    return root + QLatin1Char('/') + encodedSegments(repositoryId) + QStringLiteral("/resolve/main/") +
           encodedSegments(filename);
}

std::vector<HfDiscoveryFields> parseListing(const QByteArray& body, const QString& root) {
    const Json list = js::parse(body.toStdString());
    if (!list.is_array()) throw JsonReadError("the model list must be an array, not " + js::kindName(list));
    std::vector<HfDiscoveryFields> out;
    for (const Json& element : list) {
        js::requireObject(element, "model");
        HfDiscoveryFields repo;
        repo.id = js::optionalText(element, "id").value_or(QString());
        if (repo.id.isEmpty()) continue;
        if (const Json* siblings = js::optionalList(element, "siblings")) {
            for (const Json& sibling : *siblings) {
                js::requireObject(sibling, "sibling");
                const QString filename = js::optionalText(sibling, "rfilename").value_or(QString());
                if (!isModelFile(filename)) continue;
                HfGgufFileFields file;
                file.filename = filename;
                std::optional<std::int64_t> size;
                if (const Json* lfs = js::optionalObject(sibling, "lfs")) {
                    size = optionalCount(*lfs, "size");
                    // Only a digest the download can check; anything else is dropped.
                    const QString digest = js::optionalText(*lfs, "sha256").value_or(QString()).trimmed().toLower();
                    static const QRegularExpression hex64(QStringLiteral("^[0-9a-f]{64}$"));
                    if (hex64.match(digest).hasMatch()) file.sha256 = digest;
                }
                if (!size) size = optionalCount(sibling, "size");
                file.sizeBytes = size.value_or(0);
                file.downloadUrl = downloadUrl(root, repo.id, filename);
                repo.files.push_back(std::move(file));
            }
        }
        if (repo.files.empty()) continue;
        repo.name = repo.id.section(QLatin1Char('/'), -1);
        repo.downloads = countOr0(element, "downloads");
        repo.likes = countOr0(element, "likes");
        repo.description = js::optionalText(element, "description");
        out.push_back(std::move(repo));
    }
    return out;
}

std::optional<double> parameterBillions(const QString& lowerName, bool atStart) {
    static const QRegularExpression inside(QStringLiteral("[_\\-.](\\d+(?:\\.\\d+)?)b[_\\-.]"));
    static const QRegularExpression start(QStringLiteral("^(\\d+(?:\\.\\d+)?)b[_\\-.]"));
    QRegularExpressionMatch m = inside.match(lowerName);
    if (!m.hasMatch() && atStart) m = start.match(lowerName);
    if (!m.hasMatch()) return std::nullopt;
    return m.captured(1).toDouble();
}

std::int64_t librarySizeEstimate(const QString& filename) {
    const QString lower = filename.toLower();
    const auto billions = parameterBillions(lower, true);
    if (!billions) return 0;
    struct Row {
        const char* marker;
        double bits;
    };
    static constexpr Row kRows[] = {{"q2", 2.5}, {"q3", 3.5}, {"q4", 4.5},   {"q5", 5.5},
                                    {"q6", 6.5}, {"q8", 8.5}, {"f16", 16.0}, {"fp16", 16.0}};
    double bits = 4.5;
    for (const Row& row : kRows) {
        if (lower.contains(QLatin1String(row.marker))) {
            bits = row.bits;
            break;
        }
    }
    return static_cast<std::int64_t>(std::llround(*billions * 1e9 * bits / 8.0));
}

} // namespace mcp_ui_core::hub
