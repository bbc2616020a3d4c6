#include "mcp_ui_core/services/embedded_llm/embedded_gguf_model.h"

#include "mcp_core/utils/json_read.h"

#include <cmath>

namespace mcp_ui_core {

namespace js = mcp_core::json;
using mcp_core::Json;

QString modelSizeText(std::int64_t bytes) {
    constexpr double kMiB = 1048576.0;
    constexpr double kGiB = 1073741824.0;
    if (static_cast<double>(bytes) < kGiB)
        return QString::number(static_cast<qint64>(std::round(static_cast<double>(bytes) / kMiB))) +
               QStringLiteral(" MB");
    return QString::number(static_cast<double>(bytes) / kGiB, 'f', 1) + QStringLiteral(" GB");
}

QString EmbeddedGgufModel::sizeLabel() const { return _f.sizeBytes > 0 ? modelSizeText(_f.sizeBytes) : QString(); }

Json EmbeddedGgufModel::toJson() const {
    Json j = Json::object();
    j["id"] = js::text(_f.id);
    j["displayName"] = js::text(_f.displayName);
    j["filename"] = js::text(_f.filename);
    j["url"] = js::text(_f.url);
    j["description"] = js::text(_f.description);
    if (_f.mmprojUrl) j["mmprojUrl"] = js::text(*_f.mmprojUrl);
    if (_f.mmprojFilename) j["mmprojFilename"] = js::text(*_f.mmprojFilename);
    j["sizeBytes"] = _f.sizeBytes;
    j["minRamGb"] = _f.minRamGb;
    j["contextSize"] = _f.contextSize;
    j["maxTokens"] = _f.maxTokens;
    j["defaultTopK"] = _f.defaultTopK;
    j["defaultGpuLayers"] = _f.defaultGpuLayers;
    j["supportsToolCalling"] = _f.supportsToolCalling;
    j["defaultTemperature"] = _f.defaultTemperature;
    j["defaultTopP"] = _f.defaultTopP;
    return j;
}

EmbeddedGgufModel EmbeddedGgufModel::fromJson(const Json& json) {
    js::requireObject(json, "on-device model");
    Fields f;
    f.id = js::requiredText(json, "id");
    f.displayName = js::requiredText(json, "displayName");
    f.filename = js::requiredText(json, "filename");
    f.url = js::requiredText(json, "url");
    f.description = js::textOr(json, "description");
    f.mmprojUrl = js::optionalText(json, "mmprojUrl");
    f.mmprojFilename = js::optionalText(json, "mmprojFilename");
    f.sizeBytes = js::integerOr(json, "sizeBytes", 0);
    f.minRamGb = js::integerOr(json, "minRamGb", 2);
    f.contextSize = js::integerOr(json, "contextSize", 4096);
    f.maxTokens = js::integerOr(json, "maxTokens", 1024);
    f.defaultTopK = js::integerOr(json, "defaultTopK", 40);
    f.defaultGpuLayers = js::integerOr(json, "defaultGpuLayers", 0);
    f.supportsToolCalling = js::boolOr(json, "supportsToolCalling", false);
    f.defaultTemperature = js::realOr(json, "defaultTemperature", 0.3);
    f.defaultTopP = js::realOr(json, "defaultTopP", 0.9);
    return EmbeddedGgufModel(std::move(f));
}

} // namespace mcp_ui_core
