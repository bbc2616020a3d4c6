#pragma once
// Folders given as document-tree URIs ("content://" URIs of a mobile
// system's document providers) for the document index and the data-source
// screen. The desktop has no document providers: listing and reading a tree
// give nothing. The URI test and the short folder label work everywhere, the
// label for plain folder paths as well.

#include <QByteArray>
#include <QCoroTask>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>
#include <vector>

namespace norbrel {

struct SafFile {
    QString uri;
    QString name;
    std::int64_t size = 0;         // bytes
    std::int64_t lastModified = 0; // milliseconds since the epoch

    // The name's part after its last ".", lower-cased; empty without a ".".
    QString extension() const;
};

class SafBridge {
public:
    static bool isSafUri(const QString& text);
    // A short label for a folder path or document-tree URI; never fails.
    static QString labelFromUri(const QString& text);
    // On the desktop always empty.
    static QCoro::Task<std::vector<SafFile>> listFiles(QString treeUri, QStringList extensions, int maxCount);
    // On the desktop always nullopt.
    static QCoro::Task<std::optional<QByteArray>> readFile(QString uri);
};

} // namespace norbrel
