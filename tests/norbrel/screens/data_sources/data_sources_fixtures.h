#pragma once
// The data-source page's tests: the screens' fixture with the settings kept in
// an in-memory keyring (no D-Bus session needed), the local database open for
// the index runs, and the page's view model in local or server mode.

#include "norbrel/database/duck_db_service.h"
#include "norbrel/platform/secure_storage.h"
#include "norbrel/screens/data_sources/data_sources_view_model.h"
#include "norbrel/services/settings/data_sources_settings_service.h"
#include "tests/norbrel/mcp/servers/website_fixtures.h"
#include "tests/norbrel/widgets/ui_fixtures.h"
#include "tests/support/coro.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>

namespace data_sources_test {

class DataSourcesFixture : public ui_test::UiFixture {
protected:
    void SetUp() override {
        UiFixture::SetUp();
        keyring = std::make_shared<website_test::MemoryKeyring>();
        norbrel::SecureStorage::setInstance(keyring);
        test_support::await(norbrel::DuckDbService::instance().init());
        test_support::await(service().load());
    }
    void TearDown() override {
        model.reset();
        UiFixture::TearDown();
    }

    static norbrel::DataSourcesSettingsService& service() { return norbrel::DataSourcesSettingsService::instance(); }
    static std::shared_ptr<norbrel::DataSourcesSettingsService> shared() { return service().shared_from_this(); }

    // A new model, opened as the page opens it.
    norbrel::DataSourcesViewModel& open(std::optional<norbrel_api::ServerApiClient> client = std::nullopt) {
        model = std::make_unique<norbrel::DataSourcesViewModel>(shared(), std::move(client));
        test_support::await(model->initFromService());
        return *model;
    }

    std::shared_ptr<website_test::MemoryKeyring> keyring;
    std::unique_ptr<norbrel::DataSourcesViewModel> model;
};

} // namespace data_sources_test
