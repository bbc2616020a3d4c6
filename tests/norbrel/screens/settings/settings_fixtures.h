#pragma once
// The settings page's tests: a window with a navigator whose first page stands
// in for the home screen, the settings page pushed over it or shown as that
// first page, stand-in screens that note what was opened, and a fake zenity.

#include "norbrel/providers/app_scope.h"
#include "norbrel/screens/settings/startup_wizard_screen.h"
#include "norbrel/widgets/navigator.h"
#include "tests/norbrel/widgets/ui_fixtures.h"
#include "tests/support/fake_zenity.h"

#include <QVariantMap>

#include <memory>
#include <vector>

namespace settings_test {

struct Opened {
    QString screen;
    QVariantMap options;
};

class SettingsFixture : public ui_test::UiFixture {
protected:
    void SetUp() override;
    void TearDown() override;

    // Factories for `names` that note each opening and make an empty page
    // (a sheet's factory makes nothing: the opening is all that counts).
    void registerStubs(const QStringList& names);
    // Every destination of the page, as stubs.
    void registerAllStubs();
    static void configureModel();
    // The test keyring, started and emptied (all tests of a program share it).
    static void emptyKeyring();
    // Loads the server mode: local, or remote at `url`.
    void loadMode(const QString& url, bool remote);

    // The page pushed over a first page (asRoot: the first page itself, with a menu handler).
    norbrel::StartupWizardScreen* showPage(QSize size = QSize(900, 800), bool asRoot = false);

    template <class T = QWidget>
    static T* visibleChild(QWidget* in, const QString& name) {
        for (T* w : in->findChildren<T*>(name))
            if (w->isVisibleTo(in)) return w;
        return nullptr;
    }

    std::unique_ptr<norbrel::AppScope> scope;
    std::unique_ptr<QWidget> root;
    norbrel::Navigator* navigator = nullptr;
    norbrel::StartupWizardScreen* page = nullptr;
    std::vector<Opened> opened;
    bool menuTriggered = false;
    test_support::FakeZenity zenity; // its folder goes on PATH where a test needs it
};

} // namespace settings_test
