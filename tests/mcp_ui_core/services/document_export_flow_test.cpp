// Which answers offer export, the title and file name the dialog proposes,
// and the dialog itself: folder and name rules, writing, failures that keep
// it open for another try, and the report after it closed.

#include "mcp_ui_core/services/document_export_service.h"
#include "mcp_ui_core/services/export_document_dialog.h"

#include "tests/support/coro.h"
#include "tests/support/temp_home.h"

#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

using mcp_ui_core::DocumentExportHooks;
using mcp_ui_core::DocumentExportService;
using mcp_ui_core::ExportDocumentDialog;
using mcp_ui_core::ExportSnack;
using namespace std::chrono_literals;

namespace {

const QString kFiller = QStringLiteral("The numbers below come from last week's production traces only.");

TEST(Playground_ExportRules, WhichAnswersAreExportable) {
    const struct {
        const char* name;
        QString answer;
        std::optional<QString> mode;
        bool exportable;
    } cases[] = {
        {"59 characters with everything", QString("# Plan task summary").leftJustified(59, 'x'), "/plan", false},
        {"60 characters in plan mode with a keyword only", QString("an overview").leftJustified(60, '.'), "/plan",
         true},
        {"ask mode counts as plan mode", QString("an overview").leftJustified(60, '.'), "/ask", true},
        {"code mode needs a structure too", QString("an overview").leftJustified(60, '.'), "/code", false},
        {"headings without a keyword", "## Findings\n" + kFiller, std::nullopt, false},
        {"a keyword in a longer word and a numbered section", "1. Multitasking is hard\n" + kFiller, std::nullopt,
         true},
        {"a lower-case numbered line is no section", "1. multitasking\n" + kFiller, std::nullopt, false},
        {"five hashes are no heading", "##### Plan\n" + kFiller, std::nullopt, false},
        {"indented digits are no section", " 2. Plan\n" + kFiller, std::nullopt, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(DocumentExportService::isExportableAnalysisOrPlan(c.answer, c.mode), c.exportable);
    }
}

TEST(Playground_ExportRules, TitleAndProposedName) {
    const QDateTime at(QDate(2026, 3, 7), QTime(9, 5));
    const struct {
        const char* markdown;
        const char* title;
        const char* name;
    } cases[] = {
        {"intro\n## **Cache** `warm-up` _plan_\n# Later", "Cache warm-up plan", "cache_warm_up_plan_20260307_0905"},
        {"text\n2. lower case step\n# Head", "lower case step", "lower_case_step_20260307_0905"},
        {"no heading here", "Analysis & Implementation Plan", "analysis_implementation_plan_20260307_0905"},
        {"# Größe ändern", "Größe ändern", "gr_e_ndern_20260307_0905"},
        {"# Überprüfung!", "Überprüfung!", "berpr_fung_20260307_0905"},
        {"# ☃ ★", "☃ ★", "norbrel_report_20260307_0905"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.markdown);
        const QString title = DocumentExportService::_extractDocumentTitle(QString::fromUtf8(c.markdown));
        EXPECT_EQ(title.toStdString(), c.title);
        EXPECT_EQ(ExportDocumentDialog::initialFileName(title, at).toStdString(), c.name);
    }
}

TEST(Playground_ExportRules, DefaultFolder) {
    test_support::TempHome home;
    QTemporaryDir profile;
    const QString workspace = home.file("ws");
    QDir().mkpath(workspace);
    {
        test_support::ScopedEnv none("USERPROFILE", std::nullopt);
        EXPECT_EQ(DocumentExportService::_resolveDefaultDirectory(workspace), workspace);
        EXPECT_EQ(DocumentExportService::_resolveDefaultDirectory(""), QDir::currentPath());
        EXPECT_EQ(DocumentExportService::_resolveDefaultDirectory(home.file("gone")), QDir::currentPath());
    }
    test_support::ScopedEnv set("USERPROFILE", profile.path());
    EXPECT_EQ(DocumentExportService::_resolveDefaultDirectory(""), QDir::currentPath());
    QDir(profile.path()).mkpath("Downloads");
    EXPECT_EQ(DocumentExportService::_resolveDefaultDirectory(""), profile.filePath("Downloads"));
    QDir(profile.path()).mkpath("Documents");
    EXPECT_EQ(DocumentExportService::_resolveDefaultDirectory(""), profile.filePath("Documents"));
}

// A dialog as the flow shows it, with the snack bars and the folder chooser recorded.
class Playground_ExportDialog : public ::testing::Test {
protected:
    void SetUp() override {
        DocumentExportHooks hooks;
        hooks.showSnack = [this](QWidget* context, const ExportSnack& snack) {
            snacks.push_back(snack);
            snackContexts.push_back(context);
        };
        hooks.pickDirectory = [this](QWidget*, QString title,
                                     std::optional<QString> start) -> QCoro::Task<std::optional<QString>> {
            pickerTitle = title;
            pickerStart = start;
            co_return pickerAnswer;
        };
        hooks.openFile = [this](const QString& path) { opened << path; };
        DocumentExportHooks::install(std::move(hooks));
    }

    std::unique_ptr<ExportDocumentDialog> dialog(const QString& format, const QString& folder) {
        auto d =
            std::make_unique<ExportDocumentDialog>("Cache plan", "# Cache plan\nWarm it **first**.", format, folder);
        d->show();
        return d;
    }
    static QLineEdit* nameField(QWidget* d) { return d->findChild<QLineEdit*>("exportNameField"); }
    static QLineEdit* folderField(QWidget* d) { return d->findChild<QLineEdit*>("exportFolderField"); }
    static QPushButton* exportButton(QWidget* d) { return d->findChild<QPushButton*>("exportDocumentButton"); }

    test_support::TempHome home;
    QTemporaryDir out;
    std::vector<ExportSnack> snacks;
    std::vector<QWidget*> snackContexts;
    QString pickerTitle;
    std::optional<QString> pickerStart;
    std::optional<QString> pickerAnswer;
    QStringList opened;
};

TEST_F(Playground_ExportDialog, NameRulesDecideTheWrittenFile) {
    const struct {
        const char* format;
        const char* typed;
        const char* file;
    } cases[] = {
        {"PDF", " Report.PDF ", "Report.pdf"},        {"docx", "notes.md", "notes.md.docx"},
        {"md", "   ", "norbrel_report.md"},           {"md", "plan.MD", "plan.md"},
        {"docx", "plan.docx.docx", "plan.docx.docx"}, {"html", "x", "x.pdf"},
    };
    // No browser: the PDF comes from Qt's writer, and this test is not about printing.
    QTemporaryDir noBrowsers;
    test_support::ScopedEnv path("PATH", noBrowsers.path());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed);
        auto d = dialog(c.format, out.path());
        nameField(d.get())->setText(c.typed);
        test_support::await(d->_doExport());
        ASSERT_EQ(d->result(), QDialog::Accepted);
        const QString expected = out.filePath(c.file);
        EXPECT_EQ(d->resultPath(), std::optional<QString>(expected));
        QFile file(expected);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        const QByteArray bytes = file.readAll();
        const QString format = ExportDocumentDialog::normalizedFormat(c.format);
        if (format == "md") EXPECT_EQ(bytes, "# Cache plan\nWarm it **first**.");
        else if (format == "docx") EXPECT_TRUE(bytes.startsWith("PK\x03\x04"));
        else EXPECT_TRUE(bytes.startsWith("%PDF"));
        file.remove();
    }
    EXPECT_TRUE(snacks.empty());
}

TEST_F(Playground_ExportDialog, AnInvalidFolderKeepsTheDialogOpen) {
    for (const QString& folder : {QString(), out.filePath("missing"), QString("  ")}) {
        auto d = dialog("md", folder);
        exportButton(d.get())->click();
        ASSERT_TRUE(QTest::qWaitFor([&] { return !snacks.empty(); }, 30000));
        EXPECT_EQ(snacks.back().text, "Please select a valid destination folder.");
        EXPECT_EQ(snacks.back().seconds, 4);
        EXPECT_EQ(snackContexts.back(), d.get());
        EXPECT_TRUE(d->isVisible());
        EXPECT_FALSE(d->exporting());
        snacks.clear();
    }
}

TEST_F(Playground_ExportDialog, AWriteFailureReportsAndAllowsARetry) {
    QFile existing(out.filePath("kept.md"));
    ASSERT_TRUE(existing.open(QIODevice::WriteOnly));
    existing.write("old");
    existing.close();
    // A folder where the file should go: the rename over it fails.
    QDir(out.path()).mkpath("blocked.md");

    auto d = dialog("md", out.path());
    nameField(d.get())->setText("blocked");
    exportButton(d.get())->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !snacks.empty(); }, 30000));
    EXPECT_TRUE(snacks.back().text.startsWith("Failed to export document: ")) << snacks.back().text.toStdString();
    EXPECT_EQ(snacks.back().background, QColor(0xC62828));
    EXPECT_EQ(snacks.back().seconds, 4);
    EXPECT_TRUE(d->isVisible());
    EXPECT_FALSE(d->exporting());
    EXPECT_TRUE(exportButton(d.get())->isEnabled());
    EXPECT_EQ(QDir(out.path()).entryList(QDir::Files), QStringList({"kept.md"})) << "a temporary file was left";

    nameField(d.get())->setText("kept");
    exportButton(d.get())->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return d->resultPath().has_value(); }, 30000));
    EXPECT_EQ(*d->resultPath(), out.filePath("kept.md"));
    ASSERT_TRUE(existing.open(QIODevice::ReadOnly));
    EXPECT_EQ(existing.readAll(), "# Cache plan\nWarm it **first**.");
}

TEST_F(Playground_ExportDialog, FormatTilesAndTheFolderChooser) {
    auto d = dialog("md", out.path());
    d->findChild<QToolButton*>("exportFormat_docx")->click();
    EXPECT_EQ(d->format(), "docx");

    const QString chosen = out.filePath("chosen");
    QDir().mkpath(chosen);
    pickerAnswer = chosen;
    test_support::await(d->_chooseFolder());
    EXPECT_EQ(pickerTitle, "Select Destination Folder for Export");
    EXPECT_EQ(pickerStart, std::optional<QString>(out.path()));
    EXPECT_EQ(folderField(d.get())->text(), chosen);

    pickerAnswer = QString();
    test_support::await(d->_chooseFolder());
    EXPECT_EQ(folderField(d.get())->text(), chosen) << "an empty answer keeps the folder";
}

TEST_F(Playground_ExportDialog, TheFlowReportsTheSavedFileWithAnOpenAction) {
    QWidget window;
    window.resize(900, 700);
    window.show();
    bool done = false;
    auto flow = [&]() -> QCoro::Task<void> {
        co_await DocumentExportService::exportDocument(&window, "md", "# Cache plan\nbody", out.path());
        done = true;
    };
    auto running = flow();
    ExportDocumentDialog* shown = nullptr;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return (shown = window.findChild<ExportDocumentDialog*>()) && shown->isVisible(); }, 30000));
    EXPECT_EQ(folderField(shown)->text(), out.path());
    EXPECT_EQ(shown->title(), "Cache plan");
    nameField(shown)->setText("saved");
    exportButton(shown)->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return done; }, 30000));
    ASSERT_EQ(snacks.size(), 1u);
    EXPECT_EQ(snacks[0].text, "Exported to saved.md");
    EXPECT_EQ(snacks[0].seconds, 6);
    EXPECT_TRUE(snacks[0].successIcon);
    EXPECT_EQ(snacks[0].actionLabel, "Open");
    EXPECT_EQ(snacks[0].actionColor, QColor(0xEA580C));
    EXPECT_EQ(snackContexts[0], &window);
    snacks[0].action();
    EXPECT_EQ(opened, QStringList({out.filePath("saved.md")}));
}

TEST_F(Playground_ExportDialog, CancelOrAPressBesideTheDialogGivesNoResultAndNoMessage) {
    for (const bool beside : {false, true}) {
        SCOPED_TRACE(beside ? "pressed beside" : "cancelled");
        QWidget window;
        window.resize(800, 600);
        window.show();
        bool done = false;
        auto flow = [&]() -> QCoro::Task<void> {
            co_await DocumentExportService::exportDocument(&window, "docx", "# T", out.path());
            done = true;
        };
        auto running = flow();
        ExportDocumentDialog* shown = nullptr;
        ASSERT_TRUE(QTest::qWaitFor(
            [&] { return (shown = window.findChild<ExportDocumentDialog*>()) && shown->isVisible(); }, 30000));
        if (beside) QTest::mouseClick(window.findChild<QWidget*>("exportDialogBarrier"), Qt::LeftButton, {}, {5, 5});
        else shown->findChild<QPushButton*>("exportCancelButton")->click();
        ASSERT_TRUE(QTest::qWaitFor([&] { return done; }, 30000));
        EXPECT_TRUE(snacks.empty());
        EXPECT_TRUE(QDir(out.path()).isEmpty());
        ASSERT_TRUE(QTest::qWaitFor([&] { return !window.findChild<QWidget*>("exportDialogBarrier"); }, 30000))
            << "the dimmed barrier stayed";
    }
}

} // namespace
