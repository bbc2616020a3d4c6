// The export dialog and its report as the program draws them with the
// window kit's glyphs and snack bar; the pictures are for a person to look at.

#include "mcp_ui_core/services/document_export_service.h"
#include "mcp_ui_core/services/export_document_dialog.h"
#include "norbrel/widgets/kit_export_hooks.h"
#include "norbrel/widgets/snack_bar.h"

#include "tests/support/screenshot.h"
#include "tests/support/temp_home.h"

#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

using mcp_ui_core::DocumentExportService;
using mcp_ui_core::ExportDocumentDialog;

TEST(Playground_ExportDialogPicture, DialogAndTheSavedReport) {
    test_support::TempHome home;
    // Installed before the export starts, so that the dialog and its report are drawn with the
    // kit's glyphs and snack bar.
    norbrel::installDocumentExportHooks();
    QTemporaryDir out;

    QWidget window;
    window.resize(960, 720);
    window.setObjectName("backdrop");
    // The selector names the window itself, so the dialog inside it does not inherit the
    // background.
    window.setStyleSheet("QWidget#backdrop { background: #f1f5f9; }");
    window.show();
    bool done = false;
    // The coroutine reaches its captures through this lambda object, so the lambda has to stay
    // alive until the export is over; calling a temporary would leave them dangling.
    auto flow = [&]() -> QCoro::Task<void> {
        co_await DocumentExportService::exportDocument(&window, "docx", "# Cache warm-up plan\n1. Measure", out.path());
        done = true;
    };
    auto running = flow();
    ExportDocumentDialog* dialog = nullptr;
    // The search also stores the pointer, so the dialog that passed the check is the one used
    // below.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return (dialog = window.findChild<ExportDocumentDialog*>()) && dialog->isVisible(); }, 30000));
    EXPECT_FALSE(test_support::Screenshot::save(dialog, "export_dialog", dialog->sizeHint()).isEmpty());

    dialog->findChild<QLineEdit*>("exportNameField")->setText("warm_up");
    dialog->findChild<QPushButton*>("exportDocumentButton")->click();
    // Set after exportDocument returns, so the report can be read from here on.
    ASSERT_TRUE(QTest::qWaitFor([&] { return done; }, 30000));
    auto& snack = norbrel::SnackBar::of(&window);
    EXPECT_EQ(snack.currentText(), "Exported to warm_up.docx");
    EXPECT_EQ(snack.currentActionLabel(), "Open");
    EXPECT_FALSE(test_support::Screenshot::save(&window, "export_saved_snack", window.size()).isEmpty());
}

TEST(Playground_ExportDialogPicture, WhileThePdfIsPrinted) {
    test_support::TempHome home;
    norbrel::installDocumentExportHooks();
    QTemporaryDir out;
    // A browser that prints nothing until the picture is taken.
    QTemporaryDir bin;
    const QString release = bin.filePath("release");
    QFile script(bin.filePath("chromium"));
    ASSERT_TRUE(script.open(QIODevice::WriteOnly));
    script.write("#!/bin/sh\nwhile [ ! -e \"$EXPORT_RELEASE\" ]; do /bin/sleep 0.05; done\n");
    // Closing writes out the buffered text and lets the script be run; Linux refuses to execute a
    // file that is still open for writing.
    script.close();
    script.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    // PATH now holds this folder alone, so a search for chromium finds the script, and the script
    // has to call sleep by its full path.
    test_support::ScopedEnv path("PATH", bin.path());
    test_support::ScopedEnv gate("EXPORT_RELEASE", release);

    ExportDocumentDialog dialog("Cache plan", "# Cache plan", "pdf", out.path());
    dialog.show();
    dialog.findChild<QPushButton*>("exportDocumentButton")->click();
    // The export is under way as soon as click() returns, and the script holds it there while the
    // disabled controls are checked and the picture is taken.
    ASSERT_TRUE(dialog.exporting());
    EXPECT_FALSE(dialog.findChild<QPushButton*>("exportCancelButton")->isEnabled());
    EXPECT_FALSE(dialog.findChild<QPushButton*>("exportBrowseButton")->isEnabled());
    EXPECT_FALSE(dialog.findChild<QToolButton*>("exportFormat_md")->isEnabled());
    EXPECT_FALSE(test_support::Screenshot::save(&dialog, "export_dialog_exporting", dialog.sizeHint()).isEmpty());

    // Opening for writing creates the empty file whose existence ends the script's loop.
    QFile(release).open(QIODevice::WriteOnly);
    ASSERT_TRUE(QTest::qWaitFor([&] { return dialog.resultPath().has_value(); }, 120000));
    QFile pdf(*dialog.resultPath());
    ASSERT_TRUE(pdf.open(QIODevice::ReadOnly));
    // The script leaves without writing a PDF, so the file found here was made without its help.
    EXPECT_TRUE(pdf.read(5) == "%PDF-");
}
