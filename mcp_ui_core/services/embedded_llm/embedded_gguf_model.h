#pragma once
// An on-device model entry: where its GGUF file comes from, its file name
// and its default generation settings. The application and the playground
// share this record, so an entry written by one copy is read by the other.

#include "mcp_core/utils/json_fwd.h"

#include <QString>

#include <cstdint>
#include <optional>

namespace mcp_ui_core {

struct EmbeddedGgufModelFields {
    QString id;
    QString displayName;
    QString filename;
    QString url;
    QString description;
    std::optional<QString> mmprojUrl;
    std::optional<QString> mmprojFilename;
    std::int64_t sizeBytes = 0;
    std::int64_t minRamGb = 2;
    std::int64_t contextSize = 4096;
    std::int64_t maxTokens = 1024;
    std::int64_t defaultTopK = 40;
    std::int64_t defaultGpuLayers = 0;
    bool supportsToolCalling = false;
    double defaultTemperature = 0.3;
    double defaultTopP = 0.9;
    bool operator==(const EmbeddedGgufModelFields&) const = default;
};

// A byte count as the lists show it: below 1 GiB whole MiB ("1024 MB"), from
// 1 GiB on GiB with one decimal ("1.0 GB").
QString modelSizeText(std::int64_t bytes);

class EmbeddedGgufModel {
public:
    using Fields = EmbeddedGgufModelFields;

    explicit EmbeddedGgufModel(Fields fields) : _f(std::move(fields)) {}

    const Fields& fields() const { return _f; }
    const QString& id() const { return _f.id; }
    const QString& filename() const { return _f.filename; }
    const QString& url() const { return _f.url; }

    // The size for display ("500 MB", "2.0 GB"); empty when no size is given.
    QString sizeLabel() const;

    // The sixteen keys in order; the two projection keys only when set.
    mcp_core::Json toJson() const;
    // id, displayName, filename and url must be texts; the whole-number keys
    // JSON integers when present; throws mcp_core::JsonReadError.
    static EmbeddedGgufModel fromJson(const mcp_core::Json& json);

    bool operator==(const EmbeddedGgufModel&) const = default;

private:
    Fields _f;
};

} // namespace mcp_ui_core
