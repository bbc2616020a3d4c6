#pragma once
// The data-source settings as every delivery reads them: the process-wide
// instance, loaded first when nobody has loaded it yet, and held by the caller
// across its awaits.

#include "norbrel/services/settings/data_sources_settings_service.h"

#include <QCoroTask>

#include <memory>

namespace norbrel {

inline QCoro::Task<std::shared_ptr<DataSourcesSettingsService>> loadedDataSourcesSettings() {
    auto settings = DataSourcesSettingsService::instance().shared_from_this();
    if (!settings->isLoaded()) co_await settings->load();
    co_return settings;
}

} // namespace norbrel
