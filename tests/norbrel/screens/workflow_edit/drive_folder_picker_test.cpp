// The Drive folder picker of the Tools tab over the loopback Google fake:
// two levels in, back up to the root and its "Select root", and a listing
// error shown as the server words it.
#include "norbrel/screens/workflow_edit/drive_folder_picker_dialog.h"

#include "norbrel/l10n/l.h"
#include "norbrel/services/settings/data_sources_settings_service.h"
#include "tests/norbrel/mcp/servers/google_account_fixture.h"
#include "tests/norbrel/support/settings_fixtures.h"
#include "tests/support/fake_google_apis.h"
#include "tests/support/temp_home.h"

#include <QCoreApplication>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

using namespace norbrel;
using test_support::await;

namespace {

class Ui_ToolsTabDrivePicker : public norbrel_test::CleanKeyringTest {
protected:
    void SetUp() override {
        CleanKeyringTest::SetUp();
        L::setActiveLocale(QStringLiteral("en"));
        google_test::saveGmailAccount();
        auto& settings = DataSourcesSettingsService::instance();
        await(settings.saveCloudStorage(true, false, {}, {}));
        await(settings.saveGmailOAuthTokens(
            "good", {.refreshToken = QString("rt"), .expiresAt = mcp_core::DateTime::now().addSecs(3600)}));
        google.acceptAccessToken("good");
        window.resize(900, 700);
        window.show();
    }

    static bool waitUntil(const std::function<bool()>& done) {
        for (int i = 0; i < 3000 && !done(); ++i) QTest::qWait(10);
        return done();
    }
    // Opens the picker and keeps its answer.
    DriveFolderPickerDialog* open(const QString& path) {
        answered = false;
        answer.reset();
        [](Ui_ToolsTabDrivePicker* self, QString p) -> QCoro::Task<void> {
            auto picking = DriveFolderPickerDialog::pick(&self->window, p);
            self->answer = co_await picking;
            self->answered = true;
        }(this, path);
        QCoreApplication::processEvents();
        return window.findChild<DriveFolderPickerDialog*>();
    }

    test_support::FakeGoogleApis google;
    test_support::ScopedEnv apis{"NORBREL_GOOGLE_APIS_URL", google.baseUrl()};
    test_support::ScopedEnv tokenUrl{"NORBREL_GOOGLE_TOKEN_URL", google.tokenUrl()};
    QWidget window;
    bool answered = false;
    std::optional<QString> answer;
};

} // namespace

TEST_F(Ui_ToolsTabDrivePicker, TwoLevelsInBackToTheRootThenAnError) {
    const QString projects = google.drive().addFolder("Projects");
    const QString inner = google.drive().addFolder("2026", projects);
    google.drive().addFolder("Q1", inner);
    google.drive().addFolder("Archive");

    DriveFolderPickerDialog* dialog = open("Projects");
    ASSERT_NE(dialog, nullptr);
    ASSERT_TRUE(waitUntil([&] { return !dialog->isLoading(); }));
    EXPECT_EQ(dialog->folders(), QStringList({"2026"}));
    auto* list = dialog->findChild<QListWidget*>("driveFolders");
    list->setFocus();
    QTest::keyClick(list, Qt::Key_Return);
    ASSERT_TRUE(waitUntil([&] { return !dialog->isLoading(); }));
    EXPECT_EQ(dialog->currentPath(), "Projects/2026");
    EXPECT_EQ(dialog->folders(), QStringList({"Q1"}));
    EXPECT_EQ(dialog->findChild<QLabel*>("drivePath")->text(), L::of().ttMyDrive() + " / Projects / 2026");

    auto* back = dialog->findChild<QToolButton*>("driveBack");
    auto* select = dialog->findChild<QPushButton*>("driveSelect");
    back->click();
    ASSERT_TRUE(waitUntil([&] { return !dialog->isLoading(); }));
    EXPECT_EQ(select->text(), L::of().ttSelectHere());
    back->click();
    ASSERT_TRUE(waitUntil([&] { return !dialog->isLoading(); }));
    EXPECT_EQ(dialog->currentPath(), "");
    EXPECT_FALSE(back->isVisible());
    EXPECT_EQ(dialog->folders(), QStringList({"Archive", "Projects"}));
    EXPECT_EQ(select->text(), L::of().ttSelectRoot());
    select->click();
    ASSERT_TRUE(waitUntil([&] { return answered; }));
    EXPECT_EQ(answer, QString(""));

    dialog = open("Projects/Missing");
    ASSERT_NE(dialog, nullptr);
    ASSERT_TRUE(waitUntil([&] { return !dialog->isLoading(); }));
    EXPECT_EQ(dialog->error(), QString("Folder not found: Missing"));
    EXPECT_EQ(dialog->findChild<QLabel*>("driveMessage")->text(), "Folder not found: Missing");
    dialog->findChild<QPushButton*>("driveCancel")->click();
    ASSERT_TRUE(waitUntil([&] { return answered; }));
    EXPECT_EQ(answer, std::nullopt);
}
