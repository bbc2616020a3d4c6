// Folder labels and the desktop side of document-tree URIs.
#include "norbrel/services/settings/saf_bridge.h"

#include "tests/support/coro.h"

#include <gtest/gtest.h>

using norbrel::SafBridge;
using norbrel::SafFile;
using test_support::await;

namespace {

TEST(Settings_SafBridge, LabelFromUri) {
    // For a tree URI the escapes are decoded first: "primary%3ADocuments%2FReports%2F" becomes
    // "primary:Documents/Reports/", the part up to the colon and the closing slash are dropped,
    // and the last folder remains. Nothing after the colon means the root of the volume, while a
    // path made only of slashes is kept as it is.
    const std::vector<std::pair<QString, QString>> cases = {
        {"/home/user/docs/", "docs"},
        {"/home/user/docs", "docs"},
        {"C:\\Users\\ann\\Reports\\", "Reports"},
        {"relative/dir", "dir"},
        {"/", "/"},
        {"", ""},
        {"content://com.android.externalstorage.documents/tree/primary%3A", "Internal Storage"},
        {"content://com.android.externalstorage.documents/tree/primary%3ADocuments%2FReports", "Reports"},
        {"content://com.android.externalstorage.documents/tree/primary%3ADocuments%2FReports%2F", "Reports"},
        {"content://com.android.externalstorage.documents/tree/1A2B-3C4D%3AMusik%20%C3%84lter",
         QString::fromUtf8("Musik Älter")},
        {"content://com.android.externalstorage.documents/tree/primary%3A%2F%2F", "//"},
        {"content://com.google.android.apps.docs.storage/tree/acc%3D1%3Bdoc%3Dabc", "Google Drive: acc=1;doc=abc"},
        {"content://com.google.android.apps.docs.storage", "Google Drive"},
        {"content://media.provider/external/images", "images"},
        {"content://media.provider", "content://media.provider"},
        {"content://x/tree/primary%3AA%zz", "content://x/tree/primary%3AA%zz"}, // a broken escape: as it stands
    };
    for (const auto& [text, label] : cases) EXPECT_EQ(SafBridge::labelFromUri(text), label) << text.toStdString();
}

TEST(Settings_SafBridge, DesktopHasNoDocumentTrees) {
    // The scheme must stand at the very start and in lower case; the same text further inside a
    // path does not count.
    EXPECT_TRUE(SafBridge::isSafUri("content://com.android.externalstorage.documents/tree/primary%3A"));
    EXPECT_FALSE(SafBridge::isSafUri("/home/ann/content://"));
    EXPECT_FALSE(SafBridge::isSafUri("Content://x"));
    // A well-formed tree URI yields an empty result here, not an error, so callers need no
    // separate desktop branch.
    EXPECT_TRUE(await(SafBridge::listFiles("content://x/tree/primary%3A", {"pdf"}, 10)).empty());
    EXPECT_EQ(await(SafBridge::readFile("content://x/document/1")), std::nullopt);

    // The extension is the lower-cased text after the last dot. A leading dot counts like any
    // other, so ".bashrc" has one, and a closing dot gives an empty text.
    for (const auto& [name, ext] : std::vector<std::pair<QString, QString>>{
             {"Report.Final.PDF", "pdf"}, {"notes", ""}, {".bashrc", "bashrc"}, {"trailing.", ""}})
        EXPECT_EQ(SafFile{.name = name}.extension(), ext) << name.toStdString();
}

} // namespace
