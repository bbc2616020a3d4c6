// File names that tools, models and agents choose never leave the folder they
// are written to, and run folders are told apart from everything else.
#include "norbrel/utils/output_names.h"

#include "mcp_core/utils/clock.h"

#include <gtest/gtest.h>

#include <QRegularExpression>

#include <memory>

namespace {

using norbrel::isRunFolderName;
using norbrel::safeOutputFileName;
using norbrel::uniqueOutputFileName;

TEST(Delivery_OutputNames, KeepsOnePathComponentFreeOfReservedCharacters) {
    struct Case {
        QString name;
        QString expected;
    };
    const Case cases[] = {
        {"report.pdf", "report.pdf"},
        {"../../x", "x"},
        {"..\\..\\evil.exe", "evil.exe"},
        {"/etc/passwd", "passwd"},
        {"a:b*c?\"d\"<e>|f.txt", "a_b_c__d__e__f.txt"},
        {QString("tab\there\x01.md"), "tab_here_.md"},
        {"Bericht März.html", "Bericht März.html"},
        {".hidden", ".hidden"},
    };
    for (const auto& c : cases) EXPECT_EQ(safeOutputFileName(c.name, "bin"), c.expected) << c.name.toStdString();
}

TEST(Delivery_OutputNames, NamesThatAreNoFileGetATimeStampedName) {
    auto clock = std::make_shared<mcp_core::ManualClock>();
    mcp_core::Clock::setInstance(clock);
    const QString stamp = QString::number(clock->now().millisSinceEpoch());
    for (const QString name : {"", ".", "..", "dir/", "a/..", "\\.."}) {
        EXPECT_EQ(safeOutputFileName(name, "png"), "output_" + stamp + ".png") << name.toStdString();
    }
    EXPECT_EQ(safeOutputFileName("", ""), "output_" + stamp + ".bin");
    EXPECT_EQ(safeOutputFileName("", "../x"), "output_" + stamp + ".x");
    mcp_core::Clock::resetInstance();
}

TEST(Delivery_OutputNames, RepeatedNamesGetANumberBeforeTheExtension) {
    std::set<QString> taken;
    EXPECT_EQ(uniqueOutputFileName("Report_output.html", taken), "Report_output.html");
    EXPECT_EQ(uniqueOutputFileName("Report_output.html", taken), "Report_output_2.html");
    EXPECT_EQ(uniqueOutputFileName("Report_output.html", taken), "Report_output_3.html");
    EXPECT_EQ(uniqueOutputFileName("notes", taken), "notes");
    EXPECT_EQ(uniqueOutputFileName("notes", taken), "notes_2");
    EXPECT_EQ(uniqueOutputFileName(".env", taken), ".env");
    EXPECT_EQ(uniqueOutputFileName(".env", taken), ".env_2");
    // A name that a renaming would produce is itself taken into account.
    EXPECT_EQ(uniqueOutputFileName("a_2.md", taken), "a_2.md");
    EXPECT_EQ(uniqueOutputFileName("a.md", taken), "a.md");
    EXPECT_EQ(uniqueOutputFileName("a.md", taken), "a_3.md");
}

TEST(Delivery_OutputNames, TellsRunFoldersFromOtherFolders) {
    struct Case {
        QString name;
        std::optional<QString> prefix;
        bool expected;
    };
    const Case cases[] = {
        {"x_20250101_120000", std::nullopt, true},
        {"x_20250101_120000_2", std::nullopt, true},
        {"daily_report_20250101_120000", QString("daily_report"), true},
        {"daily_report_20250101_120000_12", QString("daily_report"), true},
        {"_20250101_120000", std::nullopt, true},
        {"_20250101_120000", QString(""), true},
        {"x_2025", std::nullopt, false},
        {"x_20250101_1200", std::nullopt, false},
        {"x_20250101_120000_", std::nullopt, false},
        {"x_20250101_120000.zip", std::nullopt, false},
        {"20250101_120000", std::nullopt, false},
        {"Photos", std::nullopt, false},
        {"other_20250101_120000", QString("daily_report"), false},
        {"my_daily_report_20250101_120000", QString("daily_report"), false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(isRunFolderName(c.name, c.prefix), c.expected)
            << c.name.toStdString() << " / " << c.prefix.value_or("<any>").toStdString();
}

} // namespace
