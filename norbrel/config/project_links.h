#pragma once
// The project's pages outside the program: the documentation site (user guide
// in English and German, release notes, start page with the privacy policy)
// and the source repository. Settings of the build.

#include <QString>
#include <QUrl>

namespace norbrel::ProjectLinks {

// The documentation site's base; its pages lie below it.
inline constexpr const char* kDocsBase = "https://norbrel.github.io/norbrel";
inline constexpr const char* kSourceRepository = "https://github.com/norbrel/norbrel";

// The user guide: "<docs base>/guide/", or "/guide/de/" for German.
inline QUrl userGuide(const QString& languageCode) {
    return QUrl(QString::fromLatin1(kDocsBase) +
                (languageCode == QLatin1String("de") ? QStringLiteral("/guide/de/") : QStringLiteral("/guide/")));
}
inline QUrl releaseNotes() { return QUrl(QString::fromLatin1(kDocsBase) + QStringLiteral("/release_notes.md")); }
inline QUrl startPage() { return QUrl(QString::fromLatin1(kDocsBase) + QStringLiteral("/")); }
inline QUrl sourceRepository() { return QUrl(QString::fromLatin1(kSourceRepository)); }

} // namespace norbrel::ProjectLinks
