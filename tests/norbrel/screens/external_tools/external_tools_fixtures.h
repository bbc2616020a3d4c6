#pragma once
// The external-tools screens' tests: the screens' fixture with the settings
// in an in-memory keyring, a navigator in the test's window to push the
// pages onto, and helpers to reach the page's controls by name.

#include "norbrel/platform/secure_storage.h"
#include "norbrel/services/settings/external_tools_settings_service.h"
#include "norbrel/widgets/navigator.h"
#include "tests/norbrel/mcp/servers/website_fixtures.h"
#include "tests/norbrel/widgets/ui_fixtures.h"
#include "tests/support/coro.h"

#include <QVBoxLayout>

#include <memory>

namespace external_tools_test {

class ExternalToolsFixture : public ui_test::UiFixture {
protected:
    void SetUp() override {
        UiFixture::SetUp();
        keyring = std::make_shared<website_test::MemoryKeyring>();
        norbrel::SecureStorage::setInstance(keyring);
        test_support::await(service().load());
    }
    void TearDown() override {
        delete navigator.data();
        UiFixture::TearDown();
    }
    static norbrel::ExternalToolsSettingsService& service() {
        return norbrel::ExternalToolsSettingsService::instance();
    }

    // A navigator filling the test's window with `page` as its first page.
    norbrel::Navigator& nav(QWidget* page) {
        if (!navigator) {
            QWidget& w = window();
            if (!w.layout()) new QVBoxLayout(&w);
            w.layout()->setContentsMargins(0, 0, 0, 0);
            navigator = new norbrel::Navigator(&w);
            w.layout()->addWidget(navigator);
            // Shown now: a layout shows a child of a visible window only on a later
            // turn of the event loop, and until then the whole page counts as hidden.
            navigator->show();
        }
        navigator->setRootPage(page);
        return *navigator;
    }

    std::shared_ptr<website_test::MemoryKeyring> keyring;
    QPointer<norbrel::Navigator> navigator;
};

} // namespace external_tools_test
